// The RTSP session against the scripted server: request texts on the wire,
// answers in pieces, SDP and Transport variants, RTP reception and the
// keep-alive rules.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FrameHandler.h"
#include "Rtsp.h"
#include "RtspLog.h"
#include "rtsp_session_server.h"

namespace {

const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n"
    "a=framerate:25\r\na=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=2\r\n";

ScriptedAnswer Describe(const std::string& sdp, const std::string& headers = "") {
  ScriptedAnswer a;
  a.method = "DESCRIBE";
  a.headers = "Content-Type: application/sdp\r\n" + headers;
  a.body = sdp;
  return a;
}

ScriptedAnswer SetupAnswer(const std::string& transport = "RTP/AVP;unicast;client_port={client};server_port={rtp}-{rtcp}",
                     const std::string& session = "ABCD1234;timeout=60") {
  ScriptedAnswer a;
  a.method = "SETUP";
  a.headers = "Transport: " + transport + "\r\nSession: " + session + "\r\n";
  return a;
}

ScriptedAnswer Answer(const std::string& method, int status = 200, const std::string& reason = "OK") {
  ScriptedAnswer a;
  a.method = method;
  a.status = status;
  a.reason = reason;
  a.headers = "Session: ABCD1234\r\n";
  return a;
}

class SessionTest : public ::testing::Test {
 protected:
  void Start(std::vector<ScriptedAnswer> script) {
    server_ = std::make_unique<ScriptedRtspServer>(std::move(script));
    session_ = std::make_unique<CRtsp>();
    session_->SetCloseDelayMs(0);
  }

  // Handles answers until done() holds; 98 when the session ended, -1 when
  // the guard ran out.
  int Pump(const std::function<bool()>& done, int guardMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return -1;
      pollfd p{session_->Socket(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && session_->HandleResponse() == RTSP_RESULT_END) return RTSP_RESULT_END;
    }
    return 0;
  }
  int PumpRequests(size_t n) {
    return Pump([&] { return server_->Requests().size() >= n && session_->State() == RTSP_STATE_READY; });
  }

  // Connect, DESCRIBE and the SETUP chain up to the answered PLAY.
  void Play(const std::string& path = "live/0-1", size_t requests = 4) {
    ASSERT_EQ(0, session_->Connect(server_->Url(path).c_str(), nullptr));
    ASSERT_EQ(0, session_->SendDescribe());
    ASSERT_EQ(0, PumpRequests(1));
    RtspTrack* first = session_->GetNextStreamParam(true);
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(0, session_->SendSetup(first));
    ASSERT_EQ(0, PumpRequests(requests));
  }

  // One datagram to the track, received by the session: its result.
  int Deliver(const RtspTrack* track, const std::vector<uint8_t>& datagram, bool foreign = false) {
    server_->SendRtp(track->clientRtpPort, datagram, foreign);
    pollfd p{track->rtpSocket, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -100;
    int first = 1;
    return session_->ReceiveRtp(track->rtpSocket, &first);
  }

  std::string Prefix() const { return "rtsp://127.0.0.1:" + std::to_string(server_->Port()); }

  std::unique_ptr<ScriptedRtspServer> server_;
  std::unique_ptr<CRtsp> session_;
};

TEST_F(SessionTest, RequestTextsOnTheWireAndAnswersParsed) {
  ScriptedAnswer describe = Describe(kSdp, "Server: scripted/1.0\r\n");
  Start({describe, SetupAnswer(), SetupAnswer(), Answer("PLAY"), Answer("OPTIONS"), Answer("TEARDOWN")});
  session_->SetIndex(2);
  EXPECT_EQ(33308, session_->Track(0)->clientRtpPort);
  EXPECT_EQ(33311, session_->Track(1)->clientRtcpPort);
  Play();

  const std::string base = Prefix() + "/live/0-1";
  EXPECT_EQ(base, session_->BaseUrl());
  ASSERT_EQ(2, session_->TrackCount());
  const RtspTrack* video = session_->Track(0);
  const RtspTrack* audio = session_->Track(1);
  auto requests = server_->Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nUser-Agent: ovu media player\r\n\r\n",
            requests[0].text);
  EXPECT_EQ("SETUP " + base + "/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: ovu media player\r\n"
                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(video->clientRtpPort) + "-" +
                std::to_string(video->clientRtpPort + 1) + "\r\n\r\n",
            requests[1].text);
  EXPECT_EQ("SETUP " + base + "/trackID=2 RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: ovu media player\r\n"
                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(audio->clientRtpPort) + "-" +
                std::to_string(audio->clientRtpPort + 1) + "\r\nSession: ABCD1234\r\n\r\n",
            requests[2].text);
  EXPECT_EQ("PLAY " + base + " RTSP/1.0\r\nCSeq:4\r\nSession: ABCD1234\r\nRange: npt=0-\r\nUser-Agent: ovu media player\r\n\r\n",
            requests[3].text);

