// The device property dialog with its two pages: the rename form (name and
// stored password, kept in the program) and the camera password change
// (message 34 to the camera, stored only when its answer 35 says yes).
#include <cstring>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "cameramessages.h"
#include "fake_camera_calls.h"
#include "log.h"
#include "messagebox.h"
#include "oplogentry.h"
#include "passwdfrm.h"
#include "propertydial.h"
#include "renamefrm.h"
#include "settings.h"
#include "shell_test_util.h"
#include "textcodec.h"

namespace {

using shelltest::FakeCameraCalls;

// Camera builds one device list entry. The record is zeroed first, so every field not set here
// reads as empty. The name is stored in GBK, and nStream is set to 2 so that tests can see whether
// fields the dialog never edits come back unchanged. type is P2P unless DEVICE_TYPE_ONVIF is
// passed.
DvrListInfo_s Camera(const char* id, const QString& name, const QByteArray& password, const char* license,
                     uint8_t type = DEVICE_TYPE_P2P) {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szName, ToGbk(name));
  SetFieldText(d.devInfo.szPasswd, password);
  SetFieldText(d.devInfo.szLicense, license);
  d.devInfo.byType = type;
  d.devInfo.nStream = 2;
  return d;
}

// The camera's answer to a password change: the request echoed, the result at 76.
P2pMessage_S ChangeAnswer(const char* peer, int32_t result, int length = 80) {
  P2pMessage_S m;
  std::strncpy(m.szId, peer, sizeof(m.szId) - 1);
  m.nType = 35;
  // The body is 80 bytes, so the 4-byte little-endian result at offset 76 fills its last four
  // bytes.
  QByteArray body(80, '\0');
  cammsg::WriteLe32(body.data() + 76, static_cast<uint32_t>(result));
  // length cuts the body. With 79, only three of the result's four bytes are left, which is the
  // short answer the dialog must ignore.
  m.body = body.left(length);
  // nParam1 and nParam2 describe the message's own body, the form in which recvP2pMessage receives
  // it.
  m.nParam1 = m.body.constData();
  m.nParam2 = m.body.size();
  return m;
}

