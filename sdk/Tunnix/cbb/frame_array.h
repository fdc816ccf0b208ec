// Ring of native frames that a producer hands in (the device role's
// streams): a slot table plus a byte ring for the frame data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// A camera may hand in each NAL unit as a frame: a 1080p I-frame cut into
// packet-sized slices is hundreds of them, so a video table is sized by its
// data ring's bytes, up to this many slots (32 bytes each).
constexpr uint32_t kFrameArrayMaxSlots = 32768;
// An audio track's table (its frames come at a steady 25 a second or so).
constexpr uint32_t kFrameArrayAudioSlots = 500;
// The largest frame Input takes: any I-frame of a 4K camera (a 1440p one at
// 35 Mbit/s makes them up to about 2.8 MB) whole.
constexpr uint32_t kNativeFrameMax = 4u << 20;
// The least data ring of an audio track (its frames are small).
constexpr uint32_t kNativeAudioRingMin = 524288;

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

    // A table of slots (2 to kFrameArrayMaxSlots) and a data ring of dataSize bytes; -1 when
    // created already, the counts are out of range or memory is short.
    int32_t Create(uint32_t slots, uint32_t data_size);
    void Free();
    bool Created() const { return !data_.empty(); }
    // The ring holds H.264 video: a frame that is refused or pushed out
    // unread breaks the chain of references, and the frames after it are
    // left out until one with an IDR slice (or the parameter sets before
    // it): no picture goes out that refers to a picture that did not.
    void SetVideo(bool on);
    // Frames left out for a broken chain.
    uint64_t FramesLeftOut() const;

    // Frames that were not read (refused, pushed out unread, left out for a
    // broken chain): the next frame Read gives has reserved[0] set to 1, so
    // that the sender can tell its peers that the stream was cut there (a
    // picture already begun may be short of its later units).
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
    // A video frame that starts a key picture: it holds an IDR slice, an SPS or a PPS.
    bool StartsKey(const FrameSlot& s) const;
    static bool HoldsKeyUnit(const uint8_t* p, uint32_t len, bool* idr);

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
    bool video_ = false;
    bool chain_broken_ = false;  // leave frames out until a key picture
    bool cut_ = false;           // frames were lost since the last read
    uint64_t left_out_ = 0;
};
