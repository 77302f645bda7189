// Fewer and cheaper page faults for large buffers.
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <thread>

namespace zeph {
namespace {

// The whole pages of `align` bytes inside [data, data + bytes), or an empty range.
void InnerPages(const void* data, size_t bytes, uintptr_t align, uintptr_t* begin,
                uintptr_t* end) {
  auto start = reinterpret_cast<uintptr_t>(data);
  *begin = (start + align - 1) & ~(align - 1);
  *end = (start + bytes) & ~(align - 1);
  if (*end < *begin) *end = *begin;
}

}  // namespace

void adviseHugePages(const void* data, size_t bytes) {
  if (bytes < kHugePageWorthy) return;
  uintptr_t begin, end;
  InnerPages(data, bytes, uintptr_t{2} << 20, &begin, &end);
  // Advice only: where huge pages are off or the range is refused, the buffer works as before.
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prefaultInBackground(const void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  if (bytes < kHugePageWorthy) return;
  uintptr_t begin, end;
  InnerPages(data, bytes, 4096, &begin, &end);
  if (end == begin) return;
  try {
    // Populating writes no byte; on a range that was freed meanwhile it faults in memory the
    // heap still holds, or fails harmlessly where the heap gave it back.
    std::thread([begin, end] {
      madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the pages fault in as they are written.
  }
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace zeph
