// The link estimate against simulated links of many shapes: a camera that
// makes a stream of I-frames each second and key P-frames every fifth
// picture, a sender that leaves out frames by the estimate's level (the send
// path's own LevelFilter), paces at its rate and skips media older than its
// lag budget to the newest key picture; a bottleneck that carries a rate
// (which may step down and up) with a FIFO of a set depth in front of it
// (full, it holds the sender back: the connection layer says full); a
// one-way delay with jitter and random loss past the bottleneck; a receiver
// that reports its arrivals every 200 ms on a clock of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "p2p_arrival_report.h"
#include "p2p_link_estimate.h"
#include "p2p_msg_head.h"
#include "p2p_sys.h"

namespace {

struct Shape {
    std::string name;
    uint32_t stream_kbit;                             // the whole stream (level 0) as it goes on the wire
    std::function<uint32_t(uint64_t ms)> link_kbit;  // the bottleneck's rate over time
    uint32_t delay_ms;                                // one way, each way
    uint32_t jitter_ms = 0;                           // ± on each packet (order kept)
    bool reports = true;                              // an older receiver sends none
    // The router's queue in front of the bottleneck, in ms of its rate;
    // full, it holds the sender back.
    uint32_t router_queue_ms = 250;
    double loss = 0;  // random loss past the bottleneck (not a short link)
};

constexpr int kFps = 25;
constexpr int kGop = 25;     // an I-frame each second
constexpr int kKeyEvery = 5; // a key P-frame every fifth picture
constexpr int kTop = 4;
// Sizes in units: I-frame, key P-frame, P-frame; a GOP of 40 units.
constexpr double kIUnits = 10, kKeyUnits = 2.5, kPUnits = 1, kGopUnits = 40;

// The bytes per second each whole level needs of a stream of bps.
std::vector<uint64_t> Needs(double bps) {
    std::vector<uint64_t> needs;
    for (int level = 0; level <= kTop; ++level) {
        const double p_frames = double(kGop - kGop / kKeyEvery) - double(level * kGop / kKeyEvery);
        needs.push_back(uint64_t(bps * (kIUnits + 4 * kKeyUnits + p_frames * kPUnits) / kGopUnits));
    }
    return needs;
}

struct Outcome {
    std::vector<double> delivered;    // bytes the receiver got, by second
    std::vector<int> fine;            // the fine level at the end of each second
    std::vector<uint64_t> pacing;     // pacing at the end of each second
    std::vector<uint32_t> wait_by_s;  // the largest wait at the bottleneck in each second
    std::vector<int> pictures;        // pictures the receiver got whole, by second
    int level_drops = 0;              // the fine level coming down more than one step at once
    std::vector<double> lag_ms;       // each picture's arrival less its capture
};

Outcome Simulate(const Shape& shape, uint64_t seconds, uint32_t seed = 1) {
    LinkEstimator::Params p;
    p.ceiling_bps = uint64_t(shape.stream_kbit) * 1000 / 8 * 5;
    p.top_level = kTop;
    LinkEstimator est(p);
    LevelFilter filter;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double stream_bps = shape.stream_kbit * 1000.0 / 8;
    const double unit = stream_bps / kGopUnits;  // a GOP each second
    est.SetLevelNeeds(Needs(stream_bps));

    struct Pkt {
        uint32_t ts;       // the picture's capture time (ms)
        uint32_t pcount;   // places after its key picture
        uint32_t bytes;
        bool last;         // the picture's last packet
        uint64_t at;       // when it joined the queue it is in
    };
    std::deque<Pkt> sendq, linkq;
    std::deque<std::pair<uint64_t, Pkt>> wire;  // (arrival, packet) past the bottleneck
    struct Report {
        uint64_t at;
        uint32_t ts, arrival, bytes;
    };
    std::deque<Report> reports;
    double tokens = 0, link_credit = 0, linkq_bytes = 0;
    uint64_t frame = 0, last_report = 0, last_arrival = 0;
    uint32_t recv_bytes = 0, newest_ts = 0, newest_at = 0;
    const uint32_t recv_clock = 987654;  // the receiver's clock runs from elsewhere
    bool wait_key = false;
    uint32_t cur_ts = UINT32_MAX, lost_ts = UINT32_MAX;
    Outcome out;
    uint64_t sec_bytes = 0;
    uint32_t sec_wait = 0;
    int sec_pictures = 0, prev_fine = 0;
    // LINK_SIM_TRACE=text prints each second of the shapes whose name holds it.
    const char* want_trace = getenv("LINK_SIM_TRACE");
    const bool trace = want_trace && shape.name.find(want_trace) != std::string::npos;
    for (uint64_t t = 0; t < seconds * 1000; ++t) {
        // The camera: a picture every 40 ms.
        if (t % (1000 / kFps) == 0) {
            const int pos = int(frame % kGop);
            const uint32_t pcount = uint32_t(pos % kKeyEvery);
            const double units = pos == 0 ? kIUnits : pcount == 0 ? kKeyUnits : kPUnits;
            const double bytes = units * unit;
            if (wait_key && pos == 0) wait_key = false;  // the next I-frame
            if (!wait_key) {
                for (double b = bytes; b > 0; b -= 1200)
                    sendq.push_back({uint32_t(t), pcount, uint32_t(std::min(b, 1200.0)), b <= 1200, t});
            }
            ++frame;
        }
        // At a picture's first packet, media older than the budget is
        // skipped to the newest key picture queued (none: the next one).
        if (!sendq.empty() && sendq.front().ts != cur_ts && t - sendq.front().at > est.LagBudgetMs()) {
            size_t key = sendq.size();
            for (size_t i = 0; i < sendq.size(); ++i)
                if (sendq[i].pcount == 0 && (i == 0 || sendq[i - 1].ts != sendq[i].ts)) key = i;
            sendq.erase(sendq.begin(), sendq.begin() + long(key));
            if (sendq.empty()) wait_key = true;
        }
        // Pacing, the level, the router's room.
        const double rate = double(est.PacingBps());
        tokens = std::min(tokens + rate / 1000, rate * 0.04 + 2400);
        const double router_bytes = std::max(shape.link_kbit(t) / 8.0 * shape.router_queue_ms, 4 * 1448.0);
        while (!sendq.empty() && tokens >= 0) {
            Pkt k = sendq.front();
            if (filter.LeaveOut(est.FineLevel(), kTop, k.pcount, k.ts)) {
                sendq.pop_front();
                continue;
            }
            if (linkq_bytes + k.bytes > router_bytes) {
                est.OnFull(t);
                break;
            }
            sendq.pop_front();
            if (k.ts != cur_ts) est.SetBacklog(uint32_t(t - k.at));  // how long the picture waited to begin
            cur_ts = k.ts;
            tokens -= k.bytes;
            est.OnSent(t, k.ts, k.bytes);
            k.at = t;
            linkq.push_back(k);
            linkq_bytes += k.bytes;
        }
        // The bottleneck.
        link_credit += shape.link_kbit(t) / 8.0;
        if (linkq.empty()) link_credit = std::min(link_credit, 1500.0);
        while (!linkq.empty() && link_credit >= linkq.front().bytes) {
            Pkt k = linkq.front();
            linkq.pop_front();
            linkq_bytes -= k.bytes;
            link_credit -= k.bytes;
            sec_wait = std::max<uint32_t>(sec_wait, uint32_t(t - k.at));
            if (shape.loss > 0 && u(rng) < shape.loss) {
                lost_ts = k.ts;
                continue;
            }
            const uint64_t j = shape.jitter_ms ? rng() % (2 * shape.jitter_ms + 1) : 0;
            const uint64_t arrive = std::max(last_arrival, t + shape.delay_ms - shape.jitter_ms + j);
            last_arrival = arrive;
            wire.push_back({arrive, k});
        }
        // The receiver.
        while (!wire.empty() && wire.front().first <= t) {
            const Pkt& k = wire.front().second;
            recv_bytes += k.bytes;
            sec_bytes += k.bytes;
            newest_ts = k.ts;
            newest_at = uint32_t(recv_clock + t);
            if (k.last && k.ts != lost_ts) {
                ++sec_pictures;
                out.lag_ms.push_back(double(t - k.ts));
            }
            wire.pop_front();
        }
        if (shape.reports && recv_bytes && t - last_report >= 200) {
            last_report = t;
            const uint64_t j = shape.jitter_ms ? rng() % (shape.jitter_ms + 1) : 0;
            reports.push_back({t + shape.delay_ms + j, newest_ts, newest_at, recv_bytes});
        }
        while (!reports.empty() && reports.front().at <= t) {
            est.OnReport(t, reports.front().ts, reports.front().arrival, reports.front().bytes);
            reports.pop_front();
        }
        if (t % 20 == 0) est.Tick(t);
        if (est.FineLevel() < prev_fine - 1) ++out.level_drops;
        prev_fine = est.FineLevel();
        if (t % 1000 == 999) {
            if (trace)
                std::printf("%3llu s: got %6.0f B/s, pacing %7llu, fine %2d, wait %4u ms, queue %4u ms, %2d pictures, "
                            "link %u kbit\n",
                            (unsigned long long)(t / 1000), double(sec_bytes), (unsigned long long)est.PacingBps(),
                            est.FineLevel(), sec_wait, est.QueueMs(), sec_pictures, shape.link_kbit(t));
            out.delivered.push_back(double(sec_bytes));
            out.fine.push_back(est.FineLevel());
            out.pacing.push_back(est.PacingBps());
            out.wait_by_s.push_back(sec_wait);
            out.pictures.push_back(sec_pictures);
            sec_bytes = 0;
            sec_wait = 0;
            sec_pictures = 0;
        }
    }
    return out;
}

template <typename T>
T Pct(std::vector<T> v, double q) {
    if (v.empty()) return T();
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

double Mean(const std::vector<double>& v, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += v[i];
    return to > from ? sum / double(to - from) : 0;
}

std::function<uint32_t(uint64_t)> Steady(uint32_t kbit) {
    return [kbit](uint64_t) { return kbit; };
}

// Links short of the stream, of many shapes (stream and link rates, router
// queues from shallow to deep, long and jittery links, receivers that never
// report), a table and seeded random draws: once settled, the queue on the
// link stays short (the picture stays live), the link carries what it can
// (the stream's rate close below what it delivers, as far as the levels
// reach), pacing keeps within a band around what the link delivers, and the
// level never comes down more than one small step at once nor swings over
// more than two whole levels (no saw-tooth).
TEST(LinkEstimate, FollowsWhatShortLinksOfManyShapesDeliver) {
    std::vector<Shape> shapes = {
        {"2 over 1.5", 2700, Steady(1500), 20},
        {"2 over 1.5, queue 100 ms", 2700, Steady(1500), 20, 0, true, 100},
        {"2 over 1.5, queue 1.5 s", 2700, Steady(1500), 20, 0, true, 1500},
        {"5 over 3", 6700, Steady(3000), 20},
        {"5 over 3, queue 1.5 s", 6700, Steady(3000), 20, 0, true, 1500},
        {"2 over 1", 2700, Steady(1000), 20},
        {"2 over 1.5, 600 ms each way, jitter 50", 2700, Steady(1500), 600, 50},
        {"2 over 1.5, no reports", 2700, Steady(1500), 20, 0, false},
        {"5 over 1", 6700, Steady(1000), 20},
        {"8 over 0.6", 10000, Steady(600), 30, 10},
    };
    std::mt19937 draw(90);
    for (int i = 0; i < 12; ++i) {
        const uint32_t stream = 800 + draw() % 9000;
        const uint32_t link = uint32_t(double(stream) * (0.25 + 0.7 * double(draw() % 1000) / 1000));
        const uint32_t queue = 60 + draw() % 1500;
        const uint32_t delay = 5 + draw() % 300;
        const uint32_t jitter = draw() % 30;
        shapes.push_back({"random " + std::to_string(i) + ": " + std::to_string(stream) + " over " + std::to_string(link) +
                              ", queue " + std::to_string(queue) + ", delay " + std::to_string(delay) + " ±" +
                              std::to_string(jitter),
                          stream, Steady(link), delay, jitter, true, queue});
    }
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Outcome o = Simulate(s, 60, uint32_t(s.stream_kbit));
        const size_t from = 20;
        const double link_bps = s.link_kbit(0) * 1000.0 / 8;
        const std::vector<uint64_t> needs = Needs(s.stream_kbit * 1000.0 / 8);
        std::vector<uint32_t> waits(o.wait_by_s.begin() + long(from), o.wait_by_s.end());
        const double got = Mean(o.delivered, from, o.delivered.size());
        if (s.reports) {
            // It takes a round trip to see a queue.
            EXPECT_LE(Pct(waits, 0.95), 300u + 2 * s.delay_ms) << "the link's queue grew";
            EXPECT_LE(Pct(waits, 1.0), 1000u + 2 * s.delay_ms) << "the link's queue grew";
        } else {
            // Without reports the router's queue is what the layer bounds.
            EXPECT_LE(Pct(waits, 0.95), s.router_queue_ms + 100);
        }
        // The link is used: close below what it delivers where a level fits
        // it, else as much as skipping whole pictures leaves.
        const bool levels_reach = double(needs[kTop]) <= link_bps * 0.9;
        if (s.reports && levels_reach) {
            EXPECT_GE(got, 0.8 * link_bps) << "the link carried too little";
        } else {
            EXPECT_GE(got, 0.5 * link_bps) << "the link carried too little";
        }
        EXPECT_LE(got, 1.01 * link_bps);
        // Pacing within a band of what the link delivers.
        if (s.reports && levels_reach) {
            std::vector<uint64_t> pacing(o.pacing.begin() + long(from), o.pacing.end());
            EXPECT_GE(double(Pct(pacing, 0.05)), 0.7 * link_bps) << "pacing far below the link";
            EXPECT_LE(double(Pct(pacing, 0.95)), 1.25 * link_bps + 2000) << "pacing far above the link";
        }
        EXPECT_EQ(o.level_drops, 0) << "the level came down more than a step at once";
        if (s.reports) {
            for (size_t w = from; w + 10 <= o.fine.size(); ++w) {
                const auto mm = std::minmax_element(o.fine.begin() + long(w), o.fine.begin() + long(w + 10));
                if (*mm.second - *mm.first > 2 * LinkEstimator::kLevelSteps) {
                    ADD_FAILURE() << "the level swings from " << *mm.first << " to " << *mm.second
                                  << " steps in the 10 s from second " << w;
                    break;
                }
            }
        }
    }
}

// A link with room: nothing is left out and pacing never holds the stream
// back, with jitter a queue detection could take for a queue, with a long
// delay, and with random loss (loss without a queue is no short link: the
// repair carries it, the rate stays).
TEST(LinkEstimate, LeavesALinkWithRoomAloneWhateverItsLossJitterOrLength) {
    std::vector<Shape> shapes = {
        {"2 over 10", 2700, Steady(10000), 20},
        {"2 over 10, 1.2 s each way, jitter 50", 2700, Steady(10000), 1200, 50},
        {"8 over 20", 10000, Steady(20000), 5, 2},
        {"2 over 10, 5 % loss", 2700, Steady(10000), 20, 0, true, 250, 0.05},
        {"2 over 10, 10 % loss, jitter 20", 2700, Steady(10000), 20, 20, true, 250, 0.10},
        {"2 over 4, 30 % loss", 2700, Steady(4000), 20, 0, true, 250, 0.30},
        {"2 over 5, 600 ms each way, 10 % loss", 2700, Steady(5000), 600, 10, true, 250, 0.10},
    };
    std::mt19937 draw(91);
    for (int i = 0; i < 8; ++i) {
        const uint32_t stream = 800 + draw() % 9000;
        const uint32_t link = uint32_t(double(stream) * (1.6 + 3 * double(draw() % 1000) / 1000));
        const double loss = double(draw() % 200) / 1000;
        const uint32_t delay = 5 + draw() % 800;
        const uint32_t jitter = draw() % 50;
        shapes.push_back({"random " + std::to_string(i) + ": " + std::to_string(stream) + " over " + std::to_string(link) +
                              ", loss " + std::to_string(loss) + ", delay " + std::to_string(delay) + " ±" +
                              std::to_string(jitter),
                          stream, Steady(link), delay, jitter, true, uint32_t(60 + draw() % 1500), loss});
    }
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Outcome o = Simulate(s, 40, uint32_t(s.stream_kbit));
        for (size_t i = 5; i < o.fine.size(); ++i) EXPECT_EQ(o.fine[i], 0) << "second " << i;
        for (size_t i = 5; i < o.pacing.size(); ++i)
            EXPECT_GE(o.pacing[i], uint64_t(s.stream_kbit) * 1000 / 8) << "second " << i;
    }
}

