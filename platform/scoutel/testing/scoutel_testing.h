// Test seams of the discovery library: a clock that moves only by hand, and
// the options and counters of the process-wide instance behind the
// ONVIF_DISCOVERY_SDK_* calls. For tests that link scoutel_obj.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "discovery.h"
#include "discovery_clock.h"

namespace scoutel {

// Starts at an arbitrary point and moves only by Advance(), which wakes the
// library's thread so that it looks at the time again.
class ManualClock : public Clock {
 public:
  TimePoint Now() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  int PollTimeoutMs(TimePoint deadline) const override { return Now() >= deadline ? 0 : -1; }
  void SetWaker(std::function<void()> waker) override {
    std::lock_guard<std::mutex> lock(mu_);
    waker_ = std::move(waker);
  }
  void Advance(std::chrono::milliseconds by) {
    std::function<void()> waker;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now_ += by;
      waker = waker_;
    }
    if (waker) waker();
  }

 private:
  mutable std::mutex mu_;
  TimePoint now_ = TimePoint() + std::chrono::hours(1);
  std::function<void()> waker_;
};

// The clock and repeat count that the next ONVIF_DISCOVERY_SDK_Startup uses
// (null clock: the steady clock; repeats -1: the library's default).
void SetStartupClockForTesting(std::shared_ptr<Clock> clock, int repeats);

// The interfaces that the next ONVIF_DISCOVERY_SDK_Startup on any address
// sends multicast probes out on (null: the host's interfaces that are up).
void SetStartupInterfacesForTesting(std::function<std::vector<in_addr>()> interfaces);

// The counters of the running instance (all zero when none runs).
Stats GlobalStatsForTesting();

}  // namespace scoutel
