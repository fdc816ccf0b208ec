// Device-side packetiser: which packets a frame becomes (plain, FU-A pieces,
// repair packets), their RTP header and extension, and that the repair
// packets really rebuild a lost piece.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../cbb/cache_handler.h"
#include "../cbb/fec_codec.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "p2p_sys.h"

namespace {

struct Pkt {
    std::vector<uint8_t> bytes;
    uint32_t cls;
    uint32_t pcount;
    bool marker() const { return bytes[1] & 0x80; }
    uint16_t seq() const { return p2p_get_be16(&bytes[2]); }
    uint32_t ts() const { return p2p_get_be32(&bytes[4]); }
    uint32_t ssrc() const { return p2p_get_be32(&bytes[8]); }
    RtpExtension ext() const { return RtpExtension::Parse(&bytes[16]); }
};

// A frame with a start code of sc_len bytes and a NAL header byte, payload
// bytes from a counter so that every piece is distinct.
std::vector<uint8_t> make_frame(uint8_t nal_hdr, uint32_t length, int sc_len = 4) {
    std::vector<uint8_t> f(length);
    for (uint32_t i = 0; i < length; ++i) f[i] = uint8_t(i * 7 + 3);
    if (sc_len == 4) {
        f[0] = 0, f[1] = 0, f[2] = 0, f[3] = 1, f[4] = nal_hdr;
    } else {
        f[0] = 0, f[1] = 0, f[2] = 1, f[3] = nal_hdr;
    }
    return f;
}

class Packetiser : public ::testing::Test {
protected:
    std::vector<Pkt> out;
    StreamPacketiser p{3, 65534, [this](const uint8_t* d, uint32_t l, uint32_t c, uint32_t n) {
                           out.push_back({std::vector<uint8_t>(d, d + l), c, n});
                           return 0;
                       }};
    uint32_t now_s = 1000;
    void SetUp() override { p.SetClock([this] { return now_s; }); }
};

// Every NAL byte behind the header, put back together from the data pieces.
std::vector<uint8_t> join_fu(const std::vector<Pkt>& pkts, size_t first, size_t count, uint32_t body_len) {
    std::vector<uint8_t> nal;
    for (size_t i = first; i < first + count; ++i) {
        const auto& b = pkts[i].bytes;
        nal.insert(nal.end(), b.begin() + 42, b.end());
    }
    nal.resize(body_len);  // corrected frames pad their last piece
    return nal;
}

TEST_F(Packetiser, FramesBecomeTheExpectedPackets) {
    struct Case {
        const char* name;
        uint8_t hdr;
        uint32_t length;
        int sc;
        size_t packets;       // data + repair
        size_t repairs;
        uint32_t cls;
        uint32_t packet_len;  // of the first packet
    };
    const Case cases[] = {
        {"small P-frame", 0x41, 1000, 4, 1, 0, STREAM_CLASS_PFRAME, 40 + 996},
        {"I-frame of 3000 bytes", 0x65, 3000, 4, 4, 1, STREAM_CLASS_IFRAME, 1128},
        {"large P-frame, no repair", 0x41, 5000, 4, 5, 0, STREAM_CLASS_PFRAME, 40 + 2 + 1086},
        // One packet with its repair (the line's share for a one-piece I-frame).
        {"small I-frame stays class 5", 0x65, 600, 4, 2, 1, STREAM_CLASS_IFRAME, 1128},
        {"I-frame of 12 pieces", 0x65, 12 * 1086 + 5, 4, 13, 1, STREAM_CLASS_IFRAME, 1128},
        {"I-frame of 60 pieces", 0x65, 60 * 1086 + 5, 4, 64, 4, STREAM_CLASS_IFRAME, 1128},
        // 1,087 bytes behind the header with a 3-byte start code: two pieces,
        // and the repair group must say two.
        {"3-byte start code", 0x65, 3 + 1 + 1087, 3, 3, 1, STREAM_CLASS_IFRAME, 1128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        const auto frame = make_frame(c.hdr, c.length, c.sc);
        ASSERT_EQ(p.Packetise(frame.data(), c.length, 40), 0);
        ASSERT_EQ(out.size(), c.packets);
        EXPECT_EQ(out[0].bytes.size(), c.packet_len);
        const size_t data = c.packets - c.repairs;
        for (size_t i = 0; i < out.size(); ++i) {
            const Pkt& k = out[i];
            EXPECT_EQ(k.cls, c.cls);
            EXPECT_EQ(k.bytes[0], 0x90);  // version 2 with extension
            EXPECT_EQ(k.bytes[1] & 0x7F, 96);
            EXPECT_EQ(p2p_get_be16(&k.bytes[12]), 1);
            EXPECT_EQ(p2p_get_be16(&k.bytes[14]), 24);
            EXPECT_EQ(k.ext().data_type, 1);
            // Marker on the last data piece and on the repairs that carry its head.
            EXPECT_EQ(k.marker(), i + 1 >= data) << i;
            if (c.repairs) {
                EXPECT_EQ(k.ext().fec_count, data);
                EXPECT_EQ(k.ext().fec_index, i);
                EXPECT_EQ(k.ext().fec_word, fec_parameter_word(uint32_t(c.repairs), 40, 4));
            } else {
                EXPECT_EQ(k.ext().fec_count, 0u);
            }
            if (i > 0 && i < data) {
                EXPECT_EQ(uint16_t(out[i - 1].seq() + 1), k.seq());
            }
            if (i >= data) {
                EXPECT_EQ(k.seq(), out[data - 1].seq());
            }
        }
        const uint32_t body_len = c.length - c.sc - 1;
        if (data == 1) {
            EXPECT_EQ(0, memcmp(&out[0].bytes[40], &frame[c.sc], c.length - c.sc));
        } else {
            EXPECT_EQ(out[0].bytes[40], (c.hdr & 0xE0) | 28);
            EXPECT_EQ(out[0].bytes[41], 0x80 | (c.hdr & 0x1F));
            EXPECT_EQ(out[data - 1].bytes[41], 0x40 | (c.hdr & 0x1F));
            if (data > 2) {
                EXPECT_EQ(out[1].bytes[41], c.hdr & 0x1F);
            }
            EXPECT_EQ(join_fu(out, 0, data, body_len),
                      std::vector<uint8_t>(frame.begin() + c.sc + 1, frame.end()));
        }
    }
    // Sequence numbers ran on across the wrap from 65,535 to 0.
    EXPECT_NE(p.next_seq(), 65534);
}

TEST_F(Packetiser, ShareTable) {
    struct Row { uint32_t m, cls, k; };
    const Row rows[] = {{1, 5, 1}, {3, 5, 1}, {5, 6, 2}, {6, 5, 1}, {10, 5, 2}, {11, 5, 1}, {50, 6, 5},
                        {51, 5, 4}, {100, 5, 8}, {20, 7, 0}, {1, 7, 0}};
    for (const Row& r : rows) EXPECT_EQ(stream_send_repair_count(r.m, r.cls), r.k) << r.m << " " << r.cls;
    EXPECT_EQ(stream_send_data_count(3000), 3u);
}

TEST_F(Packetiser, RepairRebuildsALostPiece) {
    const auto frame = make_frame(0x65, 6 * 1086 + 5);  // m = 6, k = 1 (20 %)
    ASSERT_EQ(p.Packetise(frame.data(), uint32_t(frame.size()), 0), 0);
    ASSERT_EQ(out.size(), 7u);
    std::map<uint64_t, std::vector<uint8_t>> got;
    FecDecoder* dec = fec_decoder_create(&got, [](void* ctx, uint64_t off, const uint8_t* d, uint32_t l,
                                                  const uint8_t*) {
        (*static_cast<std::map<uint64_t, std::vector<uint8_t>>*>(ctx))[off].assign(d, d + l);
    });
    for (size_t i = 0; i < out.size(); ++i)
        if (i != 2) fec_decode_packet(out[i].bytes.data(), uint32_t(out[i].bytes.size()), 1, dec);
    fec_decode_finish(dec);
    EXPECT_EQ(dec->lost, 0u);
    fec_decoder_free(dec);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2 * 1088], std::vector<uint8_t>(out[2].bytes.begin() + 40, out[2].bytes.end()));
}

