// The exported interface: each export checks its handle and arguments and
// forwards to the client object.
#include "p2p_client_sdk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "p2p_client_obj.h"
#include "p2p_log.h"
#include "p2p_runtime.h"
#include "p2p_session.h"

// Error code to text table, ended by the {0, nullptr} entry, so a reader walks it until it meets a
// null text. Codes are grouped by hundreds: general failures near -1, argument errors from -100,
// socket and network errors from -200, stream errors from -300 and account errors from -400.
extern "C" const P2pSdkErrorText_S g_p2pSdkErrorTexts[] = {
    {-1, "return failed"},
    {-2, "create thread failed"},
    {-3, "time out"},
    {-4, "invalid state"},
    {-5, "heart beat timeout, disconnect"},
    {-6, "no such respongding object"},
    {-100, "the param size exceed!"},
    {-101, "invalid param input!"},
    {-200, "create socket failed"},
    {-201, "socket bind failed"},
    {-202, "socket send failed"},
    {-203, "get host by name failed"},
    {-204, "socket receive data failed"},
    {-205, "socket was closed"},
    {-206, "msg is not complete"},
    {-207, "udp blocked"},
    {-208, "upnp not init yet"},
    {-209, "turn nat test failed"},
    {-300, "too much stream callback"},
    {-301, "can not support different cb command"},
    {-302, "should init local stream resources first"},
    {-303, "can not apply stream"},
    {-304, "can not found such stream"},
    {-305, "there no receiver to accept this stream"},
    {-400, "username already exist"},
    {-401, "username or password wrong"},
    {-404, "Unknown error code"},
    {0, nullptr},
};

namespace {

// Turns an exported handle into the client object through the process-wide runtime. The macros
// below take a null result to mean the handle is unknown.
P2PClientHandler* Client(P2pClientHandle handle) { return P2pRuntime::Instance().Lookup(handle); }

// Only a null or empty peer string is refused here. Length and content are left to the client
// object.
bool BadPeer(const char* peer) { return !peer || peer[0] == '\0'; }

}  // namespace

// Declares a local named client in the calling function, so it can be used only once per scope and
// must come before any use of client. The caller's semicolon ends the if statement. An unknown
// handle gives P2P_ERR_INVALID_PARAM.
#define P2P_CLIENT_OR_FAIL(handle)                        \
    P2PClientHandler* client = Client(handle);            \
    if (!client) return P2P_ERR_INVALID_PARAM

// Same as above, but a bad peer also fails. A bad handle and a bad peer return the same code, so
// the caller cannot tell them apart.
#define P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer)         \
    P2PClientHandler* client = Client(handle);            \
    if (!client || BadPeer(peer)) return P2P_ERR_INVALID_PARAM

