// Step 3: both cameras live in the wall with moving pictures; the P2P camera
// switched to its sub stream and back goes on showing pictures; a snapshot
// lands in the snapshot folder of the settings as a readable picture.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <chrono>

#include "journey.h"

namespace journey {

namespace {

// The cell's context menu, and the entries it marks.
::testing::AssertionResult MenuMarks(Journey& j, const QString& cell, const QString& entry) {
  // The right click goes to the cell's video surface, and the menu is then awaited by its own name
  // for up to 30 seconds. The menu is left open on success, so a caller can pick an entry from it
  // with Menu right after.
  const velko::drive::Reply right = j.drive.RightClick(cell + QStringLiteral("/QVideoPlay"));
  if (!right) return Saw(j, right, "the cell could not be right-clicked");
  const velko::drive::Reply menu = j.drive.Wait(QStringLiteral("wallMenu"), QStringLiteral("visible"), 30000);
  if (!menu) return Saw(j, menu, "no menu opened on a right click into the cell");
  // The check passes if the entry is among the marked entries, even if others are marked too. On
  // failure, every marked entry is joined with ", " into the message.
  if (!menu.List("marked").contains(entry)) {
    return ::testing::AssertionFailure() << "the user saw: the cell's menu marks "
                                         << menu.List("marked").join(QStringLiteral(", ")).toStdString()
                                         << " instead of \"" << entry.toStdString() << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// The order matters. Both cells must be live before the P2P stream switch. The snapshot folder is
// read from the settings before the existing .bmp files are listed, so only a file made by the
// Snapshot click counts as new.
void Step3LiveWall(Journey& j) {
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(QStringLiteral("Client/deviceTree"), j.p2p.name, QStringLiteral("double_click")),
                  "the P2P camera was not in the device list to double-click"));
  // CellOf gives an empty string when no cell took the camera within 60 seconds, and the next
  // assertion turns that into a failure with the situation attached.
  const QString p2pCell = CellOf(j, j.p2p.name, 60000);
  ASSERT_FALSE(p2pCell.isEmpty()) << "the user saw: no cell of the wall took " << j.p2p.name.toStdString()
                                  << " after a double-click on it\n" << j.Situation();
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(QStringLiteral("Client/deviceTree"), j.onvifName, QStringLiteral("double_click")),
                  "the ONVIF camera was not in the device list to double-click"));
  const QString onvifCell = CellOf(j, j.onvifName, 60000);
  ASSERT_FALSE(onvifCell.isEmpty()) << "the user saw: no cell of the wall took " << j.onvifName.toStdString()
                                    << " after a double-click on it\n" << j.Situation();
  // Two different cells mean the second double-click filled another cell instead of replacing the
  // P2P camera.
  ASSERT_NE(p2pCell, onvifCell) << "the user saw: both cameras in one cell";
  ASSERT_TRUE(LiveIn(j, p2pCell, j.p2p.name, 120000));
  ASSERT_TRUE(LiveIn(j, onvifCell, j.onvifName, 120000));
  j.Shot(QStringLiteral("main-window-live-4"), QStringLiteral("Client"));
  // The 16-cell round trip only runs when screenshots are being collected. It ends with a click on
  // the 4-cell button.
  if (!j.shots.isEmpty()) {
    ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnCount16")), "the 16-cell button was not usable"));
    ASSERT_TRUE(LiveIn(j, p2pCell, j.p2p.name, 60000));
    j.Shot(QStringLiteral("main-window-live-16"), QStringLiteral("Client"));
    ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnCount4")), "the 4-cell button was not usable"));
  }

