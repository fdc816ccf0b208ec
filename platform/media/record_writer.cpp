#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "filelist.h"
#include "media_store.h"

namespace velko {
namespace media {
namespace {

// The camera ID as a file-name part: letters, digits, '-' and '_' only.
std::string SafeId(const MEDIA_FILE_S& d) {
  std::string id;
  for (size_t i = 0; i < strnlen(d.szDevId, sizeof d.szDevId) && id.size() < 40; ++i) {
    const unsigned char c = static_cast<unsigned char>(d.szDevId[i]);
    id += (std::isalnum(c) && c < 0x80) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  }
  return id.empty() ? "camera" : id;
}

std::string LocalStamp(int64_t wallMs) {
  const time_t t = static_cast<time_t>(wallMs / 1000);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

bool MakeFolders(const std::string& folder) {
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    path = folder.substr(0, pos);
    if (path.empty()) continue;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

uint32_t Clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// The answer to a write or sync that failed with err.
int IoResult(int err) { return err == ENOSPC || err == EDQUOT ? MEDIA_ERR_FULL : MEDIA_ERR_IO; }

// Blocks are kept ahead of the file's end in steps of this size, so that
// most frames need no allocation call.
constexpr uint64_t kKeepStep = 256u << 10;

// Cuts the file at size; blocks allocated beyond it are freed. A failure
// leaves the file as it was, which readers and the repair handle.
void CutTo(int fd, uint64_t size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
    std::fprintf(stderr, "media: cutting a record file at %llu failed: %s\n", static_cast<unsigned long long>(size),
                 std::strerror(errno));
}

}  // namespace

int RecordWriter::Create(const MEDIA_FILE_S& description, const std::string& folder,
                         std::shared_ptr<RecordWriter>* out) {
  if (folder.empty()) return MEDIA_ERR_PARAM;
  if (!MakeFolders(folder)) {
    std::fprintf(stderr, "media: cannot make the record folder %s: %s\n", folder.c_str(), std::strerror(errno));
    return MEDIA_ERR_FOLDER;
  }
  const auto clock = CurrentClock();
  std::shared_ptr<RecordWriter> w(new RecordWriter);
  w->folder_ = folder;
  w->startWallMs_ = clock->WallMs();
  w->startSteadyMs_ = clock->SteadyMs();
  w->lastSyncMs_ = w->startSteadyMs_;

  // Marked busy before the file exists, so that neither recycling nor a
  // repair ever takes a file that is being written.
  const std::string base = SafeId(description) + "_" + LocalStamp(w->startWallMs_);
  for (int i = 1; w->fd_ < 0; ++i) {
    const std::string name = base + (i > 1 ? "_" + std::to_string(i) : "") + kRecordSuffix;
    if (!filelist::MarkBusy(folder, name)) {  // another writer is taking this name
      if (i >= 1000) {
        std::fprintf(stderr, "media: no free file name for %s in %s\n", base.c_str(), folder.c_str());
        return MEDIA_ERR_IO;
      }
      continue;
    }
    w->fd_ = ::open((folder + "/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (w->fd_ >= 0) {
      w->name_ = name;
      break;
    }
    const int err = errno;
    filelist::ClearBusy(folder, name);
    if (err != EEXIST || i >= 1000) {
      std::fprintf(stderr, "media: cannot create %s/%s: %s\n", folder.c_str(), name.c_str(), std::strerror(err));
      return MEDIA_ERR_IO;
    }
  }

  w->entry_ = description;
  filelist::SetEntryName(&w->entry_, w->name_);
  w->entry_.nStartTime = Clamp32(static_cast<uint64_t>(w->startWallMs_ / 1000));
  w->entry_.nEndTime = 0;
  w->entry_.nDurationMs = 0;
  w->entry_.nVideoFrames = 0;
  w->entry_.nFileSize = kHeaderSize + sizeof(RecordHead) + sizeof(FileHeader);

  FileHeader header{};
  std::memcpy(header.magic, kFileMagic, sizeof kFileMagic);
  header.version = kFormatVersion;
  header.headerSize = kHeaderSize;
  header.startWallMs = static_cast<uint64_t>(w->startWallMs_);
  header.desc = w->entry_;
  SealHeader(&header);
  const auto fail = [&](int result) {
    ::close(w->fd_);
    w->fd_ = -1;
    ::unlink((folder + "/" + w->name_).c_str());
    filelist::ClearBusy(folder, w->name_);
    return result;
  };
  // The header, and its copy as the first record.
  const std::string copy = MakeHeaderCopy(header);
  if (!WriteAll(w->fd_, &header, sizeof header) || !WriteAll(w->fd_, copy.data(), copy.size()) ||
      !SyncFile(w->fd_)) {
    std::fprintf(stderr, "media: cannot write %s/%s: %s\n", folder.c_str(), w->name_.c_str(), std::strerror(errno));
    return fail(MEDIA_ERR_IO);
  }
  SyncFolder(folder);
  w->offset_ = kHeaderSize + copy.size();
  w->seq_ = 1;
  // A file that cannot hold its end record is not begun.
  if (!w->KeepRoom(w->offset_ + w->EndRoom(1))) {
    const int err = errno;
    std::fprintf(stderr, "media: no room for %s/%s: %s\n", folder.c_str(), w->name_.c_str(), std::strerror(err));
    return fail(IoResult(err));
  }
  if (filelist::Append(folder, w->entry_) != filelist::kOk) return fail(MEDIA_ERR_LIST);
  *out = std::move(w);
  return MEDIA_OK;
}

RecordWriter::~RecordWriter() { Close(); }

bool RecordWriter::Deleted() const {
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && st.st_nlink == 0;
}

bool RecordWriter::SyncLocked(int64_t now) {
  lastSyncMs_ = now;
  dirty_ = false;
  groupPending_ = false;
  if (!SyncFile(fd_)) {
    const int err = errno;
    std::fprintf(stderr, "media: sync of %s/%s failed: %s\n", folder_.c_str(), name_.c_str(), std::strerror(err));
    syncResult_ = IoResult(err);
    return false;
  }
  // A file deleted while it is written (its folder removed by the user)
  // takes every later frame with it: that is a failed write, not a success.
  if (Deleted()) {
    std::fprintf(stderr, "media: %s/%s was deleted while it was written\n", folder_.c_str(), name_.c_str());
    broken_ = true;
    brokenResult_ = MEDIA_ERR_DELETED;
    syncResult_ = MEDIA_ERR_DELETED;
    return false;
  }
  return true;
}

size_t RecordWriter::EndRoom(size_t moreKeys) const {
  return sizeof(RecordHead) + sizeof(EndSummary) + (keys_.size() + moreKeys) * sizeof(KeyEntry) + sizeof(EndTail);
}

bool RecordWriter::KeepRoom(uint64_t upTo) {
  if (noKeep_ || upTo <= keptUpTo_) return true;
  const uint64_t from = std::max(keptUpTo_, offset_);
  for (uint64_t end : {upTo + kKeepStep, upTo}) {
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(end - from)) == 0) {
      keptUpTo_ = end;
      return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      // Nothing can be kept here: a close on a full disk then ends the file
      // at its last whole record.
      noKeep_ = true;
      return true;
    }
    if (errno != ENOSPC && errno != EDQUOT) return false;
  }
  return false;
}

int RecordWriter::AppendLocked(uint32_t type, const void* data, uint32_t length, int64_t now) {
  // The record and, behind it, the end record (with one more key frame)
  // must fit: else the frame is refused and the file stays closable.
  if (!KeepRoom(offset_ + sizeof(RecordHead) + length + EndRoom(1))) {
    const int err = errno;
    std::fprintf(stderr, "media: no room for a frame of %s/%s: %s\n", folder_.c_str(), name_.c_str(),
                 std::strerror(err));
    return IoResult(err);
  }
  const int64_t elapsed = now - startSteadyMs_;
  const uint32_t timeMs = elapsed < 0 ? 0 : Clamp32(static_cast<uint64_t>(elapsed));
  RecordHead head = MakeHead(type, data, length, timeMs, seq_);
  iovec iov[2] = {{&head, sizeof head}, {const_cast<void*>(data), length}};
  const size_t total = sizeof head + length;
  size_t done = 0;
  while (done < total) {
    // Skip what is already out.
    iovec part[2];
    int n = 0;
    size_t skip = done;
    for (const iovec& v : iov) {
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      part[n++] = {static_cast<char*>(v.iov_base) + skip, v.iov_len - skip};
      skip = 0;
    }
    const ssize_t w = ::pwritev(fd_, part, n, static_cast<off_t>(offset_ + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int err = errno;
      // Take back the part of the record that did reach the file, so that
      // the next record follows the last whole one.
      if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(offset_)) != 0) {
        broken_ = true;
        brokenResult_ = IoResult(err);
      }
      if (done > 0) {
        // The cut gave the blocks kept ahead back: keep the end record's again.
        keptUpTo_ = offset_;
        KeepRoom(offset_ + EndRoom(0));
      }
      std::fprintf(stderr, "media: write of %s/%s at %llu failed: %s\n", folder_.c_str(), name_.c_str(),
                   static_cast<unsigned long long>(offset_), std::strerror(err));
      return IoResult(err);
    }
    done += static_cast<size_t>(w);
  }
  offset_ += total;
  ++seq_;
  lastTimeMs_ = timeMs;
  dirty_ = true;
  return MEDIA_OK;
}

int RecordWriter::Write(uint32_t type, const uint8_t* data, uint32_t length) {
  if (!data || length == 0 || type > kMaxFrameType) return MEDIA_ERR_PARAM;
  if (length > kMaxFrameSize) return MEDIA_ERR_TOO_BIG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return MEDIA_ERR_HANDLE;
  if (broken_) return brokenResult_;
  const int64_t now = CurrentClock()->SteadyMs();
  const uint64_t at = offset_;
  const int r = AppendLocked(type, data, length, now);
  if (r != MEDIA_OK) return r;
  ++records_;
  if (IsVideoType(type)) {
    if (tracker_.OnVideo(type, at, videoFrames_, &keys_)) groupPending_ = true;
    ++videoFrames_;
  }
  // A key group is synced as soon as it is whole (the first video frame
  // after it), everything else at least once per interval.
  const bool groupDone = groupPending_ && IsVideoType(type) && !tracker_.InGroup();
  if (groupDone || now - lastSyncMs_ >= SyncIntervalMs()) {
    if (!SyncLocked(now)) return syncResult_;
  }
  return MEDIA_OK;
}

int RecordWriter::SetAlarmType(int32_t alarmType) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return MEDIA_ERR_HANDLE;
  if (broken_) return brokenResult_;
  const int r = AppendLocked(kTypeAlarm, &alarmType, sizeof alarmType, CurrentClock()->SteadyMs());
  if (r == MEDIA_OK) entry_.nAlarmType = static_cast<uint16_t>(alarmType);
  return r;
}

void RecordWriter::SyncIfDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !dirty_) return;
  const int64_t now = CurrentClock()->SteadyMs();
  if (now - lastSyncMs_ >= SyncIntervalMs()) SyncLocked(now);
}

