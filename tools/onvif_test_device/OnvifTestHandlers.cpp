// The operations the test device serves: each builds its answer from the
// device's current DeviceState.
#include <cstring>

#include "OnvifTestDevice.h"
#include "soapH.h"

using onvif_test::DeviceState;
using onvif_test::OnvifTestDevice;

namespace {

// Reads the device from the context's user pointer, which must be set to an OnvifTestDevice before
// any handler runs.
OnvifTestDevice* Dev(struct soap* soap) { return static_cast<OnvifTestDevice*>(soap->user); }

// Strings are copied into soap context memory so they stay valid while the response is serialized.
char* S(struct soap* soap, const std::string& s) { return soap_strdup(soap, s.c_str()); }

// Maps a bool onto the generated xsd__boolean values.
enum xsd__boolean B(bool v) { return v ? xsd__boolean__true_ : xsd__boolean__false_; }

// Optional boolean fields are pointers. The value is allocated in context memory so it lasts as
// long as the response that points at it.
enum xsd__boolean* BP(struct soap* soap, bool v)
{
    auto* p = static_cast<enum xsd__boolean*>(soap_malloc(soap, sizeof(enum xsd__boolean)));
    *p = B(v);
    return p;
}

// The same for optional ints. It also serves as a one-item int array where a list holds a single
// value, as in the audio bitrate list.
int* IP(struct soap* soap, int v)
{
    auto* p = static_cast<int*>(soap_malloc(soap, sizeof(int)));
    *p = v;
    return p;
}

// Unlike the event service, these handlers pass the media flag straight to the device's Check:
// true for media operations, false for device ones. A fault ends the handler at once.
#define CHECK(op, media)                                  \
    do {                                                  \
        const int rc_ = Dev(soap)->Check(soap, op, media); \
        if (rc_ != SOAP_OK) {                             \
            return rc_;                                   \
        }                                                 \
    } while (0)

// Fields are copied as given, with no range checks, so the answer shows whatever values the state
// holds.
struct tt__DateTime* MakeDateTime(struct soap* soap, const onvif_test::DateTimeParts& p)
{
    auto* dt = soap_new_tt__DateTime(soap);
    dt->Date = soap_new_tt__Date(soap);
    dt->Time = soap_new_tt__Time(soap);
    dt->Date->Year = p.year;
    dt->Date->Month = p.month;
    dt->Date->Day = p.day;
    dt->Time->Hour = p.hour;
    dt->Time->Minute = p.minute;
    dt->Time->Second = p.second;
    return dt;
}

// An empty list returns null; callers take the matching count from the same vector, so both say
// zero. The type string picks the field: IPv4 fills IPv4Address, IPv6 fills IPv6Address, and any
// other type, such as DNS, puts the text in DNSname.
struct tt__NetworkHost* MakeHosts(struct soap* soap, const std::vector<onvif_test::NetHost>& hosts)
{
    if (hosts.empty()) {
        return nullptr;
    }
    auto* list = soap_new_tt__NetworkHost(soap, static_cast<int>(hosts.size()));
    for (size_t i = 0; i < hosts.size(); ++i) {
        list[i].Type = S(soap, hosts[i].type);
        if (hosts[i].type == "IPv4") {
            list[i].IPv4Address = S(soap, hosts[i].text);
        } else if (hosts[i].type == "IPv6") {
            list[i].IPv6Address = S(soap, hosts[i].text);
        } else {
            list[i].DNSname = S(soap, hosts[i].text);
        }
    }
    return list;
}

// Each address is typed IPv4 and placed in IPv4Address, whatever its text. An empty list gives
// null.
struct tt__IPAddress* MakeAddresses(struct soap* soap, const std::vector<std::string>& addrs)
{
    if (addrs.empty()) {
        return nullptr;
    }
    auto* list = soap_new_tt__IPAddress(soap, static_cast<int>(addrs.size()));
    for (size_t i = 0; i < addrs.size(); ++i) {
        list[i].Type = S(soap, "IPv4");
        list[i].IPv4Address = S(soap, addrs[i]);
    }
    return list;
}

// Builds a char* array in context memory, one copy per string in order, or null for an empty list.
// The caller's count must therefore be the length of the same list.
char** MakeTexts(struct soap* soap, const std::vector<std::string>& texts)
{
    if (texts.empty()) {
        return nullptr;
    }
    auto** list = static_cast<char**>(soap_malloc(soap, texts.size() * sizeof(char*)));
    for (size_t i = 0; i < texts.size(); ++i) {
        list[i] = S(soap, texts[i]);
    }
    return list;
}

// Only the type IPv6 routes the address to IPv6Address. Any other type, empty included, goes to
// IPv4Address, while Type still shows the string given.
struct tt__MulticastConfiguration* MakeMulticast(struct soap* soap, const std::string& type, const std::string& addr,
                                                 int port, int ttl, bool autoStart)
{
    auto* m = soap_new_tt__MulticastConfiguration(soap);
    m->Address = soap_new_tt__IPAddress(soap);
    m->Address->Type = S(soap, type);
    if (type == "IPv6") {
        m->Address->IPv6Address = S(soap, addr);
    } else {
        m->Address->IPv4Address = S(soap, addr);
    }
    m->Port = port;
    m->TTL = ttl;
    m->AutoStart = B(autoStart);
    return m;
}

// RateControl and H264 appear only when their flags are set in the state. Multicast and
// SessionTimeout are always written.
void FillVideoEncoder(struct soap* soap, struct tt__VideoEncoderConfiguration* c, const onvif_test::VideoEncoder& e)
{
    c->token = S(soap, e.token);
    c->Name = S(soap, e.name);
    c->UseCount = e.useCount;
    c->Encoding = S(soap, e.encoding);
    c->Resolution = soap_new_tt__VideoResolution(soap);
    c->Resolution->Width = e.width;
    c->Resolution->Height = e.height;
    c->Quality = e.quality;
    if (e.rateControl) {
        c->RateControl = soap_new_tt__VideoRateControl(soap);
        c->RateControl->FrameRateLimit = e.frameRateLimit;
        c->RateControl->EncodingInterval = e.encodingInterval;
        c->RateControl->BitrateLimit = e.bitrateLimit;
    }
    if (e.h264) {
        c->H264 = soap_new_tt__H264Configuration(soap);
        c->H264->GovLength = e.govLength;
        c->H264->H264Profile = S(soap, e.h264Profile);
    }
    c->Multicast = MakeMulticast(soap, e.mcastType, e.mcastAddress, e.mcastPort, e.mcastTtl, e.mcastAutoStart);
    c->SessionTimeout = S(soap, e.sessionTimeout);
}

// Audio encoders have no optional blocks: every field, multicast included, is always written.
void FillAudioEncoder(struct soap* soap, struct tt__AudioEncoderConfiguration* c, const onvif_test::AudioEncoder& e)
{
    c->token = S(soap, e.token);
    c->Name = S(soap, e.name);
    c->UseCount = e.useCount;
    c->Encoding = S(soap, e.encoding);
    c->Bitrate = e.bitrate;
    c->SampleRate = e.sampleRate;
    c->Multicast = MakeMulticast(soap, e.mcastType, e.mcastAddress, e.mcastPort, e.mcastTtl, e.mcastAutoStart);
    c->SessionTimeout = S(soap, e.sessionTimeout);
}

// Bounds is always present, built from the state's four rectangle values.
void FillVideoSource(struct soap* soap, struct tt__VideoSourceConfiguration* c, const onvif_test::VideoSource& v)
{
    c->token = S(soap, v.token);
    c->Name = S(soap, v.name);
    c->UseCount = v.useCount;
    c->SourceToken = S(soap, v.sourceToken);
    c->Bounds = soap_new_tt__IntRectangle(soap);
    c->Bounds->x = v.x;
    c->Bounds->y = v.y;
    c->Bounds->width = v.width;
    c->Bounds->height = v.height;
}

void FillAudioSource(struct soap* soap, struct tt__AudioSourceConfiguration* c, const onvif_test::AudioSource& a)
{
    c->token = S(soap, a.token);
    c->Name = S(soap, a.name);
    c->UseCount = a.useCount;
    c->SourceToken = S(soap, a.sourceToken);
}

// Min and Max are taken as given, in that order; IRange below does the same for ints.
struct tt__FloatRange* Range(struct soap* soap, float lo, float hi)
{
    auto* r = soap_new_tt__FloatRange(soap);
    r->Min = lo;
    r->Max = hi;
    return r;
}

struct tt__IntRange* IRange(struct soap* soap, int lo, int hi)
{
    auto* r = soap_new_tt__IntRange(soap);
    r->Min = lo;
    r->Max = hi;
    return r;
}

// Each optional part appears only when the state asks for it. The default speed sets pan, tilt and
// zoom together, and an empty timeout leaves DefaultPTZTimeout out. The limits use the generic
// position spaces with the state's minimum and maximum.
void FillPtz(struct soap* soap, struct tt__PTZConfiguration* c, const onvif_test::Ptz& p)
{
    c->token = S(soap, p.token);
    c->Name = S(soap, p.name);
    c->UseCount = p.useCount;
    c->NodeToken = S(soap, p.nodeToken);
    if (p.speed) {
        c->DefaultPTZSpeed = soap_new_tt__PTZSpeed(soap);
        c->DefaultPTZSpeed->PanTilt = soap_new_tt__Vector2D(soap);
        c->DefaultPTZSpeed->PanTilt->x = p.panSpeed;
        c->DefaultPTZSpeed->PanTilt->y = p.tiltSpeed;
        c->DefaultPTZSpeed->Zoom = soap_new_tt__Vector1D(soap);
        c->DefaultPTZSpeed->Zoom->x = p.zoomSpeed;
    }
    if (!p.timeout.empty()) {
        c->DefaultPTZTimeout = S(soap, p.timeout);
    }
    if (p.panTiltLimits) {
        c->PanTiltLimits = soap_new_tt__PanTiltLimits(soap);
        c->PanTiltLimits->Range = soap_new_tt__Space2DDescription(soap);
        c->PanTiltLimits->Range->URI =
            S(soap, "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace");
        c->PanTiltLimits->Range->XRange = Range(soap, p.panMin, p.panMax);
        c->PanTiltLimits->Range->YRange = Range(soap, p.tiltMin, p.tiltMax);
    }
    if (p.zoomLimits) {
        c->ZoomLimits = soap_new_tt__ZoomLimits(soap);
        c->ZoomLimits->Range = soap_new_tt__Space1DDescription(soap);
        c->ZoomLimits->Range->URI = S(soap, "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace");
        c->ZoomLimits->Range->XRange = Range(soap, p.zoomMin, p.zoomMax);
    }
}

// Fixed is always reported true. Each of the five configurations is built only when the profile
// holds one, so a profile with just a video source and a video encoder answers with only those
// two.
void FillProfile(struct soap* soap, struct tt__Profile* out, const onvif_test::Profile& p)
{
    out->token = S(soap, p.token);
    out->fixed = BP(soap, true);
    out->Name = S(soap, p.name);
    if (p.videoSource) {
        out->VideoSourceConfiguration = soap_new_tt__VideoSourceConfiguration(soap);
        FillVideoSource(soap, out->VideoSourceConfiguration, *p.videoSource);
    }
    if (p.audioSource) {
        out->AudioSourceConfiguration = soap_new_tt__AudioSourceConfiguration(soap);
        FillAudioSource(soap, out->AudioSourceConfiguration, *p.audioSource);
    }
    if (p.videoEncoder) {
        out->VideoEncoderConfiguration = soap_new_tt__VideoEncoderConfiguration(soap);
        FillVideoEncoder(soap, out->VideoEncoderConfiguration, *p.videoEncoder);
    }
    if (p.audioEncoder) {
        out->AudioEncoderConfiguration = soap_new_tt__AudioEncoderConfiguration(soap);
        FillAudioEncoder(soap, out->AudioEncoderConfiguration, *p.audioEncoder);
    }
    if (p.ptz) {
        out->PTZConfiguration = soap_new_tt__PTZConfiguration(soap);
        FillPtz(soap, out->PTZConfiguration, *p.ptz);
    }
}

// Gives host:port, from which GetCapabilities builds the PTZ, Recording and Replay addresses.
std::string HostPort(OnvifTestDevice* d) { return d->HostForAddresses() + ":" + std::to_string(d->port()); }

}  // namespace

