#include "RtpCache.h"

#include <algorithm>
#include <cstring>

#include "PageMemory.h"
#include "RtspLog.h"

namespace {

// How often the writer looks for pages to give back, and how much it gives
// back at least at once (fewer, larger calls).
constexpr int kGiveBackEvery = 32;
constexpr size_t kGiveBackAtLeast = 64 * 1024;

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
  // Fresh pages are zero already; clearing them would make them resident.
  if (!ownPages) std::memset(slots, 0, static_cast<size_t>(size) * RTP_SLOT_SIZE);
  slots_ = reinterpret_cast<RtpSlot*>(slots);
  size_ = size;
  ownPages_ = ownPages;
  const uintptr_t page = PageMemory::PageSize();
  givenBackTo_ = (reinterpret_cast<uintptr_t>(slots) + page - 1) / page * page;
  writePos_.store(0, std::memory_order_release);
  return 0;
}

void RtpArray::GiveBackRead() {
  const int mark = readMark_.load(std::memory_order_acquire);
  if (mark < 0 || mark >= size_) return;  // no reader yet: it may start anywhere in the last packets
  const uintptr_t page = PageMemory::PageSize();
  const uintptr_t base = reinterpret_cast<uintptr_t>(slots_);
  const uintptr_t lo = (base + page - 1) / page * page;  // pages wholly inside this ring
  const uintptr_t hi = (base + static_cast<uintptr_t>(size_) * RTP_SLOT_SIZE) / page * page;
  if (hi <= lo) return;
  uintptr_t target = (base + static_cast<uintptr_t>(mark) * RTP_SLOT_SIZE) / page * page;
  target = std::min(std::max(target, lo), hi);
  const uintptr_t from = givenBackTo_;
  if (from == target) return;
  // The slots from `from` up to the mark have been read, unless the writer
  // has come round into them (it overran the reader): then they hold
  // packets not read yet, and nothing is given back now.
  const int fromSlot = static_cast<int>((from - base) / RTP_SLOT_SIZE);
  const int w = writePos_.load(std::memory_order_relaxed);
  const bool writerInside = fromSlot <= mark ? (w >= fromSlot && w < mark) : (w >= fromSlot || w < mark);
  if (writerInside) return;
  const size_t span = from < target ? target - from : (hi - from) + (target - lo);
  if (span < kGiveBackAtLeast) return;
  auto at = [](uintptr_t a) { return reinterpret_cast<const uint8_t*>(a); };
  if (from < target) {
    PageMemory::GiveBack(at(from), at(target));
  } else {
    PageMemory::GiveBack(at(from), at(hi));
    PageMemory::GiveBack(at(lo), at(target));
  }
  givenBackTo_ = target;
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
    pos = pos + 1 >= size_ ? 0 : pos + 1;
  }
  bytes_.fetch_add(packet->length, std::memory_order_relaxed);
  packets_.fetch_add(1, std::memory_order_release);
  // The reader sees the packet only now, with all its slots.
  writePos_.store(pos, std::memory_order_release);
  if (ownPages_ && ++putsSinceGiveBack_ >= kGiveBackEvery) {
    putsSinceGiveBack_ = 0;
    GiveBackRead();
  }
  return pos;
}

int RtpArray::NextIndex(int index) const {
  if (index == WritePos()) return index;  // reading never passes the writer
  return size_ > 0 ? (index + 1) % size_ : 0;
}

int RtpArray::ReadStart() const {
  if (PacketsStored() <= static_cast<uint64_t>(RTP_LATE_START) || size_ <= RTP_LATE_START) return 0;
  int start = WritePos() - RTP_LATE_START;
  if (start < 0) start += size_;
  return start;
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
    while (start != writePos && SlotAt(start)->more == RTP_CONTINUATION) start = (start + 1) % size_;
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
    index = (index + 1) % size_;
  }
  return compared == 0 ? GETRTP_NOTHING_NEW : GETRTP_NOT_YET;
}

int RtpArray::SkipLost(uint16_t seq, int readIndex, int* index, uint16_t* nextSeq) const {
  if (!slots_ || readIndex < 0 || readIndex >= size_) return -1;
  const int writePos = WritePos();
  if (readIndex == writePos) return -2;
  *nextSeq = static_cast<uint16_t>(seq + 1);
  int i = readIndex;
  while (i != writePos && !RtpSeqLater(SlotAt(i)->seq, seq)) i = (i + 1) % size_;
  *index = i;
  return 0;
}

RtpGapScan RtpArray::ScanGap(int readIndex, uint16_t seq) const {
  RtpGapScan scan;
  if (!slots_ || readIndex < 0 || readIndex >= size_) return scan;
  const int writePos = WritePos();
  scan.end = writePos;
  uint16_t nearest = 0xFFFF;
  for (int i = readIndex; i != writePos; i = (i + 1) % size_) {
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
  for (int i = 1; i <= head.more; ++i) {
    const RtpSlot* slot = SlotAt((index + i) % size_);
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
  for (int i = readIndex; i != foundIndex; i = (i + 1) % size_) {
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
