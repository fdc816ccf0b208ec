// What a lost packet costs a live stream, decided in one place on each side.
//
// Sender: which units get repair (every unit something refers to; a unit
// nothing refers to, nal_ref_idc 0, costs nothing when lost) and how the
// units of one picture travel together (one repair group per picture handed
// in whole; the units before a slice ride with it).
//
// Receiver: what it passes on (only whole pictures: all their slices, or
// none of the picture), and when it asks the camera for a key picture (a
// loss broke the chain of references: once per round trip, never waiting
// out a group of pictures).
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// The NAL unit is a slice (types 1 to 5).
inline bool stream_unit_is_slice(uint8_t nal_header) {
    const uint8_t t = nal_header & 0x1F;
    return t >= 1 && t <= 5;
}

// Added to the frame class a packetiser asks repair for when the group is a
// picture nothing refers to (all its units nal_ref_idc 0): lost, it costs
// that picture alone, so it gets no least repair, only the repair its
// peer's reported loss asks for (which keeps the picture rate).
constexpr uint32_t kStreamUnreferencedPicture = 0x100;

// The least repair packets of a group of m data packets of the class that
// something refers to, whatever its peer reported: one for a small group,
// a share of a large one (I-frames and key P-frames get at least the
// shares every camera of the line sends).
uint32_t stream_loss_least_repair(uint32_t m, uint32_t frame_class);
// The repair a group something refers to gets from a sender that protects
// beyond the line's shares, before its peer reported any loss: the shares
// (one more for an I-frame, by which the receiver knows such a sender) and
// at least the least repair above.
uint32_t stream_loss_usual_repair(uint32_t m, uint32_t frame_class);
// The line's shares (an I-frame one more), the repair a receiver of the
// line gets before it reports loss: it reports only what repair left.
uint32_t stream_loss_line_repair(uint32_t m, uint32_t frame_class);
// Whether new send paths give every group at least the least repair (on by
// default); off gives a camera that protects P-frames only once its peer
// reports loss (tests of pacing and levels that count packets of that shape).
void stream_loss_set_least_repair(bool on);

// The extension's data-type word of a video packet (1) may carry this bit:
// its repair group is the last of its picture (the camera handed the
// picture in whole), so the receiver may pass the picture on at once. A
// receiver that does not know the bit reads the word as video all the same.
constexpr uint16_t kStreamEndsPicture = 0x8000;
// A video packet sent again because its receiver asked for it (see
// StreamResendAsk); only a receiver that asks gets such packets.
constexpr uint16_t kStreamResent = 0x4000;
constexpr uint16_t kStreamDataTypeMask = 0x3FFF;

// Whole-picture passing on the receiving side. The units of one picture
// (one RTP time stamp) are held until the picture is over; a unit of it
// that something refers to and that cannot be passed on damages the
// picture, and a damaged picture is dropped whole.
class StreamPictureGate {
public:
    // kDropAlone: dropped, and only units nothing refers to were lost (the
    // pictures after it need not wait for a key frame).
    enum Release { kKeep, kPass, kDrop, kDropAlone };
    // A unit of picture ts is about to be held: what becomes of the picture
    // held so far (kKeep: the same picture, or nothing held).
    Release Next(uint32_t ts);
    // A unit of picture ts was lost or filtered out (referenced: something
    // refers to it; else a slice nothing refers to, which costs its picture
    // alone). The picture held is damaged when it is ts; a later picture
    // starts damaged (what was held goes first: the result says how).
    Release Damage(uint32_t ts, bool referenced = true);
    // The held picture is over (its last group came, or the stream starts over).
    Release Close();
    bool holding() const { return holding_; }
    // The picture held is ts and lost a unit.
    bool Damaged(uint32_t ts) const { return holding_ && damaged_ && ts == ts_; }
    uint32_t ts() const { return ts_; }

private:
    bool holding_ = false;
    bool damaged_ = false;
    bool damaged_referenced_ = false;
    uint32_t ts_ = 0;
};

// When the receiver asks the camera for a key picture: a loss broke the
// chain (it now waits for a key frame), and no request went out within the
// last round trip (at least kStreamKeyAskMinMs, at most kStreamKeyAskMaxMs,
// so that a lost request is sent again).
constexpr uint32_t kStreamKeyAskMinMs = 200;
constexpr uint32_t kStreamKeyAskMaxMs = 1000;
class StreamKeyAsk {
public:
    // now: monotonic ms; rtt: the session's round trip (0 unknown); waiting:
    // the receiver waits for a key frame because of a loss.
    bool ShouldAsk(uint64_t now, uint32_t rtt, bool waiting);
    // A key frame came: the next wait asks at once.
    void KeyCame() { asked_ = false; }
    uint32_t asked() const { return count_; }

private:
    bool asked_ = false;
    uint64_t at_ = 0;
    uint32_t count_ = 0;
};

