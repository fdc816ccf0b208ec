// The live recorder's thread and its feeds.
//
// Status reports and what the thread does afterwards:
//   -1043 a file was created in folder     writes it
//   -1044 the alarm limit was reached      closes the file, ends
//   -1027 a write failed                   closes the file, waits for the next key frame
//   -259  no folder (disks full)           ends
//   -258  no record disk ticked or present ends, at once (nothing waits for frames)
//   other the store's error from creating  ends
#include "qmediarealrecord.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "G711.h"
#include "log.h"
#include "storage.h"

namespace {

constexpr const char kThreadName[] = "qmediarealrecord::MyRecordThread";
constexpr int kPollMs = 10;  // the thread's pause when it has nothing to do
constexpr int kStopWaitMs = 3000;
constexpr int kDrainMs = 2000;  // the longest a stop waits for the queued frames to be written

// The store's audio codes.
constexpr int32_t kAudioUlaw = 103;
constexpr int32_t kAudioAlaw = 104;
constexpr int32_t kAudioG726 = 105;
constexpr int32_t kAudioAdpcm = 106;
constexpr int32_t kAudioPcm = 107;

class SteadyRecordClock : public RecordClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

class CStorageRecordStorage : public RecordStorage {
 public:
  explicit CStorageRecordStorage(CStorage* storage) : storage_(storage) {}
  bool HasRecordDisk() override {
    // A recording begun while the program starts waits for the save that
    // lists the record disks.
    Storage()->WaitSaved(std::chrono::seconds(30));
    return !Storage()->GetDiskUseList().isEmpty();
  }
  int GetRecordSavePath(char* folder) override { return Storage()->getRecordSavePath(folder); }
  bool NoRecordDiskNow() override {
    return Storage()->WaitSaved(std::chrono::milliseconds(0)) && Storage()->GetDiskUseList().isEmpty();
  }

