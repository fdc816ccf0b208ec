// The device manager's camera backend on the ONVIF client libraries: the
// configuration query asks Ambrel for the first media profile and Kestrin for
// the device information; the stream-URI query asks Ambrel for the profile's
// stream URI and its video encoder's size and frame rate. The program
// installs it once at start-up:
//
//   velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
#pragma once

#include <memory>

#include "norvik_backend.h"

namespace velko {
namespace norvik {

std::shared_ptr<ICameraBackend> MakeOnvifCameraBackend();

}  // namespace norvik
}  // namespace velko
