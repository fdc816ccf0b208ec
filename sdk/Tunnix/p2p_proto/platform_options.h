// Settings of the platform protocol object. The defaults are the platform's
// own values; tests shorten the waits and point the ports at their fake
// platform server, and a clock can be handed in so that the device role's
// twelve-hour renewal is tested without waiting.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

// One entry of the static locator list, tried when the identity file's
// locators fail: a host name and its last known IPv4 address.
struct PlatformStaticLocator {
    std::string host;
    std::string ip;
};

struct PlatformProtoOptions {
    uint16_t locatorPort = 0;          // 0: 8811 in the device role, 8812 for application clients
    // The local UDP socket binds the first free port of this range (the
    // environment's TUNNIX_LOCAL_PORTS replaces it while it is this default).
    uint16_t localPortFirst = 30008;
    uint16_t localPortLast = 30048;
    uint32_t answerTimeoutMs = 4000;   // wait of one request for its answer
    uint32_t fastLbsTimeoutMs = 5000;  // wait of the locator race for its first answer
    uint32_t timerPeriodMs = 5000;     // device role: how often the renewal check runs
    uint32_t renewAfterSec = 43201;    // device role: age of a registration that must be renewed
    uint16_t logServerPort = 8845;     // the platform's log server (TCP), on the platform server's host
    uint32_t featureTimeoutMs = 6000;  // send and receive waits of the feature server exchange (TCP)
    std::string defaultServer;         // IPv4 address of the default platform server (account creation)
    std::vector<PlatformStaticLocator> staticLocators;
    // Seconds since 1970; null: the system's clock.
    std::function<int64_t()> wallClock;
};
