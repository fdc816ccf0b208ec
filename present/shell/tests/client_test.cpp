#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTableWidget>
#include <QTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "FakeP2p.h"
#include "adddevice.h"
#include "alarmsearch.h"
#include "client.h"
#include "log.h"
#include "messagebox.h"
#include "passwd.h"
#include "p2phandle.h"
#include "passwordcipher.h"
#include "realvideo.h"
#include "screeninfo.h"
#include "shell_test_util.h"
#include "treewid.h"
#include "unsaveddevices.h"
#include "velko_sound.h"
#include "videosearch.h"

namespace {

// Stand-in libraries that log their calls in order.
struct Recorder {
  QStringList calls;
  std::vector<DeviceInfo_s> stored;
  QList<QByteArray> logTexts;
};

class RecordingStore : public IDeviceStore {
 public:
  explicit RecordingStore(Recorder* r) : r_(r) {}
  int ReadDevices(DeviceInfo_s* out, int max, int* count) override {
    r_->calls << QStringLiteral("store.read");
    *count = 0;
    for (const DeviceInfo_s& d : r_->stored)
      if (*count < max) out[(*count)++] = d;
    return 0;
  }
  int ReplaceDevices(const DeviceInfo_s* in, int count) override {
    r_->calls << QStringLiteral("store.replace");
    if (full) return -3;  // the old list stays, as in a real store
    r_->stored.assign(in, in + count);
    return 0;
  }
  bool full = false;  // every save fails, as on a full disk

 private:
  Recorder* r_;
};

DeviceInfo_s Camera(const char* id, uint8_t type = DEVICE_TYPE_P2P) {
  DeviceInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.szDevId, id);
  SetFieldText(d.szName, QByteArray("Camera ") + id);
  d.byType = type;
  if (type == DEVICE_TYPE_P2P) SetFieldText(d.szLicense, QByteArray("PEER-") + id);
  return d;
}

class ClientTest : public testing::Test {
 protected:
  void SetUp() override {
    const uint8_t key[16] = {1};
    SetPasswordKey(key);
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
    rec.stored = {Camera("CAM-A"), Camera("CAM-B"), Camera("ONVIF-1", DEVICE_TYPE_ONVIF)};
    // The live page's starts reach cameras that answer (the P2P library
    // refuses a null handle; the fake takes any other).
    for (const char* id : {"CAM-A", "CAM-B"}) {
      FakeP2p::Camera cam;
      cam.peer = std::string("PEER-") + id;
      cam.descriptions = {FakeP2p::Description(id, 0, 3), FakeP2p::Description(id, 1, 4)};
      p2p.AddCamera(cam);
    }
    g_p2pHandle = reinterpret_cast<P2pClientHandle>(&p2p);
  }
  void TearDown() override {
    g_p2pHandle = nullptr;
    CMessageBox::ResetSeam();
    ClearPasswordKey();
  }
  ClientServices Services() {
    ClientServices s;
    Recorder* r = &rec;
    s.eventStartup = [r](const char* ip) { r->calls << QStringLiteral("event.startup %1").arg(ip); return 0; };
    s.discoveryStartup = [r](const char* ip) { r->calls << QStringLiteral("discovery.startup %1").arg(ip); return 0; };
    s.discoverySetCallback = [r](void*) { r->calls << QStringLiteral("discovery.callback"); return 0; };
    s.discoveryCleanup = [r] { r->calls << QStringLiteral("discovery.cleanup"); return 0; };
    s.norvikInit = [r](const char*) { r->calls << QStringLiteral("norvik.init"); return 0; };
    s.norvikUnInit = [r] { r->calls << QStringLiteral("norvik.uninit"); return 0; };
    s.p2pRelease = [r] { r->calls << QStringLiteral("p2p.release"); };
    s.writeLog = [r](const LogInfo_s& e) { r->logTexts << FieldText(e.szText); };
    s.deviceStore = &store;
    return s;
  }
  FakeP2p p2p;
  Recorder rec;
  RecordingStore store{&rec};
};

TEST_F(ClientTest, StartsAndEndsTheLibrariesInOrder) {
  {
    Client client("192.0.2.10", nullptr, Services());
    EXPECT_EQ(rec.calls, (QStringList{"event.startup 192.0.2.10", "discovery.startup 192.0.2.10", "norvik.init",
                                      "store.read", "discovery.callback"}));
    client.setLoginUser("admin");
    EXPECT_EQ(rec.logTexts, QList<QByteArray>{"User login"});
    ASSERT_EQ(client.StateList().size(), 3);
    EXPECT_EQ(client.StateList()[2].szDevId, QByteArray("ONVIF-1"));
    rec.calls.clear();
  }
  // Nothing changed: nothing written at the end.
  EXPECT_EQ(rec.calls, (QStringList{"discovery.cleanup", "norvik.uninit", "p2p.release"}));
  ASSERT_EQ(rec.stored.size(), 3u);
  EXPECT_EQ(FieldText(rec.stored[1].szDevId), QByteArray("CAM-B"));
}

