// The manual add: the ID, name and password checks, the platform and session
// failures, the two checks on the wire and the camera's answers.
#include <algorithm>
#include <cstring>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "cameramessages.h"
#include "fake_camera_calls.h"
#include "shell_test_util.h"
#include "manualdial.h"
#include "messagebox.h"
#include "settings.h"

namespace {

using shelltest::FakeCameraCalls;
using shelltest::PasswordAnswer;

DvrListInfo_s Listed(const char* id, const char* name, const char* password = "pw", const char* license = "") {
  DvrListInfo_s d;
  std::memset(&d, 0, sizeof(d));
  SetFieldText(d.devInfo.szDevId, id);
  SetFieldText(d.devInfo.szName, name);
  SetFieldText(d.devInfo.szPasswd, password);
  SetFieldText(d.devInfo.szLicense, license);
  d.devInfo.byType = DEVICE_TYPE_P2P;
  return d;
}

class ManualDialTest : public testing::Test {
 protected:
  void SetUp() override {
    CMessageBox::ResetSeam();
    fake.licenses = {{"A000001", "PEER-A1"}, {"B000002", "PEER-B2"}};
    dial = std::make_unique<QManualDial>(fake.Calls());
    dial->updateDevList({Listed("C000003", "Garage")});
    dial->SetClock([this] { return now; });
    dial->show();
  }
  void TearDown() override {
    dial.reset();
    CMessageBox::ResetSeam();
  }
  QLineEdit* Edit(const char* name) { return dial->findChild<QLineEdit*>(QString::fromLatin1(name)); }
  void Type(const QString& id, const QString& name, const QString& password) {
    Edit("idLineEdit")->setText(id);
    Edit("nameLineEdit")->setText(name);
    Edit("passwdLineEdit")->setText(password);
  }
  // Presses Add (the answer to a message it may show is queued first) and
  // waits until the platform query and the sending are over.
  QStringList Add() {
    for (int i = 0; i < 3; ++i) CMessageBox::SetNextAnswer(QMessageBox::Ok);
    QTest::mouseClick(dial->findChild<QPushButton*>(QStringLiteral("addButton")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dial->Working(); }, 30000));
    QCoreApplication::processEvents();
    return Shown();
  }
  QStringList Shown() {
    QStringList texts;
    for (const CMessageBox::Shown& s : CMessageBox::TakeShown()) {
      EXPECT_EQ(s.title, QStringLiteral("Manual"));
      texts << s.text;
    }
    return texts;
  }

