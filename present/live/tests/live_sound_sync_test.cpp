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
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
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
bool WaitUntil(LiveClock& clock, Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = clock.Now() + limit;
  while (!cond()) {
    if (clock.Now() > end) return false;
    clock.SleepFor(milliseconds(5));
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

// How the frames reach the cell: stamped by the camera on one clock
// (milliseconds, as a P2P camera stamps them) or placed by their arrival
// alone; and the pictures either as the camera sends them or through a
// link of videoBitsPerSecond (each picture arrives once the ones before it
// and its own bytes have passed), while the sound comes as it is sent.
//
// The cell, its sound device and the sink run on a simulated clock: a
// picture costs the decode thread what the case says (decoding it for real
// takes no time on that clock), and what a listener hears does not depend
// on how fast the machine is or how long a busy machine holds a thread.
// The measurements by hand run on the machine's own clock instead.
struct Feed {
  bool stamps = true;
  double videoBitsPerSecond = 0;
  bool injectCost = true;  // false: pictures cost only what decoding them costs (on the machine's clock)
  bool machineClock = false;
  // When video frame `video` (or sound frame `audio`; the other is -1)
  // arrives, given when it would arrive by the above: jitter and bursts of
  // a link or a camera. Each medium's frames must still arrive in order.
  std::function<std::chrono::microseconds(int video, int audio, std::chrono::microseconds at)> arrive;
};

struct SyncRun {
  std::vector<velko::avsync::Offset> offsets;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> stalls;  // begin, end
  CLiveStream::Counters counters;
  uint64_t sinkPlayedBytes = 0;
  uint64_t sinkUnderruns = 0;  // the sink ran dry between two buffers
  SoundStats device;  // during the run
  std::vector<velko::avsync::Event> sounds;    // heard by the sink
  std::vector<velko::avsync::Event> pictures;  // put on the cell
  Clock::time_point start;  // when stream time 0 was sent
};

// The simulated clock the sound device's retries and lead go by.
std::atomic<SimulatedLiveClock*> g_simulated{nullptr};
int64_t SimulatedMs() {
  return std::chrono::duration_cast<milliseconds>(g_simulated.load()->Now().time_since_epoch()).count();
}

SyncRun Play(const SyncCase& c, const std::vector<std::vector<uint8_t>>& clip, const SlowPipeline* slow = nullptr,
             const Feed& feed = Feed{}) {
  SyncRun run;
  SimulatedLiveClock simulated;
  LiveClock& clock = feed.machineClock ? LiveClock::System() : simulated;
  std::unique_ptr<SimulatedLiveClock::Member> member;
  std::shared_ptr<velko::sound::RealTimeBackend> sink;
  if (feed.machineClock) {
    sink = std::make_shared<velko::sound::RealTimeBackend>();
  } else {
    member = std::make_unique<SimulatedLiveClock::Member>(simulated);
    sink = std::make_shared<velko::sound::RealTimeBackend>([&simulated] { return simulated.Now(); });
    g_simulated = &simulated;
    CSound::SetClock(&SimulatedMs);
  }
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
    CLiveStream stream(handle, AV_VIDEO_H264, &audio, &clock);
    stream.SetWholeFrames(true);
    stream.SetStampClock(feed.stamps ? 1000 : 0);
    stream.SetSound(true);
    size_t next = 0;  // decode thread only
    // The decoding of each frame, drawn or decoded only to catch up, takes
    // the decode thread its cost before the decoder gets it, as a large
    // picture's decoding would (not between a picture and its own sound).
    auto stall = [&](const std::vector<Stall>& list, uint32_t index) {
      if (next < list.size() && int(index) >= list[next].picture) {
        const auto begin = clock.Now();
        clock.SleepFor(milliseconds(list[next].ms));
        ++next;
        std::lock_guard<std::mutex> lock(stallLock);
        stalls.emplace_back(begin, clock.Now());
      }
    };
    stream.SetDecodeObserver([&](uint32_t stamp, bool) {
      const uint32_t index = stamp / kFrameMs;
      if (slow != nullptr) {
        clock.SleepFor(milliseconds(slow->costMs(index)));
        stall(slow->stalls, index);
      } else if (feed.injectCost) {
        clock.SleepFor(milliseconds(index % kFps == 0 ? kKeyPictureMs : kPictureMs));
      }
    });
    stream.SetShownObserver([&](uint32_t stamp) {
      const uint32_t index = stamp / kFrameMs;
      recorder.Shown(index, clock.Now());
      if (slow == nullptr) stall(c.stalls, index);  // right after the picture is on the cell
    });
    // Each frame with its arrival in stream time: video frame i is sent at
    // i frame times, its two sound frames at the same moment and 20 ms later.
    struct Arrival {
      std::chrono::microseconds at;
      int video;  // the video frame, or -1
      uint32_t audio;
    };
    std::vector<Arrival> arrivals;
    const int frames = c.seconds * kFps;
    std::chrono::microseconds linkFree{0};
    for (int i = 0; i < frames; ++i) {
      const std::chrono::microseconds sent = milliseconds(i * kFrameMs);
      std::chrono::microseconds at = sent;
      if (feed.videoBitsPerSecond > 0) {
        const auto bytes = double(clip[size_t(i) % clip.size()].size());
        at = std::max(linkFree, sent) + std::chrono::microseconds(int64_t(bytes * 8e6 / feed.videoBitsPerSecond));
        linkFree = at;
      }
      auto arrive = [&feed](int video, int audio, std::chrono::microseconds when) {
        return feed.arrive ? feed.arrive(video, audio, when) : when;
      };
      arrivals.push_back({arrive(i, -1, at), i, 0});
      arrivals.push_back({arrive(-1, 2 * i, sent), -1, uint32_t(2 * i)});
      arrivals.push_back(
          {arrive(-1, 2 * i + 1, sent + milliseconds(velko::avsync::kAudioFrameMs)), -1, uint32_t(2 * i + 1)});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    const auto start = clock.Now() + milliseconds(100);
    run.start = start;
    uint8_t pcm[velko::avsync::kAudioFrameBytes];
    for (const Arrival& a : arrivals) {
      clock.SleepUntil(start + a.at);
      if (a.video >= 0) {
        const auto& f = clip[size_t(a.video) % clip.size()];
        stream.SetCurrentFrame(f.data(), uint32_t(f.size()), 0, 0, uint32_t(a.video * kFrameMs));
      } else {
        velko::avsync::MarkedAlawFrame(a.audio, pcm);
        stream.SetCurrentFrame(pcm, sizeof pcm, 1, 0, a.audio * uint32_t(velko::avsync::kAudioFrameMs));
      }
    }
    // Everything that arrived is played or dropped, and the device has
    // played what it took.
    EXPECT_TRUE(WaitUntil(clock, [&] {
      const auto k = stream.GetCounters();
      return k.audioPlayed + k.audioDropped == k.audioArrived && SoundOutQueuedMs(&audio) <= 0;
    }));
    run.counters = stream.GetCounters();
    clock.SleepFor(milliseconds(50));
  }
  member.reset();
  velko::display::UnregisterMemorySurface(handle);
  // The stream's decoder has closed the device: what it still held was discarded.
  const SoundStats after = SoundOutStats();
  run.device.playedBytes = after.playedBytes - before.playedBytes;
  run.device.droppedBytes = after.droppedBytes - before.droppedBytes;
  run.device.discardedBytes = after.discardedBytes - before.discardedBytes;
  run.sinkPlayedBytes = sink->PlayedBytes();
  run.sinkUnderruns = sink->Underruns();
  velko::sound::SetBackend(nullptr);
  CSound::SetClock(nullptr);
  g_simulated = nullptr;
  run.sounds = recorder.Sounds();
  run.pictures = recorder.Pictures();
  run.offsets = velko::avsync::Offsets(run.sounds, run.pictures, kFrameMs);
  run.stalls = stalls;
  return run;
}

// A clip made with libx264, as whole frames (each picture's units together).
std::vector<std::vector<uint8_t>> FramesOf(const velko::testclip::ClipOptions& o) {
  const auto made = velko::testclip::MakeClip(o);
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& nal : made.nals) {
    if (frames.size() <= size_t(nal.frame)) frames.resize(nal.frame + 1);
    frames[nal.frame].insert(frames[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
  }
  return frames;
}

const std::vector<std::vector<uint8_t>>& Clip() {
  static const std::vector<std::vector<uint8_t>> clip = [] {
    velko::testclip::ClipOptions o;
    o.frames = 50;
    o.gop = 25;
    return FramesOf(o);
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
  EXPECT_EQ(windows, possible) << "the sound was heard all the time it was to be in step";

  std::printf("%s: worst stretch median %+.0f ms, worst 400 ms median %+.0f ms in %zu of %zu windows, 95th percentile %+.0f ms, largest %+.0f ms; audio arrived %llu, played %llu, dropped %llu "
              "(late %llu); device played %llu bytes, sink %llu, discarded %llu\n",
              c.name, worst, worstWindow, windows, possible, p95, behind.empty() ? 0.0 : behind.back(), (unsigned long long)run.counters.audioArrived,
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

// The invariant, over pipelines of any shape: the sound is heard, not left
// out with the pictures a cell skips: at least 80 % of the sound of the
// pictures shown once settled, whether the cell keeps up or is always
// behind its stream; it is never far behind its picture (95 % of it within
// the late bound); a cell that keeps up has it in step (within 40 ms as a
// whole (50 ms here) once a second has passed after a stall or a change of pace, no
// 400 ms of it beyond the late bound) while its picture is not behind its
// stream. A cell that is always behind, as a
// machine that cannot keep up makes it, plays its sound on the camera's
// clock while its picture falls behind and catches up by skipping: the
// sound is ahead of that picture by no more than the picture lags its
// stream (the catch-up bound, and what the cell decodes meanwhile).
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
  // Whether the picture on the cell at a moment is behind its stream (sent
  // more than 40 ms before, plus what its decoding costs).
  auto behindAt = [&](Clock::time_point t) {
    const velko::avsync::Event* on = nullptr;
    for (const auto& p : run.pictures) {
      if (p.at > t) break;
      on = &p;
    }
    if (on == nullptr) return false;
    const auto sent = run.start + milliseconds(int64_t(on->index) * kFrameMs);
    return on->at - sent > milliseconds(40 + shape.CostMs(on->index));
  };
  // How far the sound may run ahead of the picture of a cell that is behind.
  const double aheadMs = 2.0 * double(CLiveStream::kMaxQueuedLag.count()) + 200;
  double worst = 0, worstWindow = 0, worstBehind = 0;
  for (const auto& s : steady) {
    bool anyBehind = false;
    for (auto w = s.first; w < s.second; w += milliseconds(100)) anyBehind = anyBehind || behindAt(w);
    std::size_t heard = 0;
    const double m = velko::avsync::MedianIn(run.offsets, s.first, s.second, &heard);
    if (heard >= 5 && !anyBehind) {
      if (std::abs(m) > std::abs(worst)) worst = m;
      // (The drawn costs jitter by a fifth around real time: 10 ms more than
      // the 40 ms of a steady cell.)
      EXPECT_LE(std::abs(m), 50.0) << "offset median " << m << " ms in the stretch from "
                                   << std::chrono::duration_cast<milliseconds>(s.first - run.offsets.front().at).count()
                                   << " ms";
    }
    for (auto w = s.first; w + milliseconds(400) <= s.second; w += milliseconds(400)) {
      std::size_t n = 0;
      const double wm = velko::avsync::MedianIn(run.offsets, w, w + milliseconds(400), &n);
      if (n < 5) continue;
      const auto from = std::chrono::duration_cast<milliseconds>(w - run.offsets.front().at).count();
      if (behindAt(w) || behindAt(w + milliseconds(400))) {
        worstBehind = std::min(worstBehind, wm);
        EXPECT_GE(wm, -aheadMs) << "offset median " << wm << " ms over 400 ms from " << from << " ms";
        EXPECT_LE(wm, double(CLiveStream::kMaxAudioLate.count()))
            << "offset median " << wm << " ms over 400 ms from " << from << " ms";
        continue;
      }
      if (std::abs(wm) > std::abs(worstWindow)) worstWindow = wm;
      EXPECT_LE(std::abs(wm), double(CLiveStream::kMaxAudioLate.count()))
          << "offset median " << wm << " ms over 400 ms from " << from << " ms";
    }
  }
  std::vector<double> heardMs;
  for (const auto& o : run.offsets) {
    if (o.at >= run.offsets.front().at + milliseconds(1000)) heardMs.push_back(o.ms);
  }
  std::sort(heardMs.begin(), heardMs.end());
  const double p95 = heardMs.empty() ? 0 : heardMs[heardMs.size() * 95 / 100];
  EXPECT_LE(p95, double(CLiveStream::kMaxAudioLate.count())) << "95 % of the sound heard is at most this behind";

  // The sound of the pictures shown once settled: heard, both of its frames.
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
  if (behindShown >= 10) {
    EXPECT_GE(behindHeard * 10, behindShown * 8)
        << "an always-behind cell played the sound of " << behindHeard << " of the " << behindShown
        << " pictures it showed";
  }
  if (keptShown >= 10) {
    EXPECT_GE(keptHeard * 10, keptShown * 8)
        << "a cell keeping up played the sound of " << keptHeard << " of the " << keptShown << " pictures it showed";
  }

  std::printf("seed %u:%s\n  keeping up: worst stretch median %+.0f ms, worst 400 ms %+.0f ms; behind: furthest "
              "ahead over 400 ms %+.0f ms; 95th percentile %+.0f ms; "
              "sound of shown pictures heard: behind %zu of %zu, keeping up %zu of %zu; audio arrived %llu, played "
              "%llu, late %llu; device played %llu bytes, sink %llu\n",
              shape.seed, text.c_str(), worst, worstWindow, worstBehind, p95, behindHeard, behindShown, keptHeard, keptShown,
              (unsigned long long)run.counters.audioArrived, (unsigned long long)run.counters.audioPlayed,
              (unsigned long long)run.counters.audioLate, (unsigned long long)run.device.playedBytes,
              (unsigned long long)run.sinkPlayedBytes);

  const auto& k = run.counters;
  EXPECT_EQ(k.audioPlayed + k.audioDropped, k.audioArrived);
  EXPECT_EQ(run.device.playedBytes, run.sinkPlayedBytes);
  EXPECT_EQ(run.device.playedBytes + run.device.discardedBytes, k.audioPlayed * 320);
}

INSTANTIATE_TEST_SUITE_P(Drawn, LiveSoundShapes, ::testing::Range(1u, 13u));

// A 1080p clip of 8 Mbit/s from libx264, two seconds (or one GOP) with a
// key picture every gop frames: its key pictures cost the decoder what a
// camera's do.
std::vector<std::vector<uint8_t>> FullHdClip(int gop) {
  velko::testclip::ClipOptions o;
  o.width = 1920;
  o.height = 1080;
  o.frames = std::max(50, gop);
  o.gop = gop;
  o.bitrate = 8000000;
  return FramesOf(o);
}

const std::vector<std::vector<uint8_t>>& FullHdClip1s() {
  static const auto clip = FullHdClip(kFps);
  return clip;
}

// What a listener heard of the marked sound frames [from, to): how many of
// them, and the silences between two frames heard one after the other
// (beyond the frame's own 20 ms).
struct Hearing {
  size_t expected = 0;
  size_t heard = 0;
  size_t silences = 0;  // longer than kMaxSilenceMs
  double longestSilenceMs = 0;
  std::vector<uint32_t> missing;
};
constexpr double kMaxSilenceMs = 20;

Hearing Listen(const std::vector<velko::avsync::Event>& sounds, uint32_t from, uint32_t to) {
  std::map<uint32_t, Clock::time_point> at;
  for (const auto& e : sounds) at.emplace(e.index, e.at);
  Hearing h;
  for (uint32_t i = from; i < to; ++i) {
    ++h.expected;
    const auto it = at.find(i);
    if (it == at.end()) {
      h.missing.push_back(i);
      continue;
    }
    ++h.heard;
    const auto next = at.find(i + 1);
    if (i + 1 < to && next != at.end()) {
      const double gap = std::chrono::duration<double, std::milli>(next->second - it->second).count() -
                         velko::avsync::kAudioFrameMs;
      h.longestSilenceMs = std::max(h.longestSilenceMs, gap);
      if (gap > kMaxSilenceMs) ++h.silences;
    }
  }
  return h;
}

class LiveSoundHeard : public ::testing::TestWithParam<bool> {};

// What decoding a 1080p picture costs the decode thread of a machine that
// keeps up with the stream: a key picture several times what the others
// cost, up to several frame times.
struct Decoding {
  int pictureMs;
  int keyMs;
};
const Decoding kDecodings[] = {{8, 25}, {18, 60}, {25, 150}, {12, 300}};

// On a machine that keeps up with a 1080p stream, decoded for real, a
// listener hears every sound frame after the first 200 ms, with no silence
// longer than 20 ms: a key picture's long decoding neither leaves the
// sound device empty nor makes sound that is in step be dropped; and the
// sound stays with its picture. With the camera's stamps and by arrival
// alike, whatever the key pictures cost.
TEST_P(LiveSoundHeard, EverySoundFrameThroughRealKeyPictures) {
  const bool stamps = GetParam();
  const auto& clip = FullHdClip1s();
  ASSERT_EQ(clip.size(), 50u);
  for (const Decoding& d : kDecodings) {
    SCOPED_TRACE("pictures cost " + std::to_string(d.pictureMs) + " ms, key pictures " + std::to_string(d.keyMs) +
                 " ms");
    Feed feed;
    feed.stamps = stamps;
    SlowPipeline slow;
    slow.costMs = [&d](uint32_t index) { return index % kFps == 0 ? d.keyMs : d.pictureMs; };
    const SyncCase c{"heard", 4, {}};
    const SyncRun run = Play(c, clip, &slow, feed);
    const auto& k = run.counters;
    const uint32_t frames = uint32_t(2 * c.seconds * kFps);
    const uint32_t first = 200 / velko::avsync::kAudioFrameMs;
    const Hearing h = Listen(run.sounds, first, frames);
    std::vector<double> offsets;
    for (const auto& o : run.offsets) offsets.push_back(o.ms);
    const double median = velko::avsync::Median(offsets);
    std::string missing;
    for (size_t i = 0; i < h.missing.size() && i < 20; ++i) missing += " " + std::to_string(h.missing[i]);
    std::printf("%s, pictures %d ms, key pictures %d ms: heard %zu of %zu sound frames after the first 200 ms "
                "(missing:%s), %zu silences over 20 ms, longest %.0f ms; offset median %+.0f ms; pictures shown %llu, "
                "skipped %llu; audio played %llu, late %llu (drawn back %llu); sink ran dry %llu times\n",
                stamps ? "stamps" : "arrival", d.pictureMs, d.keyMs, h.heard, h.expected, missing.c_str(), h.silences,
                h.longestSilenceMs, median, (unsigned long long)k.videoShown, (unsigned long long)k.videoDropped,
                (unsigned long long)k.audioPlayed, (unsigned long long)k.audioLate,
                (unsigned long long)k.audioDrawnBack, (unsigned long long)run.sinkUnderruns);
    EXPECT_EQ(k.audioPlayed + k.audioDropped, k.audioArrived);
    EXPECT_EQ(run.device.playedBytes, run.sinkPlayedBytes);
    EXPECT_EQ(k.videoDropped, 0u) << "a cell that keeps up skips nothing";
    EXPECT_GE(k.videoShown + 1, uint64_t(c.seconds * kFps));
    EXPECT_EQ(h.heard, h.expected) << "sound frames missing after the first 200 ms:" << missing;
    EXPECT_EQ(h.silences, 0u) << "longest silence " << h.longestSilenceMs << " ms";
    EXPECT_EQ(k.audioLate, 0u) << "sound in step was dropped as late";
    EXPECT_LE(std::abs(median), 40.0) << "offset median";
  }
}

INSTANTIATE_TEST_SUITE_P(Clock, LiveSoundHeard, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "CameraStamps" : "Arrival");
                         });

// A stream's arrival drawn over what cameras, links and machines give: the
// camera's stamps or none; what pictures and key pictures cost a machine
// that keeps up; jitter on each medium; the stream's opening, where the
// first pictures or the first sound come late and at once (a key picture
// that came slowly, a sound path that opened later); and holds later on,
// of the pictures, the sound or both, released at once.
struct SoundTrace {
  struct Hold {
    int64_t fromUs, toUs;
    bool video, audio;
  };
  unsigned seed = 0;
  bool stamps = true;
  int pictureMs = 18, keyMs = 60;
  int seconds = 6;
  int64_t videoJitterUs = 0, audioJitterUs = 0;
  std::vector<Hold> holds;  // the opening among them (from 0)

  std::string Text() const {
    std::string t = "trace " + std::to_string(seed) + (stamps ? ": stamps" : ": arrival") + ", pictures " +
                    std::to_string(pictureMs) + " ms, key " + std::to_string(keyMs) + " ms, jitter video " +
                    std::to_string(videoJitterUs / 1000) + " ms, sound " + std::to_string(audioJitterUs / 1000) + " ms";
    for (const Hold& h : holds) {
      t += ", held " + std::to_string(h.fromUs / 1000) + "-" + std::to_string(h.toUs / 1000) + (h.video ? " v" : "") +
           (h.audio ? " a" : "");
    }
    return t;
  }
  // When a frame sent at sentUs arrives, before the order of its medium.
  int64_t ArrivalUs(bool video, int index, int64_t sentUs) const {
    uint32_t h = uint32_t(index + 1) * 2654435761u ^ (seed * 40503u + (video ? 7u : 13u));
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const int64_t jitter = video ? videoJitterUs : audioJitterUs;
    int64_t at = sentUs + (jitter > 0 ? int64_t(h % uint32_t(jitter)) : 0);
    for (const Hold& hold : holds) {
      if ((video ? hold.video : hold.audio) && sentUs >= hold.fromUs && sentUs < hold.toUs) at = std::max(at, hold.toUs);
    }
    return at;
  }
};

SoundTrace DrawSoundTrace(unsigned seed) {
  std::mt19937 r(seed);
  auto in = [&](int64_t lo, int64_t hi) { return lo + int64_t(r() % uint64_t(hi - lo + 1)); };
  SoundTrace t;
  t.seed = seed;
  t.stamps = r() % 4 != 0;
  t.pictureMs = int(in(4, 28));
  t.keyMs = int(in(t.pictureMs, 300));
  t.videoJitterUs = in(0, 30) * 1000;
  t.audioJitterUs = in(0, 30) * 1000;
  switch (r() % 4) {  // the opening
    case 0:
      break;
    case 1:
      t.holds.push_back({0, in(40, 800) * 1000, true, false});
      break;
    case 2:
      t.holds.push_back({0, in(40, 800) * 1000, false, true});
      break;
    default:
      t.holds.push_back({0, in(40, 800) * 1000, true, true});
  }
  for (int64_t at = in(1500, 3000) * 1000; at < (t.seconds - 2) * 1000000LL; at += in(1500, 3000) * 1000) {
    if (r() % 2 == 0) continue;
    const int what = int(r() % 3);
    t.holds.push_back({at, at + in(40, 600) * 1000, what != 1, what != 0});
  }
  return t;
}

// The invariant, over drawn streams, as a listener hears them: the sound
// never drops out while it comes steadily, at the stream's start (once the
// first sound is heard) and through key pictures alike: each sound frame
// that came steadily is heard right after the one before it, with no
// silence of more than 20 ms, and none is left out but those drawn back to
// their picture (the device plays on over them). Sound that came held back
// and at once is judged only from a second after its hold. And none is
// heard more than the late bound after its picture once a second has
// passed since the start or a hold.
TEST(LiveSoundTraces, NoDropOutAtTheStartOrThroughKeyPicturesAndSoundStaysWithItsPicture) {
  const auto& clip = Clip();
  ASSERT_EQ(clip.size(), 50u);
  std::vector<SoundTrace> traces;
  {
    SoundTrace steady;  // a steady stream, its start included
    traces.push_back(steady);
    SoundTrace slowKey;  // long key pictures and a first picture that came late
    slowKey.keyMs = 300;
    slowKey.pictureMs = 12;
    slowKey.holds = {{0, 500000, true, false}};
    traces.push_back(slowKey);
  }
  unsigned seed = 1;
  int draws = 40;
  if (const char* v = std::getenv("LIVE_SOUND_TRACE_SEED")) seed = unsigned(std::strtoul(v, nullptr, 10));
  if (const char* v = std::getenv("LIVE_SOUND_TRACE_DRAWS")) draws = std::atoi(v);
  for (int i = 0; i < draws; ++i) traces.push_back(DrawSoundTrace(seed + unsigned(i)));

  constexpr int64_t kSecondUs = 1000000;
  for (const SoundTrace& t : traces) {
    SCOPED_TRACE(t.Text());
    Feed feed;
    feed.stamps = t.stamps;
    int64_t lastVideo = 0, lastAudio = 0;
    feed.arrive = [&](int video, int audio, std::chrono::microseconds at) {
      int64_t& last = video >= 0 ? lastVideo : lastAudio;
      last = std::max(last, t.ArrivalUs(video >= 0, video >= 0 ? video : audio, at.count()));
      return std::chrono::microseconds(last);
    };
    SlowPipeline slow;
    slow.costMs = [&t](uint32_t index) { return index % kFps == 0 ? t.keyMs : t.pictureMs; };
    const SyncCase c{"trace", t.seconds, {}};
    const SyncRun run = Play(c, clip, &slow, feed);
    const auto& k = run.counters;
    EXPECT_EQ(k.audioPlayed + k.audioDropped, k.audioArrived);
    EXPECT_EQ(run.device.playedBytes, run.sinkPlayedBytes);
    ASSERT_FALSE(run.sounds.empty());

    // Sound frame j was sent at j frame times; it came steadily unless a
    // hold of the sound reached it or ended less than a second before.
    auto steady = [&](uint32_t j) {
      const int64_t sent = int64_t(j) * velko::avsync::kAudioFrameMs * 1000;
      for (const auto& h : t.holds) {
        if (h.audio && sent >= h.fromUs && sent < h.toUs + kSecondUs) return false;
      }
      return true;
    };
    std::map<uint32_t, Clock::time_point> heardAt;
    for (const auto& e : run.sounds) EXPECT_TRUE(heardAt.emplace(e.index, e.at).second) << "frame " << e.index << " heard twice";
    const uint32_t frames = uint32_t(2 * t.seconds * kFps);
    uint32_t first = frames;
    for (uint32_t j = 0; j < frames && first == frames; ++j) {
      if (steady(j) && heardAt.count(j)) first = j;
    }
    // Silence: the next frame heard does not follow right after the one
    // before. A frame drawn back to its picture is not heard, but the
    // device plays on over it; any other steady frame not heard is a
    // drop-out too.
    std::string dropOuts;
    size_t dropOutCount = 0, notHeard = 0;
    for (uint32_t j = first; j + 1 < frames; ++j) {
      if (!steady(j) || !steady(j + 1)) continue;
      const auto a = heardAt.find(j);
      if (a == heardAt.end()) {
        ++notHeard;
        continue;
      }
      const auto b = heardAt.upper_bound(j);
      if (b == heardAt.end() || !steady(b->first)) continue;
      const double gap =
          std::chrono::duration<double, std::milli>(b->second - a->second).count() - velko::avsync::kAudioFrameMs;
      if (gap <= kMaxSilenceMs) continue;
      if (++dropOutCount <= 5) {
        dropOuts += " " + std::to_string(int(gap)) + " ms silent after frame " + std::to_string(j) + " (" +
                    std::to_string(std::chrono::duration_cast<milliseconds>(a->second - run.start).count()) + " ms);";
      }
    }
    EXPECT_EQ(dropOutCount, 0u) << "silences from frame " << first << ":" << dropOuts;
    EXPECT_LE(notHeard, k.audioDrawnBack) << "steady sound frames not heard, beyond those drawn back to their picture";

    // With its picture: from a second after the start and after every
    // hold of the pictures or the sound.
    auto settled = [&](Clock::time_point at) {
      if (at < run.start + milliseconds(1000)) return false;
      for (const auto& h : t.holds) {
        if (at >= run.start + std::chrono::microseconds(h.fromUs) &&
            at < run.start + std::chrono::microseconds(h.toUs + kSecondUs)) {
          return false;
        }
      }
      return true;
    };
    std::vector<double> inStep;
    double worst = -1e9;
    for (const auto& o : run.offsets) {
      if (!settled(o.at)) continue;
      inStep.push_back(o.ms);
      worst = std::max(worst, o.ms);
    }
    const double median = velko::avsync::Median(inStep);
    if (!inStep.empty()) {
      EXPECT_LE(worst, double(CLiveStream::kMaxAudioLate.count()) + kFrameMs) << "sound heard this far behind its picture";
    }
    if (::testing::Test::HasFailure() || std::getenv("LIVE_SOUND_TRACE_VERBOSE")) {
      std::printf("%s: heard %zu of %llu, late %llu (drawn back %llu), pictures shown %llu skipped %llu, sink dry %llu "
                  "times, silences %zu, offset median %+.0f ms, largest %+.0f ms\n",
                  t.Text().c_str(), run.sounds.size(), (unsigned long long)k.audioArrived,
                  (unsigned long long)k.audioLate, (unsigned long long)k.audioDrawnBack,
                  (unsigned long long)k.videoShown, (unsigned long long)k.videoDropped,
                  (unsigned long long)run.sinkUnderruns, dropOutCount, median, worst);
    }
    if (::testing::Test::HasFailure()) break;  // the first failing trace says enough
  }
}

// A camera whose pictures reach the cell through a link barely wider than
// the stream (8.4 Mbit/s for 8 Mbit/s: a key picture takes a good part of
// a second to come through, the pictures behind it queue) while its sound
// comes as it is sent: by the camera's stamps the sound waits for its
// picture and is heard with it, not hundreds of ms ahead.
TEST(LiveSoundPaced, SoundWaitsForItsPictureByTheCameraStamps) {
  const auto& clip = FullHdClip1s();
  ASSERT_EQ(clip.size(), 50u);
  Feed feed;
  feed.stamps = true;
  feed.videoBitsPerSecond = 8.4e6;
  const SyncCase c{"paced", 6, {}};
  const SyncRun run = Play(c, clip, nullptr, feed);
  ASSERT_FALSE(run.offsets.empty());
  std::vector<double> offsets;
  size_t beyond = 0;
  for (const auto& o : run.offsets) {
    if (o.at < run.offsets.front().at + milliseconds(1000)) continue;
    offsets.push_back(o.ms);
    if (std::abs(o.ms) > 40) ++beyond;
  }
  std::sort(offsets.begin(), offsets.end());
  ASSERT_GE(offsets.size(), 50u);
  const double median = offsets[offsets.size() / 2];
  std::printf("paced pictures, unpaced sound: offset median %+.0f ms, 5th %+.0f, 95th %+.0f ms, %zu of %zu heard "
              "more than 40 ms off; audio played %llu, late %llu\n",
              median, offsets[offsets.size() * 5 / 100], offsets[offsets.size() * 95 / 100], beyond, offsets.size(),
              (unsigned long long)run.counters.audioPlayed, (unsigned long long)run.counters.audioLate);
  EXPECT_LE(std::abs(median), 40.0);
  EXPECT_EQ(run.counters.audioPlayed + run.counters.audioDropped, run.counters.audioArrived);
}

// The measurements behind the live sound figures, not a check: a 1080p
// stream decoded for real, quiet or with busy threads beside it, stalls of
// the decode thread once or every 5 s, key pictures every 1 s or 4 s. Run by
// hand: --gtest_also_run_disabled_tests --gtest_filter='*SoundTable*'
// (VELKO_SOUND_TABLE_BUSY=N adds N spinning threads).
TEST(LiveSoundTable, DISABLED_Rows) {
  int busy = 0;
  if (const char* b = std::getenv("VELKO_SOUND_TABLE_BUSY")) busy = std::atoi(b);
  std::atomic<bool> stopBusy{false};
  std::vector<std::thread> spinners;
  for (int i = 0; i < busy; ++i) {
    spinners.emplace_back([&] {
      volatile uint64_t x = 0;
      while (!stopBusy.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  for (int gop : {1, 4}) {
    const auto clip = FullHdClip(gop * kFps);
    struct Row {
      const char* name;
      int seconds;
      std::vector<Stall> stalls;
    };
    const std::vector<Row> rows = {
        {"no stall", 10, {}},
        {"0.3 s once", 10, {{3 * kFps, 300}}},
        {"1 s once", 10, {{3 * kFps, 1000}}},
        {"3 s once", 12, {{3 * kFps, 3000}}},
        {"0.3 s every 5 s", 14, Every(3, 5, 14, {300})},
        {"1 s every 5 s", 14, Every(3, 5, 14, {1000})},
        {"3 s every 5 s", 16, Every(3, 5, 16, {3000})},
    };
    for (const Row& row : rows) {
      Feed feed;
      feed.injectCost = false;
      feed.machineClock = true;
      const SyncCase c{row.name, row.seconds, row.stalls};
      const SyncRun run = Play(c, clip, nullptr, feed);
      if (run.offsets.empty()) continue;
      const auto t0 = run.offsets.front().at;
      auto median = [&](Clock::time_point from, Clock::time_point to) {
        std::size_t n = 0;
        const double m = velko::avsync::MedianIn(run.offsets, from, to, &n);
        return n >= 5 ? std::to_string(int(std::lround(m))) : std::string("-");
      };
      const std::string before =
          median(t0 + milliseconds(1000), run.stalls.empty() ? run.offsets.back().at : run.stalls.front().first);
      std::string after;
      for (const auto& st : run.stalls) {
        after += (after.empty() ? "" : "/") + median(st.second + milliseconds(1000), st.second + milliseconds(2000));
      }
      const std::string end = median(run.offsets.back().at - milliseconds(2000), run.offsets.back().at + milliseconds(1));
      // Silences at key pictures: within 300 ms of a key picture going on
      // the cell; sound dropped in step: a frame not heard whose neighbours
      // were heard within 30 ms of their pictures.
      std::map<uint32_t, Clock::time_point> heardAt;
      for (const auto& e : run.sounds) heardAt.emplace(e.index, e.at);
      std::map<uint32_t, double> offsetOf;
      {
        auto sounds = run.sounds;
        std::sort(sounds.begin(), sounds.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        const auto offs = velko::avsync::Offsets(sounds, run.pictures, kFrameMs);
        // Offsets are in the order of the sounds heard (those after the first picture).
        size_t k = sounds.size() - offs.size();
        for (const auto& o : offs) offsetOf[sounds[k++].index] = o.ms;
      }
      std::vector<Clock::time_point> keys;
      for (const auto& p : run.pictures) {
        if (p.index % uint32_t(gop * kFps) == 0) keys.push_back(p.at);
      }
      const uint32_t frames = uint32_t(2 * row.seconds * kFps);
      size_t keySilences = 0, inStepDropped = 0;
      double keySilenceMs = 0;
      for (uint32_t i = 10; i + 1 < frames; ++i) {
        const auto a = heardAt.find(i), b = heardAt.find(i + 1);
        if (a != heardAt.end() && b != heardAt.end()) {
          const double gap = std::chrono::duration<double, std::milli>(b->second - a->second).count() - 20;
          if (gap > kMaxSilenceMs) {
            for (const auto& key : keys) {
              if (a->second > key - milliseconds(300) && a->second < key + milliseconds(300)) {
                ++keySilences;
                keySilenceMs += gap;
                break;
              }
            }
          }
        }
        if (a == heardAt.end() && i > 10) {
          const auto before1 = offsetOf.find(i - 1), after1 = offsetOf.find(i + 1);
          if (before1 != offsetOf.end() && after1 != offsetOf.end() && std::abs(before1->second) <= 30 &&
              std::abs(after1->second) <= 30)
            ++inStepDropped;
        }
      }
      std::printf("ROW gop %d s | %-16s | busy %d | offset before %s ms, 1 s after %s ms, end %s ms | key-picture "
                  "silences %zu (%.0f ms) | in-step dropped %zu | audio arrived %llu played %llu late %llu | device "
                  "played %llu B, sink %llu B\n",
                  gop, row.name, busy, before.c_str(), after.empty() ? "-" : after.c_str(), end.c_str(), keySilences,
                  keySilenceMs, inStepDropped, (unsigned long long)run.counters.audioArrived,
                  (unsigned long long)run.counters.audioPlayed, (unsigned long long)run.counters.audioLate,
                  (unsigned long long)run.device.playedBytes, (unsigned long long)run.sinkPlayedBytes);
      std::fflush(stdout);
    }
  }
  stopBusy = true;
  for (auto& t : spinners) t.join();
}

}  // namespace
