// Guest-controlled GPU command codes with no defined effect. The console consumes such a word and goes on,
// so the GPU does the same: each code is logged the first time it appears and otherwise ignored. The
// "PSX_GPU_STRICT" switch (read once; on when set, non-empty and not beginning with '0') keeps the halt
// of the original design for hunting bad command streams.
#include <cstdio>
#include <cstdlib>

#include "core/fatal_halt.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_diag.h"
#include "platform/env_switch.h"

namespace {
uint8_t g_logged[512];
uint64_t g_ignored = 0;
}  // namespace

bool gpu_strict() {
  static const bool on = env_set_not_zero("PSX_GPU_STRICT");
  return on;
}

void gpu_bad_command(const char* message, uint32_t code_slot) {
  if (gpu_strict()) fatal_halt(message);
  ++g_ignored;
  uint8_t& logged = g_logged[code_slot % 512];
  if (logged) return;
  logged = 1;
  std::fprintf(stderr, "corvaline: %s ignored\n", message);
}

uint64_t gpu_ignored_command_count() { return g_ignored; }
