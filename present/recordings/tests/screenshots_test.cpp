// Pictures of the recordings forms in English and German, for a person to
// look at:
//   . scripts/xvfb.sh && start_private_xvfb 90 130 1280x1024x24
//   QT_QPA_PLATFORM=xcb VELKO_SCREENSHOTS=/some/folder build/bin/velko_recordings_tests --gtest_filter='*RecordingsScreenshots*'
// Under Xvfb the pictures are taken from the screen, with the video the
// players drew; without the variable they go to a temporary folder and are
// only checked to exist.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QDateTimeEdit>
#include <QDir>
#include <QPushButton>
#include <QTableWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <QFile>

#include <cstring>
#include <vector>

#include "CameraRecordList.h"
#include "FakeP2p.h"
#include "QDownload.h"
#include "RecordingsP2p.h"
#include "log.h"
#include "qmultivideopb.h"
#include "stream_file_util.h"
#include "QVideoHandPb.h"
#include "QVideoPlay.h"
#include "QVideoSlide.h"
#include "fileplay.h"
#include "qvideoonlypb.h"
#include "recordings_test_util.h"
#include "storage.h"
#include "videosearch.h"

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

  // A file played to its end: its full time on the slider, Play offered.
  o.frames = 50;
  const auto shortFile = rectest::WriteRecordFile(dir.path, velko::testclip::MakeClip(o),
                                                  rectest::Feed::kAccessUnits, 25, *clock.clock);
  MEDIA_FILE_S shortRecord = m;
  std::strncpy(shortRecord.szFile, shortFile.path.c_str(), sizeof shortRecord.szFile - 1);
  wall.playFile(QStringLiteral("CAM0001_20231114-221330.vrec"), 0, shortRecord);
  ASSERT_TRUE(QTest::qWaitFor([&] { return wall.Record(0).bEnded && wall.Cell(0)->Hand()->IsPaused(); }, 30000));
  QTest::qWait(200);
  Save(&wall, "playback_wall_ended");

  qvideoonlypb grid(nullptr, 4, false);
  grid.setStyleSheet(QStringLiteral("qvideoonlypb{background-color:rgb(43,47,51);}"));
  grid.resize(660, 420);
  Save(&grid, "playback_wall_grid");
}

TEST_P(RecordingsScreenshots, DownloadDialog) {
  mediatest::TempDir dir;
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(dir.path));
  QFile::remove(GetAppDirPath() + QStringLiteral("/download.db"));
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000042-SHOTS";
  cam.connected = true;
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  velko::testclip::ClipOptions o;
  o.frames = 10;
  o.gop = 5;
  const std::vector<uint8_t> file = rectest::ClipStreamFile(velko::testclip::MakeClip(o), 25).bytes();
  {
    QDownload dialog;
    dialog.SetDiskSpace([](const QString&, float* f, float* t) {
      *f = 100000;
      *t = 200000;
      return 0;
    });
    QMap<QString, MEDIA_FILE_S> files;
    const char* names[] = {"251214 08.00.00.264", "251214 08.30.00.264", "251214 09.00.00.264",
                           "251214 09.30.00.264", "251214 10.00.00.264"};
    for (const char* n : names) {
      MEDIA_FILE_S f;
      std::memset(&f, 0, sizeof f);
      std::strncpy(f.szFile, n, sizeof f.szFile - 1);
      f.nFileSize = static_cast<uint32_t>(file.size() * 4);
      QString listed = QString::fromLatin1(n);
      listed[9] = QLatin1Char(':');
      listed[12] = QLatin1Char(':');
      files.insert(listed, f);
    }
    files[QStringLiteral("251214 08:30:00.264")].nFileSize = static_cast<uint32_t>(file.size());
    dialog.updateTabelWidget(QByteArray(cam.peer.c_str()), QByteArray("secret"), files);
    Save(&dialog, "download_dialog_listed");
    // Two ticked: the first downloaded whole, the second running.
    auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("tableWidget"));
    table->item(4, 0)->setCheckState(Qt::Checked);
    table->item(3, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p2p.CallsNamed("Start_Download").size() == 1; }, 30000));
    p2p.PushRecordData(cam.peer, p2p.CallsNamed("Start_Download")[0].text, 1, file.data(),
                       static_cast<uint32_t>(file.size()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p2p.CallsNamed("Start_Download").size() == 2; }, 30000));
    p2p.PushRecordData(cam.peer, p2p.CallsNamed("Start_Download")[1].text, 1, file.data(),
                       static_cast<uint32_t>(file.size()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->item(4, 4)->text() == QStringLiteral("25%"); }, 30000));
    EXPECT_EQ(table->item(3, 4)->text(), QStringLiteral("100%"));
    Save(&dialog, "download_dialog_running");
    // Stopped: the row and the line under the table say what was kept.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("stopButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IsIdle(); }, 30000));
    EXPECT_EQ(table->item(4, 4)->text(), QCoreApplication::translate("QDownload", "Stopped"));
    Save(&dialog, "download_dialog_stopped");
    // Incomplete: a picture over the size limit and sound at a rate that
    // cannot be encoded; the line under the table says what, per kind.
    std::vector<uint8_t> lossy = file;
    std::memset(lossy.data() + 64, 0, 4);
    lossy = rectest::StreamFileBuilder().Raw(std::vector<uint8_t>(lossy.begin() + 512, lossy.end()))
                .Video(std::vector<uint8_t>(9u << 20, 0x41), rectest::kCameraStartUs + 400000)
                .bytes();
    std::memset(lossy.data() + 64, 0, 4);
    table->item(4, 0)->setCheckState(Qt::Unchecked);
    table->item(3, 0)->setCheckState(Qt::Unchecked);
    table->item(2, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p2p.CallsNamed("Start_Download").size() == 3; }, 30000));
    p2p.PushRecordData(cam.peer, p2p.CallsNamed("Start_Download")[2].text, 1, lossy.data(),
                       static_cast<uint32_t>(lossy.size()), 0);
    p2p.PushRecordData(cam.peer, p2p.CallsNamed("Start_Download")[2].text, 3, nullptr, 0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IsIdle(); }, 60000));
    EXPECT_EQ(table->item(2, 4)->text(), QCoreApplication::translate("QDownload", "Incomplete"));
    Save(&dialog, "download_dialog_incomplete");
  }
  SetRecordingsP2pHandle(nullptr);
  qputenv("HOME", oldHome);
}

