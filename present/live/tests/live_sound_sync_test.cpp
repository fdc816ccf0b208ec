// Live sound heard against its picture: a stream whose every 20 ms audio
// frame carries its index, played into a sink that consumes sound at the
// sample rate, while the cell's decode thread stalls now and then, for
// shorter and longer than the queue's catch-up bound, once and repeatedly. Judged by
// the A/V offset over time (what a listener hears while watching), and by
// what the pipeline and the sound device say they played against what the
// sink really played.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CLiveStream.h"
#include "PictalSound.h"
#include "avsync_probe.h"
#include "h264_testclip.h"
#include "velko_display.h"
#include "velko_sound.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = Clock::now() + limit;
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

constexpr int kFps = 25;
constexpr int kFrameMs = 1000 / kFps;
// The decode thread spends this long on each picture, as on a 1080p stream
// (the clip is small, so the machine's own decoding adds little): a backlog
// is decoded through at about twice real time, not at once.
constexpr int kPictureMs = 18;
constexpr int kKeyPictureMs = 60;

// A stall of the decode thread: right after the picture of video frame
// `picture` is put on the cell (for a SlowPipeline: before it is decoded),
// the thread sleeps for `ms`.
struct Stall {
  int picture;
  int ms;
};

struct SyncCase {
  const char* name;
  int seconds;  // of stream
  std::vector<Stall> stalls;
};

// A slow pipeline, decoding before it draws as a real one does: each video
// frame, drawn or decoded only to catch up, costs the decode thread
// costMs(index) before it is decoded; stalls come on top.
struct SlowPipeline {
  std::function<int(uint32_t index)> costMs;
  std::vector<Stall> stalls;
};

struct SyncRun {
  std::vector<velko::avsync::Offset> offsets;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> stalls;  // begin, end
  CLiveStream::Counters counters;
  uint64_t sinkPlayedBytes = 0;
  SoundStats device;  // during the run
  std::vector<velko::avsync::Event> sounds;    // heard by the sink
  std::vector<velko::avsync::Event> pictures;  // put on the cell
};

SyncRun Play(const SyncCase& c, const std::vector<std::vector<uint8_t>>& clip, const SlowPipeline* slow = nullptr) {
  SyncRun run;
  auto sink = std::make_shared<velko::sound::RealTimeBackend>();
  velko::avsync::Recorder recorder;
  recorder.Listen(*sink);
  velko::sound::SetBackend(sink);
  CSound::Instance()->ForgetFailure();
  const SoundStats before = SoundOutStats();

  const std::uintptr_t handle = 0x5a5c0001;
  auto surface = velko::display::RegisterMemorySurface(handle, 320, 240);
  const AudioParam audio{AUDIO_TYPE_G711A, 1, 16, 8000};
  std::mutex stallLock;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> stalls;
  {
    CLiveStream stream(handle, AV_VIDEO_H264, &audio);
    stream.SetWholeFrames(true);
    stream.SetSound(true);
    size_t next = 0;  // decode thread only
    // The decoding of each frame, drawn or decoded only to catch up, takes
    // the decode thread its cost before the decoder gets it, as a large
    // picture's decoding would (not between a picture and its own sound).
    auto stall = [&](const std::vector<Stall>& list, uint32_t index) {
      if (next < list.size() && int(index) >= list[next].picture) {
        const auto begin = Clock::now();
        std::this_thread::sleep_for(milliseconds(list[next].ms));
        ++next;
        std::lock_guard<std::mutex> lock(stallLock);
        stalls.emplace_back(begin, Clock::now());
      }
    };
    stream.SetDecodeObserver([&](uint32_t index, bool) {
      if (slow != nullptr) {
        std::this_thread::sleep_for(milliseconds(slow->costMs(index)));
        stall(slow->stalls, index);
      } else {
        std::this_thread::sleep_for(milliseconds(index % kFps == 0 ? kKeyPictureMs : kPictureMs));
      }
    });
    stream.SetShownObserver([&](uint32_t index) {
      recorder.Shown(index);
      if (slow == nullptr) stall(c.stalls, index);  // right after the picture is on the cell
    });
    const int frames = c.seconds * kFps;
    const auto start = Clock::now() + milliseconds(100);
    uint8_t pcm[velko::avsync::kAudioFrameBytes];
    for (int i = 0; i < frames; ++i) {
      std::this_thread::sleep_until(start + milliseconds(i * kFrameMs));
      const auto& f = clip[size_t(i) % clip.size()];
      stream.SetCurrentFrame(f.data(), uint32_t(f.size()), 0, 0, uint32_t(i));
      velko::avsync::MarkedAlawFrame(uint32_t(2 * i), pcm);
      stream.SetCurrentFrame(pcm, sizeof pcm, 1, 0, 0);
      std::this_thread::sleep_until(start + milliseconds(i * kFrameMs + velko::avsync::kAudioFrameMs));
      velko::avsync::MarkedAlawFrame(uint32_t(2 * i + 1), pcm);
      stream.SetCurrentFrame(pcm, sizeof pcm, 1, 0, 0);
    }
    // Everything that arrived is played or dropped, and the device has
    // played what it took.
    EXPECT_TRUE(WaitUntil([&] {
      const auto k = stream.GetCounters();
      return k.audioPlayed + k.audioDropped == k.audioArrived && SoundOutQueuedMs(&audio) <= 0;
    }));
    run.counters = stream.GetCounters();
    std::this_thread::sleep_for(milliseconds(50));
  }
  velko::display::UnregisterMemorySurface(handle);
  // The stream's decoder has closed the device: what it still held was discarded.
  const SoundStats after = SoundOutStats();
  run.device.playedBytes = after.playedBytes - before.playedBytes;
  run.device.droppedBytes = after.droppedBytes - before.droppedBytes;
  run.device.discardedBytes = after.discardedBytes - before.discardedBytes;
  run.sinkPlayedBytes = sink->PlayedBytes();
  velko::sound::SetBackend(nullptr);
  run.sounds = recorder.Sounds();
  run.pictures = recorder.Pictures();
  run.offsets = velko::avsync::Offsets(run.sounds, run.pictures, kFrameMs);
  run.stalls = stalls;
  return run;
}

