#include "norvik_onvif.h"

#include <cstring>

#include "ONVIF_CONFIG_SDK.h"
#include "ONVIF_MEDIA_SDK.h"

namespace velko {
namespace norvik {

namespace {

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

class OnvifCameraBackend : public ICameraBackend {
public:
    int QueryConfig(const std::string& serviceAddr, CameraConfig* out) override
    {
        OnvifProfilesInfo profiles{};
        if (ONVIF_MEDIA_SDK_GetProfiles(serviceAddr.c_str(), &profiles) != 0) {
            return NORVIK_ERR_UNREACHABLE;
        }
        std::string token;
        if (profiles.count > 0) {
            token = Field(profiles.profiles[0].token, sizeof profiles.profiles[0].token);
        }
        ONVIF_MEDIA_SDK_FreeMemory(profiles.profiles);
        OnvifDevInfo info{};
        if (ONVIF_CONFIG_SDK_GetDeviceInformation(serviceAddr.c_str(), &info) != 0) {
            return NORVIK_ERR_UNREACHABLE;
        }
        out->profileToken = token;
        out->model = Field(info.model, sizeof info.model);
        out->manufacturer = Field(info.manufacturer, sizeof info.manufacturer);
        return NORVIK_OK;
    }

    int QueryStreamUri(const StreamRequest& request, StreamAnswer* out) override
    {
        OnvifStreamParam param{};
        std::strncpy(param.deviceBrand, request.brand.c_str(), sizeof param.deviceBrand - 1);
        std::strncpy(param.profileToken, request.profileToken.c_str(), sizeof param.profileToken - 1);
        param.mode = request.mode;
        param.index = request.channel;
        param.stream = 0;    // RTP unicast
        param.protocol = 0;  // RTP over UDP, set up by RTSP
        OnvifStreamUriInfo uri{};
        if (ONVIF_MEDIA_SDK_GetStreamUri(request.serviceAddr.c_str(), &param, &uri) != 0) {
            return NORVIK_ERR_UNREACHABLE;
        }
        StreamAnswer answer;
        answer.uri = Field(uri.uri, sizeof uri.uri);
        // The size and frame rate are a help, not a must: a camera that does
        // not tell them still gives its stream.
        OnvifProfileInfo profile{};
        if (!request.profileToken.empty() &&
            ONVIF_MEDIA_SDK_GetProfile(request.serviceAddr.c_str(), request.profileToken.c_str(), &profile) == 0) {
            answer.info.nWidth = profile.videoEncoder.width;
            answer.info.nHeight = profile.videoEncoder.height;
            answer.info.nFrameRate = profile.videoEncoder.frameRateLimit;
        }
        *out = answer;
        return NORVIK_OK;
    }
};

}  // namespace

std::shared_ptr<ICameraBackend> MakeOnvifCameraBackend() { return std::make_shared<OnvifCameraBackend>(); }

}  // namespace norvik
}  // namespace velko
