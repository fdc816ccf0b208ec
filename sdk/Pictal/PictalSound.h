// Sound output of the decode library: one shared player per process.
//
// Every decoder object of the process plays its PCM through CSound, which
// owns one output device with ten buffers of 3200 bytes. A decoder created
// with audio registers with SoundOutOpen and must release with exactly one
// SoundOutClose when it closes; a decoder that never called SoundOutOpen must
// not call SoundOutClose (the last registered user closes the device).
// Decoded PCM goes to SoundOutWrite; when that fails because the device is
// open for other parameters (or not open, or failed), the decoder calls
// SoundOutReopen with its own parameters and writes once more.
//
// Writes run on the decoders' threads; the output layer reports played
// buffers from its own thread (WaveOutDevice::WaveOutProc).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include <atomic>

#include "PictalSoundTypes.h"

namespace velko {
namespace sound {
class Output;
enum class Message;
}  // namespace sound
}  // namespace velko

// Result of open and reopen when the system has no output device.
constexpr int kSoundNoDevice = 6;
// Result of open and reopen while a device that could not be opened waits
// for its next try (CSound::kRetryMs): nothing was tried and nothing said.
constexpr int kSoundRetryLater = -2;

// What the sound device did with PCM, in bytes: handed to the output and
// played, refused (the queue was full, the device closed or without a free
// buffer), queued and then discarded by a close.
struct SoundStats {
  std::uint64_t playedBytes = 0;
  std::uint64_t droppedBytes = 0;
  std::uint64_t discardedBytes = 0;
};

// What became of the PCM this thread wrote since it last asked: bytes queued
// to be played and bytes dropped. A decoder's caller reads it after an audio
// frame to learn whether the frame will be heard.
struct SoundTally {
  std::uint64_t queuedBytes = 0;
  std::uint64_t droppedBytes = 0;
};
SoundTally SoundOutTakeTally();

// While one lives on a thread, the PCM that thread writes is one frame of
// sound: the device takes it whole when it has room as the frame begins
// (also a frame longer than its bound), or drops it whole.
class SoundFrame {
 public:
  SoundFrame();
  ~SoundFrame();
  SoundFrame(const SoundFrame&) = delete;
  SoundFrame& operator=(const SoundFrame&) = delete;
};

// The output device with its ten buffers. The device is opened on the sound
// layer's current backend (ALSA on the configured device, or a test sink).
//
// Live sound must be heard with its picture and without gaps:
//  - it starts playing once it holds its lead (leadMs(), counting what is
//    queued here and in the output's own buffer), after an open and each
//    time it has run dry, so that its writer may be held up for that long
//    without the listener hearing it; sound that waits longer than the lead
//    for more is started as it is (the stream has ended or paused);
//  - once playing, a buffer goes to the output as soon as it holds a period
//    (kPeriodMs of sound, or a whole buffer when that is less);
//  - it keeps its own bound: PCM that would make more than kMaxQueuedMs wait
//    to be heard (queued here, and in the output's own buffer) is dropped
//    and counted, never queued behind. The bound alone drops sound here.
class WaveOutDevice {
 public:
  static constexpr int kBufferCount = 10;
  static constexpr int kBufferBytes = 3200;
  static constexpr int kPeriodMs = 20;
  static constexpr int kMaxQueuedMs = 200;
  static constexpr int kDefaultLeadMs = 40;

  enum State : int { kOpen = 0, kClosing = 1, kClosed = 2, kFailed = 3 };

  WaveOutDevice();
  ~WaveOutDevice();
  WaveOutDevice(const WaveOutDevice&) = delete;
  WaveOutDevice& operator=(const WaveOutDevice&) = delete;

  // 0 when open (also when it already was), else the output layer's error
  // (state kFailed).
  int Open(int samplesPerSec, int bitsPerSample, int channels);
  // The lead the device gathers before it plays, in ms (0: every period
  // plays at once; at most kMaxQueuedMs); taken at the next open. The
  // clock is CSound's.
  void SetLeadMs(int ms);
  int leadMs() const { return leadMs_.load(); }
  // Starts what waits for the lead once it has waited that long; writers
  // and QueuedMs call it.
  void Poll();
  // Appends PCM to the buffer being filled; a buffer goes to the device when
  // the next piece no longer fits. 0 accepted (queued, or dropped when the
  // device is closed or every buffer is queued), -1 failed device, or the
  // output layer's error when handing a buffer over fails (state kFailed).
  int Write(const std::uint8_t* pcm, int len);
  // Stops and closes the output (state kClosing, then kClosed): discards
  // what is queued. Logs and returns 0 when already closing or closed.
  int Close();
  // Forgets the output, drops the buffer being filled, frees and clears all
  // ten buffers; state kClosed. An output still open is closed first.
  void Reset();

