// Fuzz target: the answer judge against the SOAP stack it guards.
//
// A body is framed as an HTTP answer and read twice: once through the
// judge (soapwire::AnswerReader, as every call of ours reads it), the stack
// parsing what the judge hands on; once by the stack alone, from the body
// as it came (as the stack read answers before there was a judge). The
// stack's own reading is the oracle:
//  - an answer the judge lets through is parsed by the stack within the
//    judge's bounds: no element with more attributes, no more elements
//    than the judge counted (the stack sees nothing the judge did not), no
//    deeper nesting, no more namespace declarations in force;
//  - the judge refuses nothing the stack reads within the bounds. An
//    answer refused for a bound breaks that bound in the stack's own
//    reading (elements, attributes, depth, declarations in force; a text or
//    a tag beyond its bound needs a body longer than the bound), or is one
//    the stack cannot parse, or holds elements the stack reads as an
//    element's text (mixed content) or passes over unread. An answer
//    refused as malformed that the stack reads holds what XML forbids
//    (markup in an attribute value,
//    "--" in a comment, tags that do not match, an element left open, an
//    instruction, a document type, a NUL or a UTF-16 byte order mark, which
//    turn the parser to UTF-16), never one of the forms cameras send and
//    the stack always read: white space or a byte order mark before the
//    declaration, bytes after the root element's end, control characters in
//    a text;
//  - the stack's parse of what the judge let through takes no longer than
//    a plain parse of its size (a generous bound of CPU time per byte).
//
// The stack's reading is a walk over every element of the Body (header
// read by the bindings), counting elements, each element's attributes and
// depth, and the declarations in force.
//
// Input: flags byte (bit 0-1 framing: length, chunks, close; bit 2 a 500
// status), then the body.
#include <expat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "OnvifCall.h"
#include "answer_forms.h"
#include "fuzz_support.h"
#include "soapH.h"
#include "soapwire.h"

