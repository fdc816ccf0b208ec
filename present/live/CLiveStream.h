// The pipeline of one live cell: frames handed over by the stream callbacks
// are queued, decoded on a thread of the pipeline's own with the decode
// library, drawn into the cell's window (CDDrawDisplay) and, while sound is
// on, played; the last picture can be saved as a 24-bit BMP snapshot.
//
// Threads:
//  - the stream library's thread calls SetCurrentFrame and ClearFrames;
//  - the decode thread decodes, draws and reports the play status;
//  - the GUI thread constructs and destroys the pipeline, switches sound,
//    pause and snapshots; the page's monitor thread reads the frame count
//    and switches the idle redraw.
// The destructor must not run while a stream callback may still be inside
// SetCurrentFrame or ClearFrames (the page closes the stream, or takes the
// pipeline out of its table under the lock its callback takes, first).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QString>

#include "AV_Interface.h"
#include "CDDrawDisplay.h"
#include "LiveClock.h"
#include "LiveSoundPace.h"

class CLiveStream;
class QTipWidget;

// The pipeline's play status report; runs on the decode thread. Status
// kLivePictureFailed: a picture could not be decoded or shown.
typedef int32_t(STDCALL* PlayStatusCallback)(int32_t status, CLiveStream* stream, void* user);

constexpr int32_t kLivePictureFailed = -1539;

// One queued frame: the four words, then the data (one allocation).
struct LiveFrame_S {
  uint32_t size;       // data bytes
  uint32_t frameInfo;  // P2P: word 0 of the frame head; RTSP: the NAL unit type (carried only)
  uint32_t media;      // 0 video, 1 audio
  uint32_t timeStamp;  // P2P: word 1 of the frame head; RTSP: the RTP time stamp (carried only)
  uint8_t data[1];
};

// Allocates a frame record with a copy of the data; null when out of memory.
LiveFrame_S* NewLiveFrame(const uint8_t* data, uint32_t size, uint32_t media, uint32_t frameInfo,
                          uint32_t timeStamp);

// The frame queue of a pipeline, bounded: when a frame would pass either
// bound, the queued frames are dropped and video is taken again from the
// next SPS or IDR slice (the decoder cannot use P slices without their
// reference). Not locked: its owner locks.
//
// A live queue also bounds its lag (maxLag above 0): once the video it will
// draw spans more than maxLag of its stream (from the oldest such frame's
// arrival to the newest's), it catches up by the smallest step that keeps
// every picture drawn whole, that is with its whole reference chain decoded:
//  1. to its newest key frame: an I-frame (an SPS, or the first unit of a
//     key picture), or a key P-frame (a P slice whose one reference is the
//     long-term I-frame, as P2P cameras send every few frames) after an
//     I-frame this queue passed on; the I-frame a key P-frame refers to is
//     kept, to be decoded without being drawn, when it is still queued;
//  2. then, when still behind, by decoding without drawing up to the
//     newest picture (the oldest one to draw is still drawn, and a catch-up
//     under way is not made longer); pictures that nothing refers to are
//     not decoded then.
// It waits for a key frame only when nothing queued can be decoded (the
// bounds broke the stream off). The sound that came between the pictures a
// step skips (dropped, or decoded without drawing) stays queued, in order,
// marked as the sound of skipped pictures (Pop's *draw); the live cell's
// sound thread judges each frame by when it would be heard against its
// picture instead, so that only what would be late is dropped.
class LiveFrameQueue {
 public:
  using Clock = std::chrono::steady_clock;

  LiveFrameQueue(size_t maxFrames, size_t maxBytes, Clock::duration maxLag = Clock::duration::zero())
      : maxFrames_(maxFrames), maxBytes_(maxBytes), maxLag_(maxLag) {}
  ~LiveFrameQueue() { Clear(); }
  LiveFrameQueue(const LiveFrameQueue&) = delete;
  LiveFrameQueue& operator=(const LiveFrameQueue&) = delete;

