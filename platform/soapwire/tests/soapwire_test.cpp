// The answer judge: what expat refuses and what passes a bound is refused
// before the stack could read it, in every framing, whatever the pieces
// the wire brings; real answers pass whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soapwire.h"

namespace {

using soapwire::AnswerReader;
using soapwire::XmlJudge;

const std::string kEnvelope =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:GetDeviceInformationResponse>"
    "<tds:Manufacturer>Velko &amp; Co</tds:Manufacturer><!-- a comment -->"
    "<tds:Model><![CDATA[<not markup>]]></tds:Model>"
    "</tds:GetDeviceInformationResponse></s:Body></s:Envelope>";

// An envelope whose answer element holds `inner`.
std::string Wrap(const std::string& inner)
{
    return "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>" + inner +
           "</s:Body></s:Envelope>";
}

enum class Flood { kAttributes, kBare, kNamespaces };

std::string Flooded(Flood kind, int n)
{
    std::string out = "<x:j";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        switch (kind) {
        case Flood::kAttributes: out += " a" + k + "=\"v\""; break;
        case Flood::kBare: out += " a" + k; break;
        case Flood::kNamespaces: out += " xmlns:n" + k + "=\"urn:" + k + "\""; break;
        }
    }
    return out + "/>";
}

// The three ways a lexer of its own was once put out of step with the
// stack, around a flooded element: a comment that holds "--" and ends at
// a later "-->", a comment or an instruction opened inside an attribute
// value.
std::vector<std::pair<std::string, std::string>> Tricks(Flood kind)
{
    const std::string flood = Flooded(kind, 100000);
    const std::string rest = flood.substr(4);  // after "<x:j"
    return {
        {"a comment holding --", Wrap("<!-- -- >" + flood + "<!-- -->")},
        {"a comment in an attribute value", Wrap("<x:j x=\"<!--\"-->\"" + rest)},
        {"an instruction in an attribute value", Wrap("<x:j x=\"<?p\"?>\"" + rest)},
    };
}

// Feeds `body` in pieces of `piece` bytes; returns the bytes fed when it
// was refused, or body.size() + 1 when it passed whole.
size_t Judge(const std::string& body, size_t piece, XmlJudge* j)
{
    for (size_t at = 0; at < body.size(); at += piece) {
        if (!j->Feed(body.data() + at, std::min(piece, body.size() - at))) {
            return std::min(at + piece, body.size());
        }
    }
    return j->Finish() ? body.size() + 1 : body.size();
}

TEST(XmlJudge, TricksAroundFloodsAreRefusedAtTheirFirstBytes)
{
    for (Flood kind : {Flood::kAttributes, Flood::kBare, Flood::kNamespaces}) {
        for (const auto& trick : Tricks(kind)) {
            SCOPED_TRACE(trick.first);
            for (size_t piece : {size_t{1}, size_t{7}, size_t{16384}}) {
                XmlJudge j;
                const size_t at = Judge(trick.second, piece, &j);
                EXPECT_TRUE(j.refused());
                EXPECT_TRUE(j.malformed()) << j.why();
                // Refused within the envelope's first hundred bytes and
                // the piece that brought them.
                EXPECT_LE(at, 150 + piece);
            }
        }
    }
}

