#include "OnvifCall.h"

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


namespace onvif {

// ---- per-call bounds ---------------------------------------------------------------

namespace {

thread_local bool t_haveBudget = false;
thread_local Clock::time_point t_budgetEnd{};

// What a context of ours keeps beside the runtime's own state (in
// soap->user): the deadline and answer bound of the call, and the runtime's
// socket functions that the guarded ones wrap.
struct Guard {
    Clock::time_point deadline;
    size_t maxAnswer = kMaxAnswerBytes;
    size_t received = 0;
    int timeoutSec = 1;
    bool deadlineHit = false;
    bool tooLarge = false;
    // The answer as it comes off the wire, judged, and in the plain form
    // the SOAP stack reads (see soapwire::AnswerReader).
    soapwire::AnswerReader reader;
    char wire[16384];
    // How the socket ended when a read took nothing: the peer closed it
    // (an orderly end), or a time-out or error cut the answer off.
    bool peerClosed = false;
    bool cutOff = false;
    const char* missingTag = nullptr;  // the answer element that did not come
    int64_t budgetMs = 0;              // for the log line
    SOAP_SOCKET (*open)(struct soap*, const char*, const char*, int) = nullptr;
    int (*send)(struct soap*, const char*, size_t) = nullptr;
    size_t (*recv)(struct soap*, char*, size_t) = nullptr;

