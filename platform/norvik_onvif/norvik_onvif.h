// The device manager's camera backend on the ONVIF client libraries: the
// configuration query asks Ambrel for the first media profile and Kestrin for
// the device information; the stream-URI query asks Ambrel for the profile's
// stream URI and its video encoder's size and frame rate. The program
// installs it once at start-up:
//
//   velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
//
// The configuration query is the check the add-device dialog and the online
// probe make of an ONVIF camera: it ends within `checkBudget` whatever the
// camera does, and its result tells why a camera failed (NorvikError):
// NORVIK_ERR_UNREACHABLE (no connection, no answer, or no whole answer in
// time), NORVIK_ERR_LOGIN (the camera demands a login), NORVIK_ERR_REFUSED (a
// SOAP fault or an HTTP error), NORVIK_ERR_ANSWER (an answer that cannot be
// used: unreadable, too large, without a profile).
#pragma once

#include <chrono>
#include <memory>

#include "norvik_backend.h"

namespace velko {
namespace norvik {

constexpr std::chrono::milliseconds kOnvifCheckBudget{8000};

std::shared_ptr<ICameraBackend> MakeOnvifCameraBackend(std::chrono::milliseconds checkBudget = kOnvifCheckBudget);

// The NorvikError for a result of Kestrin or Ambrel (0 stays 0).
int NorvikResultOfOnvif(int onvifResult);

}  // namespace norvik
}  // namespace velko
