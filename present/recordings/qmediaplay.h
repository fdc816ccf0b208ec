// The recording players: one player turns one recording into pictures and
// sound in one cell of the playback wall. qmediaplay is their common base:
// the operations through which the wall drives every player, the state both
// players share and the snapshot. qlocalfileplay plays a local record file,
// qdevicefileplay a recording on a camera's own storage.
//
// Threads: the GUI thread (the wall's slots and its poller) calls the
// operations; the player's own thread decodes, draws, paces and reports
// progress through the callback. The flags and numbers the two share are
// atomics. Stop(true) and the destructor wait for the player's thread, and
// the progress callback runs on that thread: their caller must not hold a
// lock that the callback takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "AV_Interface.h"

class qmediaplay;

// Progress report of a player, on the player's thread: total and current are
// the recording's length and the playing position in seconds. The result is
// ignored.
typedef int32_t (*PlayProgressCallback)(int32_t total, int32_t current, int32_t code, qmediaplay* player,
                                        void* user);

constexpr int32_t kPlayProgress = -1042;       // code: a progress report
// code: the recording has played to its end (once per end: again only after
// frames came once more, after a seek); current is the last position.
constexpr int32_t kPlayEnded = -1045;
constexpr int32_t kPlayDecodeFailed = -1539;   // code: the decoder refused a frame
constexpr int32_t kPlayNoDecoder = -1046;      // CapPicture before a decoder exists; thread failure
constexpr int32_t kPlayNoPath = -260;          // CapPicture without a path

// A frame rate a recording plays at when neither the file nor the caller
// gives one.
constexpr uint32_t kDefaultFrameRate = 25;

// The time a player paces by. Tests put a clock of their own in place, so
// that pacing is checked without waiting on real time.
class PlayClock {
 public:
  virtual ~PlayClock() = default;
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(int64_t ms) = 0;
  // The monotonic clock of the machine.
  static PlayClock& Real();
};

class qmediaplay {
 public:
  qmediaplay();
  // Sets the stop flag and waits for the thread.
  virtual ~qmediaplay();
  qmediaplay(const qmediaplay&) = delete;
  qmediaplay& operator=(const qmediaplay&) = delete;

  // file: the 256-byte file record (it begins with the file's path or the
  // camera's name of the recording); videoType goes to AV_CreateDecoder;
  // frameRate is used where the recording gives none; window is the cell
  // surface the pictures are drawn into. 0 on success; on any other result
  // the caller deletes the player.
  virtual int StartPlay(const char* file, int videoType, const AudioParam* audio, int frameRate,
                        std::uintptr_t window) = 0;
  virtual void Pause(bool pause);
  virtual void Hold(bool hold);
  virtual void Stop(bool wait);
  virtual void SetSpeed(float speed);
  virtual void SetCallback(PlayProgressCallback callback, void* user);
  virtual void Seek(int seconds) = 0;
  virtual void SetPosition(int position);
  virtual void SetLength(int length);
  virtual int GetCurrentFrame();
  virtual void SetShowLastFrame(bool show);
  virtual void SetSeeking(bool seeking);
  // Writes the picture last shown as a BMP file: the decode library's
  // result, kPlayNoPath without a path, kPlayNoDecoder without a decoder.
  virtual int CapPicture(const char* bmpPath);
  virtual void MyPlayThread() = 0;

  // The thread entry of both players.
  static int PlayThreadProc(void* player);

  // For tests, before StartPlay: the clock the player paces by.
  void SetClock(PlayClock* clock) { clock_ = clock ? clock : &PlayClock::Real(); }

  bool IsPaused() const { return paused; }
  bool IsHeld() const { return held; }
  bool IsSeeking() const { return seeking; }
  bool ShowsLastFrame() const { return showLastFrame; }
  float Speed() const { return speed; }
  uint32_t FrameRate() const { return frameRate; }
  uint32_t Length() const { return length; }

 protected:
  // The milliseconds between two pictures: 1000 / (frame rate + 3) (a
  // recording plays a little faster than it was made, which keeps the
  // camera's queue short), divided by the speed factor.
  static int64_t FrameInterval(uint32_t frameRate, float speed);
  // Calls the progress callback, when one is set.
  void Report(int32_t total, int32_t current, int32_t code);
  bool StartThread();
  // Closes the decoder (under decoderLock_, so a snapshot never meets a
  // closed decoder).
  void CloseDecoder();
  // Sets the stop flag and waits for the thread (every player's destructor
  // calls it first: the thread runs the player's own code).
  void StopThread();
  // Whether some thread other than the player's own is calling.
  bool OnPlayerThread() const { return std::this_thread::get_id() == thread.get_id(); }

  std::thread thread;
  std::atomic<bool> paused{false};
  std::atomic<bool> stop{false};
  std::atomic<float> speed{1.0f};
  std::uintptr_t window = 0;         // set by StartPlay before the thread starts
  std::atomic<uint32_t> frameRate{0};
  std::atomic<uint32_t> position{0};
  CPictal* decoder = nullptr;        // guarded by decoderLock_ once the thread runs
  std::atomic<uint32_t> length{0};
  std::atomic<bool> showLastFrame{false};
  std::atomic<bool> seeking{false};
  std::atomic<bool> held{false};
  AudioParam audio{};                // set by StartPlay before the thread starts
  PlayClock* clock_;

 private:
  std::mutex callbackLock_;  // guards callback_ and user_
  PlayProgressCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::mutex decoderLock_;  // guards decoder against closing while a snapshot is written
};
