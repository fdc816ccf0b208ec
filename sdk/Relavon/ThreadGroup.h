// ThreadGroup: starts threads that all run one routine with one parameter,
// and joins them when it is destroyed. The relay server and client start
// each of their threads in a group of its own.
//
// Join waits for every thread to end: the routines watch their owner's stop
// flag and wake from every wait when it is set, so nothing is left running
// when the owner goes.
#pragma once

#include <thread>
#include <vector>

#include "velko_compat.h"

namespace relay {

class ThreadGroup {
 public:
  typedef void(STDCALL* Routine)(void* parameter);

  ThreadGroup() = default;
  ~ThreadGroup() { Join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // 0, or -1 when either is null.
  int SetRoutine(Routine routine, void* parameter);
  // Starts `count` threads (the routine must be set); 0, or -1 without a routine.
  int Start(int count);
  // Waits for every started thread to end.
  void Join();

 private:
  std::vector<std::thread> threads_;
  Routine routine_ = nullptr;
  void* parameter_ = nullptr;
};

}  // namespace relay
