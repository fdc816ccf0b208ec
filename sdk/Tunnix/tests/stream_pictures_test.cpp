// What a loss costs a live stream of an ordinary encoder (AUD and SEI on
// every picture, one or more slices per picture, no key P-frames), played
// picture by picture against the receiving stream task, with a camera that
// answers key-picture requests after a round trip: every picture shown is
// whole and has its reference shown before it, a lost packet costs about a
// round trip rather than the rest of a group of pictures, and a unit nothing
// refers to costs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "stream_picture_model.h"

namespace {

using namespace streampics;

struct ShapeCase {
    const char* name;
    Shape shape;
};

const ShapeCase kShapes[] = {
    {"1 slice, each unit alone", {50, 1, true, false, 30000, 2500}},
    {"1 slice, no AUD or SEI", {50, 1, false, false, 30000, 2500}},
    {"4 slices, each unit alone", {50, 4, true, false, 40000, 3000}},
    {"4 slices, whole pictures", {50, 4, true, true, 40000, 3000}},
    {"MTU-sized slices, each unit alone", {50, 30, true, false, 33000, 9000}},
    {"small slices, whole pictures", {25, 8, true, true, 9000, 800}},
};

std::function<bool(uint64_t)> random_loss(uint32_t seed, double p) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, p](uint64_t) { return std::bernoulli_distribution(p)(*rng); };
}

std::function<bool(uint64_t)> bursts(uint32_t seed) {
    // Gilbert-Elliott: good loses 1 %, bad 60 %; 2 % into bad, 25 % out.
    auto rng = std::make_shared<std::mt19937>(seed);
    auto bad = std::make_shared<bool>(false);
    return [rng, bad](uint64_t) {
        std::uniform_real_distribution<double> u(0, 1);
        *bad = *bad ? u(*rng) > 0.25 : u(*rng) < 0.02;
        return u(*rng) < (*bad ? 0.6 : 0.01);
    };
}

// Every picture shown is whole and follows its reference, whatever the link
// loses, for every frame structure and both ways of handing pictures in.
TEST(StreamPictures, EveryPictureShownIsWholeAndHasItsReference) {
    for (const ShapeCase& sc : kShapes) {
        for (double p : {0.01, 0.05, 0.10, 0.30, -1.0}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                for (int rtt : {0, 3, -3}) {
                    // A negative round trip: the camera also sends packets again.
                    SCOPED_TRACE(std::string(sc.name) + ", loss " + (p < 0 ? "bursts" : std::to_string(p)) +
                                 ", seed " + std::to_string(seed) + ", rtt " + std::to_string(rtt));
                    const Result r = Play(sc.shape, 300, seed, p < 0 ? bursts(seed) : random_loss(seed * 31 + 1, p),
                                          std::abs(rtt), 0, rtt < 0);
                    EXPECT_EQ(r.fault, "");
                    if (p <= 0.10 && p > 0) {
                        EXPECT_GT(r.shown, 0);
                    }
                }
            }
        }
    }
}

// Nothing lost: every picture shown.
TEST(StreamPictures, NothingLostEverythingShown) {
    for (const ShapeCase& sc : kShapes) {
        SCOPED_TRACE(sc.name);
        const Result r = Play(sc.shape, 200, 5, [](uint64_t) { return false; }, 3);
        EXPECT_EQ(r.fault, "");
        // The last picture may still be held for the next one.
        EXPECT_GE(r.shown, 199);
        EXPECT_EQ(r.requests, 0u);
    }
}

