// The playback wall and its windows: the control bar's speed and pause, the
// slider, the layout and selection, playing local and camera recordings with
// window reuse, the poller's picture states, snapshots, and closing windows
// while players call back and the poller runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSlider>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "FakeP2p.h"
#include "QVideoHandPb.h"
#include "QVideoPlay.h"
#include "QVideoSlide.h"
#include "RecordingsP2p.h"
#include "qmultivideopb.h"
#include "qvideoonlypb.h"
#include "recordings_test_util.h"
#include "test_log.h"

namespace {

using rectest::Feed;
using velko::testclip::Clip;
using velko::testclip::ClipOptions;
using velko::testclip::MakeClip;

QApplication& App() {
  static int argc = 1;
  static char name[] = "velko_recordings_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
  return *qApp;
}

TEST(PlaybackControlBar, SpeedLevelsPauseAndReset) {
  App();
  QVideoHandPb hand;
  QSignalSpy speeds(&hand, &QVideoHandPb::SendSpeedToMul);
  QSignalSpy pauses(&hand, &QVideoHandPb::SendPauseToMul);
  QSignalSpy closes(&hand, &QVideoHandPb::SendCloseToMul);
  const struct {
    bool fast;
    float speed;
    const char* label;
  } steps[] = {{false, 0.5f, "X1/2"}, {false, 0.25f, "X1/4"}, {false, 0.125f, "X1/8"}, {false, 1.0f, "X1"},
               {true, 2.0f, "X2"},    {true, 4.0f, "X4"},     {true, 8.0f, "X8"},       {true, 1.0f, "X1"}};
  for (const auto& s : steps) {
    s.fast ? hand.FastVideo() : hand.SlowVideo();
    EXPECT_FLOAT_EQ(hand.Speed(), s.speed);
    EXPECT_EQ(hand.SpeedText(), QString::fromLatin1(s.label));
    EXPECT_FLOAT_EQ(speeds.takeLast().at(0).toFloat(), s.speed);
  }
  hand.SetPlaying(true);
  auto* play = hand.findChild<QPushButton*>(QStringLiteral("btnPlay"));
  ASSERT_NE(play, nullptr);
  play->click();
  play->click();
  ASSERT_EQ(pauses.size(), 2);
  EXPECT_TRUE(pauses.at(0).at(0).toBool());
  EXPECT_FALSE(pauses.at(1).at(0).toBool());
  play->click();
  EXPECT_EQ(play->toolTip(), QStringLiteral("Play"));
  hand.FastVideo();
  // A window that becomes free starts its next file playing at normal speed.
  hand.SetPlaying(false);
  EXPECT_FALSE(hand.IsPaused());
  EXPECT_FLOAT_EQ(hand.Speed(), 1.0f);
  EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
  EXPECT_TRUE(play->isHidden());
  hand.SetPlaying(true);
  hand.findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
  hand.findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
  EXPECT_EQ(closes.size(), 2) << "Stop and Close both close the window";
}

TEST(PlaybackSlider, TimesClampAndDragging) {
  App();
  const struct {
    int seconds;
    const char* text;
  } times[] = {{0, "00:00"}, {59, "00:59"}, {61, "01:01"}, {3600, "60:00"}, {6000, "100:00"}};
  for (const auto& t : times) EXPECT_EQ(QVideoSlide::TimeText(t.seconds), QString::fromLatin1(t.text));

  QVideoSlide slide;
  slide.SetRange(0, 100);
  EXPECT_EQ(slide.TotalLabel()->text(), QStringLiteral("01:40"));
  QSignalSpy values(&slide, &QVideoSlide::SendValueToMul);
  QSignalSpy seeks(&slide, &QVideoSlide::SendSeekToMul);
  slide.SetValue(150);
  EXPECT_EQ(slide.Slider()->value(), 100) << "above the maximum: the maximum";
  EXPECT_EQ(slide.ElapsedLabel()->text(), QStringLiteral("01:40"));
  EXPECT_EQ(values.size(), 0) << "the wall's own moves ask for no seek";

  slide.Slider()->setSliderDown(true);
  slide.Slider()->setSliderPosition(30);
  slide.Slider()->setSliderPosition(40);
  slide.Slider()->setSliderDown(false);
  ASSERT_EQ(seeks.size(), 2);
  EXPECT_TRUE(seeks.at(0).at(0).toBool());
  EXPECT_FALSE(seeks.at(1).at(0).toBool());
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(values.at(1).at(0).toInt(), 40);
}

TEST(PlaybackWindow, RequestsNameTheWindowBySurface) {
  App();
  qmultivideopb win;
  win.resize(320, 275);
  win.show();
  QSignalSpy closes(&win, &qmultivideopb::SendCloseToVideo);
  QSignalSpy snaps(&win, &qmultivideopb::SendSnapToVideo);
  win.Hand()->SetPlaying(true);
  win.Hand()->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
  win.Hand()->findChild<QPushButton*>(QStringLiteral("btnSnapshot"))->click();
  ASSERT_EQ(closes.size(), 1);
  EXPECT_EQ(closes.at(0).at(0).toInt(), win.CellId());
  ASSERT_EQ(snaps.size(), 1);
  EXPECT_EQ(win.Hand()->geometry(), QRect(0, 0, 320, 20));
  EXPECT_EQ(win.Play()->geometry(), QRect(0, 20, 320, 240));
  EXPECT_EQ(win.Slide()->geometry(), QRect(0, 260, 320, 15));
}

TEST(PlaybackWallLayout, GridMaximiseAndSelectionFrame) {
  App();
  const struct {
    int count;
    int columns, rows;
  } grids[] = {{1, 1, 1}, {4, 2, 2}, {8, 4, 4}, {25, 5, 5}, {32, 8, 4}};
  for (const auto& g : grids) {
    SCOPED_TRACE(g.count);
    qvideoonlypb wall(nullptr, g.count, false);
    wall.resize(804, 604);
    wall.show();
    const int cw = (804 - (4 * g.columns + 4)) / g.columns, ch = (604 - (4 * g.rows + 4)) / g.rows;
    EXPECT_EQ(wall.Cell(0)->geometry(), QRect(4, 4, cw, ch));
    const int last = g.count - 1;
    EXPECT_EQ(wall.Cell(last)->geometry(),
              QRect(4 + (last % g.columns) * (cw + 4), 4 + (last / g.columns) * (ch + 4), cw, ch));
    auto* top = wall.findChild<QLabel*>(QStringLiteral("frameTop"));
    EXPECT_EQ(top->geometry(), QRect(2, 2, cw + 4, 2));
  }
  // Double clicks with the left button maximise and return; others do nothing.
  qvideoonlypb wall(nullptr, 4, false);
  wall.resize(804, 604);
  wall.show();
  QApplication::setActiveWindow(&wall);
  wall.Cell(3)->setFocus();
  QTest::mouseDClick(&wall, Qt::RightButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_FALSE(wall.IsMaxMode());
  QTest::mouseDClick(&wall, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_TRUE(wall.IsMaxMode());
  EXPECT_EQ(wall.CurrentWin(), 3);
  EXPECT_EQ(wall.Cell(3)->geometry(), QRect(4, 4, 796, 596));
  EXPECT_TRUE(wall.Cell(0)->isHidden());
  wall.resize(604, 404);
  EXPECT_EQ(wall.Cell(3)->geometry(), QRect(4, 4, 596, 396)) << "a resize keeps the window maximised";
  QTest::mouseDClick(&wall, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_FALSE(wall.IsMaxMode());
  EXPECT_FALSE(wall.Cell(0)->isHidden());
  // A press selects the focused window.
  wall.Cell(1)->setFocus();
  QTest::mousePress(&wall, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_EQ(wall.CurrentWin(), 1);
}

// A wall of one window on memory surfaces, with local record files.
class PlaybackWallTest : public ::testing::Test {
 protected:
  PlaybackWallTest() {
    App();
    wall_ = std::make_unique<qvideoonlypb>(nullptr, 1, poller_);
    wall_->resize(660, 515);
    wall_->show();
    surface_ = velko::display::RegisterMemorySurface(wall_->Cell(0)->Play()->NativeHandle(), 320, 240);
  }
  ~PlaybackWallTest() override {
    wall_.reset();
    qvideoonlypb::SetNoticeFunction(nullptr);
  }

  MEDIA_FILE_S LocalFile(Feed feed = Feed::kAccessUnits, int frames = 100) {
    ClipOptions o;
    o.frames = frames;
    o.gop = 25;
    const auto file = rectest::WriteRecordFile(dir_.path, MakeClip(o), feed, 25, *clock_.clock);
    MEDIA_FILE_S m = mediatest::Description("CAM1", 25);
    std::strncpy(m.szFile, file.path.c_str(), sizeof m.szFile - 1);
    m.nChannel = 2;
    m.nAudioCode = 104;
    return m;
  }

  bool WaitPlaying(int index = 0) {
    return QTest::qWaitFor([&] { return wall_->Record(index).bProgress; }, 20000);
  }

  bool poller_ = true;
  mediatest::TempDir dir_;
  mediatest::ClockScope clock_;
  std::unique_ptr<qvideoonlypb> wall_;
  std::shared_ptr<velko::display::MemorySurface> surface_;
};

TEST_F(PlaybackWallTest, PlaysAFileWithControlsPauseSeekAndClose) {
  const MEDIA_FILE_S file = LocalFile();
  wall_->playFile(QStringLiteral("a.vrec"), 0, file);
  ASSERT_TRUE(WaitPlaying());
  qmultivideopb* win = wall_->Cell(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return win->Slide()->Slider()->isVisible(); }, 10000));
  EXPECT_EQ(win->Slide()->Slider()->maximum(), 4) << "100 pictures at 25 fps";
  EXPECT_FALSE(win->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"))->isHidden());
  EXPECT_TRUE(QTest::qWaitFor([&] { return surface_->DrawCount() > 3; }, 10000));

  // Pause through the window's button; the player holds still.
  win->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"))->click();
  qmediaplay* player = wall_->Record(0).pPlayer;
  ASSERT_NE(player, nullptr);
  EXPECT_TRUE(player->IsPaused());
  // Seek by the slider: pressed, moved, released.
  win->Slide()->Slider()->setSliderDown(true);
  win->Slide()->Slider()->setSliderPosition(3);
  EXPECT_TRUE(player->IsSeeking());
  EXPECT_EQ(player->GetCurrentFrame(), 75);
  win->Slide()->Slider()->setSliderDown(false);
  EXPECT_FALSE(player->IsSeeking());
  // Speed through the keyboard of the focused window.
  QTest::keyClick(win, Qt::Key_Plus);
  EXPECT_FLOAT_EQ(player->Speed(), 2.0f);

  // The same name again selects the window and starts nothing.
  wall_->playFile(QStringLiteral("a.vrec"), 0, file);
  EXPECT_EQ(wall_->Record(0).pPlayer, player);

  win->Hand()->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
  const PlayWinInfo_s r = wall_->Record(0);
  EXPECT_FALSE(r.bPlaying);
  EXPECT_EQ(r.pPlayer, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return win->Slide()->Slider()->isHidden(); }, 10000));
  EXPECT_TRUE(win->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"))->isHidden());
}

// A click on the slider's groove seeks as a drag does, paused or playing:
// the player goes to the clicked second, the time label names it and, while
// paused, the picture there is drawn (before: the handle stepped one second
// towards the click and nothing else moved).
TEST_F(PlaybackWallTest, AGrooveClickSeeksPausedOrPlaying) {
  wall_->playFile(QStringLiteral("a.vrec"), 0, LocalFile(Feed::kAccessUnits, 1000));  // 40 s
  ASSERT_TRUE(WaitPlaying());
  qmultivideopb* win = wall_->Cell(0);
  QSlider* slider = win->Slide()->Slider();
  ASSERT_TRUE(QTest::qWaitFor([&] { return slider->isVisible() && slider->maximum() == 40; }, 10000));
  qmediaplay* player = wall_->Record(0).pPlayer;
  ASSERT_NE(player, nullptr);
  win->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"))->click();
  ASSERT_TRUE(player->IsPaused());

  const struct {
    bool paused;
    double at;  // where on the slider, as a share of its width
    int second;
  } clicks[] = {{true, 0.75, 30}, {true, 0.0, 0}, {false, 0.5, 20}};
  for (const auto& c : clicks) {
    SCOPED_TRACE(testing::Message() << (c.paused ? "paused" : "playing") << ", click at " << c.at);
    if (player->IsPaused() != c.paused) win->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"))->click();
    ASSERT_EQ(player->IsPaused(), c.paused);
    // The handle stands away from the clicked place (a press on it begins a drag).
    ASSERT_GT(std::abs(slider->value() - c.second), 3);
    const uint64_t drawn = surface_->DrawCount();
    const int x = qBound(1, int(c.at * slider->width()), slider->width() - 2);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider->height() / 2));
    EXPECT_FALSE(player->IsSeeking()) << "the click ends its seek";
    EXPECT_EQ(slider->value(), c.second);
    EXPECT_EQ(win->Slide()->ElapsedLabel()->text(), QVideoSlide::TimeText(c.second));
    if (c.paused) {
      EXPECT_EQ(player->GetCurrentFrame(), c.second * 25);
      EXPECT_TRUE(QTest::qWaitFor([&] { return surface_->DrawCount() > drawn; }, 20000))
          << "no picture of the new place while paused";
    } else {
      EXPECT_GE(player->GetCurrentFrame(), c.second * 25);
      EXPECT_LT(player->GetCurrentFrame(), (c.second + 10) * 25);
    }
  }
}

TEST_F(PlaybackWallTest, ASecondFileReusesTheOneWindowAndAFailedStartLeavesItFree) {
  wall_->playFile(QStringLiteral("first"), 0, LocalFile());
  ASSERT_TRUE(WaitPlaying());
  wall_->playFile(QStringLiteral("second"), 0, LocalFile(Feed::kNalUnits));
  PlayWinInfo_s r = wall_->Record(0);
  EXPECT_EQ(r.strFile, QStringLiteral("second"));
  EXPECT_TRUE(r.bPlaying);
  EXPECT_TRUE(WaitPlaying());

  testlog::Clear();
  MEDIA_FILE_S bad = LocalFile();
  bad.nVideoCode = 4;  // a decoder type the decode library refuses
  wall_->playFile(QStringLiteral("third"), 0, bad);
  r = wall_->Record(0);
  EXPECT_FALSE(r.bPlaying);
  EXPECT_EQ(r.pPlayer, nullptr);
  EXPECT_TRUE(testlog::Contains("Play file("));
  EXPECT_TRUE(testlog::Contains(") failed!!!"));
}

TEST_F(PlaybackWallTest, SnapshotNamedFromCameraChannelAndTime) {
  std::vector<QStringList> notices;
  qvideoonlypb::SetNoticeFunction([&](const QString& t, const QString& x, const QString& p) {
    notices.push_back({t, x, p});
  });
  // Not playing: nothing but the log lines.
  wall_->RecvSnapFromMul(wall_->Cell(0)->CellId());
  EXPECT_TRUE(notices.empty());

  const QString shots = QString::fromStdString(dir_.path) + QStringLiteral("/shots/deeper");
  wall_->SetCapPath(shots);
  MEDIA_FILE_S file = LocalFile();
  std::strcpy(file.szDevId, "../CAM/1");
  wall_->playFile(QStringLiteral("a"), 0, file);
  ASSERT_TRUE(WaitPlaying());
  ASSERT_TRUE(QTest::qWaitFor([&] { return surface_->DrawCount() > 0; }, 10000));
  wall_->RecvSnapFromMul(wall_->Cell(0)->CellId());
  ASSERT_EQ(notices.size(), 1u);
  const QString path = notices[0][2];
  EXPECT_TRUE(path.startsWith(shots + QStringLiteral("/_._CAM_1-2-"))) << path.toStdString();
  EXPECT_TRUE(path.endsWith(QStringLiteral(".bmp")));
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_EQ(notices[0][1], QStringLiteral("Snapshot saved to:") + path);
}

// Camera recordings: the camera plays through the P2P library; its length
// notice reaches the player; a second camera file waits for the camera on a
// timer, not on the GUI thread.
TEST_F(PlaybackWallTest, CameraRecordingsWithLengthAndRestart) {
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000777-TESTA";
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  DvrListInfo_s dev{};
  std::strcpy(dev.devInfo.szDevId, "CAMP2P");
  std::strcpy(dev.devInfo.szLicense, cam.peer.c_str());
  std::strcpy(dev.devInfo.szPasswd, "secret");
  dev.devInfo.byType = 1;
  wall_->SetDevInfo(dev);

  MEDIA_FILE_S file{};
  std::strcpy(file.szDevId, "CAMP2P");
  std::strcpy(file.szFile, "251214 10.00.00.264");
  file.nFrameRate = 10;
  file.nAudioCode = 104;
  wall_->playFile(QStringLiteral("251214 10:00:00.264"), 1, file);
  ASSERT_EQ(p2p.CallsNamed("Start_Playback").size(), 1u);
  EXPECT_EQ(p2p.CallsNamed("Start_Playback")[0].text, "251214 10.00.00.264");

  // The camera's first pictures are shown before its length notice is
  // handled (the notice comes through the GUI thread, the pictures do not):
  // the window's range, set by that first report, follows the notice. The
  // reports come from the player's thread, as they do in the program.
  ASSERT_TRUE(wall_->Record(0).bPlaying);
  qmediaplay* player = wall_->Record(0).pPlayer;
  auto reportFromPlayerThread = [&](int32_t total, int32_t current) {
    std::thread([&] { qvideoonlypb::PlayCallback(total, current, kPlayProgress, player, wall_.get()); }).join();
  };
  reportFromPlayerThread(0, 0);
  QSlider* slider = wall_->Cell(0)->Slide()->Slider();
  P2pMessage_S length;
  std::strcpy(length.szId, cam.peer.c_str());
  length.nType = 14;
  length.body = QByteArray("\x3c\x00\x00\x00", 4);
  length.nParam1 = length.body.constData();
  length.nParam2 = 4;
  wall_->HandleP2pMessage(length);
  EXPECT_EQ(wall_->Record(0).pPlayer->Length(), 60u);
  reportFromPlayerThread(60, 7);
  EXPECT_TRUE(QTest::qWaitFor([&] { return slider->maximum() == 60 && slider->value() == 7; }, 10000))
      << "range " << slider->maximum() << ", position " << slider->value();

  std::strcpy(file.szFile, "251214 11.00.00.264");
  wall_->playFile(QStringLiteral("251214 11:00:00.264"), 1, file);
  EXPECT_EQ(p2p.CallsNamed("Stop_Playback").size(), 1u) << "the first playback ended at once";
  EXPECT_TRUE(wall_->StartPending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return p2p.CallsNamed("Start_Playback").size() == 2; }, 20000));
  EXPECT_EQ(p2p.CallsNamed("Start_Playback")[1].text, "251214 11.00.00.264");
  EXPECT_EQ(wall_->Record(0).strFile, QStringLiteral("251214 11:00:00.264"));
  wall_.reset();
  SetRecordingsP2pHandle(nullptr);
}

