// localusr.db: the users who logged in on this computer, one fixed 72-byte
// record each, in the order of their first login.
//
// A password is never stored: when "Remember Password" was ticked, the
// password field holds the user's remembered-login token from the user store
// (a random text of 24 characters, of which the store keeps only a hash and
// which it checks at every use); a stolen file gives no password away.
//
// The records are read only when the whole file is the program's: every
// whole record as the program writes it (texts ended and zero-filled, flags
// and language in range). A file that cannot serve is kept aside byte for
// byte as "localusr.db.damaged-<date>-<time>" and a new one is written: with
// the whole records of a file of ours cut short, with nothing from a file of
// any other kind. A file without its owner's write bit is read and never
// written; one that cannot be opened (another user's, a folder in its place)
// is left alone and never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

#pragma pack(push, 1)
struct LocalUsr_s {
  char szUser[32];      // user name, NUL-terminated 8-bit (GBK) text
  char szPassword[32];  // the remember token when bRemember is 1, else zero
  uint8_t bRemember;    // 1 when "Remember Password" was ticked
  uint8_t reserved[3];  // zero
  int32_t nLanguage;    // language at that login: 0 English, 1 German (little-endian)
};
#pragma pack(pop)
static_assert(sizeof(LocalUsr_s) == 72, "LocalUsr_s is 72 bytes");
static_assert(offsetof(LocalUsr_s, bRemember) == 64, "bRemember at 64");
static_assert(offsetof(LocalUsr_s, nLanguage) == 68, "nLanguage at 68");

class CLocalUsers {
 public:
  enum class State {
    kRead,      // the file was read
    kCreated,   // there was none: an empty one was made
    kRenewed,   // it could not serve: kept aside, a new one written with its sound records
    kReadOnly,  // it was read; it is read-only and is not rewritten
    kFailed,      // there was none and none can be made (Problem says why)
    kUnopenable,  // it is there but cannot be opened: left alone, never written (Problem says why)
  };

  explicit CLocalUsers(const QString& path) : m_path(path) {}

  // Reads the file as described above; a missing file is created empty.
  // False when no records can be served (kFailed, kUnopenable).
  bool Read();
  const QList<LocalUsr_s>& Records() const { return m_records; }
  State LastRead() const { return m_state; }
  // kRenewed: where the old file is and what was wrong with it; kFailed: why.
  QString KeptAsidePath() const { return m_keptAside; }
  QString Problem() const { return m_problem; }

  // Replaces the first record of the same user in place, or appends the
  // record, and rewrites the whole file (temporary file, sync, rename, folder
  // sync). False when the file could not be written.
  bool Save(const LocalUsr_s& record);

  QString Path() const { return m_path; }

  // Whether a record read from a file is one this program writes.
  static bool IsSound(const LocalUsr_s& record);

 private:
  bool Write(const QList<LocalUsr_s>& records);

  QString m_path;
  QList<LocalUsr_s> m_records;
  State m_state = State::kFailed;
  QString m_keptAside;
  QString m_problem;
};
