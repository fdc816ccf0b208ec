// Live stream requests on both sides: an application stream center and a
// device stream center wired back to back through the peer message
// dispatcher (each write is dispatched on the other side at once).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_msgs.h"
#include "msg_fake_host.h"
#include "p2p_stream.h"
#include "p2p_stream_send.h"
#include "stream_injector.h"

using namespace streamtest;

namespace {

const char* kCam = "CAM-7";
const char* kApp = "app-1";

// One side: the fake host with the live-stream hooks sent to its center and
// its writes dispatched on the other side.
class LoopHost : public FakeMsgHost {
public:
    LoopHost(uint32_t role, const char* self) : FakeMsgHost(role), self_(self) {}
    int MsgWrite(const char* peer, const uint8_t* data, uint32_t len) override {
        int r = FakeMsgHost::MsgWrite(peer, data, len);
        if (r > 0 && other && !drop_writes) p2p_dispatch_peer_data(*other, self_.c_str(), data, len);
        return r;
    }
    bool OnStreamRequest(const char* peer, const uint8_t* req, uint32_t sub) override {
        return center->OnStreamRequest(peer, req, sub);
    }
    void OnStreamAccepted(const char* peer, uint32_t ch, uint32_t tr) override { center->OnStreamAccepted(peer, ch, tr); }
    void OnMediaPacket(const char* peer, uint32_t kind, uint32_t ch, uint32_t tr, const uint8_t* d,
                       uint32_t n) override {
        center->OnMediaPacket(peer, kind, ch, tr, d, n);
    }
    void OnStreamClosed(const char* peer, const uint8_t* req, uint32_t len) override {
        center->OnStreamClosed(peer, req, len);
    }
    std::vector<uint8_t> LocalStreamDescr() override {
        void* a = nullptr;
        int n = center->GetLocalStreamDescr(&a);
        std::vector<uint8_t> out;
        if (n > 0) out.assign(static_cast<uint8_t*>(a), static_cast<uint8_t*>(a) + n * kStreamWireDescrLen);
        std::free(a);
        return out;
    }
    void OnStreamDescr(const char* peer, const uint8_t* b, uint32_t n) override { center->OnStreamDescr(peer, b, n); }
    void RemovePeerFromStreams(const char* peer) override { center->RemovePeerFromStreams(peer); }
    size_t WrittenOf(uint32_t type) const {
        size_t n = 0;
        for (auto& w : written) n += w.head.type == type;
        return n;
    }

    std::string self_;
    IP2pMsgHost* other = nullptr;
    P2pStreamCenter* center = nullptr;
    bool drop_writes = false;
};

P2pStreamDescr_S Descr(uint32_t channel, uint32_t track, uint8_t spslen = 4) {
    P2pStreamDescr_S d{};
    std::snprintf(d.devid, sizeof d.devid, "%s", kCam);
    d.channel = channel;
    d.trackid = track;
    d.audio_en = 1;
    d.aud_track = 24;
    d.vframeRate = 25;
    d.vBitRate = 1000000 + channel;
    d.videoWidth = channel ? 640 : 1280;
    d.videoHeight = channel ? 360 : 720;
    d.spslen = spslen;
    for (uint8_t i = 0; i < spslen; ++i) d.sps[i] = uint8_t(0x67 + i);
    d.ppslen = 2;
    d.pps[0] = 0x68;
    d.pps[1] = 0xce;
    d.streamNumber = 40 + channel;
    return d;
}

struct Frame {
    uint32_t stream;
    uint32_t kind;
    size_t len;
    void* user;
};

class LiveRequests : public ::testing::Test {
protected:
    LiveRequests() : app(P2P_ROLE_APP, kApp), dev(P2P_ROLE_DEVICE, kCam) {
        P2pStreamOptions o;
        o.descr_wait_ms = 2000;
        o.switch_pause_ms = 0;
        o.task_env.start_threads = false;
        app_center.reset(new P2pStreamCenter(app, app_lock, "tester", o));
        dev_center.reset(new P2pStreamCenter(dev, dev_lock, "camera", o, [this](uint32_t ev, const uint8_t*, uint32_t n) {
            events.push_back({ev, n});
        }));
        app.center = app_center.get();
        dev.center = dev_center.get();
        app.other = &dev;
        dev.other = &app;
        std::vector<P2pStreamDescr_S> offer = {Descr(0, 3), Descr(1, 4)};
        EXPECT_EQ(0, dev_center->SetupStreamRes(2, offer.data()));
        handles = {offer[0].streamHandle, offer[1].streamHandle};
    }
    ~LiveRequests() override {
        app_center.reset();
        dev_center.reset();
    }

