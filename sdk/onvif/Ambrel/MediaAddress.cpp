/*
 * Keeps one process-wide map from a device address to the media service address found for it,
 * behind a mutex so concurrent calls can read and update it. SendMedia reads the map before its
 * first attempt, uses IsRefusal to decide whether a failed answer warrants asking for the media
 * address, and uses StoppedAnswering to decide when to drop a remembered one. AskMediaAddress does
 * the asking: it sends GetCapabilities for the Media category in a context of its own and checks
 * what the camera announces. Its result goes into the map only when every check passes.
 */
#include "MediaAddress.h"

#include <map>
#include <mutex>

#include "soapH.h"

namespace ambrel {

namespace {

std::mutex g_mutex;                           // guards g_media
std::map<std::string, std::string> g_media;  // device address -> media address (both canonical)

}  // namespace

// Returns a copy made under the lock, so the caller's string stays valid even if another thread
// forgets the entry meanwhile.
std::string CachedMediaAddress(const std::string& deviceUrl)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_media.find(deviceUrl);
    return it == g_media.end() ? std::string() : it->second;
}

void RememberMediaAddress(const std::string& deviceUrl, const std::string& mediaUrl)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_media[deviceUrl] = mediaUrl;
}

void ForgetMediaAddress(const std::string& deviceUrl)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_media.erase(deviceUrl);
}

// HTTP statuses 300 to 599 count, along with SOAP faults and kErrMalformed. An answer lacking what
// the call needs is therefore also treated as "not served here".
bool IsRefusal(int result)
{
    return result == SOAP_CLI_FAULT || result == SOAP_SVR_FAULT || result == SOAP_FAULT ||
           result == SOAP_NO_METHOD || result == SOAP_MUSTUNDERSTAND || result == SOAP_VERSIONMISMATCH ||
           result == SOAP_HTTP_ERROR || result == onvif::kErrMalformed || (result >= 300 && result < 600);
}

bool StoppedAnswering(int result)
{
    // 404 is the only HTTP status here; other statuses fall to IsRefusal instead.
    return result == onvif::kErrNoAnswer || result == SOAP_TCP_ERROR || result == 404;
}

bool AskMediaAddress(const onvif::Call& call, int timeoutSec, std::string* mediaUrl)
{
    const char* tag = call.tag();
    const std::string& device = call.endpoint();
    // Uses the device namespace table rather than the call's, and shares the call's deadline so
    // the lookup cannot outlast it.
    struct soap* soap = onvif::NewContext(onvif::kAmbrelDeviceNamespaces, timeoutSec, call.deadline());
    if (soap == nullptr) {
        return false;
    }
    _tds__GetCapabilities req;
    _tds__GetCapabilitiesResponse resp;
    char* category[1] = {soap_strdup(soap, "Media")};
    req.__sizeCategory = 1;
    req.Category = category;
    std::string why;
    const int err = onvif::Outcome(soap, ONVIF_EXCHANGE(soap, device.c_str(), tds, GetCapabilities, &req, &resp), &why);
    std::string announced;
    if (err == SOAP_OK && resp.Capabilities != nullptr && resp.Capabilities->Media != nullptr &&
        resp.Capabilities->Media->XAddr != nullptr) {
        // Copied out before FreeContext, because the response strings belong to the context that
        // is freed next.
        announced = resp.Capabilities->Media->XAddr;
    }
    onvif::FreeContext(soap);
    if (err != SOAP_OK) {
        onvif::DebugOut("[%s] media service address of %s unknown: capability request error[%d] %s\n", tag,
                        device.c_str(), err, why.c_str());
        return false;
    }
    onvif::Endpoint media;
    if (announced.empty()) {
        onvif::DebugOut("[%s] %s announces no other media service address\n", tag, device.c_str());
        return false;
    }
    if (!onvif::ParseEndpoint(announced.c_str(), &media, &why)) {
        onvif::DebugOut("[%s] media service address refused: %s\n", tag, why.c_str());
        return false;
    }
    if (media.canonical == device) {
        onvif::DebugOut("[%s] %s announces no other media service address\n", tag, device.c_str());
        return false;
    }
    // Compares hosts only, so another port or path on the same host is accepted.
    if (media.host != call.parsedEndpoint().host) {
        onvif::DebugOut("[%s] media service address %s refused: not on the host of %s\n", tag,
                        media.canonical.c_str(), device.c_str());
        return false;
    }
    onvif::DebugOut("[%s] media service of %s answers at %s\n", tag, device.c_str(), media.canonical.c_str());
    *mediaUrl = media.canonical;
    return true;
}

}  // namespace ambrel
