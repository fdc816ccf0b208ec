// The test decorator: seeded packet faults, a stalled send side, a killed
// session.
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "peerlink_testing.h"
#include "pl_net.h"
#include "pl_test_util.h"

using namespace peerlink;
using peerlink::testkit::FaultPlan;
using std::chrono::milliseconds;

namespace {

// Sends packets 0..n-1 (each a 4-byte index) and a stream marker, then
// collects the packets in arrival order until the marker has arrived.
std::vector<uint32_t> run_packets(int from, int to, int n) {
  for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) pl_packet_send(from, 0, &i, 4);
  uint32_t last = 0xffffffff;
  // One more packet that no plan touches: sent after a fault-free reset.
  testkit::set_plan(from, FaultPlan{});
  pl_packet_send(from, 0, &last, 4);
  std::vector<uint32_t> got;
  for (;;) {
    uint32_t v;
    int size = 4;
    if (pl_packet_recv(to, 0, &v, &size, 10000) != PL_OK) break;
    if (v == last) break;
    got.push_back(v);
  }
  return got;
}

// Packets that carry their index and the moment they were offered (4 and 8
// bytes at their front), and a receiver that notes each one's arrival.
void StampPacket(std::vector<uint8_t>* pkt, uint32_t index) {
  memcpy(pkt->data(), &index, 4);
  const int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  memcpy(pkt->data() + 4, &now_ns, 8);
}

class StampedReceiver {
 public:
  struct Got {
    uint32_t index;
    Clock::time_point sent, arrived;
  };
  explicit StampedReceiver(int dev) : rx_([this, dev] { Run(dev); }) {}
  ~StampedReceiver() { Stop(); }
  // Waits up to `limit` for `n` packets, then stops; what arrived, in order.
  const std::vector<Got>& StopAfter(size_t n, milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until && arrived_.load() < n) std::this_thread::sleep_for(milliseconds(20));
    Stop();
    return got_;
  }

 private:
  void Run(int dev) {
    std::vector<uint8_t> buf(PL_MAX_PACKET);
    while (!done_.load()) {
      int size = static_cast<int>(buf.size());
      if (pl_packet_recv(dev, 0, buf.data(), &size, 200) != PL_OK) continue;
      Got g{};
      memcpy(&g.index, buf.data(), 4);
      int64_t sent_ns = 0;
      memcpy(&sent_ns, buf.data() + 4, 8);
      g.sent = Clock::time_point(std::chrono::nanoseconds(sent_ns));
      g.arrived = Clock::now();
      got_.push_back(g);
      ++arrived_;
    }
  }
  void Stop() {
    done_ = true;
    if (rx_.joinable()) rx_.join();
  }
  std::vector<Got> got_;
  std::atomic<size_t> arrived_{0};
  std::atomic<bool> done_{false};
  std::thread rx_;
};

}  // namespace

TEST_F(PeerlinkTest, SeededFaultsRepeatExactly) {
  struct Row {
    const char* what;
    FaultPlan plan;
  };
  FaultPlan drop;
  drop.seed = 11;
  drop.drop = 0.2;
  FaultPlan mixed;
  mixed.seed = 5;
  mixed.drop = 0.1;
  mixed.duplicate = 0.1;
  mixed.reorder = 0.1;
  const Row rows[] = {{"drop", drop}, {"drop, duplicate, reorder", mixed}};
  for (const auto& row : rows) {
    std::vector<uint32_t> runs[2];
    for (auto& got : runs) {
      auto [client, dev] = open_pair(testkit::unique_id("cam"));
      ASSERT_EQ(testkit::set_plan(client, row.plan), PL_OK);
      got = run_packets(client, dev, 400);
      pl_force_close(client);
      pl_force_close(dev);
    }
    EXPECT_EQ(runs[0], runs[1]) << row.what;
    EXPECT_LT(runs[0].size(), 400u + 60u) << row.what;
    EXPECT_GT(runs[0].size(), 250u) << row.what;
    std::set<uint32_t> distinct(runs[0].begin(), runs[0].end());
    EXPECT_LT(distinct.size(), 400u) << row.what;  // some were lost
  }
}

