/*
 * The alarm log dialog lists the P2P cameras of the device list in a combo box keyed by camera ID,
 * asks the chosen camera for its alarm log over a time range and fills the table from the answer.
 * ONVIF cameras are kept out of the list and remembered in m_leftOut only so the status line and
 * messages can explain their absence. A search runs in stages: on_searchButton_clicked checks the
 * range, SearchAlarmLog gets a password and sends the query in a background job, recvP2pMessage
 * gathers answer batches, and RecvSyncStatus or the ExpireSearch timer ends it and calls
 * InsertToTable. m_working covers the send and m_searching the wait for answers, and a new search
 * is refused while either is set. The counter m_search lets a late job result of an older search
 * be ignored, and m_sentAfter drops messages that arrived before the query went out.
 */
#include "alarmsearch.h"

#include <cstring>

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableWidgetItem>
#include <QTimer>

#include "backgroundjob.h"
#include "celltips.h"
#include "log.h"
#include "messagebox.h"
#include "p2parrivals.h"
#include "passwd.h"
#include "settings.h"
#include "textcodec.h"
#include "titledrag.h"
#include "ui_alarmsearch.h"

namespace {

// Seven days in seconds (604800). It is compared with now minus the begin time, so only how far
// back the range starts is bounded.
constexpr int64_t kMaxRangeSeconds = 7 * 24 * 3600;
// Column 3 items keep their raw alarm type under this role so changeEvent can name them again in a
// new language.
constexpr int kAlarmTypeRole = Qt::UserRole + 1;  // the alarm type of a row, to name it again in another language

// The background job's result, handed to the GUI-side callback. At stage 0, rc is deliverMsg's
// non-negative result.
struct Sent {
  int stage = 0;  // 0 sent, 1 no session, 2 the send failed
  int32_t rc = 0;
};

// Makes sure a session to the camera is up: 0, else the failure. Blocks.
int32_t SessionUp(const CameraCalls& calls, P2pClientHandle handle, const char* peer) {
  // Without a client handle nothing can be tried, and -101 marks that case apart from the connect
  // results.
  if (!handle) {
    Log(LOG_ERROR, "%s(%d):handle is NULL!!!", "QAlarmSearch::SearchAlarmLog", __LINE__);
    return -101;
  }
  // Starts as all ones, so a missing getSessionStatus, or one that leaves the value alone, falls
  // through to a connect attempt.
  uint32_t status = static_cast<uint32_t>(-1);
  if (calls.getSessionStatus) calls.getSessionStatus(handle, peer, &status);
  if (status == kSessionUp) return 0;
  // Gives 0 when the connect succeeds. Without connectPeer the result is -1, which the caller
  // treats as a failed session.
  return calls.connectPeer ? calls.connectPeer(handle, peer) : -1;
}

// The new item has no owner until setItem gives it to the table.
QTableWidgetItem* Centred(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  return item;
}

}  // namespace

constexpr std::chrono::seconds QAlarmSearch::kAnswerTime;

QAlarmSearch::QAlarmSearch(CameraCalls calls, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::QAlarmSearch), m_calls(std::move(calls)) {
  ui->setupUi(this);
  new CTitleDrag(this, ui->titleLabel->height());
  QTableWidget* table = ui->alarmTable;
  table->setColumnCount(4);
  SetHeaderLabels();
  table->verticalHeader()->hide();
  table->horizontalHeader()->setFixedHeight(30);
  table->horizontalHeader()->setHighlightSections(false);
  table->verticalHeader()->setDefaultSectionSize(22);
  // No., camera ID and time take what they hold; the alarm type has the rest,
  // and a cell that is still cut shows its whole text as a tool tip.
  CCellTips::FitColumns(table);
  CCellTips::Attach(table);

  // The wall clock can be swapped with SetWallClock, and SetDefaultRange and the seven-day check
  // read it.
  m_wallClock = [] { return QDateTime::currentDateTime(); };
  SetDefaultRange();
  // Only changes made while m_settingRange is clear count as the user's, and they stop the range
  // from following the clock.
  for (QDateTimeEdit* edit : {ui->beginTime, ui->endTime}) {
    connect(edit, &QDateTimeEdit::dateTimeChanged, this, [this] {
      if (!m_settingRange) m_rangeSetByUser = true;
    });
  }

  // ExpireSearch polls every 500 ms, so a lapsed deadline is noticed up to half a second late.
  m_expiry = new QTimer(this);
  m_expiry->setInterval(500);
  connect(m_expiry, &QTimer::timeout, this, &QAlarmSearch::ExpireSearch);
  // The answer deadline runs on the steady clock, so changing the wall clock neither shortens nor
  // stretches it.
  m_clock = [] { return std::chrono::steady_clock::now(); };
  // Combo box changes go through these self-connections. With Qt's automatic connection, a signal
  // emitted on another thread runs its slot on this object's thread.
  connect(this, &QAlarmSearch::SendUpdateDeviceComboBox, this, &QAlarmSearch::RecvUpdateDeviceComboBox);
  connect(this, &QAlarmSearch::SendReplaceDeviceComboBox, this, &QAlarmSearch::RecvReplaceDeviceComboBox);
  connect(this, &QAlarmSearch::SendSyncStatus, this, &QAlarmSearch::RecvSyncStatus);
}

