// Probe rounds through the ONVIF_DISCOVERY_SDK_* calls against in-process
// responders on loopback, probed by unicast. The round's window runs on a
// clock the test moves by hand: a round ends when every answer has arrived
// and the test says so.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OnvifResponder.h"
#include "scoutel.h"
#include "scoutel_testing.h"
#include "wsd_message.h"

namespace {

using namespace std::chrono_literals;
using onvif_responder::Camera;
using onvif_responder::Responder;
using scoutel::Drop;

constexpr int kWindowMs = 3000;
constexpr auto kGuard = 20s;  // only against hangs

struct Batch {
  std::vector<DiscoveryInfo_s> records;
  int last = 0;
};

Camera MakeCamera(const std::string& endpoint, std::vector<std::string> xaddrs) {
  Camera c;
  c.endpoint = endpoint;
  c.xaddrs = std::move(xaddrs);
  return c;
}

class ScoutelRound : public ::testing::Test {
 protected:
  void SetUp() override { StartScoutel(0); }

  void TearDown() override {
    EXPECT_EQ(ONVIF_DISCOVERY_SDK_Cleanup(), SCOUTEL_OK);
    ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(nullptr, nullptr);
    ONVIF_DISCOVERY_SDK_SetProbeTarget(nullptr);
    scoutel::SetStartupClockForTesting(nullptr, -1);
  }

  void StartScoutel(int repeats) {
    clock_ = std::make_shared<scoutel::ManualClock>();
    scoutel::SetStartupClockForTesting(clock_, repeats);
    ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeWindow(kWindowMs), SCOUTEL_OK);
    ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(&ScoutelRound::Collect, this), SCOUTEL_OK);
    ASSERT_EQ(ONVIF_DISCOVERY_SDK_Startup("127.0.0.1"), SCOUTEL_OK);
  }

  Responder* AddResponder(const std::string& ip, std::vector<Camera> cameras, int answers = 1,
                          std::function<std::vector<std::string>(const onvif_responder::ProbeSeen&)> extra = {}) {
    onvif_responder::Options o;
    o.bind_ip = ip;
    o.cameras = std::move(cameras);
    o.answers_per_probe = answers;
    o.extra_answers = std::move(extra);
    std::string error;
    auto r = Responder::Start(o, &error);
    EXPECT_NE(r, nullptr) << error;
    if (!r) return nullptr;
    responders_.push_back(std::move(r));
    // Each responder has its own address of 127/8 and port.
    targets_ += (targets_.empty() ? "" : ",") + ip + ":" + std::to_string(responders_.back()->port());
    EXPECT_EQ(ONVIF_DISCOVERY_SDK_SetProbeTarget(targets_.c_str()), SCOUTEL_OK);
    return responders_.back().get();
  }

  // Waits until the library has received `count` datagrams in all.
  void WaitForDatagrams(uint64_t count) {
    auto end = std::chrono::steady_clock::now() + kGuard;
    while (scoutel::GlobalStatsForTesting().datagrams < count) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "answers never arrived";
      std::this_thread::sleep_for(1ms);
    }
  }

  // Probes, waits for every responder's answers (`datagrams` new ones in
  // all), ends the window and returns the round's batches.
  std::vector<Batch> RunRound(uint64_t datagrams) {
    uint64_t before = scoutel::GlobalStatsForTesting().datagrams;
    size_t rounds_before = rounds_done_;
    std::vector<size_t> answered;
    for (auto& r : responders_) answered.push_back(r->answered());
    EXPECT_EQ(ONVIF_DISCOVERY_SDK_Probe(), SCOUTEL_OK);
    for (size_t i = 0; i < responders_.size(); ++i) {
      EXPECT_TRUE(responders_[i]->WaitForAnswered(answered[i] + 1, kGuard));
    }
    WaitForDatagrams(before + datagrams);
    clock_->Advance(std::chrono::milliseconds(kWindowMs));
    std::unique_lock<std::mutex> lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, kGuard, [&] { return rounds_done_ > rounds_before; }));
    std::vector<Batch> out;
    out.swap(batches_);
    return out;
  }

  static int STDCALL Collect(const DiscoveryInfo_s* records, int count, int last, void* user) {
    auto* self = static_cast<ScoutelRound*>(user);
    if (self->on_batch_) self->on_batch_();
    std::lock_guard<std::mutex> lock(self->mu_);
    Batch b;
    b.records.assign(records, records + count);
    b.last = last;
    self->batches_.push_back(std::move(b));
    if (last == 1) ++self->rounds_done_;
    self->cv_.notify_all();
    return 0;
  }

  static std::vector<DiscoveryInfo_s> ByEndpoint(std::vector<DiscoveryInfo_s> records) {
    std::sort(records.begin(), records.end(), [](const DiscoveryInfo_s& a, const DiscoveryInfo_s& b) {
      return std::strcmp(a.szEndpoint, b.szEndpoint) < 0;
    });
    return records;
  }

  std::shared_ptr<scoutel::ManualClock> clock_;
  std::vector<std::unique_ptr<Responder>> responders_;
  std::string targets_;
  std::function<void()> on_batch_;  // runs on the library's thread

  std::mutex mu_;  // guards batches_ and rounds_done_
  std::condition_variable cv_;
  std::vector<Batch> batches_;
  size_t rounds_done_ = 0;
};