TEST_F(PeerlinkTest, FaultKindsDoWhatTheySay) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  FaultPlan plan;
  plan.drop_indexes = {1, 3};
  ASSERT_EQ(testkit::set_plan(client, plan), PL_OK);
  EXPECT_EQ(run_packets(client, dev, 5), (std::vector<uint32_t>{0, 2, 4}));

  plan = FaultPlan{};
  plan.duplicate = 1.0;
  testkit::set_plan(client, plan);
  EXPECT_EQ(run_packets(client, dev, 2), (std::vector<uint32_t>{0, 0, 1, 1}));

  plan = FaultPlan{};
  plan.reorder = 1.0;  // every other packet is held back behind the next
  testkit::set_plan(client, plan);
  EXPECT_EQ(run_packets(client, dev, 4), (std::vector<uint32_t>{1, 0, 3, 2}));

  plan = FaultPlan{};
  plan.delay_ms = 50;
  testkit::set_plan(client, plan);
  auto t0 = Clock::now();
  uint32_t v = 7;
  pl_packet_send(client, 0, &v, 4);
  int size = 4;
  ASSERT_EQ(pl_packet_recv(dev, 0, &v, &size, 10000), PL_OK);
  EXPECT_GE(Clock::now() - t0, milliseconds(50));
  // The byte stream takes the same delay; bytes written once the delay is
  // gone still come after those held back.
  t0 = Clock::now();
  ASSERT_EQ(pl_write(client, 0, "ab", 2), 2);
  testkit::set_plan(client, FaultPlan{});
  ASSERT_EQ(pl_write(client, 0, "cd", 2), 2);
  EXPECT_EQ(read_exact(dev, 4), "abcd");
  EXPECT_GE(Clock::now() - t0, milliseconds(50));
}

// Losses in bursts (a Gilbert-Elliott link) lose the share the plan says,
// in runs of about the mean length it says; without a burst length the runs
// are those of independent losses.
TEST_F(PeerlinkTest, BurstLossKeepsItsShareInRunsOfItsLength) {
  struct Row {
    double drop, burst;
  };
  for (const Row& row : {Row{0.06, 3}, Row{0.11, 5}, Row{0.1, 0}}) {
    SCOPED_TRACE(std::to_string(row.drop) + " in bursts of " + std::to_string(row.burst));
    auto [client, dev] = open_pair(testkit::unique_id("cam"));
    FaultPlan plan;
    plan.seed = 3;
    plan.drop = row.drop;
    plan.burst = row.burst;
    ASSERT_EQ(testkit::set_plan(client, plan), PL_OK);
    // More packets than the session holds at once: a reader takes them as
    // they come, and a refused packet (nothing drawn for it) is sent again.
    // The sender keeps at most a window ahead of what arrived: a receiver
    // whose queue overflows loses packets as a datagram socket would, and a
    // reader starved on a busy machine must not add losses of its own.
    const int n = 20000;
    const uint32_t last = 0xffffffff;
    const uint32_t window = 1000;
    std::vector<uint32_t> got;
    std::atomic<uint32_t> newest{0};
    std::thread reader([&, dev = dev] {
      for (;;) {
        uint32_t v;
        int size = 4;
        if (pl_packet_recv(dev, 0, &v, &size, 10000) != PL_OK || v == last) break;
        got.push_back(v);
        newest.store(v);
      }
    });
    for (uint32_t i = 0; i < static_cast<uint32_t>(n); ++i) {
      // A burst may hide the newest arrival for a while: after a second the
      // sender goes on (the window only guards the receiver's queue).
      const auto waited = Clock::now();
      while (i > newest.load() + window && Clock::now() - waited < milliseconds(1000))
        std::this_thread::sleep_for(milliseconds(1));
      while (pl_packet_send(client, 0, &i, 4) == PL_ERR_WOULD_BLOCK) std::this_thread::sleep_for(milliseconds(1));
    }
    testkit::set_plan(client, FaultPlan{});
    while (pl_packet_send(client, 0, &last, 4) == PL_ERR_WOULD_BLOCK) std::this_thread::sleep_for(milliseconds(1));
    reader.join();
    std::vector<bool> came(n, false);
    for (uint32_t v : got) came[v] = true;
    int lost = 0, runs = 0;
    for (int i = 0; i < n; ++i) {
      lost += !came[i];
      runs += !came[i] && (i == 0 || came[i - 1]);
    }
    EXPECT_NEAR(double(lost) / n, row.drop, row.drop * 0.2);
    ASSERT_GT(runs, 0);
    const double run = double(lost) / runs;
    const double expect = row.burst > 1 ? row.burst : 1 / (1 - row.drop);
    EXPECT_NEAR(run, expect, expect * 0.2);
    pl_force_close(client);
    pl_force_close(dev);
  }
}

