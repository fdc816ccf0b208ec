// Tunnix, the P2P client library: its exported C interface.
//
// One library serves two roles, chosen by the client type of the init
// record: an application client (types 16 to 19) that logs in to the P2P
// platform, connects to cameras and receives their streams, and a device
// (type 1) that listens for peers and serves its own streams.
//
// Every export returns 0 for success and a negative P2pSdkError for
// failure, unless its comment says otherwise. An export that takes a handle
// answers -101 for a null handle or one that P2P_Client_SDK_Init did not
// hand out (or that P2P_Client_SDK_UnInit has released); one that takes a
// peer answers -101 for a null or empty peer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Result codes ------------------------------------------------------------

typedef enum P2pSdkError {
    P2P_SDK_OK = 0,
    P2P_ERR_FAILED = -1,                 // "return failed"
    P2P_ERR_THREAD = -2,                 // "create thread failed"
    P2P_ERR_TIMEOUT = -3,                // "time out"
    P2P_ERR_INVALID_STATE = -4,          // "invalid state"
    P2P_ERR_HEARTBEAT = -5,              // "heart beat timeout, disconnect"
    P2P_ERR_NO_OBJECT = -6,              // "no such respongding object"
    P2P_ERR_PARAM_SIZE = -100,           // "the param size exceed!"
    P2P_ERR_INVALID_PARAM = -101,        // "invalid param input!"
    P2P_ERR_SOCKET_CREATE = -200,        // "create socket failed"
    P2P_ERR_SOCKET_BIND = -201,          // "socket bind failed"
    P2P_ERR_SOCKET_SEND = -202,          // "socket send failed"
    P2P_ERR_RESOLVE = -203,              // "get host by name failed"
    P2P_ERR_SOCKET_RECV = -204,          // "socket receive data failed"
    P2P_ERR_SOCKET_CLOSED = -205,        // "socket was closed"
    P2P_ERR_MSG_INCOMPLETE = -206,       // "msg is not complete"
    P2P_ERR_UDP_BLOCKED = -207,          // "udp blocked"
    P2P_ERR_UPNP = -208,                 // "upnp not init yet"
    P2P_ERR_TURN = -209,                 // "turn nat test failed"
    P2P_ERR_TOO_MANY_CB = -300,          // "too much stream callback"
    P2P_ERR_DIFFERENT_CB = -301,         // "can not support different cb command"
    P2P_ERR_NO_LOCAL_STREAM = -302,      // "should init local stream resources first"
    P2P_ERR_APPLY_STREAM = -303,         // "can not apply stream"
    P2P_ERR_NO_STREAM = -304,            // "can not found such stream"
    P2P_ERR_NO_RECEIVER = -305,          // "there no receiver to accept this stream"
    P2P_ERR_USER_EXISTS = -400,          // "username already exist"
    P2P_ERR_LOGIN = -401,                // "username or password wrong"
    P2P_ERR_UNKNOWN = -404,              // "Unknown error code"
} P2pSdkError;

// The texts of the result codes, ended by {0, NULL}.
typedef struct P2pSdkErrorText_S {
    int32_t code;
    const char* text;
} P2pSdkErrorText_S;
VELKO_EXPORT extern const P2pSdkErrorText_S g_p2pSdkErrorTexts[];

// ---- Records -------------------------------------------------------------------

#pragma pack(push, 1)

// Given to P2P_Client_SDK_Init.
typedef struct P2pInitParam_S {
    uint32_t type;       // 1 device role; 16..19 application client (bit 0x10)
    char account[64];    // platform account name, NUL-terminated
    char password[64];   // the account's password, NUL-terminated
} P2pInitParam_S;

// One stream of a camera; also names a stream when it is opened and closed.
typedef struct P2pStreamDescr_S {
    char devid[64];          // camera identifier of the stream
    uint32_t channel;        // 10 and 11: file stream for playback/download (device role)
    uint32_t trackid;        // track; also the number mixed into the request digest
    uint32_t audio_en;
    uint32_t aud_track;
    char digest[36];         // filled by Open_Stream: md5_hex_digest and NUL
    uint8_t vframeRate;
    uint32_t vBitRate;
    uint32_t videoWidth;     // carried from the camera unchanged
    uint32_t videoHeight;
    uint32_t aBitRate;
    uint32_t aSampleFreq;
    uint32_t aSampleBit;
    uint8_t spslen;
    uint8_t ppslen;
    uint8_t sps[36];
    uint8_t pps[8];
    uint32_t streamNumber;   // device role: number of a local file stream
    uint32_t streamHandle;   // device role: written by Enable_StreamRes
} P2pStreamDescr_S;

