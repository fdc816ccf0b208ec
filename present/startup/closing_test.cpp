// Closing the real VelkoPC while its live page starts five ONVIF cameras
// whose RTSP servers take the connection and never answer (each start waits
// for its stream's description): the process ends without waiting for the
// opens to give up, and the time from the press of "Yes" to the end of the
// process is printed. The cameras (ONVIF test devices, found by discovery, handing out
// the silent servers' addresses) live in this test's process; VelkoPC is
// driven through its windows by tools/velko_drive.
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "OnvifResponder.h"
#include "OnvifTestDevice.h"
#include "SilentRtspServer.h"
#include "devicerecords.h"
#include "drive_client.h"
#include "drive_process.h"
#include "norvik.h"
#include "settings.h"

namespace {

using velko::drive::Reply;

constexpr int kCameras = 5;
const char kUser[] = "admin";
const char kPassword[] = "Close-Test-1";

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Name(int i) { return QStringLiteral("Silent %1").arg(i + 1); }

bool Online(const QString& colour) {
  const QColor icon(colour);
  return icon.green() > icon.red() + 30;
}

// Presses OK on every notice that comes up until the window `name` shows
// (a first start tells of the stores it made).
::testing::AssertionResult PastNotices(velko::drive::Client& drive, const QString& name) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < end) {
    if (drive.MessageBox(0)) {
      drive.Press(QStringLiteral("OK"));
      continue;
    }
    const Reply w = drive.Read(name, 0);
    if (w && w.Flag("visible") && !drive.MessageBox(500)) return ::testing::AssertionSuccess();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::testing::AssertionFailure() << name.toStdString() << " did not come up";
}

