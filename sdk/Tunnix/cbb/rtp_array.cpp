#include "rtp_array.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "cbb_log.h"

namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Whether number s is newer than seq; wrap is recognised only by fixed windows.
bool newer_than(uint16_t s, uint16_t seq) {
    if (seq == 65535) return s < 55536;
    if (seq > 55536) return s > seq || s < 10000;
    return s > seq;
}

constexpr uint32_t kReadBack = 150;

}  // namespace

RtpArray::~RtpArray() = default;

int32_t RtpArray::Create(RtpSlot* storage, int32_t count) {
    if (slots_ || count > kRtpArrayMaxSlots || count < 1 || !storage) return -1;
    std::memset(static_cast<void*>(storage), 0, size_t(count) * sizeof(RtpSlot));
    count_ = count;
    slots_ = storage;
    cbb::debug_out("+++++++++++++Create Cache Array, size:%d\n", count);
    return 0;
}

void RtpArray::Reset() {
    std::lock_guard<std::mutex> lock(ring_lock_);
    slots_ = nullptr;
    count_ = 0;
    write_index_.store(0, std::memory_order_release);
    stored_.store(0, std::memory_order_release);
}

int32_t RtpArray::Advance(bool log_wrap) {
    uint32_t next = write_index_.load(std::memory_order_relaxed) + 1;
    if (next >= uint32_t(count_)) {
        next = 0;
        if (log_wrap) cbb::log(3, "bottom index reset to 0!!!!!![%d]\n", count_);
    }
    stored_.fetch_add(1, std::memory_order_relaxed);
    write_index_.store(next, std::memory_order_release);
    return int32_t(next);
}

