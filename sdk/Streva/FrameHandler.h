// Frame assembly: reads one track's ring in sequence-number order and builds
// whole media units (H.264 NAL units with a 4-byte start code, or one G.711
// A-law payload). Runs on the stream's data thread.
//
// A packet that is missing holds the reader up only for a short wait (a late
// packet may still come): then it is given up as lost, its unit is dropped
// and reading goes on with the packets after it. A sender that starts its
// sequence numbers anew is followed at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "RTSP_Stream_SDK.h"
#include "RtpCache.h"
#include "RtspClock.h"
#include "RtspTrack.h"

// The largest unit a stream's cache can hold (a ring of every slot of the
// cache) with its start code: the data thread's output buffer, so that no
// unit the cache holds is lost for want of room. It is allocated without
// being touched, so memory is taken only as large units come.
constexpr size_t STREVA_FRAME_BUFFER_SIZE = static_cast<size_t>(RTP_CACHE_SLOTS) * RTP_MAX_PAYLOAD + 4;
static_assert(STREVA_FRAME_BUFFER_SIZE <= RTSP_MAX_UNIT_BYTES, "callers size their buffers by RTSP_MAX_UNIT_BYTES");

// How long a missing packet is waited for before it counts as lost.
constexpr int64_t STREVA_LOSS_WAIT_MS = 40;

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
  // The clock a missing packet is waited on, and how long (null: the
  // steady clock).
  void SetLossWait(const IStrevaClock* clock, int64_t waitMs);
  int ReadIndex() const { return readIndex_; }
  uint16_t ExpectedSeq() const { return expectedSeq_; }

 protected:
  // What the reader does when the wanted packet is not there.
  enum class Missing {
    kWait,     // nothing to give up yet (or nothing stored): come back later
    kSkipped,  // the reader moved on; the unit in progress is lost
  };

  // Reads the wanted packet into payload_ (continuation slots joined);
  // GetRtp's result. On the very first read it synchronises to whatever the
  // ring offers.
  int ReadPacket(CacheHandler* cache);
  // Tells the ring where this call starts reading: a call reads only from
  // there on (a unit it cannot finish yet is read again from its start,
  // which lies behind none of this), so the pages before it may go.
  void MarkResume(CacheHandler* cache);
  // Moves past the packet just read from slot r.
  void Advance(CacheHandler* cache, int r);
  // For a read that found no wanted packet (r < 0, not a fault): gives up a
  // missing packet once it has been waited for (or once 102 newer packets
  // passed it), follows a sender that numbers anew, or waits.
  Missing OnMissing(CacheHandler* cache, int r, FILE* log);

  const RtspTrack* track_;
  int readIndex_ = -1;
  uint16_t expectedSeq_ = 0;
  size_t capacity_ = STREVA_FRAME_BUFFER_SIZE;
  RtpSlot slot_;  // the wanted packet's first slot
  // The wanted packet's payload (the slot's, or all its slots' joined).
  std::vector<uint8_t> payload_;

 private:
  const IStrevaClock* clock_ = nullptr;
  int64_t lossWaitMs_ = STREVA_LOSS_WAIT_MS;
  // The missing packet being waited for, and since when.
  bool waiting_ = false;
  uint16_t waitingSeq_ = 0;
  int64_t waitingSinceMs_ = 0;
};

class H264FrameHandler : public IFrameHandler {
 public:
  explicit H264FrameHandler(const RtspTrack* track);
  ~H264FrameHandler() override;
  int GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) override;

 private:
  // Units held back to be handed out one per call: the NAL units of an
  // aggregation packet or of a payload in byte-stream form, and the
  // parameter sets of the description.
  void Hold(const uint8_t* nal, size_t length, uint32_t timestamp);
  // Writes the next held unit to `out`; its length, or 0 when none is left.
  int NextHeld(uint8_t* out, uint32_t* timestamp);
  // Holds the NAL units of a STAP-A payload (after its header byte).
  void HoldAggregated(const uint8_t* data, size_t length, uint16_t seq, uint32_t timestamp);
  // Holds the NAL units of a payload that carries start codes.
  void HoldByteStream(const uint8_t* data, size_t length, uint32_t timestamp);
  void NoteDelivered(int nalType);

  FILE* log_;
  std::vector<uint8_t> held_;                         // the held units' bytes
  std::deque<std::pair<size_t, size_t>> heldUnits_;  // offset and length in held_
  std::deque<uint32_t> heldStamps_;
  // The description's parameter sets (sprop-parameter-sets), handed out
  // before the first IDR unless the stream brought an SPS itself.
  std::vector<std::string> descriptionSets_;
  bool parameterSetsSeen_ = false;
};

class PCMAFrameHandler : public IFrameHandler {
 public:
  explicit PCMAFrameHandler(const RtspTrack* track);
  ~PCMAFrameHandler() override;
  int GetFrame(uint8_t* out, uint32_t* timestamp, int* reserved, CacheHandler* cache) override;

 private:
  FILE* log_;
};
