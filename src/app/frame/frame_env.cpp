/*
 * Fills one cached record from environment variables. The first frame_env() call runs load(), and
 * later calls return the same record without reading the environment. Small parsers turn missing
 * or unusable text into fixed fallbacks, so callers need no error handling. frame_env_reload()
 * overwrites the record in place, so a reference taken earlier sees the new values.
 */
#include "app/frame/frame_env.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "config/port_settings.h"
#include "platform/env_switch.h"

namespace {

FrameEnv g_env;
bool g_loaded = false;

const char* get(const char* name) { return std::getenv(name); }


// Trailing text is tolerated here: "59.94Hz" gives 59.94, while positive_integer turns "60Hz" into
// 0.
double positive_number(const char* v) {
  if (!v || !*v) return 0.0;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  return end != v && d > 0.0 ? d : 0.0;
}

int positive_integer(const char* v) {
  if (!v || !*v) return 0;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n <= 0 || n > 100000) return 0;
  return static_cast<int>(n);
}

// "8" gives 8; "1", "17" and "8x" fall back to 4, and "0" means unlimited (-1).
int fast_forward_speed(const char* v) {
  if (!v || !*v) return 4;
  if (std::strcmp(v, "max") == 0 || std::strcmp(v, "MAX") == 0 || std::strcmp(v, "0") == 0) return -1;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || n < 2 || n > 16) return 4;
  return static_cast<int>(n);
}

void load() {
  FrameEnv e{};
  e.frame_blend = env_text_begins_with_one(get("PSX_FRAME_BLEND"));
  e.rumble_trace = env_text_set_not_zero(get("PSX_RUMBLE_TRACE"));
  e.host_refresh_hz = positive_number(get("PSX_HOST_REFRESH_HZ"));
  e.host_refresh_max_hz = positive_number(get("PSX_HOST_REFRESH_MAX_HZ"));
  e.refresh_request_hz = positive_integer(get("PS1_TREVAND_REFRESH_HZ"));
  const char* ww = get("PS1_TREVAND_WINDOW_WIDTH");
  const char* wh = get("PS1_TREVAND_WINDOW_HEIGHT");
  e.window_size_set = ww && wh;
  e.window_width = ww ? std::atoi(ww) : 0;
  e.window_height = wh ? std::atoi(wh) : 0;
  e.fast_forward_speed = fast_forward_speed(get("PSX_FAST_FORWARD_SPEED"));
  g_env = e;
  g_loaded = true;
}

}  // namespace

const FrameEnv& frame_env() {
  if (!g_loaded) load();
  return g_env;
}

void frame_env_reload() { load(); }

