// The stream task: moves one media stream between two peers.
//
// Receiving side (streams the application opened): media packets from the
// session reader are queued, held for a jitter delay, put back into frames
// with the error-correction decoder, filtered by frame class so that the
// decoder never gets a P-frame whose reference is missing, stored in the
// frame cache and handed frame by frame to the application's callback on the
// stream thread. Audio goes to the callback at once. A loss check asks the
// device to lower or raise its stream level.
//
// The device's send path uses the same object (local streams, source kind 1);
// for now it only caches the frames the application hands in.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cache_handler.h"
#include "frame_array.h"
#include "fec_codec.h"
#include "p2p_arrival_report.h"
#include "p2p_client_sdk.h"
#include "p2p_lock.h"
#include "p2p_msg_head.h"
#include "p2p_stream_loss.h"
#include "p2p_sys.h"

struct P2pStreamRecord;
class StreamSender;
class StreamSendSink;

// One received video packet.
struct MediaRecord {
    uint32_t frame_class;
    uint32_t track_id;
    uint32_t length;
    uint8_t packet[1460];
};
static_assert(sizeof(MediaRecord) == 1472, "media record size");

constexpr uint32_t kMediaRecordMaxPacket = 1460;
// Video packets carry the RTP header and its 24-byte extension: 40 bytes.
constexpr uint32_t kStreamRtpHeadLen = 40;
constexpr uint32_t kStreamFecPayload = 1088;
constexpr uint32_t kStreamRecoveryEntry = kStreamRtpHeadLen + kStreamFecPayload;  // 1,128
// Room for the largest frame a sender hands over (a frame buffer's worth of
// pieces of 1,086 bytes), so that no I-frame is too large to be repaired.
// A repair group may hold a whole picture: its units' pieces and a packet
// per unit beside them.
constexpr uint32_t kStreamRecoveryEntries = (kNativeFrameMax + 1085) / 1086 + 256;
// The largest NAL unit the stream thread hands on (an I-frame of one slice)
// with the 4-byte start code the cache puts before it: a camera takes frames
// of up to kNativeFrameMax and strips a 3-byte start code, so the unit may be
// kNativeFrameMax - 3 bytes.
constexpr uint32_t kStreamFrameBuffer = kNativeFrameMax + 4;
constexpr uint32_t kStreamAudioHeadLen = 24;
constexpr uint32_t kStreamJitterAfterLoss = 500;
// A jitter delay that falls lets out what it held on purpose: not at once
// (a burst the viewer would play fast, or take for a backlog), but drained
// as media comes. Each ms of media taken from the queue lowers the hold by
// 1/kStreamHoldFallShare ms, so held media goes out at most
// 1/(kStreamHoldFallShare - 1) faster than the camera made it (500 ms drain
// in 4 s), and the lag above the delay asked for shrinks at that pace. A
// step of the stamps counts at most kStreamHoldFallStepMs (a camera's skip
// or its stamps starting again drain nothing at once).
constexpr uint32_t kStreamHoldFallShare = 9;
constexpr uint32_t kStreamHoldFallStepMs = 100;
// How long without a lost packet tells a device that leaves frames out that
// the loss has gone.
constexpr uint32_t kPlrQuietMs = 5000;
// Receive queue bounds (records of 1,472 bytes). Above the first the repair
// thread drops the queue's front up to the next I-frame; at the second the
// session reader drops what comes in until the repair thread has done so.
// The first holds the largest frame with the repair a lossy link asks for
// it (about twice its packets) and a jitter delay of a 20 Mbit/s stream
// behind it: 2,048 records held less than a 1080p I-frame of 620 KB with
// its repair and the delay before it, and a trim cut the stream back to
// the next I-frame every few seconds.
constexpr size_t kStreamQueueMax = 2 * kStreamRecoveryEntries + 1024;
constexpr size_t kStreamQueueHardMax = 2 * kStreamQueueMax;

// Sub-commands of the messages the task sends (type 0xD010).
constexpr uint32_t kStreamMsgLossNotify = 138;
constexpr uint32_t kStreamMsgIFrameAck = 171;
// A viewer asks the camera for a key picture: a loss broke the chain of
// references (body as 171: device identifier char[32], channel, 0).
constexpr uint32_t kStreamMsgKeyRequest = 172;

