// CamSim on Tunnix's device role.
#include "camsim_tunnix.h"

#include <cstdio>
#include <cstring>

#include "p2p_identity.h"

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

int CamSimTunnix::Start(const CamSimTunnixConfig& cfg) {
    if (!WriteIdentity(cfg.log_dir, cfg.id, cfg.listen_key)) return -1;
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
    // Network detection starts the listen thread; the platform registration
    // that follows has no platform here and its result does not matter.
    r = P2P_Client_SDK_Register(handle_, 0, 0);
    if (r == 1) return r;
    return 0;
}

void CamSimTunnix::Stop() {
    if (sim_) sim_->StopAllJobs();
    if (handle_) {
        P2P_Client_SDK_UnInit(handle_);
        handle_ = nullptr;
    }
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

namespace {
// The NAL unit of the given type in an Annex B access unit (without its
// start code), or an empty range.
std::pair<const uint8_t*, size_t> find_nal(const std::vector<uint8_t>& au, uint8_t type) {
    size_t i = 0, n = au.size();
    while (i + 3 < n) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            size_t start = i + 3;
            size_t end = start;
            while (end + 2 < n && !(au[end] == 0 && au[end + 1] == 0 && (au[end + 2] == 1 || au[end + 2] == 0))) ++end;
            if (end + 2 >= n) end = n;
            if (start < n && (au[start] & 31) == type) return {au.data() + start, end - start};
            i = end;
        } else {
            ++i;
        }
    }
    return {nullptr, 0};
}
}  // namespace

int CamSimTunnix::OfferStreams(const CamClip& clip, const std::string& devid) {
    const CamFrame* key = nullptr;
    for (const auto& f : clip.frames) {
        if (f.kind == 1) {
            key = &f;
            break;
        }
    }
    P2pStreamDescr_S d[2];
    std::memset(d, 0, sizeof(d));
    for (uint32_t ch = 0; ch < 2; ++ch) {
        std::snprintf(d[ch].devid, sizeof(d[ch].devid), "%s", devid.c_str());
        d[ch].channel = ch;
        d[ch].trackid = ch;
        d[ch].audio_en = 1;
        d[ch].aud_track = 0;  // G.711 A-law
        d[ch].vframeRate = clip.frame_rate;
        d[ch].vBitRate = 400000;
        d[ch].videoWidth = 640;
        d[ch].videoHeight = 360;
        d[ch].aBitRate = clip.sample_rate * 8;
        d[ch].aSampleFreq = clip.sample_rate;
        d[ch].aSampleBit = 16;
        if (key) {
            auto sps = find_nal(key->data, 7);
            auto pps = find_nal(key->data, 8);
            if (sps.first && sps.second <= sizeof(d[ch].sps)) {
                std::memcpy(d[ch].sps, sps.first, sps.second);
                d[ch].spslen = static_cast<uint8_t>(sps.second);
            }
            if (pps.first && pps.second <= sizeof(d[ch].pps)) {
                std::memcpy(d[ch].pps, pps.first, pps.second);
                d[ch].ppslen = static_cast<uint8_t>(pps.second);
            }
        }
    }
    return P2P_Client_SDK_Enable_StreamRes(handle_, 2, d);
}
