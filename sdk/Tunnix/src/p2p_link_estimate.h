// What one peer's link carries, judged from the stream's own packets: the
// send times the sender notes, and the arrivals its receiver reports (the
// newest packet's RTP time stamp, when it arrived on the receiver's clock,
// and the media bytes received so far). From these it tells the rate the
// link delivers and how far the one-way delay has grown over the least it
// had (the wait in a queue on the way), and decides the pacing rate, the
// level (how many P-frames to leave out) and how old media may get before
// the send path skips to the newest point a receiver can decode from.
//
// Pure: no clock, no thread, no lock of its own; every call passes the time.
// The send path owns one per peer and only applies what it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class LinkEstimator {
public:
    struct Params {
        uint64_t ceiling_bps = 0;   // bytes/s pacing never exceeds (0: none)
        uint64_t floor_bps = 12000; // bytes/s pacing never goes below
        int top_level = 4;          // the highest level (key pictures only)
        // Media waiting longer than this to be sent is skipped (whole, to the
        // newest key picture queued); the link's queue is kept well below it.
        uint32_t lag_budget_ms = 700;
    };

    // A queue on the link when the one-way delay stands this far above its
    // least; none below the second.
    static constexpr uint32_t kQueueHighMs = 120;
    static constexpr uint32_t kQueueLowMs = 50;
    // The least delay is the least of this long (the clocks of two hosts
    // drift; a route may change).
    static constexpr uint64_t kBaseWindowMs = 30000;
    // Delivered rate over this span of the receiver's arrivals.
    static constexpr uint32_t kRateSpanMs = 1000;
    // Pacing is lowered at most this often, raised at most that often (by
    // kRaiseShare, while the delay stays flat and after the last lowering
    // has had time to show), and the level comes down one step at most
    // every kLevelHoldMs.
    static constexpr uint64_t kLowerEveryMs = 500;
    static constexpr uint64_t kRaiseEveryMs = 400;
    static constexpr double kRaiseShare = 0.12;
    static constexpr uint64_t kLevelHoldMs = 1200;
    // A level step down that a queue follows within kProbeFailWithinMs is
    // taken back, and that level is not tried again for kProbeHoldMs.
    static constexpr uint64_t kProbeFailWithinMs = 3000;
    static constexpr uint64_t kProbeHoldMs = 6000;
    // A refusal of the connection layer (full) counts as a queue this long.
    static constexpr uint64_t kFullMemoryMs = 300;
    // The queue is the least delay of this many reports over the least of all.
    static constexpr size_t kRecentSamples = 3;

    explicit LinkEstimator(const Params& params);

    // The send path handed the connection layer `bytes` of a packet of the
    // picture with this RTP time stamp.
    void OnSent(uint64_t now_ms, uint32_t media_ts, uint32_t bytes);
    // The connection layer refused a packet: it holds as much as may wait.
    void OnFull(uint64_t now_ms);
    // A receiver's arrival report.
    void OnReport(uint64_t now_ms, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total);
    // The bytes per second the stream needs at each level (index 0 to the
    // top level), as the send path measured them.
    void SetLevelNeeds(const std::vector<uint64_t>& need_bps);
    // Decides (call often, e.g. at each picture the send path begins).
    void Tick(uint64_t now_ms);
    // The ceiling may change (a link judged slow by other means).
    void SetCeiling(uint64_t bps) { params_.ceiling_bps = bps; }

    uint64_t PacingBps() const { return pacing_; }
    int Level() const { return level_; }
    uint32_t LagBudgetMs() const { return params_.lag_budget_ms; }
    // What the estimate holds now (for logs and tests).
    uint32_t QueueMs() const { return queue_ms_; }
    uint64_t DeliveredBps() const { return delivered_; }
    uint64_t LinkBps() const { return link_rate_; }
    bool HasReports() const { return reports_ > 0; }

private:
    struct Sent {
        uint32_t ts;
        uint64_t at;
    };
    struct Arrival {
        uint32_t arrival;  // receiver ms
        uint32_t bytes;    // running count
    };
    void Lower(uint64_t now, uint64_t rate);
    uint64_t SentRate(uint64_t now) const;

    Params params_;
    uint64_t pacing_;
    int level_ = 0;
    std::vector<uint64_t> needs_;
    std::deque<Sent> sent_;                        // newest picture last
    std::deque<std::pair<uint64_t, uint32_t>> sent_bytes_;  // (when, bytes), the last kRateSpanMs
    std::deque<Arrival> arrivals_;
    std::deque<std::pair<uint64_t, int64_t>> delays_;  // (when, delay), increasing delays: a windowed least
    bool have_origin_ = false;
    uint32_t origin_ = 0;  // delay samples are kept relative to the first one
    std::deque<int64_t> recent_;
    uint64_t loop_ms_ = 0;
    uint32_t queue_ms_ = 0;
    uint64_t delivered_ = 0;
    // The delivered rate while a queue stood for a whole rate span (the
    // link busy all along), the last time it did; 0 before.
    uint64_t link_rate_ = 0;
    bool queued_ = false;
    uint32_t queued_since_ = 0;  // receiver ms
    uint64_t reports_ = 0;
    uint64_t last_full_ = 0;
    bool full_seen_ = false;
    uint64_t last_lower_ = 0, last_raise_ = 0, last_level_ = 0;
    bool lowered_ = false;
    bool stepped_down_ = false;
    bool failed_ = false;
    int failed_level_ = 0;
    uint64_t failed_at_ = 0;
};
