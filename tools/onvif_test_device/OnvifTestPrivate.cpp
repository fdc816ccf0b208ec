// The maker's private operations as the test device answers them: fixed
// answers for the Get operations, empty ones for the Set operations. Tests
// that need other shapes replay answer texts (raw mode).
#include "OnvifTestDevice.h"
#include "soapH.h"

using onvif_test::OnvifTestDevice;

namespace {

OnvifTestDevice* Dev(struct soap* soap) { return static_cast<OnvifTestDevice*>(soap->user); }
char* S(struct soap* soap, const char* s) { return soap_strdup(soap, s); }

#define CHECK(op)                                              \
    do {                                                       \
        const int rc_ = Dev(soap)->Check(soap, op, false);     \
        if (rc_ != SOAP_OK) {                                  \
            return rc_;                                        \
        }                                                      \
    } while (0)

struct tolv1__Coordinate* Coord(struct soap* soap, int x, int y)
{
    auto* c = soap_new_tolv1__Coordinate(soap);
    c->x = x;
    c->y = y;
    return c;
}

}  // namespace

int __tolv1__SetServerNetworkInterfaces(struct soap* soap, struct _tolv1__SetServerNetworkInterfaces*,
                                        struct _tolv1__SetServerNetworkInterfacesResponse* r)
{
    CHECK("SetServerNetworkInterfaces");
    r->RebootNeeded = xsd__boolean__true_;
    return SOAP_OK;
}

int __tolv1__GetDeviceAllInformation(struct soap* soap, struct _tolv1__GetDeviceAllInformation*,
                                     struct _tolv1__GetDeviceAllInformationResponse* r)
{
    CHECK("GetDeviceAllInformation");
    r->DeviceName = S(soap, "Front door");
    r->DeviceType = S(soap, "IPC");
    r->Manufacturer = S(soap, "Velko");
    r->SerialNumber = S(soap, "SN0001");
    r->DeviceModel = S(soap, "VK-100");
    r->FirmwareVersion = S(soap, "1.2.3");
    r->HardwareID = S(soap, "HW-7");
    r->P2pLicense = S(soap, "VLK-000123-ABCDE");
    r->ObjOrgId = 7;
    r->ObjNumber = S(soap, "OBJ-42");
    r->WebPort = 80;
    r->WSPort = 8080;
    r->VideoNum = 1;
    r->VideoScene = 2;
    r->AudioNum = 1;
    r->SubstreamNum = 2;
    r->PlaybackNum = 4;
    r->AlarmInNum = 1;
    r->AlarmOutNum = 1;
    r->HddNum = 0;
    r->PTZSupport = 1;
    r->HasWiFi = 1;
    r->ACPwrFreq = 50;
    return SOAP_OK;
}

int __tolv1__GetDaylightSavings(struct soap* soap, struct _tolv1__GetDaylightSavings*,
                                struct _tolv1__GetDaylightSavingsResponse* r)
{
    CHECK("GetDaylightSavings");
    r->enable = xsd__boolean__true_;
    r->type = 1;
    r->week = soap_new_tolv1__DaylightSavingsWeek(soap);
    r->week->weekstart = soap_new_tolv1__DaylightSavingsWeekTime(soap);
    r->week->weekstart->month = 3;
    r->week->weekstart->weekOfMonth = 2;
    r->week->weekstart->dayOfWeek = 0;
    r->week->weekstart->hour = 2;
    r->week->weekend = soap_new_tolv1__DaylightSavingsWeekTime(soap);
    r->week->weekend->month = 11;
    r->week->weekend->weekOfMonth = 1;
    r->week->weekend->dayOfWeek = 0;
    r->week->weekend->hour = 2;
    return SOAP_OK;
}

int __tolv1__SetDaylightSavings(struct soap* soap, struct _tolv1__SetDaylightSavings*,
                                struct _tolv1__SetDaylightSavingsResponse*)
{
    CHECK("SetDaylightSavings");
    return SOAP_OK;
}

int __tolv1__GetAlarmMdChnConfig(struct soap* soap, struct _tolv1__GetAlarmMdChnConfig* q,
                                 struct _tolv1__GetAlarmMdChnConfigResponse* r)
{
    CHECK("GetAlarmMdChnConfig");
    r->enable = xsd__boolean__true_;
    r->channel = q->channel;
    r->workScene = 1;
    r->sensitivity = 3;
    r->threshold = 20;
    r->blockSelected = S(soap, "ffff0000");
    r->size = 8;
    r->__sizemdZones = 1;
    r->mdZones = soap_new_tolv1__MotionDetectZoneConf(soap, 1);
    r->mdZones[0].index = 0;
    r->mdZones[0].zoneArea = soap_new_tolv1__AlarmMdAreaPositions(soap);
    r->mdZones[0].zoneArea->width = 100;
    r->mdZones[0].zoneArea->height = 50;
    r->__sizedayEnable = 8;
    r->dayEnable = static_cast<int*>(soap_malloc(soap, 8 * sizeof(int)));
    for (int i = 0; i < 8; ++i) {
        r->dayEnable[i] = i % 2;
    }
    r->__sizedateTime = 0;
    r->interval = 5;
    return SOAP_OK;
}