  EXPECT_EQ("ABCD1234", session_->SessionId()) << "the time-out parameter is not part of the identifier";
  EXPECT_EQ(60, session_->SessionTimeoutSec());
  EXPECT_EQ("scripted/1.0", session_->ServerText());
  EXPECT_EQ(5, session_->Cseq());
  for (const RtspTrack* t : {video, audio}) {
    EXPECT_TRUE(t->selected);
    EXPECT_GE(t->rtpSocket, 0);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), t->serverAddress) << "no source=: the TCP peer";
    EXPECT_EQ(server_->RtpPort(), t->serverRtpPort);
  }
  EXPECT_STREQ("H264", video->codec);
  EXPECT_EQ(1, video->packetizationMode);
  EXPECT_EQ(25, video->frameRate);
  EXPECT_STREQ("PCMA", audio->codec);
  EXPECT_EQ(1, audio->id);

  // Keep-alive waits for RTP, then carries the session.
  EXPECT_EQ(0, session_->KeepAlive());
  EXPECT_EQ(4u, server_->Requests().size());
  EXPECT_EQ(0, Deliver(video, MakeRtp(100, 9000, {0x65, 1, 2})));
  EXPECT_EQ(0, session_->KeepAlive());
  ASSERT_EQ(0, PumpRequests(5));
  EXPECT_EQ("OPTIONS " + base + " RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: ovu media player\r\nSession: ABCD1234\r\n\r\n",
            server_->Requests()[4].text);

  session_->CloseSession();
  EXPECT_TRUE(session_->IsDisconnected());
  ASSERT_TRUE(server_->WaitRequests(6));
  EXPECT_EQ("TEARDOWN " + base + " RTSP/1.0\r\nCSeq: 6\r\nSession: ABCD1234\r\nUser-Agent: ovu media player\r\n\r\n",
            server_->Requests()[5].text);
}

TEST(RtspUrl, HostPortPathAndBase) {
  struct Case { const char* url; const char* host; int port; const char* path; const char* base; } cases[] = {
      {"rtsp://192.168.1.10/live/0-1", "192.168.1.10", 554, "live/0-1", "rtsp://192.168.1.10:554/live/0-1"},
      {"rtsp://192.168.1.10:8554/live/1", "192.168.1.10", 8554, "live/1", "rtsp://192.168.1.10:8554/live/1"},
      {"rtsp://192.168.1.10:8554", "192.168.1.10", 8554, "", "rtsp://192.168.1.10:8554"},
      {"rtsp://192.168.1.10", "192.168.1.10", 554, "", "rtsp://192.168.1.10:554"},
      {"rtsp://192.168.1.10:70000/a", "192.168.1.10", 554, "a", "rtsp://192.168.1.10:554/a"},
      {"rtsp://192.168.1.10:abc/a", "192.168.1.10", 554, "a", "rtsp://192.168.1.10:554/a"},
      {"rtsp://192.168.1.10:0/a", "192.168.1.10", 554, "a", "rtsp://192.168.1.10:554/a"},
      {"rtsp://10.0.0.2/a/b:c", "10.0.0.2", 554, "a/b:c", "rtsp://10.0.0.2:554/a/b:c"},
      {"rtsp://admin:secret@10.0.0.2:10554/ch1", "10.0.0.2", 10554, "ch1", "rtsp://10.0.0.2:10554/ch1"},
      {"rtsp://10.0.0.2/ch1\r\nX-Injected: 1", "10.0.0.2", 554, "ch1", "rtsp://10.0.0.2:554/ch1"},
  };
  for (const auto& c : cases) {
    RtspUrl u = ParseRtspUrl(c.url);
    EXPECT_EQ(c.host, u.host) << c.url;
    EXPECT_EQ(c.port, u.port) << c.url;
    EXPECT_EQ(c.path, u.path) << c.url;
    EXPECT_EQ(c.base, u.base) << c.url;
  }
}

