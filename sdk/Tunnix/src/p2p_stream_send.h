// Sending side of a device-role stream: the application's H.264 and audio
// frames become RTP packets (FU-A pieces, repair packets for key frames),
// one send queue per peer, one send thread per peer that paces the packets
// and drops P-frames by the peer's level.
//
// StreamPacketiser turns one frame into packets; StreamSender owns the eight
// peer slots, their queues and threads, and the level control. The stream
// task holds one StreamSender and feeds it from its stream thread (video,
// out of the frame cache) and from the application's input call (audio).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "p2p_client_sdk.h"
#include "p2p_arrival_report.h"
#include "p2p_link_estimate.h"
#include "p2p_msg_head.h"

struct NativeFrame;

// Frame classes, the sub-command of a media message.
enum : uint32_t {
    STREAM_CLASS_AUDIO = 2,
    STREAM_CLASS_IFRAME = 5,
    STREAM_CLASS_KEY_PFRAME = 6,
    STREAM_CLASS_PFRAME = 7,
    STREAM_CLASS_PARAM = 8,  // a small frame that carried an SPS or a PPS
};

// Results.
enum : int32_t {
    STREAM_SEND_QUEUE_FULL = -1,
    STREAM_SEND_NO_CACHE = -6,
    STREAM_SEND_TOO_LONG = -100,
    STREAM_SEND_NO_DATA = -101,
    STREAM_SEND_NO_RECEIVER = -305,
    STREAM_SEND_PEER_GONE = -205,  // a session write result that is not logged
    STREAM_SEND_BAD_REQUEST = -2,  // a level request that is malformed
    // The peer's session holds as much as may wait (nothing was sent; the
    // session stays open): the packet waits in the peer's queue.
    STREAM_SEND_SESSION_FULL = -210,
};

constexpr uint32_t kSendPieceMaxBytes = 1086;
constexpr uint32_t kSendRtpHeadLen = 40;    // RTP header 12 + extension head 4 + extension 24
constexpr uint32_t kSendFecL = 1088;        // payload of one coded packet
constexpr uint32_t kSendFecW = 40;
constexpr uint32_t kSendFecGf = 4;
constexpr uint32_t kSendPieceMax = 1086;    // NAL bytes per FU-A piece
// Data packets the slices of one picture gather to before they go out as a
// repair group (a camera that hands in each slice alone; see StreamPacketiser).
constexpr uint32_t kSendGatherPackets = 64;
constexpr uint32_t kSendMediaHeadLen = 80;  // device id, channel, track, audio switch, audio track
constexpr uint32_t kSendMsgMax = 1240;      // a message of this length or more is refused
constexpr uint32_t kSendPeers = 8;
// A peer's queue is bounded in time, at every packet (one the session
// refused included): a picture that waited longer than the link estimate's
// lag budget is not begun; what is queued is skipped to the newest picture
// queued that a receiver can decode (an I-frame, or a key P-frame whose
// I-frame went out); without one, every picture is left out until the next
// I-frame. The cut is made at a picture boundary only: a picture whose first
// packet left goes out whole (cut, the bytes sent of it were carried for
// nothing, the receiver reads the gap as loss, and what refers to it is lost
// too). Only a tail that a stall held kSendStallMs beyond the budget is cut,
// and only to a newer picture queued that a receiver decodes without it.
// Besides, a picture that finds this many bytes queued is refused whole
// (memory), and so is every picture after it up to the next I-frame.
constexpr size_t kSendQueueMaxBytes = 6u << 20;
constexpr uint32_t kSendLagBudgetMs = 700;
// In a stream without key P-frames, with nothing queued to decode from (a
// skip would wait for the encoder's next I-frame, seconds away), media may be
// older by the time the last I-frame took to hand over (the pictures behind
// a key picture wait for it), at most this much more.
constexpr uint32_t kSendKeyAllowanceMaxMs = 1000;
// A picture begun is cut once it waited here this long past the budget (a
// session that refused or a machine that stalled that long; how late the
// camera handed it in does not count), when a newer picture to decode from
// is queued; in a stream without key P-frames kSendKeyAllowanceMaxMs more
// (a cut I-frame leaves nothing to decode until the next, seconds away).
// For a peer that reports no loss the cut falls between the picture's
// repair groups, within twice the bound: the rest of a group begun goes out
// first (what is missing of a group the receiver counts as the link's loss;
// groups missing whole are frames it knows were left out).
// On a link that carries, a picture begun ends within the budget and its
// own time on the link: live lags by that, no more.
constexpr uint32_t kSendStallMs = 1000;
// A backlog is skipped early, at a picture boundary, to the newest picture
// queued that a receiver can decode from, when that picture would otherwise
// leave more than this long after it was queued (what waits ahead of it and
// its own bytes at the pacing): on a link short of the stream a key picture
// begun at the budget would take its own time on the link more; begun at
// once, it ends within the bound.
constexpr uint32_t kSendLeaveBoundMs = 1000;
// A picture handed in this much later than its place in the stream, against
// the newest picture queued (a camera that stalled hands in what it missed
// at once), is a backlog: it is skipped to the newest picture queued that a
// receiver can decode from, so that the backlog is never played out fast.
constexpr uint32_t kSendBacklogMs = 300;
// How late a picture was handed in is judged against the least offset of
// hand-in time over time stamp over this long (the camera's clock and ours
// drift apart slowly; a camera whose time stamps jump reads as late for at
// most this long).
constexpr uint64_t kSendLatenessWindowMs = 5000;
// Pictures that keep coming later than kSendBacklogMs for this long are no
// backlog (that comes at once): the stamps jumped, and the offset starts anew.
constexpr uint64_t kSendLatenessRebaseMs = 1000;
// A peer's send thread asks the camera for a key picture at most this often.
constexpr uint32_t kSendKeyAskEveryMs = 300;
// The video packets sent to a peer are kept this long (and at most this many
// bytes) to be sent again when the peer asks: longer than a receiver's
// jitter delay, which is as long as a request can help; the bytes hold that
// much of a 1080p stream of 8 Mbit/s with its repair twice over.
constexpr uint32_t kSendResendKeepMs = 1000;
constexpr size_t kSendResendKeepBytes = 4u << 20;
// Packets waiting to be sent again to a peer; a request beyond is cut.
constexpr size_t kSendResendQueueMax = 1024;
// Resends go within the peer's pacing like any packet. Each kept packet goes
// out again at most kSendResendTimes times, and a peer's resends together
// take at most a share of the bytes made for it (a credit those bytes fill,
// up to kSendResendCreditMax): the loss it last reported and
// kSendResendLossMargin, at most kSendResendShare. A viewer asks again for
// what its loss took beyond repair: one that asks for every packet on a
// link that loses little gets its stream and a tenth of it again, one that
// loses a third two fifths. A packet that waited
// kSendResendStaleMs to go out again is dropped (its place at the receiver
// has passed).
constexpr uint32_t kSendResendTimes = 3;
constexpr double kSendResendShare = 0.4;
constexpr double kSendResendLossMargin = 0.1;
constexpr double kSendResendCreditMax = 256 * 1024;
constexpr uint32_t kSendResendStaleMs = 500;
constexpr uint32_t kSendWindowMs = 200;     // pacing window
constexpr uint32_t kSendIdleWaitMs = 100;   // an idle send thread looks again at least this often
constexpr uint32_t kSendStampIntervalS = 3;  // send-time stamps on I-frames at most this often
// The extension's send-time flag of a key P-frame that names the I-frame it
// refers to: its send-time word holds that I-frame's RTP timestamp (a
// receiver that knows it never shows a key P-frame whose I-frame it lacks;
// one that does not reads no send time from a P-frame).
constexpr uint16_t kSendFlagRefersToI = 2;