// What a receiver built to the usual rules makes of one corrected frame: a
// group decoder of its own fed with every packet that came, its output put
// at entry offset / 1,088, and the NAL unit joined from the FU-A pieces once
// nothing is lost. Empty when the frame cannot be rebuilt.
std::vector<uint8_t> usual_receiver(const std::vector<Pkt>& pkts, const std::vector<bool>& lost) {
    std::map<uint64_t, std::vector<uint8_t>> entries;
    FecDecoder* dec = fec_decoder_create(&entries, [](void* ctx, uint64_t off, const uint8_t* d, uint32_t l,
                                                      const uint8_t*) {
        (*static_cast<std::map<uint64_t, std::vector<uint8_t>>*>(ctx))[off / 1088].assign(d, d + l);
    });
    for (size_t i = 0; i < pkts.size(); ++i)
        if (!lost[i]) fec_decode_packet(pkts[i].bytes.data(), uint32_t(pkts[i].bytes.size()), 1, dec);
    fec_decode_finish(dec);
    const bool whole = dec->lost == 0;
    fec_decoder_free(dec);
    if (!whole || entries.empty()) return {};
    std::vector<uint8_t> nal = {uint8_t((entries[0][0] & 0xE0) | (entries[0][1] & 0x1F))};
    for (auto& e : entries) nal.insert(nal.end(), e.second.begin() + 2, e.second.end());
    return nal;
}

