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
    if (!data) {
      Drain(&oc);
      return Deliver(out) ? kOk : kNoPicture;
    }
    if (len == 0) return kNoPicture;  // no picture; the reference pictures stay
    if (len > MaxAccessUnitBytes()) {
      lastError_ = "access unit of " + std::to_string(len) + " bytes larger than " +
                   std::to_string(MaxAccessUnitBytes()) + ", dropped";
      return kError;
    }
    if (!UseForm(Form::kAccessUnit)) return kError;
    if (!CopyPiece(data, len)) return kError;
    SendUnits(last_.data(), len, &oc);
    if (oc.error) return kError;
    // A call that completed more than one picture (several access units in
    // one piece) hands out the newest: the caller shows the picture of what
    // it handed in last.
    while (waiting_.size() > 1) waiting_.pop_front();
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
    if (!UseForm(Form::kStream)) return kError;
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
    OpenCodec();
  }

  std::string LastError() const override { return lastError_; }

 private:
  struct Outcome {
    int units = 0;      // access units handed to the decoder
    int pictures = 0;   // pictures that came out and were taken
    int finished = 0;   // pictures the decoder finished, damaged ones too
    bool error = false;  // one of them failed
  };

  // The two call forms feed the decoder differently (whole units from the
  // parser, or pieces), so the first call of a form opens the decoder for
  // it; a decoder switched to the other form starts anew.
  enum class Form { kNone, kStream, kAccessUnit };

  bool UseForm(Form form) {
    if (form_ == form && ctx_) return true;
    const bool reopen = ctx_ && (form == Form::kAccessUnit || form_ == Form::kAccessUnit);
    form_ = form;
    if (reopen) Close();
    return ctx_ || OpenCodec();
  }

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
    // The access-unit form's packets may end inside a picture: a picture is
    // finished with its last macroblock row, not with the packet.
    if (form_ == Form::kAccessUnit) ctx_->flags2 |= AV_CODEC_FLAG2_CHUNKS;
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

  // Frees the decoder and everything buffered for it.
  void Close() {
    if (parser_) av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&ctx_);
    waiting_.clear();
    repeatArmed_ = false;
    assembling_ = 0;
    pictureOpen_ = false;
  }

  // The largest access unit taken: a picture of the largest allowed size
  // coded as raw macroblocks (384 bytes each) with room for headers. Pieces
  // that never complete a unit are dropped once they pass it, so memory
  // stays bounded whatever a peer sends.
  size_t MaxAccessUnitBytes() const {
    if (config_.maxAccessUnitBytes > 0) return config_.maxAccessUnitBytes;
    return static_cast<size_t>(config_.maxWidthMb) * config_.maxHeightMb * 512 + 65536;
  }

  // Copies the piece into a padded buffer (libavcodec reads a little past
  // the end) and remembers it for the repeat check.
  bool CopyPiece(const uint8_t* data, size_t len) {
    if (len > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
      lastError_ = "piece too large";
      return false;
    }
    if (last_.size() < len + AV_INPUT_BUFFER_PADDING_SIZE) last_.resize(len + AV_INPUT_BUFFER_PADDING_SIZE);
    std::memcpy(last_.data(), data, len);
    std::memset(last_.data() + len, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    lastLen_ = len;
    return true;
  }

  // Runs the piece through the parser; every completed access unit is
  // decoded at once. Data the parser holds for a unit that has grown past
  // the largest access unit is dropped.
  bool Feed(const uint8_t* data, size_t len, Outcome* oc) {
    if (!ctx_ && !OpenCodec()) return false;
    if (!CopyPiece(data, len)) return false;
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
      assembling_ += static_cast<size_t>(used);
      if (unitSize > 0) {
        // The unit ended where the bytes of this step that start the next
        // one begin; those stay with the parser.
        assembling_ = std::min(assembling_, static_cast<size_t>(used));
        DecodeUnit(unit, unitSize, oc);
      }
      if (assembling_ > MaxAccessUnitBytes()) {
        lastError_ = "access unit grew past " + std::to_string(MaxAccessUnitBytes()) + " bytes, dropped";
        oc->error = true;
        av_parser_close(parser_);
        parser_ = av_parser_init(AV_CODEC_ID_H264);
        assembling_ = 0;
        if (!parser_) return false;
      }
      if (used == 0 && unitSize == 0) break;  // no progress; never spin
    }
    return true;
  }

  // The access-unit form: the piece goes to the decoder at once, one packet
  // per access unit in it, with no parser in front. The decoder takes its
  // input in pieces (it finishes a picture with its last macroblock row),
  // so a whole access unit gives its picture in this call and single NAL
  // units give it with the unit that ends it.
  void SendUnits(const uint8_t* data, size_t len, Outcome* oc) {
    size_t pos = NextStartCode(data, len, 0);
    if (pos == len) {
      SendGroup(data, len, true, oc);  // no start code: the decoder judges it
      return;
    }
    size_t groupStart = pos;
    bool groupHasSlice = false;
    while (pos < len) {
      const size_t next = NextStartCode(data, len, pos + 3);
      size_t header = pos;
      while (data[header] == 0) ++header;
      ++header;  // past the 01 of the start code
      if (header < next) {
        const int type = data[header] & 0x1f;
        const bool slice = type >= 1 && type <= 5;
        // A new access unit begins with a delimiter, parameter sets or SEI
        // after a slice, or with a slice whose first macroblock is 0.
        const bool begins = slice ? FirstMbIsZero(data + header + 1, next - header - 1)
                                  : (type == 9 || type == 7 || type == 8 || type == 6 || (type >= 14 && type <= 18));
        if (begins && (groupHasSlice || pictureOpen_)) {
          if (pos > groupStart) SendGroup(data + groupStart, pos - groupStart, groupHasSlice, oc);
          groupStart = pos;
          groupHasSlice = false;
          if (pictureOpen_) DropUnfinishedPicture(oc);
        }
        groupHasSlice = groupHasSlice || slice;
      }
      pos = next;
    }
    SendGroup(data + groupStart, len - groupStart, groupHasSlice, oc);
  }

  void SendGroup(const uint8_t* data, size_t len, bool hasSlice, Outcome* oc) {
    const int before = oc->finished;
    DecodePacket(data, static_cast<int>(len), oc);
    if (oc->finished > before) {
      pictureOpen_ = false;
    } else if (hasSlice) {
      pictureOpen_ = true;
    }
  }

  // A new access unit begins while the last picture still misses slices
  // (lost or damaged ones): that picture is lost. The decoder would wait
  // for its missing rows for good, so it is emptied; the next IDR gives
  // clean pictures again.
  void DropUnfinishedPicture(Outcome* oc) {
    lastError_ = "picture left unfinished (slices lost or damaged), dropped";
    oc->error = true;
    Outcome drained;
    if (avcodec_send_packet(ctx_, nullptr) >= 0) Receive(&drained);
    avcodec_flush_buffers(ctx_);
    waiting_.clear();
    pictureOpen_ = false;
  }

  // Where the next start code (00 00 01, with any zeros before it) begins at
  // or after `from`; `len` when there is none.
  static size_t NextStartCode(const uint8_t* data, size_t len, size_t from) {
    for (size_t i = from; i + 2 < len; ++i) {
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
        while (i > from && data[i - 1] == 0) --i;
        return i;
      }
    }
    return len;
  }

  // first_mb_in_slice, the first field of a slice header (an unsigned
  // Exp-Golomb code), is 0 exactly when its first bit is 1.
  static bool FirstMbIsZero(const uint8_t* rbsp, size_t len) { return len > 0 && (rbsp[0] & 0x80) != 0; }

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
    assembling_ = 0;
    repeatArmed_ = false;
  }

  void DecodeUnit(const uint8_t* unit, int size, Outcome* oc) {
    if (parser_->coded_width > config_.maxWidthMb * 16 || parser_->coded_height > config_.maxHeightMb * 16) {
      oc->units++;
      lastError_ = "picture " + std::to_string(parser_->coded_width) + "x" +
                   std::to_string(parser_->coded_height) + " larger than allowed";
      oc->error = true;
      return;
    }
    DecodePacket(unit, size, oc);
  }

  void DecodePacket(const uint8_t* unit, int size, Outcome* oc) {
    oc->units++;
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
      oc->finished++;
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
      oc->pictures++;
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
  Form form_ = Form::kNone;
  // Bytes the parser holds for the access unit being assembled (stream form).
  size_t assembling_ = 0;
  // Access-unit form: slices of a picture went in and it has not come out.
  bool pictureOpen_ = false;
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
