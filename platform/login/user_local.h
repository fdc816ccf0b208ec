// The local user store: the accounts that may log in to the main program.
//
// Users live in users.db (SQLite, mode 0600) in the program's data folder:
// the folder given to User_local_SetDataFolder, else $VELKO_HOME, else the
// folder of the running program. A password is never stored: each user has
// a random salt and a PBKDF2-HMAC-SHA256 hash of the password, compared in
// constant time.
//
// When User_local_Init finds the store empty it creates the initial account
// from its settings: user "admin" and password "qorth" unless
// User_local_SetInitialAccount gave others, and the environment variables
// VELKO_LOGIN_USER and VELKO_LOGIN_PASSWORD override both.
//
// Names and passwords are NUL-terminated 8-bit texts of 1 to 31 bytes (the
// callers' buffers hold 32). Every call is safe from any thread.
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum LoginResult {
  LOGIN_OK = 0,
  LOGIN_ERR_NO_USER = -769,   // no such user
  LOGIN_ERR_PASSWORD = -770,  // wrong password
  LOGIN_ERR_PARAM = -771,     // null pointer, empty or over-long text
  LOGIN_ERR_NOT_INIT = -772,  // before User_local_Init (or after UnInit)
  LOGIN_ERR_STORE = -773,     // users.db cannot be opened, read or written
} LoginResult;

enum {
  LOGIN_TEXT_SIZE = 32,       // size of a name or password buffer
  LOGIN_LIST_NAMES = 100,     // names User_local_getusrinfo writes at most
  LOGIN_LIST_SIZE = 3200,     // size of its name buffer: 100 slots of 32 bytes
};

// The user list of User_local_getusrinfo. names points to the caller's
// LOGIN_LIST_SIZE-byte buffer; name i is the NUL-terminated text at
// names + 32 * i.
typedef struct UsrList_s {
  int32_t count;
  char* names;
} UsrList_s;

// Settings, taken by the next User_local_Init.
VELKO_EXPORT int32_t STDCALL User_local_SetDataFolder(const char* folder);
VELKO_EXPORT int32_t STDCALL User_local_SetInitialAccount(const char* user, const char* password);

// Opens the store (creating it and its initial account when empty).
VELKO_EXPORT int32_t STDCALL User_local_Init(void);
VELKO_EXPORT int32_t STDCALL User_local_UnInit(void);

// Writes the users' names, oldest account first, and their number.
VELKO_EXPORT int32_t STDCALL User_local_getusrinfo(UsrList_s* list);
// 0 logged in, LOGIN_ERR_NO_USER, LOGIN_ERR_PASSWORD.
VELKO_EXPORT int32_t STDCALL User_local_login(const char* user, const char* password);
// 0 changed, LOGIN_ERR_NO_USER, LOGIN_ERR_PASSWORD (the old one is wrong).
VELKO_EXPORT int32_t STDCALL User_local_chpass(const char* user, const char* oldPassword, const char* newPassword);
// The name of the store's first account (the initial one) into buf (32 bytes).
VELKO_EXPORT int32_t STDCALL User_local_GetInitialUser(char* buf);

#ifdef __cplusplus
}  // extern "C"
#endif
