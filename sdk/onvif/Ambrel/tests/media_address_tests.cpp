// Media requests reach the camera's media service where it has an address of
// its own; a camera that serves media at its device address gets no extra
// request.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "MediaAddress.h"
#include "ONVIF_MEDIA_SDK.h"
#include "OnvifTestSupport.h"
#include "stdsoap2.h"

using namespace onvif_tests;

namespace {

// One call of every Ambrel export that talks to the camera, each reduced to a
// text that shows its result.
std::vector<std::pair<const char*, std::function<std::string(const char*)>>> AllCalls()
{
    auto rc = [](int r) { return "rc=" + std::to_string(r); };
    return {
        {"GetProfiles",
         [=](const char* u) {
             OnvifProfilesInfo p{};
             const int r = ONVIF_MEDIA_SDK_GetProfiles(u, &p);
             std::string s = rc(r) + " n=" + std::to_string(p.count) + (p.count > 0 ? p.profiles[0].token : "");
             ONVIF_MEDIA_SDK_FreeMemory(p.profiles);
             return s;
         }},
        {"GetProfile",
         [=](const char* u) {
             OnvifProfileInfo p{};
             return rc(ONVIF_MEDIA_SDK_GetProfile(u, "MainStreamToken", &p)) + p.videoEncoder.token;
         }},
        {"GetStreamUri",
         [=](const char* u) {
             OnvifStreamParam param{};
             std::strcpy(param.deviceBrand, "Acme");
             std::strcpy(param.profileToken, "MainStreamToken");
             OnvifStreamUriInfo i{};
             return rc(ONVIF_MEDIA_SDK_GetStreamUri(u, &param, &i)) + i.uri;
         }},
        {"GetVideoSourceConfigurations",
         [=](const char* u) {
             OnvifVideoSourceCfgs c{};
             const int r = ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(u, &c);
             ONVIF_MEDIA_SDK_FreeMemory(c.items);
             return rc(r) + std::to_string(c.count);
         }},
        {"GetVideoEncoderConfigurations",
         [=](const char* u) {
             OnvifVideoEncoderCfgs c{};
             const int r = ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(u, &c);
             ONVIF_MEDIA_SDK_FreeMemory(c.items);
             return rc(r) + std::to_string(c.count);
         }},
        {"GetVideoEncoderConfiguration",
         [=](const char* u) {
             OnvifVideoEncoderCfg c{};
             return rc(ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(u, "VideoEncoderToken_1", &c)) + c.encoding;
         }},
        {"GetVideoEncoderConfigurationOptions",
         [=](const char* u) {
             OnvifVideoEncConfOptions o{};
             const int r = ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(u, nullptr, nullptr, &o);
             for (int i = 0; i < o.profileCount; ++i) {
                 ONVIF_MEDIA_SDK_FreeMemory(o.profiles[i]);
             }
             ONVIF_MEDIA_SDK_FreeMemory(o.profiles);
             ONVIF_MEDIA_SDK_FreeMemory(o.resolutions);
             return rc(r) + std::to_string(o.bitrateMax);
         }},
        {"SetVideoEncoderConfiguration",
         [=](const char* u) {
             OnvifVideoEncoderCfg c{};
             std::strcpy(c.token, "VideoEncoderToken_1");
             return rc(ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(u, c));
         }},
        {"GetAudioSourceConfigurations",
         [=](const char* u) {
             OnvifAudioSourceCfgs c{};
             const int r = ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(u, &c);
             ONVIF_MEDIA_SDK_FreeMemory(c.items);
             return rc(r) + std::to_string(c.count);
         }},
        {"GetVideoSourceConfiguration", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetVideoSourceConfiguration(u)); }},
        {"GetVideoSourceConfigurationOptions", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetVideoSourceConfigurationOptions(u)); }},
        {"SetVideoSourceConfiguration", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_SetVideoSourceConfiguration(u)); }},
        {"GetAudioEncoderConfigurationOptions", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetAudioEncoderConfigurationOptions(u)); }},
        {"GetAudioSourceConfigurationOptions", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetAudioSourceConfigurationOptions(u)); }},
        {"GetAudioEncoderConfigurations", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetAudioEncoderConfigurations(u)); }},
        {"GetAudioEncoderConfiguration", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetAudioEncoderConfiguration(u)); }},
        {"GetAudioSourceConfiguration", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_GetAudioSourceConfiguration(u)); }},
        {"SetAudioSourceConfiguration", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_SetAudioSourceConfiguration(u)); }},
        {"SetAudioEncoderConfiguration", [=](const char* u) { return rc(ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration(u)); }},
    };
}

std::vector<std::string> Paths(onvif_test::OnvifTestDevice& d)
{
    std::vector<std::string> out;
    for (const auto& r : d.Requests()) {
        out.push_back(r.op + "@" + r.path);
    }
    return out;
}

