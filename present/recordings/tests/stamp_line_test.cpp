// The stamp line over stamp shapes a camera makes: a share of units off,
// stamps alternating by decode order with B-frames, jitter that begins in
// the middle, bursts of late stamps, a clock that wanders or drifts, real
// steps under jitter, each over several seeds. For every shape: no step
// where the stamps only jitter, every real step of 30 ms or more found
// where it is, sound chunks that follow one another within what the
// writer stretches (no hole, no cut), sound against pictures within 20 ms,
// and the length of the recording kept. Each shape runs twenty seeds.
//
// Besides, the rule itself over shapes drawn at random: any deviation that
// goes back to the line within the look-ahead (plateaus of any length up
// to it, sinusoids and random walks of any period whose excursion stays
// within 25 ms, on both tracks or on one), with and without B-frames,
// inserts no silence, cuts no sound and makes no step; a change that lasts
// beyond the look-ahead is a step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Mp4Writer.h"

namespace {

constexpr uint64_t kStartUs = 1700000000000000ull;
constexpr double kPictureUs = 40000;  // 25 pictures/s
constexpr double kChunkUs = 40000;    // 320 samples at 8 kHz

struct Shape {
  std::string name;
  double seconds = 120;
  int bframes = 0;
  double soundClock = 1.0;  // samples the converter takes in one camera second, against the rate
  // Jitter, on pictures and/or sound.
  bool onPictures = true, onSound = true;
  double amplitudeUs = 0;
  double share = 1.0;        // of the units off
  bool alternate = false;    // -A, +A, -A ... in the order the units come
  double from = 0;           // jitter from this camera time on
  // Every `every` seconds, the units in [k*every+at, k*every+at+for) late by `by`.
  double burstEvery = 0, burstFor = 0, burstBy = 0, burstAt = 0;
  double wanderUs = 0, wanderPeriod = 10, wanderPhase = 0;  // a sine on the stamps
  double walkUs = 0, walkLasts = 0.64, walkPause = 1;  // a random walk within +-walkUs back on the line within walkLasts
  uint32_t walkSeed = 1;
  // Bursts, the sine and the walk on these tracks (both: the camera clock).
  bool shapeOnPictures = true, shapeOnSound = true;
  std::vector<std::pair<double, double>> steps;      // (at, by) seconds: the camera clock steps
};

uint32_t Next(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s >> 8;
}

double Uniform(uint32_t* s) { return (Next(s) % 100001) / 100000.0; }

// A random walk that goes back to the line within the look-ahead:
// excursions one after another, each a walk pinned to the line at both
// ends (a Brownian bridge) that lasts from 80 ms up to `lasts` seconds and
// peaks at up to +-bound, with up to `pause` seconds on the line between
// two; sampled every 10 ms, read at any time.
class Walk {
 public:
  Walk(double bound, double lasts, double pause, double seconds, uint32_t seed) {
    if (bound <= 0) return;
    uint32_t st = seed * 2654435761u + 17u;
    const double dt = 0.01;
    while (static_cast<double>(v_.size()) * dt <= seconds + 1) {
      const size_t steps = std::max<size_t>(2, static_cast<size_t>((0.08 + (lasts - 0.08) * Uniform(&st)) / dt));
      std::vector<double> x(steps + 1, 0.0);
      for (size_t k = 1; k <= steps; ++k) {
        const double u1 = std::max(1e-9, Uniform(&st)), u2 = Uniform(&st);
        x[k] = x[k - 1] + std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
      }
      double peak = 0;
      for (size_t k = 0; k <= steps; ++k) {
        x[k] -= x[steps] * static_cast<double>(k) / static_cast<double>(steps);  // pinned at the end too
        peak = std::max(peak, std::fabs(x[k]));
      }
      const double scale = peak > 0 ? bound * (0.3 + 0.7 * Uniform(&st)) / peak : 0;
      for (size_t k = 0; k < steps; ++k) v_.push_back(x[k] * scale);
      for (size_t k = static_cast<size_t>(pause * Uniform(&st) / dt); k > 0; --k) v_.push_back(0);
    }
    v_.push_back(0);
  }
  double At(double t) const {
    if (v_.empty()) return 0;
    const double k = std::clamp(t / 0.01, 0.0, static_cast<double>(v_.size() - 1));
    const size_t i = std::min(static_cast<size_t>(k), v_.size() - 2);
    return v_[i] + (v_[i + 1] - v_[i]) * (k - static_cast<double>(i));
  }

