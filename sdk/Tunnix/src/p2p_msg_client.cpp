// The client object's side of the peer message protocol.
#include "p2p_msg_client.h"

#include <cstdlib>
#include <cstring>

#include "p2p_client_obj.h"
#include "p2p_md5.h"
#include "p2p_runtime.h"
#include "p2p_session.h"

P2pClientMsgHost::P2pClientMsgHost(P2PClientHandler* client)
    : client_(client),
      records_([this](const char* peer, uint32_t type, const uint8_t* body, uint32_t len) {
          return p2p_send_msg_to_peer(*this, peer, type, body, len, 0);
      },
               [this](char* out, const char* password, uint32_t number) { MakeDigest(out, password, number); },
               [this](const char* peer, const uint8_t* msg, uint32_t len) { return MsgWrite(peer, msg, len); }) {}

uint32_t P2pClientMsgHost::MsgRole() const { return client_->role(); }

int P2pClientMsgHost::MsgWrite(const char* peer, const uint8_t* data, uint32_t len) {
    return p2p_session_write(client_->sessions(), peer, data, len);
}

int P2pClientMsgHost::MsgPacketSend(const char* peer, const uint8_t* data, uint32_t len) {
    return p2p_session_pkt_send(client_->sessions(), peer, data, len);
}

uint32_t P2pClientMsgHost::MsgRoundTripMs(const char* peer) {
    uint32_t ms = 0;
    return p2p_session_round_trip(client_->sessions(), peer, &ms) == 0 ? ms : 0;
}

int P2pClientMsgHost::MsgBroadcast(const uint8_t* data, uint32_t len) {
    return p2p_session_broadcast(client_->sessions(), data, len);
}

bool P2pClientMsgHost::HasMsgCallback() const {
    P2pStatusCallback scb;
    void* su;
    P2pMessageCallback mcb;
    void* mu;
    client_->Callbacks(&scb, &su, &mcb, &mu);
    return mcb != nullptr;
}

void P2pClientMsgHost::RaiseAppMessage(uint32_t type, const uint8_t* body, uint32_t len, const char* peer) {
    P2pStatusCallback scb;
    void* su;
    P2pMessageCallback mcb;
    void* mu;
    client_->Callbacks(&scb, &su, &mcb, &mu);
    if (mcb) mcb(type, body, len, peer, mu);
}

int P2pClientMsgHost::CheckPeerPassword(const char* peer, uint32_t number, uint32_t msg_type, const char* digest) {
    P2pStatusCallback scb;
    void* su;
    P2pMessageCallback mcb;
    void* mu;
    client_->Callbacks(&scb, &su, &mcb, &mu);
    // Without a status callback nobody can judge the password: refused.
    if (!scb) return -1;
    P2pPwdCheck_S chk;
    std::memset(&chk, 0, sizeof(chk));
    std::strncpy(chk.peer, peer, sizeof(chk.peer) - 1);
    chk.number = number;
    chk.requestType = msg_type;
    std::strncpy(chk.digest, digest, sizeof(chk.digest) - 1);
    return scb(4, reinterpret_cast<uintptr_t>(&chk), sizeof(chk), su);
}

void P2pClientMsgHost::MakeDigest(char* out, const char* password, uint32_t number) {
    const char* pw = password ? password : "";
    const std::string tag = P2pRuntime::Instance().DigestTag();
    md5_hex_digest(out, pw, static_cast<int>(std::strlen(pw)), tag.c_str(), static_cast<int>(number));
}

std::vector<uint8_t> P2pClientMsgHost::LocalStreamDescr() {
    // The client object describes its local streams in one array of 155-byte
    // records, allocated with malloc; the caller frees it.
    void* array = nullptr;
    int count = client_->GetLocalStreamDescr(&array);
    std::vector<uint8_t> out;
    if (count > 0 && array) {
        const uint8_t* p = static_cast<const uint8_t*>(array);
        out.assign(p, p + static_cast<size_t>(count) * 155);
    }
    std::free(array);
    return out;
}

namespace {
int server_addr(IPlatformProto* proto, bool log_server, char* ip16, uint32_t* port) {
    if (!proto) return -1;
    char address[64] = {0};
    uint16_t p = 0;
    int r = log_server ? proto->get_log_server_addr(address, &p) : proto->get_upms_server_addr(address, &p);
    if (r < 0) return r;
    std::memset(ip16, 0, 16);
    std::memcpy(ip16, address, strnlen(address, 15));
    *port = p;
    return 0;
}
}  // namespace

int P2pClientMsgHost::LogServerAddr(char* ip16, uint32_t* port) {
    return server_addr(client_->proto(), true, ip16, port);
}

int P2pClientMsgHost::UpmsServerAddr(char* ip16, uint32_t* port) {
    return server_addr(client_->proto(), false, ip16, port);
}

void P2pClientMsgHost::StartLogUpload() { client_->StartLogUpload(); }
