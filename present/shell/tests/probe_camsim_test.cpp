// The probe against a real camera: camsim in another process, reached
// through the connection layer's directory on loopback with the real P2P
// library. No platform is needed for this: the probe connects to the camera's
// P2P identifier directly.
#include <cstdlib>
#include <cstring>

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "client.h"
#include "messagebox.h"
#include "passwd.h"
#include "realvideo.h"
#include "settings.h"
#include "peerlink_fixture.h"

namespace {

class OneCameraStore : public IDeviceStore {
 public:
  explicit OneCameraStore(const std::string& id) {
    std::memset(&camera_, 0, sizeof(camera_));
    SetFieldText(camera_.szDevId, QByteArray::fromStdString(id));
    SetFieldText(camera_.szName, "camsim");
    SetFieldText(camera_.szLicense, QByteArray::fromStdString(id));
    camera_.byType = DEVICE_TYPE_P2P;
  }
  int ReadDevices(DeviceInfo_s* out, int, int* count) override {
    out[0] = camera_;
    *count = 1;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s*, int) override { return 0; }

 private:
  DeviceInfo_s camera_;
};

STATE_E StateOf(const Client& client, const QByteArray& id) {
  for (const DevStateInfo_s& s : client.StateList())
    if (s.szDevId == id) return s.state;
  return STATE_E(-1);
}

// Runs probe rounds until the camera has the state (each round is a real
// connect attempt; the guard only stops a hang).
bool RoundsUntil(Client& client, const QByteArray& id, STATE_E want) {
  return QTest::qWaitFor(
      [&] {
        const int before = client.ProbeRounds();
        client.ProbeNow();
        if (!QTest::qWaitFor([&] { return client.ProbeRounds() > before; }, 60000)) return false;
        QCoreApplication::processEvents();
        return StateOf(client, id) == want;
      },
      120000);
}

// The libraries as the program has them, but no discovery, no platform and
// no disk: the probe reaches camsim through the connection layer.
ClientServices CamsimServices(IDeviceStore* store) {
  ClientServices services = ClientServices::Real();
  services.eventStartup = [](const char*) { return 0; };
  services.discoveryStartup = [](const char*) { return 0; };
  services.discoverySetCallback = [](void*) { return 0; };
  services.discoveryCleanup = [] { return 0; };
  services.discoveryProbe = [] { return 0; };
  services.norvikInit = [](const char*) { return 0; };
  services.norvikUnInit = [] { return 0; };
  services.writeLog = [](const LogInfo_s&) {};
  services.config = ConfigServices();  // the settings dialog sees no disk: no record folders in the real home
  services.deviceStore = store;
  services.p2pRegister = [](P2pClientHandle) { return -1; };  // no platform here
  services.registerRetryPause = std::chrono::hours(1);
  services.probePause = std::chrono::hours(1);
  VelkoSettings::Instance().SetPlatformAccount(QStringLiteral("tester"), QString());
  return services;
}

class ProbeWithCamsim : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    setenv("VELKO_PEERLINK_INIT", dir.init_string().c_str(), 1);
    ASSERT_TRUE(camera.start({peerlink::testkit::helper_path("camsim"), "--id", id, "--dir",
                              camDir.path().toStdString(), "--password", "admin123", "--synthetic"},
                             {"VELKO_PEERLINK_INIT=" + dir.init_string()}));
  }
  void TearDown() override { unsetenv("VELKO_PEERLINK_INIT"); }

  peerlink::testkit::LocalDirectory dir;
  const std::string id = peerlink::testkit::unique_id("CAMSIM");
  QTemporaryDir camDir;
  peerlink::testkit::ChildProcess camera;
  OneCameraStore store{id};
};

TEST_F(ProbeWithCamsim, AP2pCameraGoesOnlineWhileCamsimRunsAndOfflineWhenItStops) {
  {
    Client client("127.0.0.1", nullptr, CamsimServices(&store));
    client.startP2PRegister("admin", "", "127.0.0.1");
    ASSERT_TRUE(QTest::qWaitFor([] { return g_p2pHandle.load() != nullptr; }, 60000));
    const QByteArray cam = QByteArray::fromStdString(id);
    EXPECT_TRUE(RoundsUntil(client, cam, STATE_ONLINE));
    camera.stop();
    EXPECT_TRUE(RoundsUntil(client, cam, STATE_OFFLINE));
  }
  EXPECT_EQ(g_p2pHandle.load(), nullptr);  // released with the window
}

// Opened at once after the login, before the P2P client is up: the camera
// is coming up, never offline, and its live view starts once the probe,
// which checks it as soon as the P2P client is there, finds it online.
TEST_F(ProbeWithCamsim, ACameraOpenedRightAfterTheLoginStartsOnceItIsOnline) {
  Client client("127.0.0.1", nullptr, CamsimServices(&store));
  client.startP2PRegister("admin", "", "127.0.0.1");
  CMessageBox::ResetSeam();
  for (int i = 0; i < 2; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);  // this box, the password notice
  QPasswd::SetNextPassword(QStringLiteral("admin123"));
  client.doubleClickedEvent(client.StateList()[0].item);
  QList<CMessageBox::Shown> shown;
  const QString camera = QString::fromStdString(id);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shown += CMessageBox::TakeShown();
    return client.LivePage()->Shown().contains(camera);
  }, 90000));
  for (const CMessageBox::Shown& s : shown) EXPECT_FALSE(s.text.contains(QStringLiteral("offline"))) << s.text.toStdString();
  EXPECT_TRUE(shown.isEmpty() || shown[0].text.contains(QStringLiteral("is coming up"))) << shown[0].text.toStdString();
  CMessageBox::ResetSeam();
  QPasswd::ResetSeam();
}

}  // namespace