 private:
  CStorage* Storage() const { return storage_ ? storage_ : CStorage::Instance(); }
  CStorage* const storage_;  // null: the program's storage manager
};

// How the thread turns an audio code into what it stores: G.711 is expanded
// to 16-bit PCM, PCM is kept, and the voice codecs that are not G.711
// (G.726, ADPCM) are kept as they came, for the player's voice decoder.
enum class AudioWork { kUlaw, kAlaw, kKeep };

AudioWork AudioWorkFor(int32_t code) {
  switch (code) {
    case kAudioUlaw: return AudioWork::kUlaw;
    case kAudioPcm:
    case kAudioG726:
    case kAudioAdpcm: return AudioWork::kKeep;
    default: return AudioWork::kAlaw;
  }
}

bool IsVideoType(uint32_t type) { return type >= 100 && type <= 105; }

// The NAL unit type behind the start code (00 00 00 01, or 00 00 01) at the
// frame's beginning; -1 when there is none.
int LeadingNalType(const uint8_t* data, uint32_t size) {
  if (size >= 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return data[4] & 0x1F;
  if (size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1) return data[3] & 0x1F;
  return -1;
}

std::string CameraId(const MEDIA_FILE_S& d) { return std::string(d.szDevId, strnlen(d.szDevId, sizeof d.szDevId)); }

}  // namespace

std::shared_ptr<RecordClock> SystemRecordClock() {
  static const std::shared_ptr<RecordClock> clock = std::make_shared<SteadyRecordClock>();
  return clock;
}

std::shared_ptr<RecordStorage> StorageManagerRecordStorage(CStorage* storage) {
  return std::make_shared<CStorageRecordStorage>(storage);
}

uint64_t RtspRecordFeed::VideoMs(uint32_t rtpTimestamp) {
  if (!started_) {
    started_ = true;
    ticks_ = rtpTimestamp;
  } else {
    // The signed distance from the last stamp: forward across a wrap counts
    // on, a step back (reordering, a camera restart) moves back.
    const int32_t step = static_cast<int32_t>(rtpTimestamp - last_);
    ticks_ = step < 0 && uint64_t(-int64_t(step)) > ticks_ ? 0 : uint64_t(int64_t(ticks_) + step);
  }
  last_ = rtpTimestamp;
  return ticks_ / 90;
}

void RtspRecordFeed::Input(qmediarealrecord* recorder, int media, int nalType, uint32_t rtpTimestamp,
                           const uint8_t* data, uint32_t size) {
  if (!recorder || !data || size == 0) return;
  if (media == 1) {
    recorder->InputFrame(MEDIA_FRAME_AUDIO, data, size, 0, 0);
    return;
  }
  const uint32_t type = qmediarealrecord::NalRecordType(nalType);
  if (type == MEDIA_FRAME_OTHER) return;  // access unit delimiters and the like are not recorded
  const uint64_t ms = VideoMs(rtpTimestamp);
  recorder->InputFrame(type, data, size, uint32_t(ms), uint32_t(ms >> 32));
}

void qmediarealrecord::FrameDeleter::operator()(MEDIA_FRAME_INFO_S* f) const { std::free(f); }

qmediarealrecord::qmediarealrecord() : qmediarealrecord(nullptr, nullptr) {}

qmediarealrecord::qmediarealrecord(std::shared_ptr<RecordClock> clock, std::shared_ptr<RecordStorage> storage)
    : clock_(clock ? std::move(clock) : SystemRecordClock()),
      storage_(storage ? std::move(storage) : StorageManagerRecordStorage()) {}

qmediarealrecord::~qmediarealrecord() {
  stopRecord();
  if (thread_.joinable()) {
    // The thread outlived the bounded wait (a disk that hangs): it still
    // uses this object, so wait for it.
    thread_.join();
  }
  std::lock_guard<std::mutex> lock(frameMutex_);
  queue_.clear();
  queuedBytes_ = 0;
}

uint32_t qmediarealrecord::NalRecordType(int nalType) {
  switch (nalType) {
    case 5: return MEDIA_FRAME_IDR;
    case 1: return MEDIA_FRAME_NON_IDR;
    case 6: return MEDIA_FRAME_SEI;
    case 7: return MEDIA_FRAME_SPS;
    case 8: return MEDIA_FRAME_PPS;
    default: return MEDIA_FRAME_OTHER;
  }
}

uint32_t qmediarealrecord::VideoFrameType(const uint8_t* data, uint32_t size, uint32_t* offset) {
  if (offset) *offset = 0;
  if (!data) return MEDIA_FRAME_OTHER;
  // Walk the start codes (00 00 01, or 00 00 00 01) to the first unit of a
  // recorded type.
  for (uint32_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint32_t type = NalRecordType(data[i + 3] & 0x1F);
    if (type != MEDIA_FRAME_OTHER) {
      if (offset) *offset = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
      return type;
    }
    i += 2;
  }
  return MEDIA_FRAME_OTHER;
}

void qmediarealrecord::InputP2pFrame(qmediarealrecord* recorder, bool audio, uint32_t timestampMs,
                                     const uint8_t* data, uint32_t size) {
  if (!recorder || !data || size == 0) return;
  if (audio) {
    recorder->InputFrame(MEDIA_FRAME_AUDIO, data, size, timestampMs, 0);
    return;
  }
  uint32_t offset = 0;
  const uint32_t type = VideoFrameType(data, size, &offset);
  if (type == MEDIA_FRAME_OTHER) return;
  recorder->InputFrame(type, data + offset, size - offset, timestampMs, 0);
}

int32_t qmediarealrecord::startRecord(MEDIA_FILE_S description, const ParamSets_S* paramSets) {
  if (thread_.joinable()) {
    Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "qmediarealrecord::startRecord", __LINE__);
    return RECORD_ERR_THREAD;
  }
  devId_ = CameraId(description);
  sourceAudioCode_ = description.nAudioCode;
  // Players show one picture per frame time: fillers stand in for the
  // frame times that no picture covers.
  frameRate_ = description.nFrameRate > 0 ? uint32_t(description.nFrameRate) : 0;
  if (AudioWorkFor(description.nAudioCode) != AudioWork::kKeep) {
    // G.711 is stored expanded: the file says so, or its player would
    // decode PCM as A-law.
    description.nAudioCode = kAudioPcm;
    description.nBitsPerSample = 16;
  }
  sps_.clear();
  pps_.clear();
  if (paramSets) {
    if (paramSets->spsLen > 0 && paramSets->ppsLen > 0) {
      if (paramSets->spsLen <= sizeof paramSets->sps && paramSets->ppsLen <= sizeof paramSets->pps) {
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        sps_.assign(kStart, kStart + 4);
        sps_.insert(sps_.end(), paramSets->sps, paramSets->sps + paramSets->spsLen);
        pps_.assign(kStart, kStart + 4);
        pps_.insert(pps_.end(), paramSets->pps, paramSets->pps + paramSets->ppsLen);
      } else {
        Log(LOG_WARNING, "[RECORD]Parameter sets of %s too long (%u, %u), files start at an SPS!!!",
            devId_.c_str(), paramSets->spsLen, paramSets->ppsLen);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    description_ = description;
    alarmType_ = description.nAlarmType;
    if (description.nAlarmType != 0) alarmStartMs_ = clock_->NowMs();
  }
  stop_ = false;
  ended_ = false;
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    threadDone_ = false;
  }
  try {
    thread_ = std::thread([this] { MyRecordThread(); });
  } catch (const std::system_error&) {
    ended_ = true;
    Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "qmediarealrecord::startRecord", __LINE__);
    return RECORD_ERR_THREAD;
  }
  return 0;
}

