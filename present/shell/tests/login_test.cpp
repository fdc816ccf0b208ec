/*
 * Drives the login dialog QLogin through its widgets, found by object name. The store behind it is
 * either a fake that counts its Init, UnInit and Login calls, or the real LocalUserStore on
 * users.db in the data folder. Message boxes go through CMessageBox's test seam: SetNextAnswer
 * queues the answer before an action that may show a box, and TakeShown returns what was shown
 * after it. The tests cover the message for each login result, remembered logins by a token kept
 * in localusr.db, the language kept across starts and applied live, keys and window dragging, the
 * help text, the settings frame, and the choice of local IPv4 addresses.
 */
#include <cstring>
#include <iterator>
#include <vector>
#include <functional>

#include <sqlite3.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QMouseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <gtest/gtest.h>
#include <iterator>

#include "devicerecords.h"
#include "localusers.h"
#include "log.h"
#include "login.h"
#include "messagebox.h"
#include "platformstores.h"
#include "settings.h"
#include "shell_test_util.h"
#include "userstore.h"

namespace {

// A user store with one account; it counts the logins it was asked for.
class FakeUserStore : public IUserStore {
 public:
  // The single account the fake knows. Login compares the typed bytes with these exactly.
  QByteArray user = "admin";
  QByteArray password = "s3cretPass";
  int forcedResult = 0;  // not 0: every login answers this
  int logins = 0;
  int inits = 0, uninits = 0;

  // Counts the call and then yields 0 through the comma operator.
  int Init() override { return ++inits, 0; }
  void UnInit() override { ++uninits; }
  QList<QByteArray> Users() override { return {user}; }
  // Counts every call, then answers with forcedResult when it is set. Otherwise it answers no such
  // user, then right or wrong password, in that order.
  int Login(const QByteArray& u, const QByteArray& p) override {
    ++logins;
    if (forcedResult) return forcedResult;
    if (u != user) return USER_NO_SUCH_USER;
    return p == password ? USER_OK : USER_WRONG_PASSWORD;
  }
  int ChangePassword(const QByteArray&, const QByteArray&, const QByteArray&) override { return 0; }
  QByteArray InitialUser() override { return "admin"; }
};

class LoginTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts without a remembered user, so the dialog opens with empty fields.
    QFile::remove(GetAppDirPath() + QStringLiteral("/localusr.db"));
    // Clears queued answers and shown boxes left over from an earlier test.
    CMessageBox::ResetSeam();
  }
  void TearDown() override {
    CMessageBox::ResetSeam();
    // InitLanguage receives this translator, so it is taken off the application here, leaving the
    // next test in English.
    QCoreApplication::removeTranslator(&translator);
  }
  template <typename T>
  static T* Child(QWidget* w, const char* name) {
    // Uses EXPECT rather than ASSERT, so a missing widget is reported by its object name.
    T* child = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Types the user and password and presses Login.
  static void TypeAndLogin(QLogin& dialog, const QString& user, const QString& password, bool remember = false) {
    auto* userEdit = Child<QLineEdit>(&dialog, "userEdit");
    auto* passwdEdit = Child<QLineEdit>(&dialog, "passwdEdit");
    // Both fields are cleared first, so typed text never adds to a remembered or earlier entry.
    userEdit->clear();
    passwdEdit->clear();
    QTest::keyClicks(userEdit, user);
    // Keys for ASCII, as a keyboard's input method gives the rest.
    for (const QChar c : password) {
      // Printable ASCII is sent as key clicks. Any other character, such as an emoji, is inserted
      // as text.
      if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
        QTest::keyClicks(passwdEdit, QString(c));
      } else {
        passwdEdit->insert(QString(c));
      }
    }
    Child<QCheckBox>(&dialog, "passwdCheckBox")->setChecked(remember);
    // The address list is replaced by one documentation address, so the login does not depend on
    // this machine's network.
    Child<QComboBox>(&dialog, "localAddrCombo")->clear();
    Child<QComboBox>(&dialog, "localAddrCombo")->addItem(QStringLiteral("192.0.2.10"));
    QTest::mouseClick(Child<QPushButton>(&dialog, "loginButton"), Qt::LeftButton);
  }
  QTranslator translator;
  FakeUserStore store;
};