TEST_F(ClientTest, CloseAsksFirstAndNoKeepsEverythingRunning) {
  Client client("192.0.2.10", nullptr, Services());
  client.setLoginUser("admin");
  client.show();
  CMessageBox::SetNextAnswer(QMessageBox::No);
  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnWinClose")), Qt::LeftButton);
  ASSERT_EQ(CMessageBox::TakeShown().size(), 1);
  EXPECT_TRUE(client.isVisible());
  EXPECT_FALSE(client.ThreadsStopped());

  CMessageBox::SetNextAnswer(QMessageBox::Yes);
  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnWinClose")), Qt::LeftButton);
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].text, QStringLiteral("Are you sure to close the client?"));
  EXPECT_TRUE(shown[0].question);
  EXPECT_FALSE(client.isVisible());
  EXPECT_TRUE(client.ThreadsStopped());
  EXPECT_EQ(client.RecordingsPage()->WinCloseCount(), 1);
  EXPECT_EQ(rec.logTexts, (QList<QByteArray>{"User login", "User exit"}));
}

// The sound output tells the program, on a decoder's thread, that no sound
// device could be opened: the log says it at once and the status strip keeps
// saying it, in the user's language, until a device opens; once the window
// is gone nothing reaches it. (Nothing reached the log or the user.)
TEST_F(ClientTest, NoSoundDeviceIsSaidInTheLogAndTheStatusStripUntilSoundComesBack) {
  QLabel* status = nullptr;
  {
    Client client("192.0.2.10", nullptr, Services());
    client.setLoginUser("admin");
    client.show();
    status = client.findChild<QLabel*>(QStringLiteral("statusBKLabel"));
    ASSERT_NE(status, nullptr);
    const QString off = QStringLiteral("Sound: off, no sound device could be opened");
    EXPECT_FALSE(status->text().contains(off));
    const QString logFile = GetAppDirPath() + QStringLiteral("/log/Velko.log");
    const int before = shelltest::ReadAll(logFile).size();
    auto logged = [&](const char* text) { return shelltest::ReadAll(logFile).mid(before).count(text); };
    std::thread decoder([] { velko::sound::ReportState(false, 6); });
    decoder.join();
    EXPECT_EQ(logged("[SOUND]Sound is off: no sound device could be opened, ret(6)"), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text().contains(off); }, 10000)) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QStringLiteral("Cameras:"))) << "the rest of the strip stays";
    std::thread back([] { velko::sound::ReportState(true, 0); });
    back.join();
    EXPECT_EQ(logged("[SOUND]A sound device could be opened again, sound is on"), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !status->text().contains(off); }, 10000));
  }
  velko::sound::ReportState(false, 6);  // no listener is left
  QCoreApplication::processEvents();
}

// The live area keeps 16:9 inside the space right of the tree column, centred
// across a wide space and down a tall one, with 20 pixels for the cell titles.
TEST_F(ClientTest, LiveAreaKeepsSixteenToNine) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  struct Case {
    QSize window;
    QRect want;
  };
  const Case cases[] = {
      {{1920, 1080}, {305, 127, 1605, 903 + 20}},  // wide: full height, centred across
      {{1275, 720}, {302, 127, 965, 543 + 20}},
      {{800, 1000}, {300, 399, 495, 278 + 20}},    // tall: full width, centred down
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.LiveAreaFor(c.window.width(), c.window.height()), c.want) << c.window.width();
    client.resize(c.window);
    QCoreApplication::processEvents();
    EXPECT_EQ(client.LivePage()->geometry(), c.want) << c.window.width();
  }
}

TEST_F(ClientTest, PageSwitchesPauseTheHiddenPage) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  QSignalSpy toLive(&client, &Client::SendVideoWinPauseToReal);
  QSignalSpy toRecordings(&client, &Client::SendVideoWinPauseToVsearch);
  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnVideoSearch")), Qt::LeftButton);
  EXPECT_TRUE(client.RecordingsPage()->isVisible());
  EXPECT_FALSE(client.LivePage()->isVisible());
  EXPECT_FALSE(client.DeviceTree()->isVisible());
  EXPECT_TRUE(client.LivePage()->IsPaused());
  EXPECT_FALSE(client.RecordingsPage()->IsPaused());
  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnRealVideo")), Qt::LeftButton);
  EXPECT_TRUE(client.LivePage()->isVisible());
  EXPECT_TRUE(client.DeviceTree()->isVisible());
  EXPECT_FALSE(client.LivePage()->IsPaused());
  EXPECT_TRUE(client.RecordingsPage()->IsPaused());
  EXPECT_EQ(toLive.size(), 2);
  EXPECT_EQ(toRecordings.size(), 2);
}

