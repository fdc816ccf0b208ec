// Kestrin's private-extension exports against the ONVIF test device: every
// request against golden files, the answers' mapping, and the edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifTestSupport.h"
#include "stdsoap2.h"

using namespace onvif_tests;

namespace {

const std::string kRequests = std::string(KESTRIN_TESTDATA) + "/requests";
const std::string kAnswers = std::string(KESTRIN_TESTDATA) + "/answers";

// The files are written with the default private namespace; a build with
// another one (VELKO_ONVIF_PRIVATE_NS) swaps it in and out.
const std::string kFileNs = "http://www.velko-cam.com/ver10/private/wsdl";

std::string SwapNs(std::string text, const std::string& from, const std::string& to)
{
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size())) {
        text.replace(p, from.size(), to);
    }
    return text;
}

class KestrinPrivate : public DeviceTest {
protected:
    void Replay(const char* op, const char* file)
    {
        device.SetRawAnswer(op, SwapNs(ReadFile(kAnswers + "/" + file), kFileNs, VELKO_ONVIF_PRIVATE_NS));
    }
};

OnvifMdChnnConf MotionConfig()
{
    OnvifMdChnnConf c{};
    c.enable = 1;
    c.channel = 1;
    c.workScene = 2;
    c.sensitivity = 3;
    c.threshold = 40;
    std::strcpy(c.blockSelected, "ff00ff00");
    c.size = 8;
    c.mdZones[0] = {0, 10, 20, 300, 200};
    c.mdZones[1] = {1, 0, 0, 0, 0};  // no area
    c.mdZones[2] = {2, 5, 5, 50, 50};
    c.mdZones[3] = {3, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        c.dayEnable[i] = i % 2;
        for (int k = 0; k < 4; ++k) {
            c.dateTime[i].enable[k] = (i + k) % 2;
            c.dateTime[i].startTime[k] = 100 * k;
            c.dateTime[i].endTime[k] = 100 * k + 59;
        }
    }
    c.interval = 10;
    return c;
}

