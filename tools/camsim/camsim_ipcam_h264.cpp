// H.264 as an IP camera's encoder makes it, for the camera simulator: libx264
// through libavcodec at a constant bit rate, no B-frames, one slice per
// picture, an IDR every gop frames with SPS and PPS in front of it, and
// every P-frame a reference for the next (NAL header 0x41): no key P-frames.
#include "camsim_media.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

bool camsim_encode_ipcam_h264(int width, int height, int fps, int frames, int gop, int bit_rate,
                              std::vector<std::vector<uint8_t>>* out, std::string* err) {
    out->clear();
    std::string e;
    if (!err) err = &e;
    if (width < 16 || height < 16 || fps < 1 || frames < 1 || gop < 1 || bit_rate < 1000) {
        *err = "a picture of 16x16 or more, a frame rate, frames, a GOP and a rate";
        return false;
    }
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *err = "no libx264 in libavcodec";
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
        if (!ctx || !frame || !pkt) {
            *err = "out of memory";
            break;
        }
        ctx->width = width;
        ctx->height = height;
        ctx->time_base = AVRational{1, fps};
        ctx->framerate = AVRational{fps, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = gop;
        ctx->keyint_min = gop;
        ctx->max_b_frames = 0;
        ctx->bit_rate = bit_rate;
        ctx->rc_min_rate = bit_rate;
        ctx->rc_max_rate = bit_rate;
        // A camera's rate control: a buffer of one second, filled constantly.
        ctx->rc_buffer_size = bit_rate;
        ctx->thread_count = 1;
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        // No scene cuts: I-frames come every gop frames and nowhere else.
        // The parameter sets go in front of every IDR (no global header).
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:slices=1:nal-hrd=cbr:repeat-headers=1", 0);
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            *err = "cannot open libx264";
            break;
        }
        frame->format = ctx->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            *err = "out of memory";
            break;
        }
        bool failed = false;
        for (int i = 0; i < frames && !failed; ++i) {
            if (av_frame_make_writable(frame) < 0) {
                failed = true;
                break;
            }
            // Grain: a camera's picture is never clean, so the encoder
            // spends the whole rate.
            camsim_test_picture(frame->data, frame->linesize, width, height, i, true);
            frame->pts = i;
            if (avcodec_send_frame(ctx, frame) < 0) failed = true;
            drain();
        }
        if (failed) {
            *err = "the encoder refused a picture";
            break;
        }
        avcodec_send_frame(ctx, nullptr);
        drain();
        ok = int(out->size()) == frames;
        if (!ok) *err = "the encoder gave fewer frames than asked";
    } while (false);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (!ok) out->clear();
    return ok;
}
