// The device role: the listen thread accepts sessions under the device's
// identifier; an application-role layer in the same process connects to it.
#include "p2p_sys.h"
#include "session_test_util.h"

using namespace session_test;
using peerlink::testkit::unique_id;

class DeviceSessionTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        device_ = p2p_session_layer_create();
        ASSERT_EQ(p2p_session_init(device_, &HookLog::Data, &HookLog::Close, &deviceLog_), 0);
        id_ = unique_id("dev");
        p2p_session_set_identity(device_, id_.c_str(), "second-text");
    }
    void TearDown() override {
        p2p_session_layer_destroy(device_);
        SessionTest::TearDown();
    }
    P2pSessionLayer* device_ = nullptr;
    HookLog deviceLog_;
    std::string id_;
};

TEST_F(DeviceSessionTest, ListenThreadAcceptsSessionsNamedByNumber) {
    ASSERT_EQ(p2p_b_device_listen(device_), 0);
    EXPECT_EQ(p2p_b_device_listen(device_), -1);  // not twice while the readers run
    EXPECT_TRUE(p2p_session_listening(device_));
    EXPECT_EQ(p2p_session_reader_count(device_), 2);

    int s = p2p_session_connect(layer_, id_.c_str());
    ASSERT_GE(s, 0) << pl_strerror(s);
    ASSERT_EQ(p2p_session_write(layer_, id_.c_str(), "request", 7), 7);
    ASSERT_TRUE(deviceLog_.WaitFor([&] { return !deviceLog_.bytes.empty(); }));

    auto list = Sessions(device_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, kP2pSessionListened);
    std::string peer = list[0].peer;
    EXPECT_EQ(peer, std::to_string(list[0].session));  // the device names peers by number
    EXPECT_STREQ(list[0].remoteId, "client");          // the client's name from its hello
    ASSERT_TRUE(deviceLog_.WaitFor([&] { return deviceLog_.bytes[peer] == "request"; }));

    EXPECT_EQ(p2p_session_write(device_, peer.c_str(), "answer", 6), 6);
    EXPECT_TRUE(log_.WaitFor([&] { return log_.bytes[id_] == "answer"; }));
}

TEST_F(DeviceSessionTest, CloseAllEndsABlockedListenAtOnce) {
    int before = sys_thread_live_count();
    p2p_session_set_timeouts(device_, 20000, 60000);
    ASSERT_EQ(p2p_b_device_listen(device_), 0);
    int s = p2p_session_connect(layer_, id_.c_str());
    ASSERT_GE(s, 0);
    EXPECT_EQ(sys_thread_live_count(), before + 5);  // 2 device readers, listen, 2 client readers

    auto t0 = Clock::now();
    p2p_session_close_all(device_);  // the listen call has most of its 60 s left
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(p2p_session_listening(device_));
    EXPECT_EQ(p2p_session_reader_count(device_), 0);
    EXPECT_EQ(sys_thread_live_count(), before + 2);
    EXPECT_TRUE(Sessions(device_).empty());

    // The client's reader sees the session end and tells the client object.
    EXPECT_TRUE(log_.WaitFor([&] { return log_.closed.size() == 1; }));
    EXPECT_EQ(log_.ClosedCount(id_), 1);

    // Listening can start again.
    ASSERT_EQ(p2p_b_device_listen(device_), 0);
    EXPECT_GE(p2p_session_connect(layer_, id_.c_str()), 0);
}

TEST_F(DeviceSessionTest, ListenTimeOutsDoNotStopTheDevice) {
    p2p_session_set_timeouts(device_, 20000, 30);  // many short listen calls
    ASSERT_EQ(p2p_b_device_listen(device_), 0);
    // Let a few listen calls time out, then connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(p2p_session_listening(device_));
    int s = p2p_session_connect(layer_, id_.c_str());
    ASSERT_GE(s, 0) << pl_strerror(s);
    EXPECT_EQ(p2p_session_write(layer_, id_.c_str(), "hi", 2), 2);
    EXPECT_TRUE(deviceLog_.WaitFor([&] {
        for (auto& kv : deviceLog_.bytes)
            if (kv.second == "hi") return true;
        return false;
    }));
}

// Close-all breaks its own listen call only: a break sent while the listen
// thread is not in one would stay pending in the connection layer and end
// the next listen call of the process, whoever makes it.
TEST_F(DeviceSessionTest, CloseAllLeavesNoBreakForTheNextListen) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(p2p_b_device_listen(device_), 0);
        p2p_session_close_all(device_);  // at once: the thread may not have reached its listen call
    }
    EXPECT_EQ(pl_listen(unique_id("cam").c_str(), 200, ""), PL_ERR_TIME_OUT);
}

TEST_F(DeviceSessionTest, NetworkDetectReportsTheDirectory) {
    EXPECT_EQ(p2p_network_detect(device_), 0);
    uint16_t gone;
    {
        peerlink::testkit::LocalDirectory other;
        gone = other.port();
    }
    p2p_session_set_connect_string(("dir=127.0.0.1:" + std::to_string(gone)).c_str());
    p2p_session_init(device_, &HookLog::Data, &HookLog::Close, &deviceLog_);
    EXPECT_EQ(p2p_network_detect(device_), 1);
}