int __tolv1__SetAlarmMdChnConfig(struct soap* soap, struct _tolv1__SetAlarmMdChnConfig*,
                                 struct _tolv1__SetAlarmMdChnConfigResponse*)
{
    CHECK("SetAlarmMdChnConfig");
    return SOAP_OK;
}

int __tolv1__GetAlarmMdChnOption(struct soap* soap, struct _tolv1__GetAlarmMdChnOption*,
                                 struct _tolv1__GetAlarmMdChnOptionResponse* r)
{
    CHECK("GetAlarmMdChnOption");
    r->chnnWorkScene = 2;
    r->width = 22;
    r->height = 18;
    return SOAP_OK;
}

int __tolv1__GetDevOsdConfig(struct soap* soap, struct _tolv1__GetDevOsdConfig* q,
                             struct _tolv1__GetDevOsdConfigResponse* r)
{
    CHECK("GetDevOsdConfig");
    r->index = 1;
    r->osdEnable = xsd__boolean__true_;
    r->channelID = q->channelID;
    r->channelOSD = xsd__boolean__true_;
    r->channelName = S(soap, "Front door");
    r->channleCd = Coord(soap, 10, 20);
    r->timeOSD = xsd__boolean__true_;
    r->dateType = 2;
    r->dateCd = Coord(soap, 30, 40);
    r->recordOSD = xsd__boolean__false_;
    r->alarmOSD = xsd__boolean__true_;
    r->rateOSD = xsd__boolean__false_;
    r->reshake = xsd__boolean__false_;
    r->transparency = 60;
    return SOAP_OK;
}

int __tolv1__SetDevOsdConfig(struct soap* soap, struct _tolv1__SetDevOsdConfig*, struct _tolv1__SetDevOsdConfigResponse*)
{
    CHECK("SetDevOsdConfig");
    return SOAP_OK;
}

int __tolv1__SetDevPrivateConfig(struct soap* soap, struct _tolv1__SetDevPrivateConfig*,
                                 struct _tolv1__SetDevPrivateConfigResponse*)
{
    CHECK("SetDevPrivateConfig");
    return SOAP_OK;
}

int __tolv1__ConnectDot11Networks(struct soap* soap, struct _tolv1__ConnectDot11Networks*,
                                  struct _tolv1__ConnectDot11NetworksResponse*)
{
    CHECK("ConnectDot11Networks");
    return SOAP_OK;
}

int __tolv1__RestoreDefaultConfig(struct soap* soap, struct _tolv1__RestoreDefaultConfig*,
                                  struct _tolv1__RestoreDefaultConfigResponse*)
{
    CHECK("RestoreDefaultConfig");
    return SOAP_OK;
}

int __tolv1__GetServerConfig(struct soap* soap, struct _tolv1__GetServerConfig* q,
                             struct _tolv1__GetServerConfigResponse* r)
{
    CHECK("GetServerConfig");
    r->serverType = q->serverType;
    if (q->serverType == 1) {
        r->ftpServerInfo = soap_new_tolv1__DevFtpServerInfo(soap);
        r->ftpServerInfo->active = 1;
        r->ftpServerInfo->serverIp = S(soap, "192.168.1.10");
        r->ftpServerInfo->serverPort = 21;
        r->ftpServerInfo->userName = S(soap, "ftpuser");
        r->ftpServerInfo->password = S(soap, "ftp-secret");
        r->ftpServerInfo->maxFilelen = 1024;
        r->ftpServerInfo->remoteDir = S(soap, "/upload");
    } else if (q->serverType == 2) {
        r->gb28181Info = soap_new_tolv1__DevGB28181Info(soap);
        r->gb28181Info->gbEnable = 1;
        r->gb28181Info->gbPort = 5060;
        r->gb28181Info->devPort = 5061;
        r->gb28181Info->expire = 3600;
        r->gb28181Info->heartBeat = 60;
        r->gb28181Info->gbIp = S(soap, "192.168.1.20");
        r->gb28181Info->acUserName = S(soap, "gbuser");
        r->gb28181Info->sipId = S(soap, "34020000002000000001");
        r->gb28181Info->sipDomain = S(soap, "3402000000");
        r->gb28181Info->devId = S(soap, "34020000001320000001");
        r->gb28181Info->alarmId = S(soap, "34020000001340000001");
        r->gb28181Info->acUserPwd = S(soap, "gb-secret");
    }
    return SOAP_OK;
}

int __tolv1__SetServerConfig(struct soap* soap, struct _tolv1__SetServerConfig*, struct _tolv1__SetServerConfigResponse*)
{
    CHECK("SetServerConfig");
    return SOAP_OK;
}

int __tolv1__GetAudioEnable(struct soap* soap, struct _tolv1__GetAudioEnable*, struct _tolv1__GetAudioEnableResponse* r)
{
    CHECK("GetAudioEnable");
    r->audioEnable = xsd__boolean__true_;
    return SOAP_OK;
}

int __tolv1__SetAudioEnable(struct soap* soap, struct _tolv1__SetAudioEnable*, struct _tolv1__SetAudioEnableResponse*)
{
    CHECK("SetAudioEnable");
    return SOAP_OK;
}
