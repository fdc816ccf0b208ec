#include "p2p_stream_loss.h"

#include <algorithm>
#include <atomic>

#include "p2p_stream_send.h"

uint32_t stream_loss_least_repair(uint32_t m, uint32_t frame_class) {
    if (m == 0) return 0;
    // One repair packet saves a picture from any single loss; beyond 20
    // packets, one more for every 20.
    const uint32_t least = 1 + m / 20;
    return std::max(least, stream_send_repair_count(m, frame_class));
}

namespace {
std::atomic<bool> g_leastRepair{true};
}

void stream_loss_set_least_repair(bool on) { g_leastRepair = on; }

uint32_t stream_loss_line_repair(uint32_t m, uint32_t frame_class) {
    if (frame_class & kStreamUnreferencedPicture) return 0;
    const uint32_t parts = stream_send_repair_count(m, frame_class);
    return frame_class == STREAM_CLASS_IFRAME ? parts + 1 : parts;
}

uint32_t stream_loss_usual_repair(uint32_t m, uint32_t frame_class) {
    if (frame_class & kStreamUnreferencedPicture) return 0;
    const uint32_t parts = stream_send_repair_count(m, frame_class);
    const uint32_t shares = frame_class == STREAM_CLASS_IFRAME ? parts + 1 : parts;
    return g_leastRepair.load() ? std::max(shares, stream_loss_least_repair(m, frame_class)) : shares;
}

StreamPictureGate::Release StreamPictureGate::Next(uint32_t ts) {
    if (holding_ && ts == ts_) return kKeep;
    const Release r = Close();
    holding_ = true;
    damaged_ = false;
    ts_ = ts;
    return r;
}

StreamPictureGate::Release StreamPictureGate::Damage(uint32_t ts) {
    const Release r = Next(ts);
    damaged_ = true;
    return r;
}

StreamPictureGate::Release StreamPictureGate::Close() {
    if (!holding_) return kKeep;
    holding_ = false;
    return damaged_ ? kDrop : kPass;
}

bool StreamKeyAsk::ShouldAsk(uint64_t now, uint32_t rtt, bool waiting) {
    if (!waiting) {
        asked_ = false;
        return false;
    }
    const uint64_t again = std::min<uint64_t>(kStreamKeyAskMaxMs, std::max<uint64_t>(kStreamKeyAskMinMs, uint64_t(rtt) * 3 / 2));
    if (asked_ && now - at_ < again) return false;
    asked_ = true;
    at_ = now;
    ++count_;
    return true;
}
