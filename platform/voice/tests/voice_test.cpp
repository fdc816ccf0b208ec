// Voice decoder: each codec decodes camera frames to the expected number of
// samples and close to the source signal; bad frames are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "voice.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace velko {
namespace voice {
namespace {

std::vector<int16_t> TestSignal(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * i / 8000.0) + 2500 * std::sin(2 * M_PI * 1230 * i / 8000.0));
  return s;
}

// Signal-to-noise ratio in dB of out against in, after the first `settle`
// samples (ADPCM needs a few samples to adapt).
double Snr(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t settle) {
  double sig = 0, noise = 0;
  for (size_t i = settle; i < std::min(in.size(), out.size()); ++i) {
    sig += double(in[i]) * in[i];
    noise += (double(in[i]) - out[i]) * (double(in[i]) - out[i]);
  }
  return noise == 0 ? 99 : 10 * std::log10(sig / noise);
}

// Encodes with a libavcodec encoder into one byte string.
std::vector<uint8_t> AvEncode(const char* name, const std::vector<int16_t>& pcm, int bits) {
  const AVCodec* c = avcodec_find_encoder_by_name(name);
  if (!c) return {};
  AVCodecContext* ctx = avcodec_alloc_context3(c);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  ctx->bits_per_coded_sample = bits;
  ctx->bit_rate = 8000 * bits;
  std::vector<uint8_t> out;
  if (avcodec_open2(ctx, c, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  int frameSize = ctx->frame_size > 0 ? ctx->frame_size : 160;
  AVFrame* f = av_frame_alloc();
  AVPacket* p = av_packet_alloc();
  for (size_t pos = 0; pos + frameSize <= pcm.size(); pos += frameSize) {
    f->nb_samples = frameSize;
    f->format = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&f->ch_layout, 1);
    av_frame_get_buffer(f, 0);
    std::memcpy(f->data[0], pcm.data() + pos, frameSize * 2);
    avcodec_send_frame(ctx, f);
    av_frame_unref(f);
    while (avcodec_receive_packet(ctx, p) >= 0) {
      out.insert(out.end(), p->data, p->data + p->size);
      av_packet_unref(p);
    }
  }
  av_frame_free(&f);
  av_packet_free(&p);
  avcodec_free_context(&ctx);
  return out;
}

// A reference IMA ADPCM encoder writing DVI4 blocks (header with the
// predicted value big-endian, first sample in the high nibble).
const int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
                        25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
                        88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
                        307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
                        1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
                        3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
                        12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct Dvi4Encoder {
  int pred = 0, index = 0;
  int Nibble(int sample) {
    int step = kSteps[index], diff = sample - pred, code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    int vpdiff = step >> 3;
    if (diff >= step) { code |= 4; diff -= step; vpdiff += step; }
    step >>= 1;
    if (diff >= step) { code |= 2; diff -= step; vpdiff += step; }
    step >>= 1;
    if (diff >= step) { code |= 1; vpdiff += step; }
    pred += (code & 8) ? -vpdiff : vpdiff;
    pred = std::max(-32768, std::min(32767, pred));
    index = std::max(0, std::min(88, index + kIndex[code]));
    return code;
  }
  std::vector<uint8_t> Block(const int16_t* s, size_t n, bool littleEndian = false) {
    std::vector<uint8_t> b{static_cast<uint8_t>((pred >> 8) & 0xff), static_cast<uint8_t>(pred & 0xff),
                           static_cast<uint8_t>(index), 0};
    if (littleEndian) std::swap(b[0], b[1]);
    for (size_t i = 0; i + 1 < n; i += 2) {
      int hi = Nibble(s[i]);
      int lo = Nibble(s[i + 1]);
      b.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return b;
  }
};

struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<size_t> counts;
};

Decoded DecodeAll(Decoder* dec, const std::vector<std::vector<uint8_t>>& payloads) {
  Decoded run;
  std::vector<int16_t> buf(4096);
  for (const auto& payload : payloads) {
    auto frame = AddHeader(payload.data(), payload.size());
    size_t n = 0;
    int r = dec->DecodeFrame(frame.data(), frame.size(), buf.data(), buf.size(), &n);
    EXPECT_EQ(r, kOk) << dec->LastError();
    run.counts.push_back(n);
    run.pcm.insert(run.pcm.end(), buf.begin(), buf.begin() + n);
  }
  return run;
}

std::vector<std::vector<uint8_t>> Chunks(const std::vector<uint8_t>& all, size_t size) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t pos = 0; pos + size <= all.size(); pos += size) out.emplace_back(all.begin() + pos, all.begin() + pos + size);
  return out;
}

TEST(Voice, G711ALaw) {
  auto in = TestSignal(8000);
  auto coded = AvEncode("pcm_alaw", in, 8);
  ASSERT_EQ(coded.size(), in.size());
  auto dec = Decoder::Create(Codec::kG711ALaw);
  ASSERT_NE(dec, nullptr);
  Decoded run = DecodeAll(dec.get(), Chunks(coded, 160));
  for (size_t n : run.counts) EXPECT_EQ(n, 160u);
  EXPECT_GT(Snr(in, run.pcm, 0), 30.0);
}

