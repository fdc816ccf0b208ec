// Pictures of the live wall as a user sees it, with test video in some of
// its cells, in 4, 8, 16 and 25 cells, and of the PTZ panel:
//   VELKO_SCREENSHOTS=/some/folder build/bin/velko_live_screens
// It draws into real X windows, so it needs $DISPLAY (an Xvfb will do; it
// then uses the xcb platform) and skips without one. It is run by hand, not
// by the test command: its windows would cover those of drawing tests that
// run beside it. Without the variable the pictures go to a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "CLiveStream.h"
#include "QPtzCtrol.h"
#include "QVideoOnly.h"
#include "h264_testclip.h"
#include "qmultivideo.h"

namespace {

// The pictures need the X server's own content (the pipelines draw into
// native windows), so this program asks for the xcb platform when there is
// a display; set before the test environment makes the application.
struct UseXcb {
  UseXcb() {
    if (std::getenv("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  }
} g_useXcb;

std::vector<std::vector<uint8_t>> WholeFrames(const velko::testclip::Clip& clip) {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& nal : clip.nals) {
    if (frames.size() <= static_cast<size_t>(nal.frame)) frames.resize(nal.frame + 1);
    frames[nal.frame].insert(frames[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
  }
  return frames;
}

class WallScreens : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "no X display";
    const QByteArray env = qgetenv("VELKO_SCREENSHOTS");
    folder_ = env.isEmpty() ? temp_.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder_);
  }
  // The window as the X server shows it (video included).
  QImage Grab(QWidget* w) {
    QCoreApplication::processEvents();
    return w->screen()->grabWindow(w->winId()).toImage();
  }
  QTemporaryDir temp_;
  QString folder_;
};

TEST_P(WallScreens, WallWithVideo) {
  const int count = GetParam();
  QWidget top;
  top.setObjectName(QStringLiteral("wallWindow"));
  top.resize(960, 540);
  auto* wall = new QVideoOnly(&top, count);
  wall->setGeometry(top.rect());
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

  // Video in three cells (one in another group for the 4- and 8-cell walls).
  struct Camera {
    const char* id;
    const char* name;
    int stream;
  };
  const Camera cameras[] = {{"CAM1", "Door", 0}, {"CAM2", "Yard", 1}, {"CAM3", "Garage", 0}};
  std::vector<std::unique_ptr<CLiveStream>> pipelines;
  std::vector<std::unique_ptr<std::atomic<int>>> shown;
  const AudioParam audio{AUDIO_TYPE_NONE, 1, 16, 8000};
  int index = 0;
  for (const Camera& c : cameras) {
    VideoWinInfo_s info;
    info.strDevId = QLatin1String(c.id);
    info.strName = QLatin1String(c.name);
    info.nStream = c.stream;
    int32_t win = -1;
    ASSERT_GT(wall->GetVideoWidget(&win, info), 0);
    velko::testclip::ClipOptions o;
    o.width = 640;
    o.height = 360;
    o.frames = 8 + 4 * index;
    o.gop = 4;
    const auto frames = WholeFrames(velko::testclip::MakeClip(o));
    auto pipeline = std::make_unique<CLiveStream>(wall->NativeWindow(win), AV_VIDEO_H264, &audio);
    pipeline->SetWholeFrames(true);
    pipeline->SetRedrawIdle(true);  // keeps the picture through relayouts
    auto counter = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* n = counter.get();
    pipeline->SetShownObserver([n](uint32_t) { ++*n; });
    wall->ShowWinVideo(win);
    for (const auto& f : frames) pipeline->SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(n->load() >= static_cast<int>(frames.size()), 20000);
    pipelines.push_back(std::move(pipeline));
    shown.push_back(std::move(counter));
    ++index;
  }
  wall->SetCurrentWin(1);
  QTest::qWait(200);  // a few idle redraws after the last relayout
  const QImage picture = Grab(&top);
  const QString path = folder_ + QStringLiteral("/live_wall_%1.png").arg(count);
  ASSERT_TRUE(picture.save(path)) << path.toStdString();

  // A cell with video shows the test pattern's bright box; a free cell is grey.
  auto brightIn = [&](int win) {
    const QRect r = wall->Cell(win)->Play()->geometry().translated(wall->Cell(win)->pos());
    int bright = 0;
    for (int y = r.top(); y < r.bottom(); y += 2) {
      for (int x = r.left(); x < r.right(); x += 2) bright += qGray(picture.pixel(x, y)) > 200;
    }
    return bright;
  };
  EXPECT_GT(brightIn(0), 20) << "video in cell 1";
  EXPECT_EQ(brightIn(3), 0) << "cell 4 is free";

  // The third camera goes offline: its mark stands over the last picture,
  // which the pipeline keeps redrawing (idle redraws) under it.
  wall->SetDeviceOffline(QStringLiteral("CAM3"), true);
  QTest::qWait(1000);
  const QImage offline = Grab(&top);
  ASSERT_TRUE(offline.save(folder_ + QStringLiteral("/live_wall_%1_offline.png").arg(count)));
  const QLabel* mark = wall->Cell(2)->OfflineMark();
  ASSERT_TRUE(mark && mark->isVisible());
  const QPoint centre = mark->mapTo(&top, QPoint(6, mark->height() / 2));
  EXPECT_EQ(QColor(offline.pixel(centre)).name(), QStringLiteral("#961e1e")) << "the mark is covered";
  pipelines.clear();
}

INSTANTIATE_TEST_SUITE_P(Layouts, WallScreens, ::testing::Values(4, 8, 16, 25));

class PtzScreens : public WallScreens {};

TEST_P(PtzScreens, PtzPanel) {
  QPtzCtrol panel;
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  const QString path = folder_ + QStringLiteral("/live_ptz.png");
  ASSERT_TRUE(Grab(&panel).save(path));
}

INSTANTIATE_TEST_SUITE_P(Panel, PtzScreens, ::testing::Values(0));

}  // namespace
