// The library's locks: a reader/writer lock that prefers readers, a
// recursive lock, a counting mutex and an auto-reset event.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Reader/writer lock. While one reader holds it, further readers enter at
// once; a writer waits until the last reader has left. Waits have no
// time-out. Unlike a plain std::shared_mutex, the read side may be released
// by a different thread than the one that took it.
class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

private:
    std::mutex m_mutex;             // guards m_readers and m_writer
    std::condition_variable m_cv;
    uint32_t m_readers = 0;
    bool m_writer = false;
};

// Recursive lock. The owning thread may take it again; it is free after as
// many unlocks. An unlock from a thread that does not own it does nothing.
class CsLock {
public:
    CsLock() = default;
    CsLock(const CsLock&) = delete;
    CsLock& operator=(const CsLock&) = delete;

    void Lock();
    void Unlock();
    // 1 when taken, 0 when another thread holds it.
    int TryLock();

private:
    std::mutex m_mutex;            // guards m_owner and m_count
    std::condition_variable m_cv;
    std::thread::id m_owner;       // default id when free
    uint32_t m_count = 0;
};

// Scoped holder for CsLock.
class CsGuard {
public:
    explicit CsGuard(CsLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CsGuard() { m_lock.Unlock(); }
    CsGuard(const CsGuard&) = delete;
    CsGuard& operator=(const CsGuard&) = delete;

private:
    CsLock& m_lock;
};

// Counting mutex: counts the lock calls not yet undone. Unlock releases one
// of them when the count is above 0. Recursive for the owning thread; an
// unlock from another thread does not release it. The destructor undoes
// whatever is still counted.
class MutexLock {
public:
    explicit MutexLock(bool lockedAtOnce = false);
    ~MutexLock();
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Lock();
    void Unlock();
    uint32_t Count() const { return m_count; }

private:
    std::mutex m_mutex;             // guards every field below
    std::condition_variable m_cv;
    std::thread::id m_owner;
    uint32_t m_depth = 0;           // recursion depth of m_owner
    uint32_t m_count = 0;           // lock calls not yet undone
};

// Auto-reset event, created not signalled. Set wakes one waiter (or the next
// one to wait); Wait consumes the signal.
class EventObj {
public:
    EventObj() = default;
    EventObj(const EventObj&) = delete;
    EventObj& operator=(const EventObj&) = delete;

    void Set();
    void Reset();
    // Waits up to timeoutMs (a negative value waits without time-out).
    // true when signalled, false on time-out.
    bool Wait(int64_t timeoutMs);

private:
    std::mutex m_mutex;             // guards m_signalled
    std::condition_variable m_cv;
    bool m_signalled = false;
};