// Which lost video packets a viewer asks its camera to send again (0xD010
// sub-command 173): only what repair cannot give back, early enough that
// the packet is back before the repair thread reaches its place (the jitter
// delay holds the queue that long).
//
// Sequence numbers count the data packets of the repair groups and the
// plain packets; a group's repair packets carry the number of its last data
// packet. A missing packet of a group is asked for once the group is over (a
// packet beyond it came, or its last packet) with fewer packets than its
// data count; one in no group seen (a group lost whole, a plain unit) at
// once. Each is asked at most kStreamResendTries times, again_ms apart, and
// never once it has been missing for give_up_ms.
//
// A camera leaves packets out on purpose: media too old to send is skipped
// to a picture the viewer can decode from (an I-frame or a key P-frame),
// a level leaves out the last P-frames before a key picture, and a frame the
// camera could not take breaks the chain up to the next I-frame. Each such
// gap ends where a key picture begins, and the camera sends none of it
// again. Whether a camera answers requests at all is therefore judged only by
// packets missing where no key picture began behind them (the packet that
// came next refers to the same key picture as the one before the gap).
//
// The request (viewer to camera, 0xD010 sub-command 173): device identifier
// char[32] (NUL-terminated), channel u32, the count of ranges u32 (1 to
// kStreamResendRanges), then each range as first sequence number and count
// (u16 each); all little-endian.
constexpr uint32_t kStreamMsgResendRequest = 173;
constexpr uint32_t kStreamResendHeadLen = 40;
constexpr uint32_t kStreamResendTries = 3;
// Over a longer round trip a packet asked for again cannot come back within
// the receiver's jitter delay, and nothing is asked for.
constexpr uint32_t kStreamResendMaxRttMs = 300;
// Holes remembered: a longer outage is left to the key-picture request.
constexpr uint32_t kStreamResendHoles = 2048;
// Ranges in one request (each {first sequence number, count}).
constexpr uint32_t kStreamResendRanges = 64;

class StreamResendAsk {
public:
    struct Packet {
        uint16_t seq = 0;
        uint32_t frame_number = 0;
        uint32_t m = 0, k = 0, index = 0;  // m 0: a plain packet
        uint32_t word = 0;                  // the group's parameter word
        uint32_t ts = 0, refkey = 0;        // RTP time stamp; the key picture it refers to (SSRC field)
    };
    using Range = std::pair<uint16_t, uint16_t>;  // first sequence number, count

    // A video packet arrived (a resent one too). Returns true when it
    // showed a packet missing before it.
    bool OnPacket(uint64_t now, const Packet& p);
    // What to ask for now, in sequence order.
    std::vector<Range> Due(uint64_t now, uint32_t again_ms, uint32_t give_up_ms);
    // Packets asked for so far (each try counts), and holes filled by a
    // packet that came afterwards.
    uint64_t asked() const { return asked_; }
    uint64_t filled() const { return filled_; }
    size_t holes() const { return holes_.size(); }
    // Holes asked for that neither came nor were given up.
    size_t pending() const {
        size_t n = 0;
        for (const Hole& h : holes_) n += h.tries > 0 ? 1 : 0;
        return n;
    }
    // The camera sends nothing again: at least `tries` requests went out for
    // packets it must have sent (no key picture began behind them), the first
    // of them over wait_ms ago (the caller knows whether anything came back).
    bool Unanswered(uint64_t now, uint32_t tries, uint64_t wait_ms) const {
        return owed_tries_ >= tries && owed_since_ != 0 && now - owed_since_ > wait_ms;
    }
    uint64_t owed_tries() const { return owed_tries_; }
    // The packet was missing in front of a key picture: the camera may have
    // left it out on purpose (the last kLeftOutRuns such runs are kept).
    bool MaybeLeftOut(uint16_t seq) const;

private:
    struct Group {
        uint32_t fn = 0;
        uint16_t first = 0;
        uint32_t m = 0, k = 0;
        uint32_t word = 0, base = 0;  // parameter word; index of its first packet
        std::vector<bool> got;
        uint32_t count = 0;
        bool over = false;
        uint64_t last_at = 0;
        // Whether the packets that came rebuild the rest, for the count it
        // was judged at (the code is not one where any m packets do).
        uint32_t judged = 0;
        bool rebuilds = false;
    };
    // Judged by the group decoder itself, on empty packets with the same
    // heads: whether repair rebuilds what did not come.
    static bool Rebuilds(const Group& g);
    // What a hole is known to be: the packet after it has not come yet; a
    // packet the camera sent (the next that came refers to the same key
    // picture); or one it may have left out on purpose (a key picture began
    // behind it).
    enum Kind : uint8_t { kUnknown, kOwed, kMaybeLeftOut };
    struct Hole {
        uint16_t seq = 0;
        uint64_t missed_at = 0;
        uint64_t asked_at = 0, first_asked_at = 0;
        uint32_t tries = 0;
        Kind kind = kUnknown;
    };
    Group* Find(uint16_t seq);
    void AddHoles(uint64_t now, uint16_t from, uint16_t to);  // [from, to]
    // The packet after the holes not yet known came: what they are.
    void Settle(const Packet& next);
    void NoteOwed(const Hole& h);
    std::deque<Group> groups_;
    std::deque<Hole> holes_;  // in sequence order
    bool started_ = false;
    uint16_t top_ = 0;     // the highest sequence number seen
    uint32_t top_ts_ = 0;  // the time stamp of the packet that came with it
    uint64_t asked_ = 0, filled_ = 0;
    // Tries for packets the camera sent, and when the first of them was asked.
    uint64_t owed_tries_ = 0, owed_since_ = 0;
    static constexpr size_t kLeftOutRuns = 32;
    std::deque<std::pair<uint16_t, uint16_t>> left_out_;  // first, last
};
