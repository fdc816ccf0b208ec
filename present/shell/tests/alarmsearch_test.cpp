// The alarm log search: the camera list it offers (P2P cameras only), the
// time range rules, the query on the wire, the camera's batches and statuses
// (only from the camera searched and only those that arrived after the query
// went out, repeats taken once, newest first) and a camera that never ends
// its answer.
#include <cstring>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "alarmsearch.h"
#include "cameramessages.h"
#include "fake_camera_calls.h"
#include "messagebox.h"
#include "p2parrivals.h"
#include "passwd.h"
#include "settings.h"
#include "shell_test_util.h"
#include "textcodec.h"

namespace {

using shelltest::FakeCameraCalls;

DvrListInfo_s Camera(const char* id, const char* name, const char* password, const char* license,
                     uint8_t type = DEVICE_TYPE_P2P) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szName, name);
  SetFieldText(d.devInfo.szPasswd, password);
  SetFieldText(d.devInfo.szLicense, license);
  d.devInfo.byType = type;
  d.devInfo.nStream = 2;
  return d;
}

struct Item {
  uint32_t type, time;
  int32_t index;
  const char* text;
};

// A message as the main window hands it on: stamped with its arrival when it
// is made.
P2pMessage_S Message(const char* peer, int32_t type, const QByteArray& body) {
  P2pMessage_S m;
  m.arrival = p2parrivals::Stamp();
  std::strncpy(m.szId, peer, sizeof(m.szId) - 1);
  m.nType = type;
  m.body = body;
  m.nParam1 = m.body.isEmpty() ? nullptr : m.body.constData();
  m.nParam2 = m.body.size();
  return m;
}

P2pMessage_S Batch(const char* peer, const std::vector<Item>& items, int count = -1) {
  QByteArray body(4, '\0');
  cammsg::WriteLe32(body.data(), static_cast<uint32_t>(count < 0 ? int(items.size()) : count));
  for (const Item& i : items) {
    QByteArray e(52, '\0');
    cammsg::WriteLe32(e.data(), i.type);
    cammsg::WriteLe32(e.data() + 4, i.time);
    cammsg::WriteLe32(e.data() + 8, static_cast<uint32_t>(i.index));
    e.replace(12, int(std::strlen(i.text)), i.text);
    body += e;
  }
  return Message(peer, 129, body);
}

P2pMessage_S Status(const char* peer, int32_t status, int length = 4) {
  QByteArray body(4, '\0');
  cammsg::WriteLe32(body.data(), static_cast<uint32_t>(status));
  return Message(peer, 130, body.left(length));
}

QString LocalTime(uint32_t t) {
  return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

class AlarmSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
    dialog = std::make_unique<QAlarmSearch>(fake.Calls());
    dialog->SetClock([this] { return now; });
    QObject::connect(dialog.get(), &QAlarmSearch::sendDevProperty, [this](DeviceInfo_s d) {
      stored.push_back(d);
      DvrListInfo_s back;
      std::memset(&back, 0, sizeof(back));
      back.devInfo = d;
      dialog->setDevInfo(back);  // as the main window does
    });
    dialog->setDevInfo(Camera("A000001", "Front", "111", "PEER-A1"));
    dialog->setDevInfo(Camera("B000002", "Yard", "", "PEER-B2"));
    dialog->setDevInfo(Camera("urn:onvif-1", "Hall", "", "", DEVICE_TYPE_ONVIF));
    dialog->show();
  }
  void TearDown() override {
    dialog.reset();
    CMessageBox::ResetSeam();
    QPasswd::ResetSeam();
  }
  QComboBox* Combo() { return dialog->findChild<QComboBox*>(QStringLiteral("idComboBox")); }
  QTableWidget* Table() { return dialog->findChild<QTableWidget*>(QStringLiteral("alarmTable")); }
  QString StatusLine() { return dialog->findChild<QLabel*>(QStringLiteral("statusLabel"))->text(); }
  void Range(int64_t beginAgo, int64_t endAgo) {
    const QDateTime now = QDateTime::currentDateTime();
    dialog->findChild<QDateTimeEdit*>(QStringLiteral("beginTime"))->setDateTime(now.addSecs(-beginAgo));
    dialog->findChild<QDateTimeEdit*>(QStringLiteral("endTime"))->setDateTime(now.addSecs(-endAgo));
  }
  QStringList Shown() {
    QStringList texts;
    for (const CMessageBox::Shown& s : CMessageBox::TakeShown()) {
      EXPECT_EQ(s.title, QStringLiteral("Alarm Log"));
      texts << s.text;
    }
    return texts;
  }
  // Presses Search and waits until the session set-up and the sending are over.
  QStringList Search(int camera) {
    Combo()->setCurrentIndex(camera);
    for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("searchButton")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog->Working(); }, 30000));
    return Shown();
  }
  void Deliver(const P2pMessage_S& m) {
    for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    dialog->recvP2pMessage(m);
  }
  QStringList Row(int row) {
    QStringList cells;
    for (int c = 0; c < 4; ++c) cells << Table()->item(row, c)->text();
    return cells;
  }

  FakeCameraCalls fake;
  std::unique_ptr<QAlarmSearch> dialog;
  std::vector<DeviceInfo_s> stored;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

