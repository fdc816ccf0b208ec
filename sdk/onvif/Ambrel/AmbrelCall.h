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
};

inline bool Empty(const char* s) { return s == nullptr || *s == '\0'; }

// What an attempt returns for an answer that is usable but empty at the
// device address (GetProfiles without a profile): the media address is
// asked for; when there is none, the answer stands.
constexpr int kEmptyAtDevice = -100;

// Sends one media request: `attempt(soap, endpoint)` builds the request in
// the context, makes the exchange and checks that the answer holds what the
// call exists for. The endpoint is the remembered media address of the
// device, else the device address; an answer at the device address that is
// not a usable one (IsRefusal) looks the media address up once and repeats
// the request there. A remembered address is forgotten when the camera stops
// answering there. Returns the outcome of the last attempt (0 on success)
// without writing any line; nothing of the answer is used on failure.
template <class Attempt>
int SendMedia(onvif::Call& call, int timeoutSec, Attempt attempt)
{
    const std::string& device = call.endpoint();
    const std::string cached = CachedMediaAddress(device);
    struct soap* soap = call.Open(timeoutSec);
    if (soap == nullptr) {
        return SOAP_EOM;
    }
    const int first = attempt(soap, cached.empty() ? device.c_str() : cached.c_str());
    const bool emptyHere = first == kEmptyAtDevice;
    int err = emptyHere ? SOAP_OK : call.Result(first);
    if (err == SOAP_OK && !emptyHere) {
        return SOAP_OK;
    }
    if (!cached.empty()) {
        if (StoppedAnswering(err)) {
            onvif::DebugOut("[%s] media service address %s forgotten: the camera stopped answering there\n",
                            call.tag(), cached.c_str());
            ForgetMediaAddress(device);
        }
        return err;
    }
    std::string media;
    if ((!emptyHere && !IsRefusal(err)) || !AskMediaAddress(call, timeoutSec, &media)) {
        return err;
    }
    RememberMediaAddress(device, media);
    soap = call.Reopen(timeoutSec);
    if (soap == nullptr) {
        return SOAP_EOM;
    }
    const int second = attempt(soap, media.c_str());
    err = second == kEmptyAtDevice ? SOAP_OK : call.Result(second);
    if (StoppedAnswering(err)) {
        ForgetMediaAddress(device);
    }
    return err;
}

}  // namespace ambrel
