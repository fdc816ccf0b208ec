// Kestrin's device-service exports against the ONVIF test device.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifTestSupport.h"
#include "stdsoap2.h"

using namespace onvif_tests;
using onvif_test::DeviceState;

namespace {

const std::string kRequests = std::string(KESTRIN_TESTDATA) + "/requests";
const std::string kAnswers = std::string(KESTRIN_TESTDATA) + "/answers";
constexpr int kSoapFault = SOAP_SVR_FAULT;  // the device answers with a Receiver fault

class KestrinDevice : public DeviceTest {};

// Every parameter check: -1, its message, and nothing sent.
TEST_F(KestrinDevice, ParameterChecksRefuseWithoutTraffic)
{
    char text[ONVIF_CONFIG_TEXT_SIZE];
    OnvifDevInfo info;
    OnvifNetworkInterfaces ifs;
    OnvifNetworkInterface iface{};
    int32_t reboot = 0;
    OnvifSystemDateTime sdt{};
    OnvifCapabilities caps;
    OnvifWifiList wifi;
    OnvifUploadInfo upload;
    const char* u = url.c_str();

    OnvifNetworkInterface noToken{};
    OnvifNetworkInterface staticNoIp{};
    std::strcpy(staticNoIp.token, "eth0");
    std::strcpy(iface.token, "eth0");
    std::strcpy(iface.ipv4Address, "10.0.0.2");

    struct Case {
        const char* what;
        std::function<int()> call;
        const char* message;
    };
    const Case cases[] = {
        {"url null", [&] { return ONVIF_CONFIG_SDK_GetHostname(nullptr, text); }, "[ONVIF CONFIG] Param [devserviceurl] is null or empty\n"},
        {"url empty", [&] { return ONVIF_CONFIG_SDK_GetDeviceInformation("", &info); }, "[ONVIF CONFIG] Param [devserviceurl] is null or empty\n"},
        {"url before others", [&] { return ONVIF_CONFIG_SDK_SetDNS("", nullptr, nullptr); }, "[ONVIF CONFIG] Param [devserviceurl] is null or empty\n"},
        {"url for set time", [&] { return ONVIF_CONFIG_SDK_SetSystemDateAndTime(nullptr, 1, 0, nullptr, nullptr, 0); }, "[ONVIF CONFIG] Param [devserviceurl] is null or empty\n"},
        {"GetHostname", [&] { return ONVIF_CONFIG_SDK_GetHostname(u, nullptr); }, "[ONVIF CONFIG] Param [devname] is null\n"},
        {"SetHostname", [&] { return ONVIF_CONFIG_SDK_SetHostname(u, nullptr); }, "[ONVIF CONFIG] Param [devname] is null\n"},
        {"GetDeviceInformation", [&] { return ONVIF_CONFIG_SDK_GetDeviceInformation(u, nullptr); }, "[ONVIF CONFIG] Param [pDevinfo] is null\n"},
        {"GetNetworkInterfaces", [&] { return ONVIF_CONFIG_SDK_GetNetworkInterfaces(u, nullptr); }, "[ONVIF CONFIG] Param [pNetworkInters] is null\n"},
        {"SetNetworkInterfaces null", [&] { return ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, nullptr, &reboot); }, "[ONVIF CONFIG] Param [network] is null\n"},
        {"SetNetworkInterfaces token", [&] { return ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, &noToken, &reboot); }, "[ONVIF CONFIG] Param [network->token] is null or empty\n"},
        {"SetNetworkInterfaces ip", [&] { return ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, &staticNoIp, &reboot); }, "[ONVIF CONFIG] Param [network->ip] is null or empty\n"},
        {"SetNetworkInterfaces reboot", [&] { return ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, &iface, nullptr); }, "[ONVIF CONFIG] Param [rebootNeeded] is null\n"},
        {"GetNetworkDefaultGateway", [&] { return ONVIF_CONFIG_SDK_GetNetworkDefaultGateway(u, nullptr); }, "[ONVIF CONFIG] Param [gateway] is null\n"},
        {"SetNetworkDefaultGateway", [&] { return ONVIF_CONFIG_SDK_SetNetworkDefaultGateway(u, ""); }, "[ONVIF CONFIG] Param [gateway] is null or empty\n"},
        {"GetDNS", [&] { return ONVIF_CONFIG_SDK_GetDNS(u, text, nullptr); }, "[ONVIF CONFIG] Param [dns1] or [dns2] is null\n"},
        {"SetDNS", [&] { return ONVIF_CONFIG_SDK_SetDNS(u, "", "1.1.1.1"); }, "[ONVIF CONFIG] Param [dns1] is null or empty\n"},
        {"GetSystemDateAndTime", [&] { return ONVIF_CONFIG_SDK_GetSystemDateAndTime(u, nullptr); }, "[ONVIF CONFIG] Param [sysdatetime] is null\n"},
        {"GetNTP", [&] { return ONVIF_CONFIG_SDK_GetNTP(u, nullptr); }, "[ONVIF CONFIG] Param [ntpAddr] is null\n"},
        {"SetNTP", [&] { return ONVIF_CONFIG_SDK_SetNTP(u, nullptr); }, "[ONVIF CONFIG] Param [ntpAddr] is null or empty\n"},
        {"GetCapabilities", [&] { return ONVIF_CONFIG_SDK_GetCapabilities(u, nullptr); }, "[ONVIF CONFIG] Param [pstCapabilities] is null\n"},
        {"Scan token", [&] { return ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(u, "", &wifi); }, "[ONVIF CONFIG] Param [interfaceToken] is null or empty\n"},
        {"Scan list", [&] { return ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(u, "wlan0", nullptr); }, "[ONVIF CONFIG] Param [pstWifiList] is null\n"},
        {"SystemReboot", [&] { return ONVIF_CONFIG_SDK_SystemReboot(u, nullptr); }, "[ONVIF CONFIG] Param [szMsg] is null\n"},
        {"StartFirmwareUpgrade", [&] { return ONVIF_CONFIG_SDK_StartFirmwareUpgrade(u, nullptr); }, "[ONVIF CONFIG] Param [pstUploadInfo] is null\n"},
    };
    (void)ifs;
    (void)sdt;
    (void)caps;
    (void)upload;
    for (const auto& c : cases) {
        log.Clear();
        EXPECT_EQ(-1, c.call()) << c.what;
        const auto lines = log.lines();
        ASSERT_EQ(2u, lines.size()) << c.what;  // start line and the message, no end line
        EXPECT_NE(std::string::npos, lines[0].find(" start\n")) << c.what;
        EXPECT_EQ(c.message, lines[1]) << c.what;
    }
    EXPECT_TRUE(device.Requests().empty());
    EXPECT_EQ(0, ONVIF_CONFIG_SDK_FreeMemory(nullptr));
}

