/*
 * Adapts the start-up steps to a netplay session and passes the results on through shared state.
 * The renderer choice sets flags in g_frontend and the CPU authority switch, and the scale choice
 * reads both, so the renderer has to be chosen first. The launch record's last step builds the mod
 * fingerprint and mixes the guest cycle scale into it, so that two different scales give different
 * fingerprints for the same mods.
 */
#include "app/netplay/netplay_variants.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/frame/frame_state.h"
#include "app/netplay/netplay_library.h"
#include "app/startup/frontend_config.h"
#include "core/cycle_scale.h"
#include "gpu/renderer.h"
#include "mods/mod_launch.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_backend.h"

namespace {

// The fixed part of the cycle-scale tag and the stand-in for a fingerprint that is not 64 digits long.
constexpr uint32_t kScaleTagBase = 0x5CA1E000u;
constexpr const char* kPlaceholderFingerprint = "0000000000000000000000000000000000000000000000000000000000000000";

// Takes both letter cases and gives 0 for a character that is no hexadecimal digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

// Cross-multiplies instead of dividing, so only exact ratios match, and in 64 bits, so the
// products cannot overflow. 1920x1080 gives 17280 on both sides and class 1; 2560x1080 gives 23040
// against 22680 for 21:9 and so class 0.
int32_t netplay_aspect_class(int32_t num, int32_t den) {
  if (int64_t(num) * 9 == int64_t(den) * 16) return 1;
  if (int64_t(num) * 9 == int64_t(den) * 21) return 2;
  return 0;
}

int netplay_mod_launch(const FrontendConfig& fc, const std::filesystem::path& image, std::string& error) {
  bool ok = true;
  if (title_profile() != nullptr) {
    const NetplaySessionInfo* info = netplay_session_info();
    // The session's aspect goes before the local setting whenever it has a width.
    const int32_t cls = info != nullptr && info->aspect_width != 0
                            ? netplay_aspect_class(static_cast<int32_t>(info->aspect_width),
                                                   static_cast<int32_t>(info->aspect_height))
                            : netplay_aspect_class(fc.aspect_width, fc.aspect_height);
    // A class the profile turns down falls back to mode 0, the class of aspects that are neither
    // 16:9 nor 21:9.
    if (!title_profile_select_mode(cls)) title_profile_select_mode(0);
    ok = title_profile_resolve(image, &error);
  } else if (mod_startup_flag) {
    const NetplaySessionInfo* info = netplay_session_info();
    // An active session builds its mod plan; with no session information, or an inactive one, the
    // LAN rule resolves the mods instead.
    ok = info != nullptr && info->active != 0 ? netplay_mod_plan_build(image, &error)
                                              : netplay_lan_mods_resolve(image, &error);
  } else {
    ok = netplay_own_view_mods(image, &error);
  }
  if (ok) return 0;
  std::fprintf(stderr, mod_startup_flag ? "corvaline: cannot apply netplay mods: %s\n"
                                        : "corvaline: cannot clear mods for netplay: %s\n",
               error.c_str());
  return 1;
}

int32_t netplay_renderer_choice(RendererKind configured) {
  // Refuses before any flag is touched, so -1 leaves the frontend state and the selected renderer
  // as they were.
  if (!title_profile_renderer_allowed(configured)) {
    std::fprintf(stderr,
                 "corvaline: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                 "renderer\n");
    return -1;
  }
  g_frontend.netplay_software_gpu = true;
  if (configured == RendererKind::opengl) {
    g_frontend.dual_raster = true;
    // netplay_scale_choice wants this switch and dual_raster both set before it lets a scale above
    // 1 through.
    set_cpu_auth_dual(1);
    renderer_select(RendererKind::opengl);
    std::printf("corvaline: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
    std::printf("corvaline: renderer backend requested: opengl (netplay dual-raster)\n");
    return 1;
  }
  renderer_select(RendererKind::software);
  std::printf("corvaline: renderer backend requested: software (netplay sim)\n");
  return 0;
}

int32_t netplay_scale_choice(int32_t configured) {
  // With both set, the scale affects only the presented picture, so a configured 4 is returned as
  // 4. Otherwise it would reach the simulation's own raster, and 4 becomes 1.
  if (g_frontend.dual_raster && get_cpu_auth_dual() != 0) {
    g_frontend.present_authority = true;
    if (configured > 1) std::printf("corvaline: netplay GL present supersampling %dx (SW authority stays 1x)\n", configured);
    return configured;
  }
  g_frontend.present_authority = false;
  if (configured > 1) {
    std::printf("corvaline: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", configured);
  }
  return 1;
}

bool netplay_texture_banks_ok() {
  // Asks the backend only when the title profile uses texture banks; other titles pass without it.
  if (!title_profile_uses_texture_banks() || gpu_gl_vram_authority()) return true;
  std::fprintf(stderr,
               "corvaline: this title's netplay profile requires OpenGL retained texture banks; the backend is "
               "unavailable\n");
  return false;
}

void netplay_fingerprint_scale_tag(char (&fp)[65], uint32_t scale) {
  // The loop below rewrites characters 56 to 63, so anything but a 64-character text is replaced
  // first. An empty fingerprint takes this path.
  if (std::strlen(fp) != 64) std::snprintf(fp, sizeof fp, "%s", kPlaceholderFingerprint);
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", kScaleTagBase ^ scale);
  static constexpr char kDigits[] = "0123456789abcdef";
  // XORs digit by digit and writes lower case. Scale 2 makes the tag 5ca1e002, so a fingerprint
  // ending in f ends in d afterwards (15 ^ 2 = 13). Applying the same tag twice would undo it.
  for (int i = 0; i < 8; ++i) fp[56 + i] = kDigits[hex_value(fp[56 + i]) ^ hex_value(tag[i])];
}

void netplay_launch_prepare(NetplayLaunch& launch, bool p1_device, bool p2_device) {
  // The unsigned cast turns negative numbers into large ones, so -1 and 2 both mean automatic: the
  // first player with a device, or player 0 when neither has one.
  if (static_cast<uint32_t>(launch.input_player) > 1u) launch.input_player = p1_device ? 0 : (p2_device ? 1 : 0);
  launch.slots = 2;
  // Cleared first so that a second call neither keeps an old fingerprint nor XORs the tag away
  // again.
  launch.mod_fingerprint[0] = '\0';
  const NetplaySessionInfo* info = netplay_session_info();
  if (mod_startup_flag && (launch.transport == 2 || info == nullptr || info->active == 0)) {
    std::snprintf(launch.mod_fingerprint, sizeof launch.mod_fingerprint, "%.64s", netplay_mod_fingerprint().c_str());
  }
  const uint32_t scale = cycle_scale_get();
  // Scale 1 leaves the fingerprint untagged. The tag has to follow the mod fingerprint because it
  // changes that text in place.
  if (scale != 1) {
    netplay_fingerprint_scale_tag(launch.mod_fingerprint, scale);
    std::printf("corvaline: netplay requires guest_cycle_scale %u on every peer\n", scale);
  }
}