TEST(Closing, FiveRtspStartsThatNeverAnswerAreNotWaitedFor) {
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  const QString home = work.path() + QStringLiteral("/home");
  const QString socket = work.path() + QStringLiteral("/drive.sock");
  ASSERT_TRUE(QDir().mkpath(home));

  // The cameras, and discovery that finds them.
  std::vector<std::unique_ptr<SilentRtspServer>> rtsp;
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> onvif;
  onvif_responder::Options ro;
  for (int i = 0; i < kCameras; ++i) {
    rtsp.push_back(std::make_unique<SilentRtspServer>());
    ASSERT_TRUE(rtsp.back()->ok());
    onvif_test::OnvifTestDevice::Options o;
    o.streamUri = rtsp.back()->url();
    onvif.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(onvif.back()->Start(o));
    onvif_responder::Camera camera;
    camera.endpoint = "urn:uuid:silent-" + std::to_string(i + 1);
    camera.xaddrs = {onvif.back()->deviceUrl()};
    ro.cameras.push_back(camera);
  }
  std::string error;
  const std::unique_ptr<onvif_responder::Responder> discovery = onvif_responder::Responder::Start(ro, &error);
  ASSERT_TRUE(discovery) << error;

  // The data folder: settings with an account, and the five cameras.
  {
    VelkoSettings settings(home);
    settings.Load();
    settings.SetPlatformAccount(QStringLiteral("demo"), QStringLiteral("demo-pass"));
    ASSERT_TRUE(settings.Save());
    const QByteArray folder = QFile::encodeName(home);
    ASSERT_EQ(SDK_NORVIK_Init(folder.constData()), NORVIK_OK);
    DeviceInfo_s cameras[kCameras] = {};
    for (int i = 0; i < kCameras; ++i) {
      SetFieldText(cameras[i].szDevId, QByteArray("silent-") + QByteArray::number(i + 1));
      SetFieldText(cameras[i].szName, Name(i).toUtf8());
      SetFieldText(cameras[i].szIp, "127.0.0.1");
      SetFieldText(cameras[i].szAddr, QByteArray::fromStdString(onvif[i]->deviceUrl()));
      cameras[i].byType = DEVICE_TYPE_ONVIF;
    }
    ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(cameras, kCameras), NORVIK_OK);
    SDK_NORVIK_UnInit();
  }

  std::map<std::string, std::string> env;
  env["VELKO_HOME"] = home.toStdString();
  env["HOME"] = (work.path() + QStringLiteral("/user")).toStdString();
  env["QT_QPA_PLATFORM"] = "offscreen";
  env["QT_PLUGIN_PATH"] = VELKO_DRIVE_PLUGIN_PATH;
  env["QT_QPA_GENERIC_PLUGINS"] = "velko_drive:" + socket.toStdString();
  env["VELKO_SOUND_DEVICE"] = "null";
  env["VELKO_LOGIN_USER"] = kUser;
  env["VELKO_LOGIN_PASSWORD"] = kPassword;
  // Nothing outside this machine: the P2P platform goes to a loopback port
  // nobody serves; discovery asks the cameras' responder.
  env["TUNNIX_PLATFORM_IP"] = "127.0.0.1";
  env["TUNNIX_LOCATOR_PORT"] = "9";
  env["VELKO_PEERLINK_INIT"] = "dir=127.0.0.1:9";
  env["VELKO_DISCOVERY_TARGET"] = "127.0.0.1:" + std::to_string(discovery->port());
  velko::drive::Process velko;
  velko::drive::Client drive;
  const QString log = work.path() + QStringLiteral("/velkopc.log");
  ASSERT_TRUE(velko.Start({VELKOPC_BIN}, env, log.toStdString(), &error)) << error;
  ASSERT_TRUE(drive.Connect(socket.toStdString(), std::chrono::seconds(120), &error)) << error;
  struct Keep {
    const QString& home;
    const QString& output;
    ~Keep() {
      if (::testing::Test::HasFailure()) {
        std::printf("---- the end of VelkoPC's log:\n%s\n---- the end of its output:\n%s\n",
                    ReadAll(home + QStringLiteral("/log/Velko.log")).right(3000).constData(),
                    ReadAll(output).right(6000).constData());
      }
    }
  } keep{home, log};

  ASSERT_TRUE(PastNotices(drive, QStringLiteral("QLogin")));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
  ASSERT_TRUE(drive.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kPassword)));
  ASSERT_TRUE(drive.Click(QStringLiteral("QLogin/loginButton")));
  ASSERT_TRUE(PastNotices(drive, QStringLiteral("Client"))) << "no main window";

  // Every camera found and online; then each is double-clicked.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int online = 0;
  while (online < kCameras && std::chrono::steady_clock::now() < until) {
    const Reply tree = drive.Read(QStringLiteral("Client/deviceTree"));
    ASSERT_TRUE(tree) << tree.error;
    online = 0;
    for (const QJsonValue& v : tree.body[QStringLiteral("rows")].toArray()) {
      const QJsonObject row = v.toObject();
      if (row[QStringLiteral("texts")].toArray().first().toString().startsWith(QStringLiteral("Silent")) &&
          Online(row[QStringLiteral("icon")].toString()))
        ++online;
    }
    if (online < kCameras) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_EQ(online, kCameras) << "the cameras did not all come online";
  for (int i = 0; i < kCameras; ++i) {
    ASSERT_TRUE(drive.ClickItem(QStringLiteral("Client/deviceTree"), Name(i), QStringLiteral("double_click")));
  }
  // Each start waits for its stream's description now; the RTSP library
  // gives an open up 8 s after it asked (four tries of 2 s).
  for (auto& s : rtsp) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s->requests() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(s->requests(), 0) << "a camera's stream was never asked for";
  }
  const auto lastAsked = std::chrono::steady_clock::now();

  ASSERT_TRUE(drive.Click(QStringLiteral("Client/btnWinClose")));
  const Reply box = drive.MessageBox(30000);
  ASSERT_TRUE(box) << box.error;
  ASSERT_EQ(box.Text("text"), QStringLiteral("Do you want to close VelkoPC?"));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(drive.Press(QStringLiteral("Yes")));
  int code = -1;
  ASSERT_TRUE(velko.WaitExit(std::chrono::seconds(120), &code)) << "VelkoPC did not end after Yes";
  const auto ended = std::chrono::steady_clock::now();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(ended - pressed);
  drive.Close();
  std::printf("[ measured ] closing with %d RTSP starts under way whose servers never answer: %lld ms from Yes to "
              "the end of the process\n", kCameras, static_cast<long long>(took.count()));
  EXPECT_EQ(code, 0);
  // A close that waits for the opens cannot end before they give up.
  EXPECT_LT(ended, lastAsked + std::chrono::milliseconds(7500))
      << "the close waited for the RTSP opens: the user waited " << took.count() << " ms after Yes";
}

}  // namespace