TEST_F(KestrinDevice, LogLinesOfASuccessfulCall)
{
    char name[ONVIF_CONFIG_TEXT_SIZE];
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetHostname(url.c_str(), name));
    EXPECT_STREQ("camera-1", name);
    const auto lines = log.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetHostname start\n", lines[0]);
    EXPECT_EQ("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetHostname end\n", lines[1]);
    const auto req = device.LastRequest();
    EXPECT_EQ("/onvif/device_service", req.path);
    EXPECT_EQ("http://www.onvif.org/ver10/device/wsdl/GetHostname", req.action);
    EXPECT_EQ(std::string::npos, req.body.find("Security")) << "no credentials are ever sent";
}

TEST_F(KestrinDevice, DeviceInformationIsCutToTheFieldsAndZeroFilled)
{
    device.Edit([](DeviceState& s) {
        s.manufacturer = std::string(100, 'm');
        s.model = "";
        s.hardwareId = "";
    });
    OnvifDevInfo info;
    Poison(info);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceInformation(url.c_str(), &info));
    EXPECT_EQ(std::string(63, 'm'), info.manufacturer);
    EXPECT_STREQ("", info.model);
    EXPECT_STREQ("1.2.3", info.firmwareVersion);
    EXPECT_STREQ("SN0001", info.serialNumber);
    EXPECT_STREQ("", info.hardwareId);
    // Zeroed whole: nothing of the pattern stays behind the texts.
    for (unsigned char c : std::string(info.model, sizeof info.model)) {
        EXPECT_EQ(0, c);
    }
}

