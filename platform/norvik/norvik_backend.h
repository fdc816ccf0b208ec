// The camera backend of the device manager: how SDK_NORVIK_GetDevConfig and
// SDK_NORVIK_GetStreamUri reach an ONVIF camera.
//
// Norvik itself knows no ONVIF. It turns the two calls into the plain
// requests below, hands them to the installed backend and packs the answers
// into its records (checking that every text fits). Until a backend is
// installed, both calls answer NORVIK_ERR_UNREACHABLE.
//
// A backend built on the ONVIF client libraries answers QueryConfig with the
// first media profile's token and the device information's model and
// manufacturer, and QueryStreamUri with the profile's stream URI and its video
// encoder's size and frame rate. The program installs it at start-up, before
// its probe thread runs; tests install fakes.
#pragma once

#include <memory>
#include <string>

#include "norvik.h"

namespace velko {
namespace norvik {

struct CameraConfig {
  std::string profileToken;  // at most 63 bytes
  std::string model;         // at most 63 bytes
  std::string manufacturer;  // at most 63 bytes
};

struct StreamRequest {
  std::string serviceAddr;   // the camera's device service address
  std::string brand;         // the manufacturer as CameraConfig gave it (at most 31 bytes)
  std::string profileToken;  // as CameraConfig gave it
  int channel = 0;           // stream index
  int mode = 1;              // 1: a live stream
  int transport = 0;         // 0: RTSP with RTP over UDP
};

struct StreamAnswer {
  std::string uri;           // at most NORVIK_URL_SIZE - 1 bytes, no spaces or control characters
  StreamUriInfo_s info{};    // zero where unknown
};

class ICameraBackend {
 public:
  virtual ~ICameraBackend() = default;
  // Both block until the camera answers or gives up; they run on the
  // caller's thread (the GUI thread, the probe thread, a recorder), possibly
  // on several at once, and never under Norvik's lock. They return 0, or a
  // NorvikError (NORVIK_ERR_UNREACHABLE when the camera did not answer).
  virtual int QueryConfig(const std::string& serviceAddr, CameraConfig* out) = 0;
  virtual int QueryStreamUri(const StreamRequest& request, StreamAnswer* out) = 0;
};

// Installs the backend for the whole process and returns the one it
// replaces; null puts back the default that answers "unreachable". A call
// already inside the old backend finishes with it.
std::shared_ptr<ICameraBackend> SetCameraBackend(std::shared_ptr<ICameraBackend> backend);

}  // namespace norvik
}  // namespace velko
