#include "RtspStreamTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "FrameHandler.h"
#include "PageMemory.h"
#include "RtspLog.h"

namespace {

// The data thread's unit buffer: as large as the largest unit the stream's
// cache can hold, so that no unit is dropped for want of room (a 4K
// camera's IDR pictures run to megabytes). Pages are taken only as large
// units come: the buffer is allocated without being written.
constexpr size_t kFrameBufferSize = STREVA_FRAME_BUFFER_SIZE;
// The part of the frame buffer a stream keeps touched between units, and
// the units after which it looks whether larger ones still come.
constexpr size_t kFrameBufferKept = 1u << 20;
constexpr int kFrameBufferWhile = 1000;

uintptr_t Key(RtspStreamCallBack cb)
{
    return reinterpret_cast<uintptr_t>(cb);
}

bool SameStream(const LiveStreamId& a, const LiveStreamId& b)
{
    return std::strncmp(a.szDevId, b.szDevId, sizeof a.szDevId) == 0 && a.channel == b.channel &&
           a.trackId == b.trackId;
}

}  // namespace

int StrevaNalType(const uint8_t* unit, int len)
{
    if (unit == nullptr || len < 4) {
        return -1;
    }
    if (unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) {
        return len > 4 ? (unit[4] & 0x1f) : -1;
    }
    if (unit[0] == 0 && unit[1] == 0 && unit[2] == 1) {
        return unit[3] & 0x1f;
    }
    return -1;
}

RtspStreamTable& RtspStreamTable::Instance()
{
    // Never destroyed: a host may end the process with streams still open,
    // and their threads must not meet a destroyed table.
    static RtspStreamTable* table = new RtspStreamTable;
    return *table;
}

int RtspStreamTable::Init()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The table is usable from the start; the first call only marks it.
    initialised_ = true;
    return 0;
}

void RtspStreamTable::SetClientFactory(ClientFactory factory)
{
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = std::move(factory);
}

void RtspStreamTable::SetClientTiming(const RtspClientTiming& timing)
{
    std::lock_guard<std::mutex> lock(mutex_);
    timing_ = timing;
}

void RtspStreamTable::SetHooks(Hooks hooks)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hooks_ = std::move(hooks);
}

void RtspStreamTable::SetIdleWait(std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> lock(mutex_);
    idleWait_ = wait;
}

bool RtspStreamTable::DataThreadRunning(int handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StreamTableEntry* e = EntryOf(handle);
    return e != nullptr && e->dataThread.joinable() && !e->threadEnded.load();
}

StreamTableEntry* RtspStreamTable::EntryOf(int handle)
{
    if (handle < 1 || handle > RTSP_MAX_STREAMS) {
        return nullptr;
    }
    return &entries_[handle - 1];
}

IRtspClient* RtspStreamTable::MakeClient(int index)
{
    if (factory_) {
        return factory_(index);
    }
    return CreateRtspClient(index, timing_);
}

