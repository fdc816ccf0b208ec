// The user store behind the login calls: users.db with one row per account
// (name, salt, PBKDF2 hash, iteration count, and the SHA-256 of the user's
// remembered-login token, if any). Hashing runs outside the lock, so two
// logins do not wait for each other.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sqlitedb.h"
#include "storefile.h"

namespace velko {
namespace login {

// PBKDF2-HMAC-SHA256 iterations of every new hash (stored per row, so a
// later change of this number still verifies older hashes).
constexpr int kHashIterations = 100000;

class UserStore {
 public:
  // Opens or creates <folder>/users.db; creates the initial account when the
  // store has none. 0 or a LoginResult.
  // A file that cannot serve is kept aside (see user_local.h); Report()
  // says what Open found.
  int Open(const std::string& folder, const std::string& initialUser, const std::string& initialPassword);
  void Close();

  int Login(const std::string& user, const std::string& password);
  int ChangePassword(const std::string& user, const std::string& oldPassword, const std::string& newPassword);
  int ListUsers(std::vector<std::string>* names, size_t max);

  // Remembered logins (user_local.h).
  int NewToken(const std::string& user, const std::string& password, std::string* token);
  int LoginWithToken(const std::string& user, const std::string& token);
  int ForgetToken(const std::string& user);

  struct Report {
    sqlitedb::OpenReport open;
    int usersKept = 0;
    bool initialMade = false;
  };
  Report LastReport();

 private:
  struct Secret {
    std::string salt;
    std::string hash;
    int iterations = 0;
  };
  // Reads the user's row under the lock. 0, LOGIN_ERR_NO_USER or another error.
  int ReadSecret(const std::string& user, Secret* secret);
  // Hashes the password with the row's salt and compares. 0 or LOGIN_ERR_PASSWORD.
  static int Verify(const std::string& password, const Secret& secret);
  int InsertUser(const std::string& user, const std::string& password);

  std::mutex mutex_;  // guards db_ and report_
  sqlitedb::Db db_;
  Report report_;
  bool opening_ = false;  // Open was called and Close was not: a closed db_ means the store cannot be used
};

// True for a name or password the store takes: 1 to 31 bytes.
bool ValidText(const std::string& text);

}  // namespace login
}  // namespace velko
