// The alarm log search: a P2P camera's own alarm log for a time range of at
// most the last seven days. The query (message 127, with the digest of the
// camera password) goes out off the GUI thread; the camera answers with any
// number of batches (129) and one status (130): 2 or 3 end the search and
// fill the table newest first, 4 says the password is wrong (the user is
// asked for it, it is stored through the main window and the camera asked
// again).
//
// Only the camera being searched is listened to, and only while its search
// runs: batches and statuses from any other camera, after the end, or with a
// body shorter than it says are dropped, and a repeated entry (same text,
// type and index) is taken once. The answers carry no sequence number, so
// an answer counts only when it arrived after the query went out (the
// arrival order of p2parrivals.h): a late answer of an earlier search never
// ends or fills a new one. A camera that stops answering ends the search
// after kAnswerTime without a batch or status (injectable clock), so Search
// never stays dead.
//
// Only P2P cameras keep an alarm log the dialog can read: ONVIF cameras are
// not offered (their alarms reach the live page's alarm table), and the
// dialog says so while it leaves any out. The cameras are chosen by name;
// each combo box item keeps its camera ID, so two cameras of one name are
// both searchable.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QSet>
#include <QStringList>

#include "cameracalls.h"
#include "cameramessages.h"
#include "devicerecords.h"

class QTimer;

namespace Ui {
class QAlarmSearch;
}

// One camera the dialog can search (copied from its DeviceInfo_s).
struct AlarmDevInfo_s {
  DeviceInfo_s device;  // the whole record: what goes up when a typed password is stored
};

// One collected entry: the camera ID and the entry as received.
struct AlarmLogEntry_s {
  char szDevId[64];
  cammsg::P2pAlarmLogItem_S item;
};

class QAlarmSearch : public QDialog {
  Q_OBJECT
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit QAlarmSearch(CameraCalls calls, QWidget* parent = nullptr);
  ~QAlarmSearch() override;

  // A camera came online or its record changed (an ONVIF camera is only
  // counted as left out).
  void setDevInfo(DvrListInfo_s device);
  // Sends the query for the chosen camera (start and end: seconds since 1970
  // UTC); askPassword: ask the user for the password first.
  void SearchAlarmLog(bool askPassword, uint32_t start, uint32_t end);
  void InsertToTable();
  void clearTable();
  static QString alarmTypeName(uint32_t type);

  // ---- for tests -------------------------------------------------------------
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  // The wall clock the default time range is taken from (and the seven days
  // a search may reach back are counted on).
  void SetWallClock(std::function<QDateTime()> now);
  bool RangeSetByUser() const { return m_rangeSetByUser; }
  static constexpr std::chrono::seconds kAnswerTime{30};
  bool Searching() const { return m_searching; }
  bool Working() const { return m_working; }  // the session set-up or sending is under way
  QStringList NameList() const { return m_nameList; }
  int CollectedCount() const { return static_cast<int>(m_collected.size()); }

 signals:
  void sendDevProperty(DeviceInfo_s device);
  void SendUpdateDeviceComboBox(QString devId);
  void SendReplaceDeviceComboBox(QString devId);
  void SendSyncStatus(int status);

 public slots:
  void on_searchButton_clicked();
  void on_closeButton_clicked();
  void recvDelDevInfo(QString devId);
  void recvP2pMessage(P2pMessage_S message);
  void RecvUpdateDeviceComboBox(QString devId);
  void RecvReplaceDeviceComboBox(QString devId);
  void RecvSyncStatus(int status);
  // Ends a search whose camera has stopped answering.
  void ExpireSearch();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  using Identity = std::tuple<QByteArray, uint32_t, int32_t>;  // text, type, index
  using SortKey = std::tuple<uint32_t, QByteArray, uint32_t, int32_t>;  // time, then the identity

  void Message(const QString& text);
  void SetHeaderLabels();
  void RefreshComboTexts();
  void SetStatus(const QString& status);
  // The status line while no search runs: why ONVIF cameras are missing, if any are.
  void ShowIdle();
  // Takes a listed camera out of urlHash, nameList and the combo box.
  bool Unlist(const QString& key);
  void EndSearch();
  // The default range: the last 24 hours, up to the end of today (an alarm
  // raised while the dialog is open is found as well). Taken again when the
  // dialog is shown and at every search until the user sets a time, so a
  // dialog kept open over midnight searches the new day.
  void SetDefaultRange();

  Ui::QAlarmSearch* ui;
  CameraCalls m_calls;
  QTimer* m_expiry = nullptr;
  Clock m_clock;
  std::function<QDateTime()> m_wallClock;
  bool m_rangeSetByUser = false;  // the user changed a time: it stays as set
  bool m_settingRange = false;    // the dialog is setting the default range
  QHash<QString, AlarmDevInfo_s> m_urlHash;  // camera ID -> camera, passwords plain
  QStringList m_nameList;                    // the camera IDs in combo box order
  QSet<QString> m_leftOut;                   // the ONVIF cameras reported: no alarm log to read
  std::set<Identity> m_seen;
  std::map<SortKey, AlarmLogEntry_s> m_collected;
  // The search under way (GUI thread only, like everything here).
  bool m_working = false;
  bool m_searching = false;
  QByteArray m_searchId, m_searchPeer;
  // The arrival count noted just before the query went out (kNotSent until
  // then): the search's answers are numbered above it. Set by the worker.
  static constexpr uint64_t kNotSent = UINT64_MAX;
  std::shared_ptr<std::atomic<uint64_t>> m_sentAfter;
  std::chrono::steady_clock::time_point m_deadline;
  unsigned m_search = 0;  // counts queries; a late result of an abandoned one is dropped
};