int32_t RtpArray::SetRtpPkt(uint32_t length, const uint8_t* packet) {
    if (!slots_ || length <= kRtpFixedHeader || length > uint32_t(kRtpSlotPayload) || !packet) {
        cbb::log(2, "!!!SetRtpPkt failed.invalid input param!!!\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(ring_lock_);
    RtpSlot& slot = slots_[write_index_.load(std::memory_order_relaxed)];
    slot.seq = be16(packet + 2);
    slot.timestamp = be32(packet + 4);
    slot.payload_len = uint16_t(length - kRtpFixedHeader);
    slot.payload_offset = uint16_t(kRtpFixedHeader);
    slot.ext_flag = (packet[0] >> 4) & 1;
    // The profile word needs two bytes behind the fixed header; a shorter
    // packet keeps profile 0, which no reader accepts as an extension.
    slot.ext_profile = slot.ext_flag && length >= kRtpFixedHeader + 2 ? be16(packet + kRtpFixedHeader) : 0;
    slot.reserved = 0;
    std::memcpy(slot.payload, packet + kRtpFixedHeader, length - kRtpFixedHeader);
    return Advance(true);
}

int32_t RtpArray::SetRtpPkt(const RtpSlot* record) {
    if (!slots_ || !record || record->payload_len < 1 || record->payload_len > kRtpSlotPayload ||
        uint32_t(record->payload_offset) + record->payload_len > uint32_t(kRtpSlotPayload))
        return -1;
    std::lock_guard<std::mutex> lock(ring_lock_);
    RtpSlot& slot = slots_[write_index_.load(std::memory_order_relaxed)];
    slot.seq = record->seq;
    slot.payload_len = record->payload_len;
    slot.timestamp = record->timestamp;
    slot.payload_offset = record->payload_offset;
    slot.ext_flag = record->ext_flag;
    slot.ext_profile = record->ext_profile;
    slot.reserved = 0;
    std::memcpy(slot.payload, record->payload + record->payload_offset, record->payload_len);
    return Advance(false);
}

uint32_t RtpArray::NextIndex(uint32_t index) const {
    if (index == WriteIndex() || count_ <= 0) return index;
    return (index + 1) % uint32_t(count_);
}

uint32_t RtpArray::ReadBackIndex() const {
    const uint32_t write = WriteIndex();
    if (PacketsStored() < kReadBack + 1 || count_ < int32_t(kReadBack + 1)) return 0;
    return (write + uint32_t(count_) - kReadBack) % uint32_t(count_);
}

uint64_t RtpArray::OldestNumber() const {
    const uint64_t stored = PacketsStored();
    return stored > uint64_t(count_) ? stored - uint64_t(count_) : 0;
}

uint64_t RtpArray::StartNumber() const {
    const uint64_t stored = PacketsStored();
    const uint64_t oldest = OldestNumber();
    if ((from_oldest_ && stored < uint64_t(count_)) || stored < kReadBack + 1) return oldest;
    return std::max(oldest, stored - kReadBack);
}

const RtpSlot* RtpArray::SlotAt(uint64_t n) const {
    if (!slots_ || n >= PacketsStored() || n < OldestNumber()) return nullptr;
    return &slots_[n % uint32_t(count_)];
}

int32_t RtpArray::GetRtpAt(const RtpSlot** slot, uint64_t n, uint16_t seq, uint16_t* next_seq) const {
    if (!slots_) return GETRTP_STATUS_FAULT;
    if (n >= PacketsStored()) return GETRTP_STATUS_READFAST;
    if (n < OldestNumber()) return GETRTP_STATUS_OVERRUN;
    const uint32_t index = uint32_t(n % uint32_t(count_));
    const RtpSlot& s = slots_[index];
    if (s.seq == seq) {
        *slot = &s;
        return 0;
    }
    if (s.seq > seq) {
        if (next_seq) *next_seq = s.seq;
        return GETRTP_STATUS_LOST;
    }
    const uint32_t write = WriteIndex();
    cbb::log(3, "cricle here.index1[%d]bgIndex[%d]index1seq[%d]seq2seek[%d]bottomIndex[%d]bottomseq[%d]\n", int(index),
             int(index), s.seq, seq, int32_t(write), slots_[write].seq);
    if (seq - s.seq > 10000 && next_seq) *next_seq = s.seq;
    return GETRTP_STATUS_LOST;
}

uint64_t RtpArray::SeekNewerAt(uint16_t seq, uint64_t n) const {
    const uint64_t stored = PacketsStored();
    if (!slots_) return stored;
    n = std::max(n, OldestNumber());
    while (n < stored && !newer_than(slots_[n % uint32_t(count_)].seq, seq)) ++n;
    return n;
}

int32_t RtpArray::GetRtp(RtpSlot* out, int32_t index, uint16_t seq) {
    if (index < -1 || index >= count_ || !out) {
        cbb::debug_out("******************GetRtp failed!!!!  GETRTP_ERR_FAULT\n");
        return GETRTP_ERR_FAULT;
    }
    std::lock_guard<std::mutex> lock(ring_lock_);
    const uint32_t write = WriteIndex();
    if (index == -1) {
        const uint32_t start = ReadBackIndex();
        if (start == write) return GETRTP_WAIT_FIRST_PKT;
        std::memcpy(static_cast<void*>(out), &slots_[start], sizeof(RtpSlot));
        return int32_t((start + 1) % uint32_t(count_));
    }
    for (int32_t step = 0; step < 3; ++step) {
        const uint32_t i = (uint32_t(index) + uint32_t(step)) % uint32_t(count_);
        if (i == write) return step == 0 ? GETRTP_STATUS_READFAST : GETRTP_WAIT_FIRST_PKT;
        if (slots_[i].seq != seq) continue;
        std::memcpy(static_cast<void*>(out), &slots_[i], sizeof(RtpSlot));
        if (step == 0) return int32_t((i + 1) % uint32_t(count_));
        cbb::console("current index:%d, get data at index:%d, still read the current index next time\n", index,
                     int32_t(i));
        return index;
    }
    cbb::debug_out("******************GetRtp failed!!!!  GETRTP_ERR_LOST\n");
    return GETRTP_ERR_LOST;
}
