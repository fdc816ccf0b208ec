// Device-side peer queues and send threads: queue thresholds, a slow peer
// beside fast ones, the level filter, level control and the preview mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../cbb/cache_handler.h"
#include "../cbb/frame_array.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "p2p_sys.h"

namespace {

// Collects what the send threads write, per session; a gated session blocks
// its writer until it is opened.
class FakeSink : public StreamSendSink {
public:
    struct Msg {
        uint32_t type, subcmd;
        std::vector<uint8_t> body;  // behind the 24-byte header
    };
    int32_t SendToPeer(const char* session, const uint8_t* m, uint32_t len) override {
        if (on_write) on_write();
        std::unique_lock<std::mutex> lock(mu_);
        ++held_[session];
        cv_.notify_all();
        cv_.wait(lock, [&] { return !gated_.count(session) || !gated_[session]; });
        --held_[session];
        const P2pMsgHead_S h = p2p_msg_head_read(m);
        got_[session].push_back({h.type, h.subcmd, std::vector<uint8_t>(m + 24, m + len)});
        cv_.notify_all();
        return int32_t(len);
    }
    void Gate(const std::string& s, bool closed) {
        std::lock_guard<std::mutex> lock(mu_);
        gated_[s] = closed;
        cv_.notify_all();
    }
    // Waits (hang guard only) until a session has n messages.
    bool WaitCount(const std::string& s, size_t n) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return got_[s].size() >= n; });
    }
    // Waits (hang guard only) until a writer to a session is held in its write.
    bool WaitHeld(const std::string& s) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return held_[s] > 0 && gated_[s]; });
    }
    std::vector<FakeSink::Msg> Got(const std::string& s) {
        std::lock_guard<std::mutex> lock(mu_);
        return got_[s];
    }
    // Called as each message is written (before it is kept).
    std::function<void()> on_write;
    // The round trip every session knows.
    uint32_t RoundTripMs(const char*) override { return round_trip_ms; }
    std::atomic<uint32_t> round_trip_ms{0};

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, bool> gated_;
    std::map<std::string, int> held_;
    std::map<std::string, std::vector<FakeSink::Msg>> got_;
};

StreamSendParams params(uint32_t channel = 0) {
    StreamSendParams p;
    snprintf(p.devid, sizeof p.devid, "CAM-0001");
    p.channel = channel;
    p.trackid = 3;
    p.audio_en = 1;
    p.aud_track = 7;
    p.vbit_rate = 200000000;  // pacing out of the way
    p.first_seq = 100;
    return p;
}

StreamTaskCmd cmd(uint32_t kind, uint32_t value) { return p2p_make_task_cmd("0", kind, value); }

// Send paths made while it lives send the usual repair shares only, as every
// camera of the line does.
struct UsualSharesOnly {
    UsualSharesOnly() { stream_send_set_extra_repair(false); }
    ~UsualSharesOnly() { stream_send_set_extra_repair(true); }
};
// A camera that protects P-frames only once their peer reports loss (the
// packet counts of these tests of pacing and levels).
struct RepairByLossOnly {
    RepairByLossOnly() { stream_loss_set_least_repair(false); }
    ~RepairByLossOnly() { stream_loss_set_least_repair(true); }
};

// A loss above what repair carries: it raises the level with or without
// extra repair.
constexpr uint32_t kHeavyLoss = kSendRepairLossLimit + 10;

std::vector<uint8_t> frame(uint8_t hdr, uint32_t len) {
    std::vector<uint8_t> f(len, 0x5A);
    f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = hdr;
    return f;
}

// Picture n of a camera's stream: an I-frame each second (25 pictures), a
// key P-frame every fifth picture (after one nothing refers to).
std::vector<uint8_t> camera_picture(int n) {
    const int k = n % 25;
    const uint8_t hdr = k == 0 ? 0x65 : k % 5 == 0 ? 0x61 : k % 5 == 4 ? 0x01 : 0x41;
    return frame(hdr, k == 0 ? 6000 : k % 5 == 0 ? 2500 : 700);
}

// Session texts are handles of any size: each playing session owns a slot
// by its text, never by the number in it.
TEST(SendPeers, SessionsOwnSlotsByTheirText) {
    FakeSink sink;
    StreamSender s(params(), &sink);
    auto up = p2p_make_task_cmd("12", P2P_TASK_CMD_LOSS_RATE, kHeavyLoss);
    EXPECT_EQ(s.ControlLevel("12", &up, nullptr), -1);  // never started
    const char* ids[] = {"12", "1", "123456", "-3", "7", "99", "100", "2"};
    for (const char* id : ids) EXPECT_EQ(s.ControlLevel(id, nullptr, nullptr), 0) << id;
    EXPECT_EQ(s.ActivePeers(), 8);
    EXPECT_EQ(s.ControlLevel("5", nullptr, nullptr), -1);  // all eight taken
    EXPECT_EQ(s.ControlLevel("", nullptr, nullptr), -1);
    int8_t level = -1;
    EXPECT_EQ(s.ControlLevel("12", &up, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(s.Level(s.SlotOf("1")), 0);
    auto clear = p2p_make_task_cmd("12", P2P_TASK_CMD_RECEIVER_GONE, 0);
    s.ControlLevel("12", &clear, nullptr);
    EXPECT_EQ(s.SlotOf("12"), -1);
    EXPECT_EQ(s.ControlLevel("5", nullptr, nullptr), 0);
    EXPECT_GE(s.SlotOf("5"), 0);
}

TEST(SendPeers, ThresholdAndMessageLayout) {
    EXPECT_EQ(stream_send_threshold(0, 2000000), 250000u);
    EXPECT_EQ(stream_send_threshold(1, 2000000), 300000u);
    EXPECT_EQ(stream_send_threshold(1, 4000000000u), 600000000u);  // no overflow

    FakeSink sink;
    StreamSender s(params(), &sink);
    // The clock stands still: a send thread a busy machine wakes late must
    // not find the one packet stale.
    s.SetClocks([] { return uint64_t{10000}; }, nullptr);
    const uint8_t pkt[40] = {0x90};
    EXPECT_EQ(s.QueueToPeers(pkt, 40, STREAM_CLASS_PFRAME, 1), 0);  // no peer: nothing to do
    s.ControlLevel("3", nullptr, nullptr);
    EXPECT_EQ(s.QueueToPeers(pkt, 40, STREAM_CLASS_PFRAME, 1), 0);
    std::vector<uint8_t> big(1240 - 104);
    EXPECT_EQ(s.QueueToPeers(big.data(), uint32_t(big.size()), STREAM_CLASS_IFRAME, 0), STREAM_SEND_TOO_LONG);
    ASSERT_TRUE(sink.WaitCount("3", 1));
    const auto m = sink.Got("3")[0];
    EXPECT_EQ(m.type, uint32_t(P2P_MSG_MEDIA));
    EXPECT_EQ(m.subcmd, uint32_t(STREAM_CLASS_PFRAME));
    ASSERT_EQ(m.body.size(), 80u + 40);
    EXPECT_STREQ(reinterpret_cast<const char*>(m.body.data()), "CAM-0001");
    EXPECT_EQ(p2p_get_be32(&m.body[64]), 0u);
    EXPECT_EQ(p2p_get_be32(&m.body[68]), 3u);
    EXPECT_EQ(p2p_get_be32(&m.body[72]), 1u);
    EXPECT_EQ(p2p_get_be32(&m.body[76]), 7u);
    EXPECT_EQ(m.body[80], 0x90);
}

// A peer whose session is stuck costs the others nothing. Its queue is
// bounded in time: once it moves again, what waited beyond the budget is
// skipped whole, up to the newest picture it can decode from (a picture once
// begun goes out whole); with none queued, everything waits for the next
// I-frame (the P-frames after a skipped one have nothing to refer to).
TEST(SendPeers, AStuckPeerSkipsStaleMediaWholeAndStarvesNoOther) {
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    sink.Gate("0", true);
    for (const char* id : {"0", "1", "2"}) {
        s.ControlLevel(id, nullptr, nullptr);
        s.SetPeerAudio(id, true);
    }
    uint8_t pkt[60] = {0x90};
    uint32_t ts = 0;
    size_t sent = 0;
    // Each picture is queued to every peer; peer 0 may refuse it.
    auto picture = [&](uint32_t cls, int packets, bool taken = true) {
        p2p_put_be32(pkt + 4, ts += 40);
        for (int i = 0; i < packets; ++i, ++sent) {
            const int32_t r = s.QueueToPeers(pkt, sizeof pkt, cls, cls == STREAM_CLASS_PFRAME ? 1 : 0);
            EXPECT_EQ(r, taken ? 0 : STREAM_SEND_QUEUE_FULL);
        }
    };
    picture(STREAM_CLASS_PFRAME, 1);  // taken by peer 0's writer, which then blocks
    for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(2);
    ASSERT_EQ(s.QueueLength(0), 0u);
    const uint32_t first_i = ts + 200;
    for (int i = 0; i < 4; ++i) picture(STREAM_CLASS_PFRAME, 2);
    picture(STREAM_CLASS_IFRAME, 5);
    for (int i = 0; i < 3; ++i) picture(STREAM_CLASS_PFRAME, 2);
    ASSERT_EQ(s.QueueToPeers(pkt, sizeof pkt, STREAM_CLASS_AUDIO, 0), 0);
    ++sent;
    // Peers 1 and 2 get everything at once.
    ASSERT_TRUE(sink.WaitCount("1", sent));
    ASSERT_TRUE(sink.WaitCount("2", sent));
    EXPECT_EQ(s.QueueLength(0), sent - 1);
    // Peer 0 moves again after the budget (the picture begun within the
    // stall bound: it is not cut).
    now += kSendLagBudgetMs + kSendStallMs / 2;
    ts += kSendLagBudgetMs + kSendStallMs / 2;  // the camera's stamps follow its clock
    sink.Gate("0", false);
    // The blocked packet, then the I-frame whole (the newest picture to
    // decode from); the P-frames after it and the audio are stale as well:
    // nothing refers to anything it got, so they are left out.
    ASSERT_TRUE(sink.WaitCount("0", 6));
    sys_sleep_ms(50);
    auto got = sink.Got("0");
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(got[i].subcmd, uint32_t(STREAM_CLASS_IFRAME));
        EXPECT_EQ(p2p_get_be32(&got[i].body[80 + 4]), first_i);
    }
    EXPECT_EQ(s.QueueLength(0), 0u);
    EXPECT_GE(s.Link(0).skipped_packets, 7u);
    // Fresh P-frames still refer to what was skipped: left out up to the
    // next I-frame, which goes, and what follows it.
    picture(STREAM_CLASS_PFRAME, 1, false);
    picture(STREAM_CLASS_KEY_PFRAME, 1, false);
    picture(STREAM_CLASS_IFRAME, 2);
    picture(STREAM_CLASS_PFRAME, 1);
    ASSERT_TRUE(sink.WaitCount("0", 9));
    sys_sleep_ms(50);
    got = sink.Got("0");
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[6].subcmd, uint32_t(STREAM_CLASS_IFRAME));
    EXPECT_EQ(got[8].subcmd, uint32_t(STREAM_CLASS_PFRAME));
    ASSERT_TRUE(sink.WaitCount("1", sent));
}