// The recordings page after a local search, one of the files playing.
TEST_P(RecordingsScreenshots, RecordingsPage) {
  mediatest::TempDir disk;
  mediatest::ClockScope clock;
  const std::string folder = disk.path + "/rec";
  QDir().mkpath(QString::fromStdString(folder));
  velko::testclip::ClipOptions o;
  o.width = 640;
  o.height = 360;
  o.frames = 100;
  o.gop = 25;
  const auto clip = velko::testclip::MakeClip(o);
  for (const char* camera : {"CAM0001", "CAM0002", "CAM0001"}) {
    rectest::WriteRecordFile(folder, clip, rectest::Feed::kAccessUnits, 25, *clock.clock, camera);
    clock.clock->Advance(1800 * 1000);
  }
  struct OneDisk : IDiskProvider {
    std::string root;
    std::vector<Disk> ListDisks() override { return {Disk{root, false}}; }
    bool Space(const std::string&, uint64_t* f, uint64_t* t) override {
      *f = 100ull << 30;
      *t = 200ull << 30;
      return true;
    }
  };
  auto disks = std::make_shared<OneDisk>();
  disks->root = disk.path + "/";
  QTemporaryDir app;
  CStorage storage(app.path(), disks);
  StorSettings settings;
  std::strcpy(settings.config.recordDir, "rec");
  settings.config.diskCount = 1;
  DiskQuota q{};
  std::strncpy(q.root, CStorage::DiskKey(disks->root).c_str(), sizeof q.root - 1);
  q.enabled = 1;
  q.percent = 50;
  settings.quotas.append(q);
  storage.SaveStorageConfig(app.path() + QStringLiteral("/shots"), settings);

  videosearch page(nullptr, &storage);
  page.resize(1180, 520);
  for (const char* id : {"CAM0001", "CAM0002"}) {
    DvrListInfo_s d{};
    std::strcpy(d.devInfo.szDevId, id);
    std::strcpy(d.devInfo.szName, id[6] == '1' ? "Front door" : "Yard");
    page.setDevInfo(d);
  }
  fileplay* panel = page.SearchPanel();
  const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000);
  panel->findChild<QDateTimeEdit*>(QStringLiteral("timeRangeStart"))->setDateTime(t0.addSecs(-3600));
  panel->findChild<QDateTimeEdit*>(QStringLiteral("timeRangeEnd"))->setDateTime(t0.addSecs(3 * 3600));
  panel->findChild<QPushButton*>(QStringLiteral("btnsearch"))->click();
  auto* table = panel->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
  ASSERT_EQ(table->rowCount(), 3);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  table->selectRow(2);
  panel->RecvTableClick(table->model()->index(2, 3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.Wall()->Record(0).bProgress; }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.Wall()->Cell(0)->Slide()->Slider()->value() >= 1; }, 20000));
  page.Wall()->Cell(0)->Hand()->PlayVideo();  // paused: the picture holds still
  QTest::qWait(200);
  Save(&page, "recordings_page");
}

