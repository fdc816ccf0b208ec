// The download dialog over the fake P2P library: download.db and its
// default folder, the MP4 names made from the camera's names, and the jobs
// (one at a time, progress, disk full, stop, close, a connect that blocks,
// a conversion that fails). Widgets offscreen; the dialog's own event loop
// runs while the tests wait.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "CFileDownload.h"
#include "DownloadFolder.h"
#include "FakeP2p.h"
#include "QDownload.h"
#include "RecordingsP2p.h"
#include "log.h"
#include "media_test_util.h"
#include "mp4_probe.h"
#include "messagebox.h"
#include "peerlink_fixture.h"
#include "sqlitedb.h"
#include "stream_file_util.h"
#include "test_log.h"

namespace {

constexpr const char* kPeer = "VNQ-000042-DIALOG";

// The listed name of a camera's recording: dots of the time become colons.
QString Listed(const QString& cameraName) {
  QString s = cameraName;
  const int last = s.lastIndexOf(QLatin1Char('.'));
  for (int i = 0; i < last; ++i)
    if (s[i] == QLatin1Char('.')) s[i] = QLatin1Char(':');
  return s;
}

TEST(DownloadFolderNames, TargetsStayInTheFolder) {
  const QString dir = QStringLiteral("/data/rec");
  const struct {
    const char* listed;
    const char* file;  // empty: no file
  } cases[] = {
      {"ab:cd:ef.h264", "abcdef.mp4"},
      {"251214 10:20:30.264", "251214 102030.mp4"},
      {"../../etc/passwd.264", "_.._etc_passwd.mp4"},
      {"/etc/shadow.264", "_etc_shadow.mp4"},
      {"..", "recording.mp4"},
      {"...264", "recording.mp4"},
      {"a\\..\\b.264", "a_.._b.mp4"},
      {"name with\nnewline.264", "name with_newline.mp4"},
      {"noext", "noext.mp4"},
      {"", "recording.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listed);
    const QString t = downloadfolder::TargetFor(dir, QString::fromUtf8(c.listed));
    EXPECT_EQ(t, dir + QLatin1Char('/') + QString::fromUtf8(c.file));
    EXPECT_EQ(QFileInfo(t).absolutePath(), dir);
  }
  // Names far too long are cut, in the folder still.
  const QString longName = QString(500, QLatin1Char('x')) + QStringLiteral(".264");
  EXPECT_EQ(downloadfolder::TargetFor(dir, longName), dir + QLatin1Char('/') + QString(120, QLatin1Char('x')) + ".mp4");
  EXPECT_EQ(downloadfolder::TargetFor(QStringLiteral("C:\\rec\\"), QStringLiteral("a.264")), QStringLiteral("C:/rec/a.mp4"));
  // Cut in bytes, whole characters: 100 CJK characters (300 bytes) keep
  // 40 (120 bytes); after one ASCII letter, 39 (118 bytes), none split.
  const QString cjk = QString(100, QChar(0x5F55)) + QStringLiteral(".264");
  EXPECT_EQ(downloadfolder::TargetFor(dir, cjk), dir + QLatin1Char('/') + QString(40, QChar(0x5F55)) + ".mp4");
  EXPECT_EQ(downloadfolder::TargetFor(dir, QStringLiteral("a") + cjk),
            dir + QStringLiteral("/a") + QString(39, QChar(0x5F55)) + ".mp4");
  // Characters beyond 16 bits (CJK extension B, 4 bytes each) are kept as
  // letters: 100 of them keep 30 (120 bytes); after one letter, 29.
  QString extB;
  for (int i = 0; i < 100; ++i) extB += QString::fromUcs4(U"\U00020000");
  EXPECT_EQ(downloadfolder::TargetFor(dir, extB + QStringLiteral(".264")), dir + QLatin1Char('/') + extB.left(60) + ".mp4");
  EXPECT_EQ(downloadfolder::TargetFor(dir, QStringLiteral("a") + extB + QStringLiteral(".264")),
            dir + QStringLiteral("/a") + extB.left(58) + ".mp4");
  // A lone half of a pair is no character: replaced.
  EXPECT_EQ(downloadfolder::TargetFor(dir, QStringLiteral("a") + QChar(0xD840) + QStringLiteral("b.264")),
            dir + QStringLiteral("/a_b.mp4"));
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// A download.db that cannot serve is kept aside whole and a new one is made,
// in which a folder is kept again; a sound one is read as it is.
TEST(DownloadFolderStore, FilesThatCannotServeAreKeptAsideWhole) {
  mediatest::TempDir dir;
  const QString path = QString::fromStdString(dir.path) + QStringLiteral("/download.db");
  QString folder, error;
  ASSERT_TRUE(downloadfolder::Save(path, QStringLiteral("/data/rec"), &error)) << error.toStdString();
  const QByteArray good = ReadAll(path);
  ASSERT_GT(good.size(), 4100);
  auto made = [&](const char* sql) {
    QFile::remove(path);
    velko::sqlitedb::Db db;
    EXPECT_TRUE(db.Open(path.toStdString()) && db.Exec(sql)) << db.error();
    db.Close();
    return ReadAll(path);
  };
  QByteArray page = good;
  page.replace(4096, 4, "ZZZZ");
  const struct {
    const char* what;
    QByteArray file;
    const char* folder;  // nullptr: kept aside
  } cases[] = {
      {"sound database", good, "/data/rec"},
      {"three bytes", "abc", nullptr},
      {"older record of a wrong size", QByteArray("D:/rec") + QByteArray(294, '\0'), nullptr},
      {"older record without its end", QByteArray(256, 'x'), nullptr},
      {"database cut short", good.left(4096), nullptr},
      {"database page overwritten", page, nullptr},
      {"header no longer a database's", QByteArray(good).replace(0, 6, "sqlite"), nullptr},
      {"a table of another kind", made("CREATE TABLE download_folder(x)"), nullptr},
      {"a table that takes no row",
       made("CREATE TABLE download_folder(id INTEGER PRIMARY KEY CHECK (id = 0), path BLOB NOT NULL)"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& old : QDir(QString::fromStdString(dir.path)).entryList(QDir::Files))
      QFile::remove(QString::fromStdString(dir.path) + QLatin1Char('/') + old);
    WriteAll(path, c.file);
    ASSERT_TRUE(downloadfolder::Load(path, &folder, &error)) << error.toStdString();
    const QStringList aside =
        QDir(QString::fromStdString(dir.path)).entryList({QStringLiteral("download.db.damaged-*")}, QDir::Files);
    if (c.folder) {
      EXPECT_EQ(folder, QString::fromUtf8(c.folder));
      EXPECT_TRUE(error.isEmpty());
      EXPECT_TRUE(aside.isEmpty());
    } else {
      EXPECT_TRUE(folder.isEmpty());
      ASSERT_EQ(aside.size(), 1);
      const QString kept = QString::fromStdString(dir.path) + QLatin1Char('/') + aside[0];
      EXPECT_EQ(ReadAll(kept), c.file) << "kept byte for byte";
      EXPECT_TRUE(error.contains(kept)) << error.toStdString();
    }
    ASSERT_TRUE(downloadfolder::Save(path, QStringLiteral("/data/new"), &error)) << error.toStdString();
    ASSERT_TRUE(downloadfolder::Load(path, &folder, &error)) << error.toStdString();
    EXPECT_EQ(folder, QStringLiteral("/data/new"));
  }
}

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    home_ = QString::fromStdString(dir_.path);
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home_));
    QFile::remove(DbPath());
    // Downloads go to the default folder in the data folder (VELKO_HOME),
    // which the tests share: each starts without one.
    defaultDir_ = GetAppDirPath() + QStringLiteral("/Velko/Download");
    QDir(defaultDir_).removeRecursively();
    CMessageBox::ResetSeam();
    FakeP2p::Camera cam;
    cam.peer = kPeer;
    cam.connected = true;
    p2p_.AddCamera(cam);
    SetRecordingsP2pHandle(reinterpret_cast<P2pClientHandle>(0x1));
    velko::testclip::ClipOptions o;
    o.frames = 10;
    o.gop = 5;
    file_ = rectest::ClipStreamFile(velko::testclip::MakeClip(o), 25).bytes();
    // English, as the program shows it: its texts with their forms for one
    // and for more.
    if (english_.load(QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en.qm"))) QCoreApplication::installTranslator(&english_);
  }
  ~DialogTest() override {
    QCoreApplication::removeTranslator(&english_);
    dialog_.reset();
    SetRecordingsP2pHandle(nullptr);
    qputenv("HOME", oldHome_);
    CMessageBox::ResetSeam();
  }

  static QString DbPath() { return GetAppDirPath() + QStringLiteral("/download.db"); }

  QDownload& Dialog() {
    if (!dialog_) {
      dialog_ = std::make_unique<QDownload>();
      dialog_->SetDiskSpace([](const QString&, float* f, float* t) {
        *f = 100000;
        *t = 200000;
        return 0;
      });
      pauses_ = std::make_unique<QSignalSpy>(dialog_.get(), &QDownload::sendVideoWinPause);
    }
    return *dialog_;
  }
  template <class T>
  T* W(const char* name) {
    return Dialog().findChild<T*>(QLatin1String(name));
  }
  QTableWidget* Table() { return W<QTableWidget>("tableWidget"); }
  QString Cell(int row, int col) { return Table()->item(row, col) ? Table()->item(row, col)->text() : QString(); }

  // Lists recordings named as the camera names them (each file_ long).
  void List(const QStringList& cameraNames) {
    QMap<QString, MEDIA_FILE_S> files;
    for (const QString& n : cameraNames) {
      MEDIA_FILE_S f;
      std::memset(&f, 0, sizeof f);
      std::strncpy(f.szDevId, "CAM1", sizeof f.szDevId - 1);
      std::strncpy(f.szFile, n.toLatin1().constData(), sizeof f.szFile - 1);
      f.nFileSize = static_cast<uint32_t>(file_.size());
      files.insert(Listed(n), f);
    }
    Dialog().updateTabelWidget(QByteArray(kPeer), QByteArray("secret"), files);
  }
  void Tick(int row) { Table()->item(row, 0)->setCheckState(Qt::Checked); }
  void Start() { QTest::mouseClick(W<QPushButton>("startButton"), Qt::LeftButton); }

  // Waits for the request of a download and sends the recording in blocks.
  std::string ServeNext(size_t count) {
    if (!QTest::qWaitFor([&] { return p2p_.CallsNamed("Start_Download").size() >= count; }, 30000)) return "";
    const std::string name = p2p_.CallsNamed("Start_Download")[count - 1].text;
    for (size_t at = 0; at < file_.size(); at += 4000) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(4000, file_.size() - at));
      p2p_.PushRecordData(kPeer, name, 1, file_.data() + at, n, 0);
    }
    return name;
  }
  std::vector<bool> Pauses() {
    std::vector<bool> out;
    for (const auto& args : *pauses_) out.push_back(args.at(0).toBool());
    return out;
  }

