#include "gte/gte_screen_caches.h"

#include "gte/pgxp.h"

namespace {
bool g_suspended = false;
}

bool gte_side_effects_suspended() { return g_suspended; }

int gte_side_effects_suspend() {
  if (g_suspended) return 0;
  g_suspended = true;
  pgxp_freeze();
  return 1;
}

void gte_side_effects_resume() {
  if (!g_suspended) return;
  pgxp_thaw();
  g_suspended = false;
}

bool gte_precision_frozen() { return false; }
void gte_invalidate_screen_caches() {}
bool gte_geometry_correction_enabled() { return false; }
void gte_geometry_record(int32_t sx, int32_t sy, int64_t x, int64_t y) { (void)sx, (void)sy, (void)x, (void)y; }
bool gte_vertex_history_enabled() { return false; }
void gte_set_vertex_history(bool on) { (void)on; }
int gte_vertex_history_lookup(uint32_t, GteVertexHistoryRecord*) { return 0; }

void gte_record_vertex_history(const uint32_t* ctrl, uint32_t sxy, uint32_t call_site, int16_t vx, int16_t vy,
                               int16_t vz, uint32_t h) {
  (void)ctrl, (void)sxy, (void)call_site, (void)vx, (void)vy, (void)vz, (void)h;
}

int64_t gte_nclip_precise_step(const uint32_t* data, const uint32_t* ctrl, int64_t mac0) {
  (void)data, (void)ctrl;
  return mac0;
}