// Links that fall and recover (steps down and up, shallow and deep queues):
// while short the queue stays short; after the link's return the stream is
// back to its whole rate within 10 s, the level coming back a step at a time.
TEST(LinkEstimate, RecoversWithinTenSecondsAfterTheLinkReturns) {
    struct Fall {
        const char* name;
        uint32_t stream, high, low, queue;
    };
    const Fall falls[] = {
        {"5 to 1.5 and back, 250 ms", 2700, 5000, 1500, 250},
        {"5 to 1.5 and back, 1.5 s", 2700, 5000, 1500, 1500},
        {"4 to 0.4 and back, 500 ms", 1800, 4000, 400, 500},
        {"20 to 4 and back, 100 ms", 10000, 20000, 4000, 100},
        {"3 to 1 and back, 600 ms each way", 2700, 3000, 1000, 250},
    };
    for (const Fall& f : falls) {
        SCOPED_TRACE(f.name);
        Shape s{f.name, f.stream, [f](uint64_t t) { return t >= 20000 && t < 50000 ? f.low : f.high; }, 20, 0, true,
                f.queue};
        if (std::string(f.name).find("600 ms") != std::string::npos) s.delay_ms = 600;
        const Outcome o = Simulate(s, 80, f.stream);
        EXPECT_EQ(o.level_drops, 0);
        bool lowered = false;
        for (size_t i = 22; i < 50; ++i) lowered = lowered || o.fine[i] > 0;
        EXPECT_TRUE(lowered) << "the short link left the level alone";
        std::vector<uint32_t> during(o.wait_by_s.begin() + 30, o.wait_by_s.begin() + 50);
        EXPECT_LE(Pct(during, 0.95), 300u + 2 * s.delay_ms);
        // No backlog played fast: at most the camera's pictures in any 3 s.
        for (size_t i = 0; i + 3 <= o.pictures.size(); ++i)
            EXPECT_LE(o.pictures[i] + o.pictures[i + 1] + o.pictures[i + 2], 3 * kFps + 2) << "seconds from " << i;
        // Back within 10 s and staying there.
        for (size_t i = 60; i < o.fine.size(); ++i) {
            EXPECT_EQ(o.fine[i], 0) << "second " << i;
            EXPECT_GE(o.delivered[i], 0.9 * f.stream * 1000 / 8) << "second " << i;
        }
    }
}

