/*
 * Joins the platform protocol object, the peer session layer, the stream message host, the stream
 * center and the log uploader into one client object. The constructor builds the message host, the
 * stream center, the session layer and the uploader. Init fills in the server list, then creates
 * the protocol object and hooks its events; Start hands the peer identity and this object's data
 * and close callbacks to the session layer. Most public calls pass through to the protocol object,
 * the stream center or the host's record manager. Callbacks are read and written under m_cbMutex,
 * and Stop tears everything down once.
 */
#include "p2p_client_obj.h"

#include <stdio.h>
#include <string.h>

#include "ProtoVNQPlatform.h"
#include "p2p_log.h"
#include "p2p_sys.h"

namespace {

// snprintf cuts the text to width-1 characters and terminates it whenever width is above zero; a
// null source becomes an empty string.
void CopyText(char* dst, size_t width, const char* src) {
    snprintf(dst, width, "%s", src ? src : "");
}

}  // namespace

// Only platform type 1 is known; any other type gives nullptr, which Init treats as a failure. The
// object made here is freed through release() in Stop, not through delete.
IPlatformProto* CreatePlatformProto(uint32_t platformType, const P2pInitParam_S& param, P2pIdentity_S* identity,
                                    const std::string& identityPath, const char* localIp, uint32_t addressId,
                                    P2PClientHandler* client, const PlatformProtoOptions& options) {
    if (platformType != 1) return nullptr;
    return new ProtoVNQPlatform(param, identity, identityPath, localIp, addressId, client, options);
}

P2PClientHandler::P2PClientHandler(const P2pInitParam_S& param, uint32_t role, const char* localIp,
                                   const std::string& logDir, P2pIdentity_S* identity,
                                   const P2pClientSettings& settings)
    : m_role(role),
      m_logDir(logDir),
      m_identityPath(p2p_identity_path(logDir)),
      m_identity(identity),
      m_settings(settings),
      m_param(param) {
    CopyText(m_localIp, sizeof(m_localIp), localIp);
    // The host must exist before the stream center, which holds a reference to it; set_streams
    // then links the host back to the center.
    m_msg.reset(new P2pStreamMsgHost(this));
    m_streams.reset(new P2pStreamCenter(
        *m_msg, m_streamLock, m_param.account, settings.streams,
        [this](uint32_t event, const uint8_t* body, uint32_t len) {
            // Stream events reach the application's status callback, read under the callback lock
            // through Callbacks; the body pointer goes out as the callback's uintptr_t argument,
            // and an event is dropped when no status callback is set.
            P2pStatusCallback scb;
            void* su;
            P2pMessageCallback mcb;
            void* mu;
            Callbacks(&scb, &su, &mcb, &mu);
            if (scb) scb(event, reinterpret_cast<uintptr_t>(body), len, su);
        }));
    m_msg->set_streams(m_streams.get());
    // The session layer lives until the destructor; Stop closes its sessions but keeps the layer.
    m_sessions = p2p_session_layer_create();
    m_upload.reset(new P2pLogUpload(
        logDir, m_param.account,
        [this](char* address, uint16_t* port) {
            // Runs on the upload thread, which Stop joins before the protocol object goes.
            return m_proto ? m_proto->get_log_server_addr(address, port) : -1;
        },
        settings.upload));
}

P2PClientHandler::~P2PClientHandler() {
    // Stop closes the sessions, joins the upload thread and releases the protocol object before
    // the stream center and the session layer are freed.
    Stop();
    // The stream tasks stop while their peer writes can still reach the layer.
    m_msg->set_streams(nullptr);
    m_streams.reset();
    p2p_session_layer_destroy(m_sessions);
    m_sessions = nullptr;
}

