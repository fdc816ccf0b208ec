// The client object: one per initialised client. It owns the platform
// protocol object and the client's session layer, keeps the application's
// callbacks, and carries out every export's operation.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "IPlatformProto.h"
#include "p2p_client_sdk.h"
#include "p2p_identity.h"
#include "p2p_lock.h"
#include "p2p_log_upload.h"
#include "p2p_msg_client.h"
#include "p2p_session.h"
#include "p2p_stream_host.h"
#include "platform_options.h"

// Client roles (mapped from the client type by Init).
constexpr uint32_t kP2pRoleDevice = 1;
constexpr uint32_t kP2pRoleApp = 4;

// Values the client object takes from the library's settings.
struct P2pClientSettings {
    std::string platformHost;      // built-in platform server: host name ...
    std::string platformIp;        // ... and its IPv4 address
    uint32_t stopSettleMs = 0;     // pause after raising the stop flags
    uint32_t protoReleaseMs = 0;   // pause between protocol uninit and release
    P2pStreamOptions streams;      // waits of the live stream requests
    PlatformProtoOptions platform; // ports and waits of the platform protocol
    P2pLogUploadOptions upload;    // the log upload's waits, limits and default server
};

class P2PClientHandler {
public:
    P2PClientHandler(const P2pInitParam_S& param, uint32_t role, const char* localIp, const std::string& logDir,
                     P2pIdentity_S* identity, const P2pClientSettings& settings);
    virtual ~P2PClientHandler();
    P2PClientHandler(const P2PClientHandler&) = delete;
    P2PClientHandler& operator=(const P2PClientHandler&) = delete;

    virtual int Init();
    virtual int Start(const char* peerId, const char* secondText);
    virtual int Register(uint32_t a1, uint32_t a2);
    virtual int UnRegister();
    virtual int NetworkDetect();
    virtual int GetDevList(uint32_t since, uint32_t id, uint32_t* count, void** array);
    virtual int GetObjList(uint32_t key, uint32_t* count, void** array);
    virtual int GetOrgList(uint32_t* count, void** array);
    virtual int SetStatusCB(P2pStatusCallback cb, void* user);
    virtual int SetMsgCB(P2pMessageCallback cb, void* user);
    virtual int ConnectPeer(const char* peer);
    virtual int DisconnectPeer(const char* peer);
    virtual int GetSessionStatus(const char* peer, uint32_t* status);
    virtual int StartPlayback(const char* peer, const char* fileName, P2pRecordDataCallback cb, void* user,
                              uint32_t zero, uint32_t number, const char* password, P2pRecordDataCallbackV2 cb2);
    virtual int StopPlayback(const char* peer, const char* fileName);
    virtual int StartDownload(const char* peer, const char* fileName, P2pRecordDataCallback cb, void* user,
                              uint32_t zero, uint32_t number, const char* password);
    virtual int StopDownload(const char* peer, const char* fileName);
    virtual int OpenStream(const char* peer, P2pStreamDescr_S* request, P2pStreamCallback cb, void* user,
                           void* context, uint32_t zero, const char* password, uint32_t resolution);
    virtual int RemoteCloseStream(const char* peer, const P2pStreamDescr_S* request);
    virtual int RemoteClosePlaybackStream(const char* peer);
    virtual int RemoteCloseDownloadStream(const char* peer);
    virtual int GetStreamStatus(const P2pStreamDescr_S* request, uint32_t* state);
    virtual int InputFrameData(uint32_t streamHandle, uint32_t kind, uint32_t length, const void* data,
                               uint32_t tsLow, uint32_t tsHigh, uint32_t sequence);
    virtual int InputPlaybackData(const char* peer, const char* fileBlock, uint32_t kind, uint32_t length,
                                  const void* data, uint16_t position);
    virtual int SetupStreamRes(uint32_t count, P2pStreamDescr_S* array);
    virtual int ReleaseStreamRes(uint32_t streamHandle);
    virtual int GetLocalStreamDescr(void** arrayOut);
    virtual int UpdateStreamRes(const P2pStreamDescr_S* description);
    // capacity: records array holds; 0 takes *count on entry when it is 1..6,
    // else room for two (main and sub stream).
    virtual int GetStreamDescr(const char* peer, uint32_t* count, P2pStreamDescr_S* array, uint32_t capacity = 0);
    virtual int SwitchStream(const char* peer, const P2pStreamDescr_S* oldRequest,
                             const P2pStreamDescr_S* newRequest, const char* password, uint32_t resolution);
    // replace: put the digest of the plain password in place of the password
    // (Deliver_Msg_New).
    virtual int DeliverMsg(const char* peer, uint32_t type, const void* body, uint32_t length, int replace = 0);
    virtual int InputDeviceInfo(const PlatformDevice* device);
    virtual int ActivateDev(uint32_t count, const PlatformActivateRec* records);
    virtual int CreateUser(const char* user, const char* password);
    virtual int AddSubUser(const void* record);
    virtual int GetRoleId(uint32_t* roleId);
    virtual int DeleteStream(void* record);
    virtual int QueryDeviceVersion(uint32_t kind, const char* deviceId, char* out);
    virtual int QueryUpgradeAddr(uint32_t kind, char* address, uint16_t* port);
    virtual int QueryAssistSvrAddr(const char* name, uint32_t type, char* out);
    virtual int GetDeviceLicense(const char* cameraId, char* out);
    virtual int DetectImage(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5);
    virtual int ModifyUserPwd(const char* user, const char* oldPassword, const char* newPassword);
    virtual int QueryDeviceFeature(const char* deviceId, const char* second, void* out, uint32_t* count,
                                   uint32_t flag);
    virtual int AddDeviceFeature(const char* deviceId, uint32_t value, const char* text);

