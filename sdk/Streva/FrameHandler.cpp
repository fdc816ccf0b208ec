#include "FrameHandler.h"

#include <cstring>

#include "RtspLog.h"
#include "SpsInfo.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

enum NalType : int { kIdr = 5, kSps = 7, kStapA = 24, kStapB = 25, kMtap16 = 26, kMtap24 = 27, kFuA = 28, kFuB = 29 };

// A read whose packet had slots overwritten before they were copied.
constexpr int kOverwritten = -100;

bool StartsWithStartCode(const uint8_t* p, size_t length) {
  return length >= 4 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
}

}  // namespace

int ParseRtpPackage(uint8_t* payload, int length, bool* start, bool* end, int* skip) {
  *start = false;
  *end = false;
  *skip = 0;
  if (!payload || length < 1) return -1;
  const int type = payload[0] & 0x1F;
  switch (type) {
    case kStapA:
      *skip = 1;
      return 0;
    case kStapB:
    case kMtap16:
    case kMtap24:
      *skip = 3;
      return 0;
    case kFuA:
    case kFuB: {
      if (length < 2) return -1;  // no FU header
      const uint8_t fuHeader = payload[1];
      *end = (fuHeader & 0x40) != 0;
      if (fuHeader & 0x80) {
        payload[1] = static_cast<uint8_t>((payload[0] & 0xE0) | (fuHeader & 0x1F));
        *start = true;
        *skip = 1;
      } else {
        *skip = 2;
      }
      return 0;
    }
    default:  // a single NAL unit (1 to 23, and 0, 30, 31)
      *start = true;
      *end = true;
      return 0;
  }
}

// ---------------------------------------------------------------------------

void IFrameHandler::SetLossWait(const IStrevaClock* clock, int64_t waitMs) {
  clock_ = clock;
  lossWaitMs_ = waitMs;
}

int IFrameHandler::ReadPacket(CacheHandler* cache) {
  const int r = cache->GetRtp(track_->id, &slot_, readIndex_, expectedSeq_);
  if (r < 0) return r;
  if (readIndex_ == -1 && expectedSeq_ == 0) {
    expectedSeq_ = slot_.seq;
    readIndex_ = r;
  }
  if (waiting_ && waitingSeq_ == expectedSeq_) waiting_ = false;  // it came after all
  payload_.clear();
  RtpArray* ring = cache->Ring(track_->id);
  if (!ring || !ring->CopyPayload(r, slot_, &payload_)) {
    Advance(cache, r);
    return kOverwritten;
  }
  return r;
}

void IFrameHandler::MarkResume(CacheHandler* cache) {
  if (readIndex_ < 0) return;
  if (RtpArray* ring = cache->Ring(track_->id)) ring->MarkRead(readIndex_);
}

void IFrameHandler::Advance(CacheHandler* cache, int r) {
  const uint16_t oldSeq = expectedSeq_;
  expectedSeq_ = CacheHandler::NextSeq(track_->id, oldSeq);
  if (r == readIndex_) {
    readIndex_ = cache->NextIndex(track_->id, readIndex_);
    // Past the slots that hold the rest of a long payload.
    for (int i = 0; i < slot_.more && slot_.more != RTP_CONTINUATION; ++i) {
      readIndex_ = cache->NextIndex(track_->id, readIndex_);
    }
  } else {
    readIndex_ = cache->NextReadIndex(track_->id, readIndex_, r, oldSeq, expectedSeq_);
  }
}

