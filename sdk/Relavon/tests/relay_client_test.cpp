// The relay client against a stand-in server the test plays byte by byte
// (and against the real server where the server's refusals are the point):
// what it sends, how it pairs answers with requests, what it hands the host,
// how often it reconnects, how Init finds a refusal, and how it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RelayClient.h"
#include "RelayServer.h"
#include "relay_test_util.h"

namespace {

using namespace relay_test;

const char kUrl[] = "http://127.0.0.1:8080/onvif/device_service";

// A real server on a free loopback port with a camera and a discovery the
// test drives.
relay::ServerOptions LoopbackServer(FakeCamera& camera, FakeDiscovery& discovery) {
  relay::ServerOptions o;
  o.bind_ip = "127.0.0.1";
  o.port = 0;
  o.camera = camera.Ops();
  o.discovery = discovery.Ops();
  return o;
}

class RelayClientTest : public ::testing::Test {
 protected:
  void Connect(relay::ClientOptions options = relay::ClientOptions()) {
    client_ = std::make_unique<relay::CClient>(options);
    auto init = std::async(std::launch::async, [&] { return client_->Init("127.0.0.1", listener_.port()); });
    sig_ = listener_.Accept();
    data_ = listener_.Accept();
    ASSERT_TRUE(sig_ && data_);
    // The greetings: an unsubscription from no stream, and a query for no
    // stream, whose answer Init waits for.
    for (RawPeer* p : {data_.get(), sig_.get()}) {
      std::vector<uint8_t> body = Expect(*p, p == sig_.get() ? MSG_STREAM_SIG_REQ : MSG_STREAM_DATA_REQ);
      ASSERT_EQ(body.size(), sizeof(tag_StreamReqInfo_S));
      tag_StreamReqInfo_S hello;
      std::memcpy(&hello, body.data(), sizeof hello);
      EXPECT_EQ(hello.cmd, 0);
      EXPECT_STREQ(hello.key, "");
    }
    Answer(*sig_, TRANSMIT_ERR_NOT_OPEN);
    ASSERT_EQ(init.get(), 0);
  }
  void TearDown() override {
    if (client_) {
      EXPECT_EQ(client_->UnInit(), 0);
    }
  }

  void Answer(RawPeer& peer, int result) {
    tag_StreamSigRespInfo_S reply{result, 1280, 720, 25};
    ASSERT_TRUE(peer.Send(MSG_STREAM_SIG_RESP, &reply, sizeof reply));
  }
  // Reads the next message and checks its type; returns its body.
  std::vector<uint8_t> Expect(RawPeer& peer, int32_t type) {
    int32_t got = 0;
    std::vector<uint8_t> body;
    EXPECT_TRUE(peer.Read(&got, &body));
    EXPECT_EQ(got, type);
    return body;
  }

