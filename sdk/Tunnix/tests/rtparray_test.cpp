// RTP packet ring: stores, wrap, read-back start, reads by packet number and copy reads, seek.
#include "rtp_array.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cache_test_util.h"

namespace {

using cachetest::LogCapture;
using cachetest::RtpPacket;

struct Ring {
    explicit Ring(int32_t count) : storage(new RtpSlot[count]) { EXPECT_EQ(array.Create(storage.get(), count), 0); }
    // Stores plain packets with the given sequence numbers.
    void Store(std::initializer_list<uint16_t> seqs) {
        for (uint16_t s : seqs) {
            auto p = RtpPacket(s, 1000u + s, {0x41, 0x42}, false);
            ASSERT_GE(array.SetRtpPkt(uint32_t(p.size()), p.data()), 0);
        }
    }
    std::unique_ptr<RtpSlot[]> storage;
    RtpArray array;
};

TEST(RtpArray, CreateChecks) {
    std::unique_ptr<RtpSlot[]> storage(new RtpSlot[kRtpArrayMaxSlots + 1]);
    RtpArray a;
    EXPECT_EQ(a.Create(storage.get(), kRtpArrayMaxSlots + 1), -1);
    EXPECT_EQ(a.Create(nullptr, 10), -1);
    EXPECT_EQ(a.Create(storage.get(), 0), -1);
    EXPECT_EQ(a.Create(storage.get(), kRtpArrayMaxSlots), 0);
    EXPECT_EQ(a.Create(storage.get(), 10), -1);  // has storage already
    EXPECT_EQ(a.Count(), kRtpArrayMaxSlots);
}

TEST(RtpArray, RawStoreSizes) {
    struct Case {
        uint32_t length;
        int32_t result;
    };
    const Case cases[] = {{12, -1}, {1461, -1}, {13, 1}, {1460, 1}, {0, -1}};
    for (const Case& tc : cases) {
        LogCapture log;
        Ring r(4);
        std::vector<uint8_t> pkt(std::max<uint32_t>(tc.length, 12), 0x33);
        pkt[0] = 0x80;
        pkt[2] = 0x12;
        pkt[3] = 0x34;
        EXPECT_EQ(r.array.SetRtpPkt(tc.length, pkt.data()), tc.result) << tc.length;
        if (tc.result < 0) {
            EXPECT_TRUE(log.Contains("2|!!!SetRtpPkt failed.invalid input param!!!\n"));
            EXPECT_EQ(r.array.PacketsStored(), 0u);
            continue;
        }
        const RtpSlot& s = r.storage[0];
        EXPECT_EQ(s.seq, 0x1234);
        EXPECT_EQ(s.payload_len, tc.length - 12);
        EXPECT_EQ(s.payload_offset, 12);
        EXPECT_EQ(s.payload[s.payload_len - 1], 0x33);
    }
    RtpArray empty;
    uint8_t pkt[20] = {0x80};
    EXPECT_EQ(empty.SetRtpPkt(20, pkt), -1);
    EXPECT_EQ(empty.SetRtpPkt(20, nullptr), -1);
}

TEST(RtpArray, ExtensionFlagAndProfile) {
    Ring r(4);
    auto p = RtpPacket(7, 0x01020304, {0x65}, true, 1, 9, 0xBEDE);
    ASSERT_EQ(r.array.SetRtpPkt(uint32_t(p.size()), p.data()), 1);
    const RtpSlot& s = r.storage[0];
    EXPECT_EQ(s.ext_flag, 1);
    EXPECT_EQ(s.ext_profile, 0xBEDE);
    EXPECT_EQ(s.timestamp, 0x01020304u);
    // The extension stays at the front of the payload.
    ASSERT_EQ(s.payload_len, 28 + 1);
    EXPECT_EQ(s.payload[0], 0xBE);
    EXPECT_EQ(s.payload[3], 24);
    EXPECT_EQ(s.payload[28], 0x65);
    // An X bit with a single byte behind the header: no profile to read.
    uint8_t tiny[13] = {0x90, 96, 0, 8};
    tiny[12] = 0xAA;
    ASSERT_EQ(r.array.SetRtpPkt(13, tiny), 2);
    EXPECT_EQ(r.storage[1].ext_flag, 1);
    EXPECT_EQ(r.storage[1].ext_profile, 0);
}

TEST(RtpArray, WrapAndReadBackIndex) {
    {
        LogCapture log;
        Ring r(kRtpArrayMaxSlots);
        uint8_t pkt[20] = {0x80};
        int32_t last = 0;
        for (int i = 0; i < kRtpArrayMaxSlots; ++i) last = r.array.SetRtpPkt(20, pkt);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(log.Count("3|bottom index reset to 0!!!!!![10000]\n"), 1);
    }
    struct Case {
        int32_t count;
        uint32_t stores;
        uint32_t read_back;
    };
    const Case cases[] = {
        {5000, 0, 0}, {5000, 150, 0}, {5000, 151, 1}, {5000, 5001, 4851}, {5000, 10150, 0}, {150, 400, 0}, {151, 151, 1},
        {151, 152, 2}, {1666, 1700, (1700 % 1666 + 1666 - 150) % 1666},
    };
    uint8_t pkt[20] = {0x80};
    for (const Case& tc : cases) {
        Ring r(tc.count);
        for (uint32_t i = 0; i < tc.stores; ++i) r.array.SetRtpPkt(20, pkt);
        EXPECT_EQ(r.array.ReadBackIndex(), tc.read_back) << tc.count << "/" << tc.stores;
        EXPECT_EQ(r.array.PacketsStored(), tc.stores);
    }
}

TEST(RtpArray, ReferenceReadsByNumber) {
    // Packets 0..4 hold 100, 3, 65534, 400, 101.
    Ring r(8);
    const RtpSlot* slot = nullptr;
    uint16_t next = 0;
    EXPECT_EQ(r.array.StartNumber(), 0u);
    EXPECT_EQ(r.array.GetRtpAt(&slot, 0, 0, &next), GETRTP_STATUS_READFAST);
    EXPECT_EQ(r.array.SlotAt(0), nullptr);
    r.Store({100, 3, 65534, 400, 101});

    struct Case {
        const char* name;
        uint64_t n;
        uint16_t seq;
        int32_t result;
        uint16_t next;  // expected next_seq (starts at 7777)
    };
    const Case cases[] = {
        {"the expected packet", 0, 100, 0, 7777},
        {"higher number: lost, continue with it", 0, 99, GETRTP_STATUS_LOST, 100},
        {"wrapped: expecting 65535, slot holds 3", 1, 65535, GETRTP_STATUS_LOST, 3},
        {"expecting 2, slot holds 65534", 2, 2, GETRTP_STATUS_LOST, 65534},
        {"expecting 500, slot holds 400", 3, 500, GETRTP_STATUS_LOST, 7777},
        {"not stored yet", 5, 101, GETRTP_STATUS_READFAST, 7777},
    };
    for (const Case& tc : cases) {
        slot = nullptr;
        next = 7777;
        EXPECT_EQ(r.array.GetRtpAt(&slot, tc.n, tc.seq, &next), tc.result) << tc.name;
        EXPECT_EQ(next, tc.next) << tc.name;
        if (tc.result >= 0) {
            EXPECT_EQ(slot, &r.storage[tc.n]) << tc.name;
        }
    }

    // Round the ring: a reader whose slot is the write index again has read
    // to the end, or the writer went round exactly once more; its number
    // tells which. Three slots, four packets: 1 is the oldest.
    Ring full(3);
    full.Store({1, 2, 3, 4});
    EXPECT_EQ(full.array.WriteIndex(), 1u);
    EXPECT_EQ(full.array.OldestNumber(), 1u);
    EXPECT_EQ(full.array.GetRtpAt(&slot, 0, 1, &next), GETRTP_STATUS_OVERRUN);
    EXPECT_EQ(full.array.SlotAt(0), nullptr);
    ASSERT_EQ(full.array.GetRtpAt(&slot, 1, 2, &next), 0) << "a whole ring behind, in the write index's slot";
    EXPECT_EQ(slot, &full.storage[1]);
    EXPECT_EQ(full.array.SlotAt(3), &full.storage[0]);
    EXPECT_EQ(full.array.GetRtpAt(&slot, 4, 5, &next), GETRTP_STATUS_READFAST) << "read to the end, same slot";

    // Where a reader without a position starts.
    struct Start {
        int32_t count;
        uint32_t stores;
        bool from_oldest;
        uint64_t start;
    };
    const Start starts[] = {
        {5000, 0, false, 0},      {5000, 150, false, 0},   {5000, 151, false, 1},      {5000, 4000, false, 3850},
        {5000, 4000, true, 0},    {5000, 5000, true, 4850}, {5000, 12345, true, 12195}, {100, 400, false, 300},
    };
    for (const Start& tc : starts) {
        Ring ring(tc.count);
        ring.array.SetReadFromOldest(tc.from_oldest);
        uint8_t pkt[20] = {0x80};
        for (uint32_t i = 0; i < tc.stores; ++i) ring.array.SetRtpPkt(20, pkt);
        EXPECT_EQ(ring.array.StartNumber(), tc.start) << tc.count << "/" << tc.stores << "/" << tc.from_oldest;
    }
}

TEST(RtpArray, CopyReads) {
    LogCapture log;
    Ring r(8);
    r.Store({10, 11, 12, 13, 14});  // write index 5
    struct Case {
        const char* name;
        int32_t index;
        uint16_t seq;
        int32_t result;
        uint16_t copied;  // seq of the copied slot, 0 for none
    };
    const Case cases[] = {
        {"found at index: the next index", 1, 11, 2, 11},
        {"one ahead: the same index", 1, 12, 1, 12},
        {"two ahead: the same index", 1, 13, 1, 13},
        {"three slots without it", 0, 13, GETRTP_ERR_LOST, 0},
        {"at the write index", 5, 15, GETRTP_STATUS_READFAST, 0},
        {"writer reached further on", 3, 15, GETRTP_WAIT_FIRST_PKT, 0},
        {"read-back start", -1, 0, 1, 10},
        {"out of range", 8, 0, GETRTP_ERR_FAULT, 0},
        {"out of range below", -5, 0, GETRTP_ERR_FAULT, 0},
    };
    for (const Case& tc : cases) {
        RtpSlot out{};
        EXPECT_EQ(r.array.GetRtp(&out, tc.index, tc.seq), tc.result) << tc.name;
        EXPECT_EQ(out.seq, tc.copied) << tc.name;
    }
    EXPECT_TRUE(log.Contains("current index:1, get data at index:2, still read the current index next time\n"));
    EXPECT_TRUE(log.Contains("GETRTP_ERR_LOST"));
}

TEST(RtpArray, SeekNewerByNumber) {
    Ring r(8);
    r.Store({100, 99, 100, 104, 5, 60001});  // packets 0..5
    struct Case {
        uint16_t seq;
        uint64_t n;
        uint64_t found;
    };
    const Case cases[] = {
        {100, 0, 3},   // 104 is the first newer number
        {99, 1, 2},    // 100 at packet 2
        {104, 0, 5},   // 5 is older, 60,001 is newer
        {200, 4, 5},
        {60000, 4, 4}, // above 55,536: 5 counts as newer
        {60002, 3, 3}, // ... and so does 104
        {65535, 4, 4}, // 65,535: anything below 55,536 is newer
        {65535, 5, 6}, // ... but not 60,001: none found, the next to be stored
        {60001, 5, 6},
        {1, 6, 6},     // nothing stored from there on
    };
    for (const Case& tc : cases) EXPECT_EQ(r.array.SeekNewerAt(tc.seq, tc.n), tc.found) << tc.seq << "@" << tc.n;
    // From an overwritten packet the seek starts at the oldest one stored.
    Ring small(3);
    small.Store({10, 11, 12, 13, 14});  // 2..4 stored
    EXPECT_EQ(small.array.SeekNewerAt(9, 0), 2u);
    EXPECT_EQ(small.array.SeekNewerAt(12, 0), 3u);
}

TEST(RtpArray, RecordStores) {
    Ring r(4);
    RtpSlot rec{};
    rec.seq = 42;
    rec.timestamp = 9000;
    rec.payload_offset = 12;
    rec.payload_len = 3;
    rec.payload[12] = 1;
    rec.payload[13] = 2;
    rec.payload[14] = 3;
    ASSERT_EQ(r.array.SetRtpPkt(&rec), 1);
    const RtpSlot& s = r.storage[0];
    EXPECT_EQ(s.seq, 42);
    EXPECT_EQ(s.timestamp, 9000u);
    EXPECT_EQ(s.payload_offset, 12);
    EXPECT_EQ(s.payload[0], 1);
    EXPECT_EQ(s.payload[2], 3);
    for (auto [len, off] : {std::pair<uint16_t, uint16_t>{0, 0}, {1461, 0}, {1400, 100}}) {
        rec.payload_len = len;
        rec.payload_offset = off;
        EXPECT_EQ(r.array.SetRtpPkt(&rec), -1) << len << "@" << off;
    }
    EXPECT_EQ(r.array.PacketsStored(), 1u);
}

}  // namespace