// Frames with more repair than the usual shares (any P-frame, an I-frame
// with one packet more) say so in their repair head; a receiver built to
// the usual rules decodes them unchanged, whatever packets are lost, as long
// as the group's rows can be solved.
TEST_F(Packetiser, ExtraRepairDecodesWithTheUsualReceiver) {
    struct Case {
        const char* what;
        uint8_t hdr;
        uint32_t pieces, k;
        std::vector<size_t> lost;  // packet indexes: data, then repair
    };
    const Case cases[] = {
        {"P-frame, one piece lost", 0x41, 9, 3, {4}},
        {"P-frame, three pieces lost", 0x41, 9, 3, {0, 5, 8}},
        {"P-frame, pieces and repair lost", 0x41, 9, 3, {2, 7, 10}},
        {"P-frame of the lowest reference bits, last piece lost", 0x21, 4, 2, {3}},
        {"I-frame with one repair more, two pieces lost", 0x65, 16, 3, {1, 15}},
        {"key P-frame, nothing lost", 0x61, 12, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        out.clear();
        p.SetRepair([&](uint32_t m, uint32_t) { return m == c.pieces ? c.k : 0; });
        const auto frame = make_frame(c.hdr, 4 + 1 + (c.pieces - 1) * 1086 + 500);
        ASSERT_EQ(p.Packetise(frame.data(), uint32_t(frame.size()), 40), 0);
        ASSERT_EQ(out.size(), size_t(c.pieces + c.k));
        EXPECT_EQ(out[0].ext().fec_word, fec_parameter_word(c.k, 40, 4));
        EXPECT_EQ(out[0].ext().fec_count, c.pieces);
        std::vector<bool> lost(out.size(), false);
        for (size_t i : c.lost) lost[i] = true;
        std::vector<uint8_t> nal = usual_receiver(out, lost);
        ASSERT_FALSE(nal.empty());
        nal.resize(frame.size() - 4);  // the last piece's padding
        EXPECT_EQ(nal, std::vector<uint8_t>(frame.begin() + 4, frame.end()));
    }
}

// The repair a reported loss asks for keeps a frame through that loss but
// for about one frame in 200 (an I-frame one in 2,000): counted here with
// the real code over random losses (a frame is lost when its group cannot
// be solved).
TEST_F(Packetiser, LossRepairCarriesFramesThroughTheirLoss) {
    EXPECT_EQ(stream_send_loss_repair(9, 0), 0u);
    struct Case {
        uint32_t m, loss, cls;
        int most_lost;  // of 1,500 frames
    };
    const Case cases[] = {{9, 1, 7, 15},   {9, 5, 7, 15},   {16, 5, 7, 15},    {12, 10, 6, 15},
                          {3, 10, 7, 15},  {40, 20, 7, 15}, {16, 5, 5, 3},     {30, 10, 5, 3}};
    uint32_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " pieces of class " + std::to_string(c.cls) + " at " +
                     std::to_string(c.loss) + " %");
        const uint32_t k = stream_send_loss_repair(c.m, c.loss, c.cls);
        EXPECT_GT(k, 0u);
        if (c.m == 9) {
            EXPECT_GE(k, before);  // more loss, more repair
            before = k;
        }
        if (c.cls == 5) {
            EXPECT_GT(k, stream_send_loss_repair(c.m, c.loss, 7));
        }
        std::mt19937 rng(c.m * 100 + c.loss);
        std::bernoulli_distribution drop(c.loss / 100.0);
        const int frames = 1500;
        int failed = 0;
        std::vector<uint8_t> data(1088);
        for (int f = 0; f < frames; ++f) {
            std::vector<std::vector<uint8_t>> pkts;
            const char* err = nullptr;
            FecEncoder* enc = fec_encoder_create(&pkts, [](const uint8_t* b, uint32_t l, uint32_t n, void* ctx) {
                static_cast<std::vector<std::vector<uint8_t>>*>(ctx)->emplace_back(b, b + size_t(l) * n);
            }, &err, 1088, c.m, k, 40, 4);
            ASSERT_NE(enc, nullptr);
            for (uint32_t i = 0; i < c.m; ++i) {
                for (auto& b : data) b = uint8_t(rng());
                fec_encode(data.data(), enc);
            }
            fec_encoder_free(enc);
            FecDecoder* dec = fec_decoder_create(nullptr, [](void*, uint64_t, const uint8_t*, uint32_t, const uint8_t*) {});
            for (auto& pk : pkts)
                if (!drop(rng)) fec_decode_packet(pk.data(), uint32_t(pk.size()), 1, dec);
            fec_decode_finish(dec);
            failed += dec->lost > 0 || dec->received + dec->recovered < c.m;
            fec_decoder_free(dec);
        }
        EXPECT_LE(failed, c.most_lost) << "k " << k;
    }
}

