// Translated code's side of the instruction table: the exception a word raises, entered as the interpreter
// enters it.
#include "core/instruction_outcome.h"

#include "core/interpreter/interp_ops.h"

int cpu_word_outcome(CpuContext* ctx, uint32_t pc, uint32_t word, uint32_t delay_slot) {
  const WordOutcome o = word_outcome(word_row(word), ctx->cop0[COP0_SR]);
  if (o.action != WordAction::Raise) return 0;
  interp::raise_at(ctx, o.code, delay_slot != 0 ? pc - 4 : pc, 0, delay_slot != 0, o.ce);
  return 1;
}
