#include "Mp4Writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "G711.h"
#include "H264Units.h"
#include "log.h"

// ---------------------------------------------------------------------------
// ByteFifo

int ByteFifo::Init(ByteFifo* fifo, uint32_t size) {
  fifo->writePos = 0;
  fifo->readPos = 0;
  fifo->size = 0;
  fifo->free = 0;
  fifo->buf = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (fifo->buf == nullptr) {
    std::printf("my_malloc fifo->buf error ... \n");
    return -1;
  }
  fifo->size = size;
  fifo->free = size;
  return 0;
}

uint32_t ByteFifo::Used(const ByteFifo* fifo) { return fifo->size - fifo->free; }

uint32_t ByteFifo::Write(ByteFifo* fifo, const uint8_t* data, uint32_t n) {
  const uint32_t take = std::min(n, fifo->free);
  const uint32_t first = std::min(take, fifo->size - fifo->writePos);
  if (take == 0) return 0;
  std::memcpy(fifo->buf + fifo->writePos, data, first);
  std::memcpy(fifo->buf, data + first, take - first);
  fifo->writePos = (fifo->writePos + take) % fifo->size;
  fifo->free -= take;
  return take;
}

uint32_t ByteFifo::Read(ByteFifo* fifo, uint8_t* out, uint32_t n) {
  const uint32_t take = std::min(n, Used(fifo));
  const uint32_t first = std::min(take, fifo->size - fifo->readPos);
  if (take == 0) return 0;
  std::memcpy(out, fifo->buf + fifo->readPos, first);
  std::memcpy(out + first, fifo->buf, take - first);
  fifo->readPos = (fifo->readPos + take) % fifo->size;
  fifo->free += take;
  return take;
}

void ByteFifo::Free(ByteFifo* fifo) {
  std::free(fifo->buf);
  fifo->buf = nullptr;
  fifo->size = fifo->free = fifo->writePos = fifo->readPos = 0;
}

// ---------------------------------------------------------------------------
// NAL units and audio configuration

namespace {

// Position of the 01 of a 4-byte start code (at least three zero bytes before
// it) at or after pos, or len when there is none; *zeros gets where the zero
// run before it begins.
uint32_t NextStartCode(const uint8_t* buf, uint32_t len, uint32_t pos, uint32_t* zeros) {
  uint32_t run = 0;
  for (uint32_t i = pos; i < len; ++i) {
    if (buf[i] == 0) {
      ++run;
    } else {
      if (buf[i] == 1 && run >= 3) {
        *zeros = i - run;
        return i;
      }
      run = 0;
    }
  }
  *zeros = len;
  return len;
}

}  // namespace

uint32_t FindNalUnit(const uint8_t* buf, uint32_t len, uint32_t start, NalUnit* nal) {
  if (buf == nullptr || start >= len) return 0;
  uint32_t zeros = 0;
  const uint32_t one = NextStartCode(buf, len, start, &zeros);
  if (one >= len) return 0;
  const uint32_t begin = one + 1;
  uint32_t nextZeros = len;
  const uint32_t next = NextStartCode(buf, len, begin, &nextZeros);
  (void)nextZeros;
  // The unit ends where the next 4-byte start code begins: its last three
  // zero bytes; extra zero bytes before them belong to this unit's end.
  uint32_t end = next < len ? next - 3 : len;
  const uint32_t consumed = end - start;
  while (end > begin && buf[end - 1] == 0) --end;
  nal->data = buf + begin;
  nal->size = end - begin;
  nal->type = nal->size > 0 ? (buf[begin] & 0x1F) : 0;
  return consumed;
}

int AacSampleRateIndex(uint32_t rate) {
  static const uint32_t kLimits[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                     23004, 18783, 13856, 11502, 9391};
  for (int i = 0; i < 11; ++i) {
    if (rate >= kLimits[i]) return i;
  }
  return 11;
}

void AacAudioSpecificConfig(uint32_t rate, uint8_t out[2]) {
  const int i = AacSampleRateIndex(rate);
  out[0] = static_cast<uint8_t>(0x10 | (i >> 1));            // object type 2 (LC), index high bits
  out[1] = static_cast<uint8_t>(((i & 1) << 7) | 0x08);      // index low bit, channel configuration 1
}

// ---------------------------------------------------------------------------
// The camera's time line

namespace {

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SatSub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

int64_t SatAbs(int64_t v) { return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v); }

// a - b of two stamps, saturated.
int64_t StampDiff(uint64_t a, uint64_t b) {
  if (a >= b) {
    const uint64_t d = a - b;
    return d > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(d);
  }
  const uint64_t d = b - a;
  return d > uint64_t(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(d);
}

constexpr int kMaxStepLogs = 10;
constexpr int kMaxRunCounted = 16;
constexpr size_t kMaxDeviations = 256;  // units of one track in kSlackUs at most counted
constexpr size_t kSpreadUnits = 64;     // units in order whose deviations tell a track's spread
constexpr size_t kSpreadKnownAfter = 8;
constexpr int kLastingUnits = 3;        // units in a row off a jittering track's line that make a step
constexpr int64_t kMayJitterUs = 2 * CameraTimeLine::kMaxJitterUs;  // further off is a step at once
constexpr int64_t kLineFollows = 8;     // the line moves by 1/kLineFollows of each unit's deviation
constexpr int64_t kRateFollows = 64;    // and its spacing by 1/kRateFollows of it

}  // namespace

int64_t CameraTimeLine::Spread(const Track& k) {
  if (k.spread.size() < kSpreadKnownAfter) return -1;
  std::vector<int64_t> v(k.spread.begin(), k.spread.end());
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  // Twice the middle deviation: the reach of stamps spread evenly.
  return 2 * v[v.size() / 2];
}

int64_t CameraTimeLine::StepLimit(const Track& k, bool* jitters) {
  const int64_t spread = Spread(k);
  if (spread >= 0) {
    *jitters = spread >= kSmoothFromUs;
    return std::clamp<int64_t>(spread + spread / 2, kBackStepUs, kMaxJitterUs);
  }
  // Too few units to tell the spread: a track none of whose units has
  // shown a deviation yet may jitter; one whose units all came where
  // expected has even stamps.
  bool deviated = k.spread.empty();
  for (const int64_t d : k.spread) deviated = deviated || d >= kSmoothFromUs;
  *jitters = deviated;
  return deviated ? kMaxJitterUs : kBackStepUs;
}

int64_t CameraTimeLine::Tolerance(int track) const {
  bool jitters = false;
  const int64_t limit = StepLimit(tracks_[track == 0 ? 0 : 1], &jitters);
  return jitters ? limit : 0;
}

CameraTimeLine::Segment* CameraTimeLine::Find(uint32_t id) {
  for (Segment& s : segments_)
    if (s.id == id) return &s;
  return nullptr;
}

int64_t CameraTimeLine::TimeIn(const Segment& s, uint64_t stamp) { return SatAdd(s.t, StampDiff(stamp, s.stamp)); }

CameraTimeLine::Segment& CameraTimeLine::Begin(uint64_t stamp, int64_t t) {
  const uint32_t id = segments_.empty() ? 0 : segments_.back().id + 1;
  Segment s;
  s.stamp = stamp;
  s.t = t;
  s.id = id;
  segments_.push_back(s);
  if (segments_.size() > 3) segments_.erase(segments_.begin());
  return segments_.back();
}

int64_t CameraTimeLine::Map(int track, uint64_t stamp, int64_t durationUs, bool inOrder, int64_t expectedUs) {
  track = track == 0 ? 0 : 1;
  Track& k = tracks_[track];
  const int64_t duration = std::clamp<int64_t>(durationUs, 1, kMaxGapUs);
  auto logStep = [&](const char* what, int64_t by, int64_t at) {
    if (jumps_ >= kMaxStepLogs) return;
    Log(3, "[MP4]Camera clock %s by %lld us at stamp %llu us (%s); both tracks go on at %lld us!!!", what,
        static_cast<long long>(by), static_cast<unsigned long long>(stamp), track == 0 ? "pictures" : "sound",
        static_cast<long long>(at));
  };
  int64_t t = 0;
  uint32_t segment = 0;
  if (segments_.empty()) {
    segment = Begin(stamp, 0).id;
  } else if (!k.have) {
    // The first unit of this track: in the newest segment, unless it lies
    // further from the time line so far than a gap may be.
    const Segment& newest = segments_.back();
    t = TimeIn(newest, stamp);
    if (t >= SatSub(newest.t, kMaxGapUs) && t <= SatAdd(latest_, kMaxGapUs)) {
      segment = newest.id;
    } else {
      const int64_t at = SatAdd(latest_, duration);
      logStep(t > latest_ ? "steps forward" : "steps back", SatSub(t, at), at);
      t = at;
      segment = Begin(stamp, t).id;
      ++jumps_;
    }
  } else {
    if (inOrder) {
      k.maxRun = std::min(kMaxRunCounted, std::max(k.maxRun, k.run));
      k.run = 0;
    }
    // Where this unit belongs, and how much earlier than that it may come
    // without being a step.
    const bool expected = expectedUs != kNoExpectation;
    // Expectations go on from the time handed out for the track's last
    // unit in order; the track's line lies `lean` before it.
    bool jitters = false;
    const int64_t limit = StepLimit(k, &jitters);
    // On a line that follows stamps that jitter, the spacing the caller
    // expects may be a little off the camera's (a picture time measured
    // over few pictures): the line learns by how much.
    const int64_t next =
        SatAdd(SatSub(expected ? expectedUs : k.next, inOrder ? k.lean : 0), inOrder && jitters ? k.drift : 0);
    const int64_t uneven = track == 0 && !expected ? duration * (1 + k.maxRun) : limit;
    Segment& newest = segments_.back();
    if (inOrder && newest.tentative && newest.creator == track && newest.id == k.segment) {
      // This track's last unit began a segment. If this unit goes on from
      // a segment before as expected, and the other track has not
      // followed, the units since were stamps out of line, not a step:
      // back through the segments this track's steps began, to the one it
      // fits best.
      const int other = 1 - track;
      const int64_t dNew = SatSub(TimeIn(newest, stamp), next);
      const Segment* best = nullptr;
      int64_t bestD = dNew;
      for (const Segment* s = &newest; s != nullptr && s->byStep && s->creator == track &&
                                       !(tracks_[other].have && tracks_[other].segment == s->id);) {
        const Segment* from = Find(s->from);
        if (from == nullptr) break;
        const int64_t dOld = SatSub(TimeIn(*from, stamp), next);
        if (dOld >= -uneven && dOld <= kSlackUs && SatAbs(dOld) < SatAbs(bestD)) {
          best = from;
          bestD = dOld;
        }
        s = from;
      }
      // Only this track's own steps since then are undone.
      if (best != nullptr) {
        const uint32_t bestId = best->id;
        for (const Segment& s : segments_) {
          if (s.id > bestId &&
              (!s.byStep || s.creator != track || (tracks_[other].have && tracks_[other].segment == s.id)))
            best = nullptr;
        }
      }
      if (best != nullptr) {
        const uint32_t keep = best->id;
        while (segments_.back().id != keep) {
          Log(3, "[MP4]Camera clock: one %s stamp out of line, at %llu us; the stamps go on as before!!!",
              track == 0 ? "picture" : "sound", static_cast<unsigned long long>(stamp));
          segments_.pop_back();
          --jumps_;
        }
        k.segment = keep;
      } else {
        newest.tentative = false;
      }
    }
    const Segment* own = Find(k.segment);
    const Segment& last = segments_.back();
    if (own == nullptr) own = &last;  // its segment is gone: the newest one
    t = TimeIn(*own, stamp);
    segment = own->id;
    if (inOrder) {
      if (own->id != last.id) {
        // The other track stepped: this unit goes there once it fits there
        // better than where its track was, or, for a step back too small
        // for this track to tell, once its last units came early by about
        // the step.
        const int64_t there = TimeIn(last, stamp);
        const int64_t step = SatSub(there, t);
        bool join = SatAbs(SatSub(there, next)) < SatAbs(SatSub(t, next));
        if (!join && step > 0 && step <= uneven) join = SatAbs(SatAdd(k.early, step)) < SatAbs(k.early);
        if (join) {
          t = there;
          segment = last.id;
        }
      }
      const int64_t d = SatSub(t, next);
      const int64_t ahead = SatSub(t, latest_);  // beyond everything so far: a gap in the file
      const bool gapKept = ahead <= kSlackUs || (ahead <= kMaxGapUs && gapsUs_ + ahead <= kMaxGapsUs);
      k.lean = 0;
      // A track whose stamps jitter: a unit off its line by more than the
      // spread is a step (or a gap) only when the units after it stay off
      // the same way; until then it goes where its line puts it.
      // (A picture without an expectation of its own is kept as stamped.)
      const bool smooth = jitters && segment == k.segment && (track == 1 || expected);
      bool jitter = smooth && SatAbs(d) <= limit;
      if (smooth && !jitter && SatAbs(d) <= kMayJitterUs) {
        const int side = d < 0 ? -1 : 1;
        k.offRun = k.offSide == side ? k.offRun + 1 : 1;
        k.offSide = side;
        jitter = k.offRun < kLastingUnits;
      } else {
        k.offRun = 0;
      }
      if (jitter) {
        const int64_t within = std::clamp(d, -limit, limit);
        t = SatAdd(next, within / kLineFollows);
        k.drift = std::clamp<int64_t>(k.drift + within / kRateFollows, -kMaxJitterUs, kMaxJitterUs);
        if (SatAbs(d) <= limit) {
          k.spread.push_back(SatAbs(d));
          if (k.spread.size() > kSpreadUnits) k.spread.pop_front();
        }
      } else if (d < -uneven || (d > kSlackUs && !gapKept)) {
        // A step of the clock: the track goes on where it ended.
        logStep(d < 0 ? "steps back" : "steps forward", d, next);
        const uint32_t from = segment;
        t = next;
        segment = Begin(stamp, t).id;
        Segment& begun = segments_.back();
        begun.byStep = true;
        begun.tentative = true;
        begun.creator = track;
        begun.from = from;
        ++jumps_;
        k.offRun = 0;
      } else {
        if (ahead > kSlackUs) gapsUs_ += ahead;
        if (segment == k.segment && SatAbs(d) <= limit && (track == 1 || expected)) {
          // Even stamps keep their places; the line follows a little.
          const int64_t line = SatAdd(next, d / kLineFollows);
          k.spread.push_back(SatAbs(d));
          if (k.spread.size() > kSpreadUnits) k.spread.pop_front();
          k.lean = SatSub(t, line);
        }
        k.offRun = 0;
      }
      if (segment != k.segment) {
        k.deviations.clear();
        k.early = 0;
      } else if (d < 0) {
        const int64_t counted = std::max(d, -uneven);
        k.deviations.emplace_back(t, counted);
        k.early += counted;
      }
      while (!k.deviations.empty() &&
             (k.deviations.front().first < SatSub(t, kSlackUs) || k.deviations.size() > kMaxDeviations)) {
        k.early -= k.deviations.front().second;
        k.deviations.pop_front();
      }
    } else {
      ++k.run;
      if (expected) {
        // Its order count says where it belongs: of the segments kept, it
        // is in the one that puts it nearest there (the pictures around a
        // step may have been taken on either side of it).
        for (const Segment& s : segments_) {
          const int64_t there = TimeIn(s, stamp);
          if (SatAbs(SatSub(there, expectedUs)) < SatAbs(SatSub(t, expectedUs))) {
            t = there;
            segment = s.id;
          }
        }
        if (SatAbs(SatSub(t, expectedUs)) > kSlackUs) t = expectedUs;  // a stamp far from that is not believed
        // Stamps that jitter: where the order count puts it.
        if (jitters && SatAbs(SatSub(t, expectedUs)) <= limit) t = expectedUs;
      } else if (SatAbs(SatSub(t, k.next)) > kSlackUs + duration * kMaxRunCounted) {
        // A picture shown before the one decoded before it lies a few
        // picture times before where the next one is expected; a stamp far
        // from that is not believed.
        t = SatSub(k.next, duration);
      }
    }
  }
  if (!k.have || inOrder) {
    k.next = SatAdd(t, duration);
  } else {
    k.next = SatAdd(k.next, duration);
  }
  if (!k.have || inOrder) k.segment = segment;  // a picture out of order keeps to whichever segment fits it
  k.have = true;
  latest_ = std::max(latest_, t);
  return t;
}