// A loss costs about a round trip: at 1 % and 5 % random loss (which the
// receiver reported, and the camera's repair follows) nearly every picture
// is shown and no run of missing pictures comes near a group of pictures
// (100 pictures, 4 s), as the receiver asks for a key picture. A camera that
// does not send packets again (an older one) costs the jitter delay the
// first loss turns on as well, until the receiver stops asking (a second).
TEST(StreamPictures, ALossCostsAboutARoundTrip) {
    const Shape shape{100, 1, true, false, 60000, 3000};
    for (bool resend : {true, false}) {
        for (double p : {0.01, 0.05}) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(std::string(resend ? "resends" : "no resends") + ", loss " + std::to_string(p) +
                             ", seed " + std::to_string(seed));
                const Result r =
                    Play(shape, 500, seed, random_loss(seed * 7 + 3, p), 3, uint32_t(p * 100 + 0.5), resend);
                EXPECT_EQ(r.fault, "");
                std::printf("%s, loss %.0f %%: %d of 500 shown, longest run lost %d, %u requests\n",
                            resend ? "resends" : "no resends", p * 100, r.shown, r.longest_gap, r.requests);
                EXPECT_GE(r.shown, p < 0.02 ? 490 : 460);
                EXPECT_LE(r.longest_gap, resend ? 12 : 12 + 500 / 40);
            }
        }
    }
}

// The SEI of every picture lost: nothing refers to it, it goes plain ahead of
// its picture's repair group under the group's frame number, and losing it
// costs no picture.
TEST(StreamPictures, LostSeiCostsNothing) {
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole pictures" : "each unit alone");
        Shape shape{50, 1, true, whole, 30000, 2500};
        uint64_t n = 0;
        // Packets carry their unit's first byte behind the 40-byte head.
        std::vector<uint64_t> sei;
        {
            // Find which packets carry an SEI by packetising once.
            std::vector<Bytes> packets;
            StreamPacketiser pk(3, 1, [&](const uint8_t* p, uint32_t len, uint32_t, uint32_t) {
                // An SEI goes plain ahead of its picture's repair group.
                if (len > 40 && (p[40] & 0x1F) == 6) sei.push_back(n);
                ++n;
                return 0;
            });
            pk.SetClock([] { return 1000u; });
            pk.SetRepair(stream_loss_usual_repair);
            uint32_t x = 9 * 2654435761u + 7;
            for (int i = 0; i < 200; ++i) {
                const Picture p = MakePicture(shape, i, i % shape.gop == 0, &x);
                Bytes au;
                for (size_t u = 0; u < p.units.size(); ++u) {
                    Bytes one{0, 0, 0, 1};
                    one.insert(one.end(), p.units[u].begin(), p.units[u].end());
                    if (whole) {
                        au.insert(au.end(), one.begin(), one.end());
                    } else {
                        pk.Packetise(one.data(), uint32_t(one.size()), u == 0 ? 40 : 0);
                    }
                }
                if (whole) pk.Packetise(au.data(), uint32_t(au.size()), 40);
            }
        }
        ASSERT_GE(sei.size(), 190u);
        const Result r = Play(shape, 200, 9,
                              [&sei](uint64_t i) { return std::binary_search(sei.begin(), sei.end(), i); }, 0);
        EXPECT_EQ(r.fault, "");
        EXPECT_GE(r.shown, 199);
    }
}

// The least repair: a group something refers to always gets some.
TEST(StreamPictures, EveryReferencedGroupIsProtected) {
    for (uint32_t cls : {5u, 6u, 7u, 8u})
        for (uint32_t m : {1u, 2u, 5u, 19u, 20u, 100u, 966u}) {
            EXPECT_GE(stream_loss_least_repair(m, cls), 1u + m / 20) << cls << " " << m;
            EXPECT_GE(stream_loss_usual_repair(m, cls), stream_loss_least_repair(m, cls));
        }
    EXPECT_EQ(stream_loss_least_repair(0, 7), 0u);
    // A picture nothing refers to gets none before a report; a receiver of
    // the line gets the line's shares (P-frames none: the loss it reports
    // is what repair left).
    for (uint32_t m : {1u, 6u, 19u}) {
        EXPECT_EQ(stream_loss_usual_repair(m, 7 | kStreamUnreferencedPicture), 0u);
        EXPECT_EQ(stream_loss_line_repair(m, 7 | kStreamUnreferencedPicture), 0u);
        EXPECT_EQ(stream_loss_line_repair(m, 7), 0u);
        EXPECT_EQ(stream_loss_line_repair(m, 6), stream_send_repair_count(m, 6));
        EXPECT_EQ(stream_loss_line_repair(m, 5), stream_send_repair_count(m, 5) + 1);
    }
}

