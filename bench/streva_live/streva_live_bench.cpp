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
// live wall of 25 cameras costs in memory.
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
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    if (g_measuring.load(std::memory_order_relaxed) && (picture || media == RTSP_MEDIA_AUDIO)) {
        const int64_t d = NowNs() - s.lastArrivalNs.load(std::memory_order_relaxed);
        std::lock_guard<std::mutex> l(s.mu);
        s.delaysNs.push_back(d);
    }
    return 0;
}

pid_t SpawnFfmpeg(const std::string& url)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "udp", "-i", url.c_str(), "-c",
               "copy", "-f", "null", "-", static_cast<char*>(nullptr));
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
        for (int h : handles) {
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

        // ffmpeg on the same streams.
        std::vector<pid_t> ff;
        for (int i = 0; i < kStreams; ++i) {
            ff.push_back(SpawnFfmpeg(server.url()));
        }
        std::this_thread::sleep_for(kWarmUp);
        double f0 = 0;
        for (pid_t p : ff) {
            f0 += bench::ProcCpuSeconds(p);
        }
        const auto ft0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        double f1 = 0;
        for (pid_t p : ff) {
            f1 += bench::ProcCpuSeconds(p);
        }
        const double fwall = std::chrono::duration<double>(std::chrono::steady_clock::now() - ft0).count();
        for (pid_t p : ff) {
            kill(p, SIGTERM);
        }
        for (pid_t p : ff) {
            int st = 0;
            waitpid(p, &st, 0);
        }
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
    }
    SetRtpArrivalHook(nullptr);
}
// Arg 0: the test picture (a ball; little bit rate); 1: noise at 2 Mbit/s.
BENCHMARK(BM_Live25Streams720p)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
