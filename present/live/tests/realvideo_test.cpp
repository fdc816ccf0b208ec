// The live page: its layout and full screen, starting P2P streams into the
// wall's cells (through the fake P2P library), failed and concurrent starts,
// closing while frames arrive, and the supervision of running streams with
// an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QThread>
#include <QTest>
#include <QTranslator>

#include "FakeP2p.h"
#include "OnvifTestDevice.h"
#include "alertis.h"
#include "record_testing.h"
#include "QVideoHand.h"
#include "QVideoOnly.h"
#include "h264_testclip.h"
#include "messagebox.h"
#include "p2phandle.h"
#include "passwd.h"
#include "qmultivideo.h"
#include "realvideo.h"
#include "test_log.h"
#include "velko_display.h"

namespace {

using velko::display::RegisterMemorySurface;
using velko::display::UnregisterMemorySurface;

// Waits (pumping events) until cond holds; the limit only guards a hang.
template <typename Cond>
bool WaitFor(Cond cond, int limitMs = 20000) {
  return QTest::qWaitFor(cond, limitMs);
}

// The clip's pictures as whole frames, as the P2P library hands them over.
const std::vector<std::vector<uint8_t>>& Pictures() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    velko::testclip::ClipOptions o;
    o.width = 160;
    o.height = 96;
    o.frames = 6;
    o.gop = 3;
    const velko::testclip::Clip clip = velko::testclip::MakeClip(o);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& nal : clip.nals) {
      if (out.size() <= static_cast<size_t>(nal.frame)) out.resize(nal.frame + 1);
      out[nal.frame].insert(out[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
    }
    return out;
  }();
  return frames;
}

std::string Peer(const std::string& id) { return "VNQ-" + id + "-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"; }

DeviceInfo_s Device(const std::string& id, int32_t stream = 0, const char* password = "pw") {
  DeviceInfo_s d;
  std::memset(&d, 0, sizeof d);
  SetFieldText(d.szDevId, QByteArray::fromStdString(id));
  SetFieldText(d.szName, QByteArray::fromStdString("Cam " + id));
  SetFieldText(d.szLicense, QByteArray::fromStdString(Peer(id)));
  SetFieldText(d.szPasswd, password);
  d.byType = 1;
  d.nStream = stream;
  return d;
}

class LivePage : public testing::Test {
 protected:
  void SetUp() override {
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
    g_p2pHandle = reinterpret_cast<P2pClientHandle>(&p2p);
    page = std::make_unique<realvideo>();
    page->SetTickSource([this] { return tick.load(); });
    page->resize(900, 700);
    page->show();
    // Every cell draws into memory (no X server behind the offscreen
    // platform).
    for (int i = 0; i < QVideoOnly::kWinCount; ++i) {
      handles.push_back(page->Wall()->NativeWindow(i));
      RegisterMemorySurface(handles.back(), 160, 96);
    }
  }
  void TearDown() override {
    page.reset();
    for (std::uintptr_t h : handles) UnregisterMemorySurface(h);
    g_p2pHandle = nullptr;
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
  }

  FakeP2p::Camera& AddCamera(const std::string& id, const std::string& devid = "", int descriptions = 2) {
    FakeP2p::Camera cam;
    cam.peer = Peer(id);
    cam.password = "pw";
    const std::string d = devid.empty() ? id : devid;
    for (int ch = 0; ch < descriptions; ++ch) cam.descriptions.push_back(FakeP2p::Description(d, ch, 3 + ch));
    p2p.AddCamera(cam);
    cams.push_back(cam);
    return cams.back();
  }

  // Starts the device and waits until its start has ended.
  bool Start(const DeviceInfo_s& dev) {
    if (page->StartStream(dev) != 0) return false;
    return WaitFor([&] { return page->StartsPending() == 0; });
  }

  // Pushes the clip's pictures (and an audio frame after each) into the
  // device's open stream on channel.
  void PushPictures(const std::string& id, uint32_t channel, int rounds = 1) {
    static const uint8_t alaw[160] = {0xD5};
    uint32_t ts = 0;
    for (int r = 0; r < rounds; ++r) {
      for (const auto& f : Pictures()) {
        p2p.PushFrame(Peer(id), channel, 1, f.data(), static_cast<uint32_t>(f.size()), ts += 40);
        p2p.PushFrame(Peer(id), channel, 2, alaw, sizeof alaw, ts);
      }
    }
  }

  int32_t FrameCount(const QString& id) {
    PreviewStreamInfo_s r;
    return page->StreamRecord(id, &r) && r.pStream ? r.pStream->GetVideoFrameCount() : -1;
  }

  int UsedCells() {
    int used = 0;
    for (int i = 0; i < QVideoOnly::kWinCount; ++i) used += page->Wall()->WinInfo(i).bUsed ? 1 : 0;
    return used;
  }

  FakeP2p p2p;
  std::vector<FakeP2p::Camera> cams;
  std::atomic<uint32_t> tick{100000};
  std::unique_ptr<realvideo> page;
  std::vector<std::uintptr_t> handles;
};

// --- the page as a widget ----------------------------------------------------

TEST(LivePageFrame, LayoutFullScreenAndTableButtons) {
  realvideo page;
  page.resize(396, 480);
  page.show();
  QCoreApplication::processEvents();
  auto* hide = page.findChild<QPushButton*>(QStringLiteral("hideTabBtn"));
  auto* show = page.findChild<QPushButton*>(QStringLiteral("showTabBtn"));
  auto* table = page.findChild<QTableView*>(QStringLiteral("alarmTable"));
  auto* hint = page.findChild<QLabel*>(QStringLiteral("fullScreenHint"));
  ASSERT_TRUE(hide && show && table && hint);
  EXPECT_EQ(page.Wall()->geometry(), QRect(1, 1, 394, 462));
  EXPECT_EQ(hide->geometry(), QRect(127, 331, 140, 12));
  EXPECT_EQ(show->geometry(), QRect(127, 462, 140, 12));
  EXPECT_EQ(table->geometry().top(), 343);
  EXPECT_EQ(table->geometry().bottom(), 474);
  EXPECT_EQ(table->geometry().right(), 394);

  // Exactly one of the table's buttons shows.
  EXPECT_TRUE(show->isVisible());
  EXPECT_FALSE(hide->isVisible());
  QTest::mouseClick(show, Qt::LeftButton);
  EXPECT_TRUE(hide->isVisible() && table->isVisible());
  EXPECT_FALSE(show->isVisible());
  QTest::mouseClick(hide, Qt::LeftButton);
  EXPECT_TRUE(show->isVisible());
  EXPECT_FALSE(hide->isVisible() || table->isVisible());

  // Full screen: the hint shows for ten ticks of the fade and goes on the
  // eleventh; entering again restarts the fade; leaving brings back the
  // show button, not the table.
  for (int round = 0; round < 2; ++round) {
    QTest::mouseClick(show, Qt::LeftButton);
    page.setFullScreen(true);
    EXPECT_EQ(page.Wall()->geometry(), QRect(1, 1, 394, 474));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_FALSE(show->isVisible() || hide->isVisible() || table->isVisible());
    for (int t = 0; t < 10; ++t) page.timeOutStay();
    EXPECT_TRUE(hint->isVisible()) << round;
    page.timeOutStay();
    EXPECT_FALSE(hint->isVisible()) << round;
  }
  page.setFullScreen(false);
  EXPECT_TRUE(show->isVisible());
  EXPECT_FALSE(hint->isVisible() || table->isVisible());
}

