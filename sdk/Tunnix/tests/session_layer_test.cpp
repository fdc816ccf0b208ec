// Peer sessions of the application role against devices made with the
// connection layer, over real loopback sockets.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "p2p_sys.h"
#include "pl_directory.h"
#include "session_test_util.h"

using namespace session_test;
using peerlink::testkit::unique_id;

TEST_F(SessionTest, ConnectedSessionCarriesStreamAndPackets) {
    std::string id = unique_id("cam");
    auto [s, d] = Connect(id);
    ASSERT_GE(s, 0);
    auto list = Sessions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind, kP2pSessionConnected);
    EXPECT_STREQ(list[0].peer, id.c_str());  // the identifier the handshake proved
    EXPECT_EQ(std::string(list[0].remoteId), std::to_string(s));
    uint32_t state = 0;
    EXPECT_EQ(p2p_session_find(layer_, id.c_str(), &state), 0);
    EXPECT_EQ(state, kP2pSessionEstablished);
    EXPECT_EQ(p2p_session_find(layer_, "other", &state), -1);

    EXPECT_EQ(p2p_session_write(layer_, id.c_str(), "to device", 9), 9);
    EXPECT_EQ(DeviceRead(d, 9), "to device");

    ASSERT_EQ(pl_write(d, PL_CHANNEL, "stream bytes", 12), 12);
    ASSERT_TRUE(log_.WaitFor([&] { return log_.bytes[id].size() >= 12; }));
    EXPECT_EQ(log_.Bytes(id), "stream bytes");

    ASSERT_EQ(pl_packet_send(d, PL_CHANNEL, "pkt-1", 5), 5);
    ASSERT_EQ(pl_packet_send(d, PL_CHANNEL, "pkt-22", 6), 6);
    ASSERT_TRUE(log_.WaitFor([&] { return log_.bytes[id].size() >= 23; }));
    EXPECT_EQ(log_.Bytes(id), "stream bytespkt-1pkt-22");

    EXPECT_EQ(p2p_session_pkt_send(layer_, id.c_str(), "up", 2), 2);
    char buf[8];
    int size = sizeof buf;
    ASSERT_EQ(pl_packet_recv(d, PL_CHANNEL, buf, &size, 20000), PL_OK);
    EXPECT_EQ(std::string(buf, size_t(size)), "up");
}

TEST_F(SessionTest, SecondConnectToAnEstablishedPeerKeepsOneSession) {
    p2p_session_set_timeouts(layer_, 20000, 60000);
    std::string id = unique_id("cam");
    auto device = std::async(std::launch::async, [id] { return pl_listen(id.c_str(), 30000, ""); });
    // Two callers at once: the device accepts one session only.
    auto a = std::async(std::launch::async, [&] { return p2p_session_connect(layer_, id.c_str()); });
    auto b = std::async(std::launch::async, [&] { return p2p_session_connect(layer_, id.c_str()); });
    int sa = a.get(), sb = b.get();
    devices_.push_back(device.get());
    EXPECT_GE(sa, 0);
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(p2p_session_connect(layer_, id.c_str()), sa);
    EXPECT_EQ(Sessions().size(), 1u);
}

TEST_F(SessionTest, WriteIsRefusedWhileTooManyBytesArePending) {
    std::string id = unique_id("cam");
    auto [s, d] = Connect(id);
    ASSERT_EQ(peerlink::testkit::stall_send(s, true), PL_OK);
    std::string block(kP2pWritePendingLimit, 'a');
    EXPECT_EQ(p2p_session_write(layer_, id.c_str(), block.data(), uint32_t(block.size())), int(block.size()));
    // Exactly at the limit a write still goes through ...
    EXPECT_EQ(p2p_session_write(layer_, id.c_str(), "b", 1), 1);
    // ... one byte beyond it, nothing is written.
    EXPECT_EQ(p2p_session_write(layer_, id.c_str(), "c", 1), -202);
    uint32_t pending = 0;
    ASSERT_EQ(pl_check_buffer(s, PL_CHANNEL, &pending, nullptr), PL_OK);
    EXPECT_EQ(pending, kP2pWritePendingLimit + 1);
    EXPECT_EQ(Sessions().size(), 1u);  // the refusal leaves the session open

    ASSERT_EQ(peerlink::testkit::stall_send(s, false), PL_OK);
    std::string got = DeviceRead(d, kP2pWritePendingLimit + 1);
    ASSERT_EQ(got.size(), size_t(kP2pWritePendingLimit + 1));
    EXPECT_EQ(got.back(), 'b');
    char extra;
    int size = 1;
    EXPECT_EQ(pl_read(d, PL_CHANNEL, &extra, &size, 20), PL_ERR_TIME_OUT);
    EXPECT_EQ(size, 0);
}