// ---------------------------------------------------------------------------
// A track's stamps against its line, with look-ahead

namespace {

double MiddleOf(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t h = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(h), v.end());
  const double upper = v[h];
  if (v.size() % 2 != 0) return upper;
  const double lower = *std::max_element(v.begin(), v.begin() + static_cast<long>(h));
  return (lower + upper) / 2;
}

constexpr size_t kChangesKept = 256;      // the spread is told from the last so many units
constexpr size_t kRecentChanges = 64;     // and from the last few
constexpr size_t kMinHistory = 16;        // the line is fitted through at least this many decided units
constexpr size_t kMaxHistory = 256;       // and at most this many
constexpr double kFitPrecisionUs = 1000;  // as many as the jitter needs for the line to keep within about this
constexpr double kRatePrecision = 0.001;  // and its movement within about this
constexpr double kMaxRate = 0.012;        // a clock at most 1.2 % off the unit lengths is followed
constexpr double kMaxFollow = 0.004;      // besides, the line moves by at most this share of a unit
constexpr double kRateSpread = 0.003;     // how far off a clock usually runs: the fit leans towards even stamps
                                          // as far as the jitter leaves the movement unknown
constexpr double kMinJitterUs = 1000;     // even stamps are taken to jitter this much for that
constexpr double kGapUs = 1000000;         // a change this large lasts even at the very end
constexpr size_t kEarlierWindows = 3;     // a jump back to the stamps of so many windows before is no change
constexpr double kNoisySpreadUs = 4000;   // stamps that jitter this much: a jump is told by the units about it as well
constexpr double kNoisyFit = 1.5;         // (where no smooth curve fits them much better)
constexpr double kJumpFit = 4;            // a jump fits this many times the noise's square better than a curve
constexpr double kMinNoiseUs = 300;       // stamps rounded to the millisecond at least jitter this much

// Least squares over the first count points (x, y): a straight line with
// a jump at split (the points from split on lie higher by coef[2]), or,
// where split is past them, a cubic. Returns the sum of the squared
// residuals over those points.
double Term(size_t c, double x, bool stepped, bool cubic) {
  switch (c) {
    case 0: return 1;
    case 1: return x;
    case 2: return cubic ? x * x : (stepped ? 1.0 : 0.0);
    default: return x * x * x;
  }
}

double FitCurve(const std::vector<double>& x, const std::vector<double>& y, size_t count, size_t split, double coef[4]) {
  const bool cubic = split >= count;
  const size_t k = cubic ? 4 : 3;
  double a[4][5] = {};
  for (size_t p = 0; p < count; ++p) {
    for (size_t r = 0; r < k; ++r) {
      for (size_t c = 0; c < k; ++c) a[r][c] += Term(r, x[p], p >= split, cubic) * Term(c, x[p], p >= split, cubic);
      a[r][k] += Term(r, x[p], p >= split, cubic) * y[p];
    }
  }
  // (Gauss-Jordan with partial pivoting; a term the points leave open
  // stays 0.)
  bool used[4] = {};
  for (size_t c = 0; c < k; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < k; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[piv][c])) piv = r;
    if (std::fabs(a[piv][c]) < 1e-9) continue;
    for (size_t q = 0; q <= k; ++q) std::swap(a[c][q], a[piv][q]);
    used[c] = true;
    for (size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      for (size_t q = c; q <= k; ++q) a[r][q] -= f * a[c][q];
    }
  }
  for (size_t c = 0; c < 4; ++c) coef[c] = c < k && used[c] ? a[c][k] / a[c][c] : 0;
  double sse = 0;
  for (size_t p = 0; p < count; ++p) {
    double e = y[p];
    for (size_t c = 0; c < k; ++c) e -= coef[c] * Term(c, x[p], p >= split, cubic);
    sse += e * e;
  }
  return sse;
}

}  // namespace

StampLine::StampLine(bool pictures, double nominalUs) : pictures_(pictures), nominal_(nominalUs) {
  unitUs_ = nominal_ > 0 ? nominal_ : 40000;
}

uint64_t StampLine::Add(uint64_t stamp, double lengthUs, bool reordered) {
  Unit u;
  u.stamp = stamp;
  u.length = pictures_ ? 0 : std::max(0.0, lengthUs);
  if (!pictures_) {
    u.place = nextPlace_;
    nextPlace_ += u.length;
  }
  if (pictures_ && reordered) {
    reordering_ = true;
    // A B-frame stamped before the picture decoded before it: the camera
    // stamps pictures as it takes them (else as they leave the encoder).
    if (haveAnchor_) ++(stamp < anchorStamp_ ? captureVotes_ : decodeVotes_);
  } else if (pictures_) {
    haveAnchor_ = true;
    anchorStamp_ = stamp;
  }
  u.b = pictures_ && reordered;
  units_.push_back(u);
  return base_ + units_.size() - 1;
}

size_t StampLine::Window() const {
  const size_t front = static_cast<size_t>(decided_ - base_);
  double len = pictures_ ? unitUs_ : (front < units_.size() ? units_[front].length : 0);
  if (len <= 0) return kMaxWindow;
  const double n = std::ceil(static_cast<double>(kWindowUs) / len);
  return static_cast<size_t>(std::clamp(n, double(kMinWindow), double(kMaxWindow)));
}

size_t StampLine::Beyond() const { return std::max<size_t>(kMinBeyond, Window() / 4); }

bool StampLine::Frontier(uint64_t* stamp) const {
  if (units_.empty()) return false;
  const size_t front = static_cast<size_t>(decided_ - base_);
  *stamp = front < units_.size() ? units_[front].stamp : units_.back().stamp;
  return true;
}

bool StampLine::Ready(bool end, const StampLine* other) const {
  const size_t front = static_cast<size_t>(decided_ - base_);
  const size_t undecided = units_.size() - front;
  if (undecided == 0) return false;
  if (end) return true;
  // The first unit sets the line: it waits for a window twice as long.
  if (undecided < (started_ ? 1 : 2) * Window() + Beyond() + (pictures_ ? kSortReach : 0)) return false;
  uint64_t theirs = 0;
  if (other == nullptr || !other->Frontier(&theirs)) return true;
  // (Of two tracks, the one whose oldest undecided unit is the older never
  // waits.)
  const uint64_t mine = units_[front].stamp;
  return StampDiff(mine, theirs) <= 0 || StampDiff(mine, other->units_.back().stamp) > kWaitUs;
}

uint64_t StampLine::Slot(size_t i) const {
  const uint64_t decode = base_ + i;
  if (!reordering_ || captureVotes_ <= decodeVotes_) return decode;
  // Stamped as taken: a B-frame is shown one place before where it is
  // decoded (after the picture it follows in decode order and refers to),
  // the picture before a run of B-frames as many places later. (With
  // B-frames that refer to each other, two of a run may swap places: the
  // writer gives a group's times to its pictures by their order counts.)
  if (units_[i].b) {
    // Within its run, a B-frame's place goes by its stamp where the stamps
    // of the run lie clearly apart (B-frames that refer to each other are
    // decoded out of their order); else by its decode position.
    size_t from = i, to = i + 1;
    while (from > 0 && units_[from - 1].b) --from;
    while (to < units_.size() && units_[to].b) ++to;
    uint64_t rank = 0;
    bool apart = true;
    for (size_t j = from; j < to && apart; ++j) {
      if (j == i) continue;
      apart = static_cast<double>(SatAbs(StampDiff(units_[j].stamp, units_[i].stamp))) >= unitUs_ / 2;
      rank += units_[j].stamp < units_[i].stamp ? 1 : 0;
    }
    if (!apart) return decode > 0 ? decode - 1 : 0;
    const uint64_t first = base_ + from;
    return first + rank > 0 ? first + rank - 1 : 0;
  }
  uint64_t run = 0;
  for (size_t j = i + 1; j < units_.size() && units_[j].b; ++j) ++run;
  return decode + run;
}

double StampLine::Place(size_t i) const {
  if (!pictures_) return units_[i].place;
  return placeFrom_ + (static_cast<double>(Slot(i)) - static_cast<double>(placeIndex_)) * unitUs_;
}

double StampLine::Offset(size_t i) const {
  return static_cast<double>(StampDiff(units_[i].stamp, first_)) - Place(i);
}

double StampLine::MeasurePictureTime(size_t from, size_t to) const {
  std::vector<double> v;
  for (size_t j = from; j < to && j < units_.size(); ++j)
    v.push_back(static_cast<double>(StampDiff(units_[j].stamp, first_)));
  if (v.size() < 8) return 0;
  // The spacing across the sorted stamps, an eighth left out at each end
  // (a stamp far out of line), so that jitter weighs little.
  std::sort(v.begin(), v.end());
  const size_t q = v.size() / 8;
  const size_t span = v.size() - 1 - 2 * q;
  const double each = (v[v.size() - 1 - q] - v[q]) / static_cast<double>(span);
  return each > 0 ? each : 0;
}

void StampLine::OtherStep(uint64_t stamp, double byUs) {
  hinted_ = true;
  hintStamp_ = stamp;
  hintUs_ = byUs;
}

