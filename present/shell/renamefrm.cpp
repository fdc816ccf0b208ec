#include "renamefrm.h"

#include <QKeyEvent>

#include "log.h"
#include "messagebox.h"
#include "oplogentry.h"
#include "textcodec.h"
#include "ui_renamefrm.h"

QRenameFrm::QRenameFrm(QWidget* parent) : QFrame(parent), ui(new Ui::QRenameFrm) {
  ui->setupUi(this);
  std::memset(&m_device, 0, sizeof(m_device));
}

QRenameFrm::~QRenameFrm() { delete ui; }

void QRenameFrm::SetUserName(const char (&user)[32]) { SetFieldText(m_user, FieldText(user)); }

void QRenameFrm::SetDeviceInfo(DeviceInfo_s device) {
  TerminateTexts(&device);
  m_device = device;
  ui->idLineEdit->setText(FromGbk(FieldText(device.szDevId)));
  ui->nameLineEdit->setText(FromGbk(FieldText(device.szName)));
  ui->passwdLineEdit->setText(FromGbk(FieldText(device.szPasswd)));
}

void QRenameFrm::Message(const QString& text) { CMessageBox().showMessage(tr("Settings"), text, false); }

void QRenameFrm::on_confirmButton_clicked() {
  const QByteArray id = FieldText(m_device.szDevId);
  Log(LOG_INFO, "[DEVICE]Request rename device(%s)!!!", id.constData());
  const QString name = ui->nameLineEdit->text();
  if (name.isEmpty()) {
    Message(tr("Name can not be empty!"));
    return;
  }
  // A name is read by this program only: it keeps every letter, or is
  // refused whole.
  const QByteArray nameBytes = ToGb18030(name);
  if (nameBytes.size() > kMaxNameBytes) {
    Message(tr("The name is too long: it takes %1 bytes, and a camera name holds %2 (a letter outside English takes "
               "2 to 4). Please shorten it.").arg(nameBytes.size()).arg(kMaxNameBytes));
    return;
  }
  // An empty or unchanged field keeps the stored password (an ONVIF camera
  // may have none: its name changes all the same); a new password is never cut.
  const QString typed = ui->passwdLineEdit->text();
  QByteArray password = FieldText(m_device.szPasswd);
  if (typed.isEmpty() && password.isEmpty() && m_device.byType != DEVICE_TYPE_ONVIF) {
    Message(tr("Password can not be empty!"));
    return;
  }
  if (!typed.isEmpty() && typed != FromGbk(password)) {
    password = ToGbk(typed);
    if (password.size() > static_cast<int>(sizeof(m_device.szPasswd)) - 1) {
      password.fill('\0');
      Message(tr("The password is too long."));
      return;
    }
  }
  DeviceInfo_s record = m_device;
  SetFieldText(record.szName, nameBytes);
  SetFieldText(record.szPasswd, password);
  password.fill('\0');
  emit sendDevRename(record);  // stored by the main window before this returns
  std::memset(record.szPasswd, 0, sizeof(record.szPasswd));
  emit sendLogInfo(MakeOperationLogEntry(
      m_user, oplog::Text(oplog::Form::kRename, oplog::Camera(FromGbk(FieldText(record.szName)), FromGbk(id)))));
  Message(tr("Modify successful !"));
  Log(LOG_INFO, "[DEVICE]Rename device(%s) success!!!", id.constData());
}

void QRenameFrm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    on_confirmButton_clicked();
    return;
  }
  event->ignore();  // every other key is the dialog's
}

void QRenameFrm::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QFrame::changeEvent(event);
}
