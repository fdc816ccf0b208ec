// 25 recorders writing 2 Mbit/s each (25 frames a second, an SPS, PPS and
// IDR group every 2 s, 16-bit PCM audio every 20 ms) into one record folder
// on one disk, paced in real time, for MEDIA_BENCH_SECONDS (default 10).
//
// Reports the process's CPU time as a share of one core, the syncs (count,
// per second, mean and longest fdatasync, their share of the wall time per
// recorder) and how long a write call took (p99, longest; a write that
// syncs includes the sync). Two baselines: the same load written with plain
// write() calls into plain files (no records, no syncs), and the paced
// threads alone (no writes): the store's own cost is its CPU above them.
//
// The folder is MEDIA_BENCH_DIR, else a new one under /var/tmp (a real disk,
// not a memory file system).
//
//   bash scripts/bench.sh media_store_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "../bench_proc.h"
#include "media.h"
#include "media_testing.h"

namespace {

constexpr int kRecorders = 25;
constexpr int kFps = 25;
constexpr int kGop = 50;
constexpr size_t kIdrBytes = 60000;
constexpr size_t kPBytes = (250000 / kFps * kGop - kIdrBytes) / (kGop - 1);  // 2 Mbit/s in all
constexpr size_t kAudioBytes = 320;                                          // 20 ms of 8 kHz PCM

int Seconds() {
  const char* s = std::getenv("MEDIA_BENCH_SECONDS");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 10;
}

std::string MakeFolder() {
  const char* env = std::getenv("MEDIA_BENCH_DIR");
  std::string base = env && *env ? env : "/var/tmp";
  std::string tmpl = base + "/media_bench.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

struct Load {
  std::vector<uint8_t> sps = std::vector<uint8_t>(20, 0x67), pps = std::vector<uint8_t>(6, 0x68);
  std::vector<uint8_t> idr = std::vector<uint8_t>(kIdrBytes, 0x65), p = std::vector<uint8_t>(kPBytes, 0x41);
  std::vector<uint8_t> audio = std::vector<uint8_t>(kAudioBytes, 0x11);
};

// One recorder's frames for `seconds`, each at its due time; write(type,
// data, size) stores one. Returns the duration of every write call in us.
template <class Write>
std::vector<double> Record(const Load& load, int seconds, int phaseMs, Write write) {
  using clock = std::chrono::steady_clock;
  std::vector<double> durations;
  const auto start = clock::now() + std::chrono::milliseconds(phaseMs);
  const int frames = seconds * kFps;
  int audio = 0;
  for (int i = 0; i < frames; ++i) {
    const auto due = start + std::chrono::milliseconds(i * 1000 / kFps);
    std::this_thread::sleep_until(due);
    const auto timed = [&](uint32_t type, const std::vector<uint8_t>& d) {
      const auto t0 = clock::now();
      write(type, d);
      durations.push_back(std::chrono::duration<double, std::micro>(clock::now() - t0).count());
    };
    if (i % kGop == 0) {
      timed(MEDIA_FRAME_SPS, load.sps);
      timed(MEDIA_FRAME_PPS, load.pps);
      timed(MEDIA_FRAME_IDR, load.idr);
    } else {
      timed(MEDIA_FRAME_NON_IDR, load.p);
    }
    // Audio every 20 ms: two per video frame.
    for (; audio * 20 <= i * 1000 / kFps; ++audio) timed(MEDIA_FRAME_AUDIO, load.audio);
  }
  return durations;
}

void Report(benchmark::State& state, double cpu, double wall, std::vector<double> durations) {
  std::sort(durations.begin(), durations.end());
  const auto pct = [&](double p) {
    return durations.empty() ? 0.0 : durations[std::min(durations.size() - 1, size_t(p * durations.size()))] / 1000;
  };
  state.counters["recorders"] = kRecorders;
  state.counters["mbit_s_each"] = (kIdrBytes + kPBytes * (kGop - 1)) * 8.0 * kFps / kGop / 1e6;
  state.counters["cpu_core_percent"] = 100.0 * cpu / wall;
  state.counters["writes_per_s"] = double(durations.size()) / wall;
  state.counters["write_p99_ms"] = pct(0.99);
  state.counters["write_max_ms"] = durations.empty() ? 0.0 : durations.back() / 1000;
}

void BM_Store25Recorders(benchmark::State& state) {
  const std::string folder = MakeFolder();
  if (folder.empty()) {
    state.SkipWithError("cannot make the bench folder");
    return;
  }
  const Load load;
  const int seconds = Seconds();
  for (auto _ : state) {
    Record_local_InitSdk();
    std::vector<MEDIA_HANDLE> handles(kRecorders);
    for (int r = 0; r < kRecorders; ++r) {
      MEDIA_FILE_S desc{};
      std::snprintf(desc.szDevId, sizeof desc.szDevId, "BENCH%02d", r);
      desc.nFrameRate = kFps;
      if (Record_local_MediaFileCreat(&desc, folder.c_str(), &handles[r], nullptr) != MEDIA_OK) {
        state.SkipWithError("create failed");
        return;
      }
    }
    velko::media::ResetSyncStats();
    const double cpu0 = bench::SelfCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<double>> durations(kRecorders);
    std::vector<std::thread> threads;
    for (int r = 0; r < kRecorders; ++r)
      threads.emplace_back([&, r] {
        durations[r] = Record(load, seconds, r * 1000 / kRecorders, [&](uint32_t type, const std::vector<uint8_t>& d) {
          if (Record_local_MediaFileWrite(handles[r], static_cast<int32_t>(type), d.data(),
                                          static_cast<uint32_t>(d.size())) != MEDIA_OK)
            std::fprintf(stderr, "write failed\n");
        });
      });
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::SelfCpuSeconds() - cpu0;
    const velko::media::SyncStats syncs = velko::media::GetSyncStats();
    for (MEDIA_HANDLE h : handles) Record_local_MediaFileClose(h);
    Record_local_UnInitSdk();
    std::vector<double> all;
    for (const auto& d : durations) all.insert(all.end(), d.begin(), d.end());
    Report(state, cpu, wall, std::move(all));
    state.counters["syncs_per_s"] = double(syncs.syncs) / wall;
    state.counters["sync_mean_ms"] = syncs.syncs ? double(syncs.totalNs) / syncs.syncs / 1e6 : 0.0;
    state.counters["sync_max_ms"] = double(syncs.maxNs) / 1e6;
    state.counters["sync_wall_percent_per_recorder"] = 100.0 * double(syncs.totalNs) / 1e9 / wall / kRecorders;
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

void BM_PlainWrite25(benchmark::State& state) {
  const std::string folder = MakeFolder();
  if (folder.empty()) {
    state.SkipWithError("cannot make the bench folder");
    return;
  }
  const Load load;
  const int seconds = Seconds();
  for (auto _ : state) {
    std::vector<int> fds(kRecorders);
    for (int r = 0; r < kRecorders; ++r)
      fds[r] = ::open((folder + "/plain" + std::to_string(r)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const double cpu0 = bench::SelfCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<double>> durations(kRecorders);
    std::vector<std::thread> threads;
    for (int r = 0; r < kRecorders; ++r)
      threads.emplace_back([&, r] {
        durations[r] = Record(load, seconds, r * 1000 / kRecorders, [&](uint32_t, const std::vector<uint8_t>& d) {
          if (::write(fds[r], d.data(), d.size()) != static_cast<ssize_t>(d.size())) std::fprintf(stderr, "write\n");
        });
      });
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = bench::SelfCpuSeconds() - cpu0;
    for (int fd : fds) ::close(fd);
    std::vector<double> all;
    for (const auto& d : durations) all.insert(all.end(), d.begin(), d.end());
    Report(state, cpu, wall, std::move(all));
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

// The harness alone: the same 25 paced threads, no write at all.
void BM_Pacing25(benchmark::State& state) {
  const Load load;
  const int seconds = Seconds();
  for (auto _ : state) {
    const double cpu0 = bench::SelfCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::vector<double>> durations(kRecorders);
    std::vector<std::thread> threads;
    for (int r = 0; r < kRecorders; ++r)
      threads.emplace_back([&, r] {
        durations[r] = Record(load, seconds, r * 1000 / kRecorders, [](uint32_t, const std::vector<uint8_t>& d) {
          benchmark::DoNotOptimize(d.data());
        });
      });
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> all;
    for (const auto& d : durations) all.insert(all.end(), d.begin(), d.end());
    Report(state, bench::SelfCpuSeconds() - cpu0, wall, std::move(all));
  }
}

}  // namespace

BENCHMARK(BM_Store25Recorders)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PlainWrite25)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Pacing25)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
VELKO_BENCHMARK_MAIN()
