// The call skeleton shared by Kestrin and Ambrel: one SOAP context per call
// with its own namespace table and time-outs, the start, error and end lines
// on the debugger output, and the helpers that copy answers into the
// callers' fixed-size records.
//
// Every call is bounded as a whole: connecting, sending and receiving the
// whole answer (of every request the call makes) must end before the call's
// deadline, by default the sum of its connect, send and receive time-outs,
// and an answer may not exceed kMaxAnswerBytes, nor hold more than
// kMaxAnswerItems items in one list. A call that runs out of any ends with
// its own result code and a log line, never a hang.
//
// An answer is judged by what came: a whole answer (its HTTP body complete)
// that cannot be read is malformed, not "no answer"; only an answer cut off
// by a time-out or a closed connection is no answer.
//
// Nothing here keeps state between calls except the two output sinks, which
// a host or a test sets once before the first call.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <string>

#include "SoapBase.h"
#include "soapwire.h"
#include "stdsoap2.h"

struct Namespace;

namespace onvif {

// Result codes of the exports besides 0, -1 (a bad parameter; nothing was
// sent) and the SOAP stack's own error numbers (a SOAP fault, an HTTP error
// status, a refused mustUnderstand header, no connection). The public
// headers list the same values.
constexpr int kErrNoAnswer = -2;       // time-out or connection closed before a whole answer
constexpr int kErrDeadline = -3;       // the call's overall deadline passed
constexpr int kErrTooLarge = -4;       // the answer exceeded kMaxAnswerBytes, kMaxAnswerItems or a bound of the answer judge
constexpr int kErrNotAuthorized = -5;  // the camera demands a login (NotAuthorized fault, HTTP 401)
constexpr int kErrMalformed = -6;      // an answer that is not a usable answer of the operation

// The largest answer taken (HTTP head and body); see soapwire.h for how an
// answer is judged before the SOAP stack reads it.
constexpr size_t kMaxAnswerBytes = soapwire::kMaxAnswerBytes;
// The most items one list of an answer may hold (profiles, configurations,
// scopes, interfaces, resolutions, ...): a camera has a few dozen at most,
// while items of a few bytes each would fit the byte bound by the hundred
// thousand and cost far more memory read than sent.
constexpr size_t kMaxAnswerItems = 1024;

using Clock = std::chrono::steady_clock;

// The namespace tables, the output sinks, the text, duration and address
// helpers: SoapBase.h, below every SOAP client of ours.

// Bounds every call made on this thread while it lives to end within
// `budget` from now (the call's own deadline still holds when it is
// sooner); scopes nest, the soonest end wins. A caller that makes several
// calls for one purpose (a camera check) bounds them together this way.
class DeadlineScope {
public:
    explicit DeadlineScope(std::chrono::milliseconds budget);
    ~DeadlineScope();
    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

private:
    Clock::time_point previous_;
    bool hadPrevious_;
};

// A context of its own for a helper request inside a call (or for a
// neighbouring library): the table, the time-outs (seconds) and the
// deadline (the sum of the time-outs from now unless given) installed, the
// answer size bounded. Free it with FreeContext.
struct soap* NewContext(const struct Namespace* table, int timeoutSec);
struct soap* NewContext(const struct Namespace* table, int timeoutSec, Clock::time_point deadline);
void FreeContext(struct soap* soap);

// The result of a request made in `soap` that returned `error`: 0, or one
// of the codes above when the deadline passed, the answer was too large (or
// held too many items), the camera demands a login, nothing (or not all)
// came back, or the answer could not be read; otherwise the SOAP stack's
// number. `why`, when given, receives a short reason. Applying it to its
// own result changes nothing.
int Outcome(struct soap* soap, int error, std::string* why = nullptr);

// One request: sends `req` with the operation's default action and reads an
// answer that must be the operation's own answer element. An answer without
// it (an empty body, another operation's element) is a fault when it
// carries one, else kErrMalformed. Returns the SOAP stack's number (use
// Outcome on it) and leaves *resp filled on success.
template <class Req, class Resp>
int Exchange(struct soap* soap, const char* endpoint, Req* req, Resp* resp, const char* responseTag,
             int (*send)(struct soap*, const char*, const char*, Req*),
             Resp* (*get)(struct soap*, Resp*, const char*, const char*), void (*clear)(struct soap*, Resp*));
int ExchangeRest(struct soap* soap, bool gotAnswer);
void MarkMissingAnswer(struct soap* soap);
// Ends a request's reading: an answer that is not whole (fewer body bytes
// than its length announced, no last chunk, cut by a time-out or error) is
// read on to its end or the deadline first, so the outcome can tell a cut
// answer (kErrNoAnswer) from a whole one that is broken; a request that
// read its answer element from a body that then never came whole is no
// answer either. Closes the connection and returns the request's number.
int SettleAnswer(struct soap* soap, int error);

// ONVIF_EXCHANGE(soap, endpoint, trt, GetProfiles, &req, &resp) makes the
// GetProfiles request of the trt service.
#define ONVIF_EXCHANGE(soap, endpoint, ns, Op, req, resp)                                                   \
    ::onvif::Exchange((soap), (endpoint), (req), (resp), #ns ":" #Op "Response", soap_send___##ns##__##Op, \
                      soap_get__##ns##__##Op##Response, soap_default__##ns##__##Op##Response)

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

    // Checks the device service address: null or empty is refused with the
    // documented message, a form that ParseEndpoint refuses with its reason;
    // both return false (then return -1). On success endpoint() is the
    // address every request of the call goes to.
    bool AcceptUrl(const char* url);
    const std::string& endpoint() const { return endpoint_.canonical; }
    const Endpoint& parsedEndpoint() const { return endpoint_; }

    // Writes a line whose first conversion is the tag.
    template <class... A>
    void Log(const char* format, A... args)
    {
        DebugOut(format, tag_, args...);
    }

    // A fresh context with the table and time-outs (seconds) installed. The
    // first Open fixes the call's deadline: the sum of the time-outs from
    // now, or sooner when a DeadlineScope ends sooner.
    struct soap* Open(int timeoutSec);
    // Releases the context (and everything the request and answer used) and
    // opens a fresh one, for a second request within the same call (same
    // deadline).
    struct soap* Reopen(int timeoutSec);
    struct soap* soap() const { return soap_; }
    Clock::time_point deadline() const { return deadline_; }

    // The outcome of the request just made (see Outcome); the reason of a
    // failure is kept for Finish's log line.
    int Result(int error);
    // An answer that lacks what the call exists for: kErrMalformed, with
    // `what` as the reason.
    int Lacks(const char* what);

    // The result of the call: 0, or (after Result) the failure's code after
    // writing its reason line and "[<tag>] <name> error[<n>]\n".
    int Finish(int error);

    const char* tag() const { return tag_; }
    const char* name() const { return name_; }

private:
    const char* tag_;
    const char* name_;
    const struct Namespace* table_;
    bool lines_;
    struct soap* soap_ = nullptr;
    Endpoint endpoint_;
    bool haveDeadline_ = false;
    Clock::time_point deadline_{};
    std::string why_;
};

template <class Req, class Resp>
int Exchange(struct soap* soap, const char* endpoint, Req* req, Resp* resp, const char* responseTag,
             int (*send)(struct soap*, const char*, const char*, Req*),
             Resp* (*get)(struct soap*, Resp*, const char*, const char*), void (*clear)(struct soap*, Resp*))
{
    if (send(soap, endpoint, nullptr, req) != SOAP_OK) {
        return soap->error;
    }
    clear(soap, resp);
    if (soap_begin_recv(soap) || soap_envelope_begin_in(soap) || soap_recv_header(soap) ||
        soap_body_begin_in(soap)) {
        return SettleAnswer(soap, soap->error);
    }
    const bool got = get(soap, resp, responseTag, nullptr) != nullptr;
    return ExchangeRest(soap, got);
}

}  // namespace onvif
