// Live video and audio of the camera simulator: plays H.264 access units
// (and an A-law tone) into the device-role library's offered streams at the
// frame rate, as a camera's encoder would hand them in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p_client_sdk.h"

// Splits an Annex B access unit into its NAL units, each with its own
// start code, as the library takes them (one NAL unit per input frame).
std::vector<std::vector<uint8_t>> camsim_split_nal_units(const std::vector<uint8_t>& access_unit);

// A clip file: the access units one after another, each behind its length
// (u32, little-endian), after the 8-byte mark "CAMCLIP1". A tool that makes
// a clip once hands it to several cameras this way.
bool camsim_write_clip(const std::string& path, const std::vector<std::vector<uint8_t>>& access_units,
                       std::string* err);
bool camsim_read_clip(const std::string& path, std::vector<std::vector<uint8_t>>* access_units, std::string* err);

struct CamLiveSource {
    uint32_t stream_handle = 0;  // from camsim_offer_live
    bool audio = false;          // 40 ms of A-law with every second video frame (at 25 fps)
    // The access units of this stream when it has its own (a camera's sub
    // stream has a structure of its own); null: the feeder's.
    std::shared_ptr<const std::vector<std::vector<uint8_t>>> units;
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
    // whole_units: each access unit goes in as one frame (the parameter sets
    // in the IDR's buffer, as some cameras hand them), else each NAL unit by
    // itself.
    void Start(P2pClientHandle handle, std::vector<CamLiveSource> sources,
               std::shared_ptr<const std::vector<std::vector<uint8_t>>> access_units, int fps,
               bool whole_units = false);
    void Stop();
    uint64_t frames() const { return frames_.load(); }
    // When the first frame went in, in microseconds of the monotonic clock
    // (the same in every process of the host). Frame n goes in at
    // start_us() + n * 1e6 / fps, and its stream timestamp is n * 1000 / fps
    // milliseconds: a receiver can tell how long a frame took.
    uint64_t start_us() const { return start_us_.load(); }
    // Frames handed in later than their schedule by more than one frame time.
    uint64_t late_frames() const { return late_.load(); }
    // A viewer asked for a key picture on the source of this index: its next
    // picture is an IDR. The clips are made beforehand, so the camera goes
    // on at the clip's next IDR (the pictures in between are left out) and
    // tells it on standard output: "camsim key ID source=S picture=N clip=I"
    // (N: the picture's number in the stream, I: its index in the clip).
    void RequestKey(size_t source);
    void SetId(const std::string& id) { id_ = id; }
    uint64_t keys_forced() const { return keys_.load(); }

private:
    void Run();

    P2pClientHandle handle_ = nullptr;
    std::vector<CamLiveSource> sources_;
    std::shared_ptr<const std::vector<std::vector<uint8_t>>> units_;
    int fps_ = 25;
    bool whole_units_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> start_us_{0};
    std::atomic<uint64_t> late_{0};
    std::atomic<uint64_t> keys_{0};
    std::atomic<uint32_t> key_asked_{0};  // a bit per source
    std::string id_;
    std::thread thread_;
};
