// Fewer page faults for large buffers.
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace zeph {

void adviseHugePages(const void* data, size_t bytes) {
  if (bytes < kHugePageWorthy) return;
  constexpr uintptr_t kHuge = 2u << 20;
  auto begin = reinterpret_cast<uintptr_t>(data);
  uintptr_t end = begin + bytes;
  begin = (begin + kHuge - 1) & ~(kHuge - 1);
  end &= ~(kHuge - 1);
  // Advice only: where huge pages are off or the range is refused, the buffer works as before.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace zeph
