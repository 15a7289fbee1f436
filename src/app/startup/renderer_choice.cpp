/*
 * Settles the video set-up for a launch: which backend runs, at what scale and with which options.
 * Most values start from the front-end record, may be replaced by an environment variable, and are
 * then passed to the renderer. Overrides are mostly written back into the record, so later steps
 * and the printed summaries see the value in force. Choices that other code reads through
 * video_env() gather in one process-wide VideoEnv, rebuilt at each renderer choice. A netplay
 * session can refuse the renderer and alter the scale.
 */
#include "app/startup/renderer_choice.h"

#include <cstdio>
#include <cstdlib>

#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/netplay/netplay_variants.h"
#include "app/paths.h"
#include "app/startup/frontend_config.h"
#include "app/startup/internal_scale.h"
#include "app/startup/startup_state.h"
#include "app/startup/supersample_factor.h"
#include "config/port_settings.h"
#include "config/runtime_options.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gte/pgxp.h"
#include "mods/mod_runtime.h"
#include "render_gl/gl_backend.h"

#include <string>

namespace {

// Written during the renderer choice; other code gets a const reference to it through video_env().
VideoEnv g_env;

const char* env(const char* name) { return std::getenv(name); }
// The first character decides: unset, empty and "0" are off, "1" is on.
bool on(const char* v) { return v != nullptr && v[0] != '\0' && v[0] != '0'; }

void read_thread_switches(const FrontendConfig& fc) {
  // The configured values go in first, so a variable that is unset leaves them in force. One that
  // is set but empty turns its switch off.
  g_env.render_thread = fc.render_thread;
  g_env.present_thread = fc.present_thread;
  g_env.frame_generation = fc.frame_generation;
  g_env.frame_generation_method = fc.frame_generation_method;
  if (const char* v = env("PSX_RENDER_THREAD")) g_env.render_thread = on(v);
  if (const char* v = env("PSX_PRESENT_THREAD")) g_env.present_thread = on(v);
  if (const char* v = env("PSX_PRESENT_THREAD_SLOTS")) {
    const int n = std::atoi(v);
    // Text without a leading number reads as 0 and so gets 3 slots, as does a negative count.
    g_env.present_thread_slots = n < 1 ? 3 : n;
  }
  if (const char* v = env("PSX_FRAME_GEN")) g_env.frame_generation = on(v);
  // An empty variable counts as unset here, and an unknown word keeps the configured method with a
  // notice.
  if (const char* v = env("PSX_FRAME_GEN_METHOD"); v != nullptr && v[0] != '\0') {
    if (std::string(v) == "reprojection") g_env.frame_generation_method = 1;
    else if (std::string(v) == "redraw") g_env.frame_generation_method = 0;
    else std::fprintf(stderr, "corvaline: PSX_FRAME_GEN_METHOD=%s ignored (redraw|reprojection)\n", v);
  }
  if (const char* v = env("PSX_RENDER_THREAD_FRAMES")) {
    const int n = std::atoi(v);
    // The same rule as for the slots, with 2 frames as the fallback.
    g_env.render_thread_frames = n < 1 ? 2 : n;
  }
}

}  // namespace

// Packs the configured precision choices into a request, lets pgxp_resolve_modes decide and writes
// the result back, so the printed line and the later summary show the modes in force. The
// initialiser is positional and must follow the order of PgxpModeRequest.
PgxpResolvedModes startup_precision_modes(FrontendConfig& fc, bool netplay) {
  const PgxpModeRequest req{fc.geometry_correction,    fc.perspective_texturing,       fc.pgxp_cpu_mode,
                            fc.pgxp_tolerance,         fc.pgxp_tolerance_given,        fc.pgxp_position_fallback,
                            fc.pgxp_position_fallback_given, fc.pgxp_preserve_projection, fc.pgxp_mod_only,
                            netplay};
  const PgxpResolvedModes m = pgxp_resolve_modes(req);
  // A negative mode means no decision and keeps the configured value; 0 switches it off and a
  // positive one switches it on.
  if (m.geometry_correction >= 0) fc.geometry_correction = m.geometry_correction != 0;
  if (m.perspective_texturing >= 0) fc.perspective_texturing = m.perspective_texturing != 0;
  if (m.cpu_tracking >= 0) fc.pgxp_cpu_mode = m.cpu_tracking != 0;
  std::printf("TREVAND_PRECISION geometry=%d perspective=%d cpu_tracking=%d culling=%d\n",
              fc.geometry_correction ? 1 : 0, fc.perspective_texturing ? 1 : 0, fc.pgxp_cpu_mode ? 1 : 0,
              m.culling > 0 ? 1 : 0);
  std::fflush(stdout);
  return m;
}