  mediatest::TempDir dir_;
  QString home_;
  QByteArray oldHome_;
  QTranslator english_;
  QString defaultDir_;  // where downloads go when no folder was chosen
  FakeP2p p2p_;
  std::vector<uint8_t> file_;
  std::unique_ptr<QDownload> dialog_;
  std::unique_ptr<QSignalSpy> pauses_;
};

TEST_F(DialogTest, DownloadDbKeepsTheFolder) {
  const QString defaultFolder = defaultDir_;
  // Missing: created with the default folder, which is made at once.
  EXPECT_EQ(Dialog().DownloadPath(), defaultFolder);
  EXPECT_EQ(W<QLineEdit>("pathEdit")->text(), defaultFolder);
  EXPECT_TRUE(QDir(defaultFolder).exists());
  QString kept, error;
  ASSERT_TRUE(downloadfolder::Load(DbPath(), &kept, &error)) << error.toStdString();
  EXPECT_EQ(kept, defaultFolder);
  EXPECT_EQ(QFile(DbPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

  // A folder chosen with backslashes is kept with "/"; one far longer than
  // 255 bytes is kept whole.
  const QString longFolder = home_ + QLatin1Char('/') + QString(300, QLatin1Char('d'));
  const struct {
    QString chosen, shown;
  } choices[] = {{home_ + QStringLiteral("\\rec\\"), home_ + QStringLiteral("/rec")}, {longFolder, longFolder}};
  for (const auto& c : choices) {
    Dialog().SetFolderChooser([&](QWidget*, const QString& title, const QString&) {
      EXPECT_EQ(title, QStringLiteral("Choose a Target Directory"));
      return c.chosen;
    });
    QTest::mouseClick(W<QPushButton>("browseButton"), Qt::LeftButton);
    EXPECT_EQ(W<QLineEdit>("pathEdit")->text(), c.shown);
    dialog_.reset();
    EXPECT_EQ(Dialog().DownloadPath(), c.shown) << "read back from download.db";
  }

  // download.db in the older form: one 256-byte record of GBK text.
  dialog_.reset();
  const QString chinese = home_ + QString::fromUtf8("/录像");
  for (const bool empty : {false, true}) {
    QByteArray record = empty ? QByteArray() : QTextCodec::codecForName("GBK")->fromUnicode(chinese);
    record.append(QByteArray(256 - record.size(), '\0'));
    QFile f(DbPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(record);
    f.close();
    EXPECT_EQ(Dialog().DownloadPath(), empty ? defaultFolder : chinese);
    dialog_.reset();
    ASSERT_TRUE(downloadfolder::Load(DbPath(), &kept, &error));
    EXPECT_EQ(kept, empty ? defaultFolder : chinese) << "now a database";
  }
}

TEST_F(DialogTest, StartWithoutTickedRowsEnablesAgain) {
  List({"251214 10.00.00.264"});
  Start();
  EXPECT_EQ(Pauses(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(Dialog().IsIdle());
  EXPECT_TRUE(p2p_.CallsNamed("Start_Download").empty());
}

// Every column of the table says what it holds (the first holds the
// check boxes, with the box that ticks them all over its title), and the
// last one, the progress, reaches the table's right edge: no empty column.
TEST_F(DialogTest, EveryColumnHasATitleAndTheLastFillsTheRow) {
  List({"251214 10.00.00.264", "251214 11.00.00.264"});
  Dialog().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog()));
  QTableWidget* t = Table();
  QHeaderView* h = t->horizontalHeader();
  ASSERT_TRUE(QTest::qWaitFor([&] { return h->length() == t->viewport()->width(); }, 10000))
      << h->length() << " of " << t->viewport()->width();
  const int last = t->columnCount() - 1;
  EXPECT_EQ(t->horizontalHeaderItem(last)->text(), QStringLiteral("Progress"));
  for (int c = 1; c <= last; ++c)
    EXPECT_FALSE(t->horizontalHeaderItem(c)->text().isEmpty()) << "column " << c << " has no title";
  const QRect box = W<QCheckBox>("checkAllCBox")->geometry();
  const int firstLeft = h->mapTo(&Dialog(), QPoint(h->sectionViewportPosition(0), 0)).x();
  EXPECT_GE(box.left(), firstLeft);
  EXPECT_LE(box.right(), firstLeft + h->sectionSize(0));
  for (int r = 0; r < t->rowCount(); ++r) EXPECT_TRUE(t->item(r, 0)->flags() & Qt::ItemIsUserCheckable);
  Dialog().hide();
}

TEST_F(DialogTest, TickedRowsDownloadOneAfterAnother) {
  const QStringList names = {"251214 10.00.00.264", "251214 11.00.00.264", "251214 12.00.00.264",
                             "251214 13.00.00.264"};
  List(names);
  ASSERT_EQ(Table()->rowCount(), 4);
  // Rows from the last name to the first; tick three of them.
  EXPECT_EQ(Cell(0, 3), QStringLiteral("251214 13:00:00.264"));
  EXPECT_EQ(Cell(0, 1), QStringLiteral("1"));
  EXPECT_EQ(Cell(0, 2), QString::asprintf("%0.2f", double(file_.size()) / 1024 / 1024));
  Tick(0);
  Tick(1);
  Tick(3);
  QSignalSpy selected(&Dialog(), &QDownload::SendSelectRow);
  Start();
  EXPECT_FALSE(W<QPushButton>("startButton")->isEnabled());
  const int rows[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string name = ServeNext(i + 1);
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(QString::fromStdString(name), Cell(rows[i], 3).replace(':', '.'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(rows[i], 4) == QStringLiteral("100%"); }, 30000));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 30000));
  // One at a time: each request only after the one before has ended; the
  // running row selected.
  std::vector<std::string> order;
  for (const auto& c : p2p_.Calls())
    if (c.name == "Start_Download" || c.name == "Stop_Download") order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Start_Download", "Stop_Download", "Start_Download", "Stop_Download",
                                             "Start_Download", "Stop_Download"}));
  std::vector<int> selections;
  for (const auto& args : selected) selections.push_back(args.at(0).toInt());
  EXPECT_EQ(selections, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(Table()->currentRow(), 3);
  EXPECT_EQ(Pauses(), (std::vector<bool>{true, false}));
  EXPECT_EQ(rectest::FolderNames(defaultDir_.toStdString()),
            (std::set<std::string>{"251214 130000.mp4", "251214 120000.mp4", "251214 100000.mp4"}));
}

