// The user page of the settings dialog: the logged-in local user changes his
// password in the local user store. Every refusal and the store's answer
// reach the user through CMessageBox; no password is ever logged.
#pragma once

#include <QByteArray>
#include <QFrame>

class IUserStore;

namespace Ui {
class QUserMgr;
}

class QUserMgr : public QFrame {
  Q_OBJECT
 public:
  // store: the local user store (not owned; it outlives the page).
  explicit QUserMgr(IUserStore* store, QWidget* parent = nullptr);
  ~QUserMgr() override;

  // The logged-in user: NUL-terminated 8-bit (GBK) text of at most 31 bytes.
  void SetUserInfo(const char* user);

 public slots:
  void on_changeButton_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Ui::QUserMgr* ui;
  IUserStore* m_store;
  QByteArray m_user;  // the user's name as the store knows it
};
