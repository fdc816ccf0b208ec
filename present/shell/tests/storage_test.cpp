#include <gtest/gtest.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "disklist.h"
#include "filelist.h"
#include "shell_test_util.h"
#include "sqlitedb.h"
#include "storage.h"

namespace {

constexpr uint64_t MB = 1ull << 20;
constexpr uint64_t GB = 1ull << 30;

// Disks of the test: folders of a temporary directory, with the free and
// total space the test says.
struct FakeDisks : IDiskProvider {
  struct D {
    std::string root;
    bool system;
    uint64_t freeBytes;
    uint64_t totalBytes;
  };
  std::mutex mutex;  // guards disks
  std::vector<D> disks;

  std::vector<Disk> ListDisks() override {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Disk> out;
    for (const D& d : disks) out.push_back(Disk{d.root, d.system});
    return out;
  }
  bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (const D& d : disks)
      if (path.compare(0, d.root.size(), d.root) == 0) {
        *freeBytes = d.freeBytes;
        *totalBytes = d.totalBytes;
        return true;
      }
    return false;
  }
  void SetFree(size_t i, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    disks[i].freeBytes = bytes;
  }
};

struct Machine {
  QTemporaryDir dir;
  QString app = dir.path() + "/app";
  std::shared_ptr<FakeDisks> disks = std::make_shared<FakeDisks>();

  Machine() { QDir().mkpath(app); }
  // Adds a disk named `name` (a folder) and returns its root.
  std::string AddDisk(const std::string& name, bool system = false, uint64_t freeBytes = 100 * GB,
                      uint64_t totalBytes = 200 * GB) {
    const std::string root = dir.path().toStdString() + "/" + name + "/";
    QDir().mkpath(QString::fromStdString(root));
    disks->disks.push_back({root, system, freeBytes, totalBytes});
    return root;
  }
  QString DbPath() const { return app + "/storage.db"; }
};

// The settings' record of the disk with this root (named by its key).
DiskQuota Quota(const std::string& root, int enabled, int percent) {
  DiskQuota q{};
  std::strncpy(q.root, CStorage::DiskKey(root).c_str(), sizeof q.root - 1);
  q.enabled = static_cast<uint16_t>(enabled);
  q.percent = static_cast<int16_t>(percent);
  return q;
}

StorSettings Settings(const char* recordDir, int cover, std::vector<DiskQuota> quotas) {
  StorSettings s;
  std::strncpy(s.config.recordDir, recordDir, sizeof s.config.recordDir - 1);
  s.config.cover = cover;
  s.config.diskCount = static_cast<int32_t>(quotas.size());
  for (const DiskQuota& q : quotas) s.quotas.append(q);
  return s;
}

// storage.db as the file layout says.
QByteArray DbBytes(int32_t alarm, const std::string& capture, const char* recordDir, int32_t cover,
                   int32_t diskCount, const std::vector<DiskQuota>& quotas) {
  QByteArray b(300, '\0');
  b.replace(0, 4, QByteArray(reinterpret_cast<const char*>(&alarm), 4));
  b.replace(4, static_cast<int>(capture.size()), QByteArray::fromStdString(capture));
  StorConfig c{};
  std::strncpy(c.recordDir, recordDir, sizeof c.recordDir - 1);
  c.cover = cover;
  c.diskCount = diskCount;
  b.replace(260, sizeof c, QByteArray(reinterpret_cast<const char*>(&c), sizeof c));
  for (const DiskQuota& q : quotas) b.append(reinterpret_cast<const char*>(&q), sizeof q);
  return b;
}

// A disk record of the earlier layout: the whole root in 220 bytes, then
// enabled and percent.
QByteArray WideQuota(const std::string& root, uint16_t enabled, int16_t percent) {
  QByteArray b(224, '\0');
  b.replace(0, static_cast<int>(root.size()), QByteArray::fromStdString(root));
  b.replace(220, 2, QByteArray(reinterpret_cast<const char*>(&enabled), 2));
  b.replace(222, 2, QByteArray(reinterpret_cast<const char*>(&percent), 2));
  return b;
}

std::string Folder(char (&buf)[256]) { return std::string(buf); }

