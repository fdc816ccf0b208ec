/*
 * Keeps the login accounts in users.db, one row per user, and checks passwords against a salted
 * PBKDF2-HMAC-SHA256 hash. Each public UserStore method takes mutex_ only around its database
 * work: ReadSecret copies a row out under the lock, Verify hashes outside it, and writes then
 * re-check the stored hash in their UPDATE so that a password changed in between is caught. Open
 * must run first; until then, or after Close, calls return LOGIN_ERR_NOT_INIT. A remembered login
 * is stored only as the SHA-256 of a random 24-character text that is handed to the caller once.
 */
#include "user_store.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>

#include "user_local.h"

namespace velko {
namespace login {

using sqlitedb::Statement;

namespace {

constexpr size_t kSaltSize = 16;
// The SHA-256 output length, used both for the PBKDF2 output length and for SameHash's length
// check.
constexpr size_t kHashSize = 32;

// Loops because getrandom may return fewer bytes than asked or fail with EINTR. Both cases retry
// until exactly n bytes are filled; any other error gives false.
bool RandomBytes(std::string* out, size_t n) {
  out->assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(&(*out)[got], n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

// PBKDF2-HMAC-SHA256 of the password; empty on failure.
std::string Hash(const std::string& password, const std::string& salt, int iterations) {
  // The context is set up with the HMAC flag (1) that PBKDF2 needs. It is freed on both the
  // success and the failure path.
  mbedtls_md_context_t ctx;
  mbedtls_md_init(&ctx);
  std::string out(kHashSize, '\0');
  const bool ok =
      mbedtls_md_setup(&ctx, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1) == 0 &&
      mbedtls_pkcs5_pbkdf2_hmac(&ctx, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                                reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                                static_cast<unsigned>(iterations), kHashSize,
                                reinterpret_cast<unsigned char*>(&out[0])) == 0;
  mbedtls_md_free(&ctx);
  if (!ok) out.clear();
  return out;
}

// Compares in time that does not depend on where the hashes differ.
bool SameHash(const std::string& a, const std::string& b) {
  if (a.size() != kHashSize || b.size() != kHashSize) return false;
  // volatile keeps the loop from stopping at the first differing byte, so the time taken does not
  // depend on where the hashes differ. Two inputs that are not both 32 bytes are unequal at once,
  // so an empty or NULL stored value never matches.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < kHashSize; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// mbedtls_platform_zeroize is not removed as a dead store, so secrets do not linger in freed
// string memory.
void Wipe(std::string* s) {
  if (!s->empty()) mbedtls_platform_zeroize(&(*s)[0], s->size());
}

// token: the SHA-256 of the user's remembered-login token, or NULL. Files
// made before remembered logins lived here lack the column; it is added.
std::vector<sqlitedb::TableShape> Tables() {
  // name is UNIQUE, so a second account with the same name makes the INSERT fail.
  return {{"users",
           {"id", "name", "salt", "hash", "iterations", "token"},
           {"token"},
           "CREATE TABLE IF NOT EXISTS users("
           " id INTEGER PRIMARY KEY,"
           " name BLOB NOT NULL UNIQUE,"
           " salt BLOB NOT NULL,"
           " hash BLOB NOT NULL,"
           " iterations INTEGER NOT NULL,"
           " token BLOB)",
           {"ALTER TABLE users ADD COLUMN token BLOB"}}};
}

std::string TokenHash(const std::string& token) {
  std::string out(kHashSize, '\0');
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
  if (!info || mbedtls_md(info, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                          reinterpret_cast<unsigned char*>(&out[0])) != 0)
    out.clear();
  return out;
}

// A new token: 18 random bytes as base64 (24 characters).
bool NewTokenText(std::string* token) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string raw;
  if (!RandomBytes(&raw, 18)) return false;
  token->clear();
  for (size_t i = 0; i < raw.size(); i += 3) {
    // Each 3 bytes become one 24-bit value, cut into four 6-bit alphabet indices. For example,
    // bytes 00 00 01 give v = 1 and indices 0,0,0,1, which is "AAAB". 18 bytes give 6 groups and
    // 24 characters, which fit LOGIN_TOKEN_SIZE with the NUL.
    const uint32_t v = (uint32_t(uint8_t(raw[i])) << 16) | (uint32_t(uint8_t(raw[i + 1])) << 8) | uint8_t(raw[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) *token += kAlphabet[(v >> shift) & 63];
  }
  Wipe(&raw);
  return true;
}

}  // namespace

bool ValidText(const std::string& text) {
  // The size must be below 32 so that the text plus its NUL fits the callers' 32-byte buffers. A
  // NUL inside the text would cut it short in those NUL-terminated buffers.
  return !text.empty() && text.size() < LOGIN_TEXT_SIZE && text.find('\0') == std::string::npos;
}

// Called only from Open, which already holds mutex_. The iteration count is stored with the row so
// that Verify uses the right count later.
int UserStore::InsertUser(const std::string& user, const std::string& password) {
  std::string salt;
  if (!RandomBytes(&salt, kSaltSize)) return LOGIN_ERR_STORE;
  std::string hash = Hash(password, salt, kHashIterations);
  if (hash.empty()) return LOGIN_ERR_STORE;
  Statement ins(db_, "INSERT INTO users(name, salt, hash, iterations) VALUES(?, ?, ?, ?)");
  const bool ok = ins.BindBlob(1, user.data(), user.size())
                      .BindBlob(2, salt.data(), salt.size())
                      .BindBlob(3, hash.data(), hash.size())
                      .BindInt(4, kHashIterations)
                      .Run();
  Wipe(&hash);
  return ok ? LOGIN_OK : LOGIN_ERR_STORE;
}

int UserStore::Open(const std::string& folder, const std::string& initialUser, const std::string& initialPassword) {
  std::lock_guard<std::mutex> lock(mutex_);
  db_.Close();
  report_ = Report();
  // Set before the argument check, so after a failed Open the other calls report LOGIN_ERR_STORE
  // rather than LOGIN_ERR_NOT_INIT.
  opening_ = true;
  if (folder.empty() || !ValidText(initialUser) || !ValidText(initialPassword)) {
    report_.open.why = "no folder or no initial account";
    return LOGIN_ERR_PARAM;
  }
  // Accounts that can still be read from a damaged file are carried over;
  // their remembered logins end.
  int kept = 0;
  // The salvage copy carries over only name, salt, hash and iterations, never the token. It skips
  // rows whose name is not valid text, whose salt is empty, whose hash is not 32 bytes, or whose
  // iteration count is not positive. INSERT OR IGNORE drops later duplicates of a name.
  report_.open = sqlitedb::OpenStore(&db_, folder + "/users.db", Tables(), [&kept](sqlitedb::Db& old, sqlitedb::Db& fresh) {
    Statement q(old, "SELECT name, salt, hash, iterations FROM users ORDER BY id");
    Statement ins(fresh, "INSERT OR IGNORE INTO users(name, salt, hash, iterations) VALUES(?, ?, ?, ?)");
    while (q.Step() == Statement::kRow) {
      size_t n[3] = {};
      const void* p[3] = {q.ColumnBlob(0, &n[0]), q.ColumnBlob(1, &n[1]), q.ColumnBlob(2, &n[2])};
      const std::string name(static_cast<const char*>(p[0]), n[0]);
      if (!ValidText(name) || n[1] == 0 || n[2] != kHashSize || q.ColumnInt(3) <= 0) continue;
      // The insert statement is reused for every row, so it is reset before it is bound again.
      ins.Reset();
      if (ins.BindBlob(1, p[0], n[0]).BindBlob(2, p[1], n[1]).BindBlob(3, p[2], n[2]).BindInt(4, q.ColumnInt(3)).Run())
        ++kept;
    }
  });
  report_.usersKept = kept;
  if (report_.open.state == sqlitedb::OpenState::kUnusable) {
    std::fprintf(stderr, "login: cannot open the user store: %s\n", report_.open.why.c_str());
    db_.Close();
    return LOGIN_ERR_STORE;
  }
  // A read-only file cannot take the initial account, so Open succeeds without counting rows.
  if (report_.open.state == sqlitedb::OpenState::kReadOnly) return LOGIN_OK;
  int result = LOGIN_OK;
  db_.Transaction([&] {
    Statement n(db_, "SELECT count(*) FROM users");
    if (n.Step() != Statement::kRow) {
      result = LOGIN_ERR_STORE;
      return false;
    }
    // Any existing account means the initial one is not created again. This holds even when the
    // only accounts are ones carried over from a damaged file.
    if (n.ColumnInt(0) > 0) return true;
    result = InsertUser(initialUser, initialPassword);
    report_.initialMade = result == LOGIN_OK;
    return result == LOGIN_OK;
  });
  if (result != LOGIN_OK) {
    std::fprintf(stderr, "login: cannot create the initial account: %s\n", db_.error().c_str());
    // A store that cannot get its first account is closed and reported unusable. Because opening_
    // stays true, every later call then returns LOGIN_ERR_STORE.
    report_.open.state = sqlitedb::OpenState::kUnusable;
    report_.open.why = db_.error();
    report_.initialMade = false;
    db_.Close();
  }
  return result;
}

UserStore::Report UserStore::LastReport() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller never reads report_ outside the lock.
  return report_;
}

void UserStore::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing opening_ makes later calls report LOGIN_ERR_NOT_INIT.
  opening_ = false;
  db_.Close();
}

int UserStore::ReadSecret(const std::string& user, Secret* secret) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return opening_ ? LOGIN_ERR_STORE : LOGIN_ERR_NOT_INIT;
  Statement q(db_, "SELECT salt, hash, iterations FROM users WHERE name = ?");
  q.BindBlob(1, user.data(), user.size());
  switch (q.Step()) {
    case Statement::kRow: {
      size_t n = 0;
      const void* p = q.ColumnBlob(0, &n);
      secret->salt.assign(static_cast<const char*>(p), n);
      p = q.ColumnBlob(1, &n);
      secret->hash.assign(static_cast<const char*>(p), n);
      secret->iterations = static_cast<int>(q.ColumnInt(2));
      return LOGIN_OK;
    }
    // No row means the name is unknown, which is kept apart from a database error.
    case Statement::kDone:
      return LOGIN_ERR_NO_USER;
    default:
      std::fprintf(stderr, "login: reading the user store failed: %s\n", db_.error().c_str());
      return LOGIN_ERR_STORE;
  }
}

int UserStore::Verify(const std::string& password, const Secret& secret) {
  // A non-positive count read from the row is treated as a store fault, not a wrong password.
  if (secret.iterations <= 0) return LOGIN_ERR_STORE;
  std::string hash = Hash(password, secret.salt, secret.iterations);
  if (hash.empty()) return LOGIN_ERR_STORE;
  const bool same = SameHash(hash, secret.hash);
  Wipe(&hash);
  return same ? LOGIN_OK : LOGIN_ERR_PASSWORD;
}

int UserStore::Login(const std::string& user, const std::string& password) {
  Secret secret;
  const int r = ReadSecret(user, &secret);
  return r == LOGIN_OK ? Verify(password, secret) : r;
}

int UserStore::ChangePassword(const std::string& user, const std::string& oldPassword,
                              const std::string& newPassword) {
  Secret old;
  const int r = ReadSecret(user, &old);
  if (r != LOGIN_OK) return r;
  const int verified = Verify(oldPassword, old);
  if (verified != LOGIN_OK) return verified;
  // The new salt and hash are made before taking the lock, so the slow PBKDF2 run does not block
  // other users.
  std::string salt;
  if (!RandomBytes(&salt, kSaltSize)) return LOGIN_ERR_STORE;
  std::string hash = Hash(newPassword, salt, kHashIterations);
  if (hash.empty()) return LOGIN_ERR_STORE;

  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return opening_ ? LOGIN_ERR_STORE : LOGIN_ERR_NOT_INIT;
  // Only over the hash that was verified: of two changes that raced with
  // the same old password, the second finds the old one gone. The user's
  // remembered login ends with the old password.
  Statement upd(db_, "UPDATE users SET salt = ?, hash = ?, iterations = ?, token = NULL WHERE name = ? AND hash = ?");
  const bool ok = upd.BindBlob(1, salt.data(), salt.size())
                      .BindBlob(2, hash.data(), hash.size())
                      .BindInt(3, kHashIterations)
                      .BindBlob(4, user.data(), user.size())
                      .BindBlob(5, old.hash.data(), old.hash.size())
                      .Run();
  Wipe(&hash);
  if (!ok) {
    std::fprintf(stderr, "login: changing a password failed: %s\n", db_.error().c_str());
    return LOGIN_ERR_STORE;
  }
  // sqlite3_changes counts the rows this UPDATE matched. Zero means the hash was no longer the
  // verified one when the write ran, which is reported as a wrong old password.
  return sqlite3_changes(db_.handle()) == 1 ? LOGIN_OK : LOGIN_ERR_PASSWORD;
}

int UserStore::ListUsers(std::vector<std::string>* names, size_t max) {
  names->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return opening_ ? LOGIN_ERR_STORE : LOGIN_ERR_NOT_INIT;
  Statement q(db_, "SELECT name FROM users ORDER BY id");
  // Starts as kDone so that max 0, or stopping at max, still returns LOGIN_OK. For example, with
  // 150 accounts and max 100, the 100 oldest by id are returned.
  Statement::StepResult r = Statement::kDone;
  while (names->size() < max && (r = q.Step()) == Statement::kRow) {
    size_t n = 0;
    const void* p = q.ColumnBlob(0, &n);
    names->emplace_back(static_cast<const char*>(p), n);
  }
  if (r == Statement::kError) {
    names->clear();
    return LOGIN_ERR_STORE;
  }
  return LOGIN_OK;
}

int UserStore::NewToken(const std::string& user, const std::string& password, std::string* token) {
  Secret secret;
  int r = ReadSecret(user, &secret);
  if (r != LOGIN_OK) return r;
  r = Verify(password, secret);
  if (r != LOGIN_OK) return r;
  std::string text;
  if (!NewTokenText(&text)) return LOGIN_ERR_STORE;
  // Only this hash reaches the database. The plain text goes back to the caller alone.
  const std::string hash = TokenHash(text);
  if (hash.empty()) return LOGIN_ERR_STORE;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return opening_ ? LOGIN_ERR_STORE : LOGIN_ERR_NOT_INIT;
  // Only while the password is the one just checked.
  Statement upd(db_, "UPDATE users SET token = ? WHERE name = ? AND hash = ?");
  if (!upd.BindBlob(1, hash.data(), hash.size())
           .BindBlob(2, user.data(), user.size())
           .BindBlob(3, secret.hash.data(), secret.hash.size())
           .Run()) {
    std::fprintf(stderr, "login: storing a remembered login failed: %s\n", db_.error().c_str());
    return LOGIN_ERR_STORE;
  }
  // No matching row means the password changed after Verify, so the new token is not handed out.
  if (sqlite3_changes(db_.handle()) != 1) return LOGIN_ERR_PASSWORD;
  *token = text;
  Wipe(&text);
  return LOGIN_OK;
}

int UserStore::LoginWithToken(const std::string& user, const std::string& token) {
  if (token.empty()) return LOGIN_ERR_TOKEN;
  const std::string hash = TokenHash(token);
  if (hash.empty()) return LOGIN_ERR_STORE;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return opening_ ? LOGIN_ERR_STORE : LOGIN_ERR_NOT_INIT;
  Statement q(db_, "SELECT token FROM users WHERE name = ?");
  q.BindBlob(1, user.data(), user.size());
  switch (q.Step()) {
    case Statement::kRow: {
      size_t n = 0;
      const void* p = q.ColumnBlob(0, &n);
      // A NULL token column gives a null pointer, which becomes an empty string. SameHash then
      // rejects it, so a user without a remembered login gets LOGIN_ERR_TOKEN.
      const std::string stored(static_cast<const char*>(p), p ? n : 0);
      return SameHash(stored, hash) ? LOGIN_OK : LOGIN_ERR_TOKEN;
    }
    case Statement::kDone:
      return LOGIN_ERR_NO_USER;
    default:
      std::fprintf(stderr, "login: reading the user store failed: %s\n", db_.error().c_str());
      return LOGIN_ERR_STORE;
  }
}

int UserStore::ForgetToken(const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_.IsOpen()) return opening_ ? LOGIN_ERR_STORE : LOGIN_ERR_NOT_INIT;
  Statement upd(db_, "UPDATE users SET token = NULL WHERE name = ?");
  if (!upd.BindBlob(1, user.data(), user.size()).Run()) return LOGIN_ERR_STORE;
  // SQLite counts a matched row even when its token was already NULL. Forgetting a token that does
  // not exist therefore still returns LOGIN_OK for an existing user.
  return sqlite3_changes(db_.handle()) == 1 ? LOGIN_OK : LOGIN_ERR_NO_USER;
}

}  // namespace login
}  // namespace velko