// A camera search just after midnight with the default range: the camera's
// recordings of the evening before are listed; a camera without recordings
// in the range says which range was searched.
TEST_P(RecordingsScreenshots, CameraSearchAfterMidnight) {
  FakeP2p p2p;
  for (const char* peer : {"VELKO-CAM-0001", "VELKO-CAM-0002"}) {
    FakeP2p::Camera cam;
    cam.peer = peer;
    p2p.AddCamera(cam);
  }
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  {
    fileplay panel;
    panel.resize(900, 480);
    const QDateTime now(QDate(2026, 12, 16), QTime(0, 20, 31));
    panel.SetWallClock([now] { return now; });
    const struct {
      const char* id;
      const char* name;
      const char* peer;
    } cameras[] = {{"DEMO001", "Front door", "VELKO-CAM-0001"}, {"DEMO002", "Yard", "VELKO-CAM-0002"}};
    for (const auto& c : cameras) {
      DeviceInfo_s d{};
      std::strcpy(d.szDevId, c.id);
      std::strcpy(d.szName, c.name);
      std::strcpy(d.szLicense, c.peer);
      std::strcpy(d.szPasswd, "111");
      d.byType = 1;
      panel.setDevInfo(d);
    }
    panel.findChild<QComboBox*>(QStringLiteral("videoSourceComBo"))->setCurrentIndex(1);
    auto* box = panel.findChild<QComboBox*>(QStringLiteral("idComboBox"));
    box->setCurrentText(QStringLiteral("Front door"));
    panel.findChild<QPushButton*>(QStringLiteral("btnsearch"))->click();
    panel.WaitForQueries();
    QCoreApplication::processEvents();
    // The camera's page: three recordings of the evening before.
    const char* names[] = {"261215 23.40.00.264", "261215 22.15.00.264", "261215 21.05.00.264"};
    std::vector<char> raw(12 + 72 * 3, '\0');
    const uint32_t status = 0, count = 3;
    std::memcpy(raw.data(), &status, 4);
    std::memcpy(raw.data() + 4, &count, 4);
    for (int i = 0; i < 3; ++i) {
      char* e = raw.data() + 12 + 72 * i;
      std::memcpy(e, names[i], std::strlen(names[i]));
      const uint32_t size = (3 + i) << 20;
      std::memcpy(e + 64, &size, 4);
      e[69] = 25;
    }
    const QByteArray body(raw.data(), int(raw.size()));
    auto message = [](const char* peer, const QByteArray& b) {
      P2pMessage_S m;
      std::strncpy(m.szId, peer, sizeof m.szId - 1);
      m.nType = static_cast<int32_t>(kMsgRecordList);
      m.body = b;
      m.nParam1 = m.body.constData();
      m.nParam2 = m.body.size();
      return m;
    };
    panel.recvP2pMessage(message("VELKO-CAM-0001", body));
    panel.WaitForQueries();
    QCoreApplication::processEvents();
    ASSERT_EQ(panel.findChild<QTableWidget*>(QStringLiteral("tableWidget"))->rowCount(), 3);
    Save(&panel, "camera_search_after_midnight");

    // The other camera holds nothing in the range: the message says which.
    box->setCurrentText(QStringLiteral("Yard"));
    panel.findChild<QPushButton*>(QStringLiteral("btnsearch"))->click();
    panel.WaitForQueries();
    QCoreApplication::processEvents();
    QByteArray empty(12, '\0');
    QString shown;
    QTimer grabber;
    grabber.setInterval(100);
    QObject::connect(&grabber, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || !shown.isEmpty()) return;
      QCoreApplication::processEvents();
      Save(modal, "camera_search_nothing_found");
      shown = QStringLiteral("saved");
      modal->close();
    });
    grabber.start();
    panel.recvP2pMessage(message("VELKO-CAM-0002", empty));
    panel.WaitForQueries();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 20000));
    grabber.stop();
  }
  SetRecordingsP2pHandle(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Languages, RecordingsScreenshots, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("German") : std::string("English");
                         });

}  // namespace
