// Memory of whole pages taken straight from the system: untouched pages cost
// nothing until they are written, and pages given back are free again (they
// read as zero when next touched). The RTP cache and the data thread's
// output buffer live in it, so that a stream holds only what it uses.
#pragma once

#include <cstddef>
#include <cstdint>

class PageMemory {
 public:
  PageMemory() = default;
  // `bytes` of zeroed memory, or none (data() null) when the system refuses.
  explicit PageMemory(size_t bytes);
  ~PageMemory();
  PageMemory(const PageMemory&) = delete;
  PageMemory& operator=(const PageMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Gives back the whole pages inside [from, to) (parts of a page at either
  // end stay). The memory must be PageMemory's; its bytes read as zero
  // afterwards.
  static void GiveBack(const uint8_t* from, const uint8_t* to);
  // Bytes of [p, p + n) that are resident (whole pages counted).
  static size_t ResidentBytes(const uint8_t* p, size_t n);
  static size_t PageSize();

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};
