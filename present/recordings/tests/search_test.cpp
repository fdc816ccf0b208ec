// The recordings page and its search panel: the device box following the
// device list, the time range, the local search over real record folders
// (by camera and time, found files played in the wall), the camera search
// (query body, password prompts, pages of both forms, paging and its end,
// pages that are dropped) against the fake P2P library and against camsim
// over a real session, and the page's routing and layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "CameraRecordList.h"
#include "FakeP2p.h"
#include "QVideoHandPb.h"
#include "QVideoSlide.h"
#include "RecordingsP2p.h"
#include "camsim_session.h"
#include "fileplay.h"
#include "messagebox.h"
#include "p2p_md5.h"
#include "passwd.h"
#include "qmediaplay.h"
#include "qmultivideopb.h"
#include "qvideoonlypb.h"
#include "recordings_test_util.h"
#include "settings.h"
#include "storage.h"
#include "test_log.h"
#include "videosearch.h"

namespace {

void App() {
  static int argc = 1;
  static char name[] = "velko_recordings_tests";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Record disks of the test: folders of a temporary directory.
struct TestDisks : IDiskProvider {
  std::vector<Disk> disks;
  std::vector<Disk> ListDisks() override { return disks; }
  bool Space(const std::string&, uint64_t* freeBytes, uint64_t* totalBytes) override {
    *freeBytes = 100ull << 30;
    *totalBytes = 200ull << 30;
    return true;
  }
};

// A storage manager of the test's own with the given disk roots ("/" at
// the end) and the record folder name "rec".
struct TestStorage {
  QTemporaryDir dir;
  std::shared_ptr<TestDisks> disks = std::make_shared<TestDisks>();
  std::unique_ptr<CStorage> storage;

  explicit TestStorage(const std::vector<std::string>& roots = {}) {
    for (const auto& r : roots) disks->disks.push_back({r, false});
    QDir().mkpath(dir.path() + QStringLiteral("/app"));
    storage = std::make_unique<CStorage>(dir.path() + QStringLiteral("/app"), disks);
    StorSettings s;
    std::strcpy(s.config.recordDir, "rec");
    s.config.diskCount = static_cast<int32_t>(roots.size());
    for (const auto& r : roots) {
      DiskQuota q{};
      std::strncpy(q.root, CStorage::DiskKey(r).c_str(), sizeof q.root - 1);
      q.enabled = 1;
      q.percent = 50;
      s.quotas.append(q);
    }
    storage->SaveStorageConfig(dir.path() + QStringLiteral("/shots"), s);
  }
};

DeviceInfo_s Device(const char* id, const char* name, const char* license, const char* password, uint8_t type = 1) {
  DeviceInfo_s d{};
  std::strncpy(d.szDevId, id, sizeof d.szDevId - 1);
  std::strncpy(d.szName, name, sizeof d.szName - 1);
  std::strncpy(d.szLicense, license, sizeof d.szLicense - 1);
  std::strncpy(d.szPasswd, password, sizeof d.szPasswd - 1);
  d.byType = type;
  return d;
}

template <typename T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(c, nullptr) << name;
  return c;
}

QStringList BoxItems(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

QStringList Column(QTableWidget* t, int column) {
  QStringList out;
  for (int r = 0; r < t->rowCount(); ++r) out << (t->item(r, column) ? t->item(r, column)->text() : QString());
  return out;
}

// Answers every message box and records it, so no test ever waits for a
// person; the destructor drops what is left.
struct Boxes {
  Boxes() {
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
    for (int i = 0; i < 20; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
  }
  ~Boxes() {
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
  }
  // "title / text" of every box shown since the last call.
  static QStringList Shown() {
    QStringList out;
    for (const auto& s : CMessageBox::TakeShown()) out << s.title + QStringLiteral(" / ") + s.text;
    return out;
  }
};

// ---- camera pages --------------------------------------------------------------

struct Entry {
  std::string name;
  uint32_t size = 1 << 20;
  uint8_t resolution = 0;
  uint8_t fps = 25;
  uint8_t video = 0, audio = 0;  // 155 only
  uint32_t bitRate = 0, sampleRate = 0;
};

QByteArray PageBody(uint32_t type, uint32_t status, int32_t count, const std::vector<Entry>& entries) {
  const int size = type == kMsgRecordList ? 72 : 82;
  std::vector<char> b(12 + size * entries.size(), '\0');
  char* p = b.data();
  std::memcpy(p, &status, 4);
  std::memcpy(p + 4, &count, 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    char* e = p + 12 + size * static_cast<int>(i);
    const Entry& x = entries[i];
    std::memcpy(e, x.name.data(), std::min<size_t>(x.name.size(), 64));
    std::memcpy(e + 64, &x.size, 4);
    e[68] = static_cast<char>(x.resolution);
    e[69] = static_cast<char>(x.fps);
    if (type == kMsgRecordListMore) {
      e[70] = static_cast<char>(x.video);
      e[71] = static_cast<char>(x.audio);
      std::memcpy(e + 72, &x.bitRate, 4);
      std::memcpy(e + 76, &x.sampleRate, 4);
    }
  }
  return QByteArray(b.data(), static_cast<int>(b.size()));
}

P2pMessage_S Message(const std::string& peer, uint32_t type, QByteArray body) {
  P2pMessage_S m;
  std::strncpy(m.szId, peer.c_str(), sizeof m.szId - 1);
  m.nType = static_cast<int32_t>(type);
  m.body = body;
  m.nParam1 = m.body.constData();
  m.nParam2 = m.body.size();
  return m;
}

// Names "YYMMDD HH.MM.SS.264" of a camera, one a minute going back from
// 23:59:00 of 2025-12-14 (the newest first, as cameras list them).
std::vector<Entry> Names(int first, int count) {
  std::vector<Entry> out;
  for (int i = first; i < first + count; ++i) {
    const int minutes = 23 * 60 + 59 - i;
    char name[32];
    std::snprintf(name, sizeof name, "251214 %02d.%02d.00.264", minutes / 60, minutes % 60);
    Entry e;
    e.name = name;
    out.push_back(e);
  }
  return out;
}

// ---- the panel's device box and table ----------------------------------------

TEST(SearchPanelDevices, BoxFollowsTheDeviceListAndTheSource) {
  App();
  Boxes boxes;
  TestStorage storage;
  fileplay panel(nullptr, storage.storage.get());
  QComboBox* box = Child<QComboBox>(&panel, "idComboBox");
  QComboBox* source = Child<QComboBox>(&panel, "videoSourceComBo");
  QPushButton* download = Child<QPushButton>(&panel, "btndownload");
  const auto all = QStringLiteral("All Devices");
  EXPECT_EQ(BoxItems(source), (QStringList{"PC", "Camera"}));
  EXPECT_TRUE(download->isHidden());

  panel.setDevInfo(Device("CAM1", "Door", "P1", "pw"));
  panel.setDevInfo(Device("CAM2", "Yard", "P2", "pw"));
  panel.setDevInfo(Device("CAM3", "Hall", "P3", "pw"));
  EXPECT_EQ(BoxItems(box), (QStringList{all, "Door", "Yard", "Hall"}));
  EXPECT_EQ(box->currentIndex(), 0);

  box->setCurrentIndex(2);
  // A rename replaces the entry in place; the selection index stays.
  panel.setDevInfo(Device("CAM1", "Front door", "P1", "pw"));
  EXPECT_EQ(BoxItems(box), (QStringList{all, "Front door", "Yard", "Hall"}));
  EXPECT_EQ(box->currentIndex(), 2);
  // Only the type changed: logged as the same, nothing moves.
  testlog::Clear();
  panel.setDevInfo(Device("CAM1", "Front door", "P1", "pw", 0));
  EXPECT_TRUE(testlog::Contains("[PLAYBACK]Device(CAM1) info is same!!!"));
  EXPECT_EQ(BoxItems(box), (QStringList{all, "Front door", "Yard", "Hall"}));

  // "Camera" needs one camera: "All Devices" goes, the same camera stays.
  source->setCurrentIndex(1);
  EXPECT_EQ(BoxItems(box), (QStringList{"Front door", "Yard", "Hall"}));
  EXPECT_EQ(box->currentText(), QStringLiteral("Yard"));
  source->setCurrentIndex(0);
  EXPECT_EQ(BoxItems(box), (QStringList{all, "Front door", "Yard", "Hall"}));
  EXPECT_EQ(box->currentText(), QStringLiteral("Yard"));
  // With "All Devices" selected, "Camera" selects the first camera.
  box->setCurrentIndex(0);
  source->setCurrentIndex(1);
  EXPECT_EQ(box->currentText(), QStringLiteral("Front door"));
  source->setCurrentIndex(0);

  // Deleting another camera keeps the selected one; deleting the selected
  // one selects index 0; an unknown ID changes nothing.
  box->setCurrentIndex(3);
  panel.recvDelDevInfo(QStringLiteral("CAM2"));
  EXPECT_EQ(BoxItems(box), (QStringList{all, "Front door", "Hall"}));
  EXPECT_EQ(box->currentText(), QStringLiteral("Hall"));
  panel.recvDelDevInfo(QStringLiteral("CAM3"));
  EXPECT_EQ(box->currentIndex(), 0);
  panel.recvDelDevInfo(QStringLiteral("CAM9"));
  EXPECT_EQ(BoxItems(box), (QStringList{all, "Front door"}));
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

TEST(SearchPanel, TimeRangeAndPlayRequests) {
  App();
  Boxes boxes;
  TestStorage storage;
  fileplay panel(nullptr, storage.storage.get());
  auto* start = Child<QDateTimeEdit>(&panel, "timeRangeStart");
  auto* end = Child<QDateTimeEdit>(&panel, "timeRangeEnd");
  auto* table = Child<QTableWidget>(&panel, "tableWidget");
  // From this time yesterday (to the minute) to the end of today; see
  // TheDefaultRangeReachesBackADay for the clock's turns.
  EXPECT_LE(start->dateTime().secsTo(QDateTime::currentDateTime()), 86400 + 60 + 5);
  EXPECT_GE(start->dateTime().secsTo(QDateTime::currentDateTime()), 86400 - 5);
  EXPECT_EQ(end->dateTime().time(), QTime(23, 59, 59));
  EXPECT_FALSE(panel.RangeSetByUser());
  panel.setDevInfo(Device("CAM1", "Door", "P1", "pw"));
  Child<QComboBox>(&panel, "videoSourceComBo")->setCurrentIndex(1);
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "P1";
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  Child<QPushButton>(&panel, "btnsearch")->click();
  panel.WaitForQueries();
  panel.recvP2pMessage(Message("P1", kMsgRecordList, PageBody(kMsgRecordList, 0, 2, Names(0, 2))));
  ASSERT_EQ(table->rowCount(), 2);

  // Start one second after the end: refused before anything is cleared.
  start->setDateTime(end->dateTime().addSecs(1));
  Child<QPushButton>(&panel, "btnsearch")->click();
  EXPECT_EQ(Boxes::Shown(), QStringList{"Search Files / Start time can not later than the end of time!"});
  EXPECT_EQ(table->rowCount(), 2);

  // Double-click and Enter play the row; a row whose name the results no
  // longer hold, or that lacks its items, plays nothing.
  QSignalSpy plays(&panel, &fileplay::SendFilePathToPlay);
  panel.RecvTableClick(table->model()->index(1, 0));
  ASSERT_EQ(plays.size(), 1);
  EXPECT_EQ(plays[0][0].toString(), QStringLiteral("251214 23:58:00.264"));
  EXPECT_EQ(plays[0][1].toInt(), 1);
  EXPECT_STREQ(plays[0][2].value<MEDIA_FILE_S>().szFile, "251214 23.58.00.264");
  table->setCurrentCell(0, 3);
  QTest::keyClick(table, Qt::Key_Return);
  ASSERT_EQ(plays.size(), 2);
  EXPECT_EQ(plays[1][0].toString(), QStringLiteral("251214 23:59:00.264"));
  table->item(0, 3)->setText(QStringLiteral("gone"));
  delete table->takeItem(1, 2);
  panel.RecvTableClick(table->model()->index(0, 0));
  panel.RecvTableClick(table->model()->index(1, 0));
  panel.RecvTableClick(QModelIndex());
  EXPECT_EQ(plays.size(), 2);

  // Equal times are a valid range: the query runs and clears the table.
  start->setDateTime(end->dateTime());
  Child<QPushButton>(&panel, "btnsearch")->click();
  panel.WaitForQueries();
  EXPECT_EQ(table->rowCount(), 0);
  EXPECT_EQ(p2p.CallsNamed("Deliver_Msg").size(), 2u);
  SetRecordingsP2pHandle(nullptr);
}

// ---- local search ------------------------------------------------------------

class LocalSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    App();
    // The first disk's record folder is a plain file: its query fails, the
    // others still answer.
    roots_ = {disks_.path + "/gone/", disks_.path + "/d1/", disks_.path + "/d2/"};
    for (size_t i = 1; i < roots_.size(); ++i) QDir().mkpath(QString::fromStdString(roots_[i] + "rec"));
    QDir().mkpath(QString::fromStdString(roots_[0]));
    mediatest::WriteBytes(roots_[0] + "rec", "not a folder");
    velko::testclip::ClipOptions o;
    o.frames = 20;
    o.gop = 10;
    const auto clip = velko::testclip::MakeClip(o);
    // CAM-A at t0 on d1, CAM-B an hour later on d1, CAM-A two hours later on d2.
    a0_ = rectest::WriteRecordFile(Folder(1), clip, rectest::Feed::kAccessUnits, 10, *clock_.clock, "CAM-A").path;
    clock_.clock->Advance(3600 * 1000);
    b1_ = rectest::WriteRecordFile(Folder(1), clip, rectest::Feed::kAccessUnits, 10, *clock_.clock, "CAM-B").path;
    clock_.clock->Advance(3600 * 1000);
    a2_ = rectest::WriteRecordFile(Folder(2), clip, rectest::Feed::kAccessUnits, 10, *clock_.clock, "CAM-A").path;
    // The same file name on d2 as on d1: listed once, from d1.
    QFile::copy(QString::fromStdString(a0_), QString::fromStdString(Folder(2) + "/" + Base(a0_)));
    Record_local_MediaFileRepair(Folder(2).c_str());
    ASSERT_FALSE(a0_.empty());
    ASSERT_FALSE(b1_.empty());
    ASSERT_FALSE(a2_.empty());
    storage_ = std::make_unique<TestStorage>(roots_);
  }

  std::string Folder(size_t disk) const { return roots_[disk] + "rec"; }
  static std::string Base(const std::string& path) { return path.substr(path.rfind('/') + 1); }
  static QString Name(const std::string& path) { return QString::fromStdString(Base(path)); }
  // Seconds since 1970 of the fake clock's first file.
  static QDateTime T0() { return QDateTime::fromMSecsSinceEpoch(1700000000000); }

  mediatest::TempDir disks_;
  mediatest::ClockScope clock_;
  std::vector<std::string> roots_;
  std::string a0_, b1_, a2_;
  std::unique_ptr<TestStorage> storage_;
};

TEST_F(LocalSearchTest, FindsByCameraAndTimeAcrossFoldersAndPlays) {
  Boxes boxes;
  videosearch page(nullptr, storage_->storage.get());
  page.resize(1280, 600);
  fileplay* panel = page.SearchPanel();
  auto* table = Child<QTableWidget>(panel, "tableWidget");
  auto* box = Child<QComboBox>(panel, "idComboBox");
  DvrListInfo_s a{}, b{};
  a.devInfo = Device("CAM-A", "Gate", "", "", 0);
  b.devInfo = Device("CAM-B", "Garage", "", "", 0);
  page.setDevInfo(a);
  page.setDevInfo(b);
  const QDateTime t0 = T0();
  const QString a0 = Name(a0_), b1 = Name(b1_), a2 = Name(a2_);
  const struct {
    const char* camera;  // box text
    int from, to;        // seconds from the first file's start
    QStringList names;
  } cases[] = {
      {"All Devices", -60, 10800, {a0, b1, a2}},
      {"Gate", -60, 10800, {a0, a2}},
      {"Garage", -60, 10800, {b1}},
      {"Gate", 1800, 10800, {a2}},
      // The last file starts 7203 s after the first: seconds count.
      {"All Devices", 0, 7202, {a0, b1}},
      {"All Devices", 0, 7203, {a0, b1, a2}},
      {"Garage", 5400, 10800, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
    box->setCurrentText(QString::fromLatin1(c.camera));
    Child<QDateTimeEdit>(panel, "timeRangeStart")->setDateTime(t0.addSecs(c.from));
    Child<QDateTimeEdit>(panel, "timeRangeEnd")->setDateTime(t0.addSecs(c.to));
    testlog::Clear();
    Child<QPushButton>(panel, "btnsearch")->click();
    QStringList want = c.names;
    std::sort(want.begin(), want.end(), std::greater<QString>());  // rows in descending name order
    EXPECT_EQ(Column(table, 3), want);
    EXPECT_TRUE(testlog::Contains("Query dir(" + roots_[0] + "rec) failed"));
    const QString nothing = QStringLiteral("Search Files / This PC has no recordings of %1 from %2 to %3.")
                                .arg(QLatin1String(c.camera), t0.addSecs(c.from).toString("yyyy-MM-dd HH:mm:ss"),
                                     t0.addSecs(c.to).toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(Boxes::Shown(), want.isEmpty() ? QStringList{nothing} : QStringList{});
    for (const QString& source : Column(table, 2)) EXPECT_EQ(source, QStringLiteral("PC"));
  }
  EXPECT_EQ(panel->RecordFolders(),
            (QStringList{QString::fromStdString(Folder(0)), QString::fromStdString(Folder(1)),
                         QString::fromStdString(Folder(2))}));
  // The name on both disks carries the path on the first.
  box->setCurrentIndex(0);
  Child<QDateTimeEdit>(panel, "timeRangeStart")->setDateTime(t0);
  Child<QPushButton>(panel, "btnsearch")->click();
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_STREQ(panel->Results().value(a0).szFile, a0_.c_str());
  EXPECT_EQ(panel->Results().value(a0).nFileSize, QFileInfo(QString::fromStdString(a0_)).size());

  // A double-click plays the file in the page's wall.
  const int row = Column(table, 3).indexOf(Name(a2_));
  panel->RecvTableClick(table->model()->index(row, 1));
  EXPECT_EQ(page.Wall()->Record(0).strFile, Name(a2_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.Wall()->Record(0).bProgress; }, 20000));
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

// A double-click on a row of the result table, as a user makes it.
void DoubleClickRow(QTableWidget* table, int row) {
  const QPoint at = table->visualItemRect(table->item(row, 3)).center();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// A recording played to its end stands at its last picture with its full
// time on the slider, and the window offers Play; Play plays it again from
// its start, and so does its name from the list. (The window kept showing
// Pause at 00:51 of 00:51, and a double-click on the file only selected the
// window.)
TEST_F(LocalSearchTest, ARecordingPlayedToItsEndPlaysAgainWithPlayOrFromTheList) {
  Boxes boxes;
  videosearch page(nullptr, storage_->storage.get());
  page.resize(1280, 600);
  page.show();
  fileplay* panel = page.SearchPanel();
  auto* table = Child<QTableWidget>(panel, "tableWidget");
  DvrListInfo_s a{};
  a.devInfo = Device("CAM-A", "Gate", "", "", 0);
  page.setDevInfo(a);
  Child<QComboBox>(panel, "idComboBox")->setCurrentText(QStringLiteral("Gate"));
  Child<QDateTimeEdit>(panel, "timeRangeStart")->setDateTime(T0().addSecs(-60));
  Child<QDateTimeEdit>(panel, "timeRangeEnd")->setDateTime(T0().addSecs(60));
  Child<QPushButton>(panel, "btnsearch")->click();
  ASSERT_EQ(Column(table, 3), QStringList{Name(a0_)});

  qvideoonlypb* wall = page.Wall();
  qmultivideopb* win = wall->Cell(0);
  QPushButton* play = win->Hand()->findChild<QPushButton*>(QStringLiteral("btnPlay"));
  QSlider* slider = win->Slide()->Slider();
  ASSERT_NE(play, nullptr);
  // The file (20 pictures at 10 a second) plays to its end: started anew
  // each time, from 00:00, ending at 00:02 of 00:02 with Play offered.
  auto playsToItsEnd = [&](uint32_t before, const char* how) {
    SCOPED_TRACE(how);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->Record(0).nGeneration > before && wall->Record(0).pPlayer; },
                                20000))
        << "not started again";
    EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wall->Record(0).bProgress; }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return slider->value() <= 1; }, 20000)) << "it plays from its start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return play->toolTip() == QStringLiteral("Play"); }, 30000))
        << "a finished window shows Pause";
    EXPECT_TRUE(wall->Record(0).bEnded);
    EXPECT_TRUE(wall->Record(0).pPlayer->IsPaused());
    EXPECT_EQ(slider->maximum(), 2);
    EXPECT_EQ(slider->value(), 2) << "the end shows the full time";
    EXPECT_FALSE(play->isHidden());
  };
  uint32_t generation = wall->Record(0).nGeneration;
  DoubleClickRow(table, 0);
  playsToItsEnd(generation, "first play");

  generation = wall->Record(0).nGeneration;
  play->click();
  playsToItsEnd(generation, "Play");

  generation = wall->Record(0).nGeneration;
  DoubleClickRow(table, 0);
  playsToItsEnd(generation, "from the list");

  // A click on the slider makes the finished window an ordinary paused one:
  // the list then only selects it, and Play goes on from the place chosen.
  generation = wall->Record(0).nGeneration;
  QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(1, slider->height() / 2));
  EXPECT_EQ(slider->value(), 0);
  EXPECT_FALSE(wall->Record(0).bEnded);
  DoubleClickRow(table, 0);
  play->click();
  EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
  EXPECT_FALSE(wall->Record(0).pPlayer->IsPaused());
  EXPECT_TRUE(QTest::qWaitFor([&] { return play->toolTip() == QStringLiteral("Play"); }, 30000));
  EXPECT_EQ(wall->Record(0).nGeneration, generation) << "started again instead of going on";
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