// What the task needs from its surroundings; tests replace the clock and run
// the task's rounds themselves.
struct StreamTaskEnv {
    // Writes one peer message: bytes written or a negative result.
    std::function<int(const char* peer, uint32_t type, const void* body, uint32_t len, uint32_t subcmd)> send;
    // Sends one whole media message (header included) as a packet of the
    // peer's session; the device's send path uses it. Empty: send.
    std::function<int(const char* peer, const uint8_t* message, uint32_t len)> send_packet;
    // The round trip of the peer's session in milliseconds (0: unknown).
    std::function<uint32_t(const char* peer)> round_trip_ms;
    // Device side: asks the camera (the application) for a key picture on
    // behalf of a peer whose send path skipped to the next I-frame.
    std::function<void(const char* peer, const char* devid, uint32_t channel)> ask_key_picture;
    // Monotonic milliseconds (steady clock when empty).
    std::function<uint64_t()> now_ms;
    // Seconds for the idle clock (steady clock when empty).
    std::function<int64_t()> now_sec;
    // Init starts the stream, repair and loss check threads; false leaves
    // them to the caller (FecRound, StreamRound, PlrCheckRound).
    bool start_threads = true;
    // Tests: called by UnInit when it has to wait for a media input (and its
    // audio callback) that is still running.
    std::function<void()> uninit_waits_for_input;
};

class CP2PStreamTask {
public:
    // handle: the stream handle given to the callback and to the device's
    // application.
    CP2PStreamTask(P2pStreamRecord* record, uint32_t handle, StreamTaskEnv env);
    virtual ~CP2PStreamTask();
    CP2PStreamTask(const CP2PStreamTask&) = delete;
    CP2PStreamTask& operator=(const CP2PStreamTask&) = delete;

    virtual int32_t Init(uint32_t resolution);
    // Stops the threads (each has ended on return, except the stream thread
    // when called from inside its own callback: it ends when the callback
    // returns, see StreamThreadDone) and releases the cache.
    virtual int32_t UnInit();
    virtual int32_t InputLocalFrame(uint32_t kind, uint32_t length, const void* frame);
    virtual int32_t InputMediaData(uint32_t kind, uint32_t length, const uint8_t* data);
    // request null: a receiver came or went. Kind 2 (level feedback) sets the
    // level the device reported.
    virtual int32_t ControlLevel(const char* peer, const StreamTaskCmd* request, uint32_t* level);
    // Device side: whether a playing peer asked for audio.
    void SetPeerAudio(const char* peer, bool on);
    // Receiving side: the device asked for arrival reports.
    void EnableArrivalReports(uint32_t interval_ms) { arrivals_.Enable(interval_ms); }
    bool ArrivalReportsOn() const { return arrivals_.enabled(); }
    virtual int32_t GetStreamFrame(uint32_t kind, uint32_t* length, uint8_t* buffer, P2pFrameHead_S* head);
    virtual uint32_t IdleSeconds();
    virtual int32_t NextNotice();

    // One round of the repair thread: 0 queue empty, 1 waiting for the
    // jitter delay, 2 a record was handled.
    int FecRound();
    // One round of the stream thread: false when no frame was ready.
    bool StreamRound(uint8_t* frame_buffer);
    // One loss check; returns the interval until the next check, ms.
    uint32_t PlrCheckRound();
    // Between two checks, every kPlrQuietMs: when the device leaves frames
    // out and nothing was lost since the last look, it is told at once that
    // the loss has gone (and the checks return to their first interval), so
    // that the level comes back within seconds of the loss ending, not one
    // step per long check interval. True when it told the device.
    bool PlrQuietRound();
    // Starts the quiet look's count from now (the loss check thread calls it
    // after each check).
    void PlrQuietMark();
    uint32_t PlrInterval() const;

    // The calling thread is the task's stream thread.
    bool OnStreamThread() const;
    // The stream thread has left its loop (or never ran).
    bool StreamThreadDone() const { return stream_done_.load(); }
    // Joins a stream thread that UnInit could not join (UnInit from inside
    // the callback). Never call it from the stream thread.
    void JoinStreamThread();

