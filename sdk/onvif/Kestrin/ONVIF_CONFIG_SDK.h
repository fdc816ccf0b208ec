/* Kestrin: blocking, stateless calls to an ONVIF camera's device service.
 *
 * Every call takes the address of the camera's device service first; it is
 * also the SOAP endpoint of the request. Each call sends one SOAP 1.2
 * request on a new connection with its own time-outs and no credentials,
 * and returns 0 on success, -1 for a bad parameter (nothing is sent), or,
 * when the request failed, one of the ONVIF_ERR_ codes below or the SOAP
 * stack's error number (the caller's record is then left as it was). Calls
 * may be made from any thread, concurrently.
 *
 * Texts are NUL-terminated 8-bit strings. A text copied into a fixed field
 * of N bytes keeps at most N-1 characters. Plain text buffers without a size
 * in the interface (host name, gateway, DNS, NTP, reboot message, time zone)
 * must hold ONVIF_CONFIG_TEXT_SIZE bytes: longer texts are cut to fit.
 *
 * Arrays that a call returns behind `items` belong to the caller, who frees
 * them with ONVIF_CONFIG_SDK_FreeMemory.
 */
#pragma once

#include <stdint.h>
#include <time.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ONVIF_CONFIG_TEXT_SIZE 256

/* Result codes of the calls besides 0, -1 (a bad parameter: nothing was
 * sent, including a devserviceurl with user info, '?', '#' or another form
 * that is not a plain http address) and the SOAP stack's own numbers (a SOAP
 * fault 1, 2 or 12, a header marked mustUnderstand that is not understood 8,
 * no connection 28, an HTTP error status 300..599). Every call ends within
 * its deadline (the sum of its connect, send and receive time-outs) and
 * takes an answer of at most ONVIF_MAX_ANSWER_BYTES, with at most
 * ONVIF_MAX_ANSWER_ITEMS items in one list. A whole answer that cannot be read
 * is malformed; only one cut off is no answer. Kestrin and Ambrel share these
 * values. */
#ifndef ONVIF_ERR_NO_ANSWER
#define ONVIF_ERR_NO_ANSWER (-2)      /* time-out, or the connection closed before a whole answer */
#define ONVIF_ERR_DEADLINE (-3)       /* the call's overall deadline passed (an answer too slow) */
#define ONVIF_ERR_TOO_LARGE (-4)      /* the answer exceeded ONVIF_MAX_ANSWER_BYTES, or a list in it ONVIF_MAX_ANSWER_ITEMS, or it held more attributes on one element, namespace declarations or elements than any camera sends */
#define ONVIF_ERR_NOT_AUTHORIZED (-5) /* the camera demands a login (NotAuthorized fault, HTTP 401) */
/* ONVIF_ERR_MALFORMED: no usable answer of the operation: unreadable, another operation's or an
 * empty answer, or one that lacks what the call exists for (a stream URI, a profile token). */
#define ONVIF_ERR_MALFORMED (-6)
#define ONVIF_MAX_ANSWER_BYTES (4u << 20)
#define ONVIF_MAX_ANSWER_ITEMS 1024u  /* items in one list of an answer (profiles, configurations, ...) */
#endif

typedef struct OnvifDevInfo {
    char manufacturer[64];
    char model[64];
    char firmwareVersion[64];
    char serialNumber[64];
    char hardwareId[64];
} OnvifDevInfo;

/* linkType: 1 Ethernet (IANA type 6), 2 IANA type 157, 3 any other or none. */
typedef struct OnvifNetworkInterface {
    char token[64];
    int32_t linkType;
    char hwAddress[128];
    int32_t dhcp;
    char ipv4Address[64];
    int32_t prefixLength;
} OnvifNetworkInterface;

typedef struct OnvifNetworkInterfaces {
    int32_t count;
    OnvifNetworkInterface* items;
} OnvifNetworkInterfaces;

typedef struct OnvifDateTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} OnvifDateTime;

/* timeZone, utc and local point to the caller's buffers (timeZone holds
 * ONVIF_CONFIG_TEXT_SIZE bytes); a null pointer skips that part. */
typedef struct OnvifSystemDateTime {
    int32_t dateTimeType; /* 0 manual, 1 NTP */
    int32_t daylightSavings;
    char* timeZone;
    OnvifDateTime* utc;
    OnvifDateTime* local;
} OnvifSystemDateTime;

typedef struct OnvifCapabilities {
    int32_t videoSources;
    int32_t audioSources;
    int32_t maxProfiles;
    int32_t inputConnectors;
    int32_t relayOutputs;
    int32_t hasReplay;
    int32_t hasRecording;
    int32_t hasPtz;
    int32_t dot11Configuration;
} OnvifCapabilities;

/* signalStrength: 0 None, 1 Very Bad, 2 Bad, 3 Good, 4 Very Good, 5 Extended. */
typedef struct OnvifWifiNetwork {
    char ssid[64];
    int32_t signalStrength;
} OnvifWifiNetwork;

typedef struct OnvifWifiList {
    int32_t count;
    OnvifWifiNetwork* items;
} OnvifWifiList;

