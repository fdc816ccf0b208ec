#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "p2p_sys.h"

namespace {

TEST(CoreSys, ByteOrderConverters) {
    // Header: six u32.
    uint32_t hdr[6] = {0x5A5A5A5A, 1, 0xD001, 0x01020304, 0, 24};
    p2p_header_hton(hdr);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(hdr);
    EXPECT_EQ(0x5A, b[0]);
    EXPECT_EQ(0xD0, b[10]);
    EXPECT_EQ(0x01, b[11]);
    EXPECT_EQ(0x01, b[12]);
    EXPECT_EQ(0x04, b[15]);
    EXPECT_EQ(24, b[23]);
    EXPECT_EQ(1u, p2p_get_be32(b + 4));
    p2p_header_ntoh(hdr);
    EXPECT_EQ(0xD001u, hdr[2]);
    EXPECT_EQ(0x01020304u, hdr[3]);

    // Nine u16.
    uint16_t table[9];
    for (int i = 0; i < 9; ++i) table[i] = uint16_t(0x0100 * (i + 1) + 0xAA);
    p2p_short_table_hton(table);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p2p_get_be16(&table[i]), uint16_t(0x0100 * (i + 1) + 0xAA));

    // Mixed record: only the u32 at 0 and the u16 at 36 and 54 change.
    uint8_t rec[56];
    for (int i = 0; i < 56; ++i) rec[i] = uint8_t(i);
    uint8_t orig[56];
    memcpy(orig, rec, 56);
    p2p_mixed_hton(rec);
    for (int i = 0; i < 56; ++i) {
        bool swapped = i < 4 || i == 36 || i == 37 || i == 54 || i == 55;
        if (!swapped) {
            EXPECT_EQ(orig[i], rec[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(3, rec[0]);
    EXPECT_EQ(37, rec[36]);
    EXPECT_EQ(55, rec[54]);
    p2p_mixed_ntoh(rec);
    EXPECT_EQ(0, memcmp(orig, rec, 56));

    uint8_t be[4];
    p2p_put_be32(be, 0xDEADBEEF);
    EXPECT_EQ(0xDE, be[0]);
    p2p_put_be16(be, 0x1234);
    EXPECT_EQ(0x12, be[0]);
    EXPECT_EQ(0x34, be[1]);
}

void* CountUp(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return nullptr;
}

TEST(CoreSys, ThreadsAreJoinable) {
    int before = sys_thread_live_count();
    std::atomic<int> ran{0};
    SysThread t[4];
    for (auto& th : t) ASSERT_EQ(0, sys_thread_create(&th, nullptr, 0, CountUp, &ran));
    for (auto& th : t) EXPECT_EQ(0, sys_thread_join(&th));
    EXPECT_EQ(4, ran.load());
    EXPECT_EQ(before, sys_thread_live_count());
    EXPECT_EQ(-1, sys_thread_join(&t[0])) << "joined twice";
    SysThread never;
    EXPECT_EQ(-1, sys_thread_join(&never));
    EXPECT_EQ(-1, sys_thread_create(nullptr, nullptr, 0, CountUp, &ran)) << "a thread nobody can join";
    EXPECT_EQ(-1, sys_thread_create(&never, nullptr, 0, nullptr, nullptr));
}

int BoundPort(int s) {
    sockaddr_in sa;
    socklen_t len = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

int BindUdp(int port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(uint16_t(port));
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

// Binds count consecutive UDP ports; their sockets go to socks, the first
// port is returned (0 when no free run was found).
int HoldPortRun(int count, std::vector<int>* socks) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (int s : *socks) close(s);
        socks->clear();
        int first = BindUdp(0);
        if (first < 0) continue;
        socks->push_back(first);
        int base = BoundPort(first);
        for (int i = 1; i < count && base + i <= 65535; ++i) {
            int s = BindUdp(base + i);
            if (s < 0) break;
            socks->push_back(s);
        }
        if (int(socks->size()) == count) return base;
    }
    for (int s : *socks) close(s);
    socks->clear();
    return 0;
}

TEST(CoreSys, BindTriesEachPortOfTheRange) {
    // Ports base .. base+3 are ours. With all of them held a range over the
    // first three fails; once base+3 is let go, a range up to it binds
    // there after trying the three busy ones. Another process can take
    // base+3 in the moment between: then the run is made again.
    bool checked = false;
    for (int round = 0; round < 20 && !checked; ++round) {
        std::vector<int> held;
        const int base = HoldPortRun(4, &held);
        ASSERT_GT(base, 0) << "no run of four free ports";
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        // A range with no free port says so once, however long it is.
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, sock_bind_withipandport(s, "ignored", base, base));
        EXPECT_EQ(-1, sock_bind_withipandport(s, nullptr, base, base + 2));
        const std::string full = testing::internal::GetCapturedStdout();
        EXPECT_EQ(2, std::count(full.begin(), full.end(), '\n')) << full;
        EXPECT_NE(std::string::npos, full.find("errno = 98")) << full;
        close(held.back());
        held.pop_back();
        // The busy ports before a free one are passed over without a word.
        testing::internal::CaptureStdout();
        const int got = sock_bind_withipandport(s, nullptr, base, base + 3);
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        if (got == -1) {
            // Only a port that someone else holds now excuses the failure.
            int probe = BindUdp(base + 3);
            EXPECT_LT(probe, 0) << "port " << base + 3 << " was free and not taken";
            if (probe >= 0) close(probe);
        } else {
            EXPECT_EQ(base + 3, got);
            EXPECT_EQ(got, BoundPort(s));
            checked = true;
        }
        close(s);
        for (int h : held) close(h);
    }
    EXPECT_TRUE(checked);
}

// A loopback address keeps the socket on this computer; any other text
// (or none) binds every address.
TEST(CoreSys, BindKeepsToALoopbackAddress) {
    const struct {
        const char* address;
        const char* bound;
    } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"127.0.0.2", "127.0.0.2"}, {nullptr, "0.0.0.0"},
                 {"", "0.0.0.0"},            {"ignored", "0.0.0.0"},     {"0.0.0.0", "0.0.0.0"}};
    for (const auto& c : cases) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(s, 0);
        // Port 0: the system picks a free one.
        ASSERT_GT(sock_bind_withipandport(s, c.address, 0, 0), 0) << (c.address ? c.address : "null");
        sockaddr_in sa;
        socklen_t len = sizeof(sa);
        ASSERT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len));
        char text[16] = {0};
        inet_ntop(AF_INET, &sa.sin_addr, text, sizeof(text));
        EXPECT_STREQ(c.bound, text) << (c.address ? c.address : "null");
        close(s);
    }
}

