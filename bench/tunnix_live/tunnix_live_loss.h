// What the loss table of tunnix_live_bench judges: whether a picture the
// client got was decoded from a whole reference chain (the references of
// the clip's frames: camsim_clip_references).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace live_loss {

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
