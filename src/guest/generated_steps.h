// What the out-of-line part of generated code works with besides the calls generated code makes (those are in
// guest/generated_support.h): the replay of a run's precision-geometry hooks, one instruction at a time.
#pragma once

#include <cstdint>

namespace gen {

// One register-only instruction of a run's hook replay on the registers `r`: its result (written to `r`), and
// the hook's operands as generated code passes them (shifts by an immediate: rt and the amount; variable
// shifts: rt and rs; other register forms: rs and rt; immediates: rs and the immediate as used; LUI: 0 and 0).
uint32_t alu_hook_operands(uint32_t* r, uint32_t word, uint32_t& a, uint32_t& b);

}  // namespace gen
