// What a viewer asks its camera to send again, judged over loss patterns and
// frame structures against the group decoder on the packets that came: every
// lost packet that repair cannot give back is asked for (a data packet of a
// group the decoder cannot finish, a group lost whole, a plain unit), and
// nothing else: no packet repair rebuilds, none that came.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

#include "../cbb/fec_codec.h"
#include "stream_picture_model.h"

namespace {

using namespace streampics;

struct Sent {
    Bytes packet;
    uint16_t seq = 0;
    uint32_t fn = 0, m = 0, k = 0, index = 0, word = 0;
    bool repair() const { return m != 0 && index >= m; }
};

uint32_t be32_at(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::vector<Sent> Packets(const Shape& shape, int pictures, uint32_t loss_percent) {
    std::vector<Sent> out;
    StreamPacketiser pk(3, 65000, [&](const uint8_t* p, uint32_t len, uint32_t, uint32_t) {
        Sent s;
        s.packet.assign(p, p + len);
        s.seq = uint16_t(p[2] << 8 | p[3]);
        s.fn = be32_at(s.packet, 24);
        s.word = be32_at(s.packet, 28);
        s.index = be32_at(s.packet, 32);
        s.m = be32_at(s.packet, 36);
        s.k = s.m ? s.word & 0x1FFFF : 0;
        out.push_back(std::move(s));
        return 0;
    });
    pk.SetClock([] { return 1000u; });
    pk.SetRepair([loss_percent](uint32_t m, uint32_t cls) {
        return std::max(stream_loss_usual_repair(m, cls), loss_percent ? stream_send_loss_repair(m, loss_percent, cls) : 0u);
    });
    uint32_t x = 77;
    for (int n = 0; n < pictures; ++n) {
        const Picture p = MakePicture(shape, n, n % shape.gop == 0, &x);
        Bytes au;
        for (size_t i = 0; i < p.units.size(); ++i) {
            Bytes one{0, 0, 0, 1};
            one.insert(one.end(), p.units[i].begin(), p.units[i].end());
            if (shape.whole) {
                au.insert(au.end(), one.begin(), one.end());
            } else {
                pk.Packetise(one.data(), uint32_t(one.size()), i == 0 ? 40 : 0);
            }
        }
        if (shape.whole) pk.Packetise(au.data(), uint32_t(au.size()), 40);
    }
    return out;
}

// Whether the decoder finishes a group from the packets of it that came.
bool GroupRebuilds(const std::vector<const Sent*>& came) {
    FecDecoder* d = fec_decoder_create(nullptr, nullptr);
    for (const Sent* s : came) fec_decode_packet(s->packet.data(), uint32_t(s->packet.size()), 1, d);
    fec_decode_finish(d);
    const bool ok = d->lost == 0;
    fec_decoder_free(d);
    return ok;
}

TEST(StreamResend, AsksForWhatRepairCannotGiveBackAndNothingElse) {
    const Shape shapes[] = {
        {50, 1, true, false, 30000, 2500},     // one slice, AUD and SEI alone
        {50, 4, true, true, 40000, 3000},      // four slices, whole pictures
        {25, 30, true, false, 60000, 9000},    // MTU-sized slices, each unit alone
        {25, 8, false, true, 9000, 800},       // small slices, whole pictures
    };
    int checked_groups = 0, asked_groups = 0;
    for (size_t si = 0; si < sizeof shapes / sizeof shapes[0]; ++si) {
        for (double p : {0.02, 0.10, 0.30}) {
            for (double burst : {1.0, 3.0}) {
                for (uint32_t seed = 1; seed <= 3; ++seed) {
                    SCOPED_TRACE("shape " + std::to_string(si) + ", loss " + std::to_string(p) + ", burst " +
                                 std::to_string(burst) + ", seed " + std::to_string(seed));
                    const std::vector<Sent> sent = Packets(shapes[si], 120, uint32_t(p * 100));
                    std::mt19937 rng(seed * 1000 + uint32_t(si));
                    std::uniform_real_distribution<double> u(0, 1);
                    // Gilbert-Elliott as the fault plan draws it (burst 1: random loss).
                    const double leave = 1.0 / burst, enter = p * leave / (1.0 - p);
                    bool bad = false;
                    std::vector<bool> lost(sent.size());
                    for (size_t i = 0; i < sent.size(); ++i) {
                        bad = burst <= 1.0 ? u(rng) < p : (bad ? u(rng) >= leave : u(rng) < enter);
                        lost[i] = bad;
                    }
                    StreamResendAsk ask;
                    std::set<uint16_t> came, asked;
                    uint64_t now = 0;
                    auto due = [&](uint64_t t) {
                        for (const auto& r : ask.Due(t, 1u << 30, 1u << 30))
                            for (uint32_t q = 0; q < r.second; ++q) {
                                const uint16_t seq = uint16_t(r.first + q);
                                EXPECT_EQ(came.count(seq), 0u) << "asked for " << seq << ", which came";
                                asked.insert(seq);
                            }
                    };
                    for (size_t i = 0; i < sent.size(); ++i) {
                        now = i;
                        if (lost[i]) continue;
                        const Sent& s = sent[i];
                        if (!s.repair()) came.insert(s.seq);
                        StreamResendAsk::Packet pk;
                        pk.seq = s.seq;
                        pk.frame_number = s.fn;
                        pk.m = s.m;
                        pk.k = s.k;
                        pk.index = s.index;
                        pk.word = s.word;
                        ask.OnPacket(now, pk);
                        due(now);
                    }
                    due(now + 1000);
                    // The judgement, group by group, against the decoder. A
                    // packet lost before the first that came cannot be known;
                    // nor can a plain one or a group lost whole after the last.
                    size_t first_came = 0, last_came = 0;
                    while (first_came < sent.size() && lost[first_came]) ++first_came;
                    for (size_t i = 0; i < sent.size(); ++i)
                        if (!lost[i]) last_came = i;
                    std::map<uint32_t, std::vector<size_t>> groups;
                    for (size_t i = 0; i < sent.size(); ++i)
                        if (sent[i].m) groups[sent[i].fn].push_back(i);
                    for (const auto& g : groups) {
                        std::vector<const Sent*> got;
                        for (size_t i : g.second) {
                            if (!lost[i]) got.push_back(&sent[i]);
                        }
                        const bool rebuilds = !got.empty() && GroupRebuilds(got);
                        ++checked_groups;
                        if (!rebuilds) ++asked_groups;
                        if (got.empty() && g.second.front() > last_came) continue;
                        for (size_t i : g.second) {
                            if (sent[i].repair() || !lost[i] || i < first_came) continue;
                            if (rebuilds) {
                                EXPECT_EQ(asked.count(sent[i].seq), 0u) << "asked for " << sent[i].seq
                                                                       << ", which repair rebuilds (frame " << g.first << ")";
                            } else {
                                EXPECT_EQ(asked.count(sent[i].seq), 1u) << "never asked for " << sent[i].seq
                                                                       << " (frame " << g.first << ")";
                            }
                        }
                    }
                    for (size_t i = 0; i < sent.size(); ++i) {
                        if (!sent[i].m && lost[i] && i > first_came && i < last_came) {
                            EXPECT_EQ(asked.count(sent[i].seq), 1u) << "a lost plain packet never asked for: " << sent[i].seq;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(asked_groups, 0);
    EXPECT_GT(checked_groups, asked_groups);
}

// A camera of ours leaves media out on purpose (stale media skipped to a key
// picture, a begun picture cut, a level's P-frames) and never sends it again:
// asking for it and getting nothing must not make the viewer take the camera
// for one that sends nothing again, whatever the skips and the loss; a
// camera that answers nothing is still found out once the link loses what
// it sent. Random draws over frame structures, skip points, levels, loss
// (0-30 %) and round trips; every picture shown stays whole.
TEST(StreamResend, WhatTheCameraLeftOutOnPurposeNeverCostsTheResends) {
    const Shape shapes[] = {
        {50, 1, true, false, 30000, 2500, 0},    // one slice, no key P-frames
        {50, 1, true, true, 30000, 2500, 5},     // key-picture groups of 5, whole pictures
        {100, 1, false, false, 60000, 6000, 5},  // key-picture groups, each unit alone
        {25, 30, true, false, 33000, 9000, 0},   // MTU-sized slices
        {50, 4, true, true, 40000, 3000, 10},    // four slices, groups of 10
    };
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<double> u(0, 1);
    int lossy_old = 0, skipped_runs = 0;
    for (int draw = 0; draw < 60; ++draw) {
        const size_t si = size_t(draw) % (sizeof shapes / sizeof shapes[0]);
        const double loss = draw % 6 == 0 ? 0.0 : u(rng) * 0.30;
        const double skip_rate = draw % 3 == 0 ? 0.0 : u(rng) * 0.01;  // skips begin at this share of packets
        const double level = u(rng);                                     // share of group ends left out
        const int rtt = 1 + int(u(rng) * 4);
        const bool answers = draw % 4 != 3;
        const uint32_t seed = uint32_t(rng());
        SCOPED_TRACE("draw " + std::to_string(draw) + ": shape " + std::to_string(si) + ", loss " +
                     std::to_string(loss) + ", skips " + std::to_string(skip_rate) + ", level " +
                     std::to_string(level) + ", rtt " + std::to_string(rtt) + (answers ? "" : ", answers nothing"));
        auto rnd = std::make_shared<std::mt19937>(seed);
        LeftOut left;
        left.skip_from = [rnd, skip_rate](uint64_t i) {
            // A skip right at the start too: the first I-frame cut.
            return (i == 40 && skip_rate > 0.005) || std::bernoulli_distribution(skip_rate)(*rnd);
        };
        left.level = [rnd, level](int) { return std::bernoulli_distribution(level)(*rnd); };
        auto lose = std::make_shared<std::mt19937>(seed ^ 0x5bd1e995u);
        const Result r = Play(shapes[si], 250, seed, [lose, loss](uint64_t) { return std::bernoulli_distribution(loss)(*lose); },
                              rtt, uint32_t(loss * 100 + 0.5), answers, &left);
        EXPECT_EQ(r.fault, "");
        if (r.left_out > 0) ++skipped_runs;
        if (answers) {
            EXPECT_FALSE(r.resends_off) << r.left_out << " packets left out, " << r.resends_asked << " asked, "
                                        << r.resent << " sent again";
        } else if (loss >= 0.05) {
            ++lossy_old;
            EXPECT_TRUE(r.resends_off) << "a camera that sends nothing again is asked for ever: "
                                       << r.resends_asked << " asked";
        }
    }
    EXPECT_GT(skipped_runs, 30);
    EXPECT_GT(lossy_old, 5);
}

}  // namespace
