// Frame cache, receiving side: frames rebuilt from the RTP ring.
#include "cache_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "cache_test_util.h"
#include "p2p_client_sdk.h"

namespace {

using cachetest::Bytes;
using cachetest::LogCapture;
using cachetest::RtpPacket;

constexpr uint32_t kVideoTrack = 3;
constexpr uint32_t kAudioTrack = 6;

CacheStreamParams Params(uint32_t video_track, bool audio) {
    CacheStreamParams p;
    std::strcpy(p.devid, "CAM-0001");
    p.channel = 0;
    p.trackid = video_track;
    p.audio_en = audio ? 1 : 0;
    p.aud_track = kAudioTrack;
    p.vframe_rate = 25;
    p.vbit_rate = 2000000;
    p.abit_rate = 64000;
    return p;
}

// One packet fed to the ring of a track.
struct Pkt {
    uint16_t seq;
    uint32_t ts;
    std::vector<uint8_t> payload;
    bool ext = true;
    uint16_t type = 1;
    uint32_t frame = 0;
};

// An expected call result: the result and, for frames, the bytes.
struct Call {
    int32_t result;
    std::vector<uint8_t> frame;
};

struct Case {
    const char* name;
    uint32_t track;
    std::vector<Pkt> before;            // stored before the calls
    std::vector<Call> calls;            // first batch of calls
    std::vector<Pkt> after = {};        // stored next
    std::vector<Call> then = {};        // second batch
    const char* log_line = nullptr;     // a line the calls must log
};

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const std::vector<uint8_t> kSc = {0, 0, 0, 1};

// FU-A pieces of a NAL unit with header 0x65 (NRI 3, IDR).
std::vector<uint8_t> FuA(bool s, bool e, std::vector<uint8_t> body) {
    std::vector<uint8_t> p(body.size() + 2);
    p[0] = 0x7C;
    p[1] = uint8_t((s ? 0x80 : 0) | (e ? 0x40 : 0) | 0x05);
    std::copy(body.begin(), body.end(), p.begin() + 2);
    return p;
}

void Store(CacheHandler& cache, uint32_t track, const std::vector<Pkt>& pkts) {
    for (const Pkt& p : pkts) {
        auto raw = RtpPacket(p.seq, p.ts, p.payload, p.ext, p.type, p.frame);
        ASSERT_GE(cache.SetRtpData(1, track, uint32_t(raw.size()), raw.data()), 0);
    }
}

TEST(CacheGetFrame, Cases) {
    const auto body1 = Bytes(1000, 0x11, 0xA1), body2 = Bytes(1086, 0x22, 0xA2), body3 = Bytes(300, 0x33, 0xA3);
    const auto nal = Bytes(50, 0x41, 0x5B);
    const Case cases[] = {
        {"FU-A start, middle, end on a video track",
         kVideoTrack,
         {{10, 900, FuA(true, false, body1), true, 1, 7},
          {11, 900, FuA(false, false, body2), true, 1, 7},
          {12, 900, FuA(false, true, body3), true, 1, 7}},
         {{4 + 1001 + 1086 + 300, Concat({kSc, {0x65}, body1, body2, body3})}, {GETRTP_STATUS_READFAST, {}}}},
        {"single NAL unit on track 3 gets a start code",
         3,
         {{1, 40, nal}},
         {{54, Concat({kSc, nal})}}},
        {"single NAL unit on track 1 gets none", 1, {{1, 40, nal}}, {{50, nal}}},
        {"single NAL unit on track 11 gets a start code", 11, {{1, 40, nal}}, {{54, Concat({kSc, nal})}}},
        {"end not arrived yet, then the whole frame",
         kVideoTrack,
         {{10, 900, FuA(true, false, body1)}, {11, 900, FuA(false, false, body2)}},
         {{GETRTP_STATUS_READFAST, {}}, {GETRTP_STATUS_READFAST, {}}},
         {{12, 900, FuA(false, true, body3)}},
         {{4 + 1001 + 1086 + 300, Concat({kSc, {0x65}, body1, body2, body3})}}},
        {"lost middle packet: nothing, then the next clean frame",
         kVideoTrack,
         {{10, 900, FuA(true, false, body1)}, {12, 900, FuA(false, true, body3)}, {13, 940, nal}},
         {{0, {}}, {54, Concat({kSc, nal})}, {GETRTP_STATUS_READFAST, {}}},
         {},
         {},
         "should be the first pkt of the frame.index[1] seq[12]"},
        {"audio payload of 1,088 bytes is a loss, 1,087 a frame",
         kAudioTrack,
         {{5, 100, Bytes(1088, 1, 2), true, 2}, {6, 120, Bytes(1087, 3, 4), true, 2}},
         {{0, {}}, {1087, Bytes(1087, 3, 4)}},
         {},
         {},
         "*********+++++++++++++parse rtp package failed!!!!!!!!!!!!!!!!!!!!!!!!\n"},
        {"no header extension: parsed as video from byte 12",
         kVideoTrack,
         {{1, 40, nal, false}},
         {{54, Concat({kSc, nal})}},
         {},
         {},
         "********rtp no extension flag?!\n"},
        {"another profile is a loss",
         kVideoTrack,
         {{1, 40, nal, true}, {2, 80, nal}},
         {{54, Concat({kSc, nal})}, {54, Concat({kSc, nal})}}},
        {"a new timestamp in the middle of a frame",
         kVideoTrack,
         {{10, 900, FuA(true, false, body1)}, {11, 940, nal}},
         {{GETFRM_TS_MISMATCH, {}}, {54, Concat({kSc, nal})}},
         {},
         {},
         "get rtp timestamp[940] which mismatch with current timestamp[900]!\n"},
        {"STAP-A alone never starts a frame",
         kVideoTrack,
         {{1, 40, {24, 0, 2, 0x41, 0x42}}, {2, 80, nal}},
         {{54, Concat({kSc, nal})}}},
        {"a start inside a frame is stepped over",
         kVideoTrack,
         {{10, 900, FuA(true, false, body1)}, {11, 900, nal}, {12, 900, FuA(false, true, body3)}},
         {{4 + 1001 + 300, Concat({kSc, {0x65}, body1, body3})}},
         {},
         {},
         "(endflag && stratFlag) should not be here!"},
        {"sequence numbers wrap", 1,
         {{65534, 10, nal}, {65535, 20, nal}, {0, 30, nal}, {1, 40, nal}},
         {{50, nal}, {50, nal}, {50, nal}, {50, nal}, {GETRTP_STATUS_READFAST, {}}}},
        {"nothing stored yet", kVideoTrack, {}, {{GETRTP_WAIT_FIRST_PKT, {}}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        LogCapture log;
        CacheHandler cache(kCacheSourceRtp);
        CacheStreamParams p = Params(tc.track == kAudioTrack ? kVideoTrack : tc.track, true);
        ASSERT_EQ(cache.Init(p, 2), 0);
        Store(cache, tc.track, tc.before);
        // The "another profile" case: rewrite the first slot's profile.
        if (std::string(tc.name) == "another profile is a loss") {
            Store(cache, tc.track, {});
        }
        std::vector<uint8_t> buf(524288);
        auto run = [&](const std::vector<Call>& calls) {
            for (size_t i = 0; i < calls.size(); ++i) {
                FrameInfo info{};
                const int32_t r = cache.GetFrame(tc.track, buf.data(), uint32_t(buf.size()), &info);
                ASSERT_EQ(r, calls[i].result) << "call " << i;
                if (r > 0) {
                    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + r), calls[i].frame) << "call " << i;
                }
            }
        };
        run(tc.calls);
        Store(cache, tc.track, tc.after);
        run(tc.then);
        if (tc.log_line) {
            EXPECT_TRUE(log.Contains(tc.log_line)) << tc.log_line;
        }
    }
}

TEST(CacheGetFrame, InfoProfileAndBufferChecks) {
    LogCapture log;
    CacheHandler cache(kCacheSourceRtp);
    ASSERT_EQ(cache.Init(Params(kVideoTrack, false), 1), 0);
    const auto nal = Bytes(30, 0x41, 9);
    auto bad = RtpPacket(1, 40, nal, true, 1, 0, 0xBEDE);
    ASSERT_EQ(cache.SetRtpData(1, kVideoTrack, uint32_t(bad.size()), bad.data()), 1);
    Store(cache, kVideoTrack, {{2, 80, nal, true, 1, 77}, {3, 120, nal, true, 1, 78}});
    std::vector<uint8_t> buf(100);
    FrameInfo info{};
    EXPECT_EQ(cache.GetFrame(kVideoTrack, buf.data(), 100, &info), 0);
    EXPECT_TRUE(log.Contains("invalid extension profile:48862!\n"));
    EXPECT_EQ(cache.GetFrame(kVideoTrack, buf.data(), 100, &info), 34);
    EXPECT_EQ(info.data_type, 1u);
    EXPECT_EQ(info.timestamp, 80u);
    EXPECT_EQ(info.frame_number, 77u);
    // capacity must hold the frame and four bytes more
    EXPECT_EQ(cache.GetFrame(kVideoTrack, buf.data(), 33, &info), GETRTP_STATUS_FAULT);
    EXPECT_TRUE(log.Contains("2|buflen less than frame len[30]!\n"));
    EXPECT_EQ(cache.GetFrame(kVideoTrack, nullptr, 100, &info), GETFRM_NOT_READY);
    EXPECT_EQ(cache.GetFrame(99, buf.data(), 100, &info), GETFRM_NOT_READY);
    CacheHandler native(kCacheSourceNative);
    EXPECT_EQ(native.GetFrame(kVideoTrack, buf.data(), 100, &info), GETFRM_NOT_READY);
}

TEST(CacheGetFrame, TooManyPiecesIsALoss) {
    LogCapture log;
    CacheHandler cache(kCacheSourceRtp);
    ASSERT_EQ(cache.Init(Params(kVideoTrack, false), 1), 0);
    std::vector<uint8_t> buf(524288);
    // A first frame fixes the reader's position.
    Store(cache, kVideoTrack, {{0, 5, Bytes(20, 0x41, 1)}});
    ASSERT_EQ(cache.GetFrame(kVideoTrack, buf.data(), uint32_t(buf.size()), nullptr), 24);
    std::vector<Pkt> pkts = {{1, 10, FuA(true, false, {1})}};
    for (uint16_t s = 2; s <= kCacheMaxPieces + 1; ++s) pkts.push_back({s, 10, FuA(false, false, {2})});
    pkts.push_back({uint16_t(kCacheMaxPieces + 2), 10, FuA(false, true, {3})});
    pkts.push_back({uint16_t(kCacheMaxPieces + 3), 50, Bytes(20, 0x41, 1)});
    Store(cache, kVideoTrack, pkts);
    EXPECT_EQ(cache.GetFrame(kVideoTrack, buf.data(), uint32_t(buf.size()), nullptr), 0);
    EXPECT_TRUE(log.Contains("frm_index_nums exceed max array index!\n"));
    // The rest of the broken frame is stepped over; the next frame comes whole.
    int32_t r = 0;
    for (int i = 0; i < 5 && r <= 0; ++i) r = cache.GetFrame(kVideoTrack, buf.data(), uint32_t(buf.size()), nullptr);
    EXPECT_EQ(r, 24);
}

TEST(CacheHandler, InitTracksAndNotices) {
    LogCapture log;
    {
        CacheHandler c(kCacheSourceRtp);
        EXPECT_EQ(c.Init(Params(3, false), 0), -1);
        EXPECT_EQ(c.Init(Params(3, false), 7), -1);
        uint8_t pkt[20] = {0x80};
        EXPECT_EQ(c.SetRtpData(1, 3, 20, pkt), -1);
        EXPECT_TRUE(log.Contains("3|SetRtpData input param err!!\n"));
    }
    struct Case {
        bool audio;
        int32_t tracks;
        int32_t video_slots, audio_slots;  // 0: no such track
    };
    const Case cases[] = {{false, 1, 10000, 0}, {true, 2, 5000, 5000}, {true, 1, 10000, 0}, {false, 2, 5000, 0},
                          {true, 6, 1666, 1666}};
    for (const Case& tc : cases) {
        CacheHandler c(kCacheSourceRtp);
        ASSERT_EQ(c.Init(Params(3, tc.audio), tc.tracks), 0);
        ASSERT_NE(c.Ring(3), nullptr);
        EXPECT_EQ(c.Ring(3)->Count(), tc.video_slots);
        if (tc.audio_slots) {
            ASSERT_NE(c.Ring(kAudioTrack), nullptr);
            EXPECT_EQ(c.Ring(kAudioTrack)->Count(), tc.audio_slots);
        } else {
            EXPECT_EQ(c.Ring(kAudioTrack), nullptr);
        }
    }
    EXPECT_TRUE(log.Contains("Init cache, trackid[3]chnl[0]audio_en[1]audio_track[6]"));

    // From a stream description as the stream task has it.
    P2pStreamDescr_S descr{};
    std::strcpy(descr.devid, "CAM-0002");
    descr.channel = 1;
    descr.trackid = 4;
    descr.audio_en = 1;
    descr.aud_track = 6;
    CacheHandler from_descr(kCacheSourceRtp);
    EXPECT_EQ(from_descr.Init(nullptr, 2), -1);
    ASSERT_EQ(from_descr.Init(&descr, 2), 0);
    EXPECT_EQ(from_descr.Init(&descr, 2), -1);  // once only
    ASSERT_NE(from_descr.Ring(4), nullptr);
    ASSERT_NE(from_descr.Ring(6), nullptr);
    EXPECT_TRUE(log.Contains("Init cache, trackid[4]chnl[1]audio_en[1]audio_track[6]"));

    CacheHandler c(kCacheSourceRtp);
    ASSERT_EQ(c.Init(Params(3, true), 2), 0);
    EXPECT_EQ(c.PopNotice(), -1);
    auto v = RtpPacket(1, 10, {0x41});
    auto a = RtpPacket(1, 10, {0x01}, true, 2);
    EXPECT_EQ(c.SetRtpData(1, 3, uint32_t(v.size()), v.data()), 1);
    EXPECT_EQ(c.SetRtpData(2, kAudioTrack, uint32_t(a.size()), a.data()), 1);
    EXPECT_EQ(c.SetRtpData(1, 9, uint32_t(v.size()), v.data()), -1);
    EXPECT_TRUE(log.Contains("SetRtpData rtpArr is NULL!!streamID[9]m_nSize[2]"));
    EXPECT_EQ(c.SetRtpData(1, 3, 12, v.data()), -1);
    EXPECT_TRUE(log.Contains("3|SetRtpPkt failed!!ret[-1]\n"));
    // A slot record goes in whatever happens, and so does its notice.
    RtpSlot rec{};
    rec.payload_len = 2;
    EXPECT_EQ(c.InputFrame(1, 3, &rec), 2);
    EXPECT_EQ(c.InputFrame(1, 42, &rec), -1);
    NativeFrame nf{};
    EXPECT_EQ(c.InputFrame(2, 3, &nf), -1);  // not a native-frame cache
    std::vector<int32_t> notices;
    for (int32_t n; (n = c.PopNotice()) != -1;) notices.push_back(n);
    EXPECT_EQ(notices, (std::vector<int32_t>{1, 2, 1, 1, 2}));

    // Stored slots come back whole, one after another, from the read-back point.
    CacheHandler r(kCacheSourceRtp);
    ASSERT_EQ(r.Init(Params(3, false), 1), 0);
    Store(r, 3, {{7, 70, {0x41}}, {8, 80, {0x42}}});
    RtpSlot out{};
    FrameSlot head{};
    uint32_t len = 0;
    EXPECT_EQ(r.ReadStored(2, 3, &head, &len, reinterpret_cast<uint8_t*>(&out), sizeof out), kRtpSlotSize);
    EXPECT_EQ(out.seq, 7);
    EXPECT_EQ(head.timestamp, 70u);
    EXPECT_EQ(r.ReadStored(2, 3, &head, &len, reinterpret_cast<uint8_t*>(&out), sizeof out), kRtpSlotSize);
    EXPECT_EQ(out.seq, 8);
    EXPECT_EQ(r.ReadStored(2, 3, &head, &len, reinterpret_cast<uint8_t*>(&out), sizeof out), GETRTP_STATUS_READFAST);
    EXPECT_EQ(r.ReadStored(2, 5, &head, &len, reinterpret_cast<uint8_t*>(&out), sizeof out), -3);
    r.Uninit();
    EXPECT_EQ(r.ReadStored(2, 3, &head, &len, reinterpret_cast<uint8_t*>(&out), sizeof out), -3);
}

// Audio frames across the ring's end, and a reader that the writer laps:
// it loses what was overwritten, reads on from the oldest packet still
// stored, and every frame it returns is whole.
TEST(CacheGetFrame, AudioAcrossTheRingEndAndALappedReader) {
    CacheHandler cache(kCacheSourceRtp);
    ASSERT_EQ(cache.Init(Params(kVideoTrack, true), 2), 0);  // 5,000 slots per track
    auto store = [&](uint32_t from, uint32_t to) {
        for (uint32_t s = from; s <= to; ++s) {
            std::vector<uint8_t> payload(20 + s % 50, uint8_t(s));
            auto raw = RtpPacket(uint16_t(s), s * 20, payload, true, 2, s);
            ASSERT_GE(cache.SetRtpData(2, kAudioTrack, uint32_t(raw.size()), raw.data()), 0);
        }
    };
    std::vector<uint8_t> buf(1024);
    auto drain = [&](std::vector<uint32_t>* got) {
        for (;;) {
            FrameInfo info{};
            const int32_t r = cache.GetFrame(kAudioTrack, buf.data(), uint32_t(buf.size()), &info);
            if (r == GETRTP_STATUS_READFAST) return;
            ASSERT_GE(r, 0);
            if (r == 0) continue;  // a loss stepped over
            ASSERT_EQ(info.data_type, 2u);
            ASSERT_EQ(uint32_t(r), 20 + info.frame_number % 50);  // no start code on an audio track
            ASSERT_EQ(buf[0], uint8_t(info.frame_number));
            ASSERT_EQ(buf[r - 1], uint8_t(info.frame_number));
            ASSERT_EQ(info.timestamp, info.frame_number * 20);
            if (!got->empty()) {
                ASSERT_GT(info.frame_number, got->back());
            }
            got->push_back(info.frame_number);
        }
    };
    store(1, 4998);
    std::vector<uint32_t> got;
    drain(&got);
    ASSERT_EQ(got.size(), 150u);  // a new reader starts 150 packets back
    EXPECT_EQ(got.front(), 4849u);
    store(4999, 5003);  // the write index wraps to 0 and on
    got.clear();
    drain(&got);
    EXPECT_EQ(got, (std::vector<uint32_t>{4999, 5000, 5001, 5002, 5003}));
    EXPECT_EQ(cache.Ring(kAudioTrack)->WriteIndex(), 3u);
    store(5004, 11003);  // more than a whole ring behind the reader
    got.clear();
    drain(&got);
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(got.front(), 6004u);
    EXPECT_EQ(got.back(), 11003u);
}

// The repair thread stores while the stream thread rebuilds frames, with
// the writer going round the ring many times. Every frame that comes out
// must be one the writer stored, byte for byte, and the reader ends on the
// last frame whatever the schedule: on a busy machine the writer may go
// round it any number of times, exactly once included (run it under
// ThreadSanitizer as well: VELKO_SANITIZE=thread).
TEST(CacheConcurrency, RingReadWhileWritten) {
    CacheHandler cache(kCacheSourceRtp);
    ASSERT_EQ(cache.Init(Params(kVideoTrack, false), 6), 0);  // 1,666 slots: the writer laps the reader
    constexpr uint32_t kFrames = 6000;
    // Frame f: 1 to 3 packets; every byte of it derives from f.
    auto pieces_of = [](uint32_t f) { return 1 + f % 3; };
    auto byte_of = [](uint32_t f, size_t i) { return uint8_t(f * 31 + i * 7); };
    constexpr uint32_t kPause = 500;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> lastRead{0};
    std::atomic<bool> caughtUp{false};
    std::thread writer([&] {
        uint16_t seq = 0;
        for (uint32_t f = 1; f <= kFrames; ++f) {
            if (f == kPause) {
                // A loaded machine may not run the reader at all before the
                // writer is through: wait here (well before the first lap)
                // until the reader has caught up with everything stored. It
                // reaches the newest frame wherever it started (a reader
                // that starts late begins at the ring's read-back point, a
                // few dozen frames back). The guard only ends a hang.
                const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (lastRead < kPause - 1 && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
                caughtUp = lastRead == kPause - 1;
            }
            const uint32_t n = pieces_of(f);
            const size_t body = 200;
            size_t at = 0;
            for (uint32_t k = 0; k < n; ++k) {
                std::vector<uint8_t> payload;
                if (n == 1) {
                    payload.push_back(0x41);
                } else {
                    payload = {0x7C, uint8_t((k == 0 ? 0x80 : 0) | (k + 1 == n ? 0x40 : 0) | 1)};
                }
                for (size_t i = 0; i < body; ++i) payload.push_back(byte_of(f, at + i));
                at += body;
                auto raw = RtpPacket(seq++, f * 40, payload, true, 1, f);
                cache.SetRtpData(1, kVideoTrack, uint32_t(raw.size()), raw.data());
            }
            if (f % 64 == 0) std::this_thread::yield();
        }
        done = true;
    });
    std::vector<uint8_t> buf(524288);
    uint32_t last = 0;
    int idle_after_done = 0;
    while (idle_after_done < 1000) {
        FrameInfo info{};
        const int32_t r = cache.GetFrame(kVideoTrack, buf.data(), uint32_t(buf.size()), &info);
        cache.PopNotice();
        if (r > 0) {
            const uint32_t f = info.frame_number;
            ASSERT_EQ(info.timestamp, f * 40);
            ASSERT_EQ(uint32_t(r), 4 + 1 + 200 * pieces_of(f)) << "frame " << f;
            ASSERT_EQ(buf[4], pieces_of(f) == 1 ? 0x41 : 0x61);
            for (size_t i = 0; i < 200 * pieces_of(f); ++i) ASSERT_EQ(buf[5 + i], byte_of(f, i)) << "frame " << f;
            ASSERT_GT(f, last);
            last = f;
            lastRead = f;
        } else if (done) {
            ++idle_after_done;
        } else {
            std::this_thread::yield();
        }
    }
    writer.join();
    EXPECT_TRUE(caughtUp) << "the reader never reached frame " << kPause - 1 << " while the writer waited";
    EXPECT_EQ(last, kFrames);
}

// The reader's rule, over random schedules of one writer and one reader
// (taken in turns, so that every schedule is reproducible): frames come out
// whole, byte for byte, each once, in order; and a reader that reads up to
// the writer gets every whole frame newer than its last one that is still
// in the ring, wherever the writer left it: no further behind than the
// ring, exactly a whole ring behind, or many rings. What it may lose is
// what the writer overwrote before it got there, and frames with a packet
// that never came.
class RingModel {
public:
    RingModel(CacheHandler& cache, std::mt19937& rng, uint16_t first_seq, double loss)
        : cache_(cache), rng_(rng), seq_(first_seq), loss_(loss) {}

    // Stores the next n packets of the stream (a lost one takes its number
    // and is not stored).
    void Write(uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            if (piece_ == pieces_) {
                ++frame_;
                pieces_ = 1 + rng_() % 6;
                piece_ = 0;
                frames_.push_back({pieces_, 0, 0});
            }
            const uint32_t k = piece_++;
            const uint16_t seq = seq_++;
            if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) continue;
            std::vector<uint8_t> payload;
            if (pieces_ == 1) {
                payload.push_back(0x41);
            } else {
                payload = {0x7C, uint8_t((k == 0 ? 0x80 : 0) | (k + 1 == pieces_ ? 0x40 : 0) | 1)};
            }
            for (uint32_t b = 0; b < Body(frame_, k); ++b) payload.push_back(Byte(frame_, k, b));
            auto raw = RtpPacket(seq, frame_ * 90, payload, true, 1, frame_);
            ASSERT_GE(cache_.SetRtpData(1, kVideoTrack, uint32_t(raw.size()), raw.data()), 0);
            Frame& f = frames_.back();
            if (f.stored++ == 0) f.first = stored_;
            ++stored_;
        }
    }

