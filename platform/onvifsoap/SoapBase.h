// What every SOAP client of ours shares below its calls: the ONVIF SOAP
// bindings' namespace tables, the debugger and print outputs, the helpers
// that copy texts and read durations, and the reading of an http address
// that both our checks and the SOAP stack's connection agree on. The device
// and media libraries build their call skeleton on it (OnvifCall.h); the
// event layer uses it directly, with calls of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct Namespace;
struct soap;

namespace onvif {

// Namespace tables. Every prefix of a table is declared on the envelope of
// each request; the SOAP 1.1 envelope, older schema versions and the older
// addressing namespaces (2004/03, 2004/08) are accepted on input.
//
// Header elements marked mustUnderstand are understood when they belong to
// one of the published WS-Addressing namespaces (2004/03, 2004/08, 2005/08),
// whether the bindings declare them (Action, MessageID, To, ...) or not
// (ReferenceParameters, ReferenceProperties, ...): a client has nothing to
// do for any of them. Every other one is refused (SOAP_MUSTUNDERSTAND).
extern const struct Namespace kKestrinNamespaces[];  // ... wstop, tolv1, tds
extern const struct Namespace kAmbrelNamespaces[];   // ... wstop, trt
// Ambrel's table with tds added, for the one device-service request Ambrel
// makes (the media address of a camera that serves media elsewhere).
extern const struct Namespace kAmbrelDeviceNamespaces[];
// The event library's table: the event service's PullPoint calls.
extern const struct Namespace kAlertisNamespaces[];  // ... wstop, tds (where the event service answers), tev
// Every prefix the bindings know, and ONVIF's fault codes (ter); the test
// device serves with it.
extern const struct Namespace kServerNamespaces[];

// Output sinks. The debugger output receives the exports' log lines; by
// default it goes to standard error when ONVIF_DEBUG is set in the
// environment, and nowhere otherwise. The print output receives what the
// older media calls and the time-zone converters print; by default standard
// output. A sink receives one whole formatted message at a time.
using OutputSink = void (*)(const char* text);
void SetDebugSink(OutputSink sink);  // null restores the default
void SetPrintSink(OutputSink sink);  // null restores the default
void DebugOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies src into a field of `size` bytes: at most size-1 characters and
// always a terminator; a null src gives an empty field.
void CopyText(char* dst, size_t size, const char* src);

// Copies a caller's text into memory of the context (length plus one).
char* DupText(struct soap* soap, const char* text);

// An xsd:duration text (PnYnMnDTnHnMnS, fractions of seconds allowed) in
// milliseconds; a year counts 365 days, a month 30. Absent or malformed
// texts give 0; a negative duration gives its negative value.
int64_t DurationToMs(const char* text);
// Milliseconds as an xsd:duration text ("PT5S", "PT0.250S").
std::string MsToDuration(int64_t ms);

// An http address as both our checks and the SOAP stack's connection read
// it. ParseEndpoint accepts only forms that every reader takes the same way:
// "http://" (any case), a host name or dotted IPv4 address, an optional
// port 1..65535, and a path of plain characters. User info, a query, a
// fragment, backslashes, spaces, control and non-ASCII characters, IPv6
// literals and percent signs outside "%XX" are refused with a reason. The
// canonical form (lower-case host, explicit port) is what the connection
// uses; the SOAP stack's own reading of it is checked to agree.
struct Endpoint {
    std::string host;       // lower case
    int port = 80;
    std::string path;       // begins with '/'
    std::string canonical;  // http://host:port/path
};
bool ParseEndpoint(const char* url, Endpoint* out, std::string* why);
// The same, with a query after the path allowed (plain characters, '/', '?'
// and %XX escapes), as cameras name their event subscriptions
// ("/onvif/events_service?sub=2"); the query belongs to `path` and to the
// canonical form.
bool ParseEndpointWithQuery(const char* url, Endpoint* out, std::string* why);

}  // namespace onvif
