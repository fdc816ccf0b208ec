// The RTSP session against a real server: GStreamer's RTSP server (the
// rtsp_test_server tool) as a child process on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include <poll.h>

#include "FrameHandler.h"
#include "Rtsp.h"
#include "RtspTestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// A small stand-in for the stream's receive and data threads, run in turn on
// the test thread.
class Receiver {
 public:
  explicit Receiver(CRtsp* session) : session_(session), out_(STREVA_FRAME_BUFFER_SIZE) {}

  // Serves the RTSP and RTP sockets for `ms`, or until done() holds. 98 when
  // the session ended.
  int Serve(int ms, const std::function<bool()>& done = [] { return false; }) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end && !done()) {
      std::vector<pollfd> fds{{session_->Socket(), POLLIN, 0}};
      RtspTrack* tracks[RTSP_MAX_TRACKS];
      const int n = session_->SelectedTracks(tracks);
      for (int i = 0; i < n; ++i)
        if (tracks[i]->rtpSocket >= 0) fds.push_back({tracks[i]->rtpSocket, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) > 0) {
        if ((fds[0].revents & POLLIN) && session_->HandleResponse() == RTSP_RESULT_END) return RTSP_RESULT_END;
        for (size_t i = 1; i < fds.size(); ++i) {
          if (!(fds[i].revents & POLLIN)) continue;
          int first = 1;
          if (session_->ReceiveRtp(fds[i].fd, &first) == 0) ++packets_;
        }
      }
      Drain();
    }
    return 0;
  }

  void Drain() {
    RtspTrack* tracks[RTSP_MAX_TRACKS];
    const int n = session_->SelectedTracks(tracks);
    if (!session_->CacheCreated()) return;
    for (int i = 0; i < n; ++i) {
      auto& h = handlers_[tracks[i]->id];
      if (!h) {
        if (std::string(tracks[i]->media) == "video") h.reset(new H264FrameHandler(tracks[i]));
        else h.reset(new PCMAFrameHandler(tracks[i]));
      }
      const bool video = std::string(tracks[i]->media) == "video";
      uint32_t ts = 0;
      int len;
      while ((len = h->GetFrame(out_.data(), &ts, nullptr, session_->Cache())) > 0) {
        if (video) {
          ASSERT_GE(len, 5);
          ASSERT_EQ(0, out_[0] | out_[1] | out_[2]);
          ASSERT_EQ(1, out_[3]);
          ++nalTypes_[out_[4] & 0x1F];
        } else {
          ++audioPayloads_;
        }
      }
    }
  }

  int packets_ = 0;
  int audioPayloads_ = 0;
  std::map<int, int> nalTypes_;

 private:
  CRtsp* session_;
  std::vector<uint8_t> out_;
  std::map<int, std::unique_ptr<IFrameHandler>> handlers_;
};

struct Started {
  std::unique_ptr<RtspTestServer> server;
  std::unique_ptr<CRtsp> session;
  std::unique_ptr<Receiver> receiver;
};

void StartPlaying(Started* s, const RtspTestServer::Options& opt, int expectedTracks) {
  s->server = std::make_unique<RtspTestServer>();
  ASSERT_TRUE(s->server->Start(opt)) << s->server->error();
  s->session = std::make_unique<CRtsp>();
  s->session->SetCloseDelayMs(0);
  s->receiver = std::make_unique<Receiver>(s->session.get());
  CRtsp& rtsp = *s->session;
  ASSERT_EQ(0, rtsp.Connect(s->server->url().c_str(), nullptr));
  ASSERT_EQ(0, rtsp.SendDescribe());
  ASSERT_EQ(0, s->receiver->Serve(20000, [&] { return rtsp.TrackCount() > 0 && rtsp.State() == RTSP_STATE_READY; }));
  ASSERT_EQ(expectedTracks, rtsp.TrackCount());
  ASSERT_EQ(0, rtsp.SendSetup(rtsp.GetNextStreamParam(true)));
  // DESCRIBE, every SETUP and PLAY answered.
  const int answers = 2 + expectedTracks;
  ASSERT_EQ(0, s->receiver->Serve(20000, [&] { return rtsp.Cseq() > answers && rtsp.State() == RTSP_STATE_READY; }));
}

TEST(RtspSessionInterop, PlaysVideoAndAudioWithEitherPacketisation) {
  for (const char* packetization : {"fu-a", "stap-a"}) {
    SCOPED_TRACE(packetization);
    RtspTestServer::Options opt;
    opt.packetization = packetization;
    opt.mtu = 600;  // key frames come in fragments
    Started s;
    StartPlaying(&s, opt, 2);
    if (HasFatalFailure()) return;
    Receiver& r = *s.receiver;
    ASSERT_EQ(0, r.Serve(20000, [&] {
      return r.nalTypes_[7] > 0 && r.nalTypes_[8] > 0 && r.nalTypes_[5] > 0 && r.nalTypes_[1] > 0 &&
             r.audioPayloads_ > 0;
    }));
    EXPECT_FALSE(s.session->IsDisconnected());
    EXPECT_EQ(0, s.session->Cache()->Ring(0)->PacketsLost());
    s.session->CloseSession();
  }
}

TEST(RtspSessionInterop, KeepAliveWithSessionHoldsAShortServerTimeOut) {
  // The server drops a session that hears nothing for its time-out (2 s);
  // an OPTIONS that names the session every half second keeps it, and its
  // RTP, alive well past that.
  RtspTestServer::Options opt;
  opt.audio = false;
  opt.sessionTimeoutSec = 2;
  Started s;
  StartPlaying(&s, opt, 1);
  if (HasFatalFailure()) return;
  EXPECT_EQ(2, s.session->SessionTimeoutSec());
  Receiver& r = *s.receiver;
  ASSERT_EQ(0, r.Serve(10000, [&] { return r.packets_ > 0; }));
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(0, s.session->KeepAlive()) << i;
    ASSERT_EQ(0, r.Serve(500)) << "keep-alive refused at " << i;
  }
  const int before = r.packets_;
  ASSERT_EQ(0, r.Serve(10000, [&] { return r.packets_ > before + 10; }));
  EXPECT_GT(r.packets_, before + 10) << "RTP still flows after more than twice the time-out";
  ASSERT_EQ(0, s.session->KeepAlive());
  EXPECT_EQ(0, r.Serve(500));
}

}  // namespace
