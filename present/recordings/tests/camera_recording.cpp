/*
 * Builds a test camera recording: a synthetic scene encoded with libx264 through libavcodec and
 * A-law sound, written chunk by chunk into a StreamFileBuilder in the order a camera would write
 * them. MakeCameraRecording first encodes every picture and collects the packets in decode order.
 * It then works out when each packet leaves the encoder and cuts the sound into chunks. Last, it
 * sorts all chunks by that camera time and writes them, stamped through cameraStampUs (the clock
 * offset from ClockOffset) plus jitterAt's shaped jitter. Every random draw comes from Next with
 * fixed seeds, so the same options give the same file on every run.
 */
#include "camera_recording.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace rectest {
namespace {

bool HasIdrSlice(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 5) return true;
  return false;
}

// One chunk to write: for a picture, index is its packet's position in decode order; for sound,
// the byte offset into the A-law stream.
struct Writing {
  double at = 0;   // camera time (s) at which the camera writes the chunk
  bool video = false;
  size_t index = 0;
};

// One deterministic pseudo-random stream (the scene and the background
// noise of the sound are the same on every run).
uint32_t Next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  // A linear congruential step; the low 8 bits, whose period is shortest, are dropped from the
  // result.
  return *state >> 8;
}

// A marker picture is flat white luma (235) with neutral chroma (128); any other picture is the
// fixed texture with a dark box of luma 30 moving right. Example at 320x240: box = 30, the step is
// 3 px per picture, and x0 = index * 3 % 290 wraps back to the left edge.
void FillScene(AVFrame* f, const std::vector<uint8_t>& texture, int width, int height, int index, bool white) {
  for (int r = 0; r < height; ++r) {
    uint8_t* row = f->data[0] + static_cast<size_t>(r) * f->linesize[0];
    if (white) {
      std::fill(row, row + width, 235);
      continue;
    }
    const uint8_t* tex = texture.data() + static_cast<size_t>(r) * width;
    std::copy(tex, tex + width, row);
  }
  if (!white) {
    // A box crossing the scene: some motion for the pictures between key frames.
    const int box = std::max(8, height / 8);
    const int x0 = (index * std::max(2, width / 100)) % std::max(1, width - box);
    const int y0 = height / 3;
    for (int r = y0; r < std::min(height, y0 + box); ++r)
      std::fill(f->data[0] + static_cast<size_t>(r) * f->linesize[0] + x0,
                f->data[0] + static_cast<size_t>(r) * f->linesize[0] + x0 + box, 30);
  }
  // The 4:2:0 chroma planes are half size, rounded up for odd sizes.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (int plane = 1; plane <= 2; ++plane)
    for (int r = 0; r < ch; ++r) {
      uint8_t* row = f->data[plane] + static_cast<size_t>(r) * f->linesize[plane];
      for (int c = 0; c < cw; ++c) row[c] = white ? 128 : static_cast<uint8_t>(112 + ((c + r * plane) & 31));
    }
}

// Luma of 16x16 blocks at 8 levels (60 to 144) plus a grain drawn uniformly from [-detail, detail]
// with a fixed seed, clamped to the video range 16..235; a larger detail makes key frames larger.
std::vector<uint8_t> Texture(int width, int height, int detail) {
  std::vector<uint8_t> t(static_cast<size_t>(width) * height);
  uint32_t s = 12345;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const int base = 60 + ((c / 16 + r / 16) % 8) * 12;  // large shapes
      const int grain = detail > 0 ? static_cast<int>(Next(&s) % (2 * detail + 1)) - detail : 0;
      t[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(std::clamp(base + grain, 16, 235));
    }
  return t;
}

