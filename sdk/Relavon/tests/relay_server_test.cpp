// The relay server over real loopback connections, with a camera and a
// discovery the test drives (and, where the camera's slowness is the point,
// a real device service that does not answer): bad input, the connection
// limits, the device list and its bound, stream requests and the addresses
// they may reach, camera work off the request thread, opens that expire,
// streams that are opened again, fan-out, slow subscribers and Stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RelayClient.h"
#include "RelayLog.h"
#include "RelayServer.h"
#include "relay_test_util.h"
#include "stdsoap2.h"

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
    o.now = clock_.Fn();                       // time passes when the test says so
    o.round_hook = [this] { gate_.Hook(); };   // rounds run when the test lets them (open unless closed)
    if (tweak) tweak(o);
    server_ = std::make_unique<relay::CServer>(o);
    server_->SetNetCallBack(&RelayServerTest::Net, this);
    ASSERT_EQ(server_->Start(), 0);
    ASSERT_TRUE(discovery_.WaitRegistered());
  }
  void StopServer() {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0);
    }
    server_.reset();
  }
  // The camera at kUrl is in the device list.
  void KnowCamera() { discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl)}); }

  void TearDown() override {
    relay::SetLogHookForTesting(nullptr);
    gate_.Open();
    StopServer();
  }

  static int STDCALL Net(const char* ip, int online, void* user) {
    auto* self = static_cast<RelayServerTest*>(user);
    EXPECT_EQ(std::string(ip).rfind("127.0.0.", 0), 0u) << ip;
    (online ? self->online_ : self->offline_)++;
    return 0;
  }

  relay::ServerStats Stats() { return server_->GetStats(); }
  // Moves the clock and waits for a whole ThreadProc round after it.
  void Advance(std::chrono::milliseconds d) {
    clock_.Advance(d);
    // The round under way may have read the clock before it moved.
    const uint64_t rounds = Stats().rounds;
    server_->Poke();
    ASSERT_TRUE(WaitFor([&] { return Stats().rounds >= rounds + 1; }));
    server_->Poke();
    ASSERT_TRUE(WaitFor([&] { return Stats().rounds >= rounds + 2; }));
  }

  // Sends a stream request on the signal connection and reads its answer.
  tag_StreamSigRespInfo_S Ask(RawPeer& sig, const tag_StreamReqInfo_S& r) {
    EXPECT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    return ReadAnswer(sig);
  }
  tag_StreamSigRespInfo_S ReadAnswer(RawPeer& sig) {
    tag_StreamSigRespInfo_S reply{-999, 0, 0, 0};
    int32_t type = 0;
    std::vector<uint8_t> body;
    EXPECT_TRUE(sig.Read(&type, &body));
    EXPECT_EQ(type, MSG_STREAM_SIG_RESP);
    if (body.size() == sizeof reply) std::memcpy(&reply, body.data(), sizeof reply);
    return reply;
  }
  // A device-list request answered: the connection is served.
  bool Served(RawPeer& peer, std::chrono::milliseconds guard = kGuard) {
    int32_t type = 0;
    std::vector<uint8_t> body;
    return peer.Send(MSG_DEVLIST_REQ, nullptr, 0) && peer.Read(&type, &body, guard) && type == MSG_DEVLIST_RESP;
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

  // Holds ThreadProc at the start of its rounds while closed, letting through
  // as many rounds as the test allows.
  class RoundGate {
   public:
    void Hook() {
      std::unique_lock<std::mutex> lock(mu_);
      ++entered_;
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return !closed_ || permits_ > 0; });
      if (closed_) --permits_;
      held_ = false;
    }
    // Closes the gate and waits until a round is held at it.
    void Close(relay::CServer& server) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
      }
      server.Poke();
      std::unique_lock<std::mutex> lock(mu_);
      ASSERT_TRUE(cv_.wait_for(lock, kGuard, [&] { return held_; }));
    }
    // Lets `n` whole rounds run and waits until the next one is held.
    void Allow(int n) {
      std::unique_lock<std::mutex> lock(mu_);
      const uint64_t target = entered_ + static_cast<uint64_t>(n);
      permits_ += n;
      cv_.notify_all();
      ASSERT_TRUE(cv_.wait_for(lock, kGuard, [&] { return entered_ >= target && held_ && permits_ == 0; }));
    }
    void Open() {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = false;
      permits_ = 0;
      cv_.notify_all();
    }

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    bool held_ = false;
    int permits_ = 0;
    uint64_t entered_ = 0;
  };

  FakeCamera camera_;
  FakeDiscovery discovery_;
  ManualClock clock_;
  RoundGate gate_;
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
      {"a frame from a client (only the server sends frames)",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_STREAM_DATA, 1u << 20); }, true, 1},
      {"a device list from a client",
       [](RawPeer& p) { return p.SendHeader(TRANSMIT_MSG_MAGIC, MSG_DEVLIST_DATA, 100 * sizeof(tag_DevListInfo_s)); },
       true, 1},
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
    if (c.answer != 1) {
      EXPECT_EQ(ReadAnswer(peer).result, c.answer);
    }
    EXPECT_TRUE(Served(peer));
  }
  relay::ServerStats s = Stats();
  EXPECT_EQ(s.closed_bad_input, 5u);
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
  EXPECT_TRUE(Served(other)) << "the other client was held up";

  // The rest arrives; the request is whole and answered.
  ASSERT_TRUE(slow.SendBytes(whole->data() + 7, 100));
  ASSERT_TRUE(slow.SendBytes(whole->data() + 107, whole->size() - 107));
  EXPECT_EQ(ReadAnswer(slow).result, TRANSMIT_ERR_UNKNOWN_DEVICE);
}

TEST_F(RelayServerTest, ConnectionsBeyondTheirLimitsAreRefused) {
  std::vector<relay::Network> elsewhere;
  ASSERT_TRUE(relay::ParseNetworks("10.0.0.0/8, 192.168.7.7", &elsewhere));
  const struct {
    const char* what;
    std::function<void(relay::ServerOptions&)> limit;
    int taken;  // connections taken before the refused one
    uint64_t relay::ServerStats::*counter;
  } cases[] = {
      {"every slot taken",
       [](relay::ServerOptions& o) {
         o.max_clients = 4;
         o.max_per_address = 100;
       },
       4, &relay::ServerStats::refused},
      {"the address holds its share", [](relay::ServerOptions& o) { o.max_per_address = 3; }, 3,
       &relay::ServerStats::refused_per_address},
      {"an address outside the allowed networks", [&](relay::ServerOptions& o) { o.allow = elsewhere; }, 0,
       &relay::ServerStats::refused_address},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    online_ = offline_ = 0;
    StartServer(c.limit);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < c.taken; ++i) {
      peers.push_back(std::make_unique<RawPeer>(server_->port()));
      ASSERT_TRUE(peers.back()->connected());
    }
    ASSERT_TRUE(WaitFor([&] { return Stats().clients == static_cast<size_t>(c.taken); }));
    RawPeer extra(server_->port());
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.WaitClosed());
    EXPECT_EQ(Stats().*c.counter, 1u);
    EXPECT_EQ(online_, c.taken) << "no online notice for the refused connection";
    if (c.taken > 0) {
      // A slot that frees up takes the next connection.
      peers.pop_back();
      ASSERT_TRUE(WaitFor([&] { return Stats().clients == static_cast<size_t>(c.taken - 1); }));
      RawPeer next(server_->port());
      EXPECT_TRUE(Served(next));
      EXPECT_EQ(offline_, 1);
    }
    StopServer();
  }
}

TEST_F(RelayServerTest, ConnectionsThatSayNothingAreClosedInTime) {
  StartServer([](relay::ServerOptions& o) {
    o.max_clients = 4;
    o.handshake_timeout = std::chrono::seconds(10);
  });
  tag_StreamReqInfo_S r = Request(0, "k", "127.0.0.1", kUrl);
  relay::Message request = relay::MakeMessage(MSG_STREAM_SIG_REQ, &r, sizeof r);
  RawPeer silent(server_->port()), silent2(server_->port()), partial(server_->port()), talker(server_->port());
  ASSERT_TRUE(partial.SendBytes(request->data(), 20));  // never a whole message
  ASSERT_TRUE(Served(talker));
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 4; }));
  RawPeer refused(server_->port());
  EXPECT_TRUE(refused.WaitClosed()) << "the silent ones hold every slot until their time is up";

  Advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(Stats().closed_silent, 0u);
  Advance(std::chrono::milliseconds(1));
  for (RawPeer* p : {&silent, &silent2, &partial}) EXPECT_TRUE(p->WaitClosed());
  EXPECT_EQ(Stats().closed_silent, 3u);
  EXPECT_TRUE(Served(talker)) << "a client that spoke stays, however long it is quiet";
  RawPeer next(server_->port());
  EXPECT_TRUE(Served(next));
}

TEST_F(RelayServerTest, DeviceListThenOnlyItsChanges) {
  StartServer();
  RawPeer sig(server_->port());
  ASSERT_TRUE(Served(sig));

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
  ASSERT_TRUE(Served(late));
  discovery_.Round({c});
  list = ReadDevlist(late);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].online, 1);
  list = ReadDevlist(sig);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].szEndpoint, "urn:uuid:c");
}

// Rounds of fresh endpoints (a LAN where cameras come and go, or someone
// answering discovery under ever new names): the list never outgrows what
// a relay client takes, and the cameras unseen the longest leave first.
TEST_F(RelayServerTest, TheDeviceListStaysWithinWhatAClientTakes) {
  StartServer();
  struct Lists {
    std::mutex mu;
    std::vector<std::vector<std::string>> lists;  // endpoints of every list received
  } got;
  relay::CClient client;
  client.SetDevlistCallBack(
      [](int count, const tag_DevListInfo_s* records, void* user) -> int {
        auto* g = static_cast<Lists*>(user);
        std::lock_guard<std::mutex> lock(g->mu);
        g->lists.emplace_back();
        for (int i = 0; i < count; ++i) g->lists.back().push_back(records[i].szEndpoint);
        return 0;
      },
      &got);
  ASSERT_EQ(client.Init("127.0.0.1", server_->port()), 0);
  ASSERT_EQ(client.DevlistRequest(20000), 0);
  auto round = [&](char prefix, int n) {
    std::vector<DiscoveryInfo_s> cams;
    for (int i = 0; i < n; ++i) {
      char endpoint[32];
      std::snprintf(endpoint, sizeof endpoint, "urn:uuid:%c-%04d", prefix, i);
      const std::string ip = "10." + std::to_string(prefix) + "." + std::to_string(i / 250) + "." +
                             std::to_string(i % 250 + 1);
      cams.push_back(Camera(endpoint, ip, "http://" + ip + "/onvif/device_service"));
    }
    discovery_.Round(cams);
  };
  auto lists = [&] {
    std::lock_guard<std::mutex> lock(got.mu);
    return got.lists.size();
  };
  round('a', 3000);
  ASSERT_TRUE(WaitFor([&] { return lists() == 1; }));
  round('b', 3000);
  ASSERT_TRUE(WaitFor([&] { return lists() == 2; })) << "the client refused the list";
  EXPECT_EQ(Stats().devices, relay::kMaxDevlistRecords);
  EXPECT_EQ(Stats().devices_dropped, 6000u - relay::kMaxDevlistRecords);
  {
    std::lock_guard<std::mutex> lock(got.mu);
    const std::vector<std::string>& changes = got.lists[1];
    EXPECT_EQ(changes.size(), relay::kMaxDevlistRecords) << "3000 new, the 1096 of a kept now offline";
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "urn:uuid:b-2999"), 1);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "urn:uuid:a-2999"), 1);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "urn:uuid:a-0000"), 0) << "left out";
  }
  EXPECT_EQ(client.GetStats().reconnects, 0u);
  client.UnInit();
}

