/*
 * Keeps the guest frame interval in g_pacing in step with the guest's video standard. A counter of
 * changes lets the per-frame call return at once when nothing happened; a new interval also
 * reaches the host refresh probe and frame interpolation.
 */
#include "app/startup/video_standard.h"

#include <cstdint>
#include <cstdio>

#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/window_display.h"
#include "app/startup/frontend_config.h"
#include "core/vblank.h"
#include "render_gl/gl_backend.h"

namespace {

uint32_t g_seen_changes = 0;

}  // namespace

double guest_frame_interval_ms() { return g_pacing.guest_frame_interval_ms; }

void video_standard_pacing_reset() {
  g_pacing.guest_frame_interval_ms = GUEST_INTERVAL_NTSC_MS;
  g_seen_changes = 0;
}

void video_standard_pacing_update() {
  const uint32_t n = timing_standard_changes();
  if (n == g_seen_changes) return;
  // Recorded before the interval check, so a change that leaves the interval equal is handled only
  // once.
  g_seen_changes = n;
  const bool pal = timing_is_pal();
  const double interval = pal ? GUEST_INTERVAL_PAL_MS : GUEST_INTERVAL_NTSC_MS;
  if (interval == g_pacing.guest_frame_interval_ms) return;
  g_pacing.guest_frame_interval_ms = interval;
  std::printf("corvaline: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC", 1000.0 / interval);
  // The probe comes before the interpolation update, which reads the host refresh rate from
  // g_pacing.
  if (g_frontend.window != nullptr) host_refresh_probe(false, true);
  // Blending mixes pictures at the guest's rate: it follows the new one.
  if (g_present.frame_interpolation && g_frontend.gl_active) {
    set_interpolation(1, g_pacing.host_refresh_hz, frontend_config().frame_interpolation_fps, 1000.0 / interval,
                      host_control().interpolation_blend);
  }
}
