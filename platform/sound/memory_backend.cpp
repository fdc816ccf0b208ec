#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "velko_sound.h"

namespace velko {
namespace sound {

struct MemoryBackend::Shared {
  std::mutex mutex;  // guards every field below
  std::condition_variable reported;  // a Complete call finished reporting
  bool hasDevice = true;
  int failOpen = 0;
  int failWrite = 0;
  int opens = 0;
  int closes = 0;
  int openOutputs = 0;
  PcmFormat lastFormat;
  std::vector<std::vector<std::uint8_t>> played;
  std::size_t discarded = 0;
  struct Entry {
    const void* owner;
    Callback callback;
    void* instance;
    void* token;
  };
  std::deque<Entry> queue;  // handed over, not yet done, oldest first
  // Buffers that Complete took off the queue and is still reporting, per
  // output: that output's Reset and Close wait for them, so that no report
  // comes after Close has returned.
  std::map<const void*, int> reporting;

  void WaitForReports(std::unique_lock<std::mutex>& lock, const void* owner) {
    reported.wait(lock, [&] { return reporting.find(owner) == reporting.end(); });
  }
};

namespace {

class MemoryOutput : public Output {
 public:
  MemoryOutput(std::shared_ptr<MemoryBackend::Shared> shared, Callback callback, void* instance)
      : shared_(std::move(shared)), callback_(callback), instance_(instance) {}
  ~MemoryOutput() override { Close(); }

  int Write(const std::uint8_t* data, std::size_t size, void* token) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (closed_ || (!data && size)) return kInvalid;
    if (shared_->failWrite) {
      int result = shared_->failWrite;
      shared_->failWrite = 0;
      return result;
    }
    shared_->played.emplace_back(data, data + size);
    shared_->queue.push_back({this, callback_, instance_, token});
    return kOk;
  }

  int Reset() override {
    std::vector<void*> discarded;
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      if (closed_) return kInvalid;
      TakeMine(&discarded);
      shared_->WaitForReports(lock, this);
    }
    for (void* token : discarded) callback_(Message::kDone, instance_, token);
    return kOk;
  }

  int Close() override {
    std::vector<void*> discarded;
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      if (closed_) return kInvalid;
      closed_ = true;
      TakeMine(&discarded);
      ++shared_->closes;
      --shared_->openOutputs;
      shared_->WaitForReports(lock, this);
    }
    for (void* token : discarded) callback_(Message::kDone, instance_, token);
    callback_(Message::kClose, instance_, nullptr);
    return kOk;
  }

 private:
  void TakeMine(std::vector<void*>* tokens) {
    auto& q = shared_->queue;
    for (auto it = q.begin(); it != q.end();) {
      if (it->owner == this) {
        tokens->push_back(it->token);
        it = q.erase(it);
      } else {
        ++it;
      }
    }
    shared_->discarded += tokens->size();
  }

  std::shared_ptr<MemoryBackend::Shared> shared_;
  Callback callback_;
  void* instance_;
  bool closed_ = false;  // guarded by shared_->mutex
};

}  // namespace

MemoryBackend::MemoryBackend() : shared_(std::make_shared<Shared>()) {}
MemoryBackend::~MemoryBackend() = default;

bool MemoryBackend::HasDevice() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->hasDevice;
}

int MemoryBackend::Open(const PcmFormat& format, Callback callback, void* instance, std::unique_ptr<Output>* out) {
  if (!callback || !out) return kInvalid;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (!shared_->hasDevice) return kBadDevice;
  if (shared_->failOpen) {
    int result = shared_->failOpen;
    shared_->failOpen = 0;
    return result;
  }
  if (format.channels <= 0 || format.samplesPerSec <= 0 ||
      (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24 &&
       format.bitsPerSample != 32)) {
    return kBadFormat;
  }
  ++shared_->opens;
  ++shared_->openOutputs;
  shared_->lastFormat = format;
  *out = std::make_unique<MemoryOutput>(shared_, callback, instance);
  return kOk;
}

void MemoryBackend::SetHasDevice(bool has) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->hasDevice = has;
}

void MemoryBackend::FailNextOpen(int result) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->failOpen = result;
}

void MemoryBackend::FailNextWrite(int result) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->failWrite = result;
}

int MemoryBackend::OpenCount() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->opens;
}

int MemoryBackend::CloseCount() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->closes;
}

bool MemoryBackend::IsOpen() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->openOutputs > 0;
}

PcmFormat MemoryBackend::LastFormat() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->lastFormat;
}

std::vector<std::vector<std::uint8_t>> MemoryBackend::Played() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->played;
}

std::size_t MemoryBackend::Queued() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->queue.size();
}

std::size_t MemoryBackend::Discarded() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->discarded;
}

std::size_t MemoryBackend::Complete(std::size_t count) {
  std::vector<Shared::Entry> done;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    while (count-- > 0 && !shared_->queue.empty()) {
      done.push_back(shared_->queue.front());
      shared_->queue.pop_front();
      ++shared_->reporting[done.back().owner];
    }
  }
  for (const auto& e : done) {
    e.callback(Message::kDone, e.instance, e.token);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (--shared_->reporting[e.owner] == 0) shared_->reporting.erase(e.owner);
    shared_->reported.notify_all();
  }
  return done.size();
}

std::vector<MemoryBackend::Report> MemoryBackend::Withhold(std::size_t count) {
  std::vector<Report> taken;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  while (count-- > 0 && !shared_->queue.empty()) {
    const Shared::Entry& e = shared_->queue.front();
    taken.push_back({e.callback, e.instance, e.token});
    shared_->queue.pop_front();
  }
  return taken;
}

void MemoryBackend::Deliver(const std::vector<Report>& reports) {
  for (const Report& r : reports) r.callback(Message::kDone, r.instance, r.token);
}

}  // namespace sound
}  // namespace velko
