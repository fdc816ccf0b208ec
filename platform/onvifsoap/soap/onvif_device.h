// gSOAP interface header of the ONVIF services our libraries speak: the
// device service (tds), the media service (trt), the shared schema types (tt),
// the maker's private extension (tolv1) and the event service's PullPoint
// subscriptions (tev, onvif_event.h). soapcpp2 turns it into the
// bindings at build time (C mode); nothing it generates is kept in the
// repository.
//
// Only the operations and the parts of each type that Kestrin, Ambrel and the
// test device read or write are declared. Element names, their order, the
// namespaces and the element forms follow the published ONVIF schema and
// service descriptions; what a peer sends beyond them is skipped on input.
// Enumerations are declared as plain texts and mapped in code, so that an
// enumeration value we do not know never fails a whole answer.
//
// The tolv1 namespace URI given here is a placeholder: the real one is a
// build setting installed in each namespace table at run time.

//gsoap SOAP-ENV schema namespace: http://www.w3.org/2003/05/soap-envelope
//gsoap SOAP-ENC schema namespace: http://www.w3.org/2003/05/soap-encoding

//gsoap tt schema namespace: http://www.onvif.org/ver10/schema
//gsoap tt schema elementForm: qualified
//gsoap tt schema attributeForm: unqualified

//gsoap tds schema namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds schema elementForm: qualified
//gsoap tds schema attributeForm: unqualified

//gsoap trt schema namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt schema elementForm: qualified
//gsoap trt schema attributeForm: unqualified

//gsoap tolv1 schema namespace: http://www.velko.invalid/ver10/private/wsdl
//gsoap tolv1 schema elementForm: unqualified
//gsoap tolv1 schema attributeForm: unqualified

/* ------------------------------------------------------------------ */
/* XML Schema built-in types                                           */
/* ------------------------------------------------------------------ */

typedef char* xsd__string;
typedef char* xsd__token;
typedef char* xsd__anyURI;
typedef char* xsd__duration;   // ISO 8601 text, converted in code
typedef int xsd__int;
typedef float xsd__float;
enum xsd__boolean { xsd__boolean__false_ = 0, xsd__boolean__true_ = 1 };

struct xsd__hexBinary {
    unsigned char* __ptr;
    int __size;
};

/* ------------------------------------------------------------------ */
/* tt: shared schema types                                             */
/* ------------------------------------------------------------------ */

struct tt__IntRange {
    int Min 1;
    int Max 1;
};

struct tt__FloatRange {
    float Min 1;
    float Max 1;
};

struct tt__VideoResolution {
    int Width 1;
    int Height 1;
};

struct tt__IntRectangle {
    @int x 0;
    @int y 0;
    @int width 0;
    @int height 0;
};

struct tt__IntRectangleRange {
    struct tt__IntRange* XRange 1;
    struct tt__IntRange* YRange 1;
    struct tt__IntRange* WidthRange 1;
    struct tt__IntRange* HeightRange 1;
};

struct tt__IntItems {
    $int __sizeItems 0;
    int* Items 0;
};

// Type: "IPv4" or "IPv6".
struct tt__IPAddress {
    char* Type 1;
    char* IPv4Address 0;
    char* IPv6Address 0;
};

struct tt__PrefixedIPv4Address {
    char* Address 1;
    int PrefixLength 1;
};

// Type: "IPv4", "IPv6" or "DNS".
struct tt__NetworkHost {
    char* Type 1;
    char* IPv4Address 0;
    char* IPv6Address 0;
    char* DNSname 0;
};

struct tt__HostnameInformation {
    enum xsd__boolean FromDHCP 1;
    char* Name 0;
};

struct tt__DNSInformation {
    enum xsd__boolean FromDHCP 1;
    $int __sizeSearchDomain 0;
    char** SearchDomain 0;
    $int __sizeDNSFromDHCP 0;
    struct tt__IPAddress* DNSFromDHCP 0;
    $int __sizeDNSManual 0;
    struct tt__IPAddress* DNSManual 0;
};

struct tt__NTPInformation {
    enum xsd__boolean FromDHCP 1;
    $int __sizeNTPFromDHCP 0;
    struct tt__NetworkHost* NTPFromDHCP 0;
    $int __sizeNTPManual 0;
    struct tt__NetworkHost* NTPManual 0;
};

struct tt__NetworkGateway {
    $int __sizeIPv4Address 0;
    char** IPv4Address 0;
    $int __sizeIPv6Address 0;
    char** IPv6Address 0;
};

struct tt__NetworkInterfaceInfo {
    char* Name 0;
    char* HwAddress 1;
    int* MTU 0;
};

// Duplex: "Full" or "Half".
struct tt__NetworkInterfaceConnectionSetting {
    enum xsd__boolean AutoNegotiation 1;
    int Speed 1;
    char* Duplex 1;
};