extern "C" {

// The export itself checks nothing. All checks on the init record, address and log directory are
// left to the runtime.
int32_t STDCALL P2P_Client_SDK_Init(const P2pInitParam_S* param, const char* localIp, const char* logDir,
                                    P2pClientHandle* out) {
    return P2pRuntime::Instance().Init(param, localIp, logDir, out);
}

// The handle is passed to the runtime as it is, and the runtime's code is returned unchanged.
int32_t STDCALL P2P_Client_SDK_UnInit(P2pClientHandle handle) { return P2pRuntime::Instance().UnInit(handle); }

// A null callback is passed through. Whether it clears the callback or is refused is decided by
// SetStatusCB.
int32_t STDCALL P2P_Client_SDK_Set_StatusCB(P2pClientHandle handle, P2pStatusCallback cb, void* user) {
    P2P_CLIENT_OR_FAIL(handle);
    return client->SetStatusCB(cb, user);
}

// Like the status callback, a null message callback is handed on unchecked.
int32_t STDCALL P2P_Client_SDK_Set_MsgCB(P2pClientHandle handle, P2pMessageCallback cb, void* user) {
    P2P_CLIENT_OR_FAIL(handle);
    return client->SetMsgCB(cb, user);
}

// The first and third arguments are ignored. The debug callback is set for the whole library
// rather than for one client, and this export always returns 0.
int32_t STDCALL P2P_Client_SDK_Set_DebugCB(uint32_t, P2pDebugCallback cb, uint32_t) {
    P2pRuntime::Instance().SetDebugCallback(cb);
    return 0;
}

// Takes only the names tested below; any other name returns P2P_ERR_INVALID_PARAM. Settings
// changes read the runtime's settings into a local, change one field and store the whole record
// back.
int32_t STDCALL P2P_Client_SDK_Set_Option(const char* name, const char* value) {
    if (!name || !value) return P2P_ERR_INVALID_PARAM;
    if (strcmp(name, "peerlink_init") == 0) {
        // Passed straight to the session layer; the value is not checked.
        p2p_session_set_connect_string(value);
        return 0;
    }
    if (strcmp(name, "locator_port") == 0) {
        char* end = nullptr;
        // Parses a base-ten port. "8000" gives 8000. "" fails because the first character is the
        // terminator, "80x" fails because end stops at 'x', and "70000" or "-1" fail the range
        // test. "0" is accepted, and so is leading whitespace, which strtol skips.
        long port = strtol(value, &end, 10);
        if (*value == '\0' || *end != '\0' || port < 0 || port > 65535) return P2P_ERR_INVALID_PARAM;
        P2pLibSettings settings = P2pRuntime::Instance().Settings();
        // The cast cannot lose bits, because the range test kept port within 0..65535.
        settings.platform.locatorPort = uint16_t(port);
        P2pRuntime::Instance().SetSettings(settings);
        return 0;
    }
    // The runtime's result is returned unchanged, so its own codes reach the caller.
    if (strcmp(name, "digest_tag") == 0) return P2pRuntime::Instance().SetDigestTag(value);
    // The two remaining names share one path: platform_host sets the host name and platform_ip
    // sets the IPv4 address. The value string is stored without any check.
    const bool host = strcmp(name, "platform_host") == 0;
    if (!host && strcmp(name, "platform_ip") != 0) return P2P_ERR_INVALID_PARAM;
    P2pLibSettings settings = P2pRuntime::Instance().Settings();
    (host ? settings.platformHost : settings.platformIp) = value;
    P2pRuntime::Instance().SetSettings(settings);
    return 0;
}

// Copies the identity problem text into why. snprintf cuts it to size-1 characters and always ends
// it with a terminator, since size is at least 1. The result is 1 when there is a problem, even if
// the text was cut short, and 0 with an empty why when there is none.
int32_t STDCALL P2P_Client_SDK_Get_IdentityProblem(char* why, uint32_t size) {
    if (!why || size == 0) return P2P_ERR_INVALID_PARAM;
    const std::string problem = p2p_identity_problem();
    snprintf(why, size, "%s", problem.c_str());
    return problem.empty() ? 0 : 1;
}

// Network detection runs first on every call. Any nonzero result from it is logged and turned into
// P2P_ERR_UDP_BLOCKED, which drops the detection's own code, and Register is then not attempted.
int32_t STDCALL P2P_Client_SDK_Register(P2pClientHandle handle, uint32_t a1, uint32_t a2) {
    P2P_CLIENT_OR_FAIL(handle);
    // A failed network detection is a failure like any other (negative).
    if (client->NetworkDetect() != 0) {
        p2p_log(P2P_LOG_ERROR, "p2p start failed!\n");
        return P2P_ERR_UDP_BLOCKED;
    }
    return client->Register(a1, a2);
}

int32_t STDCALL P2P_Client_SDK_UnRegister(P2pClientHandle handle) {
    P2P_CLIENT_OR_FAIL(handle);
    return client->UnRegister();
}

int32_t STDCALL P2P_Client_SDK_Connect_Peer(P2pClientHandle handle, const char* peer) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    return client->ConnectPeer(peer);
}

int32_t STDCALL P2P_Client_SDK_Close_Peer(P2pClientHandle handle, const char* peer) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    return client->DisconnectPeer(peer);
}

int32_t STDCALL P2P_Client_SDK_Get_Session_Status(P2pClientHandle handle, const char* peer, uint32_t* status) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    // The status pointer is checked only after the handle and peer have passed.
    if (!status) return P2P_ERR_INVALID_PARAM;
    return client->GetSessionStatus(peer, status);
}

