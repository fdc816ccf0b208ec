// A benchmark program's main: runs the benchmarks chosen on the command line
// and exits non-zero when any of them failed its own check (an error
// instead of figures), so that a script that runs it stops there.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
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

// After benchmark::Initialize: 0 when every benchmark run passed its check,
// 1 when one failed, 2 for arguments the library does not know.
inline int RunCheckedBenchmarks(int argc, char** argv) {
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CheckedReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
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
