// Back-off per camera: a camera whose open failed, or whose stream broke and
// could not be brought back, is not dialled again before its pause ends,
// whoever asks, for whichever stream, and whether the try was asked for now
// or has waited in the camera's queue. Every decision about dialling a
// camera is taken here:
//   - a request that would start a try (MayAsk): not while the pause runs,
//     nor while another try of the camera is queued or under way; the
//     request is told the camera's latest result instead;
//   - a try a camera thread takes from the queue (Begin): not while the
//     pause runs (a try queued before a failure is answered with that
//     failure, without a dial);
//   - a stream that ran and stopped (StreamStopped): opened again at once
//     when it brought frames, else it counts as a failure.
// The pause starts at `first` and doubles for every failure in a row up to
// `longest`; tries that were under way together when one of them failed
// (a round) count as one failure. A camera that works again starts afresh.
//
// Not thread-safe: the server keeps it under its streams lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace relay {

class CameraBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  CameraBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest) {}

  // A request that would start a try of the camera at `now`: whether it may
  // (the camera is not down, or its pause is over and no try of it is
  // queued or under way). When not, *answer is what the request is told.
  bool MayAsk(const std::string& camera, Clock::time_point now, int* answer) const {
    auto it = cameras_.find(camera);
    if (it == cameras_.end() || !it->second.down) return true;
    if (now >= it->second.retry_at && it->second.tries == 0) return true;
    if (answer != nullptr) *answer = it->second.last_result;
    return false;
  }
  // Whether the camera is down and its pause not over (or a try under way).
  bool Down(const std::string& camera, Clock::time_point now) const { return !MayAsk(camera, now, nullptr); }
  Clock::time_point RetryAt(const std::string& camera) const {
    auto it = cameras_.find(camera);
    return it == cameras_.end() ? Clock::time_point{} : it->second.retry_at;
  }

  // A try of the camera is queued; it counts as under way until it ends
  // (Worked, Failed, NotDialled).
  void Queued(const std::string& camera) { ++cameras_[camera].tries; }
  // A camera thread takes a queued try at `now`: whether it may dial. When
  // not (the camera's pause runs), *answer is the camera's latest result and
  // the try ends with NotDialled. *round names the failures counted so far.
  bool Begin(const std::string& camera, Clock::time_point now, int* answer, uint64_t* round) const {
    auto it = cameras_.find(camera);
    if (it == cameras_.end()) {
      *round = 0;
      return true;
    }
    *round = it->second.round;
    if (it->second.down && now < it->second.retry_at) {
      *answer = it->second.last_result;
      return false;
    }
    return true;
  }
  // A queued try ends without a dial (called off, or refused by Begin).
  void NotDialled(const std::string& camera) {
    auto it = cameras_.find(camera);
    if (it == cameras_.end()) return;
    if (it->second.tries > 0) --it->second.tries;
    if (!it->second.down && it->second.tries == 0) cameras_.erase(it);
  }
  // A try worked: the camera is up, with no failure behind it.
  void Worked(const std::string& camera) {
    auto it = cameras_.find(camera);
    if (it == cameras_.end()) return;
    if (it->second.tries > 0) --it->second.tries;
    if (it->second.tries == 0) {
      cameras_.erase(it);
    } else {
      it->second.down = false;
      it->second.failures = 0;
    }
  }
  // A try that Begin let dial in `round` failed with `result` at `now`: the
  // pause before the next one. A failure counted since the try began (a
  // try of the same round failed first) is not counted again.
  std::chrono::milliseconds Failed(const std::string& camera, int result, Clock::time_point now, uint64_t round) {
    Entry& e = cameras_[camera];
    if (e.tries > 0) --e.tries;
    e.last_result = result;
    if (e.down && round != e.round) return std::chrono::duration_cast<std::chrono::milliseconds>(e.retry_at - now);
    return Count(e, result, now);
  }

  // A stream of the camera that ran has stopped at `now`. True: it is opened
  // again at once (it brought frames since it was opened, and no pause
  // runs); the camera counts as down (requests are told
  // TRANSMIT_ERR_STREAM_BROKEN, `broken`) until a try works. False: it waits
  // for the camera's pause; *pause is set when this stop counted as a
  // failure (it brought nothing since it was opened).
  bool StreamStopped(const std::string& camera, bool brought_frames, int broken, Clock::time_point now,
                     std::chrono::milliseconds* pause) {
    *pause = std::chrono::milliseconds(-1);
    if (brought_frames) {
      if (!MayAsk(camera, now, nullptr)) return false;
      Entry& e = cameras_[camera];
      e.down = true;
      e.last_result = broken;
      e.retry_at = now;
      return true;
    }
    *pause = Count(cameras_[camera], broken, now);
    return false;
  }

 private:
  struct Entry {
    bool down = false;
    int failures = 0;    // in a row
    uint64_t round = 0;  // failures counted, ever
    int last_result = 0;
    int tries = 0;  // queued or under way
    Clock::time_point retry_at{};
  };
  std::chrono::milliseconds Count(Entry& e, int result, Clock::time_point now) {
    ++e.failures;
    ++e.round;
    std::chrono::milliseconds pause = first_;
    for (int i = 1; i < e.failures && pause < longest_; ++i) pause *= 2;
    pause = std::min(pause, longest_);
    e.down = true;
    e.last_result = result;
    e.retry_at = now + pause;
    return pause;
  }

  const std::chrono::milliseconds first_, longest_;
  std::map<std::string, Entry> cameras_;  // by the camera's address
};

}  // namespace relay
