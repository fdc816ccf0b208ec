#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "soapwire.h"

namespace soapwire {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

}  // namespace

XmlJudge::XmlJudge()
{
    // Every byte is a character in Latin-1: the parser judges the markup
    // whatever the texts' encoding (the stack passes texts on as bytes),
    // and an encoding the answer declares changes nothing.
    parser_ = XML_ParserCreate("ISO-8859-1");
    if (parser_ == nullptr) {
        refused_ = true;
        why_ = "out of memory";
        return;
    }
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlJudge::OnStart, &XmlJudge::OnEnd);
    XML_SetCharacterDataHandler(parser_, &XmlJudge::OnText);
    XML_SetStartDoctypeDeclHandler(parser_, &XmlJudge::OnDoctype);
    XML_SetProcessingInstructionHandler(parser_, &XmlJudge::OnInstruction);
}

XmlJudge::~XmlJudge()
{
    if (parser_ != nullptr) {
        XML_ParserFree(parser_);
    }
}

void XmlJudge::Bound(const char* what)
{
    if (!refused_) {
        refused_ = true;
        why_ = what;
    }
    XML_StopParser(parser_, XML_FALSE);
}

void XmlJudge::Malformed()
{
    if (refused_) {
        return;
    }
    refused_ = true;
    malformed_ = true;
    parserError_ = static_cast<int>(XML_GetErrorCode(parser_));
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    errorByte_ = at < 0 ? 0 : static_cast<uint64_t>(at);
    char text[160];
    std::snprintf(text, sizeof text, "XML that is not well-formed (%s) at body byte %lld",
                  XML_ErrorString(XML_GetErrorCode(parser_)),
                  static_cast<long long>(errorByte_));
    why_ = text;
}

void XmlJudge::Refuse(const char* what)
{
    if (!refused_) {
        refused_ = true;
        malformed_ = true;
        why_ = what;
    }
    XML_StopParser(parser_, XML_FALSE);
}

void XmlJudge::OnStart(void* self, const char*, const char** atts)
{
    auto* j = static_cast<XmlJudge*>(self);
    if (++j->elements_ > kMaxAnswerElements) {
        return j->Bound("more elements than an answer may hold");
    }
    if (++j->depth_ > kMaxDepth) {
        return j->Bound("elements nested deeper than an answer may hold");
    }
    j->maxDepth_ = std::max(j->maxDepth_, j->depth_);
    j->text_ = 0;
    size_t n = 0;
    Declared& here = j->declared_[j->depth_];
    here = Declared{0, 0};
    for (const char** a = atts; *a != nullptr; a += 2) {
        ++n;
        const char* name = a[0];
        if (std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':')) {
            ++here.count;
            here.bytes += std::strlen(name) + std::strlen(a[1]);
        }
    }
    j->namespaces_ += here.count;
    j->namespaceBytes_ += here.bytes;
    j->maxNamespaces_ = std::max(j->maxNamespaces_, j->namespaces_);
    if (j->namespaces_ > kMaxNamespacesInForce || j->namespaceBytes_ > kMaxNamespaceBytesInForce) {
        return j->Bound("more namespace declarations in force than an answer may hold");
    }
    if (n > j->maxAttributes_) {
        j->maxAttributes_ = n;
    }
    if (n > kMaxAttributesPerElement) {
        return j->Bound("more attributes on one element than an answer may hold");
    }
}

void XmlJudge::OnEnd(void* self, const char*)
{
    auto* j = static_cast<XmlJudge*>(self);
    const Declared& here = j->declared_[j->depth_];
    j->namespaces_ -= here.count;
    j->namespaceBytes_ -= here.bytes;
    --j->depth_;
    j->text_ = 0;
    if (j->depth_ == 0) {
        // The root's end: the answer ends after its last byte, and nothing
        // after it is read.
        j->ended_ = true;
        j->judged_ = static_cast<uint64_t>(XML_GetCurrentByteIndex(j->parser_)) +
                     static_cast<uint64_t>(XML_GetCurrentByteCount(j->parser_));
        XML_StopParser(j->parser_, XML_FALSE);
    }
}

void XmlJudge::OnText(void* self, const char*, int len)
{
    auto* j = static_cast<XmlJudge*>(self);
    j->text_ += static_cast<size_t>(len);
    if (j->text_ > kMaxTextBytes) {
        j->Bound("a text longer than an answer may hold");
    }
}

void XmlJudge::OnInstruction(void* self, const char*, const char*)
{
    // No SOAP message may hold one, and the stack ends one at another
    // place than XML does: what follows would be read otherwise.
    static_cast<XmlJudge*>(self)->Refuse("a processing instruction");
}