int32_t STDCALL P2P_Client_SDK_Deliver_Msg(P2pClientHandle handle, const char* peer, uint32_t type,
                                           const void* body, uint32_t length) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    // A null body is allowed only when length is 0, so empty messages can be sent.
    if (!body && length) return P2P_ERR_INVALID_PARAM;
    return client->DeliverMsg(peer, type, body, length);
}

// Same checks as Deliver_Msg, but replace=1 makes the client put the digest of the plain password
// in place of the password.
int32_t STDCALL P2P_Client_SDK_Deliver_Msg_New(P2pClientHandle handle, const char* peer, uint32_t type,
                                               const void* body, uint32_t length) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!body && length) return P2P_ERR_INVALID_PARAM;
    return client->DeliverMsg(peer, type, body, length, 1);
}

int32_t STDCALL P2P_Client_SDK_Get_StreamDescr(P2pClientHandle handle, const char* peer, uint32_t* count,
                                               P2pStreamDescr_S* array) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!count || !array) return P2P_ERR_INVALID_PARAM;
    // Leaves capacity at its default of 0, so the room in array comes from *count on entry. For
    // example, *count=4 gives room for four records, while 0 or 9 gives room for two.
    return client->GetStreamDescr(peer, count, array);
}

int32_t STDCALL P2P_Client_SDK_Open_Stream(P2pClientHandle handle, const char* peer, P2pStreamDescr_S* request,
                                           P2pStreamCallback cb, void* user, void* context, const char* password,
                                           uint32_t resolution) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!request) return P2P_ERR_INVALID_PARAM;
    // Only the request is checked; cb and password may be null. The unused zero argument is always
    // passed as 0.
    return client->OpenStream(peer, request, cb, user, context, 0, password, resolution);
}

int32_t STDCALL P2P_Client_SDK_Close_Stream(P2pClientHandle handle, const char* peer,
                                            const P2pStreamDescr_S* request) {
    // Unlike most peer exports, Close_Stream and Switch_Stream do not check the peer, so a null or
    // empty peer reaches the client object.
    P2P_CLIENT_OR_FAIL(handle);
    if (!request) return P2P_ERR_INVALID_PARAM;
    return client->RemoteCloseStream(peer, request);
}

int32_t STDCALL P2P_Client_SDK_Switch_Stream(P2pClientHandle handle, const char* peer,
                                             const P2pStreamDescr_S* oldRequest, const P2pStreamDescr_S* newRequest,
                                             const char* password, uint32_t resolution) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!oldRequest || !newRequest) return P2P_ERR_INVALID_PARAM;
    return client->SwitchStream(peer, oldRequest, newRequest, password, resolution);
}

// The fourth argument is ignored.
int32_t STDCALL P2P_Client_SDK_Get_StreamStatus(P2pClientHandle handle, const P2pStreamDescr_S* request,
                                                uint32_t* state, uint32_t) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!request || !state) return P2P_ERR_INVALID_PARAM;
    return client->GetStreamStatus(request, state);
}

int32_t STDCALL P2P_Client_SDK_Start_Playback(P2pClientHandle handle, const char* peer, const char* fileName,
                                              P2pRecordDataCallback cb, void* user, uint32_t number,
                                              const char* password) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!cb || !fileName) return P2P_ERR_INVALID_PARAM;
    // The V1 export passes its callback in the first slot and null in the V2 slot.
    // Start_Playback_V2 does the reverse. Since cb was checked, StartPlayback always gets exactly
    // one non-null callback.
    return client->StartPlayback(peer, fileName, cb, user, 0, number, password, nullptr);
}

int32_t STDCALL P2P_Client_SDK_Start_Playback_V2(P2pClientHandle handle, const char* peer, const char* fileName,
                                                 P2pRecordDataCallbackV2 cb, void* user, uint32_t number,
                                                 const char* password) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!cb || !fileName) return P2P_ERR_INVALID_PARAM;
    return client->StartPlayback(peer, fileName, nullptr, user, 0, number, password, cb);
}

int32_t STDCALL P2P_Client_SDK_Stop_Playback(P2pClientHandle handle, const char* peer, const char* fileName) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!fileName) return P2P_ERR_INVALID_PARAM;
    return client->StopPlayback(peer, fileName);
}

