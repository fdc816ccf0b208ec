#include "passwdfrm.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "backgroundjob.h"
#include "cameramessages.h"
#include "log.h"
#include "messagebox.h"
#include "oplogentry.h"
#include "settings.h"
#include "textcodec.h"
#include "ui_passwdfrm.h"

constexpr std::chrono::seconds QPasswdFrm::kAnswerTime;

QPasswdFrm::QPasswdFrm(CameraCalls calls, QWidget* parent)
    : QFrame(parent), ui(new Ui::QPasswdFrm), m_calls(std::move(calls)) {
  ui->setupUi(this);
  // The camera's password rules: letters and digits only.
  const QRegularExpression rule(QStringLiteral("^[a-zA-Z0-9]+$"));
  for (QLineEdit* edit : {ui->oldpassLineEdit, ui->newpassLineEdit, ui->confirmpassLineEdit})
    edit->setValidator(new QRegularExpressionValidator(rule, edit));
  std::memset(&m_device, 0, sizeof(m_device));
  std::memset(&m_pending, 0, sizeof(m_pending));
  m_expiry = new QTimer(this);
  m_expiry->setInterval(500);
  connect(m_expiry, &QTimer::timeout, this, &QPasswdFrm::ExpireChange);
  m_clock = [] { return std::chrono::steady_clock::now(); };
}

QPasswdFrm::~QPasswdFrm() {
  for (CBackgroundJob* job : findChildren<CBackgroundJob*>()) job->Wait();
  ClearPending();
  delete ui;
}

void QPasswdFrm::SetUserName(const char (&user)[32]) { SetFieldText(m_user, FieldText(user)); }

void QPasswdFrm::SetDeviceInfo(DeviceInfo_s device) {
  TerminateTexts(&device);
  m_device = device;
  std::memset(m_device.szPasswd, 0, sizeof(m_device.szPasswd));  // this page never needs the stored one
  ui->idLineEdit->setText(FromGbk(FieldText(device.szDevId)));
  ui->nameLineEdit->setText(FromGbk(FieldText(device.szName)));
  ui->oldpassLineEdit->clear();
  ui->newpassLineEdit->clear();
  ui->confirmpassLineEdit->clear();
  std::memset(device.szPasswd, 0, sizeof(device.szPasswd));
}

void QPasswdFrm::Message(const QString& text) { CMessageBox().showMessage(tr("Settings"), text, false); }

void QPasswdFrm::SetStatus(const QString& status) {
  ui->statusLabel->setText(status);
  ui->changeButton->setEnabled(!m_working && !m_waiting);
}

void QPasswdFrm::ClearPending() {
  std::memset(&m_pending, 0, sizeof(m_pending));
  m_waiting = false;
  m_expiry->stop();
}

int32_t QPasswdFrm::ConnectDevice(const CameraCalls& calls, P2pClientHandle handle, const char* peer) {
  if (!handle) {
    Log(LOG_ERROR, "%s(%d):Handle is NULL!!!", "QPasswdFrm::connectDevice", __LINE__);
    return -101;
  }
  uint32_t status = static_cast<uint32_t>(-1);
  if (calls.getSessionStatus) calls.getSessionStatus(handle, peer, &status);
  if (status == kSessionUp) return 0;
  const int32_t rc = calls.connectPeer ? calls.connectPeer(handle, peer) : -1;
  if (rc != 0) Log(LOG_ERROR, "%s(%d):Connect device failed, ret(%d)!!!", "QPasswdFrm::connectDevice", __LINE__, rc);
  return rc;
}

void QPasswdFrm::on_changeButton_clicked() {
  const char* where = "QPasswdFrm::on_changeButton_clicked";
  const QByteArray id = FieldText(m_device.szDevId);
  Log(LOG_INFO, "[DEVICE]Request change device(%s) password!!!", id.constData());
  if (m_working || m_waiting) {
    Log(LOG_WARNING, "%s(%d):A password change is under way, device(%s) must wait!!!", where, __LINE__,
        id.constData());
    return;
  }
  const QString name = ui->nameLineEdit->text();
  const QString oldPassword = ui->oldpassLineEdit->text();
  const QString newPassword = ui->newpassLineEdit->text();
  const QString confirmation = ui->confirmpassLineEdit->text();
  QString refusal;
  if (name.isEmpty()) {
    refusal = tr("Name can not be empty!");
  } else if (ToGb18030(name).size() > kMaxNameBytes) {
    refusal = tr("The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes "
                 "2 to 4). Please shorten it.").arg(ToGb18030(name).size()).arg(kMaxNameBytes);
  } else if (oldPassword.isEmpty()) {
    refusal = tr("Old password can not be empty!");
  } else if (newPassword.isEmpty()) {
    refusal = tr("New password can not be empty!");
  } else if (newPassword == oldPassword) {
    refusal = tr("New password can not be same with old password!");
  } else if (newPassword.size() < 6 || newPassword.size() > 30) {
    refusal = tr("New password must consists of 6-30 characters!");
  } else if (newPassword.startsWith(QLatin1Char('0'))) {
    refusal = tr("New password must not begin with '0' !");
  } else if (confirmation.isEmpty()) {
    refusal = tr("Confirm password can not be empty!");
  } else if (confirmation != newPassword) {
    refusal = tr("New password can be same with confirm password!");
  }
  if (!refusal.isEmpty()) {
    Message(refusal);
    return;
  }

  QByteArray oldBytes = ToGbk(oldPassword);
  QByteArray newBytes = ToGbk(newPassword);
  const uint32_t number = cammsg::DrawSequenceNumber();
  QByteArray body =
      cammsg::PasswordChangeBody(oldBytes, newBytes, number, VelkoSettings::Instance().DigestTag().toUtf8());
  m_pending = m_device;
  SetFieldText(m_pending.szName, ToGb18030(name));
  SetFieldText(m_pending.szPasswd, newBytes);
  oldBytes.fill('\0');
  newBytes.fill('\0');

  // The change waits from here: the camera's answer may come before the
  // worker has reported the send.
  m_working = true;
  m_waiting = true;
  SetStatus(tr("Sending the new password to camera %1 ...").arg(FromGbk(id)));
  const QByteArray license = FieldText(m_device.szLicense);
  auto* job = new CBackgroundJob(this);
  CameraCalls calls = m_calls;
  job->Run<Sent>(
      [calls, license, body]() mutable {
        Sent s;
        const P2pClientHandle handle = calls.handle ? calls.handle() : nullptr;
        s.rc = ConnectDevice(calls, handle, license.constData());
        if (s.rc != 0) {
          s.stage = 1;
        } else {
          s.rc = calls.deliverMsg ? calls.deliverMsg(handle, license.constData(), cammsg::kPwdChange,
                                                     body.constData(), static_cast<uint32_t>(body.size()))
                                  : -1;
          if (s.rc < 0) s.stage = 2;
        }
        body.fill('\0');  // it carries the new password
        return s;
      },
      [this, job](Sent s) {
        job->deleteLater();
        SendDone(s);
      });
  body.fill('\0');
}