// The page follows the language: its hint and tool tips in German, and
// (with VELKO_SCREENSHOTS) a picture of the page in full screen in both
// languages.
TEST(LivePageFrame, TextsFollowTheLanguage) {
  QTranslator english;  // the program loads one of its two languages at start
  ASSERT_TRUE(english.load(QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en.qm")));
  QCoreApplication::installTranslator(&english);
  realvideo page;
  page.resize(640, 400);
  page.show();
  auto* hint = page.findChild<QLabel*>(QStringLiteral("fullScreenHint"));
  auto* show = page.findChild<QPushButton*>(QStringLiteral("showTabBtn"));
  ASSERT_TRUE(hint && show);
  const char* shots = std::getenv("VELKO_SCREENSHOTS");
  auto shoot = [&](const char* name) {
    if (shots == nullptr || *shots == '\0') return;
    QDir().mkpath(QString::fromLocal8Bit(shots));
    page.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/") + QLatin1String(name));
  };
  page.setFullScreen(true);
  EXPECT_EQ(hint->text(), QStringLiteral("Press Esc to leave full screen"));
  shoot("live-page-fullscreen-en.png");
  page.setFullScreen(false);
  page.showTabBtn_clicked();
  shoot("live-page-table-en.png");
  page.hideTabBtn_clicked();

  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en2gm.qm")));
  QCoreApplication::removeTranslator(&english);
  QCoreApplication::installTranslator(&german);
  QCoreApplication::processEvents();
  EXPECT_EQ(show->toolTip(), QStringLiteral("Einblenden"));
  page.setFullScreen(true);
  EXPECT_EQ(hint->text(), QStringLiteral("Esc beendet die Vollbildanzeige"));
  shoot("live-page-fullscreen-de.png");
  page.setFullScreen(false);
  QCoreApplication::removeTranslator(&german);
  QCoreApplication::processEvents();
  EXPECT_EQ(show->toolTip(), QStringLiteral("Show"));
  EXPECT_EQ(hint->text(), QStringLiteral("quit_trip"));  // no language at all: the text's key
}

// --- starting P2P streams ----------------------------------------------------

// The stored stream choice picks the description; frames reach the cell's
// pipeline whatever prefix their device id carries; frames of the stream
// not chosen are dropped.
TEST_F(LivePage, P2pStartOpensTheChosenStreamAndFramesReachTheCell) {
  struct Case {
    const char* id;
    const char* devid;   // as the camera reports it in its descriptions
    int descriptions;
    int32_t stored;      // DeviceInfo_s::nStream
    uint32_t channel;    // the stream opened
    bool noAudioSizes;   // the camera reports 0 for its audio sample sizes
  };
  const Case cases[] = {
      {"CAM1", "CAM1", 2, 0, 0, false},
      {"CAM2", "urn:uuid:CAM2", 2, 1, 1, false},
      {"CAM3", "urn:CAM3", 1, 1, 0, false},  // a single description: the main stream
      {"CAM4", "CAM4", 2, 0, 0, true},       // common A-law parameters, no division by zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeP2p::Camera& cam = AddCamera(c.id, c.devid, c.descriptions);
    if (c.noAudioSizes) {
      for (P2pStreamDescr_S& d : cam.descriptions) d.aSampleBit = d.aBitRate = 0;
      p2p.AddCamera(cam);
    }
    ASSERT_TRUE(Start(Device(c.id, c.stored)));
    const QString id = QString::fromLatin1(c.id);
    ASSERT_TRUE(page->Playing().contains(id));
    const auto opens = p2p.CallsNamed("Open_Stream");
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().peer, Peer(c.id));  // the whole identifier
    EXPECT_EQ(opens.back().channel, c.channel);
    EXPECT_EQ(opens.back().text, "pw");

    PushPictures(c.id, 1 - c.channel);  // the other stream: dropped
    EXPECT_EQ(FrameCount(id), 0);
    PushPictures(c.id, c.channel);
    EXPECT_EQ(FrameCount(id), static_cast<int32_t>(Pictures().size()));
    // The cell's surface shows the pictures.
    int cell = -1;
    for (int i = 0; i < QVideoOnly::kWinCount; ++i)
      if (page->Wall()->WinInfo(i).bUsed && page->Wall()->WinInfo(i).strDevId == id) cell = i;
    ASSERT_GE(cell, 0);
    auto surface = velko::display::FindMemorySurface(handles[cell]);
    ASSERT_TRUE(surface);
    EXPECT_TRUE(WaitFor([&] { return surface->HasPicture(); }));
  }
  EXPECT_EQ(p2p.OpenCount(), 4);
  EXPECT_EQ(UsedCells(), 4);
}

// A second request while the first start is under way (and after it) only
// selects the cell: one stream, one cell.
TEST_F(LivePage, SecondRequestDuringAStartOpensNothing) {
  AddCamera("CAM1");
  std::atomic<bool> release{false};
  p2p.SetConnectHook([&](const std::string&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(page->StartStream(Device("CAM1")), 0);
  ASSERT_TRUE(p2p.WaitForCalls("Connect_Peer", 1));
  EXPECT_EQ(page->StartStream(Device("CAM1")), 0);
  EXPECT_EQ(page->StartStream(Device("CAM1"), false), 0);  // nor does a switch request meanwhile
  release = true;
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_EQ(page->StartStream(Device("CAM1")), 0);
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_EQ(p2p.OpenCount(), 1);
  EXPECT_EQ(UsedCells(), 1);
  EXPECT_EQ(page->Playing(), QSet<QString>{QStringLiteral("CAM1")});
}

// The user closes the cell while its first start is under way and
// double-clicks the camera again: the first start ends without a stream,
// the second opens the one stream of the one cell, and no pipeline ends off
// the GUI thread (before: two streams for one cell, and the first pipeline
// ended on the starter thread under the table's lock).
TEST_F(LivePage, CloseAndStartAgainDuringTheFirstStartOpensOneStream) {
  AddCamera("CAM1");
  std::atomic<bool> release{false};
  p2p.SetConnectHook([&](const std::string&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::atomic<int> endedOffGui{0};
  CLiveStream::SetDestroyObserver([&](const CLiveStream*) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++endedOffGui;
  });
  ASSERT_EQ(page->StartStream(Device("CAM1")), 0);
  ASSERT_TRUE(p2p.WaitForCalls("Connect_Peer", 1));
  page->CloseVideoWinFromVOnly(QStringLiteral("CAM1"));
  page->Wall()->RecvCloseVideoFromReal(QStringLiteral("CAM1"));
  ASSERT_EQ(page->StartStream(Device("CAM1")), 0);  // the same cell, taken again
  release = true;
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_EQ(p2p.OpenCount() - static_cast<int>(p2p.CallsNamed("Close_Stream").size()), 1);
  EXPECT_EQ(UsedCells(), 1);
  EXPECT_EQ(page->Playing(), QSet<QString>{QStringLiteral("CAM1")});
  PushPictures("CAM1", 0);
  EXPECT_TRUE(WaitFor([&] { return FrameCount(QStringLiteral("CAM1")) > 0; }));
  page.reset();
  EXPECT_EQ(endedOffGui.load(), 0);
  CLiveStream::SetDestroyObserver(nullptr);
}

// Cameras started together (each on its own starter thread) all open their
// stream, though the library keeps only the last descriptions it was asked
// for: here a second camera asks while the first one's answer is still to be
// used (before: the first camera's Open_Stream failed, "Preview failed", in
// the long run five cells of 25 stayed black).
TEST_F(LivePage, CamerasStartedTogetherEachOpenTheirStream) {
  const std::vector<std::string> ids = {"CAM1", "CAM2", "CAM3", "CAM4"};
  for (const std::string& id : ids) AddCamera(id);
  std::atomic<bool> first{true};
  p2p.SetDescriptionsHook([&](const std::string&) {
    // The first answer waits for another camera's question (only a hang
    // guard where the page lets none come in between).
    if (first.exchange(false)) p2p.WaitForCalls("Get_StreamDescr", 2, 1000);
  });
  QSignalSpy failed(page.get(), &realvideo::sendStartFailed);
  for (const std::string& id : ids) ASSERT_EQ(page->StartStream(Device(id)), 0);
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_EQ(failed.size(), 0);
  EXPECT_EQ(p2p.OpenCount(), 4);
  EXPECT_EQ(UsedCells(), 4);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(p2p.StreamOpen(Peer(id), 0));
    PushPictures(id, 0);
    EXPECT_EQ(FrameCount(QString::fromStdString(id)), static_cast<int32_t>(Pictures().size()));
  }
}

// A start that fails on the way frees its cell, leaves no record and says
// why.
TEST_F(LivePage, FailedStartFreesItsCell) {
  struct Case {
    const char* id;
    void (*spoil)(FakeP2p::Camera* cam);
    int opens;  // streams opened (and left open): none
  };
  const Case cases[] = {
      {"UNREACH", [](FakeP2p::Camera* c) { c->reachable = false; }, 0},
      {"NODESCR", [](FakeP2p::Camera* c) { c->descriptions.clear(); }, 0},
      {"REFUSED", [](FakeP2p::Camera* c) { c->openResult = -1; }, 0},
  };
  QSignalSpy failed(page.get(), &realvideo::sendStartFailed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    FakeP2p::Camera cam;
    cam.peer = Peer(c.id);
    cam.password = "pw";
    cam.descriptions = {FakeP2p::Description(c.id, 0, 3), FakeP2p::Description(c.id, 1, 4)};
    c.spoil(&cam);
    p2p.AddCamera(cam);
    failed.clear();
    ASSERT_EQ(page->StartStream(Device(c.id)), 0);
    ASSERT_TRUE(WaitFor([&] { return failed.size() == 1; }));
    EXPECT_EQ(failed[0][0].toString(), QString::fromLatin1(c.id));
    EXPECT_LT(failed[0][1].toInt(), 0);
    EXPECT_TRUE(page->Shown().isEmpty());
    PreviewStreamInfo_s r;
    EXPECT_FALSE(page->StreamRecord(QString::fromLatin1(c.id), &r));
    EXPECT_EQ(UsedCells(), 0);
    EXPECT_FALSE(p2p.StreamOpen(Peer(c.id), 0));
  }
  // The next camera takes the first cell again.
  AddCamera("GOOD");
  ASSERT_TRUE(Start(Device("GOOD")));
  EXPECT_TRUE(page->Wall()->WinInfo(0).bUsed);
}

// With every cell in use a new camera is refused at once, and nothing of it
// is left behind.
TEST_F(LivePage, TwentySixthCameraIsRefused) {
  for (int i = 0; i < QVideoOnly::kWinCount; ++i) {
    const std::string id = "C" + std::to_string(i);
    AddCamera(id);
    ASSERT_EQ(page->StartStream(Device(id)), 0) << id;
  }
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_EQ(page->Playing().size(), QVideoOnly::kWinCount);
  AddCamera("EXTRA");
  EXPECT_EQ(page->StartStream(Device("EXTRA")), -1);
  EXPECT_FALSE(page->Shown().contains(QStringLiteral("EXTRA")));
  EXPECT_EQ(p2p.OpenCount(), QVideoOnly::kWinCount);
}

// The user closes the cell while its stream is being opened: the stream
// that opens after the close is closed again, and nothing stays.
TEST_F(LivePage, CloseDuringTheStartLeavesNoStream) {
  AddCamera("CAM1");
  std::atomic<bool> release{false};
  p2p.SetConnectHook([&](const std::string&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(page->StartStream(Device("CAM1")), 0);
  ASSERT_TRUE(p2p.WaitForCalls("Connect_Peer", 1));
  page->CloseVideoWinFromVOnly(QStringLiteral("CAM1"));
  page->Wall()->RecvCloseVideoFromReal(QStringLiteral("CAM1"));
  EXPECT_TRUE(page->Shown().isEmpty());
  release = true;
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_FALSE(p2p.StreamOpen(Peer("CAM1"), 0));
  PreviewStreamInfo_s r;
  EXPECT_FALSE(page->StreamRecord(QStringLiteral("CAM1"), &r));
  EXPECT_EQ(UsedCells(), 0);
}

// Five P2P cameras that are offline, each start waiting in its connect,
// when the page goes: every connect is cut short and the page goes at once
// (before: it waited for each connect to end by itself).
TEST_F(LivePage, ClosingWhileFiveP2pConnectsHangCutsThemShort) {
  for (int i = 0; i < 5; ++i) {
    FakeP2p::Camera cam = AddCamera("CAM" + std::to_string(i));
    cam.connectHangs = true;
    p2p.AddCamera(cam);
    ASSERT_EQ(page->StartStream(Device("CAM" + std::to_string(i))), 0);
  }
  ASSERT_TRUE(p2p.WaitForCalls("Connect_Peer", 5));
  const auto start = std::chrono::steady_clock::now();
  page.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  // Each connect would hold a minute.
  EXPECT_LT(took, std::chrono::seconds(30))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  for (int i = 0; i < 5; ++i) {
    bool cut = false;
    for (const FakeP2p::Call& c : p2p.CallsNamed("Close_Peer")) cut = cut || c.peer == Peer("CAM" + std::to_string(i));
    EXPECT_TRUE(cut) << "CAM" << i;
  }
  EXPECT_EQ(p2p.OpenCount(), 0);
}

// Frames keep arriving on the library's thread while the user closes the
// cell: none reaches the freed pipeline, and the close does not wait for
// them. The recording tap sees each frame that reaches the pipeline.
TEST_F(LivePage, CloseWhileFramesArriveAndTheRecordingTap) {
  AddCamera("CAM1");
  std::atomic<int> tapped{0};
  page->Table()->SetFrameTap([&](const PreviewStreamInfo_s& r, const P2pStreamDescr_S*, const P2pFrameHead_S*,
                                 uint32_t, const uint8_t*, uint32_t) {
    if (std::strcmp(r.szDevId, "CAM1") == 0) ++tapped;
  });
  ASSERT_TRUE(Start(Device("CAM1")));
  std::atomic<bool> stop{false};
  std::thread library([&] {
    while (!stop.load()) PushPictures("CAM1", 0);
  });
  ASSERT_TRUE(WaitFor([&] { return FrameCount(QStringLiteral("CAM1")) > 10 && tapped.load() > 20; }));
  page->CloseVideoWinFromVOnly(QStringLiteral("CAM1"));
  EXPECT_FALSE(p2p.StreamOpen(Peer("CAM1"), 0));
  PushPictures("CAM1", 0);  // the library's thread may still be inside the callback
  stop = true;
  library.join();
  EXPECT_TRUE(page->Shown().isEmpty());

  // A frame without bytes is refused.
  P2pStreamDescr_S d = FakeP2p::Description("CAM1", 0, 3);
  P2pFrameHead_S head{};
  const uint8_t byte = 0;
  EXPECT_EQ(LiveStreamTable::P2pCallback(0, &d, &head, 1, &byte, 0, page->Table()->Token()), -1);
}

}  // namespace

// --- supervision -------------------------------------------------------------

namespace {

P2pMessage_S Message(const std::string& peer, int32_t type) {
  P2pMessage_S m;
  std::strncpy(m.szId, peer.c_str(), sizeof m.szId - 1);
  m.nType = type;
  return m;
}

class LiveSupervision : public LivePage {
 protected:
  // Waits until the monitor thread has finished n more passes.
  bool Passes(uint64_t n) {
    const uint64_t until = page->MonitorPasses() + n;
    return WaitFor([&] { return page->MonitorPasses() >= until; });
  }
  int32_t State(const char* id) {
    PreviewStreamInfo_s r;
    return page->StreamRecord(QString::fromLatin1(id), &r) ? r.nState : -1;
  }
  // Starts CAM1 and plays pictures until the supervisor counts it playing.
  void StartPlaying() {
    AddCamera("CAM1");
    ASSERT_TRUE(Start(Device("CAM1")));
    PushPictures("CAM1", 0);
    ASSERT_TRUE(WaitFor([&] { return State("CAM1") == PREVIEW_PLAYING; }));
    ASSERT_TRUE(Passes(2));  // the count it saw is its last count now
  }
};

// No first picture: the cell stays 10 s by the page's clock, then its
// recording is stopped and the cell and stream are closed.
TEST_F(LiveSupervision, NoFirstFrameClosesTheCellAfterTenSeconds) {
  QSignalSpy stopRecord(page.get(), &realvideo::sendStopRecord);
  AddCamera("CAM1");
  ASSERT_TRUE(Start(Device("CAM1")));
  ASSERT_TRUE(WaitFor([&] { return State("CAM1") == PREVIEW_WAIT_FRAME; }));
  tick += realvideo::kFirstFrameTimeoutMs - 1;
  ASSERT_TRUE(Passes(3));
  EXPECT_TRUE(page->Shown().contains(QStringLiteral("CAM1")));
  tick += 1;
  ASSERT_TRUE(WaitFor([&] { return page->Shown().isEmpty() && UsedCells() == 0; }));
  EXPECT_EQ(stopRecord.size(), 1);
  EXPECT_FALSE(p2p.StreamOpen(Peer("CAM1"), 0));
}

// Every ten seconds by the page's clock each shown stream's counters go to
// the log: video in pictures (arrived, drawn on its cell, dropped, queued)
// with the delays from arrival to the cell, and audio apart in frames; the
// audio frame that follows each picture counts in neither video figure.
TEST_F(LiveSupervision, CountersAreLoggedEveryTenSeconds) {
  StartPlaying();
  ASSERT_TRUE(WaitFor([&] {
    PreviewStreamInfo_s r;
    return page->StreamRecord(QStringLiteral("CAM1"), &r) && r.pStream &&
           r.pStream->ShownPictures() == Pictures().size();
  }));
  testlog::Clear();
  tick += realvideo::kStatisticsPeriodMs - 1;
  ASSERT_TRUE(Passes(3));
  EXPECT_FALSE(testlog::Contains("[PREVIEW]Stream statistics"));
  tick += 1;
  const std::string line = "[PREVIEW]Stream statistics device(CAM1) win(0) tick(" + std::to_string(tick.load()) +
                           ") video arrived(6) shown(6) dropped(0) queued(0) delay_ms(p50 ";
  EXPECT_TRUE(WaitFor([&] { return testlog::Contains(line); })) << line;
  // The line tells the stream's own audio counts. Only sound too late for
  // its picture may be dropped here, which a starved machine's decode
  // thread makes happen (the lateness is real time, not the page's clock).
  PreviewStreamInfo_s r;
  ASSERT_TRUE(page->StreamRecord(QStringLiteral("CAM1"), &r) && r.pStream);
  const CLiveStream::Counters c = r.pStream->GetCounters();
  EXPECT_TRUE(testlog::Contains(") audio arrived(6) dropped(" + std::to_string(c.audioDropped) + ")"));
  EXPECT_EQ(c.audioDropped, c.audioLate);
}

// Message 87 and then no frames: the stream is closed and opened again in
// the same cell, once the camera is online; frames stopping without the
// message keep the last picture and the stream.
TEST_F(LiveSupervision, StopNoticeReopensTheStreamInItsCellWhileOnline) {
  StartPlaying();
  const int32_t cell = page->Wall()->WinInfo(0).hWnd;
  ASSERT_TRUE(Passes(5));  // frames stopped, no notice
  EXPECT_EQ(State("CAM1"), PREVIEW_PLAYING);
  EXPECT_TRUE(p2p.CallsNamed("Close_Stream").empty());

  DvrListInfo_s offline;
  std::memset(&offline, 0, sizeof offline);
  offline.devInfo = Device("CAM1");
  page->recvOnLineState(STATE_OFFLINE, offline);
  page->recvP2pMessage(Message(Peer("CAM1"), 87));  // found by its whole P2P identifier
  ASSERT_TRUE(WaitFor([&] { return State("CAM1") == PREVIEW_RECONNECT; }));
  EXPECT_FALSE(p2p.StreamOpen(Peer("CAM1"), 0));
  ASSERT_TRUE(Passes(3));
  EXPECT_EQ(p2p.OpenCount(), 1);  // offline: no attempt

  page->recvOnLineState(STATE_ONLINE, offline);
  ASSERT_TRUE(WaitFor([&] { return p2p.OpenCount() == 2 && State("CAM1") != PREVIEW_RECONNECT; }));
  EXPECT_TRUE(p2p.StreamOpen(Peer("CAM1"), 0));
  EXPECT_EQ(page->Wall()->WinInfo(0).hWnd, cell);
  EXPECT_EQ(UsedCells(), 1);
  const int32_t before = FrameCount(QStringLiteral("CAM1"));
  PushPictures("CAM1", 0);
  EXPECT_GT(FrameCount(QStringLiteral("CAM1")), before);
  ASSERT_TRUE(WaitFor([&] { return State("CAM1") == PREVIEW_PLAYING; }));

  // The reconnect mark is gone: a double-click selects the cell again.
  EXPECT_EQ(page->StartStream(Device("CAM1")), 0);
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_EQ(p2p.OpenCount(), 2);
}

// A camera that goes offline while shown: its cell keeps the last picture
// with a mark over it that says so (its own window above the surface, where
// the pipeline's drawing cannot cover it), and only its cell; the mark goes
// when the camera is online again and when the cell is closed. (Before: the
// last picture stood there with no word.)
TEST_F(LiveSupervision, AnOfflineCameraCellSaysSoOverItsLastPicture) {
  AddCamera("CAM2");
  StartPlaying();
  ASSERT_TRUE(Start(Device("CAM2")));
  auto cellOf = [&](const char* id) -> qmultivideo* {
    for (int i = 0; i < QVideoOnly::kWinCount; ++i) {
      const VideoWinInfo_s e = page->Wall()->WinInfo(i);
      if (e.bUsed && e.strDevId == QLatin1String(id)) return page->Wall()->Cell(i);
    }
    return nullptr;
  };
  qmultivideo* cell = cellOf("CAM1");
  qmultivideo* other = cellOf("CAM2");
  ASSERT_TRUE(cell && other);
  auto marked = [](qmultivideo* c) { return c->OfflineMark() && c->OfflineMark()->isVisible(); };
  DvrListInfo_s device;
  std::memset(&device, 0, sizeof device);
  device.devInfo = Device("CAM1");

  const struct {
    STATE_E state;
    bool marked;
  } steps[] = {{STATE_OFFLINE, true}, {STATE_ONLINE, false}, {STATE_OFFLINE, true}};
  for (const auto& s : steps) {
    page->recvOnLineState(s.state, device);
    EXPECT_EQ(marked(cell), s.marked) << "state " << s.state;
    EXPECT_FALSE(marked(other)) << "state " << s.state;
  }
  QLabel* mark = cell->OfflineMark();
  EXPECT_EQ(mark->text(), QStringLiteral("Camera offline"));
  EXPECT_TRUE(cell->Play()->geometry().contains(mark->geometry())) << "the mark lies over the picture";
  EXPECT_NEAR(mark->geometry().center().x(), cell->Play()->geometry().center().x(), 1) << "centred";
  EXPECT_TRUE(mark->testAttribute(Qt::WA_NativeWindow));
  EXPECT_GT(cell->children().indexOf(mark), cell->children().indexOf(cell->Play())) << "stacked below the picture";
  EXPECT_TRUE(page->Shown().contains(QStringLiteral("CAM1"))) << "the cell and its last picture stay";

  // Maximised and back, the mark follows the cell's size.
  cell->resize(cell->width() * 2, cell->height() * 2);
  EXPECT_TRUE(cell->Play()->geometry().contains(mark->geometry()));

  page->Wall()->CloseVideoWinFromMul(cell->Play()->CellId());  // the cell's Close
  ASSERT_TRUE(WaitFor([&] { return !page->Shown().contains(QStringLiteral("CAM1")); }));
  EXPECT_FALSE(marked(cell)) << "a closed cell keeps no mark";
}

// A re-open that hangs (the camera's session cannot be made) holds up no
// other stream: the monitor goes on, and another camera's stream that stops
// is re-opened meanwhile (before: the re-open ran on the monitor thread).
TEST_F(LiveSupervision, AHangingReopenHoldsUpNoOtherStream) {
  for (const char* id : {"CAM1", "CAM2"}) {
    AddCamera(id);
    ASSERT_TRUE(Start(Device(id)));
    PushPictures(id, 0);
    ASSERT_TRUE(WaitFor([&] { return State(id) == PREVIEW_PLAYING; }));
  }
  ASSERT_TRUE(Passes(2));
  std::atomic<bool> release{false};
  p2p.SetConnectHook([&](const std::string& peer) {
    while (peer == Peer("CAM1") && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const size_t connects = p2p.CallsNamed("Connect_Peer").size();
  p2p.DropSession(Peer("CAM1"));
  page->recvP2pMessage(Message(Peer("CAM1"), 87));
  ASSERT_TRUE(p2p.WaitForCalls("Connect_Peer", connects + 1));  // CAM1's re-open hangs

  page->recvP2pMessage(Message(Peer("CAM2"), 87));
  EXPECT_TRUE(WaitFor([&] { return p2p.OpenCount() == 3 && State("CAM2") != PREVIEW_RECONNECT; }));
  EXPECT_TRUE(p2p.StreamOpen(Peer("CAM2"), 0));
  EXPECT_EQ(State("CAM1"), PREVIEW_RECONNECT);
  EXPECT_TRUE(Passes(3));

  release = true;
  EXPECT_TRUE(WaitFor([&] { return p2p.OpenCount() == 4 && State("CAM1") != PREVIEW_RECONNECT; }));
  EXPECT_TRUE(p2p.StreamOpen(Peer("CAM1"), 0));
}

// Message 88: the box, the cell closes, the prompt; a given password
// restarts the stream with it (and is stored), an empty one leaves the
// camera closed. A camera whose identifier names no known camera changes
// nothing.
TEST_F(LiveSupervision, PasswordRefusalAsksOnceAndRestarts) {
  StartPlaying();
  FakeP2p::Camera any = cams.back();
  any.password.clear();  // the camera takes the new password
  p2p.AddCamera(any);
  QSignalSpy stored(page.get(), &realvideo::sendDevProperty);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QPasswd::SetNextPassword(QStringLiteral("new-pw"));
  page->recvP2pMessage(Message(Peer("CAM1"), 88));
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].text, QStringLiteral("Password is error, please enter again!"));
  const auto asked = QPasswd::TakeAsked();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].first, QStringLiteral("CAM1"));
  EXPECT_EQ(asked[0].second, QStringLiteral("Cam CAM1"));
  ASSERT_EQ(stored.size(), 1);
  const DeviceInfo_s sent = stored[0][0].value<DeviceInfo_s>();
  EXPECT_STREQ(sent.szPasswd, "new-pw");
  EXPECT_EQ(sent.szLicense, Peer("CAM1"));
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0 && p2p.OpenCount() == 2; }));
  EXPECT_EQ(p2p.CallsNamed("Open_Stream").back().text, "new-pw");
  EXPECT_EQ(UsedCells(), 1);
  EXPECT_TRUE(page->Playing().contains(QStringLiteral("CAM1")));

  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QPasswd::SetNextPassword(QString());
  page->recvP2pMessage(Message(Peer("CAM1"), 88));
  EXPECT_TRUE(page->Shown().isEmpty());
  EXPECT_EQ(p2p.OpenCount(), 2);

  page->recvP2pMessage(Message("NOBODY-0000", 88));
  page->recvP2pMessage(Message("", 87));
  EXPECT_TRUE(CMessageBox::TakeShown().size() == 1);  // only the refusal of CAM1 above
}

// A pipeline that cannot show its pictures has its cell closed.
TEST_F(LiveSupervision, PictureFailureClosesTheCell) {
  StartPlaying();
  PreviewStreamInfo_s r;
  ASSERT_TRUE(page->StreamRecord(QStringLiteral("CAM1"), &r));
  realvideo::PlayStatusCallBack(-1042, r.pStream.get(), page->Table()->Token());  // not a failure
  realvideo::PlayStatusCallBack(kLivePictureFailed, nullptr, page->Table()->Token());  // no such pipeline
  QCoreApplication::processEvents();
  EXPECT_FALSE(page->Shown().isEmpty());
  realvideo::PlayStatusCallBack(kLivePictureFailed, r.pStream.get(), page->Table()->Token());
  r = PreviewStreamInfo_s();
  ASSERT_TRUE(WaitFor([&] { return page->Shown().isEmpty() && UsedCells() == 0; }));
  EXPECT_FALSE(p2p.StreamOpen(Peer("CAM1"), 0));
}

// --- controls ----------------------------------------------------------------

// Switching to the sub stream: the old stream is closed, the new one opens
// in the same cell, the choice is stored and frames of the new stream play.
TEST_F(LiveSupervision, StreamSwitchKeepsTheCell) {
  StartPlaying();
  QSignalSpy stored(page.get(), &realvideo::sendDevProperty);
  page->RecvChangeStream(QStringLiteral("CAM1"), 1);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored[0][0].value<DeviceInfo_s>().nStream, 1);
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_FALSE(p2p.StreamOpen(Peer("CAM1"), 0));
  EXPECT_TRUE(p2p.StreamOpen(Peer("CAM1"), 1));
  EXPECT_EQ(UsedCells(), 1);
  // The cell's title names the stream shown: "-2" the sub stream.
  auto title = [&] {
    for (int i = 0; i < QVideoOnly::kWinCount; ++i) {
      if (page->Wall()->WinInfo(i).strDevId == QStringLiteral("CAM1")) {
        return page->Wall()->Cell(i)->Hand()->findChild<QLabel*>(QStringLiteral("labelName"))->text();
      }
    }
    return QString();
  };
  EXPECT_TRUE(title().endsWith(QStringLiteral("-2"))) << title().toStdString();
  page->RecvChangeStream(QStringLiteral("CAM1"), 0);
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  EXPECT_TRUE(title().endsWith(QStringLiteral("-1"))) << title().toStdString();
  page->RecvChangeStream(QStringLiteral("CAM1"), 1);
  ASSERT_TRUE(WaitFor([&] { return page->StartsPending() == 0; }));
  const int32_t before = FrameCount(QStringLiteral("CAM1"));
  PushPictures("CAM1", 1);
  EXPECT_EQ(FrameCount(QStringLiteral("CAM1")), before + static_cast<int32_t>(Pictures().size()));
}