// Switching Source clears the rows of the other source, the download
// dialog's copy of a camera's list and a camera search still under way; the
// new source's rows come with Query. (The PC's rows stayed listed under
// "Camera" until Query was pressed.)
TEST_F(LocalSearchTest, SwitchingTheSourceClearsTheOtherSourcesRows) {
  Boxes boxes;
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000778-TESTB";
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  {
    videosearch page(nullptr, storage_->storage.get());
    page.resize(1280, 600);
    page.show();
    fileplay* panel = page.SearchPanel();
    auto* table = Child<QTableWidget>(panel, "tableWidget");
    auto* source = Child<QComboBox>(panel, "videoSourceComBo");
    auto* downloads = Child<QTableWidget>(panel->DownloadDialog(), "tableWidget");
    DvrListInfo_s a{}, p{};
    a.devInfo = Device("CAM-A", "Gate", "", "", 0);
    p.devInfo = Device("CAMP2P", "Shop", cam.peer.c_str(), "secret");
    page.setDevInfo(a);
    page.setDevInfo(p);
    Child<QDateTimeEdit>(panel, "timeRangeStart")->setDateTime(T0().addSecs(-60));
    Child<QDateTimeEdit>(panel, "timeRangeEnd")->setDateTime(T0().addSecs(10800));
    auto query = [&] {
      Child<QPushButton>(panel, "btnsearch")->click();
      panel->WaitForQueries();
    };
    auto cameraPage = [&](const char* name) {
      page.recvP2pMessage(Message(cam.peer, kMsgRecordList, PageBody(kMsgRecordList, 0, 1, {Entry{name}})));
    };

    query();
    ASSERT_EQ(table->rowCount(), 3);
    source->setCurrentIndex(1);
    EXPECT_EQ(table->rowCount(), 0) << "the PC's rows stay under Camera";
    EXPECT_TRUE(panel->Results().isEmpty());

    Child<QComboBox>(panel, "idComboBox")->setCurrentText(QStringLiteral("Shop"));
    query();
    cameraPage("251214 10.00.00.264");
    ASSERT_EQ(Column(table, 2), QStringList{QStringLiteral("Camera")});
    ASSERT_EQ(downloads->rowCount(), 1);
    source->setCurrentIndex(0);
    EXPECT_EQ(table->rowCount(), 0) << "the camera's rows stay under PC";
    EXPECT_EQ(downloads->rowCount(), 0);
    EXPECT_FALSE(panel->IsSearching());
    // A page of the search left behind comes late: it is not listed.
    cameraPage("251214 09.00.00.264");
    EXPECT_EQ(table->rowCount(), 0);
    Child<QComboBox>(panel, "idComboBox")->setCurrentIndex(0);  // All Devices
    query();
    EXPECT_EQ(Column(table, 2), (QStringList{QStringLiteral("PC"), QStringLiteral("PC"), QStringLiteral("PC")}));

    // Back to Camera: nothing listed until Query, then the camera's rows.
    source->setCurrentIndex(1);
    EXPECT_EQ(table->rowCount(), 0);
    Child<QComboBox>(panel, "idComboBox")->setCurrentText(QStringLiteral("Shop"));
    query();
    cameraPage("251214 11.00.00.264");
    EXPECT_EQ(Column(table, 2), QStringList{QStringLiteral("Camera")});
    EXPECT_TRUE(Column(table, 3).value(0).startsWith(QStringLiteral("251214 11")))
        << Column(table, 3).join(QLatin1Char(',')).toStdString();
  }
  SetRecordingsP2pHandle(nullptr);
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

TEST(LocalSearch, NoRecordDiskConfigured) {
  App();
  Boxes boxes;
  TestStorage storage;
  fileplay panel(nullptr, storage.storage.get());
  Child<QPushButton>(&panel, "btnsearch")->click();
  EXPECT_EQ(Boxes::Shown(), QStringList{"Recordings Management / There is not a valid storage configuration "
                                        "file,please set it up in the configurations menu."});
  EXPECT_EQ(Child<QTableWidget>(&panel, "tableWidget")->rowCount(), 0);
}

// ---- camera search against the fake P2P library -------------------------------

class CameraSearchTest : public testing::Test {
 protected:
  static constexpr const char* kPeer = "VNQ-000001-ABCDE";

  void SetUp() override {
    App();
    FakeP2p::Camera cam;
    cam.peer = kPeer;
    p2p_.AddCamera(cam);
    FakeP2p::Camera other;
    other.peer = "VNQ-000002-OTHER";
    p2p_.AddCamera(other);
    SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
    panel_ = std::make_unique<fileplay>(nullptr, storage_.storage.get());
    panel_->setDevInfo(Device("CAM1", "Door", kPeer, "secret"));
    panel_->setDevInfo(Device("CAM2", "Yard", "VNQ-000002-OTHER", "secret"));
    Child<QComboBox>(panel_.get(), "videoSourceComBo")->setCurrentIndex(1);
    table_ = Child<QTableWidget>(panel_.get(), "tableWidget");
    Start()->setDateTime(QDateTime(QDate(2025, 12, 14), QTime(0, 0, 5)));
    End()->setDateTime(QDateTime(QDate(2025, 12, 14), QTime(23, 59, 59)));
  }
  void TearDown() override {
    panel_.reset();
    SetRecordingsP2pHandle(nullptr);
  }

  QDateTimeEdit* Start() { return Child<QDateTimeEdit>(panel_.get(), "timeRangeStart"); }
  QDateTimeEdit* End() { return Child<QDateTimeEdit>(panel_.get(), "timeRangeEnd"); }
  void Query() {
    Child<QPushButton>(panel_.get(), "btnsearch")->click();
    Settle();
  }
  // Lets the query thread send and its outcome reach the panel.
  void Settle() {
    panel_->WaitForQueries();
    QCoreApplication::processEvents();
  }
  void Page(uint32_t type, int32_t count, const std::vector<Entry>& entries, uint32_t status = 0,
            const std::string& peer = kPeer) {
    panel_->recvP2pMessage(Message(peer, type, PageBody(type, status, count, entries)));
    Settle();
  }
  std::vector<FakeP2p::Call> Queries() { return p2p_.CallsNamed("Deliver_Msg"); }
  static std::string Text(const std::vector<uint8_t>& body, size_t at) {
    return std::string(reinterpret_cast<const char*>(body.data() + at), strnlen(reinterpret_cast<const char*>(body.data() + at), 32));
  }

  Boxes boxes_;
  FakeP2p p2p_;
  TestStorage storage_;
  std::unique_ptr<fileplay> panel_;
  QTableWidget* table_ = nullptr;
};

TEST_F(CameraSearchTest, QueryCarriesDigestNumberAndTimes) {
  testlog::Clear();
  Query();
  const auto calls = p2p_.Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, "Get_Session_Status");
  EXPECT_EQ(calls[1].name, "Connect_Peer") << "no session yet";
  ASSERT_EQ(Queries().size(), 1u);
  const FakeP2p::Call q = Queries()[0];
  EXPECT_EQ(q.peer, kPeer);
  EXPECT_EQ(q.number, kMsgSearchRecord);
  ASSERT_EQ(q.body.size(), 108u);
  uint32_t number = 0;
  std::memcpy(&number, q.body.data() + 36, 4);
  EXPECT_LT(number, 32768u);
  char digest[33];
  md5_hex_digest(digest, "secret", 6, P2P_DIGEST_TAG, static_cast<int>(number));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.body.data()), 33), std::string(digest, 33));
  EXPECT_EQ(std::vector<uint8_t>(q.body.begin() + 33, q.body.begin() + 36), std::vector<uint8_t>(3, 0));
  EXPECT_EQ(Text(q.body, 40), "2025-12-14 00:00:05");
  EXPECT_EQ(Text(q.body, 72), "2025-12-14 23:59:59");
  EXPECT_EQ(std::vector<uint8_t>(q.body.begin() + 104, q.body.end()), std::vector<uint8_t>(4, 0));
  EXPECT_TRUE(testlog::Contains("[PLAYBACK]Searching device recordings finished!!!"));
  EXPECT_TRUE(panel_->IsSearching());
  // With the session up the next query goes without a connect.
  Query();
  EXPECT_EQ(p2p_.CallsNamed("Connect_Peer").size(), 1u);
  EXPECT_EQ(Queries().size(), 2u);
  // The digest takes the tag the settings share with the cameras.
  VelkoSettings::Instance().SetDigestTag(QStringLiteral("sitetag"));
  Query();
  VelkoSettings::Instance().SetDigestTag(QString());
  const FakeP2p::Call tagged = Queries().back();
  std::memcpy(&number, tagged.body.data() + 36, 4);
  md5_hex_digest(digest, "secret", 6, "sitetag", static_cast<int>(number));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tagged.body.data()), 33), std::string(digest, 33));
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

