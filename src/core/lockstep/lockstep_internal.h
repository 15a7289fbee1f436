// What the lockstep recorder, its verifiers and its reports share inside the core.
#pragma once

#include <cstdint>

#include "core/lockstep.h"

namespace lockstep_detail {

// The verifiers' own recording and replay: the same as the public calls without the guard against a
// verifier that is armed or recording (the verifiers are that verifier).
bool begin_recording();
// The guest pc reported with a mismatch latched by the next accesses.
void set_step_pc(uint32_t pc);
// The recorder's part of lockstep_note_irq.
void note_irq_recording();
// A verifier owns the log (armed function, or a block being recorded).
bool verifier_busy();

struct Window {
  uint32_t first, last;
  bool on, record_only;
};
extern Window block_window, func_window;

}  // namespace lockstep_detail
