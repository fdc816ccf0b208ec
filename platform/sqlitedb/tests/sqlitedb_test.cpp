#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sqlitedb.h"
#include "storefile.h"
#include "velko_testing/in_child.h"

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

// ---- the store rules ---------------------------------------------------------

namespace storetest {

using velko::sqlitedb::OpenReport;
using velko::sqlitedb::OpenState;
using velko::sqlitedb::TableShape;

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The store of these tests: rows of text; "note" came later (older files lack it).
const std::vector<TableShape> kTables = {
    {"rows", {"id", "v", "note"}, {"note"}, "CREATE TABLE IF NOT EXISTS rows(id INTEGER PRIMARY KEY, v TEXT, note TEXT)",
     {"ALTER TABLE rows ADD COLUMN note TEXT"}}};

int CountRows(Db& db) {
  Statement q(db, "SELECT count(*) FROM rows");
  return q.Step() == Statement::kRow ? static_cast<int>(q.ColumnInt(0)) : -1;
}

// A store of ours with n rows, closed (its write-ahead log folded in).
void MakeStore(const std::string& path, int n, const char* schema = nullptr) {
  Db db;
  ASSERT_TRUE(db.Open(path)) << db.error();
  ASSERT_TRUE(db.Exec(schema ? schema : kTables[0].create.c_str()));
  ASSERT_TRUE(db.Transaction([&] {
    Statement ins(db, "INSERT INTO rows(v) VALUES(?)");
    for (int i = 0; i < n; ++i) {
      ins.Reset();
      if (!ins.BindText(1, "row " + std::to_string(i) + std::string(200, 'x')).Run()) return false;
    }
    return true;
  }));
}

std::vector<std::string> DamagedFiles(const std::string& folder, const std::string& name) {
  std::vector<std::string> out;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n.rfind(name + ".damaged-", 0) == 0 && n.find("-wal") == std::string::npos) out.push_back(folder + "/" + n);
  }
  closedir(d);
  return out;
}

// Every way a store file can meet the program: what the open reports, what
// is kept aside (byte for byte), what the new store holds.
TEST(StoreFile, EachStateOfTheFileHasItsOutcome) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> prepare;
    OpenState state;
    bool keptAside;
    int rows;  // in the store afterwards (salvaged ones for a renewed store)
    bool needsRoot = false;  // to give the file to another user
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, OpenState::kCreated, false, 0},
      {"ours", [](const std::string& p) { MakeStore(p, 3); }, OpenState::kOpened, false, 3},
      {"older, without the later column",
       [](const std::string& p) { MakeStore(p, 2, "CREATE TABLE rows(id INTEGER PRIMARY KEY, v TEXT)"); },
       OpenState::kOpened, false, 2},
      {"an empty database", [](const std::string& p) { Db db; db.Open(p); }, OpenState::kOpened, false, 0},
      {"empty file", [](const std::string& p) { WriteBytes(p, ""); }, OpenState::kRenewed, false, 0},
      {"random bytes",
       [](const std::string& p) {
         std::string bytes(5000, '\0');
         for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
         WriteBytes(p, bytes);
       },
       OpenState::kRenewed, true, 0},
      {"truncated",
       [](const std::string& p) {
         MakeStore(p, 100);
         ASSERT_EQ(truncate(p.c_str(), 10000), 0);
       },
       OpenState::kRenewed, true, 0},
      {"someone else's database",
       [](const std::string& p) {
         Db db;
         ASSERT_TRUE(db.Open(p));
         ASSERT_TRUE(db.Exec("CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT); INSERT INTO moz_places(url) "
                             "VALUES('https://example.org')"));
       },
       OpenState::kRenewed, true, 0},
      {"our table with a foreign column",
       [](const std::string& p) { MakeStore(p, 1, "CREATE TABLE rows(id INTEGER PRIMARY KEY, v TEXT, colour TEXT)"); },
       OpenState::kRenewed, true, 1},
      {"a zeroed page in the middle",
       [](const std::string& p) {
         MakeStore(p, 100);
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096 * 4);
         f << std::string(4096, '\0');
       },
       OpenState::kRenewed, true, -1},
      {"read-only", [](const std::string& p) { MakeStore(p, 3); chmod(p.c_str(), 0400); }, OpenState::kReadOnly,
       false, 3},
      // Its owner may write it, this process may not (root does not take
      // over another user's file either): the system decides, not the bits.
      {"another user's, readable for all",
       [](const std::string& p) {
         MakeStore(p, 3);
         chmod(p.c_str(), 0644);
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       OpenState::kReadOnly, false, 3, true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && geteuid() != 0) continue;
    TempDir dir;
    const std::string path = dir.path + "/store.db";
    c.prepare(path);
    const std::string before = ReadBytes(path);
    Db db;
    int salvaged = 0;
    const OpenReport r = velko::sqlitedb::OpenStore(&db, path, kTables, [&](Db& old, Db& fresh) {
      Statement q(old, "SELECT v FROM rows ORDER BY id");
      Statement ins(fresh, "INSERT INTO rows(v) VALUES(?)");
      while (q.Step() == Statement::kRow) {
        size_t n = 0;
        const void* p = q.ColumnBlob(0, &n);
        ins.Reset();
        if (ins.BindText(1, std::string(static_cast<const char*>(p), n)).Run()) ++salvaged;
      }
    });
    EXPECT_EQ(r.state, c.state) << c.name << ": " << r.why;
    ASSERT_TRUE(db.IsOpen()) << c.name;
    const std::vector<std::string> aside = DamagedFiles(dir.path, "store.db");
    if (c.keptAside) {
      ASSERT_EQ(aside.size(), 1u) << c.name;
      EXPECT_EQ(r.keptAs, aside[0]) << c.name;
      EXPECT_EQ(ReadBytes(aside[0]), before) << c.name << ": the kept file is what was there";
      EXPECT_FALSE(r.why.empty()) << c.name;
    } else {
      EXPECT_TRUE(aside.empty()) << c.name;
      EXPECT_TRUE(r.keptAs.empty()) << c.name;
    }
    if (c.rows >= 0) {
      EXPECT_EQ(CountRows(db), c.rows) << c.name;
    } else {
      // What was readable came over; what was not stays in the kept file.
      EXPECT_GT(salvaged, 0) << c.name;
      EXPECT_LT(salvaged, 100) << c.name;
      EXPECT_EQ(CountRows(db), salvaged) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << c.name;
    if (c.state == OpenState::kReadOnly) {
      EXPECT_FALSE(db.Exec("INSERT INTO rows(v) VALUES('x')")) << c.name;
      EXPECT_EQ(ModeOf(path), c.needsRoot ? 0644u : 0400u) << c.name << ": a read-only file keeps its mode";
      EXPECT_EQ(st.st_uid, c.needsRoot ? 65534u : geteuid()) << c.name << ": a read-only file keeps its owner";
      EXPECT_EQ(ReadBytes(path), before) << c.name;
    } else {
      EXPECT_TRUE(db.Exec("INSERT INTO rows(v, note) VALUES('new', 'n')")) << c.name << ": " << db.error();
      EXPECT_EQ(ModeOf(path), 0600u) << c.name;
    }
    db.Close();
    // Reading a store (of WAL mode) leaves nothing beside it.
    if (c.state == OpenState::kReadOnly) {
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_NE(access((path + suffix).c_str(), F_OK), 0) << c.name << ": " << suffix << " left beside the store";
    }
  }
}

