#include "MediaAddress.h"

#include <cctype>
#include <map>
#include <mutex>

#include "OnvifCall.h"
#include "soapH.h"

namespace ambrel {

namespace {

std::mutex g_mutex;                           // guards g_media
std::map<std::string, std::string> g_media;  // device address -> media address

}  // namespace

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

std::string UrlHost(const std::string& url)
{
    std::string lower;
    for (char c : url) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    size_t start;
    if (lower.compare(0, 7, "http://") == 0) {
        start = 7;
    } else if (lower.compare(0, 8, "https://") == 0) {
        start = 8;
    } else {
        return {};
    }
    size_t end = lower.find_first_of("/?#", start);
    std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

bool IsRefusal(int soapError)
{
    return soapError == SOAP_CLI_FAULT || soapError == SOAP_SVR_FAULT || soapError == SOAP_FAULT ||
           soapError == SOAP_NO_METHOD || soapError == SOAP_HTTP_ERROR || (soapError >= 300 && soapError < 600);
}

bool AskMediaAddress(const char* tag, const std::string& deviceUrl, int timeoutSec, std::string* mediaUrl)
{
    struct soap* soap = onvif::NewContext(onvif::kAmbrelDeviceNamespaces, timeoutSec);
    if (soap == nullptr) {
        return false;
    }
    _tds__GetCapabilities req;
    _tds__GetCapabilitiesResponse resp;
    char* category[1] = {soap_strdup(soap, "Media")};
    req.__sizeCategory = 1;
    req.Category = category;
    const int err = soap_call___tds__GetCapabilities(soap, deviceUrl.c_str(), nullptr, &req, &resp);
    std::string announced;
    if (err == SOAP_OK && resp.Capabilities != nullptr && resp.Capabilities->Media != nullptr &&
        resp.Capabilities->Media->XAddr != nullptr) {
        announced = resp.Capabilities->Media->XAddr;
    }
    onvif::FreeContext(soap);
    if (err != SOAP_OK) {
        onvif::DebugOut("[%s] media service address of %s unknown: capability request error[%d]\n", tag,
                        deviceUrl.c_str(), err);
        return false;
    }
    if (announced.empty() || announced == deviceUrl) {
        onvif::DebugOut("[%s] %s announces no other media service address\n", tag, deviceUrl.c_str());
        return false;
    }
    const std::string host = UrlHost(deviceUrl);
    if (host.empty() || UrlHost(announced) != host) {
        onvif::DebugOut("[%s] media service address %s refused: not on the host of %s\n", tag, announced.c_str(),
                        deviceUrl.c_str());
        return false;
    }
    onvif::DebugOut("[%s] media service of %s answers at %s\n", tag, deviceUrl.c_str(), announced.c_str());
    *mediaUrl = announced;
    return true;
}

}  // namespace ambrel
