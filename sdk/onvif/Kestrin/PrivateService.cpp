// Kestrin's exports over the maker's private extension (prefix tolv1, empty
// SOAP action, unqualified children). Passwords go to the camera as the
// protocol needs and are never written to a log line.
#include <cstring>

#include "KestrinCall.h"
#include "ONVIF_CONFIG_SDK.h"

#ifndef VELKO_ONVIF_SERVER_PORT
#define VELKO_ONVIF_SERVER_PORT 5555
#endif

using kestrin::Bool;
using kestrin::Empty;
using kestrin::KCall;
using onvif::CopyText;
using onvif::DupText;

namespace {

// Opens the call's SOAP context with the given timeout in seconds and runs invoke on it. If Open
// returns null, invoke never runs and the result is gSOAP's out-of-memory code. Otherwise invoke's
// code passes through call.Result. Each export builds its request inside invoke, because strings
// and arrays that use the context can only be allocated once Open has succeeded.
template <class Invoke>
int Send(KCall& call, int timeoutSec, Invoke invoke)
{
    struct soap* soap = call.Open(timeoutSec);
    if (soap == nullptr) {
        return SOAP_EOM;
    }
    return call.Result(invoke(soap));
}

// Only the true enumerator gives true; any other value, including an unexpected one, reads as
// false.
bool True(enum xsd__boolean b) { return b == xsd__boolean__true_; }

// A caller's fixed text field, read bounded, copied into the context.
template <size_t N>
char* FieldText(struct soap* soap, const char (&field)[N])
{
    // The stack buffer has the field's own size N, so CopyText never reads more than N bytes of
    // the caller's array. DupText then puts the bounded copy in the context, where it can live as
    // long as the request that points at it.
    char buf[N];
    CopyText(buf, N, field);
    return DupText(soap, buf);
}

// Copies n int32_t values into an int array allocated with soap_malloc in the context. The caller
// must pass an n that matches the source array. RestoreDefaultConfig checks that count is positive
// before it gets here; the other callers pass the fixed sizes 4 or 8.
int* IntArray(struct soap* soap, const int32_t* values, int n)
{
    auto* p = static_cast<int*>(soap_malloc(soap, sizeof(int) * n));
    for (int i = 0; i < n; ++i) {
        p[i] = values[i];
    }
    return p;
}

// Allocates the coordinate in the context, so the request can hold the pointer until the exchange
// ends.
struct tolv1__Coordinate* Coord(struct soap* soap, const OnvifCoordinate& c)
{
    auto* p = soap_new_tolv1__Coordinate(soap);
    p->x = c.x;
    p->y = c.y;
    return p;
}

// Leaves out untouched when the camera omits the coordinate. GetDevOsdConfig zeroes its output
// first, so a missing coordinate reads as 0,0 there.
void ReadCoord(OnvifCoordinate* out, const struct tolv1__Coordinate* in)
{
    if (in != nullptr) {
        out->x = in->x;
        out->y = in->y;
    }
}

}  // namespace

