// Where a camera's media service answers. Cameras of the maker serve it at
// the device-service address; others announce an address of its own and
// refuse media requests at the device address. The first refused request
// asks the device service for that address (GetCapabilities, category
// Media); the answer is remembered per device address until a request there
// fails.
#pragma once

#include <string>

namespace ambrel {

// The remembered media address of a device address, empty when none.
std::string CachedMediaAddress(const std::string& deviceUrl);
void RememberMediaAddress(const std::string& deviceUrl, const std::string& mediaUrl);
void ForgetMediaAddress(const std::string& deviceUrl);

// Asks the device service for the media service's address (time-out in
// seconds). True with *mediaUrl set when the camera announces one that
// differs from the device address and lies on the same host; otherwise false
// with a log line (tag first) saying why.
bool AskMediaAddress(const char* tag, const std::string& deviceUrl, int timeoutSec, std::string* mediaUrl);

// The host part of an http(s) address ("[::1]" keeps its brackets), lower
// case; empty when the text is no such address.
std::string UrlHost(const std::string& url);

// True for failures that mean "not served here": a SOAP fault or an HTTP
// error status.
bool IsRefusal(int soapError);

}  // namespace ambrel
