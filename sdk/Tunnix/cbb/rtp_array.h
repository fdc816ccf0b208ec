// Ring of RTP packets behind one track of a stream.
//
// One thread stores (the repair thread), one other thread reads (the stream
// thread). Packets stay in arrival order, one per slot, and are looked up by
// slot index and the sequence number the reader expects; nothing is sorted,
// merged or freed here. The slot storage belongs to the owner.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int32_t kRtpSlotPayload = 1460;
constexpr int32_t kRtpSlotSize = 1476;
constexpr int32_t kRtpArrayMaxSlots = 10000;
constexpr uint32_t kRtpFixedHeader = 12;

// One slot of the ring: a 16-byte head and room for 1,460 payload bytes.
struct RtpSlot {
    uint16_t seq;             // sequence number, host order
    uint16_t payload_len;     // bytes in payload
    uint32_t timestamp;       // RTP timestamp, host order
    uint16_t payload_offset;  // where the payload began in the packet (12 for raw packets)
    uint16_t ext_flag;        // 1 when the packet's X bit was set
    uint16_t ext_profile;     // first 16 bits behind the fixed header when ext_flag is set
    uint16_t reserved;
    uint8_t payload[kRtpSlotPayload];  // everything from packet byte 12 on
};
static_assert(sizeof(RtpSlot) == kRtpSlotSize, "slot size is part of the storage layout");
static_assert(offsetof(RtpSlot, timestamp) == 4 && offsetof(RtpSlot, payload_offset) == 8 &&
                  offsetof(RtpSlot, ext_profile) == 12 && offsetof(RtpSlot, payload) == 16,
              "slot head layout");

// Results of the reference form of GetRtp.
enum : int32_t {
    GETRTP_WAIT_FIRST_PKT = -1,   // nothing to read yet
    GETRTP_STATUS_FAULT = -2,     // bad index
    GETRTP_STATUS_LOST = -3,      // the expected packet is not in the slot
    GETRTP_STATUS_READFAST = -4,  // the reader caught up with the writer
    GETRTP_STATUS_OVERRUN = -5,   // the writer went round the ring past the reader
};
// Results of the copy form of GetRtp.
enum : int32_t {
    GETRTP_ERR_LOST = -2,
    GETRTP_ERR_FAULT = -3,
};

class RtpArray {
public:
    RtpArray() = default;
    RtpArray(const RtpArray&) = delete;
    RtpArray& operator=(const RtpArray&) = delete;
    virtual ~RtpArray();  // releases nothing: the storage is the owner's

    // Borrows count slots of storage (zeroed here); -1 when the array has
    // storage already or the count is out of 1..10,000.
    int32_t Create(RtpSlot* storage, int32_t count);
    // Forgets the storage (before the owner frees it); the array can be created again.
    void Reset();

    // Stores a raw RTP packet as received; the new write index, or -1.
    int32_t SetRtpPkt(uint32_t length, const uint8_t* packet);
    // Stores a slot image built by the caller; the new write index, or -1.
    int32_t SetRtpPkt(const RtpSlot* record);

    // index + 1 round the ring, but never past the write index.
    uint32_t NextIndex(uint32_t index) const;
    // Where a reader without a position starts: 150 slots behind the writer.
    uint32_t ReadBackIndex() const;
    // A ring whose reader is there from the first packet on (the receiving
    // side's frame cache, where the first packet stored begins the first
    // frame passed on): while the ring has not gone round, a reader without a
    // position starts at the oldest packet, whatever the writer stored
    // before it first looked (a first I-frame of many packets, stored at
    // once, is read from its start).
    void SetReadFromOldest(bool on) { from_oldest_ = on; }

    // Reading by packet number. Packet n is the n-th packet stored (from 0);
    // it stays in slot n % Count() until the writer comes round again. A
    // reader that keeps a number tells a ring it has read to the end from
    // one the writer has gone round exactly once more: both leave its slot
    // at the write index. The caller holds a ReadGuard across these calls
    // and for as long as it uses a reference.
    //
    // The oldest packet still stored, and where a reader without a position
    // starts (the oldest packet or 150 packets behind the writer, as above);
    // either is PacketsStored() when nothing is stored.
    uint64_t OldestNumber() const;
    uint64_t StartNumber() const;
    // Packet n's slot, or null when it is not stored (not yet, or no longer).
    const RtpSlot* SlotAt(uint64_t n) const;
    // *slot points at packet n when it holds sequence number seq: 0.
    // GETRTP_STATUS_READFAST when n is not stored yet, GETRTP_STATUS_OVERRUN
    // when the writer overwrote it; GETRTP_STATUS_LOST when it holds another
    // number (*next_seq set to that number when it is newer).
    int32_t GetRtpAt(const RtpSlot** slot, uint64_t n, uint16_t seq, uint16_t* next_seq) const;
    // Steps over a lost or unusable packet: the first packet from n on (n
    // itself stored) with a number newer than seq, or PacketsStored().
    uint64_t SeekNewerAt(uint16_t seq, uint64_t n) const;

    // Copy form by slot index (a stored-slot reader): copies the whole slot
    // into out; takes the ring lock itself.
    int32_t GetRtp(RtpSlot* out, int32_t index, uint16_t seq);

    // Keeps the writer from rewriting any slot while a reader holds slot
    // references or copies from them.
    class ReadGuard {
    public:
        explicit ReadGuard(RtpArray& ring) : lock_(ring.ring_lock_) {}

    private:
        std::lock_guard<std::mutex> lock_;
    };

    int32_t Count() const { return count_; }
    uint32_t WriteIndex() const { return write_index_.load(std::memory_order_acquire); }
    uint64_t PacketsStored() const { return stored_.load(std::memory_order_acquire); }
    bool HasStorage() const { return slots_ != nullptr; }

private:
    int32_t Advance(bool log_wrap);

    RtpSlot* slots_ = nullptr;  // borrowed
    int32_t count_ = 0;
    // Ordering word between writer and reader: a slot is filled completely
    // before the write index moves past it.
    std::atomic<uint32_t> write_index_{0};
    std::atomic<uint64_t> stored_{0};
    bool from_oldest_ = false;
    // Held by a store while it fills its slot and by a reader while it uses
    // slot references; guards slot contents only.
    std::mutex ring_lock_;
};
