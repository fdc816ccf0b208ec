#include "p2p_link_estimate.h"

#include <algorithm>

LinkEstimator::LinkEstimator(const Params& params) : params_(params) {
    pacing_ = params_.ceiling_bps ? params_.ceiling_bps : UINT64_MAX / 2;
}

void LinkEstimator::OnSent(uint64_t now_ms, uint32_t media_ts, uint32_t bytes) {
    if (sent_.empty()) first_sent_ = now_ms;
    if (sent_.empty() || sent_.back().ts != media_ts) {
        sent_.push_back({media_ts, now_ms, now_ms});
        while (sent_.size() > 512) sent_.pop_front();
    } else {
        sent_.back().last = now_ms;  // the picture's last packet so far
    }
    sent_bytes_.push_back({now_ms, bytes});
    while (!sent_bytes_.empty() && now_ms - sent_bytes_.front().first > kRateSpanMs) sent_bytes_.pop_front();
    sent_total_ += bytes;
    packets_.push_back({media_ts, uint32_t(sent_total_), now_ms});
    while (packets_.size() > kPacketLog) packets_.pop_front();
}

uint64_t LinkEstimator::SendTimeOf(uint32_t media_ts, uint32_t bytes_total, const Sent& pic) {
    // The packets of the picture, oldest first.
    auto end = std::find_if(packets_.rbegin(), packets_.rend(), [&](const Packet& k) { return k.ts == media_ts; });
    if (end == packets_.rend()) return pic.first;
    auto begin = end;
    while (begin + 1 != packets_.rend() && (begin + 1)->ts == media_ts) ++begin;
    // The receiver counts the same bytes from its own start (with what came
    // before this estimate's first packet, less what the link lost): an
    // offset that only shrinks. The report's packet is at or after the
    // picture's first, so the offset is at most the count less that
    // packet's; the least of these bounds so far places the report's
    // packet at or before where it is (a delay read never too short).
    const int64_t bound = int64_t(int32_t(bytes_total - begin->bytes_after));
    offset_bound_ = have_offset_ ? std::min(offset_bound_, bound) : bound;
    have_offset_ = true;
    const uint32_t at_most = bytes_total - uint32_t(offset_bound_);
    for (auto it = begin;; --it) {
        if (int32_t(it->bytes_after - at_most) >= 0 || it == end) return it->at;
    }
}

uint64_t LinkEstimator::SentRate(uint64_t now) const {
    uint64_t bytes = 0;
    for (const auto& s : sent_bytes_)
        if (now - s.first <= kRateSpanMs) bytes += s.second;
    // Over the span sent so far when the stream began less than a span ago
    // (a partial span over a whole one reads a rate far below the link's).
    const uint64_t span = std::max<uint64_t>(kRateSpanMs / 10, std::min<uint64_t>(kRateSpanMs, now - first_sent_));
    return bytes * 1000 / span;
}

void LinkEstimator::OnFull(uint64_t now_ms) {
    last_full_ = now_ms;
    full_seen_ = true;
}