struct tt__NetworkInterfaceLink {
    struct tt__NetworkInterfaceConnectionSetting* AdminSettings 1;
    struct tt__NetworkInterfaceConnectionSetting* OperSettings 1;
    int InterfaceType 1;   // IANA interface type number
};

struct tt__IPv4Configuration {
    $int __sizeManual 0;
    struct tt__PrefixedIPv4Address* Manual 0;
    struct tt__PrefixedIPv4Address* LinkLocal 0;
    struct tt__PrefixedIPv4Address* FromDHCP 0;
    enum xsd__boolean DHCP 1;
};

struct tt__IPv4NetworkInterface {
    enum xsd__boolean Enabled 1;
    struct tt__IPv4Configuration* Config 1;
};

struct tt__NetworkInterface {
    @char* token 1;
    enum xsd__boolean Enabled 1;
    struct tt__NetworkInterfaceInfo* Info 0;
    struct tt__NetworkInterfaceLink* Link 0;
    struct tt__IPv4NetworkInterface* IPv4 0;
};

struct tt__IPv4NetworkInterfaceSetConfiguration {
    enum xsd__boolean* Enabled 0;
    $int __sizeManual 0;
    struct tt__PrefixedIPv4Address* Manual 0;
    enum xsd__boolean* DHCP 0;
};

struct tt__NetworkInterfaceSetConfiguration {
    enum xsd__boolean* Enabled 0;
    struct tt__NetworkInterfaceConnectionSetting* Link 0;
    int* MTU 0;
    struct tt__IPv4NetworkInterfaceSetConfiguration* IPv4 0;
};

struct tt__TimeZone {
    char* TZ 1;
};

struct tt__Time {
    int Hour 1;
    int Minute 1;
    int Second 1;
};

struct tt__Date {
    int Year 1;
    int Month 1;
    int Day 1;
};

struct tt__DateTime {
    struct tt__Time* Time 1;
    struct tt__Date* Date 1;
};

// DateTimeType: "Manual" or "NTP".
struct tt__SystemDateTime {
    char* DateTimeType 1;
    enum xsd__boolean DaylightSavings 1;
    struct tt__TimeZone* TimeZone 0;
    struct tt__DateTime* UTCDateTime 0;
    struct tt__DateTime* LocalDateTime 0;
};

// Capabilities: the parts that are read.
struct tt__NetworkCapabilitiesExtension {
    enum xsd__boolean* Dot11Configuration 0;
};

struct tt__NetworkCapabilities {
    enum xsd__boolean* IPFilter 0;
    enum xsd__boolean* ZeroConfiguration 0;
    enum xsd__boolean* IPVersion6 0;
    enum xsd__boolean* DynDNS 0;
    struct tt__NetworkCapabilitiesExtension* Extension 0;
};

struct tt__IOCapabilities {
    int* InputConnectors 0;
    int* RelayOutputs 0;
};

struct tt__DeviceCapabilities {
    char* XAddr 1;
    struct tt__NetworkCapabilities* Network 0;
    struct tt__IOCapabilities* IO 0;
};

struct tt__RealTimeStreamingCapabilities {
    enum xsd__boolean* RTPMulticast 0;
    enum xsd__boolean* RTP_USCORETCP 0;
    enum xsd__boolean* RTP_USCORERTSP_USCORETCP 0;
};

struct tt__ProfileCapabilities {
    int MaximumNumberOfProfiles 1;
};

struct tt__MediaCapabilitiesExtension {
    struct tt__ProfileCapabilities* ProfileCapabilities 1;
};

struct tt__MediaCapabilities {
    char* XAddr 1;
    struct tt__RealTimeStreamingCapabilities* StreamingCapabilities 1;
    struct tt__MediaCapabilitiesExtension* Extension 0;
};

struct tt__PTZCapabilities {
    char* XAddr 1;
};

struct tt__DeviceIOCapabilities {
    char* XAddr 1;
    int VideoSources 1;
    int VideoOutputs 1;
    int AudioSources 1;
    int AudioOutputs 1;
    int RelayOutputs 1;
};

struct tt__RecordingCapabilities {
    char* XAddr 1;
};

struct tt__ReplayCapabilities {
    char* XAddr 1;
};

struct tt__CapabilitiesExtension {
    struct tt__DeviceIOCapabilities* DeviceIO 0;
    struct tt__RecordingCapabilities* Recording 0;
    struct tt__ReplayCapabilities* Replay 0;
};

// Where the event service answers (cameras of other makers name an
// address of its own).
struct tt__EventCapabilities {
    char* XAddr 1;
};

