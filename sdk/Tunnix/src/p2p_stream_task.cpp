// The stream task: receive queue, repair, filter, stream thread, loss check.
#include "p2p_stream_task.h"

#include "p2p_stream_send.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "p2p_log.h"
#include "p2p_stream.h"

namespace {

constexpr uint32_t kTsUnset = 1;
// The longest a thread of the task waits for its event before it looks again.
constexpr uint32_t kIdleWaitMs = 100;
constexpr uint32_t kAudioBuffer = 1024;

// Parameter sets sent in front of the first frame when the description has none.
const uint8_t kParams720p[43] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x1f, 0xad, 0x84, 0x01, 0x0c, 0x20, 0x08, 0x61,
                                 0x00, 0x43, 0x08, 0x02, 0x18, 0x40, 0x10, 0xc2, 0x00, 0x84, 0x3b, 0x70, 0x28, 0x02, 0xdd,
                                 0x37, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x68, 0xee, 0x3c, 0xb0};
const uint8_t kParams960p[43] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x20, 0xad, 0x84, 0x01, 0x0c, 0x20, 0x08, 0x61,
                                 0x00, 0x43, 0x08, 0x02, 0x18, 0x40, 0x10, 0xc2, 0x00, 0x84, 0x3b, 0x70, 0x28, 0x03, 0xcd,
                                 0x37, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x68, 0xee, 0x3c, 0xb0};
const uint8_t kParams360p[44] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x1e, 0xad, 0x84, 0x01, 0x0c, 0x20, 0x08, 0x61,
                                 0x00, 0x43, 0x08, 0x02, 0x18, 0x40, 0x10, 0xc2, 0x00, 0x84, 0x3b, 0x70, 0x50, 0x17, 0xfc,
                                 0xb3, 0x70, 0x10, 0x10, 0x10, 0x20, 0x00, 0x00, 0x00, 0x01, 0x68, 0xee, 0x3c, 0xb0};

inline uint32_t be32(const uint8_t* p) { return p2p_get_be32(p); }
inline uint16_t be16(const uint8_t* p) { return p2p_get_be16(p); }
inline uint32_t rec_ts(const MediaRecord& r) { return be32(r.packet + 4); }
inline uint16_t rec_seq(const MediaRecord& r) { return be16(r.packet + 2); }
inline uint32_t rec_refkey(const MediaRecord& r) { return be32(r.packet + 8); }
inline uint32_t rec_data_count(const MediaRecord& r) { return be32(r.packet + 36); }
inline uint32_t rec_fec_index(const MediaRecord& r) { return be32(r.packet + 32); }
inline uint32_t rec_repair_count(const MediaRecord& r) { return be32(r.packet + 28) & 0x1FFFF; }
inline uint32_t rec_fec_word(const MediaRecord& r) { return be32(r.packet + 28); }
inline uint32_t rec_frame_number(const MediaRecord& r) { return be32(r.packet + 24); }
inline bool rec_marker(const MediaRecord& r) { return (r.packet[1] & 0x80) != 0; }
// A key P-frame of a sender that names the I-frame it refers to (the
// extension's send-time flag kSendFlagRefersToI): that I-frame's timestamp.
inline bool rec_names_i(const MediaRecord& r, uint32_t* ts) {
    if (be16(r.packet + 18) != kSendFlagRefersToI) return false;
    *ts = be32(r.packet + 20);
    return true;
}
// The packet's NAL unit: nothing refers to it (its reference bits are 0),
// and whether this packet begins it (a single NAL unit, or the first FU-A piece).
inline bool rec_unreferenced(const MediaRecord& r) {
    return r.length > kStreamRtpHeadLen && (r.packet[kStreamRtpHeadLen] & 0x60) == 0;
}
inline bool rec_starts_unit(const MediaRecord& r) {
    if (r.length <= kStreamRtpHeadLen + 1) return true;
    return (r.packet[kStreamRtpHeadLen] & 0x1F) != 28 || (r.packet[kStreamRtpHeadLen + 1] & 0x80) != 0;
}
// The packet is (a piece of) a slice.
inline bool rec_slice_piece(const MediaRecord& r) {
    if (r.length <= kStreamRtpHeadLen + 1) return r.length > kStreamRtpHeadLen && stream_unit_is_slice(r.packet[kStreamRtpHeadLen]);
    const uint8_t b0 = r.packet[kStreamRtpHeadLen];
    return stream_unit_is_slice((b0 & 0x1F) == 28 ? r.packet[kStreamRtpHeadLen + 1] : b0);
}
// The packet begins a slice that begins its picture (first_mb_in_slice 0:
// the slice header's first bit is 1).
inline bool rec_begins_picture(const MediaRecord& r) {
    if (!rec_slice_piece(r) || !rec_starts_unit(r)) return false;
    const uint32_t at = kStreamRtpHeadLen + ((r.packet[kStreamRtpHeadLen] & 0x1F) == 28 ? 2 : 1);
    return r.length > at && (r.packet[at] & 0x80) != 0;
}

uint64_t tid_self() { return static_cast<uint64_t>(pthread_self()); }

