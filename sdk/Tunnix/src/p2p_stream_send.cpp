#include "p2p_stream_send.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

#include "../cbb/cache_handler.h"
#include "../cbb/fec_codec.h"
#include "../cbb/frame_array.h"
#include "p2p_log.h"
#include "p2p_stream_loss.h"
#include "p2p_sys.h"

namespace {

bool needs_start_code(uint32_t track) { return track == 3 || track == 4 || track == 10 || track == 11; }

void time_text(char* out, size_t size) {
    int64_t s = 0, us = 0;
    sys_gettimeofday(&s, &us);
    time_t t = time_t(s);
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(out, size, "%Y-%m-%d %H:%M:%S", &tmv);
}

uint32_t wall_seconds() {
    int64_t s = 0, us = 0;
    sys_gettimeofday(&s, &us);
    return uint32_t(s);
}

}  // namespace

uint32_t stream_send_data_count(uint32_t frame_len) { return (frame_len + 1080) / 1086; }

uint32_t stream_send_repair_count(uint32_t m, uint32_t frame_class) {
    if (frame_class != STREAM_CLASS_IFRAME && frame_class != STREAM_CLASS_KEY_PFRAME) return 0;
    uint32_t share = m < 2 ? 100 : m < 6 ? 50 : m < 11 ? 20 : m < 51 ? 10 : 8;
    return m * share / 100;
}

namespace {
std::atomic<bool> g_extraRepair{true};
std::atomic<uint64_t> g_lossHalfLifeMs{kSendLossHalfLifeMs};
}

void stream_send_set_extra_repair(bool on) { g_extraRepair = on; }
bool stream_send_extra_repair() { return g_extraRepair.load(); }
void stream_send_set_loss_half_life_ms(uint64_t ms) { g_lossHalfLifeMs = ms ? ms : kSendLossHalfLifeMs; }
uint64_t stream_send_loss_half_life_ms() { return g_lossHalfLifeMs.load(); }

namespace {

uint32_t gf16_mul(uint32_t a, uint32_t b) {
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i)
        if (b & (1u << i)) r ^= a << i;
    for (int i = 6; i >= 4; --i)
        if (r & (1u << i)) r ^= 0x13u << (i - 4);
    return r;
}

// The groups a small frame makes are judged by their own loss patterns:
// the share of the patterns of l lost packets that the code's own
// coefficients cannot solve, for every l (all patterns where they are few,
// else a fixed sample of them). The random-code estimate below put the
// I-frames of 2 to 13 packets at half the loss they had.
constexpr uint32_t kExactGroupMax = 32;
constexpr uint32_t kPatternSample = 2000;

// GF(16) products and inverses, from gf16_mul.
struct Gf16Table {
    uint8_t mul[16][16];
    uint8_t inv[16];
    Gf16Table() {
        for (uint32_t a = 0; a < 16; ++a)
            for (uint32_t b = 0; b < 16; ++b) mul[a][b] = uint8_t(gf16_mul(a, b));
        inv[0] = 0;
        for (uint32_t a = 1; a < 16; ++a)
            for (uint32_t b = 1; b < 16; ++b)
                if (mul[a][b] == 1) inv[a] = uint8_t(b);
    }
};

// The share of the loss patterns of each size l (0 to m + k) that leave a
// group of m data and k repair packets unsolved; the same for every chance
// of loss, so kept per group shape.
const std::vector<double>& unsolved_shares(uint32_t m, uint32_t k) {
    static std::mutex lock;
    static std::map<std::pair<uint32_t, uint32_t>, std::vector<double>> shares;
    static const Gf16Table gf;
    std::lock_guard<std::mutex> guard(lock);
    auto found = shares.find({m, k});
    if (found != shares.end()) return found->second;
    const uint32_t n = m + k;
    // The coefficient of data packet i in each repair row, and the row each
    // repair packet carries.
    std::vector<std::vector<uint8_t>> col(m, std::vector<uint8_t>(k, 0));
    std::vector<uint32_t> coef;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t begin = 0, end = 0;
        fec_window(i, k, kSendFecW, &begin, &end);
        fec_coefficients(i, k, kSendFecW, kSendFecGf, &coef);
        for (uint32_t j = begin; j < end && j - begin < coef.size(); ++j) col[i][j] = uint8_t(coef[j - begin]);
    }
    std::vector<uint32_t> row_of(k);
    for (uint32_t r = 0; r < k; ++r) row_of[r] = fec_repair_row(r, k, kSendFecW);
    // Solved when the rows that came, restricted to the data lost, have
    // full rank.
    std::vector<uint8_t> mat;
    auto solved = [&](const std::vector<uint32_t>& lost) {
        std::vector<uint32_t> data;
        std::vector<bool> repair_lost(k, false);
        for (uint32_t x : lost) {
            if (x < m) {
                data.push_back(x);
            } else {
                repair_lost[x - m] = true;
            }
        }
        if (data.empty()) return true;
        const size_t cols = data.size();
        mat.clear();
        for (uint32_t r = 0; r < k; ++r) {
            if (repair_lost[r]) continue;
            for (uint32_t d : data) mat.push_back(col[d][row_of[r]]);
        }
        const size_t rows = mat.size() / cols;
        if (rows < cols) return false;
        size_t rank = 0;
        for (size_t c = 0; c < cols && rank < rows; ++c) {
            size_t pivot = rank;
            while (pivot < rows && mat[pivot * cols + c] == 0) ++pivot;
            if (pivot == rows) return false;  // this lost packet is in no row left
            if (pivot != rank)
                for (size_t x = 0; x < cols; ++x) std::swap(mat[pivot * cols + x], mat[rank * cols + x]);
            const uint8_t inv = gf.inv[mat[rank * cols + c]];
            for (size_t r = rank + 1; r < rows; ++r) {
                const uint8_t f = gf.mul[mat[r * cols + c]][inv];
                if (!f) continue;
                for (size_t x = c; x < cols; ++x) mat[r * cols + x] ^= gf.mul[f][mat[rank * cols + x]];
            }
            ++rank;
        }
        return rank == cols;
    };
    std::vector<double> share(n + 1, 1.0);
    share[0] = 0;
    std::mt19937 rng(m * 131 + k);
    std::vector<uint32_t> lost, all(n);
    for (uint32_t l = 1; l <= std::min(n, k); ++l) {
        double patterns = 1;
        for (uint32_t x = 0; x < l; ++x) patterns = patterns * double(n - x) / double(x + 1);
        uint32_t tried = 0, failed = 0;
        if (patterns <= kPatternSample) {
            // Every pattern of l lost packets.
            lost.resize(l);
            for (uint32_t x = 0; x < l; ++x) lost[x] = x;
            for (;;) {
                ++tried;
                failed += solved(lost) ? 0 : 1;
                int x = int(l) - 1;
                while (x >= 0 && lost[size_t(x)] == n - l + uint32_t(x)) --x;
                if (x < 0) break;
                ++lost[size_t(x)];
                for (uint32_t y = uint32_t(x) + 1; y < l; ++y) lost[y] = lost[y - 1] + 1;
            }
        } else {
            for (; tried < kPatternSample; ++tried) {
                for (uint32_t x = 0; x < n; ++x) all[x] = x;
                for (uint32_t x = 0; x < l; ++x) std::swap(all[x], all[x + rng() % (n - x)]);
                lost.assign(all.begin(), all.begin() + l);
                failed += solved(lost) ? 0 : 1;
            }
        }
        share[l] = double(failed) / double(tried);
    }
    return shares.emplace(std::make_pair(m, k), std::move(share)).first->second;
}

// The chance that a frame of m data and k repair packets is lost on a link
// that loses each packet with chance p: the group cannot be solved. Small
// groups by their own loss patterns (above). In larger ones one or two lost
// packets are counted exactly with the code's own coefficients (a packet
// whose coefficients are all 0 in the rows that came is never rebuilt);
// more are taken as a random code over GF(16) would fare: lost when more
// are lost than rows, else unsolved with a chance of about
// 16^-(rows to spare) / 15.
double frame_loss_chance(uint32_t m, uint32_t k, double p) {
    const uint32_t n = m + k;
    const double q = 1 - p;
    if (n <= kExactGroupMax) {
        const std::vector<double>& share = unsolved_shares(m, k);
        double fail = 0, log_pmf = double(n) * std::log(q);
        const double log_odds = std::log(p / q);
        for (uint32_t l = 1; l <= n; ++l) {
            log_pmf += std::log(double(n - l + 1) / double(l)) + log_odds;
            fail += std::exp(log_pmf) * share[l];
        }
        return fail;
    }
    std::vector<std::vector<uint32_t>> col(m, std::vector<uint32_t>(k, 0));  // data packet i, repair row j
    std::vector<uint32_t> coef;
    for (uint32_t i = 0; i < m && k > 0; ++i) {
        uint32_t begin = 0, end = 0;
        fec_window(i, k, kSendFecW, &begin, &end);
        fec_coefficients(i, k, kSendFecW, kSendFecGf, &coef);
        for (uint32_t j = begin; j < end && j - begin < coef.size(); ++j) col[i][j] = coef[j - begin];
    }
    std::vector<uint32_t> row_of(k);  // the row each repair packet carries
    for (uint32_t r = 0; r < k; ++r) row_of[r] = fec_repair_row(r, k, kSendFecW);
    auto zero_but = [&](uint32_t i, int skip_row) {
        for (uint32_t j = 0; j < k; ++j)
            if (int(j) != skip_row && col[i][j]) return false;
        return true;
    };
    auto dependent = [&](uint32_t a, uint32_t b) {  // rank of the two columns below 2
        for (uint32_t r = 0; r < k; ++r)
            for (uint32_t t = r + 1; t < k; ++t)
                if (gf16_mul(col[a][r], col[b][t]) != gf16_mul(col[a][t], col[b][r])) return false;
        return true;
    };
    double fail = 0;
    // One packet lost.
    for (uint32_t i = 0; i < m; ++i)
        if (zero_but(i, -1)) fail += p * std::pow(q, double(n - 1));
    // Two lost (exactly, while the pairs are few).
    double two_exact = 0;
    const bool pairs = n <= 80;
    if (pairs) {
        const double each = p * p * std::pow(q, double(n - 2));
        for (uint32_t a = 0; a < m; ++a) {
            for (uint32_t b = a + 1; b < m; ++b)
                if (k < 2 || dependent(a, b)) two_exact += each;
            for (uint32_t r = 0; r < k; ++r)
                if (zero_but(a, int(row_of[r]))) two_exact += each;
        }
    }
    fail += two_exact;
    double log_pmf = double(n) * std::log(q);
    const double log_odds = std::log(p / q);
    for (uint32_t l = 1; l <= n; ++l) {
        log_pmf += std::log(double(n - l + 1) / double(l)) + log_odds;
        if (l < 2 || (l == 2 && pairs)) continue;
        const double pmf = std::exp(log_pmf);
        fail += l > k ? pmf : pmf * std::pow(16.0, -double(k - l)) / 15;
    }
    return fail;
}

}  // namespace

uint32_t stream_send_loss_repair(uint32_t m, uint32_t loss_pct, uint32_t frame_class) {
    if (m == 0 || loss_pct == 0) return 0;
    const double p = std::min(50u, loss_pct) / 100.0;
    const double target = frame_class == STREAM_CLASS_IFRAME ? 0.0005 : 0.005;
    // Never more rows than the receivers take.
    for (uint32_t k = 1;; ++k)
        if (frame_loss_chance(m, k, p) <= target || k >= std::min<uint32_t>(2 * m + 8, 200)) return k;
}

uint32_t stream_send_threshold(uint32_t channel, uint32_t vbit_rate) {
    const uint64_t factor = channel == 0 ? 5 : 6;
    const uint64_t thres = uint64_t(vbit_rate) * factor / 8 / 5;
    return thres > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(thres);
}

// ---------------------------------------------------------------- packetiser

StreamPacketiser::StreamPacketiser(uint32_t track, uint16_t first_seq, PeerOutput output)
    : track_(track),
      payload_type_(track == 6 ? 106 : 96),
      seq_(first_seq),
      output_(std::move(output)),
      now_seconds_(wall_seconds) {
    SetRepair(stream_send_repair_count);
}

