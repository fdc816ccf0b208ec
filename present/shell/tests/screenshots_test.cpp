// Pictures of each form in English and German, for a person to look at:
//   VELKO_SCREENSHOTS=/some/folder build/bin/velko_shell_tests --gtest_filter='Screenshots*'
// (under Xvfb with QT_QPA_PLATFORM=xcb for native drawing). Without the
// variable the pictures go to a temporary folder and are only checked to exist.
#include <cstring>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

#include "aboutdlg.h"
#include "client.h"
#include "devicelist.h"
#include "login.h"
#include "messagebox.h"
#include "passwd.h"
#include "tipwidget.h"
#include "userstore.h"

namespace {

class OneUserStore : public IUserStore {
 public:
  int Init() override { return 0; }
  void UnInit() override {}
  QList<QByteArray> Users() override { return {"admin"}; }
  int Login(const QByteArray&, const QByteArray&) override { return USER_WRONG_PASSWORD; }
  int ChangePassword(const QByteArray&, const QByteArray&, const QByteArray&) override { return 0; }
  QByteArray InitialUser() override { return "admin"; }
};

class Screenshots : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const QByteArray env = qgetenv("VELKO_SCREENSHOTS");
    folder_ = env.isEmpty() ? temp_.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder_);
    const QString qm = QCoreApplication::applicationDirPath() +
                       (GetParam() == 1 ? QStringLiteral("/language/translate_en2gm.qm")
                                        : QStringLiteral("/language/translate_en.qm"));
    ASSERT_TRUE(translator_.load(qm));
    QCoreApplication::installTranslator(&translator_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  void Save(QWidget* w, const char* name) {
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    const QString path = folder_ + QStringLiteral("/%1_%2.png").arg(QLatin1String(name), Lang());
    ASSERT_TRUE(w->grab().save(path)) << path.toStdString();
    EXPECT_GT(QImage(path).width(), 100);
  }
  QString Lang() const { return GetParam() == 1 ? QStringLiteral("de") : QStringLiteral("en"); }

  QTemporaryDir temp_;
  QString folder_;
  QTranslator translator_;
};

TEST_P(Screenshots, LoginAboutAndNotice) {
  OneUserStore store;
  QLogin login(&store);
  Save(&login, "login");
  login.findChild<QPushButton*>(QStringLiteral("setButton"))->click();
  Save(&login, "login_settings");
  QAboutDlg about;
  Save(&about, "about");
  QPasswd prompt;
  prompt.SetDeviceInfo("CAM0001", "Entrance");
  Save(&prompt, "password_prompt");
  QTipWidget tip;
  tip.ShowTipWithPixmap(QStringLiteral("Snapshot"), QStringLiteral("The picture was saved."),
                        QStringLiteral(":/images/loginTitle.png"));
  tip.MoveTimer()->stop();
  Save(&tip, "notice");
  // The message box, grabbed while it runs and then answered.
  QTimer::singleShot(0, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    Save(box, "message");
    box->button(QMessageBox::No)->click();
  });
  CMessageBox().showMessage(QCoreApplication::translate("QLogin", "Login"),
                            QCoreApplication::translate("QLogin", "Username does not exist!"), true);
}

// The main window after a login, with three cameras (one online).
class ThreeCameras : public IDeviceStore {
 public:
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    const char* names[] = {"Entrance", "Parking lot", "Warehouse"};
    *count = 0;
    for (int i = 0; i < 3 && i < max; ++i) {
      std::memset(&out[i], 0, sizeof(DeviceInfo_s));
      SetFieldText(out[i].szDevId, "CAM-" + QByteArray::number(i + 1));
      SetFieldText(out[i].szName, names[i]);
      out[i].byType = DEVICE_TYPE_P2P;
      ++*count;
    }
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s*, int) override { return 0; }
};

TEST_P(Screenshots, MainWindow) {
  ThreeCameras store;
  ClientServices services;
  services.eventStartup = [](const char*) { return 0; };
  services.discoveryStartup = [](const char*) { return 0; };
  services.discoverySetCallback = [](void*) { return 0; };
  services.discoveryCleanup = [] { return 0; };
  services.norvikInit = [](const char*) { return 0; };
  services.norvikUnInit = [] { return 0; };
  services.deviceStore = &store;
  Client client("192.0.2.10", nullptr, services);
  client.setLoginUser("admin");
  client.SetDeviceState("CAM-1", STATE_ONLINE);
  client.setGeometry(0, 0, 1275, 720);
  Save(&client, "main_window");
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "German" : "English");
                         });

}  // namespace