TEST(StorageDb, ReadsWhatTheFileHolds) {
  struct Case {
    const char* what;
    bool exists;
    QByteArray bytes;
    int alarm;
    std::string capture;  // "" = the default
    std::string recordDir;
    int cover;
    std::vector<std::string> roots;
  };
  const DiskQuota d1 = Quota("/mnt/a/", 1, 30), d2 = Quota("/mnt/b/", 0, 35);
  const std::string longRoot = "/media/anna/recordings/";
  const Case cases[] = {
      {"missing", false, {}, 0, "", "", 0, {}},
      {"shorter than its fixed part", true, QByteArray(299, 'x'), 0, "", "", 0, {}},
      {"fixed part only", true, DbBytes(7, "/srv/cap", "R", 1, 0, {}), 7, "/srv/cap", "R", 1, {}},
      {"one disk", true, DbBytes(0, "/srv/cap", "Velko/Record", 1, 1, {d1}), 0, "/srv/cap", "Velko/Record", 1,
       {"/mnt/a/"}},
      {"disk count larger than the records", true, DbBytes(0, "/c", "V", 0, 5, {d1, d2}), 0, "/c", "V", 0,
       {"/mnt/a/", "/mnt/b/"}},
      {"a negative disk count", true, DbBytes(0, "/c", "V", 0, -3, {d1}), 0, "/c", "V", 0, {}},
      {"a cut record at the end", true, DbBytes(0, "/c", "V", 0, 2, {d1}) + QByteArray(11, 'z'), 0, "/c", "V", 0,
       {"/mnt/a/"}},
      {"the earlier layout: whole roots in 224-byte records, read as keys", true,
       DbBytes(0, "/c", "V", 1, 2, {}) + WideQuota("/mnt/a/", 1, 30) +
           WideQuota(longRoot, 0, 35),
       0, "/c", "V", 1, {"/mnt/a/", CStorage::DiskKey(longRoot)}},
      {"Windows separators", true, DbBytes(0, "D:\\Velko\\Capture", "Velko\\Record", 1, 0, {}), 0,
       "D:/Velko/Capture", "Velko/Record", 1, {}},
      {"a record folder that climbs out", true, DbBytes(0, "/c", "../../etc", 1, 0, {}), 0, "/c", "Velko/Record", 1,
       {}},
  };
  for (const Case& c : cases) {
    Machine m;
    const std::string other = m.AddDisk("data");
    m.AddDisk("home", true);
    if (c.exists) {
      ASSERT_TRUE(shelltest::WriteAll(m.DbPath(), c.bytes)) << c.what;
    }
    CStorage storage(m.app, m.disks);
    const StorSettings s = storage.GetStorConfig();
    EXPECT_EQ(storage.GetRecordAlarmType(), c.alarm) << c.what;
    EXPECT_EQ(storage.GetCapturePath().toStdString(), c.capture.empty() ? other + "Velko/Capture" : c.capture)
        << c.what;
    EXPECT_EQ(std::string(s.config.recordDir), c.recordDir) << c.what;
    EXPECT_EQ(s.config.cover, c.cover) << c.what;
    EXPECT_EQ(s.config.diskCount, static_cast<int>(c.roots.size())) << c.what;
    std::vector<std::string> roots;
    for (const DiskQuota& q : s.quotas) roots.emplace_back(q.root);
    EXPECT_EQ(roots, c.roots) << c.what;
    if (!c.exists) {
      EXPECT_EQ(QFileInfo(m.DbPath()).size(), 0) << "a missing file is made empty";
    }
    EXPECT_TRUE(storage.GetDiskUseList().isEmpty()) << c.what << ": no record disk before the first save";
  }
}