  Listener listener_;
  std::unique_ptr<relay::CClient> client_;
  std::unique_ptr<RawPeer> sig_;
  std::unique_ptr<RawPeer> data_;
};

TEST_F(RelayClientTest, RequestsGoOutAsTheProtocolSays) {
  Connect();
  tag_StreamSigRespInfo_S reply{};
  tag_StreamReqInfo_S bad = Request(2, "k0", "127.0.0.1", kUrl);
  EXPECT_EQ(client_->StreamRequest(&bad, 1000, &reply), -1) << "cmd 2 is refused before anything is sent";

  // A refusal is the caller's to read; no subscription follows it.
  auto refused = std::async(std::launch::async, [&] {
    tag_StreamReqInfo_S r = Request(1, "k1", "127.0.0.1", kUrl);
    tag_StreamSigRespInfo_S out{};
    int rc = client_->StreamRequest(&r, 20000, &out);
    return std::make_pair(rc, out.result);
  });
  std::vector<uint8_t> body = Expect(*sig_, MSG_STREAM_SIG_REQ);  // the first message: cmd 2 never went
  ASSERT_EQ(body.size(), sizeof(tag_StreamReqInfo_S));
  tag_StreamReqInfo_S seen;
  std::memcpy(&seen, body.data(), sizeof seen);
  EXPECT_STREQ(seen.key, "k1");
  Answer(*sig_, -5);
  EXPECT_EQ(refused.get(), std::make_pair(0, -5));

  auto granted = std::async(std::launch::async, [&] {
    tag_StreamReqInfo_S r = Request(1, "k2", "127.0.0.1", kUrl);
    tag_StreamSigRespInfo_S out{};
    int rc = client_->StreamRequest(&r, 20000, &out);
    return std::make_pair(rc, out.width);
  });
  Expect(*sig_, MSG_STREAM_SIG_REQ);
  Answer(*sig_, 0);
  EXPECT_EQ(granted.get(), std::make_pair(0, 1280));
  body = Expect(*data_, MSG_STREAM_DATA_REQ);  // the first on the data connection is k2's, not k1's
  std::memcpy(&seen, body.data(), sizeof seen);
  EXPECT_STREQ(seen.key, "k2");
  EXPECT_EQ(seen.cmd, 1);

  auto devlist = std::async(std::launch::async, [&] { return client_->DevlistRequest(20000); });
  EXPECT_TRUE(Expect(*sig_, MSG_DEVLIST_REQ).empty());
  ASSERT_TRUE(sig_->Send(MSG_DEVLIST_RESP, "0\0\0", 4));
  EXPECT_EQ(devlist.get(), 0);
}

TEST_F(RelayClientTest, AnAnswerThatComesTooLateIsNotTakenByTheNextRequest) {
  Connect();
  tag_StreamReqInfo_S first = Request(1, "first", "127.0.0.1", kUrl);
  tag_StreamSigRespInfo_S reply{};
  // The stand-in does not answer in time: the request gives up.
  EXPECT_EQ(client_->StreamRequest(&first, 50, &reply), -1);
  Expect(*sig_, MSG_STREAM_SIG_REQ);

  auto second = std::async(std::launch::async, [&] {
    tag_StreamReqInfo_S r = Request(1, "second", "127.0.0.1", kUrl);
    tag_StreamSigRespInfo_S out{};
    int rc = client_->StreamRequest(&r, 20000, &out);
    return std::make_pair(rc, out.result);
  });
  Expect(*sig_, MSG_STREAM_SIG_REQ);
  Answer(*sig_, -11);  // late, for the first
  Answer(*sig_, -12);  // for the second
  EXPECT_EQ(second.get(), std::make_pair(0, -12));
  EXPECT_EQ(client_->GetStats().late_answers, 1u);
}

TEST_F(RelayClientTest, FramesAndDeviceListsReachTheHost) {
  struct Host {
    std::mutex mu;
    std::vector<std::string> frames;
    std::vector<int> channels;
    bool tail_at_media = true;
    std::vector<int> list_counts;
    std::string seventh;
  } host;
  Connect();
  client_->SetStreamCallBack(
      [](const tag_StreamRespInfo_S* f, int channel, const void* tail, void* user) -> int {
        auto* h = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(h->mu);
        h->tail_at_media = h->tail_at_media && tail == &f->media;
        h->channels.push_back(channel);
        h->frames.emplace_back(reinterpret_cast<const char*>(f + 1), f->len);
        return 0;
      },
      &host);
  client_->SetDevlistCallBack(
      [](int count, const tag_DevListInfo_s* records, void* user) -> int {
        auto* h = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(h->mu);
        h->list_counts.push_back(count);
        if (count > 6) h->seventh = records[6].szEndpoint;
        return 0;
      },
      &host);

  char key[64] = "k";
  const std::string payloads[] = {std::string("\0\0\0\x01\x67", 5), std::string(70000, 'x'), "audio"};
  for (int i = 0; i < 3; ++i) {
    relay::Message m = relay::MakeFrameMessage(key, 7, 1, i == 2 ? 1 : 0, 7, i,
                                                reinterpret_cast<const uint8_t*>(payloads[i].data()),
                                                payloads[i].size());
    ASSERT_TRUE(data_->SendBytes(m->data(), m->size()));
  }
  std::vector<tag_DevListInfo_s> list(68);
  for (int i = 0; i < 68; ++i) relay::CopyText(list[i].szEndpoint, 64, "urn:uuid:" + std::to_string(i));
  ASSERT_TRUE(sig_->Send(MSG_DEVLIST_DATA, list.data(), list.size() * sizeof list[0]));

  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(host.mu);
    return host.frames.size() == 3 && host.list_counts.size() == 1;
  }));
  std::lock_guard<std::mutex> lock(host.mu);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.frames[i], payloads[i]);
  EXPECT_EQ(host.channels, (std::vector<int>{7, 7, 7}));
  EXPECT_TRUE(host.tail_at_media);
  EXPECT_EQ(host.list_counts, (std::vector<int>{68}));
  EXPECT_EQ(host.seventh, "urn:uuid:6");
}

