// Stream task, receiving side: fed by the media injector, rounds driven by
// the test (no threads, no clocks) except where the threads are the point.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "p2p_stream.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "p2p_stream_task.h"
#include "stream_injector.h"

using namespace streamtest;

namespace {

struct Delivered {
    uint32_t kind;
    P2pFrameHead_S head;
    Bytes data;
};

struct SentMsg {
    uint32_t type, subcmd;
    Bytes body;
};

class StreamTaskTest : public ::testing::Test {
protected:
    void SetUp() override { Make(0, 1); }
    void TearDown() override {
        if (task) task->UnInit();
    }

    void Make(uint32_t channel, uint32_t resolution, bool threads = false, const Bytes& sps = {},
              const Bytes& pps = {}) {
        if (task) task->UnInit();
        task.reset();
        rec.reset(new P2pStreamRecord());
        std::snprintf(rec->peer, sizeof rec->peer, "CAM-PEER");
        std::snprintf(rec->descr.devid, sizeof rec->descr.devid, "CAM1");
        rec->descr.channel = channel;
        rec->descr.trackid = 3;
        rec->descr.audio_en = 1;
        rec->descr.aud_track = 24;
        rec->descr.spslen = uint8_t(sps.size());
        if (!sps.empty()) std::memcpy(rec->descr.sps, sps.data(), sps.size());
        rec->descr.ppslen = uint8_t(pps.size());
        if (!pps.empty()) std::memcpy(rec->descr.pps, pps.data(), pps.size());
        rec->source_kind = kStreamSourceRemote;
        rec->receiver_count = 1;
        P2pStreamReceiver& r = rec->receivers[0];
        r.used = r.active = 1;
        r.state = 1;
        r.audio_en = 1;
        r.cb = &StreamTaskTest::OnFrame;
        r.user = this;
        StreamTaskEnv env;
        env.start_threads = threads;
        env.uninit_waits_for_input = [this] {
            if (uninit_waits) uninit_waits();
        };
        env.send = [this](const char*, uint32_t type, const void* body, uint32_t len, uint32_t sub) {
            std::lock_guard<std::mutex> lk(mu);
            const uint8_t* b = static_cast<const uint8_t*>(body);
            sent.push_back({type, sub, Bytes(b, b + len)});
            return int(len + 24);
        };
        if (fake_clock) env.now_ms = [this] { return clock_ms.load(); };
        task.reset(new CP2PStreamTask(rec.get(), 77, env));
        ASSERT_EQ(0, task->Init(resolution));
    }

    static int32_t STDCALL OnFrame(uint32_t stream, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                                   const uint8_t* data, uint32_t len, void* user) {
        auto* self = static_cast<StreamTaskTest*>(user);
        EXPECT_EQ(77u, stream);
        std::lock_guard<std::mutex> lk(self->mu);
        self->frames.push_back({kind, *head, Bytes(data, data + len)});
        self->cv.notify_all();
        return 0;
    }

    void Feed(const std::vector<Packet>& pkts, std::vector<size_t> skip = {}) {
        for (size_t i = 0; i < pkts.size(); ++i) {
            if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
            ASSERT_EQ(0, task->InputMediaData(pkts[i].cls, uint32_t(pkts[i].bytes.size()), pkts[i].bytes.data()));
        }
    }
    // Runs the repair rounds until the queue is empty or waits, then the stream rounds.
    void Run() {
        while (task->FecRound() == 2) {
        }
        std::vector<uint8_t> buf(kStreamFrameBuffer);
        for (int idle = 0; idle < 3;) idle = task->StreamRound(buf.data()) ? 0 : idle + 1;
    }
    // Frames delivered, parameter sets left out.
    std::vector<Bytes> Pictures() {
        std::vector<Bytes> out;
        for (auto& f : frames)
            if (f.kind == 1 && f.data.size() > 100) out.push_back(f.data);
        return out;
    }
    size_t SentOf(uint32_t sub) {
        size_t n = 0;
        for (auto& s : sent) n += s.subcmd == sub;
        return n;
    }

    // Raises the jitter delay the way loss does: two I-frames that cannot
    // be repaired, then a loss check.
    void RaiseJitter(uint32_t ts) {
        for (int i = 0; i < 2; ++i) {
            Feed(inj.FecFrame(5, ts, ts, MakeNal(0x65, 4, 1), 1), {1, 2});
            Feed(inj.PlainFrame(7, ts + 50, ts, kPLater()));
            while (task->FecRound() == 2) {
            }
        }
        task->PlrCheckRound();
    }
    static Bytes kPLater() { return MakeNal(0x41, 1, 3); }

    // Make with fake_clock set runs the task on clock_ms.
    bool fake_clock = false;
    std::atomic<uint64_t> clock_ms{100000};
    std::unique_ptr<P2pStreamRecord> rec;
    std::unique_ptr<CP2PStreamTask> task;
    std::function<void()> uninit_waits;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Delivered> frames;
    std::vector<SentMsg> sent;
    MediaInjector inj;
};

const Bytes kI = MakeNal(0x65, 3, 1);
const Bytes kI2 = MakeNal(0x65, 3, 9);
const Bytes kKeyP = MakeNal(0x41, 2, 2);
const Bytes kP = MakeNal(0x41, 1, 3);
const Bytes kP2 = MakeNal(0x41, 1, 4);

TEST_F(StreamTaskTest, WaitsForTheFirstIFrame) {
    // A key P and a normal P before any I-frame never reach the callback.
    Feed(inj.FecFrame(6, 1000, 1000, kKeyP, 1));
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    Feed(inj.FecFrame(5, 1080, 1080, kI, 1));
    Feed(inj.PlainFrame(7, 1120, 1080, kP2));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(2u, pics.size());
    EXPECT_EQ(AnnexB(kI), pics[0]);
    EXPECT_EQ(AnnexB(kP2), pics[1]);
}

TEST_F(StreamTaskTest, IFrameRepairedFromItsGroup) {
    auto i = inj.FecFrame(5, 1000, 1000, kI, 1);
    ASSERT_EQ(4u, i.size());
    Feed(i, {1});  // one data packet lost, the repair restores it
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(2u, pics.size());
    EXPECT_EQ(AnnexB(kI), pics[0]);
    EXPECT_EQ(AnnexB(kP), pics[1]);
}

TEST_F(StreamTaskTest, UnrepairableIFrameWaitsForTheNextI) {
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    Feed(inj.FecFrame(5, 2000, 2000, kI2, 1), {0, 2});  // two lost, one repair: gone
    Feed(inj.PlainFrame(7, 2040, 2000, kP));
    Feed(inj.FecFrame(6, 2080, 2080, kKeyP, 1));
    Feed(inj.FecFrame(5, 3000, 3000, kI, 1));
    Feed(inj.PlainFrame(7, 3040, 3000, kP2));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(4u, pics.size());
    EXPECT_EQ(AnnexB(kI), pics[0]);
    EXPECT_EQ(AnnexB(kP), pics[1]);
    EXPECT_EQ(AnnexB(kI), pics[2]);
    EXPECT_EQ(AnnexB(kP2), pics[3]);
}

// The start, from a camera that protects no more than the line's shares
// (nothing is asked again): a first I-frame that fails its repair is a
// first picture that failed, and the viewer asks for a key picture.
TEST_F(StreamTaskTest, AFirstIFrameThatFailsItsRepairAsksForAKeyPicture) {
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1), {0, 1});  // two of three lost, one repair: gone
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    Run();
    EXPECT_FALSE(task->sender_repairs_by_loss());
    EXPECT_TRUE(Pictures().empty());
    EXPECT_GE(SentOf(kStreamMsgKeyRequest), 1u);
    Feed(inj.FecFrame(5, 1100, 1100, kI2, 1));
    Feed(inj.PlainFrame(7, 1140, 1100, kP2));
    Run();
    const std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(2u, pics.size());
    EXPECT_EQ(AnnexB(kI2), pics[0]);
    EXPECT_EQ(AnnexB(kP2), pics[1]);
}