extern "C" {

// Sends the given IP and the compile-time port to the camera with a 1-second timeout. A bad URL
// returns -1 before any logging or request. A null or empty serverip returns through Refuse before
// a context is opened.
int32_t STDCALL ONVIF_CONFIG_SDK_SetServerNetworkInterfaces(const char* devserviceurl, const char* serverip)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(serverip)) {
        return call.Refuse("[%s] Param [serverip] is null or empty\n");
    }
    _tolv1__SetServerNetworkInterfaces req;
    _tolv1__SetServerNetworkInterfacesResponse resp;
    // serverip is duplicated inside the lambda because the context it goes into exists only after
    // Open.
    const int err = Send(call, 1, [&](struct soap* s) {
        req.ServerIp = DupText(s, serverip);
        req.ServerPort = VELKO_ONVIF_SERVER_PORT;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetServerNetworkInterfaces, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // The camera's RebootNeeded flag is only logged as 1 or 0. The return value is the same
    // SOAP_OK either way, so callers cannot see it.
    call.Log("[%s] Needed reboot is [%d]\n", True(resp.RebootNeeded) ? 1 : 0);
    return call.Finish(SOAP_OK);
}

// Reads the camera's identity and capability summary into the caller's struct, one field at a
// time. If the exchange fails, Finish returns early and *pDevinfo is not touched.
int32_t STDCALL ONVIF_CONFIG_SDK_GetDeviceAllInformation(const char* devserviceurl, OnvifDeviceAllInfo* pDevinfo)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pDevinfo == nullptr) {
        return call.Refuse("[%s] Param [pDevinfo] is null\n");
    }
    _tolv1__GetDeviceAllInformation req;
    _tolv1__GetDeviceAllInformationResponse r;
    const int err = Send(call, 1, [&](struct soap* s) {
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetDeviceAllInformation, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    OnvifDeviceAllInfo& o = *pDevinfo;
    // Each text field is bounded by the size of its destination array.
    CopyText(o.deviceName, sizeof o.deviceName, r.DeviceName);
    CopyText(o.deviceType, sizeof o.deviceType, r.DeviceType);
    CopyText(o.manufacturer, sizeof o.manufacturer, r.Manufacturer);
    CopyText(o.serialNumber, sizeof o.serialNumber, r.SerialNumber);
    CopyText(o.deviceModel, sizeof o.deviceModel, r.DeviceModel);
    CopyText(o.firmwareVersion, sizeof o.firmwareVersion, r.FirmwareVersion);
    CopyText(o.hardwareId, sizeof o.hardwareId, r.HardwareID);
    CopyText(o.p2pLicense, sizeof o.p2pLicense, r.P2pLicense);
    o.objOrgId = r.ObjOrgId;
    CopyText(o.objNumber, sizeof o.objNumber, r.ObjNumber);
    // These casts keep only the low bits. A WebPort of 70000 becomes 4464 (70000 − 65536), and a
    // count of 300 cast to uint8_t becomes 44.
    o.webPort = static_cast<uint16_t>(r.WebPort);
    o.wsPort = static_cast<uint16_t>(r.WSPort);
    o.videoNum = static_cast<uint8_t>(r.VideoNum);
    o.videoScene = static_cast<uint8_t>(r.VideoScene);
    o.audioNum = static_cast<uint8_t>(r.AudioNum);
    o.substreamNum = static_cast<uint8_t>(r.SubstreamNum);
    o.playbackNum = static_cast<uint8_t>(r.PlaybackNum);
    o.alarmInNum = static_cast<uint8_t>(r.AlarmInNum);
    o.alarmOutNum = static_cast<uint8_t>(r.AlarmOutNum);
    o.hddNum = static_cast<uint8_t>(r.HddNum);
    o.ptzSupport = static_cast<uint8_t>(r.PTZSupport);
    o.hasWifi = static_cast<uint8_t>(r.HasWiFi);
    o.acPwrFreq = static_cast<uint8_t>(r.ACPwrFreq);
    return call.Finish(SOAP_OK);
}

// Fetches the daylight-saving rule with a 1-second timeout. It builds the result in a zeroed local
// and copies the whole struct to the caller only on success.
int32_t STDCALL ONVIF_CONFIG_SDK_GetDaylightSavings(const char* devserviceurl,
                                                    OnvifDaylightSavingsCfg* daylightSavingsCfg)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (daylightSavingsCfg == nullptr) {
        return call.Refuse("[%s] Param [daylightSavingsCfg] is null\n");
    }
    _tolv1__GetDaylightSavings req;
    _tolv1__GetDaylightSavingsResponse r;
    const int err = Send(call, 1, [&](struct soap* s) {
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetDaylightSavings, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // Zero-initialising matters here. Only one of the week or date pairs is filled, so the other
    // pair, and both pairs when the rule is disabled, reach the caller as zeros rather than as
    // stale caller data.
    OnvifDaylightSavingsCfg o{};
    o.enable = True(r.enable) ? 1 : 0;
    o.type = r.type;
    // Type 1 reads the week form and type 0 reads the date form. Any other type, or enable of 0,
    // leaves both forms zeroed. A missing start or end element leaves that half zeroed.
    if (o.enable == 1 && o.type == 1 && r.week != nullptr) {
        if (const auto* w = r.week->weekstart) {
            o.weekStart = {w->month, w->weekOfMonth, w->dayOfWeek, w->hour, w->minute};
        }
        if (const auto* w = r.week->weekend) {
            o.weekEnd = {w->month, w->weekOfMonth, w->dayOfWeek, w->hour, w->minute};
        }
    } else if (o.enable == 1 && o.type == 0 && r.date != nullptr) {
        if (const auto* d = r.date->datestart) {
            o.dateStart = {d->year, d->month, d->day, d->hour, d->minute};
        }
        if (const auto* d = r.date->dateend) {
            o.dateEnd = {d->year, d->month, d->day, d->hour, d->minute};
        }
    }
    *daylightSavingsCfg = o;
    return call.Finish(SOAP_OK);
}

// enable and type are always sent as given. Type 1 attaches only the week form and type 0 only the
// date form. Any other type sends neither form. The form is filled even when enable is 0.
int32_t STDCALL ONVIF_CONFIG_SDK_SetDaylightSavings(const char* devserviceurl, OnvifDaylightSavingsCfg cfg)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _tolv1__SetDaylightSavings req;
    _tolv1__SetDaylightSavingsResponse resp;
    // These request parts are stack objects whose addresses are stored in req. They must stay
    // alive until ONVIF_EXCHANGE has serialised req, and that happens before this function
    // returns.
    struct tolv1__DaylightSavingsWeek week;
    struct tolv1__DaylightSavingsWeekTime ws, we;
    struct tolv1__DaylightSavingsDate date;
    struct tolv1__DaylightSavingsDateTime ds, de;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.enable = Bool(cfg.enable);
        req.type = cfg.type;
        if (cfg.type == 1) {
            ws.month = cfg.weekStart.month;
            ws.weekOfMonth = cfg.weekStart.weekOfMonth;
            ws.dayOfWeek = cfg.weekStart.dayOfWeek;
            ws.hour = cfg.weekStart.hour;
            ws.minute = cfg.weekStart.minute;
            we.month = cfg.weekEnd.month;
            we.weekOfMonth = cfg.weekEnd.weekOfMonth;
            we.dayOfWeek = cfg.weekEnd.dayOfWeek;
            we.hour = cfg.weekEnd.hour;
            we.minute = cfg.weekEnd.minute;
            week.weekstart = &ws;
            week.weekend = &we;
            req.week = &week;
        } else if (cfg.type == 0) {
            ds.year = cfg.dateStart.year;
            ds.month = cfg.dateStart.month;
            ds.day = cfg.dateStart.day;
            ds.hour = cfg.dateStart.hour;
            ds.minute = cfg.dateStart.minute;
            de.year = cfg.dateEnd.year;
            de.month = cfg.dateEnd.month;
            de.day = cfg.dateEnd.day;
            de.hour = cfg.dateEnd.hour;
            de.minute = cfg.dateEnd.minute;
            date.datestart = &ds;
            date.dateend = &de;
            req.date = &date;
        }
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetDaylightSavings, &req, &resp);
    });
    return call.Finish(err);
}

