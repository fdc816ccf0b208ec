// Ambrel's exports against the ONVIF test device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "ONVIF_MEDIA_SDK.h"
#include "OlderState.h"
#include "OnvifTestSupport.h"
#include "stdsoap2.h"

using namespace onvif_tests;
using onvif_test::DeviceState;

namespace {

const std::string kRequests = std::string(AMBREL_TESTDATA) + "/requests";
const std::string kAnswers = std::string(AMBREL_TESTDATA) + "/answers";

std::string Between(const std::string& s, const std::string& open, const std::string& close)
{
    const auto a = s.find(open);
    if (a == std::string::npos) {
        return "<absent>";
    }
    const auto b = s.find(close, a + open.size());
    return s.substr(a + open.size(), b - a - open.size());
}

class AmbrelDevice : public DeviceTest {};

TEST_F(AmbrelDevice, ParameterChecksRefuseWithoutTraffic)
{
    const char* u = url.c_str();
    OnvifProfilesInfo profiles;
    OnvifProfileInfo profile;
    OnvifStreamParam noBrand{};
    std::strcpy(noBrand.profileToken, "p");
    OnvifStreamParam noToken{};
    std::strcpy(noToken.deviceBrand, "Velko");
    OnvifStreamParam good{};
    std::strcpy(good.deviceBrand, "Velko");
    std::strcpy(good.profileToken, "p");
    OnvifStreamUriInfo uri;
    OnvifVideoEncoderCfg enc;
    struct Case {
        std::function<int()> call;
        const char* message;  // null: no message (the older calls)
    };
    const Case cases[] = {
        {[&] { return ONVIF_MEDIA_SDK_GetProfiles(nullptr, &profiles); }, "[ONVIF MEDIA] Param [devserviceurl] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetProfiles(u, nullptr); }, "[ONVIF MEDIA] Param [profilesInfo] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetProfile("", "p", &profile); }, "[ONVIF MEDIA] Param [devserviceurl] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetProfile(u, "", &profile); }, "[ONVIF MEDIA] Param [profileToken] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetProfile(u, "p", nullptr); }, "[ONVIF MEDIA] Param [profileInfo] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetStreamUri(u, nullptr, &uri); }, "[ONVIF MEDIA] Param [streamParam] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetStreamUri(u, &noBrand, &uri); }, "[ONVIF MEDIA] Param [streamParam->deviceBrand] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetStreamUri(u, &noToken, &uri); }, "[ONVIF MEDIA] Param [streamParam->profileToken] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetStreamUri(u, &good, nullptr); }, "[ONVIF MEDIA] Param [streamUriInfo] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(u, nullptr); }, "[ONVIF MEDIA] Param [videoSourceCfgs] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(u, nullptr); }, "[ONVIF MEDIA] Param [out] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(u, "", &enc); }, "[ONVIF MEDIA] Param [cfgToken] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(u, "t", nullptr); }, "[ONVIF MEDIA] Param [out] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(u, nullptr, nullptr, nullptr); }, "[ONVIF MEDIA] Param [videoEncConfOptions] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(nullptr, enc); }, "[ONVIF MEDIA] Param [devserviceurl] is null or empty\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(u, nullptr); }, "[ONVIF MEDIA] Param [audioSourceCfgs] is null\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoSourceConfiguration(nullptr); }, nullptr},
        {[&] { return ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration(""); }, nullptr},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(-1, c.call());
        if (c.message != nullptr) {
            const auto lines = log.lines();
            ASSERT_EQ(2u, lines.size()) << c.message;
            EXPECT_EQ(c.message, lines[1]);
        }
    }
    EXPECT_TRUE(device.Requests().empty());
    EXPECT_EQ(0, ONVIF_MEDIA_SDK_FreeMemory(nullptr));
}