  FakeCameraCalls fake;
  std::unique_ptr<QManualDial> dial;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

// Each refusal before anything reaches the network, and each failure of the
// platform query or the session, with the message the user sees.
TEST_F(ManualDialTest, RefusalsAndFailuresBeforeTheCheck) {
  struct Case {
    const char* id;
    const char* name;
    const char* password;
    std::function<void(FakeCameraCalls&)> setup;
    const char* message;
    std::vector<std::string> lookups;
  };
  const Case cases[] = {
      {"", "Front", "111", nullptr, "ID can not be empty!", {}},
      {"A00001", "Front", "111", nullptr, "ID is not correct !", {}},           // six characters
      {"1000001", "Front", "111", nullptr, "ID is not correct !", {}},          // a digit first
      {"c000003", "", "", nullptr, "Device[C000003] has been added, check [Garage].", {}},  // before name and password
      {"A000001", "", "111", nullptr, "Please inupt Name.", {}},
      {"A000001", "Front", "", nullptr, "Please input password.", {}},
      {"a000001", "Front", "111", [](FakeCameraCalls& f) { f.licenseError = -5; },
       "Unable to connect server (ID:a000001) (errorno:-5)!", {"A000001"}},
      {"Z999999", "Front", "111", nullptr, "ID is not correct !", {"Z999999"}},  // the platform knows no identifier
      {"A000001", "Front", "111", [](FakeCameraCalls& f) { f.connectResult = -3; },
       "Unable to connect device(Front) (errorno:-3)!", {"A000001"}},
      {"A000001", "Front", "111", [](FakeCameraCalls& f) { f.haveHandle = false; },
       "Unable to connect server (ID:A000001) (errorno:-101)!", {}},
      {"A000001", "Front", "111", [](FakeCameraCalls& f) { f.deliverResult = -12; },
       "Unable to connect device(Front) (errorno:-12)!", {"A000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.message);
    fake.Set([&](FakeCameraCalls& f) {
      f.licenseError = 0;
      f.connectResult = 0;
      f.deliverResult = 0;
      f.haveHandle = true;
      if (c.setup) c.setup(f);
    });
    const size_t lookupsBefore = fake.Lookups().size();
    Type(QString::fromUtf8(c.id), QString::fromUtf8(c.name), QString::fromUtf8(c.password));
    EXPECT_EQ(Add(), QStringList{QString::fromUtf8(c.message)});
    const std::vector<std::string> all = fake.Lookups();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(lookupsBefore), all.end()), c.lookups);
    EXPECT_EQ(dial->PendingCount(), 0);
    EXPECT_FALSE(dial->Checking());
    // The fields keep what was typed, for the user to correct.
    EXPECT_EQ(Edit("idLineEdit")->text(), QString::fromUtf8(c.id));
    EXPECT_EQ(Edit("passwdLineEdit")->text(), QString::fromUtf8(c.password));
  }
  EXPECT_TRUE(fake.SentMessages().empty());
}

TEST_F(ManualDialTest, AnEighthCharacterCannotBeTypedAndDeletingMakesAnIdAcceptableAgain) {
  QTest::keyClicks(Edit("idLineEdit"), QStringLiteral("C0000031"));
  EXPECT_EQ(Edit("idLineEdit")->text(), QStringLiteral("C000003"));
  dial->recvDelDevInfo(QStringLiteral("C000003"));
  fake.licenses["C000003"] = "PEER-C3";
  Type(QStringLiteral("C000003"), QStringLiteral("Garage"), QStringLiteral("111"));
  EXPECT_TRUE(Add().isEmpty());
  EXPECT_EQ(dial->PendingCount(), 1);
}

// Message 125 goes first, then 16, each with its own number from the
// camera's range and the digest of the typed password with it.
TEST_F(ManualDialTest, BothChecksGoToTheCameraWithTheirOwnNumbers) {
  Type(QStringLiteral("a000001"), QStringLiteral("Front"), QStringLiteral("111"));
  EXPECT_TRUE(Add().isEmpty());
  const auto sent = fake.SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  const QByteArray tag = VelkoSettings::Instance().DigestTag().toUtf8();
  const auto numbers = dial->LastNumbers();
  EXPECT_EQ(sent[0].peer, "PEER-A1");
  EXPECT_EQ(sent[0].type, cammsg::kPwdCheck2);
  EXPECT_EQ(sent[0].body, cammsg::PasswordCheckBody(cammsg::kPwdCheck2, "111", numbers.first, tag));
  EXPECT_EQ(sent[1].type, cammsg::kPwdCheck);
  EXPECT_EQ(sent[1].body, cammsg::PasswordCheckBody(cammsg::kPwdCheck, "111", numbers.second, tag));
  EXPECT_LE(numbers.first, cammsg::kMaxSequenceNumber);
  EXPECT_EQ(dial->PendingCount(), 1);
  EXPECT_TRUE(dial->Checking());
}

// Whichever answer comes first decides, once; a second answer, a short one
// and one from another camera change nothing. An answer is the camera's by
// its identifier: one that does not echo the request's number counts too.
TEST_F(ManualDialTest, TheFirstFittingAnswerCompletesTheCheckOnce) {
  struct Case {
    const char* name;
    std::vector<int> answers;  // indexes of the sent requests answered, in order (-1: another camera, -2: short)
    int32_t result;
    int emitted;
    QStringList messages;
    bool echo = true;  // the camera echoes the request's digest and number
  };
  const Case cases[] = {
      {"only 126", {0}, 0, 1, {"Manually add device(Front) successfully!"}},
      {"only 17", {1}, 0, 1, {"Manually add device(Front) successfully!"}},
      {"both", {1, 0}, 0, 1, {"Manually add device(Front) successfully!"}},
      {"other camera, short, then 126", {-1, -2, 0}, 0, 1, {"Manually add device(Front) successfully!"}},
      {"wrong password", {0, 1}, 1, 0, {"Password incorrect!"}},
      {"126 without the number", {0}, 0, 1, {"Manually add device(Front) successfully!"}, false},
      {"17 and 126 without the number", {1, 0}, 0, 1, {"Manually add device(Front) successfully!"}, false},
      {"wrong password without the number", {0}, 1, 0, {"Password incorrect!"}, false},
      {"other camera without the number, then 17", {-1, 1}, 0, 1, {"Manually add device(Front) successfully!"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dial->show();
    Type(QStringLiteral("A000001"), QStringLiteral("Front"), QStringLiteral("111"));
    const size_t first = fake.SentMessages().size();
    ASSERT_TRUE(Add().isEmpty());
    const auto sent = fake.SentMessages();
    ASSERT_EQ(sent.size(), first + 2);
    QSignalSpy spy(dial.get(), &QManualDial::sendManualInfo);
    // A camera answers both checks: the answer after the one that completed
    // is expected and dropped without a word; another camera's is told.
    testing::internal::CaptureStdout();
    for (int a : c.answers) {
      CMessageBox::SetNextAnswer(QMessageBox::Ok);
      const int whole = cammsg::kPwdAnswerBytes;
      if (a == -1) {
        dial->handleP2pMessage(PasswordAnswer("PEER-B2", 126, sent[first].body, 0, whole, c.echo));
      } else if (a == -2) {
        dial->handleP2pMessage(PasswordAnswer("PEER-A1", 126, sent[first].body, 0, 43, c.echo));
      } else {
        dial->handleP2pMessage(
            PasswordAnswer("PEER-A1", a == 0 ? 126 : 17, sent[first + size_t(a)].body, c.result, whole, c.echo));
      }
    }
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(console.count(QStringLiteral("belongs to no check")), std::count(c.answers.begin(), c.answers.end(), -1))
        << console.toStdString();
    EXPECT_EQ(Shown(), c.messages);
    CMessageBox::ResetSeam();
    ASSERT_EQ(spy.size(), c.emitted);
    EXPECT_EQ(dial->PendingCount(), 0);
    if (c.emitted) {
      const DvrListInfo_s d = spy[0][0].value<DvrListInfo_s>();
      EXPECT_EQ(d.devInfo.byType, DEVICE_TYPE_P2P);
      EXPECT_EQ(FieldText(d.devInfo.szDevId), QByteArray("A000001"));
      EXPECT_EQ(FieldText(d.devInfo.szName), QByteArray("Front"));
      EXPECT_EQ(FieldText(d.devInfo.szPasswd), QByteArray("111"));  // plain until stored
      EXPECT_EQ(FieldText(d.devInfo.szLicense), QByteArray("PEER-A1"));
      EXPECT_TRUE(Edit("idLineEdit")->text().isEmpty());
      EXPECT_TRUE(Edit("passwdLineEdit")->text().isEmpty());
      EXPECT_FALSE(dial->isVisible());
    } else {
      EXPECT_EQ(Edit("passwdLineEdit")->text(), QStringLiteral("111"));
      EXPECT_TRUE(dial->isVisible());
    }
  }
}

// A camera that has been added meanwhile: a different password goes up to
// be stored, the same record does not; either way the user is told.
TEST_F(ManualDialTest, ACameraListedMeanwhileIsUpdatedOnlyWhenItsRecordDiffers) {
  for (const char* stored : {"old", "111"}) {
    SCOPED_TRACE(stored);
    dial->updateDevList({});
    Type(QStringLiteral("B000002"), QStringLiteral("Back"), QStringLiteral("111"));
    ASSERT_TRUE(Add().isEmpty());
    const auto sent = fake.SentMessages();
    dial->updateDevList({Listed("B000002", "Yard", stored, "PEER-B2")});
    QSignalSpy spy(dial.get(), &QManualDial::sendManualInfo);
    CMessageBox::SetNextAnswer(QMessageBox::Ok);
    dial->handleP2pMessage(PasswordAnswer("PEER-B2", 17, sent.back().body, 0));
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("Device[Back] has been added, check [Yard].")});
    EXPECT_EQ(spy.size(), std::strcmp(stored, "old") == 0 ? 1 : 0);
    EXPECT_TRUE(dial->isVisible());
  }
}

// A camera that never answers: after the answer time the check is dropped
// and the user told; a late answer then completes nothing.
TEST_F(ManualDialTest, AnUnansweredCheckExpiresAndIsReported) {
  Type(QStringLiteral("A000001"), QStringLiteral("Front"), QStringLiteral("111"));
  ASSERT_TRUE(Add().isEmpty());
  const auto sent = fake.SentMessages();
  now += QManualDial::kAnswerTime - std::chrono::seconds(1);
  dial->ExpireChecks();
  EXPECT_EQ(dial->PendingCount(), 1);
  now += std::chrono::seconds(1);
  CMessageBox::SetNextAnswer(QMessageBox::Ok);
  dial->ExpireChecks();
  EXPECT_EQ(Shown(), QStringList{QStringLiteral(
                         "Camera A000001 did not answer the password check. Please make sure it is online and try "
                         "again.")});
  EXPECT_FALSE(dial->Checking());
  QSignalSpy spy(dial.get(), &QManualDial::sendManualInfo);
  dial->handleP2pMessage(PasswordAnswer("PEER-A1", 126, sent[0].body, 0));
  EXPECT_EQ(spy.size(), 0);
}

// While a check is under way a second Add starts nothing (a message box's
// event loop cannot start another), and Cancel abandons it.
TEST_F(ManualDialTest, NoSecondCheckWhileOneRunsAndCancelAbandonsIt) {
  fake.CloseGate();
  Type(QStringLiteral("A000001"), QStringLiteral("Front"), QStringLiteral("111"));
  auto* add = dial->findChild<QPushButton*>(QStringLiteral("addButton"));
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_TRUE(dial->Checking());
  EXPECT_FALSE(add->isEnabled());
  dial->on_addButton_clicked();
  QTest::keyClick(Edit("passwdLineEdit"), Qt::Key_Return);
  fake.OpenGate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.SentMessages().size() == 2; }, 30000));
  EXPECT_EQ(fake.Lookups().size(), 1u);
  QTest::mouseClick(dial->findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
  EXPECT_FALSE(dial->Checking());
  EXPECT_TRUE(Edit("idLineEdit")->text().isEmpty());
  EXPECT_FALSE(dial->isVisible());
  QSignalSpy spy(dial.get(), &QManualDial::sendManualInfo);
  dial->handleP2pMessage(PasswordAnswer("PEER-A1", 126, fake.SentMessages()[0].body, 0));
  EXPECT_EQ(spy.size(), 0);
  EXPECT_TRUE(Shown().isEmpty());
}

TEST_F(ManualDialTest, ReturnAddsAndEscapeDoesNothing) {
  Type(QStringLiteral("A000001"), QStringLiteral("Front"), QStringLiteral("111"));
  QTest::keyClick(Edit("passwdLineEdit"), Qt::Key_Escape);
  EXPECT_TRUE(dial->isVisible());
  QTest::keyClick(Edit("passwdLineEdit"), Qt::Key_Enter);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.SentMessages().size() == 2; }, 30000));
}

}  // namespace
