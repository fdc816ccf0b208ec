#include "LiveAlarms.h"

#include <QHeaderView>
#include <QModelIndex>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "QVideoOnly.h"
#include "log.h"

const AlertisCalls& LibraryAlertisCalls() {
  static const AlertisCalls calls{&ONVIF_EVENT_SDK_Subscribe, &ONVIF_EVENT_SDK_Unsubscribe, &ONVIF_EVENT_SDK_Cleanup,
                                  &ONVIF_EVENT_SDK_SetAlarmCallback, &ONVIF_EVENT_SDK_UnsubscribeWithin};
  return calls;
}

namespace {

constexpr int32_t kSubscribeKind = 3;  // every event of the camera

}  // namespace

LiveAlarms::LiveAlarms(QObject* parent, const AlertisCalls& calls) : QObject(parent), calls_(calls) {
  qRegisterMetaType<EVENT_alarm_info>("EVENT_alarm_info");
  calls_.SetAlarmCallback(&LiveAlarms::AlarmCallback, this);
}

LiveAlarms::~LiveAlarms() {
  BeginEnd();
  for (std::thread& t : enders_) t.join();
  std::map<int, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(lock_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.second.join();
  // No alarm reaches this object from here on.
  calls_.SetAlarmCallback(nullptr, nullptr);
  calls_.Cleanup();
}

void LiveAlarms::BeginEnd() {
  if (ending_) return;
  ending_ = true;
  QHash<QString, QString> made;
  QSet<QString> inFlight;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;  // no job starts a subscription from here on
    endBy_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ALERTIS_END_LIMIT_MS);
    made = madeAt_;
    inFlight = inFlight_;
  }
  wake_.notify_all();
  // Every subscription is ended at the same time, those being made
  // included, by one deadline from now: a camera that does not answer costs
  // the event library's bound once, not once per camera, and however late
  // an end's thread starts on a busy machine (endBy_, set with stop_).
  auto start = [this](std::function<void()> work) {
    try {
      enders_.emplace_back(work);
    } catch (const std::system_error&) {
      work();
    }
  };
  for (auto it = made.constBegin(); it != made.constEnd(); ++it) {
    // The subscription is ended where it was made (the address as given, or
    // the one with port 8090).
    const QByteArray addr = it.value().toLatin1();
    start([this, addr] {
      const int r = EndOne(addr.constData());
      if (r != 0) {
        Log(LOG_ERROR, "%s(%d):Unsubscribe(%s) failed, ret(%d)!!!", "realvideo::~realvideo", __LINE__,
            addr.constData(), r);
      }
    });
  }
  for (const QString& addr : inFlight) start([this, addr] { CancelInFlight(addr); });
}

int LiveAlarms::EndOne(const char* address) const {
  if (calls_.UnsubscribeWithin == nullptr) return calls_.Unsubscribe(address);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(endBy_ - std::chrono::steady_clock::now()).count();
  return calls_.UnsubscribeWithin(address, static_cast<int32_t>(std::max<long long>(left, 0)));
}

