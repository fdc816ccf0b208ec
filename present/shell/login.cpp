#include "login.h"

#include <cstring>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLocale>
#include <QNetworkInterface>
#include <QTranslator>

#include "clabel.h"
#include "devicerecords.h"
#include "log.h"
#include "messagebox.h"
#include "passwordrule.h"
#include "settings.h"
#include "textcodec.h"
#include "titledrag.h"
#include "ui_login.h"
#include "userstore.h"

namespace {
// Shown in the password field while a remembered token stands in for it.
const QString kTokenPlaceholder = QStringLiteral("remembered");
}  // namespace

QLogin::QLogin(IUserStore* store, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint),
      ui(new Ui::QLogin),
      m_store(store),
      m_localUsers(GetAppDirPath() + QStringLiteral("/localusr.db")) {
  ui->setupUi(this);
  // The password field takes whatever is typed: a cap would cut a longer
  // password unseen; the password rule tells the user instead.
  ui->passwdEdit->setMaxLength(32767);
  InitUi();
  m_store->Init();
  GetUsrInfo();
  GetLocalUsr();
  connect(this, &QLogin::SendLanChange, this, &QLogin::RetranslateUi);
  connect(ui->loginButton, &QPushButton::clicked, this, &QLogin::login_clicked);
  connect(ui->passwdEdit, &QLineEdit::textEdited, this, [this] { m_useToken = false; });
  connect(ui->userEdit, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (m_useToken && ToGbk(text) != m_tokenUser) {
      m_useToken = false;
      ui->passwdEdit->clear();
    }
  });
}

QLogin::~QLogin() {
  m_store->UnInit();
  std::memset(m_user, 0, sizeof(m_user));
  delete ui;
}

void QLogin::InitUi() {
  m_initialRect = geometry();
  m_titlePicture = new CLabel(this);
  m_titlePicture->setObjectName(QStringLiteral("titlePicture"));
  m_titlePicture->setGeometry(ui->titleLabel->geometry());
  m_titlePicture->setPixmap(QPixmap(QStringLiteral(":/images/loginTitle.png")));
  ui->subtitleLabel->raise();  // the picture's line, in the chosen language
  ui->spliteLabel->setStyleSheet(QStringLiteral("background-color: rgb(179, 179, 179);"));
  ui->helpButton->setStyleSheet(QStringLiteral(
      "QPushButton{border-image:url(:/images/loginHelp.png) 0 0 0 0 stretch stretch;border-width:0px;}"
      "QPushButton:hover,QPushButton:focus{border-image:url(:/images/loginHelp_hover.png) 0 0 0 0 stretch stretch;}"
      "QPushButton:pressed{border-image:url(:/images/loginHelp_pressed.png) 0 0 0 0 stretch stretch;}"));
  ui->setButton->setStyleSheet(QStringLiteral(
      "QPushButton{border-image:url(:/images/loginSet.png) 0 0 0 0 stretch stretch;border-width:0px;}"
      "QPushButton:hover,QPushButton:focus{border-image:url(:/images/loginSet_hover.png) 0 0 0 0 stretch stretch;}"
      "QPushButton:pressed{border-image:url(:/images/loginSet_pressed.png) 0 0 0 0 stretch stretch;}"));
  m_drag = new CTitleDrag(this, ui->titleLabel->height());

  const QStringList addresses = LocalIpv4Addresses();
  ui->localAddrCombo->addItems(addresses);
  if (!addresses.isEmpty()) ui->localAddrCombo->setCurrentIndex(0);
  if (addresses.size() > 1) Log(LOG_INFO, "[LOGIN]Client has multiple ip, count(%d)!!!", int(addresses.size()));

  ui->setBKFrame->setVisible(m_settingsShown);
  LayoutFrames();
  ui->loginButton->setFocus();
}

// Centres the frames under the title, each 3 pixels below the one above,
// and fits the dialog around them.
void QLogin::LayoutFrames() {
  const int width = m_initialRect.width();
  auto centre = [width](QWidget* w, int top) { w->move((width - w->width()) / 2, top); };
  QFrame* main = ui->mainBKFrame;
  centre(main, main->y());
  int bottom = main->geometry().bottom();
  if (m_settingsShown) {
    centre(ui->setBKFrame, bottom + 3);
    bottom = ui->setBKFrame->geometry().bottom();
  }
  centre(ui->btnBKFrame, bottom + 3);
  const int height = ui->btnBKFrame->geometry().bottom() + 13;
  setFixedSize(width, height);
}

