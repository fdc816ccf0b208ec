#include "adddevice.h"

#include <cstring>

#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QUrl>

#include "backgroundjob.h"
#include "log.h"
#include "oplogentry.h"
#include "manualdial.h"
#include "messagebox.h"
#include "norvik.h"
#include "settings.h"
#include "textcodec.h"
#include "titledrag.h"
#include "ui_adddevice.h"

namespace {
enum Column { kCheck = 0, kId = 1, kIp = 2, kUrl = 3 };

// The reasons an ONVIF camera's check fails, as the device manager reports
// them: what the user is told (and what the log says).
struct CheckFailure {
  int32_t rc;
  const char* text;
};
const CheckFailure kCheckFailures[] = {
    {NORVIK_ERR_UNREACHABLE, QT_TRANSLATE_NOOP("QAddDevice", "The camera did not answer in time.")},
    {NORVIK_ERR_LOGIN,
     QT_TRANSLATE_NOOP("QAddDevice", "The camera demands a login: allow ONVIF access without a login on the camera.")},
    {NORVIK_ERR_REFUSED, QT_TRANSLATE_NOOP("QAddDevice", "The camera refused the request.")},
    {NORVIK_ERR_ANSWER, QT_TRANSLATE_NOOP("QAddDevice", "The camera's answer could not be used.")},
    {NORVIK_ERR_PARAM, QT_TRANSLATE_NOOP("QAddDevice", "The camera's address cannot be used.")},
};
}  // namespace

const char* QAddDevice::CheckFailureLogText(int32_t rc) {
  for (const CheckFailure& f : kCheckFailures)
    if (f.rc == rc) return f.text;
  return "";
}

QString QAddDevice::CheckFailureReason(int32_t rc) {
  const char* text = CheckFailureLogText(rc);
  return *text ? tr(text) : QString();
}

// A camera's failure line with the reason of its check, one paragraph per camera.
QString QAddDevice::WithReason(const QString& failed, int32_t rc) {
  const QString reason = CheckFailureReason(rc);
  return reason.isEmpty() ? failed : failed + QLatin1Char(' ') + reason;
}

QAddDevice::QAddDevice(CameraCalls calls, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::QAddDevice), m_calls(std::move(calls)) {
  ui->setupUi(this);
  new CTitleDrag(this, ui->titleLabel->height());

  QTableWidget* table = ui->tableWidget;
  table->setColumnCount(4);
  SetHeaderLabels();
  table->verticalHeader()->hide();
  table->horizontalHeader()->setFixedHeight(30);
  table->horizontalHeader()->setHighlightSections(false);
  table->verticalHeader()->setDefaultSectionSize(22);
  table->setColumnWidth(kCheck, 24);
  table->setColumnWidth(kId, 280);
  table->setColumnWidth(kIp, 110);
  table->horizontalHeader()->setStretchLastSection(true);
  table->installEventFilter(this);
  ui->checkAllCBox->raise();  // over the header cell of the check column

  m_manual = new QManualDial(m_calls, this);
  m_manual->hide();
  m_manual->updateDevList(m_devices);
  connect(this, &QAddDevice::sendDelDevInfo, m_manual, &QManualDial::recvDelDevInfo, Qt::DirectConnection);
  connect(m_manual, &QManualDial::sendManualInfo, this, &QAddDevice::RecvManualInfo, Qt::DirectConnection);
}

QAddDevice::~QAddDevice() {
  for (CBackgroundJob* job : findChildren<CBackgroundJob*>()) job->Wait();
  delete ui;
}