// The start, from a camera of ours (it protects frames beyond the usual
// shares and sends packets again when asked): the first I-frame loses more
// than its repair gives back. Its lost packets are asked for and the I-frame
// waits for them; a camera that answers shows that I-frame. One that sends
// nothing again: the wait ends, the I-frame is dropped and the viewer asks
// for a key picture; a camera that answers key requests shows its IDR, one
// that ignores them its next I-frame.
TEST_F(StreamTaskTest, AFirstIFrameLostBeyondRepairIsAskedForAgainThenAKeyPicture) {
    enum Camera { kResends, kAnswersKeyRequests, kIgnoresKeyRequests };
    for (Camera camera : {kResends, kAnswersKeyRequests, kIgnoresKeyRequests}) {
        SCOPED_TRACE(int(camera));
        frames.clear();
        sent.clear();
        inj = MediaInjector();
        fake_clock = true;
        Make(0, 1);
        const Bytes big_i = MakeNal(0x65, 6, 5);
        const uint32_t k = stream_send_repair_count(6, STREAM_CLASS_IFRAME) + 1;  // beyond the usual share
        ASSERT_LE(k + 1, 5u);
        auto first = inj.FecFrame(5, 1000, 1000, big_i, k);
        // Its first packet comes (the repair thread sees the camera's
        // repair), then all but k + 1 data packets: beyond repair.
        Feed({first[0]});
        ASSERT_EQ(2, task->FecRound());
        ASSERT_TRUE(task->sender_repairs_by_loss());
        std::vector<Packet> lost;
        for (size_t i = 1; i < first.size(); ++i) {
            if (i <= k + 1) {
                lost.push_back(first[i]);
                continue;
            }
            Feed({first[i]});
        }
        // The preview: one P-frame, then the camera waits for the acknowledgement.
        Feed(inj.PlainFrame(7, 1040, 1000, kP));
        clock_ms += 5;
        EXPECT_EQ(1, task->FecRound()) << "the first I-frame waits for its packets";
        EXPECT_GE(SentOf(kStreamMsgResendRequest), 1u) << task->resends_asked();
        if (camera == kResends) {
            for (Packet p : lost) {
                p.bytes[16] |= uint8_t(kStreamResent >> 8);
                Feed({p});
            }
            Run();
            const std::vector<Bytes> pics = Pictures();
            ASSERT_EQ(2u, pics.size());
            EXPECT_EQ(AnnexB(big_i), pics[0]);
            EXPECT_EQ(AnnexB(kP), pics[1]);
            EXPECT_EQ(0u, SentOf(kStreamMsgKeyRequest));
            continue;
        }
        // Nothing comes again: the wait is bounded.
        clock_ms += 1000;
        Run();
        EXPECT_TRUE(Pictures().empty());
        EXPECT_GE(SentOf(kStreamMsgKeyRequest), 1u) << "the first picture failed: a key picture is asked for";
        // The IDR a key request makes, or the encoder's next I-frame.
        const uint32_t next = camera == kAnswersKeyRequests ? 1100 : 2000;
        Feed(inj.FecFrame(5, next, next, kI2, k));
        Feed(inj.PlainFrame(7, next + 40, next, kP2));
        Run();
        const std::vector<Bytes> pics = Pictures();
        ASSERT_EQ(2u, pics.size());
        EXPECT_EQ(AnnexB(kI2), pics[0]);
        EXPECT_EQ(AnnexB(kP2), pics[1]);
    }
}

// A camera cut a picture of two slices after its first (its media grew too
// old) and went on at an I-frame, whose AUD goes plain ahead of its group:
// the cut picture is never shown, and the I-frame is.
TEST_F(StreamTaskTest, APictureCutAfterItsFirstSliceIsNeverShown) {
    // The slice header's first bit: 1 (first_mb_in_slice 0) in a picture's first slice.
    const auto slice = [](uint8_t hdr, bool first) { return MakeNal(hdr, 1, first ? 121 : 2, first); };
    Feed(inj.FecFrame(5, 1000, 1000, slice(0x65, true), 1));
    Feed(inj.FecFrame(5, 1000, 1000, slice(0x65, false), 1));
    Feed(inj.FecFrame(7, 1040, 1000, slice(0x41, true), 1));
    Feed(inj.FecFrame(7, 1040, 1000, slice(0x41, false), 1));
    Feed(inj.FecFrame(7, 1080, 1000, slice(0x41, true), 1));
    inj.FecFrame(7, 1080, 1000, slice(0x41, false), 1);  // cut: never sent
    Feed(inj.PlainFrame(5, 1120, 1120, {0x09, 0xF0}));
    Feed(inj.FecFrame(5, 1120, 1120, slice(0x65, true), 1));
    Feed(inj.FecFrame(5, 1120, 1120, slice(0x65, false), 1));
    Feed(inj.FecFrame(7, 1160, 1120, slice(0x41, true), 1));
    Feed(inj.FecFrame(7, 1160, 1120, slice(0x41, false), 1));
    Feed(inj.PlainFrame(7, 1200, 1120, MakeNal(0x41, 0, 5)));
    Run();
    std::vector<uint32_t> shown;
    for (auto& f : frames)
        if (f.kind == 1 && (shown.empty() || shown.back() != f.head.timestamp)) shown.push_back(f.head.timestamp);
    EXPECT_EQ(shown, (std::vector<uint32_t>{1000, 1040, 1120, 1160}));
}