TEST_F(LoginTest, EachLoginResultGivesItsMessageAndKeepsTheDialogOpen) {
  struct Case {
    const char* name;
    QString user, password;
    int forced;
    const char* message;  // null: logged in
  };
  // Every case runs in its own dialog. forced, when not 0, makes the fake store answer with that
  // code, as the "other failure" case does with -5.
  const Case cases[] = {
      {"empty user", QString(), QStringLiteral("x"), 0, "User name can not be empty!"},
      {"empty password", QStringLiteral("admin"), QString(), 0, "Password can not be empty!"},
      {"no such user", QStringLiteral("nobody"), QStringLiteral("x"), 0, "Username does not exist!"},
      {"wrong password", QStringLiteral("admin"), QStringLiteral("wrong"), 0,
       "Password incorrect, please have a check and try again."},
      {"other failure", QStringLiteral("admin"), QStringLiteral("s3cretPass"), -5, "Unknown error!"},
      // A wrong password is told as wrong, whatever it holds: an account's
      // password may hold what the user page's rule would not set.
      {"a space", QStringLiteral("admin"), QStringLiteral("s3cret Pass"), 0,
       "Password incorrect, please have a check and try again."},
      {"a hyphen", QStringLiteral("admin"), QStringLiteral("Init-Pass-2"), 0,
       "Password incorrect, please have a check and try again."},
      // What no password can be is explained.
      {"a character no stored text holds", QStringLiteral("admin"), QStringLiteral("s3cretPass\U0001F600"), 0,
       "The password holds a character that no password can hold. Please check the password."},
      {"32 characters, all typed", QStringLiteral("admin"), QString(32, QLatin1Char('a')), 0,
       "The password is longer than a password can be (31 characters). Please check the password."},
      {"the stored one and a tail", QStringLiteral("admin"), QStringLiteral("s3cretPassXYZXYZXYZXYZXYZXYZXYZXYZ"), 0,
       "The password is longer than a password can be (31 characters). Please check the password."},
      {"success", QStringLiteral("admin"), QStringLiteral("s3cretPass"), 0, nullptr},
  };
  // An initial account made from the environment may hold a password the user
  // page would not set: the store decides, and its user is never locked out.
  {
    // The fake is given a hyphenated password that the user page would not set. The dialog must
    // pass it to the store unchanged and log in.
    store.forcedResult = 0;
    const QByteArray kept = store.password;
    store.password = "Close-Test-1";
    QLogin dialog(&store);
    dialog.show();
    TypeAndLogin(dialog, QStringLiteral("admin"), QStringLiteral("Close-Test-1"));
    EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
    EXPECT_TRUE(dialog.IsLogin()) << "a password the store holds was refused by the rule";
    store.password = kept;
  }
  for (const Case& c : cases) {
    store.forcedResult = c.forced;
    QLogin dialog(&store);
    dialog.show();
    // The OK answer is queued only for the cases that are expected to show a box.
    if (c.message) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    const int logins = store.logins;
    TypeAndLogin(dialog, c.user, c.password);
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    (void)logins;
    if (c.message) {
      ASSERT_EQ(shown.size(), 1) << c.name;
      EXPECT_EQ(shown[0].title, QStringLiteral("Login")) << c.name;
      EXPECT_EQ(shown[0].text, QString::fromLatin1(c.message)) << c.name;
      EXPECT_FALSE(dialog.IsLogin()) << c.name;
      EXPECT_TRUE(dialog.isVisible()) << c.name;
      EXPECT_EQ(Child<QLineEdit>(&dialog, "userEdit")->text(), c.user) << c.name;
    } else {
      EXPECT_TRUE(shown.isEmpty()) << c.name;
      EXPECT_TRUE(dialog.IsLogin()) << c.name;
      EXPECT_FALSE(dialog.isVisible()) << c.name;
      // The password buffer is filled with x first, so a kept password would show unless
      // GetLoginInfo writes a zero at its start.
      char user[32], password[32], ip[32];
      std::memset(password, 'x', sizeof(password));
      dialog.GetLoginInfo(user, password, ip);
      EXPECT_STREQ(user, "admin");
      EXPECT_STREQ(ip, "192.0.2.10");
      EXPECT_EQ(password[0], 0);  // the password is not kept after the login
    }
  }
  // Each dialog calls Init and UnInit once. The 11 cases plus the hyphen dialog give 12 of each.
  EXPECT_EQ(store.inits, int(std::size(cases)) + 1);
  EXPECT_EQ(store.uninits, int(std::size(cases)) + 1);
}