 private:
  std::vector<double> v_;
};

struct Unit {
  bool picture = false;
  double written = 0;   // camera time at which the camera writes it
  double truthUs = 0;   // where it belongs (camera time with the clock's steps)
  uint64_t stamp = 0;
  bool b = false;
  double lengthUs = 0;
  uint64_t cleaned = 0;
};

double StepOffset(const Shape& s, double t) {
  double o = 0;
  for (const auto& st : s.steps)
    if (t >= st.first) o += st.second;
  return o;
}

std::vector<Unit> MakeUnits(const Shape& s, uint32_t seed) {
  std::vector<Unit> units;
  const int pictures = static_cast<int>(s.seconds * 1e6 / kPictureUs);
  // Decode order with B-frames: I0, then P(k+B+1), B(k+1) ... B(k+B).
  std::vector<std::pair<int, bool>> decode;  // (display index, B)
  decode.emplace_back(0, false);
  for (int k = 0; k + 1 < pictures;) {
    const int p = std::min(pictures - 1, k + s.bframes + 1);
    decode.emplace_back(p, false);
    for (int b = k + 1; b < p; ++b) decode.emplace_back(b, true);
    k = p;
  }
  uint32_t draws = seed * 7919u + 1u;
  const Walk walk(s.walkUs, s.walkLasts, s.walkPause, s.seconds, s.walkSeed);
  auto jitter = [&](double t, size_t order, bool picture) {
    double j = 0;
    if (s.amplitudeUs > 0 && t >= s.from && (picture ? s.onPictures : s.onSound)) {
      const bool off = Uniform(&draws) < s.share;
      const double draw = (2 * Uniform(&draws) - 1) * s.amplitudeUs;
      if (s.alternate) {
        j = order % 2 == 0 ? -s.amplitudeUs : s.amplitudeUs;
      } else if (off) {
        j = draw;
      }
    }
    if (!(picture ? s.shapeOnPictures : s.shapeOnSound)) return j;
    if (s.burstEvery > 0 && t >= s.burstAt && std::fmod(t - s.burstAt, s.burstEvery) < s.burstFor) j += s.burstBy;
    j += s.wanderUs * std::sin(2 * M_PI * t / s.wanderPeriod + s.wanderPhase);
    j += walk.At(t);
    return j;
  };
  auto stampAt = [&](double t, double j) {
    return kStartUs + static_cast<uint64_t>(std::llround((t + StepOffset(s, t)) * 1e6 + j));
  };
  for (size_t k = 0; k < decode.size(); ++k) {
    Unit u;
    u.picture = true;
    const double t = decode[k].first * kPictureUs / 1e6;
    u.written = (static_cast<double>(k) + s.bframes) * kPictureUs / 1e6;
    u.truthUs = (t + StepOffset(s, t)) * 1e6;
    u.stamp = stampAt(t, jitter(t, k, true));
    u.b = decode[k].second;
    units.push_back(u);
  }
  const double chunkCamera = kChunkUs / s.soundClock / 1e6;  // one chunk in camera time
  const int chunks = static_cast<int>(s.seconds / chunkCamera);
  for (int k = 0; k < chunks; ++k) {
    Unit u;
    const double t = k * chunkCamera;
    u.written = t + chunkCamera;
    u.truthUs = (t + StepOffset(s, t)) * 1e6;
    u.stamp = stampAt(t, jitter(t, static_cast<size_t>(k), false));
    u.lengthUs = kChunkUs;
    units.push_back(u);
  }
  std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.written < b.written; });
  return units;
}