  int state() const { return state_.load(); }
  // Sound waiting to be heard: queued here (also what waits for the
  // lead), in the buffer being filled and in the output's own buffer, in
  // ms; 0 when closed.
  int QueuedMs() const;
  // How long sound written now would wait to be heard, in ms: QueuedMs, but
  // at least the lead while the device gathers it or has run dry.
  // *playingMs (when given): of that, the sound the device plays on with,
  // without waiting for its lead first (0 while it gathers it or has run
  // dry): what a dropped frame would let the next be heard sooner by.
  int HeardInMs(int* playingMs = nullptr) const;
  // The device is gathering its lead (nothing of it plays yet).
  bool priming() const;
  SoundStats Stats() const;
  // For tests: buffers that can be filled now, and bytes in the one being filled.
  std::size_t FreeBufferCount() const;
  int CurrentFill() const;

  // The output layer's callback; `instance` is the device.
  static void WaveOutProc(velko::sound::Message message, void* instance, void* token);

 private:
  struct Buffer {
    std::uint8_t data[kBufferBytes];
    int index = 0;        // place in allBuffers_
    int length = 0;       // bytes filled so far
    bool queued = false;  // handed to the output and not reported done; guarded by lock_
    std::uintptr_t ticket = 0;  // the hand-over it is queued for; guarded by lock_
  };

  // Marks `buffer` queued for a new hand-over and returns the token that
  // goes with it: the hand-over's ticket and the buffer. A report that comes
  // late (after a close and a new open) or twice names an old ticket and is
  // ignored.
  void* HandOverLocked(Buffer* buffer);
  // The buffer a report's token names, when that hand-over is still
  // outstanding; else null.
  Buffer* QueuedBufferLocked(void* token);

  std::atomic<int> state_{kClosed};
  Buffer* current_ = nullptr;             // the buffer being filled; writer threads under CSound's lock
  std::deque<Buffer*> freeBuffers_;       // guarded by lock_
  std::vector<std::unique_ptr<Buffer>> allBuffers_;  // made once, in order
  std::uintptr_t lastTicket_ = 0;         // counts hand-overs; guarded by lock_
  // Hands current_ to the output; 0 or the output's error (state kFailed).
  int HandOverCurrent();
  // Appends a piece of at most a buffer to current_, handing buffers over
  // (or keeping them while the lead is gathered).
  int Append(const std::uint8_t* pcm, int len);
  // Hands over what was kept for the lead, then current_ when `all`.
  int StartPlaying(bool all);
  // A full period (or buffer): kept for the lead while it is gathered, else
  // handed to the output.
  int KeepOrHandOverCurrent();
  // Bytes waiting to be heard (lock_ held), the output's own buffer aside.
  std::uint64_t WaitingLocked() const;
  std::atomic<int> leadMs_{kDefaultLeadMs};
  int leadBytes_ = 0;                    // of the open format; writer threads under CSound's lock
  bool priming_ = false;                 // gathering the lead; guarded by lock_
  std::int64_t primeSinceMs_ = 0;        // when the first sound of the lead came; guarded by lock_
  std::deque<Buffer*> held_;             // filled, kept for the lead; guarded by lock_
  std::uint64_t heldBytes_ = 0;          // guarded by lock_
  int BytesPerSecond() const { return bytesPerSecond_.load(); }
  std::atomic<int> bytesPerSecond_{0};   // of the open format
  std::atomic<int> frameBytes_{0};       // bytes of one sample of every channel
  int periodBytes_ = kBufferBytes;       // writer threads under CSound's lock
  std::uint64_t queuedBytes_ = 0;        // handed over, not reported done; guarded by lock_
  SoundStats stats_;                     // guarded by lock_
  // Guards freeBuffers_, every buffer's `queued` and `ticket`, lastTicket_,
  // and the hand-over of current_.
  mutable std::mutex lock_;
  std::unique_ptr<velko::sound::Output> handle_;  // the open output, null when closed
};

