// H.264 with a camera's frame structure for the camera simulator.
//
// libx264 has no way to make a P-frame refer to an older frame than the one
// before it, nor to make a P-frame that nothing refers to. So each group of
// frames is encoded by an encoder of its own that is given the group's
// I-frame picture first: the encoder makes the same I-frame every time
// (checked), and its first P-frame then refers to that I-frame alone, as a
// key P-frame must. The groups are joined into one stream by rewriting the
// slice headers to one sequence parameter set of our own:
//   - the I-frame is kept as a long-term reference, every other reference is
//     short-term and a sliding window of one keeps only the newest of them;
//   - a key P-frame puts the long-term I-frame first in its reference list;
//   - the last P-frame of each group is not a reference (NAL header 0x01);
//   - frame numbers count the references, and gaps in them are allowed, so
//     that a stream with P-frames left out (a send path's drop levels) still
//     decodes without a fault.
// The slice data stays as the encoder made it.
#include "camsim_media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- bits

class BitReader {
public:
    explicit BitReader(const Bytes& b) : b_(b) {}
    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    uint32_t bit() {
        if (pos_ >= b_.size() * 8) {
            ok_ = false;
            return 0;
        }
        const uint32_t v = (b_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        ++pos_;
        return v;
    }
    uint32_t ue() {
        int zeros = 0;
        while (ok_ && bit() == 0) {
            if (++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        return zeros ? (1u << zeros) - 1 + bits(zeros) : 0;
    }
    int32_t se() {
        const uint32_t k = ue();
        return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    const Bytes& b_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class BitWriter {
public:
    void bits(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    void bit(uint32_t v) {
        if ((n_ & 7) == 0) out_.push_back(0);
        if (v) out_.back() |= uint8_t(0x80 >> (n_ & 7));
        ++n_;
    }
    void ue(uint32_t v) {
        const uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1) ++len;
        bits(0, len);
        for (int i = len; i >= 0; --i) bit(uint32_t(x >> i) & 1);
    }
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
    bool aligned() const { return (n_ & 7) == 0; }
    // The stop bit and zero bits up to the byte's end.
    void trailing() {
        bit(1);
        while (!aligned()) bit(0);
    }
    Bytes& bytes() { return out_; }

private:
    Bytes out_;
    size_t n_ = 0;
};

// NAL payload (behind the header byte) to raw bytes and back.
Bytes unescape(const uint8_t* p, size_t n) {
    Bytes out;
    out.reserve(n);
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

void escape_into(const Bytes& raw, Bytes* out) {
    int zeros = 0;
    for (uint8_t b : raw) {
        if (zeros >= 2 && b <= 3) {
            out->push_back(3);
            zeros = 0;
        }
        out->push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// ---------------------------------------------------------------- parameter sets

struct Sps {
    uint32_t profile = 0, constraints = 0, level = 0, id = 0;
    bool high = false;
    uint32_t chroma_format = 1, separate_planes = 0, depth_luma = 0, depth_chroma = 0, bypass = 0;
    uint32_t log2_frame_num = 0, poc_type = 0, log2_poc_lsb = 0;
    uint32_t width_mbs = 0, height_units = 0, frame_mbs_only = 1, mbaff = 0, direct8x8 = 0;
    uint32_t crop = 0, crop_l = 0, crop_r = 0, crop_t = 0, crop_b = 0;
};

struct Pps {
    uint32_t id = 0, sps_id = 0, cabac = 0, bottom_poc = 0, refs_l0 = 0, weighted = 0, deblocking_control = 0,
             redundant = 0;
};

bool parse_sps(const Bytes& rbsp, Sps* s, std::string* err) {
    BitReader r(rbsp);
    s->profile = r.bits(8);
    s->constraints = r.bits(8);
    s->level = r.bits(8);
    s->id = r.ue();
    static const uint32_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    for (uint32_t p : kHigh) s->high = s->high || s->profile == p;
    if (s->high) {
        s->chroma_format = r.ue();
        if (s->chroma_format == 3) s->separate_planes = r.bit();
        s->depth_luma = r.ue();
        s->depth_chroma = r.ue();
        s->bypass = r.bit();
        if (r.bit()) {
            *err = "the encoder's SPS carries scaling lists";
            return false;
        }
    }
    s->log2_frame_num = r.ue() + 4;
    s->poc_type = r.ue();
    if (s->poc_type == 0) {
        s->log2_poc_lsb = r.ue() + 4;
    } else if (s->poc_type == 1) {
        *err = "the encoder's SPS has picture order count type 1";
        return false;
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps allowed
    s->width_mbs = r.ue() + 1;
    s->height_units = r.ue() + 1;
    s->frame_mbs_only = r.bit();
    if (!s->frame_mbs_only) s->mbaff = r.bit();
    s->direct8x8 = r.bit();
    s->crop = r.bit();
    if (s->crop) {
        s->crop_l = r.ue();
        s->crop_r = r.ue();
        s->crop_t = r.ue();
        s->crop_b = r.ue();
    }
    if (!r.ok() || !s->frame_mbs_only) {
        *err = "the encoder's SPS is not one of frames";
        return false;
    }
    return true;
}

bool parse_pps(const Bytes& rbsp, Pps* p, std::string* err) {
    BitReader r(rbsp);
    p->id = r.ue();
    p->sps_id = r.ue();
    p->cabac = r.bit();
    p->bottom_poc = r.bit();
    if (r.ue() != 0) {
        *err = "the encoder's PPS has slice groups";
        return false;
    }
    p->refs_l0 = r.ue() + 1;
    r.ue();  // l1
    p->weighted = r.bit();
    r.bits(2);  // weighted bipred
    r.se();     // pic_init_qp
    r.se();     // pic_init_qs
    r.se();     // chroma_qp_index_offset
    p->deblocking_control = r.bit();
    r.bit();  // constrained intra
    p->redundant = r.bit();
    if (!r.ok()) {
        *err = "the encoder's PPS is cut short";
        return false;
    }
    return true;
}

// Our sequence parameter set: the encoder's picture format with the
// reference structure above, and VUI that says no picture waits for a later
// one.
constexpr uint32_t kLog2FrameNum = 8;
constexpr uint32_t kRefFrames = 2;  // the long-term I-frame and the newest short-term reference

Bytes write_sps(const Sps& s, int fps) {
    BitWriter w;
    w.bits(s.profile, 8);
    w.bits(s.constraints, 8);
    w.bits(s.level, 8);
    w.ue(s.id);
    if (s.high) {
        w.ue(s.chroma_format);
        if (s.chroma_format == 3) w.bit(s.separate_planes);
        w.ue(s.depth_luma);
        w.ue(s.depth_chroma);
        w.bit(s.bypass);
        w.bit(0);  // no scaling lists
    }
    w.ue(kLog2FrameNum - 4);
    w.ue(2);  // picture order follows the frame numbers
    w.ue(kRefFrames);
    w.bit(1);  // gaps in frame numbers allowed
    w.ue(s.width_mbs - 1);
    w.ue(s.height_units - 1);
    w.bit(1);  // frames only
    w.bit(s.direct8x8);
    w.bit(s.crop);
    if (s.crop) {
        w.ue(s.crop_l);
        w.ue(s.crop_r);
        w.ue(s.crop_t);
        w.ue(s.crop_b);
    }
    w.bit(1);  // VUI
    w.bit(0);  // aspect ratio
    w.bit(0);  // overscan
    w.bit(0);  // video signal type
    w.bit(0);  // chroma location
    w.bit(1);  // timing
    w.bits(1, 32);
    w.bits(uint32_t(2 * fps), 32);
    w.bit(1);  // fixed frame rate
    w.bit(0);  // NAL HRD
    w.bit(0);  // VCL HRD
    w.bit(0);  // picture structure
    w.bit(1);  // bitstream restriction
    w.bit(1);  // motion vectors over picture boundaries
    w.ue(2);   // max bytes per picture denominator
    w.ue(1);   // max bits per macroblock denominator
    w.ue(16);  // log2 max motion vector length, horizontal
    w.ue(16);  // vertical
    w.ue(0);   // no reordering
    w.ue(kRefFrames);
    w.trailing();
    Bytes nal = {0, 0, 0, 1, 0x67};
    escape_into(w.bytes(), &nal);
    return nal;
}

// ---------------------------------------------------------------- slices

enum class Role { kIFrame, kKeyP, kP, kUnreferencedP };

// Rewrites one slice NAL unit (payload behind its start code) of the
// encoder's stream into ours.
bool rewrite_slice(const uint8_t* nal, size_t len, const Sps& sps, const Pps& pps, Role role, uint32_t frame_num,
                   uint32_t idr_id, Bytes* out, std::string* err) {
    const uint32_t nal_type = nal[0] & 0x1F;
    const uint32_t ref_idc = (nal[0] >> 5) & 3;
    const Bytes rbsp = unescape(nal + 1, len - 1);
    BitReader r(rbsp);
    const uint32_t first_mb = r.ue();
    const uint32_t slice_type = r.ue();
    const uint32_t pps_id = r.ue();
    if (sps.separate_planes) r.bits(2);
    r.bits(int(sps.log2_frame_num));  // the encoder's frame number
    if (nal_type == 5) r.ue();        // its IDR id
    if (sps.poc_type == 0) {
        r.bits(int(sps.log2_poc_lsb));
        if (pps.bottom_poc) r.se();
    }
    uint32_t redundant = 0;
    if (pps.redundant) redundant = r.ue();
    const uint32_t type = slice_type % 5;  // 0 P, 2 I
    if (type != 0 && type != 2) {
        *err = "a slice that is neither I nor P";
        return false;
    }
    uint32_t override_flag = 0, refs = pps.refs_l0;
    if (type == 0) {
        override_flag = r.bit();
        if (override_flag) refs = r.ue() + 1;
        if (r.bit()) {
            *err = "the encoder reordered a reference list";
            return false;
        }
        if (pps.weighted) {
            *err = "the encoder weights its predictions";
            return false;
        }
    }
    if (refs != 1) {
        *err = "a slice with more than one reference";
        return false;
    }
    if (ref_idc != 0) {
        if (nal_type == 5) {
            r.bits(2);
        } else if (r.bit()) {
            for (uint32_t op = r.ue(); op != 0 && r.ok(); op = r.ue()) {
                if (op == 1 || op == 3) r.ue();
                if (op == 2) r.ue();
                if (op == 3 || op == 6) r.ue();
                if (op == 4) r.ue();
            }
        }
    }
    uint32_t cabac_init = 0;
    if (pps.cabac && type != 2) cabac_init = r.ue();
    const int32_t qp_delta = r.se();
    uint32_t deblock = 0;
    int32_t alpha = 0, beta = 0;
    if (pps.deblocking_control) {
        deblock = r.ue();
        if (deblock != 1) {
            alpha = r.se();
            beta = r.se();
        }
    }
    if (!r.ok()) {
        *err = "a slice header is cut short";
        return false;
    }
    if (first_mb != 0) {
        *err = "the encoder made more than one slice per picture";
        return false;
    }
    if ((role == Role::kIFrame) != (nal_type == 5)) {
        *err = "the encoder made a frame of another type than asked";
        return false;
    }

    BitWriter w;
    w.ue(first_mb);
    w.ue(slice_type);
    w.ue(pps_id);
    if (sps.separate_planes) w.bits(0, 2);
    w.bits(frame_num, int(kLog2FrameNum));
    if (nal_type == 5) w.ue(idr_id);
    if (pps.redundant) w.ue(redundant);
    if (type == 0) {
        w.bit(override_flag);
        if (override_flag) w.ue(0);
        if (role == Role::kKeyP) {
            w.bit(1);  // the long-term I-frame first
            w.ue(2);
            w.ue(0);
            w.ue(3);
        } else {
            w.bit(0);
        }
    }
    if (role != Role::kUnreferencedP) {
        if (nal_type == 5) {
            w.bit(0);  // prior pictures are output
            w.bit(1);  // the I-frame is a long-term reference
        } else {
            w.bit(0);  // sliding window
        }
    }
    if (pps.cabac && type != 2) w.ue(cabac_init);
    w.se(qp_delta);
    if (pps.deblocking_control) {
        w.ue(deblock);
        if (deblock != 1) {
            w.se(alpha);
            w.se(beta);
        }
    }
    // The slice data: CABAC data starts at a byte boundary, CAVLC data right
    // behind the header and ends before the stop bit.
    size_t at = r.pos();
    if (pps.cabac) {
        while (!w.aligned()) w.bit(1);
        at = (at + 7) / 8 * 8;
        w.bytes().insert(w.bytes().end(), rbsp.begin() + long(at / 8), rbsp.end());
    } else {
        size_t end = rbsp.size() * 8;
        while (end > at && ((rbsp[(end - 1) >> 3] >> (7 - ((end - 1) & 7))) & 1) == 0) --end;
        if (end <= at) {
            *err = "a slice without data";
            return false;
        }
        for (size_t i = at; i + 1 < end; ++i) w.bit((rbsp[i >> 3] >> (7 - (i & 7))) & 1);
        w.trailing();
    }
    const uint8_t hdr = role == Role::kIFrame ? 0x65 : role == Role::kUnreferencedP ? 0x01 : 0x61;
    out->insert(out->end(), {0, 0, 0, 1, hdr});
    escape_into(w.bytes(), out);
    return true;
}

// NAL units of an Annex B access unit: (offset, length) of each payload.
std::vector<std::pair<size_t, size_t>> nal_units(const Bytes& au) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t n = 0; n < starts.size(); ++n) {
        size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : au.size();
        while (end > starts[n] && au[end - 1] == 0) --end;  // a 4-byte start code's leading zero
        if (end > starts[n]) out.push_back({starts[n], end - starts[n]});
    }
    return out;
}

// ---------------------------------------------------------------- encoder

class Encoder {
public:
    ~Encoder() {
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    // qp: the constant quantiser of P-frames (the I-frame's follows it).
    bool Open(int width, int height, int fps, int qp, std::string* err) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            *err = "no libx264 in libavcodec";
            return false;
        }
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !pkt_) {
            *err = "out of memory";
            return false;
        }
        ctx_->width = width;
        ctx_->height = height;
        ctx_->time_base = AVRational{1, fps};
        ctx_->framerate = AVRational{fps, 1};
        ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx_->gop_size = 1000;
        ctx_->max_b_frames = 0;
        ctx_->refs = 1;
        ctx_->thread_count = 1;
        av_opt_set(ctx_->priv_data, "preset", "veryfast", 0);
        av_opt_set(ctx_->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx_->priv_data, "x264-params", "scenecut=0:slices=1:weightp=0", 0);
        av_opt_set_int(ctx_->priv_data, "qp", qp, 0);
        if (avcodec_open2(ctx_, codec, nullptr) < 0) {
            *err = "cannot open libx264";
            return false;
        }
        frame_->format = ctx_->pix_fmt;
        frame_->width = width;
        frame_->height = height;
        if (av_frame_get_buffer(frame_, 0) < 0) {
            *err = "out of memory";
            return false;
        }
        return true;
    }
    // Encodes the pictures in order; one access unit each.
    bool Encode(const std::vector<int>& pictures, bool grain, std::vector<Bytes>* out, std::string* err) {
        out->clear();
        int64_t pts = 0;
        for (int n : pictures) {
            if (av_frame_make_writable(frame_) < 0) break;
            camsim_test_picture(frame_->data, frame_->linesize, frame_->width, frame_->height, n, grain);
            frame_->pts = pts++;
            if (avcodec_send_frame(ctx_, frame_) < 0) break;
            Drain(out);
        }
        avcodec_send_frame(ctx_, nullptr);
        Drain(out);
        if (out->size() != pictures.size()) {
            *err = "the encoder gave fewer frames than asked";
            return false;
        }
        return true;
    }

private:
    void Drain(std::vector<Bytes>* out) {
        while (avcodec_receive_packet(ctx_, pkt_) == 0) {
            out->emplace_back(pkt_->data, pkt_->data + pkt_->size);
            av_packet_unref(pkt_);
        }
    }
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
};

}  // namespace

namespace {

// Encodes the clip with P-frames at the constant quantiser qp.
bool encode_structured(int width, int height, int fps, int frames, int gop, int group, int qp, bool grain,
                       std::vector<Bytes>* out, std::string* err) {
    out->clear();
    Sps sps;
    Pps pps;
    Bytes sps_nal, pps_nal;
    bool have_sets = false;
    uint32_t gop_index = 0;
    for (int start = 0; start < frames; start += gop, ++gop_index) {
        const int gop_len = std::min(gop, frames - start);
        uint32_t frame_num = 0;
        Bytes idr_slice;  // this GOP's I-frame as the encoder made it
        for (int g = 0; g < gop_len; g = g == 0 ? group : g + group) {
            // One encoder per group: the I-frame, then the group's frames.
            const int first = g == 0 ? 1 : g;
            const int last = std::min(gop_len, g == 0 ? group : g + group);
            std::vector<int> pictures = {start};
            for (int k = first; k < last; ++k) pictures.push_back(start + k);
            Encoder enc;
            std::vector<Bytes> aus;
            if (!enc.Open(width, height, fps, qp, err) || !enc.Encode(pictures, grain, &aus, err)) return false;
            for (size_t i = 0; i < aus.size(); ++i) {
                const Bytes& au = aus[i];
                const int k = i == 0 ? 0 : first + int(i) - 1;  // frame within the GOP
                Role role = Role::kP;
                if (k == 0) {
                    role = Role::kIFrame;
                } else if (k % group == 0) {
                    role = Role::kKeyP;
                } else if (k % group == group - 1) {
                    role = Role::kUnreferencedP;
                }
                Bytes unit;
                for (const auto& n : nal_units(au)) {
                    const uint8_t* nal = au.data() + n.first;
                    const uint32_t type = nal[0] & 0x1F;
                    if (type == 7 || type == 8) {
                        const Bytes set(nal, nal + n.second);
                        if (!have_sets) {
                            const Bytes rbsp = unescape(nal + 1, n.second - 1);
                            if (type == 7 && !parse_sps(rbsp, &sps, err)) return false;
                            if (type == 8) {
                                if (!parse_pps(rbsp, &pps, err)) return false;
                                pps_nal = {0, 0, 0, 1};
                                pps_nal.insert(pps_nal.end(), set.begin(), set.end());
                            }
                            if (type == 7) sps_nal = set;
                            have_sets = !sps_nal.empty() && pps_nal.size() > 4;
                        } else if (type == 7 ? set != sps_nal : set != Bytes(pps_nal.begin() + 4, pps_nal.end())) {
                            *err = "the encoder changed its parameter sets";
                            return false;
                        }
                        continue;
                    }
                    if (type != 1 && type != 5) continue;  // its SEI: the encoder's name
                    if (!have_sets) {
                        *err = "a slice before the parameter sets";
                        return false;
                    }
                    if (type == 5) {
                        const Bytes slice(nal, nal + n.second);
                        if (g == 0) {
                            idr_slice = slice;
                        } else if (slice != idr_slice) {
                            // The key P-frame refers to the picture this
                            // encoder made, which must be the GOP's I-frame.
                            *err = "the encoder made another I-frame for the same picture";
                            return false;
                        }
                        if (g != 0) break;
                        unit = write_sps(sps, fps);
                        unit.insert(unit.end(), pps_nal.begin(), pps_nal.end());
                    }
                    if (!rewrite_slice(nal, n.second, sps, pps, role, frame_num, gop_index & 0xFFFF, &unit, err))
                        return false;
                }
                if (g != 0 && i == 0) continue;  // the group's copy of the I-frame
                if (unit.empty()) {
                    *err = "an access unit without a slice";
                    return false;
                }
                if (role != Role::kUnreferencedP) frame_num = (frame_num + 1) % (1u << kLog2FrameNum);
                out->push_back(std::move(unit));
            }
        }
    }
    return int(out->size()) == frames;
}

}  // namespace

bool camsim_encode_camera_h264(int width, int height, int fps, int frames, int gop, int group,
                               std::vector<std::vector<uint8_t>>* out, std::string* err, int bit_rate, bool grain) {
    out->clear();
    std::string e;
    if (!err) err = &e;
    if (gop < 1 || gop > 200 || group < 2 || frames < 1 || fps < 1 || bit_rate < 1) {
        *err = "a GOP of 1 to 200 frames, groups of 2 frames or more and a rate";
        return false;
    }
    av_log_set_level(AV_LOG_ERROR);
    // The quantiser that gives the bit rate, found on the I-frame and the
    // first two groups: the size of a picture about halves with every 6
    // steps of it.
    const double want = double(bit_rate) / 8 / fps;
    const int probe = std::min(frames, std::min(gop, 2 * group));
    int qp = 36;
    for (int round = 0; round < 5 && probe > 1; ++round) {
        std::vector<Bytes> aus;
        if (!encode_structured(width, height, fps, probe, gop, group, qp, grain, &aus, err)) return false;
        double p_bytes = 0;
        for (size_t i = 1; i < aus.size(); ++i) p_bytes += double(aus[i].size());
        const double per_frame = (double(aus[0].size()) + p_bytes / double(aus.size() - 1) * (gop - 1)) / gop;
        const double step = 6 * std::log2(per_frame / want);
        if (std::fabs(step) < 0.5) break;
        const int next = std::max(10, std::min(51, qp + int(std::lround(step))));
        if (next == qp) break;
        qp = next;
    }
    return encode_structured(width, height, fps, frames, gop, group, qp, grain, out, err);
}