// Repair packets for m data packets of a frame of the given class: the
// shares every camera of this line sends (I and key P-frames only).
uint32_t stream_send_repair_count(uint32_t m, uint32_t frame_class);
// Repair packets that let a frame of m data packets through a link that
// loses loss_pct % of its packets, but for one frame in 200, or one I-frame
// in 2,000 (a lost I-frame costs the pictures up to the next one). Counted
// with the code's own coefficients: its repair rows over GF(16) solve a
// lost set as large as the rows with a chance of about 14 in 15, and some
// data packets have no coefficient at all in the first rows.
uint32_t stream_send_loss_repair(uint32_t m, uint32_t loss_pct, uint32_t frame_class = STREAM_CLASS_PFRAME);
// Losses above this share are more than repair should carry alone: the
// peer's repair counts them as this share, and its level rises first, to
// where its frames with that repair cost no more bytes than a peer that
// reported nothing gets (a link short of bandwidth gets fewer bytes, not
// more). A later report above the share raises the level a step more when
// the loss grew by kSendLossMoveMargin points, and again when it fell by as
// much after such a step (the link is short of bandwidth, and fewer bytes
// help). A loss that stays where it was is random loss that the repair
// carries: the level holds, and the picture keeps the frames it still has.
constexpr uint32_t kSendRepairLossLimit = 20;
// An I-frame's repair follows the loss further: no level leaves it out and
// every picture up to the next one refers to it, so above the limit a link
// that loses a third of its packets still carries I-frames (with repair
// for the share above, none of a large one came whole).
constexpr uint32_t kSendIFrameRepairLossLimit = 40;
constexpr uint32_t kSendLossMoveMargin = 5;
// Frames of the stream the level's byte count is judged over.
constexpr size_t kSendShapeHistory = 250;
// A loss report above this is no rate: it is refused as malformed.
constexpr uint32_t kSendLossRateMax = 100;
// Whether new send paths protect beyond the shares above: every frame with
// repair packets raised from the loss each peer reports (for that peer
// alone), and I-frames with one repair packet more (by which a receiver
// knows it may report the loss it sees before repair). On by default; off
// gives a camera that sends the shares above only.
void stream_send_set_extra_repair(bool on);
bool stream_send_extra_repair();
// A link judged too slow (by the first I-frame's acknowledgement, or by a
// queue that built up) is judged again after this long: when meanwhile its
// peer reported no loss and no queue built up, the link carried what was
// sent, and its threshold goes back to the whole.
constexpr uint64_t kSendRejudgeMs = 10000;
// A queue on the link: the session's round trip stayed above the smallest
// it ever had by at least the queue wait limit for a whole span (its least
// value over the span; one slow ping on a busy machine is no queue). The
// limit is kSendQueueWaitMs, or half the smallest round trip on a long link:
// more than a busy machine delays a ping (a link short of bandwidth showed
// waits of 1.2 to 4 s), less than a queue that overflows. A queue lowers the rate at once: the level rises a step (at
// most one step per kSendQueueStepMs) and pacing is cut, before any loss;
// loss reported within kSendQueueMemoryMs of a queue is loss of that queue,
// and raises the level instead of the repair.
constexpr uint64_t kSendQueueSpanMs = 3000;
constexpr uint32_t kSendQueueWaitMs = 800;
constexpr uint64_t kSendQueueStepMs = 3000;
constexpr uint64_t kSendQueueMemoryMs = 20000;
// A higher loss a peer reported before its last report counts half for
// every this long; the last report itself counts whole while the peer
// plays (a receiver that reports the loss left after repair falls silent
// once repair carries its link, and never reports that the loss has gone).
// Send paths take the value set when they are made (tests shorten it).
constexpr uint64_t kSendLossHalfLifeMs = 60000;
void stream_send_set_loss_half_life_ms(uint64_t ms);  // 0: kSendLossHalfLifeMs
uint64_t stream_send_loss_half_life_ms();
// Data packets of a fragmented frame (length with the start code).
uint32_t stream_send_data_count(uint32_t frame_len);
// Send threshold (bytes per 200 ms window) for a video bit rate.
uint32_t stream_send_threshold(uint32_t channel, uint32_t vbit_rate);

