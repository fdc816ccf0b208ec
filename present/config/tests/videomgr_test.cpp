// The storage page on disks that are folders of a temporary directory: the
// rows built from the storage manager's disk list and settings (after the
// scan, which runs off the GUI thread), the save at start-up and by hand,
// and what storage.db holds afterwards (read back by a fresh storage
// manager, as at the next start).
#include <cstring>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "messagebox.h"
#include "test_log.h"
#include "videomgr.h"

namespace {

using configtest::GB;
using configtest::Machine;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The key storage.db names the disk with this root by.
std::string Key(const std::string& root) { return CStorage::DiskKey(root); }

DiskQuota Quota(const std::string& root, int enabled, int percent) {
  DiskQuota q{};
  std::strncpy(q.root, Key(root).c_str(), sizeof q.root - 1);
  q.enabled = static_cast<uint16_t>(enabled);
  q.percent = static_cast<int16_t>(percent);
  return q;
}

StorSettings Settings(const char* dir, int cover, const std::vector<DiskQuota>& quotas) {
  StorSettings s;
  std::strncpy(s.config.recordDir, dir, sizeof s.config.recordDir - 1);
  s.config.cover = cover;
  s.config.diskCount = static_cast<int32_t>(quotas.size());
  for (const DiskQuota& q : quotas) s.quotas.append(q);
  return s;
}

class StoragePageTest : public testing::Test {
 protected:
  void SetUp() override { CMessageBox::ResetSeam(); }
  void TearDown() override { CMessageBox::ResetSeam(); }

  // A page on a fresh storage manager of the machine (its disks not yet
  // scanned), as at a start; returns once the scan and the start-up save
  // are done.
  QVideoMgr* Page(QVideoMgr::FolderChooser chooser = nullptr) {
    page.reset();
    storage = machine.Storage(false);
    page.reset(new QVideoMgr(storage.get(), std::move(chooser)));
    EXPECT_TRUE(WaitReady());
    return page.get();
  }
  bool WaitReady() {
    QElapsedTimer t;
    t.start();
    while (!page->IsReady() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return page->IsReady();
  }
  template <typename T>
  T* W(const QString& name) {
    T* w = page->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  // Presses Save; the one message shown.
  QString Save() {
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(W<QPushButton>(QStringLiteral("btnSave")), Qt::LeftButton);
    EXPECT_FALSE(page->IsReady()) << "the save runs on the page's job";
    EXPECT_TRUE(WaitReady());
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    if (shown.size() != 1) return QStringLiteral("<%1 messages>").arg(shown.size());
    EXPECT_EQ(shown[0].title, QStringLiteral("Save"));
    return shown[0].text;
  }

  Machine machine;
  std::unique_ptr<CStorage> storage;
  std::unique_ptr<QVideoMgr> page;
};

TEST_F(StoragePageTest, FirstStartTicksEveryDiskAtTwentyAndStoresAtOnce) {
  const std::string home = machine.AddDisk("home", true, 10 * GB, 40 * GB);
  const std::string data = machine.AddDisk("data", false, 150 * GB, 500 * GB);
  ASSERT_FALSE(QFile::exists(machine.app + "/storage.db"));
  Page();

  // Listed as they are filled: the system disk last.
  const QVector<QVideoMgr::DiskRow>& rows = page->DiskRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].root, Q(data));
  EXPECT_EQ(rows[1].root, Q(home));
  for (const QVideoMgr::DiskRow& r : rows) {
    EXPECT_TRUE(r.check->isChecked());
    EXPECT_EQ(r.spin->value(), 20);
    EXPECT_EQ(r.slider->value(), 20);
    EXPECT_EQ(r.check->toolTip(), r.root);
  }
  EXPECT_EQ(rows[0].label->text(), QStringLiteral("(150.00G/500.00G Local disk)"));
  EXPECT_EQ(rows[1].label->text(), QStringLiteral("(10.00G/40.00G Local disk)"));
  EXPECT_TRUE(W<QCheckBox>(QStringLiteral("cbDiskOverWrite"))->isChecked());
  EXPECT_EQ(W<QLineEdit>(QStringLiteral("edtSavePath"))->text(), QStringLiteral("Velko/Record"));
  // The default capture path: below the first disk that is not the system disk.
  EXPECT_EQ(W<QLineEdit>(QStringLiteral("capturelineEdit"))->text(), Q(data + "Velko/Capture"));

