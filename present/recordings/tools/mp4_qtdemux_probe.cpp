// Reads an MP4 file as GStreamer's qtdemux reads it (not libavformat: its own
// reading of the boxes, edit lists and composition offsets) and says what a
// player gets: per track the codec, sizes, samples, key frames and the times
// of the first and last sample on the presentation time line. Pictures and
// sound are then decoded (libavcodec, fed qtdemux's samples and times) to
// find markers: a white picture ("flash") and the start of a loud tone
// ("beep") after quiet, so that sound can be measured against pictures.
//   build/bin/velko_mp4_qtdemux_probe FILE.mp4
// Output, one item a line (times in microseconds of presentation):
//   video CODEC WIDTHxHEIGHT samples N keys K first T last T end T decoded N errors E
//   audio CODEC RATE CHANNELS samples N first T end T decoded-samples S errors E
//   flash T
//   beep T
//   picture T   (one a picture, in decode order: its presentation time)
// Exit status 0, or 1 when the file could not be read.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

// GLib and GStreamer keep allocations of their own until the process ends;
// a sanitizer build of this tool (the tests run it) must not fail on them.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

namespace {

struct Sample {
  int64_t ptsUs = 0;  // presentation time (stream time; may be negative before the first edit)
  int64_t dtsUs = 0;
  int64_t durationUs = 0;
  bool key = false;
  std::vector<uint8_t> data;
};

struct Track {
  std::string kind;  // "video", "audio"
  std::string codec;
  int width = 0, height = 0;
  int rate = 0, channels = 0;
  std::vector<uint8_t> codecData;
  std::vector<Sample> samples;
};

std::mutex g_lock;                        // guards g_tracks (streaming threads)
std::map<std::string, Track> g_tracks;    // by pad name

int64_t StreamTimeUs(const GstSegment* seg, GstClockTime t) {
  if (!GST_CLOCK_TIME_IS_VALID(t)) return INT64_MIN;
  // Stream time, also before the segment's start (the encoder delay an
  // edit list hides comes out negative).
  const double rate = seg->applied_rate * (seg->rate < 0 ? -1 : 1);
  const int64_t rel = static_cast<int64_t>(t) - static_cast<int64_t>(seg->start);
  const int64_t st = static_cast<int64_t>(seg->time) + static_cast<int64_t>(std::llround(rel * std::fabs(rate)));
  return st / 1000;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer user) {
  const std::string pad = static_cast<const char*>(user);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (sample == nullptr) return GST_FLOW_EOS;
  GstBuffer* buf = gst_sample_get_buffer(sample);
  const GstSegment* seg = gst_sample_get_segment(sample);
  GstCaps* caps = gst_sample_get_caps(sample);
  std::lock_guard<std::mutex> lock(g_lock);
  Track& t = g_tracks[pad];
  if (t.kind.empty() && caps != nullptr) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const std::string name = gst_structure_get_name(s);
    t.kind = name.rfind("video/", 0) == 0 ? "video" : "audio";
    t.codec = name == "video/x-h264" ? "h264" : name == "audio/mpeg" ? "aac" : name;
    gst_structure_get_int(s, "width", &t.width);
    gst_structure_get_int(s, "height", &t.height);
    gst_structure_get_int(s, "rate", &t.rate);
    gst_structure_get_int(s, "channels", &t.channels);
    const GValue* cd = gst_structure_get_value(s, "codec_data");
    if (cd != nullptr && G_VALUE_HOLDS(cd, GST_TYPE_BUFFER)) {
      GstBuffer* b = gst_value_get_buffer(cd);
      GstMapInfo m;
      if (gst_buffer_map(b, &m, GST_MAP_READ)) {
        t.codecData.assign(m.data, m.data + m.size);
        gst_buffer_unmap(b, &m);
      }
    }
  }
  if (buf != nullptr && seg != nullptr) {
    Sample x;
    x.ptsUs = StreamTimeUs(seg, GST_BUFFER_PTS(buf));
    x.dtsUs = StreamTimeUs(seg, GST_BUFFER_DTS(buf));
    x.durationUs = GST_BUFFER_DURATION_IS_VALID(buf) ? static_cast<int64_t>(GST_BUFFER_DURATION(buf) / 1000) : 0;
    x.key = !GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DELTA_UNIT);
    GstMapInfo m;
    if (gst_buffer_map(buf, &m, GST_MAP_READ)) {
      x.data.assign(m.data, m.data + m.size);
      gst_buffer_unmap(buf, &m);
    }
    t.samples.push_back(std::move(x));
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer pipelinePtr) {
  GstElement* pipeline = static_cast<GstElement*>(pipelinePtr);
  gchar* name = gst_pad_get_name(pad);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  // Not waiting for a first buffer before the pipeline plays: qtdemux
  // feeds both sinks from one thread, so a sink that waited for its first
  // buffer while the other's track begins later in the file would hold
  // the thread for ever.
  g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 0, nullptr);
  GstAppSinkCallbacks cb = {};
  cb.new_sample = OnSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, g_strdup(name), g_free);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  g_free(name);
}

