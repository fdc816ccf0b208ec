// The exported calls: each checks its texts and forwards to the store.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "user_local.h"
#include "user_store.h"

namespace velko {
namespace login {
namespace {

UserStore& TheStore() {
  static UserStore store;
  return store;
}

std::mutex g_settingsMutex;  // guards the three settings below
std::string g_folder;
std::string g_initialUser = "admin";
std::string g_initialPassword = "qorth";

// The folder of the running program.
std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A caller's text of a 32-byte buffer; false when it is null or not
// terminated within the buffer.
bool ReadText(const char* p, std::string* out) {
  if (!p) return false;
  const size_t n = strnlen(p, LOGIN_TEXT_SIZE);
  if (n == LOGIN_TEXT_SIZE) return false;
  out->assign(p, n);
  return true;
}

std::string Setting(const char* env, const std::string& value) {
  const char* e = std::getenv(env);
  return e && *e ? std::string(e) : value;
}

}  // namespace
}  // namespace login
}  // namespace velko

using namespace velko::login;

extern "C" {

int32_t STDCALL User_local_SetDataFolder(const char* folder) {
  if (!folder) return LOGIN_ERR_PARAM;
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_folder = folder;
  return LOGIN_OK;
}

int32_t STDCALL User_local_SetInitialAccount(const char* user, const char* password) {
  std::string u, p;
  if (!ReadText(user, &u) || !ReadText(password, &p) || !ValidText(u) || !ValidText(p)) return LOGIN_ERR_PARAM;
  std::lock_guard<std::mutex> lock(g_settingsMutex);
  g_initialUser = u;
  g_initialPassword = p;
  return LOGIN_OK;
}

int32_t STDCALL User_local_Init(void) {
  std::string folder, user, password;
  {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    folder = !g_folder.empty() ? g_folder : Setting("VELKO_HOME", "");
    user = Setting("VELKO_LOGIN_USER", g_initialUser);
    password = Setting("VELKO_LOGIN_PASSWORD", g_initialPassword);
  }
  if (folder.empty()) folder = ProgramFolder();
  return TheStore().Open(folder, user, password);
}

int32_t STDCALL User_local_UnInit(void) {
  TheStore().Close();
  return LOGIN_OK;
}

int32_t STDCALL User_local_getusrinfo(UsrList_s* list) {
  if (!list || !list->names) return LOGIN_ERR_PARAM;
  std::vector<std::string> names;
  const int r = TheStore().ListUsers(&names, LOGIN_LIST_NAMES);
  std::memset(list->names, 0, LOGIN_LIST_SIZE);
  for (size_t i = 0; i < names.size(); ++i) std::memcpy(list->names + LOGIN_TEXT_SIZE * i, names[i].data(),
                                                        std::min<size_t>(names[i].size(), LOGIN_TEXT_SIZE - 1));
  list->count = static_cast<int32_t>(names.size());
  return r;
}

int32_t STDCALL User_local_login(const char* user, const char* password) {
  std::string u, p;
  if (!ReadText(user, &u) || !ReadText(password, &p) || u.empty()) return LOGIN_ERR_PARAM;
  const int r = TheStore().Login(u, p);
  std::fill(p.begin(), p.end(), '\0');
  return r;
}

int32_t STDCALL User_local_chpass(const char* user, const char* oldPassword, const char* newPassword) {
  std::string u, o, n;
  if (!ReadText(user, &u) || !ReadText(oldPassword, &o) || !ReadText(newPassword, &n) || u.empty() ||
      !ValidText(n))
    return LOGIN_ERR_PARAM;
  const int r = TheStore().ChangePassword(u, o, n);
  std::fill(o.begin(), o.end(), '\0');
  std::fill(n.begin(), n.end(), '\0');
  return r;
}

int32_t STDCALL User_local_GetInitialUser(char* buf) {
  if (!buf) return LOGIN_ERR_PARAM;
  std::vector<std::string> names;
  const int r = TheStore().ListUsers(&names, 1);
  std::string name;
  if (r == LOGIN_OK && !names.empty()) {
    name = names[0];
  } else {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    name = Setting("VELKO_LOGIN_USER", g_initialUser);
  }
  std::memset(buf, 0, LOGIN_TEXT_SIZE);
  std::memcpy(buf, name.data(), std::min<size_t>(name.size(), LOGIN_TEXT_SIZE - 1));
  return LOGIN_OK;
}

int32_t STDCALL User_local_GetStoreReport(LoginStoreReport_s* report) {
  if (!report) return LOGIN_ERR_PARAM;
  const UserStore::Report r = TheStore().LastReport();
  std::memset(report, 0, sizeof *report);
  switch (r.open.state) {
    case velko::sqlitedb::OpenState::kOpened: report->nState = LOGIN_STORE_OPENED; break;
    case velko::sqlitedb::OpenState::kCreated: report->nState = LOGIN_STORE_CREATED; break;
    case velko::sqlitedb::OpenState::kRenewed: report->nState = LOGIN_STORE_RENEWED; break;
    case velko::sqlitedb::OpenState::kReadOnly: report->nState = LOGIN_STORE_READ_ONLY; break;
    case velko::sqlitedb::OpenState::kUnusable: report->nState = LOGIN_STORE_UNUSABLE; break;
  }
  report->nUsersKept = r.usersKept;
  report->bInitialMade = r.initialMade ? 1 : 0;
  std::snprintf(report->szKeptAs, sizeof report->szKeptAs, "%s", r.open.keptAs.c_str());
  std::snprintf(report->szWhy, sizeof report->szWhy, "%s", r.open.why.c_str());
  return LOGIN_OK;
}

int32_t STDCALL User_local_NewToken(const char* user, const char* password, char* token) {
  std::string u, p;
  if (!token || !ReadText(user, &u) || !ReadText(password, &p) || u.empty()) return LOGIN_ERR_PARAM;
  std::string made;
  const int r = TheStore().NewToken(u, p, &made);
  std::fill(p.begin(), p.end(), '\0');
  std::memset(token, 0, LOGIN_TOKEN_SIZE);
  if (r == LOGIN_OK) std::memcpy(token, made.data(), std::min<size_t>(made.size(), LOGIN_TOKEN_SIZE - 1));
  std::fill(made.begin(), made.end(), '\0');
  return r;
}

int32_t STDCALL User_local_login_token(const char* user, const char* token) {
  std::string u, t;
  if (!ReadText(user, &u) || !ReadText(token, &t) || u.empty()) return LOGIN_ERR_PARAM;
  const int r = TheStore().LoginWithToken(u, t);
  std::fill(t.begin(), t.end(), '\0');
  return r;
}

int32_t STDCALL User_local_ForgetToken(const char* user) {
  std::string u;
  if (!ReadText(user, &u) || u.empty()) return LOGIN_ERR_PARAM;
  return TheStore().ForgetToken(u);
}

}  // extern "C"
