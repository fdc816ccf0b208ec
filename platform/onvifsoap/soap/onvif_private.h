// The maker's private extension of the device service (prefix tolv1): sixteen
// operations at the device-service address, SOAP 1.2, empty SOAP action. The
// request and answer elements are qualified (tolv1:Op, tolv1:OpResponse);
// their children are unqualified and written in the order declared here.
// Fixed-count lists are declared without bounds so that an answer with more
// or fewer entries than the protocol names is still read; the library sends
// exactly the protocol's counts.
//
// A required structure that is null goes out as an empty element marked
// xsi:nil="true" (the members declared "nullptr 1": nillable and required).

struct tolv1__DevFtpServerInfo {
    int active 1;
    char* serverIp 0;
    int serverPort 1;
    char* userName 0;
    char* password 0;
    int maxFilelen 1;
    char* remoteDir 0;
};

struct tolv1__DevGB28181Info {
    int gbEnable 1;
    int gbPort 1;
    int devPort 1;
    int expire 1;
    int heartBeat 1;
    char* gbIp 0;
    char* acUserName 0;
    char* sipId 0;
    char* sipDomain 0;
    char* devId 0;
    char* alarmId 0;
    char* acUserPwd 0;
};

struct tolv1__Coordinate {
    int x 1;
    int y 1;
};

struct tolv1__DaylightSavingsWeekTime {
    int month 1;
    int weekOfMonth 1;
    int dayOfWeek 1;
    int hour 1;
    int minute 1;
};

struct tolv1__DaylightSavingsDateTime {
    int year 1;
    int month 1;
    int day 1;
    int hour 1;
    int minute 1;
};

struct tolv1__DaylightSavingsWeek {
    struct tolv1__DaylightSavingsWeekTime* weekstart nullptr 1;
    struct tolv1__DaylightSavingsWeekTime* weekend nullptr 1;
};

struct tolv1__DaylightSavingsDate {
    struct tolv1__DaylightSavingsDateTime* datestart nullptr 1;
    struct tolv1__DaylightSavingsDateTime* dateend nullptr 1;
};

struct tolv1__AlarmMdAreaPositions {
    int x 1;
    int y 1;
    int width 1;
    int height 1;
};

struct tolv1__MotionDetectZoneConf {
    int index 1;
    struct tolv1__AlarmMdAreaPositions* zoneArea nullptr 1;
};

// One day's four time slots: the four enable flags first, then the four
// start times, then the four end times.
struct tolv1__DurationTimeConf {
    $int __sizeenable 0;
    enum xsd__boolean* enable 0;
    $int __sizestartTime 0;
    int* startTime 0;
    $int __sizeendTime 0;
    int* endTime 0;
};

/* Request and answer elements. */

struct _tolv1__SetServerNetworkInterfaces {
    char* ServerIp 0;
    int ServerPort 1;
};
struct _tolv1__SetServerNetworkInterfacesResponse { enum xsd__boolean RebootNeeded 1; };

struct _tolv1__GetDeviceAllInformation { };
struct _tolv1__GetDeviceAllInformationResponse {
    char* DeviceName 0;
    char* DeviceType 0;
    char* Manufacturer 0;
    char* SerialNumber 0;
    char* DeviceModel 0;
    char* FirmwareVersion 0;
    char* HardwareID 0;
    char* P2pLicense 0;
    int ObjOrgId 1;
    char* ObjNumber 0;
    int WebPort 1;
    int WSPort 1;
    int VideoNum 1;
    int VideoScene 1;
    int AudioNum 1;
    int SubstreamNum 1;
    int PlaybackNum 1;
    int AlarmInNum 1;
    int AlarmOutNum 1;
    int HddNum 1;
    int PTZSupport 1;
    int HasWiFi 1;
    int ACPwrFreq 1;
};

struct _tolv1__GetDaylightSavings { };
struct _tolv1__GetDaylightSavingsResponse {
    enum xsd__boolean enable 1;
    int type 1;
    struct tolv1__DaylightSavingsWeek* week 0;
    struct tolv1__DaylightSavingsDate* date 0;
};
struct _tolv1__SetDaylightSavings {
    enum xsd__boolean enable 1;
    int type 1;
    struct tolv1__DaylightSavingsWeek* week 0;
    struct tolv1__DaylightSavingsDate* date 0;
};
struct _tolv1__SetDaylightSavingsResponse { };

