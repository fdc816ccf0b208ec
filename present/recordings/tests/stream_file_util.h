// Camera stream files made by the tests: a 512-byte header and chunks, as a
// camera's download delivers them, from a test clip or byte by byte.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <string>
#include <vector>

#include "h264_testclip.h"

namespace rectest {

class StreamFileBuilder {
 public:
  StreamFileBuilder(uint32_t sampleRate = 8000, uint8_t frameRate = 25, uint8_t resolution = 6) : bytes_(512, 0) {
    Put32(64, sampleRate);
    bytes_[92] = 1;
    bytes_[93] = frameRate;
    bytes_[94] = resolution;
  }
  // A chunk with its payload padded to 8 bytes; size overrides the size
  // field (the payload stays as given).
  StreamFileBuilder& Chunk(const char* tag, const std::vector<uint8_t>& payload, uint64_t pts, int64_t size = -1) {
    const bool video = std::memcmp(tag, "01wb", 4) != 0;
    const size_t at = bytes_.size();
    const size_t head = video ? 44 : 12;
    bytes_.resize(at + 4 + head, 0);
    std::memcpy(bytes_.data() + at, tag, 4);
    Put32(at + 4, size >= 0 ? static_cast<uint32_t>(size) : static_cast<uint32_t>(payload.size()));
    Put64(at + 4 + (video ? 12 : 4), pts);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    bytes_.resize(bytes_.size() + ((8 - payload.size() % 8) % 8), 0);
    return *this;
  }
  StreamFileBuilder& Video(const std::vector<uint8_t>& payload, uint64_t pts) { return Chunk("00dc", payload, pts); }
  StreamFileBuilder& Audio(const std::vector<uint8_t>& payload, uint64_t pts) { return Chunk("01wb", payload, pts); }
  StreamFileBuilder& Raw(const std::vector<uint8_t>& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  StreamFileBuilder& AreaEnd(uint32_t end) {
    Put32(68, end);
    return *this;
  }
  StreamFileBuilder& Cut(size_t length) {
    bytes_.resize(length);
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool Write(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
    return std::fclose(f) == 0 && ok;
  }

 private:
  void Put32(size_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
  void Put64(size_t at, uint64_t v) { std::memcpy(bytes_.data() + at, &v, 8); }
  std::vector<uint8_t> bytes_;
};

constexpr uint64_t kCameraStartUs = 1700000000000000ull;  // cameras stamp with wall-clock microseconds

// A recording as a camera keeps it: one video chunk per picture at fps, an
// A-law chunk of 320 bytes every 40 ms. dropFirstParameterSets leaves the
// first key frame's SPS and PPS out, so the stream begins with slices;
// shortStartCodes puts 3-byte start codes before all but a picture's first
// unit, as encoders write them.
inline StreamFileBuilder ClipStreamFile(const velko::testclip::Clip& clip, int fps,
                                        bool dropFirstParameterSets = false, bool shortStartCodes = false) {
  StreamFileBuilder b(8000, static_cast<uint8_t>(fps), 6);
  std::vector<std::vector<uint8_t>> pictures;
  for (const auto& nal : clip.nals) {
    if (pictures.size() <= static_cast<size_t>(nal.frame)) pictures.resize(nal.frame + 1);
    if (dropFirstParameterSets && nal.frame == 0 && (nal.type() == 7 || nal.type() == 8)) continue;
    const bool cut = shortStartCodes && !pictures[nal.frame].empty();
    pictures[nal.frame].insert(pictures[nal.frame].end(), nal.bytes.begin() + (cut ? 1 : 0), nal.bytes.end());
  }
  uint64_t nextAudio = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint64_t t = i * 1000000ull / fps;
    while (nextAudio <= t) {
      b.Audio(std::vector<uint8_t>(320, static_cast<uint8_t>(0xD5 ^ (nextAudio / 40000 % 16))),
              kCameraStartUs + nextAudio);
      nextAudio += 40000;
    }
    b.Video(pictures[i], kCameraStartUs + t);
  }
  return b;
}

// The names in a folder (not . and ..).
inline std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

}  // namespace rectest
