// CFileDownload: downloads one recording from a P2P camera's storage and
// turns it into an MP4 file.
//
// The P2P library hands the recording's bytes to DownloadCallback on its own
// thread, in blocks; the callback only copies each block into the queue. The
// download's thread writes the blocks in arrival order into a temporary
// stream file (the target's path followed by ".tmp"), and when the transfer
// ends (the camera's end block, the recording's whole size, a stop, or 10 s
// without data) converts that file into the MP4 file named by the target
// (saveMp4, through Mp4Writer). The temporary file is deleted only when the
// conversion took every chunk; otherwise it is kept beside the target as
// "NAME.stream" and the notification kDownloadKept says so. A download that
// did not get the whole recording (stopped, or the camera fell silent) is
// converted into "NAME.partial.mp4" instead of the target.
//
// Threads: the owner's (startDownload, stopDownload, the destructor), the P2P
// library's (DownloadCallback) and the download thread (everything else; the
// notify callback runs there). blocksLock_ guards blocks_ only and is held
// just to append, look or take. The owner calls SetCallback and SetFileSize
// before startDownload: the thread reads them without a lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mp4Writer.h"
#include "StreamConvert.h"
#include "StreamFile.h"
#include "p2p_client_sdk.h"

class CFileDownload;

// Codes of the notify callback.
constexpr int kDownloadProgress = -1047;    // the temporary file was made, or one more block taken
constexpr int kDownloadFileFailed = -1025;  // the temporary file could not be made
constexpr int kDownloadKept = -1026;        // the conversion failed or stopped early: the downloaded
                                            // data is kept in KeptFile()
constexpr int kDownloadConverting = -1027;  // the transfer has ended: the conversion runs
constexpr int kDownloadEnded = -1032;       // the download has ended; always the last notification

// (total, received, code, download, user); runs on the download thread and
// must not wait for the thread that calls stopDownload.
typedef int (*DownloadNotifyCallback)(uint32_t total, uint32_t received, int code, CFileDownload* download,
                                      void* user);

struct DownloadBlock_S {
  uint32_t kind = 0;          // the library's kind: 1 video, 2 audio, 3 end
  std::vector<uint8_t> data;  // a copy owned by the block
};

// How a download ended.
enum class DownloadEnd {
  kWhole,        // the camera's end block, or the recording's whole size
  kStopped,      // stopped by its owner before the end
  kSilent,       // the camera sent nothing for kTimeoutMs before the end
  kNothing,      // nothing came at all: no file
  kFileFailed,   // the temporary file could not be made: no file
  kWriteFailed,  // the temporary file could not be written on: what was written is converted
};

struct DownloadResult {
  DownloadEnd end = DownloadEnd::kNothing;
  ConvertOutcome outcome = ConvertOutcome::kFailed;
  std::string mp4;   // the MP4 file made (the target, or its partial name); empty when none
  std::string kept;  // the downloaded data kept for another try; empty when none
  uint32_t received = 0;
  uint32_t total = 0;
  ConvertReport report;
};

class CFileDownload {
 public:
  // Silence that ends a download: before the first block and between blocks.
  static constexpr int64_t kTimeoutMs = 10000;

  // clock: milliseconds of a monotonic clock (tests step their own).
  explicit CFileDownload(std::function<int64_t()> clock = nullptr);
  // Frees the queue. A thread still running (the owner did not call
  // stopDownload) is stopped and waited for.
  virtual ~CFileDownload();
  CFileDownload(const CFileDownload&) = delete;
  CFileDownload& operator=(const CFileDownload&) = delete;

  void SetCallback(DownloadNotifyCallback callback, void* user);
  void SetFileSize(uint32_t total);