  // Written at once, and the record-disk list built (the system disk last).
  const std::unique_ptr<CStorage> next = machine.Storage();
  const StorSettings s = next->GetStorConfig();
  EXPECT_STREQ(s.config.recordDir, "Velko/Record");
  EXPECT_EQ(s.config.cover, 1);
  ASSERT_EQ(s.config.diskCount, 2);
  EXPECT_EQ(s.quotas[0].root, Key(data));
  EXPECT_EQ(s.quotas[0].enabled, 1);
  EXPECT_EQ(s.quotas[0].percent, 20);
  EXPECT_EQ(s.quotas[1].root, Key(home));
  EXPECT_EQ(next->GetCapturePath(), Q(data + "Velko/Capture"));
  const QList<DiskUse> uses = storage->GetDiskUseList();
  ASSERT_EQ(uses.size(), 2);
  EXPECT_STREQ(uses[0].root, data.c_str());
  EXPECT_FLOAT_EQ(uses[0].quotaG, 100.0f);
  EXPECT_STREQ(uses[1].root, home.c_str());
  EXPECT_TRUE(QFile::exists(Q(data + "Velko/Record")));
}

TEST_F(StoragePageTest, StoredSettingsShowAndGoneDisksDropOut) {
  const std::string a = machine.AddDisk("a");
  const std::string gone = machine.AddDisk("gone");
  const std::string b = machine.AddDisk("b");
  ASSERT_TRUE(machine.Storage()->SaveStorageConfig(
      machine.dir.path() + "/shots", Settings("Rec/Cam", 0, {Quota(gone, 1, 50), Quota(b, 0, 35), Quota(a, 1, 70)})));
  machine.RemoveDisk(gone);
  const std::string fresh = machine.AddDisk("fresh");
  Page();

  const QVector<QVideoMgr::DiskRow>& rows = page->DiskRows();
  ASSERT_EQ(rows.size(), 3);
  struct Want {
    std::string root;
    bool checked;
    int percent;
  } const want[] = {{a, true, 70}, {b, false, 35}, {fresh, true, 20}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].root, Q(want[i].root)) << i;
    EXPECT_EQ(rows[i].check->isChecked(), want[i].checked) << i;
    EXPECT_EQ(rows[i].spin->value(), want[i].percent) << i;
    EXPECT_EQ(rows[i].slider->value(), want[i].percent) << i;
  }
  EXPECT_FALSE(W<QCheckBox>(QStringLiteral("cbDiskOverWrite"))->isChecked());
  EXPECT_EQ(W<QLineEdit>(QStringLiteral("edtSavePath"))->text(), QStringLiteral("Rec/Cam"));
  EXPECT_EQ(W<QLineEdit>(QStringLiteral("capturelineEdit"))->text(), machine.dir.path() + "/shots");

  // The start-up save dropped the disk that is gone and took the new one.
  const StorSettings s = machine.Storage()->GetStorConfig();
  ASSERT_EQ(s.config.diskCount, 3);
  EXPECT_EQ(s.quotas[0].root, Key(a));
  EXPECT_EQ(s.quotas[2].root, Key(fresh));
  EXPECT_EQ(s.quotas[1].enabled, 0);
  EXPECT_EQ(s.quotas[1].percent, 35);
}

TEST_F(StoragePageTest, SliderAndSpinBoxAreTiedAndTheSpinBoxIsSaved) {
  machine.AddDisk("a");
  Page();
  const QVideoMgr::DiskRow row = page->DiskRows().at(0);
  row.slider->setValue(63);
  EXPECT_EQ(row.spin->value(), 63);
  row.spin->setValue(7);
  EXPECT_EQ(row.slider->value(), 7);
  row.check->setChecked(false);
  W<QCheckBox>(QStringLiteral("cbDiskOverWrite"))->setChecked(false);
  // Saved as asked, and the user learns that nothing can be recorded.
  EXPECT_EQ(Save(), QStringLiteral("The storage settings were saved, but no disk is ticked with a share above 0 %: nothing can be "
                         "recorded until a disk is ticked."));
  const StorSettings s = machine.Storage()->GetStorConfig();
  ASSERT_EQ(s.config.diskCount, 1);
  EXPECT_EQ(s.quotas[0].percent, 7);
  EXPECT_EQ(s.quotas[0].enabled, 0);
  EXPECT_EQ(s.config.cover, 0);
  EXPECT_TRUE(storage->GetDiskUseList().isEmpty()) << "an unticked disk takes no recordings";
}