uint64_t StampLine::Decide(uint64_t* raw, bool* offLine) {
  size_t i = static_cast<size_t>(decided_ - base_);
  if (i >= units_.size()) return 0;
  const size_t n = std::min(Window(), units_.size() - i);
  const double unit = pictures_ ? unitUs_ : units_[i].length;
  if (!started_) {
    started_ = true;
    first_ = units_[i].stamp;
    if (pictures_) {
      // A picture time from the stamps where the stream says none, or one
      // the stamps plainly do not keep.
      const double measured = MeasurePictureTime(i, units_.size());
      if (measured > 0 && (nominal_ <= 0 || std::fabs(measured - nominal_) > nominal_ / 4)) unitUs_ = measured;
      placeFrom_ = 0;
      placeIndex_ = Slot(i);
    }
    std::vector<double> o, changes;
    for (size_t j = i; j < units_.size(); ++j) o.push_back(Offset(j));
    for (size_t j = 1; j < o.size(); ++j) changes.push_back(std::fabs(o[j] - o[j - 1]));
    // Even stamps that run off already (a clock a little fast or slow):
    // the line begins with their movement, at the first unit.
    double rate = 0;
    const double firstUnit = pictures_ ? unitUs_ : units_[i].length;
    if (o.size() >= 8 && MiddleOf(changes) < static_cast<double>(kMinStepUs) && firstUnit > 0) {
      // (From three thirds that move alike: a plateau among the first
      // units moves one third alone, and is no movement.)
      const size_t h = o.size() / 3;
      auto third = [&o, h](size_t k) {
        return MiddleOf(
            std::vector<double>(o.begin() + static_cast<long>(k * h), o.begin() + static_cast<long>((k + 1) * h)));
      };
      const double early = third(0), middle = third(1), late = third(2);
      if (std::fabs((middle - early) - (late - middle)) <= std::max(double(kMinStepUs), std::fabs(late - early) / 4)) {
        rate = std::clamp((late - early) / static_cast<double>(2 * h), -kMaxRate * firstUnit, kMaxRate * firstUnit);
        slope_ = rate / firstUnit;
      }
    }
    for (size_t j = 0; j < o.size(); ++j) o[j] -= rate * static_cast<double>(j);
    // (Over the first two windows and the units beyond, as long for either
    // track: the pictures kept for sorting past them would give a wander
    // another middle than the sound's.)
    o.resize(std::min(o.size(), 2 * Window() + Beyond()));
    lineAt_ = MiddleOf(o);
    lineFrom_ = Place(i);
  }
  // The line as the units before put it, at unit j.
  auto line = [this](size_t j) { return lineAt_ + slope_ * (Place(j) - lineFrom_); };
  // The window ahead, against the line as it goes on.
  std::vector<double> ahead;
  for (size_t j = i; j < i + n; ++j) ahead.push_back(Offset(j) - line(j));
  const double m = MiddleOf(ahead);
  // How far the stamps jitter, told by how much each unit's offset differs
  // from the one before (a clock that runs off or wanders moves them all
  // alike, and a step moves one): the spread of a unit's offset is that
  // change over the square root of two.
  // (The larger of the spreads over the last kRecentChanges units and over
  // all kept: jitter that begins shows at once, and a few quiet units in
  // jitter do not shorten the line's fit.)
  double spread = 0;
  if (changes_.size() >= kRecentChanges / 2) {
    const size_t recent = std::min(changes_.size(), kRecentChanges);
    spread = std::max(MiddleOf(std::vector<double>(changes_.end() - static_cast<long>(recent), changes_.end())),
                      MiddleOf(std::vector<double>(changes_.begin(), changes_.end()))) /
             std::sqrt(2.0);
  } else {
    // (Few units decided yet: those and every unit that waits, a middle
    // of a few changes is far off.)
    std::vector<double> a(changes_.begin(), changes_.end());
    for (size_t j = i + 1; j < units_.size(); ++j)
      a.push_back(std::min(std::fabs((Offset(j) - line(j)) - (Offset(j - 1) - line(j - 1))), 4.0 * kMaxStepUs));
    spread = MiddleOf(a) / std::sqrt(2.0);
  }
  // (Stamps that jitter more than a step of kMaxStepUs: a step must stand
  // out of their spread.)
  const double limit = std::clamp(4 * spread, double(kMinStepUs), std::max(double(kMaxStepUs), 3 * spread));
  // A step: the unit and the next ones off on the same side, and most of
  // the window within reach of the middle; a change of a second or more
  // lasts even where few units follow. A window of that shape off the line
  // by half the limit or more may be a step still hidden in the jitter.
  const double offAt = std::min(limit, std::max(limit / 2, 2.0 * kMinStepUs));
  bool shaped = std::fabs(m) >= offAt && (n >= 3 || std::fabs(m) >= kGapUs);
  // A step is a change that lasts: the units beyond the window are still
  // off the same way (a plateau that goes back within the look-ahead is
  // jitter, however long it stayed off in it). Where the stream ends
  // before that can be seen, only a change of a second or more lasts.
  std::vector<double> beyond;
  for (size_t j = i + n; j < std::min(units_.size(), i + n + Beyond()); ++j)
    beyond.push_back(Offset(j) - line(j));
  bool lasts = std::fabs(m) >= kGapUs;
  if (!beyond.empty()) {
    const double b = MiddleOf(beyond);
    lasts = (b > 0) == (m > 0) && std::fabs(b) >= std::fabs(m) / 2;
  }
  // The stamps themselves about the window (the last window's, the window
  // ahead and the units beyond it), not against the line: where the line
  // lags stamps that wander, or tilts, the units before are as far off as
  // those after, and the units beyond may seem off where they went back.
  std::vector<double> x, y;
  for (const auto& r : recent_) {
    x.push_back((r.first - Place(i)) / kWindowUs);
    y.push_back(r.second);
  }
  const size_t split = x.size();
  for (size_t j = i; j < std::min(units_.size(), i + n + Beyond()); ++j) {
    x.push_back((Place(j) - Place(i)) / kWindowUs);
    y.push_back(Offset(j));
  }
  const bool judged = split >= kMinWindow && n >= 3;
  double jump = m;
  if (shaped && judged && !beyond.empty()) {
    // Lasting, by the stamps: the units beyond lie nearer where the jump
    // from the last window to the window ahead took them than where they
    // lay before it, whether the stamps run off as the line does or not
    // at all (a line that tilts a little would take a plateau's units
    // that went back for units still off).
    for (const double rate : {0.0, slope_}) {
      std::vector<double> part[3];
      for (size_t p = 0; p < x.size(); ++p)
        part[p < split ? 0 : p < split + n ? 1 : 2].push_back(y[p] - rate * x[p] * kWindowUs);
      const double was = MiddleOf(part[0]), to = MiddleOf(part[1]), then = MiddleOf(part[2]);
      lasts = lasts && (to > was) == (m > 0) && std::fabs(then - to) <= std::fabs(to - was) / 2;
    }
  }
  // And a change that sets in at once (or was seen setting in already),
  // judged against the stamps' own course, not against a line that lags a
  // wander: a jump where the window begins fits the stamps about it much
  // better than any smooth curve does (a cubic, which follows a wander, a
  // sine or a clock that runs off over that span), and the jump itself is
  // about as far as the window lies off the line and stands out of the
  // jitter. Stamps that wander off the line gradually (a sine, a random
  // walk) and come back are followed by the line as far as it may move
  // and are jitter for the rest, until they are as far off as no wander
  // is.
  if (shaped && held_ == 0 && !recent_.empty()) {
    double c[4] = {};
    const double stepFit = judged ? FitCurve(x, y, x.size(), split, c) : 0;
    if (judged) jump = c[2];
    const double smoothFit = judged ? FitCurve(x, y, x.size(), SIZE_MAX, c) : 0;
    const double dof = static_cast<double>(x.size()) - 3;
    const double noise = std::max(stepFit / std::max(1.0, dof), kMinNoiseUs * kMinNoiseUs);
    // (A jump back to where the stamps lay before the last window, since
    // the last step, is the end of a plateau or a wander that drew the
    // line off, not a change.)
    bool back = false;
    if (judged && earlier_.size() >= Window()) {
      // (Whether the stamps run off as the line does or not at all.)
      for (const double rate : {0.0, slope_}) {
        std::vector<double> part[3];
        for (const auto& e : earlier_) part[0].push_back(e.second - rate * (e.first - Place(i)));
        for (size_t p = 0; p < split + n; ++p) part[p < split ? 1 : 2].push_back(y[p] - rate * x[p] * kWindowUs);
        const double was = MiddleOf(part[0]), from = MiddleOf(part[1]), to = MiddleOf(part[2]);
        back = back || std::fabs(to - was) <= std::fabs(to - from) / 2;
      }
    }
    // (And the stamps do not go back within the window: no two units in a
    // row after the first few lie back where the stamps were before the
    // jump, as a walk's do where its next excursion happens to lie as far
    // off as the one before.)
    bool returns = false;
    const double was = judged ? MiddleOf(std::vector<double>(y.begin(), y.begin() + static_cast<long>(split))) : 0;
    for (size_t p = split + 3; p + 1 < split + n && judged && !returns; ++p)
      returns = std::fabs(y[p] - was) <= std::fabs(jump) / 4 && std::fabs(y[p + 1] - was) <= std::fabs(jump) / 4;
    const bool fits = smoothFit - stepFit >= kJumpFit * noise && !returns;
    // (The jump is known to within about the noise over the square roots
    // of the units on either side of it.)
    const double uncertain =
        judged ? std::sqrt(noise) * (1 / std::sqrt(double(split)) + 1 / std::sqrt(double(x.size() - split))) : 0;
    bool told = false;
    if (spread >= kNoisySpreadUs) {
      // (A jump that stands little out of jitter of that spread is told
      // as well by the units right about the window: the first few ahead
      // lie off the last few before by about the jump, and the next few
      // lie about as far off as the first, where a wander goes on moving.)
      const size_t k = std::min({std::max<size_t>(3, n / 4), recent_.size(), n});
      const double before = MiddleOf(std::vector<double>(y.begin() + static_cast<long>(split - k),
                                                         y.begin() + static_cast<long>(split)));
      const double first = MiddleOf(std::vector<double>(y.begin() + static_cast<long>(split),
                                                        y.begin() + static_cast<long>(split + k)));
      const size_t nextEnd = std::min(split + 2 * k, split + n);
      const double near = std::fabs(first - before);
      const bool stays = nextEnd <= split + k ||
                         std::fabs(MiddleOf(std::vector<double>(y.begin() + static_cast<long>(split + k),
                                                                y.begin() + static_cast<long>(nextEnd))) -
                                   first) <= std::max(near / 4, 2 * spread);
      told = (first > before) == (m > 0) && std::fabs(first - before - m) <= std::fabs(m) / 2 && stays &&
             stepFit <= kNoisyFit * smoothFit;
    }
    // (Until the stamps of a window before the last are known, since the
    // start or the last step, whether a jump goes back to them cannot be
    // told: only a change as large as no wander is taken then.)
    const bool known = earlier_.size() >= Window() || std::fabs(m) >= static_cast<double>(kMaxStepUs);
    const bool abrupt = judged && !back && known &&
                        (told || ((jump > 0) == (m > 0) && std::fabs(jump - m) <= std::fabs(m) / 4 + uncertain &&
                                  std::fabs(jump) >= limit - uncertain && fits));
    shaped = abrupt || std::fabs(m) >= static_cast<double>(kMaxWanderUs);
  }
  if (shaped) {
    for (size_t j = 0; j < std::min<size_t>(3, n) && shaped; ++j)
      shaped = (ahead[j] > 0) == (m > 0) && std::fabs(ahead[j]) >= std::fabs(m) / 2;
    // Off by the same amount: most of the window near the middle, and its
    // two halves alike (a clock that runs off makes a ramp, not a step; the
    // middles of two halves of jittering stamps differ by up to about
    // twice their spread).
    const double reach = std::max(std::fabs(m) / 2, spread);
    size_t near = 0;
    for (double f : ahead) near += std::fabs(f - m) <= reach ? 1 : 0;
    shaped = shaped && near * 4 >= n * 3;
    if (shaped && n >= 6) {
      const double early = MiddleOf(std::vector<double>(ahead.begin(), ahead.begin() + static_cast<long>(n / 2)));
      const double late = MiddleOf(std::vector<double>(ahead.begin() + static_cast<long>(n / 2), ahead.end()));
      shaped = std::fabs(late - early) <= std::max(reach / 2, 2 * spread);
    }
  }
  bool step = shaped && lasts && std::fabs(m) >= limit;
  // The other track stepped about here: a window of a step's shape the
  // same way, off by about as much, is the same step (within the limit or
  // not), and takes the same correction, so that both tracks stay
  // together.
  double by = m;
  if (hinted_) {
    const int64_t since = StampDiff(units_[i].stamp, hintStamp_);
    if (since > 2 * kWindowUs) {
      hinted_ = false;
    } else if (!step && lasts && since >= -kWindowUs && (m > 0) == (hintUs_ > 0) && n >= 3 &&
               std::fabs(m - hintUs_) <= std::max(std::fabs(hintUs_) / 2, 2 * spread)) {
      bool same = std::fabs(hintUs_) >= 2.0 * kMinStepUs;
      for (size_t j = 0; j < 3 && same; ++j)
        same = (ahead[j] > 0) == (m > 0) && std::fabs(ahead[j]) >= std::fabs(m) / 2;
      if (same) {
        step = true;
        by = hintUs_;
      }
    }
  }
  // While the window may hold a step (or holds a plateau that goes back),
  // the line holds still (the units are kept aside from its fit) until
  // the window goes back; a change that keeps that shape for two windows
  // has lasted: it is a step whatever its size.
  const bool aside = shaped && !step;
  held_ = aside ? held_ + 1 : 0;
  if (aside && held_ == 1) {
    plateau_ = true;
    plateauLevel_ = m;
  }
  if (held_ > 2 * Window()) step = true;
  lastStep_ = 0;
  if (step) {
    lineAt_ += by;
    stepsTaken_ += by;
    lastStep_ = by;
    hinted_ = false;
    havePrevious_ = false;
    ++(std::fabs(by) >= static_cast<double>(kStepUs) ? steps_ : smallSteps_);
    earlier_.clear();
    steppedAt_ = Place(i);
    aside_.clear();
    held_ = 0;
  } else if (!aside) {
    // It went back: what was kept aside was a plateau off the line, which
    // does not move it.
    aside_.clear();
  }
  // The line is a straight line fitted through the decided units, as many
  // as it takes for jitter of that spread to move it by no more than about
  // kFitPrecisionUs, and through the units ahead while the window is near
  // the line. Only decided units within four times the spread (at least
  // twice kMinStepUs) of the middle of the units about them, and within four times the spread (at least
  // kMaxStepUs) of the line, count: jitter lies on both sides, while
  // plateaus and bursts, a stamp far out and the units of a step not yet
  // taken would pull the line to one side.
  // (And as many as it takes to know its movement to within about
  // kRatePrecision, so that a clock that runs off is followed and does not
  // leave the line behind: with N units the movement is known to about
  // 1.4 spread sqrt(12) / (N^1.5 unit).)
  double want = 4 * (spread / kFitPrecisionUs) * (spread / kFitPrecisionUs);
  if (unit > 0) want = std::max(want, std::pow(1.4 * spread * std::sqrt(12.0) / (kRatePrecision * unit), 2.0 / 3.0));
  const size_t kept = static_cast<size_t>(std::clamp(want, double(kMinHistory), double(kMaxHistory)));
  // (Near the middle of the units about it as well as near the line: a
  // plateau near the line would draw it off, and once off, the line would
  // take in fewer units that could draw it back. The units about it are
  // the last window's and the window ahead with the units beyond it, so
  // that a plateau as long as the look-ahead is the fewer of them. Near
  // the line too: a unit off by a step not yet taken is no unit of it.)
  const double within = std::max(4 * spread, 2.0 * kMinStepUs);
  std::vector<double> about;
  for (const auto& r : recent_) about.push_back(r.second);
  for (size_t j = i; j < std::min(units_.size(), i + n + Beyond() + (n - std::min(n, recent_.size()))); ++j)
    about.push_back(Offset(j));
  const double level = MiddleOf(about);
  double sx = 0, sy = 0, sxx = 0, sxy = 0, sumYY = 0, count = 0;
  const double x0 = Place(i);
  auto take = [&](double x, double y) {
    x -= x0;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    sumYY += y * y;
    count += 1;
  };
  for (size_t k = history_.size() > kept ? history_.size() - kept : 0; k < history_.size(); ++k)
    take(history_[k].first, history_[k].second + stepsTaken_);
  const bool windowOff = std::fabs(m) >= offAt;
  // (Of the units ahead, only those near the line: a plateau ahead does
  // not draw it before it is judged.)
  const double near = std::max(4 * spread, double(kMinStepUs));
  for (size_t j = i; j < i + n && !windowOff && !plateau_; ++j)
    if (std::fabs(Offset(j) - line(j)) <= near) take(Place(j), Offset(j));
  const double before = line(i);
  double at = before;
  double slope = slope_;
  if (count >= static_cast<double>(kMinWindow) * 2 && unit > 0) {
    const double mx = sx / count, my = sy / count;
    const double vx = sxx - sx * mx;
    // (Its movement is taken from kMinHistory units or more, and leans
    // towards even stamps as far as the jitter, or at least a millisecond,
    // leaves it unknown: a few units do not tilt it. The units' scatter
    // about the fitted line counts as jitter too: units that wander about
    // a line leave its movement as unknown as jitter does, and the lines
    // of both tracks then lean alike.)
    double scatter = 0;
    if (vx > 0) {
      const double b = (sxy - sx * my) / vx;
      const double syy = sumYY - sy * my;
      scatter = std::sqrt(std::max(0.0, (syy - b * (sxy - sx * my)) / count));
    }
    const double unknown = std::max({spread, 2 * scatter, kMinJitterUs}) / kRateSpread;
    if (vx > 0 && count >= static_cast<double>(kMinHistory))
      slope = std::clamp((sxy - sx * my) / (vx + unknown * unknown), -kMaxRate, kMaxRate);
    at = my - slope * mx;
    // (By at most a little more than the sound may be stretched a unit,
    // so that the sound follows without a hole or a cut.)
    at = before + std::clamp(at - before, -kMaxFollow * unit, kMaxFollow * unit);
  }
  lineAt_ = at;
  lineFrom_ = x0;
  slope_ = slope;
  const double d = Offset(i) - at;
  const bool off = std::fabs(d) > static_cast<double>(kStepUs);
  if (off) ++offLine_;
  const int64_t rel = static_cast<int64_t>(std::llround(std::clamp(at + x0, -9.0e18, 9.0e18)));
  uint64_t out = first_;
  if (rel >= 0) {
    out = first_ + static_cast<uint64_t>(rel) < first_ ? UINT64_MAX : first_ + static_cast<uint64_t>(rel);
  } else {
    const uint64_t back = static_cast<uint64_t>(-(rel + 1)) + 1;
    out = back > first_ ? 0 : first_ - back;
  }
  if (raw != nullptr) *raw = units_[i].stamp;
  if (offLine != nullptr) *offLine = off;
  // (A plateau that is going back: its units still off as it was are left
  // out of the fit as well, up to the first one back near the line.)
  if (plateau_ && !step && held_ == 0 &&
      !((d > 0) == (plateauLevel_ > 0) && std::fabs(d) >= std::fabs(plateauLevel_) / 2))
    plateau_ = false;
  if (step) plateau_ = false;
  if (held_ > 0) {
    aside_.emplace_back(x0, Offset(i) - stepsTaken_);
  } else if (!plateau_ && std::fabs(Offset(i) - level) <= within &&
             std::fabs(d) <= std::max(4 * spread, double(kMaxStepUs))) {
    history_.emplace_back(x0, Offset(i) - stepsTaken_);
    if (history_.size() > kMaxHistory) history_.pop_front();
  }
  if (havePrevious_) {
    changes_.push_back(std::min(std::fabs(d - previous_), 4.0 * kMaxStepUs));
    if (changes_.size() > kChangesKept) changes_.pop_front();
  }
  havePrevious_ = true;
  previous_ = d;
  recent_.emplace_back(x0, Offset(i));
  while (recent_.size() > Window()) {
    if (recent_.front().first >= steppedAt_) earlier_.push_back(recent_.front());
    recent_.pop_front();
  }
  while (earlier_.size() > kEarlierWindows * Window()) earlier_.pop_front();
  ++decided_;
  while (decided_ - base_ > kSortReach && !units_.empty()) {
    units_.pop_front();
    ++base_;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The muxer side

namespace {

constexpr uint32_t kFifoSamples = 10240;
constexpr uint32_t kAudioBlock = 1024;       // PCM samples per AAC frame
constexpr int kVideoTimeScale = 90000;
// libavformat needs every track before the first sample: the writer holds
// the samples back until both kinds of media have come, or until this much
// is held (then a track that is still missing is laid out from the plan, or
// left out without one).
constexpr size_t kProbeBytes = 16u << 20;
// Sound against its time stamps: a hole longer than this (for stamps that
// jitter: than the time line's tolerance of them) is filled with silence
// at once, an overlap longer than that is left out at once (well
// inside the 20 ms the sound keeps to its pictures, so that a small step of
// the camera clock, forward or back, moves the sound with the pictures);
// a smaller difference larger than kAudioDeadbandUs (a converter clock a
// few percent fast or slow, a camera clock that wanders) is taken up by
// stretching or shrinking the chunks by at most kAudioStretch of their
// length.
constexpr int64_t kAudioHoleUs = 10000;
constexpr int64_t kAudioDeadbandUs = 4000;
constexpr double kAudioStretch = 0.02;
// Pictures held for reordering: from one IDR picture to the next, at most
// this many (a longer group is written out where no picture of it comes
// before a held one).
constexpr size_t kGroupPictures = 600;
constexpr size_t kGroupBytes = 64u << 20;
constexpr size_t kReorderDepth = 16;  // the most pictures H.264 holds back
constexpr int kMaxTimeWarnings = 5;

struct Picture {
  std::vector<uint8_t> data;        // length-prefixed NAL units
  std::vector<uint8_t> firstSlice;  // the first slice, for the size probe
  bool key = false;
  uint64_t stampUs = 0;             // as the camera gave it
  int64_t t = 0;                    // on the time line (us)
  bool hasPoc = false;
  int64_t poc = 0;
  bool field = false;               // the first slice is a field
  bool bottom = false;
  int frameNum = 0;
  bool secondField = false;         // both fields are in
  int64_t ptsUs = 0;                // presentation and decode times on the time line
  int64_t dtsUs = 0;
  bool reordered = false;
};

// A frame held while its track's stamps after it are looked at.
struct HeldFrame {
  int type = 0;
  std::vector<uint8_t> data;
  uint64_t stamp = 0;
  int track = -1;     // the stamp line it is a unit of, or -1 (no slice, or sound without a rate)
  uint64_t unit = 0;  // its unit there (slices of one picture share one)
};
// The look-ahead holds at most this much (a track that stops while the
// other goes on is decided with the look-ahead there is).
constexpr size_t kMaxHeldFrames = 1024;
constexpr size_t kMaxHeldBytes = 64u << 20;

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof text);
  return text;
}

}  // namespace

