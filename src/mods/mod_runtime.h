// Mod runtime: what guest dispatch and the clock ask of it. No mod is active yet: no hook takes a call, and
// host services never refuse work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
inline bool mod_get_startup_flag() { return mod_startup_flag; }
inline int mod_writes_refused() { return 0; }
// The internal-resolution target a mod asks for (0 none); cleared at every launch.
inline int32_t mod_internal_resolution() { return 0; }
inline void mod_internal_resolution_clear() {}

// A title's registered netplay profile: the display modes it allows (bit n allows mode n: 0 4:3, 1 16:9,
// 2 21:9), the mods a session runs, whether it draws from GPU texture banks and whether it allows rollback.
// No mod registers one yet.
struct TitleNetplayProfile {
  uint32_t mode_caps;
  const char* const* mods;
  int32_t mod_count;
  bool texture_banks;
  bool rollback_allowed;
};
inline const TitleNetplayProfile* title_profile() { return nullptr; }
// The selected profile mode 0..2 (0 without a profile).
inline int32_t title_profile_mode() { return 0; }
// True and selected when `mode` is below 3 and the profile allows it; false without a profile.
inline bool title_profile_select_mode(int32_t /*mode*/) { return false; }
// True without a profile; else only OpenGL (1), unless the profile needs no texture banks.
inline bool title_profile_renderer_allowed(int32_t renderer) {
  const TitleNetplayProfile* p = title_profile();
  return p == nullptr || renderer == 1 || !p->texture_banks;
}
inline bool title_profile_rollback_allowed() {
  const TitleNetplayProfile* p = title_profile();
  return p == nullptr || p->rollback_allowed;
}
inline bool title_profile_uses_texture_banks() {
  const TitleNetplayProfile* p = title_profile();
  return p != nullptr && p->texture_banks;
}

// Netplay mod plans. Without a mod runtime no mod is loaded, so each plan is the empty plan and succeeds.
inline bool title_profile_resolve(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
inline bool netplay_mod_plan_build(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
inline bool netplay_lan_mods_resolve(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
inline bool netplay_own_view_mods(const std::vector<std::string>& /*mods*/, std::string& error) {
  error.clear();
  return true;
}
// 1 when own-view mods are loaded.
inline int32_t mod_own_view_active() { return 0; }
// The local mod content fingerprint (64 hexadecimal digits once computed; empty with no mods).
inline std::string netplay_mod_fingerprint() { return {}; }

// Launch-time mod state. Each launch clears what the previous launch's mods set, then activates the loaded
// mods; nothing is loaded, so activation installs nothing.
inline int32_t mod_widescreen_auto_shift = 0;
inline void mod_set_widescreen_auto_shift(int32_t on) { mod_widescreen_auto_shift = on != 0 ? 1 : 0; }
inline int32_t mod_get_widescreen_auto_shift() { return mod_widescreen_auto_shift; }
inline void mod_activate_loaded() {}
// GPU texture banks that a profile's mod provides; off until a mod supplies a provider.
using TextureBankProvider = int (*)(int32_t bank);
inline TextureBankProvider texture_bank_provider = nullptr;
inline int32_t texture_bank_enabled = 0;
inline void texture_bank_set_provider(TextureBankProvider provider) { texture_bank_provider = provider; }
inline void texture_bank_set_enabled(int32_t on) { texture_bank_enabled = on != 0 ? 1 : 0; }
inline TextureBankProvider texture_bank_get_provider() { return texture_bank_provider; }
inline int32_t texture_bank_get_enabled() { return texture_bank_enabled; }
// The texels of a bank (width x height 16-bit words), or null: index 0, null outputs, or no bank provided (no
// mod provides bank texels yet).
inline const uint16_t* texture_bank_lookup(uint32_t index, int32_t* width, int32_t* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  (void)index;
  return nullptr;
}
// 1 when a semi-transparent textured primitive may stay in its batch through a texture bank: banks enabled, a
// bank selected, check-mask off and blend mode 0, 1 or 3.
inline int32_t texture_bank_allows_mode(int32_t bank_selected, int32_t check_mask, int32_t blend_mode) {
  return texture_bank_enabled != 0 && bank_selected != 0 && check_mask == 0 &&
                 (blend_mode == 0 || blend_mode == 1 || blend_mode == 3)
             ? 1
             : 0;
}
// 1 while a title netplay profile session runs; no session runs in this build.
inline int32_t title_profile_session_active() { return 0; }
// A mod's load-acceleration choice: -1 none, 0 uncapped, else the factor; with its release frames.
inline int32_t mod_load_acceleration_choice() { return -1; }
inline int32_t mod_load_acceleration_release_frames() { return 0; }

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