// Resolves each stored server that has no address. In the app role, entries with an empty domain
// are skipped; in the device role, such an entry is still resolved. The first failed lookup
// returns P2P_ERR_RESOLVE, and entries resolved before it stay written. The list is saved after
// each resolved entry; a failed save is only logged. The loop stops at kP2pMaxServers even when
// serverCount claims more.
int P2PClientHandler::ResolveServerList() {
    bool app = m_role == kP2pRoleApp;
    int count = m_identity->serverCount;
    for (int i = 0; i < count && i < kP2pMaxServers; ++i) {
        P2pServerEntry& e = m_identity->servers[i];
        if (app && e.domain[0] == '\0') continue;
        if (e.ip[0] != '\0') continue;
        p2p_log(P2P_LOG_INFO, "lbs ip is empty , something must be wrong!!!\n");
        char ip[16] = {0};
        if (sock_resolve_ipv4(e.domain, ip) != 0) {
            p2p_log(P2P_LOG_ERROR, "P2PClientHandler::can not get stunserver!!!!\n");
            return P2P_ERR_RESOLVE;
        }
        CopyText(e.ip, sizeof(e.ip), ip);
        if (p2p_identity_write_servers(m_identityPath, *m_identity) != 0) {
            p2p_log(P2P_LOG_ERROR, "write server list to [%s] failed\n", m_identityPath.c_str());
        }
    }
    return 0;
}

// For example, with two entries where the first has an address but no domain and the second has a
// domain but no address, no entry has both. The list is then replaced by one built-in entry.
int P2PClientHandler::FillBuiltInServer() {
    // The built-in entry is used only when the stored list has no server
    // with an address; a list whose first entry has no domain keeps its
    // other entries.
    int count = m_identity->serverCount;
    for (int i = 0; i < count && i < kP2pMaxServers; ++i) {
        if (m_identity->servers[i].domain[0] != '\0' && m_identity->servers[i].ip[0] != '\0') return 0;
    }
    const std::string& host = m_settings.platformHost;
    char ip[16] = {0};
    // When the host is empty or cannot be resolved, the configured platformIp is used instead; if
    // that is empty too, the entry ends up with an empty address.
    if (host.empty() || sock_resolve_ipv4(host.c_str(), ip) != 0) {
        p2p_log(P2P_LOG_ERROR, "P2PClientHandler::can not get stunserver from static array, index:%d, name:%s\n", 0,
                host.c_str());
        CopyText(ip, sizeof(ip), m_settings.platformIp.c_str());
    }
    P2pServerEntry& e = m_identity->servers[0];
    memset(&e, 0, sizeof(e));
    CopyText(e.ip, sizeof(e.ip), ip);
    p2p_log(P2P_LOG_INFO, "get lbs ip:%s\n", e.ip);
    CopyText(e.domain, sizeof(e.domain), host.c_str());
    m_identity->serverCount = 1;
    // Later slots are zeroed so that entries from the old list cannot appear again beyond the new
    // count of 1.
    for (int i = 1; i < kP2pMaxServers; ++i) memset(&m_identity->servers[i], 0, sizeof(P2pServerEntry));
    if (p2p_identity_write_servers(m_identityPath, *m_identity) != 0) {
        p2p_log(P2P_LOG_ERROR, "write server list to [%s] failed\n", m_identityPath.c_str());
    }
    return 0;
}

int P2PClientHandler::Init() {
    p2p_log(P2P_LOG_INFO, "*****************sdk compile time[%s:%s]**************\n", __DATE__, __TIME__);
    // The server list must be complete before the protocol object is made, because that object is
    // given m_identity.
    int rc = ResolveServerList();
    if (rc != 0) return rc;
    if (IsAppType()) FillBuiltInServer();

    m_proto = CreatePlatformProto(1, m_param, m_identity, m_identityPath, m_localIp, m_addressId, this,
                                  m_settings.platform);
    if (!m_proto) {
        p2p_log(P2P_LOG_ASSERT, "%s(%d)-%s%s", "p2p_client_obj", __LINE__, "", "Assertion failure!\n");
        return P2P_ERR_FAILED;
    }
    // When init fails, m_proto stays set and no event callback is hooked; Stop still releases the
    // object.
    rc = m_proto->init(0, 0);
    if (rc != 0) return rc;
    m_proto->set_event_callback(&P2PClientHandler::OnPlatformEvent, this);
    return 0;
}

// Returns 1 on any failure from session init. The identity pointers given to the layer point into
// member strings that stay unchanged until the next Start.
int P2PClientHandler::Start(const char* peerId, const char* secondText) {
    m_peerId = peerId ? peerId : "";
    m_secondText = secondText ? secondText : "";
    p2p_session_set_identity(m_sessions, m_peerId.c_str(), m_secondText.c_str());
    return p2p_session_init(m_sessions, &P2PClientHandler::OnPeerData, &P2PClientHandler::OnSessionClose, this) != 0
               ? 1
               : 0;
}

