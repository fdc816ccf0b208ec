// CRC-32C (Castagnoli), with the processor's crc32 instruction where there
// is one and a table otherwise. Crc32c(Crc32c(0, a), b) == Crc32c(0, a + b).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velko {
namespace media {

uint32_t Crc32c(uint32_t crc, const void* data, size_t size);
// The same without the crc32 instruction (what Crc32c falls back to).
uint32_t Crc32cPortable(uint32_t crc, const void* data, size_t size);
// The CRC of a followed by b from the CRCs of both and b's length:
// Crc32cCombine(Crc32c(0, a), Crc32c(0, b), size of b) == Crc32c(0, a + b).
// Given the CRCs of a and of a + b, it gives the CRC of b. Costs about
// log2(lengthB) small steps, however long b is.
uint32_t Crc32cCombine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

}  // namespace media
}  // namespace velko
