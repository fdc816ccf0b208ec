// The clock a live cell's threads run on: what time it is, waiting on a
// condition variable until a moment, waking those waiters, and starting and
// joining the threads that wait on it.
//
// The program runs on the machine's monotonic clock (LiveClock::System()).
// A test runs a cell on a SimulatedLiveClock: its time moves only when every
// thread counted on it waits for a moment (or for a thread it joins), and
// then straight to the earliest moment waited for. What the threads do in
// between takes no time on it, so that what a cell does, and what a
// listener hears of it, does not depend on how fast the machine runs its
// threads, or how long a busy machine holds one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

class LiveClock {
 public:
  using Clock = std::chrono::steady_clock;
  using time_point = Clock::time_point;
  using duration = Clock::duration;

  virtual ~LiveClock() = default;

  // The machine's monotonic clock.
  static LiveClock& System();

  virtual time_point Now() const = 0;
  // Releases lock and waits on cv until woken through NotifyAll (or by
  // chance) or until the clock reaches deadline; false at the deadline.
  virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline) = 0;
  // Wakes every thread waiting on cv.
  virtual void NotifyAll(std::condition_variable& cv) = 0;
  // Starts fn on a thread of its own, counted on this clock until fn
  // returns; throws std::system_error as std::thread does.
  virtual std::thread Start(std::function<void()> fn) = 0;
  // Joins a thread; meanwhile the joining thread waits for it, not for a
  // moment.
  virtual void Join(std::thread& thread) = 0;

  template <typename Pred>
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline, Pred pred) {
    while (!pred()) {
      if (!WaitUntil(cv, lock, deadline)) return pred();
    }
    return true;
  }
  template <typename Pred>
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, duration d, Pred pred) {
    return WaitUntil(cv, lock, Now() + d, pred);
  }
  void SleepUntil(time_point t);
  void SleepFor(duration d) { SleepUntil(Now() + d); }
};

// Simulated time for tests. Each thread started through it is counted
// from before it starts until it ends; a test counts its own thread with a
// Member. The clock moves when no counted thread runs: all wait for a
// moment, for a thread they join, or have ended. A thread woken (its moment
// came, or NotifyAll on its condition variable) counts as running from
// then on, so that nothing it is about to do is passed over. Threads not
// counted may wait on it too; they never hold it up.
class SimulatedLiveClock : public LiveClock {
 public:
  explicit SimulatedLiveClock(time_point start = time_point{} + std::chrono::hours(1)) : now_(start) {}
  ~SimulatedLiveClock() override;

  time_point Now() const override;
  bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline) override;
  using LiveClock::WaitUntil;
  void NotifyAll(std::condition_variable& cv) override;
  std::thread Start(std::function<void()> fn) override;
  void Join(std::thread& thread) override;

  // Counts the thread that makes it on the clock while it lives.
  class Member {
   public:
    explicit Member(SimulatedLiveClock& clock);
    ~Member();
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    SimulatedLiveClock& clock_;
    SimulatedLiveClock* outer_;
  };

  // Counted threads running now (tests of the clock).
  int Running() const;

 private:
  struct Waiter {
    const std::condition_variable* cv;  // null: a sleep
    time_point deadline;
    bool counted;  // a counted thread: it runs again once woken
    bool woken = false;
    bool timedOut = false;
  };
  // A thread started through the clock: whether it has ended, and whether
  // a counted thread joins it (its count passes to the joiner as it ends).
  struct Started {
    bool ended = false;
    bool joined = false;
  };
  // Moves the clock while no counted thread runs.
  void AdvanceLocked();
  void StopRunningLocked();
  bool Counted() const;

  mutable std::mutex lock_;  // guards every field below
  std::condition_variable wake_;
  time_point now_;
  int running_ = 0;
  std::list<Waiter*> waiters_;
  std::map<std::thread::id, std::shared_ptr<Started>> started_;
};