TEST_F(ScoutelRound, TwoRespondersGiveOneRecordEach) {
  // One camera with two service addresses, only the second on its own host;
  // another that sends its answer twice.
  AddResponder("127.0.0.1", {MakeCamera("urn:uuid:cam-one", {"http://10.0.0.9/onvif/device_service",
                                                             "http://127.0.0.1:8000/onvif/device_service"})});
  AddResponder("127.0.0.2", {MakeCamera("urn:uuid:cam-two", {})}, 2);

  std::vector<Batch> batches = RunRound(3);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].last, 1);
  std::vector<DiscoveryInfo_s> r = ByEndpoint(batches[0].records);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_STREQ(r[0].szEndpoint, "urn:uuid:cam-one");
  EXPECT_STREQ(r[0].szIp, "127.0.0.1");
  EXPECT_STREQ(r[0].szAddr, "http://127.0.0.1:8000/onvif/device_service");
  EXPECT_STREQ(r[0].szText, "dn:NetworkVideoTransmitter tds:Device");
  EXPECT_STREQ(r[1].szEndpoint, "urn:uuid:cam-two");
  EXPECT_STREQ(r[1].szIp, "127.0.0.2");
  EXPECT_STREQ(r[1].szAddr, "http://127.0.0.2/onvif/device_service");
  EXPECT_EQ(scoutel::GlobalStatsForTesting().Dropped(Drop::kDuplicate), 1u);
}

// Started on every address (as the relay server starts it), a probe to the
// multicast group goes out on each interface of the host, not only the
// default route's, so a camera that listens on any of them answers. The
// host's interfaces are loopback's here, where the camera listens.
TEST_F(ScoutelRound, OnEveryAddressAMulticastProbeGoesOutOnEveryInterface) {
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_Cleanup(), SCOUTEL_OK);
  in_addr loopback{};
  inet_pton(AF_INET, "127.0.0.1", &loopback);
  scoutel::SetStartupInterfacesForTesting([loopback] { return std::vector<in_addr>{loopback}; });
  onvif_responder::Options o;
  o.bind_ip = "127.0.0.1";
  o.join_multicast = true;
  o.cameras = {MakeCamera("urn:uuid:lan-cam", {"http://127.0.0.1:8000/onvif/device_service"})};
  std::string error;
  responders_.push_back(Responder::Start(o, &error));
  ASSERT_NE(responders_.back(), nullptr) << error;
  const std::string group = "239.255.255.250:" + std::to_string(responders_.back()->port());
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_SetProbeTarget(group.c_str()), SCOUTEL_OK);
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_Startup("0.0.0.0"), SCOUTEL_OK);
  scoutel::SetStartupInterfacesForTesting(nullptr);

  std::vector<Batch> batches = RunRound(1);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].records.size(), 1u);
  EXPECT_STREQ(batches[0].records[0].szEndpoint, "urn:uuid:lan-cam");
  EXPECT_STREQ(batches[0].records[0].szIp, "127.0.0.1");
}

