// Live stream requests and local stream resources.
#include "p2p_stream.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "camera_msgs.h"
#include "p2p_log.h"
#include "p2p_stream_send.h"
#include "p2p_sys.h"

namespace {

// Compares at most 64 bytes, so two ids that agree in their first 64 bytes count as equal even
// when neither is terminated inside that span.
bool same_devid(const char* a, const char* b) { return std::strncmp(a, b, 64) == 0; }

// A stream's identity is channel, trackid and devid only. The peer and the source kind play no
// part, so FindByIdLocked and FindRecord can match a record of either side and of any peer.
bool same_stream(const P2pStreamDescr_S& a, const P2pStreamDescr_S& b) {
    return a.channel == b.channel && a.trackid == b.trackid && same_devid(a.devid, b.devid);
}

// snprintf truncates to width-1 bytes and terminates the result when width is above zero. A null
// src is written as an empty string.
void copy_text(char* dst, size_t width, const char* src) { std::snprintf(dst, width, "%s", src ? src : ""); }

// Wall-clock seconds since the epoch, used only to stamp state_time when a record's state changes.
int64_t now_sec() {
    return int64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Wire bytes 0..79 land at struct offsets 0..79 and wire bytes 80..154 at offsets 116..190. Struct
// bytes 80..115 keep whatever d held, which is zero for the value-initialized d in GetStreamDescr.
void wire_to_descr(const uint8_t* w, P2pStreamDescr_S* d) {
    uint8_t* p = reinterpret_cast<uint8_t*>(d);
    std::memcpy(p, w, 80);
    std::memcpy(p + 116, w + 80, 75);
}

void descr_to_wire(const P2pStreamDescr_S& d, uint8_t* w) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&d);
    std::memset(w, 0, kStreamWireDescrLen);
    std::memcpy(w, p, 80);
    std::memcpy(w + 80, p + 116, 71);
}

// Overwrites only the 71 bytes from offset 116 of dst and leaves its first 116 bytes as they were.
// OpenStream uses it to take cached media fields onto a request, and UpdateStreamRes uses it to
// refresh a record without touching its identity.
void copy_media_block(P2pStreamDescr_S* dst, const P2pStreamDescr_S& src) {
    std::memcpy(reinterpret_cast<uint8_t*>(dst) + 116, reinterpret_cast<const uint8_t*>(&src) + 116, 71);
}

// The description's own texts are not trusted to be terminated.
void terminate(P2pStreamDescr_S* d) {
    // Forcing the last byte to zero keeps later %s logging and strncmp inside the array.
    d->devid[sizeof d->devid - 1] = 0;
    // A length beyond its array is reset to 0 rather than clamped, so readers of sps/pps see no
    // parameter set instead of reading past the array.
    if (d->spslen > sizeof d->sps) d->spslen = 0;
    if (d->ppslen > sizeof d->pps) d->ppslen = 0;
}

}  // namespace

// The stream thread of a received stream reads its receiver without the
// stream lock: it only sees the slot go out of use, the callback fields stay.
// A record whose last receiver went is requested (2) again, whichever side
// it is on: a received stream then answers 2 to Get_StreamStatus and a new
// Open_Stream asks the camera again.
static void DropReceiver(P2pStreamRecord& rec, P2pStreamReceiver& slot) {
    // Remote records keep cb and user in the slot because their stream thread reads the slot
    // without the lock. Local records are wiped entirely.
    if (rec.source_kind == kStreamSourceRemote) {
        slot.state = 0;
        slot.used = 0;
    } else {
        slot.Clear();
    }
    // The guard keeps an already-zero count from wrapping to a huge unsigned value.
    if (rec.receiver_count) rec.receiver_count -= 1;
    // state_time moves only on the transition into requested, not on every drop.
    if (rec.receiver_count == 0 && rec.state.load() != kStreamRequested) {
        rec.state = kStreamRequested;
        rec.state_time = now_sec();
    }
}

// Returns the slot to unused. one is set to 1 because FillReceiver writes 1 there as well, so a
// cleared slot holds the same default.
void P2pStreamReceiver::Clear() {
    used = active = 0;
    std::memset(identity, 0, sizeof identity);
    std::memset(peer, 0, sizeof peer);
    state = 0;
    audio_en = zero = 0;
    one = 1;
    peer_ref = nullptr;
    cb = nullptr;
    user = nullptr;
}

// host and stream_lock are kept by reference, so both must outlive the center. The lock is shared
// with the caller, which may hold it around calls that reach this object.
P2pStreamCenter::P2pStreamCenter(IP2pMsgHost& host, CsLock& stream_lock, std::string identity,
                                 P2pStreamOptions options, StatusFn status)
    : host_(host), lock_(stream_lock), identity_(std::move(identity)), options_(std::move(options)),
      status_(std::move(status)) {}

// The list is swapped out under the lock and each record is deleted outside it, so no task is
// stopped while the stream lock is held.
P2pStreamCenter::~P2pStreamCenter() {
    std::list<RecordPtr> all;
    {
        CsGuard g(lock_);
        all.swap(list_);
    }
    // DeleteStream may push a record into graveyard_ when run on that record's own thread. That is
    // why the graveyard is collected only after this loop.
    for (auto& r : all) DeleteStream(r);
    std::vector<RecordPtr> graves;
    {
        CsGuard g(lock_);
        graves.swap(graveyard_);
    }
    // Without the stream lock: those threads may still be in a callback
    // that takes it.
    for (auto& r : graves)
        if (r->task) r->task->JoinStreamThread();
}

// Callers treat a result above 0 as sent. GetStreamDescr fails on below 1, and OpenStream succeeds
// only on above 0.
int P2pStreamCenter::SendToPeer(const char* peer, uint32_t type, const void* body, uint32_t len, uint32_t subcmd) {
    return p2p_send_msg_to_peer(host_, peer, type, body, len, subcmd);
}

