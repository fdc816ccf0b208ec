#include "sqlitedb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace velko {
namespace sqlitedb {

namespace {

// The "-wal" file beside a database holds commits not yet checked in.
bool HasWalContent(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}

// "file:<path>?<query>", the path in URI form.
std::string Uri(const std::string& path, const char* query) {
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
  return uri + "?" + query;
}

// ---- shared memory that is whole --------------------------------------------
//
// A WAL database shares its index through the "-shm" file, which SQLite maps
// into memory. SQLite grows that file by writing one byte at the end of each
// 4 KiB page; on a file system with smaller blocks (ext4 with 1 KiB blocks,
// as on a small disk) the rest of each page stays a hole, and the first
// store into a hole on a full disk kills the process with SIGBUS. The
// "velko-unix" VFS is the system's VFS with one change: every region it maps
// is allocated on disk first (fallocate), and a region that cannot be is an
// SQLITE_IOERR_SHMSIZE error instead of a crash later.

sqlite3_vfs* g_system = nullptr;
sqlite3_vfs g_whole;

struct WholeFile {
  sqlite3_file base;
  sqlite3_file* real;  // the system VFS's file, right after this struct
  char* shm;           // the main database's "-shm" path; null for other files
};
static_assert(sizeof(WholeFile) % 8 == 0, "the system's file follows, aligned");

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<WholeFile*>(f)->real; }

// Allocates [offset, offset + size) of the -shm file. Only a lack of space
// is a failure; where the file system cannot allocate ahead, or the file
// is mapped for reading only, nothing more can be done or is needed.
bool AllocateShm(const char* path, off_t offset, off_t size) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  int rc;
  do {
    rc = ::fallocate(fd, 0, offset, size);
  } while (rc != 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  return rc == 0 || (err != ENOSPC && err != EDQUOT);
}

int WClose(sqlite3_file* f) {
  auto* w = reinterpret_cast<WholeFile*>(f);
  const int rc = w->real->pMethods ? w->real->pMethods->xClose(w->real) : SQLITE_OK;
  sqlite3_free(w->shm);
  w->shm = nullptr;
  return rc;
}
int WRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), b, n, o); }
int WWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return Real(f)->pMethods->xWrite(Real(f), b, n, o); }
int WTruncate(sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); }
int WSync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int WFileSize(sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); }
int WLock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int WUnlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int WCheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int WFileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int WSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int WDeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int WShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  auto* w = reinterpret_cast<WholeFile*>(f);
  const int rc = w->real->pMethods->xShmMap(w->real, region, size, extend, p);
  if (rc == SQLITE_OK && *p && w->shm &&
      !AllocateShm(w->shm, static_cast<off_t>(region) * size, static_cast<off_t>(size))) {
    *p = nullptr;
    return SQLITE_IOERR_SHMSIZE;
  }
  return rc;
}
int WShmLock(sqlite3_file* f, int o, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), o, n, flags); }
void WShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int WShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
int WFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Real(f)->pMethods->xFetch(Real(f), o, n, p); }
int WUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); }

// One table per version of the system's methods, so that SQLite sees the
// same abilities through us.
sqlite3_io_methods g_methods[3];

int WOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* w = reinterpret_cast<WholeFile*>(f);
  w->base.pMethods = nullptr;
  w->real = reinterpret_cast<sqlite3_file*>(w + 1);
  w->shm = nullptr;
  const int rc = g_system->xOpen(g_system, name, w->real, flags, outFlags);
  if (rc != SQLITE_OK || !w->real->pMethods) {
    // SQLite closes a file only when it has methods; the system's part is
    // closed by its own rules.
    if (w->real->pMethods) w->real->pMethods->xClose(w->real);
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  if ((flags & SQLITE_OPEN_MAIN_DB) && name) w->shm = sqlite3_mprintf("%s-shm", name);
  const int version = w->real->pMethods->iVersion;
  w->base.pMethods = &g_methods[(version < 1 ? 1 : version > 3 ? 3 : version) - 1];
  return SQLITE_OK;
}

int VDelete(sqlite3_vfs*, const char* n, int sync) { return g_system->xDelete(g_system, n, sync); }
int VAccess(sqlite3_vfs*, const char* n, int flags, int* out) { return g_system->xAccess(g_system, n, flags, out); }
int VFullPathname(sqlite3_vfs*, const char* n, int size, char* out) {
  return g_system->xFullPathname(g_system, n, size, out);
}
void* VDlOpen(sqlite3_vfs*, const char* n) { return g_system->xDlOpen(g_system, n); }
void VDlError(sqlite3_vfs*, int n, char* out) { g_system->xDlError(g_system, n, out); }
void (*VDlSym(sqlite3_vfs*, void* h, const char* n))(void) { return g_system->xDlSym(g_system, h, n); }
void VDlClose(sqlite3_vfs*, void* h) { g_system->xDlClose(g_system, h); }
int VRandomness(sqlite3_vfs*, int n, char* out) { return g_system->xRandomness(g_system, n, out); }
int VSleep(sqlite3_vfs*, int us) { return g_system->xSleep(g_system, us); }
int VCurrentTime(sqlite3_vfs*, double* t) { return g_system->xCurrentTime(g_system, t); }
int VGetLastError(sqlite3_vfs*, int n, char* out) { return g_system->xGetLastError(g_system, n, out); }
int VCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return g_system->xCurrentTimeInt64(g_system, t); }