const char* time_text(char* buf, size_t n) {
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(buf, n, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

uint32_t reorder_depth(uint32_t track) { return track == 3 ? 120 : track == 4 ? 80 : 0; }

}  // namespace

const uint8_t* stream_builtin_param_sets(uint32_t channel, uint32_t resolution, uint32_t* length) {
    *length = 0;
    if (channel == 1) {
        *length = sizeof kParams360p;
        return kParams360p;
    }
    if (channel == 0 && resolution == 1) {
        *length = sizeof kParams720p;
        return kParams720p;
    }
    if (channel == 0 && resolution == 2) {
        *length = sizeof kParams960p;
        return kParams960p;
    }
    return nullptr;
}

namespace {
std::atomic<bool> g_usualReceiver{false};
}

void stream_task_set_usual_receiver(bool on) { g_usualReceiver = on; }

CP2PStreamTask::CP2PStreamTask(P2pStreamRecord* record, uint32_t handle, StreamTaskEnv env)
    : record_(record), handle_(handle), env_(std::move(env)), usual_receiver_(g_usualReceiver.load()) {}

CP2PStreamTask::~CP2PStreamTask() { UnInit(); }

uint64_t CP2PStreamTask::NowMs() const {
    if (env_.now_ms) return env_.now_ms();
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

int64_t CP2PStreamTask::NowSec() const {
    if (env_.now_sec) return env_.now_sec();
    return int64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

uint64_t CP2PStreamTask::Events(const uint64_t& counter) {
    std::lock_guard<std::mutex> lk(wake_lock_);
    return counter;
}

void CP2PStreamTask::Signal(uint64_t* counter, std::condition_variable* cv) {
    {
        std::lock_guard<std::mutex> lk(wake_lock_);
        ++*counter;
    }
    cv->notify_one();
}

void CP2PStreamTask::WaitEvent(const uint64_t& counter, std::condition_variable* cv, uint64_t seen,
                               uint32_t timeout_ms) {
    std::unique_lock<std::mutex> lk(wake_lock_);
    cv->wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return counter != seen || stop_.load() != 0; });
}

void CP2PStreamTask::SignalStop() {
    // stop_ is set already; passing through the lock orders that store before
    // any waiter's next look at its predicate, so no waiter misses it.
    { std::lock_guard<std::mutex> lk(wake_lock_); }
    queue_cv_.notify_all();
    notice_cv_.notify_all();
    stop_cv_.notify_all();
}

int32_t CP2PStreamTask::Init(uint32_t resolution) {
    if (cache_) return 0;
    {
        std::lock_guard<std::recursive_mutex> in(input_lock_);
        input_closed_ = false;
    }
    const P2pStreamDescr_S& d = record_->descr;
    cache_.reset(new CacheHandler(record_->source_kind));
    cache_->SetNoticeHook([this] { Signal(&notice_events_, &notice_cv_); });
    resolution_ = resolution;
    p2p_log(P2P_LOG_INFO,
            "Init stream, trackid[%d]chnl[%d]audio_en[%d]audio_track[%d]VideoBitsRate[%d]spslen[%d]ppslen[%d]\n",
            int(d.trackid), int(d.channel), int(d.audio_en), int(d.aud_track), int(d.vBitRate), int(d.spslen),
            int(d.ppslen));
    if (cache_->Init(&d, d.audio_en ? 2 : 1) != 0) {
        p2p_log(P2P_LOG_ERROR, "init stream cache failed, trackid[%d]chnl[%d]\n", int(d.trackid), int(d.channel));
        cache_.reset();
        return P2P_ERR_NO_OBJECT;
    }
    uint32_t r = 0;
    sys_random(1, &r);
    first_seq_ = uint16_t(r);

    if (record_->source_kind != kStreamSourceRemote)
        stream_send_start(d, first_seq_, env_.send, env_.send_packet, env_.round_trip_ms, &send_sink_, &sender_);
    if (sender_ && env_.ask_key_picture) sender_->SetAskKeyPicture(env_.ask_key_picture);

    stop_ = 0;
    if (!env_.start_threads) {
        wait_i_ = true;
        return 0;
    }
    if (record_->source_kind != kStreamSourceRemote) {
        // Device side: the stream thread takes the cached frames to the
        // send path; peers have send threads of their own.
        stream_done_ = false;
        if (sys_thread_create(&stream_thread_, nullptr, 0, &CP2PStreamTask::StreamThreadEntry, this) != 0) {
            stream_done_ = true;
            stop_ = 1;
            p2p_log(P2P_LOG_ERROR, "create_stream_process_task_thread() create thread failed\n");
            return P2P_ERR_THREAD;
        }
        p2p_log(P2P_LOG_INFO, "create_stream_process_task_thread() OK.\n");
        return 0;
    }

    stream_done_ = false;
    if (sys_thread_create(&stream_thread_, nullptr, 0, &CP2PStreamTask::StreamThreadEntry, this) != 0) {
        stream_done_ = true;
        stop_ = 1;
        p2p_log(P2P_LOG_ERROR, "create_stream_process_task_thread() create thread failed\n");
        return P2P_ERR_THREAD;
    }
    p2p_log(P2P_LOG_INFO, "create_stream_process_task_thread() OK.\n");
    wait_i_ = true;  // set before the repair thread runs
    if (sys_thread_create(&fec_thread_, nullptr, 8 << 20, &CP2PStreamTask::FecThreadEntry, this) != 0) {
        p2p_log(P2P_LOG_ERROR, "create_data_repair_process_thread() create thread failed\n");
    } else {
        p2p_log(P2P_LOG_INFO, "create_data_repair_process_thread() OK.\n");
    }
    if (sys_thread_create(&plr_thread_, nullptr, 1 << 20, &CP2PStreamTask::PlrThreadEntry, this) != 0) {
        p2p_log(P2P_LOG_ERROR, "create_plr_check_thread() create thread failed\n");
        return P2P_ERR_THREAD;
    }
    p2p_log(P2P_LOG_INFO, "create_plr_check_thread() OK.\n");
    return 0;
}

bool CP2PStreamTask::OnStreamThread() const { return stream_tid_.load() != 0 && stream_tid_.load() == tid_self(); }

void CP2PStreamTask::StopThreads(bool from_stream_thread) {
    stop_ = 1;
    SignalStop();
    if (!from_stream_thread) sys_thread_join(&stream_thread_);
    sys_thread_join(&fec_thread_);
    sys_thread_join(&plr_thread_);
}

void CP2PStreamTask::JoinStreamThread() {
    if (!OnStreamThread()) sys_thread_join(&stream_thread_);
}

int32_t CP2PStreamTask::UnInit() {
    const bool own = OnStreamThread();
    StopThreads(own);
    if (sender_) sender_->Stop();
    // A media input still running (an audio callback on the session reader)
    // ends first; none starts afterwards. From inside an audio callback the
    // lock is ours already.
    std::unique_lock<std::recursive_mutex> in(input_lock_, std::try_to_lock);
    if (!in.owns_lock()) {
        if (env_.uninit_waits_for_input) env_.uninit_waits_for_input();
        in.lock();
    }
    input_closed_ = true;
    if (!cache_ && !decoder_ && !recovery_) return 0;
    p2p_log(P2P_LOG_INFO, "CP2PStreamTask UnInit, release cache handler:0x%x!this[%p]\n",
            unsigned(reinterpret_cast<uintptr_t>(cache_.get())), static_cast<void*>(this));
    if (!own && cache_) {
        // From inside the callback the stream thread still reads the cache
        // until the callback returns; it is released with the task then.
        cache_->Uninit();
        cache_.reset();
    }
    if (decoder_) fec_decoder_free(decoder_);
    decoder_ = nullptr;
    recovery_.reset();
    recovery_cap_ = 0;
    recovery_fill_ = recovery_entries_ = 0;
    held_.clear();
    held_lens_.clear();
    gate_ = StreamPictureGate();
    groups_seen_ = multi_slice_ = group_one_ = gap_since_group_ = ended_valid_ = false;
    one_slice_pictures_ = 0;
    {
        std::lock_guard<std::mutex> lk(queue_lock_);
        queue_.clear();
    }
    wait_i_ = wait_key_ = false;
    ref_key_ts_ = last_i_ts_ = last_class_ = 0;
    i_seen_ = false;
    cur_ts_ = kTsUnset;
    prev_valid_ = prev_open_ = false;
    skip_ts_ = kTsUnset;
    i_interval_ = 0;
    frames_lost_since_i_ = false;
    level_feedback_ = 0;
    loss_lock_.WriteLock();
    seen_ = lost_ = raw_seen_ = raw_lost_ = 0;
    loss_lock_.WriteUnlock();
    done_left_ = 0;
    adaptive_sender_ = false;
    last_report_ = 0;
    return 0;
}

int32_t CP2PStreamTask::InputLocalFrame(uint32_t kind, uint32_t length, const void* frame) {
    if (!cache_) {
        p2p_log(P2P_LOG_INFO, "cache data buffer handle failed!\n");
        return P2P_ERR_NO_OBJECT;
    }
    if (!frame || length < sizeof(NativeFrame)) return P2P_ERR_INVALID_PARAM;
    const NativeFrame* f = static_cast<const NativeFrame*>(frame);
    if (kind == 1) {
        return cache_->InputFrame(1, record_->descr.trackid, f) < 0 ? P2P_ERR_FAILED : 0;
    }
    if (sender_) {
        NativeFrame audio = *f;  // the send path stamps the millisecond time into it
        const int32_t r = sender_->InputAudio(&audio);
        return r == STREAM_SEND_NO_RECEIVER ? P2P_ERR_NO_RECEIVER : r < 0 ? P2P_ERR_FAILED : 0;
    }
    return record_->receiver_count == 0 ? P2P_ERR_NO_RECEIVER : 0;
}

int32_t CP2PStreamTask::InputMediaData(uint32_t kind, uint32_t length, const uint8_t* data) {
    // Held to the end, the audio callback included: UnInit waits for it.
    std::lock_guard<std::recursive_mutex> in(input_lock_);
    if (input_closed_ || !cache_) {
        p2p_log(P2P_LOG_INFO, "cache data buffer handle failed!\n");
        return P2P_ERR_NO_OBJECT;
    }
    if (!record_->receivers[0].used) {
        p2p_log(P2P_LOG_INFO, "no receiver\n");
        return P2P_ERR_NO_RECEIVER;
    }
    if (!data) return P2P_ERR_INVALID_PARAM;
    if (kind == 2) {
        if (!record_->descr.audio_en || !record_->receivers[0].audio_en) return P2P_ERR_NO_STREAM;
        if (length < kStreamAudioHeadLen) {
            p2p_log(P2P_LOG_ERROR, "audio packet of %u bytes has no head, dropped\n", length);
            return P2P_ERR_PARAM_SIZE;
        }
        const uint32_t data_len = p2p_le32(data + 4);
        if (data_len > length - kStreamAudioHeadLen) {
            p2p_log(P2P_LOG_ERROR, "audio head says %u bytes, packet holds %u, dropped\n", data_len,
                    length - kStreamAudioHeadLen);
            return P2P_ERR_PARAM_SIZE;
        }
        P2pFrameHead_S head{2, p2p_le32(data + 16), 0, p2p_le32(data)};
        P2pStreamCallback cb = record_->receivers[0].cb;
        if (cb && data_len > 0)
            cb(handle_, &record_->descr, &head, 2, data + kStreamAudioHeadLen, data_len, record_->receivers[0].user);
        return 0;
    }
    if (kind != 1 && (kind < 5 || kind > 8)) {
        p2p_log(P2P_LOG_ERROR, "receive unregonize rtp pkt, data_type=%d\n", int(kind));
        return P2P_ERR_INVALID_PARAM;
    }
    if (length < kStreamRtpHeadLen || length > kMediaRecordMaxPacket) {
        p2p_log(P2P_LOG_ERROR, "video packet of %u bytes does not fit %u..%u, dropped\n", length, kStreamRtpHeadLen,
                kMediaRecordMaxPacket);
        return P2P_ERR_PARAM_SIZE;
    }
    uint8_t report[kStreamArrivalReportLen];
    if (arrivals_.OnPacket(NowMs(), data, length, record_->descr.devid, record_->descr.channel, report))
        Send(kStreamMsgArrivalReport, report, sizeof report);
    MediaRecord r;
    r.frame_class = kind;
    r.track_id = record_->descr.trackid;
    r.length = length;
    std::memcpy(r.packet, data, length);
    const bool resent = (be16(data + 16) & kStreamResent) != 0;
    // Only a camera of ours is asked to send packets again; the request
    // goes out while the packet's place is still ahead of the repair thread.
    // From the first packet on (before the repair thread has seen whether
    // the camera is one of ours: its first group tells): a lost piece of the
    // first I-frame (or of the P-frame after it) is asked for like any, and
    // the first I-frame waits for it (FecRound); the jitter delay that waits
    // for resends comes on after the first I-frame was passed on.
    if (resent) resend_answered_ = true;
    if (!usual_receiver_ && !resend_off_.load()) {
        const uint64_t now = NowMs();
        bool missed = false;
        {
            std::lock_guard<std::mutex> lk(resend_lock_);
            StreamResendAsk::Packet p;
            p.seq = rec_seq(r);
            p.frame_number = rec_frame_number(r);
            p.m = rec_data_count(r);
            p.k = rec_repair_count(r);
            p.index = rec_fec_index(r);
            p.word = rec_fec_word(r);
            p.ts = rec_ts(r);
            p.refkey = rec_refkey(r);
            missed = resend_ask_.OnPacket(now, p);
        }
        if (adaptive_sender_.load()) AskResends(now, missed);
    }
    bool dropped = false;
    {
        std::lock_guard<std::mutex> lk(queue_lock_);
        if (resent) {
            if (!QueueResent(r)) ++resent_dropped_;
        } else if (queue_.size() >= kStreamQueueHardMax) {
            // The repair thread has not yet made room (see TrimQueue).
            if (!queue_overflow_)
                p2p_log(P2P_LOG_ERROR, "receive queue of peer[%s] holds %zu packets, dropping seq[%u]\n",
                        record_->peer, queue_.size(), unsigned(p2p_get_be16(data + 2)));
            queue_overflow_ = true;
            dropped = true;
        } else {
            queue_.push_back(r);
        }
    }
    Signal(&queue_events_, &queue_cv_);
    return dropped ? P2P_ERR_FAILED : 0;
}

bool CP2PStreamTask::QueueResent(const MediaRecord& r) {
    if (queue_.size() >= kStreamQueueHardMax) return false;
    const uint16_t seq = rec_seq(r);
    const bool repair = rec_data_count(r) != 0 && rec_fec_index(r) >= rec_data_count(r);
    // From the back: the packet goes before every packet with a later
    // number, and before the repair packets of its group (they carry the
    // number of its last data packet).
    auto it = queue_.end();
    size_t looked = 0;
    while (it != queue_.begin() && looked++ < kStreamQueueHardMax) {
        const MediaRecord& q = *std::prev(it);
        const int16_t d = int16_t(uint16_t(rec_seq(q) - seq));
        const bool q_repair = rec_data_count(q) != 0 && rec_fec_index(q) >= rec_data_count(q);
        if (d > 0 || (d == 0 && q_repair && !repair)) {
            --it;
            continue;
        }
        if (d == 0 && rec_fec_index(q) == rec_fec_index(r) && rec_frame_number(q) == rec_frame_number(r))
            return false;  // there already
        break;
    }
    // The front is the record the repair thread may be working on: one
    // that belongs before it goes right behind it (the repair thread takes
    // it into the group it gathers, whose packets come in any order, or
    // drops it as too late).
    if (it == queue_.begin()) {
        if (queue_.empty()) return false;
        const MediaRecord& f = queue_.front();
        if (rec_seq(f) == seq && rec_fec_index(f) == rec_fec_index(r) && rec_frame_number(f) == rec_frame_number(r))
            return false;  // there already
        it = std::next(queue_.begin());
    }
    queue_.insert(it, r);
    return true;
}

void CP2PStreamTask::AskResends(uint64_t now, bool force) {
    std::vector<StreamResendAsk::Range> ranges;
    {
        std::lock_guard<std::mutex> lk(resend_lock_);
        // Looked at every few milliseconds, and at once when a packet went missing.
        if (!force && resend_due_at_ && now - resend_due_at_ < 5) return;
        resend_due_at_ = now;
        if (resend_ask_.holes() == 0) return;
        const uint32_t rtt = env_.round_trip_ms ? env_.round_trip_ms(record_->peer) : 0;
        const uint32_t jitter = jitter_ms();
        // A packet asked for must be back before the repair thread reaches
        // its place: the jitter delay less a round trip and a margin. Before
        // the first picture the repair thread holds a first I-frame with
        // packets asked for (see FecRound) that long.
        const uint32_t give_up = !first_acked_.load() ? ResendWait(rtt)
                                 : jitter > rtt + 20 ? jitter - rtt - 20
                                                     : 0;
        const uint32_t again = std::max<uint32_t>(30, rtt * 3 / 2);
        // Only packets the camera sent count: what it skipped on purpose (to
        // a key picture) it never sends again, and the viewer asks for it all
        // the same.
        if (!resend_answered_.load() && resend_ask_.Unanswered(now, 4, 1000)) {
            resend_off_ = true;
            p2p_log(P2P_LOG_INFO, "peer[%s] sends no packet again when asked: asks no more\n", record_->peer);
            uint32_t was = jitter_.load();
            if (jitter_for_resend_.exchange(false) && notifications_.load() == 0)
                jitter_.compare_exchange_strong(was, 0);
            return;
        }
        ranges = resend_ask_.Due(now, again, give_up);
    }
    if (ranges.empty()) return;
    uint8_t body[kStreamResendHeadLen + 4 * kStreamResendRanges] = {0};
    std::memcpy(body, record_->descr.devid, strnlen(record_->descr.devid, 31));
    p2p_put_le32(body + 32, record_->descr.channel);
    p2p_put_le32(body + 36, uint32_t(ranges.size()));
    for (size_t i = 0; i < ranges.size(); ++i) {
        body[kStreamResendHeadLen + 4 * i] = uint8_t(ranges[i].first);
        body[kStreamResendHeadLen + 4 * i + 1] = uint8_t(ranges[i].first >> 8);
        body[kStreamResendHeadLen + 4 * i + 2] = uint8_t(ranges[i].second);
        body[kStreamResendHeadLen + 4 * i + 3] = uint8_t(ranges[i].second >> 8);
    }
    Send(kStreamMsgResendRequest, body, uint32_t(kStreamResendHeadLen + 4 * ranges.size()));
}

uint64_t CP2PStreamTask::resends_asked() {
    std::lock_guard<std::mutex> lk(resend_lock_);
    return resend_ask_.asked();
}

size_t CP2PStreamTask::QueuedRecords() {
    std::lock_guard<std::mutex> lk(queue_lock_);
    return queue_.size();
}

int32_t CP2PStreamTask::ControlLevel(const char* peer, const StreamTaskCmd* request, uint32_t* level) {
    if (sender_ && (!request || request->cmd != P2P_TASK_CMD_LEVEL_FEEDBACK)) {
        int8_t lv = 0;
        const int32_t r = sender_->ControlLevel(peer, request, &lv);
        if (level) *level = uint32_t(lv);
        return r;
    }
    if (!request) return 0;
    if (request->cmd == P2P_TASK_CMD_LEVEL_FEEDBACK) {
        p2p_log(P2P_LOG_INFO, "app stream get plr feedback..\n");
        level_feedback_ = request->value;
    }
    if (level) *level = level_feedback_;
    return 0;
}

void CP2PStreamTask::SetPeerAudio(const char* peer, bool on) {
    if (sender_) sender_->SetPeerAudio(peer, on);
}

int32_t CP2PStreamTask::GetStreamFrame(uint32_t kind, uint32_t* length, uint8_t* buffer, P2pFrameHead_S* head) {
    if (!cache_) {
        p2p_log(P2P_LOG_INFO, "cache data buffer handle failed!\n");
        return P2P_ERR_THREAD;
    }
    const uint32_t track = kind == 2 ? record_->descr.aud_track : record_->descr.trackid;
    const uint32_t cap = kind == 2 ? kAudioBuffer : kStreamFrameBuffer;
    if (record_->source_kind == kStreamSourceRemote) {
        FrameInfo info{};
        int32_t r = cache_->GetFrame(track, buffer, cap, &info);
        if (r >= 0 && length) *length = uint32_t(r);
        if (r > 0) last_frame_sec_ = NowSec();
        if (head) {
            head->dataType = info.data_type;
            head->timestamp = info.timestamp;
            head->reserved = 0;
            head->frameNo = info.frame_number;
        }
        return r;
    }
    FrameSlot slot{};
    uint32_t len = 0;
    int32_t r = cache_->ReadStored(1, track, &slot, &len, buffer, cap);
    if (length) *length = len;
    return r;
}

uint32_t CP2PStreamTask::IdleSeconds() {
    const int64_t now = NowSec();
    if (!idle_started_) {
        idle_started_ = true;
        last_frame_sec_ = now;
        return 0;
    }
    int64_t d = now - last_frame_sec_.load();
    return d > 0 ? uint32_t(d) : 0;
}

int32_t CP2PStreamTask::NextNotice() { return cache_ ? cache_->PopNotice() : -1; }

int CP2PStreamTask::Send(uint32_t subcmd, const void* body, uint32_t len) {
    if (!env_.send) return -1;
    return env_.send(record_->peer, P2P_MSG_APP, body, len, subcmd);
}

void CP2PStreamTask::SendIFrameAck(uint32_t frame_ts) {
    char now[32];
    p2p_log_every(this, 60, P2P_LOG_INFO, "SendIFrameAck devId[%s]peer[%s]chnl[%d]timenow[%s]\n", record_->descr.devid,
            record_->peer, int(record_->descr.channel), time_text(now, sizeof now));
    uint8_t body[40] = {0};
    std::memcpy(body, record_->descr.devid, strnlen(record_->descr.devid, 31));
    p2p_put_le32(body + 32, record_->descr.channel);
    // The I-frame acknowledged, by its RTP timestamp, so that the camera
    // times this acknowledgement against that frame (a receiver of the line
    // leaves the word 0; cameras that do not read it ignore it).
    if (!usual_receiver_) p2p_put_le32(body + 36, frame_ts);
    Send(kStreamMsgIFrameAck, body, sizeof body);
}

void CP2PStreamTask::SendLossNotify(uint32_t rate) {
    uint8_t body[48] = {0};
    std::memcpy(body, record_->descr.devid, strnlen(record_->descr.devid, 31));
    p2p_put_le32(body + 32, rate);
    p2p_put_le32(body + 36, record_->descr.channel);
    Send(kStreamMsgLossNotify, body, sizeof body);
}

// ---------------------------------------------------------------- repair

void CP2PStreamTask::RecoveryStore(void* ctx, uint64_t offset, const uint8_t* data, uint32_t length,
                                   const uint8_t* packet) {
    auto* self = static_cast<CP2PStreamTask*>(ctx);
    const uint64_t index = offset / kStreamFecPayload;
    if (index >= self->recovery_cap_ || length > kStreamFecPayload) {
        // A frame larger than the recovery buffer: it cannot be passed on whole.
        self->recovery_overflow_ = true;
        return;
    }
    uint8_t* entry = self->recovery_.get() + index * kStreamRecoveryEntry;
    if (packet) std::memcpy(entry, packet, kStreamRtpHeadLen);
    std::memcpy(entry + kStreamRtpHeadLen, data, length);
    self->recovery_fill_ += kStreamRecoveryEntry;
    if (index + 1 > self->recovery_entries_) self->recovery_entries_ = uint32_t(index + 1);
}

void CP2PStreamTask::FeedDecoder(const MediaRecord& r) {
    const uint32_t m = rec_data_count(r), k = rec_repair_count(r);
    // Room for the group's data packets, grown as larger groups come (up to
    // the largest frame a camera hands in).
    const uint32_t need = std::min(std::max(m, 64u), kStreamRecoveryEntries);
    if (!decoder_ && need > recovery_cap_) {
        recovery_.reset(new uint8_t[size_t(need) * kStreamRecoveryEntry]);
        std::memset(recovery_.get(), 0, size_t(need) * kStreamRecoveryEntry);
        recovery_cap_ = need;
        recovery_entries_ = 0;
    }
    const uint32_t at = k + m ? rec_fec_index(r) % (k + m) : 0;
    if (!decoder_) {
        decoder_ = fec_decoder_create(this, &CP2PStreamTask::RecoveryStore);
        // A new frame: where it begins (a repair packet carries the number
        // of the frame's last data packet), and whether all before it came.
        gather_m_ = m;
        gather_k_ = k;
        gather_word_ = rec_fec_word(r);
        gather_len_ = r.length;
        gather_refusal_told_ = false;
        gather_fn_ = rec_frame_number(r);
        gather_first_seq_ = uint16_t(rec_seq(r) - (at < m ? at : m - 1));
        gather_packets_ = 0;
        gather_unref_ = false;
        gather_data_seen_ = 0;
        gather_ends_pic_ = false;
        gather_names_i_ = rec_names_i(r, &gather_named_i_);
        gather_repair_head_ = false;
        uint32_t missing = 0;
        // The stream's first group (or the first after the queue started
        // over): what came before it is not known.
        gather_first_ = !prev_valid_;
        gather_gap_ = Gap(gather_first_seq_, gather_fn_, true, false, r, &missing);
        CountRaw(missing, missing);
        // What was lost may be the end of the picture held.
        if (gather_gap_ == kGapChain || gather_gap_ == kGapMaybeI) {
            cost_left_out_ = MaybeLeftOut(uint16_t(gather_first_seq_ - 1));
            DamageHeldOnGap(rec_ts(r));
        }
        if (!usual_receiver_ && k > stream_send_repair_count(m, r.frame_class) &&
            !adaptive_sender_.exchange(true))
            p2p_log(P2P_LOG_INFO, "peer[%s] protects frames beyond the usual shares (class %u: %u repair for %u)\n",
                    record_->peer, r.frame_class, k, m);
    }
    if (m != gather_m_ || k != gather_k_ || rec_fec_word(r) != gather_word_ || r.length != gather_len_) {
        // A packet of this frame whose group parameters are not the frame's:
        // it cannot be placed. Counted; told once per frame.
        ++refused_packets_;
        if (!gather_refusal_told_) {
            gather_refusal_told_ = true;
            p2p_log(P2P_LOG_ERROR,
                    "peer[%s] frame[%u] seq[%u]: a packet with other repair parameters (m %u k %u, the frame's m %u k "
                    "%u) is dropped\n",
                    record_->peer, rec_ts(r), unsigned(rec_seq(r)), m, k, gather_m_, gather_k_);
        }
        return;
    }
    {
        ++gather_packets_;
        // Nothing refers to the group when it is one slice nothing refers
        // to: a sender that groups units codes no group of such units alone,
        // and one that does not codes one unit per group. Every data packet
        // that came must say so (none came: something may refer to it).
        if (at < m && r.length > kStreamRtpHeadLen + 1) {
            const uint8_t b0 = r.packet[kStreamRtpHeadLen], b1 = r.packet[kStreamRtpHeadLen + 1];
            const bool fu = (b0 & 0x1F) == 28;
            const bool unref_piece = (b0 & 0x60) == 0 && (fu ? stream_unit_is_slice(b1 & 0x1F)
                                                             : m == 1 && stream_unit_is_slice(b0));
            gather_unref_ = (gather_unref_ || gather_data_seen_ == 0) && unref_piece;
            ++gather_data_seen_;
        }
        if (be16(r.packet + 16) & kStreamEndsPicture) gather_ends_pic_ = true;
        if (at >= m && !gather_repair_head_ && rec_fec_index(r) < k + m) {
            std::memcpy(repair_head_, r.packet, kStreamRtpHeadLen);
            gather_repair_head_ = true;
        }
    }
    if (decoder_ && fec_decode_packet(r.packet, r.length, 1, decoder_) == FEC_PACKET_REFUSED) {
        ++refused_packets_;
        if (!gather_refusal_told_) {
            gather_refusal_told_ = true;
            p2p_log(P2P_LOG_ERROR, "fec packet seq[%u] refused: %s\n", unsigned(rec_seq(r)),
                    decoder_->error ? decoder_->error : "");
        }
    }
}

bool CP2PStreamTask::OfGathered(const MediaRecord& r) const {
    // Every packet of a corrected frame, its repair packets too, carries the
    // frame's number and its group's parameters.
    return decoder_ && rec_data_count(r) != 0 && rec_frame_number(r) == gather_fn_;
}

void CP2PStreamTask::PassPlain(const MediaRecord& r) {
    if (rec_slice_piece(r) && rec_starts_unit(r)) NoteGroup(rec_ts(r), (be16(r.packet + 16) & kStreamEndsPicture) != 0, 1);
    HoldPacket(rec_ts(r), r.packet, r.length);
    // A slice that ends here, of a stream of one slice per picture, ends its
    // picture; not one of a picture the camera handed in whole (its group
    // may hold more slices: the picture is over when the next begins).
    if (rec_marker(r) && held_slice_ && !(be16(r.packet + 16) & kStreamEndsPicture)) ReleaseIfWhole();
}

void CP2PStreamTask::HoldPacket(uint32_t ts, const uint8_t* packet, uint32_t length) {
    ReleasePicture(gate_.Next(ts));
    held_.insert(held_.end(), packet, packet + length);
    held_lens_.push_back(length);
    if (length > kStreamRtpHeadLen + 1) {
        const uint8_t b0 = packet[kStreamRtpHeadLen], b1 = packet[kStreamRtpHeadLen + 1];
        if (stream_unit_is_slice((b0 & 0x1F) == 28 ? (b1 & 0x1F) : b0)) held_slice_ = true;
    }
}

void CP2PStreamTask::NoteGroup(uint32_t ts, bool ends, uint32_t slices) {
    // A second repair group (or plain slice) under one time stamp, or a
    // group of several slices: the stream's pictures have several slices.
    const bool again = groups_seen_ && group_ts_ == ts;
    if ((again || slices >= 2) && !multi_slice_) {
        p2p_log(P2P_LOG_INFO, "peer[%s] pictures of several slices: each is passed on once it is over\n",
                record_->peer);
        multi_slice_ = true;
    }
    if (again) {
        group_one_ = false;
        return;
    }
    if (groups_seen_ && group_one_ && !gap_since_group_ && one_slice_pictures_ < kOneSlicePictures)
        ++one_slice_pictures_;
    groups_seen_ = true;
    group_ts_ = ts;
    group_one_ = !ends && slices == 1;
    gap_since_group_ = false;
}

uint32_t CP2PStreamTask::RebuiltSlices() const {
    uint32_t n = 0;
    for (uint32_t i = 0; recovery_ && i < recovery_entries_; ++i) {
        const uint8_t* pay = recovery_.get() + size_t(i) * kStreamRecoveryEntry + kStreamRtpHeadLen;
        const bool fu = (pay[0] & 0x1F) == 28;
        if (fu ? (pay[1] & 0x80) && stream_unit_is_slice(pay[1]) : stream_unit_is_slice(pay[0])) ++n;
    }
    return n;
}

void CP2PStreamTask::DamageHeldOnGap(uint32_t ts) {
    // What was lost before a unit of the picture held is part of it; before
    // a later picture it may be the held one's end (see Gap). A picture
    // still held is not known to be over (one known to be whole went on
    // with its last slice): that its slices all came cannot be told from
    // what the stream showed so far (a picture handed in whole, or
    // gathered, travels as one group; one nothing refers to as plain
    // slices).
    if (gate_.holding() && (gate_.ts() == ts || gap_cuts_prev_)) DamagePicture(gate_.ts());
}

void CP2PStreamTask::ReleaseIfWhole() {
    // Pictures of one slice are over with their slice; pictures of several
    // are over when the next one begins (no slice tells that it is the last).
    // Until the stream has shown a picture of one slice, every picture waits.
    if (!multi_slice_ && one_slice_pictures_ >= kOneSlicePictures && gate_.holding()) {
        ended_valid_ = true;
        ended_ts_ = gate_.ts();
        ReleasePicture(gate_.Close());
    }
}

void CP2PStreamTask::DamagePicture(uint32_t ts, bool referenced) {
    ReleasePicture(gate_.Damage(ts, referenced));
}

void CP2PStreamTask::ReleasePicture(StreamPictureGate::Release what) {
    if (what == StreamPictureGate::kKeep) return;
    if (what == StreamPictureGate::kPass && cache_) {
        size_t at = 0;
        for (uint32_t len : held_lens_) {
            cache_->SetRtpData(1, record_->descr.trackid, len, held_.data() + at);
            at += len;
        }
    } else if (what != StreamPictureGate::kPass && !held_lens_.empty()) {
        // A slice of the picture is missing: none of it is shown, and the
        // pictures after it wait for a key frame (for an I-frame when it was
        // one: the key P-frames after it refer to it), unless the slices
        // lost were ones nothing refers to.
        if (what == StreamPictureGate::kDrop && held_slice_) {
            wait_key_ = true;
            if (held_iframe_) wait_i_ = true;
        }
        ++pictures_dropped_;
        p2p_log_every(this, 60, P2P_LOG_DETAIL, "peer[%s] picture with a lost slice dropped whole (%llu so far)\n",
                      record_->peer, (unsigned long long)pictures_dropped_);
    }
    held_.clear();
    held_lens_.clear();
    held_slice_ = false;
    held_iframe_ = false;
}

void CP2PStreamTask::AskKeyIfWaiting() {
    // Only once the stream has begun (an I-frame came, whole or not): the
    // wait for the first one is no loss, and its leading units (AUD, SEI)
    // may have come already.
    const bool waiting = (wait_i_ || wait_key_) && prev_valid_ && i_seen_;
    const uint32_t rtt = env_.round_trip_ms ? env_.round_trip_ms(record_->peer) : 0;
    if (!key_ask_.ShouldAsk(NowMs(), rtt, waiting)) return;
    uint8_t body[40] = {};
    std::memcpy(body, record_->descr.devid, strnlen(record_->descr.devid, 31));
    p2p_put_le32(body + 32, record_->descr.channel);
    p2p_log(P2P_LOG_INFO, "peer[%s] chnl[%u]: ask for a key picture (waiting for %s)\n", record_->peer,
            record_->descr.channel, wait_i_ ? "an I-frame" : "a key frame");
    ++key_requests_;
    Send(kStreamMsgKeyRequest, body, sizeof body);
    if (!cost_left_out_) JitterForResends(rtt);
}

bool CP2PStreamTask::MaybeLeftOut(uint16_t seq) {
    std::lock_guard<std::mutex> lk(resend_lock_);
    return resend_ask_.MaybeLeftOut(seq);
}

void CP2PStreamTask::JitterForResends(uint32_t rtt) {
    // A loss cost pictures: from now on the queue waits long enough for a
    // packet asked for again to come back (three round trips and the time a
    // group takes to end, at least 100 ms), unless the loss checks hold it
    // longer already. Over a round trip that would not fit in the checks'
    // delay, resends cannot help and the queue waits no longer for them.
    if (!adaptive_sender_.load() || usual_receiver_ || resend_off_.load() || !first_acked_.load()) return;
    if (rtt > kStreamResendMaxRttMs) return;
    const uint32_t want = ResendWait(rtt);
    uint32_t off = 0;
    if (jitter_.compare_exchange_strong(off, want)) jitter_for_resend_ = true;
}

void CP2PStreamTask::SettleDone() {
    if (done_left_ == 0) return;
    CountRaw(done_left_, done_left_);
    done_left_ = 0;
}

void CP2PStreamTask::ReportLossEarly() {
    // A camera that follows the loss it is told with its repair protects the
    // groups after this one only once it hears of the loss: the first check
    // is seconds away, and until then every I-frame of a lossy link fails
    // its repair (each one the camera sends for the key-picture request
    // too). The loss seen so far is told now, once; the checks go on as
    // before.
    if (!adaptive_sender_.load() || notifications_.load() != 0 || early_report_.exchange(true)) return;
    loss_lock_.ReadLock();
    const uint32_t seen = raw_seen_, lost = raw_lost_;
    loss_lock_.ReadUnlock();
    if (seen == 0 || lost < 4) {
        early_report_ = false;
        return;
    }
    const uint32_t rate = uint32_t((uint64_t(lost) * 100 + seen / 2) / seen);
    if (rate < 1) {
        early_report_ = false;
        return;
    }
    p2p_log(P2P_LOG_INFO, "peer[%s] a group its repair could not rebuild before the first loss check: notify plr %u\n",
            record_->peer, rate);
    SendLossNotify(rate);
}

void CP2PStreamTask::CountRaw(uint32_t seen, uint32_t lost) {
    if (!seen && !lost) return;
    loss_lock_.WriteLock();
    raw_seen_ += seen;
    raw_lost_ += lost;
    loss_lock_.WriteUnlock();
}

bool CP2PStreamTask::CouldHideIFrame(uint32_t ts) const {
    // I-frames come at a steady interval: one can only have been lost when
    // its time had come since the last one. The interval is the shortest
    // between two I-frames with no frame lost whole between them (else an
    // I-frame lost between would double it); unknown, every gap may hide one.
    return !i_seen_ || i_interval_ == 0 || ts - last_i_ts_ >= i_interval_;
}

void CP2PStreamTask::NoteIFrame(uint32_t ts, bool whole) {
    if (whole && !frames_lost_since_i_ && i_seen_ && ts > last_i_ts_ &&
        (i_interval_ == 0 || ts - last_i_ts_ < i_interval_))
        i_interval_ = ts - last_i_ts_;
    last_i_ts_ = ts;
    i_seen_ = true;
    frames_lost_since_i_ = false;
}

// A packet or frame that begins at first_seq, against where the last one
// ended. kGapNone: nothing is missing. kGapHarmless: packets are missing, but
// only of frames nothing refers to (the damaged end of the last frame, the
// damaged start of this one; a frame lost whole is never known to be one).
// kGapChain: a frame later ones may refer to is damaged or gone. kGapMaybeI:
// so, and an I-frame's time had come within the gap: the I-frame may be
// among what was lost, and with it everything up to the next one (a key
// P-frame refers to it, every other frame to the one before it). A frame
// after such a gap waits for an I-frame whatever its class, so that a key
// P-frame later in the group can never pass on a lost I-frame.
// missing: the packets the link lost (none counted for frames gone whole).
int CP2PStreamTask::Gap(uint16_t first_seq, uint32_t frame_number, bool starts_frame, bool unreferenced,
                        const MediaRecord& r, uint32_t* missing) {
    const uint32_t frame_class = r.frame_class, ts = rec_ts(r), refkey = rec_refkey(r);
    *missing = 0;
    if (!prev_valid_) return kGapNone;
    const uint16_t ahead = uint16_t(first_seq - prev_end_seq_);
    if (ahead == 1 || ahead == 0 || ahead >= 0x8000) return kGapNone;  // next, again, or a straggler
    gap_since_group_ = true;
    // What is missing lies between the last frame's last packet that came
    // and this one. A corrected group ends its frame; after a plain unit,
    // or with frames lost whole between, what is missing may be part of
    // the last frame's picture.
    gap_cuts_prev_ = !(prev_coded_ && frame_number == prev_fn_ + 1);
    // Frames missing whole are most often frames the sender left out (its
    // drop levels, a long queue): they count as no loss of the link.
    *missing = frame_number > prev_fn_ + 1 ? 0 : ahead - 1u;
    // Before a corrected group's first packet (or a unit nothing refers to),
    // under its own frame number or right after the last corrected group:
    // the units nothing refers to that a sender sends plain ahead of the
    // group (its AUD, its SEI). A sender of one unit per frame number leaves
    // no packet there.
    const bool lead_or_group = rec_data_count(r) != 0 ? starts_frame : unreferenced && starts_frame;
    if (lead_or_group && (frame_number == prev_fn_ || (frame_number == prev_fn_ + 1 && prev_coded_))) {
        HarmlessGapCost(r, starts_frame, frame_number);
        return kGapHarmless;
    }
    bool harmless;
    if (frame_number == prev_fn_) {
        harmless = unreferenced;  // inside one frame
    } else {
        // Only the end of the last frame and the start of this one can be
        // missing, and only of frames nothing refers to. A corrected group
        // ends its frame; after a plain unit its frame may go on with more
        // units (a picture nothing refers to travels plain, its slices one
        // after another; the AUD and SEI ahead of a group travel plain),
        // which are all units nothing refers to only when that unit was a
        // slice nothing refers to, or one nothing refers to behind the end
        // of its picture (a filler after the picture's last group).
        const bool rest_unref = prev_coded_ || (prev_open_unref_ && (prev_slice_ || (ended_valid_ && ended_ts_ == prev_ts_)));
        harmless = frame_number == prev_fn_ + 1 && (prev_open_ || !starts_frame) && rest_unref &&
                   (starts_frame || unreferenced);
    }
    if (harmless) {
        HarmlessGapCost(r, starts_frame, frame_number);
        return kGapHarmless;
    }
    // Only a frame lost whole can be an I-frame (the classes of frames
    // that lost a part are known); and it breaks the I-frames' rhythm as
    // far as the receiver can tell.
    const bool whole = frame_number != prev_fn_ && frame_number != prev_fn_ + 1;
    if (!whole) return kGapChain;
    // A P-frame that refers to the last key frame this side has: no key
    // frame, I-frame or key P-frame, was among those lost.
    if (frame_class == 7 && ref_key_ts_ != 0 && refkey == ref_key_ts_) return kGapChain;
    // A key P-frame that names its I-frame: lost or not, that is known.
    uint32_t named = 0;
    if (frame_class == 6 && rec_names_i(r, &named)) {
        if (i_seen_ && named == last_i_ts_) return kGapChain;
        frames_lost_since_i_ = true;
        return kGapMaybeI;
    }
    frames_lost_since_i_ = true;
    return frame_class != 5 && CouldHideIFrame(ts) ? kGapMaybeI : kGapChain;
}

void CP2PStreamTask::HarmlessGapCost(const MediaRecord& r, bool starts_frame, uint32_t frame_number) {
    // The units before a picture's first slice (its AUD, its SEI, the
    // parameter sets) cost nothing lost; a slice nothing refers to costs its
    // picture, which must not be shown without it. The end of the unit
    // before the gap is missing, or units after it in its frame (which
    // follow a slice only when they are slices): a plain frame may go on
    // after any of its units, only a corrected group is known to be over.
    bool cost = false;
    const bool frame_cut = prev_open_ || frame_number == prev_fn_ || !prev_coded_;
    if (prev_slice_ && frame_cut && gate_.holding() && gate_.ts() == prev_ts_) {
        DamagePicture(prev_ts_, false);
        cost = true;
    }
    // The start of this packet's slice is missing, or slices of its picture before it.
    if (rec_data_count(r) == 0 && rec_slice_piece(r) && (!starts_frame || !rec_begins_picture(r))) {
        DamagePicture(rec_ts(r), false);
        cost = true;
    }
    // A loss cost a picture: from now on the queue waits for what is asked again.
    if (cost) JitterForResends(env_.round_trip_ms ? env_.round_trip_ms(record_->peer) : 0);
}

void CP2PStreamTask::NoteFrameEnd(uint16_t last_seq, uint32_t frame_number, bool open, bool unreferenced,
                                  uint32_t ts, bool slice) {
    prev_valid_ = true;
    prev_end_seq_ = last_seq;
    prev_fn_ = frame_number;
    prev_open_ = open;
    prev_open_unref_ = unreferenced;
    prev_coded_ = false;
    prev_ts_ = ts;
    prev_slice_ = slice;
}

// A plain packet: passed on while its chain is whole.
void CP2PStreamTask::PlainRecord(const MediaRecord& r) {
    const uint16_t seq = rec_seq(r);
    const uint32_t ts = rec_ts(r);
    uint32_t missing = 0;
    const bool unref = rec_unreferenced(r);
    const int gap = Gap(seq, rec_frame_number(r), rec_starts_unit(r), unref, r, &missing);
    CountRaw(1 + missing, missing);
    if (gap != kGapNone) {
        p2p_log(P2P_LOG_DETAIL, "peer[%s] %u packets missing before seq[%u] (frame %u): %s\n", record_->peer,
                missing, unsigned(seq), rec_frame_number(r),
                gap == kGapHarmless ? "only a frame nothing refers to" : "wait for a key frame");
    }
    if (gap == kGapHarmless && !rec_starts_unit(r)) skip_ts_ = ts;  // this frame's start is gone
    bool passed = false;
    if (gap == kGapChain || gap == kGapMaybeI) {
        cost_left_out_ = MaybeLeftOut(uint16_t(seq - 1));
        wait_key_ = true;
        if (gap == kGapMaybeI) wait_i_ = true;
        DamageHeldOnGap(ts);
    } else if (!wait_i_ && !wait_key_ && ts != skip_ts_) {
        if (rec_refkey(r) == ref_key_ts_) {
            PassPlain(r);
            passed = true;
        } else {
            wait_key_ = true;
        }
    }
    // A slice not passed on costs its picture; one nothing refers to, that picture alone.
    if (!passed && (!unref || rec_slice_piece(r))) DamagePicture(ts, !unref);
    const bool open = !rec_marker(r);
    if (!open && ts == skip_ts_) skip_ts_ = kTsUnset;
    NoteFrameEnd(seq, rec_frame_number(r), open, unref, ts, rec_slice_piece(r));
}

bool CP2PStreamTask::NamesAnotherI(bool names, uint32_t named) {
    if (!names || named == last_i_ts_) return false;
    p2p_log(P2P_LOG_INFO, "peer[%s] key P-frame refers to I-frame[%u], the last one here is [%u]: wait for I\n",
            record_->peer, named, last_i_ts_);
    return true;
}

// An I-frame or key P-frame small enough to travel as one plain packet
// (below one repair block): the filter treats it as a corrected frame of its
// class that arrived whole. It depends on no packet before it, so neither
// the sequence number nor the reference key time stamp is looked at (but a
// key P-frame's I-frame must be the last one here).
void CP2PStreamTask::PassWholeFrame(const MediaRecord& r) {
    const uint32_t ts = rec_ts(r);
    uint32_t missing = 0;
    const bool slice = rec_slice_piece(r);
    const bool first = !prev_valid_;
    const int gap = Gap(rec_seq(r), rec_frame_number(r), true, !slice && rec_unreferenced(r), r, &missing);
    CountRaw(1 + missing, missing);
    NoteFrameEnd(rec_seq(r), rec_frame_number(r), false, false, ts, slice);
    if (gap == kGapMaybeI) {
        p2p_log(P2P_LOG_INFO, "peer[%s] key frame[%u] after a gap that may hold an I-frame: wait for I\n",
                record_->peer, ts);
        wait_i_ = true;
        DamageHeldOnGap(ts);
        DamagePicture(ts);
        return;
    }
    // What was lost may be the end of the picture held.
    if (gap == kGapChain) DamageHeldOnGap(ts);
    if (!slice) {
        // A unit of the key frame's picture ahead of its group (its AUD, its
        // SEI): it goes with its picture, and only the group says whether
        // the key frame came.
        HoldPacket(ts, r.packet, r.length);
        return;
    }
    // Another unit of its picture was lost, or the slices before it may
    // have been (it does not begin its picture, and what came before it is
    // not known): it ends no wait.
    if (gate_.Damaged(ts) || ((first || gap == kGapChain) && !rec_begins_picture(r))) {
        DamagePicture(ts);
        return;
    }
    ref_key_ts_ = ts;
    if (r.frame_class == 5) {
        p2p_log_every(this, 60, P2P_LOG_DETAIL, "get Iframe, timestamp[%u]last[%u]\n", ts, last_i_ts_);
        NoteIFrame(ts, true);
        wait_i_ = wait_key_ = false;
        NoteGroup(ts, (be16(r.packet + 16) & kStreamEndsPicture) != 0, 1);
        HoldPacket(ts, r.packet, r.length);
        held_iframe_ = true;
        if (rec_marker(r) && held_slice_) ReleaseIfWhole();
        return;
    }
    if (ts - last_i_ts_ >= 6000) {
        p2p_log(P2P_LOG_DETAIL, "miss I frame.drop all\n");
        wait_i_ = true;
    }
    uint32_t named = 0;
    const bool names = rec_names_i(r, &named);
    if (NamesAnotherI(names, named)) wait_i_ = true;
    if (wait_i_) {
        p2p_log(P2P_LOG_DETAIL, "drop p frame[%d].\n", 6);
        DamagePicture(ts);
        return;
    }
    wait_key_ = false;
    PassPlain(r);
}

void CP2PStreamTask::ResetRepair() {
    if (recovery_) std::memset(recovery_.get(), 0, size_t(recovery_entries_) * kStreamRecoveryEntry);
    recovery_fill_ = 0;
    recovery_entries_ = 0;
    recovery_overflow_ = false;
    cur_ts_ = kTsUnset;
}

static bool header_empty(const uint8_t* entry) {
    for (uint32_t i = 0; i < kStreamRtpHeadLen; ++i)
        if (entry[i]) return false;
    return true;
}

// Gives every data packet the decoder rebuilt an RTP header, so that the
// cache can put the frame together: copied from a neighbour that came, or,
// when no data packet of the frame came at all, made from a repair packet's
// head. False when an entry is left without one.
bool CP2PStreamTask::FillRebuiltHeaders(uint32_t entries) {
    uint8_t* buf = recovery_.get();
    bool any = false;
    for (uint32_t i = 0; i < entries && !any; ++i) any = !header_empty(buf + i * kStreamRecoveryEntry);
    if (!any && gather_repair_head_ && entries == gather_m_) {
        // A repair packet carries the last data packet's RTP header and
        // extension head (its sequence number and marker bit included).
        for (uint32_t i = 0; i < entries; ++i) {
            uint8_t* e = buf + i * kStreamRecoveryEntry;
            std::memcpy(e, repair_head_, kStreamRtpHeadLen);
            p2p_put_be16(e + 2, uint16_t(gather_first_seq_ + i));
            if (i + 1 == entries) {
                e[1] |= 0x80;
            } else {
                e[1] &= 0x7F;
            }
            p2p_put_be32(e + 32, i);
            p2p_put_be32(e + 36, gather_m_);
        }
        return true;
    }
    bool whole = true;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t* e = buf + i * kStreamRecoveryEntry;
        if (!header_empty(e)) continue;
        if (i > 0) {
            const uint8_t* prev = e - kStreamRecoveryEntry;
            if (header_empty(prev)) {
                whole = false;
                continue;
            }
            std::memcpy(e, prev, kStreamRtpHeadLen);
            p2p_put_be16(e + 2, uint16_t(be16(prev + 2) + 1));
            if (i + 1 == entries) e[1] |= 0x80;
        } else {
            for (uint32_t j = 1; j < entries; ++j) {
                const uint8_t* later = buf + j * kStreamRecoveryEntry;
                if (header_empty(later)) continue;
                std::memcpy(e, later, kStreamRtpHeadLen);
                p2p_put_be16(e + 2, uint16_t(be16(later + 2) - j));
                e[1] &= 0x7F;
                break;
            }
            if (header_empty(e)) whole = false;
        }
    }
    return whole;
}

