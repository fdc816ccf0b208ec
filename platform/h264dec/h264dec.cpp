// H.264 decoding on libavcodec: parser-assembled access units, low delay,
// slice threads. See h264dec.h for the call forms and their results.
#include "h264dec.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace velko {
namespace h264dec {
namespace {

// Pictures decoded but not yet handed out. One NAL unit completes at most one
// access unit, so this stays tiny; the bound only guards callers that feed
// large chunks and never drain.
constexpr size_t kMaxWaiting = 16;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

class DecoderImpl final : public Decoder {
 public:
  explicit DecoderImpl(const Config& config) : config_(config) {}
  DecoderImpl(const DecoderImpl&) = delete;
  DecoderImpl& operator=(const DecoderImpl&) = delete;

  ~DecoderImpl() override {
    waiting_.clear();
    Close();
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    av_buffer_pool_uninit(&pool_);
  }

  bool Open() {
    codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec_) {
      lastError_ = "libavcodec has no H.264 decoder";
      return false;
    }
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!pkt_ || !frame_) return false;
    return OpenCodec();
  }

  int DecodeAU(const uint8_t* data, size_t len, Picture* out) override {
    Outcome oc;
    if (!data || len == 0) {
      Drain(&oc);
      return Deliver(out) ? kOk : kNoPicture;
    }
    if (!Feed(data, len, &oc)) return kError;
    if (oc.error) return kError;
    return Deliver(out) ? kOk : kNoPicture;
  }

  int DecodeStream(const uint8_t* data, size_t len, int flags, Picture* out) override {
    if (!data || len == 0) {
      if (flags & kEndOfStream) {
        Outcome oc;
        Drain(&oc);
      }
      return Deliver(out) ? kOk : kNeedMore;
    }
    // A caller may hand the same bytes in again right after the call that
    // gave a picture or an error (to be sure nothing is left over). Those
    // bytes have been decoded already; decoding them twice would add a
    // duplicate picture and, for a P slice, apply its changes twice.
    if (repeatArmed_ && len == lastLen_ && std::memcmp(data, last_.data(), len) == 0) {
      return kNeedMore;
    }
    Outcome oc;
    bool fed = Feed(data, len, &oc);
    int result;
    if (!fed || oc.error) {
      result = kError;
    } else if (Deliver(out)) {
      result = kOk;
    } else {
      result = oc.units > 0 ? kNoPicture : kNeedMore;
    }
    repeatArmed_ = (result == kOk || result == kError);
    return result;
  }

  void Reset() override {
    Close();
    waiting_.clear();
    repeatArmed_ = false;
    OpenCodec();
  }

  std::string LastError() const override { return lastError_; }

 private:
  struct Outcome {
    int units = 0;      // access units handed to the decoder
    bool error = false;  // one of them failed
  };

  bool OpenCodec() {
    ctx_ = avcodec_alloc_context3(codec_);
    if (!ctx_) return false;
    int threads = config_.threads;
    if (threads <= 0) {
      threads = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    }
    ctx_->thread_type = FF_THREAD_SLICE;  // frame threads would add a frame of delay each
    ctx_->thread_count = threads;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx_->max_pixels = static_cast<int64_t>(config_.maxWidthMb) * 16 * config_.maxHeightMb * 16;
    int r = avcodec_open2(ctx_, codec_, nullptr);
    if (r < 0) {
      lastError_ = "avcodec_open2: " + AvError(r);
      avcodec_free_context(&ctx_);
      return false;
    }
    parser_ = av_parser_init(AV_CODEC_ID_H264);
    if (!parser_) {
      lastError_ = "no H.264 parser";
      avcodec_free_context(&ctx_);
      return false;
    }
    return true;
  }

