/*
 * Forwards the game-unit queries to a replaceable table of function pointers; with no table, or a
 * null pointer for that query, the answer is false or 0.
 */
#include "guest/game_unit.h"

namespace {
const GameUnitStandIn* g_stand_in = nullptr;
}  // namespace

// Keeps the pointer, not a copy, so the table must stay alive while installed; null uninstalls it.
void game_unit_set_stand_in(const GameUnitStandIn* stand_in) { g_stand_in = stand_in; }

bool game_image_contains(uint32_t a) { return g_stand_in && g_stand_in->image_contains && g_stand_in->image_contains(a); }
bool game_is_entry(uint32_t a) { return g_stand_in && g_stand_in->is_entry && g_stand_in->is_entry(a); }
bool game_entry_intact(uint32_t a) { return g_stand_in && g_stand_in->entry_intact && g_stand_in->entry_intact(a); }
bool game_entry_intact_handoff(uint32_t a) {
  return g_stand_in && g_stand_in->entry_intact_handoff && g_stand_in->entry_intact_handoff(a);
}
int game_dispatch_static(CpuContext* ctx, uint32_t a) {
  return (g_stand_in && g_stand_in->dispatch_static) ? g_stand_in->dispatch_static(ctx, a) : 0;
}

// A fixed identity: programs without a translated unit all run the same (interpreted) code.
uint32_t game_codegen_hash() { return 0x57A4D1E5u; }
