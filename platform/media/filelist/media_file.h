// The record of one recording, MEDIA_FILE_S (384 bytes): what a search
// returns (local or on a camera), the description the live recorder gives to
// every new record file, and the unit of each record folder's `filelist`.
//
// Texts are NUL-terminated 8-bit texts in fixed fields; a reader never
// trusts a terminator (files and cameras are outside input).
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

typedef struct MEDIA_FILE_S {
  char szDevId[64];       // 0: camera ID
  char szFile[256];       // 64: file record: the file name (relative to its
                          //     record folder in a filelist; a search may put
                          //     a full path here), then camera-specific bytes
  uint8_t reserved0[4];   // 320
  uint32_t nFileSize;     // 324: file size in bytes
  uint16_t nAlarmType;    // 328: 0 manual recording, else the alarm type
  uint16_t nChannel;      // 330: channel
  // 332..347: the local record store's own fields (zero in camera records)
  uint32_t nStartTime;    // 332: start, seconds since 1970 (UTC)
  uint32_t nEndTime;      // 336: end, seconds since 1970 (UTC); 0 while recording
  uint32_t nDurationMs;   // 340: length in milliseconds
  uint32_t nVideoFrames;  // 344: video frames in the file
  int32_t nVersion;       // 348: 2
  int32_t nAudioCode;     // 352: audio code, 103 to 107
  int32_t nVideoCode;     // 356: video code (2; 4 selects decoder type 2)
  int32_t nFrameRate;     // 360: frames per second
  uint8_t reserved1[4];   // 364
  uint16_t nWidth;        // 368
  uint16_t nHeight;       // 370
  int32_t nSampleRate;    // 372
  int32_t nBitsPerSample; // 376
  int32_t nChannels;      // 380: audio channels
} MEDIA_FILE_S;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(MEDIA_FILE_S) == 384, "MEDIA_FILE_S is 384 bytes");
static_assert(offsetof(MEDIA_FILE_S, szFile) == 64, "file record at 64");
static_assert(offsetof(MEDIA_FILE_S, nFileSize) == 324, "file size at 324");
static_assert(offsetof(MEDIA_FILE_S, nAlarmType) == 328, "alarm type at 328");
static_assert(offsetof(MEDIA_FILE_S, nChannel) == 330, "channel at 330");
static_assert(offsetof(MEDIA_FILE_S, nStartTime) == 332, "start time at 332");
static_assert(offsetof(MEDIA_FILE_S, nVersion) == 348, "version word at 348");
static_assert(offsetof(MEDIA_FILE_S, nAudioCode) == 352, "audio code at 352");
static_assert(offsetof(MEDIA_FILE_S, nVideoCode) == 356, "video code at 356");
static_assert(offsetof(MEDIA_FILE_S, nFrameRate) == 360, "frame rate at 360");
static_assert(offsetof(MEDIA_FILE_S, nWidth) == 368, "width at 368");
static_assert(offsetof(MEDIA_FILE_S, nHeight) == 370, "height at 370");
static_assert(offsetof(MEDIA_FILE_S, nSampleRate) == 372, "sample rate at 372");
static_assert(offsetof(MEDIA_FILE_S, nBitsPerSample) == 376, "bits per sample at 376");
static_assert(offsetof(MEDIA_FILE_S, nChannels) == 380, "channels at 380");
#endif