TEST(RtspUrl, ControlUrlResolution) {
  struct Case { const char* base; const char* control; const char* url; } cases[] = {
      {"rtsp://h:554/live", "trackID=1", "rtsp://h:554/live/trackID=1"},
      {"rtsp://h:554/live/", "trackID=1", "rtsp://h:554/live/trackID=1"},
      {"rtsp://h:554/live", "rtsp://h:554/other/track2", "rtsp://h:554/other/track2"},
      {"rtsp://h:554/live", "RTSP://h:554/x", "RTSP://h:554/x"},
      {"rtsp://h:554/live", "*", "rtsp://h:554/live"},
      {"rtsp://h:554/live", "", "rtsp://h:554/live"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url, ResolveControlUrl(c.base, c.control)) << c.control;
}

TEST(RtspConnect, RefusesWhatItCannotReach) {
  CRtsp s;
  EXPECT_EQ(-1, s.Connect(nullptr, nullptr));
  EXPECT_EQ(-1, s.Connect("rtsp://localhost:8554/x", nullptr)) << "dotted addresses only, no name lookup";
  // A port nobody listens on: bound, never listened on, and held until the
  // connect has been refused, so that no other program can take it meanwhile.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  EXPECT_EQ(-1, s.Connect(("rtsp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x").c_str(), nullptr));
  close(fd);
  EXPECT_TRUE(s.IsDisconnected());
  EXPECT_EQ(-1, s.SendDescribe()) << "requests only in the ready state";
}

TEST(RtspSdp, TracksKeptFromTheDescription) {
  struct Kept { const char* media; const char* codec; const char* control; int id; };
  struct Case { std::string name; std::string sdp; int result; std::vector<Kept> kept; std::string offered = ""; };
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:t" + std::to_string(i) + "\r\n";
  const std::string longControl(300, 'c');
  const std::vector<Case> cases = {
      {"video and audio", kSdp, 0, {{"video", "H264", "trackID=1", 0}, {"audio", "PCMA", "trackID=2", 1}}},
      {"application only", "v=0\r\nm=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n", -1, {}},
      {"unknown codec keeps the others and their numbers",
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 ADPCM/8000\r\na=control:a\r\n",
       0, {{"audio", "ADPCM", "a", 1}}},
      {"a control value holding m= is no media line",
       "m=video 0 RTP/AVP 96\na=control:stream=1\na=rtpmap:96 h264/90000\n", 0, {{"video", "h264", "stream=1", 0}}},
      {"more than six media", seven, 0,
       {{"audio", "PCMA", "t0", 0}, {"audio", "PCMA", "t1", 1}, {"audio", "PCMA", "t2", 2},
        {"audio", "PCMA", "t3", 3}, {"audio", "PCMA", "t4", 4}, {"audio", "PCMA", "t5", 5}}},
      {"a control holding a control character is cut there",
       std::string("m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=control:track1\rSession: x\n"), 0,
       {{"video", "H264", "track1", 0}}},
      {"an over-long control is cut to its field",
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:" + longControl + "\r\n", 0,
       {{"video", "H264", nullptr, 0}}},
      // A static payload type needs no rtpmap: 8 is A-law (RFC 3551).
      {"static payload type without rtpmap",
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\nm=audio 0 RTP/AVP 8\r\na=control:a\r\n", 0,
       {{"video", "H264", "v", 0}, {"audio", "PCMA", "a", 1}}, "H264"},
      {"H.265 video is offered but not kept",
       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\nm=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n", 0,
       {{"audio", "PCMA", "", 1}}, "H265"},
      {"a dynamic payload type without rtpmap stays unknown",
       "m=video 0 RTP/AVP 97\r\nm=audio 0 RTP/AVP 0\r\n", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRtsp s;
    s.SetAwaitingDescription(true);
    ASSERT_EQ(c.result, s.ParseSdp(c.sdp.data(), c.sdp.size()));
    if (c.result != 0) {
      EXPECT_TRUE(s.AwaitingDescription());
      continue;
    }
    EXPECT_FALSE(s.AwaitingDescription());
    if (!c.offered.empty()) {
      EXPECT_EQ(c.offered, s.OfferedVideo());
    }
    ASSERT_EQ(static_cast<int>(c.kept.size()), s.TrackCount());
    for (size_t i = 0; i < c.kept.size(); ++i) {
      const RtspTrack* t = s.Track(static_cast<int>(i));
      EXPECT_STREQ(c.kept[i].media, t->media);
      EXPECT_STREQ(c.kept[i].codec, t->codec);
      if (c.kept[i].control) {
        EXPECT_STREQ(c.kept[i].control, t->control);
      } else {
        EXPECT_EQ(sizeof t->control - 1, std::string(t->control).size());
      }
      EXPECT_EQ(c.kept[i].id, t->id);
      EXPECT_EQ(RTSP_CLIENT_PORT_BASE + 2 * c.kept[i].id, t->clientRtpPort);
    }
  }
}

TEST_F(SessionTest, DescriptionInSeveralSegmentsAndLargerThanOneReceive) {
  std::string sdp = kSdp;
  for (int i = 0; sdp.size() < 9000; ++i) sdp += "a=x-filler:" + std::to_string(i) + std::string(100, 'f') + "\r\n";
  ScriptedAnswer describe = Describe(sdp, "Content-Base: {base}\r\n");
  describe.headers = "Content-Type: application/sdp\r\n";
  describe.pieces = {5, 30, 80, 2000, 8000};
  Start({describe});
  ASSERT_EQ(0, session_->Connect(server_->Url("cam").c_str(), nullptr));
  ASSERT_EQ(0, session_->SendDescribe());
  ASSERT_EQ(0, Pump([&] { return session_->TrackCount() == 2 && session_->State() == RTSP_STATE_READY; }));
  EXPECT_STREQ("trackID=2", session_->Track(1)->control);
  EXPECT_EQ(2, session_->Cseq());
}

TEST_F(SessionTest, ContentBaseAndAbsoluteControlSteerSetup) {
  std::string sdp =
      "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:rtsp://127.0.0.1:9/abs/video\r\n"
      "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:audio\r\n";
  Start({Describe(sdp, "Content-Base: rtsp://127.0.0.1:{port}/base/\r\n"), SetupAnswer(), SetupAnswer(), Answer("PLAY")});
  Play("cam");
  auto r = server_->Requests();
  EXPECT_EQ("rtsp://127.0.0.1:9/abs/video", r[1].uri);
  EXPECT_EQ(Prefix() + "/base/audio", r[2].uri);
  EXPECT_EQ(Prefix() + "/cam", r[3].uri) << "PLAY goes to the stream's URL";
}

TEST_F(SessionTest, SetupAnswersThatEndTheSession) {
  struct Case { std::string name; ScriptedAnswer setup; int result; uint32_t address; };
  const std::vector<Case> cases = {
      {"source given", SetupAnswer("RTP/AVP;unicast;source=127.0.0.2;client_port={client};server_port={rtp}-{rtcp}"), 0,
       htonl(0x7F000002)},
      {"server port without range", SetupAnswer("RTP/AVP;unicast;client_port={client};server_port={rtp}"), 0,
       htonl(INADDR_LOOPBACK)},
      {"no server_port", SetupAnswer("RTP/AVP;unicast;client_port={client}"), RTSP_RESULT_END, 0},
      {"source not an IPv4 address", SetupAnswer("RTP/AVP;unicast;source=cam.local;server_port={rtp}-{rtcp}"),
       RTSP_RESULT_END, 0},
      {"454 Session Not Found", Answer("SETUP", 454, "Session Not Found"), RTSP_RESULT_END, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({Describe("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n"), c.setup, Answer("PLAY")});
    ASSERT_EQ(0, session_->Connect(server_->Url("x").c_str(), nullptr));
    ASSERT_EQ(0, session_->SendDescribe());
    ASSERT_EQ(0, PumpRequests(1));
    ASSERT_EQ(0, session_->SendSetup(session_->GetNextStreamParam(true)));
    int r = Pump([&] { return server_->Requests().size() >= 3 && session_->State() == RTSP_STATE_READY; });
    EXPECT_EQ(c.result, r);
    if (c.result == 0) {
      EXPECT_EQ(c.address, session_->Track(0)->serverAddress);
      EXPECT_EQ(server_->RtpPort(), session_->Track(0)->serverRtpPort);
    }
  }
}

TEST_F(SessionTest, AnswersThatEndTheSession) {
  struct Case { std::string name; std::vector<ScriptedAnswer> script; };
  ScriptedAnswer closing;
  closing.method = "DESCRIBE";
  closing.closeConnection = true;
  const std::vector<Case> cases = {
      {"DESCRIBE refused", {Answer("DESCRIBE", 404, "Not Found")}},
      {"description without media we play", {Describe("v=0\r\nm=application 0 RTP/AVP 107\r\n")}},
      {"connection closed", {closing}},
      {"not an RTSP answer", {[] {
         ScriptedAnswer a = Describe(kSdp);
         a.raw = "HTTP/1.1 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 0\r\n\r\n";
         return a;
       }()}},
      {"a body longer than allowed", {[] {
         ScriptedAnswer a = Describe(kSdp);
         a.raw = "RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 99999999\r\n\r\n";
         return a;
       }()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.script);
    ASSERT_EQ(0, session_->Connect(server_->Url("x").c_str(), nullptr));
    ASSERT_EQ(0, session_->SendDescribe());
    EXPECT_EQ(RTSP_RESULT_END, Pump([] { return false; }));
  }
}

class PlayingSession : public SessionTest {
 protected:
  void SetUp() override {
    Start({Describe(kSdp), SetupAnswer(), SetupAnswer(), Answer("PLAY")});
    Play();
    video_ = session_->Track(0);
    audio_ = session_->Track(1);
  }
  const RtspTrack* video_ = nullptr;
  const RtspTrack* audio_ = nullptr;
};

TEST_F(PlayingSession, RtpHeaderVariantsAndSources) {
  struct Case { std::string name; std::vector<uint8_t> datagram; bool foreign; int result; };
  const std::vector<uint8_t> payload = {0x65, 0xAB, 0xCD};
  std::vector<uint8_t> wrongVersion = MakeRtp(10, 1, payload);
  wrongVersion[0] = 0x40;
  std::vector<uint8_t> badPadding = MakeRtp(11, 1, payload, 0, -1, 2);
  badPadding.back() = 200;
  std::vector<uint8_t> extBeyond = MakeRtp(12, 1, {}, 0, 0);
  extBeyond[15] = 50;  // extension length past the end
  extBeyond.push_back(0x65);
  const std::vector<Case> cases = {
      {"plain", MakeRtp(1, 900, payload), false, 0},
      {"two CSRC", MakeRtp(2, 900, payload, 2), false, 0},
      {"header extension", MakeRtp(3, 900, payload, 0, 3), false, 0},
      {"padding", MakeRtp(4, 900, payload, 0, -1, 5), false, 0},
      {"CSRC, extension and padding", MakeRtp(5, 900, payload, 15, 1, 1), false, 0},
      {"wrong source", MakeRtp(6, 900, payload), true, -1},
      {"header only", MakeRtp(7, 900, {}), false, -1},
      {"version 1", wrongVersion, false, -1},
      {"padding longer than the payload", badPadding, false, -1},
      {"extension past the end", extBeyond, false, -1},
  };
  H264FrameHandler handler(video_);
  std::vector<uint8_t> out(STREVA_FRAME_BUFFER_SIZE);
  bool firstIdr = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.result, Deliver(video_, c.datagram, c.foreign));
    if (c.result != 0) continue;
    uint32_t ts = 0;
    if (firstIdr) {
      // The description's SPS and PPS come before the stream's first IDR.
      firstIdr = false;
      EXPECT_EQ(0x67, handler.GetFrame(out.data(), &ts, nullptr, session_->Cache()) > 4 ? out[4] : 0);
      EXPECT_EQ(8, handler.GetFrame(out.data(), &ts, nullptr, session_->Cache()));
      EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}), std::vector<uint8_t>(out.begin(), out.begin() + 8));
    }
    int n = handler.GetFrame(out.data(), &ts, nullptr, session_->Cache());
    ASSERT_EQ(7, n);
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0xAB, 0xCD}), std::vector<uint8_t>(out.begin(), out.begin() + n));
    EXPECT_EQ(900u, ts);
  }
  EXPECT_EQ(5u, session_->Cache()->Ring(video_->id)->PacketsStored());
  EXPECT_TRUE(session_->RtpStarted());

  // Audio goes to its own ring.
  ASSERT_EQ(0, Deliver(audio_, MakeRtp(40, 160, {0xD5, 0xD5}, 0, -1, 0, 8)));
  PCMAFrameHandler pcma(audio_);
  uint32_t ts = 0;
  EXPECT_EQ(2, pcma.GetFrame(out.data(), &ts, nullptr, session_->Cache()));
  int first = 1;
  EXPECT_EQ(-1, session_->ReceiveRtp(12345, &first)) << "unknown socket";
}

