// Norvik's configuration and stream-URI queries answered by the ONVIF test
// device through Kestrin and Ambrel.
#include <gtest/gtest.h>

#include <cstring>

#include "OnvifTestDevice.h"
#include "norvik.h"
#include "norvik_onvif.h"

namespace {

class NorvikOnvif : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        onvif_test::OnvifTestDevice::Options opt;
        opt.separateMedia = GetParam();
        opt.streamUri = "rtsp://127.0.0.1:8554/live/1-1";
        ASSERT_TRUE(device.Start(opt));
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
    EXPECT_STREQ("MainStreamToken", cfg.szCfgText1);
    EXPECT_STREQ("VK-100", cfg.szCfgText2);
    EXPECT_STREQ("Velko", cfg.szCfgText3);

    StreamUriParam_s param{};
    std::strcpy(param.szAddr, device.deviceUrl().c_str());
    std::strcpy(param.szBrand, cfg.szCfgText3);
    std::strcpy(param.szProfileToken, cfg.szCfgText1);
    param.nMode = 1;
    StreamUriInfo_s info{};
    char url[NORVIK_URL_SIZE] = "";
    ASSERT_EQ(NORVIK_OK, SDK_NORVIK_GetStreamUri(param, &info, url));
    EXPECT_STREQ("rtsp://127.0.0.1:8554/live/1-1", url);
    EXPECT_EQ(1280, info.nWidth);
    EXPECT_EQ(720, info.nHeight);
    EXPECT_EQ(25, info.nFrameRate);
    // The maker's brand asks for the live stream of the profile.
    bool asked = false;
    for (const auto& r : device.Requests()) {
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
    char url[NORVIK_URL_SIZE] = "kept";
    EXPECT_EQ(NORVIK_ERR_UNREACHABLE, SDK_NORVIK_GetStreamUri(param, &info, url));
    EXPECT_STREQ("kept", url);
}

INSTANTIATE_TEST_SUITE_P(MediaAddress, NorvikOnvif, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "SeparateMedia" : "OneAddress"; });

}  // namespace
