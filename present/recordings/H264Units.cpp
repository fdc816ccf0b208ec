#include "H264Units.h"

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
