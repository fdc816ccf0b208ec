// The clock that times a discovery round. The library uses the steady clock;
// tests hand in a clock they move by hand (scoutel_testing.h), so a round
// ends exactly when the test says and never because a machine was slow.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace scoutel {

using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // How long a waiter may sleep in poll() to reach `deadline`: the time left
  // in milliseconds (0 when it has passed), or -1 for "until woken" when the
  // clock wakes its waiter itself whenever it moves.
  virtual int PollTimeoutMs(TimePoint deadline) const = 0;
  // The waiter's wake-up, for clocks that move by hand. The real clock
  // ignores it.
  virtual void SetWaker(std::function<void()> waker) {}
};

// The steady clock.
std::shared_ptr<Clock> SteadyClock();

}  // namespace scoutel