TEST_F(KestrinDevice, LongPlainTextsAreCutToTheBufferSize)
{
    const std::string longName(400, 'h');
    device.Edit([&](DeviceState& s) {
        s.hostname = longName;
        s.rebootMessage = longName;
    });
    char buf[ONVIF_CONFIG_TEXT_SIZE + 16];
    std::memset(buf, 'Z', sizeof buf);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetHostname(url.c_str(), buf));
    EXPECT_EQ(std::string(ONVIF_CONFIG_TEXT_SIZE - 1, 'h'), buf);
    EXPECT_EQ('Z', buf[ONVIF_CONFIG_TEXT_SIZE]) << "nothing written past the documented size";
    std::memset(buf, 'Z', sizeof buf);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_SystemReboot(url.c_str(), buf));
    EXPECT_EQ(ONVIF_CONFIG_TEXT_SIZE - 1, static_cast<int>(std::strlen(buf)));
}

TEST_F(KestrinDevice, NetworkInterfacesMapLinkAndAddresses)
{
    device.Edit([](DeviceState& s) {
        onvif_test::NetIface eth;  // Ethernet, manual address
        onvif_test::NetIface wifi;
        wifi.token = "wlan0";
        wifi.ifType = 157;
        wifi.dhcp = true;
        wifi.dhcpAddress = "10.1.2.3";
        wifi.manual = {{"10.9.9.9", 8}};
        onvif_test::NetIface bare;
        bare.token = "ppp0";
        bare.ifType = -1;
        bare.hasIpv4 = false;
        onvif_test::NetIface other;
        other.token = "tun0";
        other.ifType = 131;
        other.manual.clear();
        s.interfaces = {eth, wifi, bare, other};
    });
    OnvifNetworkInterfaces out{};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNetworkInterfaces(url.c_str(), &out));
    ASSERT_EQ(4, out.count);
    struct Want {
        const char* token;
        int linkType;
        int dhcp;
        const char* ip;
        int prefix;
    };
    const Want want[] = {{"eth0", 1, 0, "192.168.1.64", 24},
                         {"wlan0", 2, 1, "10.1.2.3", 16},
                         {"ppp0", 3, 0, "", 0},
                         {"tun0", 3, 0, "", 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(want[i].token, out.items[i].token);
        EXPECT_EQ(want[i].linkType, out.items[i].linkType) << want[i].token;
        EXPECT_EQ(want[i].dhcp, out.items[i].dhcp) << want[i].token;
        EXPECT_STREQ(want[i].ip, out.items[i].ipv4Address) << want[i].token;
        EXPECT_EQ(want[i].prefix, out.items[i].prefixLength) << want[i].token;
    }
    EXPECT_STREQ("00:11:22:33:44:55", out.items[0].hwAddress);
    EXPECT_EQ(0, ONVIF_CONFIG_SDK_FreeMemory(out.items));

    device.Edit([](DeviceState& s) { s.interfaces.clear(); });
    OnvifNetworkInterfaces none;
    Poison(none);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNetworkInterfaces(url.c_str(), &none));
    EXPECT_EQ(0, none.count);
    EXPECT_EQ(nullptr, none.items);
}