// Starts from the configured task environment and fills in its transport hooks. The lambdas
// capture a raw pointer to host_, so the host must outlive every task built from this environment.
StreamTaskEnv P2pStreamCenter::TaskEnv() {
    StreamTaskEnv env = options_.task_env;
    IP2pMsgHost* host = &host_;
    env.send = [host](const char* peer, uint32_t type, const void* body, uint32_t len, uint32_t subcmd) {
        return p2p_send_msg_to_peer(*host, peer, type, body, len, subcmd);
    };
    env.send_packet = [host](const char* peer, const uint8_t* message, uint32_t len) {
        return host->MsgPacketSend(peer, message, len);
    };
    env.round_trip_ms = [host](const char* peer) { return host->MsgRoundTripMs(peer); };
    // The camera hears it as it hears a viewer's key-picture request.
    env.ask_key_picture = [host](const char* peer, const char* devid, uint32_t channel) {
        // With no application message callback the key-picture request is dropped without any
        // report.
        if (!host->HasMsgCallback()) return;
        // The 40-byte body holds devid in bytes 0..30 with zero padding (always terminated at byte
        // 31), channel little-endian at bytes 32..35, and zeros in bytes 36..39.
        uint8_t body[40] = {};
        std::memcpy(body, devid, strnlen(devid, 31));
        p2p_put_le32(body + 32, channel);
        host->RaiseAppMessage(P2P_APP_MSG_KEY_REQUEST, body, sizeof body, peer);
    };
    return env;
}

// Marks the slot both used and active. state is 1 when this side requested the stream (OpenStream)
// and 2 when it serves a viewer (OnStreamRequest). peer_ref points at the slot's own peer buffer,
// not at the caller's string.
void P2pStreamCenter::FillReceiver(P2pStreamReceiver& r, const char* peer, uint32_t state, uint32_t audio,
                                   P2pStreamCallback cb, void* user) {
    r.used = 1;
    r.active = 1;
    copy_text(r.identity, sizeof r.identity, identity_.c_str());
    copy_text(r.peer, sizeof r.peer, peer);
    r.state = state;
    r.audio_en = audio;
    r.zero = 0;
    r.one = 1;
    r.peer_ref = r.peer;
    r.cb = cb;
    r.user = user;
}