QStringList QLogin::LocalIpv4Addresses() {
  QStringList network, loopback;
  for (const QNetworkInterface& nif : QNetworkInterface::allInterfaces()) {
    if (!(nif.flags() & QNetworkInterface::IsUp)) continue;
    for (const QNetworkAddressEntry& entry : nif.addressEntries()) {
      const QHostAddress ip = entry.ip();
      if (ip.protocol() != QAbstractSocket::IPv4Protocol) continue;
      (ip.isLoopback() ? loopback : network).append(ip.toString());
    }
  }
  const VelkoSettings& settings = VelkoSettings::Instance();
  return ChooseLocalAddresses(network, loopback, IsLoopbackServer(settings.PlatformIp(), settings.PlatformHost()));
}

bool QLogin::IsLoopbackServer(const QString& ip, const QString& host) {
  // The address decides when there is one (the P2P library prefers it); a
  // host name only as "localhost" or a loopback address in text, since the
  // login may not wait for a name server.
  const QString server = (ip.isEmpty() ? host : ip).trimmed();
  if (server.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(server);
  return !address.isNull() && address.isLoopback();
}

QStringList QLogin::ChooseLocalAddresses(const QStringList& network, const QStringList& loopback,
                                         bool serverOnLoopback) {
  // The loopback address reaches a P2P platform server on this computer and
  // nothing beyond it; with it every socket of the program stays on this
  // computer. Where no other address is up it is the only one that works.
  QString local;
  if (!loopback.isEmpty())
    local = loopback.contains(QStringLiteral("127.0.0.1")) ? QStringLiteral("127.0.0.1") : loopback.first();
  if (local.isEmpty()) return network;
  if (serverOnLoopback) return QStringList{local} + network;
  return network.isEmpty() ? QStringList{local} : network;
}

QString QLogin::GetSysLanguage(bool quiet) {
  const QLocale::Language language = QLocale::system().language();
  if (!quiet) Log(LOG_INFO, "[LOGIN]Locale id(%d)!!!", int(language));
  return language == QLocale::German ? QStringLiteral("German") : QStringLiteral("English");
}

int QLogin::ChosenLanguage(bool quiet) {
  QFile file(GetAppDirPath() + QStringLiteral("/localusr.db"));
  LocalUsr_s first;
  if (file.open(QIODevice::ReadOnly) &&
      file.read(reinterpret_cast<char*>(&first), sizeof first) == static_cast<qint64>(sizeof first) &&
      CLocalUsers::IsSound(first))
    return first.nLanguage;
  return GetSysLanguage(quiet) == QLatin1String("German") ? 1 : 0;
}

void QLogin::GetUsrInfo() {
  const QList<QByteArray> users = m_store->Users();
  LogFileOnly(LOG_INFO, "[LOGIN]User count is %d!!!", static_cast<int>(users.size()));
  if (!users.isEmpty()) ui->userEdit->setText(FromGbk(users.first()));
}

void QLogin::GetLocalUsr() {
  if (!m_localUsers.Read() || m_localUsers.Records().isEmpty()) return;
  const LocalUsr_s& first = m_localUsers.Records().first();
  if (first.bRemember != 1) return;
  const QByteArray user = FieldText(first.szUser);
  ui->userEdit->setText(FromGbk(user));
  if (first.nLanguage == 0 || first.nLanguage == 1) {
    const QSignalBlocker block(ui->languageCombo);
    ui->languageCombo->setCurrentIndex(first.nLanguage);
  }
  // The store checks the token when it is used.
  const QByteArray token = FieldText(first.szPassword);
  if (!token.isEmpty()) {
    ui->passwdEdit->setText(kTokenPlaceholder);
    ui->passwdCheckBox->setChecked(true);
    m_useToken = true;
    m_tokenUser = user;
    m_token = token;
  }
}

void QLogin::ForgetLocalToken(const QByteArray& user) {
  for (const LocalUsr_s& r : m_localUsers.Records()) {
    if (FieldText(r.szUser) != user) continue;
    LocalUsr_s changed = r;
    std::memset(changed.szPassword, 0, sizeof(changed.szPassword));
    changed.bRemember = 0;
    m_localUsers.Save(changed);
    break;
  }
  m_useToken = false;
  m_token.fill('\0');
  m_token.clear();
  ui->passwdEdit->clear();
  ui->passwdCheckBox->setChecked(false);
}

void QLogin::InitLanguage(QApplication* app, QTranslator* translator) {
  m_app = app;
  m_translator = translator;
  // The combo box shows the language in use whether or not the password was
  // remembered: the next login stores what it shows.
  const QList<LocalUsr_s>& records = m_localUsers.Records();
  int index = GetSysLanguage() == QLatin1String("German") ? 1 : 0;
  if (!records.isEmpty()) index = records.first().nLanguage;
  if (index == 0 || index == 1) {
    const QSignalBlocker block(ui->languageCombo);
    ui->languageCombo->setCurrentIndex(index);
  }
  on_languageCombo_currentIndexChanged(index);
}

void QLogin::on_languageCombo_currentIndexChanged(int index) {
  if (!m_app || !m_translator) {
    Log(LOG_ERROR, "%s(%d):Translator or app is not inited!!!", "QLogin::on_languageCombo_currentIndexChanged",
        __LINE__);
    return;
  }
  Log(LOG_INFO, "[LOGIN]Change language, index(%d)!!!", index);
  const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/language/");
  QString file;
  if (index == 0) file = folder + QStringLiteral("translate_en.qm");
  if (index == 1) file = folder + QStringLiteral("translate_en2gm.qm");
  if (file.isEmpty()) return;
  m_language = index;
  if (!m_translator->load(file)) Log(LOG_WARNING, "%s(%d):Load translation(%s) failed!!!",
                                     "QLogin::on_languageCombo_currentIndexChanged", __LINE__,
                                     ToGbk(file).constData());
  QCoreApplication::removeTranslator(m_translator);
  QCoreApplication::installTranslator(m_translator);
}

void QLogin::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) emit SendLanChange();
  QDialog::changeEvent(event);
}