TEST_F(RelayServerTest, StreamRequestsReachOnlyDiscoveredCamerasAtTheirOwnAddress) {
  // Every failing step dials the camera: no pause after a failure here.
  StartServer([](relay::ServerOptions& o) { o.reopen_pause = std::chrono::milliseconds(0); });
  const char kForeign[] = "http://127.0.0.2:8080/onvif/device_service";
  const char kTwoReadings[] = "http://127.0.0.1#@127.0.0.2:8080/onvif/device_service";
  // Discovery lists what the devices announce, whatever host their service
  // address names; the relay goes only to the host each answered from.
  discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl), Camera("urn:uuid:evil", "127.0.0.1", kForeign),
                    Camera("urn:uuid:sly", "127.0.0.1", kTwoReadings)});
  RawPeer sig(server_->port());
  auto uri = [&](const char* text) {
    return [this, text] {
      relay::CameraStream a = camera_.answer();
      a.uri = text;
      camera_.set_answer(a);
    };
  };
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
      {"a service address on another host", [] {}, Request(1, "k1", "127.0.0.1", kForeign),
       TRANSMIT_ERR_FOREIGN_ADDRESS, 0},
      {"a service address two URL readers take differently", [] {}, Request(1, "k1", "127.0.0.1", kTwoReadings),
       TRANSMIT_ERR_FOREIGN_ADDRESS, 0},
      {"the camera's ONVIF answer fails", [&] { camera_.describe_rc = -7; }, Request(1, "k1", "127.0.0.1", kUrl), -7, 0},
      {"the camera's ONVIF call fails with -1", [&] { camera_.describe_rc = -1; }, Request(1, "k1", "127.0.0.1", kUrl),
       TRANSMIT_ERR_CAMERA, 0},
      {"the camera's stream address names another host", [&] { camera_.describe_rc = 0; uri("rtsp://127.0.0.2:554/live")(); },
       Request(1, "k1", "127.0.0.1", kUrl), TRANSMIT_ERR_FOREIGN_ADDRESS, 0},
      {"... behind credentials", uri("rtsp://127.0.0.1@127.0.0.2/live"), Request(1, "k1", "127.0.0.1", kUrl),
       TRANSMIT_ERR_FOREIGN_ADDRESS, 0},
      {"the RTSP open fails", [&] { uri("rtsp://admin:pw@127.0.0.1:8554/live")(); camera_.open_rc = -5; },
       Request(1, "k1", "127.0.0.1", kUrl), -5, 0},
      {"the RTSP open fails with -1", [&] { camera_.open_rc = -1; }, Request(1, "k1", "127.0.0.1", kUrl),
       TRANSMIT_ERR_RTSP, 0},
      {"the RTSP start fails: the stream is closed again", [&] { camera_.open_rc = 0; camera_.start_rc = -1; },
       Request(1, "k1", "127.0.0.1", kUrl), TRANSMIT_ERR_RTSP, 0},
      {"a query for a stream that is not open", [&] { camera_.start_rc = 0; }, Request(0, "k1", "127.0.0.1", kUrl),
       TRANSMIT_ERR_NOT_OPEN, 0},
      {"an open (credentials before the camera's own address are fine)", [] {}, Request(1, "k1", "127.0.0.1", kUrl),
       0, 1},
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
  EXPECT_EQ(camera_.describes, 8);  // none for the refused addresses
  EXPECT_EQ(camera_.opens, 4);      // -5, -1, the one whose start failed, the good one
  EXPECT_EQ(camera_.closes, 1);
  EXPECT_EQ(Stats().refused_foreign, 4u);
  LiveStreamId id = camera_.last_opened();
  EXPECT_STREQ(id.szDevId, "k1");
  EXPECT_STREQ(id.ip, "127.0.0.1");
  EXPECT_EQ(id.channel, 0);
  EXPECT_EQ(id.trackId, 1);
  EXPECT_STREQ(id.url, "rtsp://admin:pw@127.0.0.1:8554/live");
}

// A camera's device service that takes the request and does not answer, or
// drips its answer: the request waits on a camera thread, every other client
// is served meanwhile, and the waiting client's answers keep their order.
TEST_F(RelayServerTest, ACameraThatDoesNotAnswerHoldsUpNoOtherClient) {
  for (SlowCamera::Mode mode : {SlowCamera::Mode::kSilent, SlowCamera::Mode::kDrip}) {
    SCOPED_TRACE(mode == SlowCamera::Mode::kSilent ? "silent" : "drip");
    SlowCamera slow(mode);
    StartServer([](relay::ServerOptions& o) { o.camera = relay::OnvifCameraOps(); });
    discovery_.Round({Camera("urn:uuid:slow", "127.0.0.1", slow.url())});
    RawPeer a(server_->port());
    tag_StreamReqInfo_S r = Request(1, "slow", "127.0.0.1", slow.url());
    ASSERT_TRUE(a.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    r.cmd = 0;
    ASSERT_TRUE(a.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));  // answered after the first, whatever it waits for
    ASSERT_TRUE(WaitFor([&] { return slow.requests() >= 1; }));

    RawPeer b(server_->port());
    EXPECT_TRUE(Served(b));
    EXPECT_EQ(Ask(b, Request(0, "other", "127.0.0.1", kUrl)).result, TRANSMIT_ERR_NOT_OPEN);
    pollfd p{a.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "b was served only after a's camera had finished";

    slow.Close();  // the camera goes away: its call fails
    tag_StreamSigRespInfo_S first = ReadAnswer(a);
    EXPECT_NE(first.result, 0);
    EXPECT_NE(first.result, -999);
    EXPECT_EQ(ReadAnswer(a).result, TRANSMIT_ERR_NOT_OPEN);
    StopServer();
  }
}

TEST_F(RelayServerTest, StopEndsWithTheCameraCallUnderWayAndRunsNoQueuedWork) {
  StartServer();
  const char kOther[] = "http://127.0.0.2:8080/onvif/device_service";
  discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl), Camera("urn:uuid:cam2", "127.0.0.2", kOther)});
  camera_.Hold();
  RawPeer sig(server_->port());
  for (const tag_StreamReqInfo_S& r :
       {Request(1, "k1", "127.0.0.1", kUrl), Request(1, "k2", "127.0.0.1", kUrl, 1), Request(1, "k3", "127.0.0.2", kOther)}) {
    ASSERT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
  }
  // k1 and k3 are with their cameras at once; k2 waits for k1's camera.
  ASSERT_TRUE(camera_.WaitHeld(2));
  RawPeer other(server_->port());
  EXPECT_TRUE(Served(other));

  std::mutex mu;
  std::condition_variable cv;
  bool proc_over = false;
  relay::SetLogHookForTesting([&](const std::string& line) {
    if (line.find("ThreadProc over") == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mu);
    proc_over = true;
    cv.notify_all();
  });
  auto stopped = std::async(std::launch::async, [&] { return server_->Stop(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kGuard, [&] { return proc_over; }));
  }
  camera_.Release();  // the calls under way end (as a real call does by its deadline)
  ASSERT_EQ(stopped.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 0);
  EXPECT_EQ(camera_.describes, 2) << "the queued request was never taken to its camera";
  EXPECT_EQ(camera_.open_streams(), 0u);
  EXPECT_TRUE(sig.WaitClosed());
  relay::SetLogHookForTesting(nullptr);
}

// A client that asks for streams and never subscribes (it died, or it means
// harm) holds nothing for long: its opens end with its connection or after
// the grace time, and no connection and no server holds more than its share.
TEST_F(RelayServerTest, OpensThatNobodyTakesExpireAndGoWithTheirConnection) {
  StartServer([](relay::ServerOptions& o) {
    o.max_streams = 3;
    o.max_streams_per_connection = 2;
    o.open_grace = std::chrono::seconds(10);
  });
  std::vector<DiscoveryInfo_s> cams;
  for (int i = 1; i <= 5; ++i) {
    const std::string ip = "127.0.0." + std::to_string(i);
    cams.push_back(Camera("urn:uuid:cam" + std::to_string(i), ip, "http://" + ip + "/onvif/device_service"));
  }
  discovery_.Round(cams);
  auto req = [](int i, int cmd = 1) {
    const std::string ip = "127.0.0." + std::to_string(i);
    return Request(cmd, "k" + std::to_string(i), ip, "http://" + ip + "/onvif/device_service");
  };
  auto sig1 = std::make_unique<RawPeer>(server_->port());
  RawPeer sig2(server_->port());
  EXPECT_EQ(Ask(*sig1, req(1)).result, 0);
  EXPECT_EQ(Ask(*sig1, req(2)).result, 0);
  EXPECT_EQ(Ask(*sig1, req(3)).result, TRANSMIT_ERR_CONNECTION_STREAMS);
  EXPECT_EQ(Ask(sig2, req(3)).result, 0);
  EXPECT_EQ(Ask(sig2, req(4)).result, TRANSMIT_ERR_TOO_MANY_STREAMS);
  EXPECT_EQ(camera_.open_streams(), 3u);

  sig1.reset();  // leaves before it subscribed: its two streams close
  ASSERT_TRUE(WaitFor([&] { return camera_.open_streams() == 1; }));

  // sig2's open of k3 is subscribed to; k4's is not and expires.
  EXPECT_EQ(Ask(sig2, req(4)).result, 0);
  RawPeer data(server_->port());
  tag_StreamReqInfo_S sub = req(3);
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &sub, sizeof sub));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
  Advance(std::chrono::milliseconds(9999));
  EXPECT_EQ(camera_.open_streams(), 2u);
  Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(WaitFor([&] { return camera_.open_streams() == 1; }));
  EXPECT_EQ(Stats().expired_opens, 1u);
  EXPECT_EQ(Ask(sig2, req(3, 0)).result, 0) << "the subscribed stream stays";
  EXPECT_EQ(Ask(sig2, req(4, 0)).result, TRANSMIT_ERR_NOT_OPEN);
  EXPECT_EQ(camera_.closes, 3);
}

