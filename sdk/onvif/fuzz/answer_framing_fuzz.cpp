// Fuzz target: the answer reader's judge against the body the parser reads.
//
// An XML body is framed as servers frame answers (Content-Length, chunks of
// any sizes with any extensions and trailers, the connection's close, an
// interim head first, more header lines, CRLF or bare LF line ends) and fed
// to the reader in the pieces a socket's reads would give. Checked:
//  - the verdict on the framed answer is the verdict of the XML judge on
//    the body alone (framing never counts, nor hides anything);
//  - an answer not refused hands the parser a plain head and exactly the
//    body the judge alone hands on (the body as both parsers read it),
//    whole by its framing;
//  - the head with bare LF line ends reads as its CRLF twin, byte for byte;
//  - a refusal comes no later than the body byte that passes a bound (or
//    with the body's end, for a body that is no whole document); the
//    parser got a part of that body at most.
//
// Input: flags byte (bit 0-1 framing: length, chunks, close; bit 2 interim
// head; bit 3 bare LF; bit 4 a trailer), a piece with a chunk extension, a
// piece with an extra header line (CR and LF taken out), up to 16 chunk
// sizes and 16 read sizes (16-bit each, counts first), then the body.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "answer_forms.h"
#include "fuzz_support.h"
#include "soapwire.h"

using velko_fuzz::Bytes;