    static int32_t STDCALL OnFrame(uint32_t stream, const P2pStreamDescr_S*, const P2pFrameHead_S*, uint32_t kind,
                                   const uint8_t*, uint32_t len, void* user) {
        auto* self = static_cast<LiveRequests*>(user ? user : nullptr);
        (void)self;
        std::lock_guard<std::mutex> lk(g_mu);
        g_frames.push_back({stream, kind, len, user});
        return 0;
    }

    int Describe(uint32_t room = 2) {
        uint32_t count = 0;
        std::vector<P2pStreamDescr_S> out(room);
        return app_center->GetStreamDescr(kCam, &count, out.data(), room);
    }
    int Open(uint32_t channel, uint32_t track, void* user = nullptr, const char* pw = "pw") {
        P2pStreamDescr_S req = Descr(channel, track);
        return app_center->OpenStream(kCam, &req, &LiveRequests::OnFrame, user, nullptr, pw, 1);
    }
    uint32_t Status(uint32_t channel, uint32_t track) {
        P2pStreamDescr_S req = Descr(channel, track);
        uint32_t st = 0;
        return app_center->GetStreamStatus(&req, &st) == 0 ? st : 0;
    }

    CsLock app_lock, dev_lock;
    LoopHost app, dev;
    std::unique_ptr<P2pStreamCenter> app_center, dev_center;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    std::vector<uint32_t> handles;
    static std::mutex g_mu;
    static std::vector<Frame> g_frames;
};
std::mutex LiveRequests::g_mu;
std::vector<Frame> LiveRequests::g_frames;

TEST_F(LiveRequests, DescriptionsComeBackWithinTheCallersRoom) {
    // Room for one: the second description is not written, the guard record stays.
    std::vector<P2pStreamDescr_S> out(2);
    std::memset(out.data(), 0xAB, sizeof(P2pStreamDescr_S) * 2);
    uint32_t count = 0;
    ASSERT_EQ(0, app_center->GetStreamDescr(kCam, &count, out.data(), 1));
    EXPECT_EQ(1u, count);
    EXPECT_STREQ(kCam, out[0].devid);
    EXPECT_EQ(3u, +out[0].trackid);
    EXPECT_EQ(1280u, +out[0].videoWidth);
    EXPECT_EQ(4u, +out[0].spslen);
    EXPECT_EQ(0xABu, reinterpret_cast<uint8_t*>(&out[0])[80]) << "the digest area is left as it was";
    for (size_t i = 0; i < sizeof(P2pStreamDescr_S); ++i)
        ASSERT_EQ(0xAB, reinterpret_cast<uint8_t*>(&out[1])[i]) << "byte " << i;

    // Both descriptions fit in room for two; Open needs only the cache.
    ASSERT_EQ(0, app_center->GetStreamDescr(kCam, &count, out.data(), 2));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(4u, +out[1].trackid);
    EXPECT_EQ(360u, +out[1].videoHeight);
}

TEST_F(LiveRequests, AnAnswerOfEightDescriptionsGivesSix) {
    app.other = nullptr;  // the camera's answer is made by hand
    std::vector<uint8_t> body(8 * kStreamWireDescrLen);
    for (uint32_t i = 0; i < 8; ++i) {
        P2pStreamDescr_S d = Descr(i % 2, 3 + i);
        std::memcpy(body.data() + i * kStreamWireDescrLen, &d, 80);
        std::memcpy(body.data() + i * kStreamWireDescrLen + 80, reinterpret_cast<uint8_t*>(&d) + 116, 71);
    }
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        p2p_dispatch_peer_data(app, kCam, wire_msg(P2P_MSG_STREAM_RESP_DESCR, body).data(),
                               uint32_t(body.size() + P2P_MSG_HEAD_LEN));
    });
    std::vector<P2pStreamDescr_S> out(6);
    uint32_t count = 0;
    EXPECT_EQ(0, app_center->GetStreamDescr(kCam, &count, out.data(), 6));
    answer.join();
    EXPECT_EQ(6u, count);
    EXPECT_EQ(8u, +out[5].trackid);
}

