// Live stream offers of the camera simulator.
#include "camsim_stream.h"

#include <cstdio>
#include <cstring>

std::vector<P2pStreamDescr_S> camsim_live_descriptions(const std::string& devid, uint32_t fps,
                                                       const std::vector<uint8_t>& sps,
                                                       const std::vector<uint8_t>& pps) {
    std::vector<P2pStreamDescr_S> out(2);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        P2pStreamDescr_S& d = out[ch];
        std::memset(&d, 0, sizeof d);
        std::snprintf(d.devid, sizeof d.devid, "%s", devid.c_str());
        d.channel = ch;
        d.trackid = 3 + ch;
        d.audio_en = 1;
        d.aud_track = 0;  // G.711 A-law
        d.vframeRate = uint8_t(fps);
        d.vBitRate = ch ? 400000 : 2000000;
        d.videoWidth = ch ? 640 : 1280;
        d.videoHeight = ch ? 360 : 720;
        d.aBitRate = 64000;
        d.aSampleFreq = 8000;
        d.aSampleBit = 8000;
        if (!sps.empty() && sps.size() <= sizeof d.sps) {
            std::memcpy(d.sps, sps.data(), sps.size());
            d.spslen = uint8_t(sps.size());
        }
        if (!pps.empty() && pps.size() <= sizeof d.pps) {
            std::memcpy(d.pps, pps.data(), pps.size());
            d.ppslen = uint8_t(pps.size());
        }
    }
    return out;
}

int camsim_offer_live(P2pClientHandle handle, std::vector<P2pStreamDescr_S>* descr) {
    if (!descr || descr->empty()) return -101;
    return P2P_Client_SDK_Enable_StreamRes(handle, uint32_t(descr->size()), descr->data());
}