TEST_F(DialogTest, DiskFullStopsBeforeTheDownload) {
  List({"251214 10.00.00.264"});
  const float needMB = float(file_.size()) / (1024 * 1024) + 10;
  Dialog().SetDiskSpace([&](const QString& folder, float* f, float* t) {
    EXPECT_EQ(folder, defaultDir_);
    *f = needMB;  // the recording and 10 MB: not more
    *t = 1000;
    return 0;
  });
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  Tick(0);
  Start();
  const auto shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].text, QStringLiteral("Download failed, disk is full !"));
  EXPECT_TRUE(Dialog().IsIdle());
  EXPECT_TRUE(p2p_.CallsNamed("Start_Download").empty());
  EXPECT_TRUE(testlog::Contains("Download failed, disk is full!!!"));
}

// With nothing to download, Close and Escape close the dialog at once.
TEST_F(DialogTest, CloseAndEscapeCloseAnIdleDialog) {
  List({"251214 10.00.00.264"});
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Close");
    Dialog().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog(), 10000));
    ASSERT_TRUE(Dialog().IsIdle());
    if (escape) {
      QTest::keyClick(&Dialog(), Qt::Key_Escape);
    } else {
      QTest::mouseClick(W<QPushButton>("closeButton"), Qt::LeftButton);
    }
    EXPECT_FALSE(Dialog().isVisible());
    EXPECT_TRUE(CMessageBox::TakeShown().empty()) << "nothing to ask";
  }
}

