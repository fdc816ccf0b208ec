// The admission's rules played against crowds in simulated time: whatever
// the crowd (how many addresses, how many connections each, how old, how
// chatty, whether it refills what it loses at once or keeps every
// connection young by closing and making it again), a relay client making
// its first pair is served within a few seconds, and what protects a
// connection (a stream it carries) is never taken away.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "RelayAdmission.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxClients = 64;
constexpr size_t kMaxPerAddress = 16;
constexpr milliseconds kSettle{2000};
constexpr milliseconds kFresh{1000};
constexpr milliseconds kFreshWindow{20000};
constexpr milliseconds kStep{10};

struct Crowd {
  size_t addresses;        // how many addresses it comes from
  size_t per_address;      // connections each address wants
  milliseconds max_age;    // its connections are up to this old when the newcomer comes
  milliseconds refill;     // a connection it loses (or is refused) is made again after at most this
  milliseconds cycle;      // 0: kept; else each connection is closed and made again at this age
  double devlist;          // share of connections that subscribe to the device list
  size_t carriers;         // connections that carry a stream (genuine viewers)
};

std::string Describe(const Crowd& c) {
  return std::to_string(c.addresses) + " addresses x " + std::to_string(c.per_address) + ", ages up to " +
         std::to_string(c.max_age.count()) + " ms, refill within " + std::to_string(c.refill.count()) +
         " ms, cycle " + std::to_string(c.cycle.count()) + " ms, devlist " + std::to_string(c.devlist) + ", " +
         std::to_string(c.carriers) + " carriers";
}

// One server's connections and the clients that want them.
class Simulation {
 public:
  Simulation(const Crowd& crowd, uint32_t seed)
      : crowd_(crowd), rng_(seed), admission_(kMaxClients, kMaxPerAddress, kSettle, kFresh, kFreshWindow, 1) {}

  // Plays the crowd's arrival, then the newcomer; the newcomer's time to be
  // served (carrying its first stream), or -1 when it was not within
  // `limit`. Fails the test when a carrying connection is taken away.
  milliseconds Run(milliseconds limit) {
    // The crowd arrives over max_age before the newcomer comes (time 0).
    const Clock::time_point zero = Clock::time_point{} + std::chrono::hours(1);
    std::uniform_int_distribution<int64_t> age(0, crowd_.max_age.count());
    std::uniform_real_distribution<double> unit(0, 1);
    for (size_t a = 0; a < crowd_.addresses; ++a) {
      for (size_t i = 0; i < crowd_.per_address; ++i) {
        Member m;
        m.address = 0x0A000000u + 0x100u + static_cast<uint32_t>(a);
        m.retry_at = zero - milliseconds(age(rng_));
        m.devlist = unit(rng_) < crowd_.devlist;
        m.carries = members_.size() < crowd_.carriers;
        members_.push_back(m);
      }
    }
    Clock::time_point start = zero;
    for (const Member& m : members_) start = std::min(start, m.retry_at);
    Member newcomer;
    newcomer.address = 0x0A000001u;
    newcomer.newcomer = true;
    newcomer.retry_at = zero;
    members_.push_back(newcomer);  // its signal connection
    Member data = newcomer;
    data.data = true;
    data.retry_at = Clock::time_point::max();  // made right after the signal connection is taken
    members_.push_back(data);
    const size_t sig = members_.size() - 2;

    std::vector<size_t> order(members_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (Clock::time_point now = start; now < zero + limit; now += kStep) {
      std::shuffle(order.begin(), order.end(), rng_);
      for (size_t i : order) Play(i, now);
      const Member& s = members_[sig];
      const Member& d = members_[sig + 1];
      if (s.conn >= 0 && d.conn >= 0 && s.carries && d.carries) {
        return std::chrono::duration_cast<milliseconds>(now - zero);
      }
    }
    return milliseconds(-1);
  }

  size_t evicted() const { return evicted_; }

 private:
  struct Member {
    uint32_t address = 0;
    bool newcomer = false;
    bool data = false;  // the newcomer's data connection
    bool devlist = false;
    bool carries = false;
    int conn = -1;  // its connection, or -1
    Clock::time_point retry_at{};
    Clock::time_point made{};
    milliseconds pause{200};  // the newcomer's pause after a refusal (as the library's)
  };
  struct Conn {
    size_t member;
    Clock::time_point accepted;
    Clock::time_point fresh_until;
    Clock::time_point last_message;
  };

  std::vector<relay::AdmissionView> Views(Clock::time_point now) const {
    std::vector<relay::AdmissionView> v;
    for (const Conn& c : conns_) {
      const Member& m = members_[c.member];
      relay::AdmissionView a;
      a.address = m.address;
      a.carries = m.carries;
      a.fresh = now < c.fresh_until;
      a.devlist = m.devlist;
      a.last_message = c.last_message;
      v.push_back(a);
    }
    return v;
  }

  void Drop(size_t conn_index) {
    Member& m = members_[conns_[conn_index].member];
    m.conn = -1;
    conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(conn_index));
    for (Member& o : members_) {
      if (o.conn > static_cast<int>(conn_index)) --o.conn;
    }
  }

