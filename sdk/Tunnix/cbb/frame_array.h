// Ring of native frames that a producer hands in (the device role's
// streams): a slot table plus a byte ring for the frame data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

constexpr uint32_t kFrameArrayMaxSlots = 500;
constexpr uint32_t kNativeFrameMax = 524288;

// What the producer hands in. The first 24 bytes double as the head of an
// audio message to peers.
struct NativeFrame {
    uint32_t seq;           // frame sequence number
    uint32_t length;        // bytes at data
    uint64_t timestamp;     // microseconds
    uint32_t spare[2];      // not used by the cache (audio: a millisecond stamp in spare[0])
    const uint8_t* data;
};
static_assert(offsetof(NativeFrame, timestamp) == 8 && offsetof(NativeFrame, spare) == 16 &&
                  offsetof(NativeFrame, data) == 24,
              "native frame head layout");

// One slot of the table, as handed to the reader (32 bytes).
struct FrameSlot {
    uint32_t seq;
    uint32_t length;
    uint64_t timestamp;
    uint32_t first;  // first byte of the frame in the data ring
    uint32_t last;   // last byte of the frame in the data ring
    uint32_t reserved[2];
};
static_assert(sizeof(FrameSlot) == 32, "frame slot is 32 bytes");

class FrameArray {
public:
    FrameArray() = default;
    FrameArray(const FrameArray&) = delete;
    FrameArray& operator=(const FrameArray&) = delete;

    // A table of slots (2 to 500) and a data ring of dataSize bytes; -1 when
    // created already, the counts are out of range or memory is short.
    int32_t Create(uint32_t slots, uint32_t data_size);
    void Free();
    bool Created() const { return !data_.empty(); }

    // Stores a frame, pushing out the oldest unread frames that it
    // overwrites; the new bottom index, or -1.
    int32_t Input(const NativeFrame& frame);
    // Takes the oldest unread frame: its length, -4 when nothing is unread,
    // -2 when it does not fit into capacity (the frame is dropped).
    int32_t Read(FrameSlot* slot, uint32_t* length, uint8_t* buffer, uint32_t capacity);

    uint32_t SlotCount() const { return uint32_t(slots_.size()); }
    uint32_t DataSize() const { return uint32_t(data_.size()); }
    uint64_t FramesWritten() const;
    uint64_t FramesRead() const;
    uint32_t Unread() const;

private:
    void DropTop();

    // Guards every member below; Input and Read hold it while they copy
    // frame bytes, so a frame is never rewritten while it is read out.
    mutable std::mutex lock_;
    std::vector<FrameSlot> slots_;
    std::vector<uint8_t> data_;
    uint32_t write_pos_ = 0;
    uint32_t top_ = 0;     // oldest unread frame
    uint32_t bottom_ = 0;  // next slot to fill
    uint32_t unread_ = 0;
    uint32_t last_seq_in_ = 0;
    uint32_t last_seq_read_ = 0;
    uint64_t written_ = 0;
    uint64_t read_ = 0;
    uint64_t bytes_written_ = 0;
};
