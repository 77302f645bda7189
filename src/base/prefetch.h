// Loads a record into the cache ahead of its use, for loops that visit records in an order of
// their own (a sort's) rather than where they lie in memory.
#pragma once

#include <cstddef>

namespace zeph {

/// How many places ahead of its use a record is asked for.
inline constexpr size_t kPrefetchAhead = 8;

/// Starts loading the cache lines of `record` (its first 128 bytes) without waiting for them.
template <class T>
inline void prefetchRecord(const T& record) {
  const char* p = reinterpret_cast<const char*>(&record);
  __builtin_prefetch(p);
  if constexpr (sizeof(T) > 64) __builtin_prefetch(p + 64);
}

}  // namespace zeph