TEST_F(StreamTaskTest, SequenceGapWaitsForAKeyFrame) {
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
    inj.SkipSeq();  // a normal P packet lost
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    Feed(inj.PlainFrame(7, 1080, 1000, kP));
    Feed(inj.FecFrame(6, 1120, 1120, kKeyP, 1));  // clears the wait
    Feed(inj.PlainFrame(7, 1160, 1120, kP2));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(3u, pics.size());
    EXPECT_EQ(AnnexB(kI), pics[0]);
    EXPECT_EQ(AnnexB(kKeyP), pics[1]);
    EXPECT_EQ(AnnexB(kP2), pics[2]);
}

TEST_F(StreamTaskTest, KeyPFrameSixSecondsAfterTheIWaitsForI) {
    // 5,999 ms after the I-frame a key P-frame passes; 6,000 ms or more it
    // is dropped with everything after it until the next I-frame.
    struct Case {
        uint32_t gap;
        size_t pictures;
    } cases[] = {{5999, 3}, {6000, 1}, {9000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        frames.clear();
        Make(0, 1);
        const uint32_t key = 1000 + c.gap;
        Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
        Feed(inj.FecFrame(6, key, key, kKeyP, 1));
        Feed(inj.PlainFrame(7, key + 40, key, kP));
        Run();
        EXPECT_EQ(c.pictures, Pictures().size());
    }
}

TEST_F(StreamTaskTest, NormalPWithAStaleKeyReferenceWaitsForKey) {
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
    Feed(inj.PlainFrame(7, 1040, 900, kP));   // refers to a key frame we never got
    Feed(inj.PlainFrame(7, 1080, 1000, kP2)); // dropped: waiting for a key frame
    Feed(inj.FecFrame(6, 1120, 1120, kKeyP, 1));
    Feed(inj.PlainFrame(7, 1160, 1120, kP2));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(3u, pics.size());
    EXPECT_EQ(AnnexB(kKeyP), pics[1]);
}

TEST_F(StreamTaskTest, KeyFramesOfOnePlainPacket) {
    // I and key P-frames smaller than one repair block travel as one plain
    // packet each; the filter takes them as whole frames of their class.
    auto nal = [](uint8_t hdr, size_t len, uint8_t fill) {
        Bytes n(len, fill);
        n[0] = hdr;
        n[1] |= 0x80;  // the picture's first slice
        return n;
    };
    const Bytes i1 = nal(0x65, 800, 0x33), i2 = nal(0x65, 700, 0x44), kp = nal(0x41, 600, 0x55);
    struct Case {
        const char* what;
        std::function<void()> feed;
        std::vector<Bytes> pictures;
    };
    const Case cases[] = {
        {"a stream of small I-frames",
         [&] {
             Feed(inj.PlainFrame(5, 1000, 1000, i1));
             Feed(inj.PlainFrame(7, 1040, 1000, kP));
             Feed(inj.PlainFrame(5, 2000, 2000, i2));
             Feed(inj.PlainFrame(7, 2040, 2000, kP2));
         },
         {i1, kP, i2, kP2}},
        {"a small I-frame mid-stream",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.PlainFrame(7, 1040, 1000, kP));
             Feed(inj.PlainFrame(5, 2000, 2000, i1));
             Feed(inj.PlainFrame(7, 2040, 2000, kP2));
         },
         {kI, kP, i1, kP2}},
        {"a small key P-frame ends the wait for a key frame",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             inj.SkipSeq();
             Feed(inj.PlainFrame(7, 1040, 1000, kP));
             Feed(inj.PlainFrame(6, 1080, 1080, kp));
             Feed(inj.PlainFrame(7, 1120, 1080, kP2));
         },
         {kI, kp, kP2}},
        {"a small key P-frame before any I-frame",
         [&] {
             Feed(inj.PlainFrame(6, 1000, 1000, kp));
             Feed(inj.PlainFrame(5, 1040, 1040, i1));
             Feed(inj.PlainFrame(7, 1080, 1040, kP));
         },
         {i1, kP}},
        {"a small key P-frame six seconds after the I-frame",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.PlainFrame(6, 7000, 7000, kp));
             Feed(inj.PlainFrame(7, 7040, 7000, kP));
         },
         {kI}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frames.clear();
        Make(0, 1);
        c.feed();
        Run();
        std::vector<Bytes> want;
        for (const Bytes& n : c.pictures) want.push_back(AnnexB(n));
        EXPECT_EQ(want, Pictures());
    }
}

TEST_F(StreamTaskTest, ReorderedPacketIsTakenBackIntoItsFrame) {
    auto i = inj.FecFrame(5, 1000, 1000, kI, 1);
    auto p = inj.PlainFrame(7, 1040, 1000, kP);
    // I data 0, 1, the P packet, then I data 2; the repair never comes.
    Feed({i[0], i[1], p[0], i[2]});
    Feed(inj.PlainFrame(7, 1080, 1000, kP2));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_GE(pics.size(), 1u);
    EXPECT_EQ(AnnexB(kI), pics[0]);
}

TEST_F(StreamTaskTest, OlderTimestampNeverReachesTheCallback) {
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
    Feed(inj.PlainFrame(7, 2000, 1000, kP));
    Feed(inj.PlainFrame(7, 1500, 1000, kP2));  // older than the last frame passed on
    Feed(inj.PlainFrame(7, 2000, 1000, kP2));  // equal: passes
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(3u, pics.size());
    EXPECT_EQ(AnnexB(kP), pics[1]);
    EXPECT_EQ(AnnexB(kP2), pics[2]);
    EXPECT_EQ(2000u, frames.back().head.timestamp);
}

