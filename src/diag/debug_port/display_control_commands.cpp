// Debug commands that steer the host's display and the geometry enhancements: the scanline overlay, the display
// aspect, the window size, native-wide presentation with projection correction, and the precision geometry's
// switches. The host's controls come through the host's debug operations; without a host (a program that
// filled none) the window refuses and the switches read 0.
#include <cstdlib>

#include "diag/debug_port/handlers.h"
#include "diag/debug_port/json_args.h"
#include "diag/debug_port/reply.h"
#include "diag/debug_port_host.h"
#include "gpu/gpu_ports.h"
#include "gpu/widescreen.h"
#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"

namespace {

using ull = unsigned long long;

int32_t scanlines(int32_t on, float strength, float* strength_out) {
  *strength_out = 0.0f;
  const auto op = debug_port_host.scanlines;
  return op != nullptr ? op(on, strength, strength_out) : 0;
}

uint64_t renderer_counter(HostRendererCounter key) {
  const auto op = debug_port_host.renderer_counter;
  return op != nullptr ? op(key) : 0;
}

// The tolerance's own reader: spaces, double quotes and colons after the key are skipped and a number starting
// with a digit, '.' or '-' is read (so a quoted number counts too); false when there is none.
bool tolerance_value(const char* line, double* out) {
  const char* at = dbg_json_value(line, "tolerance");
  if (at == nullptr) return false;
  while (*at == ' ' || *at == '"' || *at == ':') ++at;
  if (!((*at >= '0' && *at <= '9') || *at == '.' || *at == '-')) return false;
  *out = std::strtod(at, nullptr);
  return true;
}

}  // namespace

// A negative "on" keeps the flag; a "pct" above 100 (as an unsigned number, so negatives too) keeps the strength.
void dbg_cmd_scanline(int32_t id, const char* line) {
  const int32_t on = dbg_json_int(line, "on", -1);
  const int32_t pct = dbg_json_int(line, "pct", -1);
  float strength = 0.0f;
  const int32_t current = scanlines(-1, -1.0f, &strength);
  const float wanted = static_cast<uint32_t>(pct) > 100 ? strength : static_cast<float>(pct) / 100.0f;
  scanlines(on < 0 ? current : (on != 0 ? 1 : 0), wanted, &strength);
  const int32_t now = scanlines(-1, -1.0f, &strength);
  dbg_reply("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, now,
            static_cast<int32_t>(strength * 100.0f + 0.5f));
}

// 4:3 or wider, each term 1..99, whether or not the adaptive aspect is asked for.
void dbg_cmd_display_aspect(int32_t id, const char* line) {
  const int32_t num = dbg_json_int(line, "num", -1);
  const int32_t den = dbg_json_int(line, "den", -1);
  const int32_t adaptive = dbg_json_int(line, "adaptive", 0) != 0 ? 1 : 0;
  const auto op = debug_port_host.display_aspect;
  const bool terms = num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
  if (!terms || op == nullptr || op(num, den, adaptive) == 0) {
    dbg_reply_error(id, "invalid display aspect (4:3 or wider, terms 1..99)");
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d,\"adaptive\":%d}", id, num, den, adaptive);
}