// Records whose stream thread has finished, or that have no task, are taken out under the lock and
// joined outside it. Records still running stay in the graveyard for a later Reap, which
// OpenStream runs first and RemoteCloseStream runs last.
void P2pStreamCenter::Reap() {
    std::vector<RecordPtr> done;
    {
        CsGuard g(lock_);
        for (auto it = graveyard_.begin(); it != graveyard_.end();) {
            if (!(*it)->task || (*it)->task->StreamThreadDone()) {
                done.push_back(*it);
                it = graveyard_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& r : done)
        if (r->task) r->task->JoinStreamThread();
}

// list_.remove is harmless when the record is already gone, which is the usual case: most callers
// remove it under their own lock hold first.
int P2pStreamCenter::DeleteStream(const RecordPtr& record) {
    if (!record) return P2P_ERR_INVALID_PARAM;
    {
        CsGuard g(lock_);
        list_.remove(record);
    }
    // The task stops outside the stream lock: its thread may be inside the
    // application's callback, which may call into this object.
    CP2PStreamTask* task = record->task.get();
    // Whether we are on the record's stream thread is checked before UnInit, which stops that
    // thread.
    bool own_thread = task && task->OnStreamThread();
    if (task) task->UnInit();
    record->cb = nullptr;
    // Only a record torn down from inside its own callback is parked. Any other record is released
    // when the caller drops its last reference.
    if (own_thread) {
        // Closed from inside its own callback: the stream thread ends when the
        // callback returns; the record waits for it.
        CsGuard g(lock_);
        graveyard_.push_back(record);
    }
    // Every non-null record yields 0, whatever the task's teardown did.
    return 0;
}

// The caller must hold lock_. When channel equals trackid the request is treated as a file stream:
// it matches on channel, peer and devid and ignores trackid. For example, a request with channel 3
// and trackid 3 matches a record with channel 3 and trackid 5 from the same peer with the same
// devid. Otherwise trackid is compared and the peer is ignored.
bool P2pStreamCenter::FindStreamLocked(const P2pStreamDescr_S* req, RecordPtr* out, const char* peer,
                                       bool local_only) {
    for (auto& r : list_) {
        if (local_only && r->source_kind != kStreamSourceLocal) continue;
        bool match;
        if (req->channel == req->trackid) {
            match = r->descr.channel == req->channel && std::strncmp(r->peer, peer ? peer : "", 64) == 0 &&
                    same_devid(r->descr.devid, req->devid);
            if (match)
                std::printf("*****************get file stream!!!trackid[%d]stat[%d]data_hd1[%p]peer[%s]\n",
                            int(r->descr.trackid), int(r->state.load()), static_cast<void*>(r->task.get()), r->peer);
        } else {
            match = same_stream(r->descr, *req);
            if (match)
                std::printf("*****************get stream!!!trackid[%d]stat[%d]data_hd1[%p]\n", int(r->descr.trackid),
                            int(r->state.load()), static_cast<void*>(r->task.get()));
        }
        // *out is set on the first match whatever its state, so a false result can still come back
        // with a record. OpenStream relies on that to spot a remote record that has lost its
        // camera.
        if (match) {
            *out = r;
            return r->state.load() == kStreamAccepted;
        }
    }
    return false;
}

// Caller holds lock_. Returns the first record with the same channel, trackid and devid, whichever
// peer or side it belongs to.
P2pStreamCenter::RecordPtr P2pStreamCenter::FindByIdLocked(const P2pStreamDescr_S* d) {
    for (auto& r : list_)
        if (same_stream(r->descr, *d)) return r;
    return nullptr;
}

// Takes the lock itself. The returned shared pointer keeps the record alive even if it is removed
// from the list afterwards.
std::shared_ptr<P2pStreamRecord> P2pStreamCenter::FindRecord(const P2pStreamDescr_S* request) {
    if (!request) return nullptr;
    CsGuard g(lock_);
    return FindByIdLocked(request);
}

size_t P2pStreamCenter::StreamCount() {
    CsGuard g(lock_);
    return list_.size();
}

// ---------------------------------------------------------------- application side

int P2pStreamCenter::GetStreamDescr(const char* peer, uint32_t* count, P2pStreamDescr_S* array, uint32_t capacity) {
    // Without this cap, a caller capacity larger than the cache would let the loop below index
    // past descr_cache_.
    if (!peer || !count || !array) return P2P_ERR_INVALID_PARAM;
    if (capacity > kStreamDescrCache) capacity = kStreamDescrCache;
    // The request goes out before the wait. The answer arrives on another thread through
    // OnStreamDescr, which stores it in saved_ and signals saved_cv_.
    int sent = SendToPeer(peer, P2P_MSG_STREAM_GET_DESCR, nullptr, 0, 0);
    if (sent < 1) {
        p2p_log(P2P_LOG_ERROR, "send stream description request to peer[%s] failed, ret[%d]\n", peer, sent);
        return P2P_ERR_FAILED;
    }
    std::vector<uint8_t> body;
    {
        // saved_lock_ is separate from the stream lock, so OnStreamDescr can store an answer while
        // stream operations hold lock_.
        std::unique_lock<std::mutex> lk(saved_lock_);
        // Moves this peer's stored answer into body and erases it, so each answer is consumed
        // once.
        auto find = [&]() {
            for (auto it = saved_.begin(); it != saved_.end(); ++it) {
                if (it->peer == peer) {
                    body.swap(it->body);
                    saved_.erase(it);
                    return true;
                }
            }
            return false;
        };
        // The predicate is checked before sleeping, so an answer stored between the send and this
        // wait is found at once. A timeout of descr_wait_ms returns a failure and leaves count
        // untouched.
        if (!saved_cv_.wait_for(lk, std::chrono::milliseconds(options_.descr_wait_ms), find)) {
            p2p_log(P2P_LOG_ERROR, "get stream description of peer[%s] time out\n", peer);
            return P2P_ERR_FAILED;
        }
    }
    // A trailing partial record is ignored: a body 3.5 records long yields n = 3.
    uint32_t n = uint32_t(body.size() / kStreamWireDescrLen);
    if (n > kStreamDescrCache) n = kStreamDescrCache;
    // The cache is written under the stream lock because OpenStream reads it under that lock.
    CsGuard g(lock_);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* w = body.data() + size_t(i) * kStreamWireDescrLen;
        P2pStreamDescr_S d{};
        wire_to_descr(w, &d);
        terminate(&d);
        p2p_log(P2P_LOG_INFO,
                "numid:%d,devid:%s,channel:%d,track:%d,audioen:%d,Vfrmrate:%d,Vbitrate:%d,Abitrate[%d]AsampleFreq[%d]"
                "AsampleBits[%d]spslen[%d][%d]\n",
                int(i), d.devid, int(d.channel), int(d.trackid), int(d.audio_en), int(d.vframeRate), int(d.vBitRate),
                int(d.aBitRate), int(d.aSampleFreq), int(d.aSampleBit), int(d.spslen), int(d.ppslen));
        // The cache keeps every decoded entry up to kStreamDescrCache, even those beyond the
        // caller's capacity, so OpenStream can find streams the caller never saw.
        descr_cache_[i] = d;
        if (i < capacity) {
            // Bytes 80..115 (the digest area) and 191..194 stay as the caller had them.
            uint8_t* out = reinterpret_cast<uint8_t*>(&array[i]);
            std::memcpy(out, &d, 80);
            std::memcpy(out + 116, reinterpret_cast<const uint8_t*>(&d) + 116, 75);
        }
    }
    // Entries past n left by an earlier, longer answer stay in the array but are no longer
    // searched.
    descr_count_ = n;
    *count = n < capacity ? n : capacity;
    return 0;
}

int P2pStreamCenter::OpenStream(const char* peer, P2pStreamDescr_S* request, P2pStreamCallback cb, void* user,
                                void* context, const char* password, uint32_t resolution) {
    if (!peer || !request) return P2P_ERR_INVALID_PARAM;
    // Threads of streams closed from their own callback are joined here before any new record is
    // made.
    Reap();
    char devid[64];
    // A terminated local copy is used for logging, because the request's devid may not be
    // terminated.
    copy_text(devid, sizeof devid, request->devid);
    p2p_log(P2P_LOG_INFO, "open stream : devid[%s]chnl[%d]trackid[%d]audio_en[%d]aud_track[%d]resolution[%d]\n", devid,
            int(request->channel), int(request->trackid), int(request->audio_en), int(request->aud_track),
            int(resolution));
    P2pStreamDescr_S cached{};
    RecordPtr stale;
    {
        CsGuard g(lock_);
        // Only the first callback ever passed in is remembered. SwitchStream falls back to it when
        // the stream it replaces is not in the list.
        if (!first_cb_) {
            first_cb_ = cb;
            first_user_ = user;
            first_context_ = context;
        }
        RecordPtr found;
        // An accepted match returns at once without sending anything. A match that is not yet
        // accepted falls through and is requested again.
        if (FindStreamLocked(request, &found, peer)) {
            p2p_log(P2P_LOG_INFO, "stream[%s_%d_%d] already open!!!!!!!!!\n", peer, int(request->channel),
                    int(request->trackid));
            return 0;
        }
        bool have = false;
        // OpenStream needs a description already cached by GetStreamDescr or SetupStreamRes.
        // Without one it fails before any record is made.
        for (uint32_t i = 0; i < descr_count_; ++i) {
            if (same_stream(descr_cache_[i], *request)) {
                cached = descr_cache_[i];
                have = true;
                break;
            }
        }
        if (!have) {
            p2p_log(P2P_LOG_INFO, "get stream desc failed.devid[%s]trackid[%d]chnl[%d].\n", devid,
                    int(request->trackid), int(request->channel));
            return P2P_ERR_FAILED;
        }
        p2p_log(P2P_LOG_INFO, "get stream desc ok...\n");
        // A remote record whose first slot is unused has been dropped by OnStreamClosed or
        // RemovePeerFromStreams.
        if (found && found->source_kind == kStreamSourceRemote && !found->receivers[0].used) {
            // The camera's session closed under it: nothing flows into that
            // record any more. A new one (with a new task) takes its place.
            p2p_log(P2P_LOG_INFO, "stream[%s_%d_%d] lost its camera, opened anew\n", peer, int(request->channel),
                    int(request->trackid));
            list_.remove(found);
            stale = found;
        }
    }
    // DeleteStream runs outside the lock because stopping the task may wait on its thread.
    if (stale) DeleteStream(stale);

    auto rec = std::make_shared<P2pStreamRecord>();
    // The request's own bytes set the identity, devid is terminated, and the cached description
    // then supplies the media block.
    std::memcpy(&rec->descr, request, kStreamReqLen);
    rec->descr.devid[63] = 0;
    copy_media_block(&rec->descr, cached);
    copy_text(rec->peer, sizeof rec->peer, peer);
    rec->state = kStreamRequested;
    rec->state_time = now_sec();
    rec->cb = cb;
    rec->user = rec->user2 = user;
    rec->context = context;
    rec->source_kind = kStreamSourceRemote;
    copy_text(rec->identity, sizeof rec->identity, identity_.c_str());
    FillReceiver(rec->receivers[0], peer, 1, request->audio_en, cb, user);
    rec->receiver_count = 1;
    {
        CsGuard g(lock_);
        // Handles come from next_handle_ under the lock, so two concurrent opens never share a
        // handle.
        rec->handle = next_handle_++;
    }
    // The task holds a raw pointer to the record that owns it, so the record must outlive the
    // task. DeleteStream and the graveyard provide that.
    rec->task.reset(new CP2PStreamTask(rec.get(), rec->handle, TaskEnv()));
    rec->task2 = rec->task.get();
    int ir = rec->task->Init(resolution);
    // On failure the record was never listed, so DeleteStream only stops its task.
    if (ir != 0) {
        p2p_log(P2P_LOG_ERROR, "init stream task failed, ret[%d]\n", ir);
        DeleteStream(rec);
        return P2P_ERR_FAILED;
    }
    rec->task->ControlLevel(peer, nullptr, nullptr);

    RecordPtr target = rec;
    bool added = false;
    {
        CsGuard g(lock_);
        // The lock was released while the task started, so another call may have listed the same
        // stream meanwhile. In that case the existing record is kept, ours is discarded, and the
        // request is still sent.
        RecordPtr existing = FindByIdLocked(request);
        if (existing) {
            p2p_log(P2P_LOG_DETAIL, "already exist!\n");
            target = existing;
        } else {
            list_.push_back(rec);
            added = true;
        }
    }
    if (!added) DeleteStream(rec);

    p2p_log(P2P_LOG_INFO, "open stream[%s_%d_%d]!!\n", peer, int(request->channel), int(request->trackid));
    char digest[36] = {0};
    // The digest built from the password and trackid is written into the caller's request, which
    // is then sent.
    host_.MakeDigest(digest, password ? password : "", request->trackid);
    std::memset(request->digest, 0, sizeof request->digest);
    // At most 35 bytes are copied, whatever length MakeDigest produced.
    std::memcpy(request->digest, digest, strnlen(digest, 35));
    // The peer reads subcmd as two digits. For resolution 2, subcmd is 12: 12 % 10 = 2 selects the
    // resolution and 12 / 10 = 1 asks for request parameters in OnStreamRequest.
    int sent = SendToPeer(peer, P2P_MSG_STREAM_REQ, request, kStreamReqLen, resolution + 10);
    if (sent > 0) return 0;
    p2p_log(P2P_LOG_ERROR, "p2p_send_msg_to_peer failed!!");
    // Only a record this call listed is removed. An existing record found above is left alone.
    if (added) DeleteStream(target);
    return P2P_ERR_FAILED;
}

int P2pStreamCenter::SwitchStream(const char* peer, const P2pStreamDescr_S* old_req, const P2pStreamDescr_S* new_req,
                                  const char* password, uint32_t resolution) {
    if (!peer || !old_req || !new_req) return P2P_ERR_INVALID_PARAM;
    p2p_log(P2P_LOG_INFO, "switch stream:peer[%s]streamId1[%d]streamId2[%d]resolution[%d]\n", peer,
            int(old_req->trackid), int(new_req->trackid), int(resolution));
    // Only trackid is compared, so two streams on different channels with the same trackid are
    // treated as equal and nothing is switched.
    if (old_req->trackid == new_req->trackid) {
        p2p_log(P2P_LOG_INFO, "switch stream:stream equal, no need to switch.\n");
        return 0;
    }
    // The new stream goes to the callback of the stream it replaces; the
    // client's first stream callback only when that stream is not open.
    P2pStreamCallback cb = nullptr;
    void* user = nullptr;
    void* context = nullptr;
    {
        CsGuard g(lock_);
        for (auto& r : list_) {
            // The old stream is matched by channel, trackid and devid plus the peer.
            if (same_stream(r->descr, *old_req) && std::strncmp(r->peer, peer, 64) == 0) {
                cb = r->cb;
                user = r->user;
                context = r->context;
                break;
            }
        }
        if (!cb) {
            cb = first_cb_;
            user = first_user_;
            context = first_context_;
        }
    }
    // A failed close is only logged; the switch goes on to open the new stream.
    if (RemoteCloseStream(peer, old_req) != 0) p2p_log(P2P_LOG_INFO, "switch stream:close stream failed!!\n");
    if (!cb) {
        p2p_log(P2P_LOG_INFO, "switch stream:cb param failed!\n");
        return P2P_ERR_FAILED;
    }
    if (options_.switch_pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(options_.switch_pause_ms));
    // A copy is opened so that OpenStream's digest write does not touch the caller's new_req.
    P2pStreamDescr_S req = *new_req;
    int r = OpenStream(peer, &req, cb, user, context, password, resolution);
    if (r != 0) p2p_log(P2P_LOG_INFO, "switch stream:open stream failed!\n");
    return r;
}

// Reports the state of the first record with this identity, whichever peer or side it belongs to.
int P2pStreamCenter::GetStreamStatus(const P2pStreamDescr_S* request, uint32_t* state) {
    if (!request || !state) return P2P_ERR_INVALID_PARAM;
    CsGuard g(lock_);
    RecordPtr r = FindByIdLocked(request);
    if (!r) return P2P_ERR_FAILED;
    *state = r->state.load();
    return 0;
}

int P2pStreamCenter::RemoteCloseStream(const char* peer, const P2pStreamDescr_S* request) {
    if (!peer || !request) return P2P_ERR_INVALID_PARAM;
    p2p_log(P2P_LOG_INFO, "RemoteCloseStream peer[%s].\n", peer);
    RecordPtr found;
    {
        CsGuard g(lock_);
        for (auto& r : list_) {
            // The match uses peer, channel and trackid; devid is not compared.
            if (std::strncmp(r->peer, peer, 64) == 0 && r->descr.channel == request->channel &&
                r->descr.trackid == request->trackid) {
                found = r;
                break;
            }
        }
        if (!found) {
            p2p_log(P2P_LOG_INFO, "RemoteCloseStream peer[%s] failed!!\n", peer);
            return P2P_ERR_FAILED;
        }
        list_.remove(found);
    }
    DeleteStream(found);
    // The close message goes out after local teardown, and its send result is ignored.
    SendToPeer(peer, P2P_MSG_STREAM_CLOSE, request, kStreamReqLen, 0);
    Reap();
    return 0;
}

// ---------------------------------------------------------------- device side

int P2pStreamCenter::SetupStreamRes(uint32_t count, P2pStreamDescr_S* array) {
    // A null array is accepted only with a count of 0, which then just sets descr_count_ to 0.
    if (!array && count) return P2P_ERR_INVALID_PARAM;
    if (count > kStreamDescrCache) count = kStreamDescrCache;
    for (uint32_t i = 0; i < count; ++i) {
        P2pStreamDescr_S& d = array[i];
        RecordPtr found;
        {
            CsGuard g(lock_);
            for (auto& r : list_) {
                if (r->source_kind != kStreamSourceLocal) continue;
                bool match;
                // Channels 10 and 11 are matched on devid, channel and the stream number kept as
                // text in the record's peer field, so stream number 7 matches peer "7". Other
                // channels match on channel and trackid only.
                if (d.channel == 10 || d.channel == 11) {
                    char num[16];
                    std::snprintf(num, sizeof num, "%u", d.streamNumber);
                    match = same_devid(r->descr.devid, d.devid) && r->descr.channel == d.channel &&
                            std::strncmp(r->peer, num, 64) == 0;
                } else {
                    match = r->descr.channel == d.channel && r->descr.trackid == d.trackid;
                }
                if (match) {
                    found = r;
                    break;
                }
            }
            if (found) {
                p2p_log(P2P_LOG_INFO, "already have stream channel[%d], trackid[%d]\n", int(d.channel),
                        int(d.trackid));
                // The existing handle is written back to the caller, and descr_cache_[i] is left
                // as it was for this entry.
                d.streamHandle = found->handle;
                continue;
            }
        }
        auto rec = std::make_shared<P2pStreamRecord>();
        // A local record has no viewer yet, so its peer field holds the stream number in decimal.
        std::snprintf(rec->peer, sizeof rec->peer, "%u", d.streamNumber);
        rec->descr = d;
        terminate(&rec->descr);
        rec->state = kStreamRequested;
        rec->state_time = now_sec();
        rec->source_kind = kStreamSourceLocal;
        copy_text(rec->identity, sizeof rec->identity, identity_.c_str());
        rec->stream_number = d.streamNumber;
        {
            CsGuard g(lock_);
            rec->handle = next_handle_++;
        }
        rec->task.reset(new CP2PStreamTask(rec.get(), rec->handle, TaskEnv()));
        rec->task2 = rec->task.get();
        rec->task->Init(0);
        d.streamHandle = rec->handle;
        rec->descr.streamHandle = rec->handle;
        {
            CsGuard g(lock_);
            list_.push_back(rec);
            descr_cache_[i] = d;
        }
        p2p_log(P2P_LOG_INFO,
                "SetupStreamRes[%d]devid[%s]chnl[%d]trackid[%d]vframeRate[%d]vBitRate[%d]aEn[%d]aTrack[%d]aSampleFreq[%"
                "d]aBitRate[%d]aSampleBit[%d]spslen[%d]ppslen[%d]\n",
                int(i), rec->descr.devid, int(d.channel), int(d.trackid), int(d.vframeRate), int(d.vBitRate),
                int(d.audio_en), int(d.aud_track), int(d.aSampleFreq), int(d.aBitRate), int(d.aSampleBit),
                int(d.spslen), int(d.ppslen));
    }
    CsGuard g(lock_);
    // descr_count_ becomes the capped count, and OpenStream searches that many cache entries.
    descr_count_ = count;
    return 0;
}

int P2pStreamCenter::ReleaseStreamRes(uint32_t handle) {
    RecordPtr found;
    {
        CsGuard g(lock_);
        for (auto& r : list_) {
            // Only local resources can be released by handle.
            if (r->handle == handle && r->source_kind == kStreamSourceLocal) {
                found = r;
                break;
            }
        }
        if (!found) {
            p2p_log(P2P_LOG_INFO, "release local stream resource failed, channel:%d, trackid:%d\n", -1, -1);
            return P2P_ERR_FAILED;
        }
        list_.remove(found);
        p2p_log(P2P_LOG_INFO, "release local stream resource, channel:%d, trackid:%d\n", int(found->descr.channel),
                int(found->descr.trackid));
        // task2 is cleared while the lock is held, before the task is stopped outside it.
        found->task2 = nullptr;
    }
    DeleteStream(found);
    return 0;
}

// The record is found by identity on either side, and only its media block is replaced.
int P2pStreamCenter::UpdateStreamRes(const P2pStreamDescr_S* d) {
    if (!d) return P2P_ERR_INVALID_PARAM;
    CsGuard g(lock_);
    RecordPtr r = FindByIdLocked(d);
    if (!r) {
        p2p_log(P2P_LOG_INFO, "update stream channel[%d], trackid[%d] failed!\n", int(d->channel), int(d->trackid));
        return P2P_ERR_NO_OBJECT;
    }
    p2p_log(P2P_LOG_INFO, "update stream channel[%d], trackid[%d]\n", int(d->channel), int(d->trackid));
    copy_media_block(&r->descr, *d);
    terminate(&r->descr);
    return 0;
}

int P2pStreamCenter::InputFrameData(uint32_t handle, uint32_t kind, uint32_t length, const void* data,
                                    uint32_t ts_low, uint32_t ts_high, uint32_t sequence) {
    // Handle 0 is refused before any lookup.
    if (handle == 0) {
        p2p_log(P2P_LOG_INFO, "InputFrameData input param err!!!\n");
        return P2P_ERR_INVALID_PARAM;
    }
    RecordPtr found;
    {
        CsGuard g(lock_);
        // Every record is scanned and the last one with this handle wins.
        for (auto& r : list_)
            if (r->handle == handle) found = r;
    }
    if (!found || !found->task) return P2P_ERR_NO_LOCAL_STREAM;
    NativeFrame f{};
    f.seq = sequence;
    f.length = length;
    // ts_high forms the upper 32 bits: ts_high 1 and ts_low 5 give 4294967301.
    f.timestamp = (uint64_t(ts_high) << 32) | ts_low;
    f.data = static_cast<const uint8_t*>(data);
    return found->task->InputLocalFrame(kind, 32, &f);
}

// On success the caller owns a malloc'd array of count × kStreamWireDescrLen bytes and the return
// value is count. No local stream, or a failed allocation, gives 0 with a null pointer.
int P2pStreamCenter::GetLocalStreamDescr(void** array_out) {
    if (!array_out) return P2P_ERR_INVALID_PARAM;
    *array_out = nullptr;
    CsGuard g(lock_);
    std::vector<const P2pStreamRecord*> local;
    for (auto& r : list_)
        if (r->source_kind == kStreamSourceLocal) local.push_back(r.get());
    if (local.empty()) return 0;
    uint8_t* a = static_cast<uint8_t*>(std::malloc(local.size() * kStreamWireDescrLen));
    if (!a) return 0;
    for (size_t i = 0; i < local.size(); ++i) descr_to_wire(local[i]->descr, a + i * kStreamWireDescrLen);
    *array_out = a;
    return int(local.size());
}

// ---------------------------------------------------------------- peer messages

bool P2pStreamCenter::OnStreamRequest(const char* peer, const uint8_t* req, uint32_t subcmd) {
    P2pStreamDescr_S r{};
    // The request is copied into a zeroed description and devid is terminated before any
    // comparison.
    std::memcpy(&r, req, kStreamReqLen);
    r.devid[63] = 0;
    // A devid containing ".264" marks a file-like request, which is served without the status
    // notification below.
    const bool file_like = std::strstr(r.devid, ".264") != nullptr;
    RecordPtr rec;
    CsGuard g(lock_);
    // Only the streams this client offers answer: a stream it receives from
    // the same peer is no one's to rewrite.
    FindStreamLocked(&r, &rec, peer, true);
    // false only when no local stream matches. Every other path returns true, even when the viewer
    // is turned away for capacity.
    if (!rec) {
        p2p_log(P2P_LOG_INFO, "no connect streamInfo!!!!!!first request!!is_requested[%d]\n", 0);
        return false;
    }
    CP2PStreamTask* task = rec->task.get();
    // The first viewer of a not-yet-accepted stream takes slot 0, and the record adopts its peer
    // and audio setting.
    if (rec->state.load() != kStreamAccepted) {
        copy_text(rec->peer, sizeof rec->peer, peer);
        rec->state = kStreamAccepted;
        rec->state_time = now_sec();
        FillReceiver(rec->receivers[0], peer, 2, r.audio_en, nullptr, nullptr);
        rec->receiver_count += 1;
        rec->descr.audio_en = r.audio_en;
        if (task) {
            task->ControlLevel(peer, nullptr, nullptr);
            task->SetPeerAudio(peer, r.audio_en != 0);
        }
        if (subcmd > 0) {
            p2p_log(P2P_LOG_INFO, "addi_para:%d\n", int(subcmd));
            // Digits 0..3 in the ones place select a resolution. A nonzero tens digit also
            // forwards the whole subcmd as a request parameter.
            if (task && subcmd % 10 < 4) {
                StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_RESOLUTION, subcmd % 10);
                task->ControlLevel(peer, &c, nullptr);
            }
            if (task && subcmd / 10 != 0) {
                StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_REQUEST_PARAM, subcmd);
                task->ControlLevel(peer, &c, nullptr);
            }
        }
        if (!file_like) {
            std::printf("******************** notify stream request!!!!data_hdl[%p]receiver_nums[%d]\n",
                        static_cast<void*>(task), int(rec->receiver_count));
            // Reported to the status callback as status 2 together with the raw request bytes.
            if (status_) status_(2, req, kStreamReqLen);
        }
        return true;
    }
    // A full record returns true with the viewer not added.
    if (rec->receiver_count >= kStreamMaxReceivers) {
        p2p_log(P2P_LOG_INFO, "stream reqest num is max, can't accept more!!!!!\n");
        return true;
    }
    // Later viewers take the first free slot. If no slot is free, the log below is the only
    // result.
    for (auto& slot : rec->receivers) {
        if (slot.used) continue;
        FillReceiver(slot, peer, 2, r.audio_en, nullptr, nullptr);
        rec->receiver_count += 1;
        if (task) {
            task->ControlLevel(peer, nullptr, nullptr);
            task->SetPeerAudio(peer, r.audio_en != 0);
        }
        std::printf("******************** stream request more!!!!data_hdl[%p]receiver_nums[%d]\n",
                    static_cast<void*>(task), int(rec->receiver_count));
        return true;
    }
    p2p_log(P2P_LOG_INFO, "stream reqest num is too much, can't accept more!!!!!\n");
    return true;
}

