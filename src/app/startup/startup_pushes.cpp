/*
 * Settles two address bounds for the loaded game, stored in overlay_region_floor and
 * text_image_lo, and prints notes on its runtime options. The floor has rising priorities: the
 * built-in default, the end of the game's text, the game's override, then the environment. Bounds
 * are compared as physical addresses, so 0x80098000 and 0xA0098000 both count as 0x98000.
 */
#include "app/startup/startup_pushes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/game_config.h"
#include "core/code_validity.h"

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;
constexpr uint32_t kDefaultFloor = 0x98000u;
constexpr uint32_t kDefaultTextLo = 0x10000u;

}  // namespace

void startup_push_runtime_notes(const GameConfig& g) {
  const RuntimeOptions& r = g.runtime;
  if (r.turbo_loads || r.offer_turbo_loads) {
    std::printf(
        "corvaline: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the player "
        "enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
        r.turbo_loads ? "turbo_loads" : "", r.turbo_loads && r.offer_turbo_loads ? " / " : "",
        r.offer_turbo_loads ? "offer_turbo_loads" : "");
  }
  if (r.turbo_audio_sink) std::printf("corvaline: turbo_audio_sink enabled (opt-in)\n");
}

uint32_t overlay_floor_from_env_text(const char* text) {
  if (text == nullptr || text[0] == '\0') return 0;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes the radix from the prefix: "0x98000" and "622592" name the same floor.
  const unsigned long v = std::strtoul(text, &end, 0);
  if (end == text || errno == ERANGE) return 0;
  const uint32_t physical = static_cast<uint32_t>(v) & kPhysicalMask;
  return physical > 0xFFFFu ? physical : 0;
}

void startup_push_overlay_region(const GameConfig& g) {
  uint32_t floor = kDefaultFloor;
  uint32_t lo = kDefaultTextLo;
  // 64-bit sum: a text extent near the top of the address space must not wrap to a small floor.
  const uint64_t end = uint64_t(g.load_address) + g.text_size;
  const uint32_t text_end = static_cast<uint32_t>(end) & kPhysicalMask;
  // A load address of 0x80010000 with 0x88000 bytes of text ends at 0x80098000, so the floor
  // becomes 0x98000.
  if (end <= 0xFFFFFFFFull && text_end > 0x10000u) floor = text_end;
  const uint32_t load = g.load_address & kPhysicalMask;
  // The load address is checked against the text-derived floor; the overrides below move the floor
  // alone.
  if (load > 0x10000u && load < floor) lo = load;
  if (g.runtime.overlay_region_floor_given) {
    const uint32_t given = g.runtime.overlay_region_floor & kPhysicalMask;
    if (given >= 0x10000u) floor = given;
  }
  // A result of 0 means no override, so the environment can replace the floor but not clear it.
  if (const uint32_t env_floor = overlay_floor_from_env_text(std::getenv("PSX_OVERLAY_REGION_FLOOR"))) floor = env_floor;
  overlay_region_floor = floor;
  text_image_lo = lo;
  std::printf("corvaline: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n", floor, lo);
}
