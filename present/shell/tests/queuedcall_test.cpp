// Hand-off of work from a worker thread to the GUI thread. In a
// ThreadSanitizer build the payload built on the worker and read on the GUI
// thread is reported as a race unless the hand-over through Qt's event
// queue is told to the sanitizer.
#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "backgroundjob.h"
#include "queuedcall.h"

namespace {

// Records the thread it dies on.
struct DeathWatch {
  QThread** diedOn = nullptr;
  ~DeathWatch() { *diedOn = QThread::currentThread(); }
};

// Takes the receiver's posted calls straight from Qt's queue until done()
// holds, the way the GUI thread's event loop does, but without the event
// loop's wake-up (a write and a read on a descriptor, which would order the
// poster's writes before the call by itself).
template <class Done>
bool DeliverUntil(QObject* receiver, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::sendPostedEvents(receiver);
    std::this_thread::yield();
  }
  return true;
}

TEST(QueuedCall, AWorkersPayloadReachesTheReceiversThreadWhole) {
  QObject receiver;
  std::vector<int> got;
  QByteArray text;
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    std::vector<int> values;
    for (int i = 0; i < 1000; ++i) values.push_back(i * 3);
    QByteArray bytes(4096, 'v');
    bytes[0] = 'w';
    EXPECT_TRUE(PostQueued(&receiver, [&, values = std::move(values), bytes]() {
      got = values;
      text = bytes;
      ranOn = QThread::currentThread();
    }));
  });
  // The worker is joined only afterwards: joining would order its writes
  // before the call by itself.
  const bool delivered = DeliverUntil(&receiver, [&] { return ranOn != nullptr; });
  worker.join();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(ranOn, receiver.thread());
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got[999], 2997);
  EXPECT_EQ(text.size(), 4096);
  EXPECT_EQ(text.left(2), QByteArray("wv"));
}

TEST(QueuedCall, ACallToAReceiverThatIsGoneIsDroppedAndDestroyedOnItsThread) {
  auto* receiver = new QObject;
  QThread* diedOn = nullptr;
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    auto watch = std::make_shared<DeathWatch>();
    watch->diedOn = &diedOn;
    EXPECT_TRUE(PostQueued(receiver, [&ran, watch = std::move(watch)] { ran = true; }));
  });
  worker.join();
  delete receiver;  // before the GUI thread took the call
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(diedOn, QThread::currentThread());

  EXPECT_FALSE(PostQueued(nullptr, [&ran] { ran = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran.load());
}

TEST(BackgroundJob, TheWorksResultReachesDoneOnTheGuiThread) {
  CBackgroundJob job;
  std::vector<std::string> result;
  QThread* doneOn = nullptr;
  ASSERT_TRUE(job.Run<std::vector<std::string>>(
      [] { return std::vector<std::string>(100, std::string(64, 'r')); },
      [&](std::vector<std::string> r) {
        result = std::move(r);
        doneOn = QThread::currentThread();
      }));
  EXPECT_TRUE(job.Busy());
  ASSERT_TRUE(DeliverUntil(&job, [&] { return !job.Busy(); }));
  EXPECT_EQ(doneOn, QThread::currentThread());
  ASSERT_EQ(result.size(), 100u);
  EXPECT_EQ(result.back(), std::string(64, 'r'));
}

}  // namespace
