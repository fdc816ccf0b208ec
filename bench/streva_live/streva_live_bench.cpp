// 25 live streams of 720p at 25 frames a second, served by one GStreamer RTSP
// test server on loopback (/0: its moving ball, which takes little of the bit
// rate; /1: noise, which takes the encoder's whole 2 Mbit/s), received by
// Streva and handed to callbacks.
// Reports Streva's CPU time per stream-second, the delay from an RTP batch
// being found readable to its units reaching the callback, and, in the same
// run, the CPU time of ffmpeg's RTSP client copying the same streams
// (ffmpeg -rtsp_transport udp -i URL -c copy -f null -). Also the process's
// resident memory before the streams are opened and with all 25 running
// (after the warm-up and again after the window): what the RTSP side of a
// live wall of 25 cameras costs in memory. The run fails unless every stream
// reached both Streva and ffmpeg at 90 % of its frame rate or more
// (streva_fps_min, ffmpeg_fps_min: the slowest stream of each in the window).
//
//   cmake -S . -B build -DVELKO_BUILD_BENCH=ON && cmake --build build -j3
//   build/bin/streva_live_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "../bench_proc.h"
#include "RTSP_Stream_SDK.h"
#include "RtspClientHandler.h"
#include "RtspTestServer.h"

namespace {

constexpr int kStreams = 25;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kWindow = std::chrono::seconds(10);

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct StreamStats {
    std::atomic<int64_t> lastArrivalNs{0};
    std::atomic<int64_t> units{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> pictures{0};      // video time stamps seen change
    std::atomic<uint32_t> lastVideoTs{0};  // callback thread of the stream only
    std::mutex mu;
    std::vector<int64_t> delaysNs;  // per picture slice and audio payload
};
StreamStats g_stats[RTSP_MAX_STREAMS];
std::atomic<bool> g_measuring{false};

void OnArrival(int tableIndex, int64_t ns)
{
    if (tableIndex >= 0 && tableIndex < RTSP_MAX_STREAMS) {
        g_stats[tableIndex].lastArrivalNs.store(ns, std::memory_order_relaxed);
    }
}

int STDCALL OnUnit(int handle, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t*, int len,
                   void*)
{
    StreamStats& s = g_stats[handle - 1];
    s.units.fetch_add(1, std::memory_order_relaxed);
    s.bytes.fetch_add(len, std::memory_order_relaxed);
    const bool picture = media == RTSP_MEDIA_VIDEO && (info->nalType == 1 || info->nalType == 5);
    if (picture && (s.pictures.load(std::memory_order_relaxed) == 0 || info->timestamp != s.lastVideoTs.load())) {
        s.lastVideoTs.store(info->timestamp);
        s.pictures.fetch_add(1, std::memory_order_relaxed);
    }
    if (g_measuring.load(std::memory_order_relaxed) && (picture || media == RTSP_MEDIA_AUDIO)) {
        const int64_t d = NowNs() - s.lastArrivalNs.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> l(s.mu);
        s.delaysNs.push_back(d);
    }
    return 0;
}

// The pictures an ffmpeg has passed on so far, from its -progress file (its
// last "frame=" line); -1 when it has written none.
int64_t FfmpegFrames(const std::string& progress)
{
    std::ifstream f(progress);
    std::string line;
    int64_t frames = -1;
    while (std::getline(f, line)) {
        if (line.rfind("frame=", 0) == 0) frames = std::atoll(line.c_str() + 6);
    }
    return frames;
}

pid_t SpawnFfmpeg(const std::string& url, const std::string& progress)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // The same socket receive buffer as Streva's (512 KiB): with
        // ffmpeg's own 64 KiB a key frame's burst overflows it when 25
        // clients share the cores, packets are lost and every loss holds
        // its reorder queue up; it then passes on a fraction of the stream.
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-progress", progress.c_str(), "-stats_period",
               "0.5", "-rtsp_transport", "udp", "-buffer_size", "524288", "-i", url.c_str(), "-c", "copy", "-f",
               "null", "-", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void BM_Live25Streams720p(benchmark::State& state)
{
    RtspTestServer server;
    RtspTestServer::Options opt;
    opt.width = 1280;
    opt.height = 720;
    opt.fps = 25;
    opt.audio = true;
    if (state.range(0) == 1) {
        // Noise: the encoder's whole 2 Mbit/s, as a busy camera picture.
        opt.extraArgs = {"--pattern", "snow", "--bitrate", "2048"};
    }
    if (!server.Start(opt)) {
        state.SkipWithError(("test server: " + server.error()).c_str());
        return;
    }
    RTSP_Stream_SDKInit();
    SetRtpArrivalHook(&OnArrival);

    for (auto _ : state) {
        // Streva.
        const double rssBefore = bench::ProcRssMb(getpid());
        std::vector<int> handles;
        for (int i = 0; i < kStreams; ++i) {
            LiveStreamId id{};
            std::snprintf(id.szDevId, sizeof id.szDevId, "bench-%d", i);
            id.channel = 1;
            id.trackId = 1;
            std::snprintf(id.url, sizeof id.url, "%s", server.url().c_str());
            int h = 0;
            if (RTSP_OpenLiveSteam(&id, &OnUnit, nullptr, &h) != 0 || RTSP_StartLiveSteam(h) != 0) {
                state.SkipWithError("open or start failed");
                break;
            }
            handles.push_back(h);
        }
        std::this_thread::sleep_for(kWarmUp);
        const double rssWarm = bench::ProcRssMb(getpid());
        for (auto& s : g_stats) {
            s.units = 0;
            s.bytes = 0;
            s.pictures = 0;
            std::lock_guard<std::mutex> l(s.mu);
            s.delaysNs.clear();
        }
        g_measuring = true;
        const double cpu0 = bench::SelfCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const double cpu1 = bench::SelfCpuSeconds();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        g_measuring = false;
        const double rssAfter = bench::ProcRssMb(getpid());
        int64_t units = 0;
        int64_t bytes = 0;
        int broken = 0;
        std::vector<int64_t> delays;
        double strevaFpsMin = handles.empty() ? 0.0 : 1e9;
        for (int h : handles) {
            strevaFpsMin = std::min(strevaFpsMin, double(g_stats[h - 1].pictures.load()) / wall);
            units += g_stats[h - 1].units;
            bytes += g_stats[h - 1].bytes;
            std::lock_guard<std::mutex> l(g_stats[h - 1].mu);
            delays.insert(delays.end(), g_stats[h - 1].delaysNs.begin(), g_stats[h - 1].delaysNs.end());
            int status = 1;
            RTSP_GetSteamStatus(h, &status, 0);
            broken += status != 0;
        }
        for (int h : handles) {
            RTSP_StopLiveSteam(h);
            RTSP_CloseLiveSteam(h, &OnUnit);
        }
        const double strevaPct = 100.0 * (cpu1 - cpu0) / (wall * double(handles.size()));
        std::sort(delays.begin(), delays.end());
        auto pct = [&](double q) {
            return delays.empty() ? 0.0 : double(delays[size_t(q * double(delays.size() - 1))]) / 1e6;
        };

        // ffmpeg on the same streams, from a server of its own: the test
        // server's shared stream, once every client has left it, is not
        // always served again to the clients that come next.
        RtspTestServer ffServer;
        if (!ffServer.Start(opt)) {
            state.SkipWithError(("test server for ffmpeg: " + ffServer.error()).c_str());
            break;
        }
        char dir[] = "/tmp/streva-live-bench-XXXXXX";
        const std::string progressDir = mkdtemp(dir) ? dir : "/tmp";
        std::vector<pid_t> ff;
        std::vector<std::string> progress;
        // The first client alone until it receives: clients that ask while
        // the server still prepares its shared stream are refused ("Invalid
        // data found when processing input", "Operation not permitted").
        for (int i = 0; i < kStreams; ++i) {
            progress.push_back(progressDir + "/ffmpeg-" + std::to_string(i) + ".progress");
            ff.push_back(SpawnFfmpeg(ffServer.url(), progress.back()));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(i == 0 ? 30 : 0);
            while (i == 0 && FfmpegFrames(progress.back()) <= 0 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Warm-up: until every ffmpeg has passed on pictures (each probes its
        // input first, which takes seconds on busy cores), at least kWarmUp.
        std::this_thread::sleep_for(kWarmUp);
        const auto warmUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (bool all = false; !all && std::chrono::steady_clock::now() < warmUntil;) {
            all = true;
            for (const std::string& path : progress) all = all && FfmpegFrames(path) > 0;
            if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        double f0 = 0;
        std::vector<int64_t> frames0;
        for (size_t i = 0; i < ff.size(); ++i) {
            f0 += bench::ProcCpuSeconds(ff[i]);
            frames0.push_back(FfmpegFrames(progress[i]));
        }
        const auto ft0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        double f1 = 0;
        for (pid_t p : ff) {
            f1 += bench::ProcCpuSeconds(p);
        }
        const double fwall = std::chrono::duration<double>(std::chrono::steady_clock::now() - ft0).count();
        // What each ffmpeg passed on in the window: a client that received
        // little costs little, and would make Streva look dear.
        double ffmpegFpsMin = ff.empty() ? 0.0 : 1e9;
        for (size_t i = 0; i < ff.size(); ++i) {
            const int64_t frames1 = FfmpegFrames(progress[i]);
            // No line yet when the window began: it had passed on nothing.
            const double fps = frames1 < 0 ? 0.0 : double(frames1 - std::max<int64_t>(0, frames0[i])) / fwall;
            ffmpegFpsMin = std::min(ffmpegFpsMin, fps);
        }
        for (pid_t p : ff) {
            kill(p, SIGTERM);
        }
        for (pid_t p : ff) {
            int st = 0;
            waitpid(p, &st, 0);
        }
        for (const std::string& path : progress) {
            unlink(path.c_str());
        }
        rmdir(progressDir.c_str());
        const double ffmpegPct = 100.0 * (f1 - f0) / (fwall * double(ff.size()));

        state.counters["streams"] = double(handles.size());
        state.counters["rss_mb_no_stream"] = rssBefore;
        state.counters["rss_mb_streams_warm"] = rssWarm;
        state.counters["rss_mb_streams_end"] = rssAfter;
        state.counters["rss_mb_per_stream"] =
            handles.empty() ? 0.0 : (std::max(rssWarm, rssAfter) - rssBefore) / double(handles.size());
        state.counters["broken"] = broken;
        state.counters["units_per_stream_s"] = double(units) / (wall * double(handles.size()));
        state.counters["mbit_per_stream_s"] = 8.0 * double(bytes) / (1e6 * wall * double(handles.size()));
        state.counters["streva_cpu_pct_per_stream"] = strevaPct;
        state.counters["delay_p50_ms"] = pct(0.50);
        state.counters["delay_p99_ms"] = pct(0.99);
        state.counters["delay_max_ms"] = delays.empty() ? 0.0 : double(delays.back()) / 1e6;
        state.counters["ffmpeg_cpu_pct_per_stream"] = ffmpegPct;
        state.counters["ffmpeg_to_streva_cpu"] = strevaPct > 0 ? ffmpegPct / strevaPct : 0;
        state.counters["streva_fps_min"] = strevaFpsMin;
        state.counters["ffmpeg_fps_min"] = ffmpegFpsMin;
        // Both sides must have received the streams for the comparison to
        // hold: every stream, on each side, at least 90 % of its pictures.
        const double need = 0.9 * opt.fps;
        if (handles.size() != size_t(kStreams) || broken != 0 || strevaFpsMin < need || ffmpegFpsMin < need) {
            char why[200];
            std::snprintf(why, sizeof why,
                          "a side did not receive the streams: %zu of %d opened by Streva, %d broken, slowest "
                          "stream %.1f fps in Streva and %.1f fps in ffmpeg (need %.1f)",
                          handles.size(), kStreams, broken, strevaFpsMin, ffmpegFpsMin, need);
            std::fprintf(stderr, "%s\n", why);
            state.SkipWithError(why);
        }
    }
    SetRtpArrivalHook(nullptr);
}
// Arg 0: the test picture (a ball; little bit rate); 1: noise at 2 Mbit/s.
BENCHMARK(BM_Live25Streams720p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

VELKO_BENCHMARK_MAIN()