// The same over every group size a camera makes and every loss the repair
// follows (an I-frame's further than a P-frame's): the share of groups the
// real code cannot solve stays at the target (P-frames 0.5 %, I-frames
// 0.05 %) and three of its standard deviations over the random groups
// counted (the seeds are fixed).
TEST_F(Packetiser, LossRepairMeetsItsTargetForEveryGroupSizeAndLoss) {
    struct Class {
        uint32_t cls;
        double target;
        int groups;
        std::vector<uint32_t> losses;  // up to the limit the class's repair follows
        std::vector<uint32_t> sizes;
    };
    const Class classes[] = {{STREAM_CLASS_PFRAME, 0.005, 5000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 20},
                              {1, 2, 3, 4, 5, 7, 9, 13, 20, 30, 45, 64}},
                             {STREAM_CLASS_IFRAME, 0.0005, 20000, {1, 2, 3, 5, 7, 10, 15, 20, 30, 40},
                              {1, 2, 3, 5, 7, 9, 13, 20, 30, 64}}};
    std::vector<uint8_t> data(16);
    for (const Class& c : classes) {
        for (uint32_t m : c.sizes) {
            for (uint32_t loss : c.losses) {
                SCOPED_TRACE(std::to_string(m) + " pieces of class " + std::to_string(c.cls) + " at " +
                             std::to_string(loss) + " %");
                const uint32_t k = stream_send_loss_repair(m, loss, c.cls);
                ASSERT_GT(k, 0u);
                std::mt19937 rng(m * 1000 + loss * 10 + c.cls);
                std::bernoulli_distribution drop(loss / 100.0);
                // The groups of this shape differ only in what is lost: one
                // group's packets, each loss pattern decoded.
                std::vector<std::vector<uint8_t>> pkts;
                const char* err = nullptr;
                FecEncoder* enc = fec_encoder_create(&pkts, [](const uint8_t* b, uint32_t l, uint32_t n, void* ctx) {
                    static_cast<std::vector<std::vector<uint8_t>>*>(ctx)->emplace_back(b, b + size_t(l) * n);
                }, &err, uint32_t(data.size()), m, k, kSendFecW, kSendFecGf);
                ASSERT_NE(enc, nullptr);
                for (uint32_t i = 0; i < m; ++i) {
                    for (auto& b : data) b = uint8_t(rng());
                    fec_encode(data.data(), enc);
                }
                fec_encoder_free(enc);
                int failed = 0;
                for (int g = 0; g < c.groups; ++g) {
                    FecDecoder* dec =
                        fec_decoder_create(nullptr, [](void*, uint64_t, const uint8_t*, uint32_t, const uint8_t*) {});
                    for (auto& pk : pkts)
                        if (!drop(rng)) fec_decode_packet(pk.data(), uint32_t(pk.size()), 1, dec);
                    fec_decode_finish(dec);
                    failed += dec->lost > 0 || dec->received + dec->recovered < m;
                    fec_decoder_free(dec);
                }
                // At most the target's share and three of its standard deviations.
                const double expect = c.target * c.groups;
                EXPECT_LE(failed, int(expect + 3 * std::sqrt(expect) + 1)) << "k " << k;
            }
        }
    }
}

