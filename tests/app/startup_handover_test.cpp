// Start-up's hand-over of the game file: every widescreen table read back from the engine, the renderer,
// CPU-present and overlay-cache pushes, the launch resets, the internal scale from the environment and the
// netplay texts.
#include <stdlib.h>

#include <cstring>

#include "app/frame/audio_handoff.h"
#include "app/frame/frame_state.h"
#include "app/netplay/netplay_launch.h"
#include "app/netplay/netplay_variants.h"
#include "app/paths.h"
#include "app/startup/frontend_config.h"
#include "app/startup/internal_scale.h"
#include "app/startup/launch_resets.h"
#include "app/startup/renderer_choice.h"
#include "app/startup/startup_state.h"
#include "config/game_config.h"
#include "core/cycle_scale.h"
#include "core/draw_clamp.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "mods/mod_runtime.h"
#include "host_input/pad_frame.h"
#include "overlay/overlay_cache.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_widescreen.h"
#include "savestate/slots.h"
#include "gtest/gtest.h"

namespace {

// Keeps the push's log out of the test output and returns what went to stdout; stderr is dropped.
// googletest allows one capture per stream at a time, so a caller must not be capturing already. A
// test that needs stderr calls startup_push_core itself.
std::string push(const GameConfig& g) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  startup_push_core(g, "");
  ::testing::internal::GetCapturedStderr();
  return ::testing::internal::GetCapturedStdout();
}

using U = std::vector<uint32_t>;

// Gives each address field its own value, so a list pushed to the wrong place shows up in the
// read-back. Several values are chosen to need work on the way: unsorted lists, a duplicate, a
// number above its limit and lists left empty.
GameConfig full_widescreen_game() {
  GameConfig g;
  g.auto_ui_size = 1;
  g.full_2d = true;
  g.layer_base = 0x80100000u;
  g.ring_base = 0x80110000u;
  g.map_size_addr = 0x80120000u;
  g.layer_stride_addr = 0x80130000u;
  g.ring_cols = 32;
  g.layer_count = 2;
  g.layer_struct_stride = 96;
  g.packet_cap = 500;
  g.gameplay_state_addr = 0x800F0000u;
  g.gameplay_state_values = {3, 4, 5};
  g.native_wide = false;
  g.sprite_anchor_addr = 0x80050000u;
  g.hud_sprt_squash = true;
  g.nw_hud_corners = true;
  g.nw_left_hud_packet_lo = 0x80060000u;
  // A different upper address segment from the low bound. Keeping 29 bits turns 0xA0070000 into
  // 0x00070000 and 0x80060000 into 0x00060000, so both bounds end up comparable.
  g.nw_left_hud_packet_hi = 0xA0070000u;
  g.nw_backdrop = true;
  g.nw_flat_backdrop = true;
  g.nw_phase_backdrop = true;
  g.nw_textured_edges = true;
  g.nw_textured_edge_scale = 125;
  g.nw_full_mirror = true;
  // Address and expected instruction word travel as pairs here and come back as two parallel
  // lists, where the same index means the same site.
  g.signed_x_bounds = {{0x80020000u, 0x2861FFC0u}, {0x80020010u, 0x28610140u}};
  // Above the limit of 256 on purpose; the activation value of 12 is below it and must pass
  // unchanged.
  g.guard_pixels = 300;
  g.activation_guard_pixels = 12;
  // Out of order and with one address twice: 08, 04, 08 must come back as 04, 08.
  g.bias_sites = {0x80030008u, 0x80030004u, 0x80030008u};
  g.slti_sites = {0x80031000u};
  g.range_sites = {0x80032000u};
  g.slti_lower_sites = {0x80033000u};
  // Also out of order, but this list must keep the order given, unlike bias_sites.
  g.bias_lower_sites = {0x80034008u, 0x80034004u};
  g.negsub_sites = {0x80035000u};
  g.vxrange_sites = {0x80036000u};
  g.depth_sites = {0x80037000u};
  g.plane_nx_sites = {0x80038000u};
  g.xclip_load_sites = {0x80039000u};
  g.bltz_sites = {0x8003A000u};
  g.bgez_sites = {0x8003B000u};
  g.branch_keep_sites = {0x8003C000u};
  g.clip_edge_x_load_sites = {0x8003D000u};
  // Zero asks for the fallback, the first entry of screen_w_imms, which makes the width 368.
  g.clip_edge_width = 0;
  g.screen_w_imms = {368, 369};
  // An empty list means no change, so the engine's own heights of 224 and 241 must survive, while
  // the width list above replaces the engine's.
  g.screen_h_imms = {};
  // The result 7 is any non-zero number; the engine stores it as 1.
  g.keep_sites = {{0x80040000u, 0x28410010u, 7}};
  g.masked_reject_sites = {{0x80041000u, 0x14400005u, 0x30u}};
  g.scale_sites = {{0x80042000u, 0x0043102Au, 1, 160}};
  g.angle_sites = {{0x80043000u, 0x24020400u}};
  // The four small numbers after the cosine are distinct registers, so a shifted member would be
  // seen when the first and last, 4 and 7, are read back.
  g.aspect_cone_sites = {{0x80044000u, 0x28420C00u, 3072, 4, 5, 6, 7, false}};
  g.aspect_cone.forward_addr = 0x800E0000u;
  // The single array elements set below use different indexes, 1, 2 and 0, so an array copied with
  // an offset does not read back correctly.
  g.aspect_cone.object_type_offset = 0x12;
  g.aspect_cone.hysteresis_pixels = 8;
  g.aspect_cone.queue_reserve = 2;
  g.aspect_cone.queue_count_addrs[1] = 0x800E1000u;
  g.aspect_cone.queue_capacities[2] = 40;
  g.aspect_cone.queue_type_masks[0] = 0xF0;
  g.auto_screen_x = true;
  g.auto_backdrop = true;
  g.backdrop_x_sites = {0x80045000u};
  g.local_viewport = "vertical_split";
  g.local_viewport_renderer = "projection";
  g.local_viewport_width_sites = {0x80046000u};
  g.local_viewport_state_addr = 0x800F1000u;
  g.local_viewport_state_values = {1, 2};
  return g;
}

