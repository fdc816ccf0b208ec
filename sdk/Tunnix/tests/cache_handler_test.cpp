// Frame cache, receiving side: frames rebuilt from the RTP ring.
#include "cache_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
// it picks up at the newest packets and every frame it returns is whole.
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
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.size(), 5000u);
    EXPECT_EQ(got.back(), 11003u);
}

// The repair thread stores while the stream thread rebuilds frames, with
// the writer going round the ring many times. Every frame that comes out
// must be one the writer stored, byte for byte (run it under ThreadSanitizer
// as well: VELKO_SANITIZE=thread).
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

}  // namespace