StreamPacketiser::StreamPacketiser(uint32_t track, uint16_t first_seq, Output output)
    : StreamPacketiser(track, first_seq,
                       PeerOutput([out = std::move(output)](const uint8_t* p, uint32_t l, uint32_t c, uint32_t n,
                                                            uint32_t) { return out(p, l, c, n); })) {}

void StreamPacketiser::SetRepair(Repair repair) {
    groups_ = [repair = std::move(repair)](uint32_t m, uint32_t cls, std::vector<StreamRepairGroup>* groups) {
        // A fixed rule protects the groups something refers to.
        groups->assign(1, StreamRepairGroup{cls & kStreamUnreferencedPicture ? 0 : repair(m, cls), kSendAllPeers});
    };
}

uint32_t StreamPacketiser::LevelCount(uint32_t frame_class) const {
    // The peers' levels leave out the last P-frames before each key P-frame,
    // which nothing after that key frame refers to. In a stream without key
    // P-frames every P-frame up to the next I-frame refers to the one before
    // it: leaving any out would break the rest of the group, so none is left
    // out by level.
    return frame_class == STREAM_CLASS_PFRAME && !key_p_stream_ ? 0 : pcount_;
}

uint16_t StreamPacketiser::TakeSeq() {
    const uint16_t seq = seq_;
    if (first_packet_) {
        first_packet_ = false;
        char now[32];
        time_text(now, sizeof now);
        p2p_log(P2P_LOG_INFO, "LINE[%d] send first v rtp pkt! seq:%d, time:%s\n", __LINE__, int(seq), now);
    }
    seq_ = uint16_t(seq_ + 1);
    if (seq_ == 0) p2p_log(P2P_LOG_DETAIL, "last_seq reset to 0 again!!!!!!\n");
    return seq;
}

void StreamPacketiser::WriteHead(uint8_t* pkt, bool marker, uint32_t ssrc, bool stamp, uint32_t stamp_time,
                                 uint32_t frame_number) {
    pkt[0] = 0x90;  // version 2, extension
    pkt[1] = uint8_t((marker ? 0x80 : 0) | payload_type_);
    p2p_put_be16(pkt + 2, TakeSeq());
    p2p_put_be32(pkt + 4, video_ts_);
    p2p_put_be32(pkt + 8, ssrc);
    p2p_put_be16(pkt + 12, RtpExtension::kProfile);
    p2p_put_be16(pkt + 14, RtpExtension::kWireSize);
    RtpExtension ext;
    ext.data_type = uint16_t(1 | (ends_picture_ ? kStreamEndsPicture : 0));
    ext.send_time_flag = stamp_flag_;
    ext.send_time = stamp_flag_ ? stamp_time : 0;
    ext.frame_number = frame_number;
    ext.Write(pkt + 16);
}

void StreamPacketiser::FecOut(const uint8_t* buffer, uint32_t length, uint32_t count, void* context) {
    auto* self = static_cast<StreamPacketiser*>(context);
    self->fec_result_ = self->output_(buffer, length * count, self->fec_class_, self->fec_pcount_, self->fec_peers_);
}

int32_t StreamPacketiser::Packetise(const uint8_t* frame, uint32_t length, uint32_t increment_ms) {
    if (!frame || length < 5) return STREAM_SEND_NO_DATA;
    const uint8_t* nal = frame;
    uint32_t nal_len = length;
    if (needs_start_code(track_)) {
        if (frame[0] == 0 && frame[1] == 0 && frame[2] == 0 && frame[3] == 1) {
            nal += 4;
            nal_len -= 4;
        } else if (frame[0] == 0 && frame[1] == 0 && frame[2] == 1) {
            nal += 3;
            nal_len -= 3;
            p2p_log(P2P_LOG_DETAIL, "found one 3 bytes start code frame! pts:%llu\n",
                    (unsigned long long)(video_ts_ + increment_ms));
        } else {
            p2p_log(P2P_LOG_ERROR, "no begin flag, len:%d,byte0:0x%x, bytes1:0x%x,bytes2:0x%x,byte3:0x%x\n",
                    int(length), frame[0], frame[1], frame[2], frame[3]);
            return STREAM_SEND_NO_DATA;
        }
    }
    if (nal_len < 2) return STREAM_SEND_NO_DATA;
    if (!needs_start_code(track_)) return PacketiseNal(nal, nal_len, increment_ms);

    // A camera may hand in a whole picture as one frame (AUD, SEI, SPS,
    // PPS, its slices) or each NAL unit by itself. The units go out in
    // repair groups (see AddUnit): a picture handed in whole is one group.
    int32_t result = 0;
    uint32_t increment = increment_ms;
    bool slice = false;
    uint32_t units = 0;
    while (nal_len > 0) {
        uint32_t len = nal_len, next = nal_len;
        for (uint32_t i = 0; i + 3 <= nal_len; ++i) {
            if (nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 1) {
                next = i + 3;
                len = i;
                break;
            }
        }
        // The zero bytes before a start code are not part of the NAL unit.
        if (next < nal_len)
            while (len > 0 && nal[len - 1] == 0) --len;
        if (len >= 2) {
            const int32_t r = AddUnit(nal, len, increment);
            if (r != 0) result = r;
            increment = 0;
            slice = slice || stream_unit_is_slice(nal[0]);
            ++units;
        }
        nal += next;
        nal_len -= next;
    }
    // Units before the first slice of a picture wait for it; a frame that
    // carried a slice closes its group.
    // A camera that hands in several units at once hands in whole pictures:
    // its groups end their pictures, and the receiver need not wait for
    // the next picture to know.
    if (slice && units > 1) au_input_ = true;
    // Slices of a picture handed in one by one, of a stream whose pictures
    // have several: they wait for the picture's next slices, up to a
    // group's worth (the next picture's first unit sends them).
    const bool gather = !au_input_ && multi_slice_ && PendingPackets() < kSendGatherPackets;
    if (slice && !gather) {
        ends_picture_ = au_input_;
        const int32_t r = Flush();
        ends_picture_ = false;
        if (r != 0) result = r;
    }
    return result;
}

uint32_t StreamPacketiser::PendingPackets() const {
    uint32_t m = 0;
    for (const auto& u : pending_)
        m += u.size() < kSendFecL ? 1 : uint32_t((u.size() - 1 + kSendPieceMax - 1) / kSendPieceMax);
    return m;
}

void StreamPacketiser::MarkCut() {
    pending_.clear();
    ++seq_;
    ++frame_counter_;
}

int32_t StreamPacketiser::PacketiseNal(const uint8_t* nal, uint32_t nal_len, uint32_t increment_ms) {
    if (!nal || nal_len < 2) return STREAM_SEND_NO_DATA;
    const int32_t r = AddUnit(nal, nal_len, increment_ms);
    const int32_t f = Flush();
    return f != 0 ? f : r;
}

int32_t StreamPacketiser::AddUnit(const uint8_t* nal, uint32_t nal_len, uint32_t increment_ms) {
    int32_t result = 0;
    if (increment_ms > 0) {
        // Units of an earlier picture still waiting go out first, alone;
        // slices gathered there end their picture.
        if (!pending_.empty()) {
            ends_picture_ = std::any_of(pending_.begin(), pending_.end(),
                                        [](const std::vector<uint8_t>& u) { return stream_unit_is_slice(u[0]); });
            result = Flush();
            ends_picture_ = false;
        }
        picture_slices_ = 0;
    }
    if (stream_unit_is_slice(nal[0]) && ++picture_slices_ >= 2) multi_slice_ = true;
    video_ts_ += increment_ms;
    const uint8_t hdr = nal[0];
    const uint32_t nal_type = hdr & 0x1F;
    if (nal_type == 7 || nal_type == 8) {
        if (nal_len < 64) {
            (nal_type == 7 ? sps_ : pps_).assign(nal, nal + nal_len);
        } else {
            p2p_log(P2P_LOG_ERROR, "receive nal type[%d] too long[%d]!\n", int(nal_type), int(nal_len));
        }
    }
    pending_.emplace_back(nal, nal + nal_len);
    return result;
}

int32_t StreamPacketiser::Flush() {
    if (pending_.empty()) return 0;
    // What the group is: an I-frame when it holds an IDR slice, a key
    // P-frame when it holds the slice after a frame nothing referred to
    // (NAL header 0x61 after 0x01), a P-frame when it holds another slice,
    // else parameter sets or units nothing refers to.
    bool iframe = false, key_p = false, slice = false, param = false;
    uint8_t nri = 0;
    for (const auto& u : pending_) {
        const uint8_t hdr = u[0];
        const uint32_t t = hdr & 0x1F;
        nri = std::max<uint8_t>(nri, uint8_t((hdr >> 5) & 3));
        if (t == 5) iframe = true;
        if (t == 7 || t == 8) param = true;
        if (stream_unit_is_slice(hdr)) {
            slice = true;
            if (hdr == 0x61 && key_p_pending_) {
                key_p = true;
                key_p_pending_ = false;
                key_p_stream_ = true;
            }
        }
    }
    if (iframe) key_p = false;

    bool stamp = false;
    uint32_t stamp_time = 0;
    const uint32_t now = now_seconds_();
    if (!stamp_started_) {
        stamp_started_ = true;
        last_stamp_ = now;
    } else if (iframe && now - last_stamp_ >= kSendStampIntervalS) {
        stamp = true;
        stamp_time = now;
        last_stamp_ = now;
    }
    const uint32_t frame_number = frame_counter_++;
    const uint32_t ssrc = (iframe || key_p) ? video_ts_ : ref_key_ts_;
    if (key_p && !stamp) {
        // The I-frame this key P-frame refers to.
        stamp_flag_ = kSendFlagRefersToI;
        stamp_time = last_i_ts_;
    } else {
        stamp_flag_ = stamp ? 1 : 0;
    }
    if (iframe) last_i_ts_ = video_ts_;

    uint32_t cls;
    if (iframe || key_p) {
        cls = iframe ? STREAM_CLASS_IFRAME : STREAM_CLASS_KEY_PFRAME;
        pcount_ = 0;
    } else if (slice) {
        cls = STREAM_CLASS_PFRAME;
        ++pcount_;
    } else {
        cls = param ? STREAM_CLASS_PARAM : STREAM_CLASS_PFRAME;
    }

    // The group's packets: a unit below one repair block as one packet, a
    // larger one as FU-A pieces; each unit's last packet has the marker bit.
    constexpr uint32_t kRoom = kSendRtpHeadLen + kSendFecL;
    uint32_t m = 0, bytes = 0;
    for (const auto& u : pending_) {
        m += u.size() < kSendFecL ? 1 : uint32_t((u.size() - 1 + kSendPieceMax - 1) / kSendPieceMax);
        bytes += uint32_t(u.size());
    }
    if (pieces_.size() < size_t(m) * kRoom) pieces_.resize(size_t(m) * kRoom);
    piece_lens_.resize(m);
    uint32_t at = 0;
    for (const auto& u : pending_) {
        const uint8_t hdr = u[0];
        const uint32_t nal_type = hdr & 0x1F;
        if (u.size() < kSendFecL) {
            uint8_t* pkt = pieces_.data() + size_t(at) * kRoom;
            WriteHead(pkt, true, ssrc, stamp, stamp_time, frame_number);
            memcpy(pkt + kSendRtpHeadLen, u.data(), u.size());
            memset(pkt + kSendRtpHeadLen + u.size(), 0, kSendFecL - u.size());
            piece_lens_[at++] = uint32_t(u.size());
            continue;
        }
        const uint8_t* body = u.data() + 1;
        const uint32_t body_len = uint32_t(u.size()) - 1;
        const uint32_t pieces = (body_len + kSendPieceMax - 1) / kSendPieceMax;
        for (uint32_t i = 0; i < pieces; ++i) {
            const uint32_t off = i * kSendPieceMax;
            const uint32_t piece = body_len - off < kSendPieceMax ? body_len - off : kSendPieceMax;
            const bool first = i == 0, last = i + 1 == pieces;
            uint8_t* pkt = pieces_.data() + size_t(at) * kRoom;
            WriteHead(pkt, last, ssrc, stamp, stamp_time, frame_number);
            uint8_t* pay = pkt + kSendRtpHeadLen;
            pay[0] = uint8_t((hdr & 0xE0) | 28);
            pay[1] = uint8_t((first ? 0x80 : 0) | (last ? 0x40 : 0) | nal_type);
            memcpy(pay + 2, body + off, piece);
            memset(pay + 2 + piece, 0, kSendFecL - 2 - piece);
            piece_lens_[at++] = piece + 2;
        }
    }
    const uint32_t pcount = LevelCount(cls);
    last_frame_ = {cls, pcount, m, m > 1 || nri != 0, bytes};
    ++frames_out_;
    group_list_.clear();
    // Units nothing refers to ahead of the group's first one that something
    // refers to (an AUD, an SEI) go plain in front of the coded packets,
    // under the group's frame number: lost, they cost nothing, and the
    // receiver knows what it lost by that number. Padded to a whole repair
    // block they would cost more than the slice's own repair.
    uint32_t lead = 0;
    if (nri != 0) {
        for (const auto& u : pending_) {
            if ((u[0] & 0x60) != 0 || stream_unit_is_slice(u[0])) break;
            lead += u.size() < kSendFecL ? 1 : uint32_t((u.size() - 1 + kSendPieceMax - 1) / kSendPieceMax);
        }
    }
    const uint32_t coded_m = m - lead;
    // A picture nothing refers to gets the repair its peers' loss asks for
    // (lost, it costs one picture); AUD, SEI and the like alone get none.
    const bool unref_picture = nri == 0 && slice;
    groups_(coded_m, unref_picture ? cls | kStreamUnreferencedPicture : cls, &group_list_);
    fec_class_ = cls;
    fec_pcount_ = pcount;
    int32_t result = 0;
    for (StreamRepairGroup& g : group_list_) {
        if (g.peers == 0) continue;
        // Units nothing refers to that are no picture cost nothing when
        // lost: no repair.
        const uint32_t k = nri == 0 && !slice ? 0 : g.k;
        FecEncoder* enc = nullptr;
        if (k > 0) {
            const char* err = nullptr;
            enc = fec_encoder_create(this, FecOut, &err, kSendFecL, coded_m, k, kSendFecW, kSendFecGf);
            if (!enc) p2p_log(P2P_LOG_ERROR, "fec encoder create failed: %s\n", err ? err : "");
        }
        fec_peers_ = g.peers;
        for (uint32_t i = 0; i < m; ++i) {
            const uint8_t* pkt = pieces_.data() + size_t(i) * kRoom;
            if (enc && i >= lead) {
                memcpy(fec_encoder_head(enc), pkt, kFecHeadUserBytes);
                fec_encode(pkt + kSendRtpHeadLen, enc);
                result = fec_result_;
            } else {
                result = output_(pkt, kSendRtpHeadLen + piece_lens_[i], cls, pcount, g.peers);
            }
        }
        if (enc) fec_encoder_free(enc);
    }
    fec_peers_ = kSendAllPeers;

    // A frame nothing refers to announces a key P-frame after it.
    for (const auto& u : pending_)
        if (u[0] == 0x01) key_p_pending_ = true;
    if (iframe || key_p) ref_key_ts_ = video_ts_;
    pending_.clear();
    return result;
}

