#include "p2p_link_estimate.h"

#include <algorithm>

LinkEstimator::LinkEstimator(const Params& params) : params_(params) {
    pacing_ = params_.ceiling_bps ? params_.ceiling_bps : UINT64_MAX / 2;
}

void LinkEstimator::OnSent(uint64_t now_ms, uint32_t media_ts, uint32_t bytes) {
    if (sent_.empty() || sent_.back().ts != media_ts) {
        sent_.push_back({media_ts, now_ms});
        while (sent_.size() > 512) sent_.pop_front();
    } else {
        sent_.back().at = now_ms;  // the picture's last packet so far
    }
    sent_bytes_.push_back({now_ms, bytes});
    while (!sent_bytes_.empty() && now_ms - sent_bytes_.front().first > kRateSpanMs) sent_bytes_.pop_front();
}

uint64_t LinkEstimator::SentRate(uint64_t now) const {
    uint64_t bytes = 0;
    for (const auto& s : sent_bytes_)
        if (now - s.first <= kRateSpanMs) bytes += s.second;
    return bytes * 1000 / kRateSpanMs;
}

void LinkEstimator::OnFull(uint64_t now_ms) {
    last_full_ = now_ms;
    full_seen_ = true;
}

void LinkEstimator::OnReport(uint64_t now_ms, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total) {
    ++reports_;
    // Delivered rate: the receiver's bytes over its own clock.
    if (!arrivals_.empty() && int32_t(arrival_ms - arrivals_.back().arrival) < 0) arrivals_.clear();  // a restart
    arrivals_.push_back({arrival_ms, bytes_total});
    while (arrivals_.size() > 2 && arrival_ms - arrivals_[1].arrival >= kRateSpanMs) arrivals_.pop_front();
    if (arrivals_.size() >= 2) {
        const uint32_t span = arrival_ms - arrivals_.front().arrival;
        const uint32_t got = bytes_total - arrivals_.front().bytes;
        if (span >= kRateSpanMs / 2) delivered_ = uint64_t(got) * 1000 / span;
    }
    // One-way delay of the picture the report names: its arrival less the
    // time its last packet was handed over (both clocks' offsets cancel in
    // the difference to the least).
    auto it = std::find_if(sent_.rbegin(), sent_.rend(), [&](const Sent& s) { return s.ts == media_ts; });
    if (it == sent_.rend()) return;
    if (!have_origin_) {
        have_origin_ = true;
        origin_ = arrival_ms - uint32_t(it->at);
    }
    const int64_t delay = int64_t(int32_t(arrival_ms - uint32_t(it->at) - origin_));
    // The loop's own delay: from a picture's hand-over to its report here.
    const uint64_t loop = now_ms - std::min(now_ms, it->at);
    loop_ms_ = loop_ms_ == 0 ? loop : std::min<uint64_t>(loop, (loop_ms_ * 7 + loop) / 8);
    while (!delays_.empty() && delays_.back().second >= delay) delays_.pop_back();
    delays_.push_back({now_ms, delay});
    while (delays_.size() > 1 && now_ms - delays_.front().first > kBaseWindowMs) delays_.pop_front();
    // A standing queue, not one picture's burst: the least of the last few.
    recent_.push_back(delay);
    while (recent_.size() > kRecentSamples) recent_.pop_front();
    const int64_t wait = *std::min_element(recent_.begin(), recent_.end()) - delays_.front().second;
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

void LinkEstimator::Lower(uint64_t now, uint64_t rate) {
    const uint64_t target = std::max(params_.floor_bps, rate);
    if (target < pacing_) pacing_ = target;
    last_lower_ = now;
    lowered_ = true;
    // A level step down (more bytes) that a queue followed was more than
    // the link carries: taken back, and not tried again for a while.
    if (stepped_down_ && now - last_level_ < kProbeFailWithinMs) {
        stepped_down_ = false;
        failed_level_ = level_;
        failed_at_ = now;
        failed_ = true;
        if (level_ < params_.top_level) ++level_;
        last_level_ = now;
    }
}

void LinkEstimator::Tick(uint64_t now) {
    const bool full = full_seen_ && now - last_full_ < kFullMemoryMs;
    const bool queue = HasReports() && queue_ms_ >= kQueueHighMs;
    const uint64_t lower_every = std::max<uint64_t>(kLowerEveryMs, loop_ms_);
    if ((full || queue) && (!lowered_ || now - last_lower_ >= lower_every)) {
        // Below what the link delivers: the queue drains. A deep queue
        // drains faster. Without reports the layer's own refusal says the
        // link took what was handed over in the last span: that is its rate.
        uint64_t rate = delivered_ ? delivered_ : SentRate(now);
        // What was delivered after an idle time (a sender that waited for
        // a key picture) says little of the link: never below the rate the
        // link last carried while busy.
        rate = std::max(rate, link_rate_);
        if (rate == 0) rate = pacing_ / 2;
        const double share = queue_ms_ >= 3 * kQueueHighMs ? 0.7 : 0.88;
        Lower(now, uint64_t(double(rate) * share));
    } else if (!full && (!HasReports() || queue_ms_ < kQueueLowMs) && now - last_raise_ >= kRaiseEveryMs &&
               (!lowered_ || now - last_lower_ >= 2 * lower_every)) {
        // Flat delay: a little more, from what is in use (a rate that is
        // not used proves nothing of the link).
        const uint64_t in_use = std::max(SentRate(now), delivered_);
        uint64_t next = uint64_t(double(pacing_) * (1 + kRaiseShare)) + 4000;
        next = std::min(next, std::max(pacing_, in_use * 2 + 16000));
        if (params_.ceiling_bps) next = std::min(next, params_.ceiling_bps);
        pacing_ = std::max(pacing_, next);
        last_raise_ = now;
    }
    if (params_.ceiling_bps) pacing_ = std::min(pacing_, params_.ceiling_bps);
    pacing_ = std::max(pacing_, params_.floor_bps);

    // Level: the lowest whose stream fits the pacing with a margin. Up at
    // once (fewer bytes now), down one step at a time while the delay
    // stays flat (never a whole set in one go).
    if (needs_.empty()) return;
    int want = params_.top_level;
    for (int l = 0; l <= params_.top_level && l < int(needs_.size()); ++l) {
        if (double(needs_[l]) <= double(pacing_) * 0.92) {
            want = l;
            break;
        }
    }
    if (want > level_) {
        level_ = want;
        last_level_ = now;
        stepped_down_ = false;
    } else if (want < level_ && now - last_level_ >= kLevelHoldMs && !full &&
               (!HasReports() || queue_ms_ < kQueueLowMs) &&
               !(failed_ && level_ - 1 <= failed_level_ && now - failed_at_ < kProbeHoldMs)) {
        --level_;
        last_level_ = now;
        stepped_down_ = true;
    }
}