TEST_F(PlayingSession, KeepAliveRules) {
  ASSERT_EQ(0, Deliver(video_, MakeRtp(1, 1, {0x65, 1})));
  // Answered keep-alives go on for many windows.
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(0, session_->KeepAlive()) << i;
    server_->AddAnswer(Answer("OPTIONS"));
    ASSERT_EQ(0, PumpRequests(5 + i)) << i;
  }
  EXPECT_EQ("ABCD1234", server_->Requests().back().Header("Session"));
  // One the server never answers: the next keep-alive ends the session.
  ScriptedAnswer silent;
  silent.method = "OPTIONS";
  silent.silent = true;
  server_->AddAnswer(silent);
  ASSERT_EQ(0, session_->KeepAlive());
  ASSERT_TRUE(server_->WaitRequests(12));
  EXPECT_EQ(RTSP_RESULT_END, session_->KeepAlive());
}

TEST_F(PlayingSession, RefusedKeepAliveEndsTheSession) {
  ASSERT_EQ(0, Deliver(video_, MakeRtp(1, 1, {0x65, 1})));
  server_->AddAnswer(Answer("OPTIONS", 454, "Session Not Found"));
  ASSERT_EQ(0, session_->KeepAlive());
  EXPECT_EQ(RTSP_RESULT_END, Pump([] { return false; }));
}

