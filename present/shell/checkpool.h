// A small pool of worker threads for blocking checks (the main window's
// online probe): at most `workers` checks run at once, the others wait in the
// order they came. Cancel() drops the waiting ones and refuses new ones;
// Join() (and the destructor) waits for those that run. The threads start
// with the first checks and are joined by Join().
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CCheckPool {
 public:
  explicit CCheckPool(int workers);
  ~CCheckPool();
  CCheckPool(const CCheckPool&) = delete;
  CCheckPool& operator=(const CCheckPool&) = delete;

  // Queues a check; false (and nothing queued) after Cancel().
  bool Submit(std::function<void()> check);
  // Drops the waiting checks and refuses new ones; the running ones go on.
  void Cancel();
  // Cancel(), then waits until the running checks have returned and joins
  // the threads.
  void Join();
  // Checks running now.
  int Running() const;

 private:
  void Work();

  const int m_workers;
  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  int m_running = 0;
  int m_idle = 0;
  bool m_cancelled = false;
};
