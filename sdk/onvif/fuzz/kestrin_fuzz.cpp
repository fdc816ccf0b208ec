// Fuzz target: SOAP answers of a camera's device service and of the maker's
// private extension as Kestrin reads them into its callers' records, and the
// POSIX time-zone texts its converters read (a camera's time zone).
//
// Checked: every text copied into a caller's field or buffer is terminated
// within it (the fields are on the heap or checked, so a write past one is
// seen); a failed call leaves the caller's record as it was; arrays handed
// out have the count they say and are freed by the library's own call; a
// time-zone text that converts back gives the same zone again.
//
// Input: see onvif_fuzz.h; operation 21 reads its first piece as a
// time-zone text instead.
#include <cstring>

#include "ONVIF_CONFIG_SDK.h"
#include "OnvifCall.h"
#include "onvif_fuzz.h"

using namespace onvif_fuzz;

namespace {

void Quiet(const char*) {}

void Text1(const std::string& url, int32_t (*call)(const char*, char*)) {
  TextBuffer b(ONVIF_CONFIG_TEXT_SIZE);
  const int r = call(url.c_str(), b.data());
  VELKO_FUZZ_CHECK(KnownResult(r));
  // Success with an answer that names nothing (an NTP answer without a
  // server) leaves the buffer as the caller had it, as the call promises.
  if (r == 0) VELKO_FUZZ_CHECK(b.Terminated() || b.Untouched());
  if (r != 0) VELKO_FUZZ_CHECK(b.Untouched());
}

const std::vector<Operation>& Ops() {
  static const std::vector<Operation> ops = {
      {"GetHostname", [](const std::string& u) { Text1(u, ONVIF_CONFIG_SDK_GetHostname); }},
      {"GetDeviceInformation",
       [](const std::string& u) {
         Poisoned<OnvifDevInfo> d;
         const int r = ONVIF_CONFIG_SDK_GetDeviceInformation(u.c_str(), &d.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(d.Unchanged()); return; }
         ONVIF_FUZZ_CHECK_TEXT(d.value.manufacturer);
         ONVIF_FUZZ_CHECK_TEXT(d.value.model);
         ONVIF_FUZZ_CHECK_TEXT(d.value.firmwareVersion);
         ONVIF_FUZZ_CHECK_TEXT(d.value.serialNumber);
         ONVIF_FUZZ_CHECK_TEXT(d.value.hardwareId);
       }},
      {"GetNetworkInterfaces",
       [](const std::string& u) {
         Poisoned<OnvifNetworkInterfaces> n;
         const int r = ONVIF_CONFIG_SDK_GetNetworkInterfaces(u.c_str(), &n.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(n.Unchanged()); return; }
         VELKO_FUZZ_CHECK(n.value.count >= 0 && (n.value.count == 0 || n.value.items));
         for (int i = 0; i < n.value.count; ++i) {
           ONVIF_FUZZ_CHECK_TEXT(n.value.items[i].token);
           ONVIF_FUZZ_CHECK_TEXT(n.value.items[i].hwAddress);
           ONVIF_FUZZ_CHECK_TEXT(n.value.items[i].ipv4Address);
         }
         ONVIF_CONFIG_SDK_FreeMemory(n.value.items);
       }},
      {"GetNetworkDefaultGateway", [](const std::string& u) { Text1(u, ONVIF_CONFIG_SDK_GetNetworkDefaultGateway); }},
      {"GetDNS",
       [](const std::string& u) {
         TextBuffer a(ONVIF_CONFIG_TEXT_SIZE), b(ONVIF_CONFIG_TEXT_SIZE);
         const int r = ONVIF_CONFIG_SDK_GetDNS(u.c_str(), a.data(), b.data());
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r == 0) VELKO_FUZZ_CHECK(a.Terminated() && b.Terminated());
       }},
      {"GetSystemDateAndTime",
       [](const std::string& u) {
         TextBuffer tz(ONVIF_CONFIG_TEXT_SIZE);
         OnvifDateTime utc, local;
         OnvifSystemDateTime s{};
         s.timeZone = tz.data();
         s.utc = &utc;
         s.local = &local;
         const int r = ONVIF_CONFIG_SDK_GetSystemDateAndTime(u.c_str(), &s);
         VELKO_FUZZ_CHECK(KnownResult(r));
         // An answer without a time zone leaves the caller's text as it was.
         if (r == 0) VELKO_FUZZ_CHECK(tz.Terminated() || tz.Untouched());
         if (r == 0 && tz.Terminated()) {
           PosixTimezoneInfo info;
           PosixTimezoneStr_To_WeekDaylight(tz.data(), &info);
         }
       }},
      {"GetNTP", [](const std::string& u) { Text1(u, ONVIF_CONFIG_SDK_GetNTP); }},
      {"GetCapabilities",
       [](const std::string& u) {
         Poisoned<OnvifCapabilities> c;
         const int r = ONVIF_CONFIG_SDK_GetCapabilities(u.c_str(), &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) VELKO_FUZZ_CHECK(c.Unchanged());
       }},
      {"ScanAvailableDot11Networks",
       [](const std::string& u) {
         Poisoned<OnvifWifiList> l;
         const int r = ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(u.c_str(), "wlan0", &l.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(l.Unchanged()); return; }
         VELKO_FUZZ_CHECK(l.value.count >= 0 && (l.value.count == 0 || l.value.items));
         for (int i = 0; i < l.value.count; ++i) {
           ONVIF_FUZZ_CHECK_TEXT(l.value.items[i].ssid);
           VELKO_FUZZ_CHECK(l.value.items[i].signalStrength >= 0 && l.value.items[i].signalStrength <= 5);
         }
         ONVIF_CONFIG_SDK_FreeMemory(l.value.items);
       }},
      {"SystemReboot", [](const std::string& u) { Text1(u, ONVIF_CONFIG_SDK_SystemReboot); }},
      {"StartFirmwareUpgrade",
       [](const std::string& u) {
         Poisoned<OnvifUploadInfo> i;
         const int r = ONVIF_CONFIG_SDK_StartFirmwareUpgrade(u.c_str(), &i.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(i.Unchanged()); return; }
         ONVIF_FUZZ_CHECK_FILLED(i.value.uploadUri);  // the address the call is for
       }},
      {"SetNetworkInterfaces",
       [](const std::string& u) {
         OnvifNetworkInterface n{};
         std::strcpy(n.token, "eth0");
         std::strcpy(n.ipv4Address, "192.168.1.64");
         n.prefixLength = 24;
         int32_t reboot = -7;
         const int r = ONVIF_CONFIG_SDK_SetNetworkInterfaces(u.c_str(), &n, &reboot);
         VELKO_FUZZ_CHECK(KnownResult(r));
       }},
      {"SetHostname",
       [](const std::string& u) { VELKO_FUZZ_CHECK(KnownResult(ONVIF_CONFIG_SDK_SetHostname(u.c_str(), "cam-1"))); }},
      {"GetDeviceAllInformation",
       [](const std::string& u) {
         Poisoned<OnvifDeviceAllInfo> d;
         const int r = ONVIF_CONFIG_SDK_GetDeviceAllInformation(u.c_str(), &d.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(d.Unchanged()); return; }
         const OnvifDeviceAllInfo& v = d.value;
         ONVIF_FUZZ_CHECK_TEXT(v.deviceName);
         ONVIF_FUZZ_CHECK_TEXT(v.deviceType);
         ONVIF_FUZZ_CHECK_TEXT(v.manufacturer);
         ONVIF_FUZZ_CHECK_TEXT(v.serialNumber);
         ONVIF_FUZZ_CHECK_TEXT(v.deviceModel);
         ONVIF_FUZZ_CHECK_TEXT(v.firmwareVersion);
         ONVIF_FUZZ_CHECK_TEXT(v.hardwareId);
         ONVIF_FUZZ_CHECK_TEXT(v.p2pLicense);
         ONVIF_FUZZ_CHECK_TEXT(v.objNumber);
       }},
      {"GetDaylightSavings",
       [](const std::string& u) {
         Poisoned<OnvifDaylightSavingsCfg> c;
         const int r = ONVIF_CONFIG_SDK_GetDaylightSavings(u.c_str(), &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) VELKO_FUZZ_CHECK(c.Unchanged());
       }},
      {"GetAlarmMdChnConfig",
       [](const std::string& u) {
         Poisoned<OnvifMdChnnConf> c;
         const int r = ONVIF_CONFIG_SDK_GetAlarmMdChnConfig(u.c_str(), 0, &c.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(c.Unchanged()); return; }
         ONVIF_FUZZ_CHECK_TEXT(c.value.blockSelected);
       }},
      {"GetAlarmMdChnOption",
       [](const std::string& u) {
         Poisoned<OnvifMdOption> o;
         const int r = ONVIF_CONFIG_SDK_GetAlarmMdChnOption(u.c_str(), 0, &o.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) VELKO_FUZZ_CHECK(o.Unchanged());
       }},
      {"GetDevOsdConfig",
       [](const std::string& u) {
         Poisoned<OnvifDevOsdConf> o;
         const int r = ONVIF_CONFIG_SDK_GetDevOsdConfig(u.c_str(), 0, &o.value);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) { VELKO_FUZZ_CHECK(o.Unchanged()); return; }
         ONVIF_FUZZ_CHECK_TEXT(o.value.channelName);
       }},
      {"GetServerConfig",
       [](const std::string& u) {
         // Type 1 asks for the FTP server, 2 for GB28181. The answer names
         // its own type: the part it fills has terminated texts, the other
         // part is left as it was.
         for (int32_t type : {1, 2}) {
           Poisoned<OnvifServConfInfo> s;
           const int r = ONVIF_CONFIG_SDK_GetServerConfig(u.c_str(), type, &s.value);
           VELKO_FUZZ_CHECK(KnownResult(r));
           if (r != 0) {
             VELKO_FUZZ_CHECK(s.Unchanged());
             continue;
           }
           const OnvifFtpServerInfo& f = s.value.ftpServerInfo;
           const OnvifGb28181Info& g = s.value.gb28181Info;
           const bool ftpKept = std::memcmp(&f, &s.before.ftpServerInfo, sizeof f) == 0;
           const bool gbKept = std::memcmp(&g, &s.before.gb28181Info, sizeof g) == 0;
           VELKO_FUZZ_CHECK(ftpKept || gbKept);
           if (!ftpKept) {
             ONVIF_FUZZ_CHECK_TEXT(f.serverIp);
             ONVIF_FUZZ_CHECK_TEXT(f.userName);
             ONVIF_FUZZ_CHECK_TEXT(f.password);
             ONVIF_FUZZ_CHECK_TEXT(f.remoteDir);
           }
           if (!gbKept) {
             ONVIF_FUZZ_CHECK_TEXT(g.gbIp);
             ONVIF_FUZZ_CHECK_TEXT(g.acUserName);
             ONVIF_FUZZ_CHECK_TEXT(g.sipId);
             ONVIF_FUZZ_CHECK_TEXT(g.sipDomain);
             ONVIF_FUZZ_CHECK_TEXT(g.devId);
             ONVIF_FUZZ_CHECK_TEXT(g.alarmId);
             ONVIF_FUZZ_CHECK_TEXT(g.acUserPwd);
           }
         }
       }},
      {"GetAudioEnable",
       [](const std::string& u) {
         int32_t enable = -7;
         const int r = ONVIF_CONFIG_SDK_GetAudioEnable(u.c_str(), "AudioEncoderToken", &enable);
         VELKO_FUZZ_CHECK(KnownResult(r));
         if (r != 0) VELKO_FUZZ_CHECK(enable == -7);
       }},
      {"SetDaylightSavings",
       [](const std::string& u) {
         OnvifDaylightSavingsCfg c{};
         c.enable = 1;
         c.type = 1;
         c.weekStart = {3, 2, 0, 2, 0};
         c.weekEnd = {11, 1, 0, 2, 0};
         VELKO_FUZZ_CHECK(KnownResult(ONVIF_CONFIG_SDK_SetDaylightSavings(u.c_str(), c)));
       }},
  };
  return ops;
}

