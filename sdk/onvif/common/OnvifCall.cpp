#include "OnvifCall.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "soapH.h"

#define ONVIF_NS_HEAD                                                                                   \
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", \
     nullptr},                                                                                          \
        {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",                                         \
         "http://schemas.xmlsoap.org/soap/encoding/", nullptr},                                         \
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",  \
         nullptr},                                                                                      \
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},          \
        {"chan", "http://schemas.microsoft.com/ws/2005/02/duplex", nullptr, nullptr},                   \
        {"wsa5", "http://www.w3.org/2005/08/addressing", "http://schemas.xmlsoap.org/ws/2004/08/addressing", \
         nullptr},                                                                                      \
        {"xmime", "http://www.w3.org/2005/05/xmlmime", nullptr, nullptr},                               \
        {"xop", "http://www.w3.org/2004/08/xop/include", nullptr, nullptr},                             \
        {"wsrfbf", "http://docs.oasis-open.org/wsrf/bf-2", nullptr, nullptr},                           \
        {"tt", "http://www.onvif.org/ver10/schema", nullptr, nullptr},                                  \
        {"wsnt", "http://docs.oasis-open.org/wsn/b-2", nullptr, nullptr},                               \
        {"wstop", "http://docs.oasis-open.org/wsn/t-1", nullptr, nullptr}

#define ONVIF_NS_TOLV1 {"tolv1", VELKO_ONVIF_PRIVATE_NS, nullptr, nullptr}
#define ONVIF_NS_TDS {"tds", "http://www.onvif.org/ver10/device/wsdl", nullptr, nullptr}
#define ONVIF_NS_TRT {"trt", "http://www.onvif.org/ver10/media/wsdl", nullptr, nullptr}
#define ONVIF_NS_TEV {"tev", "http://www.onvif.org/ver10/events/wsdl", nullptr, nullptr}
#define ONVIF_NS_END {nullptr, nullptr, nullptr, nullptr}

// The gSOAP runtime reads one global table when a context is made; every
// context of ours installs its own table right after, so this one only has
// to know every prefix of the bindings. The runtime library looks it up by
// name, so it stays visible.
__attribute__((visibility("default"))) struct Namespace namespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TOLV1, ONVIF_NS_TDS,
                                                                        ONVIF_NS_TRT, ONVIF_NS_TEV, ONVIF_NS_END};

namespace onvif {

const struct Namespace kKestrinNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TOLV1, ONVIF_NS_TDS, ONVIF_NS_END};
const struct Namespace kAmbrelNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TRT, ONVIF_NS_END};
const struct Namespace kAmbrelDeviceNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TRT, ONVIF_NS_TDS, ONVIF_NS_END};
const struct Namespace kServerNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TOLV1, ONVIF_NS_TDS, ONVIF_NS_TRT,
                                              ONVIF_NS_TEV, ONVIF_NS_END};
const struct Namespace kAlertisNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TEV, ONVIF_NS_END};

