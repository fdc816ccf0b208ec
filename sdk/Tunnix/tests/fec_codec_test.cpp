// Error-correction codec: worked cases, wire head, refusals and seeded
// loss round trips. The reference arithmetic below is written straight from
// the plane rules, independently of the codec's optimised paths.
#include "fec_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kL = 1088, kGf = 4, kW = 40;

// ---------------------------------------------------------------- reference arithmetic

// The plane rule, one plane XOR at a time: e = c; for each source plane j,
// XOR plane j into plane i for every set bit i of e; then e = e * x.
void ref_mul_add(uint32_t c, const uint8_t* s, uint8_t* d, uint32_t L, uint32_t gf) {
    if (L < 4) return;
    const uint32_t plane = L / gf;
    uint32_t e = c;
    for (uint32_t j = 0; j < gf; ++j) {
        for (uint32_t i = 0; i < gf; ++i)
            if (e >> i & 1)
                for (uint32_t b = 0; b < plane; ++b) d[i * plane + b] ^= s[j * plane + b];
        e <<= 1;
        if (e >= (1u << gf)) e ^= fec_polynomial(gf);
    }
}

uint32_t ref_mul(uint32_t a, uint32_t b, uint32_t gf) {
    uint32_t r = 0;
    for (; b; b >>= 1) {
        if (b & 1) r ^= a;
        a <<= 1;
        if (a >> gf) a ^= fec_polynomial(gf);
    }
    return r;
}

// Rank of the columns of a small matrix over GF(2^gf).
size_t ref_rank(std::vector<std::vector<uint32_t>> rows, size_t cols, uint32_t gf) {
    size_t rank = 0;
    for (size_t c = 0; c < cols && rank < rows.size(); ++c) {
        size_t p = rank;
        while (p < rows.size() && !rows[p][c]) ++p;
        if (p == rows.size()) continue;
        std::swap(rows[p], rows[rank]);
        uint32_t inv = 1;
        while (ref_mul(rows[rank][c], inv, gf) != 1) ++inv;
        for (size_t r = 0; r < rows.size(); ++r) {
            if (r == rank || !rows[r][c]) continue;
            const uint32_t f = ref_mul(rows[r][c], inv, gf);
            for (size_t x = 0; x < cols; ++x) rows[r][x] ^= ref_mul(f, rows[rank][x], gf);
        }
        ++rank;
    }
    return rank;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// ---------------------------------------------------------------- harness

struct Packet {
    std::vector<uint8_t> bytes;
    uint32_t index() const { return be32(&bytes[32]); }
};

struct Sink {
    std::vector<Packet> packets;
    static void out(const uint8_t* buf, uint32_t len, uint32_t count, void* ctx) {
        EXPECT_EQ(count, 1u);
        static_cast<Sink*>(ctx)->packets.push_back({std::vector<uint8_t>(buf, buf + len)});
    }
};

struct Delivery {
    std::vector<uint8_t> data;
    bool rebuilt;
};
struct Received {
    std::map<uint64_t, Delivery> by_offset;
    int duplicates = 0;
    static void out(void* ctx, uint64_t offset, const uint8_t* data, uint32_t len, const uint8_t* packet) {
        auto* self = static_cast<Received*>(ctx);
        if (self->by_offset.count(offset)) ++self->duplicates;
        self->by_offset[offset] = {std::vector<uint8_t>(data, data + len), packet == nullptr};
    }
};

std::vector<std::vector<uint8_t>> make_data(uint32_t m, uint32_t L, std::mt19937& rng) {
    std::vector<std::vector<uint8_t>> data(m, std::vector<uint8_t>(L));
    for (auto& d : data)
        for (auto& b : d) b = uint8_t(rng());
    return data;
}

std::vector<Packet> encode_group(const std::vector<std::vector<uint8_t>>& data, uint32_t k, uint32_t w, uint32_t gf) {
    Sink sink;
    const char* err = "unset";
    FecEncoder* enc = fec_encoder_create(&sink, Sink::out, &err, uint32_t(data[0].size()), uint32_t(data.size()), k, w, gf);
    EXPECT_NE(enc, nullptr);
    EXPECT_EQ(err, nullptr);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(fec_encode(data[i].data(), enc), i + 1 == data.size() ? 1 : 0);
    fec_encoder_free(enc);
    return sink.packets;
}

// Feeds the group minus the lost indices, in the given order, then finishes.
FecDecoder* decode(const std::vector<Packet>& packets, const std::vector<uint32_t>& order, Received* rx) {
    FecDecoder* dec = fec_decoder_create(rx, Received::out);
    for (uint32_t i : order) {
        const auto& p = packets[i].bytes;
        EXPECT_EQ(fec_decode_packet(p.data(), uint32_t(p.size()), 1, dec), FEC_PACKET_USED) << "packet " << i;
    }
    fec_decode_finish(dec);
    return dec;
}

std::vector<uint32_t> all_but(uint32_t total, const std::set<uint32_t>& lost) {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < total; ++i)
        if (!lost.count(i)) order.push_back(i);
    return order;
}

