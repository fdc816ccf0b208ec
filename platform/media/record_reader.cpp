#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "media_store.h"

namespace velko {
namespace media {
namespace {

constexpr uint64_t kResyncWindow = 64ull << 20;  // how far past a damaged head a reader looks for the next record

uint64_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

int RecordReader::Open(const std::string& path, std::shared_ptr<RecordReader>* out) {
  std::shared_ptr<RecordReader> r(new RecordReader);
  r->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r->fd_ < 0) {
    std::fprintf(stderr, "media: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return MEDIA_ERR_IO;
  }
  r->path_ = path;
  if (!ReadHeaderAndEnd(r->fd_, &r->scan_)) {
    std::fprintf(stderr, "media: %s is not a record file (or its header is damaged)\n", path.c_str());
    return MEDIA_ERR_FORMAT;  // the destructor closes the file
  }
  if (!r->scan_.clean) ScanRecords(r->fd_, kHeaderSize, ScanMode::kHeadsOnly, &r->scan_, &r->tracker_);
  r->videoFrames_ = r->scan_.videoFrames;
  r->durationMs_ = r->scan_.lastTimeMs;
  const int32_t fps = r->scan_.header.desc.nFrameRate;
  r->frameRate_ = fps > 0 && fps <= 1000 ? static_cast<uint32_t>(fps) : 0;
  r->offset_ = kHeaderSize;
  *out = std::move(r);
  return MEDIA_OK;
}

RecordReader::~RecordReader() { Close(); }

void RecordReader::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RecordReader::ApplySeekLocked(uint32_t position, bool byTime) {
  // A file still being written may have grown since the last look.
  if (!scan_.clean) ScanRecords(fd_, scan_.goodEnd, ScanMode::kHeadsOnly, &scan_, &tracker_);
  if (byTime) {
    // The key groups' times are in their first records' heads; a head that
    // cannot be read counts as later than any time.
    const auto it = std::upper_bound(scan_.keys.begin(), scan_.keys.end(), position,
                                     [this](uint32_t ms, const Key& k) {
                                       RecordHead head{};
                                       if (!ReadAt(fd_, &head, sizeof head, k.offset) || !SaneHead(head)) return true;
                                       return ms < head.timeMs;
                                     });
    offset_ = it == scan_.keys.begin() ? kHeaderSize : std::prev(it)->offset;
    return;
  }
  const auto it = std::upper_bound(scan_.keys.begin(), scan_.keys.end(), position,
                                   [](uint32_t pos, const Key& k) { return pos < k.videoIndex; });
  offset_ = it == scan_.keys.begin() ? kHeaderSize : std::prev(it)->offset;
}

int RecordReader::Next(uint32_t* type, uint8_t** data, uint32_t* length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return MEDIA_ERR_HANDLE;
  const int64_t seek = pendingSeek_.exchange(-1);
  if (seek >= 0) ApplySeekLocked(static_cast<uint32_t>(seek & 0xFFFFFFFF), (seek >> 32) != 0);
  for (;;) {
    if (scan_.clean && offset_ >= scan_.goodEnd) return MEDIA_ERR_END;
    RecordHead head{};
    if (!ReadAt(fd_, &head, sizeof head, offset_)) return MEDIA_ERR_END;  // nothing more yet
    if (head.type == kTypeEnd && SaneHead(head)) return MEDIA_ERR_END;
    // A damaged record's length cannot be trusted: past a damaged head, a
    // record that runs beyond a finished file's records, or one that fails
    // its checksum, reading goes on at the next whole record found.
    bool damaged = !SaneHead(head);
    const uint64_t next = offset_ + sizeof head + head.length;
    if (!damaged && scan_.clean && next > scan_.goodEnd) damaged = true;
    if (!damaged) {
      buf_.resize(std::max<uint32_t>(head.length, 1));
      if (head.length && !ReadAt(fd_, buf_.data(), head.length, offset_ + sizeof head)) return MEDIA_ERR_END;
      if (!CheckRecord(head, buf_.data())) {
        // The last record of a file being written may still be on its way.
        if (next >= FileSize(fd_)) return MEDIA_ERR_END;
        std::fprintf(stderr, "media: %s: record %u at %llu fails its checksum\n", path_.c_str(), head.seq,
                     static_cast<unsigned long long>(offset_));
        damaged = true;
      }
    }
    if (damaged) {
      // Look for the next whole record past the damage.
      const uint64_t size = FileSize(fd_);
      uint64_t found = 0;
      std::vector<uint8_t> window;
      for (uint64_t pos = offset_ + 1; !found && pos < size && pos < offset_ + kResyncWindow; pos += 65536) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(65536 + sizeof head, size - pos));
        window.resize(n);
        if (!ReadAt(fd_, window.data(), n, pos)) break;
        for (size_t i = 0; i + sizeof head <= n && i < 65536; ++i) {
          uint32_t magic;
          std::memcpy(&magic, &window[i], sizeof magic);
          if (magic != kRecordMagic) continue;
          RecordHead cand{};
          std::memcpy(&cand, &window[i], sizeof cand);
          const uint64_t at = pos + i;
          if (!SaneHead(cand) || at + sizeof cand + cand.length > size) continue;
          buf_.resize(std::max<uint32_t>(cand.length, 1));
          if (cand.length && !ReadAt(fd_, buf_.data(), cand.length, at + sizeof cand)) continue;
          if (!CheckRecord(cand, buf_.data())) continue;
          found = at;
          break;
        }
      }
      if (!found) return MEDIA_ERR_DAMAGED;
      std::fprintf(stderr, "media: %s: damaged record at %llu, reading on at %llu\n", path_.c_str(),
                   static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(found));
      offset_ = found;
      continue;
    }
    offset_ = next;
    if (head.type == kTypeAlarm) continue;
    *type = head.type;
    *data = buf_.data();
    *length = head.length;
    return MEDIA_OK;
  }
}

}  // namespace media
}  // namespace velko
