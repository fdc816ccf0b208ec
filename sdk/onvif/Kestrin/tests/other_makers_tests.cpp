// Cameras of other makers, as the device service and the private extension
// meet them: addressing headers marked mustUnderstand, a demanded login,
// answers that are no answer, answers that never end or never stop, and
// addresses that two readers could take differently.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifTestSupport.h"
#include "stdsoap2.h"

using namespace onvif_tests;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Every address form the calls take is read alike by our check and by the
// SOAP stack's connection; every other form is refused before anything is
// sent.
TEST(OnvifEndpoints, OnlyFormsEveryReaderTakesAlike)
{
    const struct {
        const char* url;
        const char* canonical;  // null: refused
        const char* why;        // the reason of a refusal
    } cases[] = {
        {"http://192.168.1.5/onvif/device_service", "http://192.168.1.5:80/onvif/device_service", ""},
        {"HTTP://Cam.Local:8080/onvif/Media", "http://cam.local:8080/onvif/Media", ""},
        {"http://10.0.0.1:80", "http://10.0.0.1:80/", ""},
        {"http://10.0.0.1/a%20b/c;d=1", "http://10.0.0.1:80/a%20b/c;d=1", ""},
        {"http://127.0.0.1#@127.0.0.2:8080/onvif/device_service", nullptr, "user info ('@')"},
        {"http://127.0.0.1?@127.0.0.2:8080/onvif/device_service", nullptr, "user info ('@')"},
        {"http://admin:1234@10.0.0.1/onvif", nullptr, "user info ('@')"},
        {"http://10.0.0.1/onvif?x=1", nullptr, "a query ('?')"},
        {"http://10.0.0.1/onvif#top", nullptr, "a fragment ('#')"},
        {"http://10.0.0.1\\.evil/onvif", nullptr, "a backslash"},
        {"http://10.0.0.1/a b", nullptr, "a space, control or non-ASCII character"},
        {" http://10.0.0.1/", nullptr, "a space, control or non-ASCII character"},
        {"http://10.0.0.1/\x01", nullptr, "a space, control or non-ASCII character"},
        {"https://10.0.0.1/onvif", nullptr, "not an http:// address"},
        {"ftp://10.0.0.1/", nullptr, "not an http:// address"},
        {"http:///onvif", nullptr, "no host"},
        {"http://[fe80::1]:80/onvif", nullptr, "an IPv6 literal"},
        {"http://10.0.0.1:0/", nullptr, "a bad port"},
        {"http://10.0.0.1:65536/", nullptr, "a bad port"},
        {"http://10.0.0.1:+80/", nullptr, "a bad port"},
        {"http://10.0.0.1:/", nullptr, "a bad port"},
        {"http://-cam/", nullptr, "a host that is no name or IPv4 address"},
        {"http://ca_m/", nullptr, "a host that is no name or IPv4 address"},
        {"http://10.0.0.1/%zz", nullptr, "a '%' that is no %XX escape"},
        {"http://10.0.0.1/<x>", nullptr, "a path character that is not plain"},
    };
    for (const auto& c : cases) {
        onvif::Endpoint e;
        std::string why;
        const bool ok = onvif::ParseEndpoint(c.url, &e, &why);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(ok) << c.url;
            EXPECT_EQ(c.why, why) << c.url;
            continue;
        }
        ASSERT_TRUE(ok) << c.url << ": " << why;
        EXPECT_EQ(c.canonical, e.canonical);
        // The SOAP stack reads the caller's own text the same way.
        struct soap* s = soap_new();
        soap_set_endpoint(s, c.url);
        EXPECT_EQ(e.host, onvif_tests::Lower(s->host)) << c.url;
        EXPECT_EQ(e.port, s->port) << c.url;
        EXPECT_EQ(e.path, s->path) << c.url;
        soap_free(s);
    }
}

// Subscription addresses of cameras carry a query: taken where a query is
// allowed, with the query part of the path, and read alike by the SOAP
// stack; a query without a path, a fragment, or a query where none is
// allowed is refused.
TEST(OnvifEndpoints, AQueryIsTakenOnlyWhereAllowed)
{
    const struct {
        const char* url;
        const char* canonical;  // null: refused
    } cases[] = {
        {"http://10.0.0.1/onvif/events_service?sub=2", "http://10.0.0.1:80/onvif/events_service?sub=2"},
        {"http://10.0.0.1:8080/Subscription?Idx=0&k=a%2Fb?c", "http://10.0.0.1:8080/Subscription?Idx=0&k=a%2Fb?c"},
        {"http://10.0.0.1/onvif?", "http://10.0.0.1:80/onvif?"},
        {"http://10.0.0.1?sub=2", nullptr},
        {"http://10.0.0.1/onvif?sub=2#x", nullptr},
        {"http://10.0.0.1/onvif?a b", nullptr},
        {"http://10.0.0.1/onvif?<x>", nullptr},
        {"http://127.0.0.1?@127.0.0.2:8080/onvif/device_service", nullptr},
    };
    for (const auto& c : cases) {
        onvif::Endpoint e;
        std::string why;
        EXPECT_FALSE(onvif::ParseEndpoint(c.url, &e, &why)) << c.url;
        const bool ok = onvif::ParseEndpointWithQuery(c.url, &e, &why);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(ok) << c.url;
            continue;
        }
        ASSERT_TRUE(ok) << c.url << ": " << why;
        EXPECT_EQ(c.canonical, e.canonical);
        struct soap* s = soap_new();
        soap_set_endpoint(s, c.url);
        EXPECT_EQ(e.path, s->path) << c.url;
        soap_free(s);
    }
}

