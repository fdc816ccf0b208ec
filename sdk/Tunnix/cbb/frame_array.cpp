/*
 * A lock-guarded cache of frames: one byte ring holds each frame's bytes contiguously, and a ring
 * of slots records each frame's sequence number, length, timestamp and byte range [first, last].
 * Input copies a frame in at write_pos_, or at 0 when it would run past the end, and first drops
 * the oldest unread slots whose bytes it would overwrite. Read hands out the oldest unread frame
 * at top_. With video on, any lost frame breaks the chain, and Read then skips frames until one
 * holding a key unit. Create must succeed before Input or Read store anything.
 */
#include "frame_array.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cbb_log.h"

int32_t FrameArray::Create(uint32_t slots, uint32_t data_size) {
    std::lock_guard<std::mutex> lock(lock_);
    // A second Create is refused until Free has emptied data_.
    if (!data_.empty() || slots > kFrameArrayMaxSlots || slots < 2 || data_size == 0) return -1;
    try {
        slots_.assign(slots, FrameSlot{});
        data_.assign(data_size, 0);
    } catch (const std::bad_alloc&) {
        slots_.clear();
        data_.clear();
        return -1;
    }
    write_pos_ = top_ = bottom_ = unread_ = 0;
    cut_ = false;
    last_seq_in_ = last_seq_read_ = 0;
    written_ = read_ = bytes_written_ = 0;
    cbb::debug_out("+++++++++++++Create Cache Array, size:%d\n", int(slots));
    return 0;
}

void FrameArray::Free() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<FrameSlot>().swap(slots_);
    std::vector<uint8_t>().swap(data_);
    write_pos_ = top_ = bottom_ = unread_ = 0;
}

void FrameArray::DropTop() {
    // Callers hold lock_ and have unread_ > 0; the slot's bytes are simply abandoned.
    top_ = (top_ + 1) % uint32_t(slots_.size());
    --unread_;
}

void FrameArray::SetVideo(bool on) {
    std::lock_guard<std::mutex> lock(lock_);
    video_ = on;
}

uint64_t FrameArray::FramesLeftOut() const {
    std::lock_guard<std::mutex> lock(lock_);
    return left_out_;
}

// Scans for 00 00 01 start codes and takes the low five bits of the next byte as the H.264 unit
// type. For example, 00 00 01 67 gives type 7, so key is true and the scan goes on, and 00 00 01
// 65 gives type 5, setting *idr and stopping.
bool FrameArray::HoldsKeyUnit(const uint8_t* p, uint32_t len, bool* idr) {
    bool key = false;
    *idr = false;
    for (uint32_t i = 0; i + 3 < len; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        const uint8_t t = p[i + 3] & 0x1F;
        if (t == 5) *idr = true;
        key = key || t == 5 || t == 7 || t == 8;
        // Slice data follows a slice's header: the units of interest come first.
        if (t >= 1 && t <= 5) break;
    }
    return key;
}

bool FrameArray::StartsKey(const FrameSlot& s) const {
    bool idr = false;
    return HoldsKeyUnit(&data_[s.first], s.length, &idr);
}

