#include "PageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

size_t PageMemory::PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

PageMemory::PageMemory(size_t bytes) {
  if (bytes == 0) return;
  const size_t page = PageSize();
  const size_t mapped = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<uint8_t*>(p);
  size_ = bytes;
  mapped_ = mapped;
}

PageMemory::~PageMemory() {
  if (data_ != nullptr) munmap(data_, mapped_);
}

void PageMemory::GiveBack(const uint8_t* from, const uint8_t* to) {
  const uintptr_t page = PageSize();
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  const uintptr_t hi = reinterpret_cast<uintptr_t>(to) / page * page;
  if (hi <= lo) return;
  madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

size_t PageMemory::ResidentBytes(const uint8_t* p, size_t n) {
  if (p == nullptr || n == 0) return 0;
  const uintptr_t page = PageSize();
  const uintptr_t lo = reinterpret_cast<uintptr_t>(p) / page * page;
  const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + n + page - 1) / page * page;
  std::vector<unsigned char> vec((hi - lo) / page);
  if (mincore(reinterpret_cast<void*>(lo), hi - lo, vec.data()) != 0) return 0;
  size_t resident = 0;
  for (unsigned char v : vec) resident += (v & 1) ? page : 0;
  return resident;
}