TEST_F(DialogTest, CloseWhileDownloadingAsksAndAnUpdateChangesNothing) {
  List({"251214 10.00.00.264", "251214 11.00.00.264"});
  Tick(0);
  Tick(1);
  Dialog().show();
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return p2p_.CallsNamed("Start_Download").size() == 1; }, 30000));
  // A new page from the camera does not change the table.
  List({"251214 15.00.00.264"});
  EXPECT_EQ(Table()->rowCount(), 2);
  // No keeps the downloads; Yes stops them.
  CMessageBox::SetNextAnswer(QMessageBox::No);
  QTest::mouseClick(W<QPushButton>("closeButton"), Qt::LeftButton);
  EXPECT_EQ(CMessageBox::TakeShown().at(0).text, QStringLiteral("It is downloading, are you sure you want to close?"));
  EXPECT_TRUE(Dialog().isVisible());
  EXPECT_FALSE(Dialog().IsIdle());
  // Half the recording, then Yes.
  const std::string name = p2p_.CallsNamed("Start_Download")[0].text;
  p2p_.PushRecordData(kPeer, name, 1, file_.data(), static_cast<uint32_t>(file_.size() / 2), 0);
  CMessageBox::SetNextAnswer(QMessageBox::Yes);
  QTest::mouseClick(W<QPushButton>("closeButton"), Qt::LeftButton);
  EXPECT_FALSE(Dialog().isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 30000));
  EXPECT_EQ(p2p_.CallsNamed("Start_Download").size(), 1u) << "the waiting one was dropped";
  EXPECT_EQ(Dialog().JobCount(), 0);
  // What arrived became an MP4 file named as partial.
  EXPECT_EQ(rectest::FolderNames(defaultDir_.toStdString()),
            std::set<std::string>{"251214 110000.partial.mp4"});
}

// A connect that blocks for long does not hold the window, and the dialog
// never waits for a lock it holds itself: Stop while the connect runs ends
// the start as soon as the connect returns.
TEST_F(DialogTest, BlockingConnectRunsOffTheWindow) {
  p2p_.DropSession(kPeer);
  std::mutex m;
  std::condition_variable cv;
  bool release = false, entered = false;
  p2p_.SetConnectHook([&](const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  List({"251214 10.00.00.264", "251214 11.00.00.264"});
  Tick(0);
  Tick(1);
  Start();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return entered;
  }, 30000));
  // The window answers meanwhile.
  bool timerRan = false;
  QTimer::singleShot(0, [&] { timerRan = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return timerRan; }, 10000));
  QTest::mouseClick(W<QPushButton>("stopButton"), Qt::LeftButton);
  EXPECT_EQ(Dialog().JobCount(), 1) << "the starting one ends once its connect returns";
  EXPECT_FALSE(Dialog().IsIdle());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 30000));
  EXPECT_EQ(p2p_.CallsNamed("Start_Download").size(), 1u);
  EXPECT_EQ(p2p_.CallsNamed("Stop_Download").size(), 1u);
  EXPECT_EQ(Dialog().JobCount(), 0);
  EXPECT_TRUE(rectest::FolderNames(defaultDir_.toStdString()).empty());
}

TEST_F(DialogTest, FailedConversionSaysWhereTheDataIs) {
  List({"251214 10.00.00.264"});
  const QString folder = defaultDir_;
  ASSERT_TRUE(QDir().mkpath(folder + "/251214 100000.mp4.part"));  // the MP4 file cannot be made
  Tick(0);
  Start();
  ServeNext(1);
  p2p_.PushRecordData(kPeer, p2p_.CallsNamed("Start_Download")[0].text, 3, nullptr, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 30000));
  EXPECT_EQ(Cell(0, 4), QStringLiteral("Not converted"));
  EXPECT_TRUE(Table()->item(0, 4)->toolTip().contains(folder + "/251214 100000.stream"));
  EXPECT_EQ(rectest::ReadWhole((folder + "/251214 100000.stream").toStdString()), file_);
}

