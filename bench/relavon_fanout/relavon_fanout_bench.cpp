// 64 relay clients on loopback, each subscribed to one of 8 camera streams
// (8 clients per stream), beside the same load fanned out by GStreamer's
// RTSP server itself.
//
// The cameras: one GStreamer RTSP test server (640x360, 25 frames/s, x264,
// A-law audio; its media shared by all sessions) and eight ONVIF test device
// processes that hand out its stream and answer discovery. The relay server
// runs in its own process (relay_host --server), found by the clients
// through their device list.
//
// For each side, first with 8 consumers (one per stream), then with 64, over
// a 10 s window after a 3 s warm-up:
//   - CPU of the fan-out process (relay_host; the GStreamer server) in % of
//     one core, per client, and per client added from 8 to 64;
//   - its resident memory, the growth per added client, and (the relay) per
//     open camera stream;
//   - latency of each video unit at each consumer against the same unit's
//     arrival on one direct RTSP session held by this process for reference
//     (p50, p99, max): the relay's added latency, and GStreamer's own spread.
// And the comparison: the relay's CPU with 64 clients against GStreamer's
// with 64 direct sessions, once for the relay process alone and once with
// the upstream sessions the relay itself needs (GStreamer's CPU for the
// relay's 8 sessions, measured in the same window) added to it.
//
// Each side must have done its work: a run in which some consumer received
// fewer than 90 % of the units the reference session received in the same
// window fails, and the program exits non-zero (as it does for every error).
//
//   cmake -S . -B build -DVELKO_BUILD_BENCH=ON && cmake --build build -j3
//   build/bin/relavon_fanout_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../bench_proc.h"
#include "RTSP_Stream_SDK.h"
#include "RelayClient.h"
#include "RtspTestServer.h"