/* ------------------------------ device service ------------------------------ */

int __tds__GetServices(struct soap* soap, struct _tds__GetServices*, struct _tds__GetServicesResponse* r)
{
    CHECK("GetServices", false);
    OnvifTestDevice* d = Dev(soap);
    // The event service is listed unless the device names it only in its
    // capabilities.
    const bool events = d->quirks().events != onvif_test::Quirks::Events::kOwnAddressInCapabilities;
    // There are three entries when events are listed and two otherwise. The events entry comes
    // last, so index 2 is written only when it was allocated.
    r->__sizeService = events ? 3 : 2;
    r->Service = soap_new_tds__Service(soap, r->__sizeService);
    r->Service[0].Namespace = S(soap, "http://www.onvif.org/ver10/device/wsdl");
    r->Service[0].XAddr = S(soap, d->deviceUrl());
    r->Service[1].Namespace = S(soap, "http://www.onvif.org/ver10/media/wsdl");
    r->Service[1].XAddr = S(soap, d->mediaUrl());
    if (events) {
        r->Service[2].Namespace = S(soap, "http://www.onvif.org/ver10/events/wsdl");
        r->Service[2].XAddr = S(soap, d->eventsUrl());
    }
    // Every entry, whatever its service, reports the same version.
    for (int i = 0; i < r->__sizeService; ++i) {
        r->Service[i].Version = soap_new_tds__OnvifVersion(soap);
        r->Service[i].Version->Major = 2;
        r->Service[i].Version->Minor = 60;
    }
    return SOAP_OK;
}