void P2PClientHandler::Stop() {
    // exchange makes the teardown run only once, whether from an explicit Stop or from the
    // destructor; a second caller returns at once, even while the first is still working.
    if (m_stop.exchange(true)) return;
    if (m_settings.stopSettleMs) sys_sleep_ms(m_settings.stopSettleMs);
    p2p_session_close_all(m_sessions);
    // The upload thread reads m_proto through its address callback, so it is joined before the
    // protocol object is uninitialised and released.
    if (m_upload) m_upload->Stop();
    if (m_proto) {
        m_proto->uninit();
        if (m_settings.protoReleaseMs) sys_sleep_ms(m_settings.protoReleaseMs);
        m_proto->release();
        // With m_proto null, every forwarding call below returns P2P_ERR_INVALID_STATE.
        m_proto = nullptr;
    }
}

int P2PClientHandler::Register(uint32_t a1, uint32_t a2) {
    return m_proto ? m_proto->Register(a1, a2) : P2P_ERR_INVALID_STATE;
}

int P2PClientHandler::UnRegister() { return 0; }

int P2PClientHandler::NetworkDetect() {
    // A device starts listening for peers before the detection runs. The result is 1 on any
    // detection failure.
    if (m_role == kP2pRoleDevice) p2p_b_device_listen(m_sessions);
    return p2p_network_detect(m_sessions) != 0 ? 1 : 0;
}

int P2PClientHandler::GetDevList(uint32_t since, uint32_t id, uint32_t* count, void** array) {
    // The list queries are open to the app role only; other roles get P2P_ERR_INVALID_PARAM before
    // the protocol object is checked.
    if (!IsAppType()) return P2P_ERR_INVALID_PARAM;
    return m_proto ? m_proto->get_device_list(since, id, count, array) : P2P_ERR_INVALID_STATE;
}

int P2PClientHandler::GetObjList(uint32_t key, uint32_t* count, void** array) {
    if (!IsAppType()) return P2P_ERR_INVALID_PARAM;
    return m_proto ? m_proto->get_obj_list(key, count, array) : P2P_ERR_INVALID_STATE;
}

int P2PClientHandler::GetOrgList(uint32_t* count, void** array) {
    if (!IsAppType()) return P2P_ERR_INVALID_PARAM;
    return m_proto ? m_proto->get_org_list(count, array) : P2P_ERR_INVALID_STATE;
}

int P2PClientHandler::SetStatusCB(P2pStatusCallback cb, void* user) {
    // A null callback is ignored and returns 0, so the callback already set stays in place; the
    // same holds in SetMsgCB.
    if (!cb) return 0;
    std::lock_guard<std::mutex> lk(m_cbMutex);
    m_statusCb = cb;
    m_statusUser = user;
    return 0;
}

int P2PClientHandler::SetMsgCB(P2pMessageCallback cb, void* user) {
    if (!cb) return 0;
    std::lock_guard<std::mutex> lk(m_cbMutex);
    m_msgCb = cb;
    m_msgUser = user;
    return 0;
}

int P2PClientHandler::ConnectPeer(const char* peer) {
    // Any non-negative session result counts as success.
    return p2p_session_connect(m_sessions, peer) >= 0 ? 0 : P2P_ERR_FAILED;
}

int P2PClientHandler::DisconnectPeer(const char* peer) {
    p2p_log(P2P_LOG_INFO, "client object: the peer to dis-connect is :%s\n", peer);
    p2p_session_cancel_connect(m_sessions, peer);  // a connect under way ends too
    uint32_t state = 0;
    // Only an established session is closed; a peer with no session, or in any other state, needs
    // only the cancel above. The result is always 0.
    if (p2p_session_find(m_sessions, peer, &state) == 0 && state == kP2pSessionEstablished) {
        p2p_session_close(m_sessions, peer);
    }
    return 0;
}

int P2PClientHandler::GetSessionStatus(const char* peer, uint32_t* status) {
    uint32_t state = 0;
    // A peer the layer does not know reports P2P_SESSION_NONE. The call still returns 0, and the
    // status is written only when status is non-null.
    uint32_t result = p2p_session_peek(m_sessions, peer, &state) == 0 ? state : uint32_t(P2P_SESSION_NONE);
    if (status) *status = result;
    if (peer) LogStatusChange(peer, result);
    return 0;
}