// Each override is stored in the record before its setter runs, so the record and the renderer
// agree. The colour and seam values are read early but passed on further down.
void startup_gl_options(FrontendConfig& fc) {
  if (const char* v = env("PSX_PGXP_DEPTH")) fc.pgxp_depth_buffer = on(v);
  set_pgxp_depth(fc.pgxp_depth_buffer ? 1 : 0);
  if (const char* v = env("PSX_PGXP_COLOR")) fc.pgxp_color_correction = on(v);
  if (const char* v = env("PSX_PGXP_SEAM")) fc.pgxp_seam = std::atoi(v);
  if (const char* v = env("PSX_FMV_CHROMA")) fc.fmv_chroma_smoothing = on(v);
  fmv_chroma(fc.fmv_chroma_smoothing ? 1 : 0);
  if (const char* v = env("PSX_TEXTURE_LOD")) fc.texture_lod = std::atoi(v);
  if (const char* v = env("PSX_ANISO")) fc.anisotropic_filtering = std::atoi(v);
  texture_lod(fc.texture_lod, fc.anisotropic_filtering);
  if (const char* v = env("PSX_ACCURATE_BLENDING")) fc.accurate_blending = on(v);
  accurate_blending(fc.accurate_blending ? 1 : 0);
  if (const char* v = env("PSX_DITHERING")) fc.dithering = std::atoi(v);
  dithering(fc.dithering);
  set_pgxp_color_perspective(fc.pgxp_color_correction ? 1 : 0);
  set_pgxp_seam(fc.pgxp_seam);
  if (const char* v = env("PSX_PGXP_DEPTH_THRESHOLD")) fc.pgxp_depth_threshold = std::atof(v);
  set_pgxp_depth_threshold(static_cast<float>(fc.pgxp_depth_threshold));
  // Batching has no field in the record: without the variable the setter is not called and the
  // renderer keeps its current state.
  if (const char* v = env("PSX_GL_TEXWIN_BATCH")) set_texture_window_batching(on(v) ? 1 : 0);
}

void startup_presentation_state(const FrontendConfig& fc) {
  PresentSettings& p = g_present;
  // Both parts must be positive, otherwise the pair is replaced by 4:3 as a whole, so a single
  // zero cannot leave a mixed ratio.
  const bool ok = fc.aspect_width > 0 && fc.aspect_height > 0;
  p.aspect_num = ok ? fc.aspect_width : 4;
  p.aspect_den = ok ? fc.aspect_height : 3;
  p.follow_window_aspect = fc.aspect_adaptive;
  p.widest_aspect_num = fc.aspect_adaptive_max_width;
  p.widest_aspect_den = fc.aspect_adaptive_max_height;
  p.native_widescreen = fc.native_wide;
  p.frame_interpolation = fc.frame_interpolation;
  // Boot screens show at 4:3 until the game's entry: the hold is set when the configured aspect is wider.
  p.boot_43_lock = int64_t(p.aspect_num) * 3 != int64_t(p.aspect_den) * 4;
  HostControlState& h = host_control();
  h.fov_factor = fc.fov_scale;
  h.sprite_anchor_addr = fc.sprite_anchor_addr;
  h.hud_sprt_squash = fc.hud_sprt_squash ? 1 : 0;
  h.smooth_60fps = fc.smooth_60fps;
  h.layout_mode = -1;
}