TEST_F(PeerlinkTest, TrafficCountsPacketsLostOnPurpose) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  const testkit::Traffic before = testkit::traffic();
  FaultPlan plan;
  plan.drop_indexes = {2, 5};
  ASSERT_EQ(testkit::set_plan(client, plan), PL_OK);
  EXPECT_EQ(run_packets(client, dev, 8).size(), 6u);
  const testkit::Traffic after = testkit::traffic();
  EXPECT_EQ(after.packets_sent - before.packets_sent, 9u);  // and the marker
  EXPECT_EQ(after.packet_bytes_sent - before.packet_bytes_sent, 36u);
  EXPECT_EQ(after.packets_dropped - before.packets_dropped, 2u);
  EXPECT_EQ(after.packets_received - before.packets_received, 7u);
  EXPECT_EQ(after.packet_bytes_received - before.packet_bytes_received, 28u);
}

TEST_F(PeerlinkTest, StalledSendSideKeepsBytesPending) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  ASSERT_EQ(testkit::stall_send(client, true), PL_OK);
  std::vector<char> block(1580001, 'z');
  ASSERT_EQ(pl_write(client, 0, block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
  uint32_t pending = 0, readable = 0;
  ASSERT_EQ(pl_check_buffer(client, 0, &pending, nullptr), PL_OK);
  EXPECT_EQ(pending, 1580001u);
  std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(pl_check_buffer(dev, 0, nullptr, &readable), PL_OK);
  EXPECT_EQ(readable, 0u);

  ASSERT_EQ(testkit::stall_send(client, false), PL_OK);
  EXPECT_EQ(read_exact(dev, block.size()).size(), block.size());
  ASSERT_EQ(pl_check_buffer(client, 0, &pending, nullptr), PL_OK);
  EXPECT_EQ(pending, 0u);
}

TEST_F(PeerlinkTest, KilledSessionIsClosedAtBothEnds) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  ASSERT_EQ(testkit::kill_session(client), PL_OK);
  char buf[4];
  int size = sizeof buf;
  EXPECT_EQ(pl_read(dev, 0, buf, &size, 10000), PL_ERR_CLOSED_REMOTE);
  size = sizeof buf;
  EXPECT_EQ(pl_read(client, 0, buf, &size, 10000), PL_ERR_CLOSED_REMOTE);
  EXPECT_EQ(pl_packet_send(client, 0, buf, 4), PL_ERR_CLOSED_REMOTE);
  EXPECT_EQ(testkit::kill_session(12345678), PL_ERR_INVALID_SESSION);
}