// The address that two readers took differently (one saw 127.0.0.1, the
// connection went to 127.0.0.2) is refused and nothing reaches the other
// host.
TEST(OnvifEndpoints, AnAddressReadTwoWaysIsRefusedWithoutTraffic)
{
    LogCapture log;
    onvif_test::OnvifTestDevice other;
    onvif_test::OnvifTestDevice::Options opt;
    opt.bind = "127.0.0.2";
    ASSERT_TRUE(other.Start(opt));
    const std::string port = std::to_string(other.port());
    for (const std::string& url : {"http://127.0.0.1#@127.0.0.2:" + port + "/onvif/device_service",
                                  "http://127.0.0.1?@127.0.0.2:" + port + "/onvif/device_service"}) {
        OnvifDevInfo info;
        Poison(info);
        EXPECT_EQ(-1, ONVIF_CONFIG_SDK_GetDeviceInformation(url.c_str(), &info)) << url;
        EXPECT_TRUE(IsPoisoned(info));
        EXPECT_TRUE(log.Has("[ONVIF CONFIG] Param [devserviceurl] " + url + " refused: user info ('@')\n"));
    }
    EXPECT_TRUE(other.Requests().empty());
}

// The test device in each mode of other makers' cameras, through the device
// service, the private extension and a call anyone may make.
TEST(OtherMakers, DeviceServiceAndPrivateExtensionInEachMode)
{
    struct Mode {
        const char* name;
        onvif_test::Quirks quirks;
        std::set<std::string> faults;
        int info;      // GetDeviceInformation
        int all;       // GetDeviceAllInformation (private)
        int hostname;  // GetHostname (no login needed)
        const char* line;
    };
    onvif_test::Quirks wsa;
    wsa.wsaHeaders = true;
    onvif_test::Quirks login;
    login.demandLogin = true;
    onvif_test::Quirks loginWsa = login;
    loginWsa.wsaHeaders = true;
    const Mode modes[] = {
        {"plain", {}, {}, 0, 0, 0, nullptr},
        {"addressing headers", wsa, {}, 0, 0, 0, nullptr},
        {"addressing headers on faults", wsa, {"GetDeviceInformation", "GetDeviceAllInformation"}, SOAP_SVR_FAULT,
         SOAP_SVR_FAULT, 0, "SOAP fault: The requested operation failed"},
        {"login demanded", login, {}, ONVIF_ERR_NOT_AUTHORIZED, ONVIF_ERR_NOT_AUTHORIZED, 0,
         "the camera demands a login"},
        {"login demanded, addressing headers", loginWsa, {}, ONVIF_ERR_NOT_AUTHORIZED, ONVIF_ERR_NOT_AUTHORIZED, 0,
         "the camera demands a login"},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        LogCapture log;
        onvif_test::OnvifTestDevice d;
        onvif_test::OnvifTestDevice::Options opt;
        opt.quirks = m.quirks;
        ASSERT_TRUE(d.Start(opt));
        d.SetFaults(m.faults);
        const std::string u = d.deviceUrl();
        OnvifDevInfo info;
        Poison(info);
        EXPECT_EQ(m.info, ONVIF_CONFIG_SDK_GetDeviceInformation(u.c_str(), &info));
        EXPECT_EQ(m.info == 0, !IsPoisoned(info));
        if (m.info == 0) {
            EXPECT_STREQ("Velko", info.manufacturer);
        }
        OnvifDeviceAllInfo all{};
        EXPECT_EQ(m.all, ONVIF_CONFIG_SDK_GetDeviceAllInformation(u.c_str(), &all));
        char name[ONVIF_CONFIG_TEXT_SIZE] = "";
        EXPECT_EQ(m.hostname, ONVIF_CONFIG_SDK_GetHostname(u.c_str(), name));
        EXPECT_STREQ(m.hostname == 0 ? "camera-1" : "", name);
        if (m.line != nullptr) {
            EXPECT_TRUE(log.Has(std::string("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation: ") + m.line +
                                "\n"));
            EXPECT_TRUE(log.Has("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation error[" +
                                std::to_string(m.info) + "]\n"));
        }
    }
}