// The group rebuilt begins its picture: its first unit is a parameter set,
// an AUD or an SEI (they come before a picture's first slice), or the slice
// whose first macroblock is 0 (first_mb_in_slice, ue(v): 0 is one 1 bit).
bool CP2PStreamTask::GroupStartsPicture() const {
    if (!recovery_ || recovery_entries_ == 0) return false;
    const uint8_t* pay = recovery_.get() + kStreamRtpHeadLen;
    uint8_t hdr = pay[0];
    const uint8_t* body = pay + 1;
    if ((hdr & 0x1F) == 28) {
        if (!(pay[1] & 0x80)) return false;  // not the unit's first piece
        hdr = uint8_t((hdr & 0xE0) | (pay[1] & 0x1F));
        body = pay + 2;
    }
    const uint8_t t = hdr & 0x1F;
    if (stream_unit_is_slice(hdr)) return (body[0] & 0x80) != 0;
    return t == 6 || t == 7 || t == 8 || t == 9;
}

void CP2PStreamTask::FinishFrame() {
    fec_decode_finish(decoder_);
    const uint32_t lost = decoder_->lost, received = decoder_->received, recovered = decoder_->recovered;
    loss_lock_.WriteLock();
    lost_ += lost;
    seen_ += lost + received + recovered;
    loss_lock_.WriteUnlock();
    fec_decoder_free(decoder_);
    decoder_ = nullptr;

    const uint32_t cls = gather_class_;
    const uint32_t ts = cur_ts_;
    NoteGroup(ts, gather_ends_pic_, lost == 0 && !recovery_overflow_ ? RebuiltSlices() : 0);
    // Before repair: every packet of the frame that did not come. A frame
    // whose data packets all came is finished at once: its repair packets
    // still to come are counted as they come or fail to (SettleDone); the
    // loss of the link is what the camera sizes its repair by, and counting
    // them as come told it less than the link lost.
    const uint32_t expected = gather_m_ + gather_k_;
    const uint32_t got = std::min(gather_packets_, expected);
    SettleDone();
    if (received >= gather_m_) {
        CountRaw(got, 0);
        done_left_ = expected - got;
    } else {
        CountRaw(expected, expected - got);
    }
    NoteFrameEnd(uint16_t(gather_first_seq_ + gather_m_ - 1), gather_fn_, false, false, cur_ts_, true);
    prev_coded_ = true;
    const uint32_t total = lost + received + recovered;
    bool pass = true;
    if (gather_gap_ == kGapMaybeI && cls != 5) {
        // The gap before this frame may hold the group's I-frame.
        p2p_log(P2P_LOG_INFO, "peer[%s] frame[%u] after a gap that may hold an I-frame: wait for I\n",
                record_->peer, ts);
        wait_i_ = true;
        pass = false;
    }
    if (cls == 5 || cls == 6) ref_key_ts_ = ts;
    if (cls == 5) {
        p2p_log_every(this, 60, P2P_LOG_DETAIL, "get Iframe, timestamp[%u]last[%u]\n", ts, last_i_ts_);
        NoteIFrame(ts, lost == 0 && !recovery_overflow_ && gather_gap_ != kGapMaybeI);
    } else if (cls == 6 && ts - last_i_ts_ >= 6000) {
        p2p_log(P2P_LOG_DETAIL, "miss I frame.drop all\n");
        wait_i_ = true;
    } else if (cls == 6 && NamesAnotherI(gather_names_i_, gather_named_i_)) {
        wait_i_ = true;
    }
    // A frame whose rebuilt packets cannot all get a header would reach the
    // cache with a hole: it counts as lost.
    bool unheaded = false;
    if (pass && lost == 0 && !recovery_overflow_ && !FillRebuiltHeaders(recovery_entries_)) {
        p2p_log(P2P_LOG_ERROR, "peer[%s] frame[%u] seq[%u]: rebuilt packets without a header, dropped\n",
                record_->peer, ts, unsigned(gather_first_seq_));
        unheaded = true;
    }
    if (pass && (lost > 0 || recovery_overflow_ || unheaded)) {
        pass = false;
        if (lost > 0) {
            ReportLossEarly();
            // A group cut short by the camera lacks its last data packet.
            cost_left_out_ = MaybeLeftOut(uint16_t(gather_first_seq_ + gather_m_ - 1));
            if (!cost_left_out_) JitterForResends(env_.round_trip_ms ? env_.round_trip_ms(record_->peer) : 0);
        }
        if (cls == 5) {
            p2p_log(P2P_LOG_INFO, "fec recover failed:Iframe, received[%d]total[%d]lost[%d]drop it\n", int(received),
                    int(total), int(lost));
            wait_i_ = true;
        } else if (cls == 6) {
            p2p_log(P2P_LOG_INFO, "fec recover failed:key pframe, received[%d]total[%d]lost[%d]drop it\n",
                    int(received), int(total), int(lost));
            wait_key_ = true;
        } else if (cls == 7) {
            p2p_log(P2P_LOG_INFO, "fec recover failed:normal pframe, received[%d]total[%d]lost[%d]drop it\n",
                    int(received), int(total), int(lost));
            // A frame nothing refers to goes alone.
            if (!gather_unref_ || gather_gap_ == kGapChain) wait_key_ = true;
        } else {
            p2p_log(P2P_LOG_INFO, "droped unknown video frame type:%d\n", int(cls));
        }
    } else if (pass && (gather_gap_ == kGapChain || gather_gap_ == kGapMaybeI || gather_first_) &&
               !GroupStartsPicture()) {
        // Groups were lost whole before this one (or nothing came before
        // it), and it does not begin its picture: what was lost may be its
        // picture's first slices (a run of losses, or a sender that skipped
        // to this picture). Its picture is not shown, and it ends no wait.
        // (A picture of one slice always begins with its group.)
        p2p_log(P2P_LOG_DETAIL, "peer[%s] frame[%u]: a gap before a group that does not begin its picture\n",
                record_->peer, ts);
        pass = false;
        wait_key_ = true;
        if (cls == 5) wait_i_ = true;
    } else if (pass && gate_.Damaged(ts)) {
        // A unit of a picture that lost another: it ends no wait either.
        pass = false;
        if (gather_gap_ == kGapChain) wait_key_ = true;
    } else if (pass) {
        const uint32_t entries = recovery_entries_;
        if (gather_gap_ == kGapChain && cls == 7) {
            // A frame before this one was lost whole or damaged.
            p2p_log(P2P_LOG_DETAIL, "drop normal p frame.\n");
            wait_key_ = true;
        }
        if (wait_key_) {
            if (cls == 7) {
                p2p_log(P2P_LOG_DETAIL, "drop normal p frame.\n");
                pass = false;
            } else if (cls != 8) {
                // Parameter sets alone refer to no picture: they end no wait.
                wait_key_ = false;
            }
        }
        if (pass && wait_i_) {
            if (cls != 5) {
                p2p_log(P2P_LOG_DETAIL, "drop p frame[%d].\n", int(cls));
                pass = false;
            } else {
                wait_i_ = wait_key_ = false;
            }
        }
        if (pass && cls == 7 && ref_key_ts_ != 0 && gather_refkey_ != ref_key_ts_) {
            p2p_log(P2P_LOG_INFO, "[%d][%d]type[%d]intval[%d]maybe lost k frame, wait for next key frame.\n",
                    int(gather_refkey_), int(ref_key_ts_), int(cls), int(ts - ref_key_ts_));
            wait_key_ = true;
            pass = false;
        }
        if (pass) {
            for (uint32_t i = 0; i < entries; ++i)
                HoldPacket(ts, recovery_.get() + i * kStreamRecoveryEntry, kStreamRecoveryEntry);
            if (cls == 5) held_iframe_ = true;
            ReleaseIfWhole();
        }
    }
    // A group something refers to that is not passed on costs its picture.
    // (A slice nothing refers to costs its picture alone.)
    if (!pass) DamagePicture(ts, !gather_unref_);
    if (cls == 5 || cls == 6) {
        key_ask_.KeyCame();
        if (pass) cost_left_out_ = false;
    }
    // The camera handed the picture in whole: it is over.
    if (gather_ends_pic_ && gate_.holding() && gate_.ts() == ts) ReleasePicture(gate_.Close());
    if (gather_ends_pic_) {
        ended_valid_ = true;
        ended_ts_ = ts;
    }
    done_valid_ = true;
    done_fn_ = gather_fn_;
    done_ts_ = ts;
    last_class_ = cls;
    ResetRepair();
}

