// The calls the device dialogs make of the P2P library and the device
// manager, as functions they are given: Real() binds the libraries; tests
// hand in their own. A call that is not set counts as failed.
//
// Each of them may block for seconds (platform queries, session set-up,
// camera queries): the dialogs make them off the GUI thread.
#pragma once

#include <cstdint>
#include <functional>

#include "devicerecords.h"
#include "p2phandle.h"

struct CameraCalls {
  // The program's P2P client handle; null until the registration has made one.
  std::function<P2pClientHandle()> handle;
  // The camera's P2P identifier for a camera ID into out (64 bytes); negative on failure.
  std::function<int32_t(P2pClientHandle handle, const char* cameraId, char* out)> getDeviceLicense;
  // The session state to a camera (3: up).
  std::function<int32_t(P2pClientHandle handle, const char* peer, uint32_t* status)> getSessionStatus;
  // Brings a session to the camera up: 0, or negative.
  std::function<int32_t(P2pClientHandle handle, const char* peer)> connectPeer;
  // Sends one application message: the bytes sent, or negative.
  std::function<int32_t(P2pClientHandle handle, const char* peer, uint32_t type, const void* body,
                        uint32_t length)>
      deliverMsg;
  // An ONVIF camera's configuration block from its device service address: 0, or the error.
  std::function<int(const char* serviceAddr, DevConfig_s* config)> getDevConfig;

  static CameraCalls Real();
};

// The session state that means "up".
constexpr uint32_t kSessionUp = 3;