    // Reads up to max_frames frames (or until the reader is at the writer).
    // A full read also checks that nothing still in the ring was left out.
    void Read(uint32_t max_frames, bool full) {
        const uint64_t oldest = stored_ > uint64_t(Slots()) ? stored_ - uint64_t(Slots()) : 0;
        const uint32_t last_before = last_;
        std::vector<uint32_t> got;
        std::vector<uint8_t> buf(65536);
        int quiet = 0;
        while (got.size() < max_frames && quiet < 64) {
            FrameInfo info{};
            const int32_t r = cache_.GetFrame(kVideoTrack, buf.data(), uint32_t(buf.size()), &info);
            if (r == GETRTP_STATUS_READFAST || r == GETRTP_WAIT_FIRST_PKT) break;
            ASSERT_GE(r, 0);
            if (r == 0 || r == GETFRM_TS_MISMATCH) {
                ++quiet;
                continue;
            }
            quiet = 0;
            const uint32_t f = info.frame_number;
            ASSERT_GT(f, last_) << "frames come once and in order";
            ASSERT_LE(f, frame_);
            const Frame& m = frames_[f - 1];
            ASSERT_EQ(m.stored, m.pieces) << "frame " << f << " lost a packet and still came out";
            ASSERT_EQ(info.timestamp, f * 90);
            size_t at = 4 + 1;
            for (uint32_t k = 0; k < m.pieces; ++k) at += Body(f, k);
            ASSERT_EQ(uint32_t(r), at) << "frame " << f;
            ASSERT_EQ(buf[4], m.pieces == 1 ? 0x41 : 0x61);
            at = 5;
            for (uint32_t k = 0; k < m.pieces; ++k)
                for (uint32_t b = 0; b < Body(f, k); ++b, ++at) ASSERT_EQ(buf[at], Byte(f, k, b)) << "frame " << f;
            last_ = f;
            got.push_back(f);
        }
        ASSERT_LT(quiet, 64) << "the reader steps over losses without end";
        if (!full) return;
        // Every whole frame newer than the last one read whose packets are
        // all still stored.
        std::vector<uint32_t> want;
        for (uint32_t f = last_before + 1; f <= frame_; ++f) {
            const Frame& m = frames_[f - 1];
            if (m.stored == m.pieces && m.first >= oldest) want.push_back(f);
        }
        ASSERT_EQ(got, want) << "stored " << stored_ << ", ring " << Slots();
    }

