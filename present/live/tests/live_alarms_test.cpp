// The live page's camera alarms: the alarm table, which alarms record,
// and subscribing and unsubscribing devices through the event library's
// calls (the page going while cameras do not answer: realvideo_test).
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "LiveAlarms.h"
#include "test_log.h"

namespace {

EVENT_alarm_info Alarm(const char* id, const char* time, int32_t type) {
  EVENT_alarm_info a{};
  std::strcpy(a.szEventId, id);
  std::strcpy(a.szTime, time);
  a.nAlarmType = type;
  return a;
}

QString Text(const QTableView& table, int row, int column) {
  return table.model()->index(row, column).data().toString();
}

TEST(LiveAlarmTable, NewestFirstNumberedWithTypeTexts) {
  QTableView table;
  LiveAlarms::SetupTable(&table);
  ASSERT_EQ(table.model()->columnCount(), 4);
  const char* headers[] = {"No.", "Time", "Alarm type", "Device UUID"};
  const int widths[] = {80, 200, 160};
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(table.model()->headerData(c, Qt::Horizontal).toString(), QLatin1String(headers[c]));
  for (int c = 0; c < 3; ++c) EXPECT_EQ(table.columnWidth(c), widths[c]);
  EXPECT_FALSE(table.verticalHeader()->isVisible());
  EXPECT_EQ(table.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(table.focusPolicy(), Qt::NoFocus);

  struct Case {
    EVENT_alarm_info alarm;
    const char* typeText;
  };
  const Case cases[] = {
      {Alarm("urn:uuid:CAM1", "2024-03-10T08:30:15Z", 1), "Video block alarm"},
      {Alarm("urn:uuid:CAM2", "T2", 2), "IO Alarm"},
      {Alarm("urn:uuid:CAM3", "T3", 3), "Motion Detection alarm"},
      {Alarm("urn:uuid:CAM4", "T4", 7), "Disarm"},
      {Alarm("urn:uuid:CAM5", "T5", 0), "Disarm"},
  };
  for (const Case& c : cases) LiveAlarms::AddAlarmRow(&table, c.alarm);
  const int n = int(std::size(cases));
  ASSERT_EQ(table.model()->rowCount(), n);
  for (int i = 0; i < n; ++i) {
    const int row = n - 1 - i;  // the newest on top
    const Case& c = cases[i];
    EXPECT_EQ(Text(table, row, 0), QString::number(row + 1)) << i;
    EXPECT_EQ(Text(table, row, 1), QLatin1String(c.alarm.szTime)) << i;
    EXPECT_EQ(Text(table, row, 2), QLatin1String(c.typeText)) << i;
    EXPECT_EQ(Text(table, row, 3), QStringLiteral("CAM%1").arg(i + 1)) << i;
    EXPECT_EQ(table.model()->index(row, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter)) << i;
  }
  EXPECT_EQ(LiveAlarms::DeviceOfRow(table.model()->index(2, 0)), QStringLiteral("CAM3"));
  EXPECT_TRUE(LiveAlarms::DeviceOfRow(QModelIndex()).isEmpty());
  EXPECT_TRUE(testlog::Contains("Index is invalid!!!"));
}

// A chatty camera's alarms: the table keeps the newest rows only, and a new
// alarm inserts one row and (when full) removes the oldest, touching no
// other row (the numbers follow from the places).
TEST(LiveAlarmTable, KeepsTheNewestRowsAndAddsWithoutTouchingTheOthers) {
  AlarmTableModel model(nullptr, 5);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  for (int i = 1; i <= 12; ++i) {
    const QByteArray id = "urn:uuid:CAM" + QByteArray::number(i);
    model.Add(Alarm(id.constData(), "T", 3));
  }
  ASSERT_EQ(model.rowCount(), 5);
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(model.index(row, 0).data().toString(), QString::number(row + 1));
    EXPECT_EQ(model.index(row, 3).data().toString(), QStringLiteral("CAM%1").arg(12 - row));
  }
  ASSERT_EQ(inserted.size(), 12);
  for (const QList<QVariant>& args : inserted) EXPECT_EQ(args.at(1).toInt(), 0) << "not inserted at the top";
  ASSERT_EQ(removed.size(), 7);
  for (const QList<QVariant>& args : removed) EXPECT_EQ(args.at(1).toInt(), 4) << "not the oldest removed";
  EXPECT_EQ(changed.size(), 0) << "existing rows were rewritten";

  // The page's table has a bound too.
  QTableView table;
  LiveAlarms::SetupTable(&table);
  for (int i = 0; i < AlarmTableModel::kMaxRows + 100; ++i) LiveAlarms::AddAlarmRow(&table, Alarm("urn:uuid:C", "T", 1));
  EXPECT_EQ(table.model()->rowCount(), AlarmTableModel::kMaxRows);
}

TEST(LiveAlarmTable, RecordAlarmTypeChoosesWhatRecords) {
  struct Case {
    int recordType;
    int32_t alarmType;
    bool records;
  };
  const Case cases[] = {{0, 3, false}, {0, 0, false}, {1, 1, true}, {1, 3, true}, {1, 0, true},
                        {3, 3, true},  {3, 1, false}, {3, 0, false}, {2, 2, true}};
  for (const Case& c : cases)
    EXPECT_EQ(LiveAlarms::RecordsAlarm(c.recordType, c.alarmType), c.records) << c.recordType << " " << c.alarmType;
}

// The event library's calls, answered by a script: which addresses take a
// subscription.
struct FakeAlertis {
  static FakeAlertis* current;
  std::mutex lock;  // guards the members below
  std::condition_variable changed;
  std::vector<std::string> accepts;  // addresses that subscribe
  std::vector<std::string> hangs;    // addresses whose subscription hangs until it is ended
  std::vector<std::string> calls;    // "S addr source", "U addr", "C", "B set"/"B null"
  static int STDCALL Subscribe(const char* addr, const char* source, int32_t kind) {
    std::unique_lock<std::mutex> g(current->lock);
    current->calls.push_back(std::string("S ") + addr + " " + source + " " + std::to_string(kind));
    current->changed.notify_all();
    if (std::find(current->hangs.begin(), current->hangs.end(), addr) != current->hangs.end()) {
      // Like the library: the subscription is known while it is made, and
      // ending it stops the call.
      const std::string ended = std::string("U ") + addr;
      current->changed.wait(g, [&] {
        return std::find(current->calls.begin(), current->calls.end(), ended) != current->calls.end();
      });
      return ALERTIS_ERR_SUBSCRIBE;
    }
    for (const auto& a : current->accepts)
      if (a == addr) return 0;
    return ALERTIS_ERR_SUBSCRIBE;
  }
  static int STDCALL Unsubscribe(const char* addr) {
    std::lock_guard<std::mutex> g(current->lock);
    current->calls.push_back(std::string("U ") + addr);
    current->changed.notify_all();
    return 0;
  }
  // Records the address and the time the camera is given ("W addr ms").
  static int STDCALL UnsubscribeWithin(const char* addr, int32_t withinMs) {
    std::lock_guard<std::mutex> g(current->lock);
    current->calls.push_back(std::string("W ") + addr + " " + std::to_string(withinMs));
    current->changed.notify_all();
    return 0;
  }
  static int STDCALL Cleanup() {
    std::lock_guard<std::mutex> g(current->lock);
    current->calls.push_back("C");
    return 0;
  }
  static int STDCALL SetCallback(AlertisAlarmCallback cb, void*) {
    std::lock_guard<std::mutex> g(current->lock);
    current->calls.push_back(cb ? "B set" : "B null");
    return 0;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
  // The calls that name text, in order.
  std::vector<std::string> CallsWith(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& c : Calls())
      if (c.find(text) != std::string::npos) out.push_back(c);
    return out;
  }
};
FakeAlertis* FakeAlertis::current = nullptr;

DvrListInfo_s Device(const char* id, const char* addr) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof d);
  std::strcpy(d.devInfo.szDevId, id);
  std::strcpy(d.devInfo.szAddr, addr);
  return d;
}