TEST_F(StreamTaskTest, FirstFrameIsPrecededByParameterSets) {
    const Bytes sps = {0x67, 0x42, 0x00, 0x1e, 0x01};
    const Bytes pps = {0x68, 0xce, 0x3c};
    uint32_t len720 = 0, len360 = 0;
    const uint8_t* p720 = stream_builtin_param_sets(0, 1, &len720);
    const uint8_t* p360 = stream_builtin_param_sets(1, 1, &len360);
    ASSERT_EQ(43u, len720);
    ASSERT_EQ(44u, len360);
    struct Case {
        const char* what;
        uint32_t channel, resolution;
        Bytes sps, pps;
        std::vector<Bytes> before;
    } cases[] = {
        {"description", 0, 1, sps, pps, {AnnexB(sps), AnnexB(pps)}},
        {"720p", 0, 1, {}, {}, {Bytes(p720, p720 + len720)}},
        {"sub stream", 1, 3, {}, {}, {Bytes(p360, p360 + len360)}},
        {"unknown mode", 0, 3, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frames.clear();
        sent.clear();
        Make(c.channel, c.resolution, false, c.sps, c.pps);
        Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
        Feed(inj.PlainFrame(7, 1040, 1000, kP));
        Run();
        ASSERT_EQ(c.before.size() + 2, frames.size());
        for (size_t i = 0; i < c.before.size(); ++i) EXPECT_EQ(c.before[i], frames[i].data);
        EXPECT_EQ(AnnexB(kI), frames[c.before.size()].data);
        // The first-I-frame acknowledgement goes out around the first frame.
        ASSERT_EQ(2u, SentOf(kStreamMsgIFrameAck));
        EXPECT_EQ(40u, sent[0].body.size());
        EXPECT_EQ("CAM1", std::string(reinterpret_cast<const char*>(sent[0].body.data())));
        EXPECT_EQ(c.channel, p2p_le32(sent[0].body.data() + 32));
        EXPECT_EQ(1000u, p2p_le32(sent[0].body.data() + 36)) << "the I-frame acknowledged, by its timestamp";
    }
    // A receiver of the line names no frame.
    sent.clear();
    stream_task_set_usual_receiver(true);
    Make(0, 1, false, sps, pps);
    stream_task_set_usual_receiver(false);
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    Run();
    ASSERT_EQ(2u, SentOf(kStreamMsgIFrameAck));
    EXPECT_EQ(0u, p2p_le32(sent[0].body.data() + 36));
}

TEST_F(StreamTaskTest, LossReportsAtTheThresholds) {
    // Ten corrected frames of ten data packets: 100 packets seen per check.
    auto run_frames = [&](uint32_t base, int frames_losing_two) {
        for (int f = 0; f < 10; ++f) {
            uint32_t ts = base + uint32_t(f) * 40;
            std::vector<size_t> skip;
            if (f < frames_losing_two) skip = {1, 2};
            Feed(inj.FecFrame(5, ts, ts, MakeNal(0x65, 10, uint8_t(f)), 1), skip);
        }
        // Plain frames behind them close the last one, also once the jitter
        // delay holds 500 ms.
        for (uint32_t t : {400u, 1000u, 1600u}) Feed(inj.PlainFrame(7, base + t, base + 360, kP));
        while (task->FecRound() == 2) {
        }
    };
    EXPECT_EQ(5000u, task->PlrInterval());
    run_frames(1000, 1);  // 2 of 100 lost: below the threshold
    EXPECT_EQ(5000u, task->PlrCheckRound());
    EXPECT_EQ(0u, SentOf(kStreamMsgLossNotify));
    EXPECT_EQ(0u, task->jitter_delay());

    run_frames(5000, 2);  // 4 of 100
    EXPECT_EQ(7000u, task->PlrCheckRound());
    ASSERT_EQ(1u, SentOf(kStreamMsgLossNotify));
    const SentMsg& m = sent.back();
    EXPECT_EQ(uint32_t(P2P_MSG_APP), m.type);
    ASSERT_EQ(48u, m.body.size());
    EXPECT_EQ(4u, p2p_le32(m.body.data() + 32));
    EXPECT_EQ(0u, p2p_le32(m.body.data() + 36));
    EXPECT_EQ(kStreamJitterAfterLoss, task->jitter_delay());

    // Nothing seen: no check result at all.
    EXPECT_EQ(7000u, task->PlrCheckRound());
    EXPECT_EQ(1u, SentOf(kStreamMsgLossNotify));

    // The device lowered its level; a clean period asks it to go back up.
    StreamTaskCmd fb = p2p_make_task_cmd("CAM", P2P_TASK_CMD_LEVEL_FEEDBACK, 1);
    task->ControlLevel("CAM", &fb, nullptr);
    EXPECT_EQ(1u, task->level_feedback());
    run_frames(9000, 0);
    task->PlrCheckRound();
    ASSERT_EQ(2u, SentOf(kStreamMsgLossNotify));
    EXPECT_EQ(0u, p2p_le32(sent.back().body.data() + 32));
}

// A camera that protects beyond the usual shares (here: P-frames with
// repair) is told the loss of the link as the receiver sees it before
// repair, from 1 % on, and once that it has gone; one that does not is told
// the loss repair left, from 3 % on. Frames the camera left out whole (its
// drop levels) are no loss of the link.
TEST_F(StreamTaskTest, LossBeforeRepairGoesToACameraThatRepairsByIt) {
    struct Case {
        const char* what;
        uint32_t p_repair;    // repair packets of each P-frame (0: the usual shares)
        size_t lost_per_p;    // of each P-frame's 10 data packets, all rebuilt
        bool left_out;        // every other P-frame is never sent
        int notices;          // loss notices after one check
        uint32_t rate;        // of the last one
        bool usual_receiver = false;  // a receiver of the line, whatever the camera sends
    } cases[] = {
        {"usual camera, everything rebuilt: nothing to report", 0, 0, false, 0, 0},
        {"camera with extra repair, 10 of 125 packets lost and rebuilt", 2, 1, false, 1, 8},
        {"camera with extra repair, no loss", 2, 0, false, 0, 0},
        {"camera with extra repair leaving frames out", 2, 0, true, 0, 0},
        {"a receiver of the line: the loss repair left, none", 2, 1, false, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        frames.clear();
        stream_task_set_usual_receiver(c.usual_receiver);
        Make(0, 1);
        stream_task_set_usual_receiver(false);
        Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
        for (uint32_t f = 0; f < 10; ++f) {
            const uint32_t ts = 1040 + 40 * f;
            std::vector<size_t> skip;
            if (c.lost_per_p) skip = {3};
            if (c.left_out && f % 2 == 1) {
                inj.FecFrame(7, ts, 1000, MakeNal(0x61, 10, uint8_t(f)), c.p_repair);
            } else if (c.p_repair) {
                Feed(inj.FecFrame(7, ts, 1000, MakeNal(0x61, 10, uint8_t(f)), c.p_repair), skip);
            } else {
                Feed(inj.PlainFrame(7, ts, 1000, MakeNal(0x61, 10, uint8_t(f))));
            }
        }
        Feed(inj.PlainFrame(7, 1600, 1000, kP));
        Run();
        EXPECT_EQ(c.p_repair > 0 && !c.usual_receiver, task->sender_repairs_by_loss());
        EXPECT_EQ(c.left_out ? 2u : 12u, Pictures().size()) << "every frame whole, up to the first left out";
        task->PlrCheckRound();
        EXPECT_EQ(size_t(c.notices), SentOf(kStreamMsgLossNotify));
        if (c.notices) {
            EXPECT_EQ(c.rate, p2p_le32(sent.back().body.data() + 32));
            // The loss goes: the camera hears so once (the frames pass the
            // jitter delay the loss set).
            for (uint32_t f = 0; f < 3; ++f)
                Feed(inj.FecFrame(7, 2000 + 40 * f, 1000, MakeNal(0x61, 10, uint8_t(f)), c.p_repair));
            Feed(inj.PlainFrame(7, 2700, 1000, kP));
            Run();
            task->PlrCheckRound();
            ASSERT_EQ(size_t(c.notices) + 1, SentOf(kStreamMsgLossNotify));
            EXPECT_EQ(0u, p2p_le32(sent.back().body.data() + 32));
            Feed(inj.PlainFrame(7, 3300, 1000, kP));
            Feed(inj.PlainFrame(7, 3900, 1000, kP));
            Run();
            task->PlrCheckRound();
            EXPECT_EQ(size_t(c.notices) + 1, SentOf(kStreamMsgLossNotify));
        }
    }
}

// The loss told to a camera that sizes its repair by it is the link's own,
// over random loss patterns and groups of every size: a group's packets
// that came count as come and the rest as lost, its repair packets too when
// the frame was finished as soon as its data was in (they were counted as
// come, and the camera was told a loss of 8 % on a link losing 10 %, so its
// repair fell short). A group lost whole counts as no loss, as frames the
// camera left out do.
TEST_F(StreamTaskTest, TheLossToldIsTheLinksLossBeforeRepair) {
    for (uint32_t pct : {2u, 5u, 10u, 20u}) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::to_string(pct) + " %, seed " + std::to_string(seed));
            sent.clear();
            frames.clear();
            Make(0, 1);
            std::mt19937 rng(pct * 100 + seed);
            std::bernoulli_distribution drop(pct / 100.0);
            std::uniform_int_distribution<uint32_t> pieces(1, 12), repair(1, 4);
            Feed(inj.FecFrame(5, 1000, 1000, kI, 2));  // whole: the stream begins
            uint64_t seen = 5, lost = 0;
            uint32_t ts = 1000;
            for (int g = 0; g < 300; ++g) {
                ts += 40;
                const auto pkts = inj.FecFrame(7, ts, 1000, MakeNal(0x41, pieces(rng), uint8_t(g)), repair(rng));
                std::vector<size_t> skip;
                for (size_t i = 0; i < pkts.size(); ++i)
                    if (drop(rng)) skip.push_back(i);
                if (skip.size() < pkts.size()) {
                    seen += pkts.size();
                    lost += skip.size();
                }
                Feed(pkts, skip);
                while (task->FecRound() == 2) {
                }
            }
            // Frames beyond the jitter delay the first loss turned on, so
            // that every group above leaves the queue.
            for (uint32_t t = 1; t <= 16; ++t) {
                Feed(inj.PlainFrame(7, ts + 40 * t, 1000, kP));
                seen += 1;
            }
            Run();
            ASSERT_TRUE(task->sender_repairs_by_loss());
            task->PlrCheckRound();
            // The check's notification (a group that failed its repair may
            // have told the loss seen so far before it).
            ASSERT_GE(SentOf(kStreamMsgLossNotify), 1u);
            ASSERT_EQ(sent.back().subcmd, kStreamMsgLossNotify);
            EXPECT_EQ(uint32_t((lost * 100 + seen / 2) / seen), p2p_le32(sent.back().body.data() + 32))
                << lost << " of " << seen;
        }
    }
}