// Every matching remote record is marked accepted, not only the first.
void P2pStreamCenter::OnStreamAccepted(const char* peer, uint32_t channel, uint32_t trackid) {
    CsGuard g(lock_);
    for (auto& r : list_) {
        if (r->source_kind == kStreamSourceRemote && std::strncmp(r->peer, peer, 64) == 0 &&
            r->descr.channel == channel && r->descr.trackid == trackid) {
            r->state = kStreamAccepted;
            r->state_time = now_sec();
            p2p_log(P2P_LOG_INFO, "P2P_MSG_STREAM_REQ_RESP found\n");
        }
    }
}

void P2pStreamCenter::OnMediaPacket(const char* peer, uint32_t kind, uint32_t channel, uint32_t trackid,
                                    const uint8_t* data, uint32_t len) {
    std::vector<RecordPtr> targets;
    {
        CsGuard g(lock_);
        for (auto& r : list_) {
            // Only records whose first slot is still in use receive data. After the camera's
            // session closes, its packets are dropped here.
            if (r->source_kind == kStreamSourceRemote && std::strncmp(r->peer, peer, 64) == 0 &&
                r->descr.channel == channel && r->descr.trackid == trackid && r->receivers[0].used)
                targets.push_back(r);
        }
    }
    // Outside the stream lock: the audio callback runs here and may close
    // its stream; the reference keeps the record alive until we are done.
    for (auto& r : targets) {
        if (!r->task) {
            std::printf("stream task is null!!!\n");
            continue;
        }
        int ret = r->task->InputMediaData(kind, len, data);
        if (ret < 0) std::printf("input rtp stream data failed!!!, ret:%d\n", ret);
    }
}

