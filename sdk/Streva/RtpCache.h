// The RTP cache of one stream: one ring of fixed packet slots per selected
// track. The receive thread writes, the data thread reads; the ring has one
// writer and one reader and no lock.
//
// A ring over memory of its own pages (PageMemory) holds only what the
// stream needs: its pages are touched as packets come, and the writer gives
// back the pages the reader has left behind, so a stream keeps about what
// its reader has not read yet. The ring's size (and with it the loss wait
// and the largest unit) stays that of the whole cache: a long unit or a
// reader that falls behind takes the pages it needs for as long as it
// needs them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RtspTrack.h"

constexpr int RTP_SLOT_SIZE = 1472;
constexpr int RTP_MAX_PAYLOAD = 1460;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds: a small cache, so that a fuzz input wraps its rings and does
// not pay for clearing 14 MB each time.
constexpr int RTP_CACHE_SLOTS = 512;
#else
constexpr int RTP_CACHE_SLOTS = 10000;
#endif
constexpr size_t RTP_CACHE_BUFFER_SIZE = static_cast<size_t>(RTP_SLOT_SIZE) * RTP_CACHE_SLOTS;  // 14,720,000
constexpr int RTP_READ_WINDOW = 102;  // slots compared before a packet counts as lost
constexpr int RTP_LATE_START = 100;   // a late reader starts this many packets behind
// The largest datagram taken: anything UDP carries (a camera in single-NAL
// mode sends NAL units of many kilobytes in one datagram).
constexpr int RTP_MAX_DATAGRAM = 65536;
// A payload longer than one slot takes the slots after it as well.
constexpr uint16_t RTP_CONTINUATION = 0xFFFF;
// How far from the wanted sequence number a stored packet still belongs to
// the same run of numbers: up to this many ahead is a gap to skip, up to
// this many behind a late packet; anything else means the sender started
// its numbers anew.
constexpr uint16_t RTP_SEQ_AHEAD = 3000;
constexpr uint16_t RTP_SEQ_BEHIND = 1000;

// Results of RtpArray::GetRtp below 0.
constexpr int GETRTP_NOTHING_YET = -1;
constexpr int GETRTP_ERR_LOST = -2;
constexpr int GETRTP_ERR_FAULT = -3;
constexpr int GETRTP_NOTHING_NEW = -4;
constexpr int GETRTP_NOT_YET = -5;

#pragma pack(push, 1)
// One slot of the cache buffer (little-endian, as the buffer is laid out).
struct RtpSlot {
  uint16_t seq;
  uint16_t length;  // payload bytes in this slot, 1 to 1460
  uint32_t timestamp;
  uint16_t headerLength;  // RTP header length of the packet
  // A packet's first slot: how many slots after it hold the rest of its
  // payload (0 for a packet that fits one slot). Those slots carry the same
  // sequence number and RTP_CONTINUATION here.
  uint16_t more;
  uint8_t payload[RTP_MAX_PAYLOAD];
};

// A received packet as the receiver hands it to the cache: the parsed header
// fields, then the datagram itself. The payload is the `length` bytes at
// data + headerLength (padding already taken off); payloads longer than a
// slot go into consecutive slots.
struct RtpPacket {
  uint16_t seq;
  uint16_t length;
  uint32_t timestamp;
  uint16_t headerLength;
  uint16_t spare;
  uint8_t data[RTP_MAX_DATAGRAM];
};
#pragma pack(pop)
static_assert(sizeof(RtpSlot) == RTP_SLOT_SIZE, "slot layout");
static_assert(offsetof(RtpSlot, timestamp) == 4 && offsetof(RtpSlot, headerLength) == 8 &&
                  offsetof(RtpSlot, payload) == 12,
              "slot layout");
static_assert(offsetof(RtpPacket, data) == 12, "packet layout");

// "a is later than s" for RTP sequence numbers, with the wrap at 65535.
bool RtpSeqLater(uint16_t a, uint16_t s);

// What the unread slots hold when the wanted packet is not among them.
struct RtpGapScan {
  bool ahead = false;        // packets up to RTP_SEQ_AHEAD numbers ahead of the wanted one
  uint16_t nearestAhead = 0;  // the lowest such number
  bool restart = false;      // packets neither ahead nor behind: the sender numbers anew
  uint16_t restartSeq = 0;   // the first of those in arrival order
  int end = 0;               // the write position the scan went up to
};

