// The link estimate against simulated links: a sender that makes a stream
// of key pictures and P-frames (a key picture every fifth), paces it at the
// estimate's rate and leaves out frames by its level; a bottleneck that
// carries a set rate with a FIFO in front of it (a router's queue, as deep
// as it gets), a one-way delay with jitter; a receiver that reports its
// arrivals every 200 ms on a clock of its own. What must hold: the queue on
// the link stays short (the picture stays live), the link is used, the level
// moves one step at a time and settles (no saw-tooth), and after the link
// recovers the stream is back to full rate within 10 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "p2p_arrival_report.h"
#include "p2p_link_estimate.h"
#include "p2p_msg_head.h"
#include "p2p_sys.h"

namespace {

struct Shape {
    const char* name;
    uint32_t stream_kbit;
    std::function<uint32_t(uint64_t ms)> link_kbit;  // the bottleneck's rate over time
    uint32_t delay_ms;                                // one way, each way
    uint32_t jitter_ms;                               // ± on each packet (order kept)
    bool reports = true;                              // an older receiver sends none
    // The router's queue in front of the bottleneck, in ms of its rate
    // (250: the bench's); full, it holds the sender back (the connection
    // layer says it is full).
    uint32_t router_queue_ms = 250;
};

struct Outcome {
    std::vector<uint32_t> queue_ms;   // the bottleneck's wait of each packet that left it, by second
    std::vector<double> delivered;    // bytes per second the receiver got, by second
    std::vector<int> level;           // the level at the end of each second
    std::vector<uint64_t> pacing;     // pacing at the end of each second
    int level_jumps = 0;              // level changes of more than one step down at once
    std::vector<uint32_t> wait_by_s;  // the largest wait at the bottleneck in each second
};

Outcome Simulate(const Shape& shape, uint64_t seconds, uint32_t seed = 1) {
    LinkEstimator::Params p;
    p.ceiling_bps = uint64_t(shape.stream_kbit) * 1000 / 8 * 5;
    p.top_level = 4;
    LinkEstimator est(p);
    std::mt19937 rng(seed);
    const double stream_bps = shape.stream_kbit * 1000.0 / 8;
    const double unit = stream_bps * 0.04;  // five frames: one key of 2.5 units, four P of 0.625
    const double shares[5] = {1.0, 0.875, 0.75, 0.625, 0.5};
    std::vector<uint64_t> needs;
    for (double s : shares) needs.push_back(uint64_t(stream_bps * s));
    est.SetLevelNeeds(needs);

    struct Pkt {
        uint32_t ts;
        uint32_t bytes;
        uint64_t at;  // when it joined the queue it is in
    };
    std::deque<Pkt> sendq, linkq;
    std::deque<std::pair<uint64_t, Pkt>> wire;      // (arrival time, packet) past the bottleneck
    std::deque<std::pair<uint64_t, uint32_t[3]>> reports;  // (arrival at the sender, ts/arrival/bytes)
    double tokens = 0, link_credit = 0;
    uint64_t frame = 0, last_report = 0;
    uint32_t recv_bytes = 0, newest_ts = 0, newest_at = 0;
    const uint32_t recv_clock = 987654;  // the receiver's clock runs from elsewhere
    uint64_t last_arrival = 0;
    Outcome out;
    uint64_t sec_bytes = 0;
    uint32_t sec_wait = 0;
    int prev_level = 0;
    for (uint64_t t = 0; t < seconds * 1000; ++t) {
        // The camera: a picture every 40 ms.
        if (t % 40 == 0) {
            const int pcount = int(frame % 5);
            const int level = est.Level();
            const bool left_out = level >= 1 && pcount >= 5 - level;
            const double bytes = pcount == 0 ? 2.5 * unit : 0.625 * unit;
            if (!left_out) {
                for (double b = bytes; b > 0; b -= 1200) sendq.push_back({uint32_t(t), uint32_t(std::min(b, 1200.0)), t});
            }
            ++frame;
        }
        // Media older than the budget is skipped (whole pictures).
        while (!sendq.empty() && t - sendq.front().at > est.LagBudgetMs()) sendq.pop_front();
        // Pacing.
        const double rate = double(est.PacingBps());
        tokens = std::min(tokens + rate / 1000, rate * 0.04 + 2400);
        const double router_bytes = shape.link_kbit(t) / 8.0 * shape.router_queue_ms + 2400;
        double queued = 0;
        for (const Pkt& k : linkq) queued += k.bytes;
        while (!sendq.empty() && tokens >= 0) {
            if (queued + sendq.front().bytes > router_bytes) {
                est.OnFull(t);
                break;
            }
            queued += sendq.front().bytes;
            Pkt k = sendq.front();
            sendq.pop_front();
            tokens -= k.bytes;
            est.OnSent(t, k.ts, k.bytes);
            k.at = t;
            linkq.push_back(k);
        }
        // The bottleneck.
        link_credit += shape.link_kbit(t) * 1000.0 / 8 / 1000;
        if (linkq.empty()) link_credit = std::min(link_credit, 1500.0);
        while (!linkq.empty() && link_credit >= linkq.front().bytes) {
            Pkt k = linkq.front();
            linkq.pop_front();
            link_credit -= k.bytes;
            sec_wait = std::max<uint32_t>(sec_wait, uint32_t(t - k.at));
            const uint64_t j = shape.jitter_ms ? rng() % (2 * shape.jitter_ms + 1) : 0;
            const uint64_t arrive = std::max(last_arrival, t + shape.delay_ms - shape.jitter_ms + j);
            last_arrival = arrive;
            wire.push_back({arrive, k});
        }
        // The receiver.
        while (!wire.empty() && wire.front().first <= t) {
            recv_bytes += wire.front().second.bytes;
            sec_bytes += wire.front().second.bytes;
            newest_ts = wire.front().second.ts;
            newest_at = uint32_t(recv_clock + t);
            wire.pop_front();
        }
        if (shape.reports && recv_bytes && t - last_report >= 200) {
            last_report = t;
            std::pair<uint64_t, uint32_t[3]> r;
            r.first = t + shape.delay_ms;
            r.second[0] = newest_ts;
            r.second[1] = newest_at;
            r.second[2] = recv_bytes;
            reports.push_back(r);
        }
        while (!reports.empty() && reports.front().first <= t) {
            est.OnReport(t, reports.front().second[0], reports.front().second[1], reports.front().second[2]);
            reports.pop_front();
        }
        if (t % 20 == 0) est.Tick(t);
        if (est.Level() < prev_level - 1) ++out.level_jumps;
        prev_level = est.Level();
        if (t % 1000 == 999) {
            out.delivered.push_back(double(sec_bytes));
            out.level.push_back(est.Level());
            out.pacing.push_back(est.PacingBps());
            out.wait_by_s.push_back(sec_wait);
            sec_bytes = 0;
            sec_wait = 0;
        }
    }
    return out;
}

uint32_t P95(std::vector<uint32_t> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

std::function<uint32_t(uint64_t)> Steady(uint32_t kbit) {
    return [kbit](uint64_t) { return kbit; };
}

// Links short of bandwidth, long and jittery ones: once settled the wait at
// the bottleneck stays short, the link carries most of what it can, and the
// level neither jumps down nor keeps swinging.
TEST(LinkEstimate, KeepsTheLinkQueueShortOnLinksOfManyShapes) {
    const Shape shapes[] = {
        {"2 over 1.5", 2000, Steady(1500), 20, 0},
        {"5 over 3", 5000, Steady(3000), 20, 0},
        {"2 over 1", 2000, Steady(1000), 20, 0},
        {"5 over 1", 5000, Steady(1000), 20, 0},
        {"2 over 1.5, 600 ms each way, jitter 50", 2000, Steady(1500), 600, 50},
        {"2 over 1.5, no reports", 2000, Steady(1500), 20, 0, false},
        {"8 over 0.6", 8000, Steady(600), 30, 10},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Outcome o = Simulate(s, 60);
        std::vector<uint32_t> late(o.wait_by_s.begin() + 20, o.wait_by_s.end());
        const uint32_t link_bps = s.link_kbit(0) * 1000 / 8;
        double got = 0;
        for (size_t i = 20; i < o.delivered.size(); ++i) got += o.delivered[i];
        got /= double(o.delivered.size() - 20);
        if (s.reports) {
            EXPECT_LE(P95(late), 400u) << "the link's queue grew";
        } else {
            // Without reports the link's own queue is what the layer bounds.
            EXPECT_LE(P95(late), LinkEstimator::Params().lag_budget_ms + 1000u);
        }
        EXPECT_GE(got, 0.55 * link_bps) << "the link carried too little";
        EXPECT_EQ(o.level_jumps, 0);
        int changes = 0;
        for (size_t i = 31; i < o.level.size(); ++i) changes += o.level[i] != o.level[i - 1] ? 1 : 0;
        if (s.reports) {
            EXPECT_LE(changes, 10) << "the level keeps swinging";
        }
    }
}

// A link with room: nothing is left out and pacing never holds the stream
// back, also with jitter that a queue detection could take for a queue.
TEST(LinkEstimate, LeavesALinkWithRoomAlone) {
    const Shape shapes[] = {
        {"2 over 10", 2000, Steady(10000), 20, 0},
        {"2 over 10, 1.2 s each way, jitter 50", 2000, Steady(10000), 1200, 50},
        {"8 over 20", 8000, Steady(20000), 5, 2},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const Outcome o = Simulate(s, 40);
        for (size_t i = 5; i < o.level.size(); ++i) EXPECT_EQ(o.level[i], 0) << "second " << i;
        for (size_t i = 5; i < o.pacing.size(); ++i)
            EXPECT_GE(o.pacing[i], uint64_t(s.stream_kbit) * 1000 / 8) << "second " << i;
    }
}

// 5 Mbit/s, then 1.5 for 30 s, then 5 again: the stream is back to its
// whole rate within 10 s of the recovery, one level step at a time.
TEST(LinkEstimate, RecoversWithinTenSecondsWithoutJumps) {
    Shape s{"5, 1.5, 5", 2000, [](uint64_t t) { return t >= 20000 && t < 50000 ? 1500u : 5000u; }, 20, 0};
    s.stream_kbit = 2000;
    const Outcome o = Simulate(s, 80);
    EXPECT_EQ(o.level_jumps, 0);
    bool lowered = false;
    for (size_t i = 22; i < 50; ++i) lowered = lowered || o.level[i] > 0;
    EXPECT_TRUE(lowered) << "the short link left the level alone";
    std::vector<uint32_t> during(o.wait_by_s.begin() + 30, o.wait_by_s.begin() + 50);
    EXPECT_LE(P95(during), 400u);
    // Back within 10 s and staying there.
    for (size_t i = 60; i < o.level.size(); ++i) {
        EXPECT_EQ(o.level[i], 0) << "second " << i;
        EXPECT_GE(o.delivered[i], 0.9 * 2000 * 1000 / 8) << "second " << i;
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