// Answers that never end or never stop: each call ends at its deadline or
// its size bound with its own code and line, never later.
TEST(OtherMakers, DrippedHugeAndSilentAnswersEndTheCallInTime)
{
    struct Case {
        const char* name;
        onvif_test::Quirks quirks;
        bool hold;
        int code;
        const char* line;
    };
    // GetSystemDateAndTime waits 1 s for each piece of an answer, within a
    // deadline the test cuts to 2 s as a camera check of the program does
    // (its own would be 3 s).
    onvif_test::Quirks drip;
    drip.dripMs = 20;
    onvif_test::Quirks huge;
    huge.hugeBytes = 64u << 20;
    const Case cases[] = {
        {"dripped", drip, false, ONVIF_ERR_DEADLINE, "no whole answer within the call's"},
        // (Its padding is one comment: refused once it passes the bound of
        // one piece of markup, long before the size bound.)
        {"huge", huge, false, ONVIF_ERR_TOO_LARGE,
         "answer refused: a tag, comment or instruction longer than an answer may hold"},
        {"silent", {}, true, ONVIF_ERR_NO_ANSWER, "no answer (time-out or connection closed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        onvif_test::OnvifTestDevice d;
        onvif_test::OnvifTestDevice::Options opt;
        opt.quirks = c.quirks;
        ASSERT_TRUE(d.Start(opt));
        if (c.hold) {
            d.Hold("GetSystemDateAndTime");
        }
        OnvifDateTime utc;
        Poison(utc);
        OnvifSystemDateTime info{-7, -7, nullptr, &utc, nullptr};
        const auto start = Clock::now();
        int rc;
        {
            onvif::DeadlineScope scope(std::chrono::milliseconds(2000));
            rc = ONVIF_CONFIG_SDK_GetSystemDateAndTime(d.deviceUrl().c_str(), &info);
        }
        const long long ms = MsSince(start);
        d.ReleaseHeld();
        EXPECT_EQ(c.code, rc);
        EXPECT_TRUE(IsPoisoned(utc));
        EXPECT_EQ(-7, info.dateTimeType);
        EXPECT_TRUE(log.Contains(std::string("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetSystemDateAndTime: ") + c.line));
        EXPECT_LT(ms, 10000) << "the call outlived its bound";
        if (c.code == ONVIF_ERR_DEADLINE) {
            EXPECT_GE(ms, 1900) << "a slow answer is waited for until the deadline";
        }
    }
}

// Without a scope, a call's deadline is the sum of its time-outs (3 s for a
// 1-second call): a camera that drips its answer holds the call no longer.
TEST(OtherMakers, TheDefaultDeadlineIsTheSumOfTheTimeouts)
{
    LogCapture log;
    onvif_test::OnvifTestDevice d;
    onvif_test::OnvifTestDevice::Options opt;
    opt.quirks.dripMs = 50;
    ASSERT_TRUE(d.Start(opt));
    char name[ONVIF_CONFIG_TEXT_SIZE] = "kept";
    const auto start = Clock::now();
    EXPECT_EQ(ONVIF_ERR_DEADLINE, ONVIF_CONFIG_SDK_GetHostname(d.deviceUrl().c_str(), name));
    const long long ms = MsSince(start);
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 10000);
    EXPECT_STREQ("kept", name);
    EXPECT_TRUE(log.Contains("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetHostname: no whole answer within the call's "));
}

// Answers of other makers' cameras as captured bytes: what each gives.
TEST(OtherMakers, CapturedAnswersOfOtherCameras)
{
    const struct {
        const char* file;
        int status;
        int code;
        const char* line;  // the reason line, when it fails
    } cases[] = {
        {"wsa_mustunderstand_answer.xml", 200, 0, nullptr},
        {"wsa2004_mustunderstand_answer.xml", 200, 0, nullptr},
        {"wsa200403_mustunderstand_answer.xml", 200, 0, nullptr},
        {"wsa_reference_parameters_answer.xml", 200, 0, nullptr},
        {"wsa2004_reference_parameters_answer.xml", 200, 0, nullptr},
        {"other_mustunderstand_beside_wsa_answer.xml", 200, SOAP_MUSTUNDERSTAND,
         "answer with a header it must understand and does not"},
        {"wsa_mustunderstand_fault.xml", 400, SOAP_FAULT, "SOAP fault: The requested SOAP action failed"},
        {"security_mustunderstand_answer.xml", 200, SOAP_MUSTUNDERSTAND,
         "answer with a header it must understand and does not"},
        {"notauthorized_fault.xml", 400, ONVIF_ERR_NOT_AUTHORIZED, "the camera demands a login"},
        {"notauthorized_fault.xml", 401, ONVIF_ERR_NOT_AUTHORIZED, "the camera demands a login"},
        {"html_page.xml", 401, ONVIF_ERR_NOT_AUTHORIZED, "the camera demands a login"},
        {"empty_body.xml", 200, ONVIF_ERR_MALFORMED, "malformed answer: no answer element of the operation"},
        {"other_operation.xml", 200, ONVIF_ERR_MALFORMED, "malformed answer (SOAP stack error 200)"},
        {"html_page.xml", 200, ONVIF_ERR_MALFORMED, "malformed answer (SOAP stack error 3)"},
        {"html_page.xml", 404, 404, "HTTP error status 404"},
    };
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.status));
        LogCapture log;
        d.SetRawAnswer("GetDeviceInformation", ReadFile(std::string(KESTRIN_TESTDATA) + "/quirks/" + c.file),
                       c.status);
        OnvifDevInfo info;
        Poison(info);
        EXPECT_EQ(c.code, ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info));
        if (c.code == 0) {
            EXPECT_STREQ("Acme", info.manufacturer);
            EXPECT_STREQ("h1", info.hardwareId);
        } else {
            EXPECT_TRUE(IsPoisoned(info));
            EXPECT_TRUE(log.Has(std::string("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation: ") + c.line +
                                "\n"));
        }
    }
}

