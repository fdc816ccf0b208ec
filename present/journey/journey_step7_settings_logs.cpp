// Step 7: the storage settings changed (the overwrite switch and the first
// disk's share) and saved: the settings opened again show the change. The
// ONVIF camera is renamed (without a password) and its live cell follows.
// The operation log lists the logins, the cameras added and the rename,
// newest first; the alarm log of the P2P camera lists the alarm it saw in
// step 4 with the range it offers.
#include <QDateTime>
#include <QRegularExpression>
#include <iostream>

#include "journey.h"
#include "journey_checks.h"

namespace journey {

namespace {

::testing::AssertionResult OpenSettingsPage(Journey& j, const QString& pageButton) {
  ::testing::AssertionResult ok =
      Saw(j, j.drive.Click(QStringLiteral("Client/btnConfigManage")), "the settings button was not usable");
  // Each step of the settings opening stops at the first reply that failed and hands that failure
  // back, so the caller's ASSERT names the exact step the user could not take.
  if (!ok) return ok;
  // The settings window must be visible before a page button inside it can be clicked, so the
  // click on the page waits up to 30 s for it.
  ok = Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("visible"), 30000), "the settings did not open");
  if (!ok) return ok;
  // pageButton is a child of QConfigMgr, for example "videoButton" for the storage page or
  // "logButton" for the log page.
  return Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/") + pageButton), "the settings had no " + pageButton.toStdString());
}

::testing::AssertionResult CloseSettings(Journey& j) {
  ::testing::AssertionResult ok =
      Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/closeButton")), "the settings could not be closed");
  if (!ok) return ok;
  // Closing counts only once QConfigMgr reports hidden, so the next step never clicks through a
  // window that is still on screen.
  return Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("hidden"), 30000), "the settings stayed open");
}

}  // namespace