TEST_F(ClientTest, FullScreenAndEscape) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  client.resize(1275, 720);
  QCoreApplication::processEvents();
  const QRect normal = client.LivePage()->geometry();
  QTest::keyClick(&client, Qt::Key_Escape);  // not in full screen: nothing
  EXPECT_TRUE(client.isVisible());
  EXPECT_EQ(client.LivePage()->geometry(), normal);

  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnFullScreen")), Qt::LeftButton);
  EXPECT_TRUE(client.LivePage()->IsFullScreen());
  EXPECT_EQ(client.LivePage()->geometry(), QRect(0, 0, client.width(), client.height()));
  QTest::keyClick(&client, Qt::Key_Escape);
  EXPECT_FALSE(client.LivePage()->IsFullScreen());
  EXPECT_EQ(client.LivePage()->geometry(), normal);
  EXPECT_TRUE(client.isVisible());
}

// In full screen nothing of the main window shows beside or through the
// live page: the window with its own widgets hidden looks the same. (A
// 3-pixel strip of the top bar showed above the wall.) A window made
// smaller first fills the screen for it and gets its size back after.
TEST_F(ClientTest, FullScreenCoversTheWholeScreen) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  const QRect screen = ScreenInfo::Instance().GetCurrentScreenRect();
  const QRect smaller(screen.topLeft() + QPoint(20, 10), screen.size() - QSize(100, 60));
  client.setGeometry(smaller);
  QCoreApplication::processEvents();
  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnFullScreen")), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(client.geometry(), screen);
  EXPECT_EQ(client.LivePage()->geometry(), QRect(QPoint(0, 0), screen.size()));
  const QImage shown = client.grab().toImage();
  QList<QWidget*> hidden;
  for (QWidget* w : client.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (w == client.LivePage() || w->isHidden()) continue;
    w->hide();
    hidden << w;
  }
  const QImage pageAlone = client.grab().toImage();
  int differ = 0;
  QRect where;
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (shown.pixel(x, y) != pageAlone.pixel(x, y)) {
        where |= QRect(x, y, 1, 1);
        ++differ;
      }
  EXPECT_EQ(differ, 0) << "pixels of the main window show in full screen, within " << where.x() << "," << where.y()
                       << " " << where.width() << "x" << where.height();
  for (QWidget* w : hidden) w->show();
  QTest::keyClick(&client, Qt::Key_Escape);
  EXPECT_FALSE(client.LivePage()->IsFullScreen());
  EXPECT_EQ(client.geometry(), smaller);
}

TEST_F(ClientTest, LayoutAndMuteButtons) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  auto button = [&](const char* name) { return client.findChild<QPushButton*>(QString::fromLatin1(name)); };
  QTest::mouseClick(button("btnCount16"), Qt::LeftButton);
  EXPECT_EQ(client.LivePage()->Layout(), 16);
  EXPECT_TRUE(button("btnCount16")->isChecked());
  EXPECT_FALSE(button("btnCount4")->isChecked());
  // The button shows the sound's state and its tool tip what a click does.
  EXPECT_FALSE(button("btnMute")->isChecked());
  EXPECT_EQ(button("btnMute")->toolTip(), QStringLiteral("Mute All"));
  QTest::mouseClick(button("btnMute"), Qt::LeftButton);
  EXPECT_TRUE(client.LivePage()->IsMuted());
  EXPECT_TRUE(button("btnMute")->isChecked());  // drawn as a crossed speaker
  EXPECT_EQ(button("btnMute")->toolTip(), QStringLiteral("Unmute All"));
  QTest::mouseClick(button("btnMute"), Qt::LeftButton);
  EXPECT_FALSE(client.LivePage()->IsMuted());
  EXPECT_FALSE(button("btnMute")->isChecked());
  EXPECT_EQ(button("btnMute")->toolTip(), QStringLiteral("Mute All"));
}

// Opened while it is coming up (the P2P client is still starting: nothing is
// known of the camera yet), a camera is not called offline: its live view
// starts when the probe hands it in online. One whose first answer is
// offline is told then.
TEST_F(ClientTest, ACameraOpenedWhileComingUpStartsWhenTheProbeFindsItOnline) {
  g_p2pHandle = nullptr;  // the P2P client is still starting
  std::atomic<bool> up{false};
  ClientServices services = Services();
  services.p2pSessionUp = [&up](P2pClientHandle, const char* peer) { return up && std::strcmp(peer, "PEER-CAM-A") == 0; };
  services.p2pConnect = [](P2pClientHandle, const char*) { return -1; };
  Client client("192.0.2.10", nullptr, services);
  client.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.ProbeRounds() > 0; }, 30000));
  for (int i : {0, 1}) {
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    client.doubleClickedEvent(client.StateList()[i].item);
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text, QStringLiteral("Camera %1 is coming up: its connection is still being checked. Its live "
                                            "view starts as soon as it is online.")
                                 .arg(client.StateList()[i].name));
  }
  EXPECT_TRUE(client.LivePage()->Shown().isEmpty());

  // The P2P client is up: CAM-A answers, CAM-B does not.
  up = true;
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(&p2p);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);  // CAM-A has no password: the notice before the prompt
  QPasswd::SetNextPassword(QStringLiteral("123"));
  CMessageBox::SetNextAnswer(QMessageBox::Ok);  // CAM-B is offline
  client.ProbeNow();
  QList<CMessageBox::Shown> shown;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    shown += CMessageBox::TakeShown();
    return client.LivePage()->Shown().contains(QStringLiteral("CAM-A")) && shown.size() == 2;
  }, 30000));
  EXPECT_EQ(shown[0].title == QStringLiteral("Preview") ? shown[0].text : shown[1].text,
            QStringLiteral("Camera %1 is offline. It can be watched once it is online again.")
                .arg(client.StateList()[1].name));
  EXPECT_FALSE(client.LivePage()->Shown().contains(QStringLiteral("CAM-B")));
  client.StopThreads();
}