void qmediarealrecord::SetRecordCallback(RecordStatusCallback fn, void* user) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  callback_ = fn;
  callbackUser_ = user;
}

void qmediarealrecord::InputFrame(uint32_t type, const uint8_t* data, uint32_t size, uint32_t timeLow,
                                  uint32_t timeHigh) {
  if (stop_ || ended_ || !data || size == 0) return;
  const bool video = IsVideoType(type);
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (video) {
      ++counters_.videoArrived;
      const int64_t now = clock_->NowMs();
      const int64_t pause = lastVideoArrivalMs_ < 0 ? 0 : now - lastVideoArrivalMs_;
      lastVideoArrivalMs_ = now;
      if (pause > kArrivalGapMs) {
        ++counters_.arrivalGaps;
        counters_.arrivalGapMs += uint64_t(pause);
        counters_.longestArrivalGapMs = std::max<uint64_t>(counters_.longestArrivalGapMs, uint64_t(pause));
      }
    }
    if (overflow_) {
      const int nal = LeadingNalType(data, size);
      if (queuedBytes_ > kMaxQueuedBytes / 2 || !(type == MEDIA_FRAME_SPS || nal == 7)) {
        if (video) ++counters_.videoDropped;
        return;
      }
      overflow_ = false;
      Log(LOG_INFO, "[RECORD]Queue of %s drained, recording again!!!", devId_.c_str());
    } else if (queuedBytes_ + size > kMaxQueuedBytes) {
      overflow_ = true;
      if (video) ++counters_.videoDropped;
      Log(LOG_WARNING, "[RECORD]Queue of %s full (%zu bytes), frames dropped until the next key frame!!!",
          devId_.c_str(), queuedBytes_);
      return;
    }
  }
  auto* frame = static_cast<MEDIA_FRAME_INFO_S*>(std::malloc(sizeof(MEDIA_FRAME_INFO_S) + size));
  if (!frame) {
    Log(LOG_ERROR, "[RECORD]New MEDIA_FRAME_INFO_S failed!!!");
    if (video) {
      std::lock_guard<std::mutex> lock(frameMutex_);
      ++counters_.videoDropped;
    }
    return;
  }
  frame->type = type;
  frame->size = size;
  frame->timeLow = timeLow;
  frame->timeHigh = timeHigh;
  std::memcpy(frame + 1, data, size);
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    queue_.emplace_back(frame);
    queuedBytes_ += size;
  }
  frameArrived_.notify_one();
}

int32_t qmediarealrecord::SetAlarmType(int32_t type) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  alarmStartMs_ = clock_->NowMs();
  description_.nAlarmType = static_cast<uint16_t>(type);
  alarmType_ = static_cast<uint16_t>(type);
  if (handle_ == 0) return 0;  // the next file is created with the type
  return Record_local_setMediaFileAlarmType(handle_, type);
}

void qmediarealrecord::stopRecord() {
  stop_ = true;
  frameArrived_.notify_all();
  if (!thread_.joinable()) return;
  if (WaitStopped(kStopWaitMs)) {
    thread_.join();
  } else {
    Log(LOG_WARNING, "[RECORD]Record thread of %s has not ended after %d ms!!!", devId_.c_str(), kStopWaitMs);
  }
}

