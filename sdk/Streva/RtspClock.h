// The millisecond clock of the library and the two timing rules of a
// stream's receive thread: RTP missing for more than 5 s marks the stream
// broken, and a keep-alive goes out every 15 s. The clock is injectable so
// that tests advance it by hand instead of waiting.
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

constexpr int64_t STREVA_RTP_SILENCE_MS = 5000;
constexpr int64_t STREVA_KEEPALIVE_MS = 15000;

// Owned and used by one receive thread.
class RtspReceiveTimers {
 public:
  explicit RtspReceiveTimers(const IStrevaClock* clock = nullptr,
                             int64_t rtpSilenceMs = STREVA_RTP_SILENCE_MS,
                             int64_t keepAliveMs = STREVA_KEEPALIVE_MS);

  // Start of the loop: no RTP yet, keep-alive base = now.
  void Start();
  // An RTP socket was readable.
  void OnRtpReadable();
  // True after the first RTP packet when more than the silence limit has
  // passed since an RTP socket was last readable.
  bool RtpSilent() const;
  // True (and the base moves to now) once the keep-alive interval has passed.
  bool KeepAliveDue();
  bool FirstPacketPending() const { return firstPacket_; }
  const IStrevaClock& Clock() const { return *clock_; }

 private:
  const IStrevaClock* clock_;
  int64_t rtpSilenceMs_;
  int64_t keepAliveMs_;
  bool firstPacket_ = true;
  int64_t lastRtpMs_ = 0;
  int64_t keepAliveBaseMs_ = 0;
};
