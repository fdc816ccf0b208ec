// The rules every store of the data folder follows, for the stores on SQLite
// and for the small files of fixed records alike:
//
// - Files are private: created 0600 (the folder 0700); a file an older run
//   left wider loses its group and other bits, never its owner's.
// - A file is replaced whole: written to a temporary file, synced, renamed
//   over the old one, and the folder synced, so a crash leaves the old file
//   or the new one.
// - A file that cannot serve (damaged, or not ours) is never overwritten: it
//   is renamed aside byte for byte as "<name>.damaged-<yyyyMMdd>-<hhmmss>"
//   (with "-2", "-3", ... when that name is taken), with what SQLite kept
//   beside it, and a fresh one is made.
// - A file this process may not write (the system says so: owner, group,
//   ACLs, a read-only mount) is read-only; so is, for root, a file without
//   its owner's write bit or another user's file: it is read and served, and
//   never written, replaced or widened (one that cannot serve is still kept
//   aside: renaming leaves its bytes, owner and mode as they were).
// - A file that is there but cannot be opened (a folder in its place,
//   another user's file, no read right) is not damaged: it is left as it is
//   and reported; nothing is made in its place.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace velko {
namespace sqlitedb {

class Db;

// Syncs the folder's entries (after a rename or a new file). False when the
// folder cannot be opened or synced.
bool SyncFolder(const std::string& folder);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

// Removes group and other bits of an existing file or folder; false when
// there is none or its mode cannot be changed.
bool MakePrivate(const std::string& path);
// Creates the folder (0700) when missing, else makes it private. False with
// *error when it is not a folder or cannot be made.
bool PrivateFolder(const std::string& folder, std::string* error);

// The file exists and this process may not write it, or (for root) its
// owner's write bit is off or it is another user's.
bool IsReadOnlyFile(const std::string& path);

// Writes data to path as described above (mode 0600). False with *error; the
// old file then stays as it was.
bool WriteFileAtomically(const std::string& path, const std::string& data, std::string* error);

// Renames the file aside (see above), with its -wal and -journal files when
// they hold anything (an empty -shm or journal is dropped), and syncs the
// folder. True with *aside set to the new name.
bool KeepAside(const std::string& path, std::string* aside, std::string* error);

// ---- the stores on SQLite -----------------------------------------------------

// The tables a store makes: a file whose tables are all of these (a table may
// lack an optional column: it is added) is the store's own; a file with any
// other table, or one of these with other columns, is not.
struct TableShape {
  std::string name;
  std::vector<std::string> columns;   // every column the table has
  std::vector<std::string> optional;  // those of columns an older file may lack
  std::string create;                 // CREATE TABLE IF NOT EXISTS statement
  std::vector<std::string> addColumns;  // ALTER TABLE ... ADD COLUMN per optional column, same order
};

enum class OpenState {
  kOpened,    // the file was read as it was (and may have got a missing table or column)
  kCreated,   // there was no file: a new one was made
  kRenewed,   // the file could not serve: it was kept aside and a new one made
  kReadOnly,  // the file is read-only: opened for reading, every change fails
  kUnusable,  // no store: the file can neither be opened nor made (see why)
};

struct OpenReport {
  OpenState state = OpenState::kUnusable;
  std::string keptAs;  // kRenewed: where the old file is now
  std::string why;     // kRenewed, kUnusable: what was wrong, in words for the log and the user
};

// Opens the store at path into db after checking it: SQLite's quick check and
// the tables above. A file that fails the check is kept aside and a new one
// made; salvage (when given) is then called with a copy of the old file
// opened (old, which fails on the first damaged page it meets) and the new
// store (fresh), to carry over what can still be read. The copy is removed
// afterwards; the kept-aside file is never touched.
OpenReport OpenStore(Db* db, const std::string& path, const std::vector<TableShape>& tables,
                     const std::function<void(Db& old, Db& fresh)>& salvage = nullptr);

}  // namespace sqlitedb
}  // namespace velko
