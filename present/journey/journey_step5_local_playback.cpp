// Step 5: the local recordings found by camera and time, played with pause, speed and seek.
#include <iostream>

#include "journey.h"

namespace journey {

void Step5LocalPlayback(Journey& j) {
  (void)j;
  std::cout << "[ journey  ] Step5LocalPlayback: not built yet" << std::endl;
}

}  // namespace journey
