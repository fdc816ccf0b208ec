// The camera simulator's behaviour.
#include "camsim.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "p2p_md5.h"
#include "p2p_msg_head.h"
#include "p2p_record.h"

namespace {
// Status put into answers when a request's digest or a new password is refused; 0 means accepted.
constexpr int32_t kRefused = 1;
// Pause between attempts while SendRecord keeps answering -202 (session full).
constexpr int kFullRetryMs = 2;
}  // namespace

// password_ is copied from cfg_.password and not from cfg, which has already been moved into cfg_;
// this works because cfg_ is declared before password_.
CamSim::CamSim(CamSimConfig cfg, std::vector<CamRecording> records, std::vector<P2pAlarmLogItem_S> alarms,
               CamSimTransport* transport)
    : cfg_(std::move(cfg)),
      records_(std::move(records)),
      alarms_(std::move(alarms)),
      transport_(transport),
      password_(cfg_.password) {}

// Job threads call back into this object, so they must be stopped and joined before any member is
// destroyed.
CamSim::~CamSim() { StopAllJobs(); }

// The buffer is zeroed, so the returned string ends at the first zero byte that md5_hex_digest
// leaves in it.
std::string CamSim::Digest(const std::string& password, uint32_t number, const std::string& tag) {
    char out[36] = {0};
    md5_hex_digest(out, password.c_str(), static_cast<int>(password.size()), tag.c_str(), static_cast<int>(number));
    return out;
}

std::string CamSim::Password() const {
    // Taken under pw_lock_ because OnPwdChange may replace the password at the same time.
    std::lock_guard<std::mutex> g(pw_lock_);
    return password_;
}

// The item is zeroed first and the text is cut to sizeof(text) - 1 bytes, so the stored text
// always ends in a zero byte.
void CamSim::RaiseAlarm(uint32_t type, uint32_t time, const std::string& text) {
    P2pAlarmLogItem_S a;
    std::memset(&a, 0, sizeof(a));
    a.type = type;
    a.time = time;
    std::memcpy(a.text, text.data(), std::min(text.size(), sizeof(a.text) - 1));
    {
        std::lock_guard<std::mutex> g(alarms_lock_);
        // The new index is the last entry's index plus one, or 0 for an empty log; with entries
        // indexed 0 to 4 the new one gets 5.
        a.index = alarms_.empty() ? 0 : alarms_.back().index + 1;
        alarms_.push_back(a);
    }
    // The event is sent after the lock is released, so an on_event callback cannot hold up alarm
    // queries.
    Event("alarm " + std::to_string(type) + " at " + std::to_string(time));
}

// The expected digest is built from the current password on every call, so a password change
// applies from the next request onward.
bool CamSim::Authentic(const char* digest, uint32_t number) const {
    std::string want = Digest(Password(), number, cfg_.digest_tag);
    char w[CAM_DIGEST_LEN] = {0};
    std::memcpy(w, want.data(), want.size());
    return cam_digest_equal(digest, w);
}

// Without an on_event callback, events are dropped.
void CamSim::Event(const std::string& what) {
    if (cfg_.on_event) cfg_.on_event(what);
}

// A failed send is only reported as an event; none of the handlers retry an answer.
void CamSim::Answer(const std::string& peer, uint32_t type, const std::vector<uint8_t>& body) {
    int r = transport_->SendApp(peer, type, body);
    if (r < 0) Event("answer " + std::to_string(type) + " to " + peer + " failed: " + std::to_string(r));
}