const VideoEnv& video_env() { return g_env; }

// The backend: netplay's choice, or the configured one (software for a headless run without a hidden OpenGL
// context). Non-zero when netplay refuses the renderer.
static int choose_backend(FrontendConfig& fc, const FrontendFlags& flags, bool netplay) {
  // This comes first so that the netplay check below judges the renderer that the hidden context
  // forces.
  if (flags.hidden_opengl) fc.renderer = RendererKind::opengl;
  if (netplay && !title_profile_renderer_allowed(fc.renderer)) {
    std::fprintf(stderr,
                 "corvaline: this title's netplay profile requires OpenGL retained textures; select the OpenGL "
                 "renderer\n");
    return 1;
  }
  if (fc.renderer == RendererKind::vulkan) {
    // The record itself is changed, because later steps test it for OpenGL, such as the scale
    // maximum of 32.
    fc.renderer = RendererKind::opengl;
    std::printf("corvaline: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL "
                "instead.\n");
  }
  // Put back on each launch before a backend is chosen, so a previous session's choice does not
  // carry over.
  g_frontend.dual_raster = false;
  g_frontend.cpu_auth_switched = false;
  g_frontend.netplay_software_gpu = false;
  g_frontend.present_authority = true;
  set_cpu_auth_dual(0);
  if (netplay) {
    // A negative result is a refusal and ends the start-up step. Otherwise the requested renderer
    // is read back from the renderer in force, not from the record.
    if (netplay_renderer_choice(fc.renderer) < 0) return 1;
    g_env.requested_renderer = renderer_id();
  } else {
    // "--headless-opengl" sets the headless flag too, so the second test is what keeps such a run
    // on OpenGL.
    const bool headless_sw = flags.headless && !flags.hidden_opengl;
    const RendererKind chosen = headless_sw ? RendererKind::software : fc.renderer;
    g_env.requested_renderer = chosen;
    if (chosen == RendererKind::opengl && gl_presentation_available()) {
      // The OpenGL pipeline comes up with the window; until then the GPU holds the software table, silently, and
      // the window's start hands it over (or says why it could not).
      renderer_install(nullptr, RendererKind::software);
    } else {
      renderer_select(chosen);
    }
    // The software choice of a headless run is not written to the record, which still names the
    // configured renderer; the suffix in the log tells the two cases apart.
    const bool headless_gpu = headless_sw && fc.renderer != RendererKind::software;
    const char* suffix = flags.hidden_opengl ? " (hidden context)" : (headless_gpu ? " (headless)" : "");
    std::printf("corvaline: renderer backend requested: %s%s\n", renderer_kind_word(chosen), suffix);
  }
  return 0;
}

// The environment's target, supersample factor and antialiasing mode.
static void read_target_env(FrontendConfig& fc) {
  if (const char* v = env("PSX_INTERNAL_RESOLUTION")) {
    int32_t lines = 0;
    if (resolution_from_name(v, lines)) {
      g_env.internal_resolution = lines;
    } else {
      std::printf("corvaline: PSX_INTERNAL_RESOLUTION=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, "
                  "display, or lines)\n",
                  v);
    }
  }
  // Stored even when the variable is unset, so the target of an earlier launch does not stay in
  // force.
  internal_resolution_env_target() = g_env.internal_resolution;
  if (const char* v = env("PSX_SUPERSAMPLE")) {
    // The factor is in thousandths, so 1500 stands for 1.5x. A result of 0 means the text was not
    // understood and the configured factor stays.
    const int32_t t = parse_supersample(v);
    if (t == 0) std::printf("corvaline: PSX_SUPERSAMPLE=%s not understood (1.0..4.0)\n", v);
    else fc.supersample = t;
  }
  if (const char* v = env("PSX_AA_MODE")) {
    const std::string m = v;
    if (m == "off") fc.antialiasing_mode = 0;
    else if (m == "fxaa") fc.antialiasing_mode = 1;
    else if (m == "fxaa_hq") fc.antialiasing_mode = 2;
    else std::printf("corvaline: PSX_AA_MODE=%s not understood (off, fxaa, fxaa_hq)\n", v);
  }
  g_env.aa_mode = fc.antialiasing_mode;
  if (fc.supersample != 1000) {
    std::printf("corvaline: supersample %.3gx on the internal-resolution target\n", fc.supersample / 1000.0);
  }
}

