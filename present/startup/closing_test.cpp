// Closing the real VelkoPC while its live page starts five ONVIF cameras
// whose RTSP servers take the connection and never answer (each start waits
// for its stream's description), and while hostile cameras play and answer
// their alarm subscriptions: the process ends without waiting for them, and
// the time from the press of "Yes" to the end of the process is printed. The cameras (ONVIF test devices, found by discovery, handing out
// the silent servers' addresses) live in this test's process; VelkoPC is
// driven through its windows by tools/velko_drive.
#include <chrono>
#include <cstdlib>
#include <cstring>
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
#include "RtspTestServer.h"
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

size_t RequestsOf(onvif_test::OnvifTestDevice& camera, const std::string& op) {
  size_t n = 0;
  for (const auto& r : camera.Requests()) n += r.op == op;
  return n;
}

// The event layer's requests a camera has had.
size_t EventRequestsOf(onvif_test::OnvifTestDevice& camera) {
  return RequestsOf(camera, "PullMessages") + RequestsOf(camera, "CreatePullPointSubscription") +
         RequestsOf(camera, "Unsubscribe") + RequestsOf(camera, "Renew");
}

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

// One run of the real VelkoPC: its data folder holds the cameras (found by
// discovery as well), it is logged in, every camera comes online and is
// double-clicked; then the main window is closed and "Yes" pressed.
class VelkoRun {
 public:
  struct Camera {
    QByteArray id;
    QString name;
    std::string deviceUrl;
  };

