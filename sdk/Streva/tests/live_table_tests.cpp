// The live stream table over a scripted client: sharing, refusals, failed
// opens, the lock rule and what the data thread delivers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RTSP_Stream_SDK.h"
#include "RtspStreamTable.h"

namespace {

using namespace std::chrono_literals;
// Every condition wait and future wait in these tests is bounded by this value. A stuck open,
// close or delivery then fails an assertion instead of hanging the run.
constexpr auto kHang = 20s;  // hang guard only

// What a test scripts and observes of one client; outlives the client.
struct FakeState {
    std::mutex mu;
    std::condition_variable cv;
    // Scripted return codes for Connect, StartReceive, Describe and SetupFirst, returned as they
    // stand. Zero lets an open or start go on; the other values drive the refusal cases in
    // FailedOpensRollBack.
    int connectResult = 0;
    int startReceiveResult = 0;
    int describeResult = 0;
    int setupResult = 0;
    // GetStatus reports this value unchanged, and no shown test changes it.
    int status = RTSP_STATUS_BROKEN;
    bool blockConnect = false;  // Connect waits until cleared
    // Connect sets this on entry and notifies, so a test can tell that the table is blocked inside
    // the client's connect.
    bool inConnect = false;
    bool hasAudio = true;
    // A camera sends nothing before it is set up: units wait until then.
    bool setUp = false;
    int setups = 0;
    // Queues of (unit bytes, timestamp) pairs. Push appends to them, and Pop takes from the front
    // in arrival order.
    std::deque<std::pair<std::vector<uint8_t>, uint32_t>> video, audio;
    // Release and Stop set these flags in the shared state, so a test can still check them after
    // the client has deleted itself.
    bool released = false;
    bool stopped = false;
    std::string url;

