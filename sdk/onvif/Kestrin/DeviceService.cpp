// Kestrin's exports for the published ONVIF device service, and the shared
// FreeMemory. Each export writes its start line, checks its parameters in
// the documented order, sends one request in a context of its own and maps
// the answer into the caller's record.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "KestrinCall.h"
#include "ONVIF_CONFIG_SDK.h"

static_assert(ONVIF_ERR_NO_ANSWER == onvif::kErrNoAnswer && ONVIF_ERR_DEADLINE == onvif::kErrDeadline &&
                  ONVIF_ERR_TOO_LARGE == onvif::kErrTooLarge && ONVIF_ERR_NOT_AUTHORIZED == onvif::kErrNotAuthorized &&
                  ONVIF_ERR_MALFORMED == onvif::kErrMalformed && ONVIF_MAX_ANSWER_BYTES == onvif::kMaxAnswerBytes &&
                  ONVIF_MAX_ANSWER_ITEMS == onvif::kMaxAnswerItems,
              "the public result codes are the skeleton's");

using kestrin::Bool;
using kestrin::Empty;
using kestrin::KCall;
using onvif::CopyText;
using onvif::DupText;

namespace {

// Runs the request `invoke` (one exchange) in the call's context: the
// failure's lines and code for a failed request, else the result of `fill`
// (0, or the failure of an answer that lacks what the call exists for; it
// writes the caller's record only when it succeeds).
template <class Invoke, class Fill>
int Send(KCall& call, int timeoutSec, Invoke invoke, Fill fill)
{
    struct soap* soap = call.Open(timeoutSec);
    if (soap == nullptr) {
        return call.Finish(SOAP_EOM);
    }
    const int err = call.Result(invoke(soap));
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    return call.Finish(fill(soap));
}

int LinkType(const struct tt__NetworkInterfaceLink* link)
{
    if (link == nullptr) {
        return 3;
    }
    if (link->InterfaceType == 6) {
        return 1;
    }
    if (link->InterfaceType == 157) {
        return 2;
    }
    return 3;
}

void FillDateTime(OnvifDateTime* out, const struct tt__DateTime* in)
{
    if (out == nullptr || in == nullptr || in->Date == nullptr || in->Time == nullptr) {
        return;
    }
    std::memset(out, 0, sizeof *out);
    out->year = in->Date->Year;
    out->month = in->Date->Month;
    out->day = in->Date->Day;
    out->hour = in->Time->Hour;
    out->minute = in->Time->Minute;
    out->second = in->Time->Second;
}

// The ONVIF signal-strength names in schema order.
int SignalStrength(const char* s)
{
    static const char* const kNames[] = {"None", "Very Bad", "Bad", "Good", "Very Good", "Extended"};
    if (s == nullptr) {
        return 0;
    }
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(s, kNames[i]) == 0) {
            return i;
        }
    }
    return 0;
}

// The text of a network host by its type: IPv4, IPv6, or the DNS name.
const char* HostText(const struct tt__NetworkHost& h)
{
    if (h.Type != nullptr && std::strcmp(h.Type, "IPv4") == 0) {
        return h.IPv4Address;
    }
    if (h.Type != nullptr && std::strcmp(h.Type, "IPv6") == 0) {
        return h.IPv6Address;
    }
    return h.DNSname;
}

bool IsIpv4(const char* s)
{
    unsigned char buf[4];
    return inet_pton(AF_INET, s, buf) == 1;
}

bool IsIpv6(const char* s)
{
    unsigned char buf[16];
    return inet_pton(AF_INET6, s, buf) == 1;
}

}  // namespace