// Stale media with nothing queued to decode from (a stream without key
// P-frames, whose next I-frame may be seconds away): the peer's send thread
// asks the camera for a key picture at once, naming its stream, and not
// again before kSendKeyAskEveryMs; the pictures up to the I-frame are left
// out, the I-frame and what follows it go.
TEST(SendPeers, StaleMediaWithNothingToDecodeFromAsksTheCameraForAKeyPicture) {
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(2), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    std::mutex mu;
    std::vector<std::string> asks;
    s.SetAskKeyPicture([&](const char* session, const char* devid, uint32_t channel) {
        std::lock_guard<std::mutex> lk(mu);
        asks.push_back(std::string(session) + "|" + devid + "|" + std::to_string(channel));
    });
    auto asked = [&] {
        std::lock_guard<std::mutex> lk(mu);
        return asks;
    };
    sink.Gate("0", true);
    s.ControlLevel("0", nullptr, nullptr);
    uint8_t pkt[60] = {0x90};
    uint32_t ts = 0;
    auto picture = [&](uint32_t cls, int packets) {
        p2p_put_be32(pkt + 4, ts += 40);
        for (int i = 0; i < packets; ++i) s.QueueToPeers(pkt, sizeof pkt, cls, cls == STREAM_CLASS_PFRAME ? 1 : 0);
    };
    picture(STREAM_CLASS_PFRAME, 1);  // taken by the writer, which then blocks
    for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(2);
    for (int i = 0; i < 5; ++i) picture(STREAM_CLASS_PFRAME, 2);
    now += kSendLagBudgetMs + 100;
    ts += kSendLagBudgetMs + 100;  // the camera's stamps follow its clock
    sink.Gate("0", false);
    for (int i = 0; i < 2000 && asked().empty(); ++i) sys_sleep_ms(2);
    ASSERT_EQ(asked(), std::vector<std::string>{"0|CAM-0001|2"});
    // Fresh P-frames are still left out (they refer to what was skipped)
    // and ask nothing more.
    picture(STREAM_CLASS_PFRAME, 1);
    now += kSendLagBudgetMs + 100;
    ts += kSendLagBudgetMs + 100;
    picture(STREAM_CLASS_PFRAME, 1);
    sys_sleep_ms(50);
    EXPECT_EQ(asked().size(), 1u);
    // The camera's answer goes.
    const size_t before = sink.Got("0").size();
    picture(STREAM_CLASS_IFRAME, 3);
    picture(STREAM_CLASS_PFRAME, 1);
    ASSERT_TRUE(sink.WaitCount("0", before + 4));
    const auto got = sink.Got("0");
    EXPECT_EQ(got[before].subcmd, uint32_t(STREAM_CLASS_IFRAME));
    EXPECT_EQ(got.back().subcmd, uint32_t(STREAM_CLASS_PFRAME));
}

// The queue holds pictures whole: one that finds the byte bound reached is
// refused whole, and so is every picture up to the next I-frame; a picture
// begun below it is queued whole however large (an I-frame of megabytes).
TEST(SendPeers, APictureIsQueuedWholeOrNotAtAll) {
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    sink.Gate("0", true);
    s.ControlLevel("0", nullptr, nullptr);
    std::vector<uint8_t> pkt(1100, 0);
    pkt[0] = 0x90;
    uint32_t ts = 0;
    auto picture = [&](uint32_t cls, size_t packets) {
        p2p_put_be32(pkt.data() + 4, ts += 40);
        int32_t last = 0;
        for (size_t i = 0; i < packets; ++i) last = s.QueueToPeers(pkt.data(), uint32_t(pkt.size()), cls, 1);
        return last;
    };
    picture(STREAM_CLASS_PFRAME, 1);  // taken by the writer, which then blocks
    for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(2);
    const size_t big = kSendQueueMaxBytes / pkt.size() + 50;
    EXPECT_EQ(picture(STREAM_CLASS_IFRAME, big), 0) << "begun below the bound: whole";
    EXPECT_EQ(s.QueueLength(0), big);
    EXPECT_EQ(picture(STREAM_CLASS_PFRAME, 3), STREAM_SEND_QUEUE_FULL);
    EXPECT_EQ(picture(STREAM_CLASS_IFRAME, 3), STREAM_SEND_QUEUE_FULL);
    EXPECT_EQ(s.QueueLength(0), big);
    sink.Gate("0", false);
    for (int i = 0; i < 5000 && s.QueueLength(0) != 0; ++i) {
        now += 10;  // pacing's clock
        sys_sleep_ms(2);
    }
    ASSERT_EQ(s.QueueLength(0), 0u);
    EXPECT_EQ(picture(STREAM_CLASS_PFRAME, 2), STREAM_SEND_QUEUE_FULL) << "up to the next I-frame";
    EXPECT_EQ(picture(STREAM_CLASS_KEY_PFRAME, 2), STREAM_SEND_QUEUE_FULL);
    EXPECT_EQ(picture(STREAM_CLASS_IFRAME, 2), 0);
    EXPECT_EQ(picture(STREAM_CLASS_PFRAME, 2), 0);
}

// A session that says it is full loses nothing: the packet waits in the
// peer's queue and goes when the session takes it again.
TEST(SendPeers, AFullSessionHoldsThePacketBack) {
    struct FullSink : FakeSink {
        std::atomic<int> refusals{3};
        int32_t SendToPeer(const char* session, const uint8_t* m, uint32_t len) override {
            if (refusals.load() > 0) {
                --refusals;
                return STREAM_SEND_SESSION_FULL;
            }
            return FakeSink::SendToPeer(session, m, len);
        }
    } sink;
    StreamSender s(params(), &sink);
    s.ControlLevel("0", nullptr, nullptr);
    const auto idr = frame(0x65, 3000), p = frame(0x41, 300);
    s.InputVideo(idr.data(), uint32_t(idr.size()), 40000);
    s.InputVideo(p.data(), uint32_t(p.size()), 80000);
    // The I-frame's 3 data packets and its repair, the P-frame's packet (and
    // its repair, if it has any): the P-frame's data packet comes last but one
    // or last.
    ASSERT_TRUE(sink.WaitCount("0", 3 + stream_send_repair_count(3, STREAM_CLASS_IFRAME) + 1 + 1));
    sys_sleep_ms(20);
    const auto got = sink.Got("0");
    // In order, none lost (repair packets carry the last data packet's number).
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_LE(uint16_t(p2p_get_be16(&got[i].body[80 + 2]) - p2p_get_be16(&got[i - 1].body[80 + 2])), 1u);
    EXPECT_EQ(uint16_t(p2p_get_be16(&got.back().body[80 + 2]) - p2p_get_be16(&got[0].body[80 + 2])), 3u);
    EXPECT_EQ(got.back().subcmd, uint32_t(STREAM_CLASS_PFRAME));
    EXPECT_EQ(sink.refusals.load(), 0);
}

// A session that takes `take` packets, then refuses until told otherwise
// (-1: takes all); it notes the oldest video it took (its picture's time
// stamp is the clock when it was queued).
struct FullSink : FakeSink {
    std::atomic<uint64_t>* now = nullptr;
    std::atomic<int> take{-1};
    std::atomic<int> refused{0};
    std::atomic<uint64_t> oldest{0};
    int32_t SendToPeer(const char* session, const uint8_t* m, uint32_t len) override {
        if (take.load() == 0) {
            ++refused;
            return STREAM_SEND_SESSION_FULL;
        }
        if (take.load() > 0) --take;
        if (p2p_msg_head_read(m).type == P2P_MSG_MEDIA) {
            const uint64_t age = now->load() - p2p_get_be32(m + 24 + 80 + 4);
            if (age > oldest.load()) oldest = age;
        }
        return FakeSink::SendToPeer(session, m, len);
    }
};

// A sender on a clock of the test's writing to a FullSink that takes `take`
// packets; Picture queues a picture of small packets stamped with the clock,
// in as many repair groups (frame numbers) as asked.
struct ClockedSender {
    std::atomic<uint64_t> now{10000};
    FullSink sink;
    std::unique_ptr<StreamSender> s;
    uint8_t pkt[60] = {0x90};
    uint32_t group = 0;
    explicit ClockedSender(int take = -1) {
        sink.now = &now;
        sink.take = take;
        s = std::make_unique<StreamSender>(params(), &sink);
        s->SetClocks([this] { return now.load(); }, nullptr);
        s->ControlLevel("0", nullptr, nullptr);
    }
    void Picture(uint32_t cls, int packets, int groups = 1) {
        p2p_put_be32(pkt + 4, uint32_t(now.load()));
        for (int i = 0; i < packets; ++i) {
            if (i * groups % packets < groups) {
                RtpExtension ext;
                ext.frame_number = ++group;
                ext.Write(pkt + 16);
            }
            s->QueueToPeers(pkt, sizeof pkt, cls, cls == STREAM_CLASS_PFRAME ? 1 : 0);
        }
    }
};

// A sender with a pacing of some 80 KB/s on a clock of the test's writing,
// to a FullSink that takes everything; Queue queues packets of a picture of
// 1,100 bytes each; Follow moves the clock on only as the send thread keeps
// up with the pacing (a busy machine must not age the packets) until the
// sink has `expect` packets.
struct PacedSender {
    std::atomic<uint64_t> now{10000};
    FullSink sink;
    std::unique_ptr<StreamSender> s;
    uint64_t pacing = 0;
    std::vector<uint8_t> pkt = std::vector<uint8_t>(1100, 0);
    const double msg = double(1100 + kSendMediaHeadLen + P2P_MSG_HEAD_LEN);
    PacedSender() {
        sink.now = &now;
        StreamSendParams p = params();
        p.vbit_rate = 128000;
        s = std::make_unique<StreamSender>(p, &sink);
        s->SetClocks([this] { return now.load(); }, nullptr);
        s->ControlLevel("0", nullptr, nullptr);
        pacing = s->Link(0).pacing_bps;
        pkt[0] = 0x90;
    }
    void Queue(uint32_t ts, uint32_t cls, int packets) {
        p2p_put_be32(pkt.data() + 4, ts);
        for (int i = 0; i < packets; ++i)
            s->QueueToPeers(pkt.data(), uint32_t(pkt.size()), cls, cls == STREAM_CLASS_PFRAME ? 1 : 0);
    }
    void Follow(size_t expect) {
        const uint64_t t0 = now.load();
        for (int i = 0; i < 1000 && sink.Got("0").size() < expect; ++i) {
            now += 5;
            const double may = (double(pacing) * double(now.load() - t0) / 1000) / msg - 2;
            ASSERT_TRUE(sink.WaitCount("0", size_t(std::min(double(expect), std::max(0.0, may)))));
        }
    }
};

// A session that refuses in the middle of a picture: its tail waits (a
// picture begun goes out whole), past the budget and the stall bound too
// while nothing newer to decode from is queued (a cut would leave nothing to
// decode). Once a newer I-frame is queued, the tail a stall held past the
// bound is cut, with what refers to it, and the I-frame goes. For a peer that
// reports no loss the cut falls between the picture's repair groups (the rest
// of the group begun goes first: what is missing of a group the viewer counts
// as the link's loss); for one that reports loss, at once.
TEST(SendPeers, ARefusedTailIsCutOnlyPastTheStallBoundToAPictureToDecode) {
    for (const bool lossy : {false, true}) {
        SCOPED_TRACE(lossy ? "the peer reports loss" : "no loss reported");
        ClockedSender c(3);
        auto& now = c.now;
        auto& sink = c.sink;
        StreamSender& s = *c.s;
        if (lossy) {
            auto report = cmd(P2P_TASK_CMD_LOSS_RATE, 5);
            s.ControlLevel("0", &report, nullptr);
            ASSERT_GT(s.PeerLoss(0), 0u);
        }
        auto picture = [&](uint32_t cls, int packets) { c.Picture(cls, packets); };
        const uint32_t held_i = uint32_t(now.load());
        c.Picture(STREAM_CLASS_IFRAME, 8, 2);  // two groups of four
        for (int i = 0; i < 5000 && sink.refused.load() == 0; ++i) sys_sleep_ms(1);
        ASSERT_GT(sink.refused.load(), 0);
        // (A stream without key P-frames: the bound is the key allowance more.)
        now += kSendLagBudgetMs + kSendStallMs + kSendKeyAllowanceMaxMs + 100;
        picture(STREAM_CLASS_PFRAME, 2);  // refers to the I-frame begun
        const int refused = sink.refused.load();
        for (int i = 0; i < 5000 && sink.refused.load() < refused + 5; ++i) sys_sleep_ms(1);
        EXPECT_EQ(s.Link(0).skipped_packets, 0u) << "nothing newer to decode from: the tail waits";
        EXPECT_EQ(s.QueueLength(0), 5u + 2u);
        now += 40;
        picture(STREAM_CLASS_IFRAME, 2);
        const uint32_t fresh_i = uint32_t(now.load());
        now += 40;
        picture(STREAM_CLASS_PFRAME, 1);
        const size_t left = lossy ? 2u + 1u : 5u + 2u + 2u + 1u;
        const int refused_more = sink.refused.load();
        for (int i = 0; i < 5000 && (sink.refused.load() < refused_more + 5 || s.QueueLength(0) > left); ++i)
            sys_sleep_ms(1);
        EXPECT_EQ(s.QueueLength(0), left) << (lossy ? "cut at once" : "the rest of the group begun waits: nothing is cut");
        sink.take = -1;  // the session takes everything again
        const size_t held_sent = lossy ? 3 : 4;
        ASSERT_TRUE(sink.WaitCount("0", held_sent + 3));
        sys_sleep_ms(30);
        const auto got = sink.Got("0");
        ASSERT_EQ(got.size(), held_sent + 3);
        for (size_t i = 0; i < held_sent + 2; ++i) EXPECT_EQ(got[i].subcmd, uint32_t(STREAM_CLASS_IFRAME)) << i;
        for (size_t i = 0; i < held_sent; ++i) EXPECT_EQ(p2p_get_be32(&got[i].body[80 + 4]), held_i) << i;
        EXPECT_EQ(p2p_get_be32(&got[held_sent].body[80 + 4]), fresh_i);
        EXPECT_EQ(got[held_sent + 2].subcmd, uint32_t(STREAM_CLASS_PFRAME));
        EXPECT_GE(s.Link(0).skipped_packets, lossy ? 7u : 6u);
    }
}