    // Appends under the state's mutex and notifies the same condition variable that WaitForData
    // sleeps on, so a waiting data thread wakes at once.
    void Push(bool isVideo, std::vector<uint8_t> unit, uint32_t ts)
    {
        std::lock_guard<std::mutex> l(mu);
        (isVideo ? video : audio).emplace_back(std::move(unit), ts);
        cv.notify_all();
    }
};

// A scripted IRtspClient. Every call reads or writes the FakeState it shares with the test, and
// that state lives on after the client is deleted.
class FakeClient : public IRtspClient {
public:
    explicit FakeClient(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
    // The flag is set and the condition variable notified before the delete. After the delete
    // nothing touches s_, because the shared pointer member goes away with the object.
    int Release() override
    {
        {
            std::lock_guard<std::mutex> l(s_->mu);
            s_->released = true;
            s_->cv.notify_all();
        }
        delete this;
        return 0;
    }
    // Records the URL and then blocks while blockConnect is true. The wait releases the mutex, so
    // the test can clear the flag and notify from another thread.
    int Connect(const char* url) override
    {
        std::unique_lock<std::mutex> l(s_->mu);
        s_->url = url;
        s_->inConnect = true;
        s_->cv.notify_all();
        s_->cv.wait(l, [&] { return !s_->blockConnect; });
        return s_->connectResult;
    }
    int StartReceive(const char*) override { return s_->startReceiveResult; }
    int Stop() override
    {
        s_->stopped = true;
        return 0;
    }
    int SetStreamParams(RtspTrack*, int) override { return 0; }
    // Fills one fixed description. StreamKeyAndUrl expects exactly these codec, frame-rate and
    // size values back from RTSP_GetSteamDescr.
    int GetDescr(RtspClientDescr* d) override
    {
        d->flags = 3;
        d->videoCodec = 1;
        d->audioCodec = 5;
        d->frameRate = 25;
        d->width = 352;
        d->height = 288;
        return 0;
    }
    int Describe() override { return s_->describeResult; }
    // Records whether the setup succeeded. Pop and WaitForData hand out nothing until setUp is
    // true, which holds back units pushed before a successful start.
    int SetupFirst() override
    {
        std::lock_guard<std::mutex> l(s_->mu);
        s_->setups++;
        s_->setUp = s_->setupResult == 0;
        s_->cv.notify_all();
        return s_->setupResult;
    }
    int GetStatus(int* status, int) override
    {
        std::lock_guard<std::mutex> l(s_->mu);
        *status = s_->status;
        return 0;
    }
    int GetVideoFrame(uint8_t* out, size_t cap, uint32_t* ts) override { return Pop(s_->video, out, cap, ts); }
    // With hasAudio false this returns RTSP_CLIENT_NO_HANDLER instead of reading the audio queue.
    int GetAudioFrame(uint8_t* out, size_t cap, uint32_t* ts) override
    {
        if (!s_->hasAudio) {
            return RTSP_CLIENT_NO_HANDLER;
        }
        return Pop(s_->audio, out, cap, ts);
    }
    // Returns once the stream is set up and either queue holds a unit, or when the timeout runs
    // out. Push and SetupFirst notify, so the wait can end early.
    void WaitForData(std::chrono::milliseconds timeout) override
    {
        std::unique_lock<std::mutex> l(s_->mu);
        s_->cv.wait_for(l, timeout, [&] { return s_->setUp && (!s_->video.empty() || !s_->audio.empty()); });
    }

private:
    // Returns 0 and leaves the queue untouched when it is empty or the stream is not set up. A
    // unit larger than cap is still taken off the queue and yields -1. Otherwise the bytes are
    // copied, ts is written and the byte count is returned.
    int Pop(std::deque<std::pair<std::vector<uint8_t>, uint32_t>>& q, uint8_t* out, size_t cap,
            uint32_t* ts)
    {
        std::lock_guard<std::mutex> l(s_->mu);
        if (q.empty() || !s_->setUp) {
            return 0;
        }
        auto unit = std::move(q.front());
        q.pop_front();
        if (unit.first.size() > cap) {
            return -1;
        }
        std::memcpy(out, unit.first.data(), unit.first.size());
        *ts = unit.second;
        return static_cast<int>(unit.first.size());
    }
    std::shared_ptr<FakeState> s_;
};

// One delivered unit as a callback saw it.
struct Got {
    int handle;
    int media;
    int nalType;
    uint32_t ts;
    std::vector<uint8_t> data;
    std::string devId;
};

// Gathers the units delivered to one caller. WaitFor returns false if fewer than n units have
// arrived within kHang.
struct Sink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Got> got;

    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, kHang, [&] { return got.size() >= n; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> l(mu);
        return got.size();
    }
};

// N is never used in the body; each N only yields a distinct function address. Tests can therefore
// open one stream with up to four different callbacks and close each one by its own pointer. The
// bytes are copied so they can be read after the call returns.
template <int N>
int STDCALL Collect(int handle, const LiveStreamId* id, const StreamFrameInfo* info, int media,
                    const uint8_t* data, int len, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> l(sink->mu);
    sink->got.push_back(
        {handle, media, info->nalType, info->timestamp, std::vector<uint8_t>(data, data + len), id->szDevId});
    sink->cv.notify_all();
    return 0;
}

class LiveTableTest : public ::testing::Test {
protected:
    // The 10 ms idle wait keeps the data threads responsive. The factory runs prepare_ on each new
    // state before making the client, so a script applies from the client's first call. It returns
    // nullptr when failFactory_ is set.
    void SetUp() override
    {
        RTSP_Stream_SDKInit();
        RtspStreamTable::Instance().SetIdleWait(10ms);
        RtspStreamTable::Instance().SetClientFactory([this](int index) -> IRtspClient* {
            std::lock_guard<std::mutex> l(mu_);
            if (failFactory_) {
                return nullptr;
            }
            auto s = std::make_shared<FakeState>();
            if (prepare_) {
                prepare_(*s);
            }
            // States are keyed by the factory's index, and State(handle) reads handle - 1. Handle
            // 1 therefore maps to index 0.
            states_[index] = s;
            return new FakeClient(s);
        });
    }
    // The table is a singleton, so every handle is closed with each of the four callbacks to keep
    // streams and data threads from carrying over into the next test. NOT_OPEN results are ignored
    // here.
    void TearDown() override
    {
        for (int h = 1; h <= RTSP_MAX_STREAMS; ++h) {
            for (auto cb : {&Collect<0>, &Collect<1>, &Collect<2>, &Collect<3>}) {
                RTSP_CloseLiveSteam(h, cb);
            }
        }
        RtspStreamTable::Instance().SetClientFactory(nullptr);
    }

    static LiveStreamId Id(const char* dev, int channel, int track)
    {
        LiveStreamId id{};
        std::snprintf(id.szDevId, sizeof id.szDevId, "%s", dev);
        id.channel = channel;
        id.trackId = track;
        std::snprintf(id.ip, sizeof id.ip, "127.0.0.1");
        id.port = 554;
        return id;
    }
    // For a handle the factory never served, operator[] inserts and returns an empty pointer.
    std::shared_ptr<FakeState> State(int handle)
    {
        std::lock_guard<std::mutex> l(mu_);
        return states_[handle - 1];
    }

