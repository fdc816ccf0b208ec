// The property dialog and the alarm log search with real peers: the main
// window on the real libraries, the fake platform server and a simulated
// camera (camsim in another process, reached through the connection layer's
// directory). A rename and a password change are stored at once; the camera
// refuses a wrong old password and takes the right one; its alarm log of
// several batches is listed newest first; a camera that stops answering ends
// the search after its answer time.
#include <signal.h>

#include <cstdlib>
#include <cstring>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <QTest>
#include <gtest/gtest.h>

#include "alarmsearch.h"
#include "client.h"
#include "fakeplatform.h"
#include "log.h"
#include "messagebox.h"
#include "norvik.h"
#include "passwdfrm.h"
#include "passwordcipher.h"
#include "peerlink_fixture.h"
#include "propertydial.h"
#include "renamefrm.h"
#include "road_util.h"
#include "settings.h"
#include "shell_test_util.h"

namespace {

using shelltest::NextMessage;
using shelltest::OpenStoreDevices;

// Whether every thread of the process has stopped. A SIGSTOP is carried out
// by the process's own threads as they next run: on a busy machine the
// others may go on for a while (and answer a query sent meanwhile).
bool AllThreadsStopped(pid_t pid) {
  const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
  const QStringList threads = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  if (threads.isEmpty()) return false;
  for (const QString& thread : threads) {
    QFile stat(tasks.filePath(thread + QStringLiteral("/stat")));
    if (!stat.open(QIODevice::ReadOnly)) return false;  // ended meanwhile: look again
    const QByteArray text = stat.readAll();
    const int name = text.lastIndexOf(')');  // the state follows the name in brackets
    if (name < 0 || name + 2 >= text.size()) return false;
    const char state = text[name + 2];
    if (state != 'T' && state != 't') return false;
  }
  return true;
}

QByteArray StoredPassword(const DeviceInfo_s& record) {
  char plain[kPasswordFieldBytes] = {};
  EXPECT_EQ(DecodePassword(record.szPasswd, plain), PWD_OK);
  return QByteArray(plain);
}

TEST(PropertyAlarmRoad, RenamePasswordChangeAndAlarmLogWithTheCamera) {
  peerlink::testkit::LocalDirectory dir;
  ASSERT_TRUE(dir.ok());
  setenv("VELKO_PEERLINK_INIT", dir.init_string().c_str(), 1);
  const std::string peer = peerlink::testkit::unique_id("PROPERTY");

  fakeplatform::Server platform;
  fakeplatform::Config config;
  config.locatorPort = 0;
  config.deviceLocatorPort = -1;
  config.platformPort = 0;
  config.logPort = -1;
  config.featurePort = -1;
  config.accounts = {{"road", "road-pass"}};
  config.cameras = {{"VLK0002", peer}};
  std::string error;
  ASSERT_EQ(platform.Start(config, &error), 0) << error;
  ASSERT_EQ(P2P_Client_SDK_Set_Option("platform_ip", "127.0.0.1"), 0);
  ASSERT_EQ(P2P_Client_SDK_Set_Option("locator_port", std::to_string(platform.LocatorPort()).c_str()), 0);

  QTemporaryDir camDir, store;
  peerlink::testkit::ChildProcess camera;
  ASSERT_TRUE(camera.start({peerlink::testkit::helper_path("camsim"), "--id", peer, "--dir",
                            camDir.path().toStdString(), "--password", "111", "--synthetic", "--records", "0",
                            "--no-echo"},  // its answers carry no sequence number, as many cameras' do
                           {"VELKO_PEERLINK_INIT=" + dir.init_string()}));
  VelkoSettings::Instance().SetPlatformAccount(QStringLiteral("road"), QStringLiteral("road-pass"));
  const uint8_t key[16] = {9, 8, 7};
  SetPasswordKey(key);

  // The camera is in the store already, with its password encrypted.
  DeviceInfo_s seeded;
  std::memset(&seeded, 0, sizeof(seeded));
  SetFieldText(seeded.szDevId, "VLK0002");
  SetFieldText(seeded.szName, "Gate");
  SetFieldText(seeded.szLicense, QByteArray::fromStdString(peer));
  seeded.byType = DEVICE_TYPE_P2P;
  ASSERT_EQ(EncodePassword("111", seeded.szPasswd), PWD_OK);
  ASSERT_EQ(SDK_NORVIK_Init(QFile::encodeName(store.path()).constData()), 0);
  ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(&seeded, 1), 0);
  SDK_NORVIK_UnInit();

