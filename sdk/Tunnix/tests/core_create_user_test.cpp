#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "p2p_client_sdk.h"
#include "p2p_runtime.h"
#include "p2p_sys.h"

namespace {

// A one-datagram platform server on loopback: it takes one request and
// answers with the prepared bytes (or not at all).
class FakePlatform {
public:
    FakePlatform() {
        m_sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = 0;
        bind(m_sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        socklen_t len = sizeof(sa);
        getsockname(m_sock, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~FakePlatform() {
        if (m_thread.joinable()) m_thread.join();
        close(m_sock);
    }
    uint16_t port() const { return m_port; }

    void Serve(std::vector<uint8_t> answer, bool reply) {
        m_thread = std::thread([this, answer, reply] {
            pollfd p{m_sock, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) return;  // hang guard
            sockaddr_in from;
            socklen_t len = sizeof(from);
            uint8_t buf[2048];
            ssize_t n = recvfrom(m_sock, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
            request.assign(buf, buf + (n > 0 ? n : 0));
            if (reply) sendto(m_sock, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        });
    }
    void Wait() {
        if (m_thread.joinable()) m_thread.join();
    }

    std::vector<uint8_t> request;

private:
    int m_sock = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

std::vector<uint8_t> Answer(uint32_t type, uint32_t error, size_t total, const char* t1, const char* t2) {
    std::vector<uint8_t> a(total, 0);
    if (total >= 24) {
        p2p_put_be32(&a[0], 0x5A5A5A5A);
        p2p_put_be32(&a[8], type);
        p2p_put_be32(&a[12], error);
        p2p_put_be32(&a[20], uint32_t(total));
    }
    if (t1 && total >= 92) memcpy(&a[28], t1, strlen(t1));
    if (t2 && total >= 156) memcpy(&a[92], t2, strlen(t2));
    return a;
}

TEST(CoreCreateUser, OneShotRequestTable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> answer;
        bool reply;
        int32_t result;
        const char* text1;
        const char* text2;
    } cases[] = {
        {"success", Answer(0x1021, 0, 156, "user-id-1", "secret-2"), true, 0, "user-id-1", "secret-2"},
        {"short success: missing texts read empty", Answer(0x1021, 0, 100, "abc", nullptr), true, 0, "abc", ""},
        {"server error", Answer(0x1021, 400, 24, nullptr, nullptr), true, 400, "", ""},
        {"wrong type", Answer(0x1023, 0, 156, "x", "y"), true, -1, "", ""},
        {"short header", Answer(0x1021, 0, 10, nullptr, nullptr), true, -1, "", ""},
        {"no answer", {}, false, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform server;
        P2pLibSettings s;
        s.platformIp = "127.0.0.1";
        s.platformPort = server.port();
        s.requestTimeoutMs = 300;
        P2pRuntime::Instance().SetSettings(s);
        server.Serve(c.answer, c.reply);
        char out[128];
        memset(out, 0, sizeof(out));
        EXPECT_EQ(c.result, P2P_Client_SDK_CreateNewUser(0, "newuser", "newpass", 1, out));
        server.Wait();
        EXPECT_STREQ(c.text1, out);
        EXPECT_STREQ(c.text2, out + 64);
        ASSERT_EQ(280u, server.request.size());
        const uint8_t* r = server.request.data();
        EXPECT_EQ(0x5A5A5A5Au, p2p_get_be32(r));
        EXPECT_EQ(0x1020u, p2p_get_be32(r + 8));
        EXPECT_EQ(1u, p2p_get_be32(r + 16)) << "the flag rides in the fifth word";
        EXPECT_EQ(280u, p2p_get_be32(r + 20));
        EXPECT_STREQ("newuser", reinterpret_cast<const char*>(r + 24));
        EXPECT_STREQ("newpass", reinterpret_cast<const char*>(r + 152));
    }
}

TEST(CoreCreateUser, NoServerAddress) {
    P2pLibSettings s;  // neither address nor name
    P2pRuntime::Instance().SetSettings(s);
    char out[128];
    EXPECT_EQ(P2P_ERR_SOCKET_SEND, P2P_Client_SDK_CreateNewUser(0, "u", "p", 1, out));
    EXPECT_EQ(P2P_ERR_INVALID_PARAM, P2P_Client_SDK_CreateNewUser(0, nullptr, "p", 1, out));
}

}  // namespace