void CP2PStreamTask::TrimQueue() {
    size_t dropped = 0, left = 0;
    uint32_t resume_ts = 0;
    {
        std::lock_guard<std::mutex> lk(queue_lock_);
        if (queue_.size() <= kStreamQueueMax) return;
        // Everything before the first packet of a later I-frame goes; a
        // queue without one goes whole. The front's own frame goes too, so
        // that time stamps that do not advance still make room.
        const uint32_t front_ts = rec_ts(queue_.front());
        size_t keep_from = queue_.size();
        for (size_t i = 1; i < queue_.size(); ++i) {
            const uint32_t t = rec_ts(queue_[i]);
            if (queue_[i].frame_class == 5 && t != front_ts && (cur_ts_ == kTsUnset || t != cur_ts_)) {
                keep_from = i;
                resume_ts = t;
                break;
            }
        }
        queue_.erase(queue_.begin(), queue_.begin() + long(keep_from));
        dropped = keep_from;
        left = queue_.size();
        queue_overflow_ = false;
    }
    p2p_log(P2P_LOG_ERROR, "receive queue of peer[%s] full: %zu packets dropped, %zu kept from I-frame[%u]\n",
            record_->peer, dropped, left, resume_ts);
    // The frame being gathered lost its packets: start again at an I-frame.
    if (gate_.holding()) {
        gate_.Damage(gate_.ts());
        ReleasePicture(gate_.Close());
    }
    if (decoder_) fec_decoder_free(decoder_);
    decoder_ = nullptr;
    ResetRepair();
    wait_i_ = true;
    wait_key_ = false;
    prev_valid_ = false;
    gap_since_group_ = true;
    done_left_ = 0;  // what the queue dropped is no loss of the link
    frames_lost_since_i_ = true;
}

