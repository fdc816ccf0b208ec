// ALSA output: a non-blocking PCM handle fed by one player thread per open
// output. Writers only queue; the thread writes the queued buffers as the
// device takes them, recovers from underruns and reports each buffer done.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velko_sound.h"

namespace velko {
namespace sound {

namespace {

// ALSA's own messages go to standard error with a prefix, one line each,
// and each text only once: a machine without sound would otherwise repeat
// "no such device" for every audio frame a decoder tries to play.
std::mutex g_messagesMutex;                    // guards g_messagesSeen
std::set<std::string>* g_messagesSeen = nullptr;  // lives as long as the process

void AlsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string message = std::string(text) + (err ? ": " : "") + (err ? snd_strerror(err) : "");
  {
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    if (!g_messagesSeen) g_messagesSeen = new std::set<std::string>();
    if (g_messagesSeen->size() >= 256 || !g_messagesSeen->insert(message).second) return;
  }
  std::fprintf(stderr, "sound: ALSA %s\n", message.c_str());
}

std::once_flag g_alsaOnce;

void SetUpAlsaOnce() {
  std::call_once(g_alsaOnce, [] { snd_lib_error_set_handler(AlsaMessage); });
}

int ToResult(int err) {
  switch (-err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return kBadDevice;
    case EBUSY:
      return kAllocated;
    case ENOMEM:
      return kNoMemory;
    case EINVAL:
      return kBadFormat;
    default:
      return kError;
  }
}

class AlsaOutput : public Output {
 public:
  AlsaOutput(snd_pcm_t* pcm, std::size_t frameBytes, Callback callback, void* instance, const std::string& device)
      : pcm_(pcm), frameBytes_(frameBytes), callback_(callback), instance_(instance), device_(device) {}

  ~AlsaOutput() override { Close(); }

  bool Start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  int Write(const std::uint8_t* data, std::size_t size, void* token) override {
    if (!data && size) return kInvalid;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      if (failed_) return kError;
      queue_.push_back({data, size - size % frameBytes_, 0, token});
    }
    Wake();
    return kOk;
  }

  int Reset() override {
    std::deque<Entry> discarded;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      discarded.swap(queue_);
      snd_pcm_drop(pcm_);
      snd_pcm_prepare(pcm_);
    }
    Wake();
    for (const Entry& e : discarded) callback_(Message::kDone, instance_, e.token);
    return kOk;
  }

  long DeviceDelayFrames() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || failed_ || pcm_ == nullptr) return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return static_cast<long>(delay);
  }

  int Close() override {
    std::deque<Entry> discarded;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return kInvalid;
      closed_ = true;
      discarded.swap(queue_);
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    const int err = snd_pcm_close(pcm_);
    pcm_ = nullptr;
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    for (const Entry& e : discarded) callback_(Message::kDone, instance_, e.token);
    callback_(Message::kClose, instance_, nullptr);
    return err < 0 ? kError : kOk;
  }

 private:
  struct Entry {
    const std::uint8_t* data;
    std::size_t size;  // whole frames
    std::size_t done;  // bytes the device has taken
    void* token;
  };

  void Wake() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    ssize_t ignored = ::write(wake_[1], &byte, 1);
    (void)ignored;
  }

  // Waits until the device may take more (when given its descriptors; at
  // most 100 ms, a guard against a device that never signals) or until a
  // writer or Reset/Close wakes the thread. Runs without the lock.
  void WaitForRoom(const std::vector<pollfd>& deviceFds) {
    std::vector<pollfd> fds = deviceFds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (::poll(fds.data(), fds.size(), deviceFds.empty() ? -1 : 100) > 0 && (fds.back().revents & POLLIN)) {
      char drain[256];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!closed_) {
      if (queue_.empty() || failed_) {
        std::vector<pollfd> none;
        lock.unlock();
        WaitForRoom(none);
        lock.lock();
        continue;
      }
      Entry& e = queue_.front();
      snd_pcm_sframes_t n = 0;
      if (e.done < e.size) {
        n = snd_pcm_writei(pcm_, e.data + e.done, (e.size - e.done) / frameBytes_);
      }
      if (n >= 0) {
        e.done += static_cast<std::size_t>(n) * frameBytes_;
        if (e.done >= e.size) {
          void* token = e.token;
          queue_.pop_front();
          lock.unlock();
          callback_(Message::kDone, instance_, token);
          lock.lock();
        }
        continue;
      }
      if (n == -EAGAIN) {
        // The device buffer is full: wait for room.
        std::vector<pollfd> fds(static_cast<std::size_t>(snd_pcm_poll_descriptors_count(pcm_)));
        const int count = snd_pcm_poll_descriptors(pcm_, fds.data(), fds.size());
        fds.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        lock.unlock();
        WaitForRoom(fds);
        lock.lock();
        continue;
      }
      if (n == -EPIPE || n == -ESTRPIPE || n == -EINTR) {
        // Underrun (the queue ran dry) or a suspend: prepare and go on.
        if (n == -EPIPE) ++underruns_;
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0) continue;
      }
      // The device is gone or broke: drop what is queued and refuse more
      // until the output is closed and opened again.
      std::fprintf(stderr, "sound: ALSA write on %s failed: %s; output stopped\n", device_.c_str(),
                   snd_strerror(static_cast<int>(n)));
      failed_ = true;
      std::deque<Entry> dropped;
      dropped.swap(queue_);
      lock.unlock();
      for (const Entry& d : dropped) callback_(Message::kDone, instance_, d.token);
      lock.lock();
    }
  }

  snd_pcm_t* pcm_;  // used under mutex_ by Write/Reset and the thread; by Close after the join
  const std::size_t frameBytes_;
  const Callback callback_;
  void* const instance_;
  const std::string device_;
  int wake_[2] = {-1, -1};  // self-pipe that wakes the player thread

  std::mutex mutex_;  // guards queue_, closed_, failed_, underruns_ and calls on pcm_
  std::deque<Entry> queue_;
  bool closed_ = false;
  bool failed_ = false;
  unsigned long underruns_ = 0;
  std::thread thread_;
};