struct Decoded {
  int frames = 0;
  int errors = 0;
  int64_t pcmSamples = 0;
  std::vector<int64_t> markers;
};

AVCodecContext* OpenDecoder(AVCodecID id, const std::vector<uint8_t>& extradata) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!extradata.empty()) {
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(extradata.begin(), extradata.end(), ctx->extradata);
    ctx->extradata_size = static_cast<int>(extradata.size());
  }
  ctx->thread_count = 1;
  ctx->pkt_timebase = AVRational{1, 1000000};
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// Pictures: a white picture after one that is not marks a flash.
Decoded DecodeVideo(const Track& t) {
  Decoded d;
  AVCodecContext* ctx = OpenDecoder(AV_CODEC_ID_H264, t.codecData);
  if (ctx == nullptr) {
    d.errors = 1;
    return d;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::pair<int64_t, double>> lumas;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++d.frames;
      double sum = 0;
      for (int r = 0; r < frame->height; r += 4)
        for (int c = 0; c < frame->width; c += 4) sum += frame->data[0][static_cast<size_t>(r) * frame->linesize[0] + c];
      const double n = double((frame->height + 3) / 4) * ((frame->width + 3) / 4);
      lumas.emplace_back(frame->best_effort_timestamp, sum / n);
      av_frame_unref(frame);
    }
  };
  for (const Sample& s : t.samples) {
    if (av_new_packet(pkt, static_cast<int>(s.data.size())) < 0) break;
    std::copy(s.data.begin(), s.data.end(), pkt->data);
    pkt->pts = s.ptsUs;
    pkt->dts = s.dtsUs;
    if (s.key) pkt->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(ctx, pkt) < 0) ++d.errors;
    av_packet_unref(pkt);
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  std::sort(lumas.begin(), lumas.end());
  bool white = false;
  for (const auto& l : lumas) {
    const bool now = l.second > 200;
    if (now && !white) d.markers.push_back(l.first);
    white = now;
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return d;
}

