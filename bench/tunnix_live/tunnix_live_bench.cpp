// Live streams of 2 Mbit/s over the P2P path on loopback: camsim processes,
// each Tunnix in its device role streaming a 1280x720 libx264 clip (25
// frames a second, a key frame each second) into its main stream, and one
// application client here that opens every stream and takes every frame in
// its callback.
//
// Live25Streams2Mbit: 25 streams, no loss. Reports the CPU time per
// stream-second of the client (this process) and of the cameras (the camsim
// processes, read from /proc), the whole load in cores, and the added
// latency of each picture from its input on the camera (the moment its frame
// was due on the camera's clock, which every process of the host shares) to
// the client's callback.
//
// LiveLoss/row/seed/clip: the loss table, for camsim's own clip (0) and a
// clip as most IP cameras encode (1: no key P-frames, a 4-s GOP). A few cameras (TUNNIX_LIVE_LOSS_STREAMS,
// default 4), each with two viewers: the client here ("viewer1"), on a link
// with the connection layer's seeded fault plan each way (the camera's
// --viewer-faults viewer1:PLAN for its sends to this viewer, PEERLINK_FAULTS
// here), and a clean viewer ("viewer2") in a process of its own on a link
// that loses nothing; the camera tells them apart by the name each gives
// when it connects. One row each: 0, 1, 2, 5, 10, 20, 22, 25 and 30 % packet
// loss, and 600 ms delay without loss; the rows from 20 % on three times,
// with other seeds. After 10 s it measures for TUNNIX_LIVE_LOSS_SECONDS
// (default 60): pictures per second per stream, the longest freeze (the
// longest time without a picture on any stream), broken pictures (a
// picture whose frame refers to one that did not come whole), the cameras'
// and the client's CPU per stream-second, and the bytes the cameras put on
// the wire for each viewer (the lossy viewer's: the media packets it took
// in, over the share the loss let through) beside the loss-free row's: what
// one viewer's loss costs itself, and what it costs the viewer beside it;
// for the lossy viewer also over the first 10 s. Each freeze of 0.3 s or
// more and each broken picture is named on stderr as it is found;
// TUNNIX_LIVE_KEEP=1 keeps the row's folder with the viewer's and the
// cameras' logs (and camN/stamped.log: the camera's log with the seconds
// from the streams' opening at which each line was read).
//
//   bash scripts/bench.sh tunnix_live_bench
//   build-bench/bin/tunnix_live_bench --benchmark_filter=LiveLoss
#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "../bench_proc.h"
#include "tunnix_live_loss.h"
#include "camsim_clips.h"
#include "camsim_live.h"
#include "camsim_media.h"
#include "camsim_tunnix.h"
#include "p2p_client_sdk.h"
#include "peerlink_fixture.h"
#include "peerlink_testing.h"

extern char** environ;

namespace {

constexpr int kStreams = 25;
constexpr int kFps = 25;
constexpr int kBitRate = 2000000;
constexpr auto kWarmUp = std::chrono::seconds(4);
constexpr auto kWindow = std::chrono::seconds(10);
const char* kPassword = "bench123";

uint64_t NowUs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct Stream {
    std::string id, dir;
    bool key_requests = false;  // the camera answers key-picture requests
    pid_t pid = -1;
    uint64_t start_us = 0;  // the camera's first frame went in then
    P2pStreamDescr_S req{};
    bool open = false;
    // Written by the stream's callback thread.
    std::mutex mu;
    bool measuring = false;
    uint32_t last_ts = UINT32_MAX;
    uint64_t pictures = 0, gaps = 0;
    std::vector<uint32_t> latency_us;
};

int32_t STDCALL OnFrame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                        const uint8_t* data, uint32_t len, void* user) {
    if (kind != 1 || len < 5) return 0;
    const int type = data[4] & 0x1F;
    if (type != 1 && type != 5) return 0;
    const uint64_t now = NowUs();
    auto* s = static_cast<Stream*>(user);
    std::lock_guard<std::mutex> lk(s->mu);
    if (!s->measuring) {
        s->last_ts = head->timestamp;
        return 0;
    }
    if (s->last_ts != UINT32_MAX && head->timestamp > s->last_ts + 1000 / kFps) ++s->gaps;
    s->last_ts = head->timestamp;
    ++s->pictures;
    // Frame n has timestamp n * 40 ms and was due at start + n * 40 ms.
    const uint64_t due = s->start_us + uint64_t(head->timestamp) * 1000;
    s->latency_us.push_back(now > due ? uint32_t(now - due) : 0);
    return 0;
}

// Starts a program with its standard output in the file `out`; env_add
// ("NAME=value") joins the environment, names in env_drop leave it.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& out, const std::vector<std::string>& env_add,
            const std::vector<std::string>& env_drop = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        bool replaced = false;
        for (const auto& add : env_add)
            replaced = replaced || item.compare(0, add.find('=') + 1, add, 0, add.find('=') + 1) == 0;
        for (const auto& name : env_drop) replaced = replaced || item.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) env_text.push_back(item);
    }
    env_text.insert(env_text.end(), env_add.begin(), env_add.end());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Starts camsim with its standard output in a file of its folder; `extra`