QStringList ComboTexts(QComboBox* combo) {
  QStringList t;
  for (int i = 0; i < combo->count(); ++i) t << combo->itemText(i);
  return t;
}

// The combo box follows the main window: new cameras at the end, a renamed
// one in its place, a deleted one gone with the selection moved as the user
// would expect; two cameras of one name are both offered.
TEST_F(AlarmSearchTest, TheCameraListFollowsTheMainWindow) {
  auto texts = [&] { return ComboTexts(Combo()); };
  EXPECT_EQ(texts(), (QStringList{"Front", "Yard"}));
  EXPECT_EQ(Combo()->currentIndex(), 0);
  dialog->setDevInfo(Camera("C000003", "Front", "3", "PEER-C3"));
  EXPECT_EQ(texts(), (QStringList{"Front (A000001)", "Yard", "Front (C000003)"}));
  Combo()->setCurrentIndex(2);
  dialog->setDevInfo(Camera("B000002", "Back yard", "", "PEER-B2"));
  EXPECT_EQ(texts(), (QStringList{"Front (A000001)", "Back yard", "Front (C000003)"}));
  EXPECT_EQ(Combo()->currentIndex(), 2);
  dialog->recvDelDevInfo(QStringLiteral("A000001"));
  EXPECT_EQ(texts(), (QStringList{"Back yard", "Front"}));
  EXPECT_EQ(Combo()->currentIndex(), 1);  // C000003 stays chosen
  dialog->recvDelDevInfo(QStringLiteral("C000003"));  // the chosen one: the first is chosen
  EXPECT_EQ(Combo()->currentIndex(), 0);
  dialog->recvDelDevInfo(QStringLiteral("Z999999"));  // unknown: nothing changes
  EXPECT_EQ(dialog->NameList(), (QStringList{"B000002"}));
}

