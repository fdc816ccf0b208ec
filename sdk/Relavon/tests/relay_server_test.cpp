// The relay server over real loopback connections, with a camera and a
// discovery the test drives: bad input, the client limit, the device list and
// its changes, stream requests, fan-out, slow subscribers and Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "RelayClient.h"
#include "RelayServer.h"
#include "relay_test_util.h"

namespace {

using namespace relay_test;

const char kUrl[] = "http://127.0.0.1:8080/onvif/device_service";

class RelayServerTest : public ::testing::Test {
 protected:
  void StartServer(const std::function<void(relay::ServerOptions&)>& tweak = {}) {
    relay::ServerOptions o;
    o.bind_ip = "127.0.0.1";
    o.port = 0;
    o.camera = camera_.Ops();
    o.discovery = discovery_.Ops();
    o.probe_interval = std::chrono::hours(1);  // rounds come from the test
    if (tweak) tweak(o);
    server_ = std::make_unique<relay::CServer>(o);
    server_->SetNetCallBack(&RelayServerTest::Net, this);
    ASSERT_EQ(server_->Start(), 0);
    ASSERT_TRUE(discovery_.WaitRegistered());
  }
  // The camera at kUrl is in the device list.
  void KnowCamera() { discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl)}); }

  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
  }

  static int STDCALL Net(const char* ip, int online, void* user) {
    auto* self = static_cast<RelayServerTest*>(user);
    EXPECT_STREQ(ip, "127.0.0.1");
    (online ? self->online_ : self->offline_)++;
    return 0;
  }

  relay::ServerStats Stats() { return server_->GetStats(); }

  // Sends a stream request on the signal connection and reads its answer.
  tag_StreamSigRespInfo_S Ask(RawPeer& sig, const tag_StreamReqInfo_S& r) {
    tag_StreamSigRespInfo_S reply{-999, 0, 0, 0};
    EXPECT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    int32_t type = 0;
    std::vector<uint8_t> body;
    EXPECT_TRUE(sig.Read(&type, &body));
    EXPECT_EQ(type, MSG_STREAM_SIG_RESP);
    if (body.size() == sizeof reply) std::memcpy(&reply, body.data(), sizeof reply);
    return reply;
  }

  std::vector<tag_DevListInfo_s> ReadDevlist(RawPeer& sig) {
    int32_t type = 0;
    std::vector<uint8_t> body;
    EXPECT_TRUE(sig.Read(&type, &body));
    EXPECT_EQ(type, MSG_DEVLIST_DATA);
    std::vector<tag_DevListInfo_s> out(body.size() / sizeof(tag_DevListInfo_s));
    if (!out.empty()) std::memcpy(out.data(), body.data(), out.size() * sizeof(tag_DevListInfo_s));
    return out;
  }

  FakeCamera camera_;
  FakeDiscovery discovery_;
  std::unique_ptr<relay::CServer> server_;
  std::atomic<int> online_{0};
  std::atomic<int> offline_{0};
};

TEST_F(RelayServerTest, BadInputClosesOrDropsAsItsKindAsks) {
  StartServer();
  tag_StreamReqInfo_S unterminated = Request(1, "k", "127.0.0.1", kUrl);
  std::memset(unterminated.key, 'k', sizeof unterminated.key);
  const struct {
    const char* what;
    std::function<bool(RawPeer&)> send;
    bool closes;
    int answer;  // when it stays: the result of the stream answer it gets first, or 1 for none
  } cases[] = {
      {"wrong magic", [](RawPeer& p) { return p.SendHeader(0x12345678, MSG_DEVLIST_REQ, 0); }, true, 1},
      {"stream request longer than its record",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_STREAM_SIG_REQ, 225); }, true, 1},
      {"frame from a client beyond the payload limit",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA, 0x7FFFFFFF); }, true, 1},
      {"device-list request with a body",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_DEVLIST_REQ, 4, {1, 2, 3, 4}); }, true, 1},
      {"short stream request (answered, so answers stay in step)",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_STREAM_SIG_REQ, 100, std::vector<uint8_t>(100)); },
       false, TRANSMIT_ERR_BAD_REQUEST},
      {"stream request whose key has no end",
       [&](RawPeer& p) { return p.Send(MSG_STREAM_SIG_REQ, &unterminated, sizeof unterminated); }, false,
       TRANSMIT_ERR_BAD_REQUEST},
      {"short subscription",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA_REQ, 10, std::vector<uint8_t>(10)); },
       false, 1},
      {"message of an unknown type", [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, 7, 8, std::vector<uint8_t>(8)); },
       false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(server_->port());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(c.send(peer));
    if (c.closes) {
      EXPECT_TRUE(peer.WaitClosed());
      continue;
    }
    // The connection still serves: a device-list request is answered.
    ASSERT_TRUE(peer.Send(MSG_DEVLIST_REQ, nullptr, 0));
    int32_t type = 0;
    std::vector<uint8_t> body;
    if (c.answer != 1) {
      ASSERT_TRUE(peer.Read(&type, &body));
      ASSERT_EQ(type, MSG_STREAM_SIG_RESP);
      tag_StreamSigRespInfo_S reply;
      std::memcpy(&reply, body.data(), sizeof reply);
      EXPECT_EQ(reply.result, c.answer);
    }
    ASSERT_TRUE(peer.Read(&type, &body));
    EXPECT_EQ(type, MSG_DEVLIST_RESP);
  }
  relay::ServerStats s = Stats();
  EXPECT_EQ(s.closed_bad_input, 4u);
  EXPECT_EQ(s.dropped_short, 2u);
  EXPECT_EQ(camera_.describes, 0);
}

