// The game file's field-of-view scale ([video] fov_scale) as the GTE takes it at start-up.
#pragma once

#include <string>

// The scale the game file names (0 < x <= 8), else 1.0. The reader of that key is not built yet: 1.0.
inline double gte_read_fov_scale(const std::string& /*game_path*/) { return 1.0; }