TEST_F(ScoutelRound, RoundThatNobodyAnswersEndsWithOneEmptyLastBatch) {
  AddResponder("127.0.0.1", {});  // hears the probe, has no camera to announce
  int cleanup_in_callback = 0;
  on_batch_ = [&] { cleanup_in_callback = ONVIF_DISCOVERY_SDK_Cleanup(); };

  std::vector<Batch> batches = RunRound(0);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].records.size(), 0u);
  EXPECT_EQ(batches[0].last, 1);
  EXPECT_EQ(cleanup_in_callback, SCOUTEL_ERR_STATE) << "the callback cannot wait for its own thread";
  EXPECT_EQ(responders_[0]->probes_seen(), 1u);
}

TEST_F(ScoutelRound, BadAnswersAreDroppedAndGoodOnesStillCount) {
  auto good_match = [] {
    wsd::ProbeMatch m;
    m.endpoint = "urn:uuid:stranger";
    m.types_text = "dn:NetworkVideoTransmitter";
    m.xaddrs = {"http://127.0.0.1/onvif/device_service"};
    return m;
  };
  const struct {
    const char* what;
    std::function<std::string(const std::string& probe_id)> answer;
    Drop why;
  } cases[] = {
      {"an answer to another MessageID",
       [&](const std::string&) {
         return wsd::BuildProbeMatches(wsd::NewMessageId(), wsd::NewMessageId(), {good_match()});
       },
       Drop::kOtherMessageId},
      {"malformed XML",
       [&](const std::string& id) {
         std::string full = wsd::BuildProbeMatches(wsd::NewMessageId(), id, {good_match()});
         return full.substr(0, full.size() / 2);
       },
       Drop::kMalformed},
      {"an oversized datagram",
       [&](const std::string& id) {
         wsd::ProbeMatch m = good_match();
         m.scopes = {"onvif://www.onvif.org/name/" + std::string(SCOUTEL_MAX_DATAGRAM, 'n')};
         return wsd::BuildProbeMatches(wsd::NewMessageId(), id, {m});
       },
       Drop::kOversized},
      {"a match whose XAddrs are not http",
       [&](const std::string& id) {
         wsd::ProbeMatch m = good_match();
         m.xaddrs = {"https://127.0.0.1/onvif/device_service", "soap.udp://127.0.0.1:3702"};
         return wsd::BuildProbeMatches(wsd::NewMessageId(), id, {m});
       },
       Drop::kNoHttpXAddr},
      {"a well-formed message that is no ProbeMatches",
       [&](const std::string& id) { return wsd::BuildProbe(id); }, Drop::kNotProbeMatches},
      {"a match whose endpoint does not fit its field",
       [&](const std::string& id) {
         wsd::ProbeMatch m = good_match();
         m.endpoint = "urn:uuid:" + std::string(64, 'x');
         return wsd::BuildProbeMatches(wsd::NewMessageId(), id, {m});
       },
       Drop::kBadEndpoint},
  };
  std::mutex case_mu;
  std::function<std::string(const std::string&)> current;
  AddResponder("127.0.0.1", {MakeCamera("urn:uuid:good", {"http://127.0.0.1/onvif/device_service"})}, 1,
               [&](const onvif_responder::ProbeSeen& seen) {
                 std::lock_guard<std::mutex> lock(case_mu);
                 return std::vector<std::string>{current(seen.message_id)};
               });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(case_mu);
      current = c.answer;
    }
    uint64_t dropped_before = scoutel::GlobalStatsForTesting().Dropped(c.why);
    std::vector<Batch> batches = RunRound(2);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].records.size(), 1u);
    EXPECT_STREQ(batches[0].records[0].szEndpoint, "urn:uuid:good");
    EXPECT_EQ(scoutel::GlobalStatsForTesting().Dropped(c.why), dropped_before + 1);
  }
}

