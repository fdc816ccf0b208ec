#include "mp4_probe.h"

#include <atomic>
#include <cstdarg>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// libavcodec's error messages while a test decodes count as decode errors.
std::atomic<int> g_avErrors{0};

void CountingLog(void* avcl, int level, const char* fmt, va_list vl) {
  if (level <= AV_LOG_ERROR) ++g_avErrors;
  av_log_default_callback(avcl, level, fmt, vl);
}

// Decodes every packet of one track, from a fresh reader of the file.
void DecodeAll(const std::string& path, int index, ProbedTrack* track) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
    ++track->decodeErrors;
    return;
  }
  AVStream* st = fmt->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (codec == nullptr) {
    ++track->decodeErrors;
    avformat_close_input(&fmt);
    return;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  ctx->err_recognition |= AV_EF_EXPLODE;
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    ++track->decodeErrors;
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int errorsBefore = g_avErrors.load();
  auto drain = [&]() {
    for (;;) {
      const int r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      if (r < 0) {
        ++track->decodeErrors;
        return;
      }
      ++track->decodedFrames;
      if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) track->decodedSamples += frame->nb_samples;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index) {
      if (avcodec_send_packet(ctx, pkt) < 0) ++track->decodeErrors;
      drain();
    }
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  track->decodeErrors += g_avErrors.load() - errorsBefore;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
}

}  // namespace

ProbedFile ProbeMp4(const std::string& path) {
  av_log_set_callback(CountingLog);
  ProbedFile file;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return file;
  if (avformat_find_stream_info(fmt, nullptr) < 0) {
    avformat_close_input(&fmt);
    return file;
  }
  file.opened = true;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    const AVCodecParameters* par = st->codecpar;
    ProbedTrack* t = par->codec_type == AVMEDIA_TYPE_VIDEO   ? &file.video
                     : par->codec_type == AVMEDIA_TYPE_AUDIO ? &file.audio
                                                             : nullptr;
    if (t == nullptr) continue;
    t->present = true;
    t->codec = avcodec_get_name(par->codec_id);
    t->width = par->width;
    t->height = par->height;
    t->sampleRate = par->sample_rate;
    t->channels = par->ch_layout.nb_channels;
    t->profile = par->profile;
    t->extradata.assign(par->extradata, par->extradata + par->extradata_size);
    t->timeBaseDen = st->time_base.den;
    if (st->duration != AV_NOPTS_VALUE) t->durationSeconds = st->duration * av_q2d(st->time_base);
  }
  // Packets in file order, then a full decode of each track.
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    AVStream* st = fmt->streams[pkt->stream_index];
    ProbedTrack* t = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? &file.video : &file.audio;
    ProbedPacket p;
    p.pts = pkt->pts;
    p.dts = pkt->dts;
    p.duration = pkt->duration;
    p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    p.size = pkt->size;
    t->packets.push_back(p);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  std::vector<AVMediaType> types;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) types.push_back(fmt->streams[i]->codecpar->codec_type);
  avformat_close_input(&fmt);
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i] == AVMEDIA_TYPE_VIDEO) DecodeAll(path, static_cast<int>(i), &file.video);
    if (types[i] == AVMEDIA_TYPE_AUDIO) DecodeAll(path, static_cast<int>(i), &file.audio);
  }
  return file;
}