QAlarmSearch::~QAlarmSearch() {
  // Waits on each background job still owned by the dialog before ui and the members its callback
  // uses are freed.
  for (CBackgroundJob* job : findChildren<CBackgroundJob*>()) job->Wait();
  // Wipes every stored password before the hash is freed.
  for (AlarmDevInfo_s& d : m_urlHash) std::memset(d.device.szPasswd, 0, sizeof(d.device.szPasswd));
  delete ui;
}

void QAlarmSearch::SetHeaderLabels() {
  ui->alarmTable->setHorizontalHeaderLabels({tr("No."), tr("Device ID"), tr("Time"), tr("Alarm Type")});
}

void QAlarmSearch::Message(const QString& text) { CMessageBox().showMessage(tr("Alarm Log"), text, false); }

void QAlarmSearch::SetStatus(const QString& status) { ui->statusLabel->setText(status); }

QString QAlarmSearch::alarmTypeName(uint32_t type) {
  switch (type) {
    case 1: return tr("External sensor alarm");
    case 2: return tr("Motion detect alarm");
    case 11: return tr("IO Alarm");
    case 12: return tr("Video block alarm");
    case 31: return tr("Human detect alarm");
    case 32: return tr("Motion detect alarm (backup detector)");
    default:
      // An unknown type is logged and shown as "Other alarm". Its number stays in kAlarmTypeRole.
      Log(LOG_WARNING, "Unknow alarm type(%d)!!!", static_cast<int>(type));
      return tr("Other alarm");
  }
}

// ---- the camera list ----------------------------------------------------------------

void QAlarmSearch::setDevInfo(DvrListInfo_s device) {
  TerminateTexts(&device.devInfo);
  const DeviceInfo_s& d = device.devInfo;
  const QByteArray id = FieldText(d.szDevId);
  const QString key = QString::fromLatin1(id);
  // An ONVIF camera is removed if it was listed and then remembered once in m_leftOut, so the log
  // line and status refresh happen once per camera.
  if (d.byType == DEVICE_TYPE_ONVIF) {
    // Its alarms come as ONVIF events (the live page's alarm table); it
    // answers no alarm log query.
    if (m_urlHash.contains(key)) Unlist(key);
    if (!m_leftOut.contains(key)) {
      m_leftOut.insert(key);
      Log(LOG_INFO, "[ALARM]Device(%s) is an ONVIF camera without an alarm log, not listed!!!", id.constData());
      ShowIdle();
    }
    return;
  }
  // A camera that stops being ONVIF leaves m_leftOut, and the idle status is redrawn before it is
  // listed.
  if (m_leftOut.remove(key)) ShowIdle();
  auto it = m_urlHash.find(key);
  if (it != m_urlHash.end()) {
    const DeviceInfo_s& e = it->device;
    // Fields are compared byte for byte over their whole size. A record equal in name, password,
    // license, address and type changes nothing.
    if (std::memcmp(e.szName, d.szName, sizeof(e.szName)) == 0 &&
        std::memcmp(e.szPasswd, d.szPasswd, sizeof(e.szPasswd)) == 0 &&
        std::memcmp(e.szLicense, d.szLicense, sizeof(e.szLicense)) == 0 &&
        std::memcmp(e.szAddr, d.szAddr, sizeof(e.szAddr)) == 0 && e.byType == d.byType) {
      Log(LOG_WARNING, "[ALARM]Device(%s) info is same!!!", id.constData());
      return;
    }
    // The changed record replaces the stored one. Its combo item keeps its place and only its text
    // is refreshed.
    it->device = d;
    emit SendReplaceDeviceComboBox(key);
    return;
  }
  // A new camera goes into the hash first, so the slot that appends its combo item can read its
  // name.
  AlarmDevInfo_s entry;
  entry.device = d;
  m_urlHash.insert(key, entry);
  Log(LOG_INFO, "[ALARM]Insert device(%s) to urlHash!!!", id.constData());
  emit SendUpdateDeviceComboBox(key);
}

