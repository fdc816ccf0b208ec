#include <unistd.h>

#include <cstring>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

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

// An SQLite file of another program, as SQLite writes it.
QByteArray ForeignDatabase(const QString& folder) {
  const QString path = folder + QStringLiteral("/foreign.sqlite");
  sqlite3* db = nullptr;
  sqlite3_open(QFile::encodeName(path).constData(), &db);
  sqlite3_exec(db, "CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, url TEXT); "
                   "INSERT INTO bookmarks(url) VALUES('https://example.org/');", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const QByteArray bytes = shelltest::ReadAll(path);
  QFile::remove(path);
  return bytes;
}

// localusr.db as the login dialog may meet it: what is read, what is kept
// aside byte for byte, what the new file holds. Records are taken only from
// a file that is the program's throughout; a file of ours cut short keeps
// its whole records.
TEST(LocalUsers, AFileThatCannotServeIsKeptAsideWithItsSoundRecords) {
  const LocalUsr_s anna = Record("anna", 1, 1, "tokenA"), ben = Record("ben", 0, 0);
  LocalUsr_s unterminated = Record("carl", 0, 0);
  std::memset(unterminated.szUser, 'u', sizeof(unterminated.szUser));
  LocalUsr_s badFlag = Record("dora", 7, 0);
  QByteArray random(5 * 72, '\0');
  for (int i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 131 + 7) % 256);
  const QByteArray sqlite = QByteArray("SQLite format 3", 16) + QByteArray(200, '\x01');
  QTemporaryDir scratch;
  const QByteArray foreign = ForeignDatabase(scratch.path());
  LocalUsr_s junkAfterText = Record("eve", 0, 0);
  junkAfterText.szUser[20] = 'x';  // bytes after the text's end that the program never writes
  LocalUsr_s passwordNotRemembered = Record("finn", 0, 0, "token");
  struct Case {
    const char* name;
    QByteArray file;  // null: no file
    CLocalUsers::State state;
    QList<LocalUsr_s> records;
  };
  const Case cases[] = {
      {"missing", QByteArray(), CLocalUsers::State::kCreated, {}},
      {"empty", QByteArray(""), CLocalUsers::State::kRead, {}},
      {"sound", Bytes({anna, ben}), CLocalUsers::State::kRead, {anna, ben}},
      {"a partial record at the end", Bytes({anna, ben}) + QByteArray(30, 'x'), CLocalUsers::State::kRenewed,
       {anna, ben}},
      {"a user text without its end", Bytes({anna, unterminated, ben}), CLocalUsers::State::kRenewed, {}},
      {"a flag that is not 0 or 1", Bytes({badFlag, ben}), CLocalUsers::State::kRenewed, {}},
      {"bytes after a text's end", Bytes({anna, junkAfterText}), CLocalUsers::State::kRenewed, {}},
      {"a password kept without the remember flag", Bytes({passwordNotRemembered}), CLocalUsers::State::kRenewed,
       {}},
      {"random bytes", random, CLocalUsers::State::kRenewed, {}},
      {"a database header", sqlite, CLocalUsers::State::kRenewed, {}},
      {"someone else's SQLite file", foreign, CLocalUsers::State::kRenewed, {}},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/localusr.db");
    if (!c.file.isNull()) {
      ASSERT_TRUE(shelltest::WriteAll(path, c.file)) << c.name;
    }
    CLocalUsers users(path);
    ASSERT_TRUE(users.Read()) << c.name;
    EXPECT_EQ(users.LastRead(), c.state) << c.name;
    EXPECT_EQ(Bytes(users.Records()), Bytes(c.records)) << c.name;
    EXPECT_EQ(shelltest::ReadAll(path), Bytes(c.records)) << c.name << ": the file holds what is served";
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << c.name;
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("localusr.db.damaged-*")}, QDir::Files);
    if (c.state == CLocalUsers::State::kRenewed) {
      ASSERT_EQ(aside.size(), 1) << c.name;
      EXPECT_EQ(users.KeptAsidePath(), dir.path() + QLatin1Char('/') + aside[0]) << c.name;
      EXPECT_EQ(shelltest::ReadAll(users.KeptAsidePath()), c.file) << c.name << ": kept byte for byte";
    } else {
      EXPECT_TRUE(aside.isEmpty()) << c.name;
    }
  }
}

// A file that is there but cannot be opened (a folder in its place; for a
// normal user, a file without read right) is left as it is, never written.
TEST(LocalUsers, AFileThatCannotBeOpenedIsLeftAlone) {
  for (const bool folder : {true, false}) {
    if (!folder && ::geteuid() == 0) continue;  // root reads it
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/localusr.db");
    const QByteArray file = Bytes({Record("anna", 1, 1, "tokenA")});
    if (folder) {
      ASSERT_TRUE(QDir().mkpath(path));
    } else {
      ASSERT_TRUE(shelltest::WriteAll(path, file));
      ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    }
    CLocalUsers users(path);
    EXPECT_FALSE(users.Read());
    EXPECT_EQ(users.LastRead(), CLocalUsers::State::kUnopenable);
    EXPECT_TRUE(users.Records().isEmpty());
    EXPECT_FALSE(users.Save(Record("ben", 0, 0)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("localusr.db")});
    EXPECT_EQ(QFileInfo(path).isDir(), folder);
    if (!folder) {
      ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
      EXPECT_EQ(shelltest::ReadAll(path), file);
    }
  }
}

// A read-only file is read and never rewritten.
TEST(LocalUsers, AReadOnlyFileIsReadAndLeftAsItIs) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/localusr.db");
  const QByteArray file = Bytes({Record("anna", 1, 1, "tokenA")});
  ASSERT_TRUE(shelltest::WriteAll(path, file));
  ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner));
  CLocalUsers users(path);
  ASSERT_TRUE(users.Read());
  EXPECT_EQ(users.LastRead(), CLocalUsers::State::kReadOnly);
  ASSERT_EQ(users.Records().size(), 1);
  EXPECT_FALSE(users.Save(Record("ben", 0, 0)));
  EXPECT_EQ(shelltest::ReadAll(path), file);
  EXPECT_EQ(QFileInfo(path).permissions() & QFile::WriteOwner, 0);
}

}  // namespace