QByteArray QAddDevice::DefaultOnvifName(const DevConfig_s& config, const QByteArray& ip, const QByteArray& id) {
  constexpr int kNameBytes = kMaxNameBytes;
  if (ip.isEmpty()) return id.left(kNameBytes);
  // The camera's texts come from its answer (UTF-8): printable characters
  // only, runs of spaces made one.
  auto camerasText = [](const char (&field)[64]) {
    QVector<uint> letters = QString::fromUtf8(FieldText(field)).toUcs4();
    for (uint& c : letters)  // whole letters, also those beyond 16 bits
      if (!QChar::isPrint(c)) c = ' ';
    return QString::fromUcs4(letters.constData(), letters.size()).simplified();
  };
  QString product = camerasText(config.szCfgText2);
  if (product.isEmpty()) product = camerasText(config.szCfgText3);
  const QByteArray address = ip.left(kNameBytes);
  // Whole characters of the product only, as many as fit before the
  // address, and whole words where it has several.
  const QString whole = product;
  while (!product.isEmpty() && ToGb18030(product).size() + 1 + address.size() > kNameBytes)
    product.chop(product.size() >= 2 && product.at(product.size() - 1).isLowSurrogate() ? 2 : 1);
  if (product.size() < whole.size() && whole.at(product.size()) != QLatin1Char(' ') &&
      product.lastIndexOf(QLatin1Char(' ')) > 0)
    product.truncate(product.lastIndexOf(QLatin1Char(' ')));
  product = product.trimmed();
  // Shown only to the user: every letter keeps its form.
  return product.isEmpty() ? address : ToGb18030(product) + ' ' + address;
}

QByteArray QAddDevice::OnvifPlace(const QByteArray& ip, const QByteArray& addr,
                                  const QList<QPair<QByteArray, QByteArray>>& found) {
  const auto portOf = [](const QByteArray& address) { return QUrl(QString::fromLatin1(address)).port(80); };
  const int port = portOf(addr);
  int sameIp = 0, samePort = 0, channel = 0;
  for (const auto& other : found) {
    if (other.first != ip) continue;
    ++sameIp;
    if (portOf(other.second) != port) continue;
    ++samePort;
    if (other.second == addr && channel == 0) channel = samePort;
  }
  if (sameIp <= 1) return ip;
  QByteArray place = ip + ':' + QByteArray::number(port);
  if (samePort > 1) place += " ch" + QByteArray::number(channel > 0 ? channel : samePort);
  return place;
}

