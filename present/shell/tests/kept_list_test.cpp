// The camera list kept aside at exit, and where the data folder really is.
// A kept list is taken only from a place no other user can write, only when
// it is the user's own and names this data folder; every other file is left
// as it is and told, a damaged one of the user's is put aside once. Cases
// with another user's files need root (the files are given to nobody).
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "dataowner.h"
#include "devicelist.h"
#include "norvik.h"
#include "platformstores.h"
#include "shell_test_util.h"
#include "small_disk.h"
#include "storenotices.h"
#include "unsaveddevices.h"
#include "velko_testing/in_child.h"

namespace {

constexpr uid_t kNobody = 65534;

class MemoryStore : public IDeviceStore {
 public:
  std::vector<DeviceInfo_s> records;
  bool full = false;  // every write fails and the old list stays, as on a full disk
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    *count = 0;
    for (const DeviceInfo_s& r : records)
      if (*count < max) out[(*count)++] = r;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s* in, int count) override {
    if (full) return -3;
    records.assign(in, in + count);
    return 0;
  }
};

DvrListInfo_s Camera(const QByteArray& id) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szName, "name of " + id);
  d.devInfo.byType = DEVICE_TYPE_ONVIF;
  return d;
}

std::unique_ptr<CDeviceList> List(std::initializer_list<const char*> ids) {
  auto list = std::make_unique<CDeviceList>();
  for (const char* id : ids) list->Add(Camera(id));
  return list;
}

// A home of its own: the data folder, the user's cache and temporary folders.
class KeptListTest : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    data = root.path() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data));
    QDir().mkpath(root.path() + QStringLiteral("/tmp"));
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root.path() + QStringLiteral("/tmp")).constData(), 01777);
    oldCache = qgetenv("XDG_CACHE_HOME");
    oldTmp = qgetenv("TMPDIR");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
    qputenv("TMPDIR", QFile::encodeName(root.path() + QStringLiteral("/tmp")));
  }
  void TearDown() override {
    qputenv("XDG_CACHE_HOME", oldCache);
    qputenv("TMPDIR", oldTmp);
  }
  // An exit that cannot store list: kept over the version the store holds.
  QString Keep(const CDeviceList& list, QString* why = nullptr) {
    unsaveddevices::KeptList kept;
    CDeviceList shown;
    kept.Start(store, data, &shown);
    QString failed;
    const QString at = kept.Keep(list, &failed);
    if (why) *why = failed;
    return at;
  }
  // A start: what it did with a kept list, and the list it shows in *shown.
  unsaveddevices::RestoreResult Restore(QList<QByteArray>* shown = nullptr) {
    unsaveddevices::KeptList kept;
    CDeviceList list;
    const unsaveddevices::RestoreResult r = kept.Start(store, data, &list);
    if (shown) *shown = Ids(list);
    return r;
  }
  static QList<QByteArray> Ids(const CDeviceList& list) {
    QList<QByteArray> ids;
    for (const DvrListInfo_s& d : list.Snapshot()) ids << FieldText(d.devInfo.szDevId);
    return ids;
  }
  // Keeps a list with the data folder's own place taken by a folder, so it
  // goes to the first private folder; returns where.
  QString KeepPrivately(const CDeviceList& list) {
    const QString own = unsaveddevices::Places(data).first();
    QDir().mkpath(own);
    QString why;
    const QString kept = Keep(list, &why);
    QDir(own).removeRecursively();
    EXPECT_FALSE(kept.isEmpty()) << why.toStdString();
    EXPECT_NE(kept, own);
    return kept;
  }

  QTemporaryDir root;
  QString data;
  QByteArray oldCache, oldTmp;
  MemoryStore store;
};

TEST_F(KeptListTest, TheUsersOwnListComesBackOnceFromTheDataFolderOrAPrivateFolder) {
  store.records = {Camera("STORED").devInfo};
  const QString kept = Keep(*List({"A", "B"}));
  EXPECT_EQ(kept, unsaveddevices::Places(data).first());
  unsaveddevices::RestoreResult r = Restore();
  EXPECT_TRUE(r.stored);
  EXPECT_EQ(r.cameras, 2);
  EXPECT_EQ(store.records.size(), 2u);
  EXPECT_FALSE(QFile::exists(kept));

  const QString elsewhere = KeepPrivately(*List({"C"}));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(elsewhere).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the private folder";
  r = Restore();
  EXPECT_TRUE(r.stored);
  ASSERT_EQ(store.records.size(), 1u);
  EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("C"));
  EXPECT_TRUE(Restore().keptAs.isEmpty()) << "taken once";
}