// ---------------------------------------------------------------- field and rules

TEST(FecRules, MulAddMatchesThePlaneRule) {
    struct Case {
        uint32_t c, gf;
        // plane bytes set to 0xFF in the source, and planes expected in the destination
        std::vector<uint32_t> src_planes, dst_planes;
    };
    const Case cases[] = {
        {1, 4, {2}, {2}},        // identity
        {2, 4, {0}, {1}},        // x * 1 = x
        {2, 4, {3}, {0, 1}},     // x * x^3 = x^4 = x + 1 under 0x13
        {8, 8, {7}, {1, 3, 4}},  // x^3 * x^7 = x^10 = x^4+x^3+x mod 0x11B... checked below
        {0, 4, {0, 1, 2, 3}, {}},
    };
    for (const Case& tc : cases) {
        const uint32_t L = 4 * tc.gf * 2, plane = L / tc.gf;
        std::vector<uint8_t> s(L, 0), d(L, 0), ref(L, 0);
        for (uint32_t j : tc.src_planes) std::memset(&s[j * plane], 0xFF, plane);
        fec_mul_add(tc.c, s.data(), d.data(), L, tc.gf);
        ref_mul_add(tc.c, s.data(), ref.data(), L, tc.gf);
        EXPECT_EQ(d, ref) << "c=" << tc.c << " gf=" << tc.gf;
        if (tc.gf == 4) {
            std::vector<uint8_t> want(L, 0);
            for (uint32_t i : tc.dst_planes) std::memset(&want[i * plane], 0xFF, plane);
            EXPECT_EQ(d, want) << "c=" << tc.c;
        }
    }
    // x^10 under 0x11B: x^8 = x^4+x^3+x+1, so x^10 = x^6+x^5+x^3+x^2.
    const uint32_t L = 64, plane = 8;
    std::vector<uint8_t> s(L, 0), d(L, 0), want(L, 0);
    std::memset(&s[7 * plane], 0x5A, plane);
    fec_mul_add(8, s.data(), d.data(), L, 8);
    for (uint32_t i : {2u, 3u, 5u, 6u}) std::memset(&want[i * plane], 0x5A, plane);
    EXPECT_EQ(d, want);
}

TEST(FecRules, MulAddMatchesReferenceForEveryFieldSize) {
    std::mt19937 rng(7);
    for (uint32_t gf = 1; gf <= 16; ++gf) {
        for (uint32_t words : {1u, 3u, 4u, 17u, 68u}) {
            const uint32_t L = 4 * gf * words;
            std::vector<uint8_t> s(L), d(L), ref;
            for (auto& b : s) b = uint8_t(rng());
            for (auto& b : d) b = uint8_t(rng());
            ref = d;
            const uint32_t c = rng() & ((1u << gf) - 1);
            fec_mul_add(c, s.data(), d.data(), L, gf);
            ref_mul_add(c, s.data(), ref.data(), L, gf);
            ASSERT_EQ(d, ref) << "gf=" << gf << " L=" << L << " c=" << c;
        }
    }
    // Symbols shorter than 4 bytes are left alone.
    uint8_t s[2] = {1, 2}, d[2] = {3, 4};
    fec_mul_add(1, s, d, 2, 1);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 4);
}

