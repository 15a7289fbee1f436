// The title netplay profile registry and the profile fingerprint.
#include "mods/title_netplay_profile.h"

#include <cstring>
#include <string>

#include "base/fnv1a.h"
#include "base/hash.h"
#include "mods/mod_runtime.h"

namespace {

// Holds at most one profile for the process, with its mode, session flag and settings fingerprint.
// The defaults are the unregistered state, to which title_profile_unregister returns.
struct Registry {
  const TitleProfile* profile = nullptr;
  int32_t mode = 0;
  bool session = false;
  char settings_fingerprint[65] = {};
};
Registry registry;

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

bool descriptor_valid(const TitleProfile& p) {
  if (!given(p.simulation_plugin_id) || !given(p.profile_id) || std::strlen(p.profile_id) > 63) return false;
  // Three modes, 0 to 2, take one bit each, so 7 is the largest set.
  if (p.mode_bits > 7) return false;
  if (p.renderer_plugin_id != nullptr && p.renderer_plugin_id[0] == '\0') return false;
  const bool package = p.settings_package_id != nullptr, feature = p.settings_feature_id != nullptr;
  // The package and feature ids come together or not at all, and neither may be empty.
  if (package != feature || (package && (!given(p.settings_package_id) || !given(p.settings_feature_id)))) return false;
  const bool name = p.trusted_option_name != nullptr, value = p.trusted_option_value != nullptr;
  if (name != value) return false;
  // The option is looked up in the settings package and serves to bring in the renderer plugin, so
  // it needs both.
  if (name && (!given(p.trusted_option_name) || !given(p.trusted_option_value) || !given(p.renderer_plugin_id) ||
               !package)) {
    return false;
  }
  return true;
}

// A hexadecimal text of exactly 64 digits, lowered into `out`; false otherwise.
bool lowered_digest(const char* text, char out[65]) {
  if (text == nullptr || std::strlen(text) != 64) return false;
  // Digits are written as they are checked, so `out` is partly filled after a refusal.
  for (int i = 0; i < 64; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      out[i] = c;
    } else if (c >= 'a' && c <= 'f') {
      out[i] = c;
    } else if (c >= 'A' && c <= 'F') {
      out[i] = char(c - 'A' + 'a');
    } else {
      return false;
    }
  }
  out[64] = '\0';
  return true;
}

// A text with its terminating zero byte; null counts as empty.
void feed(Sha256Context& ctx, const char* text) {
  const char* t = text != nullptr ? text : "";
  // The zero byte keeps neighbouring texts apart: "ab" then "c" hashes differently from "a" then
  // "bc".
  sha256_update(ctx, t, std::strlen(t) + 1);
}

}  // namespace

// Stores the pointer and not a copy, so the descriptor must outlive the registration. Registering
// the same one again succeeds and keeps the mode; a different one is refused.
bool title_profile_register(const TitleProfile* profile) {
  if (profile == nullptr || !descriptor_valid(*profile)) return false;
  if (registry.profile != nullptr) return registry.profile == profile;
  registry.profile = profile;
  const uint32_t bits = profile->mode_bits;
  // The lowest mode present becomes the first one: bits 6 give mode 1, bits 4 give mode 2, and 0
  // or an odd value gives mode 0.
  registry.mode = bits == 0 || (bits & 1u) != 0 ? 0 : (bits & 2u) != 0 ? 1 : 2;
  return true;
}

void title_profile_unregister() { registry = Registry{}; }

const TitleProfile* title_profile() { return registry.profile; }

const char* title_profile_id_or(const char* fallback) {
  return registry.profile != nullptr ? registry.profile->profile_id : fallback;
}

int32_t title_profile_mode() { return registry.mode; }

// With mode_bits 5, modes 0 and 2 are accepted and 1 is refused; with mode_bits 0 even mode 0 is
// refused. The range is tested before the shift, which needs a count that is not negative.
bool title_profile_select_mode(int32_t mode) {
  if (mode < 0 || mode >= 3 || registry.profile == nullptr || ((registry.profile->mode_bits >> mode) & 1u) == 0) {
    return false;
  }
  registry.mode = mode;
  return true;
}

bool title_profile_rollback_allowed() {
  return registry.profile == nullptr || registry.profile->rollback_allowed != 0;
}