// The gate: a damaged picture goes whole, a whole one passes, and a later
// picture closes the one held.
TEST(StreamPictures, PictureGate) {
    StreamPictureGate g;
    EXPECT_EQ(g.Next(40), StreamPictureGate::kKeep);
    EXPECT_EQ(g.Next(40), StreamPictureGate::kKeep);
    EXPECT_EQ(g.Damage(40), StreamPictureGate::kKeep);
    EXPECT_EQ(g.Next(80), StreamPictureGate::kDrop);
    EXPECT_EQ(g.Damage(120), StreamPictureGate::kPass);
    EXPECT_EQ(g.Close(), StreamPictureGate::kDrop);
    EXPECT_EQ(g.Close(), StreamPictureGate::kKeep);
    // Key requests: at once, then not again within the round trip (at least
    // 200 ms, at most 1 s), and anew after a key frame came.
    StreamKeyAsk a;
    EXPECT_FALSE(a.ShouldAsk(0, 100, false));
    EXPECT_TRUE(a.ShouldAsk(10, 100, true));
    EXPECT_FALSE(a.ShouldAsk(150, 100, true));
    EXPECT_TRUE(a.ShouldAsk(215, 100, true));
    EXPECT_FALSE(a.ShouldAsk(1000, 5000, true));
    EXPECT_TRUE(a.ShouldAsk(1216, 5000, true));
    a.KeyCame();
    EXPECT_TRUE(a.ShouldAsk(1217, 100, true));
}

}  // namespace

// Bursts as the connection layer's fault plan makes them (Gilbert-Elliott
// with a bad state that loses every packet, left with chance 1/burst,
// entered so that the share lost stays p), over a camera of slices cut at
// the packet size whose I-frames span many repair groups: every picture
// shown is whole and follows its reference.
std::function<bool(uint64_t)> plan_bursts(uint32_t seed, double p, double burst) {
    auto rng = std::make_shared<std::mt19937>(seed);
    auto bad = std::make_shared<bool>(false);
    const double leave = 1.0 / burst, enter = p * leave / (1.0 - p);
    return [rng, bad, leave, enter](uint64_t) {
        std::uniform_real_distribution<double> u(0, 1);
        *bad = *bad ? u(*rng) >= leave : u(*rng) < enter;
        return *bad;
    };
}

TEST(StreamPictures, BurstsOverManyGroupPicturesShowOnlyWholePictures) {
    const ShapeCase shapes[] = {
        {"MTU-sized slices, large I-frames, each unit alone", {25, 120, true, false, 160000, 12000}},
        {"MTU-sized slices, large I-frames, whole pictures", {25, 120, true, true, 160000, 12000}},
        {"many slices, no AUD or SEI", {25, 90, false, false, 120000, 9000}},
    };
    for (const ShapeCase& sc : shapes) {
        for (double p : {0.06, 0.11, 0.2}) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                for (int rtt : {0, 3, -3}) {
                    SCOPED_TRACE(std::string(sc.name) + ", loss " + std::to_string(p) + " in bursts of 3, seed " +
                                 std::to_string(seed) + ", rtt " + std::to_string(rtt));
                    const Result r = Play(sc.shape, 150, seed, plan_bursts(seed * 17 + 5, p, 3.0), std::abs(rtt),
                                          uint32_t(p * 100 + 0.5), rtt < 0);
                    EXPECT_EQ(r.fault, "");
                }
            }
        }
    }
}