  void Close() {
    if (parser_) av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&ctx_);
  }

  // Copies the piece into a padded buffer (libavcodec reads a little past the
  // end), remembers it for the repeat check and runs it through the parser;
  // every completed access unit is decoded at once.
  bool Feed(const uint8_t* data, size_t len, Outcome* oc) {
    if (!ctx_ && !OpenCodec()) return false;
    if (len > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
      lastError_ = "piece too large";
      return false;
    }
    if (last_.size() < len + AV_INPUT_BUFFER_PADDING_SIZE) last_.resize(len + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(last_.data(), data, len);
    std::memset(last_.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    lastLen_ = len;

    const uint8_t* p = last_.data();
    int left = static_cast<int>(len);
    while (left > 0) {
      uint8_t* unit = nullptr;
      int unitSize = 0;
      int used = av_parser_parse2(parser_, ctx_, &unit, &unitSize, p, left, AV_NOPTS_VALUE,
                                  AV_NOPTS_VALUE, 0);
      if (used < 0) {
        lastError_ = "parser: " + AvError(used);
        return false;
      }
      p += used;
      left -= used;
      if (unitSize > 0) DecodeUnit(unit, unitSize, oc);
      if (used == 0 && unitSize == 0) break;  // no progress; never spin
    }
    return true;
  }

  // Decodes the access unit being assembled and empties the decoder, then
  // makes both ready for more data.
  void Drain(Outcome* oc) {
    if (!ctx_) return;
    uint8_t* unit = nullptr;
    int unitSize = 0;
    av_parser_parse2(parser_, ctx_, &unit, &unitSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (unitSize > 0) DecodeUnit(unit, unitSize, oc);
    if (avcodec_send_packet(ctx_, nullptr) >= 0) Receive(oc);
    avcodec_flush_buffers(ctx_);
    av_parser_close(parser_);
    parser_ = av_parser_init(AV_CODEC_ID_H264);
    repeatArmed_ = false;
  }

  void DecodeUnit(const uint8_t* unit, int size, Outcome* oc) {
    oc->units++;
    if (parser_->coded_width > config_.maxWidthMb * 16 || parser_->coded_height > config_.maxHeightMb * 16) {
      lastError_ = "picture " + std::to_string(parser_->coded_width) + "x" +
                   std::to_string(parser_->coded_height) + " larger than allowed";
      oc->error = true;
      return;
    }
    pkt_->data = const_cast<uint8_t*>(unit);
    pkt_->size = size;
    int r = avcodec_send_packet(ctx_, pkt_);
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (r < 0 && r != AVERROR(EAGAIN)) {
      lastError_ = "decode: " + AvError(r);
      oc->error = true;
    }
    Receive(oc);
  }

  void Receive(Outcome* oc) {
    for (;;) {
      int r = avcodec_receive_frame(ctx_, frame_);
      if (r < 0) {
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
          lastError_ = "decode: " + AvError(r);
          oc->error = true;
        }
        return;
      }
      if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
        lastError_ = "damaged picture (error flags " + std::to_string(frame_->decode_error_flags) + ")";
        oc->error = true;
        av_frame_unref(frame_);
        continue;
      }
      Picture pic;
      if (!MakePicture(&pic)) {
        oc->error = true;
        av_frame_unref(frame_);
        continue;
      }
      if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
      waiting_.push_back(std::move(pic));
    }
  }

  // Turns frame_ into a Picture with packed planes: the decoder's own buffer
  // when its rows are already packed, else a copy from a buffer pool.
  bool MakePicture(Picture* pic) {
    if (frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) {
      lastError_ = "unsupported picture format " + std::to_string(frame_->format);
      return false;
    }
    const int w = frame_->width, h = frame_->height;
    if (w > config_.maxWidthMb * 16 || h > config_.maxHeightMb * 16 || w <= 0 || h <= 0) {
      lastError_ = "picture " + std::to_string(w) + "x" + std::to_string(h) + " larger than allowed";
      return false;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    pic->width = w;
    pic->height = h;
    pic->yStride = w;
    pic->uvStride = cw;
    if (frame_->linesize[0] == w && frame_->linesize[1] == cw && frame_->linesize[2] == cw) {
      AVFrame* kept = av_frame_alloc();
      if (!kept) return false;
      av_frame_move_ref(kept, frame_);
      pic->y = kept->data[0];
      pic->u = kept->data[1];
      pic->v = kept->data[2];
      pic->keep = std::shared_ptr<const void>(kept, [](const void* f) {
        AVFrame* frame = static_cast<AVFrame*>(const_cast<void*>(f));
        av_frame_free(&frame);
      });
      return true;
    }
    const size_t ySize = static_cast<size_t>(w) * h, cSize = static_cast<size_t>(cw) * ch;
    const size_t total = ySize + 2 * cSize;
    if (!pool_ || poolSize_ != total) {
      av_buffer_pool_uninit(&pool_);  // buffers still held stay valid until released
      pool_ = av_buffer_pool_init(total, av_buffer_alloc);
      poolSize_ = total;
    }
    AVBufferRef* buf = pool_ ? av_buffer_pool_get(pool_) : nullptr;
    if (!buf) {
      lastError_ = "no memory for a picture";
      return false;
    }
    uint8_t* y = buf->data;
    uint8_t* u = y + ySize;
    uint8_t* v = u + cSize;
    av_image_copy_plane(y, w, frame_->data[0], frame_->linesize[0], w, h);
    av_image_copy_plane(u, cw, frame_->data[1], frame_->linesize[1], cw, ch);
    av_image_copy_plane(v, cw, frame_->data[2], frame_->linesize[2], cw, ch);
    av_frame_unref(frame_);
    pic->y = y;
    pic->u = u;
    pic->v = v;
    pic->keep = std::shared_ptr<const void>(buf, [](const void* b) {
      AVBufferRef* ref = static_cast<AVBufferRef*>(const_cast<void*>(b));
      av_buffer_unref(&ref);
    });
    return true;
  }

  bool Deliver(Picture* out) {
    if (waiting_.empty()) return false;
    if (out) *out = std::move(waiting_.front());
    waiting_.pop_front();
    return true;
  }

  Config config_;
  const AVCodec* codec_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVBufferPool* pool_ = nullptr;
  size_t poolSize_ = 0;
  std::deque<Picture> waiting_;
  // The last piece handed in (padded copy) and whether a repeat of it is
  // recognised (the call that took it gave a picture or an error).
  std::vector<uint8_t> last_;
  size_t lastLen_ = 0;
  bool repeatArmed_ = false;
  std::string lastError_;
};

}  // namespace

std::unique_ptr<Decoder> Decoder::Create(const Config& config) {
  auto dec = std::make_unique<DecoderImpl>(config);
  if (!dec->Open()) return nullptr;
  return dec;
}

}  // namespace h264dec
}  // namespace velko
