// localusr.db: the users who logged in on this computer, one fixed 72-byte
// record each, in the order of their first login.
//
// A password is never stored: when "Remember Password" was ticked, the
// password field holds a random token (base64, 24 characters) whose SHA-256
// the program's settings keep for that user; the token opens that user's next
// login without the password, and a stolen file gives no password away.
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
  explicit CLocalUsers(const QString& path) : m_path(path) {}

  // Reads every whole record (a shorter tail is ignored); a missing file is
  // created empty. False when the file can be neither read nor created.
  bool Read();
  const QList<LocalUsr_s>& Records() const { return m_records; }

  // Replaces the first record of the same user in place, or appends the
  // record, and rewrites the whole file through a temporary file and a
  // rename. False when the file could not be written.
  bool Save(const LocalUsr_s& record);

  QString Path() const { return m_path; }

 private:
  QString m_path;
  QList<LocalUsr_s> m_records;
};

// A new random token for szPassword, and the hash the settings keep for it.
QByteArray NewRememberToken();
QByteArray RememberTokenHash(const QByteArray& token);