    uint32_t handle() const { return handle_; }
    uint32_t jitter_delay() const { return jitter_.load(); }
    uint32_t level_feedback() const { return level_feedback_.load(); }
    // The camera protects beyond the shares every camera sends (an I-frame
    // with more repair, a P-frame with any): it takes the loss seen before
    // repair as the loss to report.
    bool sender_repairs_by_loss() const { return adaptive_sender_.load(); }
    uint16_t notifications() const { return notifications_.load(); }
    // Packets of corrected frames that could not be placed in their group.
    uint64_t refused_packets() const { return refused_packets_.load(); }
    // Key-picture requests sent to the camera.
    uint32_t key_requests() const { return key_requests_.load(); }
    // Packets asked for again (each try), resent packets the repair thread
    // took, and those that came after their place had gone.
    uint64_t resends_asked();
    uint64_t resent_taken() const { return resent_taken_.load(); }
    // The jitter delay the repair thread holds the queue for (ms of RTP time;
    // while a lower delay drains, the one still in force).
    uint32_t jitter_ms() const { return std::max(jitter_.load(), hold_.load()); }
    uint64_t resent_dropped() const { return resent_dropped_.load(); }
    // The camera was judged one that sends nothing again when asked.
    bool resends_off() const { return resend_off_.load(); }
    size_t QueuedRecords();
    // Device side: the send path (null on the receiving side).
    StreamSender* sender() const { return sender_.get(); }
    CacheHandler* cache() const { return cache_.get(); }

private:
    static void* StreamThreadEntry(void* self);
    static void* FecThreadEntry(void* self);
    static void* PlrThreadEntry(void* self);
    static void RecoveryStore(void* ctx, uint64_t offset, const uint8_t* data, uint32_t length,
                              const uint8_t* packet);

    uint64_t NowMs() const;
    int64_t NowSec() const;
    int Send(uint32_t subcmd, const void* body, uint32_t len);
    void SendIFrameAck(uint32_t frame_ts);
    void SendLossNotify(uint32_t rate);
    void PassPlain(const MediaRecord& r);
    // Whole pictures: a unit's packet joins the picture held (see
    // StreamPictureGate); a unit something refers to that is not passed on
    // damages its picture; a picture over goes to the cache or is dropped.
    void HoldPacket(uint32_t ts, const uint8_t* packet, uint32_t length);
    void DamagePicture(uint32_t ts, bool referenced = true);
    // Packets of frames nothing refers to are missing before packet r (a
    // harmless gap): a slice among them costs its picture (never a wait).
    void HarmlessGapCost(const MediaRecord& r, bool starts_frame, uint32_t frame_number);
    void ReleasePicture(StreamPictureGate::Release what);
    void ReleaseIfWhole();
    // A repair group or plain slice of picture ts was handled: ends, it
    // carried the ends-picture mark; slices, the slices it began (0: not
    // known, its repair failed).
    void NoteGroup(uint32_t ts, bool ends, uint32_t slices);
    // The slices the corrected group just rebuilt begins.
    uint32_t RebuiltSlices() const;
    // A chain gap before a unit of picture ts: what it costs the picture held.
    void DamageHeldOnGap(uint32_t ts);
    // Asks the camera for a key picture while a loss keeps the receiver waiting for one.
    void AskKeyIfWaiting();
    // What a sequence gap before a packet or frame cost (see Gap).
    enum GapKind { kGapNone, kGapHarmless, kGapChain, kGapMaybeI };
    int Gap(uint16_t first_seq, uint32_t frame_number, bool starts_frame, bool unreferenced, const MediaRecord& r,
            uint32_t* missing);
    bool CouldHideIFrame(uint32_t ts) const;
    // An I-frame finished (whole: nothing of it lost): the interval and the last I.
    void NoteIFrame(uint32_t ts, bool whole);
    void NoteFrameEnd(uint16_t last_seq, uint32_t frame_number, bool open, bool unreferenced, uint32_t ts,
                      bool slice);
    void CountRaw(uint32_t seen, uint32_t lost);
    // Counts the packets the last finished frame still missed as lost.
    void SettleDone();
    void PlainRecord(const MediaRecord& r);
    void FeedDecoder(const MediaRecord& r);
    // The record belongs to the corrected frame being gathered.
    bool OfGathered(const MediaRecord& r) const;
    void FinishFrame();
    // The corrected group just rebuilt begins its picture.
    bool GroupStartsPicture() const;
    bool FillRebuiltHeaders(uint32_t entries);
    void ResetRepair();
    void TrimQueue();
    void PassWholeFrame(const MediaRecord& r);
    void Deliver(const P2pFrameHead_S& head, uint32_t kind, const uint8_t* data, uint32_t len);
    bool ReceiverPlaying(P2pStreamCallback* cb, void** user) const;
    void StopThreads(bool from_stream_thread);

