#include "RtpCache.h"

#include <algorithm>
#include <cstring>

#include "PageMemory.h"
#include "RtspLog.h"

namespace {

// How often (in slots written) the writer looks whether the ring is larger
// than it has needed since it last looked.
constexpr int kLookEvery = 2048;

}  // namespace

bool RtpSeqLater(uint16_t a, uint16_t s) {
  if (a > s) return true;
  if (a < 10000 && s > 55536) return true;  // a is past the wrap
  if (s == 65535 && a < 55536) return true;
  return false;
}

int RtpArray::Create(uint8_t* slots, int size, bool ownPages) {
  if (slots_ || !slots || size <= 0 || size > RTP_CACHE_SLOTS) return -1;
  RtspDebugOutput("+++++++++++++Create Cache Array, size:%d\n", size);
  slots_ = reinterpret_cast<RtpSlot*>(slots);
  size_ = size;
  const int chunks = size / kChunk;
  chunked_ = ownPages && chunks > kMinChunks;
  if (!chunked_) {
    // Fresh pages are zero already; clearing them would make them resident.
    if (!ownPages) std::memset(slots, 0, static_cast<size_t>(size) * RTP_SLOT_SIZE);
  } else {
    next_.reset(new std::atomic<int>[chunks]);
    for (int i = 0; i < chunks; ++i) next_[i].store(i + 1 < kMinChunks ? i + 1 : 0, std::memory_order_relaxed);
    for (int i = chunks - 1; i >= kMinChunks; --i) freeChunks_.push_back(i);  // the lowest first
    ringChunks_.store(kMinChunks, std::memory_order_relaxed);
  }
  writePos_.store(0, std::memory_order_release);
  return 0;
}

int RtpArray::ReaderLag(int writerChunk) const {
  const int mark = readMark_.load(std::memory_order_acquire);
  if (mark < 0 || mark >= size_) return -1;
  int chunk = mark / kChunk;
  int lag = 0;
  while (chunk != writerChunk && lag <= ringChunks_.load(std::memory_order_relaxed)) {
    chunk = next_[chunk].load(std::memory_order_relaxed);
    ++lag;
  }
  return lag;
}

int RtpArray::WriterNext(int index) {
  if (!chunked_) return index + 1 >= size_ ? 0 : index + 1;
  if ((index + 1) % kChunk != 0) return index + 1;
  // Leaving chunk `from` for the next one.
  const int from = index / kChunk;
  int to = next_[from].load(std::memory_order_relaxed);
  const int mark = readMark_.load(std::memory_order_acquire);
  const int readerChunk = mark >= 0 && mark < size_ ? mark / kChunk : -1;
  int rings = ringChunks_.load(std::memory_order_relaxed);
  const int lag = ReaderLag(from);
  if (lag > lagSeen_) lagSeen_ = lag;
  // Chunks it has long not needed go back, from those the writer would
  // fill next (read long ago), never the reader's.
  while (toGiveBack_ > 0 && rings > kMinChunks && to != readerChunk && readerChunk >= 0) {
    const int after = next_[to].load(std::memory_order_relaxed);
    next_[from].store(after, std::memory_order_release);
    const uint8_t* first = reinterpret_cast<const uint8_t*>(SlotAt(to * kChunk));
    PageMemory::GiveBack(first, first + static_cast<size_t>(kChunk) * RTP_SLOT_SIZE);
    freeChunks_.push_back(to);
    ringChunks_.store(--rings, std::memory_order_relaxed);
    --toGiveBack_;
    to = after;
  }
  // The reader still reads the next chunk: the ring takes another one in
  // between rather than overwrite it (while the region has one).
  if (to == readerChunk && !freeChunks_.empty()) {
    const int added = freeChunks_.back();
    freeChunks_.pop_back();
    next_[added].store(to, std::memory_order_relaxed);
    next_[from].store(added, std::memory_order_release);
    ringChunks_.store(++rings, std::memory_order_relaxed);
    toGiveBack_ = 0;
    to = added;
  }
  return to * kChunk;
}

