#include "p2p_arrival_report.h"

#include <algorithm>
#include <cstring>

#include "p2p_msg_head.h"
#include "p2p_sys.h"

void ArrivalReporter::Enable(uint32_t interval_ms) {
    interval_ = std::min(kStreamReportIntervalMax, std::max(kStreamReportIntervalMin, interval_ms));
}

bool ArrivalReporter::OnPacket(uint64_t now_ms, const uint8_t* rtp, uint32_t len, const char* devid,
                               uint32_t channel, uint8_t* body) {
    // Counted as the device counts what it hands over: whole messages (the
    // peer header and the media head in front of the packet).
    bytes_ += len + kMessageOverhead;
    ++packets_;
    const uint32_t interval = interval_.load();
    if (interval == 0 || len < 8) return false;
    if (last_report_ != 0 && now_ms - last_report_ < interval) return false;
    last_report_ = now_ms;
    std::memset(body, 0, kStreamArrivalReportLen);
    std::memcpy(body, devid, strnlen(devid, 31));
    p2p_put_le32(body + 32, channel);
    p2p_put_le32(body + 36, number_++);
    p2p_put_le32(body + 40, p2p_get_be32(rtp + 4));
    p2p_put_le32(body + 44, uint32_t(now_ms));
    p2p_put_le32(body + 48, bytes_);
    p2p_put_le32(body + 52, packets_);
    return true;
}