// The fixture holds a dialog over FakeCameraCalls with four cameras. A000001 has a 3-byte
// password, B000002 has a 40-byte one, C000003 is P2P with none, and onvif-hall is ONVIF with
// neither password nor license. Stored changes are looped back into the dialog, and every log
// entry is collected.
class PropertyDialTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clears queued answers and recorded boxes, so a previous test's leftovers cannot answer or be
    // counted here.
    CMessageBox::ResetSeam();
    dial = std::make_unique<QPropertyDial>(fake.Calls());
    dial->SetDevList({Camera("A000001", QStringLiteral("Front"), "111", "PEER-A1"),
                      Camera("B000002", QStringLiteral("Yard"), QByteArray(40, 'p'), "PEER-B2"),
                      Camera("C000003", QStringLiteral("Shed"), QByteArray(), "PEER-C3"),
                      Camera("onvif-hall", QStringLiteral("onvif-hall"), QByteArray(), "", DEVICE_TYPE_ONVIF)});
    // The user is passed as a 32-byte buffer holding "admin". Log entries are later checked for it
    // in szUser.
    const char user[32] = "admin";
    dial->SetUserName(user);
    // The password page reads time only from the fixture's now. Tests move now and call
    // ExpireChange instead of waiting for real time.
    dial->PasswordForm()->SetClock([this] { return now; });
    // Like the main window: a stored change comes back through UpdateDevInfo.
    QObject::connect(dial.get(), &QPropertyDial::sendDevProperty, [this](DeviceInfo_s d) {
      // Records the stored record, then wraps it in a zeroed list entry and hands it back through
      // UpdateDevInfo. Checks on DevList and later SetDevId calls rely on this.
      stored.push_back(d);
      DvrListInfo_s back;
      std::memset(&back, 0, sizeof(back));
      back.devInfo = d;
      dial->UpdateDevInfo(back);
    });
    QObject::connect(dial.get(), &QPropertyDial::sendLogInfo, [this](LogInfo_s e) { entries.push_back(e); });
    // Shown, so that key clicks reach the fields and visibility checks mean something.
    dial->show();
  }
  void TearDown() override {
    // The dialog is destroyed before the seam is cleared, so the next test starts with an empty
    // seam.
    dial.reset();
    CMessageBox::ResetSeam();
  }
  // Finds a line edit by object name. A wrong name gives null, and the caller then dereferences
  // it.
  QLineEdit* Edit(QWidget* form, const char* name) { return form->findChild<QLineEdit*>(QString::fromLatin1(name)); }
  // Takes every box recorded since the last take and checks that each title is "Settings". The
  // texts come back in the order shown, and taking empties the record.
  QStringList Shown() {
    QStringList texts;
    for (const CMessageBox::Shown& s : CMessageBox::TakeShown()) {
      EXPECT_EQ(s.title, QStringLiteral("Settings"));
      texts << s.text;
    }
    return texts;
  }
  // Queues three Ok answers so up to three boxes close without blocking, then clicks. It waits up
  // to 30 s until the password page has no work running, processes events so queued results land,
  // and returns the texts shown. For the rename page, Working is never started, so the wait ends
  // at once.
  QStringList Press(QWidget* form, const char* button) {
    for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    form->findChild<QPushButton*>(QString::fromLatin1(button))->click();
    QPasswdFrm* p = dial->PasswordForm();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p->Working(); }, 30000));
    QCoreApplication::processEvents();
    return Shown();
  }
  // Fills the four fields of the password page by object name, in one call per case.
  void TypeChange(const QString& name, const QString& oldPw, const QString& newPw, const QString& confirm) {
    QWidget* f = dial->PasswordForm();
    Edit(f, "nameLineEdit")->setText(name);
    Edit(f, "oldpassLineEdit")->setText(oldPw);
    Edit(f, "newpassLineEdit")->setText(newPw);
    Edit(f, "confirmpassLineEdit")->setText(confirm);
  }
  // Queues three Ok answers, then delivers m straight to the dialog as though it came from the
  // camera.
  void Answer(const P2pMessage_S& m) {
    for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    dial->recvP2pMessage(m);
  }

  FakeCameraCalls fake;
  std::unique_ptr<QPropertyDial> dial;
  std::vector<DeviceInfo_s> stored;
  std::vector<LogInfo_s> entries;
  // The steady clock starts at an arbitrary 1000 s. Only differences from it matter.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