// Dispatches a request by its type; a type not listed here is reported and gets no answer.
void CamSim::OnMessage(uint32_t type, const uint8_t* body, uint32_t len, const std::string& peer) {
    switch (type) {
        case P2P_APP_MSG_PWD_CHECK:
        case P2P_APP_MSG_PWD_CHECK2:
            OnPwdCheck(type, body, len, peer);
            break;
        case P2P_APP_MSG_PWD_CHANGE:
            OnPwdChange(body, len, peer);
            break;
        case P2P_APP_MSG_ALARM_QUERY:
            OnAlarmQuery(body, len, peer);
            break;
        case P2P_APP_MSG_SEARCH_RECORD:
            OnRecordQuery(body, len, peer);
            break;
        case P2P_APP_MSG_PLAYBACK_ACCEPT:
            OnRecordRequest(P2P_RECORD_PLAYBACK, body, len, peer);
            break;
        case P2P_APP_MSG_DOWNLOAD_ACCEPT:
            OnRecordRequest(P2P_RECORD_DOWNLOAD, body, len, peer);
            break;
        case P2P_APP_MSG_PLAYBACK_END:
            Event("playback stop from " + peer);
            // Blocks until every playback thread for this peer has finished.
            StopJobs(peer, P2P_RECORD_PLAYBACK);
            break;
        case P2P_APP_MSG_DOWNLOAD_END:
            Event("download stop from " + peer);
            StopJobs(peer, P2P_RECORD_DOWNLOAD);
            break;
        case P2P_APP_MSG_LOSS_NOTIFY:
            // The library has set the peer's level and answered already; the
            // camera only notes what the client saw.
            if (len >= 40)
                Event("loss notice from " + peer + ": rate " + std::to_string(p2p_le32(body + 32)) + " % on channel " +
                      std::to_string(p2p_le32(body + 36)));
            break;
        case P2P_APP_MSG_KEY_REQUEST:
            // The channel is read little-endian at byte 32; bodies shorter than 40 bytes are
            // ignored without an event.
            if (len >= 40) {
                const uint32_t channel = p2p_le32(body + 32);
                Event("key picture request from " + peer + " on channel " + std::to_string(channel));
                if (cfg_.on_key_request) cfg_.on_key_request(channel);
            }
            break;
        default:
            Event("message " + std::to_string(type) + " from " + peer + " ignored");
            break;
    }
}

// Both check types share one parser, and the answer type matches the request type. A body that
// does not parse gets no answer at all.
void CamSim::OnPwdCheck(uint32_t type, const uint8_t* body, uint32_t len, const std::string& peer) {
    CamRequestAuth a;
    CamParse p = cam_parse_pwd_check(type, body, len, &a);
    if (p != CamParse::kOk) {
        Event("password check " + std::to_string(type) + " dropped: " + cam_parse_text(p));
        return;
    }
    bool ok = Authentic(a.digest, a.number);
    Event(std::string("password check ") + std::to_string(type) + (ok ? " ok" : " refused"));
    std::vector<uint8_t> answer = cam_build_pwd_check_resp(body, len, ok ? 0 : kRefused);
    // With echo off, the first 40 bytes of the answer are zeroed, or all of it if it is shorter; a
    // 30-byte answer becomes 30 zeros.
    if (!cfg_.echo_requests) std::fill(answer.begin(), answer.begin() + std::min<size_t>(answer.size(), 40), 0);
    Answer(peer, type == P2P_APP_MSG_PWD_CHECK ? P2P_APP_MSG_PWD_CHECK_RESP : P2P_APP_MSG_PWD_CHECK2_RESP, answer);
}

