// CStorage: the program's one storage manager.
//
// It keeps the storage settings in storage.db in the data folder, lists the
// computer's record disks with their free and total space, turns the
// settings into the record-disk list (each disk with a quota), picks the
// record folder for each new record file and, when every record disk is full
// and overwriting is on, deletes the oldest record files of a disk through
// the folder's `filelist`. It also holds the snapshot folder (capture path),
// the record alarm type and the number of recordings in progress.
//
// A record disk is a mounted, writable, non-removable file system (see
// disklist.h); its root is the folder recordings go under, ending in "/":
// the mount point, or for the disk that holds the home folder (or
// VELKO_HOME when set) that folder itself. The system disk, the one the
// operating system lives on ("/"), is filled last. Roots
// are kept in 220 bytes in memory (DiskUse::root), so that root and record
// folder name together fit the 256-byte folder buffer. In storage.db a disk
// is named by its key, which fits the file's 8-byte field: the root itself
// when it is that short, else "#" and six letters of a hash of the root.
//
// storage.db (little-endian): record alarm type (int32) at 0, capture path
// (256 bytes, UTF-8, "/" separators) at 4, StorConfig (40 bytes) at 260, then
// one 12-byte DiskQuota per disk of the last save. It is rewritten whole
// through a temporary file that is synced and renamed. A file of the
// earlier layout with 224-byte disk records (the root in full) is read too.
// A file the program would not have written (cut short, texts not
// terminated or with control characters, a disk count its records do not
// explain, a disk record out of range) is kept aside byte for byte as
// "storage.db.damaged-<date>-<time>" and a new one is written with what
// could still be read (GetLoadReport tells the user what happened).
//
// Locks: m_lock guards every member and is held only for memory work, so
// the GUI thread never waits for a disk. Saves and disk scans are one at a
// time (m_saveLock), record folder choices and the recycling they start too
// (m_pickLock, taken by the recorders' threads); both do their file work
// outside m_lock. Order: m_saveLock or m_pickLock, then m_lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QList>
#include <QStringList>
#include <QString>
#include <QVector>

#pragma pack(push, 1)

// The storage settings' fixed part (40 bytes).
struct StorConfig {
  char recordDir[32];  // record folder below each disk root, e.g. "Velko/Record"
  int32_t cover;       // non-zero: overwrite the oldest recordings when every disk is full
  int32_t diskCount;   // DiskQuota records that follow
};

// One disk of the settings (12 bytes).
struct DiskQuota {
  char root[8];      // the disk's key (DiskInfo::key), NUL-terminated
  uint16_t enabled;  // 1: the disk takes recordings
  int16_t percent;   // share of the disk's size recordings may use, 0 to 100
};

#pragma pack(pop)

static_assert(sizeof(StorConfig) == 40, "StorConfig is 40 bytes");
static_assert(sizeof(DiskQuota) == 12, "DiskQuota is 12 bytes");
static_assert(offsetof(DiskQuota, enabled) == 8 && offsetof(DiskQuota, percent) == 10, "DiskQuota layout");

// One record disk of the computer.
struct DiskInfo {
  int32_t kind = 1;  // 1: a local fixed disk
  QString root;      // ends in "/"
  std::string key;   // its name in storage.db (at most 7 bytes)
  float freeG = 0;   // space the user can write, GB (2^30 bytes)
  float totalG = 0;
};

// One disk of the record-disk list (memory only: the root is wider than the
// file's 8-byte field).
struct DiskUse {
  char root[220];  // ends in "/"
  float quotaG;    // total GB × percent / 100
  char key[8];
};

// The settings as GetStorConfig hands them out and SaveStorageConfig takes them.
struct StorSettings {
  StorConfig config{};
  QVector<DiskQuota> quotas;  // config.diskCount entries
};

// Where the disks come from: the real machine, or a test's fake.
class IDiskProvider {
 public:
  struct Disk {
    std::string root;     // ends in "/"
    bool system = false;  // the root file system: filled last
    bool home = false;    // holds the home folder (VELKO_HOME when set)
  };
  virtual ~IDiskProvider() = default;
  // The record disks, in the machine's order.
  virtual std::vector<Disk> ListDisks() = 0;
  // Space of the file system that holds path: bytes the user can write and
  // total bytes. False when it cannot be told.
  virtual bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) = 0;
};

namespace disklist {
class Machine;
}

// The machine's disks (disklist.h: the mount table, the home folder or
// VELKO_HOME); space from statvfs (f_bavail: what the user can write).
std::shared_ptr<IDiskProvider> MachineDisks();
// The same over another machine (tests: any mount table).
std::shared_ptr<IDiskProvider> MachineDisks(std::shared_ptr<disklist::Machine> machine);

class CStorage {
 public:
  // The program's instance (data folder GetAppDirPath(), the machine's
  // disks), created on the first call. It reads storage.db but does not
  // look at the disks: ScanDisks() does, off the GUI thread.
  static CStorage* Instance();

  // An instance of its own (tests): storage.db in appDir, disks from the
  // provider, scanned at once unless scanNow is false.
  CStorage(const QString& appDir, std::shared_ptr<IDiskProvider> disks, bool scanNow = true);

  // Lists the disks with their space (slow: every disk is asked). Any thread.
  void ScanDisks();
  bool DisksScanned() const;
  // Waits up to `wait` for the record-disk list of the first save. Any thread.
  bool WaitSaved(std::chrono::milliseconds wait) const;

