// The server's camera calls: the ONVIF device and media services for the
// stream's address (Kestrin, Ambrel), the RTSP library for the stream
// (Streva).
#include <atomic>
#include <cstring>

#include "ONVIF_CONFIG_SDK.h"
#include "ONVIF_MEDIA_SDK.h"
#include "OnvifCall.h"
#include "RelayLog.h"
#include "RelayServer.h"

namespace relay {

namespace {

// Device information (for the manufacturer), the first media profile (its
// video encoder's size and frame-rate limit) and the stream URI of `channel`
// on that profile.
int DescribeOnvifStream(const std::string& url, int channel, std::chrono::milliseconds budget,
                        const std::atomic<bool>& stop, CameraStream* out) {
  // The four calls end within the budget together, whatever the camera
  // does; nothing more is asked once the server stops.
  onvif::DeadlineScope deadline(budget);
  constexpr int kStopped = -1;
  if (stop) return kStopped;
  OnvifDevInfo info{};
  int rc = ONVIF_CONFIG_SDK_GetDeviceInformation(url.c_str(), &info);
  if (rc != 0) {
    Log("[CServer] ONVIF_CONFIG_SDK_GetDeviceInformation failed.\n");
    return rc;
  }
  if (stop) return kStopped;
  OnvifProfilesInfo profiles{};
  rc = ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &profiles);
  if (rc != 0) {
    Log("[CServer] ONVIF_MEDIA_SDK_GetProfiles failed.\n");
    return rc;
  }
  std::string token;
  if (profiles.count > 0 && profiles.profiles != nullptr) {
    token.assign(profiles.profiles[0].token, strnlen(profiles.profiles[0].token, sizeof profiles.profiles[0].token));
  }
  ONVIF_MEDIA_SDK_FreeMemory(profiles.profiles);

  if (stop) return kStopped;
  OnvifProfileInfo profile{};
  rc = ONVIF_MEDIA_SDK_GetProfile(url.c_str(), token.c_str(), &profile);
  if (rc != 0) {
    Log("[CServer] ONVIF_MEDIA_SDK_GetProfile failed.\n");
    return rc;
  }
  out->width = profile.videoEncoder.width;
  out->height = profile.videoEncoder.height;
  out->frame_rate = profile.videoEncoder.frameRateLimit;

  if (stop) return kStopped;
  OnvifStreamParam param{};
  CopyText(param.deviceBrand, sizeof param.deviceBrand,
           std::string(info.manufacturer, strnlen(info.manufacturer, sizeof info.manufacturer)));
  CopyText(param.profileToken, sizeof param.profileToken, token);
  param.mode = 1;  // live
  param.index = channel;
  param.stream = 0;    // RTP unicast: the relay is the stream's only receiver
  param.protocol = 0;  // RTP over UDP, as the RTSP library plays it
  OnvifStreamUriInfo uri{};
  rc = ONVIF_MEDIA_SDK_GetStreamUri(url.c_str(), &param, &uri);
  if (rc != 0) {
    out->failed_at = CameraStep::kChannel;
    Log("[CServer] ONVIF_MEDIA_SDK_GetStreamUri failed.\n");
    return rc;
  }
  out->uri.assign(uri.uri, strnlen(uri.uri, sizeof uri.uri));
  return 0;
}

}  // namespace

bool SaysCameraDown(CameraStep step, int result) {
  if (result == 0) return false;
  // The RTSP server cannot be reached, or gives no answer: down. A status
  // it answers (RTSP_ERR_REFUSED: a path it does not have, a login it
  // wants, a service it cannot give for that path) is the request's.
  if (step == CameraStep::kRtsp) return result == RTSP_ERR_CONNECT || result == RTSP_ERR_DESCRIBE;
  // Nothing reached the camera, or nothing (whole) came back in time.
  if (result == onvif::kErrNoAnswer || result == onvif::kErrDeadline || result == SOAP_TCP_ERROR) return true;
  // The camera failed as a server at a question every request asks alike;
  // the same fault about one channel is that channel's answer.
  const bool server_fault = result == SOAP_SVR_FAULT || (result >= 500 && result < 600);
  return server_fault && step == CameraStep::kDevice;
}

bool IsServiceOf(const std::string& url, const std::string& ip) {
  onvif::Endpoint endpoint;
  std::string why;
  if (!onvif::ParseEndpoint(url.c_str(), &endpoint, &why)) {
    Log("[CServer] service address %s cannot be used: %s\n", url.c_str(), why.c_str());
    return false;
  }
  return endpoint.host == ip;
}

CameraOps OnvifCameraOps(std::chrono::milliseconds budget) {
  CameraOps ops;
  ops.describe = [budget](const std::string& url, int channel, const std::atomic<bool>& stop, CameraStream* out) {
    return DescribeOnvifStream(url, channel, budget, stop, out);
  };
  ops.init = [] { return RTSP_Stream_SDKInit(); };
  ops.open = [](const LiveStreamId* id, RtspStreamCallBack cb, void* user, int* handle) {
    return RTSP_OpenLiveSteam(id, cb, user, handle);
  };
  ops.start = [](int handle) { return RTSP_StartLiveSteam(handle); };
  ops.stop = [](int handle) { return RTSP_StopLiveSteam(handle); };
  ops.close = [](int handle, RtspStreamCallBack cb) { return RTSP_CloseLiveSteam(handle, cb); };
  ops.status = [](int handle, int* status) { return RTSP_GetSteamStatus(handle, status, 0); };
  return ops;
}

}  // namespace relay