namespace {

constexpr int kCameras = 8;
constexpr int kClients = 64;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kWindow = std::chrono::seconds(10);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Names one video unit by its RTP time stamp and its bytes: every session of
// the shared media carries the same units with the same time stamps (bytes
// alone repeat: a still picture's units come again after frame_num wraps).
uint64_t UnitHash(uint32_t timestamp, const uint8_t* p, size_t n) {
  uint64_t h = (1469598103934665603ull ^ n) + 0x9E3779B97F4A7C15ull * timestamp;
  auto mix = [&](const uint8_t* q, size_t m) {
    for (size_t i = 0; i < m; ++i) h = (h ^ q[i]) * 1099511628211ull;
  };
  mix(p, std::min<size_t>(n, 256));
  if (n > 320) mix(p + n - 64, 64);
  return h;
}

std::atomic<bool> g_measuring{false};
// Set when a check or a step of the run failed: the exit status says so.
std::atomic<bool> g_failed{false};
// Video units the reference session received (what every consumer should get).
std::atomic<int64_t> g_ref_units{0};

void Fail(benchmark::State& state, const std::string& why) {
  std::fprintf(stderr, "relavon_fanout_bench: %s\n", why.c_str());
  g_failed = true;
  state.SkipWithError(why.c_str());
}

// Arrival times of units on the reference session.
std::mutex g_ref_mu;
std::unordered_map<uint64_t, int64_t> g_ref;

// One consumer: the arrivals of its units during the window.
struct Consumer {
  std::mutex mu;
  std::vector<std::pair<uint64_t, int64_t>> arrivals;
  std::atomic<int64_t> units{0};
  void Arrived(uint32_t timestamp, const uint8_t* data, size_t len) {
    units.fetch_add(1, std::memory_order_relaxed);
    if (!g_measuring.load(std::memory_order_relaxed)) return;
    int64_t t = NowNs();
    uint64_t h = UnitHash(timestamp, data, len);
    std::lock_guard<std::mutex> lock(mu);
    arrivals.emplace_back(h, t);
  }
};

int STDCALL OnReference(int, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t* data,
                        int len, void*) {
  if (media != RTSP_MEDIA_VIDEO) return 0;
  g_ref_units.fetch_add(1, std::memory_order_relaxed);
  if (!g_measuring.load(std::memory_order_relaxed)) return 0;
  int64_t t = NowNs();
  uint64_t h = UnitHash(info->timestamp, data, static_cast<size_t>(len));
  std::lock_guard<std::mutex> lock(g_ref_mu);
  g_ref.emplace(h, t);
  return 0;
}

int STDCALL OnDirect(int, const LiveStreamId*, const StreamFrameInfo* info, int media, const uint8_t* data, int len,
                     void* user) {
  if (media == RTSP_MEDIA_VIDEO) {
    static_cast<Consumer*>(user)->Arrived(info->timestamp, data, static_cast<size_t>(len));
  }
  return 0;
}

int STDCALL OnRelayed(const tag_StreamRespInfo_S* f, int, const void*, void* user) {
  if (f->media == 0) static_cast<Consumer*>(user)->Arrived(f->timestamp, reinterpret_cast<const uint8_t*>(f + 1), f->len);
  return 0;
}

// A child process whose first output line is read.
struct Child {
  pid_t pid = -1;
  std::string line;
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char buf[512] = "";
    bool ok = f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr;
    if (f != nullptr) std::fclose(f);
    line = buf;
    return ok;
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { Stop(); }
};

struct Load {
  double cpu_pct = 0;  // of one core
  double rss_mb = 0;
  double units_per_consumer_s = 0;
  double least_units_per_s = 0;  // of the consumer that received the fewest
  double reference_units_per_s = 0;  // of the reference session, in the same window
};

// The share of the reference session's units a consumer must at least
// receive to count as served (the windows' edges differ by a frame or two).
constexpr double kServedShare = 0.9;

// Measures `pid` over the window while the consumers run.
Load Measure(pid_t pid, const std::vector<Consumer*>& consumers) {
  std::this_thread::sleep_for(kWarmUp);
  for (Consumer* c : consumers) c->units = 0;
  const int64_t ref0 = g_ref_units.load();
  const double cpu0 = bench::ProcCpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double cpu1 = bench::ProcCpuSeconds(pid);
  const int64_t ref1 = g_ref_units.load();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Load l;
  l.cpu_pct = 100.0 * (cpu1 - cpu0) / wall;
  l.rss_mb = bench::ProcRssMb(pid);
  int64_t units = 0;
  l.least_units_per_s = 1e9;
  for (Consumer* c : consumers) {
    units += c->units;
    l.least_units_per_s = std::min(l.least_units_per_s, double(c->units) / wall);
  }
  l.units_per_consumer_s = double(units) / (wall * double(consumers.size()));
  l.reference_units_per_s = double(ref1 - ref0) / wall;
  return l;
}

// Latencies (ms) of the consumers' units against the reference session.
std::vector<double> Latencies(const std::vector<Consumer*>& consumers) {
  std::vector<double> out;
  std::lock_guard<std::mutex> ref_lock(g_ref_mu);
  for (Consumer* c : consumers) {
    std::lock_guard<std::mutex> lock(c->mu);
    for (const auto& a : c->arrivals) {
      auto it = g_ref.find(a.first);
      if (it != g_ref.end()) out.push_back(double(a.second - it->second) / 1e6);
    }
    c->arrivals.clear();
  }
  std::sort(out.begin(), out.end());
  return out;
}

double Pct(const std::vector<double>& v, double q) { return v.empty() ? 0.0 : v[size_t(q * double(v.size() - 1))]; }

void ClearArrivals() {
  std::lock_guard<std::mutex> lock(g_ref_mu);
  g_ref.clear();
}

void BM_RelayFanout64(benchmark::State& state) {
  RtspTestServer rtsp;
  RtspTestServer::Options ro;
  ro.width = 640;
  ro.height = 360;
  ro.fps = 25;
  if (!rtsp.Start(ro)) {
    Fail(state, "RTSP test server: " + rtsp.error());
    return;
  }
  std::vector<std::unique_ptr<Child>> devices;
  std::vector<std::string> urls;
  std::string targets;
  for (int i = 0; i < kCameras; ++i) {
    auto d = std::make_unique<Child>();
    char url[256] = "";
    int port = 0;
    if (!d->Start({ONVIF_TEST_DEVICE_PATH, "--bind", "127.0.0.1", "--port", "0", "--stream-uri", rtsp.url(),
                   "--discovery-port", "0"}) ||
        std::sscanf(d->line.c_str(), "ONVIF_TEST_DEVICE port=%*d url=%255s discovery=%d", url, &port) != 2) {
      Fail(state, "ONVIF test device did not start");
      return;
    }
    urls.push_back(url);
    targets += (targets.empty() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(port);
    devices.push_back(std::move(d));
  }
  Child host;
  unsigned relay_port = 0;
  if (!host.Start({RELAY_HOST_PATH, "--server", "--bind", "127.0.0.1", "--port", "0"},
                  {"VELKO_DISCOVERY_TARGET=" + targets, "VELKO_DISCOVERY_WINDOW_MS=300", "VELKO_RELAY_PROBE_MS=1000",
                   // 64 clients hold two connections each, all from this host.
                   "VELKO_RELAY_MAX_CONNECTIONS=" + std::to_string(2 * kClients + 2),
                   "VELKO_RELAY_MAX_PER_ADDRESS=" + std::to_string(2 * kClients + 2)}) ||
      std::sscanf(host.line.c_str(), "RELAY_HOST port=%u", &relay_port) != 1) {
    Fail(state, "relay_host did not start");
    return;
  }

  RTSP_Stream_SDKInit();
  // The reference: one direct session, the earliest any consumer can see a unit.
  LiveStreamId ref{};
  std::snprintf(ref.szDevId, sizeof ref.szDevId, "reference");
  ref.trackId = 1;
  std::snprintf(ref.url, sizeof ref.url, "%s", rtsp.url().c_str());
  int ref_handle = 0;
  if (RTSP_OpenLiveSteam(&ref, &OnReference, nullptr, &ref_handle) != 0) {
    Fail(state, "reference session failed");
    return;
  }
  if (RTSP_StartLiveSteam(ref_handle) != 0) {
    RTSP_StopLiveSteam(ref_handle);
    RTSP_CloseLiveSteam(ref_handle, &OnReference);
    Fail(state, "reference session failed");
    return;
  }
  int direct_retries = 0;  // direct sessions that had to be opened again

  for (auto _ : state) {
    // ---- The relay -------------------------------------------------------
    std::vector<std::unique_ptr<Consumer>> relayed(kClients);
    std::vector<std::unique_ptr<relay::CClient>> clients(kClients);
    struct Listed {
      std::mutex mu;
      std::map<std::string, std::string> ip_by_url;
    } listed;
    auto start_client = [&](int i) {
      relayed[i] = std::make_unique<Consumer>();
      clients[i] = std::make_unique<relay::CClient>();
      clients[i]->SetStreamCallBack(&OnRelayed, relayed[i].get());
      if (clients[i]->Init("127.0.0.1", static_cast<int>(relay_port)) != 0) return false;
      tag_StreamReqInfo_S r{};
      r.cmd = 1;
      int cam = i % kCameras;
      std::snprintf(r.key, sizeof r.key, "camera-%d", cam);
      {
        std::lock_guard<std::mutex> lock(listed.mu);
        std::snprintf(r.ip, sizeof r.ip, "%s", listed.ip_by_url[urls[cam]].c_str());
      }
      std::snprintf(r.url, sizeof r.url, "%s", urls[cam].c_str());
      r.port = 554;
      r.trackId = 1;
      tag_StreamSigRespInfo_S reply{};
      return clients[i]->StreamRequest(&r, 30000, &reply) == 0 && reply.result == 0;
    };
    // Client 0 waits for the device list to hold every camera.
    {
      relayed[0] = std::make_unique<Consumer>();
      clients[0] = std::make_unique<relay::CClient>();
      clients[0]->SetDevlistCallBack(
          [](int count, const tag_DevListInfo_s* records, void* user) -> int {
            auto* l = static_cast<Listed*>(user);
            std::lock_guard<std::mutex> lock(l->mu);
            for (int i = 0; i < count; ++i) {
              if (records[i].online) l->ip_by_url[records[i].szAddr] = records[i].szIp;
            }
            return 0;
          },
          &listed);
      if (clients[0]->Init("127.0.0.1", static_cast<int>(relay_port)) != 0 || clients[0]->DevlistRequest(10000) != 0) {
        Fail(state, "relay client 0 failed");
        break;
      }
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(listed.mu);
          if (listed.ip_by_url.size() >= size_t(kCameras)) break;
        }
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      clients[0]->UnInit();
      clients[0].reset();
    }
    const double rss_no_stream = bench::ProcRssMb(host.pid);
    bool ok = true;
    for (int i = 0; i < kCameras && ok; ++i) ok = start_client(i);
    if (!ok) {
      Fail(state, "relay stream request failed");
      break;
    }
    std::vector<Consumer*> eight;
    for (int i = 0; i < kCameras; ++i) eight.push_back(relayed[i].get());
    const Load relay8 = Measure(host.pid, eight);
    for (int i = kCameras; i < kClients && ok; ++i) ok = start_client(i);
    if (!ok) {
      Fail(state, "relay stream request failed");
      break;
    }
    std::vector<Consumer*> all;
    for (auto& c : relayed) all.push_back(c.get());
    ClearArrivals();
    for (Consumer* c : all) {
      std::lock_guard<std::mutex> lock(c->mu);
      c->arrivals.clear();
    }
    g_measuring = true;
    const double gst_before = bench::ProcCpuSeconds(rtsp.pid());
    const auto gst_t0 = std::chrono::steady_clock::now();
    const Load relay64 = Measure(host.pid, all);
    const double gst_during_relay =
        100.0 * (bench::ProcCpuSeconds(rtsp.pid()) - gst_before) /
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gst_t0).count();
    g_measuring = false;
    const std::vector<double> relay_lat = Latencies(all);
    for (auto& c : clients) {
      if (c) c->UnInit();
    }
    clients.clear();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the relay closes its sessions

    // ---- GStreamer's own fan-out -----------------------------------------
    std::vector<std::unique_ptr<Consumer>> direct(kClients);
    // Every session opened (started or not) is closed before its consumer
    // goes, and only consumers of sessions that run are measured.
    std::vector<int> handles;
    auto close_direct = [&] {
      for (int h : handles) {
        RTSP_StopLiveSteam(h);
        RTSP_CloseLiveSteam(h, &OnDirect);
      }
      handles.clear();
    };
    auto open_direct = [&](int i) {
      direct[i] = std::make_unique<Consumer>();
      LiveStreamId id{};
      std::snprintf(id.szDevId, sizeof id.szDevId, "direct-%d", i);
      id.trackId = 1;
      std::snprintf(id.url, sizeof id.url, "%s", rtsp.url().c_str());
      // On a loaded machine an open may time out: tried three times, each
      // retry counted and told.
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
          ++direct_retries;
          std::fprintf(stderr, "relavon_fanout_bench: direct session %d failed to open; tried again\n", i);
        }
        int h = 0;
        if (RTSP_OpenLiveSteam(&id, &OnDirect, direct[i].get(), &h) != 0) continue;
        if (RTSP_StartLiveSteam(h) == 0) {
          handles.push_back(h);
          return true;
        }
        RTSP_StopLiveSteam(h);
        RTSP_CloseLiveSteam(h, &OnDirect);
      }
      return false;
    };
    for (int i = 0; i < kCameras && ok; ++i) ok = open_direct(i);
    if (!ok) {
      close_direct();
      Fail(state, "direct session failed");
      break;
    }
    std::vector<Consumer*> d8;
    for (int i = 0; i < kCameras; ++i) d8.push_back(direct[i].get());
    const Load gst8 = Measure(rtsp.pid(), d8);
    for (int i = kCameras; i < kClients && ok; ++i) ok = open_direct(i);
    if (!ok) {
      close_direct();
      Fail(state, "direct session failed");
      break;
    }
    std::vector<Consumer*> d64;
    for (auto& c : direct) d64.push_back(c.get());
    ClearArrivals();
    for (Consumer* c : d64) {
      std::lock_guard<std::mutex> lock(c->mu);
      c->arrivals.clear();
    }
    g_measuring = true;
    const Load gst64 = Measure(rtsp.pid(), d64);
    g_measuring = false;
    const std::vector<double> gst_lat = Latencies(d64);
    close_direct();
    for (const auto& side : {std::make_pair("relay, 8 clients", relay8), std::make_pair("relay, 64 clients", relay64),
                             std::make_pair("GStreamer, 8 sessions", gst8),
                             std::make_pair("GStreamer, 64 sessions", gst64)}) {
      const double should = kServedShare * side.second.reference_units_per_s;
      if (side.second.reference_units_per_s <= 0 || side.second.least_units_per_s < should) {
        char why[200];
        std::snprintf(why, sizeof why, "%s: a consumer received %.1f units/s, the reference session %.1f",
                      side.first, side.second.least_units_per_s, side.second.reference_units_per_s);
        Fail(state, why);
      }
    }

    const double added = double(kClients - kCameras);
    state.counters["relay_cpu_pct_8"] = relay8.cpu_pct;
    state.counters["relay_cpu_pct_64"] = relay64.cpu_pct;
    state.counters["relay_cpu_pct_per_client"] = relay64.cpu_pct / kClients;
    state.counters["relay_cpu_pct_per_added_client"] = (relay64.cpu_pct - relay8.cpu_pct) / added;
    state.counters["relay_rss_mb_8"] = relay8.rss_mb;
    state.counters["relay_rss_mb_64"] = relay64.rss_mb;
    state.counters["relay_rss_kb_per_added_client"] = 1024.0 * (relay64.rss_mb - relay8.rss_mb) / added;
    state.counters["relay_rss_mb_no_stream"] = rss_no_stream;
    state.counters["relay_rss_mb_per_open_stream"] = (relay8.rss_mb - rss_no_stream) / kCameras;
    state.counters["relay_latency_p50_ms"] = Pct(relay_lat, 0.50);
    state.counters["relay_latency_p99_ms"] = Pct(relay_lat, 0.99);
    state.counters["relay_latency_max_ms"] = relay_lat.empty() ? 0 : relay_lat.back();
    state.counters["relay_units_per_client_s"] = relay64.units_per_consumer_s;
    state.counters["gst_cpu_pct_under_relay"] = gst_during_relay;
    // Relay against direct: the relay process alone, and with the upstream
    // sessions it needs (served by GStreamer while the relay ran).
    state.counters["relay_to_direct_cpu"] = gst64.cpu_pct > 0 ? relay64.cpu_pct / gst64.cpu_pct : 0;
    state.counters["relay_with_upstream_to_direct_cpu"] =
        gst64.cpu_pct > 0 ? (relay64.cpu_pct + gst_during_relay) / gst64.cpu_pct : 0;
    state.counters["relay_least_units_per_client_s"] = relay64.least_units_per_s;
    state.counters["reference_units_s"] = relay64.reference_units_per_s;
    state.counters["gst_least_units_per_client_s"] = gst64.least_units_per_s;
    state.counters["gst_cpu_pct_8"] = gst8.cpu_pct;
    state.counters["gst_cpu_pct_64"] = gst64.cpu_pct;
    state.counters["gst_cpu_pct_per_added_client"] = (gst64.cpu_pct - gst8.cpu_pct) / added;
    state.counters["gst_rss_kb_per_added_client"] = 1024.0 * (gst64.rss_mb - gst8.rss_mb) / added;
    state.counters["gst_latency_p50_ms"] = Pct(gst_lat, 0.50);
    state.counters["gst_latency_p99_ms"] = Pct(gst_lat, 0.99);
    state.counters["gst_latency_max_ms"] = gst_lat.empty() ? 0 : gst_lat.back();
    state.counters["gst_units_per_client_s"] = gst64.units_per_consumer_s;
    state.counters["relay_latency_samples"] = double(relay_lat.size());
    state.counters["direct_open_retries"] = direct_retries;
    state.counters["gst_latency_samples"] = double(gst_lat.size());
  }
  RTSP_StopLiveSteam(ref_handle);
  RTSP_CloseLiveSteam(ref_handle, &OnReference);
}
BENCHMARK(BM_RelayFanout64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
