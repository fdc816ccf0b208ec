// The live wall under full load (LiveWall/25; LiveWall/9 fills 9 of the
// cells, for a machine that cannot keep up with 25): 25 live pipelines (CLiveStream) each fed a
// 1280x720 H.264 stream of 2 Mbit/s at 25 frames a second, as the P2P
// library delivers it (one whole picture per frame), decoding with the decode
// library and drawing into the 25 cells (256x144, 5 x 5) of one 1280x720
// window on $DISPLAY (an Xvfb will do; without a display, into memory
// surfaces). In the same run the same streams are decoded by plain
// libavcodec (whole pictures straight into avcodec_send_packet, the decode
// library's settings: low delay, slice threads), as fast as it goes.
//
// Counters:
//   plain_cpu_s      CPU seconds of plain decoding of every picture
//   wall_cpu_s       CPU seconds of the wall for the same pictures (decoding,
//                    drawing, the feeders' copying), the X server not included
//   wall_over_plain  the wall's CPU time per picture shown over plain
//                    decoding's per picture (target: at most 1.3)
//   x_cpu_s, wall_x_over_plain
//                    the X server's CPU seconds over the same time (the
//                    server at the other end of $DISPLAY's local socket, or
//                    --x_pid=N), and the ratio with them added
//   sent, shown      pictures handed to the pipelines and pictures drawn;
//   skipped          pictures a cell skipped because it fell more than its
//                    bound behind (CLiveStream::kMaxQueuedLag);
//   queued           pictures still queued when the run ended (after waiting
//                    up to 5 s for the cells to catch up)
//   delay_median_ms, delay_p95_ms, delay_max_ms
//                    from a frame's hand-over to the pipeline to its picture
//                    being put on the cell (targets: median under 40 ms on a
//                    machine that keeps up, p95 under 1000 ms on any)
//   rss_start_mb, rss_max_mb, rss_end_mb
//                    resident memory when the pipelines had started, at its
//                    highest during the run (sampled every 100 ms), at the end
//   cores            wall_cpu_s per second of the run
//
// LiveProbe (below) feeds 9 cells of 1080p at 8 Mbit/s with sound, idle or
// busy, and measures how the cells catch up: pictures shown, the longest
// freeze, audio played.
//
// The run fails (an error instead of figures) when a picture sent is
// neither shown, skipped nor queued, and when fewer than --min_shown (a
// fraction; default 1: every picture) of the pictures sent were shown: a
// machine that cannot keep up shows it that way, not as a cheaper wall.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CLiveStream.h"
#include "PictalSound.h"
#include "avsync_probe.h"
#include "bench_main.h"
#include "bench_proc.h"
#include "camsim_media.h"
#include "h264_testclip.h"
#include "velko_display.h"
#include "velko_sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// Xlib after Qt (CLiveStream.h): its macros clash with Qt's headers.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxCells = 25;
constexpr int kFps = 25;
constexpr int kSeconds = 12;
constexpr int kFrames = kFps * kSeconds;

double g_minShown = 1.0;  // --min_shown
pid_t g_xPid = 0;         // --x_pid; 0: looked for

// The X server that serves $DISPLAY: the process at the other end of the
// display's local socket (its peer credentials), whatever its arguments.
pid_t FindXServer() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return 0;
  const char* colon = std::strchr(display, ':');
  if (colon == nullptr || (colon != display && std::strncmp(display, "unix", 4) != 0)) return 0;
  const int number = std::atoi(colon + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  pid_t found = 0;
  for (bool abstract : {false, true}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) continue;
    ucred cred{};
    socklen_t credLen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) == 0) found = cred.pid;
    break;
  }
  close(fd);
  return found;
}

std::vector<std::vector<uint8_t>> WholeFrames(const velko::testclip::Clip& clip) {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& nal : clip.nals) {
    if (frames.size() <= static_cast<size_t>(nal.frame)) frames.resize(nal.frame + 1);
    frames[nal.frame].insert(frames[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
  }
  return frames;
}

const std::vector<std::vector<uint8_t>>& Stream() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    velko::testclip::ClipOptions o;
    o.width = 1280;
    o.height = 720;
    o.frames = 100;
    o.gop = 25;
    o.bitrate = 2000000;
    o.preset = "veryfast";
    return WholeFrames(velko::testclip::MakeClip(o));
  }();
  return frames;
}

// Plain libavcodec: every cell's pictures through its own decoder.
double PlainDecodeCpuSeconds(int cells) {
  const auto& frames = Stream();
  const double before = bench::SelfCpuSeconds();
  std::vector<std::thread> threads;
  for (int cell = 0; cell < cells; ++cell) {
    threads.emplace_back([&frames] {
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ctx->thread_type = FF_THREAD_SLICE;
      ctx->thread_count = static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
      ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* pkt = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      std::vector<uint8_t> padded;
      for (int i = 0; i < kFrames; ++i) {
        const auto& f = frames[i % frames.size()];
        padded.assign(f.begin(), f.end());
        padded.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = static_cast<int>(f.size());
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) av_frame_unref(frame);
      }
      av_frame_free(&frame);
      av_packet_free(&pkt);
      avcodec_free_context(&ctx);
    });
  }
  for (auto& t : threads) t.join();
  return bench::SelfCpuSeconds() - before;
}

