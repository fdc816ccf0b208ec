#include "usermgr.h"

#include <QKeyEvent>

#include "log.h"
#include "messagebox.h"
#include "passwordrule.h"
#include "textcodec.h"
#include "ui_usermgr.h"
#include "userstore.h"

namespace {

// A password as the store takes it: the 8-bit text the login dialog sends
// for the same typed text, whole (the store refuses what it cannot hold).
QByteArray PasswordBytes(const QString& text) { return ToGbk(text); }

// Overwrites a copy of a password once it is no longer needed.
void Wipe(QByteArray* bytes) { bytes->fill('\0'); }

}  // namespace

QUserMgr::QUserMgr(IUserStore* store, QWidget* parent) : QFrame(parent), ui(new Ui::QUserMgr), m_store(store) {
  ui->setupUi(this);
  setStyleSheet(QStringLiteral("QLabel{color:black;} QLineEdit{color:black;}"));
  QFont bullets = ui->oldpassLineEdit->font();
  bullets.setFamily(QStringLiteral("Adobe Arabic"));
  // The fields take whatever is typed (a filter or a length cap would change
  // the password unseen); the rule is checked when the change is asked for.
  for (QLineEdit* edit : {ui->oldpassLineEdit, ui->newpassLineEdit, ui->confirmpassLineEdit}) {
    edit->setMaxLength(32767);
    edit->setFont(bullets);
  }
  setFocusProxy(ui->oldpassLineEdit);  // the page's focus goes to the first password field
}

QUserMgr::~QUserMgr() { delete ui; }

void QUserMgr::SetUserInfo(const char* user) {
  m_user = QByteArray(user ? user : "").left(31);
  ui->usrnameLineEdit->setText(FromGbk(m_user));
}

void QUserMgr::on_changeButton_clicked() {
  const QString title = tr("Change Password");
  auto tell = [&title](const QString& text) { CMessageBox().showMessage(title, text, false); };
  if (ui->usrnameLineEdit->text().isEmpty() || m_user.isEmpty()) {
    tell(tr("User name cannot be empty!"));
    return;
  }
  const char* name = m_user.constData();
  Log(LOG_INFO, "[USER]Request change user(%s) password!!!", name);
  const QString oldText = ui->oldpassLineEdit->text();
  const QString newText = ui->newpassLineEdit->text();
  const QString confirmText = ui->confirmpassLineEdit->text();
  if (oldText.isEmpty()) {
    tell(tr("The old password cannot be empty!"));
    return;
  }
  // The old password is whatever the account holds now (an initial account
  // may hold one the rule would not set): only the store can judge it.
  if (newText.isEmpty()) {
    tell(tr("The new password cannot be empty!"));
    return;
  }
  const QString breach = passwordrule::Breach(newText);
  if (!breach.isEmpty()) {
    tell(tr("The new password holds %1, which is not allowed: a password consists of 1-31 characters "
            "(0-9,a-z,A-Z); special characters and spaces are not allowed. The password was not changed.")
             .arg(breach));
    return;
  }
  if (newText == oldText) {
    tell(tr("New password can not be same with old password!"));
    return;
  }
  if (confirmText.isEmpty()) {
    tell(tr("The confirm password cannot be empty!"));
    return;
  }
  if (confirmText != newText) {
    tell(tr("The confirm password is not identical as the new password. Please check."));
    return;
  }
  QByteArray oldPassword = PasswordBytes(oldText);
  QByteArray newPassword = PasswordBytes(confirmText);
  const int ret = m_store ? m_store->ChangePassword(m_user, oldPassword, newPassword) : -1;
  Wipe(&oldPassword);
  Wipe(&newPassword);
  switch (ret) {
    case USER_OK:
      Log(LOG_WARNING, "Change user(%s) password successfully!!!", name);
      tell(tr("The password was changed."));
      break;
    case USER_NO_SUCH_USER:
      Log(LOG_ERROR, "%s(%d):User(%s) does not exist!!!", "QUserMgr::on_changeButton_clicked", __LINE__, name);
      tell(tr("User name does not exist!"));
      break;
    case USER_WRONG_PASSWORD:
      Log(LOG_ERROR, "%s(%d):The orignal password incorrect, user(%s)!!!", "QUserMgr::on_changeButton_clicked",
          __LINE__, name);
      tell(tr("The orignal password incorrect.Please provide correct password."));
      break;
    case USER_STORE_FAILED:
      Log(LOG_ERROR, "%s(%d):The user store cannot be written, user(%s)!!!", "QUserMgr::on_changeButton_clicked",
          __LINE__, name);
      tell(tr("The user store users.db cannot be written (it is read-only or damaged): the password was not "
              "changed."));
      break;
    default:
      Log(LOG_ERROR, "%s(%d):Unknown error, user(%s)!!!", "QUserMgr::on_changeButton_clicked", __LINE__, name);
      tell(tr("Unknown error!"));
      break;
  }
  Log(LOG_INFO, "[USER]Change user(%s) password finished!!!", name);
}

void QUserMgr::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    on_changeButton_clicked();
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}

void QUserMgr::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) ui->retranslateUi(this);
  QFrame::changeEvent(event);
}
