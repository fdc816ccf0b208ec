// The road of one live view over P2P with real peers: the main window on the
// real libraries registers with the fake platform server, the user adds a
// simulated camera (camsim streaming live in another process, reached
// through the connection layer's directory) and double-clicks it; its
// pictures reach a cell of the live page. With VELKO_SCREENSHOTS set, the
// cell's picture and the window are saved there.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "QVideoOnly.h"
#include "adddevice.h"
#include "client.h"
#include "fakeplatform.h"
#include "log.h"
#include "manualdial.h"
#include "messagebox.h"
#include "norvik.h"
#include "passwordcipher.h"
#include "peerlink_fixture.h"
#include "realvideo.h"
#include "settings.h"
#include "velko_display.h"

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a poll on a log that is
// not written yet just finds no match and tries again.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// These are the real client services except that the NORVIK SDK is initialised in the given folder
// (the test's temporary store), and event startup and every discovery hook are stubbed to return 0
// at once, with a probe pause of an hour.
ClientServices QuietServices(const QString& folder) {
  ClientServices s = ClientServices::Real();
  const QByteArray path = QFile::encodeName(folder);
  s.norvikInit = [path](const char*) { return SDK_NORVIK_Init(path.constData()); };
  s.eventStartup = [](const char*) { return 0; };
  s.discoveryStartup = [](const char*) { return 0; };
  s.discoverySetCallback = [](void*) { return 0; };
  s.discoveryCleanup = [] { return 0; };
  s.discoveryProbe = [] { return 0; };
  s.probePause = std::chrono::hours(1);
  return s;
}