// The new password is stored only when the digest checks out against the old password and the new
// one keeps the rules. Both kinds of refusal produce the same answer status.
void CamSim::OnPwdChange(const uint8_t* body, uint32_t len, const std::string& peer) {
    CamRequestAuth a;
    std::string np;
    CamParse p = cam_parse_pwd_change(body, len, &a, &np);
    if (p != CamParse::kOk) {
        Event(std::string("password change dropped: ") + cam_parse_text(p));
        return;
    }
    bool ok = Authentic(a.digest, a.number);
    // The camera's rules: 6 to 30 letters and digits, not beginning with 0.
    bool valid = np.size() >= 6 && np.size() <= 30 && np[0] != '0' &&
                 std::all_of(np.begin(), np.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    if (ok && valid) {
        std::lock_guard<std::mutex> g(pw_lock_);
        password_ = np;
    }
    Event(std::string("password change ") + (ok && valid ? "taken" : "refused"));
    std::vector<uint8_t> answer = cam_build_pwd_change_resp(body, len, ok && valid ? 0 : kRefused);
    // With echo off, up to 76 leading bytes of the answer are zeroed.
    if (!cfg_.echo_requests) std::fill(answer.begin(), answer.begin() + std::min<size_t>(answer.size(), 76), 0);
    Answer(peer, P2P_APP_MSG_PWD_CHANGE_RESP, answer);
}

void CamSim::OnAlarmQuery(const uint8_t* body, uint32_t len, const std::string& peer) {
    CamRequestAuth a;
    uint32_t start = 0, end = 0;
    CamParse p = cam_parse_alarm_query(body, len, &a, &start, &end);
    if (p != CamParse::kOk) {
        Event(std::string("alarm query dropped: ") + cam_parse_text(p));
        return;
    }
    // A wrong password gets only a status message with no list, so the client can tell a refusal
    // from an empty log.
    if (!Authentic(a.digest, a.number)) {
        Event("alarm query refused");
        Answer(peer, P2P_APP_MSG_ALARM_STATUS, cam_build_alarm_status(CAM_ALARM_STATUS_BAD_PASSWORD));
        return;
    }
    std::vector<P2pAlarmLogItem_S> hits;
    {
        // Matches are copied while the lock is held, and pages are sent after it is released, so a
        // slow transport does not block RaiseAlarm. Both ends of the time range are inclusive.
        std::lock_guard<std::mutex> g(alarms_lock_);
        for (const auto& al : alarms_) {
            if (al.time >= start && al.time <= end) hits.push_back(al);
        }
    }
    Event("alarm query: " + std::to_string(hits.size()) + " entries");
    // An alarm_batch of 0 is treated as 1. With 45 matches and a batch of 20, the pages hold 20,
    // 20 and 5 entries, followed by the END status; with no matches only END is sent.
    size_t batch = cfg_.alarm_batch ? cfg_.alarm_batch : 1;
    for (size_t i = 0; i < hits.size(); i += batch) {
        std::vector<P2pAlarmLogItem_S> page(hits.begin() + i, hits.begin() + std::min(hits.size(), i + batch));
        Answer(peer, P2P_APP_MSG_ALARM_LIST, cam_build_alarm_list(page));
    }
    Answer(peer, P2P_APP_MSG_ALARM_STATUS, cam_build_alarm_status(CAM_ALARM_STATUS_END));
}

void CamSim::OnRecordQuery(const uint8_t* body, uint32_t len, const std::string& peer) {
    CamRequestAuth a;
    std::string st, en;
    CamParse p = cam_parse_record_query(body, len, &a, &st, &en);
    uint32_t start = 0, end = 0;
    // The time texts are checked only after a successful parse; a failed parse is reported with
    // the parser's own text further down.
    if (p == CamParse::kOk && (!camsim_parse_time(st, &start) || !camsim_parse_time(en, &end))) {
        Event("recording query dropped: bad time text");
        return;
    }
    if (p != CamParse::kOk) {
        Event(std::string("recording query dropped: ") + cam_parse_text(p));
        return;
    }
    if (!Authentic(a.digest, a.number)) {
        Event("recording query refused");
        // A refused query gets an empty list in the configured form with status 1.
        Answer(peer, cfg_.list_form, cam_build_record_list(cfg_.list_form, 1, {}));
        return;
    }
    // Newest first, one full page at most; the client asks again with the
    // last listed time as the new end.
    std::vector<const CamRecording*> hits;
    // The pointers stay valid because records_ is const and never changes size.
    for (const auto& r : records_) {
        if (r.start >= start && r.start <= end) hits.push_back(&r);
    }
    std::sort(hits.begin(), hits.end(), [](const CamRecording* x, const CamRecording* y) { return x->start > y->start; });
    // Anything beyond CAM_RECORD_PAGE_FULL is cut off; the oldest matches go, since the list is
    // sorted newest first.
    if (hits.size() > static_cast<size_t>(CAM_RECORD_PAGE_FULL)) hits.resize(CAM_RECORD_PAGE_FULL);
    std::vector<P2pRecordItem155_S> items;
    for (const auto* r : hits) items.push_back(r->Item());
    Event("recording query: " + std::to_string(items.size()) + " entries");
    Answer(peer, cfg_.list_form, cam_build_record_list(cfg_.list_form, 0, items));
}

void CamSim::OnRecordRequest(uint32_t kind, const uint8_t* body, uint32_t len, const std::string& peer) {
    // The body must hold a whole P2pRecordReq_S before it is copied.
    if (body == nullptr || len < sizeof(P2pRecordReq_S)) {
        Event("record request dropped: body too short");
        return;
    }
    P2pRecordReq_S req;
    std::memcpy(&req, body, sizeof(req));
    char name[64];
    // The name must end in a zero byte within 64 bytes, or the request is dropped.
    if (!p2p_copy_field(name, body + offsetof(P2pRecordReq_S, file_name), sizeof(name))) {
        Event("record request dropped: unterminated name");
        return;
    }
    // The name is looked up in the catalogue, never used as a path.
    const CamRecording* rec = nullptr;
    // The loop has no break, so when several recordings share a name the last one is used. An
    // unknown name still starts a job, which sends only the end.
    for (const auto& r : records_) {
        if (r.name == name) rec = &r;
    }
    std::string what = kind == P2P_RECORD_PLAYBACK ? "playback" : "download";
    Event(what + " of '" + name + "' from " + peer + (rec ? "" : ": no such recording"));
    auto job = std::make_unique<Job>();
    job->peer = peer;
    job->kind = kind;
    job->rec = rec;
    job->name = name;
    job->from_position = kind == P2P_RECORD_PLAYBACK ? req.number : 0;
    Job* j = job.get();
    // The job is added under jobs_lock_ before its thread starts. The thread holds a raw pointer
    // j, which stays valid because a job is removed only by code that joins its thread first.
    std::lock_guard<std::mutex> g(jobs_lock_);
    // Finished jobs are otherwise collected only here and by the stop calls.
    ReapLocked();
    jobs_.push_back(std::move(job));
    j->thread = std::thread([this, j] {
        if (j->kind == P2P_RECORD_PLAYBACK) {
            RunPlayback(j);
        } else {
            RunDownload(j);
        }
        // done is set only after the run returns; ReapLocked and ActiveJobs rely on this flag.
        j->done = true;
    });
}

// Only -202 is retried, every kFullRetryMs. Any other negative result ends the job, and stop is
// checked before each attempt, so a stop also ends the retry loop.
bool CamSim::Send(Job* job, const uint8_t* name64, uint32_t kind, const uint8_t* data, uint32_t len, uint16_t pos) {
    while (!job->stop.load()) {
        int r = transport_->SendRecord(job->peer, name64, kind, data, len, pos);
        if (r >= 0) return true;
        if (r != -202) {
            Event("record data to " + job->peer + " failed: " + std::to_string(r));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFullRetryMs));
    }
    return false;
}

