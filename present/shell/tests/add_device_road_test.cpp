// The roads of adding a camera with real peers: the manual add against the
// fake platform server and a simulated camera (camsim in another process,
// reached through the connection layer's directory), a camera found by ONVIF
// discovery (the discovery responder announcing the ONVIF test device) added
// as an ONVIF camera, and every change in the device manager's store at once,
// so that it survives a kill of the program.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "OnvifResponder.h"
#include "OnvifTestDevice.h"
#include "adddevice.h"
#include "client.h"
#include "fake_camera_calls.h"
#include "fakeplatform.h"
#include "log.h"
#include "manualdial.h"
#include "messagebox.h"
#include "norvik.h"
#include "norvik_onvif.h"
#include "passwordcipher.h"
#include "peerlink_fixture.h"
#include "road_util.h"
#include "settings.h"
#include "shell_test_util.h"

namespace {

using shelltest::NextMessage;
using shelltest::RealServices;
using shelltest::StoredDevices;

// Three presses of Add on the manual dialog against one registered client: an ID the fake platform
// does not know, a password the simulated camera refuses, then the right one. After the client is
// gone, the store folder is read back.
TEST(AddDeviceRoad, ManualAddChecksThePasswordWithTheCamera) {
  peerlink::testkit::LocalDirectory dir;
  ASSERT_TRUE(dir.ok());
  // The child gets the same init string in its environment (see camera.start below), so this
  // process and camsim find each other through one directory; the variable is unset at the end so
  // later tests do not inherit it.
  setenv("VELKO_PEERLINK_INIT", dir.init_string().c_str(), 1);
  // The platform maps VLK0001 to this peer ID, camsim registers under it, and the listed camera
  // must carry it as its license.
  const std::string peer = peerlink::testkit::unique_id("MANUAL");

  fakeplatform::Server platform;
  fakeplatform::Config config;
  // Port numbers are not fixed in the test: the locator port the server ends up with is read back
  // through LocatorPort() and handed to the client SDK below.
  config.locatorPort = 0;
  config.deviceLocatorPort = -1;
  config.platformPort = 0;
  config.logPort = -1;
  config.featurePort = -1;
  config.accounts = {{"road", "road-pass"}};
  // Only VLK0001 is in the platform's camera list, which is why VLK0009 is answered with "ID is
  // not correct !".
  config.cameras = {{"VLK0001", peer}};
  std::string error;
  ASSERT_EQ(platform.Start(config, &error), 0) << error;
  ASSERT_EQ(P2P_Client_SDK_Set_Option("platform_ip", "127.0.0.1"), 0);
  ASSERT_EQ(P2P_Client_SDK_Set_Option("locator_port", std::to_string(platform.LocatorPort()).c_str()), 0);

  QTemporaryDir camDir, store;
  peerlink::testkit::ChildProcess camera;
  // camsim's password is 111, the one the third attempt types; 999 must be refused by the camera
  // itself.
  ASSERT_TRUE(camera.start({peerlink::testkit::helper_path("camsim"), "--id", peer, "--dir",
                            camDir.path().toStdString(), "--password", "111", "--synthetic", "--records", "0",
                            "--no-echo"},  // its answers carry no sequence number, as many cameras' do
                           {"VELKO_PEERLINK_INIT=" + dir.init_string()}));
  // The account must match config.accounts above, or registration would not succeed.
  VelkoSettings::Instance().SetPlatformAccount(QStringLiteral("road"), QStringLiteral("road-pass"));
  const uint8_t key[16] = {7, 1, 2};
  // The same key is used later by DecodePassword on the stored record, and ClearPasswordKey
  // removes it at the end.
  SetPasswordKey(key);
  CMessageBox::ResetSeam();
  {
    Client client("127.0.0.1", nullptr, RealServices(store.path(), false));
    client.startP2PRegister("admin", "", "127.0.0.1");
    const QString logFile = GetAppDirPath() + QStringLiteral("/log/Velko.log");
    // Registration is only seen in the log file, so the test polls it for up to 60 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shelltest::ReadAll(logFile).contains("P2P_Client_SDK_Register success"); }, 60000));

    QManualDial* dial = client.AddDeviceDialog()->ManualDialog();
    dial->show();
    auto type = [&](const char* id, const char* name, const char* password) {
      dial->findChild<QLineEdit*>(QStringLiteral("idLineEdit"))->setText(QString::fromLatin1(id));
      dial->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QString::fromLatin1(name));
      dial->findChild<QLineEdit*>(QStringLiteral("passwdLineEdit"))->setText(QString::fromLatin1(password));
    };
    auto add = [&] {
      // Four Ok answers are queued so any box the add raises is answered. Each add takes the first
      // message and then resets the seam, so answers left over do not reach the next add.
      for (int i = 0; i < 4; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
      dial->findChild<QPushButton*>(QStringLiteral("addButton"))->click();
      const QString text = NextMessage();
      CMessageBox::ResetSeam();
      return text;
    };

    // An ID the platform does not know.
    type("VLK0009", "Front", "111");
    EXPECT_EQ(add(), QStringLiteral("ID is not correct !"));
    // A wrong password, as the camera judges it (camsim may still be starting:
    // until it listens the session cannot come up).
    type("vLK0001", "Front", "999");  // the first letter is taken in upper case
    QString text;
    // Add is pressed again while the answer still starts with "Unable to connect device", for up
    // to 120 s. The first other answer is the camera's verdict on 999.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          text = add();
          return !text.startsWith(QStringLiteral("Unable to connect device"));
        },
        120000));
    EXPECT_EQ(text, QStringLiteral("Password incorrect!"));
    // A refused password is left in the field rather than cleared.
    EXPECT_EQ(dial->findChild<QLineEdit*>(QStringLiteral("passwdLineEdit"))->text(), QStringLiteral("999"));

    type("vLK0001", "Front", "111");
    EXPECT_EQ(add(), QStringLiteral("Manually add device(Front) successfully!"));
    DvrListInfo_s listed;
    // The ID is found in upper case, so "vLK0001" was listed as VLK0001.
    ASSERT_TRUE(client.DeviceList().Find("VLK0001", &listed));
    EXPECT_EQ(listed.devInfo.byType, DEVICE_TYPE_P2P);
    // The license is the peer ID that the platform gave for VLK0001.
    EXPECT_EQ(FieldText(listed.devInfo.szLicense), QByteArray::fromStdString(peer));
    EXPECT_EQ(FieldText(listed.devInfo.szPasswd), QByteArray("111"));
    ASSERT_EQ(client.StateList().size(), 1);
    EXPECT_EQ(client.StateList()[0].state, STATE_ONLINE);
    // A successful add hides the manual dialog.
    EXPECT_FALSE(dial->isVisible());
  }
  // Stored at once, with the password encrypted.
  const std::vector<DeviceInfo_s> stored = StoredDevices(store.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szDevId), QByteArray("VLK0001"));
  // The buffer is zero-filled, so the decoded text is terminated for EXPECT_STREQ.
  char plain[kPasswordFieldBytes] = {};
  ASSERT_EQ(DecodePassword(stored[0].szPasswd, plain), PWD_OK);
  EXPECT_STREQ(plain, "111");
  // The raw stored field differs from the plain text, although it decodes to 111.
  EXPECT_NE(FieldText(stored[0].szPasswd), QByteArray("111"));

  CMessageBox::ResetSeam();
  ClearPasswordKey();
  // The locator option is set back so later tests do not dial this platform, which is gone.
  P2P_Client_SDK_Set_Option("locator_port", "0");
  unsetenv("VELKO_PEERLINK_INIT");
}