// Peers a packet goes to: a mask of peer slots.
constexpr uint32_t kSendAllPeers = 0xFFFFFFFFu;

// The repair packets one group of peers gets for a fragmented frame.
struct StreamRepairGroup {
    uint32_t k;      // repair packets
    uint32_t peers;  // mask of the peers' slots
};

// One frame into RTP packets.
class StreamPacketiser {
public:
    // Receives every packet in sending order with its class and the count of
    // normal P-frames since the last key frame; its result is the "last send
    // result" that Packetise returns.
    using Output = std::function<int32_t(const uint8_t* packet, uint32_t length, uint32_t frame_class,
                                         uint32_t pcount)>;
    // The same, with the peers the packet is for.
    using PeerOutput = std::function<int32_t(const uint8_t* packet, uint32_t length, uint32_t frame_class,
                                             uint32_t pcount, uint32_t peers)>;

    // The repair packets a fragmented frame gets: (data packets, class).
    using Repair = std::function<uint32_t(uint32_t m, uint32_t frame_class)>;
    // Repair that differs between peers: the groups of peers and the repair
    // each gets (data packets, class, groups out). A frame is coded once per
    // group; every group gets the same data packets (sequence numbers,
    // payload), each with the repair of its own count.
    using RepairGroups = std::function<void(uint32_t m, uint32_t frame_class, std::vector<StreamRepairGroup>* groups)>;

    StreamPacketiser(uint32_t track, uint16_t first_seq, Output output);
    StreamPacketiser(uint32_t track, uint16_t first_seq, PeerOutput output);
    // Seconds for the send-time stamp (wall clock by default).
    void SetClock(std::function<uint32_t()> now_seconds) { now_seconds_ = std::move(now_seconds); }
    // Repair counts, the same for every peer (stream_send_repair_count by default).
    void SetRepair(Repair repair);
    void SetRepairGroups(RepairGroups groups) { groups_ = std::move(groups); }

    // One video frame, its timestamp advanced by increment_ms. Returns the
    // last output result, or STREAM_SEND_NO_DATA.
    int32_t Packetise(const uint8_t* frame, uint32_t length, uint32_t increment_ms);
    // One NAL unit (behind its start code) as a group of its own, with any
    // units still waiting for a slice.
    int32_t PacketiseNal(const uint8_t* nal, uint32_t nal_len, uint32_t increment_ms);
    // Units waiting for the slice they go out with (a camera that hands in
    // each NAL unit by itself: its AUD, SEI and parameter sets).
    size_t pending_units() const { return pending_.size(); }
    // Frames of the camera were lost before they reached the packetiser
    // (its frame cache had to drop them): the units still waiting go, and
    // a sequence number and a frame number are left out, so that a receiver
    // sees a frame lost whole there and never passes on the picture it holds
    // as if it were whole.
    void MarkCut();
    // Repair groups sent so far.
    uint64_t frames_out() const { return frames_out_; }

    // What the last repair group became: its class, its P-count, its data
    // packets, whether it may get repair (fragmented: more than one packet,
    // or something refers to it) and the bytes of its NAL units.
    struct FrameShape {
        uint32_t frame_class = 0;
        uint32_t pcount = 0;
        uint32_t m = 0;
        bool fragmented = false;
        uint32_t nal_len = 0;
    };
    const FrameShape& last_frame() const { return last_frame_; }