TEST_F(KestrinDevice, GatewayDnsAndNtpPickTheDocumentedEntries)
{
    char a[ONVIF_CONFIG_TEXT_SIZE];
    char b[ONVIF_CONFIG_TEXT_SIZE];
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNetworkDefaultGateway(url.c_str(), a));
    EXPECT_STREQ("192.168.1.1", a);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDNS(url.c_str(), a, b));
    EXPECT_STREQ("8.8.8.8", a);
    EXPECT_STREQ("8.8.4.4", b);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNTP(url.c_str(), a));
    EXPECT_STREQ("192.168.1.2", a);

    // No gateway, DNS from DHCP only (one entry), NTP from DHCP as a name.
    device.Edit([](DeviceState& s) {
        s.gateways.clear();
        s.dnsManual.clear();
        s.dnsFromDhcp = {"10.0.0.53"};
        s.ntpFromDhcp = true;
        s.ntpDhcp = {{"DNS", "pool.ntp.example"}, {"IPv4", "10.0.0.1"}};
    });
    std::strcpy(a, "stale");
    std::strcpy(b, "stale");
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNetworkDefaultGateway(url.c_str(), a));
    EXPECT_STREQ("", a);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDNS(url.c_str(), a, b));
    EXPECT_STREQ("10.0.0.53", a);
    EXPECT_STREQ("", b);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNTP(url.c_str(), a));
    EXPECT_STREQ("pool.ntp.example", a);

    // DHCP flag set but the DHCP list empty: nothing copied, still success.
    device.Edit([](DeviceState& s) { s.ntpDhcp.clear(); });
    std::strcpy(a, "kept");
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNTP(url.c_str(), a));
    EXPECT_STREQ("kept", a);
}

TEST_F(KestrinDevice, SystemDateAndTimeFillsOnlyWhatTheAnswerHas)
{
    char tz[ONVIF_CONFIG_TEXT_SIZE] = "old";
    OnvifDateTime utc;
    Poison(utc);
    OnvifDateTime local;
    Poison(local);
    OnvifSystemDateTime t{-1, -1, tz, &utc, &local};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetSystemDateAndTime(url.c_str(), &t));
    EXPECT_EQ(1, t.dateTimeType);
    EXPECT_EQ(0, t.daylightSavings);
    EXPECT_STREQ("CST-8", tz);
    EXPECT_EQ(2024, utc.year);
    EXPECT_EQ(8, utc.hour);
    EXPECT_EQ(15, utc.second);
    EXPECT_EQ(16, local.hour);

    device.Edit([](DeviceState& s) {
        s.ntp = false;
        s.daylightSavings = true;
        s.timeZone.reset();
        s.local.reset();
    });
    std::strcpy(tz, "old");
    Poison(local);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetSystemDateAndTime(url.c_str(), &t));
    EXPECT_EQ(0, t.dateTimeType);
    EXPECT_EQ(1, t.daylightSavings);
    EXPECT_STREQ("old", tz);
    EXPECT_TRUE(IsPoisoned(local));
}

TEST_F(KestrinDevice, CapabilitiesWithPartsLeftOut)
{
    OnvifCapabilities c;
    Poison(c);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetCapabilities(url.c_str(), &c));
    EXPECT_EQ(1, c.videoSources);
    EXPECT_EQ(1, c.audioSources);
    EXPECT_EQ(3, c.maxProfiles);
    EXPECT_EQ(1, c.inputConnectors);
    EXPECT_EQ(1, c.relayOutputs);
    EXPECT_EQ(1, c.hasReplay);
    EXPECT_EQ(0, c.hasRecording);
    EXPECT_EQ(1, c.hasPtz);
    EXPECT_EQ(1, c.dot11Configuration);
    EXPECT_EQ("http://www.onvif.org/ver10/device/wsdl/GetCapabilities", device.LastRequest().action);
    EXPECT_NE(std::string::npos, device.LastRequest().body.find("<tds:Category>All</tds:Category>"));

    device.Edit([](DeviceState& s) {
        s.videoSources = -1;
        s.maxProfiles = -1;
        s.inputConnectors = -1;
        s.relayOutputs = -1;
        s.replay = false;
        s.recording = true;
        s.ptz = false;
        s.dot11 = -1;
    });
    Poison(c);
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetCapabilities(url.c_str(), &c));
    const OnvifCapabilities want{0, 0, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(0, std::memcmp(&want, &c, sizeof c));
}