TEST_F(LiveRequests, NoAnswerGivesMinusOne) {
    dev.drop_writes = true;
    app.other = nullptr;
    uint32_t count = 9;
    P2pStreamDescr_S out[2];
    EXPECT_EQ(P2P_ERR_FAILED, app_center->GetStreamDescr(kCam, &count, out, 2));
}

TEST_F(LiveRequests, OpenStatusCloseDriveTheState) {
    // Without a description the stream cannot be opened.
    EXPECT_EQ(P2P_ERR_FAILED, Open(0, 3));
    EXPECT_EQ(0u, app.WrittenOf(P2P_MSG_STREAM_REQ));
    ASSERT_EQ(0, Describe());

    // The device does not answer yet: state 2.
    app.drop_writes = true;
    ASSERT_EQ(0, Open(0, 3));
    EXPECT_EQ(kStreamRequested, Status(0, 3));
    EXPECT_EQ(1u, app.WrittenOf(P2P_MSG_STREAM_REQ));
    // The request carries the digest of the password and the trackid, and resolution + 10.
    const MsgWritten& w = app.written.back();
    EXPECT_EQ(11u, w.head.subcmd);
    EXPECT_EQ(kStreamReqLen, w.body.size());
    EXPECT_STREQ("d<pw:3>", reinterpret_cast<const char*>(w.body.data() + 80));

    // Requested again: sent again, still one record; this time the device answers.
    app.drop_writes = false;
    ASSERT_EQ(0, Open(0, 3));
    EXPECT_EQ(2u, app.WrittenOf(P2P_MSG_STREAM_REQ));
    EXPECT_EQ(1u, app_center->StreamCount());
    EXPECT_EQ(kStreamAccepted, Status(0, 3));
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(2u, events[0].first);

    // Accepted: opening again sends nothing.
    ASSERT_EQ(0, Open(0, 3));
    EXPECT_EQ(2u, app.WrittenOf(P2P_MSG_STREAM_REQ));

    // The device has the application as receiver of the main stream.
    P2pStreamDescr_S main = Descr(0, 3);
    auto local = dev_center->FindRecord(&main);
    ASSERT_TRUE(local);
    EXPECT_EQ(kStreamAccepted, local->state.load());
    EXPECT_EQ(1u, local->receiver_count);
    EXPECT_STREQ(kApp, local->receivers[0].peer);

    P2pStreamDescr_S req = Descr(0, 3);
    EXPECT_EQ(0, app_center->RemoteCloseStream(kCam, &req));
    uint32_t st = 0;
    EXPECT_EQ(P2P_ERR_FAILED, app_center->GetStreamStatus(&req, &st));
    EXPECT_EQ(1u, app.WrittenOf(P2P_MSG_STREAM_CLOSE));
    // The device's stream lost its only receiver.
    EXPECT_EQ(kStreamRequested, local->state.load());
    EXPECT_EQ(0u, local->receiver_count);
    // Closing what is not open fails and sends nothing.
    EXPECT_EQ(P2P_ERR_FAILED, app_center->RemoteCloseStream(kCam, &req));
    EXPECT_EQ(1u, app.WrittenOf(P2P_MSG_STREAM_CLOSE));
}

TEST_F(LiveRequests, RefusedPasswordLeavesTheStreamRequested) {
    dev.check_result = -1;
    ASSERT_EQ(0, Describe());
    ASSERT_EQ(0, Open(0, 3));
    EXPECT_EQ(kStreamRequested, Status(0, 3));
    EXPECT_TRUE(events.empty());
}