// A POSIX time-zone text as a camera names it: read, written back, read again.
void TimeZone(const std::string& text) {
  PosixTimezoneInfo info;
  std::memset(&info, 0xA5, sizeof info);
  if (PosixTimezoneStr_To_WeekDaylight(text.c_str(), &info) != 0) return;
  ONVIF_FUZZ_CHECK_TEXT(info.abbr);
  WeekDaylightTimezone tz{};
  std::memcpy(tz.abbr, info.abbr, sizeof tz.abbr);
  tz.daylight = info.hasDst ? 1 : 0;
  tz.start = &info.start;
  tz.end = &info.end;
  TextBuffer out(ONVIF_TZ_TEXT_SIZE);
  const int r = WeekDaylight_To_PosixTimezoneStr(tz, out.data());
  VELKO_FUZZ_CHECK(r == 0 || r == -2 || r == -4);
  if (r != 0) return;
  VELKO_FUZZ_CHECK(out.Terminated());
  PosixTimezoneInfo again;
  VELKO_FUZZ_CHECK(PosixTimezoneStr_To_WeekDaylight(out.data(), &again) == 0);
  // The zone's name comes back. A daylight-saving name comes back only where
  // the zone table has a partner for the zone (NDT has none: "NDT02:30" with
  // anything after it reads as daylight saving, is written as "NDT02:30"
  // and its rules, and reads back without); one never appears from nothing.
  VELKO_FUZZ_CHECK(std::strcmp(again.abbr, info.abbr) == 0);
  VELKO_FUZZ_CHECK(info.hasDst || !again.hasDst);
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds) {
  onvif::SetDebugSink(&Quiet);
  onvif::SetPrintSink(&Quiet);
  MakeSeeds(seeds, Ops());
  for (const char* tz : {"CST-8", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0/2,M10.5.0/3", "GMT0"}) {
    velko_fuzz::Writer w;
    w.Byte(static_cast<uint8_t>(Ops().size())).Byte(0).Byte(0).Piece(std::string(tz));
    seeds.Add(w);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (onvif::SetDebugSink(&Quiet), onvif::SetPrintSink(&Quiet), true);
  (void)quiet;
  velko_fuzz::Reader in(data, size);
  std::string first;
  const uint8_t op = Prepare(in, &first);
  const size_t n = Ops().size() + 1;
  if (op % n == Ops().size()) {
    TimeZone(first);
  } else {
    Ops()[op % n].call(Url());
  }
  return 0;
}