  // The newcomer's client gives up its pair and asks again after its pause.
  void NewcomerStartsAgain(Clock::time_point now) {
    for (Member& m : members_) {
      if (!m.newcomer) continue;
      if (m.conn >= 0) Drop(static_cast<size_t>(m.conn));
      m.carries = false;
    }
    Member& s = members_[members_.size() - 2];
    s.retry_at = now + s.pause;
    s.pause = std::min(s.pause * 2, milliseconds(500));
    members_.back().retry_at = Clock::time_point::max();
  }

  void Play(size_t i, Clock::time_point now) {
    Member& m = members_[i];
    std::uniform_int_distribution<int64_t> refill(0, crowd_.refill.count());
    if (m.conn >= 0) {
      Conn& c = conns_[static_cast<size_t>(m.conn)];
      if ((now - c.accepted) % milliseconds(100) < kStep) c.last_message = now;  // chatty
      // A viewer keeps its connections; the rest of the crowd may cycle.
      if (!m.newcomer && !m.carries && crowd_.cycle.count() > 0 && now - c.accepted >= crowd_.cycle) {
        Drop(static_cast<size_t>(m.conn));
        m.retry_at = now;  // made again at once
      }
      // The newcomer opens its stream as soon as its pair is whole.
      if (m.newcomer && !m.carries && now - m.made >= milliseconds(50)) {
        const Member& s = members_[members_.size() - 2];
        const Member& d = members_.back();
        if (s.conn >= 0 && d.conn >= 0) {
          members_[members_.size() - 2].carries = true;
          members_.back().carries = true;
        }
      }
      return;
    }
    if (now < m.retry_at) return;
    std::vector<relay::AdmissionView> views = Views(now);
    size_t mine = 0;
    bool first_young = false;
    for (const Conn& c : conns_) {
      if (members_[c.member].address == m.address) {
        ++mine;
        first_young = now - c.accepted < kSettle;
      }
    }
    first_young = first_young && mine == 1;
    relay::AdmissionDecision d;
    if (!admission_.OverAddressLimit(views, m.address)) d = admission_.Decide(views, m.address, first_young, now);
    if (!d.take) {
      if (d.refuse_pair) {
        for (size_t k = 0; k < conns_.size(); ++k) {
          Member& p = members_[conns_[k].member];
          if (p.address == m.address && !p.carries) {
            Drop(k);
            p.retry_at = p.newcomer ? p.retry_at : now + milliseconds(refill(rng_));
            break;
          }
        }
      }
      if (m.newcomer) {
        NewcomerStartsAgain(now);
      } else {
        m.retry_at = now + milliseconds(refill(rng_));
      }
      return;
    }
    std::vector<size_t> evict = d.evict;
    std::sort(evict.rbegin(), evict.rend());
    bool newcomer_lost = false;
    for (size_t k : evict) {
      Member& victim = members_[conns_[k].member];
      EXPECT_FALSE(victim.carries) << "a connection that carries a stream was taken away";
      ++evicted_;
      newcomer_lost = newcomer_lost || victim.newcomer;
      Drop(k);
      victim.retry_at = now + milliseconds(refill(rng_));
    }
    conns_.push_back({i, now, d.fresh_until, now});
    m.conn = static_cast<int>(conns_.size() - 1);
    m.made = now;
    if (m.newcomer && !m.data) members_.back().retry_at = now + milliseconds(5);
    if (newcomer_lost && !(m.newcomer)) NewcomerStartsAgain(now);
  }

  const Crowd crowd_;
  std::mt19937 rng_;
  relay::Admission admission_;
  std::vector<Member> members_;
  std::vector<Conn> conns_;
  size_t evicted_ = 0;
};

