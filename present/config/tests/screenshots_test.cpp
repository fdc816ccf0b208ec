// Pictures of each page of the settings dialog in English and German, for a
// person to look at:
//   VELKO_SCREENSHOTS=/some/folder build/bin/velko_config_tests --gtest_filter='*ConfigScreenshots*'
// (under Xvfb with QT_QPA_PLATFORM=xcb for native drawing). Without the
// variable the pictures go to a temporary folder and are only checked to exist.
#include <condition_variable>
#include <mutex>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>

#include "config_fixtures.h"
#include "configmgr.h"
#include "logmgr.h"
#include "userstore.h"

namespace {

using configtest::Entry;
using configtest::GB;
using configtest::Machine;

// A user store with no account: Init succeeds, the user list is empty, and every login or password
// change answers USER_NO_SUCH_USER, so the users page can be drawn without any store on disk.
class NoUsers : public IUserStore {
 public:
  int Init() override { return 0; }
  void UnInit() override {}
  QList<QByteArray> Users() override { return {}; }
  int Login(const QByteArray&, const QByteArray&) override { return USER_NO_SUCH_USER; }
  int ChangePassword(const QByteArray&, const QByteArray&, const QByteArray&) override { return USER_NO_SUCH_USER; }
  QByteArray InitialUser() override { return QByteArray(); }
};

// A machine whose disk list takes until the test releases it, and then
// has no disk.
struct SlowDisks : IDiskProvider {
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  // Blocks the scan on the condition variable until Release sets go; the predicate form also
  // returns at once if Release came first, and it waits on through spurious wakeups.
  std::vector<Disk> ListDisks() override {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [this] { return go; });
    return {};
  }
  bool Space(const std::string&, uint64_t*, uint64_t*) override { return false; }
  // Setting go under the lock before notify_all means a ListDisks that has not yet started waiting
  // still sees go and never sleeps.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
    released.notify_all();
  }
};

// The parameter picks the language: 1 loads the German translation and names pictures "_de", any
// other value loads English and names them "_en".
class ConfigScreenshots : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const QByteArray env = qgetenv("VELKO_SCREENSHOTS");
    folder_ = env.isEmpty() ? temp_.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder_);
    const QString qm = QStringLiteral(VELKO_LANGUAGE_DIR) +
                       (GetParam() == 1 ? QStringLiteral("/translate_en2gm.qm") : QStringLiteral("/translate_en.qm"));
    ASSERT_TRUE(translator_.load(qm)) << qm.toStdString();
    // Installed before each test builds its dialog, so every page is created with the chosen
    // texts; TearDown removes it so the next parameter starts without it.
    QCoreApplication::installTranslator(&translator_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  // Shows the widget, waits until it is exposed, then runs pending events so layout and paint are
  // done before the grab; e.g. name "config_log" in German gives "<folder>/config_log_de.png".
  void Save(QWidget* w, const char* name) {
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    const QString lang = GetParam() == 1 ? QStringLiteral("de") : QStringLiteral("en");
    const QString path = folder_ + QStringLiteral("/%1_%2.png").arg(QLatin1String(name), lang);
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
    EXPECT_GT(QImage(path).width(), 600);
  }

  QTemporaryDir temp_;
  QString folder_;
  QTranslator translator_;
};

TEST_P(ConfigScreenshots, EveryPage) {
  Machine machine;
  machine.AddDisk("home/user", true, 35.5 * GB, 228.4 * GB);
  machine.AddDisk("media/recordings", false, 1480.25 * GB, 1863.0 * GB);
  machine.AddDisk("srv/a-very-long-mount-point-name/for-video", false, 3.2 * GB, 931.5 * GB);
  std::unique_ptr<CStorage> storage = machine.Storage();
  NoUsers users;
  ConfigServices services;
  services.storage = storage.get();
  services.users = &users;
  // Eight scripted entries whose times differ only in the minute digit: for n = 3 the time is
  // "2026-12-14 09:03:15". The last text is longer than its column, to show the tool tip.
  services.readLog = [](LogInfo_s* entries, int, int* count) {
    const char* texts[] = {"User login", "Device: Front door (CAM-0001) Online", "Device: Garden (CAM-0002) Offline",
                           "Add device: Porch (CAM-0003)", "Rename: Back yard (CAM-0003)",
                           "Change Password: Back yard (CAM-0003)", "Remove device: Garden (CAM-0002)",
                           "A long entry whose text is wider than its column, so that its tool tip carries the rest of "
                           "it for a person to read"};
    int n = 0;
    for (const char* t : texts) {
      entries[n] = Entry(QByteArray("2026-12-14 09:0") + QByteArray::number(n) + ":15", "admin", t);
      ++n;
    }
    *count = n;
    return 0;
  };
  QConfigMgr dialog(services);
  dialog.SetUserInfo("admin");
  dialog.move(40, 40);
  Save(&dialog, "config_users");
  QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("videoButton")), Qt::LeftButton);
  // The storage page scans off the GUI thread; grabbing before it is ready would picture the
  // scanning state instead of the disk rows.
  ASSERT_TRUE(configtest::WaitReady(dialog.StoragePage()));
  Save(&dialog, "config_storage");
  QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("logButton")), Qt::LeftButton);
  Save(&dialog, "config_log");

  // A machine with more disks than the group shows: the rows scroll.
  for (int i = 0; i < 5; ++i) machine.AddDisk("mnt/disk" + std::to_string(i), false, (40 + i) * GB, 500 * GB);
  std::unique_ptr<CStorage> more = machine.Storage();
  services.storage = more.get();
  QConfigMgr many(services);
  many.move(40, 40);
  QTest::mouseClick(many.findChild<QPushButton*>(QStringLiteral("videoButton")), Qt::LeftButton);
  ASSERT_TRUE(configtest::WaitReady(many.StoragePage()));
  Save(&many, "config_storage_many");

  // While the disks are being looked at, and a machine without a disk to
  // record on.
  auto slow = std::make_shared<SlowDisks>();
  CStorage scanning(machine.app, slow, false);
  services.storage = &scanning;
  {
    QConfigMgr looking(services);
    looking.move(40, 40);
    QTest::mouseClick(looking.findChild<QPushButton*>(QStringLiteral("videoButton")), Qt::LeftButton);
    // Grabbed while ListDisks is still blocked, so this picture shows the page during the scan.
    Save(&looking, "config_storage_scanning");
    // Release must come before the wait: until it does, the scan cannot end and the page cannot
    // become ready.
    slow->Release();
    ASSERT_TRUE(configtest::WaitReady(looking.StoragePage()));
    Save(&looking, "config_storage_nodisk");
  }
}

// The name generator turns the parameters 0 and 1 into "English" and "German" in the test names,
// which --gtest_filter can select.
INSTANTIATE_TEST_SUITE_P(Languages, ConfigScreenshots, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("German") : std::string("English");
                         });

}  // namespace
