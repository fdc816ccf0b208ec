// The real-time sink: plays buffers at the sample rate, as a sound card
// would, so that a test hears sound when a listener would. Each output keeps
// its own clock of what is heard when; a thread per output tells the
// listener and counts what played, but what it says never depends on when
// that thread wakes (on a busy machine it may wake late). On a clock given
// to it, it runs no thread: what has begun and ended by that clock is told
// and counted whenever the output is called, and by its close at the latest.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "velko_sound.h"

namespace velko {
namespace sound {

struct RealTimeBackend::Shared {
  std::function<Clock::time_point()> now;  // null: the machine's monotonic clock
  mutable std::mutex mutex;  // guards every field below
  Listener listener;
  std::uint64_t played = 0;
  std::uint64_t discarded = 0;
  std::uint64_t underruns = 0;
};

namespace {

using Clock = RealTimeBackend::Clock;

class RealTimeOutput : public Output {
 public:
  RealTimeOutput(std::shared_ptr<RealTimeBackend::Shared> shared, const PcmFormat& format, Callback callback,
                 void* instance)
      : shared_(std::move(shared)),
        format_(format),
        frameBytes_(static_cast<std::size_t>(format.channels) * static_cast<std::size_t>(format.bitsPerSample / 8)),
        callback_(callback),
        instance_(instance) {
    if (!shared_->now) thread_ = std::thread([this] { Run(); });
  }
  ~RealTimeOutput() override { Close(); }

  // The buffer goes into the device at once, as into a sound card's own
  // buffer: its place on the device's clock is fixed now (right after the
  // sound before it, or now when the device has run dry), and it is
  // reported done before Write returns. What the device holds is then
  // DeviceDelayFrames, read off that clock: it does not depend on when the
  // output's thread gets to run.
  int Write(const std::uint8_t* data, std::size_t size, void* token) override {
    if (!data && size) return kInvalid;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      const std::size_t bytes = size - size % frameBytes_;
      const Clock::time_point now = Now();
      if (started_ && now > end_) {
        std::lock_guard<std::mutex> shared(shared_->mutex);
        ++shared_->underruns;
      }
      const Clock::time_point start = started_ ? std::max(end_, now) : now;
      started_ = true;
      end_ = start + Duration(bytes);
      queue_.push_back({std::vector<std::uint8_t>(data, data + bytes), start, end_});
      CatchUpLocked(now);
      ++reporting_;
    }
    cv_.notify_all();
    callback_(Message::kDone, instance_, token);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --reporting_;
    }
    cv_.notify_all();
    return kOk;
  }

  int Reset() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return kInvalid;
    CutLocked(&lock);
    return kOk;
  }

