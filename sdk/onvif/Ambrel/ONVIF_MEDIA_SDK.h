/* Ambrel: blocking calls to an ONVIF camera's media service.
 *
 * Every call takes the address of the camera's device service first. A
 * camera that serves its media service there gets every request there; for
 * one that gives no usable answer to a media request at that address (a
 * SOAP fault, an HTTP error, a header it marks mustUnderstand that is not
 * understood, an empty or another operation's answer, GetProfiles without a
 * profile), Ambrel asks the device service once for the media service's own
 * address, remembers it for that device address and sends this request and
 * the following ones there, until the camera stops answering there. An
 * announced address on another host than the device address, or in a form
 * that is not a plain http address, is never used.
 *
 * The current calls return 0, -1 for a bad parameter (nothing is sent), or,
 * when the request failed, one of the ONVIF_ERR_ codes below or the SOAP
 * stack's error number (the caller's records are then left as they were);
 * they may be made from any thread at once.
 * Arrays and texts they return behind pointers belong to the caller, who
 * frees each pointer with ONVIF_MEDIA_SDK_FreeMemory (for
 * OnvifVideoEncConfOptions: each profile text, then the two arrays).
 *
 * The older calls take only the device service address, print what they
 * receive on standard output and keep the last video source, audio source
 * and audio encoder configuration they read, which the matching Set call
 * sends back. They return 0, -1 for a missing address, or the failure's
 * code as the current calls do.
 */
#pragma once

#include <stdint.h>

#include "velko_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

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

typedef struct OnvifMulticastCfg {
    int32_t addressType; /* 0 IPv4, 1 IPv6 */
    char address[16];
    uint16_t port;
    int32_t ttl;
    int32_t autoStart;
} OnvifMulticastCfg;

typedef struct OnvifVideoEncoderCfg {
    char token[64];
    uint8_t useCount;
    char encoding[16]; /* "JPEG", "MPEG4" or "H264" */
    float quality;
    int32_t width;
    int32_t height;
    uint8_t frameRateLimit;
    uint16_t encodingInterval;
    uint16_t bitrateLimit;
    int32_t govLength;     /* H.264 only */
    char h264Profile[16];  /* "Baseline", "Main", "Extended" or "High"; H.264 only */
    OnvifMulticastCfg multicast;
    int32_t sessionTimeout; /* milliseconds */
} OnvifVideoEncoderCfg;

typedef struct OnvifAudioEncoderCfg {
    char token[64];
    uint8_t useCount;
    char encoding[16]; /* "G711", "G726" or "AAC" */
    int32_t bitrate;
    int32_t sampleRate;
    OnvifMulticastCfg multicast;
    int32_t sessionTimeout; /* milliseconds */
} OnvifAudioEncoderCfg;

typedef struct OnvifPtzCfg {
    char token[64];
    uint8_t useCount;
    char nodeToken[64];
    float defaultPanTiltSpeedX;
    float defaultPanTiltSpeedY;
    float defaultZoomSpeed;
    float panMin;
    float panMax;
    float tiltMin;
    float tiltMax;
    float zoomMin;
    float zoomMax;
    int32_t defaultPtzTimeout; /* milliseconds */
} OnvifPtzCfg;

typedef struct OnvifProfileInfo {
    char token[64];
    char videoSourceToken[64];
    char audioSourceToken[64];
    OnvifVideoEncoderCfg videoEncoder;
    OnvifAudioEncoderCfg audioEncoder;
    OnvifPtzCfg ptz;
} OnvifProfileInfo;

typedef struct OnvifProfilesInfo {
    int32_t count;
    OnvifProfileInfo* profiles; /* null when count is 0 */
} OnvifProfilesInfo;

typedef struct OnvifStreamParam {
    char deviceBrand[32];  /* the camera's manufacturer; must not be empty */
    char profileToken[64]; /* must not be empty */
    int32_t mode;          /* 1 live, 2 playback */
    int32_t index;
    int32_t stream;   /* 0 RTP-Unicast, 1 RTP-Multicast */
    int32_t protocol; /* 0 UDP, 1 TCP, 2 RTSP, 3 HTTP */
} OnvifStreamParam;

typedef struct OnvifStreamUriInfo {
    char uri[128];
    int64_t timeout; /* milliseconds */
} OnvifStreamUriInfo;

typedef struct OnvifVideoSourceCfg {
    char token[64];
    char sourceToken[64];
    uint16_t useCount;
    int32_t height;
    int32_t width;
    int32_t y;
    int32_t x;
} OnvifVideoSourceCfg;

typedef struct OnvifVideoSourceCfgs {
    int32_t count;
    OnvifVideoSourceCfg* items;
} OnvifVideoSourceCfgs;

typedef struct OnvifAudioSourceCfg {
    char token[64];
    char sourceToken[64];
    uint16_t useCount;
} OnvifAudioSourceCfg;

typedef struct OnvifAudioSourceCfgs {
    int32_t count;
    OnvifAudioSourceCfg* items;
} OnvifAudioSourceCfgs;

typedef struct OnvifVideoEncoderCfgs {
    int32_t count;
    OnvifVideoEncoderCfg* items;
} OnvifVideoEncoderCfgs;

typedef struct OnvifResolution {
    int32_t width;
    int32_t height;
} OnvifResolution;

typedef struct OnvifVideoEncConfOptions {
    int32_t qualityMin;
    int32_t qualityMax;
    int32_t resolutionCount;
    OnvifResolution* resolutions;
    int32_t govLengthMin;
    int32_t govLengthMax;
    int32_t frameRateMin;
    int32_t frameRateMax;
    int32_t encodingIntervalMin;
    int32_t encodingIntervalMax;
    int32_t bitrateMin; /* -1 when the camera names no range */
    int32_t bitrateMax;
    int32_t profileCount;
    char** profiles;
} OnvifVideoEncConfOptions;

VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_FreeMemory(void* p);

VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetProfiles(const char* devserviceurl, OnvifProfilesInfo* profilesInfo);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetProfile(const char* devserviceurl, const char* profileToken,
                                                       OnvifProfileInfo* profileInfo);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetStreamUri(const char* devserviceurl, const OnvifStreamParam* streamParam,
                                                         OnvifStreamUriInfo* streamUriInfo);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(const char* devserviceurl,
                                                                         OnvifVideoSourceCfgs* videoSourceCfgs);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(const char* devserviceurl,
                                                                          OnvifVideoEncoderCfgs* out);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(const char* devserviceurl,
                                                                         const char* cfgToken,
                                                                         OnvifVideoEncoderCfg* out);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(
    const char* devserviceurl, const char* configurationToken, const char* profileToken,
    OnvifVideoEncConfOptions* videoEncConfOptions);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(const char* devserviceurl,
                                                                         OnvifVideoEncoderCfg cfg);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(const char* devserviceurl,
                                                                         OnvifAudioSourceCfgs* audioSourceCfgs);

/* The older calls. */
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoSourceConfiguration(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoSourceConfigurationOptions(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_SetVideoSourceConfiguration(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioEncoderConfigurationOptions(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioSourceConfigurationOptions(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioEncoderConfigurations(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioEncoderConfiguration(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioSourceConfiguration(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_SetAudioSourceConfiguration(const char* devserviceurl);
VELKO_EXPORT int32_t STDCALL ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration(const char* devserviceurl);

#ifdef __cplusplus
}
#endif
