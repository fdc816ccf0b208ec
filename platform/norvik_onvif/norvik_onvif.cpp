/*
 * Puts the device manager's camera queries on the ONVIF client libraries. Each query opens a
 * deadline scope for the backend's budget, makes its Kestrin and Ambrel calls, and turns any
 * non-zero library result into a NorvikError through NorvikResultOfOnvif. The caller's output is
 * written only when every required call succeeded, so a failed query leaves it as it was. The
 * stream-URI query treats the profile's encoder size and frame rate as optional extras after the
 * URI itself.
 */
#include "norvik_onvif.h"

#include <cstring>

#include "ONVIF_CONFIG_SDK.h"
#include "ONVIF_MEDIA_SDK.h"
#include "OnvifCall.h"

namespace velko {
namespace norvik {

namespace {

// Bounded by `size`, so a fixed array that fills up without a terminating NUL still yields at most
// `size` characters.
std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

class OnvifCameraBackend : public ICameraBackend {
public:
    // `budget` is the limit that each query's deadline scope applies to all of that query's
    // requests together.
    explicit OnvifCameraBackend(std::chrono::milliseconds budget) : budget_(budget) {}

    int QueryConfig(const std::string& serviceAddr, CameraConfig* out) override
    {
        // Both requests together end within the check's budget.
        onvif::DeadlineScope scope(budget_);
        OnvifProfilesInfo profiles{};
        // Only the first profile is used; its token becomes the profile token that the stream-URI
        // query is later asked with.
        int rc = ONVIF_MEDIA_SDK_GetProfiles(serviceAddr.c_str(), &profiles);
        if (rc != 0) {
            return NorvikResultOfOnvif(rc);
        }
        std::string token;
        if (profiles.count > 0) {
            token = Field(profiles.profiles[0].token, sizeof profiles.profiles[0].token);
        }
        ONVIF_MEDIA_SDK_FreeMemory(profiles.profiles);
        if (token.empty()) {
            // A camera without a media profile has no stream to offer.
            return NORVIK_ERR_ANSWER;
        }
        OnvifDevInfo info{};
        rc = ONVIF_CONFIG_SDK_GetDeviceInformation(serviceAddr.c_str(), &info);
        if (rc != 0) {
            return NorvikResultOfOnvif(rc);
        }
        // All three fields are written together and only here, after both requests succeeded.
        out->profileToken = token;
        out->model = Field(info.model, sizeof info.model);
        out->manufacturer = Field(info.manufacturer, sizeof info.manufacturer);
        return NORVIK_OK;
    }

    int QueryStreamUri(const StreamRequest& request, StreamAnswer* out) override
    {
        onvif::DeadlineScope scope(budget_);
        OnvifStreamParam param{};
        // Copying at most size-1 bytes into the zeroed struct keeps each field NUL-terminated; a
        // longer brand or token is cut short.
        std::strncpy(param.deviceBrand, request.brand.c_str(), sizeof param.deviceBrand - 1);
        std::strncpy(param.profileToken, request.profileToken.c_str(), sizeof param.profileToken - 1);
        param.mode = request.mode;
        param.index = request.channel;
        param.stream = 0;    // RTP unicast
        param.protocol = 0;  // RTP over UDP, set up by RTSP
        OnvifStreamUriInfo uri{};
        const int rc = ONVIF_MEDIA_SDK_GetStreamUri(request.serviceAddr.c_str(), &param, &uri);
        if (rc != 0) {
            return NorvikResultOfOnvif(rc);
        }
        StreamAnswer answer;
        answer.uri = Field(uri.uri, sizeof uri.uri);
        // The size and frame rate are a help, not a must: a camera that does
        // not tell them still gives its stream.
        OnvifProfileInfo profile{};
        // An empty token skips the extra request, and a failure of GetProfile is ignored; either
        // way the size and frame rate stay zero.
        if (!request.profileToken.empty() &&
            ONVIF_MEDIA_SDK_GetProfile(request.serviceAddr.c_str(), request.profileToken.c_str(), &profile) == 0) {
            answer.info.nWidth = profile.videoEncoder.width;
            answer.info.nHeight = profile.videoEncoder.height;
            answer.info.nFrameRate = profile.videoEncoder.frameRateLimit;
        }
        *out = answer;
        return NORVIK_OK;
    }

private:
    std::chrono::milliseconds budget_;
};

}  // namespace

int NorvikResultOfOnvif(int rc)
{
    switch (rc) {
    case 0:
        return NORVIK_OK;
    case -1:
        // Result -1 is the one code mapped to a parameter error, not to a network error.
        return NORVIK_ERR_PARAM;  // an address the libraries refuse to use
    case ONVIF_ERR_NO_ANSWER:
    case ONVIF_ERR_DEADLINE:
    case SOAP_TCP_ERROR:
        return NORVIK_ERR_UNREACHABLE;
    case ONVIF_ERR_NOT_AUTHORIZED:
        return NORVIK_ERR_LOGIN;
    case ONVIF_ERR_TOO_LARGE:
    case ONVIF_ERR_MALFORMED:
    case SOAP_MUSTUNDERSTAND:
        return NORVIK_ERR_ANSWER;
    default:
        break;
    }
    // Faults and HTTP failures, including any result from 300 to 599, mean the camera answered and
    // said no. Example: 401 is 401, so it falls in that range and yields NORVIK_ERR_REFUSED.
    if (rc == SOAP_CLI_FAULT || rc == SOAP_SVR_FAULT || rc == SOAP_FAULT || rc == SOAP_NO_METHOD ||
        rc == SOAP_HTTP_ERROR || (rc >= 300 && rc < 600)) {
        return NORVIK_ERR_REFUSED;
    }
    // Any result not listed above counts as the camera being unreachable.
    return NORVIK_ERR_UNREACHABLE;
}

std::shared_ptr<ICameraBackend> MakeOnvifCameraBackend(std::chrono::milliseconds checkBudget)
{
    return std::make_shared<OnvifCameraBackend>(checkBudget);
}

}  // namespace norvik
}  // namespace velko
