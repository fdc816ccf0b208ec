#include "checkpool.h"

#include <algorithm>

CCheckPool::CCheckPool(int workers) : m_workers(std::max(1, workers)) {}

CCheckPool::~CCheckPool() { Join(); }

bool CCheckPool::Submit(std::function<void()> check) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_cancelled) return false;
  m_queue.push_back(std::move(check));
  // A new thread only when no idle one will take it and the bound allows.
  if (m_idle < static_cast<int>(m_queue.size()) && static_cast<int>(m_threads.size()) < m_workers) {
    m_threads.emplace_back([this] { Work(); });
  } else {
    m_wake.notify_one();
  }
  return true;
}

void CCheckPool::Cancel() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cancelled = true;
  m_queue.clear();
  m_wake.notify_all();
}

void CCheckPool::Join() {
  Cancel();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.swap(m_threads);
  }
  for (std::thread& t : threads) t.join();
}

int CCheckPool::Running() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

void CCheckPool::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    ++m_idle;
    m_wake.wait(lock, [this] { return m_cancelled || !m_queue.empty(); });
    --m_idle;
    if (m_queue.empty()) return;  // cancelled
    std::function<void()> check = std::move(m_queue.front());
    m_queue.pop_front();
    ++m_running;
    lock.unlock();
    check();
    check = nullptr;  // what it holds goes before the count says it is done
    lock.lock();
    --m_running;
  }
}