// Answers as cameras write them (testdata/cameras), in every framing: what
// the SOAP stack always read is read with the values it carries. A control
// character that XML does not allow reads as a space.
TEST(OtherMakers, CameraAnswersAsTheWorldWritesThemAreRead)
{
    const struct {
        const char* file;
        const char* quirk;
        OnvifDevInfo values;
    } cases[] = {
        {"crlf_before_declaration.xml", "a CRLF before the XML declaration", {"Acme", "AC-9", "4.1", "77", "h1"}},
        {"space_before_declaration.xml", "a space before the XML declaration", {"Acme", "AC-9", "4.1", "77", "h1"}},
        {"bom_and_newline_before_declaration.xml", "a byte order mark and a line end before the declaration",
         {"Acme", "AC-9", "4.1", "77", "h1"}},
        {"nul_after_envelope.xml", "a C string's NUL counted in the length", {"Acme", "AC-9", "4.1", "77", "h1"}},
        {"nuls_and_line_end_after_envelope.xml", "a line end and NULs after the envelope",
         {"Acme", "AC-9", "4.1", "77", "h1"}},
        {"garbage_after_envelope.xml", "a buffer's leftovers after the envelope", {"Acme", "AC-9", "4.1", "77", "h1"}},
        {"control_character_in_manufacturer.xml", "control characters in texts",
         {"Acme ", "AC-9  ", "4.1", "77", "h1"}},
        {"soap11_declared_on_every_element.xml", "SOAP 1.1, namespaces declared on every element, tabs and CRLF",
         {"Acme", "AC-9", "V4.1 build 200101", "AC9-0000077", "h1"}},
        {"default_namespace_comment_cdata.xml", "a default namespace, an empty header, a comment, CDATA, a reference",
         {"Acme & Sons", "AC-9", "4.1", "77", "h1"}},
    };
    using Framing = onvif_test::Quirks::Framing;
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    for (const Framing framing : {Framing::kLength, Framing::kChunked, Framing::kClose}) {
        onvif_test::Quirks q;
        q.framing = framing;
        d.SetQuirks(q);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.quirk) + ", framing " + std::to_string(static_cast<int>(framing)));
            d.SetRawAnswer("GetDeviceInformation", ReadFile(std::string(KESTRIN_TESTDATA) + "/cameras/" + c.file), 200);
            LogCapture log;
            OnvifDevInfo info;
            Poison(info);
            ASSERT_EQ(0, ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info))
                << ::testing::PrintToString(log.lines());
            EXPECT_STREQ(c.values.manufacturer, info.manufacturer);
            EXPECT_STREQ(c.values.model, info.model);
            EXPECT_STREQ(c.values.firmwareVersion, info.firmwareVersion);
            EXPECT_STREQ(c.values.serialNumber, info.serialNumber);
            EXPECT_STREQ(c.values.hardwareId, info.hardwareId);
        }
    }
}

