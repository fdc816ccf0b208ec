// qmediarealrecord: records the live stream of one camera into record files.
//
// The video wall's recording control makes one per recording camera, gives it
// the file description and the H.264 parameter sets, feeds it the camera's
// frames (InputFrame, from the stream libraries' threads) and hears from it
// through a status callback. Its own thread starts every file at an SPS (or
// at an IDR behind the parameter sets), writes the frames through the record
// store into the folder the storage manager picks, expands G.711 audio to
// 16-bit PCM, fills gaps in the video with one-byte filler frames, starts a
// new file every 30 minutes and ends a file when no frame has come for 10 s.
//
// Threads: InputFrame on any thread; startRecord, SetAlarmType, stopRecord
// and the destructor on the owner's thread (the GUI thread); the status
// callback on the recorder thread. The owner must not stop or destroy the
// recorder while holding a lock that its callback takes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media.h"
#include "velko_compat.h"

#pragma pack(push, 1)

// The stream's H.264 parameter sets, as a P2P stream description carries
// them (46 bytes).
struct ParamSets_S {
  uint8_t spsLen;
  uint8_t ppsLen;
  uint8_t sps[36];
  uint8_t pps[8];
};

#pragma pack(pop)

static_assert(sizeof(ParamSets_S) == 46, "ParamSets_S is 46 bytes");

// One queued frame: this head, then `size` bytes of data in the same
// allocation (see qmediarealrecord::FrameData).
struct MEDIA_FRAME_INFO_S {
  uint32_t type;      // MEDIA_FRAME_TYPE_E
  uint32_t size;      // bytes of data behind the head
  uint32_t timeLow;   // time stamp in ms (the feed's unit), low and high word
  uint32_t timeHigh;
};

static_assert(sizeof(MEDIA_FRAME_INFO_S) == 16, "MEDIA_FRAME_INFO_S head is 16 bytes");

class qmediarealrecord;

// Feeds the NAL units and audio payloads of one RTSP stream to a recorder:
// video by its NAL unit type, with the 90 kHz RTP time stamps turned into
// milliseconds on a 64-bit time line (a wrap of the 32-bit stamps goes on
// counting up). One per stream; used on the stream's data thread only.
class RtspRecordFeed {
 public:
  void Input(qmediarealrecord* recorder, int media, int nalType, uint32_t rtpTimestamp, const uint8_t* data,
             uint32_t size);
  // The time line in ms of a 90 kHz time stamp (exposed for tests).
  uint64_t VideoMs(uint32_t rtpTimestamp);

 private:
  bool started_ = false;
  uint32_t last_ = 0;
  uint64_t ticks_ = 0;  // extended 90 kHz ticks
};

// Status reports of a recorder (see the table in qmediarealrecord.cpp).
enum RecordStatus_E : int32_t {
  RECORD_STATUS_FILE_CREATED = -1043,  // a file was created in folder; it is written
  RECORD_STATUS_ALARM_LIMIT = -1044,   // the alarm recording has lasted 6000 s; the file is closed, the thread ends
  RECORD_STATUS_WRITE_FAILED = -1027,  // a write failed; the file is closed
  RECORD_STATUS_NO_FOLDER = -259,      // no record disk can take a file (disks full); the thread ends
  RECORD_STATUS_NO_DISK = -258,        // no record disk is ticked (or present): nothing can be written; the thread ends
  // any other value: the record store's error from creating a file; the thread ends
};

constexpr int32_t RECORD_ERR_THREAD = -513;  // startRecord: the thread could not be started

// fileCount: files the thread has tried to start (1 for the first); folder:
// the current file's folder ("" before the first). Runs on the recorder
// thread; the result is ignored.
typedef int32_t(STDCALL* RecordStatusCallback)(int32_t fileCount, const char* folder, int32_t status,
                                               qmediarealrecord* recorder, void* user);

// The clock the recorder measures file length, idle time and the alarm limit
// with: monotonic milliseconds.
class RecordClock {
 public:
  virtual ~RecordClock() = default;
  virtual int64_t NowMs() const = 0;
};