TEST_F(KestrinDevice, WifiScanRebootAndUpgrade)
{
    device.Edit([](DeviceState& s) {
        s.wifi = {{std::string(70, 's'), "Very Good"}, {"x", ""}, {"y", "Extended"}};
    });
    OnvifWifiList list{};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(url.c_str(), "wlan0", &list));
    ASSERT_EQ(3, list.count);
    EXPECT_EQ(std::string(63, 's'), list.items[0].ssid);
    EXPECT_EQ(4, list.items[0].signalStrength);
    EXPECT_STREQ("x", list.items[1].ssid);
    EXPECT_EQ(0, list.items[1].signalStrength);
    EXPECT_EQ(5, list.items[2].signalStrength);
    ONVIF_CONFIG_SDK_FreeMemory(list.items);

    char msg[ONVIF_CONFIG_TEXT_SIZE];
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_SystemReboot(url.c_str(), msg));
    EXPECT_STREQ("Rebooting in 30 seconds", msg);

    OnvifUploadInfo up{};
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_StartFirmwareUpgrade(url.c_str(), &up));
    EXPECT_STREQ("http://192.168.1.64/upload", up.uploadUri);
    EXPECT_EQ(2000, up.uploadDelay);
}

// A camera whose upgrade answer names no upload address: the call succeeds
// with an empty address, never the address (or the bytes) the record held.
// The upload address is what the call is for: an answer without one fails
// and the caller's record keeps what it had (never a stale address taken as
// the camera's).
TEST_F(KestrinDevice, UpgradeAnswerWithoutUploadAddressFailsAsMalformed)
{
    device.SetRawAnswer("StartFirmwareUpgrade",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>"
                        "<tds:StartFirmwareUpgradeResponse><tds:UploadDelay>PT3S</tds:UploadDelay>"
                        "<tds:ExpectedDownTime>PT60S</tds:ExpectedDownTime></tds:StartFirmwareUpgradeResponse>"
                        "</s:Body></s:Envelope>");
    OnvifUploadInfo up;
    Poison(up);  // no terminator anywhere in the record
    EXPECT_EQ(ONVIF_ERR_MALFORMED, ONVIF_CONFIG_SDK_StartFirmwareUpgrade(url.c_str(), &up));
    EXPECT_TRUE(IsPoisoned(up));
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] ONVIF_CONFIG_SDK_StartFirmwareUpgrade: malformed answer: no UploadUri\n"));
}

// A SOAP fault gives the stack's error number and leaves every output as it was.
TEST_F(KestrinDevice, FaultsLeaveTheCallersRecordsUntouched)
{
    device.SetFaults({"GetDeviceInformation", "GetNetworkInterfaces", "GetSystemDateAndTime", "GetCapabilities",
                      "ScanAvailableDot11Networks", "StartFirmwareUpgrade", "GetHostname", "SetNetworkInterfaces"});
    const char* u = url.c_str();
    OnvifDevInfo info;
    Poison(info);
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_GetDeviceInformation(u, &info));
    EXPECT_TRUE(IsPoisoned(info));
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation error[2]\n"));
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation end\n"));

    OnvifNetworkInterfaces ifs;
    Poison(ifs);
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_GetNetworkInterfaces(u, &ifs));
    EXPECT_TRUE(IsPoisoned(ifs));

    OnvifDateTime utc;
    Poison(utc);
    char tz[ONVIF_CONFIG_TEXT_SIZE] = "old";
    OnvifSystemDateTime t{7, 7, tz, &utc, nullptr};
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_GetSystemDateAndTime(u, &t));
    EXPECT_EQ(7, t.dateTimeType);
    EXPECT_STREQ("old", tz);
    EXPECT_TRUE(IsPoisoned(utc));

    OnvifCapabilities caps;
    Poison(caps);
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_GetCapabilities(u, &caps));
    EXPECT_TRUE(IsPoisoned(caps));

    OnvifWifiList wifi;
    Poison(wifi);
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(u, "wlan0", &wifi));
    EXPECT_TRUE(IsPoisoned(wifi));

    OnvifUploadInfo up;
    Poison(up);
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_StartFirmwareUpgrade(u, &up));
    EXPECT_TRUE(IsPoisoned(up));

    char name[ONVIF_CONFIG_TEXT_SIZE] = "kept";
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_GetHostname(u, name));
    EXPECT_STREQ("kept", name);

    OnvifNetworkInterface iface{};
    std::strcpy(iface.token, "eth0");
    iface.dhcp = 1;
    int32_t reboot = 42;
    EXPECT_EQ(kSoapFault, ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, &iface, &reboot));
    EXPECT_EQ(42, reboot);
}