// A whole answer is judged by what it is, however its HTTP body is framed
// (a length, chunks, or the connection's close): XML that breaks off or
// cannot be read, or nesting that runs past the answer's end, is malformed;
// deep nesting that closes is read. Only an answer cut off before the end
// its framing announces is no answer (a body framed by the close ends
// there: what came is the answer).
TEST(OtherMakers, WholeAnswersAreJudgedByWhatTheyAreInEveryFraming)
{
    const std::string good = ReadFile(std::string(KESTRIN_TESTDATA) + "/quirks/wsa_mustunderstand_answer.xml");
    const std::string open =
        "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><env:Body><tds:GetDeviceInformationResponse>"
        "<tds:Manufacturer>Acme</tds:Manufacturer><tds:HardwareId>h1</tds:HardwareId>";
    const std::string close = "</tds:GetDeviceInformationResponse></env:Body></env:Envelope>";
    std::string deepOpen, deepClose;
    for (int i = 0; i < 100000; ++i) {
        deepOpen += "<tds:Extension>";
        deepClose += "</tds:Extension>";
    }
    const char* const kBroken = "malformed answer: XML that is not well-formed";
    const char* const kDeep = "answer refused: elements nested deeper than an answer may hold";
    const char* const kCut = "no answer (time-out or connection closed)";
    const struct {
        const char* what;
        std::string xml;
        size_t cutAt;
        int code;
        const char* line;
    } cases[] = {
        {"XML that breaks off", ReadFile(std::string(KESTRIN_TESTDATA) + "/quirks/broken_xml_answer.xml"), 0,
         ONVIF_ERR_MALFORMED, kBroken},
        {"an attribute that never closes",
         ReadFile(std::string(KESTRIN_TESTDATA) + "/quirks/unclosed_attribute_answer.xml"), 0, ONVIF_ERR_MALFORMED,
         kBroken},
        {"100,000 nested elements that never close", open + deepOpen, 0, ONVIF_ERR_TOO_LARGE, kDeep},
        {"100,000 nested elements that close", open + deepOpen + deepClose + close, 0, ONVIF_ERR_TOO_LARGE, kDeep},
        {"a plain answer", good, 0, 0, nullptr},
        {"a whole answer cut off by the connection's close", good, 400, ONVIF_ERR_NO_ANSWER, kCut},
        {"an answer cut inside the envelope's first tag", good, 60, ONVIF_ERR_NO_ANSWER, kCut},
        {"an answer cut inside its answer element's tag", good, good.find("GetDeviceInformationResponse") + 5,
         ONVIF_ERR_NO_ANSWER, kCut},
        {"an answer cut inside its last tag", good, good.size() - 4, ONVIF_ERR_NO_ANSWER, kCut},
        // Complete XML, but less than its framing announced: not whole
        // (framed by the close, what came is the whole answer).
        {"complete XML cut before its announced end", good + std::string(64, '\n'), good.size() + 1,
         ONVIF_ERR_NO_ANSWER, kCut},
    };
    using Framing = onvif_test::Quirks::Framing;
    const std::pair<Framing, const char*> framings[] = {
        {Framing::kLength, "length"}, {Framing::kChunked, "chunked"}, {Framing::kClose, "close"}};
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    for (const auto& f : framings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", framed by " + f.second);
            onvif_test::Quirks q;
            q.framing = f.first;
            q.cutBodyAt = c.cutAt;
            d.SetQuirks(q);
            d.SetRawAnswer("GetDeviceInformation", c.xml, 200);
            LogCapture log;
            OnvifDevInfo info;
            Poison(info);
            const bool cutIsEnd = c.cutAt > 0 && f.first == Framing::kClose;
            const bool wholeXml = c.cutAt > good.size();
            const int code = cutIsEnd ? (wholeXml ? 0 : ONVIF_ERR_MALFORMED) : c.code;
            // (Cut before the envelope began, what came is no SOAP at all.)
            const char* line = cutIsEnd ? kBroken : c.line;
            const auto t0 = Clock::now();
            EXPECT_EQ(code, ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info));
            std::printf("[ framing  ] %-50s %-8s %lld ms\n", c.what, f.second, MsSince(t0));
            if (code == 0) {
                EXPECT_STREQ("Acme", info.manufacturer);
                EXPECT_STREQ("h1", info.hardwareId);
            } else {
                EXPECT_TRUE(IsPoisoned(info));
                EXPECT_TRUE(log.Contains(std::string("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation: ") + line))
                    << ::testing::PrintToString(log.lines());
            }
        }
    }
}

// Answers whose parse would cost far more than their size: 100,000
// attributes on one element or 100,000 namespace declarations (before: 15 s
// of a 15 s deadline, 27 MiB). Refused as they come, well within the
// call's deadline; what real cameras send is taken.
TEST(OtherMakers, AttributeAndNamespaceFloodsAreRefusedAsTheyCome)
{
    const struct {
        const char* what;
        int attributes, namespaces;
        int code;
        const char* line;
    } cases[] = {
        {"100,000 attributes on one element", 100000, 0, ONVIF_ERR_TOO_LARGE,
         "answer refused: a tag, comment or instruction longer than an answer may hold"},
        {"100,000 namespace declarations", 0, 100000, ONVIF_ERR_TOO_LARGE,
         "answer refused: a tag, comment or instruction longer than an answer may hold"},
        {"300 attributes on one element", 300, 0, ONVIF_ERR_TOO_LARGE,
         "answer refused: more attributes on one element than an answer may hold"},
        {"257 namespace declarations", 0, 257, ONVIF_ERR_TOO_LARGE,
         "answer refused: more attributes on one element than an answer may hold"},
        {"40 attributes and 120 namespace declarations", 40, 120, 0, nullptr},
    };
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        onvif_test::Quirks q;
        q.attributeFlood = c.attributes;
        q.namespaceFlood = c.namespaces;
        d.SetQuirks(q);
        LogCapture log;
        OnvifDevInfo info;
        Poison(info);
        const auto t0 = Clock::now();
        EXPECT_EQ(c.code, ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info));
        const long long ms = MsSince(t0);
        std::printf("[ measured ] GetDeviceInformation, %s: %lld ms\n", c.what, ms);
        EXPECT_LT(ms, 5000);  // the call's deadline is 15 s
        if (c.code == 0) {
            EXPECT_STREQ("Velko", info.manufacturer);
        } else {
            EXPECT_TRUE(IsPoisoned(info));
            EXPECT_TRUE(log.Has(std::string("[ONVIF CONFIG] ONVIF_CONFIG_SDK_GetDeviceInformation: ") + c.line + "\n"));
        }
    }
}