void LinkEstimator::OnReport(uint64_t now_ms, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total) {
    ++reports_;
    // Delivered rate: the receiver's bytes over its own clock.
    if (!arrivals_.empty() && int32_t(arrival_ms - arrivals_.back().arrival) < 0) {
        arrivals_.clear();  // a restart
        have_offset_ = false;
    }
    arrivals_.push_back({arrival_ms, bytes_total});
    while (arrivals_.size() > 2 && arrival_ms - arrivals_[1].arrival >= kRateSpanMs) arrivals_.pop_front();
    if (arrivals_.size() >= 2) {
        const uint32_t span = arrival_ms - arrivals_.front().arrival;
        const uint32_t got = bytes_total - arrivals_.front().bytes;
        if (span >= kRateSpanMs / 2) delivered_ = uint64_t(got) * 1000 / span;
    }
    // One-way delay of the packet the report names: its arrival less the
    // time it was handed over (both clocks' offsets cancel in the
    // difference to the least). The report names the picture and the bytes
    // received; where they leave it open, the earlier packet is taken (a
    // delay read a little long, never short: a least that read too short
    // would count as a queue from then on).
    auto it = std::find_if(sent_.rbegin(), sent_.rend(), [&](const Sent& s) { return s.ts == media_ts; });
    if (it == sent_.rend()) return;
    const uint64_t handed = SendTimeOf(media_ts, bytes_total, *it);
    if (!have_origin_) {
        have_origin_ = true;
        origin_ = arrival_ms - uint32_t(handed);
    }
    const int64_t delay = int64_t(int32_t(arrival_ms - uint32_t(handed) - origin_));
    // The loop's own delay: from a picture's hand-over to its report here.
    const uint64_t loop = now_ms - std::min(now_ms, it->last);
    loop_ms_ = loop_ms_ == 0 ? loop : std::min<uint64_t>(loop, (loop_ms_ * 7 + loop) / 8);
    while (!delays_.empty() && delays_.back().second >= delay) delays_.pop_back();
    delays_.push_back({now_ms, delay});
    while (delays_.size() > 1 && now_ms - delays_.front().first > kBaseWindowMs) delays_.pop_front();
    // A standing queue, not one picture's burst: the least over the last
    // few reports.
    recent_.push_back({now_ms, delay});
    while (recent_.size() > 1 && now_ms - recent_.front().first > kRecentMs) recent_.pop_front();
    int64_t least = recent_.back().second;
    for (const auto& r : recent_) least = std::min(least, r.second);
    const int64_t wait = least - delays_.front().second;
    queue_ms_ = uint32_t(std::min<int64_t>(std::max<int64_t>(wait, 0), 0x7FFFFFFF));
    // A queue that has stood for the whole span of the delivered rate kept
    // the link busy all along: that rate is the link's own.
    if (queue_ms_ >= kQueueLowMs) {
        if (!queued_) queued_since_ = arrival_ms;
        queued_ = true;
        if (arrival_ms - queued_since_ >= kRateSpanMs && delivered_) link_rate_ = delivered_;
    } else {
        queued_ = false;
    }
    Tick(now_ms);
}

void LinkEstimator::SetLevelNeeds(const std::vector<uint64_t>& need_bps) { needs_ = need_bps; }

double LinkEstimator::NeedAt(int fine) const {
    if (needs_.empty()) return 0;
    const size_t last = needs_.size() - 1;
    const size_t whole = std::min(last, size_t(fine / kLevelSteps));
    const size_t next = std::min(last, whole + 1);
    const double part = double(fine % kLevelSteps) / kLevelSteps;
    return double(needs_[whole]) + (double(needs_[next]) - double(needs_[whole])) * part;
}

void LinkEstimator::Lower(uint64_t now, uint64_t rate) {
    const uint64_t target = std::max(params_.floor_bps, rate);
    if (target < pacing_) pacing_ = target;
    last_lower_ = now;
    lowered_ = true;
    // A level step down (more bytes) that a queue followed was more than
    // the link carries: taken back, and not tried again for a while.
    if (stepped_down_ && now - last_level_ < kProbeFailWithinMs) {
        stepped_down_ = false;
        failed_level_ = fine_;
        failed_at_ = now;
        failed_ = true;
        if (fine_ < params_.top_level * kLevelSteps) ++fine_;
        last_level_ = now;
    }
}