int RtpArray::Put(const RtpPacket* packet) {
  if (!slots_ || !packet) return -1;
  if (packet->length == 0) return -1;
  if (static_cast<int>(packet->headerLength) + packet->length > RTP_MAX_DATAGRAM) return -1;
  const int pieces = (packet->length + RTP_MAX_PAYLOAD - 1) / RTP_MAX_PAYLOAD;
  if (pieces >= size_) return -1;  // would overwrite its own first slot
  int pos = writePos_.load(std::memory_order_relaxed);
  const uint8_t* payload = packet->data + packet->headerLength;
  int left = packet->length;
  for (int i = 0; i < pieces; ++i) {
    RtpSlot* slot = SlotAt(pos);
    const int piece = left < RTP_MAX_PAYLOAD ? left : RTP_MAX_PAYLOAD;
    slot->seq = packet->seq;
    slot->length = static_cast<uint16_t>(piece);
    slot->timestamp = packet->timestamp;
    slot->headerLength = packet->headerLength;
    slot->more = i == 0 ? static_cast<uint16_t>(pieces - 1) : RTP_CONTINUATION;
    std::memcpy(slot->payload, payload, static_cast<size_t>(piece));
    payload += piece;
    left -= piece;
    if (chunked_) {
      const uint64_t n = slotsWritten_.load(std::memory_order_relaxed);
      recent_[n % kRecent].store(pos, std::memory_order_relaxed);
      slotsWritten_.store(n + 1, std::memory_order_release);
    }
    pos = WriterNext(pos);
  }
  bytes_.fetch_add(packet->length, std::memory_order_relaxed);
  packets_.fetch_add(1, std::memory_order_release);
  // The reader sees the packet only now, with all its slots.
  writePos_.store(pos, std::memory_order_release);
  if (chunked_ && (slotsSinceLook_ += pieces) >= kLookEvery) {
    // Larger than it needed since the last look (with a chunk to spare on
    // either side): half of the excess goes back, chunk by chunk as the
    // writer comes to them.
    slotsSinceLook_ = 0;
    const int needed = std::max(kMinChunks, lagSeen_ + 2);
    const int excess = ringChunks_.load(std::memory_order_relaxed) - needed;
    toGiveBack_ = excess > 0 ? (excess + 1) / 2 : 0;
    lagSeen_ = 0;
  }
  return pos;
}

int RtpArray::NextIndex(int index) const {
  if (index == WritePos()) return index;  // reading never passes the writer
  return size_ > 0 ? Next(index) : 0;
}

int RtpArray::ReadStart() const {
  if (!chunked_) {
    if (PacketsStored() <= static_cast<uint64_t>(RTP_LATE_START) || size_ <= RTP_LATE_START) return 0;
    int start = WritePos() - RTP_LATE_START;
    if (start < 0) start += size_;
    return start;
  }
  // The ring is no longer one run of slots: the writer keeps where its
  // latest slots went.
  const uint64_t n = slotsWritten_.load(std::memory_order_acquire);
  if (PacketsStored() <= static_cast<uint64_t>(RTP_LATE_START) || n <= static_cast<uint64_t>(RTP_LATE_START)) {
    return 0;
  }
  return recent_[(n - RTP_LATE_START) % kRecent].load(std::memory_order_relaxed);
}

int RtpArray::GetRtp(RtpSlot* out, int readIndex, uint16_t seq) {
  if (!slots_ || readIndex < -1 || readIndex >= size_) {
    RtspDebugOutput("******************GetRtp failed!!!!  GETRTP_ERR_FAULT\n");
    return GETRTP_ERR_FAULT;
  }
  const int writePos = WritePos();
  if (readIndex == -1) {
    int start = ReadStart();
    // Not in the middle of a long packet's slots.
    while (start != writePos && SlotAt(start)->more == RTP_CONTINUATION) start = Next(start);
    if (start == writePos) return GETRTP_NOTHING_YET;
    std::memcpy(out, SlotAt(start), sizeof(RtpSlot));
    return start;
  }
  int index = readIndex;
  int compared = 0;
  while (index != writePos) {
    if (SlotAt(index)->seq == seq && SlotAt(index)->more != RTP_CONTINUATION) {
      // Copy the slot whole, then check it again: the writer may have come
      // round and replaced it meanwhile.
      std::memcpy(out, SlotAt(index), sizeof(RtpSlot));
      if (out->seq == seq && out->more != RTP_CONTINUATION) return index;
    }
    if (++compared >= RTP_READ_WINDOW) {
      // The reader counts what it gives up (AddLost).
      RtspDebugOutput("******************GetRtp failed!!!!  GETRTP_ERR_LOST\n");
      return GETRTP_ERR_LOST;
    }
    index = Next(index);
  }
  return compared == 0 ? GETRTP_NOTHING_NEW : GETRTP_NOT_YET;
}

int RtpArray::SkipLost(uint16_t seq, int readIndex, int* index, uint16_t* nextSeq) const {
  if (!slots_ || readIndex < 0 || readIndex >= size_) return -1;
  const int writePos = WritePos();
  if (readIndex == writePos) return -2;
  *nextSeq = static_cast<uint16_t>(seq + 1);
  int i = readIndex;
  while (i != writePos && !RtpSeqLater(SlotAt(i)->seq, seq)) i = Next(i);
  *index = i;
  return 0;
}