// A run of losses that takes whole repair groups (a long burst, or a
// sender that skipped to a key picture) anywhere around an IDR of many
// groups: a group after the run that does not begin its picture never gets
// its picture shown without the slices lost before it, and nothing after a
// picture lost is shown before a key picture.
TEST(StreamPictures, ARunOfLostGroupsNeverShowsThePictureItCutInto) {
    for (bool whole : {false, true}) {
        const Shape shape{25, 120, true, whole, 160000, 12000};
        int faults = 0;
        for (uint64_t s = 2800; s < 4200 && faults < 5; s += 10) {
            for (uint64_t len : {70u, 140u, 200u}) {
                const Result r = Play(shape, 40, 3, [s, len](uint64_t i) { return i >= s && i < s + len; }, 3);
                if (!r.fault.empty()) {
                    ADD_FAILURE() << (whole ? "whole pictures" : "each unit alone") << ", packets " << s << " to "
                                  << s + len << " lost: " << r.fault;
                    ++faults;
                }
            }
        }
    }
}

// A camera that sends lost packets again when asked: a loss repair cannot
// mend costs no picture once the receiver's jitter delay is on (from the
// first loss that cost one), as long as the round trip fits in that delay,
// for every frame structure, random loss up to 10 % and bursts; the receiver
// asks for a key picture only when a resend was lost again or came too late.
TEST(StreamPictures, ALostPacketSentAgainCostsNoPicture) {
    const ShapeCase shapes[] = {
        {"1 slice, each unit alone", {50, 1, true, false, 30000, 2500}},
        {"4 slices, whole pictures", {50, 4, true, true, 40000, 3000}},
        {"MTU-sized slices, each unit alone", {50, 30, true, false, 33000, 9000}},
        {"MTU-sized slices, large I-frames, each unit alone", {25, 120, true, false, 160000, 12000}},
    };
    for (const ShapeCase& sc : shapes) {
        for (double p : {0.01, 0.05, 0.10, -0.06, -0.11}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                SCOPED_TRACE(std::string(sc.name) + ", loss " + (p < 0 ? "in bursts of 3, " : "") +
                             std::to_string(std::abs(p)) + ", seed " + std::to_string(seed));
                const uint32_t reported = uint32_t(std::abs(p) * 100 + 0.5);
                const Result r = Play(sc.shape, 300, seed,
                                      p < 0 ? plan_bursts(seed * 17 + 5, -p, 3.0) : random_loss(seed * 31 + 1, p), 3,
                                      reported, true);
                EXPECT_EQ(r.fault, "");
                std::printf("%s, loss %.2f: %d of 300 shown, longest run lost %d, %u key requests, %llu asked, "
                            "%llu sent again\n",
                            sc.name, p, r.shown, r.longest_gap, r.requests,
                            static_cast<unsigned long long>(r.resends_asked), static_cast<unsigned long long>(r.resent));
                EXPECT_GT(r.resent, 0u);
                // The first loss that costs a picture turns the jitter delay
                // on: it costs a key picture's round trip (a request and its
                // repeat), and none after it does.
                if (p > 0) {
                    EXPECT_LE(r.requests, 2u);
                    EXPECT_GE(r.shown, 295);
                } else {
                    // A burst may take a packet sent again as well.
                    EXPECT_GE(r.shown, 270);
                }
            }
        }
    }
}

// 30 % random loss, a camera that sends packets again when asked and sizes
// its repair by the loss reported: nearly every picture is shown, those of
// key-picture groups whose last P-frame nothing refers to (and gets no
// least repair) too: the first picture such a loss costs turns on the wait
// for what is asked again, as a group that failed its repair does.
TEST(StreamPictures, ThirtyPercentLossWithResendsShowsNearlyEveryPicture) {
    const ShapeCase shapes[] = {
        {"key-picture groups of 5, each unit alone", {50, 1, true, false, 30000, 2500, 5}},
        {"key-picture groups of 5, 4 slices, whole pictures", {50, 4, true, true, 40000, 3000, 5}},
        {"MTU-sized slices, each unit alone", {25, 30, true, false, 33000, 9000, 0}},
    };
    for (const ShapeCase& sc : shapes) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(std::string(sc.name) + ", seed " + std::to_string(seed));
            const Result r = Play(sc.shape, 300, seed, random_loss(seed * 13 + 2, 0.30), 2, 30, true);
            EXPECT_EQ(r.fault, "");
            EXPECT_GE(r.shown, 285) << r.resends_asked << " asked, " << r.resent << " sent again";
            EXPECT_FALSE(r.resends_off);
        }
    }
}