// Discovery is pointed at a local responder that announces the ONVIF test device. The one result
// is added through the dialog's table, and the record must be stored once the client is gone.
TEST(AddDeviceRoad, ACameraFoundByDiscoveryIsAddedAsAnOnvifCamera) {
  onvif_test::OnvifTestDevice device;
  ASSERT_TRUE(device.Start(onvif_test::OnvifTestDevice::Options()));
  onvif_responder::Options options;
  onvif_responder::Camera announced;
  announced.endpoint = "urn:uuid:9d1f6a52-3b7e-4c0d-a1e2-5f6a7b8c9d0e";
  announced.xaddrs = {device.deviceUrl()};
  options.cameras.push_back(announced);
  std::string error;
  auto responder = onvif_responder::Responder::Start(options, &error);
  ASSERT_TRUE(responder) << error;
  // The probe is sent to the responder's loopback port, where the announced camera is answered
  // from.
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeTarget(("127.0.0.1:" + std::to_string(responder->port())).c_str()), 0);
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeWindow(300), 0);

  QTemporaryDir store;
  CMessageBox::ResetSeam();
  // The ID expected from discovery is the announced endpoint without its "urn:uuid:" prefix.
  const QByteArray id = "9d1f6a52-3b7e-4c0d-a1e2-5f6a7b8c9d0e";
  {
    Client client("127.0.0.1", nullptr, RealServices(store.path(), true));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          client.ProbeNow();
          // Each outer try probes again and waits up to 2 s for a result, for up to 60 s in all.
          return QTest::qWaitFor([&] { return !client.DiscoveryResult().isEmpty(); }, 2000);
        },
        60000));
    QList<DeviceInfo_s> found = client.DiscoveryResult();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(FieldText(found[0].szDevId), id);

    QAddDevice* add = client.AddDeviceDialog();
    // RecvSearchReslutFromClient takes a count and a pointer, so the QList is copied into
    // contiguous storage.
    std::vector<DeviceInfo_s> records(found.begin(), found.end());
    add->RecvSearchReslutFromClient(int(records.size()), records.data());
    auto* table = add->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    ASSERT_EQ(table->rowCount(), 1);
    table->item(0, 0)->setCheckState(Qt::Checked);
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    add->findChild<QPushButton*>(QStringLiteral("addButton"))->click();
    // Named by the model the camera gives and its address; its ID whole.
    EXPECT_EQ(NextMessage(), QStringLiteral("Device VK-100 127.0.0.1 was added."));
    DvrListInfo_s listed;
    ASSERT_TRUE(client.DeviceList().Find(id, &listed));
    EXPECT_EQ(listed.devInfo.byType, DEVICE_TYPE_ONVIF);
    EXPECT_EQ(FieldText(listed.devInfo.szName), QByteArray("VK-100 127.0.0.1"));
    EXPECT_EQ(FieldText(listed.devInfo.szAddr), QByteArray::fromStdString(device.deviceUrl()));
    EXPECT_FALSE(FieldText(listed.devConfig.szCfgText1).isEmpty());  // the camera's first profile
  }
  const std::vector<DeviceInfo_s> stored = StoredDevices(store.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szDevId), id);
  CMessageBox::ResetSeam();
}

