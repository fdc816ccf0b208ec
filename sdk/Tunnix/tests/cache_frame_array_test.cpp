// Frame cache, sending side: the native frame ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cache_handler.h"
#include "cache_test_util.h"
#include "frame_array.h"

namespace {

using cachetest::LogCapture;

NativeFrame Frame(uint32_t seq, const std::vector<uint8_t>& bytes, uint64_t ts = 0) {
    NativeFrame f{};
    f.seq = seq;
    f.length = uint32_t(bytes.size());
    f.timestamp = ts;
    f.data = bytes.data();
    return f;
}

// Reads everything unread; returns the sequence numbers in order.
std::vector<uint32_t> Drain(FrameArray& a, uint32_t capacity = kNativeFrameMax) {
    std::vector<uint32_t> seqs;
    std::vector<uint8_t> buf(capacity);
    for (;;) {
        FrameSlot slot{};
        uint32_t len = 0;
        const int32_t r = a.Read(&slot, &len, buf.data(), capacity);
        if (r == -4) break;
        if (r < 0) continue;
        EXPECT_EQ(uint32_t(r), len);
        EXPECT_EQ(buf[0], uint8_t(slot.seq)) << "frame bytes belong to frame " << slot.seq;
        EXPECT_EQ(buf[len - 1], uint8_t(slot.seq));
        seqs.push_back(slot.seq);
    }
    return seqs;
}

TEST(FrameArray, InputReadAndOverwrite) {
    struct Case {
        const char* name;
        uint32_t slots, data_size;
        std::vector<uint32_t> sizes;  // frame i has seq i + 1 and these bytes
        std::vector<uint32_t> read;   // sequence numbers that come out
        int32_t last_result;          // Input result of the last frame
    };
    const Case cases[] = {
        {"fits", 8, 1000, {100, 200, 300}, {1, 2, 3}, 3},
        {"oversized frame refused", 8, 5000000, {100, kNativeFrameMax + 1}, {1}, -1},
        {"an I-frame of a 1080p camera (1 MB) is carried whole", 8, 3000000, {100, 1048576}, {1, 2}, 2},
        {"larger than the data ring refused", 8, 1000, {100, 1001}, {1}, -1},
        {"empty frame refused", 8, 1000, {100, 0}, {1}, -1},
        // 400 + 400 leave 200 at the end; the third goes to 0 and pushes out frame 1.
        {"wraps to position 0 and pushes out what it overlaps", 8, 1000, {400, 400, 300}, {2, 3}, 3},
        // Frame 3 goes to 0 (pushing out 1) and leaves 2 at 800..949; frame 4
        // goes to 0 again: 2 lies only in the abandoned tail, yet goes too.
        {"the abandoned tail counts as taken", 8, 1000, {800, 150, 300, 750}, {4}, 4},
        {"a frame between the new one and the tail stays", 8, 1000, {300, 600, 200}, {2, 3}, 3},
        {"every slot unread: the oldest gives way", 3, 100000, {10, 10, 10, 10, 10}, {3, 4, 5}, 2},
        {"exactly full data ring", 4, 300, {100, 100, 100, 100}, {2, 3, 4}, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        FrameArray a;
        ASSERT_EQ(a.Create(tc.slots, tc.data_size), 0);
        int32_t r = 0;
        for (size_t i = 0; i < tc.sizes.size(); ++i) {
            std::vector<uint8_t> bytes(tc.sizes[i], uint8_t(i + 1));
            r = a.Input(Frame(uint32_t(i + 1), bytes));
        }
        EXPECT_EQ(r, tc.last_result);
        EXPECT_EQ(Drain(a), tc.read);
        std::vector<uint8_t> buf(16);
        EXPECT_EQ(a.Read(nullptr, nullptr, buf.data(), 16), -4);
    }
}

TEST(FrameArray, CreateChecksAndShortReader) {
    LogCapture log;
    FrameArray a;
    EXPECT_EQ(a.Create(kFrameArrayMaxSlots + 1, 1000), -1);
    EXPECT_EQ(a.Create(1, 1000), -1);
    EXPECT_EQ(a.Create(0, 1000), -1);
    std::vector<uint8_t> bytes(10, 1);
    EXPECT_EQ(a.Input(Frame(1, bytes)), -1);  // no table yet
    ASSERT_EQ(a.Create(500, 1000), 0);
    EXPECT_EQ(a.Create(10, 1000), -1);
    EXPECT_TRUE(log.Contains("+++++++++++++Create Cache Array, size:500\n"));

    // A reader whose buffer is too short loses that frame, not the stream.
    std::vector<uint8_t> big(600, 1), small(10, 2);
    a.Input(Frame(1, big, 111));
    a.Input(Frame(2, small, 222));
    std::vector<uint8_t> buf(100);
    FrameSlot slot{};
    uint32_t len = 0;
    EXPECT_EQ(a.Read(&slot, &len, buf.data(), 100), -2);
    EXPECT_EQ(a.Read(&slot, &len, buf.data(), 100), 10);
    EXPECT_EQ(slot.seq, 2u);
    EXPECT_EQ(slot.timestamp, 222u);
    EXPECT_EQ(slot.first, 600u);
    EXPECT_EQ(slot.last, 609u);

    // Sequence gaps are noted; the first number and a wrap are not gaps.
    log.Clear();
    FrameArray b;
    ASSERT_EQ(b.Create(10, 1000), 0);
    for (uint32_t seq : {5u, 6u, 8u, 0xFFFFFFFEu, 3u}) b.Input(Frame(seq, small));
    EXPECT_EQ(log.Count("input native frame, lost frame!"), 2);
    EXPECT_TRUE(log.Contains("input native frame, lost frame!, last_seq:6, seq no:8\n"));
}

TEST(CacheHandler, NativeFrameCache) {
    struct Case {
        uint32_t frame_rate, vbit_rate;
        bool audio;
        uint32_t video_slots, video_bytes;
    };
    const Case cases[] = {
        // A slot per 256 bytes of the ring: a 1080p I-frame handed in as
        // hundreds of NAL units fits twice.
        {25, 2000000, true, 2 * kNativeFrameMax / 256, 2 * kNativeFrameMax},
        // Ten seconds of the stream, or the largest frame twice, whichever is more.
        {30, 4000000, false, std::max<uint32_t>(4000000 * 10 / 8 + 1024, 2 * kNativeFrameMax) / 256,
         std::max<uint32_t>(4000000 * 10 / 8 + 1024, 2 * kNativeFrameMax)},
        {0, 0, false, 2 * kNativeFrameMax / 256, 2 * kNativeFrameMax},  // the largest frame always fits, twice
        {25, 40000000, false, kFrameArrayMaxSlots, 40000000 * 10 / 8 + 1024},  // more than a table holds
    };
    for (const Case& tc : cases) {
        CacheHandler c(kCacheSourceNative);
        CacheStreamParams p;
        p.trackid = 3;
        p.audio_en = tc.audio;
        p.aud_track = 6;
        p.vframe_rate = tc.frame_rate;
        p.vbit_rate = tc.vbit_rate;
        p.abit_rate = 64000;
        ASSERT_EQ(c.Init(p, tc.audio ? 2 : 1), 0);
        ASSERT_NE(c.Frames(3), nullptr);
        EXPECT_EQ(c.Frames(3)->SlotCount(), tc.video_slots);
        EXPECT_EQ(c.Frames(3)->DataSize(), tc.video_bytes);
        if (tc.audio) {
            ASSERT_NE(c.Frames(6), nullptr);
            EXPECT_EQ(c.Frames(6)->SlotCount(), kFrameArrayAudioSlots);
            EXPECT_EQ(c.Frames(6)->DataSize(), kNativeAudioRingMin);
        }
    }

    LogCapture log;
    CacheHandler c(kCacheSourceNative);
    CacheStreamParams p;
    p.trackid = 3;
    p.vframe_rate = 25;
    p.vbit_rate = 1000000;
    ASSERT_EQ(c.Init(p, 1), 0);
    std::vector<uint8_t> bytes(5000, 7);
    const NativeFrame f1 = Frame(1, bytes), f2 = Frame(2, bytes);
    EXPECT_EQ(c.InputFrame(1, 3, &f1), 1);
    EXPECT_EQ(c.InputFrame(1, 4, &f2), -1);
    EXPECT_TRUE(log.Contains("frmArr is NULL!!\n"));
    EXPECT_EQ(c.PopNotice(), 1);
    EXPECT_EQ(c.PopNotice(), 1);  // notice queued whatever the result
    EXPECT_EQ(c.PopNotice(), -1);
    std::vector<uint8_t> buf(kNativeFrameMax);
    FrameSlot head{};
    uint32_t len = 0;
    EXPECT_EQ(c.ReadStored(1, 3, &head, &len, buf.data(), uint32_t(buf.size())), 5000);
    EXPECT_EQ(head.seq, 1u);
    EXPECT_EQ(c.ReadStored(1, 3, &head, &len, buf.data(), uint32_t(buf.size())), -4);
    EXPECT_EQ(c.ReadStored(1, 9, &head, &len, buf.data(), uint32_t(buf.size())), -3);
}

// The producer overwrites frames while the stream thread reads them out:
// every frame read is whole and belongs to one input.
TEST(CacheConcurrency, FrameRingReadWhileWritten) {
    FrameArray a;
    ASSERT_EQ(a.Create(16, 64 * 1024), 0);
    constexpr uint32_t kFrames = 20000;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> readSoFar{0};
    std::thread producer([&] {
        std::vector<uint8_t> bytes;
        uint32_t seen = 0;
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // hang guard only
        for (uint32_t f = 1; f <= kFrames; ++f) {
            bytes.assign(100 + f % 7000, uint8_t(f));
            a.Input(Frame(f, bytes, f));
            if (f % 128 == 0) {
                // Laps the reader many times between these points, yet lets
                // it read at each one even when a loaded machine would run
                // the producer through alone.
                while (readSoFar == seen && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
                seen = readSoFar;
            }
        }
        done = true;
    });
    std::vector<uint8_t> buf(kNativeFrameMax);
    uint32_t read = 0, last = 0;
    for (;;) {
        FrameSlot slot{};
        uint32_t len = 0;
        const int32_t r = a.Read(&slot, &len, buf.data(), uint32_t(buf.size()));
        if (r == -4) {
            if (done && a.Unread() == 0) break;
            std::this_thread::yield();
            continue;
        }
        ASSERT_GT(r, 0);
        ASSERT_EQ(uint32_t(r), 100 + slot.seq % 7000);
        for (int32_t i = 0; i < r; i += 97) ASSERT_EQ(buf[i], uint8_t(slot.seq)) << "frame " << slot.seq;
        ASSERT_EQ(buf[r - 1], uint8_t(slot.seq));
        ASSERT_GT(slot.seq, last);
        last = slot.seq;
        readSoFar = ++read;
    }
    producer.join();
    EXPECT_EQ(last, kFrames);
    EXPECT_GT(read, 100u);
}

}  // namespace

// A video ring never hands out a picture that refers to one it could not
// carry: after a frame refused as too large, or pushed out unread, the
// frames up to the next key picture (its parameter sets, its IDR slice) are
// left out.
TEST(FrameArray, ABrokenChainWaitsForTheNextKeyPicture) {
    auto unit = [](uint8_t hdr, size_t len) {
        std::vector<uint8_t> f(len, 0x55);
        f[0] = f[1] = f[2] = 0;
        f[3] = 1;
        f[4] = hdr;
        return f;
    };
    struct Case {
        const char* name;
        uint32_t slots;
        std::vector<std::pair<uint8_t, size_t>> frames;  // NAL header, length (seq i + 1)
        std::vector<uint32_t> read;
        std::vector<uint32_t> cut;  // frames read with the mark that frames before them were lost
    };
    const Case cases[] = {
        {"an I-frame too large: its P-frames go too",
         8,
         {{0x65, 1000}, {0x41, 100}, {0x65, kNativeFrameMax + 10}, {0x41, 100}, {0x41, 100}, {0x67, 20},
          {0x68, 8}, {0x65, 2000}, {0x41, 100}},
         {1, 2, 6, 7, 8, 9},
         {6}},
        {"a P-frame pushed out unread: the rest of its group goes",
         3,
         {{0x65, 1000}, {0x41, 100}, {0x41, 100}, {0x41, 100}, {0x41, 100}, {0x65, 800}, {0x41, 100}},
         {6, 7},
         {6}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::vector<uint32_t> got, cut;
        FrameArray a;
        ASSERT_EQ(a.Create(tc.slots, 3 * kNativeFrameMax), 0);
        a.SetVideo(true);
        for (size_t i = 0; i < tc.frames.size(); ++i) {
            const std::vector<uint8_t> f = unit(tc.frames[i].first, tc.frames[i].second);
            NativeFrame nf{uint32_t(i + 1), uint32_t(f.size()), 0, {0, 0}, f.data()};
            a.Input(nf);
            // The reader keeps up, except where the case lets frames pile up.
            if (tc.slots > 3) {
                std::vector<uint8_t> buf(kNativeFrameMax);
                FrameSlot slot{};
                uint32_t len = 0;
                while (a.Read(&slot, &len, buf.data(), uint32_t(buf.size())) > 0) {
                    got.push_back(slot.seq);
                    if (slot.reserved[0]) cut.push_back(slot.seq);
                }
            }
        }
        std::vector<uint8_t> buf(kNativeFrameMax);
        FrameSlot slot{};
        uint32_t len = 0;
        while (a.Read(&slot, &len, buf.data(), uint32_t(buf.size())) > 0) {
            got.push_back(slot.seq);
            if (slot.reserved[0]) cut.push_back(slot.seq);
        }
        EXPECT_EQ(got, tc.read);
        EXPECT_EQ(cut, tc.cut);
    }
}

