// The user page against the real local user store (users.db in a temporary
// folder): the page's own rules, the store's answers and the keys that run
// the change.
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "messagebox.h"
#include "platformstores.h"
#include "test_log.h"
#include "user_local.h"
#include "usermgr.h"

namespace {

// The suite's initial account; each test that changes the password sets it back to this one,
// because all tests share one store.
constexpr char kUser[] = "admin";
constexpr char kPassword[] = "Start123";

// The local user store, counting the password changes that reach it.
class CountingStore : public LocalUserStore {
 public:
  // Counts every call that reaches the store, including those the store refuses, then passes the
  // call on unchanged.
  int ChangePassword(const QByteArray& user, const QByteArray& oldPassword, const QByteArray& newPassword) override {
    ++changes;
    return LocalUserStore::ChangePassword(user, oldPassword, newPassword);
  }
  int changes = 0;
};

class UserPageTest : public testing::Test {
 protected:
  // One store for the whole suite: UnInit first drops any store still open, and the data folder is
  // set before Init so users.db lands in the temporary folder. The names are copied into zeroed
  // 32-byte arrays before being handed over.
  static void SetUpTestSuite() {
    folder_ = new QTemporaryDir;
    User_local_UnInit();
    User_local_SetDataFolder(folder_->path().toUtf8().constData());
    char user[32] = {}, password[32] = {};
    std::strcpy(user, kUser);
    std::strcpy(password, kPassword);
    User_local_SetInitialAccount(user, password);
    ASSERT_EQ(User_local_Init(), 0);
  }
  // The store is closed before its folder is deleted.
  static void TearDownTestSuite() {
    User_local_UnInit();
    delete folder_;
  }
  // gtest builds a fresh fixture, and so a fresh page, for each test; the seam is reset so no
  // queued answer or recorded message carries over.
  void SetUp() override {
    CMessageBox::ResetSeam();
    page.SetUserInfo(kUser);
    page.show();
  }
  void TearDown() override { CMessageBox::ResetSeam(); }

  QLineEdit* Field(const char* name) { return page.findChild<QLineEdit*>(QString::fromLatin1(name)); }
  // Sets the texts directly, skipping key events; Type is used where the path of typed keys
  // matters.
  void Fill(const QString& oldPw, const QString& newPw, const QString& confirm) {
    Field("oldpassLineEdit")->setText(oldPw);
    Field("newpassLineEdit")->setText(newPw);
    Field("confirmpassLineEdit")->setText(confirm);
  }
  // Presses Confirm; the one message shown.
  QString Confirm() {
    // The answer is queued before the click, so the message box returns at once instead of waiting
    // for a person.
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("changeButton")), Qt::LeftButton);
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    // Anything but exactly one message becomes a text such as "<0 messages>", so the comparison in
    // the caller fails and shows the count.
    if (shown.size() != 1) return QStringLiteral("<%1 messages>").arg(shown.size());
    EXPECT_EQ(shown[0].title, QStringLiteral("Change Password"));
    EXPECT_FALSE(shown[0].question);
    return shown[0].text;
  }
  // Types text as a user does: keys for printable ASCII, a paste (which a
  // field's filter sees the same way) for the rest.
  static void Type(QLineEdit* field, const QString& text) {
    // Printable ASCII is 0x20 to 0x7e: "V" or " " go in as key clicks, while a tab (0x09) or "ä"
    // (0xe4) is inserted as a paste.
    for (const QChar c : text) {
      if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
        QTest::keyClicks(field, QString(c));
      } else {
        field->insert(QString(c));
      }
    }
  }
  // Logs in through the store directly; strncpy copies at most 31 bytes, so the last byte of the
  // 32-byte array stays zero. Returns 0 on success and USER_WRONG_PASSWORD for a wrong password.
  static int Login(const char* password) {
    char u[32] = {}, p[32] = {};
    std::strcpy(u, kUser);
    std::strncpy(p, password, 31);
    return User_local_login(u, p);
  }

  static QTemporaryDir* folder_;
  CountingStore store;
  // Declared after store, so the page, which holds a pointer to the store, is destroyed first.
  QUserMgr page{&store};
};

QTemporaryDir* UserPageTest::folder_ = nullptr;

