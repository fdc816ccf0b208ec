// The camera list kept aside at exit, and where the data folder really is.
// A kept list is taken only from a place no other user can write, only when
// it is the user's own and names this data folder; every other file is left
// as it is and told, a damaged one of the user's is put aside once. Cases
// with another user's files need root (the files are given to nobody).
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "dataowner.h"
#include "devicelist.h"
#include "shell_test_util.h"
#include "unsaveddevices.h"

namespace {

constexpr uid_t kNobody = 65534;

class MemoryStore : public IDeviceStore {
 public:
  std::vector<DeviceInfo_s> records;
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    *count = 0;
    for (const DeviceInfo_s& r : records)
      if (*count < max) out[(*count)++] = r;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s* in, int count) override {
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
  // Keeps a list with the data folder's own place taken by a folder, so it
  // goes to the first private folder; returns where.
  QString KeepPrivately(const CDeviceList& list) {
    const QString own = unsaveddevices::Places(data).first();
    QDir().mkpath(own);
    QString why;
    const QString kept = unsaveddevices::Keep(list, data, &why);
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
  QString why;
  const QString kept = unsaveddevices::Keep(*List({"A", "B"}), data, &why);
  EXPECT_EQ(kept, unsaveddevices::Places(data).first());
  unsaveddevices::RestoreResult r = unsaveddevices::Restore(store, data);
  EXPECT_TRUE(r.stored);
  EXPECT_EQ(r.cameras, 2);
  EXPECT_EQ(store.records.size(), 2u);
  EXPECT_FALSE(QFile::exists(kept));

  const QString elsewhere = KeepPrivately(*List({"C"}));
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(elsewhere).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the private folder";
  r = unsaveddevices::Restore(store, data);
  EXPECT_TRUE(r.stored);
  ASSERT_EQ(store.records.size(), 1u);
  EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("C"));
  EXPECT_TRUE(unsaveddevices::Restore(store, data).keptAs.isEmpty()) << "taken once";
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
         unsaveddevices::FileDeviceStore file(real, t.data);
         EXPECT_EQ(List({"X"})->Save(file), 0);
         const QString at = unsaveddevices::Places(t.data).first();
         EXPECT_TRUE(QFile::link(real, at));
         return at;
       }},
      {"another data folder's list", false,
       [](KeptListTest& t) {
         const QString other = t.root.path() + QStringLiteral("/other");
         QDir().mkpath(other);
         unsaveddevices::FileDeviceStore file(unsaveddevices::Places(t.data).first(), other);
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
         QString why;
         const QString kept = unsaveddevices::Keep(*List({"X"}), t.data, &why);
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
         QString why;
         const QString kept = unsaveddevices::Keep(*List({"X"}), t.data, &why);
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
    const unsaveddevices::RestoreResult r = unsaveddevices::Restore(store, data);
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
    unsaveddevices::FileDeviceStore file(unsaveddevices::Places(data).at(1), data);
    ASSERT_EQ(List({"THEIRS"})->Save(file), 0);
  }
  store.records = {Camera("STORED").devInfo};
  EXPECT_TRUE(unsaveddevices::Restore(store, data).keptAs.isEmpty());
  EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("STORED"));

  QDir().mkpath(own);  // the data folder's place cannot be written
  QString why;
  const QString kept = unsaveddevices::Keep(*List({"MINE"}), data, &why);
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
    QString why;
    const QString kept = unsaveddevices::Keep(*List({"A"}), data, &why);
    QByteArray bytes = shelltest::ReadAll(kept);
    damage(&bytes);
    ASSERT_TRUE(shelltest::WriteAll(kept, bytes));
    store.records = {Camera("STORED").devInfo};
    const unsaveddevices::RestoreResult r = unsaveddevices::Restore(store, data);
    EXPECT_FALSE(r.stored);
    EXPECT_FALSE(r.notOurs);
    EXPECT_FALSE(r.why.isEmpty());
    ASSERT_FALSE(r.damagedAs.isEmpty());
    EXPECT_EQ(shelltest::ReadAll(r.damagedAs), bytes) << "kept byte for byte";
    EXPECT_FALSE(QFile::exists(kept));
    EXPECT_EQ(FieldText(store.records[0].szDevId), QByteArray("STORED"));
    EXPECT_TRUE(unsaveddevices::Restore(store, data).keptAs.isEmpty()) << "told once, not at every start";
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