TEST_F(LiveRequests, SwitchKeepsTheCallbackOfTheStreamItReplaces) {
    P2pStreamDescr_S third = Descr(1, 5);
    ASSERT_EQ(0, dev_center->SetupStreamRes(1, &third));
    ASSERT_EQ(0, Describe(3));
    int first_user = 1, second_user = 2;
    ASSERT_EQ(0, Open(0, 3, &first_user));   // the client's first stream callback
    ASSERT_EQ(0, Open(1, 4, &second_user));

    // Same trackid: nothing happens.
    P2pStreamDescr_S from = Descr(1, 4), same = Descr(1, 4), to = Descr(1, 5);
    EXPECT_EQ(0, app_center->SwitchStream(kCam, &from, &same, "pw", 1));
    EXPECT_EQ(2u, app_center->StreamCount());
    EXPECT_EQ(0u, app.WrittenOf(P2P_MSG_STREAM_CLOSE));

    ASSERT_EQ(0, app_center->SwitchStream(kCam, &from, &to, "pw", 1));
    EXPECT_EQ(1u, app.WrittenOf(P2P_MSG_STREAM_CLOSE));
    EXPECT_FALSE(app_center->FindRecord(&from));
    auto rec = app_center->FindRecord(&to);
    ASSERT_TRUE(rec);
    EXPECT_EQ(&second_user, rec->user) << "the new stream goes to the caller of the stream it replaces";
    EXPECT_EQ(kStreamAccepted, Status(1, 5));
    EXPECT_EQ(kStreamAccepted, Status(0, 3));
}

TEST(LiveRequestsAlone, SwitchBeforeAnyOpenFails) {
    LoopHost h(P2P_ROLE_APP, kApp);
    CsLock lock;
    P2pStreamOptions o;
    o.switch_pause_ms = 0;
    P2pStreamCenter c(h, lock, "tester", o);
    h.center = &c;
    P2pStreamDescr_S a = Descr(0, 3), b = Descr(1, 4);
    EXPECT_EQ(P2P_ERR_FAILED, c.SwitchStream(kCam, &a, &b, "pw", 1));
    EXPECT_EQ(0u, h.WrittenOf(P2P_MSG_STREAM_CLOSE));
    EXPECT_EQ(0u, h.WrittenOf(P2P_MSG_STREAM_REQ));
}

TEST_F(LiveRequests, DeviceSideResources) {
    // The offered streams have handles and answer the description request.
    ASSERT_NE(0u, handles[0]);
    ASSERT_NE(handles[0], handles[1]);
    void* arr = nullptr;
    ASSERT_EQ(2, dev_center->GetLocalStreamDescr(&arr));
    const uint8_t* w = static_cast<const uint8_t*>(arr);
    P2pStreamDescr_S d0 = Descr(0, 3);
    EXPECT_EQ(0, std::memcmp(w, &d0, 80));
    EXPECT_EQ(0, std::memcmp(w + 80, reinterpret_cast<uint8_t*>(&d0) + 116, 71));
    EXPECT_EQ(0u, p2p_le32(w + 151));
    std::free(arr);

    // Offering the same stream again hands back the same handle.
    P2pStreamDescr_S again = Descr(0, 3);
    ASSERT_EQ(0, dev_center->SetupStreamRes(1, &again));
    EXPECT_EQ(handles[0], +again.streamHandle);

    P2pStreamDescr_S upd = Descr(1, 4);
    upd.vBitRate = 77;
    EXPECT_EQ(0, dev_center->UpdateStreamRes(&upd));
    EXPECT_EQ(77u, +dev_center->FindRecord(&upd)->descr.vBitRate);
    P2pStreamDescr_S none = Descr(5, 9);
    EXPECT_EQ(P2P_ERR_NO_OBJECT, dev_center->UpdateStreamRes(&none));

    uint8_t frame[16] = {0, 0, 0, 1, 0x65};
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, dev_center->InputFrameData(0, 1, 16, frame, 0, 0, 1));
    EXPECT_EQ(P2P_ERR_NO_LOCAL_STREAM, dev_center->InputFrameData(12345, 1, 16, frame, 0, 0, 1));
    EXPECT_EQ(0, dev_center->InputFrameData(handles[0], 1, 16, frame, 40000, 0, 1));

    EXPECT_EQ(0, dev_center->ReleaseStreamRes(handles[1]));
    EXPECT_EQ(P2P_ERR_FAILED, dev_center->ReleaseStreamRes(handles[1]));
    EXPECT_EQ(1, dev_center->GetLocalStreamDescr(&arr));
    std::free(arr);
}

