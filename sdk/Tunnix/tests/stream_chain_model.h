// A camera's stream through a lossy link into a receiving stream task, and
// the rule every picture the application gets must keep: each frame it
// shows has every frame it refers to shown before it.
//
// The sender is the real packetiser (FU-A pieces, repair packets for I and
// key P-frames); what is lost is chosen per packet by the caller, so a test
// or a fuzz target can play any loss pattern: random loss, bursts, frames
// the sender leaves out whole (its drop levels, a full queue), I-frames
// lost whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "p2p_stream.h"
#include "p2p_stream_send.h"
#include "p2p_stream_task.h"

namespace streamchain {

using Bytes = std::vector<uint8_t>;

// One frame of the camera's stream and the frame it refers to (-1: none).
struct Frame {
    Bytes annexb;
    int ref = -1;
    uint32_t frame_class = 0;  // as the packetiser classed it
};

// with_key_p: a camera of the line: an I-frame every `gop` frames, a key
// P-frame (after a non-reference frame) every 5th frame, which refers to the
// group's I-frame; every other P-frame refers to the frame before it.
// Without: every P-frame refers to the frame before it (an ordinary encoder).
// Sizes vary with the seed: I-frames of several repair groups, key P-frames
// with and without repair, P-frames of one packet and of several.
inline std::vector<Frame> MakeStream(bool with_key_p, int frames, int gop, uint32_t seed) {
    std::vector<Frame> out;
    uint32_t x = seed * 2654435761u + 1;
    auto rnd = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    int group_i = 0;
    for (int i = 0; i < frames; ++i) {
        const int pos = i % gop;
        uint8_t hdr;
        size_t len;
        int ref = i - 1;
        if (pos == 0) {
            hdr = 0x65;
            len = 6000 + rnd(30000);
            ref = -1;
            group_i = i;
        } else if (with_key_p && pos % 5 == 0) {
            hdr = 0x61;
            len = rnd(3) == 0 ? 200 + rnd(600) : 1500 + rnd(6000);
            ref = group_i;
        } else if (with_key_p && pos % 5 == 4) {
            hdr = 0x01;  // nothing refers to it; the key P-frame after it is keyed by it
            len = 100 + rnd(3000);
        } else {
            hdr = 0x41;
            len = 100 + rnd(rnd(4) == 0 ? 5000 : 1200);
        }
        Frame f;
        f.annexb.resize(4 + len);
        f.annexb[3] = 1;
        f.annexb[4] = hdr;
        for (size_t b = 5; b < f.annexb.size(); ++b) f.annexb[b] = uint8_t(i * 31 + b * 7 + (b >> 9));
        f.annexb[5] |= 0x80;  // the picture's only slice begins it (first_mb_in_slice 0)
        f.ref = ref;
        out.push_back(std::move(f));
    }
    return out;
}

// One packet as the sender made it.
struct SentPacket {
    int frame;
    uint32_t frame_class;
    uint32_t pcount;
    Bytes rtp;
};

inline std::vector<SentPacket> Packetise(std::vector<Frame>* frames) {
    std::vector<SentPacket> out;
    int at = 0;
    StreamPacketiser p(3, 60000, [&](const uint8_t* pkt, uint32_t len, uint32_t cls, uint32_t pcount) {
        out.push_back({at, cls, pcount, Bytes(pkt, pkt + len)});
        return 0;
    });
    p.SetClock([] { return 1000u; });
    for (at = 0; at < int(frames->size()); ++at) {
        Frame& f = (*frames)[size_t(at)];
        p.Packetise(f.annexb.data(), uint32_t(f.annexb.size()), 40);
        f.frame_class = p.last_frame().frame_class;
    }
    return out;
}

// What the application got, and whether the rule held.
struct Outcome {
    std::vector<int> shown;  // frame indexes in the order shown
    std::string fault;       // empty when every picture kept the rule
};

class Receiver {
public:
    Receiver() {
        rec_.reset(new P2pStreamRecord());
        std::snprintf(rec_->peer, sizeof rec_->peer, "CAM-PEER");
        std::snprintf(rec_->descr.devid, sizeof rec_->descr.devid, "CAM1");
        rec_->descr.trackid = 3;
        rec_->source_kind = kStreamSourceRemote;
        rec_->receiver_count = 1;
        P2pStreamReceiver& r = rec_->receivers[0];
        r.used = r.active = 1;
        r.state = 1;
        r.cb = &Receiver::OnFrame;
        r.user = this;
        StreamTaskEnv env;
        env.start_threads = false;
        env.send = [](const char*, uint32_t, const void*, uint32_t len, uint32_t) { return int(len + 24); };
        task_.reset(new CP2PStreamTask(rec_.get(), 9, env));
        ok_ = task_->Init(0) == 0;
    }
    ~Receiver() { task_->UnInit(); }
    bool ok() const { return ok_; }

