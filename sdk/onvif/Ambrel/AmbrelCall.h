// Ambrel's side of the call skeleton: its tag, its namespace table, and the
// request helper that finds the camera's media service address.
#pragma once

#include <string>

#include "MediaAddress.h"
#include "OnvifCall.h"
#include "soapH.h"

namespace ambrel {

constexpr const char* kTag = "ONVIF MEDIA";

class ACall : public onvif::Call {
public:
    explicit ACall(const char* name) : onvif::Call(kTag, name, onvif::kAmbrelNamespaces) {}
    bool BadUrl(const char* url) const { return url == nullptr || *url == '\0'; }
    int RefuseUrl() { return Refuse("[%s] Param [devserviceurl] is null or empty\n"); }
};

inline bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// Sends one media request: `attempt(soap, endpoint)` builds the request in
// the context and makes the generated call. The endpoint is the remembered
// media address of the device, else the device address; a refusal at the
// device address looks the media address up once and repeats the request
// there. Returns the SOAP error of the last attempt (0 on success) without
// writing any line; nothing of the answer is used on failure.
template <class Attempt>
int SendMedia(onvif::Call& call, const char* deviceUrl, int timeoutSec, Attempt attempt)
{
    const std::string device = deviceUrl;
    const std::string cached = CachedMediaAddress(device);
    struct soap* soap = call.Open(timeoutSec);
    if (soap == nullptr) {
        return SOAP_EOM;
    }
    int err = attempt(soap, cached.empty() ? deviceUrl : cached.c_str());
    if (err == SOAP_OK) {
        return SOAP_OK;
    }
    if (!cached.empty()) {
        // The camera stopped answering at its media address: start over with
        // the device address next time.
        ForgetMediaAddress(device);
        return err;
    }
    std::string media;
    if (!IsRefusal(err) || !AskMediaAddress(call.tag(), device, timeoutSec, &media)) {
        return err;
    }
    RememberMediaAddress(device, media);
    soap = call.Reopen(timeoutSec);
    if (soap == nullptr) {
        return SOAP_EOM;
    }
    err = attempt(soap, media.c_str());
    if (err != SOAP_OK) {
        ForgetMediaAddress(device);
    }
    return err;
}

}  // namespace ambrel