int32_t STDCALL P2P_Client_SDK_Start_Download(P2pClientHandle handle, const char* peer, const char* fileName,
                                              P2pRecordDataCallback cb, void* user, uint32_t number,
                                              const char* password) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!cb || !fileName) return P2P_ERR_INVALID_PARAM;
    return client->StartDownload(peer, fileName, cb, user, 0, number, password);
}

int32_t STDCALL P2P_Client_SDK_Stop_Download(P2pClientHandle handle, const char* peer, const char* fileName) {
    P2P_CLIENT_AND_PEER_OR_FAIL(handle, peer);
    if (!fileName) return P2P_ERR_INVALID_PARAM;
    return client->StopDownload(peer, fileName);
}

int32_t STDCALL P2P_Client_SDK_Enable_StreamRes(P2pClientHandle handle, uint32_t count, P2pStreamDescr_S* array) {
    P2P_CLIENT_OR_FAIL(handle);
    // A count of 0 may come with a null array.
    if (count && !array) return P2P_ERR_INVALID_PARAM;
    return client->SetupStreamRes(count, array);
}

int32_t STDCALL P2P_Client_SDK_Disable_StreamRes(P2pClientHandle handle, uint32_t streamHandle) {
    P2P_CLIENT_OR_FAIL(handle);
    // Stream handle 0 is refused here and in Input_StreamData, so 0 never names a stream at this
    // interface.
    if (streamHandle == 0) return P2P_ERR_INVALID_PARAM;
    return client->ReleaseStreamRes(streamHandle);
}

int32_t STDCALL P2P_Client_SDK_Update_StreamRes(P2pClientHandle handle, const P2pStreamDescr_S* description) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!description) return P2P_ERR_INVALID_PARAM;
    return client->UpdateStreamRes(description);
}

int32_t STDCALL P2P_Client_SDK_Input_StreamData(P2pClientHandle handle, uint32_t streamHandle, uint32_t kind,
                                                uint32_t length, const void* data, uint32_t timestampLow,
                                                uint32_t timestampHigh, uint32_t sequence) {
    P2P_CLIENT_OR_FAIL(handle);
    // The frame is refused when the handle is 0, or when data is null but length is not 0.
    if (streamHandle == 0 || (!data && length)) return P2P_ERR_INVALID_PARAM;
    return client->InputFrameData(streamHandle, kind, length, data, timestampLow, timestampHigh, sequence);
}

int32_t STDCALL P2P_Client_SDK_Input_PlaybackData(P2pClientHandle handle, const char* peer, const char* fileName,
                                                  uint32_t kind, uint32_t length, const void* data,
                                                  uint16_t position) {
    // Peer and file name are not checked here; only the data pointer is checked against length.
    P2P_CLIENT_OR_FAIL(handle);
    if (!data && length) return P2P_ERR_INVALID_PARAM;
    return client->InputPlaybackData(peer, fileName, kind, length, data, position);
}

int32_t STDCALL P2P_Client_SDK_Get_Device_License(P2pClientHandle handle, const char* cameraId, char* out) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!cameraId || !out) return P2P_ERR_INVALID_PARAM;
    return client->GetDeviceLicense(cameraId, out);
}

// Neither count nor array is checked for null here. GetDevList and GetObjList below do the same,
// and GetDevList also ignores its last argument.
int32_t STDCALL P2P_Client_SDK_GetOrgList(P2pClientHandle handle, uint32_t* count, void** array) {
    P2P_CLIENT_OR_FAIL(handle);
    return client->GetOrgList(count, array);
}

int32_t STDCALL P2P_Client_SDK_GetDevList(P2pClientHandle handle, uint32_t since, uint32_t id, uint32_t* count,
                                          void** array, uint32_t) {
    P2P_CLIENT_OR_FAIL(handle);
    return client->GetDevList(since, id, count, array);
}

int32_t STDCALL P2P_Client_SDK_GetObjList(P2pClientHandle handle, uint32_t key, uint32_t* count, void** array) {
    P2P_CLIENT_OR_FAIL(handle);
    return client->GetObjList(key, count, array);
}

int32_t STDCALL P2P_Client_SDK_ActivateDev(P2pClientHandle handle, uint32_t count, const void* records) {
    P2P_CLIENT_OR_FAIL(handle);
    // The records pointer is cast to the platform record type with no null or count check.
    return client->ActivateDev(count, static_cast<const PlatformActivateRec*>(records));
}