class RtpArray {
 public:
  RtpArray() = default;
  RtpArray(const RtpArray&) = delete;
  RtpArray& operator=(const RtpArray&) = delete;

  // `ownPages`: the slots lie in PageMemory of their own, fresh (zero and
  // untouched); they are not cleared here, and pages that have been read
  // go back to the system as the writer goes on.
  int Create(uint8_t* slots, int size, bool ownPages = false);
  int Put(const RtpPacket* packet);
  // The reader: reading resumes at slot `index`, and nothing before it is
  // read again (until the writer has come round to it).
  void MarkRead(int index) {
    if (index >= 0 && index < size_) readMark_.store(index, std::memory_order_release);
  }
  int GetRtp(RtpSlot* out, int readIndex, uint16_t seq);
  int NextIndex(int index) const;
  int ReadStart() const;
  int NextReadIndex(int readIndex, int foundIndex, uint16_t oldSeq, uint16_t newSeq) const;
  int SkipLost(uint16_t seq, int readIndex, int* index, uint16_t* nextSeq) const;
  // Looks at the slots from readIndex to the writer for a packet `seq`
  // that is missing.
  RtpGapScan ScanGap(int readIndex, uint16_t seq) const;
  // Appends the payload of the packet whose first slot `head` (a copy) was
  // read from slot `index`, continuation slots included. False when a
  // continuation slot has been overwritten meanwhile.
  bool CopyPayload(int index, const RtpSlot& head, std::vector<uint8_t>* out) const;
  // Counts packets the reader gave up as lost.
  void AddLost(uint64_t count) { lost_.fetch_add(count, std::memory_order_relaxed); }

  int Size() const { return size_; }
  int WritePos() const { return writePos_.load(std::memory_order_acquire); }
  uint64_t PacketsStored() const { return packets_.load(std::memory_order_acquire); }
  uint64_t BytesStored() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t PacketsLost() const { return lost_.load(std::memory_order_relaxed); }

 private:
  RtpSlot* SlotAt(int index) const { return slots_ + index; }
  // The writer: gives back the pages of the slots the reader has passed.
  void GiveBackRead();

  int size_ = 0;
  bool ownPages_ = false;
  // Written by the reader (MarkRead), read by the writer.
  std::atomic<int> readMark_{-1};
  // The writer's alone: where the pages given back end (page-aligned), and
  // packets stored since it last looked.
  uintptr_t givenBackTo_ = 0;
  int putsSinceGiveBack_ = 0;
  // Written by the receive thread only.
  std::atomic<uint64_t> packets_{0};
  std::atomic<uint64_t> bytes_{0};
  // Written by the data thread only.
  std::atomic<uint64_t> lost_{0};
  RtpSlot* slots_ = nullptr;
  // Published by the writer after the slot is complete (release), read by
  // the reader with acquire.
  std::atomic<int> writePos_{0};
};

class CacheHandler {
 public:
  CacheHandler() = default;
  virtual ~CacheHandler() = default;
  CacheHandler(const CacheHandler&) = delete;
  CacheHandler& operator=(const CacheHandler&) = delete;

  // `ownPages`: the buffer is fresh PageMemory of its own (RtpArray::Create).
  int Create(RtspTrack* const tracks[], int count, uint8_t* buffer, bool ownPages = false);
  int Put(int trackId, const RtpPacket* packet);
  int GetRtp(int trackId, RtpSlot* out, int readIndex, uint16_t seq);
  static uint16_t NextSeq(int trackId, uint16_t seq) { return static_cast<uint16_t>(seq + 1); }
  int NextIndex(int trackId, int index);
  int NextReadIndex(int trackId, int readIndex, int foundIndex, uint16_t oldSeq, uint16_t newSeq);
  int SkipLost(int trackId, uint16_t seq, int readIndex, int* index, uint16_t* nextSeq);

  bool IsCreated() const { return created_.load(std::memory_order_acquire); }
  // The ring of a track, or null (for tests and statistics).
  RtpArray* Ring(int trackId);

 private:
  RtpArray rings_[RTSP_MAX_TRACKS];
  int trackIds_[RTSP_MAX_TRACKS] = {};  // taken from the track records at creation
  int count_ = 0;
  std::atomic<bool> created_{false};
};
