// The judge of a SOAP answer off the wire, in front of the SOAP stack: the
// HTTP framing is taken off and the body is read by a conforming XML parser
// (expat) before the stack sees one byte of it. What the stack then parses
// is one plain head and exactly the bytes expat read and let through: well
// formed XML within the bounds below, so no answer costs the stack more
// than a plain one of its size, and no trick of markup (a comment, a quoted
// value, a MIME part head) can show the stack other elements than the ones
// counted.
//
// Every SOAP client of ours (the device and media libraries, the event
// layer) reads its answers through AnswerReader; nothing here knows gSOAP.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

struct XML_ParserStruct;

namespace soapwire {

// The largest answer taken (HTTP head and body). The biggest real answers
// (profiles, encoder options) are a few KiB.
constexpr size_t kMaxAnswerBytes = 4u << 20;

// What one answer's XML may hold besides its size. The stack's cost grows
// faster than the answer with attributes on one element and with namespace
// declarations in force (each prefix is looked up through those in force);
// real answers hold a few dozen of each at most. Declarations count while
// they are in force: an answer that declares its prefixes on every element
// (some cameras do, thousands of times in a long profile list) holds only
// a handful at once.
constexpr size_t kMaxAttributesPerElement = 256;  // namespace declarations included
constexpr size_t kMaxNamespacesInForce = 1024;
constexpr size_t kMaxNamespaceBytesInForce = 64u << 10;  // their prefixes and names
constexpr size_t kMaxAnswerElements = 200000;
constexpr size_t kMaxDepth = 100;
// The character data of one element between two tags (references expanded).
constexpr size_t kMaxTextBytes = 1u << 20;
// One piece of markup the parser holds until its end comes: a tag with its
// attributes, a comment, a processing instruction. 256 attributes of real
// length fit well; a tag that grows past it is refused there, before its
// attributes could be counted.
constexpr size_t kMaxMarkupBytes = 64u << 10;

// The most body bytes a receive hook hands the stack at once: its deadline
// and cancel are looked at between two such pieces, and the stack's parse
// of one piece of judged XML is short.
constexpr size_t kParseSlice = 4096;

// Reads an answer's XML body as it comes, with expat, and hands on the
// one body that both expat and the stack read. Bounds are strict and form
// is tolerant where cameras are: what the stack always read and cameras
// send is made into XML both parsers read alike, never into two readings.
//  - A UTF-8 byte order mark and white space (or control characters)
//    before the document (before its declaration too) are left out.
//  - Control characters that XML does not allow (0x01-0x08, 0x0B, 0x0C,
//    0x0E-0x1F; some cameras put them in their texts) read as spaces.
//  - Whatever follows the root element's end (white space, the NUL of a C
//    string counted in the length, other bytes) is left out: the answer
//    ended there.
// It refuses at the first byte expat refuses (a comment holding "--", '<'
// in an attribute value, an unclosed or stray tag, ...), at a NUL before
// the root element's end and a UTF-16 byte order mark at the document's
// start (either turns expat to UTF-16, whatever it was told, while the
// stack reads bytes), at a document type declaration or a processing
// instruction (no SOAP message may hold either, and the stack ends an
// instruction elsewhere than XML does), and at the first event that passes
// a bound.
class XmlJudge {
public:
    XmlJudge();
    ~XmlJudge();
    XmlJudge(const XmlJudge&) = delete;
    XmlJudge& operator=(const XmlJudge&) = delete;

    // Feeds the next body bytes as they came; false once the body is
    // refused (and from then on).
    bool Feed(const char* data, size_t n);
    // The body ended: false unless what came is one whole document. A body
    // that held nothing but white space and comments is left to the stack
    // (it finds no message there).
    bool Finish();
    // Appends to out the body as both parsers read it, as far as it is
    // judged whole and not handed out yet: never a byte of a piece of
    // markup (a tag, a comment) still unfinished, so the stack never reads
    // a tag whose attributes were not counted yet. After Finish, the rest.
    void Drain(std::string* out);

    bool refused() const { return refused_; }
    // Refused for what the parser refuses, not for a bound.
    bool malformed() const { return malformed_; }
    // Why ("more attributes on one element than an answer may hold",
    // "malformed XML: ... at body byte N", ...); empty when not refused.
    const char* why() const { return why_.c_str(); }
    // The parser's own error code for a malformed body (XML_ERROR_NONE
    // otherwise).
    int parserError() const { return parserError_; }
    // Where the parser found it, in the body as both parsers read it.
    uint64_t errorByte() const { return errorByte_; }

    size_t elements() const { return elements_; }
    // The most namespace declarations in force at once.
    size_t namespaces() const { return maxNamespaces_; }
    size_t maxAttributes() const { return maxAttributes_; }
    size_t maxDepth() const { return maxDepth_; }

private:
    static void OnStart(void* self, const char* name, const char** atts);
    static void OnEnd(void* self, const char* name);
    static void OnText(void* self, const char* s, int len);
    static void OnDoctype(void* self, const char* name, const char* sysid, const char* pubid, int internal);
    static void OnInstruction(void* self, const char* target, const char* data);
    void Bound(const char* what);
    void Malformed();
    void Refuse(const char* what);
    bool Parse(const char* data, size_t n);

