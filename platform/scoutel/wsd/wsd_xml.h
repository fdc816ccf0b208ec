// A small, strict, namespace-aware XML reader for discovery datagrams.
//
// It reads one document into a tree of elements whose names are resolved to
// (namespace URI, local name). It knows elements, attributes, text, CDATA,
// comments, processing instructions and the five predefined entities plus
// character references. A document type declaration is refused (no entity
// can expand), as are undeclared prefixes, mismatched tags, more than
// kMaxDepth levels and more than kMaxElements elements. Input is bounded by
// its caller (one datagram).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wsd {

struct XmlAttribute {
  std::string ns;     // namespace URI; empty for an unprefixed attribute
  std::string local;  // local name
  std::string value;  // with entities and references replaced
};

struct XmlElement {
  std::string ns;     // namespace URI ("" when none is in scope)
  std::string local;  // local name
  std::vector<XmlAttribute> attributes;
  std::vector<std::unique_ptr<XmlElement>> children;
  std::string text;  // the element's own character data, concatenated
  // Prefix declarations made on this element ("" is the default namespace).
  std::vector<std::pair<std::string, std::string>> declarations;
  const XmlElement* parent = nullptr;

  // The first child with this namespace and local name, or null.
  const XmlElement* Child(const std::string& ns, const std::string& local) const;
  // Every child with this namespace and local name, in document order.
  std::vector<const XmlElement*> Children(const std::string& ns, const std::string& local) const;
  // The namespace URI bound to `prefix` here (walking up); false when unbound.
  bool LookupPrefix(const std::string& prefix, std::string* uri) const;
  // The text with leading and trailing XML white space removed.
  std::string TrimmedText() const;
};

struct XmlDocument {
  std::unique_ptr<XmlElement> root;
};

constexpr int kMaxDepth = 32;
constexpr int kMaxElements = 4096;

// Parses `data`. On failure returns false and says why in `error` (with the
// byte offset where reading stopped).
bool ParseXml(const char* data, size_t size, XmlDocument* doc, std::string* error);

// Escapes text for element content or an attribute value.
std::string XmlEscape(const std::string& text);

// Splits a white-space separated list (the XML list type) into its items.
std::vector<std::string> SplitXmlList(const std::string& text);

}  // namespace wsd
