#include "sqlitedb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velko {
namespace sqlitedb {

namespace {

// The "-wal" file beside a database holds commits not yet checked in.
bool HasWalContent(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// "file:<path>?immutable=1", the path in URI form.
std::string ImmutableUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

std::string ReadOnlyOpenName(const std::string& path, int* flags) {
  if (HasWalContent(path)) return path;
  *flags |= SQLITE_OPEN_URI;
  return ImmutableUri(path);
}

Db::~Db() { Close(); }

void Db::SetError(const char* what) {
  errorCode_ = db_ ? sqlite3_extended_errcode(db_) : 0;
  error_ = std::string(what) + " (" + path_ + "): " + (db_ ? sqlite3_errmsg(db_) : "no connection");
}

bool Db::Open(const std::string& path, bool readOnly) {
  Close();
  path_ = path;
  errorCode_ = 0;
  if (!readOnly) {
    // Create the file ourselves so that it is never readable by others, and
    // take the group and other bits off one that an older run left wider
    // (the owner's bits stay: a read-only file is opened read-only).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
  }

  sqlite3* db = nullptr;
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
  const std::string name = readOnly ? ReadOnlyOpenName(path, &flags) : path;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  db_ = db;
  if (rc != SQLITE_OK) {
    SetError("open");
    Close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, 10000);
  // NORMAL in WAL mode: a commit survives a crash of the process; after a
  // power loss the file is consistent and may lack the newest commits.
  // The first statement also tells a database from any other file.
  const bool ok = readOnly ? Exec("SELECT count(*) FROM sqlite_master")
                           : Exec("PRAGMA journal_mode=WAL") && Exec("PRAGMA synchronous=NORMAL");
  if (!ok || !Exec("PRAGMA foreign_keys=ON")) {
    const std::string why = error_;
    const int code = errorCode_;
    Close();
    error_ = why;
    errorCode_ = code;
    return false;
  }
  return true;
}

void Db::Close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

bool Db::Exec(const char* sql) {
  if (!db_) {
    SetError("exec");
    return false;
  }
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    errorCode_ = sqlite3_extended_errcode(db_);
    error_ = std::string(sql) + " (" + path_ + "): " + (msg ? msg : sqlite3_errmsg(db_));
    sqlite3_free(msg);
    return false;
  }
  return true;
}

Statement::Statement(Db& db, const char* sql) : db_(db) {
  if (!db.db_ || sqlite3_prepare_v2(db.db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    db_.SetError("prepare");
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
  if (stmt_ && sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK) bindFailed_ = true;
  return *this;
}

Statement& Statement::BindInt(int index, int64_t value) {
  if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) bindFailed_ = true;
  return *this;
}

Statement& Statement::BindText(int index, const std::string& text) {
  if (stmt_ && sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    bindFailed_ = true;
  return *this;
}

Statement::StepResult Statement::Step() {
  if (!stmt_ || bindFailed_) {
    db_.SetError(bindFailed_ ? "bind" : "step");
    return kError;
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return kRow;
  if (rc == SQLITE_DONE) return kDone;
  db_.SetError("step");
  return kError;
}

bool Statement::Run() {
  StepResult r;
  while ((r = Step()) == kRow) {
  }
  return r == kDone;
}

void Statement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bindFailed_ = false;
}

int64_t Statement::ColumnInt(int col) const { return stmt_ ? sqlite3_column_int64(stmt_, col) : 0; }

const void* Statement::ColumnBlob(int col, size_t* size) const {
  if (!stmt_) {
    *size = 0;
    return nullptr;
  }
  const void* p = sqlite3_column_blob(stmt_, col);
  *size = static_cast<size_t>(sqlite3_column_bytes(stmt_, col));
  return p;
}

}  // namespace sqlitedb
}  // namespace velko