struct Outcome {
  uint32_t steps = 0;        // lasting changes of 20 ms or more taken, both tracks
  uint32_t smallSteps = 0;   // smaller ones
  double holesUs = 0;        // sound: room left between chunks beyond what stretching takes
  double cutsUs = 0;         // sound: overlap beyond it
  double worstAvUs = 0;      // sound against pictures
  double worstOffUs = 0;     // either track against where it belongs
  double lengthError = 0;    // the pictures' span against the recording's (share)
  bool realStepsFound = true;
};

Outcome RunShape(const Shape& s, uint32_t seed, bool debug) {
  std::vector<Unit> units = MakeUnits(s, seed);
  StampLine pictures(true, kPictureUs), sound(false);
  std::vector<size_t> pictureUnits, soundUnits;
  // (As the writer does: a step one track takes is told to the other.)
  auto pump = [&](bool end) {
    for (bool more = true; more;) {
    more = false;
    while (pictures.Ready(end, &sound)) {
      more = true;
      const size_t k = pictureUnits[pictures.Decided()];
      units[k].cleaned = pictures.Decide();
      if (pictures.LastStep() != 0) sound.OtherStep(units[k].stamp, pictures.LastStep());
    }
    while (sound.Ready(end, &pictures)) {
      more = true;
      const size_t k = soundUnits[sound.Decided()];
      units[k].cleaned = sound.Decide();
      if (sound.LastStep() != 0) pictures.OtherStep(units[k].stamp, sound.LastStep());
    }
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].picture) {
      pictureUnits.push_back(i);
      pictures.Add(units[i].stamp, 0, units[i].b);
    } else {
      soundUnits.push_back(i);
      sound.Add(units[i].stamp, units[i].lengthUs);
    }
    pump(false);
  }
  pump(true);

  Outcome o;
  auto err = [&](const Unit& u) { return static_cast<double>(u.cleaned) - static_cast<double>(kStartUs) - u.truthUs; };
  // Sound as the writer places it: each chunk right after the one before,
  // stretched or shrunk by at most 2 % towards its stamp; one more than
  // 10 ms from where the sound has come is a hole (silence) or a cut. A
  // real step of the clock forward is a hole, as it should be.
  double placed = 0;
  for (size_t k = 0; k < soundUnits.size(); ++k) {
    const Unit& u = units[soundUnits[k]];
    const double at = static_cast<double>(u.cleaned) - static_cast<double>(kStartUs);
    if (k == 0) placed = at;
    const double d = at - placed;
    bool real = false;
    if (k > 0) {
      const Unit& before = units[soundUnits[k - 1]];
      real = std::fabs((u.truthUs - before.truthUs) - kChunkUs / s.soundClock) > 1000;
    }
    bool nearStep = false;
    for (const auto& st : s.steps) nearStep = nearStep || std::fabs(u.truthUs / 1e6 - st.first) < 0.5;
    if (std::fabs(d) > 10000) {
      if (!real && !nearStep) (d > 0 ? o.holesUs : o.cutsUs) += std::fabs(d);
      if (debug)
        std::printf("  sound at %.3f s: %s of %.1f ms\n", u.truthUs / 1e6, d > 0 ? "hole" : "cut", std::fabs(d) / 1000);
      placed = at;
    } else {
      placed += std::clamp(d, -0.02 * kChunkUs, 0.02 * kChunkUs);
    }
    placed += kChunkUs;
  }
  // Sound against pictures: each picture's error against the sound
  // chunk's that holds its time.
  std::vector<std::pair<double, double>> soundErr;  // (truth, error)
  for (size_t k : soundUnits) soundErr.emplace_back(units[k].truthUs, err(units[k]));
  std::sort(soundErr.begin(), soundErr.end());
  for (size_t k : pictureUnits) {
    const Unit& p = units[k];
    const double e = err(p);
    if (debug && std::fabs(e) > 10000)
      std::printf("  picture at %.3f s off by %.1f ms\n", p.truthUs / 1e6, e / 1000);
    o.worstOffUs = std::max(o.worstOffUs, std::fabs(e));
    // (Where the clock stepped, the tracks may take the step a unit apart.)
    bool nearStep = false;
    for (const auto& st : s.steps) nearStep = nearStep || std::fabs(p.truthUs / 1e6 - st.first) < 0.5;
    auto it = std::lower_bound(soundErr.begin(), soundErr.end(), std::make_pair(p.truthUs, -1e18));
    if (it == soundErr.end() || nearStep) continue;
    if (debug && std::fabs(e - it->second) > 18000)
      std::printf("  A/V at %.3f s: %.1f ms (picture %.1f sound %.1f)\n", p.truthUs / 1e6, (e - it->second) / 1000, e / 1000, it->second / 1000);
    o.worstAvUs = std::max(o.worstAvUs, std::fabs(e - it->second));
  }
  for (const auto& se : soundErr) {
    o.worstOffUs = std::max(o.worstOffUs, std::fabs(se.second));
    if (debug && std::fabs(se.second) > 10000)
      std::printf("  sound at %.3f s off by %.1f ms\n", se.first / 1e6, se.second / 1000);
  }
  // Every real step of 30 ms or more: the pictures and sound a second
  // after it (up to the next step's edge) are where it put them.
  for (const auto& st : s.steps) {
    if (std::fabs(st.second) < 0.030) continue;
    double until = st.first + 1.0;
    for (const auto& later : s.steps)
      if (later.first > st.first) until = std::min(until, later.first - 0.2);
    for (const std::vector<size_t>* track : {&pictureUnits, &soundUnits}) {
      for (size_t k : *track) {
        const Unit& u = units[k];
        const double t = u.truthUs / 1e6 - StepOffset(s, u.truthUs / 1e6);
        if (t >= st.first + 0.2 && t < until && std::fabs(err(u)) > 20000) o.realStepsFound = false;
      }
    }
  }
  uint64_t lo = UINT64_MAX, hi = 0;
  for (size_t k : pictureUnits) {
    lo = std::min(lo, units[k].cleaned);
    hi = std::max(hi, units[k].cleaned);
  }
  double span = 0;
  for (const auto& st : s.steps) span += st.second * 1e6;
  const double recorded = (std::floor(s.seconds * 1e6 / kPictureUs) - 1) * kPictureUs + span;
  o.lengthError = std::fabs(static_cast<double>(hi - lo) - recorded) / recorded;
  o.steps = pictures.Steps() + sound.Steps();
  o.smallSteps = pictures.SmallSteps() + sound.SmallSteps();
  return o;
}