// A subscription being made when the page goes: ended as soon as the event
// library has it (its job starts no other after stop_).
void LiveAlarms::CancelInFlight(const QString& address) {
  const QByteArray addr = address.toLatin1();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (!inFlight_.contains(address)) return;
    }
    // Unknown until the library has entered it; then ended (or cancelled).
    if (EndOne(addr.constData()) != ALERTIS_ERR_UNKNOWN) {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [&] { return !inFlight_.contains(address); });
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LiveAlarms::Subscribe(const DvrListInfo_s& device) {
  const QString addr = QString::fromLatin1(FieldText(device.devInfo.szAddr));
  const QString id = QString::fromLatin1(FieldText(device.devInfo.szDevId));
  if (addr.isEmpty() || id.isEmpty()) return;
  std::vector<std::thread> ended;
  {
    // Entered before the library is called: two calls for one address
    // subscribe it once.
    std::lock_guard<std::mutex> lock(lock_);
    if (stop_ || subscribeHash_.contains(addr)) return;
    subscribeHash_.insert(addr, id);
    for (int n : ended_) {
      auto it = threads_.find(n);
      if (it == threads_.end()) continue;
      ended.push_back(std::move(it->second));
      threads_.erase(it);
    }
    ended_.clear();
    const int number = ++nextJob_;
    try {
      threads_[number] = std::thread(&LiveAlarms::Run, this, number, Job{addr, id});
      ++pending_;
    } catch (const std::system_error&) {
      threads_.erase(number);
      subscribeHash_.remove(addr);  // a later call tries again
      Log(LOG_ERROR, "%s(%d):Subscribe  device(%s) failed, ret(%d)!!!", "realvideo::setDevInfo", __LINE__,
          ("urn:uuid:" + id.toLatin1()).constData(), ALERTIS_ERR_SUBSCRIBE);
    }
  }
  for (std::thread& t : ended) t.join();  // threads of jobs that have ended
}

int LiveAlarms::Pending() {
  std::lock_guard<std::mutex> lock(lock_);
  return pending_;
}

QHash<QString, QString> LiveAlarms::Subscribed() {
  std::lock_guard<std::mutex> lock(lock_);
  return subscribeHash_;
}

void LiveAlarms::Run(int number, Job job) {
  const QByteArray source = "urn:uuid:" + job.id.toLatin1();
  QString at = job.addr;
  int r = SubscribeAt(at, source);
  if (r != 0) {
    at.replace(QLatin1String("8899"), QLatin1String("8090"));
    r = SubscribeAt(at, source);
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    --pending_;
    ended_.push_back(number);
    if (r == 0) {
      madeAt_.insert(job.addr, at);
    } else {
      subscribeHash_.remove(job.addr);  // a later call tries again
      if (!stop_) {
        Log(LOG_ERROR, "%s(%d):Subscribe  device(%s) failed, ret(%d)!!!", "realvideo::setDevInfo", __LINE__,
            source.constData(), r);
      }
    }
  }
  wake_.notify_all();
}

// A job's thread: one subscription, named in inFlight_ while it is made.
int LiveAlarms::SubscribeAt(const QString& addr, const QByteArray& source) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (stop_) return ALERTIS_ERR_SUBSCRIBE;
    inFlight_.insert(addr);
  }
  const int r = calls_.Subscribe(addr.toLatin1().constData(), source.constData(), kSubscribeKind);
  bool going;
  {
    std::lock_guard<std::mutex> lock(lock_);
    inFlight_.remove(addr);
    going = stop_;
  }
  wake_.notify_all();
  // Made just as the page went (after the destructor's copy): ended here.
  if (r == 0 && going) EndOne(addr.toLatin1().constData());
  return r;
}

void STDCALL LiveAlarms::AlarmCallback(const EVENT_alarm_info* alarm, void* user) {
  if (!alarm || !user) return;
  EVENT_alarm_info copy = *alarm;
  copy.szEventId[sizeof copy.szEventId - 1] = '\0';
  copy.szTime[sizeof copy.szTime - 1] = '\0';
  emit static_cast<LiveAlarms*>(user)->sendAlarmInfor(copy);
}

// ---------------------------------------------------------------------------
// The table

AlarmTableModel::AlarmTableModel(QObject* parent, int maxRows)
    : QAbstractTableModel(parent), maxRows_(std::max(1, maxRows)) {}

void AlarmTableModel::Add(const EVENT_alarm_info& alarm) {
  if (static_cast<int>(rows_.size()) >= maxRows_) {
    const int last = static_cast<int>(rows_.size()) - 1;
    beginRemoveRows(QModelIndex(), last, last);
    rows_.pop_front();
    endRemoveRows();
  }
  beginInsertRows(QModelIndex(), 0, 0);
  rows_.push_back(Row{QString::fromLatin1(alarm.szTime, int(strnlen(alarm.szTime, sizeof alarm.szTime))),
                      alarm.nAlarmType, LiveAlarms::DeviceOfAlarm(alarm)});
  endInsertRows();
}