// The whole-picture rule over the space a camera and a link make: 1 to 4
// slices per picture (now and then MTU-sized ones), handed in whole or unit
// by unit, with or without AUD and SEI, key-picture groups or none, loss at
// random, in bursts or in runs anywhere (the start included), round trips,
// a camera that sends packets again or not, skips and levels it leaves out
// on purpose, and a receiver whose threads run every few milliseconds or once
// a picture. Every picture shown is whole and follows its reference. CI
// plays the seeds and a fixed set of draws; PICTURE_DRAWS=N draws N more at
// random (the seed is shown; PICTURE_SEED plays it again, PICTURE_ONLY=i
// draw i of it alone).
namespace {

struct PictureDraw {
    Shape shape;
    int pictures = 150;
    int loss_kind = 0;  // 0 none, 1 random, 2 bursts, 3 runs
    double p = 0, burst = 1;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // packets [from, to) lost
    int rtt = 0;
    bool resend = false;
    bool skips = false;
    double level = 0;
    uint64_t tick = 0;  // ms between the receiver's rounds (0: once a picture)
    std::vector<std::pair<uint64_t, uint64_t>> stalls;  // the receiver stands still (ms, with tick)
    uint32_t seed = 1;
};

std::string Describe(const PictureDraw& d) {
    std::string s = "gop " + std::to_string(d.shape.gop) + " group " + std::to_string(d.shape.group) + " slices " +
                    std::to_string(d.shape.slices) + (d.shape.whole ? " whole" : " units") +
                    (d.shape.aud_sei ? " aud+sei" : "") + " I " + std::to_string(d.shape.i_bytes) + " P " +
                    std::to_string(d.shape.p_bytes) + " rtt " + std::to_string(d.rtt) +
                    (d.resend ? " resends" : "") + (d.skips ? " skips" : "") + " level " +
                    std::to_string(d.level).substr(0, 4) + " tick " + std::to_string(d.tick) + " seed " +
                    std::to_string(d.seed) + " loss ";
    if (d.loss_kind == 1) s += "random " + std::to_string(d.p).substr(0, 5);
    if (d.loss_kind == 2) s += "bursts " + std::to_string(d.p).substr(0, 5) + "/" + std::to_string(d.burst).substr(0, 4);
    if (d.loss_kind == 3)
        for (const auto& r : d.runs) s += std::to_string(r.first) + "-" + std::to_string(r.second) + " ";
    if (!d.stalls.empty()) s += " stalls";
    for (const auto& st : d.stalls) s += " " + std::to_string(st.first) + "-" + std::to_string(st.second);
    return s;
}

PictureDraw RandomPictureDraw(std::mt19937& rng) {
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&rng](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    PictureDraw d;
    const int gops[] = {10, 25, 50, 100};
    d.shape.gop = gops[pick(0, 3)];
    const int groups[] = {0, 0, 2, 5, 10};
    d.shape.group = groups[pick(0, 4)];
    d.shape.slices = pick(0, 7) == 0 ? pick(8, 40) : pick(1, 4);
    d.shape.aud_sei = pick(0, 3) != 0;
    d.shape.whole = pick(0, 1) == 0;
    d.shape.i_bytes = size_t(pick(2, 160)) * 1000;
    d.shape.p_bytes = size_t(pick(1, 12)) * 1000;
    d.loss_kind = pick(0, 3);
    if (d.loss_kind == 1) d.p = pick(0, 2) == 0 ? real(0.1, 0.4) : real(0.002, 0.1);
    if (d.loss_kind == 2) {
        d.p = real(0.02, 0.25);
        d.burst = real(1.5, 8);
    }
    if (d.loss_kind == 3) {
        // Runs of lost packets, often in the first pictures (the start).
        uint64_t at = pick(0, 1) == 0 ? uint64_t(pick(0, 60)) : uint64_t(pick(0, 400));
        for (int n = pick(1, 4); n > 0; --n) {
            const uint64_t len = uint64_t(pick(0, 2) == 0 ? pick(1, 3) : pick(1, 200));
            d.runs.push_back({at, at + len});
            at += len + uint64_t(pick(1, 300));
        }
    }
    d.rtt = pick(0, 6);
    d.resend = pick(0, 1) == 0;
    d.skips = pick(0, 4) == 0;
    d.level = d.shape.group > 0 && pick(0, 2) == 0 ? real(0, 1) : 0;
    d.tick = pick(0, 1) == 0 ? 0 : uint64_t(pick(1, 20));
    if (d.tick > 0 && pick(0, 2) == 0) {
        const uint64_t at = uint64_t(pick(0, 4000));
        d.stalls.push_back({at, at + uint64_t(pick(100, 2000))});
    }
    d.seed = uint32_t(rng());
    return d;
}

std::string PlayDraw(const PictureDraw& d) {
    auto rnd = std::make_shared<std::mt19937>(d.seed ^ 0x9e3779b9u);
    std::function<bool(uint64_t)> loss = [](uint64_t) { return false; };
    if (d.loss_kind == 1) loss = random_loss(d.seed * 31 + 1, d.p);
    if (d.loss_kind == 2) loss = plan_bursts(d.seed * 17 + 5, d.p, d.burst);
    if (d.loss_kind == 3) {
        const auto runs = d.runs;
        loss = [runs](uint64_t i) {
            return std::any_of(runs.begin(), runs.end(), [i](const auto& r) { return i >= r.first && i < r.second; });
        };
    }
    LeftOut left;
    if (d.skips) left.skip_from = [rnd](uint64_t) { return std::bernoulli_distribution(0.004)(*rnd); };
    if (d.level > 0) left.level = [rnd, l = d.level](int) { return std::bernoulli_distribution(l)(*rnd); };
    Viewer viewer;
    viewer.tick_ms = d.tick;
    viewer.stalls = d.stalls;
    const uint32_t reported = d.loss_kind == 1 || d.loss_kind == 2 ? uint32_t(d.p * 100 + 0.5) : 0;
    const Result r = Play(d.shape, d.pictures, d.seed, loss, d.rtt, d.resend ? reported : 0, d.resend,
                          d.skips || d.level > 0 ? &left : nullptr, d.tick ? &viewer : nullptr);
    return r.fault;
}

}  // namespace

