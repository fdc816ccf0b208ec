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

// Every camera that serves media at an address of its own, however it
// answers media requests at the device address, gives the same results as
// one that serves everything at one address; only the first call costs one
// capability request.
TEST(AmbrelMediaAddress, EveryModeGivesTheSameResultsAndOnlySeparateOnesAskOnce)
{
    onvif_test::OnvifTestDevice one;
    ASSERT_TRUE(one.Start());
    const std::string oneUrl = one.deviceUrl();
    const auto calls = AllCalls();
    std::vector<std::string> want;
    for (const auto& c : calls) {
        want.push_back(c.second(oneUrl.c_str()));
        EXPECT_EQ("rc=0", want.back().substr(0, 4)) << c.first;
    }
    // One address: one request per call, all at the device address.
    const auto onePaths = Paths(one);
    ASSERT_EQ(calls.size(), onePaths.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(std::string(calls[i].first) + "@/onvif/device_service", onePaths[i]);
    }

    struct Mode {
        const char* name;
        bool separate;
        onvif_test::Quirks quirks;
    };
    onvif_test::Quirks wsa;
    wsa.wsaHeaders = true;  // faults at the device address carry mustUnderstand headers
    onvif_test::Quirks empty;
    empty.emptyAnswers = true;  // the device address answers <trt:...Response/>
    onvif_test::Quirks emptyWsa = empty;
    emptyWsa.wsaHeaders = true;
    const Mode modes[] = {
        {"SOAP fault at the device address", true, {}},
        {"fault with addressing headers", true, wsa},
        {"empty answer element at the device address", false, empty},
        {"empty answer element with addressing headers", false, emptyWsa},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        LogCapture log;
        onvif_test::OnvifTestDevice separate;
        onvif_test::OnvifTestDevice::Options opt;
        opt.separateMedia = m.separate;
        opt.quirks = m.quirks;
        ASSERT_TRUE(separate.Start(opt));
        const std::string sepUrl = separate.deviceUrl();
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(want[i], calls[i].second(sepUrl.c_str())) << calls[i].first;
        }
        // The first call is not answered usefully, asks once, and is
        // repeated at the media address; every later call goes there
        // directly.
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
}