// Device role, status event 4: a peer's password check.
typedef struct P2pPwdCheck_S {
    char peer[64];
    uint32_t reserved1;      // 0
    uint32_t number;         // the number the requester mixed into its digest
    uint32_t reserved2;      // 0
    uint32_t requestType;    // 0xD008 stream, 0xD015 playback, 0xD019 download
    char digest[36];
} P2pPwdCheck_S;

// Passed with each frame of a live stream.
typedef struct P2pFrameHead_S {
    uint32_t dataType;       // 1 video, 2 audio
    uint32_t timestamp;      // RTP time stamp in milliseconds
    uint32_t reserved;       // 0
    uint32_t frameNo;
} P2pFrameHead_S;

#pragma pack(pop)

typedef void* P2pClientHandle;

typedef enum P2pSessionStatus {
    P2P_SESSION_CONNECTED = 3,
    P2P_SESSION_NONE = 4,
} P2pSessionStatus;

// ---- Callbacks (the user pointer registered with each comes last) -------------

// Events: 1 registration expired (register again); 2 device role, a live
// stream request is served (a = body, b = length); 4 device role, password
// check (a = P2pPwdCheck_S*, b = 116; a negative result refuses). The
// pointer-carrying events pass the address in a pointer-sized word.
typedef int32_t(STDCALL* P2pStatusCallback)(uint32_t event, uintptr_t a, uintptr_t b, void* user);
// One camera message; the body is valid only during the call.
typedef int32_t(STDCALL* P2pMessageCallback)(uint32_t type, const uint8_t* body, uint32_t length,
                                             const char* peer, void* user);
// One whole frame of a live stream; kind 1 video, 2 audio.
typedef int32_t(STDCALL* P2pStreamCallback)(uint32_t stream, const P2pStreamDescr_S* description,
                                            const P2pFrameHead_S* head, uint32_t kind, const uint8_t* data,
                                            uint32_t length, void* user);
// One block of a playback or download: kind 1 video, 2 audio, 3 end.
typedef int32_t(STDCALL* P2pRecordDataCallback)(uint32_t kind, const uint8_t* data, uint32_t length,
                                                uint32_t position, void* user);
// As P2pRecordDataCallback, with the frame class (5 I, 6 key P, 7 other, 0 none).
typedef int32_t(STDCALL* P2pRecordDataCallbackV2)(uint32_t kind, const uint8_t* data, uint32_t length,
                                                  uint32_t position, uint32_t frameClass, void* user);
// Stored by P2P_Client_SDK_Set_DebugCB; never called.
typedef void(STDCALL* P2pDebugCallback)(const char* text);

// ---- Exports -------------------------------------------------------------------

// Creates (or, for the same account and type, finds) a client and writes its
// handle to out. localIp: this host's IPv4 text; logDir: the folder of the
// log file and the identity file (at most 255 characters). One application
// client and one device can run in a process; a second client of a role
// that already runs (another account or type) is refused with -4.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Init(const P2pInitParam_S* param, const char* localIp,
                                                 const char* logDir, P2pClientHandle* out);