// Handed in by an add dialog, a camera the user opened while it was coming
// up starts its live view.
TEST_F(ClientTest, ACameraOpenedWhileComingUpStartsWhenAnAddDialogHandsItIn) {
  g_p2pHandle = nullptr;
  Client client("192.0.2.10", nullptr, Services());
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  client.doubleClickedEvent(client.StateList()[0].item);
  EXPECT_EQ(CMessageBox::TakeShown().size(), 1);
  EXPECT_TRUE(client.LivePage()->Shown().isEmpty());
  g_p2pHandle = reinterpret_cast<P2pClientHandle>(&p2p);
  DvrListInfo_s camA;
  std::memset(&camA, 0, sizeof(camA));
  camA.devInfo = Camera("CAM-A");
  SetFieldText(camA.devInfo.szPasswd, "123");
  client.recvDevListSlot({camA});
  EXPECT_TRUE(client.LivePage()->Shown().contains(QStringLiteral("CAM-A")));
  EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
  client.StopThreads();
}

// A camera shown on the live page cannot be deleted; another one can.
TEST_F(ClientTest, DeleteIsRefusedWhileTheCameraIsShown) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  QTreeWidgetItem* camA = client.StateList()[0].item;
  QTreeWidgetItem* camB = client.StateList()[1].item;
  client.SetDeviceState("CAM-A", STATE_ONLINE);
  QPasswd::SetNextPassword(QStringLiteral("123"));
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  client.doubleClickedEvent(camA);  // asks for the password, then starts its live view
  CMessageBox::TakeShown();
  ASSERT_TRUE(client.LivePage()->Shown().contains(QStringLiteral("CAM-A")));

  auto deleteItem = [&](QTreeWidgetItem* item) {
    client.show_contextmenu(client.DeviceTree()->visualItemRect(item).center());
    client.deleteDevAction();
    QCoreApplication::processEvents();
  };
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  deleteItem(camA);
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].title, QStringLiteral("Device Management"));
  EXPECT_TRUE(client.DeviceList().Contains("CAM-A"));

  rec.logTexts.clear();
  deleteItem(camB);
  EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
  EXPECT_FALSE(client.DeviceList().Contains("CAM-B"));
  // The operation log names the camera that went, by its name and its ID.
  EXPECT_TRUE(rec.logTexts.contains("Remove device: Camera CAM-B (CAM-B)")) << rec.logTexts.join('|').constData();
  EXPECT_EQ(client.StateList().size(), 2);
}

TEST_F(ClientTest, ContextMenuOnlyForCameraItemsAndConnectOnlyWhenOnline) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  QSignalSpy menus(&client, &Client::sendShowMenu);
  QTreeWid* tree = client.DeviceTree();
  client.show_contextmenu(tree->visualItemRect(tree->topLevelItem(0)).center());  // the root
  client.show_contextmenu(QPoint(5, tree->height() - 5));                          // empty space
  EXPECT_EQ(menus.size(), 0);

  client.show_contextmenu(tree->visualItemRect(client.StateList()[1].item).center());
  EXPECT_EQ(menus.size(), 1);
  EXPECT_EQ(client.CurrentDevice(), QByteArray("CAM-B"));
  client.connectAction();  // offline: nothing
  EXPECT_TRUE(client.LivePage()->Shown().isEmpty());
  client.SetDeviceState("CAM-B", STATE_ONLINE);
  QPasswd::SetNextPassword(QStringLiteral("456"));
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  client.connectAction();
  EXPECT_TRUE(client.LivePage()->Shown().contains(QStringLiteral("CAM-B")));
  QApplication::closeAllWindows();
}