TEST_F(LoginTest, WithoutALocalAddressTheLoginEndsTheProgram) {
  QLogin dialog(&store);
  dialog.show();
  Child<QLineEdit>(&dialog, "userEdit")->setText(QStringLiteral("admin"));
  Child<QLineEdit>(&dialog, "passwdEdit")->setText(QStringLiteral("s3cretPass"));
  Child<QComboBox>(&dialog, "localAddrCombo")->clear();
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  // The slot is called directly instead of through a click, after the address list has been
  // emptied.
  dialog.login_clicked();
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown[0].text, QStringLiteral("Can't get local ip, exit!"));
  EXPECT_FALSE(dialog.IsLogin());
  // After the box, the dialog is hidden without a login.
  EXPECT_FALSE(dialog.isVisible());
}

// Remembered logins against the real user store (users.db in the test's
// data folder): the store makes, keeps and checks the token.
class RememberedLoginTest : public LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    // The store's files, including SQLite's -wal and -shm companions, are removed, so each test
    // starts from a fresh initial account.
    for (const char* name : {"users.db", "users.db-wal", "users.db-shm"})
      QFile::remove(GetAppDirPath() + QLatin1Char('/') + QLatin1String(name));
  }
  // Logs admin in with the password, remembered; the localusr.db bytes.
  QByteArray LogInRemembered() {
    // The dialog is never shown. The login works through the widgets alone and writes localusr.db
    // for the next dialog to read.
    QLogin first(&users);
    TypeAndLogin(first, QStringLiteral("admin"), QStringLiteral("qorth"), true);
    EXPECT_TRUE(first.IsLogin());
    return shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/localusr.db"));
  }
  LocalUserStore users;
};

// "Remember Password" keeps the store's token, never the password; the token
// opens the next login without typing.
TEST_F(RememberedLoginTest, TheTokenOpensTheNextLogin) {
  {
    QLogin first(&users);
    Child<QComboBox>(&first, "languageCombo")->setCurrentIndex(1);
    TypeAndLogin(first, QStringLiteral("admin"), QStringLiteral("qorth"), true);
    ASSERT_TRUE(first.IsLogin());
  }
  const QByteArray file = shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/localusr.db"));
  // One record is 72 bytes: a 32-byte user field, then the token field, the remember flag at byte
  // 64 and the language at byte 68.
  ASSERT_EQ(file.size(), 72);
  EXPECT_FALSE(file.contains("qorth"));
  EXPECT_EQ(file[64], 1);
  EXPECT_EQ(file[68], 1);  // German
  // The record's password field holds the store's 24-character token, not the typed password.
  const QByteArray token = FieldText(reinterpret_cast<const LocalUsr_s*>(file.constData())->szPassword);
  EXPECT_EQ(token.size(), 24);
  // The token does not appear in users.db as plain text.
  EXPECT_FALSE(shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/users.db")).contains(token));

  QLogin second(&users);
  second.show();
  EXPECT_EQ(Child<QLineEdit>(&second, "userEdit")->text(), QStringLiteral("admin"));
  EXPECT_TRUE(Child<QCheckBox>(&second, "passwdCheckBox")->isChecked());
  // The remembered record fills the password box when the dialog opens.
  EXPECT_FALSE(Child<QLineEdit>(&second, "passwdEdit")->text().isEmpty());
  EXPECT_EQ(Child<QComboBox>(&second, "languageCombo")->currentIndex(), 1);
  Child<QComboBox>(&second, "localAddrCombo")->addItem(QStringLiteral("192.0.2.10"));
  second.login_clicked();
  EXPECT_TRUE(second.IsLogin());
  EXPECT_TRUE(CMessageBox::TakeShown().isEmpty());
  // The login by the token keeps it.
  EXPECT_EQ(shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/localusr.db")), file);
}

// Each way the user's credentials can change under a remembered login ends
// it: the store refuses the token, the user is told and asked for the
// password, and the token leaves localusr.db.
TEST_F(RememberedLoginTest, ChangedCredentialsRefuseTheRememberedLogin) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const QString db = GetAppDirPath() + QStringLiteral("/users.db");
  const Case cases[] = {
      {"password changed",
       [this] {
         users.Init();
         EXPECT_EQ(users.ChangePassword("admin", "qorth", "N3wpass"), USER_OK);
         EXPECT_EQ(users.ChangePassword("admin", "N3wpass", "qorth"), USER_OK);  // even back to the old one
         users.UnInit();
       }},
      {"user deleted",
       [db] {
         // The account is removed behind the program's back; the store then
         // makes its initial account afresh, which has no remembered login.
         sqlite3* h = nullptr;
         ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &h), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(h, "DELETE FROM users", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(h);
       }},
      {"users.db damaged",
       [db] { ASSERT_TRUE(shelltest::WriteAll(db, QByteArray(8192, '\x5a'))); }},
  };
  for (const Case& c : cases) {
    // Calling SetUp again removes localusr.db and the users.db files, so each case starts from a
    // fresh account and a new token.
    SetUp();
    const QByteArray before = LogInRemembered();
    ASSERT_EQ(before.size(), 72) << c.name;
    c.change();
    QLogin again(&users);
    again.show();
    // The stale token still fills the password box before the login attempt.
    ASSERT_FALSE(Child<QLineEdit>(&again, "passwdEdit")->text().isEmpty()) << c.name;
    Child<QComboBox>(&again, "localAddrCombo")->addItem(QStringLiteral("192.0.2.10"));
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    again.login_clicked();
    EXPECT_FALSE(again.IsLogin()) << c.name;
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1) << c.name;
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("The remembered login has ended"))) << c.name;
    EXPECT_TRUE(Child<QLineEdit>(&again, "passwdEdit")->text().isEmpty()) << c.name;
    const QByteArray after = shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/localusr.db"));
    // Bytes 32 to 64, the token field through the remember flag, are all zero after the refusal.
    EXPECT_EQ(after.mid(32, 33), QByteArray(33, '\0')) << c.name << ": the token is gone";
    // The password still opens it.
    TypeAndLogin(again, QStringLiteral("admin"), QStringLiteral("qorth"));
    EXPECT_TRUE(again.IsLogin()) << c.name;
  }
}

