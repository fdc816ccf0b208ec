// Shared set-up of the session tests: a directory on a free loopback port,
// a session layer whose hooks record what they see, and devices made with
// the connection layer directly.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "p2p_session.h"
#include "peerlink.h"
#include "peerlink_fixture.h"
#include "peerlink_testing.h"

namespace session_test {

using Clock = std::chrono::steady_clock;

// Test records on the wire: u32 total length (little-endian, header
// included), u32 tag, payload.
inline std::string Record(uint32_t tag, const std::string& payload) {
    std::string r(8, '\0');
    uint32_t len = uint32_t(payload.size() + 8);
    memcpy(&r[0], &len, 4);
    memcpy(&r[4], &tag, 4);
    return r + payload;
}

// What the hooks saw. The data hook runs on both reader threads.
struct HookLog {
    enum Mode { kConsumeAll, kRecords };
    Mode mode = kConsumeAll;
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, std::string> bytes;    // per peer, in consumed order
    std::map<std::string, int> partialCalls;     // calls that consumed nothing
    std::vector<std::string> closed;             // close hook calls
    std::vector<std::thread::id> closedOn;       // the thread of each close hook call
    std::function<void(const std::string& peer)> onData;  // extra action, reader thread

    static int Data(const char* peer, const uint8_t* data, uint32_t length, void* ctx) {
        auto* self = static_cast<HookLog*>(ctx);
        int consumed = 0;
        {
            std::lock_guard<std::mutex> lk(self->mu);
            if (self->mode == kConsumeAll) {
                consumed = int(length);
            } else {
                uint32_t off = 0;
                while (length - off >= 8) {
                    uint32_t len;
                    memcpy(&len, data + off, 4);
                    if (len < 8) return -1;
                    if (len > length - off) break;
                    off += len;
                }
                consumed = int(off);
                if (consumed == 0) self->partialCalls[peer]++;
            }
            self->bytes[peer].append(reinterpret_cast<const char*>(data), size_t(consumed));
        }
        self->cv.notify_all();
        if (self->onData) self->onData(peer);
        return consumed;
    }

    static void Close(const char* peer, void* ctx) {
        auto* self = static_cast<HookLog*>(ctx);
        {
            std::lock_guard<std::mutex> lk(self->mu);
            self->closed.push_back(peer);
            self->closedOn.push_back(std::this_thread::get_id());
        }
        self->cv.notify_all();
    }

    // Waits (hang guard 30 s) until pred holds; pred runs under the lock.
    bool WaitFor(const std::function<bool()>& pred) {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::seconds(30), pred);
    }
    std::string Bytes(const std::string& peer) {
        std::lock_guard<std::mutex> lk(mu);
        return bytes[peer];
    }
    int ClosedCount(const std::string& peer) {
        std::lock_guard<std::mutex> lk(mu);
        int n = 0;
        for (auto& p : closed) n += p == peer;
        return n;
    }
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        p2p_session_set_connect_string(dir_.init_string().c_str());
        layer_ = p2p_session_layer_create();
        ASSERT_EQ(p2p_session_init(layer_, &HookLog::Data, &HookLog::Close, &log_), 0);
        p2p_session_set_timeouts(layer_, 20000, 60000);
    }
    void TearDown() override {
        p2p_session_layer_destroy(layer_);
        for (int s : devices_) pl_force_close(s);
    }

    // Connects the layer to a device session made with the connection layer
    // directly; returns {session number, device handle}.
    std::pair<int, int> Connect(const std::string& id) {
        auto device = std::async(std::launch::async, [id] { return pl_listen(id.c_str(), 30000, ""); });
        int s = p2p_session_connect(layer_, id.c_str());
        int d = device.get();
        EXPECT_GE(s, 0) << pl_strerror(s);
        EXPECT_GE(d, 0) << pl_strerror(d);
        if (d >= 0) devices_.push_back(d);
        return {s, d};
    }

    // Reads exactly n bytes at a device (hang guard 30 s).
    static std::string DeviceRead(int d, size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        auto end = Clock::now() + std::chrono::seconds(30);
        while (got < n && Clock::now() < end) {
            int size = int(n - got);
            int rc = pl_read(d, PL_CHANNEL, &out[got], &size, 50);
            got += size_t(size);
            if (rc != PL_OK && rc != PL_ERR_TIME_OUT) break;
        }
        out.resize(got);
        return out;
    }

    std::vector<P2pSessionView> Sessions(P2pSessionLayer* layer = nullptr) {
        std::vector<P2pSessionView> v(16);
        int n = p2p_session_list(layer ? layer : layer_, v.data(), int(v.size()));
        v.resize(size_t(n));
        return v;
    }

    peerlink::testkit::LocalDirectory dir_;
    HookLog log_;
    P2pSessionLayer* layer_ = nullptr;
    std::vector<int> devices_;
};

}  // namespace session_test