// Full pages ask for the next one with the end moved to the time in the last
// listed name; the boundary recording, sent again, adds no row; a short page
// ends the search.
TEST_F(CameraSearchTest, FullPagesAreFollowedUpUntilAShortOne) {
  QSignalSpy toDownload(panel_.get(), &fileplay::SendUpdateToDownload);
  Query();
  Page(kMsgRecordListMore, 64, Names(0, 64));
  ASSERT_EQ(table_->rowCount(), 64);
  ASSERT_EQ(Queries().size(), 2u);
  EXPECT_EQ(Text(Queries()[1].body, 40), "2025-12-14 00:00:05");
  EXPECT_EQ(Text(Queries()[1].body, 72), "2025-12-14 22:56:00") << "the oldest name of the page";
  Page(kMsgRecordListMore, 64, Names(63, 64));
  ASSERT_EQ(table_->rowCount(), 127);
  ASSERT_EQ(Queries().size(), 3u);
  EXPECT_EQ(Text(Queries()[2].body, 72), "2025-12-14 21:53:00");
  Page(kMsgRecordListMore, 63, Names(126, 63));
  EXPECT_EQ(table_->rowCount(), 189);
  EXPECT_EQ(Queries().size(), 3u);
  EXPECT_FALSE(panel_->IsSearching());
  // Rows in order, numbered on across pages, newest first.
  EXPECT_EQ(table_->item(0, 3)->text(), QStringLiteral("251214 23:59:00.264"));
  EXPECT_EQ(table_->item(188, 3)->text(), QStringLiteral("251214 20:51:00.264"));
  EXPECT_EQ(table_->item(188, 0)->text(), QStringLiteral("189"));
  EXPECT_EQ(table_->item(188, 1)->text(), QStringLiteral("1.00"));
  EXPECT_EQ(table_->item(188, 2)->text(), QStringLiteral("Camera"));
  ASSERT_EQ(toDownload.size(), 3);
  EXPECT_EQ(toDownload.last()[0].toByteArray(), QByteArray(kPeer));
  EXPECT_EQ(toDownload.last()[1].toByteArray(), QByteArray("secret"));
  using Results = QMap<QString, MEDIA_FILE_S>;
  EXPECT_EQ(toDownload.last()[2].value<Results>().size(), 189);
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

TEST_F(CameraSearchTest, PagingStopsWhenAFullPageAddsNothing) {
  Query();
  Page(kMsgRecordListMore, 64, Names(0, 64));
  ASSERT_EQ(Queries().size(), 2u);
  testlog::Clear();
  Page(kMsgRecordListMore, 64, Names(0, 64));  // a camera that answers the same page again
  EXPECT_EQ(table_->rowCount(), 64);
  EXPECT_EQ(Queries().size(), 2u);
  EXPECT_FALSE(panel_->IsSearching());
  EXPECT_TRUE(testlog::Contains("added nothing, search ends"));
  // A last empty page after listed rows is no "no records".
  Page(kMsgRecordListMore, 0, {});
  EXPECT_TRUE(Boxes::Shown().isEmpty());
  // A name that tells no time cannot be followed up: the search ends.
  Query();
  std::vector<Entry> odd = Names(0, 63);
  odd.push_back(Entry{"000000.264"});  // listed last
  Page(kMsgRecordListMore, 64, odd);
  EXPECT_EQ(Queries().size(), 3u);
  EXPECT_FALSE(panel_->IsSearching());
}

TEST_F(CameraSearchTest, ForeignShortAndInconsistentPagesAreDropped) {
  Query();
  QPasswd::SetNextPassword(QString());  // answers a prompt that must not come
  QSignalSpy results(panel_.get(), &fileplay::SendSearchResult);
  const std::vector<Entry> two = Names(0, 2);
  QByteArray cut = PageBody(kMsgRecordList, 0, 2, two);
  cut.chop(1);
  const struct {
    const char* what;
    std::string peer;
    uint32_t type;
    QByteArray body;
  } bad[] = {
      {"another known camera", "VNQ-000002-OTHER", kMsgRecordList, PageBody(kMsgRecordList, 0, 2, two)},
      {"an unknown camera", "VNQ-999999-XXXXX", kMsgRecordList, PageBody(kMsgRecordList, 0, 2, two)},
      {"a refusal from another camera", "VNQ-000002-OTHER", kMsgRecordList, PageBody(kMsgRecordList, 1, 0, {})},
      {"shorter than its head", kPeer, kMsgRecordList, QByteArray(11, '\0')},
      {"last entry cut", kPeer, kMsgRecordList, cut},
      {"announces more than it holds", kPeer, kMsgRecordListMore, PageBody(kMsgRecordListMore, 0, 64, two)},
      {"entries of the other form", kPeer, kMsgRecordListMore, PageBody(kMsgRecordList, 0, 2, two)},
      {"no body", kPeer, kMsgRecordListMore, QByteArray()},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    panel_->recvP2pMessage(Message(b.peer, b.type, b.body));
    Settle();
    EXPECT_EQ(table_->rowCount(), 0);
    EXPECT_EQ(results.size(), 0);
    EXPECT_EQ(Queries().size(), 1u);
    EXPECT_TRUE(Boxes::Shown().isEmpty());
    EXPECT_TRUE(QPasswd::TakeAsked().isEmpty());
  }
  // Types the panel does not read change nothing either.
  panel_->recvP2pMessage(Message(kPeer, 14, PageBody(kMsgRecordList, 0, 2, two)));
  EXPECT_EQ(results.size(), 0);
  // The searched camera's whole page is still taken; entries without a name
  // are skipped.
  std::vector<Entry> withBlank = two;
  withBlank.push_back(Entry{""});
  Page(kMsgRecordList, 3, withBlank);
  EXPECT_EQ(Column(table_, 3), (QStringList{"251214 23:59:00.264", "251214 23:58:00.264"}));
}

TEST_F(CameraSearchTest, EntriesOfBothFormsBecomeRecords) {
  Query();
  Entry e11{"a.b.c", 3 << 20, 3, 15};
  Entry e155{"abc", 5 << 20, 5, 12, 1, 2, 128000, 16000};
  Entry silent{"x.264", 1 << 20, 9, 30, 7, 9, 64000, 0};
  Page(kMsgRecordList, 1, {e11});
  Page(kMsgRecordListMore, 2, {e155, silent});
  const auto& r = panel_->Results();
  ASSERT_EQ(r.keys(), (QStringList{"a:b.c", "abc.", "x.264"}));
  const struct {
    QString name;
    uint32_t size;
    int video, audio, fps, width, height, rate, bits;
    size_t entryBytes;
  } want[] = {
      {"a:b.c", 3u << 20, 2, 104, 15, 1920, 1080, 8000, 16, 72},
      {"abc.", 5u << 20, 4, 105, 12, 352, 288, 16000, 8, 82},
      {"x.264", 1u << 20, 2, 104, 30, 640, 360, 0, 16, 82},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.name.toStdString());
    const MEDIA_FILE_S f = r.value(w.name);
    EXPECT_STREQ(f.szDevId, "CAM1");
    EXPECT_EQ(f.nFileSize, w.size);
    EXPECT_EQ(f.nVideoCode, w.video);
    EXPECT_EQ(f.nAudioCode, w.audio);
    EXPECT_EQ(f.nFrameRate, w.fps);
    EXPECT_EQ(f.nWidth, w.width);
    EXPECT_EQ(f.nHeight, w.height);
    EXPECT_EQ(f.nSampleRate, w.rate);
    EXPECT_EQ(f.nBitsPerSample, w.bits);
    EXPECT_EQ(f.nChannels, 1);
    // The file field carries the camera's whole entry, then zeros.
    EXPECT_EQ(std::memcmp(f.szFile + 64, &w.size, 4), 0);
    EXPECT_EQ(std::string(f.szFile + w.entryBytes, f.szFile + sizeof f.szFile), std::string(256 - w.entryBytes, '\0'));
  }
  EXPECT_EQ(static_cast<uint8_t>(r.value("abc.").szFile[70]), 1);
  EXPECT_EQ(static_cast<uint8_t>(r.value("abc.").szFile[71]), 2);
}

