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
    bom_ = true;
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
    char text[160];
    std::snprintf(text, sizeof text, "XML that is not well-formed (%s) at body byte %lld",
                  XML_ErrorString(XML_GetErrorCode(parser_)),
                  static_cast<long long>(XML_GetCurrentByteIndex(parser_)));
    why_ = text;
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
    j->text_ = 0;
    size_t n = 0;
    for (const char** a = atts; *a != nullptr; a += 2) {
        ++n;
        const char* name = a[0];
        if (std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':') &&
            ++j->namespaces_ > kMaxNamespaceDeclarations) {
            return j->Bound("more namespace declarations than an answer may hold");
        }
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
    --j->depth_;
    j->text_ = 0;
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
    auto* j = static_cast<XmlJudge*>(self);
    if (!j->refused_) {
        j->refused_ = true;
        j->malformed_ = true;
        j->why_ = "a processing instruction";
    }
    XML_StopParser(j->parser_, XML_FALSE);
}

void XmlJudge::OnDoctype(void* self, const char*, const char*, const char*, int)
{
    // No SOAP message may hold one (and the stack refuses it too); its
    // entities are where the costly documents live.
    auto* j = static_cast<XmlJudge*>(self);
    if (!j->refused_) {
        j->refused_ = true;
        j->malformed_ = true;
        j->why_ = "a document type declaration";
    }
    XML_StopParser(j->parser_, XML_FALSE);
}

bool XmlJudge::Feed(const char* data, size_t n)
{
    if (refused_ || n == 0) {
        return !refused_;
    }
    taken_ += n;
    if (finished_) {
        refused_ = true;
        malformed_ = true;
        why_ = "XML that is not well-formed (bytes after the end of the body)";
        return false;
    }
    // A UTF-8 byte order mark before the document is no character of it;
    // the stack skips it too.
    if (bom_) {
        const size_t take = std::min(n, size_t{3} - lead_.size());
        lead_.append(data, take);
        if (std::memcmp(lead_.data(), kBom, lead_.size()) == 0) {
            if (lead_.size() < 3) {
                return true;
            }
            bom_ = false;
            data += take;
            n -= take;
        } else {
            bom_ = false;
            const std::string lead = lead_;
            data += take;
            n -= take;
            taken_ -= lead.size();  // counted once, here
            if (!Feed(lead.data(), lead.size())) {
                return false;
            }
        }
        if (n == 0) {
            return true;
        }
    }
    // Fed in pieces the parser scans at once, so that no piece costs more
    // than a plain one of its size.
    while (n > 0 && !refused_) {
        const size_t piece = std::min(n, kParseSlice);
        fed_ += piece;
        if (XML_Parse(parser_, data, static_cast<int>(piece), XML_FALSE) != XML_STATUS_OK) {
            Malformed();
            break;
        }
        data += piece;
        n -= piece;
        // What the parser holds without an event yet: one piece of markup
        // whose end has not come.
        const XML_Index at = XML_GetCurrentByteIndex(parser_);
        const uint64_t held = fed_ - static_cast<uint64_t>(at < 0 ? 0 : at);
        if (held > kMaxMarkupBytes) {
            refused_ = true;
            why_ = "a tag, comment or instruction longer than an answer may hold";
        }
        judged_ = taken_ - n - held;
    }
    return !refused_;
}

bool XmlJudge::Finish()
{
    if (refused_ || finished_) {
        return !refused_;
    }
    finished_ = true;
    if (bom_ && !lead_.empty()) {
        // Fewer than three bytes, all of a byte order mark's beginning.
        bom_ = false;
        const std::string lead = lead_;
        if (!Feed(lead.data(), lead.size())) {
            return false;
        }
    }
    if (XML_Parse(parser_, nullptr, 0, XML_TRUE) != XML_STATUS_OK) {
        if (elements_ == 0 && XML_GetErrorCode(parser_) == XML_ERROR_NO_ELEMENTS) {
            judged_ = taken_;
            return true;  // no message at all: the stack says so
        }
        Malformed();
    }
    if (!refused_) {
        judged_ = taken_;
    }
    return !refused_;
}

}  // namespace soapwire
