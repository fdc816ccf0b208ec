// Ambrel's older exports: fixed configuration tokens, what they receive
// printed on standard output, and the last video source, audio source and
// audio encoder configuration they read kept for the matching Set call.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AmbrelCall.h"
#include "ONVIF_MEDIA_SDK.h"
#include "OlderState.h"

using ambrel::SendMedia;
using onvif::DupText;
using onvif::PrintOut;

namespace {

// Owns its texts as std::string, so the record outlives the request and answer of the Get that
// filled it; SetVideoSourceConfiguration rebuilds its request from these fields alone.
struct StoredVideoSource {
    std::string name, token, sourceToken;
    int useCount = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Holds the four fields GetAudioSourceConfiguration reads; SetAudioSourceConfiguration sends
// exactly these back.
struct StoredAudioSource {
    std::string name, token, sourceToken;
    int useCount = 0;
};

// multicast records whether the answer carried a Multicast element at all, separately from the
// address texts, which stay empty when that element had no Address. sessionTimeout keeps the
// answer's duration text unchanged so Set can send it back as received, while PrintAudioEncoder
// prints it converted to milliseconds.
struct StoredAudioEncoder {
    std::string name, token, encoding;
    int useCount = 0, bitrate = 0, sampleRate = 0;
    bool multicast = false;
    std::string mcastType, mcastV4, mcastV6;
    int port = 0, ttl = 0;
    bool autoStart = false;
    std::string sessionTimeout;
};

// The stored configurations, each set by the first successful Get of its
// kind and replaced by later ones.
std::mutex g_mutex;  // guards the three below
// Empty until the first successful Get of its kind; a Set that finds it empty sends its request
// with no Configuration.
std::optional<StoredVideoSource> g_videoSource;
std::optional<StoredAudioSource> g_audioSource;
std::optional<StoredAudioEncoder> g_audioEncoder;

// Maps a null text to an empty one, so std::string assignment and the %s prints never receive
// null.
const char* Text(const char* s) { return s != nullptr ? s : ""; }

// Turns an encoding name into the number the older calls print: "G726" gives 1, "AAC" gives 2, and
// anything else, including "G711", an unknown name or null, gives 0.
int AudioEncodingNumber(const char* e)
{
    if (e != nullptr && std::strcmp(e, "G726") == 0) {
        return 1;
    }
    if (e != nullptr && std::strcmp(e, "AAC") == 0) {
        return 2;
    }
    return 0;
}

// A call of the older kind: no start and end lines, its error line printed
// with the given number.
class OldCall : public onvif::Call {
public:
    // The number is only printed in the error line of Done; the base Call gets the Ambrel tag and
    // namespaces.
    OldCall(const char* name, int line)
        : onvif::Call(ambrel::kTag, name, onvif::kAmbrelNamespaces, false), line_(line)
    {
    }
    // Prints one error line for any result other than SOAP_OK and returns the result unchanged, so
    // callers can return call.Done(err) on every path. A -1 from AcceptUrl bypasses it and prints
    // nothing.
    int Done(int err)
    {
        if (err != SOAP_OK) {
            PrintOut("[Quorval.dll][%s][%d] error[%d]\n", name(), line_, err);
        }
        return err;
    }

private:
    int line_;
};

// Shared by GetAudioEncoderConfigurations, once per item, and GetAudioEncoderConfiguration, so
// both print the same lines in the same order.
void PrintAudioEncoder(const struct tt__AudioEncoderConfiguration& c)
{
    PrintOut("Name = %s\n", Text(c.Name));
    PrintOut("UseCount = %d\n", c.UseCount);
    PrintOut("token = %s\n", Text(c.token));
    PrintOut("Encoding = %d\n", AudioEncodingNumber(c.Encoding));
    PrintOut("Bitrate = %d\n", c.Bitrate);
    PrintOut("SampleRate = %d\n", c.SampleRate);
    // The duration is turned into milliseconds by onvif::DurationToMs and cast to long to match
    // %ld on every platform.
    PrintOut("SessionTimeout = %ld\n", static_cast<long>(onvif::DurationToMs(c.SessionTimeout)));
}

}  // namespace

namespace ambrel {

// Clears all three records under one lock, so no Set can see a mix of old and cleared records;
// each Set afterwards sends no Configuration until a new Get of its kind succeeds.
void ResetStoredConfigurations()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_videoSource.reset();
    g_audioSource.reset();
    g_audioEncoder.reset();
}

}  // namespace ambrel