TEST_F(CameraSearchTest, PasswordPromptsAndRefusals) {
  QSignalSpy stored(panel_.get(), &fileplay::sendDevProperty);
  panel_->setDevInfo(Device("CAM1", "Door", kPeer, ""));
  // No password: the message, then the prompt; giving up sends nothing.
  QPasswd::SetNextPassword(QString());
  Query();
  EXPECT_EQ(Boxes::Shown(), QStringList{"Client / Camera password not provided,please input."});
  EXPECT_EQ(QPasswd::TakeAsked(), (QList<QPair<QString, QString>>{{"CAM1", "Door"}}));
  EXPECT_TRUE(Queries().empty());
  EXPECT_TRUE(stored.isEmpty());
  // A typed password is stored through the main window and used.
  QPasswd::SetNextPassword(QStringLiteral("typed"));
  Query();
  ASSERT_EQ(stored.size(), 1);
  const DeviceInfo_s d = stored[0][0].value<DeviceInfo_s>();
  EXPECT_STREQ(d.szDevId, "CAM1");
  EXPECT_STREQ(d.szName, "Door");
  EXPECT_STREQ(d.szLicense, kPeer);
  EXPECT_STREQ(d.szPasswd, "typed");
  auto digestOf = [](const std::vector<uint8_t>& body, const char* password) {
    uint32_t number = 0;
    std::memcpy(&number, body.data() + 36, 4);
    char digest[33];
    md5_hex_digest(digest, password, static_cast<int>(std::strlen(password)), P2P_DIGEST_TAG, static_cast<int>(number));
    return std::string(reinterpret_cast<const char*>(body.data()), 32) == std::string(digest, 32);
  };
  ASSERT_EQ(Queries().size(), 1u);
  EXPECT_TRUE(digestOf(Queries()[0].body, "typed"));
  Boxes::Shown();
  // The camera refuses it: the message and the prompt again, although a
  // password is stored; the new one asks again.
  QPasswd::SetNextPassword(QStringLiteral("right"));
  Page(kMsgRecordList, 0, {}, 1);
  EXPECT_EQ(Boxes::Shown(), QStringList{"Search Files / Camera password is incorrect, please input the correct password"});
  ASSERT_EQ(Queries().size(), 2u);
  EXPECT_TRUE(digestOf(Queries()[1].body, "right"));
  // Accepted, but nothing there: the message names the camera and the range.
  Page(kMsgRecordList, 0, {});
  EXPECT_EQ(Boxes::Shown(),
            QStringList{"Search Files / Camera Door has no recordings from 2025-12-14 00:00:05 to 2025-12-14 23:59:59."});
}