// ---------------------------------------------------------------- sender

StreamSender::StreamSender(const StreamSendParams& params, StreamSendSink* sink)
    : params_(params),
      sink_(sink),
      send_thres_(stream_send_threshold(params.channel, params.vbit_rate)),
      extra_repair_(stream_send_extra_repair()),
      loss_half_life_ms_(stream_send_loss_half_life_ms()),
      now_ms_(sys_tick_ms),
      packetiser_(params.trackid, params.first_seq,
                  StreamPacketiser::PeerOutput([this](const uint8_t* p, uint32_t l, uint32_t c, uint32_t n,
                                                      uint32_t peers) { return QueueToPeers(p, l, c, n, peers); })) {
    params_.devid[sizeof params_.devid - 1] = '\0';
    p2p_log(P2P_LOG_INFO, "vbrate:%d,m_SendThres:%d\n", int(params.vbit_rate), int(send_thres_));
    packetiser_.SetRepairGroups(
        [this](uint32_t m, uint32_t c, std::vector<StreamRepairGroup>* g) { RepairGroups(m, c, g); });
    for (auto& p : peers_) p.thres = send_thres_;
}

StreamSender::~StreamSender() { Stop(); }

void StreamSender::SetClocks(Clock now_ms, std::function<uint32_t()> now_seconds) {
    if (now_ms) now_ms_ = std::move(now_ms);
    if (now_seconds) packetiser_.SetClock(std::move(now_seconds));
}

uint32_t StreamSender::PeerLoss(int slot) {
    const Peer& peer = peers_[slot];
    const uint32_t last = peer.loss.load(), peak = peer.loss_peak.load();
    if (peak <= last) return last;
    const uint64_t now = now_ms_(), at = peer.loss_peak_at.load();
    const uint64_t halves = now > at ? (now - at) / loss_half_life_ms_ : 0;
    return std::max(last, halves >= 32 ? 0u : peak >> halves);
}

uint32_t StreamSender::UsualRepair(uint32_t m, uint32_t frame_class) const {
    const uint32_t parts = stream_send_repair_count(m, frame_class);
    // Every group something refers to is protected, whatever the peer reported.
    return extra_repair_ ? stream_loss_usual_repair(m, frame_class) : parts;
}

uint32_t StreamSender::LossRepair(uint32_t m, uint32_t loss, uint32_t frame_class) {
    loss = std::min(loss, frame_class == STREAM_CLASS_IFRAME ? kSendIFrameRepairLossLimit : kSendRepairLossLimit);
    if (loss == 0 || m == 0) return 0;
    std::lock_guard<std::mutex> lock(memo_lock_);
    std::vector<uint16_t>& memo = repair_memo_[loss][frame_class == STREAM_CLASS_IFRAME ? 1 : 0];
    if (m >= memo.size()) memo.resize(m + 1, 0xFFFF);
    if (memo[m] == 0xFFFF) memo[m] = uint16_t(std::min<uint32_t>(0xFFFE, stream_send_loss_repair(m, loss, frame_class)));
    return memo[m];
}

uint32_t StreamSender::RepairCount(int slot, uint32_t m, uint32_t frame_class) {
    if (!extra_repair_) return UsualRepair(m, frame_class);
    // A receiver of the line counts the loss left after repair over every
    // frame that carried repair; repair on all its P-frames would hide the
    // loss it has to report to get the repair its link needs. It gets the
    // line's shares until it reports.
    const uint32_t k = peers_[slot].of_line.load() ? stream_loss_line_repair(m, frame_class)
                                                   : UsualRepair(m, frame_class);
    return std::max(k, LossRepair(m, PeerLoss(slot), frame_class));
}

int8_t StreamSender::LevelThatPaysForRepair() {
    std::vector<StreamPacketiser::FrameShape> shapes;
    {
        std::lock_guard<std::mutex> lock(shapes_lock_);
        shapes = shapes_;
    }
    const int top = params_.channel == 0 ? 4 : 3;
    // Bytes on the wire for a frame with k repair packets: a coded group's
    // packets are all whole, plain pieces as long as they are; a frame of
    // one packet is never coded.
    constexpr uint64_t kHeads = P2P_MSG_HEAD_LEN + kSendMediaHeadLen + kSendRtpHeadLen;
    auto bytes = [](const StreamPacketiser::FrameShape& f, uint32_t k) -> uint64_t {
        if (!f.fragmented) return kHeads + f.nal_len;
        if (k > 0) return uint64_t(f.m + k) * (kHeads + kSendFecL);
        return uint64_t(f.m) * (kHeads + 2) + (f.nal_len - 1);
    };
    uint64_t usual = 0;
    for (const auto& f : shapes) usual += bytes(f, f.fragmented ? UsualRepair(f.m, f.frame_class) : 0);
    for (int level = 0; level < top; ++level) {
        uint64_t cost = 0;
        for (const auto& f : shapes) {
            // The send thread's level filter.
            if (level >= 1 && int(f.pcount) >= top + 1 - level && int(f.pcount) <= top) continue;
            const uint32_t k = f.fragmented ? std::max(UsualRepair(f.m, f.frame_class),
                                                       LossRepair(f.m, kSendRepairLossLimit, f.frame_class))
                                            : 0;
            cost += bytes(f, k);
        }
        if (cost <= usual) return int8_t(level);
    }
    return int8_t(top);
}

void StreamSender::RepairGroups(uint32_t m, uint32_t frame_class, std::vector<StreamRepairGroup>* groups) {
    groups->clear();
    for (uint32_t i = 0; i < kSendPeers; ++i) {
        if (peers_[i].idle.load()) continue;
        const uint32_t k = RepairCount(int(i), m, frame_class);
        auto it = std::find_if(groups->begin(), groups->end(), [k](const StreamRepairGroup& g) { return g.k == k; });
        if (it == groups->end()) {
            groups->push_back({k, 1u << i});
        } else {
            it->peers |= 1u << i;
        }
    }
}

int StreamSender::ActivePeers() const {
    int n = 0;
    for (const auto& p : peers_) n += p.idle.load() ? 0 : 1;
    return n;
}

size_t StreamSender::QueueLength(int slot) {
    std::lock_guard<std::mutex> lock(peers_[slot].lock);
    return peers_[slot].queue.size();
}

int32_t StreamSender::QueueToPeers(const uint8_t* packet, uint32_t length, uint32_t frame_class, uint32_t pcount,
                                   uint32_t peers) {
    const uint64_t total = uint64_t(length) + P2P_MSG_HEAD_LEN + kSendMediaHeadLen;
    if (total >= kSendMsgMax) {
        p2p_log(P2P_LOG_ERROR, "sendrtppkt the total len is exceed!!!total:%d\n", int(total));
        return STREAM_SEND_TOO_LONG;
    }
    std::vector<uint8_t> msg(static_cast<size_t>(total));
    const bool audio = frame_class == STREAM_CLASS_AUDIO;
    p2p_msg_head_write(msg.data(), audio ? P2P_MSG_MEDIA_AUDIO : P2P_MSG_MEDIA, audio ? 0 : frame_class,
                       uint32_t(total) - P2P_MSG_HEAD_LEN);
    uint8_t* mh = msg.data() + P2P_MSG_HEAD_LEN;
    memcpy(mh, params_.devid, 64);
    p2p_put_be32(mh + 64, params_.channel);
    p2p_put_be32(mh + 68, params_.trackid);
    p2p_put_be32(mh + 72, params_.audio_en);
    p2p_put_be32(mh + 76, params_.aud_track);
    memcpy(mh + kSendMediaHeadLen, packet, length);

    const uint32_t late = audio || length < 8 ? 0 : Lateness(p2p_get_be32(packet + 4));
    int32_t result = 0;
    int last = -1;  // the last peer that takes the message gets it moved
    for (uint32_t i = 0; i < kSendPeers; ++i)
        if ((peers >> i) & 1u) last = int(i);
    for (uint32_t i = 0; i < kSendPeers; ++i) {
        Peer& peer = peers_[i];
        if (!((peers >> i) & 1u) || peer.idle.load()) continue;
        if (audio && !peer.audio.load()) continue;
        if (!audio) peer.produced += total;
        std::lock_guard<std::mutex> lock(peer.lock);
        Item item;
        if (!audio && length >= 8) {
            item.ts = p2p_get_be32(packet + 4);
            if (length >= kSendRtpHeadLen) {
                const RtpExtension ext = RtpExtension::Parse(packet + 16);
                item.refers = ext.send_time_flag == kSendFlagRefersToI;
                item.ref_i = ext.send_time;
                item.group = ext.frame_number;
            }
            // The queue takes a picture whole or not at all: the decision is
            // made at its first packet. An I-frame ends a refusal (its
            // parameter sets come before it under its time stamp).
            if (!peer.pic_valid || item.ts != peer.pic_ts) {
                peer.pic_valid = true;
                peer.pic_ts = item.ts;
                peer.pic_refused = false;
                if (peer.queue_bytes >= kSendQueueMaxBytes) {
                    peer.pic_refused = true;
                    if (!peer.full) {
                        peer.full = true;
                        p2p_log(P2P_LOG_ERROR, "rtp send queue full[%d]!!!!drop datatype[%d]\n", int(i),
                                int(frame_class));
                    }
                    peer.skip_to_key = true;
                } else if (peer.skip_to_key && frame_class != STREAM_CLASS_IFRAME &&
                           frame_class != STREAM_CLASS_PARAM) {
                    peer.pic_refused = true;
                }
            }
            if (frame_class == STREAM_CLASS_IFRAME && peer.skip_to_key && !peer.pic_refused) peer.skip_to_key = false;
            if (peer.pic_refused) {
                ++peer.skipped;
                result = STREAM_SEND_QUEUE_FULL;
                continue;
            }
        } else if (audio && peer.queue_bytes >= kSendQueueMaxBytes) {
            result = STREAM_SEND_QUEUE_FULL;
            continue;
        }
        if (peer.full && !peer.skip_to_key) {
            peer.full = false;
            p2p_log(P2P_LOG_INFO, "rtp send queue avaliable now[%d]\n", int(i));
        }
        item.channel = uint8_t(params_.channel);
        item.pcount = uint8_t(pcount > 255 ? 255 : pcount);
        item.level = uint8_t(peer.level.load());
        item.frame_class = uint8_t(frame_class);
        item.queued_at = now_ms_();
        item.late = late;
        item.message = int(i) == last ? std::move(msg) : msg;
        peer.bytes_queued += item.message.size();
        peer.queue_bytes += item.message.size();
        peer.queue.push_back(std::move(item));
        peer.wake.notify_one();
    }
    return result;
}

