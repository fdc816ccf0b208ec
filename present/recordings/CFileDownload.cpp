/*
 * Downloads one recording from a camera over the P2P library and turns it into an MP4 file.
 * startDownload connects to the peer when needed, asks the library to send the file and starts a
 * thread. The library's callback queues each block under blocksLock_ and wakes that thread through
 * blocksChanged_. The thread writes the blocks to TARGET.tmp until the end block, a stop, the
 * announced size or a silence, then converts the stream under a free name that marks a partial
 * recording. The end, the byte counts, the MP4 and any kept stream file are gathered in result_
 * under keptLock_, and the caller hears of each stage through the notify callback.
 */
#include "CFileDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Mp4Writer.h"
#include "P2pCalls.h"
#include "RecordingsP2p.h"
#include "StreamFile.h"
#include "log.h"

namespace {

// Each wait on the queue lasts at most this long, so a stop or a timeout is seen within about 10
// ms even when no notify comes.
constexpr auto kWaitStep = std::chrono::milliseconds(10);
constexpr uint32_t kRecordEnd = 3;  // the library's kind of the end block

// Default clock of the constructor: milliseconds of a monotonic clock, so a change of the wall
// time cannot shorten or stretch a timeout.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// lstat rather than stat, so a dangling symbolic link still counts as a taken name.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// An empty clock falls back to SteadyMs; a clock passed in makes the timeouts run on a time the
// caller controls.
CFileDownload::CFileDownload(std::function<int64_t()> clock) : clock_(clock ? std::move(clock) : SteadyMs) {}

// Only a started thread needs stopping, and stopDownload also joins it, so the thread does not
// outlive the fields it uses.
CFileDownload::~CFileDownload() {
  if (thread_.joinable()) stopDownload();
}

void CFileDownload::SetCallback(DownloadNotifyCallback callback, void* user) {
  callback_ = callback;
  user_ = user;
}

// The announced size in bytes. While it is 0, the transfer is never judged whole by its count,
// only by the end block.
void CFileDownload::SetFileSize(uint32_t total) { total_ = total; }

void CFileDownload::GetResolution(int index, uint32_t* width, uint32_t* height) {
  StreamResolution(index, width, height);
}

// Both getters copy under keptLock_, because the download thread writes result_ while they may be
// called from another thread.
std::string CFileDownload::KeptFile() const {
  std::lock_guard<std::mutex> lock(keptLock_);
  return result_.kept;
}

DownloadResult CFileDownload::Result() const {
  std::lock_guard<std::mutex> lock(keptLock_);
  return result_;
}

// Returns -1 for a missing peer, file name or target, for an empty target, or while an earlier
// download's thread is not yet joined. A failure of the library returns the library's own code.
int CFileDownload::startDownload(const char* peer, const char* password, const char* fileName, const char* target) {
  if (peer == nullptr || fileName == nullptr || target == nullptr || target[0] == '\0' || thread_.joinable()) {
    Log(LOG_ERROR, "%s(%d):param is error!!!", "CFileDownload::startDownload", __LINE__);
    return -1;
  }
  // Peer and file name are kept to at most 63 and 127 bytes, even when the given strings are
  // longer.
  peer_.assign(peer, strnlen(peer, 63));
  fileName_.assign(fileName, strnlen(fileName, 127));
  target_ = target;
  stop_ = false;
  received_ = 0;
  {
    std::lock_guard<std::mutex> lock(keptLock_);
    result_ = DownloadResult();
  }

  // status starts at 4, so a Get_Session_Status that leaves it unwritten leads to a connect rather
  // than to a download without a session.
  uint32_t status = 4;
  P2p().Get_Session_Status(RecordingsP2pHandle(), peer_.c_str(), &status);
  if (status != 3) {
    const int32_t r = P2p().Connect_Peer(RecordingsP2pHandle(), peer_.c_str());
    if (r != 0) {
      Log(LOG_ERROR, "%s(%d):Connect device failed, ret(%d)!!!", "CFileDownload::startDownload", __LINE__, r);
      return r;
    }
  }
  const int32_t r = P2p().Start_Download(RecordingsP2pHandle(), peer_.c_str(), fileName_.c_str(),
                                         &CFileDownload::DownloadCallback, this, 0, password ? password : "");
  if (r < 0) {
    Log(LOG_ERROR, "%s(%d):Start_Download failed, ret(%d)!!!", "CFileDownload::startDownload", __LINE__, r);
    return r;
  }
  // The thread starts only after Start_Download succeeded; blocks that arrive before it runs wait
  // in blocks_. When the thread cannot be made, the library's download is stopped again before -1
  // is returned.
  try {
    thread_ = std::thread(&CFileDownload::DownloadThreadProc, this);
  } catch (const std::system_error&) {
    P2p().Stop_Download(RecordingsP2pHandle(), peer_.c_str(), fileName_.c_str());
    Log(LOG_ERROR, "%s(%d):Create download thread failed!!!", "CFileDownload::startDownload", __LINE__);
    return -1;
  }
  return 0;
}

// Acts only once: exchange lets just the first caller stop the library's download, so the
// destructor, stopDownload and a failed write may all call it.
void CFileDownload::RequestStop() {
  if (stop_.exchange(true)) return;
  // The library calls back no more once this returns.
  const int32_t r = P2p().Stop_Download(RecordingsP2pHandle(), peer_.c_str(), fileName_.c_str());
  if (r < 0) Log(LOG_ERROR, "%s(%d):Stop_Download failed, ret(%d)!!!", "CFileDownload::stopDownload", __LINE__, r);
  // Notifying under blocksLock_ means the download thread is either before its stop_ check or
  // already waiting, so it leaves its wait at once.
  std::lock_guard<std::mutex> lock(blocksLock_);
  blocksChanged_.notify_all();
}

void CFileDownload::stopDownload() {
  RequestStop();
  if (thread_.joinable()) thread_.join();
}

// Static entry for the library; user is the this given to Start_Download, and the result is always
// 0.
int32_t STDCALL CFileDownload::DownloadCallback(uint32_t kind, const uint8_t* data, uint32_t length, uint32_t,
                                                 void* user) {
  auto* self = static_cast<CFileDownload*>(user);
  if (self == nullptr) return 0;
  self->PushData(kind, data, length);
  return 0;
}

// A block without data is still queued with its kind, so an end block with no payload still ends
// the transfer.
void CFileDownload::PushData(uint32_t kind, const uint8_t* data, uint32_t length) {
  DownloadBlock_S block;
  block.kind = kind;
  if (data != nullptr && length > 0) block.data.assign(data, data + length);
  std::lock_guard<std::mutex> lock(blocksLock_);
  blocks_.push_back(std::move(block));
  // Counted with the block queued, under the same lock: the download thread
  // takes the recording as whole only once its last block is queued, never
  // in between (which lost the last block).
  received_ += length;
  blocksChanged_.notify_all();
}

// Passes the announced size, the bytes received so far and the stage code; without a callback it
// does nothing.
void CFileDownload::Notify(int code) {
  if (callback_ != nullptr) callback_(total_, received_.load(), code, this, user_);
}

void CFileDownload::DownloadThreadProc(CFileDownload* self) { self->MyDownloadThread(); }

// Keeps the last path component, with suffix and reserve, within kMaxNameBytes and cuts only that
// component, never the folders. When suffix and reserve alone fill the limit, the component is
// dropped and only the suffix follows the slash.
std::string CFileDownload::FitName(const std::string& base, const std::string& suffix, size_t reserve) {
  const size_t slash = base.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const size_t room = kMaxNameBytes > suffix.size() + reserve ? kMaxNameBytes - suffix.size() - reserve : 0;
  if (base.size() - nameAt <= room) return base + suffix;
  size_t cut = nameAt + room;
  // Not inside a character: back to the first byte of the one cut.
  while (cut > nameAt && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  return base.substr(0, cut) + suffix;
}

namespace {

constexpr size_t kPartSuffixBytes = 5;  // ".part", under which the MP4 writer makes a file

// Only a trailing ".mp4" is removed, and not when it is the whole string.
std::string WithoutMp4(const std::string& target) {
  const std::string ext = ".mp4";
  if (target.size() > ext.size() && target.compare(target.size() - ext.size(), ext.size(), ext) == 0)
    return target.substr(0, target.size() - ext.size());
  return target;
}

}  // namespace

// "cam.mp4" becomes "cam.partial.mp4", shortened so that the MP4 writer's ".part" on top of it
// still fits.
std::string CFileDownload::PartialName(const std::string& target) {
  return FitName(WithoutMp4(target), ".partial.mp4", kPartSuffixBytes);
}

std::string CFileDownload::FreeName(const std::string& path) {
  if (!Exists(path)) return path;
  // The marks stay whole ("NAME.partial (2).mp4"): where the name must be
  // cut, the camera's part of it gives way.
  std::string base = WithoutMp4(path);
  std::string mark;
  const std::string partial = ".partial";
  const size_t slash = base.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  // The ".partial" mark counts only after at least one byte of name, so a file named just
  // ".partial.mp4" keeps the mark as its base.
  if (base.size() > nameAt + partial.size() &&
      base.compare(base.size() - partial.size(), partial.size(), partial) == 0) {
    mark = partial;
    base.resize(base.size() - partial.size());
  }
  std::string name = path;
  // Example: with "a.partial.mp4" taken, this gives "a.partial (2).mp4", then "a.partial (3).mp4"
  // if that exists too.
  for (int n = 2; Exists(name) && n < 10000; ++n)
    name = FitName(base, mark + " (" + std::to_string(n) + ").mp4", kPartSuffixBytes);
  return name;
}

// Moves from to to without replacing an existing to. It returns false, with errno set, when to is
// taken or the move fails.
bool CFileDownload::RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // EINVAL or ENOSYS means the flag or the call is not supported. Other errors, such as EEXIST for
  // a taken name, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without that flag: a second link, which fails where a
  // name is taken, then the first name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Name for the raw stream kept beside the target: "cam.mp4" gives "cam.stream", then
// "cam-1.stream" up to "cam-999.stream".
std::string CFileDownload::KeepName(const std::string& target) {
  const std::string base = WithoutMp4(target);
  std::string name = FitName(base, ".stream");
  for (int i = 1; Exists(name) && i < 1000; ++i) name = FitName(base, "-" + std::to_string(i) + ".stream");
  return name;
}

// Runs on the download thread. Every path out goes through finish, which stores the end and the
// counts and sends kDownloadEnded as the last notification.
void CFileDownload::MyDownloadThread() {
  const std::string tmp = target_ + ".tmp";
  const char* target = target_.c_str();
  Log(LOG_INFO, "[DOWNLOAD]Start file(%s) download!!!", target);

  auto finish = [&](DownloadEnd end) {
    {
      std::lock_guard<std::mutex> lock(keptLock_);
      result_.end = end;
      result_.received = received_.load();
      result_.total = total_;
    }
    Notify(kDownloadEnded);
    Log(LOG_INFO, "[DOWNLOAD]Start file(%s) download finished!!!", target);
  };

  // Waiting for the first block.
  int64_t t0 = Now();
  {
    std::unique_lock<std::mutex> lock(blocksLock_);
    while (blocks_.empty()) {
      if (stop_.load()) {
        lock.unlock();
        finish(DownloadEnd::kNothing);
        return;
      }
      // t0 was taken before this wait, so kTimeoutMs bounds the time from the start until the
      // first block.
      if (Now() - t0 >= kTimeoutMs) {
        lock.unlock();
        Log(LOG_WARNING, "%s(%d):Download file(%s) timeout!!!", "CFileDownload::MyDownloadThread", __LINE__, target);
        finish(DownloadEnd::kNothing);
        return;
      }
      blocksChanged_.wait_for(lock, kWaitStep);
    }
  }

  Log(LOG_INFO, "[DOWNLOAD]Begin to download file(%s)!!!", target);
  // The data goes first to TARGET.tmp and the MP4 is made from it only after the transfer. A .tmp
  // file left from before is truncated.
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    Notify(kDownloadFileFailed);
    Log(LOG_ERROR, "%s(%d):Create file(%s) failed, ret(%d)!!!", "CFileDownload::MyDownloadThread", __LINE__,
        tmp.c_str(), err);
    finish(DownloadEnd::kFileFailed);
    return;
  }
  Notify(kDownloadProgress);

  // Transferring: every block that arrived is written, also after a stop
  // (the library sends nothing more once it was told to stop).
  DownloadEnd end = DownloadEnd::kWhole;
  // t0 is set anew for each block, so kTimeoutMs limits the silence between blocks, not the length
  // of the whole transfer.
  for (;;) {
    DownloadBlock_S block;
    bool have = false;
    bool timedOut = false;
    bool whole = false;
    t0 = Now();
    {
      std::unique_lock<std::mutex> lock(blocksLock_);
      for (;;) {
        // Queued blocks are taken before stop_ is checked, so blocks that arrived before a stop
        // are still written.
        if (!blocks_.empty()) {
          block = std::move(blocks_.front());
          blocks_.pop_front();
          have = true;
          break;
        }
        if (stop_.load()) break;
        // With a known size, reaching it ends the transfer even without an end block.
        if (total_ > 0 && received_.load() >= total_) {
          whole = true;
          break;
        }
        if (Now() - t0 >= kTimeoutMs) {
          timedOut = true;
          break;
        }
        blocksChanged_.wait_for(lock, kWaitStep);
      }
    }
    if (!have) {
      if (timedOut) {
        Log(LOG_WARNING, "%s(%d):Download file(%s) timeout!!!", "CFileDownload::MyDownloadThread", __LINE__, target);
        end = DownloadEnd::kSilent;
      } else if (whole) {
        Log(LOG_INFO, "[DOWNLOAD]File(%s) received whole, %u bytes!!!", target, received_.load());
      } else {
        end = DownloadEnd::kStopped;
      }
      break;
    }
    Notify(kDownloadProgress);
    size_t done = 0;
    // write may take fewer bytes than asked or be interrupted. The loop goes on until the block is
    // written, or write fails or returns 0.
    while (done < block.data.size()) {
      const ssize_t n = ::write(fd, block.data.data() + done, block.data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < block.data.size()) {
      Log(LOG_ERROR, "%s(%d):Write file(%s) failed, ret(%d)!!!", "CFileDownload::MyDownloadThread", __LINE__,
          tmp.c_str(), errno);
      // Nothing more can be kept: the camera stops sending.
      RequestStop();
      end = DownloadEnd::kWriteFailed;
      break;
    }
    // The end block's own data has already been written above when the loop ends here.
    if (block.kind == kRecordEnd) {
      Log(LOG_INFO, "[DOWNLOAD]File(%s) ends, %u bytes!!!", target, received_.load());
      break;
    }
  }
  if (::close(fd) != 0) {
    Log(LOG_ERROR, "%s(%d):Close file(%s) failed, ret(%d)!!!", "CFileDownload::MyDownloadThread", __LINE__,
        tmp.c_str(), errno);
  }

  // A stop that came after the last block is no loss: the recording is whole.
  if (end == DownloadEnd::kStopped && total_ > 0 && received_.load() >= total_) end = DownloadEnd::kWhole;
  // A download without the whole recording is made under a name that says
  // so; neither takes the place of a file already there.
  mp4Target_ = FreeName(end == DownloadEnd::kWhole ? target_ : PartialName(target_));
  if (end != DownloadEnd::kWhole) {
    Log(LOG_WARNING, "[DOWNLOAD]File(%s) has %u of %u bytes; it is converted into %s!!!", target, received_.load(),
        total_, mp4Target_.c_str());
  }
  Notify(kDownloadConverting);
  ConvertReport report;
  // Stopped or silent: the last chunk was cut by the end of the transfer.
  const ConvertOutcome outcome = ConvertStreamFile(tmp, mp4Target_, &report, end != DownloadEnd::kWhole);
  if (outcome == ConvertOutcome::kPartial && end == DownloadEnd::kWhole) {
    // Something is missing from it: it is not the recording, only part of it.
    const std::string partial = FreeName(PartialName(target_));
    if (RenameNoReplace(mp4Target_, partial)) {
      mp4Target_ = partial;
    } else {
      Log(LOG_ERROR, "%s(%d):Rename file(%s) failed, ret(%d)!!!", "CFileDownload::MyDownloadThread", __LINE__,
          mp4Target_.c_str(), errno);
    }
  }
  {
    std::lock_guard<std::mutex> lock(keptLock_);
    result_.outcome = outcome;
    result_.report = report;
    if (outcome != ConvertOutcome::kFailed) result_.mp4 = mp4Target_;
  }
  // Only a full conversion of a whole transfer removes NAME.partial.mp4; numbered ones such as
  // NAME.partial (2).mp4 stay.
  if (outcome == ConvertOutcome::kConverted && end == DownloadEnd::kWhole) {
    // The whole recording supersedes a partial file of an earlier try.
    const std::string partial = PartialName(target_);
    if (Exists(partial) && ::unlink(partial.c_str()) == 0)
      Log(LOG_INFO, "[DOWNLOAD]Partial file(%s) of an earlier try removed!!!", partial.c_str());
  }
  // Only a full conversion deletes the .tmp file. Otherwise it becomes a .stream file, or stays
  // .tmp when that rename fails, and result_.kept names it.
  if (outcome == ConvertOutcome::kConverted) {
    ::unlink(tmp.c_str());
  } else {
    // The conversion did not take everything: the downloaded data stays.
    std::string kept = KeepName(target_);
    if (!RenameNoReplace(tmp, kept)) {
      Log(LOG_ERROR, "%s(%d):Rename file(%s) failed, ret(%d)!!!", "CFileDownload::MyDownloadThread", __LINE__,
          tmp.c_str(), errno);
      kept = tmp;
    }
    Log(LOG_WARNING, "[DOWNLOAD]File(%s) %s; the downloaded data is kept in %s!!!", target,
        outcome == ConvertOutcome::kFailed ? "could not be converted" : "was converted in part", kept.c_str());
    {
      std::lock_guard<std::mutex> lock(keptLock_);
      result_.kept = kept;
    }
    Notify(kDownloadKept);
  }
  finish(end);
}

// Converts a stream file given by the caller into the name the last download used, or into the
// target when no download got that far. A null streamFile is passed on as an empty path.
ConvertOutcome CFileDownload::saveMp4(const char* streamFile) {
  return ConvertStreamFile(streamFile ? streamFile : "", mp4Target_.empty() ? target_ : mp4Target_);
}
