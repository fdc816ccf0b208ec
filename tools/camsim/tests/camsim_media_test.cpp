// Generated media: the H.264 clip decodes with libavcodec frame for frame.
#include <gtest/gtest.h>

#include <cstring>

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

TEST(CamSimMedia, SyntheticFramesHaveTheShapeOfH264) {
    auto f = camsim_synthetic_h264(4, 2, 10);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0][4], 0x67);
    EXPECT_EQ(f[1][4], 0x41);
    EXPECT_EQ(f[2][4], 0x67);
}

}  // namespace