uint32_t StreamSender::Lateness(uint32_t ts) {
    std::lock_guard<std::mutex> lock(late_lock_);
    const uint64_t now = now_ms_();
    if (late_valid_ && ts == late_ts_) return late_;
    // The stream's time stamps in milliseconds, unwrapped.
    late_stream_ = late_valid_ ? late_stream_ + int32_t(ts - late_ts_) : 0;
    late_valid_ = true;
    late_ts_ = ts;
    // Handed in at now, it is as late as its offset (now less its time
    // stamp) stands above the least offset of the last while.
    const int64_t offset = int64_t(now) - late_stream_;
    while (!late_offsets_.empty() && late_offsets_.back().second >= offset) late_offsets_.pop_back();
    late_offsets_.push_back({now, offset});
    while (late_offsets_.front().first + kSendLatenessWindowMs < now) late_offsets_.pop_front();
    late_ = uint32_t(std::min<int64_t>(offset - late_offsets_.front().second, UINT32_MAX));
    // A backlog comes at once and is over; pictures that keep coming late
    // at the camera's pace are a camera whose stamps jumped back (or did
    // not run over a gap): they are on time from the new offset on.
    if (late_ <= kSendBacklogMs) {
        late_since_ = 0;
    } else if (late_since_ == 0) {
        late_since_ = now;
    } else if (now - late_since_ >= kSendLatenessRebaseMs) {
        late_offsets_.assign(1, {now, offset});
        late_ = 0;
        late_since_ = 0;
    }
    return late_;
}

int32_t StreamSender::InputVideo(const uint8_t* frame, uint32_t length, uint64_t timestamp_us) {
    uint32_t increment = 0;
    {
        std::lock_guard<std::mutex> lock(input_lock_);
        if (!video_started_) {
            video_started_ = true;
            if (!audio_started_) first_video_us_ = timestamp_us;
            // The first frame of a kind starts from the common base.
            increment = timestamp_us > first_video_us_ ? uint32_t((timestamp_us - first_video_us_) / 1000) : 0;
        } else if (timestamp_us > last_video_us_) {
            increment = uint32_t((timestamp_us - last_video_us_) / 1000);
        }
        last_video_us_ = timestamp_us;
        if (ActivePeers() == 0) {
            // Nobody plays: keep the clock going so that the next frame a
            // peer sees has the right timestamp.
            pending_increment_ += increment;
            return STREAM_SEND_NO_DATA;
        }
        increment += pending_increment_;
        pending_increment_ = 0;
    }
    const uint64_t groups = packetiser_.frames_out();
    const int32_t result = packetiser_.Packetise(frame, length, increment);
    if (result != STREAM_SEND_NO_DATA && packetiser_.frames_out() != groups) {
        std::lock_guard<std::mutex> lock(shapes_lock_);
        if (shapes_.size() < kSendShapeHistory) {
            shapes_.push_back(packetiser_.last_frame());
        } else {
            shapes_[shapes_next_] = packetiser_.last_frame();
            shapes_next_ = (shapes_next_ + 1) % kSendShapeHistory;
        }
    }
    return result;
}

void StreamSender::SetPeerAudio(const char* session, bool on) {
    const int slot = PeerSlot(session, false);
    if (slot >= 0) peers_[slot].audio = on && params_.audio_en != 0;
}

int32_t StreamSender::InputAudio(NativeFrame* frame) {
    if (!frame || !frame->data) return STREAM_SEND_NO_DATA;
    bool listener = false;
    for (const auto& p : peers_) listener = listener || (!p.idle.load() && p.audio.load());
    if (!listener) return STREAM_SEND_NO_RECEIVER;
    uint8_t packet[kSendMsgMax];
    const uint32_t head = 24;
    if (uint64_t(frame->length) + head + P2P_MSG_HEAD_LEN + kSendMediaHeadLen >= kSendMsgMax) {
        p2p_log(P2P_LOG_ERROR, "sendrtppkt the total len is exceed!!!total:%d\n",
                int(frame->length + head + P2P_MSG_HEAD_LEN + kSendMediaHeadLen));
        return STREAM_SEND_TOO_LONG;
    }
    {
        std::lock_guard<std::mutex> lock(input_lock_);
        uint32_t increment = 0;
        if (!audio_started_) {
            audio_started_ = true;
            if (!video_started_) first_video_us_ = frame->timestamp;  // audio sets the common base
            increment = frame->timestamp > first_video_us_ ? uint32_t((frame->timestamp - first_video_us_) / 1000) : 0;
        } else if (frame->timestamp > last_audio_us_) {
            increment = uint32_t((frame->timestamp - last_audio_us_) / 1000);
        }
        last_audio_us_ = frame->timestamp;
        audio_ts_ += increment;
        frame->spare[0] = audio_ts_;
    }
    memcpy(packet, frame, head);
    memcpy(packet + head, frame->data, frame->length);
    return QueueToPeers(packet, head + frame->length, STREAM_CLASS_AUDIO, 0);
}

bool StreamSender::WaitFor(Peer& peer, uint64_t ms) {
    std::unique_lock<std::mutex> lock(peer.lock);
    Nap(peer, lock, ms, [] { return false; });
    return !peer.idle.load();
}

template <class Pred>
void StreamSender::Nap(Peer& peer, std::unique_lock<std::mutex>& lock, uint64_t ms, Pred more) {
    const uint64_t gen = clock_gen_.load();
    peer.napping = true;
    peer.nap_gen = gen;
    peer.wake.wait_for(lock, std::chrono::milliseconds(ms),
                       [&] { return peer.idle.load() || clock_gen_.load() != gen || more(); });
    peer.napping = false;
}

void StreamSender::ClockMoved() {
    ++clock_gen_;
    for (Peer& peer : peers_) {
        std::lock_guard<std::mutex> lock(peer.lock);
        peer.wake.notify_all();
    }
}

bool StreamSender::Settled(int slot) {
    Peer& peer = peers_[slot];
    std::lock_guard<std::mutex> lock(peer.lock);
    return peer.idle.load() || (peer.napping && peer.nap_gen == clock_gen_.load());
}

int32_t StreamSender::Write(Peer& peer, const Item& item) {
    char session[8];
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        memcpy(session, peer.session, sizeof session);
    }
    // An I-frame's packet is counted before it goes out: an acknowledgement
    // can come back before this thread would get to count it afterwards.
    NoteSent(peer, item);
    const int32_t ret = sink_ ? sink_->SendToPeer(session, item.message.data(), uint32_t(item.message.size())) : -1;
    if (ret == STREAM_SEND_SESSION_FULL) return ret;
    if (ret < 0 && ret != STREAM_SEND_PEER_GONE)
        p2p_log(P2P_LOG_ERROR, "send rtp pkt to peer[%s] failed.ret[%d]\n", session, int(ret));
    peer.bytes_sent += item.message.size();
    return ret;
}

void StreamSender::Keep(Peer& peer, Item& item, uint64_t now) {
    constexpr size_t kRtp = P2P_MSG_HEAD_LEN + kSendMediaHeadLen;
    if (item.frame_class == STREAM_CLASS_AUDIO || item.message.size() < kRtp + kSendRtpHeadLen) return;
    const uint8_t* rtp = item.message.data() + kRtp;
    // Repair packets are never asked for: they carry the number of their
    // group's last data packet.
    const uint32_t index = p2p_get_be32(rtp + 32), m = p2p_get_be32(rtp + 36);
    if (m != 0 && index >= m) return;
    const uint16_t seq = p2p_get_be16(rtp + 2);
    std::lock_guard<std::mutex> lock(peer.lock);
    if (peer.idle.load()) return;
    peer.kept_bytes += item.message.size();
    peer.kept.push_back({seq, now, std::move(item.message)});
    while (!peer.kept.empty() &&
           (peer.kept_bytes > kSendResendKeepBytes || now - peer.kept.front().at > kSendResendKeepMs)) {
        peer.kept_bytes -= peer.kept.front().message.size();
        peer.kept.pop_front();
    }
}

uint32_t StreamSender::OnResendRequest(const char* session,
                                       const std::vector<std::pair<uint16_t, uint16_t>>& ranges) {
    const int slot = SlotOf(session);
    if (slot < 0) return 0;
    Peer& peer = peers_[slot];
    constexpr size_t kRtp = P2P_MSG_HEAD_LEN + kSendMediaHeadLen;
    const uint64_t now = now_ms_();
    uint32_t queued = 0;
    size_t asked = 0;
    std::lock_guard<std::mutex> lock(peer.lock);
    if (peer.idle.load() || peer.kept.empty()) return 0;
    // The credit fills with a share of the bytes made for the peer since:
    // the loss it reports and a margin, at most kSendResendShare. A viewer
    // asks again for what its loss took beyond repair; one that asks for
    // more than its loss could take asks for packets it has.
    const uint64_t produced = peer.produced.load();
    const double share = std::min(kSendResendShare, PeerLoss(slot) / 100.0 + kSendResendLossMargin);
    peer.resend_credit =
        std::min(kSendResendCreditMax, peer.resend_credit + share * double(produced - peer.resend_filled));
    peer.resend_filled = produced;
    uint32_t spent = 0;  // asked for, but sent again too often already or beyond the credit
    // The packets kept are in sending order, their numbers rising (what the
    // level left out is a gap): found by halving.
    const uint16_t newest = peer.kept.back().seq;
    auto behind = [newest](uint16_t seq) { return int32_t(int16_t(uint16_t(newest - seq))); };
    for (const auto& r : ranges) {
        for (uint32_t i = 0; i < r.second && asked < kSendResendQueueMax; ++i, ++asked) {
            const uint16_t seq = uint16_t(r.first + i);
            const int32_t want = behind(seq);
            if (want < 0) continue;
            auto it = std::lower_bound(peer.kept.begin(), peer.kept.end(), want,
                                       [&](const Peer::Kept& k, int32_t w) { return behind(k.seq) > w; });
            if (it == peer.kept.end() || it->seq != seq) continue;
            if (peer.resend.size() >= kSendResendQueueMax) break;
            if (it->again >= kSendResendTimes || peer.resend_credit < double(it->message.size())) {
                ++spent;
                continue;
            }
            ++it->again;
            peer.resend_credit -= double(it->message.size());
            Item again{};
            again.frame_class = STREAM_CLASS_PFRAME;
            again.queued_at = now;
            again.message = it->message;
            // The extension's data-type word (behind the RTP header's 12
            // bytes and the extension's 4) says the packet is sent again.
            again.message[kRtp + 16] |= uint8_t(kStreamResent >> 8);
            peer.resend.push_back(std::move(again));
            ++queued;
        }
    }
    if (spent && (now - peer.resend_logged >= 1000 || peer.resend_logged == 0)) {
        peer.resend_logged = now;
        p2p_log(P2P_LOG_INFO, "peer[%d] %u packets asked for again not sent: sent again %u times already, or beyond "
                "the share of its stream resends may take\n", slot, unsigned(spent), unsigned(kSendResendTimes));
    }
    if (queued) peer.wake.notify_all();
    return queued;
}