void QPasswdFrm::SendDone(const Sent& sent) {
  const char* where = "QPasswdFrm::on_changeButton_clicked";
  const QByteArray id = FieldText(m_pending.szDevId);
  m_working = false;
  if (sent.stage == 1) {
    Log(LOG_ERROR, "%s(%d):Unable to connect device(%s), ret(%d)!!!", where, __LINE__, id.constData(), sent.rc);
    const QString name = FromGbk(FieldText(m_device.szName));
    ClearPending();
    SetStatus(QString());
    Message(tr("Unable to connect device(%1) (errorno:%2)!").arg(name).arg(sent.rc));
    return;
  }
  if (sent.stage == 2) {
    Log(LOG_ERROR, "%s(%d):Set device(%s) passwowd failed, ret(%d)!!!", where, __LINE__, id.constData(), sent.rc);
    ClearPending();
    SetStatus(tr("The new password could not be sent to the camera (error %1).").arg(sent.rc));
    return;
  }
  Log(LOG_INFO, "[DEVICE]Change device(%s) password finished!!!", id.constData());
  if (!m_waiting) {  // the camera has answered already
    SetStatus(QString());
    return;
  }
  m_deadline = m_clock() + kAnswerTime;
  m_expiry->start();
  SetStatus(tr("Waiting for camera %1 to take the new password ...").arg(FromGbk(id)));
}

void QPasswdFrm::recvP2pMessage(const P2pMessage_S& message) {
  if (message.nType == static_cast<int32_t>(cammsg::kPwdChangeAnswer)) changePasswd(message);
}

void QPasswdFrm::changePasswd(const P2pMessage_S& message) {
  const char* where = "QPasswdFrm::changePasswd";
  const QByteArray peer(message.szId, static_cast<int>(strnlen(message.szId, sizeof(message.szId))));
  if (!m_waiting || peer.isEmpty() || peer != FieldText(m_pending.szLicense)) {
    Log(LOG_WARNING, "%s(%d):Answer from %s belongs to no password change, dropped!!!", where, __LINE__,
        peer.constData());
    return;
  }
  int32_t result = -1;
  if (!cammsg::ParsePasswordChangeAnswer(message.nParam1, message.nParam2, &result)) {
    Log(LOG_WARNING, "%s(%d):Answer of %d bytes from %s is too short, dropped!!!", where, __LINE__, message.nParam2,
        peer.constData());
    return;
  }
  DeviceInfo_s record = m_pending;
  const QString oldName = FromGbk(FieldText(m_device.szName));
  ClearPending();
  SetStatus(QString());
  const QByteArray id = FieldText(record.szDevId);
  if (result != 0) {
    std::memset(record.szPasswd, 0, sizeof(record.szPasswd));
    Log(LOG_ERROR, "%s(%d):Change device(%s) Password failed!!!", where, __LINE__, id.constData());
    Message(tr("Change device [%1] Password failed, Please enter the correct old password !").arg(oldName));
    return;
  }
  Log(LOG_INFO, "[DEVICE]Change device(%s) password success!!!", id.constData());
  emit sendDevChangePasswd(record);  // stored by the main window before this returns
  std::memset(record.szPasswd, 0, sizeof(record.szPasswd));
  emit sendLogInfo(MakeOperationLogEntry(
      m_user, oplog::Text(oplog::Form::kChangePassword, oplog::Camera(FromGbk(FieldText(record.szName)), FromGbk(id)))));
  Message(tr("Modify successful !"));
  ui->oldpassLineEdit->clear();
  ui->newpassLineEdit->clear();
  ui->confirmpassLineEdit->clear();
}

void QPasswdFrm::ExpireChange() {
  if (!m_waiting || m_working || m_clock() < m_deadline) return;
  const QByteArray id = FieldText(m_pending.szDevId);
  Log(LOG_WARNING, "%s(%d):Device(%s) did not answer the password change!!!", "QPasswdFrm::ExpireChange", __LINE__,
      id.constData());
  ClearPending();
  SetStatus(QString());
  Message(tr("Camera %1 did not answer the password change in time. The stored password was not changed.")
              .arg(FromGbk(id)));
}

void QPasswdFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    on_changeButton_clicked();
    return;
  }
  event->ignore();  // every other key is the dialog's
}

void QPasswdFrm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QFrame::changeEvent(event);
}
