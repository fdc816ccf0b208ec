// Ambrel's current exports: start line, parameter checks, one media request
// (to the camera's media address, see AmbrelCall.h), the answer mapped into
// the caller's records, end line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AmbrelCall.h"
#include "ONVIF_MEDIA_SDK.h"

// The public result codes and limits must equal the skeleton's values, because skeleton results
// are returned to callers unchanged.
static_assert(ONVIF_ERR_NO_ANSWER == onvif::kErrNoAnswer && ONVIF_ERR_DEADLINE == onvif::kErrDeadline &&
                  ONVIF_ERR_TOO_LARGE == onvif::kErrTooLarge && ONVIF_ERR_NOT_AUTHORIZED == onvif::kErrNotAuthorized &&
                  ONVIF_ERR_MALFORMED == onvif::kErrMalformed && ONVIF_MAX_ANSWER_BYTES == onvif::kMaxAnswerBytes &&
                  ONVIF_MAX_ANSWER_ITEMS == onvif::kMaxAnswerItems,
              "the public result codes are the skeleton's");

using ambrel::ACall;
using ambrel::Empty;
using ambrel::SendMedia;
using onvif::CopyText;
using onvif::DupText;

namespace {

const char* VideoEncodingName(const char* e)
{
    // The answer's text is the ONVIF name already; only the known ones pass.
    if (e == nullptr) {
        return "";
    }
    // Returns the list's own literal, not the argument, so the pointer stays valid after the
    // answer's context is freed. For example, "H265" is not listed and gives "".
    for (const char* n : {"JPEG", "MPEG4", "H264"}) {
        if (std::strcmp(e, n) == 0) {
            return n;
        }
    }
    return "";
}

const char* AudioEncodingName(const char* e)
{
    if (e == nullptr) {
        return "";
    }
    // Same rule for audio: only "G711", "G726" and "AAC" pass, and any other text, or a null,
    // becomes "".
    for (const char* n : {"G711", "G726", "AAC"}) {
        if (std::strcmp(e, n) == 0) {
            return n;
        }
    }
    return "";
}

const char* H264ProfileName(const char* p)
{
    if (p == nullptr) {
        return "";
    }
    // Matching is exact and case-sensitive, so "high" gives "".
    for (const char* n : {"Baseline", "Main", "Extended", "High"}) {
        if (std::strcmp(p, n) == 0) {
            return n;
        }
    }
    return "";
}

// Fields whose part is absent keep what *out already held; a null m leaves the whole record
// untouched.
void FillMulticast(OnvifMulticastCfg* out, const struct tt__MulticastConfiguration* m)
{
    if (m == nullptr) {
        return;
    }
    if (m->Address != nullptr) {
        // A missing Type counts as IPv4, and the matching address field is the one copied.
        const bool v6 = m->Address->Type != nullptr && std::strcmp(m->Address->Type, "IPv6") == 0;
        out->addressType = v6 ? 1 : 0;
        CopyText(out->address, sizeof out->address, v6 ? m->Address->IPv6Address : m->Address->IPv4Address);
    }
    // The port is cut to 16 bits.
    out->port = static_cast<uint16_t>(m->Port);
    out->ttl = m->TTL;
    out->autoStart = m->AutoStart == xsd__boolean__true_ ? 1 : 0;
}

int32_t LowMs(const char* duration)
{
    // Keeps the low 32 bits of the millisecond count and reads them as a signed value.
    return static_cast<int32_t>(static_cast<uint32_t>(onvif::DurationToMs(duration) & 0xffffffff));
}

// c must not be null; every caller checks before calling. Parts of the answer that are absent
// leave the matching fields of *out as they were.
void FillVideoEncoder(OnvifVideoEncoderCfg* out, const struct tt__VideoEncoderConfiguration* c)
{
    CopyText(out->token, sizeof out->token, c->token);
    out->useCount = static_cast<uint8_t>(c->UseCount);
    // An encoding outside the known list is stored as an empty text.
    CopyText(out->encoding, sizeof out->encoding, VideoEncodingName(c->Encoding));
    out->quality = c->Quality;
    if (c->Resolution != nullptr) {
        out->width = c->Resolution->Width;
        out->height = c->Resolution->Height;
    }
    if (c->RateControl != nullptr) {
        out->frameRateLimit = static_cast<uint8_t>(c->RateControl->FrameRateLimit);
        out->encodingInterval = static_cast<uint16_t>(c->RateControl->EncodingInterval);
        out->bitrateLimit = static_cast<uint16_t>(c->RateControl->BitrateLimit);
    }
    if (c->H264 != nullptr) {
        out->govLength = c->H264->GovLength;
        CopyText(out->h264Profile, sizeof out->h264Profile, H264ProfileName(c->H264->H264Profile));
    }
    FillMulticast(&out->multicast, c->Multicast);
    out->sessionTimeout = LowMs(c->SessionTimeout);
}

void FillAudioEncoder(OnvifAudioEncoderCfg* out, const struct tt__AudioEncoderConfiguration* c)
{
    CopyText(out->token, sizeof out->token, c->token);
    out->useCount = static_cast<uint8_t>(c->UseCount);
    CopyText(out->encoding, sizeof out->encoding, AudioEncodingName(c->Encoding));
    out->bitrate = c->Bitrate;
    out->sampleRate = c->SampleRate;
    FillMulticast(&out->multicast, c->Multicast);
    out->sessionTimeout = LowMs(c->SessionTimeout);
}

// Each optional part (default speed, pan/tilt limits, zoom limits, timeout) is copied only when
// present, and its fields otherwise keep what *out held.
void FillPtz(OnvifPtzCfg* out, const struct tt__PTZConfiguration* c)
{
    CopyText(out->token, sizeof out->token, c->token);
    out->useCount = static_cast<uint8_t>(c->UseCount);
    CopyText(out->nodeToken, sizeof out->nodeToken, c->NodeToken);
    if (c->DefaultPTZSpeed != nullptr) {
        if (c->DefaultPTZSpeed->PanTilt != nullptr) {
            out->defaultPanTiltSpeedX = c->DefaultPTZSpeed->PanTilt->x;
            out->defaultPanTiltSpeedY = c->DefaultPTZSpeed->PanTilt->y;
        }
        if (c->DefaultPTZSpeed->Zoom != nullptr) {
            out->defaultZoomSpeed = c->DefaultPTZSpeed->Zoom->x;
        }
    }
    if (c->PanTiltLimits != nullptr && c->PanTiltLimits->Range != nullptr) {
        if (c->PanTiltLimits->Range->XRange != nullptr) {
            out->panMin = c->PanTiltLimits->Range->XRange->Min;
            out->panMax = c->PanTiltLimits->Range->XRange->Max;
        }
        if (c->PanTiltLimits->Range->YRange != nullptr) {
            out->tiltMin = c->PanTiltLimits->Range->YRange->Min;
            out->tiltMax = c->PanTiltLimits->Range->YRange->Max;
        }
    }
    if (c->ZoomLimits != nullptr && c->ZoomLimits->Range != nullptr && c->ZoomLimits->Range->XRange != nullptr) {
        out->zoomMin = c->ZoomLimits->Range->XRange->Min;
        out->zoomMax = c->ZoomLimits->Range->XRange->Max;
    }
    if (c->DefaultPTZTimeout != nullptr) {
        out->defaultPtzTimeout = LowMs(c->DefaultPTZTimeout);
    }
}

// Copies the token, the source tokens and each present configuration. In GetProfiles the target is
// zeroed by calloc, so absent parts read as zero there.
void FillProfile(OnvifProfileInfo* out, const struct tt__Profile* p)
{
    CopyText(out->token, sizeof out->token, p->token);
    if (p->VideoSourceConfiguration != nullptr) {
        CopyText(out->videoSourceToken, sizeof out->videoSourceToken, p->VideoSourceConfiguration->token);
    }
    if (p->AudioSourceConfiguration != nullptr) {
        CopyText(out->audioSourceToken, sizeof out->audioSourceToken, p->AudioSourceConfiguration->token);
    }
    if (p->VideoEncoderConfiguration != nullptr) {
        FillVideoEncoder(&out->videoEncoder, p->VideoEncoderConfiguration);
    }
    if (p->AudioEncoderConfiguration != nullptr) {
        FillAudioEncoder(&out->audioEncoder, p->AudioEncoderConfiguration);
    }
    if (p->PTZConfiguration != nullptr) {
        FillPtz(&out->ptz, p->PTZConfiguration);
    }
}

// Leaves *lo and *hi unchanged when the range is absent. The caller's zeroed record then reads
// 0..0.
void FillRange(int32_t* lo, int32_t* hi, const struct tt__IntRange* r)
{
    if (r != nullptr) {
        *lo = r->Min;
        *hi = r->Max;
    }
}

template <class T>
T* AllocArray(int n)
{
    // calloc zeroes the array, so fields that no answer sets read as zero. A count of 0 or less
    // gives nullptr, which is why callers test n > 0 before treating nullptr as out of memory.
    return n > 0 ? static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T))) : nullptr;
}

}  // namespace