TEST_F(AmbrelDevice, ProfilesNonePartialAndFull)
{
    OnvifProfilesInfo info{};
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &info));
    ASSERT_EQ(2, info.count);
    const OnvifProfileInfo& p = info.profiles[0];
    EXPECT_STREQ("MainStreamToken", p.token);
    EXPECT_STREQ("VideoSourceToken", p.videoSourceToken);
    EXPECT_STREQ("mainAudioSourceToken", p.audioSourceToken);
    EXPECT_STREQ("VideoEncoderToken_1", p.videoEncoder.token);
    EXPECT_EQ(1, p.videoEncoder.useCount);
    EXPECT_STREQ("H264", p.videoEncoder.encoding);
    EXPECT_FLOAT_EQ(4.0f, p.videoEncoder.quality);
    EXPECT_EQ(1280, p.videoEncoder.width);
    EXPECT_EQ(720, p.videoEncoder.height);
    EXPECT_EQ(25, p.videoEncoder.frameRateLimit);
    EXPECT_EQ(1, p.videoEncoder.encodingInterval);
    EXPECT_EQ(2048, p.videoEncoder.bitrateLimit);
    EXPECT_EQ(50, p.videoEncoder.govLength);
    EXPECT_STREQ("Main", p.videoEncoder.h264Profile);
    EXPECT_EQ(0, p.videoEncoder.multicast.addressType);
    EXPECT_STREQ("239.0.0.1", p.videoEncoder.multicast.address);
    EXPECT_EQ(5000, p.videoEncoder.multicast.port);
    EXPECT_EQ(5, p.videoEncoder.multicast.ttl);
    EXPECT_EQ(60000, p.videoEncoder.sessionTimeout);
    EXPECT_STREQ("G711", p.audioEncoder.encoding);
    EXPECT_EQ(64, p.audioEncoder.bitrate);
    EXPECT_EQ(8, p.audioEncoder.sampleRate);
    EXPECT_EQ(30000, p.audioEncoder.sessionTimeout);
    EXPECT_STREQ("PTZToken", p.ptz.token);
    EXPECT_STREQ("PTZNode_1", p.ptz.nodeToken);
    EXPECT_FLOAT_EQ(0.5f, p.ptz.defaultPanTiltSpeedX);
    EXPECT_FLOAT_EQ(0.25f, p.ptz.defaultPanTiltSpeedY);
    EXPECT_FLOAT_EQ(0.75f, p.ptz.defaultZoomSpeed);
    EXPECT_FLOAT_EQ(-1.0f, p.ptz.panMin);
    EXPECT_FLOAT_EQ(0.5f, p.ptz.tiltMax);
    EXPECT_FLOAT_EQ(1.0f, p.ptz.zoomMax);
    EXPECT_EQ(5000, p.ptz.defaultPtzTimeout);
    // The second profile has no PTZ part: it stays zero-filled.
    const OnvifPtzCfg zeroPtz{};
    EXPECT_EQ(0, std::memcmp(&zeroPtz, &info.profiles[1].ptz, sizeof zeroPtz));
    EXPECT_STREQ("Baseline", info.profiles[1].videoEncoder.h264Profile);
    ONVIF_MEDIA_SDK_FreeMemory(info.profiles);

    // Partial: a video encoder (JPEG) and no audio encoder.
    device.Edit([](DeviceState& s) {
        s.profiles.resize(1);
        s.profiles[0].audioEncoder.reset();
        s.profiles[0].audioSource.reset();
        s.profiles[0].ptz.reset();
        s.profiles[0].videoEncoder->encoding = "JPEG";
        s.profiles[0].videoEncoder->h264 = false;
        s.profiles[0].videoEncoder->rateControl = false;
    });
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &info));
    ASSERT_EQ(1, info.count);
    EXPECT_STREQ("JPEG", info.profiles[0].videoEncoder.encoding);
    EXPECT_EQ(0, info.profiles[0].videoEncoder.govLength);
    EXPECT_STREQ("", info.profiles[0].videoEncoder.h264Profile);
    EXPECT_EQ(0, info.profiles[0].videoEncoder.frameRateLimit);
    EXPECT_STREQ("", info.profiles[0].audioSourceToken);
    const OnvifAudioEncoderCfg zeroAudio{};
    EXPECT_EQ(0, std::memcmp(&zeroAudio, &info.profiles[0].audioEncoder, sizeof zeroAudio));
    ONVIF_MEDIA_SDK_FreeMemory(info.profiles);

    // None.
    device.Edit([](DeviceState& s) { s.profiles.clear(); });
    Poison(info);
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &info));
    EXPECT_EQ(0, info.count);
    EXPECT_EQ(nullptr, info.profiles);
}