RtpGapScan RtpArray::ScanGap(int readIndex, uint16_t seq) const {
  RtpGapScan scan;
  if (!slots_ || readIndex < 0 || readIndex >= size_) return scan;
  const int writePos = WritePos();
  scan.end = writePos;
  uint16_t nearest = 0xFFFF;
  for (int i = readIndex; i != writePos; i = Next(i)) {
    const RtpSlot* slot = SlotAt(i);
    if (slot->more == RTP_CONTINUATION) continue;
    const uint16_t ahead = static_cast<uint16_t>(slot->seq - seq);
    const uint16_t behind = static_cast<uint16_t>(seq - slot->seq);
    if (ahead == 0) continue;
    if (ahead <= RTP_SEQ_AHEAD) {
      scan.ahead = true;
      if (ahead < nearest) {
        nearest = ahead;
        scan.nearestAhead = slot->seq;
      }
    } else if (behind > RTP_SEQ_BEHIND && !scan.restart) {
      scan.restart = true;
      scan.restartSeq = slot->seq;
    }
  }
  return scan;
}

bool RtpArray::CopyPayload(int index, const RtpSlot& head, std::vector<uint8_t>* out) const {
  out->insert(out->end(), head.payload, head.payload + head.length);
  int at_slot = index;
  for (int i = 1; i <= head.more; ++i) {
    at_slot = Next(at_slot);
    const RtpSlot* slot = SlotAt(at_slot);
    const uint16_t seq = slot->seq, length = slot->length, more = slot->more;
    if (seq != head.seq || more != RTP_CONTINUATION || length == 0 || length > RTP_MAX_PAYLOAD) return false;
    const size_t at = out->size();
    out->resize(at + length);
    std::memcpy(out->data() + at, slot->payload, length);
    // Checked again after the copy: the writer may have come round.
    if (slot->seq != head.seq || slot->more != RTP_CONTINUATION) return false;
  }
  return true;
}

int RtpArray::NextReadIndex(int readIndex, int foundIndex, uint16_t oldSeq, uint16_t newSeq) const {
  (void)newSeq;
  if (!slots_ || readIndex < 0 || readIndex >= size_) return foundIndex;
  for (int i = readIndex; i != foundIndex; i = Next(i)) {
    if (RtpSeqLater(SlotAt(i)->seq, oldSeq)) return i;  // arrived early, not read yet
  }
  return foundIndex;
}

int CacheHandler::Create(RtspTrack* const tracks[], int count, uint8_t* buffer, bool ownPages) {
  if (count < 1 || count > RTSP_MAX_TRACKS || !tracks || !buffer) return -1;
  const int perRing = RTP_CACHE_SLOTS / count;
  for (int i = 0; i < count; ++i) {
    trackIds_[i] = tracks[i] ? tracks[i]->id : -1;
    rings_[i].Create(buffer + static_cast<size_t>(i) * perRing * RTP_SLOT_SIZE, perRing, ownPages);
  }
  count_ = count;
  created_.store(true, std::memory_order_release);
  return 0;
}

RtpArray* CacheHandler::Ring(int trackId) {
  if (!IsCreated()) return nullptr;
  for (int i = 0; i < count_; ++i) {
    if (trackIds_[i] == trackId) return &rings_[i];
  }
  return nullptr;
}

int CacheHandler::Put(int trackId, const RtpPacket* packet) {
  RtpArray* ring = Ring(trackId);
  if (!ring || !packet) return -1;
  return ring->Put(packet);
}

int CacheHandler::GetRtp(int trackId, RtpSlot* out, int readIndex, uint16_t seq) {
  RtpArray* ring = Ring(trackId);
  if (!ring || !out) return GETRTP_ERR_FAULT;
  return ring->GetRtp(out, readIndex, seq);
}

int CacheHandler::NextIndex(int trackId, int index) {
  RtpArray* ring = Ring(trackId);
  return ring ? ring->NextIndex(index) : -1;
}

int CacheHandler::NextReadIndex(int trackId, int readIndex, int foundIndex, uint16_t oldSeq,
                                uint16_t newSeq) {
  RtpArray* ring = Ring(trackId);
  return ring ? ring->NextReadIndex(readIndex, foundIndex, oldSeq, newSeq) : -1;
}

int CacheHandler::SkipLost(int trackId, uint16_t seq, int readIndex, int* index, uint16_t* nextSeq) {
  RtpArray* ring = Ring(trackId);
  if (!ring || !index || !nextSeq) return -1;
  return ring->SkipLost(seq, readIndex, index, nextSeq);
}