    ::XML_ParserStruct* parser_ = nullptr;
    enum class Front { kBom, kSpace, kDocument };
    Front front_ = Front::kBom;  // what the next bytes may be
    std::string lead_;           // the first bytes, while they may be a byte order mark
    std::string body_;           // fed to the parser and not handed out yet
    uint64_t bodyAt_ = 0;        // the offset of body_'s first byte in what the parser got
    uint64_t fed_ = 0;           // to the parser
    uint64_t judged_ = 0;        // of those, judged whole
    bool ended_ = false;         // the root element ended; judged_ is its end
    size_t elements_ = 0;
    size_t depth_ = 0;
    size_t maxDepth_ = 0;
    size_t text_ = 0;
    size_t maxAttributes_ = 0;
    // Declarations in force: those of each open element, their count and
    // bytes in all.
    struct Declared {
        size_t count, bytes;
    };
    Declared declared_[kMaxDepth + 1] = {};
    size_t namespaces_ = 0;
    size_t namespaceBytes_ = 0;
    size_t maxNamespaces_ = 0;
    bool refused_ = false;
    bool malformed_ = false;
    bool finished_ = false;
    int parserError_ = 0;
    uint64_t errorByte_ = 0;
    std::string why_;
};

// Takes an HTTP answer off the wire as it comes and hands the SOAP stack
// the same answer in one plain form: the final head (interim 1xx heads
// left out) with CRLF line ends and without the headers that frame the
// body, then the body's bytes alone (chunk sizes and extensions, trailers
// and the chunks' line ends taken off), ending where the framing says the
// body ends. Heads with bare LF line ends thus read as their CRLF twins, a
// NUL in a head line reads as a space (as HTTP asks of a recipient that
// keeps the line), and the XML judge reads exactly the bytes the stack
// reads (the body as XmlJudge::Drain gives it), each before the stack does:
// a tag reaches the stack once the judge has read it whole.
//
// Only answers whose body the stack parses (2xx, 400, 500) have it judged
// and handed on; any other status is handed on with its head alone, its
// body read to its end and dropped. A multipart answer (MIME or DIME, which
// no request of ours asks for) and a body in a content coding are refused.
class AnswerReader {
public:
    // The most bytes of heads (interim ones included) and of one chunk
    // line or of the trailers an answer may send.
    static constexpr size_t kHeadMax = 16384;
    static constexpr size_t kLineMax = 4096;

    // Takes the next bytes from the wire; false once the answer is refused
    // (see refused()), and from then on. Bytes after the body's end are
    // not taken.
    bool Take(const char* data, size_t n);
    // The peer closed the connection: the end of a body framed by it. False
    // when that body is refused as it ends (see XmlJudge::Finish).
    bool Closed();
    // Up to len bytes of the plain answer not handed out yet.
    size_t Give(char* buf, size_t len);
    size_t pending() const { return out_.size() - outAt_; }

    bool headDone() const { return state_ >= State::kBodyLength; }
    // The body came whole as its framing says (for a body framed by the
    // connection: the peer closed it).
    bool bodyDone() const { return state_ == State::kDone || (state_ == State::kBodyToClose && closed_); }
    int status() const { return status_; }
    bool chunked() const { return chunked_; }
    // The body is judged and handed to the stack (see above).
    bool bodyJudged() const { return judged_; }

    enum class Refusal { kNone, kHeadTooLong, kBadFraming, kXmlBound, kXmlMalformed, kUnsupported };
    Refusal refused() const { return refusal_; }
    // A refusal for the answer's form (framing, XML, a multipart or coded
    // body), as against one for its size or a bound.
    bool refusedAsMalformed() const
    {
        return refusal_ == Refusal::kBadFraming || refusal_ == Refusal::kXmlMalformed ||
               refusal_ == Refusal::kUnsupported;
    }
    // Why the answer was refused (empty when it was not).
    const char* why() const;
    const XmlJudge& xml() const { return xml_; }

private:
    enum class State {
        kHead, kBodyLength, kBodyToClose, kChunkSize, kChunkData, kChunkEnd, kTrailer, kDone
    };
    bool Refuse(Refusal r);
    bool HeadLine();
    bool Body(const char* data, size_t n);
    bool Done();

    State state_ = State::kHead;
    std::string line_;           // the line being read (head, chunk size, trailer)
    bool sawCr_ = false;         // a chunk's data ended with CR: LF must follow
    size_t headBytes_ = 0;       // of every head so far
    size_t trailerBytes_ = 0;
    std::string head_;           // the head being read, in its plain form
    bool statusLine_ = true;     // the next head line is a status line
    int status_ = 0;
    bool chunked_ = false;
    bool haveLength_ = false;
    bool judged_ = false;
    std::string typeLines_;      // Content-Type and Content-Encoding, for a judged body only
    const char* unsupported_ = nullptr;
    uint64_t left_ = 0;          // body or chunk bytes still to come
    bool closed_ = false;
    std::string out_;
    size_t outAt_ = 0;
    XmlJudge xml_;
    Refusal refusal_ = Refusal::kNone;
};

}  // namespace soapwire