void XmlJudge::OnDoctype(void* self, const char*, const char*, const char*, int)
{
    // No SOAP message may hold one (and the stack refuses it too); its
    // entities are where the costly documents live.
    static_cast<XmlJudge*>(self)->Refuse("a document type declaration");
}

namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A control character XML does not allow, which the stack reads as it is.
bool Control(unsigned char c)
{
    return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F);
}

}  // namespace

// The document's bytes as both parsers get them, in pieces the parser
// scans at once, so that no piece costs more than a plain one of its size.
bool XmlJudge::Parse(const char* data, size_t n)
{
    if (front_ == Front::kSpace) {
        while (n > 0 && (Blank(*data) || Control(static_cast<unsigned char>(*data)))) {
            ++data;
            --n;
        }
        if (n == 0) {
            return true;
        }
        front_ = Front::kDocument;
        // The parser takes a document that begins with a UTF-16 byte order
        // mark as UTF-16 whatever encoding it was told, where the stack
        // reads bytes: no SOAP answer begins so.
        if (static_cast<unsigned char>(*data) == 0xFE || static_cast<unsigned char>(*data) == 0xFF) {
            Refuse("a UTF-16 byte order mark");
            return false;
        }
    }
    while (n > 0 && !refused_ && !ended_) {
        size_t piece = std::min(n, kParseSlice);
        // A NUL ends the document for the stack and, among its first
        // bytes, makes the parser read UTF-16: one before the root's end is
        // refused (after it, it is no part of the answer).
        const void* nul = std::memchr(data, '\0', piece);
        const bool stop = nul != nullptr;
        if (stop) {
            piece = static_cast<size_t>(static_cast<const char*>(nul) - data);
        }
        const size_t start = body_.size();
        body_.append(data, piece);
        for (size_t k = start; k < body_.size(); ++k) {
            if (Control(static_cast<unsigned char>(body_[k]))) {
                body_[k] = ' ';
            }
        }
        fed_ += piece;
        const XML_Status status = XML_Parse(parser_, body_.data() + start, static_cast<int>(piece), XML_FALSE);
        data += piece;
        n -= piece;
        if (ended_) {
            // What came after the root's end is no part of the answer.
            body_.resize(static_cast<size_t>(judged_ - bodyAt_));
            return !refused_;
        }
        if (status != XML_STATUS_OK) {
            Malformed();
            break;
        }
        if (stop) {
            Refuse("a NUL in the document");
            break;
        }
        // What the parser holds without an event yet: one piece of markup
        // whose end has not come.
        const XML_Index at = XML_GetCurrentByteIndex(parser_);
        const uint64_t held = fed_ - static_cast<uint64_t>(at < 0 ? 0 : at);
        if (held > kMaxMarkupBytes) {
            refused_ = true;
            why_ = "a tag, comment or instruction longer than an answer may hold";
        }
        judged_ = fed_ - held;
    }
    return !refused_;
}

bool XmlJudge::Feed(const char* data, size_t n)
{
    if (refused_ || n == 0 || ended_) {
        return !refused_;
    }
    if (finished_) {
        refused_ = true;
        malformed_ = true;
        why_ = "XML that is not well-formed (bytes after the end of the body)";
        return false;
    }
    // A UTF-8 byte order mark before the document is no character of it;
    // the stack skips it too.
    if (front_ == Front::kBom) {
        const size_t take = std::min(n, size_t{3} - lead_.size());
        lead_.append(data, take);
        data += take;
        n -= take;
        if (std::memcmp(lead_.data(), kBom, lead_.size()) == 0) {
            if (lead_.size() < 3) {
                return true;
            }
            front_ = Front::kSpace;
        } else {
            front_ = Front::kSpace;
            if (!Parse(lead_.data(), lead_.size())) {
                return false;
            }
        }
    }
    return Parse(data, n);
}

bool XmlJudge::Finish()
{
    if (refused_ || finished_) {
        return !refused_;
    }
    if (front_ == Front::kBom && !lead_.empty()) {
        // Fewer than three bytes, all of a byte order mark's beginning.
        front_ = Front::kSpace;
        if (!Parse(lead_.data(), lead_.size())) {
            return false;
        }
    }
    finished_ = true;
    if (ended_) {
        return true;
    }
    if (XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
        if (elements_ == 0 && XML_GetErrorCode(parser_) == XML_ERROR_NO_ELEMENTS) {
            judged_ = fed_;
            return true;  // no message at all: the stack says so
        }
        Malformed();
    }
    if (!refused_) {
        judged_ = fed_;
    }
    return !refused_;
}

void XmlJudge::Drain(std::string* out)
{
    const size_t n = static_cast<size_t>(std::min<uint64_t>(judged_ - std::min(judged_, bodyAt_), body_.size()));
    out->append(body_, 0, n);
    body_.erase(0, n);
    bodyAt_ += n;
}

}  // namespace soapwire