    // mu_ guards states_ against the factory, which can run on another thread, as in the async
    // opens of ASlowOpenDoesNotHoldUpOtherStreams.
    std::mutex mu_;
    std::map<int, std::shared_ptr<FakeState>> states_;
    std::function<void(FakeState&)> prepare_;
    bool failFactory_ = false;
};

TEST_F(LiveTableTest, ThreeCallersShareAStreamAndAFourthIsRefused)
{
    Sink s0, s1, s2, s3;
    const LiveStreamId id = Id("cam-A", 1, 1);
    // -99 is a marker: h3 must keep it if the refused open writes nothing.
    int h0 = 0, h1 = 0, h2 = 0, h3 = -99;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &s0, &h0), 0);
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<1>, &s1, &h1), 0);
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<2>, &s2, &h2), 0);
    EXPECT_EQ(h0, h1);
    EXPECT_EQ(h0, h2);
    // A stream holds three callers, so the fourth open is refused with RTSP_ERR_APPLIERS_FULL.
    EXPECT_EQ(RTSP_OpenLiveSteam(&id, &Collect<3>, &s3, &h3), RTSP_ERR_APPLIERS_FULL);
    EXPECT_EQ(h3, -99) << "a refused caller gets no handle";
    // The others joined before the first start: that start sets the stream
    // up all the same, and each later start finds it set up.
    auto st = State(h0);
    EXPECT_EQ(RTSP_StartLiveSteam(h0), 0);
    EXPECT_TRUE(st->setUp) << "the stream was never set up";
    EXPECT_EQ(RTSP_StartLiveSteam(h1), 0);
    EXPECT_EQ(RTSP_StartLiveSteam(h2), 0);

    // The single unit must reach all three callbacks, each reporting the shared handle h0.
    st->Push(true, {0, 0, 0, 1, 0x65, 1, 2, 3}, 9000);
    ASSERT_TRUE(s0.WaitFor(1) && s1.WaitFor(1) && s2.WaitFor(1));
    EXPECT_EQ(s1.got[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 1, 2, 3}));
    EXPECT_EQ(s1.got[0].handle, h0);
    EXPECT_EQ(s1.got[0].devId, "cam-A");

    // A key that is no caller's changes nothing.
    EXPECT_EQ(RTSP_CloseLiveSteam(h0, &Collect<3>), 0);
    // The first caller leaves; the others go on, it hears nothing more.
    EXPECT_EQ(RTSP_CloseLiveSteam(h0, &Collect<0>), 0);
    // s0's count is checked after s1 and s2 have their second unit. By then a delivery to the
    // closed caller would already have happened.
    st->Push(true, {0, 0, 1, 0x41, 9}, 12600);
    ASSERT_TRUE(s1.WaitFor(2) && s2.WaitFor(2));
    EXPECT_EQ(s0.Count(), 1u);
    // Its place is free again for a new caller.
    int h3b = 0;
    // The freed place is taken again, and the handle stays the same entry.
    EXPECT_EQ(RTSP_OpenLiveSteam(&id, &Collect<3>, &s3, &h3b), 0);
    EXPECT_EQ(h3b, h0);

    int status = -1;
    EXPECT_EQ(RTSP_GetSteamStatus(h0, &status, 0), 0);
    EXPECT_EQ(RTSP_CloseLiveSteam(h0, &Collect<1>), 0);
    EXPECT_EQ(RTSP_CloseLiveSteam(h0, &Collect<2>), 0);
    // After two of the three remaining callers close, the client must still be held.
    EXPECT_FALSE(st->released);
    EXPECT_EQ(RTSP_CloseLiveSteam(h0, &Collect<3>), 0);
    // The last close ended the data thread and released the client.
    EXPECT_TRUE(st->released);
    EXPECT_TRUE(st->stopped);
    // After the last close the entry is gone. Status and close both answer NOT_OPEN.
    EXPECT_FALSE(RtspStreamTable::Instance().DataThreadRunning(h0));
    EXPECT_EQ(RTSP_GetSteamStatus(h0, &status, 0), RTSP_ERR_NOT_OPEN);
    EXPECT_EQ(RTSP_CloseLiveSteam(h0, &Collect<1>), RTSP_ERR_NOT_OPEN);
}