    P2pStreamRecord* const record_;
    const uint32_t handle_;
    StreamTaskEnv env_;
    const bool usual_receiver_;
    uint32_t resolution_ = 0;
    uint16_t first_seq_ = 0;

    std::unique_ptr<CacheHandler> cache_;
    ArrivalReporter arrivals_;  // the packets that arrived, for the device's link estimate
    // Held by InputMediaData for its whole run (the audio callback included)
    // and by UnInit while it closes the input; recursive, so that an audio
    // callback may close its own stream. Guards input_closed_, and cache_
    // against the session reader.
    std::recursive_mutex input_lock_;
    bool input_closed_ = false;
    std::atomic<uint32_t> stop_{0};
    SysThread stream_thread_, fec_thread_, plr_thread_;
    std::atomic<uint64_t> stream_tid_{0};
    std::atomic<bool> stream_done_{true};

    // Receive queue (session reader appends, repair thread takes).
    std::mutex queue_lock_;
    std::deque<MediaRecord> queue_;
    bool queue_overflow_ = false;  // guarded by queue_lock_: the reader drops input
    // A packet sent again takes its place among the packets queued (by
    // sequence number); false when its place has gone (the repair thread
    // passed it) or it is there already. Under queue_lock_.
    bool QueueResent(const MediaRecord& r);
    // What the reader asks the camera to send again (a camera of ours, one
    // that protects beyond the line's shares: another ignores the request).
    std::mutex resend_lock_;
    StreamResendAsk resend_ask_;
    uint64_t resend_due_at_ = 0;
    void AskResends(uint64_t now, bool force);
    // How long the queue waits for a packet asked for again to come back:
    // three round trips and the time a group takes to end, at least 100 ms
    // (0: resends cannot come back in time over this round trip).
    static uint32_t ResendWait(uint32_t rtt);
    // A camera that answers no request within a second (one of ours from
    // before it could) is asked no more, and the jitter delay the first loss
    // turned on for resends is left to the loss checks again.
    std::atomic<bool> resend_off_{false};
    // The first I-frame was passed on and acknowledged: the camera times the
    // link by that acknowledgement, so nothing may hold that I-frame back
    // (the jitter delay for resends comes on only after it).
    std::atomic<bool> first_acked_{false};
    // A group failed its repair before the first loss check: the loss seen
    // so far is told at once (repair thread).
    void ReportLossEarly();
    void JitterForResends(uint32_t rtt);
    // The packet is missing in front of a key picture (see
    // StreamResendAsk::MaybeLeftOut): a loss there may be the camera's
    // own skip, which no resend brings back, and the jitter delay does not
    // come on for it (it would only add to the lag).
    bool MaybeLeftOut(uint16_t seq);
    bool cost_left_out_ = false;  // the last loss that cost a picture may have been a skip (repair thread)
    std::atomic<bool> early_report_{false};
    std::atomic<bool> resend_answered_{false};
    std::atomic<bool> jitter_for_resend_{false};
    std::atomic<uint64_t> resent_taken_{0};   // resent packets the repair thread took
    std::atomic<uint64_t> resent_dropped_{0};  // resent packets that came too late
    // The highest sequence number the repair thread took (a resent packet
    // behind it came too late, unless its group is still being gathered).
    bool taken_valid_ = false;
    uint16_t taken_top_ = 0;