// Just after midnight the default range still holds the evening before: it
// runs from this time yesterday to the end of today, follows the clock (a
// page opened or searched later) until the user sets a time, and then stays.
TEST_F(CameraSearchTest, TheDefaultRangeReachesBackADay) {
  panel_ = std::make_unique<fileplay>(nullptr, storage_.storage.get());
  QDateTime now(QDate(2026, 12, 16), QTime(0, 20, 31));
  panel_->SetWallClock([&] { return now; });
  EXPECT_EQ(Start()->dateTime(), QDateTime(QDate(2026, 12, 15), QTime(0, 20)));
  EXPECT_EQ(End()->dateTime(), QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59)));
  now = QDateTime(QDate(2026, 12, 17), QTime(0, 5, 0));  // the program ran past the next midnight
  panel_->setDevInfo(Device("CAM1", "Door", kPeer, "secret"));
  Child<QComboBox>(panel_.get(), "videoSourceComBo")->setCurrentIndex(1);
  Query();
  EXPECT_EQ(Start()->dateTime(), QDateTime(QDate(2026, 12, 16), QTime(0, 5)));
  EXPECT_EQ(End()->dateTime(), QDateTime(QDate(2026, 12, 17), QTime(23, 59, 59)));
  const auto queries = Queries();
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(Text(queries[0].body, 40), "2026-12-16 00:05:00");
  Page(kMsgRecordList, 0, {});
  EXPECT_EQ(Boxes::Shown(),
            QStringList{"Search Files / Camera Door has no recordings from 2026-12-16 00:05:00 to 2026-12-17 23:59:59."});
  // Set by the user, the range stays.
  Start()->setDateTime(QDateTime(QDate(2026, 12, 10), QTime(8, 0)));
  now = now.addDays(1);
  Query();
  EXPECT_TRUE(panel_->RangeSetByUser());
  EXPECT_EQ(Start()->dateTime(), QDateTime(QDate(2026, 12, 10), QTime(8, 0)));
}