// A GetStreamUri that is the first call to a camera serving media elsewhere:
// whatever its device address answers that is no usable answer, the URI
// comes from the media address; a demanded login, silence and a dripped
// answer do not start the search.
TEST(AmbrelMediaAddress, EachAnswerThatIsNoAnswerStartsTheSearch)
{
    const std::string env =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
    const struct {
        const char* name;
        std::string answer;  // at the device address only; empty: the quirks below
        int status;
        onvif_test::Quirks quirks;
        int code;
        size_t requests;
    } cases[] = {
        {"empty body", env + "<s:Body/></s:Envelope>", 200, {}, 0, 3},
        {"another operation's answer",
         env + "<s:Body><trt:GetProfilesResponse/></s:Body></s:Envelope>", 200, {}, 0, 3},
        {"an answer without its URI", env + "<s:Body><trt:GetStreamUriResponse/></s:Body></s:Envelope>", 200, {}, 0,
         3},
        {"a broken MediaUri element",
         env + "<s:Body><trt:GetStreamUriResponse><trt:M<trt:GetStreamUriResponse>ediaUri><tt:Uri>rtsp://x/"
               "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse></s:Body></s:Envelope>",
         200, {}, 0, 3},
        {"HTTP 404", "<html>Not Found</html>", 404, {}, 0, 3},
        {"a header it must understand",
         env + "<s:Header><x:Session xmlns:x=\"urn:acme\" s:mustUnderstand=\"1\">7</x:Session></s:Header>"
               "<s:Body><trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://x/</tt:Uri></trt:MediaUri>"
               "</trt:GetStreamUriResponse></s:Body></s:Envelope>",
         200, {}, 0, 3},
        {"login demanded", "", 200, [] { onvif_test::Quirks q; q.demandLogin = true; return q; }(),
         ONVIF_ERR_NOT_AUTHORIZED, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        onvif_test::OnvifTestDevice d;
        onvif_test::OnvifTestDevice::Options opt;
        opt.separateMedia = true;
        opt.quirks = c.quirks;
        ASSERT_TRUE(d.Start(opt));
        if (!c.answer.empty()) {
            d.SetRawAnswer("GetStreamUri", c.answer, c.status, "/onvif/device_service");
        }
        OnvifStreamParam param{};
        std::strcpy(param.deviceBrand, "Acme");
        std::strcpy(param.profileToken, "MainStreamToken");
        OnvifStreamUriInfo uri;
        Poison(uri);
        EXPECT_EQ(c.code, ONVIF_MEDIA_SDK_GetStreamUri(d.deviceUrl().c_str(), &param, &uri));
        EXPECT_EQ(c.requests, d.Requests().size());
        if (c.code == 0) {
            EXPECT_EQ("rtsp://127.0.0.1:554/live/0-0", std::string(uri.uri));
            EXPECT_EQ("/onvif/Media", d.LastRequest().path);
        } else {
            EXPECT_TRUE(IsPoisoned(uri));
        }
    }
}

// A media address announced in a form two readers could take differently is
// refused, and nothing reaches the host the connection would have gone to.
TEST(AmbrelMediaAddress, AnAddressReadTwoWaysIsRefused)
{
    LogCapture log;
    onvif_test::OnvifTestDevice other;
    onvif_test::OnvifTestDevice::Options otherOpt;
    otherOpt.bind = "127.0.0.2";
    otherOpt.separateMedia = true;
    ASSERT_TRUE(other.Start(otherOpt));
    onvif_test::OnvifTestDevice d;
    onvif_test::OnvifTestDevice::Options opt;
    opt.separateMedia = true;
    ASSERT_TRUE(d.Start(opt));
    for (const char* sep : {"#", "?"}) {
        d.SetAnnouncedMediaUrl("http://127.0.0.1" + std::string(sep) + "@127.0.0.2:" + std::to_string(other.port()) +
                               "/onvif/Media");
        OnvifProfilesInfo p;
        Poison(p);
        EXPECT_EQ(SOAP_CLI_FAULT, ONVIF_MEDIA_SDK_GetProfiles(d.deviceUrl().c_str(), &p));
        EXPECT_TRUE(IsPoisoned(p));
        EXPECT_TRUE(log.Has("[ONVIF MEDIA] media service address refused: user info ('@')\n"));
    }
    EXPECT_TRUE(other.Requests().empty());
    EXPECT_EQ("", ambrel::CachedMediaAddress(d.deviceUrl()));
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

// A fault at the media address (an unknown token, say) keeps the address; it
// is forgotten only when the camera stops answering there.
TEST(AmbrelMediaAddress, ForgottenOnlyWhenTheCameraStopsAnsweringThere)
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
    EXPECT_EQ(d.mediaUrl(), ambrel::CachedMediaAddress(u)) << "an ordinary fault there keeps it";
    d.SetFaults({});

    // The camera stops answering (its port is closed): forgotten.
    const std::string media = d.mediaUrl();
    d.Stop();
    EXPECT_EQ(SOAP_TCP_ERROR, ONVIF_MEDIA_SDK_GetProfiles(u.c_str(), &p));
    EXPECT_EQ("", ambrel::CachedMediaAddress(u));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] media service address " + media +
                        " forgotten: the camera stopped answering there\n"));
}

TEST(AmbrelMediaAddress, WhatRefusesAndWhatStopsAnswering)
{
    EXPECT_TRUE(ambrel::IsRefusal(SOAP_CLI_FAULT));
    EXPECT_TRUE(ambrel::IsRefusal(SOAP_SVR_FAULT));
    EXPECT_TRUE(ambrel::IsRefusal(SOAP_MUSTUNDERSTAND));
    EXPECT_TRUE(ambrel::IsRefusal(onvif::kErrMalformed));
    EXPECT_TRUE(ambrel::IsRefusal(404));
    EXPECT_FALSE(ambrel::IsRefusal(onvif::kErrNotAuthorized));
    EXPECT_FALSE(ambrel::IsRefusal(onvif::kErrNoAnswer));
    EXPECT_FALSE(ambrel::IsRefusal(onvif::kErrDeadline));
    EXPECT_FALSE(ambrel::IsRefusal(onvif::kErrTooLarge));
    EXPECT_FALSE(ambrel::IsRefusal(SOAP_TCP_ERROR));
    EXPECT_TRUE(ambrel::StoppedAnswering(onvif::kErrNoAnswer));
    EXPECT_TRUE(ambrel::StoppedAnswering(SOAP_TCP_ERROR));
    EXPECT_TRUE(ambrel::StoppedAnswering(404));
    EXPECT_FALSE(ambrel::StoppedAnswering(SOAP_CLI_FAULT));
    EXPECT_FALSE(ambrel::StoppedAnswering(onvif::kErrMalformed));
}

}  // namespace