void CamSim::RunPlayback(Job* job) {
    // The data carries the name as the request gave it, so that the
    // client's receiver finds it; an unknown name gets only the end.
    uint8_t name64[64] = {0};
    // At most 63 bytes are copied, so name64 always keeps a terminating zero.
    std::memcpy(name64, job->name.data(), std::min<size_t>(63, job->name.size()));
    if (job->rec == nullptr) {
        Send(job, name64, P2P_RECORD_END, nullptr, 0, 0);
        return;
    }
    const CamClip& clip = *job->rec->clip;
    // The length notice goes out before any frame.
    Answer(job->peer, P2P_APP_MSG_PLAYBACK_LENGTH, cam_build_playback_length(clip.seconds));
    auto t0 = std::chrono::steady_clock::now();
    // The start position is in seconds. With from_position 5, frames before 5,000,000 µs are
    // skipped.
    uint64_t first_us = static_cast<uint64_t>(job->from_position) * 1000000ull;
    for (const CamFrame& f : clip.frames) {
        if (f.ts_us < first_us) continue;
        if (cfg_.pace_us_per_s) {
            // The due time is measured from the first frame sent. With a start of 5 s and pace
            // 1,000,000, a frame at 7.5 s is due 2.5 s after t0; with pace 500,000 it is due after
            // 1.25 s.
            auto due = t0 + std::chrono::microseconds((f.ts_us - first_us) * cfg_.pace_us_per_s / 1000000ull);
            // Sleeping in 1 ms steps lets a stop end the wait within about a millisecond; the
            // following Send then returns false.
            while (!job->stop.load() && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!Send(job, name64, f.kind, f.data.data(), static_cast<uint32_t>(f.data.size()), f.position())) return;
    }
    // The end block carries the clip's length in whole seconds, cut to 16 bits.
    Send(job, name64, P2P_RECORD_END, nullptr, 0, static_cast<uint16_t>(clip.seconds));
}

void CamSim::RunDownload(Job* job) {
    // The data carries the name as the request gave it, so that the
    // client's receiver finds it; an unknown name gets only the end.
    uint8_t name64[64] = {0};
    std::memcpy(name64, job->name.data(), std::min<size_t>(63, job->name.size()));
    if (job->rec == nullptr) {
        Send(job, name64, P2P_RECORD_END, nullptr, 0, 0);
        return;
    }
    const std::vector<uint8_t>& file = job->rec->file;
    // The block size is capped so that one block plus the message overhead fits in
    // P2P_RECORD_MSG_MAX, and it is never below 1.
    uint32_t block = std::max<uint32_t>(1, std::min<uint32_t>(cfg_.download_block,
                                                             P2P_RECORD_MSG_MAX - P2P_RECORD_MSG_OVERHEAD));
    uint32_t seconds = job->rec->clip->seconds;
    std::mt19937 random(cfg_.download_seed);
    // Random sizes are kept inside [1, block]. With block 32768, min 1000 and max 50000, sizes are
    // drawn from [1000, 32768].
    const uint32_t lo = std::max<uint32_t>(1, std::min(cfg_.download_block_min, block));
    const uint32_t hi = std::max(lo, std::min(cfg_.download_block_max, block));
    std::uniform_int_distribution<uint32_t> pick(lo, hi);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0, n = 0; at < file.size(); at += n) {
        // The last block is cut to the bytes that remain. An empty file skips the loop, so only
        // the end is sent.
        n = std::min<size_t>(cfg_.download_block_max ? pick(random) : block, file.size() - at);
        // The position is the block's share of the length in seconds. With a 1,000,000-byte file
        // of 60 s, the block at byte 500,000 gets 30.
        uint16_t pos = static_cast<uint16_t>(file.empty() ? 0 : at * seconds / file.size());
        if (cfg_.pace_us_per_s) {
            // The block's share of the recording's length, at the pace.
            const uint64_t media_us = uint64_t(at) * seconds * 1000000ull / file.size();
            auto due = t0 + std::chrono::microseconds(media_us * cfg_.pace_us_per_s / 1000000ull);
            while (!job->stop.load() && std::chrono::steady_clock::now() < due) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!Send(job, name64, P2P_RECORD_VIDEO, file.data() + at, static_cast<uint32_t>(n), pos)) return;
    }
    // If the end block cannot be sent, the download-end notice is not sent either.
    if (!Send(job, name64, P2P_RECORD_END, nullptr, 0, static_cast<uint16_t>(seconds))) return;
    // The end of the peer's downloads when no other one is still sending.
    bool others = false;
    {
        std::lock_guard<std::mutex> g(jobs_lock_);
        for (const auto& j : jobs_) {
            // This job's own entry is skipped by pointer, because its done flag is set only after
            // RunDownload returns.
            if (j.get() != job && j->peer == job->peer && j->kind == P2P_RECORD_DOWNLOAD && !j->done.load()) {
                others = true;
            }
        }
    }
    if (!others) Answer(job->peer, P2P_APP_MSG_DOWNLOAD_END, {});
}

