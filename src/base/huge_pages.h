// Fewer and cheaper page faults for large buffers.
#pragma once

#include <cstddef>
#include <string>

namespace zeph {

/// Buffers at least this large are worth the measures below.
constexpr size_t kHugePageWorthy = 4u << 20;

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages,
/// so that filling the range costs a few page faults instead of one per 4 KiB. Does nothing for
/// ranges under kHugePageWorthy or where the kernel declines; never fails.
void adviseHugePages(const void* data, size_t bytes);

/// The same for the whole capacity of `buffer`.
inline void adviseHugePages(std::string* buffer) {
  adviseHugePages(buffer->data(), buffer->capacity());
}

/// Has a helper thread fault in the pages of [data, data + bytes) now, so that the caller's first
/// writes find them in place: the zeroing of fresh memory then runs beside the caller's work.
/// The contents are never touched, so the caller may write to the range meanwhile, and the range
/// may be freed before the helper is done. Does nothing for ranges under kHugePageWorthy or where
/// the kernel cannot prefault; never fails.
void prefaultInBackground(const void* data, size_t bytes);

}  // namespace zeph