// The device-state answer, the recording count relay, sound following the
// selected cell, pause and snapshots.
TEST_F(LiveSupervision, PageControls) {
  StartPlaying();
  QSignalSpy state(page.get(), &realvideo::sendDevStateReslut);
  page->recvDevStateRequest(QStringLiteral("CAM1"));
  page->recvDevStateRequest(QStringLiteral("CAM2"));
  ASSERT_EQ(state.size(), 2);
  EXPECT_TRUE(state[0][0].toBool());
  EXPECT_FALSE(state[1][0].toBool());

  QSignalSpy count(page.get(), &realvideo::sendRecordCount);
  emit page->Wall()->sendRecordCount(3);
  ASSERT_EQ(count.size(), 1);
  EXPECT_EQ(count[0][0].toInt(), 3);

  // Sound follows the selected cell; muting silences all, unmuting brings
  // back only the selected camera.
  AddCamera("CAM2");
  ASSERT_TRUE(Start(Device("CAM2")));
  auto sound = [&](const char* id) {
    PreviewStreamInfo_s r;
    return page->StreamRecord(QString::fromLatin1(id), &r) && r.pStream && r.pStream->SoundOn();
  };
  page->RecvVideoWinNum(QStringLiteral("CAM1"));
  EXPECT_EQ(page->AudioDevice(), QStringLiteral("CAM1"));
  EXPECT_TRUE(sound("CAM1"));
  EXPECT_FALSE(sound("CAM2"));
  page->RecvVideoWinNum(QStringLiteral("CAM2"));
  EXPECT_FALSE(sound("CAM1"));
  EXPECT_TRUE(sound("CAM2"));
  page->setMute(true);
  EXPECT_TRUE(page->IsMuted());
  EXPECT_FALSE(sound("CAM1") || sound("CAM2"));
  page->setMute(false);
  EXPECT_FALSE(sound("CAM1"));
  EXPECT_TRUE(sound("CAM2"));
  page->RecvVideoWinNum(QStringLiteral("CAM1"));
  page->RecvVideoWinPause(true);
  EXPECT_TRUE(page->IsPaused());
  page->RecvVideoWinPause(false);

  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  std::vector<QString> notices;
  CLiveStream::SetNoticeFunction([&](const QString&, const QString&, const QString& picture) {
    notices.push_back(picture);
  });
  page->RecvCapPathFromConfig(folder.path());
  const int32_t cell = page->Wall()->WinInfo(0).hWnd;
  page->CapturePicWinFromVOnly(QStringLiteral("CAM1"), 0, cell + 1000);  // not its cell: ignored
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
  page->CapturePicWinFromVOnly(QStringLiteral("CAM1"), 0, cell);
  CLiveStream::SetNoticeFunction(nullptr);
  const QStringList files = QDir(folder.path()).entryList(QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].startsWith(QStringLiteral("CAM1-0-"))) << files[0].toStdString();
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace

