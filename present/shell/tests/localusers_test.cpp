#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "devicerecords.h"
#include "localusers.h"
#include "shell_test_util.h"

namespace {

LocalUsr_s Record(const char* user, uint8_t remember, int32_t language, const char* token = "") {
  LocalUsr_s r;
  std::memset(&r, 0, sizeof(r));
  SetFieldText(r.szUser, user);
  SetFieldText(r.szPassword, token);
  r.bRemember = remember;
  r.nLanguage = language;
  return r;
}

QByteArray Bytes(const QList<LocalUsr_s>& records) {
  QByteArray out;
  for (const LocalUsr_s& r : records) out.append(reinterpret_cast<const char*>(&r), sizeof(r));
  return out;
}

// The file after each step, as whole records.
TEST(LocalUsers, FileKeepsOneRecordPerUserInFirstLoginOrder) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/localusr.db");
  struct Step {
    const char* name;
    LocalUsr_s saved;
    QList<LocalUsr_s> want;
  };
  const LocalUsr_s anna1 = Record("anna", 1, 1, "tokenA1"), ben = Record("ben", 0, 0);
  const LocalUsr_s anna2 = Record("anna", 0, 0), carl = Record("carl", 1, 0, "tokenC");
  const Step steps[] = {
      {"first login", anna1, {anna1}},
      {"second user appended", ben, {anna1, ben}},
      {"first user replaced in place", anna2, {anna2, ben}},
      {"third user appended", carl, {anna2, ben, carl}},
  };
  CLocalUsers users(path);
  ASSERT_TRUE(users.Read());
  EXPECT_TRUE(QFileInfo::exists(path));  // a missing file is created empty
  EXPECT_EQ(QFileInfo(path).size(), 0);
  for (const Step& s : steps) {
    ASSERT_TRUE(users.Save(s.saved)) << s.name;
    EXPECT_EQ(shelltest::ReadAll(path), Bytes(s.want)) << s.name;
    CLocalUsers reread(path);
    ASSERT_TRUE(reread.Read());
    EXPECT_EQ(Bytes(reread.Records()), Bytes(s.want)) << s.name;
  }
  // Nothing but the file is left in the folder (the rewrite went through a
  // temporary file that was renamed).
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("localusr.db")});
}

TEST(LocalUsers, AShortTailIsIgnoredAndDroppedAtTheNextRewrite) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/localusr.db");
  const LocalUsr_s anna = Record("anna", 1, 1, "tok");
  ASSERT_TRUE(shelltest::WriteAll(path, Bytes({anna}) + QByteArray(30, 'x')));
  CLocalUsers users(path);
  ASSERT_TRUE(users.Read());
  ASSERT_EQ(users.Records().size(), 1);
  EXPECT_EQ(users.Records()[0].nLanguage, 1);
  ASSERT_TRUE(users.Save(Record("ben", 0, 0)));
  EXPECT_EQ(QFileInfo(path).size(), 2 * 72);
}

TEST(LocalUsers, TextsFromTheFileAreTerminatedWithinTheirFields) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/localusr.db");
  ASSERT_TRUE(shelltest::WriteAll(path, QByteArray(72, 'u')));
  CLocalUsers users(path);
  ASSERT_TRUE(users.Read());
  ASSERT_EQ(users.Records().size(), 1);
  EXPECT_EQ(FieldText(users.Records()[0].szUser), QByteArray(31, 'u'));
  EXPECT_EQ(FieldText(users.Records()[0].szPassword), QByteArray(31, 'u'));
}

TEST(LocalUsers, TokensAreRandomAndOnlyTheirHashIsKept) {
  const QByteArray a = NewRememberToken(), b = NewRememberToken();
  EXPECT_EQ(a.size(), 24);
  EXPECT_NE(a, b);
  EXPECT_EQ(RememberTokenHash(a).size(), 64);
  EXPECT_NE(RememberTokenHash(a), RememberTokenHash(b));
  EXPECT_FALSE(RememberTokenHash(a).contains(a));
}

}  // namespace
