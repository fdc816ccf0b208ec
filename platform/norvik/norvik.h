// Norvik: the device manager. It keeps the camera list and the operation log
// of the main program in norvik.db (SQLite, mode 0600) in the folder given to
// SDK_NORVIK_Init, and answers an ONVIF camera's configuration and stream URI
// through its camera backend (norvik_backend.h).
//
// At SDK_NORVIK_Init a norvik.db that cannot serve (damaged, or not the
// device manager's) is kept aside byte for byte ("norvik.db.damaged-<date>-
// <time>") and a new one made, with the cameras and log entries that could
// still be read from the old one; a norvik.db without its owner's write bit
// is served read-only (every change fails). SDK_NORVIK_GetStoreReport says
// what Init found.
//
// Every call returns 0 for success or a negative NorvikError. The store's
// calls (device list and operation log) need SDK_NORVIK_Init first; the
// camera queries do not. All calls may come from any thread at any time:
// the store is serialised by one lock, and a camera query never holds it.
//
// Records keep their exact sizes and offsets. Texts in them are
// NUL-terminated 8-bit (GBK) texts in fixed fields; the store keeps every
// record's bytes exactly as given, so a field that is not terminated comes
// back the same way (the reader terminates what it uses).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum NorvikError {
  NORVIK_OK = 0,
  NORVIK_ERR_PARAM = -1,        // null pointer, count out of range, bad text
  NORVIK_ERR_NOT_INIT = -2,     // a store call before SDK_NORVIK_Init (or after UnInit)
  NORVIK_ERR_STORE = -3,        // norvik.db cannot be opened, read or written
  NORVIK_ERR_FULL = -4,         // the device list holds 300 cameras already
  NORVIK_ERR_UNREACHABLE = -5,  // the camera did not answer (in time), or no camera backend
  NORVIK_ERR_ANSWER = -6,       // the camera answered something unusable (unreadable, too large)
  NORVIK_ERR_LOGIN = -7,        // the camera demands a login
  NORVIK_ERR_REFUSED = -8,      // the camera refused the request (a SOAP fault, an HTTP error)
} NorvikError;

enum {
  NORVIK_MAX_DEVICES = 300,      // capacity of the device list
  NORVIK_MAX_LOG_READ = 10000,   // entries SDK_NORVIK_ReadLog returns at most
  NORVIK_LOG_KEEP = 10000,       // entries the store keeps (older ones are pruned)
  NORVIK_URL_SIZE = 512,         // the URL buffer of SDK_NORVIK_GetStreamUri
  NORVIK_PATH_SIZE = 1024,       // a path in NorvikStoreReport_s
};

// What SDK_NORVIK_Init found (nState).
typedef enum NorvikStoreState {
  NORVIK_STORE_OPENED = 0,     // norvik.db was read as it was
  NORVIK_STORE_CREATED = 1,    // there was none: a new one was made
  NORVIK_STORE_RENEWED = 2,    // it could not serve: kept aside, a new one made
  NORVIK_STORE_READ_ONLY = 3,  // it is read-only: reads work, changes fail
  NORVIK_STORE_UNUSABLE = 4,   // no store (szWhy says why); store calls fail
} NorvikStoreState;

typedef struct NorvikStoreReport_s {
  int32_t nState;                   // a NorvikStoreState
  int32_t nDevicesKept;             // RENEWED: cameras read from the old file
  int32_t nLogKept;                 // RENEWED: operation-log entries read from it
  char szKeptAs[NORVIK_PATH_SIZE];  // RENEWED: where the old file is now (empty when it was empty)
  char szWhy[512];                  // RENEWED, UNUSABLE: what was wrong
} NorvikStoreReport_s;

#pragma pack(push, 1)

// One camera, as the store keeps it (492 bytes).
typedef struct DeviceInfo_s {
  uint8_t reserved0[4];   // carried unchanged
  char szDevId[64];       // camera ID: the record's key
  char szIp[32];          // IPv4 address text (ONVIF cameras)
  char szName[32];        // display name
  char szDiscoInfo[64];   // the second text of the camera's discovery record
  uint8_t reserved1[32];  // carried unchanged
  int32_t nStream;        // chosen live stream: 1 sub stream, other values main stream
  uint8_t bPreview;       // preview flag of the device tree
  char szAddr[128];       // ONVIF device service address (URL)
  uint8_t byType;         // 1 P2P camera, 0 ONVIF camera
  char szPasswd[64];      // camera password in its stored (encrypted) form
  char szLicense[64];     // the camera's P2P peer identifier
  uint8_t reserved2[2];   // carried unchanged
} DeviceInfo_s;

// An ONVIF camera's configuration block (324 bytes) as SDK_NORVIK_GetDevConfig
// fills it: three texts, the rest zero. The program compares the three texts
// to notice a changed camera and passes the first and third on in its
// stream-URI requests.
typedef struct DevConfig_s {
  uint8_t reserved0[4];
  char szCfgText1[64];  // token of the camera's first media profile
  char szCfgText2[64];  // the camera's model
  char szCfgText3[64];  // the camera's manufacturer (the brand of a stream-URI request)
  uint8_t rest[128];
} DevConfig_s;

// One operation-log entry (308 bytes).
typedef struct LogInfo_s {
  char szTime[20];   // "yyyy-MM-dd hh:mm:ss", local time
  char szUser[32];   // the logged-in local user
  char szText[256];  // the entry's text
} LogInfo_s;