bool qmediarealrecord::WaitStopped(int64_t ms) {
  std::unique_lock<std::mutex> lock(endMutex_);
  return endSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return threadDone_; });
}

void qmediarealrecord::Report(int32_t fileCount, int32_t status) {
  RecordStatusCallback fn;
  void* user;
  {
    std::lock_guard<std::mutex> lock(callbackMutex_);
    fn = callback_;
    user = callbackUser_;
  }
  if (!fn) return;
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    folder = folder_;
  }
  fn(fileCount, folder.c_str(), status, this, user);
}

qmediarealrecord::Counters qmediarealrecord::GetCounters() const {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return counters_;
}

qmediarealrecord::FramePtr qmediarealrecord::TakeFrame() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  if (queue_.empty()) return nullptr;
  FramePtr f = std::move(queue_.front());
  queue_.pop_front();
  queuedBytes_ -= f->size;
  return f;
}

void qmediarealrecord::MyRecordThread() {
  int32_t fileCount = 0;
  Log(LOG_INFO, "[RECORD]Start %s record thread!!!", devId_.c_str());
  while (!stop_) {
    bool paramSetsFirst = false, noDisk = false;
    if (!WaitForKeyFrame(&paramSetsFirst, &noDisk)) {
      if (noDisk) {
        // Waiting would show a recording that writes nothing: the owner is
        // told at once.
        Log(LOG_ERROR, "%s(%d):No record disk is ticked, %s is not recorded!!!", kThreadName, __LINE__,
            devId_.c_str());
        Report(fileCount + 1, RECORD_STATUS_NO_DISK);
      }
      break;
    }
    if (!StartFile(&fileCount)) break;
    if (!WriteFile(fileCount, paramSetsFirst)) break;
  }
  Log(LOG_INFO, "[RECORD]Stop %s record thread!!!", devId_.c_str());
  ended_ = true;
  Counters c;
  {
    // Frames queued now are never written.
    std::lock_guard<std::mutex> lock(frameMutex_);
    for (const FramePtr& f : queue_) {
      if (IsVideoType(f->type)) ++counters_.videoDropped;
    }
    queue_.clear();
    queuedBytes_ = 0;
    c = counters_;
  }
  Log(LOG_INFO,
      "[RECORD]Record %s video frames arrived(%llu) written(%llu) before_key(%llu) dropped(%llu) fillers(%llu) "
      "arrival pauses over %lld ms(%llu, %llu ms, longest %llu ms)",
      devId_.c_str(), static_cast<unsigned long long>(c.videoArrived), static_cast<unsigned long long>(c.videoWritten),
      static_cast<unsigned long long>(c.videoBeforeKey), static_cast<unsigned long long>(c.videoDropped), static_cast<unsigned long long>(c.fillers),
      static_cast<long long>(kArrivalGapMs), static_cast<unsigned long long>(c.arrivalGaps),
      static_cast<unsigned long long>(c.arrivalGapMs), static_cast<unsigned long long>(c.longestArrivalGapMs));
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    threadDone_ = true;
  }
  endSignal_.notify_all();
}

bool qmediarealrecord::WaitForKeyFrame(bool* paramSetsFirst, bool* noDisk) {
  while (!stop_) {
    if (!storage_->HasRecordDisk()) {
      *noDisk = true;
      return false;
    }
    std::unique_lock<std::mutex> lock(frameMutex_);
    if (queue_.empty()) {
      frameArrived_.wait_for(lock, std::chrono::milliseconds(kPollMs),
                             [this] { return stop_.load() || !queue_.empty(); });
      continue;
    }
    const MEDIA_FRAME_INFO_S* f = queue_.front().get();
    const int nal = f->type == MEDIA_FRAME_AUDIO ? -1 : LeadingNalType(FrameData(f), f->size);
    if (nal == 7) {
      Log(LOG_INFO, "[RECORD]Finded %s sps!!!", devId_.c_str());
      return true;  // the SPS stays queued: it is the file's first frame
    }
    if (nal == 5) {
      Log(LOG_INFO, "[RECORD]Finded %s key frame!!!", devId_.c_str());
      if (!sps_.empty()) {
        *paramSetsFirst = true;
        return true;
      }
    }
    const bool video = IsVideoType(f->type);
    lock.unlock();
    TakeFrame();
    ++taken_;
    if (video) {
      std::lock_guard<std::mutex> count(frameMutex_);
      ++counters_.videoBeforeKey;
    }
  }
  return false;
}