int __tds__GetDeviceInformation(struct soap* soap, struct _tds__GetDeviceInformation*,
                                struct _tds__GetDeviceInformationResponse* r)
{
    CHECK("GetDeviceInformation", false);
    // Snapshot copies the state once, and the whole answer is built from that copy.
    const DeviceState s = Dev(soap)->Snapshot();
    r->Manufacturer = S(soap, s.manufacturer);
    r->Model = S(soap, s.model);
    r->FirmwareVersion = S(soap, s.firmwareVersion);
    r->SerialNumber = S(soap, s.serialNumber);
    r->HardwareId = S(soap, s.hardwareId);
    return SOAP_OK;
}

int __tds__GetHostname(struct soap* soap, struct _tds__GetHostname*, struct _tds__GetHostnameResponse* r)
{
    CHECK("GetHostname", false);
    const DeviceState s = Dev(soap)->Snapshot();
    r->HostnameInformation = soap_new_tt__HostnameInformation(soap);
    // The hostname is always reported as set by hand, never from DHCP.
    r->HostnameInformation->FromDHCP = xsd__boolean__false_;
    r->HostnameInformation->Name = S(soap, s.hostname);
    return SOAP_OK;
}

int __tds__SetHostname(struct soap* soap, struct _tds__SetHostname* q, struct _tds__SetHostnameResponse*)
{
    CHECK("SetHostname", false);
    // A missing name is stored as an empty hostname. The lambda captures the local copy by
    // reference, which is valid while Edit runs.
    const std::string name = q->Name != nullptr ? q->Name : "";
    Dev(soap)->Edit([&](DeviceState& s) { s.hostname = name; });
    return SOAP_OK;
}

int __tds__GetNetworkInterfaces(struct soap* soap, struct _tds__GetNetworkInterfaces*,
                                struct _tds__GetNetworkInterfacesResponse* r)
{
    CHECK("GetNetworkInterfaces", false);
    const DeviceState s = Dev(soap)->Snapshot();
    // With no interfaces the count is 0 and the array null.
    const int n = static_cast<int>(s.interfaces.size());
    r->__sizeNetworkInterfaces = n;
    r->NetworkInterfaces = n > 0 ? soap_new_tt__NetworkInterface(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        const auto& in = s.interfaces[i];
        auto& out = r->NetworkInterfaces[i];
        out.token = S(soap, in.token);
        out.Enabled = xsd__boolean__true_;
        out.Info = soap_new_tt__NetworkInterfaceInfo(soap);
        out.Info->HwAddress = S(soap, in.hwAddress);
        // A negative ifType leaves Link out. Otherwise the admin and oper settings get the same
        // fixed values, and the loop over pointers to the two fields gives each its own object.
        if (in.ifType >= 0) {
            out.Link = soap_new_tt__NetworkInterfaceLink(soap);
            for (auto** setting : {&out.Link->AdminSettings, &out.Link->OperSettings}) {
                *setting = soap_new_tt__NetworkInterfaceConnectionSetting(soap);
                (*setting)->AutoNegotiation = xsd__boolean__true_;
                (*setting)->Speed = 100;
                (*setting)->Duplex = S(soap, "Full");
            }
            out.Link->InterfaceType = in.ifType;
        }
        // IPv4 appears only when hasIpv4 is set. Manual addresses keep their state order and
        // prefixes. FromDHCP appears only when a DHCP address is set, always with prefix 16.
        if (in.hasIpv4) {
            out.IPv4 = soap_new_tt__IPv4NetworkInterface(soap);
            out.IPv4->Enabled = xsd__boolean__true_;
            out.IPv4->Config = soap_new_tt__IPv4Configuration(soap);
            out.IPv4->Config->DHCP = B(in.dhcp);
            const int m = static_cast<int>(in.manual.size());
            out.IPv4->Config->__sizeManual = m;
            out.IPv4->Config->Manual = m > 0 ? soap_new_tt__PrefixedIPv4Address(soap, m) : nullptr;
            for (int k = 0; k < m; ++k) {
                out.IPv4->Config->Manual[k].Address = S(soap, in.manual[k].first);
                out.IPv4->Config->Manual[k].PrefixLength = in.manual[k].second;
            }
            if (!in.dhcpAddress.empty()) {
                out.IPv4->Config->FromDHCP = soap_new_tt__PrefixedIPv4Address(soap);
                out.IPv4->Config->FromDHCP->Address = S(soap, in.dhcpAddress);
                out.IPv4->Config->FromDHCP->PrefixLength = 16;
            }
        }
    }
    return SOAP_OK;
}

