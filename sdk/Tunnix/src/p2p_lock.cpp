#include "p2p_lock.h"

#include <chrono>

void RwLock::ReadLock() {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_cv.wait(lk, [this] { return !m_writer; });
    ++m_readers;
}

void RwLock::ReadUnlock() {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_readers == 0) return;
    if (--m_readers == 0) m_cv.notify_all();
}

void RwLock::WriteLock() {
    std::unique_lock<std::mutex> lk(m_mutex);
    m_cv.wait(lk, [this] { return !m_writer && m_readers == 0; });
    m_writer = true;
}

void RwLock::WriteUnlock() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_writer = false;
    m_cv.notify_all();
}

void CsLock::Lock() {
    std::unique_lock<std::mutex> lk(m_mutex);
    std::thread::id self = std::this_thread::get_id();
    if (m_owner != self) {
        m_cv.wait(lk, [this] { return m_count == 0; });
        m_owner = self;
    }
    ++m_count;
}

void CsLock::Unlock() {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_owner != std::this_thread::get_id() || m_count == 0) return;
    if (--m_count == 0) {
        m_owner = std::thread::id();
        m_cv.notify_one();
    }
}

int CsLock::TryLock() {
    std::lock_guard<std::mutex> lk(m_mutex);
    std::thread::id self = std::this_thread::get_id();
    if (m_owner != self) {
        if (m_count != 0) return 0;
        m_owner = self;
    }
    ++m_count;
    return 1;
}

MutexLock::MutexLock(bool lockedAtOnce) {
    if (lockedAtOnce) Lock();
}

MutexLock::~MutexLock() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_count = 0;
    m_depth = 0;
    m_owner = std::thread::id();
}

void MutexLock::Lock() {
    std::unique_lock<std::mutex> lk(m_mutex);
    ++m_count;
    std::thread::id self = std::this_thread::get_id();
    if (m_owner != self) {
        m_cv.wait(lk, [this] { return m_depth == 0; });
        m_owner = self;
    }
    ++m_depth;
}

void MutexLock::Unlock() {
    std::lock_guard<std::mutex> lk(m_mutex);
    if (m_count == 0) return;
    --m_count;
    // Only the owner releases the mutex itself; like an OS mutex, a release
    // by another thread fails and leaves it held.
    if (m_owner == std::this_thread::get_id() && m_depth > 0 && --m_depth == 0) {
        m_owner = std::thread::id();
        m_cv.notify_one();
    }
}

void EventObj::Set() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_signalled = true;
    m_cv.notify_one();
}

void EventObj::Reset() {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_signalled = false;
}

bool EventObj::Wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> lk(m_mutex);
    if (timeoutMs < 0) {
        m_cv.wait(lk, [this] { return m_signalled; });
    } else if (!m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return m_signalled; })) {
        return false;
    }
    m_signalled = false;
    return true;
}