extern "C" {

// Frees arrays and strings these exports allocate with calloc or malloc; it always returns 0.
int32_t STDCALL ONVIF_MEDIA_SDK_FreeMemory(void* p)
{
    std::free(p);
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetProfiles(const char* devserviceurl, OnvifProfilesInfo* profilesInfo)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (profilesInfo == nullptr) {
        return call.Refuse("[%s] Param [profilesInfo] is null\n");
    }
    _trt__GetProfiles req;
    _trt__GetProfilesResponse resp;
    // The lambda may run twice, at the device address and then at the media address. req and resp
    // are captured by reference, so resp holds the last answer.
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetProfiles, &req, &resp);
        if (e != SOAP_OK) {
            return e;
        }
        // A null array counts as no profile whatever __sizeProfiles says; a profile without a
        // token fails the whole attempt.
        const int n = resp.Profiles != nullptr ? resp.__sizeProfiles : 0;
        for (int i = 0; i < n; ++i) {
            if (Empty(resp.Profiles[i].token)) {
                return call.Lacks("a profile without token");
            }
        }
        // Zero profiles at the device address returns kEmptyAtDevice so SendMedia asks for the
        // media address. Zero profiles at any other address are a valid empty answer.
        return n == 0 && call.endpoint() == endpoint ? ambrel::kEmptyAtDevice : SOAP_OK;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // The count is read again from resp because SendMedia reports only a result code. After an
    // empty answer it is 0, giving count 0 and a null array.
    const int n = resp.Profiles != nullptr ? resp.__sizeProfiles : 0;
    OnvifProfileInfo* profiles = AllocArray<OnvifProfileInfo>(n);
    if (n > 0 && profiles == nullptr) {
        return call.Finish(SOAP_EOM);
    }
    for (int i = 0; i < n; ++i) {
        FillProfile(&profiles[i], &resp.Profiles[i]);
    }
    // The record is written only on success. The caller owns the array and releases it with
    // ONVIF_MEDIA_SDK_FreeMemory.
    profilesInfo->count = n;
    profilesInfo->profiles = profiles;
    return call.Finish(SOAP_OK);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetProfile(const char* devserviceurl, const char* profileToken,
                                           OnvifProfileInfo* profileInfo)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(profileToken)) {
        return call.Refuse("[%s] Param [profileToken] is null or empty\n");
    }
    if (profileInfo == nullptr) {
        return call.Refuse("[%s] Param [profileInfo] is null\n");
    }
    call.Log("[%s] profileToken = %s\n", profileToken);
    _trt__GetProfile req;
    _trt__GetProfileResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        // The token is duplicated inside each attempt so the request text lives in the context
        // that attempt sends with.
        req.ProfileToken = DupText(s, profileToken);
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetProfile, &req, &resp);
        if (e == SOAP_OK && (resp.Profile == nullptr || Empty(resp.Profile->token))) {
            return call.Lacks("no Profile with a token");
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // Written straight into the caller's record, so fields of parts the answer lacks keep their
    // earlier values.
    FillProfile(profileInfo, resp.Profile);
    return call.Finish(SOAP_OK);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetStreamUri(const char* devserviceurl, const OnvifStreamParam* streamParam,
                                             OnvifStreamUriInfo* streamUriInfo)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (streamParam == nullptr) {
        return call.Refuse("[%s] Param [streamParam] is null\n");
    }
    if (streamParam->deviceBrand[0] == '\0') {
        return call.Refuse("[%s] Param [streamParam->deviceBrand] is null or empty\n");
    }
    if (streamParam->profileToken[0] == '\0') {
        return call.Refuse("[%s] Param [streamParam->profileToken] is null or empty\n");
    }
    if (streamUriInfo == nullptr) {
        return call.Refuse("[%s] Param [streamUriInfo] is null\n");
    }
    // Both tables are indexed by the clamped values below, so no caller value can index past them.
    static const char* const kStreams[] = {"RTP-Unicast", "RTP-Multicast"};
    static const char* const kProtocols[] = {"UDP", "TCP", "RTSP", "HTTP"};
    // Only stream 1 selects multicast; any other value gives "RTP-Unicast".
    const int stream = streamParam->stream == 1 ? 1 : 0;
    // A protocol outside 0..3 falls back to index 0: for example, 7 gives "UDP", while 2 gives
    // "RTSP".
    const int protocol = streamParam->protocol >= 0 && streamParam->protocol <= 3 ? streamParam->protocol : 0;

    // The record's texts are fixed fields: read them bounded.
    char brand[sizeof streamParam->deviceBrand];
    char profile[sizeof streamParam->profileToken];
    CopyText(brand, sizeof brand, streamParam->deviceBrand);
    CopyText(profile, sizeof profile, streamParam->profileToken);
    // For one brand the token is built as profile,kind,index, so profile "P1", mode 1 and index 2
    // give "P1,live,2". snprintf stops at 127 characters. A mode other than 1 or 2 leaves the
    // token empty. Other brands send the profile text unchanged.
    char token[128] = "";
    if (std::strcmp(brand, "Velko") == 0) {
        if (streamParam->mode == 1) {
            std::snprintf(token, sizeof token, "%s,%s,%d", profile, "live", streamParam->index);
        } else if (streamParam->mode == 2) {
            std::snprintf(token, sizeof token, "%s,%s,%d", profile, "playback", streamParam->index);
        }
    } else {
        CopyText(token, sizeof token, profile);
    }
    call.Log("[%s] request.ProfileToken = %s\n", token);
    // These lines log the caller's raw stream and protocol values, not the clamped ones actually
    // sent.
    call.Log("[%s] request.StreamSetup->Stream = %d\n", streamParam->stream);
    call.Log("[%s] request.StreamSetup->Transport->Protocol = %d\n", streamParam->protocol);

    _trt__GetStreamUri req;
    _trt__GetStreamUriResponse resp;
    struct tt__StreamSetup setup;
    struct tt__Transport transport;
    // setup and transport live outside the lambda, and their texts are duplicated into the context
    // of each attempt before the request is linked to them.
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        transport.Protocol = DupText(s, kProtocols[protocol]);
        setup.Stream = DupText(s, kStreams[stream]);
        setup.Transport = &transport;
        req.StreamSetup = &setup;
        req.ProfileToken = DupText(s, token);
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetStreamUri, &req, &resp);
        if (e == SOAP_OK && (resp.MediaUri == nullptr || Empty(resp.MediaUri->Uri))) {
            return call.Lacks("no MediaUri");
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // The address becomes an RTSP request line: one that does not fit its
    // field whole, or holds a control character, is no usable address.
    const char* uri = resp.MediaUri->Uri;
    // The length test comes first, so the copy below never cuts the address. A field of N bytes
    // takes at most N-1 characters plus the terminator.
    if (std::strlen(uri) >= sizeof streamUriInfo->uri) {
        return call.Finish(call.Lacks("a MediaUri longer than the record holds"));
    }
    for (const char* c = uri; *c != '\0'; ++c) {
        // Bytes below 0x20 and DEL are refused. Bytes from 0x80 up pass, because the cast to
        // unsigned char keeps them out of the first test.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            return call.Finish(call.Lacks("a MediaUri with a control character"));
        }
    }
    CopyText(streamUriInfo->uri, sizeof streamUriInfo->uri, uri);
    // Unlike the encoder timeouts, this value is stored as DurationToMs gives it, without LowMs.
    streamUriInfo->timeout = onvif::DurationToMs(resp.MediaUri->Timeout);
    return call.Finish(SOAP_OK);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoSourceConfigurations(const char* devserviceurl,
                                                             OnvifVideoSourceCfgs* videoSourceCfgs)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (videoSourceCfgs == nullptr) {
        return call.Refuse("[%s] Param [videoSourceCfgs] is null\n");
    }
    _trt__GetVideoSourceConfigurations req;
    _trt__GetVideoSourceConfigurationsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetVideoSourceConfigurations, &req, &resp);
        // Tokens are checked only on a successful exchange. A failed one returns its error
        // untouched.
        const int n = e == SOAP_OK && resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
        for (int i = 0; i < n; ++i) {
            if (Empty(resp.Configurations[i].token)) {
                return call.Lacks("a configuration without token");
            }
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    const int n = resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
    OnvifVideoSourceCfg* items = AllocArray<OnvifVideoSourceCfg>(n);
    if (n > 0 && items == nullptr) {
        return call.Finish(SOAP_EOM);
    }
    for (int i = 0; i < n; ++i) {
        const auto& c = resp.Configurations[i];
        CopyText(items[i].token, sizeof items[i].token, c.token);
        CopyText(items[i].sourceToken, sizeof items[i].sourceToken, c.SourceToken);
        items[i].useCount = static_cast<uint16_t>(c.UseCount);
        // Without Bounds, the rectangle fields stay at calloc's zero.
        if (c.Bounds != nullptr) {
            items[i].height = c.Bounds->height;
            items[i].width = c.Bounds->width;
            items[i].y = c.Bounds->y;
            items[i].x = c.Bounds->x;
        }
    }
    videoSourceCfgs->count = n;
    videoSourceCfgs->items = items;
    return call.Finish(SOAP_OK);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoEncoderConfigurations(const char* devserviceurl, OnvifVideoEncoderCfgs* out)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (out == nullptr) {
        return call.Refuse("[%s] Param [out] is null\n");
    }
    _trt__GetVideoEncoderConfigurations req;
    _trt__GetVideoEncoderConfigurationsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetVideoEncoderConfigurations, &req, &resp);
        // As for the other lists, one configuration lacking a token fails the attempt, and the
        // caller gets no partial array.
        const int n = e == SOAP_OK && resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
        for (int i = 0; i < n; ++i) {
            if (Empty(resp.Configurations[i].token)) {
                return call.Lacks("a configuration without token");
            }
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    const int n = resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
    OnvifVideoEncoderCfg* items = AllocArray<OnvifVideoEncoderCfg>(n);
    if (n > 0 && items == nullptr) {
        return call.Finish(SOAP_EOM);
    }
    for (int i = 0; i < n; ++i) {
        // Each entry starts zeroed, so FillVideoEncoder leaves absent parts at zero.
        FillVideoEncoder(&items[i], &resp.Configurations[i]);
    }
    out->count = n;
    out->items = items;
    return call.Finish(SOAP_OK);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoEncoderConfiguration(const char* devserviceurl, const char* cfgToken,
                                                             OnvifVideoEncoderCfg* out)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (Empty(cfgToken)) {
        return call.Refuse("[%s] Param [cfgToken] is null or empty\n");
    }
    if (out == nullptr) {
        return call.Refuse("[%s] Param [out] is null\n");
    }
    _trt__GetVideoEncoderConfiguration req;
    _trt__GetVideoEncoderConfigurationResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        req.ConfigurationToken = DupText(s, cfgToken);
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetVideoEncoderConfiguration, &req, &resp);
        // A null Configuration is refused here, which is what lets FillVideoEncoder below
        // dereference it.
        if (e == SOAP_OK && (resp.Configuration == nullptr || Empty(resp.Configuration->token))) {
            return call.Lacks("no Configuration with a token");
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    FillVideoEncoder(out, resp.Configuration);
    return call.Finish(SOAP_OK);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoEncoderConfigurationOptions(const char* devserviceurl,
                                                                    const char* configurationToken,
                                                                    const char* profileToken,
                                                                    OnvifVideoEncConfOptions* videoEncConfOptions)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (videoEncConfOptions == nullptr) {
        return call.Refuse("[%s] Param [videoEncConfOptions] is null\n");
    }
    _trt__GetVideoEncoderConfigurationOptions req;
    _trt__GetVideoEncoderConfigurationOptionsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        // An empty or null token is left out of the request rather than sent as an empty element;
        // both tokens may be omitted.
        req.ConfigurationToken = Empty(configurationToken) ? nullptr : DupText(s, configurationToken);
        req.ProfileToken = Empty(profileToken) ? nullptr : DupText(s, profileToken);
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetVideoEncoderConfigurationOptions, &req, &resp);
        if (e == SOAP_OK && resp.Options == nullptr) {
            return call.Lacks("no Options");
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    // Built in a local copy and assigned to the caller only at the end, so a failure leaves
    // *videoEncConfOptions unchanged.
    OnvifVideoEncConfOptions o{};
    // -1 marks "no bitrate range announced"; the other ranges stay 0..0 when absent.
    o.bitrateMin = -1;
    o.bitrateMax = -1;
    const struct tt__VideoEncoderConfigurationOptions* opt = resp.Options;
    if (opt != nullptr) {
        FillRange(&o.qualityMin, &o.qualityMax, opt->QualityRange);
        if (opt->H264 != nullptr) {
            const struct tt__H264Options* h = opt->H264;
            FillRange(&o.govLengthMin, &o.govLengthMax, h->GovLengthRange);
            FillRange(&o.frameRateMin, &o.frameRateMax, h->FrameRateRange);
            FillRange(&o.encodingIntervalMin, &o.encodingIntervalMax, h->EncodingIntervalRange);
            const int nr = h->ResolutionsAvailable != nullptr ? h->__sizeResolutionsAvailable : 0;
            const int np = h->H264ProfilesSupported != nullptr ? h->__sizeH264ProfilesSupported : 0;
            o.resolutions = AllocArray<OnvifResolution>(nr);
            // The profile list is an array of separately allocated strings. calloc leaves every
            // slot null until it is filled.
            o.profiles = AllocArray<char*>(np);
            // The loops below run only when both needed arrays exist. A count of 0 needs no array.
            bool ok = (nr == 0 || o.resolutions != nullptr) && (np == 0 || o.profiles != nullptr);
            for (int i = 0; ok && i < nr; ++i) {
                o.resolutions[i].width = h->ResolutionsAvailable[i].Width;
                o.resolutions[i].height = h->ResolutionsAvailable[i].Height;
            }
            for (int i = 0; ok && i < np; ++i) {
                const char* name = H264ProfileName(h->H264ProfilesSupported[i]);
                // An unknown profile name becomes a one-byte empty string, so every slot holds its
                // own allocation.
                o.profiles[i] = static_cast<char*>(std::malloc(std::strlen(name) + 1));
                ok = o.profiles[i] != nullptr;
                if (ok) {
                    std::strcpy(o.profiles[i], name);
                }
            }
            if (!ok) {
                // Slots not yet reached are still null from calloc, so freeing all np of them is
                // harmless.
                for (int i = 0; o.profiles != nullptr && i < np; ++i) {
                    std::free(o.profiles[i]);
                }
                std::free(o.profiles);
                std::free(o.resolutions);
                return call.Finish(SOAP_EOM);
            }
            o.resolutionCount = nr;
            o.profileCount = np;
        }
        // The bitrate range comes from the H264 extension and is read whether or not the H264
        // options above were present.
        if (opt->Extension != nullptr && opt->Extension->H264 != nullptr &&
            opt->Extension->H264->BitrateRange != nullptr) {
            o.bitrateMin = opt->Extension->H264->BitrateRange->Min;
            o.bitrateMax = opt->Extension->H264->BitrateRange->Max;
        }
    }
    *videoEncConfOptions = o;
    return call.Finish(SOAP_OK);
}