TEST_F(PropertyDialTest, RenameRefusesEmptyFieldsAndStoresNameAndPasswordWhole) {
  QWidget* form = dial->RenameForm();
  // SetDevId fills the rename form from the list entry, and the name is decoded from GBK back to
  // "Front".
  dial->SetDevId(QStringLiteral("A000001"));
  EXPECT_EQ(Edit(form, "idLineEdit")->text(), QStringLiteral("A000001"));
  EXPECT_EQ(Edit(form, "nameLineEdit")->text(), QStringLiteral("Front"));
  struct Case {
    const char* camera;
    QString name, password, message;
  };
  // Each case is a camera, a typed name, a typed password and the single message expected.
  const Case refusals[] = {
      {"A000001", QString(), QString(), QStringLiteral("Name can not be empty!")},
      // a P2P camera with no password at all
      {"C000003", QStringLiteral("Gate"), QString(), QStringLiteral("Password can not be empty!")},
  };
  for (const Case& c : refusals) {
    dial->SetDevId(QString::fromLatin1(c.camera));
    Edit(form, "nameLineEdit")->setText(c.name);
    Edit(form, "passwdLineEdit")->setText(c.password);
    // Exactly one box per press: one refusal, and no second message after it.
    EXPECT_EQ(Press(form, "confirmButton"), QStringList{c.message});
  }
  // Refusals neither store a record nor log anything.
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(entries.empty());

  // An empty password field keeps what is stored: an ONVIF camera without a
  // password is renamed, and a cleared field is no new password.
  struct Kept {
    const char* camera;
    const char* name;
    QByteArray password;
  };
  // The ONVIF camera keeps its empty password, and A000001 keeps "111", although both password
  // fields are cleared.
  for (const Kept& k : {Kept{"onvif-hall", "Hall", QByteArray()}, Kept{"A000001", "Gate", "111"}}) {
    SCOPED_TRACE(k.camera);
    // Cleared per case, so the size check counts only this press.
    stored.clear();
    dial->SetDevId(QString::fromLatin1(k.camera));
    Edit(form, "nameLineEdit")->setText(QString::fromLatin1(k.name));
    Edit(form, "passwdLineEdit")->clear();
    EXPECT_EQ(Press(form, "confirmButton"), QStringList{QStringLiteral("Modify successful !")});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(FieldText(stored[0].szName), QByteArray(k.name));
    EXPECT_EQ(FieldText(stored[0].szPasswd), k.password);
  }
  // The length cases start from A000001 with nothing recorded.
  stored.clear();
  entries.clear();
  dial->SetDevId(QStringLiteral("A000001"));

  // A name keeps every letter, or is refused whole: never cut, never a
  // letter lost to GBK. Sixteen two-byte characters take 32 bytes, one more
  // than the field holds; letters GBK lacks take four.
  for (const QString& tooLong : {QString(16, QChar(0x4E2D)),
                                 QString::fromUtf8("K\xc3\xbc" "che Stra\xc3\x9f" "e \xc3\x84\xc3\x96 "
                                                   "\xe4\xb8\xad\xe6\x96\x87 \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "
                                                   "\xf0\x9f\x98\x80")}) {
    Edit(form, "nameLineEdit")->setText(tooLong);
    // Only the start of the refusal is checked. The rest of its text is free.
    const QStringList told = Press(form, "confirmButton");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("The name is too long"))) << told[0].toStdString();
    EXPECT_TRUE(stored.empty());
  }
  // 30 bytes with letters GBK lacks (ß, Ä, Ö): stored whole and read back.
  const QString name = QString::fromUtf8("K\xc3\xbc" "che Stra\xc3\x9f" "e \xc3\x84\xc3\x96 \xe4\xb8\xad\xe6\x96\x87");
  Edit(form, "nameLineEdit")->setText(name);
  Edit(form, "passwdLineEdit")->setText(QStringLiteral("12345"));
  // No Press here, so Shown is taken directly after the key event.
  QTest::keyClick(Edit(form, "nameLineEdit"), Qt::Key_Return);  // Return confirms
  EXPECT_EQ(Shown(), QStringList{QStringLiteral("Modify successful !")});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FromGbk(FieldText(stored[0].szName)), name);
  EXPECT_EQ(FieldText(stored[0].szName).size(), 30);
  EXPECT_EQ(FieldText(stored[0].szPasswd), QByteArray("12345"));
  EXPECT_EQ(FieldText(stored[0].szLicense), QByteArray("PEER-A1"));
  EXPECT_EQ(stored[0].nStream, 2);  // the rest of the record travels unchanged
  ASSERT_EQ(entries.size(), 1u);
  // The entry names the camera by its new name and its ID.
  EXPECT_EQ(oplog::Decode(FieldText(entries[0].szText)), QStringLiteral("Rename: %1 (A000001)").arg(name));
  // The user comes from SetUserName in SetUp.
  EXPECT_EQ(FieldText(entries[0].szUser), QByteArray("admin"));

  // A stored password longer than 30 characters is shown and stored whole.
  stored.clear();
  dial->SetDevId(QStringLiteral("B000002"));
  // The rename page shows all 40 characters of B000002's password. The 30-character limit of the
  // password page does not apply here.
  EXPECT_EQ(Edit(form, "passwdLineEdit")->text(), QString(40, QLatin1Char('p')));
  Edit(form, "nameLineEdit")->setText(QStringLiteral("Back yard"));
  EXPECT_EQ(Press(form, "confirmButton"), QStringList{QStringLiteral("Modify successful !")});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szPasswd), QByteArray(40, 'p'));
  // DevList index 1 is B000002, and its new name arrived through the loop-back in SetUp.
  EXPECT_EQ(FieldText(dial->DevList()[1].devInfo.szName), QByteArray("Back yard"));
}

