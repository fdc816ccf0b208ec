/*
 * Adds a P2P camera by its typed ID, name and password, and lets the camera judge the password. An
 * Add checks the typed fields, then a background job asks the platform for the camera's P2P
 * identifier and brings up a session. LookupDone then queues a Pending check with two sequence
 * numbers and a deadline, and a second job sends messages 125 and 16. checkPasswd matches the
 * camera's answer to the oldest live check for that peer, and the one-second timer in ExpireChecks
 * reports checks that get no answer. m_attempt stamps each Add, so the result of an abandoned job
 * is dropped when it arrives.
 */
#include "manualdial.h"

#include <cstring>

#include <QKeyEvent>
#include <QTimer>

#include "backgroundjob.h"
#include "cameramessages.h"
#include "log.h"
#include "messagebox.h"
#include "settings.h"
#include "textcodec.h"
#include "titledrag.h"
#include "ui_manualdial.h"

namespace {

// A plain range test: GBK lead bytes are negative as char, so they never pass as letters.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Namespace-scope definition of the in-class constant; it is needed before C++17 because operator+
// on time points binds it by reference.
constexpr std::chrono::seconds QManualDial::kAnswerTime;

QManualDial::QManualDial(CameraCalls calls, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::QManualDial), m_calls(std::move(calls)) {
  ui->setupUi(this);
  new CTitleDrag(this, ui->titleLabel->height());
  m_expiry = new QTimer(this);
  // Ticks each second, but only while checks wait for an answer; the clock can be swapped with
  // SetClock so tests can move time.
  m_expiry->setInterval(1000);
  connect(m_expiry, &QTimer::timeout, this, &QManualDial::ExpireChecks);
  m_clock = [] { return std::chrono::steady_clock::now(); };
}

QManualDial::~QManualDial() {
  // Work still under way ends before anything it was given goes.
  for (CBackgroundJob* job : findChildren<CBackgroundJob*>()) job->Wait();
  delete ui;
}

std::chrono::steady_clock::time_point QManualDial::Now() const { return m_clock(); }

// Add is refused both while a job runs and while any check still waits for its answer.
bool QManualDial::Checking() const { return m_running || !m_pending.isEmpty(); }

void QManualDial::Message(const QString& text) { CMessageBox().showMessage(tr("Manual"), text, false); }

// An empty status means idle: Add is enabled again and the cursor restored. Any text disables Add
// and shows the busy cursor.
void QManualDial::SetChecking(const QString& status) {
  ui->statusLabel->setText(status);
  ui->addButton->setEnabled(status.isEmpty());
  if (status.isEmpty()) {
    unsetCursor();
  } else {
    setCursor(Qt::BusyCursor);
  }
}

// A linear search on the ID text. It returns the first matching index, or -1.
int QManualDial::FindListed(const QByteArray& devId) const {
  for (int i = 0; i < m_devices.size(); ++i)
    if (FieldText(m_devices[i].devInfo.szDevId) == devId) return i;
  return -1;
}

void QManualDial::on_addButton_clicked() {
  if (Checking()) return;  // one check at a time
  const QString typedId = ui->idLineEdit->text().trimmed();
  if (typedId.isEmpty()) {
    Message(tr("ID can not be empty!"));
    return;
  }
  // Capped at 63 bytes so it fits szDevId with its NUL. The size test below then takes only 7
  // bytes with a letter first: "a123456" passes and becomes "A123456", so both spellings find the
  // same listed device.
  QByteArray id = ToGbk(typedId).left(63);
  Log(LOG_INFO, "[DEVICE]Manual add device(%s)!!!", id.constData());
  if (id.size() != 7 || !IsAsciiLetter(id[0])) {
    Log(LOG_ERROR, "%s(%d):ID(%s) is not correct!!!", "QManualDial::on_addButton_clicked", __LINE__,
        id.constData());
    Message(tr("ID is not correct !"));
    return;
  }
  if (id[0] >= 'a' && id[0] <= 'z') id[0] = static_cast<char>(id[0] - 'a' + 'A');
  const int listed = FindListed(id);
  if (listed >= 0) {
    Log(LOG_WARNING, "%s(%d):Device(%s) has been added!!!", "QManualDial::on_addButton_clicked", __LINE__,
        id.constData());
    Message(tr("Device[%1] has been added, check [%2].")
                .arg(FromGbk(id), FromGbk(FieldText(m_devices[listed].devInfo.szName))));
    return;
  }
  const QString typedName = ui->nameLineEdit->text();
  if (typedName.isEmpty()) {
    Message(tr("Please inupt Name."));
    return;
  }
  // A name is read by this program only: it keeps every letter, or is
  // refused whole (never stored with letters lost or cut).
  const QByteArray name = ToGb18030(typedName);
  if (name.size() > kMaxNameBytes) {
    Message(tr("The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes "
               "2 to 4). Please shorten it.").arg(name.size()).arg(kMaxNameBytes));
    return;
  }
  const QString typedPassword = ui->passwdLineEdit->text();
  if (typedPassword.isEmpty()) {
    Message(tr("Please input password."));
    return;
  }
  QByteArray password = ToGbk(typedPassword);
  if (password.size() > 63) {  // never cut a password: the camera would refuse the cut one
    Message(tr("The password is too long."));
    return;
  }

  // Zeroing the whole struct leaves every field NUL-padded. SendDone relies on this because it
  // compares szDevId over the full array with memcmp.
  ManualAddInfo_s info;
  std::memset(&info, 0, sizeof(info));
  SetFieldText(info.szName, name);
  SetFieldText(info.szDevId, id);
  SetFieldText(info.szPasswd, password);
  // Only this local buffer is cleared; info still carries the password on to the later steps.
  password.fill('\0');

  // This Add's stamp. Finish or a newer Add changes m_attempt, and the result of this job is then
  // ignored.
  const unsigned attempt = ++m_attempt;
  m_running = true;
  SetChecking(tr("Looking for camera %1 ...").arg(FromGbk(id)));
  auto* job = new CBackgroundJob(this);
  // The worker gets its own copy of the calls, so it never reads the dialog's members.
  CameraCalls calls = m_calls;
  job->Run<Lookup>(
      [calls, id]() {
        Lookup r;
        const P2pClientHandle handle = calls.handle ? calls.handle() : nullptr;
        char out[64] = {};
        if (!handle) {
          r.rc = -101;  // no P2P client yet: the library's own answer
        } else {
          r.rc = calls.getDeviceLicense ? calls.getDeviceLicense(handle, id.constData(), out) : -1;
        }
        if (r.rc < 0) {
          r.stage = 1;
          return r;
        }
        r.license = FieldText(out);
        if (r.license.isEmpty()) {
          r.stage = 2;
          return r;
        }
        r.rc = ConnectDevice(calls, handle, r.license.constData());
        if (r.rc != 0) r.stage = 3;
        return r;
      },
      [this, job, attempt, info, typedId, typedName](Lookup r) {
        job->deleteLater();
        ManualAddInfo_s copy = info;
        // A result from an abandoned Add changes nothing on screen.
        if (attempt == m_attempt) {
          m_running = false;
          const char* where = "QManualDial::on_addButton_clicked";
          const QByteArray id = FieldText(copy.szDevId);
          // Each failure clears the busy state and reports. Only stage 0 goes on to the password
          // check.
          if (r.stage == 1) {
            SetChecking(QString());
            Log(LOG_ERROR, "%s(%d):Get device(%s) license failed, ret(%d)!!!", where, __LINE__, id.constData(),
                r.rc);
            Message(tr("Unable to connect server (ID:%1) (errorno:%2)!").arg(typedId).arg(r.rc));
          } else if (r.stage == 2) {
            SetChecking(QString());
            Log(LOG_ERROR, "%s(%d):ID(%s) is not correct!!!", where, __LINE__, id.constData());
            Message(tr("ID is not correct !"));
          } else if (r.stage == 3) {
            SetChecking(QString());
            Log(LOG_ERROR, "%s(%d):Connect device(%s) failed, ret(%d)!!!", where, __LINE__, id.constData(), r.rc);
            Message(tr("Unable to connect device(%1) (errorno:%2)!").arg(typedName).arg(r.rc));
          } else {
            SetFieldText(copy.szLicense, r.license);
            LookupDone(copy, attempt);
          }
        }
        std::memset(copy.szPasswd, 0, sizeof(copy.szPasswd));
      });
}

// The session is up: the two checks go out (125 first, then 16), the check
// waiting for the camera's answer before either is sent.
void QManualDial::LookupDone(const ManualAddInfo_s& info, unsigned attempt) {
  // Both bodies carry the same tag and password but separate sequence numbers. The deadline is the
  // time now plus kAnswerTime, for example t + 20 s.
  const QByteArray tag = VelkoSettings::Instance().DigestTag().toUtf8();
  const QByteArray password = FieldText(info.szPasswd);
  Pending pending;
  pending.info = info;
  pending.numbers[0] = cammsg::DrawSequenceNumber();
  pending.numbers[1] = cammsg::DrawSequenceNumber();
  pending.deadline = Now() + kAnswerTime;
  m_lastNumbers = qMakePair(pending.numbers[0], pending.numbers[1]);
  const QByteArray body125 = cammsg::PasswordCheckBody(cammsg::kPwdCheck2, password, pending.numbers[0], tag);
  const QByteArray body16 = cammsg::PasswordCheckBody(cammsg::kPwdCheck, password, pending.numbers[1], tag);
  // Appended, so m_pending stays oldest first. m_running is set again because the sending now
  // runs.
  m_pending.append(pending);
  m_expiry->start();
  m_running = true;
  SetChecking(tr("Camera %1 is checking the password ...").arg(FromGbk(FieldText(info.szDevId))));

  const QByteArray license = FieldText(info.szLicense);
  auto* job = new CBackgroundJob(this);
  CameraCalls calls = m_calls;
  // 125 is sent first, and 16 only if 125 succeeded; otherwise rc16 stays 0. With no deliverMsg,
  // rc125 is -1.
  job->Run<Sent>(
      [calls, license, body125, body16]() {
        Sent s;
        const P2pClientHandle handle = calls.handle ? calls.handle() : nullptr;
        if (!calls.deliverMsg) {
          s.rc125 = -1;
          return s;
        }
        s.rc125 = calls.deliverMsg(handle, license.constData(), cammsg::kPwdCheck2, body125.constData(),
                                   static_cast<uint32_t>(body125.size()));
        if (s.rc125 < 0) return s;
        s.rc16 = calls.deliverMsg(handle, license.constData(), cammsg::kPwdCheck, body16.constData(),
                                  static_cast<uint32_t>(body16.size()));
        return s;
      },
      [this, job, attempt, info](Sent s) {
        job->deleteLater();
        // The send result of an abandoned Add is dropped. Its pending check is left to an answer
        // or to expiry.
        if (attempt != m_attempt) return;
        m_running = false;
        SendDone(info, s);
      });
}

void QManualDial::SendDone(const ManualAddInfo_s& info, const Sent& sent) {
  // With both sent, checkPasswd or ExpireChecks completes the check.
  if (sent.rc125 >= 0 && sent.rc16 >= 0) return;  // the camera's answer decides
  const char* where = "QManualDial::on_addButton_clicked";
  const QByteArray id = FieldText(info.szDevId);
  int32_t rc;
  // A failed 125 is reported first; rc16 is looked at only when 125 went out.
  if (sent.rc125 < 0) {
    rc = sent.rc125;
    Log(LOG_ERROR, "%s(%d):Check device(%s) password2 failed, ret(%d)!!!", where, __LINE__, id.constData(), rc);
  } else {
    rc = sent.rc16;
    Log(LOG_ERROR, "%s(%d):Check device(%s) password failed, ret(%d)!!!", where, __LINE__, id.constData(), rc);
  }
  // The check can no longer be answered as asked: drop it and say so.
  const QByteArray license = FieldText(info.szLicense);
  // Matched by license and by the raw ID bytes. Only the first match is removed, after its
  // password is zeroed.
  for (int i = 0; i < m_pending.size(); ++i) {
    if (FieldText(m_pending[i].info.szLicense) == license &&
        std::memcmp(m_pending[i].info.szDevId, info.szDevId, sizeof(info.szDevId)) == 0) {
      std::memset(m_pending[i].info.szPasswd, 0, sizeof(info.szPasswd));
      m_pending.removeAt(i);
      break;
    }
  }
  if (m_pending.isEmpty()) m_expiry->stop();
  SetChecking(QString());
  Message(tr("Unable to connect device(%1) (errorno:%2)!").arg(FromGbk(FieldText(info.szName))).arg(rc));
}

// Only the two answer types reach checkPasswd; every other message is ignored here.
void QManualDial::handleP2pMessage(const P2pMessage_S& message) {
  if (message.nType == static_cast<int32_t>(cammsg::kPwdCheckAnswer) ||
      message.nType == static_cast<int32_t>(cammsg::kPwdCheck2Answer))
    checkPasswd(message);
}

int32_t QManualDial::ConnectDevice(const CameraCalls& calls, P2pClientHandle handle, const char* peer) {
  if (!handle) {
    Log(LOG_ERROR, "%s(%d):handle is NULL!!!", "QManualDial::connectDevice", __LINE__);
    return -101;
  }
  uint32_t status = 0;
  // A session already up returns 0 without reconnecting. A failed or missing status query falls
  // through to connectPeer, and a missing connectPeer gives -1.
  if (calls.getSessionStatus && calls.getSessionStatus(handle, peer, &status) == 0 && status == kSessionUp) return 0;
  const int32_t rc = calls.connectPeer ? calls.connectPeer(handle, peer) : -1;
  if (rc != 0) Log(LOG_ERROR, "%s(%d):Connect device failed, ret(%d)!!!", "QManualDial::connectDevice", __LINE__, rc);
  return rc;
}

void QManualDial::checkPasswd(const P2pMessage_S& message) {
  const char* where = "QManualDial::checkPasswd";
  // strnlen keeps the peer inside the field even when it has no NUL.
  const QByteArray peer(message.szId, static_cast<int>(strnlen(message.szId, sizeof(message.szId))));
  cammsg::PasswordAnswer answer;
  if (!cammsg::ParsePasswordAnswer(message.nParam1, message.nParam2, &answer)) {
    Log(LOG_WARNING, "%s(%d):Answer %d of %d bytes from %s is too short, dropped!!!", where, __LINE__,
        message.nType, message.nParam2, peer.constData());
    return;
  }
  // The answer belongs to the oldest check waiting for this camera: cameras
  // name their answer by their identifier and its kind only, and many leave
  // the request's sequence number out. Where the camera does echo a number,
  // the check that sent it is taken.
  const auto now = Now();
  // Checks for other peers and expired checks are skipped. For example, with live checks A (5, 6)
  // and B (7, 8) for one peer, an answer numbered 8 takes B and one numbered 99 takes A.
  int index = -1;
  for (int i = 0; i < m_pending.size(); ++i) {
    const Pending& p = m_pending[i];
    if (FieldText(p.info.szLicense) != peer || p.deadline <= now) continue;
    if (index < 0) index = i;
    if (p.numbers[0] == answer.number || p.numbers[1] == answer.number) {
      index = i;
      break;
    }
  }
  if (index < 0) {
    // The other answer of a check already completed is dropped quietly.
    for (int i = m_answered.size() - 1; i >= 0; --i)
      if (m_answered[i].deadline <= now) m_answered.removeAt(i);
    for (int i = 0; i < m_answered.size(); ++i) {
      // An answer of the other kind from the same camera is taken as the second answer of a
      // completed check. It is dropped once, and its record goes with it. For example, after 126
      // completed a check, a 17 is dropped here.
      if (m_answered[i].license == peer && m_answered[i].kind != message.nType) {
        m_answered.removeAt(i);
        return;
      }
    }
    Log(LOG_WARNING, "%s(%d):Answer %d from %s belongs to no check, dropped!!!", where, __LINE__, message.nType,
        peer.constData());
    return;
  }
  // Taken out before anything is shown: a second answer that arrives while a
  // message is up finds nothing to complete.
  Pending p = m_pending.takeAt(index);
  // Kept until the completed check's own deadline.
  m_answered.append(Answered{peer, message.nType, p.deadline});
  if (m_pending.isEmpty()) m_expiry->stop();
  // The busy state of another Add's query or sending is left as it is.
  if (!m_running) SetChecking(QString());
  // A nonzero result means a wrong password. The dialog stays open with the typed fields.
  if (answer.result != 0) {
    std::memset(p.info.szPasswd, 0, sizeof(p.info.szPasswd));
    Log(LOG_ERROR, "%s(%d):Password incorrect!!!", where, __LINE__);
    Message(tr("Password incorrect!"));
    return;
  }
  // The record is built as a P2P device with the four fields copied as whole arrays; the pending
  // copy's password is zeroed afterwards.
  DvrListInfo_s device;
  std::memset(&device, 0, sizeof(device));
  device.devInfo.byType = DEVICE_TYPE_P2P;
  std::memcpy(device.devInfo.szDevId, p.info.szDevId, sizeof(p.info.szDevId));
  std::memcpy(device.devInfo.szName, p.info.szName, sizeof(p.info.szName));
  std::memcpy(device.devInfo.szPasswd, p.info.szPasswd, sizeof(p.info.szPasswd));
  std::memcpy(device.devInfo.szLicense, p.info.szLicense, sizeof(p.info.szLicense));
  std::memset(p.info.szPasswd, 0, sizeof(p.info.szPasswd));
  const QByteArray id = FieldText(device.devInfo.szDevId);
  const QString name = FromGbk(FieldText(device.devInfo.szName));
  const int listed = FindListed(id);
  // A new device is handed on, its password zeroed, the dialog closed and the success shown.
  if (listed < 0) {
    emit sendManualInfo(device);
    std::memset(device.devInfo.szPasswd, 0, sizeof(device.devInfo.szPasswd));
    Log(LOG_INFO, "%s(%d):Manually add device(%s) success!!!", where, __LINE__, id.constData());
    Finish();
    Message(tr("Manually add device(%1) successfully!").arg(name));
    return;
  }
  // The device was listed meanwhile. It is sent again only when its type, password or license
  // differ from the stored record.
  const DeviceInfo_s& stored = m_devices[listed].devInfo;
  if (stored.byType != device.devInfo.byType ||
      std::memcmp(stored.szPasswd, device.devInfo.szPasswd, sizeof(stored.szPasswd)) != 0 ||
      std::memcmp(stored.szLicense, device.devInfo.szLicense, sizeof(stored.szLicense)) != 0)
    emit sendManualInfo(device);
  std::memset(device.devInfo.szPasswd, 0, sizeof(device.devInfo.szPasswd));
  Log(LOG_WARNING, "%s(%d):Device(%s) has been added!!!", where, __LINE__, id.constData());
  const int again = FindListed(id);  // the list may have changed under sendManualInfo
  Message(tr("Device[%1] has been added, check [%2].")
              .arg(name, again >= 0 ? FromGbk(FieldText(m_devices[again].devInfo.szName)) : QString()));
}

void QManualDial::ExpireChecks() {
  const auto now = Now();
  QStringList late;
  // Walks backwards so removeAt skips nothing, and prepends so the names keep list order. For
  // example, late checks [A, B] give "A, B".
  for (int i = m_pending.size() - 1; i >= 0; --i) {
    if (m_pending[i].deadline > now) continue;
    const QByteArray id = FieldText(m_pending[i].info.szDevId);
    Log(LOG_WARNING, "%s(%d):Device(%s) did not answer the password check!!!", "QManualDial::ExpireChecks",
        __LINE__, id.constData());
    late.prepend(FromGbk(id));
    std::memset(m_pending[i].info.szPasswd, 0, sizeof(m_pending[i].info.szPasswd));
    m_pending.removeAt(i);
  }
  if (m_pending.isEmpty()) m_expiry->stop();
  if (late.isEmpty()) return;
  if (!m_running) SetChecking(QString());
  Message(tr("Camera %1 did not answer the password check. Please make sure it is online and try again.")
              .arg(late.join(QStringLiteral(", "))));
}

void QManualDial::Finish() {
  // Zeroes every waiting password before the checks are dropped; then the fields are cleared and
  // the dialog closes.
  ++m_attempt;  // a check still under way is abandoned
  m_running = false;
  for (Pending& p : m_pending) std::memset(p.info.szPasswd, 0, sizeof(p.info.szPasswd));
  m_pending.clear();
  m_expiry->stop();
  SetChecking(QString());
  ui->idLineEdit->clear();
  ui->nameLineEdit->clear();
  ui->passwdLineEdit->clear();
  close();
}

void QManualDial::on_cancelButton_clicked() { Finish(); }
void QManualDial::on_closeButton_clicked() { Finish(); }

// Replaces the list that FindListed searches.
void QManualDial::updateDevList(QList<DvrListInfo_s> devices) {
  m_devices.clear();
  for (const DvrListInfo_s& d : devices) m_devices.append(d);
}

void QManualDial::recvDelDevInfo(QString devId) {
  // Capped at 64 bytes, the size of szDevId, before the lookup.
  const QByteArray id = devId.toLatin1().left(64);
  const int i = FindListed(id);
  if (i < 0) return;
  Log(LOG_WARNING, "%s(%d):Delete device(%s)!!!", "QManualDial::recvDelDevInfo", __LINE__, id.constData());
  m_devices.removeAt(i);
}

void QManualDial::keyPressEvent(QKeyEvent* event) {
  // Return or Enter acts like the Add button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    on_addButton_clicked();
    return;
  }
  event->ignore();  // Escape does not close the dialog
}

void QManualDial::changeEvent(QEvent* event) {
  // Picks up a language switch.
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QDialog::changeEvent(event);
}

void QManualDial::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The ID field gets the focus each time the dialog is shown.
  ui->idLineEdit->setFocus();
}
