// The real-time sink: plays buffers at the sample rate on a thread per
// output, as a sound card would, so that a test hears sound when a listener
// would.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "velko_sound.h"

namespace velko {
namespace sound {

struct RealTimeBackend::Shared {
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
    thread_ = std::thread([this] { Run(); });
  }
  ~RealTimeOutput() override { Close(); }

  int Write(const std::uint8_t* data, std::size_t size, void* token) override {
    if (!data && size) return kInvalid;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      queue_.push_back({data, size - size % frameBytes_, token, Clock::now()});
    }
    cv_.notify_all();
    return kOk;
  }

  int Reset() override {
    std::deque<Entry> discarded;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      discarded.swap(queue_);
      ++cuts_;
      cv_.notify_all();
      // The buffer playing now is cut short and reported by the thread.
      cv_.wait(lock, [this] { return !playing_; });
    }
    Discard(discarded);
    return kOk;
  }

  int Close() override {
    std::deque<Entry> discarded;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      closed_ = true;
      discarded.swap(queue_);
      ++cuts_;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    Discard(discarded);
    callback_(Message::kClose, instance_, nullptr);
    return kOk;
  }

  long DeviceDelayFrames() override { return 0; }  // the queue is all there is

 private:
  struct Entry {
    const std::uint8_t* data;
    std::size_t size;
    void* token;
    Clock::time_point written;  // when it was handed over
  };

  void Discard(const std::deque<Entry>& discarded) {
    std::uint64_t bytes = 0;
    for (const Entry& e : discarded) bytes += e.size;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->discarded += bytes;
    }
    for (const Entry& e : discarded) callback_(Message::kDone, instance_, e.token);
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point end{};  // when the last buffer played ends
    bool started = false;
    while (true) {
      cv_.wait(lock, [this] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      const Entry e = queue_.front();
      queue_.pop_front();
      playing_ = true;
      const auto cuts = cuts_;
      // A buffer handed over before the last one ended follows it without
      // a gap; one that came later starts when it came (the sink ran dry).
      if (started && e.written > end) ++underruns_;
      const Clock::time_point start = started ? std::max(end, e.written) : e.written;
      started = true;
      const auto frames = static_cast<long long>(e.size / (frameBytes_ ? frameBytes_ : 1));
      end = start + std::chrono::nanoseconds(frames * 1000000000LL / format_.samplesPerSec);
      lock.unlock();
      RealTimeBackend::Listener listener;
      {
        std::lock_guard<std::mutex> shared(shared_->mutex);
        listener = shared_->listener;
      }
      if (listener) listener(e.data, e.size, format_, start);
      lock.lock();
      const bool cut = cv_.wait_until(lock, end, [&] { return cuts_ != cuts; });
      lock.unlock();
      {
        std::lock_guard<std::mutex> shared(shared_->mutex);
        (cut ? shared_->discarded : shared_->played) += e.size;
        shared_->underruns += underruns_;
        underruns_ = 0;
      }
      callback_(Message::kDone, instance_, e.token);
      lock.lock();
      if (cut) end = Clock::now();
      playing_ = false;
      cv_.notify_all();
    }
  }

  std::shared_ptr<RealTimeBackend::Shared> shared_;
  const PcmFormat format_;
  const std::size_t frameBytes_;
  const Callback callback_;
  void* const instance_;

  std::mutex mutex_;  // guards every field below
  std::condition_variable cv_;
  std::deque<Entry> queue_;
  bool closed_ = false;
  bool playing_ = false;     // the thread plays a buffer taken off the queue
  std::uint64_t cuts_ = 0;   // Reset and Close count up: the buffer playing stops
  std::uint64_t underruns_ = 0;
  std::thread thread_;
};

}  // namespace

RealTimeBackend::RealTimeBackend() : shared_(std::make_shared<Shared>()) {}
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
