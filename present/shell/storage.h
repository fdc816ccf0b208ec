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
// A record disk is a mounted, writable, non-removable file system; its root
// is the folder recordings go under, ending in "/": the mount point, or for
// the system disk (the one that holds the user's home, filled last) the
// home folder, since the user cannot write into "/". Roots are kept in 220
// bytes (DiskQuota::root), so that root and record folder name together fit
// the 256-byte folder buffer.
//
// storage.db (little-endian): record alarm type (int32) at 0, capture path
// (256 bytes, UTF-8, "/" separators) at 4, StorConfig (40 bytes) at 260, then
// one 224-byte DiskQuota per disk of the last save. It is rewritten whole
// through a temporary file that is synced and renamed.
//
// Every member is guarded by one mutex: the recorders' threads and the GUI
// thread call in at the same time. Lists and settings leave as copies.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QList>
#include <QString>
#include <QVector>

#pragma pack(push, 1)

// The storage settings' fixed part (40 bytes).
struct StorConfig {
  char recordDir[32];  // record folder below each disk root, e.g. "Velko/Record"
  int32_t cover;       // non-zero: overwrite the oldest recordings when every disk is full
  int32_t diskCount;   // DiskQuota records that follow
};

// One disk of the settings (224 bytes; the root field is wider than the
// 8 bytes of a drive letter, to hold a mount point).
struct DiskQuota {
  char root[220];    // the disk's root as the disk list names it, ending in "/"
  uint16_t enabled;  // 1: the disk takes recordings
  int16_t percent;   // share of the disk's size recordings may use, 0 to 100
};

#pragma pack(pop)

static_assert(sizeof(StorConfig) == 40, "StorConfig is 40 bytes");
static_assert(sizeof(DiskQuota) == 224, "DiskQuota is 224 bytes");

// One record disk of the computer.
struct DiskInfo {
  int32_t kind = 1;  // 1: a local fixed disk
  QString root;      // ends in "/"
  float freeG = 0;   // space the user can write, GB (2^30 bytes)
  float totalG = 0;
};

// One disk of the record-disk list.
struct DiskUse {
  char root[220];
  float quotaG;  // total GB × percent / 100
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
    bool system = false;  // holds the user's home
  };
  virtual ~IDiskProvider() = default;
  // The record disks, in the machine's order.
  virtual std::vector<Disk> ListDisks() = 0;
  // Space of the file system that holds path: bytes the user can write and
  // total bytes. False when it cannot be told.
  virtual bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) = 0;
};

// The machine's disks: mounted, writable, non-removable file systems that
// sit on a block device, plus the one that holds the home folder; space from
// statvfs (f_bavail: what the user can write).
std::shared_ptr<IDiskProvider> MachineDisks();

class CStorage {
 public:
  // The program's instance (data folder GetAppDirPath(), the machine's
  // disks), created on the first call.
  static CStorage* Instance();

  // An instance of its own (tests): storage.db in appDir, disks from the provider.
  CStorage(const QString& appDir, std::shared_ptr<IDiskProvider> disks);

  StorSettings GetStorConfig() const;
  // Saves the capture path and the settings (only the first diskCount
  // quotas, at most as many as given) and rebuilds the record-disk list.
  // False when storage.db cannot be written: nothing in memory changes.
  bool SaveStorageConfig(const QString& capturePath, const StorSettings& settings);
  QString GetCapturePath() const;
  int GetRecordAlarmType() const;
  // +1 when a recording starts, -1 when one stops; never below 0.
  void AddRecordCount(int change);
  int GetRecordCount() const;
  QList<DiskInfo> GetDiskList() const;
  QList<DiskUse> GetDiskUseList() const;
  // Chooses the record folder for the next record file (switching disks or
  // recycling as the settings say) and writes it, NUL-terminated, into the
  // 256-byte buffer. 0, or -1 when no disk can take a recording.
  int getRecordSavePath(char* folder);

  // Space of the file system that holds path (a disk root or any folder), in
  // GB or MB: what the user can write, and the total. 0, or -1 with the
  // outputs untouched.
  static int getDiskSpaceG(const QString& path, float* freeG, float* totalG);
  static int getDiskSpaceM(const QString& path, float* freeM, float* totalM);

  // Constants of the record folder choice.
  static constexpr int kReserveMBPerRecording = 220;
  static constexpr int kCoverWindow = 10;
  static constexpr uint64_t kCoverMinBytes = 220ull << 20;

 private:
  void Init();
  void GetLocalStorageInfo();
  void InitDiskInfo();
  void InitCapturePath();
  void InitStorSize();
  bool WriteFile(int32_t alarmType, const std::string& capture, const StorConfig& config,
                 const QVector<DiskQuota>& quotas);
  double GetRecordDirSizeG(const DiskUse& disk) const;
  bool HasRoom(int index);
  void CoverFile(int index);
  std::string RecordFolder(const DiskUse& disk) const;

  const std::shared_ptr<IDiskProvider> m_provider;
  mutable std::mutex m_lock;  // guards every member below
  std::string m_path;         // storage.db
  QList<DiskInfo> m_disks;
  QString m_systemRoot;       // root of the system disk, filled last
  QList<DiskUse> m_uses;
  StorConfig m_config{};
  QVector<DiskQuota> m_quotas;
  int32_t m_alarmType = 0;
  std::string m_capture;      // UTF-8, "/" separators
  bool m_coverState = false;
  int m_current = 0;
  int m_recordCount = 0;
};
