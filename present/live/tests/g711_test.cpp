// G.711 expansion against libavcodec's pcm_alaw and pcm_mulaw decoders over
// every code word, plus the fixed points and the count rules.
#include <gtest/gtest.h>

#include <array>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "G711.h"

namespace {

// All 256 code words decoded by libavcodec as one packet of 8 kHz mono.
std::vector<int16_t> DecodeWithLibav(AVCodecID id, const std::array<uint8_t, 256>& codes) {
  const AVCodec* codec = avcodec_find_decoder(id);
  EXPECT_NE(codec, nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  av_new_packet(pkt, static_cast<int>(codes.size()));
  std::copy(codes.begin(), codes.end(), pkt->data);
  EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
  AVFrame* frame = av_frame_alloc();
  std::vector<int16_t> out;
  while (avcodec_receive_frame(ctx, frame) == 0) {
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_S16);
    const int16_t* s = reinterpret_cast<const int16_t*>(frame->data[0]);
    out.insert(out.end(), s, s + frame->nb_samples);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

struct Law {
  const char* name;
  AVCodecID codec;
  int32_t (*expand)(int16_t*, const uint8_t*, int32_t);
};

class G711AllCodes : public ::testing::TestWithParam<Law> {};

TEST_P(G711AllCodes, EveryCodeWordMatchesLibavcodec) {
  std::array<uint8_t, 256> codes;
  for (int i = 0; i < 256; ++i) codes[i] = static_cast<uint8_t>(i);
  const std::vector<int16_t> expected = DecodeWithLibav(GetParam().codec, codes);
  ASSERT_EQ(expected.size(), 256u);

  std::vector<int16_t> ours(256, 0x1234);
  EXPECT_EQ(GetParam().expand(ours.data(), codes.data(), 256), 512);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ours[i], expected[i]) << GetParam().name << " code " << i;
}

INSTANTIATE_TEST_SUITE_P(Laws, G711AllCodes,
                         ::testing::Values(Law{"alaw", AV_CODEC_ID_PCM_ALAW, AlawToPcm},
                                           Law{"ulaw", AV_CODEC_ID_PCM_MULAW, UlawToPcm}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(G711, FixedPoints) {
  struct Case {
    int32_t (*expand)(int16_t*, const uint8_t*, int32_t);
    uint8_t code;
    int16_t sample;
  };
  const Case cases[] = {
      {AlawToPcm, 0xD5, 8},      {AlawToPcm, 0x55, -8},     {AlawToPcm, 0xAA, 32256},
      {AlawToPcm, 0x2A, -32256}, {UlawToPcm, 0xFF, 0},      {UlawToPcm, 0x7F, 0},
      {UlawToPcm, 0x00, -32124}, {UlawToPcm, 0x80, 32124},
  };
  for (const Case& c : cases) {
    int16_t out = 0;
    EXPECT_EQ(c.expand(&out, &c.code, 1), 2);
    EXPECT_EQ(out, c.sample) << "code " << int(c.code);
  }
}

TEST(G711, CountBelowOneWritesNothing) {
  const uint8_t in[2] = {0xD5, 0x00};
  for (auto expand : {AlawToPcm, UlawToPcm}) {
    for (int32_t count : {0, -1, -1000}) {
      int16_t out[2] = {0x1111, 0x2222};
      EXPECT_EQ(expand(out, in, count), 0);
      EXPECT_EQ(out[0], 0x1111);
      EXPECT_EQ(out[1], 0x2222);
    }
  }
}

}  // namespace