std::vector<Shape> Shapes() {
  std::vector<Shape> v;
  auto add = [&v](Shape s) { v.push_back(std::move(s)); };
  for (double share : {0.1, 0.3, 0.5, 0.7}) {
    Shape s;
    s.name = "share" + std::to_string(static_cast<int>(share * 100)) + "pct20ms";
    s.amplitudeUs = 20000;
    s.share = share;
    add(s);
    s.name += "SoundOnly";
    s.onPictures = false;
    add(s);
  }
  for (int b : {0, 1, 2, 3}) {
    Shape s;
    s.name = "alternating12ms" + std::to_string(b) + "B";
    s.amplitudeUs = 12000;
    s.alternate = true;
    s.bframes = b;
    s.onSound = false;
    add(s);
    s.name = "alternating25ms" + std::to_string(b) + "B";
    s.amplitudeUs = 25000;
    add(s);
  }
  for (int b : {0, 2}) {
    Shape s;
    s.name = "evenThen15ms" + std::to_string(b) + "B";
    s.amplitudeUs = 15000;
    s.from = 60;
    s.bframes = b;
    add(s);
  }
  for (double a : {5000.0, 15000.0, 25000.0}) {
    for (int b : {0, 1, 2}) {
      Shape s;
      s.name = "uniform" + std::to_string(static_cast<int>(a / 1000)) + "ms" + std::to_string(b) + "B";
      s.amplitudeUs = a;
      s.bframes = b;
      add(s);
    }
  }
  // Units late by `by` for `lasts` seconds every `every` seconds.
  auto plateau = [&add](const char* name, double every, double lasts, double by, int bframes) {
    Shape s;
    s.name = name;
    s.burstEvery = every;
    s.burstFor = lasts;
    s.burstBy = by;
    s.bframes = bframes;
    add(s);
  };
  plateau("bursts200msAt35msEvery5s", 5, 0.2, 35000, 0);
  for (double period : {10.0}) {
    Shape s;
    s.name = "wander20msPeriod" + std::to_string(static_cast<int>(period)) + "s";
    s.wanderUs = 20000;
    s.wanderPeriod = period;
    add(s);
  }
  // Short plateaus and faster wanders, all within 25 ms and all going
  // back: jitter, however long each stays off within the look-ahead.
  plateau("plateau20msFor600msEvery4s0B", 4, 0.6, 20000, 0);
  plateau("plateau20msFor600msEvery4s2B", 4, 0.6, 20000, 2);
  plateau("plateau25msFor400msEvery4s", 4, 0.4, 25000, 0);
  for (double period : {3.5, 5.0, 7.0, 10.0, 14.0}) {
    for (int b : {0, 2}) {
      Shape s;
      char name[64];
      std::snprintf(name, sizeof name, "wander20msPeriod%gs%dB", period, b);
      s.name = name;
      s.wanderUs = 20000;
      s.wanderPeriod = period;
      s.bframes = b;
      add(s);
    }
  }
  {
    Shape s;
    s.name = "wander10msPeriod3.5s";
    s.wanderUs = 10000;
    s.wanderPeriod = 3.5;
    add(s);
  }
  for (double clock : {1.01, 0.99, 1.001}) {
    Shape s;
    s.name = "soundClock" + std::to_string(clock).substr(0, 5);
    s.soundClock = clock;
    s.amplitudeUs = 10000;
    add(s);
  }
  for (int b : {0, 2}) {
    Shape s;
    s.name = "steps30to200msOn15msJitter" + std::to_string(b) + "B";
    s.amplitudeUs = 15000;
    s.bframes = b;
    s.steps = {{10.02, -0.03}, {25.5, 0.03}, {40.0, -0.08}, {55.3, 0.2}, {70.0, -0.05}, {85.0, 0.1}};
    add(s);
  }
  return v;
}

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class StampLineShapes : public ::testing::TestWithParam<Shape> {};

