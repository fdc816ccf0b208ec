// What the loss table of tunnix_live_bench judges: which frame of the clip
// each picture refers to, and whether a picture the client got was decoded
// from a whole reference chain.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace live_loss {

// The reference of each access unit of a clip that plays round and round,
// read from its slices' NAL header bytes as a camera's encoder writes them:
// an IDR slice refers to nothing (-1); a reference slice (0x61) right after
// a non-reference one (0x01) is a key P-frame and refers to the last I-frame
// before it; any other slice refers to the frame before it. Access units
// without a slice get -2.
inline std::vector<int> clip_references(const std::vector<std::vector<uint8_t>>& access_units) {
    const int n = int(access_units.size());
    std::vector<int> slice_hdr(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const auto& au = access_units[size_t(i)];
        for (size_t k = 0; k + 4 < au.size(); ++k) {
            if (au[k] != 0 || au[k + 1] != 0 || au[k + 2] != 1) continue;
            const int type = au[k + 3] & 0x1F;
            if (type == 1 || type == 5) {
                slice_hdr[size_t(i)] = au[k + 3];
                break;
            }
        }
    }
    std::vector<int> ref(size_t(n), -2);
    for (int i = 0; i < n; ++i) {
        const int h = slice_hdr[size_t(i)];
        if (h < 0) continue;
        if ((h & 0x1F) == 5) {
            ref[size_t(i)] = -1;
            continue;
        }
        const int prev = (i + n - 1) % n;
        if (h == 0x61 && slice_hdr[size_t(prev)] == 0x01) {
            int at = prev;
            for (int steps = 0; steps < n && (slice_hdr[size_t(at)] & 0x1F) != 5; ++steps) at = (at + n - 1) % n;
            ref[size_t(i)] = at;
            continue;
        }
        ref[size_t(i)] = prev;
    }
    return ref;
}

// Follows one stream's pictures in the order they come. A picture is whole
// when its frame refers to nothing or its reference frame came whole
// before it; any other is broken (decoded from a frame whose reference was
// lost). Frames are numbered by the camera's clock: frame n plays access
// unit n mod the clip's length.
class ChainJudge {
public:
    explicit ChainJudge(std::vector<int> references) : ref_(std::move(references)) {}

    // A picture of frame n came; true when it is whole.
    bool Picture(uint64_t n) {
        const int len = int(ref_.size());
        if (len == 0) return false;
        const int r = ref_[size_t(n % uint64_t(len))];
        bool ok = r == -1;
        if (r >= 0) {
            // The referred frame's number: the nearest one before n that
            // plays access unit r.
            const uint64_t back = uint64_t((int(n % uint64_t(len)) - r + len) % len);
            const uint64_t want = back == 0 ? n - uint64_t(len) : n - back;
            ok = back <= n && Whole(want);
        }
        Note(n, ok);
        return ok;
    }

private:
    bool Whole(uint64_t n) const {
        for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
            if (it->first == n) return it->second;
        return false;
    }
    void Note(uint64_t n, bool ok) {
        seen_.push_back({n, ok});
        while (seen_.size() > 4 * ref_.size() + 8) seen_.pop_front();
    }

    std::vector<int> ref_;
    std::deque<std::pair<uint64_t, bool>> seen_;
};

}  // namespace live_loss