// ONVIF cameras answer no alarm log query: they are not offered, and the
// dialog says why while it leaves one out; a camera whose record changes
// kind joins or leaves the list.
TEST_F(AlarmSearchTest, OnvifCamerasAreNotOfferedAndTheDialogSaysWhy) {
  const QString why = QStringLiteral("ONVIF cameras are not listed: they keep no alarm log here.");
  EXPECT_EQ(ComboTexts(Combo()), (QStringList{"Front", "Yard"}));
  EXPECT_EQ(StatusLine(), why);
  dialog->setDevInfo(Camera("A000001", "Front", "111", "", DEVICE_TYPE_ONVIF));
  EXPECT_EQ(ComboTexts(Combo()), QStringList{"Yard"});
  dialog->setDevInfo(Camera("urn:onvif-1", "Hall", "", "PEER-H", DEVICE_TYPE_P2P));
  EXPECT_EQ(ComboTexts(Combo()), (QStringList{"Yard", "Hall"}));
  dialog->recvDelDevInfo(QStringLiteral("B000002"));
  dialog->recvDelDevInfo(QStringLiteral("urn:onvif-1"));
  // Only the ONVIF camera is left: Search says in plain words why nothing is offered.
  Range(3600, 0);
  EXPECT_EQ(Search(0), QStringList{QStringLiteral("Only P2P cameras keep an alarm log that can be read here. ONVIF "
                                                  "cameras show their alarms in the alarm table of the Preview page.")});
  EXPECT_EQ(StatusLine(), why);
  dialog->recvDelDevInfo(QStringLiteral("A000001"));
  EXPECT_EQ(StatusLine(), QString());
  EXPECT_EQ(Search(0), QStringList{QStringLiteral("Please select a device!")});
  EXPECT_TRUE(fake.SentMessages().empty());
}

TEST_F(AlarmSearchTest, RangeRulesAndCamerasThatCannotBeSearched) {
  struct Case {
    int64_t beginAgo, endAgo;
    const char* message;  // empty: sent
  };
  const Case cases[] = {
      {3600, 7200, "Start time can not later than the end of time!"},
      {7 * 86400 + 60, 0, "Search time can not longer than 7 days!"},
      {7 * 86400 - 120, -3600, ""},  // an end in the future is fine
      {600, 600, ""},                // start equal to end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const size_t before = fake.SentMessages().size();
    Range(c.beginAgo, c.endAgo);
    const QStringList shown = Search(0);
    if (*c.message) {
      EXPECT_EQ(shown, QStringList{QString::fromLatin1(c.message)});
      EXPECT_EQ(fake.SentMessages().size(), before);
    } else {
      EXPECT_TRUE(shown.isEmpty());
      EXPECT_EQ(fake.SentMessages().size(), before + 1);
      EXPECT_TRUE(dialog->Searching());
      Deliver(Status("PEER-A1", 2));  // ends it (nothing collected)
      EXPECT_EQ(Shown(), QStringList{QStringLiteral("Device has no alarm log !")});
    }
  }
  Range(3600, 0);
  // No stored password: asked for; a cancelled prompt sends nothing.
  QPasswd::SetNextPassword(QString());
  EXPECT_EQ(Search(1), QStringList{QStringLiteral("Camera password not provided,please input.")});
  EXPECT_EQ(QPasswd::TakeAsked(), (QList<QPair<QString, QString>>{{"B000002", "Yard"}}));
  EXPECT_FALSE(dialog->Searching());
  EXPECT_TRUE(stored.empty());
  fake.Set([](FakeCameraCalls& f) { f.connectResult = -3; });
  EXPECT_EQ(Search(0), QStringList{QStringLiteral("Failed to query the alarm log on the device video.")});
  fake.Set([](FakeCameraCalls& f) {
    f.connectResult = 0;
    f.deliverResult = -7;
  });
  EXPECT_EQ(Search(0), QStringList{QStringLiteral("Failed to query the alarm log on the device video.")});
  EXPECT_FALSE(dialog->Searching());  // the user may try again at once
  EXPECT_EQ(fake.SentMessages().size(), 2u);
}

