/*
 * Defines a fixed set of named H.264 encoder settings, encodes the synthetic test picture into one
 * access unit per frame with libx264 through libavcodec, and caches each clip on disk.
 * CamClipJudge decodes received pictures and identifies them by the MD5 of their luma plane. Load
 * decodes the reference clip once, records each picture's digest with its index and then reopens
 * the decoder. Picture decodes each received access unit and sorts it as whole, broken or lost,
 * counting each kind. Reset starts a new run with a fresh decoder and zeroed counters.
 */
#include "camsim_clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "camsim_live.h"
#include "camsim_media.h"

namespace {

// Every spec counts in frames of this rate: 4 * kFps is 100 frames (4 s) and a GOP of 2 * kFps is
// 50 frames (2 s).
constexpr int kFps = 25;

}  // namespace

// The set is built once on the first call and lives to the end of the program, so pointers that
// camsim_clip_spec hands out stay valid. A slices value of 0 means slices are cut at the slice
// byte size instead.
const std::vector<CamClipSpec>& camsim_clip_set() {
    // name, size, fps, frames, GOP, rate, vbr, slices, slice bytes, AUD, SEI, profile, grain
    static const std::vector<CamClipSpec> set = {
        // 720p at 2 Mbit/s, one slice, bare: the plainest camera.
        {"720p-cbr-bare", 1280, 720, kFps, 4 * kFps, 2 * kFps, 2000000, false, 1, 0, false, false, "main", 1},
        // The same with an SEI on every picture (and an AUD).
        {"720p-cbr-sei", 1280, 720, kFps, 4 * kFps, 2 * kFps, 2000000, false, 1, 0, true, true, "main", 1},
        // Variable rate, four slices, AUD and SEI, a 4-s GOP.
        {"720p-vbr-4slice", 1280, 720, kFps, 4 * kFps, 4 * kFps, 2000000, true, 4, 0, true, true, "high", 2},
        // 1080p at 8 Mbit/s, one slice, a 1-s GOP, baseline.
        {"1080p-cbr-1slice", 1920, 1080, kFps, 2 * kFps, kFps, 8000000, false, 1, 0, true, true, "baseline", 1},
        // 1080p, variable rate, slices cut at the packet size, I-frames over
        // 512 KB, a 4-s GOP.
        {"1080p-vbr-mtu", 1920, 1080, kFps, 4 * kFps, 4 * kFps, 8000000, true, 0, 1400, true, true, "high", 2},
    };
    return set;
}

// Linear search by exact name; returns nullptr for an unknown name.
const CamClipSpec* camsim_clip_spec(const std::string& name) {
    for (const CamClipSpec& s : camsim_clip_set())
        if (name == s.name) return &s;
    return nullptr;
}