  // Takes the frame, which arrived at now. Returns the number of frames
  // dropped by this push (the queue's and, when it is not queued, the frame
  // itself).
  size_t Push(LiveFrame_S* frame, Clock::time_point now = Clock::now());
  // The next frame; null when empty. The caller frees the frame. *arrived:
  // when it was pushed; *draw: false when the pictures it completes are to
  // be decoded but not drawn, or, for audio, when its sound went with
  // pictures a step skipped and is not to be played.
  LiveFrame_S* Pop(Clock::time_point* arrived = nullptr, bool* draw = nullptr);
  // The same for the pictures' and the sound's own takers: the next frame
  // that is not audio (audio before it stays queued), and the oldest audio
  // frame (FrontAudio looks at it without taking it; null with none).
  LiveFrame_S* PopOther(Clock::time_point* arrived = nullptr, bool* draw = nullptr);
  const LiveFrame_S* FrontAudio(Clock::time_point* arrived = nullptr) const;
  LiveFrame_S* PopAudio();
  bool HasOther() const;
  size_t Clear();  // frees every queued frame; returns how many
  bool empty() const { return frames_.empty(); }
  size_t size() const { return frames_.size(); }
  size_t bytes() const { return bytes_; }
  bool waitingForKey() const { return waitForKey_; }
  // When the newest video frame queued arrived (and its time stamp word);
  // false with none queued.
  bool NewestVideo(Clock::time_point* arrived, uint32_t* stamp = nullptr) const;
  // The time stamp of the next video frame queued and whether a slice of it
  // begins a picture; false with none queued.
  bool NextVideo(uint32_t* stamp, bool* begins) const;

  // Everything dropped so far (by the bounds, the lag, waiting for a key
  // frame, or Clear), counted as a stream's statistics count it: video in
  // pictures, audio in frames.
  uint64_t droppedPictures() const { return droppedPictures_; }
  uint64_t droppedAudio() const { return droppedAudio_; }
  // Pictures and audio frames queued now.
  uint64_t queuedPictures() const { return queuedPictures_; }
  uint64_t droppedFrames() const { return droppedFrames_; }
  // Pictures the lag steps marked to be decoded without being drawn.
  uint64_t undrawnPictures() const { return undrawnPictures_; }
  // Audio frames the lag steps marked not to be played.
  uint64_t skippedAudio() const { return skippedAudio_; }

  // Pictures that begin in a video frame: slices whose first macroblock is
  // the picture's first (a whole frame holds one; an RTSP unit one or none).
  static uint32_t PicturesIn(const uint8_t* data, uint32_t size);

  // What the queue reads of H.264 to find where decoding can go on.
  struct Sps {
    bool valid = false;
    bool separatePlanes = false;
    bool frameMbsOnly = true;
    bool deltaPocAlwaysZero = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
  };
  struct Pps {
    bool valid = false;
    int spsId = 0;
    bool bottomFieldPocPresent = false;
    bool redundantPicCnt = false;
    int refsL0 = 1;  // num_ref_idx_l0_default_active_minus1 + 1
  };
  // A P slice whose one reference is the long-term I-frame (the first
  // change of its reference list names a long-term picture); nal is the unit
  // without its start code. False for anything it cannot read.
  static bool IsKeyPSlice(const uint8_t* nal, uint32_t size, const std::vector<Sps>& sps,
                          const std::vector<Pps>& pps);
  static bool ParseSps(const uint8_t* nal, uint32_t size, int* id, Sps* sps);
  static bool ParsePps(const uint8_t* nal, uint32_t size, int* id, Pps* pps);

 private:
  struct Entry {
    LiveFrame_S* frame;
    Clock::time_point arrived;
    uint32_t pictures;
    bool start;         // an I-frame begins here: decoding can begin here
    bool keyP;          // a key P-frame after an I-frame this queue passed on
    bool continuation;  // further slices of a picture begun before
    bool unreferenced;  // a picture that nothing refers to
    bool draw;          // its pictures are drawn
  };
  void Free(const Entry& e);
  size_t DropFront(size_t n);
  // Drops the video entries in [from, to); audio stays.
  size_t DropVideo(size_t from, size_t to);
  // Marks the audio in [from, to) not to be played.
  void SkipAudio(size_t from, size_t to);
  void Erase(size_t i);
  LiveFrame_S* Take(size_t i, Clock::time_point* arrived, bool* draw);
  size_t Lag();
  void Classify(Entry* e);

