// Step 7: the storage settings changed (the overwrite switch and the first
// disk's share) and saved: the settings opened again show the change. The
// operation log lists the logins and the cameras added, newest first; the
// alarm log of the P2P camera lists the alarm it saw in step 4.
#include <QDateTime>
#include <iostream>

#include "journey.h"
#include "journey_checks.h"

namespace journey {

namespace {

::testing::AssertionResult OpenSettingsPage(Journey& j, const QString& pageButton) {
  ::testing::AssertionResult ok =
      Saw(j, j.drive.Click(QStringLiteral("Client/btnConfigManage")), "the settings button was not usable");
  if (!ok) return ok;
  ok = Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("visible"), 30000), "the settings did not open");
  if (!ok) return ok;
  return Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/") + pageButton), "the settings had no " + pageButton.toStdString());
}

::testing::AssertionResult CloseSettings(Journey& j) {
  ::testing::AssertionResult ok =
      Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/closeButton")), "the settings could not be closed");
  if (!ok) return ok;
  return Saw(j, j.drive.Wait(QStringLiteral("QConfigMgr"), QStringLiteral("hidden"), 30000), "the settings stayed open");
}

}  // namespace

void Step7SettingsAndLogs(Journey& j) {
  // ---- storage settings ------------------------------------------------------
  ASSERT_TRUE(OpenSettingsPage(j, QStringLiteral("videoButton")));
  const QString overwrite = QStringLiteral("storagePage/cbDiskOverWrite"), share = QStringLiteral("storagePage/diskSpin0");
  const velko::drive::Reply was = j.drive.Wait(overwrite, QStringLiteral("visible"));
  ASSERT_TRUE(Saw(j, was, "the storage page has no overwrite switch"));
  const bool overwriting = was.Flag("checked");
  const velko::drive::Reply oldShare = j.drive.Read(share);
  ASSERT_TRUE(Saw(j, oldShare, "the storage page lists no record disk"));
  const QString newShare = oldShare.Text("text") == QStringLiteral("35%") ? QStringLiteral("45") : QStringLiteral("35");
  // The user clicks the switch's box (its left end; the rest of its wide row is empty).
  ASSERT_TRUE(Saw(j, j.drive.ClickAt(overwrite, 7, 7), "the overwrite switch could not be clicked"));
  ASSERT_TRUE(WaitFor(j, overwrite, [&](const velko::drive::Reply& r) { return r.Flag("checked") != overwriting; }, 30000))
      << "the user saw: the overwrite switch did not change on a click";
  ASSERT_TRUE(Saw(j, j.drive.Type(share, newShare), "the disk's share could not be typed"));
  ASSERT_TRUE(WaitFor(j, share, [&](const velko::drive::Reply& r) { return r.Text("text") == newShare + QLatin1Char('%'); },
                      30000))
      << "the user saw: the disk's share did not take " << newShare.toStdString();
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("storagePage/btnSave")), "the Save button was not usable"));
  std::string error;
  const QString saved = MessageText(j, 30000, &error);
  EXPECT_TRUE(saved.contains(QStringLiteral("successfully"))) << "the user saw after Save: \"" << saved.toStdString()
                                                              << "\" " << error;
  ASSERT_TRUE(Saw(j, j.drive.Press(QStringLiteral("OK")), "the Save message could not be answered"));
  ASSERT_TRUE(CloseSettings(j));
  ASSERT_TRUE(OpenSettingsPage(j, QStringLiteral("videoButton")));
  EXPECT_EQ(j.drive.Read(overwrite).Flag("checked"), !overwriting)
      << "the user saw: the overwrite switch back as it was when the settings were opened again";
  EXPECT_EQ(j.drive.Read(share).Text("text"), newShare + QLatin1Char('%'))
      << "the user saw: the disk's share back as it was when the settings were opened again";

  // ---- operation log ---------------------------------------------------------
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QConfigMgr/logButton")), "the settings had no log page"));
  const velko::drive::Reply log = j.drive.Wait(QStringLiteral("logPage/tableWidget"), QStringLiteral("visible"));
  ASSERT_TRUE(Saw(j, log, "the log page shows no table"));
  j.Shot(QStringLiteral("settings-log"), QStringLiteral("QConfigMgr"));
  const QStringList rows = log.Rows();  // time|user|text, newest first
  int logins = 0;
  QStringList texts;
  QString newer;
  for (const QString& row : rows) {
    const QStringList cells = row.split(QLatin1Char('|'));
    texts << cells.value(2);
    if (cells.value(2) == QStringLiteral("User login")) ++logins;
    EXPECT_EQ(cells.value(1), j.user) << row.toStdString();
    if (!newer.isEmpty()) {
      EXPECT_LE(cells.value(0), newer) << "the log is not newest first at " << row.toStdString();
    }
    newer = cells.value(0);
  }
  EXPECT_EQ(logins, j.starts) << "one login for each start: " << texts.join(QStringLiteral("; ")).toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Add device:") + j.p2p.id)) << texts.join(QStringLiteral("; ")).toStdString();
  EXPECT_EQ(texts.filter(QStringLiteral("Add device:")).size(), 2) << texts.join(QStringLiteral("; ")).toStdString();
  std::cout << "[ journey  ] the operation log keeps logins, exits and camera changes; recordings and alarms "
               "are in the recordings page and the alarm tables"
            << std::endl;
  ASSERT_TRUE(CloseSettings(j));

  // ---- the camera's alarm log ------------------------------------------------
  ASSERT_NE(j.cameraAlarmUtc, 0u) << "step 4 raised no alarm on the camera";
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("Client/btnAlarmVideo")), "the alarm log button was not usable"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAlarmSearch"), QStringLiteral("visible"), 30000),
                  "the alarm log did not open"));
  ASSERT_TRUE(Saw(j, j.drive.Choose(QStringLiteral("QAlarmSearch/idComboBox"), j.p2p.name),
                  "the alarm log does not offer the camera " + j.p2p.name.toStdString()));
  // The search ends where the dialog was made (the program's start): the
  // user moves its end on with the year field's Up key (pressed again when
  // the field had not yet taken it).
  const QString endTime = QStringLiteral("QAlarmSearch/endTime");
  const QDateTime alarm = QDateTime::fromSecsSinceEpoch(j.cameraAlarmUtc);
  ASSERT_TRUE(Saw(j, j.drive.Click(endTime), "the alarm log's end time could not be clicked"));
  velko::drive::Reply field;
  bool later = false;
  for (int press = 0; press < 5 && !later; ++press) {
    ASSERT_TRUE(Saw(j, j.drive.Key(endTime, QStringLiteral("Home")), "the end time took no Home key"));
    ASSERT_TRUE(Saw(j, j.drive.Key(endTime, QStringLiteral("Up")), "the end time took no Up key"));
    later = WaitFor(j, endTime, [&](const velko::drive::Reply& r) {
      return QDateTime::fromString(r.Text("date_time"), Qt::ISODate) > alarm;
    }, 5000, &field);
  }
  ASSERT_TRUE(later) << "the user saw: the alarm log's end time stayed at " << field.Text("date_time").toStdString()
                     << ", before the camera's alarm";
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAlarmSearch/searchButton")), "the alarm log's Search was not usable"));
  // No., camera, time (local), type; newest first.
  const QString when = QDateTime::fromSecsSinceEpoch(j.cameraAlarmUtc).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  const QString want = j.p2p.id + QLatin1Char('|') + when + QStringLiteral("|Motion detect alarm");
  velko::drive::Reply alarms;
  ASSERT_TRUE(WaitFor(j, QStringLiteral("QAlarmSearch/alarmTable"), [&](const velko::drive::Reply& r) {
    return r.Rows().value(0).section(QLatin1Char('|'), 1) == want;
  }, 120000, &alarms)) << "the user saw: the camera's alarm log does not begin with its alarm \"" << want.toStdString()
                       << "\": " << alarms.Rows().mid(0, 3).join(QStringLiteral("; ")).toStdString() << "\n"
                       << j.Situation();
  j.Shot(QStringLiteral("alarm-log"), QStringLiteral("QAlarmSearch"));
  ASSERT_TRUE(Saw(j, j.drive.Click(QStringLiteral("QAlarmSearch/closeButton")), "the alarm log could not be closed"));
  ASSERT_TRUE(Saw(j, j.drive.Wait(QStringLiteral("QAlarmSearch"), QStringLiteral("hidden"), 30000),
                  "the alarm log stayed open"));
}

}  // namespace journey