struct tt__Capabilities {
    struct tt__DeviceCapabilities* Device 0;
    struct tt__EventCapabilities* Events 0;
    struct tt__MediaCapabilities* Media 0;
    struct tt__PTZCapabilities* PTZ 0;
    struct tt__CapabilitiesExtension* Extension 0;
};

// SignalStrength: "None", "Very Bad", "Bad", "Good", "Very Good", "Extended".
struct tt__Dot11AvailableNetworks {
    struct xsd__hexBinary SSID 1;
    char* BSSID 0;
    char* SignalStrength 0;
};

// Media configurations.
struct tt__VideoSourceConfiguration {
    @char* token 1;
    char* Name 1;
    int UseCount 1;
    char* SourceToken 1;
    struct tt__IntRectangle* Bounds 1;
};

struct tt__AudioSourceConfiguration {
    @char* token 1;
    char* Name 1;
    int UseCount 1;
    char* SourceToken 1;
};

struct tt__VideoRateControl {
    int FrameRateLimit 1;
    int EncodingInterval 1;
    int BitrateLimit 1;
};

// H264Profile: "Baseline", "Main", "Extended" or "High".
struct tt__H264Configuration {
    int GovLength 1;
    char* H264Profile 1;
};

struct tt__MulticastConfiguration {
    struct tt__IPAddress* Address 1;
    int Port 1;
    int TTL 1;
    enum xsd__boolean AutoStart 1;
};

// Encoding: "JPEG", "MPEG4" or "H264".
struct tt__VideoEncoderConfiguration {
    @char* token 1;
    char* Name 1;
    int UseCount 1;
    char* Encoding 1;
    struct tt__VideoResolution* Resolution 1;
    float Quality 1;
    struct tt__VideoRateControl* RateControl 0;
    struct tt__H264Configuration* H264 0;
    struct tt__MulticastConfiguration* Multicast 1;
    xsd__duration SessionTimeout 1;
};

// Encoding: "G711", "G726" or "AAC".
struct tt__AudioEncoderConfiguration {
    @char* token 1;
    char* Name 1;
    int UseCount 1;
    char* Encoding 1;
    int Bitrate 1;
    int SampleRate 1;
    struct tt__MulticastConfiguration* Multicast 1;
    xsd__duration SessionTimeout 1;
};

struct tt__Vector2D {
    @float x 1;
    @float y 1;
    @char* space 0;
};

struct tt__Vector1D {
    @float x 1;
    @char* space 0;
};

struct tt__PTZSpeed {
    struct tt__Vector2D* PanTilt 0;
    struct tt__Vector1D* Zoom 0;
};

struct tt__Space2DDescription {
    char* URI 1;
    struct tt__FloatRange* XRange 1;
    struct tt__FloatRange* YRange 1;
};

struct tt__Space1DDescription {
    char* URI 1;
    struct tt__FloatRange* XRange 1;
};

struct tt__PanTiltLimits {
    struct tt__Space2DDescription* Range 1;
};

struct tt__ZoomLimits {
    struct tt__Space1DDescription* Range 1;
};

struct tt__PTZConfiguration {
    @char* token 1;
    char* Name 1;
    int UseCount 1;
    char* NodeToken 1;
    struct tt__PTZSpeed* DefaultPTZSpeed 0;
    xsd__duration DefaultPTZTimeout 0;
    struct tt__PanTiltLimits* PanTiltLimits 0;
    struct tt__ZoomLimits* ZoomLimits 0;
};

struct tt__Profile {
    @char* token 1;
    @enum xsd__boolean* fixed 0;
    char* Name 1;
    struct tt__VideoSourceConfiguration* VideoSourceConfiguration 0;
    struct tt__AudioSourceConfiguration* AudioSourceConfiguration 0;
    struct tt__VideoEncoderConfiguration* VideoEncoderConfiguration 0;
    struct tt__AudioEncoderConfiguration* AudioEncoderConfiguration 0;
    struct tt__PTZConfiguration* PTZConfiguration 0;
};

// Stream: "RTP-Unicast" or "RTP-Multicast"; Protocol: "UDP", "TCP", "RTSP"
// or "HTTP".
struct tt__Transport {
    char* Protocol 1;
};

struct tt__StreamSetup {
    char* Stream 1;
    struct tt__Transport* Transport 1;
};

struct tt__MediaUri {
    char* Uri 1;
    enum xsd__boolean InvalidAfterConnect 1;
    enum xsd__boolean InvalidAfterReboot 1;
    xsd__duration Timeout 1;
};

struct tt__H264Options {
    $int __sizeResolutionsAvailable 0;
    struct tt__VideoResolution* ResolutionsAvailable 0;
    struct tt__IntRange* GovLengthRange 1;
    struct tt__IntRange* FrameRateRange 1;
    struct tt__IntRange* EncodingIntervalRange 1;
    $int __sizeH264ProfilesSupported 0;
    char** H264ProfilesSupported 0;
};

