// The resolution-name and aspect-ratio parsers shared by the "game.toml" [video] reader and the
// "settings.toml" reader.
#pragma once

#include <cstdint>
#include <string>

// Resolution names (any letter case) and plain line counts: 1 native, -1 display, else 2..8640 lines.
bool resolution_from_name(const char* text, int32_t& lines);

// "W:H", 1..99 each, no narrower than 4:3 and no wider than 32:9. Nothing is stored on failure.
bool aspect_ratio_parse(const std::string& text, int32_t& width, int32_t& height);