// Reads one channel's motion-detection setup straight into the caller's struct, which is not
// cleared first. Any slot the camera does not return keeps whatever the caller had in it.
int32_t STDCALL ONVIF_CONFIG_SDK_GetAlarmMdChnConfig(const char* devserviceurl, int32_t channel,
                                                     OnvifMdChnnConf* pstMdChnnConf)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pstMdChnnConf == nullptr) {
        return call.Refuse("[%s] Param [pstMdChnnConf] is null\n");
    }
    _tolv1__GetAlarmMdChnConfig req;
    _tolv1__GetAlarmMdChnConfigResponse r;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.channel = channel;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetAlarmMdChnConfig, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    OnvifMdChnnConf& o = *pstMdChnnConf;
    o.enable = True(r.enable) ? 1 : 0;
    o.channel = r.channel;
    o.workScene = r.workScene;
    o.sensitivity = r.sensitivity;
    o.threshold = r.threshold;
    CopyText(o.blockSelected, sizeof o.blockSelected, r.blockSelected);
    o.size = r.size;
    o.interval = r.interval;
    // At most 4 zones are copied. If the camera sends 6, zones 4 and 5 are dropped. If it sends 2,
    // o.mdZones[2] and [3] are left as the caller had them.
    for (int i = 0; r.mdZones != nullptr && i < r.__sizemdZones && i < 4; ++i) {
        o.mdZones[i].index = r.mdZones[i].index;
        // A zone without zoneArea still gets its index, but its x, y, width and height keep their
        // old values.
        if (const auto* a = r.mdZones[i].zoneArea) {
            o.mdZones[i].x = a->x;
            o.mdZones[i].y = a->y;
            o.mdZones[i].width = a->width;
            o.mdZones[i].height = a->height;
        }
    }
    // Up to 8 dayEnable entries are copied, extra entries are ignored, and a null array copies
    // nothing.
    for (int i = 0; r.dayEnable != nullptr && i < r.__sizedayEnable && i < 8; ++i) {
        o.dayEnable[i] = r.dayEnable[i];
    }
    // Each of up to 8 day entries carries up to 4 time slots. Every inner array is capped and
    // null-checked separately, so a day may get its enable flags but no start or end times.
    for (int i = 0; r.dateTime != nullptr && i < r.__sizedateTime && i < 8; ++i) {
        const auto& d = r.dateTime[i];
        for (int k = 0; d.enable != nullptr && k < d.__sizeenable && k < 4; ++k) {
            o.dateTime[i].enable[k] = True(d.enable[k]) ? 1 : 0;
        }
        for (int k = 0; d.startTime != nullptr && k < d.__sizestartTime && k < 4; ++k) {
            o.dateTime[i].startTime[k] = d.startTime[k];
        }
        for (int k = 0; d.endTime != nullptr && k < d.__sizeendTime && k < 4; ++k) {
            o.dateTime[i].endTime[k] = d.endTime[k];
        }
    }
    return call.Finish(SOAP_OK);
}

