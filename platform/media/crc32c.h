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

}  // namespace media
}  // namespace velko
