// The call skeleton shared by Kestrin and Ambrel: one SOAP context per call
// with its own namespace table and time-outs, the start, error and end lines
// on the debugger output, and the helpers that copy answers into the
// callers' fixed-size records.
//
// Nothing here keeps state between calls except the two output sinks, which
// a host or a test sets once before the first call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct soap;
struct Namespace;

namespace onvif {

// Namespace tables. Every prefix of a table is declared on the envelope of
// each request; the SOAP 1.1 envelope, older schema versions and the older
// addressing namespace are accepted on input.
extern const struct Namespace kKestrinNamespaces[];  // ... wstop, tolv1, tds
extern const struct Namespace kAmbrelNamespaces[];   // ... wstop, trt
// Ambrel's table with tds added, for the one device-service request Ambrel
// makes (the media address of a camera that serves media elsewhere).
extern const struct Namespace kAmbrelDeviceNamespaces[];
// The event library's table: the event service's PullPoint calls.
extern const struct Namespace kAlertisNamespaces[];  // ... wsnt, wsa5, tev
// Every prefix the bindings know; the test device serves with it.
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

// A context of its own for a helper request inside a call; free it with
// FreeContext.
struct soap* NewContext(const struct Namespace* table, int timeoutSec);
void FreeContext(struct soap* soap);

// One export's call. Construction writes the start line
// "[<tag>] <name> start\n". Open() makes the context; Finish() writes the
// error line for a failed request; destruction releases the context and,
// when a context was opened, writes the end line.
class Call {
public:
    // `lines` false: a call that writes no start and end lines (the older
    // media calls, which print their own).
    Call(const char* tag, const char* name, const struct Namespace* table, bool lines = true);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Writes a parameter message (its "%s" is the tag) and returns -1.
    int Refuse(const char* message);

    // Writes a line whose first conversion is the tag.
    template <class... A>
    void Log(const char* format, A... args)
    {
        DebugOut(format, tag_, args...);
    }

    // A fresh context with the table and time-outs (seconds) installed.
    struct soap* Open(int timeoutSec);
    // Releases the context (and everything the request and answer used) and
    // opens a fresh one, for a second request within the same call.
    struct soap* Reopen(int timeoutSec);
    struct soap* soap() const { return soap_; }

    // The result of the request: 0, or the context's error number after
    // writing "[<tag>] <name> error[<n>]\n".
    int Finish(int error);

    const char* tag() const { return tag_; }
    const char* name() const { return name_; }

private:
    const char* tag_;
    const char* name_;
    const struct Namespace* table_;
    bool lines_;
    struct soap* soap_ = nullptr;
};

}  // namespace onvif