void LinkEstimator::Tick(uint64_t now) {
    const bool full = full_seen_ && now - last_full_ < kFullMemoryMs;
    const bool queue = HasReports() && queue_ms_ >= kQueueHighMs;
    const bool flat = !full && (!HasReports() || queue_ms_ < kQueueLowMs);
    const uint64_t lower_every = std::max<uint64_t>(kLowerEveryMs, loop_ms_);
    // The longer the delay has stayed flat, the faster the rate comes back
    // (a link that recovered is used again within seconds).
    if (!flat || flat_since_ == 0) flat_since_ = now;
    const double flat_s = double(now - flat_since_) / 1000;
    const double pace = 1 + std::min(kFastest - 1, std::max(0.0, flat_s - kFlatBeforeFasterS) / 2);
    if ((full || queue) && (!lowered_ || now - last_lower_ >= lower_every)) {
        // Just below what the link delivers, and lower by the depth of the
        // queue, so that it drains. Without reports the layer's own refusal
        // says the link took what was handed over in the last span: that is
        // its rate.
        uint64_t rate = delivered_ ? delivered_ : SentRate(now);
        // What was delivered after an idle time (a sender that waited for
        // a key picture) says little of the link: never below the rate the
        // link last carried while busy.
        rate = std::max(rate, link_rate_);
        if (rate == 0) rate = pacing_ / 2;
        const double share =
            HasReports() ? std::max(kDeepShare, kHoldShare - double(queue_ms_) / kDrainMs) : kFullShare;
        Lower(now, uint64_t(double(rate) * share));
    } else if (flat && now - last_raise_ >= kRaiseEveryMs && (!lowered_ || now - last_lower_ >= 2 * lower_every)) {
        // Flat delay: a little more, from what is in use (a rate that is
        // not used proves nothing of the link). While frames are left out,
        // only a little above it: the level comes back a step at a time,
        // each one shown to fit before the next.
        // What the link carried is what is in use, where the receiver says
        // so (the sender may have handed over more, to a queue).
        const double in_use = double(HasReports() && delivered_ ? delivered_ : SentRate(now));
        uint64_t next = uint64_t(double(pacing_) * (1 + kRaiseShare * pace)) + 2000;
        uint64_t cap = fine_ > 0 ? uint64_t(in_use * (1 + kProbeShare * pace)) + 2000 : uint64_t(in_use * 2) + 16000;
        // Flat for long, the link has room beyond what it was shown to carry
        // (the delivered rate lags a second behind pacing).
        if (flat_s >= kFlatUncappedS) cap = std::max(cap, std::min(next, uint64_t(in_use * 2) + 16000));
        next = std::min(next, std::max(pacing_, cap));
        if (params_.ceiling_bps) next = std::min(next, params_.ceiling_bps);
        pacing_ = std::max(pacing_, next);
        last_raise_ = now;
    }
    if (params_.ceiling_bps) pacing_ = std::min(pacing_, params_.ceiling_bps);
    pacing_ = std::max(pacing_, params_.floor_bps);

    // Level: the lowest whose stream fits the pacing. Up at once (fewer
    // bytes now), down one small step at a time while the delay stays flat
    // (never a whole set in one go).
    if (needs_.empty()) return;
    const int top = std::min<int>(params_.top_level, int(needs_.size()) - 1) * kLevelSteps;
    int want = top;
    for (int f = 0; f <= top; ++f) {
        if (NeedAt(f) <= double(pacing_) * kLevelFit) {
            want = f;
            break;
        }
    }
    if (want > fine_) {
        fine_ = want;
        last_level_ = now;
        stepped_down_ = false;
    } else if (want < fine_ && double(now - last_level_) >= double(kLevelHoldMs) / pace && flat &&
               backlog_ms_ <= kBacklogForStepMs &&
               !(failed_ && fine_ - 1 <= failed_level_ && now - failed_at_ < kProbeHoldMs)) {
        --fine_;
        last_level_ = now;
        stepped_down_ = true;
    }
}

bool LevelFilter::LeaveOut(int fine, int top, uint32_t pcount, uint32_t ts) {
    if (have_ && ts == ts_ && pcount == pcount_) return out_;
    have_ = true;
    ts_ = ts;
    pcount_ = pcount;
    if (pcount == 0) {
        if (!group_valid_ || ts != group_ts_) {
            // A group begins: its share of the fine part.
            group_valid_ = true;
            group_ts_ = ts;
            spread_ += std::max(0, fine) % LinkEstimator::kLevelSteps;
            extra_ = spread_ >= LinkEstimator::kLevelSteps;
            if (extra_) spread_ -= LinkEstimator::kLevelSteps;
            dropped_ = false;
        }
        out_ = false;
        return false;
    }
    const int whole = std::max(0, fine) / LinkEstimator::kLevelSteps;
    const int place = int(pcount);
    bool out = false;
    if (place <= top) {
        out = dropped_ || (whole >= 1 && place >= top + 1 - whole) || (extra_ && whole < top && place == top - whole);
    }
    if (out) dropped_ = true;
    out_ = out;
    return out;
}