TEST_F(KestrinPrivate, RequestsMatchGoldenFiles)
{
    const char* u = url.c_str();
    OnvifDeviceAllInfo all;
    OnvifDaylightSavingsCfg dst{};
    OnvifDaylightSavingsCfg week{1, 1, {3, 2, 0, 2, 0}, {11, 1, 0, 2, 0}, {2024, 3, 10, 2, 0}, {2024, 11, 3, 2, 0}};
    OnvifDaylightSavingsCfg date = week;
    date.type = 0;
    OnvifDaylightSavingsCfg neither = week;
    neither.type = 2;
    OnvifMdChnnConf md{};
    OnvifMdOption mdo;
    OnvifDevOsdConf osd{};
    OnvifDevOsdConf osdAll{1, 1, 2, 1, "Gate", {10, 20}, 1, 3, {30, 40}, 1, 1, 1, {50, 60}, 1, 70};
    OnvifDevOsdConf osdOff = osdAll;
    osdOff.channelOSD = 0;
    osdOff.timeOSD = 0;
    osdOff.rateOSD = 0;
    OnvifWifiConnect wifi{"wlan0", 2, "home", ""};
    const int32_t categories[] = {3, 1, 7};
    OnvifServConfInfo servers{};
    servers.ftpServerInfo = {1, "192.168.1.10", 2121, "ftpuser", "ftp-secret", 4096, ""};
    servers.gb28181Info = {1, 5060, 5061, 3600, 60, "192.168.1.20", "gbuser", "3402000000200000", "34020000", "dev", "", "gb-secret"};
    OnvifServConfInfo got{};
    int32_t audio = -1;
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"SetServerNetworkInterfaces", [&] { return ONVIF_CONFIG_SDK_SetServerNetworkInterfaces(u, "10.20.30.40"); }},
        {"GetDeviceAllInformation", [&] { return ONVIF_CONFIG_SDK_GetDeviceAllInformation(u, &all); }},
        {"GetDaylightSavings", [&] { return ONVIF_CONFIG_SDK_GetDaylightSavings(u, &dst); }},
        {"SetDaylightSavings_week", [&] { return ONVIF_CONFIG_SDK_SetDaylightSavings(u, week); }},
        {"SetDaylightSavings_date", [&] { return ONVIF_CONFIG_SDK_SetDaylightSavings(u, date); }},
        {"SetDaylightSavings_neither", [&] { return ONVIF_CONFIG_SDK_SetDaylightSavings(u, neither); }},
        {"GetAlarmMdChnConfig", [&] { return ONVIF_CONFIG_SDK_GetAlarmMdChnConfig(u, 1, &md); }},
        {"SetAlarmMdChnConfig", [&] { return ONVIF_CONFIG_SDK_SetAlarmMdChnConfig(u, MotionConfig()); }},
        {"GetAlarmMdChnOption", [&] { return ONVIF_CONFIG_SDK_GetAlarmMdChnOption(u, 1, &mdo); }},
        {"GetDevOsdConfig", [&] { return ONVIF_CONFIG_SDK_GetDevOsdConfig(u, 2, &osd); }},
        {"SetDevOsdConfig_all", [&] { return ONVIF_CONFIG_SDK_SetDevOsdConfig(u, osdAll); }},
        {"SetDevOsdConfig_off", [&] { return ONVIF_CONFIG_SDK_SetDevOsdConfig(u, osdOff); }},
        {"SetDevPrivateConfig", [&] { return ONVIF_CONFIG_SDK_SetDevPrivateConfig(u, 1, 2, 60); }},
        {"ConnectDot11Networks", [&] { return ONVIF_CONFIG_SDK_ConnectDot11Networks(u, wifi); }},
        {"RestoreDefaultConfig", [&] { return ONVIF_CONFIG_SDK_RestoreDefaultConfig(u, 3, categories); }},
        {"GetServerConfig", [&] { return ONVIF_CONFIG_SDK_GetServerConfig(u, 1, &got); }},
        {"SetServerConfig_ftp", [&] { return ONVIF_CONFIG_SDK_SetServerConfig(u, 1, servers); }},
        {"SetServerConfig_gb", [&] { return ONVIF_CONFIG_SDK_SetServerConfig(u, 2, servers); }},
        {"SetServerConfig_other", [&] { return ONVIF_CONFIG_SDK_SetServerConfig(u, 5, servers); }},
        {"GetAudioEnable", [&] { return ONVIF_CONFIG_SDK_GetAudioEnable(u, "AudioEncoderToken", &audio); }},
        {"SetAudioEnable", [&] { return ONVIF_CONFIG_SDK_SetAudioEnable(u, "AudioEncoderToken", 0); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, c.call()) << c.name;
        const auto req = device.LastRequest();
        EXPECT_EQ("", req.action) << c.name << ": the private operations carry an empty action";
        ExpectGolden(kRequests, std::string("private_") + c.name, SwapNs(req.body, VELKO_ONVIF_PRIVATE_NS, kFileNs));
    }
    // Passwords go to the camera, never into a log line.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.find("secret")) << line;
    }
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] Needed reboot is [1]\n"));
}