int32_t STDCALL P2P_Client_SDK_AddSubUser(P2pClientHandle handle, const void* record) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!record) return P2P_ERR_INVALID_PARAM;
    return client->AddSubUser(record);
}

int32_t STDCALL P2P_Client_SDK_GetRoleId(P2pClientHandle handle, uint32_t* roleId) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!roleId) return P2P_ERR_INVALID_PARAM;
    return client->GetRoleId(roleId);
}

int32_t STDCALL P2P_Client_SDK_Input_DeviceInfo(P2pClientHandle handle, const void* device) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!device) return P2P_ERR_INVALID_PARAM;
    return client->InputDeviceInfo(static_cast<const PlatformDevice*>(device));
}

int32_t STDCALL P2P_Client_SDK_QueryDeviceVersion(P2pClientHandle handle, uint32_t kind, const char* deviceId,
                                                  char* out) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!deviceId || !out) return P2P_ERR_INVALID_PARAM;
    return client->QueryDeviceVersion(kind, deviceId, out);
}

int32_t STDCALL P2P_Client_SDK_QueryUpgradeAddr(P2pClientHandle handle, uint32_t kind, char* address,
                                                uint16_t* port) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!address || !port) return P2P_ERR_INVALID_PARAM;
    return client->QueryUpgradeAddr(kind, address, port);
}

// Note the order change: the export takes type before name, but the method takes name first. A
// null name becomes an empty string.
int32_t STDCALL P2P_Client_SDK_QueryAssistSvrAddr(P2pClientHandle handle, uint32_t type, const char* name,
                                                  char* out) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!out) return P2P_ERR_INVALID_PARAM;
    return client->QueryAssistSvrAddr(name ? name : "", type, out);
}

int32_t STDCALL P2P_Client_SDK_Detect_Image(P2pClientHandle handle, uint32_t a1, uint32_t a2, uint32_t a3) {
    P2P_CLIENT_OR_FAIL(handle);
    // The two extra method arguments are always 0.
    return client->DetectImage(a1, a2, a3, 0, 0);
}

int32_t STDCALL P2P_Client_SDK_Modify_UserPwd(P2pClientHandle handle, const char* user, const char* oldPassword,
                                              const char* newPassword) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!user || !oldPassword || !newPassword) return P2P_ERR_INVALID_PARAM;
    return client->ModifyUserPwd(user, oldPassword, newPassword);
}

int32_t STDCALL P2P_Client_SDK_Query_DeviceFeature(P2pClientHandle handle, const char* deviceId, uint32_t* count,
                                                   void* out) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!deviceId || !count || !out) return P2P_ERR_INVALID_PARAM;
    // Query_DeviceFeature and Query_DeviceMaster share QueryDeviceFeature, and the last argument
    // picks the form: 0 here with no second text, 1 for the master query.
    return client->QueryDeviceFeature(deviceId, nullptr, out, count, 0);
}

int32_t STDCALL P2P_Client_SDK_Query_DeviceMaster(P2pClientHandle handle, const char* deviceId, const char* second,
                                                  char* master, uint32_t* slaveFlag) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!deviceId || !master) return P2P_ERR_INVALID_PARAM;
    // The master buffer is passed as out and slaveFlag as count. Neither slaveFlag nor second is
    // checked for null.
    return client->QueryDeviceFeature(deviceId, second, master, slaveFlag, 1);
}

int32_t STDCALL P2P_Client_SDK_Add_Device_Feature(P2pClientHandle handle, const char* deviceId, uint32_t value,
                                                  const char* text) {
    P2P_CLIENT_OR_FAIL(handle);
    if (!deviceId || !text) return P2P_ERR_INVALID_PARAM;
    return client->AddDeviceFeature(deviceId, value, text);
}

// Needs no client handle, and the first argument is ignored. Works from the runtime's current
// settings, and all argument checks are left to p2p_create_new_user.
int32_t STDCALL P2P_Client_SDK_CreateNewUser(uint32_t, const char* user, const char* password, uint32_t flag,
                                             char* out) {
    return p2p_create_new_user(P2pRuntime::Instance().Settings(), user, password, flag, out);
}

}  // extern "C"
