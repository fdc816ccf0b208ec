#include "FrameHandler.h"

#include <cstring>

#include "RtspLog.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

enum NalType : int { kStapA = 24, kStapB = 25, kMtap16 = 26, kMtap24 = 27, kFuA = 28, kFuB = 29 };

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

int IFrameHandler::ReadSlot(CacheHandler* cache) {
  int r = cache->GetRtp(track_->id, &slot_, readIndex_, expectedSeq_);
  if (r >= 0 && readIndex_ == -1 && expectedSeq_ == 0) {
    expectedSeq_ = slot_.seq;
    readIndex_ = r;
  }
  return r;
}

void IFrameHandler::Advance(CacheHandler* cache, int r) {
  const uint16_t oldSeq = expectedSeq_;
  expectedSeq_ = CacheHandler::NextSeq(track_->id, oldSeq);
  if (r == readIndex_) {
    readIndex_ = cache->NextIndex(track_->id, readIndex_);
  } else {
    readIndex_ = cache->NextReadIndex(track_->id, readIndex_, r, oldSeq, expectedSeq_);
  }
}

int IFrameHandler::OnReadFailure(CacheHandler* cache, int r, int savedIndex, uint16_t savedSeq,
                                 FILE* log) {
  if (r == GETRTP_NOTHING_YET || r == GETRTP_NOTHING_NEW) {
    // Nothing more now: the packets of a partly built unit are read again.
    readIndex_ = savedIndex;
    expectedSeq_ = savedSeq;
    return 0;
  }
  if (r == GETRTP_ERR_LOST) {
    RtspLogWrite(log, "Lost one frame, seq now:%d, index:%d!\n", expectedSeq_, readIndex_);
    return HandleLoss(cache, log);
  }
  readIndex_ = savedIndex;
  expectedSeq_ = savedSeq;
  return -1;
}

int IFrameHandler::HandleLoss(CacheHandler* cache, FILE* log) {
  if (readIndex_ == -1) {
    RtspLogWrite(log, "Lost frame, but read index still -1!\n");
    return 0;
  }
  int index = 0;
  uint16_t nextSeq = 0;
  int ret = cache->SkipLost(track_->id, expectedSeq_, readIndex_, &index, &nextSeq);
  if (ret == 0) {
    readIndex_ = index;
    expectedSeq_ = nextSeq;
    RtspLogWrite(log, "Lost frame, Adjust frame: next seq[%d] next index[%d] next timestamp[%u]\n",
                 expectedSeq_, readIndex_, 0u);
  } else {
    RtspLogWrite(log, "Adjust lost frame failed!!! ret:%d\n", ret);
    expectedSeq_ = static_cast<uint16_t>(expectedSeq_ + 1);
  }
  return 0;
}

// ---------------------------------------------------------------------------

H264FrameHandler::H264FrameHandler(const RtspTrack* track)
    : IFrameHandler(track), log_(RtspLogAcquire(RtspLogKind::Video)) {}

H264FrameHandler::~H264FrameHandler() { RtspLogRelease(RtspLogKind::Video); }

int H264FrameHandler::NextAggregatedUnit(uint8_t* out, uint32_t* timestamp) {
  while (aggregatePos_ < aggregateLength_) {
    if (aggregateLength_ - aggregatePos_ < 2) {
      RtspLogWrite(log_, "STAP-A seq[%d]: %d stray bytes at offset %d dropped\n", aggregateSeq_,
                   aggregateLength_ - aggregatePos_, aggregatePos_);
      break;
    }
    const int size = (aggregate_[aggregatePos_] << 8) | aggregate_[aggregatePos_ + 1];
    const int at = aggregatePos_ + 2;
    if (size == 0 || size > aggregateLength_ - at) {
      RtspLogWrite(log_, "STAP-A seq[%d]: bad unit size %d at offset %d, rest dropped\n",
                   aggregateSeq_, size, aggregatePos_);
      break;
    }
    aggregatePos_ = at + size;
    if (sizeof kStartCode + size > capacity_) continue;
    std::memcpy(out, kStartCode, sizeof kStartCode);
    std::memcpy(out + sizeof kStartCode, aggregate_ + at, size);
    *timestamp = aggregateTimestamp_;
    return static_cast<int>(sizeof kStartCode) + size;
  }
  aggregateLength_ = 0;
  aggregatePos_ = 0;
  return 0;
}