// Every framing servers use, with CRLF or bare LF line ends: floods are
// refused as they come, whatever the framing holds that would read as XML
// (chunk extensions, an interim head before a head with a comment's
// start), also behind markup a lenient parser reads otherwise than XML
// (a comment holding "--", a comment or an instruction opened in an
// attribute value, a multipart answer with "<!--" in its part head); a
// plain answer of 20 KB reads in each as in the others.
TEST(OtherMakers, AnswersAreJudgedAlikeInEveryFraming)
{
    using Framing = onvif_test::Quirks::Framing;
    const struct {
        const char* what;
        Framing framing;
        const char* extension;
        bool interim;
    } framings[] = {
        {"length", Framing::kLength, "", false},
        {"chunks", Framing::kChunked, "", false},
        {"chunks with ;x=<!--", Framing::kChunked, ";x=<!--", false},
        {"chunks with ;x=\"", Framing::kChunked, ";x=\"", false},
        {"chunks with ;/>", Framing::kChunked, ";/>", false},
        {"interim head", Framing::kLength, "", true},
        {"interim head, chunks", Framing::kChunked, "", true},
    };
    const struct {
        const char* what;
        int attributes, namespaces;
        bool bare;
    } floods[] = {
        {"no flood", 0, 0, false},
        {"100,000 attributes", 100000, 0, false},
        {"100,000 attributes without a value", 100000, 0, true},
        {"100,000 namespace declarations", 0, 100000, false},
    };
    using Trick = onvif_test::Quirks::Trick;
    const struct {
        const char* what;
        Trick trick;
    } tricks[] = {
        {"", Trick::kNone},
        {", behind a comment holding --", Trick::kCommentDashes},
        {", a comment in a value", Trick::kCommentInValue},
        {", an instruction in a value", Trick::kPiInValue},
        {", multipart", Trick::kMultipart},
    };
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    long long slowest = 0;
    for (const auto& f : framings) {
        for (bool bareLf : {false, true}) {
            for (const auto& flood : floods) {
              for (const auto& trick : tricks) {
                if (trick.trick != Trick::kNone && flood.attributes + flood.namespaces == 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(f.what) + (bareLf ? ", bare LF, " : ", ") + flood.what + trick.what);
                onvif_test::Quirks q;
                q.trick = trick.trick;
                q.framing = f.framing;
                q.chunkExtension = f.extension;
                q.interimHead = f.interim ? (bareLf ? "HTTP/1.1 100 Continue\n\n" : "HTTP/1.1 100 Continue\r\n\r\n") : "";
                q.extraHeader = "X-Note: <!--";
                q.bareLf = bareLf;
                q.attributeFlood = flood.attributes;
                q.namespaceFlood = flood.namespaces;
                q.bareAttributes = flood.bare;
                q.hugeBytes = flood.attributes + flood.namespaces == 0 ? 20000 : 0;
                d.SetQuirks(q);
                OnvifDevInfo info;
                Poison(info);
                const auto t0 = Clock::now();
                const int rc = ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info);
                const long long ms = MsSince(t0);
                if (flood.attributes + flood.namespaces == 0) {
                    EXPECT_EQ(0, rc);
                    EXPECT_STREQ("Velko", info.manufacturer);
                } else {
                    // Malformed XML (and a multipart answer) is refused as
                    // such; a well-formed flood for its size.
                    EXPECT_EQ(trick.trick != Trick::kNone || flood.bare ? ONVIF_ERR_MALFORMED : ONVIF_ERR_TOO_LARGE, rc);
                    EXPECT_TRUE(IsPoisoned(info));
                    slowest = std::max(slowest, ms);
                }
                EXPECT_LT(ms, 5000);  // the call's deadline is 15 s; a refusal comes at once
              }
            }
        }
    }
    std::printf("[ measured ] GetDeviceInformation, the slowest refusal of a flood in any framing: %lld ms\n", slowest);
}