// A server's texts reach the host as C texts: a device-list record or a
// frame whose text runs to the end of its field is dropped, the rest of the
// message goes through in order.
TEST_F(RelayClientTest, RecordsAndFramesWithUnterminatedTextsAreDropped) {
  struct Host {
    std::mutex mu;
    std::vector<std::string> endpoints;
    std::vector<std::string> keys;
    int lists = 0;
  } host;
  Connect();
  client_->SetStreamCallBack(
      [](const tag_StreamRespInfo_S* f, int, const void*, void* user) -> int {
        auto* h = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(h->mu);
        h->keys.emplace_back(f->key, strnlen(f->key, sizeof f->key));
        return 0;
      },
      &host);
  client_->SetDevlistCallBack(
      [](int count, const tag_DevListInfo_s* records, void* user) -> int {
        auto* h = static_cast<Host*>(user);
        std::lock_guard<std::mutex> lock(h->mu);
        ++h->lists;
        for (int i = 0; i < count; ++i) h->endpoints.emplace_back(records[i].szEndpoint);
        return 0;
      },
      &host);

  // Which field runs over, record by record ("" none).
  const char* fields[] = {"", "szEndpoint", "szText", "", "szIp", "szAddr", ""};
  std::vector<tag_DevListInfo_s> list(7);
  for (size_t i = 0; i < list.size(); ++i) {
    tag_DevListInfo_s& r = list[i];
    relay::CopyText(r.szEndpoint, sizeof r.szEndpoint, "urn:uuid:" + std::to_string(i));
    const std::string f = fields[i];
    if (f == "szEndpoint") std::memset(r.szEndpoint, 'e', sizeof r.szEndpoint);
    if (f == "szText") std::memset(r.szText, 't', sizeof r.szText);
    if (f == "szIp") std::memset(r.szIp, '1', sizeof r.szIp);
    if (f == "szAddr") std::memset(r.szAddr, 'a', sizeof r.szAddr);
  }
  ASSERT_TRUE(sig_->Send(MSG_DEVLIST_DATA, list.data(), list.size() * sizeof list[0]));
  // A list with nothing left is not handed over at all.
  ASSERT_TRUE(sig_->Send(MSG_DEVLIST_DATA, &list[1], sizeof list[1]));
  ASSERT_TRUE(sig_->Send(MSG_DEVLIST_DATA, &list[6], sizeof list[6]));

  char good[64] = "cam1";
  char bad[64];
  std::memset(bad, 'k', sizeof bad);
  const uint8_t nal[] = {0, 0, 0, 1, 0x65};
  for (const char* key : {good, bad, good}) {
    relay::Message m = relay::MakeFrameMessage(key, 0, 1, 0, 5, 0, nal, sizeof nal);
    ASSERT_TRUE(data_->SendBytes(m->data(), m->size()));
  }

  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(host.mu);
    return host.keys.size() == 2 && host.lists == 2;
  }));
  std::lock_guard<std::mutex> lock(host.mu);
  EXPECT_EQ(host.endpoints, (std::vector<std::string>{"urn:uuid:0", "urn:uuid:3", "urn:uuid:6", "urn:uuid:6"}));
  EXPECT_EQ(host.keys, (std::vector<std::string>{"cam1", "cam1"}));
  EXPECT_EQ(client_->GetStats().dropped, 6u);  // five records, one frame
}