TEST(XmlJudge, BoundsRefuseAtTheFirstEventBeyondThem)
{
    std::string deep;
    for (int i = 0; i < 101; ++i) deep += "<d>";
    // Declarations count while they are in force: 250 on each of 17
    // sibling elements are 250 at once, on five nested ones 1,250.
    const std::string decl250 = Flooded(Flood::kNamespaces, 250).substr(4);
    std::string siblingNs, nestedNs;
    for (int i = 0; i < 17; ++i) siblingNs += "<e" + decl250;
    for (int i = 0; i < 5; ++i) nestedNs += "<e" + decl250.substr(0, decl250.size() - 2) + ">";
    for (int i = 0; i < 5; ++i) nestedNs += "</e>";
    // Their bytes in force are bounded too: 16 long names on five levels.
    std::string longNs;
    for (int i = 0; i < 5; ++i) {
        longNs += "<e";
        for (int k = 0; k < 16; ++k) longNs += " xmlns:p" + std::to_string(k) + "=\"urn:" + std::string(1000, 'n') + "\"";
        longNs += ">";
    }
    for (int i = 0; i < 5; ++i) longNs += "</e>";
    struct Case {
        const char* name;
        std::string body;
        bool passes;
        const char* why;
    } cases[] = {
        {"a real answer", kEnvelope, true, ""},
        {"256 attributes", Wrap(Flooded(Flood::kAttributes, 256)), true, ""},
        {"257 attributes", Wrap(Flooded(Flood::kAttributes, 257)), false,
         "more attributes on one element than an answer may hold"},
        {"257 namespace declarations", Wrap(Flooded(Flood::kNamespaces, 257)), false,
         "more attributes on one element than an answer may hold"},
        {"4,250 declarations on 17 siblings", Wrap(siblingNs), true, ""},
        {"1,250 declarations in force", Wrap(nestedNs), false,
         "more namespace declarations in force than an answer may hold"},
        {"80 KiB of declarations in force", Wrap(longNs), false,
         "more namespace declarations in force than an answer may hold"},
        {"101 levels", Wrap(deep), false, "elements nested deeper than an answer may hold"},
        {"a text of 1 MiB and one byte", Wrap("<t>" + std::string((1u << 20) + 1, 'x') + "</t>"), false,
         "a text longer than an answer may hold"},
        {"100,000 attributes", Wrap(Flooded(Flood::kAttributes, 100000)), false,
         "a tag, comment or instruction longer than an answer may hold"},
        {"a comment of 100 KiB", Wrap("<!--" + std::string(100000, 'c') + "-->"), false,
         "a tag, comment or instruction longer than an answer may hold"},
        {"a document type", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false, "a document type declaration"},
        {"a byte order mark", "\xEF\xBB\xBF" + kEnvelope, true, ""},
        // The stack ends an instruction at its first '?', where XML reads on
        // to "?>": the elements between would be the stack's alone.
        {"a processing instruction", Wrap("<?p a?><b/><c/>?>"), false, "a processing instruction"},
        {"no element at all", "  <!-- nothing -->\n", true, ""},
        {"an element left open", "<a><b></b>", false, nullptr},
        {"a NUL in the document", Wrap(std::string("<a>x\0y</a>", 11)), false, "a NUL in the document"},
        // The parser would read these as UTF-16 (whatever it was told),
        // the stack as bytes.
        {"UTF-16 with its byte order mark", std::string("\xFF\xFE<\0a\0/\0>\0", 10), false,
         "a UTF-16 byte order mark"},
        {"big-endian UTF-16 with its mark", std::string("\xFE\xFF\0<\0a\0/\0>", 10), false,
         "a UTF-16 byte order mark"},
        {"UTF-16 without a mark", std::string("<\0a\0/\0>\0", 8), false, "a NUL in the document"},
        {"a space and NULs", std::string("\x01\0\x02\0", 4), false, "a NUL in the document"},
        // Both parsers skip a byte order mark where what they read begins.
        {"white space before the byte order mark", " \xEF\xBB\xBF" + kEnvelope, true, ""},
        {"'<' in an attribute value", "<a x=\"<\"/>", false, nullptr},
        {"a stray end tag", "<a></b>", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t piece : {size_t{1}, size_t{13}, size_t{65536}}) {
            if (piece == 1 && c.body.size() > 20000) continue;
            XmlJudge j;
            const size_t at = Judge(c.body, piece, &j);
            EXPECT_EQ(at > c.body.size(), c.passes) << j.why();
            EXPECT_EQ(!j.refused(), c.passes);
            if (c.why != nullptr) {
                EXPECT_STREQ(j.why(), c.why);
            } else {
                EXPECT_TRUE(j.malformed()) << j.why();
            }
            // A tag is refused at the latest one piece past the markup bound.
            if (std::string(j.why()).find("tag, comment") != std::string::npos) {
                EXPECT_LE(at, 200 + soapwire::kMaxMarkupBytes + soapwire::kParseSlice + piece);
            }
        }
    }
}

struct Read {
    bool refused = false;
    bool done = false;
    std::string plain;
    std::string why;
};

Read ReadAnswer(const std::string& wire, size_t piece, bool close)
{
    AnswerReader r;
    Read out;
    for (size_t at = 0; at < wire.size() && !out.refused; at += piece) {
        out.refused = !r.Take(wire.data() + at, std::min(piece, wire.size() - at));
        std::string s(r.pending(), '\0');
        s.resize(r.Give(&s[0], s.size()));
        out.plain += s;
    }
    if (!out.refused && close) {
        out.refused = !r.Closed();
        std::string s(r.pending(), '\0');
        s.resize(r.Give(&s[0], s.size()));
        out.plain += s;
    }
    out.done = r.bodyDone();
    out.why = r.why();
    return out;
}