int RecordWriter::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return MEDIA_ERR_HANDLE;
  const int64_t wall = CurrentClock()->WallMs();
  EndSummary summary{};
  summary.videoFrames = videoFrames_;
  summary.records = records_;
  summary.durationMs = lastTimeMs_;
  summary.alarmType = entry_.nAlarmType;
  summary.endWallMs = static_cast<uint64_t>(wall);
  const std::string end = MakeEndRecord(summary, keys_, offset_, lastTimeMs_, seq_);
  bool ok = !broken_;
  if (ok) {
    size_t done = 0;
    while (ok && done < end.size()) {
      const ssize_t n = ::pwrite(fd_, end.data() + done, end.size() - done, static_cast<off_t>(offset_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
    if (!ok) {
      // No room even for the end record (blocks could not be kept on this
      // file system): the file ends at its last whole record, and the next
      // repair gives it its end record.
      const int err = errno;
      CutTo(fd_, offset_);
      errno = err;
    } else {
      // The blocks kept ahead go back (a failed cut only keeps them).
      CutTo(fd_, offset_ + end.size());
    }
    ok = ok && SyncFile(fd_);
    if (!ok) std::fprintf(stderr, "media: closing %s/%s failed: %s; the next repair ends it\n", folder_.c_str(),
                          name_.c_str(), std::strerror(errno));
  } else {
    // A file whose write could not be undone keeps what it has; the kept
    // blocks go back.
    CutTo(fd_, offset_);
  }
  const bool deleted = Deleted();
  ::close(fd_);
  fd_ = -1;
  if (deleted) {
    // Nothing to list: the entry goes where the file went.
    filelist::Edit(folder_, [&](std::vector<MEDIA_FILE_S>& entries) {
      const size_t before = entries.size();
      entries.erase(std::remove_if(entries.begin(), entries.end(),
                                   [&](const MEDIA_FILE_S& e) { return filelist::EntryName(e) == name_; }),
                    entries.end());
      return entries.size() != before;
    });
    filelist::ClearBusy(folder_, name_);
    return MEDIA_ERR_IO;
  }
  entry_.nFileSize = Clamp32(ok ? offset_ + end.size() : offset_);
  entry_.nEndTime = Clamp32(static_cast<uint64_t>(wall / 1000));
  entry_.nDurationMs = lastTimeMs_;
  entry_.nVideoFrames = videoFrames_;
  const int listed = filelist::Update(folder_, entry_);
  filelist::ClearBusy(folder_, name_);
  if (!ok) return MEDIA_ERR_IO;
  return listed == filelist::kOk ? MEDIA_OK : MEDIA_ERR_LIST;
}

}  // namespace media
}  // namespace velko