extern "C" {

int32_t STDCALL ONVIF_CONFIG_SDK_FreeMemory(void* p)
{
    std::free(p);
    return 0;
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetHostname(const char* devserviceurl, char* devname)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (devname == nullptr) {
        return call.Refuse("[%s] Param [devname] is null\n");
    }
    _tds__GetHostname req{};
    _tds__GetHostnameResponse resp{};
    return Send(
        call, 1, [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetHostname, &req, &resp); },
        [&](struct soap*) {
            if (resp.HostnameInformation == nullptr) {
                return call.Lacks("no HostnameInformation");
            }
            CopyText(devname, ONVIF_CONFIG_TEXT_SIZE, resp.HostnameInformation->Name);
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SetHostname(const char* devserviceurl, const char* devname)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (devname == nullptr) {
        return call.Refuse("[%s] Param [devname] is null\n");
    }
    call.Log("[%s] device name = %s\n", devname);
    _tds__SetHostname req{};
    _tds__SetHostnameResponse resp{};
    return Send(
        call, 1,
        [&](struct soap* s) {
            req.Name = DupText(s, devname);
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SetHostname, &req, &resp);
        },
        [](struct soap*) { return 0; });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetDeviceInformation(const char* devserviceurl, OnvifDevInfo* pDevinfo)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pDevinfo == nullptr) {
        return call.Refuse("[%s] Param [pDevinfo] is null\n");
    }
    _tds__GetDeviceInformation req{};
    _tds__GetDeviceInformationResponse resp{};
    return Send(
        call, 5,
        [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetDeviceInformation, &req, &resp); },
        [&](struct soap*) {
            std::memset(pDevinfo, 0, sizeof *pDevinfo);
            CopyText(pDevinfo->manufacturer, sizeof pDevinfo->manufacturer, resp.Manufacturer);
            CopyText(pDevinfo->model, sizeof pDevinfo->model, resp.Model);
            CopyText(pDevinfo->firmwareVersion, sizeof pDevinfo->firmwareVersion, resp.FirmwareVersion);
            CopyText(pDevinfo->serialNumber, sizeof pDevinfo->serialNumber, resp.SerialNumber);
            CopyText(pDevinfo->hardwareId, sizeof pDevinfo->hardwareId, resp.HardwareId);
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetNetworkInterfaces(const char* devserviceurl, OnvifNetworkInterfaces* pNetworkInters)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pNetworkInters == nullptr) {
        return call.Refuse("[%s] Param [pNetworkInters] is null\n");
    }
    _tds__GetNetworkInterfaces req{};
    _tds__GetNetworkInterfacesResponse resp{};
    return Send(
        call, 1,
        [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetNetworkInterfaces, &req, &resp); },
        [&](struct soap*) {
            const int n = resp.NetworkInterfaces != nullptr ? resp.__sizeNetworkInterfaces : 0;
            for (int i = 0; i < n; ++i) {
                if (Empty(resp.NetworkInterfaces[i].token)) {
                    return call.Lacks("a network interface without token");
                }
            }
            OnvifNetworkInterface* items = nullptr;
            if (n > 0) {
                items = static_cast<OnvifNetworkInterface*>(std::calloc(n, sizeof *items));
                if (items == nullptr) {
                    return static_cast<int>(SOAP_EOM);
                }
            }
            for (int i = 0; i < n; ++i) {
                const struct tt__NetworkInterface& in = resp.NetworkInterfaces[i];
                OnvifNetworkInterface& out = items[i];
                CopyText(out.token, sizeof out.token, in.token);
                out.linkType = LinkType(in.Link);
                CopyText(out.hwAddress, sizeof out.hwAddress, in.Info != nullptr ? in.Info->HwAddress : nullptr);
                if (in.IPv4 != nullptr && in.IPv4->Config != nullptr) {
                    const struct tt__IPv4Configuration* cfg = in.IPv4->Config;
                    out.dhcp = cfg->DHCP == xsd__boolean__true_ ? 1 : 0;
                    const struct tt__PrefixedIPv4Address* a = nullptr;
                    if (out.dhcp == 1) {
                        a = cfg->FromDHCP;
                    } else if (cfg->__sizeManual > 0 && cfg->Manual != nullptr) {
                        a = &cfg->Manual[0];
                    }
                    if (a != nullptr) {
                        CopyText(out.ipv4Address, sizeof out.ipv4Address, a->Address);
                        out.prefixLength = a->PrefixLength;
                    }
                }
            }
            pNetworkInters->count = n;
            pNetworkInters->items = items;
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SetNetworkInterfaces(const char* devserviceurl, const OnvifNetworkInterface* network,
                                                      int32_t* rebootNeeded)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (network == nullptr) {
        return call.Refuse("[%s] Param [network] is null\n");
    }
    if (network->token[0] == '\0') {
        return call.Refuse("[%s] Param [network->token] is null or empty\n");
    }
    if (network->dhcp == 0 && network->ipv4Address[0] == '\0') {
        return call.Refuse("[%s] Param [network->ip] is null or empty\n");
    }
    if (rebootNeeded == nullptr) {
        return call.Refuse("[%s] Param [rebootNeeded] is null\n");
    }
    // The record's texts are fixed fields: copy them bounded.
    char token[sizeof network->token];
    char address[sizeof network->ipv4Address];
    CopyText(token, sizeof token, network->token);
    CopyText(address, sizeof address, network->ipv4Address);

    _tds__SetNetworkInterfaces req{};
    _tds__SetNetworkInterfacesResponse resp{};
    struct tt__NetworkInterfaceSetConfiguration cfg{};
    struct tt__IPv4NetworkInterfaceSetConfiguration ipv4{};
    struct tt__PrefixedIPv4Address manual{};
    enum xsd__boolean enabled = xsd__boolean__true_;
    enum xsd__boolean dhcp = Bool(network->dhcp);
    return Send(
        call, 1,
        [&](struct soap* s) {
            req.InterfaceToken = DupText(s, token);
            cfg.Enabled = &enabled;
            ipv4.Enabled = &enabled;
            ipv4.DHCP = &dhcp;
            if (network->dhcp == 0) {
                manual.Address = DupText(s, address);
                manual.PrefixLength = network->prefixLength;
                ipv4.__sizeManual = 1;
                ipv4.Manual = &manual;
            }
            cfg.IPv4 = &ipv4;
            req.NetworkInterface = &cfg;
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SetNetworkInterfaces, &req, &resp);
        },
        [&](struct soap*) {
            *rebootNeeded = resp.RebootNeeded == xsd__boolean__true_ ? 1 : 0;
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetNetworkDefaultGateway(const char* devserviceurl, char* gateway)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (gateway == nullptr) {
        return call.Refuse("[%s] Param [gateway] is null\n");
    }
    _tds__GetNetworkDefaultGateway req{};
    _tds__GetNetworkDefaultGatewayResponse resp{};
    return Send(
        call, 1,
        [&](struct soap* s) {
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetNetworkDefaultGateway, &req, &resp);
        },
        [&](struct soap*) {
            const struct tt__NetworkGateway* g = resp.NetworkGateway;
            if (g == nullptr) {
                return call.Lacks("no NetworkGateway");
            }
            gateway[0] = '\0';
            if (g != nullptr && g->__sizeIPv4Address > 0 && g->IPv4Address != nullptr) {
                CopyText(gateway, ONVIF_CONFIG_TEXT_SIZE, g->IPv4Address[0]);
            }
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SetNetworkDefaultGateway(const char* devserviceurl, const char* gateway)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(gateway)) {
        return call.Refuse("[%s] Param [gateway] is null or empty\n");
    }
    _tds__SetNetworkDefaultGateway req{};
    _tds__SetNetworkDefaultGatewayResponse resp{};
    char* list[1];
    return Send(
        call, 1,
        [&](struct soap* s) {
            list[0] = DupText(s, gateway);
            req.__sizeIPv4Address = 1;
            req.IPv4Address = list;
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SetNetworkDefaultGateway, &req, &resp);
        },
        [](struct soap*) { return 0; });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetDNS(const char* devserviceurl, char* dns1, char* dns2)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (dns1 == nullptr || dns2 == nullptr) {
        return call.Refuse("[%s] Param [dns1] or [dns2] is null\n");
    }
    _tds__GetDNS req{};
    _tds__GetDNSResponse resp{};
    return Send(
        call, 1, [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetDNS, &req, &resp); },
        [&](struct soap*) {
            const struct tt__DNSInformation* d = resp.DNSInformation;
            if (d == nullptr) {
                return call.Lacks("no DNSInformation");
            }
            dns1[0] = '\0';
            dns2[0] = '\0';
            const struct tt__IPAddress* list = d->DNSManual;
            int n = d->DNSManual != nullptr ? d->__sizeDNSManual : 0;
            if (n < 1) {
                list = d->DNSFromDHCP;
                n = d->DNSFromDHCP != nullptr ? d->__sizeDNSFromDHCP : 0;
            }
            if (n >= 1) {
                CopyText(dns1, ONVIF_CONFIG_TEXT_SIZE, list[0].IPv4Address);
            }
            if (n >= 2) {
                CopyText(dns2, ONVIF_CONFIG_TEXT_SIZE, list[1].IPv4Address);
            }
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SetDNS(const char* devserviceurl, const char* dns1, const char* dns2)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(dns1)) {
        return call.Refuse("[%s] Param [dns1] is null or empty\n");
    }
    _tds__SetDNS req{};
    _tds__SetDNSResponse resp{};
    struct tt__IPAddress list[2]{};
    return Send(
        call, 1,
        [&](struct soap* s) {
            req.FromDHCP = xsd__boolean__false_;
            list[0].Type = DupText(s, "IPv4");
            list[0].IPv4Address = DupText(s, dns1);
            int n = 1;
            if (!Empty(dns2)) {
                list[1].Type = DupText(s, "IPv4");
                list[1].IPv4Address = DupText(s, dns2);
                n = 2;
            }
            req.__sizeDNSManual = n;
            req.DNSManual = list;
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SetDNS, &req, &resp);
        },
        [](struct soap*) { return 0; });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetSystemDateAndTime(const char* devserviceurl, OnvifSystemDateTime* sysdatetime)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (sysdatetime == nullptr) {
        return call.Refuse("[%s] Param [sysdatetime] is null\n");
    }
    _tds__GetSystemDateAndTime req{};
    _tds__GetSystemDateAndTimeResponse resp{};
    return Send(
        call, 1,
        [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetSystemDateAndTime, &req, &resp); },
        [&](struct soap*) {
            const struct tt__SystemDateTime* t = resp.SystemDateAndTime;
            if (t == nullptr) {
                return call.Lacks("no SystemDateAndTime");
            }
            sysdatetime->dateTimeType = t->DateTimeType != nullptr && std::strcmp(t->DateTimeType, "NTP") == 0;
            sysdatetime->daylightSavings = t->DaylightSavings == xsd__boolean__true_ ? 1 : 0;
            if (t->TimeZone != nullptr && t->TimeZone->TZ != nullptr && sysdatetime->timeZone != nullptr) {
                CopyText(sysdatetime->timeZone, ONVIF_CONFIG_TEXT_SIZE, t->TimeZone->TZ);
            }
            FillDateTime(sysdatetime->utc, t->UTCDateTime);
            FillDateTime(sysdatetime->local, t->LocalDateTime);
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SetSystemDateAndTime(const char* devserviceurl, int32_t dateTimeType,
                                                      int32_t daylightSavings, const char* tz,
                                                      const OnvifDateTime* utc, int32_t unused)
{
    (void)unused;
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _tds__SetSystemDateAndTime req{};
    _tds__SetSystemDateAndTimeResponse resp{};
    struct tt__TimeZone zone{};
    struct tt__DateTime dt{};
    struct tt__Date date{};
    struct tt__Time time{};
    return Send(
        call, 1,
        [&](struct soap* s) {
            req.DateTimeType = DupText(s, dateTimeType != 0 ? "NTP" : "Manual");
            req.DaylightSavings = Bool(daylightSavings);
            if (tz != nullptr) {
                zone.TZ = DupText(s, tz);
                req.TimeZone = &zone;
            }
            if (utc != nullptr) {
                date.Year = utc->year;
                date.Month = utc->month;
                date.Day = utc->day;
                time.Hour = utc->hour;
                time.Minute = utc->minute;
                time.Second = utc->second;
                dt.Date = &date;
                dt.Time = &time;
                req.UTCDateTime = &dt;
            }
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SetSystemDateAndTime, &req, &resp);
        },
        [](struct soap*) { return 0; });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetNTP(const char* devserviceurl, char* ntpAddr)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (ntpAddr == nullptr) {
        return call.Refuse("[%s] Param [ntpAddr] is null\n");
    }
    _tds__GetNTP req{};
    _tds__GetNTPResponse resp{};
    return Send(
        call, 1, [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetNTP, &req, &resp); },
        [&](struct soap*) {
            const struct tt__NTPInformation* n = resp.NTPInformation;
            if (n == nullptr) {
                return call.Lacks("no NTPInformation");
            }
            const bool fromDhcp = n->FromDHCP == xsd__boolean__true_;
            const struct tt__NetworkHost* list = fromDhcp ? n->NTPFromDHCP : n->NTPManual;
            const int count = fromDhcp ? n->__sizeNTPFromDHCP : n->__sizeNTPManual;
            if (list != nullptr && count > 0) {
                CopyText(ntpAddr, ONVIF_CONFIG_TEXT_SIZE, HostText(list[0]));
            }
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SetNTP(const char* devserviceurl, const char* ntpAddr)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(ntpAddr)) {
        return call.Refuse("[%s] Param [ntpAddr] is null or empty\n");
    }
    _tds__SetNTP req{};
    _tds__SetNTPResponse resp{};
    struct tt__NetworkHost host{};
    return Send(
        call, 1,
        [&](struct soap* s) {
            req.FromDHCP = xsd__boolean__false_;
            // The server's type follows its text: an IPv4 or IPv6 address, or
            // else a DNS name.
            if (IsIpv4(ntpAddr)) {
                host.Type = DupText(s, "IPv4");
                host.IPv4Address = DupText(s, ntpAddr);
            } else if (IsIpv6(ntpAddr)) {
                host.Type = DupText(s, "IPv6");
                host.IPv6Address = DupText(s, ntpAddr);
            } else {
                host.Type = DupText(s, "DNS");
                host.DNSname = DupText(s, ntpAddr);
            }
            req.__sizeNTPManual = 1;
            req.NTPManual = &host;
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SetNTP, &req, &resp);
        },
        [](struct soap*) { return 0; });
}