// One run of the program as the main window drives its list: a start, the
// user's changes (each stored at once), an exit that stores what is not
// stored yet and keeps it aside when that fails.
struct Session {
  Session(IDeviceStore& s, const QString& folder) : store(s) { restored = kept.Start(store, folder, &list); }
  // A change of the user's, stored at once; whether the store took it.
  bool Change(const std::function<void(CDeviceList&)>& change) {
    change(list);
    return Save();
  }
  bool Save() {
    const QByteArray mark = unsaveddevices::KeptList::Mark(list);
    if (list.Save(store) != 0) return false;
    kept.Stored(store, mark);
    return true;
  }
  // The exit; false when the list could be neither stored nor kept.
  bool Exit(QString* keptAs = nullptr) {
    if (!kept.Unstored(list) || Save() || kept.AlreadyKept(list)) return true;
    // A store read-only or unusable from the start was told then: changes
    // hold for the run only.
    const DeviceStoreReport::State state = store.Report().state;
    if (state == DeviceStoreReport::kReadOnly || state == DeviceStoreReport::kUnusable) return true;
    QString why;
    const QString at = kept.Keep(list, &why);
    if (keptAs) *keptAs = at;
    return !at.isEmpty();
  }
  QList<QByteArray> Ids() const {
    QList<QByteArray> ids;
    for (const DvrListInfo_s& d : list.Snapshot()) ids << FieldText(d.devInfo.szDevId);
    return ids;
  }

  IDeviceStore& store;
  unsaveddevices::KeptList kept;
  CDeviceList list;
  unsaveddevices::RestoreResult restored;
};

using IdList = QList<QByteArray>;

// The kept list is a change over the stored list it was kept from: a start
// on a disk that is still full shows it and leaves its file as it is (an
// exit with nothing changed writes nothing), a later successful save
// withdraws it, and it never replaces a stored list that changed since.
TEST_F(KeptListTest, AKeptListIsAChangeOverTheListItWasKeptFrom) {
  store.records = {Camera("CAM1").devInfo, Camera("CAM2").devInfo, Camera("CAM3").devInfo};
  QString keptAs;
  {
    store.full = true;  // the exit with camera 2 deleted cannot store it
    Session run(store, data);
    EXPECT_FALSE(run.Change([](CDeviceList& l) { l.Remove("CAM2"); }));
    ASSERT_TRUE(run.Exit(&keptAs));
  }
  const QByteArray bytes = shelltest::ReadAll(keptAs);
  {
    Session run(store, data);  // the disk is still full
    EXPECT_TRUE(run.restored.shown);
    EXPECT_EQ(run.Ids(), (IdList{"CAM1", "CAM3"})) << "the user's last list";
    EXPECT_TRUE(run.Exit());
    EXPECT_EQ(shelltest::ReadAll(keptAs), bytes) << "a start that could not store it leaves it byte for byte";
  }
  {
    Session run(store, data);
    store.full = false;  // space freed while it runs, then camera 3 deleted
    EXPECT_TRUE(run.Change([](CDeviceList& l) { l.Remove("CAM3"); }));
    EXPECT_FALSE(QFile::exists(keptAs)) << "withdrawn by the save";
    EXPECT_TRUE(run.Exit());
  }
  EXPECT_EQ(Session(store, data).Ids(), IdList{"CAM1"});

  // Kept over a list that was changed since (its file could not be
  // withdrawn, or an older store came back): put aside, the store's list holds.
  const QString older = Keep(*List({"OLD"}));
  store.records.push_back(Camera("CAM9").devInfo);
  const QByteArray olderBytes = shelltest::ReadAll(older);
  QList<QByteArray> shown;
  const unsaveddevices::RestoreResult r = Restore(&shown);
  EXPECT_TRUE(r.superseded);
  EXPECT_FALSE(r.stored);
  EXPECT_EQ(shown, (IdList{"CAM1", "CAM9"}));
  ASSERT_FALSE(r.damagedAs.isEmpty());
  EXPECT_EQ(shelltest::ReadAll(r.damagedAs), olderBytes);
  EXPECT_TRUE(Restore().keptAs.isEmpty()) << "told once";

  // A list an earlier version kept (without the version it replaces) is
  // not taken either.
  QByteArray v2 = olderBytes;
  v2.replace(0, QByteArray("VelkoPC unsaved camera list 3\n").size(), "VelkoPC unsaved camera list 2\n");
  ASSERT_TRUE(shelltest::WriteAll(unsaveddevices::Places(data).first(), v2));
  ::chmod(QFile::encodeName(unsaveddevices::Places(data).first()).constData(), 0600);
  const unsaveddevices::RestoreResult old = Restore(&shown);
  EXPECT_TRUE(old.superseded) << old.why.toStdString();
  EXPECT_EQ(shown, (IdList{"CAM1", "CAM9"}));
}