uint32_t CP2PStreamTask::ResendWait(uint32_t rtt) {
    return rtt > kStreamResendMaxRttMs ? 0 : std::min<uint32_t>(kStreamJitterAfterLoss, std::max<uint32_t>(100, 3 * rtt + 60));
}

uint32_t CP2PStreamTask::HoldFor(uint32_t front_ts) {
    const uint32_t want = jitter_.load();
    uint32_t hold = hold_.load();
    const int32_t step = int32_t(front_ts - hold_ts_);
    // (Stamps that went back far: they started again.)
    if (step > 0 || step < -5000) hold_ts_ = front_ts;
    if (want >= hold) {
        hold_drained_ = 0;
        hold_ = want;
        return want;
    }
    if (step > 0) {
        hold_drained_ += std::min<uint32_t>(uint32_t(step), kStreamHoldFallStepMs);
        const uint32_t fall = hold_drained_ / kStreamHoldFallShare;
        hold_drained_ -= fall * kStreamHoldFallShare;
        hold = hold - want > fall ? hold - fall : want;
        hold_ = hold;
    }
    return hold;
}

int CP2PStreamTask::FecRound() {
    TrimQueue();
    // Before the first picture, a first I-frame that lost packets repair
    // cannot give back waits while they are asked for again (at most
    // ResendWait from when they went missing, and while less media than
    // that waits behind it): lost, it would leave nothing to show until the
    // next I-frame, seconds away from a camera that does not answer key
    // requests. They are asked (again, or given up) here as time passes: a
    // camera of ours sends nothing more until it hears of the first picture.
    if (!i_seen_ && adaptive_sender_.load() && !usual_receiver_ && !resend_off_.load()) {
        const uint32_t rtt = env_.round_trip_ms ? env_.round_trip_ms(record_->peer) : 0;
        bool i_front = false;
        {
            std::lock_guard<std::mutex> lk(queue_lock_);
            i_front = !queue_.empty() && queue_.front().frame_class == 5 &&
                      rec_ts(queue_.back()) - rec_ts(queue_.front()) < ResendWait(rtt);
        }
        if (i_front) {
            AskResends(NowMs(), true);
            std::lock_guard<std::mutex> rl(resend_lock_);
            if (resend_ask_.pending()) return 1;
        }
    }
    MediaRecord front;
    int idle = -1;  // 0: the queue is empty, 1: it waits for the jitter delay
    {
        std::lock_guard<std::mutex> lk(queue_lock_);
        if (queue_.empty()) {
            idle = 0;
        } else if (rec_ts(queue_.back()) - rec_ts(queue_.front()) < HoldFor(rec_ts(queue_.front()))) {
            idle = 1;
        } else {
            front = queue_.front();
        }
    }
    if (idle >= 0) {
        // Nothing came: a viewer waiting for a key picture asks again as
        // time passes (a camera may send nothing more until it is asked).
        // (What waits for the jitter delay may be the key picture itself.)
        if (idle == 0) AskKeyIfWaiting();
        return idle;
    }
    {
        // (Only this thread takes from the front.)
        std::lock_guard<std::mutex> lk(queue_lock_);
        // Before the first I-frame only I-frame packets are gathered; a
        // later packet still closes an I-frame that is being gathered.
        if (!i_seen_ && wait_i_ && front.frame_class != 5 && (cur_ts_ == kTsUnset || !decoder_)) {
            queue_.pop_front();
            return 2;
        }
    }
    const uint32_t ts = rec_ts(front);
    const uint16_t seq = rec_seq(front);
    if (be16(front.packet + 16) & kStreamResent) {
        // Sent again: its first sending was lost on the link, which the loss
        // told to the camera counts. One whose place this thread has passed
        // came too late, unless its group is the one being gathered (the
        // group's decoder takes its packets in any order): a group of the
        // same picture begun again would reach the cache behind later ones.
        CountRaw(0, 1);
        ++resent_taken_;
        if (taken_valid_ && int16_t(uint16_t(seq - taken_top_)) <= 0 && !(decoder_ && OfGathered(front))) {
            ++resent_dropped_;
            std::lock_guard<std::mutex> lk(queue_lock_);
            if (!queue_.empty()) queue_.pop_front();
            return 2;
        }
    }
    if (!taken_valid_ || int16_t(uint16_t(seq - taken_top_)) > 0) taken_top_ = seq;
    taken_valid_ = true;
    // A late packet of a corrected frame that was finished as soon as its
    // data packets were in.
    if (done_valid_ && rec_data_count(front) != 0 && rec_frame_number(front) == done_fn_ && ts == done_ts_ &&
        !(decoder_ && OfGathered(front))) {
        if (done_left_ > 0) {
            --done_left_;
            CountRaw(1, 0);
        }
        std::lock_guard<std::mutex> lk(queue_lock_);
        if (!queue_.empty()) queue_.pop_front();
        return 2;
    }
    // A packet of a later frame: what the finished one still missed is lost.
    SettleDone();
    if (cur_ts_ == kTsUnset) cur_ts_ = ts;

    // A corrected frame is one NAL unit: a picture's other units (parameter
    // sets, SEI, filler, further slices) share its time stamp but are frames
    // of their own. One that comes while a corrected frame is gathered ends
    // that frame first, so that no unit goes ahead of it and no group's
    // decoder outlives its frame.
    if (ts == cur_ts_ && (!decoder_ || OfGathered(front))) {
        bool complete = false;
        if (rec_data_count(front) != 0) {
            FeedDecoder(front);
            // All its data packets came, or its last packet: nothing more
            // of the frame is to come, and it is finished now rather than
            // when the next frame comes.
            const uint32_t n = gather_m_ + gather_k_;
            complete = decoder_ && (decoder_->received >= gather_m_ ||
                                    (n > 0 && rec_fec_index(front) % n == n - 1));
        } else {
            if (front.frame_class == 5 || front.frame_class == 6) {
                PassWholeFrame(front);
            } else {
                PlainRecord(front);
            }
            cur_ts_ = kTsUnset;
        }
        // A later picture began: the one held is over.
        if (gate_.holding() && gate_.ts() != ts && int32_t(ts - gate_.ts()) > 0) ReleasePicture(gate_.Close());
        gather_class_ = front.frame_class;
        gather_refkey_ = rec_refkey(front);
        {
            std::lock_guard<std::mutex> lk(queue_lock_);
            if (!queue_.empty()) queue_.pop_front();
        }
        if (complete) FinishFrame();
        AskKeyIfWaiting();
        return 2;
    }
    if (ts < cur_ts_) {
        std::lock_guard<std::mutex> lk(queue_lock_);
        if (!queue_.empty()) queue_.pop_front();
        return 2;
    }

    // A later frame is at the front: the frame being gathered is complete as
    // far as it will get. Pick up its reordered packets first.
    const uint32_t depth = reorder_depth(front.track_id);
    if (depth > 0) {
        std::vector<MediaRecord> late;
        {
            std::lock_guard<std::mutex> lk(queue_lock_);
            uint32_t looked = 0;
            for (auto it = queue_.begin(); it != queue_.end() && looked < depth; ++looked) {
                const uint32_t t = rec_ts(*it);
                if (t == cur_ts_ && decoder_ && !OfGathered(*it)) {
                    ++it;  // another unit of the same picture: its turn comes
                } else if (t == cur_ts_) {
                    p2p_log(P2P_LOG_ERROR, "find reorder frame!!!![%u]<[%u]\n", t, ts);
                    late.push_back(*it);
                    it = queue_.erase(it);
                } else if (t < cur_ts_) {
                    p2p_log(P2P_LOG_ERROR, "!!!!!!!!!!!!invalid pack2, drop it!!!![%u]<[%u]\n", t, ts);
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const MediaRecord& r : late) {
            if (rec_data_count(r) != 0) {
                FeedDecoder(r);
            } else if (!wait_i_ && !wait_key_) {
                PassPlain(r);
            }
        }
    }
    if (!decoder_) {
        // Nothing gathered under this time stamp: start over with the front.
        cur_ts_ = kTsUnset;
        return 2;
    }
    FinishFrame();
    AskKeyIfWaiting();
    return 2;
}

// ---------------------------------------------------------------- stream thread

bool CP2PStreamTask::ReceiverPlaying(P2pStreamCallback* cb, void** user) const {
    const P2pStreamReceiver& r = record_->receivers[0];
    if (!r.used) return false;
    if (r.state.load() != 1) return false;
    *cb = r.cb;
    *user = r.user;
    return true;
}

void CP2PStreamTask::Deliver(const P2pFrameHead_S& head, uint32_t kind, const uint8_t* data, uint32_t len) {
    P2pStreamCallback cb = nullptr;
    void* user = nullptr;
    // A callback that closed its own stream gets nothing more.
    if (stop_.load() || !ReceiverPlaying(&cb, &user) || !cb || len < 1) return;
    cb(handle_, &record_->descr, &head, kind, data, len, user);
}

bool CP2PStreamTask::StreamRound(uint8_t* buf) {
    if (record_->source_kind != kStreamSourceRemote) return LocalRound(buf);
    if (NextNotice() < 0) return false;
    uint32_t len = 0;
    P2pFrameHead_S head{};
    int32_t r = GetStreamFrame(1, &len, buf, &head);
    // A lost stretch stepped over took this notice: the frame behind it
    // may be in already, and waits for no later packet.
    for (int again = 0; r == 0 && again < 64; ++again) r = GetStreamFrame(1, &len, buf, &head);
    if (r == -4 || r == 0 || r == -1) return true;
    if (r < 0) {
        p2p_log(P2P_LOG_INFO, "get curr frame failed!!!!ret:%d\n", int(r));
        return true;
    }
    head.dataType = 1;
    if (record_->source_kind == kStreamSourceRemote) {
        const P2pStreamReceiver& rc = record_->receivers[0];
        if (!rc.used) {
            p2p_log(P2P_LOG_INFO, "cb invalid,type[%d]curpts[%llu]last[%u]\n", 1, (unsigned long long)head.timestamp,
                    last_pts_);
            return true;
        }
        if (rc.state.load() != 1) return true;
        if (head.timestamp < last_pts_) return true;
        last_pts_ = head.timestamp;
    }
    if (first_frame_) {
        SendIFrameAck(head.timestamp);
        const P2pStreamDescr_S& d = record_->descr;
        if (d.spslen > 0 && d.spslen <= sizeof d.sps) {
            p2p_log(P2P_LOG_INFO, "new image param mode.\n");
            uint8_t ps[4 + sizeof d.sps];
            const uint8_t code[4] = {0, 0, 0, 1};
            std::memcpy(ps, code, 4);
            std::memcpy(ps + 4, d.sps, d.spslen);
            Deliver(head, 1, ps, d.spslen + 4u);
            if (d.ppslen > 0) {
                const uint32_t pl = d.ppslen <= sizeof d.pps ? d.ppslen : uint32_t(sizeof d.pps);
                std::memcpy(ps + 4, d.pps, pl);
                Deliver(head, 1, ps, pl + 4);
            }
        } else {
            p2p_log(P2P_LOG_INFO, "old image param mode.\n");
            uint32_t pl = 0;
            const uint8_t* ps = stream_builtin_param_sets(d.channel, resolution_, &pl);
            if (ps) Deliver(head, 1, ps, pl);
        }
        p2p_log(P2P_LOG_INFO, "callback first frame,type[%d]len[%d].snd ack.\n", 1, int(len));
        SendIFrameAck(head.timestamp);
        first_frame_ = false;
        first_acked_ = true;
    }
    Deliver(head, 1, buf, len);
    return true;
}

bool CP2PStreamTask::LocalRound(uint8_t* buf) {
    if (NextNotice() < 0) return false;
    if (!cache_ || !sender_) return true;
    FrameSlot slot{};
    uint32_t len = 0;
    const int32_t r = cache_->ReadStored(1, record_->descr.trackid, &slot, &len, buf, kStreamFrameBuffer);
    if (r <= 0 || len == 0) return true;
    // Frames the cache dropped before this one: the peers must see the cut.
    if (slot.reserved[0]) sender_->InputCut();
    sender_->InputVideo(buf, len, slot.timestamp);
    return true;
}

void* CP2PStreamTask::StreamThreadEntry(void* arg) {
    auto* self = static_cast<CP2PStreamTask*>(arg);
    self->stream_tid_ = tid_self();
    sys_thread_name("p2p-stream");
    p2p_log(P2P_LOG_INFO, "process_stream_data_task() thread starts running.\n");
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kStreamFrameBuffer]);
    while (!self->stop_.load()) {
        const uint64_t seen = self->Events(self->notice_events_);
        if (!self->StreamRound(buf.get())) self->WaitEvent(self->notice_events_, &self->notice_cv_, seen, kIdleWaitMs);
    }
    p2p_log(P2P_LOG_INFO, "process_stream_data_task() thread exits.\n");
    self->stream_done_ = true;
    return nullptr;
}

