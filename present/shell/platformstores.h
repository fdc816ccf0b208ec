// The device list's store and the login dialog's user store on the
// platform's layers: the device manager (norvik.h) and the local user store
// (user_local.h).
#pragma once

#include "devicelist.h"
#include "userstore.h"

class NorvikDeviceStore : public IDeviceStore {
 public:
  // max must be at least NORVIK_MAX_DEVICES (the layer fills that many).
  int ReadDevices(DeviceInfo_s* records, int max, int* count) override;
  int ReplaceDevices(const DeviceInfo_s* records, int count) override;
  DeviceStoreReport Report() override;
};

class LocalUserStore : public IUserStore {
 public:
  int Init() override;
  void UnInit() override;
  QList<QByteArray> Users() override;
  int Login(const QByteArray& user, const QByteArray& password) override;
  int ChangePassword(const QByteArray& user, const QByteArray& oldPassword, const QByteArray& newPassword) override;
  QByteArray InitialUser() override;
  int LoginWithToken(const QByteArray& user, const QByteArray& token) override;
  QByteArray NewToken(const QByteArray& user, const QByteArray& password) override;
  void ForgetToken(const QByteArray& user) override;
  UserStoreReport Report() override;
};
