#include <gtest/gtest.h>

#include "p2p_client_sdk.h"
#include "p2p_runtime.h"

namespace {

// The program hands its settings to the library through Set_Option; clients
// created afterwards read them from the runtime.
TEST(CoreOptions, PlatformServerSettingsReachTheRuntime) {
    const P2pLibSettings saved = P2pRuntime::Instance().Settings();
    EXPECT_EQ(P2P_Client_SDK_Set_Option("platform_host", "platform.example"), 0);
    EXPECT_EQ(P2P_Client_SDK_Set_Option("platform_ip", "192.0.2.7"), 0);
    const P2pLibSettings now = P2pRuntime::Instance().Settings();
    EXPECT_EQ(now.platformHost, "platform.example");
    EXPECT_EQ(now.platformIp, "192.0.2.7");
    EXPECT_EQ(now.platformPort, saved.platformPort);  // the rest is left alone
    P2pRuntime::Instance().SetSettings(saved);
}

TEST(CoreOptions, LocatorPortIsANumberInRange) {
    const P2pLibSettings saved = P2pRuntime::Instance().Settings();
    EXPECT_EQ(P2P_Client_SDK_Set_Option("locator_port", "18812"), 0);
    EXPECT_EQ(P2pRuntime::Instance().Settings().platform.locatorPort, 18812);
    for (const char* bad : {"", "70000", "-1", "12ab"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(P2P_Client_SDK_Set_Option("locator_port", bad), P2P_ERR_INVALID_PARAM);
    }
    EXPECT_EQ(P2pRuntime::Instance().Settings().platform.locatorPort, 18812);
    P2pRuntime::Instance().SetSettings(saved);
}

TEST(CoreOptions, UnknownNamesAndNullArgumentsAreRefused) {
    EXPECT_EQ(P2P_Client_SDK_Set_Option("no_such_option", "x"), P2P_ERR_INVALID_PARAM);
    EXPECT_EQ(P2P_Client_SDK_Set_Option(nullptr, "x"), P2P_ERR_INVALID_PARAM);
    EXPECT_EQ(P2P_Client_SDK_Set_Option("platform_host", nullptr), P2P_ERR_INVALID_PARAM);
}

}  // namespace
