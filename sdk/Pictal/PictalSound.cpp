#include "PictalSound.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "PictalDebug.h"
#include "velko_sound.h"

namespace {

// The decode library writes its messages to the debugger output (PictalDebug.h).
void DebugOut(const char* text) { pictal::DebugWrite(text); }

bool SameParam(const AudioParam& a, const AudioParam& b) {
  return a.codec == b.codec && a.channels == b.channels && a.bitsPerSample == b.bitsPerSample &&
         a.samplesPerSec == b.samplesPerSec;
}

std::atomic<CSound::Clock> g_clock{nullptr};

std::int64_t NowMs() {
  if (CSound::Clock clock = g_clock.load()) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

thread_local SoundTally t_tally;

// The frame this thread writes (SoundFrame): 0 none, 1 begun, 2 taken so
// far, 3 dropped.
thread_local int t_frame = 0;

// A buffer's token holds its place (1 to 10) in the low four bits and the
// ticket of its hand-over above them.
constexpr std::uintptr_t kTicketMask = ~std::uintptr_t{0} >> 4;

}  // namespace

SoundTally SoundOutTakeTally() {
  const SoundTally taken = t_tally;
  t_tally = SoundTally{};
  return taken;
}

SoundFrame::SoundFrame() { t_frame = 1; }
SoundFrame::~SoundFrame() { t_frame = 0; }

// ---------------------------------------------------------------------------
// WaveOutDevice

WaveOutDevice::WaveOutDevice() {
  allBuffers_.reserve(kBufferCount);
  for (int i = 0; i < kBufferCount; ++i) {
    allBuffers_.push_back(std::make_unique<Buffer>());
    allBuffers_.back()->index = i;
  }
  Reset();
}

WaveOutDevice::~WaveOutDevice() {
  Reset();
}

void WaveOutDevice::Reset() {
  if (handle_) {
    // An output left open (after a failed hand-over) is closed rather than
    // forgotten, so the device is not held until the process ends.
    state_ = kClosing;
    handle_->Reset();
    handle_->Close();
    handle_.reset();
  }
  state_ = kClosed;
  std::lock_guard<std::mutex> lock(lock_);
  // Reports of buffers handed to an earlier output come to nothing now.
  current_ = nullptr;
  queuedBytes_ = 0;
  held_.clear();
  heldBytes_ = 0;
  priming_ = false;
  freeBuffers_.clear();
  for (auto& buffer : allBuffers_) {
    buffer->length = 0;
    buffer->queued = false;
    std::memset(buffer->data, 0, sizeof buffer->data);
    freeBuffers_.push_back(buffer.get());
  }
}

void* WaveOutDevice::HandOverLocked(Buffer* buffer) {
  lastTicket_ = (lastTicket_ + 1) & kTicketMask;
  buffer->queued = true;
  buffer->ticket = lastTicket_;
  return reinterpret_cast<void*>((lastTicket_ << 4) | static_cast<std::uintptr_t>(buffer->index + 1));
}

WaveOutDevice::Buffer* WaveOutDevice::QueuedBufferLocked(void* token) {
  const auto value = reinterpret_cast<std::uintptr_t>(token);
  const std::uintptr_t place = value & 0xF;
  if (place < 1 || place > allBuffers_.size()) return nullptr;
  Buffer* buffer = allBuffers_[place - 1].get();
  return buffer->queued && buffer->ticket == (value >> 4) ? buffer : nullptr;
}

int WaveOutDevice::Open(int samplesPerSec, int bitsPerSample, int channels) {
  if (state_ == kOpen) return 0;
  Reset();
  velko::sound::PcmFormat format;
  format.channels = channels;
  format.bitsPerSample = bitsPerSample;
  format.samplesPerSec = samplesPerSec;
  const int result = velko::sound::CurrentBackend()->Open(format, WaveOutProc, this, &handle_);
  if (result != 0) {
    handle_.reset();
    DebugOut("waveOutOpen failed!!!\n");
    state_ = kFailed;
    return result;
  }
  DebugOut("waveOutOpen successed!!!\n");
  const int frameBytes = std::max(1, channels * bitsPerSample / 8);
  frameBytes_ = frameBytes;
  bytesPerSecond_ = std::max(1, samplesPerSec * frameBytes);
  // A period of whole samples, at most a buffer.
  periodBytes_ = std::max(frameBytes, std::min(kBufferBytes, BytesPerSecond() * kPeriodMs / 1000) / frameBytes * frameBytes);
  leadBytes_ = static_cast<int>(static_cast<std::int64_t>(BytesPerSecond()) * leadMs_.load() / 1000 / frameBytes * frameBytes);
  {
    std::lock_guard<std::mutex> lock(lock_);
    priming_ = leadBytes_ > 0;
    primeSinceMs_ = -1;
  }
  state_ = kOpen;
  return 0;
}

void WaveOutDevice::SetLeadMs(int ms) { leadMs_ = std::max(0, std::min(ms, kMaxQueuedMs)); }

std::uint64_t WaveOutDevice::WaitingLocked() const {
  return queuedBytes_ + heldBytes_ + (current_ ? static_cast<std::uint64_t>(current_->length) : 0);
}

int WaveOutDevice::StartPlaying(bool all) {
  std::deque<Buffer*> held;
  {
    std::lock_guard<std::mutex> lock(lock_);
    priming_ = false;
    held.swap(held_);
    heldBytes_ = 0;
  }
  // In the order they were filled; the output may report each done at once.
  for (Buffer* buffer : held) {
    Buffer* keep = current_;
    current_ = buffer;
    const int result = HandOverCurrent();
    current_ = keep;
    if (result != 0) return result;
  }
  if (all && current_ && current_->length > 0) return HandOverCurrent();
  return 0;
}

void WaveOutDevice::Poll() {
  if (state_ != kOpen || !handle_) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!priming_ || primeSinceMs_ < 0 || heldBytes_ + (current_ ? current_->length : 0) == 0) return;
    if (NowMs() - primeSinceMs_ < leadMs_.load()) return;
  }
  StartPlaying(true);  // nothing more came within the lead: what there is plays
}