TEST_F(LiveTableTest, StreamKeyAndUrl)
{
    Sink s;
    int a = 0, b = 0, c = 0;
    // Keys differ by track (1 against 3) and by the case of the device id, so each open gets its
    // own entry. Streams a and c also differ in address.
    LiveStreamId live = Id("cam-B", 1, 1), rec = Id("cam-B", 1, 3), other = Id("CAM-B", 1, 1);
    std::snprintf(live.ip, sizeof live.ip, "10.1.2.3");
    ASSERT_EQ(RTSP_OpenLiveSteam(&live, &Collect<0>, &s, &a), 0);
    ASSERT_EQ(RTSP_OpenLiveSteam(&rec, &Collect<0>, &s, &b), 0);
    ASSERT_EQ(RTSP_OpenLiveSteam(&other, &Collect<0>, &s, &c), 0);
    EXPECT_NE(a, b) << "track 1 and 3 are two streams";
    EXPECT_NE(a, c) << "the camera id is compared with case";
    EXPECT_EQ(State(a)->url, "rtsp://10.1.2.3:554/live/1-1");
    EXPECT_EQ(State(b)->url, "rtsp://127.0.0.1:554/live/1-3");

    LiveStreamId given = Id("cam-C", 2, 1);
    // A URL given in the id reaches Connect as it stands.
    std::snprintf(given.url, sizeof given.url, "rtsp://127.0.0.1:8554/main");
    int d = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&given, &Collect<0>, &s, &d), 0);
    EXPECT_EQ(State(d)->url, "rtsp://127.0.0.1:8554/main");

    RtspStreamDescr descr;
    ASSERT_EQ(RTSP_GetSteamDescr(d, &descr), 0);
    EXPECT_STREQ(descr.szDevId, "cam-C");
    EXPECT_EQ(descr.channel, 2);
    EXPECT_EQ(descr.trackId, 1);
    EXPECT_EQ(descr.videoCodec, 1);
    EXPECT_EQ(descr.audioCodec, 5);
    EXPECT_EQ(descr.frameRate, 25);
    EXPECT_EQ(descr.width, 352);
}

TEST_F(LiveTableTest, HandlesThatNameNoOpenStream)
{
    int status = 0;
    RtspStreamDescr d;
    // The list holds handles out of range on both sides and in-range handles never opened; all
    // must answer NOT_OPEN. Stop is the one call that returns 0 for them.
    for (int h : {-1, 0, 1, 17, RTSP_MAX_STREAMS, RTSP_MAX_STREAMS + 1, 100000}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(RTSP_GetSteamStatus(h, &status, 0), RTSP_ERR_NOT_OPEN);
        EXPECT_EQ(RTSP_CloseLiveSteam(h, &Collect<0>), RTSP_ERR_NOT_OPEN);
        EXPECT_EQ(RTSP_GetSteamDescr(h, &d), RTSP_ERR_NOT_OPEN);
        EXPECT_EQ(RTSP_StartLiveSteam(h), RTSP_ERR_NOT_OPEN);
        EXPECT_EQ(RTSP_StopLiveSteam(h), 0);
    }
}

TEST_F(LiveTableTest, FailedOpensRollBack)
{
    struct Case {
        const char* name;
        std::function<void(FakeState&)> prepare;
        bool factoryFails;
        int expected;
    } cases[] = {
        {"no client", nullptr, true, RTSP_ERR_CLIENT},
        {"no connection", [](FakeState& s) { s.connectResult = -5; }, false, RTSP_ERR_CONNECT},
        {"no receive thread", [](FakeState& s) { s.startReceiveResult = -1; }, false, RTSP_ERR_THREAD},
        {"no description", [](FakeState& s) { s.describeResult = -1; }, false, RTSP_ERR_DESCRIBE},
        {"no H.264 video", [](FakeState& s) { s.describeResult = RTSP_CLIENT_NO_H264; }, false, RTSP_ERR_NO_VIDEO},
    };
    Sink s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the factory script before its open. Every failed open takes and gives
        // back entry 1, which is why State(1) names its client.
        prepare_ = c.prepare;
        failFactory_ = c.factoryFails;
        const LiveStreamId id = Id("cam-F", 1, 1);
        int h = 0;
        EXPECT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &s, &h), c.expected);
        // When the factory fails there is no client to release, so the check applies only to the
        // other cases.
        if (!c.factoryFails) {
            EXPECT_TRUE(State(1)->released) << "the client is released";
        }
        int status = 0;
        EXPECT_EQ(RTSP_GetSteamStatus(1, &status, 0), RTSP_ERR_NOT_OPEN);
        EXPECT_EQ(RTSP_CloseLiveSteam(1, &Collect<0>), RTSP_ERR_NOT_OPEN);
    }
    // The entry is taken again by the next open.
    prepare_ = nullptr;
    failFactory_ = false;
    const LiveStreamId id = Id("cam-F", 1, 1);
    int h = 0;
    // After five failed opens, handle 1 is free and is handed out again.
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &s, &h), 0);
    EXPECT_EQ(h, 1);

    // A null callback never takes an entry, nor joins one.
    int h2 = 0;
    const LiveStreamId fresh = Id("cam-G", 1, 1);
    // Both the new key and the already open key are refused. cam-G then gets handle 2, which shows
    // the refusals took no entry.
    EXPECT_EQ(RTSP_OpenLiveSteam(&fresh, nullptr, nullptr, &h2), RTSP_ERR_NO_CALLBACK);
    EXPECT_EQ(RTSP_OpenLiveSteam(&id, nullptr, nullptr, &h2), RTSP_ERR_NO_CALLBACK);
    EXPECT_EQ(RTSP_OpenLiveSteam(&fresh, &Collect<0>, &s, &h2), 0);
    EXPECT_EQ(h2, 2);
}