// ONVIF cameras of other makers, added through the dialog's road (the worker
// thread, the device manager, Kestrin and Ambrel against the test device in
// each of its modes): each is added, or refused with the message that says
// why, within the check's budget.
TEST(AddDeviceRoad, CamerasOfOtherMakersAreAddedOrRefusedWithTheirReasonInTime) {
  using Quirks = onvif_test::Quirks;
  // Builds a default Quirks and applies one setter, so each mode lists only the quirks it changes.
  auto q = [](auto set) {
    Quirks k;
    set(k);
    return k;
  };
  const QString added = QStringLiteral("Device %1 was added.");
  const QString failed = QStringLiteral("Failed to add device,id:[%1] ");
  const struct Mode {
    const char* id;
    bool separate;
    Quirks quirks;
    bool silent;
    bool twoReaders;  // the address is one that two readers take differently
    QString reason;   // empty: added
  } modes[] = {
      {"plain", false, {}, false, false, {}},
      {"wsa-headers", false, q([](Quirks& k) { k.wsaHeaders = true; }), false, false, {}},
      {"media-elsewhere-wsa", true, q([](Quirks& k) { k.wsaHeaders = true; }), false, false, {}},
      {"empty-answers", false, q([](Quirks& k) { k.emptyAnswers = true; }), false, false, {}},
      {"empty-answers-wsa", false, q([](Quirks& k) { k.emptyAnswers = k.wsaHeaders = true; }), false, false, {}},
      {"login", false, q([](Quirks& k) { k.demandLogin = true; }), false, false,
       QStringLiteral("The camera demands a login: allow ONVIF access without a login on the camera.")},
      {"drip", false, q([](Quirks& k) { k.dripMs = 200; }), false, false,
       QStringLiteral("The camera did not answer in time.")},
      {"huge", false, q([](Quirks& k) { k.hugeBytes = size_t{300} << 20; }), false, false,
       QStringLiteral("The camera's answer could not be used.")},
      {"silent", false, {}, true, false, QStringLiteral("The camera did not answer in time.")},
      {"broken-xml", false, q([](Quirks& k) { k.brokenXml = true; }), false, false,
       QStringLiteral("The camera's answer could not be used.")},
      {"broken-xml-chunked", false, q([](Quirks& k) {
         k.brokenXml = true;
         k.framing = Quirks::Framing::kChunked;
       }),
       false, false, QStringLiteral("The camera's answer could not be used.")},
      {"deep-nesting", false, q([](Quirks& k) { k.deepNesting = 100000; }), false, false,
       QStringLiteral("The camera's answer could not be used.")},
      {"99999-profiles", false, q([](Quirks& k) { k.minimalProfiles = 99999; }), false, false,
       QStringLiteral("The camera's answer could not be used.")},
      {"wsa-2004-03", false, q([](Quirks& k) {
         k.wsaHeaders = true;
         k.wsaNamespace = "http://schemas.xmlsoap.org/ws/2004/03/addressing";
       }),
       false, false, {}},
      {"reference-parameters", false, q([](Quirks& k) { k.wsaHeaders = k.wsaReferenceParameters = true; }), false,
       false, {}},
      {"two-readers", false, {}, false, true, QStringLiteral("The camera's address cannot be used.")},
  };
  // One client and one dialog serve every mode. Each mode offers a single row, which replaces the
  // table, so row 0 is always that mode's camera.
  QTemporaryDir store;
  CMessageBox::ResetSeam();
  Client client("127.0.0.1", nullptr, RealServices(store.path(), false));
  QAddDevice* add = client.AddDeviceDialog();
  auto* table = add->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.id);
    onvif_test::OnvifTestDevice device;
    onvif_test::OnvifTestDevice::Options options;
    options.separateMedia = m.separate;
    options.quirks = m.quirks;
    if (m.twoReaders) options.bind = "127.0.0.2";
    ASSERT_TRUE(device.Start(options));
    // The device holds back its GetProfiles answer, so the add can only end by running out of
    // time. The hold is released after the time has been taken.
    if (m.silent) device.Hold("GetProfiles");
    const std::string addr = m.twoReaders ? "http://127.0.0.1#@127.0.0.2:" + std::to_string(device.port()) +
                                                "/onvif/device_service"
                                          : device.deviceUrl();
    DeviceInfo_s found;
    // Zero-filled, so fields not set below read as empty text.
    std::memset(&found, 0, sizeof(found));
    SetFieldText(found.szDevId, QByteArray(m.id));
    SetFieldText(found.szIp, QByteArray("127.0.0.1"));
    SetFieldText(found.szAddr, QByteArray::fromStdString(addr));
    add->RecvSearchReslutFromClient(1, &found);
    ASSERT_EQ(table->rowCount(), 1);
    table->item(0, 0)->setCheckState(Qt::Checked);
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QElapsedTimer took;
    took.start();
    add->findChild<QPushButton*>(QStringLiteral("addButton"))->click();
    const QString message = NextMessage();
    const qint64 ms = took.elapsed();
    device.ReleaseHeld();
    // For example, mode "login" expects "Failed to add device,id:[login] The camera demands a
    // login: ...", with one space after the bracket from the format string.
    EXPECT_EQ(message, m.reason.isEmpty() ? added.arg(QStringLiteral("VK-100 127.0.0.1"))
                                          : failed.arg(QLatin1String(m.id)) + m.reason);
    // Every mode, refused or added, must answer within the check's budget plus 5000 ms.
    EXPECT_LT(ms, std::chrono::milliseconds(velko::norvik::kOnvifCheckBudget).count() + 5000);
    // The per-mode time is printed so slow modes show up in the test output even when they pass.
    std::printf("add-device road: mode %-20s %6lld ms  %s\n", m.id, static_cast<long long>(ms),
                qPrintable(message));
    DvrListInfo_s listed;
    const bool isListed = client.DeviceList().Find(m.id, &listed);
    // A camera is in the list exactly when its mode expects it to be added.
    EXPECT_EQ(isListed, m.reason.isEmpty());
    if (isListed) {
      // The listed profile is the test device's main stream token, and the address is kept as
      // given, whether direct or unusual.
      EXPECT_EQ(FieldText(listed.devConfig.szCfgText1), QByteArray("MainStreamToken"));
      EXPECT_EQ(FieldText(listed.devInfo.szAddr), QByteArray::fromStdString(addr));
    }
  }
  CMessageBox::ResetSeam();
}

