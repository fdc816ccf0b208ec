#include "SpsInfo.h"

#include <cstring>
#include <vector>

namespace {

// Reads bits of an RBSP (emulation prevention bytes already removed).
class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : data_(data), bits_(length * 8) {}
    bool Bit(uint32_t* v)
    {
        if (pos_ >= bits_) {
            return false;
        }
        *v = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return true;
    }
    bool Bits(int n, uint32_t* v)
    {
        *v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t b;
            if (!Bit(&b)) {
                return false;
            }
            *v = (*v << 1) | b;
        }
        return true;
    }
    // ue(v)
    bool Ue(uint32_t* v)
    {
        int zeros = 0;
        uint32_t b = 0;
        for (;;) {
            if (!Bit(&b)) {
                return false;
            }
            if (b) {
                break;
            }
            if (++zeros > 31) {
                return false;
            }
        }
        uint32_t rest = 0;
        if (!Bits(zeros, &rest)) {
            return false;
        }
        *v = ((1u << zeros) - 1) + rest;
        return true;
    }
    // se(v)
    bool Se(int32_t* v)
    {
        uint32_t u;
        if (!Ue(&u)) {
            return false;
        }
        *v = (u & 1) ? static_cast<int32_t>((u + 1) / 2) : -static_cast<int32_t>(u / 2);
        return true;
    }

private:
    const uint8_t* data_;
    size_t bits_;
    size_t pos_ = 0;
};

bool SkipScalingList(BitReader& r, int size)
{
    int32_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int32_t delta;
            // delta_scale lies in -128..127; anything else is no SPS.
            if (!r.Se(&delta) || delta < -128 || delta > 127) {
                return false;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

int DecodeBase64Char(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool ParseSpsPictureSize(const uint8_t* sps, size_t length, int* width, int* height)
{
    if (sps == nullptr || length < 4 || (sps[0] & 0x1f) != 7) {
        return false;
    }
    // Take the emulation prevention bytes out (00 00 03 -> 00 00).
    std::vector<uint8_t> rbsp;
    rbsp.reserve(length);
    int zeros = 0;
    for (size_t i = 1; i < length; ++i) {
        if (zeros >= 2 && sps[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = sps[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(sps[i]);
    }
    BitReader r(rbsp.data(), rbsp.size());
    uint32_t profile, skip, v;
    if (!r.Bits(8, &profile) || !r.Bits(16, &skip) || !r.Ue(&v)) {
        return false;
    }
    uint32_t chroma = 1, separate = 0;
    switch (profile) {
        case 100: case 110: case 122: case 244: case 44: case 83:
        case 86: case 118: case 128: case 138: case 139: case 134: case 135: {
            if (!r.Ue(&chroma) || chroma > 3) {
                return false;
            }
            if (chroma == 3 && !r.Bit(&separate)) {
                return false;
            }
            uint32_t matrix;
            if (!r.Ue(&v) || !r.Ue(&v) || !r.Bit(&v) || !r.Bit(&matrix)) {
                return false;
            }
            if (matrix) {
                const int lists = chroma != 3 ? 8 : 12;
                for (int i = 0; i < lists; ++i) {
                    uint32_t present;
                    if (!r.Bit(&present)) {
                        return false;
                    }
                    if (present && !SkipScalingList(r, i < 6 ? 16 : 64)) {
                        return false;
                    }
                }
            }
            break;
        }
        default:
            break;
    }
    uint32_t pocType;
    if (!r.Ue(&v) || !r.Ue(&pocType)) {
        return false;
    }
    if (pocType == 0) {
        if (!r.Ue(&v)) {
            return false;
        }
    } else if (pocType == 1) {
        int32_t s;
        uint32_t cycle;
        if (!r.Bit(&v) || !r.Se(&s) || !r.Se(&s) || !r.Ue(&cycle) || cycle > 255) {
            return false;
        }
        for (uint32_t i = 0; i < cycle; ++i) {
            if (!r.Se(&s)) {
                return false;
            }
        }
    } else if (pocType != 2) {
        return false;
    }
    uint32_t widthMbs, heightUnits, frameMbsOnly, cropping;
    if (!r.Ue(&v) || !r.Bit(&v) || !r.Ue(&widthMbs) || !r.Ue(&heightUnits) || !r.Bit(&frameMbsOnly)) {
        return false;
    }
    if (!frameMbsOnly && !r.Bit(&v)) {
        return false;
    }
    if (!r.Bit(&v) || !r.Bit(&cropping)) {
        return false;
    }
    uint32_t cl = 0, cr = 0, ct = 0, cb = 0;
    if (cropping && (!r.Ue(&cl) || !r.Ue(&cr) || !r.Ue(&ct) || !r.Ue(&cb))) {
        return false;
    }
    if (widthMbs > 1023 || heightUnits > 1023) {
        return false;
    }
    const uint32_t arrayType = separate ? 0 : chroma;
    const uint32_t subW = (arrayType == 1 || arrayType == 2) ? 2 : 1;
    const uint32_t subH = arrayType == 1 ? 2 : 1;
    const uint32_t cropX = arrayType == 0 ? 1 : subW;
    const uint32_t cropY = (arrayType == 0 ? 1 : subH) * (2 - frameMbsOnly);
    const int64_t w = int64_t(widthMbs + 1) * 16 - int64_t(cropX) * (int64_t(cl) + cr);
    const int64_t h = int64_t(2 - frameMbsOnly) * (heightUnits + 1) * 16 - int64_t(cropY) * (int64_t(ct) + cb);
    if (w <= 0 || h <= 0) {
        return false;
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

std::vector<std::string> ParameterSetsFromFmtp(const char* fmtpParams)
{
    std::vector<std::string> sets;
    if (fmtpParams == nullptr) {
        return sets;
    }
    const char* p = std::strstr(fmtpParams, "sprop-parameter-sets=");
    if (p == nullptr) {
        return sets;
    }
    p += std::strlen("sprop-parameter-sets=");
    // Comma-separated base64 parameter sets.
    for (;;) {
        std::string set;
        uint32_t acc = 0;
        int bits = 0;
        bool bad = false;
        for (; *p != '\0' && *p != ',' && *p != ';' && *p != ' ' && *p != '\r' && *p != '\n'; ++p) {
            if (*p == '=') {
                continue;  // padding
            }
            const int d = DecodeBase64Char(*p);
            if (d < 0) {
                bad = true;
                continue;
            }
            acc = ((acc << 6) | static_cast<uint32_t>(d)) & 0xffffff;
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                set.push_back(static_cast<char>((acc >> bits) & 0xff));
            }
        }
        const uint8_t header = set.empty() ? 0x80 : static_cast<uint8_t>(set[0]);
        if (!bad && (header & 0x80) == 0 && ((header & 0x1f) == 7 || (header & 0x1f) == 8)) {
            sets.push_back(set);
        }
        if (*p != ',') {
            return sets;
        }
        ++p;
    }
}

std::string SpsFromFmtp(const char* fmtpParams)
{
    for (const std::string& set : ParameterSetsFromFmtp(fmtpParams)) {
        if ((static_cast<uint8_t>(set[0]) & 0x1f) == 7) {
            return set;
        }
    }
    return std::string();
}