// --- camera alarms -------------------------------------------------------------

namespace {

size_t RequestsOf(onvif_test::OnvifTestDevice& camera, const std::string& op) {
  size_t n = 0;
  for (const auto& r : camera.Requests()) n += r.op == op;
  return n;
}

// Closing the page while five subscribed cameras' event services hang (a
// pull under way, and neither renewal nor unsubscription answered) and a
// sixth hangs while it is being subscribed: every subscription is ended at
// the same time and the page is gone within 3 s (before: 6-8 s a camera,
// one after another).
TEST_F(LivePage, ClosingWithFiveHangingCamerasEndsWithinThreeSeconds) {
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 60000), ALERTIS_OK);
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> cameras;
  for (int i = 0; i < 6; ++i) {
    cameras.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(cameras.back()->Start());
  }
  const auto subscribe = [&](int i) {
    DvrListInfo_s info;
    std::memset(&info, 0, sizeof info);
    info.devInfo = Device("CAM" + std::to_string(i));
    info.devInfo.byType = 0;
    SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(cameras[i]->deviceUrl()));
    page->setDevInfo(info);
  };
  for (int i = 0; i < 5; ++i) subscribe(i);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(WaitFor([&] { return cameras[i]->Subscriptions().size() == 1; }));
  for (int i = 0; i < 5; ++i) {
    for (const char* op : {"PullMessages", "Renew", "Unsubscribe"}) cameras[i]->Hold(op);
    const size_t pulls = RequestsOf(*cameras[i], "PullMessages");
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(*cameras[i], "PullMessages") > pulls; }));  // a pull hangs now
  }
  cameras[5]->Hold("CreatePullPointSubscription");
  subscribe(5);
  ASSERT_TRUE(WaitFor([&] { return RequestsOf(*cameras[5], "CreatePullPointSubscription") == 1; }));

  const auto start = std::chrono::steady_clock::now();
  page.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(3))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}