void QLogin::RetranslateUi() { ui->retranslateUi(this); }

void QLogin::ShowMessage(const QString& text) { CMessageBox().showMessage(tr("Login"), text, false); }

void QLogin::login_clicked() {
  const QString userText = ui->userEdit->text();
  if (userText.isEmpty()) {
    ShowMessage(tr("User name can not be empty!"));
    return;
  }
  const QByteArray user = ToGbk(userText);
  if (user.size() > 31) {
    ShowMessage(tr("User name is too long!"));
    return;
  }
  if (ui->passwdEdit->text().isEmpty()) {
    ShowMessage(tr("Password can not be empty!"));
    return;
  }
  std::memset(m_localIp, 0, sizeof(m_localIp));
  const QByteArray address = ui->localAddrCombo->currentText().toLatin1();
  std::memcpy(m_localIp, address.constData(), std::min<size_t>(sizeof(m_localIp) - 1, address.size()));

  int rc;
  QByteArray password;
  const bool byToken = m_useToken && user == m_tokenUser;
  if (byToken) {
    // The store decides whether the remembered login still stands: a
    // password change, the user's removal or a renewed store ends it.
    rc = m_store->LoginWithToken(user, m_token);
    if (rc == USER_TOKEN_REFUSED || rc == USER_NO_SUCH_USER) {
      Log(LOG_WARNING, "%s(%d):Remembered login of user(%s) refused, ret(%d)!!!", "QLogin::login_clicked", __LINE__,
          user.constData(), rc);
      ForgetLocalToken(user);
      if (rc == USER_TOKEN_REFUSED) {
        ShowMessage(tr("The remembered login has ended: the password was changed or the user store was made "
                       "anew. Please enter the password."));
        return;
      }
    }
  } else {
    const QString typed = ui->passwdEdit->text();
    password = ToGbk(typed);
    rc = m_store->Login(user, password);
    // A wrong password is told as wrong. What the user typed is explained
    // only where no account's password can be it: longer than a stored
    // password can be, or a character the store's text cannot carry. Any
    // other text, one the user page's rule would refuse included, may be an
    // account's password (an initial account given from outside).
    if (rc == USER_WRONG_PASSWORD) {
      QString why;
      if (FromGbk(password) != typed)
        why = tr("The password holds a character that no password can hold. Please check the password.");
      else if (password.size() > passwordrule::kMaxChars)
        why = tr("The password is longer than a password can be (31 characters). Please check the password.");
      if (!why.isEmpty()) {
        Log(LOG_ERROR, "%s(%d):Password incorrect: no password can be the text typed!!!", "QLogin::login_clicked",
            __LINE__);
        password.fill('\0');
        ShowMessage(why);
        return;
      }
    }
  }
  switch (rc) {
    case USER_OK:
      Log(LOG_INFO, "[LOGIN]User name(%s) login success!!!", user.constData());
      SetFieldText(m_user, user);
      m_isLogin = true;
      SaveUsrInfo(byToken, password);
      password.fill('\0');
      ui->passwdEdit->clear();
      if (m_localIp[0] == '\0') {
        Log(LOG_WARNING, "%s(%d):Can't get local ip, exit!!!", "QLogin::login_clicked", __LINE__);
        m_isLogin = false;
        ShowMessage(tr("Can't get local ip, exit!"));
      }
      close();
      return;
    case USER_NO_SUCH_USER:
      Log(LOG_ERROR, "%s(%d):User name(%s) does not exist!!!", "QLogin::login_clicked", __LINE__, user.constData());
      ShowMessage(tr("Username does not exist!"));
      return;
    case USER_WRONG_PASSWORD:
      Log(LOG_ERROR, "%s(%d):Password incorrect!!!", "QLogin::login_clicked", __LINE__);
      ShowMessage(tr("Password incorrect, please have a check and try again."));
      return;
    case USER_STORE_FAILED: {
      const QString why = m_store->Report().why;
      Log(LOG_ERROR, "%s(%d):The user store cannot be used: %s!!!", "QLogin::login_clicked", __LINE__,
          why.toLocal8Bit().constData());
      ShowMessage(why.isEmpty() ? tr("The user store users.db cannot be used, so nobody can log in. The log "
                                     "(log/Velko.log) says why.")
                                : tr("The user store users.db cannot be used (%1), so nobody can log in.").arg(why));
      return;
    }
    default:
      Log(LOG_ERROR, "%s(%d):Unknown error!!!", "QLogin::login_clicked", __LINE__);
      ShowMessage(tr("Unknown error!"));
      return;
  }
}