void CamSim::StopJobs(const std::string& peer, uint32_t kind) {
    std::vector<std::unique_ptr<Job>> gone;
    {
        std::lock_guard<std::mutex> g(jobs_lock_);
        // Jobs are marked and taken out while the lock is held, then joined after it is released.
        // A download thread takes jobs_lock_ at its end, so joining with the lock held could wait
        // forever.
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if ((*it)->peer == peer && (*it)->kind == kind) {
                (*it)->stop = true;
                gone.push_back(std::move(*it));
                it = jobs_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& j : gone) {
        if (j->thread.joinable()) j->thread.join();
    }
}

void CamSim::StopAllJobs() {
    std::vector<std::unique_ptr<Job>> gone;
    {
        std::lock_guard<std::mutex> g(jobs_lock_);
        // stop is set on every job before any join, so all of them wind down at the same time; the
        // swap leaves jobs_ empty.
        for (auto& j : jobs_) j->stop = true;
        gone.swap(jobs_);
    }
    for (auto& j : gone) {
        if (j->thread.joinable()) j->thread.join();
    }
}

// The caller must hold jobs_lock_. Only jobs whose done flag is set are joined, so each join
// returns once the thread's last step has finished.
void CamSim::ReapLocked() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if ((*it)->done.load()) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
}

size_t CamSim::ActiveJobs() const {
    std::lock_guard<std::mutex> g(jobs_lock_);
    size_t n = 0;
    // Finished jobs that are not yet reaped are not counted.
    for (const auto& j : jobs_) n += j->done.load() ? 0 : 1;
    return n;
}

int CamSim::OnPasswordCheck(const std::string& peer, uint32_t number, uint32_t msg_type, const char* digest) {
    // A null digest is checked as an empty digest. Copying at most CAM_DIGEST_LEN - 1 bytes into
    // the zeroed buffer always leaves it terminated.
    char d[CAM_DIGEST_LEN] = {0};
    if (digest) std::strncpy(d, digest, CAM_DIGEST_LEN - 1);
    bool ok = Authentic(d, number);
    // The message type is logged in hex, for example "request 0xD008 password refused".
    Event("request 0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof(b), "%X", msg_type);
        return std::string(b);
    }() + (ok ? " password ok" : " password refused"));
    // Only message type 0xD008 gets the wrong-password notice when refused; every refusal returns
    // -1 to the library.
    if (!ok && msg_type == 0xD008) Answer(peer, P2P_APP_MSG_WRONG_PASSWORD, {});
    return ok ? 0 : -1;
}

// The notice carries an empty body.
void CamSim::NoticeStreamStopped(const std::string& peer) { Answer(peer, P2P_APP_MSG_LIVE_STOPPED, {}); }
