// Guarded guest memory for mods.
#include "mods/mod_memory.h"

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/mod_ram.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"

namespace {

// Gives mods reads, stores and allocation in guest memory, with tighter rules while an observer
// hook runs in own-view mode. In that state reads go through the bus peek, stores are dropped and
// allocations return 0; otherwise calls pass on to the bus or the mod RAM arena. The decisions
// rest on the shared mod_hook_state and mod_own_view_mode, and stores follow the wider rule of
// mod_store_refused.
bool observer_sandboxed() { return mod_hook_state.observer_depth > 0 && mod_own_view_mode; }

}  // namespace

uint32_t mod_peek32(uint32_t address) {
  uint32_t word = 0;
  return bus_peek32(address & ~3u, &word) ? word : 0;
}
// Bit 1 of the address picks the upper or lower half of the aligned word; bit 0 is ignored.
uint32_t mod_peek16(uint32_t address) { return (mod_peek32(address) >> ((address & 2u) ? 16 : 0)) & 0xFFFFu; }
uint32_t mod_peek8(uint32_t address) { return (mod_peek32(address) >> (8 * (address & 3u))) & 0xFFu; }

uint32_t mod_read8(uint32_t address) { return observer_sandboxed() ? mod_peek8(address) : bus_read8(address); }
uint32_t mod_read16(uint32_t address) { return observer_sandboxed() ? mod_peek16(address) : bus_read16(address); }
uint32_t mod_read32(uint32_t address) { return observer_sandboxed() ? mod_peek32(address) : bus_read32(address); }

bool mod_store_refused() {
  // Inside an observer the view mode alone decides; outside one the current mod must also have
  // host_output set.
  if (mod_hook_state.observer_depth > 0) return mod_own_view_mode;
  return mod_own_view_mode && mod_hook_state.current_mod != nullptr && mod_hook_state.current_mod->host_output;
}

void mod_write8(uint32_t address, uint32_t value) {
  if (!mod_store_refused()) bus_host_write8(address, value);
}
void mod_write16(uint32_t address, uint32_t value) {
  if (!mod_store_refused()) bus_host_write16(address, value);
}
void mod_write32(uint32_t address, uint32_t value) {
  if (!mod_store_refused()) bus_host_write32(address, value);
}
void mod_write32_code(uint32_t address, uint32_t value) {
  if (mod_store_refused()) return;
  bus_host_write32(address, value);
  // The mark takes the address without its segment bits: 0x80010000 becomes 0x00010000.
  code_dirty_mark(address & 0x1FFFFFFFu, 4);
}

uint32_t mod_alloc_exp(uint32_t length, uint32_t alignment) {
  if (observer_sandboxed()) return 0;
  return mod_ram_alloc_exp(length, alignment);
}
uint32_t mod_alloc_high(uint32_t length, uint32_t alignment) {
  if (observer_sandboxed()) return 0;
  return mod_ram_alloc_high(length, alignment);
}