// The files a kept list may be in, with their bytes.
std::map<QString, QByteArray> KeptFiles(const QString& folder) {
  std::map<QString, QByteArray> files;
  for (const QString& place : unsaveddevices::Places(folder))
    if (QFileInfo::exists(place)) files[place] = shelltest::ReadAll(place);
  return files;
}

// Names the user sees, in order.
QList<QByteArray> Shown(const CDeviceList& list) {
  QList<QByteArray> shown;
  for (const DvrListInfo_s& d : list.Snapshot())
    shown << FieldText(d.devInfo.szDevId) + '=' + FieldText(d.devInfo.szName);
  return shown;
}

// No camera the user deleted comes back and no camera the user added (or
// renamed) is lost, whatever the order of starts, changes, exits, and the
// data disk filling and being freed: each start shows the list the user
// had last. Random sequences on a real small disk (a tmpfs of its own in a
// mount namespace, with the real store on it), the kept lists in a private
// folder on another disk. Needs root for the mount.
TEST(KeptListOnARealDisk, EachStartShowsWhatTheUserDidLast) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  QTemporaryDir root;
  const QString mnt = root.path() + QStringLiteral("/mnt");
  ASSERT_TRUE(QDir().mkpath(mnt));
  ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/tmp")));
  const std::string out = velko_testing::InChild([&]() -> std::string {
    const std::string mounted = smalldisk::Mount(mnt, "size=2m");
    if (!mounted.empty()) return mounted;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.path() + QStringLiteral("/cache")));
    qputenv("TMPDIR", QFile::encodeName(root.path() + QStringLiteral("/tmp")));
    const QString filler = mnt + QStringLiteral("/filler");
    int fullStarts = 0, keptExits = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
      std::mt19937 rng(seed);
      const QString folder = mnt + QStringLiteral("/d%1").arg(seed);
      QFile::remove(filler);
      QDir().mkpath(folder);
      QList<QByteArray> want;  // what the user saw last
      std::string trace = "seed " + std::to_string(seed) + ":";
      bool full = false;
      NorvikDeviceStore store;
      std::unique_ptr<Session> run;
      bool changed = false;
      int next = 0;
      for (int step = 0; step < 40; ++step) {
        const unsigned dice = rng() % 10;
        if (!run && (dice < 6 || step == 0)) {
          trace += " start";
          const std::map<QString, QByteArray> before = KeptFiles(folder);
          if (SDK_NORVIK_Init(QFile::encodeName(folder).constData()) != NORVIK_OK) return trace + ": init failed";
          run = std::make_unique<Session>(store, folder);
          changed = false;
          if (full) ++fullStarts;
          if (Shown(run->list) != want)
            return trace + ": shown " + QByteArray(Shown(run->list).join(' ')).toStdString() + ", the user had " +
                   QByteArray(want.join(' ')).toStdString();
          if (run->restored.shown && KeptFiles(folder) != before) return trace + ": the kept list was changed";
          if (run->restored.superseded || run->restored.notOurs || run->restored.waiting || !run->restored.why.isEmpty())
            return trace + ": " + run->restored.why.toStdString();
        } else if (run && dice < 5) {
          const int count = run->list.Count();
          const unsigned what = count == 0 ? 0 : rng() % 3;
          QList<DvrListInfo_s> listed = run->list.Snapshot();
          bool stored = false;
          if (what == 0) {
            const QByteArray id = "CAM" + QByteArray::number(seed) + "-" + QByteArray::number(++next);
            trace += " add " + id.toStdString();
            stored = run->Change([&id](CDeviceList& l) { l.Add(Camera(id)); });
          } else if (what == 1) {
            const QByteArray id = FieldText(listed[static_cast<int>(rng() % count)].devInfo.szDevId);
            trace += " delete " + id.toStdString();
            stored = run->Change([&id](CDeviceList& l) { l.Remove(id); });
          } else {
            const QByteArray id = FieldText(listed[static_cast<int>(rng() % count)].devInfo.szDevId);
            const QByteArray name = "renamed " + QByteArray::number(step);
            trace += " rename " + id.toStdString();
            stored = run->Change([&](CDeviceList& l) {
              l.Modify(id, [&name](DvrListInfo_s& d) { SetFieldText(d.devInfo.szName, name); });
            });
          }
          want = Shown(run->list);
          changed = true;
          trace += stored ? "(stored)" : "(not stored)";
          if (stored && !KeptFiles(folder).empty()) return trace + ": a kept list outlived a save";
        } else if (run && dice < 7) {
          trace += " exit";
          const std::map<QString, QByteArray> before = KeptFiles(folder);
          QString keptAs;
          if (!run->Exit(&keptAs)) return trace + ": the list could be neither stored nor kept";
          if (!keptAs.isEmpty()) ++keptExits;
          if (!changed && full && KeptFiles(folder) != before) return trace + ": an exit with nothing changed wrote";
          run.reset();
          SDK_NORVIK_UnInit();
        } else {
          full = !full;
          trace += full ? " fill" : " free";
          if (full)
            smalldisk::Fill(filler);
          else
            QFile::remove(filler);
        }
      }
      if (run) SDK_NORVIK_UnInit();
    }
    // The sequences must have reached the cases that matter.
    if (fullStarts < 10 || keptExits < 10)
      return "too few full-disk starts (" + std::to_string(fullStarts) + ") or kept exits (" +
             std::to_string(keptExits) + ")";
    return "";
  });
  if (out.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// The same data folder mounted through another device (another USB port,
// another loop device) is the same folder: its kept list is taken. Needs
// root and loop devices.
TEST(KeptListOnARealDisk, AListIsTakenWhenItsDiskIsMountedThroughAnotherDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
  QTemporaryDir root;
  const QString image = root.path() + QStringLiteral("/disk.img");
  const QString mnt = root.path() + QStringLiteral("/mnt");
  ASSERT_TRUE(QDir().mkpath(mnt));
  const std::string out = velko_testing::InChild([&]() -> std::string {
    const auto sh = [](const QString& command) {
      return std::system(("(" + command + ") >/dev/null 2>&1").toLocal8Bit().constData()) == 0;
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("SKIP: no mount namespace here");
    if (!sh("truncate -s 8M '" + image + "' && mkfs.ext4 -q -F -b 1024 -m 0 '" + image + "'"))
      return std::string("SKIP: no mkfs.ext4 here");
    // Two loop devices on the one image: the disk seen through two ports.
    QString devices[2];
    for (QString& device : devices) {
      QProcess p;
      p.start(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
      p.waitForFinished(30000);
      device = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
      if (p.exitCode() != 0 || device.isEmpty()) return std::string("SKIP: no loop device here");
    }
    const auto detach = [&] {
      for (const QString& device : devices) sh("losetup -d '" + device + "'");
    };
    std::string result;
    const QString folder = mnt + QStringLiteral("/velko");
    MemoryStore store;
    store.records = {Camera("CAM1").devInfo, Camera("CAM2").devInfo};
    struct stat first {}, second {};
    if (!sh("mount '" + devices[0] + "' '" + mnt + "'")) {
      detach();
      return std::string("SKIP: a loop device cannot be mounted here");
    }
    QDir().mkpath(folder);
    ::stat(QFile::encodeName(folder).constData(), &first);
    QString keptAs;
    {
      store.full = true;
      Session run(store, folder);
      run.Change([](CDeviceList& l) { l.Remove("CAM2"); });
      run.Exit(&keptAs);
    }
    sh("umount '" + mnt + "'");
    if (keptAs.isEmpty() || !keptAs.startsWith(folder)) result = "not kept in the data folder: " + keptAs.toStdString();
    if (result.empty() && !sh("mount '" + devices[1] + "' '" + mnt + "'")) result = "second mount failed";
    if (result.empty()) {
      ::stat(QFile::encodeName(folder).constData(), &second);
      store.full = false;
      Session run(store, folder);
      if (first.st_dev == second.st_dev)
        result = "SKIP: both devices have one number";
      else if (!run.restored.stored)
        result = "not taken: " + run.restored.why.toStdString();
      else if (run.Ids() != IdList{"CAM1"})
        result = "shown: " + QByteArray(run.Ids().join(' ')).toStdString();
      sh("umount '" + mnt + "'");
    }
    detach();
    return result;
  });
  if (out.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// On a full disk: a data folder made at this start gets one paragraph that
// says what happened (not that stored data was opened), a folder that has
// data gets the full-disk paragraph; a private folder that cannot be made
// there is told as the lack of space it is. Needs root for the mount.
TEST(KeptListOnARealDisk, AFullDiskIsToldForWhatItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  QTemporaryDir root;
  const QString mnt = root.path() + QStringLiteral("/mnt");
  ASSERT_TRUE(QDir().mkpath(mnt));
  const std::string out = velko_testing::InChild([&]() -> std::string {
    const std::string mounted = smalldisk::Mount(mnt, "size=1m,nr_inodes=64");
    if (!mounted.empty()) return mounted;
    const QString fresh = mnt + QStringLiteral("/fresh"), used = mnt + QStringLiteral("/used");
    QDir().mkpath(fresh);
    QDir().mkpath(used);
    shelltest::WriteAll(used + QStringLiteral("/users.db"), "x");
    QDir().mkpath(used + QStringLiteral("/norvik-unsaved.devices"));  // the data folder's place cannot be written
    QDir().mkpath(mnt + QStringLiteral("/tmp"));
    smalldisk::Fill(mnt + QStringLiteral("/filler"));
    // No room for a folder either (a tmpfs has a folder's room in inodes).
    for (int i = 0; QFile(mnt + QStringLiteral("/n%1").arg(i)).open(QIODevice::WriteOnly); ++i) {
    }
    std::string result;
    UserStoreReport unusable;
    unusable.state = UserStoreReport::kUnusable;
    storenotice::TakeSnapshot(fresh);
    const QString disk = storenotice::DataDiskText(fresh);
    const QString users = storenotice::UserStoreText(unusable, "admin");
    if (!disk.isEmpty()) result += "a fresh folder got the stored-data paragraph: " + disk.toStdString() + "\n";
    if (!users.contains(QStringLiteral("is new, and its disk is full")) ||
        !users.contains(QStringLiteral("nobody can log in")))
      result += "the fresh folder's paragraph: " + users.toStdString() + "\n";
    storenotice::TakeSnapshot(used);
    if (!storenotice::DataDiskText(used).contains(QStringLiteral("The stored data was opened")))
      result += "a folder with data lost its full-disk paragraph\n";
    storenotice::ResetSnapshot();
    // The private folder's parent on the full disk, missing.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(mnt + QStringLiteral("/home/.cache")));
    qputenv("TMPDIR", QFile::encodeName(mnt + QStringLiteral("/tmp")));
    MemoryStore store;
    unsaveddevices::KeptList kept;
    CDeviceList shown;
    kept.Start(store, used, &shown);
    QString why;
    const QString at = kept.Keep(*List({"A"}), &why);
    if (!at.isEmpty()) result += "kept on a full disk at " + at.toStdString() + "\n";
    const QString space = QString::fromLocal8Bit(std::strerror(ENOSPC));
    if (!why.contains(space) || why.contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
      result += "why: " + why.toStdString() + "\n";
    return result;
  });
  if (out.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << out.substr(6);
  EXPECT_EQ(out, "");
}

// Root with another user's HOME (as sudo may keep it), on an exit that
// cannot store the list: nothing in that home is made or changed, also
// where its cache folder exists; the list is kept where root may, or the
// user is told where it could not be kept.
TEST_F(KeptListTest, RootMakesNothingInAnotherUsersHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const QString home = root.path() + QStringLiteral("/home/someone");
  const auto listing = [&home] { return smalldisk::Listing(home); };
  const QByteArray oldHome = qgetenv("HOME");
  qunsetenv("XDG_CACHE_HOME");
  qputenv("HOME", QFile::encodeName(home));
  qputenv("TMPDIR", QFile::encodeName(home + QStringLiteral("/tmp")));  // the user's own temporary folder
  for (const bool cacheExists : {false, true}) {
    SCOPED_TRACE(cacheExists ? "its .cache exists" : "no .cache");
    QDir(root.path() + QStringLiteral("/home")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/tmp")));
    if (cacheExists) QDir().mkpath(home + QStringLiteral("/.cache"));
    for (const QString& dir : {home, home + QStringLiteral("/tmp"), home + QStringLiteral("/.cache")}) {
      ::chown(QFile::encodeName(dir).constData(), kNobody, kNobody);
      ::chmod(QFile::encodeName(dir).constData(), 0755);
    }
    const QStringList before = listing();
    QDir().mkpath(unsaveddevices::Places(data).first());  // the data folder's place cannot be written
    QString why;
    const QString kept = Keep(*List({"A"}), &why);
    QDir(unsaveddevices::Places(data).first()).removeRecursively();
    EXPECT_TRUE(kept.isEmpty());
    EXPECT_TRUE(why.contains(QStringLiteral("belongs to another user (%1)").arg(kNobody))) << why.toStdString();
    EXPECT_EQ(listing(), before);
  }
  qputenv("HOME", oldHome);
}

// Lists that are not the user's to take: each is left byte for byte, told,
// and the stored list stays.
TEST_F(KeptListTest, AListThatIsNotOursIsLeftAndTold) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<QString(KeptListTest&)> plant;  // returns the file planted
  };
  const Case cases[] = {
      {"a link to a list", false,
       [](KeptListTest& t) {
         QString why;
         const QString real = t.root.path() + QStringLiteral("/elsewhere.devices");
         unsaveddevices::FileDeviceStore file(real, t.data, unsaveddevices::StoredVersion(t.store));
         EXPECT_EQ(List({"X"})->Save(file), 0);
         const QString at = unsaveddevices::Places(t.data).first();
         EXPECT_TRUE(QFile::link(real, at));
         return at;
       }},
      {"another data folder's list", false,
       [](KeptListTest& t) {
         const QString other = t.root.path() + QStringLiteral("/other");
         QDir().mkpath(other);
         unsaveddevices::FileDeviceStore file(unsaveddevices::Places(t.data).first(), other,
                                              unsaveddevices::StoredVersion(t.store));
         EXPECT_EQ(List({"X"})->Save(file), 0);
         return unsaveddevices::Places(t.data).first();
       }},
      {"the list of an earlier folder at the same path", false,
       [](KeptListTest& t) {
         const QString kept = t.KeepPrivately(*List({"X"}));
         QDir(t.data).removeRecursively();
         QDir().mkpath(t.data);  // a new folder at the old path
         return kept;
       }},
      {"a list readable by others", false,
       [](KeptListTest& t) {
         const QString kept = t.Keep(*List({"X"}));
         ::chmod(QFile::encodeName(kept).constData(), 0666);
         return kept;
       }},
      {"another user's list in the user's private folder", true,
       [](KeptListTest& t) {
         const QString kept = t.KeepPrivately(*List({"X"}));
         EXPECT_EQ(::chown(QFile::encodeName(kept).constData(), kNobody, kNobody), 0);
         return kept;
       }},
      {"another user's list in the data folder", true,
       [](KeptListTest& t) {
         const QString kept = t.Keep(*List({"X"}));
         EXPECT_EQ(::chown(QFile::encodeName(kept).constData(), kNobody, kNobody), 0);
         return kept;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;
    QDir(data).removeRecursively();
    QDir(root.path() + QStringLiteral("/cache")).removeRecursively();
    QDir().mkpath(data);
    store.records = {Camera("STORED").devInfo};
    const QString planted = c.plant(*this);
    const QByteArray bytes = shelltest::ReadAll(planted);
    const unsaveddevices::RestoreResult r = Restore();
    EXPECT_TRUE(r.notOurs);
    EXPECT_FALSE(r.stored);
    EXPECT_EQ(r.keptAs, planted);
    EXPECT_FALSE(r.why.isEmpty());
    ASSERT_EQ(store.records.size(), 1u);
    EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("STORED"));
    EXPECT_EQ(shelltest::ReadAll(planted), bytes) << "left as it was";
    QFile::remove(planted);
  }
}

// A private folder made in advance by another user is not used: the list
// goes elsewhere, and a list in it is never taken.
TEST_F(KeptListTest, APrivateFolderMadeByAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const QString own = unsaveddevices::Places(data).first();
  const QString theirs = QFileInfo(unsaveddevices::Places(data).at(1)).path();
  ASSERT_TRUE(QDir().mkpath(theirs));
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kNobody, kNobody), 0);
  ::chmod(QFile::encodeName(theirs).constData(), 0777);
  {
    // Their list, made for this data folder, waiting in their folder.
    store.records = {Camera("STORED").devInfo};
    unsaveddevices::FileDeviceStore file(unsaveddevices::Places(data).at(1), data,
                                         unsaveddevices::StoredVersion(store));
    ASSERT_EQ(List({"THEIRS"})->Save(file), 0);
  }
  EXPECT_TRUE(Restore().keptAs.isEmpty());
  EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("STORED"));

  QDir().mkpath(own);  // the data folder's place cannot be written
  QString why;
  const QString kept = Keep(*List({"MINE"}), &why);
  QDir(own).removeRecursively();
  EXPECT_EQ(kept, unsaveddevices::Places(data).at(2)) << why.toStdString();
  EXPECT_TRUE(QFile::exists(unsaveddevices::Places(data).at(1))) << "their file is not touched";
}

TEST_F(KeptListTest, ADamagedListIsPutAsideOnceAndTold) {
  // Cut short, and a header whose folder line is gone.
  const std::function<void(QByteArray*)> damages[] = {
      [](QByteArray* b) { b->chop(10); },
      [](QByteArray* b) { b->replace(b->indexOf("folder /"), 8, QByteArray(8, '\x7f')); },
  };
  for (const auto& damage : damages) {
    store.records = {Camera("STORED").devInfo};
    const QString kept = Keep(*List({"A"}));
    QByteArray bytes = shelltest::ReadAll(kept);
    damage(&bytes);
    ASSERT_TRUE(shelltest::WriteAll(kept, bytes));
    const unsaveddevices::RestoreResult r = Restore();
    EXPECT_FALSE(r.stored);
    EXPECT_FALSE(r.notOurs);
    EXPECT_FALSE(r.why.isEmpty());
    ASSERT_FALSE(r.damagedAs.isEmpty());
    EXPECT_EQ(shelltest::ReadAll(r.damagedAs), bytes) << "kept byte for byte";
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("STORED"));
    EXPECT_TRUE(Restore().keptAs.isEmpty()) << "told once, not at every start";
  }
}

// The data folder's owner is judged where the folder really is: a link of
// root's to another user's folder is that user's folder.
TEST(DataOwner, TheOwnerIsJudgedThroughLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  QTemporaryDir root;
  const QString theirs = root.path() + QStringLiteral("/theirs");
  ASSERT_TRUE(QDir().mkpath(theirs + QStringLiteral("/velko")));
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(QFile::encodeName(theirs + QStringLiteral("/velko")).constData(), kNobody, kNobody), 0);
  const QString link = root.path() + QStringLiteral("/link");
  ASSERT_TRUE(QFile::link(theirs, link));
  for (const QString& folder : {link, link + QStringLiteral("/velko"), link + QStringLiteral("/velko/not-made-yet")}) {
    EXPECT_EQ(dataowner::FolderOwner(folder), kNobody) << folder.toStdString();
    EXPECT_FALSE(dataowner::RootRefusalText(folder).isEmpty()) << folder.toStdString();
  }
  EXPECT_EQ(dataowner::FolderOwner(root.path()), 0u);
}

}  // namespace