// A camera recording that the camera has sent to its end (its end block
// after the last frame) leaves the window at its last picture with Play
// offered; Play asks the camera for the recording again from its start,
// after the camera's moment.
TEST_F(PlaybackWallTest, ACameraRecordingPlayedToItsEndPlaysAgainWithPlay) {
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000779-TESTC";
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  DvrListInfo_s dev{};
  std::strcpy(dev.devInfo.szDevId, "CAMEND");
  std::strcpy(dev.devInfo.szLicense, cam.peer.c_str());
  std::strcpy(dev.devInfo.szPasswd, "secret");
  dev.devInfo.byType = 1;
  wall_->SetDevInfo(dev);
  MEDIA_FILE_S file{};
  std::strcpy(file.szDevId, "CAMEND");
  std::strcpy(file.szFile, "251214 12.00.00.264");
  file.nFrameRate = 10;
  file.nAudioCode = 104;
  wall_->playFile(QStringLiteral("251214 12:00:00.264"), 1, file);
  ASSERT_EQ(p2p.CallsNamed("Start_Playback").size(), 1u);

  ClipOptions o;
  o.frames = 10;
  o.gop = 10;
  const Clip clip = MakeClip(o);
  QPushButton* play = wall_->Cell(0)->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"));
  auto sendRecording = [&] {
    for (const auto& nal : clip.nals)
      ASSERT_TRUE(p2p.PushRecordData(cam.peer, file.szFile, 1, nal.bytes.data(),
                                     static_cast<uint32_t>(nal.bytes.size()), static_cast<uint32_t>(nal.frame / 10)));
    ASSERT_TRUE(p2p.PushRecordData(cam.peer, file.szFile, 3, nullptr, 0, 1));
  };
  sendRecording();
  ASSERT_TRUE(QTest::qWaitFor([&] { return wall_->Record(0).bEnded && play->toolTip() == QStringLiteral("Play"); },
                              20000));
  EXPECT_TRUE(wall_->Record(0).pPlayer->IsPaused());

  play->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return p2p.CallsNamed("Start_Playback").size() == 2; }, 20000))
      << "not asked for again";
  EXPECT_EQ(p2p.CallsNamed("Start_Playback")[1].text, "251214 12.00.00.264");
  EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
  EXPECT_FALSE(wall_->Record(0).bEnded);
  sendRecording();
  EXPECT_TRUE(QTest::qWaitFor([&] { return wall_->Record(0).bEnded && play->toolTip() == QStringLiteral("Play"); },
                              20000))
      << "the second end is said as well";
  wall_.reset();
  SetRecordingsP2pHandle(nullptr);
}