    int64_t LeftUs() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    }
    // A socket time-out of the runtime: the configured seconds, cut to what
    // is left (negative values count microseconds).
    int Timeout(int64_t leftUs) const
    {
        const int64_t us = std::min<int64_t>(leftUs, int64_t{timeoutSec} * 1000000);
        return -static_cast<int>(std::max<int64_t>(us, 1));
    }
};

// Time left below this counts as none: a wait cut to the deadline ends
// right at it.
constexpr int64_t kSpentUs = 2000;

Guard* GuardOf(struct soap* soap) { return soap != nullptr ? static_cast<Guard*>(soap->user) : nullptr; }

SOAP_SOCKET GuardedOpen(struct soap* soap, const char* endpoint, const char* host, int port)
{
    Guard* g = GuardOf(soap);
    const int64_t left = g->LeftUs();
    if (left < kSpentUs) {
        g->deadlineHit = true;
        soap->error = SOAP_TCP_ERROR;
        return SOAP_INVALID_SOCKET;
    }
    soap->connect_timeout = g->Timeout(left);
    const SOAP_SOCKET s = g->open(soap, endpoint, host, port);
    if (!soap_valid_socket(s) && g->LeftUs() < kSpentUs) {
        g->deadlineHit = true;
    }
    return s;
}

int GuardedSend(struct soap* soap, const char* data, size_t n)
{
    Guard* g = GuardOf(soap);
    const int64_t left = g->LeftUs();
    if (left < kSpentUs) {
        g->deadlineHit = true;
        return SOAP_EOF;
    }
    soap->send_timeout = g->Timeout(left);
    const int r = g->send(soap, data, n);
    if (r != SOAP_OK && g->LeftUs() < kSpentUs) {
        g->deadlineHit = true;
    }
    return r;
}

size_t GuardedRecv(struct soap* soap, char* buf, size_t len)
{
    Guard* g = GuardOf(soap);
    for (;;) {
        if (g->tooLarge) {
            return 0;
        }
        // The deadline holds while the stack parses: it is looked at before
        // every piece the stack gets, and a piece is short.
        const int64_t left = g->LeftUs();
        if (left < kSpentUs) {
            g->deadlineHit = true;
            return 0;
        }
        // What the wire brought is handed on first, as the plain answer.
        if (g->reader.pending() > 0) {
            return g->reader.Give(buf, std::min(len, soapwire::kParseSlice));
        }
        if (g->reader.bodyDone() || g->peerClosed || g->cutOff) {
            return 0;  // the body's end (or the answer's) for the parser
        }
        if (g->received > g->maxAnswer) {
            g->tooLarge = true;
            return 0;
        }
        soap->recv_timeout = g->Timeout(left);
        // At most one byte beyond the bound is read, to tell "exactly the
        // bound" from "more".
        const size_t want = std::min(sizeof g->wire, g->maxAnswer + 1 - g->received);
        const size_t n = g->recv(soap, g->wire, want);
        g->received += n;
        if (g->received > g->maxAnswer || !g->reader.Take(g->wire, n)) {
            g->tooLarge = true;
            return 0;
        }
        if (n == 0) {
            if (g->LeftUs() < kSpentUs) {
                g->deadlineHit = true;
            } else if (soap_valid_socket(soap->socket)) {
                // Nothing read: an orderly close leaves the socket readable
                // with nothing in it; a time-out leaves it waiting, an error
                // broken.
                char c;
                const ssize_t r = ::recv(soap->socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
                (r == 0 ? g->peerClosed : g->cutOff) = true;
            } else {
                g->cutOff = true;
            }
            if (g->peerClosed && !g->reader.Closed()) {
                g->tooLarge = true;
                return 0;
            }
            if (g->reader.pending() > 0) {
                continue;
            }
            return 0;
        }
    }
}

// The published WS-Addressing namespaces.
bool AddressingNamespace(const char* ns)
{
    static const char* const kKnown[] = {"http://www.w3.org/2005/08/addressing",
                                         "http://schemas.xmlsoap.org/ws/2004/08/addressing",
                                         "http://schemas.xmlsoap.org/ws/2004/03/addressing"};
    for (const char* k : kKnown) {
        if (ns != nullptr && std::strcmp(ns, k) == 0) {
            return true;
        }
    }
    return false;
}

// An element the bindings do not know: skipped, unless it is marked
// mustUnderstand and is no WS-Addressing element.
int IgnoreElement(struct soap* soap, const char* tag)
{
    if (!soap->mustUnderstand || AddressingNamespace(soap_current_namespace_tag(soap, tag))) {
        return SOAP_OK;
    }
    return SOAP_MUSTUNDERSTAND;
}

// The whole answer came: as many body bytes as its length says, its last
// chunk, or, for a body that ends with the connection, the peer's orderly
// close. Not when a time-out or error cut it off first.
bool WholeAnswer(struct soap*, const Guard* g)
{
    return g != nullptr && !g->cutOff && g->reader.bodyDone();
}

bool LocalNameIs(const char* qname, const char* local)
{
    if (qname == nullptr) {
        return false;
    }
    const char* colon = std::strrchr(qname, ':');
    return std::strcmp(colon != nullptr ? colon + 1 : qname, local) == 0;
}

// A fault that says the request needs a login: ONVIF's ter:NotAuthorized
// anywhere in the SOAP 1.2 code chain, or as the SOAP 1.1 fault code.
bool NotAuthorizedFault(struct soap* soap)
{
    const struct SOAP_ENV__Fault* f = soap->fault;
    if (f == nullptr) {
        return false;
    }
    if (LocalNameIs(f->faultcode, "NotAuthorized")) {
        return true;
    }
    int depth = 0;
    for (const struct SOAP_ENV__Code* c = f->SOAP_ENV__Code; c != nullptr && depth < 8;
         c = c->SOAP_ENV__Subcode, ++depth) {
        if (LocalNameIs(c->SOAP_ENV__Value, "NotAuthorized")) {
            return true;
        }
    }
    return false;
}

std::string Printable(const char* text, size_t max = 160)
{
    std::string out;
    for (const char* p = text; p != nullptr && *p != '\0' && out.size() < max; ++p) {
        const auto u = static_cast<unsigned char>(*p);
        out.push_back(u < 0x20 || u == 0x7f ? '?' : *p);
    }
    return out;
}

}  // namespace

DeadlineScope::DeadlineScope(std::chrono::milliseconds budget)
    : previous_(t_budgetEnd), hadPrevious_(t_haveBudget)
{
    const Clock::time_point end = Clock::now() + budget;
    t_budgetEnd = t_haveBudget ? std::min(t_budgetEnd, end) : end;
    t_haveBudget = true;
}

DeadlineScope::~DeadlineScope()
{
    t_budgetEnd = previous_;
    t_haveBudget = hadPrevious_;
}

namespace {

Clock::time_point DefaultDeadline(int timeoutSec)
{
    // Connect, send and receive: the sum of the three time-outs.
    Clock::time_point d = Clock::now() + std::chrono::seconds(3 * std::max(timeoutSec, 1));
    if (t_haveBudget && t_budgetEnd < d) {
        d = t_budgetEnd;
    }
    return d;
}

}  // namespace

struct soap* NewContext(const struct Namespace* table, int timeoutSec)
{
    return NewContext(table, timeoutSec, DefaultDeadline(timeoutSec));
}

struct soap* NewContext(const struct Namespace* table, int timeoutSec, Clock::time_point deadline)
{
    // Texts pass through as the bytes they are (no Latin-1 conversion).
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
    if (soap == nullptr) {
        return nullptr;
    }
    auto* g = new (std::nothrow) Guard;
    if (g == nullptr) {
        soap_free(soap);
        return nullptr;
    }
    soap_set_namespaces(soap, table);
    soap->recv_timeout = timeoutSec;
    soap->send_timeout = timeoutSec;
    soap->connect_timeout = timeoutSec;
    g->deadline = deadline;
    g->timeoutSec = std::max(timeoutSec, 1);
    g->budgetMs = std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    g->open = soap->fopen;
    g->send = soap->fsend;
    g->recv = soap->frecv;
    soap->user = g;
    soap->fopen = GuardedOpen;
    soap->fsend = GuardedSend;
    soap->frecv = GuardedRecv;
    soap->fignore = IgnoreElement;
    soap->maxoccurs = kMaxAnswerItems;