int32_t STDCALL ONVIF_CONFIG_SDK_GetCapabilities(const char* devserviceurl, OnvifCapabilities* pstCapabilities)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pstCapabilities == nullptr) {
        return call.Refuse("[%s] Param [pstCapabilities] is null\n");
    }
    _tds__GetCapabilities req{};
    _tds__GetCapabilitiesResponse resp{};
    char* category[1];
    return Send(
        call, 1,
        [&](struct soap* s) {
            category[0] = DupText(s, "All");
            req.__sizeCategory = 1;
            req.Category = category;
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, GetCapabilities, &req, &resp);
        },
        [&](struct soap*) {
            const struct tt__Capabilities* c = resp.Capabilities;
            if (c == nullptr) {
                return call.Lacks("no Capabilities");
            }
            OnvifCapabilities& out = *pstCapabilities;
            std::memset(&out, 0, sizeof out);
            if (c->Extension != nullptr && c->Extension->DeviceIO != nullptr) {
                out.videoSources = c->Extension->DeviceIO->VideoSources;
                out.audioSources = c->Extension->DeviceIO->AudioSources;
            }
            if (c->Media != nullptr && c->Media->Extension != nullptr &&
                c->Media->Extension->ProfileCapabilities != nullptr) {
                out.maxProfiles = c->Media->Extension->ProfileCapabilities->MaximumNumberOfProfiles;
            }
            if (c->Device != nullptr && c->Device->IO != nullptr) {
                if (c->Device->IO->InputConnectors != nullptr) {
                    out.inputConnectors = *c->Device->IO->InputConnectors;
                }
                if (c->Device->IO->RelayOutputs != nullptr) {
                    out.relayOutputs = *c->Device->IO->RelayOutputs;
                }
            }
            if (c->Extension != nullptr) {
                out.hasReplay = c->Extension->Replay != nullptr && !Empty(c->Extension->Replay->XAddr);
                out.hasRecording = c->Extension->Recording != nullptr && !Empty(c->Extension->Recording->XAddr);
            }
            out.hasPtz = c->PTZ != nullptr && !Empty(c->PTZ->XAddr);
            if (c->Device != nullptr && c->Device->Network != nullptr && c->Device->Network->Extension != nullptr &&
                c->Device->Network->Extension->Dot11Configuration != nullptr) {
                out.dot11Configuration = *c->Device->Network->Extension->Dot11Configuration == xsd__boolean__true_;
            }
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(const char* devserviceurl, const char* interfaceToken,
                                                            OnvifWifiList* pstWifiList)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(interfaceToken)) {
        return call.Refuse("[%s] Param [interfaceToken] is null or empty\n");
    }
    if (pstWifiList == nullptr) {
        return call.Refuse("[%s] Param [pstWifiList] is null\n");
    }
    _tds__ScanAvailableDot11Networks req{};
    _tds__ScanAvailableDot11NetworksResponse resp{};
    return Send(
        call, 20,
        [&](struct soap* s) {
            req.InterfaceToken = DupText(s, interfaceToken);
            return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, ScanAvailableDot11Networks, &req, &resp);
        },
        [&](struct soap*) {
            const int n = resp.Networks != nullptr ? resp.__sizeNetworks : 0;
            OnvifWifiNetwork* items = nullptr;
            if (n > 0) {
                items = static_cast<OnvifWifiNetwork*>(std::calloc(n, sizeof *items));
                if (items == nullptr) {
                    return static_cast<int>(SOAP_EOM);
                }
            }
            for (int i = 0; i < n; ++i) {
                const struct xsd__hexBinary& ssid = resp.Networks[i].SSID;
                int len = ssid.__ptr != nullptr ? ssid.__size : 0;
                if (len > static_cast<int>(sizeof items[i].ssid) - 1) {
                    len = sizeof items[i].ssid - 1;
                }
                if (len > 0) {
                    std::memcpy(items[i].ssid, ssid.__ptr, len);
                }
                items[i].signalStrength = SignalStrength(resp.Networks[i].SignalStrength);
            }
            pstWifiList->count = n;
            pstWifiList->items = items;
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_SystemReboot(const char* devserviceurl, char* szMsg)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (szMsg == nullptr) {
        return call.Refuse("[%s] Param [szMsg] is null\n");
    }
    _tds__SystemReboot req{};
    _tds__SystemRebootResponse resp{};
    return Send(
        call, 1, [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, SystemReboot, &req, &resp); },
        [&](struct soap*) {
            CopyText(szMsg, ONVIF_CONFIG_TEXT_SIZE, resp.Message);
            return 0;
        });
}

int32_t STDCALL ONVIF_CONFIG_SDK_StartFirmwareUpgrade(const char* devserviceurl, OnvifUploadInfo* pstUploadInfo)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pstUploadInfo == nullptr) {
        return call.Refuse("[%s] Param [pstUploadInfo] is null\n");
    }
    _tds__StartFirmwareUpgrade req{};
    _tds__StartFirmwareUpgradeResponse resp{};
    return Send(
        call, 1,
        [&](struct soap* s) { return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tds, StartFirmwareUpgrade, &req, &resp); },
        [&](struct soap*) {
            // The upload address is what the call is for: an answer without
            // one fails, so firmware never goes to a stale address the
            // caller's record held before.
            if (Empty(resp.UploadUri)) {
                return call.Lacks("no UploadUri");
            }
            CopyText(pstUploadInfo->uploadUri, sizeof pstUploadInfo->uploadUri, resp.UploadUri);
            const int64_t ms = onvif::DurationToMs(resp.UploadDelay);
            pstUploadInfo->uploadDelay = static_cast<int32_t>(static_cast<uint32_t>(ms & 0xffffffff));
            return 0;
        });
}

}  // extern "C"