// The default range is taken when the dialog is shown, ending with the end
// of that day: an alarm raised after the program started is inside it. A
// range the user set stays as set.
TEST_F(AlarmSearchTest, TheDefaultRangeFollowsTheClockUntilTheUserSetsOne) {
  auto* begin = dialog->findChild<QDateTimeEdit*>(QStringLiteral("beginTime"));
  auto* end = dialog->findChild<QDateTimeEdit*>(QStringLiteral("endTime"));
  QDateTime wall(QDate(2024, 3, 9), QTime(8, 15, 0));
  dialog->SetWallClock([&] { return wall; });
  for (const QDateTime& at : {QDateTime(QDate(2024, 3, 9), QTime(8, 15, 0)),
                              QDateTime(QDate(2024, 3, 10), QTime(23, 59, 30)),
                              QDateTime(QDate(2024, 3, 12), QTime(0, 0, 5))}) {
    SCOPED_TRACE(at.toString(Qt::ISODate).toStdString());
    wall = at;
    dialog->hide();
    dialog->show();
    EXPECT_EQ(end->dateTime(), QDateTime(at.date(), QTime(23, 59, 59)));
    EXPECT_EQ(begin->dateTime(), at.addSecs(-86400));
    EXPECT_FALSE(dialog->RangeSetByUser());
  }
  const QDateTime chosen(QDate(2024, 3, 11), QTime(12, 0, 0));
  end->setDateTime(chosen);
  wall = QDateTime(QDate(2024, 3, 13), QTime(9, 0, 0));
  dialog->hide();
  dialog->show();
  EXPECT_TRUE(dialog->RangeSetByUser());
  EXPECT_EQ(end->dateTime(), chosen);
}

// Kept open over midnight, the dialog searches the new day: Search takes the
// default range from the clock again (opened at 23:57, an alarm of 00:00:29
// is inside the next search), until the user sets a time.
TEST_F(AlarmSearchTest, ADialogKeptOpenOverMidnightSearchesTheNewDay) {
  QDateTime wall(QDate(2026, 12, 16), QTime(23, 57, 0));
  dialog->SetWallClock([&] { return wall; });
  struct Step {
    QDateTime at;
    QDateTime begin, end;  // of the query sent
  } const steps[] = {
      {QDateTime(QDate(2026, 12, 16), QTime(23, 57, 0)), QDateTime(QDate(2026, 12, 15), QTime(23, 57, 0)),
       QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59))},
      {QDateTime(QDate(2026, 12, 17), QTime(0, 0, 40)), QDateTime(QDate(2026, 12, 16), QTime(0, 0, 40)),
       QDateTime(QDate(2026, 12, 17), QTime(23, 59, 59))},
  };
  size_t sent = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.toString(Qt::ISODate).toStdString());
    wall = step.at;
    ASSERT_TRUE(Search(0).isEmpty());
    ASSERT_EQ(fake.SentMessages().size(), ++sent);
    const QByteArray& b = fake.SentMessages().back().body;
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(cammsg::ReadLe32(b.constData() + 40)), step.begin);
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(cammsg::ReadLe32(b.constData() + 44)), step.end);
    // The camera answers what its log holds in the range asked for.
    const QDateTime alarm(QDate(2026, 12, 17), QTime(0, 0, 29));
    if (alarm <= step.end)
      Deliver(Batch("PEER-A1", {{2, static_cast<uint32_t>(alarm.toSecsSinceEpoch()), 1, "m"}}));
    Deliver(Status("PEER-A1", 2));
    EXPECT_FALSE(dialog->Searching());
    Shown();  // what the search found, or that it found nothing
  }
  EXPECT_EQ(Table()->rowCount(), 1);  // the alarm after midnight is found by the second search
  EXPECT_FALSE(dialog->RangeSetByUser());

  // A range the user set is searched as set, also the next day.
  auto* end = dialog->findChild<QDateTimeEdit*>(QStringLiteral("endTime"));
  const QDateTime chosen(QDate(2026, 12, 17), QTime(0, 0, 10));
  end->setDateTime(chosen);
  wall = QDateTime(QDate(2026, 12, 18), QTime(9, 0, 0));
  ASSERT_TRUE(Search(0).isEmpty());
  EXPECT_EQ(QDateTime::fromSecsSinceEpoch(cammsg::ReadLe32(fake.SentMessages().back().body.constData() + 44)), chosen);
}