    uint16_t next_seq() const { return seq_; }
    uint32_t video_timestamp() const { return video_ts_; }
    uint32_t ref_key_timestamp() const { return ref_key_ts_; }
    uint32_t pcount() const { return pcount_; }
    const std::vector<uint8_t>& sps() const { return sps_; }
    const std::vector<uint8_t>& pps() const { return pps_; }

private:
    void WriteHead(uint8_t* pkt, bool marker, uint32_t ssrc, bool stamp, uint32_t stamp_time,
                   uint32_t frame_number);
    uint16_t TakeSeq();
    static void FecOut(const uint8_t* buffer, uint32_t length, uint32_t count, void* context);
    // A unit joins the group being gathered (a later picture's first unit
    // sends the waiting units first); Flush sends the group: the units of
    // one picture up to and with a slice, or a picture handed in whole, go
    // out as one repair group under one frame number.
    int32_t AddUnit(const uint8_t* nal, uint32_t nal_len, uint32_t increment_ms);
    int32_t Flush();
    std::vector<std::vector<uint8_t>> pending_;
    uint64_t frames_out_ = 0;
    bool au_input_ = false;     // the camera hands in whole pictures
    bool ends_picture_ = false;  // the group being written ends its picture
    // A camera that hands in each unit alone and cuts its pictures into
    // several slices (up to hundreds, at the packet size): the slices of a
    // picture gather into shared repair groups of up to kSendGatherPackets
    // data packets, the last sent when the next picture begins (it ends its
    // picture). A group per slice cost about three times the picture's
    // bytes on the wire (two pieces and a repair packet for a slice of
    // 1,400 bytes).
    bool multi_slice_ = false;
    uint32_t picture_slices_ = 0;  // slices of the picture being handed in
    uint32_t PendingPackets() const;

    uint32_t track_;
    uint8_t payload_type_;
    uint16_t seq_;
    bool first_packet_ = true;
    PeerOutput output_;
    std::function<uint32_t()> now_seconds_;
    RepairGroups groups_;
    // The data packets of the fragmented frame being coded, each a whole
    // coded packet's room (header and payload), and their lengths.
    std::vector<uint8_t> pieces_;
    std::vector<uint32_t> piece_lens_;
    std::vector<StreamRepairGroup> group_list_;
    uint32_t video_ts_ = 0;
    uint32_t frame_counter_ = 0;
    std::vector<uint8_t> sps_, pps_;
    bool key_p_pending_ = false;
    bool key_p_stream_ = false;  // the stream has shown a key P-frame
    uint32_t pcount_ = 0;
    // The P-count the peers' level filter sees for a frame of this class.
    uint32_t LevelCount(uint32_t frame_class) const;
    uint32_t ref_key_ts_ = 0;
    bool stamp_started_ = false;
    uint32_t last_stamp_ = 0;
    // The RTP timestamp of the last I-frame: a key P-frame names it.
    uint32_t last_i_ts_ = 0;
    uint16_t stamp_flag_ = 0;  // the send-time flag of the frame being written
    // While a corrected frame is coded: its class, P-count, peers and last result.
    uint32_t fec_class_ = 0, fec_pcount_ = 0, fec_peers_ = kSendAllPeers;
    int32_t fec_result_ = 0;
    FrameShape last_frame_;
};

// Writes one peer message to a peer's session: the packet write of the
// session layer. Results below 0 are failures (STREAM_SEND_PEER_GONE when
// the session is gone).
class StreamSendSink {
public:
    virtual ~StreamSendSink() = default;
    virtual int32_t SendToPeer(const char* session, const uint8_t* message, uint32_t length) = 0;
    // The round trip the session knows, in milliseconds (0: none).
    virtual uint32_t RoundTripMs(const char* session) { return 0; }
    // An application message (type 0xD010) on the session's byte stream.
    virtual int32_t ControlToPeer(const char* session, uint32_t subcmd, const uint8_t* body, uint32_t len) {
        return -1;
    }
};

// A sink made of a function (the stream task's session write).
class StreamSendFnSink : public StreamSendSink {
public:
    using Fn = std::function<int32_t(const char* session, const uint8_t* message, uint32_t length)>;
    using RoundTripFn = std::function<uint32_t(const char* session)>;
    using ControlFn = std::function<int32_t(const char* session, uint32_t subcmd, const uint8_t* body, uint32_t len)>;
    explicit StreamSendFnSink(Fn fn, RoundTripFn round_trip = nullptr, ControlFn control = nullptr)
        : fn_(std::move(fn)), round_trip_(std::move(round_trip)), control_(std::move(control)) {}
    int32_t ControlToPeer(const char* session, uint32_t subcmd, const uint8_t* body, uint32_t len) override {
        return control_ ? control_(session, subcmd, body, len) : -1;
    }
    int32_t SendToPeer(const char* session, const uint8_t* message, uint32_t length) override {
        return fn_ ? fn_(session, message, length) : -1;
    }
    uint32_t RoundTripMs(const char* session) override { return round_trip_ ? round_trip_(session) : 0; }

private:
    Fn fn_;
    RoundTripFn round_trip_;
    ControlFn control_;
};

