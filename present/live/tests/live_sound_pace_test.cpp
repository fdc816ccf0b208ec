// The live sound rule (LiveSoundPace) with the real sound device in front
// of a sound card, all on a simulated clock: random traces of sound frames
// arriving with jitter, in bursts (a camera or a link that held them), and
// a sound thread that is held now and then. Judged by what a listener
// hears: when each frame is heard against when its picture is on the cell,
// which frames are never heard, and where the card runs dry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AV_Interface.h"
#include "LiveSoundPace.h"
#include "PictalSound.h"
#include "velko_sound.h"

namespace {

using std::chrono::milliseconds;
using Duration = LiveSoundPace::Duration;

constexpr int64_t kFrameUs = 20000;  // a G.711 frame: 160 samples, 320 bytes of PCM
constexpr int kFrameBytes = 320;
constexpr int64_t kIdleWaitUs = 40000;  // the sound thread's idle turn
const AudioParam kG711{AUDIO_TYPE_G711A, 1, 16, 8000};

std::atomic<int64_t> g_nowUs{0};
int64_t NowMs() { return g_nowUs.load() / 1000; }

// A sound card on the simulated clock: it takes each buffer into its own
// buffer as it is written, right after the sound before it (or at once when
// it has run dry), and says what it still holds.
class SimCard : public velko::sound::Backend {
 public:
  struct Heard {
    uint32_t index;  // the frame marked in its first sample
    int64_t startUs;
  };
  struct Gap {
    int64_t fromUs, toUs;
  };
  std::vector<Heard> heard;
  std::vector<Gap> gaps;  // ran dry between two buffers

  bool HasDevice() override { return true; }
  std::string Name() const override { return "sim"; }
  int Open(const velko::sound::PcmFormat& format, velko::sound::Callback callback, void* instance,
           std::unique_ptr<velko::sound::Output>* out) override {
    out->reset(new Out(this, format, callback, instance));
    return velko::sound::kOk;
  }

 private:
  class Out : public velko::sound::Output {
   public:
    Out(SimCard* card, const velko::sound::PcmFormat& f, velko::sound::Callback cb, void* instance)
        : card_(card), rate_(f.samplesPerSec), frameBytes_(f.channels * f.bitsPerSample / 8), cb_(cb),
          instance_(instance) {}
    ~Out() override { Close(); }
    int Write(const uint8_t* data, size_t size, void* token) override {
      if (closed_) return velko::sound::kInvalid;
      const int64_t now = g_nowUs.load();
      if (started_ && now > endUs_) card_->gaps.push_back({endUs_, now});
      const int64_t start = started_ ? std::max(endUs_, now) : now;
      started_ = true;
      endUs_ = start + int64_t(size / size_t(frameBytes_)) * 1000000 / rate_;
      EXPECT_EQ(size, size_t(kFrameBytes)) << "a period is a frame";
      card_->heard.push_back({uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16, start});
      cb_(velko::sound::Message::kDone, instance_, token);
      return velko::sound::kOk;
    }
    int Reset() override {
      endUs_ = std::min(endUs_, g_nowUs.load());
      return velko::sound::kOk;
    }
    int Close() override {
      if (closed_) return velko::sound::kInvalid;
      Reset();
      closed_ = true;
      cb_(velko::sound::Message::kClose, instance_, nullptr);
      return velko::sound::kOk;
    }
    long DeviceDelayFrames() override {
      const int64_t left = endUs_ - g_nowUs.load();
      return closed_ || !started_ || left <= 0 ? 0 : long(left * rate_ / 1000000);
    }