int32_t FrameArray::Input(const NativeFrame& frame) {
    std::lock_guard<std::mutex> lock(lock_);
    const uint32_t len = frame.length;
    if (slots_.empty() || len == 0 || !frame.data) return -1;
    const uint32_t size = uint32_t(data_.size());
    // A frame larger than the largest frame or the whole data ring cannot be kept.
    if (len > kNativeFrameMax || len > size) {
        cbb::log(2, "frame[%u] of %u bytes is larger than the %u bytes a frame may have, dropped\n", frame.seq, len,
                 std::min(kNativeFrameMax, size));
        cut_ = true;
        if (video_ && !chain_broken_) {
            chain_broken_ = true;
            cbb::log(2, "frames after frame[%u] are left out until a key picture\n", frame.seq);
        }
        return -1;
    }

    // For example, with size 1000, write_pos_ 900 and len 200, 1100 > 1000, so start is 0, end is
    // 199 and the frame is wrapped.
    const uint32_t start = write_pos_ + len <= size ? write_pos_ : 0;
    const uint32_t end = start + len - 1;
    const bool wrapped = start != write_pos_;  // the tail from write_pos_ on is abandoned
    const uint32_t n = uint32_t(slots_.size());
    while (unread_ > 0) {
        const FrameSlot& t = slots_[top_];
        bool overlaps = t.first <= end && t.last >= start;
        // Unread frames in the abandoned tail are dropped as well.
        if (wrapped && t.last >= write_pos_) overlaps = true;
        // Every slot holds an unread frame: the oldest gives way.
        if (unread_ == n) overlaps = true;
        if (!overlaps) break;
        cbb::console(
            "input native frame, move top, write_total[%llu]read_total[%llu]topindex[%d]bottomindex[%d]seq[%u]len[%d]"
            "read_bg[%d]read_ed[%d]chk_bg[%d]chk_ed[%d]bufsize[%d]\n",
            (unsigned long long)written_, (unsigned long long)read_, int(top_), int(bottom_), frame.seq, int(len),
            int(t.first), int(t.last), int(start), int(end), int(size));
        DropTop();
        // A frame pushed out before it was read: the pictures after it lose their reference.
        cut_ = true;
        if (video_) chain_broken_ = true;
    }

    FrameSlot& slot = slots_[bottom_];
    slot.seq = frame.seq;
    slot.length = len;
    slot.timestamp = frame.timestamp;
    slot.first = start;
    slot.last = end;
    slot.reserved[0] = slot.reserved[1] = 0;
    std::memcpy(&data_[start], frame.data, len);
    // A frame ending exactly at the ring's end sends the next write back to 0.
    write_pos_ = start + len == size ? 0 : start + len;

    // No loss is reported for the first frame (last_seq_in_ 0) or when the previous number is at
    // the top of the 32-bit range.
    if (frame.seq != last_seq_in_ + 1 && last_seq_in_ != 0 && last_seq_in_ < 0xFFFFFFFEu)
        cbb::console("input native frame, lost frame!, last_seq:%u, seq no:%u\n", last_seq_in_, frame.seq);
    last_seq_in_ = frame.seq;

    ++written_;
    bytes_written_ += len;
    bottom_ = (bottom_ + 1) % n;
    ++unread_;
    // This returns the new bottom_ index, not a count, so a stored frame can yield 0.
    return int32_t(bottom_);
}

int32_t FrameArray::Read(FrameSlot* slot, uint32_t* length, uint8_t* buffer, uint32_t capacity) {
    std::lock_guard<std::mutex> lock(lock_);
    // After a broken chain, frames up to the next key picture are left out.
    while (unread_ > 0 && chain_broken_) {
        bool idr = false;
        const FrameSlot& t = slots_[top_];
        // A frame with parameter sets but no IDR is delivered, yet chain_broken_ stays set, so
        // skipping resumes on the next Read.
        if (HoldsKeyUnit(&data_[t.first], t.length, &idr)) {
            if (idr) chain_broken_ = false;
            break;
        }
        ++left_out_;
        cut_ = true;
        DropTop();
    }
    // -4 means nothing is unread. -2 means the top frame was too large for the reader and has been
    // dropped.
    if (unread_ == 0) return -4;
    const FrameSlot s = slots_[top_];
    if (!buffer || s.length > capacity) {
        cbb::log(2, "frame[%u] of %u bytes does not fit the reader's %u bytes, dropped\n", s.seq, s.length, capacity);
        DropTop();
        cut_ = true;
        if (video_) chain_broken_ = true;
        return -2;
    }
    if (slot) {
        *slot = s;
        // reserved[0] = 1 tells the reader that frames were dropped or cut since its last
        // successful read.
        slot->reserved[0] = cut_ ? 1 : 0;
    }
    cut_ = false;
    if (length) *length = s.length;
    std::memcpy(buffer, &data_[s.first], s.length);
    ++read_;
    last_seq_read_ = s.seq;
    DropTop();
    return int32_t(s.length);
}

uint64_t FrameArray::FramesWritten() const {
    std::lock_guard<std::mutex> lock(lock_);
    return written_;
}
uint64_t FrameArray::FramesRead() const {
    std::lock_guard<std::mutex> lock(lock_);
    return read_;
}
uint32_t FrameArray::Unread() const {
    std::lock_guard<std::mutex> lock(lock_);
    return unread_;
}