TEST_F(RememberedLoginTest, UncheckingRememberEndsTheTokenInTheStore) {
  const QByteArray file = LogInRemembered();
  const QByteArray token = FieldText(reinterpret_cast<const LocalUsr_s*>(file.constData())->szPassword);
  {
    QLogin second(&users);
    TypeAndLogin(second, QStringLiteral("admin"), QStringLiteral("qorth"), false);
    ASSERT_TRUE(second.IsLogin());
  }
  const QByteArray after = shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/localusr.db"));
  ASSERT_EQ(after.size(), 72);
  EXPECT_EQ(after.mid(32, 33), QByteArray(33, '\0'));  // no token, flag 0
  users.Init();
  // The store itself now refuses the old token, not just the dialog.
  EXPECT_EQ(users.LoginWithToken("admin", token), USER_TOKEN_REFUSED);
  users.UnInit();
  QLogin third(&users);
  // With no token kept, the next dialog's password box stays empty.
  EXPECT_TRUE(Child<QLineEdit>(&third, "passwdEdit")->text().isEmpty());
}

// The language chosen at a login holds at every later start, whether or not
// the password was remembered (it used to flip back every other start).
TEST_F(LoginTest, TheChosenLanguageHoldsAcrossStartsWithoutRememberPassword) {
  // With and without Remember Password, language index 1 must come back at each of three later
  // starts and stay in byte 68 of the record.
  for (bool remember : {false, true}) {
    SCOPED_TRACE(remember ? "remembered" : "not remembered");
    QFile::remove(GetAppDirPath() + QStringLiteral("/localusr.db"));
    {
      QLogin first(&store);
      first.InitLanguage(qApp, &translator);
      Child<QComboBox>(&first, "languageCombo")->setCurrentIndex(1);
      TypeAndLogin(first, QStringLiteral("admin"), QStringLiteral("s3cretPass"), remember);
      ASSERT_TRUE(first.IsLogin());
    }
    for (int start = 0; start < 3; ++start) {
      QLogin next(&store);
      next.InitLanguage(qApp, &translator);
      EXPECT_EQ(Child<QComboBox>(&next, "languageCombo")->currentIndex(), 1) << "start " << start;
      EXPECT_EQ(next.Language(), 1) << "start " << start;
      TypeAndLogin(next, QStringLiteral("admin"), QStringLiteral("s3cretPass"), remember);
      ASSERT_TRUE(next.IsLogin());
      EXPECT_EQ(shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/localusr.db"))[68], 1) << "start " << start;
    }
  }
}

TEST_F(LoginTest, SwitchingTheLanguageRetranslatesTheOpenDialog) {
  QLogin dialog(&store);
  dialog.InitLanguage(qApp, &translator);
  dialog.show();
  auto* combo = Child<QComboBox>(&dialog, "languageCombo");
  auto* login = Child<QPushButton>(&dialog, "loginButton");
  // The toolkit posts the language change to every window.
  combo->setCurrentIndex(1);
  // qWaitFor runs the event loop, for up to 10 seconds, until the posted change has retranslated
  // the button.
  EXPECT_TRUE(QTest::qWaitFor([&] { return login->text() == QStringLiteral("Anmelden"); }, 10000));
  EXPECT_EQ(Child<QLineEdit>(&dialog, "userEdit")->placeholderText().toStdString(), "Benutzername");
  EXPECT_EQ(dialog.Language(), 1);
  combo->setCurrentIndex(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return login->text() == QStringLiteral("Login"); }, 10000));
}