TEST(FecRules, CoefficientsWindowsAndRepairOrder) {
    std::vector<uint32_t> c;
    // m = 10, k = 2, w = 40, gf = 4: index 3 has coefficient 10 in the first
    // row; index 4 has 0 in both rows.
    fec_coefficients(3, 2, kW, kGf, &c);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0], 10u);
    fec_coefficients(4, 2, kW, kGf, &c);
    EXPECT_EQ(c, (std::vector<uint32_t>{0, 0}));
    // The generator state: (n + 1) * 1,763,689,789 mod 2^32, top gf bits.
    fec_coefficients(0, 2, kW, 16, &c);
    EXPECT_EQ(c[0], 1763689789u >> 16);
    EXPECT_EQ(c[1], (1763689789u * 1763689789u) >> 16);

    struct WindowCase {
        uint32_t n, k, w, begin, end;
    };
    const WindowCase windows[] = {
        {3, 2, 40, 0, 2},      // w >= k: every row
        {0, 100, 10, 0, 20},   // anchor 0: [0, min(100, 10 + 10))
        {5, 100, 10, 40, 60},  // anchor 50: [50 - 10, 50 + 10)
        {9, 100, 10, 80, 100}, // anchor 90: min(90, 90) - 10 = 80, end min(100, 100)
        {12, 100, 10, 10, 30}, // anchor 120 mod 100 = 20
        {7, 5, 0, 0, 0},       // no window at all
    };
    for (const auto& t : windows) {
        uint32_t b, e;
        fec_window(t.n, t.k, t.w, &b, &e);
        EXPECT_EQ(b, t.begin) << "n=" << t.n << " k=" << t.k << " w=" << t.w;
        EXPECT_EQ(e, t.end) << "n=" << t.n << " k=" << t.k << " w=" << t.w;
    }

    // k = 5, w = 2: k div w = 2, k mod w = 1 -> rows 0, 2, 1, 3, then 4 in place.
    std::vector<uint32_t> p;
    for (uint32_t r = 0; r < 5; ++r) p.push_back(fec_repair_row(r, 5, 2));
    EXPECT_EQ(p, (std::vector<uint32_t>{0, 2, 1, 3, 4}));
    for (uint32_t r = 0; r < 16; ++r) EXPECT_EQ(fec_repair_row(r, 16, kW), r);
    for (uint32_t k : {1u, 7u, 40u, 41u, 97u, 300u})
        for (uint32_t w : {1u, 2u, 3u, 40u, 511u}) {
            std::set<uint32_t> rows;
            for (uint32_t r = 0; r < k; ++r) rows.insert(fec_repair_row(r, k, w));
            EXPECT_EQ(rows.size(), k) << "k=" << k << " w=" << w;
            EXPECT_EQ(*rows.rbegin(), k - 1);
        }
}

// ---------------------------------------------------------------- encoder

TEST(FecEncoder, WireHeadAndRepairContent) {
    std::mt19937 rng(1);
    auto data = make_data(10, kL, rng);
    auto packets = encode_group(data, 2, kW, kGf);
    ASSERT_EQ(packets.size(), 12u);
    for (uint32_t i = 0; i < 12; ++i) {
        const auto& b = packets[i].bytes;
        ASSERT_EQ(b.size(), 40u + kL);
        EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 28, [](uint8_t v) { return v == 0; }));
        // (gf * 512 + w) * 131072 + k = 0x10500002
        EXPECT_EQ(be32(&b[28]), 0x10500002u);
        EXPECT_EQ(be32(&b[32]), i);
        EXPECT_EQ(be32(&b[36]), 10u);
        if (i < 10) {
            EXPECT_TRUE(std::equal(data[i].begin(), data[i].end(), b.begin() + 40));
        }
    }
    // Each repair row is the sum of coefficient * data over the data packets.
    for (uint32_t r = 0; r < 2; ++r) {
        std::vector<uint8_t> want(kL, 0);
        std::vector<uint32_t> c;
        for (uint32_t n = 0; n < 10; ++n) {
            fec_coefficients(n, 2, kW, kGf, &c);
            ref_mul_add(c[r], data[n].data(), want.data(), kL, kGf);
        }
        EXPECT_TRUE(std::equal(want.begin(), want.end(), packets[10 + r].bytes.begin() + 40)) << "row " << r;
    }
}

TEST(FecEncoder, RepairsCarryTheLastDataHead) {
    Sink sink;
    FecEncoder* enc = fec_encoder_create(&sink, Sink::out, nullptr, 16, 2, 1, kW, kGf);
    ASSERT_NE(enc, nullptr);
    uint8_t data[16] = {};
    std::memset(fec_encoder_head(enc), 0xA1, 28);
    fec_encode(data, enc);
    std::memset(fec_encoder_head(enc), 0xB2, 28);
    fec_encode(data, enc);
    fec_encoder_free(enc);
    ASSERT_EQ(sink.packets.size(), 3u);
    EXPECT_EQ(sink.packets[0].bytes[27], 0xA1);
    EXPECT_EQ(sink.packets[1].bytes[0], 0xB2);
    EXPECT_EQ(sink.packets[2].bytes[0], 0xB2);
    EXPECT_EQ(sink.packets[2].index(), 2u);
}

