// Live video and audio of the camera simulator: plays H.264 access units
// (and an A-law tone) into the device-role library's offered streams at the
// frame rate, as a camera's encoder would hand them in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "p2p_client_sdk.h"

// Splits an Annex B access unit into its NAL units, each with its own
// start code, as the library takes them (one NAL unit per input frame).
std::vector<std::vector<uint8_t>> camsim_split_nal_units(const std::vector<uint8_t>& access_unit);

struct CamLiveSource {
    uint32_t stream_handle = 0;  // from camsim_offer_live
    bool audio = false;          // 40 ms of A-law with every second video frame (at 25 fps)
};

class CamSimLiveFeeder {
public:
    CamSimLiveFeeder() = default;
    ~CamSimLiveFeeder() { Stop(); }
    CamSimLiveFeeder(const CamSimLiveFeeder&) = delete;
    CamSimLiveFeeder& operator=(const CamSimLiveFeeder&) = delete;

    // Plays the access units round and round into every source at fps
    // (0: as fast as the library takes them, for benchmarks that pace
    // themselves). frames_out counts the access units handed in.
    void Start(P2pClientHandle handle, std::vector<CamLiveSource> sources,
               std::shared_ptr<const std::vector<std::vector<uint8_t>>> access_units, int fps);
    void Stop();
    uint64_t frames() const { return frames_.load(); }

private:
    void Run();

    P2pClientHandle handle_ = nullptr;
    std::vector<CamLiveSource> sources_;
    std::shared_ptr<const std::vector<std::vector<uint8_t>>> units_;
    int fps_ = 25;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> frames_{0};
    std::thread thread_;
};