// Writes one channel's motion-detection setup with a 5-second timeout. Every array is sent at full
// size (4 zones, 8 days, 8×4 slots), whatever the caller filled in.
int32_t STDCALL ONVIF_CONFIG_SDK_SetAlarmMdChnConfig(const char* devserviceurl, OnvifMdChnnConf conf)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _tolv1__SetAlarmMdChnConfig req;
    _tolv1__SetAlarmMdChnConfigResponse resp;
    const int err = Send(call, 5, [&](struct soap* s) {
        req.enable = Bool(conf.enable);
        req.channel = conf.channel;
        req.workScene = conf.workScene;
        req.sensitivity = conf.sensitivity;
        req.threshold = conf.threshold;
        req.blockSelected = FieldText(s, conf.blockSelected);
        req.size = conf.size;
        req.__sizemdZones = 4;
        // The soap_new_ call with a count allocates all four zone elements in the context. The
        // loop below then fills them in place.
        req.mdZones = soap_new_tolv1__MotionDetectZoneConf(s, 4);
        for (int i = 0; i < 4; ++i) {
            const OnvifMdZone& z = conf.mdZones[i];
            req.mdZones[i].index = z.index;
            // A zone whose width and height are both 0 is sent with its index but no area element.
            // A zone with width 0 and height 5 still gets an area.
            if (z.width != 0 || z.height != 0) {
                auto* a = soap_new_tolv1__AlarmMdAreaPositions(s);
                a->x = z.x;
                a->y = z.y;
                a->width = z.width;
                a->height = z.height;
                req.mdZones[i].zoneArea = a;
            }
        }
        req.__sizedayEnable = 8;
        req.dayEnable = IntArray(s, conf.dayEnable, 8);
        req.__sizedateTime = 8;
        req.dateTime = soap_new_tolv1__DurationTimeConf(s, 8);
        for (int i = 0; i < 8; ++i) {
            auto& d = req.dateTime[i];
            d.__sizeenable = 4;
            // The enable flags are a raw soap_malloc array of xsd__boolean. Each element is set by
            // Bool in the loop below.
            d.enable = static_cast<enum xsd__boolean*>(soap_malloc(s, 4 * sizeof(enum xsd__boolean)));
            for (int k = 0; k < 4; ++k) {
                d.enable[k] = Bool(conf.dateTime[i].enable[k]);
            }
            d.__sizestartTime = 4;
            d.startTime = IntArray(s, conf.dateTime[i].startTime, 4);
            d.__sizeendTime = 4;
            d.endTime = IntArray(s, conf.dateTime[i].endTime, 4);
        }
        req.interval = conf.interval;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetAlarmMdChnConfig, &req, &resp);
    });
    return call.Finish(err);
}