struct Mp4Output {
  std::string finalPath;
  std::string tempPath;
  AVFormatContext* fmt = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  bool headerWritten = false;
  bool ioFailed = false;     // a write to the file failed: the file is not complete
  bool finished = false;
  CameraTimeLine timeLine;

  // Video
  std::vector<uint8_t> sps;  // the first SPS and PPS: the track's configuration
  std::vector<uint8_t> pps;
  std::vector<H264Sps> spsById = std::vector<H264Sps>(32);
  std::vector<bool> haveSps = std::vector<bool>(32, false);
  std::vector<H264Pps> ppsById = std::vector<H264Pps>(256);
  std::vector<bool> havePps = std::vector<bool>(256, false);
  H264PocCounter poc;
  bool pocFailedLogged = false;
  bool pocSeen = false;      // maxPoc holds the highest order count since the last IDR picture
  int64_t maxPoc = 0;
  bool keySeen = false;      // the first key picture came: pictures are kept from it on
  bool skipping = false;     // the picture being collected came before it: its slices are left out
  bool startPending = false; // the picture being collected is the first kept: a key picture
  bool openStart = false;    // the video began at an intra picture that is no IDR, whose order count
  int64_t startPoc = 0;      // is startPoc: pictures shown before it are left out up to the next IDR
  bool anySlice = false;     // the pictures seen so far, by their slices
  uint64_t lastSliceStamp = 0;
  Picture cur;               // the picture whose slices are being collected
  bool curOpen = false;
  std::vector<Picture> group;      // pictures held for reordering, in decode order
  size_t groupBytes = 0;
  int64_t reorderDelayUs = 0;      // decode times run this far before presentation times
  int64_t encoderDelayUs = 0;      // pictures stamped as they leave the encoder: stamped this late
  std::deque<Picture> videoQueue;  // pictures before the header
  bool videoLateLogged = false;
  int64_t lastDtsTicks = INT64_MIN;
  int64_t lastPtsTicks = INT64_MIN;
  int64_t lastVideoDelta = 0;
  int timeWarnings = 0;
  // Where the next picture belongs on the time line by its order count:
  // against the last picture mapped in order since the last IDR picture
  // (the anchor), or, for an IDR picture, one picture time after the latest
  // picture so far.
  bool pictureMapped = false;
  int64_t latestPictureT = 0;
  int64_t lastPictureT = 0;          // the picture mapped last (decode order)
  // How the camera stamps pictures, told by the first picture shown before
  // one decoded before it: 0 not known yet, 1 as they are taken (the order
  // counts say where each belongs), 2 as they leave the encoder (one
  // picture time after the picture before, in decode order).
  int stampOrder = 0;
  uint64_t anchorStamp = 0;
  bool anchorValid = false;
  int64_t anchorT = 0;
  int64_t anchorPoc = 0;
  bool lastPocValid = false;
  int64_t lastPoc = 0;
  int64_t pocStep = 0;               // order count units a picture (the gcd of the differences seen); 0 unknown
  std::deque<int64_t> pictureTimes;  // picture times measured between pictures in order, the latest last

  // The stamps' look-ahead: frames in arrival order, each track's line,
  // and the stamps on the line of units decided but not yet written.
  std::deque<HeldFrame> held;
  size_t heldBytes = 0;
  std::unique_ptr<StampLine> lines[2];
  std::deque<std::pair<uint64_t, uint64_t>> onLine[2];  // (unit, stamp)
  bool videoUnitOpen = false;
  uint64_t videoUnitStamp = 0;
  uint64_t videoUnit = 0;
  int offLineLogs = 0;