  // Main stream to sub stream and back.
  ASSERT_TRUE(MenuMarks(j, p2pCell, QStringLiteral("High definition"))) << "(a live camera starts on its main stream)";
  // The title carries the stream. The waits below expect the camera name plus "-1" on the main
  // stream and plus "-2" on the sub stream.
  const QString title = p2pCell + QStringLiteral("/QVideoHand/labelName");
  ASSERT_TRUE(Saw(j, j.drive.Wait(title, QStringLiteral("text"), 0, j.p2p.name + QStringLiteral("-1")),
                  "the cell's title does not name the main stream"));
  ASSERT_TRUE(Saw(j, j.drive.Menu(QStringLiteral("Standard definition")), "the menu had no sub stream entry"));
  // The menu must be hidden before the title is checked and before the next MenuMarks right-clicks
  // the cell again.
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("wallMenu"), QStringLiteral("hidden"), 30000), "the menu stayed open"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(title, QStringLiteral("text"), 60000, j.p2p.name + QStringLiteral("-2")),
                  "the cell's title did not turn to the sub stream"));
  // A changed title is not enough: the cell must still show moving pictures on the new stream.
  ASSERT_TRUE(LiveIn(j, p2pCell, j.p2p.name, 120000)) << "(after switching to the sub stream)";
  ASSERT_TRUE(MenuMarks(j, p2pCell, QStringLiteral("Standard definition"))) << "(after switching to the sub stream)";
  ASSERT_TRUE(Saw(j, j.drive.Menu(QStringLiteral("High definition")), "the menu had no main stream entry"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("wallMenu"), QStringLiteral("hidden"), 30000), "the menu stayed open"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(title, QStringLiteral("text"), 60000, j.p2p.name + QStringLiteral("-1")),
                  "the cell's title did not turn back to the main stream"));
  ASSERT_TRUE(LiveIn(j, p2pCell, j.p2p.name, 120000)) << "(after switching back to the main stream)";

  // Where snapshots go, as the settings show it.
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnConfigManage")), "the settings button was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/videoButton")), "the settings had no storage page"));
  const velko::drive::Reply folderField = j.drive.Wait(QStringLiteral("storagePage/capturelineEdit"), QStringLiteral("visible"));
  ASSERT_TRUE(Saw(j, folderField, "the storage page showed no snapshot folder"));
  j.Shot(QStringLiteral("settings-storage"), QStringLiteral("QConfigMgr"));
  // The folder comes from the reply already held, so it stays usable after the settings close
  // below.
  const QString folder = folderField.Text("text");
  ASSERT_FALSE(folder.isEmpty()) << "the user saw: an empty snapshot folder in the settings";
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/closeButton")), "the settings could not be closed"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("gone"), 30000), "the settings stayed open"));

  // Names taken before the click let the loop below tell the new snapshot apart; only .bmp files
  // in the folder count.
  const QStringList before = QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files);
  // Besides opening the menu that Snapshot is picked from, this confirms the cell is back on the
  // main stream.
  ASSERT_TRUE(MenuMarks(j, p2pCell, QStringLiteral("High definition")));
  ASSERT_TRUE(Saw(j, j.drive.Menu(QStringLiteral("Snapshot")), "the cell's menu had no Snapshot entry"));
  QString snapshot;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The folder is polled for up to one minute. If several new files appear in one look, the last
  // one in listing order is taken.
  while (snapshot.isEmpty() && std::chrono::steady_clock::now() < end) {
    for (const QString& f : QDir(folder).entryList({QStringLiteral("*.bmp")}, QDir::Files)) {
      if (!before.contains(f)) snapshot = folder + QLatin1Char('/') + f;
    }
    if (snapshot.isEmpty()) BetweenLooks();
  }
  ASSERT_FALSE(snapshot.isEmpty()) << "the user saw: no new snapshot in " << folder.toStdString()
                                   << " a minute after choosing Snapshot\n" << j.Situation();
  // The file may still be being written: read it until it is whole.
  QImage picture;
  // A partly written file fails to load, so loading is retried for up to 30 seconds. If it never
  // loads, picture stays null.
  const auto readable = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!picture.load(snapshot) && std::chrono::steady_clock::now() < readable) BetweenLooks();
  ASSERT_FALSE(picture.isNull()) << "the user saw: the snapshot " << snapshot.toStdString() << " is not a readable picture";
  EXPECT_GE(picture.width(), 160) << "the snapshot is " << picture.width() << "x" << picture.height();
  EXPECT_TRUE(Look(picture).Drawn()) << "the user saw: the snapshot shows no camera picture: "
                                     << Look(picture).Describe();
  // The path is kept even if the size or content checks above failed, since those are EXPECTs and
  // do not end the step.
  j.snapshots << snapshot;
}

}  // namespace journey