// joins its arguments.
pid_t SpawnCamera(const Stream& s, const std::string& clip, const std::vector<std::string>& env_add = {},
                  const std::vector<std::string>& extra = {}, const std::vector<std::string>& env_drop = {}) {
    std::vector<std::string> argv = {CAMSIM_BIN, "--id", s.id, "--dir", s.dir, "--password", kPassword,
                                     "--records", "1", "--seconds", "1", "--fps", "5", "--synthetic",
                                     "--live-clip", clip, "--live-fps", std::to_string(kFps),
                                     "--live-channels", "1"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // TUNNIX_LIVE_KEY_REQUESTS=1: the cameras answer key-picture requests
    // (they go on at the clip's next IDR, so the broken-picture count, which
    // maps pictures to the clip by time stamp, does not hold then).
    // The clip set's rows judge pictures by decoding them: there the cameras
    // always answer.
    const char* k = getenv("TUNNIX_LIVE_KEY_REQUESTS");
    if ((k && *k == '1') || s.key_requests) argv.push_back("--key-requests");
    return Spawn(argv, s.dir + "/stdout.txt", env_add, env_drop);
}

// The camera's "camsim live ID start_us=N" line; 0 until it is there.
uint64_t CameraStart(const Stream& s) {
    std::ifstream f(s.dir + "/stdout.txt");
    std::string line;
    const std::string mark = "camsim live " + s.id + " start_us=";
    while (std::getline(f, line)) {
        if (line.compare(0, mark.size(), mark) == 0) return std::strtoull(line.c_str() + mark.size(), nullptr, 10);
    }
    return 0;
}

std::string MakeTempDir(const std::string& tag) {
    std::string t = "/tmp/tunnix_live_bench_" + tag + "_XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    return d ? d : "";
}

void BM_Live25Streams2Mbit(benchmark::State& state) {
    // One clip for every camera: two seconds of 1280x720 at about 2 Mbit/s
    // with a camera's frame structure.
    std::vector<std::vector<uint8_t>> clip;
    std::string err;
    if (!camsim_encode_camera_h264(1280, 720, kFps, 2 * kFps, kFps, 5, &clip, &err, kBitRate, true)) {
        state.SkipWithError(err.c_str());
        return;
    }
    uint64_t clip_bytes = 0;
    for (const auto& au : clip) clip_bytes += au.size();
    const std::string root = MakeTempDir("run");
    const std::string clip_file = root + "/live.clip";
    if (root.empty() || !camsim_write_clip(clip_file, clip, &err)) {
        state.SkipWithError(("clip file: " + err).c_str());
        return;
    }

    peerlink::testkit::LocalDirectory dir;
    if (!dir.ok()) {
        state.SkipWithError("directory service did not start");
        return;
    }
    setenv("VELKO_PEERLINK_INIT", dir.init_string().c_str(), 1);

    std::vector<std::unique_ptr<Stream>> streams;
    for (auto _ : state) {
        for (int i = 0; i < kStreams; ++i) {
            auto s = std::make_unique<Stream>();
            s->id = peerlink::testkit::unique_id("BENCHCAM" + std::to_string(i));
            s->dir = root + "/cam" + std::to_string(i);
            mkdir(s->dir.c_str(), 0700);
            s->pid = SpawnCamera(*s, clip_file);
            if (s->pid < 0) {
                state.SkipWithError("camsim did not start");
                break;
            }
            streams.push_back(std::move(s));
        }
        const std::string app_dir = root + "/app";
        mkdir(app_dir.c_str(), 0700);
        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "bench");
        P2pClientHandle app = nullptr;
        if (P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir.c_str(), &app) != 0) {
            state.SkipWithError("client init failed");
            break;
        }
        // Connect and open every stream (cameras that are still making
        // their start are tried again).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int opened = 0;
        for (auto& s : streams) {
            while (std::chrono::steady_clock::now() < until) {
                s->start_us = CameraStart(*s);
                if (s->start_us && P2P_Client_SDK_Connect_Peer(app, s->id.c_str()) == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            uint32_t count = 0;
            P2pStreamDescr_S descr[2];
            std::memset(descr, 0, sizeof descr);
            if (!s->start_us || P2P_Client_SDK_Get_StreamDescr(app, s->id.c_str(), &count, descr) != 0 || count < 1)
                continue;
            s->req = descr[0];
            if (P2P_Client_SDK_Open_Stream(app, s->id.c_str(), &s->req, OnFrame, s.get(), nullptr, kPassword, 0) == 0) {
                s->open = true;
                ++opened;
            }
        }
        std::this_thread::sleep_for(kWarmUp);

        for (auto& s : streams) {
            std::lock_guard<std::mutex> lk(s->mu);
            s->measuring = true;
        }
        std::vector<double> cam0;
        for (auto& s : streams) cam0.push_back(bench::ProcCpuSeconds(s->pid));
        const double self0 = bench::SelfCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const double self1 = bench::SelfCpuSeconds();
        double cam = 0;
        for (size_t i = 0; i < streams.size(); ++i) cam += bench::ProcCpuSeconds(streams[i]->pid) - cam0[i];
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

        std::vector<uint32_t> lat;
        uint64_t pictures = 0, gaps = 0;
        for (auto& s : streams) {
            std::lock_guard<std::mutex> lk(s->mu);
            s->measuring = false;
            pictures += s->pictures;
            gaps += s->gaps;
            lat.insert(lat.end(), s->latency_us.begin(), s->latency_us.end());
        }
        for (auto& s : streams)
            if (s->open) P2P_Client_SDK_Close_Stream(app, s->id.c_str(), &s->req);
        P2P_Client_SDK_UnInit(app);
        for (auto& s : streams) kill(s->pid, SIGTERM);
        for (auto& s : streams) {
            int st = 0;
            waitpid(s->pid, &st, 0);
            s->pid = -1;
        }

        std::sort(lat.begin(), lat.end());
        auto pct = [&](double q) { return lat.empty() ? 0.0 : lat[size_t(q * double(lat.size() - 1))] / 1000.0; };
        const double stream_s = wall * double(opened ? opened : 1);
        state.counters["streams"] = opened;
        state.counters["clip_kbit_s"] = double(clip_bytes) * 8 / 2 / 1000;
        state.counters["pictures_per_stream_s"] = double(pictures) / stream_s;
        state.counters["gaps"] = double(gaps);
        state.counters["client_cpu_ms_per_stream_s"] = 1000.0 * (self1 - self0) / stream_s;
        state.counters["camera_cpu_ms_per_stream_s"] = 1000.0 * cam / stream_s;
        state.counters["load_cores"] = (self1 - self0 + cam) / wall;
        state.counters["latency_p50_ms"] = pct(0.50);
        state.counters["latency_p90_ms"] = pct(0.90);
        state.counters["latency_p99_ms"] = pct(0.99);
        state.counters["latency_max_ms"] = lat.empty() ? 0.0 : lat.back() / 1000.0;
        std::fprintf(stderr,
                     "tunnix_live: %d streams of %.0f kbit/s: %.1f pictures/stream-s, %llu gaps; CPU per stream-second "
                     "client %.1f ms, cameras %.1f ms; load %.2f cores; latency p50 %.1f ms, p99 %.1f ms\n",
                     opened, double(clip_bytes) * 8 / 2 / 1000, double(pictures) / stream_s,
                     static_cast<unsigned long long>(gaps), 1000.0 * (self1 - self0) / stream_s, 1000.0 * cam / stream_s,
                     (self1 - self0 + cam) / wall, pct(0.5), pct(0.99));
    }
    for (auto& s : streams) {
        if (s->pid <= 0) continue;  // already ended
        kill(s->pid, SIGKILL);
        waitpid(s->pid, nullptr, 0);
    }
    const std::string rm = "rm -rf '" + root + "'";
    (void)system(rm.c_str());
}
BENCHMARK(BM_Live25Streams2Mbit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ------------------------------------------------------------ loss table

struct LossRow {
    const char* name;
    double drop;        // packet loss each way
    uint32_t delay_ms;  // one-way delay each way
    // A link short of bandwidth: the lossy viewer's link carries this much
    // from the camera (tc in a network namespace of the run's own, see
    // ShapeLinks; 0: not shaped), and the cameras play a clip of about
    // stream_kbit (0: the usual 2 Mbit/s).
    uint32_t link_kbit = 0;
    uint32_t stream_kbit = 0;
    // The loss ends this long after the streams opened (0: never), and the
    // row tells how long the viewer then took back to 25 pictures a second.
    uint32_t heal_after_s = 0;
    // The router's queue in front of the shaped link, in ms of its rate (0:
    // about 250 ms, at least 64 KiB).
    uint32_t queue_ms = 0;
    // A link that drops: link_kbit until short_from_s after the streams
    // opened, short_kbit until short_until_s, then link_kbit again (the row
    // tells how long the viewer took back to 25 pictures a second).
    uint32_t short_kbit = 0, short_from_s = 0, short_until_s = 0;
    // The loss comes in bursts of this mean length in packets (a
    // Gilbert-Elliott link, the connection layer's burst key; 0: each
    // packet on its own).
    double burst = 0;
    // A CPU stall of stall_ms, stall_at_s after the streams opened, at the
    // cameras (every camera process stopped with SIGSTOP, let go with
    // SIGCONT) or at this viewer (this process stopped the same way by a
    // helper): every thread of that end stands still, as on a busy machine.
    // The row tells how long the viewer then took back to 25 pictures a
    // second.
    int stall = 0;  // kStallNone, kStallCameras, kStallViewer
    uint32_t stall_at_s = 0, stall_ms = 0;
    // A wobbling link: link_kbit and wobble_kbit by turns, each for
    // wobble_s (the rate of the shaped link changes, its queue stays).
    uint32_t wobble_kbit = 0, wobble_s = 0;
    // The viewer asks again for every packet the camera keeps, once every
    // picture time (0xD010 sub-command 173 over the whole sequence space):
    // what the camera then sends it, beside the stream's own rate.
    bool resend_all = false;
};
constexpr int kStallNone = 0, kStallCameras = 1, kStallViewer = 2;
LossRow StallRow(const char* name, int who) {
    LossRow r{name, 0.0, 0};
    r.stall = who;
    r.stall_at_s = 20;
    r.stall_ms = 2000;
    return r;
}
LossRow WobbleRow(const char* name, uint32_t high_kbit, uint32_t low_kbit, uint32_t stream_kbit, uint32_t each_s) {
    LossRow r{name, 0.0, 0, high_kbit, stream_kbit};
    r.wobble_kbit = low_kbit;
    r.wobble_s = each_s;
    return r;
}
LossRow ResendAllRow(const char* name) {
    LossRow r{name, 0.0, 0};
    r.resend_all = true;
    return r;
}
const LossRow kLossRows[] = {{"0 %", 0.0, 0},   {"1 %", 0.01, 0},  {"2 %", 0.02, 0},  {"5 %", 0.05, 0},
                             {"10 %", 0.10, 0}, {"20 %", 0.20, 0}, {"22 %", 0.22, 0}, {"25 %", 0.25, 0},
                             {"30 %", 0.30, 0}, {"600 ms delay", 0.0, 600},
                             {"2 on 1.5 Mbit", 0.0, 0, 1500, 2000}, {"5 on 3 Mbit", 0.0, 0, 3000, 5000},
                             {"5 on 1 Mbit", 0.0, 0, 1000, 5000}, {"30 % 60 s", 0.30, 0, 0, 0, 60},
                             // Links short of bandwidth with a shallow and a deep router queue, and one
                             // that drops from 5 to 1.5 Mbit/s for 30 s and recovers.
                             {"2/1.5 q100", 0.0, 0, 1500, 2000, 0, 100}, {"2/1.5 q1500", 0.0, 0, 1500, 2000, 0, 1500},
                             {"5/3 q100", 0.0, 0, 3000, 5000, 0, 100},   {"5/3 q1500", 0.0, 0, 3000, 5000, 0, 1500},
                             {"2/1 q100", 0.0, 0, 1000, 2000, 0, 100},   {"2/1 q1500", 0.0, 0, 1000, 2000, 0, 1500},
                             {"5/1 q100", 0.0, 0, 1000, 5000, 0, 100},   {"5/1 q1500", 0.0, 0, 1000, 5000, 0, 1500},
                             {"2 5>1.5>5", 0.0, 0, 5000, 2000, 0, 250, 1500, 20, 50},
                             // Gilbert-Elliott: the same share lost in bursts of three packets on average.
                             {"GE 6 %", 0.06, 0, 0, 0, 0, 0, 0, 0, 0, 3}, {"GE 11 %", 0.11, 0, 0, 0, 0, 0, 0, 0, 0, 3},
                             // A busy machine: each end stands still for 2 s; a link wobbling between 3
                             // and 1 Mbit/s every 5 s under a 2 Mbit/s stream; a viewer that asks again
                             // for every packet.
                             StallRow("camera stall 2 s", kStallCameras), StallRow("viewer stall 2 s", kStallViewer),
                             WobbleRow("wobble 3<>1", 3000, 1000, 2000, 5), ResendAllRow("resend all")};
constexpr int kLossRowCount = int(sizeof kLossRows / sizeof kLossRows[0]);
// The names the two viewers of a camera give when they connect.
const char* kLossyViewer = "viewer1";
const char* kCleanViewer = "viewer2";

int EnvInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}


std::string LoadText() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct LossStream {
    std::string id, dir;
    pid_t pid = -1;
    pid_t clean_pid = -1;     // the clean viewer beside this client
    std::string clean_file;   // its counts
    uint64_t start_us = 0;    // the camera's first frame went in then (0: not known)
    double oldest_shown_ms = 0;  // the oldest picture shown while measuring, from its input on the camera
    P2pStreamDescr_S req{};
    bool open = false;
    std::mutex mu;  // the rest; written by the stream's callback thread
    std::unique_ptr<live_loss::ChainJudge> judge;
    // The clip set's rows: every video unit the client got, from the first
    // (decoded and compared with the clip's own decode after the run).
    bool keep_units = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> units;
    bool any_picture = false;
    uint32_t last_picture_ts = 0;
    bool measuring = false;
    uint64_t pictures = 0, broken = 0, backwards = 0;
    // Slices that carry a new time stamp but do not begin a picture
    // (first_mb_in_slice is not 0): one picture passed on under several
    // time stamps.
    uint64_t split_stamps = 0;
    std::chrono::steady_clock::time_point measure_from, last_picture;
    double longest_freeze_s = 0;
    // Each picture shown while measuring: its RTP time stamp and when it came.
    std::vector<std::pair<uint32_t, int64_t>> shown;
    // Each picture shown from the stream's opening on (the timeline's).
    std::vector<std::pair<uint32_t, int64_t>> shown_all;
};

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t STDCALL OnLossFrame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                            const uint8_t* data, uint32_t len, void* user) {
    if (kind != 1 || len < 5) return 0;
    auto* s = static_cast<LossStream*>(user);
    std::lock_guard<std::mutex> lk(s->mu);
    if (s->keep_units) s->units.push_back({head->timestamp, std::vector<uint8_t>(data, data + len)});
    const int type = data[4] & 0x1F;
    if (type != 1 && type != 5) return 0;
    // A picture of several slices is one picture.
    if (s->any_picture && head->timestamp == s->last_picture_ts) return 0;
    // first_mb_in_slice (the slice header's first field, ue(v)) is 0 when
    // its first bit is set.
    if (s->measuring && len > 5 && !(data[5] & 0x80)) ++s->split_stamps;
    // A picture older than the one before it (a viewer sees time jump back).
    if (s->any_picture && s->measuring && head->timestamp < s->last_picture_ts) ++s->backwards;
    s->any_picture = true;
    s->last_picture_ts = head->timestamp;
    s->shown_all.push_back({head->timestamp, SteadyNs()});
    const bool whole = s->keep_units || s->judge->Picture(head->timestamp / (1000 / kFps));
    if (!s->measuring) return 0;
    if (s->start_us) {
        // Frame n has time stamp n * 40 ms and was due on the camera at
        // start + n * 40 ms (the steady clock is the machine's).
        const uint64_t due = s->start_us + uint64_t(head->timestamp) * 1000, at = NowUs();
        s->oldest_shown_ms = std::max(s->oldest_shown_ms, at > due ? double(at - due) / 1000.0 : 0.0);
    }
    const auto now = std::chrono::steady_clock::now();
    const auto since = s->pictures ? s->last_picture : s->measure_from;
    const double gap = std::chrono::duration<double>(now - since).count();
    s->longest_freeze_s = std::max(s->longest_freeze_s, gap);
    // Freezes a viewer would notice, with the picture that ended each, to
    // follow up in the viewer's and the camera's logs.
    if (gap >= 0.3)
        std::fprintf(stderr, "tunnix_live freeze: %.2f s at %.1f s of the window, ended by the picture of time stamp %u\n",
                     gap, std::chrono::duration<double>(now - s->measure_from).count(), head->timestamp);
    s->last_picture = now;
    s->shown.push_back({head->timestamp, SteadyNs()});
    ++s->pictures;
    if (!whole) ++s->broken;
    return 0;
}