void dbg_cmd_window_size(int32_t id, const char* line) {
  const int32_t w = dbg_json_int(line, "w", -1);
  const int32_t h = dbg_json_int(line, "h", -1);
  const auto op = debug_port_host.window_size;
  const bool sizes = w >= 64 && w <= 16384 && h >= 64 && h <= 16384;
  if (!sizes || op == nullptr || op(w, h) == 0) {
    dbg_reply_error(id, "need a window and 64<=w,h<=16384");
    return;
  }
  dbg_reply("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, h);
}

// Native-wide presentation and projection correction (switching it resets the corrected-vertex count), then the
// engine's mode and extra width, the rescues and the renderer's wide-triangle recoveries.
void dbg_cmd_ws_nw(int32_t id, const char* line) {
  const auto native_wide = debug_port_host.native_wide;
  const int32_t on = dbg_json_int(line, "on", -1);
  if (on >= 0 && native_wide != nullptr) native_wide(on != 0 ? 1 : 0);
  const int32_t correction = dbg_json_int(line, "projection_correction", -1);
  if (correction >= 0) gpu_set_projection_correction(correction != 0 ? 1 : 0);
  WidescreenReport w{};
  ws_state_report(&w);
  uint64_t corrected = 0;
  const int flag = gpu_projection_correction_stats(&corrected);
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d,\"projection_correction\":%d,"
      "\"projection_vertices\":%llu,\"nclip_rescues\":%llu,\"oversize_triangles\":%llu}",
      id, native_wide != nullptr ? native_wide(-1) : 0, w.mode, w.native_total_extra, flag != 0 ? 1 : 0,
      static_cast<ull>(corrected), static_cast<ull>(ws_nclip_rescue_count()),
      static_cast<ull>(renderer_counter(HOST_RENDER_WIDE_TRIANGLE_RECOVERIES)));
}

// The switches in their order (geometry correction re-applies the texture correction so its tracking is
// decided again), then the tracker's state and the renderer's depth figures.
void dbg_cmd_pgxp(int32_t id, const char* line) {
  const int32_t geometry = dbg_json_int(line, "geometry", -1);
  const int32_t texture = dbg_json_int(line, "texture", -1);
  if (geometry >= 0) gte_set_geometry_correction(geometry != 0);
  if (texture >= 0) {
    gpu_set_perspective_texturing(texture != 0 ? 1 : 0);
  } else if (geometry >= 0) {
    gpu_set_perspective_texturing(gpu_perspective_texturing());
  }
  struct Switch {
    const char* key;
    bool (*set)(bool);
  };
  static const Switch kSwitches[] = {{"cpu_mode", pgxp_set_cpu_mode},
                                     {"position_fallback", pgxp_set_position_fallback},
                                     {"preserve_projection", pgxp_set_preserve_projection},
                                     {"culling", pgxp_set_culling}};
  for (const Switch& s : kSwitches) {
    const int32_t value = dbg_json_int(line, s.key, -1);
    if (value >= 0) s.set(value != 0);
  }
  double tolerance = 0.0;
  if (tolerance_value(line, &tolerance)) pgxp_set_tolerance(static_cast<float>(tolerance));
  const auto setting = debug_port_host.renderer_setting;
  dbg_reply(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"position_fallback\":%d,"
      "\"preserve_projection\":%d,\"culling\":%d,\"suppress\":%u,\"active\":%d,\"depth_buffer\":%d,"
      "\"depth_tris\":%llu,\"depth_clears\":%llu,\"seam_tris\":%llu,\"depth_clear_reasons\":{\"config\":%llu,"
      "\"area\":%llu,\"fill\":%llu,\"threshold\":%llu,\"present\":%llu}}",
      id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, static_cast<double>(pgxp_tolerance()),
      pgxp_position_fallback() ? 1 : 0, pgxp_preserve_projection() ? 1 : 0, pgxp_culling() ? 1 : 0,
      pgxp_suppress_depth(), pgxp_active() ? 1 : 0, setting != nullptr ? setting(HOST_RENDER_PGXP_DEPTH, -1) : 0,
      static_cast<ull>(renderer_counter(HOST_RENDER_PGXP_DEPTH_TRIANGLES)),
      static_cast<ull>(renderer_counter(HOST_RENDER_PGXP_DEPTH_CLEARS)),
      static_cast<ull>(renderer_counter(HOST_RENDER_PGXP_SEAM_TRIANGLES)),
      static_cast<ull>(renderer_counter(HOST_RENDER_DEPTH_CLEAR_CONFIG)),
      static_cast<ull>(renderer_counter(HOST_RENDER_DEPTH_CLEAR_AREA)),
      static_cast<ull>(renderer_counter(HOST_RENDER_DEPTH_CLEAR_FILL)),
      static_cast<ull>(renderer_counter(HOST_RENDER_DEPTH_CLEAR_THRESHOLD)),
      static_cast<ull>(renderer_counter(HOST_RENDER_DEPTH_CLEAR_PRESENT)));
}