    // Wake-ups of the task's threads instead of polling: media queued (the
    // repair thread), a cache notice (the stream thread), the stop (every
    // thread). Each counter grows with its event; a thread notes the counter
    // before a round and, when the round found nothing, waits until it moves.
    std::mutex wake_lock_;  // guards the counters; taken with no other lock held
    std::condition_variable queue_cv_, notice_cv_, stop_cv_;
    uint64_t queue_events_ = 0, notice_events_ = 0;
    uint64_t Events(const uint64_t& counter);
    void Signal(uint64_t* counter, std::condition_variable* cv);
    void WaitEvent(const uint64_t& counter, std::condition_variable* cv, uint64_t seen, uint32_t timeout_ms);
    void SignalStop();

    // Repair state (repair thread only).
    uint32_t cur_ts_ = 1;  // 1: no frame open
    uint32_t gather_class_ = 0;
    uint32_t gather_refkey_ = 0;
    FecDecoder* decoder_ = nullptr;
    std::unique_ptr<uint8_t[]> recovery_;
    uint32_t recovery_fill_ = 0;
    uint32_t recovery_entries_ = 0;  // highest entry index stored + 1
    uint32_t recovery_cap_ = 0;      // entries the recovery buffer has room for
    bool recovery_overflow_ = false;

    // Continuity between frames (repair thread only): where the last packet
    // or frame handled ended, so that a frame lost whole is seen.
    bool prev_valid_ = false;
    uint16_t prev_end_seq_ = 0;     // its last data packet's sequence number
    uint32_t prev_fn_ = 0;          // its frame number
    bool prev_open_ = false;        // a plain frame whose last packet has not come
    bool prev_open_unref_ = false;  // ... and nothing refers to it
    bool prev_coded_ = false;       // it was a corrected group
    uint32_t prev_ts_ = 0;          // its picture
    bool prev_slice_ = false;       // it was (a piece of) a slice, or a corrected group
    uint32_t skip_ts_ = 1;          // a damaged plain frame whose rest is not passed on (1: none)
    // The corrected frame being gathered.
    uint16_t gather_first_seq_ = 0;
    uint32_t gather_m_ = 0, gather_k_ = 0, gather_fn_ = 0, gather_packets_ = 0;
    uint32_t gather_word_ = 0;          // its group's parameter word
    uint32_t gather_len_ = 0;           // the length of its packets
    bool gather_refusal_told_ = false;  // a refused packet of it was logged
    bool gather_unref_ = false;  // it is one slice nothing refers to (every data packet that came says so)
    uint32_t gather_data_seen_ = 0;
    int gather_gap_ = kGapNone;
    bool gather_first_ = false;  // nothing came before it (see FeedDecoder)
    // The head of a repair packet of that frame: the last data packet's RTP
    // header and extension, the template of a data packet rebuilt when none
    // came to copy from.
    bool gather_repair_head_ = false;
    uint8_t repair_head_[kStreamRtpHeadLen] = {};
    uint32_t i_interval_ = 0;  // shortest time seen between two I-frames with nothing lost between
    bool frames_lost_since_i_ = false;  // a frame was lost whole since the last I-frame

