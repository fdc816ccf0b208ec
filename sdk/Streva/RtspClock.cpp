#include "RtspClock.h"

#include <chrono>

int64_t SteadyStrevaClock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SteadyStrevaClock& SteadyStrevaClock::Instance() {
  static SteadyStrevaClock clock;
  return clock;
}