// The VFS's name, registered on first use (never as the default).
const char* WholeShmVfs() {
  static std::once_flag once;
  static const char* name = nullptr;
  std::call_once(once, [] {
    g_system = sqlite3_vfs_find(nullptr);
    if (!g_system || g_system->iVersion < 2) return;
    for (int v = 1; v <= 3; ++v) {
      sqlite3_io_methods& m = g_methods[v - 1];
      m.iVersion = v;
      m.xClose = WClose;
      m.xRead = WRead;
      m.xWrite = WWrite;
      m.xTruncate = WTruncate;
      m.xSync = WSync;
      m.xFileSize = WFileSize;
      m.xLock = WLock;
      m.xUnlock = WUnlock;
      m.xCheckReservedLock = WCheckReservedLock;
      m.xFileControl = WFileControl;
      m.xSectorSize = WSectorSize;
      m.xDeviceCharacteristics = WDeviceCharacteristics;
      if (v >= 2) {
        m.xShmMap = WShmMap;
        m.xShmLock = WShmLock;
        m.xShmBarrier = WShmBarrier;
        m.xShmUnmap = WShmUnmap;
      }
      if (v >= 3) {
        m.xFetch = WFetch;
        m.xUnfetch = WUnfetch;
      }
    }
    g_whole = sqlite3_vfs{};
    g_whole.iVersion = 2;
    g_whole.szOsFile = static_cast<int>(sizeof(WholeFile)) + g_system->szOsFile;
    g_whole.mxPathname = g_system->mxPathname;
    g_whole.zName = "velko-unix";
    g_whole.xOpen = WOpen;
    g_whole.xDelete = VDelete;
    g_whole.xAccess = VAccess;
    g_whole.xFullPathname = VFullPathname;
    g_whole.xDlOpen = VDlOpen;
    g_whole.xDlError = VDlError;
    g_whole.xDlSym = VDlSym;
    g_whole.xDlClose = VDlClose;
    g_whole.xRandomness = VRandomness;
    g_whole.xSleep = VSleep;
    g_whole.xCurrentTime = VCurrentTime;
    g_whole.xGetLastError = VGetLastError;
    g_whole.xCurrentTimeInt64 = VCurrentTimeInt64;
    if (sqlite3_vfs_register(&g_whole, 0) == SQLITE_OK) name = g_whole.zName;
  });
  return name;
}

// The shared index cannot be set up for lack of space (or a -shm that
// cannot be grown): the database itself may be perfectly readable.
bool IsSharedIndexFailure(int code) {
  return (code & 0xff) == SQLITE_FULL || code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_SHMOPEN ||
         code == SQLITE_IOERR_SHMMAP;
}

}  // namespace

std::string ReadOnlyOpenName(const std::string& path, int* flags) {
  if (HasWalContent(path)) return path;
  *flags |= SQLITE_OPEN_URI;
  return Uri(path, "immutable=1");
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
  privateIndex_ = false;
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

  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_FULLMUTEX;
  const std::string name = readOnly ? ReadOnlyOpenName(path, &flags) : path;
  if (Connect(name, flags, readOnly, false)) return true;
  if (!IsSharedIndexFailure(errorCode_)) return false;

  // The disk has no room for the shared index (the -shm file). The database
  // is served without it: a writer keeps the index in its own memory and
  // holds the file for itself until it closes (other connections wait); a
  // reader only reads the -shm file and, finding it unused, reads the -wal
  // file into memory of its own. Nothing on disk is given up: the -wal file
  // is checked in when the writer closes and there is room.
  const std::string first = error_;
  const int firstCode = errorCode_;
  int fallbackFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
  const std::string fallbackName = readOnly ? Uri(path, "readonly_shm=1") : path;
  if (!readOnly) fallbackFlags = flags;
  if (Connect(fallbackName, fallbackFlags, readOnly, !readOnly)) {
    privateIndex_ = true;
    return true;
  }
  error_ = first;
  errorCode_ = firstCode;
  return false;
}

bool Db::Connect(const std::string& name, int flags, bool readOnly, bool privateIndex) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, WholeShmVfs());
  db_ = db;
  bool ok = rc == SQLITE_OK;
  if (!ok) {
    SetError("open");
  } else {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
    // NORMAL in WAL mode: a commit survives a crash of the process; after a
    // power loss the file is consistent and may lack the newest commits.
    // The first statement also tells a database from any other file.
    ok = readOnly ? Exec("SELECT count(*) FROM sqlite_master")
                  : (!privateIndex || Exec("PRAGMA locking_mode=EXCLUSIVE")) && Exec("PRAGMA journal_mode=WAL") &&
                        Exec("PRAGMA synchronous=NORMAL");
    ok = ok && Exec("PRAGMA foreign_keys=ON");
  }
  if (!ok) {
    const std::string why = error_;
    const int code = errorCode_;
    Close();
    error_ = why;
    errorCode_ = code;
  }
  return ok;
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