// The clip every camera of the loss table plays, and the reference of each
// of its access units: camsim's own (two seconds with a camera's frame
// structure, key P-frames every 5th frame), or (ipcam) eight seconds as most
// IP cameras' encoders make them (libx264 at a constant rate, an IDR with
// SPS and PPS every 4 s, no key P-frames).
// The loss-free row also runs with 1920x1080 IP-camera clips at 8 Mbit/s
// with an IDR every 4 s (2) and every second (3): I-frames of hundreds of KB.
// Kinds from kClipSetKind on: the clip set of camsim (camsim_clip_set),
// kept in the build folder; their pictures are judged by decoding.
const char* const kLossClipNames[] = {"camsim", "ipcam", "ipcam1080-4s", "ipcam1080-1s"};
constexpr int kClipSetKind = 4;
constexpr int kClipKinds = 16;
// The last kind: a 2560x1440 camera of 40-45 Mbit/s (libx264 at a fixed
// quantizer, its I-frames ten times finer in step than its P-frames, as a
// camera that keeps its key pictures sharp), one slice a picture, an IDR
// each second on a detailed scene that stays: I-frames of 2.5-2.8 MB, each
// handed in as one access unit. Judged by decoding; kept in the build
// folder like the clip set.
constexpr int kClip1440 = kClipKinds - 1;
const char* const k1440Name = "1440p-bigI";
bool Encode1440(std::vector<std::vector<uint8_t>>* out, std::string* err) {
    constexpr int kW = 2560, kH = 1440, kFrames = 2 * kFps;
    out->clear();
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = false;
    do {
        if (!ctx || !frame || !pkt) {
            *err = "no libx264 in libavcodec";
            break;
        }
        ctx->width = kW;
        ctx->height = kH;
        ctx->time_base = AVRational{1, kFps};
        ctx->framerate = AVRational{kFps, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->gop_size = kFps;
        ctx->keyint_min = kFps;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
        av_opt_set(ctx->priv_data, "profile", "high", 0);
        av_opt_set(ctx->priv_data, "x264-params", "scenecut=0:repeat-headers=1:slices=1:aud=1:qp=36:ipratio=10", 0);
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            *err = "cannot open libx264";
            break;
        }
        frame->format = ctx->pix_fmt;
        frame->width = kW;
        frame->height = kH;
        if (av_frame_get_buffer(frame, 0) < 0) break;
        auto drain = [&] {
            while (avcodec_receive_packet(ctx, pkt) == 0) {
                out->emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        };
        for (int i = 0; i < kFrames; ++i) {
            if (av_frame_make_writable(frame) < 0) break;
            camsim_test_picture(frame->data, frame->linesize, kW, kH, i, false);
            uint32_t x = 0x9E3779B9u;  // a detailed scene that stays (leaves, gravel)
            constexpr uint32_t kNoise = 101;
            for (int y = 0; y < kH; ++y) {
                uint8_t* row = frame->data[0] + y * frame->linesize[0];
                for (int c = 0; c < kW; ++c) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    const int v = row[c] + int(x % kNoise) - int(kNoise / 2);
                    row[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
            frame->pts = i;
            if (avcodec_send_frame(ctx, frame) < 0) break;
            drain();
        }
        avcodec_send_frame(ctx, nullptr);
        drain();
        ok = int(out->size()) == kFrames;
        if (!ok) *err = "the encoder gave fewer frames than asked";
    } while (false);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return ok;
}
bool Cached1440(std::vector<std::vector<uint8_t>>* out, std::string* err) {
    const std::string path = std::string(BENCH_CLIP_CACHE) + "/" + k1440Name + ".clip";
    std::string ignored;
    if (camsim_read_clip(path, out, &ignored) && out->size() == size_t(2 * kFps)) return true;
    if (!Encode1440(out, err)) return false;
    const std::string tmp = path + "." + std::to_string(getpid()) + ".part";
    if (!camsim_write_clip(tmp, *out, err)) return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}
std::string LossClipName(int kind) {
    if (kind == kClip1440) return k1440Name;
    if (kind < kClipSetKind) return kLossClipNames[kind];
    const auto& set = camsim_clip_set();
    return size_t(kind - kClipSetKind) < set.size() ? set[size_t(kind - kClipSetKind)].name : "?";
}
bool LossClip(const std::string& root, int kind, std::string* file, std::vector<int>* refs, double* kbit_s,
              std::string* err, int bit_rate = kBitRate, std::vector<std::vector<uint8_t>>* keep = nullptr) {
    std::vector<std::vector<uint8_t>> clip;
    if (kind == kClip1440) {
        if (!Cached1440(&clip, err)) return false;
    } else if (kind >= kClipSetKind) {
        const auto& set = camsim_clip_set();
        if (size_t(kind - kClipSetKind) >= set.size()) {
            *err = "no such clip";
            return false;
        }
        if (!camsim_cached_clip(set[size_t(kind - kClipSetKind)], BENCH_CLIP_CACHE, &clip, err)) return false;
    } else if (kind == 1) {
        if (!camsim_encode_ipcam_h264(1280, 720, kFps, 8 * kFps, 4 * kFps, bit_rate, &clip, err)) return false;
    } else if (kind == 2 || kind == 3) {
        const int gop = kind == 2 ? 4 * kFps : kFps;
        if (!camsim_encode_ipcam_h264(1920, 1080, kFps, 2 * gop, gop, 8000000, &clip, err)) return false;
    } else if (!camsim_encode_camera_h264(1280, 720, kFps, 2 * kFps, kFps, 5, &clip, err, bit_rate, true)) {
        return false;
    }
    uint64_t bytes = 0;
    size_t largest = 0;
    for (const auto& au : clip) {
        bytes += au.size();
        largest = std::max(largest, au.size());
    }
    *kbit_s = double(bytes) * 8 / (double(clip.size()) / kFps) / 1000;
    std::fprintf(stderr, "tunnix_live clip | %s: %zu access units, %.0f kbit/s, the largest %zu bytes\n",
                 LossClipName(kind).c_str(), clip.size(), *kbit_s, largest);
    *refs = camsim_clip_references(clip);
    *file = root + "/live.clip";
    if (keep) *keep = clip;
    return camsim_write_clip(*file, clip, err);
}

// Groups the video units a client got into pictures (one time stamp; the
// units ahead of a picture's first slice go with it) and judges each by
// decoding: broken pictures (not the clip's picture) and pictures the
// decoder gave nothing for.
void JudgeByDecoding(const std::vector<std::vector<uint8_t>>& clip,
                     const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& units, uint64_t* broken,
                     uint64_t* undecoded, size_t cam) {
    CamClipJudge judge;
    std::string err;
    if (!judge.Load(clip, &err)) return;
    std::vector<std::vector<uint8_t>> picture, ahead;
    uint32_t ts = 0;
    bool open = false;
    uint64_t index = 0;  // the picture's place among those the viewer passed on
    auto close = [&](bool last) {
        if (open) {
            const int r = judge.Picture(picture);
            // Which picture broke, so that a broken row can be followed up
            // in the viewer's log (its RTP time stamp) and in the clip.
            if (r == -1) {
                int slices = 0;
                for (const auto& u : picture)
                    if (u.size() > 4 && ((u[4] & 0x1F) == 1 || (u[4] & 0x1F) == 5)) ++slices;
                // The capture stops between two units the viewer passed on:
                // the last picture it kept may lack the slices that came
                // after, whatever the viewer did. It is named, not counted.
                std::fprintf(stderr,
                             "tunnix_live %s: cam%zu, passed-on picture %llu, time stamp %u, %zu units, %d slices%s\n",
                             last ? "capture end" : "broken picture", cam, static_cast<unsigned long long>(index), ts,
                             picture.size(), slices,
                             last ? ": the last picture kept is not whole (the capture may have stopped inside it); "
                                    "not counted"
                                  : "");
            }
            ++index;
        }
        picture.clear();
        open = false;
    };
    for (const auto& u : units) {
        const int type = u.second.size() > 4 ? u.second[4] & 0x1F : -1;
        const bool slice = type >= 1 && type <= 5;
        if (open && u.first == ts && ahead.empty()) {
            picture.push_back(u.second);
            continue;
        }
        ahead.push_back(u.second);
        if (!slice) continue;
        close(false);
        picture = std::move(ahead);
        ahead.clear();
        ts = u.first;
        open = true;
    }
    const uint64_t broken_before_last = judge.broken();
    close(true);
    *broken += broken_before_last;
    *undecoded += judge.lost();
}

// Wire bytes per stream-second of the loss-free row (the lossy viewer's,
// the clean viewer's, and the lossy viewer's in its first 10 s), for the
// rows after it.
double g_lossFreeWireBytes[kClipKinds] = {}, g_lossFreeCleanBytes[kClipKinds] = {},
       g_lossFreeFirstBytes[kClipKinds] = {};

// The clean viewer: a second application client of a camera, in a process
// of its own (a process has one application client), on a link that loses
// nothing. Every 200 ms it writes the media bytes the connection layer took
// in and the pictures it got ("bytes pictures") to a file; it ends on SIGTERM.
std::atomic<uint64_t> g_cleanPictures{0};
volatile sig_atomic_t g_cleanStop = 0;
// Each picture the clean viewer got: its RTP time stamp and when it came
// (the steady clock is the machine's, the same in every process), written
// to <counts file>.shown as "ts ns" lines.
std::mutex g_cleanShownLock;
std::vector<std::pair<uint32_t, int64_t>> g_cleanShown;

int32_t STDCALL OnCleanFrame(uint32_t, const P2pStreamDescr_S*, const P2pFrameHead_S* head, uint32_t kind,
                             const uint8_t* data, uint32_t len, void*) {
    // A picture of several slices is one picture (the slices of one come
    // one after another, with one time stamp).
    static bool any = false;
    static uint32_t last_ts = 0;
    if (kind == 1 && len >= 5 && ((data[4] & 0x1F) == 1 || (data[4] & 0x1F) == 5) &&
        !(any && head->timestamp == last_ts)) {
        any = true;
        last_ts = head->timestamp;
        ++g_cleanPictures;
        std::lock_guard<std::mutex> lk(g_cleanShownLock);
        g_cleanShown.push_back({head->timestamp, SteadyNs()});
    }
    return 0;
}

int CleanViewer(const std::string& id, const std::string& dir, const std::string& out) {
    signal(SIGTERM, [](int) { g_cleanStop = 1; });
    P2pInitParam_S param{};
    param.type = 19;
    std::strcpy(param.account, "clean");
    P2pClientHandle app = nullptr;
    if (P2P_Client_SDK_Init(&param, "127.0.0.1", dir.c_str(), &app) != 0) return 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    P2pStreamDescr_S req{};
    bool open = false;
    while (!open && !g_cleanStop && std::chrono::steady_clock::now() < until) {
        uint32_t count = 0;
        P2pStreamDescr_S descr[2];
        std::memset(descr, 0, sizeof descr);
        if (P2P_Client_SDK_Connect_Peer(app, id.c_str()) == 0 &&
            P2P_Client_SDK_Get_StreamDescr(app, id.c_str(), &count, descr) == 0 && count >= 1) {
            req = descr[0];
            open = P2P_Client_SDK_Open_Stream(app, id.c_str(), &req, OnCleanFrame, nullptr, nullptr, kPassword, 0) == 0;
        }
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ofstream shown(out + ".shown", std::ios::trunc);
    while (!g_cleanStop) {
        {
            std::ofstream f(out + ".tmp", std::ios::trunc);
            f << peerlink::testkit::traffic().packet_bytes_received << " " << g_cleanPictures.load() << "\n";
        }
        std::rename((out + ".tmp").c_str(), out.c_str());
        std::vector<std::pair<uint32_t, int64_t>> batch;
        {
            std::lock_guard<std::mutex> lk(g_cleanShownLock);
            batch.swap(g_cleanShown);
        }
        for (const auto& p : batch) shown << p.first << " " << p.second << "\n";
        shown.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (open) P2P_Client_SDK_Close_Stream(app, id.c_str(), &req);
    P2P_Client_SDK_UnInit(app);
    return 0;
}

// A clean viewer's file: bytes and pictures (both 0 until it wrote one).
std::pair<uint64_t, uint64_t> CleanCounts(const std::string& file) {
    std::ifstream f(file);
    uint64_t bytes = 0, pictures = 0;
    f >> bytes >> pictures;
    return {bytes, pictures};
}

// Whether this process runs in a network namespace of its own (not the
// host's): only there may a row shape the loopback link. Such a namespace
// (shaped.sh makes one) has the loopback link and nothing else.
bool PrivateNetwork() {
    std::ifstream f("/proc/self/net/dev");
    std::string line;
    int links = 0;
    bool lo = false;
    while (std::getline(f, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t from = line.find_first_not_of(' ');
        ++links;
        lo = lo || line.compare(from, colon - from, "lo") == 0;
    }
    return links == 1 && lo;
}

// The local ports of the connections this process opened to others (its
// sessions to the cameras): established TCP sockets of its own whose ports
// are none of its own listening ports, on either end.
std::vector<unsigned> OwnOutgoingPorts() {
    std::vector<unsigned long> inodes;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char link[64] = {};
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::strncmp(link, "socket:[", 8) == 0)
                inodes.push_back(std::strtoul(link + 8, nullptr, 10));
        }
        closedir(d);
    }
    struct Sock {
        unsigned local, remote, state;
        unsigned long inode;
    };
    std::vector<Sock> socks;
    std::ifstream f("/proc/self/net/tcp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        unsigned sl, la, lp, ra, rp, st;
        unsigned long inode = 0;
        char rest[256];
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %x %255[^\n]", &sl, &la, &lp, &ra, &rp, &st, rest) < 7) continue;
        // tx:rx tr:when retrnsmt uid timeout inode
        unsigned long a, b, c, d, e;
        unsigned uid, to;
        if (std::sscanf(rest, "%lx:%lx %lx:%lx %lx %u %u %lu", &a, &b, &c, &d, &e, &uid, &to, &inode) < 8) continue;
        if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) continue;
        socks.push_back({lp, rp, st, inode});
    }
    std::vector<unsigned> listening, out;
    for (const auto& s : socks)
        if (s.state == 0x0A) listening.push_back(s.local);
    for (const auto& s : socks) {
        if (s.state != 0x01) continue;
        const bool ours = std::find(listening.begin(), listening.end(), s.local) != listening.end() ||
                          std::find(listening.begin(), listening.end(), s.remote) != listening.end();
        if (!ours) out.push_back(s.local);
    }
    return out;
}

// The links ShapeLinks shaped last.
size_t g_shapedLinks = 0;

// Shapes what reaches this process on each connection it opened (the lossy
// viewer's sessions) to kbit per second, each on its own, with the queue of
// a router in front of it (about 250 ms, at least 64 KiB); everything else on the loopback
// link (the clean viewers, the directory) goes unshaped.
bool ShapeLinks(uint32_t kbit, std::string* err, uint32_t queue_ms = 0) {
    const std::vector<unsigned> ports = OwnOutgoingPorts();
    if (ports.empty()) {
        *err = "no connection to shape";
        return false;
    }
    const unsigned queue = queue_ms ? std::max(3000u, unsigned(uint64_t(kbit) * queue_ms / 8))
                                    : std::max(65536u, kbit * 1000 / 8 / 4);
    std::string cmd = "set -e; tc qdisc del dev lo root 2>/dev/null || true; "
                      "tc qdisc add dev lo root handle 1: htb default 1; "
                      "tc class add dev lo parent 1: classid 1:1 htb rate 10gbit; ";
    for (size_t i = 0; i < ports.size(); ++i) {
        const std::string cls = "1:" + std::to_string(10 + i);
        cmd += "tc class add dev lo parent 1: classid " + cls + " htb rate " + std::to_string(kbit) + "kbit ceil " +
               std::to_string(kbit) + "kbit; ";
        cmd += "tc qdisc add dev lo parent " + cls + " bfifo limit " + std::to_string(queue) + "; ";
        cmd += "tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 6 0xff match ip dport " +
               std::to_string(ports[i]) + " 0xffff flowid " + cls + "; ";
    }
    if (system(("sh -c '" + cmd + "' >/dev/null") .c_str()) != 0) {
        *err = "tc failed";
        return false;
    }
    std::fprintf(stderr, "tunnix_live: %zu links shaped to %u kbit/s\n", ports.size(), kbit);
    g_shapedLinks = ports.size();
    return true;
}

// Sets the rate of the links ShapeLinks shaped to kbit per second; what
// waits in their queues stays there (a wobbling link, not a new one).
bool ChangeRate(uint32_t kbit) {
    std::string cmd = "set -e; ";
    for (size_t i = 0; i < g_shapedLinks; ++i)
        cmd += "tc class change dev lo parent 1: classid 1:" + std::to_string(10 + i) + " htb rate " +
               std::to_string(kbit) + "kbit ceil " + std::to_string(kbit) + "kbit; ";
    return g_shapedLinks > 0 && system(("sh -c '" + cmd + "' >/dev/null").c_str()) == 0;
}

// Ends the loss at heal_at (the cameras' links to this viewer, this viewer's
// own) and watches the pictures until `until`: the seconds from the end of
// the loss until every stream together showed 25 pictures a second over two
// seconds (-1: not within the window).
template <class List>
double HealAndWatch(List& list, std::chrono::steady_clock::time_point heal_at,
                    std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_until(heal_at);
    for (auto& s : list)
        if (s->pid > 0) kill(s->pid, SIGUSR2);
    camsim_heal_links();
    const Clock::time_point healed = Clock::now();
    std::deque<std::pair<Clock::time_point, uint64_t>> seen;
    int open = 0;
    for (auto& s : list) open += s->open ? 1 : 0;
    double back = -1, next_note = 5;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        uint64_t pictures = 0;
        for (auto& s : list) {
            std::lock_guard<std::mutex> lk(s->mu);
            pictures += s->pictures;
        }
        const Clock::time_point now = Clock::now();
        seen.push_back({now, pictures});
        while (now - seen.front().first > std::chrono::milliseconds(2100)) seen.pop_front();
        const double span = std::chrono::duration<double>(now - seen.front().first).count();
        const double rate = span >= 1.9 && open > 0 ? double(pictures - seen.front().second) / span / open : 0;
        if (back < 0 && rate >= 24.5) back = std::chrono::duration<double>(seen.front().first - healed).count();
        // The rate every 5 s after the loss ended, for the record.
        const double since = std::chrono::duration<double>(now - healed).count();
        if (since >= next_note) {
            std::fprintf(stderr, "tunnix_live heal | %4.0f s after the loss ended: %4.1f pictures/s\n", since, rate);
            next_note += 5;
        }
    }
    return back < 0 ? -1 : std::max(0.0, back);
}

// Seconds from now until every stream together showed 25 pictures a
// second over two seconds (-1: not before `until`); waits until `until`.
template <class List>
double WatchBack(List& list, std::chrono::steady_clock::time_point until) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point from = Clock::now();
    std::deque<std::pair<Clock::time_point, uint64_t>> seen;
    int open = 0;
    for (auto& s : list) open += s->open ? 1 : 0;
    double back = -1;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        uint64_t pictures = 0;
        for (auto& s : list) {
            std::lock_guard<std::mutex> lk(s->mu);
            pictures += s->pictures;
        }
        const Clock::time_point now = Clock::now();
        seen.push_back({now, pictures});
        while (now - seen.front().first > std::chrono::milliseconds(2100)) seen.pop_front();
        const double span = std::chrono::duration<double>(now - seen.front().first).count();
        const double rate = span >= 1.9 && open > 0 ? double(pictures - seen.front().second) / span / open : 0;
        if (back < 0 && rate >= 24.5) back = std::chrono::duration<double>(seen.front().first - from).count();
    }
    return back < 0 ? -1 : std::max(0.0, back);
}