   private:
    SimCard* card_;
    int rate_, frameBytes_;
    velko::sound::Callback cb_;
    void* instance_;
    bool started_ = false, closed_ = false;
    int64_t endUs_ = 0;
  };
};

// A stretch in which frames sent are held and arrive together at its end
// (with their pictures when `pictures`), or in which the sound thread does
// nothing.
struct Hold {
  int64_t fromUs, toUs;
  bool pictures;
};

struct Trace {
  unsigned seed = 0;
  int frames = 750;       // 15 s
  int leadMs = WaveOutDevice::kDefaultLeadMs;
  int64_t pictureUs = 20000;  // a picture is on the cell this long after its moment
  int64_t jitterUs = 0;       // each frame arrives up to this late
  std::vector<Hold> bursts;   // arrivals held
  std::vector<Hold> stalls;   // the sound thread held
  std::string Text() const {
    std::string s = "seed " + std::to_string(seed) + ": lead " + std::to_string(leadMs) + " ms, pictures +" +
                    std::to_string(pictureUs / 1000) + " ms, jitter " + std::to_string(jitterUs / 1000) + " ms";
    for (const auto& b : bursts)
      s += ", burst " + std::to_string(b.fromUs / 1000) + "-" + std::to_string(b.toUs / 1000) + (b.pictures ? "+v" : "");
    for (const auto& h : stalls) s += ", held " + std::to_string(h.fromUs / 1000) + "-" + std::to_string(h.toUs / 1000);
    return s;
  }
};

struct Drop {
  uint32_t index;
  LiveSoundPace::Step step;
  int64_t atUs;
  int64_t lateUs;  // how late the listener would have heard it, had it been written then
};

struct Outcome {
  std::vector<SimCard::Heard> heard;
  std::vector<SimCard::Gap> gaps;
  std::vector<Drop> drops;
  std::vector<int64_t> shownUs;  // per frame: when its picture is on the cell
};

// Plays the trace as the live cell's sound thread does: each frame in turn,
// by the rule, into the process's sound device.
Outcome Play(const Trace& t) {
  auto card = std::make_shared<SimCard>();
  velko::sound::SetBackend(card);
  CSound::SetClock(&NowMs);
  CSound::Instance()->ForgetFailure();
  SoundOutSetLeadMs(t.leadMs);
  g_nowUs = 1000000;  // any start
  const int64_t t0 = g_nowUs;

  // Arrivals, and when each frame's picture is on the cell.
  std::vector<int64_t> arrival(size_t(t.frames)), shown(size_t(t.frames));
  std::mt19937 jitter(t.seed * 7919u + 1);
  for (int k = 0; k < t.frames; ++k) {
    const int64_t sent = int64_t(k) * kFrameUs;
    int64_t at = sent + (t.jitterUs > 0 ? int64_t(jitter() % uint64_t(t.jitterUs)) : 0);
    int64_t pictureAt = sent + t.pictureUs;
    for (const Hold& b : t.bursts) {
      if (sent >= b.fromUs && sent < b.toUs) {
        at = std::max(at, b.toUs);
        if (b.pictures) pictureAt = std::max(pictureAt, b.toUs + 5000);
      }
    }
    arrival[size_t(k)] = t0 + std::max(at, k > 0 ? arrival[size_t(k) - 1] - t0 : 0);
    shown[size_t(k)] = t0 + pictureAt;
  }
  // A picture comes no earlier than the one before it.
  for (size_t k = 1; k < shown.size(); ++k) shown[k] = std::max(shown[k], shown[k - 1]);

  Outcome out;
  EXPECT_EQ(SoundOutOpen(&kG711), 0);
  LiveSoundPace pace;
  auto heldUntil = [&](int64_t now) {
    for (const Hold& h : t.stalls) {
      if (now >= t0 + h.fromUs && now < t0 + h.toUs) return t0 + h.toUs;
    }
    return now;
  };
  size_t k = 0;
  while (k < size_t(t.frames)) {
    g_nowUs = heldUntil(g_nowUs);
    const int64_t now = g_nowUs;
    if (arrival[k] > now) {
      g_nowUs = std::min(arrival[k], now + kIdleWaitUs);
      if (g_nowUs < arrival[k]) SoundOutHeardInMs(&kG711);  // an idle turn
      continue;
    }
    LiveSoundPace::Device device;
    device.heardInMs = SoundOutHeardInMs(&kG711, &device.playingMs);
    device.leadMs = SoundOutLeadMs();
    const int64_t heard = now + int64_t(device.heardInMs) * 1000;
    // The picture clock as the cell keeps it: a frame whose picture is on
    // the cell is due with it; one whose picture is not there yet no
    // earlier than now.
    const int64_t onTime = t0 + int64_t(k) * kFrameUs + t.pictureUs;
    const int64_t due = shown[k] <= now ? shown[k] : std::max(onTime, now);
    Duration wait{};
    const auto step = pace.Next(true, std::chrono::microseconds(heard - due), device, &wait);
    if (step == LiveSoundPace::Step::kWait) {
      g_nowUs = now + std::min<int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(wait).count(), kIdleWaitUs);
      continue;
    }
    if (step == LiveSoundPace::Step::kPlay) {
      uint8_t pcm[kFrameBytes] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)};
      EXPECT_EQ(SoundOutWrite(pcm, kFrameBytes, &kG711), 0);
    } else {
      out.drops.push_back({uint32_t(k), step, now, heard - shown[k]});
    }
    ++k;
    g_nowUs = now + 100;  // the thread's own work
  }
  g_nowUs = g_nowUs + 1000000;
  SoundOutHeardInMs(&kG711);  // what still waits for the lead plays
  SoundOutClose();
  CSound::SetClock(nullptr);
  SoundOutSetLeadMs(WaveOutDevice::kDefaultLeadMs);
  velko::sound::SetBackend(nullptr);
  CSound::Instance()->ForgetFailure();
  out.heard = card->heard;
  out.gaps = card->gaps;
  for (auto& h : out.heard) h.startUs -= t0;
  for (auto& g : out.gaps) g = {g.fromUs - t0, g.toUs - t0};
  for (auto& d : out.drops) d.atUs -= t0;
  for (int64_t s : shown) out.shownUs.push_back(s - t0);
  return out;
}

