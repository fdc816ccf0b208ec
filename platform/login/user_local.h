// The local user store: the accounts that may log in to the main program.
//
// Users live in users.db (SQLite, mode 0600) in the program's data folder:
// the folder given to User_local_SetDataFolder, else $VELKO_HOME, else the
// folder of the running program. A password is never stored: each user has
// a random salt and a PBKDF2-HMAC-SHA256 hash of the password, compared in
// constant time.
//
// A remembered login ("Remember Password") is a token of the store: a random
// text the store makes for a user who has just given the password, of which
// it keeps only a hash beside the user's password hash. The store checks it
// at every use; a password change, the user's removal or a store that had
// to be made anew ends it.
//
// At User_local_Init a users.db that cannot serve (damaged, or not a user
// store) is kept aside byte for byte ("users.db.damaged-<date>-<time>") and a
// new one made, with the accounts that could still be read from the old one
// (never their remembered logins); User_local_GetStoreReport says what
// happened. A users.db without its owner's write bit is used read-only.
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
  LOGIN_ERR_TOKEN = -774,     // not the user's current remembered login
} LoginResult;

enum {
  LOGIN_TEXT_SIZE = 32,       // size of a name or password buffer
  LOGIN_LIST_NAMES = 100,     // names User_local_getusrinfo writes at most
  LOGIN_LIST_SIZE = 3200,     // size of its name buffer: 100 slots of 32 bytes
  LOGIN_TOKEN_SIZE = 32,      // size of a token buffer (a 24-character text)
  LOGIN_PATH_SIZE = 1024,     // size of a path in LoginStoreReport_s
};

// What User_local_Init found (nState).
typedef enum LoginStoreState {
  LOGIN_STORE_OPENED = 0,     // users.db was read as it was
  LOGIN_STORE_CREATED = 1,    // there was none: a new one was made
  LOGIN_STORE_RENEWED = 2,    // it could not serve: kept aside, a new one made
  LOGIN_STORE_READ_ONLY = 3,  // it is read-only: logins work, changes fail
  LOGIN_STORE_UNUSABLE = 4,   // no store (szWhy says why); every call fails
} LoginStoreState;

typedef struct LoginStoreReport_s {
  int32_t nState;                  // a LoginStoreState
  int32_t nUsersKept;              // RENEWED: accounts read from the old file
  int32_t bInitialMade;            // 1 when the initial account was made
  char szKeptAs[LOGIN_PATH_SIZE];  // RENEWED: where the old file is now (empty when it was empty)
  char szWhy[512];                 // RENEWED, UNUSABLE: what was wrong
} LoginStoreReport_s;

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
// The change ends the user's remembered login.
VELKO_EXPORT int32_t STDCALL User_local_chpass(const char* user, const char* oldPassword, const char* newPassword);
// The name of the store's first account (the initial one) into buf (32 bytes).
VELKO_EXPORT int32_t STDCALL User_local_GetInitialUser(char* buf);
// What the last User_local_Init found.
VELKO_EXPORT int32_t STDCALL User_local_GetStoreReport(LoginStoreReport_s* report);

// Remembered logins. NewToken checks the password, replaces the user's token
// by a new one and writes it into token (LOGIN_TOKEN_SIZE bytes, a
// NUL-terminated text). 0, LOGIN_ERR_NO_USER, LOGIN_ERR_PASSWORD.
VELKO_EXPORT int32_t STDCALL User_local_NewToken(const char* user, const char* password, char* token);
// 0 when token is the user's current one; LOGIN_ERR_NO_USER, LOGIN_ERR_TOKEN.
VELKO_EXPORT int32_t STDCALL User_local_login_token(const char* user, const char* token);
// Ends the user's remembered login. 0 or LOGIN_ERR_NO_USER.
VELKO_EXPORT int32_t STDCALL User_local_ForgetToken(const char* user);

#ifdef __cplusplus
}  // extern "C"
#endif