int H264FrameHandler::GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) {
  (void)reserved;
  if (!out || !timestamp || !cache || !track_) return -1;
  if (aggregateLength_ > 0) {
    int len = NextAggregatedUnit(out, timestamp);
    if (len > 0) return len;
  }
  const int savedIndex = readIndex_;
  const uint16_t savedSeq = expectedSeq_;
  size_t length = 0;
  bool started = false;
  bool tooLong = false;  // the unit in progress does not fit `out`: dropped at its end

  for (;;) {
    const int r = ReadSlot(cache);
    if (r < 0) return OnReadFailure(cache, r, savedIndex, savedSeq, log_);

    bool start = false, end = false;
    int skip = 0;
    const int payloadLength = slot_.length;
    if (ParseRtpPackage(slot_.payload, payloadLength, &start, &end, &skip) != 0) {
      RtspLogWrite(log_, "Parse rtp package failed!\n");
      return HandleLoss(cache, log_);
    }
    const int type = slot_.payload[0] & 0x1F;

    if (type == kStapA || type == kStapB || type == kMtap16 || type == kMtap24) {
      if (started) {
        // In non-interleaved mode nothing comes between the pieces of a
        // fragmented unit; the unit in progress cannot be completed.
        RtspLogWrite(log_, "Aggregation packet seq[%d] inside a unit, unit of %zu bytes dropped\n",
                     slot_.seq, length);
        started = false;
        tooLong = false;
        length = 0;
      }
      if (type != kStapA) {
        RtspLogWrite(log_, "Get wrong rtp package, should be the beginning pkt of the frame! index[%d] seq[%d] read_index[%d] read_seq[%d] skiplen[%d] startflag[%d] endflag[%d] \n",
                     r, expectedSeq_, readIndex_, expectedSeq_, skip, 0, end ? 1 : 0);
        Advance(cache, r);
        continue;
      }
      Advance(cache, r);
      std::memcpy(aggregate_, slot_.payload, payloadLength);
      aggregateLength_ = payloadLength;
      aggregatePos_ = skip;
      aggregateSeq_ = slot_.seq;
      aggregateTimestamp_ = slot_.timestamp;
      int len = NextAggregatedUnit(out, timestamp);
      if (len > 0) return len;
      continue;
    }

    if (!started && !start) {
      RtspLogWrite(log_, "Get wrong rtp package, should be the beginning pkt of the frame! index[%d] seq[%d] read_index[%d] read_seq[%d] skiplen[%d] startflag[%d] endflag[%d] \n",
                   r, expectedSeq_, readIndex_, expectedSeq_, skip, 0, end ? 1 : 0);
      Advance(cache, r);
      continue;
    }
    Advance(cache, r);

    if (started && start) {
      RtspLogWrite(log_, "Get start pkt inside a frame, dropped! seq[%d] index[%d] len[%zu]\n",
                   slot_.seq, r, length);
      continue;
    }
    const size_t piece = static_cast<size_t>(payloadLength - skip);
    if (!started) {
      started = true;
      length = 0;
      tooLong = sizeof kStartCode + piece > capacity_;
      if (!tooLong) {
        std::memcpy(out, kStartCode, sizeof kStartCode);
        std::memcpy(out + sizeof kStartCode, slot_.payload + skip, piece);
      }
      length = sizeof kStartCode + piece;
    } else {
      if (!tooLong && length + piece > capacity_) tooLong = true;
      if (!tooLong) std::memcpy(out + length, slot_.payload + skip, piece);
      length += piece;
    }
    if (!end) continue;
    if (tooLong) {
      RtspLogWrite(log_, "Unit of %zu bytes larger than the frame buffer (%zu), dropped! seq[%d]\n",
                   length, capacity_, slot_.seq);
      started = false;
      tooLong = false;
      length = 0;
      continue;
    }
    *timestamp = slot_.timestamp;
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
  const int savedIndex = readIndex_;
  const uint16_t savedSeq = expectedSeq_;
  for (;;) {
    const int r = ReadSlot(cache);
    if (r < 0) return OnReadFailure(cache, r, savedIndex, savedSeq, log_);
    Advance(cache, r);
    const size_t length = slot_.length;
    if (length > capacity_) {
      RtspLogWrite(log_, "Audio payload of %zu bytes larger than the buffer, dropped! seq[%d]\n",
                   length, slot_.seq);
      continue;
    }
    std::memcpy(out, slot_.payload, length);
    *timestamp = slot_.timestamp;
    return static_cast<int>(length);
  }
}