TEST(LiveAlarmSubscriptions, OncePerAddressRetriedAt8090AndEndedWhereMade) {
  testlog::Clear();
  FakeAlertis fake;
  FakeAlertis::current = &fake;
  const AlertisCalls calls{&FakeAlertis::Subscribe, &FakeAlertis::Unsubscribe, &FakeAlertis::Cleanup,
                           &FakeAlertis::SetCallback};
  const std::string a = "http://10.0.0.5:8899/onvif/device_service", a8090 = "http://10.0.0.5:8090/onvif/device_service",
                    b = "http://10.0.0.6/onvif/device_service";
  fake.accepts = {a8090};
  {
    LiveAlarms alarms(nullptr, calls);
    alarms.Subscribe(Device("CAM1", a.c_str()));
    alarms.Subscribe(Device("CAM1", a.c_str()));  // entered already: no second subscription
    alarms.Subscribe(Device("CAM2", b.c_str()));  // refused at its address (and there is no 8899 in it)
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarms.Pending() == 0; }, 30000));
    EXPECT_TRUE(testlog::Contains("Subscribe  device(urn:uuid:CAM2) failed, ret(-2)!!!"));
    EXPECT_EQ(alarms.Subscribed().keys(), QStringList{QString::fromStdString(a)});
    // A failed device is tried again by its next call.
    fake.accepts.push_back(b);
    alarms.Subscribe(Device("CAM2", b.c_str()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarms.Pending() == 0; }, 30000));
    EXPECT_EQ(alarms.Subscribed().size(), 2);
    alarms.Subscribe(Device("", b.c_str()));  // no id: nothing
  }
  // Each device's calls in order (devices are subscribed at the same time).
  EXPECT_EQ(fake.CallsWith("CAM1"), (std::vector<std::string>{"S " + a + " urn:uuid:CAM1 3",
                                                               "S " + a8090 + " urn:uuid:CAM1 3"}));
  EXPECT_EQ(fake.CallsWith("CAM2"), (std::vector<std::string>{"S " + b + " urn:uuid:CAM2 3",
                                                               "S " + b + " urn:uuid:CAM2 3",
                                                               "S " + b + " urn:uuid:CAM2 3"}));
  std::vector<std::string> got = fake.Calls();
  ASSERT_EQ(got.size(), 1u + 5u + 4u);  // the callback, five subscriptions, two ends, the callback gone, clean-up
  EXPECT_EQ(got.front(), "B set");
  // The unsubscriptions (at the same time, in any order), then the callback
  // goes and one clean-up ends it.
  std::vector<std::string> tail(got.end() - 4, got.end() - 2);
  std::sort(tail.begin(), tail.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"U " + a8090, "U " + b}));
  EXPECT_EQ(got[got.size() - 2], "B null");
  EXPECT_EQ(got.back(), "C");
  FakeAlertis::current = nullptr;
}