// A picture begun within the budget whose last packets pass it (a P-frame
// on a slow link, a refusal shorter than a stall) goes out whole: cut, the
// bytes sent of it were carried for nothing and the receiver reads the gap
// as loss (more repair on a link already short).
TEST(SendPeers, APictureBegunWithinTheBudgetGoesOutWholePastIt) {
    ClockedSender c;
    auto& now = c.now;
    auto& sink = c.sink;
    StreamSender& s = *c.s;
    auto picture = [&](uint32_t cls, int packets) { c.Picture(cls, packets); };
    picture(STREAM_CLASS_IFRAME, 2);
    ASSERT_TRUE(sink.WaitCount("0", 2));
    sink.take = 2;  // two packets of the P-frame, then the session fills
    now += 40;
    picture(STREAM_CLASS_PFRAME, 5);
    for (int i = 0; i < 5000 && s.QueueLength(0) > 3; ++i) sys_sleep_ms(1);
    sys_sleep_ms(20);
    now += kSendLagBudgetMs + kSendStallMs / 2;  // past the budget, within the stall bound
    sink.take = -1;
    ASSERT_TRUE(sink.WaitCount("0", 7));
    sys_sleep_ms(30);
    EXPECT_EQ(sink.Got("0").size(), 7u);
    EXPECT_EQ(s.Link(0).skipped_packets, 0u);
    EXPECT_LE(sink.oldest.load(), uint64_t(kSendLagBudgetMs + kSendStallMs));
}

// A picture begun within the budget takes its own time on the link more:
// an I-frame that the pacing carries in most of a second, begun behind
// another, goes out whole though its last packets leave well past the
// budget (cut, it would leave nothing to decode until the next I-frame);
// the oldest packet is no older than the budget plus its time at the pacing
// (and the resends' share of it).
TEST(SendPeers, AnIFrameBegunWithinTheBudgetTakesItsTimeAtThePacing) {
    PacedSender c;
    auto& now = c.now;
    ASSERT_GT(c.pacing, 0u);
    // A stream with key P-frames (no key allowance more).
    c.Queue(uint32_t(now.load() - 1), STREAM_CLASS_KEY_PFRAME, 1);
    c.Queue(uint32_t(now.load()), STREAM_CLASS_IFRAME, 30);
    // The second comes once the first is begun (queued before, the first
    // would be skipped for it: it would leave too late behind the first).
    ASSERT_TRUE(c.sink.WaitCount("0", 2));
    c.Queue(uint32_t(now.load() + 1), STREAM_CLASS_IFRAME, 60);
    const double carry_ms = 60.0 * c.msg * 1000 / double(c.pacing);
    ASSERT_GT(30 * carry_ms / 60 + carry_ms, double(kSendLagBudgetMs + 300))
        << "the second I-frame must end well past the budget";
    c.Follow(91);
    EXPECT_EQ(c.sink.Got("0").size(), 91u);
    EXPECT_EQ(c.s->Link(0).skipped_packets, 0u);
    EXPECT_GT(c.sink.oldest.load(), uint64_t(kSendLagBudgetMs + 300));
    EXPECT_LE(double(c.sink.oldest.load()), kSendLagBudgetMs + carry_ms * (1 + kSendResendShare) + 20);
}

// A backlog on a link short of the stream: when the newest I-frame queued
// would leave more than the bound after it was queued (what waits ahead of
// it and its own bytes at the pacing), what waits ahead of it is skipped at
// once and the I-frame goes; a backlog it leaves behind within the bound
// goes as it is.
TEST(SendPeers, ABacklogIsSkippedEarlyWhenTheNewestKeyPictureWouldLeaveTooLate) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "late" : "in time");
        PacedSender c;
        ASSERT_GT(c.pacing, 0u);
        // P-frames of 4 packets ahead of an I-frame of 20: all of it leaves
        // within half the bound, or a third beyond it.
        const double share = late ? 1.3 : 0.5;
        const size_t pictures =
            size_t(std::max(1.0, (share * kSendLeaveBoundMs * double(c.pacing) / 1000 / c.msg - 20) / 4));
        // No picture begins before everything is queued, however slowly
        // the test thread runs: the send thread is held in the session's
        // write of a sound packet meanwhile.
        c.s->SetPeerAudio("0", true);
        c.sink.Gate("0", true);
        const uint8_t sound[60] = {0x90};
        ASSERT_EQ(c.s->QueueToPeers(sound, sizeof sound, STREAM_CLASS_AUDIO, 0), 0);
        ASSERT_TRUE(c.sink.WaitHeld("0"));
        // (Stamped up to now: the first may go before the clock moves.)
        uint32_t ts = uint32_t(c.now.load() - pictures - 1);
        for (size_t i = 0; i < pictures; ++i) c.Queue(++ts, STREAM_CLASS_PFRAME, 4);
        c.Queue(++ts, STREAM_CLASS_IFRAME, 20);
        c.sink.Gate("0", false);
        const size_t all = pictures * 4 + 20, expect = late ? 20 : all;
        c.Follow(1 + expect);
        sys_sleep_ms(20);
        std::vector<FakeSink::Msg> got = c.sink.Got("0");
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front().type, uint32_t(P2P_MSG_MEDIA_AUDIO));
        got.erase(got.begin());
        ASSERT_EQ(got.size(), expect);
        EXPECT_EQ(c.s->Link(0).skipped_packets, all - expect);
        EXPECT_EQ(got.front().subcmd, uint32_t(late ? STREAM_CLASS_IFRAME : STREAM_CLASS_PFRAME));
        EXPECT_LE(c.sink.oldest.load(), uint64_t(kSendLeaveBoundMs));
    }
}

// A camera that stalled for two seconds hands in what it missed at once,
// with its own time stamps (an I-frame each second, a key P-frame every
// fifth picture): its age counts from its time stamp, not from when it came,
// and the backlog is never played out fast. What goes on is the newest
// I-frame of it, then the newest key P-frame that refers to it and the
// pictures after that.
TEST(SendPeers, AStalledCamerasBacklogGoesOnFromItsNewestKeyPicture) {
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    s.SetPeerAudio("0", true);
    std::vector<uint32_t> ts;  // each picture's RTP time stamp
    auto picture = [&](int n) {
        const auto f = camera_picture(n);
        s.InputVideo(f.data(), uint32_t(f.size()), uint64_t(n + 1) * 40000);
        ts.push_back(s.packetiser().video_timestamp());
    };
    // A second as it comes, each picture on time.
    for (int n = 0; n < 25; ++n) {
        picture(n);
        ASSERT_TRUE(sink.WaitCount("0", 1));
        for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(1);
        now += 40;
    }
    const size_t before = sink.Got("0").size();
    // An audio packet the session holds while the backlog comes.
    sink.Gate("0", true);
    const uint8_t audio[60] = {0x90};
    ASSERT_EQ(s.QueueToPeers(audio, sizeof audio, STREAM_CLASS_AUDIO, 0), 0);
    for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(1);
    now += 2000;
    for (int n = 25; n < 75; ++n) picture(n);
    sink.Gate("0", false);
    for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(1);
    sys_sleep_ms(20);
    const auto got = sink.Got("0");
    std::vector<int> sent;  // the pictures of the backlog that went, by their number
    for (size_t i = before; i < got.size(); ++i) {
        if (got[i].type == P2P_MSG_MEDIA_AUDIO) continue;
        const int n = int(std::find(ts.begin(), ts.end(), p2p_get_be32(&got[i].body[80 + 4])) - ts.begin());
        if (sent.empty() || sent.back() != n) sent.push_back(n);
    }
    EXPECT_EQ(sent, (std::vector<int>{50, 70, 71, 72, 73, 74}));
}

// A camera whose time stamps did not run over a gap of three seconds (or
// jumped back): its pictures come on at its pace but read as late against
// the stamps before. That is no backlog: after at most a second and a bit
// its pictures go again.
TEST(SendPeers, ACameraWhoseStampsJumpedBackIsOnTimeAgainWithinASecond) {
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    uint64_t stamp = 0;
    auto picture = [&](int n) {
        const auto f = camera_picture(n);
        s.InputVideo(f.data(), uint32_t(f.size()), stamp += 40000);
        for (int i = 0; i < 2000 && s.QueueLength(0) != 0; ++i) sys_sleep_ms(1);
        now += 40;
    };
    int n = 0;
    for (; n < 125; ++n) picture(n);  // five seconds on time
    now += 3000;  // a gap the stamps do not show
    const size_t before = sink.Got("0").size();
    for (; n < 225; ++n) picture(n);
    sys_sleep_ms(20);
    const auto got = sink.Got("0");
    std::vector<uint32_t> sent;
    for (size_t i = before; i < got.size(); ++i)
        if (sent.empty() || sent.back() != p2p_get_be32(&got[i].body[80 + 4])) sent.push_back(p2p_get_be32(&got[i].body[80 + 4]));
    // From the first I-frame a second after the gap on, every picture went
    // (the pictures before it refer to what was left out).
    EXPECT_GE(sent.size(), 75u);
    EXPECT_EQ(sent.back(), s.packetiser().video_timestamp());
}