// Stop: the row and the line under the table end in "Stopped" with the
// partial file named as partial; a conversion that lost a picture (one over
// the size limit) says so and keeps the downloaded data.
TEST_F(DialogTest, EveryEndingIsShownWithWhatWasKept) {
  const QString folder = defaultDir_;
  // A recording with a picture far over the limit in the middle.
  rectest::StreamFileBuilder huge = rectest::ClipStreamFile(velko::testclip::MakeClip({}), 25);
  huge.Video(std::vector<uint8_t>(kStreamChunkMax + 8, 0x41), rectest::kCameraStartUs + 999999);
  const std::vector<uint8_t> normal = file_;
  file_ = huge.bytes();
  List({"251214 10.00.00.264", "251214 11.00.00.264"});
  Tick(0);
  Tick(1);
  Start();
  // Row 0 (11.00.00) first: the recording with the huge picture, whole.
  ASSERT_FALSE(ServeNext(1).empty());
  p2p_.PushRecordData(kPeer, p2p_.CallsNamed("Start_Download")[0].text, 3, nullptr, 0, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(0, 4) == QStringLiteral("Incomplete"); }, 60000));
  EXPECT_TRUE(Table()->item(0, 4)->toolTip().contains(folder + "/251214 110000.stream")) << Table()->item(0, 4)->toolTip().toStdString();
  EXPECT_EQ(rectest::ReadWhole((folder + "/251214 110000.stream").toStdString()), file_) << "every byte kept";
  // Row 1: half of it, then Stop.
  file_ = normal;
  ASSERT_TRUE(QTest::qWaitFor([&] { return p2p_.CallsNamed("Start_Download").size() == 2; }, 30000));
  p2p_.PushRecordData(kPeer, p2p_.CallsNamed("Start_Download")[1].text, 1, file_.data(),
                      static_cast<uint32_t>(file_.size() / 2), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Cell(1, 4) == QStringLiteral("0%"); }, 30000));
  QTest::mouseClick(W<QPushButton>("stopButton"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 30000));
  const QString partial = folder + "/251214 100000.partial.mp4";
  EXPECT_EQ(Cell(1, 4), QStringLiteral("Stopped"));
  EXPECT_TRUE(Table()->item(1, 4)->toolTip().contains(partial));
  EXPECT_TRUE(Dialog().StatusText().startsWith(QStringLiteral("251214 10:00:00.264: Stopped at ")))
      << Dialog().StatusText().toStdString();
  EXPECT_TRUE(Dialog().StatusText().contains(partial));
  EXPECT_EQ(Cell(0, 4), QStringLiteral("Incomplete")) << "the first row keeps its end";
  EXPECT_EQ(rectest::FolderNames(folder.toStdString()),
            (std::set<std::string>{"251214 110000.partial.mp4", "251214 110000.stream", "251214 100000.partial.mp4"}));
}

// A whole download whose conversion lost something says, per kind, what
// (the count of pictures the stream file had, sound, a stretch that is no
// chunk, the last picture cut short), and keeps the downloaded data.
TEST_F(DialogTest, IncompleteSaysWhatWasLostPerKind) {
  const std::vector<uint8_t> whole = file_;  // 10 pictures, sound at 8000 Hz
  const QString folder = defaultDir_;
  auto middleTag = [&](const char* tag) {
    std::vector<size_t> at;
    for (size_t i = 512; i + 4 <= whole.size(); ++i)
      if (std::memcmp(whole.data() + i, tag, 4) == 0) at.push_back(i);
    return at.at(at.size() / 2);
  };
  const struct {
    const char* what;
    std::function<std::vector<uint8_t>()> file;
    const char* says;
  } cases[] = {
      {"a picture over the size limit",
       [&] {
         rectest::StreamFileBuilder b;
         b.Raw(std::vector<uint8_t>(whole.begin() + 512, whole.end()));
         std::vector<uint8_t> bytes = b.Video(std::vector<uint8_t>(9u << 20, 0x41), rectest::kCameraStartUs + 400000)
                                          .bytes();
         std::copy(whole.begin(), whole.begin() + 512, bytes.begin());
         return bytes;
       },
       "Incomplete: 10 of 11 pictures"},
      {"a chunk the converter does not know in the middle",
       [&] {
         std::vector<uint8_t> bytes = whole;
         std::memcpy(bytes.data() + middleTag("01wb"), "02tx", 4);
         return bytes;
       },
       "Incomplete: 1 part of the file not understood (336 bytes)"},
      {"sound at a rate that cannot be encoded",
       [&] {
         std::vector<uint8_t> bytes = whole;
         std::memset(bytes.data() + 64, 0, 4);
         return bytes;
       },
       "Incomplete: no sound (0.4 s lost)"},
      {"the last picture cut short",
       [&] { return std::vector<uint8_t>(whole.begin(), whole.end() - 20); },
       "Incomplete: the last picture is cut short"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file_ = c.file();
    const QString name = QStringLiteral("251214 1%1.00.00.264").arg(n);
    const QString base = QStringLiteral("251214 1") + QString::number(n) + QStringLiteral("0000");
    List({name});
    Tick(0);
    Start();
    ASSERT_FALSE(ServeNext(++n).empty());
    p2p_.PushRecordData(kPeer, p2p_.CallsNamed("Start_Download")[n - 1].text, 3, nullptr, 0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 60000));
    EXPECT_EQ(Cell(0, 4), QStringLiteral("Incomplete"));
    EXPECT_TRUE(Dialog().StatusLine().contains(QString::fromUtf8(c.says))) << Dialog().StatusLine().toStdString();
    EXPECT_EQ(rectest::ReadWhole((folder + "/" + base + ".stream").toStdString()), file_) << "every byte kept";
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + base + ".partial.mp4"));
  }
}

