#include "SoapBase.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "soapH.h"

// Each entry holds a prefix, the namespace URI written out, a pattern (with '*' wildcards) also
// accepted on input, and no output override. The SOAP 1.2 envelope and encoding are written, and
// SOAP 1.1 is still accepted when reading.
#define ONVIF_NS_HEAD                                                                                   \
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", \
     nullptr},                                                                                          \
        {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding",                                         \
         "http://schemas.xmlsoap.org/soap/encoding/", nullptr},                                         \
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",  \
         nullptr},                                                                                      \
        {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},          \
        {"chan", "http://schemas.microsoft.com/ws/2005/02/duplex", nullptr, nullptr},                   \
        {"wsa5", "http://www.w3.org/2005/08/addressing", "http://schemas.xmlsoap.org/ws/2004/*/addressing", \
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
#define ONVIF_NS_TER {"ter", "http://www.onvif.org/ver10/error", nullptr, nullptr}
#define ONVIF_NS_END {nullptr, nullptr, nullptr, nullptr}

// The gSOAP runtime reads one global table when a context is made; every
// context of ours installs its own table right after, so this one only has
// to know every prefix of the bindings. The runtime library looks it up by
// name, so it stays visible.
__attribute__((visibility("default"))) struct Namespace namespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TOLV1, ONVIF_NS_TDS,
                                                                        ONVIF_NS_TRT, ONVIF_NS_TEV, ONVIF_NS_END};

namespace onvif {

// Each client or server table carries the shared head plus only the service prefixes that its
// bindings use; the server table has all of them, including the error namespace.
const struct Namespace kKestrinNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TOLV1, ONVIF_NS_TDS, ONVIF_NS_END};
const struct Namespace kAmbrelNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TRT, ONVIF_NS_END};
const struct Namespace kAmbrelDeviceNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TRT, ONVIF_NS_TDS, ONVIF_NS_END};
const struct Namespace kServerNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TOLV1, ONVIF_NS_TDS, ONVIF_NS_TRT,
                                              ONVIF_NS_TEV, ONVIF_NS_TER, ONVIF_NS_END};
const struct Namespace kAlertisNamespaces[] = {ONVIF_NS_HEAD, ONVIF_NS_TDS, ONVIF_NS_TEV, ONVIF_NS_END};