TEST(PeerlinkFaults, PlanText) {
  FaultPlan p;
  ASSERT_TRUE(testkit::parse_plan("seed=7,drop=0.1,dup=0.05,reorder=0.2,delay=5", &p));
  EXPECT_EQ(p.seed, 7u);
  EXPECT_DOUBLE_EQ(p.drop, 0.1);
  EXPECT_DOUBLE_EQ(p.duplicate, 0.05);
  EXPECT_DOUBLE_EQ(p.reorder, 0.2);
  EXPECT_EQ(p.delay_ms, 5u);
  EXPECT_DOUBLE_EQ(p.burst, 0.0);
  ASSERT_TRUE(testkit::parse_plan("drop=0.06,burst=3", &p));
  EXPECT_DOUBLE_EQ(p.burst, 3.0);
  EXPECT_FALSE(testkit::parse_plan("burst=-1", &p));
  EXPECT_FALSE(testkit::parse_plan("drop", &p));
  EXPECT_FALSE(testkit::parse_plan("loss=0.1", &p));
  EXPECT_FALSE(testkit::parse_plan("drop=x", &p));
}

// A device's plan for one viewer goes to the client that names itself so,
// whichever of two viewers comes first: one loses every packet the device
// sends it, the other none. The device's other sessions keep its default.
TEST_F(PeerlinkTest, APeerPlanGoesToTheViewerItNamesWhateverTheOrder) {
  FaultPlan lossy;
  lossy.drop = 1.0;
  testkit::set_peer_plan("viewer2", lossy);
  for (const auto& order : {std::vector<std::string>{"viewer1", "viewer2"}, std::vector<std::string>{"viewer2", "viewer1"}}) {
    std::map<std::string, std::pair<int, int>> pairs;
    for (const std::string& name : order) {
      ASSERT_EQ(pl_initialize((dir_.init_string() + ";name=" + name).c_str()), PL_OK);
      pairs[name] = open_pair(testkit::unique_id("cam"));
    }
    for (const auto& p : pairs) {
      const auto [client, dev] = p.second;
      // The device sends; the marker goes on a fault-free plan.
      const std::vector<uint32_t> got = run_packets(dev, client, 50);
      EXPECT_EQ(got.size(), p.first == "viewer2" ? 0u : 50u) << p.first << " after " << order[0];
      pl_force_close(client);
      pl_force_close(dev);
    }
  }
  testkit::clear_peer_plans();
}

// Each end knows the session's round trip: a ping each second each way,
// delayed as the session's data is. With 300 ms each way both ends come to
// know 600 ms or a little more.
TEST_F(PeerlinkTest, BothEndsKnowTheRoundTripOfTheLink) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  FaultPlan slow;
  slow.delay_ms = 300;
  ASSERT_EQ(testkit::set_plan(client, slow), PL_OK);
  ASSERT_EQ(testkit::set_plan(dev, slow), PL_OK);
  for (int s : {client, dev}) {
    pl_session_info info{};
    // A ping sent before the plan may still come back fast: wait for one
    // that met the delays (hang guard only).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      std::this_thread::sleep_for(milliseconds(50));
      ASSERT_EQ(pl_check(s, &info), PL_OK);
    } while (info.rtt_ms < 600 && std::chrono::steady_clock::now() < until);
    EXPECT_GE(info.rtt_ms, 600u) << (s == client ? "client" : "device");
    EXPECT_LT(info.rtt_ms, 600u + 5000u);  // a hang guard, not a speed
  }
  pl_force_close(client);
  pl_force_close(dev);
}

