/* Kestrin: blocking, stateless calls to an ONVIF camera's device service.
 *
 * Every call takes the address of the camera's device service first; it is
 * also the SOAP endpoint of the request. Each call sends one SOAP 1.2
 * request on a new connection with its own time-outs and no credentials,
 * and returns 0 on success, -1 for a bad parameter (nothing is sent), or the
 * SOAP stack's error number when the request failed (the caller's record is
 * then left as it was). Calls may be made from any thread, concurrently.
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

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ONVIF_CONFIG_TEXT_SIZE 256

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

#ifdef __cplusplus
}
#endif