  const size_t maxFrames_;
  const size_t maxBytes_;
  const Clock::duration maxLag_;
  std::deque<Entry> frames_;
  size_t bytes_ = 0;
  bool waitForKey_ = false;
  bool lastWasKeyPart_ = false;  // the last video frame pushed was part of a key picture
  bool haveI_ = false;           // an I-frame was passed on since video was last broken off
  bool lastUnreferenced_ = false;  // the last picture begun is one nothing refers to
  std::vector<Sps> sps_ = std::vector<Sps>(32);
  std::vector<Pps> pps_ = std::vector<Pps>(256);
  uint64_t droppedPictures_ = 0;
  uint64_t droppedAudio_ = 0;
  uint64_t droppedFrames_ = 0;
  uint64_t queuedPictures_ = 0;
  uint64_t undrawnPictures_ = 0;
  uint64_t skippedAudio_ = 0;
};

class CLiveStream {
 public:
  // Frames are NAL units of the P2P library: a 1080p camera that cuts its
  // pictures at the packet size hands in an I-frame of up to a thousand;
  // the bytes and the lag bound the queue before this does.
  static constexpr size_t kMaxQueuedFrames = 8192;
  static constexpr size_t kMaxQueuedBytes = 32u << 20;
  // The most of its stream a cell may hold queued to be drawn: beyond it,
  // the cell catches up (LiveFrameQueue). A picture reaches the cell this long after its
  // arrival at most, plus its decoding and drawing, which on a starved
  // machine (25 cells sharing one core) take up to 400-500 ms themselves:
  // so the sum stays under a second. Bursts of late frames do not count, as
  // the bound is measured between arrivals.
  static constexpr std::chrono::milliseconds kMaxQueuedLag{400};
  // Live sound is played on its own thread, so that no decoding of a
  // picture holds it up, and placed against the picture's clock: a sound
  // frame is due when the picture of its moment is (or would be) on the
  // cell. The moment is the camera's time stamp, on the clock its pictures'
  // stamps run on (SetStampClock), else its arrival. The picture's clock
  // maps a moment to the cell: how late against its moment a picture was
  // put there. It goes later only while the cell keeps up with what came
  // (the pictures themselves come later, as through a narrow link), never
  // while pictures wait behind the one shown (a key picture's long
  // decoding, a stall, a cell that cannot keep up): those pictures catch up
  // with the sound, by decoding faster or by skipping, and the sound goes on
  // meanwhile instead of waiting for them; only what would then be late for
  // its picture is dropped.
  // How each sound frame is played, held back or dropped against its
  // picture: LiveSoundPace.
  static constexpr std::chrono::milliseconds kMaxAudioLate = LiveSoundPace::kMaxAudioLate;
  static constexpr std::chrono::milliseconds kMaxAudioEarly = LiveSoundPace::kMaxAudioEarly;
  static constexpr std::chrono::milliseconds kInStep = LiveSoundPace::kInStep;
  // Stamps that put a sound frame further than this from where its arrival
  // puts it are not believed (a camera whose sound and pictures are not
  // stamped on one clock): such a frame is placed by its arrival.
  static constexpr std::chrono::milliseconds kStampTrust{1000};
  // The voice decoder's frames carry at most this many audio bytes; longer
  // G.711 frames are split, longer frames of other codecs dropped.
  static constexpr uint32_t kMaxAudioPayload = 508;