TEST_F(PropertyDialTest, PasswordChangeRulesRefuseBeforeAnythingIsSent) {
  QWidget* form = dial->PasswordForm();
  dial->SetDevId(QStringLiteral("A000001"));
  struct Case {
    const char* name;
    const char* oldPw;
    const char* newPw;
    const char* confirm;
    const char* message;
  };
  // Each case passes every earlier rule and breaks one more, so the list also fixes the order of
  // the checks. "111" as new and old is refused for sameness, not for being three characters.
  const Case cases[] = {
      {"", "111", "abc123", "abc123", "Name can not be empty!"},
      {"Front", "", "abc123", "abc123", "Old password can not be empty!"},
      {"Front", "111", "", "", "New password can not be empty!"},
      {"Front", "111", "111", "111", "New password can not be same with old password!"},  // before its length
      {"Front", "111", "abc12", "abc12", "New password must consists of 6-30 characters!"},
      {"Front", "111", "0abc123", "0abc123", "New password must not begin with '0' !"},
      {"Front", "111", "abc123", "", "Confirm password can not be empty!"},
      {"Front", "111", "abc123", "abc124", "New password can be same with confirm password!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TypeChange(QString::fromLatin1(c.name), QString::fromLatin1(c.oldPw), QString::fromLatin1(c.newPw),
               QString::fromLatin1(c.confirm));
    EXPECT_EQ(Press(form, "changeButton"), QStringList{QString::fromLatin1(c.message)});
    // A refused change leaves the typed text in place.
    EXPECT_EQ(Edit(form, "newpassLineEdit")->text(), QString::fromLatin1(c.newPw));  // kept for correcting
  }
  // None of the refused cases sent a message to the camera.
  EXPECT_TRUE(fake.SentMessages().empty());
  // The password fields take letters and digits only, at most 30 of them.
  QLineEdit* edit = Edit(form, "newpassLineEdit");
  edit->clear();
  // Typing "ab c-d_e" drops the space, hyphen and underscore, leaving 5 characters. Only 25 of the
  // 40 x's then fit under the 30-character limit.
  QTest::keyClicks(edit, QStringLiteral("ab c-d_e") + QString(40, QLatin1Char('x')));
  EXPECT_EQ(edit->text(), QStringLiteral("abcde") + QString(25, QLatin1Char('x')));
  // Six characters pass the length rule.
  TypeChange(QStringLiteral("Front"), QStringLiteral("111"), QStringLiteral("abc123"), QStringLiteral("abc123"));
  // A six-character password passes: no box is shown, and exactly one message goes out.
  EXPECT_TRUE(Press(form, "changeButton").isEmpty());
  EXPECT_EQ(fake.SentMessages().size(), 1u);
}

