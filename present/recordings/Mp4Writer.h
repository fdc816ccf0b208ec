// MP4 writer: turns the frames of a downloaded camera recording (H.264 with
// 4-byte start codes, G.711 A-law audio, time stamps in microseconds) into an
// MP4 file with one H.264 track and one AAC-LC track (libavformat's MP4 muxer,
// libavcodec's AAC encoder).
//
// Pictures keep every slice the stream has and their own times: presentation
// times follow the pictures' order counts (B-frames are written with
// composition offsets), decode times rise. Sound follows the camera's time
// stamps: holes are filled with silence, and a converter clock that runs
// fast or slow against the camera clock is followed by stretching or
// shrinking chunks by a fraction of a percent. The movie's time scale is
// 90 kHz; the audio sample entry says one channel of 16-bit samples.
//
// One writer is used by one thread. The file is written under a temporary
// name (the path followed by ".part") and renamed to the path once it is
// complete, so a reader never sees a half-written MP4 under the final name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

// A byte ring of fixed size. Write stores what fits and returns how many
// bytes it stored; Read takes up to n bytes and leaves the rest of out
// untouched when the ring runs empty.
struct ByteFifo {
  uint32_t writePos = 0;
  uint32_t readPos = 0;
  uint32_t free = 0;  // bytes free
  uint32_t size = 0;
  uint8_t* buf = nullptr;

  static int Init(ByteFifo* fifo, uint32_t size);  // 0, or -1 when no memory
  static uint32_t Used(const ByteFifo* fifo);
  static uint32_t Write(ByteFifo* fifo, const uint8_t* data, uint32_t n);
  static uint32_t Read(ByteFifo* fifo, uint8_t* out, uint32_t n);
  static void Free(ByteFifo* fifo);
};

// One NAL unit inside a byte buffer.
struct NalUnit {
  int type = 0;               // first byte & 0x1F
  uint32_t size = 0;          // bytes of the unit, trailing zero bytes excluded
  const uint8_t* data = nullptr;
};

// Finds the first NAL unit behind a 4-byte start code (00 00 00 01, also after
// further zero bytes) at or after start. Returns the number of bytes from
// start to the end of the unit (start plus the result is where the next
// search begins), or 0 when there is none. The unit ends where the next
// 4-byte start code begins or at len; zero bytes at its end (stream padding
// or trailing_zero_8bits, never part of a NAL unit) are left out of size.
uint32_t FindNalUnit(const uint8_t* buf, uint32_t len, uint32_t start, NalUnit* nal);

// MPEG-4 sampling frequency index of a sample rate (nearest standard rate).
int AacSampleRateIndex(uint32_t rate);
// The 2-byte AudioSpecificConfig of AAC-LC mono at that rate.
void AacAudioSpecificConfig(uint32_t rate, uint8_t out[2]);

// The camera's clock as the file's time line. The stamps of both tracks go
// through one time line, so that a step of the camera clock moves sound and
// pictures alike. Times on the line are microseconds from the first stamp
// mapped; every sum saturates, so no stamp (up to 2^64 - 1) overflows.
//
// Each track expects its next unit somewhere: sound where its last chunk
// ended; a picture where its order count puts it against the picture shown
// before it (told by the caller), or, where the order counts say nothing,
// one picture time after the last one in order. Those places are taken
// from the track's own line, which follows its units smoothly: stamps that
// jitter around their times move it a little (an eighth of each unit's
// deviation), so that one early or late stamp does not move where the next
// is expected. A unit that comes later than expected by up to kMaxGapUs is
// a gap in both tracks (the recording paused, or the clock was set
// forward; an hour of gaps in all). A unit that comes earlier than
// expected by more than the track's step limit (kBackStepUs, raised up to
// kMaxJitterUs for a track whose stamps jitter more: half as much again as
// the spread its last units showed; a picture without an expectation of
// its own is allowed its track's unevenness, one picture time, more with
// B-frames), or later than a gap may be, is a step of the clock: a new
// segment begins, in which the track goes on right where it was expected.
// The other track follows into the new segment as soon as one of its units
// fits there better than in its own segment, or, for a step within its own
// unevenness, as soon as its recent units show that they stepped too; so
// both take the same correction for a step of any size, whichever track
// shows it first. Until then (chunks of the two tracks may be out of step
// in the file by up to kSlackUs) a late unit from before the step keeps
// its place. A single stamp out of line (the next unit of its track goes
// on as before, and the other track did not follow) takes its unit's place
// in the sequence and moves nothing.
//
// A unit within the step limit keeps its own stamp while the track's
// stamps are even; once they have shown a spread of kSmoothFromUs or more
// (or before any deviation is known), the unit is placed on the track's
// line instead, so that the jitter does not reach the file (pictures stay
// even, sound needs no silence or cut), and the line also learns how far
// its spacing is off. On such a track a unit beyond the step limit (by up
// to twice kMaxJitterUs) is a step or a gap only when the units after it
// stay off the same way (three in a row): a step is a lasting change of
// the offset, not one early or late unit.
class CameraTimeLine {
 public:
  static constexpr int64_t kMaxGapUs = 600000000;    // 10 minutes
  static constexpr int64_t kMaxGapsUs = 3600000000;  // all the gaps kept in one file
  static constexpr int64_t kSlackUs = 2000000;
  static constexpr int64_t kBackStepUs = 20000;
  static constexpr int64_t kMaxJitterUs = 30000;
  static constexpr int64_t kSmoothFromUs = 3000;
  static constexpr int64_t kNoExpectation = INT64_MIN;

