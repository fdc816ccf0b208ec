#include "record_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "crc32c.h"

namespace velko {
namespace media {

bool KeyTracker::OnVideo(uint32_t type, uint64_t offset, uint32_t videoIndex, std::vector<Key>* keys) {
  const bool groupType = type == 101 || type == 103 || type == 104 || type == 105;
  if (!groupType) {
    inGroup_ = false;
    return false;
  }
  if (!inGroup_) {
    inGroup_ = true;
    committed_ = false;
    candidate_ = Key{videoIndex, offset};
  }
  if (!committed_ && (type == 101 || type == 104)) {
    committed_ = true;
    keys->push_back(candidate_);
    return true;
  }
  return false;
}

RecordHead MakeHead(uint32_t type, const void* data, uint32_t length, uint32_t timeMs, uint32_t seq) {
  RecordHead h{kRecordMagic, type, length, timeMs, seq, 0};
  uint32_t crc = Crc32c(0, &h, offsetof(RecordHead, crc));
  h.crc = Crc32c(crc, data, length);
  return h;
}

bool SaneHead(const RecordHead& head) {
  return head.magic == kRecordMagic && head.length <= kMaxFrameSize &&
         (head.type <= kMaxFrameType || head.type == kTypeAlarm || head.type == kTypeEnd ||
          head.type == kTypeHeaderCopy);
}

bool CheckRecord(const RecordHead& head, const void* data) {
  const uint32_t crc = Crc32c(Crc32c(0, &head, offsetof(RecordHead, crc)), data, head.length);
  return crc == head.crc;
}

void SealHeader(FileHeader* header) { header->crc = Crc32c(0, header, offsetof(FileHeader, crc)); }

bool CheckHeader(const FileHeader& header) {
  return std::memcmp(header.magic, kFileMagic, sizeof kFileMagic) == 0 && header.version == kFormatVersion &&
         header.headerSize == kHeaderSize && Crc32c(0, &header, offsetof(FileHeader, crc)) == header.crc;
}

bool ReadAt(int fd, void* buf, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Reads the end record whose tail closes the file; true when it is whole.
bool ReadEnd(int fd, FileScan* scan) {
  if (scan->fileSize < kHeaderSize + sizeof(RecordHead) + sizeof(EndSummary) + sizeof(EndTail)) return false;
  EndTail tail{};
  if (!ReadAt(fd, &tail, sizeof tail, scan->fileSize - sizeof tail)) return false;
  if (std::memcmp(tail.magic, kEndMagic, sizeof kEndMagic) != 0) return false;
  if (tail.endOffset < kHeaderSize || tail.endOffset + sizeof(RecordHead) > scan->fileSize) return false;
  RecordHead head{};
  if (!ReadAt(fd, &head, sizeof head, tail.endOffset)) return false;
  if (!SaneHead(head) || head.type != kTypeEnd || tail.endOffset + sizeof head + head.length != scan->fileSize)
    return false;
  if (head.length < sizeof(EndSummary) + sizeof(EndTail)) return false;
  std::string data(head.length, '\0');
  if (!ReadAt(fd, &data[0], data.size(), tail.endOffset + sizeof head) || !CheckRecord(head, data.data()))
    return false;
  EndSummary summary{};
  std::memcpy(&summary, data.data(), sizeof summary);
  if (sizeof summary + uint64_t(summary.keyCount) * sizeof(KeyEntry) + sizeof(EndTail) != head.length) return false;
  scan->keys.clear();
  for (uint32_t i = 0; i < summary.keyCount; ++i) {
    KeyEntry e{};
    std::memcpy(&e, data.data() + sizeof summary + i * sizeof e, sizeof e);
    // Keys lie in the file's records, in order.
    if (e.offset < kHeaderSize || e.offset >= tail.endOffset || e.videoIndex > summary.videoFrames ||
        (!scan->keys.empty() && (e.offset <= scan->keys.back().offset || e.videoIndex < scan->keys.back().videoIndex)))
      return false;
    scan->keys.push_back(Key{e.videoIndex, e.offset});
  }
  scan->clean = true;
  scan->goodEnd = tail.endOffset;
  scan->records = summary.records;
  scan->videoFrames = summary.videoFrames;
  scan->lastTimeMs = summary.durationMs;
  scan->alarmType = summary.alarmType;
  scan->endWallMs = summary.endWallMs;
  scan->endFlags = summary.flags;
  scan->endHead = head;
  return true;
}

}  // namespace

namespace {

bool IsStoreType(uint32_t type) { return type == kTypeAlarm || type == kTypeEnd || type == kTypeHeaderCopy; }

bool ReadHead(int fd, uint64_t offset, uint64_t limit, RecordHead* head) {
  return offset + sizeof *head <= limit && ReadAt(fd, head, sizeof *head, offset);
}

// Reads the data of the record at offset (its head sane, its end before the
// limit) into *data and checks it.
bool WholeAt(int fd, const RecordHead& head, uint64_t offset, std::vector<uint8_t>* data) {
  data->resize(std::max<uint32_t>(head.length, 1));
  if (head.length && !ReadAt(fd, data->data(), head.length, offset + sizeof head)) return false;
  return CheckRecord(head, data->data());
}

}  // namespace

bool EndRecordBelongsAt(const RecordHead& head, const uint8_t* data, uint64_t offset) {
  if (head.type != kTypeEnd || head.length < sizeof(EndSummary) + sizeof(EndTail)) return false;
  EndTail tail{};
  std::memcpy(&tail, data + head.length - sizeof tail, sizeof tail);
  return tail.endOffset == offset && std::memcmp(tail.magic, kEndMagic, sizeof kEndMagic) == 0;
}

// ---------------------------------------------------------------------------
// ScanWindow

void ScanWindow::Reset(int fd, uint64_t base, uint64_t limit) {
  fd_ = fd;
  limit_ = limit;
  base_ = base;
  origin_ = base;
  bytes_.clear();
  firstBlock_ = 0;
  blockCrc_.assign(1, 0);  // the empty stretch
}

bool ScanWindow::Extend(uint64_t to) {
  constexpr uint64_t kRead = 256 << 10;
  to = std::min(to, limit_);
  if (to <= End()) return true;
  // Read ahead in pieces of some size, so that a scan makes few calls.
  const uint64_t want = std::min(limit_, std::max(to, End() + kRead));
  const size_t old = bytes_.size();
  bytes_.resize(static_cast<size_t>(want - base_));
  read_ += bytes_.size() - old;
  if (!ReadAt(fd_, bytes_.data() + old, bytes_.size() - old, base_ + old)) {
    bytes_.resize(old);
    return false;
  }
  // The checksums of the blocks now whole.
  for (uint64_t b = firstBlock_ + blockCrc_.size(); origin_ + b * kBlock <= End(); ++b) {
    const uint64_t from = origin_ + (b - 1) * kBlock;
    blockCrc_.push_back(Crc32c(blockCrc_.back(), At(from), kBlock));
  }
  return true;
}

void ScanWindow::Drop(uint64_t offset) {
  // Keep the block that holds offset, whose checksum the stretches behind
  // it start from; give memory back only when most of it is behind.
  const uint64_t block = offset > origin_ ? (offset - origin_) / kBlock : 0;
  const uint64_t keepFrom = origin_ + block * kBlock;
  if (keepFrom <= base_ || keepFrom - base_ < bytes_.size() / 2 || keepFrom - base_ < (1u << 20)) return;
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<ptrdiff_t>(keepFrom - base_));
  base_ = keepFrom;
  blockCrc_.erase(blockCrc_.begin(), blockCrc_.begin() + static_cast<ptrdiff_t>(block - firstBlock_));
  firstBlock_ = block;
}

uint32_t ScanWindow::CrcTo(uint64_t offset) const {
  const uint64_t block = (offset - origin_) / kBlock;
  const uint64_t from = origin_ + block * kBlock;
  return Crc32c(blockCrc_[static_cast<size_t>(block - firstBlock_)], At(from), static_cast<size_t>(offset - from));
}

uint32_t ScanWindow::Crc(uint64_t from, uint64_t to) const {
  return Crc32cCombine(CrcTo(from), CrcTo(to), to - from);
}

// ---------------------------------------------------------------------------
// RecordWalk

uint64_t RecordWalk::FindWhole(uint64_t from, uint64_t limit) {
  if (!window_.Serves(fd_, from, limit)) window_.Reset(fd_, from, limit);
  uint8_t magic[4];
  std::memcpy(magic, &kRecordMagic, sizeof magic);
  uint64_t pos = from;
  while (pos + sizeof(RecordHead) <= limit) {
    window_.Drop(pos);
    if (window_.End() < pos + sizeof(RecordHead) && !window_.Extend(pos + sizeof(RecordHead))) return 0;
    // The next place the magic begins, in what has been read.
    const uint8_t* p = window_.At(pos);
    const uint64_t scanEnd = window_.End() - sizeof(RecordHead) + 1;  // candidates before it have whole heads
    const void* hit = std::memchr(p, magic[0], static_cast<size_t>(scanEnd - pos));
    if (!hit) {
      pos = scanEnd;
      if (!window_.Extend(window_.End() + 1) && window_.End() < limit) return 0;
      continue;
    }
    pos += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
    RecordHead cand{};
    std::memcpy(&cand, window_.At(pos), sizeof cand);
    const uint64_t end = pos + sizeof cand + cand.length;
    if (cand.magic == kRecordMagic && SaneHead(cand) && end <= limit) {
      if (!window_.Extend(end)) return 0;
      const uint32_t crc = Crc32cCombine(Crc32c(0, &cand, offsetof(RecordHead, crc)),
                                         window_.Crc(pos + sizeof cand, end), cand.length);
      if (crc == cand.crc && (cand.type != kTypeEnd || EndRecordBelongsAt(cand, window_.At(pos + sizeof cand), pos)))
        return pos;
    }
    ++pos;
  }
  return 0;
}

Step RecordWalk::Next(uint64_t offset, uint64_t limit, bool verify, std::vector<uint8_t>* data) {
  Step step;
  RecordHead head{};
  // Less than a head before the limit: the records end here (a file being
  // written may have the rest on its way).
  if (!ReadHead(fd_, offset, limit, &head)) return step;
  read_ += sizeof head;
  if (SaneHead(head)) {
    const uint64_t next = offset + sizeof head + head.length;
    if (next <= limit) {
      bool whole;
      if (verify || IsStoreType(head.type)) {
        read_ += head.length;
        whole = WholeAt(fd_, head, offset, data);
      } else {
        // A damaged length leads to no sane head; then the checksum decides.
        RecordHead after{};
        read_ += sizeof after;
        whole = ReadHead(fd_, next, limit, &after) && SaneHead(after);
        if (!whole) {
          read_ += head.length;
          whole = WholeAt(fd_, head, offset, data);
        }
      }
      if (whole && head.type == kTypeEnd) {
        // The end, where its own offset says it lies; elsewhere a stray
        // copy, stepped over like damage.
        if (EndRecordBelongsAt(head, data->data(), offset)) return step;
        whole = false;
      }
      if (whole) {
        step.kind = StepKind::kRecord;
        step.head = head;
        step.next = next;
        return step;
      }
    }
  }
  // Damaged, or running past the limit (a record still being written looks
  // the same; nothing whole follows it then).
  const uint64_t found = FindWhole(offset + 1, limit);
  if (!found) return step;
  step.kind = StepKind::kSkip;
  step.next = found;
  return step;
}

Step WalkStep(int fd, uint64_t offset, uint64_t limit, bool verify, std::vector<uint8_t>* data) {
  RecordWalk walk(fd);
  return walk.Next(offset, limit, verify, data);
}

bool ReadHeaderAndEnd(int fd, FileScan* scan) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  scan->fileSize = static_cast<uint64_t>(st.st_size);
  scan->headerState = HeaderState::kGood;
  if (!ReadAt(fd, &scan->header, sizeof scan->header, 0) || !CheckHeader(scan->header)) {
    // The copy in the first record.
    std::vector<uint8_t> data;
    RecordHead head{};
    FileHeader copy{};
    if (ReadHead(fd, kHeaderSize, scan->fileSize, &head) && SaneHead(head) && head.type == kTypeHeaderCopy &&
        head.length == sizeof copy && kHeaderSize + sizeof head + head.length <= scan->fileSize &&
        WholeAt(fd, head, kHeaderSize, &data) && (std::memcpy(&copy, data.data(), sizeof copy), CheckHeader(copy))) {
      scan->header = copy;
      scan->headerState = HeaderState::kFromCopy;
    } else {
      scan->header = FileHeader{};
      scan->headerState = HeaderState::kLost;
    }
  }
  scan->goodEnd = kHeaderSize;
  if (!ReadEnd(fd, scan)) {
    scan->clean = false;
    scan->keys.clear();
    scan->goodEnd = kHeaderSize;
    if (scan->headerState == HeaderState::kLost) {
      // Without a description, the records must show that this is a record file.
      std::vector<uint8_t> data;
      if (WalkStep(fd, kHeaderSize, scan->fileSize, true, &data).kind == StepKind::kEnd) return false;
    }
  }
  return true;
}