// A file the program would not have written is kept aside byte for byte and
// a new one holds what could still be read; a sound file, an empty one (a
// first start) or a read-only one is left as it is, and a read-only one is
// never written: a save then holds for the run only and says so.
TEST(StorageDb, AFileThatCannotServeIsKeptAsideWithWhatCanBeRead) {
  using R = CStorage::LoadReport;
  const DiskQuota d1 = Quota("/mnt/a/", 1, 30), d2 = Quota("/mnt/b/", 0, 35);
  DiskQuota wild = d1;
  wild.enabled = 7;
  DiskQuota unterminated = d2;
  std::memset(unterminated.root, 'k', sizeof unterminated.root);
  QByteArray random(312, '\0');
  for (int i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  QByteArray foreign;
  {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/other.sqlite";
    velko::sqlitedb::Db db;
    ASSERT_TRUE(db.Open(path));
    ASSERT_TRUE(db.Exec("CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, url TEXT);"
                        "INSERT INTO bookmarks(url) VALUES('https://example.org/');"));
    db.Close();
    foreign = shelltest::ReadAll(QString::fromStdString(path));
  }
  const QByteArray sound = DbBytes(0, "/srv/cap", "Velko/Record", 1, 2, {d1, d2});
  struct Case {
    const char* what;
    QByteArray bytes;
    bool readOnly;
    R::State state;
    std::string recordDir;  // what is read (and, renewed, what the new file holds)
    int cover;
    std::vector<std::string> roots;
  };
  const Case cases[] = {
      {"sound", sound, false, R::kRead, "Velko/Record", 1, {"/mnt/a/", "/mnt/b/"}},
      {"empty (a first start)", QByteArray(), false, R::kRead, "", 0, {}},
      {"sound and read-only", sound, true, R::kReadOnly, "Velko/Record", 1, {"/mnt/a/", "/mnt/b/"}},
      {"shorter than its fixed part", sound.left(156), false, R::kRenewed, "", 0, {}},
      {"cut inside a disk record", sound.left(sound.size() - 5), false, R::kRenewed, "Velko/Record", 1, {"/mnt/a/"}},
      {"a disk count larger than the records", DbBytes(0, "/c", "V", 0, 5, {d1, d2}), false, R::kRenewed, "V", 0,
       {"/mnt/a/", "/mnt/b/"}},
      {"a negative disk count", DbBytes(0, "/c", "V", 0, -3, {d1}), false, R::kRenewed, "V", 0, {}},
      {"bytes after the disk records", sound + QByteArray(3, '\0'), false, R::kRenewed, "Velko/Record", 1,
       {"/mnt/a/", "/mnt/b/"}},
      {"a disk record out of range", DbBytes(0, "/c", "V", 1, 2, {wild, d2}), false, R::kRenewed, "V", 1,
       {"/mnt/b/"}},
      {"a disk key not terminated", DbBytes(0, "/c", "V", 1, 2, {d1, unterminated}), false, R::kRenewed, "V", 1,
       {"/mnt/a/"}},
      {"a capture path not terminated", DbBytes(0, std::string(256, 'c'), "V", 1, 0, {}), false, R::kRenewed, "", 0,
       {}},
      {"an overwrite switch that is neither off nor on", DbBytes(0, "/c", "V", 9, 0, {}), false, R::kRenewed, "", 0,
       {}},
      {"random bytes", random, false, R::kRenewed, "", 0, {}},
      {"someone else's SQLite file", foreign, false, R::kRenewed, "", 0, {}},
      {"random bytes, read-only", random, true, R::kRenewed, "", 0, {}},
  };
  for (const Case& c : cases) {
    Machine m;
    const std::string disk = m.AddDisk("home", true);
    ASSERT_TRUE(shelltest::WriteAll(m.DbPath(), c.bytes)) << c.what;
    if (c.readOnly) {
      ASSERT_EQ(::chmod(QFile::encodeName(m.DbPath()).constData(), 0400), 0);
    }
    CStorage storage(m.app, m.disks);
    const R report = storage.GetLoadReport();
    EXPECT_EQ(report.state, c.state) << c.what;
    const StorSettings s = storage.GetStorConfig();
    EXPECT_EQ(std::string(s.config.recordDir), c.recordDir) << c.what;
    EXPECT_EQ(s.config.cover, c.cover) << c.what;
    std::vector<std::string> roots;
    for (const DiskQuota& q : s.quotas) roots.emplace_back(q.root);
    EXPECT_EQ(roots, c.roots) << c.what;
    EXPECT_EQ(s.config.diskCount, static_cast<int>(c.roots.size())) << c.what;

    const QStringList aside = QDir(m.app).entryList({"storage.db.damaged-*"}, QDir::Files);
    if (c.state != R::kRenewed) {
      EXPECT_TRUE(aside.isEmpty()) << c.what;
      EXPECT_EQ(shelltest::ReadAll(m.DbPath()), c.bytes) << c.what << ": the file was changed";
    } else {
      ASSERT_EQ(aside.size(), 1) << c.what;
      EXPECT_EQ(m.app.toStdString() + "/" + aside[0].toStdString(), report.keptAs) << c.what;
      EXPECT_EQ(shelltest::ReadAll(m.app + "/" + aside[0]), c.bytes) << c.what << ": not kept byte for byte";
      EXPECT_EQ(report.disksKept, static_cast<int>(c.roots.size())) << c.what;
      EXPECT_EQ(report.settingsKept, !c.recordDir.empty()) << c.what;
      EXPECT_FALSE(report.why.empty()) << c.what;
      // The new file is sound and holds what was read.
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(m.DbPath()).constData(), &st), 0) << c.what;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
      CStorage again(m.app, m.disks);
      EXPECT_EQ(again.GetLoadReport().state, R::kRead) << c.what;
      const StorSettings t = again.GetStorConfig();
      EXPECT_EQ(std::memcmp(&t.config, &s.config, sizeof s.config), 0) << c.what;
      EXPECT_EQ(t.quotas.size(), s.quotas.size()) << c.what;
      EXPECT_EQ(again.GetCapturePath(), storage.GetCapturePath()) << c.what;
    }
    if (c.state == R::kReadOnly) {
      // A save holds for this run, is not kept, and says so.
      EXPECT_FALSE(storage.SaveStorageConfig(m.dir.path() + "/cap", Settings("Other", 0, {Quota(disk, 1, 40)})));
      EXPECT_EQ(shelltest::ReadAll(m.DbPath()), c.bytes) << "a read-only file was written";
      EXPECT_EQ(QFileInfo(m.DbPath()).permissions() & QFile::WriteOwner, 0);
      EXPECT_EQ(std::string(storage.GetStorConfig().config.recordDir), "Other");
      ASSERT_EQ(storage.GetDiskUseList().size(), 1) << "the record disks of the run";
      EXPECT_TRUE(storage.WaitSaved(std::chrono::milliseconds(0)));
    }
  }
}

