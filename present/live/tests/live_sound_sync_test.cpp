// Live sound heard against its picture: a stream whose every 20 ms audio
// frame carries its index, played into a sink that consumes sound at the
// sample rate, while the cell's decode thread stalls now and then. Judged by
// the A/V offset over time (what a listener hears while watching), and by
// what the pipeline and the sound device say they played against what the
// sink really played.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

struct SyncCase {
  const char* what;
  int seconds;       // of stream
  int firstStallS;   // the decode thread stalls after this many seconds of stream (0: never)
  int stallMs;
  int everyS;        // and again this often (0: once)
};

struct SyncRun {
  std::vector<velko::avsync::Offset> offsets;
  std::vector<Clock::time_point> stallEnds;
  CLiveStream::Counters counters;
  uint64_t sinkPlayedBytes = 0;
  SoundStats device;  // during the run
};

SyncRun Play(const SyncCase& c, const std::vector<std::vector<uint8_t>>& clip) {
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
  std::vector<Clock::time_point> stallEnds;
  {
    CLiveStream stream(handle, AV_VIDEO_H264, &audio);
    stream.SetWholeFrames(true);
    stream.SetSound(true);
    int nextStall = c.firstStallS > 0 ? c.firstStallS * kFps : -1;
    stream.SetShownObserver([&](uint32_t index) {
      recorder.Shown(index);
      if (nextStall >= 0 && int(index) >= nextStall) {  // on the decode thread: it stalls
        std::this_thread::sleep_for(milliseconds(c.stallMs));
        std::lock_guard<std::mutex> lock(stallLock);
        stallEnds.push_back(Clock::now());
        nextStall = c.everyS > 0 ? int(index) + c.everyS * kFps : -1;
      }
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
  run.offsets = velko::avsync::Offsets(recorder.Sounds(), recorder.Pictures(), kFrameMs);
  run.stallEnds = stallEnds;
  return run;
}

// After a stall of the decode thread the sound is back with the picture
// within a second, and stays there: it does not play the stall's backlog
// behind the picture. The bounds are wide (a busy machine schedules the
// threads late): a pipeline that plays the backlog is a whole stall behind.
TEST(LiveSoundSync, SoundStaysWithThePictureThroughStalls) {
  velko::testclip::ClipOptions o;
  o.frames = 50;
  o.gop = 25;
  const auto made = velko::testclip::MakeClip(o);
  std::vector<std::vector<uint8_t>> clip;
  for (const auto& nal : made.nals) {
    if (clip.size() <= size_t(nal.frame)) clip.resize(nal.frame + 1);
    clip[nal.frame].insert(clip[nal.frame].end(), nal.bytes.begin(), nal.bytes.end());
  }
  ASSERT_EQ(clip.size(), 50u);

  const SyncCase cases[] = {
      {"no stall", 4, 0, 0, 0},
      {"one 1000 ms stall", 6, 2, 1000, 0},
      {"500 ms stalls every 2 s", 7, 2, 500, 2},
  };
  constexpr double kBoundMs = 150;
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.what);
    const SyncRun run = Play(c, clip);
    ASSERT_GT(run.offsets.size(), size_t(c.seconds) * 25) << "the sink heard the marked sound";
    // Over the whole run, after the sound's first second.
    const auto first = run.offsets.front().at + std::chrono::seconds(1);
    const double overall = velko::avsync::MedianIn(run.offsets, first, Clock::time_point::max());
    EXPECT_LT(std::abs(overall), kBoundMs);
    // One second after each stall, and at the end.
    for (const auto& end : run.stallEnds) {
      std::size_t n = 0;
      const double after = velko::avsync::MedianIn(run.offsets, end + milliseconds(1000), end + milliseconds(1400), &n);
      if (n == 0) continue;  // the stream ended
      EXPECT_LT(std::abs(after), kBoundMs) << "1 s after a stall";
    }
    const double last = velko::avsync::MedianIn(run.offsets, run.offsets.back().at - milliseconds(500),
                                                Clock::time_point::max());
    EXPECT_LT(std::abs(last), kBoundMs) << "at the end";
    if (c.stallMs >= 500) {
      EXPECT_GE(run.stallEnds.size(), 1u);
      EXPECT_GT(run.counters.audioLate, 0u) << "the stall's sound is dropped as late";
    }

    double afterFirst = 0;
    if (!run.stallEnds.empty()) {
      afterFirst = velko::avsync::MedianIn(run.offsets, run.stallEnds[0] + milliseconds(1000),
                                           run.stallEnds[0] + milliseconds(1400));
    }
    std::printf("%s: offset median %+.0f ms, 1 s after the first stall %+.0f ms, at the end %+.0f ms; audio arrived "
                "%llu, played %llu, dropped %llu (late %llu); device played %llu bytes, sink %llu, discarded %llu\n",
                c.what, overall, afterFirst, last, (unsigned long long)run.counters.audioArrived,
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
}

}  // namespace
