#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "soapwire.h"

namespace soapwire {


const char* AnswerReader::why() const
{
    switch (refusal_) {
    case Refusal::kNone: return "";
    case Refusal::kHeadTooLong: return "an HTTP head longer than any camera sends";
    case Refusal::kBadFraming: return "an HTTP body framed in no way HTTP allows";
    case Refusal::kXmlBound:
    case Refusal::kXmlMalformed: return xml_.why();
    case Refusal::kUnsupported: return unsupported_ != nullptr ? unsupported_ : "";
    }
    return "";
}

bool AnswerReader::Refuse(Refusal r)
{
    if (refusal_ == Refusal::kNone) {
        refusal_ = r;
    }
    return false;
}

// One whole line of a head (its line end taken off).
bool AnswerReader::HeadLine()
{
    // A NUL ends no name or value here: a line holding one reads as the
    // line with spaces in their place, to us and to the stack alike.
    std::replace(line_.begin(), line_.end(), '\0', ' ');
    if (statusLine_) {
        if (line_.empty()) {
            return true;  // an empty line before a status line is passed over
        }
        // "HTTP/1.1 200 OK": the code after the first space.
        const size_t sp = line_.find(' ');
        status_ = 0;
        for (size_t k = sp == std::string::npos ? line_.size() : sp + 1; k < line_.size() && k < sp + 4; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(line_[k]))) {
                break;
            }
            status_ = status_ * 10 + (line_[k] - '0');
        }
        head_ = line_ + "\r\n";
        statusLine_ = false;
        chunked_ = false;
        haveLength_ = false;
        left_ = 0;
        return true;
    }
    if (!line_.empty()) {
        // The framing headers are read here and left out of the plain head.
        const size_t colon = line_.find(':');
        std::string value = colon == std::string::npos ? std::string() : line_.substr(colon + 1);
        const std::string name = line_.substr(0, colon);
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
            for (char& ch : value) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            chunked_ = chunked_ || value.find("chunked") != std::string::npos;
            return true;
        }
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            size_t k = value.find_first_not_of(" \t");
            uint64_t v = 0;
            bool digits = false;
            for (; k < value.size() && std::isdigit(static_cast<unsigned char>(value[k])); ++k) {
                v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(value[k] - '0'), uint64_t{1} << 40);
                digits = true;
            }
            if (!digits || value.find_first_not_of(" \t", k) != std::string::npos ||
                (haveLength_ && v != left_)) {
                return Refuse(Refusal::kBadFraming);
            }
            haveLength_ = true;
            left_ = v;
            return true;
        }
        if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            // The stack reads a multipart (MIME, DIME) body part by part,
            // not as the one document judged here.
            std::string v = value;
            for (char& ch : v) {
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            }
            if (v.find("multipart") != std::string::npos || v.find("dime") != std::string::npos ||
                v.find("boundary") != std::string::npos) {
                unsupported_ = "a multipart answer, which no request asks for";
            }
            typeLines_ += line_ + "\r\n";
            return true;
        }
        if (strcasecmp(name.c_str(), "Content-Encoding") == 0) {
            const size_t k = value.find_first_not_of(" \t");
            const size_t e = value.find_last_not_of(" \t");
            if (k == std::string::npos || strcasecmp(value.substr(k, e - k + 1).c_str(), "identity") != 0) {
                unsupported_ = "an answer in a content coding, which no request asks for";
            }
            typeLines_ += line_ + "\r\n";
            return true;
        }
        head_ += line_;
        head_ += "\r\n";
        return true;
    }
    // The blank line: an interim answer (1xx) is followed by the real one.
    if (status_ >= 100 && status_ < 200) {
        statusLine_ = true;
        head_.clear();
        typeLines_.clear();
        unsupported_ = nullptr;
        return true;
    }
    // The stack parses the body of a success, a 400 and a 500 (a fault);
    // of any other status it reads the head alone.
    judged_ = (status_ >= 200 && status_ < 300) || status_ == 400 || status_ == 500;
    if (judged_) {
        if (unsupported_ != nullptr) {
            return Refuse(Refusal::kUnsupported);
        }
        head_ += typeLines_;
    }
    typeLines_.clear();
    unsupported_ = nullptr;
    head_ += "\r\n";
    out_ += head_;
    head_.clear();
    if (chunked_) {
        state_ = State::kChunkSize;
    } else if (haveLength_) {
        state_ = State::kBodyLength;
        if (left_ == 0) {
            return Done();
        }
    } else {
        state_ = State::kBodyToClose;
    }
    return true;
}