// Counts read right in English and German, for one and for more: parts of
// the file not understood, bytes, pictures before the first key frame.
TEST(DialogTexts, CountsReadRightInBothLanguages) {
  const struct {
    const char* qm;
    uint32_t parts;
    uint64_t bytes;
    uint32_t beforeKey;
    const char* says;
    const char* notes;
  } cases[] = {
      {"translate_en.qm", 1, 1, 1, "1 part of the file not understood (1 byte)",
       "1 picture before the first key frame cannot be shown"},
      {"translate_en.qm", 2, 336, 3, "2 parts of the file not understood (336 bytes)",
       "3 pictures before the first key frame cannot be shown"},
      {"translate_en.qm", 1, 5000000000ull, 1, "1 part of the file not understood (5000000000 bytes)", nullptr},
      {"translate_en2gm.qm", 1, 1, 1, "1 Stelle der Datei nicht verstanden (1 Byte)",
       "1 Bild vor dem ersten Schlüsselbild kann nicht gezeigt werden"},
      {"translate_en2gm.qm", 2, 336, 3, "2 Stellen der Datei nicht verstanden (336 Bytes)",
       "3 Bilder vor dem ersten Schlüsselbild können nicht gezeigt werden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.qm) + " " + c.says);
    QTranslator translator;
    ASSERT_TRUE(translator.load(QStringLiteral(VELKO_LANGUAGE_DIR "/") + QString::fromLatin1(c.qm)));
    QCoreApplication::installTranslator(&translator);
    DownloadResult r;
    r.end = DownloadEnd::kWhole;
    r.outcome = ConvertOutcome::kPartial;
    r.mp4 = "/tmp/a.partial.mp4";
    r.kept = "/tmp/a.stream";
    r.report.made = true;
    r.report.read.end = StreamEnd::kComplete;
    r.report.read.unknownStretches = c.parts;
    r.report.read.unknownBytes = c.bytes;
    r.report.writer.picturesBeforeKeyFrame = c.beforeKey;
    const QDownload::EndText text = QDownload::DescribeEnd(QStringLiteral("a.264"), r, false);
    const QString all = text.cell + QLatin1Char('|') + text.line + QLatin1Char('|') + text.tip;
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.says))) << all.toStdString();
    if (c.notes != nullptr) {
      EXPECT_TRUE(all.contains(QString::fromUtf8(c.notes))) << all.toStdString();
    }
    QCoreApplication::removeTranslator(&translator);
  }
}

// The child half of the next test: a dialog that converts a leftover of an
// earlier run and is killed while the conversion waits to write the MP4.
TEST(DialogKillChild, RunsOnlyAsTheChildOfAKillWhileALeftoverIsConverted) {
  const char* home = std::getenv("VELKO_DIALOG_KILL_TEST");
  if (home == nullptr) GTEST_SKIP() << "run by DialogTest.KillWhileConverting*";
  // The parent's data folder, which holds the download folder it prepared.
  setenv("VELKO_HOME", home, 1);
  QDownload dialog;
  for (;;) pause();
}

// A kill while the dialog converts a leftover of an earlier run strands
// nothing: the next start converts it, and as the leftover is whole it
// gets the recording's own name and is told as converted. Every
// half-written MP4 file is removed and named: the killed conversion's, and
// the first run's, which the killed dialog had moved aside to remove.
TEST_F(DialogTest, KillWhileConvertingALeftoverStrandsNothing) {
  const QString folder = defaultDir_;
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string f = folder.toStdString();
  const std::string tmp = f + "/251214 100000.mp4.tmp";
  const std::string firstPart = f + "/251214 100000.mp4.part";
  const std::string part = f + "/251214 100000.partial.mp4.part";
  // What the killed download had received: the whole recording.
  WriteAll(QString::fromStdString(tmp), QByteArray(reinterpret_cast<const char*>(file_.data()), static_cast<int>(file_.size())));
  // What the first run's conversion had written when it was killed.
  WriteAll(QString::fromStdString(firstPart), QByteArray(100, 'x'));
  // The MP4 file's temporary name is a pipe: the child's conversion waits
  // there, with the leftover moved aside, until it is killed.
  ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
  peerlink::testkit::ChildProcess child;
  ASSERT_TRUE(child.start({"/proc/self/exe", "--gtest_filter=DialogKillChild.*"},
                          {"VELKO_DIALOG_KILL_TEST=" + GetAppDirPath().toStdString(), "QT_QPA_PLATFORM=offscreen"}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !QFileInfo::exists(QString::fromStdString(tmp)) && !QFileInfo::exists(QString::fromStdString(firstPart));
      },
      120000));
  ::kill(child.pid(), SIGKILL);
  int status = 0;
  ASSERT_TRUE(child.wait_exit(&status, std::chrono::seconds(60)));
  // As a kill leaves it: a half-written MP4 file.
  ASSERT_EQ(::unlink(part.c_str()), 0);
  WriteAll(QString::fromStdString(part), QByteArray(100, 'x'));

  Dialog().WaitForRecovery();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().StatusText().contains(QStringLiteral("run converted: 1")); }, 30000))
      << Dialog().StatusText().toStdString();
  const QString line = Dialog().StatusLine();
  EXPECT_TRUE(line.contains(QStringLiteral("Interrupted downloads of an earlier run converted: 1 (251214 100000.mp4)")))
      << line.toStdString();
  EXPECT_FALSE(line.contains(QStringLiteral("partial files"))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("half-written files removed: 2"))) << line.toStdString();
  // Named in full in the line's tool tip.
  const QString all = Dialog().StatusText();
  EXPECT_TRUE(all.contains(QStringLiteral("half-written files removed: 2 (251214 100000.mp4.part, "
                                          "251214 100000.partial.mp4.part)")))
      << all.toStdString();
  EXPECT_EQ(rectest::FolderNames(f), (std::set<std::string>{"251214 100000.mp4"}));
  const ProbedFile probe = ProbeMp4(f + "/251214 100000.mp4");
  EXPECT_EQ(probe.video.decodedFrames, 10);
  EXPECT_EQ(probe.video.decodeErrors, 0);
}