    // Raises the stop flags, closes every session and releases the protocol
    // object; every thread the client started has ended on return.
    void Stop();
    // Stop has begun.
    bool stopping() const { return m_stop.load(); }

    // Starts the log upload (at most one a minute).
    void StartLogUpload();
    int LogUploads() const { return m_upload ? m_upload->Started() : 0; }

    // Called after the session layer closed a session with the peer.
    void p2p_on_session_close(const char* peer);

    // Hooks handed to the protocol object and to the session layer.
    static int32_t STDCALL OnPlatformEvent(uint32_t event, uintptr_t a, uintptr_t b, void* client);
    static int OnPeerData(const char* peer, const uint8_t* data, uint32_t length, void* client);
    static void OnSessionClose(const char* peer, void* client);

    // The application's callbacks as they are set now.
    void Callbacks(P2pStatusCallback* statusCb, void** statusUser, P2pMessageCallback* msgCb, void** msgUser);
    // The peer message side: dispatcher host, playback and download receivers.
    P2pClientMsgHost& msg() { return *m_msg; }
    // The live streams of this client.
    P2pStreamCenter& streams() { return *m_streams; }

    uint32_t role() const { return m_role; }
    uint32_t clientType() const { return m_param.type; }
    const std::string& logDir() const { return m_logDir; }
    IPlatformProto* proto() const { return m_proto; }
    P2pSessionLayer* sessions() const { return m_sessions; }

private:
    bool IsAppType() const { return (m_param.type & 0x10) != 0; }
    int ResolveServerList();
    int FillBuiltInServer();
    int DispatchPeerData(const char* peer, const uint8_t* data, uint32_t length);

    // Logs a peer's session status when it differs from the one last logged
    // for it: the application asks every few seconds per camera.
    void LogStatusChange(const char* peer, uint32_t status);

    std::mutex m_statusLogMutex;
    std::map<std::string, uint32_t> m_loggedStatus;  // guarded by m_statusLogMutex

    const uint32_t m_role;
    const std::string m_logDir;
    const std::string m_identityPath;
    P2pIdentity_S* const m_identity;   // owned by the client list entry
    const P2pClientSettings m_settings;
    P2pInitParam_S m_param;            // copy of the init record
    char m_localIp[16];                // at most 15 characters
    const uint32_t m_addressId = 0xFFFFFFFFu;

    std::mutex m_cbMutex;              // guards the four callback fields
    P2pStatusCallback m_statusCb = nullptr;
    void* m_statusUser = nullptr;
    P2pMessageCallback m_msgCb = nullptr;
    void* m_msgUser = nullptr;

    CsLock m_streamLock;               // guards the stream list
    CsLock m_recordLock;               // guards the record receiver list
    std::mutex m_savedLock;            // guards the saved answers

    std::atomic<bool> m_stop{false};
    IPlatformProto* m_proto = nullptr;       // created by Init, released by Stop
    P2pSessionLayer* m_sessions = nullptr;   // created with the object
    std::string m_peerId;                    // device role: listen identifier
    std::string m_secondText;                // device role: second identity text
    // Peer messages; outlives the session layer's threads (destroyed after
    // the destructor's body has closed every session).
    std::unique_ptr<P2pStreamMsgHost> m_msg;
    // The log upload; stopped by Stop before the protocol object goes.
    std::unique_ptr<P2pLogUpload> m_upload;
    // Live streams; destroyed before m_msg (their tasks send through it).
    std::unique_ptr<P2pStreamCenter> m_streams;
};

// Creates the protocol object for platform type 1; null for any other type.
IPlatformProto* CreatePlatformProto(uint32_t platformType, const P2pInitParam_S& param, P2pIdentity_S* identity,
                                    const std::string& identityPath, const char* localIp, uint32_t addressId,
                                    P2PClientHandler* client,
                                    const PlatformProtoOptions& options = PlatformProtoOptions());