// The most pictures shown in any one second, of pictures shown at these
// moments (steady clock, ns, in the order they came): a backlog played
// fast shows more than the camera's 25.
int FastestSecond(const std::vector<int64_t>& at) {
    int most = 0;
    size_t a = 0;
    for (size_t b = 0; b < at.size(); ++b) {
        while (at[b] - at[a] >= 1000000000LL) ++a;
        most = std::max(most, int(b - a + 1));
    }
    return most;
}

// The lossy viewer's lag behind the clean viewer: for each picture both
// showed, its arrival here less its arrival there (ms), and the most
// pictures it showed in any one second. For the clean viewer beside it,
// over the pictures it showed from `from_ns` until `to_ns`: the most in
// one second, and the oldest from its input on the camera (ms; the clean
// viewer's link adds nothing, so this is the camera's own delay plus the
// viewer's jitter delay: media the camera sent late shows here on any
// build, whether or not its send threads count it).
struct LagFigures {
    std::vector<double> lag_ms;
    int fastest_second = 0;
    int clean_fastest_second = 0;
    double clean_oldest_ms = 0;
};
LagFigures LagOf(const LossStream& s, int64_t from_ns, int64_t to_ns) {
    LagFigures out;
    std::ifstream f(s.clean_file + ".shown");
    std::vector<std::pair<uint32_t, int64_t>> clean;
    uint32_t ts;
    int64_t ns;
    std::vector<int64_t> clean_at;
    while (f >> ts >> ns) {
        clean.push_back({ts, ns});
        if (ns < from_ns || ns > to_ns) continue;
        clean_at.push_back(ns);
        if (s.start_us) {
            const double due_ns = (double(s.start_us) + double(ts) * 1000.0) * 1000.0;
            out.clean_oldest_ms = std::max(out.clean_oldest_ms, (double(ns) - due_ns) / 1e6);
        }
    }
    out.clean_fastest_second = FastestSecond(clean_at);
    std::sort(clean.begin(), clean.end());
    for (const auto& p : s.shown) {
        auto it = std::lower_bound(clean.begin(), clean.end(), std::make_pair(p.first, INT64_MIN));
        if (it == clean.end() || it->first != p.first) continue;
        out.lag_ms.push_back(double(p.second - it->second) / 1e6);
    }
    std::vector<int64_t> at;
    for (const auto& p : s.shown) at.push_back(p.second);
    out.fastest_second = FastestSecond(at);
    return out;
}

