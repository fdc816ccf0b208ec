// Blocking work (platform queries, session set-up, camera queries) off the
// GUI thread: Run() starts the work on a thread of its own and hands its
// result to `done` on the thread this object lives on (the GUI thread), by a
// queued call. One piece of work at a time.
//
// The object dies with its dialog: its destructor (or Wait()) waits for work
// in progress, and a result posted to an object that is gone is dropped by
// Qt, so `done` never reaches a destroyed dialog.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <QObject>

#include "queuedcall.h"

class CBackgroundJob : public QObject {
  Q_OBJECT
 public:
  explicit CBackgroundJob(QObject* parent = nullptr);
  ~CBackgroundJob() override;

  // True from Run() until `done` has run. GUI thread only.
  bool Busy() const { return m_busy; }

  // false (nothing started) while busy. work runs on the job's thread and
  // must touch nothing of the GUI; done runs on this object's thread.
  template <class R>
  bool Run(std::function<R()> work, std::function<void(R)> done) {
    if (m_busy) return false;
    Join();
    m_busy = true;
    auto result = std::make_shared<R>();
    const unsigned generation = m_generation;
    m_thread = std::thread([this, result, generation, work = std::move(work), done = std::move(done)]() {
      *result = work();
      PostQueued(this, [this, result, generation, done]() {
        if (generation != m_generation) return;  // dropped by Wait()
        Join();
        m_busy = false;
        done(*result);
      });
    });
    return true;
  }

  // Waits for the work in progress to end; its result is dropped.
  void Wait();

 private:
  void Join();

  bool m_busy = false;         // GUI thread only
  unsigned m_generation = 0;   // GUI thread only: counts Wait() calls
  std::thread m_thread;
};