int WaveOutDevice::Close() {
  const int state = state_;
  if (state == kClosing || state == kClosed) {
    DebugOut("Device has been closed!!!\n");
    return 0;
  }
  state_ = kClosing;
  int result = 0;
  if (handle_) {
    handle_->Reset();
    result = handle_->Close();  // reports kClose: state kClosed
    handle_.reset();
  }
  state_ = kClosed;
  return result;
}

int WaveOutDevice::HandOverCurrent() {
  // The buffer is marked queued first: the output may report it done
  // before its Write returns.
  Buffer* full = current_;
  void* token = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    current_ = nullptr;
    token = HandOverLocked(full);
    queuedBytes_ += static_cast<std::uint64_t>(full->length);
  }
  const int result = handle_->Write(full->data, static_cast<std::size_t>(full->length), token);
  if (result != 0) {
    state_ = kFailed;  // the buffer stays out of use until the next open's reset
    std::lock_guard<std::mutex> lock(lock_);
    full->queued = false;  // no report of it is taken any more
    queuedBytes_ -= static_cast<std::uint64_t>(full->length);
    stats_.droppedBytes += static_cast<std::uint64_t>(full->length);
  }
  return result;
}

int WaveOutDevice::Write(const std::uint8_t* pcm, int len) {
  const int state = state_;
  auto drop = [&](int bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    stats_.droppedBytes += static_cast<std::uint64_t>(bytes);
    t_tally.droppedBytes += static_cast<std::uint64_t>(bytes);
    return 0;
  };
  if (state == kClosing || state == kClosed) return len > 0 ? drop(len) : 0;  // dropped
  if (state == kFailed || !handle_) return -1;
  if (!pcm || len <= 0) return 0;
  // Sound that would be heard more than kMaxQueuedMs from now is dropped:
  // a queue that grows behind the picture is never caught up by playing.
  // A piece that is longer by itself is taken whole when nothing waits.
  const std::uint64_t inOutput =
      static_cast<std::uint64_t>(std::max(0L, handle_->DeviceDelayFrames())) * static_cast<std::uint64_t>(frameBytes_);
  const std::uint64_t most = static_cast<std::uint64_t>(BytesPerSecond()) * kMaxQueuedMs / 1000;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Nothing left to play: the output has run dry (or never played), and
    // the next sound gathers the lead again before it is heard.
    if (leadBytes_ > 0 && !priming_ && queuedBytes_ == 0 && heldBytes_ == 0 && inOutput == 0) {
      priming_ = true;
      primeSinceMs_ = -1;
    }
    const std::uint64_t waiting = WaitingLocked() + inOutput;
    const bool drop = t_frame == 3 || (t_frame != 2 && waiting > 0 && waiting + static_cast<std::uint64_t>(len) > most);
    if (t_frame == 1) t_frame = drop ? 3 : 2;
    if (drop) {
      stats_.droppedBytes += static_cast<std::uint64_t>(len);
      t_tally.droppedBytes += static_cast<std::uint64_t>(len);
      return 0;
    }
    if (priming_ && primeSinceMs_ < 0) primeSinceMs_ = NowMs();
  }
  // A piece longer than a buffer goes in buffer-sized parts.
  while (len > 0) {
    const int part = std::min(len, kBufferBytes);
    const int result = Append(pcm, part);
    if (result != 0) return result;
    pcm += part;
    len -= part;
  }
  bool lead = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    lead = priming_ && WaitingLocked() + inOutput >= static_cast<std::uint64_t>(leadBytes_);
  }
  if (lead) return StartPlaying(false);
  Poll();
  return 0;
}

