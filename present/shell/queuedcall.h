// PostQueued(receiver, f): runs f on receiver's thread (the GUI thread for a
// widget) by a queued call, the way a worker or library thread hands a result
// to the GUI. Qt drops the call when receiver is destroyed first; f is then
// destroyed unrun, on receiver's thread. False when nothing was posted
// (no receiver).
//
// Qt hands a queued call over through its event queue, under a lock of its
// own in a library that is not built with ThreadSanitizer, so that sanitizer
// cannot see the hand-over and would report every queued call as a race.
// In a ThreadSanitizer build the hand-over is told to it here: whatever the
// posting thread did before PostQueued happens before f runs (or is
// destroyed unrun), and Qt's own copy of the call, which only Qt's queue
// touches in between, is not tracked on the posting thread.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VELKO_QUEUED_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELKO_QUEUED_TSAN 1
#endif
#endif

#ifdef VELKO_QUEUED_TSAN
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}
#endif

namespace queued_call {

// The posting thread's side of the hand-over of the call at p.
inline void Publish(void* p) {
#ifdef VELKO_QUEUED_TSAN
  __tsan_release(p);
#else
  (void)p;
#endif
}

// The receiving thread's side, before it touches the call at p.
inline void Receive(void* p) {
#ifdef VELKO_QUEUED_TSAN
  __tsan_acquire(p);
#else
  (void)p;
#endif
}

// Qt builds its queued copy of the call: not tracked (see above).
class QtCopyUntracked {
 public:
  QtCopyUntracked() {
#ifdef VELKO_QUEUED_TSAN
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
  }
  ~QtCopyUntracked() {
#ifdef VELKO_QUEUED_TSAN
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  QtCopyUntracked(const QtCopyUntracked&) = delete;
  QtCopyUntracked& operator=(const QtCopyUntracked&) = delete;
};

}  // namespace queued_call

template <class F>
bool PostQueued(QObject* receiver, F&& f) {
  if (receiver == nullptr) return false;
  using Fn = std::decay_t<F>;
  // Run or destroyed on receiver's thread, after the hand-over: the posting
  // thread keeps no reference to it.
  std::shared_ptr<Fn> call(new Fn(std::forward<F>(f)), [](Fn* p) {
    queued_call::Receive(p);
    delete p;
  });
  queued_call::Publish(call.get());
  queued_call::QtCopyUntracked untracked;
  return QMetaObject::invokeMethod(
      receiver,
      [call = std::move(call)] {
        queued_call::Receive(call.get());
        (*call)();
      },
      Qt::QueuedConnection);
}