    // Plays the packets the link lets through (lost(i) for packet i) and
    // judges every picture against the frames sent.
    Outcome Play(const std::vector<Frame>& frames, const std::vector<SentPacket>& packets,
                 const std::function<bool(size_t)>& lost) {
        frames_ = &frames;
        out_ = Outcome{};
        Bytes buf(kStreamFrameBuffer);
        for (size_t i = 0; i < packets.size(); ++i) {
            if (lost(i)) continue;
            const SentPacket& p = packets[i];
            task_->InputMediaData(p.frame_class, uint32_t(p.rtp.size()), p.rtp.data());
            while (task_->FecRound() == 2) {
            }
            while (task_->StreamRound(buf.data())) {
            }
        }
        return out_;
    }

private:
    static int32_t STDCALL OnFrame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                                   const uint8_t* data, uint32_t len, void* user) {
        auto* self = static_cast<Receiver*>(user);
        if (kind != 1 || len < 5) return 0;
        const uint8_t type = data[4] & 0x1F;
        if (type == 7 || type == 8) return 0;  // the parameter sets before the first frame
        self->Judge(int(head->timestamp / 40) - 1, data, len);
        return 0;
    }

    void Judge(int n, const uint8_t* data, uint32_t len) {
        const auto& frames = *frames_;
        char text[160];
        if (!out_.fault.empty()) return;
        if (n < 0 || n >= int(frames.size())) {
            std::snprintf(text, sizeof text, "a picture of time stamp %d that was never sent", (n + 1) * 40);
            out_.fault = text;
            return;
        }
        const Bytes& sent = frames[size_t(n)].annexb;
        // A corrected frame may carry the zero padding of its last piece.
        bool same = len >= sent.size() && len <= sent.size() + 1088 && std::memcmp(data, sent.data(), sent.size()) == 0;
        for (uint32_t i = uint32_t(sent.size()); same && i < len; ++i) same = data[i] == 0;
        const int ref = frames[size_t(n)].ref;
        bool ref_shown = ref < 0;
        for (int s : out_.shown) ref_shown = ref_shown || s == ref;
        if (!same) {
            std::snprintf(text, sizeof text, "frame %d (class %u) shown with other bytes than were sent", n,
                          frames[size_t(n)].frame_class);
        } else if (!out_.shown.empty() && n <= out_.shown.back()) {
            std::snprintf(text, sizeof text, "frame %d shown after frame %d", n, out_.shown.back());
        } else if (!ref_shown) {
            std::snprintf(text, sizeof text, "frame %d (class %u) shown without frame %d it refers to", n,
                          frames[size_t(n)].frame_class, ref);
        } else {
            out_.shown.push_back(n);
            return;
        }
        out_.fault = text;
    }

    std::unique_ptr<P2pStreamRecord> rec_;
    std::unique_ptr<CP2PStreamTask> task_;
    bool ok_ = false;
    const std::vector<Frame>* frames_ = nullptr;
    Outcome out_;
};

}  // namespace streamchain