TEST_F(KestrinPrivate, AnswersMapIntoTheRecords)
{
    const char* u = url.c_str();
    OnvifDeviceAllInfo all{};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceAllInformation(u, &all));
    EXPECT_STREQ("Front door", all.deviceName);
    EXPECT_STREQ("VLK-000123-ABCDE", all.p2pLicense);
    EXPECT_STREQ("OBJ-42", all.objNumber);
    EXPECT_EQ(7, all.objOrgId);
    EXPECT_EQ(8080, all.wsPort);
    EXPECT_EQ(50, all.acPwrFreq);
    EXPECT_EQ(1, all.hasWifi);

    // The same numbers first, texts after, and unknown children: same record.
    Replay("GetDeviceAllInformation", "private_GetDeviceAllInformation_numbers_first.xml");
    OnvifDeviceAllInfo reordered{};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceAllInformation(u, &reordered));
    EXPECT_EQ(0, std::memcmp(&all, &reordered, sizeof all));

    OnvifDaylightSavingsCfg dst;
    Poison(dst);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDaylightSavings(u, &dst));
    const OnvifDaylightSavingsCfg wantDst{1, 1, {3, 2, 0, 2, 0}, {11, 1, 0, 2, 0}, {}, {}};
    EXPECT_EQ(0, std::memcmp(&wantDst, &dst, sizeof dst));

    OnvifDevOsdConf osd;
    Poison(osd);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDevOsdConfig(u, 2, &osd));
    EXPECT_STREQ("Front door", osd.channelName);
    EXPECT_EQ(2, osd.channelID);
    EXPECT_EQ(10, osd.channleCd.x);
    EXPECT_EQ(40, osd.dateCd.y);
    EXPECT_EQ(0, osd.rateCd.x) << "a coordinate the answer lacks stays zero";
    EXPECT_EQ(60, osd.transparency);

    OnvifMdOption opt{};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetAlarmMdChnOption(u, 0, &opt));
    EXPECT_EQ(22, opt.width);

    int32_t audio = -1;
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetAudioEnable(u, "AudioEncoderToken", &audio));
    EXPECT_EQ(1, audio);

    OnvifServConfInfo servers;
    Poison(servers);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetServerConfig(u, 2, &servers));
    EXPECT_STREQ("34020000002000000001", servers.gb28181Info.sipId);
    EXPECT_STREQ("gb-secret", servers.gb28181Info.acUserPwd);
    EXPECT_TRUE(IsPoisoned(servers.ftpServerInfo));
}

