// A camera of real encoders' habits (AUD and SEI on every picture, 1 to n
// slices, the parameter sets before each IDR, no key P-frames unless asked
// for) through a lossy link into a receiving stream task, played picture by
// picture so the camera can answer the receiver's key-picture requests after
// a round trip. Its send path may leave media out on purpose, as a camera of
// ours does (see LeftOut).
//
// The rules judged: every picture the application gets is whole (all its
// slices, byte for byte) and has the picture it refers to shown whole before
// it; and what a loss costs: the pictures shown, the longest run of
// pictures not shown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "p2p_stream.h"
#include "p2p_stream_loss.h"
#include "p2p_stream_send.h"
#include "p2p_stream_task.h"

namespace streampics {

using Bytes = std::vector<uint8_t>;

struct Shape {
    int gop = 50;          // pictures from one IDR to the next
    int slices = 1;        // slices per picture
    bool aud_sei = true;   // an AUD and an SEI before every picture
    bool whole = false;    // the camera hands in each picture as one frame
    size_t i_bytes = 30000, p_bytes = 2500;  // per picture, split over its slices
    // Key-picture groups of this many pictures (0: none): a key P-frame
    // refers to the IDR, the P-frames after it each to the one before, and
    // nothing refers to the group's last one.
    int group = 0;
};

// One picture: its units (without start codes), its slices' indexes among
// them, and the picture it refers to (-1: none).
struct Picture {
    std::vector<Bytes> units;
    std::vector<size_t> slices;
    int ref = -1;
    bool idr = false;
};

// last_idr: the IDR before picture n (for key-picture groups).
inline Picture MakePicture(const Shape& s, int n, bool idr, uint32_t* x, int last_idr = -1) {
    auto rnd = [x](uint32_t m) {
        *x = *x * 1103515245u + 12345u;
        return (*x >> 8) % m;
    };
    Picture p;
    p.idr = idr;
    p.ref = idr ? -1 : n - 1;
    // In key-picture groups a P-frame is 0x61, the group's last 0x01
    // (nothing refers to it); a 0x61 after a 0x01 is the key P-frame.
    uint8_t p_header = 0x41;
    const int at = s.group > 0 && last_idr >= 0 ? (n - last_idr) % s.group : -1;
    if (at >= 0 && !idr) {
        p_header = at == s.group - 1 ? 0x01 : 0x61;
        if (at == 0) p.ref = last_idr;
    }
    auto unit = [&](uint8_t hdr, size_t len) {
        Bytes u(len);
        u[0] = hdr;
        for (size_t b = 1; b < len; ++b) u[b] = uint8_t(1 + (n * 31 + b * 7 + (b >> 9)) % 250);  // no zero bytes
        p.units.push_back(std::move(u));
    };
    if (s.aud_sei) {
        unit(0x09, 2);             // AUD: nothing refers to it
        unit(0x06, 20 + rnd(40));  // SEI: nothing refers to it
    }
    if (idr) {
        unit(0x67, 12);
        unit(0x68, 5);
    }
    const size_t total = (idr ? s.i_bytes : s.p_bytes) / 2 + rnd(uint32_t(idr ? s.i_bytes : s.p_bytes));
    for (int i = 0; i < s.slices; ++i) {
        p.slices.push_back(p.units.size());
        unit(idr ? 0x65 : p_header, std::max<size_t>(8, total / size_t(s.slices)));
        // The slice header's first_mb_in_slice (ue(v)): 0, a single 1 bit,
        // in the picture's first slice, more in the others.
        uint8_t& first_mb = p.units.back()[1];
        first_mb = i == 0 ? uint8_t(first_mb | 0x80) : uint8_t(std::max(1, first_mb & 0x7F));
    }
    return p;
}

// A viewer that stands still now and then (a busy machine): during each
// stall (from, to in ms) its session reader reads nothing and its threads
// run no round; what the camera sent meanwhile waits in the socket and
// comes in at once when the stall is over. Rounds run every tick_ms.
// Its loss check runs as the task's own thread runs it; the link loses
// nothing from clean_from_ms on (0: loses all along).
struct Viewer {
    std::vector<std::pair<uint64_t, uint64_t>> stalls;
    uint64_t tick_ms = 5;
    uint64_t clean_from_ms = 0;
};

// A picture handed to the application: its number, when, and the jitter
// delay the receiver held media for then.
struct HandedOut {
    int picture;
    uint64_t at;
    uint32_t jitter;
};

struct Result {
    std::vector<HandedOut> handed;  // with a Viewer: in the order handed out
    int pictures = 0;
    int shown = 0;
    int longest_gap = 0;   // the longest run of pictures not shown, after the first shown
    uint32_t requests = 0;  // key-picture requests the receiver sent
    uint64_t resends_asked = 0, resent = 0;  // packets asked for again; sent again
    uint64_t packets = 0, bytes = 0;
    uint64_t left_out = 0;      // packets the camera left out on purpose
    bool resends_off = false;   // the receiver judged the camera one that sends nothing again
    std::string fault;
};

// What the camera's send path leaves out on purpose (neither sent nor kept
// for resends): media too old to send is skipped from a packet on to the
// next key picture (an IDR, which the camera then asks its encoder for in a
// stream without key P-frames, or a key P-frame), and a level leaves out
// the last P-frame of a key-picture group (nothing refers to it).
struct LeftOut {
    std::function<bool(uint64_t)> skip_from;  // a skip begins at the i-th packet made
    std::function<bool(int)> level;           // picture n, nothing refers to it, is left out
};

// loss(i): whether the link loses the i-th packet sent. rtt_pictures: how
// many pictures later a key-picture request makes the camera send an IDR
// (0: the camera ignores requests). reported_loss: the loss (percent) the
// receiver has reported, which the camera's repair follows. resend: the
// camera sends packets again when asked, a round trip later (the link may
// lose them again); else it ignores such requests, as an older camera does.
inline Result Play(const Shape& shape, int pictures, uint32_t seed, const std::function<bool(uint64_t)>& loss,
                   int rtt_pictures, uint32_t reported_loss = 0, bool resend = false, const LeftOut* left_out = nullptr,
                   const Viewer* viewer = nullptr) {
    Result res;
    res.pictures = pictures;
    if (getenv("DBGP")) fprintf(stderr, "NEWRUN\n");
    uint64_t now = 0;
    std::vector<int> asked_at;  // picture index when each request came
    int requests_seen = 0;

    std::unique_ptr<P2pStreamRecord> rec(new P2pStreamRecord());
    std::snprintf(rec->peer, sizeof rec->peer, "CAM-PEER");
    std::snprintf(rec->descr.devid, sizeof rec->descr.devid, "CAM1");
    rec->descr.trackid = 3;
    rec->source_kind = kStreamSourceRemote;
    rec->receiver_count = 1;

    struct Seen {
        std::map<uint32_t, std::vector<Bytes>> units;  // per time stamp, the units in the order given
        const uint64_t* now = nullptr;
        CP2PStreamTask* task = nullptr;
        std::vector<HandedOut>* handed = nullptr;
    } seen;
    seen.now = &now;
    seen.handed = &res.handed;
    P2pStreamReceiver& r = rec->receivers[0];
    r.used = r.active = 1;
    r.state = 1;
    r.user = &seen;
    r.cb = [](uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind, const uint8_t* data,
              uint32_t len, void* user) -> int32_t {
        if (kind != 1 || len < 5) return 0;
        Seen* s = static_cast<Seen*>(user);
        std::vector<Bytes>& units = s->units[head->timestamp];
        const bool first_slice = std::none_of(units.begin(), units.end(),
                                              [](const Bytes& u) { return stream_unit_is_slice(u[0]); });
        if (first_slice && stream_unit_is_slice(data[4]) && s->task)
            s->handed->push_back({int(head->timestamp / 40) - 1, *s->now, s->task->jitter_ms()});
        units.emplace_back(data + 4, data + len);
        return 0;
    };
    int current = 0;
    StreamTaskEnv env;
    env.start_threads = false;
    env.now_ms = [&now] { return now; };
    env.round_trip_ms = [rtt_pictures](const char*) { return uint32_t(rtt_pictures * 40); };
    // The camera's side of resends: the data and plain packets it sent (by
    // sequence number, with their class), and the requests waiting for their
    // round trip (the picture they are answered at, the numbers asked).
    struct Kept {
        uint16_t seq;
        uint32_t cls;
        Bytes packet;
    };
    std::deque<Kept> kept;
    std::vector<std::pair<int, std::vector<uint16_t>>> resend_due;
    env.send = [&](const char*, uint32_t, const void* body, uint32_t len, uint32_t sub) {
        if (sub == kStreamMsgKeyRequest) asked_at.push_back(current);
        if (sub == kStreamMsgResendRequest && resend && len >= kStreamResendHeadLen) {
            const uint8_t* b = static_cast<const uint8_t*>(body);
            const uint32_t n = uint32_t(b[36] | b[37] << 8);
            std::vector<uint16_t> seqs;
            for (uint32_t i = 0; i < n && kStreamResendHeadLen + 4 * i + 4 <= len; ++i) {
                const uint8_t* r = b + kStreamResendHeadLen + 4 * i;
                const uint16_t first = uint16_t(r[0] | r[1] << 8), count = uint16_t(r[2] | r[3] << 8);
                for (uint16_t k = 0; k < count; ++k) seqs.push_back(uint16_t(first + k));
            }
            resend_due.push_back({current + std::max(rtt_pictures, 1), seqs});
        }
        return int(len + 24);
    };
    CP2PStreamTask task(rec.get(), 9, env);
    if (viewer) seen.task = &task;
    // What reaches the viewer; held while it stands still.
    std::vector<std::pair<uint32_t, Bytes>> socket;
    auto stalled = [viewer](uint64_t t) {
        if (viewer)
            for (const auto& s : viewer->stalls)
                if (t >= s.first && t < s.second) return true;
        return false;
    };
    auto arrive = [&](uint32_t cls, const uint8_t* p, uint32_t len) {
        // (Behind what waits in the socket: it keeps its order.)
        if (stalled(now) || !socket.empty())
            socket.emplace_back(cls, Bytes(p, p + len));
        else
            task.InputMediaData(cls, len, p);
    };
    if (task.Init(0) != 0) {
        res.fault = "the task does not start";
        return res;
    }

    uint64_t sent = 0, made = 0;
    bool skipping = false;
    uint32_t skip_ts = 0;
    // The picture the level leaves out (by its time stamp: units of the
    // picture before it may still go out while it is handed in).
    uint32_t level_ts = 0;
    std::vector<Picture> pics;
    StreamPacketiser pk(3, 60000, [&](const uint8_t* p, uint32_t len, uint32_t cls, uint32_t) {
        const uint32_t ts = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        if (left_out && left_out->skip_from && !skipping && left_out->skip_from(made)) {
            skipping = true;
            skip_ts = ts;
        }
        ++made;
        if (skipping && (cls == STREAM_CLASS_IFRAME || cls == STREAM_CLASS_KEY_PFRAME) && ts != skip_ts)
            skipping = false;
        if (skipping || (level_ts != 0 && ts == level_ts)) {
            ++res.left_out;
            return 0;
        }
        const bool lost = loss(sent++) && !(viewer && viewer->clean_from_ms && now >= viewer->clean_from_ms);
        ++res.packets;
        res.bytes += len;
        const uint32_t m = uint32_t(p[36]) << 24 | uint32_t(p[37]) << 16 | uint32_t(p[38]) << 8 | p[39];
        const uint32_t index = uint32_t(p[32]) << 24 | uint32_t(p[33]) << 16 | uint32_t(p[34]) << 8 | p[35];
        if (resend && (m == 0 || index < m)) {
            kept.push_back({uint16_t(p[2] << 8 | p[3]), cls, Bytes(p, p + len)});
            if (kept.size() > 8192) kept.pop_front();
        }
        if (!lost) arrive(cls, p, len);
        return 0;
    });
    pk.SetClock([] { return 1000u; });
    pk.SetRepair([reported_loss](uint32_t m, uint32_t cls) {
        return std::max(stream_loss_usual_repair(m, cls),
                        reported_loss ? stream_send_loss_repair(m, reported_loss, cls) : 0u);
    });
    uint32_t x = seed * 2654435761u + 7;
    Bytes buf(kStreamFrameBuffer);
    int last_idr = -1000000;
    uint64_t plr_last = 0, plr_quiet = 0;
    uint32_t plr_interval = task.PlrInterval();
    // The camera goes on a little beyond the pictures judged, so that the
    // last of them leave the receiver's jitter delay.
    const int tail = 16;
    for (current = 0; current < pictures + tail; ++current) {
        now = uint64_t(current) * 40;
        bool idr = current % shape.gop == 0;
        // A request answered: an IDR a round trip after it came (once per request).
        for (; rtt_pictures > 0 && requests_seen < int(asked_at.size()) &&
               asked_at[size_t(requests_seen)] + rtt_pictures <= current;
             ++requests_seen) {
            if (asked_at[size_t(requests_seen)] > last_idr) idr = true;
        }
        // A skip in a stream without key P-frames: the camera asks its encoder for an IDR.
        if (skipping && shape.group == 0) idr = true;
        if (idr) last_idr = current;
        // Packets asked for again, a round trip after the request.
        // (Taken out first: a packet given to the task may make it ask again.)
        std::vector<std::pair<int, std::vector<uint16_t>>> due_now;
        for (auto it = resend_due.begin(); it != resend_due.end();) {
            if (it->first > current) {
                ++it;
                continue;
            }
            due_now.push_back(std::move(*it));
            it = resend_due.erase(it);
        }
        for (auto it = due_now.begin(); it != due_now.end(); ++it) {
            for (uint16_t q : it->second) {
                auto k = std::find_if(kept.rbegin(), kept.rend(), [q](const Kept& e) { return e.seq == q; });
                if (k == kept.rend()) continue;
                Bytes again = k->packet;
                again[16] |= uint8_t(kStreamResent >> 8);
                ++res.resent;
                if (!loss(sent++) || (viewer && viewer->clean_from_ms && now >= viewer->clean_from_ms))
                    arrive(k->cls, again.data(), uint32_t(again.size()));
            }
        }
        pics.push_back(MakePicture(shape, current, idr, &x, last_idr));
        const Picture& p = pics.back();
        const bool level_out = left_out && left_out->level && !p.units.empty() && !p.slices.empty() &&
                               p.units[p.slices[0]][0] == 0x01 && left_out->level(current);
        if (level_out) level_ts = uint32_t(current + 1) * 40;
        if (shape.whole) {
            Bytes au;
            for (const Bytes& u : p.units) {
                au.insert(au.end(), {0, 0, 0, 1});
                au.insert(au.end(), u.begin(), u.end());
            }
            pk.Packetise(au.data(), uint32_t(au.size()), 40);
        } else {
            for (size_t i = 0; i < p.units.size(); ++i) {
                Bytes one{0, 0, 0, 1};
                one.insert(one.end(), p.units[i].begin(), p.units[i].end());
                pk.Packetise(one.data(), uint32_t(one.size()), i == 0 ? 40 : 0);
            }
        }
        if (!viewer) {
            while (task.FecRound() == 2) {
            }
            while (task.StreamRound(buf.data())) {
            }
            continue;
        }
        const uint64_t made_at = now;
        for (uint64_t t = made_at; t < made_at + 40; t += viewer->tick_ms) {
            now = t;
            if (stalled(t)) continue;
            // The loss check thread's rounds (see PlrThreadEntry).
            if (t - plr_last >= plr_interval) {
                plr_interval = task.PlrCheckRound();
                plr_last = plr_quiet = t;
                task.PlrQuietMark();
            } else if (t - plr_quiet >= kPlrQuietMs) {
                plr_quiet = t;
                if (task.PlrQuietRound()) {
                    plr_interval = task.PlrInterval();
                    plr_last = t;
                }
            }
            for (const auto& q : socket) task.InputMediaData(q.first, uint32_t(q.second.size()), q.second.data());
            socket.clear();
            while (task.FecRound() == 2) {
            }
            while (task.StreamRound(buf.data())) {
            }
        }
    }
    res.resends_off = task.resends_off();
    task.UnInit();
    res.requests = task.key_requests();
    res.resends_asked = task.resends_asked();

    // Judge: each time stamp is picture ts / 40 - 1.
    std::vector<bool> whole(size_t(pictures), false);
    int first = -1, gap = 0;
    for (const auto& kv : seen.units) {
        const int n = int(kv.first / 40) - 1;
        char text[200];
        if (n >= pictures && n < pictures + tail) continue;
        if (n < 0 || n >= pictures) {
            std::snprintf(text, sizeof text, "a picture of time stamp %u that was never sent", kv.first);
            res.fault = text;
            return res;
        }
        const Picture& p = pics[size_t(n)];
        std::vector<Bytes> got_slices;
        for (const Bytes& u : kv.second)
            if (stream_unit_is_slice(u[0])) got_slices.push_back(u);
        if (got_slices.empty()) continue;  // parameter sets before the first picture
        bool same = got_slices.size() == p.slices.size();
        for (size_t i = 0; same && i < got_slices.size(); ++i) {
            const Bytes& want = p.units[p.slices[i]];
            const Bytes& got = got_slices[i];
            // A unit may carry the zero padding of its repair block.
            same = got.size() >= want.size() && std::memcmp(got.data(), want.data(), want.size()) == 0;
            for (size_t b = want.size(); same && b < got.size(); ++b) same = got[b] == 0;
        }
        if (!same) {
            std::snprintf(text, sizeof text, "picture %d shown with %zu of its %zu slices or other bytes", n,
                          got_slices.size(), p.slices.size());
            res.fault = text;
            if (getenv("DBGP")) fprintf(stderr, "FAULT %s\n", text);
            return res;
        }
        if (p.ref >= 0 && !whole[size_t(p.ref)]) {
            std::snprintf(text, sizeof text, "picture %d shown without picture %d it refers to", n, p.ref);
            res.fault = text;
            return res;
        }
        whole[size_t(n)] = true;
    }
    for (int n = 0; n < pictures; ++n) {
        if (whole[size_t(n)]) {
            ++res.shown;
            if (first < 0) first = n;
            gap = 0;
        } else if (first >= 0) {
            res.longest_gap = std::max(res.longest_gap, ++gap);
        }
    }
    return res;
}

}  // namespace streampics
