// Decoding cost of the decode library against plain libavcodec, on the same
// camera-like streams (libx264 "veryfast": CABAC and deblocking, one IDR a
// second, no B pictures), made when the benchmark starts:
//
//   Libavcodec/N      whole access units into libavcodec, the same settings
//                     Pictal uses (low delay, slice threads);
//   PictalStream/N    one NAL unit per AV_FrameDecoderStream call, called the
//                     way the live pipeline calls it (the unit again after a
//                     picture, then empty calls until "more data");
//   Assembler/N       what Pictal adds in front of the decoder, alone: the
//                     NAL units through libavcodec's H.264 parser into
//                     access units (the extra work that PictalStream does);
//   PictalShow/N      one NAL unit per AV_FrameDecoder call, each picture
//                     drawn into a 352x288 window ($DISPLAY, e.g. an Xvfb) or,
//                     without a display, into a memory surface of that size.
//
// N is 720 (1280x720 at 2 Mbit/s) or 1080 (1920x1080 at 4 Mbit/s), 25 fps.
// CPU time is the whole process's (decoder threads included). Counters:
// fps (pictures per CPU second) and streams_per_core (fps / 25). Pictal's
// overhead is PictalStream's time over Libavcodec's.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <thread>

#include "bench_main.h"
#include "AV_Interface.h"
#include <string>

#include "h264_testclip.h"
#include "velko_display.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using velko::testclip::Clip;

const Clip& StreamFor(int rows) {
  static std::map<int, Clip> clips;
  auto it = clips.find(rows);
  if (it != clips.end()) return it->second;
  velko::testclip::ClipOptions o;
  o.width = rows == 1080 ? 1920 : 1280;
  o.height = rows;
  o.frames = 50;
  o.gop = 25;
  o.bitrate = rows == 1080 ? 4000000 : 2000000;
  o.preset = "veryfast";
  return clips.emplace(rows, velko::testclip::MakeClip(o)).first->second;
}

// Whole access units (the NAL units of one picture, concatenated).
std::vector<std::vector<uint8_t>> AccessUnits(const Clip& clip) {
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i < clip.nals.size(); ++i) {
    if (i == 0 || clip.nals[i].frame != clip.nals[i - 1].frame) units.emplace_back();
    units.back().insert(units.back().end(), clip.nals[i].bytes.begin(), clip.nals[i].bytes.end());
  }
  for (auto& u : units) u.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE);  // padding, not counted in size below
  return units;
}

void Report(benchmark::State& state, int64_t pictures) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  state.counters["streams_per_core"] =
      benchmark::Counter(static_cast<double>(pictures) / 25.0, benchmark::Counter::kIsRate);
}

void Libavcodec(benchmark::State& state) {
  const Clip& clip = StreamFor(static_cast<int>(state.range(0)));
  auto units = AccessUnits(clip);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t pictures = 0;
  for (auto _ : state) {
    for (auto& u : units) {
      pkt->data = u.data();
      pkt->size = static_cast<int>(u.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      avcodec_send_packet(ctx, pkt);
      while (avcodec_receive_frame(ctx, frame) >= 0) {
        benchmark::DoNotOptimize(frame->data[0][0]);
        av_frame_unref(frame);
        ++pictures;
      }
    }
  }
  Report(state, pictures);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
}

void Assembler(benchmark::State& state) {
  const Clip& clip = StreamFor(static_cast<int>(state.range(0)));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  std::vector<uint8_t> padded;
  int64_t units = 0;
  for (auto _ : state) {
    for (const auto& nal : clip.nals) {
      padded.assign(nal.bytes.begin(), nal.bytes.end());
      padded.resize(nal.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
      const uint8_t* p = padded.data();
      int left = static_cast<int>(nal.bytes.size());
      while (left > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        int used = av_parser_parse2(parser, ctx, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        p += used;
        left -= used;
        if (outSize > 0) {
          benchmark::DoNotOptimize(out[0]);
          ++units;
        }
      }
    }
  }
  Report(state, units);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
}

void PictalStream(benchmark::State& state) {
  const Clip& clip = StreamFor(static_cast<int>(state.range(0)));
  const AudioParam audio{0, 1, 16, 8000};
  CPictal* dec = nullptr;
  if (AV_CreateDecoder(1, AV_VIDEO_H264, &audio, &dec) == 0) {
    state.SkipWithError("no decoder");
    return;
  }
  int64_t pictures = 0;
  for (auto _ : state) {
    for (const auto& nal : clip.nals) {
      const uint8_t* data = nal.bytes.data();
      int len = static_cast<int>(nal.bytes.size());
      DecodedPicture pic{};
      int r = AV_FrameDecoderStream(dec, data, len, AV_TYPE_VIDEO, &audio, 0, &pic);
      if (r == AV_DEC_NEED_MORE || r == AV_DEC_NO_PICTURE) continue;
      for (;;) {
        if (r == 0) {
          benchmark::DoNotOptimize(pic.Y[0]);
          ++pictures;
        }
        AV_FrameDecoderStream(dec, data, len, AV_TYPE_VIDEO, &audio, 0, &pic);
        r = AV_FrameDecoderStream(dec, nullptr, 0, AV_TYPE_VIDEO, &audio, 0, &pic);
        if (r == AV_DEC_NEED_MORE || r == AV_DEC_NO_PICTURE) break;
      }
    }
  }
  Report(state, pictures);
  AV_CloseDecoderStream(dec);
}

void PictalShow(benchmark::State& state) {
  const Clip& clip = StreamFor(static_cast<int>(state.range(0)));
  const AudioParam audio{0, 1, 16, 8000};
  Display* display = XOpenDisplay(nullptr);
  uintptr_t window = 0;
  if (display) {
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 352, 288, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
  } else {
    window = 0x6b000001;
    velko::display::RegisterMemorySurface(window, 352, 288);
  }
  state.SetLabel(display ? "X11 window" : "memory surface");
  CPictal* dec = nullptr;
  if (AV_CreateDecoder(window, AV_VIDEO_H264, &audio, &dec) == 0) {
    state.SkipWithError("no decoder");
    return;
  }
  int64_t pictures = 0;
  for (auto _ : state) {
    for (const auto& nal : clip.nals)
      pictures += AV_FrameDecoder(dec, nal.bytes.data(), static_cast<int>(nal.bytes.size()), AV_TYPE_VIDEO, &audio) == 0;
  }
  Report(state, pictures);
  AV_CloseDecoder(dec);
  if (display) {
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  } else {
    velko::display::UnregisterMemorySurface(window);
  }
}

BENCHMARK(Libavcodec)->Arg(720)->Arg(1080)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PictalStream)->Arg(720)->Arg(1080)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Assembler)->Arg(720)->Arg(1080)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PictalShow)->Arg(720)->Arg(1080)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The clips are made before any benchmark runs: a clip that cannot be
  // made (libx264 without memory under `ulimit -v`) is told, not aborted on.
  try {
    StreamFor(720);
    StreamFor(1080);
  } catch (const std::exception& e) {
    bench::ReportFailure((std::string("cannot make the test clip: ") + e.what()).c_str());
    return 1;
  }
  return bench::RunCheckedBenchmarks(argc, argv);
}
