// Norvik's configuration and stream-URI queries answered by the ONVIF test
// device through Kestrin and Ambrel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "OnvifTestDevice.h"
#include "norvik.h"
#include "norvik_onvif.h"

namespace {

// Runs each test twice: once with the media service at the device address (false) and once at a
// separate address (true).
class NorvikOnvif : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        onvif_test::OnvifTestDevice::Options opt;
        opt.separateMedia = GetParam();
        opt.streamUri = "rtsp://127.0.0.1:8554/live/1-1";
        ASSERT_TRUE(device.Start(opt));
        // Installs the ONVIF backend with its default budget and keeps the previous one, so that
        // TearDown can put it back for the tests that follow.
        previous = velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    }
    void TearDown() override { velko::norvik::SetCameraBackend(previous); }

    onvif_test::OnvifTestDevice device;
    std::shared_ptr<velko::norvik::ICameraBackend> previous;
};

TEST_P(NorvikOnvif, ConfigurationAndStreamUriComeFromTheCamera)
{
    DevConfig_s cfg{};
    ASSERT_EQ(NORVIK_OK, SDK_NORVIK_GetDevConfig(device.deviceUrl().c_str(), &cfg));
    // szCfgText1 holds the profile token, szCfgText2 the model and szCfgText3 the manufacturer, as
    // the backend's CameraConfig maps onto DevConfig_s.
    EXPECT_STREQ("MainStreamToken", cfg.szCfgText1);
    EXPECT_STREQ("VK-100", cfg.szCfgText2);
    EXPECT_STREQ("Velko", cfg.szCfgText3);

    StreamUriParam_s param{};
    std::strcpy(param.szAddr, device.deviceUrl().c_str());
    // The manufacturer from the configuration query is passed back as the brand, just as a caller
    // of the two queries would pass it.
    std::strcpy(param.szBrand, cfg.szCfgText3);
    std::strcpy(param.szProfileToken, cfg.szCfgText1);
    param.nMode = 1;
    StreamUriInfo_s info{};
    char url[NORVIK_URL_SIZE] = "";
    ASSERT_EQ(NORVIK_OK, SDK_NORVIK_GetStreamUri(param, &info, url));
    EXPECT_STREQ("rtsp://127.0.0.1:8554/live/1-1", url);
    // These come from the optional GetProfile request; the URI check above would still pass if
    // that request failed.
    EXPECT_EQ(1280, info.nWidth);
    EXPECT_EQ(720, info.nHeight);
    EXPECT_EQ(25, info.nFrameRate);
    // The maker's brand asks for the live stream of the profile.
    bool asked = false;
    for (const auto& r : device.Requests()) {
        // Searches the device's log of received requests for a GetStreamUri whose body carries the
        // token together with "live".
        asked = asked || (r.op == "GetStreamUri" && r.body.find("MainStreamToken,live,0") != std::string::npos);
    }
    EXPECT_TRUE(asked);
}

TEST_P(NorvikOnvif, ACameraThatDoesNotAnswerIsUnreachable)
{
    const std::string gone = device.deviceUrl();
    device.Stop();
    DevConfig_s cfg;
    std::memset(&cfg, 0x5A, sizeof cfg);
    EXPECT_EQ(NORVIK_ERR_UNREACHABLE, SDK_NORVIK_GetDevConfig(gone.c_str(), &cfg));
    EXPECT_EQ(0x5A, cfg.szCfgText1[0]);
    StreamUriParam_s param{};
    std::strcpy(param.szAddr, gone.c_str());
    std::strcpy(param.szBrand, "Velko");
    std::strcpy(param.szProfileToken, "MainStreamToken");
    StreamUriInfo_s info{};
    // A non-empty starting value shows that the URL buffer is left as it was on failure.
    char url[NORVIK_URL_SIZE] = "kept";
    EXPECT_EQ(NORVIK_ERR_UNREACHABLE, SDK_NORVIK_GetStreamUri(param, &info, url));
    EXPECT_STREQ("kept", url);
}

// Names the instances "OneAddress" and "SeparateMedia" after the parameter, not after its index.
INSTANTIATE_TEST_SUITE_P(MediaAddress, NorvikOnvif, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "SeparateMedia" : "OneAddress"; });

