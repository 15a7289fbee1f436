// The title netplay profile registry: the one profile a port may register for its game, saying how netplay
// plays it (the trusted simulation plugin, its settings package, display modes, rollback, save states, texture
// banks), with the session flag, the selected display mode, the settings fingerprint and the profile
// fingerprint that identifies a profile session. Main thread only. The queries other subsystems ask are
// declared in mod_runtime.h.
#pragma once

#include <cstdint>

// The descriptor a port registers; the registry keeps the pointer, so it must live for the rest of the run.
struct TitleProfile {
  const char* simulation_plugin_id;  // non-empty
  const char* profile_id;            // 1 to 63 characters
  int32_t rollback_allowed;
  int32_t savestates_allowed;
  int32_t bios_flag;  // a netplay start-up skips the BIOS shell
  uint32_t mode_bits;  // at most 7: bit m supports display mode m (0 4:3, 1 16:9, 2 21:9)
  const char* renderer_plugin_id;  // null, or non-empty: renders the widened modes
  uint32_t (*state_hook)();         // a digest of the title's own simulation state, or null
  int32_t texture_banks;            // draws through the OpenGL renderer's retained texture banks
  const char* settings_package_id;  // both or neither, non-empty
  const char* settings_feature_id;
  const char* trusted_option_name;  // both or neither, non-empty; need the renderer and settings package
  const char* trusted_option_value;
};

// The fixed text that the profile fingerprint starts from: the same on every machine.
inline constexpr char kTitleProfileFingerprintDomain[] = "corvaline title profile digest";
static_assert(sizeof(kTitleProfileFingerprintDomain) == 31);

// Checks the descriptor's rules; a second registration succeeds only for the same descriptor. Registration
// selects mode 0 when the mode bits are 0 or allow it, else 1 when allowed, else 2.
bool title_profile_register(const TitleProfile* profile);
// Empties the registry (tests; a registration otherwise lasts for the run).
void title_profile_unregister();
// The profile id, or `fallback` without a profile.
const char* title_profile_id_or(const char* fallback);
// The session flag: set only while a profile is registered.
void title_profile_session_set(bool on);
// `value` mixed with the FNV-1a digest of the profile id (and the mode when the profile declares modes).
uint32_t title_profile_session_salt(uint32_t value);
// Null: false. Empty: stored, true. Else 64 hexadecimal digits (stored lower-case) while a profile with a
// settings package is registered; false leaves the stored text as it was.
bool title_profile_set_settings_fingerprint(const char* text);
const char* title_profile_settings_fingerprint();
// The profile fingerprint over `content_hash` (empty or 64 hexadecimal digits; null is empty): 64 lower-case
// digits into `out` (65 bytes). Without a profile, the lowered content hash. False (out untouched) on a hash
// that is neither.
bool title_profile_fingerprint(const char* content_hash, char out[65]);
// BIOS flag of the registered profile (false without one).
bool title_profile_bios_flag();