class AlsaBackend : public Backend {
 public:
  explicit AlsaBackend(std::string device) : device_(std::move(device)) {}

  bool HasDevice() override {
    SetUpAlsaOnce();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
  }

  int Open(const PcmFormat& format, Callback callback, void* instance, std::unique_ptr<Output>* out) override {
    if (!callback || !out) return kInvalid;
    SetUpAlsaOnce();
    snd_pcm_format_t pcmFormat;
    switch (format.bitsPerSample) {
      case 8:
        pcmFormat = SND_PCM_FORMAT_U8;
        break;
      case 16:
        pcmFormat = SND_PCM_FORMAT_S16_LE;
        break;
      case 24:
        pcmFormat = SND_PCM_FORMAT_S24_3LE;
        break;
      case 32:
        pcmFormat = SND_PCM_FORMAT_S32_LE;
        break;
      default:
        return kBadFormat;
    }
    if (format.channels <= 0 || format.channels > 32 || format.samplesPerSec <= 0) return kBadFormat;
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) return ToResult(err);
    // A tenth of a second of device buffer: what the device holds is heard
    // that much later, and live sound must stay with its picture. The
    // caller keeps its own queue short too.
    err = snd_pcm_set_params(pcm, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(format.channels),
                             static_cast<unsigned>(format.samplesPerSec), 1, 100000);
    if (err < 0) {
      snd_pcm_close(pcm);
      return ToResult(err);
    }
    // Start playing once one period is there rather than a full buffer.
    snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
    if (snd_pcm_get_params(pcm, &bufferSize, &periodSize) == 0 && periodSize > 0) {
      snd_pcm_sw_params_t* sw = nullptr;
      if (snd_pcm_sw_params_malloc(&sw) == 0) {
        if (snd_pcm_sw_params_current(pcm, sw) == 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, periodSize) == 0) {
          snd_pcm_sw_params(pcm, sw);
        }
        snd_pcm_sw_params_free(sw);
      }
    }
    const std::size_t frameBytes = static_cast<std::size_t>(format.channels) * (format.bitsPerSample / 8);
    auto output = std::make_unique<AlsaOutput>(pcm, frameBytes, callback, instance, device_);
    if (!output->Start()) return kNoMemory;  // the output's destructor closes the handle
    *out = std::move(output);
    return kOk;
  }

  std::string Name() const override { return "alsa:" + device_; }

 private:
  std::string device_;
};

}  // namespace

std::shared_ptr<Backend> MakeAlsaBackend(const std::string& device) {
  return std::make_shared<AlsaBackend>(device);
}

}  // namespace sound
}  // namespace velko
