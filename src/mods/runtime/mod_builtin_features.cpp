// The six built-in feature plugins. Options are read as text: a flag is on only when its text is exactly
// "true"; a number must be a whole base-10 integer above 0. A value longer than the buffer counts as absent.
#include "mods/runtime/mod_builtin_features.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus.h"
#include "gte/pgxp.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_host.h"
#include "mods/runtime/mod_assets.h"

// Each built-in feature is a callback registered under a plugin id. When the activation pass calls
// it, it reads its options as text through an OptionSource, turns them into a flag or a count, and
// hands the result to the host table, the bus, the PGXP module or the texture pack functions. A
// missing or malformed option falls back to a default and does not fail the activation, so every
// callback returns 0.
constinit ModHost mod_host{};

namespace {

constexpr uint32_t kFlagBuffer = 16;
constexpr uint32_t kNumberBuffer = 32;

// Absent is kept apart from Other so that an option can be on by default and still be switched off
// by an explicit text.
enum class OptionFlag { Absent, True, Other };

// Options of a fixed package and feature (package id and feature empty: the current mod's).
struct OptionSource {
  const char* package_id;
  const char* feature_id;
};

bool option_text(const OptionSource& from, const char* key, char* out, uint32_t size) {
  // A null package id selects the current mod, which works only while a callback runs with one
  // set.
  if (from.package_id == nullptr) return mod_option_text(key, out, size);
  return mod_feature_option_text(from.package_id, from.feature_id, key, out, size);
}

OptionFlag option_flag(const OptionSource& from, const char* key) {
  char text[kFlagBuffer];
  if (!option_text(from, key, text, sizeof text)) return OptionFlag::Absent;
  return std::strcmp(text, "true") == 0 ? OptionFlag::True : OptionFlag::Other;
}

// The option as a whole positive base-10 integer; `fallback` when absent or not one.
uint32_t option_count(const OptionSource& from, const char* key, uint32_t fallback) {
  char text[kNumberBuffer];
  if (!option_text(from, key, text, sizeof text)) return fallback;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // end == text means no digits and a nonzero *end means trailing text: "8" gives 8, while "8x",
  // "0", "-3" and 4294967296 give the fallback.
  if (errno != 0 || end == text || *end != 0 || value <= 0 || value > UINT32_MAX) return fallback;
  return static_cast<uint32_t>(value);
}

constexpr OptionSource kFastLoading{"psx.enhancement.fast-loading", "fast-loading"};
constexpr OptionSource kCdSpeed{"psx.enhancement.cd-speed", "cd-speed"};
constexpr OptionSource kPgxp{"psx.enhancement.pgxp", "pgxp"};
constexpr OptionSource kCurrentMod{nullptr, nullptr};

int activate_fast_loading() {
  // Zero stands for uncapped. option_count cannot return it for a stored "0", which gives the
  // default 4 instead.
  const uint32_t multiplier =
      option_flag(kFastLoading, "uncapped") == OptionFlag::True ? 0 : option_count(kFastLoading, "multiplier", 4);
  mod_host.set_load_acceleration(multiplier, 0);
  return 0;
}

int activate_cd_speed() {
  // The two modes exclude each other: instant passes speed 0 with a budget, 32 by default, and
  // otherwise a multiplier goes with budget 0.
  if (option_flag(kCdSpeed, "instant") == OptionFlag::True) {
    mod_host.set_disc_speed(0, option_count(kCdSpeed, "instant_budget", 32));
  } else {
    mod_host.set_disc_speed(option_count(kCdSpeed, "multiplier", 4), 0);
  }
  return 0;
}

int activate_pgxp() {
  pgxp_mod_request(1, option_flag(kPgxp, "cpu_mode") == OptionFlag::True ? 1 : 0,
                   option_flag(kPgxp, "culling") == OptionFlag::True ? 1 : 0);
  return 0;
}

int activate_bezel() {
  char path[1024];
  // No selected image is a normal state, so it is only noted and the activation still succeeds.
  if (!mod_resource_path("artwork", path, sizeof path)) {
    std::printf("corvaline: bezel artwork enabled with no image selected\n");
    return 0;
  }
  mod_host.set_bezel_artwork(path);
  return 0;
}

int activate_8mb_ram() {
  bus_request_8mb(true);
  return 0;
}

int activate_hd_textures() {
  // On unless the option holds a text other than "true"; dumping below works the other way round
  // and needs an explicit "true".
  const bool replacements = option_flag(kCurrentMod, "replacements") != OptionFlag::Other;
  const bool dump = option_flag(kCurrentMod, "dump") == OptionFlag::True;
  // The result is dropped because the call reports its own failure on standard error.
  mod_hd_textures_open("pack", replacements, dump);
  return 0;
}

}  // namespace

void builtin_register_loading_features() {
  mod_registry_set_activation("psx.fast-loading", activate_fast_loading);
  mod_registry_set_activation("psx.cd-speed", activate_cd_speed);
}
void builtin_register_pgxp() { mod_registry_set_activation("psx.pgxp", activate_pgxp); }
void builtin_register_bezel() { mod_registry_set_activation("psx.bezel", activate_bezel); }
void builtin_register_8mb_ram() { mod_registry_set_activation("psx.8mb-ram", activate_8mb_ram); }
void builtin_register_hd_textures() { mod_registry_set_activation("psx.hd-textures", activate_hd_textures); }

void builtin_features_register() {
  builtin_register_loading_features();
  builtin_register_pgxp();
  builtin_register_bezel();
  builtin_register_8mb_ram();
  builtin_register_hd_textures();
}