// Each item shows its camera's name; a name that two cameras share shows
// the camera ID beside it.
void QAlarmSearch::RefreshComboTexts() {
  // Counts each name over all listed cameras. Two cameras named "Door" with IDs A and B show "Door
  // (A)" and "Door (B)", while a single "Yard" shows plain.
  QHash<QString, int> uses;
  for (const QString& id : m_nameList) ++uses[FromGbk(FieldText(m_urlHash.value(id).device.szName))];
  // m_nameList index i is combo index i. The loop stops at the shorter of the two.
  for (int i = 0; i < m_nameList.size() && i < ui->idComboBox->count(); ++i) {
    const QString name = FromGbk(FieldText(m_urlHash.value(m_nameList[i]).device.szName));
    ui->idComboBox->setItemText(i, uses.value(name) > 1 ? QStringLiteral("%1 (%2)").arg(name, m_nameList[i]) : name);
  }
}

void QAlarmSearch::RecvUpdateDeviceComboBox(QString devId) {
  const QByteArray id = devId.toLatin1();
  if (m_nameList.contains(devId)) {
    Log(LOG_ERROR, "%s(%d):List has contained(%s)!!!", "QAlarmSearch::RecvUpdateDeviceComboBox", __LINE__,
        id.constData());
    return;
  }
  // Appending keeps the current selection. When the combo was empty (index -1), the new first item
  // becomes selected.
  const int selected = ui->idComboBox->currentIndex();
  m_nameList.append(devId);
  ui->idComboBox->addItem(QString(), devId);
  ui->idComboBox->setCurrentIndex(selected >= 0 ? selected : 0);
  RefreshComboTexts();
  LogFileOnly(LOG_INFO, "[ALARM]Push device(%s) to nameList!!!", id.constData());
}

void QAlarmSearch::RecvReplaceDeviceComboBox(QString devId) {
  const QByteArray id = devId.toLatin1();
  if (!m_nameList.contains(devId)) {
    Log(LOG_ERROR, "%s(%d):List has not contained(%s)!!!", "QAlarmSearch::RecvReplaceDeviceComboBox", __LINE__,
        id.constData());
    return;
  }
  RefreshComboTexts();  // the item keeps its place under the new name
  Log(LOG_INFO, "[ALARM]Replace device(%s) name!!!", id.constData());
}

void QAlarmSearch::recvDelDevInfo(QString devId) {
  // The ID is turned into a key the same way setDevInfo does, from its Latin-1 bytes, before any
  // lookup.
  const QByteArray id = devId.toLatin1().left(63);
  const QString key = QString::fromLatin1(id);
  // A left-out ONVIF camera has no hash entry or combo item, so only the status needs redrawing.
  if (m_leftOut.remove(key)) {
    ShowIdle();
    return;
  }
  if (!m_urlHash.contains(key)) {
    Log(LOG_ERROR, "%s(%d):Hash has not contained(%s)!!!", "QAlarmSearch::recvDelDevInfo", __LINE__, id.constData());
    return;
  }
  if (Unlist(key)) Log(LOG_WARNING, "[ALARM]Delete device(%s) from nameList!!!", id.constData());
}

// Wipes the password and drops the hash entry, then removes the combo item. Returns false only
// when the combo had no item for the key.
bool QAlarmSearch::Unlist(const QString& key) {
  const QByteArray id = key.toLatin1();
  auto it = m_urlHash.find(key);
  if (it != m_urlHash.end()) {
    std::memset(it->device.szPasswd, 0, sizeof(it->device.szPasswd));
    m_urlHash.erase(it);
  }
  const int i = m_nameList.indexOf(key);
  if (i < 0) {
    Log(LOG_ERROR, "%s(%d):List has not contained(%s)!!!", "QAlarmSearch::Unlist", __LINE__, id.constData());
    return false;
  }
  const int selected = ui->idComboBox->currentIndex();
  m_nameList.removeAt(i);
  ui->idComboBox->removeItem(i);
  // The selection follows the removal: a removed selected item moves it to the first item, and a
  // selection after the removed item shifts down one. For example, selection 3 with item 1 removed
  // becomes 2.
  if (ui->idComboBox->count() > 0) ui->idComboBox->setCurrentIndex(i == selected ? 0 : (selected > i ? selected - 1 : selected));
  RefreshComboTexts();
  return true;
}