TEST(StorageDb, DefaultCaptureFolderIsOnTheSystemDiskOnlyWhenItIsAlone) {
  Machine m;
  const std::string home = m.AddDisk("home", true);
  EXPECT_EQ(CStorage(m.app, m.disks).GetCapturePath().toStdString(), home + "Velko/Capture");
}

TEST(StorageDb, SaveWritesTheWholeFileAtOnceOrNothing) {
  Machine m;
  const std::string a = m.AddDisk("a"), b = m.AddDisk("b");
  CStorage storage(m.app, m.disks);
  const QString capture = m.dir.path() + "\\shots\\today";
  StorSettings s = Settings("Velko/Record", 1, {Quota(a, 1, 20), Quota(b, 0, 35)});
  s.config.diskCount = 7;  // more than the table: only the two given are saved
  ASSERT_TRUE(storage.SaveStorageConfig(capture, s));
  EXPECT_FALSE(QFile::exists(m.DbPath() + ".tmp"));
  const std::string expectedCapture = m.dir.path().toStdString() + "/shots/today";
  EXPECT_TRUE(QDir(QString::fromStdString(expectedCapture)).exists()) << "the capture folder is made";
  EXPECT_TRUE(QDir(QString::fromStdString(a + "Velko/Record")).exists()) << "the enabled disk's record folder";
  const QByteArray written = shelltest::ReadAll(m.DbPath());
  EXPECT_EQ(written, DbBytes(0, expectedCapture, "Velko/Record", 1, 2, {Quota(a, 1, 20), Quota(b, 0, 35)}));
  EXPECT_EQ(storage.GetCapturePath().toStdString(), expectedCapture);
  // A save with no disk at all still stores the capture folder.
  ASSERT_TRUE(storage.SaveStorageConfig(m.dir.path() + "/other", Settings("Velko/Record", 0, {})));
  EXPECT_EQ(CStorage(m.app, m.disks).GetCapturePath(), m.dir.path() + "/other");
  ASSERT_TRUE(storage.SaveStorageConfig(capture, Settings("Velko/Record", 1, {Quota(a, 1, 20)})));
  const QByteArray before = shelltest::ReadAll(m.DbPath());

  // The new file cannot be made (its temporary name is taken by a folder):
  // the save fails and changes nothing.
  ASSERT_TRUE(QDir().mkpath(m.DbPath() + ".tmp"));
  EXPECT_FALSE(storage.SaveStorageConfig(m.dir.path() + "/new", Settings("Other", 0, {Quota(b, 1, 50)})));
  QDir().rmdir(m.DbPath() + ".tmp");
  EXPECT_EQ(shelltest::ReadAll(m.DbPath()), before);
  EXPECT_EQ(std::string(storage.GetStorConfig().config.recordDir), "Velko/Record");
  EXPECT_EQ(storage.GetDiskUseList().size(), 1);
  // A record folder name that climbs out of the disks is refused.
  EXPECT_FALSE(storage.SaveStorageConfig(capture, Settings("../x", 0, {Quota(a, 1, 20)})));
}

