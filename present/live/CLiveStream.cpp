#include "CLiveStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "log.h"
#include "tipwidget.h"

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(40);  // an idle turn with nothing queued
constexpr auto kSnapshotWait = std::chrono::milliseconds(1000);
// Pictures handed out after a frame's own: the decoder holds at most a few.
constexpr int kMaxDrain = 8;
// An access unit delimiter: it begins the next picture, so the parser hands
// the picture before it to the decoder at once.
constexpr uint8_t kAccessUnitDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};

std::mutex g_noticeLock;  // guards g_notice
CLiveStream::NoticeFunction g_notice;
std::mutex g_destroyLock;  // guards g_destroyObserver
CLiveStream::DestroyObserver g_destroyObserver;

// Calls fn(type, offset) for every NAL unit behind a 3- or 4-byte start code.
template <typename Fn>
void ForEachNal(const uint8_t* data, uint32_t size, Fn fn) {
  for (uint32_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (!fn(data[i + 3] & 0x1F)) return;
      i += 2;
    }
  }
}

bool HasNal(const uint8_t* data, uint32_t size, bool (*want)(int)) {
  bool found = false;
  ForEachNal(data, size, [&](int type) {
    found = want(type);
    return !found;
  });
  return found;
}

bool IsIdr(int type) { return type == 5; }
bool IsKey(int type) { return type == 5 || type == 7; }
bool IsSlice(int type) { return type == 1 || type == 5; }

QString Tr(const char* text) { return QCoreApplication::translate("CLiveStream", text); }

// The camera ID as part of a file name: without "urn:uuid:" (or "urn:"),
// only letters, digits, '-', '_' and '.', never starting with a dot.
QString SnapshotId(const QString& cameraId) {
  QString id = cameraId;
  if (id.startsWith(QLatin1String("urn:uuid:"))) {
    id = id.mid(9);
  } else if (id.startsWith(QLatin1String("urn:"))) {
    id = id.mid(4);
  }
  QString safe;
  for (const QChar c : id) {
    const ushort u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                    u == '_' || u == '.';
    safe.append(ok ? c : QChar('_'));
  }
  while (safe.startsWith(QChar('.'))) safe[0] = QChar('_');
  if (safe.isEmpty()) safe = QStringLiteral("camera");
  return safe.left(64);
}

void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

CLiveStream::CLiveStream(std::uintptr_t window, int32_t videoType, const AudioParam* audio)
    : videoType_(videoType), audio_(audio ? *audio : AudioParam{}), window_(window) {
  try {
    thread_ = std::thread(&CLiveStream::StreamDecodeThread, this);
  } catch (const std::system_error&) {
    Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "CLiveStream::CLiveStream", __LINE__);
    ended_ = true;
  }
}

void CLiveStream::SetDestroyObserver(DestroyObserver fn) {
  std::lock_guard<std::mutex> lock(g_destroyLock);
  g_destroyObserver = std::move(fn);
}

CLiveStream::~CLiveStream() {
  {
    std::lock_guard<std::mutex> lock(g_destroyLock);
    if (g_destroyObserver) g_destroyObserver(this);
  }
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    stop_ = true;
  }
  pause_ = false;
  queueCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.Clear();
  delete tip_;
}

LiveFrame_S* NewLiveFrame(const uint8_t* data, uint32_t size, uint32_t media, uint32_t frameInfo,
                          uint32_t timeStamp) {
  auto* frame = static_cast<LiveFrame_S*>(std::malloc(offsetof(LiveFrame_S, data) + size));
  if (frame == nullptr) return nullptr;
  frame->size = size;
  frame->frameInfo = frameInfo;
  frame->media = media;
  frame->timeStamp = timeStamp;
  std::memcpy(frame->data, data, size);
  return frame;
}

namespace {

// The first NAL unit of a video frame that says what the frame is: a slice
// (1, 5) or a parameter set (7, 8); 0 when there is none.
int LeadingUnit(const uint8_t* data, uint32_t size) {
  int lead = 0;
  ForEachNal(data, size, [&](int type) {
    if (type == 1 || type == 5 || type == 7 || type == 8) lead = type;
    return lead == 0;
  });
  return lead;
}

}  // namespace