TEST_F(RelayServerTest, AMessageThatArrivesInPiecesHoldsUpNoOtherClient) {
  StartServer();
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  relay::Message whole = relay::MakeMessage(MSG_STREAM_SIG_REQ, &r, sizeof r);
  RawPeer slow(server_->port());
  ASSERT_TRUE(slow.SendBytes(whole->data(), 7));  // a piece of the header
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 1; }));

  RawPeer other(server_->port());
  ASSERT_TRUE(other.Send(MSG_DEVLIST_REQ, nullptr, 0));
  int32_t type = 0;
  std::vector<uint8_t> body;
  ASSERT_TRUE(other.Read(&type, &body)) << "the other client was held up";
  EXPECT_EQ(type, MSG_DEVLIST_RESP);

  // The rest arrives; the request is whole and answered.
  ASSERT_TRUE(slow.SendBytes(whole->data() + 7, 100));
  ASSERT_TRUE(slow.SendBytes(whole->data() + 107, whole->size() - 107));
  ASSERT_TRUE(slow.Read(&type, &body));
  ASSERT_EQ(type, MSG_STREAM_SIG_RESP);
  tag_StreamSigRespInfo_S reply;
  std::memcpy(&reply, body.data(), sizeof reply);
  EXPECT_EQ(reply.result, TRANSMIT_ERR_UNKNOWN_DEVICE);
}

TEST_F(RelayServerTest, TheSixtyFifthConnectionIsRefused) {
  StartServer();
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 64; ++i) {
    peers.push_back(std::make_unique<RawPeer>(server_->port()));
    ASSERT_TRUE(peers.back()->connected());
  }
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 64; }));
  RawPeer extra(server_->port());
  ASSERT_TRUE(extra.connected());
  EXPECT_TRUE(extra.WaitClosed());
  EXPECT_EQ(Stats().refused, 1u);
  EXPECT_EQ(online_, 64) << "no online notice for the refused connection";

  // A slot that frees up takes the next connection.
  peers.pop_back();
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 63; }));
  RawPeer next(server_->port());
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 64; }));
  EXPECT_EQ(offline_, 1);
}

TEST_F(RelayServerTest, DeviceListThenOnlyItsChanges) {
  StartServer();
  RawPeer sig(server_->port());
  ASSERT_TRUE(sig.Send(MSG_DEVLIST_REQ, nullptr, 0));
  int32_t type = 0;
  std::vector<uint8_t> body;
  ASSERT_TRUE(sig.Read(&type, &body));
  ASSERT_EQ(type, MSG_DEVLIST_RESP);
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 1; }));

  auto b = Camera("urn:uuid:b", "10.0.0.2", "http://10.0.0.2/onvif/device_service");
  auto a = Camera("urn:uuid:a", "10.0.0.1", "http://10.0.0.1/onvif/device_service");
  auto c = Camera("urn:uuid:c", "10.0.0.3", "http://10.0.0.3/onvif/device_service");
  // A round that arrives in two batches counts whole.
  discovery_.Round({b, a}, 1);
  std::vector<tag_DevListInfo_s> list = ReadDevlist(sig);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].szEndpoint, "urn:uuid:a") << "ordered by endpoint";
  EXPECT_STREQ(list[1].szEndpoint, "urn:uuid:b");
  EXPECT_EQ(list[0].online, 1);
  EXPECT_EQ(list[1].online, 1);
  EXPECT_STREQ(list[1].szAddr, "http://10.0.0.2/onvif/device_service");

  discovery_.Round({a, b});  // nothing changed: nothing is sent
  auto a_moved = Camera("urn:uuid:a", "10.0.0.9", "http://10.0.0.9/onvif/device_service");
  discovery_.Round({c, a_moved});  // a moved, b is gone, c is new
  list = ReadDevlist(sig);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].szEndpoint, "urn:uuid:a");
  EXPECT_STREQ(list[0].szIp, "10.0.0.9");
  EXPECT_EQ(list[0].online, 1);
  EXPECT_STREQ(list[1].szEndpoint, "urn:uuid:b");
  EXPECT_EQ(list[1].online, 0);
  EXPECT_STREQ(list[2].szEndpoint, "urn:uuid:c");
  EXPECT_EQ(list[2].online, 1);

  discovery_.Round({});  // a round nobody answered: everyone still listed goes offline
  list = ReadDevlist(sig);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].szEndpoint, "urn:uuid:a");
  EXPECT_EQ(list[0].online, 0);
  EXPECT_STREQ(list[1].szEndpoint, "urn:uuid:c");
  EXPECT_EQ(list[1].online, 0);

  // A later subscriber gets the whole list at the next round.
  RawPeer late(server_->port());
  ASSERT_TRUE(late.Send(MSG_DEVLIST_REQ, nullptr, 0));
  ASSERT_TRUE(late.Read(&type, &body));
  discovery_.Round({c});
  list = ReadDevlist(late);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].online, 1);
  list = ReadDevlist(sig);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].szEndpoint, "urn:uuid:c");
}

