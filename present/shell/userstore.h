// What the login dialog and the user page need of the local user store.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Results of Login and ChangePassword.
enum UserStoreResult {
  USER_OK = 0,
  USER_NO_SUCH_USER = -769,
  USER_WRONG_PASSWORD = -770,
  USER_STORE_FAILED = -773,     // the store cannot be read or written
  USER_TOKEN_REFUSED = -774,    // not the user's current remembered login
};

// What the store found when it was opened (Init).
struct UserStoreReport {
  enum State { kOpened, kCreated, kRenewed, kReadOnly, kUnusable };
  State state = kOpened;
  QString keptAs;       // kRenewed: where the old file is (empty when it was empty)
  QString why;          // kRenewed, kUnusable: what was wrong
  int usersKept = 0;    // kRenewed: accounts read from the old file
  bool initialMade = false;  // the initial account was made
};

class IUserStore {
 public:
  virtual ~IUserStore() = default;
  virtual int Init() = 0;
  virtual void UnInit() = 0;
  // The stored user names (8-bit texts), the one to propose first.
  virtual QList<QByteArray> Users() = 0;
  // 0, USER_NO_SUCH_USER, USER_WRONG_PASSWORD or another failure.
  virtual int Login(const QByteArray& user, const QByteArray& password) = 0;
  virtual int ChangePassword(const QByteArray& user, const QByteArray& oldPassword,
                             const QByteArray& newPassword) = 0;
  // The name of the store's first account, for the login help.
  virtual QByteArray InitialUser() = 0;

  // Remembered logins, kept and checked by the store. LoginWithToken: 0,
  // USER_NO_SUCH_USER, USER_TOKEN_REFUSED or another failure. NewToken checks
  // the password and answers the user's new token (empty on failure).
  virtual int LoginWithToken(const QByteArray& user, const QByteArray& token) {
    (void)user;
    (void)token;
    return USER_TOKEN_REFUSED;
  }
  virtual QByteArray NewToken(const QByteArray& user, const QByteArray& password) {
    (void)user;
    (void)password;
    return QByteArray();
  }
  virtual void ForgetToken(const QByteArray& user) { (void)user; }
  virtual UserStoreReport Report() { return UserStoreReport(); }
};