uint32_t LiveFrameQueue::PicturesIn(const uint8_t* data, uint32_t size) {
  uint32_t n = 0;
  for (uint32_t i = 0; i + 4 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = data[i + 3] & 0x1F;
      // first_mb_in_slice is the slice header's first field; 0 is coded as
      // the single bit 1.
      if ((type == 1 || type == 5) && (data[i + 4] & 0x80) != 0) ++n;
      i += 2;
    }
  }
  return n;
}

void LiveFrameQueue::Free(const Entry& e) {
  ++droppedFrames_;
  if (e.frame->media == 0) {
    droppedPictures_ += e.pictures;
  } else if (e.frame->media == 1) {
    ++droppedAudio_;
  }
  std::free(e.frame);
}

size_t LiveFrameQueue::DropFront(size_t n) {
  n = std::min(n, frames_.size());
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = frames_.front();
    bytes_ -= e.frame->size;
    queuedPictures_ -= e.pictures;
    Free(e);
    frames_.pop_front();
  }
  return n;
}

size_t LiveFrameQueue::Lag() {
  // How much of the stream the queue holds: from its oldest frame's arrival
  // to its newest's.
  auto span = [this] { return frames_.back().arrived - frames_.front().arrived; };
  if (maxLag_ <= Clock::duration::zero() || frames_.empty() || span() <= maxLag_) return 0;
  // Behind: decoding goes on from the newest key frame queued, unless the
  // queue holds too much from that one on as well.
  size_t dropped = 0;
  for (size_t i = frames_.size(); i-- > 1;) {
    if (frames_[i].start) {
      dropped = DropFront(i);
      break;
    }
  }
  if (span() <= maxLag_) return dropped;
  waitForKey_ = true;
  return dropped + DropFront(frames_.size());
}

size_t LiveFrameQueue::Push(LiveFrame_S* frame, Clock::time_point now) {
  size_t dropped = 0;
  if (frames_.size() >= maxFrames_ || bytes_ + frame->size > maxBytes_) {
    dropped = DropFront(frames_.size());
    waitForKey_ = true;
  }
  Entry e{frame, now, 0, false};
  if (frame->media == 0) {
    const int lead = LeadingUnit(frame->data, frame->size);
    e.pictures = PicturesIn(frame->data, frame->size);
    if (lead != 0) {
      const bool keyPart = lead == 5 || lead == 7 || lead == 8;
      // An SPS, or the first unit of a key picture, or whatever ends a wait.
      e.start = lead == 7 || (keyPart && !lastWasKeyPart_) || (waitForKey_ && (lead == 5 || lead == 7));
      lastWasKeyPart_ = keyPart;
    }
    if (waitForKey_ && HasNal(frame->data, frame->size, IsKey)) waitForKey_ = false;
  }
  if (waitForKey_) {
    Free(e);
    return dropped + 1;
  }
  frames_.push_back(e);
  bytes_ += frame->size;
  queuedPictures_ += e.pictures;
  return dropped + Lag();
}

LiveFrame_S* LiveFrameQueue::Pop(Clock::time_point* arrived) {
  if (frames_.empty()) return nullptr;
  const Entry e = frames_.front();
  frames_.pop_front();
  bytes_ -= e.frame->size;
  queuedPictures_ -= e.pictures;
  if (arrived) *arrived = e.arrived;
  return e.frame;
}

size_t LiveFrameQueue::Clear() { return DropFront(frames_.size()); }

uint32_t CLiveStream::NextVideoFrameCount(uint32_t count, const uint8_t* data, uint32_t size) {
  // The count starts with the first frame that holds an IDR slice (wherever
  // it sits behind SPS and PPS) and never returns to 0.
  if (count == 0 && !HasNal(data, size, IsIdr)) return 0;
  ++count;
  return count >= 0x80000000u ? 1 : count;
}

