// The application role against a device in another process, found by its
// identifier through the directory.
#include <random>

#include "session_test_util.h"

using namespace session_test;
using peerlink::testkit::ChildProcess;
using peerlink::testkit::helper_path;
using peerlink::testkit::unique_id;

namespace {

// Checks the echoed records as they arrive: stream records (tag 1) must
// continue the sent byte sequence exactly; packet records (tag 2) must be
// whole and carry their own index.
struct EchoCheck {
    std::mutex mu;
    std::condition_variable cv;
    const std::vector<uint8_t>* sent = nullptr;
    size_t streamBytes = 0;
    std::vector<uint32_t> packets;
    bool bad = false;

    static int Data(const char*, const uint8_t* data, uint32_t length, void* ctx) {
        auto* self = static_cast<EchoCheck*>(ctx);
        uint32_t off = 0;
        std::lock_guard<std::mutex> lk(self->mu);
        while (length - off >= 8) {
            uint32_t len, tag;
            memcpy(&len, data + off, 4);
            memcpy(&tag, data + off + 4, 4);
            if (len < 8 || len > (1u << 20)) return -1;
            if (len > length - off) break;
            const uint8_t* body = data + off + 8;
            uint32_t n = len - 8;
            if (tag == 1) {
                if (self->streamBytes + n > self->sent->size() ||
                    memcmp(body, self->sent->data() + self->streamBytes, n) != 0) {
                    self->bad = true;
                }
                self->streamBytes += n;
            } else if (tag == 2 && n >= 4) {
                uint32_t index;
                memcpy(&index, body, 4);
                for (uint32_t i = 4; i < n; ++i) {
                    if (body[i] != uint8_t(index + i)) self->bad = true;
                }
                self->packets.push_back(index);
            } else {
                self->bad = true;
            }
            off += len;
        }
        self->cv.notify_all();
        return int(off);
    }
};

}  // namespace

TEST_F(SessionTest, SixtyFourMegabytesToADeviceInAnotherProcess) {
    std::string id = unique_id("dev");
    ChildProcess peer;
    ASSERT_TRUE(peer.start({helper_path("peerlink_peer"), "--init", dir_.init_string(), "--id", id, "--mode", "echo"}));

    EchoCheck check;
    constexpr size_t kTotal = 64u << 20;
    std::vector<uint8_t> data(kTotal);
    std::mt19937 gen(7);
    for (size_t i = 0; i < kTotal; i += 4) {
        uint32_t v = gen();
        memcpy(&data[i], &v, 4);
    }
    check.sent = &data;
    // The readers must stop before `check` goes away.
    struct StopReaders {
        P2pSessionLayer* layer;
        ~StopReaders() { p2p_session_close_all(layer); }
    } stopReaders{layer_};
    ASSERT_EQ(p2p_session_init(layer_, &EchoCheck::Data, &HookLog::Close, &check), 0);
    int s = p2p_session_connect(layer_, id.c_str());
    ASSERT_GE(s, 0) << pl_strerror(s);

    // Packets keep their boundaries: each comes back as one whole record. A
    // packet the session refuses (its packets have waited as long as they
    // may) is sent again.
    for (uint32_t i = 0; i < 50; ++i) {
        std::vector<uint8_t> p(8 + 4 + 20 * i);
        uint32_t len = uint32_t(p.size()), tag = 2;
        memcpy(&p[0], &len, 4);
        memcpy(&p[4], &tag, 4);
        memcpy(&p[8], &i, 4);
        for (uint32_t k = 4; k < len - 8; ++k) p[8 + k] = uint8_t(i + k);
        int rc = P2P_SESSION_FULL;
        for (auto until = Clock::now() + std::chrono::seconds(30); rc == P2P_SESSION_FULL && Clock::now() < until;) {
            rc = p2p_session_pkt_send(layer_, id.c_str(), p.data(), len);
            if (rc == P2P_SESSION_FULL) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(rc, int(len));
    }
    {
        std::unique_lock<std::mutex> lk(check.mu);
        ASSERT_TRUE(check.cv.wait_for(lk, std::chrono::seconds(30), [&] { return check.packets.size() == 50; }));
        for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(check.packets[i], i);
    }

    // 64 MiB in records of 60,000 bytes; a refused write (too much pending)
    // is tried again.
    constexpr size_t kPiece = 60000;
    std::vector<uint8_t> rec(8 + kPiece);
    auto end = Clock::now() + std::chrono::seconds(120);
    for (size_t off = 0; off < kTotal && Clock::now() < end;) {
        uint32_t n = uint32_t(std::min(kPiece, kTotal - off));
        uint32_t len = n + 8, tag = 1;
        memcpy(&rec[0], &len, 4);
        memcpy(&rec[4], &tag, 4);
        memcpy(&rec[8], &data[off], n);
        int rc = p2p_session_write(layer_, id.c_str(), rec.data(), len);
        if (rc == -202) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ASSERT_EQ(rc, int(len));
        off += n;
    }
    std::unique_lock<std::mutex> lk(check.mu);
    ASSERT_TRUE(check.cv.wait_for(lk, std::chrono::seconds(120), [&] { return check.streamBytes >= kTotal || check.bad; }));
    EXPECT_FALSE(check.bad);
    EXPECT_EQ(check.streamBytes, kTotal);
}