TEST(AmbrelMediaAddress, BothModesGiveTheSameResultsAndOnlyTheSeparateOneAsksOnce)
{
    LogCapture log;
    onvif_test::OnvifTestDevice one;
    onvif_test::OnvifTestDevice separate;
    ASSERT_TRUE(one.Start());
    onvif_test::OnvifTestDevice::Options opt;
    opt.separateMedia = true;
    ASSERT_TRUE(separate.Start(opt));
    const std::string oneUrl = one.deviceUrl();
    const std::string sepUrl = separate.deviceUrl();

    const auto calls = AllCalls();
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string a = calls[i].second(oneUrl.c_str());
        const std::string b = calls[i].second(sepUrl.c_str());
        EXPECT_EQ(a, b) << calls[i].first;
        EXPECT_EQ("rc=0", a.substr(0, 4)) << calls[i].first;
    }
    // One address: one request per call, all at the device address.
    const auto onePaths = Paths(one);
    ASSERT_EQ(calls.size(), onePaths.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(std::string(calls[i].first) + "@/onvif/device_service", onePaths[i]);
    }
    // Separate address: the first call is refused, asks once, and is repeated
    // at the media address; every later call goes there directly.
    const auto sepPaths = Paths(separate);
    ASSERT_EQ(calls.size() + 2, sepPaths.size());
    EXPECT_EQ("GetProfiles@/onvif/device_service", sepPaths[0]);
    EXPECT_EQ("GetCapabilities@/onvif/device_service", sepPaths[1]);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(std::string(calls[i].first) + "@/onvif/Media", sepPaths[i + 2]);
    }
    EXPECT_NE(std::string::npos, separate.Requests()[1].body.find("<tds:Category>Media</tds:Category>"));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] media service of " + sepUrl + " answers at " + separate.mediaUrl() + "\n"));
}

TEST(AmbrelMediaAddress, AnAddressOnAnotherHostIsRefused)
{
    LogCapture log;
    onvif_test::OnvifTestDevice d;
    onvif_test::OnvifTestDevice::Options opt;
    opt.separateMedia = true;
    ASSERT_TRUE(d.Start(opt));
    const std::string other = "http://127.0.0.2:" + std::to_string(d.port()) + "/onvif/Media";
    d.SetAnnouncedMediaUrl(other);
    OnvifProfilesInfo p;
    Poison(p);
    EXPECT_EQ(SOAP_CLI_FAULT, ONVIF_MEDIA_SDK_GetProfiles(d.deviceUrl().c_str(), &p));
    EXPECT_TRUE(IsPoisoned(p));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] media service address " + other + " refused: not on the host of " +
                        d.deviceUrl() + "\n"));
    // Nothing went to the other host, and nothing was remembered.
    EXPECT_EQ(2u, d.Requests().size());
    EXPECT_EQ("", ambrel::CachedMediaAddress(d.deviceUrl()));
}

TEST(AmbrelMediaAddress, ACameraThatAnnouncesNoneKeepsTheDeviceAddress)
{
    LogCapture log;
    onvif_test::OnvifTestDevice d;
    onvif_test::OnvifTestDevice::Options opt;
    opt.separateMedia = true;
    ASSERT_TRUE(d.Start(opt));
    d.SetAnnouncedMediaUrl(d.deviceUrl());
    OnvifProfilesInfo p{};
    EXPECT_EQ(SOAP_CLI_FAULT, ONVIF_MEDIA_SDK_GetProfiles(d.deviceUrl().c_str(), &p));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] " + d.deviceUrl() + " announces no other media service address\n"));
    EXPECT_EQ("", ambrel::CachedMediaAddress(d.deviceUrl()));
}

TEST(AmbrelMediaAddress, ForgottenWhenTheCameraStopsAnsweringThere)
{
    LogCapture log;
    onvif_test::OnvifTestDevice d;
    onvif_test::OnvifTestDevice::Options opt;
    opt.separateMedia = true;
    ASSERT_TRUE(d.Start(opt));
    const std::string u = d.deviceUrl();
    OnvifProfilesInfo p{};
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfiles(u.c_str(), &p));
    ONVIF_MEDIA_SDK_FreeMemory(p.profiles);
    EXPECT_EQ(d.mediaUrl(), ambrel::CachedMediaAddress(u));

    d.SetFaults({"GetProfiles"});
    EXPECT_EQ(SOAP_SVR_FAULT, ONVIF_MEDIA_SDK_GetProfiles(u.c_str(), &p));
    EXPECT_EQ("", ambrel::CachedMediaAddress(u));
    d.SetFaults({});
    d.ClearRequests();
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfiles(u.c_str(), &p));
    ONVIF_MEDIA_SDK_FreeMemory(p.profiles);
    EXPECT_EQ("/onvif/device_service", d.Requests().front().path) << "starts over at the device address";
}

TEST(AmbrelMediaAddress, HostsAndRefusals)
{
    const struct {
        const char* url;
        const char* host;
    } hosts[] = {
        {"http://192.168.1.5/onvif/device_service", "192.168.1.5"},
        {"http://Cam.Local:8080/onvif/Media", "cam.local"},
        {"https://user@10.0.0.1:443/x", "10.0.0.1"},
        {"http://[fe80::1]:80/onvif", "[fe80::1]"},
        {"rtsp://10.0.0.1/", ""},
        {"", ""},
    };
    for (const auto& h : hosts) {
        EXPECT_EQ(h.host, ambrel::UrlHost(h.url)) << h.url;
    }
    EXPECT_TRUE(ambrel::IsRefusal(SOAP_CLI_FAULT));
    EXPECT_TRUE(ambrel::IsRefusal(SOAP_SVR_FAULT));
    EXPECT_TRUE(ambrel::IsRefusal(404));
    EXPECT_FALSE(ambrel::IsRefusal(SOAP_TCP_ERROR));
    EXPECT_FALSE(ambrel::IsRefusal(SOAP_EOF));
}

}  // namespace
