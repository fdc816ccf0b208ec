// Step 6: the camera's recordings listed and played; one downloaded and converted to MP4.
#include <iostream>

#include "journey.h"

namespace journey {

void Step6CameraRecordings(Journey& j) {
  (void)j;
  std::cout << "[ journey  ] Step6CameraRecordings: not built yet" << std::endl;
}

}  // namespace journey