TEST_F(CameraSearchTest, FailuresAreShown) {
  const QString failed = QStringLiteral("Search Files / Failed to query the recordings on the device video.");
  // An ONVIF camera has no recordings to ask for.
  panel_->setDevInfo(Device("CAM3", "Porch", "", "pw", 0));
  Child<QComboBox>(panel_.get(), "idComboBox")->setCurrentText(QStringLiteral("Porch"));
  Query();
  EXPECT_EQ(Boxes::Shown(), QStringList{failed});
  // A camera that cannot be reached.
  Child<QComboBox>(panel_.get(), "idComboBox")->setCurrentText(QStringLiteral("Door"));
  p2p_.SetReachable(kPeer, false);
  Query();
  EXPECT_EQ(Boxes::Shown(), QStringList{failed});
  EXPECT_FALSE(panel_->IsSearching());
  EXPECT_TRUE(Queries().empty());
  // No camera left to choose.
  panel_->recvDelDevInfo(QStringLiteral("CAM1"));
  panel_->recvDelDevInfo(QStringLiteral("CAM2"));
  panel_->recvDelDevInfo(QStringLiteral("CAM3"));
  Query();
  EXPECT_EQ(Boxes::Shown(), QStringList{"Search Files / Please select a device!"});
}

// ---- the recordings page -------------------------------------------------------