// A trace drawn over the space a camera, a link and a busy machine give:
// bursts of 30-600 ms (the stream's start among them), the thread held for
// 10-400 ms, jitter up to 15 ms, pictures 5-80 ms after their moment.
Trace Draw(unsigned seed) {
  std::mt19937 r(seed);
  auto in = [&](int64_t lo, int64_t hi) { return lo + int64_t(r() % uint64_t(hi - lo + 1)); };
  Trace t;
  t.seed = seed;
  const int leads[] = {20, 40, 40, 60, 100};
  t.leadMs = leads[r() % 5];
  t.pictureUs = in(5, 80) * 1000;
  t.jitterUs = in(0, 15) * 1000;
  const int64_t end = int64_t(t.frames) * kFrameUs;
  if (r() % 3 == 0) t.bursts.push_back({0, in(40, 600) * 1000, r() % 2 == 0});
  for (int64_t at = in(1000, 3000) * 1000; at < end - 3000000; at += in(1500, 4000) * 1000) {
    if (r() % 2 == 0) {
      t.bursts.push_back({at, at + in(30, 600) * 1000, r() % 2 == 0});
    } else {
      t.stalls.push_back({at, at + in(10, 400) * 1000, false});
    }
  }
  return t;
}

// The invariants, over what the listener heard:
//  - every frame is heard or dropped, each once;
//  - from a second after the stream's start and after every burst or hold
//    until the next, each frame is heard within the in-step bound of its
//    picture (or what the device's lead costs, when that is more), after
//    it or before it (drawn back, not left behind; sound
//    that waits for its picture may be heard up to a frame early when the
//    device gathers its lead, which it counts whole);
//  - nothing is dropped that would have been heard in step: a frame is
//    dropped as late only when it would have been heard more than the late
//    bound after its picture, and drawn back only when it would have been
//    heard more than the in-step bound after it and the card plays on
//    without a gap;
//  - a steady stream (no burst, no hold) loses nothing, its start included.
void Check(const Trace& t, const Outcome& o) {
  SCOPED_TRACE(t.Text());
  const int64_t inStepUs = std::chrono::microseconds(LiveSoundPace::kInStep).count();
  const int64_t lateUs = std::chrono::microseconds(LiveSoundPace::kMaxAudioLate).count();
  std::vector<int> seen(size_t(t.frames), 0);
  for (const auto& h : o.heard) {
    ASSERT_LT(h.index, uint32_t(t.frames));
    ++seen[h.index];
  }
  for (const auto& d : o.drops) seen[d.index] += 10;
  for (int k = 0; k < t.frames; ++k) ASSERT_TRUE(seen[size_t(k)] == 1 || seen[size_t(k)] == 10) << "frame " << k;

  // Calm: no burst or hold within the second before, nor until it is heard.
  std::vector<Hold> events = t.bursts;
  events.insert(events.end(), t.stalls.begin(), t.stalls.end());
  auto calm = [&](int64_t fromUs, int64_t toUs) {
    if (fromUs < 1000000) return false;
    for (const Hold& e : events) {
      if (e.fromUs < toUs && e.toUs + 1000000 > fromUs) return false;
    }
    return true;
  };
  // The lead is no lateness to mend (the device holds it to ride over a
  // held-up writer): sound is heard no sooner than the lead after it
  // arrived, less what its picture takes, and a frame arriving later
  // (jitter) finds the device holding less.
  const int64_t boundUs = std::max(inStepUs, int64_t(t.leadMs) * 1000 + t.jitterUs - t.pictureUs) + 1000;
  int64_t worst = 0;
  size_t calmHeard = 0;
  for (const auto& h : o.heard) {
    const int64_t offset = h.startUs - o.shownUs[h.index];
    if (!calm(int64_t(h.index) * kFrameUs, h.startUs)) continue;
    ++calmHeard;
    if (std::abs(offset) > std::abs(worst)) worst = offset;
    EXPECT_LE(offset, boundUs) << "frame " << h.index << " heard this long (us) after its picture";
    EXPECT_GE(offset, -inStepUs - 1000) << "frame " << h.index << " heard this long (us) before its picture";
  }
  for (const auto& d : o.drops) {
    if (d.step == LiveSoundPace::Step::kLate) {
      EXPECT_GT(d.lateUs, lateUs - 1000) << "frame " << d.index << " dropped as late";
      continue;
    }
    EXPECT_GT(d.lateUs, inStepUs - 1000) << "frame " << d.index << " drawn back while in step";
    // Only a card that plays draws the next frame closer by the one
    // missing (one that gathers its lead plays the next a lead after it
    // comes, whatever went before), and it plays on over it.
    EXPECT_TRUE(std::any_of(o.heard.begin(), o.heard.end(), [&](const SimCard::Heard& h) {
      return h.startUs <= d.atUs && d.atUs < h.startUs + kFrameUs;
    })) << "frame " << d.index << " drawn back at " << d.atUs / 1000 << " ms while the card did not play";
    for (const auto& g : o.gaps) {
      if (g.fromUs >= d.atUs && g.fromUs < d.atUs + 2 * kFrameUs && calm(d.atUs - 1000000 + 1, d.atUs + 2 * kFrameUs)) {
        ADD_FAILURE() << "frame " << d.index << " drawn back at " << d.atUs / 1000 << " ms left the card dry from "
                      << g.fromUs / 1000 << " to " << g.toUs / 1000 << " ms";
      }
    }
  }
  if (events.empty()) {
    EXPECT_TRUE(o.drops.empty()) << o.drops.size() << " frames of a steady stream dropped, the first "
                                 << o.drops.front().index;
    size_t late = 0;
    for (const auto& g : o.gaps) late += g.fromUs > 0 ? 1 : 0;
    EXPECT_EQ(late, 0u) << "a steady stream ran the card dry";
  }
  size_t drawn = 0;
  for (const auto& d : o.drops) drawn += d.step == LiveSoundPace::Step::kDrawBack ? 1 : 0;
  if (::testing::Test::HasFailure() || std::getenv("LIVE_SOUND_PACE_VERBOSE")) {
    std::printf("%s: heard %zu, dropped %zu (drawn back %zu), card dry %zu times; calm frames %zu, worst %+lld us\n",
                t.Text().c_str(), o.heard.size(), o.drops.size(), drawn, o.gaps.size(), calmHeard, (long long)worst);
  }
}

