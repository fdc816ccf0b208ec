// The relay client against a stand-in server the test plays byte by byte:
// what it sends, how it pairs answers with requests, what it hands the host,
// how it reconnects and how it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RelayClient.h"
#include "relay_test_util.h"

namespace {

using namespace relay_test;

const char kUrl[] = "http://127.0.0.1:8080/onvif/device_service";

class RelayClientTest : public ::testing::Test {
 protected:
  void Connect(relay::ClientOptions options = relay::ClientOptions()) {
    client_ = std::make_unique<relay::CClient>(options);
    ASSERT_EQ(client_->Init("127.0.0.1", listener_.port()), 0);
    sig_ = listener_.Accept();
    data_ = listener_.Accept();
    ASSERT_TRUE(sig_ && data_);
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

}  // namespace