std::vector<std::string> Framings(const std::string& status, const std::string& headers, const std::string& body)
{
    std::string chunked;
    for (size_t at = 0; at < body.size(); at += 1000) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", std::min<size_t>(1000, body.size() - at));
        chunked += std::string(size) + ";x=\"<!--\"\r\n" + body.substr(at, 1000) + "\r\n";
    }
    const std::string head = "HTTP/1.1 " + status + "\r\n" + headers;
    return {head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            head + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\nX-T: <!--\r\n\r\n",
            head + "\r\n" + body,
            "HTTP/1.1 100 Continue\n\n" + head + "Content-Length: " + std::to_string(body.size()) + "\n\n" + body};
}

TEST(AnswerReader, TricksAreRefusedInEveryFraming)
{
    for (Flood kind : {Flood::kAttributes, Flood::kBare, Flood::kNamespaces}) {
        for (const auto& trick : Tricks(kind)) {
            SCOPED_TRACE(trick.first);
            for (const std::string& wire : Framings("200 OK", "Content-Type: application/soap+xml\r\n", trick.second)) {
                const Read r = ReadAnswer(wire, 1460, true);
                EXPECT_TRUE(r.refused);
                EXPECT_LT(r.plain.size(), 2000u);  // the parser got the head and a few bytes at most
            }
        }
    }
}

TEST(AnswerReader, HandsTheStackExactlyTheJudgedBody)
{
    const std::string ct = "Content-Type: application/soap+xml; charset=utf-8\r\n";
    for (const std::string& status : {std::string("200 OK"), std::string("500 Internal Server Error"),
                                      std::string("400 Bad Request")}) {
        for (const std::string& wire : Framings(status, ct, kEnvelope)) {
            const Read r = ReadAnswer(wire, 5, true);
            ASSERT_FALSE(r.refused) << r.why;
            EXPECT_TRUE(r.done);
            EXPECT_EQ(r.plain, "HTTP/1.1 " + status + "\r\n" + ct + "\r\n" + kEnvelope);
        }
    }
}

// A tag reaches the stack only once the judge has read it whole: the stack
// never reads a part of a flooded tag that is then refused.
TEST(AnswerReader, ATagIsHandedOnOnlyWhenJudgedWhole)
{
    for (Flood kind : {Flood::kAttributes, Flood::kNamespaces}) {
        for (const std::string& wire : Framings("200 OK", "", Wrap(Flooded(kind, 100000)))) {
            const Read r = ReadAnswer(wire, 1460, true);
            EXPECT_TRUE(r.refused);
            EXPECT_EQ(r.plain.find("<x:j"), std::string::npos) << r.plain.size();
        }
    }
    // A tag that comes a byte at a time is handed on when its '>' came (the
    // line end after the root's end is no part of the answer).
    AnswerReader r;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\n";
    ASSERT_TRUE(r.Take(head.data(), head.size()));
    const std::string body = "<a x=\"1\"><b y='2'/></a>\n";
    std::string seen;
    for (char c : body) {
        ASSERT_TRUE(r.Take(&c, 1));
        std::string s(r.pending(), '\0');
        s.resize(r.Give(&s[0], s.size()));
        seen += s;
        if (c == '"' ) { EXPECT_EQ(seen.find("<a"), std::string::npos); }
    }
    EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), body.substr(0, body.size() - 1));
}