TEST(RecordingsPage, RoutesMessagesRelaysAndPlaysCameraRecordings) {
  App();
  Boxes boxes;
  TestStorage storage;
  FakeP2p p2p;
  FakeP2p::Camera cam;
  cam.peer = "VNQ-000777-TESTA";
  p2p.AddCamera(cam);
  SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
  auto page = std::make_unique<videosearch>(nullptr, storage.storage.get());
  page->resize(1280, 700);
  fileplay* panel = page->SearchPanel();
  DvrListInfo_s dev{};
  dev.devInfo = Device("CAMP2P", "Shop", cam.peer.c_str(), "secret");
  page->setDevInfo(dev);
  Child<QComboBox>(panel, "videoSourceComBo")->setCurrentIndex(1);
  Child<QPushButton>(panel, "btnsearch")->click();
  panel->WaitForQueries();
  Entry e{"251214 10.00.00.264", 1 << 20, 1, 10};
  page->recvP2pMessage(Message(cam.peer, kMsgRecordList, PageBody(kMsgRecordList, 0, 1, {e})));
  auto* table = Child<QTableWidget>(panel, "tableWidget");
  ASSERT_EQ(table->rowCount(), 1);
  // Other types reach neither part.
  for (uint32_t type : {10u, 12u, 87u, 88u})
    page->recvP2pMessage(Message(cam.peer, type, PageBody(kMsgRecordList, 0, 1, {Entry{"other.264"}})));
  EXPECT_EQ(table->rowCount(), 1);

  // The double-clicked camera recording plays in the wall; the camera's
  // length notice reaches its player through the page.
  panel->RecvTableClick(table->model()->index(0, 3));
  ASSERT_EQ(p2p.CallsNamed("Start_Playback").size(), 1u);
  EXPECT_EQ(p2p.CallsNamed("Start_Playback")[0].text, "251214 10.00.00.264");
  page->recvP2pMessage(Message(cam.peer, 14, QByteArray("\x3c\x00\x00\x00", 4)));
  EXPECT_EQ(page->Wall()->Record(0).pPlayer->Length(), 60u);

  // Relays: a deleted camera leaves the panel's box; a password the panel
  // took goes up; the main window's close and pause notices go down.
  QSignalSpy up(page.get(), &videosearch::sendDevProperty);
  emit panel->sendDevProperty(Device("CAMP2P", "Shop", cam.peer.c_str(), "new"));
  ASSERT_EQ(up.size(), 1);
  EXPECT_STREQ(up[0][0].value<DeviceInfo_s>().szPasswd, "new");
  page->RecvVideoWinPause(true);
  EXPECT_TRUE(page->IsPaused());
  page->RecvVideoWinPause(false);
  EXPECT_FALSE(page->IsPaused());
  page->recvWinCloseSlot();
  EXPECT_EQ(page->WinCloseCount(), 1);
  page->recvDelDevInfo(QStringLiteral("CAMP2P"));
  EXPECT_TRUE(BoxItems(Child<QComboBox>(panel, "idComboBox")).isEmpty());
  page->RecvCapPathFromConfig(QStringLiteral("/tmp/shots"));
  EXPECT_EQ(page->CapturePath(), QStringLiteral("/tmp/shots"));
  page.reset();
  EXPECT_GE(p2p.CallsNamed("Stop_Playback").size(), 1u);
  SetRecordingsP2pHandle(nullptr);
  EXPECT_TRUE(Boxes::Shown().isEmpty());
}

