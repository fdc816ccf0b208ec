// A thin layer over SQLite for our small record stores.
//
// Db opens (and creates) one database file that only its owner may read and
// write (mode 0600; SQLite gives its -wal and -shm files the same mode), in
// WAL mode with a busy time-out, so that a second connection (another process,
// or a test looking at the file) waits instead of failing. Every value reaches
// SQL as a bound parameter of a prepared Statement; no text is ever pasted
// into a statement.
//
// A Db is not locked by itself: its owner serialises its use (each store has
// one mutex around its connection).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace velko {
namespace sqlitedb {

class Statement;

// The name and flags (added to *flags) with which a database is opened for
// reading only: read as it is, without a lock and without making any file
// beside it (a reader of a WAL database makes -wal and -shm files and,
// unable to check them in, leaves them behind in a folder it may write, or
// fails in one it may not). A -wal file with commits in it is read with the
// database, as SQLite reads it.
std::string ReadOnlyOpenName(const std::string& path, int* flags);

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens or creates the file. False with error() set on failure (the
  // connection stays closed). A file that is not a database is refused.
  // readOnly opens an existing file for reading only (every change fails),
  // without a lock and without making any file beside it (unless a -wal
  // file with commits in it is there, which is read with the database).
  //
  // Where the disk has no room for the index SQLite shares between
  // connections (the -shm file), the database is still opened, without it
  // (see privateIndex()); a failing -shm is an error, never a crash.
  bool Open(const std::string& path, bool readOnly = false);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs statements without parameters (schema, pragmas, BEGIN/COMMIT).
  bool Exec(const char* sql);

  // Runs body inside BEGIN IMMEDIATE .. COMMIT; a false from body, or a
  // failing COMMIT, rolls everything back. Returns whether it committed.
  template <class Body>
  bool Transaction(Body&& body) {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    if (body() && Exec("COMMIT")) return true;
    const std::string why = error_;
    Exec("ROLLBACK");
    error_ = why;
    return false;
  }

  // The last failure's text (SQLite's message with the path) and SQLite's
  // result code of it (0 when the failure was not SQLite's).
  const std::string& error() const { return error_; }
  int errorCode() const { return errorCode_; }
  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // Opened without the shared index for lack of space: a writer holds the
  // file for itself until it closes; a reader keeps the index in its own
  // memory.
  bool privateIndex() const { return privateIndex_; }

 private:
  friend class Statement;
  void SetError(const char* what);
  bool Connect(const std::string& name, int flags, bool readOnly, bool privateIndex);

  sqlite3* db_ = nullptr;
  std::string path_;
  std::string error_;
  int errorCode_ = 0;
  bool privateIndex_ = false;
};

// One prepared statement. Bind indexes start at 1, column indexes at 0.
class Statement {
 public:
  Statement(Db& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  Statement& BindBlob(int index, const void* data, size_t size);
  Statement& BindInt(int index, int64_t value);
  Statement& BindText(int index, const std::string& text);

  // Steps once: kRow (a row is ready), kDone, or kError (error() on the Db).
  enum StepResult { kRow, kDone, kError };
  StepResult Step();
  // Steps to the end; true when it finished without error.
  bool Run();
  // Ready to run again with new bindings.
  void Reset();

  int64_t ColumnInt(int col) const;
  // The blob's bytes (valid until the next Step/Reset) and its size.
  const void* ColumnBlob(int col, size_t* size) const;

 private:
  Db& db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool bindFailed_ = false;
};

}  // namespace sqlitedb
}  // namespace velko