// Logs a peer's status only when it differs from the last status logged for that peer, so polling
// the same state does not flood the log.
void P2PClientHandler::LogStatusChange(const char* peer, uint32_t status) {
    // Peers asked about are the application's cameras; a list far beyond any
    // camera count is started afresh, so it never grows without bound.
    constexpr size_t kMaxRemembered = 4096;
    {
        std::lock_guard<std::mutex> lk(m_statusLogMutex);
        auto it = m_loggedStatus.find(peer);
        if (it != m_loggedStatus.end() && it->second == status) return;
        // The whole map is cleared only when a new peer arrives and the map already holds
        // kMaxRemembered entries; known peers never trigger a clear.
        if (it == m_loggedStatus.end() && m_loggedStatus.size() >= kMaxRemembered) m_loggedStatus.clear();
        m_loggedStatus[peer] = status;
    }
    // The log line is written after the lock is released.
    p2p_log(P2P_LOG_INFO, "get peer[%s] session status[%d]\n", peer, int(status));
}

// The unnamed argument is ignored. Playback and download share the record manager and differ only
// in the mode passed, and only playback carries the second callback.
int P2PClientHandler::StartPlayback(const char* peer, const char* fileName, P2pRecordDataCallback cb, void* user,
                                    uint32_t, uint32_t number, const char* password, P2pRecordDataCallbackV2 cb2) {
    return m_msg->Records().Start(peer, fileName, cb, cb2, user, number, password, P2P_RECORD_PLAYBACK);
}
int P2PClientHandler::StopPlayback(const char* peer, const char* fileName) {
    return m_msg->Records().Stop(peer, fileName, P2P_RECORD_PLAYBACK);
}
int P2PClientHandler::StartDownload(const char* peer, const char* fileName, P2pRecordDataCallback cb, void* user,
                                    uint32_t, uint32_t number, const char* password) {
    return m_msg->Records().Start(peer, fileName, cb, nullptr, user, number, password, P2P_RECORD_DOWNLOAD);
}
int P2PClientHandler::StopDownload(const char* peer, const char* fileName) {
    return m_msg->Records().Stop(peer, fileName, P2P_RECORD_DOWNLOAD);
}
int P2PClientHandler::OpenStream(const char* peer, P2pStreamDescr_S* request, P2pStreamCallback cb, void* user,
                                 void* context, uint32_t, const char* password, uint32_t resolution) {
    return m_streams->OpenStream(peer, request, cb, user, context, password, resolution);
}
int P2PClientHandler::RemoteCloseStream(const char* peer, const P2pStreamDescr_S* request) {
    return m_streams->RemoteCloseStream(peer, request);
}
int P2PClientHandler::RemoteClosePlaybackStream(const char* peer) {
    // Closes the peer's file stream on the playback channel; the download variant below uses the
    // download channel.
    return p2p_remote_close_file_stream(*m_msg, peer, P2P_CHANNEL_PLAYBACK);
}
int P2PClientHandler::RemoteCloseDownloadStream(const char* peer) {
    return p2p_remote_close_file_stream(*m_msg, peer, P2P_CHANNEL_DOWNLOAD);
}
int P2PClientHandler::GetStreamStatus(const P2pStreamDescr_S* request, uint32_t* state) {
    return m_streams->GetStreamStatus(request, state);
}
int P2PClientHandler::InputFrameData(uint32_t streamHandle, uint32_t kind, uint32_t length, const void* data,
                                     uint32_t tsLow, uint32_t tsHigh, uint32_t sequence) {
    return m_streams->InputFrameData(streamHandle, kind, length, data, tsLow, tsHigh, sequence);
}
int P2PClientHandler::InputPlaybackData(const char* peer, const char* fileBlock, uint32_t kind, uint32_t length,
                                        const void* data, uint16_t position) {
    return m_msg->Records().DeviceSend(peer, reinterpret_cast<const uint8_t*>(fileBlock), kind, length, data,
                                       position);
}
int P2PClientHandler::SetupStreamRes(uint32_t count, P2pStreamDescr_S* array) {
    return m_streams->SetupStreamRes(count, array);
}
int P2PClientHandler::ReleaseStreamRes(uint32_t streamHandle) { return m_streams->ReleaseStreamRes(streamHandle); }
int P2PClientHandler::GetLocalStreamDescr(void** arrayOut) { return m_streams->GetLocalStreamDescr(arrayOut); }
int P2PClientHandler::UpdateStreamRes(const P2pStreamDescr_S* description) {
    return m_streams->UpdateStreamRes(description);
}
int P2PClientHandler::GetStreamDescr(const char* peer, uint32_t* count, P2pStreamDescr_S* array, uint32_t capacity) {
    // A nonzero capacity passes through unchanged; only a zero capacity is derived from *count.
    if (capacity == 0) {
        // The export has no capacity argument: a count the caller sets on
        // entry is the room it gives, otherwise the room of two records that
        // the main program gives.
        capacity = (count && *count >= 1 && *count <= kStreamDescrCache) ? *count : kStreamDescrDefaultRoom;
    }
    return m_streams->GetStreamDescr(peer, count, array, capacity);
}
int P2PClientHandler::SwitchStream(const char* peer, const P2pStreamDescr_S* oldRequest,
                                   const P2pStreamDescr_S* newRequest, const char* password, uint32_t resolution) {
    return m_streams->SwitchStream(peer, oldRequest, newRequest, password, resolution);
}
int P2PClientHandler::DeleteStream(void* record) {
    if (!record) return P2P_ERR_INVALID_PARAM;
    // record: a P2pStreamRecord of this client's stream list.
    std::shared_ptr<P2pStreamRecord> found = m_streams->FindRecord(&static_cast<P2pStreamRecord*>(record)->descr);
    return found && found.get() == record ? m_streams->DeleteStream(found) : P2P_ERR_INVALID_PARAM;
}
int P2PClientHandler::DeliverMsg(const char* peer, uint32_t type, const void* body, uint32_t length, int replace) {
    // Any nonzero replace becomes true.
    return p2p_deliver_msg(*m_msg, peer, type, body, length, replace != 0);
}