void StreamSender::WriteHeld(int slot, const Item& item) {
    Peer& peer = peers_[slot];
    // The preview's packets wait for a session that is full: none is lost.
    while (Write(peer, item) == STREAM_SEND_SESSION_FULL) {
        {
            std::lock_guard<std::mutex> lock(peer.est_lock);
            if (peer.est) peer.est->OnFull(now_ms_());
        }
        if (!WaitFor(peer, 3)) return;
    }
}

void StreamSender::NoteSent(Peer& peer, const Item& item) {
    if (item.frame_class != STREAM_CLASS_IFRAME || peer.ack_checked.load()) return;
    constexpr size_t kTsAt = P2P_MSG_HEAD_LEN + kSendMediaHeadLen + 4;
    if (item.message.size() < kTsAt + 4) return;
    const uint32_t ts = p2p_get_be32(item.message.data() + kTsAt);
    std::lock_guard<std::mutex> lock(peer.lock);
    if (peer.sent_i.empty() || peer.sent_i.back().ts != ts) {
        // The first packet of an I-frame; a few are kept (a receiver that
        // never acknowledges keeps none but the first ones).
        if (peer.sent_i.size() >= 16) return;
        const uint64_t now = now_ms_();
        peer.sent_i.push_back({ts, now, 0, now});
    }
    peer.sent_i.back().bytes += item.message.size();
    peer.sent_i.back().last_at = now_ms_();
}

void StreamSender::Refill(Peer& peer, uint64_t now, uint64_t rate) {
    // A token bucket at the link estimate's rate (a burst of at most 40 ms of it).
    const double burst = double(rate) * 0.04 + 2.0 * kSendMsgMax;
    if (peer.token_at == 0 || now < peer.token_at) {
        peer.token_at = now;
        peer.tokens = burst;  // a full bucket to begin with
    }
    peer.tokens += double(rate) * double(now - peer.token_at) / 1000.0;
    peer.token_at = now;
    if (peer.tokens > burst) peer.tokens = burst;
}

void StreamSender::BeginPicture(Peer& peer, const Item& front, uint64_t now) {
    peer.cur_valid = true;
    peer.cur_ts = front.ts;
    peer.cur_whole = false;
    peer.group_begun = false;
    // An I-frame's parameter sets may come first under its time stamp.
    if (front.frame_class == STREAM_CLASS_IFRAME ||
        std::any_of(peer.queue.begin(), peer.queue.end(), [&](const Item& it) {
            return it.ts == front.ts && it.frame_class == STREAM_CLASS_IFRAME;
        })) {
        peer.whole_i_valid = true;
        peer.whole_i_ts = front.ts;
        peer.key_began = now;
    }
}

bool StreamSender::KeyLeavesLate(const Peer& peer, uint64_t now, uint64_t rate, int fine) const {
    // The newest picture queued to decode from, behind the front picture.
    const int whole = (std::max(0, fine) + LinkEstimator::kLevelSteps - 1) / LinkEstimator::kLevelSteps;
    const int top = params_.channel == 0 ? 4 : 3;
    size_t key = peer.queue.size();
    uint32_t key_ts = 0;
    const uint32_t front_ts = peer.queue.front().ts;
    for (size_t i = 0; i < peer.queue.size(); ++i) {
        const Item& it = peer.queue[i];
        if (it.frame_class == STREAM_CLASS_AUDIO || it.ts == front_ts) continue;
        if (key < peer.queue.size() && it.ts == key_ts) continue;
        if (it.frame_class == STREAM_CLASS_IFRAME ||
            (it.frame_class == STREAM_CLASS_KEY_PFRAME && it.refers && peer.whole_i_valid && it.ref_i == peer.whole_i_ts)) {
            key = i;
            key_ts = it.ts;
        }
    }
    if (key == peer.queue.size()) return false;
    // When its last packet would leave: the bytes that go before it and its
    // own at the pacing (the P-frames the level leaves out go for nothing).
    uint64_t bytes = 0;
    uint64_t key_queued = peer.queue[key].queued_at;
    for (size_t i = 0; i < peer.queue.size(); ++i) {
        const Item& it = peer.queue[i];
        if (i > key && it.ts != key_ts) break;
        if (it.frame_class == STREAM_CLASS_PFRAME && whole >= 1 && it.pcount <= top && int(it.pcount) >= top + 1 - whole)
            continue;
        if (it.ts == key_ts) key_queued = std::min(key_queued, it.queued_at - std::min<uint64_t>(it.queued_at, it.late));
        bytes += it.message.size();
    }
    for (const Item& it : peer.resend) bytes += it.message.size();
    const uint64_t key_age = now > key_queued ? now - key_queued : 0;
    return key_age + bytes * 1000 / rate > kSendLeaveBoundMs;
}

uint64_t StreamSender::StallBound(const Peer& peer) const {
    return kSendLagBudgetMs + kSendStallMs + (peer.key_p_seen ? 0 : kSendKeyAllowanceMaxMs);
}

