#include "wsd_xml.h"

#include <cstdio>
#include <cstring>

namespace wsd {

namespace {

const char kXmlNs[] = "http://www.w3.org/XML/1998/namespace";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

void AppendUtf8(unsigned long cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct RawAttribute {
  std::string qname;
  std::string value;
};

class Parser {
 public:
  Parser(const char* data, size_t size) : p_(data), size_(size) {}

  bool Run(XmlDocument* doc, std::string* error) {
    bool ok = Document(doc);
    if (!ok && error != nullptr) {
      char where[48];
      std::snprintf(where, sizeof where, " (at byte %zu)", pos_);
      *error = error_ + where;
    }
    return ok;
  }

 private:
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool AtEnd() const { return pos_ >= size_; }
  bool Starts(const char* s) const {
    size_t n = std::strlen(s);
    return size_ - pos_ >= n && std::memcmp(p_ + pos_, s, n) == 0;
  }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(p_[pos_])) ++pos_;
  }
  // Skips to just past `end`; false when it never comes.
  bool SkipPast(const char* end) {
    size_t n = std::strlen(end);
    while (size_ - pos_ >= n) {
      if (std::memcmp(p_ + pos_, end, n) == 0) {
        pos_ += n;
        return true;
      }
      ++pos_;
    }
    pos_ = size_;
    return false;
  }

  bool Document(XmlDocument* doc) {
    for (size_t i = 0; i < size_; ++i) {
      unsigned char c = static_cast<unsigned char>(p_[i]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        pos_ = i;
        return Fail("control character");
      }
    }
    if (Starts("\xEF\xBB\xBF")) pos_ += 3;
    if (!Misc()) return false;
    if (AtEnd() || p_[pos_] != '<') return Fail("no root element");
    auto root = std::make_unique<XmlElement>();
    if (!Element(root.get(), nullptr, 1)) return false;
    if (!Misc()) return false;
    if (!AtEnd()) return Fail("content after the root element");
    doc->root = std::move(root);
    return true;
  }

  // White space, comments and processing instructions between markup.
  bool Misc() {
    for (;;) {
      SkipSpace();
      if (Starts("<!--")) {
        if (!SkipPast("-->")) return Fail("unterminated comment");
      } else if (Starts("<?")) {
        if (!SkipPast("?>")) return Fail("unterminated processing instruction");
      } else if (Starts("<!")) {
        return Fail("document type declarations are not accepted");
      } else {
        return true;
      }
    }
  }

  bool Name(std::string* out) {
    size_t start = pos_;
    if (AtEnd() || !IsNameStart(static_cast<unsigned char>(p_[pos_]))) return Fail("bad name");
    while (!AtEnd() && IsNameChar(static_cast<unsigned char>(p_[pos_]))) ++pos_;
    out->assign(p_ + start, pos_ - start);
    return true;
  }

  // Reads a reference after '&' into out.
  bool Reference(std::string* out) {
    size_t semi = pos_;
    while (semi < size_ && semi - pos_ < 12 && p_[semi] != ';') ++semi;
    if (semi >= size_ || p_[semi] != ';') return Fail("bad reference");
    std::string name(p_ + pos_, semi - pos_);
    pos_ = semi + 1;
    if (name == "lt") {
      out->push_back('<');
    } else if (name == "gt") {
      out->push_back('>');
    } else if (name == "amp") {
      out->push_back('&');
    } else if (name == "quot") {
      out->push_back('"');
    } else if (name == "apos") {
      out->push_back('\'');
    } else if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x';
      const char* digits = name.c_str() + (hex ? 2 : 1);
      if (*digits == '\0') return Fail("bad character reference");
      unsigned long cp = 0;
      for (const char* d = digits; *d != '\0'; ++d) {
        int v;
        if (*d >= '0' && *d <= '9') {
          v = *d - '0';
        } else if (hex && *d >= 'a' && *d <= 'f') {
          v = *d - 'a' + 10;
        } else if (hex && *d >= 'A' && *d <= 'F') {
          v = *d - 'A' + 10;
        } else {
          return Fail("bad character reference");
        }
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(v);
        if (cp > 0x10FFFF) return Fail("bad character reference");
      }
      bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp < 0xD800) ||
                     (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
      if (!allowed) return Fail("bad character reference");
      AppendUtf8(cp, out);
    } else {
      return Fail("unknown entity");
    }
    return true;
  }