std::vector<std::vector<uint8_t>> CLiveStream::VoiceFrames(int32_t codec, const uint8_t* data, uint32_t size) {
  std::vector<std::vector<uint8_t>> frames;
  const bool header = codec != AUDIO_TYPE_PCM;
  // G.711 and PCM can be cut anywhere (PCM at whole samples); an ADPCM or
  // G.726 frame cannot.
  const bool splittable = codec == AUDIO_TYPE_G711A || codec == AUDIO_TYPE_PCM;
  if (data == nullptr || size == 0 || (size > kMaxAudioPayload && !splittable)) return frames;
  for (uint32_t done = 0; done < size;) {
    const uint32_t n = std::min(size - done, kMaxAudioPayload);
    std::vector<uint8_t> f;
    f.reserve(n + 4);
    if (header) f.insert(f.end(), {0x00, 0x01, static_cast<uint8_t>(n / 2), 0x00});
    f.insert(f.end(), data + done, data + done + n);
    frames.push_back(std::move(f));
    done += n;
  }
  return frames;
}

void CLiveStream::SetCurrentFrame(const uint8_t* data, uint32_t size, uint32_t media, uint32_t frameInfo,
                                  uint32_t timeStamp) {
  if (stop_.load(std::memory_order_relaxed) || data == nullptr || size == 0) return;
  uint32_t pictures = 0;
  if (media == 0) {
    videoFrameCount_.store(NextVideoFrameCount(videoFrameCount_.load(std::memory_order_relaxed), data, size),
                           std::memory_order_relaxed);
    pictures = LiveFrameQueue::PicturesIn(data, size);
    videoArrived_.fetch_add(pictures, std::memory_order_relaxed);
  } else if (media == 1) {
    audioArrived_.fetch_add(1, std::memory_order_relaxed);
  }
  auto dropOne = [&] {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    if (media == 0) droppedPictures_.fetch_add(pictures, std::memory_order_relaxed);
    if (media == 1) droppedAudio_.fetch_add(1, std::memory_order_relaxed);
  };
  if (ended_.load(std::memory_order_acquire)) {  // nobody decodes: the queue must not grow
    dropOne();
    return;
  }
  LiveFrame_S* frame = NewLiveFrame(data, size, media, frameInfo, timeStamp);
  if (frame == nullptr) {
    Log(LOG_FATAL, "%s(%d):New frame buffer failed!!!", "CLiveStream::SetCurrentFrame", __LINE__);
    dropOne();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  size_t dropped = 0;
  bool wasWaiting = false;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (ended_.load()) {
      std::free(frame);
      dropOne();
    } else {
      wasWaiting = queue_.waitingForKey();
      dropped = queue_.Push(frame, now);
    }
  }
  if (dropped == 0 || wasWaiting) {
    queueCv_.notify_one();
    return;
  }
  queueCv_.notify_one();
  // A cell that cannot keep up skips often: one line now and then says so.
  behindSkipped_ += dropped;
  if (now - lastBehindLog_ >= std::chrono::seconds(10)) {
    lastBehindLog_ = now;
    Log(LOG_WARNING, "[PREVIEW]Win(%lu) falls behind its stream, %llu queued frames skipped up to a newer key frame!!!",
        static_cast<unsigned long>(window_), static_cast<unsigned long long>(behindSkipped_));
    behindSkipped_ = 0;
  }
}

uint64_t CLiveStream::DroppedFrames() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return dropped_.load(std::memory_order_relaxed) + queue_.droppedFrames();
}

CLiveStream::Counters CLiveStream::GetCounters() const {
  Counters c;
  c.videoArrived = videoArrived_.load(std::memory_order_relaxed);
  c.audioArrived = audioArrived_.load(std::memory_order_relaxed);
  c.videoShown = shownPictures_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(queueLock_);
  c.videoDropped = droppedPictures_.load(std::memory_order_relaxed) + queue_.droppedPictures();
  c.audioDropped = droppedAudio_.load(std::memory_order_relaxed) + queue_.droppedAudio();
  c.videoQueued = queue_.queuedPictures();
  return c;
}

std::vector<uint32_t> CLiveStream::TakeDelays() {
  std::vector<uint32_t> taken;
  std::lock_guard<std::mutex> lock(delayLock_);
  taken.swap(delays_);
  return taken;
}

