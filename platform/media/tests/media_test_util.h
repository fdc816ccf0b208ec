// Shared helpers of the record store's tests: temporary folders, a clock the
// test moves, frames made from their index, and reading a file back whole.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media.h"
#include "media_testing.h"

namespace mediatest {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/media_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

class FakeClock : public velko::media::Clock {
 public:
  std::atomic<int64_t> wall{1700000000000};  // 2023-11-14
  std::atomic<int64_t> steady{5000};
  int64_t WallMs() const override { return wall; }
  int64_t SteadyMs() const override { return steady; }
  void Advance(int64_t ms) {
    wall += ms;
    steady += ms;
  }
};

// Installs a fake clock for the test's life.
struct ClockScope {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  ClockScope() { velko::media::SetClock(clock); }
  ~ClockScope() { velko::media::SetClock(nullptr); }
};

struct Frame {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  bool operator==(const Frame& o) const { return type == o.type && data == o.data; }
};

// Bytes that depend on the frame's index and position, so that a frame out
// of place or mixed with another never passes for the right one.
inline std::vector<uint8_t> Pattern(uint32_t index, size_t size) {
  std::vector<uint8_t> d(size);
  uint32_t x = index * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    d[i] = static_cast<uint8_t>(x);
  }
  return d;
}

// Frame j of a stream with a key group (SPS, PPS, IDR) every 10 frames, P
// frames, audio and one-byte gap fillers. idrSize sets the size of the IDR.
inline Frame StreamFrame(uint32_t j, size_t idrSize = 3000) {
  Frame f;
  switch (j % 10) {
    case 0: f.type = MEDIA_FRAME_SPS; f.data = Pattern(j, 20); break;
    case 1: f.type = MEDIA_FRAME_PPS; f.data = Pattern(j, 8); break;
    case 2: f.type = MEDIA_FRAME_IDR; f.data = Pattern(j, idrSize); break;
    case 5: f.type = MEDIA_FRAME_AUDIO; f.data = Pattern(j, 320); break;
    case 7: f.type = MEDIA_FRAME_NON_IDR; f.data = {0x00}; break;  // gap filler
    default: f.type = MEDIA_FRAME_NON_IDR; f.data = Pattern(j, 400 + j % 13); break;
  }
  return f;
}

inline MEDIA_FILE_S Description(const std::string& camera, int fps = 25) {
  MEDIA_FILE_S d{};
  std::strncpy(d.szDevId, camera.c_str(), sizeof d.szDevId - 1);
  d.nVersion = 2;
  d.nAudioCode = 104;
  d.nVideoCode = 2;
  d.nFrameRate = fps;
  d.nWidth = 640;
  d.nHeight = 360;
  d.nSampleRate = 8000;
  d.nBitsPerSample = 16;
  d.nChannels = 1;
  return d;
}

inline int WriteFrame(MEDIA_HANDLE h, const Frame& f) {
  return Record_local_MediaFileWrite(h, static_cast<int32_t>(f.type), f.data.data(),
                                     static_cast<uint32_t>(f.data.size()));
}

// Every frame of an open reader until it stops; *last gets the result that
// stopped it.
inline std::vector<Frame> ReadRest(MEDIA_HANDLE h, int* last = nullptr, size_t limit = 1000000) {
  std::vector<Frame> out;
  uint32_t type = 0, len = 0;
  uint8_t* data = nullptr;
  int r;
  while (out.size() < limit && (r = Record_local_MediaFileGetNextFrame(h, &type, &data, &len)) == MEDIA_OK)
    out.push_back(Frame{type, std::vector<uint8_t>(data, data + len)});
  if (last) *last = out.size() < limit ? r : MEDIA_OK;
  return out;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace mediatest