// The child half of the next test: it deletes one camera, adds another and is
// killed before the window could store anything on its way out.
TEST(AddDeviceKillChild, RunsOnlyAsTheChildOfChangesSurviveAKill) {
  const char* folder = std::getenv("VELKO_KILL_TEST_STORE");
  // The env var is only set by the parent test, so a normal run skips this one.
  if (!folder) GTEST_SKIP() << "run by AddDeviceRoad.ChangesSurviveAKillOfTheProgram";
  ClientServices services = RealServices(QString::fromLocal8Bit(folder), false);
  shelltest::FakeCameraCalls fake;
  // Camera queries go to the fake, so the manual add needs no camera.
  services.camera = fake.Calls();
  Client client("127.0.0.1", nullptr, services);
  // K000000 is the device the parent stored before starting this child.
  client.recvDelDevInfo(QStringLiteral("K000000"));
  DvrListInfo_s cam;
  std::memset(&cam, 0, sizeof(cam));
  SetFieldText(cam.devInfo.szDevId, "K000001");
  SetFieldText(cam.devInfo.szName, "Kept");
  cam.devInfo.byType = DEVICE_TYPE_P2P;
  client.AddDeviceDialog()->RecvManualInfo(cam);
  // SIGKILL runs no destructors or exit handlers. Whatever the parent finds was written when the
  // delete and the add happened.
  raise(SIGKILL);
}

