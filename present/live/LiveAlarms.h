// The live page's camera alarms: subscribing every ONVIF camera to its
// events with the event library (Alertis), the alarm table (newest first, a
// bounded number of rows) and handing alarms to the wall's recording control
// by the record alarm type. The page owns one; its hooks are setDevInfo (Subscribe), the alarm
// signal (Alarm) and its destructor (this object's).
//
// Each device is subscribed on a thread of its own (a camera that does not
// answer must hold up neither the GUI thread, nor the device probe, nor the
// subscriptions of other cameras); alarms come from the event library's
// threads as the signal sendAlarmInfor and are handled on the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "alertis.h"
#include "devicerecords.h"

class QModelIndex;
class QTableView;
class QVideoOnly;

Q_DECLARE_METATYPE(EVENT_alarm_info)

// The event library's calls the page makes (tests put others behind them).
struct AlertisCalls {
  decltype(&ONVIF_EVENT_SDK_Subscribe) Subscribe;
  decltype(&ONVIF_EVENT_SDK_Unsubscribe) Unsubscribe;
  decltype(&ONVIF_EVENT_SDK_Cleanup) Cleanup;
  decltype(&ONVIF_EVENT_SDK_SetAlarmCallback) SetAlarmCallback;
  // Unsubscribe by a deadline (null: Unsubscribe, bounded by the library).
  decltype(&ONVIF_EVENT_SDK_UnsubscribeWithin) UnsubscribeWithin = nullptr;
};
const AlertisCalls& LibraryAlertisCalls();

// The alarm table's rows: the newest alarm is row 0, numbered 1; at most
// maxRows are kept (the oldest goes). Adding an alarm costs the same however
// many rows there are: a row's number comes from its place, so no other row
// changes. GUI thread.
class AlarmTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int kMaxRows = 2000;
  explicit AlarmTableModel(QObject* parent = nullptr, int maxRows = kMaxRows);

  void Add(const EVENT_alarm_info& alarm);
  // The texts of the columns after a language change.
  void Retranslate();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  struct Row {
    QString time;
    int32_t type;
    QString device;
  };
  const int maxRows_;
  std::deque<Row> rows_;  // oldest first: row r of the table is rows_[size - 1 - r]
};

class LiveAlarms : public QObject {
  Q_OBJECT
 public:
  explicit LiveAlarms(QObject* parent = nullptr, const AlertisCalls& calls = LibraryAlertisCalls());
  // Ends every subscription (as made, and the one being made) at the same
  // time, then releases the event library: bounded by the library's limit
  // for one unsubscription from the moment the ending began, however many
  // cameras do not answer.
  ~LiveAlarms() override;
  // GUI thread: begins to end every subscription (as the destructor) and
  // returns at once; no subscription is made from then on. Every end has
  // the one deadline that starts here, so the rest of the closing runs
  // meanwhile and the destructor waits at most what is left of it.
  void BeginEnd();

  // Any thread: subscribes the device once, at its service address, else at
  // that address with port 8899 replaced by 8090; a failure lets a later call
  // try again.
  void Subscribe(const DvrListInfo_s& device);
  // Subscriptions still being made (tests).
  int Pending();
  // service address (as the shell gave it) -> device id, for the subscribed
  // devices and those being subscribed.
  QHash<QString, QString> Subscribed();

  // The alarm table's model (an AlarmTableModel), columns, sizes and looks.
  static void SetupTable(QTableView* table);
  // Adds the alarm as row 0 (numbered 1; the others count on).
  static void AddAlarmRow(QTableView* table, const EVENT_alarm_info& alarm);
  // The device id of a table row (its "Device UUID" column); empty for an
  // invalid index.
  static QString DeviceOfRow(const QModelIndex& index);
  // The alarm's device id: szEventId behind "urn:uuid:".
  static QString DeviceOfAlarm(const EVENT_alarm_info& alarm);
  // The alarm type's text in the table.
  static QString TypeText(int32_t alarmType);
  // Whether the record alarm type asks for a recording of this alarm: 1
  // every alarm, 0 none, any other value that alarm type only.
  static bool RecordsAlarm(int recordAlarmType, int32_t alarmType);

  // GUI thread: a new alarm: its row, and the recording control. An alarm's
  // end (a type other than 1 to 3) ends the device's alarm recording
  // whenever alarms record at all.
  static void Alarm(QTableView* table, QVideoOnly* wall, int recordAlarmType, const EVENT_alarm_info& alarm);

 signals:
  // An alarm of the event library (from its threads).
  void sendAlarmInfor(EVENT_alarm_info alarm);

 private:
  struct Job {
    QString addr, id;
  };
  static void STDCALL AlarmCallback(const EVENT_alarm_info* alarm, void* user);
  void Run(int number, Job job);  // a job's own thread
  int SubscribeAt(const QString& addr, const QByteArray& source);
  void CancelInFlight(const QString& addr);
  // Ends the subscription at address by endBy_ (after stop_ was set).
  int EndOne(const char* address) const;

  const AlertisCalls calls_;
  std::mutex lock_;  // guards the members below
  std::condition_variable wake_;
  QHash<QString, QString> subscribeHash_;  // address as given -> device id
  QHash<QString, QString> madeAt_;         // address as given -> address the subscription was made at
  QSet<QString> inFlight_;                 // the addresses the event library is subscribing now
  int pending_ = 0;                        // jobs not yet ended
  bool stop_ = false;
  int nextJob_ = 0;
  std::map<int, std::thread> threads_;  // the jobs' threads by number
  std::vector<int> ended_;              // numbers of jobs whose threads have ended (to be joined)
  std::vector<std::thread> enders_;     // GUI thread's: the ends BeginEnd started
  bool ending_ = false;                 // GUI thread's
  // Under lock_ with stop_ (read after it was seen set): when every end
  // must be done.
  std::chrono::steady_clock::time_point endBy_;
};