  // Starts VelkoPC with the cameras and opens each one's live view.
  void Start(const std::vector<Camera>& cameras) {
    ASSERT_TRUE(work_.isValid());
    home_ = work_.path() + QStringLiteral("/home");
    const QString socket = work_.path() + QStringLiteral("/drive.sock");
    ASSERT_TRUE(QDir().mkpath(home_));
    onvif_responder::Options ro;
    for (const Camera& c : cameras) {
      onvif_responder::Camera camera;
      camera.endpoint = "urn:uuid:" + c.id.toStdString();
      camera.xaddrs = {c.deviceUrl};
      ro.cameras.push_back(camera);
    }
    std::string error;
    discovery_ = onvif_responder::Responder::Start(ro, &error);
    ASSERT_TRUE(discovery_) << error;
    {
      VelkoSettings settings(home_);
      settings.Load();
      settings.SetPlatformAccount(QStringLiteral("demo"), QStringLiteral("demo-pass"));
      ASSERT_TRUE(settings.Save());
      const QByteArray folder = QFile::encodeName(home_);
      ASSERT_EQ(SDK_NORVIK_Init(folder.constData()), NORVIK_OK);
      std::vector<DeviceInfo_s> list(cameras.size());
      for (size_t i = 0; i < cameras.size(); ++i) {
        std::memset(&list[i], 0, sizeof list[i]);
        SetFieldText(list[i].szDevId, cameras[i].id);
        SetFieldText(list[i].szName, cameras[i].name.toUtf8());
        SetFieldText(list[i].szIp, "127.0.0.1");
        SetFieldText(list[i].szAddr, QByteArray::fromStdString(cameras[i].deviceUrl));
        list[i].byType = DEVICE_TYPE_ONVIF;
      }
      ASSERT_EQ(SDK_NORVIK_ReplaceDevAll(list.data(), static_cast<int>(list.size())), NORVIK_OK);
      SDK_NORVIK_UnInit();
    }
    std::map<std::string, std::string> env;
    env["VELKO_HOME"] = home_.toStdString();
    env["HOME"] = (work_.path() + QStringLiteral("/user")).toStdString();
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
    env["VELKO_DISCOVERY_TARGET"] = "127.0.0.1:" + std::to_string(discovery_->port());
    output_ = work_.path() + QStringLiteral("/velkopc.log");
    ASSERT_TRUE(velko_.Start({VELKOPC_BIN}, env, output_.toStdString(), &error)) << error;
    ASSERT_TRUE(drive_.Connect(socket.toStdString(), std::chrono::seconds(120), &error)) << error;

    ASSERT_TRUE(PastNotices(drive_, QStringLiteral("QLogin")));
    ASSERT_TRUE(drive_.Type(QStringLiteral("QLogin/userEdit"), QString::fromLatin1(kUser)));
    ASSERT_TRUE(drive_.Type(QStringLiteral("QLogin/passwdEdit"), QString::fromLatin1(kPassword)));
    ASSERT_TRUE(drive_.Click(QStringLiteral("QLogin/loginButton")));
    ASSERT_TRUE(PastNotices(drive_, QStringLiteral("Client"))) << "no main window";

    // Every camera found and online; then each is double-clicked.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t online = 0;
    while (online < cameras.size() && std::chrono::steady_clock::now() < until) {
      const Reply tree = drive_.Read(QStringLiteral("Client/deviceTree"));
      ASSERT_TRUE(tree) << tree.error;
      online = 0;
      for (const QJsonValue& v : tree.body[QStringLiteral("rows")].toArray()) {
        const QJsonObject row = v.toObject();
        const QString text = row[QStringLiteral("texts")].toArray().first().toString();
        for (const Camera& c : cameras)
          if (text == c.name && Online(row[QStringLiteral("icon")].toString())) ++online;
      }
      if (online < cameras.size()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(online, cameras.size()) << "the cameras did not all come online";
    for (const Camera& c : cameras)
      ASSERT_TRUE(drive_.ClickItem(QStringLiteral("Client/deviceTree"), c.name, QStringLiteral("double_click")));
  }

  // Whether VelkoPC's log has a line holding `text`.
  bool Logged(const QByteArray& text) const {
    return ReadAll(home_ + QStringLiteral("/log/Velko.log")).contains(text);
  }

  // Closes the main window, presses "Yes" and waits for the process to end:
  // the time from "Yes" to the end.
  std::chrono::milliseconds Close() {
    std::chrono::milliseconds took{-1};
    Close(&took);
    return took;
  }

  ~VelkoRun() {
    if (::testing::Test::HasFailure()) {
      std::printf("---- the end of VelkoPC's log:\n%s\n---- the end of its output:\n%s\n",
                  ReadAll(home_ + QStringLiteral("/log/Velko.log")).right(3000).constData(),
                  ReadAll(output_).right(6000).constData());
    }
  }

 private:
  void Close(std::chrono::milliseconds* took) {
    ASSERT_TRUE(drive_.Click(QStringLiteral("Client/btnWinClose")));
    const Reply box = drive_.MessageBox(30000);
    ASSERT_TRUE(box) << box.error;
    ASSERT_EQ(box.Text("text"), QStringLiteral("Do you want to close VelkoPC?"));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(drive_.Press(QStringLiteral("Yes")));
    int code = -1;
    ASSERT_TRUE(velko_.WaitExit(std::chrono::seconds(120), &code)) << "VelkoPC did not end after Yes";
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    drive_.Close();
    EXPECT_EQ(code, 0);
  }

  QTemporaryDir work_;
  QString home_, output_;
  std::unique_ptr<onvif_responder::Responder> discovery_;
  velko::drive::Process velko_;
  velko::drive::Client drive_;
};

TEST(Closing, FiveRtspStartsThatNeverAnswerAreNotWaitedFor) {
  // The cameras: ONVIF test devices handing out the silent servers' addresses.
  std::vector<std::unique_ptr<SilentRtspServer>> rtsp;
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> onvif;
  std::vector<VelkoRun::Camera> cameras;
  for (int i = 0; i < kCameras; ++i) {
    rtsp.push_back(std::make_unique<SilentRtspServer>());
    ASSERT_TRUE(rtsp.back()->ok());
    onvif_test::OnvifTestDevice::Options o;
    o.streamUri = rtsp.back()->url();
    onvif.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(onvif.back()->Start(o));
    cameras.push_back({QByteArray("silent-") + QByteArray::number(i + 1), Name(i), onvif.back()->deviceUrl()});
  }
  VelkoRun run;
  run.Start(cameras);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Each start waits for its stream's description now; the RTSP library
  // gives an open up 8 s after it asked (four tries of 2 s).
  for (auto& s : rtsp) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s->requests() == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(s->requests(), 0) << "a camera's stream was never asked for";
  }
  const auto lastAsked = std::chrono::steady_clock::now();
  const auto took = run.Close();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const auto ended = std::chrono::steady_clock::now();
  std::printf("[ measured ] closing with %d RTSP starts under way whose servers never answer: %lld ms from Yes to "
              "the end of the process\n", kCameras, static_cast<long long>(took.count()));
  // A close that waits for the opens cannot end before they give up.
  EXPECT_LT(ended, lastAsked + std::chrono::milliseconds(7500))
      << "the close waited for the RTSP opens: the user waited " << took.count() << " ms after Yes";
}

// Closing the real VelkoPC while six ONVIF cameras play live and are
// subscribed to their alarms: one answers every alarm pull with 100,000
// attributes on one element, five drip every alarm answer a byte at a time
// (so their unsubscriptions are never answered in time). Subscriptions and
// streams end side by side, and the process ends within 3 s of "Yes"
// (before: 39-87 s with the flood, 2.1-3.05 s with the dripping cameras).
// VELKO_CLOSE_RUNS sets the number of runs (default 1); each run's time is
// printed.
TEST(Closing, AFloodedAndFiveDrippingAlarmCamerasEndWithinThreeSeconds) {
  const char* runsText = std::getenv("VELKO_CLOSE_RUNS");
  const int runs = runsText && std::atoi(runsText) > 0 ? std::atoi(runsText) : 1;
  RtspTestServer::Options so;
  so.audio = false;
  std::vector<long long> times;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    std::vector<std::unique_ptr<RtspTestServer>> rtsp;
    std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> onvif;
    std::vector<VelkoRun::Camera> cameras;
    for (int i = 0; i < 6; ++i) {
      rtsp.push_back(std::make_unique<RtspTestServer>());
      ASSERT_TRUE(rtsp.back()->Start(so)) << rtsp.back()->error();
      onvif_test::OnvifTestDevice::Options o;
      o.streamUri = rtsp.back()->url();
      onvif.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
      ASSERT_TRUE(onvif.back()->Start(o));
      cameras.push_back({QByteArray("alarmcam-") + QByteArray::number(i + 1),
                         QStringLiteral("Alarm camera %1").arg(i + 1), onvif.back()->deviceUrl()});
    }
    VelkoRun velko;
    velko.Start(cameras);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Every camera plays and is subscribed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t i = 0; i < cameras.size(); ++i) {
      const QByteArray started = "Start device(" + cameras[i].id + ") stream finished";
      while ((!velko.Logged(started) || onvif[i]->Subscriptions().empty()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(velko.Logged(started)) << cameras[i].id.constData() << " does not play";
      ASSERT_EQ(onvif[i]->Subscriptions().size(), 1u) << cameras[i].id.constData() << " is not subscribed";
    }
    // Now the cameras turn hostile, and each is asked for its alarms so.
    for (size_t i = 0; i < onvif.size(); ++i) {
      onvif_test::Quirks q;
      if (i == 0) {
        q.attributeFlood = 100000;
        q.floodOp = "PullMessages";
      } else {
        q.dripMs = 50;
      }
      onvif[i]->SetQuirks(q);
      onvif[i]->PushEvent({"tns1:VideoSource/MotionAlarm", "T1", "Changed", {{"State", "true"}}});
    }
    // Each camera is then asked by the event layer (a pull, or, once its
    // pulls have failed, the end of its subscription and a new one), so that
    // a hostile answer is under way when the user closes.
    std::vector<size_t> asked;
    for (auto& camera : onvif) asked.push_back(EventRequestsOf(*camera));
    for (size_t i = 0; i < onvif.size(); ++i) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (EventRequestsOf(*onvif[i]) <= asked[i] && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_GT(EventRequestsOf(*onvif[i]), asked[i]) << cameras[i].id.constData() << " was not asked again";
    }
    const auto took = velko.Close();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    times.push_back(took.count());
    std::printf("[ measured ] run %d: closing with a flooding and five dripping alarm cameras playing live: %lld ms "
                "from Yes to the end of the process\n", run + 1, static_cast<long long>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(velko.Logged("Close stream handle(")) << "no stream was closed";
  }
  std::string all;
  for (long long t : times) all += (all.empty() ? "" : ", ") + std::to_string(t);
  std::printf("[ measured ] %d runs, ms from Yes to the end: %s\n", runs, all.c_str());
}

}  // namespace