  // Audio
  AVCodecContext* aac = nullptr;
  AVFrame* frame = nullptr;
  bool aacFailed = false;
  bool aacFailedLogged = false;
  bool audioLateLogged = false;
  bool haveAudio = false;
  bool audioOffsetSet = false;
  int64_t firstAudioT = 0;     // time line (us) of the first sample
  int64_t samplesPlaced = 0;   // samples put into the FIFO so far
  int64_t samplesIn = 0;       // samples given to the encoder so far
  double drift = 0;            // smoothed difference (samples) between the stamps and the samples placed
  std::deque<AVPacket*> audioQueue;  // encoded packets before the header
  std::vector<int16_t> block = std::vector<int16_t>(kAudioBlock);

  // Header decision
  bool planned = false;
  Mp4TrackPlan plan;
  size_t bufferedBytes = 0;
  int64_t baseUs = 0;
  int64_t audioOffsetSamples = 0;

  ~Mp4Output() {
    for (AVPacket* p : audioQueue) av_packet_free(&p);
    av_frame_free(&frame);
    avcodec_free_context(&aac);
    if (fmt != nullptr) {
      if (fmt->pb != nullptr) avio_closep(&fmt->pb);
      avformat_free_context(fmt);
    }
  }

  int64_t NominalVideoTicks(uint32_t frameRate) const {
    if (frameRate > 0) return std::max<int64_t>(1, kVideoTimeScale / frameRate);
    return lastVideoDelta > 0 ? lastVideoDelta : kVideoTimeScale / 25;
  }
};

namespace {

bool OpenAacEncoder(Mp4Output* out, uint32_t sampleRate) {
  if (sampleRate == 0) {
    std::printf("[MP4] AAC encoder not opened: sample rate 0\n");
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) {
    std::printf("[MP4] no AAC encoder in libavcodec\n");
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return false;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&ctx->ch_layout, 1);
  ctx->bit_rate = std::min<int64_t>(64000, static_cast<int64_t>(sampleRate) * 4);
  ctx->profile = FF_PROFILE_AAC_LOW;
  ctx->time_base = AVRational{1, static_cast<int>(sampleRate)};
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "aac_tns", "1", 0);
  const int r = avcodec_open2(ctx, codec, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    std::printf("[MP4] AAC encoder not opened for %u Hz: %s\n", sampleRate, AvError(r).c_str());
    avcodec_free_context(&ctx);
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  if (frame == nullptr) {
    avcodec_free_context(&ctx);
    return false;
  }
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = ctx->sample_rate;
  av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
  frame->nb_samples = static_cast<int>(kAudioBlock);
  if (av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return false;
  }
  out->aac = ctx;
  out->frame = frame;
  return true;
}

// The avcC record from one SPS and one PPS (ISO/IEC 14496-15).
std::vector<uint8_t> MakeAvcC(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
  std::vector<uint8_t> c;
  c.push_back(1);       // configurationVersion
  c.push_back(sps[1]);  // AVCProfileIndication
  c.push_back(sps[2]);  // profile_compatibility
  c.push_back(sps[3]);  // AVCLevelIndication
  c.push_back(0xFF);    // 4-byte NAL unit lengths
  c.push_back(0xE1);    // one SPS
  c.push_back(static_cast<uint8_t>(sps.size() >> 8));
  c.push_back(static_cast<uint8_t>(sps.size()));
  c.insert(c.end(), sps.begin(), sps.end());
  c.push_back(1);       // one PPS
  c.push_back(static_cast<uint8_t>(pps.size() >> 8));
  c.push_back(static_cast<uint8_t>(pps.size()));
  c.insert(c.end(), pps.begin(), pps.end());
  return c;
}

void AppendAnnexB(std::vector<uint8_t>* out, const std::vector<uint8_t>& nal) {
  static const uint8_t kStart[4] = {0, 0, 0, 1};
  out->insert(out->end(), kStart, kStart + 4);
  out->insert(out->end(), nal.begin(), nal.end());
}

// Picture size as the stream's own SPS says it (cropping applied), read by
// libavcodec's H.264 parser over SPS, PPS and the first slice.
bool ProbePictureSize(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps,
                      const std::vector<uint8_t>& firstSlice, int* width, int* height) {
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  bool ok = false;
  if (parser != nullptr && ctx != nullptr) {
    parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    std::vector<uint8_t> au;
    AppendAnnexB(&au, sps);
    AppendAnnexB(&au, pps);
    AppendAnnexB(&au, firstSlice);
    au.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    uint8_t* outData = nullptr;
    int outSize = 0;
    av_parser_parse2(parser, ctx, &outData, &outSize, au.data(),
                     static_cast<int>(au.size() - AV_INPUT_BUFFER_PADDING_SIZE), AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (parser->width > 0 && parser->height > 0) {
      *width = parser->width;
      *height = parser->height;
      ok = true;
    }
  }
  avcodec_free_context(&ctx);
  if (parser != nullptr) av_parser_close(parser);
  return ok;
}


// The sample entry of the audio track says one channel of 16-bit samples
// (libavformat writes two channels into an MP4 file's entry whatever the
// stream has). Rewrites those two fields of the "mp4a" entry in place.
bool PatchAudioSampleEntry(const std::string& path, uint16_t channels, uint16_t sampleSize) {
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  auto readAt = [&](uint64_t at, uint8_t* out, size_t n) {
    return fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
  };
  auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  if (fseeko(f, 0, SEEK_END) != 0) {
    std::fclose(f);
    return false;
  }
  const uint64_t fileEnd = static_cast<uint64_t>(ftello(f));
  // Boxes inside [from, to) named `type`, one level deep; fn(body start, box end).
  std::function<bool(uint64_t, uint64_t, const std::vector<std::string>&, size_t)> walk =
      [&](uint64_t from, uint64_t to, const std::vector<std::string>& pathOfBoxes, size_t depth) -> bool {
    bool patched = false;
    uint64_t at = from;
    while (at + 8 <= to) {
      uint8_t h[16];
      if (!readAt(at, h, 8)) return patched;
      uint64_t size = be32(h);
      uint64_t head = 8;
      if (size == 1) {
        if (!readAt(at + 8, h + 8, 8)) return patched;
        size = uint64_t(be32(h + 8)) << 32 | be32(h + 12);
        head = 16;
      } else if (size == 0) {
        size = to - at;
      }
      if (size < head || at + size > to) return patched;
      const std::string type(reinterpret_cast<const char*>(h + 4), 4);
      if (type == pathOfBoxes[depth]) {
        if (depth + 1 < pathOfBoxes.size()) {
          // stsd is a full box with an entry count before its entries.
          const uint64_t body = at + head + (type == "stsd" ? 8 : 0);
          patched = walk(body, at + size, pathOfBoxes, depth + 1) || patched;
        } else if (size >= 36) {
          uint8_t e[12];
          if (readAt(at + head, e, 12) && e[8] == 0 && e[9] == 0) {  // sample entry version 0
            const uint8_t fields[4] = {static_cast<uint8_t>(channels >> 8), static_cast<uint8_t>(channels),
                                       static_cast<uint8_t>(sampleSize >> 8), static_cast<uint8_t>(sampleSize)};
            if (fseeko(f, static_cast<off_t>(at + head + 16), SEEK_SET) == 0 && std::fwrite(fields, 1, 4, f) == 4)
              patched = true;
          }
        }
      }
      at += size;
    }
    return patched;
  };
  const bool patched = walk(0, fileEnd, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "mp4a"}, 0);
  const bool closed = std::fclose(f) == 0;
  return patched && closed;
}

// Ticks of 90 kHz from the file's start for a time on the time line.
int64_t VideoTicks(const Mp4Output& out, int64_t t) {
  return static_cast<int64_t>(std::llround(static_cast<double>(t - out.baseUs) * kVideoTimeScale / 1e6));
}

// Writes one picture into the muxer: decode times strictly rising,
// presentation never before decoding.
bool MuxPicture(Mp4Writer& w, Mp4Output& out, const Picture& pic) {
  if (out.videoStream == nullptr) return false;
  int64_t pts = VideoTicks(out, pic.ptsUs);
  int64_t dts = pic.reordered ? VideoTicks(out, pic.dtsUs) : pts;
  if (out.lastDtsTicks != INT64_MIN && dts <= out.lastDtsTicks) {
    // A time stamp that does not rise: the picture goes one frame time
    // after the one before (or one tick, where reordering leaves less room).
    const int64_t moved = out.lastDtsTicks + (pic.reordered ? 1 : out.NominalVideoTicks(w.frameRate));
    if (out.timeWarnings++ < kMaxTimeWarnings) {
      Log(3, "[MP4]Video time stamp %llu us does not increase, picture placed at %lld/90000 s!!!",
          static_cast<unsigned long long>(pic.stampUs), static_cast<long long>(moved));
    }
    if (!pic.reordered) pts = moved;
    dts = moved;
  } else if (!pic.reordered && out.lastDtsTicks != INT64_MIN) {
    out.lastVideoDelta = dts - out.lastDtsTicks;
  }
  if (pts < dts) pts = dts;
  out.lastDtsTicks = dts;
  out.lastPtsTicks = pts;

  AVPacket* pkt = av_packet_alloc();
  if (pkt == nullptr || av_new_packet(pkt, static_cast<int>(pic.data.size())) < 0) {
    av_packet_free(&pkt);
    Log(1, "[MP4]No memory for a video sample of %u bytes!!!", static_cast<unsigned>(pic.data.size()));
    ++w.stats.picturesLost;
    return false;
  }
  std::memcpy(pkt->data, pic.data.data(), pic.data.size());
  pkt->pts = pts;
  pkt->dts = dts;
  pkt->duration = out.NominalVideoTicks(w.frameRate);
  if (pic.key) pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->stream_index = out.videoStream->index;
  av_packet_rescale_ts(pkt, AVRational{1, kVideoTimeScale}, out.videoStream->time_base);
  const int r = av_interleaved_write_frame(out.fmt, pkt);
  av_packet_free(&pkt);
  if (r < 0) {
    Log(2, "[MP4]Write video sample error, size(%d): %s!!!", static_cast<int>(pic.data.size()),
        AvError(r).c_str());
    out.ioFailed = true;
    ++w.stats.picturesLost;
    return false;
  }
  ++w.stats.picturesWritten;
  if (pic.key) ++w.stats.keyPicturesWritten;
  return true;
}

bool MuxAudio(Mp4Writer& w, Mp4Output& out, AVPacket* pkt) {
  if (out.audioStream == nullptr) return false;
  if (!out.audioOffsetSet) {
    // The sound's first sample at its place against the file's start (a
    // track that began late starts after an empty stretch).
    out.audioOffsetSamples = static_cast<int64_t>(
        std::llround(static_cast<double>(out.firstAudioT - out.baseUs) * w.sampleRate / 1e6));
    out.audioOffsetSet = true;
  }
  const int size = pkt->size;
  pkt->pts += out.audioOffsetSamples;
  pkt->dts += out.audioOffsetSamples;
  pkt->stream_index = out.audioStream->index;
  av_packet_rescale_ts(pkt, out.aac->time_base, out.audioStream->time_base);
  const int r = av_interleaved_write_frame(out.fmt, pkt);
  if (r < 0) {
    Log(2, "[MP4]Write audio sample error, size(%d)!!!", size);
    out.ioFailed = true;
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mp4Writer

Mp4Writer::Mp4Writer() = default;

Mp4Writer::~Mp4Writer() { Release(); }

int Mp4Writer::Create(const char* path, uint32_t w, uint32_t h, uint32_t fps, uint32_t rate) {
  if (path == nullptr || path[0] == '\0') {
    Log(2, "[MP4]File name is NULL!!!");
    return -1;
  }
  if (mp4File) Release();
  auto out = std::make_unique<Mp4Output>();
  out->finalPath = path;
  out->tempPath = out->finalPath + ".part";
  if (avformat_alloc_output_context2(&out->fmt, nullptr, "mp4", out->tempPath.c_str()) < 0 ||
      out->fmt == nullptr) {
    Log(2, "[MP4]Open file fialed!!!");
    return -1;
  }
  const int r = avio_open(&out->fmt->pb, out->tempPath.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    Log(2, "[MP4]Open file fialed!!!");
    Log(2, "[MP4]File(%s): %s", out->tempPath.c_str(), AvError(r).c_str());
    return -1;
  }
  width = w;
  height = h;
  frameRate = fps;
  sampleRate = rate;
  spsAdded = ppsAdded = false;
  lastAudioPts = lastVideoPts = 0;
  audioTrack = videoTrack = 0;
  if (!OpenAacEncoder(out.get(), rate)) out->aacFailed = true;
  stats = Mp4WriterStats();
  if (ByteFifo::Init(&fifo, kFifoSamples * 2) != 0) {
    std::remove(out->tempPath.c_str());
    return -1;
  }
  mp4File = std::move(out);
  Log(0, "[MP4]Create file(%s) success!!!", path);
  return 0;
}

void Mp4Writer::Plan(const Mp4TrackPlan& plan) {
  if (!mp4File || mp4File->headerWritten) return;
  mp4File->planned = true;
  mp4File->plan = plan;
}

namespace {

// Whether the data holds a slice, and whether its first is a B slice.
bool HasSlice(const uint8_t* data, uint32_t len, bool* bSlice) {
  NalUnit nal;
  for (uint32_t pos = 0, used = 0; pos < len && (used = FindNalUnit(data, len, pos, &nal)) != 0; pos += used) {
    if ((nal.type == 1 || nal.type == 5) && nal.size >= 2) {
      const int type = H264SliceType(nal.data, nal.size);
      *bSlice = type >= 0 && type % 5 == 1;
      return true;
    }
  }
  return false;
}

void DecideUnit(Mp4Output& out, int track) {
  uint64_t raw = 0;
  bool off = false;
  StampLine& line = *out.lines[track];
  const uint64_t unit = line.Decided();
  const uint64_t stamp = line.Decide(&raw, &off);
  out.onLine[track].emplace_back(unit, stamp);
  if (line.LastStep() != 0 && out.lines[1 - track]) out.lines[1 - track]->OtherStep(raw, line.LastStep());
  if (off && out.offLineLogs++ < kMaxStepLogs) {
    Log(3, "[MP4]Camera clock: one %s stamp out of line, at %llu us; the stamps go on as before!!!",
        track == 0 ? "picture" : "sound", static_cast<unsigned long long>(raw));
  }
}

}  // namespace

int Mp4Writer::WriteFrame(int type, const uint8_t* data, uint32_t len, uint64_t pts) {
  if (!mp4File || mp4File->finished || data == nullptr) {
    Log(2, "[MP4]Param is error!!!");
    return -1;
  }
  if (type != 1 && type != 2) {
    Log(3, "[MP4]Unknow frame type(%d), size(%u)!!!", type, len);
    return 0;
  }
  Mp4Output& out = *mp4File;
  HeldFrame f;
  f.type = type;
  f.data.assign(data, data + len);
  f.stamp = pts;
  if (type == 1) {
    bool bSlice = false;
    if (HasSlice(data, len, &bSlice)) {
      if (!out.lines[0]) out.lines[0] = std::make_unique<StampLine>(true, frameRate > 0 ? 1e6 / frameRate : 0);
      // Slices of one picture come with one stamp, in one chunk or in several.
      if (!out.videoUnitOpen || out.videoUnitStamp != pts) {
        out.videoUnit = out.lines[0]->Add(pts, 0, bSlice);
        out.videoUnitOpen = true;
        out.videoUnitStamp = pts;
      }
      f.track = 0;
      f.unit = out.videoUnit;
    }
  } else if (sampleRate > 0 && len > 0) {
    if (!out.lines[1]) out.lines[1] = std::make_unique<StampLine>(false);
    f.track = 1;
    f.unit = out.lines[1]->Add(pts, static_cast<double>(len) * 1e6 / sampleRate);
  }
  out.heldBytes += f.data.size();
  out.held.push_back(std::move(f));
  Drain(false);
  return 0;
}

// Writes the held frames whose stamps are decided, in the order they came,
// each unit at its stamp on its track's line.
void Mp4Writer::Drain(bool end) {
  Mp4Output& out = *mp4File;
  for (;;) {
    // (Each track as far as the other lets it, until neither goes on.)
    for (bool more = true; more;) {
      more = false;
      for (int t = 0; t < 2; ++t) {
        while (out.lines[t] && out.lines[t]->Ready(end, out.lines[1 - t].get())) {
          DecideUnit(out, t);
          more = true;
        }
      }
    }
    if (out.held.empty()) return;
    HeldFrame& front = out.held.front();
    if (front.track >= 0 && out.lines[front.track]->Decided() <= front.unit) {
      if (out.held.size() <= kMaxHeldFrames && out.heldBytes <= kMaxHeldBytes) return;
      DecideUnit(out, front.track);
      continue;
    }
    uint64_t stamp = front.stamp;
    if (front.track >= 0) {
      auto& decided = out.onLine[front.track];
      while (!decided.empty() && decided.front().first < front.unit) decided.pop_front();
      if (!decided.empty() && decided.front().first == front.unit) stamp = decided.front().second;
    }
    HeldFrame frame = std::move(front);
    out.held.pop_front();
    out.heldBytes -= frame.data.size();
    const uint32_t len = static_cast<uint32_t>(frame.data.size());
    if (frame.type == 1) {
      WriteVideo(frame.data.data(), len, stamp);
    } else {
      WriteAudio(frame.data.data(), len, stamp);
    }
  }
}

namespace {

// A camera that stamps pictures as they leave the encoder (in decode
// order) stamps each one as many picture times after it was taken as the
// encoder holds pictures back: the most places a picture is decoded before
// where it is shown. Its sound is stamped as it is taken, so the pictures
// go that much earlier, to when they were taken. Learnt from the pictures
// given (and what was learnt before); 0 for a camera that stamps pictures
// as they are taken.
int64_t EncoderDelay(const Mp4Output& out, const std::vector<Picture>& pictures) {
  if (out.stampOrder != 2) return 0;
  std::vector<size_t> order;
  for (size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].hasPoc) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return pictures[a].poc < pictures[b].poc; });
  size_t depth = 0;
  for (size_t rank = 0; rank < order.size(); ++rank)
    depth = std::max(depth, rank > order[rank] ? rank - order[rank] : 0);
  if (depth == 0) return out.encoderDelayUs;
  // One picture time: the middle spacing of their stamps on the line.
  std::vector<int64_t> times;
  for (const Picture& p : pictures) times.push_back(p.t);
  std::sort(times.begin(), times.end());
  std::vector<int64_t> spacing;
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] > times[i - 1]) spacing.push_back(times[i] - times[i - 1]);
  int64_t each = 40000;
  if (!spacing.empty()) {
    std::nth_element(spacing.begin(), spacing.begin() + static_cast<long>(spacing.size() / 2), spacing.end());
    each = std::min<int64_t>(spacing[spacing.size() / 2], 1000000);
  }
  return std::max(out.encoderDelayUs, static_cast<int64_t>(std::min(depth, kReorderDepth)) * each);
}

}  // namespace

