// Zero-filled memory straight from the system, for large tables and rings that start empty: private anonymous
// pages, backed only as they are first written and not charged against the commit limit, so a table that
// nothing uses costs nothing. Made once at first use, never on a per-access path.
#pragma once

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>

// `bytes` of zeros, page aligned; null when the system refuses, with its errno value in `*error`.
inline void* zero_pages_map(size_t bytes, int* error = nullptr) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p != MAP_FAILED) return p;
  if (error != nullptr) *error = errno;
  return nullptr;
}

// Gives back a mapping of zero_pages_map with the size it was made with; null does nothing.
inline void zero_pages_unmap(void* pages, size_t bytes) {
  if (pages != nullptr) ::munmap(pages, bytes);
}
