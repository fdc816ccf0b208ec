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
//
// What it never takes for a link short of bandwidth (so that no state holds
// the rate down for good):
// - a loss: bytes lost on the way are bytes the link carried as far as the
//   loss; the rate the link carries is what arrived over the share that
//   arrives (measured while no queue stands), not what arrived;
// - a stall at either end: reports that stop and then come late in a bunch
//   (a busy machine that did not run the sender, its network thread or the
//   receiver) say nothing of the link until the delay has settled again;
// - the sender's own backlog: the delay is measured from the hand-over to
//   the connection layer, and the layer's refusals count only while the
//   receiver reports what arrives, what was handed over since they began
//   included (not while its reports stopped, nor just after a stall, nor
//   while a network thread that does not run leaves the layer full);
// - a large picture handed over slowly: a report is matched to its packet
//   by the bytes received and the share lost, not to the picture's first
//   packet.
// - a packet sent again at the receiver's request: a report that came with
//   one names its picture, and its delay is the wait for the request and
//   the resend. It is known by a picture older than one named before, or
//   by the bytes the receiver counted (more than was handed over up to the
//   named picture's last packet); where most reports come with such
//   packets, the queue is still the least of two reports at least.
// - a loss its receiver reports while the link carries what is sent (no
//   queue, no refusal, for seconds): the send path leaves the level to this
//   estimate then, which takes over a level that loss raised before and
//   brings it down its own way.
// What it takes for a link short of the stream even where the delay does
// not show it: the sender skipping what it could not hand over in time
// while the connection layer refuses and the link carries less than the
// stream needs (the stream's need counts what was skipped); and stalls
// that follow one another for seconds, or that begin while the link already
// holds the sender back (a stream transport on a queue that overflows
// delivers nothing for a round trip, then a bunch, again and again).
// A queue too shallow to read as one, which drops what the link cannot
// carry, shows as more lost while it stands than the way loses: that counts
// as a queue (and its drops are not taken for loss on the way).
// While the link carries what the level needs, pacing never falls below
// that; a level that had to rise twice within a short time (a link that
// wobbles) comes back only once the link has stayed calm a while, so that
// it does not swing over all its steps each time the link does.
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
    // A stall: no report for this long, or a report whose newest arrival
    // came this long after the one before (nothing arrived meanwhile, then a
    // bunch). For kStallGraceMs after it, or until the delay is flat again,
    // the delay neither lowers nor raises the rate.
    static constexpr uint64_t kStallGapMs = 500;
    static constexpr uint64_t kStallGraceMs = 1500;
    // The share of the bytes sent that the receiver does not get while no
    // queue stands (random loss on the way), smoothed over reports; at most
    // kLossShareMax counts.
    static constexpr double kLossShareMax = 0.6;
    // A queue of kQueueLowMs or more that stood over the whole span of a
    // loss reading, with at least kOverflowShare more lost than the way
    // loses: the queue overflows, as a link short of the stream does. For
    // kOverflowMemoryMs it counts as a queue.
    static constexpr double kOverflowShare = 0.05;
    static constexpr uint64_t kOverflowMemoryMs = 600;
    static constexpr uint64_t kOverflowDistrustMs = 4000;
    // The link carries a level's stream when it carries this share of it.
    static constexpr double kCarriesShare = 0.97;
    // The level rose a whole level or more in two episodes (rises more than
    // kRiseEpisodeMs apart) within kWobbleWithinMs: the link wobbles. Until
    // the delay has stayed flat kWobbleCalmS (longer than a wobble's phase),
    // the level comes down at most kWobbleSwingLevels levels below the
    // highest it had over the last kWobbleSpanMs (it holds what the link's
    // low phase needs instead of swinging over all its steps).
    static constexpr uint64_t kWobbleWithinMs = 30000;
    static constexpr uint64_t kRiseEpisodeMs = 2000;
    static constexpr uint64_t kWobbleSpanMs = 20000;
    // A link that stays calm this long has returned: the level comes down freely.
    static constexpr double kWobbleCalmS = 8.5;
    static constexpr int kWobbleSwingLevels = 2;
    // Reports older than this no longer stand for the link (the layer's
    // refusals count again).
    static constexpr uint64_t kReportsFreshMs = kStallGapMs;
    // Stalls that follow one another for longer than this are no stall: a
    // stream transport on a link whose queue overflows delivers nothing for
    // a round trip and then a bunch, again and again (it sends again what
    // the router dropped, and holds what came after it). From then on the
    // queue and the refusals count again; from the first when the link held
    // the sender back as the reports stopped (the layer refused, the sender
    // skipped what waited too long).
    static constexpr uint64_t kStallLongestMs = 2000;
    // A link short of the stream: over the last kRateSpanMs the sender
    // skipped at least kSkipShare of what the level needs for having waited
    // (it could not hand it over in time) and the connection layer refused,
    // while the link carried less than that need and less than kShortShare
    // of the least pacing in force over the span the delivered rate was
    // read from (the pacing did not hold the sender back: the link did).
    // The stream's need counts what the sender had to skip.
    static constexpr double kSkipShare = 0.1;
    static constexpr double kShortShare = 0.9;

    explicit LinkEstimator(const Params& params);

    // The send path handed the connection layer `bytes` of a packet of the
    // picture with this RTP time stamp.
    void OnSent(uint64_t now_ms, uint32_t media_ts, uint32_t bytes);
    // The connection layer refused a packet: it holds as much as may wait.
    void OnFull(uint64_t now_ms);
    // The send path skipped `bytes` of media that had waited `waited_ms` in
    // its queue (how late the camera handed it in not counted): what the
    // stream needed that did not go. Skips of media that waited at least
    // half the lag budget count as the stream's bytes the sender could not
    // hand over in time.
    void OnSkipped(uint64_t now_ms, uint32_t bytes, uint32_t waited_ms);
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
    // The share of what is sent that the link loses on the way (random
    // loss, not a queue), and the rate the link carries: what was delivered
    // over the share that arrives.
    double LossShare() const { return loss_share_; }
    uint64_t CarriedBps() const;
    // Whether the estimate holds its decisions for a stall seen lately.
    bool InStall(uint64_t now_ms) const { return stall_until_ && now_ms < stall_until_; }
    // A stall that excuses what the delay and the refusals say: one that has
    // not gone on for kStallLongestMs.
    // (Nor before the link was once seen calm: a link whose queue has
    // been building since the first report shows what it is, not a stall.)
    bool StallExcuses(uint64_t now_ms) const {
        return InStall(now_ms) && calm_seen_ && !link_held_ && now_ms - stall_began_ < kStallLongestMs;
    }
    // Whether the sender skipped media it could not hand over in time
    // lately, while the link delivered less than the stream needs and less
    // than the pacing: the link is short of the stream.
    bool ShortOfStream(uint64_t now_ms) const;
    // Whether the link has carried what was handed over for kCarriesFlatMs:
    // reports fresh, no stall in view, no queue standing nor overflowing
    // lately, the connection layer not refusing. What such a link loses is
    // lost on the way, at random: repair and resends carry it, and leaving
    // frames out would not lessen it (where the link is short of the
    // stream, the level this estimate holds is what it carries).
    bool CarriesWhatIsSent(uint64_t now_ms) const;
    static constexpr uint64_t kCarriesFlatMs = 2000;
    // A level set by other means (the loss a receiver reported before the
    // link showed it carries what is sent): the estimate takes it over, as
    // if its own, and brings it down its own way, a step at a time as the
    // link shows it carries each. A lower level than its own changes nothing.
    void TakeLevel(uint64_t now_ms, int fine);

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
    // When the packet a report names was handed over, as the bytes and the
    // share lost match it; *safe: when a packet at or before it was (the
    // earliest the bytes allow without loss; a delay read from it is never
    // short); *again: the packet came after the picture's last, sent again.
    uint64_t SendTimeOf(uint32_t media_ts, uint32_t bytes_total, const Sent& pic, uint64_t* safe, bool* again);
    void Lower(uint64_t now, uint64_t rate);
    bool Overflowing(uint64_t now) const {
        return overflow_at_ && now - overflow_at_ < kOverflowMemoryMs && queue_ms_ >= kQueueLowMs;
    }
    // Whether the share lost on the way stands for the way: not while a
    // queue overflowed lately (its drops may have read as loss on the way).
    bool TrustLoss(uint64_t now) const { return !overflow_at_ || now - overflow_at_ >= kOverflowDistrustMs; }
    uint64_t SentRate(uint64_t now) const;
    // Whether a packet was handed over between the two times.
    bool HandedBetween(uint64_t from, uint64_t to) const;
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
    // The last report's packet: the bytes handed over up to and with it,
    // and the receiver's count then (both wrapping).
    uint32_t match_sent_ = 0, match_got_ = 0;
    struct Match {
        uint64_t at;    // the named picture's first packet was handed over
        uint32_t sent;  // the bytes handed over up to the packet the report was placed at (at the earliest)
        uint32_t got;   // the receiver's count in the report
    };
    std::deque<Match> matches_;  // the last kMatchSpanMs
    double match_loss_ = 0;     // the share of what is handed over that does not arrive
    static constexpr uint64_t kMatchSpanMs = 8000;
    static constexpr double kMatchLossMin = 0.05;
    uint32_t offset_bound_ = 0;  // the least of the count less the named picture's first packet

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
    uint64_t standing_since_ = 0;  // a queue of kQueueLowMs or more stands (sender ms)
    uint64_t overflow_at_ = 0;     // a standing queue lost more than the way does
    uint64_t full_since_ = 0;  // the refusals began (none for kFullMemoryMs before)
    uint64_t last_handed_ = 0; // the newest packet a report was matched to was handed over
    bool full_seen_ = false;
    bool have_named_ = false;
    uint32_t newest_named_ = 0;      // the newest picture a report named
    uint64_t first_report_at_ = 0;   // when the first report came (sender ms)
    uint64_t last_report_at_ = 0;    // when the last report came (sender ms)
    uint32_t last_arrival_ = 0;      // its newest arrival (receiver ms)
    uint64_t stall_until_ = 0;
    uint64_t stall_began_ = 0;  // the stalls in view began (one after another)
    bool link_held_ = false;    // the link held the sender back when they began
    bool calm_seen_ = false;    // the delay stayed flat a while with fresh reports, once
    std::deque<std::pair<uint64_t, uint32_t>> skipped_;  // (when, bytes): skipped for waiting, the last kRateSpanMs
    uint64_t SkippedRate(uint64_t now) const;
    std::deque<std::pair<uint64_t, uint64_t>> pacings_;  // (since, pacing): a windowed least
    void NotePacing(uint64_t now);
    uint64_t LeastPacing(uint64_t now) const;
    double loss_share_ = 0;
    uint64_t unqueued_since_ = 0;
    struct Count {
        uint64_t at;
        uint32_t sent;  // bytes handed over up to the packet a report named (wrapping)
        uint32_t got;   // the receiver's count then
    };
    std::deque<Count> spans_;  // (when, the matched packet's bytes, the count): the last two rate spans
    uint64_t rise_at_ = 0;           // the level's last rise
    int episode_base_ = 0;           // the level before the last episode of rises
    bool episode_big_ = false;       // it rose a whole level
    uint64_t big_at_ = 0;            // when the last such episode did
    uint64_t wobble_until_ = 0;      // the link wobbles: steps down are held to a swing
    std::deque<std::pair<uint64_t, int>> highs_;  // (since, fine): a windowed most of the level
    void NoteRise(uint64_t now, int before);
    void NoteFine(uint64_t now);
    int HighestLately(uint64_t now);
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
