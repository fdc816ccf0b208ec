// The client's wait for the description against a scripted server: a late
// answer is taken, a camera that never answers gives up after its attempts,
// and one that refuses ends the wait at once.
#include <gtest/gtest.h>

#include <chrono>

#include "RtspClientHandler.h"
#include "rtsp_session_server.h"

namespace {

using namespace std::chrono_literals;

const char* kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=cam\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=framerate:15\r\na=control:trackID=1\r\n";

struct DescribeCase {
    const char* name;
    ScriptedAnswer answer;
    int expected;
    bool early;  // returns well before the attempts' time is used up
};

TEST(ClientDescribeTest, WaitsForTheDescriptionWithinItsAttempts)
{
    ScriptedAnswer late;
    late.method = "DESCRIBE";
    late.headers = "Content-Type: application/sdp\r\n";
    late.body = kSdp;
    late.pieces = {1};
    late.pauseMs = 2000;  // complete only during the second attempt's wait
    ScriptedAnswer silent;
    silent.method = "DESCRIBE";
    silent.silent = true;
    ScriptedAnswer refused;
    refused.method = "DESCRIBE";
    refused.status = 404;
    refused.reason = "Not Found";
    ScriptedAnswer nothingToPlay;
    nothingToPlay.method = "DESCRIBE";
    nothingToPlay.headers = "Content-Type: application/sdp\r\n";
    nothingToPlay.body = "v=0\r\nm=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n";

    const DescribeCase cases[] = {
        {"answer after 2 s", late, 0, false},
        {"no answer", silent, -1, false},
        {"404", refused, -1, true},
        {"no usable track", nothingToPlay, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        client->Release();
    }
}

}  // namespace
