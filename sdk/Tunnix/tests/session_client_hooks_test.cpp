// The session layer under the client object, driven through the exported
// interface: sessions opened by Connect_Peer, messages both ways through
// the message hook, and the close hook when a camera's session ends.
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "core_client_fixture.h"
#include "p2p_client_obj.h"
#include "p2p_session.h"
#include "p2p_sys.h"
#include "peerlink.h"
#include "peerlink_fixture.h"

namespace {

struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint32_t, std::string>> messages;  // type, body
    std::vector<std::string> peers;

    static int32_t STDCALL OnMessage(uint32_t type, const uint8_t* body, uint32_t length, const char* peer,
                                     void* user) {
        auto* self = static_cast<Inbox*>(user);
        std::lock_guard<std::mutex> lk(self->mu);
        self->messages.emplace_back(type, std::string(reinterpret_cast<const char*>(body), length));
        self->peers.push_back(peer ? peer : "");
        self->cv.notify_all();
        return 0;
    }
};

std::string PeerMessage(uint32_t type, uint32_t sub, const std::string& body) {
    std::string m(24, '\0');
    uint32_t words[6] = {0x5A5A5A5A, 0, type, 0, sub, uint32_t(24 + body.size())};
    for (int i = 0; i < 6; ++i) p2p_put_be32(&m[size_t(i) * 4], words[i]);
    return m + body;
}

class SessionClientTest : public core_test::ClientFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(directory.ok());
        p2p_session_set_connect_string(directory.init_string().c_str());
        core_test::ClientFixture::SetUp();
    }
    void TearDown() override {
        for (int d : devices) pl_force_close(d);
        core_test::ClientFixture::TearDown();
    }
    int Device(const std::string& id, std::future<int>* out) {
        *out = std::async(std::launch::async, [id] { return pl_listen(id.c_str(), 30000, ""); });
        return 0;
    }
    static std::string DeviceRead(int d, size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (got < n && std::chrono::steady_clock::now() < end) {
            int size = int(n - got);
            int rc = pl_read(d, PL_CHANNEL, &out[got], &size, 50);
            got += size_t(size);
            if (rc != PL_OK && rc != PL_ERR_TIME_OUT) break;
        }
        out.resize(got);
        return out;
    }

    peerlink::testkit::LocalDirectory directory;
    std::vector<int> devices;
};

}  // namespace

TEST_F(SessionClientTest, ConnectPeerCarriesMessagesBothWaysAndCloses) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    Inbox inbox;
    ASSERT_EQ(0, P2P_Client_SDK_Set_MsgCB(h, &Inbox::OnMessage, &inbox));
    std::string id = peerlink::testkit::unique_id("cam");

    uint32_t status = 0;
    ASSERT_EQ(0, P2P_Client_SDK_Get_Session_Status(h, id.c_str(), &status));
    EXPECT_EQ(4u, status);

    std::future<int> listen;
    Device(id, &listen);
    ASSERT_EQ(0, P2P_Client_SDK_Connect_Peer(h, id.c_str()));
    int d = listen.get();
    ASSERT_GE(d, 0);
    devices.push_back(d);
    ASSERT_EQ(0, P2P_Client_SDK_Get_Session_Status(h, id.c_str(), &status));
    EXPECT_EQ(3u, status);

    // Application message to the camera: one 0xD010 message on the stream.
    EXPECT_EQ(28, P2P_Client_SDK_Deliver_Msg(h, id.c_str(), 77, "body", 4));
    EXPECT_EQ(DeviceRead(d, 28), PeerMessage(0xD010, 77, "body"));

    // The camera's answer, split across two writes, reaches the callback
    // once, whole, with the camera's identifier.
    std::string answer = PeerMessage(0xD010, 55, "xyz");
    ASSERT_EQ(10, pl_write(d, PL_CHANNEL, answer.data(), 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(int(answer.size() - 10), pl_write(d, PL_CHANNEL, answer.data() + 10, int(answer.size() - 10)));
    {
        std::unique_lock<std::mutex> lk(inbox.mu);
        ASSERT_TRUE(inbox.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !inbox.messages.empty(); }));
        ASSERT_EQ(1u, inbox.messages.size());
        EXPECT_EQ(55u, inbox.messages[0].first);
        EXPECT_EQ("xyz", inbox.messages[0].second);
        EXPECT_EQ(id, inbox.peers[0]);
    }

    // Close_Peer ends the session at both ends.
    EXPECT_EQ(0, P2P_Client_SDK_Close_Peer(h, id.c_str()));
    ASSERT_EQ(0, P2P_Client_SDK_Get_Session_Status(h, id.c_str(), &status));
    EXPECT_EQ(4u, status);
    char c;
    int size = 1;
    EXPECT_EQ(PL_ERR_CLOSED_REMOTE, pl_read(d, PL_CHANNEL, &c, &size, 20000));
    EXPECT_EQ(-205, P2P_Client_SDK_Deliver_Msg(h, id.c_str(), 77, "body", 4));
}