TEST_F(RelayServerTest, StreamRequestsOpenOnlyDiscoveredCamerasAndLeaveNothingOpenOnFailure) {
  StartServer();
  KnowCamera();
  RawPeer sig(server_->port());
  const struct {
    const char* what;
    std::function<void()> setup;
    tag_StreamReqInfo_S request;
    int result;
    size_t open_after;
  } steps[] = {
      {"a camera discovery did not find", [] {}, Request(1, "k1", "10.9.9.9", "http://10.9.9.9/onvif"),
       TRANSMIT_ERR_UNKNOWN_DEVICE, 0},
      {"the right address but another service address", [] {}, Request(1, "k1", "127.0.0.1", "http://127.0.0.1/x"),
       TRANSMIT_ERR_UNKNOWN_DEVICE, 0},
      {"the camera's ONVIF answer fails", [&] { camera_.describe_rc = -7; }, Request(1, "k1", "127.0.0.1", kUrl), -7, 0},
      {"the RTSP open fails", [&] { camera_.describe_rc = 0; camera_.open_rc = -5; }, Request(1, "k1", "127.0.0.1", kUrl),
       -5, 0},
      {"the RTSP start fails: the stream is closed again", [&] { camera_.open_rc = 0; camera_.start_rc = -1; },
       Request(1, "k1", "127.0.0.1", kUrl), -1, 0},
      {"a query for a stream that is not open", [&] { camera_.start_rc = 0; }, Request(0, "k1", "127.0.0.1", kUrl),
       TRANSMIT_ERR_NOT_OPEN, 0},
      {"an open", [] {}, Request(1, "k1", "127.0.0.1", kUrl), 0, 1},
      {"the same stream again: the first answer, no second open",
       [&] {
         relay::CameraStream bigger = camera_.answer();
         bigger.width = 1920;
         camera_.set_answer(bigger);
       },
       Request(1, "k1", "127.0.0.1", kUrl), 0, 1},
      {"the same key for another track", [] {}, Request(1, "k1", "127.0.0.1", kUrl, 0, 2), TRANSMIT_ERR_KEY_IN_USE, 1},
      {"a query for the open stream", [] {}, Request(0, "k1", "127.0.0.1", kUrl), 0, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.setup();
    tag_StreamSigRespInfo_S reply = Ask(sig, s.request);
    EXPECT_EQ(reply.result, s.result);
    EXPECT_EQ(camera_.open_streams(), s.open_after);
    if (s.result == 0 && s.request.cmd == 1) {
      EXPECT_EQ(reply.width, 640);
      EXPECT_EQ(reply.height, 360);
      EXPECT_EQ(reply.frameRate, 25);
    }
  }
  EXPECT_EQ(camera_.opens, 3);  // the failing one, the one whose start failed, the good one
  EXPECT_EQ(camera_.closes, 1);
  LiveStreamId id = camera_.last_opened();
  EXPECT_STREQ(id.szDevId, "k1");
  EXPECT_STREQ(id.ip, "127.0.0.1");
  EXPECT_EQ(id.channel, 0);
  EXPECT_EQ(id.trackId, 1);
  EXPECT_STREQ(id.url, camera_.answer().uri.c_str());
}

TEST_F(RelayServerTest, FramesReachEverySubscriberAndTheLastToLeaveClosesTheStream) {
  StartServer();
  KnowCamera();
  RawPeer sig(server_->port());
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  ASSERT_EQ(Ask(sig, r).result, 0);
  ASSERT_EQ(Ask(sig, r).result, 0) << "a second client of the same stream";
  auto first = std::make_unique<RawPeer>(server_->port());
  auto second = std::make_unique<RawPeer>(server_->port());
  ASSERT_TRUE(first->Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(second->Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 2; }));

  for (uint32_t ts = 1; ts <= 3; ++ts) ASSERT_TRUE(camera_.Push("k1", ts * 3600, 700));
  for (RawPeer* p : {first.get(), second.get()}) {
    for (uint32_t ts = 1; ts <= 3; ++ts) {
      int32_t type = 0;
      std::vector<uint8_t> body;
      ASSERT_TRUE(p->Read(&type, &body));
      ASSERT_EQ(type, MSG_STREAM_DATA);
      ASSERT_EQ(body.size(), 92u + 700u);
      tag_StreamRespInfo_S head;
      std::memcpy(&head, body.data(), sizeof head);
      EXPECT_STREQ(head.key, "k1");
      EXPECT_EQ(head.trackId, 1);
      EXPECT_EQ(head.nalType, 5);
      EXPECT_EQ(head.timestamp, ts * 3600);
      EXPECT_EQ(head.len, 700u);
    }
  }
  r.cmd = 0;
  ASSERT_TRUE(first->Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
  EXPECT_EQ(camera_.open_streams(), 1u);
  second.reset();  // the last subscriber disconnects
  ASSERT_TRUE(WaitFor([&] { return camera_.open_streams() == 0; }));
  EXPECT_EQ(Stats().open_streams, 0u);
}

TEST_F(RelayServerTest, AClientThatStopsReadingIsClosedAndDelaysNoOther) {
  StartServer([](relay::ServerOptions& o) {
    o.queue_bytes = 256 * 1024;
    o.socket_buffer_bytes = 64 * 1024;
  });
  KnowCamera();
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);

  struct Seen {
    std::mutex mu;
    std::vector<uint32_t> timestamps;
  } seen;
  relay::CClient fast;
  fast.SetStreamCallBack(
      [](const tag_StreamRespInfo_S* f, int, const void*, void* user) -> int {
        auto* s = static_cast<Seen*>(user);
        std::lock_guard<std::mutex> lock(s->mu);
        s->timestamps.push_back(f->timestamp);
        return 0;
      },
      &seen);
  ASSERT_EQ(fast.Init("127.0.0.1", server_->port()), 0);
  tag_StreamSigRespInfo_S reply;
  ASSERT_EQ(fast.StreamRequest(&r, 20000, &reply), 0);
  ASSERT_EQ(reply.result, 0);

  RawPeer slow(server_->port());
  slow.SetReceiveBuffer(4096);
  ASSERT_TRUE(slow.Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 2; }));

  auto received = [&] {
    std::lock_guard<std::mutex> lock(seen.mu);
    return seen.timestamps.size();
  };
  // Frames go out as fast as the fast client takes them (at most 8 ahead),
  // until the slow one has been closed, and 50 more after that.
  uint32_t pushed = 0;
  uint32_t after_close = 0;
  while (after_close < 50) {
    ASSERT_LT(pushed, 2000u) << "the slow client was never closed";
    ASSERT_TRUE(WaitFor([&] { return received() + 8 > pushed; })) << "the fast client stalled at " << received();
    ASSERT_TRUE(camera_.Push("k1", ++pushed, 16 * 1024));
    if (Stats().closed_slow == 1) ++after_close;
  }
  ASSERT_TRUE(WaitFor([&] { return received() == pushed; }));
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    for (uint32_t i = 0; i < pushed; ++i) ASSERT_EQ(seen.timestamps[i], i + 1) << "frame " << i;
  }
  EXPECT_TRUE(slow.WaitClosed());
  relay::ServerStats s = Stats();
  EXPECT_EQ(s.closed_slow, 1u);
  EXPECT_LE(s.queued_bytes_peak, 256u * 1024u) << "the bound held";
  EXPECT_EQ(s.subscriptions, 1u);
  fast.UnInit();
}

TEST_F(RelayServerTest, StopClosesEveryConnectionAndTheListeningSocketAtOnce) {
  StartServer();  // ThreadDev is in its hour-long pause between probes
  EXPECT_EQ(discovery_.startup_ip(), "127.0.0.1") << "discovery runs on the bound address, not the host name's";
  KnowCamera();
  RawPeer sig(server_->port());
  ASSERT_EQ(Ask(sig, Request(1, "k1", "127.0.0.1", kUrl)).result, 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 1; }));
  uint16_t port = server_->port();

  auto stopped = std::async(std::launch::async, [&] { return server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_TRUE(sig.WaitClosed());
  EXPECT_EQ(offline_, 1);
  EXPECT_EQ(camera_.open_streams(), 0u);

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the listening socket is closed";
  close(fd);
  server_.reset();
}

}  // namespace