TEST_F(LiveTableTest, TableHoldsTwoHundredStreams)
{
    Sink s;
    // Handles are handed out in order, from 1 up to RTSP_MAX_STREAMS.
    for (int i = 0; i < RTSP_MAX_STREAMS; ++i) {
        const std::string dev = "cam-" + std::to_string(i);
        const LiveStreamId id = Id(dev.c_str(), 1, 1);
        int h = 0;
        ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &s, &h), 0);
        EXPECT_EQ(h, i + 1);
    }
    const LiveStreamId extra = Id("cam-extra", 1, 1);
    int h = 0;
    EXPECT_EQ(RTSP_OpenLiveSteam(&extra, &Collect<0>, &s, &h), RTSP_ERR_TABLE_FULL);
    // Closing stream 57's only caller frees just that entry, so the extra open lands on handle 57.
    EXPECT_EQ(RTSP_CloseLiveSteam(57, &Collect<0>), 0);
    EXPECT_EQ(RTSP_OpenLiveSteam(&extra, &Collect<0>, &s, &h), 0);
    EXPECT_EQ(h, 57);
}

TEST_F(LiveTableTest, FailedStartEndsTheThreadsButKeepsTheHandle)
{
    // A failing SetupFirst makes the start fail with RTSP_ERR_NO_TRACK.
    prepare_ = [](FakeState& s) { s.setupResult = -1; };
    Sink s;
    const LiveStreamId id = Id("cam-S", 1, 1);
    int h = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &s, &h), 0);
    EXPECT_EQ(RTSP_StartLiveSteam(h), RTSP_ERR_NO_TRACK);
    EXPECT_TRUE(State(h)->released);
    EXPECT_FALSE(RtspStreamTable::Instance().DataThreadRunning(h));
    int status = 0;
    // The handle still answers after the failed start, with BROKEN status, while the description
    // call reports NO_TRACK.
    EXPECT_EQ(RTSP_GetSteamStatus(h, &status, 0), 0);
    EXPECT_EQ(status, RTSP_STATUS_BROKEN);
    RtspStreamDescr d;
    EXPECT_EQ(RTSP_GetSteamDescr(h, &d), RTSP_ERR_NO_TRACK);
    // Not shared: a new caller gets a stream of its own.
    prepare_ = nullptr;
    int h2 = 0;
    // A new caller of the same key gets a different handle instead of joining the failed stream.
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<1>, &s, &h2), 0);
    EXPECT_NE(h2, h);
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &Collect<0>), 0);
    EXPECT_EQ(RTSP_GetSteamStatus(h, &status, 0), RTSP_ERR_NOT_OPEN);
}