// Savestates are barred only while a session runs, unlike rollback above, which depends on the
// profile alone.
bool title_profile_savestates_allowed() {
  return !(registry.session && registry.profile != nullptr && registry.profile->savestates_allowed == 0);
}

// A session cannot be switched on without a profile.
void title_profile_session_set(bool on) { registry.session = on && registry.profile != nullptr; }

bool title_profile_session_active() { return registry.session; }

// Mixes the profile id, and the mode if the profile has any, into `value`. The last step is an
// exclusive or, so a second call with the same profile and mode gives the first value back.
uint32_t title_profile_session_salt(uint32_t value) {
  const TitleProfile* p = registry.profile;
  if (p == nullptr) return value;
  uint32_t h = fnv1a32(p->profile_id, std::strlen(p->profile_id));
  if (p->mode_bits != 0) h = (h ^ uint32_t(registry.mode)) * FNV1A32_PRIME;
  return value ^ h;
}

bool title_profile_set_settings_fingerprint(const char* text) {
  if (text == nullptr) return false;
  // Clearing works without a profile too, which netplay_mods_clear relies on.
  if (text[0] == '\0') {
    registry.settings_fingerprint[0] = '\0';
    return true;
  }
  // Lowered into a local buffer first, so a refused text leaves the stored one as it was.
  char lowered[65];
  if (registry.profile == nullptr || registry.profile->settings_package_id == nullptr ||
      !lowered_digest(text, lowered)) {
    return false;
  }
  std::memcpy(registry.settings_fingerprint, lowered, sizeof lowered);
  return true;
}

const char* title_profile_settings_fingerprint() { return registry.settings_fingerprint; }

// Without a profile the result is the content hash in lower case, or an empty text for none. With
// one, it is a SHA-256 over the content hash and the profile's identity.
bool title_profile_fingerprint(const char* content_hash, char out[65]) {
  char content[65] = {};
  if (content_hash != nullptr && content_hash[0] != '\0' && !lowered_digest(content_hash, content)) return false;
  const TitleProfile* p = registry.profile;
  if (p == nullptr) {
    std::memcpy(out, content, sizeof content);
    return true;
  }
  Sha256Context ctx;
  sha256_init(ctx);
  // The order of the fields is part of the result, so machines agree only if they feed them alike.
  feed(ctx, kTitleProfileFingerprintDomain);
  feed(ctx, content);
  feed(ctx, p->simulation_plugin_id);
  feed(ctx, p->profile_id);
  // Flags are reduced to 0 or 1, so different nonzero values hash the same.
  const uint8_t flags[6] = {uint8_t(p->mode_bits), uint8_t(p->mode_bits != 0 ? registry.mode : 0),
                            uint8_t(p->rollback_allowed != 0),     uint8_t(p->savestates_allowed != 0),
                            uint8_t(p->bios_flag != 0),            uint8_t(p->texture_banks != 0)};
  sha256_update(ctx, flags, sizeof flags);
  // In mode 0 a lone zero byte takes the renderer's place, so the field is still there.
  feed(ctx, registry.mode != 0 ? p->renderer_plugin_id : nullptr);
  if (p->settings_package_id != nullptr) {
    feed(ctx, p->settings_package_id);
    feed(ctx, p->settings_feature_id);
    feed(ctx, registry.settings_fingerprint);
    feed(ctx, p->renderer_plugin_id);
    feed(ctx, p->trusted_option_name);
    feed(ctx, p->trusted_option_value);
  }
  uint8_t digest[32];
  sha256_final(ctx, digest);
  const std::string hex = hex_lower(digest, sizeof digest);
  std::memcpy(out, hex.c_str(), 65);
  return true;
}

// The hook counts only during a session, so title_profile_call_state_hook returns 0 outside one.
bool title_profile_has_state_hook() {
  return registry.session && registry.profile != nullptr && registry.profile->state_hook != nullptr;
}

uint32_t title_profile_call_state_hook() { return title_profile_has_state_hook() ? registry.profile->state_hook() : 0; }

bool title_profile_uses_texture_banks() { return registry.profile != nullptr && registry.profile->texture_banks != 0; }

// A profile that uses texture banks allows OpenGL only.
bool title_profile_renderer_allowed(RendererKind renderer) {
  return registry.profile == nullptr || renderer == RendererKind::opengl || registry.profile->texture_banks == 0;
}

bool title_profile_bios_flag() { return registry.profile != nullptr && registry.profile->bios_flag != 0; }