TEST(StorageDisks, SystemDiskLastQuotaZeroNeverChosenAndTheReserveBoundary) {
  Machine m;
  const std::string sys = m.AddDisk("home", true, 100 * GB, 200 * GB);
  const std::string a = m.AddDisk("a", false, 100 * GB, 10 * GB);
  const std::string b = m.AddDisk("b", false, 100 * GB, 10 * GB);
  CStorage storage(m.app, m.disks);
  ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", 0, {Quota(sys, 1, 50), Quota(a, 1, 0), Quota(b, 1, 20)})));
  std::vector<std::string> order;
  for (const DiskUse& u : storage.GetDiskUseList()) order.emplace_back(u.root);
  EXPECT_EQ(order, (std::vector<std::string>{b, sys})) << "a disk ticked at 0 % is no record disk";
  EXPECT_FLOAT_EQ(storage.GetDiskUseList()[0].quotaG, 2.0f);
  {
    // Only disks at 0 %: no record disk at all, as with none ticked.
    CStorage zero(m.app, m.disks);
    ASSERT_TRUE(zero.SaveStorageConfig("", Settings("Rec", 1, {Quota(sys, 1, 0), Quota(a, 1, 0), Quota(b, 0, 20)})));
    EXPECT_TRUE(zero.GetDiskUseList().isEmpty());
    char none[256];
    EXPECT_EQ(zero.getRecordSavePath(none), -1);
  }
  ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", 0, {Quota(sys, 1, 50), Quota(a, 1, 0), Quota(b, 1, 20)})));

  char folder[256];
  ASSERT_EQ(storage.getRecordSavePath(folder), 0);
  EXPECT_EQ(Folder(folder), b + "Rec") << "a quota of 0 never has room";
  // Three recordings: 660 MB must be free (exactly 660 passes, a byte less fails).
  for (int i = 0; i < 3; ++i) storage.AddRecordCount(1);
  m.disks->SetFree(2, 660 * MB);
  ASSERT_EQ(storage.getRecordSavePath(folder), 0);
  EXPECT_EQ(Folder(folder), b + "Rec");
  m.disks->SetFree(2, 660 * MB - 1);
  ASSERT_EQ(storage.getRecordSavePath(folder), 0);
  EXPECT_EQ(Folder(folder), sys + "Rec");
  // The quota counts the record folder and the reserve: 2 GB less 660 MB
  // of files fills disk b (sparse files, no real space used).
  m.disks->SetFree(2, 100 * GB);
  ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", 0, {Quota(b, 1, 20)})));
  QFile big(QString::fromStdString(b + "Rec/big.vrec"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  ASSERT_TRUE(big.resize(static_cast<qint64>(2 * GB - 660 * MB - MB)));
  big.close();
  EXPECT_EQ(storage.getRecordSavePath(folder), 0) << "a megabyte below the quota";
  ASSERT_TRUE(big.resize(static_cast<qint64>(2 * GB - 660 * MB)));
  EXPECT_EQ(storage.getRecordSavePath(folder), -1) << "at the quota";
  for (int i = 0; i < 5; ++i) storage.AddRecordCount(-1);
  EXPECT_EQ(storage.GetRecordCount(), 0) << "never below 0";
}

// A record folder with a filelist of n files of 100 MB (names f00.vrec ...).
void FillFolder(const std::string& folder, int n) {
  QDir().mkpath(QString::fromStdString(folder));
  velko::filelist::Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
    entries.clear();
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%02d.vrec", i);
      // Sparse: 100 MB each by their size, no real space used.
      QFile file(QString::fromStdString(folder + "/" + name));
      file.open(QIODevice::WriteOnly);
      file.resize(static_cast<qint64>(100 * MB));
      MEDIA_FILE_S e{};
      velko::filelist::SetEntryName(&e, name);
      entries.push_back(e);
    }
    return true;
  });
}

int Listed(const std::string& folder) {
  std::vector<MEDIA_FILE_S> entries;
  velko::filelist::Read(folder, &entries);
  return static_cast<int>(entries.size());
}

TEST(StorageDisks, SwitchingAndRecyclingFollowTheStateTable) {
  for (int cover : {1, 0}) {
    Machine m;
    const std::string a = m.AddDisk("a"), b = m.AddDisk("b");
    CStorage storage(m.app, m.disks);
    ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", cover, {Quota(a, 1, 20), Quota(b, 1, 20)})));
    const std::string fa = a + "Rec", fb = b + "Rec";
    struct Step {
      const char* what;
      bool aFull, bFull;
      int result;        // 0 or -1
      std::string folder;
      int aListed, bListed;  // filelist entries left after the step (4 before each)
    };
    const std::vector<Step> steps =
        cover ? std::vector<Step>{
                    {"both have room", false, false, 0, fa, 4, 4},
                    {"a full: switch to b", true, false, 0, fb, 4, 4},
                    // Recycling removes the oldest files only as far as the
                    // 220 MB a recording needs: three of the four.
                    {"both full: past the last disk, a is recycled", true, true, 0, fa, 1, 4},
                    {"recycling: the next disk in turn", true, true, 0, fb, 4, 1},
                    {"after the last disk comes a again", true, true, 0, fa, 1, 4},
                    {"a has room again: no recycling", false, true, 0, fa, 4, 4},
                }
              : std::vector<Step>{
                    {"a full: switch to b", true, false, 0, fb, 4, 4},
                    {"both full, no overwriting", true, true, -1, "", 4, 4},
                    {"still full", true, true, -1, "", 4, 4},
                    {"room on a again", false, true, 0, fa, 4, 4},
                };
    for (const Step& s : steps) {
      FillFolder(fa, 4);
      FillFolder(fb, 4);
      m.disks->SetFree(0, s.aFull ? 0 : 100 * GB);
      m.disks->SetFree(1, s.bFull ? 0 : 100 * GB);
      char folder[256] = "untouched";
      ASSERT_EQ(storage.getRecordSavePath(folder), s.result) << "cover " << cover << ": " << s.what;
      if (s.result == 0) {
        EXPECT_EQ(Folder(folder), s.folder) << s.what;
      }
      EXPECT_EQ(Listed(fa), s.aListed) << "cover " << cover << ": " << s.what;
      EXPECT_EQ(Listed(fb), s.bListed) << "cover " << cover << ": " << s.what;
    }
  }
}