TEST_F(LiveTableTest, ASlowOpenDoesNotHoldUpOtherStreams)
{
    Sink s;
    const LiveStreamId fast = Id("cam-fast", 1, 1);
    int hf = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&fast, &Collect<0>, &s, &hf), 0);

    prepare_ = [](FakeState& st) { st.blockConnect = true; };
    const LiveStreamId slow = Id("cam-slow", 1, 1);
    int hs = 0;
    auto opening = std::async(std::launch::async, [&] { return RTSP_OpenLiveSteam(&slow, &Collect<0>, &s, &hs); });
    std::shared_ptr<FakeState> st;
    // Polls for index 1, the slow stream's client. The fast stream was already served at index 0.
    for (auto until = std::chrono::steady_clock::now() + kHang; !st && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1ms);
        std::lock_guard<std::mutex> l(mu_);
        if (states_.count(1)) {
            st = states_[1];
        }
    }
    ASSERT_TRUE(st);
    {
        std::unique_lock<std::mutex> l(st->mu);
        // Once inConnect is true, the open is held inside Connect and the status calls below run
        // while it blocks.
        ASSERT_TRUE(st->cv.wait_for(l, kHang, [&] { return st->inConnect; }));
    }
    // The slow camera is connecting: the other stream answers meanwhile.
    int status = -1;
    EXPECT_EQ(RTSP_GetSteamStatus(hf, &status, 0), 0);
    // Handle 2 is the slow stream's entry. It is not reported open while its open is still
    // running.
    EXPECT_EQ(RTSP_GetSteamStatus(2, &status, 0), RTSP_ERR_NOT_OPEN) << "not open until the open returns";
    // A second caller of the slow stream waits for its open and then joins.
    prepare_ = nullptr;
    int hj = 0;
    // prepare_ is cleared first, so a client made for the joiner would not block. The joiner's
    // handle must still equal hs.
    auto joining = std::async(std::launch::async, [&] { return RTSP_OpenLiveSteam(&slow, &Collect<1>, &s, &hj); });
    // A close of another stream must also complete while the slow open blocks.
    EXPECT_EQ(RTSP_CloseLiveSteam(hf, &Collect<0>), 0);
    {
        std::lock_guard<std::mutex> l(st->mu);
        st->blockConnect = false;
        st->cv.notify_all();
    }
    ASSERT_EQ(opening.wait_for(kHang), std::future_status::ready);
    ASSERT_EQ(joining.wait_for(kHang), std::future_status::ready);
    EXPECT_EQ(opening.get(), 0);
    EXPECT_EQ(joining.get(), 0);
    // Both opens finished, and the joiner shares the handle of the open it waited for.
    EXPECT_EQ(hs, hj);
}

// A callback that blocks until released, to catch a close that does not
// wait for it.
struct Blocker {
    // inside is set when the first call starts waiting. finished is set only after the release and
    // a 20 ms sleep. calls counts every entry, including later ones, which return at once once
    // release is set.
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
};

int STDCALL BlockingCallback(int, const LiveStreamId*, const StreamFrameInfo*, int, const uint8_t*, int,
                             void* user)
{
    auto* b = static_cast<Blocker*>(user);
    b->calls++;
    std::unique_lock<std::mutex> l(b->mu);
    if (!b->release) {
        b->inside = true;
        b->cv.notify_all();
        b->cv.wait(l, [&] { return b->release; });
        std::this_thread::sleep_for(20ms);  // widen the window a late close would hit
        b->finished = true;
    }
    return 0;
}

TEST_F(LiveTableTest, CloseReturnsOnlyAfterTheCallbackAndTheDataThreadEnded)
{
    // The close is tried with the blocking caller either sharing the stream with a second caller
    // or being its only caller.
    for (bool last : {false, true}) {
        SCOPED_TRACE(last ? "last caller" : "one of two callers");
        Blocker b;
        Sink other;
        const LiveStreamId id = Id(last ? "cam-L1" : "cam-L2", 1, 1);
        int h = 0, h2 = 0;
        ASSERT_EQ(RTSP_OpenLiveSteam(&id, &BlockingCallback, &b, &h), 0);
        if (!last) {
            ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<1>, &other, &h2), 0);
        }
        ASSERT_EQ(RTSP_StartLiveSteam(h), 0);
        State(h)->Push(true, {0, 0, 0, 1, 0x67}, 1);
        {
            std::unique_lock<std::mutex> l(b.mu);
            ASSERT_TRUE(b.cv.wait_for(l, kHang, [&] { return b.inside; }));
        }
        auto closing = std::async(std::launch::async, [&] {
            const int r = RTSP_CloseLiveSteam(h, &BlockingCallback);
            // finished is read right after the close returns. True means the callback had already
            // ended by then.
            return std::make_pair(r, b.finished.load());
        });
        // The 50 ms timeout shows the close is still blocked while the callback waits for its
        // release.
        EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout);
        {
            std::lock_guard<std::mutex> l(b.mu);
            b.release = true;
            b.cv.notify_all();
        }
        ASSERT_EQ(closing.wait_for(kHang), std::future_status::ready);
        auto [r, finishedBeforeReturn] = closing.get();
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(finishedBeforeReturn) << "close returned while the callback still ran";
        // The data thread keeps running only while the other caller is still on the stream.
        EXPECT_EQ(RtspStreamTable::Instance().DataThreadRunning(h), !last);
        // No call after the close returned.
        const int calls = b.calls;
        if (!last) {
            State(h)->Push(true, {0, 0, 0, 1, 0x41}, 2);
            ASSERT_TRUE(other.WaitFor(2));
            EXPECT_EQ(b.calls, calls);
            EXPECT_EQ(RTSP_CloseLiveSteam(h, &Collect<1>), 0);
        }
    }
}