// Encodes mono 16-bit PCM in frames of 4096 samples and appends every packet received after each
// frame; A-law gives one byte per sample, so byte offsets in the result are sample indices.
std::vector<uint8_t> ToAlaw(const std::vector<int16_t>& pcm, uint32_t rate) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_ALAW);
  if (codec == nullptr) throw std::runtime_error("libavcodec has no A-law encoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = static_cast<int>(rate);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&ctx->ch_layout, 1);
  if (avcodec_open2(ctx, codec, nullptr) < 0) throw std::runtime_error("cannot open the A-law encoder");
  std::vector<uint8_t> out;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  const size_t step = 4096;
  for (size_t at = 0; at < pcm.size(); at += step) {
    const size_t n = std::min(step, pcm.size() - at);
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = static_cast<int>(n);
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame, 0) < 0) throw std::runtime_error("no audio frame");
    std::copy(pcm.begin() + at, pcm.begin() + at + n, reinterpret_cast<int16_t*>(frame->data[0]));
    avcodec_send_frame(ctx, frame);
    av_frame_unref(frame);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      out.insert(out.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

}  // namespace

// At each multiple of every below seconds, draws a new offset in whole milliseconds and records
// only changes. Example: amplitude 0.05 gives range 50 and draws in [-0.05, 0.05]; offsets 0,
// 0.02, -0.01 give steps +0.02 and -0.03.
std::vector<std::pair<double, double>> NtpSteps(double seconds, double every, double amplitude, uint32_t seed) {
  std::vector<std::pair<double, double>> steps;
  uint32_t state = seed;
  double offset = 0;
  for (double at = every; at < seconds; at += every) {
    // Whole milliseconds in [-amplitude, +amplitude].
    const int range = static_cast<int>(std::lround(amplitude * 1000));
    const double next = (static_cast<int>(Next(&state) % static_cast<uint32_t>(2 * range + 1)) - range) / 1000.0;
    if (next != offset) steps.emplace_back(at, next - offset);
    offset = next;
  }
  return steps;
}

double ClockOffset(const CameraOptions& o, double t) {
  // The 1e-9 margin makes a time computed as index / fps that lands on a step count as after it.
  double offset = o.jumpAt >= 0 && t >= o.jumpAt - 1e-9 ? o.jumpBy : 0;
  for (const auto& s : o.steps)
    if (t >= s.first - 1e-9) offset += s.second;
  return offset;
}