  // Connects to the camera when no session is up, asks for the recording and
  // starts the thread. 0; the connect's or the request's failing result; -1
  // when the thread cannot start or an argument is missing. Blocks for as
  // long as the connect takes: call it off the GUI thread.
  int startDownload(const char* peer, const char* password, const char* fileName, const char* target);
  // Stops the camera's download and tells the thread to end (it writes what
  // arrived and converts it); does not wait.
  void RequestStop();
  // RequestStop, then waits for the thread.
  void stopDownload();

  // The P2P library's record data callback; user is the download.
  static int32_t STDCALL DownloadCallback(uint32_t kind, const uint8_t* data, uint32_t length, uint32_t position,
                                          void* user);
  void PushData(uint32_t kind, const uint8_t* data, uint32_t length);

  // Converts the stream file into the MP4 file `target` (on the download
  // thread; tests call it directly).
  ConvertOutcome saveMp4(const char* streamFile);
  // The conversion of downloads (StreamConvert.h).
  static ConvertOutcome ConvertStreamFile(const std::string& streamFile, const std::string& target,
                                          ConvertReport* report = nullptr, bool cutTailExpected = false) {
    return ::ConvertStreamFile(streamFile, target, report, cutTailExpected);
  }
  static void GetResolution(int index, uint32_t* width, uint32_t* height);

  uint32_t Received() const { return received_.load(); }
  uint32_t Total() const { return total_; }
  const std::string& Target() const { return target_; }
  const std::string& FileName() const { return fileName_; }
  // Where the downloaded data was kept after kDownloadKept (the download
  // thread sets it before that notification); empty otherwise.
  std::string KeptFile() const;
  // How the download ended and what it left; complete once kDownloadEnded
  // was notified (the download thread sets it before).
  DownloadResult Result() const;
  // The name the data is kept under for a target: NAME.stream beside it
  // (NAME-1.stream ... when that exists).
  static std::string KeepName(const std::string& target);
  // The MP4 file of a download that did not get the whole recording:
  // NAME.partial.mp4 beside the target NAME.mp4.
  static std::string PartialName(const std::string& target);
  // A name for a file to make that takes nothing's place: the path itself
  // when nothing is there, else the first free of "BASE (2).mp4",
  // "BASE (3).mp4" ... (BASE: the path without ".mp4"), as a browser names
  // a second download of one file. A partial file's mark stays whole:
  // "NAME.partial (2).mp4", NAME cut where the name would be too long.
  static std::string FreeName(const std::string& path);
  // base followed by suffix, the last part of the path (the file's name)
  // cut in its base so that the name fits the file system's limit of
  // kMaxNameBytes bytes; a cut never splits a UTF-8 character.
  static constexpr size_t kMaxNameBytes = 255;
  // reserve: bytes left free for a suffix added later (an MP4 file is
  // written under its name followed by ".part").
  static std::string FitName(const std::string& base, const std::string& suffix, size_t reserve = 0);
  // Renames from to to unless something is at to already (then false with
  // errno EEXIST): a file made never takes the place of one that is there.
  static bool RenameNoReplace(const std::string& from, const std::string& to);

 private:
  static void DownloadThreadProc(CFileDownload* self);
  void MyDownloadThread();
  void Notify(int code);
  int64_t Now() const { return clock_(); }

  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::atomic<uint32_t> received_{0};  // written by the library's thread
  uint32_t total_ = 0;                 // set before the thread starts
  // Set by startDownload before the thread starts. The target is kept
  // whole: a path cut to a fixed field could name another folder.
  std::string peer_;
  std::string fileName_;  // the camera's name of the recording (at most 127 bytes)
  std::string target_;

  std::mutex blocksLock_;  // guards blocks_
  std::condition_variable blocksChanged_;
  std::deque<DownloadBlock_S> blocks_;

  void* user_ = nullptr;                      // set before the thread starts
  DownloadNotifyCallback callback_ = nullptr;  // set before the thread starts
  std::function<int64_t()> clock_;

  mutable std::mutex keptLock_;  // guards result_
  DownloadResult result_;
  std::string mp4Target_;  // download thread: where saveMp4 writes
};