TEST(CoreSys, ResolveIpv4) {
    char out[16] = {0};
    EXPECT_EQ(0, sock_resolve_ipv4("127.0.0.1", out));
    EXPECT_STREQ("127.0.0.1", out);
    memset(out, 0, sizeof(out));
    EXPECT_EQ(0, sock_resolve_ipv4("localhost", out));
    EXPECT_STREQ("127.0.0.1", out);
    EXPECT_EQ(-1, sock_resolve_ipv4("", out));
    EXPECT_EQ(-1, sock_resolve_ipv4(nullptr, out));
}

TEST(CoreSys, RandomStaysInRange) {
    for (int kind : {0, 1}) {
        std::set<uint32_t> seen;
        for (int i = 0; i < 200; ++i) {
            uint32_t v = 0;
            ASSERT_EQ(0, sys_random(kind, &v));
            EXPECT_GE(v, 1u);
            if (kind != 0) {
                EXPECT_LE(v, 65535u);
            }
            seen.insert(v);
        }
        // Draws in quick succession differ.
        EXPECT_GT(seen.size(), 150u) << "kind " << kind;
    }
}

TEST(CoreSys, MonotonicTicks) {
    uint64_t a = sys_tick_ms();
    uint64_t b = sys_tick_ms();
    EXPECT_LE(a, b);
    int64_t sec = 0, usec = 1;
    sys_gettimeofday(&sec, &usec);
    EXPECT_GT(sec, 1600000000);
    EXPECT_EQ(0, usec % 1000);
}

}  // namespace