TEST(StreamPictures, EveryPictureShownIsWholeOverRandomDraws) {
    std::vector<PictureDraw> draws;
    // Seeds: two slices per picture handed in whole, in key-picture groups
    // whose last P-frame nothing refers to (it travels plain, without
    // repair): the loss of its second slice, right before the next
    // picture, at the start when the stream has not yet shown that its
    // pictures have several slices.
    {
        PictureDraw d;
        d.shape = {50, 2, true, true, 101000, 2000, 5};
        d.rtt = 5;
        d.loss_kind = 3;
        d.runs = {{158, 159}};
        d.seed = 214;
        draws.push_back(d);
        d.tick = 5;
        draws.push_back(d);
        // The same with its pictures handed in unit by unit and big
        // I-frames: the camera's skips cut an I-frame after its first
        // slice's group, and the pictures in between (gathered into one
        // group with the ends-picture mark) showed nothing of their slices.
        d = PictureDraw();
        d.shape = {25, 2, true, false, 124000, 11000, 0};
        d.rtt = 4;
        d.skips = true;
        d.tick = 4;
        d.seed = 237503821u;
        draws.push_back(d);
        // A run of losses at the start, skips, key-picture groups.
        d = PictureDraw();
        d.shape = {50, 2, true, false, 128000, 8000, 10};
        d.rtt = 2;
        d.skips = true;
        d.loss_kind = 3;
        d.runs = {{31, 129}};
        d.seed = 1644185317u;
        draws.push_back(d);
    }
    const char* env = std::getenv("PICTURE_DRAWS");
    const int random_draws = env ? std::atoi(env) : 150;
    const char* seed_env = std::getenv("PICTURE_SEED");
    const uint32_t seed = seed_env ? uint32_t(std::atoll(seed_env)) : env ? std::random_device{}() : 20261217u;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int i = 0; i < random_draws; ++i) draws.push_back(RandomPictureDraw(rng));
    int failed = 0;
    const char* only = std::getenv("PICTURE_ONLY");  // plays that draw alone
    for (size_t i = 0; i < draws.size(); ++i) {
        if (only && std::to_string(i) != only) continue;
        const std::string fault = PlayDraw(draws[i]);
        if (!fault.empty() && ++failed <= 20) ADD_FAILURE() << "draw " << i << " (" << Describe(draws[i]) << "): " << fault;
    }
    EXPECT_EQ(0, failed) << "of " << draws.size() << " draws";
}