// Every shape over twenty seeds (each shape a case of its own, so that
// they share the cores).
TEST_P(StampLineShapes, JitterIsPlacedOnTheLineAndStepsThatLastAreTaken) {
  const Shape& s = GetParam();
  // STAMP_LINE_DEBUG=<shape name> prints that shape's units far off.
  const char* only = std::getenv("STAMP_LINE_DEBUG");
  const bool debug = only != nullptr && s.name == only;
  Outcome worst;
  worst.lengthError = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(s.name + " seed " + std::to_string(seed));
    const Outcome o = RunShape(s, seed, debug);
    if (debug)
      std::printf("%s seed %u: steps %u found %d A/V %.1f off %.1f holes %.1f cuts %.1f\n", s.name.c_str(), seed, o.steps,
                  o.realStepsFound, o.worstAvUs / 1000, o.worstOffUs / 1000, o.holesUs / 1000, o.cutsUs / 1000);
    uint32_t real = 0;
    for (const auto& st : s.steps) real += std::fabs(st.second) >= 0.030 ? 2 : 0;  // both tracks
    if (s.steps.empty()) {
      EXPECT_EQ(o.steps, 0u) << "jitter is no step";
    } else {
      EXPECT_GE(o.steps, real) << "each real step is taken in both tracks";
      EXPECT_TRUE(o.realStepsFound);
    }
    EXPECT_EQ(o.holesUs, 0) << "no hole in the sound";
    EXPECT_EQ(o.cutsUs, 0) << "no sound cut";
    EXPECT_LE(o.worstAvUs, 20000) << "sound against pictures";
    EXPECT_LE(o.lengthError, 0.001) << "the recording's length";
    worst.steps = std::max(worst.steps, o.steps);
    worst.holesUs = std::max(worst.holesUs, o.holesUs);
    worst.cutsUs = std::max(worst.cutsUs, o.cutsUs);
    worst.worstAvUs = std::max(worst.worstAvUs, o.worstAvUs);
    worst.worstOffUs = std::max(worst.worstOffUs, o.worstOffUs);
    worst.lengthError = std::max(worst.lengthError, o.lengthError);
  }
  std::printf("[ shape    ] %-34s steps %u, holes %.1f ms, cuts %.1f ms, worst A/V %.1f ms, worst off %.1f ms, "
              "length %.4f %%\n",
              s.name.c_str(), worst.steps, worst.holesUs / 1000, worst.cutsUs / 1000, worst.worstAvUs / 1000,
              worst.worstOffUs / 1000, worst.lengthError * 100);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StampLineShapes, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           std::string name;
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// Shapes drawn at random over the whole space the rule speaks of. A
// returning shape: a plateau of any length up to the look-ahead (every few
// seconds), a sine or a random walk of any period, its excursion within
// 25 ms, on both tracks or on one, over even stamps or light jitter, with
// 0 to 3 B-frames. A lasting change: a plateau of 30 to 60 ms that stays
// longer than the look-ahead, on both tracks (the camera clock stepped and
// stepped back).
struct Drawn {
  Shape shape;
  bool lasting = false;
  double excursionUs = 0;  // how far the returning shape takes one track off its time
  bool oneTrack = false;
};

