// Relavon: relay of the local network's ONVIF camera streams to remote
// clients over TCP, and the matching client.
//
// In server mode the library discovers ONVIF cameras, keeps their list for
// the clients that ask for it, and on a client's stream request opens the
// camera's live stream (ONVIF device and media services for the stream
// address, RTSP for the stream) and forwards every frame to each client
// connection subscribed to it. In client mode it connects to such a server
// with a signal connection (requests, answers, device lists) and a data
// connection (subscriptions, frames) and hands frames and device lists to
// the host's callbacks.
//
// Wire: every message is a 12-byte header (magic 0x5A5A5A5A, type, body
// length; 32-bit little-endian) and its body; the records below are the
// bodies. Server settings come from the environment (see the README):
// VELKO_RELAY_BIND (127.0.0.1: the LAN only when asked for), VELKO_RELAY_PORT
// (6000), VELKO_RELAY_ALLOW, VELKO_RELAY_DISCOVERY_IP and the limits.
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TRANSMIT_MSG_MAGIC 0x5A5A5A5Au
#define TRANSMIT_DEFAULT_PORT 6000

#define TRANSMIT_MODE_CLIENT 0
#define TRANSMIT_MODE_SERVER 1

/* Message types. */
#define MSG_STREAM_SIG_REQ 1   /* client -> server, signal: tag_StreamReqInfo_S */
#define MSG_STREAM_SIG_RESP 2  /* server -> client, signal: tag_StreamSigRespInfo_S */
#define MSG_STREAM_DATA_REQ 3  /* client -> server, data: tag_StreamReqInfo_S */
#define MSG_STREAM_DATA 4      /* server -> client, data: tag_StreamRespInfo_S + payload */
#define MSG_DEVLIST_REQ 5      /* client -> server, signal: no body */
#define MSG_DEVLIST_RESP 6     /* server -> client, signal: "0" and three zero bytes */
#define MSG_DEVLIST_DATA 8     /* server -> client, signal: n x tag_DevListInfo_s */

/* Results in tag_StreamSigRespInfo_S.result besides 0 and the failing
 * ONVIF or RTSP call's own code (a call's -1, which means several things,
 * becomes TRANSMIT_ERR_CAMERA or TRANSMIT_ERR_RTSP): a SOAP fault or HTTP
 * status of the camera's ONVIF service as the SOAP stack numbers it (503 for
 * an HTTP 503), a stream address the camera's RTSP server refuses as
 * RTSP_ERR_REFUSED(status) (-1404 for 404, -1401 for 401). What the camera
 * answers about one request is that request's answer; only a camera that
 * cannot be reached, gives no answer in time, or fails as a server at the
 * questions every request asks alike is paused for everyone
 * (TRANSMIT_ERR_STREAM_BROKEN, or its latest failure, until it is tried
 * again). */
#define TRANSMIT_ERR_NOT_OPEN -1            /* query: no such stream is open */
#define TRANSMIT_ERR_UNKNOWN_DEVICE -20     /* the camera is not in the server's device list */
#define TRANSMIT_ERR_KEY_IN_USE -21         /* the key names another open stream */
#define TRANSMIT_ERR_CONNECTION_STREAMS -22 /* this connection, or the address it comes from, holds its
                                               limit of streams (opened by it, subscribed or not, or
                                               subscribed to on it) */
#define TRANSMIT_ERR_TOO_MANY_STREAMS -23   /* the server holds its limit of open streams */
#define TRANSMIT_ERR_FOREIGN_ADDRESS -24    /* the service address or the camera's stream address names
                                               another host than the camera's own address */
#define TRANSMIT_ERR_BAD_REQUEST -25        /* the request was short or its texts unterminated */
#define TRANSMIT_ERR_CAMERA -26             /* an ONVIF call failed with -1 (no usable answer) */
#define TRANSMIT_ERR_RTSP -27               /* the RTSP open or start failed with -1 */
#define TRANSMIT_ERR_CAMERA_BUSY -28        /* this client's address has its share of the camera's stream
                                               requests queued or under way (ask again once they end) */
#define TRANSMIT_ERR_STREAM_BROKEN -29      /* the stream's camera stopped sending, or the camera is known
                                               to be down; the server opens it again by itself (ask again
                                               later) */
#define TRANSMIT_ERR_CAMERA_SLOW -30        /* the camera had not answered while answers to later requests
                                               of this connection were ready; the work goes on (ask again) */

typedef struct tag_MsgHeader_S {
    uint32_t magic;  /* TRANSMIT_MSG_MAGIC */
    int32_t type;
    uint32_t length; /* body bytes that follow */
} tag_MsgHeader_S;

/* A stream request. The stream is named by key, ip, channel and trackId
 * together; url must be the service address of a camera in the server's
 * device list with that ip. */
typedef struct tag_StreamReqInfo_S {
    int32_t cmd;      /* 1 open / subscribe, 0 query / unsubscribe */
    char ip[16];      /* the camera's IPv4 address */
    int32_t port;     /* the camera's RTSP port */
    char url[128];    /* the camera's ONVIF device service address */
    char key[64];     /* the stream key chosen by the client */
    int32_t channel;
    int32_t trackId;
} tag_StreamReqInfo_S;