TEST_F(AlarmSearchTest, BatchesOfTheSearchedCameraFillTheTableNewestFirstOnce) {
  Range(3600, 0);
  ASSERT_TRUE(Search(0).isEmpty());
  ASSERT_EQ(fake.SentMessages().size(), 1u);
  const FakeCameraCalls::Sent query = fake.SentMessages()[0];
  EXPECT_EQ(query.peer, "PEER-A1");
  EXPECT_EQ(query.type, 127u);
  const QByteArray& b = query.body;
  const uint32_t number = cammsg::ReadLe32(b.constData() + 36);
  const uint32_t start = cammsg::ReadLe32(b.constData() + 40), end = cammsg::ReadLe32(b.constData() + 44);
  EXPECT_EQ(int64_t(end) - int64_t(start), 3600);
  EXPECT_EQ(b.toHex(), cammsg::AlarmQueryBody("111", number, start, end, VelkoSettings::Instance().DigestTag().toUtf8())
                           .toHex());

  const uint32_t t = 1700000000;
  Deliver(Batch("PEER-A1", {{2, t + 10, 1, "a"}, {1, t + 30, 2, "b"}}));
  // The same entry again at another time, and a new one: the repeat is dropped.
  Deliver(Batch("PEER-A1", {{2, t + 99, 1, "a"}, {31, t + 20, 3, "c"}}));
  // Another camera, a count larger than the body, a short status: dropped.
  Deliver(Batch("PEER-B2", {{11, t + 50, 4, "x"}}));
  Deliver(Batch("PEER-A1", {{12, t + 60, 5, "y"}}, 2));
  Deliver(Status("PEER-A1", 2, 3));
  Deliver(Status("PEER-B2", 2));
  Deliver(Status("PEER-A1", 5));  // only logged
  EXPECT_TRUE(dialog->Searching());
  EXPECT_EQ(Table()->rowCount(), 0);
  Deliver(Status("PEER-A1", 3));
  EXPECT_FALSE(dialog->Searching());
  ASSERT_EQ(Table()->rowCount(), 3);
  EXPECT_EQ(Row(0), (QStringList{"1", "A000001", LocalTime(t + 30), "External sensor alarm"}));
  EXPECT_EQ(Row(1), (QStringList{"2", "A000001", LocalTime(t + 20), "Human detect alarm"}));
  EXPECT_EQ(Row(2), (QStringList{"3", "A000001", LocalTime(t + 10), "Motion detect alarm"}));
  // A second end, and batches after the end, change nothing.
  Deliver(Batch("PEER-A1", {{32, t + 90, 9, "late"}}));
  Deliver(Status("PEER-A1", 2));
  EXPECT_EQ(Table()->rowCount(), 3);
  EXPECT_TRUE(Shown().isEmpty());
  EXPECT_EQ(QAlarmSearch::alarmTypeName(99), QStringLiteral("Other alarm"));
}

// A wrong password: the user is asked, the password goes to the main window
// and the camera is asked again with it.
TEST_F(AlarmSearchTest, AWrongPasswordIsAskedForStoredAndTheQueryRepeated) {
  Range(3600, 0);
  ASSERT_TRUE(Search(0).isEmpty());
  QPasswd::SetNextPassword(QStringLiteral("222"));
  Deliver(Status("PEER-A1", 4));
  EXPECT_EQ(Shown(), QStringList{QStringLiteral("Camera password is incorrect, please input the correct password")});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Working(); }, 30000));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szPasswd), QByteArray("222"));
  EXPECT_EQ(stored[0].nStream, 2);  // the record goes up whole
  ASSERT_EQ(fake.SentMessages().size(), 2u);
  const QByteArray again = fake.SentMessages()[1].body;
  EXPECT_EQ(again.left(32), cammsg::Digest("222", cammsg::ReadLe32(again.constData() + 36),
                                           VelkoSettings::Instance().DigestTag().toUtf8()));
  EXPECT_TRUE(dialog->Searching());
}