TEST_F(ClientTest, DoubleClickOnTheTopBarTogglesMaximised) {
  Client client("192.0.2.10", nullptr, Services());
  client.show();
  EXPECT_TRUE(client.IsMaximized());
  QTest::mouseDClick(&client, Qt::LeftButton, Qt::NoModifier, QPoint(800, 40));
  EXPECT_FALSE(client.IsMaximized());
  EXPECT_EQ(client.size(), QSize(Client::kNormalWidth, Client::kNormalHeight));
  EXPECT_EQ(client.findChild<QPushButton*>(QStringLiteral("btnWinMax"))->toolTip(), QStringLiteral("Maximize"));
  QTest::mouseDClick(&client, Qt::LeftButton, Qt::NoModifier, QPoint(800, 300));  // below the bar: nothing
  EXPECT_FALSE(client.IsMaximized());
  QTest::mouseDClick(&client, Qt::LeftButton, Qt::NoModifier, QPoint(800, 40));
  EXPECT_TRUE(client.IsMaximized());

  // Dragged by the top bar: the normal window moves, the maximised one stays.
  for (bool maximised : {true, false}) {
    SCOPED_TRACE(maximised ? "maximised" : "normal");
    if (client.IsMaximized() != maximised) client.on_btnWinMax_clicked();
    const QPoint before = client.pos();
    const QPoint press(600, 40);
    QMouseEvent down(QEvent::MouseButtonPress, press, client.mapToGlobal(press), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&client, &down);
    QMouseEvent move(QEvent::MouseMove, press + QPoint(150, 90), client.mapToGlobal(press) + QPoint(150, 90),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&client, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, press + QPoint(150, 90), client.mapToGlobal(press) + QPoint(150, 90),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&client, &up);
    if (maximised) {
      EXPECT_EQ(client.pos(), before);
    } else {
      EXPECT_NE(client.pos(), before);
    }
  }
}

// A P2P camera without a password: the message, then the prompt; the typed
// password is stored (sealed) before the stream is asked for; a cancelled
// prompt asks for nothing. Offline cameras are not previewed.
TEST_F(ClientTest, PreviewAsksForAMissingPasswordAndStoresIt) {
  Client client("192.0.2.10", nullptr, Services());
  QTreeWidgetItem* camA = client.StateList()[0].item;
  // Once the probe has checked it (a camera not yet checked is coming up).
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.ProbeRounds() > 0; }, 30000));
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  client.doubleClickedEvent(camA);  // offline: the user is told, nothing starts
  const QList<CMessageBox::Shown> offline = CMessageBox::TakeShown();
  ASSERT_EQ(offline.size(), 1);
  EXPECT_EQ(offline[0].text,
            QStringLiteral("Camera %1 is offline. It can be watched once it is online again.")
                .arg(client.StateList()[0].name));
  EXPECT_TRUE(client.LivePage()->Shown().isEmpty());

  client.SetDeviceState("CAM-A", STATE_ONLINE);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QPasswd::SetNextPassword(QString());  // cancelled
  client.doubleClickedEvent(camA);
  EXPECT_EQ(CMessageBox::TakeShown().size(), 1);
  EXPECT_TRUE(client.LivePage()->Shown().isEmpty());

  rec.calls.clear();
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QPasswd::SetNextPassword(QStringLiteral("cam-secret"));
  client.doubleClickedEvent(camA);
  const QList<QPair<QString, QString>> asked = QPasswd::TakeAsked();
  ASSERT_EQ(asked.size(), 2);
  EXPECT_EQ(asked[1].first, QStringLiteral("CAM-A"));
  EXPECT_TRUE(client.LivePage()->Shown().contains(QStringLiteral("CAM-A")));
  EXPECT_TRUE(rec.calls.contains(QStringLiteral("store.replace")));
  DvrListInfo_s stored;
  ASSERT_TRUE(client.DeviceList().Find("CAM-A", &stored));
  EXPECT_EQ(FieldText(stored.devInfo.szPasswd), QByteArray("cam-secret"));
  EXPECT_EQ(stored.devInfo.bPreview, 1);
  EXPECT_FALSE(FieldText(rec.stored[0].szPasswd).isEmpty());
  EXPECT_NE(FieldText(rec.stored[0].szPasswd), QByteArray("cam-secret"));  // sealed in the store
}

TEST_F(ClientTest, OnvifRequestCarriesPortChannelAddressAndConfigurationTexts) {
  DvrListInfo_s device;
  std::memset(&device, 0, sizeof(device));
  SetFieldText(device.devInfo.szDevId, "ONVIF-1");
  SetFieldText(device.devInfo.szAddr, "http://192.0.2.30/onvif/device_service");
  SetFieldText(device.devConfig.szCfgText1, "profile-token");
  SetFieldText(device.devConfig.szCfgText3, "Maker");
  rec.stored = {device.devInfo};
  Client client("192.0.2.10", nullptr, Services());
  client.DeviceList().Update(device);
  client.SetDeviceState("ONVIF-1", STATE_ONLINE);
  client.doubleClickedEvent(client.StateList()[0].item);
  const OnvifStreamInfo_s info = client.LivePage()->LastOnvifRequest();
  EXPECT_STREQ(info.szDevId, "ONVIF-1");
  EXPECT_STREQ(info.szCfgText1, "profile-token");
  EXPECT_STREQ(info.szCfgText2, "Maker");
  EXPECT_STREQ(info.szAddr, "http://192.0.2.30/onvif/device_service");
  EXPECT_EQ(info.nPort, 554);
  EXPECT_EQ(info.nChannel, 0);
}