TEST_F(LivePage, AnAlarmOfTheSubscribedCameraRecordsItsLiveStream) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/Rec";
  page->Wall()->SetRecorderFactory([folder] {
    return std::make_shared<qmediarealrecord>(nullptr, std::make_shared<record_testing::OneFolder>(folder));
  });
  onvif_test::OnvifTestDevice device;
  ASSERT_TRUE(device.Start());
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 60000), ALERTIS_OK);
  AddCamera("CAM1");
  DvrListInfo_s info;
  std::memset(&info, 0, sizeof info);
  info.devInfo = Device("CAM1");
  SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(device.deviceUrl()));
  page->setDevInfo(info);
  page->recvRecordAlarmType(1);  // every alarm records
  ASSERT_TRUE(Start(Device("CAM1")));
  ASSERT_TRUE(WaitFor([&] { return device.Subscriptions().size() == 1; }));
  const std::string made = device.Subscriptions().at(0);
  auto* table = page->findChild<QTableView*>(QStringLiteral("alarmTable"));
  ASSERT_NE(table, nullptr);

  device.PushEvent({"tns1:Device/Trigger/DigitalInput", "T1", "Changed", {{"LogicalState", "true"}}});
  ASSERT_TRUE(WaitFor([&] { return page->Wall()->RecordInfo(QStringLiteral("CAM1")).bRecord; }));
  EXPECT_TRUE(page->Wall()->RecordInfo(QStringLiteral("CAM1")).bAlarm);
  EXPECT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 2).data().toString(), QStringLiteral("IO Alarm"));
  // The cell's frames reach the recorder through the page's frame tap.
  const auto recorder = page->Wall()->RecordInfo(QStringLiteral("CAM1")).recorder;
  ASSERT_TRUE(WaitFor([&] {
    PushPictures("CAM1", 0);
    return recorder->FramesTaken() > 12;
  }));
  // The end of the alarm ends the recording.
  device.PushEvent({"tns1:Device/Trigger/DigitalInput", "T2", "Changed", {{"LogicalState", "false"}}});
  ASSERT_TRUE(WaitFor([&] { return !page->Wall()->RecordInfo(QStringLiteral("CAM1")).bRecord; }));
  EXPECT_EQ(table->model()->rowCount(), 2);
  const auto files = record_testing::Listed(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].nAlarmType, 3);  // I/O alarm
  EXPECT_GT(record_testing::ReadBack(record_testing::PathOf(folder, files[0])).size(), 6u);

  // The page goes: the subscription it made is ended.
  page.reset();
  EXPECT_TRUE(device.Subscriptions().empty());
  bool ended = false;
  for (const auto& r : device.Requests()) ended = ended || (r.op == "Unsubscribe" && r.path == made);
  EXPECT_TRUE(ended);
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}