    return soap;
}

void FreeContext(struct soap* soap)
{
    if (soap != nullptr) {
        Guard* g = GuardOf(soap);
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
        delete g;
    }
}

int ExchangeRest(struct soap* soap, bool gotAnswer)
{
    if (!gotAnswer) {
        // Not the operation's answer: a fault when it is one, else the
        // answer is of no use (an empty body, another operation's element).
        const int err = soap_recv_fault(soap, 0);
        if (err != SOAP_OK) {
            return SettleAnswer(soap, err);
        }
        MarkMissingAnswer(soap);
        const int settled = SettleAnswer(soap, kErrMalformed);
        return settled == kErrNoAnswer ? settled : kErrMalformed;
    }
    // The rest of the message is read as far as it goes; the answer is had
    // when the body came whole.
    (void)(soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap));
    return SettleAnswer(soap, soap->error);
}

int SettleAnswer(struct soap* soap, int error)
{
    Guard* g = GuardOf(soap);
    // Faults and refusals with an HTTP status are what they say; a body
    // that may be cut is read on to tell.
    const bool judged = error == SOAP_OK || error == kErrMalformed || error == SOAP_EOF || error == SOAP_NO_DATA ||
                        (error >= 200 && error < 300) ||
                        (soap_xml_error_check(error) && error != SOAP_OCCURS && error != SOAP_LEVEL);
    if (g != nullptr && judged && soap_valid_socket(soap->socket) && !g->tooLarge && !g->deadlineHit) {
        char scratch[4096];
        while (!WholeAnswer(soap, g) && !g->cutOff && !g->peerClosed && !g->tooLarge && !g->deadlineHit) {
            if (GuardedRecv(soap, scratch, sizeof scratch) == 0) {
                break;
            }
        }
    }
    // Cut: the answer's end came (a close, a time-out) before the end its
    // framing announced.
    const bool cut = g != nullptr && !WholeAnswer(soap, g) && (g->cutOff || g->peerClosed);
    soap_closesock(soap);
    if (judged && cut && !g->tooLarge && !g->deadlineHit) {
        g->cutOff = true;
        g->missingTag = nullptr;
        soap->error = kErrNoAnswer;
        return kErrNoAnswer;
    }
    soap->error = error;
    return error;
}

void MarkMissingAnswer(struct soap* soap)
{
    if (Guard* g = GuardOf(soap)) {
        g->missingTag = "the operation's answer element";
    }
}