int __tds__SetNetworkInterfaces(struct soap* soap, struct _tds__SetNetworkInterfaces*,
                                struct _tds__SetNetworkInterfacesResponse* r)
{
    CHECK("SetNetworkInterfaces", false);
    // RebootNeeded comes from the state; the request's contents are not read.
    r->RebootNeeded = B(Dev(soap)->Snapshot().rebootNeeded);
    return SOAP_OK;
}

int __tds__GetNetworkDefaultGateway(struct soap* soap, struct _tds__GetNetworkDefaultGateway*,
                                    struct _tds__GetNetworkDefaultGatewayResponse* r)
{
    CHECK("GetNetworkDefaultGateway", false);
    const DeviceState s = Dev(soap)->Snapshot();
    r->NetworkGateway = soap_new_tt__NetworkGateway(soap);
    // Count and array both come from gateways, so an empty list gives 0 and null.
    r->NetworkGateway->__sizeIPv4Address = static_cast<int>(s.gateways.size());
    r->NetworkGateway->IPv4Address = MakeTexts(soap, s.gateways);
    return SOAP_OK;
}

int __tds__SetNetworkDefaultGateway(struct soap* soap, struct _tds__SetNetworkDefaultGateway*,
                                    struct _tds__SetNetworkDefaultGatewayResponse*)
{
    CHECK("SetNetworkDefaultGateway", false);
    return SOAP_OK;
}

int __tds__GetDNS(struct soap* soap, struct _tds__GetDNS*, struct _tds__GetDNSResponse* r)
{
    CHECK("GetDNS", false);
    const DeviceState s = Dev(soap)->Snapshot();
    r->DNSInformation = soap_new_tt__DNSInformation(soap);
    // FromDHCP is true exactly when there are no manual servers. With dnsManual empty it is true
    // even if dnsFromDhcp is empty too.
    r->DNSInformation->FromDHCP = B(s.dnsManual.empty());
    r->DNSInformation->__sizeDNSFromDHCP = static_cast<int>(s.dnsFromDhcp.size());
    r->DNSInformation->DNSFromDHCP = MakeAddresses(soap, s.dnsFromDhcp);
    r->DNSInformation->__sizeDNSManual = static_cast<int>(s.dnsManual.size());
    r->DNSInformation->DNSManual = MakeAddresses(soap, s.dnsManual);
    return SOAP_OK;
}

int __tds__SetDNS(struct soap* soap, struct _tds__SetDNS*, struct _tds__SetDNSResponse*)
{
    CHECK("SetDNS", false);
    return SOAP_OK;
}

int __tds__GetSystemDateAndTime(struct soap* soap, struct _tds__GetSystemDateAndTime*,
                                struct _tds__GetSystemDateAndTimeResponse* r)
{
    CHECK("GetSystemDateAndTime", false);
    const DeviceState s = Dev(soap)->Snapshot();
    auto* t = soap_new_tt__SystemDateTime(soap);
    // DateTimeType is NTP when the ntp flag is set and Manual otherwise. Time zone, UTC and local
    // time each appear only when the state holds them.
    t->DateTimeType = S(soap, s.ntp ? "NTP" : "Manual");
    t->DaylightSavings = B(s.daylightSavings);
    if (s.timeZone) {
        t->TimeZone = soap_new_tt__TimeZone(soap);
        t->TimeZone->TZ = S(soap, *s.timeZone);
    }
    if (s.utc) {
        t->UTCDateTime = MakeDateTime(soap, *s.utc);
    }
    if (s.local) {
        t->LocalDateTime = MakeDateTime(soap, *s.local);
    }
    r->SystemDateAndTime = t;
    return SOAP_OK;
}

int __tds__SetSystemDateAndTime(struct soap* soap, struct _tds__SetSystemDateAndTime*,
                                struct _tds__SetSystemDateAndTimeResponse*)
{
    CHECK("SetSystemDateAndTime", false);
    return SOAP_OK;
}

int __tds__GetNTP(struct soap* soap, struct _tds__GetNTP*, struct _tds__GetNTPResponse* r)
{
    CHECK("GetNTP", false);
    const DeviceState s = Dev(soap)->Snapshot();
    r->NTPInformation = soap_new_tt__NTPInformation(soap);
    // FromDHCP follows its own flag, not which host list is filled; both lists are sent as they
    // stand.
    r->NTPInformation->FromDHCP = B(s.ntpFromDhcp);
    r->NTPInformation->__sizeNTPFromDHCP = static_cast<int>(s.ntpDhcp.size());
    r->NTPInformation->NTPFromDHCP = MakeHosts(soap, s.ntpDhcp);
    r->NTPInformation->__sizeNTPManual = static_cast<int>(s.ntpManual.size());
    r->NTPInformation->NTPManual = MakeHosts(soap, s.ntpManual);
    return SOAP_OK;
}

