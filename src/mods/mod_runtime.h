// Mod runtime: what guest dispatch and the clock ask of it. No mod is active yet: no hook takes a call, and
// host services never refuse work.
#pragma once

#include <cstdint>

struct CpuContext;

struct ModContext {
  int32_t callback_depth;
  const void* current_mod;
  CpuContext* context;
  uint32_t flag;
};
inline void mod_context_save(ModContext* out) { if (out) *out = ModContext{}; }
inline void mod_context_restore(const ModContext*) {}

inline uint32_t mod_fn_entry_hooks_active = 0;
inline int mod_hook_dispatch(CpuContext*, uint32_t /*target*/) { return 0; }
inline int mod_hook_function_entry(CpuContext*, uint32_t /*address*/) { return 0; }
inline void mod_hook_instruction_site(CpuContext*, uint32_t /*address*/, uint32_t /*word*/) {}
inline bool mod_in_callback() { return false; }
inline void mod_plan_apply_at_trigger(uint32_t /*target*/) {}
inline bool mod_startup_flag = false;
inline void mod_set_startup_flag(bool flag) { mod_startup_flag = flag; }
inline int mod_writes_refused() { return 0; }
// The internal-resolution target a mod asks for (0 none); cleared at every launch.
inline int32_t mod_internal_resolution() { return 0; }
inline void mod_internal_resolution_clear() {}

struct TitleNetplayProfile;
inline const TitleNetplayProfile* title_profile() { return nullptr; }

// Per vertical blank: advances the mod frame counter and runs each loaded mod's frame callback.
inline void mod_run_frame_callbacks() {}

// Start-up's calls. With no mod runtime built there is nothing to activate or resolve, so both succeed and
// leave the run without mods.
#include <string>
#include <vector>
inline bool mod_startup_activate(const std::string& /*mods_folder*/, const std::string& /*game_id*/,
                                 uint32_t /*entry_pc*/, const std::string& /*program_path*/, std::string& error) {
  error.clear();
  return true;
}
inline bool mod_startup_resolve(std::string& error, int /*for_launch*/) {
  error.clear();
  return true;
}
#include "mods/mod_hook_registry.h"
inline void mod_disc_plan_arm() {}
// The private (derived) disc image of the mod plan; empty when the plan supplies none.
inline std::string mod_private_disc_path() { return {}; }