// Each row reads one pushed value back from its owner.
TEST(StartupHandoverTest, WidescreenTablesReadBackFromTheEngine) {
  // The handover tables are shared by the whole process, so values from an earlier test could
  // otherwise make a row pass.
  ws_handover_reset();
  const GameConfig g = full_widescreen_game();
  push(g);
  const WsHandover& w = ws_handover();
  const FrontendConfig& fc = frontend_config();
  struct Row {
    const char* what;
    bool ok;
  };
  // The conditions are evaluated while the array is built, so the push has to come first. The cone
  // row tests the size before it reads element 0, which keeps a missing site a plain failure
  // instead of a read past the end.
  const Row rows[] = {
      {"auto_ui_size", w.auto_ui_size == 1},
      {"full_2d", w.full_2d == 1},
      {"bg2d", w.bg2d[0] == 0x80100000u && w.bg2d[1] == 0x80110000u && w.bg2d[2] == 0x80120000u &&
                   w.bg2d[3] == 0x80130000u && w.bg2d[4] == 32 && w.bg2d[5] == 2 && w.bg2d[6] == 96 &&
                   w.bg2d[7] == 500},
      {"gameplay state", w.gameplay_state_addr == 0x800F0000u && w.gameplay_state_values == U{3, 4, 5}},
      {"native-wide kept by the front end", !fc.native_wide && fc.sprite_anchor_addr == 0x80050000u && fc.hud_sprt_squash},
      {"nw_hud_corners", w.nw_hud_corners == 1},
      {"left HUD packets reduced to 29 bits", w.nw_left_hud_lo == 0x00060000u && w.nw_left_hud_hi == 0x00070000u},
      {"backdrop flags", w.nw_backdrop == 1 && w.nw_flat_backdrop == 1 && w.nw_phase_backdrop == 1},
      {"textured edges", w.nw_textured_edges == 1 && w.nw_textured_edge_scale == 125},
      {"nw_full_mirror turns the fast path off", get_wide_fast() == 0},
      {"signed x bounds split", w.signed_x_addresses == U{0x00020000u, 0x00020010u} &&
                                    w.signed_x_expected == U{0x2861FFC0u, 0x28610140u}},
      {"guard pixels clamped to 256", w.guard_pixels == 256 && w.activation_guard_pixels == 12},
      {"cull lists sorted without duplicates", w.bias == U{0x00030004u, 0x00030008u} && w.slti == U{0x00031000u} &&
                                                   w.range == U{0x00032000u}},
      {"bias_lower in the given order", w.bias_lower == U{0x00034008u, 0x00034004u}},
      {"single lists", w.slti_lower == U{0x00033000u} && w.negsub == U{0x00035000u} && w.vxrange == U{0x00036000u} &&
                           w.depth == U{0x00037000u} && w.plane_nx == U{0x00038000u} && w.xclip_load == U{0x00039000u}},
      {"branch lists", w.bltz == U{0x0003A000u} && w.bgez == U{0x0003B000u} && w.branch_keep == U{0x0003C000u}},
      {"clip edge width from the first screen width", w.clip_edge_x_load == U{0x0003D000u} && w.clip_edge_width == 368},
      {"keep sites with the result as 0/1", w.keep_addresses == U{0x00040000u} && w.keep_expected == U{0x28410010u} &&
                                                w.keep_results == U{1}},
      {"masked reject", w.masked_addresses == U{0x00041000u} && w.masked_masks == U{0x30u}},
      {"scale sites", w.scale_addresses == U{0x00042000u} && w.scale_operands == U{1} && w.scale_half_extents == U{160}},
      {"angle sites", w.angle_addresses == U{0x00043000u} && w.angle_expected == U{0x24020400u}},
      {"aspect cone", w.cone_sites.size() == 1 && w.cone_sites[0].address == 0x00044000u &&
                          w.cone_sites[0].cosine == 3072 && w.cone_sites[0].object_reg == 4 &&
                          w.cone_sites[0].y_reg == 7 && w.cone_sites[0].queue_guard == 0 &&
                          w.cone_forward_addr == 0x800E0000u && w.cone_object_type_offset == 0x12 &&
                          w.cone_hysteresis_pixels == 8 && w.cone_queue_reserve == 2 &&
                          w.cone_queue_count_addrs[1] == static_cast<int32_t>(0x800E1000u) &&
                          w.cone_queue_capacities[2] == 40 && w.cone_queue_type_masks[0] == 0xF0},
      {"auto screen and backdrop", w.auto_screen_x == 1 && w.auto_backdrop == 1 && fc.backdrop},
      {"a non-empty width list replaces, an empty height list keeps",
       w.screen_w_imms == U{368, 369} && w.screen_h_imms == U{224, 241}},
      {"backdrop x sites", w.backdrop_x_sites == U{0x00045000u}},
      {"local viewport width sites and state word", w.viewport_width_sites == U{0x00046000u} &&
                                                        w.viewport_state_addr == 0x800F1000u &&
                                                        w.viewport_state_values == U{1, 2}},
  };
  // Expectations rather than assertions, so one run names every wrong table.
  for (const Row& r : rows) EXPECT_TRUE(r.ok) << r.what;
  ws_handover_reset();
}