struct _tolv1__GetAlarmMdChnConfig { int channel 1; };
struct _tolv1__GetAlarmMdChnConfigResponse {
    enum xsd__boolean enable 1;
    int channel 1;
    int workScene 1;
    int sensitivity 1;
    int threshold 1;
    char* blockSelected 0;
    int size 1;
    $int __sizemdZones 0;
    struct tolv1__MotionDetectZoneConf* mdZones 0;
    $int __sizedayEnable 0;
    int* dayEnable 0;
    $int __sizedateTime 0;
    struct tolv1__DurationTimeConf* dateTime 0;
    int interval 1;
};
struct _tolv1__SetAlarmMdChnConfig {
    enum xsd__boolean enable 1;
    int channel 1;
    int workScene 1;
    int sensitivity 1;
    int threshold 1;
    char* blockSelected 0;
    int size 1;
    $int __sizemdZones 0;
    struct tolv1__MotionDetectZoneConf* mdZones 0;
    $int __sizedayEnable 0;
    int* dayEnable 0;
    $int __sizedateTime 0;
    struct tolv1__DurationTimeConf* dateTime 0;
    int interval 1;
};
struct _tolv1__SetAlarmMdChnConfigResponse { };

struct _tolv1__GetAlarmMdChnOption { int channel 1; };
struct _tolv1__GetAlarmMdChnOptionResponse {
    int chnnWorkScene 1;
    int width 1;
    int height 1;
};

struct _tolv1__GetDevOsdConfig { int channelID 1; };
struct _tolv1__GetDevOsdConfigResponse {
    int index 1;
    enum xsd__boolean osdEnable 1;
    int channelID 1;
    enum xsd__boolean channelOSD 1;
    char* channelName 0;
    struct tolv1__Coordinate* channleCd 0;
    enum xsd__boolean timeOSD 1;
    int dateType 1;
    struct tolv1__Coordinate* dateCd 0;
    enum xsd__boolean recordOSD 1;
    enum xsd__boolean alarmOSD 1;
    enum xsd__boolean rateOSD 1;
    struct tolv1__Coordinate* rateCd 0;
    enum xsd__boolean reshake 1;
    int transparency 1;
};
struct _tolv1__SetDevOsdConfig {
    int index 1;
    enum xsd__boolean osdEnable 1;
    int channelID 1;
    enum xsd__boolean channelOSD 1;
    char* channelName 0;
    struct tolv1__Coordinate* channleCd 0;
    enum xsd__boolean timeOSD 1;
    int dateType 1;
    struct tolv1__Coordinate* dateCd 0;
    enum xsd__boolean recordOSD 1;
    enum xsd__boolean alarmOSD 1;
    enum xsd__boolean rateOSD 1;
    struct tolv1__Coordinate* rateCd 0;
    enum xsd__boolean reshake 1;
    int transparency 1;
};
struct _tolv1__SetDevOsdConfigResponse { };

struct _tolv1__SetDevPrivateConfig {
    int channelID 1;
    int workScene 1;
    int acPwrFreq 1;
};
struct _tolv1__SetDevPrivateConfigResponse { };

struct _tolv1__ConnectDot11Networks {
    char* InterfaceToken 0;
    int ConnType 1;
    char* SSID 0;
    char* Password 0;
};
struct _tolv1__ConnectDot11NetworksResponse { };

struct _tolv1__RestoreDefaultConfig {
    $int __sizeCategory 0;
    int* Category 0;
};
struct _tolv1__RestoreDefaultConfigResponse { };

struct _tolv1__GetServerConfig { int serverType 1; };
struct _tolv1__GetServerConfigResponse {
    int serverType 1;
    struct tolv1__DevFtpServerInfo* ftpServerInfo 0;
    struct tolv1__DevGB28181Info* gb28181Info 0;
};
struct _tolv1__SetServerConfig {
    int serverType 1;
    struct tolv1__DevFtpServerInfo* ftpServerInfo 0;
    struct tolv1__DevGB28181Info* gb28181Info 0;
};
struct _tolv1__SetServerConfigResponse { };

struct _tolv1__GetAudioEnable { char* configToken 0; };
struct _tolv1__GetAudioEnableResponse { enum xsd__boolean audioEnable 1; };
struct _tolv1__SetAudioEnable {
    char* configToken 0;
    enum xsd__boolean audioEnable 1;
};
struct _tolv1__SetAudioEnableResponse { };