TEST_F(ScoutelRound, ProbeDuringARoundStartsNoSecondOne) {
  Responder* r = AddResponder("127.0.0.1", {MakeCamera("urn:uuid:cam", {})});
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_Probe(), SCOUTEL_OK);
  ASSERT_TRUE(r->WaitForAnswered(1, kGuard));
  EXPECT_EQ(ONVIF_DISCOVERY_SDK_Probe(), SCOUTEL_ROUND_RUNNING);
  WaitForDatagrams(1);
  clock_->Advance(std::chrono::milliseconds(kWindowMs));
  {
    std::unique_lock<std::mutex> lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, kGuard, [&] { return rounds_done_ == 1; }));
    ASSERT_EQ(batches_.size(), 1u);
    EXPECT_EQ(batches_[0].records.size(), 1u);
    batches_.clear();
  }
  EXPECT_EQ(r->probes_seen(), 1u);

  // The next round is a new one, with its own MessageID.
  std::vector<Batch> next = RunRound(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].records.size(), 1u);
  std::vector<std::string> ids = r->message_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
}

TEST_F(ScoutelRound, CleanupDuringARoundReturnsAndNoCallbackFollows) {
  Responder* r = AddResponder("127.0.0.1", {MakeCamera("urn:uuid:cam", {})});
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_Probe(), SCOUTEL_OK);
  ASSERT_TRUE(r->WaitForAnswered(1, kGuard));
  WaitForDatagrams(1);
  // The window never ends on this clock: Cleanup must not wait for it.
  EXPECT_EQ(ONVIF_DISCOVERY_SDK_Cleanup(), SCOUTEL_OK);
  clock_->Advance(std::chrono::milliseconds(2 * kWindowMs));
  EXPECT_EQ(ONVIF_DISCOVERY_SDK_Probe(), SCOUTEL_ERR_NOT_STARTED);
  std::lock_guard<std::mutex> lock(mu_);
  EXPECT_TRUE(batches_.empty());
}

TEST_F(ScoutelRound, ManyCamerasArriveInBatchesWithTheLastFlagOnTheLast) {
  const int cameras = SCOUTEL_BATCH_RECORDS + 6;
  std::vector<Camera> many;
  for (int i = 0; i < cameras; ++i) many.push_back(MakeCamera("urn:uuid:cam-" + std::to_string(i), {}));
  AddResponder("127.0.0.1", many);

  std::vector<Batch> batches = RunRound(cameras);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].records.size(), static_cast<size_t>(SCOUTEL_BATCH_RECORDS));
  EXPECT_EQ(batches[0].last, 0);
  EXPECT_EQ(batches[1].records.size(), 6u);
  EXPECT_EQ(batches[1].last, 1);
  std::set<std::string> endpoints;
  for (const Batch& b : batches) {
    for (const DiscoveryInfo_s& d : b.records) endpoints.insert(d.szEndpoint);
  }
  EXPECT_EQ(endpoints.size(), static_cast<size_t>(cameras));
}

TEST_F(ScoutelRound, RepeatedProbeKeepsItsMessageIdAndAnswersCountOnce) {
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_Cleanup(), SCOUTEL_OK);
  StartScoutel(1);
  Responder* r = AddResponder("127.0.0.1", {MakeCamera("urn:uuid:cam", {})});
  ASSERT_EQ(ONVIF_DISCOVERY_SDK_Probe(), SCOUTEL_OK);
  ASSERT_TRUE(r->WaitForAnswered(1, kGuard));
  clock_->Advance(250ms);  // the longest first repeat delay
  ASSERT_TRUE(r->WaitForAnswered(2, kGuard));
  WaitForDatagrams(2);
  clock_->Advance(std::chrono::milliseconds(kWindowMs));
  std::unique_lock<std::mutex> lock(mu_);
  ASSERT_TRUE(cv_.wait_for(lock, kGuard, [&] { return rounds_done_ == 1; }));
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].records.size(), 1u);
  std::vector<std::string> ids = r->message_ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
}

}  // namespace