// Writes the file's header once every track is known (or once the data
// held back reaches its bound, or when forced at the end), then everything
// held back. A track the plan promises but that has not come yet is laid
// out from the plan; its samples go in where they begin.
static bool MaybeWriteHeader(Mp4Writer& w, Mp4Output& out, bool force) {
  if (out.headerWritten) return true;
  const Picture* firstPicture =
      !out.videoQueue.empty() ? &out.videoQueue.front() : !out.group.empty() ? &out.group.front() : nullptr;
  const bool videoHere = w.spsAdded && w.ppsAdded && firstPicture != nullptr;
  const bool audioHere = out.haveAudio && out.aac != nullptr;
  const bool videoPlanned = out.planned && out.plan.video && !out.plan.sps.empty() && !out.plan.pps.empty() &&
                            out.plan.sps.size() >= 4;
  const bool audioPlanned = out.planned && out.plan.audio && out.aac != nullptr;
  const bool complete = out.planned ? (videoHere || !videoPlanned) && (audioHere || !audioPlanned)
                                    : videoHere && audioHere;
  if (!complete && !force && out.bufferedBytes < kProbeBytes) return true;
  if (!videoHere && !audioHere) return false;
  const bool video = videoHere || videoPlanned;
  const bool audio = audioHere || audioPlanned;

  if (video) {
    const std::vector<uint8_t>& sps = videoHere ? out.sps : out.plan.sps;
    const std::vector<uint8_t>& pps = videoHere ? out.pps : out.plan.pps;
    if (!videoHere) {
      Log(3, "[MP4]Video begins later than %u bytes of other data; its track is laid out ahead!!!",
          static_cast<unsigned>(out.bufferedBytes));
    }
    int pw = static_cast<int>(w.width), ph = static_cast<int>(w.height);
    int sw = 0, sh = 0;
    if (ProbePictureSize(sps, pps, videoHere ? firstPicture->firstSlice : out.plan.keySlice, &sw, &sh)) {
      if (sw != pw || sh != ph) {
        Log(3, "[MP4]Picture size %dx%d from the stream, not %dx%d!!!", sw, sh, pw, ph);
      }
      pw = sw;
      ph = sh;
    }
    AVStream* st = avformat_new_stream(out.fmt, nullptr);
    if (st == nullptr) {
      Log(2, "[MP4]Add video track error!!!");
      return false;
    }
    st->time_base = AVRational{1, kVideoTimeScale};
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_H264;
    par->width = pw;
    par->height = ph;
    const std::vector<uint8_t> avcc = MakeAvcC(sps, pps);
    par->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return false;
    std::memcpy(par->extradata, avcc.data(), avcc.size());
    par->extradata_size = static_cast<int>(avcc.size());
    if (w.frameRate > 0) st->avg_frame_rate = AVRational{static_cast<int>(w.frameRate), 1};
    out.videoStream = st;
    w.videoTrack = static_cast<uint32_t>(st->index + 1);
  }
  if (audio) {
    if (!audioHere) {
      Log(3, "[MP4]Sound begins later than %u bytes of other data; its track is laid out ahead!!!",
          static_cast<unsigned>(out.bufferedBytes));
    }
    AVStream* st = avformat_new_stream(out.fmt, nullptr);
    if (st == nullptr || avcodec_parameters_from_context(st->codecpar, out.aac) < 0) {
      Log(2, "[MP4]Add audio track error!!!");
      return false;
    }
    // The AudioSpecificConfig of AAC-LC mono, as the encoder is set up.
    uint8_t asc[2];
    AacAudioSpecificConfig(w.sampleRate, asc);
    av_freep(&st->codecpar->extradata);
    st->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (st->codecpar->extradata == nullptr) return false;
    std::memcpy(st->codecpar->extradata, asc, 2);
    st->codecpar->extradata_size = 2;
    st->time_base = out.aac->time_base;
    out.audioStream = st;
    w.audioTrack = static_cast<uint32_t>(st->index + 1);
  }

  // Both tracks start from the earliest time held: the first picture
  // shown, or the first sound.
  int64_t base = INT64_MAX;
  if (videoHere) {
    const int64_t late = EncoderDelay(out, out.group);
    for (const Picture& p : out.videoQueue) base = std::min(base, p.ptsUs);
    for (const Picture& p : out.group) base = std::min(base, p.t - late);
  }
  if (audioHere) base = std::min(base, out.firstAudioT);
  out.baseUs = base;

  // The movie's own time scale is the video's, so that edit lists keep
  // whole ticks.
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movie_timescale", "90000", 0);
  const int r = avformat_write_header(out.fmt, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    Log(2, "[MP4]Write file header error: %s!!!", AvError(r).c_str());
    out.ioFailed = true;
    return false;
  }
  out.headerWritten = true;
  for (const Picture& pic : out.videoQueue) MuxPicture(w, out, pic);
  out.videoQueue.clear();
  for (AVPacket* p : out.audioQueue) {
    if (!audio || !MuxAudio(w, out, p)) w.stats.audioSamplesLost += kAudioBlock;
    av_packet_free(&p);
  }
  out.audioQueue.clear();
  out.bufferedBytes = 0;
  return true;
}

namespace {

// A picture whose times are known goes to the muxer, or waits for the header.
void TakePicture(Mp4Writer& w, Mp4Output& out, Picture&& pic) {
  if (out.headerWritten) {
    if (out.videoStream != nullptr) {
      MuxPicture(w, out, pic);
    } else {
      ++w.stats.picturesLost;
      if (!out.videoLateLogged) {
        out.videoLateLogged = true;
        Log(2, "[MP4]Add video track error!!!");
        Log(2, "[MP4]Video came after the file was laid out without it; video lost!!!");
      }
    }
    return;
  }
  out.bufferedBytes += pic.data.size();
  out.videoQueue.push_back(std::move(pic));
}

// Gives the first `count` held pictures their presentation and decode
// times and hands them on. Presentation follows the order counts: the
// pictures' times, sorted, go to the pictures in presentation order (a
// camera that stamps capture times gets its own stamps back; one that
// stamps pictures as they leave the encoder gets its times in the order
// they are shown, each as early as the encoder held it back, so that it
// is shown when it was taken). Decode times are those times in decode
// order, early by the group's reordering delay.
void ReleaseGroup(Mp4Writer& w, Mp4Output& out, size_t count) {
  count = std::min(count, out.group.size());
  if (count == 0) return;
  std::vector<Picture> part(std::make_move_iterator(out.group.begin()),
                            std::make_move_iterator(out.group.begin() + static_cast<long>(count)));
  out.group.erase(out.group.begin(), out.group.begin() + static_cast<long>(count));
  out.groupBytes = 0;
  for (const Picture& p : out.group) out.groupBytes += p.data.size();

  out.encoderDelayUs = EncoderDelay(out, part);
  const int64_t late = out.encoderDelayUs;
  bool allPoc = true;
  for (const Picture& p : part) allPoc = allPoc && p.hasPoc;
  std::vector<size_t> order(part.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (allPoc) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return part[a].poc < part[b].poc; });
  }
  bool reordered = false;
  for (size_t i = 0; i < order.size(); ++i) reordered = reordered || order[i] != i;
  if (!reordered) {
    // In a stream with B-frames, decode times keep running the reordering
    // delay ahead also where a group has none (a key picture that ends the
    // file): each picture then lasts one picture time and the file's edit
    // ends with its media.
    for (Picture& p : part) {
      p.ptsUs = p.dtsUs = p.t - late;
      if (out.reorderDelayUs > 0) {
        p.dtsUs = p.ptsUs - out.reorderDelayUs;
        p.reordered = true;
      }
      TakePicture(w, out, std::move(p));
    }
    return;
  }
  if (!w.stats.reordered) Log(0, "[MP4]Pictures are shown in another order than decoded (B-frames)!!!");
  w.stats.reordered = true;
  std::vector<int64_t> times;
  for (const Picture& p : part) times.push_back(p.t);
  std::sort(times.begin(), times.end());
  const int64_t step = std::max<int64_t>(1, w.frameRate > 0 ? 1000000 / w.frameRate : 40000);
  // Stamps that repeat (a camera that stamps coarsely): one frame time apart.
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] <= times[i - 1]) times[i] = times[i - 1] + step;
  for (size_t rank = 0; rank < order.size(); ++rank) part[order[rank]].ptsUs = times[rank] - late;
  int64_t delay = 0;
  for (size_t i = 0; i < part.size(); ++i) delay = std::max(delay, times[i] - late - part[i].ptsUs);
  if (delay > out.reorderDelayUs) out.reorderDelayUs = std::min<int64_t>(delay, 16 * step);
  for (size_t i = 0; i < part.size(); ++i) {
    part[i].dtsUs = times[i] - late - out.reorderDelayUs;
    part[i].reordered = true;
    TakePicture(w, out, std::move(part[i]));
  }
}

