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

#include "PictalSound.h"
#include "log.h"
#include "tipwidget.h"

namespace {

constexpr auto kIdleWait = std::chrono::milliseconds(40);  // an idle turn with nothing queued
// How long a picture of several slices waits for its next slice to be
// queued before it is taken as over (its slices come together).
constexpr auto kSliceWait = std::chrono::milliseconds(20);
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

CLiveStream::CLiveStream(std::uintptr_t window, int32_t videoType, const AudioParam* audio, LiveClock* clock)
    : videoType_(videoType), audio_(audio ? *audio : AudioParam{}), window_(window),
      clock_(clock ? *clock : LiveClock::System()) {
  try {
    thread_ = clock_.Start([this] { StreamDecodeThread(); });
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
  clock_.NotifyAll(queueCv_);
  clock_.Join(thread_);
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

namespace {

// An H.264 RBSP bit reader over the first bytes of a NAL unit, with the
// emulation prevention bytes taken out. Reads past the end set a flag
// instead of reading on.
class BitReader {
 public:
  BitReader(const uint8_t* nal, uint32_t size, uint32_t limit) {
    const uint32_t n = std::min(size, limit);
    rbsp_.reserve(n);
    int zeros = 0;
    for (uint32_t i = 0; i < n; ++i) {
      if (zeros >= 2 && nal[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = nal[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(nal[i]);
    }
  }
  uint32_t Bit() {
    if (pos_ >= rbsp_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t b = (rbsp_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (ok_ && Bit() == 0) {
      if (++zeros > 31) {
        ok_ = false;
        return 0;
      }
    }
    if (!ok_) return 0;
    return ((1u << zeros) - 1) + Bits(zeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  bool ok() const { return ok_; }

 private:
  std::vector<uint8_t> rbsp_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// NAL units longer than this are read only this far: every header the
// queue reads lies within it.
constexpr uint32_t kHeaderBytes = 256;

}  // namespace

bool LiveFrameQueue::ParseSps(const uint8_t* nal, uint32_t size, int* id, Sps* sps) {
  if (size < 4) return false;
  BitReader r(nal + 1, size - 1, 4096);  // scaling lists may make it long
  const uint32_t profile = r.Bits(8);
  r.Bits(16);  // constraint flags, level
  *id = int(r.Ue());
  Sps s;
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    const uint32_t chroma = r.Ue();
    if (chroma == 3) s.separatePlanes = r.Bit() != 0;
    r.Ue();   // luma bit depth
    r.Ue();   // chroma bit depth
    r.Bit();  // lossless bypass
    if (r.Bit()) {
      for (int i = 0; i < (chroma == 3 ? 12 : 8) && r.ok(); ++i) {
        if (!r.Bit()) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && r.ok(); ++j) {
          if (next != 0) next = (last + r.Se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  const uint32_t log2FrameNum = r.Ue() + 4;
  s.pocType = int(r.Ue());
  if (s.pocType == 0) {
    s.log2MaxPocLsb = int(r.Ue() + 4);
  } else if (s.pocType == 1) {
    s.deltaPocAlwaysZero = r.Bit() != 0;
    r.Se();
    r.Se();
    const uint32_t n = r.Ue();
    if (n > 255) return false;
    for (uint32_t i = 0; i < n; ++i) r.Se();
  }
  r.Ue();   // reference frames
  r.Bit();  // gaps in frame_num allowed
  r.Ue();   // width
  r.Ue();   // height
  s.frameMbsOnly = r.Bit() != 0;
  if (!r.ok() || *id > 31 || log2FrameNum > 16 || s.pocType > 2 || s.log2MaxPocLsb > 16) return false;
  s.log2MaxFrameNum = int(log2FrameNum);
  s.valid = true;
  *sps = s;
  return true;
}

bool LiveFrameQueue::ParsePps(const uint8_t* nal, uint32_t size, int* id, Pps* pps) {
  if (size < 2) return false;
  BitReader r(nal + 1, size - 1, kHeaderBytes);
  Pps p;
  *id = int(r.Ue());
  p.spsId = int(r.Ue());
  r.Bit();  // entropy coding
  p.bottomFieldPocPresent = r.Bit() != 0;
  if (r.Ue() != 0) return false;  // slice groups: not read
  p.refsL0 = int(r.Ue()) + 1;
  r.Ue();     // l1
  r.Bit();    // weighted prediction
  r.Bits(2);  // weighted bi-prediction
  r.Se();     // QP
  r.Se();     // QS
  r.Se();     // chroma QP offset
  r.Bit();    // deblocking control
  r.Bit();    // constrained intra
  p.redundantPicCnt = r.Bit() != 0;
  if (!r.ok() || *id > 255 || p.spsId > 31 || p.refsL0 > 32) return false;
  p.valid = true;
  *pps = p;
  return true;
}

bool LiveFrameQueue::IsKeyPSlice(const uint8_t* nal, uint32_t size, const std::vector<Sps>& spsById,
                                 const std::vector<Pps>& ppsById) {
  if (size < 2 || (nal[0] & 0x1F) != 1) return false;
  BitReader r(nal + 1, size - 1, kHeaderBytes);
  r.Ue();  // first macroblock
  const uint32_t type = r.Ue() % 5;
  const uint32_t ppsId = r.Ue();
  if (!r.ok() || type != 0 || ppsId >= ppsById.size() || !ppsById[ppsId].valid) return false;
  const Pps& p = ppsById[ppsId];
  if (size_t(p.spsId) >= spsById.size() || !spsById[p.spsId].valid) return false;
  const Sps& s = spsById[p.spsId];
  if (s.separatePlanes) r.Bits(2);
  r.Bits(s.log2MaxFrameNum);
  bool field = false;
  if (!s.frameMbsOnly) {
    field = r.Bit() != 0;
    if (field) r.Bit();
  }
  if (s.pocType == 0) {
    r.Bits(s.log2MaxPocLsb);
    if (p.bottomFieldPocPresent && !field) r.Se();
  } else if (s.pocType == 1 && !s.deltaPocAlwaysZero) {
    r.Se();
    if (p.bottomFieldPocPresent && !field) r.Se();
  }
  if (p.redundantPicCnt) r.Ue();
  int refs = p.refsL0;
  if (r.Bit()) refs = int(r.Ue()) + 1;
  if (refs != 1 || !r.Bit()) return false;  // one reference, named by a change of the list
  const uint32_t op = r.Ue();
  if (op != 2) return false;  // a long-term picture
  r.Ue();
  return r.ok() && r.Ue() == 3;
}

void LiveFrameQueue::Classify(Entry* e) {
  const LiveFrame_S* f = e->frame;
  bool slice = false, first = false, keyP = false, unreferenced = false;
  for (uint32_t i = 0; i + 4 < f->size; ++i) {
    if (!(f->data[i] == 0 && f->data[i + 1] == 0 && f->data[i + 2] == 1)) continue;
    const uint8_t* nal = f->data + i + 3;
    const uint32_t left = f->size - i - 3;
    const int type = nal[0] & 0x1F;
    int id = 0;
    if (type == 7) {
      Sps sps;
      if (ParseSps(nal, left, &id, &sps)) sps_[size_t(id)] = sps;
    } else if (type == 8) {
      Pps pps;
      if (ParsePps(nal, left, &id, &pps)) pps_[size_t(id)] = pps;
    } else if ((type == 1 || type == 5) && !slice) {
      slice = true;
      first = (nal[1] & 0x80) != 0;
      unreferenced = (nal[0] & 0x60) == 0;
      keyP = first && IsKeyPSlice(nal, left, sps_, pps_);
    }
    i += 2;
  }
  e->continuation = slice && !first;
  if (slice && first) lastUnreferenced_ = unreferenced;
  e->unreferenced = slice && lastUnreferenced_;
  e->keyP = keyP && haveI_;
}

void LiveFrameQueue::Erase(size_t i) {
  const Entry& e = frames_[i];
  bytes_ -= e.frame->size;
  queuedPictures_ -= e.pictures;
  Free(e);
  frames_.erase(frames_.begin() + long(i));
}

size_t LiveFrameQueue::DropVideo(size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to && i < frames_.size();) {
    if (frames_[i].frame->media == 0) {
      Erase(i);
      --to;
      ++n;
    } else {
      ++i;
    }
  }
  return n;
}

void LiveFrameQueue::SkipAudio(size_t from, size_t to) {
  for (size_t i = from; i < to && i < frames_.size(); ++i) {
    Entry& e = frames_[i];
    if (e.frame->media == 1 && e.draw) {
      e.draw = false;
      ++skippedAudio_;
    }
  }
}

size_t LiveFrameQueue::Lag() {
  if (maxLag_ <= Clock::duration::zero() || waitForKey_) return 0;
  const size_t none = frames_.size();
  auto isVideo = [this](size_t i) { return frames_[i].frame->media == 0; };
  // The video that will be drawn: from its oldest frame to the newest.
  size_t first = none, last = none;
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (!isVideo(i)) continue;
    if (first == none && frames_[i].draw) first = i;
    last = i;
  }
  auto behind = [&] { return first != none && frames_[last].arrived - frames_[first].arrived > maxLag_; };
  if (!behind()) return 0;

  size_t dropped = 0;
  // 1. The newest key frame beyond the oldest picture to draw.
  size_t key = none;
  for (size_t i = last + 1; i-- > first + 1;) {
    if (isVideo(i) && (frames_[i].start || frames_[i].keyP)) {
      key = i;
      break;
    }
  }
  if (key != none) {
    // Video before it goes, but not the rest of a picture the decoder has
    // begun (slices of it already taken).
    size_t from = 0;
    while (from < key && (!isVideo(from) || frames_[from].continuation)) ++from;
    size_t skipFrom = from;  // the sound from here to the key frame goes with the pictures skipped
    if (!frames_[key].start) {
      // A key P-frame: its I-frame, when still queued, is decoded first.
      size_t iFrame = none;
      for (size_t i = key; i-- > 0;) {
        if (isVideo(i) && frames_[i].start) {
          iFrame = i;
          break;
        }
      }
      if (iFrame != none) {
        skipFrom = iFrame;
        from = iFrame + 1;
        while (from < key && (!isVideo(from) || !(frames_[from].pictures > 0 || frames_[from].keyP) ||
                              HasNal(frames_[from].frame->data, frames_[from].frame->size, IsIdr))) {
          ++from;
        }
        for (size_t i = iFrame; i < from; ++i) {
          if (isVideo(i) && frames_[i].draw) {
            frames_[i].draw = false;
            undrawnPictures_ += frames_[i].pictures;
          }
        }
      }
    }
    SkipAudio(skipFrom, key);
    const size_t n = DropVideo(from, key);
    dropped += n;
    key -= n;
    last -= n;
    first = none;
    for (size_t i = 0; i <= last; ++i) {
      if (isVideo(i) && frames_[i].draw) {
        first = i;
        break;
      }
    }
    if (!behind()) return dropped;
  }

  // 2. Decode without drawing up to the newest picture. The oldest picture
  // to draw is still drawn, and a catch-up under way is not made longer:
  // on a machine too slow to catch up so, the cell still shows a picture
  // after each, until a key frame comes to jump to.
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (isVideo(i) && !frames_[i].draw) return dropped;
  }
  size_t newest = last;
  while (newest > first && (!isVideo(newest) || frames_[newest].pictures == 0)) --newest;
  // The sound that came with the oldest picture plays with it: it is drawn.
  size_t skipFrom = first + 1;
  while (skipFrom < newest && !isVideo(skipFrom)) ++skipFrom;
  SkipAudio(skipFrom, newest);
  size_t from = first + 1;
  while (from < newest && !(isVideo(from) && (frames_[from].pictures > 0 || frames_[from].start))) ++from;
  for (size_t i = from; i < newest;) {
    Entry& e = frames_[i];
    if (!isVideo(i)) {
      ++i;
      continue;
    }
    if (e.unreferenced && !e.start) {
      // Nothing refers to it: not decoding it leaves every chain whole.
      Erase(i);
      --newest;
      ++dropped;
      continue;
    }
    e.draw = false;
    undrawnPictures_ += e.pictures;
    ++i;
  }
  return dropped;
}

size_t LiveFrameQueue::Push(LiveFrame_S* frame, Clock::time_point now) {
  size_t dropped = 0;
  if (frames_.size() >= maxFrames_ || bytes_ + frame->size > maxBytes_) {
    dropped = DropFront(frames_.size());
    waitForKey_ = true;
    haveI_ = false;
  }
  Entry e{frame, now, 0, false, false, false, false, true};
  if (frame->media == 0) {
    const int lead = LeadingUnit(frame->data, frame->size);
    e.pictures = PicturesIn(frame->data, frame->size);
    if (lead != 0) {
      const bool keyPart = lead == 5 || lead == 7 || lead == 8;
      // An SPS, or the first unit of a key picture, or whatever ends a wait.
      e.start = lead == 7 || (keyPart && !lastWasKeyPart_) || (waitForKey_ && (lead == 7 || (lead == 5 && e.pictures > 0)));
      lastWasKeyPart_ = keyPart;
    }
    // A wait ends with a key picture's beginning: its SPS, or an IDR slice
    // that begins the picture (a camera that cuts pictures into many slices
    // hands each in alone; a later slice of an IDR would be shown without
    // the ones before it).
    if (waitForKey_ && (HasNal(frame->data, frame->size, [](int t) { return t == 7; }) ||
                        (lead == 5 && e.pictures > 0)))
      waitForKey_ = false;
    if (!waitForKey_) {
      Classify(&e);
      if (e.start) haveI_ = true;
    }
    if (waitForKey_) {
      Free(e);
      return dropped + 1;
    }
  }
  frames_.push_back(e);
  bytes_ += frame->size;
  queuedPictures_ += e.pictures;
  return dropped + Lag();
}

bool LiveFrameQueue::NextVideo(uint32_t* stamp, bool* begins) const {
  for (const Entry& e : frames_) {
    if (e.frame->media == 0) {
      *stamp = e.frame->timeStamp;
      *begins = e.pictures > 0;
      return true;
    }
  }
  return false;
}

bool LiveFrameQueue::NewestVideo(Clock::time_point* arrived, uint32_t* stamp) const {
  for (auto e = frames_.rbegin(); e != frames_.rend(); ++e) {
    if (e->frame->media == 0) {
      *arrived = e->arrived;
      if (stamp != nullptr) *stamp = e->frame->timeStamp;
      return true;
    }
  }
  return false;
}

LiveFrame_S* LiveFrameQueue::Take(size_t i, Clock::time_point* arrived, bool* draw) {
  const Entry e = frames_[i];
  frames_.erase(frames_.begin() + long(i));
  bytes_ -= e.frame->size;
  queuedPictures_ -= e.pictures;
  if (arrived) *arrived = e.arrived;
  if (draw) *draw = e.draw;
  return e.frame;
}

LiveFrame_S* LiveFrameQueue::Pop(Clock::time_point* arrived, bool* draw) {
  if (frames_.empty()) return nullptr;
  return Take(0, arrived, draw);
}

LiveFrame_S* LiveFrameQueue::PopOther(Clock::time_point* arrived, bool* draw) {
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].frame->media != 1) return Take(i, arrived, draw);
  }
  return nullptr;
}

bool LiveFrameQueue::HasOther() const {
  for (const Entry& e : frames_) {
    if (e.frame->media != 1) return true;
  }
  return false;
}

const LiveFrame_S* LiveFrameQueue::FrontAudio(Clock::time_point* arrived) const {
  for (const Entry& e : frames_) {
    if (e.frame->media == 1) {
      if (arrived) *arrived = e.arrived;
      return e.frame;
    }
  }
  return nullptr;
}

LiveFrame_S* LiveFrameQueue::PopAudio() {
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (frames_[i].frame->media == 1) return Take(i, nullptr, nullptr);
  }
  return nullptr;
}

size_t LiveFrameQueue::Clear() {
  haveI_ = false;
  return DropFront(frames_.size());
}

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
  if (!haveStampBase_.load(std::memory_order_relaxed)) {
    stampBase_.store(timeStamp, std::memory_order_relaxed);
    haveStampBase_.store(true, std::memory_order_release);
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
  const auto now = clock_.Now();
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
  // Both the decode thread and the sound thread wait for frames.
  clock_.NotifyAll(queueCv_);
  if (dropped == 0 || wasWaiting) return;
  // A cell that cannot keep up skips often: one line now and then says so.
  behindSkipped_ += dropped;
  if (now - lastBehindLog_ >= std::chrono::seconds(10)) {
    lastBehindLog_ = now;
    Log(LOG_WARNING, "[PREVIEW]Win(%lu) falls behind its stream, %llu queued frames skipped to catch up!!!",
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
  c.audioPlayed = audioPlayed_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(queueLock_);
  c.videoDropped = droppedPictures_.load(std::memory_order_relaxed) + queue_.droppedPictures() +
                   undrawnPictures_.load(std::memory_order_relaxed);
  c.audioLate = audioLate_.load(std::memory_order_relaxed);
  c.audioDrawnBack = audioDrawnBack_.load(std::memory_order_relaxed);
  c.audioMuted = audioMuted_.load(std::memory_order_relaxed);
  c.audioDropped = droppedAudio_.load(std::memory_order_relaxed) + queue_.droppedAudio() + c.audioLate +
                   audioRefused_.load(std::memory_order_relaxed);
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

void CLiveStream::SetStampClock(uint32_t unitsPerSecond) { stampUnits_ = unitsPerSecond; }

void CLiveStream::SetShownObserver(ShownObserver fn) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  shownObserver_ = std::move(fn);
}

void CLiveStream::SetDecodeObserver(DecodeObserver fn) {
  std::lock_guard<std::mutex> lock(callbackLock_);
  decodeObserver_ = std::move(fn);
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
  {
    std::lock_guard<std::mutex> lock(clockLock_);
    haveClock_ = false;
  }
  try {
    soundThread_ = clock_.Start([this, decoder] { SoundThread(decoder); });
  } catch (const std::system_error&) {
    // Without it the cell shows pictures only; its sound is dropped unheard.
    Log(LOG_ERROR, "%s(%d):Create thread failed!!!", "CLiveStream::StreamDecodeThread", __LINE__);
  }

  while (!stop_.load() && !audioFailed_.load()) {
    LiveFrame_S* frame = nullptr;
    bool idle = false;
    std::chrono::steady_clock::time_point arrived;
    bool draw = true;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      // The sound thread takes the audio; without one it goes here unplayed.
      frame = soundThread_.joinable() ? queue_.PopOther(&arrived, &draw) : queue_.Pop(&arrived, &draw);
      idle = frame == nullptr;
    }
    const auto taken = clock_.Now();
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
      clock_.WaitFor(queueCv_, lock, kIdleWait, [this] {
        return stop_.load() || audioFailed_.load() || (soundThread_.joinable() ? queue_.HasOther() : !queue_.empty());
      });
      continue;
    }
    if (frame->media == 0) {
      DecodeObserver observer;
      {
        std::lock_guard<std::mutex> lock(callbackLock_);
        observer = decodeObserver_;
      }
      if (observer) observer(frame->timeStamp, draw);
      DecodeVideo(decoder, frame, arrived, taken, draw);
    } else if (frame->media == 1) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      droppedAudio_.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(frame);
  }

  if (soundThread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      soundStop_ = true;
    }
    clock_.NotifyAll(queueCv_);
    clock_.Join(soundThread_);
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

std::chrono::steady_clock::duration CLiveStream::StampMoment(uint32_t stamp) const {
  const uint32_t units = std::max<uint32_t>(1, stampUnits_.load());
  // Stamps wrap: a moment is its distance from the stream's first stamp.
  const int64_t ticks = static_cast<int32_t>(stamp - stampBase_.load(std::memory_order_relaxed));
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(double(ticks) / double(units)));
}

void CLiveStream::AdvanceClock(uint32_t stamp, std::chrono::steady_clock::time_point arrived,
                               std::chrono::steady_clock::time_point shownAt,
                               std::chrono::steady_clock::duration waited, bool backlog) {
  // The time the picture waited in the queue, behind the pictures before it
  // (a key picture's long decoding, a stall, a backlog still to catch up),
  // is the cell's own, which it catches up: the picture is placed as if it
  // had not waited, by how late it came and what its own decoding took.
  // Else the first picture that finds the queue empty while the cell still
  // catches up (a gap in what comes) would put the clock as late as that
  // backlog, and the sound would wait for it, and fall silent.
  const auto byStamp = shownAt.time_since_epoch() - waited - StampMoment(stamp);
  const auto byArrival = shownAt - waited - arrived;
  std::lock_guard<std::mutex> lock(clockLock_);
  // The clock starts with a picture that nothing waits behind. The first
  // pictures come behind the first key picture's decoding (and the
  // decoder's opening): they are late by what they are about to catch up,
  // and sound held back to them would be late for the pictures after.
  // Until then the sound plays as it comes.
  if (!haveClock_ && backlog) return;
  // Later only while the cell keeps up with what came (nothing queued
  // behind this picture): then its pictures come later.
  if (!haveClock_ || !backlog || byStamp < lateByStamp_) lateByStamp_ = byStamp;
  if (!haveClock_ || !backlog || byArrival < lateByArrival_) lateByArrival_ = byArrival;
  if (!haveClock_ || static_cast<int32_t>(stamp - shownStamp_) > 0) shownStamp_ = stamp;
  haveClock_ = true;
}

bool CLiveStream::SoundDue(uint32_t stamp, std::chrono::steady_clock::time_point arrived,
                           std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point* due) {
  std::lock_guard<std::mutex> lock(clockLock_);
  if (!haveClock_) return false;
  *due = arrived + lateByArrival_;
  if (stampUnits_.load() != 0 && haveStampBase_.load(std::memory_order_acquire)) {
    const std::chrono::steady_clock::time_point stamped(StampMoment(stamp) + lateByStamp_);
    const auto apart = stamped > *due ? stamped - *due : *due - stamped;
    if (apart <= kStampTrust) {
      *due = stamped;
      // Its picture is not on the cell yet: it comes no earlier than now,
      // however late that is against the clock of the pictures before
      // (pictures and sound that reached us late together, in one burst).
      if (static_cast<int32_t>(stamp - shownStamp_) > 0) *due = std::max(*due, now);
    }
  }
  return true;
}

// The sound thread: takes the audio frames from the queue in order and
// plays each when it is due (the picture of its moment on the cell, as
// heard after what the device holds), dropping only what would be too late
// for its picture.
void CLiveStream::SoundThread(CPictal* decoder) {
  using Clock = std::chrono::steady_clock;
  soundPace_ = LiveSoundPace{};
  std::unique_lock<std::mutex> lock(queueLock_);
  while (!soundStop_) {
    Clock::time_point arrived;
    const LiveFrame_S* next = queue_.FrontAudio(&arrived);
    if (next == nullptr) {
      clock_.WaitFor(queueCv_, lock, kIdleWait, [this] { return soundStop_ || queue_.FrontAudio() != nullptr; });
      if (queue_.FrontAudio() == nullptr) {
        lock.unlock();
        SoundOutHeardInMs(&audio_);  // what waits for the device's lead plays once it has waited that long
        lock.lock();
      }
      continue;
    }
    if (!sound_.load() || pause_.load()) {
      std::free(queue_.PopAudio());
      audioMuted_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    const uint32_t stamp = next->timeStamp;
    lock.unlock();
    // When sound written now would be heard: after what the device holds
    // (a device not open yet gathers its lead first).
    LiveSoundPace::Device device;
    device.heardInMs = SoundOutHeardInMs(&audio_, &device.playingMs);
    device.leadMs = SoundOutLeadMs();
    const auto now = clock_.Now();
    const auto heard = now + std::chrono::milliseconds(device.heardInMs >= 0 ? device.heardInMs
                                                                             : WaveOutDevice::kDefaultLeadMs);
    Clock::time_point due;
    const bool placed = SoundDue(stamp, arrived, now, &due);
    lock.lock();
    if (soundStop_) break;
    Clock::time_point still;
    if (queue_.FrontAudio(&still) != next || still != arrived) continue;  // it went meanwhile
    Clock::duration wait{};
    // Before any picture places it, sound plays as it comes: it is judged
    // against its arrival and the lead the device gathers, so that sound
    // that came at once (held by the camera or a link at the stream's
    // opening) is not heard as late as it came for as long as no picture
    // places it.
    const Clock::duration late =
        placed ? heard - due
               : std::max(Clock::duration::zero(), heard - arrived - std::chrono::milliseconds(device.leadMs));
    const LiveSoundPace::Step step = soundPace_.Next(true, late, device, &wait);
    if (step == LiveSoundPace::Step::kWait) {
      // Ahead of its picture: it waits (new frames or pictures may change that).
      clock_.WaitFor(queueCv_, lock, std::min<Clock::duration>(wait, kIdleWait), [this] { return soundStop_; });
      continue;
    }
    LiveFrame_S* frame = queue_.PopAudio();
    lock.unlock();
    int r = 0;
    if (step == LiveSoundPace::Step::kPlay) {
      r = PlayAudio(decoder, frame);
    } else {
      audioLate_.fetch_add(1, std::memory_order_relaxed);
      if (step == LiveSoundPace::Step::kDrawBack) audioDrawnBack_.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(frame);
    lock.lock();
    if (r == AV_DEC_ERROR) {
      audioFailed_ = true;
      break;
    }
  }
  lock.unlock();
  clock_.NotifyAll(queueCv_);
}

int CLiveStream::PlayAudio(CPictal* decoder, const LiveFrame_S* frame) {
  const auto pieces = VoiceFrames(audio_.codec, frame->data, frame->size);
  if (pieces.empty()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    droppedAudio_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  SoundOutTakeTally();  // what this thread wrote before is not this frame's
  DecodedPicture unused{};
  // The decoder's sound path shares nothing with its pictures' path, so it
  // runs beside the decode thread's picture decoding.
  for (const std::vector<uint8_t>& piece : pieces) {
    const int r = AV_FrameDecoderStream(decoder, piece.data(), static_cast<int>(piece.size()), AV_TYPE_AUDIO, &audio_,
                                        0, &unused);
    if (r == AV_DEC_ERROR) return r;
  }
  // Played only when the device took all of it: the decode library drops
  // sound it cannot play without saying so to its caller.
  const SoundTally tally = SoundOutTakeTally();
  if (tally.queuedBytes > 0 && tally.droppedBytes == 0) {
    audioPlayed_.fetch_add(1, std::memory_order_relaxed);
  } else {
    audioRefused_.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

bool CLiveStream::PictureEndsWith(const LiveFrame_S* frame) {
  // A slice that does not begin its picture shows a camera that cuts its
  // pictures into several slices.
  if (LiveFrameQueue::PicturesIn(frame->data, frame->size) == 0) multiSlice_ = true;
  uint32_t next = 0;
  bool begins = false;
  std::unique_lock<std::mutex> lock(queueLock_);
  bool have = queue_.NextVideo(&next, &begins);
  // The picture's next slices come right behind it (the P2P library hands a
  // picture's units on together); a stream of one slice a picture is not
  // held up.
  if (!have && multiSlice_) {
    clock_.WaitFor(queueCv_, lock, kSliceWait, [&] { return stop_.load() || queue_.NextVideo(&next, &begins); });
    have = queue_.NextVideo(&next, &begins);
  }
  // The next frame goes on this picture: its time stamp, and no slice of
  // it begins a picture.
  if (have && next == frame->timeStamp && !begins) {
    multiSlice_ = true;
    return false;
  }
  return true;
}

void CLiveStream::DecodeVideo(CPictal* decoder, LiveFrame_S* frame, std::chrono::steady_clock::time_point arrived,
                              std::chrono::steady_clock::time_point taken, bool draw) {
  DecodedPicture pic{};
  bool shown = false;
  if (!draw) {
    // Decoded to catch up, not drawn: the pictures count as skipped.
    undrawnPictures_.fetch_add(LiveFrameQueue::PicturesIn(frame->data, frame->size), std::memory_order_relaxed);
  }
  auto present = [&] {
    if (draw) {
      PresentPicture(pic);
    } else {
      TakePicture(pic);
    }
  };
  // A whole picture ends with an access unit delimiter, so the decoder takes
  // it now and not when the next picture's first unit comes; a picture of
  // several slices, handed in one slice a frame, ends with its last.
  const bool closePicture =
      wholeFrames_.load() && HasNal(frame->data, frame->size, IsSlice) && PictureEndsWith(frame);
  std::unique_lock<std::mutex> picture(pictureLock_);
  int r = AV_FrameDecoderStream(decoder, frame->data, static_cast<int>(frame->size), AV_TYPE_VIDEO, &audio_, 0,
                                &pic);
  if (r == AV_DEC_PICTURE) {
    present();
    shown = draw;
  }
  if (closePicture) {
    r = AV_FrameDecoderStream(decoder, kAccessUnitDelimiter, sizeof kAccessUnitDelimiter, AV_TYPE_VIDEO, &audio_,
                              0, &pic);
    if (r == AV_DEC_PICTURE) {
      present();
      shown = draw;
    }
  }
  // Pictures still waiting in the decoder; the frame itself is never fed
  // twice, and a decoder that keeps answering is not followed for ever.
  for (int i = 0; i < kMaxDrain && !stop_.load(); ++i) {
    r = AV_FrameDecoderStream(decoder, nullptr, 0, AV_TYPE_VIDEO, &audio_, 0, &pic);
    if (r != AV_DEC_PICTURE) break;
    present();
    shown = draw;
  }
  picture.unlock();
  if (!shown) return;
  clock_.NotifyAll(pictureCv_);
  const auto shownAt = clock_.Now();
  // Backlog: video queued behind the picture that came later than it, or,
  // on the camera's clock, a later picture queued (pictures that came at
  // once, after a link or camera held them, are a backlog too).
  bool backlog = false;
  {
    std::chrono::steady_clock::time_point newest;
    uint32_t newestStamp = 0;
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.NewestVideo(&newest, &newestStamp)) {
      backlog = newest - arrived > kSliceWait ||
                (stampUnits_.load() != 0 && StampMoment(newestStamp) - StampMoment(frame->timeStamp) > kSliceWait);
    }
  }
  AdvanceClock(frame->timeStamp, arrived, shownAt, std::max(taken - arrived, std::chrono::steady_clock::duration{}),
               backlog);
  {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - arrived);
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
    clock_.WaitFor(pictureCv_, picture, kSnapshotWait, [this] { return saved_.Y != nullptr; });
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