TEST_F(Packetiser, KeyFramesTimestampsAndStamps) {
    const auto idr = make_frame(0x65, 2000);
    const auto nonref = make_frame(0x01, 300);
    const auto keyp = make_frame(0x61, 1500);
    const auto p1 = make_frame(0x41, 300);
    const auto p2 = make_frame(0x61, 300);  // 0x61 without a 0x01 before it: a normal P-frame
    ASSERT_EQ(p.Packetise(idr.data(), 2000, 0), 0);  // first frame starts the stamp clock
    EXPECT_FALSE(out.back().ext().send_time_flag);
    const uint32_t i_ts = out.back().ts();
    EXPECT_EQ(out.back().ssrc(), i_ts);
    p.Packetise(p1.data(), 300, 40);
    EXPECT_EQ(out.back().ssrc(), i_ts);
    // No key P-frame seen yet: no P-frame may be left out by level.
    EXPECT_EQ(out.back().pcount, 0u);
    p.Packetise(nonref.data(), 300, 40);
    EXPECT_EQ(out.back().cls, STREAM_CLASS_PFRAME);
    EXPECT_EQ(out.back().pcount, 0u);
    out.clear();
    p.Packetise(keyp.data(), 1500, 40);
    ASSERT_EQ(out.size(), 3u);  // two pieces and one repair
    EXPECT_EQ(out[0].cls, STREAM_CLASS_KEY_PFRAME);
    EXPECT_EQ(out[0].pcount, 0u);
    EXPECT_EQ(out[0].ssrc(), i_ts + 120);
    EXPECT_EQ(p.ref_key_timestamp(), i_ts + 120);
    p.Packetise(p2.data(), 300, 40);
    EXPECT_EQ(out.back().cls, STREAM_CLASS_PFRAME);
    EXPECT_EQ(out.back().ssrc(), i_ts + 120);
    EXPECT_EQ(out.back().pcount, 1u);  // the stream has key P-frames: P-frames count from each
    // An I-frame 3 s after the last stamp carries the send time.
    now_s += 2;
    p.Packetise(idr.data(), 2000, 40);
    EXPECT_FALSE(out.back().ext().send_time_flag);
    now_s += 1;
    p.Packetise(idr.data(), 2000, 40);
    EXPECT_TRUE(out.back().ext().send_time_flag);
    EXPECT_EQ(out.back().ext().send_time, now_s);
    EXPECT_EQ(out.back().ext().frame_number, 6u);
}