int __tds__SetNTP(struct soap* soap, struct _tds__SetNTP*, struct _tds__SetNTPResponse*)
{
    CHECK("SetNTP", false);
    return SOAP_OK;
}

int __tds__GetCapabilities(struct soap* soap, struct _tds__GetCapabilities* q, struct _tds__GetCapabilitiesResponse* r)
{
    CHECK("GetCapabilities", false);
    OnvifTestDevice* d = Dev(soap);
    const DeviceState s = d->Snapshot();
    // No categories at all means everything, and an All among them does the same. Each named
    // category only adds to the set, and a null entry counts as an empty name that matches none.
    // With Media alone only Media is answered. With Device alone the Capabilities element comes
    // back empty, since device details are built only under All.
    bool all = q->__sizeCategory == 0;
    bool media = false;
    bool events = false;
    for (int i = 0; i < q->__sizeCategory; ++i) {
        const char* c = q->Category[i] != nullptr ? q->Category[i] : "";
        all = all || std::strcmp(c, "All") == 0;
        media = media || std::strcmp(c, "Media") == 0;
        events = events || std::strcmp(c, "Events") == 0;
    }
    auto* c = soap_new_tt__Capabilities(soap);
    // The event service's address, unless the device names it only in its
    // service list.
    if ((all || events) && d->quirks().events != onvif_test::Quirks::Events::kOwnAddressInServices) {
        c->Events = soap_new_tt__EventCapabilities(soap);
        c->Events->XAddr = S(soap, d->eventsUrl());
    }
    if (all) {
        c->Device = soap_new_tt__DeviceCapabilities(soap);
        c->Device->XAddr = S(soap, d->deviceUrl());
        c->Device->Network = soap_new_tt__NetworkCapabilities(soap);
        // Here and for inputConnectors, relayOutputs, videoSources and maxProfiles, a negative
        // value leaves the element out. For dot11, any other non-zero value reports true.
        if (s.dot11 >= 0) {
            c->Device->Network->Extension = soap_new_tt__NetworkCapabilitiesExtension(soap);
            c->Device->Network->Extension->Dot11Configuration = BP(soap, s.dot11 != 0);
        }
        c->Device->IO = soap_new_tt__IOCapabilities(soap);
        if (s.inputConnectors >= 0) {
            c->Device->IO->InputConnectors = IP(soap, s.inputConnectors);
        }
        if (s.relayOutputs >= 0) {
            c->Device->IO->RelayOutputs = IP(soap, s.relayOutputs);
        }
        if (s.ptz) {
            c->PTZ = soap_new_tt__PTZCapabilities(soap);
            c->PTZ->XAddr = S(soap, "http://" + HostPort(d) + "/onvif/PTZ");
        }
        // Extension is created under All even when none of DeviceIO, Recording or Replay ends up
        // in it.
        c->Extension = soap_new_tt__CapabilitiesExtension(soap);
        if (s.videoSources >= 0) {
            c->Extension->DeviceIO = soap_new_tt__DeviceIOCapabilities(soap);
            c->Extension->DeviceIO->XAddr = S(soap, d->deviceUrl());
            c->Extension->DeviceIO->VideoSources = s.videoSources;
            // audioSources is sent whenever DeviceIO is, with no check of its own.
            c->Extension->DeviceIO->AudioSources = s.audioSources;
        }
        if (s.recording) {
            c->Extension->Recording = soap_new_tt__RecordingCapabilities(soap);
            c->Extension->Recording->XAddr = S(soap, "http://" + HostPort(d) + "/onvif/Recording");
        }
        if (s.replay) {
            c->Extension->Replay = soap_new_tt__ReplayCapabilities(soap);
            c->Extension->Replay->XAddr = S(soap, "http://" + HostPort(d) + "/onvif/Replay");
        }
    }
    if (all || media) {
        c->Media = soap_new_tt__MediaCapabilities(soap);
        c->Media->XAddr = S(soap, d->mediaUrl());
        // StreamingCapabilities is always present, with none of its fields set.
        c->Media->StreamingCapabilities = soap_new_tt__RealTimeStreamingCapabilities(soap);
        if (s.maxProfiles >= 0) {
            c->Media->Extension = soap_new_tt__MediaCapabilitiesExtension(soap);
            c->Media->Extension->ProfileCapabilities = soap_new_tt__ProfileCapabilities(soap);
            c->Media->Extension->ProfileCapabilities->MaximumNumberOfProfiles = s.maxProfiles;
        }
    }
    r->Capabilities = c;
    return SOAP_OK;
}

int __tds__ScanAvailableDot11Networks(struct soap* soap, struct _tds__ScanAvailableDot11Networks*,
                                      struct _tds__ScanAvailableDot11NetworksResponse* r)
{
    CHECK("ScanAvailableDot11Networks", false);
    const DeviceState s = Dev(soap)->Snapshot();
    const int n = static_cast<int>(s.wifi.size());
    r->__sizeNetworks = n;
    r->Networks = n > 0 ? soap_new_tt__Dot11AvailableNetworks(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        const std::string& ssid = s.wifi[i].ssid;
        // The SSID goes out as binary with __size set to its byte count, so its bytes are copied
        // as they are rather than read as a C string.
        r->Networks[i].SSID.__size = static_cast<int>(ssid.size());
        r->Networks[i].SSID.__ptr = static_cast<unsigned char*>(soap_malloc(soap, ssid.size() + 1));
        std::memcpy(r->Networks[i].SSID.__ptr, ssid.data(), ssid.size());
        // An empty strength leaves SignalStrength out.
        if (!s.wifi[i].strength.empty()) {
            r->Networks[i].SignalStrength = S(soap, s.wifi[i].strength);
        }
    }
    return SOAP_OK;
}