  bool AttributeValue(std::string* out) {
    if (AtEnd() || (p_[pos_] != '"' && p_[pos_] != '\'')) return Fail("attribute value not quoted");
    char quote = p_[pos_++];
    for (;;) {
      if (AtEnd()) return Fail("unterminated attribute value");
      char c = p_[pos_];
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '<') return Fail("'<' in attribute value");
      if (c == '&') {
        ++pos_;
        if (!Reference(out)) return false;
      } else {
        out->push_back(c);
        ++pos_;
      }
    }
  }

  // Splits a qualified name; false for an empty prefix or local part.
  static bool SplitQName(const std::string& qname, std::string* prefix, std::string* local) {
    size_t colon = qname.find(':');
    if (colon == std::string::npos) {
      prefix->clear();
      *local = qname;
      return true;
    }
    if (colon == 0 || colon + 1 == qname.size() || qname.find(':', colon + 1) != std::string::npos) {
      return false;
    }
    *prefix = qname.substr(0, colon);
    *local = qname.substr(colon + 1);
    return true;
  }

  bool Element(XmlElement* el, const XmlElement* parent, int depth) {
    if (depth > kMaxDepth) return Fail("nested too deeply");
    if (++elements_ > kMaxElements) return Fail("too many elements");
    el->parent = parent;
    ++pos_;  // '<'
    std::string qname;
    if (!Name(&qname)) return false;

    std::vector<RawAttribute> raw;
    bool empty = false;
    for (;;) {
      size_t before = pos_;
      SkipSpace();
      if (AtEnd()) return Fail("unterminated start tag");
      if (Starts("/>")) {
        pos_ += 2;
        empty = true;
        break;
      }
      if (p_[pos_] == '>') {
        ++pos_;
        break;
      }
      if (pos_ == before) return Fail("attributes need white space between them");
      RawAttribute a;
      if (!Name(&a.qname)) return false;
      SkipSpace();
      if (AtEnd() || p_[pos_] != '=') return Fail("attribute without '='");
      ++pos_;
      SkipSpace();
      if (!AttributeValue(&a.value)) return false;
      for (const RawAttribute& other : raw) {
        if (other.qname == a.qname) return Fail("duplicate attribute");
      }
      raw.push_back(std::move(a));
    }

    // Namespace declarations first: they hold for the element's own name and
    // attributes.
    for (const RawAttribute& a : raw) {
      if (a.qname == "xmlns") {
        el->declarations.emplace_back("", a.value);
      } else if (a.qname.compare(0, 6, "xmlns:") == 0) {
        std::string prefix = a.qname.substr(6);
        if (prefix.empty() || prefix.find(':') != std::string::npos) return Fail("bad namespace declaration");
        if (a.value.empty()) return Fail("empty namespace for a prefix");
        el->declarations.emplace_back(prefix, a.value);
      }
    }
    std::string prefix;
    if (!SplitQName(qname, &prefix, &el->local)) return Fail("bad element name");
    if (!el->LookupPrefix(prefix, &el->ns)) {
      if (!prefix.empty()) return Fail("undeclared prefix");
      el->ns.clear();
    }
    for (RawAttribute& a : raw) {
      if (a.qname == "xmlns" || a.qname.compare(0, 6, "xmlns:") == 0) continue;
      XmlAttribute out;
      std::string aprefix;
      if (!SplitQName(a.qname, &aprefix, &out.local)) return Fail("bad attribute name");
      if (!aprefix.empty() && !el->LookupPrefix(aprefix, &out.ns)) return Fail("undeclared prefix");
      out.value = std::move(a.value);
      el->attributes.push_back(std::move(out));
    }
    if (empty) return true;

    // Content up to the matching end tag.
    for (;;) {
      if (AtEnd()) return Fail("unterminated element");
      char c = p_[pos_];
      if (c == '<') {
        if (Starts("</")) {
          pos_ += 2;
          std::string end;
          if (!Name(&end)) return false;
          if (end != qname) return Fail("mismatched end tag");
          SkipSpace();
          if (AtEnd() || p_[pos_] != '>') return Fail("unterminated end tag");
          ++pos_;
          return true;
        }
        if (Starts("<!--")) {
          if (!SkipPast("-->")) return Fail("unterminated comment");
        } else if (Starts("<![CDATA[")) {
          pos_ += 9;
          size_t start = pos_;
          if (!SkipPast("]]>")) return Fail("unterminated CDATA section");
          el->text.append(p_ + start, pos_ - 3 - start);
        } else if (Starts("<?")) {
          if (!SkipPast("?>")) return Fail("unterminated processing instruction");
        } else if (Starts("<!")) {
          return Fail("declaration inside an element");
        } else {
          auto child = std::make_unique<XmlElement>();
          if (!Element(child.get(), el, depth + 1)) return false;
          el->children.push_back(std::move(child));
        }
      } else if (c == '&') {
        ++pos_;
        if (!Reference(&el->text)) return false;
      } else {
        el->text.push_back(c);
        ++pos_;
      }
    }
  }

  const char* p_;
  size_t size_;
  size_t pos_ = 0;
  int elements_ = 0;
  std::string error_;
};

}  // namespace

const XmlElement* XmlElement::Child(const std::string& ns_uri, const std::string& name) const {
  for (const auto& c : children) {
    if (c->local == name && c->ns == ns_uri) return c.get();
  }
  return nullptr;
}

std::vector<const XmlElement*> XmlElement::Children(const std::string& ns_uri,
                                                    const std::string& name) const {
  std::vector<const XmlElement*> out;
  for (const auto& c : children) {
    if (c->local == name && c->ns == ns_uri) out.push_back(c.get());
  }
  return out;
}

bool XmlElement::LookupPrefix(const std::string& prefix, std::string* uri) const {
  if (prefix == "xml") {
    *uri = kXmlNs;
    return true;
  }
  for (const XmlElement* e = this; e != nullptr; e = e->parent) {
    for (auto it = e->declarations.rbegin(); it != e->declarations.rend(); ++it) {
      if (it->first == prefix) {
        *uri = it->second;
        return true;
      }
    }
  }
  return false;
}

std::string XmlElement::TrimmedText() const {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  return text.substr(b, e - b);
}

bool ParseXml(const char* data, size_t size, XmlDocument* doc, std::string* error) {
  Parser parser(data, size);
  return parser.Run(doc, error);
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::vector<std::string> SplitXmlList(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) items.push_back(text.substr(start, i - start));
  }
  return items;
}

}  // namespace wsd