TEST(FecEncoder, CreationChecks) {
    struct Case {
        uint32_t L, k, w, gf;
        const char* error;
    };
    const Case cases[] = {
        {1000, 2, 40, 4, "FEC : Illegal Galois field size "},
        {1088, 2, 40, 0, "FEC : Illegal Galois field size "},
        {1088, 2, 40, 17, "FEC : Illegal Galois field size "},
        {0, 2, 40, 4, "FEC : Illegal Galois field size "},
        {1088, 131072, 40, 4, "FEC : k is too large"},
        {1088, 2, 512, 4, "FEC : w is too large"},
        {1088, 0, 40, 4, "FEC : k is zero"},
        {16, 131071, 511, 4, nullptr},
        {64, 2, 40, 16, nullptr},
    };
    for (const Case& tc : cases) {
        const char* err = "unset";
        FecEncoder* enc = fec_encoder_create(nullptr, nullptr, &err, tc.L, 10, tc.k, tc.w, tc.gf);
        if (tc.error) {
            EXPECT_EQ(enc, nullptr);
            ASSERT_NE(err, nullptr);
            EXPECT_STREQ(err, tc.error) << "L=" << tc.L << " k=" << tc.k << " w=" << tc.w << " gf=" << tc.gf;
        } else {
            EXPECT_NE(enc, nullptr);
            EXPECT_EQ(err, nullptr);
        }
        fec_encoder_free(enc);
    }
}

// ---------------------------------------------------------------- decoder: worked cases

TEST(FecDecoder, WorkedCases) {
    // m = 10, k = 2, w = 40, gf = 4, L = 1088; packets 10 and 11 are the repairs.
    struct Case {
        const char* name;
        std::vector<uint32_t> order;  // arrival order of the indices that arrive
        std::set<uint32_t> recovered, lost;
    };
    const Case cases[] = {
        {"no loss", all_but(12, {}), {}, {}},
        {"3 and 7 lost", all_but(12, {3, 7}), {3, 7}, {}},
        {"three lost with two repairs", all_but(12, {1, 3, 7}), {}, {1, 3, 7}},
        {"3 and second repair lost", all_but(12, {3, 11}), {3}, {}},
        {"4 alone lost: both coefficients 0", all_but(12, {4}), {}, {4}},
        {"late data after a repair", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 3, 11}, {}, {}},
        {"repairs only lost", all_but(12, {10, 11}), {}, {}},
        {"last data packet lost", all_but(12, {9}), {9}, {}},
    };
    std::mt19937 rng(3);
    const auto data = make_data(10, kL, rng);
    const auto packets = encode_group(data, 2, kW, kGf);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Received rx;
        FecDecoder* dec = decode(packets, tc.order, &rx);
        EXPECT_EQ(dec->recovered, tc.recovered.size());
        EXPECT_EQ(dec->lost, tc.lost.size());
        EXPECT_EQ(dec->received, 10 - tc.recovered.size() - tc.lost.size());
        EXPECT_EQ(rx.duplicates, 0);
        for (uint32_t n = 0; n < 10; ++n) {
            auto it = rx.by_offset.find(uint64_t(n) * kL);
            if (tc.lost.count(n)) {
                EXPECT_EQ(it, rx.by_offset.end()) << n;
                continue;
            }
            ASSERT_NE(it, rx.by_offset.end()) << n;
            EXPECT_EQ(it->second.data, data[n]) << n;
            EXPECT_EQ(it->second.rebuilt, tc.recovered.count(n) == 1) << n;
        }
        fec_decoder_free(dec);
    }
}