int __tds__SystemReboot(struct soap* soap, struct _tds__SystemReboot*, struct _tds__SystemRebootResponse* r)
{
    CHECK("SystemReboot", false);
    // The reboot message is the state's text, empty or not.
    r->Message = S(soap, Dev(soap)->Snapshot().rebootMessage);
    return SOAP_OK;
}

int __tds__StartFirmwareUpgrade(struct soap* soap, struct _tds__StartFirmwareUpgrade*,
                                struct _tds__StartFirmwareUpgradeResponse* r)
{
    CHECK("StartFirmwareUpgrade", false);
    const DeviceState s = Dev(soap)->Snapshot();
    // Upload URI and delay come from the state; the expected down time does not.
    r->UploadUri = S(soap, s.uploadUri);
    r->UploadDelay = S(soap, s.uploadDelay);
    r->ExpectedDownTime = S(soap, "PT60S");
    return SOAP_OK;
}

/* ------------------------------ media service ------------------------------ */

int __trt__GetProfiles(struct soap* soap, struct _trt__GetProfiles*, struct _trt__GetProfilesResponse* r)
{
    // Media operations pass true to Check. Profiles are filled in place in an array sized to the
    // state's list, or null when there are none.
    CHECK("GetProfiles", true);
    const DeviceState s = Dev(soap)->Snapshot();
    const int n = static_cast<int>(s.profiles.size());
    r->__sizeProfiles = n;
    r->Profiles = n > 0 ? soap_new_tt__Profile(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        FillProfile(soap, &r->Profiles[i], s.profiles[i]);
    }
    return SOAP_OK;
}

int __trt__GetProfile(struct soap* soap, struct _trt__GetProfile* q, struct _trt__GetProfileResponse* r)
{
    CHECK("GetProfile", true);
    const DeviceState s = Dev(soap)->Snapshot();
    // This is a linear search by token. A null token matches nothing, and the first profile with
    // an equal token wins. No match gives a sender fault.
    for (const auto& p : s.profiles) {
        if (q->ProfileToken != nullptr && p.token == q->ProfileToken) {
            r->Profile = soap_new_tt__Profile(soap);
            FillProfile(soap, r->Profile, p);
            return SOAP_OK;
        }
    }
    return soap_sender_fault(soap, "The requested profile token ProfileToken does not exist", nullptr);
}

int __trt__GetStreamUri(struct soap* soap, struct _trt__GetStreamUri* q, struct _trt__GetStreamUriResponse* r)
{
    CHECK("GetStreamUri", true);
    OnvifTestDevice* d = Dev(soap);
    const DeviceState s = d->Snapshot();
    std::string uri = s.streamUri;
    if (uri.empty()) {
        const bool sub = q->ProfileToken != nullptr && std::strstr(q->ProfileToken, "Sub") != nullptr;
        uri = "rtsp://" + d->HostForAddresses() + ":554/live/" + (sub ? "1-1" : "0-0");
    }
    r->MediaUri = soap_new_tt__MediaUri(soap);
    r->MediaUri->Uri = S(soap, uri);
    r->MediaUri->InvalidAfterConnect = xsd__boolean__false_;
    r->MediaUri->InvalidAfterReboot = xsd__boolean__false_;
    // The timeout text is copied from the state, empty or not.
    r->MediaUri->Timeout = S(soap, s.streamUriTimeout);
    return SOAP_OK;
}

int __trt__GetVideoSourceConfigurations(struct soap* soap, struct _trt__GetVideoSourceConfigurations*,
                                        struct _trt__GetVideoSourceConfigurationsResponse* r)
{
    CHECK("GetVideoSourceConfigurations", true);
    const DeviceState s = Dev(soap)->Snapshot();
    // This follows the profile pattern: one entry per configuration in the state, and a null array
    // when there are none.
    const int n = static_cast<int>(s.vsConfigs.size());
    r->__sizeConfigurations = n;
    r->Configurations = n > 0 ? soap_new_tt__VideoSourceConfiguration(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        FillVideoSource(soap, &r->Configurations[i], s.vsConfigs[i]);
    }
    return SOAP_OK;
}

int __trt__GetVideoSourceConfiguration(struct soap* soap, struct _trt__GetVideoSourceConfiguration* q,
                                       struct _trt__GetVideoSourceConfigurationResponse* r)
{
    CHECK("GetVideoSourceConfiguration", true);
    const DeviceState s = Dev(soap)->Snapshot();
    // The token lookup works as in GetProfile. An unknown or null token gets No such
    // configuration.
    for (const auto& v : s.vsConfigs) {
        if (q->ConfigurationToken != nullptr && v.token == q->ConfigurationToken) {
            r->Configuration = soap_new_tt__VideoSourceConfiguration(soap);
            FillVideoSource(soap, r->Configuration, v);
            return SOAP_OK;
        }
    }
    return soap_sender_fault(soap, "No such configuration", nullptr);
}

