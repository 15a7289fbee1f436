// Mod runtime: what the execution core, the GPU and generated code ask of it. Kept slim, since generated code
// includes it: the published hook counts, the hook entry points (one inline count test each when no hook is
// registered), the current-mod context and its saved form, and the GPU's two region queries. Everything else
// of the mod runtime has its own header by aspect (mod_hook_tables.h, mod_memory.h, mod_host_services.h, ...).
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

// The table searches behind the entry points; callers go through the inline tests below.
int mod_hook_function_entry_run(CpuContext* ctx, uint32_t address);
void mod_hook_instruction_site_run(CpuContext* ctx, uint32_t address, uint32_t word);
int mod_hook_dispatch_run(CpuContext* ctx, uint32_t address);

// A guest function is about to run at `address`: 1 when a hook replaced it (pc = ra), else 0.
inline int mod_hook_function_entry(CpuContext* ctx, uint32_t address) {
  return mod_fn_entry_hooks_active == 0 ? 0 : mod_hook_function_entry_run(ctx, address);
}
// The interpreter is about to execute `word` at `address`.
inline void mod_hook_instruction_site(CpuContext* ctx, uint32_t address, uint32_t word) {
  if (mod_site_hooks_active != 0) mod_hook_instruction_site_run(ctx, address, word);
}
// A guest call to `address` is dispatched: 1 when the called function is to return at once (pc = ra), else 0.
inline int mod_hook_dispatch(CpuContext* ctx, uint32_t address) {
  return mod_dispatch_hooks_active == 0 ? 0 : mod_hook_dispatch_run(ctx, address);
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
// 1 when own-view mode is on and the active plan loads at least one plugin.
int32_t mod_own_view_active();
// Own-view mode is on and a loaded plugin has the input role: the netplay input pump passes the player's input
// through the pad transform.
bool mod_own_view_input_plugin();
// True only while an own-view observer runs in own-view mode: host services then change nothing.
inline int mod_writes_refused() { return mod_hook_state.observer_depth > 0 && mod_own_view_mode ? 1 : 0; }

// ---- launch-time switches ----
// True while a function entry can still trigger the plan's RAM patches (runtime ready, trigger not handled);
// the runtime state keeps it current.
inline bool mod_trigger_pending = false;
void mod_plan_trigger_run(uint32_t pc);
// Every guest function entry: the plan's RAM patches go in, behind their expected bytes, when the game's entry
// pc is first reached. One flag test once the trigger has been handled.
inline void mod_plan_apply_at_trigger(uint32_t pc) {
  if (mod_trigger_pending) mod_plan_trigger_run(pc);
}
inline bool mod_startup_flag = false;
inline void mod_set_startup_flag(bool flag) { mod_startup_flag = flag; }
inline bool mod_get_startup_flag() { return mod_startup_flag; }
// The internal-resolution override a mod asks for: 0 (none) or 120..8192 lines; true when stored.
bool mod_set_internal_resolution(int32_t lines);
int32_t mod_internal_resolution();
void mod_internal_resolution_clear();

// The title netplay profile's queries (mods/title_netplay_profile.h has the descriptor and the registry).
struct TitleProfile;
// The registered profile, or null.
const TitleProfile* title_profile();
// The selected display mode 0..2 (0 without a profile).
int32_t title_profile_mode();
// True and selected when `mode` is below 3 and the registered profile supports it.
bool title_profile_select_mode(int32_t mode);
// True without a profile; else for OpenGL (1), or when the profile uses no texture banks.
bool title_profile_renderer_allowed(int32_t renderer);
// True without a profile; else its rollback field.
bool title_profile_rollback_allowed();
// A profile is registered and draws through the retained texture banks.
bool title_profile_uses_texture_banks();
// The profile session flag.
bool title_profile_session_active();
// Save states are refused only in a profile session of a profile that forbids them.
bool title_profile_savestates_allowed();
// In a profile session, the profile's state hook (a digest of the title's own simulation state) that the core
// digest mixes in; false and 0 without one.
bool title_profile_has_state_hook();
uint32_t title_profile_call_state_hook();

// Launch-time mod state. Each launch clears what the previous launch's mods set, then activates the loaded
// mods (mod_activation.cpp).
inline int32_t mod_widescreen_auto_shift = 0;
inline void mod_set_widescreen_auto_shift(int32_t on) { mod_widescreen_auto_shift = on != 0 ? 1 : 0; }
inline int32_t mod_get_widescreen_auto_shift() { return mod_widescreen_auto_shift; }
// The activation pass, once per launch before the BIOS loads: resets the host controls mods may change, runs
// each loaded plugin's activation callback (each timed into the launch-timing ring) and builds the address
// tables from the loaded plugins' hooks.
void mod_activate_loaded();

// GPU texture banks: whole 16-bit images keyed by a bank index (mod_texture_banks.h). The provider is asked
// once for a bank that is not registered yet; start-up resets both (off, no provider).
using TextureBankProvider = void (*)(uint64_t index, uint32_t* width, uint32_t* height);
void texture_bank_set_provider(TextureBankProvider provider);
void texture_bank_set_enabled(bool on);
TextureBankProvider texture_bank_get_provider();
int32_t texture_bank_get_enabled();

// A mod's load-acceleration choice: -1 none, 0 uncapped, else the factor; with its release frames.
inline int32_t mod_load_acceleration_choice() { return -1; }
inline int32_t mod_load_acceleration_release_frames() { return 0; }

// Per vertical blank: advances the mod frame counter and runs each loaded mod's frame callback (none in
// own-view mode).
void mod_run_frame_callbacks();
// Nonzero once the game's entry point was dispatched (or a loaded save state says so); a query for mods.
int32_t mod_game_entry_reached();
// Start-up, once the disc is mounted: from now on every sector read passes the plan's disc guard and patches.
void mod_disc_plan_arm();

// Mod memory regions, asked by the GPU's textured-triangle path for a packet read from guest `address`:
// the texture tag of a 9-word shaded textured triangle inside a region (0 none), and its HD parameter header
// (three depths, six positions x0 y0 x1 y1 x2 y2; false when absent or invalid).
uint16_t mod_region_texture_tag(uint32_t address, const uint32_t* packet, uint32_t words);
bool mod_region_hd_params(uint32_t address, float depths[3], float positions[6]);
// True while at least one region exists: the GPU asks the queries above only then.
inline uint32_t mod_region_count = 0;