TEST(FecDecoder, ReceivedDataIsDeliveredAtOnceWithItsPacket) {
    std::mt19937 rng(4);
    const auto data = make_data(4, 64, rng);
    const auto packets = encode_group(data, 1, kW, kGf);
    struct Seen {
        std::vector<std::pair<uint64_t, const uint8_t*>> calls;
        static void out(void* ctx, uint64_t off, const uint8_t*, uint32_t, const uint8_t* pkt) {
            static_cast<Seen*>(ctx)->calls.push_back({off, pkt});
        }
    } seen;
    FecDecoder* dec = fec_decoder_create(&seen, Seen::out);
    EXPECT_EQ(fec_decode_packet(packets[2].bytes.data(), uint32_t(packets[2].bytes.size()), 1, dec), FEC_PACKET_USED);
    ASSERT_EQ(seen.calls.size(), 1u);
    EXPECT_EQ(seen.calls[0].first, 2u * 64);
    EXPECT_EQ(seen.calls[0].second, packets[2].bytes.data());
    // The same packet again is ignored; indices 0 and 1 are missing now.
    EXPECT_EQ(fec_decode_packet(packets[2].bytes.data(), uint32_t(packets[2].bytes.size()), 1, dec),
              FEC_PACKET_DUPLICATE);
    EXPECT_EQ(seen.calls.size(), 1u);
    // length x count describes the packet as well.
    EXPECT_EQ(fec_decode_packet(packets[0].bytes.data(), 52, 2, dec), FEC_PACKET_USED);
    fec_decode_finish(dec);
    EXPECT_EQ(dec->lost, 2u);  // 1 and 3 with one repair that never came
    fec_decoder_free(dec);
}

TEST(FecDecoder, RefusesWhatItCannotServeWithoutAllocating) {
    struct Case {
        uint32_t k, w, gf, m, L, n;
        const char* error;
    };
    const Case cases[] = {
        {2, 40, 0, 10, 1088, 0, "FEC : Illegal Galois field size "},
        {2, 40, 17, 10, 1088, 0, "FEC : Illegal Galois field size "},
        {2, 40, 63, 10, 1088, 0, "FEC : Illegal Galois field size "},
        {2, 40, 4, 10, 1000, 0, "FEC : Illegal Galois field size "},
        {0, 40, 4, 10, 1088, 0, "FEC : k is zero"},
        {kFecDecodeMaxK + 1, 40, 4, 10, 1088, 0, "FEC : k is too large"},
        {0x1FFFF, 511, 4, 10, 1088, 0, "FEC : k is too large"},
        {2, 40, 4, 0, 1088, 0, "FEC : m is out of range"},
        {2, 40, 4, kFecDecodeMaxM + 1, 1088, 0, "FEC : m is out of range"},
        {2, 40, 4, 10, kFecDecodeMaxL + 16, 0, "FEC : symbol size is too large"},
        {2, 40, 4, 10, 1088, 12 * (kFecDecodeMaxGroupGap + 1), "FEC : packet index too far ahead"},
        {2, 40, 4, 10, 1088, 0xFFFFFFFF, "FEC : packet index too far ahead"},
    };
    for (const Case& tc : cases) {
        std::vector<uint8_t> pkt(40 + tc.L, 0);
        const uint32_t word = (tc.gf << 26) | (tc.w << 17) | tc.k;
        for (int i = 0; i < 4; ++i) {
            pkt[28 + i] = uint8_t(word >> (24 - 8 * i));
            pkt[32 + i] = uint8_t(tc.n >> (24 - 8 * i));
            pkt[36 + i] = uint8_t(tc.m >> (24 - 8 * i));
        }
        Received rx;
        FecDecoder* dec = fec_decoder_create(&rx, Received::out);
        EXPECT_EQ(fec_decode_packet(pkt.data(), uint32_t(pkt.size()), 1, dec), FEC_PACKET_REFUSED);
        ASSERT_NE(dec->error, nullptr);
        EXPECT_STREQ(dec->error, tc.error) << "k=" << tc.k << " gf=" << tc.gf << " m=" << tc.m << " L=" << tc.L;
        EXPECT_EQ(dec->group, nullptr);
        EXPECT_EQ(dec->group_bytes, 0u);
        EXPECT_TRUE(rx.by_offset.empty());
        fec_decoder_free(dec);
    }
    // Too short to hold a head.
    uint8_t tiny[40] = {};
    FecDecoder* dec = fec_decoder_create(nullptr, nullptr);
    EXPECT_EQ(fec_decode_packet(tiny, 40, 1, dec), FEC_PACKET_REFUSED);
    EXPECT_STREQ(dec->error, "FEC : packet too short");
    fec_decoder_free(dec);
}