  // The time of a stamp of track 0 (pictures) or 1 (sound); durationUs: how
  // long the unit lasts (a picture time, or the sound chunk's length).
  // inOrder false: a picture shown before one mapped before it (a B-frame),
  // which keeps to a segment and tells nothing about the clock.
  // expectedUs: where on the time line the unit belongs by what the caller
  // knows of it (a picture's order count), or kNoExpectation.
  int64_t Map(int track, uint64_t stampUs, int64_t durationUs, bool inOrder = true,
              int64_t expectedUs = kNoExpectation);
  uint32_t Jumps() const { return jumps_; }
  // How far a unit of the track may lie off the track's line and still be
  // taken as jitter: 0 while its stamps are even, kMaxJitterUs while too
  // few are known to tell, else its step limit.
  int64_t Tolerance(int track) const;

 private:
  struct Segment {
    uint64_t stamp = 0;  // a stamp in it
    int64_t t = 0;       // and its time
    uint32_t id = 0;
    // Begun by one unit of `creator` that came out of line; until the
    // creator's next unit, it may have been one stamp out of line instead
    // of a step (then the creator goes back to segment `from`).
    bool tentative = false;
    bool byStep = false;  // begun by a step of `creator`'s clock, going on from segment `from`
    int creator = 0;
    uint32_t from = 0;
  };
  struct Track {
    bool have = false;
    uint32_t segment = 0;
    int64_t next = 0;   // where its next unit in order is expected
    int run = 0;        // units out of order since the last in order
    int maxRun = 0;     // the longest such run so far
    // How early its last units in order (over kSlackUs) came against where
    // they were expected, each within its unevenness: a step back of the
    // clock too small for this track to tell shows here.
    std::deque<std::pair<int64_t, int64_t>> deviations;  // (time, how early, < 0)
    int64_t early = 0;                                    // their sum
    // The time handed out for its last unit in order less the track's line
    // there (0 where the unit was placed on the line, or began a segment).
    int64_t lean = 0;
    std::deque<int64_t> spread;  // how far its last units in order lay off its line
    int64_t drift = 0;           // how much further apart than expected its units lie on its line
    int offRun = 0;              // units in a row off its line beyond the spread, on side offSide
    int offSide = 0;
  };
  // How far the track's stamps spread around its line (-1 while too few
  // are known); how far off its line a unit of the track may come before
  // it is a step, and whether its stamps jitter.
  static int64_t Spread(const Track& k);
  static int64_t StepLimit(const Track& k, bool* jitters);
  Segment* Find(uint32_t id);
  static int64_t TimeIn(const Segment& s, uint64_t stamp);
  Segment& Begin(uint64_t stamp, int64_t t);

  std::vector<Segment> segments_;  // the newest last; three are kept
  Track tracks_[2];
  int64_t latest_ = 0;             // the latest time handed out
  int64_t gapsUs_ = 0;             // gaps kept so far
  uint32_t jumps_ = 0;
};