namespace {

std::atomic<OutputSink> g_debugSink{nullptr};
std::atomic<OutputSink> g_printSink{nullptr};

void DefaultDebug(const char* text)
{
    static const bool enabled = [] {
        const char* v = std::getenv("ONVIF_DEBUG");
        return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
    }();
    if (enabled) {
        std::fputs(text, stderr);
    }
}

void DefaultPrint(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

void SetDebugSink(OutputSink sink) { g_debugSink.store(sink); }
void SetPrintSink(OutputSink sink) { g_printSink.store(sink); }

void DebugOut(const char* format, ...)
{
    char buf[1024];
    std::memset(buf, 0, sizeof buf);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    OutputSink sink = g_debugSink.load();
    (sink != nullptr ? sink : DefaultDebug)(buf);
}

void PrintOut(const char* format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    OutputSink sink = g_printSink.load();
    (sink != nullptr ? sink : DefaultPrint)(buf);
}

void CopyText(char* dst, size_t size, const char* src)
{
    if (dst == nullptr || size == 0) {
        return;
    }
    size_t n = 0;
    if (src != nullptr) {
        while (n + 1 < size && src[n] != '\0') {
            ++n;
        }
        std::memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

char* DupText(struct soap* soap, const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const size_t len = std::strlen(text);
    char* copy = static_cast<char*>(soap_malloc(soap, len + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, len + 1);
    }
    return copy;
}

int64_t DurationToMs(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (*p != 'P') {
        return 0;
    }
    ++p;
    bool inTime = false;
    bool any = false;
    double ms = 0;
    while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) {
        if (*p == 'T') {
            if (inTime) {
                return 0;
            }
            inTime = true;
            ++p;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '.') {
            return 0;
        }
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || *end == '\0') {
            return 0;
        }
        double unit;
        switch (*end) {
        case 'Y': unit = inTime ? -1 : 365.0 * 86400000.0; break;
        case 'M': unit = inTime ? 60000.0 : 30.0 * 86400000.0; break;
        case 'W': unit = inTime ? -1 : 7.0 * 86400000.0; break;
        case 'D': unit = inTime ? -1 : 86400000.0; break;
        case 'H': unit = inTime ? 3600000.0 : -1; break;
        case 'S': unit = inTime ? 1000.0 : -1; break;
        default: unit = -1; break;
        }
        if (unit < 0) {
            return 0;
        }
        ms += v * unit;
        any = true;
        p = end + 1;
    }
    if (!any || ms > 9.0e18) {
        return 0;
    }
    const int64_t r = static_cast<int64_t>(std::llround(ms));
    return negative ? -r : r;
}

std::string MsToDuration(int64_t ms)
{
    std::string out = ms < 0 ? "-PT" : "PT";
    const uint64_t a = ms < 0 ? static_cast<uint64_t>(-(ms + 1)) + 1 : static_cast<uint64_t>(ms);
    char buf[48];
    if (a % 1000 == 0) {
        std::snprintf(buf, sizeof buf, "%lluS", static_cast<unsigned long long>(a / 1000));
    } else {
        std::snprintf(buf, sizeof buf, "%llu.%03lluS", static_cast<unsigned long long>(a / 1000),
                      static_cast<unsigned long long>(a % 1000));
    }
    return out + buf;
}

struct soap* NewContext(const struct Namespace* table, int timeoutSec)
{
    // Texts pass through as the bytes they are (no Latin-1 conversion).
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
    if (soap == nullptr) {
        return nullptr;
    }
    soap_set_namespaces(soap, table);
    soap->recv_timeout = timeoutSec;
    soap->send_timeout = timeoutSec;
    soap->connect_timeout = timeoutSec;
    return soap;
}

void FreeContext(struct soap* soap)
{
    if (soap != nullptr) {
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
}

Call::Call(const char* tag, const char* name, const struct Namespace* table, bool lines)
    : tag_(tag), name_(name), table_(table), lines_(lines)
{
    if (lines_) {
        DebugOut("[%s] %s start\n", tag_, name_);
    }
}

Call::~Call()
{
    if (soap_ != nullptr) {
        FreeContext(soap_);
        if (lines_) {
            DebugOut("[%s] %s end\n", tag_, name_);
        }
    }
}

int Call::Refuse(const char* message)
{
    DebugOut(message, tag_);
    return -1;
}

struct soap* Call::Open(int timeoutSec)
{
    soap_ = NewContext(table_, timeoutSec);
    return soap_;
}

struct soap* Call::Reopen(int timeoutSec)
{
    FreeContext(soap_);
    soap_ = NewContext(table_, timeoutSec);
    return soap_;
}

int Call::Finish(int error)
{
    if (error != SOAP_OK && lines_) {
        DebugOut("[%s] %s error[%d]\n", tag_, name_, error);
    }
    return error;
}

}  // namespace onvif