// A camera that hands in each unit alone and cuts its pictures into many
// slices: once a picture showed two, the slices of each picture share
// repair groups of up to kSendGatherPackets data packets; the last group of
// a picture goes when the next picture begins and says it ends its picture.
// The wire carries about the picture's bytes, not a group per slice.
TEST_F(Packetiser, SlicesOfAPictureHandedInOneByOneShareGroups) {
    p.SetRepair([](uint32_t m, uint32_t) { return 1 + m / 20; });
    std::vector<std::vector<uint8_t>> picture;  // AUD, SEI, 200 slices of 1,400 bytes
    picture.push_back(make_frame(0x09, 6));
    picture.push_back(make_frame(0x06, 30));
    for (int i = 0; i < 200; ++i) picture.push_back(make_frame(0x41, 1400));
    uint64_t bytes = 0;
    for (int pic = 0; pic < 3; ++pic)
        for (size_t i = 0; i < picture.size(); ++i) {
            p.Packetise(picture[i].data(), uint32_t(picture[i].size()), i == 0 ? 40 : 0);
            if (pic == 1) bytes += picture[i].size();
        }
    // Picture 1 (the second) is all out: its groups and their shapes.
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> groups;  // frame number: data, repair
    std::map<uint32_t, bool> ends;
    uint64_t wire = 0;
    const uint32_t first_ts = out.front().ts();
    for (const Pkt& k : out) {
        if (k.ts() != first_ts + 40) continue;
        wire += k.bytes.size();
        const uint32_t m = k.ext().fec_count;
        auto& g = groups[k.ext().frame_number];
        if (m == 0 || k.ext().fec_index < m) {
            ++g.first;
        } else {
            ++g.second;
        }
        ends[k.ext().frame_number] = (p2p_get_be16(&k.bytes[16]) & 0x8000) != 0;
    }
    ASSERT_GE(groups.size(), 2u);
    uint32_t data = 0;
    for (const auto& g : groups) {
        if (g.second.second == 0) continue;  // the AUD and SEI go plain
        EXPECT_LE(g.second.first, kSendGatherPackets + 1);
        data += g.second.first;
    }
    EXPECT_GE(data, 200u * 2);
    EXPECT_TRUE(ends.rbegin()->second) << "the picture's last group ends it";
    EXPECT_FALSE(ends.begin()->second);
    EXPECT_LT(groups.size(), 20u) << "a group per slice";
    // Each slice of 1,400 bytes takes two coded packets (whole blocks); a
    // group per slice added a repair packet to each: three.
    EXPECT_LT(double(wire), 1.9 * double(bytes)) << "the wire's bytes against the picture's";
}

// A picture nothing refers to gets the repair its peers' loss asks for (the
// sender's rule sees which group it is); an SEI alone gets none, and the
// wire names the picture a plain P-frame.
TEST_F(Packetiser, APictureNothingRefersToGetsTheRepairTheLossAsks) {
    std::vector<uint32_t> asked;
    p.SetRepairGroups([&asked](uint32_t, uint32_t cls, std::vector<StreamRepairGroup>* g) {
        asked.push_back(cls);
        g->assign(1, StreamRepairGroup{cls & kStreamUnreferencedPicture ? 2u : 1u, kSendAllPeers});
    });
    const std::vector<uint8_t> sei = make_frame(0x06, 34), p01 = make_frame(0x01, 3000), p41 = make_frame(0x41, 3000);
    for (const auto* f : {&sei, &p01, &p41}) p.Packetise(f->data(), uint32_t(f->size()), 40);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], STREAM_CLASS_PFRAME);  // an SEI alone: what it gets does not count
    EXPECT_EQ(asked[1], STREAM_CLASS_PFRAME | kStreamUnreferencedPicture);
    EXPECT_EQ(asked[2], STREAM_CLASS_PFRAME);
    std::map<uint32_t, std::pair<size_t, size_t>> by_frame;  // frame number: data, repair
    for (const Pkt& k : out) {
        EXPECT_EQ(k.cls, STREAM_CLASS_PFRAME);
        const uint32_t m = k.ext().fec_count;
        auto& c = by_frame[k.ext().frame_number];
        if (m == 0 || k.ext().fec_index < m) {
            ++c.first;
        } else {
            ++c.second;
        }
    }
    ASSERT_EQ(by_frame.size(), 3u);
    auto it = by_frame.begin();
    EXPECT_EQ(it->second, std::make_pair(size_t(1), size_t(0))) << "the SEI";
    ++it;
    EXPECT_EQ(it->second, std::make_pair(size_t(3), size_t(2))) << "the picture nothing refers to";
    ++it;
    EXPECT_EQ(it->second, std::make_pair(size_t(3), size_t(1)));
    // The line's rule gives such a picture no least repair.
    EXPECT_EQ(stream_loss_usual_repair(3, STREAM_CLASS_PFRAME | kStreamUnreferencedPicture), 0u);
    EXPECT_GE(stream_loss_usual_repair(3, STREAM_CLASS_PFRAME), 1u);
}

TEST_F(Packetiser, RefusesWhatIsNoFrame) {
    const uint8_t no_start[] = {1, 2, 3, 4, 5, 6};
    const uint8_t tiny[] = {0, 0, 0, 1};
    EXPECT_EQ(p.Packetise(no_start, sizeof no_start, 0), STREAM_SEND_NO_DATA);
    EXPECT_EQ(p.Packetise(tiny, sizeof tiny, 0), STREAM_SEND_NO_DATA);
    EXPECT_EQ(p.Packetise(nullptr, 100, 0), STREAM_SEND_NO_DATA);
    EXPECT_TRUE(out.empty());
}

}  // namespace