TEST(AddDeviceRoad, ChangesSurviveAKillOfTheProgram) {
  QTemporaryDir store;
  const QByteArray folder = QFile::encodeName(store.path());
  ASSERT_EQ(SDK_NORVIK_Init(folder.constData()), 0);
  DeviceInfo_s old;
  std::memset(&old, 0, sizeof(old));
  SetFieldText(old.szDevId, "K000000");
  SetFieldText(old.szName, "Gone");
  // The store is seeded directly through the store SDK and closed again before the child opens it.
  ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(&old, 1), 0);
  SDK_NORVIK_UnInit();

  peerlink::testkit::ChildProcess child;
  // The child is this same test binary, filtered to the child test, and uses Qt's offscreen
  // platform.
  ASSERT_TRUE(child.start({"/proc/self/exe", "--gtest_filter=AddDeviceKillChild.*"},
                          {"VELKO_KILL_TEST_STORE=" + folder.toStdString(), "QT_QPA_PLATFORM=offscreen"}));
  int status = 0;
  ASSERT_TRUE(child.wait_exit(&status, std::chrono::seconds(120)));
  // A normal exit would mean the child skipped or failed before it raised the signal, so only
  // death by SIGKILL counts.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<DeviceInfo_s> stored = StoredDevices(store.path());
  // Only K000001 remains: both the delete and the add reached the store before the kill.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szDevId), QByteArray("K000001"));
}

}  // namespace