int Outcome(struct soap* soap, int error, std::string* why)
{
    std::string reason;
    int result = error;
    Guard* g = GuardOf(soap);
    char text[256];
    // A refused answer is refused even when the stack had read what it
    // wanted before the refusing bytes came.
    if (error == SOAP_OK && (g == nullptr || !g->tooLarge)) {
        result = SOAP_OK;
    } else if (g != nullptr && g->tooLarge) {
        const bool badFraming = g->reader.refusedAsMalformed();
        if (badFraming) {
            reason = std::string("malformed answer: ") + g->reader.why();
        } else if (g->reader.refused() != soapwire::AnswerReader::Refusal::kNone) {
            reason = std::string("answer refused: ") + g->reader.why();
        } else {
            std::snprintf(text, sizeof text, "answer larger than %zu bytes refused", g->maxAnswer);
            reason = text;
        }
        result = badFraming ? kErrMalformed : kErrTooLarge;
    } else if (g != nullptr && g->deadlineHit) {
        std::snprintf(text, sizeof text, "no whole answer within the call's %lld ms",
                      static_cast<long long>(g->budgetMs));
        reason = text;
        result = kErrDeadline;
    } else if (error <= kErrNoAnswer) {
        result = error;  // one of ours already
        if (error == kErrMalformed) {
            reason = "malformed answer: no answer element of the operation";
        } else if (error == kErrNoAnswer) {
            reason = "no answer (time-out or connection closed)";
        }
    } else if (error == 401 || ((error == SOAP_CLI_FAULT || error == SOAP_SVR_FAULT || error == SOAP_FAULT) &&
                                soap != nullptr && NotAuthorizedFault(soap))) {
        reason = "the camera demands a login";
        result = kErrNotAuthorized;
    } else if (error == SOAP_OCCURS) {
        // Bounds are not checked otherwise (the stack reads leniently): the
        // item bound was hit.
        std::snprintf(text, sizeof text, "answer with more than %zu items in one list refused", kMaxAnswerItems);
        reason = text;
        result = kErrTooLarge;
    } else if (error == SOAP_EOF && soap != nullptr && WholeAnswer(soap, g)) {
        reason = "malformed answer: the whole answer is no complete XML";
        result = kErrMalformed;
    } else if (error == SOAP_EOF) {
        reason = "no answer (time-out or connection closed)";
        result = kErrNoAnswer;
    } else if ((soap_xml_error_check(error) || error == SOAP_NO_DATA || (error >= 200 && error < 300)) &&
               soap != nullptr && g != nullptr &&
               !WholeAnswer(soap, g) && (g->cutOff || g->peerClosed)) {
        reason = "no answer (time-out or connection closed)";
        result = kErrNoAnswer;
    } else if (soap_xml_error_check(error) || error == SOAP_NO_DATA || (error >= 200 && error < 300)) {
        std::snprintf(text, sizeof text, "malformed answer (SOAP stack error %d)", error);
        reason = text;
        result = kErrMalformed;
    } else if (error == SOAP_CLI_FAULT || error == SOAP_SVR_FAULT || error == SOAP_FAULT) {
        const char* s = soap != nullptr ? soap_fault_string(soap) : nullptr;
        reason = "SOAP fault: " + Printable(s != nullptr ? s : "");
    } else if (error == SOAP_MUSTUNDERSTAND) {
        reason = "answer with a header it must understand and does not";
    } else if (error == SOAP_TCP_ERROR) {
        reason = "no connection";
    } else if (error >= 300 && error < 600) {
        std::snprintf(text, sizeof text, "HTTP error status %d", error);
        reason = text;
    }
    if (why != nullptr) {
        *why = reason;
    }
    return result;
}

// ---- the call -----------------------------------------------------------------------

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

bool Call::AcceptUrl(const char* url)
{
    if (url == nullptr || *url == '\0') {
        Refuse("[%s] Param [devserviceurl] is null or empty\n");
        return false;
    }
    std::string why;
    if (!ParseEndpoint(url, &endpoint_, &why)) {
        DebugOut("[%s] Param [devserviceurl] %s refused: %s\n", tag_, Printable(url).c_str(), why.c_str());
        return false;
    }
    return true;
}

struct soap* Call::Open(int timeoutSec)
{
    if (!haveDeadline_) {
        deadline_ = DefaultDeadline(timeoutSec);
        haveDeadline_ = true;
    }
    soap_ = NewContext(table_, timeoutSec, deadline_);
    return soap_;
}

struct soap* Call::Reopen(int timeoutSec)
{
    FreeContext(soap_);
    soap_ = nullptr;
    return Open(timeoutSec);
}

int Call::Result(int error)
{
    std::string why;
    const int r = Outcome(soap_, error, &why);
    if (r != SOAP_OK) {
        why_ = why;
    }
    return r;
}

int Call::Lacks(const char* what)
{
    why_ = std::string("malformed answer: ") + what;
    return kErrMalformed;
}

int Call::Finish(int error)
{
    if (error == SOAP_OK) {
        return SOAP_OK;
    }
    if (error > 0 || error == SOAP_EOF) {
        error = Result(error);  // a request's own number, not looked at yet
    }
    if (lines_) {
        if (!why_.empty()) {
            DebugOut("[%s] %s: %s\n", tag_, name_, why_.c_str());
        }
        DebugOut("[%s] %s error[%d]\n", tag_, name_, error);
    }
    return error;
}

}  // namespace onvif