const std::vector<std::vector<uint8_t>>& Clip() {
  static const std::vector<std::vector<uint8_t>> clip = [] {
    velko::testclip::ClipOptions o;
    o.frames = 50;
    o.gop = 25;
    const auto made = velko::testclip::MakeClip(o);
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& nal : made.nals) {
      if (frames.size() <= size_t(nal.frame)) frames.resize(nal.frame + 1);
      frames[nal.frame].insert(frames[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
    }
    return frames;
  }();
  return clip;
}

// Stalls every `everyS` seconds from `firstS` on, of the lengths given in
// turn; or of lengths drawn from a fixed seed.
std::vector<Stall> Every(int firstS, int everyS, int seconds, std::vector<int> ms) {
  std::vector<Stall> out;
  for (int s = firstS, i = 0; s < seconds - 1; s += everyS, ++i) out.push_back({s * kFps, ms[size_t(i) % ms.size()]});
  return out;
}
std::vector<Stall> Drawn(unsigned seed, int seconds) {
  std::vector<Stall> out;
  unsigned x = seed;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  // Each stall 50-1200 ms, 1.5-2.5 s of stream after the one before.
  for (int at = 2 * kFps; at < (seconds - 2) * kFps; at += int(1500 + next() % 1000) / kFrameMs) {
    out.push_back({at, int(50 + next() % 1151)});
  }
  return out;
}

void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class LiveSoundSync : public ::testing::TestWithParam<SyncCase> {};

// The invariant: whatever the stalls of the decode thread, short or long,
// once or again and again, the sound is back within 40 ms of its picture
// within a second of each stall's end, and stays there until the next stall
// (the median of what is heard from then on; and no 400 ms of it beyond the
// late bound). It never plays the
// stall's backlog behind the picture, nor what was queued while the picture
// raced through it to catch up (a stall shorter than the queue's catch-up
// bound is decoded faster than real time, a longer one skipped).
TEST_P(LiveSoundSync, SoundIsBackWithThePictureWithinASecondOfEveryStall) {
  const SyncCase& c = GetParam();
  const auto& clip = Clip();
  ASSERT_EQ(clip.size(), 50u);
  constexpr double kBoundMs = 40;
  const auto window = milliseconds(400);

  const SyncRun run = Play(c, clip);
  // (The stalls' sound is dropped; a loaded machine drops more as late.)
  ASSERT_GT(run.counters.audioPlayed, 0u);
  ASSERT_GE(2 * run.offsets.size(), run.counters.audioPlayed) << "the sink heard the marked sound it played";
  ASSERT_EQ(run.stalls.size(), c.stalls.size());

  // The stretches in which the sound must be with its picture: from a second
  // after the sound began or a stall ended, to the next stall's beginning.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> steady;
  Clock::time_point from = run.offsets.front().at + milliseconds(1000);
  for (const auto& stall : run.stalls) {
    steady.emplace_back(from, stall.first);
    from = stall.second + milliseconds(1000);
  }
  steady.emplace_back(from, run.offsets.back().at + milliseconds(1));
  // Each stretch as a whole is within 40 ms; no 400 ms of it is more than
  // the late bound away (a loaded machine schedules the threads late now
  // and then, and a moment of that is heard as such).
  double worst = 0, worstWindow = 0;
  size_t windows = 0, possible = 0;
  for (const auto& s : steady) {
    std::size_t heard = 0;
    const double m = velko::avsync::MedianIn(run.offsets, s.first, s.second, &heard);
    if (heard >= 5) {
      if (std::abs(m) > std::abs(worst)) worst = m;
      EXPECT_LE(std::abs(m), kBoundMs) << "offset median " << m << " ms from "
                                       << std::chrono::duration_cast<milliseconds>(s.first - run.offsets.front().at).count()
                                       << " ms after the sound began to the next stall";
    }
    for (auto w = s.first; w + window <= s.second || (w == s.first && w < s.second); w += window) {
      ++possible;
      std::size_t n = 0;
      const double wm = velko::avsync::MedianIn(run.offsets, w, std::min(w + window, s.second), &n);
      if (n < 5) continue;  // too little heard to judge (its sound was skipped with its pictures)
      ++windows;
      if (std::abs(wm) > std::abs(worstWindow)) worstWindow = wm;
      EXPECT_LE(std::abs(wm), double(CLiveStream::kMaxAudioLate.count()))
          << "offset median " << wm << " ms over 400 ms from "
          << std::chrono::duration_cast<milliseconds>(w - run.offsets.front().at).count() << " ms after the sound began";
    }
  }
  // Nothing heard is far behind its picture, also while the picture races
  // through a backlog: no sound is let into the device that the picture
  // will have passed by more than the late bound when it is heard (a few
  // moments of a busy machine aside).
  std::vector<double> behind;
  for (const auto& o : run.offsets) {
    if (o.at >= run.offsets.front().at + milliseconds(1000)) behind.push_back(o.ms);
  }
  std::sort(behind.begin(), behind.end());
  const double p95 = behind.empty() ? 0 : behind[behind.size() * 95 / 100];
  EXPECT_LE(p95, double(CLiveStream::kMaxAudioLate.count())) << "95 % of the sound heard is at most this behind";
  EXPECT_GE(possible, 1u);
  EXPECT_GE(2 * windows, possible) << "the sound was heard for most of the time it was to be in step";
  if (!c.stalls.empty()) {
    EXPECT_GT(run.counters.audioLate, 0u) << "the stalls' sound is dropped as late";
  }

  std::printf("%s: worst stretch median %+.0f ms, worst 400 ms median %+.0f ms in %zu windows, 95th percentile %+.0f ms, largest %+.0f ms; audio arrived %llu, played %llu, dropped %llu "
              "(late %llu); device played %llu bytes, sink %llu, discarded %llu\n",
              c.name, worst, worstWindow, windows, p95, behind.empty() ? 0.0 : behind.back(), (unsigned long long)run.counters.audioArrived,
              (unsigned long long)run.counters.audioPlayed, (unsigned long long)run.counters.audioDropped,
              (unsigned long long)run.counters.audioLate, (unsigned long long)run.device.playedBytes,
              (unsigned long long)run.sinkPlayedBytes, (unsigned long long)run.device.discardedBytes);

  // Counted as the sink heard it: each frame played is 320 bytes the sink
  // played whole; nothing counted played was dropped by the device.
  const auto& k = run.counters;
  EXPECT_EQ(k.audioPlayed + k.audioDropped, k.audioArrived);
  EXPECT_EQ(run.device.playedBytes, run.sinkPlayedBytes);
  EXPECT_EQ(run.device.playedBytes + run.device.discardedBytes, k.audioPlayed * 320);
  EXPECT_LE(run.device.discardedBytes, 320u * 10);
}

// The queue catches up by skipping once the picture is 400 ms behind
// (CLiveStream::kMaxQueuedLag): stalls below it are decoded through faster
// than real time, longer ones skipped.
INSTANTIATE_TEST_SUITE_P(
    Stalls, LiveSoundSync,
    ::testing::Values(SyncCase{"NoStall", 4, {}},
                      SyncCase{"OneShortStall", 5, {{2 * kFps, 250}}},
                      SyncCase{"ShortStallsAgainAndAgain", 8, Every(2, 2, 8, {300, 150})},
                      SyncCase{"OneLongStall", 5, {{2 * kFps, 1000}}},
                      SyncCase{"LongStallsAgainAndAgain", 9, Every(2, 2, 9, {600, 1200})},
                      SyncCase{"StallsOfDrawnLengths", 14, Drawn(96, 14)}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

// A pipeline of drawn shape: phases of 1.5-3 s in which each picture costs
// the decode thread less than its frame time (the cell keeps up, and
// catches up after a stall or a slower phase) or more (the cell is always
// behind, its picture as late as the catch-up bound lets it be, and it
// skips), each picture's cost varying by a fifth and a key picture's three
// times as long; and up to two stalls of 100-1200 ms anywhere.
struct Shape {
  unsigned seed;
  int seconds;
  std::vector<std::pair<int, int>> phases;  // from picture, ms a picture costs
  std::vector<Stall> stalls;

  int PhaseCost(uint32_t index) const {
    int cost = phases.front().second;
    for (const auto& p : phases) {
      if (int(index) >= p.first) cost = p.second;
    }
    return cost;
  }
  bool Behind(uint32_t index) const { return PhaseCost(index) > kFrameMs; }
  int CostMs(uint32_t index) const {
    uint32_t h = (index + 1) * 2654435761u ^ seed * 40503u;
    h ^= h >> 13;
    const double jitter = 0.8 + 0.4 * double(h % 1000) / 1000.0;
    return int(PhaseCost(index) * jitter * (index % kFps == 0 ? 3 : 1));
  }
};

Shape DrawShape(unsigned seed) {
  Shape shape{seed, 9, {}, {}};
  unsigned x = seed * 2246822519u + 374761393u;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFF;
  };
  bool behind = (seed & 1) != 0;  // half the shapes begin behind
  for (int at = 0; at < shape.seconds * kFps; at += int(1500 + next() % 1500) / kFrameMs) {
    shape.phases.push_back({at, behind ? int(44 + next() % 30) : int(8 + next() % 22)});
    behind = !behind;
  }
  const int stalls = int(next() % 3);
  for (int i = 0; i < stalls; ++i) {
    shape.stalls.push_back({int(kFps + next() % ((shape.seconds - 2) * kFps)), int(100 + next() % 1101)});
  }
  std::sort(shape.stalls.begin(), shape.stalls.end(), [](const Stall& a, const Stall& b) { return a.picture < b.picture; });
  return shape;
}

class LiveSoundShapes : public ::testing::TestWithParam<unsigned> {};

// The invariant, over pipelines of any shape: the sound heard is in step
// with the picture shown (within 40 ms as a whole once a second has passed
// after a stall or a change of pace, no 400 ms of it beyond the late bound,
// 95 % of it within the late bound); and a cell that is always behind its
// stream, as a machine that cannot keep up makes it, still plays the sound
// of the pictures it shows, as late as they are, instead of dropping it
// for being late: only a cell catching up, whose picture races through
// what is queued, leaves sound out.
TEST_P(LiveSoundShapes, SoundPlaysWithThePictureShownWhetherCatchingUpOrAlwaysBehind) {
  const Shape shape = DrawShape(GetParam());
  const auto& clip = Clip();
  ASSERT_EQ(clip.size(), 50u);
  std::string text;
  for (const auto& p : shape.phases) text += " from " + std::to_string(p.first) + ": " + std::to_string(p.second) + " ms";
  for (const auto& st : shape.stalls) text += ", stall at " + std::to_string(st.picture) + ": " + std::to_string(st.ms) + " ms";
  SCOPED_TRACE("shape:" + text);

  SlowPipeline slow;
  slow.costMs = [&shape](uint32_t index) { return shape.CostMs(index); };
  slow.stalls = shape.stalls;
  const SyncCase c{"shape", shape.seconds, shape.stalls};
  const SyncRun run = Play(c, clip, &slow);
  ASSERT_GT(run.counters.audioPlayed, 0u);
  ASSERT_EQ(run.stalls.size(), shape.stalls.size());

  // When each phase's first picture went on the cell: the pace changed then.
  std::vector<Clock::time_point> changes;
  for (size_t i = 1; i < shape.phases.size(); ++i) {
    for (const auto& p : run.pictures) {
      if (int(p.index) >= shape.phases[i].first) {
        changes.push_back(p.at);
        break;
      }
    }
  }
  for (const auto& st : run.stalls) changes.push_back(st.first);
  std::sort(changes.begin(), changes.end());
  // Not yet settled: the stall itself, and a second after a stall's end or a change.
  auto settled = [&](Clock::time_point t) {
    if (t < run.offsets.front().at + milliseconds(1000)) return false;
    for (const auto& st : run.stalls) {
      if (t >= st.first && t < st.second + milliseconds(1000)) return false;
    }
    for (const auto& ch : changes) {
      if (t >= ch && t < ch + milliseconds(1000)) return false;
    }
    return true;
  };

  // Stretches between the changes, each judged as a whole and by 400 ms.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> steady;
  Clock::time_point from = run.offsets.front().at + milliseconds(1000);
  for (const auto& ch : changes) {
    if (ch > from) steady.emplace_back(from, ch);
    Clock::time_point after = ch + milliseconds(1000);
    for (const auto& st : run.stalls) {
      if (st.first == ch) after = st.second + milliseconds(1000);
    }
    from = std::max(from, after);
  }
  steady.emplace_back(from, run.offsets.back().at + milliseconds(1));
  double worst = 0, worstWindow = 0;
  for (const auto& s : steady) {
    std::size_t heard = 0;
    const double m = velko::avsync::MedianIn(run.offsets, s.first, s.second, &heard);
    if (heard >= 5) {
      if (std::abs(m) > std::abs(worst)) worst = m;
      EXPECT_LE(std::abs(m), 40.0) << "offset median " << m << " ms in the stretch from "
                                   << std::chrono::duration_cast<milliseconds>(s.first - run.offsets.front().at).count()
                                   << " ms";
    }
    for (auto w = s.first; w + milliseconds(400) <= s.second; w += milliseconds(400)) {
      std::size_t n = 0;
      const double wm = velko::avsync::MedianIn(run.offsets, w, w + milliseconds(400), &n);
      if (n < 5) continue;
      if (std::abs(wm) > std::abs(worstWindow)) worstWindow = wm;
      EXPECT_LE(std::abs(wm), double(CLiveStream::kMaxAudioLate.count()))
          << "offset median " << wm << " ms over 400 ms from "
          << std::chrono::duration_cast<milliseconds>(w - run.offsets.front().at).count() << " ms";
    }
  }
  std::vector<double> heardMs;
  for (const auto& o : run.offsets) {
    if (o.at >= run.offsets.front().at + milliseconds(1000)) heardMs.push_back(o.ms);
  }
  std::sort(heardMs.begin(), heardMs.end());
  const double p95 = heardMs.empty() ? 0 : heardMs[heardMs.size() * 95 / 100];
  EXPECT_LE(p95, double(CLiveStream::kMaxAudioLate.count())) << "95 % of the sound heard is at most this behind";

  // The sound of the pictures an always-behind cell shows, once settled:
  // heard, both of its frames. (A cell of a keeping-up phase may still be
  // racing through what a slower phase or the machine left queued, and
  // rightly leaves that sound out: its share is only reported.)
  std::map<uint32_t, int> heardOf;  // picture index: its sound frames heard
  for (const auto& snd : run.sounds) ++heardOf[snd.index / 2];
  size_t behindShown = 0, behindHeard = 0, keptShown = 0, keptHeard = 0;
  for (const auto& p : run.pictures) {
    if (!settled(p.at)) continue;
    const bool both = heardOf.count(p.index) != 0 && heardOf[p.index] >= 2;
    if (shape.Behind(p.index)) {
      ++behindShown;
      behindHeard += both ? 1 : 0;
    } else {
      ++keptShown;
      keptHeard += both ? 1 : 0;
    }
  }
  if (behindShown >= 5) {
    EXPECT_GE(behindHeard * 10, behindShown * 8)
        << "an always-behind cell played the sound of " << behindHeard << " of the " << behindShown
        << " pictures it showed";
  }

  std::printf("seed %u:%s\n  worst stretch median %+.0f ms, worst 400 ms %+.0f ms, 95th percentile %+.0f ms; "
              "sound of shown pictures heard: behind %zu of %zu, keeping up %zu of %zu; audio arrived %llu, played "
              "%llu, late %llu; device played %llu bytes, sink %llu\n",
              shape.seed, text.c_str(), worst, worstWindow, p95, behindHeard, behindShown, keptHeard, keptShown,
              (unsigned long long)run.counters.audioArrived, (unsigned long long)run.counters.audioPlayed,
              (unsigned long long)run.counters.audioLate, (unsigned long long)run.device.playedBytes,
              (unsigned long long)run.sinkPlayedBytes);

  const auto& k = run.counters;
  EXPECT_EQ(k.audioPlayed + k.audioDropped, k.audioArrived);
  EXPECT_EQ(run.device.playedBytes, run.sinkPlayedBytes);
  EXPECT_EQ(run.device.playedBytes + run.device.discardedBytes, k.audioPlayed * 320);
}

INSTANTIATE_TEST_SUITE_P(Drawn, LiveSoundShapes, ::testing::Range(1u, 13u));

}  // namespace