void* CP2PStreamTask::FecThreadEntry(void* arg) {
    auto* self = static_cast<CP2PStreamTask*>(arg);
    sys_thread_name("p2p-repair");
    p2p_log(P2P_LOG_INFO, "FecProc() thread starts running.%d\n", 40);
    while (!self->stop_.load()) {
        // Queue empty, or waiting for the jitter delay: both end with a new
        // packet only.
        const uint64_t seen = self->Events(self->queue_events_);
        if (self->FecRound() != 2) self->WaitEvent(self->queue_events_, &self->queue_cv_, seen, kIdleWaitMs);
    }
    p2p_log(P2P_LOG_INFO, "FecProc() thread stop running.\n");
    return nullptr;
}

// ---------------------------------------------------------------- loss check

void CP2PStreamTask::PlrQuietMark() {
    loss_lock_.WriteLock();
    quiet_valid_ = true;
    quiet_seen_ = adaptive_sender_.load() ? raw_seen_ : seen_;
    quiet_lost_ = adaptive_sender_.load() ? raw_lost_ : lost_;
    loss_lock_.WriteUnlock();
}

uint32_t CP2PStreamTask::PlrInterval() const {
    uint32_t ms = 5000 + 2000 * uint32_t(notifications_.load());
    return ms > 20000 ? 20000 : ms;
}

