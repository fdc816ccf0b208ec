#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "p2p_lock.h"

namespace {

using namespace std::chrono_literals;

// Hang guard only: the waits below normally end at once.
constexpr auto kGuard = 20s;

TEST(CoreLock, RwLockReadersShareWritersWaitForLastReader) {
    RwLock lock;
    lock.ReadLock();
    // A second reader enters while the first holds the lock.
    auto second = std::async(std::launch::async, [&] { lock.ReadLock(); });
    ASSERT_EQ(second.wait_for(kGuard), std::future_status::ready);

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.WriteLock();
        writerIn = true;
        lock.WriteUnlock();
    });
    lock.ReadUnlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writerIn) << "writer entered while a reader still held the lock";
    // The last reader leaves from another thread than the one that entered.
    std::thread([&] { lock.ReadUnlock(); }).join();
    writer.join();
    EXPECT_TRUE(writerIn);

    // A reader waits for a writer that holds the lock.
    lock.WriteLock();
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        lock.ReadLock();
        readerIn = true;
        lock.ReadUnlock();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(readerIn);
    lock.WriteUnlock();
    reader.join();
    EXPECT_TRUE(readerIn);
}

TEST(CoreLock, CsLockIsRecursiveAndOwnedByItsThread) {
    CsLock lock;
    lock.Lock();
    lock.Lock();
    auto tryFromOther = [&] {
        return std::async(std::launch::async, [&] {
                   int r = lock.TryLock();
                   if (r) lock.Unlock();
                   return r;
               })
            .get();
    };
    auto unlockFromOther = [&] { std::thread([&] { lock.Unlock(); }).join(); };

    lock.Unlock();
    EXPECT_EQ(0, tryFromOther()) << "one unlock of two freed the lock";
    unlockFromOther();
    EXPECT_EQ(0, tryFromOther()) << "an unlock by a stranger freed the lock";
    lock.Unlock();
    EXPECT_EQ(1, tryFromOther());
    // TryLock on the owning thread nests.
    EXPECT_EQ(1, lock.TryLock());
    EXPECT_EQ(1, lock.TryLock());
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(1, tryFromOther());
}

TEST(CoreLock, MutexLockCountsLockCalls) {
    MutexLock m(true);
    EXPECT_EQ(1u, m.Count());
    m.Lock();
    EXPECT_EQ(2u, m.Count());
    std::atomic<bool> otherIn{false};
    std::thread other([&] {
        m.Lock();
        otherIn = true;
        m.Unlock();
    });
    m.Unlock();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(otherIn) << "released after one of two locks";
    m.Unlock();
    other.join();
    EXPECT_TRUE(otherIn);
    EXPECT_EQ(0u, m.Count());
    m.Unlock();  // nothing left to undo: no effect
    EXPECT_EQ(0u, m.Count());
}

TEST(CoreLock, EventObjIsAutoReset) {
    EventObj ev;
    EXPECT_FALSE(ev.Wait(0));
    ev.Set();
    EXPECT_TRUE(ev.Wait(0));
    EXPECT_FALSE(ev.Wait(0)) << "the signal was not consumed";
    ev.Set();
    ev.Reset();
    EXPECT_FALSE(ev.Wait(0));

    auto waiter = std::async(std::launch::async, [&] { return ev.Wait(-1); });
    ev.Set();
    ASSERT_EQ(waiter.wait_for(kGuard), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
}

}  // namespace