void Step7SettingsAndLogs(Journey& j) {
  // ---- storage settings ------------------------------------------------------
  ASSERT_TRUE(OpenSettingsPage(j, QStringLiteral("videoButton")));
  // Both widget paths are reused for the change, the check after saving and the second look once
  // the settings are opened again.
  const QString overwrite = QStringLiteral("storagePage/cbDiskOverWrite"), share = QStringLiteral("storagePage/diskSpin0");
  const velko::drive::Reply was = j.drive.Wait(overwrite, QStringLiteral("visible"));
  ASSERT_TRUE(Saw(j, was, "the storage page has no overwrite switch"));
  // The switch's state before the click is kept so the wait below and the later reopen can check
  // that it flipped, whichever way it started.
  const bool overwriting = was.Flag("checked");
  const velko::drive::Reply oldShare = j.drive.Read(share);
  ASSERT_TRUE(Saw(j, oldShare, "the storage page lists no record disk"));
  // The new share always differs from the old one: an old "35%" gives "45", and any other value,
  // say "50%", gives "35".
  const QString newShare = oldShare.Text("text") == QStringLiteral("35%") ? QStringLiteral("45") : QStringLiteral("35");
  // The user clicks the switch's box (its left end; the rest of its wide row is empty).
  ASSERT_TRUE(Saw(j, j.drive.ClickAt(overwrite, 7, 7), "the overwrite switch could not be clicked"));
  // The switch counts as changed only once its checked flag differs from the one read before the
  // click, polled for up to 30 s.
  ASSERT_TRUE(WaitFor(j, overwrite, [&](const velko::drive::Reply& r) { return r.Flag("checked") != overwriting; }, 30000))
      << "the user saw: the overwrite switch did not change on a click";
  ASSERT_TRUE(Saw(j, j.drive.Type(share, newShare), "the disk's share could not be typed"));
  // The field shows the typed number with a percent sign, so typing "45" must end up displayed as
  // "45%".
  ASSERT_TRUE(WaitFor(j, share, [&](const velko::drive::Reply& r) { return r.Text("text") == newShare + QLatin1Char('%'); },
                      30000))
      << "the user saw: the disk's share did not take " << newShare.toStdString();
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("storagePage/btnSave")), "the Save button was not usable"));
  std::string error;
  // The text of the message that Save raises is read within 30 s; error gets the reason if none
  // came.
  const QString saved = MessageText(j, 30000, &error);
  // Only a substring is needed here, unlike the exact "Saved." the rename expects below.
  EXPECT_TRUE(saved.contains(QStringLiteral("saved"))) << "the user saw after Save: \"" << saved.toStdString()
                                                       << "\" " << error;
  // The message has to be answered before the settings can be closed.
  ASSERT_TRUE(Saw(j, j.drive.Press(QStringLiteral("OK")), "the Save message could not be answered"));
  // Closing and opening again makes the checks below read what was stored, not what the open page
  // still holds in its widgets.
  ASSERT_TRUE(CloseSettings(j));
  ASSERT_TRUE(OpenSettingsPage(j, QStringLiteral("videoButton")));
  // Both saved changes are EXPECTs, so a lost setting is reported without ending the journey.
  EXPECT_EQ(j.drive.Read(overwrite).Flag("checked"), !overwriting)
      << "the user saw: the overwrite switch back as it was when the settings were opened again";
  EXPECT_EQ(j.drive.Read(share).Text("text"), newShare + QLatin1Char('%'))
      << "the user saw: the disk's share back as it was when the settings were opened again";

  ASSERT_TRUE(CloseSettings(j));

  // ---- the ONVIF camera renamed ------------------------------------------------
  // It has no password (the default camera password is empty): the name
  // alone changes, and its live cell follows.
  const QString newName = QStringLiteral("Hall camera");
  // The device tree is used from the live view, where the renamed camera can then be shown in a
  // cell.
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnRealVideo")), "the live view button was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(QStringLiteral("Client/deviceTree"), j.onvifName, QStringLiteral("right_click")),
                  "the ONVIF camera could not be right-clicked in the device list"));
  ASSERT_TRUE(Saw(j, j.drive.Menu(QStringLiteral("Settings")), "the camera's menu had no Settings entry"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QPropertyDial"), QStringLiteral("visible"), 30000),
                  "the camera's settings did not open"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QPropertyDial/editorButton")), "the settings had no Camera Editor"));
  // The Camera Editor's password field is read before typing so the rename is known to go through
  // with an empty password.
  const velko::drive::Reply password = j.drive.Read(QStringLiteral("renameFrm/passwdLineEdit"));
  ASSERT_TRUE(Saw(j, password, "the Camera Editor had no password field"));
  EXPECT_TRUE(password.Text("text").isEmpty()) << "the ONVIF camera has a password: " << password.Text("text").toStdString();
  ASSERT_TRUE(Saw(j, j.drive.Type(QStringLiteral("renameFrm/nameLineEdit"), newName), "the name could not be typed"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("renameFrm/confirmButton")), "the Confirm button was not usable"));
  const QString renamed = MessageText(j, 30000, &error);
  // The whole state of the program is added to the failure message because a wrong answer here can
  // have many causes.
  EXPECT_EQ(renamed, QStringLiteral("Saved.")) << "the user saw after renaming the ONVIF camera: " << error << "\n"
                                               << j.Situation();
  ASSERT_TRUE(Saw(j, j.drive.Press(QStringLiteral("OK")), "the rename message could not be answered"));
  // The editor is captured before it is closed, while it still shows the saved name.
  j.Shot(QStringLiteral("camera-editor"), QStringLiteral("QPropertyDial"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QPropertyDial/closeButton")), "the camera's settings could not be closed"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QPropertyDial"), QStringLiteral("hidden"), 30000),
                  "the camera's settings stayed open"));
  // The old name is kept to prove the device list dropped it.
  const QString oldName = j.onvifName;
  // Both names are updated so later steps, such as finding the ONVIF camera online after the
  // restart, look for the new name.
  j.onvifName = newName;
  j.onvif.name = newName;
  ASSERT_TRUE(WaitFor(j, QStringLiteral("Client/deviceTree"), [&](const velko::drive::Reply& r) {
    // The rows are joined into one string, so the check is a substring search: the new name must
    // be somewhere in the list and the old one nowhere.
    return r.Rows().join(QLatin1Char('|')).contains(newName) && !r.Rows().join(QLatin1Char('|')).contains(oldName);
  }, 30000)) << "the user saw: the device list kept the old name " << oldName.toStdString();
  // Shown live (a double-click on a camera already shown selects its cell):
  // the cell's title bar carries the new name.
  ASSERT_TRUE(Saw(j, j.drive.ClickItem(QStringLiteral("Client/deviceTree"), newName, QStringLiteral("double_click")),
                  "the renamed camera could not be double-clicked"));
  // CellOf gives an empty string when no cell's title names the camera within 60 s.
  EXPECT_FALSE(CellOf(j, newName, 60000).isEmpty()) << "the user saw: no cell's title names the renamed camera\n"
                                                    << j.Situation();
  // Any settings page opens the window; the log page is picked from there.
  ASSERT_TRUE(OpenSettingsPage(j, QStringLiteral("videoButton")));

  // ---- operation log ---------------------------------------------------------
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/logButton")), "the settings had no log page"));
  const velko::drive::Reply log = j.drive.Wait(QStringLiteral("logPage/tableWidget"), QStringLiteral("visible"));
  ASSERT_TRUE(Saw(j, log, "the log page shows no table"));
  j.Shot(QStringLiteral("settings-log"), QStringLiteral("QConfigMgr"));
  // Each row is one string with its cells joined by '|'.
  const QStringList rows = log.Rows();  // time|user|text, newest first
  // logins counts rows whose text is exactly "User login".
  int logins = 0;
  QStringList texts;
  QString newer;
  // Every row must belong to the journey's user, and each row's time must not be later than the
  // row above it.
  for (const QString& row : rows) {
    // QStringList::value returns an empty string for a missing cell, so a short row gives empty
    // fields instead of going out of range.
    const QStringList cells = row.split(QLatin1Char('|'));
    texts << cells.value(2);
    if (cells.value(2) == QStringLiteral("User login")) ++logins;
    EXPECT_EQ(cells.value(1), j.user) << row.toStdString();
    // The first row has nothing above it to compare with, since newer is still empty.
    if (!newer.isEmpty()) {
      // The times are compared as strings.
      EXPECT_LE(cells.value(0), newer) << "the log is not newest first at " << row.toStdString();
    }
    newer = cells.value(0);
  }
  // j.starts is compared with the number of login rows.
  EXPECT_EQ(logins, j.starts) << "one login for each start: " << texts.join(QStringLiteral("; ")).toStdString();
  // Cameras are named as the user named them, with their IDs.
  EXPECT_EQ(texts.filter(QRegularExpression(QStringLiteral("^Add device:.*\\(%1\\)$").arg(QRegularExpression::escape(j.p2p.id))))
                .size(),
            1)
      << texts.join(QStringLiteral("; ")).toStdString();
  // The filter is a substring match: exactly two rows of added cameras, one of them ending in the
  // P2P camera's ID in brackets.
  EXPECT_EQ(texts.filter(QStringLiteral("Add device:")).size(), 2) << texts.join(QStringLiteral("; ")).toStdString();
  // Exactly one rename is expected, the one made above.
  EXPECT_EQ(texts.filter(QStringLiteral("Rename:")).size(), 1) << texts.join(QStringLiteral("; ")).toStdString();
  std::cout << "[ journey  ] the operation log keeps logins, exits and camera changes; recordings and alarms "
               "are in the recordings page and the alarm tables"
            << std::endl;
  // The settings are closed before the alarm log opens from the main window.
  ASSERT_TRUE(CloseSettings(j));

  // ---- the camera's alarm log ------------------------------------------------
  ASSERT_NE(j.cameraAlarmUtc, 0u) << "step 4 raised no alarm on the camera";
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnAlarmVideo")), "the alarm log button was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAlarmSearch"), QStringLiteral("visible"), 30000),
                  "the alarm log did not open"));
  // The P2P camera is picked by its name in the dialog's camera list.
  ASSERT_TRUE(Saw(j, j.drive.Choose(QStringLiteral("QAlarmSearch/idComboBox"), j.p2p.name),
                  "the alarm log does not offer the camera " + j.p2p.name.toStdString()));
  // The alarm came after the login: the range the dialog offers (the last
  // day, to the end of today) holds it, with nothing for the user to change.
  const QDateTime alarm = QDateTime::fromSecsSinceEpoch(j.cameraAlarmUtc);
  // The dialog's own range is read without changing it.
  const velko::drive::Reply begin = j.drive.Read(QStringLiteral("QAlarmSearch/beginTime"));
  const velko::drive::Reply end = j.drive.Read(QStringLiteral("QAlarmSearch/endTime"));
  ASSERT_TRUE(Saw(j, end, "the alarm log shows no end time"));
  // The alarm's time must lie inside the range, begin ≤ alarm ≤ end, both read as ISO date-times.
  ASSERT_TRUE(QDateTime::fromString(end.Text("date_time"), Qt::ISODate) >= alarm &&
              QDateTime::fromString(begin.Text("date_time"), Qt::ISODate) <= alarm)
      << "the user saw: the alarm log's range " << begin.Text("date_time").toStdString() << " to "
      << end.Text("date_time").toStdString() << " leaves out the camera's alarm at "
      << alarm.toString(Qt::ISODate).toStdString();
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAlarmSearch/searchButton")), "the alarm log's Search was not usable"));
  // No., camera, time (local), type; newest first.
  const QString when = QDateTime::fromSecsSinceEpoch(j.cameraAlarmUtc).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  // The expected row leaves out the "No." column: camera ID, local time to the second and the
  // alarm type, joined by '|'.
  const QString want = j.p2p.id + QLatin1Char('|') + when + QStringLiteral("|Motion detect alarm");
  velko::drive::Reply alarms;
  ASSERT_TRUE(WaitFor(j, QStringLiteral("QAlarmSearch/alarmTable"), [&](const velko::drive::Reply& r) {
    // section(…, 1) keeps everything from the second cell to the end, so "1|ID|time|type" becomes
    // "ID|time|type"; only the newest row, the first, is compared.
    return r.Rows().value(0).section(QLatin1Char('|'), 1) == want;
  }, 120000, &alarms)) << "the user saw: the camera's alarm log does not begin with its alarm \"" << want.toStdString()
                       << "\": " << alarms.Rows().mid(0, 3).join(QStringLiteral("; ")).toStdString() << "\n"
                       << j.Situation();
  // The table is captured once it starts with the alarm.
  j.Shot(QStringLiteral("alarm-log"), QStringLiteral("QAlarmSearch"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAlarmSearch/closeButton")), "the alarm log could not be closed"));
  // The journey's next step begins only after the alarm log has closed.
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAlarmSearch"), QStringLiteral("hidden"), 30000),
                  "the alarm log stayed open"));
}

}  // namespace journey