// How many of the held pictures can go out while the group goes on: the
// longest run at the front, at least kReorderDepth pictures short of the
// end, whose order counts are all below those of the pictures after it.
size_t SafeGroupCut(const std::vector<Picture>& group) {
  if (group.size() <= kReorderDepth) return 0;
  std::vector<int64_t> suffixMin(group.size() + 1, INT64_MAX);
  for (size_t i = group.size(); i-- > 0;) suffixMin[i] = std::min(suffixMin[i + 1], group[i].poc);
  int64_t prefixMax = INT64_MIN;
  size_t best = 0;
  for (size_t k = 0; k + kReorderDepth < group.size(); ++k) {
    prefixMax = std::max(prefixMax, group[k].poc);
    if (prefixMax < suffixMin[k + 1]) best = k + 1;
  }
  return best > 0 ? best : group.size() - kReorderDepth;
}

// A finished picture: held with its group until the group is complete.
void HoldPicture(Mp4Writer& w, Mp4Output& out, Picture&& pic) {
  if (pic.key && !out.group.empty()) ReleaseGroup(w, out, out.group.size());
  out.groupBytes += pic.data.size();
  out.group.push_back(std::move(pic));
  if (out.group.size() > kGroupPictures || out.groupBytes > kGroupBytes) {
    ReleaseGroup(w, out, SafeGroupCut(out.group));
  }
  MaybeWriteHeader(w, out, false);
}

// How long one picture lasts: what the pictures in order have shown (the
// middle of the last few measured), else the frame rate the stream file
// says, else 40 ms. Stamps that jitter measure it poorly: then the frame
// rate the stream file says wins where the pictures do not show it wrong
// (the time line learns what is left).
int64_t PictureTime(const Mp4Output& out, uint32_t frameRate) {
  const int64_t nominal = frameRate > 0 ? 1000000 / frameRate : 0;
  const bool jitters = out.timeLine.Tolerance(0) > 0;
  if (out.pictureTimes.size() >= 3) {
    std::vector<int64_t> sorted(out.pictureTimes.begin(), out.pictureTimes.end());
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const int64_t measured = sorted[sorted.size() / 2];
    if (jitters && nominal > 0 && SatAbs(measured - nominal) <= nominal / 5) return nominal;
    return measured;
  }
  return nominal > 0 ? nominal : 40000;
}

// Where a picture with order count poc belongs on the time line, or
// kNoExpectation when the order counts cannot say.
int64_t ExpectedPictureTime(const Mp4Output& out, bool idr, int64_t poc, int64_t duration) {
  if (!out.pictureMapped) return CameraTimeLine::kNoExpectation;
  if (out.stampOrder == 2) return SatAdd(out.lastPictureT, duration);
  if (idr) return SatAdd(out.latestPictureT, duration);  // the order counts begin again
  if (!out.anchorValid || out.pocStep <= 0) return CameraTimeLine::kNoExpectation;
  const int64_t d = poc - out.anchorPoc;
  if (d % out.pocStep != 0 || SatAbs(d / out.pocStep) > 1000) return CameraTimeLine::kNoExpectation;
  // Until the stamps are known to follow the order counts, only the next
  // picture, where both ways of stamping agree.
  if (out.stampOrder == 0 && d / out.pocStep != 1) return CameraTimeLine::kNoExpectation;
  return SatAdd(out.anchorT, d / out.pocStep * duration);
}

// Before a picture is mapped: a first picture out of order tells how the
// camera stamps.
void LearnStampOrder(Mp4Output& out, bool inOrder, uint64_t stamp) {
  if (out.stampOrder != 0 || inOrder || !out.anchorValid) return;
  out.stampOrder = stamp < out.anchorStamp ? 1 : 2;
  Log(0, "[MP4]Pictures are stamped %s!!!", out.stampOrder == 1 ? "as they are taken" : "in decode order");
}

void LearnPictureTimes(Mp4Output& out, bool idr, bool inOrder, int64_t poc, int64_t t, uint64_t stamp) {
  if (idr) {
    out.lastPocValid = false;
    out.anchorValid = false;
  }
  if (out.lastPocValid) {
    const int64_t diff = SatAbs(poc - out.lastPoc);
    if (diff > 0 && diff < (int64_t(1) << 31)) out.pocStep = std::gcd(out.pocStep, diff);
  }
  out.lastPoc = poc;
  out.lastPocValid = true;
  // How long a picture lasts, as the stamps show it.
  int64_t each = 0;
  if (out.stampOrder == 2) {
    if (out.pictureMapped && !idr) each = t - out.lastPictureT;
  } else if (inOrder && out.anchorValid && out.pocStep > 0 && poc > out.anchorPoc &&
             (poc - out.anchorPoc) % out.pocStep == 0) {
    const int64_t pictures = (poc - out.anchorPoc) / out.pocStep;
    if (pictures <= 16 && (out.stampOrder == 1 || pictures == 1)) each = (t - out.anchorT) / pictures;
  }
  // (Measured only while the stamps are even: the line that follows
  // stamps that jitter learns its spacing itself.)
  if (each > 0 && each <= 1000000 && out.timeLine.Tolerance(0) == 0) {
    out.pictureTimes.push_back(each);
    if (out.pictureTimes.size() > 9) out.pictureTimes.pop_front();
  }
  if (!inOrder) return;
  out.anchorValid = true;
  out.anchorT = t;
  out.anchorPoc = poc;
  out.anchorStamp = stamp;
}

}  // namespace

int Mp4Writer::WriteVideo(const uint8_t* data, uint32_t len, uint64_t pts) {
  Mp4Output& out = *mp4File;
  uint32_t pos = 0;
  NalUnit nal;
  bool mapped = false;
  int64_t t = 0;
  while (pos < len) {
    const uint32_t used = FindNalUnit(data, len, pos, &nal);
    if (used == 0) break;
    pos += used;
    if (nal.size == 0) continue;
    if (nal.type == 7) {
      H264Sps sps;
      if (ParseH264Sps(nal.data, nal.size, &sps)) {
        out.spsById[sps.id] = sps;
        out.haveSps[sps.id] = true;
      }
      if (spsAdded) continue;  // the track keeps the first SPS
      if (nal.size < 4) {
        Log(2, "[MP4]Add video track error!!!");
        Log(3, "[MP4]SPS of %u bytes is too short!!!", nal.size);
        continue;
      }
      out.sps.assign(nal.data, nal.data + nal.size);
      spsAdded = true;
      Log(0, "[MP4]Add video track(%d,%d,%d) success!!!", static_cast<int>(width), static_cast<int>(height),
          static_cast<int>(frameRate));
    } else if (nal.type == 8) {
      H264Pps pps;
      if (ParseH264Pps(nal.data, nal.size, &pps)) {
        out.ppsById[pps.id] = pps;
        out.havePps[pps.id] = true;
      }
      if (!spsAdded || ppsAdded) continue;
      out.pps.assign(nal.data, nal.data + nal.size);
      ppsAdded = true;
    } else if (nal.type == 5 || nal.type == 1) {
      if (nal.size < 2) {
        Log(3, "[MP4]Slice of %u bytes at %llu us dropped!!!", nal.size, static_cast<unsigned long long>(pts));
        continue;
      }
      H264SliceHeader slice;
      const bool parsed =
          ParseH264SliceHeader(nal.data, nal.size, out.ppsById, out.havePps, out.spsById, out.haveSps, &slice);
      // first_mb_in_slice is 0 exactly when the first bit after the header
      // is 1: such a slice begins a new picture, as does a new time stamp,
      // unless it is the second field of the picture being collected.
      const bool firstSlice = (nal.data[1] & 0x80) != 0;
      const bool secondField = parsed && out.curOpen && out.cur.hasPoc && slice.field && out.cur.field &&
                               !out.cur.secondField && slice.bottom != out.cur.bottom &&
                               slice.frameNum == out.cur.frameNum && pts == out.cur.stampUs;
      const bool newPicture = !out.anySlice || ((firstSlice || pts != out.lastSliceStamp) && !secondField);
      out.anySlice = true;
      out.lastSliceStamp = pts;
      if (newPicture) {
        ++stats.pictures;
        if (nal.type == 5) ++stats.keyPictures;
      }
      bool pocKnown = false;  // newPoc holds the order count of the new picture
      int64_t newPoc = 0;
      if (newPicture) {
        // Pictures before the first key picture (an IDR or intra picture,
        // after the parameter sets) refer to pictures the file does not
        // have: the video starts at the first key picture.
        const int sliceType = parsed ? slice.sliceType : H264SliceType(nal.data, nal.size);
        const bool intra = nal.type == 5 || (sliceType >= 0 && (sliceType % 5 == 2 || sliceType % 5 == 4));
        out.skipping = !spsAdded || !ppsAdded || (!out.keySeen && !intra);
        if (!out.skipping && parsed) {
          newPoc = out.poc.Next(out.spsById[out.ppsById[slice.ppsId].spsId], slice);
          pocKnown = true;
          // A video that begins at an intra picture that is no IDR (a
          // download that joined an open group of pictures): the pictures
          // decoded after it but shown before it refer to the group before
          // it, which the file does not have; they are left out as well,
          // up to the next IDR picture.
          if (nal.type == 5) {
            out.openStart = false;
          } else if (out.openStart && newPoc < out.startPoc) {
            out.skipping = true;
          }
        }
        if (out.skipping) {
          ++stats.picturesBeforeKeyFrame;
          continue;
        }
        if (!out.keySeen) {
          // The picture the video begins at is where a reader can begin.
          out.keySeen = true;
          out.startPending = true;
          if (nal.type != 5) {
            ++stats.keyPictures;
            out.openStart = pocKnown;
            out.startPoc = newPoc;
          }
        }
      }
      if (out.skipping || !spsAdded || !ppsAdded) continue;
      if (newPicture && out.curOpen) {
        Picture done = std::move(out.cur);
        out.cur = Picture();
        out.curOpen = false;
        HoldPicture(*this, out, std::move(done));
      }
      if (secondField) out.cur.secondField = true;
      if (!out.curOpen) {
        out.curOpen = true;
        out.cur.stampUs = pts;
        out.cur.firstSlice.assign(nal.data, nal.data + nal.size);
        if (parsed) {
          const H264Sps& sps = out.spsById[out.ppsById[slice.ppsId].spsId];
          out.cur.hasPoc = true;
          out.cur.poc = pocKnown ? newPoc : out.poc.Next(sps, slice);
          out.cur.field = slice.field;
          out.cur.bottom = slice.bottom;
          out.cur.frameNum = slice.frameNum;
        } else if (!out.pocFailedLogged) {
          out.pocFailedLogged = true;
          Log(3, "[MP4]Slice header at %llu us not understood; pictures are kept in decode order!!!",
              static_cast<unsigned long long>(pts));
        }
        // A picture shown before one decoded before it (a B-frame) tells
        // the time line nothing about the camera clock.
        bool inOrder = true;
        if (out.cur.hasPoc) {
          if (nal.type == 5 || !out.pocSeen || out.cur.poc > out.maxPoc) {
            out.maxPoc = out.cur.poc;
            out.pocSeen = true;
          } else {
            inOrder = false;
          }
        }
        if (!mapped) {
          const int64_t duration = PictureTime(out, frameRate);
          if (out.cur.hasPoc) LearnStampOrder(out, inOrder, pts);
          const int64_t expected = out.cur.hasPoc ? ExpectedPictureTime(out, nal.type == 5, out.cur.poc, duration)
                                                  : CameraTimeLine::kNoExpectation;
          t = out.timeLine.Map(0, pts, duration, inOrder, expected);
          mapped = true;
          if (out.cur.hasPoc) LearnPictureTimes(out, nal.type == 5, inOrder, out.cur.poc, t, pts);
          out.latestPictureT = out.pictureMapped ? std::max(out.latestPictureT, t) : t;
          out.lastPictureT = t;
          out.pictureMapped = true;
        }
        out.cur.t = t;
      }
      const uint8_t lengthField[4] = {static_cast<uint8_t>(nal.size >> 24), static_cast<uint8_t>(nal.size >> 16),
                                      static_cast<uint8_t>(nal.size >> 8), static_cast<uint8_t>(nal.size)};
      out.cur.data.insert(out.cur.data.end(), lengthField, lengthField + 4);
      out.cur.data.insert(out.cur.data.end(), nal.data, nal.data + nal.size);
      if (nal.type == 5 || out.startPending) out.cur.key = true;
      out.startPending = false;
      lastVideoPts = pts;
    }
  }
  return 0;
}

