#include "crc32c.h"

#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace velko {
namespace media {
namespace {

struct Table {
  uint32_t t[256];
  Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
      t[i] = c;
    }
  }
};

uint32_t SoftCrc(uint32_t crc, const uint8_t* p, size_t n) {
  static const Table table;
  while (n--) crc = table.t[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t HardCrc(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n--) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}

bool HaveHardCrc() {
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}
#endif

constexpr uint32_t kPoly = 0x82F63B78u;  // reflected

// a * b modulo the polynomial (bit 31 is x^0).
uint32_t MulModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, k = 0..63.
struct Powers {
  uint32_t p[64];
  Powers() {
    uint32_t v = 1u << 30;  // x^1
    for (uint32_t& e : p) {
      e = v;
      v = MulModP(v, v);
    }
  }
};

}  // namespace

uint32_t Crc32cCombine(uint32_t crcA, uint32_t crcB, uint64_t lengthB) {
  static const Powers powers;
  // crcA times x^(8 * lengthB): shifting a past lengthB bytes.
  uint32_t shift = 1u << 31;  // x^0
  for (unsigned k = 3; lengthB != 0 && k < 64; lengthB >>= 1, ++k)
    if (lengthB & 1) shift = MulModP(powers.p[k], shift);
  return MulModP(shift, crcA) ^ crcB;
}

uint32_t Crc32c(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  crc = ~crc;
#if defined(__x86_64__)
  if (HaveHardCrc()) return ~HardCrc(crc, p, size);
#endif
  return ~SoftCrc(crc, p, size);
}

uint32_t Crc32cPortable(uint32_t crc, const void* data, size_t size) {
  return ~SoftCrc(~crc, static_cast<const uint8_t*>(data), size);
}

}  // namespace media
}  // namespace velko