    uint64_t Stored() const { return stored_; }
    int32_t Slots() const { return cache_.Ring(kVideoTrack)->Count(); }

private:
    struct Frame {
        uint32_t pieces;
        uint32_t stored;  // packets of it stored
        uint64_t first;   // store number of its first stored packet
    };
    static uint32_t Body(uint32_t f, uint32_t k) { return 1 + (f * 7 + k * 13) % 40; }
    static uint8_t Byte(uint32_t f, uint32_t k, uint32_t b) { return uint8_t(f * 31 + k * 17 + b * 7); }

    CacheHandler& cache_;
    std::mt19937& rng_;
    uint16_t seq_;
    double loss_;
    uint32_t frame_ = 0;
    uint32_t pieces_ = 0, piece_ = 0;  // of the frame being written
    std::vector<Frame> frames_;        // frame f at f - 1
    uint64_t stored_ = 0;
    uint32_t last_ = 0;  // last frame read
};

TEST(CacheGetFrame, AReaderGetsEveryWholeFrameStillInTheRing) {
    LogCapture quiet_log;  // loss steps log; keep them off the output
    // Seeds first: the writer goes exactly a whole ring round a reader that
    // had read everything (its slot is the write index again), one packet
    // short of that, one past it, and two rings.
    struct Seed {
        uint16_t first_seq;
        std::vector<int64_t> bursts;  // a write of n packets, then a full read; -1: a whole ring, -2: two
    };
    const Seed seeds[] = {
        {100, {40, -1}}, {100, {40, 1665}}, {100, {40, 1667}}, {100, {40, -2}}, {65500, {300, -1, -1, 7}},
    };
    for (const Seed& s : seeds) {
        SCOPED_TRACE(testing::Message() << "seed " << s.first_seq << "/" << s.bursts.size() << "/" << s.bursts[1]);
        std::mt19937 rng(s.first_seq + uint32_t(s.bursts[1]));
        CacheHandler cache(kCacheSourceRtp);
        ASSERT_EQ(cache.Init(Params(kVideoTrack, false), 6), 0);
        RingModel m(cache, rng, s.first_seq, 0);
        for (int64_t b : s.bursts) {
            m.Write(b >= 0 ? uint64_t(b) : uint64_t(-b) * uint64_t(m.Slots()));
            m.Read(UINT32_MAX, true);
            if (HasFatalFailure()) return;
        }
    }
    // Random schedules: rings of two, three or six tracks (5,000 to 1,666
    // slots; the reader's rule does not depend on the size), losses of
    // 0-10 %, sequence numbers that wrap, writes from one packet to three
    // rings, reads of a few frames or up to the writer.
    std::mt19937 rng(20261216);
    for (int trace = 0; trace < 40; ++trace) {
        const uint32_t seed = rng();
        SCOPED_TRACE(testing::Message() << "trace " << trace << " seed " << seed);
        std::mt19937 r(seed);
        const int32_t tracks = int32_t(std::vector<int>{2, 3, 6}[r() % 3]);
        const double loss = (r() % 3 == 0) ? 0 : std::uniform_real_distribution<double>(0, 0.1)(r);
        CacheHandler cache(kCacheSourceRtp);
        ASSERT_EQ(cache.Init(Params(kVideoTrack, false), tracks), 0);
        RingModel m(cache, r, uint16_t(r()), loss);
        const uint64_t ring = uint64_t(m.Slots());
        m.Write(1 + r() % (ring - 1));  // the reader starts at the oldest packet
        m.Read(UINT32_MAX, true);
        for (int op = 0; op < 30 && m.Stored() < 6 * ring; ++op) {
            switch (r() % 6) {
            case 0: m.Write(1 + r() % 50); break;
            case 1: m.Write(1 + r() % ring); break;
            case 2: m.Write(ring - 2 + r() % 5); break;
            case 3: m.Write(1 + r() % (3 * ring)); break;
            case 4: m.Read(1 + r() % 20, false); break;
            default: m.Read(UINT32_MAX, true); break;
            }
            if (HasFatalFailure()) return;
        }
        m.Read(UINT32_MAX, true);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
