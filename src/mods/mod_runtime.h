// Mod runtime: the body's side of what the execution core, the GPU and generated code ask of it (their face is
// core/mod_hooks.h: the published counts, the inline tests and the slots that mods_install_faces points at the
// bodies declared here), and the launch-time switches and title-profile queries the later subsystems read.
// Everything else of the mod runtime has its own header by aspect (mod_hook_tables.h, mod_memory.h,
// mod_host_services.h, ...).
#pragma once

#include <cstdint>

#include "base/renderer_kind.h"
#include "core/mod_hooks.h"

// ---- the bodies behind core's slots ----
// The table searches behind the hook entry points.
int mod_hook_function_entry_run(CpuContext* ctx, uint32_t address);
void mod_hook_instruction_site_run(CpuContext* ctx, uint32_t address, uint32_t word);
int mod_hook_dispatch_run(CpuContext* ctx, uint32_t address);
// Whether a site record, a dispatch record or a game filter lies in the physical range [start, start + length).
bool mod_hook_code_hooked_run(uint32_t start, uint32_t length);
// The plan's RAM patches, once the game's entry pc is first reached.
void mod_plan_trigger_run(uint32_t pc);
// Advances the mod frame counter and runs each loaded mod's frame callback (none in own-view mode).
void mod_frame_callbacks_run();
// The region queries (see mod_region_texture_tag and mod_region_hd_params in core/mod_hooks.h).
uint16_t mod_region_texture_tag_run(uint32_t address, const uint32_t* packet, uint32_t words);
bool mod_region_hd_params_run(uint32_t address, float depths[3], float positions[6]);

// ---- own view ----
// 1 when own-view mode is on and the active plan loads at least one plugin.
int32_t mod_own_view_active();
// Own-view mode is on and a loaded plugin has the input role: the netplay input pump passes the player's input
// through the pad transform.
bool mod_own_view_input_plugin();

// ---- launch-time switches ----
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
// True without a profile; else for OpenGL, or when the profile uses no texture banks.
bool title_profile_renderer_allowed(RendererKind renderer);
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

// Nonzero once the game's entry point was dispatched (or a loaded save state says so); a query for mods.
int32_t mod_game_entry_reached();
// Start-up, once the disc is mounted: from now on every sector read passes the plan's disc guard and patches.
void mod_disc_plan_arm();

