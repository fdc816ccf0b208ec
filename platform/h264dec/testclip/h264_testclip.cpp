#include "h264_testclip.h"

#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace velko {
namespace testclip {
namespace {

// Splits Annex B data into NAL units, each re-emitted with a 4-byte start code.
void SplitNals(const uint8_t* p, int size, int frame, std::vector<Nal>* out) {
  std::vector<int> starts;  // offsets of the first byte after a start code
  for (int i = 0; i + 3 <= size; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    int begin = starts[k];
    int end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
    while (end > begin && p[end - 1] == 0) --end;  // the zero of a following 4-byte start code
    Nal nal;
    nal.frame = frame;
    nal.bytes = {0, 0, 0, 1};
    nal.bytes.insert(nal.bytes.end(), p + begin, p + end);
    out->push_back(std::move(nal));
  }
}

struct Encoder {
  AVCodecContext* ctx = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  ~Encoder() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&pkt);
  }
};

void Collect(Encoder* enc, Clip* clip) {
  for (;;) {
    int r = avcodec_receive_packet(enc->ctx, enc->pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    if (r < 0) throw std::runtime_error("libx264 encoding failed");
    SplitNals(enc->pkt->data, enc->pkt->size, static_cast<int>(enc->pkt->pts), &clip->nals);
    av_packet_unref(enc->pkt);
  }
}

}  // namespace

std::vector<uint8_t> Clip::Bytes() const {
  std::vector<uint8_t> all;
  for (const Nal& n : nals) all.insert(all.end(), n.bytes.begin(), n.bytes.end());
  return all;
}

void FillPicture(std::vector<uint8_t>* i420, int width, int height, int index) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  i420->assign(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch, 0);
  uint8_t* y = i420->data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  const int boxX = (index * 8) % std::max(1, width - 32), boxY = height / 3;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      int val = 40 + ((c + index * 4) & 127) + ((r * 2) & 63);
      if (c >= boxX && c < boxX + 32 && r >= boxY && r < boxY + 32) val = 225;
      y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(val);
    }
  }
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      u[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(112 + ((c + index) & 31));
      v[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(112 + ((r * 3) & 31));
    }
  }
}

Clip MakeClip(const ClipOptions& o) {
  // libx264's statistics at close are information-level lines; keep test
  // output to warnings and errors.
  if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) throw std::runtime_error("libavcodec has no libx264 encoder");
  Encoder enc;
  enc.ctx = avcodec_alloc_context3(codec);
  enc.ctx->width = o.width;
  enc.ctx->height = o.height;
  enc.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  enc.ctx->time_base = AVRational{1, o.fps};
  enc.ctx->framerate = AVRational{o.fps, 1};
  enc.ctx->gop_size = o.gop;
  enc.ctx->keyint_min = o.gop;
  enc.ctx->max_b_frames = 0;
  enc.ctx->thread_count = 1;
  if (o.bitrate > 0) {
    enc.ctx->bit_rate = o.bitrate;
    enc.ctx->rc_max_rate = o.bitrate;
    enc.ctx->rc_buffer_size = o.bitrate;
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", o.preset.c_str(), 0);
  if (o.bitrate <= 0) av_dict_set(&opts, "qp", std::to_string(o.qp).c_str(), 0);
  std::string params = "scenecut=0:bframes=0:repeat-headers=1:slices=" + std::to_string(o.slices);
  av_dict_set(&opts, "x264-params", params.c_str(), 0);
  int r = avcodec_open2(enc.ctx, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) throw std::runtime_error("cannot open libx264");

  enc.frame = av_frame_alloc();
  enc.pkt = av_packet_alloc();
  enc.frame->format = AV_PIX_FMT_YUV420P;
  enc.frame->width = o.width;
  enc.frame->height = o.height;
  if (av_frame_get_buffer(enc.frame, 0) < 0) throw std::runtime_error("no frame buffer");

  Clip clip;
  clip.width = o.width;
  clip.height = o.height;
  const int cw = (o.width + 1) / 2, ch = (o.height + 1) / 2;
  for (int i = 0; i < o.frames; ++i) {
    std::vector<uint8_t> pic;
    FillPicture(&pic, o.width, o.height, i);
    if (av_frame_make_writable(enc.frame) < 0) throw std::runtime_error("frame not writable");
    const uint8_t* src = pic.data();
    for (int row = 0; row < o.height; ++row)
      std::copy(src + static_cast<size_t>(row) * o.width, src + static_cast<size_t>(row + 1) * o.width,
                enc.frame->data[0] + static_cast<size_t>(row) * enc.frame->linesize[0]);
    src += static_cast<size_t>(o.width) * o.height;
    for (int plane = 1; plane <= 2; ++plane) {
      for (int row = 0; row < ch; ++row)
        std::copy(src + static_cast<size_t>(row) * cw, src + static_cast<size_t>(row + 1) * cw,
                  enc.frame->data[plane] + static_cast<size_t>(row) * enc.frame->linesize[plane]);
      src += static_cast<size_t>(cw) * ch;
    }
    enc.frame->pts = i;
    enc.frame->pict_type = (i % o.gop == 0) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    clip.pictures.push_back(std::move(pic));
    if (avcodec_send_frame(enc.ctx, enc.frame) < 0) throw std::runtime_error("encoding failed");
    Collect(&enc, &clip);
  }
  avcodec_send_frame(enc.ctx, nullptr);
  Collect(&enc, &clip);
  return clip;
}

namespace {
double Psnr(double squaredError, double count) {
  if (squaredError == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * count / squaredError);
}
}  // namespace

double LumaPsnr(const uint8_t* y, int stride, const std::vector<uint8_t>& source, int width, int height) {
  double err = 0;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      double d = double(y[static_cast<size_t>(r) * stride + c]) - source[static_cast<size_t>(r) * width + c];
      err += d * d;
    }
  return Psnr(err, double(width) * height);
}

double ChromaPsnr(const uint8_t* u, const uint8_t* v, int stride, const std::vector<uint8_t>& source, int width,
                  int height) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const uint8_t* su = source.data() + static_cast<size_t>(width) * height;
  const uint8_t* sv = su + static_cast<size_t>(cw) * ch;
  double err = 0;
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      double du = double(u[static_cast<size_t>(r) * stride + c]) - su[static_cast<size_t>(r) * cw + c];
      double dv = double(v[static_cast<size_t>(r) * stride + c]) - sv[static_cast<size_t>(r) * cw + c];
      err += du * du + dv * dv;
    }
  return Psnr(err, 2.0 * cw * ch);
}

}  // namespace testclip
}  // namespace velko