TEST_F(KestrinDevice, SlowDeviceWithinTheTimeoutAndOneThatNeverAnswers)
{
    // Within the 5-second time-out of GetDeviceInformation.
    device.SetDelay("GetDeviceInformation", 300);
    OnvifDevInfo info{};
    EXPECT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceInformation(url.c_str(), &info));
    EXPECT_STREQ("Velko", info.manufacturer);

    // A device that holds its answer: the 1-second time-out ends the call.
    device.Hold("GetHostname");
    char name[ONVIF_CONFIG_TEXT_SIZE] = "kept";
    const int rc = ONVIF_CONFIG_SDK_GetHostname(url.c_str(), name);
    device.ReleaseHeld();
    EXPECT_EQ(ONVIF_ERR_NO_ANSWER, rc);
    EXPECT_STREQ("kept", name);
    EXPECT_TRUE(log.Contains("ONVIF_CONFIG_SDK_GetHostname error["));
}

TEST_F(KestrinDevice, NoDeviceAtTheAddress)
{
    const int port = device.port();
    device.Stop();
    const std::string gone = "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service";
    OnvifDevInfo info;
    Poison(info);
    EXPECT_GT(ONVIF_CONFIG_SDK_GetDeviceInformation(gone.c_str(), &info), 0);
    EXPECT_TRUE(IsPoisoned(info));
}

// Requests as they go on the wire, compared with golden files.
TEST_F(KestrinDevice, RequestsMatchGoldenFiles)
{
    const char* u = url.c_str();
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* action;
    };
    OnvifNetworkInterface manual{};
    std::strcpy(manual.token, "eth0");
    std::strcpy(manual.ipv4Address, "192.168.7.20");
    manual.prefixLength = 24;
    OnvifNetworkInterface dhcp{};
    std::strcpy(dhcp.token, "eth0");
    dhcp.dhcp = 1;
    int32_t reboot = -1;
    const OnvifDateTime utc{2025, 1, 2, 3, 4, 5};
    const Case cases[] = {
        {"SetNetworkInterfaces_manual", [&] { return ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, &manual, &reboot); }, "SetNetworkInterfaces"},
        {"SetNetworkInterfaces_dhcp", [&] { return ONVIF_CONFIG_SDK_SetNetworkInterfaces(u, &dhcp, &reboot); }, "SetNetworkInterfaces"},
        {"SetDNS_one", [&] { return ONVIF_CONFIG_SDK_SetDNS(u, "9.9.9.9", ""); }, "SetDNS"},
        {"SetDNS_two", [&] { return ONVIF_CONFIG_SDK_SetDNS(u, "9.9.9.9", "1.1.1.1"); }, "SetDNS"},
        {"SetSystemDateAndTime_ntp_bare", [&] { return ONVIF_CONFIG_SDK_SetSystemDateAndTime(u, 7, 0, nullptr, nullptr, 99); }, "SetSystemDateAndTime"},
        {"SetSystemDateAndTime_manual", [&] { return ONVIF_CONFIG_SDK_SetSystemDateAndTime(u, 0, 1, "CST-8", &utc, 0); }, "SetSystemDateAndTime"},
        {"SetNTP_ipv4", [&] { return ONVIF_CONFIG_SDK_SetNTP(u, "10.0.0.1"); }, "SetNTP"},
        {"SetNTP_name", [&] { return ONVIF_CONFIG_SDK_SetNTP(u, "pool.ntp.example"); }, "SetNTP"},
        {"SetNetworkDefaultGateway", [&] { return ONVIF_CONFIG_SDK_SetNetworkDefaultGateway(u, "192.168.7.1"); }, "SetNetworkDefaultGateway"},
        {"SetHostname", [&] { return ONVIF_CONFIG_SDK_SetHostname(u, "cam<&>"); }, "SetHostname"},
        {"GetDeviceInformation", [&] { OnvifDevInfo i; return ONVIF_CONFIG_SDK_GetDeviceInformation(u, &i); }, "GetDeviceInformation"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, c.call()) << c.name;
        const auto req = device.LastRequest();
        EXPECT_EQ(std::string("http://www.onvif.org/ver10/device/wsdl/") + c.action, req.action) << c.name;
        ExpectGolden(kRequests, c.name, req.body);
    }
    EXPECT_EQ(1, reboot);
    EXPECT_TRUE(log.Has("[ONVIF CONFIG] device name = cam<&>\n"));
}