int RtspStreamTable::Open(const LiveStreamId* id, RtspStreamCallBack callback, void* user, int* handle)
{
    // A caller without a callback could never be told apart from a free
    // place, so it neither opens nor joins a stream.
    if (id == nullptr || handle == nullptr || callback == nullptr) {
        return RTSP_ERR_NO_CALLBACK;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // 1. A stream with the same key that can be shared.
        int found = -1;
        for (int i = 0; i < RTSP_MAX_STREAMS; ++i) {
            const StreamTableEntry& e = entries_[i];
            if (e.inUse && e.openState == 0 &&
                (e.state == StreamState::Opening || e.state == StreamState::Running) &&
                SameStream(e.id, *id)) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            break;
        }
        StreamTableEntry& e = entries_[found];
        if (e.state == StreamState::Opening) {
            // Its first caller is still connecting: wait for the outcome.
            changed_.wait(lock);
            continue;
        }
        RtspDebugOutput("new applier[0x%lx] request same stream[id:%.64s, channel:%d, trackid:%d]\n",
                        static_cast<unsigned long>(Key(callback)), id->szDevId, id->channel,
                        id->trackId);
        if (e.applierCount >= RTSP_MAX_APPLIERS) {
            return RTSP_ERR_APPLIERS_FULL;
        }
        int slot = -1;
        for (int s = 0; s < RTSP_MAX_APPLIERS; ++s) {
            if (e.appliers[s].callback == nullptr && !e.leaving[s] && !e.joining[s]) {
                slot = s;
                break;
            }
        }
        if (slot < 0) {
            // A caller is still leaving its place.
            changed_.wait(lock);
            continue;
        }
        e.appliers[slot] = {callback, user};
        e.joining[slot] = true;
        e.applierCount++;
        *handle = found + 1;
        RtspDebugOutput(
            "new applier[0x%lx] request same stream[id:%.64s, channel:%d, trackid:%d] succeed!!! "
            "index:%d\n",
            static_cast<unsigned long>(Key(callback)), id->szDevId, id->channel, id->trackId, found);
        // The place is ours and counted, so the stream cannot end under us.
        // The callback joins the deliveries without the table lock (a
        // callback in progress holds them); until it has, the place is
        // marked joining and no close takes it for another caller's.
        const auto hook = hooks_.joinPlaceTaken;
        lock.unlock();
        if (hook) {
            hook(found + 1);
        }
        {
            std::lock_guard<std::mutex> d(e.deliveryMutex);
            e.delivery[slot].callback = callback;
            e.delivery[slot].user = user;
        }
        lock.lock();
        e.joining[slot] = false;
        changed_.notify_all();
        return 0;
    }

    // 3. A new stream.
    int index = -1;
    for (int i = 0; i < RTSP_MAX_STREAMS; ++i) {
        if (!entries_[i].inUse) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        return RTSP_ERR_TABLE_FULL;
    }
    StreamTableEntry& e = entries_[index];
    *handle = index + 1;
    RtspDebugOutput(
        "new applier[0x%lx] request new stream[id:%.64s, channel:%d, trackid:%d] succeed!!!, "
        "index:%d\n",
        static_cast<unsigned long>(Key(callback)), id->szDevId, id->channel, id->trackId, index);
    e.id = *id;
    e.id.szDevId[sizeof e.id.szDevId - 1] = '\0';
    e.id.ip[sizeof e.id.ip - 1] = '\0';
    e.id.url[sizeof e.id.url - 1] = '\0';

    // 4. The client object.
    IRtspClient* client = MakeClient(index);
    if (client == nullptr) {
        RtspDebugOutput("create rtsp client failed!!!, index:%d\n", index);
        return RTSP_ERR_CLIENT;
    }
    // 5. The entry is taken; it cannot be shared until the open succeeded.
    // Marks of callers of the entry's earlier stream (a close still on its
    // way out) stay with that stream: its generation ends here.
    e.client = client;
    e.openState = 0;
    for (int s = 0; s < RTSP_MAX_APPLIERS; ++s) {
        e.appliers[s] = {};
        e.leaving[s] = false;
        e.joining[s] = false;
    }
    e.appliers[0] = {callback, user};
    e.applierCount = 1;
    e.inUse = true;
    e.state = StreamState::Opening;
    {
        std::lock_guard<std::mutex> d(e.deliveryMutex);
        ++e.generation;
        for (StreamApplier& a : e.delivery) {
            a = {};
        }
        e.delivery[0] = {callback, user};
    }
    // 6. The URL.
    if (e.id.url[0] == '\0') {
        const LiveStreamId given = e.id;
        std::snprintf(e.id.url, sizeof e.id.url, "rtsp://%s:%d/live/%d-%d", given.ip, given.port,
                      given.channel, given.trackId);
    }
    const LiveStreamId copy = e.id;

    // 7 to 10 talk to the camera: without the table lock, so that calls on
    // other streams go on meanwhile.
    lock.unlock();
    int result = 0;
    if (client->Connect(copy.url) != 0) {
        RtspDebugOutput("connect rtsp server failed!!!, index:%d\n", index);
        result = RTSP_ERR_CONNECT;
    } else if (client->StartReceive(copy.url) != 0) {
        RtspDebugOutput("rtsp client startup failed!!!, index:%d\n", index);
        result = RTSP_ERR_THREAD;
    } else if (const int described = client->Describe(); described != 0) {
        if (described == RTSP_CLIENT_NO_H264) {
            RtspDebugOutput("no H.264 video in the description, stream refused, index:%d\n", index);
            result = RTSP_ERR_NO_VIDEO;
        } else if (const int status = client->RefusedStatus(); status != 0) {
            RtspDebugOutput("the camera refused the stream (%d), index:%d\n", status, index);
            result = RTSP_ERR_REFUSED(status);
        } else {
            RtspDebugOutput("get description failed!!!, index:%d\n", index);
            result = RTSP_ERR_DESCRIBE;
        }
    } else {
        e.stopThread.store(false);
        e.threadEnded.store(false);
        try {
            std::thread t(&RtspStreamTable::DataThread, this, index, client, copy);
            lock.lock();
            e.dataThread = std::move(t);
            lock.unlock();
        } catch (const std::system_error&) {
            e.threadEnded.store(true);
            RtspDebugOutput("create stream data handle thread failed!!!, index:%d\n", index);
            result = RTSP_ERR_THREAD;
        }
    }
    if (result != 0) {
        // Roll back: the client (its receive thread first) goes, the entry
        // is free again and marked as a failed open.
        client->Release();
        {
            std::lock_guard<std::mutex> d(e.deliveryMutex);
            e.delivery[0] = {};
        }
        lock.lock();
        e.client = nullptr;
        e.appliers[0] = {};
        e.applierCount = 0;
        e.openState = 2;
        e.inUse = false;
        e.state = StreamState::Free;
        changed_.notify_all();
        return result;
    }
    lock.lock();
    e.state = StreamState::Running;
    changed_.notify_all();
    return 0;
}

