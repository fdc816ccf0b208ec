/*
 * Builds the two pages as children over the same area, each shown alone. Keeps a copy of the
 * device list with plain passwords and fills both pages from the record of the camera chosen by
 * ID. The pages' changed records and log entries pass up unchanged. Stored records come back
 * through UpdateDevInfo, which refreshes the copy and both pages. Only camera message 35 is passed
 * on, to the password page.
 */
#include "propertydial.h"

#include <QResizeEvent>

#include "passwdfrm.h"
#include "renamefrm.h"
#include "titledrag.h"
#include "ui_propertydial.h"

QPropertyDial::QPropertyDial(CameraCalls calls, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::QPropertyDial) {
  ui->setupUi(this);
  new CTitleDrag(this, ui->titleLabel->height());
  m_rename = new QRenameFrm(this);
  m_rename->setObjectName(QStringLiteral("renameFrm"));
  m_passwd = new QPasswdFrm(std::move(calls), this);
  m_passwd->setObjectName(QStringLiteral("passwdFrm"));
  PlaceForms();
  // Opens on the editor page with its buttons checked to match, so the password page starts
  // hidden.
  on_editorButton_clicked();
  connect(m_rename, &QRenameFrm::sendLogInfo, this, &QPropertyDial::recvLogInfo);
  connect(m_passwd, &QPasswdFrm::sendLogInfo, this, &QPropertyDial::recvLogInfo);
  connect(m_rename, &QRenameFrm::sendDevRename, this, &QPropertyDial::recvDevProperty);
  connect(m_passwd, &QPasswdFrm::sendDevChangePasswd, this, &QPropertyDial::recvDevProperty);
}

QPropertyDial::~QPropertyDial() {
  // Wipes each copied record's password bytes before the list is freed.
  for (DvrListInfo_s& d : m_devices) std::memset(d.devInfo.szPasswd, 0, sizeof(d.devInfo.szPasswd));
  delete ui;
}

void QPropertyDial::SetUserName(const char (&user)[32]) {
  m_rename->SetUserName(user);
  m_passwd->SetUserName(user);
}

void QPropertyDial::SetDevList(const QList<DvrListInfo_s>& devices) {
  m_devices.clear();
  for (const DvrListInfo_s& d : devices) m_devices.append(d);
}

int QPropertyDial::FindListed(const QByteArray& devId) const {
  for (int i = 0; i < m_devices.size(); ++i)
    if (FieldText(m_devices[i].devInfo.szDevId) == devId) return i;
  return -1;
}

void QPropertyDial::FillForms(const DeviceInfo_s& device) {
  m_rename->SetDeviceInfo(device);
  m_passwd->SetDeviceInfo(device);
}

void QPropertyDial::SetDevId(const QString& devId) {
  // An ID is compared as Latin-1 bytes cut to 63. An ID missing from the copy leaves both pages
  // showing the camera they had.
  const int i = FindListed(devId.toLatin1().left(63));
  if (i >= 0) FillForms(m_devices[i].devInfo);
}

void QPropertyDial::UpdateDevInfo(DvrListInfo_s device) {
  const int i = FindListed(FieldText(device.devInfo.szDevId));
  if (i < 0) return;
  DeviceInfo_s& entry = m_devices[i].devInfo;
  SetFieldText(entry.szName, FieldText(device.devInfo.szName));
  // The name is always taken over. The password is rewritten only when its 64 bytes differ.
  if (std::memcmp(entry.szPasswd, device.devInfo.szPasswd, sizeof(entry.szPasswd)) != 0)
    SetFieldText(entry.szPasswd, FieldText(device.devInfo.szPasswd));
  // Both pages are refilled from the refreshed copy, not from the argument.
  FillForms(entry);
}

void QPropertyDial::recvDevProperty(DeviceInfo_s device) { emit sendDevProperty(device); }
void QPropertyDial::recvLogInfo(LogInfo_s entry) { emit sendLogInfo(entry); }

void QPropertyDial::recvDelDevInfo(QString devId) {
  const int i = FindListed(devId.toLatin1().left(63));
  if (i >= 0) m_devices.removeAt(i);
}

void QPropertyDial::recvP2pMessage(P2pMessage_S message) {
  // Other message types are dropped here.
  if (message.nType == 35) m_passwd->recvP2pMessage(message);
}

void QPropertyDial::on_closeButton_clicked() { close(); }

void QPropertyDial::on_editorButton_clicked() {
  ui->editorButton->setChecked(true);
  ui->passwdButton->setChecked(false);
  m_rename->show();
  m_passwd->hide();
  // Puts focus in the page's nameLineEdit, if it has one.
  if (QWidget* first = m_rename->findChild<QWidget*>(QStringLiteral("nameLineEdit"))) first->setFocus();
}

void QPropertyDial::on_passwdButton_clicked() {
  ui->passwdButton->setChecked(true);
  ui->editorButton->setChecked(false);
  m_passwd->show();
  m_rename->hide();
  if (QWidget* first = m_passwd->findChild<QWidget*>(QStringLiteral("nameLineEdit"))) first->setFocus();
}

// Both pages fill the window right of the page buttons, below the title strip.
void QPropertyDial::PlaceForms() {
  // Worked example: a dialog of 800 x 600, a group box at x 0 and 120 wide, and a title 30 high.
  // That gives an area at (119, 30) of 680 x 570.
  const QRect area(ui->groupBox->geometry().right(), ui->titleLabel->height(), width() - ui->groupBox->width(),
                   height() - ui->titleLabel->height());
  m_rename->setGeometry(area);
  m_passwd->setGeometry(area);
}

void QPropertyDial::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ui->titleLabel->resize(width(), ui->titleLabel->height());
  // Keeps the close button 4 pixels from the right edge after the title strip is widened.
  ui->closeButton->move(width() - ui->closeButton->width() - 4, ui->closeButton->y());
  PlaceForms();
}

void QPropertyDial::changeEvent(QEvent* event) {
  // The pages are not retranslated here; they get their own changeEvent.
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QDialog::changeEvent(event);
}