// A camera that hangs while it is subscribed holds up only itself: the
// cameras after it are subscribed meanwhile, and the page going ends the
// hanging subscription too.
TEST(LiveAlarmSubscriptions, AHangingCameraHoldsUpNoOther) {
  FakeAlertis fake;
  FakeAlertis::current = &fake;
  const AlertisCalls calls{&FakeAlertis::Subscribe, &FakeAlertis::Unsubscribe, &FakeAlertis::Cleanup,
                           &FakeAlertis::SetCallback};
  const std::string hanging = "http://10.0.0.7/onvif/device_service";
  std::vector<std::string> others;
  for (int i = 0; i < 4; ++i) others.push_back("http://10.0.1." + std::to_string(i + 1) + "/onvif/device_service");
  fake.hangs = {hanging};
  fake.accepts = others;
  {
    LiveAlarms alarms(nullptr, calls);
    alarms.Subscribe(Device("HANG", hanging.c_str()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.CallsWith("HANG").empty(); }, 30000));
    for (int i = 0; i < 4; ++i) alarms.Subscribe(Device(("CAM" + std::to_string(i)).c_str(), others[i].c_str()));
    // The others are subscribed while the hanging one still waits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          size_t made = 0;
          for (const std::string& a : others) made += !fake.CallsWith("S " + a).empty();
          return made == others.size() && alarms.Pending() == 1;
        },
        30000))
        << alarms.Pending() << " subscriptions still being made";
    EXPECT_EQ(alarms.Subscribed().size(), 5);
  }
  const std::vector<std::string> got = fake.Calls();
  for (const std::string& a : others) EXPECT_NE(std::find(got.begin(), got.end(), "U " + a), got.end()) << a;
  EXPECT_NE(std::find(got.begin(), got.end(), "U " + hanging), got.end());
  EXPECT_EQ(got.back(), "C");
  FakeAlertis::current = nullptr;
}

// Ending the page gives every camera what is left of one deadline that
// starts as the ending begins: never more than the library's own bound.
TEST(LiveAlarmSubscriptions, EveryEndKeepsTheDeadlineTheEndingStarted) {
  FakeAlertis fake;
  FakeAlertis::current = &fake;
  const AlertisCalls calls{&FakeAlertis::Subscribe, &FakeAlertis::Unsubscribe, &FakeAlertis::Cleanup,
                           &FakeAlertis::SetCallback, &FakeAlertis::UnsubscribeWithin};
  std::vector<std::string> addrs;
  for (int i = 0; i < 5; ++i) addrs.push_back("http://10.0.2." + std::to_string(i + 1) + "/onvif/device_service");
  fake.accepts = addrs;
  const auto start = std::chrono::steady_clock::now();
  {
    LiveAlarms alarms(nullptr, calls);
    for (int i = 0; i < 5; ++i) alarms.Subscribe(Device(("CAM" + std::to_string(i)).c_str(), addrs[i].c_str()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarms.Pending() == 0; }, 30000));
    alarms.BeginEnd();
  }
  const long long spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& a : addrs) {
    const std::vector<std::string> ends = fake.CallsWith("W " + a + " ");
    ASSERT_EQ(ends.size(), 1u) << a;
    const int within = std::stoi(ends[0].substr(ends[0].rfind(' ') + 1));
    EXPECT_GE(within, 0);
    EXPECT_LE(within, ALERTIS_END_LIMIT_MS);
    EXPECT_GE(within, ALERTIS_END_LIMIT_MS - spent);  // what was left of it, no less
    EXPECT_TRUE(fake.CallsWith("U " + a).empty()) << "no end without the deadline";
  }
  FakeAlertis::current = nullptr;
}

}  // namespace