// Copies only the scene, width and height of the channel's motion-detection options into the
// caller's struct, and only on success.
int32_t STDCALL ONVIF_CONFIG_SDK_GetAlarmMdChnOption(const char* devserviceurl, int32_t channel,
                                                     OnvifMdOption* pstMdOption)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pstMdOption == nullptr) {
        return call.Refuse("[%s] Param [pstMdOption] is null\n");
    }
    _tolv1__GetAlarmMdChnOption req;
    _tolv1__GetAlarmMdChnOptionResponse r;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.channel = channel;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetAlarmMdChnOption, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    pstMdOption->chnnWorkScene = r.chnnWorkScene;
    pstMdOption->width = r.width;
    pstMdOption->height = r.height;
    return call.Finish(SOAP_OK);
}

// Reads the channel's on-screen display setup into a zeroed local and copies it out whole on
// success. Absent coordinates therefore come back as zeros.
int32_t STDCALL ONVIF_CONFIG_SDK_GetDevOsdConfig(const char* devserviceurl, int32_t channelID,
                                                 OnvifDevOsdConf* pstDevOsdConf)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pstDevOsdConf == nullptr) {
        return call.Refuse("[%s] Param [pstDevOsdConf] is null\n");
    }
    _tolv1__GetDevOsdConfig req;
    _tolv1__GetDevOsdConfigResponse r;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.channelID = channelID;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetDevOsdConfig, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    OnvifDevOsdConf o{};
    o.index = r.index;
    // The flags are stored as the bool result of True, so the caller sees only 1 or 0.
    o.osdEnable = True(r.osdEnable);
    o.channelID = r.channelID;
    o.channelOSD = True(r.channelOSD);
    CopyText(o.channelName, sizeof o.channelName, r.channelName);
    ReadCoord(&o.channleCd, r.channleCd);
    o.timeOSD = True(r.timeOSD);
    o.dateType = r.dateType;
    ReadCoord(&o.dateCd, r.dateCd);
    o.recordOSD = True(r.recordOSD);
    o.alarmOSD = True(r.alarmOSD);
    o.rateOSD = True(r.rateOSD);
    ReadCoord(&o.rateCd, r.rateCd);
    o.reshake = True(r.reshake);
    o.transparency = r.transparency;
    *pstDevOsdConf = o;
    return call.Finish(SOAP_OK);
}

// Writes the channel's on-screen display setup with a 1-second timeout. The name and position of
// each overlay are sent only when that overlay's flag is exactly 1. Any other value sends the flag
// through Bool but leaves the optional elements out.
int32_t STDCALL ONVIF_CONFIG_SDK_SetDevOsdConfig(const char* devserviceurl, OnvifDevOsdConf c)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _tolv1__SetDevOsdConfig req;
    _tolv1__SetDevOsdConfigResponse resp;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.index = c.index;
        req.osdEnable = Bool(c.osdEnable);
        req.channelID = c.channelID;
        req.channelOSD = Bool(c.channelOSD);
        if (c.channelOSD == 1) {
            req.channelName = FieldText(s, c.channelName);
            req.channleCd = Coord(s, c.channleCd);
        }
        req.timeOSD = Bool(c.timeOSD);
        // dateType is forced to 0 unless timeOSD is 1. With timeOSD 0 and dateType 3, the camera
        // gets 0 and no dateCd.
        req.dateType = c.timeOSD == 1 ? c.dateType : 0;
        if (c.timeOSD == 1) {
            req.dateCd = Coord(s, c.dateCd);
        }
        req.recordOSD = Bool(c.recordOSD);
        req.alarmOSD = Bool(c.alarmOSD);
        req.rateOSD = Bool(c.rateOSD);
        if (c.rateOSD == 1) {
            req.rateCd = Coord(s, c.rateCd);
        }
        req.reshake = Bool(c.reshake);
        req.transparency = c.transparency;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetDevOsdConfig, &req, &resp);
    });
    return call.Finish(err);
}

