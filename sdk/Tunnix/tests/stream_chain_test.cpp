// The receiving stream task never shows a picture whose reference chain is
// broken, whatever the link loses: every frame shown has every frame it
// refers to shown before it. Played over many loss patterns, for a camera
// with key P-frames (which refer to their group's I-frame) and for an
// encoder without them (every P-frame refers to the one before).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "stream_chain_model.h"

namespace {

using namespace streamchain;

// A loss pattern: which packets of a stream the link loses.
struct Pattern {
    const char* name;
    // Builds the loss of every packet for a seed.
    std::function<std::vector<bool>(const std::vector<SentPacket>&, std::mt19937*)> make;
    double least_shown;  // share of the frames that must still be shown (the check is not vacuous)
};

std::vector<bool> random_loss(const std::vector<SentPacket>& pk, std::mt19937* rng, double p) {
    std::bernoulli_distribution lose(p);
    std::vector<bool> out(pk.size());
    for (size_t i = 0; i < pk.size(); ++i) out[i] = lose(*rng);
    return out;
}

// Whole frames left out: with chance p each frame of the listed classes
// loses every packet (the sender's full queue, a frame the link lost whole).
std::vector<bool> whole_frames(const std::vector<SentPacket>& pk, std::mt19937* rng, double p,
                               std::vector<uint32_t> classes) {
    std::bernoulli_distribution lose(p);
    std::vector<bool> out(pk.size());
    int frame = -1;
    bool gone = false;
    for (size_t i = 0; i < pk.size(); ++i) {
        if (pk[i].frame != frame) {
            frame = pk[i].frame;
            bool listed = false;
            for (uint32_t c : classes) listed = listed || c == pk[i].frame_class;
            gone = listed && lose(*rng);
        }
        out[i] = gone;
    }
    return out;
}

std::vector<bool> either(std::vector<bool> a, const std::vector<bool>& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = a[i] || b[i];
    return a;
}

const Pattern kPatterns[] = {
    {"random 2 %", [](const std::vector<SentPacket>& pk, std::mt19937* r) { return random_loss(pk, r, 0.02); }, 0.3},
    {"random 10 %", [](const std::vector<SentPacket>& pk, std::mt19937* r) { return random_loss(pk, r, 0.10); }, 0},
    {"random 30 %", [](const std::vector<SentPacket>& pk, std::mt19937* r) { return random_loss(pk, r, 0.30); }, 0},
    {"bursts",
     [](const std::vector<SentPacket>& pk, std::mt19937* r) {
         // Two states: good (loses 1 %), bad (loses 70 %).
         std::uniform_real_distribution<double> u(0, 1);
         std::vector<bool> out(pk.size());
         bool bad = false;
         for (size_t i = 0; i < pk.size(); ++i) {
             bad = bad ? u(*r) > 0.2 : u(*r) < 0.02;
             out[i] = u(*r) < (bad ? 0.7 : 0.01);
         }
         return out;
     },
     0},
    {"sender's drop levels",
     [](const std::vector<SentPacket>& pk, std::mt19937* r) {
         // The send thread leaves out the P-frames furthest from their key
         // frame, its level changing now and then (from 0 at the start), on
         // a link that loses 1 %.
         std::uniform_int_distribution<int> lv(0, 4);
         std::vector<bool> out = random_loss(pk, r, 0.01);
         int level = 0;
         for (size_t i = 0; i < pk.size(); ++i) {
             if (i % 400 == 399) level = lv(*r);
             const int pc = int(pk[i].pcount);
             if (level >= 1 && pk[i].frame_class == 7 && pc >= 5 - level && pc <= 4) out[i] = true;
         }
         return out;
     },
     0.05},
    {"whole frames of every class",
     [](const std::vector<SentPacket>& pk, std::mt19937* r) { return whole_frames(pk, r, 0.05, {5, 6, 7, 8}); }, 0},
    {"I-frames lost whole",
     [](const std::vector<SentPacket>& pk, std::mt19937* r) {
         return either(whole_frames(pk, r, 0.5, {5}), random_loss(pk, r, 0.01));
     },
     0.1},
    {"key frames lost whole",
     [](const std::vector<SentPacket>& pk, std::mt19937* r) {
         return either(whole_frames(pk, r, 0.3, {5, 6}), whole_frames(pk, r, 0.1, {7}));
     },
     0},
    {"outages",
     [](const std::vector<SentPacket>& pk, std::mt19937* r) {
         // A full queue: runs of packets lost together, of up to 300.
         std::uniform_int_distribution<size_t> len(1, 300), gap(50, 1500);
         std::vector<bool> out(pk.size());
         for (size_t i = gap(*r); i < pk.size(); i += gap(*r))
             for (size_t n = len(*r); n > 0 && i < pk.size(); --n, ++i) out[i] = true;
         return out;
     },
     0.1},
};

// A camera of the line: its key P-frames do not name their I-frame.
void forget_named_i(std::vector<SentPacket>* packets) {
    for (SentPacket& p : *packets)
        if (p.frame_class == 6 && p.rtp.size() >= 24) std::fill(p.rtp.begin() + 18, p.rtp.begin() + 24, uint8_t(0));
}

TEST(StreamChain, EveryPictureShownHasItsReferencesShownBeforeIt) {
    // Key P-frames that name their I-frame, key P-frames that do not, none.
    for (int kind : {0, 1, 2}) {
        const bool key_p = kind < 2;
        for (const Pattern& pattern : kPatterns) {
            for (uint32_t seed = 1; seed <= 6; ++seed) {
                SCOPED_TRACE(std::string(kind == 0   ? "key P-frames naming their I-frame, "
                                         : kind == 1 ? "key P-frames of the line, "
                                                     : "no key P-frames, ") +
                             pattern.name + ", seed " + std::to_string(seed));
                std::vector<Frame> frames = MakeStream(key_p, 300, 25, seed);
                std::vector<SentPacket> packets = Packetise(&frames);
                if (kind == 1) forget_named_i(&packets);
                std::mt19937 rng(seed * 977 + (key_p ? 1 : 0));
                const std::vector<bool> lost = pattern.make(packets, &rng);
                Receiver rx;
                ASSERT_TRUE(rx.ok());
                const Outcome got = rx.Play(frames, packets, [&](size_t i) { return lost[i]; });
                EXPECT_EQ(got.fault, "");
                EXPECT_GE(double(got.shown.size()), pattern.least_shown * double(frames.size()));
            }
        }
    }
}

// Without loss every frame is shown (all but the last few, which the
// receiver holds until a later frame closes them).
TEST(StreamChain, NothingLostEverythingShown) {
    for (bool key_p : {true, false}) {
        std::vector<Frame> frames = MakeStream(key_p, 200, 25, 3);
        const std::vector<SentPacket> packets = Packetise(&frames);
        Receiver rx;
        ASSERT_TRUE(rx.ok());
        const Outcome got = rx.Play(frames, packets, [](size_t) { return false; });
        EXPECT_EQ(got.fault, "");
        EXPECT_GE(got.shown.size(), frames.size() - 2);
    }
}

}  // namespace