struct tt__H264Options2 {
    $int __sizeResolutionsAvailable 0;
    struct tt__VideoResolution* ResolutionsAvailable 0;
    struct tt__IntRange* GovLengthRange 1;
    struct tt__IntRange* FrameRateRange 1;
    struct tt__IntRange* EncodingIntervalRange 1;
    $int __sizeH264ProfilesSupported 0;
    char** H264ProfilesSupported 0;
    struct tt__IntRange* BitrateRange 1;
};

struct tt__VideoEncoderOptionsExtension {
    struct tt__H264Options2* H264 0;
};

struct tt__VideoEncoderConfigurationOptions {
    struct tt__IntRange* QualityRange 1;
    struct tt__H264Options* H264 0;
    struct tt__VideoEncoderOptionsExtension* Extension 0;
};

struct tt__VideoSourceConfigurationOptions {
    struct tt__IntRectangleRange* BoundsRange 1;
    $int __sizeVideoSourceTokensAvailable 0;
    char** VideoSourceTokensAvailable 0;
};

struct tt__AudioEncoderConfigurationOption {
    char* Encoding 1;
    struct tt__IntItems* BitrateList 1;
    struct tt__IntItems* SampleRateList 1;
};

struct tt__AudioEncoderConfigurationOptions {
    $int __sizeOptions 0;
    struct tt__AudioEncoderConfigurationOption* Options 0;
};

struct tt__AudioSourceConfigurationOptions {
    $int __sizeInputTokensAvailable 0;
    char** InputTokensAvailable 0;
};

/* ------------------------------------------------------------------ */
/* tds: device service messages                                        */
/* ------------------------------------------------------------------ */

struct tds__OnvifVersion {
    int Major 1;
    int Minor 1;
};

struct tds__Service {
    char* Namespace 1;
    char* XAddr 1;
    struct tds__OnvifVersion* Version 1;
};

struct _tds__GetServices { enum xsd__boolean IncludeCapability 1; };
struct _tds__GetServicesResponse { $int __sizeService 0; struct tds__Service* Service 0; };

struct _tds__GetDeviceInformation { };
struct _tds__GetDeviceInformationResponse {
    char* Manufacturer 1;
    char* Model 1;
    char* FirmwareVersion 1;
    char* SerialNumber 1;
    char* HardwareId 1;
};

struct _tds__GetHostname { };
struct _tds__GetHostnameResponse { struct tt__HostnameInformation* HostnameInformation 1; };
struct _tds__SetHostname { char* Name 1; };
struct _tds__SetHostnameResponse { };

struct _tds__GetNetworkInterfaces { };
struct _tds__GetNetworkInterfacesResponse {
    $int __sizeNetworkInterfaces 0;
    struct tt__NetworkInterface* NetworkInterfaces 0;
};
struct _tds__SetNetworkInterfaces {
    char* InterfaceToken 1;
    struct tt__NetworkInterfaceSetConfiguration* NetworkInterface 1;
};
struct _tds__SetNetworkInterfacesResponse { enum xsd__boolean RebootNeeded 1; };

struct _tds__GetNetworkDefaultGateway { };
struct _tds__GetNetworkDefaultGatewayResponse { struct tt__NetworkGateway* NetworkGateway 1; };
struct _tds__SetNetworkDefaultGateway {
    $int __sizeIPv4Address 0;
    char** IPv4Address 0;
    $int __sizeIPv6Address 0;
    char** IPv6Address 0;
};
struct _tds__SetNetworkDefaultGatewayResponse { };

struct _tds__GetDNS { };
struct _tds__GetDNSResponse { struct tt__DNSInformation* DNSInformation 1; };
struct _tds__SetDNS {
    enum xsd__boolean FromDHCP 1;
    $int __sizeSearchDomain 0;
    char** SearchDomain 0;
    $int __sizeDNSManual 0;
    struct tt__IPAddress* DNSManual 0;
};
struct _tds__SetDNSResponse { };

struct _tds__GetSystemDateAndTime { };
struct _tds__GetSystemDateAndTimeResponse { struct tt__SystemDateTime* SystemDateAndTime 1; };
struct _tds__SetSystemDateAndTime {
    char* DateTimeType 1;
    enum xsd__boolean DaylightSavings 1;
    struct tt__TimeZone* TimeZone 0;
    struct tt__DateTime* UTCDateTime 0;
};
struct _tds__SetSystemDateAndTimeResponse { };

struct _tds__GetNTP { };
struct _tds__GetNTPResponse { struct tt__NTPInformation* NTPInformation 1; };
struct _tds__SetNTP {
    enum xsd__boolean FromDHCP 1;
    $int __sizeNTPManual 0;
    struct tt__NetworkHost* NTPManual 0;
};
struct _tds__SetNTPResponse { };