  // Starts the decode thread. window 0 decodes nothing (the decode library
  // needs a window) and reports kLivePictureFailed. The cell's threads run
  // on clock (null: the machine's monotonic clock), which must outlive it:
  // arrivals, pictures put on the cell and the sound played against them
  // are timed by it, and every wait of the cell waits on it.
  CLiveStream(std::uintptr_t window, int32_t videoType, const AudioParam* audio, LiveClock* clock = nullptr);
  virtual ~CLiveStream();
  CLiveStream(const CLiveStream&) = delete;
  CLiveStream& operator=(const CLiveStream&) = delete;

  // Copies one frame into the queue (media 0 video, 1 audio).
  void SetCurrentFrame(const uint8_t* data, uint32_t size, uint32_t media, uint32_t frameInfo, uint32_t timeStamp);
  void ClearFrames();

  void SetSound(bool on);
  bool SoundOn() const { return sound_.load(); }
  void SetPause(bool paused);
  // 0 until a video frame with an IDR slice has arrived, then the number of
  // video frames that arrived (1 again after 0x7FFFFFFF).
  int32_t GetVideoFrameCount() const;
  // While set (the stream has gone quiet), the last picture is drawn again
  // when the cell's window was exposed or resized (surface_changes), and
  // only then: a still picture costs nothing.
  void SetRedrawIdle(bool on);
  void SetPlayStatusCallback(PlayStatusCallback fn, void* user);

  // Each video frame is one whole picture (the P2P library's frames): the
  // picture is decoded as soon as its frame is taken, instead of when the
  // next picture begins (RTSP hands single NAL units, where the end of a
  // picture shows only then).
  void SetWholeFrames(bool whole);

  // The camera stamps its pictures and its sound on one clock of this many
  // units a second (a P2P camera: milliseconds): sound is placed by its
  // stamp against its picture's. 0 (the default): no common clock, sound is
  // placed by its arrival.
  void SetStampClock(uint32_t unitsPerSecond);

  // Saves the last picture as folder/ID-number-yyyyMMdd-hhmmss.bmp (the ID
  // without "urn:uuid:" and reduced to safe file-name characters) and shows
  // the notice. 0 written, -1 failed (no folder, no picture within 1000 ms,
  // file not written).
  int CapturePicture(const QString& folder, const QString& cameraId, int32_t number);

  // BT.601 YUV 4:2:0 to bottom-up BGR rows of 3 * width bytes.
  void Yuv420ToBgr24(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* out, int32_t width,
                     int32_t height, int32_t yStride = 0, int32_t uvStride = 0);
  // Writes a 24-bit BMP of bottom-up BGR rows (3 * width bytes each). 0 or -1.
  int SaveBitmapFile(int32_t bits, int32_t width, int32_t height, const uint8_t* pixels, const char* path);

  // Snapshot notices go to the program's sliding notice (a QTipWidget the
  // pipeline owns, replaced by every snapshot); a test puts a function in its
  // place (title, text, picture path; the path empty for a failure notice),
  // called on the thread that asked for the snapshot. Null restores the notice.
  using NoticeFunction = std::function<void(const QString& title, const QString& text, const QString& picture)>;
  static void SetNoticeFunction(NoticeFunction fn);

  // For measurements: called on the decode thread after a picture was drawn,
  // with the time stamp word of the frame that completed it.
  using ShownObserver = std::function<void(uint32_t timeStamp)>;
  void SetShownObserver(ShownObserver fn);
  // Tests: called on the decode thread before each video frame is decoded
  // (draw false when its pictures are decoded to catch up, not drawn), with
  // the frame's time stamp word; time spent in it counts as decoding.
  using DecodeObserver = std::function<void(uint32_t timeStamp, bool draw)>;
  void SetDecodeObserver(DecodeObserver fn);

  // The video frame count after a video frame of size bytes arrived.
  static uint32_t NextVideoFrameCount(uint32_t count, const uint8_t* data, uint32_t size);
  // The voice decoder's frames for one audio frame of the codec: a 4-byte
  // header (00 01, payload words, 00) and at most kMaxAudioPayload bytes
  // each (PCM: the bytes alone). Empty when the frame cannot be framed.
  static std::vector<std::vector<uint8_t>> VoiceFrames(int32_t codec, const uint8_t* data, uint32_t size);