Drawn DrawShape(uint32_t seed) {
  uint32_t st = seed * 40503u + 7u;
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * Uniform(&st); };
  Drawn d;
  Shape& s = d.shape;
  s.seconds = uniform(60, 120);
  s.bframes = static_cast<int>(Next(&st) % 4);
  const double look = static_cast<double>(StampLine::kWindowUs) / 1e6;
  const uint32_t kind = Next(&st) % 7;
  char name[160];
  if (kind == 6) {
    d.lasting = true;
    const double by = uniform(0.030, 0.060) * (Next(&st) % 2 ? 1 : -1);
    for (double at = uniform(3, 8); at + 10 < s.seconds; at += uniform(8, 15)) {
      const double lasts = uniform(1.5 * look, 5.0);
      s.steps.emplace_back(at, by);
      s.steps.emplace_back(at + lasts, -by);
    }
    s.amplitudeUs = Next(&st) % 2 ? uniform(0, 10000) : 0;
    std::snprintf(name, sizeof name, "lasting%+.0fms jitter %.0fms %dB", by * 1000, s.amplitudeUs / 1000, s.bframes);
  } else {
    const double amplitude = uniform(5000, 25000) * (Next(&st) % 2 ? 1 : -1);
    const uint32_t tracks = Next(&st) % 3;  // both, pictures only, sound only
    s.shapeOnPictures = tracks != 2;
    s.shapeOnSound = tracks != 1;
    d.oneTrack = tracks != 0;
    const char* on = tracks == 0 ? "both" : tracks == 1 ? "pictures" : "sound";
    if (kind < 2) {
      s.burstFor = uniform(0.04, look);
      s.burstEvery = uniform(s.burstFor + 1.0, 8.0);
      s.burstAt = uniform(0, s.burstEvery);
      s.burstBy = amplitude;
      std::snprintf(name, sizeof name, "plateau%+.1fms for %.2fs every %.2fs on %s %dB", amplitude / 1000, s.burstFor,
                    s.burstEvery, on, s.bframes);
    } else if (kind < 4) {
      // Periods from 0.2 s to 200 s, evenly over their logarithm.
      s.wanderPeriod = 0.2 * std::pow(1000.0, Uniform(&st));
      s.wanderUs = amplitude;
      s.wanderPhase = uniform(0, 2 * M_PI);
      std::snprintf(name, sizeof name, "sine%+.1fms period %.2fs on %s %dB", amplitude / 1000, s.wanderPeriod, on,
                    s.bframes);
    } else {
      // (Back on the line within the look-ahead: a walk that stays off
      // longer has changed, and a change that lasts is a step.)
      s.walkLasts = uniform(0.1, look);
      s.walkPause = uniform(0, 4);
      s.walkUs = std::fabs(amplitude);
      s.walkSeed = seed;
      std::snprintf(name, sizeof name, "walk+-%.1fms back within %.2fs, pauses up to %.2fs on %s %dB", s.walkUs / 1000,
                    s.walkLasts, s.walkPause, on, s.bframes);
    }
    d.excursionUs = std::fabs(amplitude);
    // Now and then over light uniform jitter of both tracks as well.
    if (Next(&st) % 3 == 0) s.amplitudeUs = uniform(1000, 5000);
  }
  s.name = name;
  return d;
}

