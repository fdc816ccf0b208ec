// The fuzz targets' model of the forms cameras send that the answer judge
// reads as plain XML (soapwire.h): the body as both parsers read it, to the
// end of what came, before the root element's end is known.
#pragma once

#include <string>

namespace answer_forms {

inline bool Control(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 0x01 && u <= 0x08) || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F);
}

// A byte order mark and the white space (and control characters) before
// the document left out, control characters that XML does not allow read
// as spaces.
inline std::string Plain(const std::string& body)
{
    size_t at = body.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\r' || body[at] == '\n' ||
                                Control(body[at]))) {
        ++at;
    }
    std::string out = body.substr(at);
    for (char& c : out) {
        if (Control(c)) {
            c = ' ';
        }
    }
    return out;
}

}  // namespace answer_forms