// Packets wait in the layer bounded in bytes and in time: beyond either a
// send is refused as would-block, with nothing queued and the session open;
// every packet that was taken arrives, in order, once the link moves.
TEST_F(PeerlinkTest, APacketQueueThatCannotDrainSaysFullAndLosesNothing) {
  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  const testkit::Traffic before = testkit::traffic();
  ASSERT_EQ(testkit::stall_send(client, true), PL_OK);
  std::vector<uint8_t> pkt(1000, 0);
  uint32_t taken = 0;
  int rc = 0;
  for (uint32_t i = 0; i < 100000; ++i) {
    memcpy(pkt.data(), &i, sizeof i);
    rc = pl_packet_send(client, 0, pkt.data(), static_cast<int>(pkt.size()));
    if (rc != static_cast<int>(pkt.size())) break;
    ++taken;
  }
  EXPECT_EQ(rc, PL_ERR_WOULD_BLOCK);
  EXPECT_LE(taken * pkt.size(), size_t(PL_PACKET_MAX_QUEUED) + pkt.size()) << "the bytes bound";
  EXPECT_GE(taken, 1u);
  EXPECT_EQ(testkit::traffic().packets_dropped, before.packets_dropped) << "nothing taken was dropped";

  ASSERT_EQ(testkit::stall_send(client, false), PL_OK);
  std::vector<uint8_t> got(PL_MAX_PACKET);
  for (uint32_t i = 0; i < taken; ++i) {
    int size = static_cast<int>(got.size());
    ASSERT_EQ(pl_packet_recv(dev, 0, got.data(), &size, 20000), PL_OK) << "packet " << i;
    uint32_t n = 0;
    memcpy(&n, got.data(), sizeof n);
    ASSERT_EQ(n, i);
  }
  // The time bound: one packet that cannot leave for longer than the wait
  // limit fills the session.
  ASSERT_EQ(testkit::stall_send(client, true), PL_OK);
  ASSERT_EQ(pl_packet_send(client, 0, pkt.data(), 100), 100);
  std::this_thread::sleep_for(milliseconds(PL_PACKET_MAX_WAIT_MS + 100));
  EXPECT_EQ(pl_packet_send(client, 0, pkt.data(), 100), PL_ERR_WOULD_BLOCK);
  uint32_t pending = 0;
  EXPECT_EQ(pl_check_buffer(client, 0, &pending, nullptr), PL_OK) << "the session stays open";
  ASSERT_EQ(testkit::stall_send(client, false), PL_OK);
  int size = static_cast<int>(got.size());
  EXPECT_EQ(pl_packet_recv(dev, 0, got.data(), &size, 20000), PL_OK);
  EXPECT_EQ(size, 100);
}