// Dynamic resolution.
static void read_dynamic_resolution_env(FrontendConfig& fc) {
  if (const char* v = env("PSX_DYNRES")) fc.dynamic_resolution = on(v);
  if (const char* v = env("PSX_DYNRES_MIN")) {
    // A local takes the parsed lines, so text that is not understood cannot disturb the configured
    // minimum.
    int32_t lines = 0;
    if (resolution_from_name(v, lines)) {
      fc.dynamic_resolution_min = lines;
    } else {
      std::printf("corvaline: PSX_DYNRES_MIN=%s not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
                  "lines)\n",
                  v);
    }
  }
}

// The renderer's maximum, then the scale it takes.
static int32_t renderer_scale_step(const FrontendConfig& fc, int32_t scale, bool netplay) {
  // A scale that comes from the supersampling setting has not been capped yet: with a setting of 8
  // and no target, OpenGL keeps 8 and the software renderer gets 4.
  const int32_t max_scale = fc.renderer == RendererKind::opengl ? 32 : 4;
  if (scale > max_scale) {
    std::printf("corvaline: supersampling %dx clamped to %dx (%s maximum)\n", scale, max_scale,
                renderer_kind_word(fc.renderer));
    scale = max_scale;
  }
  // The netplay choice comes after the clamp and is not clamped again here.
  if (netplay) scale = netplay_scale_choice(scale);
  // The renderer must take the scale before the next step, which may read it back with
  // renderer_get_scale.
  renderer_set_scale(scale);
  // Until the OpenGL renderer is up the software table is in force, whose own maximum (4x) must not become the
  // scale the OpenGL renderer is asked for.
  internal_scale_set(netplay || fc.renderer == RendererKind::opengl ? scale : renderer_get_scale());
  return scale;
}

// Scanlines.
static void scanlines_step(FrontendConfig& fc) {
  if (const char* v = env("PSX_SCANLINES")) fc.scanlines = on(v);
  if (const char* v = env("PSX_SCANLINE_STRENGTH")) {
    const double st = std::atof(v);
    // A strength outside 0..1 is dropped without a notice and the configured one stays.
    if (st >= 0.0 && st <= 1.0) fc.scanline_strength = st;
  }
  set_scanlines(fc.scanlines ? 1 : 0, static_cast<float>(fc.scanline_strength));
}

// The display aspect, and the presentation state the host frame keeps in step with it.
static void display_aspect_setup(const FrontendConfig& fc) {
  set_display_aspect(fc.aspect_width, fc.aspect_height);
  startup_presentation_state(fc);
  // Cross-multiplying compares the ratios without division: 16:9 gives 48 against 36 and prints,
  // while 8:6 gives 24 on both sides and counts as 4:3.
  if (int64_t(fc.aspect_width) * 3 != int64_t(fc.aspect_height) * 4) {
    std::printf("corvaline: widescreen %d:%d (%s%s%s; engages at game entry)\n", fc.aspect_width, fc.aspect_height,
                fc.native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                fc.sprite_anchor_addr != 0 ? " + sprite tags" : "", fc.hud_sprt_squash ? " + HUD squash" : "");
  }
}