// A viewer that lost its first I-frame never acknowledges it. What the
// preview holds behind that I-frame is dropped once older than anything
// that would go after an acknowledgement, the camera is asked for a key
// picture, and the next I-frame starts the preview again: the queue never
// fills behind it (a full queue refused the next I-frame too, and the
// viewer saw nothing for as long as it watched).
TEST(SendPeers, APreviewNeverAcknowledgedHoldsNoQueueAndGoesOnAtTheNextIFrame) {
    FakeSink sink;
    std::atomic<uint64_t> now{100000};
    StreamSender s(params(0), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    std::atomic<int> asks{0};
    s.SetAskKeyPicture([&](const char*, const char*, uint32_t) { ++asks; });
    s.ControlLevel("0", nullptr, nullptr);
    auto preview = cmd(P2P_TASK_CMD_REQUEST_PARAM, 0);
    s.ControlLevel("0", &preview, nullptr);
    // A 1080p camera of 20 Mbit/s with an I-frame every 4 s: a full queue
    // (kSendQueueMaxBytes) within 3 s.
    const uint64_t t0 = now.load();
    std::vector<uint32_t> i_ts;
    size_t most = 0;
    int n = 0;
    for (uint64_t t = t0; t < t0 + 10000; t += 2) {
        now = t;
        for (; t >= t0 + uint64_t(n) * 40; ++n) {
            const bool idr = n % 100 == 0;
            const auto f = frame(idr ? 0x65 : 0x41, idr ? 300000 : 100000);
            s.InputVideo(f.data(), uint32_t(f.size()), uint64_t(n + 1) * 40000);
            if (idr) i_ts.push_back(s.packetiser().video_timestamp());
        }
        most = std::max(most, s.QueueBytes(0));
        s.ClockMoved();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!s.Settled(0) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    s.Stop();
    std::set<uint32_t> i_sent;
    for (const auto& m : sink.Got("0"))
        if (m.type == uint32_t(P2P_MSG_MEDIA) && m.subcmd == STREAM_CLASS_IFRAME) i_sent.insert(p2p_get_be32(&m.body[80 + 4]));
    ASSERT_EQ(i_ts.size(), 3u);
    for (uint32_t ts : i_ts) EXPECT_TRUE(i_sent.count(ts)) << "I-frame " << ts << " never went";
    EXPECT_LT(most, kSendQueueMaxBytes) << "the queue filled behind the preview";
    EXPECT_GE(asks.load(), 1);
}

// The start of a stream on a link short of it, played from the peer's side:
// a connection layer that holds a few dozen KB and drains them at the
// link's rate, refuses while full and, at random, for whole stretches (at
// the start above all, some longer than a stall); a viewer that
// acknowledges the first I-frame it got whole a round trip later (while the
// next may be half out) and asks again for packets it saw. The camera's
// stream has an I-frame each second and a key P-frame every fifth picture.
// Over random draws the cut is made at a picture boundary: a picture whose
// first packet left goes out whole, unless a stall held its tail past the
// budget and the stall bound, and then the next picture sent is one the
// viewer decodes without it.
TEST(SendPeers, APictureBegunGoesOutWholeOverRandomRefusalsAtTheStart) {
    struct Got {
        uint64_t at;
        uint32_t cls, ts, index, m, ref_i;
        bool refers, resent;
    };
    struct Layer : StreamSendSink {
        std::atomic<uint64_t>* now = nullptr;
        std::mutex mu;
        double held = 0;
        uint64_t drained_at = 0;
        double rate = 0;  // bytes per second
        double hold = 0;  // bytes
        std::vector<std::pair<uint64_t, uint64_t>> outages;
        std::vector<Got> got;
        std::vector<uint64_t> refused_at;  // the times it refused
        std::atomic<uint64_t> calls{0};
        int32_t SendToPeer(const char*, const uint8_t* m, uint32_t len) override {
            std::lock_guard<std::mutex> lock(mu);
            ++calls;
            const uint64_t t = now->load();
            held = std::max(0.0, held - rate * double(t - drained_at) / 1000);
            drained_at = t;
            bool out = held + len > hold;
            for (const auto& o : outages) out = out || (t >= o.first && t < o.second);
            if (out) {
                if (refused_at.empty() || refused_at.back() != t) refused_at.push_back(t);
                return STREAM_SEND_SESSION_FULL;
            }
            held += len;
            const uint8_t* rtp = m + 24 + 80;
            const RtpExtension ext = RtpExtension::Parse(rtp + 16);
            got.push_back({t, p2p_msg_head_read(m).subcmd, p2p_get_be32(rtp + 4), p2p_get_be32(rtp + 32),
                           p2p_get_be32(rtp + 36), ext.send_time, ext.send_time_flag == kSendFlagRefersToI,
                           (rtp[16] & uint8_t(kStreamResent >> 8)) != 0});
            return int32_t(len);
        }
        std::vector<Got> Taken() {
            std::lock_guard<std::mutex> lock(mu);
            return got;
        }
        // Whether it refused after `from` and before `to`.
        bool RefusedWithin(uint64_t from, uint64_t to) {
            std::lock_guard<std::mutex> lock(mu);
            auto it = std::upper_bound(refused_at.begin(), refused_at.end(), from);
            return it != refused_at.end() && *it < to;
        }
    };
    size_t held_while_begun = 0;  // pictures whose packets met a refusal between their first and last
    for (uint32_t draw = 1; draw <= 6; ++draw) {
        SCOPED_TRACE("draw " + std::to_string(draw));
        std::mt19937 rng(draw * 7919u);
        auto pick = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        std::atomic<uint64_t> now{100000};
        Layer layer;
        layer.now = &now;
        layer.drained_at = now.load();
        layer.rate = pick(15000, 90000);
        layer.hold = pick(6000, 60000);
        // A stretch refused at the start, and a few later ones: some end
        // within the stall bound, some beyond it.
        const uint64_t t0 = now.load();
        const uint64_t first = t0 + uint64_t(pick(0, 900));
        layer.outages.push_back({first, first + uint64_t(pick(50, 1500))});
        for (int i = int(pick(0, 3)); i > 0; --i) {
            const uint64_t at = t0 + uint64_t(pick(1000, 5000));
            layer.outages.push_back({at, at + uint64_t(pick(30, 2400))});
        }
        StreamSendParams pr = params(0);
        pr.vbit_rate = uint32_t(pick(300000, 4000000));
        StreamSender s(pr, &layer);
        s.SetClocks([&] { return now.load(); }, nullptr);
        s.ControlLevel("0", nullptr, nullptr);
        auto preview = cmd(P2P_TASK_CMD_REQUEST_PARAM, 0);
        s.ControlLevel("0", &preview, nullptr);
        const uint64_t rtt = uint64_t(pick(2, 300));
        std::map<uint32_t, uint64_t> queued_at;  // by RTP time stamp
        bool acked = false;
        uint64_t ack_at = 0, acked_at = UINT64_MAX;
        uint32_t ack_ts = 0;
        const uint64_t input_end = t0 + 7000, end = input_end + 3500;
        int n = 0;
        for (uint64_t t = t0; t < end; t += 2) {
            now = t;
            if (t < input_end && t >= t0 + uint64_t(n) * 40) {
                const int k = n % 25;
                const bool key_p = k != 0 && k % 5 == 0;
                const uint8_t hdr = k == 0 ? 0x65 : key_p ? 0x61 : k % 5 == 4 ? 0x01 : 0x41;
                const auto f = frame(hdr, uint32_t(k == 0 ? pick(7000, 14000) : key_p ? pick(2000, 4500) : pick(400, 1600)));
                s.InputVideo(f.data(), uint32_t(f.size()), uint64_t(n + 1) * 40000);
                queued_at[s.packetiser().video_timestamp()] = t;
                ++n;
            }
            const std::vector<Got> got = (t % 20 == 0 || !acked) ? layer.Taken() : std::vector<Got>();
            if (!acked && !got.empty()) {
                // The first I-frame whose data packets all came, a round trip later.
                std::map<uint32_t, std::pair<uint32_t, uint32_t>> i_frames;  // ts: data packets, m
                for (const Got& g : got)
                    if (g.cls == STREAM_CLASS_IFRAME && !g.resent && g.index < g.m) {
                        ++i_frames[g.ts].first;
                        i_frames[g.ts].second = g.m;
                    }
                for (const auto& f : i_frames)
                    if (f.second.first == f.second.second && ack_at == 0) {
                        ack_at = t + rtt;
                        ack_ts = f.first;
                    }
                if (ack_at && t >= ack_at) {
                    auto ack = cmd(P2P_TASK_CMD_FIRST_IFRAME_ACK, ack_ts);
                    s.ControlLevel("0", &ack, nullptr);
                    acked = true;
                    acked_at = t;
                }
            }
            if (t % 100 == 0 && got.size() > 8 && pick(0, 1) < 0.5) {
                // The viewer asks again for a few packets it saw lately.
                const uint16_t from = uint16_t(pr.first_seq + got.size() - size_t(pick(2, 8)));
                s.OnResendRequest("0", {{from, uint16_t(pick(1, 4))}});
            }
            // The send thread takes what it can at this time, however slow
            // the machine (it may wait for tokens or have nothing to do).
            s.ClockMoved();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!s.Settled(0) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        s.Stop();
        const std::vector<Got> got = layer.Taken();
        ASSERT_GT(got.size(), 50u);
        // Each picture's data packets as they went (not the resends).
        struct Pic {
            uint32_t cls = 0, m = 0, ref_i = 0;
            bool refers = false;
            std::vector<bool> data;
            uint64_t first = 0, last = 0;
            size_t first_i = 0, last_i = 0;
        };
        std::map<uint32_t, Pic> pics;
        std::vector<uint32_t> order;
        for (size_t i = 0; i < got.size(); ++i) {
            const Got& g = got[i];
            if (g.resent) continue;
            auto it = pics.find(g.ts);
            if (it == pics.end()) {
                it = pics.emplace(g.ts, Pic{}).first;
                it->second.first = g.at;
                it->second.first_i = i;
                order.push_back(g.ts);
            }
            Pic& p = it->second;
            ASSERT_EQ(order.back(), g.ts) << "the packets of a picture go together";
            p.cls = g.cls;
            p.refers = p.refers || g.refers;
            p.ref_i = g.refers ? g.ref_i : p.ref_i;
            p.last = g.at;
            p.last_i = i;
            if (g.m > 0 && g.index < g.m) {
                p.m = g.m;
                p.data.resize(g.m, false);
                p.data[g.index] = true;
            }
        }
        auto whole = [&](const Pic& p) { return std::find(p.data.begin(), p.data.end(), false) == p.data.end(); };
        std::map<uint32_t, bool> i_whole;
        for (size_t k = 0; k < order.size(); ++k) {
            const Pic& p = pics[order[k]];
            if (p.cls == STREAM_CLASS_IFRAME) i_whole[order[k]] = whole(p);
            if (whole(p)) continue;
            // Cut: the stall held its tail past the bound, and the next
            // picture sent is one to decode from without it.
            SCOPED_TRACE("picture " + std::to_string(order[k]) + " of class " + std::to_string(p.cls));
            ASSERT_LT(k + 1, order.size()) << "a picture begun was left unfinished";
            const Pic& next = pics[order[k + 1]];
            // Before the acknowledgement the preview sends an I-frame and
            // the first packet of the picture after it; an I-frame that
            // comes before the acknowledgement starts it again (the viewer
            // lost the one before).
            if (next.first < acked_at && next.cls == STREAM_CLASS_IFRAME && p.cls != STREAM_CLASS_IFRAME) continue;
            EXPECT_GE(next.first - queued_at[order[k]], uint64_t(kSendLagBudgetMs + kSendStallMs));
            const bool decodes = next.cls == STREAM_CLASS_IFRAME ||
                                 (next.cls == STREAM_CLASS_KEY_PFRAME && next.refers && next.ref_i != order[k] &&
                                  i_whole.count(next.ref_i) && i_whole[next.ref_i]);
            EXPECT_TRUE(decodes) << "the cut lands on a picture of class " << next.cls;
        }
        // How often the layer refused while a picture was half out (the
        // case this is about).
        for (const auto& kv : pics) held_while_begun += layer.RefusedWithin(kv.second.first, kv.second.last) ? 1 : 0;
    }
    EXPECT_GT(held_while_begun, 6u) << "the draws must hold pictures begun while the layer refused";
}

// A viewer that asks again for every packet, again and again: each packet
// goes out again at most kSendResendTimes times, and all resends together
// take at most the share of the bytes of its stream that the loss it
// reports could need (that loss and a margin, at most kSendResendShare); a
// viewer beside it gets its stream alone.
TEST(SendPeers, ResendsTakeAShareOfTheStreamAndEachPacketAFewTimes) {
    for (const uint32_t loss : {0u, kHeavyLoss}) {
    SCOPED_TRACE("reported loss " + std::to_string(loss));
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("3", nullptr, nullptr);
    s.ControlLevel("4", nullptr, nullptr);
    // Both viewers report it (the same repair for both).
    for (const char* peer : {"3", "4"}) {
        if (!loss) break;
        auto report = p2p_make_task_cmd(peer, P2P_TASK_CMD_LOSS_RATE, loss);
        s.ControlLevel(peer, &report, nullptr);
    }
    const auto idr = frame(0x65, 30000), p = frame(0x41, 4000);
    uint64_t ts = 40000;
    uint16_t first = 0;
    bool have_first = false;
    // The clock moves on only once both send threads took what was queued
    // (a busy machine must not age the clean viewer's media past the budget).
    auto taken = [&] {
        for (int w = 0; w < 20000; ++w) {
            if (s.QueueLength(s.SlotOf("3")) == 0 && s.QueueLength(s.SlotOf("4")) == 0) return true;
            sys_sleep_ms(1);
        }
        return false;
    };
    for (int i = 0; i < 60; ++i) {
        const auto& f = i % 25 == 0 ? idr : p;
        const size_t before = sink.Got("3").size();
        s.InputVideo(f.data(), uint32_t(f.size()), ts += 40000);
        ASSERT_TRUE(taken());
        now += 40;
        ASSERT_TRUE(sink.WaitCount("3", before + 1));
        if (!have_first) {
            first = p2p_get_be16(&sink.Got("3")[0].body[80 + 2]);
            have_first = true;
        }
        // Everything from the first packet on, three times over.
        for (int k = 0; k < 3; ++k) s.OnResendRequest("3", {{first, 1000}});
    }
    // Until the queue is written out (the counts stay).
    size_t n = 0;
    for (int i = 0; i < 200; ++i) {
        sys_sleep_ms(10);
        now += 10;
        const size_t m = sink.Got("3").size();
        if (m == n && s.QueueLength(s.SlotOf("3")) == 0 && s.QueueLength(s.SlotOf("4")) == 0) break;
        n = m;
    }
    uint64_t plain = 0, again = 0, clean = 0;
    std::map<uint16_t, int> times;
    for (const auto& m : sink.Got("3")) {
        if (m.type != uint32_t(P2P_MSG_MEDIA)) continue;
        if (p2p_get_be16(&m.body[80 + 16]) & kStreamResent) {
            again += m.body.size() + 24;
            ++times[p2p_get_be16(&m.body[80 + 2])];
        } else {
            plain += m.body.size() + 24;
        }
    }
    for (const auto& m : sink.Got("4"))
        if (m.type == uint32_t(P2P_MSG_MEDIA)) clean += m.body.size() + 24;
    const double share = std::min(kSendResendShare, loss / 100.0 + kSendResendLossMargin);
    EXPECT_GT(again, 0u);
    EXPECT_LE(double(again), share * double(plain)) << "resends beyond their share";
    for (const auto& t : times) EXPECT_LE(t.second, int(kSendResendTimes)) << "seq " << t.first;
    EXPECT_EQ(clean, plain) << "the viewer beside it gets its stream alone";
    }
}

// Level 2 on channel 0 keeps the 3rd and 4th P-frame after each key frame
// back; level 1 on channel 1 the 3rd: in a stream with key P-frames (the 4th
// P-frame refers to nothing, the 5th frame is a key P-frame), once it has
// shown one. A stream without key P-frames loses no P-frame to its level:
// every later P-frame of the group refers to it.
TEST(SendPeers, LevelFilterDropsTheFarthestPFrames) {
    struct Case { uint32_t channel; int raises; bool key_p; std::vector<uint32_t> sent_pcounts; };
    const std::vector<uint32_t> all = {0, 1, 2, 3, 4, 5, 6};
    auto join = [](std::vector<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> v;
        for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    const Case cases[] = {
        {0, 2, true, join({all, {0, 1, 2, 5, 6}, {0, 1, 2, 5, 6}})},
        {1, 1, true, join({all, {0, 1, 2, 4, 5, 6}, {0, 1, 2, 4, 5, 6}})},
        {0, 0, true, join({all, all, all})},
        {0, 2, false, join({all, all, all})},
    };
    for (const Case& c : cases) {
        FakeSink sink;
        StreamSender s(params(c.channel), &sink);
        s.ControlLevel("0", nullptr, nullptr);
        for (int i = 0; i < c.raises; ++i) {
            // Each report a heavier loss: each raises the level a step.
            auto r = cmd(P2P_TASK_CMD_LOSS_RATE, kHeavyLoss + uint32_t(i) * kSendLossMoveMargin);
            s.ControlLevel("0", &r, nullptr);
        }
        const auto idr = frame(0x65, 500), p = frame(0x41, 300), unref = frame(0x01, 300), key = frame(0x61, 300);
        uint64_t ts = 0;
        for (int gop = 0; gop < 3; ++gop) {
            s.InputVideo(idr.data(), uint32_t(idr.size()), ts += 40000);
            for (int i = 1; i <= 6; ++i) {
                const auto& f = !c.key_p ? p : i == 4 ? unref : i == 5 ? key : p;
                s.InputVideo(f.data(), uint32_t(f.size()), ts += 40000);
            }
        }
        // The frames are queued before the filter runs; wait for the last.
        // Each frame's data packet (its repair packets aside).
        auto data_of = [](const std::vector<FakeSink::Msg>& msgs) {
            std::vector<FakeSink::Msg> out;
            for (const FakeSink::Msg& g : msgs) {
                const uint8_t* rtp = &g.body[80];
                const uint32_t m = p2p_get_be32(rtp + 36);
                if (m == 0 || p2p_get_be32(rtp + 32) < m) out.push_back(g);
            }
            return out;
        };
        for (int wait = 0; wait < 2000 && data_of(sink.Got("0")).size() < c.sent_pcounts.size(); ++wait)
            sys_sleep_ms(10);
        sys_sleep_ms(20);  // a dropped tail would leave nothing to wait for
        const auto got = data_of(sink.Got("0"));
        ASSERT_EQ(got.size(), c.sent_pcounts.size()) << "channel " << c.channel << " key P " << c.key_p;
        // The RTP timestamp tells which frame of its group each one was.
        for (size_t i = 0; i < got.size(); ++i) {
            const uint32_t t = p2p_get_be32(&got[i].body[80 + 4]);
            EXPECT_EQ((t / 40) % 7, c.sent_pcounts[i]) << "channel " << c.channel << " #" << i;
        }
    }
}

TEST(SendPeers, ControlLevelRules) {
    UsualSharesOnly usual;
    FakeSink sink;
    // Read by the send threads while the test moves it.
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(0), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    int8_t level = -1;
    auto up = cmd(P2P_TASK_CMD_LOSS_RATE, 4), down = cmd(P2P_TASK_CMD_LOSS_RATE, 0);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(s.ControlLevel("0", &up, &level), 0);
        EXPECT_EQ(level, i);
    }
    EXPECT_EQ(s.ControlLevel("0", &up, &level), 1);  // already at the top of channel 0
    EXPECT_EQ(level, 4);
    s.ControlLevel("0", &down, &level);
    EXPECT_EQ(level, 3);
    // The application asks for level 3: loss-free reports do not lower it
    // below that while the threshold is the stream's own... unless it is.
    auto app = cmd(P2P_TASK_CMD_RESOLUTION, 3);
    s.ControlLevel("0", &app, &level);
    EXPECT_EQ(level, 3);  // not above the current level: unchanged
    s.ControlLevel("0", &down, &level);
    s.ControlLevel("0", &down, &level);
    EXPECT_EQ(level, 1);
    app = cmd(P2P_TASK_CMD_RESOLUTION, 3);
    s.ControlLevel("0", &app, &level);
    EXPECT_EQ(level, 3);
    s.ControlLevel("0", &down, &level);
    EXPECT_EQ(level, 2);  // threshold equals the stream's: lowering allowed

    // Channel 1 tops out at 3.
    StreamSender s1(params(1), &sink);
    s1.ControlLevel("1", nullptr, nullptr);
    auto up1 = p2p_make_task_cmd("1", P2P_TASK_CMD_LOSS_RATE, 9);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s1.ControlLevel("1", &up1, &level), 0);
    EXPECT_EQ(s1.ControlLevel("1", &up1, &level), 1);
    EXPECT_EQ(level, 3);

    // Clear: idle, level 0, queue gone, thread joined.
    auto clear = cmd(P2P_TASK_CMD_RECEIVER_GONE, 0);
    s.ControlLevel("0", &clear, &level);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(s.ActivePeers(), 0);
    // A new session on the same slot starts afresh.
    s.ControlLevel("0", nullptr, &level);
    EXPECT_EQ(s.ActivePeers(), 1);
    EXPECT_EQ(level, 0);
}

// With extra repair a peer's reported loss raises the repair of that peer's
// frames alone. A loss above what repair carries counts as that limit for
// the repair while the level rises; a later one raises the level again only
// when the loss moved (it fell after a rise, or it grew): a loss that stays
// is random loss, and the level holds. At the top the answer asks for a
// lower resolution. A rate above 100 % is refused and changes nothing. A
// higher earlier report counts half for every half-life, never below the
// peer's last report while it plays; a report of no loss ends it. The usual
// shares only: every loss raises the level.
TEST(SendPeers, RepairFollowsEachPeersOwnLoss) {
    FakeSink sink;
    // Read by the send threads while the test moves it.
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(0), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    ASSERT_TRUE(s.extra_repair());
    s.ControlLevel("0", nullptr, nullptr);
    s.ControlLevel("1", nullptr, nullptr);
    const uint32_t m = 9;
    const uint32_t usual_i = stream_send_repair_count(16, STREAM_CLASS_IFRAME);
    // Nothing reported: the usual shares, an I-frame one more.
    for (int slot = 0; slot < 2; ++slot) {
        // Every group something refers to has some.
        EXPECT_EQ(s.RepairCount(slot, m, STREAM_CLASS_PFRAME), stream_loss_usual_repair(m, STREAM_CLASS_PFRAME));
        EXPECT_EQ(s.RepairCount(slot, 16, STREAM_CLASS_IFRAME), usual_i + 1);
        EXPECT_EQ(s.RepairCount(slot, 12, STREAM_CLASS_KEY_PFRAME),
                  stream_send_repair_count(12, STREAM_CLASS_KEY_PFRAME));
    }

    struct Step {
        const char* what;
        const char* peer;
        uint32_t rate;
        uint64_t later_ms;
        int32_t result;
        int8_t level;         // of peer 0
        uint32_t counts[2];   // the loss each peer's repair follows
    };
    const uint64_t half = kSendLossHalfLifeMs;
    // A P-frame's repair follows the loss up to this limit, an I-frame's
    // further (none of a large one would come whole above the limit).
    const uint32_t limit = kSendRepairLossLimit, ilimit = kSendIFrameRepairLossLimit;
    // No frame went yet: any level pays for the repair, and a report above
    // the limit raises the level by a step.
    const Step steps[] = {
        {"loss on one peer", "0", 5, 0, 0, 0, {5, 0}},
        {"more on the other: its own", "1", 10, 0, 0, 0, {5, 10}},
        {"the other has none now", "1", 0, 0, 0, 0, {5, 0}},
        {"no rate at all", "0", 0xFFFFFFFFu, 0, STREAM_SEND_BAD_REQUEST, 0, {5, 0}},
        {"just above 100 %", "0", 101, 0, STREAM_SEND_BAD_REQUEST, 0, {5, 0}},
        {"more than repair carries: a level up, the P-frames' repair at the limit", "0", 30, 0, 0, 1, {30, 0}},
        {"about the same again: random loss, the level holds", "0", 32, 0, 0, 1, {32, 0}},
        {"the loss grew: a step more", "0", 40, 0, 0, 2, {40, 0}},
        {"it fell after that step: fewer bytes help, a step more", "0", 30, 0, 0, 3, {40, 0}},
        {"it fell again, less than the margin: the level holds", "0", 26, 0, 0, 3, {40, 0}},
        {"100 % is a rate; it grew", "0", 100, 0, 0, 4, {ilimit, 0}},
        {"repair carries it again: a level back", "0", 8, 0, 0, 3, {ilimit, 0}},
        {"and again", "0", 8, 0, 0, 2, {ilimit, 0}},
        {"heavy loss again, the first since: a step", "0", 45, 0, 0, 3, {ilimit, 0}},
        {"less after that first rise: random, the level holds", "0", 30, 0, 0, 3, {ilimit, 0}},
        {"a lower report: the higher one still counts", "0", 3, 0, 0, 2, {ilimit, 0}},
        {"a half-life later: half of it", "1", 0, half, 0, 2, {ilimit / 2, 0}},
        {"three more: never below the last report", "1", 0, 3 * half, 0, 2, {3, 0}},
        {"an hour more while it plays", "1", 0, 60 * half, 0, 2, {3, 0}},
        {"no loss, and no queue on the link since the last report: two steps down", "0", 0, 0, 0, 0, {0, 0}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        now += st.later_ms;
        auto c = p2p_make_task_cmd(st.peer, P2P_TASK_CMD_LOSS_RATE, st.rate);
        int8_t level = -1;
        EXPECT_EQ(s.ControlLevel(st.peer, &c, &level), st.result);
        EXPECT_EQ(s.Level(0), st.level);
        for (int slot = 0; slot < 2; ++slot) {
            const uint32_t loss = st.counts[slot];
            EXPECT_EQ(s.PeerLoss(slot), loss) << "peer " << slot;
            EXPECT_EQ(s.RepairCount(slot, m, STREAM_CLASS_PFRAME),
                      std::max(stream_loss_usual_repair(m, STREAM_CLASS_PFRAME),
                               loss ? stream_send_loss_repair(m, std::min(loss, limit)) : 0u));
            EXPECT_EQ(s.RepairCount(slot, 16, STREAM_CLASS_IFRAME),
                      std::max(usual_i + 1, loss ? stream_send_loss_repair(16, loss, STREAM_CLASS_IFRAME) : 0u));
        }
    }
    // Heavy loss that keeps moving climbs to the top; there the answer asks
    // for a lower resolution.
    int8_t level = -1;
    for (uint32_t rate : {30u, 40u, 30u, 40u}) {
        auto heavy = cmd(P2P_TASK_CMD_LOSS_RATE, rate);
        EXPECT_EQ(s.ControlLevel("0", &heavy, &level), 0);
    }
    EXPECT_EQ(level, 4);
    auto heavier = cmd(P2P_TASK_CMD_LOSS_RATE, 45);
    EXPECT_EQ(s.ControlLevel("0", &heavier, &level), 1);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(s.PeerLoss(0), ilimit);

    UsualSharesOnly usual;
    StreamSender u(params(0), &sink);
    u.SetClocks([&] { return now.load(); }, nullptr);
    u.ControlLevel("0", nullptr, nullptr);
    auto some = cmd(P2P_TASK_CMD_LOSS_RATE, 5);
    EXPECT_EQ(u.ControlLevel("0", &some, &level), 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(u.RepairCount(0, m, STREAM_CLASS_PFRAME), 0u);
    EXPECT_EQ(u.RepairCount(0, 16, STREAM_CLASS_IFRAME), usual_i);
    auto garbage = cmd(P2P_TASK_CMD_LOSS_RATE, 0xFFFFFFFFu);
    EXPECT_EQ(u.ControlLevel("0", &garbage, &level), STREAM_SEND_BAD_REQUEST);
    EXPECT_EQ(level, 1);
}

// A loss above what repair carries, beside a peer that reported nothing:
// the reporter's level rises first, to the lowest level at which its frames
// with the repair of the limit cost it no more than the clean peer gets;
// every P-frame it still gets carries that repair.
TEST(SendPeers, ALossAboveTheLimitRaisesTheLevelBeforeTheRepairGrows) {
    RepairByLossOnly by_loss;
    FakeSink sink;
    std::atomic<uint64_t> now{10000};
    StreamSender s(params(0), &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    s.ControlLevel("1", nullptr, nullptr);
    // A camera's frames: an I-frame of 16 pieces a second, a key P-frame
    // every 5th frame (the frame before it refers to nothing), all of 9.
    uint64_t ts = 0;
    int n = 0;
    auto gop = [&] {
        for (int i = 0; i < 25; ++i, ++n) {
            const uint8_t hdr = i == 0 ? 0x65 : i % 5 == 0 ? 0x61 : i % 5 == 4 ? 0x01 : 0x41;
            const auto f = frame(hdr, (i == 0 ? 16 : 9) * 1086);
            ts += 40000;
            // Each frame is handed in on time, however long the one before
            // took a busy machine: none is late, none too old to begin.
            const uint64_t at = 10000 + ts / 1000;
            now = std::max(now.load(), at);
            ASSERT_EQ(s.InputVideo(f.data(), uint32_t(f.size()), ts), 0);
            // As a camera's frames come: the queues empty between them (the
            // pacing's clock runs up to the next frame, never past it).
            for (int w = 0; w < 20000 && s.QueueLength(0) + s.QueueLength(1) > 0; ++w) {
                if (now < at + 39) ++now;
                sys_sleep_ms(1);
            }
        }
    };
    gop();
    auto heavy = cmd(P2P_TASK_CMD_LOSS_RATE, 30);
    int8_t level = -1;
    ASSERT_EQ(s.ControlLevel("0", &heavy, &level), 0);
    EXPECT_GE(level, 1);
    EXPECT_LT(level, 4) << "some P-frames still go";
    gop();
    gop();
    // Every packet of the clean peer (the usual shares), then a moment for
    // the reporter's send thread.
    const size_t per_gop = 16 + stream_send_repair_count(16, STREAM_CLASS_IFRAME) + 1 +
                           4 * (9 + stream_send_repair_count(9, STREAM_CLASS_KEY_PFRAME)) + 20 * 9;
    ASSERT_TRUE(sink.WaitCount("1", 3 * per_gop)) << sink.Got("1").size() << " of " << 3 * per_gop;
    sys_sleep_ms(50);
    const uint32_t after_ms = 25 * 40;  // frames input after the report
    auto bytes_after = [&](const std::string& peer, std::map<uint32_t, uint32_t>* frames) {
        uint64_t total = 0;
        for (const auto& msg : sink.Got(peer)) {
            const uint32_t t = p2p_get_be32(&msg.body[80 + 4]);
            if (t <= after_ms) continue;
            total += msg.body.size() + 24;
            if (frames) ++(*frames)[t / 40 % 25];
        }
        return total;
    };
    std::map<uint32_t, uint32_t> got;
    const uint64_t reporter = bytes_after("0", &got), clean = bytes_after("1", nullptr);
    EXPECT_LE(reporter, clean) << "level " << int(level);
    // P-frames beyond 4 - level after each key frame are left out; those
    // that go are coded groups with the limit's repair.
    const uint32_t k20 = stream_send_loss_repair(9, kSendRepairLossLimit);
    for (uint32_t f = 1; f < 25; ++f) {
        const uint32_t pcount = f % 5;
        if (pcount == 0) continue;
        const bool dropped = int(pcount) >= 5 - level;
        EXPECT_EQ(got[f], dropped ? 0u : 2 * (9 + k20)) << "frame " << f << " of each second";
    }
    // One level lower would have cost it more than the clean peer.
    const uint64_t coded = 24 + 80 + 40 + 1088;
    const uint64_t one_lower = reporter + 2 * 4 * (9 + k20) * coded;
    EXPECT_GT(one_lower, clean) << "level " << int(level) << " is not the lowest that pays for the repair";
}

// The same frame to two peers: one that reported loss gets its pieces as a
// corrected group with the repair its loss asks for, the other the same
// pieces (sequence numbers and payload) plain, and no byte more than with
// no report at all.
TEST(SendPeers, OnePeersRepairCostsNoOtherPeerAByte) {
    FakeSink sink;
    StreamSender s(params(0), &sink);
    s.ControlLevel("0", nullptr, nullptr);
    s.ControlLevel("1", nullptr, nullptr);
    const auto p = frame(0x41, 9 * 1086);  // nine pieces
    // Every peer's groups carry the least repair; the one that reported loss
    // gets what its loss asks for.
    const uint32_t u = stream_loss_usual_repair(9, STREAM_CLASS_PFRAME);
    uint64_t ts = 0;
    s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
    ASSERT_TRUE(sink.WaitCount("0", 9 + u));
    ASSERT_TRUE(sink.WaitCount("1", 9 + u));
    const uint64_t clean_bytes = s.BytesQueued(1);
    auto loss = p2p_make_task_cmd("0", P2P_TASK_CMD_LOSS_RATE, 10);
    ASSERT_EQ(s.ControlLevel("0", &loss, nullptr), 0);
    s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
    const uint32_t k = stream_send_loss_repair(9, 10);
    ASSERT_GT(k, u);
    ASSERT_TRUE(sink.WaitCount("0", 9 + u + 9 + k));
    ASSERT_TRUE(sink.WaitCount("1", 2 * (9 + u)));
    sys_sleep_ms(20);
    const auto lossy = sink.Got("0"), clean = sink.Got("1");
    ASSERT_EQ(lossy.size(), 9u + u + 9 + k);
    ASSERT_EQ(clean.size(), 2 * (9u + u));
    EXPECT_EQ(s.BytesQueued(1), 2 * clean_bytes);
    for (size_t n = 0; n < 9; ++n) {
        const auto& c = clean[9 + u + n].body;
        const auto& l = lossy[9 + u + n].body;
        EXPECT_EQ(p2p_get_be32(&c[80 + 36]), 9u) << "a corrected group of nine";
        EXPECT_EQ(p2p_get_be32(&l[80 + 36]), 9u) << "a corrected group of nine";
        EXPECT_EQ(p2p_get_be32(&c[80 + 28]) & 0x1FFFF, u);
        EXPECT_EQ(p2p_get_be32(&l[80 + 28]) & 0x1FFFF, k);
        EXPECT_EQ(std::vector<uint8_t>(c.begin() + 80, c.begin() + 80 + 28),
                  std::vector<uint8_t>(l.begin() + 80, l.begin() + 80 + 28))
            << "the same RTP header and extension";
        EXPECT_EQ(std::vector<uint8_t>(c.begin() + 120, c.end()), std::vector<uint8_t>(l.begin() + 120, l.end()))
            << "the same payload";
    }
    // Nor in what each peer's link estimate takes the stream to need: the
    // bytes made for that peer alone (counting the data of every peer's
    // groups made the lossy peer's need about double, and its estimate left
    // out P-frames on a link that carried them all).
    const std::vector<FakeSink::Msg>* got[2] = {&lossy, &clean};
    for (int slot = 0; slot < 2; ++slot) {
        uint64_t bytes = 0;
        for (const auto& m : *got[slot]) bytes += m.body.size() + 24;
        EXPECT_EQ(s.ProducedBytes(slot), bytes) << "peer " << slot;
    }
}

// The first-I-frame acknowledgement measures the peer's bandwidth: the
// I-frame's bytes over the time to the acknowledgement less the round trip
// the session knows. A slow link cuts the pacing (to half, well above the
// stream's rate) and leaves no frame out, and it is judged again later: a
// peer that reported no loss meanwhile gets its whole threshold back, one
// that reported loss keeps the cut until it reports none. A long link that
// carries the I-frame fast keeps its pacing, however long its round trip,
// and so does one that kept pace with the sender handing it over.
TEST(SendPeers, FirstIFrameAcknowledgement) {
    RepairByLossOnly by_loss;
    struct Case {
        const char* name;
        uint64_t after_ms;
        uint32_t round_trip_ms;
        bool bad;
        uint32_t loss_later;
        uint64_t write_ms = 0;  // the sender's clock moves on this much per packet written
        // The session's round trip at the acknowledgement is this much longer
        // than before the I-frame (its ping waited behind the I-frame).
        uint32_t queue_ms = 0;
    };
    // 124,432 bytes of I-frame against a threshold of 250,000 bytes per
    // 200 ms: slow when carried in 500 ms or more.
    const Case cases[] = {
        {"fast peer keeps its level", 300, 0, false, 0},
        {"acknowledged in the same millisecond", 0, 0, false, 0},
        {"slow acknowledgement, then no loss", 800, 0, true, 0},
        {"slow acknowledgement, then loss", 800, 0, true, 5},
        {"a long link that carries it in 100 ms", 1300, 1200, false, 0},
        {"a long link that carries it in 600 ms", 1800, 1200, true, 0},
        {"a round trip longer than the acknowledgement took", 800, 5000, false, 0},
        // 100 packets after the first, 5 ms each: handed over in 500 ms.
        {"slower than a quarter, but as fast as it was handed over", 100, 0, false, 0, 5},
        {"a link that fell behind the sender", 400, 0, true, 0, 5},
        {"a ping that waited behind the I-frame does not hide a slow link", 1800, 1200, true, 0, 0, 500},
        {"nor makes a fast one slow", 1300, 1200, false, 0, 0, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSink sink;
        std::atomic<uint64_t> now{5000};
        StreamSendParams pr = params(0);
        pr.vbit_rate = 2000000;  // threshold 250,000 bytes per window
        sink.round_trip_ms = c.round_trip_ms;
        sink.on_write = [&] { now += c.write_ms; };
        StreamSender s(pr, &sink);
        s.SetClocks([&] { return now.load(); }, nullptr);
        s.ControlLevel("0", nullptr, nullptr);
        auto preview = cmd(P2P_TASK_CMD_REQUEST_PARAM, 0);
        s.ControlLevel("0", &preview, nullptr);
        // Before the I-frame: removed unsent. Then the I-frame goes, one
        // P-frame after it, and the rest waits for the acknowledgement.
        const auto p = frame(0x41, 1000), idr = frame(0x65, 100000);
        uint64_t ts = 0;
        s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
        s.InputVideo(idr.data(), uint32_t(idr.size()), ts += 40000);
        const size_t i_packets = 93 + 8;  // 93 pieces, 7 repairs and one more
        for (int i = 0; i < 2; ++i) s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
        ASSERT_TRUE(sink.WaitCount("0", i_packets + 1));
        sys_sleep_ms(20);
        EXPECT_EQ(sink.Got("0").size(), i_packets + 1);
        EXPECT_EQ(s.QueueLength(0), 1u);
        now += c.after_ms;
        sink.round_trip_ms = c.round_trip_ms + c.queue_ms;
        auto ack = cmd(P2P_TASK_CMD_FIRST_IFRAME_ACK, 0);
        int8_t level = -1;
        s.ControlLevel("0", &ack, &level);
        EXPECT_EQ(level, 0);
        EXPECT_EQ(s.PeerThreshold(0), c.bad ? 250000u / 2 : 250000u);
        EXPECT_EQ(s.PeerJudgedSlow(0), c.bad);
        EXPECT_EQ(s.LastLinkCheck(0).round_trip_ms, c.round_trip_ms);
        EXPECT_EQ(s.LastLinkCheck(0).bytes, i_packets * (24 + 80 + 40 + 1088));
        // The P-frame that waited goes, unless it waited beyond the lag
        // budget: then it is stale, and left out up to the next I-frame.
        for (int w = 0; w < 10000 && s.QueueLength(0) != 0; ++w) sys_sleep_ms(1);
        sys_sleep_ms(20);
        const size_t after_ack = sink.Got("0").size();
        EXPECT_EQ(after_ack, c.after_ms + 100 * c.write_ms > kSendLagBudgetMs ? i_packets + 1 : i_packets + 2);
        sink.round_trip_ms = c.round_trip_ms;
        if (c.loss_later) {
            // Loss on a link found slow but without a queue on it: the
            // acknowledgement alone (late on a busy machine) proves no
            // shortage; the repair follows the loss, the level holds.
            const uint32_t repair = s.RepairCount(0, 20, STREAM_CLASS_KEY_PFRAME);
            auto loss = cmd(P2P_TASK_CMD_LOSS_RATE, c.loss_later);
            s.ControlLevel("0", &loss, &level);
            EXPECT_EQ(level, 0);
            EXPECT_GT(s.RepairCount(0, 20, STREAM_CLASS_KEY_PFRAME), repair);
        }
        // Once per peer.
        now += kSendRejudgeMs;
        s.ControlLevel("0", &ack, &level);
        EXPECT_EQ(level, 0);
        // The send thread judges again when a packet starts a window: the
        // link carried what was sent unless loss came back since.
        const auto key = frame(0x65, 500);  // one packet and its repair, which no level leaves out
        size_t written = after_ack;
        auto send_key = [&] {
            s.InputVideo(key.data(), uint32_t(key.size()), ts += 40000);
            written += 2;
            return sink.WaitCount("0", written);
        };
        ASSERT_TRUE(send_key());
        EXPECT_EQ(s.PeerThreshold(0), c.bad && c.loss_later ? 250000u / 2 : 250000u);
        if (c.loss_later) {
            // A report of no loss alone restores nothing; the link shows it
            // carries what is sent by the next judgement.
            auto none = cmd(P2P_TASK_CMD_LOSS_RATE, 0);
            s.ControlLevel("0", &none, &level);
            EXPECT_EQ(level, 0);
            EXPECT_EQ(s.PeerThreshold(0), 250000u / 2);
            now += kSendRejudgeMs;
            ASSERT_TRUE(send_key());
            EXPECT_EQ(s.PeerThreshold(0), 250000u);
        }
    }
}

// A queue on the link, as the receiver's arrival reports show it (the
// one-way delay grows over the least it had; one late report is no queue):
// pacing comes down below what the link delivers, and loss reported on that
// queue raises the level instead of the repair. Once the delay is the
// link's own again, random loss is the repair's again.
TEST(SendPeers, AQueueOnTheLinkLowersTheRateBeforeTheRepairGrows) {
    RepairByLossOnly by_loss;
    FakeSink sink;
    std::atomic<uint64_t> now{5000};
    StreamSendParams pr = params(0);
    pr.vbit_rate = 2000000;  // threshold 250,000 bytes per window
    StreamSender s(pr, &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    const auto key = frame(0x65, 500);  // one packet and its repair, which no level leaves out
    uint64_t ts = 0;
    size_t written = 0;
    uint32_t bytes = 0, extra = 0;
    // A picture every 250 ms; once the next one was written the one before
    // is noted as sent, and the receiver reports it with the delay it had.
    // When each message was written (the sink keeps them in that order).
    std::mutex times_lock;
    std::vector<uint64_t> write_times;
    sink.on_write = [&] {
        std::lock_guard<std::mutex> lock(times_lock);
        write_times.push_back(now.load());
    };
    auto run_for = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 250) {
            now += 250;
            s.InputVideo(key.data(), uint32_t(key.size()), ts += 250000);
            if (!sink.WaitCount("0", ++written)) return false;
            // The send thread is done with the frame before the clock moves
            // on (pacing's clock moves while it waits).
            for (int i = 0; i < 4000 && s.QueueLength(0) > 0; ++i) {
                now += 2;
                sys_sleep_ms(1);
            }
            const auto got = sink.Got("0");
            written = got.size();
            // The frame before the newest (its packets, repair included) is
            // noted as sent by now: the receiver reports it as arrived the
            // link's delay (and the queue's extra) after it was written.
            const uint32_t newest = p2p_get_be32(&got.back().body[80 + 4]);
            uint32_t before = 0;
            uint64_t sent_at = 0;
            bool any = false;
            bytes = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const uint32_t t_m = p2p_get_be32(&got[i].body[80 + 4]);
                if (t_m == newest) continue;
                before = t_m;
                any = true;
                bytes += uint32_t(got[i].body.size()) + 24;
                std::lock_guard<std::mutex> lock(times_lock);
                sent_at = write_times[i];
            }
            if (any) s.OnArrivalReport("0", before, uint32_t(sent_at + 77000 + extra), bytes);
        }
        return true;
    };
    const uint64_t ceiling = 250000u * 5;
    ASSERT_TRUE(run_for(4000));
    EXPECT_TRUE(s.Link(0).reports);
    EXPECT_EQ(s.Level(0), 0);
    EXPECT_FALSE(s.LinkShort(0));
    // One late report is no queue.
    extra = 900;
    ASSERT_TRUE(run_for(250));
    extra = 0;
    ASSERT_TRUE(run_for(1000));
    EXPECT_FALSE(s.LinkShort(0));
    EXPECT_EQ(s.Link(0).pacing_bps, ceiling);

    // A queue builds as the link falls behind (a delay that jumps at once
    // between two reports, nothing arriving meanwhile, is a stall).
    for (extra = 150; extra < 900; extra += 150) ASSERT_TRUE(run_for(250));
    extra = 900;
    ASSERT_TRUE(run_for(1500));
    EXPECT_TRUE(s.LinkShort(0));
    EXPECT_GE(s.Link(0).queue_ms, 800u);
    EXPECT_LT(s.Link(0).pacing_bps, ceiling / 10) << "pacing below what the link delivers";

    // Loss of that queue: the link estimate has lowered the rate for the
    // queue already; neither the level nor the repair follows the loss.
    const uint32_t repair_i = s.RepairCount(0, 30, STREAM_CLASS_IFRAME);
    const uint32_t repair_p = s.RepairCount(0, 5, STREAM_CLASS_PFRAME);
    const int8_t before = s.Level(0);
    int8_t level = -1;
    now += 10;
    auto loss = cmd(P2P_TASK_CMD_LOSS_RATE, 12);
    EXPECT_EQ(s.ControlLevel("0", &loss, &level), 0);
    EXPECT_EQ(level, before);
    EXPECT_EQ(s.RepairCount(0, 30, STREAM_CLASS_IFRAME), repair_i);
    EXPECT_EQ(s.RepairCount(0, 5, STREAM_CLASS_PFRAME), repair_p);

    // The queue drains: the delay is the link's own again.
    extra = 0;
    ASSERT_TRUE(run_for(1500));
    EXPECT_FALSE(s.LinkShort(0));
    // Random loss on a link without a queue is the repair's again.
    auto random = cmd(P2P_TASK_CMD_LOSS_RATE, 10);
    s.ControlLevel("0", &random, &level);
    EXPECT_GT(s.RepairCount(0, 5, STREAM_CLASS_PFRAME), repair_p);
}

// A peer that lost the first I-frame never acknowledges it: the next
// I-frame goes out as the first did, or the stream would never start.
TEST(SendPeers, AnUnacknowledgedPreviewStartsAgainWithTheNextIFrame) {
    RepairByLossOnly by_loss;
    FakeSink sink;
    std::atomic<uint64_t> now{5000};
    StreamSendParams pr = params(0);
    pr.vbit_rate = 2000000;
    StreamSender s(pr, &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    auto preview = cmd(P2P_TASK_CMD_REQUEST_PARAM, 0);
    s.ControlLevel("0", &preview, nullptr);
    const auto p = frame(0x41, 800), idr = frame(0x65, 3000);  // 3 pieces and 2 repair packets
    uint64_t ts = 0;
    for (int gop = 0; gop < 2; ++gop) {
        s.InputVideo(idr.data(), uint32_t(idr.size()), ts += 40000);
        for (int i = 0; i < 3; ++i) s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
        ASSERT_TRUE(sink.WaitCount("0", 6 * (gop + 1)));
        if (gop == 0) {
            now += 1000;  // a second later the next I-frame (at 1,000 ms of the stream)
            ts += 1000000 - 4 * 40000;
        }
    }
    sys_sleep_ms(20);
    std::vector<uint32_t> classes;
    for (const auto& m : sink.Got("0")) classes.push_back(m.subcmd);
    const std::vector<uint32_t> expect = {5, 5, 5, 5, 5, 7, 5, 5, 5, 5, 5, 7};
    EXPECT_EQ(classes, expect) << "each I-frame, then its first P-frame";
    EXPECT_EQ(s.QueueLength(0), 2u) << "the rest waits for the acknowledgement";
    // The acknowledgement names the I-frame it acknowledges (the second, at
    // 1,000 ms: the first was lost) and is timed against that one alone.
    now += 2;
    auto ack = cmd(P2P_TASK_CMD_FIRST_IFRAME_ACK, 1000);
    int8_t level = -1;
    s.ControlLevel("0", &ack, &level);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(s.LastLinkCheck(0).interval_ms, 2u);
    EXPECT_EQ(s.LastLinkCheck(0).bytes, 5u * (24 + 80 + 40 + 1088));
    EXPECT_EQ(s.PeerThreshold(0), 250000u);
    ASSERT_TRUE(sink.WaitCount("0", 14));
}

// A round trip longer than the time between I-frames: the preview sends the
// next I-frame before the first one's acknowledgement can come, and the
// acknowledgement is still timed against the I-frame it acknowledges (named
// by its timestamp; a receiver that names none acknowledges the first that
// reached it whole: the first sent).
TEST(SendPeers, AnAcknowledgementIsTimedAgainstItsOwnIFrame) {
    struct Case {
        const char* what;
        uint32_t names;  // the acknowledgement's timestamp
        uint64_t interval_ms;
    };
    // Frames of 40 ms: a P-frame (removed unsent), I-frame 1 at 40 ms, three
    // P-frames, I-frame 2 at 200 ms; the second goes 1,000 ms after the first.
    const Case cases[] = {
        {"names the first", 40, 1243},
        {"names none", 0, 1243},
        {"names the second", 200, 243},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSink sink;
        std::atomic<uint64_t> now{5000};
        StreamSendParams pr = params(0);
        pr.vbit_rate = 2000000;
        StreamSender s(pr, &sink);
        s.SetClocks([&] { return now.load(); }, nullptr);
        s.ControlLevel("0", nullptr, nullptr);
        auto preview = cmd(P2P_TASK_CMD_REQUEST_PARAM, 0);
        s.ControlLevel("0", &preview, nullptr);
        const auto p = frame(0x41, 800), idr1 = frame(0x65, 30000), idr2 = frame(0x65, 3000);
        uint64_t ts = 0;
        s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
        s.InputVideo(idr1.data(), uint32_t(idr1.size()), ts += 40000);
        const size_t first = 28 + 3;  // 28 pieces, 2 repair packets and one more
        for (int i = 0; i < 3; ++i) s.InputVideo(p.data(), uint32_t(p.size()), ts += 40000);
        ASSERT_TRUE(sink.WaitCount("0", first + 1));
        now += 1000;
        s.InputVideo(idr2.data(), uint32_t(idr2.size()), ts += 40000);
        ASSERT_TRUE(sink.WaitCount("0", first + 1 + 5));
        now += 243;
        auto ack = cmd(P2P_TASK_CMD_FIRST_IFRAME_ACK, c.names);
        s.ControlLevel("0", &ack, nullptr);
        const StreamSender::LinkCheck got = s.LastLinkCheck(0);
        EXPECT_EQ(got.interval_ms, c.interval_ms);
        EXPECT_EQ(got.bytes, (c.interval_ms > 1000 ? first : 5) * (24 + 80 + 40 + 1088));
        // Judged by the rule: slow unless its bytes per 200 ms, over the
        // interval (no round trip known here), are above a quarter of the
        // threshold.
        const bool slow = got.bytes * 200 / got.interval_ms <= 250000 / 4;
        EXPECT_EQ(s.PeerThreshold(0), slow ? 250000u / 2 : 250000u);
    }
}

// Audio queued between the packets of the first I-frame waits; the whole
// I-frame goes before the first P-frame packet.
TEST(SendPeers, PreviewSendsTheWholeIFrameBeforeItsFirstPFrame) {
    FakeSink sink;
    StreamSender s(params(0), &sink);
    s.ControlLevel("0", nullptr, nullptr);
    auto preview = cmd(P2P_TASK_CMD_REQUEST_PARAM, 0);
    s.ControlLevel("0", &preview, nullptr);
    sink.Gate("0", true);  // the first write waits until everything is queued
    const uint8_t pkt[100] = {0x90, 96};
    for (uint32_t cls : {5u, 5u, 2u, 5u, 7u, 7u}) ASSERT_EQ(0, s.QueueToPeers(pkt, sizeof pkt, cls, 0));
    sink.Gate("0", false);
    ASSERT_TRUE(sink.WaitCount("0", 4));
    sys_sleep_ms(20);
    std::vector<uint32_t> sent;
    for (const auto& m : sink.Got("0")) sent.push_back(m.type == P2P_MSG_MEDIA_AUDIO ? 2 : m.subcmd);
    EXPECT_EQ(sent, (std::vector<uint32_t>{5, 5, 5, 7}));
}

TEST(SendPeers, AudioGoesAtOnceWithACommonTimeBase) {
    // Packet counts of the line's repair shares (what the acknowledgement and
    // the time base judge does not depend on them).
    UsualSharesOnly usual;
    FakeSink sink;
    StreamSender s(params(), &sink);
    const uint8_t pcm[160] = {1, 2, 3};
    NativeFrame a{};
    a.seq = 9;
    a.length = sizeof pcm;
    a.data = pcm;
    a.timestamp = 1000000;
    EXPECT_EQ(s.InputAudio(&a), STREAM_SEND_NO_RECEIVER);
    s.ControlLevel("0", nullptr, nullptr);
    s.SetPeerAudio("0", true);
    const auto idr = frame(0x65, 500);
    s.InputVideo(idr.data(), uint32_t(idr.size()), 1000000);
    a.timestamp = 1120000;  // 120 ms after the first video frame
    EXPECT_EQ(s.InputAudio(&a), 0);
    EXPECT_EQ(a.spare[0], 120u);
    a.timestamp = 1140000;
    EXPECT_EQ(s.InputAudio(&a), 0);
    EXPECT_EQ(a.spare[0], 140u);
    // The I-frame (one packet and its repair), then the audio.
    ASSERT_TRUE(sink.WaitCount("0", 4));
    auto got = sink.Got("0");
    got.erase(got.begin());
    EXPECT_EQ(got[1].type, uint32_t(P2P_MSG_MEDIA_AUDIO));
    EXPECT_EQ(got[1].subcmd, 0u);
    ASSERT_EQ(got[1].body.size(), 80u + 24 + sizeof pcm);
    EXPECT_EQ(p2p_le32(&got[1].body[80]), 9u);
    EXPECT_EQ(p2p_le32(&got[1].body[80 + 16]), 120u);
    EXPECT_EQ(0, memcmp(&got[1].body[104], pcm, sizeof pcm));
    std::vector<uint8_t> big(1200);
    a.data = big.data();
    a.length = uint32_t(big.size());
    EXPECT_EQ(s.InputAudio(&a), STREAM_SEND_TOO_LONG);
}

// Audio goes to the peers whose request asked for it, and only when the
// stream offers audio; with nobody to hear it the input says so.
TEST(SendPeers, AudioGoesOnlyToPeersThatAskedForIt) {
    const uint8_t pcm[80] = {5};
    struct Case {
        const char* what;
        uint32_t offer_audio;
        bool peer0, peer1;
        int32_t result;
        size_t to0, to1;  // audio messages each peer gets
    } cases[] = {
        {"one of two asked", 1, true, false, 0, 1, 0},
        {"both asked", 1, true, true, 0, 1, 1},
        {"nobody asked", 1, false, false, STREAM_SEND_NO_RECEIVER, 0, 0},
        {"the stream has no audio", 0, true, true, STREAM_SEND_NO_RECEIVER, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSink sink;
        StreamSendParams p = params();
        p.audio_en = c.offer_audio;
        StreamSender s(p, &sink);
        ASSERT_EQ(s.ControlLevel("0", nullptr, nullptr), 0);
        ASSERT_EQ(s.ControlLevel("1", nullptr, nullptr), 0);
        s.SetPeerAudio("0", c.peer0);
        s.SetPeerAudio("1", c.peer1);
        NativeFrame a{};
        a.length = sizeof pcm;
        a.data = pcm;
        a.timestamp = 1000000;
        EXPECT_EQ(s.InputAudio(&a), c.result);
        // A video frame behind it: once each peer has it, its audio came first.
        const auto idr = frame(0x65, 300);
        s.InputVideo(idr.data(), uint32_t(idr.size()), 1000000);
        ASSERT_TRUE(sink.WaitCount("0", c.to0 + 1));
        ASSERT_TRUE(sink.WaitCount("1", c.to1 + 1));
        auto audio_of = [&](const char* peer) {
            size_t n = 0;
            for (const auto& m : sink.Got(peer)) n += m.type == uint32_t(P2P_MSG_MEDIA_AUDIO);
            return n;
        };
        EXPECT_EQ(audio_of("0"), c.to0);
        EXPECT_EQ(audio_of("1"), c.to1);
    }
}

}  // namespace

// A peer asks for packets again: each data or plain packet it was sent
// lately goes out to it once more, the same bytes but for the resent mark,
// ahead of what is queued; a packet it was never sent (out of range, or
// never made) stays out, and no other peer or session gets anything.
TEST(SendPeers, APeerAskingAgainGetsExactlyThePacketsItWasSent) {
    FakeSink sink;
    StreamSender s(params(), &sink);
    s.SetClocks([] { return uint64_t{10000}; }, nullptr);
    s.ControlLevel("3", nullptr, nullptr);
    s.ControlLevel("4", nullptr, nullptr);
    // The viewers lose much: the asking one's resends may take two fifths
    // of its (short) stream, room for the three asked for (both get the
    // same repair).
    for (const char* peer : {"3", "4"}) {
        auto report = p2p_make_task_cmd(peer, P2P_TASK_CMD_LOSS_RATE, kHeavyLoss);
        s.ControlLevel(peer, &report, nullptr);
    }
    // An IDR of three data packets, then P-frames of two.
    auto idr = frame(0x65, 3000), p = frame(0x41, 1500);
    ASSERT_EQ(s.InputVideo(idr.data(), uint32_t(idr.size()), 40000), 0);
    for (int i = 0; i < 4; ++i) s.InputVideo(p.data(), uint32_t(p.size()), uint64_t(80000 + 40000 * i));
    auto rtp = [](const FakeSink::Msg& m) { return m.body.data() + 80; };
    auto is_data = [&](const FakeSink::Msg& m) {
        const uint32_t idx = p2p_get_be32(rtp(m) + 32), cnt = p2p_get_be32(rtp(m) + 36);
        return cnt == 0 || idx < cnt;
    };
    // Wait until both peers have everything (the counts are the same).
    ASSERT_TRUE(sink.WaitCount("3", 1));
    size_t n = 0;
    for (int tries = 0; tries < 200; ++tries) {
        n = sink.Got("3").size();
        if (n > 0 && sink.Got("4").size() == n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (sink.Got("3").size() == n && sink.Got("4").size() == n) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto first = sink.Got("3");
    std::map<uint16_t, std::vector<uint8_t>> data;  // sequence number: the message body
    uint16_t lo = 0xFFFF, hi = 0;
    for (const auto& m : first) {
        if (m.type != uint32_t(P2P_MSG_MEDIA) || !is_data(m)) continue;
        const uint16_t seq = p2p_get_be16(rtp(m) + 2);
        EXPECT_EQ(data.count(seq), 0u) << "a data sequence number twice: " << seq;
        data[seq] = m.body;
        lo = std::min(lo, seq);
        hi = std::max(hi, seq);
    }
    ASSERT_GE(data.size(), 11u);
    // Asked: two of the IDR's, the last P-frame's last one, and numbers never sent.
    const std::vector<std::pair<uint16_t, uint16_t>> ranges = {
        {lo, 2}, {hi, 1}, {uint16_t(hi + 1), 5}, {uint16_t(lo - 50), 3}};
    EXPECT_EQ(s.OnResendRequest("3", ranges), 3u);
    EXPECT_EQ(s.OnResendRequest("9", ranges), 0u);  // not a playing session
    ASSERT_TRUE(sink.WaitCount("3", first.size() + 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto after = sink.Got("3");
    ASSERT_EQ(after.size(), first.size() + 3);
    std::vector<uint16_t> again;
    for (size_t i = first.size(); i < after.size(); ++i) {
        const FakeSink::Msg& m = after[i];
        const uint16_t seq = p2p_get_be16(rtp(m) + 2);
        again.push_back(seq);
        ASSERT_EQ(data.count(seq), 1u);
        std::vector<uint8_t> want = data[seq];
        EXPECT_EQ(p2p_get_be16(rtp(m) + 16), uint16_t(p2p_get_be16(want.data() + 80 + 16) | kStreamResent));
        want[80 + 16] |= uint8_t(kStreamResent >> 8);
        EXPECT_EQ(m.body, want) << "seq " << seq;
    }
    EXPECT_EQ(again, (std::vector<uint16_t>{lo, uint16_t(lo + 1), hi}));
    EXPECT_EQ(s.Resent(s.SlotOf("3")), 3u);
    EXPECT_EQ(sink.Got("4").size(), first.size());
}