// An answer's lists are bounded with its bytes: 99,999 minimal profiles in
// 2.5 MB are refused as too large while they are read (nothing is built of
// them, and no other address is tried); a list at the bound is read whole.
TEST_F(AmbrelDevice, AListLongerThanTheItemBoundIsRefused)
{
    const int bound = static_cast<int>(ONVIF_MAX_ANSWER_ITEMS);
    const struct {
        int profiles;
        int code;
    } cases[] = {{99999, ONVIF_ERR_TOO_LARGE}, {bound + 1, ONVIF_ERR_TOO_LARGE}, {bound, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.profiles) + " profiles");
        onvif_test::Quirks q;
        q.minimalProfiles = c.profiles;
        device.SetQuirks(q);
        device.ClearRequests();
        LogCapture calls;
        OnvifProfilesInfo info;
        Poison(info);
        EXPECT_EQ(c.code, ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &info));
        if (c.code == 0) {
            ASSERT_EQ(c.profiles, info.count);
            EXPECT_STREQ("p", info.profiles[bound - 1].token);
            ONVIF_MEDIA_SDK_FreeMemory(info.profiles);
        } else {
            EXPECT_TRUE(IsPoisoned(info));
            EXPECT_TRUE(calls.Has("[ONVIF MEDIA] ONVIF_MEDIA_SDK_GetProfiles: answer with more than " +
                                  std::to_string(bound) + " items in one list refused\n"));
            EXPECT_EQ(device.Requests().size(), 1u) << "no other address is asked";
        }
    }
}

// The media calls share the device calls' answer bounds: a profile list
// whose answer element carries 100,000 attributes or namespace
// declarations is refused as it comes.
TEST_F(AmbrelDevice, FloodedAnswersAreRefusedAsTheyCome)
{
    using Trick = onvif_test::Quirks::Trick;
    using Framing = onvif_test::Quirks::Framing;
    enum Flood { kAttributes, kBare, kDeclarations };
    for (const Framing framing : {Framing::kLength, Framing::kChunked, Framing::kClose}) {
        for (const Flood flood : {kAttributes, kBare, kDeclarations}) {
            for (const Trick trick : {Trick::kNone, Trick::kCommentDashes, Trick::kCommentInValue, Trick::kPiInValue,
                                      Trick::kMultipart}) {
                SCOPED_TRACE(::testing::Message() << "framing " << static_cast<int>(framing) << ", flood " << flood
                                                  << ", trick " << static_cast<int>(trick));
                onvif_test::Quirks q;
                (flood == kDeclarations ? q.namespaceFlood : q.attributeFlood) = 100000;
                q.bareAttributes = flood == kBare;
                q.framing = framing;
                q.trick = trick;
                device.SetQuirks(q);
                OnvifProfilesInfo info;
                Poison(info);
                const auto t0 = std::chrono::steady_clock::now();
                EXPECT_EQ(trick != Trick::kNone || flood == kBare ? ONVIF_ERR_MALFORMED : ONVIF_ERR_TOO_LARGE,
                          ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &info));
                EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
                EXPECT_TRUE(IsPoisoned(info));
            }
        }
    }
}