// The request of SDK_NORVIK_GetStreamUri (236 bytes).
typedef struct StreamUriParam_s {
  char szAddr[128];         // device service address
  char szBrand[32];         // the camera's manufacturer (DevConfig_s::szCfgText3)
  char szProfileToken[64];  // media profile token (DevConfig_s::szCfgText1)
  int32_t nChannel;         // channel (stream index), 0 for the first
  int32_t nMode;            // 1: a live stream
  int32_t nTransport;       // 0: RTSP with RTP over UDP
} StreamUriParam_s;

// The answer of SDK_NORVIK_GetStreamUri (32 bytes); zero where the camera
// does not tell.
typedef struct StreamUriInfo_s {
  int32_t nWidth;
  int32_t nHeight;
  int32_t nFrameRate;
  int32_t nAudioCode;
  int32_t nAudioWord;
  int32_t nAudioBitRate;
  int32_t nChannels;
  int32_t nSampleRate;
} StreamUriInfo_s;

#pragma pack(pop)

// Opens (creates) norvik.db in the folder (8-bit text). A second call opens
// the store of the new folder.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_Init(const char* appDir);
// Closes the store. The camera backend stays installed.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_UnInit(void);
// What the last SDK_NORVIK_Init found.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_GetStoreReport(NorvikStoreReport_s* report);

// Copies the stored cameras, in stored order, into records (room for
// NORVIK_MAX_DEVICES) and sets *count. On failure *count is 0.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_GetDevInfo(DeviceInfo_s* records, int32_t* count);
// Empties the device list.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_DelDevAll(void);
// Appends one camera; NORVIK_ERR_FULL when 300 are stored.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_AddDevice(DeviceInfo_s record);
// Replaces the whole device list by exactly these records, in this order, in
// one transaction: on any failure (or a crash) the old list stays whole.
// count 0 empties the list; more than 300 is refused. This is the call for
// saving the list; DelDevAll followed by AddDevice loses cameras when the
// program stops in between.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_ReplaceDevAll(const DeviceInfo_s* records, int32_t count);

// Appends one entry to the operation log. The store keeps the newest
// NORVIK_LOG_KEEP entries.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_WriteLog(LogInfo_s entry);
// Copies the newest entries (at most NORVIK_MAX_LOG_READ), oldest first, into
// entries and sets *count. On failure *count is 0.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_ReadLog(LogInfo_s* entries, int32_t* count);

// Asks the camera at the device service address (at most 127 bytes) for its
// configuration. 0 with *config filled; NORVIK_ERR_UNREACHABLE when it does
// not answer (or no camera backend is installed), NORVIK_ERR_LOGIN,
// NORVIK_ERR_REFUSED or NORVIK_ERR_ANSWER as the camera answered; *config is
// untouched on failure.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_GetDevConfig(const char* serviceAddr, DevConfig_s* config);
// Asks the camera for the URI of a live stream. 0 with *info filled and the
// URI in url (NUL-terminated, room for NORVIK_URL_SIZE bytes); on failure both
// are untouched. A URI that does not fit, or that holds control characters or
// spaces, is NORVIK_ERR_ANSWER.
VELKO_EXPORT int32_t STDCALL SDK_NORVIK_GetStreamUri(StreamUriParam_s param, StreamUriInfo_s* info, char* url);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(DeviceInfo_s) == 492, "DeviceInfo_s is 492 bytes");
static_assert(offsetof(DeviceInfo_s, szDevId) == 4, "szDevId at 4");
static_assert(offsetof(DeviceInfo_s, szIp) == 68, "szIp at 68");
static_assert(offsetof(DeviceInfo_s, szName) == 100, "szName at 100");
static_assert(offsetof(DeviceInfo_s, szDiscoInfo) == 132, "szDiscoInfo at 132");
static_assert(offsetof(DeviceInfo_s, nStream) == 228, "nStream at 228");
static_assert(offsetof(DeviceInfo_s, bPreview) == 232, "bPreview at 232");
static_assert(offsetof(DeviceInfo_s, szAddr) == 233, "szAddr at 233");
static_assert(offsetof(DeviceInfo_s, byType) == 361, "byType at 361");
static_assert(offsetof(DeviceInfo_s, szPasswd) == 362, "szPasswd at 362");
static_assert(offsetof(DeviceInfo_s, szLicense) == 426, "szLicense at 426");
static_assert(sizeof(DevConfig_s) == 324, "DevConfig_s is 324 bytes");
static_assert(offsetof(DevConfig_s, szCfgText1) == 4, "first text at 4");
static_assert(offsetof(DevConfig_s, szCfgText2) == 68, "second text at 68");
static_assert(offsetof(DevConfig_s, szCfgText3) == 132, "third text at 132");
static_assert(sizeof(LogInfo_s) == 308, "LogInfo_s is 308 bytes");
static_assert(offsetof(LogInfo_s, szUser) == 20, "szUser at 20");
static_assert(offsetof(LogInfo_s, szText) == 52, "szText at 52");
static_assert(sizeof(StreamUriParam_s) == 236, "StreamUriParam_s is 236 bytes");
static_assert(offsetof(StreamUriParam_s, szBrand) == 128, "brand at 128");
static_assert(offsetof(StreamUriParam_s, szProfileToken) == 160, "profile token at 160");
static_assert(offsetof(StreamUriParam_s, nChannel) == 224, "channel at 224");
static_assert(offsetof(StreamUriParam_s, nMode) == 228, "mode at 228");
static_assert(offsetof(StreamUriParam_s, nTransport) == 232, "transport at 232");
static_assert(sizeof(StreamUriInfo_s) == 32, "StreamUriInfo_s is 32 bytes");
#endif
