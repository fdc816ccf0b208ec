// Fixture for the platform protocol tests: a fake platform server on
// loopback ports, an identity file listing locators, and protocol objects
// pointed at them.
#pragma once

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProtoVNQPlatform.h"
#include "core_test_util.h"
#include "fakeplatform.h"
#include "p2p_identity.h"

namespace platform_test {

constexpr const char* kAccount = "demo";
constexpr const char* kPassword = "demo-pass";

// A fake platform with the demo account and two cameras on free loopback ports.
inline fakeplatform::Config DemoConfig() {
    fakeplatform::Config c;
    c.locatorPort = 0;
    c.deviceLocatorPort = 0;
    c.platformPort = 0;
    c.logPort = 0;
    c.featurePort = 0;
    c.accounts = {{kAccount, kPassword}, {"x", "x-pass"}};
    c.cameras = {{"CAM0001", "PEER-CAM-0001"}, {"CAM0002", "PEER-CAM-0002"}};
    return c;
}

class PlatformFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        std::string error;
        ASSERT_EQ(0, fake.Start(DemoConfig(), &error)) << error;
    }

    std::string IdentityPath() const { return p2p_identity_path(dir.path()); }

    // Writes the identity file with these locator addresses (and, for a
    // device, its identity text).
    void WriteLocators(const std::vector<std::string>& ips, const char* identity = "") {
        P2pIdentity_S r;
        memset(&r, 0, sizeof(r));
        snprintf(r.identity, sizeof(r.identity), "%s", identity);
        memcpy(r.marker, kP2pIdentityMarker, 8);
        r.serverCount = int32_t(ips.size());
        for (size_t i = 0; i < ips.size(); ++i) {
            snprintf(r.servers[i].domain, 64, "locator-%zu", i);
            snprintf(r.servers[i].ip, 16, "%s", ips[i].c_str());
        }
        FILE* f = fopen(IdentityPath().c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(&r, 1, sizeof(r), f);
        fclose(f);
    }

    PlatformProtoOptions Options(uint16_t locatorPort) const {
        PlatformProtoOptions o;
        o.locatorPort = locatorPort;
        // Long enough never to matter on a busy machine; the tests that need
        // a wait to end set a short one for that request alone.
        o.answerTimeoutMs = 30000;
        o.fastLbsTimeoutMs = 30000;
        return o;
    }

    // A protocol object of the client type with the account, started.
    std::unique_ptr<ProtoVNQPlatform> Make(uint32_t type, const char* account, const char* password,
                                           const PlatformProtoOptions& options) {
        P2pInitParam_S p;
        memset(&p, 0, sizeof(p));
        p.type = type;
        snprintf(p.account, sizeof(p.account), "%s", account);
        snprintf(p.password, sizeof(p.password), "%s", password);
        std::unique_ptr<ProtoVNQPlatform> proto(
            new ProtoVNQPlatform(p, nullptr, IdentityPath(), "127.0.0.1", 0xFFFFFFFFu, nullptr, options));
        EXPECT_EQ(0, proto->init(0, 0));
        return proto;
    }

    std::unique_ptr<ProtoVNQPlatform> MakeApp(const char* account = kAccount, const char* password = kPassword) {
        return Make(19, account, password, Options(fake.LocatorPort()));
    }

    core_test::TempDir dir;
    fakeplatform::Server fake;
};

}  // namespace platform_test
