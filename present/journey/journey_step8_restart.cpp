// Step 8: the user closes VelkoPC with "Yes" and starts it again on the same
// data folder: the cameras (with their passwords: they play again), the
// settings, the snapshots and the recordings are all still there.
#include <QFileInfo>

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

::testing::AssertionResult CloseWithYes(Journey& j) {
  const velko::drive::Reply close = j.drive.Click(QStringLiteral("Client/btnWinClose"));
  if (!close) return Saw(j, close, "the main window's close button was not usable");
  std::string error;
  const QString question = MessageText(j, 30000, &error);
  if (question != QStringLiteral("Are you sure to close the client?")) {
    return ::testing::AssertionFailure() << "the user saw: closing asked \"" << question.toStdString() << "\" "
                                         << error << "\n" << j.Situation();
  }
  const velko::drive::Reply yes = j.drive.Press(QStringLiteral("Yes"));
  if (!yes) return Saw(j, yes, "the close question had no Yes button");
  int code = -1;
  const ::testing::AssertionResult ended = j.WaitVelkoExit(&code);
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
  ASSERT_TRUE(CloseWithYes(j));
  // After the whole day, everything the program keeps is its user's alone.
  EXPECT_TRUE(PrivateFolder(j.home));
}

}  // namespace journey
