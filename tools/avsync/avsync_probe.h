// Measuring live sound against its picture, from outside the pipeline: a
// stream whose every 20 ms G.711 frame carries its index, played into the
// real-time sink (velko::sound::RealTimeBackend) that hears it at the sample
// rate, and the pictures as the pipeline puts them on the cell. The A/V
// offset at a moment is the stream time of the picture on the cell minus the
// stream time of the sound heard then: positive when the sound is behind.
//
// Header only: the live pipeline's test and the live wall benchmark use it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "G711.h"
#include "velko_sound.h"

namespace velko {
namespace avsync {

using Clock = std::chrono::steady_clock;

constexpr int kAudioFrameBytes = 160;  // A-law bytes: 20 ms at 8 kHz
constexpr int kAudioFrameMs = 20;
constexpr int kMarkBytes = 8;
// The mark at the start of a frame: four loud codes, then the index, one
// byte a code, least significant first; the rest is quiet. No index byte
// sequence can form the four codes (the last index byte is 0).
constexpr uint8_t kMagic[4] = {0x2A, 0xAA, 0x2A, 0xAA};

inline void MarkedAlawFrame(uint32_t index, uint8_t out[kAudioFrameBytes]) {
  for (int i = 0; i < kAudioFrameBytes; ++i) out[i] = 0xD5;
  for (int i = 0; i < 4; ++i) out[i] = kMagic[i];
  out[4] = static_cast<uint8_t>(index);
  out[5] = static_cast<uint8_t>(index >> 8);
  out[6] = static_cast<uint8_t>(index >> 16);
  out[7] = 0;
}

struct Event {
  uint32_t index;
  Clock::time_point at;
};

// Hears the marks in what a real-time sink plays (16-bit mono PCM) and
// keeps the pictures put on the cell; thread-safe.
class Recorder {
 public:
  Recorder() {
    for (int c = 0; c < 256; ++c) {
      const uint8_t code = static_cast<uint8_t>(c);
      int16_t pcm = 0;
      AlawToPcm(&pcm, &code, 1);
      codeOf_[pcm] = code;
    }
    for (int i = 0; i < 4; ++i) AlawToPcm(&magicPcm_[i], &kMagic[i], 1);
  }

  void Listen(sound::RealTimeBackend& sink) {
    sink.SetListener([this](const uint8_t* pcm, std::size_t size, const sound::PcmFormat& format,
                            Clock::time_point start) { Heard(pcm, size, format, start); });
  }

  void Heard(const uint8_t* pcm, std::size_t size, const sound::PcmFormat& format, Clock::time_point start) {
    if (format.bitsPerSample != 16 || format.channels != 1 || format.samplesPerSec <= 0) return;
    const std::size_t samples = size / 2;
    auto sample = [&](std::size_t i) { return static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)); };
    std::lock_guard<std::mutex> lock(lock_);
    for (std::size_t i = 0; i + kMarkBytes <= samples; ++i) {
      bool magic = true;
      for (int m = 0; m < 4 && magic; ++m) magic = sample(i + m) == magicPcm_[m];
      if (!magic) continue;
      uint32_t index = 0;
      bool ok = true;
      for (int b = 0; b < 3; ++b) {
        const auto found = codeOf_.find(sample(i + 4 + b));
        if (found == codeOf_.end()) ok = false;
        else index |= static_cast<uint32_t>(found->second) << (8 * b);
      }
      if (!ok) continue;
      const auto at = start + std::chrono::nanoseconds(static_cast<long long>(i) * 1000000000LL / format.samplesPerSec);
      sounds_.push_back({index, at});
      i += kMarkBytes - 1;
    }
  }

  // The picture of video frame `index` went on the cell now, or at `at`
  // (a cell on a simulated clock).
  void Shown(uint32_t index) { Shown(index, Clock::now()); }
  void Shown(uint32_t index, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(lock_);
    pictures_.push_back({index, at});
  }

  std::vector<Event> Sounds() const {
    std::lock_guard<std::mutex> lock(lock_);
    return sounds_;
  }
  std::vector<Event> Pictures() const {
    std::lock_guard<std::mutex> lock(lock_);
    return pictures_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    sounds_.clear();
    pictures_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::map<int16_t, uint8_t> codeOf_;
  int16_t magicPcm_[4] = {};
  std::vector<Event> sounds_;
  std::vector<Event> pictures_;
};

struct Offset {
  Clock::time_point at;  // when the sound was heard
  double ms;             // picture's stream time minus the sound's; + sound behind
};

// The offset at each sound heard, against the picture on the cell then (the
// last one put there, its stream time running on for at most one frame
// time). Video frames are videoFrameMs apart in the stream, audio frames
// kAudioFrameMs; both start at stream time 0. Sounds heard before the first
// picture are left out.
inline std::vector<Offset> Offsets(std::vector<Event> sounds, std::vector<Event> pictures, int videoFrameMs) {
  auto byTime = [](const Event& a, const Event& b) { return a.at < b.at; };
  std::sort(sounds.begin(), sounds.end(), byTime);
  std::sort(pictures.begin(), pictures.end(), byTime);
  std::vector<Offset> out;
  std::size_t p = 0;
  for (const Event& s : sounds) {
    while (p < pictures.size() && pictures[p].at <= s.at) ++p;
    if (p == 0) continue;
    const Event& shown = pictures[p - 1];
    const double since = std::chrono::duration<double, std::milli>(s.at - shown.at).count();
    const double pictureMs = double(shown.index) * videoFrameMs + std::min<double>(since, videoFrameMs);
    out.push_back({s.at, pictureMs - double(s.index) * kAudioFrameMs});
  }
  return out;
}

// The median offset of the sounds heard in [from, to); 0 with none (*count 0).
inline double MedianIn(const std::vector<Offset>& offsets, Clock::time_point from, Clock::time_point to,
                       std::size_t* count = nullptr) {
  std::vector<double> v;
  for (const Offset& o : offsets) {
    if (o.at >= from && o.at < to) v.push_back(o.ms);
  }
  if (count) *count = v.size();
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace avsync
}  // namespace velko