// One client (one signal connection and its data connection) holds at most
// its share of the streams, whether it subscribes to its opens at once or
// not; a data connection subscribes to at most as many; what one client
// cannot take is left for the others.
TEST_F(RelayServerTest, AConnectionHoldsAtMostItsShareOfStreams) {
  StartServer([](relay::ServerOptions& o) { o.max_streams_per_connection = 4; });
  KnowCamera();
  auto req = [](int i, int cmd = 1) { return Request(cmd, "k" + std::to_string(i), "127.0.0.1", kUrl, i); };
  RawPeer sig(server_->port()), data(server_->port());
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(Ask(sig, req(i)).result, 0) << i;
    const tag_StreamReqInfo_S sub = req(i);
    ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &sub, sizeof sub));
    ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == static_cast<size_t>(i); }));
  }
  EXPECT_EQ(Ask(sig, req(5)).result, TRANSMIT_ERR_CONNECTION_STREAMS) << "subscribed opens still count";
  EXPECT_EQ(Ask(sig, req(2)).result, 0) << "a stream it holds is no further stream";
  RawPeer other(server_->port());
  EXPECT_EQ(Ask(other, req(5)).result, 0) << "another client gets what the first cannot take";

  // Its data connection cannot take a fifth stream either.
  const tag_StreamReqInfo_S fifth = req(5);
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &fifth, sizeof fifth));
  EXPECT_TRUE(Served(data));  // the subscription has been read
  EXPECT_EQ(Stats().subscriptions, 4u);

  // A stream it gives up makes room for another.
  const tag_StreamReqInfo_S leave = req(1, 0);
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &leave, sizeof leave));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 3u; }));
  EXPECT_EQ(Ask(sig, req(6)).result, 0);
  EXPECT_EQ(Ask(sig, req(7)).result, TRANSMIT_ERR_CONNECTION_STREAMS);
}

// A connection that has spoken and then holds nothing (no stream, no
// device list, no answer under way) is closed once it has said nothing for
// the idle time; one that keeps talking, or holds something, stays.
TEST_F(RelayServerTest, AConnectionThatSitsIdleIsClosed) {
  StartServer([](relay::ServerOptions& o) { o.idle_timeout = std::chrono::seconds(60); });
  KnowCamera();
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  RawPeer greeter(server_->port()), talker(server_->port()), lister(server_->port());
  RawPeer sig(server_->port()), data(server_->port());
  EXPECT_EQ(Ask(greeter, Request(0, "none", "127.0.0.1", kUrl)).result, TRANSMIT_ERR_NOT_OPEN);
  EXPECT_EQ(Ask(talker, Request(0, "none", "127.0.0.1", kUrl)).result, TRANSMIT_ERR_NOT_OPEN);
  EXPECT_TRUE(Served(lister));  // a device-list subscriber
  ASSERT_EQ(Ask(sig, r).result, 0);
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));

  Advance(std::chrono::seconds(30));
  EXPECT_EQ(Ask(talker, Request(0, "none", "127.0.0.1", kUrl)).result, TRANSMIT_ERR_NOT_OPEN);
  Advance(std::chrono::milliseconds(29999));
  EXPECT_EQ(Stats().closed_idle, 0u);
  Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(greeter.WaitClosed());
  EXPECT_EQ(Stats().closed_idle, 1u);
  Advance(std::chrono::seconds(30));
  EXPECT_TRUE(talker.WaitClosed());
  EXPECT_EQ(Stats().closed_idle, 2u);
  EXPECT_TRUE(Served(lister));
  EXPECT_EQ(Stats().subscriptions, 1u) << "the subscriber stays";
  EXPECT_TRUE(Served(sig)) << "and so does the connection whose open it took";
}

// Four addresses (hosts 127.0.0.2 to 5) fill every slot with connections
// that greeted and then sit there: a client from another address is still
// taken, in the place of a connection of an address that holds more than
// its share, and an address that holds the most cannot push others out.
TEST_F(RelayServerTest, AFewAddressesCannotLockTheOthersOut) {
  StartServer();
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int host = 2; host <= 5; ++host) {
    for (int i = 0; i < 16; ++i) {
      crowd.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(host)));
      ASSERT_TRUE(crowd.back()->connected());
      ASSERT_EQ(Ask(*crowd.back(), Request(0, "none", "127.0.0.1", kUrl)).result, TRANSMIT_ERR_NOT_OPEN);
    }
  }
  ASSERT_EQ(Stats().clients, 64u);
  auto closed = [&] {
    size_t n = 0;
    for (auto& p : crowd) {
      pollfd f{p->fd(), POLLIN, 0};
      if (poll(&f, 1, 0) == 1) {
        char b;
        if (recv(p->fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++n;
      }
    }
    return n;
  };
  // The first connection of an address is taken with room for its second
  // (a client's pair): two of the crowd's places, from the addresses that
  // hold the most.
  RawPeer newcomer(server_->port());
  EXPECT_TRUE(Served(newcomer)) << "taken at once";
  EXPECT_TRUE(WaitFor([&] { return closed() == 2; }));
  EXPECT_EQ(Stats().evicted, 2u);
  EXPECT_EQ(Stats().clients, 63u);

  RawPeer crowded(server_->port(), "127.0.0.5");  // its address holds the most (or as many)
  EXPECT_TRUE(crowded.WaitClosed());
  EXPECT_EQ(Stats().refused + Stats().refused_per_address, 1u);
  EXPECT_EQ(Stats().evicted, 2u);
  RawPeer second(server_->port(), "127.0.0.1");  // the slot held for it
  EXPECT_TRUE(Served(second));
  EXPECT_EQ(Stats().evicted, 2u);
  EXPECT_EQ(closed(), 2u);
  EXPECT_TRUE(Served(newcomer)) << "the newcomers keep their places";
}

// Four cameras that do not answer, and 32 requests for them whose clients
// have gone: a good camera's viewer is served at once, and the work that
// nobody waits for any more never reaches its camera. A camera takes a
// bounded number of waiting requests.
TEST_F(RelayServerTest, SilentCamerasHoldUpNoOtherCameraAndForgottenWorkIsDropped) {
  StartServer();
  std::vector<DiscoveryInfo_s> cams = {Camera("urn:uuid:good", "127.0.0.1", kUrl)};
  auto silent_url = [](int c) { return "http://127.0.0.1" + std::to_string(c) + "/onvif/device_service"; };
  for (int c = 1; c <= 4; ++c) {
    camera_.HoldHost("127.0.0.1" + std::to_string(c));
    cams.push_back(Camera("urn:uuid:silent" + std::to_string(c), "127.0.0.1" + std::to_string(c), silent_url(c)));
  }
  discovery_.Round(cams);
  {
    std::vector<std::unique_ptr<RawPeer>> gone;
    for (int client = 0; client < 8; ++client) {
      gone.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(20 + client)));
      for (int c = 1; c <= 4; ++c) {
        const tag_StreamReqInfo_S r = Request(1, "s" + std::to_string(client) + "-" + std::to_string(c),
                                              "127.0.0.1" + std::to_string(c), silent_url(c));
        ASSERT_TRUE(gone.back()->Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
      }
    }
    ASSERT_TRUE(camera_.WaitHeld(4));
    ASSERT_TRUE(WaitFor([&] { return Stats().requests >= 32; }));
  }  // their clients leave
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 0; }));

  RawPeer viewer(server_->port());
  EXPECT_EQ(Ask(viewer, Request(1, "good", "127.0.0.1", kUrl)).result, 0) << "served while the silent ones hang";
  EXPECT_EQ(camera_.opens, 1);

  camera_.Release();
  ASSERT_TRUE(WaitFor([&] { return Stats().jobs_dropped == 28u; }));
  ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 1u; }));
  EXPECT_EQ(camera_.describes, 5) << "only the calls under way when their clients left, and the good one";
  EXPECT_EQ(camera_.opens, 1) << "nothing was opened for clients that had gone";
  EXPECT_LE(Stats().camera_threads, 16u);

  // A camera that hangs takes 16 opens (at work or waiting), shared by the
  // client addresses asking it: two hosts hold 8 each, the ninth of each is
  // refused, and a third host still finds its own share.
  camera_.HoldHost("127.0.0.11");
  RawPeer a(server_->port()), b(server_->port(), "127.0.0.2"), c(server_->port(), "127.0.0.3");
  for (int i = 0; i < 18; ++i) {
    // One request at a time: a and b are two connections, and the server
    // reads them in no set order, so a busy machine could otherwise take a
    // run of a's before b asks at all.
    const uint64_t before = Stats().requests;
    const tag_StreamReqInfo_S r = Request(1, "w" + std::to_string(i), "127.0.0.11", silent_url(1), i);
    ASSERT_TRUE((i % 2 ? b : a).Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    ASSERT_TRUE(WaitFor([&] { return Stats().requests > before; }));
    if (i == 0) {
      ASSERT_TRUE(camera_.WaitHeld(1));  // at work
    }
  }
  ASSERT_TRUE(WaitFor([&] { return Stats().camera_busy == 2u; }));
  const tag_StreamReqInfo_S third = Request(1, "third", "127.0.0.11", silent_url(1), 30);
  const uint64_t taken = Stats().requests;
  ASSERT_TRUE(c.Send(MSG_STREAM_SIG_REQ, &third, sizeof third));
  ASSERT_TRUE(WaitFor([&] { return Stats().requests > taken; }));
  camera_.Release();
  int busy = 0;
  for (int i = 0; i < 18; ++i) busy += ReadAnswer(i % 2 ? b : a).result == TRANSMIT_ERR_CAMERA_BUSY;
  EXPECT_EQ(busy, 2);
  EXPECT_EQ(ReadAnswer(c).result, 0) << "a third address finds its share";
  EXPECT_EQ(Stats().camera_busy, 2u);
}

// Eight clients flood the server with requests; another client's request,
// in the same round, is taken after only a few of theirs: each round takes a
// bounded amount from every connection in turn.
TEST_F(RelayServerTest, AFloodingClientSlowsOnlyItself) {
  StartServer();
  std::vector<std::unique_ptr<RawPeer>> flooders;
  for (int i = 0; i < 8; ++i) {
    flooders.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(10 + i)));
    ASSERT_TRUE(Served(*flooders.back()));
  }
  RawPeer victim(server_->port());
  ASSERT_TRUE(Served(victim));
  constexpr int kFlood = 2000;  // requests per flooder, all waiting at the server at once
  std::vector<uint8_t> flood;
  for (int i = 0; i < kFlood; ++i) {
    relay::Message m = relay::MakeMessage(MSG_DEVLIST_REQ, nullptr, 0);
    flood.insert(flood.end(), m->begin(), m->end());
  }
  gate_.Close(*server_);
  const uint64_t before = Stats().requests;
  for (auto& f : flooders) ASSERT_TRUE(f->SendBytes(flood.data(), flood.size()));
  const tag_StreamReqInfo_S query = Request(0, "k", "127.0.0.1", kUrl);
  ASSERT_TRUE(victim.Send(MSG_STREAM_SIG_REQ, &query, sizeof query));
  ASSERT_TRUE(WaitFor([&] {
    return victim.Unsent() == 0 &&
           std::all_of(flooders.begin(), flooders.end(), [](const auto& f) { return f->Unsent() == 0; });
  }));
  gate_.Allow(2);
  EXPECT_EQ(ReadAnswer(victim).result, TRANSMIT_ERR_NOT_OPEN);
  const uint64_t taken = Stats().requests - before;
  EXPECT_LT(taken, static_cast<uint64_t>(kFlood)) << "the victim waited for the flood";
  gate_.Open();
}