bool AnswerReader::Body(const char* data, size_t n)
{
    if (n == 0) {
        return true;
    }
    if (!judged_) {
        return true;  // read to its end, never parsed
    }
    if (!xml_.Feed(data, n)) {
        return Refuse(xml_.malformed() ? Refusal::kXmlMalformed : Refusal::kXmlBound);
    }
    xml_.Drain(&out_);
    return true;
}

// The body ended as its framing says: it must be one whole document.
bool AnswerReader::Done()
{
    state_ = State::kDone;
    if (judged_ && !xml_.Finish()) {
        return Refuse(xml_.malformed() ? Refusal::kXmlMalformed : Refusal::kXmlBound);
    }
    xml_.Drain(&out_);
    return true;
}

bool AnswerReader::Closed()
{
    closed_ = true;
    if (refusal_ != Refusal::kNone) {
        return false;
    }
    if (state_ == State::kBodyToClose && judged_ && !xml_.Finish()) {
        return Refuse(xml_.malformed() ? Refusal::kXmlMalformed : Refusal::kXmlBound);
    }
    xml_.Drain(&out_);
    return true;
}

bool AnswerReader::Take(const char* data, size_t n)
{
    if (refusal_ != Refusal::kNone) {
        return false;
    }
    if (outAt_ > 0 && outAt_ == out_.size()) {
        out_.clear();
        outAt_ = 0;
    }
    size_t i = 0;
    while (i < n && state_ != State::kDone) {
        switch (state_) {
        case State::kHead:
            for (; i < n; ++i) {
                if (++headBytes_ > kHeadMax) {
                    return Refuse(Refusal::kHeadTooLong);
                }
                const char c = data[i];
                if (c == '\n') {
                    if (!line_.empty() && line_.back() == '\r') {
                        line_.pop_back();
                    }
                    ++i;
                    if (!HeadLine()) {
                        return false;
                    }
                    line_.clear();
                    break;
                }
                line_.push_back(c);
            }
            break;
        case State::kBodyLength: {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - i));
            if (!Body(data + i, take)) {
                return false;
            }
            i += take;
            left_ -= take;
            if (left_ == 0 && !Done()) {
                return false;
            }
            break;
        }
        case State::kBodyToClose:
            if (!Body(data + i, n - i)) {
                return false;
            }
            i = n;
            break;
        case State::kChunkSize:
        case State::kTrailer:
            for (; i < n; ++i) {
                const char c = data[i];
                if (state_ == State::kTrailer && ++trailerBytes_ > kHeadMax) {
                    return Refuse(Refusal::kHeadTooLong);
                }
                if (c != '\n') {
                    if (line_.size() >= kLineMax) {
                        return Refuse(Refusal::kBadFraming);
                    }
                    line_.push_back(c);
                    continue;
                }
                ++i;
                if (!line_.empty() && line_.back() == '\r') {
                    line_.pop_back();
                }
                if (state_ == State::kTrailer) {
                    if (line_.empty() && !Done()) {
                        return false;
                    }
                    line_.clear();
                    break;
                }
                // The size in hex, then extensions (";name=value") that
                // mean nothing here.
                size_t k = line_.find_first_not_of(" \t");
                uint64_t size = 0;
                bool digits = false;
                for (; k < line_.size() && std::isxdigit(static_cast<unsigned char>(line_[k])); ++k) {
                    const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(line_[k])));
                    size = std::min<uint64_t>(size * 16 + static_cast<uint64_t>(h <= '9' ? h - '0' : h - 'a' + 10),
                                              uint64_t{1} << 40);
                    digits = true;
                }
                if (!digits || (k < line_.size() && line_[k] != ';' && line_[k] != ' ' && line_[k] != '\t')) {
                    return Refuse(Refusal::kBadFraming);
                }
                line_.clear();
                left_ = size;
                state_ = size == 0 ? State::kTrailer : State::kChunkData;
                break;
            }
            break;
        case State::kChunkData: {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - i));
            if (!Body(data + i, take)) {
                return false;
            }
            i += take;
            left_ -= take;
            if (left_ == 0) {
                state_ = State::kChunkEnd;
                sawCr_ = false;
            }
            break;
        }
        case State::kChunkEnd: {
            const char c = data[i++];
            if (c == '\r' && !sawCr_) {
                sawCr_ = true;
            } else if (c == '\n') {
                state_ = State::kChunkSize;
            } else {
                return Refuse(Refusal::kBadFraming);
            }
            break;
        }
        case State::kDone:
            break;
        }
    }
    return true;
}

size_t AnswerReader::Give(char* buf, size_t len)
{
    const size_t n = std::min(len, pending());
    std::memcpy(buf, out_.data() + outAt_, n);
    outAt_ += n;
    return n;
}

}  // namespace soapwire