// ---- the search ------------------------------------------------------------------------

void QAlarmSearch::on_searchButton_clicked() {
  const char* where = "QAlarmSearch::on_searchButton_clicked";
  // One search at a time: refused while the send job runs or while answers are still awaited.
  if (m_searching || m_working) {
    Log(LOG_WARNING, "%s(%d):Has been sync!!!", where, __LINE__);
    return;
  }
  if (!m_rangeSetByUser) SetDefaultRange();  // the clock may have passed midnight since
  const int64_t start = ui->beginTime->dateTime().toSecsSinceEpoch();
  const int64_t end = ui->endTime->dateTime().toSecsSinceEpoch();
  const int64_t now = m_wallClock().toSecsSinceEpoch();
  if (start > end) {
    Log(LOG_WARNING, "%s(%d):Start time(%lld) can not later than end time(%lld)!!!", where, __LINE__,
        static_cast<long long>(start), static_cast<long long>(end));
    Message(tr("Start time can not later than the end of time!"));
    return;
  }
  // Only the begin time is checked against now. A begin exactly seven days back gives 604800,
  // which is not below the limit, so it is refused; the end may lie in the future.
  if (now - start >= kMaxRangeSeconds) {
    Log(LOG_WARNING, "%s(%d):Search time(%lld) can not longer than 7 days(%lld)!!!", where, __LINE__,
        static_cast<long long>(start), static_cast<long long>(now));
    Message(tr("Search time can not longer than 7 days!"));
    return;
  }
  clearTable();
  // The table, duplicate set and collected items are emptied before the query, and the times are
  // passed as 32-bit seconds.
  SearchAlarmLog(false, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
}

void QAlarmSearch::SearchAlarmLog(bool askPassword, uint32_t start, uint32_t end) {
  const char* where = "QAlarmSearch::SearchAlarmLog";
  Log(LOG_INFO, "[ALARM]Search log, start time(%u), end time(%u)!!!", start, end);
  const int index = ui->idComboBox->currentIndex();
  // -1 means the combo is empty. The message differs when ONVIF cameras were left out, to explain
  // why.
  if (index < 0) {
    Log(LOG_WARNING, "%s(%d):Has not select any device!!!", where, __LINE__);
    if (m_leftOut.isEmpty()) {
      Message(tr("Please select a device!"));
    } else {
      Message(tr("Only P2P cameras keep an alarm log that can be read here. "
                 "ONVIF cameras show their alarms in the alarm table of the Preview page."));
    }
    return;
  }
  const QString key = ui->idComboBox->itemData(index).toString();
  const QByteArray id = key.toLatin1();
  if (!m_urlHash.contains(key)) {
    Log(LOG_INFO, "[ALARM]Can't find device(%s)!!!", id.constData());
    return;
  }
  Log(LOG_INFO, "[ALARM]Find device(%s) from urlHash!!!", id.constData());
  DeviceInfo_s device = m_urlHash.value(key).device;  // a P2P camera: ONVIF ones are never listed
  // An empty stored password always leads to the prompt.
  if (device.szPasswd[0] == '\0') {
    Log(LOG_WARNING, "[ALARM]Device(%s) has not password!!!", id.constData());
    Message(tr("Camera password not provided,please input."));
    askPassword = true;
  }
  if (askPassword) {
    QPasswd prompt(this);
    prompt.SetDeviceInfo(id.constData(), FieldText(device.szName).constData());
    prompt.exec();
    QByteArray typed = ToGbk(prompt.GetPassword());
    if (typed.isEmpty()) {
      Log(LOG_WARNING, "%s(%d):Device(%s) has not set password!!!", where, __LINE__, id.constData());
      return;
    }
    // The password must leave room for the terminating zero in szPasswd. Each rejected or copied
    // entry is zero-filled after use.
    if (typed.size() > static_cast<int>(sizeof(device.szPasswd)) - 1) {
      typed.fill('\0');
      Message(tr("The password is too long."));
      return;
    }
    SetFieldText(device.szPasswd, typed);
    typed.fill('\0');
    // The new password is kept here at once and also sent out for the main window to store.
    m_urlHash[key].device = device;
    emit sendDevProperty(device);  // the main window stores it (and hands the record back)
  }

  const uint32_t number = cammsg::DrawSequenceNumber();
  QByteArray password = FieldText(device.szPasswd);
  const QByteArray body =
      cammsg::AlarmQueryBody(password, number, start, end, VelkoSettings::Instance().DigestTag().toUtf8());
  // The plain password copies are wiped once the query body holds it.
  password.fill('\0');
  std::memset(device.szPasswd, 0, sizeof(device.szPasswd));

  // The search counts from here: the camera's first batch may come before
  // the worker has reported the send.
  const QByteArray license = FieldText(device.szLicense);
  // Each search gets a new number. The job callback compares it with m_search and ignores the
  // result of any other search.
  const unsigned search = ++m_search;
  // recvP2pMessage drops any message whose arrival stamp is at or below this shared value. The
  // worker raises it to the latest arrival just before sending.
  auto sentAfter = std::make_shared<std::atomic<uint64_t>>(kNotSent);
  m_sentAfter = sentAfter;
  m_working = true;
  m_searching = true;
  m_searchId = id;
  m_searchPeer = license;
  ui->searchButton->setEnabled(false);
  SetStatus(tr("Asking camera %1 for its alarm log ...").arg(FromGbk(id)));
  auto* job = new CBackgroundJob(this);
  CameraCalls calls = m_calls;
  job->Run<Sent>(
      [calls, license, body, sentAfter]() {
        Sent s;
        const P2pClientHandle handle = calls.handle ? calls.handle() : nullptr;
        s.rc = SessionUp(calls, handle, license.constData());
        if (s.rc != 0) {
          s.stage = 1;
          return s;
        }
        // Whatever has arrived up to now cannot answer this query.
        sentAfter->store(p2parrivals::Latest());
        s.rc = calls.deliverMsg ? calls.deliverMsg(handle, license.constData(), cammsg::kAlarmQuery, body.constData(),
                                                   static_cast<uint32_t>(body.size()))
                                : -1;
        // Only a negative deliver result counts as a failed send.
        if (s.rc < 0) s.stage = 2;
        return s;
      },
      [this, job, search, id](Sent s) {
        job->deleteLater();
        if (search != m_search) return;
        m_working = false;
        ui->searchButton->setEnabled(true);
        const char* where = "QAlarmSearch::SearchAlarmLog";
        // A failure ends the search. With m_working already cleared, EndSearch shows the idle
        // status.
        if (s.stage != 0) EndSearch();
        if (s.stage == 1) {
          Log(LOG_ERROR, "%s(%d):Connect device(%s) failed, ret(%d)!!!", where, __LINE__, id.constData(), s.rc);
          Message(tr("Failed to query the alarm log on the device video."));
          return;
        }
        if (s.stage == 2) {
          Log(LOG_ERROR, "%s(%d):Deliver to device(%s) failed, ret(%d)!!!", where, __LINE__, id.constData(), s.rc);
          Message(tr("Failed to query the alarm log on the device video."));
          return;
        }
        Log(LOG_INFO, "[ALARM]Request seaech log from device(%s) success!!!", id.constData());
        // The camera's end status may come before this callback. In that case the search is
        // already over and only the status is reset.
        if (!m_searching) {  // the camera has answered already
          ShowIdle();
          return;
        }
        // The answer deadline starts when the send is reported, not at the click. Each batch or
        // status received pushes it back by kAnswerTime.
        m_deadline = m_clock() + kAnswerTime;
        m_expiry->start();
        SetStatus(tr("Waiting for the alarm log of camera %1 ...").arg(FromGbk(id)));
      });
}

void QAlarmSearch::recvP2pMessage(P2pMessage_S message) {
  // Only alarm list and alarm status messages concern this dialog. Others are ignored without a
  // log line.
  if (message.nType != static_cast<int32_t>(cammsg::kAlarmList) &&
      message.nType != static_cast<int32_t>(cammsg::kAlarmStatus))
    return;
  const char* where = "QAlarmSearch::recvP2pMessage";
  const QByteArray peer(message.szId, static_cast<int>(strnlen(message.szId, sizeof(message.szId))));
  // A message counts only if it comes from the peer of the running search.
  if (!m_searching || peer.isEmpty() || peer != m_searchPeer) {
    Log(LOG_WARNING, "%s(%d):Message %d from %s belongs to no alarm search, dropped!!!", where, __LINE__,
        message.nType, peer.constData());
    return;
  }
  if (message.arrival <= (m_sentAfter ? m_sentAfter->load() : kNotSent)) {
    Log(LOG_WARNING, "%s(%d):Message %d from %s arrived before the query went out (an earlier search's), dropped!!!",
        where, __LINE__, message.nType, peer.constData());
    return;
  }
  if (message.nType == static_cast<int32_t>(cammsg::kAlarmStatus)) {
    int32_t status = 0;
    if (!cammsg::ParseAlarmStatus(message.nParam1, message.nParam2, &status)) {
      Log(LOG_WARNING, "%s(%d):Status of %d bytes from %s is too short, dropped!!!", where, __LINE__,
          message.nParam2, peer.constData());
      return;
    }
    // Every valid status extends the deadline, and RecvSyncStatus then decides whether it ends the
    // search.
    m_deadline = m_clock() + kAnswerTime;
    emit SendSyncStatus(status);
    return;
  }
  std::vector<cammsg::P2pAlarmLogItem_S> items;
  if (!cammsg::ParseAlarmList(message.nParam1, message.nParam2, &items)) {
    Log(LOG_WARNING, "%s(%d):Alarm list of %d bytes from %s holds less than its count, dropped!!!", where, __LINE__,
        message.nParam2, peer.constData());
    return;
  }
  m_deadline = m_clock() + kAnswerTime;
  for (const cammsg::P2pAlarmLogItem_S& item : items) {
    const QByteArray text(item.text, static_cast<int>(strnlen(item.text, sizeof(item.text))));
    // Items are deduplicated by text, type and index, so an item sent in two batches appears once.
    if (!m_seen.insert(Identity(text, item.type, item.index)).second) continue;  // a repeat
    AlarmLogEntry_s entry;
    std::memset(&entry, 0, sizeof(entry));
    SetFieldText(entry.szDevId, m_searchId);
    entry.item = item;
    // Items are ordered by SortKey. InsertToTable walks this map in reverse key order.
    m_collected[SortKey(item.time, text, item.type, item.index)] = entry;
  }
}

void QAlarmSearch::EndSearch() {
  m_searching = false;
  m_searchPeer.clear();
  m_expiry->stop();
  // While the send callback is still pending, that callback shows the idle status instead.
  if (!m_working) ShowIdle();
}

void QAlarmSearch::ShowIdle() {
  // A busy status line is left alone until both flags are clear.
  if (m_searching || m_working) return;
  SetStatus(m_leftOut.isEmpty() ? QString() : tr("ONVIF cameras are not listed: they keep no alarm log here."));
}

void QAlarmSearch::RecvSyncStatus(int status) {
  Log(LOG_INFO, "[ALARM]Sync alarm log status(%d)!!!", status);
  if (!m_searching) {
    Log(LOG_WARNING, "%s(%d):Status(%d) outside a search, dropped!!!", "QAlarmSearch::RecvSyncStatus", __LINE__,
        status);
    return;
  }
  // Either end value finishes the search and fills the table. A wrong password ends it and prompts
  // again, then searches with the range in the edits. Any other status only extended the deadline.
  if (status == cammsg::kAlarmStatusEnd || status == cammsg::kAlarmStatusEndAlt) {
    EndSearch();
    InsertToTable();
  } else if (status == cammsg::kAlarmStatusBadPassword) {
    EndSearch();
    Log(LOG_ERROR, "%s(%d):Password is incorrect!!!", "QAlarmSearch::RecvSyncStatus", __LINE__);
    Message(tr("Camera password is incorrect, please input the correct password"));
    SearchAlarmLog(true, static_cast<uint32_t>(ui->beginTime->dateTime().toSecsSinceEpoch()),
                   static_cast<uint32_t>(ui->endTime->dateTime().toSecsSinceEpoch()));
  }
}

void QAlarmSearch::ExpireSearch() {
  // Does nothing until the send is reported (m_working clear), since the deadline is set only
  // then.
  if (!m_searching || m_working || m_clock() < m_deadline) return;
  const QByteArray id = m_searchId;
  Log(LOG_WARNING, "%s(%d):Device(%s) stopped answering the alarm log query!!!", "QAlarmSearch::ExpireSearch",
      __LINE__, id.constData());
  EndSearch();
  // With nothing collected the user is told the camera did not answer. Otherwise the partial log
  // is shown with a warning.
  if (m_collected.empty()) {
    Message(tr("Camera %1 did not answer the alarm log query in time.").arg(FromGbk(id)));
    return;
  }
  InsertToTable();
  Message(tr("The alarm log of camera %1 may be incomplete: the camera stopped answering.").arg(FromGbk(id)));
}

void QAlarmSearch::InsertToTable() {
  if (m_collected.empty()) {
    Log(LOG_WARNING, "%s(%d):Device has no alarm log!!!", "QAlarmSearch::InsertToTable", __LINE__);
    Message(tr("Device has no alarm log !"));
    return;
  }
  QTableWidget* table = ui->alarmTable;
  QByteArray lastId;
  for (auto it = m_collected.rbegin(); it != m_collected.rend(); ++it) {
    const AlarmLogEntry_s& e = it->second;
    const int row = table->rowCount();
    table->insertRow(row);
    lastId = FieldText(e.szDevId);
    // Rows are numbered from 1, because the table was emptied when the search began.
    table->setItem(row, 0, Centred(QString::number(row + 1)));
    table->setItem(row, 1, Centred(FromGbk(lastId)));
    table->setItem(row, 2, Centred(QDateTime::fromSecsSinceEpoch(e.item.time)
                                        .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    QTableWidgetItem* type = Centred(alarmTypeName(e.item.type));
    type->setData(kAlarmTypeRole, static_cast<uint>(e.item.type));
    table->setItem(row, 3, type);
  }
  CCellTips::FitColumns(table);
  // Cut cells get their tool tips refreshed for the new rows.
  CCellTips::Attach(table)->Update();
  Log(LOG_INFO, "[ALARM]Device(%s) Insert(%d) alarm log success!!!", lastId.constData(), table->rowCount());
}

void QAlarmSearch::clearTable() {
  ui->alarmTable->setRowCount(0);
  m_seen.clear();
  m_collected.clear();
}

void QAlarmSearch::on_closeButton_clicked() { close(); }

void QAlarmSearch::keyPressEvent(QKeyEvent* event) {
  // Enter starts a search with the same checks as the button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    on_searchButton_clicked();
    return;
  }
  QDialog::keyPressEvent(event);  // Escape closes the dialog; a search goes on
}

void QAlarmSearch::SetWallClock(std::function<QDateTime()> now) {
  m_wallClock = std::move(now);
  // A new clock moves a range the user has not set.
  if (!m_rangeSetByUser) SetDefaultRange();
}

// Begin is 24 hours before now and end is today at 23:59:59; for example, 10:00 on day D gives
// 10:00 on D-1 through 23:59:59 on D. m_settingRange keeps these changes from counting as the
// user's.
void QAlarmSearch::SetDefaultRange() {
  const QDateTime now = m_wallClock();
  m_settingRange = true;
  ui->beginTime->setDateTime(now.addSecs(-86400));
  ui->endTime->setDateTime(QDateTime(now.date(), QTime(23, 59, 59)));
  m_settingRange = false;
}

// A range the user did not set follows the clock: opened later, the dialog
// still finds the alarms raised since it was built.
void QAlarmSearch::showEvent(QShowEvent* event) {
  if (!m_rangeSetByUser) SetDefaultRange();
  QDialog::showEvent(event);
}

void QAlarmSearch::changeEvent(QEvent* event) {
  // Renames the headers and the alarm types from their stored numbers, refits the columns and
  // redraws the idle text in the new language.
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    SetHeaderLabels();
    for (int row = 0; row < ui->alarmTable->rowCount(); ++row) {
      if (QTableWidgetItem* item = ui->alarmTable->item(row, 3))
        item->setText(alarmTypeName(item->data(kAlarmTypeRole).toUInt()));
    }
    CCellTips::FitColumns(ui->alarmTable);
    CCellTips::Attach(ui->alarmTable)->Update();
    ShowIdle();
  }
  QDialog::changeEvent(event);
}