// Summary lines: the internal resolution, supersampling and the screen-colour model.
static void print_video_summary(const FrontendConfig& fc, int32_t scale) {
  const int32_t target = internal_resolution_target();
  if (target != 0) {
    // The buffer lives as long as the label that may point into it, so both prints below can use
    // it.
    char name[32];
    const char* label = resolution_preset_label(target);
    if (label == nullptr) {
      std::snprintf(name, sizeof name, "%d lines", target);
      label = name;
    }
    const int32_t ref = fc.resolution_reference_lines > 0 ? fc.resolution_reference_lines : 240;
    // Target -1 follows the display. A scale below 2 is then reported as still to be measured, not
    // as a request.
    if (scale < 2 && target == -1) {
      std::printf("corvaline: internal resolution %s (reference %d lines): measured when the game window opens\n",
                  label, ref);
    } else {
      std::printf("corvaline: internal resolution %s (reference %d lines): %dx requested\n", label, ref, scale);
    }
  }
  if (scale > 1 || fc.texture_filtering != 0) {
    std::printf("corvaline: supersampling %dx (antialiasing %s, texture filter %s)\n", scale,
                fc.antialiasing ? "on" : "off", fc.texture_filtering != 0 ? "bilinear" : "nearest");
  }
  static constexpr const char* kModels[4] = {"raw", "crt", "composite", "trinitron"};
  // The range test also guards the table index. Model 0, "raw", prints nothing.
  if (fc.crt_filter >= 1 && fc.crt_filter <= 3) std::printf("corvaline: screen-colour model %s\n", kModels[fc.crt_filter]);
}

// Runs the video steps in an order they depend on: backend first, then GPU power-on, the target
// and its scale, the renderer's options and finally the summaries. Returns 1 when netplay refuses
// the renderer, otherwise 0.
int startup_renderer_choice(const StartupState& s) {
  g_env = VideoEnv{};
  FrontendConfig& fc = frontend_config();
  const FrontendFlags& flags = frontend_flags();
  const bool netplay = s.options.netplay.enabled != 0;
  // A refusal returns here, before the GPU is powered on or a scale is set.
  if (choose_backend(fc, flags, netplay) != 0) return 1;
  // Fullscreen mode.
  const int32_t fs = port_settings_get_int(port_settings(), "fullscreen", fc.fullscreen);
  // The value is held to 0..2: a stored -1 becomes 0 and a stored 7 becomes 2.
  fc.fullscreen = fs < 0 ? 0 : (fs > 2 ? 2 : fs);
  // Power-on.
  gpu_power_on();
  // Must run before the scale is computed, which uses the target and the supersampling factor set
  // here.
  read_target_env(fc);
  // The scale from the target (the configured supersampling without one).
  internal_scale_set(fc.supersampling < 1 ? 1 : fc.supersampling);
  // There is no window to pass yet, so the primary display's height is used. Without a target this
  // leaves the supersampling value set just before.
  internal_scale_update(display_pixel_height(nullptr));
  int32_t scale = internal_scale();
  read_dynamic_resolution_env(fc);
  // From here on the local holds the clamped or netplay-chosen scale, which the summaries below
  // print.
  scale = renderer_scale_step(fc, scale, netplay);
  // Texture filter.
  if (const char* v = env("PSX_TEXTURE_FILTER")) fc.texture_filtering = std::atoi(v);
  renderer_texture_filter(fc.texture_filtering);
  // Precision modes.
  const PgxpResolvedModes pm = startup_precision_modes(fc, netplay);
  // The OpenGL renderer's options, each from the environment first.
  startup_gl_options(fc);
  // Threads and frame generation (read when the first host frame starts them).
  read_thread_switches(fc);
  scanlines_step(fc);
  // The precision summary.
  if (fc.geometry_correction || fc.perspective_texturing) {
    std::printf("corvaline: geometry correction %s, perspective texturing %s%s%s%s\n",
                fc.geometry_correction ? "on" : "off", fc.perspective_texturing ? "on" : "off",
                pm.culling > 0 ? ", precise culling" : "", pm.mod_request ? " (PGXP mod)" : "",
                scale < 2 && fc.geometry_correction ? " (needs [video] supersampling >= 2 to be visible)" : "");
  }
  display_aspect_setup(fc);
  // Screen-colour model.
  gpu_set_screen_colour_model(static_cast<uint32_t>(fc.crt_filter));
  // Runs last because it prints values that the steps above may have changed, such as the scale
  // and the texture filter.
  print_video_summary(fc, scale);
  return 0;
}