// Follows the cameras' logs while a row runs: the level in force for a
// camera's first peer (this viewer, which connects before the clean one)
// each time its send thread logs one, stamped with the moment it was read
// (every 100 ms).
class LevelWatch {
public:
    using Clock = std::chrono::steady_clock;
    explicit LevelWatch(std::vector<std::string> logs)
        : logs_(std::move(logs)), offset_(logs_.size(), 0), link_(logs_.size(), 0), loss_(logs_.size(), 0),
          seen_(logs_.size()), events_(logs_.size()), clean_link_(logs_.size(), 0), clean_loss_(logs_.size(), 0),
          clean_seen_(logs_.size()), lines_(logs_.size()) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            Poll();
        });
    }
    ~LevelWatch() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Per 10 s from `from` until `to`: the lowest and highest level each
    // camera had in it (the one in force at its start included) and the
    // level changes, as "low-high/changes" per camera.
    std::vector<std::string> Spans(Clock::time_point from, Clock::time_point to) const {
        std::vector<std::string> out;
        for (auto a = from; a < to; a += std::chrono::seconds(10)) {
            const auto b = std::min(to, a + std::chrono::seconds(10));
            std::string text;
            for (const auto& cam : seen_) {
                int level = 0;  // the level in force at the span's start
                size_t i = 0;
                for (; i < cam.size() && cam[i].first < a; ++i) level = cam[i].second;
                int lo = level, hi = level, changes = 0;
                for (; i < cam.size() && cam[i].first < b; ++i) {
                    if (cam[i].second != level) ++changes;
                    level = cam[i].second;
                    lo = std::min(lo, level);
                    hi = std::max(hi, level);
                }
                text += (text.empty() ? "" : " ") + std::to_string(lo) + "-" + std::to_string(hi) + "/" +
                        std::to_string(changes);
            }
            out.push_back(text);
        }
        return out;
    }
    // The level in force for camera `cam` at `at` (0 before any was logged).
    int LevelAt(size_t cam, Clock::time_point at) const {
        int level = 0;
        for (const auto& e : seen_[cam]) {
            if (e.first > at) break;
            level = e.second;
        }
        return level;
    }
    // What camera `cam`'s send thread did to this viewer's media, as it was
    // read: 's' a backlog skipped, 'c' the rest of a begun picture cut,
    // each with the age it names (ms).
    struct Event {
        Clock::time_point at;
        char kind;
        int ms;
    };
    const std::vector<Event>& Events(size_t cam) const { return events_[cam]; }
    // Each camera's log as it was read, every line stamped with the
    // seconds from `from` (100 ms apart at best), to camN/stamped.log
    // beside the log (the camera's log names no time).
    void WriteStamped(Clock::time_point from) const {
        for (size_t i = 0; i < logs_.size(); ++i) {
            const std::string name = logs_[i].substr(0, logs_[i].rfind('/')) + "/stamped.log";
            std::FILE* f = std::fopen(name.c_str(), "w");
            if (!f) continue;
            for (const auto& l : lines_[i])
                std::fprintf(f, "%7.1f %s\n", std::chrono::duration<double>(l.first - from).count(), l.second.c_str());
            std::fclose(f);
        }
    }
    // The clean viewer's levels at camera `cam` from `from` until `to`:
    // the highest, and the seconds spent above level 0.
    std::pair<int, double> CleanAbove0(size_t cam, Clock::time_point from, Clock::time_point to) const {
        int level = 0, highest = 0;
        double above = 0;
        Clock::time_point since = from;
        for (const auto& e : clean_seen_[cam]) {
            if (e.first >= to) break;
            const auto at = std::max(e.first, from);
            if (level > 0) above += std::chrono::duration<double>(at - since).count();
            since = at;
            level = e.second;
            // The level in force at `from` counts too.
            highest = e.first < from ? level : std::max(highest, level);
        }
        if (level > 0) above += std::chrono::duration<double>(to - since).count();
        return {highest, above};
    }
    // The widest swing (highest less lowest level) of any camera in any
    // 10 s from `from` until `to`.
    int WidestSwing(Clock::time_point from, Clock::time_point to) const {
        int widest = 0;
        for (const auto& text : Spans(from, to)) {
            size_t at = 0;
            while (at < text.size()) {
                const int lo = std::atoi(text.c_str() + at);
                const size_t dash = text.find('-', at);
                const int hi = std::atoi(text.c_str() + dash + 1);
                widest = std::max(widest, hi - lo);
                const size_t next = text.find(' ', at);
                at = next == std::string::npos ? text.size() : next + 1;
            }
        }
        return widest;
    }

private:
    void Poll() {
        for (size_t i = 0; i < logs_.size(); ++i) {
            std::ifstream f(logs_[i]);
            if (!f) continue;
            f.seekg(std::streamoff(offset_[i]));
            std::string line;
            while (std::getline(f, line)) {
                if (f.eof()) break;  // not whole yet: read again next time
                offset_[i] += line.size() + 1;
                if (keep_lines_) lines_[i].push_back({Clock::now(), line});
                if (line.find("] peer[1] ") != std::string::npos) {
                    // The clean viewer's (it connects second).
                    const size_t at = line.rfind("level:");
                    if (at == std::string::npos) continue;
                    (line.find("] link: ") != std::string::npos ? clean_link_[i] : clean_loss_[i]) =
                        std::atoi(line.c_str() + at + 6);
                    clean_seen_[i].push_back({Clock::now(), std::max(clean_link_[i], clean_loss_[i])});
                    continue;
                }
                if (line.find("peer[0]") == std::string::npos) continue;
                // "media N ms old: ... skipped ..." and "a picture begun
                // waited N ms: the rest of it ... cut".
                const size_t media = line.find("] media ");
                if (media != std::string::npos && line.find("skipped") != std::string::npos)
                    events_[i].push_back({Clock::now(), 's', std::atoi(line.c_str() + media + 8)});
                const size_t begun = line.find("a picture begun waited ");
                if (begun != std::string::npos && line.find(" cut") != std::string::npos)
                    events_[i].push_back({Clock::now(), 'c', std::atoi(line.c_str() + begun + 23)});
                const size_t at = line.rfind("level:");
                if (at == std::string::npos) continue;
                // The link estimate's level ("link: ... set level:N") and the
                // one the loss reports set (every other line that names a
                // level): the frames left out are those of the higher.
                (line.find("] link: ") != std::string::npos ? link_[i] : loss_[i]) = std::atoi(line.c_str() + at + 6);
                seen_[i].push_back({Clock::now(), std::max(link_[i], loss_[i])});
            }
        }
    }
    std::vector<std::string> logs_;
    std::vector<uint64_t> offset_;
    std::vector<int> link_, loss_;
    std::vector<std::vector<std::pair<Clock::time_point, int>>> seen_;
    std::vector<std::vector<Event>> events_;
    std::vector<int> clean_link_, clean_loss_;
    std::vector<std::vector<std::pair<Clock::time_point, int>>> clean_seen_;
    const bool keep_lines_ = EnvInt("TUNNIX_LIVE_KEEP", 0) != 0;
    std::vector<std::vector<std::pair<Clock::time_point, std::string>>> lines_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The oldest media a camera's send threads sent, from the line each writes
// as it stops ("the oldest media it sent waited N ms"): for its first peer
// (this viewer) and the most of any; -1 where no send thread tells it.
std::pair<double, double> OldestSent(const std::string& dir) {
    double first = -1, any = -1;
    for (const char* name : {"/p2plog-1.log", "/p2plog.log"}) {
        std::ifstream f(dir + name);
        std::string line;
        const std::string mark = "the oldest media it sent waited ";
        while (std::getline(f, line)) {
            const size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            const double ms = std::atof(line.c_str() + at + mark.size());
            any = std::max(any, ms);
            if (line.find("peer[0]") != std::string::npos) first = std::max(first, ms);
        }
    }
    return {first, any};
}

