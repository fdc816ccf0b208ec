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

// Luma is a diagonal ramp x + y + 3n wrapped to a byte by the cast, so each picture shifts the
// ramp; with grain a 32-bit xorshift seeded from n adds -8..7 per pixel, the same on every run yet
// different in every picture. Chroma planes are half size both ways, as 4:2:0 needs.
void camsim_test_picture(uint8_t* const* planes, const int* linesize, int width, int height, int n, bool grain) {
    uint32_t noise = 2463534242u + uint32_t(n);  // xorshift: the same clip every run
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = x + y + n * 3;
            if (grain) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                v += int(noise & 15) - 8;
            }
            planes[0][y * linesize[0] + x] = uint8_t(v);
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            planes[1][y * linesize[1] + x] = uint8_t(128 + y + n * 2);
            planes[2][y * linesize[2] + x] = uint8_t(64 + x + n * 5);
        }
}

// Prefers libx264 by name and falls back to any H.264 encoder libavcodec has.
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
    // Copies each ready packet as one access unit; the encoder may hold packets back until it is
    // flushed.
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out->emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    // do/while(false) lets every failure break out to the single cleanup below.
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
        // rc_buffer_size is in bits, so a buffer equal to the rate holds one second.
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
            // The encoder may still hold a reference to the last frame's buffer; this gives the
            // frame a buffer of its own before the next picture is drawn into it.
            if (av_frame_make_writable(frame) < 0) {
                failed = true;
                break;
            }
            camsim_test_picture(frame->data, frame->linesize, width, height, i, grain);
            // pts counts frames, since time_base is 1/fps.
            frame->pts = i;
            if (avcodec_send_frame(ctx, frame) < 0) failed = true;
            drain();
        }
        if (failed) break;
        // A null frame flushes the encoder so the held-back packets come out.
        avcodec_send_frame(ctx, nullptr);
        drain();
        // Succeeds only with exactly one packet per frame.
        ok = static_cast<int>(out->size()) == frames;
        if (!ok && err) *err = "encoder gave fewer frames than asked";
    } while (false);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok;
}

// Finds the header byte of each access unit's first slice NAL unit (type 1 or 5), then names the
// picture it predicts from: -1 for an IDR, -2 with no slice, otherwise the previous picture,
// wrapping from 0 to the last.
std::vector<int> camsim_clip_references(const std::vector<std::vector<uint8_t>>& access_units) {
    const int n = int(access_units.size());
    std::vector<int> slice_hdr(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const auto& au = access_units[size_t(i)];
        for (size_t k = 0; k + 4 < au.size(); ++k) {
            if (au[k] != 0 || au[k + 1] != 0 || au[k + 2] != 1) continue;
            const int type = au[k + 3] & 0x1F;
            if (type == 1 || type == 5) {
                slice_hdr[size_t(i)] = au[k + 3];
                break;
            }
        }
    }
    std::vector<int> ref(size_t(n), -2);
    for (int i = 0; i < n; ++i) {
        const int h = slice_hdr[size_t(i)];
        if (h < 0) continue;
        if ((h & 0x1F) == 5) {
            ref[size_t(i)] = -1;
            continue;
        }
        const int prev = (i + n - 1) % n;
        // A reference P slice (0x61) right after a non-reference one (0x01) predicts from the
        // latest IDR instead. With camsim_synthetic_camera_h264 headers for gop 8, group 4 (65 61
        // 61 01 61 61 61 01), picture 4 gets 0 and pictures 1, 2, 3 and 5 get the one before.
        if (h == 0x61 && slice_hdr[size_t(prev)] == 0x01) {
            int at = prev;
            // Without any IDR, n steps bring the walk back round to prev.
            for (int steps = 0; steps < n && (slice_hdr[size_t(at)] & 0x1F) != 5; ++steps) at = (at + n - 1) % n;
            ref[size_t(i)] = at;
            continue;
        }
        ref[size_t(i)] = prev;
    }
    return ref;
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
        // gop 0 or 1 makes every picture an IDR with parameter sets.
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
            // The position inside the group: its last picture is non-reference (0x01), the others
            // 0x61.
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
// A-law: the sign comes from bit 15, -32768 is clamped because its negation does not fit, the
// magnitude drops to 13 bits, seg counts the thresholds 31, 63, 127 and so on that it exceeds (at
// most 7), and ^ 0x55 inverts the even bits. Example: 8000 gives v 1000, seg 5, mant 15, 0xDF ^
// 0x55 = 0x8A; 0 gives 0xD5.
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

// A 1 kHz sine of amplitude 8000 at 8000 samples per second; phase is the index of the first
// sample, so calls with phase 0, 320, 640 join into one tone.
std::vector<uint8_t> camsim_alaw_tone(size_t samples, size_t phase) {
    std::vector<uint8_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        double t = double(i + phase) / 8000.0;
        out[i] = alaw_encode(int16_t(8000.0 * std::sin(2.0 * M_PI * 1000.0 * t)));
    }
    return out;
}