// Two different caps: depth sites stop at 256 with a warning, backdrop sites at 16.
TEST(StartupHandoverTest, SiteListLimits) {
  ws_handover_reset();
  GameConfig g;
  // Addresses run downwards, from 0x800504AC for i = 0 to 0x80050000 for i = 299, so the later
  // order check can only hold if the push sorted them.
  for (uint32_t i = 0; i < 300; ++i) g.depth_sites.push_back(0x80050000u + 4 * (299 - i));
  for (uint32_t i = 0; i < 20; ++i) g.backdrop_x_sites.push_back(0x80060000u + 4 * i);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Called directly instead of through push, which would throw away the warning checked below.
  startup_push_core(g, "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  const WsHandover& w = ws_handover();
  ASSERT_EQ(w.depth.size(), 256u);
  EXPECT_TRUE(std::is_sorted(w.depth.begin(), w.depth.end()));
  // The count in the warning is the 300 sites asked for, not the 256 kept.
  EXPECT_NE(err.find("[widescreen] depth_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
                     "vanilla in interpreted code\n"),
            std::string::npos);
  // Four of the 20 addresses are dropped.
  EXPECT_EQ(w.backdrop_x_sites.size(), 16u);
  // Without a clip-edge width or screen widths the width is 320.
  EXPECT_EQ(ws_set_clip_edge_x_load_sites(nullptr, 0, 0), 320u);
  ws_handover_reset();
}

// Pushes 3, 8, 14 and 17 read back from their owners.
TEST(StartupHandoverTest, RendererCpuPresentAndOverlayCachePushes) {
  GameConfig g;
  g.runtime.texture_window_batching = true;
  g.runtime.overlay_cache = true;
  g.runtime.overlay_capture_history = true;
  g.runtime.overlay_capture_persist_dir = "captures";
  g.runtime.overlay_backend = "tcc";
  g.runtime.overlay_native_block = {0x80070000u};
  g.bias_sites = {0x80030000u};
  // Starts from cleared flags, so a forced CPU present afterwards can only come from this push.
  // The variable must be set before the push, which is when it takes effect.
  frontend_flags() = FrontendFlags{};
  ::setenv("PSX_GL_FORCE_CPU_PRESENT", "1", 1);
  push(g);
  ::unsetenv("PSX_GL_FORCE_CPU_PRESENT");
  EXPECT_FALSE(mod_get_startup_flag());  // no title profile names mods
  EXPECT_EQ(get_texture_window_batching(), 1);
  EXPECT_EQ(frontend_config().fov_scale, 1.0);
  EXPECT_TRUE(frontend_flags().cpu_present_forced);
  // The push only records a request for the overlay cache; this test reads the record and starts
  // no cache.
  const OverlaySetupRequest& o = overlay_setup_request();
  EXPECT_TRUE(o.configured);
  // Computed from the same configuration, so this pins that the identity is the canonical form,
  // not what that form contains.
  EXPECT_EQ(o.config_identity, g.canonicalize());
  EXPECT_TRUE(o.capture_history);
  EXPECT_EQ(o.capture_persist_dir, "captures");
  EXPECT_EQ(o.backend, "tcc");
  // Unlike the widescreen site lists, these addresses keep their upper bits: 0x80070000 comes back
  // whole.
  EXPECT_EQ(o.native_block, U{0x80070000u});
  // "0" and an empty value leave the CPU-present switch alone.
  for (const char* v : {"0", ""}) {
    // The previous push left the flag set, so without this the check below would read the old
    // value.
    frontend_flags() = FrontendFlags{};
    ::setenv("PSX_GL_FORCE_CPU_PRESENT", v, 1);
    push(GameConfig{});
    EXPECT_FALSE(frontend_flags().cpu_present_forced) << v;
  }
  ::unsetenv("PSX_GL_FORCE_CPU_PRESENT");
  frontend_flags() = FrontendFlags{};
  // Texture window batching is process-wide and was switched on by the first push; later tests
  // expect it off.
  set_texture_window_batching(0);
}

// The settings value replaces the default and the environment replaces the settings. A refused
// value changes nothing and prints why, so the layer below it stays in force.
TEST(StartupHandoverTest, FieldOfViewScaleLayers) {
  struct Row {
    bool settings_set;
    double settings;
    const char* env;
    double want;
    const char* err;
  };
  // The range excludes 0 and includes 8. A trailing space is accepted, as in "2.25 ", but a
  // trailing letter is not, and "1e999" is refused because it is beyond the range of a double.
  const Row rows[] = {
      {true, 1.5, nullptr, 1.5, ""},
      {true, 9.0, nullptr, 1.0, "corvaline: settings.toml [video] fov_scale 9 ignored (must be > 0 and <= 8)\n"},
      {true, 1.5, "2.25 ", 2.25, ""},
      {false, 0, "8", 8.0, ""},
      {false, 0, "2x", 1.0, "corvaline: PSX_GTE_FOV_SCALE=\"2x\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0, "0", 1.0, "corvaline: PSX_GTE_FOV_SCALE=\"0\" ignored (must be a number > 0 and <= 8)\n"},
      {false, 0, "1e999", 1.0, "corvaline: PSX_GTE_FOV_SCALE=\"1e999\" ignored (must be a number > 0 and <= 8)\n"},
  };
  for (const Row& r : rows) {
    FrontendConfig fc;
    // The value that must remain when a row's only input is refused.
    fc.fov_scale = 1.0;
    UserSettings s;
    // The first member says whether the setting is present, the second is its value; with 0 the
    // value must not be used.
    s.fov_scale = {r.settings_set ? uint8_t(1) : uint8_t(0), r.settings};
    // The environment outlives a loop pass, so a row without a value has to remove what the row
    // before it set.
    if (r.env) ::setenv("PSX_GTE_FOV_SCALE", r.env, 1); else ::unsetenv("PSX_GTE_FOV_SCALE");
    ::testing::internal::CaptureStderr();
    frontend_config_fov_scale(fc, s);
    // Compared as a whole, so rows with an accepted value also prove that nothing is printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), r.err) << (r.env ? r.env : "-");
    EXPECT_DOUBLE_EQ(fc.fov_scale, r.want) << (r.env ? r.env : "-");
  }
  ::unsetenv("PSX_GTE_FOV_SCALE");
}

// Every launch clears what the previous launch's mods set.
TEST(StartupHandoverTest, LaunchResetsClearModState) {
  // The test first sets each piece of state to something other than its cleared value, since a
  // reset that did nothing would otherwise go unnoticed.
  frontend_config_reset();
  // No member is -1, the value that means "no override" after the reset.
  launch_mod_overrides() = LaunchModOverrides{3, 4, 10, 2, 8};
  frontend_config().load_acceleration = true;
  // A copy of the current settings with three members changed, because the configure call takes
  // the complete record.
  FrameHandoffSettings boosted = frame_handoff_settings();
  boosted.turbo_loads = true;
  boosted.turbo_mode = 4;
  boosted.hold_frames = 10;
  frame_handoff_configure(boosted);
  rewind_set_title_blocked(true);
  savestate_set_unavailable(true);
  mod_set_widescreen_auto_shift(1);
  texture_bank_set_enabled(1);
  // A lambda without captures converts to a plain function pointer; its body does not matter, only
  // that the provider is not null before the reset.
  texture_bank_set_provider([](uint64_t, uint32_t*, uint32_t*) {});
  // Set to 0 so that the return to 1 is visible further down.
  ws_set_auto_ui_size(0);
  ws_set_gameplay_callback([] { return 1; });
  ws_set_force_2d_callback([] { return 1; });
  ws_set_frame_class_callback([] { return 1; });
  ws_set_own_view_gate(1);
  draw_clamp_enable(true);
  gpu_set_projection_correction(1);
  ::testing::internal::CaptureStdout();
  // The first argument is the launch number: 1 here and 2 in the second call, which decides
  // whether the texture banks are reset too.
  startup_launch_resets(1, false, 1);
  ::testing::internal::GetCapturedStdout();
  const LaunchModOverrides& o = launch_mod_overrides();
  EXPECT_EQ(o.aspect_slot, -1);
  EXPECT_EQ(o.load_acceleration, -1);
  EXPECT_EQ(o.disc_speed, -1);
  EXPECT_EQ(o.instant_rate, -1);
  EXPECT_FALSE(frontend_config().load_acceleration);
  EXPECT_FALSE(frame_handoff_settings().turbo_loads);
  // Compared with the defaults instead of fixed numbers, so a change of the defaults does not
  // break this test.
  EXPECT_EQ(frame_handoff_settings().turbo_mode, frame_handoff_default_settings().turbo_mode);
  EXPECT_EQ(frame_handoff_settings().hold_frames, frame_handoff_default_settings().hold_frames);
  EXPECT_FALSE(rewind_title_blocked());
  EXPECT_FALSE(savestate_unavailable());
  // Nothing above registers a pad source or transform, so these lines only state that none is
  // present after a launch.
  EXPECT_FALSE(pad_source_registered(0));
  EXPECT_FALSE(pad_transform_registered(1));
  EXPECT_EQ(mod_internal_resolution(), 0);
  EXPECT_EQ(ws_handover().auto_ui_size, 1);  // the game's value again
  // A null pointer means that no mod callback is installed.
  EXPECT_EQ(ws_mod_callbacks().gameplay, nullptr);
  EXPECT_EQ(ws_mod_callbacks().force_2d, nullptr);
  EXPECT_EQ(ws_mod_callbacks().frame_class, nullptr);
  EXPECT_EQ(ws_handover().own_view_gate, 0);
  EXPECT_EQ(mod_get_widescreen_auto_shift(), 0);
  EXPECT_FALSE(draw_clamp_enabled());
  // The texture banks go back only on a launch after the first.
  EXPECT_EQ(texture_bank_get_enabled(), 1);
  ::testing::internal::CaptureStdout();
  // Same call with launch number 2: the banks kept by the first launch are now switched off and
  // lose their provider.
  startup_launch_resets(2, false, 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(texture_bank_get_enabled(), 0);
  EXPECT_EQ(texture_bank_get_provider(), nullptr);
  ws_handover_reset();
  frontend_config_reset();
}

// The internal scale from "PSX_INTERNAL_RESOLUTION" and "PSX_SUPERSAMPLE" on the software renderer.
TEST(StartupHandoverTest, InternalScaleFromTheEnvironment) {
  // A row gives the two variables and the configured supersampling; the wanted scale is what both
  // the stored setting and the renderer must hold afterwards.
  struct Row {
    const char* resolution;  // nullptr: unset
    const char* supersample;
    int32_t supersampling;
    int32_t want_scale;
    std::vector<std::string> out_has;
  };
  // A named resolution is divided by 240 reference lines: 720 gives 3 and 480 gives 2. It takes
  // the place of the configured supersampling, so "native" gives 1 although 3 is configured. With
  // a factor of 1.5 on 720p the product is 4.5 and the result 4. Values not understood are
  // reported and leave the configured 2 in force.
  const Row rows[] = {
      {nullptr, nullptr, 2, 2, {"corvaline: supersampling 2x (antialiasing off, texture filter nearest)\n"}},
      {"720p", nullptr, 1, 3, {"corvaline: internal resolution 720p (reference 240 lines): 3x requested\n"}},
      {"480", nullptr, 1, 2, {"corvaline: internal resolution 480 lines (reference 240 lines): 2x requested\n"}},
      {"native", nullptr, 3, 1, {"corvaline: internal resolution Native (reference 240 lines): 1x requested\n"}},
      {"720p", "1.5", 1, 4,
       {"corvaline: supersample 1.5x on the internal-resolution target\n",
        "corvaline: internal resolution 720p (reference 240 lines): 4x requested\n"}},
      {nullptr, nullptr, 6, 4, {"corvaline: supersampling 6x clamped to 4x (software maximum)\n"}},
      {"huge", "9", 2, 2,
       {"corvaline: PSX_INTERNAL_RESOLUTION=huge not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
        "lines)\n",
        "corvaline: PSX_SUPERSAMPLE=9 not understood (1.0..4.0)\n"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.resolution ? r.resolution : "-");
    // Both variables are set or removed in each pass, so no row inherits a value from the one
    // before.
    if (r.resolution) ::setenv("PSX_INTERNAL_RESOLUTION", r.resolution, 1); else ::unsetenv("PSX_INTERNAL_RESOLUTION");
    if (r.supersample) ::setenv("PSX_SUPERSAMPLE", r.supersample, 1); else ::unsetenv("PSX_SUPERSAMPLE");
    // Reset first, then the renderer and supersampling of the row; in the other order the reset
    // would wipe them.
    frontend_config_reset();
    frontend_config().renderer = RendererKind::software;
    frontend_config().supersampling = r.supersampling;
    frontend_flags() = FrontendFlags{};
    frontend_flags().headless = true;
    StartupState s;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(startup_renderer_choice(s), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(internal_scale(), r.want_scale);
    // Checked beside internal_scale because the scale is held in two places that must agree.
    EXPECT_EQ(renderer_get_scale(), r.want_scale);
    EXPECT_EQ(renderer_id(), RendererKind::software);
    // The line break right after "software" matters: a renderer configured as software is reported
    // without the "(headless)" suffix, even on a headless run.
    EXPECT_NE(out.find("corvaline: renderer backend requested: software\n"), std::string::npos) << out;
    for (const std::string& line : r.out_has) EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  ::unsetenv("PSX_INTERNAL_RESOLUTION");
  ::unsetenv("PSX_SUPERSAMPLE");
  // A configured OpenGL renderer on a headless run draws in software and says so.
  frontend_config_reset();
  frontend_flags().headless = true;
  StartupState s;
  ::testing::internal::CaptureStdout();
  startup_renderer_choice(s);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("corvaline: renderer backend requested: software (headless)\n"),
            std::string::npos);
  // The rows above leave scales greater than 1 in process-wide state, so both holders go back to
  // 1.
  renderer_set_scale(1);
  internal_scale_set(1);
  frontend_flags() = FrontendFlags{};
  frontend_config_reset();
}

TEST(NetplayTextsTest, StartFailureTexts) {
  struct Row {
    int code;
    bool library;
    const char* bind;
    int category;
    int system_error;
    const char* system_text;
    const char* want;
  };
  const Row rows[] = {
      {-1, false, "0.0.0.0:7777", 0, 0, nullptr, "This build has no netplay: it was built without the netplay library."},
      {-3, true, "10.0.0.2:7000", 1, 13, nullptr,
       "Netplay could not open UDP port 7000 on 10.0.0.2 (system error 13). The operating system does not allow this "
       "port. Choose another port and start again."},
      {-3, true, ":7000", 1, 98, nullptr,
       "Netplay could not open UDP port 7000 on 0.0.0.0 (system error 98). Another program or the operating system "
       "holds that port. Choose another port and start again."},
      {-3, true, "192.168.9.9:7000", 1, 99, nullptr,
       "Netplay could not listen on 192.168.9.9 (system error 99). That address is not one of this computer's "
       "addresses. Check the listen address and start again."},
      {-3, true, "h:1", 1, 5, "I/O error", "Netplay could not open UDP port 1 on h (system error 5: I/O error)."},
      {-3, true, "h:1", 3, 7, "bad\ttext", "Netplay could not open a network socket (system error 7)."},
      {-3, true, "nonsense", 2, 0, nullptr, "Netplay could not start: \"nonsense\" is not an address and a port to listen on."},
      {-3, true, "h:1", 9, 0, nullptr, "Netplay could not start its connection on h:1."},
      {-4, true, "h:1", 0, 0, nullptr, "Netplay could not start the online connection."},
      {-7, true, "h:1", 0, 0, nullptr, "Netplay could not start (code -7)."},
  };
  for (const Row& r : rows) {
    // Not initialised, so the function has to write a terminated string for every row.
    char out[512];
    netplay_start_failure_text(r.code, r.library, r.bind, "peer", r.category, r.system_error, r.system_text, out,
                               sizeof out);
    EXPECT_STREQ(out, r.want);
  }
  char peer_text[512];
  // Separate from the table, where the peer is always the same word: only category 4 puts the
  // peer's address into the text.
  netplay_start_failure_text(-3, true, "h:1", "1.2.3.4", 4, 0, nullptr, peer_text, sizeof peer_text);
  EXPECT_STREQ(peer_text, "Netplay could not start: the other player's address \"1.2.3.4\" could not be used.");
  EXPECT_STREQ(netplay_match_end_text("netplay_peer_disconnect"),
               "The match ended: the other player left or stopped responding.");
  EXPECT_STREQ(netplay_match_end_text("netplay_admit_stall"),
               "The match ended: the players' games stopped running in step.");
  // Endings such as escape or closing the window have no text and give a null pointer, so a caller
  // has to test for it before printing.
  EXPECT_EQ(netplay_match_end_text("netplay_escape"), nullptr);
  EXPECT_EQ(netplay_match_end_text("sdl_window_close"), nullptr);
}

TEST(NetplayTextsTest, LaunchRecordDefaultsAndEnvironment) {
  NetplayLaunch l;
  // Fills the record before the environment is applied, so whatever a variable does not change
  // keeps its default.
  netplay_launch_defaults(&l);
  EXPECT_EQ(l.slots, 2);
  EXPECT_EQ(l.input_player, -1);
  EXPECT_EQ(l.delay, 2);
  EXPECT_EQ(l.prediction, 4);
  EXPECT_EQ(l.session_id, 1u);
  EXPECT_STREQ(l.bind, "0.0.0.0:7777");
  // Empty values change nothing; the transport's mixed case is not a name.
  ::setenv("PSX_NET_DELAY", "", 1);
  ::setenv("PSX_NET_BIND", "", 1);
  ::setenv("PSX_NET_TRANSPORT", "Ice", 1);
  ::setenv("PSX_NET_MODE", "rb", 1);
  netplay_launch_from_env(&l);
  EXPECT_EQ(l.delay, 2);
  EXPECT_STREQ(l.bind, "0.0.0.0:7777");
  // "Ice" is not recognised, so the transport stays at 0, whereas "rb" in the line below does
  // select mode 1.
  EXPECT_EQ(l.transport, 0);
  EXPECT_EQ(l.mode, 1);  // no title profile forbids rollback
  // Removed again because later tests in this process would otherwise read them.
  for (const char* v : {"PSX_NET_DELAY", "PSX_NET_BIND", "PSX_NET_TRANSPORT", "PSX_NET_MODE"}) ::unsetenv(v);
}

TEST(NetplayTextsTest, LaunchPrepareAndVariants) {
  struct Row {
    int32_t input_player;
    bool p1, p2;
    int32_t want;
  };
  // With -1 the player follows the two flags: the first flag wins when both are set, the second
  // gives 1 when it stands alone, and neither gives 0. An explicit 1 is kept even with both flags
  // off. The out-of-range 7 ends as 1 with only the second flag set.
  for (const Row& r : {Row{-1, true, true, 0}, Row{-1, false, true, 1}, Row{-1, false, false, 0}, Row{1, false, false, 1},
                       Row{7, false, true, 1}}) {
    NetplayLaunch l;
    l.input_player = r.input_player;
    // More than netplay plays with; preparing the record brings it to 2.
    l.slots = 5;
    ::testing::internal::CaptureStdout();
    netplay_launch_prepare(l, r.p1, r.p2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(l.input_player, r.want);
    EXPECT_EQ(l.slots, 2);
  }
  // A guest cycle scale marks the fingerprint so peers with different scales never agree.
  cycle_scale_set(3);
  // A fresh record, prepared after the scale was set, because the preparation is what reads the
  // scale and adds the mark.
  NetplayLaunch l;
  ::testing::internal::CaptureStdout();
  netplay_launch_prepare(l, true, false);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "corvaline: netplay requires guest_cycle_scale 3 on every peer\n");
  EXPECT_EQ(std::strlen(l.mod_fingerprint), 64u);
  // Room for the 64 characters of a fingerprint and the terminator.
  char other[65] = {};
  netplay_fingerprint_scale_tag(other, 2);
  // Tags for scale 3 and scale 2 must not match, or peers running at different speeds could be
  // paired.
  EXPECT_STRNE(l.mod_fingerprint, other);
  // The cycle scale is process-wide, so the normal 1 is restored before other tests run.
  cycle_scale_set(1);
  // Scale and renderer variants.
  g_frontend.dual_raster = false;
  ::testing::internal::CaptureStdout();
  // Without dual rasterising the simulation runs at 1x whatever the settings say, and the message
  // tells the player that the 3x still applies offline.
  EXPECT_EQ(netplay_scale_choice(3), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "corvaline: netplay sim supersampling clamped to 1x (settings 3x kept for offline)\n");
  EXPECT_FALSE(g_frontend.present_authority);
  ::testing::internal::CaptureStdout();
  // Returns 0 for success and marks the software GPU as in use for netplay, which the check below
  // the message reads.
  EXPECT_EQ(netplay_renderer_choice(RendererKind::software), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "corvaline: renderer backend requested: software (netplay sim)\n");
  EXPECT_TRUE(g_frontend.netplay_software_gpu);
  // Wider shapes get a higher class: 4:3 is 0, 16:9 is 1 and 21:9 is 2.
  EXPECT_EQ(netplay_aspect_class(16, 9), 1);
  EXPECT_EQ(netplay_aspect_class(21, 9), 2);
  EXPECT_EQ(netplay_aspect_class(4, 3), 0);
  // The choices above wrote to the shared front-end state, so it is replaced by a default one.
  g_frontend = FrontendState{};
}

}  // namespace