// The bind address says who may connect, not where the cameras are: unless
// one discovery address is named, cameras are searched for on every
// interface.
TEST_F(RelayServerTest, DiscoverySearchesEveryInterfaceWhateverTheBindAddress) {
  const struct {
    const char* bind;
    const char* discovery;
    const char* searched;
  } cases[] = {
      {"127.0.0.1", "", "0.0.0.0"},
      {"127.0.0.2", "", "0.0.0.0"},
      {"127.0.0.1", "127.0.0.5", "127.0.0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bind) + " / " + c.discovery);
    StartServer([&](relay::ServerOptions& o) {
      o.bind_ip = c.bind;
      o.discovery_ip = c.discovery;
    });
    EXPECT_EQ(discovery_.startup_ip(), c.searched);
    StopServer();
  }
}

// A camera that stops sending (it restarted, it lost power): the RTSP
// library reports its stream broken, a request for it is told so at once,
// and the supervision opens it again for the subscribers it has. A reopen
// that fails, or that brings nothing, is tried again only after a pause that
// grows while it keeps failing; requests meanwhile are told at once that the
// camera is down and never make the server dial the camera themselves.
TEST_F(RelayServerTest, ABrokenStreamIsSaidSoAndOpenedAgainUnderSupervision) {
  StartServer([](relay::ServerOptions& o) {
    o.broken_grace = std::chrono::seconds(5);
    o.reopen_pause = std::chrono::seconds(2);
    o.idle_timeout = std::chrono::hours(1);  // the client waits minutes between its requests
  });
  KnowCamera();
  RawPeer sig(server_->port());
  RawPeer data(server_->port());
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  ASSERT_EQ(Ask(sig, r).result, 0);
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
  auto frame_arrives = [&](uint32_t ts) {
    int32_t type = 0;
    std::vector<uint8_t> body;
    if (!camera_.Push("k1", ts, 100) || !data.Read(&type, &body) || type != MSG_STREAM_DATA) return false;
    tag_StreamRespInfo_S head;
    std::memcpy(&head, body.data(), sizeof head);
    return head.timestamp == ts;
  };
  ASSERT_TRUE(frame_arrives(1));

  // Frames stop and the RTSP library says the stream is broken; a fresh
  // stream's status counts only after its grace.
  camera_.broken = true;
  Advance(std::chrono::seconds(4));
  EXPECT_EQ(Ask(sig, r).result, 0);
  EXPECT_EQ(camera_.opens, 1);
  // Past it, a request (read before the supervision's look in its round) is
  // told at once; the supervision then opens the stream again.
  gate_.Close(*server_);
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return sig.Unsent() == 0; }));
  gate_.Allow(1);
  gate_.Open();
  EXPECT_EQ(ReadAnswer(sig).result, TRANSMIT_ERR_STREAM_BROKEN);
  EXPECT_EQ(Stats().broken_answers, 1u);
  ASSERT_TRUE(WaitFor([&] { return camera_.opens == 2 && camera_.open_streams() == 1; }));
  EXPECT_EQ(camera_.closes, 1);
  camera_.broken = false;
  EXPECT_TRUE(frame_arrives(2)) << "the subscription outlives the reopen";

  // Broken again: opened again at once (it had brought frames). The new
  // stream brings nothing: the next try waits for its pause, and a request
  // meanwhile is told at once instead of dialling the camera.
  camera_.broken = true;
  Advance(std::chrono::seconds(5));
  ASSERT_TRUE(WaitFor([&] { return camera_.opens == 3; }));
  Advance(std::chrono::seconds(5));
  const int describes = camera_.describes;
  EXPECT_EQ(Ask(sig, r).result, TRANSMIT_ERR_STREAM_BROKEN);
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(camera_.describes, describes) << "the request did not dial the camera";
  relay::CameraStream hd = camera_.answer();
  hd.width = 1280;
  hd.height = 720;
  camera_.set_answer(hd);
  camera_.broken = false;
  Advance(std::chrono::seconds(1));  // the pause (2 s) is over: the supervision's try
  ASSERT_TRUE(WaitFor([&] { return camera_.describes == describes + 1 && camera_.open_streams() == 1; }));
  tag_StreamSigRespInfo_S reply;
  ASSERT_TRUE(WaitFor([&] {
    reply = Ask(sig, r);
    return reply.result == 0;
  }));
  EXPECT_EQ(reply.width, 1280);
  EXPECT_EQ(camera_.describes, describes + 1);
  EXPECT_TRUE(frame_arrives(3));

  // The camera is gone: every try fails, with longer pauses each time; the
  // requests are told at once that the camera is down, and dial nothing.
  std::mutex mu;
  std::vector<long long> pauses;
  relay::SetLogHookForTesting([&](const std::string& line) {
    long long ms = 0;
    if (std::sscanf(line.c_str(), "[CServer] stream k1 could not be opened again (%*d); tried again in %lld ms",
                    &ms) == 1) {
      std::lock_guard<std::mutex> lock(mu);
      pauses.push_back(ms);
    }
  });
  camera_.describe_rc = kNoAnswer;
  camera_.broken = true;
  Advance(std::chrono::seconds(5));  // broken: opened again at once, and that try fails
  ASSERT_TRUE(WaitFor([&] { return camera_.describes == describes + 2; }));
  for (int i = 0; i < 3; ++i) {
    const int before = camera_.describes;
    EXPECT_EQ(Ask(sig, r).result, TRANSMIT_ERR_STREAM_BROKEN);
    EXPECT_EQ(camera_.describes, before);
    Advance(std::chrono::minutes(2));
    ASSERT_TRUE(WaitFor([&] { return camera_.describes == before + 1; })) << "the supervision's try after the pause";
  }
  EXPECT_EQ(Ask(sig, Request(0, "k1", "127.0.0.1", kUrl)).result, TRANSMIT_ERR_NOT_OPEN);
  {
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(pauses.size(), 4u);
    for (size_t i = 1; i < pauses.size(); ++i) EXPECT_GT(pauses[i], pauses[i - 1]) << "pause " << i;
  }
  relay::SetLogHookForTesting(nullptr);
  camera_.describe_rc = 0;
  camera_.broken = false;
  Advance(std::chrono::minutes(2));
  ASSERT_TRUE(WaitFor([&] { return camera_.open_streams() == 1; }));
  EXPECT_TRUE(frame_arrives(3));

  // The key, given up and used again, answers with what its new stream has.
  r.cmd = 0;
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  Advance(std::chrono::seconds(11));  // the opens above expire
  ASSERT_TRUE(WaitFor([&] { return camera_.open_streams() == 0; }));
  relay::CameraStream small = camera_.answer();
  small.width = 352;
  small.height = 288;
  camera_.set_answer(small);
  r.cmd = 1;
  for (const char* who : {"the first", "a second client"}) {
    SCOPED_TRACE(who);
    reply = Ask(sig, r);
    EXPECT_EQ(reply.result, 0);
    EXPECT_EQ(reply.width, 352);
    EXPECT_EQ(reply.height, 288);
  }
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
  // The first takes the open (its client's, by address); the second
  // subscribes without one, so its disconnect leaves nothing for the
  // client's signal connection to keep.
  ASSERT_TRUE(first->Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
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

// Every unit the RTSP library can deliver reaches a relay client whole.
TEST_F(RelayServerTest, FramesAsLargeAsTheRtspLibraryDeliversReachTheClient) {
  StartServer();
  KnowCamera();
  struct Sizes {
    std::mutex mu;
    std::vector<uint32_t> sizes;
  } got;
  relay::CClient client;
  client.SetStreamCallBack(
      [](const tag_StreamRespInfo_S* f, int, const void*, void* user) -> int {
        auto* g = static_cast<Sizes*>(user);
        std::lock_guard<std::mutex> lock(g->mu);
        g->sizes.push_back(f->len);
        return 0;
      },
      &got);
  ASSERT_EQ(client.Init("127.0.0.1", server_->port()), 0);
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  tag_StreamSigRespInfo_S reply{};
  ASSERT_EQ(client.StreamRequest(&r, 20000, &reply), 0);
  ASSERT_EQ(reply.result, 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
  ASSERT_TRUE(camera_.Push("k1", 1, RTSP_MAX_UNIT_BYTES));
  ASSERT_TRUE(camera_.Push("k1", 2, relay::kMaxPayload + 1));  // beyond anything: dropped at the server
  ASSERT_TRUE(camera_.Push("k1", 3, 1000));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(got.mu);
    return got.sizes.size() >= 2;
  }));
  {
    std::lock_guard<std::mutex> lock(got.mu);
    EXPECT_EQ(got.sizes, (std::vector<uint32_t>{RTSP_MAX_UNIT_BYTES, 1000}));
  }
  EXPECT_EQ(Stats().frames_too_big, 1u);
  EXPECT_EQ(client.GetStats().reconnects, 0u);
  client.UnInit();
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
  EXPECT_LE(s.queued_bytes_peak, 256u * 1024u + 16u * 1024u + 104u) << "the bound held (plus one message)";
  // The socket closes first; its subscription goes right after.
  EXPECT_TRUE(WaitFor([&] { return Stats().subscriptions == 1u; }));
  fast.UnInit();
}

// A connection closed for slowness is gone at once: its socket closes
// without waiting for another frame, and a subscription it sent in the same
// round never brings it back.
TEST_F(RelayServerTest, AConnectionClosedForSlownessIsGoneAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, held = false;
  StartServer([&](relay::ServerOptions& o) {
    o.queue_bytes = 64 * 1024;
    o.socket_buffer_bytes = 32 * 1024;
    o.round_hook = [&] {
      std::unique_lock<std::mutex> lock(mu);
      held = hold;
      cv.notify_all();
      cv.wait_for(lock, kGuard, [&] { return !hold; });
      held = false;
    };
  });
  KnowCamera();
  RawPeer sig(server_->port());
  tag_StreamReqInfo_S k1 = Request(1, "k1", "127.0.0.1", kUrl);
  tag_StreamReqInfo_S k2 = Request(1, "k2", "127.0.0.1", kUrl);

  for (bool subscribe_too : {false, true}) {
    SCOPED_TRACE(subscribe_too ? "it subscribes in the round it is closed" : "no frame after it");
    ASSERT_EQ(Ask(sig, k1).result, 0);
    ASSERT_EQ(Ask(sig, k2).result, 0);
    RawPeer slow(server_->port());
    slow.SetReceiveBuffer(4096);
    ASSERT_TRUE(slow.Send(MSG_STREAM_DATA_REQ, &k1, sizeof k1));
    ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
    const uint64_t closed_before = Stats().closed_slow;
    if (subscribe_too) {
      // ThreadProc waits at the start of its next round while the client
      // subscribes to k2 and falls behind on k1.
      std::unique_lock<std::mutex> lock(mu);
      hold = true;
      server_->Poke();
      ASSERT_TRUE(cv.wait_for(lock, kGuard, [&] { return held; }));
    }
    if (subscribe_too) {
      ASSERT_TRUE(slow.Send(MSG_STREAM_DATA_REQ, &k2, sizeof k2));
    }
    for (uint32_t ts = 1; Stats().closed_slow == closed_before; ++ts) {
      ASSERT_LT(ts, 1000u) << "never closed";
      ASSERT_TRUE(camera_.Push("k1", ts, 16 * 1024));
      std::this_thread::sleep_for(1ms);
    }
    if (subscribe_too) {
      std::lock_guard<std::mutex> lock(mu);
      hold = false;
      cv.notify_all();
    }
    // No frame follows: the socket closes all the same.
    EXPECT_TRUE(slow.WaitClosed());
    ASSERT_TRUE(WaitFor([&] { return Stats().clients == 1; }));
    Advance(std::chrono::milliseconds(0));
    EXPECT_EQ(Stats().subscriptions, 0u) << "a closed connection came back as a subscriber";
  }
  StopServer();  // its round hook uses this test's locals
}

