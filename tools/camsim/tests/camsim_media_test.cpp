// Generated media: the H.264 clip decodes with libavcodec frame for frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "camsim_catalog.h"
#include "camsim_media.h"

namespace {

// Decodes every access unit; returns the pictures made (-1 on a decode error).
int decode_all(const std::vector<std::vector<uint8_t>>& units) {
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!dec) return -1;
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    AVFrame* pic = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    int pictures = 0;
    bool ok = avcodec_open2(ctx, dec, nullptr) == 0;
    for (size_t i = 0; ok && i <= units.size(); ++i) {
        if (i < units.size()) {
            av_new_packet(pkt, int(units[i].size()));
            std::memcpy(pkt->data, units[i].data(), units[i].size());
            ok = avcodec_send_packet(ctx, pkt) == 0;
            av_packet_unref(pkt);
        } else {
            avcodec_send_packet(ctx, nullptr);
        }
        while (ok && avcodec_receive_frame(ctx, pic) == 0) ++pictures;
    }
    av_packet_free(&pkt);
    av_frame_free(&pic);
    avcodec_free_context(&ctx);
    return ok ? pictures : -1;
}

TEST(CamSimMedia, EncodedClipDecodes) {
    CamCatalogSpec spec;
    spec.seconds = 2;
    spec.fps = 10;
    std::string err;
    auto clip = camsim_make_clip(spec, &err);
    ASSERT_TRUE(clip) << err;
    std::vector<std::vector<uint8_t>> video;
    for (const auto& f : clip->frames)
        if (f.kind == 1) video.push_back(f.data);
    ASSERT_EQ(video.size(), 20u);
    const uint8_t sps[5] = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(std::memcmp(video[0].data(), sps, 5), 0) << "key frames begin with the SPS";
    EXPECT_EQ(std::memcmp(video[10].data(), sps, 5), 0) << "one key frame a second";
    EXPECT_EQ(decode_all(video), 20);
}

// Decodes access units with every check of libavcodec on; the luma of each
// picture, and the count of units the decoder refused or marked damaged.
std::vector<std::vector<uint8_t>> decode_strict(const std::vector<std::vector<uint8_t>>& units, int* faults) {
    *faults = 0;
    std::vector<std::vector<uint8_t>> out;
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = dec ? avcodec_alloc_context3(dec) : nullptr;
    if (!ctx) return out;
    ctx->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK;
    AVFrame* pic = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2(ctx, dec, nullptr) != 0) ++*faults;
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, pic) == 0) {
            if (pic->decode_error_flags) ++*faults;
            std::vector<uint8_t> y(size_t(pic->width * pic->height));
            for (int r = 0; r < pic->height; ++r)
                std::memcpy(y.data() + r * pic->width, pic->data[0] + r * pic->linesize[0], size_t(pic->width));
            out.push_back(std::move(y));
        }
    };
    for (const auto& u : units) {
        av_new_packet(pkt, int(u.size()));
        std::memcpy(pkt->data, u.data(), u.size());
        if (avcodec_send_packet(ctx, pkt) != 0) ++*faults;
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&pic);
    avcodec_free_context(&ctx);
    return out;
}

// The slice's NAL header byte of an access unit.
int slice_header_byte(const std::vector<uint8_t>& au) {
    for (size_t i = 0; i + 4 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && ((au[i + 3] & 0x1F) == 1 || (au[i + 3] & 0x1F) == 5))
            return au[i + 3];
    return -1;
}

TEST(CamSimMedia, CameraStructureDecodesWithAnyDropLevel) {
    constexpr int kW = 320, kH = 240, kFrames = 40, kGop = 20, kGroup = 5;
    std::vector<std::vector<uint8_t>> clip;
    std::string err;
    ASSERT_TRUE(camsim_encode_camera_h264(kW, kH, 25, kFrames, kGop, kGroup, &clip, &err, 300000, true)) << err;
    ASSERT_EQ(clip.size(), size_t(kFrames));

    // I-frame, then groups that end with a P-frame nothing refers to; the
    // next group begins with a key P-frame.
    for (int n = 0; n < kFrames; ++n) {
        const int k = n % kGop, at = k % kGroup;
        const int want = k == 0 ? 0x65 : at == kGroup - 1 ? 0x01 : 0x61;
        EXPECT_EQ(slice_header_byte(clip[size_t(n)]), want) << "frame " << n;
    }

    // The whole clip decodes without a fault and shows the pictures it was
    // made of (the pattern beneath the grain).
    int faults = -1;
    const auto full = decode_strict(clip, &faults);
    EXPECT_EQ(faults, 0);
    ASSERT_EQ(full.size(), size_t(kFrames));
    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int lines[3] = {kW, kW / 2, kW / 2};
    for (int n = 0; n < kFrames; ++n) {
        camsim_test_picture(planes, lines, kW, kH, n, true);
        double se = 0;
        for (size_t i = 0; i < y.size(); ++i) se += std::pow(double(full[size_t(n)][i]) - y[i], 2);
        EXPECT_GT(10 * std::log10(255.0 * 255.0 * double(y.size()) / (se + 1)), 25.0) << "frame " << n;
    }

    // A send path at level L leaves out the frames 5 - L to 4 after each key
    // frame: what is left decodes without a fault to the very same pictures
    // (so a key P-frame refers to its I-frame alone, and nothing to a frame
    // left out).
    for (int level = 1; level <= 4; ++level) {
        std::vector<std::vector<uint8_t>> kept;
        std::vector<int> index;
        for (int n = 0; n < kFrames; ++n) {
            const int k = n % kGop, at = k % kGroup;
            if (k != 0 && at >= kGroup - level) continue;
            kept.push_back(clip[size_t(n)]);
            index.push_back(n);
        }
        const auto pics = decode_strict(kept, &faults);
        EXPECT_EQ(faults, 0) << "level " << level;
        ASSERT_EQ(pics.size(), kept.size()) << "level " << level;
        for (size_t i = 0; i < pics.size(); ++i)
            EXPECT_TRUE(pics[i] == full[size_t(index[i])]) << "level " << level << ", frame " << index[i];
    }
}

TEST(CamSimMedia, SyntheticFramesHaveTheShapeOfH264) {
    auto f = camsim_synthetic_h264(4, 2, 10);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0][4], 0x67);
    EXPECT_EQ(f[1][4], 0x41);
    EXPECT_EQ(f[2][4], 0x67);
    // With a camera's structure: groups of 3 after each I-frame.
    auto c = camsim_synthetic_camera_h264(8, 8, 3, 10);
    const uint8_t want[8] = {0x67, 0x61, 0x01, 0x61, 0x61, 0x01, 0x61, 0x61};
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i][4], want[i]) << "frame " << i;
}

}  // namespace