  // The key storage.db names a disk root by.
  static std::string DiskKey(const std::string& root);

  // What reading storage.db at construction found.
  struct LoadReport {
    enum State {
      kRead,      // read as it was (an empty file too: the settings of a first start)
      kCreated,   // there was none: an empty one was made
      kRenewed,   // it could not serve: kept aside, a new one written with what could be read
      kReadOnly,  // read; it is read-only: a save applies for this run only
      kUnusable,  // it can neither be read nor kept aside (why says which)
      kUnopenable,  // it is there but cannot be opened (why says why): left alone, never written
    };
    State state = kRead;
    std::string keptAs;         // kRenewed: where the old file is now
    std::string why;            // kRenewed, kUnusable: what was wrong
    bool settingsKept = false;  // kRenewed: record folder, capture path and overwrite switch came over
    int disksKept = 0;          // kRenewed: disk records that came over
  };
  LoadReport GetLoadReport() const;

  StorSettings GetStorConfig() const;
  // The record folder of every disk of the settings that is present, ticked
  // or not, in the settings' order.
  QStringList GetRecordFolders() const;
  // Saves the capture path and the settings (only the first diskCount
  // quotas, at most as many as given) and rebuilds the record-disk list.
  // False when storage.db cannot be written: nothing in memory changes. A
  // read-only storage.db is never written: the settings then apply for this
  // run only, and the answer is false.
  // Writes and syncs files: not on the GUI thread.
  bool SaveStorageConfig(const QString& capturePath, const StorSettings& settings);
  QString GetCapturePath() const;
  int GetRecordAlarmType() const;
  // +1 when a recording starts, -1 when one stops; never below 0.
  void AddRecordCount(int change);
  int GetRecordCount() const;
  QList<DiskInfo> GetDiskList() const;
  // The record disks: every disk whose quota IsRecordDisk, the system disk last.
  QList<DiskUse> GetDiskUseList() const;
  // A record disk is a ticked disk with a share above 0 %: a share of 0 %
  // holds no recording. The one rule of the storage page, the video wall and
  // the recorder.
  static bool IsRecordDisk(bool enabled, int percent) { return enabled && percent > 0; }
  // Chooses the record folder for the next record file (switching disks or
  // recycling as the settings say), makes it again when it is missing, and
  // writes it, NUL-terminated, into the 256-byte buffer. 0, or -1 when no
  // disk can take a recording. The recorders' threads call it.
  int getRecordSavePath(char* folder);

  // Space of the file system that holds path (a disk root or any folder), in
  // GB or MB: what the user can write, and the total. 0, or -1 with the
  // outputs untouched.
  static int getDiskSpaceG(const QString& path, float* freeG, float* totalG);
  static int getDiskSpaceM(const QString& path, float* freeM, float* totalM);

  // Constants of the record folder choice. The room kept free per
  // recording in progress fits the disk: a sixteenth of it, at least 16 MB
  // and at most 220 MB, so that a data disk of a few hundred MB takes
  // recordings.
  static constexpr int kReserveMBPerRecording = 220;
  static constexpr int kMinReserveMB = 16;
  static uint64_t ReserveBytes(uint64_t totalBytes);
  // The share a disk the settings do not know yet gets on the storage page:
  // 20 % where that holds the room of several recordings, else 90 % (a small
  // data disk is for the recordings).
  static int DefaultPercent(float totalG);

 private:
  void GetLocalStorageInfo();
  // Reads the fixed part and the sound disk records of a file at least as
  // long as its fixed part; *damage says why the file is not as the program
  // writes it (left empty when it is).
  void ReadSettings(const QByteArray& bytes, std::string* damage);
  void InitCapturePath();
  // The record-disk list from the settings and the disks (memory only); the
  // record folders to make are added to *folders.
  void InitStorSize(std::vector<std::string>* folders);
  bool WriteFile(int32_t alarmType, const std::string& capture, const StorConfig& config,
                 const QVector<DiskQuota>& quotas);
  double GetRecordDirSizeG(const std::string& folder) const;
  bool HasRoom(const DiskUse& disk, const std::string& folder, int recordCount) const;
  // Deletes the oldest idle record files of the folder, as few as make room
  // for the recordings in progress; nothing when even all of them would not
  // (another program filled the disk). True when the disk has room after.
  bool CoverFile(const DiskUse& disk, const std::string& folder, int recordCount);
  std::string RecordFolder(const DiskUse& disk) const;
  static void MakeRecordFolders(const std::vector<std::string>& folders, const char* caller);

  const std::shared_ptr<IDiskProvider> m_provider;
  std::mutex m_saveLock;      // one save or disk scan at a time
  std::mutex m_pickLock;      // one record folder choice (and recycling) at a time
  mutable std::mutex m_lock;  // guards every member below
  mutable std::condition_variable m_savedCv;  // m_saved became true
  std::string m_path;         // storage.db
  LoadReport m_report;        // set at construction
  bool m_scanned = false;
  bool m_saved = false;       // the record-disk list was built by a save
  QList<DiskInfo> m_disks;
  QString m_systemRoot;       // root of the system disk, filled last
  QList<DiskUse> m_uses;
  unsigned m_usesGeneration = 0;  // counts rebuilds of m_uses
  StorConfig m_config{};
  QVector<DiskQuota> m_quotas;
  int32_t m_alarmType = 0;
  std::string m_capture;      // UTF-8, "/" separators
  bool m_coverState = false;
  int m_current = 0;
  int m_recordCount = 0;
};