  int Close() override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      CutLocked(&lock);
      closed_ = true;
      // No report comes once Close has returned.
      cv_.wait(lock, [this] { return reporting_ == 0; });
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    callback_(Message::kClose, instance_, nullptr);
    return kOk;
  }

  long DeviceDelayFrames() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Now();
    CatchUpLocked(now);
    if (closed_ || !started_ || end_ <= now) return 0;  // run dry, or cut
    return static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(end_ - now).count() *
                             format_.samplesPerSec / 1000000000LL);
  }

 private:
  struct Entry {
    std::vector<std::uint8_t> pcm;  // the device's own copy
    Clock::time_point start, end;   // when it is heard, on the device's clock
    bool told = false;              // the listener heard it start (a given clock)
  };

  Clock::time_point Now() const { return shared_->now ? shared_->now() : Clock::now(); }

  void Tell(const Entry& e) {
    RealTimeBackend::Listener listener;
    {
      std::lock_guard<std::mutex> shared(shared_->mutex);
      listener = shared_->listener;
    }
    if (listener) listener(e.pcm.data(), e.pcm.size(), format_, e.start);
  }

  // On a given clock: the listener hears what has begun by now, and what
  // has ended is counted played. (The thread does both on the machine's.)
  void CatchUpLocked(Clock::time_point now) {
    if (!shared_->now) return;
    while (!queue_.empty() && queue_.front().start <= now) {
      Entry& e = queue_.front();
      if (!e.told) Tell(e);
      e.told = true;
      if (e.end > now) return;
      {
        std::lock_guard<std::mutex> shared(shared_->mutex);
        shared_->played += e.pcm.size();
      }
      queue_.pop_front();
    }
  }

  Clock::duration Duration(std::size_t bytes) const {
    const auto frames = static_cast<long long>(bytes / (frameBytes_ ? frameBytes_ : 1));
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(frames * 1000000000LL / format_.samplesPerSec));
  }

  // Stops the sound now: what has not begun is discarded, the buffer
  // playing is cut short (both counted discarded), and the device is empty
  // from now on. Returns once the thread has counted what had begun.
  void CutLocked(std::unique_lock<std::mutex>* lock) {
    const Clock::time_point now = Now();
    CatchUpLocked(now);
    std::uint64_t bytes = 0;
    while (!queue_.empty() && (queue_.back().start > now || shared_->now)) {
      bytes += queue_.back().pcm.size();  // (on a given clock, the one begun is cut short too)
      queue_.pop_back();
    }
    cutAt_ = now;
    started_ = false;  // the next buffer starts when written, without counting a gap
    {
      std::lock_guard<std::mutex> shared(shared_->mutex);
      shared_->discarded += bytes;
    }
    cv_.notify_all();
    cv_.wait(*lock, [this] { return !playing_ && queue_.empty(); });
  }

  // Hears each buffer as it starts and counts it played once its last
  // sample has played (discarded when cut short). Late wake-ups of this
  // thread change neither: both go by the device's clock.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closed
      const Clock::time_point cutBefore = cutAt_;
      // A cut takes it off the queue when it has not begun.
      if (cv_.wait_until(lock, queue_.front().start, [&] { return cutAt_ != cutBefore; })) continue;
      const Entry e = std::move(queue_.front());
      queue_.pop_front();
      playing_ = true;
      lock.unlock();
      Tell(e);
      lock.lock();
      const bool cut = cv_.wait_until(lock, e.end, [&] { return cutAt_ >= e.start; }) && cutAt_ < e.end;
      {
        std::lock_guard<std::mutex> shared(shared_->mutex);
        (cut ? shared_->discarded : shared_->played) += e.pcm.size();
      }
      playing_ = false;
      cv_.notify_all();
    }
  }

  std::shared_ptr<RealTimeBackend::Shared> shared_;
  const PcmFormat format_;
  const std::size_t frameBytes_;
  const Callback callback_;
  void* const instance_;

  std::mutex mutex_;  // guards every field below; the shared counts are taken inside it
  std::condition_variable cv_;
  std::deque<Entry> queue_;  // not yet heard by the thread
  bool started_ = false;     // a buffer was written since the output opened
  Clock::time_point end_{};  // when the last buffer written ends
  bool closed_ = false;
  bool playing_ = false;     // the thread plays a buffer taken off the queue
  Clock::time_point cutAt_ = Clock::time_point::min();  // the last Reset or Close
  int reporting_ = 0;        // Writes reporting their buffer done now
  std::thread thread_;
};

}  // namespace

RealTimeBackend::RealTimeBackend() : shared_(std::make_shared<Shared>()) {}

RealTimeBackend::RealTimeBackend(std::function<Clock::time_point()> now) : RealTimeBackend() {
  shared_->now = std::move(now);
}
RealTimeBackend::~RealTimeBackend() = default;

int RealTimeBackend::Open(const PcmFormat& format, Callback callback, void* instance, std::unique_ptr<Output>* out) {
  if (!callback || !out) return kInvalid;
  if (format.channels <= 0 || format.samplesPerSec <= 0 ||
      (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24 &&
       format.bitsPerSample != 32)) {
    return kBadFormat;
  }
  *out = std::make_unique<RealTimeOutput>(shared_, format, callback, instance);
  return kOk;
}

void RealTimeBackend::SetListener(Listener listener) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->listener = std::move(listener);
}

std::uint64_t RealTimeBackend::PlayedBytes() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->played;
}

std::uint64_t RealTimeBackend::DiscardedBytes() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->discarded;
}

std::uint64_t RealTimeBackend::Underruns() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->underruns;
}

}  // namespace sound
}  // namespace velko
