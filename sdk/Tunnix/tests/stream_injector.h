// Media injector for the stream tests: builds the video packets a camera
// sends (RTP header, the 24-byte extension, FU-A pieces of 1,088 bytes,
// error-correction groups made with the codec) and audio message bodies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cache_handler.h"
#include "fec_codec.h"
#include "p2p_msg_head.h"
#include "p2p_sys.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

struct Packet {
    uint32_t cls;
    Bytes bytes;
};

// A NAL unit whose body fills whole FU-A pieces (1 + pieces * 1,086 bytes),
// so the frame the cache rebuilds has no padding behind it. A slice begins
// its picture (first_mb_in_slice 0: the header's first bit is 1), as an
// encoder's only slice of a picture does, unless first is false.
inline Bytes MakeNal(uint8_t header, uint32_t pieces, uint8_t seed, bool first = true) {
    Bytes n(1 + size_t(pieces) * 1086);
    n[0] = header;
    for (size_t i = 1; i < n.size(); ++i) n[i] = uint8_t(seed + i * 7);
    const uint8_t t = header & 0x1F;
    if (n.size() > 1 && t >= 1 && t <= 5) n[1] = first ? uint8_t(n[1] | 0x80) : uint8_t(std::max(1, n[1] & 0x7F));
    return n;
}

// What the application should get for a NAL unit: start code, then the unit.
inline Bytes AnnexB(const Bytes& nal) {
    Bytes out = {0, 0, 0, 1};
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
}

class MediaInjector {
public:
    explicit MediaInjector(uint16_t first_seq = 100) : seq_(first_seq) {}

    // A frame sent with error correction: m FU-A data packets and k repairs.
    std::vector<Packet> FecFrame(uint32_t cls, uint32_t ts, uint32_t refkey, const Bytes& nal, uint32_t k) {
        std::vector<Bytes> pieces = Pieces(nal);
        Sink sink;
        const char* err = nullptr;
        FecEncoder* enc = fec_encoder_create(&sink, &Sink::Out, &err, 1088, uint32_t(pieces.size()), k, 40, 4);
        if (!enc) return {};
        for (size_t i = 0; i < pieces.size(); ++i) {
            Bytes head = Head(ts, refkey, i + 1 == pieces.size());
            std::memcpy(fec_encoder_head(enc), head.data(), 28);
            Bytes payload = pieces[i];
            payload.resize(1088, 0);
            fec_encode(payload.data(), enc);
        }
        fec_encoder_free(enc);
        ++frame_no_;
        std::vector<Packet> out;
        for (auto& b : sink.packets) out.push_back({cls, b});
        return out;
    }

    // A frame sent without error correction (data count 0).
    std::vector<Packet> PlainFrame(uint32_t cls, uint32_t ts, uint32_t refkey, const Bytes& nal) {
        std::vector<Packet> out;
        if (nal.size() < 1088) {
            Bytes p = Head(ts, refkey, true);
            p.insert(p.end(), nal.begin(), nal.end());
            out.push_back({cls, p});
        } else {
            std::vector<Bytes> pieces = Pieces(nal);
            for (size_t i = 0; i < pieces.size(); ++i) {
                Bytes p = Head(ts, refkey, i + 1 == pieces.size());
                p.insert(p.end(), pieces[i].begin(), pieces[i].end());
                out.push_back({cls, p});
            }
        }
        ++frame_no_;
        return out;
    }

    // Leaves a gap in the sequence numbers (a packet lost on the way).
    void SkipSeq(uint16_t n = 1) { seq_ = uint16_t(seq_ + n); }
    uint16_t next_seq() const { return seq_; }

private:
    struct Sink {
        std::vector<Bytes> packets;
        static void Out(const uint8_t* b, uint32_t len, uint32_t count, void* ctx) {
            static_cast<Sink*>(ctx)->packets.emplace_back(b, b + size_t(len) * count);
        }
    };

    Bytes Head(uint32_t ts, uint32_t refkey, bool marker) {
        Bytes h(40, 0);
        h[0] = 0x90;
        h[1] = uint8_t(96 | (marker ? 0x80 : 0));
        p2p_put_be16(h.data() + 2, seq_++);
        p2p_put_be32(h.data() + 4, ts);
        p2p_put_be32(h.data() + 8, refkey);
        h[12] = 0;
        h[13] = 1;
        h[14] = 0;
        h[15] = 24;
        RtpExtension e;
        e.data_type = 1;
        e.frame_number = frame_no_;
        e.Write(h.data() + 16);
        return h;
    }

    static std::vector<Bytes> Pieces(const Bytes& nal) {
        std::vector<Bytes> out;
        const uint8_t hdr = nal[0];
        size_t pos = 1;
        while (pos < nal.size()) {
            size_t n = nal.size() - pos < 1086 ? nal.size() - pos : 1086;
            Bytes p;
            p.push_back(uint8_t((hdr & 0xE0) | 28));
            uint8_t fu = hdr & 0x1F;
            if (pos == 1) fu |= 0x80;
            if (pos + n == nal.size()) fu |= 0x40;
            p.push_back(fu);
            p.insert(p.end(), nal.begin() + long(pos), nal.begin() + long(pos + n));
            out.push_back(p);
            pos += n;
        }
        return out;
    }

    uint16_t seq_;
    uint32_t frame_no_ = 1;
};

// Audio message body: six little-endian words, then the data.
inline Bytes AudioBody(uint32_t seq, uint32_t ms, const Bytes& data, uint32_t claimed_len) {
    Bytes b(24, 0);
    p2p_put_le32(b.data(), seq);
    p2p_put_le32(b.data() + 4, claimed_len);
    p2p_put_le32(b.data() + 16, ms);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace streamtest
