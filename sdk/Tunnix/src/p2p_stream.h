// Live streams between a camera and the application, both sides.
//
// Application side: describe, open, switch, watch and close a camera's live
// streams. Device side: the local streams the device offers, the peers'
// stream and description requests, and the frames the application hands in.
// Every open stream is a stream record in the stream list with a stream task
// that moves its media.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2p_client_sdk.h"
#include "p2p_lock.h"
#include "p2p_msg.h"
#include "p2p_stream_task.h"

constexpr uint32_t kStreamMaxReceivers = 8;
constexpr uint32_t kStreamDescrCache = 6;
constexpr uint32_t kStreamWireDescrLen = 155;
constexpr uint32_t kStreamReqLen = 116;
// Room the main program gives Get_StreamDescr (main and sub stream) when
// the caller names none.
constexpr uint32_t kStreamDescrDefaultRoom = 2;

constexpr uint32_t kStreamRequested = 2;
constexpr uint32_t kStreamAccepted = 3;
constexpr uint32_t kStreamSourceLocal = 1;
constexpr uint32_t kStreamSourceRemote = 2;

struct P2pStreamReceiver {
    std::atomic<uint32_t> used{0};  // read by the stream thread without the stream lock
    uint32_t active = 0;
    char identity[64] = {};
    char peer[64] = {};
    std::atomic<uint32_t> state{0};  // 1 playing (application), 2 sending (device)
    uint32_t audio_en = 0;
    uint32_t zero = 0;
    uint32_t one = 1;
    const char* peer_ref = nullptr;
    P2pStreamCallback cb = nullptr;
    void* user = nullptr;

    void Clear();
};

struct P2pStreamRecord {
    char peer[64] = {};
    P2pStreamDescr_S descr{};
    uint32_t stream_number = 0;
    std::atomic<uint32_t> state{0};
    int64_t state_time = 0;
    std::unique_ptr<CP2PStreamTask> task;
    CP2PStreamTask* task2 = nullptr;
    P2pStreamCallback cb = nullptr;
    void* user = nullptr;
    char identity[64] = {};
    uint32_t source_kind = 0;
    void* user2 = nullptr;
    void* context = nullptr;  // application side: the caller's context
    uint32_t receiver_count = 0;
    P2pStreamReceiver receivers[kStreamMaxReceivers];
    uint32_t handle = 0;
    // Device side: when a key-picture request of a viewer last went to the application (ms).
    uint64_t key_request_at = 0;
    bool key_request_sent = false;
};
// Key-picture requests of the viewers of one stream within this long are
// one request to the application (one IDR serves them all).
constexpr uint64_t kStreamKeyForwardMs = 300;

#pragma pack(push, 1)
// One stream description as the device sends it (0xD014 carries n of them).
struct P2pStreamDescrWire_S {
    uint8_t head[80];   // P2pStreamDescr_S bytes 0..79: devid, channel, trackid, audio_en, aud_track
    uint8_t media[71];  // P2pStreamDescr_S bytes 116..186: vframeRate .. pps
    uint8_t zero[4];
};
#pragma pack(pop)
static_assert(sizeof(P2pStreamDescrWire_S) == kStreamWireDescrLen, "wire stream description");

// Settings of the stream side; tests shorten the waits.
struct P2pStreamOptions {
    uint32_t descr_wait_ms = 3000;   // Get_StreamDescr's wait for the answer
    uint32_t switch_pause_ms = 1000; // Switch_Stream between close and open
    StreamTaskEnv task_env;          // handed to every stream task (send is filled in)
};

class P2pStreamCenter {
public:
    // Status event 2 to the device's application (a stream request served).
    using StatusFn = std::function<void(uint32_t event, const uint8_t* body, uint32_t len)>;

    P2pStreamCenter(IP2pMsgHost& host, CsLock& stream_lock, std::string identity, P2pStreamOptions options = {},
                    StatusFn status = nullptr);
    ~P2pStreamCenter();  // deletes every record; their tasks have stopped on return
    P2pStreamCenter(const P2pStreamCenter&) = delete;
    P2pStreamCenter& operator=(const P2pStreamCenter&) = delete;

    // --- application side ---
    // capacity: records the caller's array holds (at most 6 are kept).
    int GetStreamDescr(const char* peer, uint32_t* count, P2pStreamDescr_S* array, uint32_t capacity);
    int OpenStream(const char* peer, P2pStreamDescr_S* request, P2pStreamCallback cb, void* user, void* context,
                   const char* password, uint32_t resolution);
    int SwitchStream(const char* peer, const P2pStreamDescr_S* old_req, const P2pStreamDescr_S* new_req,
                     const char* password, uint32_t resolution);
    int GetStreamStatus(const P2pStreamDescr_S* request, uint32_t* state);
    // Once it returns, the stream's callback is not running and will not run
    // again, unless it was called from inside that callback.
    int RemoteCloseStream(const char* peer, const P2pStreamDescr_S* request);

