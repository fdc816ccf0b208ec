// The link estimate against simulated links of many shapes: a camera that
// makes a stream of I-frames each second and key P-frames every fifth
// picture, a sender that leaves out frames by the estimate's level (the send
// path's own LevelFilter), paces at its rate and skips media older than its
// lag budget to the newest key picture; a bottleneck that carries a rate
// (which may step down and up) with a FIFO of a set depth in front of it
// (full, it holds the sender back: the connection layer says full); a
// one-way delay with jitter and random loss past the bottleneck; a receiver
// that reports with an arriving packet, at most every 200 ms, on a clock of
// its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "p2p_arrival_report.h"
#include "p2p_link_estimate.h"
#include "p2p_msg_head.h"
#include "p2p_stream_send.h"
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
    // With a mean run of this many packets, the loss comes in runs
    // (Gilbert-Elliott: a bad state that loses every packet); 0: each packet alone.
    double loss_run = 0;
    // A machine too busy to run a thread: the camera's (its send path and
    // network thread: nothing is handed over, its reports wait), the
    // camera's network thread only (what is handed over leaves afterwards),
    // or the viewer's (packets wait to be read, no report goes).
    enum StallAt { kCamera, kCameraNet, kViewer };
    struct Stall {
        uint64_t at_ms, ms;
        StallAt where;
    };
    std::vector<Stall> stalls = {};
    // A router that drops what its full queue has no room for (the
    // connection layer does not hear of it), instead of holding the sender.
    bool drops = false;
    // What the connection layer holds on top of the router's queue before
    // it refuses (a holding router only).
    uint32_t layer_bytes = 0;
    // The connection rides on a stream transport (TCP) through a router
    // that drops what its full queue has no room for: a packet dropped is
    // sent again a round trip later, and what came after it reaches the
    // receiver only behind it (nothing for a round trip, then a bunch). The
    // transport's window grows while nothing is dropped and shrinks at a
    // drop; the layer refuses once the window and layer_bytes are full.
    bool stream_transport = false;
    // The receiver reports from this time on (it begins once it has its
    // first picture; a queue may stand by then).
    uint64_t reports_from_ms = 0;
    // The receiver asks again for each packet lost on the way (once the
    // packet after it arrives, the request a way's delay back); the sender
    // sends it again ahead of new media, within its pacing, as long as it
    // is not stale. It goes with the picture going out then (the estimate
    // counts it there), and arrives carrying its own picture's time stamp.
    bool resends = false;
    // The I-frame's size in units of a P-frame (a 1080p camera's I-frame
    // is over half a second of its stream).
    double i_units = 10;
    bool Stalled(uint64_t t, StallAt where) const {
        for (const Stall& st : stalls)
            if (t >= st.at_ms && t < st.at_ms + st.ms && (st.where == where || (where == kCameraNet && st.where == kCamera)))
                return true;
        return false;
    }
};

constexpr int kFps = 25;
constexpr int kGop = 25;     // an I-frame each second
constexpr int kKeyEvery = 5; // a key P-frame every fifth picture
constexpr int kTop = 4;
// Sizes in units: I-frame (10 unless the shape says), key P-frame,
// P-frame; a GOP of the I-frame and 30 units.
constexpr double kIUnits = 10, kKeyUnits = 2.5, kPUnits = 1;
constexpr double GopUnits(double i_units) { return i_units + 4 * kKeyUnits + 20 * kPUnits; }