void CLiveStream::ClearFrames() {
  std::lock_guard<std::mutex> lock(queueLock_);
  queue_.Clear();
}

void CLiveStream::SetSound(bool on) { sound_ = on; }

void CLiveStream::SetPause(bool paused) { pause_ = paused; }

int32_t CLiveStream::GetVideoFrameCount() const {
  return static_cast<int32_t>(videoFrameCount_.load(std::memory_order_relaxed));
}

void CLiveStream::SetRedrawIdle(bool on) {
  if (redrawIdle_.load() != on) redrawIdle_ = on;
}

void CLiveStream::SetPlayStatusCallback(PlayStatusCallback fn, void* user) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  callback_ = fn;
  user_ = user;
}

void CLiveStream::SetWholeFrames(bool whole) { wholeFrames_ = whole; }

void CLiveStream::SetShownObserver(ShownObserver fn) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  shownObserver_ = std::move(fn);
}

void CLiveStream::SetNoticeFunction(NoticeFunction fn) {
  std::lock_guard<std::mutex> lock(g_noticeLock);
  g_notice = std::move(fn);
}

void CLiveStream::ReportStatus(int32_t status) {
  PlayStatusCallback fn;
  void* user;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    fn = callback_;
    user = user_;
  }
  if (fn != nullptr) fn(status, this, user);
}

// ---------------------------------------------------------------------------
// Decode thread

void CLiveStream::StreamDecodeThread() {
  Log(LOG_INFO, "[PREVIEW]Start win(%lu) decode thread!!!", static_cast<unsigned long>(window_));
  CPictal* decoder = nullptr;
  if (AV_CreateDecoder(window_, videoType_, &audio_, &decoder) == 0 || decoder == nullptr) {
    Log(LOG_ERROR, "%s(%d):Create decoder failed!!!", "CLiveStream::StreamDecodeThread", __LINE__);
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      ended_ = true;
      queue_.Clear();
    }
    ReportStatus(kLivePictureFailed);  // the cell cannot show this stream
    return;
  }
  displaySetUp_ = false;
  displayFailed_ = false;
  havePicture_ = false;

  while (!stop_.load()) {
    LiveFrame_S* frame = nullptr;
    bool idle = false;
    std::chrono::steady_clock::time_point arrived;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      frame = queue_.Pop(&arrived);
      idle = frame == nullptr;
    }
    if (idle) {
      // An idle turn: draw the last picture again when the window was
      // exposed or resized since it was drawn (and the stream is quiet),
      // then wait for a frame (or the next idle turn).
      if (redrawIdle_.load() && havePicture_ && surface_changes::Count(window_) != drawnChanges_) {
        std::lock_guard<std::mutex> picture(pictureLock_);
        ShowPicture(last_);
        redraws_.fetch_add(1, std::memory_order_relaxed);
      }
      std::unique_lock<std::mutex> lock(queueLock_);
      queueCv_.wait_for(lock, kIdleWait, [this] { return stop_.load() || !queue_.empty(); });
      continue;
    }
    if (frame->media == 1) {
      const int r = DecodeAudio(decoder, frame);
      std::free(frame);
      if (r == AV_DEC_ERROR) break;
    } else {
      if (frame->media == 0) DecodeVideo(decoder, frame, arrived);
      std::free(frame);
    }
  }

  {
    std::lock_guard<std::mutex> picture(pictureLock_);
    saved_ = DecodedPicture{};  // its planes go with the decoder
    last_ = DecodedPicture{};
    havePicture_ = false;
    AV_CloseDecoderStream(decoder);
  }
  display_.ReleaseDDraw();
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    ended_ = true;
    queue_.Clear();
  }
  Log(LOG_INFO, "[PREVIEW]Stop win(%lu) decode thread!!!", static_cast<unsigned long>(window_));
}