// The check of a camera (the configuration query) against cameras of other
// makers: each is taken or refused with the reason that tells the user what
// happened, and none holds the check beyond its budget.
TEST(NorvikOnvifCheck, CamerasOfOtherMakersAreTakenOrRefusedInTime)
{
    using Quirks = onvif_test::Quirks;
    // One camera behaviour: `code` is the result the check must give, and `silent` holds
    // GetProfiles unanswered.
    struct Mode {
        const char* name;
        bool separate;
        Quirks quirks;
        const char* fault;  // an operation answered with a SOAP fault
        bool silent;
        int code;
    };
    // Builds a Quirks value by letting the given lambda set the fields of a default one, so each
    // row sets only the quirk it tests.
    auto q = [](auto set) {
        Quirks k;
        set(k);
        return k;
    };
    // Some rows must end within the budget with UNREACHABLE: answers dripped at 200 ms, and a held
    // GetProfiles. The 300 MiB answer must end with ANSWER instead.
    const Mode modes[] = {
        {"plain", false, {}, nullptr, false, NORVIK_OK},
        {"addressing headers", false, q([](Quirks& k) { k.wsaHeaders = true; }), nullptr, false, NORVIK_OK},
        {"media elsewhere, addressing headers", true, q([](Quirks& k) { k.wsaHeaders = true; }), nullptr, false,
         NORVIK_OK},
        {"empty answers at the device address", false, q([](Quirks& k) { k.emptyAnswers = true; }), nullptr, false,
         NORVIK_OK},
        {"login demanded", false, q([](Quirks& k) { k.demandLogin = true; }), nullptr, false, NORVIK_ERR_LOGIN},
        {"dripped answers", false, q([](Quirks& k) { k.dripMs = 200; }), nullptr, false, NORVIK_ERR_UNREACHABLE},
        {"huge answers", false, q([](Quirks& k) { k.hugeBytes = size_t{300} << 20; }), nullptr, false,
         NORVIK_ERR_ANSWER},
        {"silent", false, {}, nullptr, true, NORVIK_ERR_UNREACHABLE},
        {"profiles refused", false, {}, "GetProfiles", false, NORVIK_ERR_REFUSED},
    };
    // One backend with the default budget serves every row; a new device is started for each row
    // inside the loop.
    auto previous = velko::norvik::SetCameraBackend(velko::norvik::MakeOnvifCameraBackend());
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        onvif_test::OnvifTestDevice d;
        onvif_test::OnvifTestDevice::Options opt;
        opt.separateMedia = m.separate;
        opt.quirks = m.quirks;
        ASSERT_TRUE(d.Start(opt));
        if (m.fault) {
            d.SetFaults({m.fault});
        }
        if (m.silent) {
            d.Hold("GetProfiles");
        }
        DevConfig_s cfg;
        std::memset(&cfg, 0x5A, sizeof cfg);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m.code, SDK_NORVIK_GetDevConfig(d.deviceUrl().c_str(), &cfg));
        const auto took = std::chrono::steady_clock::now() - start;
        // Released only after the time is taken, so the measured time covers just the check.
        d.ReleaseHeld();
        // Allows 5 s beyond the default budget for start-up and scheduling; a check that waited
        // for a held answer would go past this.
        EXPECT_LT(took, velko::norvik::kOnvifCheckBudget + std::chrono::seconds(5)) << "beyond the check's budget";
        if (m.code == NORVIK_OK) {
            EXPECT_STREQ("MainStreamToken", cfg.szCfgText1);
            EXPECT_STREQ("Velko", cfg.szCfgText3);
        } else {
            // Cast so the byte is compared as an unsigned value with 0x5A.
            EXPECT_EQ(0x5A, static_cast<unsigned char>(cfg.szCfgText1[0]));
        }
    }
    velko::norvik::SetCameraBackend(previous);
}

// The check's requests together end within its budget: a camera that holds
// its device information (a 5-second wait of its own) is given up at 1.5 s.
TEST(NorvikOnvifCheck, TheWholeCheckEndsWithinItsBudget)
{
    // The device takes the default options, so the configuration query reaches
    // GetDeviceInformation after GetProfiles succeeds.
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    d.Hold("GetDeviceInformation");  // would take 5 s of its own
    auto previous = velko::norvik::SetCameraBackend(
        velko::norvik::MakeOnvifCameraBackend(std::chrono::milliseconds(1500)));
    DevConfig_s cfg{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(NORVIK_ERR_UNREACHABLE, SDK_NORVIK_GetDevConfig(d.deviceUrl().c_str(), &cfg));
    const auto took = std::chrono::steady_clock::now() - start;
    d.ReleaseHeld();
    // At least 1400 ms shows that the check waited out about its budget; under 4500 ms shows that
    // it did not sit out the full 5 s hold.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::milliseconds(4500)) << "the 5-second wait of the second request was not cut";
    velko::norvik::SetCameraBackend(previous);
}

}  // namespace