CameraRecording MakeCameraRecording(const CameraOptions& o) {
  // Lowers the log level only when it is more verbose than warnings, leaving a quieter setting
  // alone.
  if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) throw std::runtime_error("libavcodec has no libx264 encoder");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = o.width;
  ctx->height = o.height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, o.fps};
  ctx->framerate = AVRational{o.fps, 1};
  ctx->gop_size = o.gop;
  ctx->keyint_min = o.gop;
  ctx->max_b_frames = o.bframes;
  ctx->thread_count = 2;
  // A bitrate gives capped VBR with a one-second buffer; otherwise the qp option below holds the
  // quantiser constant.
  if (o.bitrate > 0) {
    ctx->bit_rate = o.bitrate;
    ctx->rc_max_rate = o.bitrate;
    ctx->rc_buffer_size = o.bitrate;  // one second of stream, as cameras' VBR
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "preset", o.bframes > 0 ? "superfast" : "ultrafast", 0);
  if (o.bitrate <= 0) av_dict_set(&opts, "qp", std::to_string(o.qp).c_str(), 0);
  // scenecut=0 keeps key frames where gop and pict_type put them; repeat-headers puts the
  // parameter sets before every key frame, so a file joined late can still be decoded; b-adapt=0
  // keeps the B-frame count fixed.
  const std::string params = "scenecut=0:repeat-headers=1:bframes=" + std::to_string(o.bframes) +
                             (o.bframes > 0 ? ":b-adapt=0" : "") + (o.openGop ? ":open-gop=1" : "");
  av_dict_set(&opts, "x264-params", params.c_str(), 0);
  if (avcodec_open2(ctx, codec, &opts) < 0) {
    av_dict_free(&opts);
    avcodec_free_context(&ctx);
    throw std::runtime_error("cannot open libx264");
  }
  av_dict_free(&opts);

  // At least one picture; e.g. 2 s at 25 fps is 50 pictures.
  const int frames = std::max(1, static_cast<int>(std::lround(o.seconds * o.fps)));
  const std::vector<uint8_t> texture = Texture(o.width, o.height, o.detail);
  // Marker seconds map to picture indices by rounding: 1.08 s at 25 fps is picture 27.
  auto isMarker = [&](int index) {
    for (double m : o.markers)
      if (std::lround(m * o.fps) == index) return true;
    return false;
  };
  auto cameraStampUs = [&](double t) {
    return o.startUs + static_cast<uint64_t>(std::llround((t + ClockOffset(o, t)) * 1e6));
  };

  struct Packet {
    std::vector<uint8_t> bytes;
    int64_t pts = 0;
    bool key = false;
  };
  std::vector<Packet> packets;  // in decode order
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = o.width;
  frame->height = o.height;
  if (av_frame_get_buffer(frame, 0) < 0) throw std::runtime_error("no picture buffer");
  auto collect = [&] {
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      packets.push_back(Packet{std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts,
                               (pkt->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(pkt);
    }
  };
  // The camera encodes from videoFrom on, beginning with a key frame.
  const int firstFrame = std::min(frames, std::max(0, static_cast<int>(std::lround(o.videoFrom * o.fps))));
  for (int i = firstFrame; i < frames; ++i) {
    if (av_frame_make_writable(frame) < 0) throw std::runtime_error("picture not writable");
    FillScene(frame, texture, o.width, o.height, i, isMarker(i));
    frame->pts = i;
    frame->pict_type = (i - firstFrame) % o.gop == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx, frame) < 0) throw std::runtime_error("encoding failed");
    collect();
  }
  // A null frame drains the pictures the encoder still holds.
  avcodec_send_frame(ctx, nullptr);
  collect();
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);

  CameraRecording rec;
  rec.file = StreamFileBuilder(o.audio ? o.sampleRate : 0, static_cast<uint8_t>(o.fps), o.resolutionIndex);
  std::vector<Writing> order;
  // The encoder holds back as many pictures as it reorders: the k-th
  // picture out leaves when picture k + delay has been captured.
  int64_t delay = 0;
  // Example: packets with pts 0, 3, 1, 2 give delay 2 (packet 1 carries pts 3), so packet k leaves
  // at picture time firstFrame + k + 2.
  for (size_t k = 0; k < packets.size(); ++k)
    delay = std::max<int64_t>(delay, packets[k].pts - firstFrame - int64_t(k));
  std::vector<CameraPicture> encoded;
  // The two tracks draw from different seeds, so the picture and the sound jitter are independent.
  uint32_t pictureDraws = o.jitterSeed * 2u + 1u;
  uint32_t soundDraws = o.jitterSeed * 2u + 2u;
  size_t pictureCount = 0, soundCount = 0;
  // (The draws are made as before, so that the uniform jitter of a seed
  // stays what it was; the shapes only choose among them.)
  auto jitterAt = [&o](uint32_t* state, int64_t amplitude, double t, size_t* count) -> int64_t {
    int64_t j = 0;
    if (amplitude > 0) {
      j = static_cast<int64_t>(Next(state) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
      const size_t k = (*count)++;
      if (o.jitterAlternates) j = k % 2 == 0 ? -amplitude : amplitude;
      if (o.jitterShare < 1.0 && (Next(state) % 10000) >= o.jitterShare * 10000) j = 0;
      if (t < o.jitterFrom) j = 0;
    }
    if (o.burstEvery > 0 && std::fmod(t, o.burstEvery) < o.burstFor) j += o.burstByUs;
    if (o.wanderUs != 0) j += std::llround(o.wanderUs * std::sin(2 * M_PI * t / o.wanderPeriod));
    return j;
  };
  const int wild = o.wildAt >= 0 ? static_cast<int>(std::lround(o.wildAt * o.fps)) : -1;
  for (size_t k = 0; k < packets.size(); ++k) {
    CameraPicture p;
    p.display = static_cast<int>(packets[k].pts);
    p.key = packets[k].key;
    p.idr = HasIdrSlice(packets[k].bytes);
    p.bytes = packets[k].bytes.size();
    const double leaves = double(firstFrame + int64_t(k) + delay) / o.fps;
    // In decode order the stamp is the leave time; otherwise it is the capture time.
    p.stampUs = o.stampsInDecodeOrder ? cameraStampUs(leaves)
                                      : cameraStampUs(double(p.display) / o.fps);
    p.stampUs += static_cast<uint64_t>(jitterAt(&pictureDraws, o.pictureJitterUs, double(p.display) / o.fps, &pictureCount));
    if (p.display == wild) p.stampUs = o.wildStamp;
    encoded.push_back(p);
    // Pictures before joinAt stay in encoded (their stamps are still drawn) but are never written.
    if (leaves < o.joinAt - 1e-9) continue;  // before the download began
    order.push_back(Writing{leaves, true, k});
  }

  // Sound: the converter takes sampleRate * audioClock samples in one
  // camera second; the camera cuts them into chunks of a 25th of the
  // nominal rate and stamps each with the camera time of its first sample.
  std::vector<uint8_t> alaw;
  // Example: 8000 Hz gives 320-byte chunks, 40 ms at the nominal rate; at audioClock 1.001 the
  // same chunk spans a little less camera time.
  const uint32_t chunk = std::max<uint32_t>(1, o.sampleRate / 25);
  if (o.audio) {
    const double rate = o.sampleRate * o.audioClock;
    const size_t total = static_cast<size_t>(std::floor(frames / double(o.fps) * rate));
    std::vector<int16_t> pcm(total);
    uint32_t s = 777;
    for (size_t n = 0; n < total; ++n) {
      const double t = n / rate;
      bool beep = false;
      // Each marker gets a 100 ms 1 kHz beep; elsewhere there is low noise in [-64, 64].
      for (double m : o.markers) beep = beep || (t >= m - 1e-9 && t < m + 0.1);
      pcm[n] = beep ? static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * t))
                    : static_cast<int16_t>(static_cast<int>(Next(&s) % 129) - 64);
    }
    alaw = ToAlaw(pcm, o.sampleRate);
    for (size_t at = 0, k = 0; at < alaw.size(); at += chunk, ++k) {
      const size_t n = std::min<size_t>(chunk, alaw.size() - at);
      if (at / rate < o.audioFrom - 1e-9) continue;   // the sound begins later
      if ((at + n) / rate < o.joinAt - 1e-9) continue;  // before the download began
      // A sound chunk is written when its last sample is in, but below it is stamped with the time
      // of its first.
      order.push_back(Writing{(at + n) / rate, false, at});
      if (rec.firstAudioSec < 0) rec.firstAudioSec = at / rate;
      ++rec.audioChunks;
      rec.audioSamples += n;
    }
  }
  // Stable, so at equal times pictures (pushed first) come before sound and keep their decode
  // order.
  std::stable_sort(order.begin(), order.end(), [](const Writing& a, const Writing& b) { return a.at < b.at; });
  const double rate = o.sampleRate * o.audioClock;
  for (const Writing& w : order) {
    if (w.video) {
      const CameraPicture& p = encoded[w.index];
      rec.file.Video(packets[w.index].bytes, p.stampUs);
      rec.pictures.push_back(p);
      if (p.key) {
        ++rec.keys;
        // minKeyBytes 0 means no key frame has been seen yet.
        rec.minKeyBytes = rec.minKeyBytes == 0 ? p.bytes : std::min(rec.minKeyBytes, p.bytes);
        rec.maxKeyBytes = std::max(rec.maxKeyBytes, p.bytes);
      }
    } else {
      // The last chunk may be shorter than chunk.
      const size_t n = std::min<size_t>(chunk, alaw.size() - w.index);
      rec.file.Audio(std::vector<uint8_t>(alaw.begin() + w.index, alaw.begin() + w.index + n),
                     cameraStampUs(w.index / rate) +
                         static_cast<uint64_t>(jitterAt(&soundDraws, o.soundJitterUs, w.index / rate, &soundCount)));
    }
  }
  return rec;
}

}  // namespace rectest