// The crowds that once kept a newcomer out, then crowds drawn at random over
// sizes, ages, addresses and behaviours.
TEST(RelayAdmission, NoCrowdKeepsANewClientOutForMoreThanAFewSeconds) {
  const milliseconds kGoal{5000};
  std::vector<Crowd> crowds = {
      {32, 2, milliseconds(8000), milliseconds(0), milliseconds(0), 0.0, 0},     // 32 x 2 that refill at once
      {32, 4, milliseconds(8000), milliseconds(0), milliseconds(0), 0.5, 0},     // 64 x 2 clients knocking
      {31, 2, milliseconds(8000), milliseconds(0), milliseconds(0), 0.0, 0},     // one pair's room left
      {64, 1, milliseconds(1900), milliseconds(0), milliseconds(1900), 1.0, 0},  // singles kept under 2 s old
      {32, 2, milliseconds(1900), milliseconds(0), milliseconds(1500), 0.0, 0},  // pairs kept under 2 s old
      {4, 16, milliseconds(1000), milliseconds(0), milliseconds(1800), 0.2, 0},  // a few full addresses, young
      {4, 16, milliseconds(8000), milliseconds(0), milliseconds(0), 0.0, 60},    // viewers everywhere but two
  };
  std::mt19937 draw(20261216);
  std::uniform_int_distribution<size_t> addresses(1, 64), per(1, 16), carriers(0, 40);
  std::uniform_int_distribution<int64_t> age(0, 10000), refill(0, 300), cycle(150, 1990);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* env = std::getenv("VELKO_RELAY_ADMISSION_CROWDS");
  const int drawn = env != nullptr && std::atoi(env) > 0 ? std::atoi(env) : 120;
  for (int i = 0; i < drawn; ++i) {
    Crowd c;
    c.addresses = addresses(draw);
    c.per_address = std::min<size_t>(per(draw), std::max<size_t>(1, 128 / c.addresses));
    c.max_age = milliseconds(age(draw));
    c.refill = milliseconds(refill(draw));
    c.cycle = unit(draw) < 0.5 ? milliseconds(cycle(draw)) : milliseconds(0);
    c.devlist = unit(draw);
    c.carriers = std::min(carriers(draw), c.addresses * c.per_address);
    crowds.push_back(c);
  }
  milliseconds worst{0};
  for (size_t i = 0; i < crowds.size(); ++i) {
    const Crowd& c = crowds[i];
    SCOPED_TRACE("crowd " + std::to_string(i) + ": " + Describe(c));
    Simulation sim(c, static_cast<uint32_t>(1000 + i));
    const milliseconds took = sim.Run(milliseconds(20000));
    EXPECT_GE(took.count(), 0) << "never served";
    EXPECT_LE(took, kGoal);
    worst = std::max(worst, took);
  }
  RecordProperty("worst_ms", static_cast<int>(worst.count()));
}

// The rules that the crowds above rely on, case by case.
TEST(RelayAdmission, APairIsTakenWholeOrNotAtAllAndProtectionIsScarce) {
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  relay::Admission admission(4, 16, kSettle, kFresh, kFreshWindow, 1);
  std::vector<relay::AdmissionView> conns;
  auto view = [](uint32_t address, bool carries = false, bool fresh = false) {
    relay::AdmissionView v;
    v.address = address;
    v.carries = carries;
    v.fresh = fresh;
    return v;
  };
  // Three connections of one address: a first connection of another address
  // needs two slots, so it takes the place of one of them.
  conns = {view(1), view(1), view(1)};
  relay::AdmissionDecision d = admission.Decide(conns, 2, false, t0);
  ASSERT_TRUE(d.take);
  EXPECT_EQ(d.evict.size(), 1u);
  EXPECT_GT(d.fresh_until, t0) << "its first pair is protected for the settle time";
  // Its second connection finds the slot held for it, without taking a place.
  conns = {view(1), view(1), view(2, false, true)};
  d = admission.Decide(conns, 2, true, t0 + milliseconds(5));
  ASSERT_TRUE(d.take);
  EXPECT_TRUE(d.evict.empty());
  EXPECT_GT(d.fresh_until, t0);
  // A full server of carriers and fresh pairs: refused, nothing taken away.
  conns = {view(1, true), view(1, true), view(2, false, true), view(2, false, true)};
  d = admission.Decide(conns, 3, false, t0 + milliseconds(10));
  EXPECT_FALSE(d.take);
  EXPECT_TRUE(d.evict.empty());
  // An address that comes back within the window gets no protection again.
  d = admission.Decide({view(1), view(1)}, 2, false, t0 + milliseconds(5000));
  ASSERT_TRUE(d.take);
  EXPECT_EQ(d.fresh_until, Clock::time_point{});
  // Never a place of an address that holds no more than the newcomer's.
  d = admission.Decide({view(1), view(2), view(3), view(4)}, 4, false, t0 + milliseconds(6000));
  EXPECT_FALSE(d.take);
  // The second of a pair that finds no room takes its young first one along.
  d = admission.Decide({view(1, true), view(1, true), view(2, true), view(5)}, 5, true, t0 + milliseconds(7000));
  EXPECT_FALSE(d.take);
  EXPECT_TRUE(d.refuse_pair);
}

}  // namespace
