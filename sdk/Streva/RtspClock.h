// The millisecond clock of the library: the receive thread's 5 s RTP
// watchdog and 15 s keep-alive run on it. It is injectable so that tests
// advance it by hand instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>

class IStrevaClock {
 public:
  virtual ~IStrevaClock() = default;
  virtual int64_t NowMs() const = 0;
};

// Monotonic clock (steady_clock).
class SteadyStrevaClock : public IStrevaClock {
 public:
  int64_t NowMs() const override;
  static SteadyStrevaClock& Instance();
};

// A clock that moves only when told to (tests).
class ManualStrevaClock : public IStrevaClock {
 public:
  explicit ManualStrevaClock(int64_t startMs = 1000000) : now_(startMs) {}
  int64_t NowMs() const override { return now_.load(); }
  void AdvanceMs(int64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<int64_t> now_;
};