void StreamSender::SendLoop(int slot) {
    Peer& peer = peers_[slot];
    sys_thread_name("p2p-send");
    p2p_log(P2P_LOG_INFO, "peer[%d] send thread starts running.\n", slot);
    // The session's round trip before any media waits in front of a ping.
    SampleRoundTrip(slot);
    AskForReports(slot);
    uint64_t pacing = 0;
    {
        std::lock_guard<std::mutex> lock(peer.est_lock);
        if (peer.est) pacing = peer.est->PacingBps();
    }
    int est_level = 0;
    uint64_t last_tick = 0;
    bool sending_i = false, sent_first_p = false, new_window = false;
    uint32_t i_packets = 0;
    bool ask_key = false;
    while (!peer.idle.load()) {
        if (ask_key) {
            // Outside the peer's lock: the camera's callback may take a while.
            ask_key = false;
            const uint64_t now = now_ms_();
            if (ask_key_ && (peer.key_asked == 0 || now - peer.key_asked >= kSendKeyAskEveryMs)) {
                peer.key_asked = now;
                char session[sizeof peer.session + 1] = {};
                {
                    std::lock_guard<std::mutex> lock(peer.lock);
                    memcpy(session, peer.session, sizeof peer.session);
                }
                p2p_log(P2P_LOG_INFO, "peer[%d] nothing queued to decode from: ask the camera for a key picture\n", slot);
                ask_key_(session, params_.devid, params_.channel);
            }
        }
        // Packets the peer asked for again go ahead of everything queued
        // (their places at the receiver are waiting for them), within the
        // pacing like any packet; one whose place has passed goes no more.
        {
            Item again;
            {
                std::unique_lock<std::mutex> lock(peer.lock);
                const uint64_t now = now_ms_();
                while (!peer.resend.empty() &&
                       now - std::min(now, peer.resend.front().queued_at) > kSendResendStaleMs)
                    peer.resend.pop_front();
                if (!peer.resend.empty()) {
                    const uint64_t rate = std::max<uint64_t>(1000, pacing);
                    Refill(peer, now, rate);
                    if (peer.tokens < 0) {
                        const uint64_t wait =
                            std::min<uint64_t>(20, std::max<uint64_t>(1, uint64_t(-peer.tokens * 1000 / double(rate))));
                        Nap(peer, lock, wait, [] { return false; });
                        continue;
                    }
                    again = std::move(peer.resend.front());
                    peer.resend.pop_front();
                }
            }
            if (!again.message.empty()) {
                if (Write(peer, again) == STREAM_SEND_SESSION_FULL) {
                    {
                        std::lock_guard<std::mutex> lock(peer.lock);
                        peer.resend.push_front(std::move(again));
                    }
                    WaitFor(peer, 3);
                    continue;
                }
                ++peer.resent;
                uint32_t ts = 0;
                {
                    std::lock_guard<std::mutex> lock(peer.lock);
                    peer.tokens -= double(again.message.size());
                    ts = peer.cur_ts;
                }
                // The link carried these bytes with the picture going out now.
                std::lock_guard<std::mutex> lock(peer.est_lock);
                if (peer.est) peer.est->OnSent(now_ms_(), ts, uint32_t(again.message.size()));
                continue;
            }
        }
        Item item;
        {
            std::unique_lock<std::mutex> lock(peer.lock);
            if (peer.queue.empty()) {
                // Queueing, a request to send again and the stop wake the thread.
                Nap(peer, lock, kSendIdleWaitMs, [&] { return !peer.queue.empty() || !peer.resend.empty(); });
                continue;
            }
            const Item& front = peer.queue.front();
            if (peer.qos_preview.load() && !peer.first_i_acked.load()) {
                // Preview: an I-frame alone, then one P-frame, then wait for
                // the peer's acknowledgement; nothing goes before the first
                // I-frame. An I-frame that comes while we wait starts the
                // preview again: the peer lost the one before, and the
                // acknowledgement it would have sent will never come.
                bool restart = false;
                bool first_i_packet = false;
                if (!sending_i) {
                    if (front.frame_class != STREAM_CLASS_IFRAME) {
                        peer.queue_bytes -= front.message.size();
                        peer.queue.pop_front();
                        continue;
                    }
                    item = std::move(peer.queue.front());
                    peer.queue.pop_front();
                    peer.queue_bytes -= item.message.size();
                    first_i_packet = true;
                } else {
                    // The rest of the I-frame first (audio may sit between
                    // its packets), then the first P-frame packet.
                    auto it = peer.queue.begin();
                    while (it != peer.queue.end() && it->frame_class != STREAM_CLASS_IFRAME &&
                           (sent_first_p ||
                            (it->frame_class != STREAM_CLASS_KEY_PFRAME && it->frame_class != STREAM_CLASS_PFRAME)))
                        ++it;
                    if (it == peer.queue.end()) {
                        // No acknowledgement, and what waits behind the
                        // I-frame is older than anything that would go after
                        // one: the viewer lost the I-frame. What waits goes,
                        // every picture waits for the next I-frame (which
                        // starts the preview again), and the camera is asked
                        // for one; the queue never fills behind a preview.
                        const uint64_t now = now_ms_();
                        const uint64_t queued_at = peer.queue.front().queued_at;
                        if ((now > queued_at ? now - queued_at : 0) + peer.queue.front().late >
                            kSendLagBudgetMs + kSendKeyAllowanceMaxMs) {
                            const size_t dropped = peer.queue.size();
                            peer.skipped += dropped;
                            peer.queue.clear();
                            peer.queue_bytes = 0;
                            peer.skip_to_key = true;
                            peer.pic_refused = true;
                            ask_key = true;
                            if (now - peer.skip_logged >= 1000 || peer.skip_logged == 0) {
                                peer.skip_logged = now;
                                p2p_log(P2P_LOG_INFO,
                                        "peer[%d] first I-frame not acknowledged: %zu packets behind it skipped to the next I-frame\n",
                                        slot, dropped);
                            }
                            continue;
                        }
                        Nap(peer, lock, 2, [] { return false; });
                        continue;
                    }
                    if (it->frame_class == STREAM_CLASS_IFRAME && sent_first_p) {
                        for (auto k = peer.queue.begin(); k != it; ++k) peer.queue_bytes -= k->message.size();
                        peer.queue.erase(peer.queue.begin(), it);
                        it = peer.queue.begin();
                        sent_first_p = false;
                        restart = true;
                    }
                    item = std::move(*it);
                    peer.queue.erase(it);
                    peer.queue_bytes -= item.message.size();
                }
                // A picture the preview begins is a picture begun for the
                // path after it too: an acknowledgement that comes while an
                // I-frame is half out leaves its rest to go out whole.
                if (item.frame_class != STREAM_CLASS_AUDIO) {
                    if (!peer.cur_valid || peer.cur_ts != item.ts) BeginPicture(peer, item, now_ms_());
                    peer.cur_whole = true;
                    peer.group_begun = true;
                    peer.begun_group = item.group;
                }
                lock.unlock();
                // The round trip before the I-frame's packets queue up in
                // front of the next ping: the link's own.
                if (first_i_packet) SampleRoundTrip(slot);
                if (item.frame_class == STREAM_CLASS_IFRAME) {
                    // Each I-frame keeps its own send time: the
                    // acknowledgement may be for the one before.
                    if (restart)
                        p2p_log(P2P_LOG_INFO, "peer[%d] first I-frame not acknowledged, preview again\n", slot);
                    sending_i = true;
                    printf("ack[%d]send dataType[%d]sendingIframe[%d]sendFirstPpack[%d]\n",
                           int(peer.first_i_acked.load()), int(item.frame_class), int(sending_i), int(sent_first_p));
                    WriteHeld(slot, item);
                    Keep(peer, item, now_ms_());
                    if (++i_packets % 10 == 0) WaitFor(peer, 10);
                } else {
                    sent_first_p = true;
                    WriteHeld(slot, item);
                    Keep(peer, item, now_ms_());
                }
                continue;
            }
            const uint64_t now = now_ms_();
            // Live means live: media older than the budget is not begun, at
            // every packet (one the session refused is back at the front).
            // A picture whose first packet left goes out whole: cut, the
            // bytes sent of it were carried for nothing, the receiver reads
            // the gap as loss, and what refers to it is lost as well (an
            // I-frame cut leaves nothing to decode until the next one). Only
            // a tail that a stalled session or machine held past the stall
            // bound is cut, and only to a newer picture queued that a
            // receiver decodes without it: the cut lands on a picture to
            // decode from at once.
            const bool audio_front = front.frame_class == STREAM_CLASS_AUDIO;
            const bool same = !audio_front && peer.cur_valid && front.ts == peer.cur_ts;
            const bool begun = same && peer.cur_whole;
            const bool boundary = !audio_front && !begun;
            // How old the media is: how long it waited here, and how late
            // the camera handed it in.
            const uint64_t waited = now > front.queued_at ? now - front.queued_at : 0;
            const uint64_t age = waited + front.late;
            if (front.frame_class == STREAM_CLASS_KEY_PFRAME) peer.key_p_seen = true;
            bool skip = false;
            if (audio_front) {
                skip = age > kSendLagBudgetMs;
            } else if (begun) {
                // (Held here: how late the camera handed it in was judged
                // when it began.)
                // Where the peer reports no loss, the cut falls between the
                // picture's repair groups (within twice the bound): what is
                // missing of a group the receiver counts as the link's loss,
                // and its jitter delay and the repair follow that loss for
                // seconds, on a link short moments before; groups left out
                // whole are frames it knows the sender left out. A peer that
                // reports loss has both on for it already.
                const bool in_group = peer.group_begun && front.group == peer.begun_group && PeerLoss(slot) == 0 &&
                                      waited <= 2 * StallBound(peer);
                skip = !in_group && waited > StallBound(peer) && KeyQueued(peer, true);
            } else {
                // Nothing to decode from queued in a stream without key
                // P-frames: a skip would freeze the picture until the next
                // I-frame; the pictures that waited behind the last key
                // picture may be older by its time.
                skip = age > kSendLagBudgetMs &&
                       (peer.key_p_seen || age > kSendLagBudgetMs + peer.key_took || KeyQueued(peer, false));
                // The newest picture to decode from would leave too late
                // behind what waits ahead of it: what waits goes now.
                if (!skip && !same && pacing > 0) {
                    const int fine = std::max(peer.level.load() * LinkEstimator::kLevelSteps, est_level);
                    skip = KeyLeavesLate(peer, now, pacing, fine);
                }
                // A backlog the camera handed in at once (it stalled): it
                // goes on from the newest picture to decode from, never
                // played out fast.
                if (!skip && !same) skip = front.late > kSendBacklogMs && KeyQueued(peer, false);
            }
            if (skip) {
                if (audio_front) {
                    peer.queue_bytes -= front.message.size();
                    peer.queue.pop_front();
                    ++peer.skipped;
                } else {
                    ask_key = SkipOld(slot, now, begun);
                    new_window = true;
                }
                continue;
            }
            // Pacing: a token bucket at the link estimate's rate.
            const uint64_t rate = std::max<uint64_t>(1000, pacing);
            Refill(peer, now, rate);
            if (peer.tokens < 0) {
                const uint64_t wait = std::min<uint64_t>(20, std::max<uint64_t>(1, uint64_t(-peer.tokens * 1000 / double(rate))));
                Nap(peer, lock, wait, [] { return false; });
                continue;
            }
            if (boundary) {
                peer.backlog_ms = waited;
                if (!same) {
                    new_window = true;  // a picture begins: the estimate decides
                    BeginPicture(peer, front, now);
                }
            } else if (front.frame_class == STREAM_CLASS_IFRAME && peer.key_began && peer.cur_ts == front.ts) {
                peer.key_took = std::min<uint64_t>(kSendKeyAllowanceMaxMs, now - std::min(now, peer.key_began));
            }
            peer.oldest_sent = std::max(peer.oldest_sent, age);
            item = std::move(peer.queue.front());
            peer.queue.pop_front();
            peer.queue_bytes -= item.message.size();
        }
        const uint64_t now = now_ms_();
        if (new_window || now - last_tick >= 100) {
            new_window = false;
            last_tick = now;
            TickLink(slot, now);
            Rejudge(slot);
            std::lock_guard<std::mutex> lock(peer.est_lock);
            if (peer.est) {
                pacing = peer.est->PacingBps();
                est_level = peer.est->FineLevel();
            }
        }
        // Level filter: the P-frames furthest from their key frame go first
        // (the estimate's level in fine steps, the loss reports' in whole ones).
        if (item.frame_class != STREAM_CLASS_AUDIO) {
            const int loss_level = item.level ? item.level : peer.level.load();
            const int fine = std::max(loss_level * LinkEstimator::kLevelSteps, est_level);
            const int top = item.channel == 0 ? 4 : 3;
            if (peer.level_filter.LeaveOut(fine, top, item.pcount, item.ts)) continue;
        }
        const int32_t ret = Write(peer, item);
        if (ret == STREAM_SEND_SESSION_FULL) {
            // The session holds as much as may wait: the packet waits here,
            // where its age is watched, and the estimate hears of it.
            {
                std::lock_guard<std::mutex> lock(peer.est_lock);
                if (peer.est) peer.est->OnFull(now);
            }
            {
                std::lock_guard<std::mutex> lock(peer.lock);
                peer.queue_bytes += item.message.size();
                peer.queue.push_front(std::move(item));
            }
            WaitFor(peer, 3);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(peer.lock);
            peer.tokens -= double(item.message.size());
            if (item.frame_class != STREAM_CLASS_AUDIO && peer.cur_valid && item.ts == peer.cur_ts) {
                peer.cur_whole = true;
                peer.group_begun = true;
                peer.begun_group = item.group;
            }
        }
        if (item.frame_class != STREAM_CLASS_AUDIO) {
            {
                std::lock_guard<std::mutex> lock(peer.est_lock);
                if (peer.est) peer.est->OnSent(now, item.ts, uint32_t(item.message.size()));
            }
            Keep(peer, item, now);
        }
    }
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        peer.window_bytes = 0;
        peer.window_start = 0;
        peer.full = false;
        peer.queue_bytes = 0;
        peer.skip_to_key = false;
        peer.pic_refused = false;
        peer.pic_valid = false;
        peer.cur_valid = false;
        peer.cur_whole = false;
        peer.group_begun = false;
        peer.whole_i_valid = false;
        peer.tokens = 0;
        peer.token_at = 0;
        peer.needs_at = 0;
        peer.level_filter = LevelFilter();
        peer.key_began = 0;
        peer.key_took = 0;
        peer.key_p_seen = false;
        peer.backlog_ms = 0;
        peer.kept.clear();
        peer.kept_bytes = 0;
        peer.resend.clear();
        peer.resend_credit = 0;
        peer.resend_filled = peer.produced.load();
        peer.resend_logged = 0;
    }
    peer.thres = send_thres_;
    peer.first_i_acked = false;
    peer.ack_checked = false;
    peer.qos_preview = false;
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        peer.sent_i.clear();
    }
    peer.bytes_sent = 0;
    p2p_log(P2P_LOG_INFO, "peer[%d] send thread stops running (the oldest media it sent waited %llu ms).\n", slot,
            (unsigned long long)peer.oldest_sent);
}

int32_t StreamSender::OnLossReport(int slot, uint32_t rate) {
    Peer& peer = peers_[slot];
    if (rate > kSendLossRateMax) {
        p2p_log(P2P_LOG_ERROR, "peer[%d] loss rate %u is no rate: refused\n", slot, unsigned(rate));
        return STREAM_SEND_BAD_REQUEST;
    }
    const int8_t level = peer.level.load();
    const int8_t top = params_.channel == 0 ? 4 : 3;
    const uint64_t now = now_ms_();
    const uint64_t report_before = peer.report_at.exchange(now);
    if (rate == 0) {
        // The loss has gone. Without a queue on the link since the report
        // before, the level comes down two steps (it comes back within a
        // few reports); with one, a step, and the queue is watched again.
        // A camera of the line (the usual shares only) steps one.
        const bool queue_since = peer.queue_seen.load() && peer.queue_at.load() >= report_before;
        const int step = extra_repair_ && !queue_since ? 2 : 1;
        const int8_t floor = peer.thres.load() == send_thres_ ? 0 : peer.app_level.load();
        if (level >= 1 && level > floor) {
            const int8_t lowered = int8_t(std::max<int>(floor, level - step));
            peer.level = lowered;
            peer.queue_levels = std::max(0, std::min<int>(peer.queue_levels.load(), lowered));
            p2p_log(P2P_LOG_INFO, "peer[%d] get package loss rate low notify, set level:%d\n", slot, int(lowered));
        }
        peer.loss = 0;
        peer.loss_peak = 0;
        peer.high_report = 0;
        // Pacing cut for a slow link is restored only when the link has
        // shown it carries what is sent (Rejudge), not on a report alone.
        return 0;
    }
    peer.loss_at = now;
    if (!extra_repair_) {
        // The usual shares only: every loss raises the level.
        if (level < top) {
            peer.level = int8_t(level + 1);
            p2p_log(P2P_LOG_INFO, "peer[%d] get package loss rate high notify, set level:%d\n", slot, int(level + 1));
            return 0;
        }
        p2p_log(P2P_LOG_INFO, "peer[%d] alreday set to highest level!!!\n", slot);
        return 1;
    }
    if (LinkShort(slot)) {
        // Loss that follows a queue on the link: the loss of that queue. The
        // link estimate, which owns the rate, has lowered pacing and the
        // level for the queue already; more repair would only add bytes, so
        // the repair stays where it was. (A level raised here, or a pacing
        // cut, would come back only with a report of no loss: on a link that
        // also loses at random it never would.)
        p2p_log(P2P_LOG_INFO, "peer[%d] get package loss rate %d notify on a link short of bandwidth (queue wait %u ms): "
                "repair stays at %d, level:%d\n", slot, int(rate), unsigned(peer.queue_wait.load()),
                int(PeerLoss(slot)), int(peer.level.load()));
        return level >= top ? 1 : 0;
    }
    // Whether the link estimate shows a link that carries what is sent; if
    // so, it takes the level over.
    auto hand_to_estimate = [&] {
        const int8_t floor = peer.app_level.load();
        {
            std::lock_guard<std::mutex> lock(peer.est_lock);
            if (!peer.est || !peer.est->CarriesWhatIsSent(now)) return false;
            if (level > floor) {
                peer.est->TakeLevel(now, level * LinkEstimator::kLevelSteps);
                p2p_log(P2P_LOG_INFO, "peer[%d] link: takes over the level the loss reports set, set level:%d\n", slot,
                        peer.est->Level());
            }
        }
        if (level > floor) {
            peer.level = floor;
            peer.queue_levels = std::max(0, std::min<int>(peer.queue_levels.load(), floor));
        }
        return true;
    };
    int32_t result = 0;
    if (hand_to_estimate()) {
        // A link that carries what is sent (no queue, no refusal for
        // seconds): its loss is lost on the way, at random, and leaving
        // frames out would not lessen it; repair and resends carry what they
        // can of the whole stream. The level the loss raised before the
        // link showed that goes over to the link estimate, which brings it
        // down a step at a time as the link shows it carries each (and
        // raises it at once when the repair's bytes build a queue).
        p2p_log(P2P_LOG_INFO,
                "peer[%d] get package loss rate %d notify on a link that carries what is sent: the repair and "
                "resends carry it, level:%d\n",
                slot, int(rate), int(peer.level.load()));
        peer.high_report = rate > kSendRepairLossLimit ? rate : 0;
        peer.high_rose = false;
    } else if (rate <= kSendRepairLossLimit) {
        // Random loss: repair packets carry this peer's stream through it
        // (no other peer's); the level comes down a step.
        if (level > peer.app_level.load()) peer.level = int8_t(level - 1);
        peer.high_report = 0;
    } else {
        // More than repair should carry alone. The level rises first, at
        // least to where the frames with the limit's repair cost no more
        // than without any report; only then does the repair grow.
        // A later report raises it a step more when the loss grew, and
        // again when it fell after such a step (fewer bytes helped: the link
        // is short of them). Loss that stays is random loss the repair
        // carries: the level holds. (The first rise is for the repair's
        // bytes, not a probe of the link: a start-up report that read high
        // proves nothing.)
        const uint32_t before = peer.high_report.load();
        const bool first = before == 0;
        const bool grew = !first && rate >= before + kSendLossMoveMargin;
        const bool fell_after_step = !first && peer.high_rose.load() && rate + kSendLossMoveMargin <= before;
        const bool step = first || grew || fell_after_step;
        int8_t want = std::max(level, LevelThatPaysForRepair());
        if (step) want = std::max<int8_t>(want, int8_t(std::min<int>(level + 1, top)));
        if (want > level) {
            peer.level = want;
            p2p_log(P2P_LOG_INFO, "peer[%d] get package loss rate high notify, set level:%d\n", slot, int(want));
        } else if (level >= top) {
            // Nothing more to leave out: the answer asks for a lower resolution.
            p2p_log(P2P_LOG_INFO, "peer[%d] alreday set to highest level!!!\n", slot);
            result = 1;
        }
        peer.high_report = rate;
        peer.high_rose = !first && want > level;
    }
    // The repair follows the loss, up to the limit.
    const uint32_t counted = std::min(rate, kSendIFrameRepairLossLimit);
    const uint32_t now_counts = PeerLoss(slot);
    peer.loss = counted;
    if (counted >= now_counts) {
        peer.loss_peak = counted;
        peer.loss_peak_at = now_ms_();
    }
    p2p_log(P2P_LOG_INFO, "peer[%d] get package loss rate %d notify, repair follows %d, level:%d\n", slot, int(rate),
            int(counted), int(peer.level.load()));
    return result;
}

