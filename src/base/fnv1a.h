// FNV-1a hashes (32- and 64-bit) with the offset basis as a parameter: callers that fold their own data
// pass the published basis or one of ours.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t FNV1A32_BASIS = 0x811C9DC5u;
constexpr uint32_t FNV1A32_PRIME = 0x01000193u;
constexpr uint64_t FNV1A64_BASIS = 0xCBF29CE484222325ull;
constexpr uint64_t FNV1A64_PRIME = 0x00000100000001B3ull;
// Our 64-bit basis: every hash of runtime state (VRAM, the GPU state, mod RAM, frames, overlay captures, the
// debug port's fingerprints) starts here, so two of them over the same bytes agree.
constexpr uint64_t FNV1A64_STATE_BASIS = 0x14650FB0739D0383ull;

// One unit (a whole value, not its bytes) folded into a 64-bit hash, for keys built from a record's fields.
constexpr uint64_t fnv1a64_absorb(uint64_t hash, uint64_t unit) { return (hash ^ unit) * FNV1A64_PRIME; }

inline uint32_t fnv1a32(const void* data, size_t size, uint32_t basis = FNV1A32_BASIS) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t h = basis;
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= FNV1A32_PRIME;
  }
  return h;
}

inline uint64_t fnv1a64(const void* data, size_t size, uint64_t basis = FNV1A64_BASIS) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t h = basis;
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= FNV1A64_PRIME;
  }
  return h;
}