TEST_F(LiveRequests, DeviceTakesAtMostEightReceivers) {
    P2pStreamDescr_S req = Descr(0, 3);
    uint8_t body[kStreamReqLen];
    std::memcpy(body, &req, kStreamReqLen);
    for (int i = 0; i < 10; ++i) {
        std::string peer = "peer-" + std::to_string(i);
        EXPECT_TRUE(dev_center->OnStreamRequest(peer.c_str(), body, 11));
    }
    auto rec = dev_center->FindRecord(&req);
    EXPECT_EQ(8u, rec->receiver_count);
    EXPECT_EQ(1u, events.size()) << "the application hears of the first receiver";
    StreamSender* sender = rec->task->sender();
    ASSERT_NE(nullptr, sender);
    EXPECT_EQ(8, sender->ActivePeers()) << "each receiver has a send slot";
    // A peer that closes the stream leaves the send path at once.
    dev_center->OnStreamClosed("peer-0", body, kStreamReqLen);
    EXPECT_EQ(7u, rec->receiver_count);
    EXPECT_EQ(7, sender->ActivePeers());
    EXPECT_EQ(-1, sender->SlotOf("peer-0"));
    // A session that closes takes its receiver with it; the last one turns the stream back to 2.
    for (int i = 1; i < 8; ++i) dev_center->RemovePeerFromStreams(("peer-" + std::to_string(i)).c_str());
    EXPECT_EQ(0u, rec->receiver_count);
    EXPECT_EQ(0, sender->ActivePeers());
    EXPECT_EQ(kStreamRequested, rec->state.load());
    // A peer that comes back gets a slot again.
    EXPECT_TRUE(dev_center->OnStreamRequest("peer-3", body, 11));
    EXPECT_EQ(1, sender->ActivePeers());
}

// ---------------------------------------------------------------- the callback's contract

class LiveCallbacks : public LiveRequests {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Describe());
    }
    // Sends one media message from the camera to the application.
    void Media(const Packet& p, uint32_t channel = 0, uint32_t track = 3) {
        std::vector<uint8_t> body(80, 0);
        std::memcpy(body.data(), kCam, std::strlen(kCam));
        p2p_put_be32(body.data() + 64, channel);
        p2p_put_be32(body.data() + 68, track);
        body.insert(body.end(), p.bytes.begin(), p.bytes.end());
        auto m = wire_msg(p.cls == 2 ? P2P_MSG_MEDIA_AUDIO : P2P_MSG_MEDIA, body, p.cls == 2 ? 0 : p.cls);
        p2p_dispatch_peer_data(app, kCam, m.data(), uint32_t(m.size()));
    }
};

