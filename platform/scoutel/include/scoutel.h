// Scoutel: discovery of ONVIF cameras on the local network by WS-Discovery
// (SOAP over UDP).
//
// A probe round sends one WS-Discovery Probe for NetworkVideoTransmitter
// devices, with a fresh MessageID, from the local address given at start-up
// to the probe target (the multicast group 239.255.255.250:3702 unless a
// unicast target is set), collects the ProbeMatches that answer that
// MessageID for the probe window, keeps one record per endpoint and then
// hands the records to the callback in batches on the library's own thread;
// the last batch of a round has `last` = 1, and a round that nobody answered
// still ends with one empty batch (count 0, last 1).
//
// Answers that are not for the round's MessageID, that are not well-formed
// XML or not ProbeMatches, that exceed SCOUTEL_MAX_DATAGRAM bytes, or whose
// endpoint or http service address does not fit its field are dropped.
//
// Calling order: ONVIF_DISCOVERY_SDK_Startup; ONVIF_DISCOVERY_SDK_SetDeviceInfoCB;
// ONVIF_DISCOVERY_SDK_Probe as often as wanted; ONVIF_DISCOVERY_SDK_Cleanup.
// Cleanup returns only when the library's thread has ended, so no callback
// runs or follows after it; it must not be called from inside the callback.
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SCOUTEL_MAX_DATAGRAM 16384   /* bigger answers are dropped */
#define SCOUTEL_BATCH_RECORDS 64     /* records per callback at most */
#define SCOUTEL_ROUND_RECORDS 1024   /* records per round at most (the first ones are kept) */
#define SCOUTEL_DEFAULT_WINDOW_MS 3000

/* Results. */
#define SCOUTEL_OK 0
#define SCOUTEL_ROUND_RUNNING 1      /* Probe: a round is running already; no second one starts */
#define SCOUTEL_ERR_PARAM -1         /* a bad argument (address, target list, window) */
#define SCOUTEL_ERR_NOT_STARTED -2   /* Probe before Startup or after Cleanup */
#define SCOUTEL_ERR_SOCKET -3        /* Startup: the socket could not be made or bound */
#define SCOUTEL_ERR_STATE -4         /* Startup twice with another address; Cleanup from the callback */

/* One camera found. Texts are NUL-terminated, the rest of each field zero.
 * szEndpoint: the endpoint reference (EndpointReference/Address), normally
 *   "urn:uuid:" and the device's identifier.
 * szText: the device's Types as it announced them (for example
 *   "dn:NetworkVideoTransmitter tds:Device"), white space collapsed, cut to
 *   63 bytes.
 * szIp: the IPv4 address the answer came from.
 * szAddr: the device service address: the http XAddr whose host is szIp,
 *   else the first http XAddr. */
typedef struct DiscoveryInfo_s {
    char szEndpoint[64];
    char szText[64];
    char szIp[16];
    char szAddr[128];
} DiscoveryInfo_s;

/* Called on the library's thread with `count` records (0 only in the empty
 * last batch of a round that nobody answered); `last` is 1 on the last call
 * of a round. The records are valid only during the call. The result is
 * ignored. */
typedef int(STDCALL* DiscoveryCallback)(const DiscoveryInfo_s* records, int count, int last,
                                        void* user);

/* Opens the discovery socket on `localIp` (dotted IPv4; null, "" or
 * "0.0.0.0" for any) and starts the library's thread. Reads the settings
 * VELKO_DISCOVERY_TARGET and VELKO_DISCOVERY_WINDOW_MS from the environment
 * when they are set (see the setters below). A second call with the same
 * address does nothing; with another address it returns SCOUTEL_ERR_STATE. */
VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_Startup(const char* localIp);

/* Sets the callback and its user pointer (null: records are dropped). May be
 * called before Startup. */
VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_SetDeviceInfoCB(DiscoveryCallback callback, void* user);

/* Starts a probe round and returns at once: SCOUTEL_OK, or
 * SCOUTEL_ROUND_RUNNING when a round is running (it goes on unchanged). */
VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_Probe(void);

/* Stops the library's thread (ending a running round without its batches)
 * and closes the socket. SCOUTEL_OK, also when it was not started. */
VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_Cleanup(void);

/* Where probes go: a comma-separated list of "IPv4:port" (for example
 * "127.0.0.1:3702,127.0.0.2:3702" to reach responders by unicast); null or
 * "" for the multicast group 239.255.255.250:3702. Takes effect at the next
 * round. SCOUTEL_ERR_PARAM for a list that does not read. */
VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_SetProbeTarget(const char* targets);

/* How long a round collects answers, in milliseconds (1 to 60000; default
 * SCOUTEL_DEFAULT_WINDOW_MS). Takes effect at the next round. */
VELKO_EXPORT int STDCALL ONVIF_DISCOVERY_SDK_SetProbeWindow(int windowMs);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(DiscoveryInfo_s) == 272, "DiscoveryInfo_s layout");
static_assert(offsetof(DiscoveryInfo_s, szText) == 64, "DiscoveryInfo_s layout");
static_assert(offsetof(DiscoveryInfo_s, szIp) == 128, "DiscoveryInfo_s layout");
static_assert(offsetof(DiscoveryInfo_s, szAddr) == 144, "DiscoveryInfo_s layout");
#endif