// A deletion is stored at once (it survives a crash of the program).
TEST_F(ClientTest, ADeletionIsStoredAtOnce) {
  Client client("192.0.2.10", nullptr, Services());
  rec.calls.clear();
  client.recvDelDevInfo(QStringLiteral("CAM-B"));
  // (read back: a list kept aside later is kept over the version stored now)
  EXPECT_EQ(rec.calls, (QStringList{"store.replace", "store.read"}));
  ASSERT_EQ(rec.stored.size(), 2u);
  EXPECT_EQ(FieldText(rec.stored[1].szDevId), QByteArray("ONVIF-1"));
}

TEST_F(ClientTest, ConnectAllSkipsOfflineCamerasAndAsksEachMissingPasswordOnce) {
  Client client("192.0.2.10", nullptr, Services());
  client.SetDeviceState("CAM-B", STATE_ONLINE);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QPasswd::SetNextPassword(QStringLiteral("pw"));
  client.connectAllAction();
  EXPECT_EQ(client.LivePage()->Shown(), QSet<QString>{QStringLiteral("CAM-B")});
  EXPECT_EQ(QPasswd::TakeAsked().size(), 1);
}


// Cameras the add dialogs hand up join the tree online and the whole list is
// stored at once (their passwords encrypted); a moved camera takes its new
// address and configuration; the add dialog hears of deletions.
TEST_F(ClientTest, CamerasFromTheAddDialogsAreListedOnlineAndStoredAtOnce) {
  Client client("192.0.2.10", nullptr, Services());
  QAddDevice* add = client.AddDeviceDialog();
  ASSERT_EQ(add->DevList().size(), 3);  // the main window's list
  DvrListInfo_s cam;
  std::memset(&cam, 0, sizeof(cam));
  SetFieldText(cam.devInfo.szDevId, "D000004");
  SetFieldText(cam.devInfo.szName, "Door");
  SetFieldText(cam.devInfo.szPasswd, "111");
  SetFieldText(cam.devInfo.szLicense, "PEER-D4");
  cam.devInfo.byType = DEVICE_TYPE_P2P;
  rec.calls.clear();
  add->RecvManualInfo(cam);
  EXPECT_EQ(rec.calls, (QStringList{"store.replace", "store.read"}));
  ASSERT_EQ(rec.stored.size(), 4u);
  EXPECT_EQ(FieldText(rec.stored[3].szDevId), QByteArray("D000004"));
  EXPECT_NE(FieldText(rec.stored[3].szPasswd), QByteArray("111"));
  char plain[kPasswordFieldBytes] = {};
  ASSERT_EQ(DecodePassword(rec.stored[3].szPasswd, plain), PWD_OK);
  EXPECT_STREQ(plain, "111");
  ASSERT_EQ(client.StateList().size(), 4);
  EXPECT_EQ(client.StateList()[3].state, STATE_ONLINE);
  EXPECT_EQ(client.StateList()[3].item->text(0), QStringLiteral("Door"));

  DvrListInfo_s moved;
  ASSERT_TRUE(client.DeviceList().Find("ONVIF-1", &moved));
  SetFieldText(moved.devInfo.szIp, "192.0.2.77");
  SetFieldText(moved.devInfo.szAddr, "http://192.0.2.77/onvif/device_service");
  SetFieldText(moved.devConfig.szCfgText1, "profile-77");
  SetFieldText(moved.devInfo.szName, "not taken");
  client.recvDevListSlot({moved});
  DvrListInfo_s now;
  ASSERT_TRUE(client.DeviceList().Find("ONVIF-1", &now));
  EXPECT_EQ(FieldText(now.devInfo.szIp), QByteArray("192.0.2.77"));
  EXPECT_EQ(FieldText(now.devConfig.szCfgText1), QByteArray("profile-77"));
  EXPECT_EQ(FieldText(now.devInfo.szName), QByteArray("Camera ONVIF-1"));
  EXPECT_EQ(FieldText(rec.stored[2].szIp), QByteArray("192.0.2.77"));

  emit client.sendDelDevInfo(QStringLiteral("D000004"));
  EXPECT_EQ(add->DevList().size(), 3);
  EXPECT_EQ(rec.stored.size(), 3u);
}

