// What the live sound thread does with its next sound frame: play it, hold
// it back (it is ahead of its picture), drop it as too late for its picture,
// or drop it to draw the sound back to its picture. The rule alone, with no
// clock of its own: the caller says how late against its picture the frame
// would be heard if written now, and what the sound device holds.
#pragma once

#include <algorithm>
#include <chrono>

class LiveSoundPace {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // A sound frame that would be heard more than kMaxAudioLate after its
  // picture is dropped as late; nothing in step is. One that would be
  // heard more than kMaxAudioEarly before it waits (the camera sent it
  // ahead of its pictures).
  static constexpr std::chrono::milliseconds kMaxAudioLate{80};
  static constexpr std::chrono::milliseconds kMaxAudioEarly{10};
  // Sound in step is heard within kInStep of its picture. Sound that has
  // stayed later than that for kPullBackAfter frames in a row (it came late
  // behind a stall or a burst, or the writer was held up) is drawn back:
  // one such frame is dropped, the device plays on without a gap, and the
  // next is heard a frame closer to its picture.
  static constexpr std::chrono::milliseconds kInStep{40};
  static constexpr int kPullBackAfter = 5;
  // A dropped frame leaves no gap only while the device plays on with at
  // least this much besides its lead (a G.711 frame, for a lead of 0).
  static constexpr std::chrono::milliseconds kLeastHeldToDrawBack{20};

  enum class Step {
    kPlay,      // write it now
    kWait,      // ahead of its picture: ask again after *wait (or sooner)
    kLate,      // heard later than kMaxAudioLate after its picture: dropped
    kDrawBack,  // dropped so that the next frame is heard closer to its picture
  };

  // What the sound device says before the frame is written.
  struct Device {
    int heardInMs = -1;  // sound written now is heard after this; -1 the device is not open for it
    int playingMs = 0;   // of it, what the device plays on with (0 while it gathers its lead or has run dry)
    int leadMs = 0;      // the lead the device gathers, and rides over a held-up writer with
  };

  // placed: the frame's picture (or the pictures before it) is on the
  // cell, and late is how much later than its picture the frame would be
  // heard if written now (negative: before it). Unplaced sound plays as it
  // comes.
  Step Next(bool placed, Duration late, const Device& device, Duration* wait = nullptr) {
    if (placed && late < -Duration(kMaxAudioEarly)) {
      const Duration held = -late - Duration(kMaxAudioEarly);
      // While the device plays on, a frame written later is heard no later,
      // only after a silence (it follows what the device holds either way):
      // one early by no more than half the in-step bound is heard now, a
      // little early rather than after a silence. Held back, a frame waits
      // until the device has run dry or its picture comes.
      const bool playsOn = device.heardInMs >= 0 && device.playingMs > 0;
      if (!playsOn || late < -Duration(kInStep) / 2) {
        if (wait) *wait = held;
        return Step::kWait;
      }
    }
    if (!placed) late = Duration::zero();
    // Dropping a frame draws the sound back only while the device plays on:
    // while it gathers its lead (at the start, after running dry) the next
    // frame is heard a lead after it is written whatever is dropped before
    // it. And it leaves no gap only while the device holds its lead: the
    // next frame comes a frame later, when the device holds a frame less,
    // as it does before each write in step.
    const bool canDrawBack =
        device.heardInMs >= 0 &&
        std::chrono::milliseconds(device.playingMs) >= std::max(std::chrono::milliseconds(device.leadMs), kLeastHeldToDrawBack);
    lateInARow_ = late > Duration(kInStep) && canDrawBack ? lateInARow_ + 1 : 0;
    if (late > Duration(kMaxAudioLate)) {
      lateInARow_ = 0;
      return Step::kLate;
    }
    if (lateInARow_ > kPullBackAfter) {
      lateInARow_ = 0;
      return Step::kDrawBack;
    }
    return Step::kPlay;
  }

 private:
  int lateInARow_ = 0;  // frames heard later than kInStep one after the other, the device playing on
};
