// Alertis: the ONVIF event library (camera alarms).
//
// ONVIF_EVENT_SDK_Startup takes the local IPv4 address that the program
// chose at login; ONVIF_EVENT_SDK_Cleanup ends every subscription and
// releases the library. ONVIF_EVENT_SDK_Subscribe makes an ONVIF PullPoint
// subscription for a camera's service address: at the event service
// address the camera names (its capabilities, else its service list, else
// the address given; GetCapabilities, GetServices), CreatePullPointSubscription,
// and starts a worker that pulls its messages (PullMessages) and renews it
// (Renew) before it runs out, making it again when the camera has lost it;
// ONVIF_EVENT_SDK_Unsubscribe ends the subscription made at that address
// (Unsubscribe, sent to the subscription the camera named, path and query
// as named, which must lie on the camera's own host: an address named
// elsewhere is refused). Every request carries the WS-Addressing headers
// MessageID, To, Action and ReplyTo. An answer is refused as it comes once
// it holds more attributes on one element, namespace declarations or
// elements than any camera sends (its parse would cost far more than its
// size), and every read checks the call's deadline and cancel. A pull
// that brings as many messages as it asked for is followed by the next at
// once, so that alarms keep up with the camera. Every alarm
// message is handed to the alarm callback as one EVENT_alarm_info on the
// worker's thread: motion (topics with "Motion") 3, digital input
// ("DigitalInput", "/IO/") 2, video blocked ("Tamper", "GlobalSceneChange",
// "ImageToo...", "VideoBlind") 1; a message whose state item (State,
// IsMotion, LogicalState, IsTamper) is false is the end of that alarm and
// has the type 0. Messages of other topics are not handed on, nor the
// initial state ("Initialized") of an alarm when it is the state last handed
// on for that topic and source (a subscription made again while an alarm
// stays on), or when it is off and was never on.
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
#define ALERTIS_OK 0
#define ALERTIS_ERR_PARAM -1 /* the address is not a dotted IPv4 address */
#define ALERTIS_ERR_SUBSCRIBE -2   /* the camera refused the subscription or did not answer */
#define ALERTIS_ERR_UNKNOWN -3     /* no subscription at that address */
#define ALERTIS_ERR_STATE -4       /* Startup again with another address before Cleanup; a second
                                      subscription at one address */
#define ALERTIS_ERR_UNSUBSCRIBE -5 /* the camera refused the unsubscription (it ended here anyway) */

/* One camera event as the live page takes it. */
typedef struct EVENT_alarm_info {
    char szEventId[64]; /* the event source's endpoint reference, "urn:uuid:" + device id */
    char szTime[32];    /* the alarm time as text */
    int32_t nAlarmType; /* 1 video blocked, 2 I/O input, 3 motion detection, other: alarm ended */
} EVENT_alarm_info;

/* Starts the library for the local IPv4 address `localIp` (null or "" for
 * any address). A second call with the same address does nothing. */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Startup(const char* localIp);

/* Ends every subscription (as ONVIF_EVENT_SDK_Unsubscribe) and releases the
 * library; ALERTIS_OK, also when it was not started. */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Cleanup(void);

/* Receives every alarm, on a subscription's worker thread; the record is
 * valid during the call. Setting another callback (or null) returns when no
 * call of the old one runs. */
typedef void(STDCALL* AlertisAlarmCallback)(const EVENT_alarm_info* alarm, void* user);
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_SetAlarmCallback(AlertisAlarmCallback callback, void* user);

/* Subscribes the camera whose event service answers at `serviceAddr` (an
 * http address, for example its device service address); `eventSourceId`
 * ("urn:uuid:" + device id, at most 63 bytes) names the camera in its
 * alarms; `kind` is 3. Blocks until the camera has answered (at most a few
 * seconds). ALERTIS_OK, ALERTIS_ERR_PARAM, ALERTIS_ERR_STATE (subscribed
 * already) or ALERTIS_ERR_SUBSCRIBE (also when the camera named a
 * subscription address on another host). */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Subscribe(const char* serviceAddr, const char* eventSourceId, int32_t kind);

/* Ends the subscription made at `serviceAddr`: its worker stops, then the
 * camera is asked to end it. ALERTIS_OK, ALERTIS_ERR_PARAM,
 * ALERTIS_ERR_UNKNOWN or ALERTIS_ERR_UNSUBSCRIBE. */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_Unsubscribe(const char* serviceAddr);

/* As ONVIF_EVENT_SDK_Unsubscribe, the camera being given at most `withinMs`
 * ms from now to answer (never more than ALERTIS_END_LIMIT_MS): a program
 * that closes ends every subscription by the one deadline its closing
 * started, however late each call begins (0: the camera is not waited for). */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_UnsubscribeWithin(const char* serviceAddr, int32_t withinMs);
/* The most time an unsubscription gives the camera to answer, in ms. */
#define ALERTIS_END_LIMIT_MS 1800
/* The workers' timing in ms, for subscriptions made afterwards: the pause
 * between pulls that bring fewer messages than asked for (also the longest
 * wait a pull asks the camera for; default 1000) and the subscription length asked for (default 60000; renewed at
 * half of it). Values below 10 are refused with ALERTIS_ERR_PARAM. */
VELKO_EXPORT int STDCALL ONVIF_EVENT_SDK_SetTiming(int32_t pullMs, int32_t terminationMs);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(EVENT_alarm_info) == 100, "EVENT_alarm_info layout");
static_assert(offsetof(EVENT_alarm_info, szTime) == 64, "EVENT_alarm_info layout");
static_assert(offsetof(EVENT_alarm_info, nAlarmType) == 96, "EVENT_alarm_info layout");
#endif