// Copies the callbacks and their user pointers as one snapshot under the lock, so the caller can
// invoke them without holding it.
void P2PClientHandler::Callbacks(P2pStatusCallback* statusCb, void** statusUser, P2pMessageCallback* msgCb,
                                 void** msgUser) {
    std::lock_guard<std::mutex> lk(m_cbMutex);
    *statusCb = m_statusCb;
    *statusUser = m_statusUser;
    *msgCb = m_msgCb;
    *msgUser = m_msgUser;
}

int P2PClientHandler::InputDeviceInfo(const PlatformDevice* device) {
    return m_proto ? m_proto->input_device_info(device) : P2P_ERR_INVALID_STATE;
}

int P2PClientHandler::ActivateDev(uint32_t count, const PlatformActivateRec* records) {
    // Accepts 1 to 10 records, all with the same obj_id and obj_number as the first, and the first
    // number must not be empty.
    if (count < 1 || count > 10 || !records) return P2P_ERR_INVALID_PARAM;
    char first[65];
    CopyText(first, sizeof(first), records[0].obj_number);
    if (first[0] == '\0') {
        p2p_log(P2P_LOG_ERROR, "input invalid obj number!\n");
        return P2P_ERR_INVALID_PARAM;
    }
    for (uint32_t i = 1; i < count; ++i) {
        char other[65];
        // Numbers are cut to 64 characters before the comparison, so two numbers that differ only
        // after the 64th character count as equal.
        CopyText(other, sizeof(other), records[i].obj_number);
        if (records[i].obj_id != records[0].obj_id || strcmp(other, first) != 0) {
            p2p_log(P2P_LOG_ERROR, "activate device must be the same obj org id and obj_number once!\n");
            return P2P_ERR_INVALID_PARAM;
        }
    }
    return m_proto ? m_proto->activate_devices(count, records) : P2P_ERR_INVALID_STATE;
}