int RtspStreamTable::Start(int handle)
{
    std::unique_lock<std::mutex> lock(mutex_);
    StreamTableEntry* e = EntryOf(handle);
    if (e == nullptr || !e->inUse) {
        return RTSP_ERR_NOT_OPEN;
    }
    if (e->state == StreamState::StartFailed) {
        return RTSP_ERR_NO_TRACK;
    }
    if (e->state != StreamState::Running) {
        return RTSP_ERR_NOT_OPEN;
    }
    // Whichever caller starts first sets the stream up, also when others
    // joined it before; the client sets up once and answers later starts
    // with 0.
    IRtspClient* client = e->client;
    e->pins++;
    lock.unlock();
    const int result = client->SetupFirst();  // sends a request
    lock.lock();
    e->pins--;
    changed_.notify_all();
    if (result != 0 && e->state == StreamState::Running) {
        // Nothing can be set up, so nothing will ever play: end the threads
        // and free the buffers now. The entry stays taken, reported broken,
        // until its callers close it, so the handle cannot name another
        // stream meanwhile.
        e->state = StreamState::StartFailed;
        EndThreads(*e, lock);
    }
    return result;
}

void RtspStreamTable::EndThreads(StreamTableEntry& e, std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [&] { return e.pins == 0 && !e.ending; });
    e.ending = true;
    std::thread thread = std::move(e.dataThread);
    IRtspClient* client = e.client;
    e.client = nullptr;
    lock.unlock();
    e.stopThread.store(true);
    if (thread.joinable()) {
        thread.join();
    }
    if (client != nullptr) {
        client->Stop();
        client->Release();
    }
    lock.lock();
    e.stopThread.store(false);
    e.ending = false;
    changed_.notify_all();
}