void P2pStreamCenter::OnStreamClosed(const char* peer, const uint8_t* req, uint32_t len) {
    // A body shorter than 72 bytes is ignored. Longer ones are copied up to kStreamReqLen and the
    // rest stays zero.
    if (len < 72) return;
    P2pStreamDescr_S r{};
    std::memcpy(&r, req, len < kStreamReqLen ? len : kStreamReqLen);
    r.devid[63] = 0;
    bool raise = false;
    {
        CsGuard g(lock_);
        for (auto& rec : list_) {
            // Records are matched on channel and trackid only. Every slot of this peer in every
            // such record is dropped.
            if (rec->descr.channel != r.channel || rec->descr.trackid != r.trackid) continue;
            for (auto& slot : rec->receivers) {
                if (!slot.used || std::strncmp(slot.peer, peer, 64) != 0) continue;
                DropReceiver(*rec, slot);
                if (rec->source_kind == kStreamSourceRemote) raise = true;
                if (rec->task) {
                    // The peer leaves the send path: its queue is emptied and
                    // its send thread ends.
                    StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_RECEIVER_GONE, 0);
                    rec->task->ControlLevel(peer, &c, nullptr);
                }
            }
        }
    }
    // One stop message is raised at most, outside the lock, even when several remote slots were
    // dropped.
    if (raise && host_.HasMsgCallback()) host_.RaiseAppMessage(P2P_APP_MSG_LIVE_STOPPED, nullptr, 0, peer);
}

