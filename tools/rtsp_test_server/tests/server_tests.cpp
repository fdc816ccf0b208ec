// Checks that the test server serves what its options say, speaking plain
// RTSP to it over loopback.
#include "RtspTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

// A minimal RTSP exchange: one request, the header and body of its answer.
class RawRtsp {
public:
    explicit RawRtsp(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawRtsp() { close(fd_); }
    bool connected() const { return connected_; }

    std::string Request(const std::string& method, const std::string& url, const std::string& extra)
    {
        std::string req = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                          "\r\n" + extra + "\r\n";
        if (send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
            return {};
        }
        std::string head;
        char c;
        while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
            if (recv(fd_, &c, 1, 0) != 1) {
                return head;
            }
            head.push_back(c);
        }
        size_t len = 0;
        auto p = head.find("Content-Length:");
        if (p != std::string::npos) {
            len = std::strtoul(head.c_str() + p + 15, nullptr, 10);
        }
        std::string body(len, '\0');
        size_t got = 0;
        while (got < len) {
            ssize_t n = recv(fd_, &body[got], len - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        return head + body;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    int cseq_ = 0;
};

std::string HeaderValue(const std::string& answer, const std::string& name)
{
    auto p = answer.find(name + ": ");
    if (p == std::string::npos) {
        return {};
    }
    p += name.size() + 2;
    return answer.substr(p, answer.find("\r\n", p) - p);
}

struct SdpCase {
    const char* name;
    bool audio;
    int fps;
    const char* mount;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(RtspTestServerTest, DescribeMatchesOptions)
{
    const SdpCase cases[] = {
        {"video and audio", true, 25, "/live/1-1",
         {"m=video", "H264/90000", "packetization-mode=1", "a=framerate:25", "m=audio", "PCMA/8000",
          "a=control:stream=0", "a=control:stream=1"},
         {}},
        {"video only", false, 15, "/cam/main", {"m=video", "a=framerate:15"}, {"m=audio", "PCMA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtspTestServer server;
        RtspTestServer::Options opt;
        opt.audio = c.audio;
        opt.fps = c.fps;
        opt.mount = c.mount;
        ASSERT_TRUE(server.Start(opt)) << server.error();
        EXPECT_GT(server.port(), 0);
        EXPECT_EQ(server.url(), "rtsp://127.0.0.1:" + std::to_string(server.port()) + c.mount);

        RawRtsp rtsp(server.port());
        ASSERT_TRUE(rtsp.connected());
        std::string sdp = rtsp.Request("DESCRIBE", server.url(), "Accept: application/sdp\r\n");
        ASSERT_NE(sdp.find("RTSP/1.0 200"), std::string::npos) << sdp;
        for (const auto& s : c.present) {
            EXPECT_NE(sdp.find(s), std::string::npos) << s << " missing in\n" << sdp;
        }
        for (const auto& s : c.absent) {
            EXPECT_EQ(sdp.find(s), std::string::npos) << s << " unexpected in\n" << sdp;
        }
        // A path that is not mounted is refused.
        std::string other = rtsp.Request("DESCRIBE", server.url() + "x", "");
        EXPECT_NE(other.find("RTSP/1.0 404"), std::string::npos) << other;
    }
}

// Receives video RTP for a while and returns the payload NAL unit types seen
// (for FU-A fragments also 100 + the type of the fragmented unit).
std::set<int> VideoPayloadTypes(const RtspTestServer::Options& opt, const std::set<int>& wanted,
                               std::string* sessionHeader)
{
    std::set<int> types;
    RtspTestServer server;
    if (!server.Start(opt)) {
        ADD_FAILURE() << server.error();
        return types;
    }
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t alen = sizeof a;
    getsockname(udp, reinterpret_cast<sockaddr*>(&a), &alen);
    const int port = ntohs(a.sin_port);
    timeval tv{10, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    RawRtsp rtsp(server.port());
    rtsp.Request("DESCRIBE", server.url(), "Accept: application/sdp\r\n");
    std::string setup =
        rtsp.Request("SETUP", server.url() + "/stream=0",
                     "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                         std::to_string(port + 1) + "\r\n");
    *sessionHeader = HeaderValue(setup, "Session");
    std::string id = sessionHeader->substr(0, sessionHeader->find(';'));
    std::string play = rtsp.Request("PLAY", server.url(), "Session: " + id + "\r\nRange: npt=0-\r\n");
    EXPECT_NE(play.find("RTSP/1.0 200"), std::string::npos) << play;
    // Until every wanted type was seen (or a generous hang guard).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline &&
           !std::includes(types.begin(), types.end(), wanted.begin(), wanted.end())) {
        unsigned char buf[2048];
        ssize_t n = recv(udp, buf, sizeof buf, 0);
        if (n <= 12) {
            break;
        }
        types.insert(buf[12] & 0x1f);
        if ((buf[12] & 0x1f) == 28 && n > 13) {
            types.insert(100 + (buf[13] & 0x1f));  // the fragmented unit's type
        }
    }
    close(udp);
    return types;
}

TEST(RtspTestServerTest, PacketisationAndSessionTimeout)
{
    RtspTestServer::Options fua;
    fua.audio = false;
    fua.mtu = 400;  // small packets: every picture is fragmented
    fua.sessionTimeoutSec = 7;
    std::string session;
    std::set<int> t = VideoPayloadTypes(fua, {28, 7, 8, 105}, &session);
    EXPECT_TRUE(t.count(28)) << "no FU-A fragments";
    EXPECT_FALSE(t.count(24)) << "STAP-A in fu-a mode";
    EXPECT_TRUE(t.count(105)) << "no fragmented key frame";
    EXPECT_TRUE(t.count(7) && t.count(8)) << "parameter sets not sent on their own";
    EXPECT_NE(session.find(";timeout=7"), std::string::npos) << session;

    RtspTestServer::Options stap;
    stap.audio = false;
    stap.packetization = "stap-a";
    t = VideoPayloadTypes(stap, {24}, &session);
    EXPECT_TRUE(t.count(24)) << "no STAP-A packets";
    EXPECT_NE(session.find(";timeout=60"), std::string::npos) << session;
}

TEST(RtspTestServerTest, KillEndsTheServer)
{
    RtspTestServer server;
    RtspTestServer::Options opt;
    ASSERT_TRUE(server.Start(opt)) << server.error();
    const int port = server.port();
    const pid_t pid = server.pid();
    server.Kill();
    EXPECT_FALSE(server.running());
    EXPECT_NE(kill(pid, 0), 0);  // reaped
    RawRtsp rtsp(port);
    EXPECT_FALSE(rtsp.connected());
}

TEST(RtspTestServerTest, BadOptionsFailToStart)
{
    RtspTestServer server;
    RtspTestServer::Options opt;
    opt.packetization = "bogus";
    EXPECT_FALSE(server.Start(opt));
    EXPECT_FALSE(server.running());
}

}  // namespace

namespace {

// A session that nobody keeps alive ends after the time-out the option
// names, without GStreamer's usual grace; one that is kept alive goes on.
TEST(RtspTestServerTest, SessionTimeoutEndsSessionsNotKeptAlive)
{
    // The server's own answer about the session decides, not how long the
    // RTP packets paused: a loaded machine may stall the encoder for longer
    // than the time-out while the session lives on. Waits are hang guards.
    constexpr int kTimeoutSec = 2;
    for (bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "kept alive" : "left alone");
        RtspTestServer server;
        RtspTestServer::Options opt;
        opt.audio = false;
        opt.sessionTimeoutSec = kTimeoutSec;
        ASSERT_TRUE(server.Start(opt)) << server.error();
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t alen = sizeof a;
        getsockname(udp, reinterpret_cast<sockaddr*>(&a), &alen);
        const int port = ntohs(a.sin_port);
        timeval tv{0, 100000};
        setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        unsigned char buf[2048];
        auto packetWithin = [&](std::chrono::seconds guard) {
            const auto end = std::chrono::steady_clock::now() + guard;
            while (std::chrono::steady_clock::now() < end) {
                if (recv(udp, buf, sizeof buf, 0) > 12) {
                    return true;
                }
            }
            return false;
        };

        RawRtsp rtsp(server.port());
        rtsp.Request("DESCRIBE", server.url(), "Accept: application/sdp\r\n");
        std::string setup = rtsp.Request("SETUP", server.url() + "/stream=0",
                                         "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) +
                                             "-" + std::to_string(port + 1) + "\r\n");
        std::string value = HeaderValue(setup, "Session");
        std::string id = value.substr(0, value.find(';'));
        ASSERT_FALSE(id.empty()) << setup;
        std::string play = rtsp.Request("PLAY", server.url(), "Session: " + id + "\r\nRange: npt=0-\r\n");
        ASSERT_EQ(0u, play.find("RTSP/1.0 200")) << play;
        ASSERT_TRUE(packetWithin(std::chrono::seconds(30))) << "no RTP packet after PLAY";

        if (keepAlive) {
            // Two time-outs long, a keep-alive well within each.
            const auto start = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2 * kTimeoutSec)) {
                std::string ok = rtsp.Request("OPTIONS", server.url(), "Session: " + id + "\r\n");
                EXPECT_EQ(0u, ok.find("RTSP/1.0 200")) << "the session ended although kept alive: " << ok;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            std::string ok = rtsp.Request("OPTIONS", server.url(), "Session: " + id + "\r\n");
            EXPECT_EQ(0u, ok.find("RTSP/1.0 200")) << "the session ended although kept alive: " << ok;
            EXPECT_TRUE(packetWithin(std::chrono::seconds(30))) << "the stream stopped although kept alive";
        } else {
            // Packets stop once the session is gone; then the server no
            // longer knows it.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            auto lastPacket = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - lastPacket < std::chrono::seconds(2 * kTimeoutSec) &&
                   std::chrono::steady_clock::now() < guard) {
                if (recv(udp, buf, sizeof buf, 0) > 12) {
                    lastPacket = std::chrono::steady_clock::now();
                }
            }
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the session outlived its time-out";
            std::string gone = rtsp.Request("OPTIONS", server.url(), "Session: " + id + "\r\n");
            EXPECT_EQ(0u, gone.find("RTSP/1.0 454")) << "the session outlived its time-out: " << gone;
        }
        close(udp);
    }
}

}  // namespace