int RtspStreamTable::Close(int handle, RtspStreamCallBack key)
{
    std::unique_lock<std::mutex> lock(mutex_);
    StreamTableEntry* ep = EntryOf(handle);
    if (ep == nullptr || !ep->inUse ||
        (ep->state != StreamState::Running && ep->state != StreamState::StartFailed)) {
        return RTSP_ERR_NOT_OPEN;
    }
    StreamTableEntry& e = *ep;
    const int index = handle - 1;
    int slot = -1;
    for (int s = 0; s < RTSP_MAX_APPLIERS; ++s) {
        // A place still joining is another caller's (it has not returned
        // from its open yet), even if its callback is the same.
        if (e.appliers[s].callback != nullptr && !e.leaving[s] && !e.joining[s] && e.appliers[s].callback == key) {
            slot = s;
            break;
        }
    }
    if (slot < 0) {
        return 0;  // not one of its callers: the stream goes on
    }
    e.leaving[slot] = true;
    e.applierCount--;
    const bool last = e.applierCount == 0;
    const uint64_t generation = e.generation;
    RtspDebugOutput("***************one applier[0x%lx] close the stream[%d], cb count:%d\n",
                    static_cast<unsigned long>(Key(key)), index, e.applierCount);
    if (last) {
        e.state = StreamState::Closing;
    }
    const auto hook = hooks_.closePlaceMarked;
    lock.unlock();
    if (hook) {
        hook(handle);
    }
    {
        // Waits for a callback in progress: once this returns, the caller's
        // callback is not called again. The other callers may have ended
        // the stream meanwhile and a new one may hold the entry: its places
        // are not ours to clear.
        std::lock_guard<std::mutex> d(e.deliveryMutex);
        if (e.generation == generation) {
            e.delivery[slot] = {};
        }
    }
    lock.lock();
    if (e.generation == generation) {
        e.appliers[slot] = {};
        e.leaving[slot] = false;
    }
    changed_.notify_all();
    if (!last) {
        return 0;
    }
    // Returns once the data thread has ended (or a failed start has ended
    // it).
    EndThreads(e, lock);
    e.threadEnded.store(true);
    e.inUse = false;
    e.state = StreamState::Free;
    RtspDebugOutput("***************Close the stream[%d] indeed!!!!!!\n", index);
    changed_.notify_all();
    return 0;
}

int RtspStreamTable::GetStatus(int handle, int* status, int spare)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StreamTableEntry* e = EntryOf(handle);
    if (e == nullptr || !e->inUse ||
        (e->state != StreamState::Running && e->state != StreamState::StartFailed)) {
        return RTSP_ERR_NOT_OPEN;
    }
    if (status == nullptr) {
        return RTSP_ERR_NOT_OPEN;
    }
    if (e->state == StreamState::StartFailed) {
        *status = RTSP_STATUS_BROKEN;
        return 0;
    }
    // Reads two flags of the client; no I/O.
    const int ret = e->client->GetStatus(status, spare);
    RtspDebugOutput("+++++++++++++RTSP_GetSteamStatus, ret:%d!!!\n", ret);
    return ret;
}