int CLiveStream::DecodeAudio(CPictal* decoder, LiveFrame_S* frame) {
  if (!sound_.load() || pause_.load()) return 0;
  const auto pieces = VoiceFrames(audio_.codec, frame->data, frame->size);
  if (pieces.empty()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  DecodedPicture unused{};
  for (const std::vector<uint8_t>& piece : pieces) {
    int r;
    {
      std::lock_guard<std::mutex> picture(pictureLock_);
      r = AV_FrameDecoderStream(decoder, piece.data(), static_cast<int>(piece.size()), AV_TYPE_AUDIO, &audio_, 0,
                                &unused);
    }
    if (r == AV_DEC_ERROR) return r;
  }
  return 0;
}

void CLiveStream::DecodeVideo(CPictal* decoder, LiveFrame_S* frame, std::chrono::steady_clock::time_point arrived) {
  DecodedPicture pic{};
  bool shown = false;
  // A whole picture ends with an access unit delimiter, so the decoder takes
  // it now and not when the next picture's first unit comes.
  const bool closePicture = wholeFrames_.load() && HasNal(frame->data, frame->size, IsSlice);
  std::unique_lock<std::mutex> picture(pictureLock_);
  int r = AV_FrameDecoderStream(decoder, frame->data, static_cast<int>(frame->size), AV_TYPE_VIDEO, &audio_, 0,
                                &pic);
  if (r == AV_DEC_PICTURE) {
    PresentPicture(pic);
    shown = true;
  }
  if (closePicture) {
    r = AV_FrameDecoderStream(decoder, kAccessUnitDelimiter, sizeof kAccessUnitDelimiter, AV_TYPE_VIDEO, &audio_,
                              0, &pic);
    if (r == AV_DEC_PICTURE) {
      PresentPicture(pic);
      shown = true;
    }
  }
  // Pictures still waiting in the decoder; the frame itself is never fed
  // twice, and a decoder that keeps answering is not followed for ever.
  for (int i = 0; i < kMaxDrain && !stop_.load(); ++i) {
    r = AV_FrameDecoderStream(decoder, nullptr, 0, AV_TYPE_VIDEO, &audio_, 0, &pic);
    if (r != AV_DEC_PICTURE) break;
    PresentPicture(pic);
    shown = true;
  }
  picture.unlock();
  if (!shown) return;
  pictureCv_.notify_all();
  {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - arrived);
    std::lock_guard<std::mutex> lock(delayLock_);
    if (delays_.size() < kMaxDelays) delays_.push_back(static_cast<uint32_t>(std::max<int64_t>(0, ms.count())));
  }
  ShownObserver observer;
  {
    std::lock_guard<std::mutex> lock(callbackLock_);
    observer = shownObserver_;
  }
  if (observer) observer(frame->timeStamp);
}

// Under pictureLock_.
void CLiveStream::TakePicture(const DecodedPicture& pic) {
  if (pic.Y == nullptr) return;
  saved_ = pic;
  last_ = pic;
  havePicture_ = true;
}

// Decode thread, under pictureLock_: a newly decoded picture is kept for
// snapshots and put on the cell, and counted when it got there.
void CLiveStream::PresentPicture(const DecodedPicture& pic) {
  TakePicture(pic);
  if (ShowPicture(pic)) shownPictures_.fetch_add(1, std::memory_order_relaxed);
}

// Decode thread, under pictureLock_.
bool CLiveStream::ShowPicture(const DecodedPicture& pic) {
  // Read before drawing: a change from now on is drawn again.
  drawnChanges_ = surface_changes::Count(window_);
  if (!displaySetUp_) {
    if (display_.InitDDraw(window_, pic.width, pic.height) != 0) {
      Log(LOG_ERROR, "%s(%d):Init DDraw failed!!!", "CLiveStream::StreamDecodeThread", __LINE__);
      displayFailed_ = true;
    }
    displaySetUp_ = true;
  }
  if (!displayFailed_ && window_ != 0) {
    if (display_.PlayYuv420(pic.Y, pic.U, pic.V, pic.width, pic.height, pic.yStride, pic.uvStride) != 0) {
      Log(LOG_ERROR, "%s(%d):Play Yuv420(%d,%d) failed!!!", "CLiveStream::StreamDecodeThread", __LINE__,
          pic.width, pic.height);
      displayFailed_ = true;
    }
  }
  if (displayFailed_) ReportStatus(kLivePictureFailed);
  return !displayFailed_ && window_ != 0;
}