TEST_F(RelayServerTest, AcceptingPausesWhenFileDescriptorsRunOut) {
  StartServer();
  // Sockets made now, connected once no descriptor is left: the server's
  // accept finds none for them.
  std::vector<int> socks;
  for (int i = 0; i < 3; ++i) socks.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit none = old;
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_->port());
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  for (int fd : socks) ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(WaitFor([&] { return Stats().accept_errors >= 1; }));
  std::this_thread::sleep_for(1s);
  const uint64_t errors = Stats().accept_errors;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  // 100, 200, 400 ms... between attempts: a handful in a second, where a
  // loop that does not pause makes thousands.
  EXPECT_LE(errors, 10u);
  ASSERT_TRUE(WaitFor([&] { return Stats().clients == 3; })) << "taken once descriptors are free again";
  for (int fd : socks) close(fd);
}

TEST_F(RelayServerTest, StopClosesEveryConnectionAndTheListeningSocketAtOnce) {
  StartServer();  // ThreadDev is in its hour-long pause between probes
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

// Cameras that die and addresses that crowd in.

// One connection asks for a camera that does not answer and then for a good
// one: answers pair with requests by their order, so once the good answer
// has waited answer_wait the dead camera's request is answered
// TRANSMIT_ERR_CAMERA_SLOW and the good answer follows, well within 2 s.
// When the dead camera's try has failed, a request for it, for any stream
// and from anyone, is answered at once with that failure and dials nothing.
TEST_F(RelayServerTest, ADeadCameraHoldsUpNoAnswerBehindIt) {
  StartServer([](relay::ServerOptions& o) {
    o.now = nullptr;  // the real clock: the answer's wait is the point
    o.answer_wait = std::chrono::milliseconds(500);
  });
  const char kDead[] = "http://127.0.0.9:8080/onvif/device_service";
  discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl), Camera("urn:uuid:dead", "127.0.0.9", kDead)});
  camera_.HoldHost("127.0.0.9");
  RawPeer sig(server_->port()), data(server_->port());
  const tag_StreamReqInfo_S dead = Request(1, "dead", "127.0.0.9", kDead);
  const tag_StreamReqInfo_S good = Request(1, "good", "127.0.0.1", kUrl);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &dead, sizeof dead));
  ASSERT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &good, sizeof good));
  EXPECT_EQ(ReadAnswer(sig).result, TRANSMIT_ERR_CAMERA_SLOW);
  tag_StreamSigRespInfo_S reply = ReadAnswer(sig);
  const auto took = std::chrono::steady_clock::now() - asked;
  RecordProperty("good_answer_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.width, 640);
  EXPECT_EQ(Stats().slow_answers, 1u);
  ASSERT_TRUE(data.Send(MSG_STREAM_DATA_REQ, &good, sizeof good));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));

  // The dead camera's try fails (its work went on after the answer).
  camera_.describe_rc = kNoAnswer;
  camera_.Release();
  ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 1; }));
  const int dials = camera_.describes;
  RawPeer other(server_->port(), "127.0.0.2");
  for (RawPeer* who : {&sig, &other}) {
    for (const char* key : {"dead", "dead2"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(Ask(*who, Request(1, key, "127.0.0.9", kDead)).result, kNoAnswer);
    }
  }
  EXPECT_EQ(camera_.describes, dials) << "nobody dialled the camera in its pause";
  EXPECT_EQ(Stats().down_answers, 4u);
  EXPECT_TRUE(camera_.Push("good", 1, 100)) << "the good stream is untouched";
}

// A camera that never ran (its RTSP open fails) asked for every 100 ms for
// 10 s, by two clients and under two keys: it is dialled at 0, 2 and 6 s
// (its pause doubles from 2 s), and every request is answered at once with
// its latest failure. Once it works again, its pause no longer holds.
TEST_F(RelayServerTest, ACameraThatNeverRanIsDialledOnlyAfterItsPause) {
  StartServer([](relay::ServerOptions& o) {
    o.reopen_pause = std::chrono::seconds(2);
    o.reopen_pause_max = std::chrono::seconds(60);
  });
  KnowCamera();
  camera_.open_rc = -5;
  RawPeer a(server_->port()), b(server_->port(), "127.0.0.2");
  std::vector<int> dialled_at;  // tenths of a second
  for (int tenth = 0; tenth < 100; ++tenth) {
    const int opens = camera_.opens;
    RawPeer& who = tenth % 2 ? b : a;
    EXPECT_EQ(Ask(who, Request(1, tenth % 3 ? "k1" : "k2", "127.0.0.1", kUrl)).result, -5) << tenth;
    if (camera_.opens != opens) dialled_at.push_back(tenth);
    clock_.Advance(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(dialled_at, (std::vector<int>{0, 20, 60}));
  EXPECT_LE(camera_.describes, 5);
  EXPECT_EQ(Stats().down_answers, 97u);

  camera_.open_rc = 0;
  clock_.Advance(std::chrono::seconds(5));  // its pause (8 s from 6 s) is over
  EXPECT_EQ(Ask(a, Request(1, "k1", "127.0.0.1", kUrl)).result, 0);
  EXPECT_EQ(Ask(b, Request(1, "k2", "127.0.0.1", kUrl)).result, 0) << "a camera that works is dialled at once";
  EXPECT_EQ(camera_.opens, 5);
}

// A connection that has its limit of answers under way is not read for
// requests, but its close is seen: its requests go with it, the streams it
// held are free for others at once, and its work that has not reached the
// camera is dropped before it dials.
TEST_F(RelayServerTest, AConnectionWithItsAnswersUnderWayIsSeenToClose) {
  StartServer([](relay::ServerOptions& o) {
    o.max_pending_answers = 16;
    o.max_streams = 16;
  });
  const char kSilent[] = "http://127.0.0.9:8080/onvif/device_service";
  discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl), Camera("urn:uuid:silent", "127.0.0.9", kSilent)});
  camera_.HoldHost("127.0.0.9");
  {
    RawPeer gone(server_->port(), "127.0.0.2");
    for (int i = 0; i < 17; ++i) {  // the last one is never read
      const tag_StreamReqInfo_S r = Request(1, "s" + std::to_string(i), "127.0.0.9", kSilent, i);
      ASSERT_TRUE(gone.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    }
    ASSERT_TRUE(camera_.WaitHeld(1));
    ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 16; }));
  }  // it leaves
  ASSERT_TRUE(WaitFor([&] { return offline_ == 1; })) << "its close was seen";
  EXPECT_EQ(Stats().clients, 0u);
  ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 1; })) << "only the one at work stays, until it ends";
  RawPeer viewer(server_->port());
  EXPECT_EQ(Ask(viewer, Request(1, "good", "127.0.0.1", kUrl)).result, 0) << "the table had room again";

  camera_.Release();
  ASSERT_TRUE(WaitFor([&] { return Stats().jobs_dropped == 15u; }));
  EXPECT_EQ(camera_.describes, 2) << "the one under way when it left, and the good one";
  EXPECT_EQ(camera_.opens, 1);
}

// Four connection pairs from one address ask for stream after stream: the
// address gets its share (16) and no more, however many connections it
// uses; another address still gets its streams, and a stream the crowded
// address holds already is no further stream.
TEST_F(RelayServerTest, AnAddressHoldsAtMostItsShareOfStreams) {
  StartServer();
  KnowCamera();
  std::vector<std::unique_ptr<RawPeer>> sig, data;
  for (int i = 0; i < 4; ++i) {
    sig.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0.2"));
    data.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0.2"));
  }
  int granted = 0, refused = 0;
  for (int n = 0; n < 32; ++n) {
    const tag_StreamReqInfo_S r = Request(1, "a" + std::to_string(n), "127.0.0.1", kUrl, n);
    const int result = Ask(*sig[n % 4], r).result;
    if (result == 0) {
      ++granted;
      ASSERT_TRUE(data[n % 4]->Send(MSG_STREAM_DATA_REQ, &r, sizeof r));
      ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == static_cast<size_t>(granted); }));
    } else {
      EXPECT_EQ(result, TRANSMIT_ERR_CONNECTION_STREAMS) << n;
      ++refused;
    }
  }
  EXPECT_EQ(granted, 16);
  EXPECT_EQ(refused, 16);
  EXPECT_EQ(Ask(*sig[3], Request(1, "a0", "127.0.0.1", kUrl, 0)).result, 0) << "one it holds";
  RawPeer other_sig(server_->port(), "127.0.0.3"), other_data(server_->port(), "127.0.0.3");
  for (int n = 0; n < 16; ++n) {
    EXPECT_EQ(Ask(other_sig, Request(1, "b" + std::to_string(n), "127.0.0.1", kUrl, 100 + n)).result, 0) << n;
  }
  EXPECT_EQ(Ask(other_sig, Request(1, "a1", "127.0.0.1", kUrl, 1)).result, TRANSMIT_ERR_CONNECTION_STREAMS)
      << "the other address holds its share too, shared streams counted";
  // A stream the first address gives up makes room for one more.
  const tag_StreamReqInfo_S leave = Request(0, "a1", "127.0.0.1", kUrl, 1);
  ASSERT_TRUE(data[1]->Send(MSG_STREAM_DATA_REQ, &leave, sizeof leave));
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 15u; }));
  Advance(std::chrono::seconds(11));  // its open (on sig[1]) expires, and the one asked for above
  EXPECT_EQ(Ask(*sig[0], Request(1, "a99", "127.0.0.1", kUrl, 99)).result, 0);
}

// A relay client (two connections) that comes to a full server: served
// within 5 s, its stream's frames reaching it. Returns the time it took.
std::chrono::milliseconds ServeRelayClient(relay::CServer& server, FakeCamera& camera, relay::CClient& client,
                                           std::atomic<int>& frames) {
  const auto came = std::chrono::steady_clock::now();
  client.SetStreamCallBack(
      [](const tag_StreamRespInfo_S*, int, const void*, void* user) -> int {
        ++*static_cast<std::atomic<int>*>(user);
        return 0;
      },
      &frames);
  EXPECT_EQ(client.Init("127.0.0.1", server.port()), 0) << "both its connections taken";
  tag_StreamSigRespInfo_S reply{-999, 0, 0, 0};
  const tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  EXPECT_EQ(client.StreamRequest(&r, 5000, &reply), 0);
  EXPECT_EQ(reply.result, 0);
  EXPECT_TRUE(WaitFor([&] {
    camera.Push("k1", 1, 100);
    return frames > 0;
  }));
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - came);
}