struct StreamSendParams {
    char devid[64] = {};
    uint32_t channel = 0;
    uint32_t trackid = 3;
    uint32_t audio_en = 0;
    uint32_t aud_track = 0;
    uint32_t vbit_rate = 0;
    uint16_t first_seq = 0;
};

class StreamSender {
public:
    using Clock = std::function<uint64_t()>;  // milliseconds, monotonic

    StreamSender(const StreamSendParams& params, StreamSendSink* sink);
    ~StreamSender();  // stops every send thread
    StreamSender(const StreamSender&) = delete;
    StreamSender& operator=(const StreamSender&) = delete;

    // Replaces the millisecond clock (pacing, bandwidth check) and the
    // seconds clock of the send-time stamps. Call before any peer starts.
    void SetClocks(Clock now_ms, std::function<uint32_t()> now_seconds);

    // Asks the camera for a key picture (as a viewer's request does) on
    // behalf of a peer: called from its send thread when stale media was
    // skipped and nothing queued can be decoded from, so that the peer need
    // not wait for the encoder's next I-frame (seconds away in a stream
    // without key P-frames). Call before any peer starts.
    using AskKeyPicture = std::function<void(const char* session, const char* devid, uint32_t channel)>;
    void SetAskKeyPicture(AskKeyPicture ask) { ask_key_ = std::move(ask); }

    // A video frame of the application (timestamp in microseconds).
    int32_t InputVideo(const uint8_t* frame, uint32_t length, uint64_t timestamp_us);
    // The frames before the next InputVideo were lost on the way in (the
    // frame cache dropped them): see StreamPacketiser::MarkCut. Called from
    // the thread that calls InputVideo.
    void InputCut() { packetiser_.MarkCut(); }
    // An audio frame: its millisecond timestamp goes into spare[0] and it is
    // queued at once to every playing peer that asked for audio;
    // STREAM_SEND_NO_RECEIVER when there is none.
    int32_t InputAudio(NativeFrame* frame);

    // Level requests of the peer's session (null request: a new session,
    // which takes a free slot). Returns 0, 1 when a loss notification finds
    // the peer at its highest level, -1 for a session without a slot (all
    // eight taken, or a request for a session that never started),
    // STREAM_SEND_BAD_REQUEST for a loss rate above 100 % (nothing changes).
    // A first I-frame acknowledgement's value is the RTP timestamp of the
    // I-frame it acknowledges, 0 when the receiver does not say.
    int32_t ControlLevel(const char* session, const StreamTaskCmd* request, int8_t* level_out);

    // Whether a playing peer asked for audio (its stream request's audio
    // switch); audio goes only to such peers, and only when the stream
    // offers audio. A peer starts without audio.
    void SetPeerAudio(const char* session, bool on);
    bool PeerAudio(int slot) const { return peers_[slot].audio.load(); }

    // Builds the message around a packet and queues it to every active peer
    // of the mask. 0, STREAM_SEND_QUEUE_FULL when some peer's queue was full
    // (the other peers still got it), STREAM_SEND_TOO_LONG.
    int32_t QueueToPeers(const uint8_t* packet, uint32_t length, uint32_t frame_class, uint32_t pcount,
                         uint32_t peers = kSendAllPeers);

    // Stops every send thread and empties the queues.
    void Stop();

    // For a clock of the caller's (time it moves itself): the clock moved,
    // every send thread looks again at once rather than when its wait ends.
    void ClockMoved();
    // Whether the send thread of a slot waits with nothing more to do at the
    // clock's time since it last moved (or its peer is idle).
    bool Settled(int slot);