IFrameHandler::Missing IFrameHandler::OnMissing(CacheHandler* cache, int r, FILE* log) {
  if (r == kOverwritten) {
    RtspLogWrite(log, "packet seq[%d] overwritten before it was read, dropped\n", static_cast<uint16_t>(expectedSeq_ - 1));
    return Missing::kSkipped;
  }
  if (r == GETRTP_NOTHING_YET || r == GETRTP_NOTHING_NEW || readIndex_ < 0) return Missing::kWait;
  RtpArray* ring = cache->Ring(track_->id);
  if (!ring) return Missing::kWait;
  if (r == GETRTP_ERR_LOST) RtspLogWrite(log, "Lost one frame, seq now:%d, index:%d!\n", expectedSeq_, readIndex_);
  const RtpGapScan scan = ring->ScanGap(readIndex_, expectedSeq_);
  if (scan.ahead) {
    // Newer packets are there: the wanted one is late or lost. It is
    // waited for a short time (a reordered packet comes within it), or
    // given up at once when 102 newer packets have passed it.
    const int64_t now = clock_ ? clock_->NowMs() : SteadyStrevaClock::Instance().NowMs();
    if (!waiting_ || waitingSeq_ != expectedSeq_) {
      waiting_ = true;
      waitingSeq_ = expectedSeq_;
      waitingSinceMs_ = now;
    }
    if (r != GETRTP_ERR_LOST && now - waitingSinceMs_ < lossWaitMs_) return Missing::kWait;
    const uint16_t missing = static_cast<uint16_t>(scan.nearestAhead - expectedSeq_);
    ring->AddLost(missing);
    RtspLogWrite(log, "%u packets from seq[%d] lost\n", missing, expectedSeq_);
    expectedSeq_ = scan.nearestAhead;
    waiting_ = false;
    RtspLogWrite(log, "Lost frame, Adjust frame: next seq[%d] next index[%d] next timestamp[%u]\n", expectedSeq_,
                 readIndex_, 0u);
    return Missing::kSkipped;
  }
  if (scan.restart) {
    // Nothing near the wanted number, but packets numbered elsewhere: the
    // sender started again (a camera restarting its streaming), so its new
    // numbers are followed rather than waited past for good.
    RtspLogWrite(log, "sequence numbers start anew: seq[%d] wanted, the sender now sends seq[%d]; followed\n",
                 expectedSeq_, scan.restartSeq);
    expectedSeq_ = scan.restartSeq;
    waiting_ = false;
    return Missing::kSkipped;
  }
  // Only packets already read or given up (late, repeated): read past them.
  readIndex_ = scan.end;
  return Missing::kWait;
}

// ---------------------------------------------------------------------------

H264FrameHandler::H264FrameHandler(const RtspTrack* track)
    : IFrameHandler(track), log_(RtspLogAcquire(RtspLogKind::Video)) {
  if (track) descriptionSets_ = ParameterSetsFromFmtp(track->fmtpParams);
}

H264FrameHandler::~H264FrameHandler() { RtspLogRelease(RtspLogKind::Video); }

void H264FrameHandler::Hold(const uint8_t* nal, size_t length, uint32_t timestamp) {
  if (heldUnits_.empty()) held_.clear();
  heldUnits_.emplace_back(held_.size(), length);
  heldStamps_.push_back(timestamp);
  held_.insert(held_.end(), nal, nal + length);
}

int H264FrameHandler::NextHeld(uint8_t* out, uint32_t* timestamp) {
  while (!heldUnits_.empty()) {
    const auto [at, length] = heldUnits_.front();
    const uint32_t stamp = heldStamps_.front();
    heldUnits_.pop_front();
    heldStamps_.pop_front();
    if (sizeof kStartCode + length > capacity_) {
      RtspLogWrite(log_, "unit of %zu bytes larger than the frame buffer (%zu), dropped!\n", length, capacity_);
      continue;
    }
    std::memcpy(out, kStartCode, sizeof kStartCode);
    std::memcpy(out + sizeof kStartCode, held_.data() + at, length);
    *timestamp = stamp;
    NoteDelivered(held_[at] & 0x1F);
    return static_cast<int>(sizeof kStartCode + length);
  }
  return 0;
}

void H264FrameHandler::HoldAggregated(const uint8_t* data, size_t length, uint16_t seq, uint32_t timestamp) {
  size_t pos = 0;
  while (pos < length) {
    if (length - pos < 2) {
      RtspLogWrite(log_, "STAP-A seq[%d]: %zu stray bytes at offset %zu dropped\n", seq, length - pos, pos + 1);
      return;
    }
    const size_t size = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
    const size_t at = pos + 2;
    if (size == 0 || size > length - at) {
      RtspLogWrite(log_, "STAP-A seq[%d]: bad unit size %zu at offset %zu, rest dropped\n", seq, size, pos + 1);
      return;
    }
    Hold(data + at, size, timestamp);
    pos = at + size;
  }
}