TEST(RecordingsPage, LayoutKeepsTheWallAtSixteenToNine) {
  App();
  TestStorage storage;
  videosearch page(nullptr, storage.storage.get());
  page.show();
  const struct {
    int w, h;
    QRect panel, wall;
  } cases[] = {
      // Wide: the wall is centred between the panel and the right margin.
      {1600, 500, QRect(0, 0, 550, 501), QRect(549 + 6 + (1600 - 549 - 11 - 746) / 2, 40, 746, 455)},
      // Tall: centred below the title row.
      {1000, 900, QRect(0, 0, 500, 901), QRect(499 + 6, 40 + (820 - 9 * 490 / 16) / 2, 490, 9 * 490 / 16 + 35)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    page.resize(c.w, c.h);
    EXPECT_EQ(page.SearchPanel()->geometry(), c.panel);
    EXPECT_EQ(page.Wall()->geometry(), c.wall);
    EXPECT_EQ(Child<QLabel>(&page, "playbackLabel")->pos(), QPoint(c.panel.width() + 25, 2));
  }
}

// ---- camsim: a real camera's pages over a real session ------------------------

TEST(CameraSearchOnCamsim, ListsEveryPageAndPlaysOne) {
  App();
  Boxes boxes;
  TestStorage storage;
  rectest::CamsimSession cam({"--records", "150", "--seconds", "2", "--fps", "10"});
  ASSERT_TRUE(cam.ok());
  auto page = std::make_unique<videosearch>(nullptr, storage.storage.get());
  page->resize(1280, 700);
  QPointer<videosearch> target(page.get());
  cam.SetForward([target](const rectest::CamMessage& m) {
    P2pMessage_S msg = Message(m.peer, m.type, QByteArray(reinterpret_cast<const char*>(m.body.data()),
                                                           static_cast<int>(m.body.size())));
    QMetaObject::invokeMethod(qApp, [target, msg] { if (target) target->recvP2pMessage(msg); },
                              Qt::QueuedConnection);
  });
  DvrListInfo_s dev{};
  dev.devInfo = Device("SIMCAM", "Simulated", cam.id().c_str(), rectest::CamsimSession::kPassword);
  page->setDevInfo(dev);
  fileplay* panel = page->SearchPanel();
  Child<QComboBox>(panel, "videoSourceComBo")->setCurrentIndex(1);
  // The camera's recordings lie in the 25 hours before it started.
  const QDateTime now = QDateTime::currentDateTime();
  Child<QDateTimeEdit>(panel, "timeRangeStart")->setDateTime(now.addDays(-2));
  Child<QDateTimeEdit>(panel, "timeRangeEnd")->setDateTime(now.addDays(1));
  Child<QPushButton>(panel, "btnsearch")->click();
  auto* table = Child<QTableWidget>(panel, "tableWidget");
  ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 150 && !panel->IsSearching(); }, 60000))
      << table->rowCount();
  EXPECT_EQ(cam.Count(155), 3u) << "64, 64 (one of them again) and 24";
  const QStringList names = Column(table, 3);
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 150);
  for (int i = 1; i < names.size(); ++i) EXPECT_GT(names[i - 1], names[i]) << "newest first";
  EXPECT_TRUE(Boxes::Shown().isEmpty());

  // The oldest recording plays from the camera.
  panel->RecvTableClick(table->model()->index(149, 3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->Wall()->Record(0).bProgress; }, 60000));
  EXPECT_EQ(page->Wall()->Record(0).strFile, names.last());
  cam.SetForward(nullptr);
  page.reset();
}

}  // namespace
