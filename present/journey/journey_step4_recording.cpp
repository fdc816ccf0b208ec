// Step 4: the P2P camera recorded by hand for some seconds from its cell's
// record button: its file appears in a record folder that the storage
// settings name and holds the seconds recorded. Alarms: the ONVIF camera
// raises a motion alarm (its event service, by the demo set's test camera)
// that the live page's alarm table lists, and its end; the P2P camera sees an
// alarm that joins its own alarm log (looked at in step 7).
#include <signal.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <chrono>
#include <iostream>

#include "journey.h"
#include "journey_checks.h"

namespace journey {

namespace {

constexpr int kRecordSeconds = 20;  // media the recording must hold before the user stops it

// The record folders the storage page names: each ticked disk's root with
// the record folder name.
::testing::AssertionResult RecordFolders(Journey& j, QStringList* folders) {
  folders->clear();
  ::testing::AssertionResult ok = Saw(j, j.drive.Click(QStringLiteral("Client/btnConfigManage")),
                                      "the settings button was not usable");
  if (!ok) return ok;
  ok = Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/videoButton")), "the settings had no storage page");
  if (!ok) return ok;
  const velko::drive::Reply name = j.drive.Wait(QStringLiteral("storagePage/edtSavePath"), QStringLiteral("visible"));
  ok = Saw(j, name, "the storage page showed no record folder name");
  if (!ok) return ok;
  for (int i = 0;; ++i) {
    const velko::drive::Reply disk = j.drive.Read(QStringLiteral("storagePage/diskCheck%1").arg(i), 0);
    if (!disk) break;
    // The check box's tool tip is the disk's whole root ("/media/x/", the home folder for the system disk).
    if (disk.Flag("checked")) *folders << disk.Text("tooltip") + name.Text("text");
  }
  ok = Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/closeButton")), "the settings could not be closed");
  if (!ok) return ok;
  ok = Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("gone"), 30000), "the settings stayed open");
  if (!ok) return ok;
  if (folders->isEmpty()) {
    return ::testing::AssertionFailure() << "the user saw: no record disk ticked on the storage page ("
                                         << name.Text("text").toStdString() << ")";
  }
  return ::testing::AssertionSuccess();
}

// A file of the camera in one of the folders that is not among known.
bool NewRecordFile(const QStringList& folders, const QString& camera, const QStringList& known, RecordFile* file,
                   std::string* error) {
  for (const QString& folder : folders) {
    std::vector<RecordFile> files;
    if (!RecordFiles(folder, camera, &files, error)) return false;
    for (const RecordFile& f : files) {
      if (!known.contains(f.path)) {
        *file = f;
        return true;
      }
    }
  }
  return false;
}

// The rows of the live page's alarm table, shown as the user opens it.
QStringList AlarmRows(Journey& j) {
  const velko::drive::Reply table = j.drive.Read(QStringLiteral("realvideo/alarmTable"), 0);
  return table ? table.Rows() : QStringList();
}

// Waits until the alarm table's newest row (the top one) names the alarm
// type, and the table has grown to rows; that row.
::testing::AssertionResult AlarmListed(Journey& j, int rows, const QString& type, QString* row) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  QStringList seen;
  do {
    seen = AlarmRows(j);
    if (seen.size() >= rows && seen.first().split(QLatin1Char('|')).value(2) == type) {
      *row = seen.first();
      return ::testing::AssertionSuccess();
    }
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the user saw: no \"" << type.toStdString()
                                       << "\" row in the alarm table two minutes after the camera raised it; rows: "
                                       << seen.join(QStringLiteral("; ")).toStdString() << "\n" << j.Situation();
}

}  // namespace