bool qmediarealrecord::StartFile(int32_t* fileCount) {
  ++*fileCount;
  char folder[256] = {0};
  if (storage_->GetRecordSavePath(folder) != 0) {
    Log(LOG_ERROR, "%s(%d):Disk is full!!!", kThreadName, __LINE__);
    Report(*fileCount, RECORD_STATUS_NO_FOLDER);
    return false;
  }
  folder[sizeof folder - 1] = '\0';
  int32_t r;
  {
    std::lock_guard<std::mutex> lock(fileMutex_);
    folder_ = folder;
    fileStartMs_ = clock_->NowMs();
    uint32_t word = 0;
    MEDIA_HANDLE handle = 0;
    r = Record_local_MediaFileCreat(&description_, folder, &handle, &word);
    handle_ = r == 0 ? handle : 0;
  }
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Create file(%s/%s) failed, ret(%d)!!!", kThreadName, __LINE__, folder, devId_.c_str(), r);
    storeResult_ = r;
    Report(*fileCount, r);
    return false;
  }
  Log(LOG_INFO, "%s(%d):[RECORD]Start record(%s/%s)!!!", kThreadName, __LINE__, folder, devId_.c_str());
  Report(*fileCount, RECORD_STATUS_FILE_CREATED);
  return true;
}

bool qmediarealrecord::WriteFile(int32_t fileCount, bool paramSetsFirst) {
  const char* folder = folder_.c_str();  // the thread is the only writer of folder_
  uint64_t prevTime = 0;
  fillCarry_ = 0;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (!queue_.empty()) prevTime = (uint64_t(queue_.front()->timeHigh) << 32) | queue_.front()->timeLow;
  }
  int64_t lastFrameMs = fileStartMs_;  // when the thread last took a frame
  for (;;) {
    if (stop_) {
      // What reached the recorder before the stop still goes into the file,
      // for a bounded time (its owner waits kStopWaitMs for the thread).
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
      int32_t r = 0;
      if (paramSetsFirst) {
        r = WriteFrame(MEDIA_FRAME_SPS, sps_.data(), uint32_t(sps_.size()), prevTime, &prevTime);
        if (r == 0) r = WriteFrame(MEDIA_FRAME_PPS, pps_.data(), uint32_t(pps_.size()), prevTime, &prevTime);
      }
      while (r == 0 && std::chrono::steady_clock::now() < until) {
        FramePtr frame = TakeFrame();
        if (!frame) break;
        r = WriteQueued(std::move(frame), &prevTime);
      }
      CloseFile();
      return false;
    }
    const int64_t now = clock_->NowMs();
    if (alarmType_ != 0 && now - alarmStartMs_ >= kAlarmLimitMs) {
      // The recording is over: its owner stops it on this report. Waiting
      // for the next key frame instead would start a file at every key
      // frame and close it again at once.
      Report(fileCount, RECORD_STATUS_ALARM_LIMIT);
      CloseFile();
      return false;
    }
    if (now - fileStartMs_ >= kFileMs) {
      Log(LOG_INFO, "%s(%d):[RECORD]Write record(%s/%s) over!!!", kThreadName, __LINE__, folder, devId_.c_str());
      CloseFile();
      return true;
    }
    if (paramSetsFirst) {
      // The parameter sets go in first, each as what it is, then the queued
      // IDR in the next turn.
      paramSetsFirst = false;
      int32_t r = WriteFrame(MEDIA_FRAME_SPS, sps_.data(), uint32_t(sps_.size()), prevTime, &prevTime);
      if (r == 0) r = WriteFrame(MEDIA_FRAME_PPS, pps_.data(), uint32_t(pps_.size()), prevTime, &prevTime);
      if (r != 0) {
        Log(LOG_ERROR, "%s(%d):Write file(%s/%s) failed, ret(%d)!!!", kThreadName, __LINE__, folder, devId_.c_str(),
            r);
        storeResult_ = r;
        Report(fileCount, RECORD_STATUS_WRITE_FAILED);
        CloseFile();
        return true;
      }
      continue;
    }
    FramePtr frame = TakeFrame();
    if (!frame) {
      if (now - lastFrameMs >= kIdleMs) {
        Log(LOG_WARNING, "%s(%d):No stream come, write(%s/%s) over!!!", kThreadName, __LINE__, folder,
            devId_.c_str());
        CloseFile();
        return true;
      }
      std::unique_lock<std::mutex> lock(frameMutex_);
      frameArrived_.wait_for(lock, std::chrono::milliseconds(kPollMs),
                             [this] { return stop_.load() || !queue_.empty(); });
      continue;
    }
    lastFrameMs = clock_->NowMs();
    const int32_t r = WriteQueued(std::move(frame), &prevTime);
    if (r != 0) {
      Log(LOG_ERROR, "%s(%d):Write file(%s/%s) failed, ret(%d)!!!", kThreadName, __LINE__, folder, devId_.c_str(), r);
      storeResult_ = r;
      Report(fileCount, RECORD_STATUS_WRITE_FAILED);
      CloseFile();
      return true;
    }
  }
}

