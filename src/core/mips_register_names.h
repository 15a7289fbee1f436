// The conventional names of the MIPS general registers, as diagnostics print them.
#pragma once

#include <cstdint>

// The name of general register n (0..31): "zero", "at", "v0", ... "ra".
constexpr const char* mips_register_name(uint32_t n) {
  constexpr const char* kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                      "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                      "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  return kNames[n & 31u];
}
