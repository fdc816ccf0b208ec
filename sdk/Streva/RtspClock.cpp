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

RtspReceiveTimers::RtspReceiveTimers(const IStrevaClock* clock, int64_t rtpSilenceMs, int64_t keepAliveMs)
    : clock_(clock ? clock : &SteadyStrevaClock::Instance()),
      rtpSilenceMs_(rtpSilenceMs),
      keepAliveMs_(keepAliveMs) {}

void RtspReceiveTimers::Start() {
  firstPacket_ = true;
  lastRtpMs_ = 0;
  keepAliveBaseMs_ = clock_->NowMs();
}

void RtspReceiveTimers::OnRtpReadable() {
  firstPacket_ = false;
  lastRtpMs_ = clock_->NowMs();
}

bool RtspReceiveTimers::RtpSilent() const {
  return !firstPacket_ && clock_->NowMs() - lastRtpMs_ > rtpSilenceMs_;
}

bool RtspReceiveTimers::KeepAliveDue() {
  const int64_t now = clock_->NowMs();
  if (now - keepAliveBaseMs_ < keepAliveMs_) return false;
  keepAliveBaseMs_ = now;
  return true;
}
