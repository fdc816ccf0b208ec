// Sound output layer.
//
// An Output plays buffers of interleaved PCM in the order they are handed to
// it. Handing over never blocks: the buffer is queued and the caller keeps
// ownership of its memory, which the output reads until it reports the
// buffer done through the callback. Reset discards what is queued (each
// discarded buffer is reported done); Close resets, closes the device and
// reports kClose. No callback runs once Close has returned.
//
// The backend is a process-wide setting: ALSA on the configured device name
// (VELKO_SOUND_DEVICE, else "default"), or any backend installed with
// SetBackend, such as the MemoryBackend that tests use.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velko {
namespace sound {

struct PcmFormat {
  int channels = 0;
  int bitsPerSample = 0;  // 8 (unsigned), 16, 24 or 32 (signed little-endian)
  int samplesPerSec = 0;
};

// Results. 0 is success; the others are the classic wave-out codes, so that
// callers that pass them on keep their meaning.
enum Result : int {
  kOk = 0,
  kError = 1,        // unspecified failure
  kBadDevice = 2,    // no device of that name
  kAllocated = 4,    // the device is busy
  kInvalid = 5,      // closed output or bad argument
  kNoDriver = 6,     // no output device at all
  kNoMemory = 7,
  kBadFormat = 32,   // the device does not take this format
};

enum class Message {
  kDone,   // a buffer has been played (or discarded by Reset/Close)
  kClose,  // the output has closed
};

// Called on the output's own thread (kDone of a played buffer), on the
// thread calling Write (an output that takes each buffer into its own device
// buffer at once reports it done before Write returns) or on the thread
// calling Reset/Close (discarded buffers, kClose). `token` is the value
// given with the buffer; null for kClose.
using Callback = void (*)(Message message, void* instance, void* token);

class Output {
 public:
  virtual ~Output() = default;  // closes the output if still open
  // Queues `size` bytes at `data`; `token` comes back with kDone.
  virtual int Write(const std::uint8_t* data, std::size_t size, void* token) = 0;
  // Stops playing and discards every queued buffer (each reported kDone).
  virtual int Reset() = 0;
  // Reset, then close the device and report kClose.
  virtual int Close() = 0;
  // Frames the device has taken from the queue (reported done) but not yet
  // played: its own buffer. 0 when it has none or cannot say.
  virtual long DeviceDelayFrames() { return 0; }
};

class Backend {
 public:
  virtual ~Backend() = default;
  // False when the system has no output device to open.
  virtual bool HasDevice() = 0;
  virtual int Open(const PcmFormat& format, Callback callback, void* instance, std::unique_ptr<Output>* out) = 0;
  virtual std::string Name() const = 0;
};

// The backend outputs are opened on: the installed one, else ALSA on
// AlsaDeviceName().
std::shared_ptr<Backend> CurrentBackend();
// Installs `backend` for every later open; null goes back to ALSA.
void SetBackend(std::shared_ptr<Backend> backend);

// The ALSA device name setting ("default", "null", "plughw:1,0", ...).
std::string AlsaDeviceName();
void SetAlsaDeviceName(const std::string& name);
std::shared_ptr<Backend> MakeAlsaBackend(const std::string& device);

// What the program is told when sound output stops or comes back, so that it
// can say so to the user: available false when no output device could be
// opened (result: the open's result), true when one opened again after that.
// The player reports each change once, on the thread that tried to open,
// without its own locks held. A listener is called under the listener lock:
// once SetStateListener has returned, the previous one is no longer called.
using StateListener = std::function<void(bool available, int result)>;
void SetStateListener(StateListener listener);
void ReportState(bool available, int result);

// ---------------------------------------------------------------------------
// A memory sink: outputs keep every buffer handed to them, and the test says
// when the "device" has played them. Thread-safe.
class MemoryBackend : public Backend {
 public:
  MemoryBackend();
  ~MemoryBackend() override;

  bool HasDevice() override;
  int Open(const PcmFormat& format, Callback callback, void* instance, std::unique_ptr<Output>* out) override;
  std::string Name() const override { return "memory"; }

  // Test controls.
  void SetHasDevice(bool has);
  void FailNextOpen(int result);   // the next Open returns `result`
  void FailNextWrite(int result);  // the next Write returns `result`

  // What happened.
  int OpenCount() const;
  int CloseCount() const;
  bool IsOpen() const;
  PcmFormat LastFormat() const;
  std::vector<std::vector<std::uint8_t>> Played() const;  // every buffer handed over, in order
  std::size_t Queued() const;                             // handed over, not yet done
  std::size_t Discarded() const;                          // dropped by Reset/Close

  // The device finishes the oldest `count` queued buffers: each is reported
  // kDone on the calling thread. Returns how many were finished. Reset and
  // Close of the output wait for reports in progress here.
  std::size_t Complete(std::size_t count = 1);

  // A device that breaks the rules: takes the oldest `count` queued buffers
  // off the queue without reporting them, so that a test can report them
  // whenever it likes (after Close, twice) with Deliver.
  struct Report {
    Callback callback;
    void* instance;
    void* token;
  };
  std::vector<Report> Withhold(std::size_t count);
  static void Deliver(const std::vector<Report>& reports);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// ---------------------------------------------------------------------------
// A real-time sink: each output plays its buffers at the sample rate, one
// after the other, on a clock of its own (a buffer handed over while the
// output is idle starts at once; one handed over while another plays follows
// it without a gap). Like a sound card it takes each buffer into its own
// device buffer as it is written (reported done before Write returns), and
// DeviceDelayFrames is what of it is still to be heard by that clock, so
// that what it says it holds is what a listener would hear, however late
// its thread runs. A listener hears each buffer as it starts (told on the
// output's thread, maybe late), with the moment its first sample is heard,
// so that a test can tell what was heard when. Thread-safe.
//
// Made with a clock of the test's (simulated time), its outputs run no
// thread and play by that clock: the listener hears each buffer that has
// begun, and what has ended is counted played, whenever the output is called
// (a sound device asks what it holds before each write), and at its Reset
// or Close at the latest; a buffer begun then is cut short and discarded.
// The listener is then called under the output's lock: it must not call it.
class RealTimeBackend : public Backend {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the output's thread as a buffer starts to play.
  using Listener = std::function<void(const std::uint8_t* pcm, std::size_t size, const PcmFormat& format,
                                      Clock::time_point start)>;

  RealTimeBackend();
  explicit RealTimeBackend(std::function<Clock::time_point()> now);
  ~RealTimeBackend() override;

  bool HasDevice() override { return true; }
  int Open(const PcmFormat& format, Callback callback, void* instance, std::unique_ptr<Output>* out) override;
  std::string Name() const override { return "realtime"; }

  void SetListener(Listener listener);
  // What the sink did: bytes played whole, bytes discarded by Reset/Close,
  // and how often it ran dry between two buffers.
  std::uint64_t PlayedBytes() const;
  std::uint64_t DiscardedBytes() const;
  std::uint64_t Underruns() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace sound
}  // namespace velko
