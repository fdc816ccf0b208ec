#include "platformstores.h"

#include <cstring>
#include <vector>

#include <QFile>

#include "log.h"
#include "norvik.h"
#include "user_local.h"

int NorvikDeviceStore::ReadDevices(DeviceInfo_s* records, int max, int* count) {
  *count = 0;
  if (max < NORVIK_MAX_DEVICES) return NORVIK_ERR_PARAM;
  int32_t n = 0;
  const int rc = SDK_NORVIK_GetDevInfo(records, &n);
  *count = n < 0 ? 0 : (n > max ? max : n);
  return rc;
}

int NorvikDeviceStore::ReplaceDevices(const DeviceInfo_s* records, int count) {
  return SDK_NORVIK_ReplaceDevAll(records, count);
}

DeviceStoreReport NorvikDeviceStore::Report() {
  NorvikStoreReport_s r;
  DeviceStoreReport out;
  if (SDK_NORVIK_GetStoreReport(&r) != NORVIK_OK) return out;
  switch (r.nState) {
    case NORVIK_STORE_CREATED: out.state = DeviceStoreReport::kCreated; break;
    case NORVIK_STORE_RENEWED: out.state = DeviceStoreReport::kRenewed; break;
    case NORVIK_STORE_READ_ONLY: out.state = DeviceStoreReport::kReadOnly; break;
    case NORVIK_STORE_UNUSABLE: out.state = DeviceStoreReport::kUnusable; break;
    default: out.state = DeviceStoreReport::kOpened; break;
  }
  out.keptAs = QFile::decodeName(QByteArray(r.szKeptAs, static_cast<int>(strnlen(r.szKeptAs, sizeof r.szKeptAs))));
  out.why = QString::fromLocal8Bit(r.szWhy, static_cast<int>(strnlen(r.szWhy, sizeof r.szWhy)));
  out.devicesKept = r.nDevicesKept;
  out.logKept = r.nLogKept;
  return out;
}

int LocalUserStore::Init() {
  User_local_SetDataFolder(QFile::encodeName(GetAppDirPath()).constData());
  return User_local_Init();
}

void LocalUserStore::UnInit() { User_local_UnInit(); }

QList<QByteArray> LocalUserStore::Users() {
  std::vector<char> buffer(LOGIN_LIST_SIZE, '\0');
  UsrList_s list{0, buffer.data()};
  QList<QByteArray> names;
  if (User_local_getusrinfo(&list) != 0) return names;
  for (int i = 0; i < list.count && i < LOGIN_LIST_NAMES; ++i) {
    const char* name = buffer.data() + LOGIN_TEXT_SIZE * i;
    names.append(QByteArray(name, static_cast<int>(strnlen(name, LOGIN_TEXT_SIZE))));
  }
  return names;
}

namespace {
// A text in a zeroed 32-byte buffer, as the layer takes it. Only a text that
// fits whole gets here: cutting a typed password to the buffer would let any
// text that begins with a stored password log in.
struct Text32 {
  char bytes[LOGIN_TEXT_SIZE] = {};
  explicit Text32(const QByteArray& text) {
    if (Fits(text)) std::memcpy(bytes, text.constData(), static_cast<size_t>(text.size()));
  }
  ~Text32() { std::memset(bytes, 0, sizeof(bytes)); }
  // 1 to 31 bytes without a zero byte: what the store can hold.
  static bool Fits(const QByteArray& text) {
    return !text.isEmpty() && text.size() < LOGIN_TEXT_SIZE && !text.contains('\0');
  }
};
}  // namespace

// A name or password the store cannot hold is no stored one: a name is an
// unknown user; a password is a wrong one, after the store has said whether
// the user exists (it is asked with an empty password, which no account has).
int LocalUserStore::Login(const QByteArray& user, const QByteArray& password) {
  if (!Text32::Fits(user)) return USER_NO_SUCH_USER;
  Text32 u(user), p(password);
  const int rc = User_local_login(u.bytes, p.bytes);
  return Text32::Fits(password) || rc != USER_OK ? rc : USER_WRONG_PASSWORD;
}

int LocalUserStore::ChangePassword(const QByteArray& user, const QByteArray& oldPassword,
                                   const QByteArray& newPassword) {
  if (!Text32::Fits(user)) return USER_NO_SUCH_USER;
  if (!Text32::Fits(newPassword)) return LOGIN_ERR_PARAM;
  Text32 u(user), o(oldPassword), n(newPassword);
  if (!Text32::Fits(oldPassword)) {
    // Asked with an empty old password, which never matches: the store still
    // tells an unknown user from a wrong password, and changes nothing.
    const int rc = User_local_chpass(u.bytes, o.bytes, n.bytes);
    return rc == USER_OK ? USER_WRONG_PASSWORD : rc;
  }
  return User_local_chpass(u.bytes, o.bytes, n.bytes);
}

QByteArray LocalUserStore::InitialUser() {
  char name[LOGIN_TEXT_SIZE] = {};
  if (User_local_GetInitialUser(name) != 0) return QByteArray();
  return QByteArray(name, static_cast<int>(strnlen(name, sizeof(name))));
}

int LocalUserStore::LoginWithToken(const QByteArray& user, const QByteArray& token) {
  if (!Text32::Fits(user)) return USER_NO_SUCH_USER;
  if (!Text32::Fits(token)) return USER_TOKEN_REFUSED;
  Text32 u(user), t(token);
  return User_local_login_token(u.bytes, t.bytes);
}

QByteArray LocalUserStore::NewToken(const QByteArray& user, const QByteArray& password) {
  if (!Text32::Fits(user) || !Text32::Fits(password)) return QByteArray();
  Text32 u(user), p(password);
  char token[LOGIN_TOKEN_SIZE] = {};
  if (User_local_NewToken(u.bytes, p.bytes, token) != LOGIN_OK) return QByteArray();
  const QByteArray text(token, static_cast<int>(strnlen(token, sizeof(token))));
  std::memset(token, 0, sizeof(token));
  return text;
}

void LocalUserStore::ForgetToken(const QByteArray& user) {
  if (!Text32::Fits(user)) return;
  Text32 u(user);
  User_local_ForgetToken(u.bytes);
}

UserStoreReport LocalUserStore::Report() {
  LoginStoreReport_s r;
  UserStoreReport out;
  if (User_local_GetStoreReport(&r) != LOGIN_OK) return out;
  switch (r.nState) {
    case LOGIN_STORE_CREATED: out.state = UserStoreReport::kCreated; break;
    case LOGIN_STORE_RENEWED: out.state = UserStoreReport::kRenewed; break;
    case LOGIN_STORE_READ_ONLY: out.state = UserStoreReport::kReadOnly; break;
    case LOGIN_STORE_UNUSABLE: out.state = UserStoreReport::kUnusable; break;
    default: out.state = UserStoreReport::kOpened; break;
  }
  out.keptAs = QFile::decodeName(QByteArray(r.szKeptAs, static_cast<int>(strnlen(r.szKeptAs, sizeof r.szKeptAs))));
  out.why = QString::fromLocal8Bit(r.szWhy, static_cast<int>(strnlen(r.szWhy, sizeof r.szWhy)));
  out.usersKept = r.nUsersKept;
  out.initialMade = r.bInitialMade != 0;
  return out;
}
