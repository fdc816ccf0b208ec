// Streva: live RTSP streams (RTSP/1.0 over TCP, RTP over UDP) shared by up to
// three callers each. Every received H.264 NAL unit (with a 4-byte start
// code) and every G.711 A-law payload is handed to each caller's callback on
// the stream's own data thread.
//
// Calling order per caller: RTSP_Stream_SDKInit once per process;
// RTSP_OpenLiveSteam; RTSP_StartLiveSteam; RTSP_GetSteamStatus as often as
// wanted; RTSP_StopLiveSteam; RTSP_CloseLiveSteam with the same callback.
//
// Closing returns only after the stream's data thread has ended (last
// caller) or after the caller's callback has returned for the last time
// (other callers). So a caller must never close a stream while holding a
// lock that its callback takes, and a callback must not call this interface
// for its own stream.
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RTSP_MAX_STREAMS 200
#define RTSP_MAX_APPLIERS 3

/* The largest unit (start code included) ever handed to a callback: a unit
 * that fills every slot of the stream's RTP cache. */
#define RTSP_MAX_UNIT_BYTES (10000 * 1460 + 4)

#define RTSP_MEDIA_VIDEO 0 /* one H.264 NAL unit beginning with 00 00 00 01 */
#define RTSP_MEDIA_AUDIO 1 /* one G.711 A-law payload */

#define RTSP_STATUS_OK 0     /* connected and RTP arriving */
#define RTSP_STATUS_BROKEN 1 /* not connected, no RTP yet, or no RTP or no unit for 5 s */

/* Results of the calls (0 is success). */
#define RTSP_ERR_APPLIERS_FULL -1 /* open: the stream already has three callers */
#define RTSP_ERR_NO_TRACK -1      /* start, description: nothing to set up */
#define RTSP_ERR_NOT_OPEN -2      /* the handle names no open stream */
#define RTSP_ERR_TABLE_FULL -3    /* open: all 200 entries in use */
#define RTSP_ERR_THREAD -4        /* open: a thread could not be started */
#define RTSP_ERR_CONNECT -5       /* open: the RTSP server could not be reached */
#define RTSP_ERR_CLIENT -6        /* open: the client object could not be made */
#define RTSP_ERR_NO_CALLBACK -7   /* open: null callback for a new stream */
#define RTSP_ERR_DESCRIBE -8      /* open: no description within the allowed time (no answer, or the
                                     connection closed without one) */
#define RTSP_ERR_NO_VIDEO -9      /* open: the camera offers no H.264 video (logged with what it offers) */
/* open: the camera answered, and refused the stream: OPTIONS or DESCRIBE
 * answered with a status other than 200 (404 a path it does not have, 401 a
 * login it wants). The result is RTSP_ERR_REFUSED_BASE minus that status
 * (-1404, -1401, -1503), so that a caller can tell the camera's words. */
#define RTSP_ERR_REFUSED_BASE -1000
#define RTSP_ERR_REFUSED(status) (RTSP_ERR_REFUSED_BASE - (status))
/* The status of a refusal result, or 0 for any other result. */
#define RTSP_REFUSAL_STATUS(result) \
    ((result) <= RTSP_ERR_REFUSED_BASE - 100 && (result) > RTSP_ERR_REFUSED_BASE - 600 ? RTSP_ERR_REFUSED_BASE - (result) : 0)

/* The key and address of a live stream. (szDevId, channel, trackId) names a
 * stream for sharing; szDevId is compared exactly. An empty url is built as
 * "rtsp://<ip>:<port>/live/<channel>-<trackId>". */
typedef struct LiveStreamId {
    char szDevId[64];
    int32_t channel;
    int32_t trackId;
    char ip[16];
    int32_t port;
    char url[512];
} LiveStreamId;

/* Passed with every unit. nalType: for video the NAL unit type behind the
 * start code (-1 when there is none); for audio the type of the stream's
 * last video unit (-1 before the first). timestamp: the unit's RTP time
 * stamp. reserved: always 0. */
typedef struct StreamFrameInfo {
    int32_t nalType;
    uint32_t timestamp;
    int32_t reserved;
} StreamFrameInfo;

/* Filled by RTSP_GetSteamDescr. */
typedef struct RtspStreamDescr {
    int32_t videoCodec; /* 1: H.264, else 0 */
    int32_t audioCodec; /* 5: PCMA (G.711 A-law), else 0 */
    int32_t zero;
    char szDevId[64];
    uint8_t channel;
    uint8_t trackId;
    uint8_t frameRate; /* from the SDP; 0 when the SDP names none */
    uint8_t pad;
    int32_t value1024;
    int32_t width;  /* from the stream's SPS; 1280 when it cannot be read */
    int32_t height; /* from the stream's SPS; 720 when it cannot be read */
    int32_t bitsPerSample; /* 16 */
    int32_t value50;
    int32_t value0;
    int32_t sampleRate; /* 8000 */
} RtspStreamDescr;

/* The caller's frame callback; runs on the stream's data thread. The stream
 * record and the data are valid only during the call; the result is
 * ignored. */
typedef int(STDCALL* RtspStreamCallBack)(int handle, const LiveStreamId* stream,
                                         const StreamFrameInfo* info, int media,
                                         const uint8_t* data, int len, void* user);

/* Once per process, before anything else. Always 0. */
VELKO_EXPORT int STDCALL RTSP_Stream_SDKInit(void);

/* Opens the stream, or joins it when it is open already. On 0, *handle is
 * the stream's handle (1 to 200). The first opener's call connects, starts
 * the receive thread, waits for the description and starts the data
 * thread; it does not hold up calls on other streams meanwhile. */
VELKO_EXPORT int STDCALL RTSP_OpenLiveSteam(const LiveStreamId* id, RtspStreamCallBack callback,
                                            void* user, int* handle);

/* Sets up the stream's tracks and plays them: the first start of a stream
 * does, whichever of its callers makes it; later starts do nothing. 0, or -1
 * when there is no track to set up; the stream is then reported broken
 * until its callers close it. */
VELKO_EXPORT int STDCALL RTSP_StartLiveSteam(int handle);

/* Does nothing; callers call it right before closing. 0. */
VELKO_EXPORT int STDCALL RTSP_StopLiveSteam(int handle);

/* Removes the caller whose callback is `callback` from the stream; the last
 * caller's close ends the stream. 0 (also when no caller has that
 * callback), or -2 when the handle is not open. */
VELKO_EXPORT int STDCALL RTSP_CloseLiveSteam(int handle, RtspStreamCallBack callback);

/* 0, -2 not open, -1 no track. */
VELKO_EXPORT int STDCALL RTSP_GetSteamDescr(int handle, RtspStreamDescr* descr);

/* 0 with *status RTSP_STATUS_OK or RTSP_STATUS_BROKEN; -2 not open. A
 * stream is broken when it is not connected, has no RTP yet, or has had no
 * RTP, or no unit handed to its callers, for 5 seconds. */
VELKO_EXPORT int STDCALL RTSP_GetSteamStatus(int handle, int* status, int spare);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(LiveStreamId) == 604, "LiveStreamId layout");
static_assert(sizeof(StreamFrameInfo) == 12, "StreamFrameInfo layout");
static_assert(sizeof(RtspStreamDescr) == 108, "RtspStreamDescr layout");
#endif