namespace {

struct Walked {
    bool parsed = false;  // the stack read the whole message without a fault
    size_t elements = 0;
    size_t maxAttributes = 0;
    size_t maxDepth = 0;
    size_t maxNamespaces = 0;       // in force at once
    size_t maxNamespaceBytes = 0;   // their prefixes and names, as the judge counts them
    bool markupAsText = false;  // elements inside an element's text, read as its text
};

// The plain answer, handed to the stack in the pieces a receive hook gives.
struct Feed {
    std::string plain;
    size_t at = 0;
};

size_t FromMemory(struct soap* soap, char* buf, size_t len)
{
    auto* f = static_cast<Feed*>(soap->user);
    const size_t n = std::min({len, f->plain.size() - f->at, soapwire::kParseSlice});
    std::memcpy(buf, f->plain.data() + f->at, n);
    f->at += n;
    return n;
}

// Every element below the current one, as the stack reads them. Where an
// element holds text, the stack reads the rest of its content as text,
// markup and all (mixed content): the elements in it are never elements to
// the stack, and the walk notes that it saw markup it did not count.
size_t InForce(const struct soap* soap)
{
    size_t n = 0;
    for (const struct soap_nlist* d = soap->nlist; d != nullptr; d = d->next) {
        ++n;
    }
    return n;
}

bool Walk(struct soap* soap, Walked* w, int depth)
{
    for (;;) {
        if (soap_peek_element(soap) != SOAP_OK) {
            if (soap->error != SOAP_NO_TAG) {
                return false;
            }
            soap->error = SOAP_OK;
            const char* text = soap_string_in(soap, 1, -1, -1, nullptr);
            if (text == nullptr) {
                return false;
            }
            if (std::strchr(text, '<') != nullptr) {
                w->markupAsText = true;
            }
            return true;  // the parent's end comes
        }
        ++w->elements;
        // Its namespace declarations are among its attributes, to the stack
        // as to the judge.
        size_t attributes = 0;
        for (const struct soap_attribute* a = soap->attributes; a != nullptr; a = a->next) {
            if (a->visible) {
                ++attributes;
            }
        }
        w->maxAttributes = std::max(w->maxAttributes, attributes);
        if (soap_element_begin_in(soap, nullptr, 1, nullptr) != SOAP_OK) {
            return false;
        }
        // The Envelope and Body are read by the bindings: two levels above.
        w->maxDepth = std::max(w->maxDepth, static_cast<size_t>(depth) + 3);
        size_t inForce = InForce(soap), bytes = 0;
        for (const struct soap_nlist* n = soap->nlist; n != nullptr; n = n->next) {
            const char* uri = n->ns;
            if (uri == nullptr && n->index >= 0 && soap->local_namespaces != nullptr) {
                uri = soap->local_namespaces[n->index].ns;
            }
            bytes += std::strlen("xmlns:") + std::strlen(n->id) + (uri != nullptr ? std::strlen(uri) : 0);
        }
        w->maxNamespaces = std::max(w->maxNamespaces, inForce);
        w->maxNamespaceBytes = std::max(w->maxNamespaceBytes, bytes);
        if (soap->body && (depth > 200 || !Walk(soap, w, depth + 1))) {
            return false;
        }
        soap->error = SOAP_OK;
        if (soap->body && soap_element_end_in(soap, nullptr) != SOAP_OK) {
            return false;
        }
    }
}

Walked StackReads(const std::string& plain)
{
    Walked w;
    struct soap* soap = soap_new1(SOAP_C_UTFSTRING);
    soap_set_namespaces(soap, onvif::kKestrinNamespaces);
    Feed feed{plain, 0};
    soap->user = &feed;
    soap->frecv = FromMemory;
    if (soap_begin_recv(soap) == SOAP_OK && soap_envelope_begin_in(soap) == SOAP_OK &&
        soap_recv_header(soap) == SOAP_OK && soap_body_begin_in(soap) == SOAP_OK) {
        const bool walked = Walk(soap, &w, 0);
        soap->error = SOAP_OK;
        w.parsed = walked && soap_body_end_in(soap) == SOAP_OK && soap_envelope_end_in(soap) == SOAP_OK &&
                   soap_end_recv(soap) == SOAP_OK;
    }
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return w;
}

// The CPU time of this thread: a busy machine's pauses do not count.
int64_t ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string Frame(int framing, int status, const std::string& body)
{
    std::string head = status == 500 ? "HTTP/1.1 500 Internal Server Error\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: application/soap+xml; charset=utf-8\r\n";
    if (framing == 0) {
        return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    if (framing == 1) {
        std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 777) {
            const std::string part = body.substr(at, 777);
            char size[16];
            std::snprintf(size, sizeof size, "%zx;x=\"<!--\"\r\n", part.size());
            out += size + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    }
    return head + "\r\n" + body;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds)
{
    const std::string env = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                            "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body>";
    const std::string end = "</s:Body></s:Envelope>";
    auto flood = [](const char* item, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            char one[64];
            std::snprintf(one, sizeof one, item, i, i);
            out += one;
        }
        return out;
    };
    const std::string floods[] = {flood(" a%d=\"%d\"", 300), flood(" a%d", 300),
                                  flood(" xmlns:n%d=\"urn:%d\"", 300)};
    for (int flags : {0, 1, 2, 4}) {
        auto add = [&](const std::string& body) {
            velko_fuzz::Writer w;
            w.Byte(static_cast<uint8_t>(flags)).Raw(body);
            seeds.Add(w);
        };
        add(env + "<tds:GetDeviceInformationResponse><tds:Manufacturer>Velko</tds:Manufacturer>"
                  "<!-- c --><tds:Model><![CDATA[x]]></tds:Model></tds:GetDeviceInformationResponse>" +
            end);
        for (const std::string& f : floods) {
            // The three tricks around a flooded element, and the flood alone.
            add(env + "<!-- -- ><x:j" + f + "/><!-- -->" + end);
            add(env + "<x:j x=\"<!--\"-->\"" + f + "/>" + end);
            add(env + "<x:j x=\"<?p\"?>\"" + f + "/>" + end);
            add(env + "<x:j" + f + "/>" + end);
        }
        add(env + "<a" + flood(" b%d=\"%d\"", 256) + "/>" + end);
        // What cameras send and the stack always read.
        const std::string info = env + "<tds:GetDeviceInformationResponse><tds:Manufacturer>Vel\x01ko</tds:Manufacturer>"
                                       "</tds:GetDeviceInformationResponse>" + end;
        add("\r\n" + info);
        add(" \xEF\xBB\xBF" + info);
        add("\xEF\xBB\xBF\n" + info);
        add(info + std::string("\0\0\r\n<x", 6));
        add(env + "<a xmlns:p=\"urn:p\"><p:b xmlns:q=\"urn:q\"/><p:b xmlns:q=\"urn:q\"/></a>" + end);
        for (int n : {98, 99}) {
            std::string nested;
            for (int i = 0; i < n; ++i) nested += "<d>";
            for (int i = 0; i < n; ++i) nested += "</d>";
            add(env + nested + end);
        }
        add("--b\r\nContent-Type: application/xop+xml\r\nX: <!--\r\n\r\n" + env + "<x:j" + floods[0] + "/>" + end +
            "\r\n--b--\r\n");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velko_fuzz::Reader in(data, size);
    const uint8_t flags = in.Byte();
    const int framing = (flags & 3) % 3;
    const int status = (flags & 4) != 0 ? 500 : 200;
    const velko_fuzz::Bytes rest = in.Rest();
    const std::string body(rest.begin(), rest.end());
    const std::string wire = Frame(framing, status, body);

    soapwire::AnswerReader judge;
    bool refused = !judge.Take(wire.data(), wire.size());
    if (!refused && framing == 2) {
        refused = !judge.Closed();
    }
    std::string plain(judge.pending(), '\0');
    plain.resize(judge.Give(&plain[0], plain.size()));

    if (!refused) {
        VELKO_FUZZ_CHECK(judge.bodyDone());
        const int64_t bound = 200 + static_cast<int64_t>(body.size() / 64);
        int64_t start = ThreadCpuMs();
        const Walked w = StackReads(plain);
        int64_t ms = ThreadCpuMs() - start;
        if (ms > bound) {
            // Once more: a slow input is slow again, a pause of the
            // sanitizers' own (a quarantine recycled, pages faulted in)
            // is not.
            start = ThreadCpuMs();
            StackReads(plain);
            ms = ThreadCpuMs() - start;
        }
        VELKO_FUZZ_CHECKF(w.maxAttributes <= soapwire::kMaxAttributesPerElement, "stack read %zu attributes on one element",
                          w.maxAttributes);
        VELKO_FUZZ_CHECKF(w.elements <= judge.xml().elements(), "stack read %zu elements, the judge %zu", w.elements,
                          judge.xml().elements());
        VELKO_FUZZ_CHECKF(!w.parsed || w.maxDepth <= soapwire::kMaxDepth, "stack read %zu levels", w.maxDepth);
        VELKO_FUZZ_CHECKF(w.maxNamespaces <= soapwire::kMaxNamespacesInForce,
                          "stack held %zu declarations in force", w.maxNamespaces);
        // A plain parse: well under a millisecond a KiB even in a sanitizer
        // build; the bound only catches costs that grow faster than size.
        VELKO_FUZZ_CHECKF(ms <= bound, "parse took %lld ms of CPU",
                          static_cast<long long>(ms));
        return 0;
    }
    if (judge.refused() != soapwire::AnswerReader::Refusal::kXmlBound &&
        judge.refused() != soapwire::AnswerReader::Refusal::kXmlMalformed) {
        return 0;  // the framing: the other target's
    }
    // The stack alone, on the body as it came.
    const std::string alone = "HTTP/1.1 " + std::to_string(status) +
                              (status == 500 ? " Internal Server Error" : " OK") +
                              "\r\nContent-Type: application/soap+xml; charset=utf-8\r\n\r\n" + body;
    const Walked w = StackReads(alone);
    if (!w.parsed || w.markupAsText) {
        return 0;  // the stack cannot read it, or reads markup as text
    }
    const std::string why = judge.why();
    if (judge.refused() == soapwire::AnswerReader::Refusal::kXmlBound) {
        // Fewer elements walked than the judge had counted (besides the
        // Envelope and the Body): the stack passed over some unread (after
        // a text, after the Body), so its reading has nothing to hold the
        // bound against.
        if (w.elements + 2 < judge.xml().elements()) {
            return 0;
        }
        bool broken = false;
        if (why.find("attributes") != std::string::npos) {
            broken = w.maxAttributes > soapwire::kMaxAttributesPerElement;
        } else if (why.find("more elements") != std::string::npos) {
            broken = w.elements > soapwire::kMaxAnswerElements;
        } else if (why.find("deeper") != std::string::npos) {
            broken = w.maxDepth > soapwire::kMaxDepth;
        } else if (why.find("namespace") != std::string::npos) {
            broken = w.maxNamespaces > soapwire::kMaxNamespacesInForce ||
                     w.maxNamespaceBytes > soapwire::kMaxNamespaceBytesInForce;
        } else if (why.find("text") != std::string::npos) {
            broken = body.size() > soapwire::kMaxTextBytes;
        } else if (why.find("tag, comment") != std::string::npos) {
            broken = body.size() > soapwire::kMaxMarkupBytes;
        }
        VELKO_FUZZ_CHECKF(broken, "refused (%s) while the stack reads %zu elements, at most %zu attributes, %zu levels, "
                          "%zu declarations in force", why.c_str(), w.elements, w.maxAttributes, w.maxDepth,
                          w.maxNamespaces);
        return 0;
    }
    // Malformed, and the stack reads it: never for a form cameras send.
    // Not for what follows the root element's end ...
    VELKO_FUZZ_CHECKF(judge.xml().parserError() != XML_ERROR_JUNK_AFTER_DOC_ELEMENT,
                      "refused (%s), which the stack reads", why.c_str());
    // ... nor for what comes before the declaration or control characters
    // in texts: the same body with those made plain is refused as well.
    const std::string plainForm = answer_forms::Plain(body);
    soapwire::XmlJudge twin;
    const bool twinPasses = twin.Feed(plainForm.data(), plainForm.size()) && twin.Finish();
    VELKO_FUZZ_CHECKF(!twinPasses, "refused (%s), which the stack reads, for a form cameras send", why.c_str());
    return 0;
}
