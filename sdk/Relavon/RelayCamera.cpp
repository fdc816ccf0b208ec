// The server's camera calls: the RTSP library for the stream. (The ONVIF
// part, describe, comes with the ONVIF libraries.)
#include "RelayServer.h"

namespace relay {

CameraOps OnvifCameraOps() {
  CameraOps ops;
  ops.init = [] { return RTSP_Stream_SDKInit(); };
  ops.open = [](const LiveStreamId* id, RtspStreamCallBack cb, void* user, int* handle) {
    return RTSP_OpenLiveSteam(id, cb, user, handle);
  };
  ops.start = [](int handle) { return RTSP_StartLiveSteam(handle); };
  ops.stop = [](int handle) { return RTSP_StopLiveSteam(handle); };
  ops.close = [](int handle, RtspStreamCallBack cb) { return RTSP_CloseLiveSteam(handle, cb); };
  return ops;
}

}  // namespace relay