// A sender that waited (for a key picture, nothing to send) and then hands
// over a large picture at once sees a queue while it crosses the link, and
// over the last second a delivered rate far below the link's (the idle
// time): the rate the link carried while it was busy stays the measure, so
// pacing is not pulled down to a fraction of the link (a stream that cannot
// leave frames out would then fall behind and skip again and again).
TEST(LinkEstimate, AnIdleTimeDoesNotPassForASlowLink) {
    LinkEstimator::Params p;
    p.ceiling_bps = 1000000;
    LinkEstimator est(p);
    const uint32_t link = 100000;  // bytes/s
    uint32_t ts = 0, got = 0;
    uint64_t link_free = 0;        // when the bottleneck has carried what it holds
    struct Pending {
        uint32_t ts;
        uint64_t arrives;
        uint32_t bytes;
    };
    std::deque<Pending> on_link;
    uint64_t next_report = 0;
    auto send = [&](uint64_t now, uint32_t bytes) {  // a picture, in packets of 1,000 bytes at most
        ts += 40;
        for (uint32_t left = bytes; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, 1000);
            left -= n;
            est.OnSent(now, ts, n);
            link_free = std::max(link_free, now) + uint64_t(n) * 1000 / link;
            on_link.push_back({ts, link_free + 10, n});
        }
    };
    auto report = [&](uint64_t now) {
        uint32_t newest = 0;
        uint64_t newest_at = 0;
        while (!on_link.empty() && on_link.front().arrives <= now) {
            got += on_link.front().bytes;
            newest = on_link.front().ts;
            newest_at = on_link.front().arrives;
            on_link.pop_front();
        }
        if (newest && now >= next_report) {
            est.OnReport(now + 10, newest, uint32_t(newest_at) + 5000, got);
            next_report = now + 200;
        }
    };
    uint64_t t = 0;
    // 2 s of twice what the link carries: a queue that stands.
    for (; t < 2000; ++t) {
        if (t % 40 == 0) send(t, 8000);
        report(t);
        est.Tick(t);
    }
    EXPECT_LE(est.PacingBps(), uint64_t(link)) << "a standing queue lowers pacing";
    EXPECT_GE(est.LinkBps(), uint64_t(link * 0.85));
    EXPECT_LE(est.LinkBps(), uint64_t(link * 1.15));
    // The queue drains; then nothing to send for 2 s; then 60 KB at once
    // and the link's rate after it.
    for (; t < 8700; ++t) {
        if (t < 6000 && t % 40 == 0) send(t, 500);
        if (t >= 8000 && t % 40 == 0) send(t, t == 8000 ? 60000 : 4000);
        report(t);
        est.Tick(t);
    }
    EXPECT_GE(est.PacingBps(), uint64_t(link * 0.6)) << "pacing fell to a share of what an idle second delivered";
}