TEST_F(SessionTest, ClosingOnePeerLeavesTheOthersRunning) {
    std::string a = unique_id("cam-a"), b = unique_id("cam-b");
    auto [sa, da] = Connect(a);
    auto [sb, db] = Connect(b);
    ASSERT_GE(sa, 0);
    ASSERT_GE(sb, 0);

    p2p_session_close(layer_, a.c_str());
    EXPECT_EQ(log_.ClosedCount(a), 1);
    EXPECT_EQ(p2p_session_write(layer_, a.c_str(), "x", 1), -205);
    EXPECT_EQ(p2p_session_pkt_send(layer_, a.c_str(), "x", 1), -205);
    char c;
    int size = 1;
    EXPECT_EQ(pl_read(da, PL_CHANNEL, &c, &size, 20000), PL_ERR_CLOSED_REMOTE);

    // Unknown peers: nothing happens, no hook.
    p2p_session_close(layer_, a.c_str());
    p2p_session_close(layer_, "never-seen");
    EXPECT_EQ(log_.ClosedCount(a), 1);
    EXPECT_EQ(log_.ClosedCount("never-seen"), 0);

    EXPECT_EQ(p2p_session_write(layer_, b.c_str(), "still", 5), 5);
    EXPECT_EQ(DeviceRead(db, 5), "still");
    ASSERT_EQ(pl_write(db, PL_CHANNEL, "back", 4), 4);
    EXPECT_TRUE(log_.WaitFor([&] { return log_.bytes[b] == "back"; }));
    EXPECT_EQ(Sessions().size(), 1u);
}

TEST_F(SessionTest, CloseAllStopsAndJoinsBothReaders) {
    int before = sys_thread_live_count();
    EXPECT_EQ(p2p_session_reader_count(layer_), 0);
    std::string id = unique_id("cam");
    auto [s, d] = Connect(id);
    ASSERT_GE(s, 0);
    EXPECT_EQ(p2p_session_reader_count(layer_), 2);
    EXPECT_EQ(sys_thread_live_count(), before + 2);

    p2p_session_close_all(layer_);
    EXPECT_EQ(p2p_session_reader_count(layer_), 0);
    EXPECT_EQ(sys_thread_live_count(), before);  // joined, not just told to stop
    EXPECT_TRUE(Sessions().empty());
    EXPECT_EQ(log_.ClosedCount(id), 0);  // close-all calls no hook

    // A later connect starts them again.
    auto [s2, d2] = Connect(unique_id("cam"));
    ASSERT_GE(s2, 0);
    EXPECT_EQ(p2p_session_reader_count(layer_), 2);
}

TEST_F(SessionTest, ConnectToAnUnknownIdentifierFailsWithinItsLimit) {
    // The limit must leave room for the directory to answer at least once
    // on a loaded machine; otherwise the answer is "directory unreachable".
    p2p_session_set_timeouts(layer_, 2000, 60000);
    auto t0 = Clock::now();
    EXPECT_EQ(p2p_session_connect(layer_, unique_id("nobody").c_str()), PL_ERR_ID_UNKNOWN);
    auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(2000));  // it keeps asking until its limit
    EXPECT_LT(took, std::chrono::seconds(60));         // hang guard only
    EXPECT_TRUE(Sessions().empty());
}