TEST_F(PropertyDialTest, OnlyTheAskedCamerasYesStoresTheNewPassword) {
  QPasswdFrm* form = dial->PasswordForm();
  // Switches the dialog to the password page before a camera is chosen.
  dial->on_passwdButton_clicked();
  dial->SetDevId(QStringLiteral("A000001"));
  TypeChange(QStringLiteral("Front door"), QStringLiteral("111"), QStringLiteral("Secret42"),
             QStringLiteral("Secret42"));
  EXPECT_TRUE(Press(form, "changeButton").isEmpty());
  ASSERT_EQ(fake.SentMessages().size(), 1u);
  const FakeCameraCalls::Sent sent = fake.SentMessages()[0];
  // The message goes to the camera's license value, not to its ID.
  EXPECT_EQ(sent.peer, "PEER-A1");
  EXPECT_EQ(sent.type, 34u);
  // The request number is chosen by the dialog, so it is read back from offset 72. The whole body
  // is then rebuilt from it with the old and new passwords and the settings' digest tag, and
  // compared as hex so that a mismatch prints readably.
  const uint32_t number = cammsg::ReadLe32(sent.body.constData() + 72);
  EXPECT_EQ(sent.body.toHex(),
            cammsg::PasswordChangeBody("111", "Secret42", number, VelkoSettings::Instance().DigestTag().toUtf8())
                .toHex());
  // While the answer is awaited, the page waits and the change button is disabled, so no second
  // request can go out.
  EXPECT_TRUE(form->Waiting());
  EXPECT_FALSE(form->findChild<QPushButton*>(QStringLiteral("changeButton"))->isEnabled());

  // What another camera says, a short body and other types change nothing.
  Answer(ChangeAnswer("PEER-B2", 0));
  Answer(ChangeAnswer("PEER-A1", 0, 79));
  P2pMessage_S other = ChangeAnswer("PEER-A1", 0);
  other.nType = 17;
  Answer(other);
  EXPECT_TRUE(Shown().isEmpty());
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(form->Waiting());

  // The user edits the fields meanwhile: what was sent is what gets stored.
  Edit(form, "newpassLineEdit")->setText(QStringLiteral("Other999"));
  Answer(ChangeAnswer("PEER-A1", 0));
  EXPECT_EQ(Shown(), QStringList{QStringLiteral("Modify successful !")});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szPasswd), QByteArray("Secret42"));
  EXPECT_EQ(FieldText(stored[0].szName), QByteArray("Front door"));
  EXPECT_EQ(stored[0].nStream, 2);
  ASSERT_EQ(entries.size(), 1u);
  // The log text here is plain ASCII and is compared as raw bytes.
  EXPECT_EQ(FieldText(entries[0].szText), QByteArray("Change Password: Front door (A000001)"));
  // After a yes, all three password fields are emptied, while the name field stays.
  for (const char* field : {"oldpassLineEdit", "newpassLineEdit", "confirmpassLineEdit"})
    EXPECT_TRUE(Edit(form, field)->text().isEmpty()) << field;
  // The dialog's own list now holds the new password through the loop-back.
  EXPECT_EQ(FieldText(dial->DevList()[0].devInfo.szPasswd), QByteArray("Secret42"));
  // A second yes finds no change waiting.
  Answer(ChangeAnswer("PEER-A1", 0));
  EXPECT_EQ(stored.size(), 1u);

  // A refusal: the message names the camera, nothing is stored, the fields stay.
  TypeChange(QStringLiteral("Front door"), QStringLiteral("wrong1"), QStringLiteral("Newer123"),
             QStringLiteral("Newer123"));
  EXPECT_TRUE(Press(form, "changeButton").isEmpty());
  // Result 1 is a refusal. The message uses the camera's name, and the typed old password is left
  // for correcting.
  Answer(ChangeAnswer("PEER-A1", 1));
  EXPECT_EQ(Shown(), QStringList{QStringLiteral(
                         "Change device [Front door] Password failed, Please enter the correct old password !")});
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_EQ(Edit(form, "oldpassLineEdit")->text(), QStringLiteral("wrong1"));
  // Neither password ever reaches the log.
  const QByteArray log = shelltest::ReadAll(GetAppDirPath() + QStringLiteral("/log/Velko.log"));
  for (const char* secret : {"Secret42", "Newer123", "wrong1"}) EXPECT_FALSE(log.contains(secret)) << secret;
}

TEST_F(PropertyDialTest, SessionFailuresAndAnUnansweredChange) {
  QWidget* form = dial->PasswordForm();
  dial->SetDevId(QStringLiteral("A000001"));
  TypeChange(QStringLiteral("Front"), QStringLiteral("111"), QStringLiteral("abc123"), QStringLiteral("abc123"));
  // fake.Set changes how the fake answers. A connect result of -3 is shown as its errorno.
  fake.Set([](FakeCameraCalls& f) { f.connectResult = -3; });
  EXPECT_EQ(Press(form, "changeButton"), QStringList{QStringLiteral("Unable to connect device(Front) (errorno:-3)!")});
  // Without a session handle, the page reports -101 in the same message.
  fake.Set([](FakeCameraCalls& f) { f.haveHandle = false; });
  EXPECT_EQ(Press(form, "changeButton"), QStringList{QStringLiteral("Unable to connect device(Front) (errorno:-101)!")});
  // A failed send shows no box, only the page's status line.
  fake.Set([](FakeCameraCalls& f) {
    f.haveHandle = true;
    f.connectResult = 0;
    f.deliverResult = -12;
  });
  EXPECT_TRUE(Press(form, "changeButton").isEmpty());
  EXPECT_FALSE(dial->PasswordForm()->Waiting());
  EXPECT_TRUE(stored.empty());

  // Sent, never answered: the page gives up after its answer time.
  fake.Set([](FakeCameraCalls& f) { f.deliverResult = 0; });
  EXPECT_TRUE(Press(form, "changeButton").isEmpty());
  EXPECT_TRUE(dial->PasswordForm()->Waiting());
  // One second short of kAnswerTime, ExpireChange leaves the change waiting. ExpireChange is
  // called by hand instead of by a timer.
  now += QPasswdFrm::kAnswerTime - std::chrono::seconds(1);
  dial->PasswordForm()->ExpireChange();
  EXPECT_TRUE(dial->PasswordForm()->Waiting());
  // One Ok is queued for the timeout box.
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  // At exactly kAnswerTime after the send the page gives up, so the limit is reached on equality.
  now += std::chrono::seconds(1);
  dial->PasswordForm()->ExpireChange();
  EXPECT_FALSE(dial->PasswordForm()->Waiting());
  EXPECT_EQ(Shown(), QStringList{QStringLiteral(
                         "Camera A000001 did not answer the password change in time. The stored password was not "
                         "changed.")});
  // A yes after the timeout stores nothing, and the change button is enabled again for a new try.
  Answer(ChangeAnswer("PEER-A1", 0));  // too late
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("changeButton"))->isEnabled());
}