void StreamSender::OnFirstIFrameAck(int slot, uint32_t frame_ts) {
    Peer& peer = peers_[slot];
    peer.of_line = frame_ts == 0;
    if (peer.ack_checked.exchange(true)) return;
    peer.first_i_acked = true;
    // The receiver has its stream now: it can take the request for reports.
    AskForReports(slot);
    Peer::SentIFrame sent{0, 0, 0, 0};
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        // The I-frame the receiver names; a receiver that names none
        // acknowledges the first one that reached it whole: the first sent.
        for (const auto& f : peer.sent_i) {
            if (frame_ts != 0 && f.ts != frame_ts) continue;
            sent = f;
            found = true;
            break;
        }
        if (!found && !peer.sent_i.empty()) {
            sent = peer.sent_i.front();
            found = true;
        }
        peer.sent_i.clear();
    }
    if (!found) return;
    const uint64_t now = now_ms_();
    // An acknowledgement within the same millisecond counts as 1 ms.
    const uint64_t interval = now > sent.at ? now - sent.at : 1;
    // The acknowledgement's time holds the link's round trip besides the
    // time the link took to carry the I-frame: the round trip the session
    // knows is taken off, and the link is judged by its bytes per second
    // alone, however long the link.
    // The smallest round trip of the session: the one seen now may hold the
    // wait of the I-frame's own packets before the ping.
    const uint32_t rtt_now = SampleRoundTrip(slot);
    const uint64_t round_trip = peer.min_rtt.load() ? peer.min_rtt.load() : rtt_now;
    const uint64_t carried = interval > round_trip ? interval - round_trip : 1;
    const uint64_t handed = sent.last_at > sent.at ? sent.last_at - sent.at : 0;
    const uint64_t bw = sent.bytes * 200 / carried;
    const uint32_t thres = peer.thres.load();
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        peer.link_check = {sent.bytes, interval, round_trip, handed};
    }
    p2p_log(P2P_LOG_INFO, "calc bw[%d]thres[%d],frameLen[%d]intval[%llu]\n", int(bw), int(thres), int(sent.bytes),
            (unsigned long long)interval);
    p2p_log(P2P_LOG_INFO, "peer[%d] link check: round trip %llu ms, the I-frame carried in %llu ms, handed over in %llu ms\n",
            slot, (unsigned long long)round_trip, (unsigned long long)carried, (unsigned long long)handed);
    // Fast enough; or as fast as the sender handed it over (the preview's
    // own pauses, longer on a busy machine, say nothing of the link).
    if (bw > thres / 4 || carried <= handed + handed / 2) return;
    // Too slow for the stream: pacing is cut, but to half (2.5 times the
    // stream's rate, room for packet heads, audio and I-frames), no frame
    // is left out for it, and the link is judged again (Rejudge, a notice of
    // no loss).
    p2p_log(P2P_LOG_INFO, "bw is bad, adjust thres[%d] and drop frame.\n", int(send_thres_ / 2));
    CutPacing(slot, now, "the first I-frame came slowly");
}

void StreamSender::CutPacing(int slot, uint64_t now, const char* why) {
    Peer& peer = peers_[slot];
    peer.slow_at = now;
    if (peer.slow.exchange(true)) return;
    peer.thres = send_thres_ / 2;
    p2p_log(P2P_LOG_INFO, "peer[%d] link slow (%s): thres[%d] until it carries what is sent\n", slot, why,
            int(send_thres_ / 2));
}

bool StreamSender::LinkShort(int slot) {
    // A link found slow by the first I-frame alone is not short: on a busy
    // machine, or with the I-frame's loss repaired late, the acknowledgement
    // comes late on any link. A queue that builds on it is what shows it.
    Peer& peer = peers_[slot];
    std::lock_guard<std::mutex> lock(peer.est_lock);
    return peer.est && peer.est->HasReports() && peer.est->QueueMs() >= LinkEstimator::kQueueHighMs;
}

uint32_t StreamSender::SampleRoundTrip(int slot) {
    Peer& peer = peers_[slot];
    if (!sink_) return 0;
    char session[8];
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        memcpy(session, peer.session, sizeof session);
    }
    const uint32_t rtt = sink_->RoundTripMs(session);
    if (rtt == 0) return 0;  // none known yet
    const uint32_t least = peer.min_rtt.load();
    if (least == 0 || rtt < least) peer.min_rtt = rtt;
    return rtt;
}

bool StreamSender::KeyQueued(const Peer& peer, bool begun) const {
    // Without the picture begun: a key P-frame that refers to it (it is the
    // I-frame) is no picture to decode from either.
    const bool i_whole = peer.whole_i_valid && !(begun && peer.cur_valid && peer.whole_i_ts == peer.cur_ts);
    for (const Item& it : peer.queue) {
        if (begun && it.frame_class != STREAM_CLASS_AUDIO && it.ts == peer.cur_ts) continue;
        if (it.frame_class == STREAM_CLASS_IFRAME ||
            (it.frame_class == STREAM_CLASS_KEY_PFRAME && it.refers && i_whole && it.ref_i == peer.whole_i_ts))
            return true;
    }
    return false;
}