// One track's stamps as the camera gave them, told apart into lasting
// changes and jitter by looking ahead. Each unit has a place on the
// track's line: where the units before it put it (sound: right after the
// samples before it; pictures: one picture time after the picture before
// it in decode order). How far a unit's stamp lies off that place is its
// offset. The line is a straight line fitted through the offsets of the
// units decided before and of the look-ahead, over as many units as the
// jitter needs for the line to keep still (a few for even stamps, up to
// ten seconds for stamps that jitter by tens of milliseconds), so that a
// clock that runs up to about a percent fast or slow against the unit
// lengths, or wanders, is followed smoothly. It takes a step only where
// the unit and the units after it stay off by the same amount: the unit's
// own offset, the next units' on the same side, and most of the
// look-ahead window within reach of their middle value; where the change
// set in at once, judged by the stamps themselves about the window (a
// jump there fits them far better than a smooth curve, so that stamps
// that wander off gradually are followed as far as the line may move,
// however far the line lags them; and a jump back to where the stamps lay
// before, since the last step, ends a plateau, it is no change); and
// where it lasts beyond the look-ahead (the units after the window are
// still off, against the line and against the stamps before the window).
// While a window has that shape but is not yet far enough off,
// or goes back within the look-ahead, the line holds still and leaves its
// units out of its fit, and a change that keeps that shape for two
// windows has lasted. A unit whose neighbours after it go back to the line
// is jitter: it is placed on the line, whatever its share of the units,
// its pattern or when it begins.
// Pictures are judged by the places B-frames take: where the camera
// stamps pictures as it takes them, a B-frame's place is one before its
// decode position and the picture before a run of them as many later;
// where it stamps them as they leave the encoder, the decode order. The
// writer's order counts then say which picture is shown when.
//
// Units are added in arrival order; the oldest undecided unit is decided
// once the window after it is known (or at the end, with what there is).
class StampLine {
 public:
  static constexpr int64_t kWindowUs = 640000;  // look-ahead: at least this long,
  static constexpr size_t kMinWindow = 4;       // and this many units,
  static constexpr size_t kMaxWindow = 32;      // at most this many
  static constexpr size_t kMinBeyond = 2;       // units past the window that tell a change lasts
  static constexpr size_t kSortReach = 6;       // pictures past the window (the B-frames after one)
  static constexpr int64_t kMaxWanderUs = 50000;  // stamps that wander off gradually by this much have stepped
  static constexpr int64_t kMinStepUs = 2000;   // a lasting change smaller than this is followed
  static constexpr int64_t kMaxStepUs = 25000;  // one this large is a step unless the stamps jitter more (3x their spread)
  static constexpr int64_t kStepUs = 20000;     // a step counted as one (Steps)
  static constexpr int64_t kWaitUs = 2 * kWindowUs;  // a track waits for the other only this far

  // pictures true: units are pictures in decode order, each nominalUs long
  // (0: measured from the stamps); false: sound chunks of their own length.
  explicit StampLine(bool pictures = false, double nominalUs = 0);
  // Returns the unit's number (from 0). reordered: a picture shown after
  // pictures decoded after it (a B-frame): from then on the pictures'
  // places on the line follow the order of their stamps around them.
  uint64_t Add(uint64_t stamp, double lengthUs = 0, bool reordered = false);
  // Whether the oldest undecided unit can be decided (end: no more units
  // come). other: the camera's other track. A unit then also waits until
  // the other track has decided its units stamped before it, so that a
  // step the other track takes finds this track's units about it still
  // undecided (unless the other track has come no nearer than kWaitUs: it
  // stopped, or has not begun).
  bool Ready(bool end, const StampLine* other = nullptr) const;
  // Decides the oldest undecided unit (with the look-ahead there is) and
  // returns its stamp on the line; raw gets its stamp as added, offLine
  // whether it lay more than kStepUs off the line and went back to it.
  // Nothing to decide: returns 0.
  uint64_t Decide(uint64_t* raw = nullptr, bool* offLine = nullptr);
  // The step the last Decide took (0: none), and a step the other track
  // of the camera took at its unit stamped stamp (a stamp as added).
  double LastStep() const { return lastStep_; }
  void OtherStep(uint64_t stamp, double byUs);
  uint64_t Decided() const { return decided_; }   // units decided so far
  uint64_t Added() const { return base_ + units_.size(); }
  uint32_t Steps() const { return steps_; }        // lasting changes of kStepUs or more taken as steps
  uint32_t SmallSteps() const { return smallSteps_; }  // smaller ones (stamps that were even)
  uint32_t OffLine() const { return offLine_; }    // units placed on the line more than kStepUs off
  double PictureUs() const { return unitUs_; }

