// Back-off per camera: a camera whose open failed, or whose stream broke and
// could not be brought back, is not dialled again before its pause ends,
// whoever asks and for whichever stream. The pause starts at `first` and
// doubles for every failure in a row up to `longest`; a camera that works
// again starts afresh. Requests meanwhile are answered at once with what the
// camera's latest try gave.
//
// Not thread-safe: the server keeps it under its streams lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace relay {

class CameraBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  CameraBackoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
      : first_(first), longest_(longest) {}

  // Whether the camera may be dialled at `now`: it is not down, or its pause
  // is over and no try of it is under way. When not, *answer is what the
  // request is told.
  bool MayDial(const std::string& camera, Clock::time_point now, int* answer) const {
    auto it = cameras_.find(camera);
    if (it == cameras_.end() || !it->second.down) return true;
    if (now >= it->second.retry_at && it->second.dialing == 0) return true;
    if (answer != nullptr) *answer = it->second.last_result;
    return false;
  }
  // Whether the camera is down and its pause not over (or a try under way).
  bool Down(const std::string& camera, Clock::time_point now) const { return !MayDial(camera, now, nullptr); }
  Clock::time_point RetryAt(const std::string& camera) const {
    auto it = cameras_.find(camera);
    return it == cameras_.end() ? Clock::time_point{} : it->second.retry_at;
  }

  // A try of the camera starts and ends (a stream open, first or again).
  void Dialing(const std::string& camera) { ++cameras_[camera].dialing; }
  void Dialled(const std::string& camera) {
    auto it = cameras_.find(camera);
    if (it != cameras_.end() && it->second.dialing > 0) --it->second.dialing;
  }

  // The camera is down at `now` and is tried again at once (a stream that
  // brought frames stopped): requests are told `result` until a try works.
  void WentDown(const std::string& camera, int result, Clock::time_point now) {
    Entry& e = cameras_[camera];
    e.down = true;
    e.last_result = result;
    e.retry_at = now;
  }
  // A try failed with `result`: the pause before the next one.
  std::chrono::milliseconds Failed(const std::string& camera, int result, Clock::time_point now) {
    Entry& e = cameras_[camera];
    ++e.failures;
    std::chrono::milliseconds pause = first_;
    for (int i = 1; i < e.failures && pause < longest_; ++i) pause *= 2;
    pause = std::min(pause, longest_);
    e.down = true;
    e.last_result = result;
    e.retry_at = now + pause;
    return pause;
  }
  // A try worked: the camera is up, with no failure behind it.
  void Succeeded(const std::string& camera) {
    auto it = cameras_.find(camera);
    if (it == cameras_.end()) return;
    if (it->second.dialing == 0) {
      cameras_.erase(it);
    } else {
      it->second.down = false;
      it->second.failures = 0;
    }
  }

 private:
  struct Entry {
    bool down = false;
    int failures = 0;  // in a row
    int last_result = 0;
    int dialing = 0;  // tries under way
    Clock::time_point retry_at{};
  };
  const std::chrono::milliseconds first_, longest_;
  std::map<std::string, Entry> cameras_;  // by the camera's address
};

}  // namespace relay