// Category: "All", "Analytics", "Device", "Events", "Imaging", "Media", "PTZ".
struct _tds__GetCapabilities { $int __sizeCategory 0; char** Category 0; };
struct _tds__GetCapabilitiesResponse { struct tt__Capabilities* Capabilities 1; };

struct _tds__ScanAvailableDot11Networks { char* InterfaceToken 1; };
struct _tds__ScanAvailableDot11NetworksResponse {
    $int __sizeNetworks 0;
    struct tt__Dot11AvailableNetworks* Networks 0;
};

struct _tds__SystemReboot { };
struct _tds__SystemRebootResponse { char* Message 1; };

struct _tds__StartFirmwareUpgrade { };
struct _tds__StartFirmwareUpgradeResponse {
    char* UploadUri 1;
    xsd__duration UploadDelay 1;
    xsd__duration ExpectedDownTime 1;
};

/* ------------------------------------------------------------------ */
/* trt: media service messages                                         */
/* ------------------------------------------------------------------ */

struct _trt__GetProfiles { };
struct _trt__GetProfilesResponse { $int __sizeProfiles 0; struct tt__Profile* Profiles 0; };
struct _trt__GetProfile { char* ProfileToken 1; };
struct _trt__GetProfileResponse { struct tt__Profile* Profile 1; };

struct _trt__GetStreamUri { struct tt__StreamSetup* StreamSetup 1; char* ProfileToken 1; };
struct _trt__GetStreamUriResponse { struct tt__MediaUri* MediaUri 1; };

