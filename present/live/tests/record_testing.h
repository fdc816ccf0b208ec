// Helpers of the recorder's and the recording control's tests: frames, a
// clock the test moves, storage managers on test folders, and reading a
// record file back through the store's reader.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QTemporaryDir>

#include "G711.h"
#include "filelist.h"
#include "media.h"
#include "media_testing.h"
#include "qmediarealrecord.h"
#include "storage.h"

namespace record_testing {

using Bytes = std::vector<uint8_t>;

template <typename Cond>
inline bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline Bytes B(std::initializer_list<int> list) {
  Bytes v;
  for (int b : list) v.push_back(static_cast<uint8_t>(b));
  return v;
}

inline Bytes Nal(int type, size_t payload, uint8_t fill) {
  Bytes v = {0, 0, 0, 1, static_cast<uint8_t>(0x60 | type)};
  v.insert(v.end(), payload, fill);
  return v;
}

// One clock for the recorder and the record store, moved by the test.
class TestClock : public RecordClock, public velko::media::Clock {
 public:
  std::atomic<int64_t> ms{100000};
  int64_t NowMs() const override { return ms; }
  int64_t WallMs() const override { return 1700000000000 + ms; }
  int64_t SteadyMs() const override { return ms; }
};

// A storage manager that always names one folder (or none).
class OneFolder : public RecordStorage {
 public:
  explicit OneFolder(std::string folder) : folder_(std::move(folder)) {}
  bool HasRecordDisk() override { return true; }
  int GetRecordSavePath(char* folder) override {
    if (folder_.empty()) return -1;
    std::memset(folder, 0, 256);
    std::strncpy(folder, folder_.c_str(), 255);
    return 0;
  }

 private:
  std::string folder_;
};

// Disks of a test machine for a real storage manager.
struct FakeDisks : IDiskProvider {
  std::string root;
  uint64_t freeBytes;
  FakeDisks(std::string r, uint64_t f) : root(std::move(r)), freeBytes(f) {}
  std::vector<Disk> ListDisks() override { return {Disk{root, false}}; }
  bool Space(const std::string&, uint64_t* f, uint64_t* t) override {
    *f = freeBytes;
    *t = 1000ull << 30;
    return true;
  }
};

// A real storage manager on one disk (a folder of the test) with the record
// folder "Rec" and overwriting off; the disk ticked or not.
struct StorageOnDisk {
  QTemporaryDir dir;
  std::string root = dir.path().toStdString() + "/disk/";
  std::unique_ptr<CStorage> storage;
  explicit StorageOnDisk(uint64_t freeBytes, bool ticked = true) {
    QDir().mkpath(QString::fromStdString(root));
    QDir().mkpath(dir.path() + "/app");
    storage = std::make_unique<CStorage>(dir.path() + "/app", std::make_shared<FakeDisks>(root, freeBytes));
    StorSettings s;
    std::strcpy(s.config.recordDir, "Rec");
    s.config.cover = 0;
    s.config.diskCount = 1;
    DiskQuota q{};
    std::strncpy(q.root, CStorage::DiskKey(root).c_str(), sizeof q.root - 1);
    q.enabled = ticked ? 1 : 0;
    q.percent = 100;
    s.quotas.append(q);
    storage->SaveStorageConfig(dir.path() + "/cap", s);
  }
  std::string Folder() const { return root + "Rec"; }
};

// Status reports as the wall's callback receives them.
struct Reports {
  struct Report {
    int32_t fileCount;
    std::string folder;
    int32_t status;
  };
  std::mutex lock;
  std::vector<Report> list;
  static int32_t STDCALL Callback(int32_t fileCount, const char* folder, int32_t status, qmediarealrecord*,
                                  void* user) {
    auto* self = static_cast<Reports*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->list.push_back({fileCount, folder, status});
    return 0;
  }
  std::vector<Report> Copy() {
    std::lock_guard<std::mutex> guard(lock);
    return list;
  }
  size_t Count(int32_t status) {
    size_t n = 0;
    for (const Report& r : Copy()) n += r.status == status;
    return n;
  }
};

inline MEDIA_FILE_S Description(const char* id, int frameRate, int audioCode, uint16_t alarmType = 0) {
  MEDIA_FILE_S d{};
  std::strncpy(d.szDevId, id, sizeof d.szDevId - 1);
  d.nAlarmType = alarmType;
  d.nVersion = 2;
  d.nAudioCode = audioCode;
  d.nVideoCode = 2;
  d.nFrameRate = frameRate;
  d.nWidth = 320;
  d.nHeight = 240;
  d.nSampleRate = 8000;
  d.nBitsPerSample = 8;
  d.nChannels = 1;
  return d;
}

struct FileFrame {
  uint32_t type;
  Bytes data;
  bool operator==(const FileFrame& o) const { return type == o.type && data == o.data; }
};

inline std::ostream& operator<<(std::ostream& os, const FileFrame& f) {
  return os << "{" << f.type << ", " << f.data.size() << " bytes}";
}

// Every frame of a record file, through the store's reader.
inline std::vector<FileFrame> ReadBack(const std::string& path) {
  std::vector<FileFrame> frames;
  MEDIA_HANDLE h = 0;
  uint32_t length = 0, count = 0, rate = 0;
  if (Record_local_MediaFileOpen(path.c_str(), &h, &length, &count, &rate) != 0) {
    ADD_FAILURE() << "cannot open " << path;
    return frames;
  }
  uint32_t type = 0, len = 0;
  uint8_t* data = nullptr;
  while (Record_local_MediaFileGetNextFrame(h, &type, &data, &len) == 0) frames.push_back({type, Bytes(data, data + len)});
  Record_local_MediaFileClose(h);
  return frames;
}

// The folder's files, oldest first.
inline std::vector<MEDIA_FILE_S> Listed(const std::string& folder) {
  std::vector<MEDIA_FILE_S> entries;
  velko::filelist::Edit(folder, [&](std::vector<MEDIA_FILE_S>& e) {
    entries = e;
    return false;
  });
  return entries;
}

inline std::string PathOf(const std::string& folder, const MEDIA_FILE_S& e) {
  return folder + "/" + velko::filelist::EntryName(e);
}

inline Bytes Pcm(const Bytes& g711, bool ulaw) {
  std::vector<int16_t> s(g711.size());
  if (ulaw) UlawToPcm(s.data(), g711.data(), int32_t(g711.size()));
  else AlawToPcm(s.data(), g711.data(), int32_t(g711.size()));
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return Bytes(p, p + 2 * s.size());
}

}  // namespace record_testing
