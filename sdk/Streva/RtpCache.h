// The RTP cache of one stream: one ring of fixed packet slots per selected
// track. The receive thread writes, the data thread reads; the ring has one
// writer and one reader and no lock.
//
// A ring over memory of its own pages (PageMemory) holds only what the
// stream needs: it is a circle of a few chunks of its region (the same
// pages, used again and again), and takes another chunk whenever the writer
// would come round into the chunk the reader is still reading (a unit in
// flight that is longer than the circle, a reader that falls behind), up to
// the whole region; chunks it has long not needed go back to the system. So
// the loss wait and the largest unit stay those of the whole cache, while a
// stream keeps about what it has not read yet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // untouched): they are not cleared here, and the ring is a circle of
  // chunks of the region that grows while the reader needs more (up to the
  // whole region) and gives chunks back when it has long needed fewer.
  // Otherwise the ring is the whole region, as one circle.
  int Create(uint8_t* slots, int size, bool ownPages = false);
  int Put(const RtpPacket* packet);
  // The reader: reading resumes at slot `index`, and nothing before it is
  // read again (the writer does not come round into its chunk; it takes
  // another chunk first).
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

  // Slots of the region (the most the ring can grow to).
  int Size() const { return size_; }
  // Slots the ring holds now (the writer's circle).
  int RingSlots() const { return chunked_ ? ringChunks_.load(std::memory_order_relaxed) * kChunk : size_; }
  int WritePos() const { return writePos_.load(std::memory_order_acquire); }
  uint64_t PacketsStored() const { return packets_.load(std::memory_order_acquire); }
  uint64_t BytesStored() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t PacketsLost() const { return lost_.load(std::memory_order_relaxed); }

  // Slots per chunk, and the chunks a ring of its own pages starts with (and
  // keeps at least).
  static constexpr int kChunk = 50;
  static constexpr int kMinChunks = 4;

 private:
  RtpSlot* SlotAt(int index) const { return slots_ + index; }
  // The slot after `index` in the ring's order.
  int Next(int index) const {
    if (!chunked_) return index + 1 >= size_ ? 0 : index + 1;
    if ((index + 1) % kChunk != 0) return index + 1;
    return next_[index / kChunk].load(std::memory_order_acquire) * kChunk;
  }
  // The writer: the slot after `index`, where it leaves a chunk taking
  // another chunk into the ring (the reader's chunk comes next) or giving
  // back chunks it has long not needed.
  int WriterNext(int index);
  // The writer: chunks from the reader's chunk to the writer's, or -1 when
  // the reader has not started.
  int ReaderLag(int writerChunk) const;

  int size_ = 0;
  bool chunked_ = false;
  // Written by the reader (MarkRead), read by the writer.
  std::atomic<int> readMark_{-1};
  // Chunked rings: the chunk after each chunk in the ring (written by the
  // writer before it publishes a position beyond it, read by the reader).
  std::unique_ptr<std::atomic<int>[]> next_;
  std::atomic<int> ringChunks_{0};
  // The writer's alone: chunks of the region not in the ring, the largest
  // lag seen since the last look at the ring's size, slots written since,
  // and chunks still to give back.
  std::vector<int> freeChunks_;
  int lagSeen_ = 0;
  int slotsSinceLook_ = 0;
  int toGiveBack_ = 0;
  // Chunked rings: the positions of the latest slots written, where a late
  // reader starts (RTP_LATE_START behind the writer).
  static constexpr int kRecent = 128;
  std::atomic<int> recent_[kRecent] = {};
  std::atomic<uint64_t> slotsWritten_{0};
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