// 32 addresses hold every slot with two connections each that subscribe to
// the device list: a relay client from another address is served within
// 5 s, both its connections in the place of other addresses' second ones,
// and an address of the crowd that still holds two cannot push it out.
TEST_F(RelayServerTest, ARelayClientIsServedBesideAddressesFullOfDeviceListConnections) {
  StartServer();
  KnowCamera();
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int host = 0; host < 32; ++host) {
    for (int i = 0; i < 2; ++i) {
      crowd.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(101 + host)));
      ASSERT_TRUE(Served(*crowd.back()));
    }
  }
  ASSERT_EQ(Stats().clients, 64u);
  Advance(std::chrono::seconds(3));  // the crowd has been there a while (longer than a client makes its pair in)
  relay::CClient client;
  std::atomic<int> frames{0};
  const auto took = ServeRelayClient(*server_, camera_, client, frames);
  RecordProperty("relay_client_served_ms", static_cast<int>(took.count()));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(Stats().evicted, 2u);
  EXPECT_EQ(Stats().refused, 0u);
  RawPeer back(server_->port(), "127.0.0.132");  // holds two: as many as the client's, and not fewer
  EXPECT_TRUE(back.WaitClosed());
  EXPECT_EQ(Stats().evicted, 2u);
  const int before = frames;
  EXPECT_TRUE(WaitFor([&] {
    camera_.Push("k1", 2, 100);
    return frames > before;
  })) << "the client keeps its places";
  EXPECT_EQ(client.GetStats().reconnects, 0u);
  client.UnInit();
}

// 4 addresses hold every slot with 16 connections each that ask for a
// running stream every 8 s and never subscribe: they receive nothing, so
// nothing protects them, and a relay client is served within 5 s. Asking
// again does not renew an open: each expires 10 s after its first answer.
TEST_F(RelayServerTest, ConnectionsThatOnlyAskAgainForAStreamProtectNothing) {
  StartServer();
  KnowCamera();
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int host = 2; host <= 5; ++host) {
    for (int i = 0; i < 16; ++i) {
      crowd.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(host)));
      ASSERT_EQ(Ask(*crowd.back(), Request(1, "k1", "127.0.0.1", kUrl)).result, 0);
    }
  }
  ASSERT_EQ(Stats().clients, 64u);
  Advance(std::chrono::seconds(8));
  for (auto& p : crowd) ASSERT_EQ(Ask(*p, Request(1, "k1", "127.0.0.1", kUrl)).result, 0);

  relay::CClient client;
  std::atomic<int> frames{0};
  const auto took = ServeRelayClient(*server_, camera_, client, frames);
  RecordProperty("relay_client_served_ms", static_cast<int>(took.count()));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(Stats().evicted, 2u);
  EXPECT_EQ(Stats().refused, 0u);

  Advance(std::chrono::seconds(3));  // 11 s after the crowd's first answers
  EXPECT_EQ(Stats().expired_opens, 62u) << "the opens of the crowd that stayed expired, asked again or not";
  EXPECT_EQ(Stats().subscriptions, 1u);
  client.UnInit();
  EXPECT_TRUE(WaitFor([&] { return camera_.open_streams() == 0; })) << "nobody holds the stream any more";
}

// Four relay clients on one address watch a stream while 60 other
// addresses open connection after connection: no viewer's connection is
// taken away (a connection that carries a subscribed stream never is), and
// no viewer goes more than 2 s without a frame.
TEST_F(RelayServerTest, ViewersKeepTheirFramesWhileManyAddressesCrowdIn) {
  StartServer();
  KnowCamera();
  struct Viewer {
    relay::CClient client;
    std::mutex mu;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::duration longest{};
    int frames = 0;
  };
  std::vector<std::unique_ptr<Viewer>> viewers;
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  for (int i = 0; i < 4; ++i) {
    viewers.push_back(std::make_unique<Viewer>());
    Viewer& v = *viewers.back();
    v.client.SetStreamCallBack(
        [](const tag_StreamRespInfo_S*, int, const void*, void* user) -> int {
          auto* v = static_cast<Viewer*>(user);
          std::lock_guard<std::mutex> lock(v->mu);
          const auto now = std::chrono::steady_clock::now();
          if (v->frames++ > 0) v->longest = std::max(v->longest, now - v->last);
          v->last = now;
          return 0;
        },
        &v);
    ASSERT_EQ(v.client.Init("127.0.0.1", server_->port()), 0);
    tag_StreamSigRespInfo_S reply{};
    ASSERT_EQ(v.client.StreamRequest(&r, 20000, &reply), 0);
    ASSERT_EQ(reply.result, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 4; }));
  std::atomic<bool> stop{false};
  std::thread camera([&] {
    for (uint32_t ts = 1; !stop; ++ts) {
      camera_.Push("k1", ts, 2000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto frames = [&](Viewer& v) {
    std::lock_guard<std::mutex> lock(v.mu);
    return v.frames;
  };
  for (auto& v : viewers) ASSERT_TRUE(WaitFor([&] { return frames(*v) > 0; }));

  // Three waves: every attacking address opens two connections that greet
  // and stay; once the slots are full, newcomers push out what they may.
  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int wave = 0; wave < 3; ++wave) {
    crowd.clear();
    for (int host = 2; host < 62; ++host) {
      for (int i = 0; i < 2; ++i) {
        crowd.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(host)));
        crowd.back()->Send(MSG_DEVLIST_REQ, nullptr, 0);
      }
    }
    const int before = frames(*viewers[0]);
    ASSERT_TRUE(WaitFor([&] { return frames(*viewers[0]) > before + 10; }));
  }
  crowd.clear();
  stop = true;
  camera.join();
  std::chrono::steady_clock::duration longest{};
  for (auto& v : viewers) {
    std::lock_guard<std::mutex> lock(v->mu);
    longest = std::max(longest, v->longest);
    EXPECT_LT(v->longest, std::chrono::seconds(2));
    EXPECT_EQ(v->client.GetStats().reconnects, 0u);
  }
  RecordProperty("longest_gap_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  RecordProperty("refused", static_cast<int>(Stats().refused));
  RecordProperty("evicted", static_cast<int>(Stats().evicted));
  EXPECT_EQ(Stats().subscriptions, 4u);
  EXPECT_GT(Stats().refused + Stats().evicted, 0u) << "the crowd did fill the server";
  for (auto& v : viewers) v->client.UnInit();
}

// 16 viewers ask for streams of one camera at the same moment while it is
// down: it is dialled once, every viewer is told its failure, and the
// failure counts once (its pause is the first step); the camera, back a
// moment later, is served within that pause.
TEST_F(RelayServerTest, ViewersAskingADownCameraAtOnceDialItOnce) {
  StartServer([](relay::ServerOptions& o) {
    o.reopen_pause = std::chrono::seconds(2);
    o.reopen_pause_max = std::chrono::seconds(60);
  });
  KnowCamera();
  camera_.describe_rc = kNoAnswer;
  camera_.HoldHost("127.0.0.1");  // the viewers' requests all wait for its first try
  std::vector<std::unique_ptr<RawPeer>> viewers;
  for (int i = 0; i < 16; ++i) {
    viewers.push_back(std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(10 + i)));
    const tag_StreamReqInfo_S r = Request(1, "v" + std::to_string(i), "127.0.0.1", kUrl, i % 4);
    ASSERT_TRUE(viewers.back()->Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
  }
  ASSERT_TRUE(camera_.WaitHeld(1));
  ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 16; }));
  camera_.ReleaseHost("127.0.0.1");
  for (auto& v : viewers) EXPECT_EQ(ReadAnswer(*v).result, kNoAnswer);
  RecordProperty("dials", static_cast<int>(Stats().dials));
  EXPECT_EQ(Stats().dials, 1u);
  EXPECT_EQ(camera_.describes, 1);

  // Back 500 ms after its failure; the viewers ask every 100 ms.
  camera_.describe_rc = 0;
  clock_.Advance(std::chrono::milliseconds(500));
  int waited_ms = 0;
  for (;; waited_ms += 100) {
    ASSERT_LT(waited_ms, 60000);
    const int result = Ask(*viewers[static_cast<size_t>(waited_ms / 100) % 16],
                           Request(1, "v" + std::to_string((waited_ms / 100) % 16), "127.0.0.1", kUrl,
                                   (waited_ms / 100) % 16 % 4))
                           .result;
    if (result == 0) break;
    EXPECT_EQ(result, kNoAnswer);
    clock_.Advance(std::chrono::milliseconds(100));
  }
  RecordProperty("served_after_return_ms", waited_ms);
  EXPECT_LE(waited_ms, 1500) << "served when its first pause (2 s) ended";
  EXPECT_EQ(camera_.describes, 2);
}

// A dead camera's request, then at 0.85 s a slow camera's that answers
// 0.65 s later, each followed by a query answered at once: the dead one is
// answered TRANSMIT_ERR_CAMERA_SLOW after its own wait (1 s), the slow one
// is answered with its stream (its wait began at 0.85 s, not with the dead
// one's).
TEST_F(RelayServerTest, EachRequestWaitsItsOwnTimeBehindAReadyAnswer) {
  StartServer();  // answer_wait 1 s
  const char kDead[] = "http://127.0.0.9:8080/onvif/device_service";
  const char kSlow[] = "http://127.0.0.8:8080/onvif/device_service";
  discovery_.Round({Camera("urn:uuid:dead", "127.0.0.9", kDead), Camera("urn:uuid:slow", "127.0.0.8", kSlow)});
  camera_.HoldHost("127.0.0.9");
  camera_.HoldHost("127.0.0.8");
  RawPeer sig(server_->port());
  auto send = [&](const tag_StreamReqInfo_S& r, uint64_t taken) {
    ASSERT_TRUE(sig.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    ASSERT_TRUE(WaitFor([&] { return Stats().requests >= taken; }));
  };
  const tag_StreamReqInfo_S query = Request(0, "nothing", "127.0.0.1", kUrl);
  send(Request(1, "dead", "127.0.0.9", kDead), 1);
  send(query, 2);
  Advance(std::chrono::milliseconds(0));  // both taken: the dead one's wait runs from here
  Advance(std::chrono::milliseconds(850));
  send(Request(1, "slow", "127.0.0.8", kSlow), 3);
  send(query, 4);
  Advance(std::chrono::milliseconds(0));  // both taken: the slow one's wait runs from here
  Advance(std::chrono::milliseconds(150));
  EXPECT_EQ(ReadAnswer(sig).result, TRANSMIT_ERR_CAMERA_SLOW) << "the dead one, after its 1 s";
  EXPECT_EQ(ReadAnswer(sig).result, TRANSMIT_ERR_NOT_OPEN);
  Advance(std::chrono::milliseconds(500));  // the slow one has waited 650 ms
  camera_.ReleaseHost("127.0.0.8");
  const tag_StreamSigRespInfo_S slow = ReadAnswer(sig);
  RecordProperty("slow_answer", slow.result);
  EXPECT_EQ(slow.result, 0);
  EXPECT_EQ(ReadAnswer(sig).result, TRANSMIT_ERR_NOT_OPEN);
  EXPECT_EQ(Stats().slow_answers, 1u);
  camera_.Release();
}

// A relay client watches a good camera's stream and one whose camera went
// down (its describes hang); its data connection is cut on the way (the
// server keeps both streams for the client's signal connection, and the
// client asks for both again at once), then both its connections are (the
// streams go, and the down one's request waits for its camera): the good
// stream's longest gap stays under 1 s each time.
TEST_F(RelayServerTest, AClientKeepsItsGoodStreamWhileItAsksForADownOneAgain) {
  StartServer();
  const char kDown[] = "http://127.0.0.9:8080/onvif/device_service";
  discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl), Camera("urn:uuid:down", "127.0.0.9", kDown)});
  CuttingProxy proxy(server_->port());
  struct Watch {
    std::mutex mu;
    std::map<std::string, int> frames;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::duration longest{};
  } watch;
  relay::CClient client;
  client.SetStreamCallBack(
      [](const tag_StreamRespInfo_S* f, int, const void*, void* user) -> int {
        auto* w = static_cast<Watch*>(user);
        std::lock_guard<std::mutex> lock(w->mu);
        const std::string key(f->key);
        const auto now = std::chrono::steady_clock::now();
        if (key == "good") {
          if (w->frames[key] > 0) w->longest = std::max(w->longest, now - w->last);
          w->last = now;
        }
        ++w->frames[key];
        return 0;
      },
      &watch);
  ASSERT_EQ(client.Init("127.0.0.1", proxy.port()), 0);
  ASSERT_EQ(proxy.taken(), 2u);
  for (const tag_StreamReqInfo_S& r : {Request(1, "down", "127.0.0.9", kDown), Request(1, "good", "127.0.0.1", kUrl)}) {
    tag_StreamSigRespInfo_S reply{};
    ASSERT_EQ(client.StreamRequest(&r, 20000, &reply), 0);
    ASSERT_EQ(reply.result, 0);
  }
  auto frames = [&](const char* key) {
    std::lock_guard<std::mutex> lock(watch.mu);
    return watch.frames[key];
  };
  ASSERT_TRUE(WaitFor([&] { return camera_.Push("down", 1, 100) && frames("down") > 0; }));
  camera_.HoldHost("127.0.0.9");  // the camera goes down: its stream stops, its describes hang
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    for (uint32_t ts = 1; !stop; ++ts) {
      camera_.Push("good", ts, 500);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(WaitFor([&] { return frames("good") > 10; }));
  proxy.Cut(1);  // the data connection
  ASSERT_TRUE(WaitFor([&] { return client.GetStats().resubscribed >= 2; }));
  int after = frames("good");
  ASSERT_TRUE(WaitFor([&] { return frames("good") > after + 25; })) << "the good stream flows again";
  EXPECT_EQ(camera_.describes, 2) << "both streams were kept for the client: nothing was opened again";
  proxy.Cut(0);  // the signal connection
  proxy.Cut(2);  // the data connection made again
  ASSERT_TRUE(WaitFor([&] { return client.GetStats().resubscribed >= 3; }));
  ASSERT_TRUE(camera_.WaitHeld(1)) << "the down camera's request waits";
  after = frames("good");
  ASSERT_TRUE(WaitFor([&] { return frames("good") > after + 50; })) << "while it waits, the good stream flows";
  stop = true;
  feeder.join();
  std::chrono::steady_clock::duration longest;
  {
    std::lock_guard<std::mutex> lock(watch.mu);
    longest = watch.longest;
  }
  RecordProperty("good_longest_gap_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
  EXPECT_LT(longest, std::chrono::seconds(1));
  client.UnInit();
  camera_.Release();
}

}  // namespace