int __trt__GetVideoSourceConfigurationOptions(struct soap* soap, struct _trt__GetVideoSourceConfigurationOptions*,
                                              struct _trt__GetVideoSourceConfigurationOptionsResponse* r)
{
    CHECK("GetVideoSourceConfigurationOptions", true);
    const DeviceState s = Dev(soap)->Snapshot();
    r->Options = soap_new_tt__VideoSourceConfigurationOptions(soap);
    r->Options->BoundsRange = soap_new_tt__IntRectangleRange(soap);
    // The bounds ranges are fixed and do not follow the state.
    r->Options->BoundsRange->XRange = IRange(soap, 0, 0);
    r->Options->BoundsRange->YRange = IRange(soap, 0, 0);
    r->Options->BoundsRange->WidthRange = IRange(soap, 640, 1920);
    r->Options->BoundsRange->HeightRange = IRange(soap, 360, 1080);
    // There is one source token per configuration, in order. If two configurations share a source,
    // its token is listed twice.
    std::vector<std::string> tokens;
    for (const auto& v : s.vsConfigs) {
        tokens.push_back(v.sourceToken);
    }
    r->Options->__sizeVideoSourceTokensAvailable = static_cast<int>(tokens.size());
    r->Options->VideoSourceTokensAvailable = MakeTexts(soap, tokens);
    return SOAP_OK;
}

int __trt__SetVideoSourceConfiguration(struct soap* soap, struct _trt__SetVideoSourceConfiguration* q,
                                       struct _trt__SetVideoSourceConfigurationResponse*)
{
    CHECK("SetVideoSourceConfiguration", true);
    // Only a missing configuration or a missing or empty token draws a fault; the request is not
    // otherwise read.
    if (q->Configuration == nullptr || q->Configuration->token == nullptr || *q->Configuration->token == '\0') {
        return soap_sender_fault(soap, "No such configuration", nullptr);
    }
    return SOAP_OK;
}

int __trt__GetVideoEncoderConfigurations(struct soap* soap, struct _trt__GetVideoEncoderConfigurations*,
                                         struct _trt__GetVideoEncoderConfigurationsResponse* r)
{
    CHECK("GetVideoEncoderConfigurations", true);
    const DeviceState s = Dev(soap)->Snapshot();
    const int n = static_cast<int>(s.veConfigs.size());
    r->__sizeConfigurations = n;
    // The array is sized to veConfigs and filled in place, or null when there are none.
    r->Configurations = n > 0 ? soap_new_tt__VideoEncoderConfiguration(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        FillVideoEncoder(soap, &r->Configurations[i], s.veConfigs[i]);
    }
    return SOAP_OK;
}

int __trt__GetVideoEncoderConfiguration(struct soap* soap, struct _trt__GetVideoEncoderConfiguration* q,
                                        struct _trt__GetVideoEncoderConfigurationResponse* r)
{
    CHECK("GetVideoEncoderConfiguration", true);
    const DeviceState s = Dev(soap)->Snapshot();
    // This is the same first-match token search as the other single-configuration getters.
    for (const auto& e : s.veConfigs) {
        if (q->ConfigurationToken != nullptr && e.token == q->ConfigurationToken) {
            r->Configuration = soap_new_tt__VideoEncoderConfiguration(soap);
            FillVideoEncoder(soap, r->Configuration, e);
            return SOAP_OK;
        }
    }
    return soap_sender_fault(soap, "No such configuration", nullptr);
}

int __trt__GetVideoEncoderConfigurationOptions(struct soap* soap, struct _trt__GetVideoEncoderConfigurationOptions*,
                                               struct _trt__GetVideoEncoderConfigurationOptionsResponse* r)
{
    CHECK("GetVideoEncoderConfigurationOptions", true);
    // The options are fixed and independent of the state. Each count is written beside the array
    // it describes, two resolutions and two profiles, and the two must change together.
    auto* o = soap_new_tt__VideoEncoderConfigurationOptions(soap);
    o->QualityRange = IRange(soap, 1, 6);
    o->H264 = soap_new_tt__H264Options(soap);
    o->H264->__sizeResolutionsAvailable = 2;
    o->H264->ResolutionsAvailable = soap_new_tt__VideoResolution(soap, 2);
    o->H264->ResolutionsAvailable[0].Width = 1280;
    o->H264->ResolutionsAvailable[0].Height = 720;
    o->H264->ResolutionsAvailable[1].Width = 640;
    o->H264->ResolutionsAvailable[1].Height = 360;
    o->H264->GovLengthRange = IRange(soap, 1, 150);
    o->H264->FrameRateRange = IRange(soap, 1, 30);
    o->H264->EncodingIntervalRange = IRange(soap, 1, 3);
    o->H264->__sizeH264ProfilesSupported = 2;
    o->H264->H264ProfilesSupported = MakeTexts(soap, {"Baseline", "Main"});
    // The extension repeats the H264 ranges and adds a bitrate range.
    o->Extension = soap_new_tt__VideoEncoderOptionsExtension(soap);
    o->Extension->H264 = soap_new_tt__H264Options2(soap);
    o->Extension->H264->GovLengthRange = IRange(soap, 1, 150);
    o->Extension->H264->FrameRateRange = IRange(soap, 1, 30);
    o->Extension->H264->EncodingIntervalRange = IRange(soap, 1, 3);
    o->Extension->H264->BitrateRange = IRange(soap, 64, 8192);
    r->Options = o;
    return SOAP_OK;
}

int __trt__SetVideoEncoderConfiguration(struct soap* soap, struct _trt__SetVideoEncoderConfiguration* q,
                                        struct _trt__SetVideoEncoderConfigurationResponse*)
{
    CHECK("SetVideoEncoderConfiguration", true);
    // This follows the rule of the other setters: only a missing configuration or token is
    // refused.
    if (q->Configuration == nullptr || q->Configuration->token == nullptr || *q->Configuration->token == '\0') {
        return soap_sender_fault(soap, "No such configuration", nullptr);
    }
    return SOAP_OK;
}