TEST_F(SessionTest, ConnectFailsWhenThePeerProvesAnotherIdentifier) {
    // The directory sends "alias" to a device that listens as `id`: the
    // handshake shows the mismatch and no session is opened on either side.
    std::string id = unique_id("cam"), alias = unique_id("alias");
    auto device = std::async(std::launch::async, [&] { return pl_listen(id.c_str(), 1500, ""); });
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(dir_.port());
    inet_pton(AF_INET, "127.0.0.1", &dir.sin_addr);
    sockaddr_in found{};
    auto until = peerlink::Clock::now() + std::chrono::seconds(20);
    while (peerlink::directory_lookup(dir, id, &found, until) != peerlink::LookupResult::kFound &&
           peerlink::Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int reg = peerlink::directory_register(dir, alias, ntohs(found.sin_port), until);
    ASSERT_GE(reg, 0);
    EXPECT_EQ(p2p_session_connect(layer_, alias.c_str()), PL_ERR_HANDSHAKE);
    EXPECT_TRUE(Sessions().empty());
    EXPECT_EQ(device.get(), PL_ERR_TIME_OUT);
    close(reg);
}

TEST_F(SessionTest, HalfAMessageWaitsInTheRingForItsRest) {
    log_.mode = HookLog::kRecords;
    std::string id = unique_id("cam");
    auto [s, d] = Connect(id);
    std::string first = Record(1, "complete"), second = Record(2, std::string(3000, 'z'));
    std::string sent = first + second.substr(0, 1500);
    ASSERT_EQ(pl_write(d, PL_CHANNEL, sent.data(), int(sent.size())), int(sent.size()));
    ASSERT_TRUE(log_.WaitFor([&] { return log_.bytes[id] == first; }));
    std::string rest = second.substr(1500);
    ASSERT_EQ(pl_write(d, PL_CHANNEL, rest.data(), int(rest.size())), int(rest.size()));
    ASSERT_TRUE(log_.WaitFor([&] { return log_.bytes[id].size() == first.size() + second.size(); }));
    EXPECT_EQ(log_.Bytes(id), first + second);
    EXPECT_EQ(log_.ClosedCount(id), 0);
}

// A header that announces more than a ring holds, then bytes to fill it: on
// the stream and on the packet channel (whose ring is full for a packet
// while fewer bytes than the largest packet are free).
class SessionFloodTest : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SessionFloodTest, APeerThatFloodsItsRingIsClosedAndOthersAreUntouched) {
    const bool packets = GetParam();
    log_.mode = HookLog::kRecords;
    std::string flood = unique_id("flood"), good = unique_id("good");
    auto [sf, df] = Connect(flood);
    auto [sg, dg] = Connect(good);
    ASSERT_GE(sf, 0);
    ASSERT_GE(sg, 0);
    // A packet the layer cannot queue yet (it says it is full) is sent again.
    auto put = [packets](int d, const std::string& bytes) {
        if (!packets) return pl_write(d, PL_CHANNEL, bytes.data(), int(bytes.size()));
        for (;;) {
            const int r = pl_packet_send(d, PL_CHANNEL, bytes.data(), int(bytes.size()));
            if (r != PL_ERR_WOULD_BLOCK) return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    std::string expected;
    std::thread goodPeer([&, dg = dg] {
        for (uint32_t i = 0; i < 300; ++i) {
            std::string r = Record(i, std::string(size_t(100 + i), char('a' + i % 26)));
            expected += r;
            put(dg, r);
        }
    });
    std::string head = Record(7, "");
    uint32_t huge = 32u << 20;
    memcpy(&head[0], &huge, 4);
    ASSERT_EQ(put(df, head), int(head.size()));
    // Packets of 8,000 bytes leave between 1 and 8,191 bytes of the ring free.
    std::string chunk(packets ? 8000 : 1 << 20, 'f');
    auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && put(df, chunk) >= 0) {
        std::lock_guard<std::mutex> lk(log_.mu);
        if (!log_.closed.empty()) break;
    }
    goodPeer.join();
    ASSERT_TRUE(log_.WaitFor([&] { return !log_.closed.empty(); }));
    EXPECT_EQ(log_.ClosedCount(flood), 1);
    EXPECT_EQ(log_.ClosedCount(good), 0);
    EXPECT_TRUE(log_.Bytes(flood).empty());
    ASSERT_TRUE(log_.WaitFor([&] { return log_.bytes[good].size() >= expected.size(); }));
    EXPECT_TRUE(log_.Bytes(good) == expected);
    uint32_t state;
    EXPECT_EQ(p2p_session_find(layer_, good.c_str(), &state), 0);
    EXPECT_EQ(p2p_session_find(layer_, flood.c_str(), &state), -1);
}

INSTANTIATE_TEST_SUITE_P(Channels, SessionFloodTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Packets" : "Stream"; });

TEST_F(SessionTest, BadDataOnTheStreamClosesTheSession) {
    log_.mode = HookLog::kRecords;
    std::string id = unique_id("cam");
    auto [s, d] = Connect(id);
    std::string bad(8, '\0');  // a record that claims to be shorter than its header
    ASSERT_EQ(pl_write(d, PL_CHANNEL, bad.data(), 8), 8);
    ASSERT_TRUE(log_.WaitFor([&] { return log_.closed.size() == 1; }));
    EXPECT_EQ(log_.ClosedCount(id), 1);
    EXPECT_EQ(p2p_session_write(layer_, id.c_str(), "x", 1), -205);
}

TEST_F(SessionTest, FailedPacketSendClosesThePeer) {
    std::string id = unique_id("cam");
    auto [s, d] = Connect(id);
    ASSERT_EQ(peerlink::testkit::kill_session(s), PL_OK);
    int rc = 0;
    auto end = Clock::now() + std::chrono::seconds(20);
    // The hook may also run from the stream reader, which sees the break too.
    while (Clock::now() < end && (rc = p2p_session_pkt_send(layer_, id.c_str(), "p", 1)) == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(rc == -1 || rc == -205) << rc;
    ASSERT_TRUE(log_.WaitFor([&] { return log_.closed.size() == 1; }));
    EXPECT_EQ(log_.ClosedCount(id), 1);  // once, whoever noticed first
    {
        // The close hook stops stream tasks, whose send threads send the
        // packets: it never runs on the sender's thread.
        std::lock_guard<std::mutex> lk(log_.mu);
        EXPECT_NE(log_.closedOn[0], std::this_thread::get_id());
    }
    EXPECT_EQ(p2p_session_pkt_send(layer_, id.c_str(), "p", 1), -205);
}

TEST_F(SessionTest, BroadcastReachesEverySession) {
    EXPECT_EQ(p2p_session_broadcast(layer_, "all", 3), 0);  // no session yet
    std::string a = unique_id("cam-a"), b = unique_id("cam-b");
    auto [sa, da] = Connect(a);
    auto [sb, db] = Connect(b);
    EXPECT_EQ(p2p_session_broadcast(layer_, "all", 3), 3);
    EXPECT_EQ(DeviceRead(da, 3), "all");
    EXPECT_EQ(DeviceRead(db, 3), "all");
}

TEST_F(SessionTest, SessionsClosedWhileReadersUseThem) {
    // Closing from a caller's thread and from inside the hook while both
    // readers are busy with the same sessions: run this under
    // AddressSanitizer to see that no record is used after it was freed.
    std::atomic<bool> closeFromHook{false};
    log_.onData = [&](const std::string& peer) {
        if (closeFromHook) p2p_session_close(layer_, peer.c_str());
    };
    for (int round = 0; round < 6; ++round) {
        closeFromHook = round % 2 == 1;
        std::string id = unique_id("busy");
        auto [s, d] = Connect(id);
        ASSERT_GE(s, 0);
        std::atomic<bool> stop{false};
        std::thread feeder([&, d = d] {
            std::string chunk(4096, 'x');
            while (!stop) {
                if (pl_write(d, PL_CHANNEL, chunk.data(), int(chunk.size())) < 0) break;
                if (pl_packet_send(d, PL_CHANNEL, chunk.data(), 1000) < 0) break;
            }
        });
        ASSERT_TRUE(log_.WaitFor([&] { return !log_.bytes[id].empty(); }));
        p2p_session_close(layer_, id.c_str());
        // With the hook closing too, either thread may be the one that
        // closes; the other returns at once.
        ASSERT_TRUE(log_.WaitFor([&] {
            for (auto& p : log_.closed)
                if (p == id) return true;
            return false;
        }));
        stop = true;
        feeder.join();
        EXPECT_EQ(p2p_session_find(layer_, id.c_str(), nullptr), -1);
        {
            std::lock_guard<std::mutex> lk(log_.mu);
            int n = 0;
            for (auto& p : log_.closed) n += p == id;
            EXPECT_EQ(n, 1) << "round " << round;
        }
    }
}