// The 25 cells: children of one window on the display, or memory surfaces.
struct Wall {
  Display* display = nullptr;
  Window top = 0;
  std::vector<std::uintptr_t> cells;

  Wall() {
    if (std::getenv("DISPLAY")) {
      XInitThreads();
      display = XOpenDisplay(nullptr);
    }
    if (display != nullptr) {
      XSetWindowAttributes a{};
      a.override_redirect = True;
      a.background_pixel = BlackPixel(display, DefaultScreen(display));
      top = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1280, 720, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
      for (int i = 0; i < kMaxCells; ++i) {
        Window w = XCreateWindow(display, top, (i % 5) * 256, (i / 5) * 144, 256, 144, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel, &a);
        cells.push_back(w);
      }
      XMapSubwindows(display, top);
      XMapRaised(display, top);
      XSync(display, False);
    } else {
      for (int i = 0; i < kMaxCells; ++i) {
        const std::uintptr_t handle = 0x3a110000 + i;
        velko::display::RegisterMemorySurface(handle, 256, 144);
        cells.push_back(handle);
      }
    }
  }
  ~Wall() {
    if (display != nullptr) {
      XDestroyWindow(display, top);
      XCloseDisplay(display);
    } else {
      for (std::uintptr_t h : cells) velko::display::UnregisterMemorySurface(h);
    }
  }
};

struct DelayLog {
  std::mutex lock;  // guards delays
  std::vector<double> delays;
};