// Each bit count selects its rate: 40 x bits bytes are always 320 samples,
// and only the right rate reproduces the signal.
TEST(Voice, G726AllRates) {
  auto in = TestSignal(8000);
  const double minSnr[6] = {0, 0, 12, 20, 28, 33};
  for (int bits = 2; bits <= 5; ++bits) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    auto coded = AvEncode("g726", in, bits);
    ASSERT_FALSE(coded.empty());
    auto dec = Decoder::Create(Codec::kG726, bits);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(dec->g726Bits(), bits);
    Decoded run = DecodeAll(dec.get(), Chunks(coded, 40 * bits));
    for (size_t n : run.counts) EXPECT_EQ(n, 320u);
    double snr = Snr(in, run.pcm, 160);
    EXPECT_GT(snr, minSnr[bits]);
    // The same stream read at another rate is noise.
    auto wrong = Decoder::Create(Codec::kG726, bits == 2 ? 4 : 2);
    EXPECT_LT(Snr(in, DecodeAll(wrong.get(), Chunks(coded, 40 * bits)).pcm, 160), snr - 5);
  }
}

// Blocks with the predicted value in network order, and from a sender that
// writes it little-endian (recognised from the second block on).
TEST(Voice, AdpcmDvi4) {
  auto in = TestSignal(8000);
  for (bool little : {false, true}) {
    SCOPED_TRACE(little ? "little-endian header" : "big-endian header");
    Dvi4Encoder enc;
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t pos = 0; pos + 160 <= in.size(); pos += 160) blocks.push_back(enc.Block(in.data() + pos, 160, little));
    ASSERT_EQ(blocks[0].size(), 84u);
    auto dec = Decoder::Create(Codec::kAdpcmDvi4);
    ASSERT_NE(dec, nullptr);
    Decoded run = DecodeAll(dec.get(), blocks);
    for (size_t n : run.counts) EXPECT_EQ(n, 160u);
    EXPECT_GT(Snr(in, run.pcm, 160), 20.0);
  }
}

TEST(Voice, BadFramesAreRefused) {
  auto alaw = Decoder::Create(Codec::kG711ALaw);
  auto dvi = Decoder::Create(Codec::kAdpcmDvi4);
  std::vector<int16_t> pcm(1024);
  size_t n = 99;
  struct Case {
    const char* what;
    Decoder* dec;
    std::vector<uint8_t> frame;
    size_t capacity;
    int expected;
  };
  std::vector<uint8_t> payload(160, 0xd5);
  auto good = AddHeader(payload.data(), payload.size());
  auto badLength = good;
  badLength[2] = 79;
  auto badMarker = good;
  badMarker[1] = 0x02;
  std::vector<uint8_t> dviBlock{0x01, 0x00, 89, 0, 0x12, 0x34};
  const Case cases[] = {
      {"too short for a header", alaw.get(), {0x00, 0x01}, 1024, kErrHeader},
      {"length byte does not match", alaw.get(), badLength, 1024, kErrHeader},
      {"not a voice header", alaw.get(), badMarker, 1024, kErrHeader},
      {"output does not fit", alaw.get(), good, 100, kErrCapacity},
      {"step index out of range", dvi.get(), AddHeader(dviBlock.data(), dviBlock.size()), 1024, kErrDecode},
      {"header only", alaw.get(), AddHeader(nullptr, 0), 1024, kOk},
      {"good", alaw.get(), good, 1024, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.dec->DecodeFrame(c.frame.data(), c.frame.size(), pcm.data(), c.capacity, &n), c.expected);
    if (c.expected != kOk) {
      EXPECT_EQ(n, 0u);
      EXPECT_FALSE(c.dec->LastError().empty());
    }
  }
  std::vector<uint8_t> huge(kMaxPayload + 2);
  auto hugeFrame = AddHeader(huge.data(), huge.size());
  std::vector<int16_t> big(kMaxPayload + 2);
  EXPECT_EQ(alaw->DecodeFrame(hugeFrame.data(), hugeFrame.size(), big.data(), big.size(), &n), kErrTooLarge);
}

TEST(Voice, BitCountToG726Rate) {
  const std::pair<int, int> table[] = {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {0, 2}, {1, 2}, {6, 2}, {16, 2}, {-4, 2}};
  for (auto [in, out] : table) EXPECT_EQ(G726BitsFor(in), out) << in;
  // The largest G.726 frame (255 words at 16 kbit/s) needs more than the
  // 2000-byte buffers of old.
  auto dec = Decoder::Create(Codec::kG726, 2);
  EXPECT_EQ(dec->MaxSamples(4 + 510), 2040u);
}

}  // namespace
}  // namespace voice
}  // namespace velko