namespace {

// n samples stretched or shrunk to m by linear interpolation (ends kept).
void Stretch(const int16_t* in, uint32_t n, std::vector<int16_t>* out, uint32_t m) {
  out->resize(m);
  if (m == 0) return;
  if (n <= 1 || m == 1) {
    std::fill(out->begin(), out->end(), n > 0 ? in[0] : int16_t(0));
    return;
  }
  const double step = double(n - 1) / double(m - 1);
  for (uint32_t j = 0; j < m; ++j) {
    const double x = j * step;
    const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(x), n - 2);
    const double f = x - i;
    (*out)[j] = static_cast<int16_t>(std::lround(in[i] * (1 - f) + in[i + 1] * f));
  }
}

}  // namespace

int Mp4Writer::WriteAudio(const uint8_t* data, uint32_t len, uint64_t pts) {
  Mp4Output& out = *mp4File;
  stats.audioSamples += len;
  if (out.aac == nullptr || (out.headerWritten && out.audioStream == nullptr)) {
    stats.audioSamplesLost += len;
    if (!out.aacFailedLogged) {
      out.aacFailedLogged = true;
      Log(2, "[MP4]Add audio track error!!!");
      if (out.aac == nullptr) {
        Log(2, "[MP4]No audio encoder for %u Hz; the sound is lost!!!", sampleRate);
      } else {
        Log(2, "[MP4]Audio came after the file was laid out without it; the sound is lost!!!");
      }
    }
    return -1;
  }
  const int64_t chunkUs = static_cast<int64_t>(len) * 1000000 / sampleRate;
  const int64_t t = out.timeLine.Map(1, pts, chunkUs);
  lastAudioPts = pts;
  std::vector<int16_t> pcm(len);
  AlawToPcm(pcm.data(), data, static_cast<int32_t>(len));
  const int16_t* samples = pcm.data();
  uint32_t n = len;
  std::vector<int16_t> stretched;
  if (!out.haveAudio) {
    out.haveAudio = true;
    out.firstAudioT = t;
    // Sound that begins after the pictures: silence from the file's start
    // (or the first picture held) up to it, so that the sound track begins
    // with the file as any other.
    int64_t from = t;
    if (out.headerWritten) {
      from = std::min(from, out.baseUs);
    } else {
      for (const Picture& p : out.videoQueue) from = std::min(from, p.ptsUs);
      const int64_t late = EncoderDelay(out, out.group);
      for (const Picture& p : out.group) from = std::min(from, p.t - late);
      if (out.curOpen) from = std::min(from, out.cur.t);
    }
    const int64_t lead = static_cast<int64_t>(std::llround(static_cast<double>(t - from) * sampleRate / 1e6));
    if (lead > 0) {
      out.firstAudioT = from;
      std::vector<int16_t> quiet(static_cast<size_t>(std::min<int64_t>(lead, kFifoSamples / 2)), 0);
      for (int64_t left = lead; left > 0;) {
        const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(quiet.size())));
        if (PlaceAudio(quiet.data(), k) < 0) return -1;
        left -= k;
      }
      stats.silenceSamples += static_cast<uint64_t>(lead);
      stats.leadSamples += static_cast<uint64_t>(lead);
    }
  } else {
    // Where this chunk belongs by its stamp, against where the samples so
    // far have brought the sound.
    const int64_t expected = static_cast<int64_t>(
        std::llround(static_cast<double>(t - out.firstAudioT) * sampleRate / 1e6));
    const int64_t d = expected - out.samplesPlaced;
    // Stamps that jitter (or whose spread is not known yet) are followed,
    // not filled or cut: a hole or an overlap is what lies beyond it.
    const int64_t holeUs = std::max(kAudioHoleUs, out.timeLine.Tolerance(1));
    const int64_t hole = holeUs * sampleRate / 1000000;
    if (d > hole) {
      // A hole: silence up to the stamp (a jump of the camera clock of up
      // to CameraTimeLine::kMaxGapUs gives both tracks this gap).
      std::vector<int16_t> quiet(std::min<int64_t>(d, kFifoSamples / 2), 0);
      for (int64_t left = d; left > 0;) {
        const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(left, static_cast<int64_t>(quiet.size())));
        if (PlaceAudio(quiet.data(), k) < 0) return -1;
        left -= k;
      }
      stats.silenceSamples += static_cast<uint64_t>(d);
      out.drift = 0;
    } else if (d < -hole) {
      // Overlaps sound already placed: the overlapping part is left out.
      const uint32_t drop = static_cast<uint32_t>(std::min<int64_t>(-d, n));
      if (out.timeWarnings++ < kMaxTimeWarnings) {
        Log(3, "[MP4]Audio time stamp %llu us overlaps the sound before by %lld samples!!!",
            static_cast<unsigned long long>(pts), static_cast<long long>(-d));
      }
      samples += drop;
      n -= drop;
      stats.overlapSamples += drop;
      out.drift = 0;
    } else {
      // A converter clock a little fast or slow: follow the stamps by
      // stretching or shrinking this chunk a little.
      out.drift = out.drift * 0.5 + static_cast<double>(d) * 0.5;
      const double deadband = static_cast<double>(kAudioDeadbandUs) * sampleRate / 1e6;
      if (std::fabs(out.drift) > deadband && n >= 8) {
        const int64_t most = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(n * kAudioStretch)));
        const int64_t c = std::clamp<int64_t>(std::llround(out.drift), -most, most);
        Stretch(samples, n, &stretched, static_cast<uint32_t>(static_cast<int64_t>(n) + c));
        samples = stretched.data();
        n = static_cast<uint32_t>(stretched.size());
        stats.driftSamples += c;
        out.drift -= static_cast<double>(c);
      }
    }
  }
  return n > 0 ? PlaceAudio(samples, n) : 0;
}

// Puts samples into the FIFO, encoding whole blocks as it fills: nothing is
// ever dropped for lack of room.
int Mp4Writer::PlaceAudio(const int16_t* pcm, uint32_t n) {
  Mp4Output& out = *mp4File;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm);
  uint32_t done = 0;
  while (done < n * 2) {
    done += ByteFifo::Write(&fifo, bytes + done, n * 2 - done);
    if (EncodeAudioBlocks(false) < 0) return -1;
  }
  out.samplesPlaced += n;
  return 0;
}

// Encodes every whole block in the FIFO (and with flushRest the part block
// left at the end) and hands the AAC packets on.
int Mp4Writer::EncodeAudioBlocks(bool flushRest) {
  Mp4Output& out = *mp4File;
  int result = 0;
  while (ByteFifo::Used(&fifo) >= kAudioBlock * 2 || (flushRest && ByteFifo::Used(&fifo) >= 2)) {
    const uint32_t n =
        ByteFifo::Read(&fifo, reinterpret_cast<uint8_t*>(out.block.data()), kAudioBlock * 2) / 2;
    if (av_frame_make_writable(out.frame) < 0) return -1;
    float* dst = reinterpret_cast<float*>(out.frame->data[0]);
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(out.block[i]) / 32768.0f;
    // The encoder takes a short frame only as the last one; pad a short
    // block with silence unless it ends the stream.
    const bool shortOk = (out.aac->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    uint32_t samples = n;
    if (n < kAudioBlock && !shortOk) {
      std::fill(dst + n, dst + kAudioBlock, 0.0f);
      samples = kAudioBlock;
    }
    out.frame->nb_samples = static_cast<int>(samples);
    out.frame->pts = out.samplesIn;
    out.samplesIn += samples;
    int r = avcodec_send_frame(out.aac, out.frame);
    if (r < 0) {
      std::printf("[MP4] AAC encoding failed: %s\n", AvError(r).c_str());
      stats.audioSamplesLost += n;
      result = -1;
      break;
    }
    stats.audioSamplesWritten += n;
    out.frame->nb_samples = static_cast<int>(kAudioBlock);
    AVPacket* pkt = av_packet_alloc();
    while (pkt != nullptr && (r = avcodec_receive_packet(out.aac, pkt)) == 0) {
      if (out.headerWritten) {
        if (!MuxAudio(*this, out, pkt)) {
          stats.audioSamplesLost += kAudioBlock;
          result = -1;
        }
        av_packet_unref(pkt);
      } else {
        out.bufferedBytes += static_cast<size_t>(pkt->size);
        out.audioQueue.push_back(pkt);
        pkt = av_packet_alloc();
      }
    }
    av_packet_free(&pkt);
    if (n < kAudioBlock) break;  // a short block is always the last one
  }
  if (!out.headerWritten) MaybeWriteHeader(*this, out, false);
  return result;
}

// Writes what is held back and finishes the file under its final name.
bool Mp4Writer::Finish(bool flushAudio) {
  Mp4Output& out = *mp4File;
  if (out.finished) return !out.ioFailed;
  bool ok = true;
  if (out.aac != nullptr) {
    if (flushAudio && EncodeAudioBlocks(true) < 0) ok = false;
    // Drain the encoder's delay.
    avcodec_send_frame(out.aac, nullptr);
    AVPacket* pkt = av_packet_alloc();
    while (pkt != nullptr && avcodec_receive_packet(out.aac, pkt) == 0) {
      if (out.headerWritten) {
        if (!MuxAudio(*this, out, pkt)) ok = false;
        av_packet_unref(pkt);
      } else {
        out.audioQueue.push_back(pkt);
        pkt = av_packet_alloc();
      }
    }
    av_packet_free(&pkt);
  }
  if (out.curOpen) {
    // The last picture is held as every other (a key picture ends the
    // group before it).
    Picture last = std::move(out.cur);
    out.curOpen = false;
    HoldPicture(*this, out, std::move(last));
  }
  if (!out.headerWritten) {
    // The header needs the first pictures' times: release the group first
    // only when the file is laid out at once below.
    const bool mayLayOut = MaybeWriteHeader(*this, out, true);
    if (!mayLayOut) {
      Log(2, "[MP4]No picture and no sound to write, file(%s) not made!!!", out.finalPath.c_str());
      out.finished = true;
      avio_closep(&out.fmt->pb);
      std::remove(out.tempPath.c_str());
      return false;
    }
  }
  ReleaseGroup(*this, out, out.group.size());
  out.finished = true;
  stats.clockJumps = out.timeLine.Jumps();
  for (const auto& line : out.lines) {
    if (!line) continue;
    stats.lastingSteps += line->Steps();
    stats.stampsOffLine += line->OffLine();
  }
  int r = av_write_trailer(out.fmt);
  if (r < 0) {
    Log(2, "[MP4]Write file trailer error: %s!!!", AvError(r).c_str());
    out.ioFailed = true;
  }
  r = avio_closep(&out.fmt->pb);
  if (r < 0) out.ioFailed = true;
  if (!out.ioFailed && out.audioStream != nullptr && !PatchAudioSampleEntry(out.tempPath, 1, 16)) {
    Log(2, "[MP4]File(%s): the audio sample entry could not be written!!!", out.tempPath.c_str());
    out.ioFailed = true;
  }
  if (out.ioFailed) {
    Log(2, "[MP4]File(%s) could not be completed and is removed!!!", out.finalPath.c_str());
    std::remove(out.tempPath.c_str());
    return false;
  }
  // The file takes no other's place: a name taken meanwhile fails it.
  if (!RenameNoReplace(out.tempPath, out.finalPath)) {
    Log(2, "[MP4]Rename file(%s) failed, ret(%d)!!!", out.finalPath.c_str(), errno);
    std::remove(out.tempPath.c_str());
    return false;
  }
  return ok;
}

int Mp4Writer::Close() {
  if (!mp4File) return -1;
  if (!mp4File->finished) Drain(true);
  const bool ok = Finish(true);
  ByteFifo::Free(&fifo);
  if (ok) Log(0, "[MP4]Writed mp4 file finished!!!");
  return ok ? 0 : -1;
}

void Mp4Writer::Release() {
  if (!mp4File) return;
  if (!mp4File->finished) {
    Drain(true);
    Finish(false);
  }
  mp4File.reset();
  ByteFifo::Free(&fifo);
}