// Runs on the message thread and wakes every GetStreamDescr waiter. Each waiter checks for its own
// peer.
void P2pStreamCenter::OnStreamDescr(const char* peer, const uint8_t* body, uint32_t len) {
    std::lock_guard<std::mutex> lk(saved_lock_);
    // One answer per peer is enough: a newer one replaces an older one.
    for (auto it = saved_.begin(); it != saved_.end(); ++it) {
        if (it->peer == peer) {
            saved_.erase(it);
            break;
        }
    }
    SavedDescr s;
    s.peer = peer;
    s.body.assign(body, body + len);
    saved_.push_back(std::move(s));
    saved_cv_.notify_all();
}

bool P2pStreamCenter::OnLossNotifyResp(const char* peer, const char* devid, uint32_t channel, uint32_t,
                                       uint32_t level) {
    bool found = false;
    CsGuard g(lock_);
    // Applies the peer's level feedback to every remote stream it sends us on this channel and
    // devid.
    for (auto& r : list_) {
        if (r->source_kind != kStreamSourceRemote || std::strncmp(r->peer, peer, 64) != 0 ||
            r->descr.channel != channel || !same_devid(r->descr.devid, devid))
            continue;
        found = true;
        if (r->task) {
            StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_LEVEL_FEEDBACK, level);
            r->task->ControlLevel(peer, &c, nullptr);
        }
    }
    return found;
}

