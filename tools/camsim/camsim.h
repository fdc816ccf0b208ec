// The camera simulator: answers a client's camera commands, plays back and
// downloads recordings of its own catalogue, and raises the camera notices.
//
// CamSim holds the camera's behaviour; it talks to the peer through
// CamSimTransport. CamSimTunnix (camsim_tunnix.h) runs it on the Tunnix
// library in its device role, so a real client reaches it over a session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim_catalog.h"
#include "p2p_md5.h"

class CamSimTransport {
public:
    virtual ~CamSimTransport() = default;
    // An application message to the peer (answers and notices).
    virtual int SendApp(const std::string& peer, uint32_t type, const std::vector<uint8_t>& body) = 0;
    // One block of recording data: kind 1 video, 2 audio, 3 end. Negative on
    // failure; -202 means "the session is full, try again".
    virtual int SendRecord(const std::string& peer, const uint8_t* name64, uint32_t kind, const uint8_t* data,
                           uint32_t len, uint16_t position) = 0;
};

struct CamSimConfig {
    std::string password = "admin123";
    // The tag the camera mixes into the password digests it checks.
    std::string digest_tag = P2P_DIGEST_TAG;
    uint32_t list_form = P2P_APP_MSG_RECORD_LIST_MORE;  // 11 or 155
    size_t alarm_batch = 20;                            // entries per message 129
    uint32_t download_block = 32768;
    // When download_block_max is set, each download block takes a size drawn
    // from [download_block_min, download_block_max] by a generator seeded
    // with download_seed (the same seed gives the same blocks).
    uint32_t download_block_min = 1;
    uint32_t download_block_max = 0;
    uint32_t download_seed = 1;
    // 0 sends as fast as the session takes it; otherwise microseconds to wait
    // per second of media (1,000,000 is real time).
    uint32_t pace_us_per_s = 0;
    // false: the answers to password checks and password changes carry zero
    // bytes where the request's digest and sequence number stood, as many
    // cameras answer (true: the request's head is echoed).
    bool echo_requests = true;
    // Called when a command or request arrives (for logs and tests).
    std::function<void(const std::string& what)> on_event;
    // A viewer asked for a key picture on a channel (the camera answers with an IDR).
    std::function<void(uint32_t channel)> on_key_request;
};

class CamSim {
public:
    CamSim(CamSimConfig cfg, std::vector<CamRecording> records, std::vector<P2pAlarmLogItem_S> alarms,
           CamSimTransport* transport);
    ~CamSim();  // stops and joins every playback and download

    // The library's message callback (device role).
    void OnMessage(uint32_t type, const uint8_t* body, uint32_t len, const std::string& peer);
    // The library's password check (status event 4): negative refuses. A
    // refused stream request is told to the peer with notice 88.
    int OnPasswordCheck(const std::string& peer, uint32_t number, uint32_t msg_type, const char* digest);
    // The camera stops a live stream of the peer: notice 87.
    void NoticeStreamStopped(const std::string& peer);

    std::string Password() const;
    // The camera saw an alarm: it joins the alarm log (its index follows the
    // last entry's), so that a later alarm-log query lists it.
    void RaiseAlarm(uint32_t type, uint32_t time, const std::string& text);
    const std::vector<CamRecording>& Records() const { return records_; }
    // Playbacks and downloads still sending.
    size_t ActiveJobs() const;
    // Waits (joins) until no job is sending; for an orderly end.
    void StopAllJobs();

    // The digest a request must carry for (password, number) under a tag.
    static std::string Digest(const std::string& password, uint32_t number, const std::string& tag = P2P_DIGEST_TAG);

private:
    struct Job {
        std::string peer;
        uint32_t kind;  // 10 playback, 11 download
        const CamRecording* rec;  // null: no such recording
        std::string name;         // as the request named it
        uint32_t from_position;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread thread;
    };

    bool Authentic(const char* digest, uint32_t number) const;
    void Event(const std::string& what);
    void Answer(const std::string& peer, uint32_t type, const std::vector<uint8_t>& body);
    void OnPwdCheck(uint32_t type, const uint8_t* body, uint32_t len, const std::string& peer);
    void OnPwdChange(const uint8_t* body, uint32_t len, const std::string& peer);
    void OnAlarmQuery(const uint8_t* body, uint32_t len, const std::string& peer);
    void OnRecordQuery(const uint8_t* body, uint32_t len, const std::string& peer);
    void OnRecordRequest(uint32_t kind, const uint8_t* body, uint32_t len, const std::string& peer);
    void StopJobs(const std::string& peer, uint32_t kind);
    void RunPlayback(Job* job);
    void RunDownload(Job* job);
    // Sends one block, waiting while the session is full. False when the
    // job should end (stopped, or the peer is gone).
    bool Send(Job* job, const uint8_t* name64, uint32_t kind, const uint8_t* data, uint32_t len, uint16_t pos);
    void ReapLocked();

    CamSimConfig cfg_;
    const std::vector<CamRecording> records_;
    mutable std::mutex alarms_lock_;  // guards alarms_
    std::vector<P2pAlarmLogItem_S> alarms_;
    CamSimTransport* transport_;

    mutable std::mutex pw_lock_;  // guards password_
    std::string password_;

    mutable std::mutex jobs_lock_;  // guards jobs_ (not the jobs' sending)
    std::vector<std::unique_ptr<Job>> jobs_;
};