// What the stack always read and cameras send is read: both parsers get
// the same body, in which the quirk is made into XML (or left out).
TEST(AnswerReader, CameraQuirksReachTheStackAsTheOneBodyTheJudgeRead)
{
    const std::string text = "<tds:Manufacturer>Velko &amp; Co</tds:Manufacturer>";
    const size_t at = kEnvelope.find(text);
    std::string control = kEnvelope;
    control.replace(at, text.size(), "<tds:Manufacturer>Vel\x01ko\x1F &amp; Co</tds:Manufacturer>");
    std::string spaced = kEnvelope;
    spaced.replace(at, text.size(), "<tds:Manufacturer>Vel ko  &amp; Co</tds:Manufacturer>");
    const struct {
        const char* name;
        std::string body;
        std::string plain;  // the body the stack gets
    } cases[] = {
        {"a CRLF before the declaration", "\r\n" + kEnvelope, kEnvelope},
        {"a space before the declaration", " " + kEnvelope, kEnvelope},
        {"a control character before the declaration", "\x02\n" + kEnvelope, kEnvelope},
        {"a byte order mark and white space", "\xEF\xBB\xBF\n\t " + kEnvelope, kEnvelope},
        {"a C string's NUL", kEnvelope + std::string(1, '\0'), kEnvelope},
        {"NULs and garbage after the envelope", kEnvelope + std::string("\r\n\0\0<x y=\"<!--\" \xff", 15), kEnvelope},
        {"control characters in a text", control, spaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& wire : Framings("200 OK", "", c.body)) {
            for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
                const Read r = ReadAnswer(wire, piece, true);
                ASSERT_FALSE(r.refused) << r.why;
                EXPECT_TRUE(r.done);
                EXPECT_EQ(r.plain.substr(r.plain.find("\r\n\r\n") + 4), c.plain);
            }
        }
    }
    // A NUL in a head line is a space there: no header hides behind it.
    const Read nul = ReadAnswer(std::string("HTTP/1.1 200 OK\r\nContent-Encoding\0X: gzip\r\n\r\n", 45) + kEnvelope,
                                64, true);
    EXPECT_FALSE(nul.refused) << nul.why;
    EXPECT_EQ(nul.plain, "HTTP/1.1 200 OK\r\nContent-Encoding X: gzip\r\n\r\n" + kEnvelope);
}

TEST(AnswerReader, MultipartAndCodedAnswersAreRefused)
{
    // A MIME part head with "<!--" before the root part: the stack reads
    // the parts, so the body is not the one document judged.
    const std::string mime =
        "--b\r\nContent-Type: application/xop+xml\r\nX-Note: <!--\r\n\r\n" + Tricks(Flood::kAttributes)[0].second +
        "\r\n--b--\r\n";
    struct Case {
        const char* headers;
    } cases[] = {
        {"Content-Type: multipart/related; boundary=b; type=\"application/xop+xml\"\r\n"},
        {"Content-Type: Multipart/Form-Data; boundary=\"b\"\r\n"},
        {"Content-Type: application/dime\r\n"},
        {"Content-Type: application/soap+xml; boundary=b\r\n"},
        {"Content-Type: application/soap+xml\r\nContent-Encoding: gzip\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        for (const std::string& wire : Framings("200 OK", c.headers, mime)) {
            const Read r = ReadAnswer(wire, 100, true);
            EXPECT_TRUE(r.refused);
            EXPECT_TRUE(r.plain.empty());
        }
    }
    const Read identity = ReadAnswer(
        Framings("200 OK", "Content-Encoding: identity\r\n", kEnvelope)[0], 100, true);
    EXPECT_FALSE(identity.refused) << identity.why;
}

TEST(AnswerReader, BodiesTheStackDoesNotParseAreNotHandedOn)
{
    // A login demand or a missing page carries a web page, not XML: the
    // status is the answer, and the stack gets no body to read.
    const std::string page = "<html><body><p>Unauthorized<br></body></html>";
    for (const std::string& wire : Framings("401 Unauthorized", "Content-Type: text/html\r\n", page)) {
        const Read r = ReadAnswer(wire, 9, true);
        EXPECT_FALSE(r.refused) << r.why;
        EXPECT_TRUE(r.done);
        EXPECT_EQ(r.plain, "HTTP/1.1 401 Unauthorized\r\n\r\n");
    }
}

TEST(AnswerReader, AWholeBodyMustBeAWholeDocument)
{
    const std::string cut = kEnvelope.substr(0, kEnvelope.size() - 5);
    for (const std::string& wire : Framings("200 OK", "", cut)) {
        const Read r = ReadAnswer(wire, 64, true);
        EXPECT_TRUE(r.refused);
        EXPECT_NE(r.why.find("not well-formed"), std::string::npos) << r.why;
    }
    // A body that ends in white space the parser holds (a CR) is whole when
    // the connection's close ends it; what follows the root is left out.
    const Read tail = ReadAnswer("HTTP/1.1 200 OK\r\n\r\n" + kEnvelope + "\r", 64, true);
    EXPECT_FALSE(tail.refused) << tail.why;
    EXPECT_EQ(tail.plain, "HTTP/1.1 200 OK\r\n\r\n" + kEnvelope);
    // An empty body is left to the stack (it finds no message).
    const Read empty = ReadAnswer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 64, true);
    EXPECT_FALSE(empty.refused);
    EXPECT_TRUE(empty.done);
}

}  // namespace