TEST(FecDecoder, RefusesChangesAndFarJumpsWithinAGroup) {
    std::mt19937 rng(5);
    const auto data = make_data(10, kL, rng);
    auto packets = encode_group(data, 2, kW, kGf);
    Received rx;
    FecDecoder* dec = fec_decoder_create(&rx, Received::out);
    ASSERT_EQ(fec_decode_packet(packets[0].bytes.data(), uint32_t(packets[0].bytes.size()), 1, dec), FEC_PACKET_USED);
    const uint64_t bytes = dec->group_bytes;

    auto changed = packets[1].bytes;
    changed[39] = 11;  // m
    EXPECT_EQ(fec_decode_packet(changed.data(), uint32_t(changed.size()), 1, dec), FEC_PACKET_REFUSED);
    EXPECT_STREQ(dec->error, "Changing of FEC parameters not supported");
    EXPECT_EQ(fec_decode_packet(packets[1].bytes.data(), uint32_t(packets[1].bytes.size()) - 4, 1, dec),
              FEC_PACKET_REFUSED);
    EXPECT_STREQ(dec->error, "Changing of FEC parameters not supported");
    changed = packets[1].bytes;
    changed[31] = 3;  // k
    EXPECT_EQ(fec_decode_packet(changed.data(), uint32_t(changed.size()), 1, dec), FEC_PACKET_REFUSED);

    changed = packets[1].bytes;
    changed[32] = 0x10;  // an index millions ahead
    dec->error = nullptr;
    EXPECT_EQ(fec_decode_packet(changed.data(), uint32_t(changed.size()), 1, dec), FEC_PACKET_REFUSED);
    EXPECT_STREQ(dec->error, "FEC : packet index too far ahead");
    EXPECT_EQ(dec->group_bytes, bytes);

    // The group carries on unharmed.
    for (uint32_t i = 1; i < 12; ++i) {
        if (i == 5) continue;
        EXPECT_EQ(fec_decode_packet(packets[i].bytes.data(), uint32_t(packets[i].bytes.size()), 1, dec),
                  FEC_PACKET_USED);
    }
    fec_decode_finish(dec);
    EXPECT_EQ(dec->recovered, 1u);
    EXPECT_EQ(rx.by_offset.at(5 * kL).data, data[5]);
    fec_decoder_free(dec);
}

// A decoder whose first packet comes after whole groups that went by unseen
// counts their data packets as lost, not their repairs as well.
// A sender that codes each frame with parameters of its own: one decoder
// takes group after group, each with its own m and k, and repairs each; when
// the end of a group was lost, the first packet of the next is refused once
// and the second one begins the new group.
TEST(FecDecoder, AChangeOfParametersBetweenGroupsBeginsANewGroup) {
    struct Case {
        const char* name;
        std::set<uint32_t> lost_a;  // of group A (m 10, k 2)
        std::set<uint32_t> lost_b;  // of group B (m 6, k 2)
        uint32_t inconsistent;
        uint32_t recovered;
    };
    const Case cases[] = {
        {"each group repaired", {3}, {2}, 0, 2},
        {"group A's end lost", {9, 10, 11}, {}, 1, 1},  // B's refused first packet comes back from its repair
        {"nothing lost", {}, {}, 0, 0},
    };
    for (const Case& tc : cases) {
        std::mt19937 rng(11);
        const auto a = make_data(10, kL, rng), b = make_data(6, kL, rng);
        const auto pa = encode_group(a, 2, kW, kGf), pb = encode_group(b, 2, kW, kGf);
        std::vector<std::vector<uint8_t>> got;
        struct Ctx {
            std::vector<std::vector<uint8_t>>* got;
        } ctx{&got};
        FecDecoder* dec = fec_decoder_create(&ctx, [](void* c, uint64_t, const uint8_t* d, uint32_t len, const uint8_t*) {
            static_cast<Ctx*>(c)->got->emplace_back(d, d + len);
        });
        for (uint32_t i = 0; i < pa.size(); ++i)
            if (!tc.lost_a.count(i)) {
                EXPECT_EQ(fec_decode_packet(pa[i].bytes.data(), uint32_t(pa[i].bytes.size()), 1, dec), FEC_PACKET_USED);
            }
        for (uint32_t i = 0; i < pb.size(); ++i) {
            if (tc.lost_b.count(i)) continue;
            const int r = fec_decode_packet(pb[i].bytes.data(), uint32_t(pb[i].bytes.size()), 1, dec);
            if (i == 0 && tc.inconsistent) {
                EXPECT_EQ(r, FEC_PACKET_REFUSED) << tc.name;
            } else {
                EXPECT_EQ(r, FEC_PACKET_USED) << tc.name << " packet " << i;
            }
        }
        fec_decode_finish(dec);
        EXPECT_EQ(dec->parameter_changes, 1u) << tc.name;
        EXPECT_EQ(dec->inconsistent, tc.inconsistent) << tc.name;
        EXPECT_EQ(dec->recovered, tc.recovered) << tc.name;
        // Every data packet of both groups came out, but those lost for good.
        const size_t gone = tc.inconsistent ? 1 : 0;  // A's packet 9
        EXPECT_EQ(got.size(), a.size() + b.size() - gone) << tc.name;
        for (uint32_t i = 0; i < a.size(); ++i)
            if (!(tc.inconsistent && i == 9)) {
                EXPECT_NE(std::find(got.begin(), got.end(), a[i]), got.end()) << tc.name << " A " << i;
            }
        for (uint32_t i = 0; i < b.size(); ++i)
            EXPECT_NE(std::find(got.begin(), got.end(), b[i]), got.end()) << tc.name << " B " << i;
        fec_decoder_free(dec);
    }
}