// The alarm log the main window opens offers the P2P cameras it reaches,
// not the ONVIF ones (they answer no alarm log query), and says why.
TEST_F(ClientTest, TheAlarmLogOffersOnlyCamerasThatKeepOne) {
  Client client("192.0.2.10", nullptr, Services());
  DvrListInfo_s p2pCam, onvifCam;
  std::memset(&p2pCam, 0, sizeof(p2pCam));
  p2pCam.devInfo = Camera("D000004");
  SetFieldText(p2pCam.devInfo.szName, "Door");
  std::memset(&onvifCam, 0, sizeof(onvifCam));
  onvifCam.devInfo = Camera("urn:uuid:ab12", DEVICE_TYPE_ONVIF);
  SetFieldText(onvifCam.devInfo.szName, "Porch");
  SetFieldText(onvifCam.devInfo.szAddr, "http://192.0.2.78/onvif/device_service");
  rec.logTexts.clear();
  client.recvDevListSlot({p2pCam, onvifCam});
  // Both come online as they are added, in the operation log too, by the
  // names the user gave them; handed in again, nothing more is logged.
  EXPECT_EQ(rec.logTexts, (QList<QByteArray>{"Device: Door (D000004) Online", "Device: Porch (urn:uuid:ab12) Online"}));
  client.recvDevListSlot({p2pCam});
  // The probe may find a camera offline meanwhile (nothing answers here), so
  // the log may go on; what it never holds is the same state twice in a row
  // for one camera: a camera is logged as it changes, not as it is handed in.
  QMap<QByteArray, QByteArray> last;
  for (const QByteArray& text : rec.logTexts) {
    const int space = text.lastIndexOf(' ');
    const QByteArray camera = text.left(space), state = text.mid(space + 1);
    EXPECT_NE(last.value(camera), state) << text.constData() << " logged twice in a row";
    last.insert(camera, state);
  }
  QAlarmSearch* search = client.AlarmSearchDialog();
  auto* combo = search->findChild<QComboBox*>(QStringLiteral("idComboBox"));
  ASSERT_EQ(combo->count(), 1);
  EXPECT_EQ(combo->itemText(0), QStringLiteral("Door"));
  EXPECT_EQ(search->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(),
            QStringLiteral("ONVIF cameras are not listed: they keep no alarm log here."));
}

// The add button hands the last complete discovery round to the dialog and
// runs it; cameras already listed are not offered.
TEST_F(ClientTest, TheAddButtonOffersTheLastDiscoveryRound) {
  Client client("192.0.2.10", nullptr, Services());
  DiscoveryInfo_s found[2];
  std::memset(found, 0, sizeof(found));
  std::strcpy(found[0].szEndpoint, "urn:uuid:ONVIF-1");
  std::strcpy(found[1].szEndpoint, "urn:uuid:0c7e2f3a-0000-4000-8000-000000000001");
  std::strcpy(found[1].szIp, "192.0.2.40");
  std::strcpy(found[1].szAddr, "http://192.0.2.40/onvif/device_service");
  Client::DeviceInfoCallback(found, 2, 1, &client);
  QStringList offered;
  QTimer::singleShot(0, [&] {
    auto* table = client.AddDeviceDialog()->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    for (int r = 0; r < table->rowCount(); ++r) offered << table->item(r, 1)->text() + " " + table->item(r, 2)->text();
    client.AddDeviceDialog()->close();
  });
  QTest::mouseClick(client.findChild<QPushButton*>(QStringLiteral("btnAddDevice")), Qt::LeftButton);
  EXPECT_EQ(offered, QStringList{QStringLiteral("0c7e2f3a-0000-4000-8000-000000000001 192.0.2.40")});
}