// Close_Peer ends a Connect_Peer to an offline camera that runs on another
// thread (its limit is 15 s); a later connect to the camera works as before.
TEST_F(SessionClientTest, ClosePeerEndsAConnectUnderWay) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    std::string id = peerlink::testkit::unique_id("cam");
    auto t0 = std::chrono::steady_clock::now();
    auto connect = std::async(std::launch::async, [&] { return P2P_Client_SDK_Connect_Peer(h, id.c_str()); });
    // Until the connect has begun a close finds nothing to end: keep closing.
    while (connect.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        EXPECT_EQ(0, P2P_Client_SDK_Close_Peer(h, id.c_str()));
    EXPECT_NE(0, connect.get());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(12));  // well inside the 15 s limit

    std::future<int> listen;
    Device(id, &listen);
    EXPECT_EQ(0, P2P_Client_SDK_Connect_Peer(h, id.c_str()));
    int d = listen.get();
    ASSERT_GE(d, 0);
    devices.push_back(d);
}

TEST_F(SessionClientTest, CameraThatGoesAwayLeavesNoSession) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    std::string id = peerlink::testkit::unique_id("cam");
    std::future<int> listen;
    Device(id, &listen);
    ASSERT_EQ(0, P2P_Client_SDK_Connect_Peer(h, id.c_str()));
    int d = listen.get();
    ASSERT_GE(d, 0);
    ASSERT_EQ(PL_OK, pl_force_close(d));  // the camera drops the session

    uint32_t status = 3;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (status != 4 && std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(0, P2P_Client_SDK_Get_Session_Status(h, id.c_str(), &status));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(4u, status);
    // A new session can be opened to the same camera.
    Device(id, &listen);
    EXPECT_EQ(0, P2P_Client_SDK_Connect_Peer(h, id.c_str()));
    int d2 = listen.get();
    ASSERT_GE(d2, 0);
    devices.push_back(d2);
}

// A camera message handler that answers through an export (as camsim does)
// may be running when the application releases the client: UnInit joins the
// reader that runs it, so no lock the export takes may be held meanwhile.
TEST_F(SessionClientTest, ACallbackCallingAnExportWhileUnInitStopsTheClient) {
    P2pClientHandle h = InitApp(dir.path());
    ASSERT_NE(nullptr, h);
    created.clear();
    struct Hook {
        P2PClientHandler* client;
        P2pClientHandle handle;
        std::atomic<bool> entered{false};
        std::atomic<int> result{1};
        static int32_t STDCALL OnMessage(uint32_t, const uint8_t*, uint32_t, const char* peer, void* user) {
            auto* self = static_cast<Hook*>(user);
            self->entered = true;
            // Answer only once the client has begun to stop.
            auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!self->client->stopping() && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
            self->result = P2P_Client_SDK_Deliver_Msg(self->handle, peer, 56, "x", 1);
            return 0;
        }
    } hook{static_cast<P2PClientHandler*>(h), h};
    ASSERT_EQ(0, P2P_Client_SDK_Set_MsgCB(h, &Hook::OnMessage, &hook));
    std::string id = peerlink::testkit::unique_id("cam");
    std::future<int> listen;
    Device(id, &listen);
    ASSERT_EQ(0, P2P_Client_SDK_Connect_Peer(h, id.c_str()));
    int d = listen.get();
    ASSERT_GE(d, 0);
    devices.push_back(d);
    std::string m = PeerMessage(0xD010, 55, "ask");
    ASSERT_EQ(int(m.size()), pl_write(d, PL_CHANNEL, m.data(), int(m.size())));
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!hook.entered && std::chrono::steady_clock::now() < guard) std::this_thread::yield();
    ASSERT_TRUE(hook.entered);

    auto done = std::make_shared<std::promise<int>>();
    std::future<int> uninit = done->get_future();
    std::thread([h, done] { done->set_value(P2P_Client_SDK_UnInit(h)); }).detach();
    if (uninit.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The releasing thread waits for the callback, the callback for it.
        ADD_FAILURE() << "UnInit blocked while a callback called an export";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(0, uninit.get());
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, hook.result.load()) << "a client being released answers no export";
}
