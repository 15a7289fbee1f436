// The overlay cache: capture store and compile toolchain, prepared once at start-up on a worker thread when
// the game asks for it. The native overlay start-up over the library cache is all it does so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What start-up hands the overlay system when the game turns the overlay cache on: the configuration
// identity over the game's site lists and the capture, compile and dispatch settings.
struct OverlayCacheSettings {
  bool configured = false;
  uint32_t config_identity = 0;
  bool capture_history = false;
  std::string capture_persist_dir;
  std::string autocompile_cmd;
  std::string autocompile_cmd_tcc;
  std::string backend;
  std::vector<uint32_t> native_block;
};
inline OverlayCacheSettings overlay_cache_settings_value;
// Held until the capture store and the compile worker exist.
inline void overlay_cache_configure(const OverlayCacheSettings& settings) {
  overlay_cache_settings_value = settings;
  overlay_cache_settings_value.configured = true;
}
inline const OverlayCacheSettings& overlay_cache_settings() { return overlay_cache_settings_value; }

// Starts native overlay execution over the cache folder (the executable's "cache"), the [game] id and the
// configuration identity. Throws std::exception with a message when the store or the toolchain cannot be
// prepared.
void overlay_cache_prepare(const char* cache_dir, const char* game_id, uint32_t identity);