int RtspStreamTable::GetDescr(int handle, RtspStreamDescr* descr)
{
    std::lock_guard<std::mutex> lock(mutex_);
    StreamTableEntry* e = EntryOf(handle);
    if (e == nullptr || !e->inUse ||
        (e->state != StreamState::Running && e->state != StreamState::StartFailed)) {
        return RTSP_ERR_NOT_OPEN;
    }
    if (descr == nullptr || e->state == StreamState::StartFailed) {
        return RTSP_ERR_NO_TRACK;
    }
    RtspClientDescr d;
    if (e->client->GetDescr(&d) != 0) {
        return RTSP_ERR_NO_TRACK;
    }
    std::memset(descr, 0, sizeof *descr);
    descr->videoCodec = d.videoCodec;
    descr->audioCodec = d.audioCodec;
    descr->zero = 0;
    std::memcpy(descr->szDevId, e->id.szDevId, sizeof descr->szDevId);
    descr->channel = static_cast<uint8_t>(e->id.channel);
    descr->trackId = static_cast<uint8_t>(e->id.trackId);
    descr->frameRate = static_cast<uint8_t>(d.frameRate);
    descr->value1024 = d.value1024;
    descr->width = d.width;
    descr->height = d.height;
    descr->bitsPerSample = d.bitsPerSample;
    descr->value50 = d.value50;
    descr->value0 = d.value0;
    descr->sampleRate = d.sampleRate;
    return 0;
}

void RtspStreamTable::Deliver(StreamTableEntry& e, int index, const LiveStreamId& id,
                              const StreamFrameInfo& info, int media, const uint8_t* data, int len)
{
    std::lock_guard<std::mutex> d(e.deliveryMutex);
    for (const StreamApplier& a : e.delivery) {
        if (a.callback != nullptr) {
            a.callback(index + 1, &id, &info, media, data, len, a.user);
        }
    }
}

void RtspStreamTable::DataThread(int index, IRtspClient* client, LiveStreamId id)
{
    StreamTableEntry& e = entries_[index];
    // Pages of its own, touched only as far as units reach; what large units
    // took beyond 1 MiB goes back once a while of units has passed without
    // one that large (a stream whose key frames are large keeps the pages
    // they use).
    PageMemory frame(kFrameBufferSize);
    if (frame.data() == nullptr) {
        RtspDebugOutput("stream[%d]: no memory for the frame buffer, no units delivered\n", index);
        e.threadEnded.store(true, std::memory_order_release);
        return;
    }
    uint8_t* const buffer = frame.data();
    size_t touched = 0;         // how far units have reached since pages last went back
    size_t largestInWhile = 0;  // the largest unit of the current while
    int unitsInWhile = 0;
    auto giveBackLarge = [&](int n) {
        touched = std::max(touched, static_cast<size_t>(n));
        largestInWhile = std::max(largestInWhile, static_cast<size_t>(n));
        if (++unitsInWhile < kFrameBufferWhile) {
            return;
        }
        const size_t keep = std::max(kFrameBufferKept, largestInWhile);
        if (touched > keep) {
            PageMemory::GiveBack(buffer + keep, buffer + touched);
            touched = keep;
        }
        largestInWhile = 0;
        unitsInWhile = 0;
    };
    StreamFrameInfo info{-1, 0, 0};
    std::chrono::milliseconds idleWait;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idleWait = idleWait_;
    }
    // Hands on everything that is ready before it waits: a round delivers
    // at most one video unit and one audio payload, and rounds follow each
    // other without a pause while units are ready.
    while (!e.stopThread.load(std::memory_order_acquire)) {
        bool delivered = false;
        uint32_t ts = 0;
        int n = client->GetVideoFrame(buffer, kFrameBufferSize, &ts);
        if (n > 0) {
            info.nalType = StrevaNalType(buffer, n);
            info.timestamp = ts;
            info.reserved = 0;
            Deliver(e, index, id, info, RTSP_MEDIA_VIDEO, buffer, n);
            giveBackLarge(n);
            delivered = true;
        }
        if (e.stopThread.load(std::memory_order_acquire)) {
            break;
        }
        n = client->GetAudioFrame(buffer, kFrameBufferSize, &ts);
        if (n > 0) {
            info.timestamp = ts;
            Deliver(e, index, id, info, RTSP_MEDIA_AUDIO, buffer, n);
            giveBackLarge(n);
            delivered = true;
        }
        if (!delivered) {
            client->WaitForData(idleWait);
        }
    }
    e.threadEnded.store(true, std::memory_order_release);
}