// The loss ends and the jitter delay the receiver held media for falls
// (from 500 ms, or from a resend wait when the camera is judged one that
// never resends): what it held on purpose goes out at most a little faster
// than the camera made it (kStreamHoldFallShare), never at once. Drawn over
// picture sizes, key-picture periods, loss, round trips and when the loss
// ends; the start (the first picture and what waited behind it) aside.
TEST(StreamPictures, AFallingJitterDelayDrainsAtTheCamerasPace) {
    const int paced = 25 + int(25 / (kStreamHoldFallShare - 1)) + 2;
    std::mt19937 rng(103);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int failed = 0;
    for (int i = 0; i < 16; ++i) {
        Shape shape;
        const int gops[] = {25, 50, 100};
        shape.gop = gops[pick(0, 2)];
        const int groups[] = {0, 5, 10, 25};
        shape.group = groups[pick(0, 3)];
        shape.slices = pick(0, 3) == 0 ? pick(2, 4) : 1;
        shape.whole = pick(0, 2) == 0;
        shape.i_bytes = size_t(pick(8, 160)) * 1000;
        shape.p_bytes = size_t(pick(1, 12)) * 1000;
        const double p = pick(10, 100) / 1000.0;
        const bool resend = i == 0 || pick(0, 1) == 1;
        const int rtt = pick(1, 6);
        Viewer viewer;
        viewer.clean_from_ms = i == 0 ? 3000 : uint64_t(pick(1000, 12000));
        uint32_t x = uint32_t(i) * 2654435761u + 11;
        auto loss = [p, x](uint64_t) mutable {
            x = x * 1103515245u + 12345u;
            return double((x >> 8) % 100000) / 100000.0 < p;
        };
        const Result r = Play(shape, 500, uint32_t(i + 1), loss, rtt, resend ? 5 : 0, resend, nullptr, &viewer);
        std::string fault = r.fault;
        for (size_t b = 0, a = 0; fault.empty() && b < r.handed.size(); ++b) {
            while (r.handed[b].at >= r.handed[a].at + 1000) ++a;
            if (uint64_t(r.handed[a].picture) * 40 >= r.handed[0].at && int(b - a + 1) > paced)
                fault = std::to_string(b - a + 1) + " pictures handed out within a second up to " +
                        std::to_string(r.handed[b].at) + " ms";
        }
        if (!fault.empty() && ++failed <= 5)
            ADD_FAILURE() << "draw " << i << " (gop " << shape.gop << " group " << shape.group << " slices "
                          << shape.slices << " I " << shape.i_bytes << " loss " << std::to_string(p).substr(0, 5) << " rtt " << rtt * 40
                          << (resend ? " resends" : "") << " clean from " << viewer.clean_from_ms << "): " << fault;
    }
    EXPECT_EQ(0, failed);
}