// A long profile list as some cameras write it: the namespaces declared
// again on every element (60 profiles are over 4,000 declarations, a
// handful in force at once), in every framing. Read whole, with its values.
TEST_F(AmbrelDevice, ProfilesDeclaringTheirNamespacesOnEveryElementAreRead)
{
    const std::string ns = " xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";
    // "<tt:X@>" declares them on X.
    auto declared = [&](std::string xml) {
        for (size_t at = xml.find('@'); at != std::string::npos; at = xml.find('@', at)) xml.replace(at, 1, ns);
        return xml;
    };
    const std::string multicast =
        "<tt:Multicast@><tt:Address@><tt:Type@>IPv4</tt:Type><tt:IPv4Address@>0.0.0.0</tt:IPv4Address></tt:Address>"
        "<tt:Port@>0</tt:Port><tt:TTL@>1</tt:TTL><tt:AutoStart@>false</tt:AutoStart></tt:Multicast>"
        "<tt:SessionTimeout@>PT60S</tt:SessionTimeout>";
    auto answer = [&](int count) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<env:Envelope "
                          "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"@><env:Body@>"
                          "<trt:GetProfilesResponse@>";
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            xml += "<trt:Profiles token=\"Profile_" + n + "\" fixed=\"true\"@><tt:Name@>Profile " + n +
                   "</tt:Name><tt:VideoSourceConfiguration token=\"VSC\"@><tt:Name@>VSC</tt:Name>"
                   "<tt:UseCount@>2</tt:UseCount><tt:SourceToken@>VS</tt:SourceToken>"
                   "<tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"@/></tt:VideoSourceConfiguration>"
                   "<tt:AudioSourceConfiguration token=\"ASC\"@><tt:Name@>ASC</tt:Name><tt:UseCount@>2</tt:UseCount>"
                   "<tt:SourceToken@>AS</tt:SourceToken></tt:AudioSourceConfiguration>"
                   "<tt:VideoEncoderConfiguration token=\"VEC_" + n + "\"@><tt:Name@>VEC</tt:Name>"
                   "<tt:UseCount@>1</tt:UseCount><tt:Encoding@>H264</tt:Encoding><tt:Resolution@><tt:Width@>1920"
                   "</tt:Width><tt:Height@>1080</tt:Height></tt:Resolution><tt:Quality@>5</tt:Quality>"
                   "<tt:RateControl@><tt:FrameRateLimit@>25</tt:FrameRateLimit><tt:EncodingInterval@>1"
                   "</tt:EncodingInterval><tt:BitrateLimit@>" + std::to_string(1000 + i) + "</tt:BitrateLimit>"
                   "</tt:RateControl><tt:H264@><tt:GovLength@>50</tt:GovLength><tt:H264Profile@>Main"
                   "</tt:H264Profile></tt:H264>" + multicast + "</tt:VideoEncoderConfiguration>"
                   "<tt:AudioEncoderConfiguration token=\"AEC\"@><tt:Name@>AEC</tt:Name><tt:UseCount@>1</tt:UseCount>"
                   "<tt:Encoding@>G711</tt:Encoding><tt:Bitrate@>64</tt:Bitrate><tt:SampleRate@>8</tt:SampleRate>" +
                   multicast + "</tt:AudioEncoderConfiguration></trt:Profiles>\r\n";
        }
        return declared(xml + "</trt:GetProfilesResponse></env:Body></env:Envelope>\r\n");
    };
    using Framing = onvif_test::Quirks::Framing;
    for (const int count : {60, 120}) {
        const std::string xml = answer(count);
        for (const Framing framing : {Framing::kLength, Framing::kChunked, Framing::kClose}) {
            SCOPED_TRACE(::testing::Message() << count << " profiles (" << xml.size() << " bytes), framing "
                                              << static_cast<int>(framing));
            onvif_test::Quirks q;
            q.framing = framing;
            device.SetQuirks(q);
            device.SetRawAnswer("GetProfiles", xml);
            LogCapture log;
            OnvifProfilesInfo info;
            Poison(info);
            ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfiles(url.c_str(), &info)) << ::testing::PrintToString(log.lines());
            ASSERT_EQ(count, info.count);
            for (int i = 0; i < count; ++i) {
                const OnvifProfileInfo& p = info.profiles[i];
                EXPECT_EQ("Profile_" + std::to_string(i), p.token);
                EXPECT_STREQ("VSC", p.videoSourceToken);
                EXPECT_STREQ("ASC", p.audioSourceToken);
                EXPECT_STREQ("H264", p.videoEncoder.encoding);
                EXPECT_EQ(1920, p.videoEncoder.width);
                EXPECT_EQ(1080, p.videoEncoder.height);
                EXPECT_EQ(25, p.videoEncoder.frameRateLimit);
                EXPECT_EQ(1000 + i, p.videoEncoder.bitrateLimit);
                EXPECT_EQ(50, p.videoEncoder.govLength);
                EXPECT_STREQ("Main", p.videoEncoder.h264Profile);
                EXPECT_STREQ("G711", p.audioEncoder.encoding);
            }
            ONVIF_MEDIA_SDK_FreeMemory(info.profiles);
        }
    }
}

TEST_F(AmbrelDevice, ProfileLeavesMissingPartsAsTheCallerHadThem)
{
    device.Edit([](DeviceState& s) { s.profiles[1].audioEncoder.reset(); });
    OnvifProfileInfo p;
    Poison(p);
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetProfile(url.c_str(), "SubStreamToken", &p));
    EXPECT_STREQ("SubStreamToken", p.token);
    EXPECT_EQ(640, p.videoEncoder.width);
    EXPECT_TRUE(IsPoisoned(p.audioEncoder));
    EXPECT_TRUE(IsPoisoned(p.ptz));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] profileToken = SubStreamToken\n"));
    EXPECT_EQ("http://www.onvif.org/ver10/media/wsdl/GetProfile", device.LastRequest().action);

    Poison(p);
    EXPECT_EQ(SOAP_CLI_FAULT, ONVIF_MEDIA_SDK_GetProfile(url.c_str(), "NoSuchToken", &p));
    EXPECT_TRUE(IsPoisoned(p));
}

