// The login dialog: the first window of the program. It checks a local user
// against the user store, remembers the users of this computer (localusr.db)
// with their language and, on request, a token in place of their password,
// switches the interface between English and German and lets the user choose
// the local IPv4 address the program will use.
#pragma once

#include <QByteArray>
#include <QDialog>

#include "localusers.h"

class QApplication;
class QTranslator;
class CLabel;
class IUserStore;
class CTitleDrag;

namespace Ui {
class QLogin;
}

class QLogin : public QDialog {
  Q_OBJECT
 public:
  // store: the local user store (kept, not owned); Init is called here and
  // UnInit by the destructor.
  explicit QLogin(IUserStore* store, QWidget* parent = nullptr);
  ~QLogin() override;

  // Keeps the application and the translator and applies the starting
  // language (the first remembered user's, else the system's).
  void InitLanguage(QApplication* app, QTranslator* translator);
  bool IsLogin() const { return m_isLogin; }
  // Copies the logged-in user name and the chosen local address (32 bytes
  // each, NUL-terminated). The password is not kept after the login: its
  // buffer is zeroed.
  void GetLoginInfo(char* user, char* password, char* localIp) const;
  // The language index applied last: 0 English, 1 German.
  int Language() const { return m_language; }
  // What reading localusr.db found.
  const CLocalUsers& LocalUsers() const { return m_localUsers; }

  // The local IPv4 addresses the login offers, the first chosen: the
  // addresses of the interfaces that are up, in interface order, and the
  // loopback address first when the P2P platform server (velko.ini or the
  // environment) is on this computer, or alone when no other address is up.
  static QStringList LocalIpv4Addresses();
  // The rule of LocalIpv4Addresses over the addresses found: network (not
  // loopback) and loopback, each in interface order.
  static QStringList ChooseLocalAddresses(const QStringList& network, const QStringList& loopback,
                                          bool serverOnLoopback);
  // Whether the P2P platform server given by address (ip) or else by name
  // (host) is on this computer; a name other than localhost is not looked up.
  static bool IsLoopbackServer(const QString& ip, const QString& host);
  // "German" for a German system locale, else "English"; quiet: without a
  // log line (where nothing may be written yet).
  static QString GetSysLanguage(bool quiet = false);
  // The language the last login chose here (the first record of the data
  // folder's localusr.db: 0 English, 1 German), else the system's; the file
  // is only read, never made or mended (a second VelkoPC asks it).
  static int ChosenLanguage(bool quiet = false);

 signals:
  void SendLanChange();

 public slots:
  void login_clicked();
  void on_cancelButton_clicked();
  void on_setButton_clicked();
  void on_helpButton_clicked();
  void on_languageCombo_currentIndexChanged(int index);
  void RetranslateUi();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void InitUi();
  void LayoutFrames();
  void GetUsrInfo();
  void GetLocalUsr();
  void SaveUsrInfo(bool byToken, const QByteArray& password);
  // Drops the user's remembered token from localusr.db and the dialog.
  void ForgetLocalToken(const QByteArray& user);
  void ShowMessage(const QString& text);

  Ui::QLogin* ui;
  IUserStore* m_store;
  QApplication* m_app = nullptr;
  QTranslator* m_translator = nullptr;
  CLabel* m_titlePicture = nullptr;
  CTitleDrag* m_drag = nullptr;
  QRect m_initialRect;
  char m_localIp[32] = {};
  bool m_isLogin = false;
  bool m_settingsShown = false;
  CLocalUsers m_localUsers;
  bool m_useToken = false;       // the password field stands for the first record's token
  QByteArray m_tokenUser;        // whose token it is
  QByteArray m_token;            // the token (checked by the store when used)
  char m_user[32] = {};
  int m_language = 0;
};
