// The mod runtime as the execution core, the GPU and generated code see it: the published hook counts and the
// entry points behind them (one inline count test each while no hook is registered), the current-mod context
// and its saved form, the launch trigger's flag, the per-vertical-blank callbacks and the GPU's two region
// queries. The tests read data kept here; the calls behind them go through slots that the mods' start-up fills
// (mods_install_faces). With nothing filled no hook runs, no trigger fires, no callback runs and no region
// answers. Generated code includes this header, so it stays slim.
#pragma once

#include <cstdint>

struct CpuContext;
namespace CorvalineV4 {
struct ModPlanPlugin;
}
// One plugin of the active plan that takes part in the run.
using LoadedMod = CorvalineV4::ModPlanPlugin;

// ---- hook tables: published counts, tested inline before any call in ----
// Records in the function-entry and instruction-site tables; dispatch records plus game filters.
inline uint32_t mod_fn_entry_hooks_active = 0;
inline uint32_t mod_site_hooks_active = 0;
inline uint32_t mod_dispatch_hooks_active = 0;

// Moves whenever a hook table changes, so that what was decided over the tables (native code left to the
// interpreter where a site hook or a dispatch target lies in it) is decided again.
inline uint32_t mod_hook_tables_generation = 0;

// True while a function entry can still trigger the plan's RAM patches (runtime ready, trigger not handled);
// the mod runtime's state keeps it current.
inline bool mod_trigger_pending = false;
// True while at least one mod memory region exists: the GPU asks the region queries only then.
inline uint32_t mod_region_count = 0;

struct ModHooks {
  // The table searches behind the entry points below.
  int (*function_entry)(CpuContext* ctx, uint32_t address);
  void (*instruction_site)(CpuContext* ctx, uint32_t address, uint32_t word);
  int (*dispatch)(CpuContext* ctx, uint32_t address);
  // Whether a site hook or a dispatch hook's target lies in the physical range [start, start + length).
  bool (*code_hooked)(uint32_t start, uint32_t length);
  // The plan's RAM patches at the game's entry pc, asked while mod_trigger_pending.
  void (*plan_trigger)(uint32_t pc);
  // Per vertical blank: the mod frame counter and each loaded mod's frame callback.
  void (*frame_callbacks)();
  uint16_t (*region_texture_tag)(uint32_t address, const uint32_t* packet, uint32_t words);
  bool (*region_hd_params)(uint32_t address, float depths[3], float positions[6]);
};
extern ModHooks mod_hooks;

// A guest function is about to run at `address`: 1 when a hook replaced it (pc = ra), else 0.
inline int mod_hook_function_entry(CpuContext* ctx, uint32_t address) {
  return mod_fn_entry_hooks_active == 0 ? 0 : mod_hooks.function_entry(ctx, address);
}
// The interpreter is about to execute `word` at `address`.
inline void mod_hook_instruction_site(CpuContext* ctx, uint32_t address, uint32_t word) {
  if (mod_site_hooks_active != 0) mod_hooks.instruction_site(ctx, address, word);
}
// A guest call to `address` is dispatched: 1 when the called function is to return at once (pc = ra), else 0.
inline int mod_hook_dispatch(CpuContext* ctx, uint32_t address) {
  return mod_dispatch_hooks_active == 0 ? 0 : mod_hooks.dispatch(ctx, address);
}

// Whether guest code in the physical range [start, start + length) holds an instruction site a hook watches or a
// call target a dispatch hook takes: only the interpreter applies those, so native code covering the range must
// not run in its place. One count test while no such hook is registered.
inline bool mod_hooks_in_code(uint32_t start, uint32_t length) {
  return (mod_site_hooks_active | mod_dispatch_hooks_active) != 0 && mod_hooks.code_hooked(start, length);
}

// ---- current-mod context ----
struct ModHookState {
  const LoadedMod* current_mod;  // whose plugin code runs now, or null
  CpuContext* hook_context;      // handed to the running dispatch or entry hook, or null
  uint8_t stop;                  // a dispatch observer asked for the hooked function to return
  int32_t dispatch_depth;        // dispatch observers and filters running (nested)
  int32_t observer_depth;        // own-view observers running on a sandbox
};
inline ModHookState mod_hook_state{};

// The saved form of the first four, kept around nested guest runs (interrupt delivery, the top-level loop).
struct ModContext {
  int32_t dispatch_depth;
  const LoadedMod* current_mod;
  CpuContext* context;
  uint8_t stop;
};
inline void mod_context_save(ModContext* out) {
  if (out == nullptr) return;
  *out = ModContext{mod_hook_state.dispatch_depth, mod_hook_state.current_mod, mod_hook_state.hook_context,
                    mod_hook_state.stop};
}
inline void mod_context_restore(const ModContext* in) {
  if (in == nullptr) return;
  mod_hook_state.dispatch_depth = in->dispatch_depth;
  mod_hook_state.current_mod = in->current_mod;
  mod_hook_state.hook_context = in->context;
  mod_hook_state.stop = in->stop != 0 ? 1 : 0;
}
// True while a dispatch observer or filter runs.
inline bool mod_in_callback() { return mod_hook_state.dispatch_depth != 0; }

// Own-view mode: netplay keeps mods for this player's own view only.
inline bool mod_own_view_mode = false;
// True only while an own-view observer runs in own-view mode: host services then change nothing.
inline int mod_writes_refused() { return mod_hook_state.observer_depth > 0 && mod_own_view_mode ? 1 : 0; }

// Every guest function entry: the plan's RAM patches go in, behind their expected bytes, when the game's entry
// pc is first reached. One flag test once the trigger has been handled.
inline void mod_plan_apply_at_trigger(uint32_t pc) {
  if (mod_trigger_pending) mod_hooks.plan_trigger(pc);
}

// Per vertical blank: advances the mod frame counter and runs each loaded mod's frame callback (none in
// own-view mode).
inline void mod_run_frame_callbacks() { mod_hooks.frame_callbacks(); }

// Mod memory regions, asked by the GPU's textured-triangle path for a packet read from guest `address` while
// mod_region_count is not 0: the texture tag of a 9-word shaded textured triangle inside a region (0 none), and
// its HD parameter header (three depths, six positions x0 y0 x1 y1 x2 y2; false when absent or invalid).
inline uint16_t mod_region_texture_tag(uint32_t address, const uint32_t* packet, uint32_t words) {
  return mod_hooks.region_texture_tag(address, packet, words);
}
inline bool mod_region_hd_params(uint32_t address, float depths[3], float positions[6]) {
  return mod_hooks.region_hd_params(address, depths, positions);
}