  // Decoded pictures put on the cell (idle redraws and failed draws are
  // not counted); any thread.
  uint64_t ShownPictures() const { return shownPictures_.load(std::memory_order_relaxed); }
  // The last picture drawn again (exposed or resized window); any thread.
  uint64_t Redraws() const { return redraws_.load(std::memory_order_relaxed); }

  // Tests: called by every pipeline's destructor, on the thread that ends it.
  using DestroyObserver = std::function<void(const CLiveStream*)>;
  static void SetDestroyObserver(DestroyObserver fn);
  // Frames dropped: queue full, behind its stream, decoder gone, audio too long.
  uint64_t DroppedFrames() const;

  // The stream's counters, video in pictures (a whole frame is one, the
  // units of an RTSP picture one together) and audio in frames: what
  // arrived, what was dropped unseen or unplayed, what is queued now.
  struct Counters {
    uint64_t videoArrived = 0;
    uint64_t videoShown = 0;
    uint64_t videoDropped = 0;
    uint64_t videoQueued = 0;
    uint64_t audioArrived = 0;
    uint64_t audioDropped = 0;
    uint64_t audioPlayed = 0;  // taken by the sound device to be played (sound on, not paused)
    uint64_t audioLate = 0;    // of audioDropped: too late for its picture, or its pictures skipped
    uint64_t audioDrawnBack = 0;  // of audioLate: dropped to draw the sound that stayed behind back to its picture
    uint64_t audioMuted = 0;   // not played as the sound was off or paused
  };
  Counters GetCounters() const;
  // The delays in ms from a frame's arrival to its picture on the cell, for
  // the pictures shown since the last call (at most kMaxDelays of them).
  static constexpr size_t kMaxDelays = 4096;
  std::vector<uint32_t> TakeDelays();
  // The decode thread has ended by itself (decoder failed).
  bool DecodeEnded() const { return ended_.load(std::memory_order_acquire); }
  std::uintptr_t Window() const { return window_; }

 private:
  void StreamDecodeThread();
  // taken: when the decode thread took it from the queue.
  void DecodeVideo(CPictal* decoder, LiveFrame_S* frame, std::chrono::steady_clock::time_point arrived,
                   std::chrono::steady_clock::time_point taken, bool draw);
  // Whole frames: whether the picture ends with this slice frame (decode
  // thread). The stream has pictures of several slices once a slice that
  // does not begin its picture, or a second frame of one picture, came.
  bool PictureEndsWith(const LiveFrame_S* frame);
  bool multiSlice_ = false;
  // newestVideo: the arrival of the newest video queued behind the frame
  // (null with none).
  void SoundThread(CPictal* decoder);
  // Decodes and plays one audio frame; AV_DEC_ERROR ends the pipeline.
  int PlayAudio(CPictal* decoder, const LiveFrame_S* frame);
  // When the sound of this moment is due on the cell, by the picture's
  // clock; false before any picture was put on the cell.
  bool SoundDue(uint32_t stamp, std::chrono::steady_clock::time_point arrived,
                std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point* due);
  // The decode thread put the picture of this moment on the cell at shownAt,
  // after it waited in the queue for `waited`; backlog: video is queued
  // behind it.
  void AdvanceClock(uint32_t stamp, std::chrono::steady_clock::time_point arrived,
                    std::chrono::steady_clock::time_point shownAt, std::chrono::steady_clock::duration waited,
                    bool backlog);
  // A stamp as a moment (only differences of moments count).
  std::chrono::steady_clock::duration StampMoment(uint32_t stamp) const;
  void TakePicture(const DecodedPicture& picture);
  void PresentPicture(const DecodedPicture& picture);
  // True when the picture reached the cell.
  bool ShowPicture(const DecodedPicture& picture);
  void ReportStatus(int32_t status);
  void BuildTables();