void QLogin::SaveUsrInfo(bool byToken, const QByteArray& password) {
  LocalUsr_s record;
  std::memset(&record, 0, sizeof(record));
  const QByteArray user = ToGbk(ui->userEdit->text());
  SetFieldText(record.szUser, user);
  record.bRemember = ui->passwdCheckBox->isChecked() ? 1 : 0;
  record.nLanguage = ui->languageCombo->currentIndex();
  if (record.bRemember) {
    // A login by the remembered token keeps it; a typed password gets the
    // store's new token (the old one ends).
    QByteArray token = byToken ? m_token : m_store->NewToken(user, password);
    if (token.isEmpty()) {
      Log(LOG_WARNING, "%s(%d):The user store cannot remember user(%s)!!!", "QLogin::SaveUsrInfo", __LINE__,
          user.constData());
      record.bRemember = 0;
    } else {
      SetFieldText(record.szPassword, token);
    }
    token.fill('\0');
  } else {
    m_store->ForgetToken(user);
  }
  m_localUsers.Save(record);
  std::memset(record.szPassword, 0, sizeof(record.szPassword));
}

void QLogin::on_cancelButton_clicked() {
  m_isLogin = false;
  close();
}

void QLogin::on_setButton_clicked() {
  m_settingsShown = !m_settingsShown;
  ui->setBKFrame->setVisible(m_settingsShown);
  LayoutFrames();
}

void QLogin::on_helpButton_clicked() {
  // Only what this program has: the start command that prints the first
  // account, its own settings page, and the user store in the data folder
  // (made again with the initial account when it is missing).
  const QString text = tr("Login Password Instruction:\n") +
                       tr("1. Initial login username: ") + FromGbk(m_store->InitialUser()) + QLatin1Char('\n') +
                       tr("2. Initial login password: the start command scripts/run.sh prints it at the first "
                          "start (see README.md)\n") +
                       tr("3. Change the login password later in the program: Config -> User Manager\n") +
                       tr("4. If you forget the login password, end VelkoPC, move the file users.db out of the data "
                          "folder %1 and start VelkoPC again: it makes the initial account again (the other "
                          "accounts are then gone)")
                           .arg(QDir::toNativeSeparators(GetAppDirPath()));
  CMessageBox().showMessage(tr("Login"), text, false);
}

void QLogin::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->ignore();  // Escape does not close the dialog
    return;
  }
  if (event->key() == Qt::Key_Enter || event->key() == Qt::Key_Return) {
    // Return on a focused button presses it; anywhere else it logs in.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
      button->click();
    } else {
      login_clicked();
    }
    return;
  }
  QDialog::keyPressEvent(event);
}

void QLogin::GetLoginInfo(char* user, char* password, char* localIp) const {
  std::memcpy(user, m_user, 32);
  std::memset(password, 0, 32);
  std::memcpy(localIp, m_localIp, 32);
}
