// The game file's field-of-view scale ([video] fov_scale) as the GTE takes it at start-up.
#pragma once

#include <string>

// Reads [video] fov_scale of the TOML file at `game_path`: an integer or a float, finite, above 0 and at most 8.
// A missing table or key gives 1.0 silently, as does an empty path (no game file). Any other failure, a file
// that cannot be read or parsed included, prints "corvaline: [video] fov_scale ignored (<why>); using 1.0
// (faithful)" on standard error and gives 1.0.
double gte_read_fov_scale(const std::string& game_path);
