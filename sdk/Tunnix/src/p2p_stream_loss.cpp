#include "p2p_stream_loss.h"

#include <algorithm>
#include <atomic>

#include "fec_codec.h"
#include "p2p_stream_send.h"

uint32_t stream_loss_least_repair(uint32_t m, uint32_t frame_class) {
    if (m == 0) return 0;
    // One repair packet saves a picture from any single loss; beyond 20
    // packets, one more for every 20.
    const uint32_t least = 1 + m / 20;
    return std::max(least, stream_send_repair_count(m, frame_class));
}

namespace {
std::atomic<bool> g_leastRepair{true};
}

void stream_loss_set_least_repair(bool on) { g_leastRepair = on; }

uint32_t stream_loss_line_repair(uint32_t m, uint32_t frame_class) {
    if (frame_class & kStreamUnreferencedPicture) return 0;
    const uint32_t parts = stream_send_repair_count(m, frame_class);
    return frame_class == STREAM_CLASS_IFRAME ? parts + 1 : parts;
}

uint32_t stream_loss_usual_repair(uint32_t m, uint32_t frame_class) {
    if (frame_class & kStreamUnreferencedPicture) return 0;
    const uint32_t parts = stream_send_repair_count(m, frame_class);
    const uint32_t shares = frame_class == STREAM_CLASS_IFRAME ? parts + 1 : parts;
    return g_leastRepair.load() ? std::max(shares, stream_loss_least_repair(m, frame_class)) : shares;
}

StreamPictureGate::Release StreamPictureGate::Next(uint32_t ts) {
    if (holding_ && ts == ts_) return kKeep;
    const Release r = Close();
    holding_ = true;
    damaged_ = false;
    damaged_referenced_ = false;
    ts_ = ts;
    return r;
}

StreamPictureGate::Release StreamPictureGate::Damage(uint32_t ts, bool referenced) {
    const Release r = Next(ts);
    damaged_ = true;
    if (referenced) damaged_referenced_ = true;
    return r;
}

StreamPictureGate::Release StreamPictureGate::Close() {
    if (!holding_) return kKeep;
    holding_ = false;
    return !damaged_ ? kPass : damaged_referenced_ ? kDrop : kDropAlone;
}

bool StreamKeyAsk::ShouldAsk(uint64_t now, uint32_t rtt, bool waiting) {
    if (!waiting) {
        asked_ = false;
        return false;
    }
    const uint64_t again = std::min<uint64_t>(kStreamKeyAskMaxMs, std::max<uint64_t>(kStreamKeyAskMinMs, uint64_t(rtt) * 3 / 2));
    if (asked_ && now - at_ < again) return false;
    asked_ = true;
    at_ = now;
    ++count_;
    return true;
}

namespace {
// a comes after b in sequence-number order.
inline bool seq_after(uint16_t a, uint16_t b) { return int16_t(uint16_t(a - b)) > 0; }
// The groups remembered (about two seconds of a many-slice stream).
constexpr size_t kResendGroups = 256;
// A group with no packet for this long is over even when nothing came after it.
constexpr uint64_t kResendGroupIdleMs = 100;
}  // namespace

bool StreamResendAsk::Rebuilds(const Group& g) {
    FecDecoder* d = fec_decoder_create(nullptr, nullptr);
    if (!d) return false;
    // The smallest payload every field size takes; the contents do not
    // matter to what can be rebuilt.
    constexpr uint32_t kPayload = 4 * kFecMaxGf;
    uint8_t packet[kFecHeadSize + kPayload] = {0};
    auto put = [&](uint32_t at, uint32_t v) {
        packet[at] = uint8_t(v >> 24);
        packet[at + 1] = uint8_t(v >> 16);
        packet[at + 2] = uint8_t(v >> 8);
        packet[at + 3] = uint8_t(v);
    };
    put(kFecHeadUserBytes, g.word);
    put(kFecHeadUserBytes + 8, g.m);
    bool ok = true;
    for (uint32_t i = 0; i < g.got.size() && ok; ++i) {
        if (!g.got[i]) continue;
        put(kFecHeadUserBytes + 4, g.base + i);
        ok = fec_decode_packet(packet, sizeof packet, 1, d) != FEC_PACKET_REFUSED;
    }
    if (ok) fec_decode_finish(d);
    ok = ok && d->lost == 0;
    fec_decoder_free(d);
    return ok;
}

StreamResendAsk::Group* StreamResendAsk::Find(uint16_t seq) {
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        const uint16_t off = uint16_t(seq - it->first);
        if (off < it->m) return &*it;
    }
    return nullptr;
}

void StreamResendAsk::AddHoles(uint64_t now, uint16_t from, uint16_t to) {
    const uint32_t n = uint32_t(uint16_t(to - from)) + 1;
    // An outage longer than the holes kept is the key picture's business.
    if (n > kStreamResendHoles) {
        holes_.clear();
        return;
    }
    for (uint32_t i = 0; i < n; ++i) holes_.push_back({uint16_t(from + i), now, 0, 0});
    while (holes_.size() > kStreamResendHoles) holes_.pop_front();
}

void StreamResendAsk::NoteOwed(const Hole& h) {
    if (h.tries == 0) return;
    owed_tries_ += h.tries;
    if (owed_since_ == 0 || h.first_asked_at < owed_since_) owed_since_ = std::max<uint64_t>(1, h.first_asked_at);
}

