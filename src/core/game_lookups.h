// The questions the dispatcher asks the game unit about a guest address. The generated game unit (or, in
// programs that link none, the stand-in) defines them; the generated-code contract (guest/game_tables.h)
// includes this header, so the unit and the runtime share one declaration.
#pragma once

#include <cstdint>

struct CpuContext;

bool game_image_contains(uint32_t address);
bool game_is_entry(uint32_t address);
bool game_entry_intact(uint32_t address);
bool game_entry_intact_handoff(uint32_t address);
int game_dispatch_static(CpuContext* ctx, uint32_t address);
// The identity of the translated code (a hash of what the translator emitted and of its version), which save
// states carry so that a state of other code is refused.
uint32_t game_codegen_hash();