TEST_F(LoginTest, KeypadEnterLogsInAndEscapeDoesNotClose) {
  QLogin dialog(&store);
  dialog.show();
  Child<QLineEdit>(&dialog, "userEdit")->setText(QStringLiteral("admin"));
  Child<QLineEdit>(&dialog, "passwdEdit")->setText(QStringLiteral("s3cretPass"));
  Child<QComboBox>(&dialog, "localAddrCombo")->addItem(QStringLiteral("192.0.2.10"));
  // Escape must leave the dialog open.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  // Enter on the keypad carries KeypadModifier and must log in just as the Login button does.
  QTest::keyClick(Child<QLineEdit>(&dialog, "passwdEdit"), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_TRUE(dialog.IsLogin());
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(LoginTest, OnlyTheTitlePictureDragsTheWindow) {
  QLogin dialog(&store);
  dialog.show();
  dialog.move(100, 100);
  struct Case {
    int pressY;
    bool moves;
  };
  // A press at y 50 lands on the title picture, and a drag of (30, 20) moves the window by the
  // same amount. A press at y 300 leaves the window where it was.
  for (const Case& c : {Case{50, true}, Case{300, false}}) {
    const QPoint start = dialog.pos();
    // The press goes to the child under the point, as a real click would; with no child there, it
    // goes to the dialog.
    QWidget* target = dialog.childAt(200, c.pressY);
    if (!target) target = &dialog;
    const QPoint local = target->mapFrom(&dialog, QPoint(200, c.pressY));
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
    // The move is built as an event so that it carries the held left button.
    QMouseEvent move(QEvent::MouseMove, local + QPoint(30, 20), target->mapToGlobal(local + QPoint(30, 20)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, local + QPoint(30, 20));
    if (c.moves) {
      EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));
    } else {
      EXPECT_EQ(dialog.pos(), start);
    }
  }
}

TEST_F(LoginTest, HelpNamesTheInitialUserButNoPassword) {
  QLogin dialog(&store);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  QTest::mouseClick(Child<QPushButton>(&dialog, "helpButton"), Qt::LeftButton);
  const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].text.contains(QStringLiteral("Initial login username: admin")));
  // The help must not show a password, checked here against the real store's initial password
  // text.
  EXPECT_FALSE(shown[0].text.contains(QStringLiteral("qorth")));
}

// The help names only what this program has, in each language with every
// line in it: the start command that prints the first account, the settings
// page where the password is changed, and the user store in this data folder
// that, moved away, gives the initial account back. (It named "installation
// notes" that do not exist, with no English text, and told the user to
// uninstall and install the program again.)
TEST_F(LoginTest, HelpNamesOnlyWhatThisProgramHasInEachLanguage) {
  const struct {
    int language;
    const char* pageName;  // the settings dialog's user page button
    std::vector<const char*> foreign;
  } cases[] = {
      {0, "User Manager", {"installation notes", "uninstall", "install it again", "Config Management"}},
      {1, "Benutzer", {"Installationshinweise", "deinstall", "installieren Sie", "Initial login", "Please"}},
  };
  QLogin dialog(&store);
  dialog.InitLanguage(qApp, &translator);
  dialog.show();
  QStringList english;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    Child<QComboBox>(&dialog, "languageCombo")->setCurrentIndex(c.language);
    // The language change is posted, so the test waits for it and then processes events before
    // opening the help.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Language() == c.language; }, 10000));
    QCoreApplication::processEvents();
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(Child<QPushButton>(&dialog, "helpButton"), Qt::LeftButton);
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1);
    const QString text = shown[0].text;
    for (const char* word : c.foreign) EXPECT_FALSE(text.contains(QString::fromUtf8(word), Qt::CaseInsensitive)) << word;
    // Each language's help must name the start script, README.md, users.db, the data folder in
    // native separators and that language's user page button.
    for (const QString& named : {QStringLiteral("scripts/run.sh"), QStringLiteral("README.md"), QStringLiteral("users.db"),
                                 QDir::toNativeSeparators(GetAppDirPath()), QString::fromUtf8(c.pageName)})
      EXPECT_TRUE(text.contains(named)) << named.toStdString() << " in\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("admin")));
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (c.language == 0) {
      english = lines;
    } else {
      ASSERT_EQ(lines.size(), english.size());
      for (int i = 0; i < lines.size(); ++i) {
        // Blank lines and the line that holds the data folder path read the same in both
        // languages, so they are skipped. Every other German line must differ from the English
        // line at the same index.
        if (lines[i].trimmed().isEmpty() || lines[i].contains(QDir::toNativeSeparators(GetAppDirPath()))) continue;
        EXPECT_NE(lines[i], english[i]) << "line " << i << " is not in German: " << lines[i].toStdString();
      }
    }
  }
}