void StreamResendAsk::Settle(const Packet& next) {
    // A key picture began between the packet before the holes and this one
    // (this one is of it, or refers to it): the camera may have skipped to it.
    const bool key_began = int32_t(next.refkey - top_ts_) > 0;
    auto it = holes_.rbegin();
    for (; it != holes_.rend() && it->kind == kUnknown; ++it) {
        it->kind = key_began ? kMaybeLeftOut : kOwed;
        if (it->kind == kOwed) NoteOwed(*it);
    }
    if (key_began && it != holes_.rbegin()) {
        left_out_.push_back({std::prev(it)->seq, holes_.back().seq});
        while (left_out_.size() > kLeftOutRuns) left_out_.pop_front();
    }
}

bool StreamResendAsk::MaybeLeftOut(uint16_t seq) const {
    for (const auto& r : left_out_)
        if (uint16_t(seq - r.first) <= uint16_t(r.second - r.first)) return true;
    return false;
}

bool StreamResendAsk::OnPacket(uint64_t now, const Packet& p) {
    const bool coded = p.m != 0;
    const bool repair = coded && p.index >= p.m;
    bool missed = false;
    if (!started_) {
        started_ = true;
        top_ = p.seq;
        top_ts_ = p.ts;
    } else if (seq_after(p.seq, top_)) {
        // A repair packet carries the number of its group's last data
        // packet: that one is missing too.
        const uint16_t last = repair ? p.seq : uint16_t(p.seq - 1);
        if (!seq_after(top_ + 1, last)) {
            AddHoles(now, uint16_t(top_ + 1), last);
            missed = true;
        }
        Settle(p);
        top_ = p.seq;
        top_ts_ = p.ts;
    } else if (!repair) {
        // A packet that was missing came after all (sent again, or late).
        for (auto it = holes_.begin(); it != holes_.end(); ++it) {
            if (it->seq == p.seq) {
                holes_.erase(it);
                ++filled_;
                break;
            }
        }
    }
    if (coded) {
        Group* g = nullptr;
        for (auto it = groups_.rbegin(); it != groups_.rend(); ++it)
            if (it->fn == p.frame_number && it->m == p.m && it->k == p.k) {
                g = &*it;
                break;
            }
        if (!g) {
            groups_.emplace_back();
            g = &groups_.back();
            g->fn = p.frame_number;
            g->m = p.m;
            g->k = p.k;
            const uint32_t at = p.index % (p.m + p.k);
            g->first = uint16_t(p.seq - (repair ? p.m - 1 : at));
            g->word = p.word;
            g->base = p.index - at;
            g->got.assign(size_t(p.m) + p.k, false);
            while (groups_.size() > kResendGroups) groups_.pop_front();
            g = &groups_.back();
        }
        const uint32_t at = p.index - g->base;
        if (at < g->got.size() && !g->got[at]) {
            g->got[at] = true;
            ++g->count;
        }
        g->last_at = now;
        if (at + 1 == p.m + p.k) g->over = true;
    }
    // A packet beyond a group's last data packet ends the group (its repair
    // packets come before the next group's packets).
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        if (it->over) break;
        const uint16_t last = uint16_t(it->first + it->m - 1);
        if (seq_after(p.seq, last)) it->over = true;
    }
    return missed;
}

std::vector<StreamResendAsk::Range> StreamResendAsk::Due(uint64_t now, uint32_t again_ms, uint32_t give_up_ms) {
    std::vector<Range> out;
    // The newest group gone quiet short of its data packets: those after the
    // last that came are missing too (nothing later came to show it).
    if (!groups_.empty()) {
        const Group& g = groups_.back();
        const uint16_t last = uint16_t(g.first + g.m - 1);
        if (now - g.last_at >= kResendGroupIdleMs && seq_after(last, top_) && g.count < g.m) {
            AddHoles(now, uint16_t(top_ + 1), last);
            top_ = last;
        }
    }
    for (auto it = holes_.begin(); it != holes_.end();) {
        Hole& h = *it;
        if (now - h.missed_at > give_up_ms) {
            it = holes_.erase(it);
            continue;
        }
        Group* g = Find(h.seq);
        if (g) {
            if (!g->over && now - g->last_at < kResendGroupIdleMs) {
                ++it;
                continue;
            }
            g->over = true;
            if (g->count >= g->m && g->judged != g->count) {
                g->judged = g->count;
                g->rebuilds = Rebuilds(*g);
            }
            if (g->count >= g->m && g->rebuilds) {
                // Repair gives it back.
                it = holes_.erase(it);
                continue;
            }
        }
        // A group short of its data count, a group lost whole or a plain unit.
        if (h.tries < kStreamResendTries && (h.tries == 0 || now - h.asked_at >= again_ms)) {
            if (!out.empty() && uint16_t(out.back().first + out.back().second) == h.seq && out.back().second < 0xFFFF) {
                ++out.back().second;
            } else if (out.size() < kStreamResendRanges) {
                out.push_back({h.seq, 1});
            } else {
                break;
            }
            h.asked_at = now;
            if (h.tries++ == 0) h.first_asked_at = now;
            ++asked_;
            if (h.kind == kOwed) {
                ++owed_tries_;
                if (owed_since_ == 0) owed_since_ = std::max<uint64_t>(1, now);
            }
        }
        ++it;
    }
    return out;
}
