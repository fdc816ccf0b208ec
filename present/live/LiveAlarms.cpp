#include "LiveAlarms.h"

#include <QHeaderView>
#include <QModelIndex>
#include <QTableWidget>

#include "QVideoOnly.h"
#include "log.h"

const AlertisCalls& LibraryAlertisCalls() {
  static const AlertisCalls calls{&ONVIF_EVENT_SDK_Subscribe, &ONVIF_EVENT_SDK_Unsubscribe, &ONVIF_EVENT_SDK_Cleanup,
                                  &ONVIF_EVENT_SDK_SetAlarmCallback};
  return calls;
}

namespace {

constexpr int32_t kSubscribeKind = 3;  // every event of the camera

}  // namespace

LiveAlarms::LiveAlarms(QObject* parent, const AlertisCalls& calls) : QObject(parent), calls_(calls) {
  qRegisterMetaType<EVENT_alarm_info>("EVENT_alarm_info");
  calls_.SetAlarmCallback(&LiveAlarms::AlarmCallback, this);
  worker_ = std::thread([this] { Worker(); });
}

LiveAlarms::~LiveAlarms() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  worker_.join();
  // No alarm reaches this object from here on.
  calls_.SetAlarmCallback(nullptr, nullptr);
  QHash<QString, QString> made;
  {
    std::lock_guard<std::mutex> lock(lock_);
    made = madeAt_;
  }
  for (auto it = made.constBegin(); it != made.constEnd(); ++it) {
    // The subscription is ended where it was made (the address as given, or
    // the one with port 8090).
    const QByteArray addr = it.value().toLatin1();
    const int r = calls_.Unsubscribe(addr.constData());
    if (r != 0) {
      Log(LOG_ERROR, "%s(%d):Unsubscribe(%s) failed, ret(%d)!!!", "realvideo::~realvideo", __LINE__, addr.constData(),
          r);
    }
  }
  calls_.Cleanup();
}

void LiveAlarms::Subscribe(const DvrListInfo_s& device) {
  const QString addr = QString::fromLatin1(FieldText(device.devInfo.szAddr));
  const QString id = QString::fromLatin1(FieldText(device.devInfo.szDevId));
  if (addr.isEmpty() || id.isEmpty()) return;
  {
    // Entered before the library is called: two calls for one address
    // subscribe it once.
    std::lock_guard<std::mutex> lock(lock_);
    if (stop_ || subscribeHash_.contains(addr)) return;
    subscribeHash_.insert(addr, id);
    jobs_.push_back({addr, id});
  }
  wake_.notify_all();
}

int LiveAlarms::Pending() {
  std::lock_guard<std::mutex> lock(lock_);
  return static_cast<int>(jobs_.size()) + (busy_ ? 1 : 0);
}

QHash<QString, QString> LiveAlarms::Subscribed() {
  std::lock_guard<std::mutex> lock(lock_);
  return subscribeHash_;
}

void LiveAlarms::Worker() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = jobs_.front();
      jobs_.pop_front();
      busy_ = true;
    }
    const QByteArray source = "urn:uuid:" + job.id.toLatin1();
    QString at = job.addr;
    int r = calls_.Subscribe(at.toLatin1().constData(), source.constData(), kSubscribeKind);
    if (r != 0) {
      at.replace(QLatin1String("8899"), QLatin1String("8090"));
      r = calls_.Subscribe(at.toLatin1().constData(), source.constData(), kSubscribeKind);
    }
    std::lock_guard<std::mutex> lock(lock_);
    busy_ = false;
    if (r == 0) {
      madeAt_.insert(job.addr, at);
    } else {
      subscribeHash_.remove(job.addr);  // a later call tries again
      Log(LOG_ERROR, "%s(%d):Subscribe  device(%s) failed, ret(%d)!!!", "realvideo::setDevInfo", __LINE__,
          source.constData(), r);
    }
  }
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

void LiveAlarms::SetupTable(QTableWidget* table) {
  table->setColumnCount(4);
  table->setHorizontalHeaderLabels({tr("No."), tr("Time"), tr("Alarm type"), tr("Device UUID")});
  const int widths[] = {80, 200, 160, 250};
  for (int c = 0; c < 4; ++c) table->setColumnWidth(c, widths[c]);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setFixedHeight(30);
  table->verticalHeader()->setDefaultSectionSize(18);
  table->verticalHeader()->hide();
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setFocusPolicy(Qt::NoFocus);
  table->setShowGrid(false);
  table->setStyleSheet(QStringLiteral(
      "QTableWidget{background:white;color:black;}"
      "QTableWidget::item:selected{background:rgb(160,160,160);color:black;}"
      "QHeaderView::section{background:rgb(222,222,222);border:1px solid rgb(80,80,80);}"));
}

void LiveAlarms::AddAlarmRow(QTableWidget* table, const EVENT_alarm_info& alarm) {
  for (int row = 0; row < table->rowCount(); ++row) {
    QTableWidgetItem* item = table->item(row, 0);
    if (item) item->setText(QString::number(item->text().toInt() + 1));
  }
  QString type;
  switch (alarm.nAlarmType) {
    case 1: type = tr("Video block alarm"); break;
    case 2: type = tr("IO Alarm"); break;
    case 3: type = tr("Motion Detection alarm"); break;
    default: type = tr("Disarm"); break;
  }
  table->insertRow(0);
  const QString texts[] = {QStringLiteral("1"), QString::fromLatin1(alarm.szTime, int(strnlen(alarm.szTime, 32))),
                           type, DeviceOfAlarm(alarm)};
  for (int c = 0; c < 4; ++c) {
    auto* item = new QTableWidgetItem(texts[c]);
    item->setTextAlignment(Qt::AlignCenter);
    table->setItem(0, c, item);
  }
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

void LiveAlarms::Alarm(QTableWidget* table, QVideoOnly* wall, int recordAlarmType, const EVENT_alarm_info& alarm) {
  AddAlarmRow(table, alarm);
  const QString devId = DeviceOfAlarm(alarm);
  if (RecordsAlarm(recordAlarmType, alarm.nAlarmType)) {
    wall->RecordAlarmStream(devId, alarm.nAlarmType);
  } else if (recordAlarmType != 0 && (alarm.nAlarmType < 1 || alarm.nAlarmType > 3)) {
    wall->StopAlarmStream(devId);
  }
}