// The bytes per second each whole level needs of a stream of bps.
std::vector<uint64_t> Needs(double bps, double i_units = kIUnits) {
    std::vector<uint64_t> needs;
    for (int level = 0; level <= kTop; ++level) {
        const double p_frames = double(kGop - kGop / kKeyEvery) - double(level * kGop / kKeyEvery);
        needs.push_back(uint64_t(bps * (i_units + 4 * kKeyUnits + p_frames * kPUnits) / GopUnits(i_units)));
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
    // Milliseconds the estimate held that the link carries what is sent
    // while the sender had skipped, within the last two seconds, media it
    // could not hand over in time.
    int carries_while_skipping = 0;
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
    const double unit = stream_bps / GopUnits(shape.i_units);  // a GOP each second
    est.SetLevelNeeds(Needs(stream_bps, shape.i_units));

    struct Pkt {
        uint32_t ts;       // the picture's capture time (ms)
        uint32_t pcount;   // places after its key picture
        uint32_t bytes;
        bool last;         // the picture's last packet
        uint64_t at;       // when it joined the queue it is in
        uint64_t seq = 0;  // the transport's order
        bool gone = false; // lost on the way (the transport's place only)
        bool again = false; // sent again
    };
    std::deque<Pkt> sendq, linkq, held;  // held: handed over while the network thread stalls
    // What the receiver asked for again (when the request arrives), and
    // what waits to be sent again (since when).
    std::deque<std::pair<uint64_t, Pkt>> asked, resend;
    std::deque<std::pair<uint64_t, Pkt>> wire;  // (arrival, packet) past the bottleneck
    // The stream transport: what it sends again (when), what arrived ahead
    // of a packet still missing, its window and what it has in flight.
    std::deque<std::pair<uint64_t, Pkt>> again;
    std::map<uint64_t, Pkt> ahead;
    uint64_t next_seq = 0, recv_seq = 0, last_cut = 0;
    double window = 14480, in_flight = 0;
    bool cut_once = false;
    uint64_t cam_back = 0;  // the camera ran again after its last stall
    uint64_t skipped_at = 0;  // the sender last skipped what waited too long
    struct Report {
        uint64_t at;
        uint32_t ts, arrival, bytes;
    };
    std::deque<Report> reports;
    double tokens = 0, link_credit = 0, linkq_bytes = 0, held_bytes = 0;
    bool bad = false;  // the loss run's state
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
    // Onto the router's queue; a stream transport's router drops what has no
    // room, and the transport sends it again a round trip later.
    auto to_router = [&](Pkt k, uint64_t t) {
        const double room = std::max(shape.link_kbit(t) / 8.0 * shape.router_queue_ms, 4 * 1448.0);
        if (shape.stream_transport && linkq_bytes + k.bytes > room) {
            const double wait_ms = linkq_bytes / (shape.link_kbit(t) / 8.0);
            again.push_back({t + 2 * shape.delay_ms + uint64_t(wait_ms) + 200, k});
            if (!cut_once || t - last_cut > 2 * shape.delay_ms + uint64_t(wait_ms)) {
                window = std::max(14480.0, window * 0.7);
                last_cut = t;
            }
            cut_once = true;
            return;
        }
        k.at = t;
        linkq.push_back(k);
        linkq_bytes += k.bytes;
    };
    for (const Shape::Stall& st : shape.stalls)
        if (trace) std::printf("stall at %llu ms for %llu ms, %s\n", (unsigned long long)st.at_ms, (unsigned long long)st.ms,
                               st.where == Shape::kCamera ? "camera" : st.where == Shape::kCameraNet ? "camera's network" : "viewer");
    for (uint64_t t = 0; t < seconds * 1000; ++t) {
        // The camera: a picture every 40 ms.
        if (t % (1000 / kFps) == 0) {
            const int pos = int(frame % kGop);
            const uint32_t pcount = uint32_t(pos % kKeyEvery);
            const double units = pos == 0 ? shape.i_units : pcount == 0 ? kKeyUnits : kPUnits;
            const double bytes = units * unit;
            if (wait_key && pos == 0) wait_key = false;  // the next I-frame
            if (!wait_key) {
                for (double b = bytes; b > 0; b -= 1200)
                    sendq.push_back({uint32_t(t), pcount, uint32_t(std::min(b, 1200.0)), b <= 1200, t});
            }
            ++frame;
        }
        const bool cam_stall = shape.Stalled(t, Shape::kCamera);
        const bool net_stall = shape.Stalled(t, Shape::kCameraNet);
        const bool view_stall = shape.Stalled(t, Shape::kViewer);
        if (cam_stall) cam_back = t + 1;
        for (; !again.empty() && again.front().first <= t; again.pop_front()) to_router(again.front().second, t);
        // The network thread runs again: what it held goes on the way.
        if (!net_stall) {
            for (; !held.empty(); held.pop_front()) {
                held_bytes -= held.front().bytes;
                to_router(held.front(), t);
            }
        }
        // At a picture's first packet, media older than the budget is
        // skipped to the newest key picture queued (none: the next one).
        if (!cam_stall && !sendq.empty() && sendq.front().ts != cur_ts && t - sendq.front().at > est.LagBudgetMs()) {
            size_t key = sendq.size();
            for (size_t i = 0; i < sendq.size(); ++i)
                if (sendq[i].pcount == 0 && (i == 0 || sendq[i - 1].ts != sendq[i].ts)) key = i;
            // (What the camera handed in late after its stall waited here
            // only since.)
            uint32_t skipped = 0;
            for (size_t i = 0; i < key; ++i) skipped += sendq[i].bytes;
            if (skipped) {
                const uint32_t waited = uint32_t(t - std::max(sendq.front().at, cam_back));
                est.OnSkipped(t, skipped, waited);
                if (waited >= est.LagBudgetMs()) skipped_at = t;
            }
            sendq.erase(sendq.begin(), sendq.begin() + long(key));
            if (sendq.empty()) wait_key = true;
        }
        // Pacing, the level, the router's room.
        const double rate = double(est.PacingBps());
        tokens = std::min(tokens + rate / 1000, rate * 0.04 + 2400);
        const double router_bytes = std::max(shape.link_kbit(t) / 8.0 * shape.router_queue_ms, 4 * 1448.0);
        // The connection layer holds at most 150 ms or 384 KiB while its thread stalls.
        auto refused = [&](const Pkt& k) {
            return (shape.stream_transport && in_flight + k.bytes > window + shape.layer_bytes) ||
                   (!shape.drops && !shape.stream_transport && linkq_bytes + k.bytes > router_bytes + shape.layer_bytes) ||
                   held_bytes + k.bytes > 384 * 1024 || (!held.empty() && t - held.front().at >= 150);
        };
        auto hand_over = [&](Pkt k) {
            k.at = t;
            k.seq = next_seq++;
            in_flight += k.bytes;
            if (net_stall) {
                held.push_back(k);
                held_bytes += k.bytes;
                return;
            }
            to_router(k, t);
        };
        // What the receiver asked for again goes first (the send path's
        // resends wait at most 500 ms for their turn).
        for (; !cam_stall && !asked.empty() && asked.front().first <= t; asked.pop_front())
            resend.push_back({t, asked.front().second});
        while (!resend.empty() && t - resend.front().first > 500) resend.pop_front();
        while (!cam_stall && !resend.empty() && tokens >= 0) {
            if (refused(resend.front().second)) {
                est.OnFull(t);
                break;
            }
            Pkt k = resend.front().second;
            k.again = true;
            resend.pop_front();
            tokens -= k.bytes;
            est.OnSent(t, cur_ts, k.bytes);  // with the picture going out now
            hand_over(k);
        }
        while (!cam_stall && !sendq.empty() && tokens >= 0) {
            Pkt k = sendq.front();
            if (filter.LeaveOut(est.FineLevel(), kTop, k.pcount, k.ts)) {
                sendq.pop_front();
                continue;
            }
            if (refused(k)) {
                est.OnFull(t);
                break;
            }
            sendq.pop_front();
            if (shape.drops && !net_stall && linkq_bytes + k.bytes > router_bytes) {
                // The router drops it on the way.
                if (k.ts != cur_ts) est.SetBacklog(uint32_t(t - k.at));
                cur_ts = k.ts;
                tokens -= k.bytes;
                est.OnSent(t, k.ts, k.bytes);
                lost_ts = k.ts;
                continue;
            }
            if (k.ts != cur_ts) est.SetBacklog(uint32_t(t - k.at));  // how long the picture waited to begin
            cur_ts = k.ts;
            tokens -= k.bytes;
            est.OnSent(t, k.ts, k.bytes);
            hand_over(k);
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
            bool lost = false;
            if (shape.loss > 0 && shape.loss_run > 0) {
                // Runs of mean loss_run packets, loss as the share of time in them.
                const double leave = 1 / shape.loss_run;
                const double enter = shape.loss * leave / (1 - shape.loss);
                bad = bad ? u(rng) >= leave : u(rng) < enter;
                lost = bad;
            } else if (shape.loss > 0) {
                lost = u(rng) < shape.loss;
            }
            if (lost) {
                lost_ts = k.ts;
                // Asked for again once the next packet arrives.
                if (shape.resends && !shape.stream_transport) asked.push_back({t + 2 * shape.delay_ms + 5, k});
                if (!shape.stream_transport) continue;
                k.gone = true;
            }
            const uint64_t j = shape.jitter_ms ? rng() % (2 * shape.jitter_ms + 1) : 0;
            const uint64_t arrive = std::max(last_arrival, t + shape.delay_ms - shape.jitter_ms + j);
            last_arrival = arrive;
            wire.push_back({arrive, k});
        }
        // The receiver (a stream transport passes on in order only).
        std::vector<Pkt> arrived;
        while (!view_stall && !wire.empty() && wire.front().first <= t) {
            const Pkt k = wire.front().second;
            wire.pop_front();
            if (!shape.stream_transport) {
                arrived.push_back(k);
                continue;
            }
            ahead.emplace(k.seq, k);
            for (; !ahead.empty() && ahead.begin()->first == recv_seq; ++recv_seq) {
                const Pkt n = ahead.begin()->second;
                ahead.erase(ahead.begin());
                in_flight -= n.bytes;
                window += cut_once ? 1200.0 * n.bytes / window : n.bytes;
                if (!n.gone) arrived.push_back(n);
            }
        }
        for (const Pkt& k : arrived) {
            recv_bytes += k.bytes;
            sec_bytes += k.bytes;
            newest_ts = k.ts;
            newest_at = uint32_t(recv_clock + t);
            if (k.last && k.ts != lost_ts && !k.again) {
                ++sec_pictures;
                out.lag_ms.push_back(double(t - k.ts));
            }
            // A report goes with a packet that arrives, at most every 200 ms
            // (nothing arrives, nothing is reported).
            if (shape.reports && t >= shape.reports_from_ms && (last_report == 0 || t - last_report >= 200)) {
                last_report = t;
                const uint64_t j = shape.jitter_ms ? rng() % (shape.jitter_ms + 1) : 0;
                reports.push_back({t + shape.delay_ms + j, newest_ts, newest_at, recv_bytes});
            }
        }
        while (!cam_stall && !reports.empty() && reports.front().at <= t) {
            est.OnReport(t, reports.front().ts, reports.front().arrival, reports.front().bytes);
            reports.pop_front();
        }
        if (!cam_stall && t % 20 == 0) est.Tick(t);
        if (est.FineLevel() < prev_fine - 1) ++out.level_drops;
        if (skipped_at && t - skipped_at < LinkEstimator::kCarriesFlatMs && est.CarriesWhatIsSent(t))
            ++out.carries_while_skipping;
        prev_fine = est.FineLevel();
        if (t % 1000 == 999) {
            if (trace)
                std::printf("%3llu s: got %6.0f B/s, pacing %7llu, fine %2d, wait %4u ms, queue %4u ms, %2d pictures, "
                            "link %u kbit, loss %.3f, carried %llu\n",
                            (unsigned long long)(t / 1000), double(sec_bytes), (unsigned long long)est.PacingBps(),
                            est.FineLevel(), sec_wait, est.QueueMs(), sec_pictures, shape.link_kbit(t), est.LossShare(), (unsigned long long)est.CarriedBps());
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
        {"5 over 1, a router that drops, queue 100 ms", 1200, Steady(240), 20, 0, true, 100, 0, 0, {}, true},
        {"5 over 1, queue 100 ms and 48 KB in the layer", 1348, Steady(270), 5, 0, true, 100, 0, 0, {}, false, 48000},
        {"2 over 1.5, a router that drops, queue 100 ms", 2700, Steady(1500), 20, 0, true, 100, 0, 0, {}, true},
        {"2 over 1, a router that drops, queue 250 ms, 300 ms each way", 2700, Steady(1000), 300, 5, true, 250, 0, 0, {}, true},
        // A stream transport through a router that drops: a queue that
        // overflows delivers nothing for a round trip, then a bunch, again
        // and again (no stall of either end), while the sender skips most of
        // what the camera makes.
        {"5 over 1, queue 1.5 s, a stream transport", 5800, Steady(1000), 5, 0, true, 1500, 0, 0, {}, false, 20000, true},
        {"5 over 1, queue 100 ms, a stream transport", 5800, Steady(1000), 5, 0, true, 100, 0, 0, {}, false, 20000, true},
        {"5 over 1, queue 1.5 s, a stream transport, the first report once the queue stands", 5800, Steady(1000), 5, 0,
         true, 1500, 0, 0, {}, false, 20000, true, 3000},
        {"2 over 1.5, queue 1.5 s, a stream transport", 2700, Steady(1500), 20, 0, true, 1500, 0, 0, {}, false, 20000, true},
        {"2 over 1, queue 1.5 s, 150 ms each way, a stream transport", 2700, Steady(1000), 150, 5, true, 1500, 0, 0, {}, false,
         20000, true},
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
        EXPECT_EQ(o.carries_while_skipping, 0) << "a sender that skips what it cannot hand over passed for carrying it";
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

// Random traces over the whole space a camera's links show: random loss up
// to 40 % and loss in runs, machines that stall at either end for 0.1 to
// 3 s, links with room, short links, links that step down and up and links
// that wobble, long and short round trips, and two viewers of one camera on
// links of their own (each peer's estimate is its own; the stalls of the
// camera are theirs alike); the rows that once trapped the rate are the
// seeds. Nothing may hold the rate down: a loss is not a queue, a stall is
// not a queue, the sender's own backlog is not the link's.
// - From any state, ten seconds of a link with room (whatever its loss, no
//   stall) bring back the whole stream, at a pacing that carries it.
// - While a link with room carries it, pacing never falls below what the
//   current level needs.
// - A stall on a link with room is over within 3 s of its end.
// - On a link that wobbles, once it was seen to (two periods without a
//   stall), the level never swings over more than two whole levels within
//   10 s; anywhere, it never comes down more than a step at once.
// - Never more pictures than the camera's in any 3 s (no backlog played
//   fast), but for the 3 s after a stall.
// Here: the rows as seeds, and random links (room, short, stepping) with
// long and short round trips; the test below draws over the whole space
// (loss, stalls, wobbles at random).
struct Trace {
    Shape shape;
    bool wobbles = false;
    uint64_t wobble_half_ms = 5000;  // how long each of its phases lasts
};

// Random traces (seeded), each with its stalls or none.
std::vector<Trace> RandomTraces(uint32_t seed, int count, double max_loss, bool stalls, bool wobbles,
                                bool wide = false);
void CheckNoTrap(const std::vector<Trace>& traces);

TEST(LinkEstimate, NoStateHoldsTheRateDownOverRandomTraces) {
    auto wide = [](uint32_t stream, double times) { return Steady(uint32_t(stream * times)); };
    std::vector<Trace> traces = {
        {{"30 % loss, room", 2700, wide(2700, 3.5), 20, 0, true, 250, 0.30}},
        {{"40 % loss, room, 300 ms each way", 2700, wide(2700, 4), 300, 10, true, 250, 0.40}},
        {{"loss in runs, 6 %", 2700, wide(2700, 3), 20, 0, true, 250, 0.06, 8}},
        {{"loss in runs, 11 %", 2700, wide(2700, 3), 20, 0, true, 250, 0.11, 8}},
        {{"1080p beside a clean viewer, 5 %", 8000, wide(8000, 2), 5, 2, true, 250, 0.05}},
        {{"1080p, the clean viewer", 8000, wide(8000, 2), 5, 2}},
        {{"2 s stall at the camera", 2700, wide(2700, 3), 20, 0, true, 250, 0, 0, {{20000, 2000, Shape::kCamera}}}},
        {{"3 s stall of the camera's network thread", 2700, wide(2700, 3), 20, 0, true, 250, 0, 0,
          {{20000, 3000, Shape::kCameraNet}}}},
        {{"2 s stall at the viewer, 5 % loss", 2700, wide(2700, 3), 20, 0, true, 250, 0.05, 0,
          {{20000, 2000, Shape::kViewer}}}},
        {{"1 to 3 Mbit/s every 5 s", 2700, [](uint64_t t) { return (t / 5000) % 2 ? 1000u : 3000u; }, 20, 0, true,
          250},
         true},
        // A stream transport through a deep queue that overflows: its round
        // trips of nothing, then a bunch, are no stall; the sender's skips
        // of what it could not hand over count against the link. Yet a
        // stall on it is a stall.
        {{"a stream transport, 5 to 0.9 and back, queue 1.5 s", 2700,
          [](uint64_t t) { return t >= 15000 && t < 30000 ? 900u : 5000u; }, 5, 0, true, 1500, 0, 0, {}, false, 20000,
          true}},
        {{"a stream transport, 2 s stall at the viewer, queue 1.5 s", 2700, wide(2700, 3), 5, 0, true, 1500, 0, 0,
          {{20000, 2000, Shape::kViewer}}, false, 20000, true}},
        {{"a stream transport, 3 s stall of the camera's network thread", 2700, wide(2700, 3), 20, 0, true, 1500, 0, 0,
          {{20000, 3000, Shape::kCameraNet}}, false, 20000, true}},
        {{"a stream transport, 2 s stall at the camera, 10 % loss", 2700, wide(2700, 3), 20, 0, true, 1500, 0.1, 0,
          {{20000, 2000, Shape::kCamera}}, false, 20000, true}},
    };
    // Heavy loss that the receiver asks to have sent again: a report that
    // came with a packet sent again names its picture, and its delay is
    // the wait for the request and the resend (once read as a queue of
    // half a second, which lowered pacing below what the stream needs, and
    // then as a standing one, as the reports left were mostly of packets
    // sent again); with I-frames of half a second of the stream.
    auto resent = [](Shape s, double i_units) {
        s.resends = true;
        s.i_units = i_units;
        return Trace{s};
    };
    traces.push_back(resent({"33 % loss, sent again, 225 ms each way", 1021, Steady(2292), 224, 10, true, 1236, 0.33}, 10));
    traces.push_back(resent({"40 % loss, sent again, 290 ms each way, a 1.2 s stall at the camera", 2352, Steady(11101),
                             292, 5, true, 1045, 0.40, 0, {{15477, 1233, Shape::kCamera}}},
                            10));
    traces.push_back(resent({"30 % loss, sent again, large I-frames", 8000, wide(8000, 2), 5, 2, true, 250, 0.30}, 50));
    traces.push_back(resent({"5 % loss, sent again, large I-frames", 8000, wide(8000, 2), 5, 2, true, 250, 0.05}, 50));
    const std::vector<Trace> drawn = RandomTraces(103, 36, 0, false, false);
    traces.insert(traces.end(), drawn.begin(), drawn.end());
    CheckNoTrap(traces);
}

// Over the whole space: random loss up to 40 % and loss in runs, stalls at
// either end, links that step and links that wobble, long and short round
// trips. LINK_SIM_SEED and LINK_SIM_DRAWS draw other traces (a long local
// run; thousands of draws take seconds of simulated time each, well under a
// millisecond of real time per second). Not every draw holds yet: about one
// in thirty still leaves the stream short of whole ten seconds after a
// short phase (a long round trip, a deep queue, or heavy loss with large
// pictures that leave the match of a report uncertain), or swings a
// wobbling link's level over more than two levels. LINK_SIM_WIDE draws
// over resends and I-frames of up to two thirds of a second of the stream
// too: there about one draw in eleven does not hold yet (one in eight
// before a packet sent again was told from a queue).
TEST(LinkEstimate, NoStateHoldsTheRateDownOverRandomTracesWithStallsAndHeavyLoss) {
    const char* seed = getenv("LINK_SIM_SEED");
    const char* draws = getenv("LINK_SIM_DRAWS");
    CheckNoTrap(RandomTraces(seed ? uint32_t(atol(seed)) : 103, draws ? atoi(draws) : 36, 0.4, true, true,
                             getenv("LINK_SIM_WIDE") != nullptr));
}

std::vector<Trace> RandomTraces(uint32_t seed, int count, double max_loss, bool with_stalls, bool with_wobbles,
                                bool wide) {
    std::vector<Trace> traces;
    std::mt19937 draw(seed);
    // (The resends and the I-frame's size come from a sequence of their
    // own: the traces of the other draws stay those of earlier rounds.)
    std::mt19937 more(seed ^ 0x5EEDu);
    auto real = [&](double lo, double hi) { return lo + (hi - lo) * double(draw() % 10000) / 10000; };
    for (int i = 0; i < count; ++i) {
        Shape s;
        s.stream_kbit = 800 + draw() % 9000;
        s.delay_ms = draw() % 3 == 0 ? uint32_t(150 + draw() % 450) : uint32_t(5 + draw() % 60);
        s.jitter_ms = draw() % 20;
        s.router_queue_ms = 60 + draw() % 1500;
        s.loss = draw() % 4 == 0 ? 0 : real(0, max_loss);
        if (draw() % 3 == 0) {
            s.loss = std::min(s.loss, 0.15);
            s.loss_run = real(2, 20);
        }
        int kind = int(draw() % 4);
        if (kind == 2 && !with_wobbles) kind = 0;
        const double stream = s.stream_kbit;
        bool wobbles = false;
        uint64_t wobble_half = 0;
        if (kind == 0) {
            s.link_kbit = Steady(uint32_t(stream * real(1.6, 5)));
        } else if (kind == 1) {
            // Room, short, room.
            const uint32_t room = uint32_t(stream * real(1.6, 4)), low = uint32_t(stream * real(0.3, 0.9));
            const uint64_t from = 10000 + draw() % 15000, to = from + 5000 + draw() % 15000;
            s.link_kbit = [=](uint64_t t) { return t >= from && t < to ? low : room; };
        } else if (kind == 2) {
            const uint32_t high = uint32_t(stream * real(1.1, 2)), low = uint32_t(stream * real(0.35, 0.7));
            // Phases up to 5.5 s: a link that stays up longer has returned
            // (and the stream comes back whole within 10 s of it).
            const uint64_t half = 2000 + draw() % 3500;
            s.link_kbit = [=](uint64_t t) { return (t / half) % 2 ? low : high; };
            wobbles = true;
            wobble_half = half;
        } else {
            s.link_kbit = Steady(uint32_t(stream * real(0.4, 0.9)));
        }
        for (int k = int(draw() % 3); with_stalls && k > 0; --k)
            s.stalls.push_back({5000 + draw() % 45000, 100 + draw() % 2900, Shape::StallAt(draw() % 3)});
        if (wide && s.loss > 0 && more() % 2 == 0) s.resends = true;
        if (wide && more() % 3 == 0) s.i_units = 10 + double(more() % 50);
        s.name = "random " + std::to_string(i) + ": " + std::to_string(s.stream_kbit) + " kbit/s, kind " +
                 std::to_string(kind) + ", loss " + std::to_string(s.loss) + " run " + std::to_string(s.loss_run) +
                 ", delay " + std::to_string(s.delay_ms) + ", queue " + std::to_string(s.router_queue_ms) + ", " +
                 std::to_string(s.stalls.size()) + " stalls" + (s.resends ? ", resends" : "") + ", I-frame " +
                 std::to_string(int(s.i_units));
        traces.push_back({s, wobbles, wobble_half});
    }
    return traces;
}

void CheckNoTrap(const std::vector<Trace>& traces) {
    constexpr uint64_t kSeconds = 60;
    for (const Trace& tr : traces) {
        const Shape& s = tr.shape;
        SCOPED_TRACE(s.name);
        const Outcome o = Simulate(s, kSeconds, uint32_t(s.stream_kbit) + uint32_t(s.loss * 1000));
        const std::vector<uint64_t> needs = Needs(s.stream_kbit * 1000.0 / 8, s.i_units);
        const double stream_bps = s.stream_kbit * 1000.0 / 8;
        // Seconds (their ends) a link with room: it carries the whole stream
        // and the repair's share of what it loses, twice over.
        auto room = [&](uint64_t sec) {
            const double link = std::min(s.link_kbit(sec * 1000), s.link_kbit(sec * 1000 + 999)) * 1000.0 / 8;
            return link >= 1.5 * stream_bps / (1 - s.loss);
        };
        auto stall_near = [&](uint64_t from_ms, uint64_t to_ms) {
            for (const auto& st : s.stalls)
                if (st.at_ms < to_ms && st.at_ms + st.ms > from_ms) return true;
            return false;
        };
        int trapped = 0, floors = 0;
        for (uint64_t sec = 0; sec < kSeconds; ++sec) {
            const uint64_t end = sec * 1000 + 999;
            // Room for the ten seconds up to here, no stall in them.
            bool clean = sec >= 10 && !stall_near(end - 10000, end);
            for (uint64_t k = sec >= 10 ? sec - 10 : 0; clean && k <= sec; ++k) clean = room(k);
            if (clean && (o.fine[sec] != 0 || double(o.pacing[sec]) < double(needs[0])) && trapped++ == 0)
                ADD_FAILURE() << "second " << sec << ": ten seconds of a link with room left fine level "
                              << o.fine[sec] << ", pacing " << o.pacing[sec] << " for a need of " << needs[0];
            bool carries = sec >= 5 && !stall_near(end - 3000, end);
            for (uint64_t k = sec >= 3 ? sec - 3 : 0; carries && k <= sec; ++k) carries = room(k);
            // (Falls below it: a pacing not yet back up after the link was
            // short is what the ten seconds above judge.)
            const int whole = std::min(kTop, (o.fine[sec] + LinkEstimator::kLevelSteps - 1) / LinkEstimator::kLevelSteps);
            const double need = double(needs[size_t(whole)]);
            if (carries && double(o.pacing[sec]) < need && double(o.pacing[sec - 1]) >= need && floors++ == 0)
                ADD_FAILURE() << "second " << sec << ": pacing " << o.pacing[sec] << " below the level's need "
                              << needs[size_t(whole)] << " on a link that carries it";
        }
        for (const auto& st : s.stalls) {
            const uint64_t back = (st.at_ms + st.ms) / 1000 + 3;
            bool calm = back < kSeconds && !stall_near(st.at_ms + st.ms, back * 1000 + 999);
            for (uint64_t k = st.at_ms / 1000 >= 10 ? st.at_ms / 1000 - 10 : 0; calm && k <= back; ++k) calm = room(k);
            if (calm && st.at_ms >= 15000) {
                EXPECT_EQ(o.fine[back], 0) << "3 s after the stall at " << st.at_ms << " ms";
            }
        }
        EXPECT_EQ(o.level_drops, 0) << "the level came down more than a step at once";
        EXPECT_EQ(o.carries_while_skipping, 0) << "a sender that skips what it cannot hand over passed for carrying it";
        if (tr.wobbles) {
            // Once the link was seen wobbling: two whole periods from the
            // start, or from the end of a stall (a stall hides the link, and
            // the estimate holds its decisions through it).
            auto seen = [&](size_t w) {
                for (const auto& st : s.stalls)
                    if (w * 1000 < st.at_ms + st.ms + 4 * tr.wobble_half_ms && w * 1000 + 10000 > st.at_ms) return false;
                return w * 1000 >= std::max<uint64_t>(20000, 4 * tr.wobble_half_ms);
            };
            for (size_t w = 0; w + 10 <= o.fine.size(); ++w) {
                if (!seen(w)) continue;
                const auto mm = std::minmax_element(o.fine.begin() + long(w), o.fine.begin() + long(w + 10));
                if (*mm.second - *mm.first > 2 * LinkEstimator::kLevelSteps) {
                    ADD_FAILURE() << "the level swings from " << *mm.first << " to " << *mm.second
                                  << " steps in the 10 s from second " << w;
                    break;
                }
            }
        }
        for (size_t i = 0; i + 3 <= o.pictures.size(); ++i) {
            // Not after a stall: the viewer reads what waited at once, and
            // the camera sends what waited less than the budget at its
            // pacing (the backlog after a stall is not skipped yet).
            bool after_stall = false;
            for (const auto& st : s.stalls)
                after_stall = after_stall || (st.at_ms < (i + 3) * 1000 && st.at_ms + st.ms + 3000 > i * 1000);
            if (!after_stall) {
                EXPECT_LE(o.pictures[i] + o.pictures[i + 1] + o.pictures[i + 2], 3 * kFps + 2) << "seconds from " << i;
            }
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

// A stream transport on a link short of the stream, whose deep queue
// overflows: the router drops, the transport sends again a round trip
// later and holds everything behind what it lost, so the receiver gets
// nothing for a round trip and then a bunch, again and again, while the
// sender skips most of what the camera makes and the connection layer
// refuses. Each such round trip looks like a stall, but stalls that go on
// for seconds are the link's: the estimate must lower pacing and raise the
// level (it used to take every round trip for a stall and leave the stream
// whole, the queue full, for good).
TEST(LinkEstimate, RoundTripsOfNothingOnAQueueThatOverflowsAreNoStall) {
    LinkEstimator::Params p;
    p.ceiling_bps = 3400000;
    p.top_level = kTop;
    LinkEstimator est(p);
    const double stream = 680000, link = 125000;  // bytes/s
    est.SetLevelNeeds(Needs(stream));
    struct Pkt {
        uint32_t ts, bytes;
        uint64_t made, leaves;  // made: the camera's time; leaves: past the bottleneck
    };
    std::deque<Pkt> backlog, on_link;
    LevelFilter filter;
    double tokens = 0, link_free = 0;
    uint32_t got = 0, newest = 0;
    uint64_t last_report = 0, bunch_at = 0;
    const uint32_t recv_clock = 424242;
    uint64_t deep_ms = 0;  // how long the router's queue stood over a second in the last 10 s
    for (uint64_t t = 0; t < 20000; ++t) {
        if (t % 40 == 0) {
            const uint32_t pcount = uint32_t((t / 40) % kKeyEvery);
            for (int k = 0; k < 23; ++k) backlog.push_back({uint32_t(t), 1200, t, pcount});
        }
        // Media that waited over the budget is skipped, whole pictures.
        if (!backlog.empty() && t - backlog.front().made > est.LagBudgetMs()) {
            uint32_t bytes = 0;
            const uint64_t waited = t - backlog.front().made;
            const uint32_t newest_ts = backlog.back().ts;
            while (!backlog.empty() && backlog.front().ts != newest_ts) {
                bytes += backlog.front().bytes;
                backlog.pop_front();
            }
            est.OnSkipped(t, bytes, uint32_t(waited));
        }
        const double queue_ms = std::max(0.0, link_free - double(t));
        if (t >= 10000 && queue_ms > 1000) ++deep_ms;
        tokens = std::min(tokens + double(est.PacingBps()) / 1000, double(est.PacingBps()) * 0.04 + 2400);
        while (!backlog.empty() && tokens >= 0) {
            Pkt k = backlog.front();
            // (pcount rides in `leaves` until the packet is handed over.)
            if (filter.LeaveOut(est.FineLevel(), kTop, uint32_t(k.leaves), k.ts)) {
                backlog.pop_front();
                continue;
            }
            if (queue_ms > 1500) {  // the transport's window and the layer are full
                est.OnFull(t);
                break;
            }
            backlog.pop_front();
            tokens -= k.bytes;
            est.OnSent(t, k.ts, k.bytes);
            link_free = std::max(link_free, double(t)) + k.bytes * 1000 / link;
            k.leaves = uint64_t(link_free) + 5;
            on_link.push_back(k);
        }
        // While the queue overflows, what came after a dropped packet
        // reaches the receiver only with it, a round trip later.
        bool deliver = true;
        if (queue_ms > 1000) {
            deliver = t >= bunch_at;
            if (deliver) bunch_at = t + 1200;
        }
        bool arrived = false;
        while (deliver && !on_link.empty() && on_link.front().leaves <= t) {
            got += on_link.front().bytes;
            newest = on_link.front().ts;
            on_link.pop_front();
            arrived = true;
        }
        if (arrived && (last_report == 0 || t - last_report >= 200)) {
            last_report = t;
            est.OnReport(t + 5, newest, recv_clock + uint32_t(t), got);
        }
        if (t % 20 == 0) est.Tick(t);
    }
    EXPECT_EQ(est.FineLevel(), kTop * LinkEstimator::kLevelSteps) << "the level was left to the skips";
    EXPECT_LE(double(est.PacingBps()), 1.2 * link) << "pacing left far above what the link carries";
    EXPECT_LT(deep_ms, 2000u) << "the link's queue stood over a second";
}

// The receiver reports with whatever packet arrives, a packet sent again
// included: a report that names an older picture than one named before
// carries the wait for the request and the resend, not the link's queue.
TEST(LinkEstimate, AReportWithAPacketSentAgainIsNoQueue) {
    LinkEstimator::Params p;
    p.ceiling_bps = 1000000;
    LinkEstimator est(p);
    est.SetLevelNeeds({100000, 90000, 80000, 70000, 60000});
    uint32_t got = 0;
    for (uint64_t t = 0; t < 6000; t += 40) {
        const uint32_t ts = uint32_t(t) * 90;
        for (int k = 0; k < 3; ++k) est.OnSent(t, ts, 1000);
        got += 3000;
        // The picture arrives 20 ms later and is reported 20 ms after that;
        // from the second second on, a viewer that asks for everything again
        // has a packet of a picture a second old arrive last at four reports
        // of five.
        if (t % 200 == 0) {
            uint32_t named = ts;
            if (t >= 1000 && (t / 200) % 5 != 0) {
                est.OnSent(t, ts, 1000);  // the resend goes with the picture going out now
                got += 1000;
                named = ts - 1000 * 90;
            }
            est.OnReport(t + 40, named, uint32_t(t + 20) + 777, got);
        }
        est.Tick(t + 40);
        ASSERT_LT(est.QueueMs(), LinkEstimator::kQueueLowMs) << "at " << t << " ms";
    }
    EXPECT_EQ(est.FineLevel(), 0);
    EXPECT_GE(est.PacingBps(), 100000u);
}

// The send path with its peer's two kinds of report: the loss it sees, and
// arrivals. A loss above what repair carries alone, on a link that carries
// what is sent (the delay flat, nothing refused, for seconds), is lost on
// the way at random: leaving frames out would not lessen it, so the level
// stays where the link estimate has it, and a level the loss raised before
// the link showed that goes over to the estimate, which brings the whole
// stream back within seconds. Before any arrival report the loss alone
// decides, as it does for a receiver that sends none.
TEST(LinkEstimate, LossOnALinkThatCarriesWhatIsSentLeavesTheLevelToTheEstimate) {
    std::mutex lock;
    struct Written {
        uint32_t ts, bytes;
        uint64_t at;
    };
    std::vector<Written> written;
    std::atomic<uint64_t> now{5000};
    StreamSendFnSink sink([&](const char*, const uint8_t* m, uint32_t len) {
        std::lock_guard<std::mutex> g(lock);
        written.push_back({p2p_get_be32(m + P2P_MSG_HEAD_LEN + kSendMediaHeadLen + 4), len, now.load()});
        return int32_t(len);
    });
    StreamSendParams pr;
    snprintf(pr.devid, sizeof pr.devid, "CAM-0001");
    pr.trackid = 3;
    pr.vbit_rate = 2000000;
    pr.first_seq = 100;
    StreamSender s(pr, &sink);
    s.SetClocks([&] { return now.load(); }, nullptr);
    s.ControlLevel("0", nullptr, nullptr);
    // The level after a loss report (the answer's result: 1 asks for a
    // lower resolution).
    int32_t result = -1;
    auto loss = [&](uint32_t rate) {
        auto c = p2p_make_task_cmd("0", P2P_TASK_CMD_LOSS_RATE, rate);
        int8_t level = -1;
        result = s.ControlLevel("0", &c, &level);
        return level;
    };
    // A camera's pictures, 25 a second: an I-frame each second, a key
    // P-frame every fifth; each reported by the receiver 20 ms after it was
    // written, with the bytes it got so far (the loss left out: a link of
    // room that loses a third of what it carries).
    uint64_t ts = 0, frames = 0, got = 0;
    size_t seen = 0;
    std::mt19937 rng(7);
    auto run_for = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 40, ++frames) {
            now += 40;
            const int pos = int(frames % 25);
            const uint8_t hdr = pos == 0 ? 0x65 : pos % 5 == 0 ? 0x61 : 0x41;
            const std::vector<uint8_t> f = [&] {
                std::vector<uint8_t> v(pos == 0 ? 20000 : pos % 5 == 0 ? 5000 : 2000, 0x5A);
                v[0] = v[1] = v[2] = 0, v[3] = 1, v[4] = hdr;
                return v;
            }();
            ASSERT_EQ(s.InputVideo(f.data(), uint32_t(f.size()), ts += 40000), 0);
            for (int i = 0; i < 4000 && s.QueueLength(0) > 0; ++i) {
                now += 2;  // pacing waits on this clock
                sys_sleep_ms(1);
            }
            std::lock_guard<std::mutex> g(lock);
            if (written.size() == seen) continue;
            for (; seen < written.size(); ++seen)
                if (rng() % 3 != 0) got += written[seen].bytes;
            s.OnArrivalReport("0", written.back().ts, uint32_t(written.back().at + 20 + 333), uint32_t(got));
        }
    };
    // Before any arrival report: heavy loss, and more of it, raise the level.
    run_for(400);
    EXPECT_GE(loss(30), 1);
    EXPECT_GE(loss(40), 2);
    const int8_t raised = s.Level(0);
    // The link shows it carries what is sent: the next report hands the
    // level over to the estimate.
    run_for(3000);
    EXPECT_EQ(loss(33), 0);
    EXPECT_EQ(result, 0);
    EXPECT_GE(s.Link(0).level, raised) << "the estimate took the level over";
    EXPECT_GE(s.RepairCount(0, 9, STREAM_CLASS_PFRAME), stream_send_loss_repair(9, kSendRepairLossLimit))
        << "the repair follows the loss";
    // Within ten seconds the whole stream again, and a heavy loss on it now
    // leaves it whole.
    run_for(10000);
    EXPECT_EQ(s.Link(0).level, 0);
    EXPECT_EQ(loss(35), 0);
    EXPECT_EQ(loss(28), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.Link(0).level, 0);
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