// Frames lost whole leave a gap in the sequence numbers: what refers to
// them waits for a key frame; a key P-frame waits for an I-frame only when
// an I-frame was due in the gap. A damaged frame that nothing refers to
// (NAL reference bits 0) goes alone.
TEST_F(StreamTaskTest, GapsCostWhatReferredToTheLostFrames) {
    const Bytes unref = MakeNal(0x01, 3, 7), ref = MakeNal(0x61, 3, 8);
    struct Case {
        const char* what;
        std::function<void()> feed;
        std::vector<Bytes> pictures;
    };
    const Case cases[] = {
        {"corrected P-frame lost whole, the I-frames' rhythm known",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(5, 2000, 2000, kI2, 1));
             Feed(inj.FecFrame(7, 2040, 2000, ref, 1));
             inj.FecFrame(7, 2080, 2000, ref, 1);  // never arrives
             Feed(inj.FecFrame(7, 2120, 2000, kP, 1));
             Feed(inj.FecFrame(6, 2160, 2160, kKeyP, 1));
             Feed(inj.FecFrame(7, 2200, 2160, kP2, 1));
         },
         {kI, kI2, ref, kKeyP, kP2}},
        {"a frame lost whole before the rhythm is known may have been an I-frame",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 1));
             inj.FecFrame(7, 1080, 1000, ref, 1);  // never arrives
             Feed(inj.FecFrame(6, 1120, 1120, kKeyP, 1));
             Feed(inj.FecFrame(7, 1160, 1120, kP2, 1));
         },
         {kI, ref}},
        {"unless a P-frame after it refers to the last key frame that came",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 1));
             inj.FecFrame(7, 1080, 1000, ref, 1);  // never arrives
             Feed(inj.FecFrame(7, 1120, 1000, kP, 1));
             Feed(inj.FecFrame(6, 1160, 1160, kKeyP, 1));
             Feed(inj.FecFrame(7, 1200, 1160, kP2, 1));
         },
         {kI, ref, kKeyP, kP2}},
        {"an I-frame lost whole between two that came does not set the rhythm",
         [&] {
             // (The P-frame right after the first I-frame shows that the
             // stream's pictures are of one slice: the frames lost whole
             // after them cannot be slices of theirs.)
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 1));
             inj.FecFrame(5, 2000, 2000, kI2, 1);  // lost whole
             Feed(inj.FecFrame(5, 3000, 3000, kI, 1));
             inj.FecFrame(5, 4000, 4000, kI2, 1);  // lost whole: the key P-frame refers to it
             Feed(inj.FecFrame(6, 4120, 4120, kKeyP, 1));
             Feed(inj.FecFrame(7, 4160, 4120, kP, 1));
             Feed(inj.FecFrame(5, 5000, 5000, kI2, 1));
         },
         {kI, ref, kI, kI2}},
        {"a frame lost whole right after the first picture may have been its second slice",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             inj.FecFrame(5, 1000, 1000, kI2, 1);  // lost whole
             Feed(inj.FecFrame(7, 1040, 1000, kP, 1));
             Feed(inj.FecFrame(5, 2000, 2000, kI2, 1));
         },
         {kI2}},
        {"key P-frame after a lost frame, no I-frame due",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(5, 2000, 2000, kI2, 1));
             Feed(inj.FecFrame(7, 2040, 2000, ref, 1));
             inj.FecFrame(7, 2080, 2000, unref, 1);  // lost
             Feed(inj.FecFrame(6, 2120, 2120, kKeyP, 1));
             Feed(inj.FecFrame(7, 2160, 2120, kP, 1));
         },
         {kI, kI2, ref, kKeyP, kP}},
        {"key P-frame after a gap where an I-frame was due",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(5, 2000, 2000, kI2, 1));
             inj.FecFrame(5, 3000, 3000, kI, 1);  // lost whole
             Feed(inj.FecFrame(6, 3120, 3120, kKeyP, 1));
             Feed(inj.FecFrame(7, 3160, 3120, kP, 1));
             Feed(inj.FecFrame(5, 4000, 4000, kI, 1));
         },
         {kI, kI2, kI}},
        {"unreferenced corrected frame damaged: the next P-frame passes",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 1));
             Feed(inj.FecFrame(7, 1080, 1000, unref, 1), {0, 2});  // two lost, one repair
             Feed(inj.FecFrame(7, 1120, 1000, kP, 1));
         },
         {kI, ref, kP}},
        {"referenced corrected frame damaged: the next P-frame waits",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 1), {0, 2});
             Feed(inj.FecFrame(7, 1080, 1000, kP, 1));
             Feed(inj.FecFrame(6, 1120, 1120, kKeyP, 1));
         },
         {kI, kKeyP}},
        {"unreferenced plain frame loses a middle piece: the next P-frame passes",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.PlainFrame(7, 1040, 1000, ref));
             Feed(inj.PlainFrame(7, 1080, 1000, unref), {1});
             Feed(inj.PlainFrame(7, 1120, 1000, kP));
         },
         {kI, ref, kP}},
        {"unreferenced plain frame loses its first piece",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 1));
             Feed(inj.PlainFrame(7, 1080, 1000, unref), {0});
             Feed(inj.PlainFrame(7, 1120, 1000, kP));
         },
         {kI, ref, kP}},
        // A plain frame may go on with more units (a picture sent without
        // repair travels as plain slices under one frame number): what was
        // lost after it may be a slice of it that something refers to.
        {"unreferenced plain frame loses its first piece after a plain frame",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.PlainFrame(7, 1040, 1000, ref));
             Feed(inj.PlainFrame(7, 1080, 1000, unref), {0});
             Feed(inj.PlainFrame(7, 1120, 1000, kP));
             Feed(inj.FecFrame(6, 1160, 1160, kKeyP, 1));
         },
         {kI, ref, kKeyP}},
        {"referenced plain frame loses a piece",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.PlainFrame(7, 1040, 1000, ref), {1});
             Feed(inj.PlainFrame(7, 1080, 1000, kP));
             Feed(inj.FecFrame(6, 1120, 1120, kKeyP, 1));
         },
         {kI, kKeyP}},
        // Repair raised for a lossy link can rebuild a frame none of whose
        // data packets came: it must reach the application like any other,
        // or what refers to it must wait.
        {"key P-frame rebuilt from its repair packets alone",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(6, 1040, 1040, kKeyP, 3), {0, 1});
             Feed(inj.PlainFrame(7, 1080, 1040, kP));
         },
         {kI, kKeyP, kP}},
        {"I-frame rebuilt from its repair packets alone",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(5, 2000, 2000, kI2, 5), {0, 1, 2});
             Feed(inj.FecFrame(7, 2040, 2000, kP, 2));
         },
         {kI, kI2, kP}},
        {"referenced P-frame rebuilt from its repair packets alone",
         [&] {
             Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
             Feed(inj.FecFrame(7, 1040, 1000, ref, 5), {0, 1, 2});
             Feed(inj.PlainFrame(7, 1080, 1000, kP));
         },
         {kI, ref, kP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frames.clear();
        Make(0, 1);
        c.feed();
        Feed(inj.PlainFrame(7, 9000, 1, kP2));  // closes the last frame
        Run();
        std::vector<Bytes> want;
        for (const Bytes& n : c.pictures) want.push_back(AnnexB(n));
        EXPECT_EQ(want, Pictures());
    }
}

