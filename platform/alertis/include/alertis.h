// Alertis: the ONVIF event library (camera alarms).
//
// Today it starts and cleans up: ONVIF_EVENT_SDK_Startup takes the local
// IPv4 address that the program chose at login (the address a camera's
// event notifications will be sent to), ONVIF_EVENT_SDK_Cleanup releases
// the library. Subscriptions (ONVIF_EVENT_SDK_Subscribe with a device
// service address, the event source "urn:uuid:" + device id and the value 3;
// ONVIF_EVENT_SDK_Unsubscribe with the service address) join this interface
// with the live page's alarms; they will deliver every camera event as one
// EVENT_alarm_info.
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define ALERTIS_OK 0
#define ALERTIS_ERR_PARAM -1 /* the address is not a dotted IPv4 address */
#define ALERTIS_ERR_STATE -4 /* Startup again with another address before Cleanup */

/* One camera event as the live page takes it. */
typedef struct EVENT_alarm_info {
    char szEventId[64]; /* the event source's endpoint reference, "urn:uuid:" + device id */
    char szTime[32];    /* the alarm time as text */
    int32_t nAlarmType; /* 1 video blocked, 2 I/O input, 3 motion detection, other: alarm ended */
} EVENT_alarm_info;

/* Starts the library for the local IPv4 address `localIp` (null or "" for
 * any address). A second call with the same address does nothing. */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Startup(const char* localIp);

/* Releases the library; ALERTIS_OK, also when it was not started. */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Cleanup(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(EVENT_alarm_info) == 100, "EVENT_alarm_info layout");
static_assert(offsetof(EVENT_alarm_info, szTime) == 64, "EVENT_alarm_info layout");
static_assert(offsetof(EVENT_alarm_info, nAlarmType) == 96, "EVENT_alarm_info layout");
#endif