//gsoap tolv1 service name: Private
//gsoap tolv1 service type: Private
//gsoap tolv1 service namespace: http://www.velko.invalid/ver10/private/wsdl
//gsoap tolv1 service style: document
//gsoap tolv1 service encoding: literal
//gsoap tolv1 service method-action: SetServerNetworkInterfaces ""
//gsoap tolv1 service method-action: GetDeviceAllInformation ""
//gsoap tolv1 service method-action: GetDaylightSavings ""
//gsoap tolv1 service method-action: SetDaylightSavings ""
//gsoap tolv1 service method-action: GetAlarmMdChnConfig ""
//gsoap tolv1 service method-action: SetAlarmMdChnConfig ""
//gsoap tolv1 service method-action: GetAlarmMdChnOption ""
//gsoap tolv1 service method-action: GetDevOsdConfig ""
//gsoap tolv1 service method-action: SetDevOsdConfig ""
//gsoap tolv1 service method-action: SetDevPrivateConfig ""
//gsoap tolv1 service method-action: ConnectDot11Networks ""
//gsoap tolv1 service method-action: RestoreDefaultConfig ""
//gsoap tolv1 service method-action: GetServerConfig ""
//gsoap tolv1 service method-action: SetServerConfig ""
//gsoap tolv1 service method-action: GetAudioEnable ""
//gsoap tolv1 service method-action: SetAudioEnable ""

int __tolv1__SetServerNetworkInterfaces(struct _tolv1__SetServerNetworkInterfaces* tolv1__SetServerNetworkInterfaces, struct _tolv1__SetServerNetworkInterfacesResponse* tolv1__SetServerNetworkInterfacesResponse);
int __tolv1__GetDeviceAllInformation(struct _tolv1__GetDeviceAllInformation* tolv1__GetDeviceAllInformation, struct _tolv1__GetDeviceAllInformationResponse* tolv1__GetDeviceAllInformationResponse);
int __tolv1__GetDaylightSavings(struct _tolv1__GetDaylightSavings* tolv1__GetDaylightSavings, struct _tolv1__GetDaylightSavingsResponse* tolv1__GetDaylightSavingsResponse);
int __tolv1__SetDaylightSavings(struct _tolv1__SetDaylightSavings* tolv1__SetDaylightSavings, struct _tolv1__SetDaylightSavingsResponse* tolv1__SetDaylightSavingsResponse);
int __tolv1__GetAlarmMdChnConfig(struct _tolv1__GetAlarmMdChnConfig* tolv1__GetAlarmMdChnConfig, struct _tolv1__GetAlarmMdChnConfigResponse* tolv1__GetAlarmMdChnConfigResponse);
int __tolv1__SetAlarmMdChnConfig(struct _tolv1__SetAlarmMdChnConfig* tolv1__SetAlarmMdChnConfig, struct _tolv1__SetAlarmMdChnConfigResponse* tolv1__SetAlarmMdChnConfigResponse);
int __tolv1__GetAlarmMdChnOption(struct _tolv1__GetAlarmMdChnOption* tolv1__GetAlarmMdChnOption, struct _tolv1__GetAlarmMdChnOptionResponse* tolv1__GetAlarmMdChnOptionResponse);
int __tolv1__GetDevOsdConfig(struct _tolv1__GetDevOsdConfig* tolv1__GetDevOsdConfig, struct _tolv1__GetDevOsdConfigResponse* tolv1__GetDevOsdConfigResponse);
int __tolv1__SetDevOsdConfig(struct _tolv1__SetDevOsdConfig* tolv1__SetDevOsdConfig, struct _tolv1__SetDevOsdConfigResponse* tolv1__SetDevOsdConfigResponse);
int __tolv1__SetDevPrivateConfig(struct _tolv1__SetDevPrivateConfig* tolv1__SetDevPrivateConfig, struct _tolv1__SetDevPrivateConfigResponse* tolv1__SetDevPrivateConfigResponse);
int __tolv1__ConnectDot11Networks(struct _tolv1__ConnectDot11Networks* tolv1__ConnectDot11Networks, struct _tolv1__ConnectDot11NetworksResponse* tolv1__ConnectDot11NetworksResponse);
int __tolv1__RestoreDefaultConfig(struct _tolv1__RestoreDefaultConfig* tolv1__RestoreDefaultConfig, struct _tolv1__RestoreDefaultConfigResponse* tolv1__RestoreDefaultConfigResponse);
int __tolv1__GetServerConfig(struct _tolv1__GetServerConfig* tolv1__GetServerConfig, struct _tolv1__GetServerConfigResponse* tolv1__GetServerConfigResponse);
int __tolv1__SetServerConfig(struct _tolv1__SetServerConfig* tolv1__SetServerConfig, struct _tolv1__SetServerConfigResponse* tolv1__SetServerConfigResponse);
int __tolv1__GetAudioEnable(struct _tolv1__GetAudioEnable* tolv1__GetAudioEnable, struct _tolv1__GetAudioEnableResponse* tolv1__GetAudioEnableResponse);
int __tolv1__SetAudioEnable(struct _tolv1__SetAudioEnable* tolv1__SetAudioEnable, struct _tolv1__SetAudioEnableResponse* tolv1__SetAudioEnableResponse);