// Each stream's timeline, a second at a time from its opening until the
// window's end, to see where in a row a lag or a freeze comes from:
// "second: lag max/pictures/level" and what the camera's send thread cut
// or skipped then ("s900" a backlog skipped at 900 ms old, "c1700" a begun
// picture's rest cut after 1,700 ms). The lag is of the pictures shown in
// that second behind the clean viewer ("-" where none both showed); the
// window starts at second `window_from`, marked "|".
template <class List>
void PrintTimeline(const List& list, const LevelWatch& levels, std::chrono::steady_clock::time_point opened_at,
                   std::chrono::steady_clock::time_point window_end, int window_from, const char* row_name) {
    const int64_t open_ns = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(opened_at.time_since_epoch()).count());
    const int seconds = int(std::ceil(std::chrono::duration<double>(window_end - opened_at).count()));
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& s = *list[i];
        if (!s.open) continue;
        std::vector<std::pair<uint32_t, int64_t>> clean;
        {
            std::ifstream f(s.clean_file + ".shown");
            uint32_t ts;
            int64_t ns;
            while (f >> ts >> ns) clean.push_back({ts, ns});
        }
        std::sort(clean.begin(), clean.end());
        std::vector<int> pictures(size_t(seconds), 0), lag(size_t(seconds), -1);
        for (const auto& p : s.shown_all) {
            const int64_t k = (p.second - open_ns) / 1000000000LL;
            if (p.second < open_ns || k >= seconds) continue;
            ++pictures[size_t(k)];
            auto it = std::lower_bound(clean.begin(), clean.end(), std::make_pair(p.first, INT64_MIN));
            if (it != clean.end() && it->first == p.first)
                lag[size_t(k)] = std::max(lag[size_t(k)], int((p.second - it->second) / 1000000));
        }
        std::vector<std::string> notes(static_cast<size_t>(seconds));
        for (const auto& e : levels.Events(i)) {
            const double k = std::chrono::duration<double>(e.at - opened_at).count();
            if (k < 0 || k >= seconds) continue;
            notes[size_t(k)] += " " + std::string(1, e.kind) + std::to_string(e.ms);
        }
        std::string text;
        for (int k = 0; k < seconds; ++k) {
            const auto end_of = opened_at + std::chrono::seconds(k + 1);
            text += std::string(k == window_from ? " |" : "") + " " + std::to_string(k) + ":" +
                    (lag[size_t(k)] < 0 ? std::string("-") : std::to_string(lag[size_t(k)])) + "/" +
                    std::to_string(pictures[size_t(k)]) + "/" + std::to_string(levels.LevelAt(i, end_of)) +
                    notes[size_t(k)] + ",";
        }
        std::fprintf(stderr,
                     "tunnix_live timeline | %-12s | cam%zu | per second from the opening, lag max ms/pictures/level "
                     "(s: skipped at ms old, c: begun picture cut; the window from |):%s\n",
                     row_name, i, text.c_str());
    }
}

