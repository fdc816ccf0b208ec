// Where a camera's media service answers. Cameras of the maker serve it at
// the device-service address; others announce an address of its own and
// answer media requests at the device address with something that is no
// usable answer (a SOAP fault, an HTTP error, a header they mark
// mustUnderstand, an empty or foreign answer element). Such an answer asks
// the device service for that address (GetCapabilities, category Media); the
// answer is remembered per device address until the camera stops answering
// there.
#pragma once

#include <string>

#include "OnvifCall.h"

namespace ambrel {

// The remembered media address of a device address, empty when none.
std::string CachedMediaAddress(const std::string& deviceUrl);
void RememberMediaAddress(const std::string& deviceUrl, const std::string& mediaUrl);
void ForgetMediaAddress(const std::string& deviceUrl);

// Asks the device service of the call's address for the media service's
// address, within the call's deadline (time-outs in seconds). True with
// *mediaUrl set (canonical) when the camera announces one that differs from
// the device address, has a form ParseEndpoint accepts and lies on the same
// host; otherwise false with a log line (tag first) saying why.
bool AskMediaAddress(const onvif::Call& call, int timeoutSec, std::string* mediaUrl);

// True for results that mean "not served here": a SOAP fault, an HTTP error
// status, a refused mustUnderstand header, an answer that is not the
// operation's. A demanded login, silence, a passed deadline and an answer
// too large are not.
bool IsRefusal(int result);

// True for results that mean the camera no longer answers at an address:
// no connection, no answer, or HTTP 404 (the address is gone).
bool StoppedAnswering(int result);

}  // namespace ambrel