// The bounds follow the XML, not its look: what lies in comments and CDATA
// is no attribute, a '<' in a quoted value is no XML at all, a processing
// instruction no SOAP, and an answer fed a byte at a time counts as one fed
// whole.
TEST(OtherMakers, AnswerBoundsCountOnlyWhatTheParserWouldKeep)
{
    std::string many, bare;
    for (int i = 0; i < 400; ++i) many += " a" + std::to_string(i) + "=\"1\"";
    for (int i = 0; i < 400; ++i) bare += " a" + std::to_string(i);
    const struct {
        const char* what;
        std::string xml;
        bool passes;
    } cases[] = {
        {"attributes in a comment", "<a><!-- <b" + many + "/> --></a>", true},
        {"attributes in CDATA", "<a><![CDATA[<b" + many + "/>]]></a>", true},
        {"attributes in a quoted value", "<a v='<b" + many + "/>'/>", false},
        {"attributes in a processing instruction", "<?pi <b" + many + "/> ?><a/>", false},
        {"a plain answer", "<a/>", true},
        {"400 attributes on one element", "<a" + many + "/>", false},
        {"400 attributes without a value", "<x:j" + bare + "/>", false},
        {"400 attributes over many elements", [&] {
             std::string x = "<r>";
             for (int i = 0; i < 400; ++i) x += "<e a=\"1\" xmlns:n=\"urn:n\"/>";
             return x + "</r>";
         }(), true},
    };
    // The framings servers use, each also with bare LF line ends: what the
    // framing holds (chunk extensions, interim heads, other headers) must
    // not count, however it would read as XML.
    struct Framing {
        const char* what;
        std::function<std::string(const std::string&, const std::string&)> frame;  // (body, line end)
    };
    auto chunked = [](const std::string& ext) {
        return [ext](const std::string& body, const std::string& eol) {
            std::string out = "HTTP/1.1 200 OK" + eol + "Transfer-Encoding: chunked" + eol + eol;
            for (size_t at = 0; at < body.size(); at += 7) {
                const std::string piece = body.substr(at, 7);
                char size[16];
                std::snprintf(size, sizeof size, "%zx", piece.size());
                out += size + ext + eol + piece + eol;
            }
            return out + "0" + ext + eol + eol;
        };
    };
    const Framing framings[] = {
        {"length", [](const std::string& body, const std::string& eol) {
             return "HTTP/1.1 200 OK" + eol + "Content-Length: " + std::to_string(body.size()) + eol + eol + body;
         }},
        {"close", [](const std::string& body, const std::string& eol) {
             return "HTTP/1.1 200 OK" + eol + "X-A: <b a=1 b=2" + eol + eol + body;
         }},
        {"chunks", chunked("")},
        {"chunks with a comment in extensions", chunked(";x=<!--")},
        {"chunks with a quote in extensions", chunked(";x=\"")},
        {"chunks with a tag's end in extensions", chunked(";/>")},
        {"an interim head before a head with a comment", [](const std::string& body, const std::string& eol) {
             return "HTTP/1.1 100 Continue" + eol + eol + "HTTP/1.1 200 OK" + eol + "X-Note: <!--" + eol +
                    "Content-Length: " + std::to_string(body.size()) + eol + eol + body;
         }},
    };
    for (const auto& f : framings) {
        for (const char* eol : {"\r\n", "\n"}) {
            for (const auto& c : cases) {
                const std::string text = f.frame(c.xml, eol);
                const std::string where = std::string(c.what) + " / " + f.what + (eol[1] ? "" : " / bare LF");
                soapwire::AnswerReader whole, bytes;
                EXPECT_EQ(c.passes, whole.Take(text.data(), text.size())) << where;
                bool ok = true;
                for (char ch : text) ok = bytes.Take(&ch, 1) && ok;
                EXPECT_EQ(c.passes, ok) << where;
                if (!c.passes) continue;
                whole.Closed();
                EXPECT_TRUE(whole.bodyDone()) << where;
                // The parser reads a plain head and exactly the body.
                std::string plain(whole.pending(), '\0');
                plain.resize(whole.Give(&plain[0], plain.size()));
                const size_t blank = plain.find("\r\n\r\n");
                ASSERT_NE(blank, std::string::npos) << where;
                EXPECT_EQ(plain.substr(blank + 4), c.xml) << where;
                EXPECT_EQ(plain.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << where;
            }
        }
    }
}

// Answers that lack what their call exists for fail as malformed and leave
// the caller's record as it was.
TEST(OtherMakers, AnswersWithoutWhatTheCallIsForAreMalformed)
{
    const std::string head =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\"><s:Body>";
    const std::string tail = "</s:Body></s:Envelope>";
    char text[ONVIF_CONFIG_TEXT_SIZE];
    char text2[ONVIF_CONFIG_TEXT_SIZE];
    OnvifSystemDateTime dt{};
    OnvifCapabilities caps;
    OnvifNetworkInterfaces nis;
    const struct {
        const char* op;
        const char* answer;
        const char* why;
        std::function<int(const char*)> call;
    } cases[] = {
        {"GetHostname", "<tds:GetHostnameResponse/>", "no HostnameInformation",
         [&](const char* u) { return ONVIF_CONFIG_SDK_GetHostname(u, text); }},
        {"GetNetworkDefaultGateway", "<tds:GetNetworkDefaultGatewayResponse/>", "no NetworkGateway",
         [&](const char* u) { return ONVIF_CONFIG_SDK_GetNetworkDefaultGateway(u, text); }},
        {"GetDNS", "<tds:GetDNSResponse/>", "no DNSInformation",
         [&](const char* u) { return ONVIF_CONFIG_SDK_GetDNS(u, text, text2); }},
        {"GetNTP", "<tds:GetNTPResponse/>", "no NTPInformation",
         [&](const char* u) { return ONVIF_CONFIG_SDK_GetNTP(u, text); }},
        {"GetSystemDateAndTime", "<tds:GetSystemDateAndTimeResponse/>", "no SystemDateAndTime",
         [&](const char* u) { return ONVIF_CONFIG_SDK_GetSystemDateAndTime(u, &dt); }},
        {"GetCapabilities", "<tds:GetCapabilitiesResponse/>", "no Capabilities",
         [&](const char* u) {
             Poison(caps);
             const int r = ONVIF_CONFIG_SDK_GetCapabilities(u, &caps);
             EXPECT_TRUE(IsPoisoned(caps));
             return r;
         }},
        {"GetNetworkInterfaces",
         "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces><tt:Enabled>true</tt:Enabled>"
         "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>",
         "a network interface without token",
         [&](const char* u) {
             Poison(nis);
             const int r = ONVIF_CONFIG_SDK_GetNetworkInterfaces(u, &nis);
             EXPECT_TRUE(IsPoisoned(nis));
             return r;
         }},
    };
    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        LogCapture log;
        d.SetRawAnswer(c.op, head + c.answer + tail);
        std::memset(text, 0xAB, sizeof text);
        std::memset(text2, 0xAB, sizeof text2);
        EXPECT_EQ(ONVIF_ERR_MALFORMED, c.call(d.deviceUrl().c_str()));
        EXPECT_EQ('\xAB', text[0]);
        EXPECT_TRUE(log.Has(std::string("[ONVIF CONFIG] ONVIF_CONFIG_SDK_") + c.op + ": malformed answer: " + c.why +
                            "\n"));
    }
}

}  // namespace

