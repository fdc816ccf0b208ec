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
  r->walk_ = RecordWalk(r->fd_);
  if (!ReadHeaderAndEnd(r->fd_, &r->scan_)) {
    std::fprintf(stderr, "media: %s is not a record file (no header and no whole record)\n", path.c_str());
    return MEDIA_ERR_FORMAT;  // the destructor closes the file
  }
  if (r->scan_.headerState != HeaderState::kGood)
    std::fprintf(stderr, "media: %s: the header is damaged; %s\n", path.c_str(),
                 r->scan_.headerState == HeaderState::kFromCopy ? "its copy is used" : "reading the records alone");
  if (!r->scan_.clean)
    ScanRecords(r->fd_, kHeaderSize, r->scan_.fileSize, ScanMode::kHeadsOnly, &r->scan_, &r->tracker_);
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
  if (!scan_.clean) {
    scan_.fileSize = FileSize(fd_);
    ScanRecords(fd_, scan_.goodEnd, scan_.fileSize, ScanMode::kHeadsOnly, &scan_, &tracker_);
  }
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
    // A clean file's records end at its end record; a file without one
    // (being written, or not yet repaired) at its current size.
    const uint64_t limit = scan_.clean ? scan_.goodEnd : FileSize(fd_);
    const Step step = walk_.Next(offset_, limit, true, &buf_);
    if (step.kind == StepKind::kEnd) return MEDIA_ERR_END;
    if (step.kind == StepKind::kSkip) {
      std::fprintf(stderr, "media: %s: damaged record at %llu, reading on at %llu\n", path_.c_str(),
                   static_cast<unsigned long long>(offset_), static_cast<unsigned long long>(step.next));
      offset_ = step.next;
      continue;
    }
    offset_ = step.next;
    if (step.head.type > kMaxFrameType) continue;  // the store's own records
    *type = step.head.type;
    *data = buf_.data();
    *length = step.head.length;
    return MEDIA_OK;
  }
}

}  // namespace media
}  // namespace velko
