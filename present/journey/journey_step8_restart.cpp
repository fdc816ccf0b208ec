// Step 8: the user closes VelkoPC with "Yes" and starts it again on the same
// data folder: the cameras (with their passwords: they play again; the ONVIF
// camera is found again under its camera ID), the settings, the snapshots and
// the recordings are all still there. Then a second P2P camera is added and
// goes away, and closing with "Yes" does not wait for the probe's tries to
// reach it.
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <chrono>
#include <iostream>

#include "journey.h"
#include "journey_checks.h"

namespace journey {

namespace {

struct Kept {
  QStringList cameras;  // the device list's rows
  QString snapshotFolder, recordFolder;
  bool overwrite = false;
};

// What the main window and the storage settings show now.
::testing::AssertionResult LookAt(Journey& j, Kept* kept) {
  velko::drive::Reply r;
  if (!(r = j.drive.Read(QStringLiteral("Client/deviceTree")))) return Saw(j, r, "the main window had no device list");
  kept->cameras = r.Rows();
  if (!(r = j.drive.Click(QStringLiteral("Client/btnConfigManage")))) return Saw(j, r, "the settings button was not usable");
  if (!(r = j.drive.Click(QStringLiteral("QConfigMgr/videoButton")))) return Saw(j, r, "the settings had no storage page");
  if (!(r = j.drive.Wait(QStringLiteral("storagePage/capturelineEdit"), QStringLiteral("visible")))) {
    return Saw(j, r, "the storage page showed no snapshot folder");
  }
  kept->snapshotFolder = r.Text("text");
  if (!(r = j.drive.Read(QStringLiteral("storagePage/edtSavePath")))) return Saw(j, r, "the storage page showed no record folder");
  kept->recordFolder = r.Text("text");
  if (!(r = j.drive.Read(QStringLiteral("storagePage/cbDiskOverWrite")))) return Saw(j, r, "the storage page had no overwrite switch");
  kept->overwrite = r.Flag("checked");
  if (!(r = j.drive.Click(QStringLiteral("QConfigMgr/closeButton")))) return Saw(j, r, "the settings could not be closed");
  return Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("gone"), 30000), "the settings stayed open");
}

// Closes VelkoPC with "Yes"; *closeMs: from the press of Yes to the end of
// the process.
::testing::AssertionResult CloseWithYes(Journey& j, int64_t* closeMs = nullptr) {
  const velko::drive::Reply close = j.drive.Click(QStringLiteral("Client/btnWinClose"));
  if (!close) return Saw(j, close, "the main window's close button was not usable");
  std::string error;
  const QString question = MessageText(j, 30000, &error);
  if (question != QStringLiteral("Do you want to close VelkoPC?")) {
    return ::testing::AssertionFailure() << "the user saw: closing asked \"" << question.toStdString() << "\" "
                                         << error << "\n" << j.Situation();
  }
  const auto pressed = std::chrono::steady_clock::now();
  const velko::drive::Reply yes = j.drive.Press(QStringLiteral("Yes"));
  if (!yes) return Saw(j, yes, "the close question had no Yes button");
  int code = -1;
  const ::testing::AssertionResult ended = j.WaitVelkoExit(&code);
  if (closeMs) {
    *closeMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed)
                   .count();
  }
  if (!ended) return ended;
  if (code != 0) {
    return ::testing::AssertionFailure() << "the user saw: VelkoPC ended with exit code " << code
                                         << " after closing with Yes (a crash?)\n" << j.Situation();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LogIn(Journey& j) {
  velko::drive::Reply r;
  if (!(r = j.drive.Wait(QStringLiteral("QLogin"), QStringLiteral("visible"), 120000))) {
    return Saw(j, r, "no login dialog at the second start");
  }
  if (!(r = j.drive.Type(QStringLiteral("QLogin/userEdit"), j.user))) return Saw(j, r, "the login dialog had no user field");
  if (!(r = j.drive.Type(QStringLiteral("QLogin/passwdEdit"), j.password))) {
    return Saw(j, r, "the login dialog had no password field");
  }
  if (!(r = j.drive.Click(QStringLiteral("QLogin/loginButton")))) return Saw(j, r, "the Login button was not usable");
  return Saw(j, j.drive.Wait(QStringLiteral("Client"), QStringLiteral("visible"), 120000),
             "the main window did not open after logging in again");
}

// Waits until the camera's icon turns grey in the device list.
::testing::AssertionResult WaitOffline(Journey& j, const QString& name, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  QString seen;
  do {
    const velko::drive::Reply tree = j.drive.Read(QStringLiteral("Client/deviceTree"));
    if (!tree) return Saw(j, tree, "the device list was gone");
    for (const QJsonValue& v : tree.body[QStringLiteral("rows")].toArray()) {
      const QJsonObject row = v.toObject();
      if (row[QStringLiteral("texts")].toArray().first().toString() != name) continue;
      seen = row[QStringLiteral("icon")].toString();
      if (!OnlineIcon(seen)) return ::testing::AssertionSuccess();
    }
    BetweenLooks();
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "the user saw: " << name.toStdString() << " stayed online (icon "
                                       << seen.toStdString() << ") after its camera went away\n" << j.Situation();
}

// Waits until the P2P library's log shows a connect to peer that has begun
// and not yet ended.
::testing::AssertionResult ConnectUnderWay(Journey& j, const QString& peer, int timeoutMs) {
  const QString path = j.home + QStringLiteral("/log/p2plog.log");
  const QByteArray begun = "start connect " + peer.toLatin1() + "\n";
  const QByteArray failed = "PPCS_Connect " + peer.toLatin1() + " failed";
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    QFile log(path);
    if (log.open(QIODevice::ReadOnly)) {
      const QByteArray text = log.readAll();
      const int lastBegun = text.lastIndexOf(begun), lastFailed = text.lastIndexOf(failed);
      if (lastBegun >= 0 && lastBegun > lastFailed) return ::testing::AssertionSuccess();
    }
    QThread::msleep(100);
  } while (std::chrono::steady_clock::now() < end);
  return ::testing::AssertionFailure() << "no connect to " << peer.toStdString() << " under way in " << path.toStdString()
                                       << " within " << timeoutMs / 1000 << " s";
}

}  // namespace