int WaveOutDevice::Append(const std::uint8_t* pcm, int len) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!current_) {
      if (freeBuffers_.empty()) {  // every buffer is queued: dropped
        stats_.droppedBytes += static_cast<std::uint64_t>(len);
        t_tally.droppedBytes += static_cast<std::uint64_t>(len);
        return 0;
      }
      current_ = freeBuffers_.front();
      freeBuffers_.pop_front();
    }
  }
  if (current_->length + len > kBufferBytes) {
    // The piece does not fit: the buffer goes to the device as it is (or
    // waits with the lead).
    const int result = KeepOrHandOverCurrent();
    if (result != 0) return result;
    std::lock_guard<std::mutex> lock(lock_);
    if (freeBuffers_.empty()) {  // dropped
      stats_.droppedBytes += static_cast<std::uint64_t>(len);
      t_tally.droppedBytes += static_cast<std::uint64_t>(len);
      return 0;
    }
    current_ = freeBuffers_.front();
    freeBuffers_.pop_front();
  }
  std::memcpy(current_->data + current_->length, pcm, static_cast<std::size_t>(len));
  current_->length += len;
  t_tally.queuedBytes += static_cast<std::uint64_t>(len);
  // A period is there: it is heard now rather than when the buffer is full.
  if (current_->length >= periodBytes_) return KeepOrHandOverCurrent();
  return 0;
}

int WaveOutDevice::KeepOrHandOverCurrent() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (priming_) {
      held_.push_back(current_);
      heldBytes_ += static_cast<std::uint64_t>(current_->length);
      current_ = nullptr;
      return 0;
    }
  }
  return HandOverCurrent();
}

int WaveOutDevice::QueuedMs() const {
  const int state = state_;
  const int rate = BytesPerSecond();
  if (state != kOpen || rate <= 0 || !handle_) return 0;
  const std::uint64_t inOutput =
      static_cast<std::uint64_t>(std::max(0L, handle_->DeviceDelayFrames())) * static_cast<std::uint64_t>(frameBytes_);
  std::lock_guard<std::mutex> lock(lock_);
  const std::uint64_t waiting = WaitingLocked() + inOutput;
  return static_cast<int>(waiting * 1000 / static_cast<std::uint64_t>(rate));
}