void H264FrameHandler::HoldByteStream(const uint8_t* data, size_t length, uint32_t timestamp) {
  // Each NAL unit runs from behind its start code to the next start code
  // (the zero bytes in front of that one are not part of it).
  size_t pos = 0;
  while (pos + 3 <= length) {
    size_t begin = pos;
    while (begin + 3 <= length && !(data[begin] == 0 && data[begin + 1] == 0 && data[begin + 2] == 1)) ++begin;
    if (begin + 3 > length) break;
    begin += 3;
    size_t end = begin;
    while (end + 3 <= length && !(data[end] == 0 && data[end + 1] == 0 && (data[end + 2] == 1 || data[end + 2] == 0)))
      ++end;
    if (end + 3 > length) end = length;
    if (end > begin) Hold(data + begin, end - begin, timestamp);
    pos = end;
  }
}

void H264FrameHandler::NoteDelivered(int nalType) {
  if (nalType == kSps) parameterSetsSeen_ = true;
}

int H264FrameHandler::GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) {
  (void)reserved;
  if (!out || !timestamp || !cache || !track_) return -1;
  MarkResume(cache);
  if (int held = NextHeld(out, timestamp)) return held;
  // Where reading resumes when the unit in progress cannot be finished now.
  int savedIndex = readIndex_;
  uint16_t savedSeq = expectedSeq_;
  size_t length = 0;
  bool started = false;
  bool tooLong = false;  // the unit in progress does not fit `out`: dropped at its end
  // Nothing is in progress: a later wait resumes here, so packets already
  // skipped are not read (and logged) again.
  auto settle = [&] {
    started = false;
    tooLong = false;
    length = 0;
    savedIndex = readIndex_;
    savedSeq = expectedSeq_;
  };

  for (;;) {
    const int r = ReadPacket(cache);
    if (r < 0) {
      if (r == GETRTP_ERR_FAULT) {
        readIndex_ = savedIndex;
        expectedSeq_ = savedSeq;
        return -1;
      }
      if (OnMissing(cache, r, log_) == Missing::kWait) {
        if (started) {
          // The packets of the partly built unit are read again next time.
          readIndex_ = savedIndex;
          expectedSeq_ = savedSeq;
        }
        return 0;
      }
      if (started) RtspLogWrite(log_, "unit of %zu bytes dropped: a packet of it is lost\n", length);
      settle();
      continue;
    }

    uint8_t* payload = payload_.data();
    const int payloadLength = static_cast<int>(payload_.size());
    bool start = false, end = false;
    int skip = 0;
    if (ParseRtpPackage(payload, payloadLength, &start, &end, &skip) != 0) {
      RtspLogWrite(log_, "Parse rtp package failed! seq[%d]\n", slot_.seq);
      Advance(cache, r);
      if (started) RtspLogWrite(log_, "unit of %zu bytes dropped with it\n", length);
      settle();
      continue;
    }
    const int type = payload[0] & 0x1F;

    if (type == kStapA || type == kStapB || type == kMtap16 || type == kMtap24) {
      if (started) {
        // In non-interleaved mode nothing comes between the pieces of a
        // fragmented unit; the unit in progress cannot be completed.
        RtspLogWrite(log_, "Aggregation packet seq[%d] inside a unit, unit of %zu bytes dropped\n", slot_.seq,
                     length);
      }
      if (type != kStapA) {
        RtspLogWrite(log_, "Get wrong rtp package, should be the beginning pkt of the frame! index[%d] seq[%d] read_index[%d] read_seq[%d] skiplen[%d] startflag[%d] endflag[%d] \n",
                     r, expectedSeq_, readIndex_, expectedSeq_, skip, 0, end ? 1 : 0);
      }
      Advance(cache, r);
      settle();
      if (type != kStapA) continue;
      HoldAggregated(payload + skip, static_cast<size_t>(payloadLength - skip), slot_.seq, slot_.timestamp);
      if (int held = NextHeld(out, timestamp)) return held;
      continue;
    }

    if (!started && !start) {
      RtspLogWrite(log_, "Get wrong rtp package, should be the beginning pkt of the frame! index[%d] seq[%d] read_index[%d] read_seq[%d] skiplen[%d] startflag[%d] endflag[%d] \n",
                   r, expectedSeq_, readIndex_, expectedSeq_, skip, 0, end ? 1 : 0);
      Advance(cache, r);
      settle();
      continue;
    }

    if (start) {
      const bool single = type != kFuA && type != kFuB;
      if (started) {
        // A new unit begins before the one in progress ended (its end was
        // lost, or the camera never marks it): that one is dropped.
        RtspLogWrite(log_, "Get start pkt inside a frame: unit of %zu bytes without its end dropped! seq[%d] index[%d]\n",
                     length, slot_.seq, r);
        started = false;
        tooLong = false;
        length = 0;
      }
      if (single && StartsWithStartCode(payload, static_cast<size_t>(payloadLength))) {
        // A payload in byte-stream form: its NAL units one by one.
        Advance(cache, r);
        settle();
        HoldByteStream(payload, static_cast<size_t>(payloadLength), slot_.timestamp);
        if (int held = NextHeld(out, timestamp)) return held;
        continue;
      }
      const int nalType = payload[skip] & 0x1F;
      if (nalType == kIdr && !parameterSetsSeen_ && !descriptionSets_.empty()) {
        // The stream brought no SPS of its own before its first IDR: the
        // description's parameter sets go first. The IDR packet is not
        // taken now; the calls after the sets read it.
        parameterSetsSeen_ = true;
        for (const std::string& set : descriptionSets_)
          Hold(reinterpret_cast<const uint8_t*>(set.data()), set.size(), slot_.timestamp);
        savedIndex = readIndex_;
        savedSeq = expectedSeq_;
        if (int held = NextHeld(out, timestamp)) return held;
        continue;
      }
    }
    Advance(cache, r);

    const size_t piece = static_cast<size_t>(payloadLength - skip);
    if (!started) {
      started = true;
      tooLong = sizeof kStartCode + piece > capacity_;
      if (!tooLong) {
        std::memcpy(out, kStartCode, sizeof kStartCode);
        std::memcpy(out + sizeof kStartCode, payload + skip, piece);
      }
      length = sizeof kStartCode + piece;
    } else {
      if (!tooLong && length + piece > capacity_) tooLong = true;
      if (!tooLong) std::memcpy(out + length, payload + skip, piece);
      length += piece;
    }
    if (!end) continue;
    if (tooLong) {
      RtspLogWrite(log_, "Unit of %zu bytes larger than the frame buffer (%zu), dropped! seq[%d]\n", length,
                   capacity_, slot_.seq);
      settle();
      continue;
    }
    *timestamp = slot_.timestamp;
    NoteDelivered(out[4] & 0x1F);
    return static_cast<int>(length);
  }
}

// ---------------------------------------------------------------------------

PCMAFrameHandler::PCMAFrameHandler(const RtspTrack* track)
    : IFrameHandler(track), log_(RtspLogAcquire(RtspLogKind::Audio)) {}

PCMAFrameHandler::~PCMAFrameHandler() { RtspLogRelease(RtspLogKind::Audio); }

int PCMAFrameHandler::GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) {
  (void)reserved;
  if (!out || !timestamp || !cache || !track_) return -1;
  MarkResume(cache);
  for (;;) {
    const int r = ReadPacket(cache);
    if (r < 0) {
      if (r == GETRTP_ERR_FAULT) return -1;
      if (OnMissing(cache, r, log_) == Missing::kWait) return 0;
      continue;
    }
    Advance(cache, r);
    const size_t length = payload_.size();
    if (length > capacity_) {
      RtspLogWrite(log_, "Audio payload of %zu bytes larger than the buffer, dropped! seq[%d]\n", length, slot_.seq);
      continue;
    }
    std::memcpy(out, payload_.data(), length);
    *timestamp = slot_.timestamp;
    return static_cast<int>(length);
  }
}
