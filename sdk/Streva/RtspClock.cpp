#include "RtspClock.h"

#include <chrono>

int64_t SteadyStrevaClock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SteadyStrevaClock& SteadyStrevaClock::Instance() {
  // Never destroyed, like the stream table: a host may end the process while
  // a stream's threads still run (an open it gave up waiting for).
  static SteadyStrevaClock* clock = new SteadyStrevaClock;
  return *clock;
}