// Passes the three integers to the camera unchanged with a 1-second timeout. No range check is
// made on this side.
int32_t STDCALL ONVIF_CONFIG_SDK_SetDevPrivateConfig(const char* devserviceurl, int32_t channelID, int32_t workScene,
                                                     int32_t acPwrFreq)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _tolv1__SetDevPrivateConfig req;
    _tolv1__SetDevPrivateConfigResponse resp;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.channelID = channelID;
        req.workScene = workScene;
        req.acPwrFreq = acPwrFreq;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetDevPrivateConfig, &req, &resp);
    });
    return call.Finish(err);
}

// Asks the camera to join a wireless network, with a 10-second timeout that allows for the join.
// An empty interface token is refused before a context is opened. The SSID and password are read
// bounded by their field sizes.
int32_t STDCALL ONVIF_CONFIG_SDK_ConnectDot11Networks(const char* devserviceurl, OnvifWifiConnect w)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(w.interfaceToken)) {
        return call.Refuse("[%s] Param [interfaceToken] is null or empty\n");
    }
    _tolv1__ConnectDot11Networks req;
    _tolv1__ConnectDot11NetworksResponse resp;
    const int err = Send(call, 10, [&](struct soap* s) {
        req.InterfaceToken = DupText(s, w.interfaceToken);
        req.ConnType = w.connType;
        req.SSID = FieldText(s, w.ssid);
        req.Password = FieldText(s, w.password);
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, ConnectDot11Networks, &req, &resp);
    });
    return call.Finish(err);
}

// Asks the camera to reset the listed categories. A count of 0 or less is refused before the
// pointer is checked. After that, exactly count values are read from categories.
int32_t STDCALL ONVIF_CONFIG_SDK_RestoreDefaultConfig(const char* devserviceurl, int32_t count,
                                                      const int32_t* categories)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (count <= 0) {
        return call.Refuse("[%s] Size of categorys must greater than zero\n");
    }
    if (categories == nullptr) {
        return call.Refuse("[%s] Param [stCategorys.eCategorys] is null\n");
    }
    _tolv1__RestoreDefaultConfig req;
    _tolv1__RestoreDefaultConfigResponse resp;
    const int err = Send(call, 1, [&](struct soap* s) {
        req.__sizeCategory = count;
        req.Category = IntArray(s, categories, count);
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, RestoreDefaultConfig, &req, &resp);
    });
    return call.Finish(err);
}

