// A benchmark program's main: runs the benchmarks chosen on the command line
// and exits non-zero when any of them failed its own check (an error
// instead of figures), so that a script that runs it stops there.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <vector>

namespace bench {

// The console's report, noting every run that ended in an error.
class CheckedReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) ++failed_;
    }
    benchmark::ConsoleReporter::ReportRuns(runs);
  }
  int failed() const { return failed_; }

 private:
  int failed_ = 0;
};

// Says why a benchmark could not go on (an exception: its test clip could
// not be made, memory ran out), naming an address-space limit when one is
// set, as that is the usual cause.
inline void ReportFailure(const char* what) {
  std::fprintf(stderr, "benchmark stopped: %s\n", what);
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    std::fprintf(stderr, "(the address space is limited to %llu MiB, ulimit -v; the encoders and decoders need more)\n",
                 static_cast<unsigned long long>(limit.rlim_cur >> 20));
  }
}

// After benchmark::Initialize: 0 when every benchmark run passed its check,
// 1 when one failed or could not run, 2 for arguments the library does not
// know.
inline int RunCheckedBenchmarks(int argc, char** argv) {
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CheckedReporter reporter;
  try {
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } catch (const std::exception& e) {
    ReportFailure(e.what());
    return 1;
  }
  benchmark::Shutdown();
  if (reporter.failed() > 0) {
    std::fprintf(stderr, "%d benchmark run(s) failed their check\n", reporter.failed());
    return 1;
  }
  return 0;
}

}  // namespace bench

// In place of BENCHMARK_MAIN().
#define VELKO_BENCHMARK_MAIN()                   \
  int main(int argc, char** argv) {              \
    benchmark::Initialize(&argc, argv);          \
    return bench::RunCheckedBenchmarks(argc, argv); \
  }