int P2PClientHandler::CreateUser(const char* user, const char* password) {
    return m_proto ? m_proto->create_new_user(user, password) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::AddSubUser(const void* record) {
    return m_proto ? m_proto->create_sub_user(record) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::GetRoleId(uint32_t* roleId) {
    return m_proto ? m_proto->get_role_id(roleId) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::QueryDeviceVersion(uint32_t kind, const char* deviceId, char* out) {
    return m_proto ? m_proto->query_device_version(kind, deviceId, out) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::QueryUpgradeAddr(uint32_t kind, char* address, uint16_t* port) {
    return m_proto ? m_proto->get_upgrade_addr(kind, address, port) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::QueryAssistSvrAddr(const char* name, uint32_t type, char* out) {
    return m_proto ? m_proto->QueryAssistSvrAddr(name, type, out) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::GetDeviceLicense(const char* cameraId, char* out) {
    return m_proto ? m_proto->GetDeviceLicense(cameraId, out) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::DetectImage(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) {
    return m_proto ? m_proto->image_detect(a1, a2, a3, a4, a5) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::ModifyUserPwd(const char* user, const char* oldPassword, const char* newPassword) {
    return m_proto ? m_proto->ModifyUserPwd(user, oldPassword, newPassword) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::QueryDeviceFeature(const char* deviceId, const char* second, void* out, uint32_t* count,
                                         uint32_t flag) {
    return m_proto ? m_proto->QueryDeviceFeature(deviceId, second, out, count, flag) : P2P_ERR_INVALID_STATE;
}
int P2PClientHandler::AddDeviceFeature(const char* deviceId, uint32_t value, const char* text) {
    return m_proto ? m_proto->add_feature(deviceId, value, text) : P2P_ERR_INVALID_STATE;
}

// Static event entry point of the protocol object; client is the handler registered in Init. The
// callbacks are copied under the lock and then called without it.
int32_t STDCALL P2PClientHandler::OnPlatformEvent(uint32_t event, uintptr_t a, uintptr_t b, void* client) {
    P2PClientHandler* self = static_cast<P2PClientHandler*>(client);
    if (!self) return -1;
    P2pStatusCallback statusCb;
    void* statusUser;
    P2pMessageCallback msgCb;
    void* msgUser;
    {
        std::lock_guard<std::mutex> lk(self->m_cbMutex);
        statusCb = self->m_statusCb;
        statusUser = self->m_statusUser;
        msgCb = self->m_msgCb;
        msgUser = self->m_msgUser;
    }
    switch (event) {
    case 1:
        p2p_log(P2P_LOG_INFO, "p2p client object receive heartbeat timeout exception callback!!!\n");
        return statusCb ? statusCb(1, a, b, statusUser) : -1;
    // Event 10 goes to the message callback as application type 136 with no peer; when no message
    // callback is set, the result is -1.
    case 10:
        // The region number of the device (4 bytes at a, length b).
        return msgCb ? msgCb(136, reinterpret_cast<const uint8_t*>(a), uint32_t(b), nullptr, msgUser) : -1;
    // Events 3, 2 and 9 are only logged or dropped and return -1; any unlisted event goes to the
    // status callback unchanged.
    case 3:
        p2p_log(P2P_LOG_INFO, "WORK_STATE_UPDATE_MT_LBS storage the lbs info to file!!!\n");
        return -1;
    case 2:
    case 9:
        return -1;
    default:
        return statusCb ? statusCb(event, a, b, statusUser) : -1;
    }
}

// Static session-layer entry points; client is the handler given in Start.
int P2PClientHandler::OnPeerData(const char* peer, const uint8_t* data, uint32_t length, void* client) {
    if (!client) {
        printf("[%s][%d]input param failed!!!", "p2p_client_obj", __LINE__);
        return -1;
    }
    return static_cast<P2PClientHandler*>(client)->DispatchPeerData(peer, data, length);
}

void P2PClientHandler::OnSessionClose(const char* peer, void* client) {
    if (!client) {
        printf("[%s][%d]input param failed!!!", "p2p_client_obj", __LINE__);
        return;
    }
    static_cast<P2PClientHandler*>(client)->p2p_on_session_close(peer);
}

int P2PClientHandler::DispatchPeerData(const char* peer, const uint8_t* data, uint32_t length) {
    return p2p_dispatch_peer_data(*m_msg, peer, data, length);
}

void P2PClientHandler::p2p_on_session_close(const char* peer) {
    // The peer leaves the live streams (stream lock), then its playback and
    // download receivers go (record lock); never both locks at once.
    ::p2p_on_session_close(*m_msg, peer);
    p2p_log(P2P_LOG_INFO, "session of peer[%s] closed\n", peer ? peer : "");
}

void P2PClientHandler::StartLogUpload() {
    // After Stop has set m_stop, the uploader is not started again.
    if (m_upload && !m_stop) m_upload->Start();
}