TEST_F(AmbrelDevice, StreamUriTokenFollowsTheBrandConvention)
{
    device.Edit([](DeviceState& s) { s.streamUri = "rtsp://127.0.0.1:8554/live/1-1"; });
    struct Case {
        const char* brand;
        int mode, index, stream, protocol;
        const char* token;
        const char* streamName;
        const char* protocolName;
    };
    const Case cases[] = {
        {"Velko", 1, 0, 0, 2, "MainStreamToken,live,0", "RTP-Unicast", "RTSP"},
        {"Velko", 2, 3, 1, 0, "MainStreamToken,playback,3", "RTP-Multicast", "UDP"},
        {"Velko", 5, 3, 0, 1, "", "RTP-Unicast", "TCP"},
        {"VELKO", 1, 0, 0, 3, "MainStreamToken", "RTP-Unicast", "HTTP"},
        {"Acme", 2, 9, 0, 2, "MainStreamToken", "RTP-Unicast", "RTSP"},
    };
    for (const auto& c : cases) {
        OnvifStreamParam param{};
        std::strcpy(param.deviceBrand, c.brand);
        std::strcpy(param.profileToken, "MainStreamToken");
        param.mode = c.mode;
        param.index = c.index;
        param.stream = c.stream;
        param.protocol = c.protocol;
        OnvifStreamUriInfo info{};
        ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetStreamUri(url.c_str(), &param, &info)) << c.brand << c.mode;
        EXPECT_STREQ("rtsp://127.0.0.1:8554/live/1-1", info.uri);
        EXPECT_EQ(60000, info.timeout);
        const std::string body = device.LastRequest().body;
        const std::string sent = body.find("<trt:ProfileToken/>") != std::string::npos
                                     ? ""
                                     : Between(body, "<trt:ProfileToken>", "</trt:ProfileToken>");
        EXPECT_EQ(c.token, sent) << c.brand << " mode " << c.mode;
        EXPECT_EQ(c.streamName, Between(body, "<tt:Stream>", "</tt:Stream>"));
        EXPECT_EQ(c.protocolName, Between(body, "<tt:Protocol>", "</tt:Protocol>"));
    }
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] request.ProfileToken = MainStreamToken,playback,3\n"));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] request.StreamSetup->Stream = 1\n"));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] request.StreamSetup->Transport->Protocol = 3\n"));

    device.SetFaults({"GetStreamUri"});
    OnvifStreamParam param{};
    std::strcpy(param.deviceBrand, "Acme");
    std::strcpy(param.profileToken, "MainStreamToken");
    OnvifStreamUriInfo info;
    Poison(info);
    EXPECT_EQ(SOAP_SVR_FAULT, ONVIF_MEDIA_SDK_GetStreamUri(url.c_str(), &param, &info));
    EXPECT_TRUE(IsPoisoned(info));
    EXPECT_TRUE(log.Has("[ONVIF MEDIA] ONVIF_MEDIA_SDK_GetStreamUri error[2]\n"));
}

TEST_F(AmbrelDevice, EncoderAndSourceConfigurations)
{
    OnvifVideoEncoderCfgs encs{};
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(url.c_str(), &encs));
    ASSERT_EQ(1, encs.count);
    EXPECT_STREQ("VideoEncoderToken_1", encs.items[0].token);
    ONVIF_MEDIA_SDK_FreeMemory(encs.items);

    OnvifVideoEncoderCfg enc{};
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(url.c_str(), "VideoEncoderToken_1", &enc));
    EXPECT_EQ(1280, enc.width);
    EXPECT_STREQ("Main", enc.h264Profile);

    OnvifVideoSourceCfgs vs{};
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(url.c_str(), &vs));
    ASSERT_EQ(1, vs.count);
    EXPECT_STREQ("VideoSourceToken", vs.items[0].token);
    EXPECT_STREQ("VideoSource_1", vs.items[0].sourceToken);
    EXPECT_EQ(2, vs.items[0].useCount);
    EXPECT_EQ(1280, vs.items[0].width);
    EXPECT_EQ(720, vs.items[0].height);
    ONVIF_MEDIA_SDK_FreeMemory(vs.items);

    OnvifAudioSourceCfgs as{};
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(url.c_str(), &as));
    ASSERT_EQ(1, as.count);
    EXPECT_STREQ("AudioInput_1", as.items[0].sourceToken);
    ONVIF_MEDIA_SDK_FreeMemory(as.items);

    device.Edit([](DeviceState& s) {
        s.vsConfigs.clear();
        s.asConfigs.clear();
        s.veConfigs.clear();
    });
    Poison(vs);
    Poison(as);
    Poison(encs);
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(url.c_str(), &vs));
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(url.c_str(), &as));
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(url.c_str(), &encs));
    EXPECT_TRUE(vs.count == 0 && vs.items == nullptr);
    EXPECT_TRUE(as.count == 0 && as.items == nullptr);
    EXPECT_TRUE(encs.count == 0 && encs.items == nullptr);
}

