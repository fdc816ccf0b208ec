#include "H264Units.h"

#include <algorithm>

H264Content ScanH264(const uint8_t* data, uint32_t size) {
  H264Content c;
  if (data == nullptr) return c;
  for (uint32_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const int type = data[i + 3] & 0x1F;
    c.annexB = true;
    if (type == 7) c.sps = true;
    if (type >= 1 && type <= 5) {
      // Slices end an access unit's headers; the rest is slice data.
      c.picture = true;
      c.idr = type == 5;
      return c;
    }
    i += 2;
  }
  return c;
}

namespace {

// The bits of a NAL unit's payload, emulation prevention bytes removed.
// Reading past the end sets failed() and gives zeros.
class BitReader {
 public:
  BitReader(const uint8_t* nal, uint32_t size, uint32_t limit) {
    // Skip the header byte; only the first `limit` bytes of payload matter.
    int zeros = 0;
    for (uint32_t i = 1; i < size && bytes_.size() < limit; ++i) {
      const uint8_t b = nal[i];
      if (zeros >= 2 && b == 3) {
        zeros = 0;
        continue;
      }
      zeros = b == 0 ? zeros + 1 : 0;
      bytes_.push_back(b);
    }
  }
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int lead = 0;
    while (Bit() == 0) {
      if (failed_ || ++lead > 31) {
        failed_ = true;
        return 0;
      }
    }
    if (lead == 0) return 0;
    return static_cast<uint32_t>((uint64_t(1) << lead) - 1 + U(lead));
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  bool failed() const { return failed_; }

 private:
  uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      failed_ = true;
      return 0;
    }
    const uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return b;
  }
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

