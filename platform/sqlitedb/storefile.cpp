#include "storefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sqlitedb.h"

namespace velko {
namespace sqlitedb {

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, buf, static_cast<size_t>(n));
  }
  ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// SQLite's words for a file that is damaged or not a database at all.
bool IsDamageCode(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Whether the store's tables are ours: "" when they are (the statements that
// add missing optional columns go to *addColumns), else why not, with
// *damaged set when the file cannot serve (damaged, or someone else's) rather
// than cannot be read now.
std::string CheckTables(Db& db, const std::vector<TableShape>& tables, std::vector<std::string>* addColumns,
                        bool* damaged) {
  *damaged = false;
  std::vector<std::string> names;
  {
    Statement q(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    Statement::StepResult r;
    while ((r = q.Step()) == Statement::kRow) {
      size_t n = 0;
      const void* p = q.ColumnBlob(0, &n);
      names.emplace_back(static_cast<const char*>(p), n);
    }
    if (r == Statement::kError) {
      *damaged = IsDamageCode(db.errorCode());
      return "its tables cannot be read (" + db.error() + ")";
    }
  }
  for (const std::string& name : names) {
    const TableShape* shape = nullptr;
    for (const TableShape& t : tables)
      if (t.name == name) shape = &t;
    *damaged = true;  // until the table proves to be ours
    if (!shape) return "it holds a table \"" + name + "\" that is not this store's";
    std::vector<std::string> columns;
    Statement q(db, "SELECT name FROM pragma_table_info(?)");
    q.BindText(1, name);
    Statement::StepResult r;
    while ((r = q.Step()) == Statement::kRow) {
      size_t n = 0;
      const void* p = q.ColumnBlob(0, &n);
      columns.emplace_back(static_cast<const char*>(p), n);
    }
    if (r == Statement::kError) {
      *damaged = IsDamageCode(db.errorCode());
      return "its table \"" + name + "\" cannot be read (" + db.error() + ")";
    }
    auto has = [](const std::vector<std::string>& list, const std::string& v) {
      for (const std::string& x : list)
        if (x == v) return true;
      return false;
    };
    for (const std::string& c : columns)
      if (!has(shape->columns, c)) return "its table \"" + name + "\" has a column \"" + c + "\" this store does not make";
    for (const std::string& c : shape->columns) {
      if (has(columns, c)) continue;
      size_t i = 0;
      while (i < shape->optional.size() && shape->optional[i] != c) ++i;
      if (i == shape->optional.size() || i >= shape->addColumns.size())
        return "its table \"" + name + "\" lacks the column \"" + c + "\"";
      addColumns->push_back(shape->addColumns[i]);
    }
    *damaged = false;
  }
  return std::string();
}

// SQLite's own check of every page; "" when it finds nothing.
std::string QuickCheck(Db& db, bool* damaged) {
  *damaged = false;
  Statement q(db, "PRAGMA quick_check(1)");
  const Statement::StepResult r = q.Step();
  if (r == Statement::kError) {
    *damaged = IsDamageCode(db.errorCode());
    return db.error();
  }
  if (r != Statement::kRow) return std::string();
  size_t n = 0;
  const void* p = q.ColumnBlob(0, &n);
  const std::string result(static_cast<const char*>(p), n);
  if (result == "ok") return std::string();
  *damaged = true;
  return result.substr(0, 200);
}

bool MakeTables(Db& db, const std::vector<TableShape>& tables, const std::vector<std::string>& addColumns) {
  return db.Transaction([&] {
    for (const TableShape& t : tables)
      if (!db.Exec(t.create.c_str())) return false;
    for (const std::string& a : addColumns)
      if (!db.Exec(a.c_str())) return false;
    return true;
  });
}

}  // namespace

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakePrivate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & 077) == 0) return true;
  return ::chmod(path.c_str(), st.st_mode & 07700) == 0;
}

bool PrivateFolder(const std::string& folder, std::string* error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *error = folder + " is not a folder";
      return false;
    }
    // A folder of another owner is left as it is.
    if (st.st_uid == ::geteuid() && !MakePrivate(folder)) {
      *error = Errno("cannot make " + folder + " private");
      return false;
    }
    return true;
  }
  const std::string parent = FolderOf(folder);
  if (parent != folder && !Exists(parent) && !PrivateFolder(parent, error)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = Errno("cannot make the folder " + folder);
    return false;
  }
  return true;
}

bool IsReadOnlyFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The system says whether this process may write it (owner, group, ACLs,
  // a read-only mount). Root, whom it lets write anything, still leaves a
  // file that its owner made read-only, and another user's file: replaced
  // by root, it would be root's and lost to its owner.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ||
         (::geteuid() == 0 && ((st.st_mode & S_IWUSR) == 0 || st.st_uid != 0));
}

bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error) {
  if (IsReadOnlyFile(path)) {
    *error = path + " is read-only";
    return false;
  }
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(&tmp[0]);  // mode 0600
  if (fd < 0) {
    *error = Errno("cannot write beside " + path);
    return false;
  }
  bool ok = WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) *error = Errno("cannot write " + tmp);
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = Errno("cannot write " + tmp);
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    *error = Errno("cannot replace " + path);
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

bool KeepAside(const std::string& path, std::string* aside, std::string* error) {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = path + ".damaged-" + stamp;
  std::string name = base;
  for (int n = 2; Exists(name); ++n) name = base + "-" + std::to_string(n);
  if (::rename(path.c_str(), name.c_str()) != 0) {
    *error = Errno("cannot rename " + path + " to " + name);
    return false;
  }
  // What SQLite keeps beside a database belongs to the damaged one now (an
  // empty one is only what looking at it left).
  for (const char* suffix : {"-wal", "-journal"}) {
    const std::string companion = path + suffix;
    if (SizeOf(companion) > 0) {
      ::rename(companion.c_str(), (name + suffix).c_str());
    } else {
      ::unlink(companion.c_str());
    }
  }
  ::unlink((path + "-shm").c_str());
  SyncFolder(FolderOf(path));
  *aside = name;
  return true;
}

OpenReport OpenStore(Db* db, const std::string& path, const std::vector<TableShape>& tables,
                     const std::function<void(Db& old, Db& fresh)>& salvage) {
  OpenReport report;
  db->Close();
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // A file that is there but cannot be opened (a folder in its place,
  // another user's file, no read right) is not damaged: it is left alone.
  if (exists && !S_ISREG(st.st_mode)) {
    report.why = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a file";
    return report;
  }
  if (exists && ::access(path.c_str(), R_OK) != 0) {
    report.why = Errno("it cannot be read");
    return report;
  }
  if (!exists) {
    if (!db->Open(path) || !MakeTables(*db, tables, {})) {
      report.why = db->error();
      db->Close();
      return report;
    }
    SyncFolder(FolderOf(path));
    report.state = OpenState::kCreated;
    return report;
  }

  // Not writable for us: served for reading only.
  const bool readOnly = IsReadOnlyFile(path);
  std::string why;
  bool damaged = false;
  if (st.st_size == 0) {
    why = "it is empty";
    damaged = true;
  } else if (!db->Open(path, true)) {
    // Looked at read-only first: a file that turns out not to be ours stays
    // byte for byte what it was (a read-write open would already change it).
    damaged = IsDamageCode(db->errorCode());
    why = db->error();
  } else {
    why = QuickCheck(*db, &damaged);
    std::vector<std::string> addColumns;
    if (why.empty()) {
      // A file with tables that are not ours is someone else's: it is kept
      // aside like a damaged one, never written into.
      why = CheckTables(*db, tables, &addColumns, &damaged);
    }
    if (why.empty()) {
      if (readOnly) {
        report.state = OpenState::kReadOnly;
        return report;
      }
      if (!db->Open(path) || !MakeTables(*db, tables, addColumns)) {
        report.why = db->error();
        db->Close();
        return report;
      }
      report.state = OpenState::kOpened;
      return report;
    }
  }
  db->Close();
  if (!damaged) {
    report.why = why;
    return report;
  }

  if (st.st_size == 0) {
    // Nothing to keep.
    if (::unlink(path.c_str()) != 0) {
      report.why = path + " is empty and " + Errno("cannot be removed");
      return report;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
  } else if (!KeepAside(path, &report.keptAs, &report.why)) {
    report.why = why + "; " + report.why;
    return report;
  }
  report.why = why;
  if (!db->Open(path) || !MakeTables(*db, tables, {})) {
    report.why += "; a new one cannot be made: " + db->error();
    db->Close();
    return report;
  }
  report.state = OpenState::kRenewed;
  if (salvage && !report.keptAs.empty()) {
    // A copy, so that the kept file stays byte for byte what it was.
    std::string copy = path + ".salvage-XXXXXX";
    const int fd = ::mkstemp(&copy[0]);
    if (fd >= 0) {
      ::close(fd);
      const bool copied = CopyFile(report.keptAs, copy) &&
                          (SizeOf(report.keptAs + "-wal") <= 0 || CopyFile(report.keptAs + "-wal", copy + "-wal"));
      Db old;
      if (copied && old.Open(copy)) salvage(old, *db);
      old.Close();
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((copy + suffix).c_str());
    }
  }
  SyncFolder(FolderOf(path));
  return report;
}

}  // namespace sqlitedb
}  // namespace velko