// A camera whose subscription answer names another host gets no
// subscription (its pulls would go there): the page logs the failure and
// has no subscription to end.
TEST_F(LivePage, ACameraNamingAnotherHostForItsAlarmsIsNotSubscribed) {
  testlog::Clear();
  onvif_test::OnvifTestDevice device;
  ASSERT_TRUE(device.Start());
  onvif_test::Quirks quirks;
  quirks.subscriptionHost = "192.0.2.99";
  device.SetQuirks(quirks);
  DvrListInfo_s info;
  std::memset(&info, 0, sizeof info);
  info.devInfo = Device("CAM1");
  SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(device.deviceUrl()));
  page->setDevInfo(info);
  ASSERT_TRUE(WaitFor([] { return testlog::Contains("Subscribe  device(urn:uuid:CAM1) failed, ret(-2)!!!"); }));
  EXPECT_EQ(RequestsOf(device, "PullMessages"), 0u);
  page.reset();
  EXPECT_EQ(RequestsOf(device, "Unsubscribe"), 0u);
}

// Eight cameras, each with a backlog of alarms when the page first asks:
// every alarm reaches the table at once, in each camera's order, though a
// camera is asked again only once a minute when it has nothing waiting
// (before: 32 a camera, then a minute's pause).
TEST_F(LivePage, AlarmBacklogsOfEightCamerasArriveAtOnce) {
  constexpr int kCameras = 8, kBacklog = 100;
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(60000, 120000), ALERTIS_OK);
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> cameras;
  for (int i = 0; i < kCameras; ++i) {
    cameras.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(cameras.back()->Start());
    cameras.back()->Hold("PullMessages");  // the first pull waits for the backlog
    DvrListInfo_s info;
    std::memset(&info, 0, sizeof info);
    info.devInfo = Device("CAM" + std::to_string(i));
    SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(cameras.back()->deviceUrl()));
    page->setDevInfo(info);
  }
  for (auto& c : cameras) ASSERT_TRUE(WaitFor([&] { return RequestsOf(*c, "PullMessages") == 1; }));
  QObject context;
  std::vector<EVENT_alarm_info> alarms;
  QObject::connect(page.get(), &realvideo::sendAlarmInfor, &context,
                   [&alarms](EVENT_alarm_info a) { alarms.push_back(a); }, Qt::QueuedConnection);
  for (auto& c : cameras) {
    for (int n = 0; n < kBacklog; ++n)
      c->PushEvent({"tns1:VideoSource/MotionAlarm", std::to_string(n), "Changed", {{"State", n % 2 ? "false" : "true"}}});
    c->ReleaseHeld();
  }
  ASSERT_TRUE(WaitFor([&] { return alarms.size() == size_t(kCameras) * kBacklog; }, 30000))
      << alarms.size() << " of " << kCameras * kBacklog << " alarms";
  QHash<QString, int> next;
  for (const EVENT_alarm_info& alarm : alarms) {
    const QString id = QString::fromLatin1(alarm.szEventId);
    EXPECT_EQ(QByteArray(alarm.szTime).toInt(), next.value(id, 0)) << id.toStdString();
    next[id] = QByteArray(alarm.szTime).toInt() + 1;
  }
  EXPECT_EQ(next.size(), kCameras);
  page.reset();
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}

