#include "G711.h"

namespace {

// A-law: the 13-bit magnitude (segment and mantissa, bits inverted at even
// positions by the XOR 0x55) scaled to 16 bits; bit 7 set means positive.
inline int16_t AlawSample(uint8_t code) {
  const int v = code ^ 0x55;
  int t = (v & 0x0F) << 4;
  const int segment = (v >> 4) & 7;
  if (segment == 0) {
    t += 8;
  } else {
    t = (t + 0x108) << (segment - 1);
  }
  return static_cast<int16_t>((v & 0x80) ? t : -t);
}

// mu-law: the biased 14-bit magnitude scaled to 16 bits, bias 132 removed;
// the code word is stored inverted, bit 7 of the inverted word means negative.
inline int16_t UlawSample(uint8_t code) {
  const int v = static_cast<uint8_t>(~code);
  const int t = (((v & 0x0F) << 3) + 0x84) << ((v >> 4) & 7);
  return static_cast<int16_t>((v & 0x80) ? (0x84 - t) : (t - 0x84));
}

}  // namespace

int32_t AlawToPcm(int16_t* out, const uint8_t* in, int32_t count) {
  if (count < 1 || out == nullptr || in == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) out[i] = AlawSample(in[i]);
  return count * 2;
}

int32_t UlawToPcm(int16_t* out, const uint8_t* in, int32_t count) {
  if (count < 1 || out == nullptr || in == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) out[i] = UlawSample(in[i]);
  return count * 2;
}
