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
    // A queue lowers pacing to just below what the link delivered
    // (kHoldShare of it), and by a further share of its depth over
    // kDrainMs, so that a standing queue drains within a few seconds (never
    // below kDeepShare). Without reports the refusals of the connection
    // layer lower it to kFullShare of what it took.
    static constexpr double kHoldShare = 0.95;
    static constexpr double kDeepShare = 0.7;
    static constexpr double kDrainMs = 3000;
    static constexpr double kFullShare = 0.88;
    // Pacing is lowered at most this often, raised at most that often (by
    // kRaiseShare, while the delay stays flat and after the last lowering
    // has had time to show). While frames are left out it is raised at most
    // kProbeShare above the rate in use (what the link has shown it
    // carries), so that the level comes back one small step at a time.
    static constexpr uint64_t kLowerEveryMs = 500;
    static constexpr uint64_t kRaiseEveryMs = 400;
    static constexpr double kRaiseShare = 0.08;
    static constexpr double kProbeShare = 0.15;
    // After kFlatBeforeFasterS of flat delay, raising and the level's steps
    // speed up, up to kFastest times.
    static constexpr double kFlatBeforeFasterS = 2;
    static constexpr double kFastest = 3;
    // After this long flat, pacing rises beyond what the link was shown to carry.
    static constexpr double kFlatUncappedS = 4;
    // A level fits when what it needs is at most this share of pacing.
    static constexpr double kLevelFit = 0.97;
    // The level moves in kLevelSteps steps per whole level (a share of the
    // key-picture groups leaves out one P-frame more), and comes down one
    // step at most every kLevelHoldMs.
    static constexpr int kLevelSteps = 4;
    static constexpr uint64_t kLevelHoldMs = 400;
    static constexpr uint32_t kBacklogForStepMs = 350;
    // A level step down that a queue follows within kProbeFailWithinMs is
    // taken back, and that level is not tried again for kProbeHoldMs.
    static constexpr uint64_t kProbeFailWithinMs = 3000;
    static constexpr uint64_t kProbeHoldMs = 6000;
    // A refusal of the connection layer (full) counts as a queue this long.
    static constexpr uint64_t kFullMemoryMs = 300;
    // The queue is the least delay of the reports of this long over the
    // least of all.
    static constexpr uint64_t kRecentMs = 600;

    explicit LinkEstimator(const Params& params);

    // The send path handed the connection layer `bytes` of a packet of the
    // picture with this RTP time stamp.
    void OnSent(uint64_t now_ms, uint32_t media_ts, uint32_t bytes);
    // The connection layer refused a packet: it holds as much as may wait.
    void OnFull(uint64_t now_ms);
    // A receiver's arrival report.
    void OnReport(uint64_t now_ms, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total);
    // The bytes per second the stream needs at each whole level (index 0 to
    // the top level), as the send path measured them.
    void SetLevelNeeds(const std::vector<uint64_t>& need_bps);
    // Decides (call often, e.g. at each picture the send path begins).
    void Tick(uint64_t now_ms);
    // How long the picture the send path began last had waited in its
    // queue: while the sender is behind, the level does not come down (the
    // backlog leaves first, at the level that built it; more pictures on top
    // of it would reach the screen faster than the camera took them).
    void SetBacklog(uint32_t waited_ms) { backlog_ms_ = waited_ms; }
    // The ceiling may change (a link judged slow by other means).
    void SetCeiling(uint64_t bps) { params_.ceiling_bps = bps; }

    uint64_t PacingBps() const { return pacing_; }
    // The level in steps of 1/kLevelSteps (0 to top_level * kLevelSteps),
    // and the whole level that leaves out at least as much.
    int FineLevel() const { return fine_; }
    int Level() const { return (fine_ + kLevelSteps - 1) / kLevelSteps; }
    uint32_t LagBudgetMs() const { return params_.lag_budget_ms; }
    // What the estimate holds now (for logs and tests).
    uint32_t QueueMs() const { return queue_ms_; }
    uint64_t DeliveredBps() const { return delivered_; }
    uint64_t LinkBps() const { return link_rate_; }
    bool HasReports() const { return reports_ > 0; }

private:
    struct Sent {
        uint32_t ts;
        uint64_t first, last;  // its first and last packet so far
    };
    struct Arrival {
        uint32_t arrival;  // receiver ms
        uint32_t bytes;    // running count
    };
    struct Packet {
        uint32_t ts;
        uint32_t bytes_after;  // the bytes handed over up to and with it (wrapping)
        uint64_t at;
    };
    static constexpr size_t kPacketLog = 8192;
    // When the packet a report names was handed over (or a packet of its
    // picture before it, where the report leaves that open).
    uint64_t SendTimeOf(uint32_t media_ts, uint32_t bytes_total, const Sent& pic);
    void Lower(uint64_t now, uint64_t rate);
    uint64_t SentRate(uint64_t now) const;
    // What the stream needs at a fine level (between the whole levels'
    // needs); 0 when unknown.
    double NeedAt(int fine) const;

    Params params_;
    uint64_t pacing_;
    int fine_ = 0;
    std::vector<uint64_t> needs_;
    std::deque<Sent> sent_;                        // newest picture last
    uint64_t first_sent_ = 0;
    std::deque<Packet> packets_;
    uint64_t sent_total_ = 0;
    bool have_offset_ = false;
    int64_t offset_bound_ = 0;
    std::deque<std::pair<uint64_t, uint32_t>> sent_bytes_;  // (when, bytes), the last kRateSpanMs
    std::deque<Arrival> arrivals_;
    std::deque<std::pair<uint64_t, int64_t>> delays_;  // (when, delay), increasing delays: a windowed least
    bool have_origin_ = false;
    uint32_t origin_ = 0;  // delay samples are kept relative to the first one
    std::deque<std::pair<uint64_t, int64_t>> recent_;  // (when, delay)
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
    uint64_t flat_since_ = 0;
    uint32_t backlog_ms_ = 0;
    bool lowered_ = false;
    bool stepped_down_ = false;
    bool failed_ = false;
    int failed_level_ = 0;
    uint64_t failed_at_ = 0;
};

// What a level leaves out of one peer's video, frame by frame (the send path
// owns one per peer). A whole level leaves out the last P-frames of each
// key-picture group (a key picture and the P-frames up to the next; nothing
// after the next key picture refers to them); a fine level's part leaves
// out one more in that share of the groups, spread evenly. Within a group,
// once a frame is left out every later one is too (each refers to the one
// before), and every packet of a frame is treated alike, whatever the level
// does meanwhile.
class LevelFilter {
public:
    // A video packet of the picture with this RTP time stamp, pcount places
    // after its key picture (0: the key picture); fine: the level in steps of
    // 1/LinkEstimator::kLevelSteps; top: the whole level that leaves out
    // every P-frame between key pictures. True: leave it out.
    bool LeaveOut(int fine, int top, uint32_t pcount, uint32_t ts);

private:
    bool have_ = false;
    uint32_t ts_ = 0, pcount_ = 0;
    bool out_ = false;
    bool group_valid_ = false;
    uint32_t group_ts_ = 0;
    int spread_ = 0;       // the fine parts carried from group to group
    bool extra_ = false;   // this group leaves out one frame more
    bool dropped_ = false; // a frame of this group was left out
};