TEST(StoreFile, WholeFileRewritesArePrivateAndLeaveNothingBeside) {
  TempDir dir;
  const std::string path = dir.path + "/f.db";
  std::string error;
  ASSERT_TRUE(velko::sqlitedb::WriteFileAtomically(path, "first", &error)) << error;
  ASSERT_TRUE(velko::sqlitedb::WriteFileAtomically(path, std::string("sec\0ond", 7), &error)) << error;
  EXPECT_EQ(ReadBytes(path), std::string("sec\0ond", 7));
  EXPECT_EQ(ModeOf(path), 0600u);
  chmod(path.c_str(), 0400);
  EXPECT_FALSE(velko::sqlitedb::WriteFileAtomically(path, "third", &error));
  EXPECT_EQ(ReadBytes(path), std::string("sec\0ond", 7));
  if (geteuid() == 0) {
    // Another user's file that all may read: the system says this process
    // may not write it (root leaves it too), whatever its owner's bits.
    chmod(path.c_str(), 0644);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(velko::sqlitedb::IsReadOnlyFile(path));
    EXPECT_FALSE(velko::sqlitedb::WriteFileAtomically(path, "third", &error));
    EXPECT_EQ(ReadBytes(path), std::string("sec\0ond", 7));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
  }
  DIR* d = opendir(dir.path.c_str());
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1);

  // Folders: made 0700 with their missing parents; an existing one narrowed.
  const std::string nested = dir.path + "/a/b";
  ASSERT_TRUE(velko::sqlitedb::PrivateFolder(nested, &error)) << error;
  EXPECT_EQ(ModeOf(dir.path + "/a"), 0700u);
  EXPECT_EQ(ModeOf(nested), 0700u);
  chmod(nested.c_str(), 0755);
  ASSERT_TRUE(velko::sqlitedb::PrivateFolder(nested, &error));
  EXPECT_EQ(ModeOf(nested), 0700u);
  EXPECT_FALSE(velko::sqlitedb::PrivateFolder(path, &error));
}



// ---- a store on a full disk ---------------------------------------------------
//
// A real ext4 file system of 4 MiB with 1 KiB blocks, on a loop device in a
// mount namespace of the test's own: a session left its -wal (with commits)
// and -shm behind, then the disk filled up. Every open must answer (never a
// signal), show every commit, and lose nothing once space is back.