TEST_F(UserPageTest, RulesAndStoreAnswers) {
  struct Case {
    const char* what;
    const char* oldPw;
    const char* newPw;
    const char* confirm;
    const char* message;
    // True only when the page's own checks pass and the store judges the old password; every case
    // before the wrong old password stops in the page.
    bool reachesStore;
  } const cases[] = {
      {"no old password", "", "New1", "New1", "The old password cannot be empty!", false},
      {"no new password", kPassword, "", "", "The new password cannot be empty!", false},
      {"new equals old, whatever the confirmation", kPassword, kPassword, "Other1",
       "New password can not be same with old password!", false},
      {"no confirmation", kPassword, "New1", "", "The confirm password cannot be empty!", false},
      {"confirmation differs in letter case", kPassword, "Abc1", "abc1",
       "The confirm password is not identical as the new password. Please check.", false},
      {"wrong old password", "Wrong1", "New1", "New1",
       "The orignal password incorrect.Please provide correct password.", true},
  };
  for (const Case& c : cases) {
    store.changes = 0;
    Fill(QString::fromLatin1(c.oldPw), QString::fromLatin1(c.newPw), QString::fromLatin1(c.confirm));
    EXPECT_EQ(Confirm(), QString::fromLatin1(c.message)) << c.what;
    EXPECT_EQ(store.changes, c.reachesStore ? 1 : 0) << c.what;
    // The fields keep what was typed.
    EXPECT_EQ(Field("oldpassLineEdit")->text(), QString::fromLatin1(c.oldPw)) << c.what;
    EXPECT_EQ(Field("confirmpassLineEdit")->text(), QString::fromLatin1(c.confirm)) << c.what;
  }
  // A refusal by the page or by the store must leave the stored password as it was.
  EXPECT_EQ(Login(kPassword), 0) << "every refusal left the password as it was";
}

TEST_F(UserPageTest, ChangeTakesTheConfirmedPasswordAndLogsNoPassword) {
  testlog::Clear();
  Fill(QString::fromLatin1(kPassword), QStringLiteral("Fresh42"), QStringLiteral("Fresh42"));
  EXPECT_EQ(Confirm(), QStringLiteral("The password was changed."));
  EXPECT_EQ(Login("Fresh42"), 0);
  EXPECT_EQ(Login(kPassword), USER_WRONG_PASSWORD);
  EXPECT_TRUE(testlog::Contains("[USER]Request change user(admin) password!!!"));
  EXPECT_TRUE(testlog::Contains("Change user(admin) password successfully!!!"));
  EXPECT_TRUE(testlog::Contains("[USER]Change user(admin) password finished!!!"));
  // The log may name the user, never the old or the new password.
  EXPECT_FALSE(testlog::Contains(kPassword));
  EXPECT_FALSE(testlog::Contains("Fresh42"));

  // And back, so that the other tests find the first password.
  Fill(QStringLiteral("Fresh42"), QString::fromLatin1(kPassword), QString::fromLatin1(kPassword));
  EXPECT_EQ(Confirm(), QStringLiteral("The password was changed."));
}

TEST_F(UserPageTest, UnknownOrMissingUser) {
  Fill(QString::fromLatin1(kPassword), QStringLiteral("New1"), QStringLiteral("New1"));
  // "ghost" is not in the store; the empty user that follows is refused by the page before any
  // store call, so the count stays 0.
  page.SetUserInfo("ghost");
  EXPECT_EQ(Confirm(), QStringLiteral("User name does not exist!"));
  page.SetUserInfo("");
  store.changes = 0;
  EXPECT_EQ(Confirm(), QStringLiteral("User name cannot be empty!"));
  EXPECT_EQ(store.changes, 0);
}

TEST_F(UserPageTest, ReturnAndEnterRunTheChange) {
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    // The new password and its confirmation differ in letter case, so the mismatch message proves
    // that the key ran the checks.
    Fill(QString::fromLatin1(kPassword), QStringLiteral("Abc1"), QStringLiteral("abc1"));
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::keyClick(Field("confirmpassLineEdit"), key);
    const QList<CMessageBox::Shown> shown = CMessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 1) << key;
    EXPECT_EQ(shown[0].text, QStringLiteral("The confirm password is not identical as the new password. Please check."));
  }
}