namespace {

struct Shape {
    int framing = 0;  // 0 length, 1 chunks, 2 close
    bool interim = false, bareLf = false, trailer = false;
    std::string extension, header;
    std::vector<size_t> chunks, reads;
};

std::string Clean(std::string s)
{
    std::string out;
    for (char c : s) {
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

std::string Frame(const Shape& s, const std::string& body, bool bareLf)
{
    const std::string eol = bareLf ? "\n" : "\r\n";
    std::string out;
    if (s.interim) {
        out += "HTTP/1.1 100 Continue" + eol + "X-Interim: <a b c" + eol + eol;
    }
    out += "HTTP/1.1 200 OK" + eol + "Content-Type: application/soap+xml" + eol;
    // The extra header frames nothing and names no body the reader refuses
    // by its type (multipart, a content coding: the unit tests' own). Its
    // name is what comes before the colon, a NUL in it a space.
    std::string name = s.header.substr(0, s.header.find(':'));
    std::replace(name.begin(), name.end(), '\0', ' ');
    if (!s.header.empty() && s.header.find(':') != std::string::npos &&
        strncasecmp(s.header.c_str(), "Transfer-Encoding", 17) != 0 &&
        strncasecmp(s.header.c_str(), "Content-Length", 14) != 0 && strcasecmp(name.c_str(), "Content-Type") != 0 &&
        strcasecmp(name.c_str(), "Content-Encoding") != 0 && s.header[0] != ' ' && s.header[0] != '\t') {
        out += s.header + eol;
    }
    if (s.framing == 0) {
        out += "Content-Length: " + std::to_string(body.size()) + eol + eol + body;
    } else if (s.framing == 1) {
        // The extension may not hold what ends a line.
        const std::string ext = s.extension.empty() ? "" : ";" + Clean(s.extension);
        out += "Transfer-Encoding: chunked" + eol + eol;
        size_t at = 0, k = 0;
        while (at < body.size()) {
            size_t n = k < s.chunks.size() ? s.chunks[k++] : body.size() - at;
            n = std::min(std::max<size_t>(n, 1), body.size() - at);
            char size[24];
            std::snprintf(size, sizeof size, "%zX", n);
            out += size + ext + eol + body.substr(at, n) + eol;
            at += n;
        }
        out += "0" + ext + eol + (s.trailer ? "X-Trailer: <!--" + eol : "") + eol;
    } else {
        out += eol + body;
    }
    return out;
}

struct Outcome {
    bool refused = false;
    bool done = false;
    std::string plain;
};

Outcome Read(const std::string& wire, const std::vector<size_t>& reads)
{
    soapwire::AnswerReader r;
    Outcome o;
    size_t at = 0, k = 0;
    while (at < wire.size()) {
        size_t n = k < reads.size() ? reads[k++] : wire.size() - at;
        n = std::min(std::max<size_t>(n, 1), wire.size() - at);
        if (!r.Take(wire.data() + at, n)) {
            o.refused = true;
            break;
        }
        at += n;
        std::string piece(r.pending(), '\0');
        piece.resize(r.Give(&piece[0], piece.size()));
        o.plain += piece;
    }
    if (!o.refused) {
        o.refused = !r.Closed();
        o.done = r.bodyDone();
        // What the judge held to the end is handed on then.
        std::string piece(r.pending(), '\0');
        piece.resize(r.Give(&piece[0], piece.size()));
        o.plain += piece;
    }
    return o;
}

}  // namespace

VELKO_FUZZ_SEEDS(seeds)
{
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
        "<tds:GetDeviceInformationResponse xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
        "<tds:Manufacturer>Velko</tds:Manufacturer><!-- a b c --><x:j a0 a1 a2/>"
        "</tds:GetDeviceInformationResponse></s:Body></s:Envelope>";
    std::string flood = "<x:j";
    for (int i = 0; i < 300; ++i) flood += " a" + std::to_string(i);
    flood += "/>";
    for (int flags : {0, 1, 2, 4, 8, 13, 29}) {
        for (const char* ext : {"", "x=<!--", "x=\"", "/>"}) {
            velko_fuzz::Writer w;
            w.Byte(static_cast<uint8_t>(flags)).Piece(std::string(ext)).Piece(std::string("X-Note: <!--"));
            w.Byte(3).U16(5).U16(64).U16(1).Byte(2).U16(9).U16(100);
            w.Raw(flags == 13 ? flood : body);
            seeds.Add(w);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velko_fuzz::Reader in(data, size);
    Shape s;
    const uint8_t flags = in.Byte();
    s.framing = (flags & 3) % 3;
    s.interim = (flags & 4) != 0;
    s.bareLf = (flags & 8) != 0;
    s.trailer = (flags & 16) != 0;
    // Within what a head line or a chunk line may hold.
    s.extension = in.Text().substr(0, 1000);
    s.header = Clean(in.Text()).substr(0, 1000);
    s.chunks.resize(in.Byte() % 17);
    for (size_t& c : s.chunks) c = in.U16();
    s.reads.resize(in.Byte() % 17);
    for (size_t& c : s.reads) c = in.U16();
    const Bytes rest = in.Rest();
    const std::string body(rest.begin(), rest.end());

    soapwire::XmlJudge alone;
    const bool passes = alone.Feed(body.data(), body.size()) && alone.Finish();
    std::string judged;
    alone.Drain(&judged);
    // What the judge hands on is the body as it came, up to the root's end.
    const std::string normalised = answer_forms::Plain(body);
    VELKO_FUZZ_CHECK(normalised.compare(0, judged.size(), judged) == 0);

    const std::string wire = Frame(s, body, false);
    const Outcome o = Read(wire, s.reads);
    VELKO_FUZZ_CHECKF(o.refused == !passes, "refused=%d, body alone passes=%d", o.refused, passes);
    if (passes) {
        VELKO_FUZZ_CHECK(o.done);
        const size_t blank = o.plain.find("\r\n\r\n");
        VELKO_FUZZ_CHECK(blank != std::string::npos);
        VELKO_FUZZ_CHECK(o.plain.compare(0, 17, "HTTP/1.1 200 OK\r\n") == 0);
        VELKO_FUZZ_CHECK(o.plain.substr(blank + 4) == judged);
        // The bare-LF twin hands the parser the very same bytes.
        const Outcome twin = Read(Frame(s, body, true), s.reads);
        VELKO_FUZZ_CHECK(!twin.refused && twin.done && twin.plain == o.plain);
    } else {
        // Refused at the latest with the body byte that passed a bound:
        // the parser got at most the body before it.
        const size_t blank = o.plain.find("\r\n\r\n");
        if (blank != std::string::npos) {
            const size_t got = o.plain.size() - (blank + 4);
            VELKO_FUZZ_CHECK(got <= normalised.size() &&
                             o.plain.compare(blank + 4, std::string::npos, normalised, 0, got) == 0);
        }
    }
    return 0;
}
