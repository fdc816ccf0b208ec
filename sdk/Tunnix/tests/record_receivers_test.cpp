// Playback and download receivers, frame classes and the device's recording
// data messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "msg_fake_host.h"

namespace {

std::vector<uint8_t> data_body(const char* name, uint16_t position, std::vector<uint8_t> payload) {
    std::vector<uint8_t> b(66 + payload.size(), 0);
    std::strncpy(reinterpret_cast<char*>(b.data()), name, 63);
    p2p_put_le16(b.data() + 64, position);
    std::copy(payload.begin(), payload.end(), b.begin() + 66);
    return b;
}

struct Got {
    std::vector<uint32_t> kinds, positions, lengths, classes;
};

int32_t STDCALL record_cb(uint32_t kind, const uint8_t*, uint32_t len, uint32_t pos, void* user) {
    auto* g = static_cast<Got*>(user);
    g->kinds.push_back(kind);
    g->positions.push_back(pos);
    g->lengths.push_back(len);
    return 0;
}

int32_t STDCALL record_cb2(uint32_t kind, const uint8_t*, uint32_t len, uint32_t pos, uint32_t cls, void* user) {
    auto* g = static_cast<Got*>(user);
    g->kinds.push_back(kind);
    g->classes.push_back(cls);
    return 0;
}

TEST(RecordReceivers, StartSendsTheRequestAndStopTheStop) {
    FakeMsgHost h;
    Got g;
    std::string longname(80, 'n');
    ASSERT_EQ(h.Records().Start("cam1", longname.c_str(), record_cb, nullptr, &g, 321, "pw", P2P_RECORD_PLAYBACK), 0);
    ASSERT_EQ(h.written.size(), 1u);
    EXPECT_EQ(h.written[0].head.type, P2P_MSG_PLAYBACK_REQ);
    ASSERT_EQ(h.written[0].body.size(), sizeof(P2pRecordReq_S));
    P2pRecordReq_S req;
    std::memcpy(&req, h.written[0].body.data(), sizeof(req));
    EXPECT_STREQ(req.digest, "d<pw:321>");
    EXPECT_EQ(+req.number, 321u);
    EXPECT_EQ(+req.number2, 321u);
    EXPECT_EQ(std::string(req.file_name), std::string(63, 'n'));
    EXPECT_EQ(+req.zero, 0u);

    EXPECT_EQ(h.Records().Stop("cam1", longname.c_str(), P2P_RECORD_DOWNLOAD), -1) << "kind must match";
    EXPECT_EQ(h.Records().Stop("cam1", longname.c_str(), P2P_RECORD_PLAYBACK), 0);
    EXPECT_EQ(h.written.back().head.type, P2P_MSG_PLAYBACK_STOP);
    EXPECT_EQ(h.written.back().head.total, 24u);
    EXPECT_EQ(h.Records().Stop("cam1", longname.c_str(), P2P_RECORD_PLAYBACK), -1);
    EXPECT_EQ(h.written.size(), 2u) << "a stop without a receiver sends nothing";
}

TEST(RecordReceivers, StartThatCannotBeSentFails) {
    FakeMsgHost h;
    h.write_result = -205;
    Got g;
    EXPECT_EQ(h.Records().Start("cam1", "f", record_cb, nullptr, &g, 0, "pw", P2P_RECORD_DOWNLOAD), -205);
    EXPECT_EQ(h.Records().ReceiverCount(), 0u);
}

TEST(RecordReceivers, DataReachesEveryReceiverOfThePeerAndFile) {
    FakeMsgHost h;
    Got a, b, other;
    h.Records().Start("cam1", "f1", record_cb, nullptr, &a, 0, "pw", P2P_RECORD_PLAYBACK);
    h.Records().Start("cam1", "f1", record_cb, nullptr, &b, 0, "pw", P2P_RECORD_PLAYBACK);
    h.Records().Start("cam1", "f2", record_cb, nullptr, &other, 0, "pw", P2P_RECORD_PLAYBACK);
    h.Records().OnData("cam1", P2P_MSG_RECORD_VIDEO, data_body("f1", 7, {1, 2, 3}).data(), 69);
    h.Records().OnData("cam1", P2P_MSG_RECORD_AUDIO, data_body("f1", 8, {}).data(), 66);
    h.Records().OnData("cam2", P2P_MSG_RECORD_VIDEO, data_body("f1", 9, {1}).data(), 67);
    h.Records().Stop("cam1", "f1", P2P_RECORD_PLAYBACK);
    h.Records().OnData("cam1", P2P_MSG_RECORD_END, data_body("f1", 10, {}).data(), 66);
    EXPECT_EQ(a.kinds, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(a.positions, (std::vector<uint32_t>{7, 8}));
    EXPECT_EQ(a.lengths, (std::vector<uint32_t>{3, 0}));
    EXPECT_EQ(b.kinds, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(other.kinds.empty());
}

TEST(RecordReceivers, SecondFormGetsFrameClasses) {
    FakeMsgHost h;
    Got g;
    h.Records().Start("cam1", "f", nullptr, record_cb2, &g, 0, "pw", P2P_RECORD_PLAYBACK);
    for (auto payload : std::vector<std::vector<uint8_t>>{
             {0, 0, 0, 1, 0x65}, {0, 0, 0, 1, 0x01}, {0, 0, 0, 1, 0x61}, {0, 0, 1, 0x67}, {9, 9, 9}}) {
        auto b = data_body("f", 0, payload);
        h.Records().OnData("cam1", P2P_MSG_RECORD_VIDEO, b.data(), uint32_t(b.size()));
    }
    auto a = data_body("f", 0, {0, 0, 0, 1, 0x65});
    h.Records().OnData("cam1", P2P_MSG_RECORD_AUDIO, a.data(), uint32_t(a.size()));
    EXPECT_EQ(g.classes, (std::vector<uint32_t>{5, 7, 6, 5, 0, 0}));
}

TEST(RecordReceivers, ClassifierTable) {
    struct Case {
        std::vector<uint8_t> data;
        bool flag_in;
        int want;
        bool flag_out;
    };
    std::vector<Case> cases = {
        {{0, 0, 0, 1, 0x65}, false, 5, false},  {{0, 0, 0, 1, 0x67}, true, 5, false},
        {{0, 0, 1, 0x68}, true, 5, false},      {{0, 0, 0, 1, 0x01}, false, 7, true},
        {{0, 0, 0, 1, 0x61}, true, 6, false},   {{0, 0, 0, 1, 0x61}, false, 7, false},
        {{0, 0, 0, 1, 0x41}, true, 7, true},    {{0, 0, 0, 1}, false, -101, false},
        {{0, 0, 2, 1, 0x65}, false, -101, false}, {{}, false, -101, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        bool flag = cases[i].flag_in;
        std::unique_ptr<uint8_t[]> b(new uint8_t[cases[i].data.size() + 1]);
        if (!cases[i].data.empty()) std::memcpy(b.get(), cases[i].data.data(), cases[i].data.size());
        EXPECT_EQ(p2p_classify_frame(b.get(), cases[i].data.size(), &flag), cases[i].want);
        EXPECT_EQ(flag, cases[i].flag_out);
    }
}

// Stop from another thread returns only after the running callback is done,
// and no callback follows it.
std::atomic<int> g_inside{0};
std::atomic<bool> g_stop_returned{false};
std::atomic<bool> g_violation{false};

int32_t STDCALL slow_cb(uint32_t, const uint8_t*, uint32_t, uint32_t, void*) {
    if (g_stop_returned.load()) g_violation = true;
    g_inside = 1;
    // Give a wrong Stop every chance to return while we are inside.
    for (int i = 0; i < 200 && !g_stop_returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_stop_returned.load()) g_violation = true;
    return 0;
}

TEST(RecordReceivers, StopWaitsForARunningCallback) {
    FakeMsgHost h;
    h.Records().Start("cam1", "f", slow_cb, nullptr, nullptr, 0, "pw", P2P_RECORD_DOWNLOAD);
    auto body = data_body("f", 0, {1, 2});
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i) h.Records().OnData("cam1", P2P_MSG_RECORD_VIDEO, body.data(), uint32_t(body.size()));
    });
    while (g_inside.load() == 0) std::this_thread::yield();
    EXPECT_EQ(h.Records().Stop("cam1", "f", P2P_RECORD_DOWNLOAD), 0);
    g_stop_returned = true;
    reader.join();
    EXPECT_FALSE(g_violation.load());
}

struct SelfStop {
    P2pRecordCenter* center;
    int calls = 0;
};

int32_t STDCALL self_stop_cb(uint32_t, const uint8_t*, uint32_t, uint32_t, void* user) {
    auto* s = static_cast<SelfStop*>(user);
    ++s->calls;
    s->center->Stop("cam1", "f", P2P_RECORD_PLAYBACK);
    return 0;
}

TEST(RecordReceivers, ACallbackMayStopItself) {
    FakeMsgHost h;
    SelfStop s{&h.Records()};
    Got other;
    h.Records().Start("cam1", "f", self_stop_cb, nullptr, &s, 0, "pw", P2P_RECORD_PLAYBACK);
    h.Records().Start("cam1", "f", record_cb, nullptr, &other, 0, "pw", P2P_RECORD_PLAYBACK);
    auto body = data_body("f", 0, {1});
    h.Records().OnData("cam1", P2P_MSG_RECORD_VIDEO, body.data(), uint32_t(body.size()));
    h.Records().OnData("cam1", P2P_MSG_RECORD_VIDEO, body.data(), uint32_t(body.size()));
    // The first call stopped its own receiver (the first of that file); the
    // other receiver keeps getting data.
    EXPECT_EQ(s.calls, 1);
    EXPECT_EQ(other.kinds.size(), 2u);
    EXPECT_EQ(h.Records().ReceiverCount(), 1u);
}

TEST(RecordReceivers, DeviceSendsOnlyToAcceptedPeers) {
    FakeMsgHost h(P2P_ROLE_DEVICE);
    uint8_t name[64] = "rec1.264";
    uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(h.Records().DeviceSend("4", name, 1, 10, data, 3), -1);
    h.Records().DeviceAccept("4", P2P_RECORD_PLAYBACK);
    EXPECT_EQ(h.Records().DeviceSend("4", name, 1, 10, data, 3), 10 + 90);
    EXPECT_EQ(h.Records().DeviceSend("5", name, 1, 10, data, 3), -1) << "another peer";
    ASSERT_EQ(h.written.size(), 1u);
    EXPECT_EQ(h.written[0].head.type, P2P_MSG_RECORD_VIDEO);
    EXPECT_EQ(h.written[0].head.total, 100u);
    EXPECT_EQ(p2p_le16(h.written[0].body.data() + 64), 3);
    EXPECT_EQ(std::memcmp(h.written[0].body.data() + 66, data, 10), 0);
    for (uint32_t kind : {2u, 3u, 9u}) h.Records().DeviceSend("4", name, kind, 0, nullptr, 0);
    EXPECT_EQ(h.written[1].head.type, P2P_MSG_RECORD_AUDIO);
    EXPECT_EQ(h.written[2].head.type, P2P_MSG_RECORD_END);
    EXPECT_EQ(h.written[3].head.type, P2P_MSG_RECORD_OTHER);

    std::vector<uint8_t> big(P2P_RECORD_MSG_MAX - P2P_RECORD_MSG_OVERHEAD + 1);
    EXPECT_EQ(h.Records().DeviceSend("4", name, 1, uint32_t(big.size()), big.data(), 0), -1);
    EXPECT_GT(h.Records().DeviceSend("4", name, 1, uint32_t(big.size() - 1), big.data(), 0), 0);
    h.Records().DeviceForget("4");
    EXPECT_EQ(h.Records().DeviceSend("4", name, 1, 10, data, 3), -1);
}

}  // namespace