// STAMP_LINE_SEEDS=<n> draws that many shapes (200 unless told);
// STAMP_LINE_SEED=<seed> runs that one alone and prints what it gave.
// lasting: the draws that hold a lasting change, else those that go back.
void RunDrawnShapes(bool lasting) {
  const char* many = std::getenv("STAMP_LINE_SEEDS");
  const char* one = std::getenv("STAMP_LINE_SEED");
  const uint32_t first = one != nullptr ? static_cast<uint32_t>(std::atoi(one)) : 1;
  const uint32_t last = one != nullptr ? first : (many != nullptr ? static_cast<uint32_t>(std::atoi(many)) : 200);
  std::vector<uint32_t> seeds;
  for (uint32_t seed = first; seed <= last; ++seed) seeds.push_back(seed);
  // (Besides, draws further on that once failed: sines of 0.5 to 3.4 s at
  // +-24 to 25 ms, a walk whose next excursion lies as far off as the one
  // before, changes that come back within about a second.)
  if (one == nullptr && many == nullptr)
    for (uint32_t seed : {641u, 1041u, 1640u, 2322u, 2351u, 2352u, 2574u, 2775u}) seeds.push_back(seed);
  for (uint32_t seed : seeds) {
    const Drawn d = DrawShape(seed);
    if (d.lasting != lasting) continue;
    const Shape& s = d.shape;
    const Outcome o = RunShape(s, seed, one != nullptr);
    char said[256];
    std::snprintf(said, sizeof said,
                  "seed %u: %s: steps %u small %u found %d A/V %.1f off %.1f holes %.1f cuts %.1f length %.4f %%", seed,
                  s.name.c_str(), o.steps, o.smallSteps, o.realStepsFound, o.worstAvUs / 1000, o.worstOffUs / 1000,
                  o.holesUs / 1000, o.cutsUs / 1000, o.lengthError * 100);
    SCOPED_TRACE(said);
    if (one != nullptr) std::printf("%s\n", said);
    if (d.lasting) {
      EXPECT_GE(o.steps, 2 * s.steps.size()) << "a change that lasts is a step, in both tracks";
      EXPECT_TRUE(o.realStepsFound);
    } else {
      EXPECT_EQ(o.steps + o.smallSteps, 0u) << "a deviation that goes back is no step";
      // A track off on its own is where its stamps put it, as far as the
      // line follows them.
      EXPECT_LE(o.worstAvUs, 20000 + (d.oneTrack ? d.excursionUs : 0)) << "sound against pictures";
    }
    EXPECT_EQ(o.holesUs, 0) << "no silence";
    EXPECT_EQ(o.cutsUs, 0) << "no sound cut";
    EXPECT_LE(o.lengthError, 0.001) << "the recording's length";
  }
}

TEST(StampLineRandomShapes, ChangesThatLastBeyondTheLookAheadAreSteps) { RunDrawnShapes(true); }

// (CI runs the first 200 draws; STAMP_LINE_SEEDS=6000 draws more.)
TEST(StampLineRandomShapes, DeviationsThatGoBackWithinTheLookAheadAreJitter) { RunDrawnShapes(false); }

}  // namespace
