#include "qmediaplay.h"

#include <chrono>
#include <system_error>

#include "log.h"

namespace {

class RealPlayClock : public PlayClock {
 public:
  int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SleepMs(int64_t ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

PlayClock& PlayClock::Real() {
  static RealPlayClock clock;
  return clock;
}

qmediaplay::qmediaplay() : clock_(&PlayClock::Real()) {}

qmediaplay::~qmediaplay() {
  StopThread();
  CloseDecoder();
}

void qmediaplay::StopThread() {
  stop = true;
  if (thread.joinable() && !OnPlayerThread()) thread.join();
}

int qmediaplay::PlayThreadProc(void* player) {
  static_cast<qmediaplay*>(player)->MyPlayThread();
  return 0;
}

void qmediaplay::Pause(bool pause) { paused = pause; }

void qmediaplay::Hold(bool hold) {
  if (!paused && !stop) held = hold;
}

void qmediaplay::Stop(bool wait) {
  stop = true;
  if (wait && thread.joinable() && !OnPlayerThread()) thread.join();
}

void qmediaplay::SetSpeed(float value) { speed = value; }

void qmediaplay::SetCallback(PlayProgressCallback callback, void* user) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = callback;
  user_ = user;
}

void qmediaplay::SetPosition(int) {}

void qmediaplay::SetLength(int value) { length = static_cast<uint32_t>(value); }

int qmediaplay::GetCurrentFrame() { return static_cast<int>(position.load()); }

void qmediaplay::SetShowLastFrame(bool show) { showLastFrame = show; }

void qmediaplay::SetSeeking(bool value) { seeking = value; }

int qmediaplay::CapPicture(const char* bmpPath) {
  if (bmpPath == nullptr) return kPlayNoPath;
  std::lock_guard<std::mutex> lock(decoderLock_);
  if (decoder == nullptr) return kPlayNoDecoder;
  return AV_CapPicture(decoder, bmpPath);
}

int64_t qmediaplay::FrameInterval(uint32_t rate, float factor) {
  if (rate == 0) rate = kDefaultFrameRate;
  const int64_t base = 1000 / (static_cast<int64_t>(rate) + 3);
  // The wall sends powers of two; anything outside 1/16 .. 16 is taken as
  // the nearest bound, and nonsense as normal speed.
  if (!(factor > 0.0f)) factor = 1.0f;
  if (factor < 1.0f / 16) factor = 1.0f / 16;
  if (factor > 16.0f) factor = 16.0f;
  return static_cast<int64_t>(static_cast<double>(base) / factor);
}

void qmediaplay::Report(int32_t total, int32_t current, int32_t code) {
  PlayProgressCallback fn;
  void* user;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    fn = callback_;
    user = user_;
  }
  if (fn) fn(total, current, code, this, user);
}

bool qmediaplay::StartThread() {
  try {
    thread = std::thread(&qmediaplay::PlayThreadProc, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void qmediaplay::CloseDecoder() {
  std::lock_guard<std::mutex> lock(decoderLock_);
  if (decoder) AV_CloseDecoder(decoder);
  decoder = nullptr;
}