TEST_F(LiveTableTest, FrameInformationAndNoPacingCap)
{
    Sink s;
    const LiveStreamId id = Id("cam-I", 1, 1);
    int h = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &s, &h), 0);
    ASSERT_EQ(RTSP_StartLiveSteam(h), 0);
    // The first byte after the start code, masked with 0x1F, gives nalType. For example, 0x67
    // gives 7 and 0x41 gives 1. Audio repeats the last video value, or -1 before any video.
    auto st = State(h);
    // Audio before any video carries nalType -1.
    st->Push(false, {0xd5, 0xd5}, 800);
    ASSERT_TRUE(s.WaitFor(1));
    EXPECT_EQ(s.got[0].media, RTSP_MEDIA_AUDIO);
    EXPECT_EQ(s.got[0].nalType, -1);
    EXPECT_EQ(s.got[0].ts, 800u);
    st->Push(true, {0, 0, 0, 1, 0x67, 0x42}, 3000);
    ASSERT_TRUE(s.WaitFor(2));
    st->Push(false, {0xd5}, 960);
    ASSERT_TRUE(s.WaitFor(3));
    EXPECT_EQ(s.got[1].nalType, 7);
    EXPECT_EQ(s.got[1].ts, 3000u);
    EXPECT_EQ(s.got[2].media, RTSP_MEDIA_AUDIO);
    EXPECT_EQ(s.got[2].nalType, 7) << "audio carries the last video unit's type";
    EXPECT_EQ(s.got[2].ts, 960u);

    // A burst larger than a second's worth of the old 100-a-second pacing
    // is handed on without idle waits in between: with a 1 s idle wait, a
    // paced thread would need minutes.
    RtspStreamTable::Instance().SetIdleWait(1000ms);
    const LiveStreamId id2 = Id("cam-J", 1, 1);
    int h2 = 0;
    Sink s2;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id2, &Collect<1>, &s2, &h2), 0);
    ASSERT_EQ(RTSP_StartLiveSteam(h2), 0);
    {
        auto st2 = State(h2);
        std::lock_guard<std::mutex> l(st2->mu);
        // All 2000 units are queued under one lock and signalled once. Byte 4 of each unit holds
        // the low byte of its index, to check their order.
        for (int i = 0; i < 2000; ++i) {
            st2->video.emplace_back(std::vector<uint8_t>{0, 0, 1, 0x41, static_cast<uint8_t>(i)}, i);
        }
        st2->cv.notify_all();
    }
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(s2.WaitFor(2000));
    // 15 s is the bound: with the 1 s idle wait in force, a thread that waited between units would
    // overrun it by far.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(s2.got[i].data[4], static_cast<uint8_t>(i));
        ASSERT_EQ(s2.got[i].nalType, 1);
    }
}

