#include "LiveClock.h"

#include <algorithm>
#include <utility>

namespace {

class SystemClock : public LiveClock {
 public:
  time_point Now() const override { return Clock::now(); }
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline) override {
    return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
  }
  using LiveClock::WaitUntil;
  void NotifyAll(std::condition_variable& cv) override { cv.notify_all(); }
  std::thread Start(std::function<void()> fn) override { return std::thread(std::move(fn)); }
  void Join(std::thread& thread) override {
    if (thread.joinable()) thread.join();
  }
};

// The simulated clock the calling thread is counted on, if any.
thread_local SimulatedLiveClock* t_member = nullptr;

}  // namespace

LiveClock& LiveClock::System() {
  static SystemClock clock;
  return clock;
}

void LiveClock::SleepUntil(time_point t) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  while (Now() < t) WaitUntil(cv, lock, t);
}

SimulatedLiveClock::~SimulatedLiveClock() = default;

LiveClock::time_point SimulatedLiveClock::Now() const {
  std::lock_guard<std::mutex> g(lock_);
  return now_;
}

bool SimulatedLiveClock::Counted() const { return t_member == this; }

int SimulatedLiveClock::Running() const {
  std::lock_guard<std::mutex> g(lock_);
  return running_;
}

void SimulatedLiveClock::AdvanceLocked() {
  while (running_ == 0) {
    const Waiter* first = nullptr;
    for (const Waiter* w : waiters_) {
      if (!w->woken && (first == nullptr || w->deadline < first->deadline)) first = w;
    }
    if (first == nullptr || first->deadline == time_point::max()) return;  // nothing waits for a moment
    now_ = std::max(now_, first->deadline);
    for (Waiter* w : waiters_) {
      if (w->woken || w->deadline > now_) continue;
      w->woken = true;
      w->timedOut = true;
      if (w->counted) ++running_;
    }
    wake_.notify_all();
  }
}

void SimulatedLiveClock::StopRunningLocked() {
  --running_;
  AdvanceLocked();
}

bool SimulatedLiveClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                   time_point deadline) {
  std::unique_lock<std::mutex> g(lock_);
  if (deadline <= now_) return false;
  // Counted as waiting before the caller's lock goes: a NotifyAll that
  // follows a change made under that lock finds it here.
  Waiter w{&cv, deadline, Counted()};
  waiters_.push_back(&w);
  const auto place = std::prev(waiters_.end());
  lock.unlock();
  if (w.counted) {
    StopRunningLocked();
  } else {
    AdvanceLocked();
  }
  wake_.wait(g, [&w] { return w.woken; });
  waiters_.erase(place);
  g.unlock();
  lock.lock();
  return !w.timedOut;
}

void SimulatedLiveClock::NotifyAll(std::condition_variable& cv) {
  {
    std::lock_guard<std::mutex> g(lock_);
    bool any = false;
    for (Waiter* w : waiters_) {
      if (w->woken || w->cv != &cv) continue;
      w->woken = true;
      if (w->counted) ++running_;
      any = true;
    }
    if (any) wake_.notify_all();
  }
  cv.notify_all();
}

std::thread SimulatedLiveClock::Start(std::function<void()> fn) {
  auto started = std::make_shared<Started>();
  std::lock_guard<std::mutex> g(lock_);
  ++running_;  // from now: nothing it does at its start is passed over
  std::thread thread;
  try {
    thread = std::thread([this, started, fn = std::move(fn)] {
      t_member = this;
      fn();
      t_member = nullptr;
      std::lock_guard<std::mutex> end(lock_);
      started->ended = true;
      if (!started->joined) StopRunningLocked();  // else its count passes to the thread that joins it
    });
  } catch (...) {
    StopRunningLocked();
    throw;
  }
  started_[thread.get_id()] = started;
  return thread;
}

void SimulatedLiveClock::Join(std::thread& thread) {
  if (!thread.joinable()) return;
  const auto id = thread.get_id();
  {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = started_.find(id);
    if (Counted() && it != started_.end() && !it->second->ended) {
      it->second->joined = true;
      StopRunningLocked();
    }
  }
  thread.join();
  std::lock_guard<std::mutex> g(lock_);
  started_.erase(id);
}

SimulatedLiveClock::Member::Member(SimulatedLiveClock& clock) : clock_(clock), outer_(t_member) {
  std::lock_guard<std::mutex> g(clock_.lock_);
  ++clock_.running_;
  t_member = &clock_;
}

SimulatedLiveClock::Member::~Member() {
  t_member = outer_;
  std::lock_guard<std::mutex> g(clock_.lock_);
  clock_.StopRunningLocked();
}