typedef struct OnvifUploadInfo {
    char uploadUri[128];
    int32_t uploadDelay; /* milliseconds */
} OnvifUploadInfo;

VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_FreeMemory(void* p);

VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetHostname(const char* devserviceurl, char* devname);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetHostname(const char* devserviceurl, const char* devname);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetDeviceInformation(const char* devserviceurl,
                                                                  OnvifDevInfo* pDevinfo);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetNetworkInterfaces(const char* devserviceurl,
                                                                   OnvifNetworkInterfaces* pNetworkInters);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetNetworkInterfaces(const char* devserviceurl,
                                                                   const OnvifNetworkInterface* network,
                                                                   int32_t* rebootNeeded);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetNetworkDefaultGateway(const char* devserviceurl, char* gateway);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetNetworkDefaultGateway(const char* devserviceurl,
                                                                       const char* gateway);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetDNS(const char* devserviceurl, char* dns1, char* dns2);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetDNS(const char* devserviceurl, const char* dns1,
                                                    const char* dns2);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetSystemDateAndTime(const char* devserviceurl,
                                                                   OnvifSystemDateTime* sysdatetime);
/* dateTimeType non-zero: NTP. tz and utc may be null (left out). The last
 * argument is ignored. */
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetSystemDateAndTime(const char* devserviceurl, int32_t dateTimeType,
                                                                   int32_t daylightSavings, const char* tz,
                                                                   const OnvifDateTime* utc, int32_t unused);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetNTP(const char* devserviceurl, char* ntpAddr);
/* ntpAddr: an IPv4 or IPv6 address, or a host name. */
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetNTP(const char* devserviceurl, const char* ntpAddr);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetCapabilities(const char* devserviceurl,
                                                              OnvifCapabilities* pstCapabilities);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_ScanAvailableDot11Networks(const char* devserviceurl,
                                                                         const char* interfaceToken,
                                                                         OnvifWifiList* pstWifiList);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SystemReboot(const char* devserviceurl, char* szMsg);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_StartFirmwareUpgrade(const char* devserviceurl,
                                                                   OnvifUploadInfo* pstUploadInfo);

/* ---- The maker's private settings ---- */

typedef struct OnvifDeviceAllInfo {
    char deviceName[32];
    char deviceType[32];
    char manufacturer[64];
    char serialNumber[64];
    char deviceModel[64];
    char firmwareVersion[64];
    char hardwareId[64];
    char p2pLicense[64]; /* the camera's identifier on the P2P platform */
    int32_t objOrgId;
    char objNumber[32];
    uint16_t webPort;
    uint16_t wsPort;
    uint8_t videoNum, videoScene, audioNum, substreamNum, playbackNum, alarmInNum, alarmOutNum, hddNum,
        ptzSupport, hasWifi, acPwrFreq;
} OnvifDeviceAllInfo;

typedef struct OnvifDstWeekTime {
    int32_t month, weekOfMonth, dayOfWeek, hour, minute;
} OnvifDstWeekTime;

typedef struct OnvifDstDateTime {
    int32_t year, month, day, hour, minute;
} OnvifDstDateTime;

typedef struct OnvifDaylightSavingsCfg {
    int32_t enable;
    int32_t type; /* 1 rule by week of month, 0 rule by date */
    OnvifDstWeekTime weekStart;
    OnvifDstWeekTime weekEnd;
    OnvifDstDateTime dateStart;
    OnvifDstDateTime dateEnd;
} OnvifDaylightSavingsCfg;

/* A zone whose width and height are both 0 has no area. */
typedef struct OnvifMdZone {
    int32_t index, x, y, width, height;
} OnvifMdZone;

typedef struct OnvifMdDuration {
    int32_t enable[4];
    int32_t startTime[4];
    int32_t endTime[4];
} OnvifMdDuration;

typedef struct OnvifMdChnnConf {
    int32_t enable, channel, workScene, sensitivity, threshold;
    char blockSelected[2048];
    int32_t size;
    OnvifMdZone mdZones[4];
    int32_t dayEnable[8];
    OnvifMdDuration dateTime[8];
    int32_t interval;
} OnvifMdChnnConf;

typedef struct OnvifMdOption {
    int32_t chnnWorkScene, width, height;
} OnvifMdOption;

typedef struct OnvifCoordinate {
    int32_t x, y;
} OnvifCoordinate;

typedef struct OnvifDevOsdConf {
    int32_t index, osdEnable, channelID, channelOSD;
    char channelName[24];
    OnvifCoordinate channleCd;
    int32_t timeOSD, dateType;
    OnvifCoordinate dateCd;
    int32_t recordOSD, alarmOSD, rateOSD;
    OnvifCoordinate rateCd;
    int32_t reshake, transparency;
} OnvifDevOsdConf;

typedef struct OnvifWifiConnect {
    const char* interfaceToken;
    int32_t connType;
    char ssid[64];
    char password[64];
} OnvifWifiConnect;