void AlarmTableModel::Retranslate() {
  emit headerDataChanged(Qt::Horizontal, 0, 3);
  if (!rows_.empty()) emit dataChanged(index(0, 2), index(rowCount() - 1, 2));
}

int AlarmTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AlarmTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant AlarmTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return QVariant();
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return QVariant();
  const Row& row = rows_[rows_.size() - 1 - static_cast<size_t>(index.row())];
  switch (index.column()) {
    case 0: return QString::number(index.row() + 1);
    case 1: return row.time;
    case 2: return LiveAlarms::TypeText(row.type);
    case 3: return row.device;
    default: return QVariant();
  }
}

QVariant AlarmTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case 0: return LiveAlarms::tr("No.");
    case 1: return LiveAlarms::tr("Time");
    case 2: return LiveAlarms::tr("Alarm type");
    case 3: return LiveAlarms::tr("Device UUID");
    default: return QVariant();
  }
}

void LiveAlarms::SetupTable(QTableView* table) {
  table->setModel(new AlarmTableModel(table));
  const int widths[] = {80, 200, 160, 250};
  for (int c = 0; c < 4; ++c) table->setColumnWidth(c, widths[c]);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setFixedHeight(30);
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(18);
  table->verticalHeader()->hide();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setFocusPolicy(Qt::NoFocus);
  table->setShowGrid(false);
  table->setStyleSheet(QStringLiteral(
      "QTableView{background:white;color:black;}"
      "QTableView::item:selected{background:rgb(160,160,160);color:black;}"
      "QHeaderView::section{background:rgb(222,222,222);border:1px solid rgb(80,80,80);}"));
}

QString LiveAlarms::TypeText(int32_t alarmType) {
  switch (alarmType) {
    case 1: return tr("Video block alarm");
    case 2: return tr("IO Alarm");
    case 3: return tr("Motion Detection alarm");
    default: return tr("Disarm");
  }
}

void LiveAlarms::AddAlarmRow(QTableView* table, const EVENT_alarm_info& alarm) {
  if (auto* model = qobject_cast<AlarmTableModel*>(table->model())) model->Add(alarm);
}

QString LiveAlarms::DeviceOfAlarm(const EVENT_alarm_info& alarm) {
  const QByteArray id(alarm.szEventId, int(strnlen(alarm.szEventId, sizeof alarm.szEventId)));
  return QString::fromLatin1(id.startsWith("urn:uuid:") ? id.mid(9) : id);
}

QString LiveAlarms::DeviceOfRow(const QModelIndex& index) {
  if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model()) {
    Log(LOG_ERROR, "%s(%d):Index is invalid!!!", "realvideo::StopAlarmRecord", __LINE__);
    return QString();
  }
  return index.model()->index(index.row(), 3).data().toString();
}

bool LiveAlarms::RecordsAlarm(int recordAlarmType, int32_t alarmType) {
  return recordAlarmType == 1 || (recordAlarmType != 0 && recordAlarmType == alarmType);
}

void LiveAlarms::Alarm(QTableView* table, QVideoOnly* wall, int recordAlarmType, const EVENT_alarm_info& alarm) {
  AddAlarmRow(table, alarm);
  const QString devId = DeviceOfAlarm(alarm);
  if (RecordsAlarm(recordAlarmType, alarm.nAlarmType)) {
    wall->RecordAlarmStream(devId, alarm.nAlarmType);
  } else if (recordAlarmType != 0 && (alarm.nAlarmType < 1 || alarm.nAlarmType > 3)) {
    wall->StopAlarmStream(devId);
  }
}