int __trt__GetAudioSourceConfigurations(struct soap* soap, struct _trt__GetAudioSourceConfigurations*,
                                        struct _trt__GetAudioSourceConfigurationsResponse* r)
{
    CHECK("GetAudioSourceConfigurations", true);
    const DeviceState s = Dev(soap)->Snapshot();
    const int n = static_cast<int>(s.asConfigs.size());
    r->__sizeConfigurations = n;
    // There is one entry per audio source configuration, or a null array when there are none.
    r->Configurations = n > 0 ? soap_new_tt__AudioSourceConfiguration(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        FillAudioSource(soap, &r->Configurations[i], s.asConfigs[i]);
    }
    return SOAP_OK;
}

int __trt__GetAudioSourceConfiguration(struct soap* soap, struct _trt__GetAudioSourceConfiguration* q,
                                       struct _trt__GetAudioSourceConfigurationResponse* r)
{
    CHECK("GetAudioSourceConfiguration", true);
    const DeviceState s = Dev(soap)->Snapshot();
    // A null or unmatched token falls through to the fault.
    for (const auto& a : s.asConfigs) {
        if (q->ConfigurationToken != nullptr && a.token == q->ConfigurationToken) {
            r->Configuration = soap_new_tt__AudioSourceConfiguration(soap);
            FillAudioSource(soap, r->Configuration, a);
            return SOAP_OK;
        }
    }
    return soap_sender_fault(soap, "No such configuration", nullptr);
}

int __trt__GetAudioSourceConfigurationOptions(struct soap* soap, struct _trt__GetAudioSourceConfigurationOptions*,
                                              struct _trt__GetAudioSourceConfigurationOptionsResponse* r)
{
    CHECK("GetAudioSourceConfigurationOptions", true);
    // Two fixed input tokens are sent, whatever audio sources the state holds; the count matches
    // the list length.
    r->Options = soap_new_tt__AudioSourceConfigurationOptions(soap);
    r->Options->__sizeInputTokensAvailable = 2;
    r->Options->InputTokensAvailable = MakeTexts(soap, {"AudioInput_1", "AudioInput_2"});
    return SOAP_OK;
}

int __trt__SetAudioSourceConfiguration(struct soap* soap, struct _trt__SetAudioSourceConfiguration* q,
                                       struct _trt__SetAudioSourceConfigurationResponse*)
{
    CHECK("SetAudioSourceConfiguration", true);
    // As above, only a missing configuration or an empty token draws the fault.
    if (q->Configuration == nullptr || q->Configuration->token == nullptr || *q->Configuration->token == '\0') {
        return soap_sender_fault(soap, "No such configuration", nullptr);
    }
    return SOAP_OK;
}

int __trt__GetAudioEncoderConfigurations(struct soap* soap, struct _trt__GetAudioEncoderConfigurations*,
                                         struct _trt__GetAudioEncoderConfigurationsResponse* r)
{
    CHECK("GetAudioEncoderConfigurations", true);
    const DeviceState s = Dev(soap)->Snapshot();
    const int n = static_cast<int>(s.aeConfigs.size());
    r->__sizeConfigurations = n;
    // There is one entry per audio encoder configuration, or a null array when there are none.
    r->Configurations = n > 0 ? soap_new_tt__AudioEncoderConfiguration(soap, n) : nullptr;
    for (int i = 0; i < n; ++i) {
        FillAudioEncoder(soap, &r->Configurations[i], s.aeConfigs[i]);
    }
    return SOAP_OK;
}

int __trt__GetAudioEncoderConfiguration(struct soap* soap, struct _trt__GetAudioEncoderConfiguration* q,
                                        struct _trt__GetAudioEncoderConfigurationResponse* r)
{
    CHECK("GetAudioEncoderConfiguration", true);
    const DeviceState s = Dev(soap)->Snapshot();
    // The first configuration whose token equals the request's is answered.
    for (const auto& a : s.aeConfigs) {
        if (q->ConfigurationToken != nullptr && a.token == q->ConfigurationToken) {
            r->Configuration = soap_new_tt__AudioEncoderConfiguration(soap);
            FillAudioEncoder(soap, r->Configuration, a);
            return SOAP_OK;
        }
    }
    return soap_sender_fault(soap, "No such configuration", nullptr);
}

int __trt__GetAudioEncoderConfigurationOptions(struct soap* soap, struct _trt__GetAudioEncoderConfigurationOptions*,
                                               struct _trt__GetAudioEncoderConfigurationOptionsResponse* r)
{
    CHECK("GetAudioEncoderConfigurationOptions", true);
    r->Options = soap_new_tt__AudioEncoderConfigurationOptions(soap);
    // There is one fixed option: a single bitrate held through IP, and two sample rates in an
    // array allocated by hand whose length must stay in step with __sizeItems.
    r->Options->__sizeOptions = 1;
    r->Options->Options = soap_new_tt__AudioEncoderConfigurationOption(soap, 1);
    auto& o = r->Options->Options[0];
    o.Encoding = S(soap, "G711");
    o.BitrateList = soap_new_tt__IntItems(soap);
    o.BitrateList->__sizeItems = 1;
    o.BitrateList->Items = IP(soap, 64);
    o.SampleRateList = soap_new_tt__IntItems(soap);
    o.SampleRateList->__sizeItems = 2;
    o.SampleRateList->Items = static_cast<int*>(soap_malloc(soap, 2 * sizeof(int)));
    o.SampleRateList->Items[0] = 8;
    o.SampleRateList->Items[1] = 16;
    return SOAP_OK;
}

int __trt__SetAudioEncoderConfiguration(struct soap* soap, struct _trt__SetAudioEncoderConfiguration* q,
                                        struct _trt__SetAudioEncoderConfigurationResponse*)
{
    CHECK("SetAudioEncoderConfiguration", true);
    // The same check as the other setters: only a missing configuration or token is refused.
    if (q->Configuration == nullptr || q->Configuration->token == nullptr || *q->Configuration->token == '\0') {
        return soap_sender_fault(soap, "No such configuration", nullptr);
    }
    return SOAP_OK;
}