TEST_F(RelayClientTest, ABrokenConnectionIsMadeAgainAndOnlyThatOne) {
  relay::ClientOptions o;
  o.reconnect_pause = std::chrono::milliseconds(1);
  Connect(o);
  // Garbage on the data connection: the client drops it and connects again.
  ASSERT_TRUE(data_->SendHeader(0xDEADBEEF, MSG_STREAM_DATA, 0));
  EXPECT_TRUE(data_->WaitClosed());
  std::unique_ptr<RawPeer> data_again = listener_.Accept();
  ASSERT_TRUE(data_again);
  ASSERT_TRUE(WaitFor([&] { return client_->GetStats().reconnects == 1; }));
  EXPECT_EQ(client_->link_state(), 2);

  // The signal connection was sound and still carries requests.
  auto devlist = std::async(std::launch::async, [&] { return client_->DevlistRequest(20000); });
  Expect(*sig_, MSG_DEVLIST_REQ);
  ASSERT_TRUE(sig_->Send(MSG_DEVLIST_RESP, "0\0\0", 4));
  EXPECT_EQ(devlist.get(), 0);

  // A request waiting when its connection goes gives up at once.
  auto waiting = std::async(std::launch::async, [&] {
    tag_StreamReqInfo_S r = Request(1, "k", "127.0.0.1", kUrl);
    tag_StreamSigRespInfo_S out{};
    return client_->StreamRequest(&r, 3600 * 1000, &out);
  });
  Expect(*sig_, MSG_STREAM_SIG_REQ);
  sig_.reset();
  ASSERT_EQ(waiting.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(waiting.get(), -1);
  EXPECT_TRUE(listener_.Accept());
}

// The signal connection is cut again and again while the host keeps asking:
// a request sent on a connection just made, before or beside its greeting,
// takes its own answer or none, never the greeting's or another request's.
TEST_F(RelayClientTest, RequestsOnASignalConnectionMadeAgainTakeTheirOwnAnswers) {
  relay::ClientOptions o;
  o.sig_round_pause = std::chrono::milliseconds(1);
  o.reconnect_pause = std::chrono::milliseconds(1);
  Connect(o);
  // The stand-in answers a request by its channel, the greeting (no key)
  // with TRANSMIT_ERR_NOT_OPEN.
  auto answer_of = [](int channel) { return -100000 - channel; };
  std::atomic<bool> stop{false};
  std::atomic<int> right{0};
  std::mutex mu;
  std::vector<std::string> wrong;
  std::thread host([&] {
    for (int i = 1; !stop; ++i) {
      tag_StreamReqInfo_S r = Request(0, "k" + std::to_string(i), "127.0.0.1", kUrl);
      r.channel = i;
      tag_StreamSigRespInfo_S out{};
      if (client_->StreamRequest(&r, 2000, &out) != 0) continue;
      if (out.result == answer_of(i)) {
        ++right;
      } else {
        std::lock_guard<std::mutex> lock(mu);
        wrong.push_back("request " + std::to_string(i) + " took " + std::to_string(out.result));
      }
    }
  });
  std::unique_ptr<RawPeer> sig = std::move(sig_);
  constexpr int kCuts = 60;
  int cuts = 0;
  // A few answers on each connection, then the cut.
  for (bool ok = true; ok && cuts < kCuts; ++cuts) {
    for (int n = 0; ok && n < 4; ++n) {
      int32_t type = 0;
      std::vector<uint8_t> body;
      ok = sig->Read(&type, &body) && type == MSG_STREAM_SIG_REQ && body.size() == sizeof(tag_StreamReqInfo_S);
      tag_StreamReqInfo_S seen{};
      if (ok) std::memcpy(&seen, body.data(), sizeof seen);
      tag_StreamSigRespInfo_S reply{seen.key[0] == '\0' ? TRANSMIT_ERR_NOT_OPEN : answer_of(seen.channel), 0, 0, 0};
      ok = ok && sig->Send(MSG_STREAM_SIG_RESP, &reply, sizeof reply);
    }
    sig.reset();
    sig = listener_.Accept();
    ok = ok && sig != nullptr;
  }
  stop = true;
  sig.reset();  // a request waiting for an answer gives up
  host.join();
  EXPECT_EQ(cuts, kCuts);
  EXPECT_GT(right, kCuts);
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
}

// The data connection breaks (the server closed it, and its subscriptions
// with it): the client asks for every stream it had again by itself, a
// stream request on the signal connection and then the subscription on the
// new data connection. A stream the server cannot give yet is asked for
// again after a pause; one it refuses for good is forgotten, and so is one
// the host left.
TEST_F(RelayClientTest, AReconnectedDataConnectionSubscribesAgain) {
  relay::ClientOptions o;
  o.reconnect_pause = std::chrono::milliseconds(1);
  o.resubscribe_pause = std::chrono::milliseconds(50);
  Connect(o);
  auto key_of = [](const std::vector<uint8_t>& body) {
    tag_StreamReqInfo_S r{};
    if (body.size() == sizeof r) std::memcpy(&r, body.data(), sizeof r);
    return std::make_pair(std::string(r.key), r.cmd);
  };
  for (const char* key : {"k1", "k2", "k3", "left"}) {
    auto asked = std::async(std::launch::async, [&] {
      tag_StreamReqInfo_S r = Request(1, key, "127.0.0.1", kUrl);
      tag_StreamSigRespInfo_S out{};
      return client_->StreamRequest(&r, 20000, &out);
    });
    Expect(*sig_, MSG_STREAM_SIG_REQ);
    Answer(*sig_, 0);
    EXPECT_EQ(asked.get(), 0);
    EXPECT_EQ(key_of(Expect(*data_, MSG_STREAM_DATA_REQ)), std::make_pair(std::string(key), 1));
  }
  // The host leaves one: a query answered 0 unsubscribes (as the protocol has it).
  auto left = std::async(std::launch::async, [&] {
    tag_StreamReqInfo_S r = Request(0, "left", "127.0.0.1", kUrl);
    tag_StreamSigRespInfo_S out{};
    return client_->StreamRequest(&r, 20000, &out);
  });
  Expect(*sig_, MSG_STREAM_SIG_REQ);
  Answer(*sig_, 0);
  EXPECT_EQ(left.get(), 0);
  EXPECT_EQ(key_of(Expect(*data_, MSG_STREAM_DATA_REQ)), std::make_pair(std::string("left"), 0));

  data_.reset();  // the server closes the data connection
  std::unique_ptr<RawPeer> data_again = listener_.Accept();
  ASSERT_TRUE(data_again);
  EXPECT_EQ(key_of(Expect(*data_again, MSG_STREAM_DATA_REQ)), std::make_pair(std::string(""), 0)) << "its greeting";
  const struct {
    const char* key;
    int result;
    bool subscribed;
  } answers[] = {
      {"k1", 0, true},
      {"k2", TRANSMIT_ERR_STREAM_BROKEN, false},  // its camera is down: asked again later
      {"k3", TRANSMIT_ERR_UNKNOWN_DEVICE, false},  // refused for good: forgotten
      {"k2", 0, true},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.key);
    EXPECT_EQ(key_of(Expect(*sig_, MSG_STREAM_SIG_REQ)), std::make_pair(std::string(a.key), 1));
    Answer(*sig_, a.result);
    if (a.subscribed) {
      EXPECT_EQ(key_of(Expect(*data_again, MSG_STREAM_DATA_REQ)), std::make_pair(std::string(a.key), 1));
    }
  }
  ASSERT_TRUE(WaitFor([&] { return client_->GetStats().resubscribed == 2; }));
  pollfd p{sig_->fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 300), 0) << "nothing more is asked for";
}