struct Table {
    std::mutex mu;
    std::map<uint32_t, int> views;  // what the callback looks up
    std::atomic<int> calls{0};
    std::atomic<int> after_close{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> inside{false};
    P2pStreamCenter* center = nullptr;
    bool close_inside = false;
};

int32_t STDCALL TableCb(uint32_t stream, const P2pStreamDescr_S* d, const P2pFrameHead_S*, uint32_t, const uint8_t*,
                        uint32_t, void* user) {
    auto* t = static_cast<Table*>(user);
    t->inside = true;
    if (t->closed) ++t->after_close;
    ++t->calls;
    {
        std::lock_guard<std::mutex> lk(t->mu);
        auto it = t->views.find(stream);
        if (it != t->views.end()) ++it->second;
    }
    // Something that takes the stream lock while the closer may hold it.
    uint32_t st = 0;
    t->center->GetStreamStatus(d, &st);
    if (t->close_inside) {
        P2pStreamDescr_S req = *d;
        t->center->RemoteCloseStream(kCam, &req);
        t->closed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t->inside = false;
    return 0;
}

TEST_F(LiveCallbacks, CloseWhileTheCallbackRunsThenNoMoreCalls) {
    // This center runs the stream thread for real.
    P2pStreamOptions o;
    o.descr_wait_ms = 2000;
    o.switch_pause_ms = 0;
    CsLock lock;
    LoopHost h(P2P_ROLE_APP, kApp);
    P2pStreamCenter c(h, lock, "tester", o);
    h.center = &c;
    h.other = &dev;
    dev.other = &h;
    uint32_t count = 0;
    P2pStreamDescr_S out[2];
    ASSERT_EQ(0, c.GetStreamDescr(kCam, &count, out, 2));
    Table t;
    t.center = &c;
    P2pStreamDescr_S req = Descr(0, 3);
    ASSERT_EQ(0, c.OpenStream(kCam, &req, &TableCb, &t, nullptr, "pw", 1));
    auto rec = c.FindRecord(&req);
    ASSERT_TRUE(rec);
    {
        std::lock_guard<std::mutex> lk(t.mu);
        t.views[rec->handle] = 0;
    }
    MediaInjector inj;
    std::atomic<bool> run{true};
    std::thread feeder([&] {
        uint32_t ts = 1000;
        auto send = [&](const std::vector<Packet>& ps) {
            for (auto& p : ps) {
                std::vector<uint8_t> body(80, 0);
                std::memcpy(body.data(), kCam, std::strlen(kCam));
                p2p_put_be32(body.data() + 68, 3);
                body.insert(body.end(), p.bytes.begin(), p.bytes.end());
                auto m = wire_msg(P2P_MSG_MEDIA, body, p.cls);
                p2p_dispatch_peer_data(h, kCam, m.data(), uint32_t(m.size()));
            }
        };
        send(inj.FecFrame(5, ts, ts, MakeNal(0x65, 2, 1), 1));
        while (run) {
            ts += 40;
            send(inj.PlainFrame(7, ts, 1000, MakeNal(0x41, 0, 2)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (t.calls < 5 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(t.calls.load(), 5);
    // The caller first takes out what the callback looks up, then closes.
    {
        std::lock_guard<std::mutex> lk(t.mu);
        t.views.erase(rec->handle);
    }
    EXPECT_EQ(0, c.RemoteCloseStream(kCam, &req));
    t.closed = true;
    EXPECT_FALSE(t.inside.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    run = false;
    feeder.join();
    EXPECT_EQ(0, t.after_close.load());
    dev.other = &app;
}

TEST_F(LiveCallbacks, AStreamClosedFromInsideItsOwnCallback) {
    P2pStreamOptions o;
    o.switch_pause_ms = 0;
    CsLock lock;
    LoopHost h(P2P_ROLE_APP, kApp);
    auto c = std::make_unique<P2pStreamCenter>(h, lock, "tester", o);
    h.center = c.get();
    h.other = &dev;
    dev.other = &h;
    uint32_t count = 0;
    P2pStreamDescr_S out[2];
    ASSERT_EQ(0, c->GetStreamDescr(kCam, &count, out, 2));
    Table t;
    t.center = c.get();
    t.close_inside = true;
    P2pStreamDescr_S req = Descr(0, 3);
    ASSERT_EQ(0, c->OpenStream(kCam, &req, &TableCb, &t, nullptr, "pw", 1));
    MediaInjector inj;
    auto send = [&](const std::vector<Packet>& ps) {
        for (auto& p : ps) {
            std::vector<uint8_t> body(80, 0);
            std::memcpy(body.data(), kCam, std::strlen(kCam));
            p2p_put_be32(body.data() + 68, 3);
            body.insert(body.end(), p.bytes.begin(), p.bytes.end());
            auto m = wire_msg(P2P_MSG_MEDIA, body, p.cls);
            p2p_dispatch_peer_data(h, kCam, m.data(), uint32_t(m.size()));
        }
    };
    send(inj.FecFrame(5, 1000, 1000, MakeNal(0x65, 2, 1), 1));
    send(inj.PlainFrame(7, 1040, 1000, MakeNal(0x41, 0, 2)));
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!t.closed && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(t.closed.load());
    EXPECT_EQ(0u, c->StreamCount());
    c.reset();  // joins the stream thread that closed its own stream
    EXPECT_EQ(1u, h.WrittenOf(P2P_MSG_STREAM_CLOSE));
    EXPECT_EQ(0, t.after_close.load());
    dev.other = &app;
}

TEST_F(LiveCallbacks, AudioIsCheckedAndDeliveredAtOnce) {
    ASSERT_EQ(0, Open(0, 3));
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_frames.clear();
    }
    Bytes pcm(80, 1);
    Media({2, AudioBody(1, 500, pcm, 80)});
    Media({2, AudioBody(2, 540, pcm, 5000)});  // head longer than the packet: dropped
    Media({2, Bytes(10, 0)});                  // no head: dropped
    std::lock_guard<std::mutex> lk(g_mu);
    ASSERT_EQ(1u, g_frames.size());
    EXPECT_EQ(2u, g_frames[0].kind);
    EXPECT_EQ(80u, g_frames[0].len);
}

}  // namespace

namespace {

TEST_F(LiveCallbacks, SessionCloseTakesTheReceiverAndTellsTheApplication) {
    ASSERT_EQ(0, Open(0, 3));
    ASSERT_EQ(kStreamAccepted, Status(0, 3));
    Bytes pcm(80, 1);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_frames.clear();
    }
    // The session closes at both ends.
    app_center->RemovePeerFromStreams(kCam);
    dev_center->RemovePeerFromStreams(kApp);
    size_t stopped = 0;
    for (auto& r : app.raised) stopped += r.type == P2P_APP_MSG_LIVE_STOPPED;
    EXPECT_EQ(1u, stopped);
    // The record stays until it is closed, requested again; nothing reaches
    // the callback any more.
    EXPECT_EQ(1u, app_center->StreamCount());
    EXPECT_EQ(kStreamRequested, Status(0, 3));
    Media({2, AudioBody(1, 500, pcm, 80)});
    {
        std::lock_guard<std::mutex> lk(g_mu);
        EXPECT_TRUE(g_frames.empty());
    }
    // Opening it again (a new session) asks the camera again, and media flow.
    const size_t requests = app.WrittenOf(P2P_MSG_STREAM_REQ);
    int user = 5;
    ASSERT_EQ(0, Open(0, 3, &user));
    EXPECT_EQ(requests + 1, app.WrittenOf(P2P_MSG_STREAM_REQ));
    EXPECT_EQ(1u, app_center->StreamCount());
    EXPECT_EQ(kStreamAccepted, Status(0, 3));
    Media({2, AudioBody(2, 540, pcm, 80)});
    {
        std::lock_guard<std::mutex> lk(g_mu);
        ASSERT_EQ(1u, g_frames.size());
        EXPECT_EQ(&user, g_frames[0].user);
    }
    P2pStreamDescr_S req = Descr(0, 3);
    EXPECT_EQ(0, app_center->RemoteCloseStream(kCam, &req));
}

TEST_F(LiveRequests, AReceivedStreamAnswersNoStreamRequest) {
    // A camera that asks the application for a stream it sends itself does
    // not become that stream's source or receiver.
    ASSERT_EQ(0, Describe());
    ASSERT_EQ(0, Open(0, 3));
    P2pStreamDescr_S req = Descr(0, 3);
    uint8_t body[kStreamReqLen];
    std::memcpy(body, &req, kStreamReqLen);
    EXPECT_FALSE(app_center->OnStreamRequest(kCam, body, 11));
    EXPECT_FALSE(app_center->OnStreamRequest("someone-else", body, 11));
    auto rec = app_center->FindRecord(&req);
    ASSERT_TRUE(rec);
    EXPECT_STREQ(kCam, rec->peer);
    EXPECT_EQ(1u, rec->receiver_count);
    EXPECT_EQ(1u, rec->receivers[0].state.load());
    EXPECT_FALSE(rec->receivers[1].used.load());
    EXPECT_EQ(kStreamSourceRemote, rec->source_kind);
}

}  // namespace