TEST_F(SessionTest, BusyClientPortFallsBackToAnAssignedOne) {
  // Two sessions of the same table index, as two processes would have.
  Start({Describe(kSdp), SetupAnswer(), SetupAnswer(), Answer("PLAY")});
  ScriptedRtspServer other({Describe(kSdp), SetupAnswer(), SetupAnswer(), Answer("PLAY")});
  session_->SetIndex(180);
  Play();
  CRtsp second;
  second.SetIndex(180);
  ASSERT_EQ(0, second.Connect(other.Url("x").c_str(), nullptr));
  ASSERT_EQ(0, second.SendDescribe());
  auto pump = [&](size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(other.Requests().size() >= n && second.State() == RTSP_STATE_READY) &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{second.Socket(), POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        ASSERT_EQ(0, second.HandleResponse());
      }
    }
  };
  pump(1);
  ASSERT_EQ(0, second.SendSetup(second.GetNextStreamParam(true)));
  pump(4);
  const RtspTrack* a = session_->Track(0);
  const RtspTrack* b = second.Track(0);
  EXPECT_NE(a->clientRtpPort, b->clientRtpPort);
  EXPECT_NE(std::string::npos,
            other.Requests()[1].text.find("client_port=" + std::to_string(b->clientRtpPort) + "-"));
  other.SendRtp(b->clientRtpPort, MakeRtp(1, 1, {0x65, 1}));
  pollfd p{b->rtpSocket, POLLIN, 0};
  ASSERT_EQ(1, poll(&p, 1, 5000));
  int first = 1;
  EXPECT_EQ(0, second.ReceiveRtp(b->rtpSocket, &first));
}

