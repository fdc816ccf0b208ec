// Helpers of the recordings tests: a clock that the test steps picture by
// picture, memory surfaces as cells, record files made from test clips, and
// waits that only guard against hangs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filelist.h"
#include "h264_testclip.h"
#include "media.h"
#include "media_test_util.h"
#include "qmediaplay.h"
#include "velko_display.h"

namespace rectest {

// Polls cond every few milliseconds; the limit only guards against a hang.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A clock the player sleeps on: each sleep waits until the test releases it
// (NextSleep, Release), so the test sees every pacing decision one by one.
// FreeRun lets every sleep pass at once (and must come before the player is
// deleted, whose thread may be waiting here).
class StepClock : public PlayClock {
 public:
  int64_t NowMs() override {
    std::lock_guard<std::mutex> lock(m_);
    return now_;
  }
  void SleepMs(int64_t ms) override {
    std::unique_lock<std::mutex> lock(m_);
    sleeps_.push_back(ms);
    if (!freeRun_) {
      pending_ = ms;
      cv_.notify_all();
      cv_.wait(lock, [&] { return pending_ < 0 || freeRun_; });
    }
    now_ += ms;
    if (freeRun_) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // The length of the sleep the player waits in now (-1 after the limit).
  int64_t NextSleep(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, limit, [&] { return pending_ >= 0; })) return -1;
    return pending_;
  }
  bool HasPending() {
    std::lock_guard<std::mutex> lock(m_);
    return pending_ >= 0;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    pending_ = -1;
    cv_.notify_all();
  }
  // Releases sleeps until one of the given length is pending; its length, or
  // -1 after `limit` sleeps.
  int64_t ReleaseUntil(int64_t ms, int limit = 1000) {
    for (int i = 0; i < limit; ++i) {
      const int64_t s = NextSleep();
      if (s == ms || s < 0) return s;
      Release();
    }
    return -1;
  }
  void FreeRun() {
    std::lock_guard<std::mutex> lock(m_);
    freeRun_ = true;
    cv_.notify_all();
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(m_);
    return std::vector<int64_t>(sleeps_.begin(), sleeps_.end());
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int64_t now_ = 1000;
  int64_t pending_ = -1;
  bool freeRun_ = false;
  std::deque<int64_t> sleeps_;
};

// A memory surface under a handle of its own for one test.
class Cell {
 public:
  explicit Cell(std::uintptr_t handle, int w = 320, int h = 240)
      : handle_(handle), surface_(velko::display::RegisterMemorySurface(handle, w, h)) {}
  ~Cell() { velko::display::UnregisterMemorySurface(handle_); }
  std::uintptr_t handle() const { return handle_; }
  velko::display::MemorySurface& surface() { return *surface_; }

 private:
  std::uintptr_t handle_;
  std::shared_ptr<velko::display::MemorySurface> surface_;
};

// The access units of a clip, one per picture.
inline std::vector<std::vector<uint8_t>> AccessUnits(const velko::testclip::Clip& clip) {
  std::vector<std::vector<uint8_t>> units;
  for (const auto& nal : clip.nals) {
    if (units.size() <= static_cast<size_t>(nal.frame)) units.resize(nal.frame + 1);
    units[nal.frame].insert(units[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
  }
  return units;
}

// How the live recorder's feeds lay a stream into a record file.
enum class Feed {
  kNalUnits,      // RTSP: every NAL unit a record, typed by its NAL type
  kAccessUnits,   // P2P: every picture one record, typed by its first NAL unit
  kDelimited,     // P2P with access unit delimiters: every record typed 0 ("other")
};

inline uint32_t RecordType(int nalType) {
  switch (nalType) {
    case 1: return MEDIA_FRAME_NON_IDR;
    case 5: return MEDIA_FRAME_IDR;
    case 6: return MEDIA_FRAME_SEI;
    case 7: return MEDIA_FRAME_SPS;
    case 8: return MEDIA_FRAME_PPS;
    default: return MEDIA_FRAME_OTHER;
  }
}

struct RecordFile {
  std::string path;
  size_t pictures = 0;
};

// Writes the clip into a new record file in folder as the feed lays it, with
// a 320-byte PCM audio frame after every picture, the store's clock moving
// one frame time per picture. The store's clock must be a fake one
// (mediatest::ClockScope).
inline RecordFile WriteRecordFile(const std::string& folder, const velko::testclip::Clip& clip, Feed feed, int fps,
                                  mediatest::FakeClock& clock, const std::string& camera = "CAM1") {
  MEDIA_FILE_S desc = mediatest::Description(camera, fps);
  MEDIA_HANDLE h = 0;
  uint32_t word = 0;
  RecordFile out;
  if (Record_local_MediaFileCreat(&desc, folder.c_str(), &h, &word) != 0) return out;
  const std::vector<uint8_t> pcm(320, 0x10);
  const auto units = AccessUnits(clip);
  const int64_t frameMs = 1000 / (fps > 0 ? fps : 25);
  for (size_t i = 0; i < units.size(); ++i) {
    if (i > 0) clock.Advance(frameMs);
    if (feed == Feed::kNalUnits) {
      for (const auto& nal : clip.nals)
        if (static_cast<size_t>(nal.frame) == i)
          Record_local_MediaFileWrite(h, static_cast<int32_t>(RecordType(nal.type())), nal.bytes.data(),
                                      static_cast<uint32_t>(nal.bytes.size()));
    } else if (feed == Feed::kAccessUnits) {
      Record_local_MediaFileWrite(h, static_cast<int32_t>(RecordType(units[i][4] & 0x1F)), units[i].data(),
                                  static_cast<uint32_t>(units[i].size()));
    } else {
      std::vector<uint8_t> au = {0, 0, 0, 1, 0x09, 0xF0};
      au.insert(au.end(), units[i].begin(), units[i].end());
      Record_local_MediaFileWrite(h, MEDIA_FRAME_OTHER, au.data(), static_cast<uint32_t>(au.size()));
    }
    Record_local_MediaFileWrite(h, MEDIA_FRAME_AUDIO, pcm.data(), static_cast<uint32_t>(pcm.size()));
  }
  Record_local_MediaFileClose(h);
  std::vector<MEDIA_FILE_S> entries;
  velko::filelist::Read(folder, &entries);
  if (!entries.empty()) out.path = folder + "/" + velko::filelist::EntryName(entries.back());
  out.pictures = units.size();
  return out;
}

// The file record a search hands the player: the path in 256 bytes.
inline std::vector<char> FileRecord(const std::string& path) {
  std::vector<char> record(256, '\0');
  path.copy(record.data(), 255);
  return record;
}

}  // namespace rectest