// Which units travel together: a camera that hands in each NAL unit alone
// has its AUD, SEI and parameter sets wait for the slice they belong to, and
// they go out as one repair group with it; a picture handed in whole is one
// group whose packets say it ends its picture; a unit nothing refers to gets
// no repair.
TEST_F(Packetiser, UnitsOfAPictureShareOneRepairGroup) {
    auto unit = [](uint8_t hdr, uint32_t len) { return make_frame(hdr, len + 4); };
    auto cat = [](std::vector<std::vector<uint8_t>> units) {
        std::vector<uint8_t> au;
        for (const auto& u : units) au.insert(au.end(), u.begin(), u.end());
        return au;
    };
    p.SetRepair([](uint32_t m, uint32_t) { return 1 + m / 10; });
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> calls;  // what each input call hands in
        size_t groups;                            // repair groups that went out
        uint32_t cls;                             // of the last group
        uint32_t data, repair;                    // of the last group
        bool ends_picture;
    };
    const std::vector<uint8_t> aud = unit(0x09, 2), sei = unit(0x06, 30), sps = unit(0x67, 12), pps = unit(0x68, 5);
    const std::vector<uint8_t> idr = unit(0x65, 3000), p41 = unit(0x41, 700), p01 = unit(0x01, 700);
    const Case cases[] = {
        {"AUD, SEI, SPS, PPS, IDR one by one", {aud, sei, sps, pps, idr}, 1, STREAM_CLASS_IFRAME, 4 + 3, 1, false},
        {"AUD, SEI, P one by one", {aud, sei, p41}, 1, STREAM_CLASS_PFRAME, 3, 1, false},
        {"a whole picture", {cat({aud, sei, sps, pps, idr})}, 1, STREAM_CLASS_IFRAME, 4 + 3, 1, true},
        {"a whole picture of two slices", {cat({aud, sei, p41, p41})}, 1, STREAM_CLASS_PFRAME, 4, 1, true},
        {"a slice nothing refers to", {p01}, 1, STREAM_CLASS_PFRAME, 1, 0, false},
        // The second slice shows pictures of several slices: it waits for
        // the picture's next ones (the next picture sends it).
        {"two slices one by one", {aud, p41, p41}, 1, STREAM_CLASS_PFRAME, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamPacketiser q{3, 100, [this](const uint8_t* d, uint32_t l, uint32_t cls, uint32_t n) {
                               out.push_back({std::vector<uint8_t>(d, d + l), cls, n});
                               return 0;
                           }};
        q.SetClock([] { return 1000u; });
        q.SetRepair([](uint32_t m, uint32_t) { return 1 + m / 10; });
        out.clear();
        const uint64_t before = q.frames_out();
        for (size_t i = 0; i < c.calls.size(); ++i) {
            q.Packetise(c.calls[i].data(), uint32_t(c.calls[i].size()), i == 0 ? 40 : 0);
            if (i + 1 < c.calls.size() && c.calls.size() > 1 && i < 2) {
                EXPECT_LE(q.frames_out() - before, 1u);
            }
        }
        EXPECT_EQ(q.frames_out() - before, c.groups);
        EXPECT_EQ(q.pending_units(), std::string(c.name) == "two slices one by one" ? 1u : 0u);
        ASSERT_FALSE(out.empty());
        const Pkt& last = out.back();
        EXPECT_EQ(last.cls, c.cls);
        const uint32_t fn = last.ext().frame_number;
        size_t data = 0, repair = 0;
        for (const Pkt& k : out) {
            if (k.ext().frame_number != fn) continue;
            EXPECT_EQ((p2p_get_be16(&k.bytes[16]) & 0x8000) != 0, c.ends_picture);
            const uint32_t m = k.ext().fec_count;
            if (m == 0 || k.ext().fec_index < m) {
                ++data;
            } else {
                ++repair;
            }
        }
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(repair, c.repair);
        // Every packet of the picture has its time stamp.
        for (const Pkt& k : out) EXPECT_EQ(k.ts(), out[0].ts());
    }
}