// Reads one server's setup with a 2-second timeout. The branch depends on the serverType the
// camera returns, not on the one requested.
int32_t STDCALL ONVIF_CONFIG_SDK_GetServerConfig(const char* devserviceurl, int32_t serverType,
                                                 OnvifServConfInfo* pstServConfInfo)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (pstServConfInfo == nullptr) {
        return call.Refuse("[%s] Param [pstServConfInfo] is null\n");
    }
    _tolv1__GetServerConfig req;
    _tolv1__GetServerConfigResponse r;
    const int err = Send(call, 2, [&](struct soap* s) {
        req.serverType = serverType;
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetServerConfig, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // Only the member that matches the returned type is written, and the other member is left
    // alone. If the type is neither 1 nor 2, or its info element is missing, the call still
    // returns SOAP_OK with nothing written.
    if (r.serverType == 1 && r.ftpServerInfo != nullptr) {
        const auto* f = r.ftpServerInfo;
        OnvifFtpServerInfo& o = pstServConfInfo->ftpServerInfo;
        o.active = f->active;
        CopyText(o.serverIp, sizeof o.serverIp, f->serverIp);
        o.serverPort = static_cast<uint16_t>(f->serverPort);
        CopyText(o.userName, sizeof o.userName, f->userName);
        CopyText(o.password, sizeof o.password, f->password);
        o.maxFilelen = f->maxFilelen;
        CopyText(o.remoteDir, sizeof o.remoteDir, f->remoteDir);
    } else if (r.serverType == 2 && r.gb28181Info != nullptr) {
        const auto* g = r.gb28181Info;
        OnvifGb28181Info& o = pstServConfInfo->gb28181Info;
        o.gbEnable = g->gbEnable;
        o.gbPort = g->gbPort;
        o.devPort = g->devPort;
        o.expire = g->expire;
        o.heartBeat = g->heartBeat;
        CopyText(o.gbIp, sizeof o.gbIp, g->gbIp);
        CopyText(o.acUserName, sizeof o.acUserName, g->acUserName);
        CopyText(o.sipId, sizeof o.sipId, g->sipId);
        CopyText(o.sipDomain, sizeof o.sipDomain, g->sipDomain);
        CopyText(o.devId, sizeof o.devId, g->devId);
        CopyText(o.alarmId, sizeof o.alarmId, g->alarmId);
        CopyText(o.acUserPwd, sizeof o.acUserPwd, g->acUserPwd);
    }
    return call.Finish(SOAP_OK);
}

// Writes one server's setup with a 2-second timeout. Type 1 attaches the FTP block and type 2 the
// GB28181 block. Any other type sends only serverType. ftp and gb live outside the lambda because
// req keeps their addresses during the exchange.
int32_t STDCALL ONVIF_CONFIG_SDK_SetServerConfig(const char* devserviceurl, int32_t serverType,
                                                 OnvifServConfInfo info)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _tolv1__SetServerConfig req;
    _tolv1__SetServerConfigResponse resp;
    struct tolv1__DevFtpServerInfo ftp;
    struct tolv1__DevGB28181Info gb;
    const int err = Send(call, 2, [&](struct soap* s) {
        req.serverType = serverType;
        if (serverType == 1) {
            const OnvifFtpServerInfo& f = info.ftpServerInfo;
            ftp.active = f.active;
            ftp.serverIp = FieldText(s, f.serverIp);
            ftp.serverPort = f.serverPort;
            ftp.userName = FieldText(s, f.userName);
            ftp.password = FieldText(s, f.password);
            ftp.maxFilelen = f.maxFilelen;
            ftp.remoteDir = FieldText(s, f.remoteDir);
            req.ftpServerInfo = &ftp;
        } else if (serverType == 2) {
            const OnvifGb28181Info& g = info.gb28181Info;
            gb.gbEnable = g.gbEnable;
            gb.gbPort = g.gbPort;
            gb.devPort = g.devPort;
            gb.expire = g.expire;
            gb.heartBeat = g.heartBeat;
            gb.gbIp = FieldText(s, g.gbIp);
            gb.acUserName = FieldText(s, g.acUserName);
            gb.sipId = FieldText(s, g.sipId);
            gb.sipDomain = FieldText(s, g.sipDomain);
            gb.devId = FieldText(s, g.devId);
            gb.alarmId = FieldText(s, g.alarmId);
            gb.acUserPwd = FieldText(s, g.acUserPwd);
            req.gb28181Info = &gb;
        }
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetServerConfig, &req, &resp);
    });
    return call.Finish(err);
}

// Reads the audio switch for a configuration token with a 2-second timeout. It stores 1 or 0 in
// *audioEnable only when the exchange succeeds.
int32_t STDCALL ONVIF_CONFIG_SDK_GetAudioEnable(const char* devserviceurl, const char* configToken,
                                                int32_t* audioEnable)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(configToken)) {
        return call.Refuse("[%s] Param [configToken] is null or empty\n");
    }
    if (audioEnable == nullptr) {
        return call.Refuse("[%s] Param [audioEnable] is null\n");
    }
    _tolv1__GetAudioEnable req;
    _tolv1__GetAudioEnableResponse r;
    const int err = Send(call, 2, [&](struct soap* s) {
        req.configToken = DupText(s, configToken);
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, GetAudioEnable, &req, &r);
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    *audioEnable = True(r.audioEnable) ? 1 : 0;
    return call.Finish(SOAP_OK);
}

// Sends the audio switch for a non-empty configuration token with a 2-second timeout. The integer
// is converted by Bool before it is sent.
int32_t STDCALL ONVIF_CONFIG_SDK_SetAudioEnable(const char* devserviceurl, const char* configToken,
                                                int32_t audioEnable)
{
    KCall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(configToken)) {
        return call.Refuse("[%s] Param [configToken] is null or empty\n");
    }
    _tolv1__SetAudioEnable req;
    _tolv1__SetAudioEnableResponse resp;
    const int err = Send(call, 2, [&](struct soap* s) {
        req.configToken = DupText(s, configToken);
        req.audioEnable = Bool(audioEnable);
        return ONVIF_EXCHANGE(s, call.endpoint().c_str(), tolv1, SetAudioEnable, &req, &resp);
    });
    return call.Finish(err);
}

}  // extern "C"
