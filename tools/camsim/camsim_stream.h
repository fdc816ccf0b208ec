// Live streams of the camera simulator as a real camera offers them: the
// main stream on channel 0, track 3, and the sub stream on channel 1,
// track 4 (the H.264 tracks that the library's receivers take).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "p2p_client_sdk.h"

// The two descriptions; sps/pps (without start codes) go in when they fit.
std::vector<P2pStreamDescr_S> camsim_live_descriptions(const std::string& devid, uint32_t fps,
                                                       const std::vector<uint8_t>& sps,
                                                       const std::vector<uint8_t>& pps);
// Offers them to the device-role library; the stream handles are written
// back into descr. The library's result.
int camsim_offer_live(P2pClientHandle handle, std::vector<P2pStreamDescr_S>* descr);
