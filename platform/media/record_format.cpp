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

// The first offset at or after from (and within the window) where a whole
// record begins; 0 when there is none. *windowEnded: the window closed before
// the limit did.
uint64_t FindWhole(int fd, uint64_t from, uint64_t limit, std::vector<uint8_t>* data, bool* windowEnded) {
  constexpr size_t kChunk = 65536;
  const uint64_t stop = std::min(limit, from + kResyncWindow);
  *windowEnded = stop < limit;
  std::vector<uint8_t> window;
  for (uint64_t pos = from; pos + sizeof(RecordHead) <= limit && pos < stop; pos += kChunk) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk + sizeof(RecordHead) - 1, limit - pos));
    window.resize(n);
    if (!ReadAt(fd, window.data(), n, pos)) return 0;
    for (size_t i = 0; i + sizeof(RecordHead) <= n && i < kChunk && pos + i < stop; ++i) {
      if (window[i] != (kRecordMagic & 0xFF)) continue;
      RecordHead cand{};
      std::memcpy(&cand, &window[i], sizeof cand);
      const uint64_t at = pos + i;
      if (!SaneHead(cand) || at + sizeof cand + cand.length > limit) continue;
      if (WholeAt(fd, cand, at, data)) return at;
    }
  }
  return 0;
}

}  // namespace

Step WalkStep(int fd, uint64_t offset, uint64_t limit, bool verify, std::vector<uint8_t>* data) {
  Step step;
  RecordHead head{};
  // Less than a head before the limit: the records end here (a file being
  // written may have the rest on its way).
  if (!ReadHead(fd, offset, limit, &head)) return step;
  if (SaneHead(head)) {
    const uint64_t next = offset + sizeof head + head.length;
    if (next <= limit) {
      bool whole;
      if (verify || IsStoreType(head.type)) {
        whole = WholeAt(fd, head, offset, data);
      } else {
        // A damaged length leads to no sane head; then the checksum decides.
        RecordHead after{};
        whole = (ReadHead(fd, next, limit, &after) && SaneHead(after)) || WholeAt(fd, head, offset, data);
      }
      if (whole) {
        if (head.type == kTypeEnd) return step;
        step.kind = StepKind::kRecord;
        step.head = head;
        step.next = next;
        return step;
      }
    }
  }
  // Damaged, or running past the limit (a record still being written looks
  // the same; nothing whole follows it then).
  bool windowEnded = false;
  const uint64_t found = FindWhole(fd, offset + 1, limit, data, &windowEnded);
  if (!found) {
    step.damagedEnd = windowEnded;
    return step;
  }
  step.kind = StepKind::kSkip;
  step.next = found;
  return step;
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

void ScanRecords(int fd, uint64_t from, ScanMode mode, FileScan* scan, KeyTracker* tracker) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) scan->fileSize = static_cast<uint64_t>(st.st_size);
  std::vector<uint8_t> data;
  uint64_t offset = from;
  scan->goodEnd = from;
  for (;;) {
    const Step step = WalkStep(fd, offset, scan->fileSize, mode == ScanMode::kVerify, &data);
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