TEST_F(RelayClientTest, UnInitEndsAReconnectPauseAndInitRefusesWhatCannotWork) {
  relay::ClientOptions o;
  o.reconnect_pause = std::chrono::hours(1);
  Connect(o);
  listener_.Close();  // the server goes away for good
  sig_.reset();
  data_.reset();
  ASSERT_TRUE(WaitFor([&] { return client_->link_state() == 3; }));
  auto done = std::async(std::launch::async, [&] { return client_->UnInit(); });
  ASSERT_EQ(done.wait_for(kGuard), std::future_status::ready);
  EXPECT_EQ(done.get(), 0);

  relay::CClient other;
  EXPECT_EQ(other.Init(nullptr, 6000), -1);
  EXPECT_EQ(other.Init("127.000.000.0001", 6000), -1) << "16 characters do not fit";
  EXPECT_EQ(other.Init("127.0.0.1", listener_.port()), -1) << "nobody listens any more";
  tag_StreamReqInfo_S r = Request(1, "k", "127.0.0.1", kUrl);
  tag_StreamSigRespInfo_S out{};
  EXPECT_EQ(other.StreamRequest(&r, 10, &out), -1);
  EXPECT_EQ(other.UnInit(), 0);
}

// A server that closes every connection right after taking it (it refuses
// this client): the client tries again at the pace the protocol gives and
// then ever less often, never in a tight loop.
TEST_F(RelayClientTest, AServerThatRefusesAtOnceIsTriedAgainEverLessOften) {
  for (bool growing : {false, true}) {
    SCOPED_TRACE(growing ? "short pauses, doubled" : "default pauses");
    relay::ClientOptions o;
    if (growing) {
      o.reconnect_pause = std::chrono::milliseconds(20);
      o.reconnect_pause_max = std::chrono::milliseconds(320);
    }
    Connect(o);
    std::atomic<bool> stop{false};
    std::atomic<int> taken{0};
    std::thread refuser([&] {
      while (!stop) {
        if (listener_.Accept(100ms)) ++taken;  // closed at once
      }
    });
    sig_.reset();
    data_.reset();
    if (!growing) {
      std::this_thread::sleep_for(1500ms);
      EXPECT_LE(taken, 4) << "each connection: made again once, then the 15 s pause";
    } else {
      ASSERT_TRUE(WaitFor([&] { return client_->GetStats().last_pause_ms == 320; }));
      const int before = taken;
      std::this_thread::sleep_for(1000ms);
      EXPECT_LE(taken - before, 8) << "two connections, one attempt each per 320 ms at most";
    }
    stop = true;
    refuser.join();
    EXPECT_EQ(client_->UnInit(), 0);
    client_.reset();
  }
}

