// The XML reader: namespaces, references and the documents it must refuse.
#include <gtest/gtest.h>

#include <string>

#include "wsd_xml.h"

namespace {

using wsd::ParseXml;
using wsd::XmlDocument;

TEST(WsdXml, ResolvesNamespacesReferencesAndSections) {
  const std::string doc =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- lead -->\n"
      "<e:Env xmlns:e='urn:env' xmlns='urn:default' e:flag=\"a&amp;b\">"
      "<item>x &lt;&#65;&#x42;&gt; <![CDATA[<raw&>]]><?pi skip?><!-- c -->y</item>"
      "<inner xmlns='urn:other'><e:deep/></inner>"
      "</e:Env >\n";
  XmlDocument d;
  std::string error;
  ASSERT_TRUE(ParseXml(doc.data(), doc.size(), &d, &error)) << error;
  const wsd::XmlElement& root = *d.root;
  EXPECT_EQ(root.ns, "urn:env");
  EXPECT_EQ(root.local, "Env");
  ASSERT_EQ(root.attributes.size(), 1u);
  EXPECT_EQ(root.attributes[0].ns, "urn:env");
  EXPECT_EQ(root.attributes[0].value, "a&b");

  const wsd::XmlElement* item = root.Child("urn:default", "item");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text, "x <AB> <raw&>y");
  const wsd::XmlElement* inner = root.Child("urn:other", "inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner->Child("urn:env", "deep"), nullptr);
  EXPECT_EQ(root.Child("urn:default", "inner"), nullptr) << "a redeclared default namespace holds";
}

TEST(WsdXml, RefusesWhatIsNotOneWellFormedDocument) {
  std::string deep;
  for (int i = 0; i < wsd::kMaxDepth + 1; ++i) deep += "<a>";
  for (int i = 0; i < wsd::kMaxDepth + 1; ++i) deep += "</a>";
  std::string many = "<r>";
  for (int i = 0; i < wsd::kMaxElements; ++i) many += "<a/>";
  many += "</r>";

  const struct {
    const char* what;
    std::string doc;
  } cases[] = {
      {"empty", ""},
      {"text only", "hello"},
      {"document type (entity expansion)", "<!DOCTYPE r [<!ENTITY x \"y\">]><r>&x;</r>"},
      {"undeclared element prefix", "<p:r/>"},
      {"undeclared attribute prefix", "<r p:a='1'/>"},
      {"mismatched end tag", "<a><b></a></b>"},
      {"unterminated element", "<a><b/>"},
      {"unterminated comment", "<a><!-- x</a>"},
      {"unterminated CDATA", "<a><![CDATA[x</a>"},
      {"unquoted attribute", "<a b=1/>"},
      {"duplicate attribute", "<a b='1' b='2'/>"},
      {"unknown entity", "<a>&nbsp;</a>"},
      {"reference to NUL", "<a>&#0;</a>"},
      {"reference beyond Unicode", "<a>&#x110000;</a>"},
      {"raw control character", std::string("<a>\x01</a>")},
      {"two roots", "<a/><b/>"},
      {"'<' in an attribute", "<a b='<'/>"},
      {"too deep", deep},
      {"too many elements", many},
  };
  for (const auto& c : cases) {
    XmlDocument d;
    std::string error;
    EXPECT_FALSE(ParseXml(c.doc.data(), c.doc.size(), &d, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(d.root, nullptr) << c.what;
  }
}

}  // namespace