TEST(StorageRecycling, OldestFilesGoNoOpenFileAndNothingOutsideTheFolder) {
  Machine m;
  const std::string root = m.AddDisk("d", false, 0, 100 * GB);  // always full
  CStorage storage(m.app, m.disks);
  ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", 1, {Quota(root, 1, 50)})));
  const std::string folder = root + "Rec";
  int lastResult = 0;
  const auto recycle = [&](const std::vector<std::pair<std::string, uint64_t>>& files) {
    // files: name and size (0: listed but missing); sparse, so no real space is used.
    velko::filelist::Edit(folder, [&](std::vector<MEDIA_FILE_S>& entries) {
      entries.clear();
      for (const auto& f : files) {
        if (f.second) {
          QFile file(QString::fromStdString(folder + "/" + f.first));
          file.open(QIODevice::WriteOnly);
          file.resize(static_cast<qint64>(f.second));
        }
        MEDIA_FILE_S e{};
        std::strncpy(e.szFile, f.first.c_str(), sizeof e.szFile - 1);
        entries.push_back(e);
      }
      return true;
    });
    char out[256];
    lastResult = storage.getRecordSavePath(out);
    std::vector<MEDIA_FILE_S> left;
    velko::filelist::Read(folder, &left);
    std::vector<std::string> names;
    for (const MEDIA_FILE_S& e : left) names.emplace_back(e.szFile);
    return names;
  };
  const auto exists = [&](const std::string& name) { return QFile::exists(QString::fromStdString(folder + "/" + name)); };

  // 25 records, the first three files missing, the others 23 MB: records 0
  // to 12 go, and the ten files among them are deleted.
  std::vector<std::pair<std::string, uint64_t>> files;
  for (int i = 0; i < 25; ++i) files.push_back({"r" + std::to_string(100 + i), i < 3 ? 0 : 23 * MB});
  std::vector<std::string> left = recycle(files);
  EXPECT_EQ(lastResult, 0);
  ASSERT_EQ(left.size(), 12u);
  EXPECT_EQ(left.front(), "r113");
  for (int i = 3; i < 13; ++i) EXPECT_FALSE(exists("r" + std::to_string(100 + i))) << i;
  for (int i = 13; i < 25; ++i) EXPECT_TRUE(exists("r" + std::to_string(100 + i))) << i;

  // Another program filled the disk: removing all four recordings (4 MB)
  // would not make the 220 MB a recording needs, so every one stays and no
  // folder is given.
  EXPECT_EQ(recycle({{"s1", MB}, {"s2", MB}, {"s3", MB}, {"s4", MB}}).size(), 4u);
  EXPECT_EQ(lastResult, -1);
  EXPECT_TRUE(exists("s1") && exists("s4"));

  // A file being written stays, with its entry; names that leave the folder
  // delete nothing.
  const std::string outside = m.dir.path().toStdString() + "/d/victim";
  const std::string absolute = m.dir.path().toStdString() + "/absolute-victim";
  shelltest::WriteAll(QString::fromStdString(outside), "keep");
  shelltest::WriteAll(QString::fromStdString(absolute), "keep");
  velko::filelist::MarkBusy(folder, "open.vrec");
  files = {{"open.vrec", 5 * MB}, {"../victim", 0}, {absolute, 0}};
  for (int i = 0; i < 13; ++i) files.push_back({"t" + std::to_string(10 + i), 30 * MB});
  left = recycle(files);
  velko::filelist::ClearBusy(folder, "open.vrec");
  // The open file stays, the entries that name no file of the folder go;
  // eight files of 30 MB make the 220 MB: the others stay.
  EXPECT_EQ(lastResult, 0);
  EXPECT_EQ(left, (std::vector<std::string>{"open.vrec", "t18", "t19", "t20", "t21", "t22"}));
  EXPECT_TRUE(exists("open.vrec"));
  EXPECT_FALSE(exists("t10") || exists("t17"));
  EXPECT_TRUE(exists("t18") && exists("t22"));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(outside)));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(absolute)));
}