// What a killed run left in the folder is dealt with when the dialog
// starts: half-written MP4 files go and are named, a download's stream
// data cut short becomes a partial file.
TEST_F(DialogTest, LeftoversOfAKilledRunAreConvertedAtStart) {
  const QString folder = defaultDir_;
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string f = folder.toStdString();
  ASSERT_TRUE(rectest::StreamFileBuilder(rectest::ClipStreamFile(velko::testclip::MakeClip({}), 25))
                  .Cut(file_.size() * 2 / 3)
                  .Write(f + "/251214 100000.mp4.tmp"));
  WriteAll(folder + "/251214 100000.mp4.part", QByteArray(1000, 'x'));
  WriteAll(folder + "/251214 090000.mp4.part", QByteArray(10, 'x'));
  WriteAll(folder + "/keep.mp4", QByteArray(10, 'k'));
  Dialog().WaitForRecovery();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().StatusText().contains(QStringLiteral("partial files: 1")); }, 30000))
      << Dialog().StatusText().toStdString();
  EXPECT_TRUE(Dialog().StatusLine().contains(QStringLiteral("partial files: 1 (251214 100000.partial.mp4)")))
      << Dialog().StatusLine().toStdString();
  EXPECT_TRUE(Dialog().StatusText().contains(QStringLiteral("251214 100000.mp4.part")));
  EXPECT_TRUE(Dialog().StatusText().contains(QStringLiteral("251214 090000.mp4.part")));
  EXPECT_EQ(rectest::FolderNames(f), (std::set<std::string>{"251214 100000.partial.mp4", "keep.mp4"}));
  const ProbedFile probe = ProbeMp4(f + "/251214 100000.partial.mp4");
  EXPECT_GT(probe.video.decodedFrames, 2);
  EXPECT_EQ(probe.video.decodeErrors, 0);
}

// Leftovers whatever their names' bytes: a name that is no UTF-8, one of
// 240 bytes, one of 82 CJK characters (246 bytes, as long as a leftover's
// name may be), one with a newline. Each is converted, and the dialog
// names each on one line (bytes that are no UTF-8 and the newline shown
// as escapes); no name made beside them passes the limit of 255 bytes.
TEST_F(DialogTest, LeftoversOfAnyNameAreConvertedAndNamed) {
  const QString folder = defaultDir_;
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string f = QFile::encodeName(folder).toStdString();
  const std::string cjk = QString(82, QChar(0x5F55)).toUtf8().toStdString();
  const struct {
    std::string base;  // the leftover is base + ".mp4.tmp"
    QString shown;     // how the dialog names what it made
  } cases[] = {
      {"rec\xff\xfe" "1", QStringLiteral("rec\\xff\\xfe1.mp4")},
      {std::string(232, 'L'), QString(232, QLatin1Char('L')) + QStringLiteral(".mp4")},
      {cjk, QString(82, QChar(0x5F55)) + QStringLiteral(".mp4")},
      {"line1\nline2", QStringLiteral("line1\\nline2.mp4")},
  };
  const std::string whole(reinterpret_cast<const char*>(file_.data()), file_.size());
  for (const auto& c : cases) {
    const std::string path = f + "/" + c.base + ".mp4.tmp";
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << c.base.size();
    ASSERT_EQ(std::fwrite(whole.data(), 1, whole.size(), out), whole.size());
    std::fclose(out);
  }
  Dialog().WaitForRecovery();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().StatusText().contains(QStringLiteral("run converted: 4")); }, 60000))
      << Dialog().StatusText().toStdString();
  const QString tip = Dialog().StatusText();
  for (const auto& c : cases) EXPECT_TRUE(tip.contains(c.shown)) << c.shown.toStdString() << " in " << tip.toStdString();
  EXPECT_FALSE(Dialog().StatusLine().contains(QLatin1Char('\n')));
  std::set<std::string> expected;
  for (const auto& c : cases) expected.insert(c.base + ".mp4");
  EXPECT_EQ(rectest::FolderNames(f), expected);
  for (const auto& c : cases) EXPECT_EQ(ProbeMp4(f + "/" + c.base + ".mp4").video.decodedFrames, 10) << c.base.size();
  for (const std::string& name : rectest::FolderNames(f)) std::remove((f + "/" + name).c_str());
}

// Leftovers of a killed run where earlier files of the same recordings
// lie (an earlier partial file, the whole file, data kept before): no
// earlier file is touched, each new one takes the next free name and the
// line under the table names it. A leftover that cannot be converted says
// so and names the data kept.
TEST_F(DialogTest, LeftoversNeverReplaceEarlierFiles) {
  const QString folder = defaultDir_;
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string f = folder.toStdString();
  const QByteArray whole(reinterpret_cast<const char*>(file_.data()), static_cast<int>(file_.size()));
  // 10: cut short by the kill; 11: whole; 12: nothing a converter can read.
  WriteAll(folder + "/251214 100000.mp4.tmp", whole.left(whole.size() * 2 / 3));
  WriteAll(folder + "/251214 110000.mp4.tmp", whole);
  WriteAll(folder + "/251214 120000.mp4.tmp", QByteArray(300, 'z'));
  std::map<std::string, QByteArray> earlier;
  for (const char* base : {"251214 100000", "251214 110000", "251214 120000"}) {
    for (const char* suffix : {".partial.mp4", ".mp4"})
      earlier[std::string(base) + suffix] = QByteArray(200 + static_cast<int>(earlier.size()), 'e');
  }
  earlier["251214 120000.stream"] = QByteArray(50, 's');
  for (const auto& e : earlier) WriteAll(folder + "/" + QString::fromStdString(e.first), e.second);

  Dialog().WaitForRecovery();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().StatusText().contains(QStringLiteral("not converted")); }, 30000))
      << Dialog().StatusText().toStdString();
  for (const auto& e : earlier)
    EXPECT_EQ(ReadAll(folder + "/" + QString::fromStdString(e.first)), e.second) << e.first << " kept byte for byte";
  std::set<std::string> expected;
  for (const auto& e : earlier) expected.insert(e.first);
  expected.insert({"251214 100000.partial (2).mp4", "251214 110000 (2).mp4", "251214 120000-1.stream"});
  EXPECT_EQ(rectest::FolderNames(f), expected);
  EXPECT_EQ(ProbeMp4(f + "/251214 110000 (2).mp4").video.decodedFrames, 10);
  EXPECT_GT(ProbeMp4(f + "/251214 100000.partial (2).mp4").video.decodedFrames, 2);
  EXPECT_EQ(ReadAll(folder + "/251214 120000-1.stream"), QByteArray(300, 'z'));
  const QString line = Dialog().StatusLine();
  EXPECT_TRUE(line.contains(QStringLiteral("converted: 1 (251214 110000 (2).mp4)"))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("partial files: 1 (251214 100000.partial (2).mp4)"))) << line.toStdString();
  EXPECT_TRUE(line.contains(QStringLiteral("not converted: 1"))) << line.toStdString();
  // The data kept beside the files made is named in the line too.
  EXPECT_TRUE(line.contains(QStringLiteral("kept as well: 1 (251214 120000-1.stream)"))) << line.toStdString();
  EXPECT_TRUE(Dialog().StatusText().contains(QStringLiteral("251214 120000-1.stream"))) << Dialog().StatusText().toStdString();
}