// Two callers may use the same callback (with their own user data). A close
// by one of them, made while the other is still joining, takes the closing
// caller's own place, not the joining one's: each unit then reaches the
// callback once, for the caller that is left.
TEST_F(LiveTableTest, ACloseWhileAnotherCallerJoinsTakesItsOwnPlace)
{
    Sink x, staying, leaving;
    const LiveStreamId id = Id("cam-R1", 1, 1);
    int h = 0, hl = 0, hs = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &x, &h), 0);
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<1>, &leaving, &hl), 0);  // second place
    ASSERT_EQ(RTSP_StartLiveSteam(h), 0);
    ASSERT_EQ(RTSP_CloseLiveSteam(h, &Collect<0>), 0);  // the first place is free again
    // The hook runs inside the join, just after the caller's place is taken. At that moment two
    // places hold Collect<1>: leaving's and staying's.
    RtspStreamTable::Hooks hooks;
    hooks.joinPlaceTaken = [&](int handle) { EXPECT_EQ(RTSP_CloseLiveSteam(handle, &Collect<1>), 0); };
    RtspStreamTable::Instance().SetHooks(hooks);
    const int joined = RTSP_OpenLiveSteam(&id, &Collect<1>, &staying, &hs);  // takes the first place
    // The hooks are cleared right after the join, so later opens and closes do not fire them.
    RtspStreamTable::Instance().SetHooks({});
    ASSERT_EQ(joined, 0);
    EXPECT_EQ(hs, h);

    State(h)->Push(true, {0, 0, 0, 1, 0x41, 7}, 1);
    State(h)->Push(true, {0, 0, 0, 1, 0x41, 8}, 2);
    ASSERT_TRUE(staying.WaitFor(2));
    EXPECT_EQ(staying.Count(), 2u) << "each unit once";
    EXPECT_EQ(leaving.Count(), 0u) << "the caller that closed still hears the stream";
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &Collect<1>), 0);
    EXPECT_FALSE(RtspStreamTable::Instance().DataThreadRunning(h)) << "the last caller's close ends the stream";
}

// A caller whose close is still on its way out when the other callers end
// the stream and a new stream takes the entry: its close leaves the new
// stream's places alone.
TEST_F(LiveTableTest, ALateCloseLeavesANewStreamInTheSameEntryAlone)
{
    Sink first, second, fresh;
    const LiveStreamId id = Id("cam-R2", 1, 1), other = Id("cam-R3", 1, 1);
    int h = 0, h2 = 0, hn = 0;
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<0>, &first, &h), 0);  // place 0
    ASSERT_EQ(RTSP_OpenLiveSteam(&id, &Collect<1>, &second, &h2), 0);
    ASSERT_EQ(RTSP_StartLiveSteam(h), 0);
    RtspStreamTable::Hooks hooks;
    // This runs inside the first close, once its place is marked. It clears the hooks first so the
    // nested close and open do not run it again. It then ends the stream and opens cam-R3, which
    // is expected to take the same entry.
    hooks.closePlaceMarked = [&](int handle) {
        RtspStreamTable::Instance().SetHooks({});
        EXPECT_EQ(RTSP_CloseLiveSteam(handle, &Collect<1>), 0);  // the last caller: the stream ends
        EXPECT_EQ(RTSP_OpenLiveSteam(&other, &Collect<2>, &fresh, &hn), 0);
        EXPECT_EQ(RTSP_StartLiveSteam(hn), 0);
    };
    RtspStreamTable::Instance().SetHooks(hooks);
    EXPECT_EQ(RTSP_CloseLiveSteam(h, &Collect<0>), 0);
    RtspStreamTable::Instance().SetHooks({});
    // hn equal to h shows that the late close finished while a new stream held that entry.
    ASSERT_EQ(hn, h) << "the new stream took the same entry";

    State(hn)->Push(true, {0, 0, 0, 1, 0x65, 1}, 1);
    ASSERT_TRUE(fresh.WaitFor(1)) << "the new stream's caller lost its place";
    EXPECT_EQ(RTSP_CloseLiveSteam(hn, &Collect<2>), 0);
    EXPECT_FALSE(RtspStreamTable::Instance().DataThreadRunning(hn)) << "the new stream outlived its only caller";
    int status = 0;
    EXPECT_EQ(RTSP_GetSteamStatus(hn, &status, 0), RTSP_ERR_NOT_OPEN);
}

TEST(StrevaNalTypeTest, ReadsTheTypeBehindTheStartCode)
{
    // The type is the byte after a three- or four-byte start code, masked with 0x1F. For example,
    // 0x65 gives 5 and 0x68 gives 8. A missing start code, or nothing after it, gives -1.
    struct {
        std::vector<uint8_t> unit;
        int type;
    } cases[] = {
        {{0, 0, 0, 1, 0x65, 0x88}, 5}, {{0, 0, 0, 1, 0x67}, 7}, {{0, 0, 1, 0x68, 1}, 8},
        {{0, 0, 1, 0x06}, 6},          {{0, 0, 0, 1}, -1},      {{0, 0, 1}, -1},
        {{1, 2, 3, 4, 5}, -1},         {{}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StrevaNalType(c.unit.data(), static_cast<int>(c.unit.size())), c.type);
    }
}

}  // namespace