TEST_F(KestrinPrivate, EdgeCases)
{
    const char* u = url.c_str();
    log.Clear();
    // The caller's server address goes out, with the configured port; a
    // camera that wants a reboot still answers 0.
    EXPECT_EQ(0, ONVIF_CONFIG_SDK_SetServerNetworkInterfaces(u, "172.16.0.9"));
    const std::string body = device.LastRequest().body;
    EXPECT_NE(std::string::npos, body.find("<ServerIp>172.16.0.9</ServerIp><ServerPort>5555</ServerPort>"));

    // Counts and arrays of RestoreDefaultConfig.
    log.Clear();
    EXPECT_EQ(-1, ONVIF_CONFIG_SDK_RestoreDefaultConfig(u, 0, nullptr));
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] Size of categorys must greater than zero\n"));
    EXPECT_EQ(-1, ONVIF_CONFIG_SDK_RestoreDefaultConfig(u, 2, nullptr));
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] Param [stCategorys.eCategorys] is null\n"));

    // A disabled rule: enable 0, type as answered, every rule field 0.
    Replay("GetDaylightSavings", "private_GetDaylightSavings_disabled.xml");
    OnvifDaylightSavingsCfg dst;
    Poison(dst);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDaylightSavings(u, &dst));
    const OnvifDaylightSavingsCfg off{0, 1, {}, {}, {}, {}};
    EXPECT_EQ(0, std::memcmp(&off, &dst, sizeof dst));

    // Six zones answered: only four slots filled, the rest of the record
    // as it was where the answer is short.
    Replay("GetAlarmMdChnConfig", "private_GetAlarmMdChnConfig_six_zones.xml");
    OnvifMdChnnConf md;
    Poison(md);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetAlarmMdChnConfig(u, 1, &md));
    EXPECT_EQ(1, md.enable);
    EXPECT_STREQ("0f0f", md.blockSelected);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i, md.mdZones[i].index);
        EXPECT_EQ(10 * (i + 1), md.mdZones[i].width);
    }
    EXPECT_EQ(1, md.dayEnable[0]);
    EXPECT_EQ(0, md.dayEnable[1]);
    EXPECT_TRUE(IsPoisoned(md.dayEnable[2])) << "a day the answer lacks stays as it was";
    EXPECT_EQ(1, md.dateTime[0].enable[1]);
    EXPECT_EQ(600, md.dateTime[0].startTime[0]);
    EXPECT_EQ(1759, md.dateTime[0].endTime[3]);
    EXPECT_TRUE(IsPoisoned(md.dateTime[1]));
    EXPECT_EQ(15, md.interval);

    // A 30-character FTP user name arrives cut to 15.
    Replay("GetServerConfig", "private_GetServerConfig_long_ftp_user.xml");
    OnvifServConfInfo servers;
    Poison(servers);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetServerConfig(u, 1, &servers));
    EXPECT_STREQ("abcdefghijklmno", servers.ftpServerInfo.userName);
    EXPECT_EQ(0x2345, servers.ftpServerInfo.serverPort) << "the port is cut to 16 bits";
    EXPECT_TRUE(IsPoisoned(servers.gb28181Info));

    // Asked for FTP, answered with GB/T 28181: that part is filled, FTP kept.
    Replay("GetServerConfig", "private_GetServerConfig_answered_gb.xml");
    Poison(servers);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetServerConfig(u, 1, &servers));
    EXPECT_STREQ("10.0.0.8", servers.gb28181Info.gbIp);
    EXPECT_TRUE(IsPoisoned(servers.ftpServerInfo));

    // Parameter checks of the private calls.
    OnvifWifiConnect w{nullptr, 0, "", ""};
    int32_t a;
    const struct {
        std::function<int()> call;
        const char* message;
    } checks[] = {
        {[&] { return ONVIF_CONFIG_SDK_SetServerNetworkInterfaces(u, ""); }, "[ONVIF CONFIG] Param [serverip] is null or empty\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetDeviceAllInformation(u, nullptr); }, "[ONVIF CONFIG] Param [pDevinfo] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetDaylightSavings(u, nullptr); }, "[ONVIF CONFIG] Param [daylightSavingsCfg] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetAlarmMdChnConfig(u, 0, nullptr); }, "[ONVIF CONFIG] Param [pstMdChnnConf] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetAlarmMdChnOption(u, 0, nullptr); }, "[ONVIF CONFIG] Param [pstMdOption] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetDevOsdConfig(u, 0, nullptr); }, "[ONVIF CONFIG] Param [pstDevOsdConf] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_ConnectDot11Networks(u, w); }, "[ONVIF CONFIG] Param [interfaceToken] is null or empty\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetServerConfig(u, 1, nullptr); }, "[ONVIF CONFIG] Param [pstServConfInfo] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetAudioEnable(u, "", &a); }, "[ONVIF CONFIG] Param [configToken] is null or empty\n"},
        {[&] { return ONVIF_CONFIG_SDK_GetAudioEnable(u, "t", nullptr); }, "[ONVIF CONFIG] Param [audioEnable] is null\n"},
        {[&] { return ONVIF_CONFIG_SDK_SetAudioEnable(u, nullptr, 1); }, "[ONVIF CONFIG] Param [configToken] is null or empty\n"},
        {[&] { return ONVIF_CONFIG_SDK_SetDevPrivateConfig("", 0, 0, 0); }, "[ONVIF CONFIG] Param [devserviceurl] is null or empty\n"},
    };
    device.ClearRequests();
    for (const auto& c : checks) {
        log.Clear();
        EXPECT_EQ(-1, c.call());
        EXPECT_TRUE(log.Has(c.message)) << c.message;
    }
    EXPECT_TRUE(device.Requests().empty());

    // A fault leaves the record untouched.
    device.SetFaults({"GetDevOsdConfig"});
    OnvifDevOsdConf osd;
    Poison(osd);
    EXPECT_EQ(SOAP_SVR_FAULT, ONVIF_CONFIG_SDK_GetDevOsdConfig(u, 1, &osd));
    EXPECT_TRUE(IsPoisoned(osd));
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDevOsdConfig error[2]\n"));
}

}  // namespace
