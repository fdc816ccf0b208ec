#include "ThreadGroup.h"

namespace relay {

int ThreadGroup::SetRoutine(Routine routine, void* parameter) {
  if (routine == nullptr || parameter == nullptr) return -1;
  routine_ = routine;
  parameter_ = parameter;
  return 0;
}

int ThreadGroup::Start(int count) {
  if (routine_ == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    Routine routine = routine_;
    void* parameter = parameter_;
    threads_.emplace_back([routine, parameter] { routine(parameter); });
  }
  return 0;
}

void ThreadGroup::Join() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace relay