// Stalls one end of the streams for stall_ms at `at`: every camera process,
// or this process (stopped and let go by a helper, since a stopped process
// cannot wake itself). Returns when the stall is over.
template <class List>
void Stall(List& list, int who, uint32_t stall_ms, std::chrono::steady_clock::time_point at, const std::string& dir) {
    std::this_thread::sleep_until(at);
    if (who == kStallCameras) {
        for (auto& s : list)
            if (s->pid > 0) kill(s->pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
        for (auto& s : list)
            if (s->pid > 0) kill(s->pid, SIGCONT);
    } else {
        const std::string self = std::to_string(getpid());
        char secs[32];
        std::snprintf(secs, sizeof secs, "%.3f", stall_ms / 1000.0);
        const pid_t helper = Spawn({"/bin/sh", "-c", "kill -STOP " + self + "; sleep " + secs + "; kill -CONT " + self},
                                   dir + "/stall.txt", {});
        if (helper > 0) waitpid(helper, nullptr, 0);
    }
    std::fprintf(stderr, "tunnix_live stall | %s stood still for %u ms\n",
                 who == kStallCameras ? "every camera" : "this viewer", stall_ms);
}

// Asks every camera again for every packet it keeps for this viewer, once
// every picture time until `until`: 0xD010 sub-command 173 over the whole
// sequence space (a camera takes at most 1,024 numbers from one request, so
// 64 requests of two ranges of 512 each).
template <class List>
void AskForEverything(P2pClientHandle app, List& list, std::chrono::steady_clock::time_point until) {
    uint64_t asked = 0, refused = 0;
    while (std::chrono::steady_clock::now() < until) {
        for (auto& s : list) {
            if (!s->open) continue;
            for (uint32_t k = 0; k < 64; ++k) {
                uint8_t body[48] = {0};
                std::memcpy(body, s->req.devid, strnlen(s->req.devid, 31));
                const uint32_t words[] = {s->req.channel, 2};
                std::memcpy(body + 32, words, sizeof words);  // little-endian on this machine
                const uint16_t ranges[] = {uint16_t(k * 1024), 512, uint16_t(k * 1024 + 512), 512};
                std::memcpy(body + 40, ranges, sizeof ranges);
                if (P2P_Client_SDK_Deliver_Msg(app, s->id.c_str(), 173, body, sizeof body) < 0) ++refused;
                ++asked;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    }
    std::fprintf(stderr, "tunnix_live resend | %llu requests sent (%llu refused)\n",
                 static_cast<unsigned long long>(asked), static_cast<unsigned long long>(refused));
}

void BM_LiveLoss(benchmark::State& state) {
    const LossRow& row = kLossRows[state.range(0)];
    const int seed_base = 7 + 100 * int(state.range(1));
    const int clip_kind = int(state.range(2));
    const int streams = std::max(1, EnvInt("TUNNIX_LIVE_LOSS_STREAMS", 4));
    auto window = std::chrono::seconds(std::max(5, EnvInt("TUNNIX_LIVE_LOSS_SECONDS", 60)));
    // A row whose loss ends is watched for a minute after it ended.
    if (row.heal_after_s) window = std::max(window, std::chrono::seconds(row.heal_after_s + 50));
    // A link that drops is watched for 20 s after it came back (the window
    // starts 10 s after the streams opened).
    if (row.short_kbit) window = std::max(window, std::chrono::seconds(row.short_until_s + 10));
    const auto settle = std::chrono::seconds(10);
    if (row.link_kbit && !PrivateNetwork()) {
        state.SkipWithError("a shaped link wants a network namespace of its own: bench/tunnix_live/shaped.sh");
        return;
    }
    const std::string root = MakeTempDir("loss");
    std::string clip_file, err;
    std::vector<int> refs;
    double clip_kbit_s = 0;
    std::vector<std::vector<uint8_t>> clip;
    const bool decode_judge = clip_kind >= kClipSetKind;  // the 1440p clip too
    if (root.empty() || !LossClip(root, clip_kind, &clip_file, &refs, &clip_kbit_s, &err,
                                  row.stream_kbit ? int(row.stream_kbit) * 1000 : kBitRate, &clip)) {
        state.SkipWithError(("clip: " + err).c_str());
        return;
    }
    if (decode_judge) {
        CamClipJudge check;
        if (!check.Load(clip, &err)) {
            state.SkipWithError(("clip decode: " + err).c_str());
            return;
        }
    }
    auto plan = [&](int seed) {
        char text[96];
        std::snprintf(text, sizeof text, "seed=%d,drop=%g,delay=%u,burst=%g", seed, row.drop, row.delay_ms, row.burst);
        return std::string(text);
    };

    peerlink::testkit::LocalDirectory dir;
    if (!dir.ok()) {
        state.SkipWithError("directory service did not start");
        return;
    }
    setenv("VELKO_PEERLINK_INIT", (dir.init_string() + ";name=" + kLossyViewer).c_str(), 1);
    setenv("PEERLINK_FAULTS", plan(1000 + seed_base).c_str(), 1);

    std::vector<std::unique_ptr<LossStream>> list;
    for (auto _ : state) {
        for (int i = 0; i < streams; ++i) {
            auto s = std::make_unique<LossStream>();
            s->id = peerlink::testkit::unique_id("LOSSCAM" + std::to_string(i));
            s->dir = root + "/cam" + std::to_string(i);
            s->judge = std::make_unique<live_loss::ChainJudge>(refs);
            s->keep_units = decode_judge;
            mkdir(s->dir.c_str(), 0700);
            Stream spawn;
            spawn.id = s->id;
            spawn.dir = s->dir;
            spawn.key_requests = decode_judge;
            // This client on the row's link, the clean viewer on a clean one.
            s->pid = SpawnCamera(spawn, clip_file, {},
                                 {"--viewer-faults", std::string(kLossyViewer) + ":" + plan(seed_base + i),
                                  "--viewer-faults", std::string(kCleanViewer) + ":-"},
                                 {"PEERLINK_FAULTS"});
            if (s->pid < 0) {
                state.SkipWithError("camsim did not start");
                break;
            }
            list.push_back(std::move(s));
        }
        const std::string app_dir = root + "/app";
        mkdir(app_dir.c_str(), 0700);
        P2pInitParam_S param{};
        param.type = 19;
        std::strcpy(param.account, "bench");
        P2pClientHandle app = nullptr;
        if (P2P_Client_SDK_Init(&param, "127.0.0.1", app_dir.c_str(), &app) != 0) {
            state.SkipWithError("client init failed");
            break;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int opened = 0;
        for (auto& s : list) {
            Stream probe;
            probe.id = s->id;
            probe.dir = s->dir;
            bool up = false;
            while (!up && std::chrono::steady_clock::now() < until) {
                up = CameraStart(probe) && P2P_Client_SDK_Connect_Peer(app, s->id.c_str()) == 0;
                if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            uint32_t count = 0;
            P2pStreamDescr_S descr[2];
            std::memset(descr, 0, sizeof descr);
            if (!up || P2P_Client_SDK_Get_StreamDescr(app, s->id.c_str(), &count, descr) != 0 || count < 1) continue;
            s->req = descr[0];
            s->start_us = CameraStart(probe);
            if (P2P_Client_SDK_Open_Stream(app, s->id.c_str(), &s->req, OnLossFrame, s.get(), nullptr, kPassword, 0) ==
                0) {
                s->open = true;
                ++opened;
            }
        }
        const uint64_t read_open = peerlink::testkit::traffic().packet_bytes_received;
        const auto opened_at = std::chrono::steady_clock::now();
        std::vector<std::string> camera_logs;
        for (auto& s : list) camera_logs.push_back(s->dir + "/p2plog.log");
        LevelWatch levels(camera_logs);
        if (row.link_kbit && !ShapeLinks(row.link_kbit, &err, row.queue_ms)) {
            state.SkipWithError(("shaping: " + err).c_str());
            break;
        }
        // The clean viewers (they may connect at any time: the cameras know
        // them by name).
        for (auto& s : list) {
            if (!s->open) continue;
            const std::string vdir = s->dir + "/clean";
            mkdir(vdir.c_str(), 0700);
            s->clean_file = vdir + "/counts.txt";
            s->clean_pid = Spawn({"/proc/self/exe", "--clean-viewer", s->id, vdir, s->clean_file}, vdir + "/stdout.txt",
                                 {"VELKO_PEERLINK_INIT=" + dir.init_string() + ";name=" + kCleanViewer},
                                 {"PEERLINK_FAULTS"});
        }
        std::this_thread::sleep_for(settle);

        for (auto& s : list) {
            std::lock_guard<std::mutex> lk(s->mu);
            s->measuring = true;
            s->measure_from = std::chrono::steady_clock::now();
        }
        const std::string load0 = LoadText();
        std::vector<double> cam0;
        for (auto& s : list) cam0.push_back(bench::ProcCpuSeconds(s->pid));
        const double self0 = bench::SelfCpuSeconds();
        const uint64_t read0 = peerlink::testkit::traffic().packet_bytes_received;
        const double first_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_at).count();
        std::vector<std::pair<uint64_t, uint64_t>> clean0;
        for (auto& s : list) clean0.push_back(CleanCounts(s->clean_file));
        const auto t0 = std::chrono::steady_clock::now();
        double back_s = -1;
        if (row.stall) {
            Stall(list, row.stall, row.stall_ms, opened_at + std::chrono::seconds(row.stall_at_s), root);
            back_s = WatchBack(list, t0 + window);
        } else if (row.wobble_s) {
            // The link changes its rate every wobble_s from the moment it was shaped.
            bool low = false;
            for (auto at = opened_at + std::chrono::seconds(row.wobble_s); at < t0 + window;
                 at += std::chrono::seconds(row.wobble_s)) {
                std::this_thread::sleep_until(at);
                low = !low;
                if (!ChangeRate(low ? row.wobble_kbit : row.link_kbit)) std::fprintf(stderr, "shaping: tc failed\n");
            }
            std::this_thread::sleep_until(t0 + window);
        } else if (row.resend_all) {
            AskForEverything(app, list, t0 + window);
        } else if (row.short_kbit) {
            // The link drops and recovers; then the pictures are watched.
            std::this_thread::sleep_until(opened_at + std::chrono::seconds(row.short_from_s));
            if (!ShapeLinks(row.short_kbit, &err, row.queue_ms)) std::fprintf(stderr, "shaping: %s\n", err.c_str());
            std::this_thread::sleep_until(opened_at + std::chrono::seconds(row.short_until_s));
            if (!ShapeLinks(row.link_kbit, &err, row.queue_ms)) std::fprintf(stderr, "shaping: %s\n", err.c_str());
            back_s = WatchBack(list, t0 + window);
        } else if (!row.heal_after_s) {
            std::this_thread::sleep_for(window);
        } else {
            back_s = HealAndWatch(list, opened_at + std::chrono::seconds(row.heal_after_s), t0 + window);
        }
        const uint64_t read1 = peerlink::testkit::traffic().packet_bytes_received;
        levels.Stop();
        const auto window_end = std::chrono::steady_clock::now();
        uint64_t clean_bytes = 0, clean_pictures = 0;
        int clean_viewers = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto c1 = CleanCounts(list[i]->clean_file);
            if (list[i]->clean_pid <= 0 || c1.second == 0) continue;
            clean_bytes += c1.first - clean0[i].first;
            clean_pictures += c1.second - clean0[i].second;
            ++clean_viewers;
        }
        const double self1 = bench::SelfCpuSeconds();
        double cam = 0;
        for (size_t i = 0; i < list.size(); ++i) cam += bench::ProcCpuSeconds(list[i]->pid) - cam0[i];
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const std::string load1 = LoadText();

        // Every stream stops measuring at once: judging by decoding takes
        // seconds a stream, and a stream still counting meanwhile would
        // count pictures past the window.
        std::vector<std::vector<std::pair<uint32_t, std::vector<uint8_t>>>> units(list.size());
        const auto end = std::chrono::steady_clock::now();
        for (size_t i = 0; i < list.size(); ++i) {
            std::lock_guard<std::mutex> lk(list[i]->mu);
            list[i]->measuring = false;
            list[i]->keep_units = false;
            units[i].swap(list[i]->units);
        }
        uint64_t pictures = 0, broken = 0, undecoded = 0;
        if (decode_judge) {
            // Every picture the client passed on since the stream began,
            // decoded in the order it came and compared with the clip's own
            // decode.
            for (size_t i = 0; i < list.size(); ++i) {
                uint64_t b = 0;
                JudgeByDecoding(clip, units[i], &b, &undecoded, i);
                std::vector<std::pair<uint32_t, std::vector<uint8_t>>>().swap(units[i]);
                std::lock_guard<std::mutex> lk(list[i]->mu);
                list[i]->broken += b;
            }
        }
        double worst = 1e9, freeze = 0;
        std::string each_stream;  // pictures/s of each stream
        for (auto& s : list) {
            std::lock_guard<std::mutex> lk(s->mu);
            pictures += s->pictures;
            broken += s->broken;
            if (!s->open) continue;
            worst = std::min(worst, double(s->pictures) / wall);
            each_stream += (each_stream.empty() ? "" : " ") + std::to_string(double(s->pictures) / wall).substr(0, 4);
            // The freeze at the window's end counts too.
            const auto since = s->pictures ? s->last_picture : s->measure_from;
            freeze = std::max({freeze, s->longest_freeze_s, std::chrono::duration<double>(end - since).count()});
        }
        std::vector<double> lags;
        int fastest = 0, clean_fastest = 0;
        double clean_oldest = 0;
        const auto ns_of = [](std::chrono::steady_clock::time_point t) {
            return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        };
        for (auto& s : list) {
            if (!s->open) continue;
            std::lock_guard<std::mutex> lk(s->mu);
            const LagFigures lf = LagOf(*s, ns_of(s->measure_from), ns_of(window_end));
            lags.insert(lags.end(), lf.lag_ms.begin(), lf.lag_ms.end());
            fastest = std::max(fastest, lf.fastest_second);
            clean_fastest = std::max(clean_fastest, lf.clean_fastest_second);
            clean_oldest = std::max(clean_oldest, lf.clean_oldest_ms);
        }
        std::sort(lags.begin(), lags.end());
        auto lag_at = [&](double q) { return lags.empty() ? -1.0 : lags[std::min(lags.size() - 1, size_t(q * double(lags.size())))]; };
        for (auto& s : list)
            if (s->open) P2P_Client_SDK_Close_Stream(app, s->id.c_str(), &s->req);
        P2P_Client_SDK_UnInit(app);
        // Packets of corrected frames the client could not place (its log
        // tells each frame once).
        uint64_t refused = 0;
        {
            std::ifstream log(app_dir + "/p2plog.log");
            std::string line;
            while (std::getline(log, line))
                if (line.find("refused") != std::string::npos || line.find("other repair parameters") != std::string::npos)
                    ++refused;
        }
        for (auto& s : list)
            if (s->clean_pid > 0) kill(s->clean_pid, SIGTERM);
        for (auto& s : list) {
            if (s->clean_pid <= 0) continue;
            waitpid(s->clean_pid, nullptr, 0);
            s->clean_pid = -1;
        }
        for (auto& s : list) kill(s->pid, SIGTERM);
        for (auto& s : list) {
            waitpid(s->pid, nullptr, 0);
            s->pid = -1;
        }
        // The oldest media the cameras sent (this viewer's and any), and the
        // oldest picture shown here while measuring.
        double oldest_to_viewer = -1, oldest_any = -1, oldest_shown = 0;
        for (auto& s : list) {
            const auto sent = OldestSent(s->dir);
            oldest_to_viewer = std::max(oldest_to_viewer, sent.first);
            oldest_any = std::max(oldest_any, sent.second);
            std::lock_guard<std::mutex> lk(s->mu);
            oldest_shown = std::max(oldest_shown, s->oldest_shown_ms);
        }
        uint64_t backwards = 0, split_stamps = 0;
        for (auto& s : list) {
            std::lock_guard<std::mutex> lk(s->mu);
            backwards += s->backwards;
            split_stamps += s->split_stamps;
        }
        {
            // The callbacks have stopped: the streams are closed.
            const int window_from = int(std::chrono::duration<double>(t0 - opened_at).count() + 0.5);
            PrintTimeline(list, levels, opened_at, window_end, window_from, row.name);
        }
        {
            // The clean viewer's level: it should see the whole stream.
            std::string text;
            for (size_t i = 0; i < list.size(); ++i) {
                if (!list[i]->open) continue;
                const auto start = levels.CleanAbove0(i, opened_at, t0), in = levels.CleanAbove0(i, t0, window_end);
                char one[96];
                std::snprintf(one, sizeof one, "%scam%zu %d/%.1f s, %d/%.1f s", text.empty() ? "" : " | ", i,
                              start.first, start.second, in.first, in.second);
                text += one;
            }
            std::fprintf(stderr,
                         "tunnix_live clean levels | %-12s | the clean viewer's highest level/seconds above level 0, "
                         "before the window, in it: %s\n",
                         row.name, text.c_str());
        }
        if (EnvInt("TUNNIX_LIVE_KEEP", 0)) levels.WriteStamped(opened_at);
        const std::vector<std::string> spans = levels.Spans(t0, window_end);
        const int widest_swing = levels.WidestSwing(t0, window_end);

        const double stream_s = wall * double(opened ? opened : 1);
        // What the cameras sent: what arrived here, over the share the loss let through.
        const double wire = double(read1 - read0) / (1.0 - row.drop) / stream_s;
        const double first_wire = double(read0 - read_open) / (1.0 - row.drop) / (first_s * double(opened ? opened : 1));
        const double clean_s = wall * double(clean_viewers ? clean_viewers : 1);
        const double clean_wire = double(clean_bytes) / clean_s;
        if (row.drop == 0 && row.delay_ms == 0 && !row.stall && !row.resend_all && !row.wobble_s) {
            g_lossFreeWireBytes[clip_kind] = wire;
            g_lossFreeCleanBytes[clip_kind] = clean_wire;
            g_lossFreeFirstBytes[clip_kind] = first_wire;
        }
        const double first_ratio =
            g_lossFreeFirstBytes[clip_kind] > 0 ? first_wire / g_lossFreeFirstBytes[clip_kind] : 0;
        const double wire_ratio = g_lossFreeWireBytes[clip_kind] > 0 ? wire / g_lossFreeWireBytes[clip_kind] : 0;
        const double clean_ratio =
            g_lossFreeCleanBytes[clip_kind] > 0 ? clean_wire / g_lossFreeCleanBytes[clip_kind] : 0;
        state.counters["refused_fec_log_lines"] = double(refused);
        state.counters["clean_viewers"] = clean_viewers;
        state.counters["clean_pictures_per_stream_s"] = double(clean_pictures) / clean_s;
        state.counters["clean_wire_kbit_per_stream_s"] = clean_wire * 8 / 1000;
        state.counters["clean_wire_over_loss_free"] = clean_ratio;
        state.counters["streams"] = opened;
        state.counters["clip_kbit_s"] = clip_kbit_s;
        state.counters["pictures_per_stream_s"] = double(pictures) / stream_s;
        state.counters["worst_stream_pictures_s"] = opened ? worst : 0;
        state.counters["broken_pictures"] = double(broken);
        state.counters["judged_by_decoding"] = decode_judge ? 1 : 0;
        state.counters["undecoded_pictures"] = double(undecoded);
        state.counters["camera_cpu_ms_per_stream_s"] = 1000.0 * cam / stream_s;
        state.counters["client_cpu_ms_per_stream_s"] = 1000.0 * (self1 - self0) / stream_s;
        state.counters["wire_kbit_per_stream_s"] = wire * 8 / 1000;
        state.counters["wire_over_loss_free"] = wire_ratio;
        state.counters["first_10s_wire_over_loss_free"] = first_ratio;
        state.counters["longest_freeze_s"] = freeze;
        state.counters["lag_p50_ms"] = lag_at(0.5);
        state.counters["lag_p95_ms"] = lag_at(0.95);
        state.counters["lag_max_ms"] = lags.empty() ? -1.0 : lags.back();
        state.counters["lag_pictures"] = double(lags.size());
        state.counters["fastest_second_pictures"] = fastest;
        std::fprintf(stderr,
                     "tunnix_live lag  | %-16s | %-12s | lag behind the clean viewer p50 %6.0f ms, p95 %6.0f ms, max %6.0f ms "
                     "(%zu pictures both showed) | most pictures in one second %d | longest freeze %4.1f s | %5.1f pictures/s "
                     "| wire %6.0f kbit/s | clean %5.1f pictures/s | load %s .. %s\n",
                     LossClipName(clip_kind).c_str(), row.name, lag_at(0.5), lag_at(0.95), lags.empty() ? -1.0 : lags.back(),
                     lags.size(), fastest, freeze, double(pictures) / stream_s, wire * 8 / 1000,
                     double(clean_pictures) / clean_s, load0.c_str(), load1.c_str());
        auto times = [](double r) { return r > 0 ? " (" + std::to_string(r).substr(0, 4) + "x)" : std::string(); };
        std::fprintf(stderr,
                     "tunnix_live loss | %-16s | %-12s | seeds %d.. | %d streams | %llu refused | %5.1f pictures/s (worst %4.1f) | longest freeze "
                     "%4.1f s | %llu broken%s | camera CPU %5.1f ms/s | client CPU %5.1f ms/s | wire %6.0f kbit/s%s, "
                     "first 10 s%s | clean viewer beside: %5.1f pictures/s, wire %6.0f kbit/s%s | load %s .. %s\n",
                     LossClipName(clip_kind).c_str(), row.name, seed_base, opened, static_cast<unsigned long long>(refused),
                     double(pictures) / stream_s, opened ? worst : 0.0, freeze,
                     static_cast<unsigned long long>(broken),
                     decode_judge ? (" (decoded; " + std::to_string(undecoded) + " undecoded)").c_str() : "",
                     1000.0 * cam / stream_s,
                     1000.0 * (self1 - self0) / stream_s, wire * 8 / 1000, times(wire_ratio).c_str(),
                     times(first_ratio).c_str(),
                     double(clean_pictures) / clean_s, clean_wire * 8 / 1000, times(clean_ratio).c_str(), load0.c_str(),
                     load1.c_str());
        state.counters["oldest_sent_to_viewer_ms"] = oldest_to_viewer;
        state.counters["oldest_sent_any_ms"] = oldest_any;
        state.counters["oldest_shown_ms"] = oldest_shown;
        state.counters["clean_oldest_shown_ms"] = clean_oldest;
        state.counters["clean_fastest_second_pictures"] = clean_fastest;
        state.counters["widest_level_swing_10s"] = widest_swing;
        std::fprintf(stderr,
                     "tunnix_live age  | %-16s | %-12s | oldest media the cameras sent: to this viewer %s, to any %s "
                     "(the send threads' own count) | oldest picture shown here %5.0f ms after its input | %llu "
                     "pictures older than the one before them, %llu new time stamps within a picture | the clean viewer: oldest picture %5.0f ms after its "
                     "input, most pictures in one second %d\n",
                     LossClipName(clip_kind).c_str(), row.name,
                     oldest_to_viewer < 0 ? "(not logged)" : (std::to_string(int(oldest_to_viewer)) + " ms").c_str(),
                     oldest_any < 0 ? "(not logged)" : (std::to_string(int(oldest_any)) + " ms").c_str(), oldest_shown,
                     static_cast<unsigned long long>(backwards), static_cast<unsigned long long>(split_stamps), clean_oldest,
                     clean_fastest);
        std::fprintf(stderr, "tunnix_live streams | %-16s | %-12s | pictures/s of each stream: %s\n",
                     LossClipName(clip_kind).c_str(), row.name, each_stream.c_str());
        state.counters["pictures_going_back"] = double(backwards);
        state.counters["time_stamps_within_a_picture"] = double(split_stamps);
        std::string span_text;
        for (size_t i = 0; i < spans.size(); ++i)
            span_text += (i ? " | " : "") + std::to_string(10 * i) + "s: " + spans[i];
        std::fprintf(stderr,
                     "tunnix_live levels | %-16s | %-12s | per 10 s, each camera's level for this viewer low-high/changes: "
                     "%s | widest swing %d\n",
                     LossClipName(clip_kind).c_str(), row.name, span_text.c_str(), widest_swing);
        if (row.resend_all) {
            // The stream's rate on the wire: what the clean viewer beside it took in.
            const double ratio = clean_wire > 0 ? wire / clean_wire : 0;
            state.counters["wire_over_stream"] = ratio;
            std::fprintf(stderr,
                         "tunnix_live resend | %-12s | the cameras sent this viewer %6.0f kbit/s a stream, the clean "
                         "viewer %6.0f kbit/s (the clip %6.0f kbit/s): %.2fx\n",
                         row.name, wire * 8 / 1000, clean_wire * 8 / 1000, clip_kbit_s, ratio);
        }
        if (row.stall) {
            state.counters["seconds_back_to_25"] = back_s;
            std::fprintf(stderr, "tunnix_live loss | %-12s | after the stall: 25 pictures/s again after %s\n", row.name,
                         back_s < 0 ? "(not within the window)" : (std::to_string(back_s).substr(0, 5) + " s").c_str());
        }
        if (row.short_kbit) {
            state.counters["seconds_back_to_25"] = back_s;
            std::fprintf(stderr, "tunnix_live loss | %-12s | link back to %u kbit/s: 25 pictures/s again after %s\n",
                         row.name, row.link_kbit,
                         back_s < 0 ? "(not within the window)" : (std::to_string(back_s).substr(0, 5) + " s").c_str());
        }
        if (row.heal_after_s) {
            state.counters["seconds_back_to_25"] = back_s;
            std::fprintf(stderr, "tunnix_live loss | %-12s | loss ended after %u s: 25 pictures/s again after %s\n",
                         row.name, row.heal_after_s,
                         back_s < 0 ? "(not within the window)" : (std::to_string(back_s).substr(0, 5) + " s").c_str());
        }
    }
    for (auto& s : list) {
        if (s->clean_pid > 0) {
            kill(s->clean_pid, SIGKILL);
            waitpid(s->clean_pid, nullptr, 0);
        }
        if (s->pid <= 0) continue;
        kill(s->pid, SIGKILL);
        waitpid(s->pid, nullptr, 0);
    }
    unsetenv("PEERLINK_FAULTS");
    // TUNNIX_LIVE_KEEP=1 keeps the row's folder (the viewer's and the
    // cameras' logs, and each picture this viewer showed while measuring:
    // camN/shown.txt, "time stamp, ns" lines) for a look afterwards.
    if (EnvInt("TUNNIX_LIVE_KEEP", 0)) {
        for (auto& s : list) {
            std::ofstream f(s->dir + "/shown.txt");
            std::lock_guard<std::mutex> lk(s->mu);
            for (const auto& p : s->shown) f << p.first << " " << p.second << "\n";
        }
        std::fprintf(stderr, "tunnix_live: the row's logs are kept in %s\n", root.c_str());
        return;
    }
    const std::string rm = "rm -rf '" + root + "'";
    (void)system(rm.c_str());
}
// Each row once; the rows from 20 % on (where repair meets its limit) three
// times, with other seeds.
void LossRows(benchmark::internal::Benchmark* b) {
    for (int row = 0; row < kLossRowCount; ++row) {
        const LossRow& r = kLossRows[row];
        const int seeds = r.drop >= 0.2 && !r.heal_after_s ? 3 : 1;
        for (int clip = 0; clip < 2; ++clip)
            for (int seed = 0; seed < seeds; ++seed) b->Args({row, seed, clip});
        // The clip set at 0, 1, 5, 10, 20 and 30 %, judged by decoding.
        if (r.delay_ms == 0 && !r.link_kbit && !r.heal_after_s &&
            (r.drop == 0 || r.drop == 0.01 || r.drop == 0.05 || r.drop == 0.10 || r.drop == 0.20 || r.drop == 0.30 ||
             r.burst > 0))
            for (size_t clip = 0; clip < camsim_clip_set().size(); ++clip)
                b->Args({row, 0, kClipSetKind + int(clip)});
        if (r.drop == 0 && r.delay_ms == 0 && !r.link_kbit && !r.heal_after_s && !r.stall && !r.resend_all) {
            for (int clip = 2; clip < 4; ++clip) b->Args({row, 0, clip});
            b->Args({row, 0, kClip1440});
        }
    }
}
BENCHMARK(BM_LiveLoss)->Apply(LossRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The loss table's clean viewers are this program again.
    if (argc == 5 && std::strcmp(argv[1], "--clean-viewer") == 0) return CleanViewer(argv[2], argv[3], argv[4]);
    benchmark::Initialize(&argc, argv);
    return bench::RunCheckedBenchmarks(argc, argv);
}