bool QAddDevice::IsP2pCameraId(const QByteArray& id) {
  if (id.size() != 7) return false;
  const char c = id[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void QAddDevice::SetHeaderLabels() {
  ui->tableWidget->setHorizontalHeaderLabels({QString(), tr("Camera ID"), tr("IP"), tr("ONVIF URL")});
}

void QAddDevice::SetUserInfo(const char* user) { SetFieldText(m_user, QByteArray(user ? user : "")); }

void QAddDevice::SetDevList(const QList<DvrListInfo_s>& devices) {
  m_devices.clear();
  for (const DvrListInfo_s& d : devices) m_devices.append(d);
  m_manual->updateDevList(m_devices);
}

int QAddDevice::FindListed(const QByteArray& devId) const {
  for (int i = 0; i < m_devices.size(); ++i)
    if (FieldText(m_devices[i].devInfo.szDevId) == devId) return i;
  return -1;
}

LogInfo_s QAddDevice::MakeLogInfo(const QString& text) const {
  return oplog::MakeEntry(m_user, text);
}

void QAddDevice::SetBusy(bool busy, const QString& status) {
  m_adding = busy;
  ui->addButton->setEnabled(!busy);
  ui->manualButton->setEnabled(!busy);
  ui->checkAllCBox->setEnabled(!busy);
  ui->statusLabel->setText(status);
  if (busy) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
}

// ---- the discovery table --------------------------------------------------------------

void QAddDevice::RecvSearchReslutFromClient(int count, DeviceInfo_s* records) {
  QTableWidget* table = ui->tableWidget;
  table->setRowCount(0);
  for (int i = 0; records && i < count; ++i) {
    DeviceInfo_s r = records[i];
    TerminateTexts(&r);
    const QByteArray id = FieldText(r.szDevId);
    if (FindListed(id) >= 0) {
      Log(LOG_WARNING, "%s(%d):Device(%s) has been !!!", "QAddDevice::RecvSearchReslutFromClient", __LINE__,
          id.constData());
      continue;
    }
    const int row = table->rowCount();
    table->insertRow(row);
    auto* check = new QTableWidgetItem();
    check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    check->setCheckState(Qt::Unchecked);
    table->setItem(row, kCheck, check);
    const QString texts[] = {QString::fromLatin1(id), QString::fromLatin1(FieldText(r.szIp)),
                             QString::fromLatin1(FieldText(r.szAddr))};
    for (int column = kId; column <= kUrl; ++column) {
      auto* item = new QTableWidgetItem(texts[column - kId]);
      item->setToolTip(texts[column - kId]);  // long IDs and addresses do not fit their columns
      table->setItem(row, column, item);
    }
  }
  ui->checkAllCBox->setChecked(false);
  ui->statusLabel->setText(table->rowCount() == 0 ? tr("No new camera was found on the network.") : QString());
  if (table->rowCount() > 0) table->setCurrentCell(0, kId);
}

void QAddDevice::on_checkAllCBox_stateChanged(int state) {
  if (state == Qt::PartiallyChecked) return;
  for (int row = 0; row < ui->tableWidget->rowCount(); ++row)
    if (QTableWidgetItem* item = ui->tableWidget->item(row, kCheck))
      item->setCheckState(state == Qt::Checked ? Qt::Checked : Qt::Unchecked);
}

// Space toggles the check box of the current row (keyboard use).
bool QAddDevice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->tableWidget && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
    const int row = ui->tableWidget->currentRow();
    if (QTableWidgetItem* item = row >= 0 ? ui->tableWidget->item(row, kCheck) : nullptr) {
      item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- the add run ----------------------------------------------------------------------

void QAddDevice::on_addButton_clicked() {
  if (m_adding) return;  // one run at a time
  const char* where = "QAddDevice::on_addButton_clicked";
  Log(LOG_INFO, "[DEVICE]Request add device!!!");
  QList<RowJob> jobs;
  // Every camera found, for names that tell cameras on one host apart.
  QList<QPair<QByteArray, QByteArray>> found;
  for (int row = 0; row < ui->tableWidget->rowCount(); ++row)
    found.append({ui->tableWidget->item(row, kIp)->text().toLatin1().left(31),
                  ui->tableWidget->item(row, kUrl)->text().toLatin1().left(127)});
  for (int row = 0; row < ui->tableWidget->rowCount(); ++row) {
    QTableWidgetItem* check = ui->tableWidget->item(row, kCheck);
    if (!check || check->checkState() != Qt::Checked) continue;
    RowJob job;
    job.id = ui->tableWidget->item(row, kId)->text().toLatin1().left(63);
    job.ip = ui->tableWidget->item(row, kIp)->text().toLatin1().left(31);
    job.addr = ui->tableWidget->item(row, kUrl)->text().toLatin1().left(127);
    job.place = OnvifPlace(job.ip, job.addr, found);
    std::memset(&job.config, 0, sizeof(job.config));
    Log(LOG_INFO, "[DEVICE]Has selected device(%s)!!!", job.id.constData());
    const int listed = FindListed(job.id);
    if (listed >= 0) {
      job.road = FieldText(m_devices[listed].devInfo.szIp) == job.ip ? Road::kListedSameIp : Road::kMoved;
    } else {
      job.road = IsP2pCameraId(job.id) ? Road::kP2p : Road::kOnvif;
    }
    jobs.append(job);
  }
  if (jobs.isEmpty()) {
    Log(LOG_WARNING, "%s(%d):Has not selected any device to add!!!", where, __LINE__);
    CMessageBox().showMessage(tr("Add Device"), tr("Please select one or more devices to add!"), false);
    return;
  }
  SetBusy(true, tr("Adding the checked cameras ..."));
  const int selected = jobs.size();
  auto* job = new CBackgroundJob(this);
  CameraCalls calls = m_calls;
  job->Run<QList<RowJob>>(
      [calls, jobs]() {
        QList<RowJob> done;
        for (RowJob j : jobs) {
          if (j.road == Road::kMoved || j.road == Road::kOnvif) {
            j.rc = calls.getDevConfig ? calls.getDevConfig(j.addr.constData(), &j.config) : -1;
          } else if (j.road == Road::kP2p) {
            const P2pClientHandle handle = calls.handle ? calls.handle() : nullptr;
            char out[64] = {};
            if (!handle) {
              j.rc = -101;  // no P2P client yet: the library's own answer
            } else {
              j.rc = calls.getDeviceLicense ? calls.getDeviceLicense(handle, j.id.constData(), out) : -1;
            }
            j.license = FieldText(out);
          }
          done.append(j);
        }
        return done;
      },
      [this, job, selected](QList<RowJob> done) {
        job->deleteLater();
        ApplyRun(done, selected);
      });
}

void QAddDevice::ApplyRun(QList<RowJob> jobs, int selected) {
  const char* where = "QAddDevice::on_addButton_clicked";
  const QByteArray defaultPassword = ToGbk(VelkoSettings::Instance().DefaultCameraPassword()).left(63);
  QStringList lines;
  QList<DvrListInfo_s> changed;
  int added = 0;
  for (const RowJob& job : jobs) {
    const QString id = QString::fromLatin1(job.id);
    const QString failed = tr("Failed to add device,id:[%1]").arg(id);
    const int listed = FindListed(job.id);  // again: an earlier row of this run may have added it
    if (listed >= 0) {
      DvrListInfo_s& entry = m_devices[listed];
      if (FieldText(entry.devInfo.szIp) == job.ip || (job.road != Road::kMoved && job.road != Road::kOnvif)) {
        lines << tr("Device [%1] has been added, the name is [%2].")
                     .arg(id, FromGbk(FieldText(entry.devInfo.szName)));
        continue;
      }
      // The camera moved: its new address and configuration, stored by the main window.
      if (job.rc != 0) {
        Log(LOG_ERROR, "%s(%d):GetDevConfig failed, ret(%d)!!! %s", where, __LINE__, job.rc,
            CheckFailureLogText(job.rc));
        lines << WithReason(failed, job.rc);
        continue;
      }
      SetFieldText(entry.devInfo.szIp, job.ip);
      SetFieldText(entry.devInfo.szAddr, job.addr);
      entry.devConfig = job.config;
      changed.append(entry);
      continue;
    }
    if (job.road == Road::kListedSameIp || job.road == Road::kMoved) {
      lines << failed;  // deleted while the run was under way
      continue;
    }
    DvrListInfo_s device;
    std::memset(&device, 0, sizeof(device));
    SetFieldText(device.devInfo.szIp, job.ip);
    SetFieldText(device.devInfo.szDevId, job.id);
    SetFieldText(device.devInfo.szAddr, job.addr);
    if (job.road == Road::kP2p) {
      if (job.rc < 0 || job.license.isEmpty()) {
        // A camera without an identifier could never be reached: not added.
        Log(LOG_ERROR, "%s(%d):Get device(%s) license failed, ret(%d)!!!", where, __LINE__, job.id.constData(),
            job.rc);
        lines << failed;
        continue;
      }
      SetFieldText(device.devInfo.szName, QByteArray("Velko_") + job.id);
      SetFieldText(device.devInfo.szLicense, job.license);
      device.devInfo.byType = DEVICE_TYPE_P2P;
    } else {
      if (job.rc != 0) {
        Log(LOG_ERROR, "%s(%d):Get device(%s) config failed, ret(%d)!!! %s", where, __LINE__, job.id.constData(),
            job.rc, CheckFailureLogText(job.rc));
        lines << WithReason(failed, job.rc);
        continue;
      }
      // Readable in the device list: its model and address (the ID of an
      // ONVIF camera is often a UUID).
      SetFieldText(device.devInfo.szName, DefaultOnvifName(job.config, job.place, job.id));
      device.devConfig = job.config;
      device.devInfo.byType = DEVICE_TYPE_ONVIF;
    }
    SetFieldText(device.devInfo.szPasswd, defaultPassword);
    if (m_devices.size() >= kMaxDevices) {
      Log(LOG_ERROR, "%s(%d):Add device(%s) failed, ret(%d)!!!", where, __LINE__, job.id.constData(), -4);
      lines << failed;
      continue;
    }
    ++added;
    Log(LOG_INFO, "[DEVICE]Add device(%s) success!!!", job.id.constData());
    // The same confirmation as the manual add's, one line per camera.
    lines << tr("Device %1 was added.").arg(FromGbk(FieldText(device.devInfo.szName)));
    m_devices.append(device);
    changed.append(device);
    emit sendLogInfo(MakeLogInfo(
        oplog::Text(oplog::Form::kAddDevice, oplog::Camera(FromGbk(FieldText(device.devInfo.szName)), id))));
  }
  if (!changed.isEmpty()) {
    emit sendDevList(changed);
    m_manual->updateDevList(m_devices);
  }
  if (added > 0) Log(LOG_WARNING, "%s(%d):Add device (%d) completed!!!", where, __LINE__, added);
  Log(LOG_INFO, "[DEVICE]Add device finished!!! (%d selected)", selected);
  SetBusy(false, QString());
  if (!lines.isEmpty()) CMessageBox().showMessage(tr("Add Device"), lines.join(QLatin1Char('\n')), false);
}

// ---- the manual add and the main window's changes ---------------------------------------

void QAddDevice::on_manualButton_clicked() {
  if (m_adding) return;
  m_manual->updateDevList(m_devices);
  m_manual->exec();
}

void QAddDevice::RecvManualInfo(DvrListInfo_s device) {
  const char* where = "QAddDevice::RecvManualInfo";
  const QByteArray id = FieldText(device.devInfo.szDevId);
  Log(LOG_INFO, "[DEVICE]Request manual add device(%s)!!!", id.constData());
  const int listed = FindListed(id);
  DvrListInfo_s stored;
  if (listed >= 0) {
    Log(LOG_WARNING, "%s(%d):Device(%s) has been!!!", where, __LINE__, id.constData());
    DeviceInfo_s& entry = m_devices[listed].devInfo;
    if (entry.byType == device.devInfo.byType &&
        std::memcmp(entry.szPasswd, device.devInfo.szPasswd, sizeof(entry.szPasswd)) == 0 &&
        std::memcmp(entry.szLicense, device.devInfo.szLicense, sizeof(entry.szLicense)) == 0) {
      Log(LOG_WARNING, "%s(%d):Device(%s) has been, and info is same!!!", where, __LINE__, id.constData());
      return;
    }
    entry.byType = device.devInfo.byType;
    std::memcpy(entry.szPasswd, device.devInfo.szPasswd, sizeof(entry.szPasswd));
    std::memcpy(entry.szLicense, device.devInfo.szLicense, sizeof(entry.szLicense));
    stored = m_devices[listed];
  } else {
    if (m_devices.size() >= kMaxDevices) {
      Log(LOG_ERROR, "%s(%d):AddDevice(%s) failed, ret(%d)!!!", where, __LINE__, id.constData(), -4);
      CMessageBox().showMessage(tr("Add Device"), tr("Failed to add device (%1)").arg(QString::fromLatin1(id)),
                                false);
      return;
    }
    m_devices.append(device);
    stored = device;
    Log(LOG_INFO, "[DEVICE]Manual add device(%s) success!!!", id.constData());
    emit sendLogInfo(MakeLogInfo(oplog::Text(
        oplog::Form::kAddDevice, oplog::Camera(FromGbk(FieldText(device.devInfo.szName)), QString::fromLatin1(id)))));
  }
  emit sendDevList({stored});
  std::memset(stored.devInfo.szPasswd, 0, sizeof(stored.devInfo.szPasswd));
  m_manual->updateDevList(m_devices);
  Log(LOG_INFO, "[DEVICE]Manual add device(%s) finished!!!", id.constData());
}

void QAddDevice::recvDelDevInfo(QString devId) {
  emit sendDelDevInfo(devId);
  const QByteArray id = devId.toLatin1().left(63);
  const int i = FindListed(id);
  if (i < 0) return;
  Log(LOG_WARNING, "%s(%d):Delete device(%s)!!!", "QAddDevice::recvDelDevInfo", __LINE__, id.constData());
  m_devices.removeAt(i);
}

void QAddDevice::UpdateDevInfo(DvrListInfo_s device) {
  const int i = FindListed(FieldText(device.devInfo.szDevId));
  if (i >= 0) {
    DeviceInfo_s& entry = m_devices[i].devInfo;
    std::memcpy(entry.szName, device.devInfo.szName, sizeof(entry.szName));
    if (std::memcmp(entry.szPasswd, device.devInfo.szPasswd, sizeof(entry.szPasswd)) != 0)
      std::memcpy(entry.szPasswd, device.devInfo.szPasswd, sizeof(entry.szPasswd));
  }
  m_manual->updateDevList(m_devices);
}

void QAddDevice::recvP2pMessage(P2pMessage_S message) {
  if (message.nType == 17 || message.nType == 126) m_manual->handleP2pMessage(message);
}

void QAddDevice::on_closeButton_clicked() { close(); }
void QAddDevice::on_exitButton_clicked() { close(); }

void QAddDevice::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Return on a focused button presses it; elsewhere it starts the run.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      on_addButton_clicked();
    }
    return;
  }
  QDialog::keyPressEvent(event);  // Escape closes the dialog like Exit
}

void QAddDevice::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    SetHeaderLabels();
  }
  QDialog::changeEvent(event);
}