bool P2pStreamCenter::OnLossNotify(const char* peer, uint32_t rate, uint32_t channel, uint32_t* result,
                                   uint32_t* level) {
    CsGuard g(lock_);
    for (auto& r : list_) {
        // Only the first local stream on the channel with a task decides the answer. Its result
        // and level are handed back.
        if (r->source_kind != kStreamSourceLocal || r->descr.channel != channel || !r->task) continue;
        StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_LOSS_RATE, rate);
        uint32_t lv = 0;
        const int32_t res = r->task->ControlLevel(peer, &c, &lv);
        if (res < 0) return false;  // the peer does not play this stream
        *result = uint32_t(res);
        *level = lv;
        return true;
    }
    return false;
}

void P2pStreamCenter::OnFirstIFrameAck(const char* peer, const char* devid, uint32_t channel, uint32_t frame_ts) {
    CsGuard g(lock_);
    // The acknowledgement goes to the task of every local stream matching channel and devid.
    for (auto& r : list_) {
        if (r->source_kind != kStreamSourceLocal || r->descr.channel != channel || !same_devid(r->descr.devid, devid))
            continue;
        if (r->task) {
            StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_FIRST_IFRAME_ACK, frame_ts);
            r->task->ControlLevel(peer, &c, nullptr);
        }
    }
}