TEST_F(LoginTest, SettingsButtonShowsTheSettingsFrameAndGrowsTheDialog) {
  QLogin dialog(&store);
  dialog.show();
  auto* frame = Child<QFrame>(&dialog, "setBKFrame");
  auto* buttons = Child<QFrame>(&dialog, "btnBKFrame");
  const int shortHeight = dialog.height();
  EXPECT_FALSE(frame->isVisible());
  QTest::mouseClick(Child<QPushButton>(&dialog, "setButton"), Qt::LeftButton);
  EXPECT_TRUE(frame->isVisible());
  // The button row sits 3 pixels below the frame's last row. QRect::bottom is top + height − 1, so
  // this is top + height + 2.
  EXPECT_EQ(buttons->y(), frame->geometry().bottom() + 3);
  EXPECT_EQ(dialog.height(), shortHeight + frame->height() + 2);  // 3 pixels below the last row
  QTest::mouseClick(Child<QPushButton>(&dialog, "setButton"), Qt::LeftButton);
  EXPECT_EQ(dialog.height(), shortHeight);
}

// Loopback is offered, and chosen, where it is the way to the platform
// server or the only address up; elsewhere the network's addresses alone.
TEST(LoginAddresses, LoopbackWhereThePlatformIsLocalOrNothingElseIsUp) {
  // Addresses from the ranges set aside for documentation, so no real network is named.
  const QStringList lan{QStringLiteral("192.0.2.10"), QStringLiteral("198.51.100.7")};
  const QStringList lo{QStringLiteral("127.0.0.1")};
  const struct {
    const char* what;
    QStringList network, loopback;
    bool serverOnLoopback;
    QStringList offered;
  } cases[] = {
      {"LAN, remote platform", lan, lo, false, lan},
      {"LAN, platform on loopback", lan, lo, true, QStringList{lo} + lan},
      {"no LAN, remote platform", {}, lo, false, lo},
      {"no LAN, platform on loopback", {}, lo, true, lo},
      {"loopback down", lan, {}, true, lan},
      {"nothing up", {}, {}, false, {}},
      {"two loopback addresses", {}, {QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}, false, lo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QLogin::ChooseLocalAddresses(c.network, c.loopback, c.serverOnLoopback), c.offered) << c.what;

  const struct {
    const char* ip;
    const char* host;
    bool local;
  } servers[] = {{"127.0.0.1", "", true},       {"127.1.2.3", "", true},        {"", "localhost", true},
                 {"", "LocalHost", true},       {"", "127.0.0.1", true},        {"192.0.2.1", "localhost", false},
                 {"", "platform.example", false}, {"", "", false},              {"0.0.0.0", "", false},
                 {"not an address", "", false}};
  for (const auto& s : servers)
    EXPECT_EQ(QLogin::IsLoopbackServer(QString::fromLatin1(s.ip), QString::fromLatin1(s.host)), s.local)
        << s.ip << " / " << s.host;
}

// On this machine: IPv4 only, and a loopback address only first.
TEST(LoginAddresses, LocalAddressesAreIpv4) {
  // On the real machine, every offered address must be IPv4, and only the one at index 0 may be
  // loopback.
  const QStringList offered = QLogin::LocalIpv4Addresses();
  for (int i = 0; i < offered.size(); ++i) {
    QHostAddress address(offered[i]);
    EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol) << offered[i].toStdString();
    if (i > 0) { EXPECT_FALSE(address.isLoopback()) << offered.join(QLatin1Char(' ')).toStdString(); }
  }
}

}  // namespace