// Init fails when the server takes the signal connection but refuses the
// data connection, or refuses both, and keeps refusing after the client
// asked again (1 s here): a host is never told it is connected when it is
// not.
TEST_F(RelayClientTest, InitFailsWhenTheServerRefusesAConnection) {
  std::vector<relay::Network> elsewhere;
  ASSERT_TRUE(relay::ParseNetworks("10.0.0.0/8", &elsewhere));
  const struct {
    const char* what;
    std::function<void(relay::ServerOptions&)> limit;
    int result;
  } cases[] = {
      {"room for both", [](relay::ServerOptions&) {}, 0},
      {"one slot left", [](relay::ServerOptions& o) { o.max_clients = 1; }, -1},
      {"one connection per address", [](relay::ServerOptions& o) { o.max_per_address = 1; }, -1},
      {"not an allowed address", [&](relay::ServerOptions& o) { o.allow = elsewhere; }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCamera camera;
    FakeDiscovery discovery;
    relay::ServerOptions o = LoopbackServer(camera, discovery);
    c.limit(o);
    relay::CServer server(o);
    ASSERT_EQ(server.Start(), 0);
    relay::ClientOptions co;
    co.admit_wait = std::chrono::milliseconds(1000);
    relay::CClient client(co);
    EXPECT_EQ(client.Init("127.0.0.1", server.port()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(client.DevlistRequest(20000), 0);
    } else {
      tag_StreamReqInfo_S r = Request(0, "k", "127.0.0.1", kUrl);
      tag_StreamSigRespInfo_S out{};
      EXPECT_EQ(client.StreamRequest(&r, 10, &out), -1) << "nothing runs after a failed Init";
    }
    EXPECT_EQ(client.UnInit(), 0);
    EXPECT_TRUE(WaitFor([&] { return server.GetStats().clients == 0; }));
    server.Stop();
  }
}

// Every slot is taken by another address's pair, just made (protected for
// its first second): the client's Init is refused, asks again after its
// pauses, and is taken once that pair's protection has run out, in its
// place.
TEST_F(RelayClientTest, InitAsksAgainAfterARefusal) {
  FakeCamera camera;
  FakeDiscovery discovery;
  relay::ServerOptions o = LoopbackServer(camera, discovery);
  o.max_clients = 2;
  relay::CServer server(o);
  ASSERT_EQ(server.Start(), 0);
  RawPeer first(server.port(), "127.0.0.2"), second(server.port(), "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return server.GetStats().clients == 2; }));
  relay::CClient client;
  EXPECT_EQ(client.Init("127.0.0.1", server.port()), 0);
  EXPECT_GE(server.GetStats().refused, 1u) << "refused while the other pair was fresh";
  EXPECT_EQ(server.GetStats().evicted, 2u);
  EXPECT_GE(client.GetStats().failed_connects, 1u);
  EXPECT_EQ(client.DevlistRequest(20000), 0);
  EXPECT_EQ(client.UnInit(), 0);
  server.Stop();
}

}  // namespace