typedef struct OnvifFtpServerInfo {
    int32_t active;
    char serverIp[16];
    uint16_t serverPort;
    char userName[16];
    char password[16];
    int32_t maxFilelen;
    char remoteDir[128];
} OnvifFtpServerInfo;

typedef struct OnvifGb28181Info {
    int32_t gbEnable, gbPort, devPort, expire, heartBeat;
    char gbIp[24], acUserName[24], sipId[24], sipDomain[24], devId[24], alarmId[24], acUserPwd[24];
} OnvifGb28181Info;

typedef struct OnvifServConfInfo {
    OnvifFtpServerInfo ftpServerInfo;
    OnvifGb28181Info gb28181Info;
} OnvifServConfInfo;

/* Tells the camera which server to use: serverip and the library's server
 * port (a build setting, 5555 unless set otherwise). */
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetServerNetworkInterfaces(const char* devserviceurl,
                                                                         const char* serverip);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetDeviceAllInformation(const char* devserviceurl,
                                                                     OnvifDeviceAllInfo* pDevinfo);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetDaylightSavings(const char* devserviceurl,
                                                                OnvifDaylightSavingsCfg* daylightSavingsCfg);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetDaylightSavings(const char* devserviceurl,
                                                                OnvifDaylightSavingsCfg daylightSavingsCfg);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetAlarmMdChnConfig(const char* devserviceurl, int32_t channel,
                                                                 OnvifMdChnnConf* pstMdChnnConf);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetAlarmMdChnConfig(const char* devserviceurl,
                                                                 OnvifMdChnnConf mdChnnConf);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetAlarmMdChnOption(const char* devserviceurl, int32_t channel,
                                                                 OnvifMdOption* pstMdOption);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetDevOsdConfig(const char* devserviceurl, int32_t channelID,
                                                             OnvifDevOsdConf* pstDevOsdConf);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetDevOsdConfig(const char* devserviceurl, OnvifDevOsdConf devOsdConf);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetDevPrivateConfig(const char* devserviceurl, int32_t channelID,
                                                                 int32_t workScene, int32_t acPwrFreq);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_ConnectDot11Networks(const char* devserviceurl,
                                                                  OnvifWifiConnect wifiConnect);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_RestoreDefaultConfig(const char* devserviceurl, int32_t count,
                                                                  const int32_t* categories);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetServerConfig(const char* devserviceurl, int32_t serverType,
                                                             OnvifServConfInfo* pstServConfInfo);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetServerConfig(const char* devserviceurl, int32_t serverType,
                                                             OnvifServConfInfo servConfInfo);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_GetAudioEnable(const char* devserviceurl, const char* configToken,
                                                            int32_t* audioEnable);
VELKO_EXPORT int32_t STDCALL ONVIF_CONFIG_SDK_SetAudioEnable(const char* devserviceurl, const char* configToken,
                                                            int32_t audioEnable);

/* ---- Daylight-saving and time-zone converters (no network traffic) ----
 * They print their messages on standard output. Dates are 64-bit time_t
 * values in the local time zone. */

typedef struct WeekDaylightRule {
    uint8_t month;       /* 1 to 12 */
    uint8_t weekOfMonth; /* calendar row of the month, Sunday first; row 1 holds the 1st */
    uint8_t dayOfWeek;   /* 0 Sunday to 6 Saturday */
    uint8_t hour;
    uint8_t minute;
} WeekDaylightRule;

typedef struct WeekDaylightTimezone {
    char abbr[16];    /* an abbreviation of the zone table */
    int32_t daylight; /* non-zero: with daylight saving; 1: the rules are written too */
    const WeekDaylightRule* start;
    const WeekDaylightRule* end;
} WeekDaylightTimezone;

typedef struct PosixTimezoneInfo {
    char abbr[16];
    int32_t utcOffset; /* minutes east of UTC */
    int32_t hasDst;
    WeekDaylightRule start;
    WeekDaylightRule end;
} PosixTimezoneInfo;

#define ONVIF_TZ_TEXT_SIZE 64 /* room the POSIX text needs */

/* 0; -1 out null; -3 the weekday could not be had. *out: the rule's date in
 * the current year. */
VELKO_EXPORT int32_t STDCALL WeekDaylight_To_DateDaylight(WeekDaylightRule rule, time_t* out);
/* 0; -1 out null; -3 week or weekday could not be had. */
VELKO_EXPORT int32_t STDCALL DateDaylight_To_WeekDaylight(time_t date, WeekDaylightRule* out);
/* out: room for ONVIF_TZ_TEXT_SIZE bytes. 0; -1 out null, or daylight 1
 * with a null rule; -2 abbreviation not in the table; -4 the text would not
 * fit (nothing written). */
VELKO_EXPORT int32_t STDCALL WeekDaylight_To_PosixTimezoneStr(WeekDaylightTimezone tz, char* out);
/* 0; -1 null or empty input; -2 a rule not beginning with 'M'; -3 base
 * name not in the table. */
VELKO_EXPORT int32_t STDCALL PosixTimezoneStr_To_WeekDaylight(const char* text, PosixTimezoneInfo* out);

#ifdef __cplusplus
}
#endif