// The deadline holds while the stack parses: an answer within every bound
// that is slow to parse (every element in scope of 1,000 namespace
// declarations, near the bound of those in force) and comes just before the
// deadline ends the call by its deadline, not when the parse is done.
TEST(OtherMakers, TheDeadlineHoldsWhileTheAnswerIsParsed)
{
    std::string xml =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:GetDeviceInformationResponse>"
        "<tds:Manufacturer>Velko</tds:Manufacturer>";
    for (int level = 0; level < 4; ++level) {
        xml += "<e";
        for (int i = 0; i < 250; ++i) {
            xml += " xmlns:n" + std::to_string(level) + "_" + std::to_string(i) + "=\"urn:x\"";
        }
        xml += ">";
    }
    for (int i = 0; i < 190000; ++i) xml += "<m/>";
    for (int level = 0; level < 4; ++level) xml += "</e>";
    xml += "</tds:GetDeviceInformationResponse></s:Body></s:Envelope>";

    onvif_test::OnvifTestDevice d;
    ASSERT_TRUE(d.Start());
    d.SetRawAnswer("GetDeviceInformation", xml);
    // The parse alone, without a deadline near.
    OnvifDevInfo info;
    auto start = Clock::now();
    const int whole = ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info);
    const long long parse = MsSince(start);
    std::printf("[ measured ] an answer of %zu KiB with 1,000 declarations in scope: result %d after %lld ms\n",
                xml.size() / 1024, whole, parse);
    // The answer comes 50 ms before the deadline: its parse runs past it.
    d.SetDelay("GetDeviceInformation", 1450);
    start = Clock::now();
    int rc;
    {
        onvif::DeadlineScope scope(std::chrono::milliseconds(1500));
        rc = ONVIF_CONFIG_SDK_GetDeviceInformation(d.deviceUrl().c_str(), &info);
    }
    const long long ms = MsSince(start);
    std::printf("[ measured ] the same answer 50 ms before a 1500 ms deadline: result %d after %lld ms\n", rc, ms);
    EXPECT_TRUE(rc == 0 || rc == ONVIF_ERR_DEADLINE) << rc;
    // The deadline and 100 ms; a busy machine may add its scheduling delay.
    EXPECT_LT(ms, 1500 + 100 + 400);
}