void ScanRecords(int fd, uint64_t from, uint64_t limit, ScanMode mode, FileScan* scan, KeyTracker* tracker) {
  std::vector<uint8_t> data;
  RecordWalk walk(fd);
  uint64_t offset = from;
  scan->goodEnd = from;
  for (;;) {
    const Step step = walk.Next(offset, limit, mode == ScanMode::kVerify, &data);
    if (step.kind == StepKind::kEnd) break;
    if (step.kind == StepKind::kSkip) {
      ++scan->skipped;
      scan->skippedBytes += step.next - offset;
      offset = step.next;
      continue;
    }
    const RecordHead& head = step.head;
    if (head.type == kTypeAlarm) {
      if (head.length >= sizeof(int32_t)) std::memcpy(&scan->alarmType, data.data(), sizeof(int32_t));
    } else if (head.type != kTypeHeaderCopy) {
      if (IsVideoType(head.type)) {
        tracker->OnVideo(head.type, offset, scan->videoFrames, &scan->keys);
        ++scan->videoFrames;
      }
      ++scan->records;
      scan->lastTimeMs = head.timeMs;
    }
    offset = step.next;
    scan->goodEnd = offset;
  }
}

std::string MakeHeaderCopy(const FileHeader& header) {
  const RecordHead head = MakeHead(kTypeHeaderCopy, &header, sizeof header, 0, 0);
  return std::string(reinterpret_cast<const char*>(&head), sizeof head) +
         std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

std::string MakeEndRecord(const EndSummary& summary, const std::vector<Key>& keys, uint64_t offset, uint32_t timeMs,
                          uint32_t seq) {
  std::string data;
  EndSummary s = summary;
  s.keyCount = static_cast<uint32_t>(keys.size());
  data.append(reinterpret_cast<const char*>(&s), sizeof s);
  for (const Key& k : keys) {
    KeyEntry e{k.videoIndex, 0, k.offset};
    data.append(reinterpret_cast<const char*>(&e), sizeof e);
  }
  EndTail tail{};
  tail.endOffset = offset;
  std::memcpy(tail.magic, kEndMagic, sizeof kEndMagic);
  data.append(reinterpret_cast<const char*>(&tail), sizeof tail);
  const RecordHead head = MakeHead(kTypeEnd, data.data(), static_cast<uint32_t>(data.size()), timeMs, seq);
  return std::string(reinterpret_cast<const char*>(&head), sizeof head) + data;
}

}  // namespace media
}  // namespace velko