// On success out holds exactly spec.frames packets, one access unit per picture; on any failure it
// is left empty and err, if given, says why.
bool camsim_encode_clip(const CamClipSpec& spec, std::vector<std::vector<uint8_t>>* out, std::string* err) {
    out->clear();
    std::string e;
    // A local sink lets every failure path write *err even when the caller passed null.
    if (!err) err = &e;
    if (spec.width < 16 || spec.height < 16 || spec.fps < 1 || spec.frames < 1 || spec.gop < 1 ||
        spec.bit_rate < 1000) {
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
    // Pulls every packet the encoder has ready and keeps each one as one access unit.
    auto drain = [&]() {
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            out->emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
    };
    // The single-pass loop lets each failure break out to the one cleanup after it.
    do {
        if (!ctx || !frame || !pkt) {
            *err = "out of memory";
            break;
        }
        ctx->width = spec.width;
        ctx->height = spec.height;
        ctx->time_base = AVRational{1, spec.fps};
        ctx->framerate = AVRational{spec.fps, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = spec.gop;
        // With keyint_min equal to the GOP and scene cuts off, IDRs come at a fixed spacing, e.g.
        // every 25 frames for 1080p-cbr-1slice.
        ctx->keyint_min = spec.gop;
        // Without B-frames each packet is one picture in display order, which the count check at
        // the end and the judge rely on.
        ctx->max_b_frames = 0;
        ctx->bit_rate = spec.bit_rate;
        ctx->thread_count = 1;
        // A camera's rate control: a constant rate fills a buffer of one
        // second; a variable one may reach twice its mean over two.
        ctx->rc_max_rate = spec.vbr ? 2 * spec.bit_rate : spec.bit_rate;
        // For 2 Mbit/s constant rate the peak and the buffer are both 2000000; for variable rate
        // the peak is 4000000 and the buffer 8000000.
        ctx->rc_buffer_size = spec.vbr ? 4 * spec.bit_rate : spec.bit_rate;
        if (!spec.vbr) ctx->rc_min_rate = spec.bit_rate;
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        if (spec.profile) av_opt_set(ctx->priv_data, "profile", spec.profile, 0);
        // No scene cuts; SPS and PPS in front of every IDR; the slices,
        // delimiters and timing SEI a camera's encoder writes.
        std::string params = "scenecut=0:repeat-headers=1";
        // 720p-vbr-4slice adds ":slices=4"; 1080p-vbr-mtu, with slices 0, adds
        // ":slice-max-size=1400".
        if (spec.slices > 0) {
            params += ":slices=" + std::to_string(spec.slices);
        } else {
            params += ":slice-max-size=" + std::to_string(spec.slice_bytes);
        }
        if (spec.aud) params += ":aud=1";
        // With HRD parameters x264 writes a picture timing SEI on every
        // picture (and a buffering period SEI on each IDR).
        if (spec.sei) params += std::string(":nal-hrd=") + (spec.vbr ? "vbr" : "cbr");
        // 720p-vbr-4slice, for example, ends up with
        // "scenecut=0:repeat-headers=1:slices=4:aud=1:nal-hrd=vbr".
        av_opt_set(ctx->priv_data, "x264-params", params.c_str(), 0);
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            *err = "cannot open libx264 with " + params;
            break;
        }
        frame->format = ctx->pix_fmt;
        frame->width = spec.width;
        frame->height = spec.height;
        if (av_frame_get_buffer(frame, 0) < 0) {
            *err = "out of memory";
            break;
        }
        bool failed = false;
        for (int i = 0; i < spec.frames && !failed; ++i) {
            // The encoder may still hold a reference to the last picture's buffer, so each frame
            // is made writable before it is drawn on.
            if (av_frame_make_writable(frame) < 0) {
                failed = true;
                break;
            }
            camsim_test_picture(frame->data, frame->linesize, spec.width, spec.height, i, spec.grain == 1);
            if (spec.grain == 2) {
                // A detailed scene that stays (leaves, gravel): costly in an
                // I-frame, nearly free in the P-frames that follow it.
                uint32_t x = 0x9E3779B9u;
                for (int y = 0; y < spec.height; ++y) {
                    uint8_t* row = frame->data[0] + y * frame->linesize[0];
                    for (int c = 0; c < spec.width; ++c) {
                        x ^= x << 13;
                        x ^= x >> 17;
                        x ^= x << 5;
                        // Adds a value from -24 to +24 to each luma sample and clamps it, so 250 +
                        // 20 becomes 255.
                        const int v = row[c] + int(x % 49) - 24;
                        row[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                    }
                }
            }
            frame->pts = i;
            if (avcodec_send_frame(ctx, frame) < 0) failed = true;
            drain();
        }
        if (failed) {
            *err = "the encoder refused a picture";
            break;
        }
        // A null frame flushes the encoder, and the second drain collects the packets it held
        // back.
        avcodec_send_frame(ctx, nullptr);
        drain();
        // A count that differs from spec.frames fails the whole clip.
        ok = int(out->size()) == spec.frames;
        if (!ok) *err = "the encoder gave fewer frames than asked";
    } while (false);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (!ok) out->clear();
    return ok;
}

// Reuses the cached file only when it reads back with spec.frames units. A missing or unreadable
// cache is re-encoded, because its read error is ignored.
bool camsim_cached_clip(const CamClipSpec& spec, const std::string& cache_dir,
                        std::vector<std::vector<uint8_t>>* out, std::string* err) {
    const std::string path = cache_dir + "/" + spec.name + ".clip";
    std::string ignored;
    if (camsim_read_clip(path, out, &ignored) && int(out->size()) == spec.frames) return true;
    if (!camsim_encode_clip(spec, out, err)) return false;
    // The clip is written under a per-process temporary name and renamed into place, so concurrent
    // processes never write the same partial file.
    const std::string tmp = path + "." + std::to_string(getpid()) + ".part";
    if (!camsim_write_clip(tmp, *out, err)) return false;
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        *err = "cannot store " + path;
        return false;
    }
    return true;
}

// Hashes only width bytes of each row, leaving out the stride padding, so equal pictures match
// whatever their linesize. Returns 32 lowercase hex digits, or an empty string if the MD5 context
// cannot be allocated.
std::string camsim_luma_md5(const uint8_t* y, int linesize, int width, int height) {
    AVMD5* md5 = av_md5_alloc();
    if (!md5) return std::string();
    av_md5_init(md5);
    for (int r = 0; r < height; ++r) av_md5_update(md5, y + size_t(r) * size_t(linesize), size_t(width));
    uint8_t sum[16];
    av_md5_final(md5, sum);
    av_free(md5);
    char hex[33];
    // Each call writes two digits and a terminator, and the next pair overwrites that terminator.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
    return std::string(hex, 32);
}

namespace {

// Sends one access unit and takes what the decoder gives for it.
struct Decoded {
    int pictures = 0;
    bool damaged = false;
    std::string md5;
};
// Copies the unit into a fresh packet and sends it, then collects every picture the decoder
// returns. The result is damaged if allocation or sending fails or any picture carries error
// flags. The digest kept is the last picture's.
Decoded decode_one(AVCodecContext* ctx, const std::vector<uint8_t>& au) {
    Decoded d;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (!pkt || !frame || av_new_packet(pkt, int(au.size())) < 0) {
        d.damaged = true;
    } else {
        std::memcpy(pkt->data, au.data(), au.size());
        if (avcodec_send_packet(ctx, pkt) < 0) d.damaged = true;
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++d.pictures;
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) d.damaged = true;
            d.md5 = camsim_luma_md5(frame->data[0], frame->linesize[0], frame->width, frame->height);
            av_frame_unref(frame);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    return d;
}

// Returns nullptr when no H.264 decoder exists or it cannot be opened.
AVCodecContext* open_decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return nullptr;
    // A picture out for every picture in (no B-frames), and every picture
    // shown, also one decoded from a missing reference: a viewer's decoder
    // shows what it is given.
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) != 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace

CamClipJudge::~CamClipJudge() {
    auto* ctx = static_cast<AVCodecContext*>(ctx_);
    if (ctx) avcodec_free_context(&ctx);
}

// Frees any current decoder first, dropping its reference pictures, so each call starts from a
// decoder that has seen nothing.
bool CamClipJudge::Open(std::string* err) {
    auto* ctx = static_cast<AVCodecContext*>(ctx_);
    if (ctx) avcodec_free_context(&ctx);
    ctx_ = open_decoder();
    if (!ctx_ && err) *err = "no H.264 decoder";
    return ctx_ != nullptr;
}

// Each unit must decode to exactly one undamaged picture, and all digests must differ, or a digest
// could not name a single index. The decoder is then reopened so the first Picture call does not
// decode against the clip's references.
bool CamClipJudge::Load(const std::vector<std::vector<uint8_t>>& access_units, std::string* err) {
    ref_.clear();
    av_log_set_level(AV_LOG_QUIET);
    if (!Open(err)) return false;
    auto* ctx = static_cast<AVCodecContext*>(ctx_);
    for (size_t i = 0; i < access_units.size(); ++i) {
        const Decoded d = decode_one(ctx, access_units[i]);
        if (d.pictures != 1 || d.damaged) {
            if (err) *err = "the clip's access unit " + std::to_string(i) + " does not decode";
            return false;
        }
        // emplace reports false when the digest is already present, that is, when two pictures are
        // alike.
        if (!ref_.emplace(d.md5, int(i)).second) {
            if (err) *err = "two pictures of the clip are alike (" + std::to_string(i) + ")";
            return false;
        }
    }
    return Open(err);
}

int CamClipJudge::Find(const std::string& md5) const {
    const auto it = ref_.find(md5);
    return it == ref_.end() ? -1 : it->second;
}

// Call between runs: the counters start from zero and the decoder holds no references from the
// last run.
void CamClipJudge::Reset() {
    Open(nullptr);
    whole_ = broken_ = lost_ = 0;
}

// Returns the index of the matching reference picture, -1 for a broken one and -2 when the decoder
// gives no picture. A picture is broken when there is no decoder, when it is damaged, when more
// than one picture comes out, or when its digest is not in the clip. A picture decoded from a
// missing reference is still shown, but its digest usually matches nothing, so it counts as
// broken.
int CamClipJudge::Picture(const std::vector<std::vector<uint8_t>>& units) {
    auto* ctx = static_cast<AVCodecContext*>(ctx_);
    if (!ctx) {
        ++broken_;
        return -1;
    }
    std::vector<uint8_t> au;
    // The NAL units are joined into one access unit before decoding.
    for (const auto& u : units) au.insert(au.end(), u.begin(), u.end());
    const Decoded d = decode_one(ctx, au);
    if (d.pictures == 0) {
        ++lost_;
        return -2;
    }
    const int at = d.damaged || d.pictures != 1 ? -1 : Find(d.md5);
    if (at < 0) {
        ++broken_;
    } else {
        ++whole_;
    }
    return at;
}