void Step4Recording(Journey& j) {
  QStringList folders;
  ASSERT_TRUE(RecordFolders(j, &folders));

  // ---- by hand ---------------------------------------------------------------
  const QString cell = CellOf(j, j.p2p.name, 60000);
  ASSERT_FALSE(cell.isEmpty()) << "the user saw: " << j.p2p.name.toStdString() << " is no longer in the wall\n"
                               << j.Situation();
  const QString button = cell + QStringLiteral("/QVideoHand/btnRecord");
  ASSERT_TRUE(TooltipSays(j, button, QStringLiteral("Record"), 30000)) << "(before recording)";
  QStringList known;
  for (const QString& folder : folders) {
    std::vector<RecordFile> files;
    std::string error;
    ASSERT_TRUE(RecordFiles(folder, j.p2p.id, &files, &error)) << error;
    for (const RecordFile& f : files) known << f.path;
  }
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(Saw(j, j.drive.Click(button), "the cell's record button could not be clicked"));
  ASSERT_TRUE(TooltipSays(j, button, QStringLiteral("Stop recording"), 30000)) << "(after clicking it)";

  // The file comes and grows while the camera records.
  RecordFile file;
  uint32_t recordedMs = 0;
  std::string error;
  const auto recorded = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  bool found = false;
  while (std::chrono::steady_clock::now() < recorded) {
    error.clear();
    if (!found) found = NewRecordFile(folders, j.p2p.id, known, &file, &error);
    ASSERT_TRUE(error.empty()) << error;
    if (found && RecordedMs(file.path, &recordedMs, &error) && recordedMs >= kRecordSeconds * 1000u) break;
    BetweenLooks();
  }
  ASSERT_TRUE(found) << "the user saw: no record file of " << j.p2p.id.toStdString() << " in "
                     << folders.join(QStringLiteral(", ")).toStdString() << " three minutes after starting to record\n"
                     << j.Situation();
  ASSERT_GE(recordedMs, kRecordSeconds * 1000u)
      << "the user saw: the recording " << file.path.toStdString() << " held only " << recordedMs
      << " ms after three minutes of recording (" << error << ")\n" << j.Situation();

  ASSERT_TRUE(Saw(j, j.drive.Click(button), "the record button could not be clicked to stop"));
  const qint64 wallMs = clock.elapsed();
  ASSERT_TRUE(TooltipSays(j, button, QStringLiteral("Record"), 30000)) << "(after stopping the recording)";
  // Closed: the folder's list has its end, length and frames.
  const auto closed = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  RecordFile done;
  do {
    std::vector<RecordFile> files;
    for (const QString& folder : folders) {
      ASSERT_TRUE(RecordFiles(folder, j.p2p.id, &files, &error)) << error;
      for (const RecordFile& f : files) {
        if (f.path == file.path) done = f;
      }
    }
    if (done.endUtc != 0) break;
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < closed);
  ASSERT_NE(done.endUtc, 0u) << "the user saw: the recording " << file.path.toStdString()
                             << " was still open a minute after stopping it\n" << j.Situation();
  EXPECT_GE(done.durationMs, kRecordSeconds * 1000u) << "the recording lost time at its end";
  EXPECT_LE(done.durationMs, uint32_t(wallMs) + 2000u)
      << "the recording " << file.path.toStdString() << " claims " << done.durationMs << " ms of " << wallMs
      << " ms recorded";
  EXPECT_GT(done.videoFrames, 0u);
  EXPECT_EQ(done.alarmType, 0) << "a recording by hand is marked as an alarm recording";
  EXPECT_GT(QFileInfo(done.path).size(), 0);
  j.recordings << done.path;

  // ---- alarms ----------------------------------------------------------------
  // The user opens the live page's alarm table.
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("realvideo/showTabBtn")), "the alarm table's button was not there"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("realvideo/alarmTable"), QStringLiteral("visible")),
                  "the alarm table did not open"));
  const int rowsBefore = AlarmRows(j).size();
  const pid_t onvifCamera = DemoPid(j, QStringLiteral("onvif_test_device"));
  ASSERT_GT(onvifCamera, 0) << "the demo set names no ONVIF test camera";
  ASSERT_EQ(::kill(onvifCamera, SIGUSR1), 0) << "the ONVIF test camera is gone";
  QString row;
  ASSERT_TRUE(AlarmListed(j, rowsBefore + 1, QStringLiteral("Motion Detection alarm"), &row));
  // No., time, type, device: the device is the ONVIF camera (by its ID, the "Device UUID" column).
  const QStringList cells = row.split(QLatin1Char('|'));
  EXPECT_TRUE(!cells.value(3).isEmpty() && (cells.value(3) == j.onvifId || cells.value(3).startsWith(j.onvifName)))
      << "the user saw: the alarm names the device \"" << cells.value(3).toStdString() << "\", not "
      << j.onvifId.toStdString() << " (" << j.onvifName.toStdString() << ")";
  EXPECT_EQ(cells.value(0), QStringLiteral("1")) << "the newest alarm is numbered 1";
  ASSERT_EQ(::kill(onvifCamera, SIGUSR2), 0) << "the ONVIF test camera is gone";
  ASSERT_TRUE(AlarmListed(j, rowsBefore + 2, QStringLiteral("Disarm"), &row)) << "(the end of the alarm)";
  j.Shot(QStringLiteral("main-window-alarms"), QStringLiteral("Client"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("realvideo/hideTabBtn")), "the alarm table could not be closed"));
  std::cout << "[ skipped  ] an alarm recording: the storage settings keep the record alarm type 0 and offer no "
               "setting for it, so an alarm starts no recording (README, \"What it does not do\")"
            << std::endl;

  // The P2P camera sees an alarm: it keeps it in its own alarm log.
  const pid_t p2pCamera = DemoPid(j, QStringLiteral("camsim1"));
  ASSERT_GT(p2pCamera, 0) << "the demo set names no simulated camera";
  ASSERT_EQ(::kill(p2pCamera, SIGUSR1), 0) << "the simulated camera is gone";
  const QString line = DemoLine(j, QStringLiteral("camsim1"), QStringLiteral("camsim alarm "), 60000);
  ASSERT_FALSE(line.isEmpty()) << "the simulated camera did not take the alarm";
  j.cameraAlarmUtc = line.section(QStringLiteral("time="), 1).toUInt();
}

}  // namespace journey