namespace fulldisk {

using velko_testing::InChild;

std::string Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? "" : "\"" + command + "\" failed";
}

// Fills the file system of folder up to its last block.
void Fill(const std::string& folder) {
  const int fd = open((folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  static const char block[1024] = {};
  while (write(fd, block, sizeof block) > 0) {
  }
  while (write(fd, block, 1) > 0) {
  }
  fsync(fd);
  close(fd);
}

// Left as a crashed or killed session leaves it: n rows committed in the
// -wal file, the -shm file beside it.
std::string LeaveWal(const std::string& path, int n) {
  return InChild([&]() -> std::string {
    Db db;
    if (!db.Open(path) || !db.Exec(kTables[0].create.c_str())) return "make: " + db.error();
    for (int i = 0; i < n; ++i) {
      Statement ins(db, "INSERT INTO rows(v) VALUES(?)");
      ins.BindText(1, std::string(600, static_cast<char>('a' + i % 26)));
      if (!ins.Run()) return "insert: " + db.error();
    }
    _exit(0);  // no close: what it wrote stays in the -wal file
  });
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace fulldisk

TEST(StoreFile, AFullDiskNeverCrashesAnOpenAndLosesNothing) {
  TempDir dir;
  const std::string image = dir.path + "/disk.img";
  const std::string mnt = dir.path + "/mnt";
  mkdir(mnt.c_str(), 0700);
  const std::string result = fulldisk::InChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return std::string("SKIP: no mount namespace here: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("SKIP: mounts cannot be made private: ") + std::strerror(errno);
    if (!fulldisk::Run("truncate -s 4M '" + image + "'").empty() ||
        !fulldisk::Run("mkfs.ext4 -q -F -b 1024 -m 0 '" + image + "'").empty())
      return "SKIP: no mkfs.ext4 here";
    if (!fulldisk::Run("mount -o loop '" + image + "' '" + mnt + "'").empty())
      return "SKIP: a loop file system cannot be mounted here (needs root and loop devices)";
    const std::string path = mnt + "/rows.db";
    const int kRows = 40;
    std::string failed = fulldisk::LeaveWal(path, kRows);
    if (!failed.empty()) return "setting up: " + failed;
    if (fulldisk::SizeOf(path + "-wal") <= 0 || fulldisk::SizeOf(path + "-shm") <= 0)
      return "setting up: no -wal and -shm were left";
    fulldisk::Fill(mnt);
    struct statvfs vfs {};
    statvfs(mnt.c_str(), &vfs);
    if (vfs.f_bavail != 0) return "setting up: the disk is not full";
    const std::string walBefore = ReadBytes(path + "-wal");

    // Each open in a process of its own, as each start of the program is.
    failed = fulldisk::InChild([&]() -> std::string {
      Db db;
      const OpenReport r = velko::sqlitedb::OpenStore(&db, path, kTables);
      if (r.state != OpenState::kOpened) return "the store was not opened: " + r.why;
      // (With or without the shared index: the last free blocks the file
      // system finds may still hold it.)
      if (CountRows(db) != kRows) return "rows seen: " + std::to_string(CountRows(db));
      // A change may fail for lack of space, but it fails as an error.
      Statement ins(db, "INSERT INTO rows(v) VALUES('on a full disk')");
      ins.Run();
      return "";
    });
    if (!failed.empty()) return "store open on the full disk: " + failed;
    failed = fulldisk::InChild([&]() -> std::string {
      Db db;
      if (!db.Open(path, true)) return "read-only open failed: " + db.error();
      Statement q(db, "SELECT count(*) FROM sqlite_master");
      return q.Step() == Statement::kRow ? "" : "read-only read failed: " + db.error();
    });
    if (!failed.empty()) return "read-only open on the full disk: " + failed;
    // A store that cannot be made on a full disk is an error that says so.
    failed = fulldisk::InChild([&]() -> std::string {
      Db db;
      const OpenReport r = velko::sqlitedb::OpenStore(&db, mnt + "/new.db", kTables);
      return r.state == OpenState::kUnusable && !r.why.empty() ? "" : "a new store on a full disk was not refused";
    });
    if (!failed.empty()) return "new store on the full disk: " + failed;
    if (ReadBytes(path + "-wal").size() < walBefore.size()) return "the -wal file lost commits on the full disk";

    // Space is back: everything is there, and the store shares its index again.
    unlink((mnt + "/fill").c_str());
    Db db;
    const OpenReport r = velko::sqlitedb::OpenStore(&db, path, kTables);
    if (r.state != OpenState::kOpened) return "after space returned: " + r.why;
    if (db.privateIndex()) return "after space returned: still without a shared index";
    const int rows = CountRows(db);
    if (rows != kRows && rows != kRows + 1) return "after space returned: rows " + std::to_string(rows);
    db.Close();
    umount(mnt.c_str());
    return "";
  });
  if (result.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << result.substr(6);
  EXPECT_EQ(result, "");
}

}  // namespace storetest