  const int32_t videoType_;
  const AudioParam audio_;
  const std::uintptr_t window_;
  LiveClock& clock_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<bool> sound_{false};
  std::atomic<bool> redrawIdle_{false};
  std::atomic<bool> wholeFrames_{false};
  std::atomic<bool> ended_{false};            // the decode thread has ended (decoder failed or closed)
  std::atomic<uint32_t> videoFrameCount_{0};  // written by the producer only
  std::atomic<uint64_t> dropped_{0};         // besides the queue's
  std::atomic<uint64_t> videoArrived_{0};    // pictures; written by the producer only
  std::atomic<uint64_t> audioArrived_{0};    // written by the producer only
  std::atomic<uint64_t> droppedPictures_{0};  // besides the queue's
  std::atomic<uint64_t> droppedAudio_{0};     // besides the queue's
  std::atomic<uint64_t> shownPictures_{0};    // written by the decode thread only
  std::atomic<uint64_t> audioPlayed_{0};      // decode thread only
  std::atomic<uint64_t> audioLate_{0};        // sound thread only
  std::atomic<uint64_t> audioDrawnBack_{0};   // sound thread only
  std::atomic<uint64_t> audioMuted_{0};       // decode thread only
  std::atomic<uint64_t> audioRefused_{0};     // the sound device dropped it; decode thread only
  std::atomic<uint64_t> undrawnPictures_{0};  // decoded to catch up, not drawn; decode thread only
  std::atomic<uint64_t> redraws_{0};          // written by the decode thread only

  mutable std::mutex queueLock_;  // guards queue_
  std::condition_variable queueCv_;
  LiveFrameQueue queue_{kMaxQueuedFrames, kMaxQueuedBytes, kMaxQueuedLag};

  // Producer only: skips not yet logged, and when the last line was.
  uint64_t behindSkipped_ = 0;
  std::chrono::steady_clock::time_point lastBehindLog_{};

  std::mutex delayLock_;  // guards delays_
  std::vector<uint32_t> delays_;

  // Guards saved_ and every decoder call: the saved picture's planes belong
  // to the decoder and stay valid while no decoder call runs.
  std::mutex pictureLock_;
  std::condition_variable pictureCv_;
  DecodedPicture saved_{};

  std::mutex callbackLock_;  // guards callback_, user_, shownObserver_, decodeObserver_
  PlayStatusCallback callback_ = nullptr;
  void* user_ = nullptr;
  ShownObserver shownObserver_;
  DecodeObserver decodeObserver_;

  // Decode thread only.
  CDDrawDisplay display_;
  bool displaySetUp_ = false;
  bool displayFailed_ = false;
  bool havePicture_ = false;
  DecodedPicture last_{};
  uint32_t drawnChanges_ = 0;  // the window's surface_changes count when last drawn

  // The picture's clock (AdvanceClock, SoundDue): how late pictures are put
  // on the cell against their stamps' moments and against their arrival.
  std::mutex clockLock_;  // guards haveClock_, lateByStamp_, lateByArrival_, shownStamp_
  bool haveClock_ = false;
  std::chrono::steady_clock::duration lateByStamp_{};
  std::chrono::steady_clock::duration lateByArrival_{};
  uint32_t shownStamp_ = 0;  // the newest picture put on the cell
  std::atomic<uint32_t> stampUnits_{0};
  std::atomic<bool> haveStampBase_{false};  // written by the producer only
  std::atomic<uint32_t> stampBase_{0};

  // The sound thread, started and ended by the decode thread.
  std::thread soundThread_;
  bool soundStop_ = false;  // under queueLock_
  std::atomic<bool> audioFailed_{false};
  LiveSoundPace soundPace_;  // sound thread only

  QTipWidget* tip_ = nullptr;  // GUI thread: the last snapshot's notice

  // Snapshot conversion tables (GUI thread; built on the first conversion).
  bool tablesMissing_ = true;
  int32_t crv_[256], cbu_[256], cgu_[256], cgv_[256], tab76309_[256];
  uint8_t clip_[1024];

  std::thread thread_;
};