// Hand-written answers (another prefix set, extra elements, a SOAP 1.1
// envelope) give the same records as the generated server's answers.
TEST_F(KestrinDevice, HandWrittenAnswersParseLikeTheServersOwn)
{
    const char* u = url.c_str();
    OnvifDevInfo genInfo{}, rawInfo{};
    OnvifNetworkInterfaces genIfs{}, rawIfs{};
    OnvifCapabilities genCaps{}, rawCaps{};
    char genTz[ONVIF_CONFIG_TEXT_SIZE], rawTz[ONVIF_CONFIG_TEXT_SIZE];
    OnvifDateTime genUtc{}, rawUtc{}, genLocal{}, rawLocal{};
    OnvifSystemDateTime genT{0, 0, genTz, &genUtc, &genLocal}, rawT{0, 0, rawTz, &rawUtc, &rawLocal};

    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceInformation(u, &genInfo));
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNetworkInterfaces(u, &genIfs));
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetCapabilities(u, &genCaps));
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetSystemDateAndTime(u, &genT));

    for (const char* op : {"GetDeviceInformation", "GetNetworkInterfaces", "GetCapabilities", "GetSystemDateAndTime"}) {
        const std::string xml = ReadFile(kAnswers + "/" + op + ".xml");
        ASSERT_FALSE(xml.empty()) << op;
        device.SetRawAnswer(op, xml);
    }
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceInformation(u, &rawInfo));
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetNetworkInterfaces(u, &rawIfs));
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetCapabilities(u, &rawCaps));
    ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetSystemDateAndTime(u, &rawT));

    EXPECT_EQ(0, std::memcmp(&genInfo, &rawInfo, sizeof genInfo));
    ASSERT_EQ(genIfs.count, rawIfs.count);
    EXPECT_EQ(0, std::memcmp(genIfs.items, rawIfs.items, sizeof *genIfs.items * genIfs.count));
    EXPECT_EQ(0, std::memcmp(&genCaps, &rawCaps, sizeof genCaps));
    EXPECT_STREQ(genTz, rawTz);
    EXPECT_EQ(genT.dateTimeType, rawT.dateTimeType);
    EXPECT_EQ(0, std::memcmp(&genUtc, &rawUtc, sizeof genUtc));
    EXPECT_EQ(0, std::memcmp(&genLocal, &rawLocal, sizeof genLocal));
    ONVIF_CONFIG_SDK_FreeMemory(genIfs.items);
    ONVIF_CONFIG_SDK_FreeMemory(rawIfs.items);
}

TEST_F(KestrinDevice, ConcurrentCallsEachGetTheirOwnAnswer)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // GetDeviceInformation has the longest time-out (5 s): the
            // device serves one request at a time, so calls queue behind
            // each other on a busy machine.
            for (int i = 0; i < 5; ++i) {
                OnvifDevInfo info{};
                if (ONVIF_CONFIG_SDK_GetDeviceInformation(url.c_str(), &info) != 0 ||
                    std::strcmp(info.model, "VK-100") != 0) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int f : failures) {
        EXPECT_EQ(0, f);
    }
}

}  // namespace