void LiveWall(benchmark::State& state) {
  const auto& frames = Stream();
  const int kCells = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const double plainCpu = PlainDecodeCpuSeconds(kCells);

    Wall wall;
    AudioParam audio{AUDIO_TYPE_NONE, 1, 16, 8000};
    std::vector<std::unique_ptr<CLiveStream>> pipelines;
    // Hand-over times per cell and frame (written by the feeder before the
    // hand-over, read by the decode thread after it).
    std::vector<std::vector<std::atomic<int64_t>>> handedAt(kCells);
    DelayLog log;
    for (int c = 0; c < kCells; ++c) {
      handedAt[c] = std::vector<std::atomic<int64_t>>(kFrames);
      auto p = std::make_unique<CLiveStream>(wall.cells[c], AV_VIDEO_H264, &audio);
      p->SetWholeFrames(true);
      p->SetShownObserver([&, c](uint32_t index) {
        const int64_t now = Clock::now().time_since_epoch().count();
        const double ms = static_cast<double>(now - handedAt[c][index].load()) / 1e6;
        std::lock_guard<std::mutex> guard(log.lock);
        log.delays.push_back(ms);
      });
      pipelines.push_back(std::move(p));
    }

    const pid_t xPid = wall.display != nullptr ? (g_xPid != 0 ? g_xPid : FindXServer()) : 0;
    const double xBefore = xPid != 0 ? bench::ProcCpuSeconds(xPid) : 0;
    const double before = bench::SelfCpuSeconds();
    const double rssStart = bench::ProcRssMb(getpid());
    std::atomic<bool> sampling{true};
    std::atomic<double> rssMax{rssStart};
    std::thread sampler([&] {
      while (sampling.load()) {
        const double rss = bench::ProcRssMb(getpid());
        if (rss > rssMax.load()) rssMax = rss;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const auto start = Clock::now() + std::chrono::milliseconds(200);
    std::vector<std::thread> feeders;
    for (int c = 0; c < kCells; ++c) {
      feeders.emplace_back([&, c] {
        // The cells' frames arrive spread over the frame time, as from 25 cameras.
        const auto offset = std::chrono::microseconds(c * 1000000 / kFps / kCells);
        for (int i = 0; i < kFrames; ++i) {
          std::this_thread::sleep_until(start + offset + std::chrono::microseconds(i * 1000000LL / kFps));
          const auto& f = frames[i % frames.size()];
          handedAt[c][i] = Clock::now().time_since_epoch().count();
          pipelines[c]->SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, static_cast<uint32_t>(i));
        }
      });
    }
    for (auto& t : feeders) t.join();
    // The last pictures: wait until every pipeline has shown or skipped what
    // it was sent (bounded).
    auto counters = [&] {
      CLiveStream::Counters sum;
      for (auto& p : pipelines) {
        const CLiveStream::Counters c = p->GetCounters();
        sum.videoArrived += c.videoArrived;
        sum.videoShown += c.videoShown;
        sum.videoDropped += c.videoDropped;
        sum.videoQueued += c.videoQueued;
      }
      return sum;
    };
    const auto settle = Clock::now() + std::chrono::seconds(5);
    CLiveStream::Counters sum = counters();
    while (sum.videoShown + sum.videoDropped < static_cast<uint64_t>(kCells) * kFrames && Clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sum = counters();
    }
    const double wallCpu = bench::SelfCpuSeconds() - before;
    const double xCpu = xPid != 0 ? bench::ProcCpuSeconds(xPid) - xBefore : 0;
    const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    sampling = false;
    sampler.join();
    const double rssEnd = bench::ProcRssMb(getpid());
    sum = counters();
    pipelines.clear();

    std::vector<double> d;
    {
      std::lock_guard<std::mutex> guard(log.lock);
      d = log.delays;
    }
    std::sort(d.begin(), d.end());
    auto pct = [&](double q) { return d.empty() ? 0.0 : d[std::min(d.size() - 1, static_cast<size_t>(q * d.size()))]; };
    const uint64_t sent = static_cast<uint64_t>(kCells) * kFrames;
    state.counters["plain_cpu_s"] = plainCpu;
    state.counters["wall_cpu_s"] = wallCpu;
    // Per picture, so that a wall that fell behind is not counted cheaper.
    const double shownPictures = static_cast<double>(std::max<uint64_t>(1, sum.videoShown));
    const double plainPerPicture = plainCpu / static_cast<double>(sent);
    state.counters["wall_over_plain"] = plainCpu > 0 ? (wallCpu / shownPictures) / plainPerPicture : 0;
    state.counters["x_cpu_s"] = xCpu;
    state.counters["wall_x_over_plain"] = plainCpu > 0 ? ((wallCpu + xCpu) / shownPictures) / plainPerPicture : 0;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["shown"] = static_cast<double>(sum.videoShown);
    state.counters["skipped"] = static_cast<double>(sum.videoDropped);
    state.counters["queued"] = static_cast<double>(sum.videoQueued);
    state.counters["delay_median_ms"] = pct(0.5);
    state.counters["delay_p95_ms"] = pct(0.95);
    state.counters["delay_max_ms"] = d.empty() ? 0.0 : d.back();
    state.counters["rss_start_mb"] = rssStart;
    state.counters["rss_max_mb"] = rssMax.load();
    state.counters["rss_end_mb"] = rssEnd;
    state.counters["cores"] = wallCpu / runSeconds;
    char why[200] = "";
    if (sum.videoArrived != sent || sum.videoShown + sum.videoDropped + sum.videoQueued != sent) {
      std::snprintf(why, sizeof why, "pictures lost: sent %llu, arrived %llu, shown %llu, skipped %llu, queued %llu",
                    static_cast<unsigned long long>(sent), static_cast<unsigned long long>(sum.videoArrived),
                    static_cast<unsigned long long>(sum.videoShown), static_cast<unsigned long long>(sum.videoDropped),
                    static_cast<unsigned long long>(sum.videoQueued));
    } else if (static_cast<double>(sum.videoShown) < g_minShown * static_cast<double>(sent)) {
      std::snprintf(why, sizeof why, "shown %llu of %llu pictures sent (skipped %llu, queued %llu), below --min_shown=%g",
                    static_cast<unsigned long long>(sum.videoShown), static_cast<unsigned long long>(sent),
                    static_cast<unsigned long long>(sum.videoDropped), static_cast<unsigned long long>(sum.videoQueued),
                    g_minShown);
    }
    if (why[0] != '\0') {
      std::fprintf(stderr, "LiveWall/%d: %s\n", kCells, why);
      state.SkipWithError(why);
    }
    state.SetLabel(wall.display ? "x11 cells" : "memory cells");
  }
}

// The argument is the number of cells that show a stream (25: the full wall).
BENCHMARK(LiveWall)->Arg(25)->Arg(9)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The probe: 9 cells of 1080p at 8 Mbit/s, 25 frames a second, with GOPs of
// 1 or 4 s, each with G.711 sound on (50 frames of 20 ms a second), for
// kProbeSeconds; optionally beside as many spinning threads as the machine
// has cores (a busy machine). The clip is an ordinary encoder's (every
// P-frame refers to the frames before it) or a P2P camera's (key P-frames
// every 5th frame, which refer to the I-frame alone).
// Args: GOP seconds, shape (0 encoder, 1 camera), busy (0, 1).
// The sound is heard as a listener hears it: the program plays one cell's
// sound at a time, so each cell in turn has its sound on for a ninth of the
// run, played into the real-time sink (velko::sound::RealTimeBackend) that
// consumes it at the sample rate; every audio frame carries its cell and
// index, so the A/V offset of each cell is measured while it sounds.
// Counters: shown_pct (pictures drawn of sent), freeze_max_ms (the longest
// time between two pictures drawn in any cell, from each cell's first),
// freeze_cell_median_ms (the median of the cells' longest), audio_pct (audio
// frames played of those arrived while the cell had sound), audio_late
// (dropped as too late for the picture), av_median_ms / av_max_ms (of the
// cells' median offsets, the median and the largest; + sound behind),
// av_abs_max_ms (the largest offset heard in any cell), load_1min (the load
// average at the end). Each cell's offsets also go to stderr.
// The run fails when a cell that keeps up (shown_pct 90 or more) froze for
// longer than a second, when audio is unaccounted for (neither played nor
// dropped), when the device's count of what it played differs from what the
// sink played, or when a cell's median offset is beyond kProbeAvBoundMs
// (of the cells heard for a second or more; a cell that catches up with its
// picture skips the sound of the pictures it skips).
// Each row's figures also go to stderr, failed or not.
constexpr int kProbeCells = 9;
constexpr int kProbeSeconds = 30;
constexpr double kProbeAvBoundMs = 200;
constexpr int kProbeFrames = kFps * kProbeSeconds;

const std::vector<std::vector<uint8_t>>& ProbeClip(int gopSeconds, bool camera) {
  static std::mutex lock;
  static std::map<int, std::vector<std::vector<uint8_t>>> clips;
  std::lock_guard<std::mutex> guard(lock);
  const int key = gopSeconds * 2 + (camera ? 1 : 0);
  auto found = clips.find(key);
  if (found != clips.end()) return found->second;
  std::vector<std::vector<uint8_t>> frames;
  const int gop = kFps * gopSeconds;
  if (camera) {
    std::string err;
    if (!camsim_encode_camera_h264(1920, 1080, kFps, 2 * gop, gop, 5, &frames, &err, 8000000, true)) {
      std::fprintf(stderr, "camera clip: %s\n", err.c_str());
      frames.clear();
    }
  } else {
    velko::testclip::ClipOptions o;
    o.width = 1920;
    o.height = 1080;
    o.frames = 2 * gop;
    o.gop = gop;
    o.bitrate = 8000000;
    o.preset = "veryfast";
    frames = WholeFrames(velko::testclip::MakeClip(o));
  }
  return clips.emplace(key, std::move(frames)).first->second;
}

double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

void LiveProbe(benchmark::State& state) {
  const int gopSeconds = static_cast<int>(state.range(0));
  const bool camera = state.range(1) != 0;
  const bool busy = state.range(2) != 0;
  const auto& frames = ProbeClip(gopSeconds, camera);
  if (frames.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  for (auto _ : state) {
    Wall wall;
    AudioParam audio{AUDIO_TYPE_G711A, 1, 16, 8000};
    auto sink = std::make_shared<velko::sound::RealTimeBackend>();
    velko::avsync::Recorder heard;  // the sound of every cell, by its marks
    heard.Listen(*sink);
    velko::sound::SetBackend(sink);
    const SoundStats deviceBefore = SoundOutStats();
    std::vector<std::unique_ptr<CLiveStream>> pipelines;
    std::vector<std::vector<int64_t>> shownAt(kProbeCells);  // per cell, by its decode thread
    std::vector<std::unique_ptr<velko::avsync::Recorder>> pictures;
    for (int c = 0; c < kProbeCells; ++c) pictures.push_back(std::make_unique<velko::avsync::Recorder>());
    for (int c = 0; c < kProbeCells; ++c) {
      shownAt[c].reserve(kProbeFrames);
      auto p = std::make_unique<CLiveStream>(wall.cells[c], AV_VIDEO_H264, &audio);
      p->SetWholeFrames(true);
      p->SetSound(c == 0);
      p->SetShownObserver([&, c](uint32_t index) {
        shownAt[c].push_back(Clock::now().time_since_epoch().count());
        pictures[c]->Shown(index);
      });
      pipelines.push_back(std::move(p));
    }
    std::atomic<bool> spinning{busy};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; busy && i < std::thread::hardware_concurrency(); ++i) {
      spinners.emplace_back([&] {
        volatile uint64_t x = 0;
        while (spinning.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
    const auto start = Clock::now() + std::chrono::milliseconds(200);
    std::vector<std::thread> feeders;
    std::vector<uint64_t> soundArrived(kProbeCells, 0);  // audio frames that came while the cell had sound
    std::vector<uint64_t> arrivedAtSwitch(kProbeCells, 0);
    for (int c = 0; c < kProbeCells; ++c) {
      feeders.emplace_back([&, c] {
        uint8_t pcm[velko::avsync::kAudioFrameBytes];
        // Every camera is connected at once ("Connect all"); its audio
        // frames between its pictures, each marked with its cell and index.
        for (int i = 0; i < kProbeFrames; ++i) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kFps));
          const auto& f = frames[i % frames.size()];
          pipelines[c]->SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, static_cast<uint32_t>(i));
          velko::avsync::MarkedAlawFrame(static_cast<uint32_t>(c << 20 | (2 * i)), pcm);
          pipelines[c]->SetCurrentFrame(pcm, sizeof pcm, 1, 0, 0);
          std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kFps + 20000));
          velko::avsync::MarkedAlawFrame(static_cast<uint32_t>(c << 20 | (2 * i + 1)), pcm);
          pipelines[c]->SetCurrentFrame(pcm, sizeof pcm, 1, 0, 0);
        }
      });
    }
    // The listener's cell changes every ninth of the run, as a user moves
    // the sound from cell to cell.
    const auto turn = std::chrono::microseconds(kProbeSeconds * 1000000LL / kProbeCells);
    std::vector<CLiveStream::Counters> atOn(kProbeCells), atOff(kProbeCells);
    atOn[0] = pipelines[0]->GetCounters();
    for (int c = 1; c < kProbeCells; ++c) {
      std::this_thread::sleep_until(start + c * turn);
      pipelines[c - 1]->SetSound(false);
      atOff[c - 1] = pipelines[c - 1]->GetCounters();
      atOn[c] = pipelines[c]->GetCounters();
      pipelines[c]->SetSound(true);
    }
    for (auto& t : feeders) t.join();
    const auto fedUntil = Clock::now();
    // What is still queued is played and shown (bounded).
    for (int i = 0; i < 100; ++i) {
      uint64_t queued = 0;
      for (auto& p : pipelines) queued += p->GetCounters().videoQueued;
      if (queued == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    spinning = false;
    for (auto& t : spinners) t.join();
    atOff[kProbeCells - 1] = pipelines[kProbeCells - 1]->GetCounters();
    CLiveStream::Counters sum;
    uint64_t soundIn = 0, soundPlayed = 0, soundDropped = 0, soundLate = 0;
    for (int c = 0; c < kProbeCells; ++c) {
      const CLiveStream::Counters k = pipelines[c]->GetCounters();
      sum.videoArrived += k.videoArrived;
      sum.videoShown += k.videoShown;
      sum.audioArrived += k.audioArrived;
      sum.audioPlayed += k.audioPlayed;
      sum.audioDropped += k.audioDropped;
      sum.audioMuted += k.audioMuted;
      // While the cell had sound (frames queued at a switch may fall on
      // either side of it).
      soundIn += atOff[c].audioArrived - atOn[c].audioArrived;
      soundPlayed += atOff[c].audioPlayed - atOn[c].audioPlayed;
      soundDropped += atOff[c].audioDropped - atOn[c].audioDropped;
      soundLate += atOff[c].audioLate - atOn[c].audioLate;
    }
    const double load = LoadAverage();
    pipelines.clear();  // the decode threads have ended: shownAt is ours
    const SoundStats deviceAfter = SoundOutStats();
    const uint64_t devicePlayed = deviceAfter.playedBytes - deviceBefore.playedBytes;
    const uint64_t deviceDropped = deviceAfter.droppedBytes - deviceBefore.droppedBytes;
    const uint64_t sinkPlayed = sink->PlayedBytes();
    velko::sound::SetBackend(nullptr);
    // Each cell's offsets while it sounded.
    const auto sounds = heard.Sounds();
    std::vector<double> cellMedians;
    double absMax = 0;
    std::string perCell;
    for (int c = 0; c < kProbeCells; ++c) {
      std::vector<velko::avsync::Event> mine;
      for (const auto& e : sounds) {
        if (static_cast<int>(e.index >> 20) == c) mine.push_back({e.index & 0xFFFFF, e.at});
      }
      const auto offsets = velko::avsync::Offsets(mine, pictures[c]->Pictures(), 1000 / kFps);
      std::vector<double> v;
      double most = 0;
      for (const auto& o : offsets) {
        v.push_back(o.ms);
        if (std::abs(o.ms) > std::abs(most)) most = o.ms;
      }
      const double median = velko::avsync::Median(v);
      // A cell heard for less than a second (it was catching up with its
      // picture most of its turn) says little about the offset.
      if (v.size() >= 50) cellMedians.push_back(median);
      absMax = std::max(absMax, std::abs(most));
      char one[96];
      std::snprintf(one, sizeof one, " cell %d: %+.0f/%+.0f ms (%zu heard)", c, median, most, v.size());
      perCell += one;
    }
    std::vector<double> sortedMedians = cellMedians;
    std::sort(sortedMedians.begin(), sortedMedians.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    const double avMedian = velko::avsync::Median(cellMedians);
    const double avMax = sortedMedians.empty() ? 0 : sortedMedians.back();
    std::vector<double> longest;
    for (int c = 0; c < kProbeCells; ++c) {
      int64_t most = 0;
      const auto& t = shownAt[c];
      for (size_t i = 1; i < t.size(); ++i) most = std::max(most, t[i] - t[i - 1]);
      // A cell that went still before the stream ended froze until then.
      if (!t.empty()) most = std::max<int64_t>(most, fedUntil.time_since_epoch().count() - t.back());
      if (t.empty()) most = std::chrono::nanoseconds(fedUntil - start).count();
      longest.push_back(static_cast<double>(most) / 1e6);
    }
    std::sort(longest.begin(), longest.end());
    const double sent = static_cast<double>(kProbeCells) * kProbeFrames;
    const double shownPct = 100.0 * static_cast<double>(sum.videoShown) / sent;
    const double audioPct = soundIn > 0 ? 100.0 * static_cast<double>(soundPlayed) / static_cast<double>(soundIn) : 0;
    state.counters["shown"] = static_cast<double>(sum.videoShown);
    state.counters["sent"] = sent;
    state.counters["shown_pct"] = shownPct;
    state.counters["freeze_max_ms"] = longest.back();
    state.counters["freeze_cell_median_ms"] = longest[longest.size() / 2];
    state.counters["audio_played"] = static_cast<double>(soundPlayed);
    state.counters["audio_arrived"] = static_cast<double>(soundIn);
    state.counters["audio_pct"] = audioPct;
    state.counters["audio_late"] = static_cast<double>(soundLate);
    state.counters["av_median_ms"] = avMedian;
    state.counters["av_max_ms"] = avMax;
    state.counters["av_abs_max_ms"] = absMax;
    state.counters["load_1min"] = load;
    state.SetLabel(std::string(camera ? "camera" : "encoder") + (busy ? ", busy" : "") +
                   (wall.display ? ", x11 cells" : ", memory cells"));
    std::fprintf(stderr,
                 "LiveProbe row: gop %d s, %s%s: shown %llu of %.0f (%.1f %%), longest freeze %.0f ms (cells' median "
                 "%.0f ms), sound played %llu of %llu (dropped %llu, of them late %llu), A/V offset median %+.0f ms, "
                 "cells' largest median %+.0f ms, largest %.0f ms; device played %llu bytes (sink %llu), dropped "
                 "%llu; load %.1f\n  per cell (median/largest):%s\n",
                 gopSeconds, camera ? "camera" : "encoder", busy ? ", busy" : "",
                 static_cast<unsigned long long>(sum.videoShown), sent, shownPct, longest.back(),
                 longest[longest.size() / 2], static_cast<unsigned long long>(soundPlayed),
                 static_cast<unsigned long long>(soundIn), static_cast<unsigned long long>(soundDropped),
                 static_cast<unsigned long long>(soundLate), avMedian, avMax, absMax,
                 static_cast<unsigned long long>(devicePlayed), static_cast<unsigned long long>(sinkPlayed),
                 static_cast<unsigned long long>(deviceDropped), load, perCell.c_str());
    char why[200] = "";
    if (sum.audioPlayed + sum.audioDropped + sum.audioMuted != sum.audioArrived) {
      std::snprintf(why, sizeof why, "audio unaccounted for: arrived %llu, played %llu, dropped %llu, muted %llu",
                    static_cast<unsigned long long>(sum.audioArrived), static_cast<unsigned long long>(sum.audioPlayed),
                    static_cast<unsigned long long>(sum.audioDropped), static_cast<unsigned long long>(sum.audioMuted));
    } else if (devicePlayed != sinkPlayed) {
      std::snprintf(why, sizeof why, "the device says it played %llu bytes, the sink played %llu",
                    static_cast<unsigned long long>(devicePlayed), static_cast<unsigned long long>(sinkPlayed));
    } else if (std::abs(avMax) > kProbeAvBoundMs) {
      std::snprintf(why, sizeof why, "a cell's sound was %+.0f ms from its picture (median)", avMax);
    } else if (shownPct >= 90 && longest.back() > 1000) {
      std::snprintf(why, sizeof why, "a cell froze for %.0f ms while the wall kept up (%.1f %% shown)", longest.back(),
                    shownPct);
    }
    if (why[0] != '\0') {
      std::fprintf(stderr, "LiveProbe: %s\n", why);
      state.SkipWithError(why);
    }
  }
}
BENCHMARK(LiveProbe)
    ->ArgNames({"gop_s", "camera", "busy"})
    ->ArgsProduct({{1, 4}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Sound against the picture through stalls: one cell of 1080p at 8 Mbit/s,
// 25 frames a second, with G.711 sound on whose every 20 ms frame carries
// its index, played into the real-time sink, for kSyncSeconds; the cell's
// decode thread stalls (it sleeps right after putting a picture on the
// cell): never, once for 1000 ms after 2 s, or for 500 ms every 4 s from
// 2 s on; optionally beside as many spinning threads as the machine has
// cores. Args: stall (0 none, 1 one of 1000 ms, 2 500 ms every 4 s), busy,
// shape (0 encoder, 1 camera; GOP 1 s).
// Counters (offsets in ms, + sound behind the picture): av_before_ms (the
// median over the 1.5 s before the first stall; without stalls, over
// 0.5-2 s), av_after_1s_ms (the median over 400 ms from 1 s after the first
// stall ended, or from the first sound heard after that: while the picture
// catches up, its sound is skipped with it), av_after_1s_worst_ms (the same, the largest over all stalls),
// av_end_ms (the median of the last second), av_max_ms (the largest heard
// after the first second), late (audio frames dropped as late), played,
// arrived, device_played_frames / device_dropped_frames (the sound device's
// counts in 20 ms frames) and sink_played_frames (what the sink played),
// load_1min. The run fails when audio is unaccounted for, when the device
// says it played other than the sink played, or when the sound is more
// than kSyncBoundMs from the picture 1 s after a stall or at the end.
constexpr int kSyncSeconds = 20;
constexpr double kSyncBoundMs = 40;  // back within 40 ms of the picture within a second

void SoundSync(benchmark::State& state) {
  const int stallKind = static_cast<int>(state.range(0));
  const bool busy = state.range(1) != 0;
  const bool camera = state.range(2) != 0;
  const auto& frames = ProbeClip(1, camera);
  if (frames.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  for (auto _ : state) {
    Wall wall;
    const AudioParam audio{AUDIO_TYPE_G711A, 1, 16, 8000};
    auto sink = std::make_shared<velko::sound::RealTimeBackend>();
    velko::avsync::Recorder recorder;
    recorder.Listen(*sink);
    velko::sound::SetBackend(sink);
    const SoundStats deviceBefore = SoundOutStats();
    std::mutex stallLock;
    std::vector<Clock::time_point> stallEnds;
    CLiveStream::Counters k;
    std::atomic<bool> spinning{busy};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; busy && i < std::thread::hardware_concurrency(); ++i) {
      spinners.emplace_back([&] {
        volatile uint64_t x = 0;
        while (spinning.load(std::memory_order_relaxed)) x = x + 1;
      });
    }
    Clock::time_point start;
    {
      CLiveStream stream(wall.cells[0], AV_VIDEO_H264, &audio);
      stream.SetWholeFrames(true);
      stream.SetSound(true);
      int nextStall = stallKind == 0 ? -1 : 2 * kFps;
      stream.SetShownObserver([&](uint32_t index) {
        recorder.Shown(index);
        if (nextStall >= 0 && static_cast<int>(index) >= nextStall) {
          std::this_thread::sleep_for(std::chrono::milliseconds(stallKind == 1 ? 1000 : 500));
          std::lock_guard<std::mutex> lock(stallLock);
          stallEnds.push_back(Clock::now());
          nextStall = stallKind == 2 ? static_cast<int>(index) + 4 * kFps : -1;
        }
      });
      start = Clock::now() + std::chrono::milliseconds(200);
      uint8_t pcm[velko::avsync::kAudioFrameBytes];
      for (int i = 0; i < kSyncSeconds * kFps; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kFps));
        const auto& f = frames[i % frames.size()];
        stream.SetCurrentFrame(f.data(), static_cast<uint32_t>(f.size()), 0, 0, static_cast<uint32_t>(i));
        velko::avsync::MarkedAlawFrame(static_cast<uint32_t>(2 * i), pcm);
        stream.SetCurrentFrame(pcm, sizeof pcm, 1, 0, 0);
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000LL / kFps + 20000));
        velko::avsync::MarkedAlawFrame(static_cast<uint32_t>(2 * i + 1), pcm);
        stream.SetCurrentFrame(pcm, sizeof pcm, 1, 0, 0);
      }
      for (int i = 0; i < 100; ++i) {  // what is queued is played or dropped (bounded)
        k = stream.GetCounters();
        if (k.audioPlayed + k.audioDropped + k.audioMuted == k.audioArrived && SoundOutQueuedMs(&audio) <= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      k = stream.GetCounters();
    }
    spinning = false;
    for (auto& t : spinners) t.join();
    const double load = LoadAverage();
    const SoundStats deviceAfter = SoundOutStats();
    velko::sound::SetBackend(nullptr);
    const auto offsets = velko::avsync::Offsets(recorder.Sounds(), recorder.Pictures(), 1000 / kFps);
    using std::chrono::milliseconds;
    const auto never = Clock::time_point::max();
    const Clock::time_point firstStall =
        stallEnds.empty() ? start + milliseconds(2000) : stallEnds[0] - milliseconds(stallKind == 1 ? 1000 : 500);
    // NaN where no sound was heard in the window (all of it dropped).
    auto medianIn = [&](Clock::time_point from, Clock::time_point to) {
      size_t n = 0;
      const double m = velko::avsync::MedianIn(offsets, from, to, &n);
      return n == 0 ? std::nan("") : m;
    };
    const double before =
        medianIn(stallEnds.empty() ? start + milliseconds(500) : firstStall - milliseconds(1500), firstStall);
    double after = std::nan(""), afterWorst = 0;
    for (size_t i = 0; i < stallEnds.size(); ++i) {
      // 1 s after the stall, or as soon as sound is heard again after that
      // (while the picture catches up its sound is skipped with it).
      Clock::time_point from = stallEnds[i] + milliseconds(1000);
      for (const auto& o : offsets) {
        if (o.at >= from) {
          from = o.at;
          break;
        }
      }
      size_t n = 0;
      const double a = velko::avsync::MedianIn(offsets, from, from + milliseconds(400), &n);
      if (n == 0) continue;
      if (i == 0) after = a;
      if (std::abs(a) > std::abs(afterWorst)) afterWorst = a;
    }
    const auto lastHeard = offsets.empty() ? start : offsets.back().at;
    const double end = medianIn(lastHeard - milliseconds(1000), never);
    double most = 0;
    for (const auto& o : offsets) {
      if (o.at >= start + milliseconds(1000) && std::abs(o.ms) > std::abs(most)) most = o.ms;
    }
    const double frameBytes = 320;
    const double devicePlayed = static_cast<double>(deviceAfter.playedBytes - deviceBefore.playedBytes) / frameBytes;
    const double deviceDropped = static_cast<double>(deviceAfter.droppedBytes - deviceBefore.droppedBytes) / frameBytes;
    const double sinkPlayed = static_cast<double>(sink->PlayedBytes()) / frameBytes;
    state.counters["av_before_ms"] = before;
    state.counters["av_after_1s_ms"] = after;
    state.counters["av_after_1s_worst_ms"] = afterWorst;
    state.counters["av_end_ms"] = end;
    state.counters["av_max_ms"] = most;
    const double shownPct = 100.0 * static_cast<double>(k.videoShown) / (kSyncSeconds * kFps);
    state.counters["shown_pct"] = shownPct;
    state.counters["late"] = static_cast<double>(k.audioLate);
    state.counters["played"] = static_cast<double>(k.audioPlayed);
    state.counters["arrived"] = static_cast<double>(k.audioArrived);
    state.counters["device_played_frames"] = devicePlayed;
    state.counters["device_dropped_frames"] = deviceDropped;
    state.counters["sink_played_frames"] = sinkPlayed;
    state.counters["load_1min"] = load;
    const char* stallName = stallKind == 0 ? "no stall" : stallKind == 1 ? "one 1000 ms stall" : "500 ms stalls every 4 s";
    state.SetLabel(std::string(stallName) + (camera ? ", camera" : ", encoder") + (busy ? ", busy" : ""));
    std::fprintf(stderr,
                 "SoundSync row: %s, %s%s: pictures shown %.1f %%; A/V before %+.0f ms, 1 s after %+.0f ms (worst "
                 "%+.0f), end %+.0f ms, largest %+.0f ms; audio arrived %llu, played %llu, dropped %llu (late %llu); "
                 "device played %.0f dropped %.0f frames, sink played %.0f; load %.1f\n",
                 stallName, camera ? "camera" : "encoder", busy ? ", busy" : "", shownPct, before, after, afterWorst,
                 end, most,
                 static_cast<unsigned long long>(k.audioArrived), static_cast<unsigned long long>(k.audioPlayed),
                 static_cast<unsigned long long>(k.audioDropped), static_cast<unsigned long long>(k.audioLate),
                 devicePlayed, deviceDropped, sinkPlayed, load);
    char why[200] = "";
    if (k.audioPlayed + k.audioDropped + k.audioMuted != k.audioArrived) {
      std::snprintf(why, sizeof why, "audio unaccounted for: arrived %llu, played %llu, dropped %llu",
                    static_cast<unsigned long long>(k.audioArrived), static_cast<unsigned long long>(k.audioPlayed),
                    static_cast<unsigned long long>(k.audioDropped));
    } else if (devicePlayed != sinkPlayed) {
      std::snprintf(why, sizeof why, "the device says it played %.0f frames, the sink played %.0f", devicePlayed,
                    sinkPlayed);
    } else if (std::abs(afterWorst) > kSyncBoundMs || (!std::isnan(end) && std::abs(end) > kSyncBoundMs)) {
      std::snprintf(why, sizeof why, "sound %+.0f ms from the picture 1 s after a stall, %+.0f ms at the end",
                    afterWorst, end);
    }
    if (why[0] != '\0') {
      std::fprintf(stderr, "SoundSync: %s\n", why);
      state.SkipWithError(why);
    }
  }
}
BENCHMARK(SoundSync)
    ->ArgNames({"stall", "busy", "camera"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The pipelines log through the program's log: into a folder of its own.
  if (!std::getenv("VELKO_HOME")) {
    char dir[] = "/tmp/live-wall-bench-XXXXXX";
    if (mkdtemp(dir) != nullptr) setenv("VELKO_HOME", dir, 1);
  }
  setenv("VELKO_SOUND_DEVICE", "null", 0);
  // Our own flags, taken out before the library's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--min_shown=", 12) == 0) {
      g_minShown = std::atof(argv[i] + 12);
    } else if (std::strncmp(argv[i], "--x_pid=", 8) == 0) {
      g_xPid = static_cast<pid_t>(std::atoi(argv[i] + 8));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  return bench::RunCheckedBenchmarks(argc, argv);
}
