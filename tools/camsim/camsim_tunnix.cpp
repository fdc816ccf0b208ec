// CamSim on Tunnix's device role.
#include "camsim_tunnix.h"

#include <cstdio>
#include <cstring>

#include "camera_msgs.h"
#include "camsim_live.h"
#include "camsim_stream.h"
#include "p2p_identity.h"
#include "peerlink_testing.h"

CamSimTunnix::~CamSimTunnix() { Stop(); }

bool CamSimTunnix::WriteIdentity(const std::string& dir, const std::string& id, const std::string& key) {
    P2pIdentity_S rec;
    std::memset(&rec, 0, sizeof(rec));
    std::snprintf(rec.identity, sizeof(rec.identity), "%s,%s", id.c_str(), key.c_str());
    std::memcpy(rec.marker, kP2pIdentityMarker, std::strlen(kP2pIdentityMarker));
    rec.serverCount = 0;
    std::string path = p2p_identity_path(dir);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(&rec, sizeof(rec), 1, f) == 1;
    return std::fclose(f) == 0 && ok;
}

int CamSimTunnix::Start(const CamSimTunnixConfig& cfg, bool listen) {
    if (!WriteIdentity(cfg.log_dir, cfg.id, cfg.listen_key)) return -1;
    for (const auto& v : cfg.viewer_faults) {
        peerlink::testkit::FaultPlan p;
        if (v.viewer.empty() || (!v.plan.empty() && !peerlink::testkit::parse_plan(v.plan, &p))) return -1;
    }
    for (const auto& v : cfg.viewer_faults) {
        if (v.plan.empty()) continue;
        peerlink::testkit::FaultPlan p;
        peerlink::testkit::parse_plan(v.plan, &p);
        peerlink::testkit::set_peer_plan(v.viewer, p);
        std::fprintf(stderr, "camsim: viewer \"%s\" takes the link \"%s\"\n", v.viewer.c_str(), v.plan.c_str());
    }
    P2pInitParam_S param;
    std::memset(&param, 0, sizeof(param));
    param.type = 1;  // device role
    std::snprintf(param.account, sizeof(param.account), "%s", cfg.id.c_str());
    int r = P2P_Client_SDK_Init(&param, cfg.local_ip.c_str(), cfg.log_dir.c_str(), &handle_);
    if (r != 0) {
        handle_ = nullptr;
        return r;
    }
    P2P_Client_SDK_Set_StatusCB(handle_, &CamSimTunnix::OnStatus, this);
    P2P_Client_SDK_Set_MsgCB(handle_, &CamSimTunnix::OnMessage, this);
    return listen ? Listen() : 0;
}

int CamSimTunnix::Listen() {
    // Network detection starts the listen thread; the platform registration
    // that follows has no platform here and its result does not matter.
    const int r = P2P_Client_SDK_Register(handle_, 0, 0);
    return r == P2P_ERR_UDP_BLOCKED ? r : 0;
}

void CamSimTunnix::Stop() {
    if (sim_) sim_->StopAllJobs();
    if (handle_) {
        P2P_Client_SDK_UnInit(handle_);
        handle_ = nullptr;
    }
    // No callback runs any more: the camera may go before this transport
    // (Attach it again before another Start).
    sim_ = nullptr;
}

int CamSimTunnix::SendApp(const std::string& peer, uint32_t type, const std::vector<uint8_t>& body) {
    return P2P_Client_SDK_Deliver_Msg(handle_, peer.c_str(), type, body.empty() ? nullptr : body.data(),
                                      static_cast<uint32_t>(body.size()));
}

int CamSimTunnix::SendRecord(const std::string& peer, const uint8_t* name64, uint32_t kind, const uint8_t* data,
                             uint32_t len, uint16_t position) {
    return P2P_Client_SDK_Input_PlaybackData(handle_, peer.c_str(), reinterpret_cast<const char*>(name64), kind, len,
                                             data, position);
}

int32_t STDCALL CamSimTunnix::OnMessage(uint32_t type, const uint8_t* body, uint32_t length, const char* peer,
                                        void* user) {
    auto* self = static_cast<CamSimTunnix*>(user);
    if (self && self->sim_ && peer) self->sim_->OnMessage(type, body, length, peer);
    return 0;
}

int32_t STDCALL CamSimTunnix::OnStatus(uint32_t event, uintptr_t a, uintptr_t b, void* user) {
    auto* self = static_cast<CamSimTunnix*>(user);
    if (!self || !self->sim_) return -1;
    if (event == 4) {
        if (a == 0 || b < sizeof(P2pPwdCheck_S)) return -1;
        const auto* chk = reinterpret_cast<const P2pPwdCheck_S*>(a);
        char peer[65] = {0};
        std::memcpy(peer, chk->peer, sizeof(chk->peer));
        char digest[37] = {0};
        std::memcpy(digest, chk->digest, sizeof(chk->digest));
        return self->sim_->OnPasswordCheck(peer, chk->number, chk->requestType, digest);
    }
    return 0;
}

int CamSimTunnix::OfferLive(const std::vector<uint8_t>& key_unit, const std::string& devid, uint32_t fps,
                            uint32_t bit_rate, std::vector<P2pStreamDescr_S>* offered, uint32_t sub_bit_rate) {
    std::vector<uint8_t> sps, pps;
    for (const auto& unit : camsim_split_nal_units(key_unit)) {
        const uint8_t type = unit[4] & 0x1F;
        if (type == 7 && sps.empty()) sps.assign(unit.begin() + 4, unit.end());
        if (type == 8 && pps.empty()) pps.assign(unit.begin() + 4, unit.end());
    }
    std::vector<P2pStreamDescr_S> d = camsim_live_descriptions(devid, fps, sps, pps);
    for (auto& x : d) x.vBitRate = x.channel == 1 && sub_bit_rate ? sub_bit_rate : bit_rate;
    const int r = camsim_offer_live(handle_, &d);
    if (offered) *offered = d;
    return r;
}

void camsim_heal_links() {
    peerlink::testkit::clear_peer_plans();
    peerlink::testkit::clear_default_plan();
    // Session handles are given out from 0 and never reused; a camera's
    // sessions are far fewer than this.
    for (int session = 0; session < 4096; ++session) peerlink::testkit::set_plan(session, peerlink::testkit::FaultPlan{});
}