    // Whole-picture passing (repair thread only): the packets of the picture held.
    StreamPictureGate gate_;
    std::vector<uint8_t> held_;
    std::vector<uint32_t> held_lens_;
    uint64_t pictures_dropped_ = 0;
    bool held_slice_ = false;   // the picture held has a slice
    bool held_iframe_ = false;  // ... and it is an I-frame
    bool groups_seen_ = false;  // a repair group was finished, of picture group_ts_
    uint32_t group_ts_ = 0;
    bool group_one_ = false;     // ... and that picture is one slice so far, shown by itself
    bool gap_since_group_ = false;  // packets went missing since that group
    bool gap_cuts_prev_ = false;    // the last gap may hold units of the last frame's picture (see Gap)
    // The last picture known to be over (its group carried the ends-picture
    // mark, or it went on as a picture of one slice): units of it after that
    // hold no slice.
    bool ended_valid_ = false;
    uint32_t ended_ts_ = 0;
    bool multi_slice_ = false;  // the stream's pictures have several slices
    // Pictures of one slice seen (up to the count that shows the stream makes
    // them): one group that began one slice and carried no ends-picture mark,
    // and the next picture's first right after it (nothing missing between,
    // which may have been its second slice). A group with the mark tells
    // nothing of its slices: a picture handed in whole, or gathered, is one
    // group whatever it holds.
    static constexpr uint32_t kOneSlicePictures = 1;
    uint32_t one_slice_pictures_ = 0;
    StreamKeyAsk key_ask_;
    // The corrected frame finished last (its late packets are dropped), and
    // whether the frame being gathered ends its picture.
    bool done_valid_ = false;
    uint32_t done_fn_ = 0, done_ts_ = 0;
    // Packets of that frame still to come when it was finished (its repair
    // packets after all its data came): each that comes counts as seen, and
    // the rest as lost once a later packet shows they will not come.
    uint32_t done_left_ = 0;
    bool gather_ends_pic_ = false;
    // The I-frame the key P-frame being gathered names (see rec_names_i).
    bool gather_names_i_ = false;
    uint32_t gather_named_i_ = 0;
    // A key P-frame that names an I-frame other than the last one this side
    // had: that I-frame was lost whole (or the camera cut it).
    bool NamesAnotherI(bool names, uint32_t named);

    // Filter state (repair thread only).
    bool wait_i_ = false;
    bool wait_key_ = false;
    uint32_t ref_key_ts_ = 0;
    uint32_t last_i_ts_ = 0;
    bool i_seen_ = false;  // an I-frame came, whole or not (last_i_ts_ is its time stamp, which may be 0)
    uint32_t last_class_ = 0;

    // The delay the loss check asks for.
    std::atomic<uint32_t> jitter_{0};
    // The delay the repair thread holds the queue for (see HoldFor).
    std::atomic<uint32_t> hold_{0};
    // The front's time stamp last seen, and the media taken since the hold
    // last fell that has not yet lowered it (repair thread only).
    uint32_t hold_ts_ = 0;
    uint32_t hold_drained_ = 0;
    // The delay to hold media of time stamp front_ts for: it takes a rise of
    // the jitter delay at once; a fall drains (repair thread).
    uint32_t HoldFor(uint32_t front_ts);
    RwLock loss_lock_;
    uint32_t seen_ = 0, lost_ = 0;
    // Packets expected and lost before repair (guarded by loss_lock_).
    uint32_t raw_seen_ = 0, raw_lost_ = 0;
    std::atomic<bool> adaptive_sender_{false};
    uint32_t last_report_ = 0;  // loss check thread: the rate the camera was told last
    // The counts at the last quiet look (guarded by loss_lock_).
    bool quiet_valid_ = false;
    uint32_t quiet_seen_ = 0, quiet_lost_ = 0;
    std::atomic<uint16_t> notifications_{0};
    std::atomic<uint64_t> refused_packets_{0};
    std::atomic<uint32_t> key_requests_{0};
    std::atomic<uint32_t> level_feedback_{0};

    // Device side: the send path of a local stream (see p2p_stream_send.h).
    bool LocalRound(uint8_t* frame_buffer);
    std::unique_ptr<StreamSendSink> send_sink_;
    std::unique_ptr<StreamSender> sender_;

    // Stream thread state.
    bool first_frame_ = true;
    uint32_t last_pts_ = 0;
    std::atomic<int64_t> last_frame_sec_{0};
    bool idle_started_ = false;
};

// Stream tasks made from now on receive as every receiver of the line does:
// they report the loss left after repair (from 3 % and 4 packets lost in a
// check), report no loss only while the camera says it leaves frames out,
// and name no frame in their first I-frame acknowledgement, whatever the
// camera sends. Off by default (tests of cameras against such receivers).
void stream_task_set_usual_receiver(bool on);

// The built-in parameter sets sent before the first frame when the stream
// description carries none (null and 0 for an unknown mode).
const uint8_t* stream_builtin_param_sets(uint32_t channel, uint32_t resolution, uint32_t* length);