  CMessageBox::ResetSeam();
  {
    Client client("127.0.0.1", nullptr, shelltest::RealServices(store.path(), false));
    client.startP2PRegister("admin", "", "127.0.0.1");
    const QString logFile = GetAppDirPath() + QStringLiteral("/log/Velko.log");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shelltest::ReadAll(logFile).contains("P2P_Client_SDK_Register success"); }, 60000));
    QPropertyDial* property = client.PropertyDialog();
    property->show();
    property->SetDevId(QStringLiteral("VLK0002"));
    auto edit = [](QWidget* form, const char* name) {
      return form->findChild<QLineEdit*>(QString::fromLatin1(name));
    };
    auto press = [](QWidget* form, const char* button) {
      for (int i = 0; i < 4; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
      form->findChild<QPushButton*>(QString::fromLatin1(button))->click();
      const QString text = NextMessage();
      CMessageBox::ResetSeam();
      return text;
    };

    // Rename: the list, the tree and the store take the new name at once.
    QRenameFrm* rename = property->RenameForm();
    edit(rename, "nameLineEdit")->setText(QStringLiteral("Gate west"));
    EXPECT_EQ(press(rename, "confirmButton"), QStringLiteral("Modify successful !"));
    DvrListInfo_s listed;
    ASSERT_TRUE(client.DeviceList().Find("VLK0002", &listed));
    EXPECT_EQ(FieldText(listed.devInfo.szName), QByteArray("Gate west"));
    ASSERT_EQ(client.StateList().size(), 1);
    EXPECT_EQ(client.StateList()[0].item->text(0), QStringLiteral("Gate west"));
    std::vector<DeviceInfo_s> records = OpenStoreDevices();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(FieldText(records[0].szName), QByteArray("Gate west"));
    EXPECT_EQ(StoredPassword(records[0]), QByteArray("111"));

    // A wrong old password, as the camera judges it (camsim may still be
    // starting: until it listens the session cannot come up).
    QPasswdFrm* change = property->PasswordForm();
    property->on_passwdButton_clicked();
    auto typeChange = [&](const char* oldPw, const char* newPw) {
      edit(change, "oldpassLineEdit")->setText(QString::fromLatin1(oldPw));
      edit(change, "newpassLineEdit")->setText(QString::fromLatin1(newPw));
      edit(change, "confirmpassLineEdit")->setText(QString::fromLatin1(newPw));
    };
    QString text;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          typeChange("999", "abc123");
          text = press(change, "changeButton");
          return !text.startsWith(QStringLiteral("Unable to connect device"));
        },
        120000));
    EXPECT_EQ(text, QStringLiteral("Change device [Gate west] Password failed, Please enter the correct old password !"));
    EXPECT_EQ(StoredPassword(OpenStoreDevices()[0]), QByteArray("111"));

    // The right one: the camera takes the new password and the store has it.
    typeChange("111", "abc123");
    EXPECT_EQ(press(change, "changeButton"), QStringLiteral("Modify successful !"));
    ASSERT_TRUE(client.DeviceList().Find("VLK0002", &listed));
    EXPECT_EQ(FieldText(listed.devInfo.szPasswd), QByteArray("abc123"));
    EXPECT_EQ(StoredPassword(OpenStoreDevices()[0]), QByteArray("abc123"));
    EXPECT_FALSE(shelltest::ReadAll(logFile).contains("abc123"));

    // The session is up now: the probe finds the camera online and hands it
    // to the alarm search.
    QAlarmSearch* search = client.AlarmSearchDialog();
    auto* combo = search->findChild<QComboBox*>(QStringLiteral("idComboBox"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          client.ProbeNow();
          return QTest::qWaitFor([&] { return combo->count() == 1; }, 2000);
        },
        60000));
    EXPECT_EQ(combo->itemText(0), QStringLiteral("Gate west"));
    // The search's clock moves only when the test says: a slow machine never
    // ends a search early.
    const auto base = std::chrono::steady_clock::now();
    std::chrono::seconds later{0};
    search->SetClock([&] { return base + later; });
    search->show();
    const QDateTime now = QDateTime::currentDateTime();
    search->findChild<QDateTimeEdit*>(QStringLiteral("beginTime"))->setDateTime(now.addDays(-2));
    search->findChild<QDateTimeEdit*>(QStringLiteral("endTime"))->setDateTime(now.addSecs(60));
    auto* table = search->findChild<QTableWidget*>(QStringLiteral("alarmTable"));
    // camsim keeps 48 alarms of the last day, half an hour apart, and sends
    // them in batches of 20 (three messages), checked with the new password.
    for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);  // no box may wait for a person
    search->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->Working() && !search->Searching(); }, 60000));
    EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
    CMessageBox::ResetSeam();
    ASSERT_EQ(table->rowCount(), 48);
    QStringList times;
    for (int row = 0; row < table->rowCount(); ++row) {
      EXPECT_EQ(table->item(row, 0)->text(), QString::number(row + 1));
      EXPECT_EQ(table->item(row, 1)->text(), QStringLiteral("VLK0002"));
      times << table->item(row, 2)->text();
    }
    QStringList newestFirst = times;
    std::sort(newestFirst.begin(), newestFirst.end(), std::greater<QString>());
    EXPECT_EQ(times, newestFirst);
    EXPECT_EQ(QSet<QString>(times.begin(), times.end()).size(), 48);  // no entry twice

    // A camera that stops answering: the search ends after its answer time
    // (the dialog's clock is moved on) and Search works again.
    ASSERT_EQ(kill(camera.pid(), SIGSTOP), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return AllThreadsStopped(camera.pid()); }, 60000));
    search->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->Working(); }, 60000));
    EXPECT_TRUE(search->Searching());
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    later = QAlarmSearch::kAnswerTime + std::chrono::seconds(1);
    EXPECT_EQ(NextMessage(), QStringLiteral("Camera VLK0002 did not answer the alarm log query in time."));
    EXPECT_FALSE(search->Searching());
    ASSERT_EQ(kill(camera.pid(), SIGCONT), 0);
    CMessageBox::ResetSeam();
  }
  ClearPasswordKey();
  P2P_Client_SDK_Set_Option("locator_port", "0");
  unsetenv("VELKO_PEERLINK_INIT");
}

}  // namespace