namespace {

// Every result a camera call can give, at the step that gives it: each
// request is answered once, in the order of its connection's requests, with
// its own code; only what says the camera is down (no connection, no answer
// in time, a fault of the camera as a server) pauses the camera, and then
// for everyone; a fault the camera answered for one request or one channel
// is that request's answer and keeps the camera from nobody.
TEST_F(RelayServerTest, EveryCameraResultAnswersEachRequestOnceInOrder) {
  using relay::CameraStep;
  struct Row {
    const char* what;
    CameraStep step;
    int rc;
    int answer;  // what the request is told
    bool down;   // the camera is paused for everyone
  };
  const Row rows[] = {
      {"a SOAP Sender fault for the channel (1)", CameraStep::kChannel, SOAP_CLI_FAULT, SOAP_CLI_FAULT, false},
      {"a SOAP Sender fault to the device's questions", CameraStep::kDevice, SOAP_CLI_FAULT, SOAP_CLI_FAULT, false},
      {"a SOAP Receiver fault for the channel", CameraStep::kChannel, SOAP_SVR_FAULT, SOAP_SVR_FAULT, false},
      {"a SOAP Receiver fault of the camera", CameraStep::kDevice, SOAP_SVR_FAULT, SOAP_SVR_FAULT, true},
      {"HTTP 503 from the camera", CameraStep::kDevice, 503, 503, true},
      {"-1 (no usable answer)", CameraStep::kDevice, -1, TRANSMIT_ERR_CAMERA, false},
      {"a login the camera demands", CameraStep::kDevice, -5, -5, false},
      {"-7 (a code of the layer below)", CameraStep::kChannel, -7, -7, false},
      {"no answer in time", CameraStep::kDevice, kNoAnswer, kNoAnswer, true},
      {"no whole answer within the call's deadline", CameraStep::kDevice, -3, -3, true},
      {"no connection", CameraStep::kDevice, SOAP_TCP_ERROR, SOAP_TCP_ERROR, true},
      {"the RTSP server cannot be reached", CameraStep::kRtsp, RTSP_ERR_CONNECT, RTSP_ERR_CONNECT, true},
      {"the RTSP stream has no video", CameraStep::kRtsp, RTSP_ERR_NO_VIDEO, RTSP_ERR_NO_VIDEO, false},
      {"the RTSP open fails with -1", CameraStep::kRtsp, -1, TRANSMIT_ERR_RTSP, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartServer();
    KnowCamera();
    camera_.Fail("127.0.0.1", 7, row.step, row.rc);
    if (row.step == CameraStep::kDevice || row.step == CameraStep::kRtsp) camera_.Fail("127.0.0.1", 5, row.step, row.rc);
    RawPeer a(server_->port()), b(server_->port(), "127.0.0.2");
    // Four requests at once on one connection: the failing one, a query for
    // it, the failing one again under another key, and one that works.
    const tag_StreamReqInfo_S asks[] = {Request(1, "a", "127.0.0.1", kUrl, 7), Request(0, "a", "127.0.0.1", kUrl, 7),
                                        Request(1, "a2", "127.0.0.1", kUrl, 7), Request(1, "q", "127.0.0.1", kUrl, 3)};
    const int dials = camera_.describes;
    for (const auto& r : asks) ASSERT_TRUE(a.Send(MSG_STREAM_SIG_REQ, &r, sizeof r));
    // The failure is told, the query says "not open", the same failure
    // again (at once from the pause when the camera is down), and the good
    // request works unless the camera is paused for everyone.
    const int want[] = {row.answer, TRANSMIT_ERR_NOT_OPEN, row.answer, row.down ? row.answer : 0};
    for (int w : want) EXPECT_EQ(ReadAnswer(a).result, w);
    int32_t type = 0;
    std::vector<uint8_t> body;
    EXPECT_FALSE(a.Read(&type, &body, std::chrono::milliseconds(300))) << "one answer per request, no more";
    // Another client's request for a channel the camera serves.
    EXPECT_EQ(Ask(b, Request(1, "b", "127.0.0.1", kUrl, 0)).result, row.down ? row.answer : 0);
    // A failure at the device's questions (or the RTSP open) fails other
    // channels alike (here channel 5), and is told without a dial while the
    // camera is down.
    EXPECT_EQ(Ask(b, Request(1, "b5", "127.0.0.1", kUrl, 5)).result, row.step == CameraStep::kChannel ? 0 : row.answer);
    EXPECT_EQ(camera_.describes - dials, row.down ? 1 : 5) << "dialled for each request, or once when down";
    camera_.Fail("127.0.0.1", 7, row.step, 0);
    camera_.Fail("127.0.0.1", 5, row.step, 0);
    StopServer();
  }
}

// A time-out of the camera: the request is answered once
// (TRANSMIT_ERR_CAMERA_SLOW) when an answer behind it has waited its time,
// and the camera's late failure sends nothing more on that connection; the
// camera is then paused, and the next request is told its failure at once.
TEST_F(RelayServerTest, ARequestWhoseCameraTimesOutIsAnsweredOnce) {
  StartServer();
  KnowCamera();
  camera_.HoldHost("127.0.0.1");
  RawPeer a(server_->port());
  const tag_StreamReqInfo_S held = Request(1, "a", "127.0.0.1", kUrl), query = Request(0, "none", "127.0.0.1", kUrl);
  ASSERT_TRUE(a.Send(MSG_STREAM_SIG_REQ, &held, sizeof held));
  ASSERT_TRUE(camera_.WaitHeld(1));
  ASSERT_TRUE(a.Send(MSG_STREAM_SIG_REQ, &query, sizeof query));
  ASSERT_TRUE(WaitFor([&] { return Stats().requests >= 2; }));
  Advance(std::chrono::milliseconds(0));
  Advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(ReadAnswer(a).result, TRANSMIT_ERR_CAMERA_SLOW);
  EXPECT_EQ(ReadAnswer(a).result, TRANSMIT_ERR_NOT_OPEN);
  camera_.describe_rc = kNoAnswer;
  camera_.ReleaseHost("127.0.0.1");
  ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 0; }));
  int32_t type = 0;
  std::vector<uint8_t> body;
  EXPECT_FALSE(a.Read(&type, &body, std::chrono::milliseconds(300))) << "the late failure is not sent";
  const int dials = camera_.describes;
  EXPECT_EQ(Ask(a, Request(1, "a", "127.0.0.1", kUrl)).result, kNoAnswer);
  EXPECT_EQ(camera_.describes, dials) << "paused: not dialled";
}

// A client asks channel 7, which the camera refuses, every 0.25 s; a viewer
// asks channel 0 (a new stream each time) once a second: the viewer is
// served every time, whatever fault the camera answers for channel 7.
TEST_F(RelayServerTest, AClientAskingAFailingChannelKeepsTheCameraFromNoViewer) {
  for (int fault : {-7, SOAP_CLI_FAULT, SOAP_SVR_FAULT}) {
    SCOPED_TRACE(fault);
    StartServer();
    KnowCamera();
    camera_.Fail("127.0.0.1", 7, relay::CameraStep::kChannel, fault);
    RawPeer bad(server_->port(), "127.0.0.2"), viewer(server_->port(), "127.0.0.3");
    int served = 0, bad_answered = 0;
    for (int quarter = 0; quarter < 4 * 30; ++quarter) {
      if (Ask(bad, Request(1, "bad", "127.0.0.1", kUrl, 7)).result == fault) ++bad_answered;
      if (quarter % 4 == 3) {
        const tag_StreamSigRespInfo_S r = Ask(viewer, Request(1, "v" + std::to_string(quarter), "127.0.0.1", kUrl, 0));
        if (r.result == 0) ++served;
      }
      clock_.Advance(std::chrono::milliseconds(250));
    }
    RecordProperty(("viewer_served_of_30_fault_" + std::to_string(fault)).c_str(), served);
    EXPECT_EQ(served, 30);
    EXPECT_EQ(bad_answered, 120) << "every one of the failing requests is answered with its fault";
    StopServer();
  }
}