void P2pStreamCenter::OnArrivalReport(const char* peer, const char* devid, uint32_t channel, uint32_t media_ts,
                                      uint32_t arrival_ms, uint32_t bytes) {
    CsGuard g(lock_);
    for (auto& r : list_) {
        if (r->source_kind != kStreamSourceLocal || r->descr.channel != channel || !same_devid(r->descr.devid, devid))
            continue;
        // Only tasks that have a sender get the arrival report.
        if (r->task && r->task->sender()) r->task->sender()->OnArrivalReport(peer, media_ts, arrival_ms, bytes);
    }
}

void P2pStreamCenter::OnReportRequest(const char* peer, const char* devid, uint32_t channel, uint32_t interval_ms) {
    CsGuard g(lock_);
    for (auto& r : list_) {
        // Arrival reports are enabled on the remote streams this peer sends us on that channel and
        // devid.
        if (r->source_kind != kStreamSourceRemote || std::strncmp(r->peer, peer, 64) != 0 ||
            r->descr.channel != channel || !same_devid(r->descr.devid, devid))
            continue;
        if (r->task) r->task->EnableArrivalReports(interval_ms);
    }
}

void P2pStreamCenter::OnResendRequest(const char* peer, const char* devid, uint32_t channel,
                                      const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
    CsGuard g(lock_);
    for (auto& r : list_) {
        if (r->source_kind != kStreamSourceLocal || r->descr.channel != channel || !same_devid(r->descr.devid, devid))
            continue;
        // Only a peer that plays the stream has a slot in its send path.
        if (r->task && r->task->sender()) r->task->sender()->OnResendRequest(peer, ranges);
    }
}

bool P2pStreamCenter::OnKeyRequest(const char* peer, const char* devid, uint32_t channel, uint64_t now_ms) {
    CsGuard g(lock_);
    // Returns true when the key request should be forwarded, only for a stream this peer plays.
    // The first stream it plays decides: a repeat within kStreamKeyForwardMs of the last forwarded
    // request returns false.
    for (auto& r : list_) {
        if (r->source_kind != kStreamSourceLocal || r->descr.channel != channel || !same_devid(r->descr.devid, devid))
            continue;
        bool plays = false;
        for (const auto& slot : r->receivers) plays = plays || (slot.used && std::strncmp(slot.peer, peer, 64) == 0);
        if (!plays) continue;
        if (r->key_request_sent && now_ms - r->key_request_at < kStreamKeyForwardMs) return false;
        r->key_request_sent = true;
        r->key_request_at = now_ms;
        return true;
    }
    return false;
}

void P2pStreamCenter::RemovePeerFromStreams(const char* peer) {
    // Counts each dropped remote slot, so one stop message is raised per slot, outside the lock
    // and only while a callback is set.
    uint32_t raised = 0;
    {
        CsGuard g(lock_);
        for (auto& rec : list_) {
            for (auto& slot : rec->receivers) {
                if (!slot.used || std::strncmp(slot.peer, peer, 64) != 0) continue;
                DropReceiver(*rec, slot);
                if (rec->task) {
                    StreamTaskCmd c = p2p_make_task_cmd(peer, P2P_TASK_CMD_RECEIVER_GONE, 0);
                    rec->task->ControlLevel(peer, &c, nullptr);
                }
                if (rec->source_kind == kStreamSourceRemote) ++raised;
            }
        }
    }
    for (uint32_t i = 0; i < raised; ++i)
        if (host_.HasMsgCallback()) host_.RaiseAppMessage(P2P_APP_MSG_LIVE_STOPPED, nullptr, 0, peer);
}
