// Step 7: storage settings changed and kept; the operation log and the alarm log show what happened.
#include <iostream>

#include "journey.h"

namespace journey {

void Step7SettingsAndLogs(Journey& j) {
  (void)j;
  std::cout << "[ journey  ] Step7SettingsAndLogs: not built yet" << std::endl;
}

}  // namespace journey