// The poller: waiting for the first picture, running, stalled (the player
// then keeps showing its last picture), running again.
TEST(PlaybackWallPoller, PictureStates) {
  App();
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000777-TESTB";
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  qvideoonlypb wall(nullptr, 1, false);
  DvrListInfo_s dev{};
  std::strcpy(dev.devInfo.szDevId, "CAMB");
  std::strcpy(dev.devInfo.szLicense, cam.peer.c_str());
  dev.devInfo.byType = 1;
  wall.SetDevInfo(dev);
  MEDIA_FILE_S file{};
  std::strcpy(file.szDevId, "CAMB");
  std::strcpy(file.szFile, "rec.264");
  file.nFrameRate = 25;
  wall.playFile(QStringLiteral("rec"), 1, file);
  qmediaplay* player = wall.Record(0).pPlayer;
  ASSERT_NE(player, nullptr);

  const std::vector<uint8_t> key = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88};
  auto push = [&] { p2p.PushRecordData(cam.peer, "rec.264", 1, key.data(), static_cast<uint32_t>(key.size()), 0); };
  wall.PollOnce();
  EXPECT_EQ(wall.Record(0).nPicState, 1);
  push();
  wall.PollOnce();
  EXPECT_EQ(wall.Record(0).nPicState, 2);
  push();
  wall.PollOnce();
  EXPECT_EQ(wall.Record(0).nPicState, 2);
  EXPECT_FALSE(player->ShowsLastFrame());
  wall.PollOnce();
  EXPECT_EQ(wall.Record(0).nPicState, 3) << "no new picture: stalled";
  wall.PollOnce();
  EXPECT_TRUE(player->ShowsLastFrame());
  push();
  wall.PollOnce();
  EXPECT_EQ(wall.Record(0).nPicState, 2);
  wall.PollOnce();
  EXPECT_FALSE(player->ShowsLastFrame());
  SetRecordingsP2pHandle(nullptr);
}