// The dialog's own rules: unknown IDs change nothing, the page chosen last
// stays chosen, only message 35 reaches the password page.
TEST_F(PropertyDialTest, UnknownCamerasAndPagesLeaveTheFormsAsTheyWere) {
  dial->SetDevId(QStringLiteral("A000001"));
  QWidget* rename = dial->RenameForm();
  // An unknown ID leaves the rename form showing A000001.
  dial->SetDevId(QStringLiteral("Z999999"));
  EXPECT_EQ(Edit(rename, "idLineEdit")->text(), QStringLiteral("A000001"));
  // Removing B000002 leaves three cameras, and choosing it afterwards changes nothing.
  dial->recvDelDevInfo(QStringLiteral("B000002"));
  EXPECT_EQ(dial->DevList().size(), 3);
  dial->SetDevId(QStringLiteral("B000002"));
  EXPECT_EQ(Edit(rename, "idLineEdit")->text(), QStringLiteral("A000001"));
  DvrListInfo_s unknown = Camera("B000002", QStringLiteral("Gone"), "x", "PEER-B2");
  // An update for a camera that is no longer listed does not touch the form's name field.
  dial->UpdateDevInfo(unknown);
  EXPECT_EQ(Edit(rename, "nameLineEdit")->text(), QStringLiteral("Front"));

  // The password page, once chosen, stays chosen across hide and show.
  dial->on_passwdButton_clicked();
  dial->hide();
  dial->show();
  EXPECT_TRUE(dial->PasswordForm()->isVisible());
  EXPECT_FALSE(rename->isVisible());
  // The password page sits at a fixed rectangle inside the dialog.
  EXPECT_EQ(dial->PasswordForm()->geometry(), QRect(129, 35, 570, 340));
}

// The camera may answer before the worker has reported that the change went
// out: its answer still counts, once.
TEST_F(PropertyDialTest, AnAnswerThatOvertakesTheSendReportStillCounts) {
  QPasswdFrm* form = dial->PasswordForm();
  dial->SetDevId(QStringLiteral("A000001"));
  TypeChange(QStringLiteral("Front"), QStringLiteral("111"), QStringLiteral("abc123"), QStringLiteral("abc123"));
  // With the gate closed, the fake records the send but the worker does not finish. This keeps the
  // page Working.
  fake.CloseGate();
  // The handler is called directly, because Press would wait for Working to end and hang on the
  // closed gate.
  form->on_changeButton_clicked();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.SentMessages().size() == 1; }, 30000));
  EXPECT_TRUE(form->Working());
  // The yes arrives while the send is still unreported and is acted on at once.
  Answer(ChangeAnswer("PEER-A1", 0));
  EXPECT_EQ(Shown(), QStringList{QStringLiteral("Modify successful !")});
  // Once the worker's report lands, the page is no longer waiting, the record is stored once and
  // the button is enabled.
  fake.OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Working(); }, 30000));
  EXPECT_FALSE(form->Waiting());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(FieldText(stored[0].szPasswd), QByteArray("abc123"));
  EXPECT_TRUE(form->findChild<QPushButton*>(QStringLiteral("changeButton"))->isEnabled());
}

}  // namespace
