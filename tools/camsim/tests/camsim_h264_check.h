// Checks of H.264 that went through the P2P path, shared by camsim's tests:
// a received NAL unit against the sent one, and decoding with libavcodec.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace camsim_test {

using Bytes = std::vector<uint8_t>;

// A received NAL unit is the sent one, perhaps with the zero padding of a
// corrected frame's last piece behind it.
inline bool same_unit(const Bytes& sent, const Bytes& got) {
    if (got.size() < sent.size() || got.size() > sent.size() + 1088) return false;
    if (std::memcmp(sent.data(), got.data(), sent.size()) != 0) return false;
    for (size_t i = sent.size(); i < got.size(); ++i)
        if (got[i] != 0) return false;
    return true;
}

inline int nal_type(const Bytes& unit) { return unit.size() > 4 ? unit[4] & 0x1F : -1; }

// Decodes NAL units (each with its start code) in order; parameter sets and
// other units travel with the slice behind them. Counts pictures and errors
// (refused packets and pictures the decoder marks damaged); false when no
// decoder could be opened.
inline bool decode_units(const std::vector<Bytes>& units, int* errors, int* pictures) {
    *errors = 0;
    *pictures = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return false;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx || avcodec_open2(ctx, codec, nullptr) != 0) {
        avcodec_free_context(&ctx);
        return false;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            if (frame->decode_error_flags) ++*errors;
            ++*pictures;
        }
    };
    Bytes pending;
    for (const Bytes& unit : units) {
        pending.insert(pending.end(), unit.begin(), unit.end());
        const int type = nal_type(unit);
        if (type != 1 && type != 5) continue;
        av_new_packet(pkt, int(pending.size()));
        std::memcpy(pkt->data, pending.data(), pending.size());
        pending.clear();
        if (avcodec_send_packet(ctx, pkt) < 0) ++*errors;
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return true;
}

}  // namespace camsim_test
