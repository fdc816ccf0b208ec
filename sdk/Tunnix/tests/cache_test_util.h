// Helpers shared by the RTP ring and frame cache tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cache_handler.h"
#include "cbb_log.h"

namespace cachetest {

// Collects the cache's log lines while it lives.
class LogCapture {
public:
    LogCapture() { cbb::set_log_observer(&LogCapture::observe, this); }
    ~LogCapture() { cbb::set_log_observer(nullptr, nullptr); }

    bool Contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    int Count(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    static void observe(cbb::LogChannel, int level, const char* text, void* user) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(std::to_string(level) + "|" + text);
    }
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A raw RTP packet: fixed header, optional extension (profile, length 24,
// RtpExtension), payload.
inline std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload,
                                      bool extension = true, uint16_t data_type = 1, uint32_t frame_no = 0,
                                      uint16_t profile = RtpExtension::kProfile) {
    std::vector<uint8_t> p(12);
    p[0] = uint8_t(0x80 | (extension ? 0x10 : 0));
    p[1] = 96;
    p[2] = uint8_t(seq >> 8);
    p[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i) p[4 + i] = uint8_t(ts >> (24 - 8 * i));
    if (extension) {
        uint8_t ext[28] = {uint8_t(profile >> 8), uint8_t(profile), 0, 24};
        RtpExtension e;
        e.data_type = data_type;
        e.frame_number = frame_no;
        e.Write(ext + 4);
        p.insert(p.end(), ext, ext + 28);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

inline std::vector<uint8_t> Bytes(size_t n, uint8_t first, uint8_t fill) {
    std::vector<uint8_t> v(n, fill);
    if (n) v[0] = first;
    return v;
}

}  // namespace cachetest
