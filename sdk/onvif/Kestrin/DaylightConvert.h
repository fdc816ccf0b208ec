// The daylight-saving converters with the current time injected, so that
// tests pick the year. The exports pass the real clock.
#pragma once

#include <time.h>

#include "ONVIF_CONFIG_SDK.h"

namespace kestrin {

int WeekDaylightToDate(const WeekDaylightRule& rule, time_t* out, time_t now);

}  // namespace kestrin