void SkipScalingList(BitReader* r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r->failed(); ++j) {
    if (next != 0) next = (last + r->Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool HighProfile(int p) {
  switch (p) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool ParseH264Sps(const uint8_t* nal, uint32_t size, H264Sps* sps) {
  if (nal == nullptr || size < 4 || (nal[0] & 0x1F) != 7) return false;
  BitReader r(nal, size, 4096);
  H264Sps s;
  s.profile = static_cast<int>(r.U(8));
  r.U(16);  // constraint flags, level
  const uint32_t id = r.Ue();
  if (id > 31) return false;
  s.id = static_cast<int>(id);
  if (HighProfile(s.profile)) {
    const uint32_t chroma = r.Ue();
    if (chroma > 3) return false;
    s.chromaFormat = static_cast<int>(chroma);
    if (chroma == 3) s.separateColourPlane = r.U(1) != 0;
    if (r.Ue() > 6 || r.Ue() > 6) return false;  // bit depths
    r.U(1);
    if (r.U(1)) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
        if (r.U(1)) SkipScalingList(&r, i < 6 ? 16 : 64);
    }
  }
  const uint32_t frameNumBits = r.Ue();
  if (frameNumBits > 12) return false;
  s.log2MaxFrameNum = static_cast<int>(frameNumBits) + 4;
  const uint32_t pocType = r.Ue();
  if (pocType > 2) return false;
  s.pocType = static_cast<int>(pocType);
  if (pocType == 0) {
    const uint32_t lsbBits = r.Ue();
    if (lsbBits > 12) return false;
    s.log2MaxPocLsb = static_cast<int>(lsbBits) + 4;
  } else if (pocType == 1) {
    s.deltaPicOrderAlwaysZero = r.U(1) != 0;
    s.offsetForNonRefPic = r.Se();
    s.offsetForTopToBottomField = r.Se();
    const uint32_t n = r.Ue();
    if (n > 255) return false;
    for (uint32_t i = 0; i < n && !r.failed(); ++i) s.offsetForRefFrame.push_back(r.Se());
  }
  const uint32_t refs = r.Ue();
  if (refs > 16) return false;
  s.maxNumRefFrames = static_cast<int>(refs);
  r.U(1);   // gaps in frame_num allowed
  r.Ue();   // width in macroblocks
  r.Ue();   // height in map units
  s.frameMbsOnly = r.U(1) != 0;
  if (r.failed()) return false;
  *sps = s;
  return true;
}

int H264SliceType(const uint8_t* nal, uint32_t size) {
  if (nal == nullptr || size < 2) return -1;
  const int type = nal[0] & 0x1F;
  if (type != 1 && type != 5) return -1;
  BitReader r(nal, size, 16);
  r.Ue();  // first_mb_in_slice
  const uint32_t sliceType = r.Ue();
  if (r.failed() || sliceType > 9) return -1;
  return static_cast<int>(sliceType);
}

bool ParseH264Pps(const uint8_t* nal, uint32_t size, H264Pps* pps) {
  if (nal == nullptr || size < 2 || (nal[0] & 0x1F) != 8) return false;
  BitReader r(nal, size, 64);
  H264Pps p;
  const uint32_t id = r.Ue();
  const uint32_t spsId = r.Ue();
  if (id > 255 || spsId > 31) return false;
  p.id = static_cast<int>(id);
  p.spsId = static_cast<int>(spsId);
  r.U(1);  // entropy coding mode
  p.bottomFieldPicOrderInFramePresent = r.U(1) != 0;
  if (r.failed()) return false;
  *pps = p;
  return true;
}

bool ParseH264SliceHeader(const uint8_t* nal, uint32_t size, const std::vector<H264Pps>& ppsById,
                          const std::vector<bool>& havePps, const std::vector<H264Sps>& spsById,
                          const std::vector<bool>& haveSps, H264SliceHeader* slice) {
  if (nal == nullptr || size < 2) return false;
  const int type = nal[0] & 0x1F;
  if (type != 1 && type != 5) return false;
  BitReader r(nal, size, 64);
  H264SliceHeader h;
  h.nalRefIdc = (nal[0] >> 5) & 3;
  h.idr = type == 5;
  h.firstMb = r.Ue();
  const uint32_t sliceType = r.Ue();
  const uint32_t ppsId = r.Ue();
  if (r.failed() || sliceType > 9 || ppsId >= ppsById.size() || ppsId >= havePps.size() || !havePps[ppsId])
    return false;
  h.sliceType = static_cast<int>(sliceType);
  h.ppsId = static_cast<int>(ppsId);
  const H264Pps& pps = ppsById[ppsId];
  if (pps.spsId < 0 || static_cast<size_t>(pps.spsId) >= spsById.size() ||
      static_cast<size_t>(pps.spsId) >= haveSps.size() || !haveSps[pps.spsId])
    return false;
  const H264Sps& sps = spsById[pps.spsId];
  if (sps.separateColourPlane) r.U(2);
  h.frameNum = static_cast<int>(r.U(sps.log2MaxFrameNum));
  if (!sps.frameMbsOnly) {
    h.field = r.U(1) != 0;
    if (h.field) h.bottom = r.U(1) != 0;
  }
  if (h.idr) h.idrPicId = static_cast<int>(r.Ue());
  if (sps.pocType == 0) {
    h.pocLsb = static_cast<int>(r.U(sps.log2MaxPocLsb));
    if (pps.bottomFieldPicOrderInFramePresent && !h.field) h.deltaPocBottom = r.Se();
  } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
    h.deltaPoc[0] = r.Se();
    if (pps.bottomFieldPicOrderInFramePresent && !h.field) h.deltaPoc[1] = r.Se();
  }
  if (r.failed()) return false;
  *slice = h;
  return true;
}

int64_t H264PocCounter::Next(const H264Sps& sps, const H264SliceHeader& h) {
  const int64_t maxFrameNum = int64_t(1) << sps.log2MaxFrameNum;
  int64_t top = 0, bottom = 0;
  if (sps.pocType == 0) {
    if (h.idr || !started_) {
      prevPocMsb_ = 0;
      prevPocLsb_ = 0;
    }
    const int64_t maxLsb = int64_t(1) << sps.log2MaxPocLsb;
    int64_t msb = prevPocMsb_;
    if (h.pocLsb < prevPocLsb_ && prevPocLsb_ - h.pocLsb >= maxLsb / 2) {
      msb = prevPocMsb_ + maxLsb;
    } else if (h.pocLsb > prevPocLsb_ && h.pocLsb - prevPocLsb_ > maxLsb / 2) {
      msb = prevPocMsb_ - maxLsb;
    }
    top = msb + h.pocLsb;
    bottom = h.field ? top : top + h.deltaPocBottom;
    if (h.nalRefIdc != 0) {
      prevPocMsb_ = msb;
      prevPocLsb_ = h.pocLsb;
    }
  } else {
    int64_t frameNumOffset = 0;
    if (h.idr || !started_) {
      frameNumOffset = 0;
    } else if (prevFrameNum_ > h.frameNum) {
      frameNumOffset = prevFrameNumOffset_ + maxFrameNum;
    } else {
      frameNumOffset = prevFrameNumOffset_;
    }
    if (sps.pocType == 1) {
      const int64_t cycle = static_cast<int64_t>(sps.offsetForRefFrame.size());
      int64_t absFrameNum = cycle != 0 ? frameNumOffset + h.frameNum : 0;
      if (h.nalRefIdc == 0 && absFrameNum > 0) --absFrameNum;
      int64_t expected = 0;
      if (absFrameNum > 0) {
        int64_t perCycle = 0;
        for (int32_t o : sps.offsetForRefFrame) perCycle += o;
        const int64_t cycles = (absFrameNum - 1) / cycle;
        const int64_t inCycle = (absFrameNum - 1) % cycle;
        expected = cycles * perCycle;
        for (int64_t i = 0; i <= inCycle; ++i) expected += sps.offsetForRefFrame[static_cast<size_t>(i)];
      }
      if (h.nalRefIdc == 0) expected += sps.offsetForNonRefPic;
      if (!h.field) {
        top = expected + h.deltaPoc[0];
        bottom = top + sps.offsetForTopToBottomField + h.deltaPoc[1];
      } else if (!h.bottom) {
        top = bottom = expected + h.deltaPoc[0];
      } else {
        top = bottom = expected + sps.offsetForTopToBottomField + h.deltaPoc[0];
      }
    } else {
      int64_t poc = 0;
      if (!h.idr) poc = 2 * (frameNumOffset + h.frameNum) - (h.nalRefIdc == 0 ? 1 : 0);
      top = bottom = poc;
    }
    prevFrameNumOffset_ = frameNumOffset;
    prevFrameNum_ = h.frameNum;
  }
  started_ = true;
  return std::min(top, bottom);
}
