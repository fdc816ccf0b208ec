#include "p2p_link_estimate.h"

#include <algorithm>

LinkEstimator::LinkEstimator(const Params& params) : params_(params) {
    pacing_ = params_.ceiling_bps ? params_.ceiling_bps : UINT64_MAX / 2;
}

void LinkEstimator::OnSent(uint64_t now_ms, uint32_t media_ts, uint32_t bytes) {
    if (sent_.empty()) first_sent_ = now_ms;
    if (sent_.empty() || sent_.back().ts != media_ts) {
        // (Time stamps that went back at the source start the order anew.)
        if (have_named_ && int32_t(media_ts - newest_named_) < 0) have_named_ = false;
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

uint64_t LinkEstimator::SendTimeOf(uint32_t media_ts, uint32_t bytes_total, const Sent& pic, uint64_t* safe,
                                   bool* again) {
    *again = false;
    // The packets of the picture, oldest first.
    auto end = std::find_if(packets_.rbegin(), packets_.rend(), [&](const Packet& k) { return k.ts == media_ts; });
    if (end == packets_.rend()) return pic.first;
    auto begin = end;
    while (begin + 1 != packets_.rend() && (begin + 1)->ts == media_ts) ++begin;
    // The receiver counts the same bytes from its own start, with what came
    // before this estimate's first packet and less what the link lost. The
    // bytes handed over since the packet the last report was matched to are
    // those it received since, over the share that arrives; kept within the
    // picture's packets handed over so far (a report that names a small
    // picture, or a picture's first packet, pins it). So a large picture
    // handed over slowly is matched near the packet that arrived, not at
    // its first (which would read its hand-over as a queue). The share
    // that arrives: the bytes received over those handed over between the
    // first packets of the named pictures, over a few seconds (a report
    // names any packet of its picture, early or late alike). All counts
    // wrap: only differences count.
    const uint32_t first_bytes = begin->bytes_after;
    // The offset only shrinks: the least of the count less the named
    // picture's first packet so far places the packet at or after where
    // that says (exact without loss, once a report named a first packet).
    const uint32_t bound = bytes_total - first_bytes;
    if (!have_offset_ || int32_t(bound - offset_bound_) < 0) offset_bound_ = bound;
    const uint32_t at_least = bytes_total - offset_bound_;
    // The share lost, from how far that bound moved over a few seconds
    // (without loss it stands still; with loss it moves by steps, as
    // reports name a picture's first packets).
    matches_.push_back({pic.first, at_least, bytes_total});
    while (matches_.size() > 2 && pic.first - matches_[1].at >= kMatchSpanMs) matches_.pop_front();
    if (pic.first - matches_.front().at >= kMatchSpanMs / 2) {
        const uint32_t sent = at_least - matches_.front().sent, rcvd = bytes_total - matches_.front().got;
        if (int32_t(sent) > 0 && int32_t(rcvd) >= 0)
            match_loss_ = std::min(kLossShareMax, std::max(0.0, 1 - double(rcvd) / double(sent)));
    }
    // Even were nothing lost since the offset was pinned, the receiver
    // counts more than was handed over up to the picture's last packet: the
    // packet came after it, sent again at the receiver's request (it still
    // carries its picture's time stamp). Its delay is the wait for the
    // request and the resend; the match stays where the last report left it.
    if (have_offset_ && int32_t(at_least - end->bytes_after) > 0) {
        *again = true;
        *safe = end->at;
        return end->at;
    }
    uint32_t at = at_least;
    if (have_offset_ && match_loss_ >= kMatchLossMin) {
        const uint32_t got = bytes_total - match_got_;
        at = match_sent_ + (int32_t(got) > 0 ? uint32_t(double(got) / (1 - match_loss_)) : 0);
        if (int32_t(at - at_least) < 0) at = at_least;
        if (int32_t(at - end->bytes_after) > 0) at = end->bytes_after;
    }
    have_offset_ = true;
    match_sent_ = at;
    match_got_ = bytes_total;
    for (auto it = begin;; --it) {
        if (int32_t(it->bytes_after - at_least) >= 0 || it == end) {
            *safe = it->at;
            break;
        }
    }
    for (auto it = begin;; --it) {
        if (int32_t(it->bytes_after - at) >= 0 || it == end) return it->at;
    }
}

bool LinkEstimator::HandedBetween(uint64_t from, uint64_t to) const {
    for (auto it = packets_.rbegin(); it != packets_.rend() && it->at >= from; ++it)
        if (it->at <= to) return true;
    return false;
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

void LinkEstimator::OnSkipped(uint64_t now_ms, uint32_t bytes, uint32_t waited_ms) {
    if (waited_ms < params_.lag_budget_ms / 2) return;  // not the sender's wait: the camera's lateness
    skipped_.push_back({now_ms, bytes});
    while (!skipped_.empty() && now_ms - skipped_.front().first > kRateSpanMs) skipped_.pop_front();
}

uint64_t LinkEstimator::SkippedRate(uint64_t now) const {
    uint64_t bytes = 0;
    for (const auto& s : skipped_)
        if (now - s.first <= kRateSpanMs) bytes += s.second;
    return bytes * 1000 / kRateSpanMs;
}

void LinkEstimator::NotePacing(uint64_t now) {
    if (!pacings_.empty() && pacings_.back().second == pacing_) return;
    pacings_.push_back({now, pacing_});
    // An entry holds until the next one's time: it counts while that is within the span.
    while (pacings_.size() > 1 && now - pacings_[1].first > kRateSpanMs + 2 * loop_ms_ + 1000) pacings_.pop_front();
}

uint64_t LinkEstimator::LeastPacing(uint64_t now) const {
    // Over the span the delivered rate covers, a round trip before it
    // included (what arrived was paced then).
    uint64_t least = pacing_;
    for (size_t i = 0; i < pacings_.size(); ++i) {
        const uint64_t until = i + 1 < pacings_.size() ? pacings_[i + 1].first : now;
        if (now - until <= kRateSpanMs + loop_ms_) least = std::min(least, pacings_[i].second);
    }
    return least;
}

bool LinkEstimator::ShortOfStream(uint64_t now) const {
    const bool fresh = HasReports() && now - last_report_at_ < kReportsFreshMs;
    if (!fresh || StallExcuses(now) || delivered_ == 0 || needs_.empty()) return false;
    const double need = NeedAt(fine_);
    // (What was lost on the way was carried as far as the loss.)
    const double carried = double(TrustLoss(now) ? CarriedBps() : delivered_);
    // The link held the sender back: the connection layer refused lately
    // (a sender that had nothing to send, or a pacing it did not use up,
    // proves nothing of the link; nor does a loss share read short).
    // Refusals lately, while it took some just before this moment: a
    // sender that handed nothing over for a while is this end's network
    // thread that does not run, no link (and its first packets after it
    // say nothing yet).
    const bool refused = full_seen_ && now - last_full_ < kRateSpanMs &&
                         HandedBetween(now - std::min<uint64_t>(now, kStallGapMs),
                                       now - std::min<uint64_t>(now, kRateSpanMs / 10));
    return refused && double(SkippedRate(now)) >= kSkipShare * need && carried < kCarriesShare * need &&
           carried < kShortShare * double(LeastPacing(now));
}

void LinkEstimator::OnFull(uint64_t now_ms) {
    if (!full_seen_ || now_ms - last_full_ >= kFullMemoryMs) full_since_ = now_ms;
    last_full_ = now_ms;
    full_seen_ = true;
}

bool LinkEstimator::CarriesWhatIsSent(uint64_t now) const {
    const bool fresh = HasReports() && now - last_report_at_ < kReportsFreshMs;
    const bool refused = full_seen_ && now - last_full_ < kFullMemoryMs;
    // (Flat since the reports began: before them nothing was measured.)
    const uint64_t since = std::max(flat_since_, first_report_at_);
    // (Nor while the sender could not hand over in time what the stream
    // needs: what is sent is then less than the stream.)
    const bool skipping = !skipped_.empty() && now - skipped_.back().first < kCarriesFlatMs;
    return fresh && !InStall(now) && !refused && !skipping && queue_ms_ < kQueueLowMs && TrustLoss(now) &&
           flat_since_ != 0 && now - std::min(now, since) >= kCarriesFlatMs;
}

void LinkEstimator::TakeLevel(uint64_t now, int fine) {
    fine = std::min(fine, params_.top_level * kLevelSteps);
    if (fine <= fine_) return;
    // Not a rise of its own (no wobble is read from it), nor a step down
    // that failed: the steps down from here are judged afresh.
    fine_ = fine;
    last_level_ = now;
    stepped_down_ = false;
    NoteFine(now);
}

uint64_t LinkEstimator::CarriedBps() const { return uint64_t(double(delivered_) / (1 - loss_share_)); }

void LinkEstimator::OnReport(uint64_t now_ms, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total) {
    // A stall at either end: the reports stopped (the receiver or this end
    // did not run, or the way back held them), or nothing arrived for a
    // while and then a bunch (the sender's network thread, or the reading
    // receiver, did not run). The delays of what waited meanwhile are the
    // stall's, not a queue's.
    // (A gap in arrivals counts only when packets were handed over early
    // in it: a sender that had nothing to send is no stall.)
    if (reports_ > 0) {
        const int32_t gap = int32_t(arrival_ms - last_arrival_);
        if (now_ms - last_report_at_ >= kStallGapMs ||
            (gap >= int32_t(kStallGapMs) && HandedBetween(now_ms - std::min<uint64_t>(now_ms, uint64_t(gap)),
                                                          now_ms - std::min<uint64_t>(now_ms, uint64_t(gap) / 2)))) {
            if (!InStall(now_ms)) {
                stall_began_ = now_ms;
                // Before the reports stopped the connection layer already
                // refused and the sender skipped what waited too long: the
                // link held it back, and what follows is the link's (a
                // stream transport's round trip of nothing), no stall.
                const uint64_t from = last_report_at_ - std::min<uint64_t>(last_report_at_, kRateSpanMs);
                bool skipped_before = false;
                for (const auto& k : skipped_)
                    skipped_before = skipped_before || (k.first >= from && k.first <= last_report_at_);
                link_held_ = skipped_before && full_seen_ && full_since_ <= last_report_at_ &&
                             last_full_ + kFullMemoryMs >= last_report_at_ &&
                             HandedBetween(last_report_at_ - std::min<uint64_t>(last_report_at_, kStallGapMs),
                                           last_report_at_);
            }
            stall_until_ = now_ms + kStallGraceMs;
        }
    }
    last_report_at_ = now_ms;
    last_arrival_ = arrival_ms;
    if (reports_ == 0) first_report_at_ = now_ms;
    ++reports_;
    // Delivered rate: the receiver's bytes over its own clock.
    if (!arrivals_.empty() && int32_t(arrival_ms - arrivals_.back().arrival) < 0) {
        arrivals_.clear();  // a restart
        have_offset_ = false;
        have_named_ = false;
        matches_.clear();
        spans_.clear();
        match_loss_ = 0;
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
    // difference to the least). The least is taken of the delays read from
    // the first packet of each named picture (long, never short: a least
    // read too short would count as a queue from then on); the queue, of
    // the packet matched by the bytes (a large picture handed over slowly
    // is no queue).
    // A report that names an older picture than one named before came with
    // a packet sent again (the receiver reports with whatever arrives): its
    // delay is the wait for the request and the resend, not the link's.
    if (have_named_ && int32_t(media_ts - newest_named_) < 0) return;
    have_named_ = true;
    newest_named_ = media_ts;
    auto it = std::find_if(sent_.rbegin(), sent_.rend(), [&](const Sent& s) { return s.ts == media_ts; });
    if (it == sent_.rend()) return;
    uint64_t safe = it->first;
    bool again = false;
    const uint64_t handed = SendTimeOf(media_ts, bytes_total, *it, &safe, &again);
    if (again) return;
    if (!have_origin_) {
        have_origin_ = true;
        origin_ = arrival_ms - uint32_t(safe);
    }
    last_handed_ = std::max(last_handed_, handed);
    // The share lost: of the bytes handed over between the packets two
    // reports were matched to (over at least two rate spans), those the
    // receiver did not count. Taken while no queue stands and the layer
    // does not refuse, it is the loss on the way (a queue's own overflow is
    // the link's limit, not random loss), smoothed over reports; while a
    // queue stood all along, more lost than that is the queue's overflow (a
    // router's queue too shallow to wait long drops what the link cannot
    // carry). Nor while a stall muddles the reports.
    spans_.push_back({now_ms, match_sent_, bytes_total});
    while (spans_.size() > 2 && now_ms - spans_[1].at >= 2 * kRateSpanMs) spans_.pop_front();
    {
        const Count& a = spans_.front();
        const uint32_t sent = match_sent_ - a.sent, got = bytes_total - a.got;
        if (now_ms - a.at >= 2 * kRateSpanMs && int32_t(sent) > 0 && !InStall(now_ms)) {
            const double lost = 1 - double(got) / double(sent);
            if (unqueued_since_ != 0 && a.at >= unqueued_since_ && queue_ms_ < kQueueLowMs)
                loss_share_ += (std::min(kLossShareMax, std::max(0.0, lost)) - loss_share_) / 4;
            if (standing_since_ != 0 && a.at >= standing_since_ && lost >= kOverflowShare &&
                lost >= loss_share_ + kOverflowShare)
                overflow_at_ = now_ms;
        }
    }
    const int64_t delay = int64_t(int32_t(arrival_ms - uint32_t(handed) - origin_));
    const int64_t longest = int64_t(int32_t(arrival_ms - uint32_t(safe) - origin_));
    // The loop's own delay: from a picture's hand-over to its report here.
    const uint64_t loop = now_ms - std::min(now_ms, it->last);
    loop_ms_ = loop_ms_ == 0 ? loop : std::min<uint64_t>(loop, (loop_ms_ * 7 + loop) / 8);
    while (!delays_.empty() && delays_.back().second >= longest) delays_.pop_back();
    delays_.push_back({now_ms, longest});
    while (delays_.size() > 1 && now_ms - delays_.front().first > kBaseWindowMs) delays_.pop_front();
    // A standing queue, not one picture's burst: the least over the last
    // few reports, two at least (where most reports came with packets sent
    // again, the one left may have come with one the bytes could not tell).
    recent_.push_back({now_ms, delay});
    while (recent_.size() > 2 && now_ms - recent_.front().first > kRecentMs) recent_.pop_front();
    int64_t least = recent_.back().second;
    for (const auto& r : recent_) least = std::min(least, r.second);
    const int64_t wait = least - delays_.front().second;
    queue_ms_ = uint32_t(std::min<int64_t>(std::max<int64_t>(wait, 0), 0x7FFFFFFF));
    // Since when no queue has stood and the layer has not refused (the loss
    // share is read only then: what a queue's overflow or a held sender
    // leave out is no random loss).
    if (queue_ms_ < kQueueLowMs)
        standing_since_ = 0;
    else if (standing_since_ == 0)
        standing_since_ = now_ms;
    if (queue_ms_ >= kQueueLowMs || (full_seen_ && now_ms - last_full_ < kFullMemoryMs))
        unqueued_since_ = 0;
    else if (unqueued_since_ == 0)
        unqueued_since_ = now_ms;
    // A queue that has stood for the whole span of the delivered rate kept
    // the link busy all along: that rate is the link's own.
    if (queue_ms_ >= kQueueLowMs) {
        if (!queued_) queued_since_ = arrival_ms;
        queued_ = true;
        if (arrival_ms - queued_since_ >= kRateSpanMs && delivered_ && !StallExcuses(now_ms))
            link_rate_ = TrustLoss(now_ms) ? CarriedBps() : delivered_;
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

void LinkEstimator::NoteFine(uint64_t now) {
    while (!highs_.empty() && highs_.back().second <= fine_) highs_.pop_back();
    highs_.push_back({now, fine_});
}

int LinkEstimator::HighestLately(uint64_t now) {
    // An entry holds from its time until the next one's: it counts while
    // the next one is within the span.
    while (highs_.size() > 1 && now - highs_[1].first > kWobbleSpanMs) highs_.pop_front();
    return highs_.empty() ? fine_ : std::max(fine_, highs_.front().second);
}

void LinkEstimator::NoteRise(uint64_t now, int before) {
    if (rise_at_ == 0 || now - rise_at_ > kRiseEpisodeMs) {
        episode_base_ = before;  // a new episode of rises
        episode_big_ = false;
    }
    rise_at_ = now;
    // An episode that rose a whole level (not a probe taken back): a second
    // one within a short time is a link that wobbles.
    if (!episode_big_ && fine_ - episode_base_ >= kLevelSteps) {
        episode_big_ = true;
        if (big_at_ && now - big_at_ < kWobbleWithinMs) wobble_until_ = UINT64_MAX;
        big_at_ = now;
    }
    NoteFine(now);
}

void LinkEstimator::Lower(uint64_t now, uint64_t rate) {
    uint64_t target = std::max(params_.floor_bps, rate);
    // Never below what the level needs while the link carries it (what
    // arrives of it, over the share the way lets through, with no queue
    // standing and none overflowing): a lower pacing would only build the
    // sender's own backlog, which is no measure of the link.
    const double need = NeedAt(fine_);
    if (need > 0 && queue_ms_ < kQueueLowMs && TrustLoss(now) && double(CarriedBps()) >= kCarriesShare * need)
        target = std::max(target, uint64_t(need / kLevelFit) + 1);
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
        if (fine_ < params_.top_level * kLevelSteps) {
            ++fine_;
            NoteRise(now, fine_ - 1);
        }
        last_level_ = now;
    }
}

void LinkEstimator::Tick(uint64_t now) {
    // Reports that stopped say nothing: the rate holds.
    const bool fresh = HasReports() && now - last_report_at_ < kReportsFreshMs;
    // The layer's refusals while the receiver reports what arrives (a link
    // that carries less than is handed over); once the reports stopped, or
    // just after a stall, or while nothing handed over since arrives, they
    // say only that this end's network thread or the receiver did not run.
    // With reports, only once what was handed over since the refusals began
    // arrives: the link carries what the layer holds, at its own rate (a
    // network thread that does not run leaves the layer full while nothing
    // moves).
    const bool full = full_seen_ && now - last_full_ < kFullMemoryMs &&
                      (!HasReports() || (fresh && !StallExcuses(now) && last_handed_ >= full_since_));
    // A delay that stands high after a stall is the stall's until it settles.
    const bool stalled = StallExcuses(now) && queue_ms_ >= kQueueLowMs;
    const bool short_of_stream = ShortOfStream(now);
    const bool queue = fresh && !stalled && (queue_ms_ >= kQueueHighMs || Overflowing(now) || short_of_stream);
    const bool flat = !full && !stalled && !short_of_stream && (!HasReports() || (fresh && queue_ms_ < kQueueLowMs));
    const uint64_t lower_every = std::max<uint64_t>(kLowerEveryMs, loop_ms_);
    // The longer the delay has stayed flat, the faster the rate comes back
    // (a link that recovered is used again within seconds).
    if (!flat || flat_since_ == 0) flat_since_ = now;
    if (fresh && HasReports() && now - flat_since_ >= kCarriesFlatMs / 2) calm_seen_ = true;
    // (What a raise did shows only a round trip later: the time flat counts
    // from then.)
    const double flat_s = double(now - flat_since_ - std::min(now - flat_since_, loop_ms_)) / 1000;
    const double pace = 1 + std::min(kFastest - 1, std::max(0.0, flat_s - kFlatBeforeFasterS) / 2);
    // A wobbling link has returned once it stayed calm for longer than its phases.
    if (wobble_until_ && flat_s >= kWobbleCalmS) wobble_until_ = 0;
    if ((full || queue) && (!lowered_ || now - last_lower_ >= lower_every)) {
        // Just below what the link delivers, and lower by the depth of the
        // queue, so that it drains. Without reports the layer's own refusal
        // says the link took what was handed over in the last span: that is
        // its rate.
        // (What arrived: a loss share read long must never hold a queue up.)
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
        // What was lost on the way was carried as far as the loss: the
        // rate in use is what arrived over the share that arrives.
        // (Not while the queue lately overflowed: what it drops is no loss on
        // the way, whatever share was read.)
        const double in_use =
            double(HasReports() && delivered_ ? (TrustLoss(now) ? CarriedBps() : delivered_) : SentRate(now));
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
    NotePacing(now);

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
        const int before = fine_;
        fine_ = want;
        last_level_ = now;
        stepped_down_ = false;
        NoteRise(now, before);
    } else if (want < fine_ && double(now - last_level_) >= double(kLevelHoldMs) / pace && flat &&
               backlog_ms_ <= kBacklogForStepMs &&
               !(failed_ && fine_ - 1 <= failed_level_ && now - failed_at_ < kProbeHoldMs) &&
               !(now < wobble_until_ && flat_s < kWobbleCalmS &&
                 fine_ - 1 < HighestLately(now) - kWobbleSwingLevels * kLevelSteps)) {
        --fine_;
        last_level_ = now;
        stepped_down_ = true;
        NoteFine(now);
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