TEST_F(StreamTaskTest, IntervalGrowsToTwentySeconds) {
    // Each period loses 4 of 8 packets. Once the jitter delay holds 500 ms,
    // two plain frames behind each corrected one let it through.
    for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t ts = 1000 + i * 2000;
        Feed(inj.FecFrame(5, ts, ts, MakeNal(0x65, 8, 1), 1), {1, 2, 3, 4});
        Feed(inj.PlainFrame(7, ts + 600, ts, kP));
        Feed(inj.PlainFrame(7, ts + 1200, ts, kP));
        while (task->FecRound() == 2) {
        }
        EXPECT_EQ(std::min(5000u + 2000u * (i + 1), 20000u), task->PlrCheckRound());
    }
    EXPECT_EQ(10u, task->notifications());
    EXPECT_EQ(10u, SentOf(kStreamMsgLossNotify));

    // The loss goes while the device leaves frames out. Between two checks a
    // quiet look tells the device as soon as nothing was lost since the last
    // look, and the checks start again from their first interval.
    StreamTaskCmd fb = p2p_make_task_cmd("CAM", P2P_TASK_CMD_LEVEL_FEEDBACK, 3);
    task->ControlLevel("CAM", &fb, nullptr);
    task->PlrQuietMark();
    auto period = [&](uint32_t ts, std::vector<size_t> lose) {
        Feed(inj.FecFrame(5, ts, ts, MakeNal(0x65, 8, 1), 1), lose);
        Feed(inj.PlainFrame(7, ts + 600, ts, kP));
        Feed(inj.PlainFrame(7, ts + 1200, ts, kP));
        while (task->FecRound() == 2) {
        }
    };
    period(30000, {1, 2, 3});
    EXPECT_FALSE(task->PlrQuietRound()) << "still losing";
    period(32000, {});
    EXPECT_TRUE(task->PlrQuietRound());
    ASSERT_EQ(11u, SentOf(kStreamMsgLossNotify));
    EXPECT_EQ(0u, p2p_le32(sent.back().body.data() + 32));
    EXPECT_EQ(5000u, task->PlrInterval());
    EXPECT_EQ(0u, task->jitter_delay());
    // Back at full level: nothing more to tell.
    fb = p2p_make_task_cmd("CAM", P2P_TASK_CMD_LEVEL_FEEDBACK, 0);
    task->ControlLevel("CAM", &fb, nullptr);
    period(36000, {});
    EXPECT_FALSE(task->PlrQuietRound());
    EXPECT_EQ(11u, SentOf(kStreamMsgLossNotify));
}