int WaveOutDevice::HeardInMs(int* playingMs) const {
  const int state = state_;
  const int rate = BytesPerSecond();
  if (playingMs) *playingMs = 0;
  if (state != kOpen || rate <= 0 || !handle_) return 0;
  const long inOutput = handle_->DeviceDelayFrames();
  std::lock_guard<std::mutex> lock(lock_);
  const std::uint64_t waiting =
      WaitingLocked() + static_cast<std::uint64_t>(std::max(0L, inOutput)) * static_cast<std::uint64_t>(frameBytes_.load());
  const int ms = static_cast<int>(waiting * 1000 / static_cast<std::uint64_t>(rate));
  // Gathering the lead, or run dry (the next sound gathers it again).
  const bool waitsForLead = leadBytes_ > 0 && (priming_ || (queuedBytes_ == 0 && inOutput <= 0));
  if (playingMs) *playingMs = waitsForLead ? 0 : ms;
  return waitsForLead ? std::max(ms, leadMs_.load()) : ms;
}

bool WaveOutDevice::priming() const {
  std::lock_guard<std::mutex> lock(lock_);
  return priming_;
}

SoundStats WaveOutDevice::Stats() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stats_;
}

std::size_t WaveOutDevice::FreeBufferCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return freeBuffers_.size();
}

int WaveOutDevice::CurrentFill() const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_ ? current_->length : 0;
}

void WaveOutDevice::WaveOutProc(velko::sound::Message message, void* instance, void* token) {
  try {
    auto* device = static_cast<WaveOutDevice*>(instance);
    if (!device) return;
    if (message == velko::sound::Message::kDone) {
      const int state = device->state_;
      std::lock_guard<std::mutex> lock(device->lock_);
      if (state == kClosing || state == kClosed) {
        // Discarded by the close; the reset before the next open frees them all.
        if (Buffer* buffer = device->QueuedBufferLocked(token)) {
          buffer->queued = false;
          device->queuedBytes_ -= static_cast<std::uint64_t>(buffer->length);
          device->stats_.discardedBytes += static_cast<std::uint64_t>(buffer->length);
        }
        return;
      }
      // Only a buffer this open handed over and that is still out comes
      // back: a late report of an earlier open's buffer, or a second report,
      // would put a buffer on the free list that is in use (filled, or read
      // by the output), and the next writes would run past its end.
      Buffer* buffer = device->QueuedBufferLocked(token);
      if (!buffer) return;
      buffer->queued = false;
      device->queuedBytes_ -= static_cast<std::uint64_t>(buffer->length);
      device->stats_.playedBytes += static_cast<std::uint64_t>(buffer->length);
      buffer->length = 0;
      device->freeBuffers_.push_back(buffer);
    } else if (message == velko::sound::Message::kClose) {
      device->state_ = kClosed;
    }
  } catch (...) {
    DebugOut("waveOutProc Exception");
  }
}

// ---------------------------------------------------------------------------
// CSound

CSound::CSound() = default;

CSound* CSound::Instance() {
  static CSound* const instance = [] {
    CSound* made = new (std::nothrow) CSound();
    if (!made) DebugOut("Create CSound instance failed!!!\n");
    return made;
  }();
  return instance;
}

void CSound::SetClock(Clock clock) { g_clock = clock; }

void CSound::ForgetFailure() {
  std::lock_guard<std::mutex> lock(lock_);
  failing_ = false;
  nextTryMs_ = 0;
  noticed_ = false;
}

int CSound::OpenDeviceLocked(int* report) {
  *report = 0;
  if (device_.state() == WaveOutDevice::kOpen) return 0;
  const std::int64_t now = NowMs();
  if (failing_ && now < nextTryMs_) return kSoundRetryLater;
  int result;
  if (!velko::sound::CurrentBackend()->HasDevice()) {
    if (!noticed_) {
      DebugOut("Has no waveout device!!!\n");
      noticed_ = true;
    }
    result = kSoundNoDevice;
  } else {
    result = device_.Open(param_.samplesPerSec, param_.bitsPerSample, param_.channels);
  }
  if (result == 0) {
    if (failing_) *report = 2;
    failing_ = false;
    return 0;
  }
  if (!failing_) *report = 1;
  failing_ = true;
  nextTryMs_ = now + kRetryMs;
  return result;
}