// Stops and releases the client; every thread it started has ended on return.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_UnInit(P2pClientHandle handle);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Set_StatusCB(P2pClientHandle handle, P2pStatusCallback cb, void* user);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Set_MsgCB(P2pClientHandle handle, P2pMessageCallback cb, void* user);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Set_DebugCB(uint32_t unused1, P2pDebugCallback cb, uint32_t unused2);
// Sets a process-wide setting before clients start: "peerlink_init" (the
// connection layer's init string, in place of VELKO_PEERLINK_INIT),
// "platform_host" and "platform_ip" (the default platform server, in place of
// TUNNIX_PLATFORM_HOST and TUNNIX_PLATFORM_IP), "locator_port" (the platform
// locator's UDP port, in place of TUNNIX_LOCATOR_PORT; "0" for the default),
// "digest_tag" (the tag mixed
// into every password digest the library makes: stream, playback and
// download requests, Deliver_Msg_New; it must equal the cameras' tag, and its
// default is P2P_DIGEST_TAG of p2p_md5.h). Clients created afterwards use
// it; a new digest tag holds for every digest made from then on. -101 for an
// unknown name, a bad port, a null argument or an empty digest tag, -100 for a digest
// tag longer than 63 characters (the tag in use is kept then).
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Set_Option(const char* name, const char* value);
// Whether the identity file (license.dat in the log folder) keeps what the
// clients write: 0 when it does (a file that was not a record of the library
// was kept aside and made anew, or it is read-only on purpose), 1 when the
// last write had to leave it as it was (it cannot be opened, kept aside or
// written), with the reason in why (NUL-terminated, cut to size bytes).
// -101 for a null why or a size of 0.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Get_IdentityProblem(char* why, uint32_t size);
// 0, -207 when network detection failed, or the platform registration's result.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Register(P2pClientHandle handle, uint32_t a1, uint32_t a2);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_UnRegister(P2pClientHandle handle);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Connect_Peer(P2pClientHandle handle, const char* peer);
// Closes the session to peer. A Connect_Peer to peer under way on another
// thread ends too, at once and with a failure (so that a caller can stop a
// connect to a camera that is offline without waiting for its time limit).
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Close_Peer(P2pClientHandle handle, const char* peer);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Get_Session_Status(P2pClientHandle handle, const char* peer,
                                                               uint32_t* status);
// Bytes written, or -205 / -202. Peer "broadcast" sends to every session.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Deliver_Msg(P2pClientHandle handle, const char* peer, uint32_t type,
                                                        const void* body, uint32_t length);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Deliver_Msg_New(P2pClientHandle handle, const char* peer,
                                                            uint32_t type, const void* body, uint32_t length);
// Asks the camera for its stream descriptions and waits up to 3 s. *count
// on entry is the number of records array holds (1..6); any other value
// means room for two (main and sub stream). No more than that room is
// written; *count gets the number written.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Get_StreamDescr(P2pClientHandle handle, const char* peer,
                                                            uint32_t* count, P2pStreamDescr_S* array);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Open_Stream(P2pClientHandle handle, const char* peer,
                                                        P2pStreamDescr_S* request, P2pStreamCallback cb,
                                                        void* user, void* context, const char* password,
                                                        uint32_t resolution);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Close_Stream(P2pClientHandle handle, const char* peer,
                                                         const P2pStreamDescr_S* request);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Switch_Stream(P2pClientHandle handle, const char* peer,
                                                          const P2pStreamDescr_S* oldRequest,
                                                          const P2pStreamDescr_S* newRequest,
                                                          const char* password, uint32_t resolution);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Get_StreamStatus(P2pClientHandle handle,
                                                             const P2pStreamDescr_S* request, uint32_t* state,
                                                             uint32_t unused);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Start_Playback(P2pClientHandle handle, const char* peer,
                                                           const char* fileName, P2pRecordDataCallback cb,
                                                           void* user, uint32_t number, const char* password);
// Exported under this plain name (its first platform decorated it).
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Start_Playback_V2(P2pClientHandle handle, const char* peer,
                                                              const char* fileName, P2pRecordDataCallbackV2 cb,
                                                              void* user, uint32_t number, const char* password);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Stop_Playback(P2pClientHandle handle, const char* peer,
                                                          const char* fileName);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Start_Download(P2pClientHandle handle, const char* peer,
                                                           const char* fileName, P2pRecordDataCallback cb,
                                                           void* user, uint32_t number, const char* password);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Stop_Download(P2pClientHandle handle, const char* peer,
                                                          const char* fileName);
// Device role: local streams.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Enable_StreamRes(P2pClientHandle handle, uint32_t count,
                                                             P2pStreamDescr_S* array);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Disable_StreamRes(P2pClientHandle handle, uint32_t streamHandle);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Update_StreamRes(P2pClientHandle handle,
                                                             const P2pStreamDescr_S* description);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Input_StreamData(P2pClientHandle handle, uint32_t streamHandle,
                                                             uint32_t kind, uint32_t length, const void* data,
                                                             uint32_t timestampLow, uint32_t timestampHigh,
                                                             uint32_t sequence);