TEST_F(StreamTaskTest, JitterDelayHoldsTheQueueWhileLossLasts) {
    RaiseJitter(1000);
    ASSERT_EQ(kStreamJitterAfterLoss, task->jitter_delay());
    Feed(inj.PlainFrame(7, 2000, 1000, kP));
    Feed(inj.PlainFrame(7, 2499, 1000, kP));
    EXPECT_EQ(1, task->FecRound());  // 499 ms of media queued: held
    Feed(inj.PlainFrame(7, 2500, 1000, kP));
    EXPECT_EQ(2, task->FecRound());
    while (task->FecRound() == 2) {
    }

    // A period without loss brings the delay down. What it held (half a
    // second of a steady stream) is no backlog to let out at once: it
    // drains as media comes, at most an eighth faster than the camera made
    // it, until media pass at once again.
    Feed(inj.FecFrame(5, 4000, 4000, kI, 1));
    uint32_t ts = 4000;
    while (ts < 5200) {
        ts += 40;
        Feed(inj.PlainFrame(7, ts, 4000, kP));
        while (task->FecRound() == 2) {
        }
    }
    EXPECT_EQ(kStreamJitterAfterLoss / 40 + 1, task->QueuedRecords());
    task->PlrCheckRound();
    EXPECT_EQ(0u, task->jitter_delay());
    EXPECT_EQ(kStreamJitterAfterLoss, task->jitter_ms());
    uint32_t came = 0, taken = 0;
    while (task->jitter_ms() > 0 && came < 200) {
        ts += 40;
        ++came;
        Feed(inj.PlainFrame(7, ts, 4000, kP2));
        while (task->FecRound() == 2) ++taken;
        EXPECT_LE(taken, came + came / (kStreamHoldFallShare - 1) + 1) << "at " << ts;
    }
    // 500 ms drained by 4.5 s of media taken: 4 s of media coming.
    EXPECT_NEAR(double(came), kStreamJitterAfterLoss * (kStreamHoldFallShare - 1) / 40.0, 3.0);
    Feed(inj.PlainFrame(7, ts + 40, 4000, kP2));
    while (task->FecRound() == 2) {
    }
    EXPECT_EQ(0u, task->QueuedRecords());
}

TEST_F(StreamTaskTest, ReceiveQueueIsBounded) {
    // A camera whose time stamps stop advancing while the jitter delay holds
    // the queue: nothing ever leaves it on its own.
    RaiseJitter(1000);
    ASSERT_EQ(kStreamJitterAfterLoss, task->jitter_delay());
    const Bytes stuck = inj.PlainFrame(7, 3000, 1000, kP)[0].bytes;
    size_t refused = 0;
    for (size_t i = 0; i < kStreamQueueHardMax + 100; ++i)
        refused += task->InputMediaData(7, uint32_t(stuck.size()), stuck.data()) != 0;
    EXPECT_EQ(kStreamQueueHardMax, task->QueuedRecords());
    EXPECT_EQ(100u, refused);
    // The repair thread drops it all (no I-frame to start again from) and
    // input is taken again.
    EXPECT_EQ(0, task->FecRound());
    EXPECT_EQ(0u, task->QueuedRecords());

    // Full queue with an I-frame in it: everything before the I-frame goes,
    // the picture goes on from there.
    for (size_t i = 0; i < kStreamQueueMax - 10; ++i)
        ASSERT_EQ(0, task->InputMediaData(7, uint32_t(stuck.size()), stuck.data()));
    Feed(inj.FecFrame(5, 3100, 3100, kI, 1));
    for (int i = 0; i < 20; ++i) Feed(inj.PlainFrame(7, 3140 + 10 * uint32_t(i), 3100, kP2));
    const size_t from_i = 4 + 20;
    EXPECT_EQ(1, task->FecRound());  // trimmed, then held again for the delay
    EXPECT_EQ(from_i, task->QueuedRecords());
    Feed(inj.PlainFrame(7, 4000, 3100, kP2));  // the delay passes
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_GE(pics.size(), 2u);
    EXPECT_EQ(AnnexB(kI), pics[0]);
    EXPECT_EQ(AnnexB(kP2), pics[1]);
}

// The queue holds a jitter delay of a 1080p stream and a 760 KB I-frame
// with its repair behind it: nothing is trimmed, the I-frame comes whole
// (2,048 records held less, and the trim cut the stream back to the next
// I-frame every few seconds).
TEST_F(StreamTaskTest, TheReceiveQueueHoldsTheLargestIFrameBehindTheJitterDelay) {
    RaiseJitter(1000);
    ASSERT_EQ(kStreamJitterAfterLoss, task->jitter_delay());
    Feed(inj.FecFrame(5, 2000, 2000, kI, 1));
    std::vector<Bytes> sent_pictures = {kI};
    for (uint32_t f = 1; f <= 12; ++f) {  // half a second at 20 Mbit/s
        sent_pictures.push_back(MakeNal(0x41, 100, uint8_t(f)));
        Feed(inj.FecFrame(7, 2000 + 40 * f, 2000, sent_pictures.back(), 5));
    }
    const Bytes big = MakeNal(0x65, 700, 5);
    Feed(inj.FecFrame(5, 2520, 2520, big, 200));
    sent_pictures.push_back(big);
    EXPECT_GT(task->QueuedRecords(), size_t(2048));
    // The delay passes: the next picture ends the I-frame's.
    Feed(inj.PlainFrame(7, 2560, 2520, kP2));
    Feed(inj.PlainFrame(7, 3200, 2520, kP));
    Run();
    std::vector<Bytes> pics = Pictures();
    ASSERT_GE(pics.size(), sent_pictures.size());
    for (size_t i = 0; i < sent_pictures.size(); ++i) EXPECT_EQ(AnnexB(sent_pictures[i]), pics[i]) << "picture " << i;
}