namespace {

// Atomic, so a sink can be swapped from one thread while other threads are writing output.
std::atomic<OutputSink> g_debugSink{nullptr};
std::atomic<OutputSink> g_printSink{nullptr};

void DefaultDebug(const char* text)
{
    // The environment is read once, on the first debug message; later changes to ONVIF_DEBUG have
    // no effect.
    static const bool enabled = [] {
        const char* v = std::getenv("ONVIF_DEBUG");
        // Debug output is on when ONVIF_DEBUG is set, non-empty and not exactly "0".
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

// Passing nullptr goes back to the default writer.
void SetDebugSink(OutputSink sink) { g_debugSink.store(sink); }
void SetPrintSink(OutputSink sink) { g_printSink.store(sink); }

void DebugOut(const char* format, ...)
{
    // Text longer than 1023 characters is cut; vsnprintf always terminates the buffer.
    char buf[1024];
    std::memset(buf, 0, sizeof buf);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // Loaded once, so a sink changed at the same moment cannot be half-seen during this call.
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

// Copies at most size-1 characters and always terminates the buffer. A null `src` gives an empty
// string; a null `dst` or zero `size` writes nothing.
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

// The copy lives in the context's memory and is freed with it. A null input, or a failed
// allocation, returns nullptr.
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

// Reads an xsd:duration such as "PT1.5S" (1500) or "-P1DT2H" (-93600000) into milliseconds. Years
// are counted as 365 days and months as 30 days. Any malformed or empty form, a second 'T', a unit
// in the wrong part, or a total above about 9e18 returns 0.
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
        // A number with no unit letter after it, at the end of the text, counts as malformed.
        if (end == p || *end == '\0') {
            return 0;
        }
        double unit;
        switch (*end) {
        case 'Y': unit = inTime ? -1 : 365.0 * 86400000.0; break;
        // 'M' means minutes after 'T' and months before it.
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

// Writes whole seconds without a fraction, or with three decimal places. Example: 1500 gives
// "PT1.500S", 60000 gives "PT60S" and -2000 gives "-PT2S".
std::string MsToDuration(int64_t ms)
{
    std::string out = ms < 0 ? "-PT" : "PT";
    // Negating ms+1 and then adding 1 gives the magnitude of INT64_MIN without signed overflow.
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

// ---- endpoints ------------------------------------------------------------------

namespace {

// Unreserved characters, sub-delimiters, ':' and '/' pass; '%' escapes are checked by the caller.
bool PlainPathChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("-._~!$&'()*+,;=:/", c) != nullptr;
}

bool HostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-'; }

}  // namespace

namespace {
bool ParseAnEndpoint(const char* url, Endpoint* out, std::string* why, bool query);
}  // namespace

bool ParseEndpoint(const char* url, Endpoint* out, std::string* why)
{
    return ParseAnEndpoint(url, out, why, false);
}

bool ParseEndpointWithQuery(const char* url, Endpoint* out, std::string* why)
{
    return ParseAnEndpoint(url, out, why, true);
}

namespace {

// With `query`, a '?' is allowed only inside the path and stays part of `path` and the canonical
// text. The reason for a failure goes to `why` when that pointer is given.
bool ParseAnEndpoint(const char* url, Endpoint* out, std::string* why, bool query)
{
    auto fail = [why](const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    if (url == nullptr || *url == '\0') {
        return fail("empty");
    }
    const std::string s(url);
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Rejects space, all control bytes, DEL and every byte above 0x7f.
        if (u <= 0x20 || u >= 0x7f) {
            return fail("a space, control or non-ASCII character");
        }
    }
    // Forms that two readers of an address may take differently: a host
    // after user info, or an '@', '?' or '#' that one reader counts to the
    // host and another to the path.
    if (s.find('@') != std::string::npos) {
        return fail("user info ('@')");
    }
    const size_t mark = s.find('?');
    if (mark != std::string::npos && (!query || s.find('/') > mark || s.find('/', 7) > mark)) {
        return fail("a query ('?')");
    }
    if (s.find('#') != std::string::npos) {
        return fail("a fragment ('#')");
    }
    if (s.find('\\') != std::string::npos) {
        return fail("a backslash");
    }
    if (strncasecmp(s.c_str(), "http://", 7) != 0) {
        return fail("not an http:// address");
    }
    const std::string rest = s.substr(7);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    // An address with no path gets "/".
    std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    if (authority.empty()) {
        return fail("no host");
    }
    if (authority[0] == '[') {
        return fail("an IPv6 literal");
    }
    const size_t colon = authority.find(':');
    std::string host = authority.substr(0, colon);
    // A host is at most 253 characters; it may not start or end with '.' or '-', or contain "..".
    // Its characters are checked and lowercased below.
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.front() == '-' || host.back() == '.' ||
        host.back() == '-' || host.find("..") != std::string::npos) {
        return fail("a host that is no name or IPv4 address");
    }
    for (char& c : host) {
        if (!HostChar(c)) {
            return fail("a host that is no name or IPv4 address");
        }
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    int port = 80;
    if (colon != std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        // Up to five digits are accepted, so "08080" reads as 8080. Ports 0 and 65536–99999 fail
        // the range check.
        if (digits.empty() || digits.size() > 5) {
            return fail("a bad port");
        }
        long v = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return fail("a bad port");
            }
            v = v * 10 + (c - '0');
        }
        if (v < 1 || v > 65535) {
            return fail("a bad port");
        }
        port = static_cast<int>(v);
    }
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            // An escape needs two hex digits inside the path: "%4" at the end, or "%G1", fails.
            if (i + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
                return fail("a '%' that is no %XX escape");
            }
            i += 2;
        } else if (!PlainPathChar(path[i]) && !(path[i] == '?' && query)) {
            return fail("a path character that is not plain");
        }
    }
    Endpoint e;
    e.host = host;
    e.port = port;
    e.path = path;
    e.canonical = "http://" + host + ":" + std::to_string(port) + path;
    // The connection is made by the SOAP stack from the canonical text: its
    // own reading must be ours.
    struct soap* probe = soap_new();
    if (probe == nullptr) {
        return fail("out of memory");
    }
    soap_set_endpoint(probe, e.canonical.c_str());
    const bool same = e.host == probe->host && e.port == probe->port && e.path == probe->path;
    soap_free(probe);
    if (!same) {
        return fail("a form the SOAP stack reads differently");
    }
    // `out` is written only when every check has passed.
    if (out != nullptr) {
        *out = e;
    }
    return true;
}

}  // namespace

}  // namespace onvif
