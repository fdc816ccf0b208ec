// Voice decoding on libavcodec. See voice.h for the frame format.
#include "voice.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace velko {
namespace voice {
namespace {

constexpr size_t kDvi4BlockHeader = 4;

class DecoderImpl final : public Decoder {
 public:
  DecoderImpl(Codec codec, int g726Bits) : codec_(codec), g726Bits_(G726BitsFor(g726Bits)) {}
  DecoderImpl(const DecoderImpl&) = delete;
  DecoderImpl& operator=(const DecoderImpl&) = delete;
  ~DecoderImpl() override {
    avcodec_free_context(&ctx_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
  }

  bool Open() {
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    return pkt_ && frame_ && Reset() == kOk;
  }

  Codec codec() const override { return codec_; }
  int g726Bits() const override { return g726Bits_; }

  int Reset() override {
    avcodec_free_context(&ctx_);
    haveLast_ = false;
    AVCodecID id = AV_CODEC_ID_PCM_ALAW;
    if (codec_ == Codec::kG726) id = AV_CODEC_ID_ADPCM_G726;
    if (codec_ == Codec::kAdpcmDvi4) id = AV_CODEC_ID_ADPCM_IMA_DK4;
    const AVCodec* c = avcodec_find_decoder(id);
    if (!c) {
      lastError_ = std::string("libavcodec has no decoder ") + avcodec_get_name(id);
      return kErrDecode;
    }
    ctx_ = avcodec_alloc_context3(c);
    if (!ctx_) return kErrDecode;
    ctx_->sample_rate = 8000;  // the codecs do not depend on it; the caller plays at its own rate
    av_channel_layout_default(&ctx_->ch_layout, 1);
    if (codec_ == Codec::kG726) ctx_->bits_per_coded_sample = g726Bits_;
    if (codec_ == Codec::kAdpcmDvi4) ctx_->bits_per_coded_sample = 4;
    int r = avcodec_open2(ctx_, c, nullptr);
    if (r < 0) {
      lastError_ = "cannot open " + std::string(c->name) + ": " + AvError(r);
      avcodec_free_context(&ctx_);
      return kErrDecode;
    }
    return kOk;
  }

  size_t MaxSamples(size_t frameLen) const override {
    if (frameLen <= kHeaderSize) return 0;
    size_t payload = frameLen - kHeaderSize;
    switch (codec_) {
      case Codec::kG711ALaw:
        return payload;
      case Codec::kG726:
        return payload * 8 / static_cast<size_t>(g726Bits_);
      case Codec::kAdpcmDvi4:
        return payload > kDvi4BlockHeader ? (payload - kDvi4BlockHeader) * 2 : 0;
    }
    return 0;
  }

  int DecodeFrame(const uint8_t* frame, size_t len, int16_t* pcm, size_t capacity, size_t* samples) override {
    if (samples) *samples = 0;
    if (!frame || !pcm || !samples || len < kHeaderSize) {
      lastError_ = "frame shorter than its voice header";
      return kErrHeader;
    }
    const size_t payload = len - kHeaderSize;
    if (frame[0] != 0x00 || frame[1] != 0x01 || frame[3] != 0x00 || frame[2] != ((payload / 2) & 0xff)) {
      lastError_ = "bad voice header " + Hex(frame, kHeaderSize) + " for " + std::to_string(payload) + " bytes";
      return kErrHeader;
    }
    if (payload > kMaxPayload) {
      lastError_ = "payload of " + std::to_string(payload) + " bytes too large";
      return kErrTooLarge;
    }
    if (MaxSamples(len) > capacity) {
      lastError_ = "output of " + std::to_string(MaxSamples(len)) + " samples does not fit";
      return kErrCapacity;
    }
    if (payload == 0) return kOk;
    if (!ctx_ && Reset() != kOk) return kErrDecode;

    // libavcodec wants padding behind the data; the DVI4 block header is
    // rewritten into the form of its DK4 decoder (little-endian predicted
    // value, reserved byte 0), whose output starts with that value.
    input_.resize(payload + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(input_.data(), frame + kHeaderSize, payload);
    std::memset(input_.data() + payload, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    size_t skip = 0;
    if (codec_ == Codec::kAdpcmDvi4) {
      if (payload <= kDvi4BlockHeader) {
        lastError_ = "DVI4 block without samples";
        return kErrDecode;
      }
      if (input_[2] > 88) {
        lastError_ = "DVI4 step index " + std::to_string(input_[2]) + " out of range";
        return kErrDecode;
      }
      // The predicted value is big-endian (network order); some senders
      // write it little-endian. The value continues the previous block, so
      // from the second block on the reading closer to the last decoded
      // sample wins.
      const int16_t bigEndian = static_cast<int16_t>(input_[0] << 8 | input_[1]);
      const int16_t littleEndian = static_cast<int16_t>(input_[1] << 8 | input_[0]);
      const bool little = haveLast_ && std::abs(littleEndian - lastSample_) < std::abs(bigEndian - lastSample_);
      if (!little) std::swap(input_[0], input_[1]);
      input_[3] = 0;
      skip = 1;
    }
    pkt_->data = input_.data();
    pkt_->size = static_cast<int>(payload);
    int r = avcodec_send_packet(ctx_, pkt_);
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (r < 0) {
      lastError_ = "decode: " + AvError(r);
      return kErrDecode;
    }
    size_t total = 0;
    while ((r = avcodec_receive_frame(ctx_, frame_)) >= 0) {
      if (frame_->format != AV_SAMPLE_FMT_S16 && frame_->format != AV_SAMPLE_FMT_S16P) {
        av_frame_unref(frame_);
        lastError_ = "unexpected sample format";
        return kErrDecode;
      }
      size_t n = static_cast<size_t>(frame_->nb_samples);
      const int16_t* src = reinterpret_cast<const int16_t*>(frame_->data[0]);
      if (skip) {
        size_t s = std::min(skip, n);
        src += s;
        n -= s;
        skip -= s;
      }
      if (total + n > capacity) n = capacity - total;  // cannot happen with MaxSamples above; stays safe
      std::memcpy(pcm + total, src, n * sizeof(int16_t));
      total += n;
      av_frame_unref(frame_);
    }
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
      lastError_ = "decode: " + AvError(r);
      return kErrDecode;
    }
    if (total > 0) {
      haveLast_ = true;
      lastSample_ = pcm[total - 1];
    }
    *samples = total;
    return kOk;
  }

  std::string LastError() const override { return lastError_; }

 private:
  static std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
  }
  static std::string Hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      s += digits[p[i] >> 4];
      s += digits[p[i] & 15];
    }
    return s;
  }

  const Codec codec_;
  const int g726Bits_;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<uint8_t> input_;
  bool haveLast_ = false;   // a block has been decoded since the last reset
  int16_t lastSample_ = 0;  // its last sample
  std::string lastError_;
};

}  // namespace

int G726BitsFor(int bitCount) { return (bitCount >= 2 && bitCount <= 5) ? bitCount : 2; }

std::vector<uint8_t> AddHeader(const uint8_t* payload, size_t len) {
  std::vector<uint8_t> frame(kHeaderSize + len);
  frame[1] = 0x01;
  frame[2] = static_cast<uint8_t>((len / 2) & 0xff);
  if (len) std::memcpy(frame.data() + kHeaderSize, payload, len);
  return frame;
}

std::unique_ptr<Decoder> Decoder::Create(Codec codec, int g726Bits) {
  auto dec = std::make_unique<DecoderImpl>(codec, g726Bits);
  if (!dec->Open()) return nullptr;
  return dec;
}

}  // namespace voice
}  // namespace velko