void FreeOptions(OnvifVideoEncConfOptions& o)
{
    for (int i = 0; i < o.profileCount; ++i) {
        ONVIF_MEDIA_SDK_FreeMemory(o.profiles[i]);
    }
    ONVIF_MEDIA_SDK_FreeMemory(o.profiles);
    ONVIF_MEDIA_SDK_FreeMemory(o.resolutions);
}

TEST_F(AmbrelDevice, EncoderOptionsWithAndWithoutTheBitrateExtension)
{
    OnvifVideoEncConfOptions o;
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(url.c_str(), "VideoEncoderToken_1", "", &o));
    EXPECT_EQ(1, o.qualityMin);
    EXPECT_EQ(6, o.qualityMax);
    ASSERT_EQ(2, o.resolutionCount);
    EXPECT_EQ(640, o.resolutions[1].width);
    EXPECT_EQ(150, o.govLengthMax);
    EXPECT_EQ(30, o.frameRateMax);
    EXPECT_EQ(3, o.encodingIntervalMax);
    EXPECT_EQ(64, o.bitrateMin);
    EXPECT_EQ(8192, o.bitrateMax);
    ASSERT_EQ(2, o.profileCount);
    EXPECT_STREQ("Baseline", o.profiles[0]);
    EXPECT_STREQ("Main", o.profiles[1]);
    const std::string body = device.LastRequest().body;
    EXPECT_NE(std::string::npos, body.find("<trt:ConfigurationToken>VideoEncoderToken_1</trt:ConfigurationToken>"));
    EXPECT_EQ(std::string::npos, body.find("ProfileToken")) << "an empty token is left out";
    FreeOptions(o);

    device.SetRawAnswer("GetVideoEncoderConfigurationOptions",
                        ReadFile(kAnswers + "/GetVideoEncoderConfigurationOptions_no_extension.xml"));
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(url.c_str(), nullptr, nullptr, &o));
    EXPECT_EQ(-1, o.bitrateMin);
    EXPECT_EQ(-1, o.bitrateMax);
    EXPECT_EQ(0, o.resolutionCount);
    EXPECT_EQ(nullptr, o.resolutions);
    ASSERT_EQ(1, o.profileCount);
    EXPECT_STREQ("High", o.profiles[0]);
    FreeOptions(o);
}

TEST_F(AmbrelDevice, SetVideoEncoderRequestsMatchGoldenFiles)
{
    OnvifVideoEncoderCfg cfg{};
    std::strcpy(cfg.token, "VideoEncoderToken_1");
    cfg.useCount = 2;
    std::strcpy(cfg.encoding, "H264");
    cfg.quality = 3.5f;
    cfg.width = 1920;
    cfg.height = 1080;
    cfg.frameRateLimit = 30;
    cfg.encodingInterval = 1;
    cfg.bitrateLimit = 4096;
    cfg.govLength = 60;
    std::strcpy(cfg.h264Profile, "High");
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(url.c_str(), cfg));
    ExpectGolden(kRequests, "SetVideoEncoderConfiguration_h264", device.LastRequest().body);
    // Names in another case are not known: sent as the first values.
    std::strcpy(cfg.encoding, "h264");
    std::strcpy(cfg.h264Profile, "main");
    ASSERT_EQ(0, ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(url.c_str(), cfg));
    ExpectGolden(kRequests, "SetVideoEncoderConfiguration_lowercase", device.LastRequest().body);
}