// Sound: a sample louder than a quarter of full scale after at least 50 ms
// of quiet marks the start of a beep.
Decoded DecodeAudio(const Track& t) {
  Decoded d;
  AVCodecContext* ctx = OpenDecoder(AV_CODEC_ID_AAC, t.codecData);
  if (ctx == nullptr) {
    d.errors = 1;
    return d;
  }
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t quiet = 0;
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      const int rate = frame->sample_rate > 0 ? frame->sample_rate : t.rate;
      const int64_t quietNeeded = rate / 20;
      d.pcmSamples += frame->nb_samples;
      for (int i = 0; i < frame->nb_samples; ++i) {
        float v = 0;
        if (frame->format == AV_SAMPLE_FMT_FLTP || frame->format == AV_SAMPLE_FMT_FLT) {
          v = reinterpret_cast<const float*>(frame->data[0])[i];
        } else if (frame->format == AV_SAMPLE_FMT_S16P || frame->format == AV_SAMPLE_FMT_S16) {
          v = reinterpret_cast<const int16_t*>(frame->data[0])[i] / 32768.0f;
        }
        if (std::fabs(v) > 0.25f) {
          if (quiet >= quietNeeded) d.markers.push_back(frame->best_effort_timestamp + int64_t(i) * 1000000 / rate);
          quiet = 0;
        } else if (std::fabs(v) < 0.05f) {
          ++quiet;
        }
      }
      av_frame_unref(frame);
    }
  };
  for (const Sample& s : t.samples) {
    if (av_new_packet(pkt, static_cast<int>(s.data.size())) < 0) break;
    std::copy(s.data.begin(), s.data.end(), pkt->data);
    pkt->pts = s.ptsUs;
    pkt->dts = s.dtsUs;
    if (avcodec_send_packet(ctx, pkt) < 0) ++d.errors;
    av_packet_unref(pkt);
    drain();
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.mp4\n", argv[0]);
    return 2;
  }
  gst_init(nullptr, nullptr);
  av_log_set_level(AV_LOG_QUIET);
  GstElement* pipeline = gst_pipeline_new("probe");
  GstElement* src = gst_element_factory_make("filesrc", nullptr);
  GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
  if (pipeline == nullptr || src == nullptr || demux == nullptr) {
    std::fprintf(stderr, "GStreamer has no filesrc or qtdemux\n");
    return 1;
  }
  g_object_set(src, "location", argv[1], nullptr);
  gst_bin_add_many(GST_BIN(pipeline), src, demux, nullptr);
  gst_element_link(src, demux);
  g_signal_connect(demux, "pad-added", G_CALLBACK(OnPadAdded), pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  int status = 0;
  if (msg == nullptr || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    if (msg != nullptr) gst_message_parse_error(msg, &err, nullptr);
    std::printf("error %s\n", err != nullptr ? err->message : "no end of stream");
    if (err != nullptr) g_error_free(err);
    status = 1;
  }
  if (msg != nullptr) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (status != 0) return status;

  std::lock_guard<std::mutex> lock(g_lock);
  for (const auto& entry : g_tracks) {
    const Track& t = entry.second;
    int64_t first = INT64_MAX, last = INT64_MIN, end = INT64_MIN;
    int keys = 0;
    for (const Sample& s : t.samples) {
      if (s.ptsUs == INT64_MIN) continue;
      first = std::min(first, s.ptsUs);
      last = std::max(last, s.ptsUs);
      end = std::max(end, s.ptsUs + s.durationUs);
      if (s.key) ++keys;
    }
    if (t.samples.empty()) first = last = end = 0;
    if (t.kind == "video") {
      const Decoded d = DecodeVideo(t);
      std::printf("video %s %dx%d samples %zu keys %d first %lld last %lld end %lld decoded %d errors %d\n",
                  t.codec.c_str(), t.width, t.height, t.samples.size(), keys, static_cast<long long>(first),
                  static_cast<long long>(last), static_cast<long long>(end), d.frames, d.errors);
      for (int64_t m : d.markers) std::printf("flash %lld\n", static_cast<long long>(m));
      for (const Sample& s : t.samples) std::printf("picture %lld\n", static_cast<long long>(s.ptsUs));
    } else {
      const Decoded d = DecodeAudio(t);
      std::printf("audio %s %d %d samples %zu first %lld end %lld decoded-samples %lld errors %d\n", t.codec.c_str(),
                  t.rate, t.channels, t.samples.size(), static_cast<long long>(first), static_cast<long long>(end),
                  static_cast<long long>(d.pcmSamples), d.errors);
      for (int64_t m : d.markers) std::printf("beep %lld\n", static_cast<long long>(m));
    }
  }
  return 0;
}