// The fields take what is typed, whole; a password the rule does not allow
// is refused with the rule, nothing is set, and the old password still logs
// in (through the real store, and through the login dialog's rule).
TEST_F(UserPageTest, APasswordTheRuleRefusesIsNeverSetAndTheOldOneStillLogsIn) {
  for (QLineEdit* f : {Field("oldpassLineEdit"), Field("newpassLineEdit"), Field("confirmpassLineEdit")})
    EXPECT_EQ(f->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(Field("usrnameLineEdit")->isReadOnly());
  EXPECT_EQ(Field("usrnameLineEdit")->text(), QString::fromLatin1(kUser));

  // The tail shared by every rule message; each case supplies only what was found, e.g. "a space".
  const QString ruleEnd = QStringLiteral(
      ", which is not allowed: a password consists of 1-31 characters (0-9,a-z,A-Z); special characters and "
      "spaces are not allowed. The password was not changed.");
  struct Case {
    const char* what;
    QString typed;  // as new password and confirmation
    QString found;
  } const cases[] = {
      {"a space and a \"!\"", QStringLiteral("Velko 2026!"), QStringLiteral("a space")},
      {"a special character", QStringLiteral("Velko2026!"), QStringLiteral("the character \"!\"")},
      {"a letter beyond a-z", QStringLiteral("Kl\u00e4ger1"), QStringLiteral("the character \"\u00e4\"")},
      {"a tab", QStringLiteral("Velko\t2026"), QStringLiteral("a blank or control character")},
      {"32 characters", QString(32, QLatin1Char('a')), QStringLiteral("more than 31 characters")},
  };
  for (const Case& c : cases) {
    store.changes = 0;
    for (QLineEdit* f : {Field("oldpassLineEdit"), Field("newpassLineEdit"), Field("confirmpassLineEdit")}) f->clear();
    Type(Field("oldpassLineEdit"), QString::fromLatin1(kPassword));
    Type(Field("newpassLineEdit"), c.typed);
    Type(Field("confirmpassLineEdit"), c.typed);
    // The field must hold exactly what was typed: nothing stripped and nothing cut at 31
    // characters.
    EXPECT_EQ(Field("newpassLineEdit")->text(), c.typed) << c.what << ": the field changed what was typed";
    EXPECT_EQ(Confirm(), QStringLiteral("The new password holds ") + c.found + ruleEnd) << c.what;
    EXPECT_EQ(store.changes, 0) << c.what;
    EXPECT_EQ(Field("confirmpassLineEdit")->text(), c.typed) << c.what;
    EXPECT_EQ(Login(kPassword), 0) << c.what << ": the old password no longer logs in";
    // Dropping the offending characters would turn "Velko 2026!", "Velko2026!" and "Velko\t2026"
    // into "Velko2026", so this login catches a password that was set after such a cut.
    EXPECT_EQ(Login("Velko2026"), USER_WRONG_PASSWORD) << c.what << ": a changed password was set";
  }
  // A letters-and-digits password of 31 characters is set whole, and back.
  const QString longest(31, QLatin1Char('Z'));
  Fill(QString::fromLatin1(kPassword), longest, longest);
  EXPECT_EQ(Confirm(), QStringLiteral("The password was changed."));
  EXPECT_EQ(Login(longest.toLatin1().constData()), 0);
  Fill(longest, QString::fromLatin1(kPassword), QString::fromLatin1(kPassword));
  EXPECT_EQ(Confirm(), QStringLiteral("The password was changed."));
  // The old password is judged by the store, not by the rule.
  store.changes = 0;
  // "Start 123" holds a space, which the rule refuses, yet it reaches the store (one change call)
  // and is reported as a wrong old password.
  Fill(QStringLiteral("Start 123"), QStringLiteral("New1"), QStringLiteral("New1"));
  EXPECT_EQ(Confirm(), QStringLiteral("The orignal password incorrect.Please provide correct password."));
  EXPECT_EQ(store.changes, 1);
  EXPECT_EQ(Login(kPassword), 0);
}

// An account whose password breaks the rule (an initial account given from
// outside) changes it to one that keeps the rule and logs in with it; a
// wrong old password that keeps or breaks the rule is told as wrong.
TEST_F(UserPageTest, AnOldPasswordOutsideTheRuleIsJudgedByTheStore) {
  // A second store in its own folder, whose initial password "Init-Pass-1" holds hyphens, which
  // the rule refuses.
  QTemporaryDir other;
  User_local_UnInit();
  User_local_SetDataFolder(other.path().toUtf8().constData());
  char user[32] = {}, initial[32] = {};
  std::strcpy(user, kUser);
  std::strcpy(initial, "Init-Pass-1");
  User_local_SetInitialAccount(user, initial);
  ASSERT_EQ(User_local_Init(), 0);
  // Each of the first three is wrong: another hyphenated password, the letters without hyphens,
  // and the right password followed by 40 extra letters (51 characters). Only the exact password
  // leads to a change.
  struct Case { QString old; QString want; } const cases[] = {
      {QStringLiteral("Init-Pass-2"), QStringLiteral("The orignal password incorrect.Please provide correct password.")},
      {QStringLiteral("InitPass1"), QStringLiteral("The orignal password incorrect.Please provide correct password.")},
      {QStringLiteral("Init-Pass-1") + QString(40, QLatin1Char('x')),
       QStringLiteral("The orignal password incorrect.Please provide correct password.")},
      {QStringLiteral("Init-Pass-1"), QStringLiteral("The password was changed.")},
  };
  for (const Case& c : cases) {
    Fill(c.old, QStringLiteral("NewPass2026"), QStringLiteral("NewPass2026"));
    EXPECT_EQ(Confirm(), c.want) << c.old.toStdString();
  }
  EXPECT_EQ(Login("NewPass2026"), 0);
  EXPECT_EQ(Login("Init-Pass-1"), USER_WRONG_PASSWORD);
  // Restore the suite's store.
  User_local_UnInit();
  User_local_SetDataFolder(folder_->path().toUtf8().constData());
  char password[32] = {};
  std::strcpy(password, kPassword);
  User_local_SetInitialAccount(user, password);
  ASSERT_EQ(User_local_Init(), 0);
}

}  // namespace