// The older calls: their printed lines, their stored state and their errors.
TEST_F(AmbrelDevice, OlderCallsPrintAndKeepTheirConfigurations)
{
    const char* u = url.c_str();
    ambrel::ResetStoredConfigurations();
    // Set before any Get: the request goes without a configuration and the
    // camera's refusal is returned; no token line.
    EXPECT_EQ(SOAP_CLI_FAULT, ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration(u));
    EXPECT_EQ("[Quorval.dll][ONVIF_SDK_SetAudioEncoderConfiguration][1689] error[1]\n", log.printed());
    EXPECT_EQ(std::string::npos, device.LastRequest().body.find("token=")) << "no configuration was sent";

    struct Case {
        std::function<int()> call;
        const char* printed;
    };
    const Case cases[] = {
        {[&] { return ONVIF_MEDIA_SDK_GetVideoSourceConfiguration(u); },
         "Name = VideoSource_1\nUseCount = 2\ntoken = VideoSourceToken\nSourceToken = VideoSource_1\nx = 0\ny = 0\n"
         "width = 1280\nheight = 720\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetVideoSourceConfigurationOptions(u); },
         "X-Max = 0\nX-Min = 0\nY-Max = 0\nY-Min = 0\nWidth-Max = 1920\nWidth-Min = 640\nHeight-Max = 1080\n"
         "Height-Min = 360\nVideoSourceToken = VideoSource_1\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetAudioEncoderConfigurationOptions(u); },
         "size of options is 1.\nEncoding = 0\nSampleRate item = 8\nSampleRate item = 16\nBitrate item = 64\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetAudioSourceConfigurationOptions(u); },
         "size of tokens is 2.\ntoken = AudioInput_1\ntoken = AudioInput_2\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetAudioEncoderConfigurations(u); },
         "size of configurations is 1.\nName = AudioEncoder_1\nUseCount = 1\ntoken = mainAudioEncoderToken\n"
         "Encoding = 0\nBitrate = 64\nSampleRate = 8\nSessionTimeout = 30000\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetAudioEncoderConfiguration(u); },
         "Name = AudioEncoder_1\nUseCount = 1\ntoken = mainAudioEncoderToken\nEncoding = 0\nBitrate = 64\n"
         "SampleRate = 8\nSessionTimeout = 30000\ntoken = mainAudioEncoderToken\n"},
        {[&] { return ONVIF_MEDIA_SDK_GetAudioSourceConfiguration(u); },
         "Name = AudioSource_1\nUseCount = 2\ntoken = mainAudioSourceToken\nSourceToken = AudioInput_1\n"},
        {[&] { return ONVIF_MEDIA_SDK_SetVideoSourceConfiguration(u); }, ""},
        {[&] { return ONVIF_MEDIA_SDK_SetAudioSourceConfiguration(u); }, ""},
        {[&] { return ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration(u); }, "token = mainAudioEncoderToken\n"},
    };
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(0, c.call());
        EXPECT_EQ(c.printed, log.printed());
    }
    // The Set calls sent what the Gets stored.
    const auto reqs = device.Requests();
    ASSERT_GE(reqs.size(), 3u);
    EXPECT_NE(std::string::npos, reqs[reqs.size() - 3].body.find("token=\"VideoSourceToken\""));
    EXPECT_NE(std::string::npos, reqs[reqs.size() - 3].body.find("width=\"1280\""));
    EXPECT_NE(std::string::npos, reqs[reqs.size() - 2].body.find("<tt:SourceToken>AudioInput_1</tt:SourceToken>"));
    EXPECT_NE(std::string::npos, reqs.back().body.find("<tt:SessionTimeout>PT30S</tt:SessionTimeout>"));
    EXPECT_NE(std::string::npos, reqs.back().body.find("<tt:IPv4Address>239.0.0.2</tt:IPv4Address>"));
    EXPECT_NE(std::string::npos, reqs.back().body.find("<trt:ForcePersistence>true</trt:ForcePersistence>"));

    // A failed Get prints its error line, returns the error and keeps the
    // stored configuration.
    device.SetFaults({"GetAudioSourceConfiguration"});
    log.Clear();
    EXPECT_EQ(SOAP_SVR_FAULT, ONVIF_MEDIA_SDK_GetAudioSourceConfiguration(u));
    EXPECT_EQ("[Quorval.dll][ONVIF_SDK_GetAudioSourceConfiguration][1600] error[2]\n", log.printed());
    EXPECT_EQ(0, ONVIF_MEDIA_SDK_SetAudioSourceConfiguration(u));
    EXPECT_NE(std::string::npos, device.LastRequest().body.find("mainAudioSourceToken"));
}

}  // namespace
