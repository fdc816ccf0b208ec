// What the login dialog and the user page need of the local user store.
#pragma once

#include <QByteArray>
#include <QList>

// Results of Login and ChangePassword.
enum UserStoreResult {
  USER_OK = 0,
  USER_NO_SUCH_USER = -769,
  USER_WRONG_PASSWORD = -770,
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
};