    // --- device side ---
    int SetupStreamRes(uint32_t count, P2pStreamDescr_S* array);
    int ReleaseStreamRes(uint32_t handle);
    int UpdateStreamRes(const P2pStreamDescr_S* description);
    int InputFrameData(uint32_t handle, uint32_t kind, uint32_t length, const void* data, uint32_t ts_low,
                       uint32_t ts_high, uint32_t sequence);
    // The 155-byte records of the local streams in one malloc'ed array.
    int GetLocalStreamDescr(void** array_out);

    // --- peer messages (from the dispatcher) ---
    bool OnStreamRequest(const char* peer, const uint8_t* req, uint32_t subcmd);
    void OnStreamAccepted(const char* peer, uint32_t channel, uint32_t trackid);
    void OnMediaPacket(const char* peer, uint32_t kind, uint32_t channel, uint32_t trackid, const uint8_t* data,
                       uint32_t len);
    void OnStreamClosed(const char* peer, const uint8_t* req, uint32_t len);
    void OnStreamDescr(const char* peer, const uint8_t* body, uint32_t len);
    bool OnLossNotifyResp(const char* peer, const char* devid, uint32_t channel, uint32_t result, uint32_t level);
    // Device side: a peer's loss notification goes to the first local stream
    // on the channel; true with the stream task's result and the peer's
    // level when the task answered for the peer.
    bool OnLossNotify(const char* peer, uint32_t rate, uint32_t channel, uint32_t* result, uint32_t* level);
    void OnFirstIFrameAck(const char* peer, const char* devid, uint32_t channel, uint32_t frame_ts);
    void OnArrivalReport(const char* peer, const char* devid, uint32_t channel, uint32_t media_ts, uint32_t arrival_ms,
                         uint32_t bytes);
    void OnReportRequest(const char* peer, const char* devid, uint32_t channel, uint32_t interval_ms);
    // Device side: a viewer asks for a key picture. True when the request
    // goes to the application: the peer plays a local stream of the device
    // id and channel, and no request for it went there within kStreamKeyForwardMs.
    bool OnKeyRequest(const char* peer, const char* devid, uint32_t channel, uint64_t now_ms);
    // A viewer of a local stream asks for video packets again.
    void OnResendRequest(const char* peer, const char* devid, uint32_t channel,
                         const std::vector<std::pair<uint16_t, uint16_t>>& ranges);
    void RemovePeerFromStreams(const char* peer);

    // For tests and the client object.
    size_t StreamCount();
    std::shared_ptr<P2pStreamRecord> FindRecord(const P2pStreamDescr_S* request);
    // Stops a record's task and frees it (a record still in the list is
    // taken out first). -101 for null.
    int DeleteStream(const std::shared_ptr<P2pStreamRecord>& record);

private:
    struct SavedDescr {
        std::string peer;
        std::vector<uint8_t> body;
    };
    using RecordPtr = std::shared_ptr<P2pStreamRecord>;

    // local_only: the streams this client offers (device side).
    bool FindStreamLocked(const P2pStreamDescr_S* request, RecordPtr* out, const char* peer, bool local_only = false);
    RecordPtr FindByIdLocked(const P2pStreamDescr_S* d);
    void Reap();
    int SendToPeer(const char* peer, uint32_t type, const void* body, uint32_t len, uint32_t subcmd);
    StreamTaskEnv TaskEnv();
    void FillReceiver(P2pStreamReceiver& r, const char* peer, uint32_t state, uint32_t audio,
                      P2pStreamCallback cb, void* user);

    IP2pMsgHost& host_;
    CsLock& lock_;  // the client object's stream lock: guards list_ and the records' fields
    const std::string identity_;
    const P2pStreamOptions options_;
    StatusFn status_;

    std::list<RecordPtr> list_;
    uint32_t next_handle_ = 0x100;
    // Records deleted from inside their own callback: their stream thread is
    // joined once it has left the callback.
    std::vector<RecordPtr> graveyard_;

    // Description cache.
    uint32_t descr_count_ = 0;
    P2pStreamDescr_S descr_cache_[kStreamDescrCache]{};

    // First stream callback (used by SwitchStream when the old stream is gone).
    P2pStreamCallback first_cb_ = nullptr;
    void* first_user_ = nullptr;
    void* first_context_ = nullptr;

    // Saved description answers, at most one per peer.
    std::mutex saved_lock_;
    std::condition_variable saved_cv_;
    std::list<SavedDescr> saved_;
};