TEST(FecDecoder, GroupsBeforeTheFirstPacketCountTheirDataOnly) {
    std::mt19937 rng(9);
    const auto data = make_data(6, kL, rng);
    Sink sink;
    FecEncoder* enc = fec_encoder_create(&sink, Sink::out, nullptr, kL, 3, 2, kW, kGf);
    ASSERT_NE(enc, nullptr);
    for (const auto& d : data) fec_encode(d.data(), enc);
    fec_encoder_free(enc);
    ASSERT_EQ(sink.packets.size(), 10u);
    Received rx;
    FecDecoder* dec = decode(sink.packets, {5, 6, 7, 8, 9}, &rx);
    EXPECT_EQ(dec->received, 3u);
    EXPECT_EQ(dec->recovered, 0u);
    EXPECT_EQ(dec->lost, 3u);
    fec_decoder_free(dec);
}

// ---------------------------------------------------------------- seeded loss round trips

struct Params {
    uint32_t L, k, w, gf;
};

// One decoder per group (as the receiving stream task uses it) and one
// decoder over a long run of groups (the numbering continues) must give the
// same, correct answer for every loss pattern.
TEST(FecRoundTrip, SeededRandomLoss) {
    std::mt19937 rng(20261214);
    const Params params[] = {
        {1088, 1, 40, 4}, {1088, 2, 40, 4}, {1088, 5, 40, 4}, {1088, 16, 40, 4}, {1088, 16, 3, 4},
        {64, 6, 2, 1},    {96, 8, 40, 3},   {128, 8, 40, 8},  {128, 12, 5, 16}, {1088, 9, 4, 2},
    };
    int solvable_groups = 0, unsolvable_groups = 0;
    for (const Params& pr : params) {
        SCOPED_TRACE("L=" + std::to_string(pr.L) + " k=" + std::to_string(pr.k) + " w=" + std::to_string(pr.w) +
                     " gf=" + std::to_string(pr.gf));
        for (int variant = 0; variant < 2; ++variant) {
            const bool one_decoder = variant == 1;
            const uint32_t groups = 30;
            const uint32_t m = 1 + rng() % 40;
            const uint32_t G = m + pr.k;
            std::vector<std::vector<uint8_t>> data;
            std::vector<Packet> packets;
            if (one_decoder) {
                // One encoder over all groups.
                data = make_data(m * groups, pr.L, rng);
                Sink sink;
                FecEncoder* enc = fec_encoder_create(&sink, Sink::out, nullptr, pr.L, m, pr.k, pr.w, pr.gf);
                ASSERT_NE(enc, nullptr);
                for (auto& d : data) fec_encode(d.data(), enc);
                fec_encoder_free(enc);
                packets = sink.packets;
            } else {
                data = make_data(m * groups, pr.L, rng);
            }
            Received rx;
            FecDecoder* shared = one_decoder ? fec_decoder_create(&rx, Received::out) : nullptr;
            uint32_t expect_lost = 0, expect_recovered = 0;
            std::set<uint64_t> expect_missing_offsets;
            for (uint32_t gi = 0; gi < groups; ++gi) {
                std::vector<Packet> group;
                if (one_decoder) {
                    group.assign(packets.begin() + gi * G, packets.begin() + (gi + 1) * G);
                } else {
                    std::vector<std::vector<uint8_t>> gd(data.begin() + gi * m, data.begin() + (gi + 1) * m);
                    group = encode_group(gd, pr.k, pr.w, pr.gf);
                }
                // Loss: a per-group rate so that some groups have more than k.
                const double rate = (rng() % 100) / 100.0 * 0.4;
                std::set<uint32_t> lost;
                for (uint32_t i = 0; i < G; ++i)
                    if (std::uniform_real_distribution<double>(0, 1)(rng) < rate) lost.insert(i);
                // The group's first packet (the decoder's first) must arrive in the per-group variant.
                if (!one_decoder) lost.erase(0);
                // Expected outcome from an independent rank test.
                std::vector<uint32_t> unknown;
                std::set<uint32_t> rows_missing;
                for (uint32_t i : lost) {
                    if (i < m)
                        unknown.push_back(gi * G + i);
                    else
                        rows_missing.insert(fec_repair_row(i - m, pr.k, pr.w));
                }
                bool solvable = unknown.empty();
                if (!unknown.empty() && lost.size() <= pr.k) {
                    std::vector<std::vector<uint32_t>> rows;
                    std::vector<uint32_t> c;
                    for (uint32_t j = 0; j < pr.k; ++j) {
                        if (rows_missing.count(j)) continue;
                        std::vector<uint32_t> row(unknown.size(), 0);
                        for (size_t u = 0; u < unknown.size(); ++u) {
                            const uint32_t n = one_decoder ? unknown[u] : unknown[u] - gi * G;
                            uint32_t b, e;
                            fec_window(n, pr.k, pr.w, &b, &e);
                            fec_coefficients(n, pr.k, pr.w, pr.gf, &c);
                            if (j >= b && j < e) row[u] = c[j - b];
                        }
                        rows.push_back(row);
                    }
                    solvable = ref_rank(rows, unknown.size(), pr.gf) == unknown.size();
                }
                if (!unknown.empty()) (solvable ? solvable_groups : unsolvable_groups)++;
                if (solvable)
                    expect_recovered += uint32_t(unknown.size());
                else
                    expect_lost += uint32_t(unknown.size());
                if (!solvable)
                    for (uint32_t n : unknown) expect_missing_offsets.insert(uint64_t(n - (n / G) * pr.k) * pr.L);

                // Shuffle a little: swap a few neighbours.
                std::vector<uint32_t> order = all_but(G, lost);
                for (size_t i = 1; i < order.size(); ++i)
                    if (rng() % 8 == 0 && order[i - 1] != 0) std::swap(order[i - 1], order[i]);
                if (one_decoder) {
                    for (uint32_t i : order) {
                        const auto& b = group[i].bytes;
                        const int r = fec_decode_packet(b.data(), uint32_t(b.size()), 1, shared);
                        ASSERT_NE(r, FEC_PACKET_REFUSED) << shared->error;
                    }
                } else {
                    Received grx;
                    FecDecoder* dec = decode(group, order, &grx);
                    EXPECT_EQ(dec->recovered, solvable ? unknown.size() : 0u) << "group " << gi;
                    EXPECT_EQ(dec->lost, solvable ? 0u : unknown.size()) << "group " << gi;
                    for (auto& [off, d] : grx.by_offset) rx.by_offset[gi * uint64_t(m) * pr.L + off] = d;
                    fec_decoder_free(dec);
                }
            }
            if (one_decoder) {
                fec_decode_finish(shared);
                // The shared decoder counts the packets before its first one as lost.
                EXPECT_EQ(shared->recovered, expect_recovered);
                fec_decoder_free(shared);
            }
            // Every delivered symbol is byte-identical; exactly the unsolvable ones are missing.
            for (uint32_t n = 0; n < m * groups; ++n) {
                const uint64_t off = uint64_t(n) * pr.L;
                auto it = rx.by_offset.find(off);
                if (expect_missing_offsets.count(off)) {
                    EXPECT_EQ(it, rx.by_offset.end()) << "data " << n << " was not recoverable";
                } else {
                    ASSERT_NE(it, rx.by_offset.end()) << "data " << n << " one_decoder=" << one_decoder;
                    ASSERT_EQ(it->second.data, data[n]) << "data " << n << " one_decoder=" << one_decoder;
                }
            }
        }
    }
    EXPECT_GT(solvable_groups, 100);
    EXPECT_GT(unsolvable_groups, 20);
}

}  // namespace