void CSound::Report(int report, int result) {
  if (report == 1) velko::sound::ReportState(false, result);
  if (report == 2) velko::sound::ReportState(true, 0);
}

int CSound::CloseDeviceLocked() {
  return device_.Close();
}

int CSound::Open(const AudioParam* p) {
  if (!p) return -1;
  int result = 0, report = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!open_) {
      param_ = *p;
      result = OpenDeviceLocked(&report);
      if (result == 0) open_ = true;
    }
    ++users_;  // counted whatever the result
  }
  Report(report, result);
  return result;
}

int CSound::Reopen(const AudioParam* p) {
  if (!p) return -1;
  int result, report = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!SameParam(*p, param_)) {
      CloseDeviceLocked();
      param_ = *p;
    }
    result = OpenDeviceLocked(&report);
    if (result == 0) open_ = true;
  }
  Report(report, result);
  return result;
}

int CSound::Close() {
  std::lock_guard<std::mutex> lock(lock_);
  int result = 0;
  if (open_ && users_ == 1) {
    open_ = false;
    result = CloseDeviceLocked();
    param_ = AudioParam{};
  }
  if (users_ > 0) --users_;
  return result;
}

int CSound::Write(const std::uint8_t* pcm, int len, const AudioParam* p) {
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  if (!open_) return -1;
  if (!SameParam(*p, param_)) {
    DebugOut("Audio param has changed !\n");
    return -1;
  }
  return device_.Write(pcm, len);
}

int CSound::QueuedMs(const AudioParam* p) {
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  if (!open_ || !SameParam(*p, param_) || device_.state() != WaveOutDevice::kOpen) return -1;
  device_.Poll();
  return device_.QueuedMs();
}

int CSound::HeardInMs(const AudioParam* p, int* playingMs) {
  if (playingMs) *playingMs = 0;
  if (!p) return -1;
  std::lock_guard<std::mutex> lock(lock_);
  if (!open_ || !SameParam(*p, param_) || device_.state() != WaveOutDevice::kOpen) return -1;
  device_.Poll();
  return device_.HeardInMs(playingMs);
}

SoundStats CSound::Stats() const {
  std::lock_guard<std::mutex> lock(lock_);
  return device_.Stats();
}

int CSound::users() const {
  std::lock_guard<std::mutex> lock(lock_);
  return users_;
}

bool CSound::isOpen() const {
  std::lock_guard<std::mutex> lock(lock_);
  return open_;
}

AudioParam CSound::param() const {
  std::lock_guard<std::mutex> lock(lock_);
  return param_;
}

// ---------------------------------------------------------------------------

int SoundOutOpen(const AudioParam* p) {
  CSound* sound = CSound::Instance();
  return sound ? sound->Open(p) : -1;
}

int SoundOutReopen(const AudioParam* p) {
  CSound* sound = CSound::Instance();
  return sound ? sound->Reopen(p) : -1;
}

int SoundOutClose() {
  CSound* sound = CSound::Instance();
  return sound ? sound->Close() : -1;
}

int SoundOutWrite(const std::uint8_t* pcm, int len, const AudioParam* p) {
  CSound* sound = CSound::Instance();
  return sound ? sound->Write(pcm, len, p) : -1;
}

int SoundOutQueuedMs(const AudioParam* p) {
  CSound* sound = CSound::Instance();
  return sound ? sound->QueuedMs(p) : -1;
}

int SoundOutHeardInMs(const AudioParam* p, int* playingMs) {
  if (playingMs) *playingMs = 0;
  CSound* sound = CSound::Instance();
  return sound ? sound->HeardInMs(p, playingMs) : -1;
}

void SoundOutSetLeadMs(int ms) {
  CSound* sound = CSound::Instance();
  if (sound) sound->device().SetLeadMs(ms);
}

int SoundOutLeadMs() {
  CSound* sound = CSound::Instance();
  return sound ? sound->device().leadMs() : WaveOutDevice::kDefaultLeadMs;
}

SoundStats SoundOutStats() {
  CSound* sound = CSound::Instance();
  return sound ? sound->Stats() : SoundStats{};
}