uint32_t CP2PStreamTask::PlrCheckRound() {
    char devid[32] = {0}, peer[32] = {0};
    std::memcpy(devid, record_->descr.devid, strnlen(record_->descr.devid, 31));
    std::memcpy(peer, record_->peer, strnlen(record_->peer, 31));
    if (!devid[0] || !peer[0]) {
        p2p_log(P2P_LOG_ERROR, "stream info is null!!\n");
        return PlrInterval();
    }
    loss_lock_.WriteLock();
    const uint32_t seen = seen_, lost = lost_, raw_seen = raw_seen_, raw_lost = raw_lost_;
    seen_ = lost_ = raw_seen_ = raw_lost_ = 0;
    quiet_valid_ = false;
    loss_lock_.WriteUnlock();
    char now[32];
    if (adaptive_sender_.load()) {
        // The camera raises its repair from the loss it is told: tell it the
        // loss of the link (before repair), and that it has gone.
        if (raw_lost == 0 && jitter_.load() != 0) {
            p2p_log(P2P_LOG_DETAIL, "jitter range changed.[%d]\n", int(jitter_.load()));
            jitter_ = 0;
        }
        if (raw_seen == 0) return PlrInterval();
        const uint32_t rate = uint32_t((uint64_t(raw_lost) * 100 + raw_seen / 2) / raw_seen);
        if (raw_lost > 0) p2p_log(P2P_LOG_INFO, "check plr0302:total:%d,lost:%d", int(raw_seen), int(raw_lost));
        if (rate >= 1 && raw_lost >= 4) {
            notifications_ = uint16_t(notifications_.load() + 1);
            if (jitter_.load() != 1000) jitter_ = kStreamJitterAfterLoss;
            jitter_for_resend_ = false;
            p2p_log(P2P_LOG_INFO, "notify plr to dev,rate:%d,time:%s\n", int(rate), time_text(now, sizeof now));
            SendLossNotify(rate);
            last_report_ = rate;
        } else if (raw_lost == 0 && (level_feedback_.load() >= 1 || last_report_ > 0)) {
            p2p_log(P2P_LOG_INFO, "notify dev switch to upper resolution..time:%s\n", time_text(now, sizeof now));
            SendLossNotify(0);
            last_report_ = 0;
        }
        return PlrInterval();
    }
    if (lost == 0 && jitter_.load() != 0) {
        // The loss has gone: packets are passed on without the delay again.
        p2p_log(P2P_LOG_DETAIL, "jitter range changed.[%d]\n", int(jitter_.load()));
        jitter_ = 0;
    }
    if (seen == 0) return PlrInterval();
    const uint32_t rate = uint32_t(uint64_t(lost) * 100 / seen);
    if (lost > 0) p2p_log(P2P_LOG_INFO, "check plr0302:total:%d,lost:%d", int(seen), int(lost));
    if (rate >= 3 && lost >= 4) {
        notifications_ = uint16_t(notifications_.load() + 1);
        const uint32_t old = jitter_.load();
        if (old != 1000) {
            jitter_ = kStreamJitterAfterLoss;
            jitter_for_resend_ = false;
            p2p_log(P2P_LOG_DETAIL, "jitter range changed.[%d]\n", int(old));
        }
        p2p_log(P2P_LOG_INFO, "notify plr to dev,rate:%d,time:%s\n", int(rate), time_text(now, sizeof now));
        SendLossNotify(rate);
    } else if (rate == 0 && level_feedback_.load() >= 1) {
        p2p_log(P2P_LOG_INFO, "notify dev switch to upper resolution..time:%s\n", time_text(now, sizeof now));
        SendLossNotify(0);
    }
    return PlrInterval();
}

