// The local record store: record files of live recordings, written so that a
// crash loses little and damages nothing already on the disk, and read back
// by the local player.
//
// Writing: Record_local_MediaFileCreat makes a new file in a record folder
// (named after the camera and the start time, listed in the folder's
// `filelist` at once and marked busy so that recycling leaves it alone);
// Record_local_MediaFileWrite appends one frame as one checksummed record;
// the file is synced once each key frame group is whole and at least once a
// second (also while no frame comes); Record_local_MediaFileClose writes the
// end record with the index of key frames, syncs, and updates the file's
// `filelist` entry (size, end, frames).
//
// Reading: Record_local_MediaFileOpen, then Record_local_MediaFileGetNextFrame
// until it answers MEDIA_ERR_END. A file that is still being written reads up
// to its current end; later calls return what has been appended since.
// Record_local_MediaFileSeek may come from another thread while a read runs:
// it only leaves a request that the next read applies.
//
// Repair (at start, once per record folder): readers and the repair step
// over damaged records by one rule, so a repair keeps every frame a reader
// could read before it: a file without a clean end is ended with an end
// record behind its last whole record (the damaged records skipped are
// counted in the log); a damaged header is restored from its copy (the
// file's first record) or rebuilt; a file that cannot be read at all is
// renamed aside (".damaged") and stays listed under that name, so that
// recycling still reclaims its space, and no search lists it. Every record
// file is listed in `filelist` with its size and times; entries of files
// that are gone are dropped.
//
// None of the calls needs Record_local_InitSdk; it starts the thread that
// syncs files on which no frame came for a second, and
// Record_local_UnInitSdk stops it (after a last sync). Handles are numbers
// that are never handed out twice; a closed handle is refused.
#pragma once

#include <stdint.h>

#include "media_file.h"
#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

// The store's results. 0 is success; the codes stay clear of the ones the
// recorder reports (-1043, -1044, -1027, -259) and of the players' (-1042,
// -1539, -1046, -260).
typedef enum MEDIA_RESULT_E {
  MEDIA_OK = 0,
  MEDIA_ERR_PARAM = -3001,     // null pointer, empty text, bad type or seek mode
  MEDIA_ERR_HANDLE = -3002,    // unknown or closed handle, or a handle of the other kind
  MEDIA_ERR_FOLDER = -3003,    // the folder is missing and cannot be made
  MEDIA_ERR_IO = -3004,        // a read, write or sync failed (the frame is not stored)
  MEDIA_ERR_FORMAT = -3005,    // not a record file (no header, no copy of it, no whole record)
  MEDIA_ERR_END = -3006,       // no further whole frame (yet)
  MEDIA_ERR_DAMAGED = -3007,   // no longer returned: reading crosses damage of any length
  MEDIA_ERR_TOO_BIG = -3008,   // a frame above 8 MiB
  MEDIA_ERR_LIST = -3009,      // the folder's filelist could not be read or written
  MEDIA_ERR_FULL = -3010,      // a write or sync found no space left (or the user's quota used up)
  MEDIA_ERR_DELETED = -3011,   // the file being written was deleted (or its folder removed)
} MEDIA_RESULT_E;

// Frame types of the record files.
typedef enum MEDIA_FRAME_TYPE_E {
  MEDIA_FRAME_OTHER = 0,
  MEDIA_FRAME_AUDIO = 1,      // 16-bit PCM
  MEDIA_FRAME_IDR = 101,      // H.264 NAL unit type 5, with start code
  MEDIA_FRAME_NON_IDR = 102,  // type 1; a one-byte 0x00 frame fills one frame time of a gap
  MEDIA_FRAME_SEI = 103,      // type 6
  MEDIA_FRAME_SPS = 104,      // type 7
  MEDIA_FRAME_PPS = 105,      // type 8
} MEDIA_FRAME_TYPE_E;

typedef int64_t MEDIA_HANDLE;  // 0 is never a handle

#pragma pack(push, 1)

typedef struct MEDIA_TIME_S {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint16_t hour;
  uint8_t minute;
  uint8_t second;
} MEDIA_TIME_S;

// A search of one record folder.
typedef struct MEDIA_QUERY_S {
  int32_t nDevFlag;        // 1: only files of szDevId; 0: every camera
  int32_t reserved[2];
  char szFolder[256];      // the record folder
  MEDIA_TIME_S stStart;    // local time
  MEDIA_TIME_S stEnd;      // local time
  char szDevId[64];
} MEDIA_QUERY_S;

#pragma pack(pop)

// The files found; the array belongs to the store until the next query.
typedef struct MEDIA_QUERY_RESULT_S {
  int32_t count;
  MEDIA_FILE_S* files;
} MEDIA_QUERY_RESULT_S;

#ifdef __cplusplus
static_assert(sizeof(MEDIA_TIME_S) == 8, "time fields are 8 bytes");
static_assert(sizeof(MEDIA_QUERY_S) == 348, "MEDIA_QUERY_S is 348 bytes");
static_assert(offsetof(MEDIA_QUERY_S, szFolder) == 12, "folder at 12");
static_assert(offsetof(MEDIA_QUERY_S, stStart) == 268, "start time at 268");
static_assert(offsetof(MEDIA_QUERY_S, stEnd) == 276, "end time at 276");
static_assert(offsetof(MEDIA_QUERY_S, szDevId) == 284, "camera ID at 284");
#endif

VELKO_EXPORT int32_t STDCALL Record_local_InitSdk(void);
VELKO_EXPORT int32_t STDCALL Record_local_UnInitSdk(void);
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileRepair(const char* folder);

// Creates a file for the description in the folder (made when missing). The
// description's camera ID names the file (reduced to letters, digits, '-' and
// '_'); the other fields are kept with it. *word is set to 0.
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileCreat(const MEDIA_FILE_S* description, const char* folder,
                                                         MEDIA_HANDLE* handle, uint32_t* word);
// Appends one frame (type 0..0xFFFF, 1 byte to 8 MiB).
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileWrite(MEDIA_HANDLE handle, int32_t type, const uint8_t* data,
                                                         uint32_t length);
VELKO_EXPORT int32_t STDCALL Record_local_setMediaFileAlarmType(MEDIA_HANDLE handle, int32_t alarmType);
// Closes a file being written (clean end, listed) or a file being read.
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileClose(MEDIA_HANDLE handle);

VELKO_EXPORT int32_t STDCALL Record_local_MediaFileQuery(MEDIA_QUERY_S query, MEDIA_QUERY_RESULT_S* result);

// Opens a record file. *length and *frameCount are both the number of video
// frames (every frame of a type other than 0 and 1): the seek position unit
// is a video frame. *frameRate is the description's frame rate (0 unknown).
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileOpen(const char* path, MEDIA_HANDLE* handle, uint32_t* length,
                                                        uint32_t* frameCount, uint32_t* frameRate);
// The next frame; *data stays valid until the next call on the handle.
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileGetNextFrame(MEDIA_HANDLE handle, uint32_t* type, uint8_t** data,
                                                                uint32_t* length);
// Mode 1: the next read starts at the key frame group at or before video
// frame `position`. Mode 2: at the key frame group that began at or before
// `position` milliseconds from the file's start.
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileSeek(MEDIA_HANDLE handle, uint32_t position, int32_t mode);
// The time from the file's first frame to its last, in milliseconds (of a
// file still being written: when it was opened).
VELKO_EXPORT int32_t STDCALL Record_local_MediaFileGetDuration(MEDIA_HANDLE handle, uint32_t* durationMs);

#ifdef __cplusplus
}  // extern "C"
#endif