// The process's player.
//
// A device that cannot be opened (no sound card, or one that refuses) is not
// asked again with every audio frame: it is tried again once kRetryMs have
// passed, and opens and reopens in between give kSoundRetryLater. "Has no
// waveout device!!!" is written once in the process's life (to the debugger
// output), and the program hears of the loss once (velko::sound::ReportState),
// and again once the device opens. Pictures do not wait for any of it.
class CSound {
 public:
  static constexpr std::int64_t kRetryMs = 10000;
  // The clock the retries are paced by, in milliseconds; null: the
  // machine's monotonic clock. For tests.
  using Clock = std::int64_t (*)();
  static void SetClock(Clock clock);
  // Forgets a failed device: the next open tries at once. For tests.
  void ForgetFailure();

  // The player, made on first use (exactly once, also when two threads ask at
  // the same time) and kept until the process ends; null if it cannot be made.
  static CSound* Instance();

  int Open(const AudioParam* p);
  int Reopen(const AudioParam* p);
  int Close();
  int Write(const std::uint8_t* pcm, int len, const AudioParam* p);
  // Sound waiting to be heard on the device when it is open for p, in ms
  // (WaveOutDevice::QueuedMs); -1 when it is not.
  int QueuedMs(const AudioParam* p);
  // WaveOutDevice::HeardInMs when the device is open for p; -1 when not.
  int HeardInMs(const AudioParam* p, int* playingMs = nullptr);
  SoundStats Stats() const;

  // For tests and diagnostics.
  int users() const;
  bool isOpen() const;
  AudioParam param() const;
  WaveOutDevice& device() { return device_; }

 private:
  CSound();
  int CloseDeviceLocked();
  // Opens the device for param_ unless a failed one waits for its next try.
  // *report: 1 when the device failed now after working (or at the first
  // try), 2 when it opened after failing; 0 otherwise. The caller reports
  // it once lock_ is released.
  int OpenDeviceLocked(int* report);
  static void Report(int report, int result);

  WaveOutDevice device_;
  bool open_ = false;       // the device is open for param_
  std::int32_t users_ = 0;  // registered users, never below 0
  mutable std::mutex lock_;  // guards open_, users_, param_ and every call on device_
  AudioParam param_{};
  bool failing_ = false;          // the last try to open failed
  std::int64_t nextTryMs_ = 0;    // while failing_: when to try again
  bool noticed_ = false;          // "Has no waveout device" was written (once a process)
};

// Registers one user and opens the device if it is not open: 0, 6 (no output
// device), -1 (null parameters) or the output layer's error. The user is
// counted whatever the result.
int SoundOutOpen(const AudioParam* p);
// Makes the device open for these parameters (closing it first when they
// differ); does not register a user. 0, 6, -1 or the output layer's error.
int SoundOutReopen(const AudioParam* p);
// Unregisters one user; the last one closes the device. 0 or the close error.
int SoundOutClose();
// Queues 16-bit PCM: 0 accepted (queued or dropped), -1 when the device is
// not open for exactly these parameters or has failed, or a hand-over error.
int SoundOutWrite(const std::uint8_t* pcm, int len, const AudioParam* p);
// Sound waiting to be heard on the device open for p, in ms; -1 when the
// device is not open for p.
int SoundOutQueuedMs(const AudioParam* p);
// How long sound written now for p would wait to be heard, in ms (at least
// the device's lead while it gathers it); -1 when the device is not open
// for p. *playingMs (when given): of that, what the device plays on with
// (0 while it gathers its lead or has run dry; WaveOutDevice::HeardInMs).
int SoundOutHeardInMs(const AudioParam* p, int* playingMs = nullptr);
// The lead the device gathers before it plays (WaveOutDevice::SetLeadMs).
void SoundOutSetLeadMs(int ms);
// The lead the device gathers (and rides over a held-up writer with), in ms.
int SoundOutLeadMs();
// What the device has played, dropped and discarded since the process began.
SoundStats SoundOutStats();