TEST_F(StoragePageTest, FolderChooserAndSaveCarryTheCapturePath) {
  machine.AddDisk("a");
  QString answer;
  QStringList asked;
  Page([&](QWidget*, const QString& caption, const QString& start) {
    asked << caption << start;
    return answer;
  });
  QLineEdit* capture = W<QLineEdit>(QStringLiteral("capturelineEdit"));
  EXPECT_FALSE(capture->isEnabled());
  const QString before = capture->text();
  QSignalSpy relayed(page.get(), &QVideoMgr::SendCapPathToConfig);

  // Cancelled: nothing changes.
  testlog::Clear();
  QTest::mouseClick(W<QPushButton>(QStringLiteral("pathButton")), Qt::LeftButton);
  EXPECT_EQ(asked, (QStringList{QStringLiteral("Select the folder"), before}));
  EXPECT_EQ(capture->text(), before);
  EXPECT_TRUE(testlog::Contains("Has not select any directory!!!"));

  // Chosen (backslashes stored as "/"), then saved and relayed.
  answer = machine.dir.path() + QStringLiteral("/pics\\today");
  QTest::mouseClick(W<QPushButton>(QStringLiteral("pathButton")), Qt::LeftButton);
  EXPECT_EQ(capture->text(), answer);
  EXPECT_TRUE(relayed.isEmpty()) << "nothing is saved before Save";
  EXPECT_EQ(Save(), QStringLiteral("Save storage set successfully. It will take effect from next recording starts."));
  ASSERT_EQ(relayed.size(), 1);
  EXPECT_EQ(relayed[0][0].toString(), answer);
  EXPECT_EQ(machine.Storage()->GetCapturePath(), machine.dir.path() + QStringLiteral("/pics/today"));
}

// Without a disk row the page still saves: the capture path the user chose
// must survive the next start.
TEST_F(StoragePageTest, SaveWithoutDisksKeepsTheCapturePath) {
  const QString chosen = machine.dir.path() + QStringLiteral("/shots");
  Page([&](QWidget*, const QString&, const QString&) { return chosen; });
  EXPECT_TRUE(page->DiskRows().isEmpty());
  QTest::mouseClick(W<QPushButton>(QStringLiteral("pathButton")), Qt::LeftButton);
  W<QCheckBox>(QStringLiteral("cbDiskOverWrite"))->setChecked(false);
  EXPECT_EQ(Save(), QStringLiteral("The storage settings were saved, but no disk is ticked with a share above 0 %: nothing can be "
                         "recorded until a disk is ticked."));
  EXPECT_TRUE(QFile::exists(chosen));

  Page();
  EXPECT_EQ(W<QLineEdit>(QStringLiteral("capturelineEdit"))->text(), chosen);
  EXPECT_FALSE(W<QCheckBox>(QStringLiteral("cbDiskOverWrite"))->isChecked()) << "the saved switch, not the default";
  EXPECT_TRUE(storage->GetDiskUseList().isEmpty());
}

TEST_F(StoragePageTest, AFailedSaveIsReportedAndKeepsTheFormerSettings) {
  machine.AddDisk("a");
  Page();
  page->DiskRows().at(0).spin->setValue(55);
  // storage.db cannot be replaced: its temporary name is taken by a folder.
  ASSERT_TRUE(QDir().mkpath(machine.app + "/storage.db.tmp"));
  EXPECT_EQ(Save(), QStringLiteral("Failed to open the storage configuration file!"));
  EXPECT_EQ(machine.Storage()->GetStorConfig().quotas.at(0).percent, 20);
  EXPECT_EQ(storage->GetStorConfig().quotas.at(0).percent, 20);
}

// More disks than the storage group shows: the rows scroll, and the
// overwrite switch and Save stay inside the group.
TEST_F(StoragePageTest, ManyDisksScrollInsideTheGroup) {
  for (int i = 0; i < 8; ++i) machine.AddDisk("disk" + std::to_string(i));
  Page();
  page->show();
  ASSERT_EQ(page->DiskRows().size(), 8);
  QWidget* group = W<QWidget>(QStringLiteral("storageGBox"));
  auto* area = W<QScrollArea>(QStringLiteral("diskArea"));
  EXPECT_EQ(area->height(), QVideoMgr::kVisibleRows * 30);
  EXPECT_GT(area->widget()->height(), area->height());
  for (const char* name : {"cbDiskOverWrite", "btnSave"}) {
    const QRect r = W<QWidget>(QString::fromLatin1(name))->geometry();
    EXPECT_TRUE(group->rect().contains(r)) << name;
    EXPECT_GE(r.top(), area->geometry().bottom()) << name;
  }
  EXPECT_TRUE(group->rect().contains(area->geometry()));
}

TEST_F(StoragePageTest, RecordCountNeverGoesBelowZero) {
  Page();
  page->AddRecordCount(-1);
  EXPECT_EQ(storage->GetRecordCount(), 0);
  page->AddRecordCount(1);
  page->AddRecordCount(1);
  page->AddRecordCount(-1);
  EXPECT_EQ(storage->GetRecordCount(), 1);
}

}  // namespace
