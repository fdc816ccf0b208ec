#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "sqlitedb.h"

using velko::sqlitedb::Db;
using velko::sqlitedb::Statement;

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/sqlitedb_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SqliteDb, CreatesPrivateFilesAndNarrowsAWiderOne) {
  TempDir dir;
  const std::string path = dir.path + "/a.db";
  {
    Db db;
    ASSERT_TRUE(db.Open(path)) << db.error();
    ASSERT_TRUE(db.Exec("CREATE TABLE t(v BLOB)"));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path + "-wal"), 0600u);
  }
  chmod(path.c_str(), 0644);
  Db db;
  ASSERT_TRUE(db.Open(path));
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(SqliteDb, RefusesAFileThatIsNotADatabase) {
  TempDir dir;
  const std::string path = dir.path + "/text.db";
  std::ofstream(path) << "this is a text file, long enough to look like a header of something else\n";
  Db db;
  EXPECT_FALSE(db.Open(path));
  EXPECT_FALSE(db.IsOpen());
  EXPECT_NE(db.error().find("text.db"), std::string::npos) << db.error();
}

TEST(SqliteDb, TransactionRollsBackWhenTheBodyFails) {
  TempDir dir;
  Db db;
  ASSERT_TRUE(db.Open(dir.path + "/t.db"));
  ASSERT_TRUE(db.Exec("CREATE TABLE t(v TEXT)"));
  // A bound text with quotes is data, never SQL.
  const std::string tricky = "x'); DROP TABLE t; --";
  const bool committed = db.Transaction([&] {
    Statement ins(db, "INSERT INTO t(v) VALUES(?)");
    return ins.BindText(1, tricky).Run() && false;
  });
  EXPECT_FALSE(committed);
  ASSERT_TRUE(db.Transaction([&] { return Statement(db, "INSERT INTO t(v) VALUES(?)").BindText(1, tricky).Run(); }));
  Statement q(db, "SELECT count(*) FROM t");
  ASSERT_EQ(q.Step(), Statement::kRow);
  EXPECT_EQ(q.ColumnInt(0), 1);
}

}  // namespace
