// Drawing-layer benchmark: what one frame costs this process on one core.
//
//   Wall/X11        25 cells of 352x288 drawn into 25 X windows (a 5 x 5 wall
//                   on the screen), one frame of every cell per iteration;
//   Full1080p/X11   one 1920x1080 picture drawn into a 1280x720 window;
//   .../Memory      the same into memory surfaces (conversion and scaling only).
//
// Counters: cpu_ms_per_picture (the conversion and put of one picture, this
// process's CPU time) and core_at_25fps (share of one core the whole load
// takes at 25 pictures a second per cell). The X server's own work is not in
// these numbers. The X variants need $DISPLAY (an Xvfb will do).

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "bench_main.h"
#include "velko_display.h"

namespace {

using velko::display::DrawStatus;
using velko::display::NativeWindow;
using velko::display::YuvPicture;

struct Picture {
  Picture(int w, int h) : width(w), height(h), y(static_cast<size_t>(w) * h), u(static_cast<size_t>(w / 2) * (h / 2)),
                          v(u.size()) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(16 + i % 219);
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(64 + i % 128), v[i] = static_cast<std::uint8_t>(200 - i % 128);
  }
  YuvPicture Get() const {
    YuvPicture p;
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    p.width = width;
    p.height = height;
    return p;
  }
  int width, height;
  std::vector<std::uint8_t> y, u, v;
};

struct Target {
  int x, y, width, height;
};

// Windows on $DISPLAY (or memory surfaces), closed again at the end.
class Targets {
 public:
  Targets(bool x11, const std::vector<Target>& targets) {
    if (x11) {
      for (int attempt = 0; attempt < 5 && !display_; ++attempt) {
        if (attempt) usleep(100000);  // the server may be resetting after its last client left
        display_ = XOpenDisplay(nullptr);
      }
      if (!display_) return;
      for (const Target& t : targets) {
        XSetWindowAttributes a{};
        a.override_redirect = True;
        Window w = XCreateWindow(display_, DefaultRootWindow(display_), t.x, t.y, t.width, t.height, 0,
                                 CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(display_, w);
        windows_.push_back(w);
      }
      XSync(display_, False);
    } else {
      NativeWindow handle = 0x7be00000;
      for (const Target& t : targets) {
        velko::display::RegisterMemorySurface(handle, t.width, t.height);
        windows_.push_back(handle++);
      }
    }
    for (NativeWindow w : windows_) {
      std::string error;
      auto surface = velko::display::OpenSurface(w, &error);
      if (!surface) {
        error_ = error;
        return;
      }
      surfaces_.push_back(std::move(surface));
    }
  }
  ~Targets() {
    surfaces_.clear();
    if (display_) {
      for (NativeWindow w : windows_) XDestroyWindow(display_, w);
      XCloseDisplay(display_);
    } else {
      for (NativeWindow w : windows_) velko::display::UnregisterMemorySurface(w);
    }
  }
  bool ok(bool x11) const { return (!x11 || display_) && error_.empty() && !surfaces_.empty(); }
  std::string error(bool x11) const {
    if (x11 && !display_) return "no X display";
    return error_.empty() ? "no surfaces" : error_;
  }
  std::vector<std::unique_ptr<velko::display::Surface>>& surfaces() { return surfaces_; }

 private:
  Display* display_ = nullptr;
  std::vector<NativeWindow> windows_;
  std::vector<std::unique_ptr<velko::display::Surface>> surfaces_;
  std::string error_;
};

void Run(benchmark::State& state, bool x11, const std::vector<Target>& targets, int width, int height) {
  Targets t(x11, targets);
  if (!t.ok(x11)) {
    state.SkipWithError(t.error(x11).c_str());
    return;
  }
  Picture picture(width, height);
  const YuvPicture p = picture.Get();
  double cpuSeconds = 0;
  for (auto _ : state) {
    timespec start{}, end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    for (auto& surface : t.surfaces()) {
      if (surface->Draw(p) != DrawStatus::kDrawn) {
        state.SkipWithError("draw failed");
        return;
      }
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    cpuSeconds += (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_picture"] = cpuSeconds * 1000.0 / (frames * t.surfaces().size());
  // One frame of every target per iteration; 25 of them a second.
  state.counters["core_at_25fps"] = cpuSeconds / frames * 25.0;
  state.SetLabel(t.surfaces().front()->Kind());
}

std::vector<Target> Wall() {
  std::vector<Target> cells;
  for (int i = 0; i < 25; ++i) cells.push_back({(i % 5) * 256, (i / 5) * 204, 254, 202});
  return cells;
}

void BM_Wall25Cif_X11(benchmark::State& state) { Run(state, true, Wall(), 352, 288); }
void BM_Wall25Cif_Memory(benchmark::State& state) { Run(state, false, Wall(), 352, 288); }
void BM_Full1080p_X11(benchmark::State& state) { Run(state, true, {{0, 0, 1280, 720}}, 1920, 1080); }
void BM_Full1080p_Memory(benchmark::State& state) { Run(state, false, {{0, 0, 1280, 720}}, 1920, 1080); }

BENCHMARK(BM_Wall25Cif_X11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wall25Cif_Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Full1080p_X11)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Full1080p_Memory)->Unit(benchmark::kMillisecond);

}  // namespace

VELKO_BENCHMARK_MAIN()
