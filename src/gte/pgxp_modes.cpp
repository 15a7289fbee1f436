// Start-up's precision modes: the environment over the settings and a mod's request.
#include <cstdlib>

#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"
#include "gte/precision_consumers.h"

namespace {

// -1 unset, 0 off (empty or starting with "0"), 1 on.
int32_t env_switch(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return -1;
  return v[0] == '\0' || v[0] == '0' ? 0 : 1;
}

}  // namespace

// For each mode a set environment variable wins over both the settings and the mod. With mod_only
// the settings no longer switch a mode on: geometry_correction set but no mod request gives
// geometry off.
PgxpResolvedModes pgxp_resolve_modes(const PgxpModeRequest& s, int32_t* report) {
  const int32_t e_geometry = env_switch("PSX_GEOMETRY_CORRECTION");
  const int32_t e_perspective = env_switch("PSX_PERSPECTIVE_TEXTURING");
  const int32_t e_cpu = env_switch("PSX_PGXP_CPU_MODE");
  const int32_t e_culling = env_switch("PSX_PGXP_CULLING");
  bool req_cpu = false, req_culling = false;
  const bool requested = pgxp_take_mod_request(&req_cpu, &req_culling);
  const bool geometry = e_geometry >= 0 ? e_geometry != 0 : requested || (s.geometry_correction && !s.mod_only);
  const bool perspective = e_perspective >= 0 ? e_perspective != 0
                           : s.mod_only        ? requested
                                               : s.perspective_texturing || requested;
  // The mod's CPU flag counts only together with an actual request.
  const bool cpu = e_cpu >= 0 ? e_cpu != 0 : (requested && req_cpu) || (s.cpu_mode && !s.mod_only);
  // Netplay or geometry off forces culling off even when its variable says 1, so geometry has to
  // be resolved first. No setting feeds it, only the variable or the mod.
  const bool culling = s.netplay || !geometry ? false : e_culling >= 0 ? e_culling != 0 : requested && req_culling;
  // A negative value makes pgxp_plausible skip its tolerance test.
  pgxp_set_tolerance(s.tolerance_given ? static_cast<float>(s.tolerance) : -1.0f);
  pgxp_set_position_fallback(s.position_fallback_given && s.position_fallback);
  pgxp_set_preserve_projection(s.preserve_projection);
  pgxp_set_culling(culling);
  gte_set_geometry_correction(geometry);
  precision_consumers.set_perspective_texturing(perspective ? 1 : 0);
  pgxp_set_cpu_mode(cpu);
  if (report != nullptr) {
    // The caller's array needs room for 12 values in this order. The environment entries keep -1
    // for unset, so a reader can tell that from an explicit off.
    const int32_t values[12] = {s.geometry_correction, s.perspective_texturing, s.cpu_mode, e_geometry, e_perspective,
                                e_cpu, e_culling, requested, req_cpu, req_culling, s.mod_only, s.netplay};
    for (int i = 0; i < 12; ++i) report[i] = values[i];
  }
  return PgxpResolvedModes{geometry, perspective, cpu, culling, requested};
}