// Eight cameras each sending 190 alarms a second at the program's own
// timing: every alarm arrives, in each camera's order; the age of the
// table's newest row at the end of the flood is printed (before: 52 s after
// a minute's flood). VELKO_ALARM_FLOOD_SECONDS sets the flood's length
// (default 3).
TEST_F(LivePage, AnAlarmFloodFromEightCamerasIsShownAsItComes) {
  constexpr int kCameras = 8, kPerSecond = 190;
  const char* secondsText = std::getenv("VELKO_ALARM_FLOOD_SECONDS");
  const int seconds = secondsText && std::atoi(secondsText) > 0 ? std::atoi(secondsText) : 3;
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(1000, 60000), ALERTIS_OK);  // the program's own timing
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> cameras;
  for (int i = 0; i < kCameras; ++i) {
    cameras.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(cameras.back()->Start());
    DvrListInfo_s info;
    std::memset(&info, 0, sizeof info);
    info.devInfo = Device("CAM" + std::to_string(i));
    SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(cameras.back()->deviceUrl()));
    page->setDevInfo(info);
  }
  for (auto& c : cameras) ASSERT_TRUE(WaitFor([&] { return c->Subscriptions().size() == 1; }));
  auto* table = page->findChild<QTableView*>(QStringLiteral("alarmTable"));
  ASSERT_NE(table, nullptr);
  // Every alarm as the GUI thread gets it.
  QObject context;
  std::vector<EVENT_alarm_info> alarms;
  QObject::connect(page.get(), &realvideo::sendAlarmInfor, &context,
                   [&alarms](EVENT_alarm_info a) { alarms.push_back(a); }, Qt::QueuedConnection);

  // Each alarm's time text is when it was pushed (ms on the steady clock).
  const auto nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  std::atomic<bool> flooding{true};
  std::vector<std::thread> pushers;
  for (int c = 0; c < kCameras; ++c) {
    pushers.emplace_back([&, c] {
      const auto start = std::chrono::steady_clock::now();
      for (int n = 0; n < kPerSecond * seconds; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t{1000000} * n / kPerSecond));
        cameras[c]->PushEvent({"tns1:VideoSource/MotionAlarm", std::to_string(nowMs()), "Changed",
                               {{"State", n % 2 ? "false" : "true"}}});
      }
    });
  }
  // The GUI thread takes the alarms meanwhile.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) QTest::qWait(20);
  for (std::thread& t : pushers) t.join();
  QCoreApplication::processEvents();
  ASSERT_GT(table->model()->rowCount(), 0);
  const int64_t age = nowMs() - table->model()->index(0, 1).data().toString().toLongLong();
  std::printf("[ measured ] alarm flood of %d s, %d alarms/s from each of %d cameras: the newest row is %lld ms old "
              "at the end\n", seconds, kPerSecond, kCameras, static_cast<long long>(age));
  ASSERT_TRUE(WaitFor([&] { return alarms.size() == size_t(kCameras) * kPerSecond * seconds; }, 60000))
      << alarms.size() << " of " << kCameras * kPerSecond * seconds << " alarms";
  // Each camera's alarms in the order it sent them.
  QHash<QString, qint64> last;
  for (const EVENT_alarm_info& alarm : alarms) {
    const QString id = QString::fromLatin1(alarm.szEventId);
    const qint64 t = QByteArray(alarm.szTime).toLongLong();
    EXPECT_LE(last.value(id, 0), t) << id.toStdString();
    last[id] = t;
  }
  EXPECT_EQ(last.size(), kCameras);
  page.reset();
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}


