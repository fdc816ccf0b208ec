// Media for the camera simulator.
#include "camsim_media.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

bool camsim_encode_h264(int width, int height, int fps, int frames, int gop,
                        std::vector<std::vector<uint8_t>>* out, std::string* err, int bit_rate, bool grain) {
    out->clear();
    av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are noise here
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) {
        if (err) *err = "no H.264 encoder in libavcodec";
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = false;
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out->emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    do {
        if (!ctx || !frame || !pkt) break;
        ctx->width = width;
        ctx->height = height;
        ctx->time_base = AVRational{1, fps};
        ctx->framerate = AVRational{fps, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = gop;
        ctx->max_b_frames = 0;
        ctx->bit_rate = bit_rate;
        // A one-second buffer holds the encoder to the rate, as a camera's does.
        ctx->rc_max_rate = bit_rate;
        ctx->rc_buffer_size = bit_rate;
        ctx->thread_count = 1;
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            if (err) *err = "cannot open the H.264 encoder";
            break;
        }
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) break;
        bool failed = false;
        for (int i = 0; i < frames && !failed; ++i) {
            if (av_frame_make_writable(frame) < 0) {
                failed = true;
                break;
            }
            uint32_t noise = 2463534242u + uint32_t(i);  // xorshift: the same clip every run
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    int v = x + y + i * 3;
                    if (grain) {
                        noise ^= noise << 13;
                        noise ^= noise >> 17;
                        noise ^= noise << 5;
                        v += int(noise & 15) - 8;
                    }
                    frame->data[0][y * frame->linesize[0] + x] = uint8_t(v);
                }
            for (int y = 0; y < height / 2; ++y)
                for (int x = 0; x < width / 2; ++x) {
                    frame->data[1][y * frame->linesize[1] + x] = uint8_t(128 + y + i * 2);
                    frame->data[2][y * frame->linesize[2] + x] = uint8_t(64 + x + i * 5);
                }
            frame->pts = i;
            if (avcodec_send_frame(ctx, frame) < 0) failed = true;
            drain();
        }
        if (failed) break;
        avcodec_send_frame(ctx, nullptr);
        drain();
        ok = static_cast<int>(out->size()) == frames;
        if (!ok && err) *err = "encoder gave fewer frames than asked";
    } while (false);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok;
}

std::vector<std::vector<uint8_t>> camsim_synthetic_h264(int frames, int gop, size_t slice_bytes) {
    return camsim_synthetic_camera_h264(frames, gop, 0, slice_bytes);
}

std::vector<std::vector<uint8_t>> camsim_synthetic_camera_h264(int frames, int gop, int group, size_t slice_bytes) {
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    static const uint8_t kSps[] = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0x84};
    static const uint8_t kPps[] = {0x68, 0xCE, 0x3C, 0x80};
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < frames; ++i) {
        std::vector<uint8_t> f;
        bool key = gop <= 1 || i % gop == 0;
        if (key) {
            f.insert(f.end(), kStart, kStart + 4);
            f.insert(f.end(), kSps, kSps + sizeof(kSps));
            f.insert(f.end(), kStart, kStart + 4);
            f.insert(f.end(), kPps, kPps + sizeof(kPps));
        }
        f.insert(f.end(), kStart, kStart + 4);
        uint8_t hdr = key ? 0x65 : 0x41;
        if (!key && group > 1) {
            const int at = (gop <= 1 ? 0 : i % gop) % group;
            hdr = at == group - 1 ? 0x01 : 0x61;
        }
        f.push_back(hdr);
        for (size_t b = 0; b < slice_bytes; ++b) {
            // No zero bytes, so no start code can appear inside the payload.
            f.push_back(uint8_t(1 + (i * 31 + b * 7) % 254));
        }
        out.push_back(std::move(f));
    }
    return out;
}

namespace {
uint8_t alaw_encode(int16_t pcm) {
    int sign = (pcm >> 8) & 0x80;
    if (sign) pcm = pcm == -32768 ? 32767 : int16_t(-pcm);
    int v = pcm >> 3;
    int seg = 0;
    for (int t = 0x1F; v > t && seg < 7; t = (t << 1) | 1) ++seg;
    int mant = seg == 0 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return uint8_t(((sign ? 0x00 : 0x80) | (seg << 4) | mant) ^ 0x55);
}
}  // namespace

std::vector<uint8_t> camsim_alaw_tone(size_t samples, size_t phase) {
    std::vector<uint8_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        double t = double(i + phase) / 8000.0;
        out[i] = alaw_encode(int16_t(8000.0 * std::sin(2.0 * M_PI * 1000.0 * t)));
    }
    return out;
}
