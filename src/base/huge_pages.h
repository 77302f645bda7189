// Fewer page faults for large buffers.
#pragma once

#include <cstddef>
#include <string>

namespace zeph {

/// Buffers at least this large are worth backing with huge pages.
constexpr size_t kHugePageWorthy = 4u << 20;

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages,
/// so that filling the range costs a few page faults instead of one per 4 KiB. Does nothing for
/// ranges under kHugePageWorthy or where the kernel declines; never fails.
void adviseHugePages(const void* data, size_t bytes);

/// The same for the whole capacity of `buffer`.
inline void adviseHugePages(std::string* buffer) {
  adviseHugePages(buffer->data(), buffer->capacity());
}

}  // namespace zeph