int32_t qmediarealrecord::WriteQueued(FramePtr frame, uint64_t* prevTime) {
  const uint64_t time = (uint64_t(frame->timeHigh) << 32) | frame->timeLow;
  const int32_t r = WriteFrame(frame->type, FrameData(frame.get()), frame->size, time, prevTime);
  if (IsVideoType(frame->type)) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    ++(r == 0 ? counters_.videoWritten : counters_.videoDropped);
  }
  frame.reset();
  ++taken_;
  return r;
}

int32_t qmediarealrecord::WriteFrame(uint32_t type, const uint8_t* data, uint32_t size, uint64_t time,
                                     uint64_t* prevTime) {
  if (type == MEDIA_FRAME_AUDIO) {
    const AudioWork work = AudioWorkFor(sourceAudioCode_);
    if (work == AudioWork::kKeep) return Record_local_MediaFileWrite(handle_, type, data, size);
    std::vector<int16_t> pcm(size);
    const int32_t bytes = work == AudioWork::kUlaw ? UlawToPcm(pcm.data(), data, int32_t(size))
                                                   : AlawToPcm(pcm.data(), data, int32_t(size));
    return Record_local_MediaFileWrite(handle_, type, reinterpret_cast<const uint8_t*>(pcm.data()), uint32_t(bytes));
  }
  if (!IsVideoType(type)) return 0;  // a unit of no recorded type is left out, not stored as type 0
  if (frameRate_ > 0 && time > *prevTime && time - *prevTime <= uint64_t(kMaxFillGapMs)) {
    // A gap of n frame times holds this picture and n - 1 fillers. The part
    // of a frame time that rounding leaves is carried to the next gap, so
    // the file's frame times add up to the time it covers, however the
    // camera's clock divides it.
    const double due = double(time - *prevTime) * frameRate_ / 1000.0 + fillCarry_;
    const int64_t frameSlots = std::max<int64_t>(1, std::llround(due));
    fillCarry_ = std::max(-kMaxFillAhead, due - double(frameSlots));
    static const uint8_t kFiller = 0x00;
    for (int64_t i = 1; i < frameSlots; ++i) {
      const int32_t r = Record_local_MediaFileWrite(handle_, MEDIA_FRAME_NON_IDR, &kFiller, 1);
      if (r != 0) return r;
      std::lock_guard<std::mutex> lock(frameMutex_);
      ++counters_.fillers;
    }
  } else if (time != *prevTime) {
    fillCarry_ = 0;  // a step back, or a jump: the time starts anew
  }
  *prevTime = time;
  return Record_local_MediaFileWrite(handle_, type, data, size);
}

void qmediarealrecord::CloseFile() {
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (handle_ == 0) return;
  const int32_t r = Record_local_MediaFileClose(handle_);
  if (r != 0) {
    Log(LOG_ERROR, "%s(%d):Close file(%s/%s) failed, ret(%d)!!!", kThreadName, __LINE__, folder_.c_str(),
        devId_.c_str(), r);
  }
  handle_ = 0;
}
