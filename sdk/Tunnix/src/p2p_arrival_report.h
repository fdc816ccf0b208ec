// Arrival reports: what the receiver of a live stream tells its device of
// the stream's own packets, so that the device judges the link by what it
// delivers (see LinkEstimator).
//
// Two application messages (type 0xD010), all numbers little-endian:
// - 181, report request, device to receiver (40 bytes of body): device id
//   char[32], channel u32, interval in ms u32. A device sends it when a
//   receiver starts to play (and again at the first I-frame's
//   acknowledgement); a receiver reports only to a device that asked.
// - 180, arrival report, receiver to device (56 bytes of body): device id
//   char[32], channel u32, report number u32, RTP time stamp of the newest
//   video packet u32, its arrival on the receiver's millisecond clock u32,
//   media bytes received u32 (wrapping), media packets received u32.
// A peer that knows neither message hands it to its application as an
// unknown application message, which ignores it: an older receiver never
// reports, and an older device never asks.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t kStreamMsgArrivalReport = 180;
constexpr uint32_t kStreamMsgReportRequest = 181;
constexpr uint32_t kStreamArrivalReportLen = 56;
constexpr uint32_t kStreamReportRequestLen = 40;
constexpr uint32_t kStreamReportIntervalMs = 200;
// Intervals a request may ask for (others are taken as the nearest).
constexpr uint32_t kStreamReportIntervalMin = 50;
constexpr uint32_t kStreamReportIntervalMax = 2000;

// The receiving side: counts the video packets and says when a report is due.
class ArrivalReporter {
public:
    // The device asked for reports (any thread).
    void Enable(uint32_t interval_ms);
    bool enabled() const { return interval_.load() != 0; }
    // A video packet (the RTP packet) arrived at now_ms. True when a report
    // is due: body (kStreamArrivalReportLen bytes) holds it. Called by one
    // thread at a time.
    bool OnPacket(uint64_t now_ms, const uint8_t* rtp, uint32_t len, const char* devid, uint32_t channel,
                  uint8_t* body);

private:
    static constexpr uint32_t kMessageOverhead = 24 + 80;
    std::atomic<uint32_t> interval_{0};
    uint64_t last_report_ = 0;
    uint32_t number_ = 0, bytes_ = 0, packets_ = 0;
};