struct _trt__GetVideoSourceConfigurations { };
struct _trt__GetVideoSourceConfigurationsResponse {
    $int __sizeConfigurations 0;
    struct tt__VideoSourceConfiguration* Configurations 0;
};
struct _trt__GetVideoSourceConfiguration { char* ConfigurationToken 1; };
struct _trt__GetVideoSourceConfigurationResponse {
    struct tt__VideoSourceConfiguration* Configuration 1;
};
struct _trt__GetVideoSourceConfigurationOptions { char* ConfigurationToken 0; char* ProfileToken 0; };
struct _trt__GetVideoSourceConfigurationOptionsResponse {
    struct tt__VideoSourceConfigurationOptions* Options 1;
};
struct _trt__SetVideoSourceConfiguration {
    struct tt__VideoSourceConfiguration* Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetVideoSourceConfigurationResponse { };

struct _trt__GetVideoEncoderConfigurations { };
struct _trt__GetVideoEncoderConfigurationsResponse {
    $int __sizeConfigurations 0;
    struct tt__VideoEncoderConfiguration* Configurations 0;
};
struct _trt__GetVideoEncoderConfiguration { char* ConfigurationToken 1; };
struct _trt__GetVideoEncoderConfigurationResponse {
    struct tt__VideoEncoderConfiguration* Configuration 1;
};
struct _trt__GetVideoEncoderConfigurationOptions { char* ConfigurationToken 0; char* ProfileToken 0; };
struct _trt__GetVideoEncoderConfigurationOptionsResponse {
    struct tt__VideoEncoderConfigurationOptions* Options 1;
};
struct _trt__SetVideoEncoderConfiguration {
    struct tt__VideoEncoderConfiguration* Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetVideoEncoderConfigurationResponse { };

struct _trt__GetAudioSourceConfigurations { };
struct _trt__GetAudioSourceConfigurationsResponse {
    $int __sizeConfigurations 0;
    struct tt__AudioSourceConfiguration* Configurations 0;
};
struct _trt__GetAudioSourceConfiguration { char* ConfigurationToken 1; };
struct _trt__GetAudioSourceConfigurationResponse {
    struct tt__AudioSourceConfiguration* Configuration 1;
};
struct _trt__GetAudioSourceConfigurationOptions { char* ConfigurationToken 0; char* ProfileToken 0; };
struct _trt__GetAudioSourceConfigurationOptionsResponse {
    struct tt__AudioSourceConfigurationOptions* Options 1;
};
struct _trt__SetAudioSourceConfiguration {
    struct tt__AudioSourceConfiguration* Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetAudioSourceConfigurationResponse { };

struct _trt__GetAudioEncoderConfigurations { };
struct _trt__GetAudioEncoderConfigurationsResponse {
    $int __sizeConfigurations 0;
    struct tt__AudioEncoderConfiguration* Configurations 0;
};
struct _trt__GetAudioEncoderConfiguration { char* ConfigurationToken 1; };
struct _trt__GetAudioEncoderConfigurationResponse {
    struct tt__AudioEncoderConfiguration* Configuration 1;
};
struct _trt__GetAudioEncoderConfigurationOptions { char* ConfigurationToken 0; char* ProfileToken 0; };
struct _trt__GetAudioEncoderConfigurationOptionsResponse {
    struct tt__AudioEncoderConfigurationOptions* Options 1;
};
struct _trt__SetAudioEncoderConfiguration {
    struct tt__AudioEncoderConfiguration* Configuration 1;
    enum xsd__boolean ForcePersistence 1;
};
struct _trt__SetAudioEncoderConfigurationResponse { };

#import "onvif_private.h"
#import "onvif_event.h"

/* ------------------------------------------------------------------ */
/* SOAP header                                                         */
/* ------------------------------------------------------------------ */

// The WS-Addressing 1.0 message addressing properties. Cameras of many makers
// put them into the header of their answers and faults, often marked
// mustUnderstand; declared here, they are understood and never refuse an
// answer. Every other header element is skipped, unless it is marked
// mustUnderstand (then the answer is refused, as SOAP asks). The 2004/08
// namespace is accepted through the namespace tables. The device and media
// requests carry no header; the event library's requests carry MessageID,
// To, Action and ReplyTo, which pull-point servers ask for.
struct wsa5__RelatesToType {
    char* __item;
    @char* RelationshipType 0;
};

struct SOAP_ENV__Header {
    char* wsa5__MessageID 0;
    $int __sizeRelatesTo 0;
    struct wsa5__RelatesToType* wsa5__RelatesTo 0;
    struct wsa5__EndpointReferenceType* wsa5__From 0;
    struct wsa5__EndpointReferenceType* wsa5__ReplyTo 0;
    struct wsa5__EndpointReferenceType* wsa5__FaultTo 0;
    char* wsa5__To 0;
    char* wsa5__Action 0;
};

/* ------------------------------------------------------------------ */
/* Operations                                                          */
/* ------------------------------------------------------------------ */

//gsoap tds service name: Device
//gsoap tds service type: Device
//gsoap tds service namespace: http://www.onvif.org/ver10/device/wsdl
//gsoap tds service style: document
//gsoap tds service encoding: literal
//gsoap tds service method-action: GetServices http://www.onvif.org/ver10/device/wsdl/GetServices
//gsoap tds service method-action: GetDeviceInformation http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation
//gsoap tds service method-action: GetHostname http://www.onvif.org/ver10/device/wsdl/GetHostname
//gsoap tds service method-action: SetHostname http://www.onvif.org/ver10/device/wsdl/SetHostname
//gsoap tds service method-action: GetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/GetNetworkInterfaces
//gsoap tds service method-action: SetNetworkInterfaces http://www.onvif.org/ver10/device/wsdl/SetNetworkInterfaces
//gsoap tds service method-action: GetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/GetNetworkDefaultGateway
//gsoap tds service method-action: SetNetworkDefaultGateway http://www.onvif.org/ver10/device/wsdl/SetNetworkDefaultGateway
//gsoap tds service method-action: GetDNS http://www.onvif.org/ver10/device/wsdl/GetDNS
//gsoap tds service method-action: SetDNS http://www.onvif.org/ver10/device/wsdl/SetDNS
//gsoap tds service method-action: GetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/GetSystemDateAndTime
//gsoap tds service method-action: SetSystemDateAndTime http://www.onvif.org/ver10/device/wsdl/SetSystemDateAndTime
//gsoap tds service method-action: GetNTP http://www.onvif.org/ver10/device/wsdl/GetNTP
//gsoap tds service method-action: SetNTP http://www.onvif.org/ver10/device/wsdl/SetNTP
//gsoap tds service method-action: GetCapabilities http://www.onvif.org/ver10/device/wsdl/GetCapabilities
//gsoap tds service method-action: ScanAvailableDot11Networks http://www.onvif.org/ver10/device/wsdl/ScanAvailableDot11Networks
//gsoap tds service method-action: SystemReboot http://www.onvif.org/ver10/device/wsdl/SystemReboot
//gsoap tds service method-action: StartFirmwareUpgrade http://www.onvif.org/ver10/device/wsdl/StartFirmwareUpgrade

int __tds__GetServices(struct _tds__GetServices* tds__GetServices, struct _tds__GetServicesResponse* tds__GetServicesResponse);
int __tds__GetDeviceInformation(struct _tds__GetDeviceInformation* tds__GetDeviceInformation, struct _tds__GetDeviceInformationResponse* tds__GetDeviceInformationResponse);
int __tds__GetHostname(struct _tds__GetHostname* tds__GetHostname, struct _tds__GetHostnameResponse* tds__GetHostnameResponse);
int __tds__SetHostname(struct _tds__SetHostname* tds__SetHostname, struct _tds__SetHostnameResponse* tds__SetHostnameResponse);
int __tds__GetNetworkInterfaces(struct _tds__GetNetworkInterfaces* tds__GetNetworkInterfaces, struct _tds__GetNetworkInterfacesResponse* tds__GetNetworkInterfacesResponse);
int __tds__SetNetworkInterfaces(struct _tds__SetNetworkInterfaces* tds__SetNetworkInterfaces, struct _tds__SetNetworkInterfacesResponse* tds__SetNetworkInterfacesResponse);
int __tds__GetNetworkDefaultGateway(struct _tds__GetNetworkDefaultGateway* tds__GetNetworkDefaultGateway, struct _tds__GetNetworkDefaultGatewayResponse* tds__GetNetworkDefaultGatewayResponse);
int __tds__SetNetworkDefaultGateway(struct _tds__SetNetworkDefaultGateway* tds__SetNetworkDefaultGateway, struct _tds__SetNetworkDefaultGatewayResponse* tds__SetNetworkDefaultGatewayResponse);
int __tds__GetDNS(struct _tds__GetDNS* tds__GetDNS, struct _tds__GetDNSResponse* tds__GetDNSResponse);
int __tds__SetDNS(struct _tds__SetDNS* tds__SetDNS, struct _tds__SetDNSResponse* tds__SetDNSResponse);
int __tds__GetSystemDateAndTime(struct _tds__GetSystemDateAndTime* tds__GetSystemDateAndTime, struct _tds__GetSystemDateAndTimeResponse* tds__GetSystemDateAndTimeResponse);
int __tds__SetSystemDateAndTime(struct _tds__SetSystemDateAndTime* tds__SetSystemDateAndTime, struct _tds__SetSystemDateAndTimeResponse* tds__SetSystemDateAndTimeResponse);
int __tds__GetNTP(struct _tds__GetNTP* tds__GetNTP, struct _tds__GetNTPResponse* tds__GetNTPResponse);
int __tds__SetNTP(struct _tds__SetNTP* tds__SetNTP, struct _tds__SetNTPResponse* tds__SetNTPResponse);
int __tds__GetCapabilities(struct _tds__GetCapabilities* tds__GetCapabilities, struct _tds__GetCapabilitiesResponse* tds__GetCapabilitiesResponse);
int __tds__ScanAvailableDot11Networks(struct _tds__ScanAvailableDot11Networks* tds__ScanAvailableDot11Networks, struct _tds__ScanAvailableDot11NetworksResponse* tds__ScanAvailableDot11NetworksResponse);
int __tds__SystemReboot(struct _tds__SystemReboot* tds__SystemReboot, struct _tds__SystemRebootResponse* tds__SystemRebootResponse);
int __tds__StartFirmwareUpgrade(struct _tds__StartFirmwareUpgrade* tds__StartFirmwareUpgrade, struct _tds__StartFirmwareUpgradeResponse* tds__StartFirmwareUpgradeResponse);

//gsoap trt service name: Media
//gsoap trt service type: Media
//gsoap trt service namespace: http://www.onvif.org/ver10/media/wsdl
//gsoap trt service style: document
//gsoap trt service encoding: literal
//gsoap trt service method-action: GetProfiles http://www.onvif.org/ver10/media/wsdl/GetProfiles
//gsoap trt service method-action: GetProfile http://www.onvif.org/ver10/media/wsdl/GetProfile
//gsoap trt service method-action: GetStreamUri http://www.onvif.org/ver10/media/wsdl/GetStreamUri
//gsoap trt service method-action: GetVideoSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurations
//gsoap trt service method-action: GetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfiguration
//gsoap trt service method-action: GetVideoSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoSourceConfigurationOptions
//gsoap trt service method-action: SetVideoSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoSourceConfiguration
//gsoap trt service method-action: GetVideoEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurations
//gsoap trt service method-action: GetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfiguration
//gsoap trt service method-action: GetVideoEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetVideoEncoderConfigurationOptions
//gsoap trt service method-action: SetVideoEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetVideoEncoderConfiguration
//gsoap trt service method-action: GetAudioSourceConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurations
//gsoap trt service method-action: GetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfiguration
//gsoap trt service method-action: GetAudioSourceConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioSourceConfigurationOptions
//gsoap trt service method-action: SetAudioSourceConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioSourceConfiguration
//gsoap trt service method-action: GetAudioEncoderConfigurations http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurations
//gsoap trt service method-action: GetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfiguration
//gsoap trt service method-action: GetAudioEncoderConfigurationOptions http://www.onvif.org/ver10/media/wsdl/GetAudioEncoderConfigurationOptions
//gsoap trt service method-action: SetAudioEncoderConfiguration http://www.onvif.org/ver10/media/wsdl/SetAudioEncoderConfiguration

int __trt__GetProfiles(struct _trt__GetProfiles* trt__GetProfiles, struct _trt__GetProfilesResponse* trt__GetProfilesResponse);
int __trt__GetProfile(struct _trt__GetProfile* trt__GetProfile, struct _trt__GetProfileResponse* trt__GetProfileResponse);
int __trt__GetStreamUri(struct _trt__GetStreamUri* trt__GetStreamUri, struct _trt__GetStreamUriResponse* trt__GetStreamUriResponse);
int __trt__GetVideoSourceConfigurations(struct _trt__GetVideoSourceConfigurations* trt__GetVideoSourceConfigurations, struct _trt__GetVideoSourceConfigurationsResponse* trt__GetVideoSourceConfigurationsResponse);
int __trt__GetVideoSourceConfiguration(struct _trt__GetVideoSourceConfiguration* trt__GetVideoSourceConfiguration, struct _trt__GetVideoSourceConfigurationResponse* trt__GetVideoSourceConfigurationResponse);
int __trt__GetVideoSourceConfigurationOptions(struct _trt__GetVideoSourceConfigurationOptions* trt__GetVideoSourceConfigurationOptions, struct _trt__GetVideoSourceConfigurationOptionsResponse* trt__GetVideoSourceConfigurationOptionsResponse);
int __trt__SetVideoSourceConfiguration(struct _trt__SetVideoSourceConfiguration* trt__SetVideoSourceConfiguration, struct _trt__SetVideoSourceConfigurationResponse* trt__SetVideoSourceConfigurationResponse);
int __trt__GetVideoEncoderConfigurations(struct _trt__GetVideoEncoderConfigurations* trt__GetVideoEncoderConfigurations, struct _trt__GetVideoEncoderConfigurationsResponse* trt__GetVideoEncoderConfigurationsResponse);
int __trt__GetVideoEncoderConfiguration(struct _trt__GetVideoEncoderConfiguration* trt__GetVideoEncoderConfiguration, struct _trt__GetVideoEncoderConfigurationResponse* trt__GetVideoEncoderConfigurationResponse);
int __trt__GetVideoEncoderConfigurationOptions(struct _trt__GetVideoEncoderConfigurationOptions* trt__GetVideoEncoderConfigurationOptions, struct _trt__GetVideoEncoderConfigurationOptionsResponse* trt__GetVideoEncoderConfigurationOptionsResponse);
int __trt__SetVideoEncoderConfiguration(struct _trt__SetVideoEncoderConfiguration* trt__SetVideoEncoderConfiguration, struct _trt__SetVideoEncoderConfigurationResponse* trt__SetVideoEncoderConfigurationResponse);
int __trt__GetAudioSourceConfigurations(struct _trt__GetAudioSourceConfigurations* trt__GetAudioSourceConfigurations, struct _trt__GetAudioSourceConfigurationsResponse* trt__GetAudioSourceConfigurationsResponse);
int __trt__GetAudioSourceConfiguration(struct _trt__GetAudioSourceConfiguration* trt__GetAudioSourceConfiguration, struct _trt__GetAudioSourceConfigurationResponse* trt__GetAudioSourceConfigurationResponse);
int __trt__GetAudioSourceConfigurationOptions(struct _trt__GetAudioSourceConfigurationOptions* trt__GetAudioSourceConfigurationOptions, struct _trt__GetAudioSourceConfigurationOptionsResponse* trt__GetAudioSourceConfigurationOptionsResponse);
int __trt__SetAudioSourceConfiguration(struct _trt__SetAudioSourceConfiguration* trt__SetAudioSourceConfiguration, struct _trt__SetAudioSourceConfigurationResponse* trt__SetAudioSourceConfigurationResponse);
int __trt__GetAudioEncoderConfigurations(struct _trt__GetAudioEncoderConfigurations* trt__GetAudioEncoderConfigurations, struct _trt__GetAudioEncoderConfigurationsResponse* trt__GetAudioEncoderConfigurationsResponse);
int __trt__GetAudioEncoderConfiguration(struct _trt__GetAudioEncoderConfiguration* trt__GetAudioEncoderConfiguration, struct _trt__GetAudioEncoderConfigurationResponse* trt__GetAudioEncoderConfigurationResponse);
int __trt__GetAudioEncoderConfigurationOptions(struct _trt__GetAudioEncoderConfigurationOptions* trt__GetAudioEncoderConfigurationOptions, struct _trt__GetAudioEncoderConfigurationOptionsResponse* trt__GetAudioEncoderConfigurationOptionsResponse);
int __trt__SetAudioEncoderConfiguration(struct _trt__SetAudioEncoderConfiguration* trt__SetAudioEncoderConfiguration, struct _trt__SetAudioEncoderConfigurationResponse* trt__SetAudioEncoderConfigurationResponse);
