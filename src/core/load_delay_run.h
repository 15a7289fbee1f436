// The description of a run of load-delay steps that the general form of generated code takes together: the
// translator works it out from the run's register masks (tools/translate/fast_form.cpp) and writes it as a
// constant array; the runtime reads it (guest/generated_steps.cpp) without working anything out again. Both
// sides use these forms. The run's instructions touch neither the load-delay state nor the clock in their work
// (possibly ending with one whose own work comes after its step anyway: a store, a transfer with its slot).
// The array, 32-bit words:
// - RUN_N: the number of steps n (1 to RUN_MAX);
// - RUN_ALL and RUN_K0-RUN_K3: the registers the run reads (r0 left out) and, per register, the index of the
//   first instruction reading it as four bit planes over register numbers;
// - RUN_RALL and RUN_R0-RUN_R3: the same for the run after its first instruction;
// - from RUN_MASKS on: the n instructions' register masks.
#pragma once

#include <cstdint>

namespace gen {

constexpr uint32_t RUN_MAX = 16;
enum RunField : uint32_t {
  RUN_N = 0,
  RUN_ALL = 1,
  RUN_K0 = 2,
  RUN_RALL = 6,
  RUN_R0 = 7,
  RUN_MASKS = 11,
};

// The registers read from instruction `from` on and the first reader's index as four bit planes.
constexpr void run_readers(const uint32_t* masks, uint32_t n, uint32_t from, uint32_t* all_and_planes) {
  uint32_t all = 0, plane[4] = {0, 0, 0, 0};
  for (uint32_t i = n; i-- > from;) {
    const uint32_t m = masks[i] & ~1u;
    const uint32_t k = i - from;
    for (uint32_t b = 0; b < 4; ++b) plane[b] = (plane[b] & ~m) | (((k >> b) & 1u) != 0 ? m : 0u);
    all |= m;
  }
  all_and_planes[0] = all;
  for (uint32_t b = 0; b < 4; ++b) all_and_planes[1 + b] = plane[b];
}

// Fills `run` (RUN_MASKS + n words) with the description of the n masks (n from 1 to RUN_MAX).
constexpr void run_describe(const uint32_t* masks, uint32_t n, uint32_t* run) {
  run[RUN_N] = n;
  run_readers(masks, n, 0, run + RUN_ALL);
  run_readers(masks, n, 1, run + RUN_RALL);
  for (uint32_t i = 0; i < n; ++i) run[RUN_MASKS + i] = masks[i];
}

}  // namespace gen