// Closing and reusing the window while its player calls back every pass (a
// camera player that seeks reports its position each time round) and the
// poller runs: no deadlock (the watchdog) and no touch of freed memory
// (run under the sanitizers).
TEST(PlaybackWallTeardown, CloseWhilePlayersCallBackAndThePollerRuns) {
  App();
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!done) {
      std::fprintf(stderr, "watchdog: the wall hangs\n");
      std::abort();
    }
  });
  {
    FakeP2p p2p;
    FakeP2p::Camera cam;
    cam.peer = "VNQ-000777-TESTC";
    p2p.AddCamera(cam);
    SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
    qvideoonlypb wall(nullptr, 1, true);
    DvrListInfo_s dev{};
    std::strcpy(dev.devInfo.szDevId, "CAMC");
    std::strcpy(dev.devInfo.szLicense, cam.peer.c_str());
    dev.devInfo.byType = 0;  // no wait for the camera between the rounds
    wall.SetDevInfo(dev);
    MEDIA_FILE_S file{};
    std::strcpy(file.szDevId, "CAMC");
    std::strcpy(file.szFile, "rec.264");
    file.nFrameRate = 25;
    for (int round = 0; round < 20; ++round) {
      wall.playFile(QStringLiteral("rec%1").arg(round), 1, file);
      const int cell = wall.Cell(0)->CellId();
      wall.RecvSeekFromMul(cell, true);
      ASSERT_TRUE(QTest::qWaitFor([&] { return wall.Record(0).bProgress; }, 20000));
      if (round % 2) {
        wall.RecvCloseFromMul(cell);
      }  // else the next round's file takes the window over
    }
    SetRecordingsP2pHandle(nullptr);
  }
  done = true;
  watchdog.join();
}

}  // namespace
