/*
 * Holds the shared frame state and tests the CPU-side raster flags.
 */
#include "app/frame/frame_state.h"

FrontendState g_frontend;
PresentSettings g_present;
PacingValues g_pacing;

bool cpu_side_raster_mode() {
  return g_frontend.netplay_software_gpu || g_frontend.dual_raster || g_frontend.cpu_auth_switched;
}