// ---------------------------------------------------------------------------
// Snapshots (GUI thread)

void CLiveStream::BuildTables() {
  for (int i = 0; i < 256; ++i) {
    crv_[i] = (i - 128) * 104597;
    cbu_[i] = (i - 128) * 132201;
    cgu_[i] = (i - 128) * 25675;
    cgv_[i] = (i - 128) * 53279;
    tab76309_[i] = 76309 * (i - 16);
  }
  for (int i = 0; i < 384; ++i) clip_[i] = 0;
  for (int i = 0; i < 256; ++i) clip_[i + 384] = static_cast<uint8_t>(i);
  for (int i = 640; i < 1024; ++i) clip_[i] = 255;
  tablesMissing_ = false;
}

void CLiveStream::Yuv420ToBgr24(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint8_t* out, int32_t width,
                                int32_t height, int32_t yStride, int32_t uvStride) {
  if (tablesMissing_) BuildTables();
  if (yStride <= 0) yStride = width;
  if (uvStride <= 0) uvStride = (width + 1) / 2;
  const uint8_t* clip = clip_ + 384;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* y = Y + static_cast<size_t>(row) * yStride;
    const uint8_t* u = U + static_cast<size_t>(row / 2) * uvStride;
    const uint8_t* v = V + static_cast<size_t>(row / 2) * uvStride;
    uint8_t* dst = out + static_cast<size_t>(height - 1 - row) * rowBytes;  // bottom row first
    for (int32_t col = 0; col < width; ++col) {
      const int c = col / 2;
      const int l = tab76309_[y[col]];
      const int r = (l + crv_[v[c]]) >> 16;
      const int g = (l - cgu_[u[c]] - cgv_[v[c]]) >> 16;
      const int b = (l + cbu_[u[c]]) >> 16;
      dst[0] = clip[std::max(-384, std::min(639, b))];
      dst[1] = clip[std::max(-384, std::min(639, g))];
      dst[2] = clip[std::max(-384, std::min(639, r))];
      dst += 3;
    }
  }
}

int CLiveStream::SaveBitmapFile(int32_t bits, int32_t width, int32_t height, const uint8_t* pixels,
                                const char* path) {
  if (bits != 24 || width <= 0 || height <= 0 || pixels == nullptr || path == nullptr) return -1;
  // Rows of a BMP file are padded to four bytes.
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t stride = (rowBytes + 3) & ~size_t{3};
  const uint32_t imageBytes = static_cast<uint32_t>(stride * static_cast<size_t>(height));
  uint8_t head[14] = {'B', 'M'};
  WriteLe32(head + 2, imageBytes + 54);
  WriteLe32(head + 10, 54);
  uint8_t info[40] = {0};
  WriteLe32(info + 0, 40);
  WriteLe32(info + 4, static_cast<uint32_t>(width));
  WriteLe32(info + 8, static_cast<uint32_t>(height));
  WriteLe16(info + 12, 1);
  WriteLe16(info + 14, 24);

  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    Log(LOG_ERROR, "%s(%d):Create file(%s) failed, errno(%d)!!!", "CLiveStream::SaveBitmapFile", __LINE__, path,
        errno);
    return -1;
  }
  if (!WriteAll(fd, head, sizeof head)) {
    Log(LOG_ERROR, "%s(%d):Write head failed, errno(%d)!!!", "CLiveStream::SaveBitmapFile", __LINE__, errno);
    ::close(fd);
    return -1;
  }
  if (!WriteAll(fd, info, sizeof info)) {
    Log(LOG_ERROR, "%s(%d):Write info failed, errno(%d)!!!", "CLiveStream::SaveBitmapFile", __LINE__, errno);
    ::close(fd);
    return -1;
  }
  bool ok = true;
  if (stride == rowBytes) {
    ok = WriteAll(fd, pixels, imageBytes);
  } else {
    std::vector<uint8_t> row(stride, 0);
    for (int32_t i = 0; ok && i < height; ++i) {
      std::memcpy(row.data(), pixels + static_cast<size_t>(i) * rowBytes, rowBytes);
      ok = WriteAll(fd, row.data(), stride);
    }
  }
  if (!ok) {
    Log(LOG_ERROR, "%s(%d):Write data failed, errno(%d)!!!", "CLiveStream::SaveBitmapFile", __LINE__, errno);
    ::close(fd);
    return -1;
  }
  if (::close(fd) != 0) {
    Log(LOG_ERROR, "%s(%d):Write data failed, errno(%d)!!!", "CLiveStream::SaveBitmapFile", __LINE__, errno);
    return -1;
  }
  return 0;
}