 private:
  struct Unit {
    uint64_t stamp = 0;
    double length = 0;
    double place = 0;  // where on the line, from the first stamp (without the level)
    bool b = false;    // a B-frame
  };
  size_t Window() const;
  size_t Beyond() const;  // units past the window looked at: a quarter of it, at least kMinBeyond
  double Place(size_t i) const;   // of units_[i], from the first stamp
  uint64_t Slot(size_t i) const;  // pictures: the place of units_[i] in picture times
  double Offset(size_t i) const;  // of units_[i]: its (sorted) stamp less its place
  double MeasurePictureTime(size_t from, size_t to) const;  // middle spacing of the sorted stamps, 0 unknown
  // The stamp of the oldest undecided unit, else of the last unit; false: none.
  bool Frontier(uint64_t* stamp) const;

  bool pictures_;
  double nominal_;
  double unitUs_ = 0;         // a picture's length in use
  bool started_ = false;
  bool reordering_ = false;   // pictures: B-frames seen
  bool haveAnchor_ = false;   // the last picture that was no B-frame, and its stamp
  uint64_t anchorStamp_ = 0;
  uint32_t captureVotes_ = 0; // B-frames stamped before it, or after it
  uint32_t decodeVotes_ = 0;
  uint64_t first_ = 0;        // the first stamp: places count from it
  double lineAt_ = 0;         // the line's offset from the places at place lineFrom_
  double lineFrom_ = 0;
  double slope_ = 0;          // and how much it moves against the places
  double stepsTaken_ = 0;     // the steps taken so far, added up
  std::deque<std::pair<double, double>> history_;  // decided units near the line: (place, offset less the steps before)
  std::deque<Unit> units_;    // kept decided units (for sorting) then the undecided ones
  uint64_t base_ = 0;         // number of the first unit in units_
  uint64_t decided_ = 0;
  double nextPlace_ = 0;          // sound: where the next chunk goes
  double placeFrom_ = 0;          // pictures: unit placeIndex_ is at placeFrom_, the others
  uint64_t placeIndex_ = 0;       // one picture time apart
  std::vector<std::pair<double, double>> aside_;  // units decided while the window ahead was off the line
  size_t held_ = 0;                                // for so many units in a row
  bool plateau_ = false;      // units off the line by about plateauLevel_ since a window was kept aside
  double plateauLevel_ = 0;
  double lastStep_ = 0;
  bool hinted_ = false;      // the other track stepped by hintUs_ at hintStamp_
  uint64_t hintStamp_ = 0;
  double hintUs_ = 0;
  std::deque<double> changes_;    // how much each one's offset differed from the one before
  std::deque<std::pair<double, double>> recent_;  // the last window's units decided: (place, offset)
  std::deque<std::pair<double, double>> earlier_; // and the windows before it since the last step
  double steppedAt_ = -1e300;                     // the place of the last step
  bool havePrevious_ = false;
  double previous_ = 0;
  uint32_t steps_ = 0;
  uint32_t smallSteps_ = 0;
  uint32_t offLine_ = 0;
};