// A camera that never ends its answer: the search ends after the answer time
// (each batch gives it more), shows what came and Search works again.
TEST_F(AlarmSearchTest, ACameraThatStopsAnsweringEndsTheSearch) {
  Range(3600, 0);
  ASSERT_TRUE(Search(0).isEmpty());
  now += QAlarmSearch::kAnswerTime - std::chrono::seconds(1);
  Deliver(Batch("PEER-A1", {{2, 1700000000, 1, "a"}}));
  now += QAlarmSearch::kAnswerTime - std::chrono::seconds(1);
  dialog->ExpireSearch();
  EXPECT_TRUE(dialog->Searching());
  EXPECT_TRUE(Search(0).isEmpty());  // ignored while it runs
  EXPECT_EQ(fake.SentMessages().size(), 1u);
  now += std::chrono::seconds(1);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  dialog->ExpireSearch();
  EXPECT_FALSE(dialog->Searching());
  EXPECT_EQ(Shown(), QStringList{QStringLiteral(
                         "The alarm log of camera A000001 may be incomplete: the camera stopped answering.")});
  EXPECT_EQ(Table()->rowCount(), 1);
  // Usable again; a camera that says nothing at all is told as such.
  ASSERT_TRUE(Search(0).isEmpty());
  EXPECT_EQ(fake.SentMessages().size(), 2u);
  now += QAlarmSearch::kAnswerTime;
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  dialog->ExpireSearch();
  EXPECT_EQ(Shown(), QStringList{QStringLiteral("Camera A000001 did not answer the alarm log query in time.")});
  EXPECT_EQ(Table()->rowCount(), 0);
}

// The camera's answers carry no sequence number. What arrived before the
// query went out (late answers of an earlier search, still on their way to
// the dialog when Search was pressed) neither ends nor fills the new search;
// what arrives after it counts.
TEST_F(AlarmSearchTest, AnswersThatArrivedBeforeTheQueryWentOutCountForNothing) {
  Range(3600, 0);
  ASSERT_TRUE(Search(0).isEmpty());
  now += QAlarmSearch::kAnswerTime;  // the camera is slow: the first search gives up
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  dialog->ExpireSearch();
  EXPECT_EQ(Shown(), QStringList{QStringLiteral("Camera A000001 did not answer the alarm log query in time.")});
  const uint32_t t = 1700000000;
  const P2pMessage_S late[] = {Batch("PEER-A1", {{2, t + 10, 1, "first search"}}), Status("PEER-A1", 2)};
  ASSERT_TRUE(Search(0).isEmpty());
  ASSERT_EQ(fake.SentMessages().size(), 2u);
  for (const P2pMessage_S& m : late) Deliver(m);
  EXPECT_TRUE(dialog->Searching());
  EXPECT_EQ(dialog->CollectedCount(), 0);
  Deliver(Batch("PEER-A1", {{31, t + 20, 2, "second search"}}));
  Deliver(Status("PEER-A1", 2));
  EXPECT_FALSE(dialog->Searching());
  ASSERT_EQ(Table()->rowCount(), 1);
  EXPECT_EQ(Row(0), (QStringList{"1", "A000001", LocalTime(t + 20), "Human detect alarm"}));
  EXPECT_TRUE(Shown().isEmpty());
}

// The camera may answer before the worker has reported that the query went
// out: its batches and status still count.
TEST_F(AlarmSearchTest, AnAnswerThatOvertakesTheSendReportStillCounts) {
  Range(3600, 0);
  fake.CloseGate();
  Combo()->setCurrentIndex(0);
  dialog->on_searchButton_clicked();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.SentMessages().size() == 1; }, 30000));
  EXPECT_TRUE(dialog->Working());
  Deliver(Batch("PEER-A1", {{2, 1700000000, 1, "a"}}));
  Deliver(Status("PEER-A1", 2));
  fake.OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->Working(); }, 30000));
  EXPECT_FALSE(dialog->Searching());
  EXPECT_EQ(Table()->rowCount(), 1);
  EXPECT_TRUE(Shown().isEmpty());
}

}  // namespace