// cfg is passed by value, and its texts are read through bounded copies because the record's
// fields need not be terminated.
int32_t STDCALL ONVIF_MEDIA_SDK_SetVideoEncoderConfiguration(const char* devserviceurl, OnvifVideoEncoderCfg cfg)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    char token[sizeof cfg.token];
    char encoding[sizeof cfg.encoding];
    char profile[sizeof cfg.h264Profile];
    CopyText(token, sizeof token, cfg.token);
    CopyText(encoding, sizeof encoding, cfg.encoding);
    CopyText(profile, sizeof profile, cfg.h264Profile);
    // Known names pass; any other text is sent as the first value.
    const char* enc = VideoEncodingName(encoding);
    const char* prof = H264ProfileName(profile);

    _trt__SetVideoEncoderConfiguration req;
    _trt__SetVideoEncoderConfigurationResponse resp;
    struct tt__VideoEncoderConfiguration c;
    struct tt__VideoResolution res;
    struct tt__VideoRateControl rate;
    struct tt__H264Configuration h264;
    // Uses a 3-second time-out, where the Get exports use 1. Every string is duplicated into the
    // attempt's own context.
    const int err = SendMedia(call, 3, [&](struct soap* s, const char* endpoint) {
        c.Name = DupText(s, "temp_name");
        c.UseCount = cfg.useCount;
        c.token = DupText(s, token);
        // An encoding outside the known list is sent as "JPEG", and likewise an unknown profile is
        // sent as "Baseline".
        c.Encoding = DupText(s, *enc != '\0' ? enc : "JPEG");
        c.Quality = cfg.quality;
        res.Width = cfg.width;
        res.Height = cfg.height;
        c.Resolution = &res;
        rate.FrameRateLimit = cfg.frameRateLimit;
        rate.EncodingInterval = cfg.encodingInterval;
        rate.BitrateLimit = cfg.bitrateLimit;
        c.RateControl = &rate;
        h264.GovLength = cfg.govLength;
        h264.H264Profile = DupText(s, *prof != '\0' ? prof : "Baseline");
        c.H264 = &h264;
        c.Multicast = nullptr;
        // Multicast is always left out and the session timeout is sent as a zero duration,
        // whatever cfg holds.
        c.SessionTimeout = DupText(s, "PT0S");
        req.Configuration = &c;
        // Asks the camera to keep the change across restarts.
        req.ForcePersistence = xsd__boolean__true_;
        return ONVIF_EXCHANGE(s, endpoint, trt, SetVideoEncoderConfiguration, &req, &resp);
    });
    return call.Finish(err);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioSourceConfigurations(const char* devserviceurl,
                                                             OnvifAudioSourceCfgs* audioSourceCfgs)
{
    ACall call(__func__);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    if (audioSourceCfgs == nullptr) {
        return call.Refuse("[%s] Param [audioSourceCfgs] is null\n");
    }
    _trt__GetAudioSourceConfigurations req;
    _trt__GetAudioSourceConfigurationsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        const int e = ONVIF_EXCHANGE(s, endpoint, trt, GetAudioSourceConfigurations, &req, &resp);
        // Tokens are checked only when the exchange succeeded; one configuration without a token
        // fails the whole call.
        const int n = e == SOAP_OK && resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
        for (int i = 0; i < n; ++i) {
            if (Empty(resp.Configurations[i].token)) {
                return call.Lacks("a configuration without token");
            }
        }
        return e;
    });
    if (err != SOAP_OK) {
        return call.Finish(err);
    }
    const int n = resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
    OnvifAudioSourceCfg* items = AllocArray<OnvifAudioSourceCfg>(n);
    if (n > 0 && items == nullptr) {
        return call.Finish(SOAP_EOM);
    }
    for (int i = 0; i < n; ++i) {
        // Only tokens and the use count are copied, and the use count is cut to 16 bits.
        CopyText(items[i].token, sizeof items[i].token, resp.Configurations[i].token);
        CopyText(items[i].sourceToken, sizeof items[i].sourceToken, resp.Configurations[i].SourceToken);
        items[i].useCount = static_cast<uint16_t>(resp.Configurations[i].UseCount);
    }
    audioSourceCfgs->count = n;
    audioSourceCfgs->items = items;
    return call.Finish(SOAP_OK);
}

}  // extern "C"