// What a writer took and what reached the file.
struct Mp4WriterStats {
  uint32_t pictures = 0;             // pictures found in the video data
  uint32_t keyPictures = 0;          // of them, IDR pictures (and an intra picture the video begins at)
  uint32_t picturesWritten = 0;
  uint32_t keyPicturesWritten = 0;
  uint32_t picturesBeforeKeyFrame = 0;  // came before the first key picture (IDR or intra) and its SPS
                                        // and PPS, or are shown before an intra picture that is no IDR
                                        // the video begins at: no player can decode them, they are left out
  uint32_t picturesLost = 0;         // could not be written
  bool reordered = false;            // presentation order differs from decode order (B-frames)
  uint64_t audioSamples = 0;         // A-law samples taken
  uint64_t audioSamplesWritten = 0;  // PCM samples encoded (silence and corrections included)
  uint64_t audioSamplesLost = 0;     // could not be written (no encoder, no track)
  uint64_t silenceSamples = 0;       // filled into holes of the time stamps (leadSamples among them)
  uint64_t leadSamples = 0;          // of them, before sound that begins after the pictures
  uint64_t overlapSamples = 0;       // left out where a chunk overlapped sound already placed
  int64_t driftSamples = 0;          // net samples added (+) or taken (-) to follow the camera clock
  uint32_t clockJumps = 0;           // steps of the camera clock that began a new segment
  uint32_t lastingSteps = 0;         // lasting changes of either track's stamps taken as steps
  uint32_t stampsOffLine = 0;        // units more than 20 ms off their line that went back to it (jitter)
};

// What a writer can be told before the frames come (by a converter that
// looked through the whole stream first): which kinds of media will come,
// and for the video the first SPS, the first PPS after it and the first
// slice of the first key picture (IDR or intra) after them (NAL units
// without start codes). A track that begins late in the stream then still gets its place
// in the file: the writer lays out the file once both kinds have come, or,
// when that would hold back too much, with the missing track laid out from
// the plan; its samples go in where they begin.
struct Mp4TrackPlan {
  bool audio = false;
  bool video = false;
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  std::vector<uint8_t> keySlice;
};

struct Mp4Output;  // the muxer, the encoder and the samples held back

struct Mp4Writer {
  ByteFifo fifo;            // PCM samples (16-bit, host order) waiting to be encoded
  bool spsAdded = false;    // the video track exists and its SPS is kept
  bool ppsAdded = false;    // the PPS is kept
  uint32_t width = 0;       // picture size given to Create (the SPS's own size wins)
  uint32_t height = 0;
  uint32_t frameRate = 0;   // frames per second given to Create; 0 = unknown
  uint32_t sampleRate = 8000;
  uint64_t lastAudioPts = 0;  // time stamp (us) of the last audio frame taken; 0 = none yet
  uint64_t lastVideoPts = 0;  // time stamp (us) of the last picture taken; 0 = none yet
  uint32_t audioTrack = 0;    // 1-based track numbers in the file; 0 = no such track
  uint32_t videoTrack = 0;
  std::unique_ptr<Mp4Output> mp4File;  // none before Create
  Mp4WriterStats stats;

  Mp4Writer();
  ~Mp4Writer();  // Release
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // 0, or -1 for a null path or a file that cannot be made. A frame rate of 0
  // takes the video timing from the time stamps alone; an audio encoder that
  // cannot be opened (sample rate 0 or unsupported) leaves the file without
  // audio.
  int Create(const char* path, uint32_t width, uint32_t height, uint32_t frameRate, uint32_t sampleRate);
  // The tracks the stream holds, told after Create and before the first
  // frame. Without a plan the writer lays out the file with the kinds of
  // media it has seen once both have come or too much is held back.
  void Plan(const Mp4TrackPlan& plan);
  // type 1 video, 2 audio; len is the payload's own size (not a padded
  // size). -1 without a file or without data; otherwise 0, failures inside
  // are logged.
  int WriteFrame(int type, const uint8_t* data, uint32_t len, uint64_t pts);
  // Encodes the audio left, writes the pictures held back for reordering
  // and the last samples, and finishes the file under its final name. 0, or
  // -1 when the file could not be completed.
  int Close();
  // Finishes a file that is still open (as Close does, without the audio
  // left in the FIFO) and frees everything. Safe to call more than once.
  void Release();

 private:
  int WriteVideo(const uint8_t* data, uint32_t len, uint64_t pts);
  int WriteAudio(const uint8_t* data, uint32_t len, uint64_t pts);
  int EncodeAudioBlocks(bool flushRest);
  void Drain(bool end);
  int PlaceAudio(const int16_t* pcm, uint32_t n);
  bool Finish(bool flushAudio);
};
