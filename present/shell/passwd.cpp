#include "passwd.h"

#include <QKeyEvent>

#include "messagebox.h"
#include "textcodec.h"
#include "titledrag.h"
#include "ui_passwd.h"

namespace {
QList<QString> g_passwords;  // GUI thread only, like the prompts
QList<QPair<QString, QString>> g_asked;
}  // namespace

QPasswd::QPasswd(QWidget* parent) : QDialog(parent, Qt::FramelessWindowHint), ui(new Ui::QPasswd) {
  ui->setupUi(this);
  new CTitleDrag(this, ui->titleLabel->height());
}

QPasswd::~QPasswd() { delete ui; }

void QPasswd::SetDeviceInfo(const char* devId, const char* name) {
  ui->idLineEdit->setText(FromGbk(devId));
  ui->nameLineEdit->setText(FromGbk(name));
  ui->passwdLineEdit->setFocus();
}

int QPasswd::exec() {
  if (!g_passwords.isEmpty()) {
    g_asked.append({ui->idLineEdit->text(), ui->nameLineEdit->text()});
    m_password = g_passwords.takeFirst();
    return m_password.isEmpty() ? QDialog::Rejected : QDialog::Accepted;
  }
  return QDialog::exec();
}

void QPasswd::on_confirmButton_clicked() {
  m_password = ui->passwdLineEdit->text();
  if (m_password.isEmpty()) {
    CMessageBox().showMessage(tr("Property"), tr("Please input password."), false);
    return;
  }
  accept();
}

void QPasswd::on_cancelButton_clicked() { reject(); }
void QPasswd::on_closeButton_clicked() { reject(); }

void QPasswd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    on_confirmButton_clicked();
    return;
  }
  event->ignore();  // Escape does not close the prompt
}

void QPasswd::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QDialog::changeEvent(event);
}

void QPasswd::SetNextPassword(const QString& password) { g_passwords.append(password); }

QList<QPair<QString, QString>> QPasswd::TakeAsked() {
  QList<QPair<QString, QString>> asked = g_asked;
  g_asked.clear();
  return asked;
}

void QPasswd::ResetSeam() {
  g_passwords.clear();
  g_asked.clear();
}