// Leftovers cut short with names as long as a leftover's may be (247
// bytes; 82 CJK characters), recovered twice: the second partial file
// keeps its mark and its number whole, the camera's part of the name is
// cut instead, on a whole character, and the first is kept byte for byte.
TEST_F(DialogTest, LongNamesRecoveredTwiceKeepTheirMarks) {
  const QString folder = defaultDir_;
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string f = QFile::encodeName(folder).toStdString();
  const QByteArray cut = QByteArray(reinterpret_cast<const char*>(file_.data()), static_cast<int>(file_.size()))
                             .left(static_cast<int>(file_.size() * 2 / 3));
  const std::string cjk = QString(82, QChar(0x5F55)).toUtf8().toStdString();
  const std::string bases[] = {std::string(247, 'b'), cjk};
  std::map<std::string, QByteArray> first;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    dialog_.reset();
    for (const std::string& base : bases) WriteAll(QFile::decodeName((f + "/" + base + ".mp4.tmp").c_str()), cut);
    Dialog().WaitForRecovery();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().StatusText().contains(QStringLiteral("partial files: 2")); },
                                60000))
        << Dialog().StatusText().toStdString();
    if (round == 0) {
      for (const std::string& name : rectest::FolderNames(f)) first[name] = ReadAll(QFile::decodeName((f + "/" + name).c_str()));
    }
  }
  dialog_.reset();
  const std::string cjk78 = QString(78, QChar(0x5F55)).toUtf8().toStdString();
  // 255 bytes less ".part" for the writer: 238 and 234 'b's; 79 and 78
  // CJK characters (237 and 234 bytes).
  const std::set<std::string> expected = {
      std::string(238, 'b') + ".partial.mp4", std::string(234, 'b') + ".partial (2).mp4",
      QString(79, QChar(0x5F55)).toUtf8().toStdString() + ".partial.mp4", cjk78 + ".partial (2).mp4"};
  EXPECT_EQ(rectest::FolderNames(f), expected);
  for (const auto& e : first)
    EXPECT_EQ(ReadAll(QFile::decodeName((f + "/" + e.first).c_str())), e.second) << e.first << " kept byte for byte";
  for (const std::string& name : rectest::FolderNames(f)) {
    EXPECT_LE(name.size() + 5, CFileDownload::kMaxNameBytes) << name;
    EXPECT_GT(ProbeMp4(f + "/" + name).video.decodedFrames, 2) << name;
  }
}

// A leftover that cannot be converted alone: the line says it was not
// converted and names the data kept, in English and in German.
TEST_F(DialogTest, LeftoverNotConvertedSaysWhatWasKept) {
  QTranslator german;
  ASSERT_TRUE(german.load(QStringLiteral(VELKO_LANGUAGE_DIR "/translate_en2gm.qm")));
  const struct {
    QTranslator* translator;
    const char* says;
  } cases[] = {
      {nullptr, "Interrupted downloads of an earlier run not converted: 1; downloaded data kept: 1 (251214 120000.stream)"},
      {&german, "Abgebrochene Downloads eines früheren Laufs nicht umgewandelt: 1; heruntergeladene Daten behalten: 1 "
                "(251214 120000.stream)"},
  };
  const QString folder = defaultDir_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    dialog_.reset();
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteAll(folder + "/251214 120000.mp4.tmp", QByteArray(300, 'z'));
    if (c.translator != nullptr) QCoreApplication::installTranslator(c.translator);
    Dialog().WaitForRecovery();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().StatusLine() == QString::fromUtf8(c.says); }, 30000))
        << Dialog().StatusLine().toStdString();
    EXPECT_FALSE(Dialog().StatusLine().contains(QStringLiteral("as well")));
    if (c.translator != nullptr) QCoreApplication::removeTranslator(c.translator);
    EXPECT_EQ(rectest::FolderNames(folder.toStdString()), std::set<std::string>{"251214 120000.stream"});
  }
  dialog_.reset();
}

// The camera's end of downloads (message 73) arrives after each file it
// sent: the selection goes on. Two names that make one file name get two
// files.
TEST_F(DialogTest, CameraEndOfDownloadsKeepsTheSelection) {
  List({"a.b.264", "ab.264"});
  ASSERT_EQ(Cell(0, 3), QStringLiteral("ab.264"));
  ASSERT_EQ(Cell(1, 3), QStringLiteral("a:b.264"));
  Tick(0);
  Tick(1);
  Start();
  for (size_t i = 1; i <= 2; ++i) {
    ASSERT_FALSE(ServeNext(i).empty());
    Dialog().CameraDownloadsEnded(QByteArray(kPeer));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return Dialog().IsIdle(); }, 30000));
  EXPECT_EQ(rectest::FolderNames(defaultDir_.toStdString()),
            (std::set<std::string>{"ab.mp4", "ab (2).mp4"}));
  EXPECT_TRUE(testlog::Contains("ended its downloads"));
}

}  // namespace