// Every slot is held by a crowd of chatty connections (a query every
// 100 ms) that makes a new connection at once whenever the relay closes one
// of its own (an eviction or a refusal): 32 addresses with two each that
// have been there a while, 31 with two (one pair's room left), 64 with two
// (more than the server holds, knocking all the time), and crowds that keep
// every connection under 2 s old by closing it and making it again. A relay
// client from another address is served (its first frame) within 5 s each
// time, and keeps both its connections while the crowd knocks on.
TEST_F(RelayServerTest, ANewcomerIsServedBesideAnyRefilledCrowd) {
  struct Row {
    const char* what;
    int addresses, per_address;
    std::chrono::milliseconds settled;  // how long the crowd has been there when the newcomer comes
    std::chrono::milliseconds cycle;    // 0: kept; else each connection made again at this age
  };
  const Row rows[] = {
      {"32 x 2, there a while", 32, 2, std::chrono::milliseconds(2500), std::chrono::milliseconds(0)},
      {"31 x 2", 31, 2, std::chrono::milliseconds(2500), std::chrono::milliseconds(0)},
      {"64 x 2 knocking", 64, 2, std::chrono::milliseconds(500), std::chrono::milliseconds(0)},
      {"32 x 2 kept under 2 s old", 32, 2, std::chrono::milliseconds(500), std::chrono::milliseconds(1500)},
      {"4 x 16 kept under 2 s old", 4, 16, std::chrono::milliseconds(500), std::chrono::milliseconds(1200)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StartServer([](relay::ServerOptions& o) { o.now = nullptr; });
    KnowCamera();
    const tag_StreamReqInfo_S query = Request(0, "nothing", "127.0.0.1", kUrl);
    struct Member {
      std::unique_ptr<RawPeer> peer;
      std::chrono::steady_clock::time_point made;
    };
    std::vector<Member> crowd;
    auto join = [&](int host) {
      Member m{std::make_unique<RawPeer>(server_->port(), "127.0.0." + std::to_string(101 + host)),
               std::chrono::steady_clock::now()};
      m.peer->Send(MSG_STREAM_SIG_REQ, &query, sizeof query);
      return m;
    };
    for (int host = 0; host < row.addresses; ++host) {
      for (int i = 0; i < row.per_address; ++i) crowd.push_back(join(host));
    }
    const size_t fill = std::min<size_t>(crowd.size(), 64);
    ASSERT_TRUE(WaitFor([&] { return Stats().clients >= std::min<size_t>(fill, 62); }));
    std::atomic<bool> stop{false};
    std::atomic<int> refills{0};
    std::thread refill([&] {
      char buf[4096];
      auto next_query = std::chrono::steady_clock::now();
      while (!stop) {
        const auto now = std::chrono::steady_clock::now();
        const bool ask = now >= next_query;
        if (ask) next_query += std::chrono::milliseconds(100);
        for (size_t i = 0; i < crowd.size(); ++i) {
          const int host = static_cast<int>(i) / row.per_address;
          pollfd p{crowd[i].peer->fd(), POLLIN, 0};
          if (poll(&p, 1, 0) > 0 && recv(crowd[i].peer->fd(), buf, sizeof buf, MSG_DONTWAIT) <= 0) {
            crowd[i] = join(host);
            ++refills;
          } else if (row.cycle.count() > 0 && now - crowd[i].made >= row.cycle) {
            crowd[i] = join(host);
          } else if (ask) {
            crowd[i].peer->Send(MSG_STREAM_SIG_REQ, &query, sizeof query);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::this_thread::sleep_for(row.settled);
    relay::CClient client;
    std::atomic<int> frames{0};
    const auto took = ServeRelayClient(*server_, camera_, client, frames);
    RecordProperty(std::string("first_frame_ms ") + row.what, static_cast<int>(took.count()));
    EXPECT_LT(took, std::chrono::seconds(5));
    // Served for a while beside the crowd, which keeps knocking.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int before = frames;
    while (std::chrono::steady_clock::now() < until) {
      camera_.Push("k1", 2, 100);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    refill.join();
    EXPECT_GT(frames, before + 50);
    EXPECT_EQ(client.GetStats().reconnects, 0u) << "neither of its connections was taken away";
    client.UnInit();
    crowd.clear();
    StopServer();
  }
}

// A relay client leaves a stream whose camera is down (the query answers
// "not open"): the server drops the subscription and the stream, and when
// the camera is back nothing of the stream reaches the client.
TEST_F(RelayServerTest, LeavingAStreamLeavesItWhateverItsCamerasState) {
  StartServer();
  KnowCamera();
  relay::CClient client;
  std::atomic<int> frames{0};
  client.SetStreamCallBack(
      [](const tag_StreamRespInfo_S*, int, const void*, void* user) -> int {
        ++*static_cast<std::atomic<int>*>(user);
        return 0;
      },
      &frames);
  ASSERT_EQ(client.Init("127.0.0.1", server_->port()), 0);
  tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
  tag_StreamSigRespInfo_S reply{};
  ASSERT_EQ(client.StreamRequest(&r, 5000, &reply), 0);
  ASSERT_EQ(reply.result, 0);
  // One frame, through the server (which notes its arrival on its clock)
  // before the clock moves.
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 1; }));
  ASSERT_TRUE(camera_.Push("k1", 1, 100));
  ASSERT_TRUE(WaitFor([&] { return frames == 1; }));
  // The camera goes: its stream is broken and cannot be opened again.
  camera_.broken = true;
  camera_.describe_rc = kNoAnswer;
  Advance(std::chrono::seconds(6));
  ASSERT_TRUE(WaitFor([&] { return camera_.open_streams() == 0; }));
  r.cmd = 0;
  ASSERT_EQ(client.StreamRequest(&r, 5000, &reply), 0);
  EXPECT_EQ(reply.result, TRANSMIT_ERR_NOT_OPEN);
  ASSERT_TRUE(WaitFor([&] { return Stats().subscriptions == 0; })) << "the subscription is dropped";
  ASSERT_TRUE(WaitFor([&] { return Stats().open_streams == 0; })) << "and the stream with it";
  // The camera is back: nobody wants the stream, nothing opens it.
  camera_.broken = false;
  camera_.describe_rc = 0;
  const int before = frames;
  Advance(std::chrono::minutes(2));
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(camera_.open_streams(), 0u);
  EXPECT_FALSE(camera_.Push("k1", 2, 100));
  EXPECT_EQ(frames, before);
  client.UnInit();
}

// A relay client watches a good camera's stream and a down camera's (its
// stream broke, its describes hang); its data connection is cut every 2.5 s
// (VELKO_RELAY_CUT_SECONDS long, 10 s by default): the good stream's
// longest gap stays under 1 s and it brings nearly as many units as uncut;
// a second client on the same streams, never cut, sees no gap either.
TEST_F(RelayServerTest, AGoodStreamKeepsFlowingWhileItsDataConnectionIsCutAgainAndAgain) {
  const char* env = std::getenv("VELKO_RELAY_CUT_SECONDS");
  const int seconds = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 10;
  const char kDown[] = "http://127.0.0.9:8080/onvif/device_service";
  struct Watch {
    std::mutex mu;
    int good = 0;
    std::chrono::steady_clock::time_point last{};
    std::chrono::steady_clock::duration longest{};
  };
  auto watch_good = [](const tag_StreamRespInfo_S* f, int, const void*, void* user) -> int {
    auto* w = static_cast<Watch*>(user);
    if (std::string(f->key) != "good") return 0;
    std::lock_guard<std::mutex> lock(w->mu);
    const auto now = std::chrono::steady_clock::now();
    if (w->good > 0) w->longest = std::max(w->longest, now - w->last);
    w->last = now;
    ++w->good;
    return 0;
  };
  auto run = [&](bool cut, double* units_per_s, std::chrono::milliseconds* longest_gap,
                 std::chrono::milliseconds* other_gap) {
    StartServer([](relay::ServerOptions& o) { o.now = nullptr; });
    discovery_.Round({Camera("urn:uuid:cam1", "127.0.0.1", kUrl), Camera("urn:uuid:down", "127.0.0.9", kDown)});
    CuttingProxy proxy(server_->port());
    Watch watch, other_watch;
    // The client whose data connection is cut, and another one on the same
    // streams whose connections stay.
    relay::CClient client, other;
    client.SetStreamCallBack(watch_good, &watch);
    other.SetStreamCallBack(watch_good, &other_watch);
    ASSERT_EQ(client.Init("127.0.0.1", proxy.port()), 0);
    ASSERT_EQ(other.Init("127.0.0.1", server_->port()), 0);
    for (relay::CClient* c : {&client, &other}) {
      for (const tag_StreamReqInfo_S& r :
           {Request(1, "down", "127.0.0.9", kDown), Request(1, "good", "127.0.0.1", kUrl)}) {
        tag_StreamSigRespInfo_S reply{};
        ASSERT_EQ(c->StreamRequest(&r, 20000, &reply), 0);
        ASSERT_EQ(reply.result, 0);
      }
    }
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
      // 50 units a second of the good camera; the other camera brings a few,
      // then goes down.
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t n = 1; !stop; ++n) {
        camera_.Push("good", n * 1800, 500);
        if (n == 10) camera_.Down("127.0.0.9");
        if (n < 10) camera_.Push("down", n * 1800, 500);
        std::this_thread::sleep_until(start + n * std::chrono::milliseconds(20));
      }
    });
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> lock(watch.mu);
      return watch.good > 10;
    }));
    int first;
    {
      std::lock_guard<std::mutex> lock(watch.mu);
      first = watch.good;
      watch.longest = {};
    }
    {
      std::lock_guard<std::mutex> lock(other_watch.mu);
      other_watch.longest = {};
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int tick = 1; tick <= seconds * 2; ++tick) {
      std::this_thread::sleep_until(t0 + tick * std::chrono::milliseconds(500));
      if (cut && tick % 5 == 0) proxy.Cut(proxy.taken() - 1);  // the latest data connection
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    stop = true;
    feeder.join();
    {
      std::lock_guard<std::mutex> lock(watch.mu);
      *units_per_s = (watch.good - first) / std::chrono::duration<double>(took).count();
      *longest_gap = std::chrono::duration_cast<std::chrono::milliseconds>(watch.longest);
    }
    {
      std::lock_guard<std::mutex> lock(other_watch.mu);
      *other_gap = std::chrono::duration_cast<std::chrono::milliseconds>(other_watch.longest);
    }
    if (cut) {
      EXPECT_GE(client.GetStats().reconnects, static_cast<uint64_t>(seconds / 3));
    }
    EXPECT_EQ(client.GetStats().failed_connects, 0u);
    EXPECT_EQ(other.GetStats().reconnects, 0u);
    other.UnInit();
    client.UnInit();
    camera_.Release();
    StopServer();
  };
  double uncut = 0, with_cuts = 0;
  std::chrono::milliseconds gap_uncut{}, gap{}, other_uncut{}, other_gap{};
  run(false, &uncut, &gap_uncut, &other_uncut);
  run(true, &with_cuts, &gap, &other_gap);
  RecordProperty("seconds", seconds);
  RecordProperty("units_per_s_uncut_x10", static_cast<int>(uncut * 10));
  RecordProperty("units_per_s_cut_x10", static_cast<int>(with_cuts * 10));
  RecordProperty("longest_gap_ms_uncut", static_cast<int>(gap_uncut.count()));
  RecordProperty("longest_gap_ms_cut", static_cast<int>(gap.count()));
  RecordProperty("other_client_longest_gap_ms", static_cast<int>(other_gap.count()));
  EXPECT_LT(gap, std::chrono::seconds(1));
  EXPECT_LT(other_gap, std::chrono::seconds(1)) << "the other client's stream never waits on the cut one";
  EXPECT_GT(with_cuts, uncut * 0.9);
}

}  // namespace