// fileName: a 64-byte block.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Input_PlaybackData(P2pClientHandle handle, const char* peer,
                                                               const char* fileName, uint32_t kind,
                                                               uint32_t length, const void* data, uint16_t position);
// Platform requests. out: 64 bytes.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Get_Device_License(P2pClientHandle handle, const char* cameraId,
                                                               char* out);
// The list exports hand out arrays that the library allocates.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_GetOrgList(P2pClientHandle handle, uint32_t* count, void** array);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_GetDevList(P2pClientHandle handle, uint32_t since, uint32_t id,
                                                       uint32_t* count, void** array, uint32_t unused);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_GetObjList(P2pClientHandle handle, uint32_t key, uint32_t* count,
                                                       void** array);
// records: count records of 133 bytes.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_ActivateDev(P2pClientHandle handle, uint32_t count,
                                                        const void* records);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_AddSubUser(P2pClientHandle handle, const void* record);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_GetRoleId(P2pClientHandle handle, uint32_t* roleId);
// device: a 202-byte platform device record.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Input_DeviceInfo(P2pClientHandle handle, const void* device);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_QueryDeviceVersion(P2pClientHandle handle, uint32_t kind,
                                                               const char* deviceId, char* out);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_QueryUpgradeAddr(P2pClientHandle handle, uint32_t kind, char* address,
                                                             uint16_t* port);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_QueryAssistSvrAddr(P2pClientHandle handle, uint32_t type,
                                                               const char* name, char* out);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Detect_Image(P2pClientHandle handle, uint32_t a1, uint32_t a2,
                                                         uint32_t a3);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Modify_UserPwd(P2pClientHandle handle, const char* user,
                                                           const char* oldPassword, const char* newPassword);
// Feature list of a device: count out, entries to out.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Query_DeviceFeature(P2pClientHandle handle, const char* deviceId,
                                                                uint32_t* count, void* out);
// Master of a device: master text (64 bytes) to master, slave flag to slaveFlag.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Query_DeviceMaster(P2pClientHandle handle, const char* deviceId,
                                                               const char* second, char* master,
                                                               uint32_t* slaveFlag);
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_Add_Device_Feature(P2pClientHandle handle, const char* deviceId,
                                                               uint32_t value, const char* text);
// A one-shot create-user request to the default platform server; needs no
// client. out (128 bytes) gets the answer's two texts when flag is set.
VELKO_EXPORT int32_t STDCALL P2P_Client_SDK_CreateNewUser(uint32_t unused, const char* user, const char* password,
                                                          uint32_t flag, char* out);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(P2pInitParam_S) == 132, "P2pInitParam_S is 132 bytes");
static_assert(sizeof(P2pStreamDescr_S) == 195, "P2pStreamDescr_S is 195 bytes");
static_assert(offsetof(P2pStreamDescr_S, digest) == 80, "digest at 80");
static_assert(offsetof(P2pStreamDescr_S, vframeRate) == 116, "vframeRate at 116");
static_assert(offsetof(P2pStreamDescr_S, videoWidth) == 121, "video width at 121");
static_assert(offsetof(P2pStreamDescr_S, aSampleBit) == 137, "aSampleBit at 137");
static_assert(offsetof(P2pStreamDescr_S, sps) == 143, "sps at 143");
static_assert(offsetof(P2pStreamDescr_S, pps) == 179, "pps at 179");
static_assert(offsetof(P2pStreamDescr_S, streamNumber) == 187, "stream number at 187");
static_assert(offsetof(P2pStreamDescr_S, streamHandle) == 191, "stream handle at 191");
static_assert(sizeof(P2pPwdCheck_S) == 116, "P2pPwdCheck_S is 116 bytes");
static_assert(offsetof(P2pPwdCheck_S, number) == 68, "number at 68");
static_assert(offsetof(P2pPwdCheck_S, requestType) == 76, "request type at 76");
static_assert(offsetof(P2pPwdCheck_S, digest) == 80, "digest at 80");
static_assert(sizeof(P2pFrameHead_S) == 16, "P2pFrameHead_S is 16 bytes");
#endif