// A receiver reports only once asked, at most once per interval, with the
// newest packet's time stamp, its arrival and the bytes so far (counted as
// whole messages, as the device counts them).
TEST(ArrivalReports, OnlyWhenAskedAndAtTheInterval) {
    ArrivalReporter r;
    uint8_t rtp[40] = {0x90};
    uint8_t body[kStreamArrivalReportLen];
    p2p_put_be32(rtp + 4, 1000);
    EXPECT_FALSE(r.OnPacket(100, rtp, sizeof rtp, "CAM-1", 0, body)) << "not asked";
    r.Enable(200);
    ASSERT_TRUE(r.OnPacket(150, rtp, sizeof rtp, "CAM-1", 0, body));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body)), "CAM-1");
    EXPECT_EQ(p2p_le32(body + 36), 0u);
    EXPECT_EQ(p2p_le32(body + 40), 1000u);
    EXPECT_EQ(p2p_le32(body + 44), 150u);
    EXPECT_EQ(p2p_le32(body + 48), 2u * (40 + 104));
    EXPECT_EQ(p2p_le32(body + 52), 2u);
    p2p_put_be32(rtp + 4, 1040);
    EXPECT_FALSE(r.OnPacket(349, rtp, sizeof rtp, "CAM-1", 0, body));
    ASSERT_TRUE(r.OnPacket(350, rtp, sizeof rtp, "CAM-1", 0, body));
    EXPECT_EQ(p2p_le32(body + 36), 1u);
    EXPECT_EQ(p2p_le32(body + 40), 1040u);
    EXPECT_EQ(p2p_le32(body + 52), 4u);
    // An interval out of range is taken as the nearest allowed.
    ArrivalReporter fast;
    fast.Enable(1);
    EXPECT_TRUE(fast.OnPacket(1000, rtp, sizeof rtp, "C", 0, body));
    EXPECT_FALSE(fast.OnPacket(1000 + kStreamReportIntervalMin - 1, rtp, sizeof rtp, "C", 0, body));
}

}  // namespace
