// Frame assembly: reads one track's ring in sequence-number order and builds
// whole media units (H.264 NAL units with a 4-byte start code, or one G.711
// A-law payload). Runs on the stream's data thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "RtpCache.h"
#include "RtspTrack.h"

// The output buffer the data thread gives to GetFrame.
constexpr size_t STREVA_FRAME_BUFFER_SIZE = 921600;

// Reads the payload header of one H.264 RTP payload (RFC 6184). For an FU
// start the second byte is overwritten with the rebuilt NAL header, so the
// unit continues from byte `skip`. 0, or -1 for a payload too short for its
// type.
int ParseRtpPackage(uint8_t* payload, int length, bool* start, bool* end, int* skip);

class IFrameHandler {
 public:
  explicit IFrameHandler(const RtspTrack* track) : track_(track) {}
  virtual ~IFrameHandler() = default;
  IFrameHandler(const IFrameHandler&) = delete;
  IFrameHandler& operator=(const IFrameHandler&) = delete;

  virtual void Release() { delete this; }
  // Writes the next unit to `out`; its length (> 0), 0 for no unit now, or
  // -1. On success *timestamp is the RTP time stamp of the unit's last
  // packet. `reserved` is not written.
  virtual int GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) = 0;

  // How many bytes `out` holds; a unit that does not fit is dropped whole.
  void SetOutputCapacity(size_t bytes) { capacity_ = bytes; }
  int ReadIndex() const { return readIndex_; }
  uint16_t ExpectedSeq() const { return expectedSeq_; }

 protected:
  // Reads the slot of the wanted packet into slot_; GetRtp's result. On the
  // very first read it synchronises to whatever the ring offers.
  int ReadSlot(CacheHandler* cache);
  // Moves past the packet just read from slot r.
  void Advance(CacheHandler* cache, int r);
  // The result of GetFrame when ReadSlot gave r < 0.
  int OnReadFailure(CacheHandler* cache, int r, int savedIndex, uint16_t savedSeq, FILE* log);
  // Skips one lost sequence number; the unit in progress is dropped. 0.
  int HandleLoss(CacheHandler* cache, FILE* log);

  const RtspTrack* track_;
  int readIndex_ = -1;
  uint16_t expectedSeq_ = 0;
  size_t capacity_ = STREVA_FRAME_BUFFER_SIZE;
  RtpSlot slot_;
};

class H264FrameHandler : public IFrameHandler {
 public:
  explicit H264FrameHandler(const RtspTrack* track);
  ~H264FrameHandler() override;
  int GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) override;

 private:
  // Writes the next NAL unit of the aggregation packet in aggregate_ to
  // `out`; its length, or 0 when none is left.
  int NextAggregatedUnit(uint8_t* out, uint32_t* timestamp);

  FILE* log_;
  // A STAP-A packet whose NAL units are being handed out one per call.
  uint8_t aggregate_[RTP_MAX_PAYLOAD];
  int aggregateLength_ = 0;
  int aggregatePos_ = 0;
  uint16_t aggregateSeq_ = 0;
  uint32_t aggregateTimestamp_ = 0;
};

class PCMAFrameHandler : public IFrameHandler {
 public:
  explicit PCMAFrameHandler(const RtspTrack* track);
  ~PCMAFrameHandler() override;
  int GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) override;

 private:
  FILE* log_;
};