TEST(StorageDisks, RecordersAndSavesAtOnce) {
  Machine m;
  const std::string a = m.AddDisk("a"), b = m.AddDisk("b");
  CStorage storage(m.app, m.disks);
  ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", 1, {Quota(a, 1, 20), Quota(b, 1, 20)})));
  std::vector<std::thread> recorders;
  for (int r = 0; r < 4; ++r)
    recorders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        storage.AddRecordCount(1);
        char folder[256];
        if (!storage.GetDiskUseList().isEmpty() && storage.getRecordSavePath(folder) == 0) {
          const std::string f = folder;
          EXPECT_TRUE(f == a + "Rec" || f == b + "Rec") << f;
        }
        storage.AddRecordCount(-1);
      }
    });
  for (int i = 0; i < 20; ++i) {
    m.disks->SetFree(i % 2, i % 3 ? 100 * GB : 0);
    ASSERT_TRUE(storage.SaveStorageConfig("", Settings("Rec", 1, {Quota(i % 2 ? a : b, 1, 20), Quota(a, 1, 20)})));
  }
  for (auto& t : recorders) t.join();
  EXPECT_EQ(storage.GetRecordCount(), 0);
}

TEST(StorageDisks, FreeSpaceIsWhatTheUserCanWrite) {
  // df's "avail" column is the same share (f_bavail), told by another program.
  QTemporaryDir dir;
  FILE* p = popen(("df -B1 --output=avail,size '" + dir.path().toStdString() + "' | tail -1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  unsigned long long avail = 0, size = 0;
  ASSERT_EQ(fscanf(p, "%llu %llu", &avail, &size), 2);
  pclose(p);
  float freeM = 0, totalM = 0, freeG = 0, totalG = 0;
  ASSERT_EQ(CStorage::getDiskSpaceM(dir.path(), &freeM, &totalM), 0);
  ASSERT_EQ(CStorage::getDiskSpaceG(dir.path(), &freeG, &totalG), 0);
  EXPECT_NEAR(freeM, double(avail) / MB, 256.0);  // other programs write meanwhile
  EXPECT_NEAR(totalM, double(size) / MB, 1.0);
  EXPECT_NEAR(freeG * 1024, freeM, 1.0);
  float untouched = 42;
  EXPECT_EQ(CStorage::getDiskSpaceM(dir.path() + "/missing/x", &untouched, &untouched), -1);
  EXPECT_EQ(untouched, 42);
}

// With VELKO_HOME set (as for every test) the recordings of the data
// folder's disk go below it, never into the user's real home.
TEST(StorageDisks, MachineDisksPutTheDataFolderDiskAtTheDataFolder) {
  const std::string data = qgetenv("VELKO_HOME").toStdString();
  ASSERT_FALSE(data.empty());
  char real[PATH_MAX];
  ASSERT_NE(::realpath(data.c_str(), real), nullptr);
  int home = 0, system = 0;
  for (const IDiskProvider::Disk& d : MachineDisks()->ListDisks()) {
    EXPECT_EQ(d.root.back(), '/') << d.root;
    EXPECT_EQ(access(d.root.c_str(), W_OK), 0) << d.root;
    system += d.system ? 1 : 0;
    if (d.home) {
      ++home;
      EXPECT_EQ(d.root, std::string(real) + "/");
    }
  }
  EXPECT_EQ(home, 1);
  EXPECT_LE(system, 1);
}

// The data folder on a file system of its own (/home), the operating system
// on "/": the disks come from the mount table through the machine seam, the
// page's first save ticks every disk, and the first recording and the
// snapshot folder land on the data folder's disk; the root file system,
// which root can write to, is the system disk and is filled last. A normal
// user cannot write to "/": her only disk is the data folder's. The disks'
// folders lie below a temporary folder, so the test writes nothing to "/".
TEST(StorageDisks, DataFolderOnItsOwnFileSystemTheSystemDiskFillsLast) {
  struct Mounts : disklist::Machine {
    bool root = false;
    std::string MountInfo() override {
      return "46 45 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
             "48 46 0:20 / /proc rw,relatime - proc proc rw\n"
             "66 46 8:17 / /home rw,relatime - ext4 /dev/sdb1 rw\n"
             "70 46 8:1 / /boot/efi rw,relatime - vfat /dev/sda1 rw\n";
    }
    std::string Home() override { return "/home/anna/velko"; }
    bool Writable(const std::string& folder) override { return root || folder.rfind("/home/anna", 0) == 0; }
    bool Removable(const disklist::Mount&) override { return false; }
  };
  // The machine's disks with their roots moved below a temporary folder;
  // the data folder's disk of the size the case says.
  struct Below : IDiskProvider {
    std::shared_ptr<IDiskProvider> machine;
    std::string base, data;
    uint64_t dataFree = 0, dataTotal = 0;
    std::vector<Disk> ListDisks() override {
      std::vector<Disk> disks = machine->ListDisks();
      for (Disk& d : disks) {
        d.root = base + d.root;
        QDir().mkpath(QString::fromStdString(d.root));
      }
      return disks;
    }
    bool Space(const std::string& path, uint64_t* freeBytes, uint64_t* totalBytes) override {
      const bool onData = path.compare(0, data.size(), data) == 0;
      *freeBytes = onData ? dataFree : 100 * GB;
      *totalBytes = onData ? dataTotal : 200 * GB;
      return path.compare(0, base.size(), base) == 0;
    }
  };
  struct Case {
    const char* what;
    uint64_t dataFree, dataTotal;
    int percent;  // -1: the share the storage page gives a new disk
  };
  const Case cases[] = {
      {"a large data disk", 100 * GB, 200 * GB, -1},
      {"a data disk of 600 MB, the page's share", 530 * MB, 600 * MB, -1},
      {"a data disk of 600 MB at 20 %", 530 * MB, 600 * MB, 20},
  };
  for (const Case& c : cases) {
    for (const bool root : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (root ? ", as root" : ", as a normal user"));
      QTemporaryDir dir;
      const std::string base = dir.path().toStdString();
      const std::string data = base + "/home/anna/velko/";
      auto mounts = std::make_shared<Mounts>();
      mounts->root = root;
      auto disks = std::make_shared<Below>();
      disks->machine = MachineDisks(mounts);
      disks->base = base;
      disks->data = base + "/home/";
      disks->dataFree = c.dataFree;
      disks->dataTotal = c.dataTotal;
      QDir().mkpath(dir.path() + "/app");
      CStorage storage(dir.path() + "/app", disks);
      std::vector<std::string> roots;
      for (const DiskInfo& d : storage.GetDiskList()) roots.push_back(d.root.toStdString());
      // Listed as they are filled: the system disk last.
      if (root) {
        EXPECT_EQ(roots, (std::vector<std::string>{data, base + "/"}));
      } else {
        EXPECT_EQ(roots, std::vector<std::string>{data});
      }
      // The storage page's first save: every disk ticked.
      std::vector<DiskQuota> quotas;
      for (const DiskInfo& d : storage.GetDiskList())
        quotas.push_back(Quota(d.root.toStdString(), 1, c.percent < 0 ? CStorage::DefaultPercent(d.totalG) : c.percent));
      ASSERT_TRUE(storage.SaveStorageConfig(QString(), Settings("Velko/Record", 0, quotas)));
      EXPECT_EQ(storage.GetCapturePath().toStdString(), data + "Velko/Capture");
      // The first recordings go to the data disk, also when it is small.
      storage.AddRecordCount(2);
      char folder[256] = {};
      ASSERT_EQ(storage.getRecordSavePath(folder), 0);
      EXPECT_EQ(std::string(folder), data + "Velko/Record");
      const QList<DiskUse> uses = storage.GetDiskUseList();
      ASSERT_FALSE(uses.isEmpty());
      EXPECT_EQ(std::string(uses.last().root), root ? base + "/" : data) << "the system disk is not the last";
    }
  }
}

// The room kept per recording fits the disk, and so does the share a new
// disk gets on the storage page.
TEST(StorageDisks, TheRoomKeptAndTheShareFitTheDisk) {
  struct Case {
    uint64_t total;
    uint64_t reserve;
    int percent;
  };
  const Case cases[] = {
      {64 * MB, 16 * MB, 90},           // the least room kept
      {600 * MB, 600 * MB / 16, 90},    // a small data disk is for the recordings
      {4 * GB, 220 * MB, 90},           // 20 % would hold fewer than four recordings
      {10 * GB, 220 * MB, 20},
      {2000 * GB, 220 * MB, 20},        // never more than 220 MB
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CStorage::ReserveBytes(c.total), c.reserve) << c.total / MB << " MB";
    EXPECT_EQ(CStorage::DefaultPercent(float(double(c.total) / GB)), c.percent) << c.total / MB << " MB";
  }
}

}  // namespace