bool StreamSender::SkipOld(int slot, uint64_t now, bool begun) {
    Peer& peer = peers_[slot];
    const uint64_t age = now - std::min(now, peer.queue.front().queued_at);
    size_t dropped = 0;
    uint64_t dropped_bytes = 0;
    if (begun) {
        // What is left of the picture begun: the receiver drops it whole.
        for (auto it = peer.queue.begin(); it != peer.queue.end();) {
            if (it->frame_class != STREAM_CLASS_AUDIO && it->ts == peer.cur_ts) {
                dropped_bytes += it->message.size();
                peer.queue_bytes -= it->message.size();
                it = peer.queue.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        // An I-frame cut is no picture to decode from.
        if (peer.whole_i_valid && peer.whole_i_ts == peer.cur_ts) peer.whole_i_valid = false;
        peer.cur_valid = false;
        p2p_log(P2P_LOG_INFO, "peer[%d] a picture begun waited %llu ms: the rest of it (%zu packets) cut\n", slot,
                (unsigned long long)age, dropped);
    }
    // The newest picture queued that a receiver can decode from: an I-frame
    // (with the parameter sets before it), or a key P-frame whose I-frame
    // went out.
    const size_t none = peer.queue.size();
    size_t key_start = none, pic_start = 0;
    bool in_pic = false;
    uint32_t pic_ts = 0;
    for (size_t i = 0; i < peer.queue.size(); ++i) {
        const Item& it = peer.queue[i];
        if (it.frame_class == STREAM_CLASS_AUDIO) continue;
        if (!in_pic || it.ts != pic_ts) {
            in_pic = true;
            pic_ts = it.ts;
            pic_start = i;
        }
        if (it.frame_class == STREAM_CLASS_IFRAME ||
            (it.frame_class == STREAM_CLASS_KEY_PFRAME && it.refers && peer.whole_i_valid && it.ref_i == peer.whole_i_ts))
            key_start = pic_start;
    }
    for (size_t i = 0; i < key_start; ++i) {
        dropped_bytes += peer.queue.front().message.size();
        peer.queue_bytes -= peer.queue.front().message.size();
        peer.queue.pop_front();
        ++dropped;
    }
    peer.skipped += dropped;
    {
        // What the stream needed that did not go (the estimate's lock is
        // taken under the peer's, never the other way round).
        std::lock_guard<std::mutex> lock(peer.est_lock);
        if (peer.est && dropped_bytes)
            peer.est->OnSkipped(now, uint32_t(std::min<uint64_t>(dropped_bytes, UINT32_MAX)),
                                uint32_t(std::min<uint64_t>(age, UINT32_MAX)));
    }
    if (key_start == none) {
        // Nothing to decode from queued: every picture waits for the next I-frame.
        peer.skip_to_key = true;
        peer.pic_refused = true;
        peer.cur_valid = false;
    } else {
        // The key picture goes out whole, however old it is now (a picture
        // begun: the newest to decode from is no newer).
        BeginPicture(peer, peer.queue.front(), now);
        peer.cur_whole = true;
    }
    if (now - peer.skip_logged >= 1000 || peer.skip_logged == 0) {
        peer.skip_logged = now;
        p2p_log(P2P_LOG_INFO, "peer[%d] media %llu ms old: %zu packets skipped to %s\n", slot,
                (unsigned long long)age, dropped, key_start == none ? "the next I-frame" : "the newest key picture");
    }
    return key_start == none;
}

void StreamSender::LevelShares(std::vector<double>* shares) {
    std::vector<StreamPacketiser::FrameShape> shapes;
    {
        std::lock_guard<std::mutex> lock(shapes_lock_);
        shapes = shapes_;
    }
    const int top = params_.channel == 0 ? 4 : 3;
    shares->assign(size_t(top) + 1, 1.0);
    constexpr uint64_t kHeads = P2P_MSG_HEAD_LEN + kSendMediaHeadLen + kSendRtpHeadLen;
    std::vector<uint64_t> bytes(size_t(top) + 1, 0);
    for (const auto& f : shapes) {
        const uint64_t b = f.fragmented ? uint64_t(f.m + UsualRepair(f.m, f.frame_class)) * (kHeads + kSendFecL)
                                        : kHeads + f.nal_len;
        for (int level = 0; level <= top; ++level) {
            if (level >= 1 && int(f.pcount) >= top + 1 - level && int(f.pcount) <= top) continue;
            bytes[size_t(level)] += b;
        }
    }
    if (bytes[0] == 0) return;
    for (int level = 0; level <= top; ++level) (*shares)[size_t(level)] = double(bytes[size_t(level)]) / double(bytes[0]);
}

void StreamSender::TickLink(int slot, uint64_t now) {
    Peer& peer = peers_[slot];
    std::vector<uint64_t> needs;
    if (peer.needs_at == 0 || now < peer.needs_at) {
        peer.needs_at = now;
        peer.needs_produced = peer.produced.load();
    } else if (now - peer.needs_at >= 2000) {
        // What the stream makes per second (all levels' frames), and the
        // share each level sends of it.
        const uint64_t produced = peer.produced.load();
        const uint64_t rate = (produced - peer.needs_produced) * 1000 / (now - peer.needs_at);
        peer.needs_at = now;
        peer.needs_produced = produced;
        std::vector<double> shares;
        LevelShares(&shares);
        for (double sh : shares) needs.push_back(uint64_t(double(rate) * sh));
    }
    std::lock_guard<std::mutex> lock(peer.est_lock);
    if (!peer.est) return;
    peer.est->SetCeiling(uint64_t(peer.thres.load()) * (1000 / kSendWindowMs));
    if (!needs.empty()) peer.est->SetLevelNeeds(needs);
    peer.est->SetBacklog(uint32_t(std::min<uint64_t>(peer.backlog_ms, UINT32_MAX)));
    const int before = peer.est->Level();
    peer.est->Tick(now);
    if (peer.est->HasReports() && peer.est->QueueMs() >= LinkEstimator::kQueueHighMs) {
        peer.queue_at = now;
        peer.queue_seen = true;
        peer.queue_wait = peer.est->QueueMs();
    }
    if (peer.est->Level() != before)
        p2p_log(P2P_LOG_INFO, "peer[%d] link: %llu bytes/s delivered, queue %u ms, pacing %llu bytes/s, set level:%d\n",
                slot, (unsigned long long)peer.est->DeliveredBps(), unsigned(peer.est->QueueMs()),
                (unsigned long long)peer.est->PacingBps(), peer.est->Level());
}

void StreamSender::AskForReports(int slot) {
    Peer& peer = peers_[slot];
    if (!sink_) return;
    char session[8];
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        memcpy(session, peer.session, sizeof session);
    }
    uint8_t body[kStreamReportRequestLen] = {};
    memcpy(body, params_.devid, std::min<size_t>(31, strnlen(params_.devid, sizeof params_.devid)));
    p2p_put_le32(body + 32, params_.channel);
    p2p_put_le32(body + 36, kStreamReportIntervalMs);
    sink_->ControlToPeer(session, kStreamMsgReportRequest, body, sizeof body);
}

void StreamSender::OnArrivalReport(const char* session, uint32_t media_ts, uint32_t arrival_ms, uint32_t bytes_total) {
    const int slot = PeerSlot(session, false);
    if (slot < 0) return;
    Peer& peer = peers_[slot];
    std::lock_guard<std::mutex> lock(peer.est_lock);
    if (peer.est) peer.est->OnReport(now_ms_(), media_ts, arrival_ms, bytes_total);
}

StreamSender::LinkState StreamSender::Link(int slot) {
    Peer& peer = peers_[slot];
    LinkState out;
    {
        std::lock_guard<std::mutex> lock(peer.est_lock);
        if (peer.est) {
            out.pacing_bps = peer.est->PacingBps();
            out.delivered_bps = peer.est->DeliveredBps();
            out.queue_ms = peer.est->QueueMs();
            out.level = peer.est->Level();
            out.reports = peer.est->HasReports();
        }
    }
    std::lock_guard<std::mutex> lock(peer.lock);
    out.skipped_packets = peer.skipped;
    return out;
}

size_t StreamSender::QueueBytes(int slot) {
    std::lock_guard<std::mutex> lock(peers_[slot].lock);
    return peers_[slot].queue_bytes;
}

StreamSender::LinkCheck StreamSender::LastLinkCheck(int slot) {
    std::lock_guard<std::mutex> lock(peers_[slot].lock);
    return peers_[slot].link_check;
}

void StreamSender::RestoreThreshold(int slot, const char* why) {
    Peer& peer = peers_[slot];
    if (!peer.slow.exchange(false)) return;
    peer.thres = send_thres_;
    p2p_log(P2P_LOG_INFO, "peer[%d] link judged again (%s): thres[%d] restored\n", slot, why, int(send_thres_));
}

void StreamSender::Rejudge(int slot) {
    Peer& peer = peers_[slot];
    if (!peer.slow.load()) return;
    const uint64_t now = now_ms_();
    const uint64_t since = peer.slow_at.load();
    if (now - since < kSendRejudgeMs) return;
    // The link has shown that it carries what is sent: no queue built up on
    // it since it was found slow (round trips known), or, where the session
    // tells no round trip, no loss came back.
    const bool queue = peer.queue_seen.load() && peer.queue_at.load() >= since;
    const bool known = peer.min_rtt.load() != 0;
    if (!queue && (known || peer.loss_at.load() < since)) {
        RestoreThreshold(slot, known ? "no queue since" : "no loss since");
        const int taken = peer.queue_levels.exchange(0);
        if (taken > 0) {
            const int8_t level = peer.level.load();
            const int8_t lowered = int8_t(std::max<int>(peer.app_level.load(), level - taken));
            if (lowered < level) {
                peer.level = lowered;
                p2p_log(P2P_LOG_INFO, "peer[%d] no queue since: set level:%d\n", slot, int(lowered));
            }
        }
    } else {
        peer.slow_at = now;  // look again later
    }
}

void StreamSender::ResetLinkWatch(Peer& peer) {
    // Only while the peer's send thread is not running.
    peer.min_rtt = 0;
    peer.span_min = 0;
    peer.span_start = 0;
    peer.span_open = false;
    peer.queue_wait = 0;
    peer.queue_at = 0;
    peer.queue_seen = false;
    peer.queue_step_at = 0;
    peer.queue_stepped = false;
    peer.queue_levels = 0;
    peer.report_at = 0;
}

void StreamSender::StopPeer(int slot) {
    Peer& peer = peers_[slot];
    {
        std::lock_guard<std::mutex> lock(peer.lock);
        peer.idle = true;
        peer.queue.clear();
        peer.wake.notify_all();
    }
    peer.level = 0;
    peer.app_level = 0;
    peer.qos_preview = false;
    peer.audio = false;
    peer.loss = 0;
    peer.loss_at = 0;
    peer.loss_peak = 0;
    peer.high_report = 0;
    peer.slow = false;
    if (peer.thread.joinable()) peer.thread.join();
    ResetLinkWatch(peer);
    {
        std::lock_guard<std::mutex> lock(new_peers_lock_);
        for (auto it = new_peers_.begin(); it != new_peers_.end();)
            it = *it == slot ? new_peers_.erase(it) : it + 1;
    }
    std::lock_guard<std::mutex> lock(slots_lock_);
    slot_names_[slot][0] = '\0';
}

void StreamSender::Stop() {
    std::lock_guard<std::mutex> lock(control_lock_);
    for (uint32_t i = 0; i < kSendPeers; ++i) StopPeer(int(i));
}

int StreamSender::PeerSlot(const char* session, bool take) {
    if (!session || !*session) return -1;
    std::lock_guard<std::mutex> lock(slots_lock_);
    for (uint32_t i = 0; i < kSendPeers; ++i)
        if (slot_names_[i][0] && strncmp(slot_names_[i], session, sizeof slot_names_[i] - 1) == 0) return int(i);
    if (!take) return -1;
    for (uint32_t i = 0; i < kSendPeers; ++i) {
        if (!slot_names_[i][0] && peers_[i].idle.load()) {
            snprintf(slot_names_[i], sizeof slot_names_[i], "%s", session);
            return int(i);
        }
    }
    return -1;
}

int StreamSender::SlotOf(const char* session) { return PeerSlot(session, false); }

int32_t StreamSender::ControlLevel(const char* session, const StreamTaskCmd* request, int8_t* level_out) {
    // Peers own a slot by their session text for as long as they play.
    const int slot = PeerSlot(session, request == nullptr);
    if (slot < 0) {
        p2p_log(P2P_LOG_ERROR, "stream session [%.7s] has no peer slot\n", session ? session : "");
        return -1;
    }
    Peer& peer = peers_[slot];
    int32_t result = 0;
    if (!request) {
        printf("new stream session.peer[%d]\n", slot);
        std::lock_guard<std::mutex> control(control_lock_);
        if (peer.idle.load()) {
            if (peer.thread.joinable()) peer.thread.join();
            {
                std::lock_guard<std::mutex> lock(peer.lock);
                snprintf(peer.session, sizeof peer.session, "%s", session);
                peer.queue.clear();
                peer.sent_i.clear();
                peer.link_check = LinkCheck{};
                peer.idle = false;
            }
            peer.level = 0;
            peer.app_level = 0;
            peer.thres = send_thres_;
            peer.of_line = false;
            peer.loss = 0;
            peer.loss_at = 0;
            peer.loss_peak = 0;
            peer.high_report = 0;
            peer.bytes_queued = 0;
            peer.slow = false;
            ResetLinkWatch(peer);
            {
                LinkEstimator::Params lp;
                lp.ceiling_bps = uint64_t(send_thres_) * (1000 / kSendWindowMs);
                lp.top_level = params_.channel == 0 ? 4 : 3;
                lp.lag_budget_ms = kSendLagBudgetMs;
                std::lock_guard<std::mutex> lock(peer.est_lock);
                peer.est.reset(new LinkEstimator(lp));
            }
            {
                std::lock_guard<std::mutex> lock(peer.lock);
                peer.skipped = 0;
                peer.skip_logged = 0;
                peer.oldest_sent = 0;
            }
            {
                std::lock_guard<std::mutex> lock(new_peers_lock_);
                new_peers_.push_back(slot);
            }
            try {
                peer.thread = std::thread(&StreamSender::SendLoop, this, slot);
                p2p_log(P2P_LOG_INFO, "create_rtp_data_send_thread() OK.\n");
            } catch (...) {
                peer.idle = true;
                {
                    std::lock_guard<std::mutex> lock(slots_lock_);
                    slot_names_[slot][0] = '\0';
                }
                p2p_log(P2P_LOG_ERROR, "create_rtp_data_send_thread() create thread failed\n");
                result = -1;
            }
        }
    } else {
        switch (request->cmd) {
        case P2P_TASK_CMD_LOSS_RATE:
            result = OnLossReport(slot, request->value);
            break;
        case P2P_TASK_CMD_RECEIVER_GONE: {
            std::lock_guard<std::mutex> control(control_lock_);
            size_t n = QueueLength(slot);
            StopPeer(slot);
            printf("clear sendlist peerId[%d] items\n", int(n));
            break;
        }
        case P2P_TASK_CMD_RESOLUTION:
            if (request->value >= 1 && request->value <= 3 && int(request->value) > peer.level.load()) {
                peer.app_level = int8_t(request->value);
                peer.level = int8_t(request->value);
                p2p_log(P2P_LOG_INFO, "peer[%d] get app decrease frame req.set level:%d\n", slot,
                        int(request->value));
            }
            break;
        case P2P_TASK_CMD_FIRST_IFRAME_ACK:
            OnFirstIFrameAck(slot, request->value);
            break;
        case P2P_TASK_CMD_REQUEST_PARAM:
            peer.qos_preview = true;
            printf("peer[%d] request preview with Qos...\n", slot);
            break;
        default:
            break;
        }
    }
    if (level_out) *level_out = peer.level.load();
    return result;
}

void stream_send_start(const P2pStreamDescr_S& d, uint16_t first_seq, StreamSessionWrite send,
                       StreamPacketWrite packet, StreamRoundTrip round_trip, std::unique_ptr<StreamSendSink>* sink,
                       std::unique_ptr<StreamSender>* sender) {
    StreamSendParams p;
    memcpy(p.devid, d.devid, sizeof p.devid);
    p.devid[sizeof p.devid - 1] = '\0';
    p.channel = d.channel;
    p.trackid = d.trackid;
    p.audio_en = d.audio_en;
    p.aud_track = d.aud_track;
    p.vbit_rate = d.vBitRate;
    p.first_seq = first_seq;
    sink->reset(new StreamSendFnSink([send, packet](const char* session, const uint8_t* m, uint32_t len) -> int32_t {
        if (packet) return packet(session, m, len);
        if (!send || len < P2P_MSG_HEAD_LEN) return -1;
        const P2pMsgHead_S h = p2p_msg_head_read(m);
        return send(session, h.type, m + P2P_MSG_HEAD_LEN, len - P2P_MSG_HEAD_LEN, h.subcmd);
    }, std::move(round_trip), [send](const char* session, uint32_t subcmd, const uint8_t* body, uint32_t len) -> int32_t {
        return send ? send(session, P2P_MSG_APP, body, len, subcmd) : -1;
    }));
    sender->reset(new StreamSender(p, sink->get()));
}
