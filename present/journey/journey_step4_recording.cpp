// Step 4: manual recording for some seconds; an alarm from a camera starts an alarm recording.
#include <iostream>

#include "journey.h"

namespace journey {

void Step4Recording(Journey& j) {
  (void)j;
  std::cout << "[ journey  ] Step4Recording: not built yet" << std::endl;
}

}  // namespace journey
