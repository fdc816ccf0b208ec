// Start-up and clean-up of the event library, in the order callers use them.
#include <gtest/gtest.h>

#include "alertis.h"

namespace {

TEST(Alertis, StartsOnceForOneAddressAndAgainAfterCleanup) {
  const struct {
    const char* what;
    bool cleanup;  // Cleanup instead of Startup
    const char* ip;
    int expected;
  } steps[] = {
      {"clean-up before any start-up", true, nullptr, ALERTIS_OK},
      {"not an address", false, "camera.local", ALERTIS_ERR_PARAM},
      {"an address with a port", false, "192.168.1.5:80", ALERTIS_ERR_PARAM},
      {"start-up", false, "127.0.0.1", ALERTIS_OK},
      {"the same address again", false, "127.0.0.1", ALERTIS_OK},
      {"another address while started", false, "192.168.1.5", ALERTIS_ERR_STATE},
      {"clean-up", true, nullptr, ALERTIS_OK},
      {"another address after clean-up", false, "192.168.1.5", ALERTIS_OK},
      {"clean-up", true, nullptr, ALERTIS_OK},
      {"any address", false, "", ALERTIS_OK},
      {"clean-up", true, nullptr, ALERTIS_OK},
  };
  for (const auto& s : steps) {
    int rc = s.cleanup ? ONVIF_EVENT_SDK_Cleanup() : ONVIF_EVENT_SDK_Startup(s.ip);
    EXPECT_EQ(rc, s.expected) << s.what;
  }
}

}  // namespace