// The plan's bottleneck behaves as a slow link with a router's queue in
// front of it: whatever is offered, packets arrive no faster than its rate,
// none waits in its queue longer than the queue's depth (what does not fit
// waits in the layer, which then says full), nothing is lost, and a step in
// the plan changes the rate while the session runs.
TEST_F(PeerlinkTest, ABottleneckCarriesItsRateAndQueuesNoDeeperThanItsDepth) {
  FaultPlan plan;
  ASSERT_TRUE(testkit::parse_plan("rate=800,queue=200,step=1500/3200", &plan));
  EXPECT_EQ(plan.rate_kbps, 800u);
  EXPECT_EQ(plan.queue_ms, 200u);
  ASSERT_EQ(plan.rate_steps.size(), 1u);
  EXPECT_EQ(plan.rate_steps[0], (std::pair<uint32_t, uint32_t>{1500, 3200}));
  EXPECT_FALSE(testkit::parse_plan("step=1500", &plan));
  EXPECT_FALSE(testkit::parse_plan("rate=-1", &plan));
  ASSERT_TRUE(testkit::parse_plan("rate=800,queue=200,step=1500/3200", &plan));

  auto [client, dev] = open_pair(testkit::unique_id("cam"));
  ASSERT_EQ(testkit::set_plan(client, plan), PL_OK);
  const auto t0 = Clock::now();
  // The sender offers 1 KB packets at twice the later rate for 3 s (each
  // holding its index and the moment it was offered); the receiver notes
  // each arrival.
  using Got = StampedReceiver::Got;
  StampedReceiver receiver(dev);
  uint32_t taken = 0, refused = 0;
  std::vector<uint8_t> pkt(1000, 0);
  for (uint64_t offered = 0; Clock::now() - t0 < milliseconds(3000);) {
    // ~6.4 Mbit/s offered, by the clock (a late wake-up sends a burst)
    const uint64_t due = static_cast<uint64_t>((Clock::now() - t0) / std::chrono::microseconds(1250));
    for (; offered < due; ++offered) {
      StampPacket(&pkt, taken);
      if (pl_packet_send(client, 0, pkt.data(), static_cast<int>(pkt.size())) == static_cast<int>(pkt.size())) {
        ++taken;
      } else {
        ++refused;
      }
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  // Everything taken arrives, in order.
  const std::vector<Got>& got = receiver.StopAfter(taken, milliseconds(20000));
  ASSERT_EQ(got.size(), taken);
  for (uint32_t i = 0; i < taken; ++i) ASSERT_EQ(got[i].index, i);
  EXPECT_GT(refused, 0u) << "the layer said full while the link was short";

  auto rate_kbps = [&](milliseconds from, milliseconds to) {
    size_t n = 0;
    for (const Got& g : got)
      if (g.arrived - t0 >= from && g.arrived - t0 < to) ++n;
    return double(n) * 1000 * 8 / double((to - from).count());
  };
  // The frames' headers ride on the link too: a little under the rate; a
  // receiving thread that a busy machine wakes late counts a bunch at once
  // (the offer is twice the later rate, so anything near it is no link).
  const double slow = rate_kbps(milliseconds(300), milliseconds(1400));
  const double fast = rate_kbps(milliseconds(1800), milliseconds(2900));
  EXPECT_GT(slow, 800 * 0.7);
  EXPECT_LT(slow, 800 * 1.25);
  EXPECT_GT(fast, 3200 * 0.7);
  EXPECT_LT(fast, 3200 * 1.25);
  // The wait of a packet taken once the layer has seen the link drain: the
  // bottleneck's queue (200 ms of its rate), what the layer lets wait before
  // it says full (150 ms at the rate the link drains it), one fill of the
  // wire, and some slack for a busy machine; never the seconds a queue
  // bounded only in bytes gives on a slow link.
  Clock::duration longest{};
  for (const Got& g : got)
    if (g.sent - t0 >= milliseconds(500)) longest = std::max(longest, g.arrived - g.sent);
  EXPECT_LT(longest, milliseconds(200 + PL_PACKET_MAX_WAIT_MS + 160 + 250));
  EXPECT_GT(longest, milliseconds(150)) << "the bottleneck's queue did not fill";
}

// The layer's bounds, whatever is offered and however fast the link drains:
// over seeded random send patterns (bursts of packets of any size, gaps,
// offers from half to three times the link) and bottlenecks of random rates
// and queue depths, some stepping down or up while the session runs, the
// peer gets every packet the layer took, once and in order, the layer
// refuses only by saying full (the session stays open), and no packet taken
// waits longer than the bottleneck's queue, the layer's wait limit at the
// rate the link drains and one fill of the wire at that rate (away from a
// step: what was queued at a fast rate then leaves slowly).
TEST_F(PeerlinkTest, PacketsTakenArriveAllInOrderAndWaitNoLongerThanTheBoundAtTheDrainRate) {
  // The links from one seed, each trial's send pattern from its own (the
  // pattern draws as often as the machine lets the loop run).
  std::mt19937 links(90);
  for (int trial = 0; trial < 6; ++trial) {
    std::mt19937 draw(900 + uint32_t(trial));
    // Rates from 250 kbit/s to 8 Mbit/s, as many slow as fast.
    auto any_rate = [&] { return uint32_t(250 * std::pow(32.0, double(links() % 1000) / 1000)); };
    const uint32_t rate = any_rate();
    const uint32_t queue_ms = 50 + links() % 350;
    const bool steps = trial % 2 == 1;
    const uint32_t step_ms = 1200;
    const uint32_t rate2 = steps ? any_rate() : rate;
    const double offer = 0.5 + double(links() % 250) / 100;  // times the link
    std::string text = "rate=" + std::to_string(rate) + ",queue=" + std::to_string(queue_ms);
    if (steps) text += ",step=" + std::to_string(step_ms) + "/" + std::to_string(rate2);
    SCOPED_TRACE(text + ", offered " + std::to_string(offer) + " times the link");
    FaultPlan plan;
    ASSERT_TRUE(testkit::parse_plan(text, &plan));
    auto [client, dev] = open_pair(testkit::unique_id("cam"));
    ASSERT_EQ(testkit::set_plan(client, plan), PL_OK);
    const auto t0 = Clock::now();
    using Got = StampedReceiver::Got;
    StampedReceiver receiver(dev);
    uint32_t taken = 0, refused = 0;
    int other = 0;
    std::vector<uint8_t> pkt(PL_MAX_PACKET, 0);
    double owed = 0;  // bytes the offer is behind
    uint64_t offered_bytes = 0;
    auto last = t0;
    while (Clock::now() - t0 < milliseconds(3000)) {
      const auto now = Clock::now();
      const uint32_t r = steps && now - t0 >= milliseconds(step_ms) ? rate2 : rate;
      owed += offer * r * 1000 / 8 * std::chrono::duration<double>(now - last).count();
      last = now;
      // A burst of packets of random sizes, then a random gap.
      const int burst = 1 + int(draw() % 40);
      for (int i = 0; i < burst && owed > 0; ++i) {
        const int size = 12 + int(draw() % 1400);
        owed -= size;
        offered_bytes += uint64_t(size);
        StampPacket(&pkt, taken);
        const int rc = pl_packet_send(client, 0, pkt.data(), size);
        if (rc == size) {
          ++taken;
        } else if (rc == PL_ERR_WOULD_BLOCK) {
          ++refused;
        } else {
          ++other;
        }
      }
      std::this_thread::sleep_for(milliseconds(1 + draw() % 60));
    }
    EXPECT_EQ(other, 0) << "a refusal other than full";
    uint32_t pending = 0;
    EXPECT_EQ(pl_check_buffer(client, 0, &pending, nullptr), PL_OK) << "the session stays open";
    const std::vector<Got>& got = receiver.StopAfter(taken, milliseconds(30000));
    ASSERT_EQ(got.size(), taken) << "a packet taken was lost (refused " << refused << ")";
    for (uint32_t i = 0; i < taken; ++i) ASSERT_EQ(got[i].index, i) << "out of order or twice";
    // An offer that, as it was really made (a busy machine sends less than
    // the draws ask), held more than the link and its queue carry.
    const double carried = (steps ? (rate * 1.2 + rate2 * 1.8) : rate * 3.0) * 1000 / 8 +
                           double(std::max(rate, rate2)) * queue_ms / 8;
    if (double(offered_bytes) > 1.5 * carried) {
      EXPECT_GT(refused, 0u) << "an offer beyond the link was never refused";
    }
    // The wait bound, for packets taken once the layer has measured the
    // rate it drains at (and after a step, once the rate has held).
    auto bound = [&](uint32_t kbps) {
      const double ms_per_byte = 8.0 / kbps;
      return milliseconds(queue_ms + PL_PACKET_MAX_WAIT_MS + int64_t((16384 + 2 * 1448) * ms_per_byte) + 300);
    };
    Clock::duration longest{};
    for (const Got& g : got) {
      const auto at = g.sent - t0;
      if (at < milliseconds(600)) continue;
      // Around a step: what was taken at the old rate leaves at the new one.
      if (steps && at >= milliseconds(step_ms - 1000) && at < milliseconds(step_ms + 1000)) continue;
      const uint32_t r = steps && at >= milliseconds(step_ms) ? rate2 : rate;
      const auto wait = g.arrived - g.sent;
      EXPECT_LE(wait, bound(r)) << "packet " << g.index << " waited "
                                << std::chrono::duration_cast<milliseconds>(wait).count() << " ms";
      longest = std::max(longest, wait);
      if (wait > bound(r)) break;
    }
    std::printf("[  bounds  ] %s, offered %.2f times: %u taken, %u refused, longest wait %lld ms\n", text.c_str(),
                offer, taken, refused, (long long)std::chrono::duration_cast<milliseconds>(longest).count());
    pl_force_close(client);
    pl_force_close(dev);
  }
}