void Step8CloseAndStartAgain(Journey& j) {
  Kept before;
  ASSERT_TRUE(LookAt(j, &before));
  ASSERT_TRUE(before.cameras.contains(j.p2p.name)) << "the P2P camera was not in the list before closing";
  ASSERT_TRUE(CloseWithYes(j));

  ASSERT_TRUE(j.StartVelko());
  ASSERT_TRUE(LogIn(j));
  Kept after;
  ASSERT_TRUE(LookAt(j, &after));
  EXPECT_EQ(after.cameras, before.cameras) << "the user saw: a different device list after starting again";
  EXPECT_EQ(after.snapshotFolder, before.snapshotFolder) << "the user saw: the snapshot folder setting was lost";
  EXPECT_EQ(after.recordFolder, before.recordFolder) << "the user saw: the record folder setting was lost";
  EXPECT_EQ(after.overwrite, before.overwrite) << "the user saw: the overwrite setting was lost";
  for (const QString& f : j.snapshots + j.recordings) {
    EXPECT_TRUE(QFileInfo::exists(f)) << "the user saw: " << f.toStdString() << " was gone after starting again";
  }

  // The P2P camera comes online and plays again with its stored password.
  ASSERT_TRUE(WaitOnline(j, {j.p2p.name}, 120000)) << "(after starting again)";
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(QStringLiteral("Client/deviceTree"), j.p2p.name, QStringLiteral("double_click"), 60000),
                  "the P2P camera was not in the device list to double-click after starting again"));
  const QString cell = CellOf(j, j.p2p.name, 60000);
  ASSERT_FALSE(cell.isEmpty()) << "the user saw: no cell of the wall took " << j.p2p.name.toStdString()
                               << " after starting again\n" << j.Situation();
  EXPECT_TRUE(LiveIn(j, cell, j.p2p.name, 120000)) << "(after starting again)";
  // The demo's ONVIF camera (same camera ID at every start) is online again.
  ASSERT_TRUE(WaitOnline(j, {j.onvifName}, 120000)) << "(the ONVIF camera after starting again)";

  // ---- closing with a P2P camera that is offline -------------------------------
  // The second camera is added, then it goes away (its simulator ends): the
  // probe keeps trying to reach it (each try may last 15 s), and closing
  // with Yes does not wait for that.
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnAddDevice")), "no add-device button in the main window"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAddDevice/manualButton")),
                  "the add-device dialog had no usable \"Add Device Manually\" button"));
  std::string failure;
  const QString answer = AddByCameraId(j, j.p2p2, j.p2p2.password, &failure);
  ASSERT_EQ(answer, QStringLiteral("Device %1 was added.").arg(j.p2p2.name)) << failure << "\n" << j.Situation();
  if (j.drive.Read(QStringLiteral("QManualDial"), 0).Flag("visible")) {
    ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QManualDial/cancelButton")), "the manual dialog could not be closed"));
  }
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAddDevice/exitButton")), "the add-device dialog could not be closed"));
  ASSERT_TRUE(WaitOnline(j, {j.p2p2.name}, 120000));
  const pid_t camsim2 = DemoPid(j, QStringLiteral("camsim2"));
  ASSERT_GT(camsim2, 0) << "the demo set names no second camera";
  ::kill(camsim2, SIGTERM);
  ASSERT_TRUE(WaitOffline(j, j.p2p2.name, 120000));
  // The probe is in the middle of a connect to it when the user closes.
  ASSERT_TRUE(ConnectUnderWay(j, QStringLiteral("VELKO-CAM-0002"), 120000));
  int64_t closeMs = -1;
  ASSERT_TRUE(CloseWithYes(j, &closeMs));
  std::cout << "[ measured ] closing with an offline P2P camera in the list: " << closeMs
            << " ms from Yes to the end of the process" << std::endl;
  // A connect holds up to 15 s: a close that waited for one would take that long.
  EXPECT_LT(closeMs, 8000) << "the user saw: VelkoPC took " << closeMs / 1000.0
                           << " s to end after Yes with an offline camera in the list";
  // After the whole day, everything the program keeps is its user's alone.
  EXPECT_TRUE(PrivateFolder(j.home));
}

}  // namespace journey