// Rows seen before, then draws: LIVE_SOUND_PACE_SEED / _DRAWS widen the search.
TEST(LiveSoundPaceTraces, SoundStaysWithItsPictureAndNothingHeardInStepIsDropped) {
  std::vector<Trace> rows;
  {
    Trace steady;  // the start and a steady stream
    rows.push_back(steady);
    Trace jitter;  // jitter within the lead
    jitter.jitterUs = 15000;
    rows.push_back(jitter);
    // A frame or two late after a burst, the sound thread held beyond the
    // lead, and the stream's start in one burst: the sound was left 40-55 ms
    // behind for good.
    Trace burst;
    burst.bursts = {{3000000, 3050000, false}, {7000000, 7070000, true}};
    rows.push_back(burst);
    Trace held;
    held.stalls = {{3000000, 3060000, false}, {8000000, 8300000, false}};
    rows.push_back(held);
    Trace start;
    start.bursts = {{0, 300000, true}};
    rows.push_back(start);
  }
  unsigned seed = 1;
  int draws = 300;
  if (const char* s = std::getenv("LIVE_SOUND_PACE_SEED")) seed = unsigned(std::strtoul(s, nullptr, 10));
  if (const char* d = std::getenv("LIVE_SOUND_PACE_DRAWS")) draws = std::atoi(d);
  for (int i = 0; i < draws; ++i) rows.push_back(Draw(seed + unsigned(i)));
  for (const Trace& t : rows) {
    Check(t, Play(t));
    if (::testing::Test::HasFailure()) break;  // the first failing trace says enough
  }
}

}  // namespace