// What the recorder needs of the storage manager.
class RecordStorage {
 public:
  virtual ~RecordStorage() = default;
  // A record disk is configured (the program's storage manager first waits
  // a while for the start-up save that lists them).
  virtual bool HasRecordDisk() = 0;
  // Known at once, without waiting, that no record disk is configured (the
  // disks were listed and none is ticked). For the owner's thread.
  virtual bool NoRecordDiskNow() { return false; }
  // The folder for the next file, NUL-terminated in 256 bytes; 0, or -1
  // when no disk can take a recording.
  virtual int GetRecordSavePath(char* folder) = 0;
};

class CStorage;

// The machine's steady clock; a storage manager (the program's one when
// null), which must outlive the recorders that use it.
std::shared_ptr<RecordClock> SystemRecordClock();
std::shared_ptr<RecordStorage> StorageManagerRecordStorage(CStorage* storage = nullptr);

class qmediarealrecord {
 public:
  // File length, idle time before a file is ended, and the longest alarm
  // recording.
  static constexpr int64_t kFileMs = 1800 * 1000;
  static constexpr int64_t kIdleMs = 10 * 1000;
  static constexpr int64_t kAlarmLimitMs = 6000 * 1000;
  // Frames the feeds may queue ahead of the thread (a stalled disk): above
  // this, new frames are dropped until the queue has drained and a key frame
  // comes.
  static constexpr size_t kMaxQueuedBytes = 64u << 20;
  // The longest gap in the video that filler frames stand in for; a longer
  // jump of the time stamps (a camera restart) gets none.
  static constexpr int64_t kMaxFillGapMs = kIdleMs;
  // Pictures closer together than a frame time put the file ahead of its
  // time by at most this many frame times: a later gap is filled less by
  // them, a camera faster than it says does not cost every later gap.
  static constexpr double kMaxFillAhead = 2.0;

  qmediarealrecord();
  qmediarealrecord(std::shared_ptr<RecordClock> clock, std::shared_ptr<RecordStorage> storage);
  // Stops the thread (waiting without limit if it outlives the 3000 ms of
  // stopRecord) and frees every queued frame.
  virtual ~qmediarealrecord();
  qmediarealrecord(const qmediarealrecord&) = delete;
  qmediarealrecord& operator=(const qmediarealrecord&) = delete;

  // Copies both (paramSets may be null) and starts the thread; 0, or
  // RECORD_ERR_THREAD. A second start is refused with RECORD_ERR_THREAD.
  int32_t startRecord(MEDIA_FILE_S description, const ParamSets_S* paramSets);
  void SetRecordCallback(RecordStatusCallback fn, void* user);
  // Queues a copy of the frame; nothing when stopped, ended, or without data.
  void InputFrame(uint32_t type, const uint8_t* data, uint32_t size, uint32_t timeLow, uint32_t timeHigh);
  // Makes the recording an alarm recording of this type from now on (the
  // alarm limit counts from now). 0, or the record store's error when the
  // open file could not be marked; with no file open the next file carries it.
  int32_t SetAlarmType(int32_t type);
  // Sets the stop flag and waits up to 3000 ms for the thread.
  void stopRecord();

  // Nothing could be recorded now: no record disk is configured (does not
  // wait; the owner may refuse the recording before it starts).
  bool NoRecordDisk() const { return storage_->NoRecordDiskNow(); }
  // The thread has ended (stopped, no folder, a file not created, the alarm
  // limit).
  bool Ended() const { return ended_.load(); }
  // Frames the thread has taken from the queue (written or skipped).
  uint64_t FramesTaken() const { return taken_.load(); }
  // What became of the video frames fed to the recorder (one count per
  // InputFrame call of a video type): written to a file, passed over while
  // a file waited for its first key frame, dropped (a full queue, a failed
  // write, left queued when the thread ended), and the filler frames written
  // for frames that never came; and the pauses of more than kArrivalGapMs
  // between two video frames' arrivals.
  static constexpr int64_t kArrivalGapMs = 1000;
  struct Counters {
    uint64_t videoArrived = 0;
    uint64_t videoWritten = 0;
    uint64_t videoBeforeKey = 0;
    uint64_t videoDropped = 0;
    uint64_t fillers = 0;
    uint64_t arrivalGaps = 0;
    uint64_t arrivalGapMs = 0;
    uint64_t longestArrivalGapMs = 0;
  };
  Counters GetCounters() const;

  // The record store's result behind the last failure report (a failed file
  // creation or write: MEDIA_ERR_FULL, MEDIA_ERR_DELETED, ...); 0 before any.
  int32_t LastStoreResult() const { return storeResult_.load(); }

