// The process-wide table of live streams behind the RTSP_* exports: up to
// RTSP_MAX_STREAMS streams, each shared by up to RTSP_MAX_APPLIERS callers,
// each with its client object and its data thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "RTSP_Stream_SDK.h"
#include "RtspClient.h"

enum class StreamState {
    Free,
    Opening,      // the first caller connects and waits for the description
    Running,      // data thread started
    StartFailed,  // nothing to set up: threads ended, kept for the callers' close
    Closing,      // the last caller left; threads are being ended
};

struct StreamApplier {
    RtspStreamCallBack callback = nullptr;
    void* user = nullptr;
};

struct StreamTableEntry {
    // Guarded by the table lock.
    bool inUse = false;
    StreamState state = StreamState::Free;
    std::thread dataThread;
    IRtspClient* client = nullptr;
    LiveStreamId id{};
    int openState = 0;  // 0 normal, 2 after a failed open; only 0 is shared
    int applierCount = 0;
    StreamApplier appliers[RTSP_MAX_APPLIERS];  // the callers' places
    bool leaving[RTSP_MAX_APPLIERS] = {};       // place still held by a closing caller
    bool joining[RTSP_MAX_APPLIERS] = {};       // place taken by a caller still joining the deliveries
    // Counts the streams the entry has carried. Written under the table
    // lock and deliveryMutex both, read under either: a caller that left
    // the table lock finds out whether the entry still holds its stream.
    uint64_t generation = 0;
    int pins = 0;         // calls using `client` outside the table lock
    bool ending = false;  // EndThreads is ending the threads without the lock

    // Between the closer and the data thread.
    std::atomic<bool> stopThread{false};
    std::atomic<bool> threadEnded{true};

    // Held by the data thread while it calls the callbacks; guards `delivery`.
    std::mutex deliveryMutex;
    StreamApplier delivery[RTSP_MAX_APPLIERS];
};

class RtspStreamTable {
public:
    using ClientFactory = std::function<IRtspClient*(int tableIndex)>;

    static RtspStreamTable& Instance();

    int Init();
    int Open(const LiveStreamId* id, RtspStreamCallBack callback, void* user, int* handle);
    int Start(int handle);
    int Close(int handle, RtspStreamCallBack key);
    int GetDescr(int handle, RtspStreamDescr* descr);
    int GetStatus(int handle, int* status, int spare);

    // Tests: how clients are made (null: the real one with `timing`), and
    // the data thread's longest idle wait.
    void SetClientFactory(ClientFactory factory);
    void SetClientTiming(const RtspClientTiming& timing);
    void SetIdleWait(std::chrono::milliseconds wait);
    // Tests: whether the entry of `handle` has a running data thread.
    bool DataThreadRunning(int handle);
    // Tests: called with the handle, without the table lock, where a
    // joining caller has its place but is not yet in the deliveries, and
    // where a closing caller has marked its place but not yet left the
    // deliveries (to run other calls in between).
    struct Hooks {
        std::function<void(int handle)> joinPlaceTaken;
        std::function<void(int handle)> closePlaceMarked;
    };
    void SetHooks(Hooks hooks);

private:
    RtspStreamTable() = default;
    StreamTableEntry* EntryOf(int handle);
    IRtspClient* MakeClient(int index);
    void DataThread(int index, IRtspClient* client, LiveStreamId id);
    void Deliver(StreamTableEntry& e, int index, const LiveStreamId& id, const StreamFrameInfo& info,
                 int media, const uint8_t* data, int len);
    // Ends the entry's threads and releases its client; called without the
    // lock, on an entry no other call can reach (Closing or StartFailed).
    void EndThreads(StreamTableEntry& e, std::unique_lock<std::mutex>& lock);

    // The table lock: guards every entry's table fields and the settings
    // below. Taken before an entry's deliveryMutex, never while waiting for
    // a thread, never across network I/O.
    std::mutex mutex_;
    std::condition_variable changed_;  // an entry changed state, a place or a pin was freed
    bool initialised_ = false;
    ClientFactory factory_;
    Hooks hooks_;
    RtspClientTiming timing_;
    std::chrono::milliseconds idleWait_{10};
    StreamTableEntry entries_[RTSP_MAX_STREAMS];
};

// The NAL unit type behind a start code (00 00 00 01: byte 4; 00 00 01:
// byte 3), or -1.
int StrevaNalType(const uint8_t* unit, int len);
