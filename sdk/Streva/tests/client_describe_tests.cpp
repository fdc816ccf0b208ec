// The client against a scripted server: the wait for the description (a
// late answer is taken, a camera that never answers gives up after its
// attempts, one that refuses ends the wait at once and says why), the
// keep-alive interval a server's time-out brings, and the status of a
// stream whose RTP makes no unit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "RTSP_Stream_SDK.h"
#include "RtspClientHandler.h"
#include "RtspLog.h"
#include "rtsp_session_server.h"
#include "test_temp_dir.h"

namespace {

using namespace std::chrono_literals;

const char* kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=framerate:15\r\na=control:trackID=1\r\n";

ScriptedAnswer DescribeAnswer(const std::string& sdp)
{
    ScriptedAnswer a;
    a.method = "DESCRIBE";
    a.headers = "Content-Type: application/sdp\r\n";
    a.body = sdp;
    return a;
}

struct DescribeCase {
    const char* name;
    ScriptedAnswer answer;
    int expected;
    bool early;          // returns well before the attempts' time is used up
    const char* logged;  // a line the session's log must hold, or null
};

TEST(ClientDescribeTest, WaitsForTheDescriptionWithinItsAttempts)
{
    ScriptedAnswer late = DescribeAnswer(kSdp);
    late.pieces = {1};
    late.pauseMs = 2000;  // complete only during the second attempt's wait
    ScriptedAnswer silent;
    silent.method = "DESCRIBE";
    silent.silent = true;
    ScriptedAnswer refused;
    refused.method = "DESCRIBE";
    refused.status = 404;
    refused.reason = "Not Found";
    ScriptedAnswer login;
    login.method = "DESCRIBE";
    login.status = 401;
    login.reason = "Unauthorized";
    login.headers = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"1a2b\"\r\n";
    const ScriptedAnswer nothingToPlay =
        DescribeAnswer("v=0\r\nm=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n");
    // A camera of another codec: audio the library could play, video it
    // cannot show.
    const ScriptedAnswer h265 = DescribeAnswer(
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=control:v\r\n"
        "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:a\r\n");

    const DescribeCase cases[] = {
        {"answer after 2 s", late, 0, false, nullptr},
        {"no answer", silent, -1, false, nullptr},
        {"404", refused, -1, true, "DESCRIBE answered \"RTSP/1.0 404 Not Found\""},
        {"401, a camera that wants a login", login, -1, true,
         "DESCRIBE answered \"RTSP/1.0 401 Unauthorized\" (the camera wants a login; this client sends none)"},
        {"no usable track", nothingToPlay, -1, true, nullptr},
        {"H.265 video with A-law", h265, RTSP_CLIENT_NO_H264, true,
         "stream refused: no H.264 video in the description (video offered: H265)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir logs;
        RtspLogSetFolder(logs.path().c_str());
        ScriptedRtspServer server({c.answer});
        RtspClientTiming timing;
        timing.describeWait = 1500ms;  // waits wide enough for a loaded machine
        timing.describeAttempts = 3;
        auto* client = new RtspClientHandler(0, timing);
        const std::string url = server.Url("live/1-1");
        ASSERT_EQ(client->Connect(url.c_str()), 0);
        ASSERT_EQ(client->StartReceive(url.c_str()), 0);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(client->Describe(), c.expected);
        const auto took = std::chrono::steady_clock::now() - t0;
        if (c.early) {
            EXPECT_LT(took, 3500ms) << "waited on for a session that had ended";
        } else if (c.expected != 0) {
            EXPECT_GE(took, 4500ms) << "gave up before its attempts were used";
        }
        if (c.expected == 0) {
            ASSERT_EQ(client->Session().TrackCount(), 1);
            EXPECT_EQ(client->Session().Track(0)->frameRate, 15);
        }
        client->Release();  // the last user closes the log file
        RtspLogSetFolder(nullptr);
        if (c.logged) {
            const std::string log = logs.Read("rtsp.log");
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

// A client played up to PLAY by a scripted camera.
class PlayingClient {
public:
    PlayingClient(const std::string& session, const RtspClientTiming& timing)
        : server_({DescribeAnswer(kSdp), Setup(session), Play()}), client_(new RtspClientHandler(0, timing))
    {
        const std::string url = server_.Url("live/1-1");
        ok_ = client_->Connect(url.c_str()) == 0 && client_->StartReceive(url.c_str()) == 0 &&
              client_->Describe() == 0 && client_->SetupFirst() == 0 && server_.WaitRequests(3);
        if (ok_) {
            const std::string transport = server_.Requests()[1].Header("Transport");
            const size_t at = transport.find("client_port=");
            clientPort_ = at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(transport.c_str() + at + 12));
        }
    }
    ~PlayingClient() { client_->Release(); }
    bool ok() const { return ok_ && clientPort_ != 0; }
    RtspClientHandler& client() { return *client_; }
    // The answer to PLAY has been read.
    bool Playing()
    {
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (client_->Session().State() == RTSP_STATE_READY && server_.Requests().size() >= 3) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // One packet, and a wait (hang guard only) until the client stored it.
    bool Send(uint16_t seq, const std::vector<uint8_t>& payload)
    {
        RtpArray* ring = client_->Session().Cache()->Ring(client_->Session().Track(0)->id);
        const uint64_t before = ring ? ring->PacketsStored() : 0;
        server_.SendRtp(clientPort_, MakeRtp(seq, 3000u * seq, payload));
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            ring = client_->Session().Cache()->Ring(client_->Session().Track(0)->id);
            if (ring && ring->PacketsStored() > before) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    int Status()
    {
        int status = -1;
        client_->GetStatus(&status, 0);
        return status;
    }

private:
    static ScriptedAnswer Setup(const std::string& session)
    {
        ScriptedAnswer a;
        a.method = "SETUP";
        a.headers = "Transport: RTP/AVP;unicast;client_port={client};server_port={rtp}-{rtcp}\r\nSession: " + session +
                    "\r\n";
        return a;
    }
    static ScriptedAnswer Play()
    {
        ScriptedAnswer a;
        a.method = "PLAY";
        a.headers = "Session: 4242\r\n";
        return a;
    }
    ScriptedRtspServer server_;
    RtspClientHandler* client_;
    bool ok_ = false;
    uint16_t clientPort_ = 0;
};

// Keep-alive at half the server's session time-out, never more often than
// every 500 ms nor less often than every 15 s, whatever number the server
// sends.
TEST(ClientSessionTest, KeepAliveIntervalFollowsTheServersTimeout)
{
    const struct {
        const char* session;
        int64_t interval;
    } cases[] = {
        {"4242;timeout=60", 15000},       {"4242;timeout=4", 2000},         {"4242;timeout=1", 500},
        {"4242;timeout=2147484", 15000},  {"4242;timeout=99999999", 15000}, {"4242;timeout=-5", 15000},
        {"4242;timeout=999999999999999999999", 15000},
    };
    RtspClientTiming timing;
    timing.pollInterval = 10ms;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        PlayingClient playing(c.session, timing);
        ASSERT_TRUE(playing.ok());
        ASSERT_TRUE(playing.Playing());
        EXPECT_EQ(playing.client().KeepAliveIntervalMs(), c.interval);
    }
}

// RTP that arrives but never makes a unit (pieces of a unit whose start
// never comes) shows no picture: the stream is reported broken after the
// silence time, and healthy again once units come.
TEST(ClientSessionTest, RtpWithoutUnitsIsReportedBroken)
{
    ManualStrevaClock clock;
    RtspClientTiming timing;
    timing.clock = &clock;
    timing.keepAliveMs = 1000000000;
    PlayingClient playing("4242", timing);
    ASSERT_TRUE(playing.ok());
    ASSERT_TRUE(playing.Playing());
    std::vector<uint8_t> out(STREVA_FRAME_BUFFER_SIZE);
    uint32_t ts = 0;
    uint16_t seq = 1;
    ASSERT_TRUE(playing.Send(seq++, {0x7C, 0x05, 0xAA}));
    EXPECT_EQ(playing.client().GetVideoFrame(out.data(), out.size(), &ts), 0);
    EXPECT_EQ(playing.Status(), RTSP_STATUS_OK) << "RTP is arriving";
    for (int i = 0; i < 6; ++i) {
        clock.AdvanceMs(1000);
        ASSERT_TRUE(playing.Send(seq++, {0x7C, 0x05, 0xAA}));
        EXPECT_EQ(playing.client().GetVideoFrame(out.data(), out.size(), &ts), 0);
    }
    EXPECT_EQ(playing.Status(), RTSP_STATUS_BROKEN) << "six seconds of RTP without a unit";
    ASSERT_TRUE(playing.Send(seq++, {0x65, 0x88, 0x80}));
    EXPECT_EQ(playing.client().GetVideoFrame(out.data(), out.size(), &ts), 7);
    EXPECT_EQ(playing.Status(), RTSP_STATUS_OK);
}

}  // namespace