  // --- frame types of the feeds --------------------------------------------

  // MEDIA_FRAME_TYPE_E of an H.264 NAL unit type: 5 IDR, 1 non-IDR, 6 SEI,
  // 7 SPS, 8 PPS; 0 for every other type (not recorded).
  static uint32_t NalRecordType(int nalType);
  // The record type of a video frame that begins with a start code (3 or 4
  // bytes), by its first NAL unit of a recorded type; *offset is where that
  // unit's start code begins (units before it, such as an access unit
  // delimiter, are left out). 0 when the frame holds no such unit.
  static uint32_t VideoFrameType(const uint8_t* data, uint32_t size, uint32_t* offset);

  // Feeds a frame of a P2P live stream (whole frames, time stamps in ms):
  // audio as it came, video by the type of its first recorded NAL unit, from
  // that unit on; a video frame without one is left out.
  static void InputP2pFrame(qmediarealrecord* recorder, bool audio, uint32_t timestampMs, const uint8_t* data,
                            uint32_t size);

  // The data behind a queued frame's head.
  static const uint8_t* FrameData(const MEDIA_FRAME_INFO_S* frame) {
    return reinterpret_cast<const uint8_t*>(frame + 1);
  }

 private:
  struct FrameDeleter {
    void operator()(MEDIA_FRAME_INFO_S* f) const;
  };
  using FramePtr = std::unique_ptr<MEDIA_FRAME_INFO_S, FrameDeleter>;

  void MyRecordThread();
  // Waits for the frame a file may start with; false when stopped, or with
  // *noDisk set when no record disk is configured.
  bool WaitForKeyFrame(bool* paramSetsFirst, bool* noDisk);
  // Returns false when the thread must end.
  bool StartFile(int32_t* fileCount);
  // Writes the file until it must be closed; false when stopped.
  bool WriteFile(int32_t fileCount, bool paramSetsFirst);
  int32_t WriteFrame(uint32_t type, const uint8_t* data, uint32_t size, uint64_t time, uint64_t* prevTime);
  // Writes a frame taken from the queue and counts it.
  int32_t WriteQueued(FramePtr frame, uint64_t* prevTime);
  void CloseFile();
  void Report(int32_t fileCount, int32_t status);
  FramePtr TakeFrame();
  bool WaitStopped(int64_t ms);

  const std::shared_ptr<RecordClock> clock_;
  const std::shared_ptr<RecordStorage> storage_;

  // Set by startRecord before the thread starts; then read by the thread only.
  std::vector<uint8_t> sps_, pps_;  // each with its start code; empty without parameter sets
  int32_t sourceAudioCode_ = 0;     // the feed's audio code (the description says what is stored)
  uint32_t frameRate_ = 0;          // frames a second; 0: no filler frames
  std::string devId_;               // for log lines
  // The thread's: the file's frame times not yet filled (above 0) or taken
  // ahead by pictures that came closer together than one (below 0).
  double fillCarry_ = 0;

  // fileMutex_ guards the description, the open file's handle and folder and
  // the alarm start; held by the thread while it creates or closes a file
  // and by SetAlarmType.
  std::mutex fileMutex_;
  MEDIA_FILE_S description_{};
  MEDIA_HANDLE handle_ = 0;
  std::string folder_;
  std::atomic<int64_t> alarmStartMs_{0};
  std::atomic<uint16_t> alarmType_{0};
  int64_t fileStartMs_ = 0;  // recorder thread only

  // frameMutex_ guards the queue, its byte count and the overflow state.
  mutable std::mutex frameMutex_;
  std::condition_variable frameArrived_;
  std::deque<FramePtr> queue_;
  size_t queuedBytes_ = 0;
  bool overflow_ = false;  // dropping input until the queue drains and a key frame comes
  int64_t lastVideoArrivalMs_ = -1;
  Counters counters_;  // under frameMutex_

  // callbackMutex_ guards the callback and its user pointer.
  std::mutex callbackMutex_;
  RecordStatusCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;

  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> taken_{0};
  std::atomic<int32_t> storeResult_{0};
  std::mutex endMutex_;  // guards the end signal below
  std::condition_variable endSignal_;
  bool threadDone_ = false;
  std::thread thread_;  // started and joined on the owner's thread
};