// A save at the end that fails is told before the program ends, in the box
// itself (the log may be on the disk that failed), and the list is kept
// aside; the next start stores it and says so.
TEST_F(ClientTest, AListThatCannotBeStoredAtTheEndIsKeptAsideAndStoredAtTheNextStart) {
  for (const QString& f : unsaveddevices::Places(GetAppDirPath())) QFile::remove(f);
  {
    Client client("192.0.2.10", nullptr, Services());
    client.setLoginUser("admin");
    store.full = true;
    DvrListInfo_s added;
    std::memset(&added, 0, sizeof added);
    added.devInfo = Camera("CAM-NEW");
    SetFieldText(added.devInfo.szPasswd, "pw-new");
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    client.AddDeviceDialog()->RecvManualInfo(added);  // its save fails and is told
    CMessageBox::TakeShown();
    CMessageBox::SetNextAnswer(QMessageBox::Ok);  // the box at the end
  }
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  const QString kept = unsaveddevices::Places(GetAppDirPath()).first();
  EXPECT_EQ(shown[0].text, QStringLiteral("The camera list could not be stored as VelkoPC ends: the store norvik.db "
                                          "could not be written. It was kept as %1 and is stored at the next start.")
                               .arg(kept));
  ASSERT_TRUE(QFile::exists(kept));
  EXPECT_FALSE(shelltest::ReadAll(kept).contains("pw-new")) << "a password in clear";
  EXPECT_EQ(rec.stored.size(), 3u) << "the store keeps its old list";

  store.full = false;
  {
    for (int i = 0; i < 4; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    Client client("192.0.2.10", nullptr, Services());
    ASSERT_EQ(client.StateList().size(), 4);
    EXPECT_EQ(client.StateList()[3].szDevId, QByteArray("CAM-NEW"));
    QTest::qWait(50);
  }
  EXPECT_FALSE(QFile::exists(kept));
  ASSERT_EQ(rec.stored.size(), 4u);
  const QList<CMessageBox::Shown> told = CMessageBox::TakeShown();
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(told[0].text.contains(QStringLiteral("its cameras (4) are stored now"))) << told[0].text.toStdString();
  CMessageBox::ResetSeam();
}

// A full-disk exit with a change, a start on the still-full disk, space
// freed, another change, a normal exit and a start (the changes deletions,
// additions or renames): each start shows what the user did last, and an
// exit with nothing changed writes nothing and says nothing.
TEST_F(ClientTest, AKeptListNeverBringsBackWhatTheUserChanged) {
  using Change = std::function<void(Client&)>;
  const auto remove = [](const char* id) { return Change([id](Client& c) { c.recvDelDevInfo(QString::fromLatin1(id)); }); };
  const auto add = [](const char* id) {
    return Change([id](Client& c) {
      DvrListInfo_s d;
      std::memset(&d, 0, sizeof d);
      d.devInfo = Camera(id);
      c.recvDevListSlot({d});
    });
  };
  const auto rename = [](const char* id, const char* name) {
    return Change([id, name](Client& c) {
      DeviceInfo_s d = Camera(id);
      SetFieldText(d.szName, name);
      c.recvDevProperty(d);
    });
  };
  const struct {
    const char* what;
    Change first, second;
    QStringList afterFirst, afterSecond;  // the tree: "ID=name"
  } cases[] = {
      {"deletions", remove("CAM-B"), remove("ONVIF-1"), {"CAM-A=Camera CAM-A", "ONVIF-1=Camera ONVIF-1"},
       {"CAM-A=Camera CAM-A"}},
      {"additions", add("CAM-C"), add("CAM-D"),
       {"CAM-A=Camera CAM-A", "CAM-B=Camera CAM-B", "ONVIF-1=Camera ONVIF-1", "CAM-C=Camera CAM-C"},
       {"CAM-A=Camera CAM-A", "CAM-B=Camera CAM-B", "ONVIF-1=Camera ONVIF-1", "CAM-C=Camera CAM-C",
        "CAM-D=Camera CAM-D"}},
      {"renames", rename("CAM-B", "Door"), rename("CAM-A", "Garden"),
       {"CAM-A=Camera CAM-A", "CAM-B=Door", "ONVIF-1=Camera ONVIF-1"},
       {"CAM-A=Garden", "CAM-B=Door", "ONVIF-1=Camera ONVIF-1"}},
  };
  const auto tree = [](Client& client) {
    QStringList out;
    for (const auto& s : client.StateList()) out << QString::fromLatin1(s.szDevId) + QLatin1Char('=') + s.name;
    return out;
  };
  const QString kept = unsaveddevices::Places(GetAppDirPath()).first();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& f : unsaveddevices::Places(GetAppDirPath())) QFile::remove(f);
    rec.stored = {Camera("CAM-A"), Camera("CAM-B"), Camera("ONVIF-1", DEVICE_TYPE_ONVIF)};
    store.full = false;
    CMessageBox::ResetSeam();
    {
      Client client("192.0.2.10", nullptr, Services());
      store.full = true;
      for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
      c.first(client);  // its save fails and is told
      CMessageBox::TakeShown();
    }
    ASSERT_EQ(CMessageBox::TakeShown().size(), 1) << "the box at the end";
    ASSERT_TRUE(QFile::exists(kept));
    const QByteArray bytes = shelltest::ReadAll(kept);
    {
      for (int i = 0; i < 4; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
      Client client("192.0.2.10", nullptr, Services());  // the disk is still full
      EXPECT_EQ(tree(client), c.afterFirst);
      QTest::qWait(50);
      const QList<CMessageBox::Shown> told = CMessageBox::TakeShown();
      ASSERT_EQ(told.size(), 1);
      EXPECT_TRUE(told[0].text.contains(QStringLiteral("the kept list"))) << told[0].text.toStdString();
    }
    EXPECT_TRUE(CMessageBox::TakeShown().isEmpty()) << "nothing changed, nothing to tell at the end";
    EXPECT_EQ(shelltest::ReadAll(kept), bytes) << "left byte for byte";
    {
      for (int i = 0; i < 4; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
      Client client("192.0.2.10", nullptr, Services());
      QTest::qWait(50);
      CMessageBox::TakeShown();
      store.full = false;  // space freed
      c.second(client);
      EXPECT_FALSE(QFile::exists(kept)) << "withdrawn by the save";
    }
    EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
    rec.calls.clear();
    {
      Client client("192.0.2.10", nullptr, Services());
      EXPECT_EQ(tree(client), c.afterSecond);
      QTest::qWait(50);
    }
    EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
    EXPECT_FALSE(rec.calls.contains(QStringLiteral("store.replace"))) << "an exit with nothing changed wrote";
  }
  CMessageBox::ResetSeam();
}

}  // namespace