// Cameras of other makers, through the page: the event service at an
// address of its own named only in the capabilities (or only in the service
// list), subscriptions named by a query, a server that faults event
// requests without WS-Addressing headers, and all of these at once (the
// camera that gave no alarm before). Each camera's alarm reaches the table,
// its renewals succeed (no subscription is made again), and the page's
// close ends the subscription where the camera named it.
TEST_F(LivePage, AlarmsArriveFromCamerasOfOtherMakers) {
  using Events = onvif_test::Quirks::Events;
  const struct {
    const char* what;
    Events events;
    bool query, wsa;
  } cases[] = {
      {"own event address in its capabilities", Events::kOwnAddressInCapabilities, false, false},
      {"own event address in its service list", Events::kOwnAddressInServices, false, false},
      {"subscriptions named by a query", Events::kAtDevice, true, false},
      {"WS-Addressing headers required", Events::kAtDevice, false, true},
      {"all of these", Events::kOwnAddressInCapabilities, true, true},
  };
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 200), ALERTIS_OK);  // renewed every 100 ms
  std::vector<std::unique_ptr<onvif_test::OnvifTestDevice>> cameras;
  for (size_t i = 0; i < std::size(cases); ++i) {
    onvif_test::OnvifTestDevice::Options options;
    options.quirks.events = cases[i].events;
    options.quirks.subscriptionQuery = cases[i].query;
    options.quirks.requireWsa = cases[i].wsa;
    cameras.push_back(std::make_unique<onvif_test::OnvifTestDevice>());
    ASSERT_TRUE(cameras.back()->Start(options));
    DvrListInfo_s info;
    std::memset(&info, 0, sizeof info);
    info.devInfo = Device("CAM" + std::to_string(i));
    info.devInfo.byType = 0;
    SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(cameras.back()->deviceUrl()));
    page->setDevInfo(info);
  }
  auto* table = page->findChild<QTableView*>(QStringLiteral("alarmTable"));
  ASSERT_NE(table, nullptr);
  std::vector<std::string> made;
  for (size_t i = 0; i < cameras.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(WaitFor([&] { return cameras[i]->Subscriptions().size() == 1; }));
    made.push_back(cameras[i]->Subscriptions().at(0));
    const int rows = table->model()->rowCount();
    cameras[i]->PushEvent({"tns1:VideoSource/MotionAlarm", "T" + std::to_string(i), "Changed", {{"State", "true"}}});
    ASSERT_TRUE(WaitFor([&] { return table->model()->rowCount() == rows + 1; }));
    EXPECT_EQ(table->model()->index(0, 2).data().toString(), QStringLiteral("Motion Detection alarm"));
    EXPECT_EQ(table->model()->index(0, 3).data().toString(), QStringLiteral("CAM%1").arg(i));
  }
  for (size_t i = 0; i < cameras.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(*cameras[i], "Renew") >= 3; }));
    EXPECT_EQ(RequestsOf(*cameras[i], "CreatePullPointSubscription"), 1u);
  }
  EXPECT_EQ(table->model()->rowCount(), int(cameras.size()));
  page.reset();
  for (size_t i = 0; i < cameras.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_TRUE(cameras[i]->Subscriptions().empty());
    bool ended = false;
    for (const auto& r : cameras[i]->Requests()) ended = ended || (r.op == "Unsubscribe" && r.path == made[i]);
    EXPECT_TRUE(ended);
  }
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}

// One motion alarm that stays on for four minutes, from the camera that
// faulted every renewal before (own event address, a query, WS-Addressing
// headers required), is one row (before: 9 rows). The event library's
// timing is scaled down 150 times: a 400 ms subscription renewed every
// 200 ms stands for the program's 60 s one renewed every 30 s, so the four
// minutes pass in 1.6 s with the same eight renewals. Then the camera
// drops its subscription eight times over (as the camera refusing every
// renewal made the page subscribe again): each new subscription begins with
// the alarm still on, and the alarm stays one row; its end is the second.
TEST_F(LivePage, AnAlarmActiveForFourMinutesIsOneRow) {
  ASSERT_EQ(ONVIF_EVENT_SDK_SetTiming(20, 400), ALERTIS_OK);
  onvif_test::OnvifTestDevice::Options options;
  options.quirks.events = onvif_test::Quirks::Events::kOwnAddressInCapabilities;
  options.quirks.subscriptionQuery = true;
  options.quirks.requireWsa = true;
  onvif_test::OnvifTestDevice camera;
  ASSERT_TRUE(camera.Start(options));
  DvrListInfo_s info;
  std::memset(&info, 0, sizeof info);
  info.devInfo = Device("CAM1");
  info.devInfo.byType = 0;
  SetFieldText(info.devInfo.szAddr, QByteArray::fromStdString(camera.deviceUrl()));
  page->setDevInfo(info);
  ASSERT_TRUE(WaitFor([&] { return camera.Subscriptions().size() == 1; }));
  auto* table = page->findChild<QTableView*>(QStringLiteral("alarmTable"));
  ASSERT_NE(table, nullptr);
  camera.PushEvent({"tns1:VideoSource/MotionAlarm", "ON", "Changed", {{"State", "true"}}});
  ASSERT_TRUE(WaitFor([&] { return table->model()->rowCount() == 1; }));
  // Four minutes: eight renewals, each taken.
  const size_t renewed = RequestsOf(camera, "Renew");
  ASSERT_TRUE(WaitFor([&] { return RequestsOf(camera, "Renew") >= renewed + 8; }));
  EXPECT_EQ(RequestsOf(camera, "CreatePullPointSubscription"), 1u);
  // Subscriptions made again while the alarm stays on.
  for (int n = 0; n < 8; ++n) {
    const size_t created = RequestsOf(camera, "CreatePullPointSubscription");
    camera.DropSubscriptions();
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(camera, "CreatePullPointSubscription") > created; }));
    const size_t pulls = RequestsOf(camera, "PullMessages");
    ASSERT_TRUE(WaitFor([&] { return RequestsOf(camera, "PullMessages") > pulls + 1; }));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(table->model()->rowCount(), 1);
  camera.PushEvent({"tns1:VideoSource/MotionAlarm", "OFF", "Changed", {{"State", "false"}}});
  ASSERT_TRUE(WaitFor([&] { return table->model()->rowCount() == 2; }));
  EXPECT_EQ(table->model()->index(0, 2).data().toString(), QStringLiteral("Disarm"));
  EXPECT_EQ(table->model()->index(1, 1).data().toString(), QStringLiteral("ON"));
  page.reset();
  ONVIF_EVENT_SDK_SetTiming(1000, 60000);
}

}  // namespace