typedef struct tag_StreamSigRespInfo_S {
    int32_t result;   /* 0 success, else an error code */
    int32_t width;    /* of the camera's first media profile */
    int32_t height;
    int32_t frameRate;
} tag_StreamSigRespInfo_S;

/* The head of a frame message; the payload of `len` bytes follows it. */
typedef struct tag_StreamRespInfo_S {
    char key[64];
    int32_t channel;
    int32_t media;     /* 0 video (one H.264 NAL unit with its start code), 1 audio (G.711 A-law) */
    int32_t nalType;   /* NAL unit type; for audio that of the stream's last video unit; -1 none */
    int32_t trackId;
    int32_t reserved;  /* 0 */
    uint32_t timestamp; /* RTP time stamp */
    uint32_t len;      /* payload bytes */
} tag_StreamRespInfo_S;

/* One discovered camera (its discovery record) and whether it answered the
 * latest discovery round. */
typedef struct tag_DevListInfo_s {
    char szEndpoint[64];
    char szText[64];
    char szIp[16];
    char szAddr[128];
    int32_t online;    /* 1 in the latest round, 0 missing from it */
} tag_DevListInfo_s;

/* Host callbacks; results ignored. The records are valid only during the
 * call. `tail` points at the frame's media field. */
typedef int(STDCALL* TransmitStreamCallBack)(const tag_StreamRespInfo_S* frame, int channel,
                                             const void* tail, void* user);
typedef int(STDCALL* TransmitDevlistCallBack)(int count, const tag_DevListInfo_s* records, void* user);
typedef int(STDCALL* TransmitNetCallBack)(const char* clientIp, int online, void* user);

/* Makes and starts the client (mode 0: connects to serverIp:port) or the
 * server (mode 1: serverIp and port unused; its address and port are
 * settings). A part that runs already is left running. 0, the failing
 * part's result, or -1 for another mode or after Transmit_UnInit. */
VELKO_EXPORT int STDCALL Transmit_Init(const char* serverIp, int port, int mode);

/* Stops and deletes both parts and the library's facade; every later call
 * returns -1 (this one 0). */
VELKO_EXPORT int STDCALL Transmit_UnInit(void);

/* Client: asks the server to open (cmd 1) or whether it has (cmd 0) a
 * stream, waits up to timeoutMs for the answer, and on success subscribes
 * the data connection. 0 (read reply->result), or -1 (cmd not 0 or 1, no
 * client, not sent, or no answer in time). */
VELKO_EXPORT int STDCALL Transmit_Stream_Request(const tag_StreamReqInfo_S* request, unsigned timeoutMs,
                                                 tag_StreamSigRespInfo_S* reply);

/* Client: asks for the device list; the answer's value (0), or -1. The
 * lists follow through the devlist callback after each discovery round. */
VELKO_EXPORT int STDCALL Transmit_Devlist_Request(unsigned timeoutMs);

/* Client: the two callbacks share one user pointer (the last one set). */
VELKO_EXPORT int STDCALL Set_Transmit_Stream_CallBack(TransmitStreamCallBack callback, void* user);
VELKO_EXPORT int STDCALL Set_Transmit_Devlist_CallBack(TransmitDevlistCallBack callback, void* user);

/* Server: told of every relay client that connects (1) or goes (0). */
VELKO_EXPORT int STDCALL Set_Transmit_Net_CallBack(TransmitNetCallBack callback, void* user);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(tag_MsgHeader_S) == 12, "tag_MsgHeader_S layout");
static_assert(sizeof(tag_StreamReqInfo_S) == 224, "tag_StreamReqInfo_S layout");
static_assert(offsetof(tag_StreamReqInfo_S, port) == 20, "tag_StreamReqInfo_S layout");
static_assert(offsetof(tag_StreamReqInfo_S, url) == 24, "tag_StreamReqInfo_S layout");
static_assert(offsetof(tag_StreamReqInfo_S, key) == 152, "tag_StreamReqInfo_S layout");
static_assert(offsetof(tag_StreamReqInfo_S, channel) == 216, "tag_StreamReqInfo_S layout");
static_assert(offsetof(tag_StreamReqInfo_S, trackId) == 220, "tag_StreamReqInfo_S layout");
static_assert(sizeof(tag_StreamSigRespInfo_S) == 16, "tag_StreamSigRespInfo_S layout");
static_assert(sizeof(tag_StreamRespInfo_S) == 92, "tag_StreamRespInfo_S layout");
static_assert(offsetof(tag_StreamRespInfo_S, media) == 68, "tag_StreamRespInfo_S layout");
static_assert(offsetof(tag_StreamRespInfo_S, timestamp) == 84, "tag_StreamRespInfo_S layout");
static_assert(offsetof(tag_StreamRespInfo_S, len) == 88, "tag_StreamRespInfo_S layout");
static_assert(sizeof(tag_DevListInfo_s) == 276, "tag_DevListInfo_s layout");
static_assert(offsetof(tag_DevListInfo_s, szIp) == 128, "tag_DevListInfo_s layout");
static_assert(offsetof(tag_DevListInfo_s, szAddr) == 144, "tag_DevListInfo_s layout");
static_assert(offsetof(tag_DevListInfo_s, online) == 272, "tag_DevListInfo_s layout");
#endif