TEST(LiveRoad, DoubleClickedP2pCameraPlaysInACell) {
  peerlink::testkit::LocalDirectory dir;
  ASSERT_TRUE(dir.ok());
  // The directory's init string is set before the client is built and is also passed in the camera
  // child's environment, so the client and camsim use one directory.
  setenv("VELKO_PEERLINK_INIT", dir.init_string().c_str(), 1);
  const std::string peer = peerlink::testkit::unique_id("LIVEROAD");

  fakeplatform::Server platform;
  fakeplatform::Config config;
  // The locator and platform ports are 0, and the locator's actual port is read back below into
  // the SDK option; the other ports are given -1.
  config.locatorPort = 0;
  config.deviceLocatorPort = -1;
  config.platformPort = 0;
  config.logPort = -1;
  config.featurePort = -1;
  config.accounts = {{"road", "road-pass"}};
  // The camera ID VLK0001 is tied to the peer ID camsim is started with, and the same ID and
  // password 111 are typed into the dial below.
  config.cameras = {{"VLK0001", peer}};
  std::string error;
  ASSERT_EQ(platform.Start(config, &error), 0) << error;
  ASSERT_EQ(P2P_Client_SDK_Set_Option("platform_ip", "127.0.0.1"), 0);
  ASSERT_EQ(P2P_Client_SDK_Set_Option("locator_port", std::to_string(platform.LocatorPort()).c_str()), 0);

  QTemporaryDir camDir, store;
  peerlink::testkit::ChildProcess camera;
  ASSERT_TRUE(camera.start({peerlink::testkit::helper_path("camsim"), "--id", peer, "--dir",
                            camDir.path().toStdString(), "--password", "111", "--synthetic", "--records", "0",
                            "--live", "--live-size", "320x180", "--live-kbps", "200", "--camera-id", "VLK0001"},
                           {"VELKO_PEERLINK_INIT=" + dir.init_string()}));
  VelkoSettings::Instance().SetPlatformAccount(QStringLiteral("road"), QStringLiteral("road-pass"));
  // Only the first three bytes are set and the rest are zero; the key is cleared again after the
  // client is gone.
  const uint8_t key[16] = {9, 4, 2};
  SetPasswordKey(key);
  // Clears the queued answers and recorded boxes so none from earlier reach this test.
  CMessageBox::ResetSeam();
  {
    // The block ends the client's life before the process-wide settings are reset after it.
    Client client("127.0.0.1", nullptr, QuietServices(store.path()));
    client.resize(1280, 800);
    client.show();
    // Offscreen the cells draw into memory; under a real X server (the
    // screenshots) into their windows.
    const bool x11 = QGuiApplication::platformName() == QStringLiteral("xcb");
    // Under xcb no handles are collected, so the surface checks are skipped and the unregister
    // loop at the end does nothing.
    std::vector<std::uintptr_t> handles;
    for (int i = 0; i < QVideoOnly::kWinCount && !x11; ++i) {
      handles.push_back(client.LivePage()->Wall()->NativeWindow(i));
      // Each cell's window is given a 320x180 memory surface, the size camsim sends with
      // --live-size.
      velko::display::RegisterMemorySurface(handles.back(), 320, 180);
    }
    client.startP2PRegister("admin", "", "127.0.0.1");
    const QString logFile = GetAppDirPath() + QStringLiteral("/log/Velko.log");
    // Success is judged from the text in the client's log file, waited for up to 60 s.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return ReadAll(logFile).contains("P2P_Client_SDK_Register success"); }, 60000));

    // The camera is added by its ID (camsim may still be starting: until it
    // listens its session cannot come up).
    QManualDial* dial = client.AddDeviceDialog()->ManualDialog();
    dial->show();
    dial->findChild<QLineEdit*>(QStringLiteral("idLineEdit"))->setText(QStringLiteral("VLK0001"));
    dial->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QStringLiteral("Front"));
    dial->findChild<QLineEdit*>(QStringLiteral("passwdLineEdit"))->setText(QStringLiteral("111"));
    QString text;
    // Each try clicks add, waits up to 60 s for a box text, and then resets the seam; a text
    // starting "Unable to connect device" makes the outer wait try again, for up to 120 s in all.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // Four answers are queued so that any boxes the add shows are answered without waiting
          // on a user.
          for (int i = 0; i < 4; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
          dial->findChild<QPushButton*>(QStringLiteral("addButton"))->click();
          (void)QTest::qWaitFor(
              [&] {
                const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
                if (!shown.isEmpty()) text = shown.last().text;
                return !text.isEmpty();
              },
              60000);
          CMessageBox::ResetSeam();
          return !text.startsWith(QStringLiteral("Unable to connect device"));
        },
        120000));
    ASSERT_EQ(text, QStringLiteral("Manually add device(Front) successfully!"));
    ASSERT_EQ(client.StateList().size(), 1);

    client.doubleClickedEvent(client.StateList()[0].item);
    // The cell is considered open once no start is pending; after that the camera must be listed
    // as playing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.LivePage()->StartsPending() == 0; }, 60000));
    ASSERT_TRUE(client.LivePage()->Playing().contains(QStringLiteral("VLK0001")));
    // Gives 0 when there is no stream record or no stream yet, so the poll keeps waiting instead
    // of reading a null stream.
    auto frames = [&] {
      PreviewStreamInfo_s r;
      return client.LivePage()->StreamRecord(QStringLiteral("VLK0001"), &r) && r.pStream
                 ? r.pStream->GetVideoFrameCount()
                 : 0;
    };
    // First 25 frames must reach the stream, then offscreen at least 10 pictures must be drawn on
    // cell 0's surface.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames() >= 25; }, 60000));
    std::shared_ptr<velko::display::MemorySurface> surface;
    if (!x11) {
      surface = velko::display::FindMemorySurface(handles[0]);
      ASSERT_TRUE(surface);
      ASSERT_TRUE(QTest::qWaitFor([&] { return surface->DrawCount() >= 10; }, 60000));
    }

    const char* shots = std::getenv("VELKO_SCREENSHOTS");
    if (shots != nullptr && *shots != '\0') {
      const QString folder = QString::fromLocal8Bit(shots);
      QDir().mkpath(folder);
      if (surface) {
        const velko::display::ShownPicture p = surface->LastPicture();
        // Rows are targetWidth * 4 bytes (BGRX); copy() gives the image its own pixels before
        // saving.
        QImage cell(p.bgrx.data(), p.targetWidth, p.targetHeight, p.targetWidth * 4, QImage::Format_RGB32);
        cell.copy().save(folder + QStringLiteral("/live-p2p-cell.png"));
      } else {
        // The X server's picture of the window, video included.
        QTest::qWait(500);
        QGuiApplication::primaryScreen()->grabWindow(client.winId()).save(folder + QStringLiteral("/live-p2p-x11.png"));
      }
      client.grab().save(folder + QStringLiteral("/live-p2p-window.png"));
    }

    // A second double-click selects the cell and opens nothing more.
    client.doubleClickedEvent(client.StateList()[0].item);
    // Still exactly one camera is shown.
    EXPECT_EQ(client.LivePage()->Shown(), QSet<QString>{QStringLiteral("VLK0001")});
    // The cell is closed and the surfaces are dropped while the client still exists.
    client.LivePage()->CloseVideoWinFromVOnly(QStringLiteral("VLK0001"));
    for (std::uintptr_t h : handles) velko::display::UnregisterMemorySurface(h);
  }
  CMessageBox::ResetSeam();
  ClearPasswordKey();
  // The SDK option and environment variable set at the start are put back.
  P2P_Client_SDK_Set_Option("locator_port", "0");
  unsetenv("VELKO_PEERLINK_INIT");
}

}  // namespace