    // A playing peer asks for video packets again (sequence number ranges
    // {first, count}): each still kept goes out again, ahead of the peer's
    // queue, marked kStreamResent. Packets left out for the peer's level or
    // their age were never sent and are not kept: they stay out. Returns the
    // packets queued again.
    uint32_t OnResendRequest(const char* session, const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
    // Packets sent again to the peer of a slot so far.
    uint64_t Resent(int slot) const { return peers_[slot].resent.load(); }

    // An arrival report of the receiver of a session (see
    // kStreamMsgArrivalReport): the link estimate of its peer takes it.
    void OnArrivalReport(const char* session, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total);
    // What the link estimate of a slot says now.
    struct LinkState {
        uint64_t pacing_bps = 0;
        uint64_t delivered_bps = 0;
        uint32_t queue_ms = 0;
        int level = 0;
        bool reports = false;
        uint64_t skipped_packets = 0;  // left out for their age or the bytes queued
    };
    LinkState Link(int slot);
    // Bytes waiting in the queue of a slot.
    size_t QueueBytes(int slot);
    // Video message bytes made for the peer of a slot so far, what its link
    // estimate counts as the stream's need.
    uint64_t ProducedBytes(int slot) const { return peers_[slot].produced.load(); }

    uint32_t send_threshold() const { return send_thres_; }
    bool extra_repair() const { return extra_repair_; }
    // The repair packets a fragmented frame of m data packets and the class
    // gets now for the peer of a slot: the shares above, or with extra
    // repair what that peer's own loss asks for.
    uint32_t RepairCount(int slot, uint32_t m, uint32_t frame_class);
    // The loss of a peer as its repair follows it now: its last report, or
    // a higher one before it, halved for each half-life since (a report
    // above kSendIFrameRepairLossLimit counts as that limit; a P-frame's
    // repair follows it up to kSendRepairLossLimit).
    uint32_t PeerLoss(int slot);
    // The lowest level at which the recent frames, with the repair the
    // limit asks for, cost a peer no more bytes than they cost a peer that
    // reported nothing (the top level when none does).
    int8_t LevelThatPaysForRepair();
    // What the first I-frame acknowledgement measured for the peer of a
    // slot: the I-frame's bytes, the time from its first packet to the
    // acknowledgement, and the session's round trip then (all 0 before one
    // came). The link is judged by the I-frame's bytes over the interval
    // less the round trip: the time the link took to carry them.
    // The link is found slow only when it also fell behind the sender: it
    // took half as long again as the sender took to hand the I-frame over
    // (a link that kept pace with the preview's own pauses is no slower than
    // they are).
    struct LinkCheck {
        uint64_t bytes = 0;
        uint64_t interval_ms = 0;
        uint64_t round_trip_ms = 0;
        uint64_t handed_ms = 0;  // from the I-frame's first packet to its last
    };
    LinkCheck LastLinkCheck(int slot);
    // The smallest round trip of the peer's session seen so far (ms, 0 when
    // none): the link's own, without a queue's wait.
    uint32_t SmallestRoundTrip(int slot) const { return peers_[slot].min_rtt.load(); }
    // The wait of the last queue span (its least round trip less the smallest).
    uint32_t QueueWait(int slot) const { return peers_[slot].queue_wait.load(); }
    // Whether the link of a slot is short of bandwidth now: a queue built
    // up on it lately.
    bool LinkShort(int slot);
    // Bytes queued to the peer of a slot since it started (every message).
    uint64_t BytesQueued(int slot) const { return peers_[slot].bytes_queued.load(); }
    bool PeerJudgedSlow(int slot) const { return peers_[slot].slow.load(); }
    int ActivePeers() const;
    // Slot of a playing session, -1 for none.
    int SlotOf(const char* session);
    size_t QueueLength(int slot);
    int8_t Level(int slot) const { return peers_[slot].level.load(); }
    uint32_t PeerThreshold(int slot) const { return peers_[slot].thres.load(); }
    StreamPacketiser& packetiser() { return packetiser_; }

private:
    struct Item {
        uint8_t channel;
        uint8_t pcount;
        uint8_t level;
        uint8_t frame_class;
        uint32_t ts = 0;         // RTP time stamp (video)
        uint32_t ref_i = 0;      // a key P-frame: the I-frame it refers to
        bool refers = false;
        uint64_t queued_at = 0;  // ms
        // How late the camera handed its picture in (ms, see Lateness): it
        // was that much older when it was queued.
        uint32_t late = 0;
        // The repair group it belongs to (video: the extension's frame
        // number, one for each group and its plain units ahead of it).
        uint32_t group = 0;
        std::vector<uint8_t> message;
    };
    struct Peer {
        std::atomic<bool> idle{true};
        std::atomic<bool> audio{false};  // the peer asked for audio
        std::atomic<int8_t> level{0};
        std::atomic<int8_t> app_level{0};
        std::mutex lock;  // queue, full flag, session text
        std::condition_variable wake;
        // The send thread waits (under lock), since the clock's move of this number.
        bool napping = false;
        uint64_t nap_gen = 0;
        std::deque<Item> queue;
        bool full = false;
        size_t queue_bytes = 0;
        // Pictures are refused at the queue (bytes) until the next I-frame.
        bool skip_to_key = false;
        bool pic_refused = false;
        // Send thread (under lock): the picture being sent, and the last
        // I-frame begun (so sent whole).
        bool cur_valid = false;
        uint32_t cur_ts = 0;
        // It goes out whole: its first packet left (or a skip landed on it).
        bool cur_whole = false;
        // The repair group of its last packet that left: a group begun goes
        // out whole (the receiver counts what is missing of a group as the
        // link's loss; groups missing whole are frames left out).
        bool group_begun = false;
        uint32_t begun_group = 0;
        bool whole_i_valid = false;
        uint32_t whole_i_ts = 0;
        double tokens = 0;
        uint64_t token_at = 0;
        uint64_t needs_at = 0, needs_produced = 0;
        // Video message bytes made for this peer (its own repair groups:
        // peers with other repair get the same data in groups of their own).
        std::atomic<uint64_t> produced{0};
        uint64_t skipped = 0;
        uint64_t skip_logged = 0;
        uint64_t oldest_sent = 0;  // under lock: the longest a media packet sent had waited (ms)
        uint64_t resend_logged = 0;  // under lock
        uint64_t key_asked = 0;  // send thread: when it last asked for a key picture
        LevelFilter level_filter;  // send thread
        // Send thread (under lock): when the I-frame being sent began and
        // the time the last one took to hand over.
        uint64_t key_began = 0;
        uint64_t key_took = 0;
        bool key_p_seen = false;  // the stream has key P-frames: a skip finds one soon
        uint64_t backlog_ms = 0;  // how long the picture being sent waited to begin
        // The link estimate (est_lock: the send thread and the reports).
        std::mutex est_lock;
        std::unique_ptr<LinkEstimator> est;
        // The picture being queued (its RTP time stamp) and the queue's
        // length before its first packet: the marks judge the backlog ahead
        // of a picture, so that a picture (an I-frame of several hundred KB,
        // the units that share its time stamp) is queued whole or not at all.
        bool pic_valid = false;
        uint32_t pic_ts = 0;
        char session[8] = {};
        std::atomic<uint64_t> bytes_sent{0};
        uint32_t window_bytes = 0;
        uint64_t window_start = 0;
        std::atomic<uint32_t> thres{0};
        std::atomic<bool> first_i_acked{false};
        // Extra repair: the loss the peer reported last (percent) and when,
        // and the highest report since, from when it halves.
        std::atomic<uint32_t> loss{0};
        std::atomic<uint64_t> loss_at{0};
        std::atomic<uint32_t> loss_peak{0};
        std::atomic<uint64_t> loss_peak_at{0};
        std::atomic<uint64_t> bytes_queued{0};
        // The last report above the repair limit (0: the last report was
        // not) and whether the level rose a step for it beyond the first rise.
        std::atomic<uint32_t> high_report{0};
        std::atomic<bool> high_rose{false};
        // The first I-frame's acknowledgement judged the link slow (when):
        // the threshold is cut until the link is judged again.
        std::atomic<bool> slow{false};
        std::atomic<uint64_t> slow_at{0};
        std::atomic<bool> ack_checked{false};
        // Its acknowledgement named no I-frame: a receiver of the line, which
        // reports only the loss left after repair (see RepairCount).
        std::atomic<bool> of_line{false};
        // The session's round trip (send thread): the smallest seen, the
        // least of the current span and when it began, the last span's
        // wait, the last time a queue was seen and the last level step the
        // queue took.
        std::atomic<uint32_t> min_rtt{0};
        uint32_t span_min = 0;
        uint64_t span_start = 0;
        bool span_open = false;
        std::atomic<uint32_t> queue_wait{0};
        std::atomic<uint64_t> queue_at{0};
        std::atomic<bool> queue_seen{false};
        uint64_t queue_step_at = 0;
        bool queue_stepped = false;
        std::atomic<int> queue_levels{0};  // level steps taken for a queue, not yet given back
        std::atomic<uint64_t> report_at{0};  // the peer's last loss report (any rate)
        std::atomic<bool> qos_preview{false};
        // The I-frames sent before the first acknowledgement (guarded by
        // lock): each one's RTP timestamp, when its first packet went, and
        // the bytes of its packets.
        struct SentIFrame {
            uint32_t ts;
            uint64_t at;
            uint64_t bytes;
            uint64_t last_at;  // when its last packet so far went
        };
        std::vector<SentIFrame> sent_i;
        // The video data and plain packets sent lately (guarded by lock), in
        // sending order, to be sent again on request, and those waiting to be.
        struct Kept {
            uint16_t seq;
            uint64_t at;
            std::vector<uint8_t> message;
            uint32_t again = 0;  // times queued to go out again
        };
        std::deque<Kept> kept;
        size_t kept_bytes = 0;
        std::deque<Item> resend;
        std::atomic<uint64_t> resent{0};
        // The resends' credit (bytes) and the bytes made for the peer it was
        // last filled from (guarded by lock).
        double resend_credit = 0;
        uint64_t resend_filled = 0;
        LinkCheck link_check;  // guarded by lock
        std::thread thread;
    };

    // A video packet went out to the peer: kept for a request (its message
    // moves there).
    void Keep(Peer& peer, Item& item, uint64_t now);
    // A slow link judged again (send thread, at the start of a window).
    void Rejudge(int slot);
    // The session's round trip sampled (send thread, at the start of a
    // window, and the acknowledgement): a queue on the link lowers the rate.
    uint32_t SampleRoundTrip(int slot);
    // Media older than the lag budget: skipped whole (peer lock held).
    // True when nothing queued can be decoded from (the peer waits for the
    // next I-frame).
    // begun: the picture at the front was begun (what is left of it goes too).
    bool SkipOld(int slot, uint64_t now, bool begun);
    // Whether the queue holds a picture a receiver can decode from, but for
    // the picture begun when begun (peer lock held).
    bool KeyQueued(const Peer& peer, bool begun) const;
    // The pacing tokens filled up to now at rate (peer lock held).
    void Refill(Peer& peer, uint64_t now, uint64_t rate);
    // How much later than its place in the stream the picture with this RTP
    // time stamp is handed in (ms): its offset from the clock over the least
    // offset of the last kSendLatenessWindowMs.
    uint32_t Lateness(uint32_t ts);
    // The picture at the front (or the preview's) becomes the one being
    // sent (peer lock held).
    void BeginPicture(Peer& peer, const Item& front, uint64_t now);
    // Whether the newest picture queued that a receiver can decode from (not
    // the front one) would leave later than kSendLeaveBoundMs after it was
    // queued behind what waits ahead of it, at rate and the level in fine
    // steps (peer lock held).
    bool KeyLeavesLate(const Peer& peer, uint64_t now, uint64_t rate, int fine) const;
    // How old the tail of a picture begun may get before a newer picture to
    // decode from replaces it (peer lock held).
    uint64_t StallBound(const Peer& peer) const;
    // The link estimate's inputs that the send thread measures, and its
    // decisions applied (send thread).
    void TickLink(int slot, uint64_t now);
    // The share of the stream's bytes each level sends (0 to top).
    void LevelShares(std::vector<double>* shares);
    void AskForReports(int slot);
    // Pacing cut to half for a slow link (once), judged again later.
    void CutPacing(int slot, uint64_t now, const char* why);
    void ResetLinkWatch(Peer& peer);
    // A loss report of a peer (1 to 100 %).
    int32_t OnLossReport(int slot, uint32_t rate);
    // The first I-frame acknowledgement: the link's speed from the I-frame it names.
    void OnFirstIFrameAck(int slot, uint32_t frame_ts);
    // The send thread wrote a packet: an I-frame's is noted until the first acknowledgement.
    void NoteSent(Peer& peer, const Item& item);
    void RepairGroups(uint32_t m, uint32_t frame_class, std::vector<StreamRepairGroup>* groups);
    // Repair packets for m data packets at a loss of 1 to the limit (memoised).
    uint32_t LossRepair(uint32_t m, uint32_t loss, uint32_t frame_class);
    // Repair a peer that reported nothing gets.
    uint32_t UsualRepair(uint32_t m, uint32_t frame_class) const;
    void RestoreThreshold(int slot, const char* why);
    void SendLoop(int slot);
    void StopPeer(int slot);
    int PeerSlot(const char* session, bool take);
    bool WaitFor(Peer& peer, uint64_t ms);
    // The send thread waits up to ms (real time) for its peer's stop, the
    // clock's move or more (peer lock held).
    template <class Pred>
    void Nap(Peer& peer, std::unique_lock<std::mutex>& lock, uint64_t ms, Pred more);
    int32_t Write(Peer& peer, const Item& item);
    // Write, waiting while the session is full (until the peer stops).
    void WriteHeld(int slot, const Item& item);

    StreamSendParams params_;
    StreamSendSink* sink_;
    AskKeyPicture ask_key_;
    uint32_t send_thres_;
    const bool extra_repair_;
    const uint64_t loss_half_life_ms_;
    // Repair counts by the loss they were made for (1 to the limit), I-frames
    // apart, by data packets; guarded by memo_lock_.
    std::mutex memo_lock_;
    std::vector<uint16_t> repair_memo_[kSendIFrameRepairLossLimit + 1][2];
    // The shapes of the last frames sent (a ring), guarded by shapes_lock_.
    std::mutex shapes_lock_;
    std::vector<StreamPacketiser::FrameShape> shapes_;
    size_t shapes_next_ = 0;
    Clock now_ms_;
    std::atomic<uint64_t> clock_gen_{0};  // moves of the caller's clock
    StreamPacketiser packetiser_;
    Peer peers_[kSendPeers];
    std::mutex new_peers_lock_;
    std::vector<int> new_peers_;
    std::mutex control_lock_;  // peer start and stop
    std::mutex slots_lock_;
    char slot_names_[kSendPeers][8] = {};  // session text of each slot's peer
    // Timestamps of the common base.
    bool video_started_ = false, audio_started_ = false;
    uint64_t first_video_us_ = 0, last_video_us_ = 0, last_audio_us_ = 0;
    uint32_t audio_ts_ = 0;
    uint32_t pending_increment_ = 0;
    std::mutex input_lock_;
    // Lateness (guarded by late_lock_): the last picture's time stamp, the
    // stream's time unwrapped, and the offsets of the window, least first.
    std::mutex late_lock_;
    bool late_valid_ = false;
    uint32_t late_ts_ = 0;
    uint32_t late_ = 0;
    int64_t late_stream_ = 0;
    uint64_t late_since_ = 0;  // since when pictures came late (0: on time)
    std::deque<std::pair<uint64_t, int64_t>> late_offsets_;
};

// The send path of a local stream: a sender for the stream description whose
// messages go out as packets of the peer's session (packet: the whole
// message), or, without a packet sender, through send (peer, type, body,
// body length, sub-command), the stream task's session write.
using StreamSessionWrite = std::function<int(const char* peer, uint32_t type, const void* body, uint32_t len,
                                             uint32_t subcmd)>;
using StreamPacketWrite = std::function<int(const char* peer, const uint8_t* message, uint32_t len)>;
using StreamRoundTrip = std::function<uint32_t(const char* peer)>;
void stream_send_start(const P2pStreamDescr_S& descr, uint16_t first_seq, StreamSessionWrite send,
                       StreamPacketWrite packet, StreamRoundTrip round_trip, std::unique_ptr<StreamSendSink>* sink,
                       std::unique_ptr<StreamSender>* sender);
