// The game's start-up values that go straight to other subsystems' setters (beside the front end's own
// record): translations, deprecated load keys, the turbo audio sink and the overlay region bounds.
#pragma once

#include <cstdint>
#include <string>

struct GameConfig;

// Prints the deprecation line of the retired load-acceleration keys and enables the turbo audio sink when
// the game asks for it.
void startup_push_runtime_notes(const GameConfig& game);

// The overlay region floor and the text image low bound, from the game's text extent, the game's
// override and then "PSX_OVERLAY_REGION_FLOOR"; prints the result.
void startup_push_overlay_region(const GameConfig& game);

// The physical floor that "PSX_OVERLAY_REGION_FLOOR" names, or 0 when the text is not a number above 0xFFFF.
uint32_t overlay_floor_from_env_text(const char* text);