int CLiveStream::CapturePicture(const QString& folder, const QString& cameraId, int32_t number) {
  const QByteArray idText = cameraId.toLocal8Bit();
  Log(LOG_INFO, "[PREVIEW]Request device(%s) snap!!!", idText.constData());
  if (folder.isEmpty()) {
    Log(LOG_ERROR, "%s(%d):file name is empty!!!", "CLiveStream::CapturePicture", __LINE__);
    return -1;
  }
  QDir dir(folder);
  if (!dir.exists()) dir.mkpath(QStringLiteral("."));
  const QString name = SnapshotId(cameraId) + QChar('-') + QString::number(number) + QChar('-') +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")) +
                       QStringLiteral(".bmp");
  const QString file = QDir::cleanPath(folder) + QChar('/') + name;
  const QByteArray fileText = file.toLocal8Bit();

  int result = -1;
  {
    std::unique_lock<std::mutex> picture(pictureLock_);
    pictureCv_.wait_for(picture, kSnapshotWait, [this] { return saved_.Y != nullptr; });
    if (saved_.Y != nullptr) {
      const DecodedPicture pic = saved_;
      std::vector<uint8_t> pixels;
      try {
        pixels.resize(static_cast<size_t>(pic.width) * pic.height * 3);
      } catch (const std::bad_alloc&) {
        pixels.clear();
      }
      if (!pixels.empty()) {
        Yuv420ToBgr24(pic.Y, pic.U, pic.V, pixels.data(), pic.width, pic.height, pic.yStride, pic.uvStride);
        picture.unlock();
        Log(LOG_INFO, "[PREVIEW]Request snap file(%s)!!!", fileText.constData());
        result = SaveBitmapFile(24, pic.width, pic.height, pixels.data(), fileText.constData());
      }
    }
  }

  NoticeFunction notice;
  {
    std::lock_guard<std::mutex> lock(g_noticeLock);
    notice = g_notice;
  }
  if (!notice) {
    delete tip_;
    tip_ = new QTipWidget();
  }
  if (result != 0) {
    Log(LOG_ERROR, "%s(%d):Snap file(%s) failed, ret(%d)!!!", "CLiveStream::CapturePicture", __LINE__,
        fileText.constData(), result);
    if (notice) {
      notice(Tr(QT_TRANSLATE_NOOP("CLiveStream", "Capture")), Tr(QT_TRANSLATE_NOOP("CLiveStream", "Failed to save image!")), QString());
    } else {
      tip_->ShowTip(Tr(QT_TRANSLATE_NOOP("CLiveStream", "Capture")), Tr(QT_TRANSLATE_NOOP("CLiveStream", "Failed to save image!")));
    }
  } else {
    Log(LOG_INFO, "[PREVIEW]Snap file(%s) success!!!", fileText.constData());
    if (notice) {
      notice(Tr(QT_TRANSLATE_NOOP("CLiveStream", "Capture")), Tr(QT_TRANSLATE_NOOP("CLiveStream", "Snapshot OK.It is saved to:")) + file, file);
    } else {
      tip_->ShowTipWithPixmap(Tr(QT_TRANSLATE_NOOP("CLiveStream", "Capture")), Tr(QT_TRANSLATE_NOOP("CLiveStream", "Snapshot OK.It is saved to:")) + file, file);
    }
  }
  Log(LOG_INFO, "[PREVIEW]Device(%s) snap finished!!!", idText.constData());
  return result;
}
