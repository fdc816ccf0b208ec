// The record store's objects behind the exported calls: a writer per file
// being recorded, a reader per file being played, and the store's runtime
// (clock, sync interval, the handle table).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media.h"
#include "media_testing.h"
#include "record_format.h"

namespace velko {
namespace media {

std::shared_ptr<const Clock> CurrentClock();
int64_t SyncIntervalMs();
// fdatasync with the store's accounting.
bool SyncFile(int fd);

class RecordWriter {
 public:
  // Creates the file and its filelist entry. 0 or a MEDIA_RESULT_E.
  static int Create(const MEDIA_FILE_S& description, const std::string& folder, std::shared_ptr<RecordWriter>* out);
  ~RecordWriter();

  int Write(uint32_t type, const uint8_t* data, uint32_t length);
  int SetAlarmType(int32_t alarmType);
  int Close();
  // Syncs when frames were written since the last sync and that is older
  // than the interval.
  void SyncIfDue();

  const std::string& name() const { return name_; }

 private:
  RecordWriter() = default;
  bool SyncLocked(int64_t now);
  // The file has no name left (deleted, with its folder or alone).
  bool Deleted() const;
  int AppendLocked(uint32_t type, const void* data, uint32_t length, int64_t now);
  // The end record's size with `moreKeys` key frames beyond those written.
  size_t EndRoom(size_t moreKeys) const;
  // Makes sure the disk blocks up to `upTo` are the file's (allocated
  // beyond its end), so that the end record always fits, also on a disk
  // that runs full; false with errno when the disk has no room for them.
  bool KeepRoom(uint64_t upTo);

  // Everything below is guarded by mutex_: the recorder thread writes, the
  // GUI thread may change the alarm type, the idle-sync thread syncs.
  std::mutex mutex_;
  int fd_ = -1;
  bool broken_ = false;  // a failed write could not be undone: further writes refused
  int brokenResult_ = 0;  // what the writes answer once broken_ is set
  int syncResult_ = 0;    // what the last failed sync means (MEDIA_ERR_FULL, _DELETED or _IO)
  std::string folder_;
  std::string name_;
  MEDIA_FILE_S entry_{};  // the filelist entry (description, name, times)
  int64_t startWallMs_ = 0;
  int64_t startSteadyMs_ = 0;
  int64_t lastSyncMs_ = 0;
  bool dirty_ = false;       // frames written since the last sync
  bool groupPending_ = false;  // a key group was written and is not synced yet
  uint64_t offset_ = 0;
  uint32_t seq_ = 0;
  uint32_t records_ = 0;
  uint32_t videoFrames_ = 0;
  uint32_t lastTimeMs_ = 0;
  KeyTracker tracker_;
  std::vector<Key> keys_;
  uint64_t keptUpTo_ = 0;   // blocks up to here are allocated to the file
  bool noKeep_ = false;     // the file system allocates no blocks ahead: none are kept
};

class RecordReader {
 public:
  static int Open(const std::string& path, std::shared_ptr<RecordReader>* out);
  ~RecordReader();

  uint32_t videoFrames() const { return videoFrames_; }
  uint32_t frameRate() const { return frameRate_; }
  uint32_t durationMs() const { return durationMs_; }

  int Next(uint32_t* type, uint8_t** data, uint32_t* length);
  // Any thread: the next Next starts at the key group at or before position
  // (byTime: position is milliseconds from the file's start, else a video
  // frame index).
  void RequestSeek(uint32_t position, bool byTime = false) {
    pendingSeek_.store((byTime ? (int64_t{1} << 32) : 0) | position);
  }
  void Close();

 private:
  RecordReader() = default;
  void ApplySeekLocked(uint32_t position, bool byTime);

  std::atomic<int64_t> pendingSeek_{-1};  // a video frame index (bit 32: a time in ms), -1 none
  uint32_t videoFrames_ = 0;               // at open; set once
  uint32_t frameRate_ = 0;                 // set once
  uint32_t durationMs_ = 0;                // at open; set once

  std::mutex mutex_;  // guards the reading state below (Next, Close)
  int fd_ = -1;
  std::string path_;
  FileScan scan_;        // what is known of the file; extended on seeks
  KeyTracker tracker_;   // continues the scan
  uint64_t offset_ = 0;  // the next record to read
  RecordWalk walk_{-1};  // keeps what a search past damage read
  std::vector<uint8_t> buf_;
};

}  // namespace media
}  // namespace velko