extern "C" {

int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoSourceConfiguration(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetVideoSourceConfiguration", 691);
    // A rejected address returns -1 before anything is sent and before any error line is printed.
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetVideoSourceConfiguration req;
    _trt__GetVideoSourceConfigurationResponse resp;
    // SendMedia may run this lambda more than once, at the device address and then at the media
    // service's own address. The token is therefore made from the context s of each attempt rather
    // than once outside.
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        req.ConfigurationToken = DupText(s, "VideoSourceToken");
        return ONVIF_EXCHANGE(s, endpoint, trt, GetVideoSourceConfiguration, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    // A success whose answer has no Configuration still fills a record with empty texts and zero
    // bounds. That record replaces the stored one and is what a later Set sends.
    StoredVideoSource v;
    if (resp.Configuration != nullptr) {
        const auto& c = *resp.Configuration;
        v.name = Text(c.Name);
        v.useCount = c.UseCount;
        v.token = Text(c.token);
        v.sourceToken = Text(c.SourceToken);
        if (c.Bounds != nullptr) {
            v.x = c.Bounds->x;
            v.y = c.Bounds->y;
            v.width = c.Bounds->width;
            v.height = c.Bounds->height;
        }
    }
    PrintOut("Name = %s\n", v.name.c_str());
    PrintOut("UseCount = %d\n", v.useCount);
    PrintOut("token = %s\n", v.token.c_str());
    PrintOut("SourceToken = %s\n", v.sourceToken.c_str());
    PrintOut("x = %d\n", v.x);
    PrintOut("y = %d\n", v.y);
    PrintOut("width = %d\n", v.width);
    PrintOut("height = %d\n", v.height);
    // The lock is taken only after printing, so output never holds it; the guard releases it on
    // return.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_videoSource = v;
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetVideoSourceConfigurationOptions(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetVideoSourceConfigurationOptions", 1127);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetVideoSourceConfigurationOptions req;
    _trt__GetVideoSourceConfigurationOptionsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        return ONVIF_EXCHANGE(s, endpoint, trt, GetVideoSourceConfigurationOptions, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    const struct tt__VideoSourceConfigurationOptions* o = resp.Options;
    const struct tt__IntRectangleRange* b = o != nullptr ? o->BoundsRange : nullptr;
    // A missing range prints as 0 for both its Min and its Max; a missing BoundsRange or Options
    // prints all eight lines as 0.
    auto lo = [](const struct tt__IntRange* r) { return r != nullptr ? r->Min : 0; };
    auto hi = [](const struct tt__IntRange* r) { return r != nullptr ? r->Max : 0; };
    PrintOut("X-Max = %d\n", b != nullptr ? hi(b->XRange) : 0);
    PrintOut("X-Min = %d\n", b != nullptr ? lo(b->XRange) : 0);
    PrintOut("Y-Max = %d\n", b != nullptr ? hi(b->YRange) : 0);
    PrintOut("Y-Min = %d\n", b != nullptr ? lo(b->YRange) : 0);
    PrintOut("Width-Max = %d\n", b != nullptr ? hi(b->WidthRange) : 0);
    PrintOut("Width-Min = %d\n", b != nullptr ? lo(b->WidthRange) : 0);
    PrintOut("Height-Max = %d\n", b != nullptr ? hi(b->HeightRange) : 0);
    PrintOut("Height-Min = %d\n", b != nullptr ? lo(b->HeightRange) : 0);
    // The token list is printed only when the array pointer is set; its size field alone is not
    // trusted.
    if (o != nullptr && o->VideoSourceTokensAvailable != nullptr) {
        for (int i = 0; i < o->__sizeVideoSourceTokensAvailable; ++i) {
            PrintOut("VideoSourceToken = %s\n", Text(o->VideoSourceTokensAvailable[i]));
        }
    }
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_SetVideoSourceConfiguration(const char* devserviceurl)
{
    // Copies the stored record under the lock before any network work, so the lock is never held
    // across the request. A Get that replaces the record meanwhile does not change what this call
    // sends.
    std::optional<StoredVideoSource> v;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        v = g_videoSource;
    }
    OldCall call("ONVIF_SDK_SetVideoSourceConfiguration", 1284);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__SetVideoSourceConfiguration req;
    _trt__SetVideoSourceConfigurationResponse resp;
    // These live in the function scope because req keeps pointers to them, which must stay valid
    // for every attempt SendMedia makes.
    struct tt__VideoSourceConfiguration c;
    struct tt__IntRectangle bounds;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        // Reset on each attempt, so a request without a stored record always goes out with no
        // Configuration.
        req.Configuration = nullptr;
        if (v) {
            c.Name = DupText(s, v->name.c_str());
            c.UseCount = v->useCount;
            c.token = DupText(s, v->token.c_str());
            c.SourceToken = DupText(s, v->sourceToken.c_str());
            bounds.x = v->x;
            bounds.y = v->y;
            bounds.width = v->width;
            bounds.height = v->height;
            c.Bounds = &bounds;
            req.Configuration = &c;
        }
        // Always asks the camera to keep the change persistently, whether or not a configuration
        // is sent.
        req.ForcePersistence = xsd__boolean__true_;
        return ONVIF_EXCHANGE(s, endpoint, trt, SetVideoSourceConfiguration, &req, &resp);
    });
    return call.Done(err);
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioEncoderConfigurationOptions(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetAudioEncoderConfigurationOptions", 1316);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetAudioEncoderConfigurationOptions req;
    _trt__GetAudioEncoderConfigurationOptionsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        return ONVIF_EXCHANGE(s, endpoint, trt, GetAudioEncoderConfigurationOptions, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    // The count is taken from __sizeOptions only when both the wrapper and its array are present,
    // else 0. For example, Options present with a null array prints "size of options is 0." and no
    // items.
    const int n = resp.Options != nullptr && resp.Options->Options != nullptr ? resp.Options->__sizeOptions : 0;
    PrintOut("size of options is %d.\n", n);
    for (int i = 0; i < n; ++i) {
        const auto& o = resp.Options->Options[i];
        PrintOut("Encoding = %d\n", AudioEncodingNumber(o.Encoding));
        // Each of the two lists is printed only when both the list and its Items array exist; a
        // missing list adds no lines for that option.
        if (o.SampleRateList != nullptr && o.SampleRateList->Items != nullptr) {
            for (int k = 0; k < o.SampleRateList->__sizeItems; ++k) {
                PrintOut("SampleRate item = %d\n", o.SampleRateList->Items[k]);
            }
        }
        if (o.BitrateList != nullptr && o.BitrateList->Items != nullptr) {
            for (int k = 0; k < o.BitrateList->__sizeItems; ++k) {
                PrintOut("Bitrate item = %d\n", o.BitrateList->Items[k]);
            }
        }
    }
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioSourceConfigurationOptions(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetAudioSourceConfigurationOptions", 1364);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetAudioSourceConfigurationOptions req;
    _trt__GetAudioSourceConfigurationOptionsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        // The profile token is fixed, so the answer is for that profile whatever the camera's own
        // profile names are.
        req.ProfileToken = DupText(s, "SubStreamToken");
        return ONVIF_EXCHANGE(s, endpoint, trt, GetAudioSourceConfigurationOptions, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    const auto* o = resp.Options;
    // A missing Options or token array gives a count of 0, so the loop below never touches a null
    // array.
    const int n = o != nullptr && o->InputTokensAvailable != nullptr ? o->__sizeInputTokensAvailable : 0;
    PrintOut("size of tokens is %d.\n", n);
    for (int i = 0; i < n; ++i) {
        PrintOut("token = %s\n", Text(o->InputTokensAvailable[i]));
    }
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioEncoderConfigurations(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetAudioEncoderConfigurations", 1398);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetAudioEncoderConfigurations req;
    _trt__GetAudioEncoderConfigurationsResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        return ONVIF_EXCHANGE(s, endpoint, trt, GetAudioEncoderConfigurations, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    // The count is used only when the array pointer is set; otherwise "size of configurations is
    // 0." is printed.
    const int n = resp.Configurations != nullptr ? resp.__sizeConfigurations : 0;
    PrintOut("size of configurations is %d.\n", n);
    for (int i = 0; i < n; ++i) {
        PrintAudioEncoder(resp.Configurations[i]);
    }
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioEncoderConfiguration(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetAudioEncoderConfiguration", 1442);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetAudioEncoderConfiguration req;
    _trt__GetAudioEncoderConfigurationResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        req.ConfigurationToken = DupText(s, "mainAudioEncoderToken");
        return ONVIF_EXCHANGE(s, endpoint, trt, GetAudioEncoderConfiguration, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    // Unlike the video and audio source Gets, nothing is printed when the answer has no
    // Configuration. The empty record is still stored and replaces the previous one.
    StoredAudioEncoder a;
    if (resp.Configuration != nullptr) {
        const auto& c = *resp.Configuration;
        PrintAudioEncoder(c);
        a.name = Text(c.Name);
        a.useCount = c.UseCount;
        a.token = Text(c.token);
        a.encoding = Text(c.Encoding);
        a.bitrate = c.Bitrate;
        a.sampleRate = c.SampleRate;
        // multicast is set as soon as the element exists, even if it has no Address; the address
        // texts then stay empty.
        if (c.Multicast != nullptr) {
            a.multicast = true;
            if (c.Multicast->Address != nullptr) {
                a.mcastType = Text(c.Multicast->Address->Type);
                a.mcastV4 = Text(c.Multicast->Address->IPv4Address);
                a.mcastV6 = Text(c.Multicast->Address->IPv6Address);
            }
            a.port = c.Multicast->Port;
            a.ttl = c.Multicast->TTL;
            // Anything other than the true value, including a missing one, is stored as false.
            a.autoStart = c.Multicast->AutoStart == xsd__boolean__true_;
        }
        a.sessionTimeout = Text(c.SessionTimeout);
        PrintOut("token = %s\n", a.token.c_str());
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_audioEncoder = a;
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_GetAudioSourceConfiguration(const char* devserviceurl)
{
    OldCall call("ONVIF_SDK_GetAudioSourceConfiguration", 1600);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__GetAudioSourceConfiguration req;
    _trt__GetAudioSourceConfigurationResponse resp;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        req.ConfigurationToken = DupText(s, "mainAudioSourceToken");
        return ONVIF_EXCHANGE(s, endpoint, trt, GetAudioSourceConfiguration, &req, &resp);
    });
    if (err != SOAP_OK) {
        return call.Done(err);
    }
    StoredAudioSource a;
    if (resp.Configuration != nullptr) {
        a.name = Text(resp.Configuration->Name);
        a.useCount = resp.Configuration->UseCount;
        a.token = Text(resp.Configuration->token);
        a.sourceToken = Text(resp.Configuration->SourceToken);
    }
    PrintOut("Name = %s\n", a.name.c_str());
    PrintOut("UseCount = %d\n", a.useCount);
    PrintOut("token = %s\n", a.token.c_str());
    PrintOut("SourceToken = %s\n", a.sourceToken.c_str());
    std::lock_guard<std::mutex> lock(g_mutex);
    g_audioSource = a;
    return 0;
}

int32_t STDCALL ONVIF_MEDIA_SDK_SetAudioSourceConfiguration(const char* devserviceurl)
{
    std::optional<StoredAudioSource> a;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        a = g_audioSource;
    }
    OldCall call("ONVIF_SDK_SetAudioSourceConfiguration", 1658);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__SetAudioSourceConfiguration req;
    _trt__SetAudioSourceConfigurationResponse resp;
    struct tt__AudioSourceConfiguration c;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        req.Configuration = nullptr;
        if (a) {
            c.Name = DupText(s, a->name.c_str());
            c.UseCount = a->useCount;
            c.token = DupText(s, a->token.c_str());
            c.SourceToken = DupText(s, a->sourceToken.c_str());
            req.Configuration = &c;
        }
        req.ForcePersistence = xsd__boolean__true_;
        return ONVIF_EXCHANGE(s, endpoint, trt, SetAudioSourceConfiguration, &req, &resp);
    });
    return call.Done(err);
}

int32_t STDCALL ONVIF_MEDIA_SDK_SetAudioEncoderConfiguration(const char* devserviceurl)
{
    // Same copy-under-lock as the other Set calls. The token is printed from that copy before the
    // address is checked, so it appears even when the call then returns -1.
    std::optional<StoredAudioEncoder> a;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        a = g_audioEncoder;
    }
    if (a) {
        PrintOut("token = %s\n", a->token.c_str());
    }
    OldCall call("ONVIF_SDK_SetAudioEncoderConfiguration", 1689);
    if (!call.AcceptUrl(devserviceurl)) {
        return -1;
    }
    _trt__SetAudioEncoderConfiguration req;
    _trt__SetAudioEncoderConfigurationResponse resp;
    // c, m and addr are pointed to from req, so they live in the function rather than the lambda
    // body and stay valid for every attempt.
    struct tt__AudioEncoderConfiguration c;
    struct tt__MulticastConfiguration m;
    struct tt__IPAddress addr;
    const int err = SendMedia(call, 1, [&](struct soap* s, const char* endpoint) {
        req.Configuration = nullptr;
        if (a) {
            c.Name = DupText(s, a->name.c_str());
            c.UseCount = a->useCount;
            c.token = DupText(s, a->token.c_str());
            c.Encoding = DupText(s, a->encoding.c_str());
            c.Bitrate = a->bitrate;
            c.SampleRate = a->sampleRate;
            // Cleared on each attempt, so a record whose answer had no Multicast element is sent
            // back without one.
            c.Multicast = nullptr;
            if (a->multicast) {
                addr.Type = DupText(s, a->mcastType.c_str());
                // An address text stored empty is sent as null, so the element is left out of the
                // request rather than sent as an empty value; the Type text is always sent.
                addr.IPv4Address = a->mcastV4.empty() ? nullptr : DupText(s, a->mcastV4.c_str());
                addr.IPv6Address = a->mcastV6.empty() ? nullptr : DupText(s, a->mcastV6.c_str());
                m.Address = &addr;
                m.Port = a->port;
                m.TTL = a->ttl;
                m.AutoStart = a->autoStart ? xsd__boolean__true_ : xsd__boolean__false_;
                c.Multicast = &m;
            }
            // The duration text goes back exactly as the Get received it, not re-encoded from
            // milliseconds.
            c.SessionTimeout = DupText(s, a->sessionTimeout.c_str());
            req.Configuration = &c;
        }
        req.ForcePersistence = xsd__boolean__true_;
        return ONVIF_EXCHANGE(s, endpoint, trt, SetAudioEncoderConfiguration, &req, &resp);
    });
    return call.Done(err);
}

}  // extern "C"