bool CP2PStreamTask::PlrQuietRound() {
    if (usual_receiver_) return false;
    const bool adaptive = adaptive_sender_.load();
    loss_lock_.WriteLock();
    const uint32_t seen = adaptive ? raw_seen_ : seen_, lost = adaptive ? raw_lost_ : lost_;
    const bool clean = quiet_valid_ && lost == quiet_lost_ && seen > quiet_seen_;
    quiet_valid_ = true;
    quiet_seen_ = seen;
    quiet_lost_ = lost;
    const bool leaves_out = level_feedback_.load() >= 1 || (adaptive && last_report_ > 0);
    if (clean && leaves_out) {
        // The loss has gone: the counts of the check under way hold loss
        // from before, and are dropped.
        seen_ = lost_ = raw_seen_ = raw_lost_ = 0;
        quiet_valid_ = false;
    }
    loss_lock_.WriteUnlock();
    if (!clean || !leaves_out) return false;
    char now[32];
    p2p_log(P2P_LOG_INFO, "no loss for %u ms: notify dev switch to upper resolution..time:%s\n", kPlrQuietMs,
            time_text(now, sizeof now));
    if (jitter_.load() != 0) {
        p2p_log(P2P_LOG_DETAIL, "jitter range changed.[%d]\n", int(jitter_.load()));
        jitter_ = 0;
    }
    notifications_ = 0;
    last_report_ = 0;
    SendLossNotify(0);
    return true;
}

void* CP2PStreamTask::PlrThreadEntry(void* arg) {
    auto* self = static_cast<CP2PStreamTask*>(arg);
    sys_thread_name("p2p-plr");
    uint64_t last = self->NowMs(), last_quiet = last;
    uint32_t interval = self->PlrInterval();
    while (!self->stop_.load()) {
        const uint64_t now = self->NowMs();
        if (now - last >= interval) {
            interval = self->PlrCheckRound();
            last = last_quiet = self->NowMs();
            self->PlrQuietMark();
            continue;
        }
        if (now - last_quiet >= kPlrQuietMs) {
            last_quiet = now;
            if (self->PlrQuietRound()) {
                interval = self->PlrInterval();
                last = now;
            }
            continue;
        }
        // Looks at the (possibly injected) clock again at least every
        // kIdleWaitMs.
        uint64_t left = last + interval - now;
        if (last_quiet + kPlrQuietMs - now < left) left = last_quiet + kPlrQuietMs - now;
        std::unique_lock<std::mutex> lk(self->wake_lock_);
        self->stop_cv_.wait_for(lk, std::chrono::milliseconds(left < kIdleWaitMs ? left : kIdleWaitMs),
                                [&] { return self->stop_.load() != 0; });
    }
    return nullptr;
}