TEST(RtspLog, OneSessionEndingKeepsTheSharedFileForTheOthers) {
  char dir[] = "/tmp/streva_log_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  RtspLogSetFolder(dir);
  auto first = std::make_unique<CRtsp>();
  auto second = std::make_unique<CRtsp>();
  first.reset();
  EXPECT_EQ(-1, second->Connect("rtsp://not-an-address/x", nullptr));
  second.reset();
  RtspLogSetFolder(nullptr);
  const std::string path = std::string(dir) + "/rtsp.log";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find("]ConnectTcp not-an-address, failed!!!, errno:")) << text.str();
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace

namespace {

std::string ReadTestData(const std::string& name) {
  std::ifstream in(std::string(STREVA_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SessionTest, RecordedAnswers) {
  struct Case {
    const char* describe;
    const char* setup;
    std::vector<std::string> controls;
    std::string firstSetupUri;
    std::string session;
    int timeout;
    uint16_t serverPort;
  };
  const std::vector<Case> cases = {
      {"gstreamer_describe_answer.txt", "gstreamer_setup_answer.txt", {"stream=0", "stream=1"},
       "rtsp://127.0.0.1:43645/live/1-1/stream=0", "lGjmKsRdUeibLc+b", 60, 36874},
      {"lf_only_absolute_control_describe_answer.txt", "leading_blanks_session_setup_answer.txt",
       {"rtsp://127.0.0.1:554/abs/track1", "rtsp://127.0.0.1:554/abs/track2"}, "rtsp://127.0.0.1:554/abs/track1",
       "7F3A21", 20, 6970},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.describe);
    ScriptedAnswer describe, setup;
    describe.method = "DESCRIBE";
    describe.raw = ReadTestData(c.describe);
    setup.method = "SETUP";
    setup.raw = ReadTestData(c.setup);
    ASSERT_FALSE(describe.raw.empty());
    ASSERT_FALSE(setup.raw.empty());
    Start({describe, setup, setup});
    Play("live/1-1", 4);
    ASSERT_EQ(static_cast<int>(c.controls.size()), session_->TrackCount());
    for (size_t i = 0; i < c.controls.size(); ++i) EXPECT_STREQ(c.controls[i].c_str(), session_->Track(int(i))->control);
    EXPECT_EQ(c.firstSetupUri, server_->Requests()[1].uri);
    EXPECT_EQ(c.session, session_->SessionId());
    EXPECT_EQ(c.timeout, session_->SessionTimeoutSec());
    EXPECT_EQ(c.serverPort, session_->Track(0)->serverRtpPort);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), session_->Track(0)->serverAddress);
  }
}

}  // namespace