TEST_F(StreamTaskTest, UnInitWaitsForARunningAudioCallback) {
    // An audio callback runs on the session reader; once UnInit has returned
    // none may be running or start.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool inside = false, uninit_waits = false, uninit_returned = false, inside_at_return = false;
        int calls = 0;
    } g;
    rec->receivers[0].cb = [](uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S*, uint32_t, const uint8_t*,
                              uint32_t, void* user) -> int32_t {
        auto* gate = static_cast<Gate*>(user);
        std::unique_lock<std::mutex> lk(gate->mu);
        gate->inside = true;
        ++gate->calls;
        gate->cv.notify_all();
        gate->cv.wait_for(lk, std::chrono::seconds(30), [&] { return gate->uninit_waits || gate->uninit_returned; });
        gate->inside = false;
        return 0;
    };
    rec->receivers[0].user = &g;
    uninit_waits = [&] {
        std::lock_guard<std::mutex> lk(g.mu);
        g.uninit_waits = true;
        g.cv.notify_all();
    };
    const Bytes sound = AudioBody(1, 500, Bytes(80, 1), 80);
    std::thread reader([&] { task->InputMediaData(2, uint32_t(sound.size()), sound.data()); });
    {
        std::unique_lock<std::mutex> lk(g.mu);
        ASSERT_TRUE(g.cv.wait_for(lk, std::chrono::seconds(30), [&] { return g.inside; }));
    }
    std::thread closer([&] {
        task->UnInit();
        std::lock_guard<std::mutex> lk(g.mu);
        g.inside_at_return = g.inside;
        g.uninit_returned = true;
        g.cv.notify_all();
    });
    reader.join();
    closer.join();
    EXPECT_TRUE(g.uninit_waits);
    EXPECT_FALSE(g.inside_at_return) << "UnInit returned while the audio callback ran";
    EXPECT_EQ(P2P_ERR_NO_OBJECT, task->InputMediaData(2, uint32_t(sound.size()), sound.data()));
    EXPECT_EQ(1, g.calls);
}

TEST_F(StreamTaskTest, MediaBodiesAreChecked) {
    Bytes tiny(39, 0), huge(1461, 0);
    EXPECT_EQ(P2P_ERR_PARAM_SIZE, task->InputMediaData(7, uint32_t(tiny.size()), tiny.data()));
    EXPECT_EQ(P2P_ERR_PARAM_SIZE, task->InputMediaData(7, uint32_t(huge.size()), huge.data()));
    EXPECT_EQ(0u, task->QueuedRecords());

    // Audio: a head that claims more data than the packet holds is dropped.
    Bytes pcm(160, 0x55);
    Bytes lying = AudioBody(3, 4000, pcm, 161);
    EXPECT_EQ(P2P_ERR_PARAM_SIZE, task->InputMediaData(2, uint32_t(lying.size()), lying.data()));
    Bytes shorthead(23, 0);
    EXPECT_EQ(P2P_ERR_PARAM_SIZE, task->InputMediaData(2, uint32_t(shorthead.size()), shorthead.data()));
    EXPECT_TRUE(frames.empty());

    Bytes good = AudioBody(3, 4000, pcm, 160);
    EXPECT_EQ(0, task->InputMediaData(2, uint32_t(good.size()), good.data()));
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(2u, frames[0].kind);
    EXPECT_EQ(2u, frames[0].head.dataType);
    EXPECT_EQ(4000u, frames[0].head.timestamp);
    EXPECT_EQ(3u, frames[0].head.frameNo);
    EXPECT_EQ(pcm, frames[0].data);

    rec->receivers[0].audio_en = 0;
    rec->descr.audio_en = 0;
    EXPECT_EQ(P2P_ERR_NO_STREAM, task->InputMediaData(2, uint32_t(good.size()), good.data()));
    rec->receivers[0].used = 0;
    EXPECT_EQ(P2P_ERR_NO_RECEIVER, task->InputMediaData(2, uint32_t(good.size()), good.data()));
}

TEST_F(StreamTaskTest, ThreadsDeliverAndStopOnUnInit) {
    Make(0, 1, true);
    Feed(inj.FecFrame(5, 1000, 1000, kI, 1));
    Feed(inj.PlainFrame(7, 1040, 1000, kP));
    {
        std::unique_lock<std::mutex> lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return frames.size() >= 3; }));
    }
    EXPECT_EQ(0, task->UnInit());
    EXPECT_TRUE(task->StreamThreadDone());
    auto late = inj.PlainFrame(7, 1080, 1000, kP2);
    EXPECT_EQ(P2P_ERR_NO_OBJECT, task->InputMediaData(7, uint32_t(late[0].bytes.size()), late[0].bytes.data()));
}

}  // namespace

// A camera whose first I-frame is stamped 0 and fails its repair, and that
// then sends nothing until the viewer asks (it holds its viewer until the
// first picture is acknowledged): the viewer asks for a key picture at once
// and again at its pace while nothing comes, and shows the I-frame the
// camera answers with.
TEST_F(StreamTaskTest, AFirstIFrameStampedZeroThatFailsIsAskedForUntilOneComes) {
    fake_clock = true;
    Make(0, 1);
    Feed(inj.FecFrame(5, 0, 0, kI, 1), {0, 1});  // two of three lost, one repair: gone
    Feed(inj.PlainFrame(7, 40, 0, kP));
    Run();
    EXPECT_TRUE(Pictures().empty());
    EXPECT_EQ(SentOf(kStreamMsgKeyRequest), 1u);
    for (int i = 0; i < 30; ++i) {  // three seconds with nothing coming
        clock_ms += 100;
        task->FecRound();
    }
    // At most one request a second (the round trip is unknown), never none.
    EXPECT_GE(SentOf(kStreamMsgKeyRequest), 3u);
    EXPECT_LE(SentOf(kStreamMsgKeyRequest), 16u);
    Feed(inj.FecFrame(5, 3000, 3000, kI2, 1));
    Feed(inj.PlainFrame(7, 3040, 3000, kP2));
    Run();
    const std::vector<Bytes> pics = Pictures();
    ASSERT_EQ(2u, pics.size());
    EXPECT_EQ(AnnexB(kI2), pics[0]);
    EXPECT_EQ(AnnexB(kP2), pics[1]);
}
