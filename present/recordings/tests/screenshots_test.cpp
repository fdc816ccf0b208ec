// Pictures of the recordings forms in English and German, for a person to
// look at:
//   . scripts/xvfb.sh && start_private_xvfb 90 130 1280x1024x24
//   QT_QPA_PLATFORM=xcb VELKO_SCREENSHOTS=/some/folder build/bin/velko_recordings_tests --gtest_filter='*RecordingsScreenshots*'
// Under Xvfb the pictures are taken from the screen, with the video the
// players drew; without the variable they go to a temporary folder and are
// only checked to exist.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cstring>

#include "qmultivideopb.h"
#include "QVideoHandPb.h"
#include "QVideoPlay.h"
#include "QVideoSlide.h"
#include "qvideoonlypb.h"
#include "recordings_test_util.h"

namespace {

class RecordingsScreenshots : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "velko_recordings_tests";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
    const QByteArray env = qgetenv("VELKO_SCREENSHOTS");
    folder_ = env.isEmpty() ? temp_.path() : QString::fromLocal8Bit(env);
    QDir().mkpath(folder_);
    const QString qm = QStringLiteral(VELKO_LANGUAGE_DIR) +
                       (GetParam() == 1 ? QStringLiteral("/translate_en2gm.qm") : QStringLiteral("/translate_en.qm"));
    ASSERT_TRUE(translator_.load(qm));
    QCoreApplication::installTranslator(&translator_);
  }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  // From the screen where there is one (the players draw there), else the
  // widget's own painting.
  void Save(QWidget* w, const char* name) {
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    const QString path = folder_ + QStringLiteral("/%1_%2.png").arg(QLatin1String(name), Lang());
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
      shot = QGuiApplication::primaryScreen()->grabWindow(w->winId());
    if (shot.isNull()) shot = w->grab();
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    EXPECT_GT(QImage(path).width(), 100);
  }
  QString Lang() const { return GetParam() == 1 ? QStringLiteral("de") : QStringLiteral("en"); }

  QTemporaryDir temp_;
  QString folder_;
  QTranslator translator_;
};

TEST_P(RecordingsScreenshots, PlaybackWall) {
  mediatest::TempDir dir;
  mediatest::ClockScope clock;
  velko::testclip::ClipOptions o;
  o.width = 640;
  o.height = 360;
  o.frames = 250;
  o.gop = 25;
  const auto file = rectest::WriteRecordFile(dir.path, velko::testclip::MakeClip(o), rectest::Feed::kAccessUnits,
                                             25, *clock.clock);
  MEDIA_FILE_S m = mediatest::Description("CAM0001", 25);
  std::strncpy(m.szFile, file.path.c_str(), sizeof m.szFile - 1);

  qvideoonlypb wall(nullptr, 1);
  wall.setStyleSheet(QStringLiteral("qvideoonlypb{background-color:rgb(43,47,51);}"));
  wall.resize(660, 420);
  wall.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&wall));
  Save(&wall, "playback_wall_empty");
  wall.playFile(QStringLiteral("CAM0001_20231114-221320.vrec"), 0, m);
  ASSERT_TRUE(QTest::qWaitFor([&] { return wall.Record(0).bProgress; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return wall.Cell(0)->Slide()->Slider()->value() >= 2; }, 20000));
  wall.Cell(0)->Hand()->PlayVideo();  // paused: the picture holds still
  QTest::qWait(200);
  Save(&wall, "playback_wall_playing");

  qvideoonlypb grid(nullptr, 4, false);
  grid.setStyleSheet(QStringLiteral("qvideoonlypb{background-color:rgb(43,47,51);}"));
  grid.resize(660, 420);
  Save(&grid, "playback_wall_grid");
}

INSTANTIATE_TEST_SUITE_P(Languages, RecordingsScreenshots, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("German") : std::string("English");
                         });

}  // namespace
