// [video] and its two shared parsers.
#include "config/config_fixture.h"

namespace cvtest {
namespace {

using VideoOptionsTest = ConfigTest;

// Appends a [video] section to the shared kBase text, so kBase must not open that table itself:
// TOML refuses a table defined twice.
std::string video(const std::string& keys) { return kBase + "[video]\n" + keys; }

TEST(ResolutionFromName, Rows) {
  struct R {
    const char* text;
    bool ok;
    int32_t lines;
  };
  // Names match in any letter case; otherwise the text must be plain digits for 2 to 8640 lines.
  // native gives 1, yet the text "1" is refused, so that code is reachable by name alone. 72O ends
  // in the letter O, and the 20-digit row is too large for a 64-bit integer, so it checks overflow
  // handling.
  const R rows[] = {
      {"native", true, 1},   {"NATIVE", true, 1}, {"720p", true, 720}, {"1080P", true, 1080},
      {"1440p", true, 1440}, {"4K", true, 2160},  {"5k", true, 2880},  {"8k", true, 4320},
      {"display", true, -1}, {"720", true, 720},  {"2", true, 2},      {"8640", true, 8640},
      {"8641", false, 0},    {"1", false, 0},     {"", false, 0},      {"+720", false, 0},
      {"-1", false, 0},      {"72O", false, 0},   {" 720", false, 0},  {"99999999999999999999", false, 0},
      {"Native", true, 1},   {"DISPLAY", true, -1}, {"4", true, 4},    {"1080 p", false, 0},
      {"720px", false, 0},   {"0", false, 0},     {"\xC3\xA9", false, 0}};
  for (const R& r : rows) {
    // A starting value that no row expects, so a refused text that still wrote to lines is caught.
    int32_t lines = 12345;
    EXPECT_EQ(resolution_from_name(r.text, lines), r.ok) << r.text;
    EXPECT_EQ(lines, r.ok ? r.lines : 12345) << r.text;
  }
  int32_t lines = 0;
  // A null text is refused like an unknown name, so the pointer has to be tested before the text
  // is read.
  EXPECT_FALSE(resolution_from_name(nullptr, lines));
}

TEST(ResolutionPresetLabel, Rows) {
  EXPECT_STREQ(resolution_preset_label(2160), "4K");
  EXPECT_STREQ(resolution_preset_label(-1), "Match display");
  EXPECT_STREQ(resolution_preset_label(1), "Native");
  // Labels are C strings, so the checks above compare characters while this one compares the
  // pointer. A number of lines that is not a preset has no label, and a caller must test for null
  // before printing it.
  EXPECT_EQ(resolution_preset_label(900), nullptr);
}

TEST(AspectRatioParse, Rows) {
  struct A {
    const char* text;
    bool ok;
    int32_t w, h;
  };
  // The ratio must lie from 4:3 to 32:9. 5:4 is 1.25, below 1.33, and 33:9 is 3.67, above 3.56.
  // 100:50 is 2.0 and is refused all the same, so the ratio is not the sole condition. The other
  // refused rows lack a side or the colon, hold a zero or negative side, or carry extra text.
  const A rows[] = {{"4:3", true, 4, 3},  {"16:9", true, 16, 9},  {"32:9", true, 32, 9},   {"21:9", true, 21, 9},
                    {"5:4", false, 0, 0}, {"33:9", false, 0, 0},  {"100:50", false, 0, 0}, {"169", false, 0, 0},
                    {":9", false, 0, 0},  {"16:", false, 0, 0},   {"16:9x", false, 0, 0},  {"16x:9", false, 0, 0},
                    {"0:1", false, 0, 0}, {"16:-9", false, 0, 0}, {"16:9:1", false, 0, 0}};
  for (const A& a : rows) {
    // Both sides are preset, because a parser that stored the width before rejecting the height
    // would otherwise go unnoticed.
    int32_t w = -7, h = -7;
    EXPECT_EQ(aspect_ratio_parse(a.text, w, h), a.ok) << a.text;
    EXPECT_EQ(w, a.ok ? a.w : -7) << a.text;
    EXPECT_EQ(h, a.ok ? a.h : -7) << a.text;
  }
}

TEST_F(VideoOptionsTest, Rows) {
  // The text quotes no offending value, so one string serves integers, a quoted number and a
  // boolean alike.
  const std::string res_msg =
      "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
  const std::string dyn_msg =
      "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
  // A row gives a name, the file text, the expected error and, where needed, a check of the loaded
  // config; an empty error text stands for a load that succeeds. Supersampling 33 is an error
  // here, while the user settings loader skips it. Limits are tested at their edges:
  // fmv_skip_no_xa_hold loads with 3600 but not 3601, and frame_interpolation_fps loads with 0 and
  // 90 but not 60.
  run_rows({
      {"every key",
       video(
           "supersampling = 32\ndepth24_trailing_margin = 0\ninternal_resolution = \"4K\"\ndynamic_resolution = true\n"
           "dynamic_resolution_min = 1080\nresolution_reference_lines = 1024\nwindow_width = 7680\n"
           "antialiasing = false\nantialiasing_mode = \"fxaa_hq\"\nbloom = 2\npost_shader = \"fx/crt.pfx\"\n"
           "supersample = 1.2345\ntexture_filtering = \"xbr\"\nfmv_filter = \"bicubic\"\nrenderer = \"software\"\n"
           "geometry_correction = true\nperspective_texturing = true\npgxp_cpu_mode = true\npgxp_tolerance = 2\n"
           "pgxp_position_fallback = false\npgxp_preserve_projection = true\nfmv_chroma_smoothing = true\n"
           "texture_lod = \"mipmap\"\nanisotropic_filtering = 16\naccurate_blending = false\ndithering = \"scaled\"\n"
           "pgxp_depth_buffer = true\npgxp_color_correction = true\npgxp_depth_threshold = 10.5\n"
           "pgxp_seam = \"wide\"\npgxp_mod_only = true\ncrt_filter = \"trinitron\"\nscanlines = true\n"
           "scanline_strength = 3.0\nauto_skip_fmv = true\noffer_skip_fmv = false\n"
           "fmv_skip_total_table = 0x800A0000\nfmv_skip_movie_id = 5\nfmv_skip_end_total = -2\n"
           "fmv_skip_no_xa = true\nfmv_skip_no_xa_hold = 3600\nlow_latency_input = false\n"
           "texture_window_batching = true\nrender_thread = true\npresent_thread = true\nframe_generation = true\n"
           "frame_generation_method = \"reprojection\"\nvsync = \"adaptive\"\nframe_interpolation = true\n"
           "frame_interpolation_fps = 90\noffer_frame_interpolation = false\naspect_ratio = \"16:9\"\n"),
       "",
       [this](const GameConfig& gc) {
         const RuntimeOptions& o = gc.runtime;
         EXPECT_EQ(o.supersampling, 32);
         EXPECT_EQ(o.depth24_trailing_margin, 0);
         // The setting takes a name, a quoted number or an integer: "4K" becomes 2160 lines here,
         // and dynamic_resolution_min below takes the integer 1080 as it is.
         EXPECT_EQ(o.internal_resolution, 2160);
         EXPECT_TRUE(o.dynamic_resolution);
         EXPECT_EQ(o.dynamic_resolution_min, 1080);
         EXPECT_EQ(o.resolution_reference_lines, 1024);
         EXPECT_EQ(o.window_width, 7680);
         EXPECT_FALSE(o.antialiasing);
         // Words are stored as codes that do not simply follow their place in the error message.
         // fxaa_hq and xbr both come third in their lists, but the first is 2 and the second 3.
         EXPECT_EQ(o.antialiasing_mode, 2);
         EXPECT_EQ(o.bloom, 2.0f);
         // A relative shader path is resolved against the fixture's dir_, which is why this lambda
         // captures this.
         EXPECT_EQ(o.post_shader, dir_ / "fx/crt.pfx");
         // Held in thousandths and rounded: 1.2345 times 1000 is 1234.5, which becomes 1235, where
         // cutting off the fraction would give 1234.
         EXPECT_EQ(o.supersample, 1235);
         EXPECT_EQ(o.texture_filtering, 3);
         EXPECT_EQ(o.fmv_filter, 3);
         EXPECT_EQ(o.renderer, RendererKind::software);
         EXPECT_TRUE(o.geometry_correction && o.perspective_texturing && o.pgxp_cpu_mode);
         // The given flag records that the file held the key, which the value alone could not show
         // if it matched the default.
         EXPECT_TRUE(o.pgxp_tolerance_given);
         EXPECT_EQ(o.pgxp_tolerance, 2.0);
         EXPECT_TRUE(o.pgxp_position_fallback_given && !o.pgxp_position_fallback);
         EXPECT_TRUE(o.pgxp_preserve_projection && o.fmv_chroma_smoothing);
         EXPECT_EQ(o.texture_lod, 1);
         EXPECT_EQ(o.anisotropic_filtering, 16);
         EXPECT_FALSE(o.accurate_blending);
         EXPECT_EQ(o.dithering, 1);
         EXPECT_TRUE(o.pgxp_depth_buffer && o.pgxp_color_correction && o.pgxp_mod_only);
         EXPECT_EQ(o.pgxp_depth_threshold, 10.5);
         EXPECT_EQ(o.pgxp_seam, 2);
         EXPECT_EQ(o.crt_filter, 3);
         EXPECT_TRUE(o.scanlines);
         // The file says 3.0. This key is clamped to the range 0.0 to 1.0 instead of raising an
         // error, in contrast to bloom, where 2.01 is refused.
         EXPECT_EQ(o.scanline_strength, 1.0);
         EXPECT_TRUE(o.auto_skip_fmv && !o.offer_skip_fmv);
         // 0x800A0000 is 2148139008, above the largest int32_t, 2147483647. The field keeps the
         // same 32 bits and holds -2146828288; without the cast the comparison would mix signed
         // and unsigned.
         EXPECT_EQ(o.fmv_skip_total_table, static_cast<int32_t>(0x800A0000u));
         EXPECT_EQ(o.fmv_skip_movie_id, 5);
         EXPECT_EQ(o.fmv_skip_end_total, -2);
         EXPECT_TRUE(o.fmv_skip_no_xa);
         EXPECT_EQ(o.fmv_skip_no_xa_hold, 3600);
         EXPECT_FALSE(o.low_latency_input);
         EXPECT_TRUE(o.texture_window_batching && o.render_thread && o.present_thread && o.frame_generation);
         EXPECT_EQ(o.frame_generation_method, 1);
         EXPECT_EQ(o.vsync, -1);
         EXPECT_TRUE(o.frame_interpolation);
         EXPECT_EQ(o.frame_interpolation_fps, 90);
         EXPECT_FALSE(o.offer_frame_interpolation);
         EXPECT_EQ(o.aspect_width, 16);
         EXPECT_EQ(o.aspect_height, 9);
       }},
      {"string 720, name native, display",
       video("internal_resolution = \"720\"\ndynamic_resolution_min = \"native\"\n"), "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.runtime.internal_resolution, 720);
         // native stands for 1, a value that cannot be given as a number: the row with
         // internal_resolution = 1 expects an error.
         EXPECT_EQ(gc.runtime.dynamic_resolution_min, 1);
       }},
      {"display", video("internal_resolution = \"display\"\n"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.internal_resolution, -1); }},
      {"vsync immediate, supersample 4",
       video("vsync = \"immediate\"\nsupersample = 4\nbloom = 0.0\nscanline_strength = -1\n"), "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.runtime.vsync, 0);
         // The integer 4 is accepted for a key that also takes fractions, and it lands on the
         // upper limit as 4000 thousandths.
         EXPECT_EQ(gc.runtime.supersample, 4000);
         // -1 is raised to the lower limit. nan, in the next row, also ends as 0.0 here, whereas
         // the user settings loader skips it and keeps 0.5.
         EXPECT_EQ(gc.runtime.scanline_strength, 0.0);
       }},
      {"nan strength", video("scanline_strength = nan\n"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.scanline_strength, 0.0); }},
      {"empty post shader", video("post_shader = \"\"\n"), "",
       [](const GameConfig& gc) { EXPECT_TRUE(gc.runtime.post_shader.empty()); }},
      {"fps 0", video("frame_interpolation_fps = 0\n"), ""},
      {"supersampling 0", video("supersampling = 0\n"), "[video] supersampling out of range (1..32): 0"},
      {"supersampling 33", video("supersampling = 33\n"), "[video] supersampling out of range (1..32): 33"},
      {"margin 65", video("depth24_trailing_margin = 65\n"),
       "[video] depth24_trailing_margin out of range (0..64): 65"},
      {"margin -1", video("depth24_trailing_margin = -1\n"),
       "[video] depth24_trailing_margin out of range (0..64): -1"},
      {"resolution integer 1", video("internal_resolution = 1\n"), res_msg},
      {"resolution integer 8641", video("internal_resolution = 8641\n"), res_msg},
      {"resolution string 8641", video("internal_resolution = \"8641\"\n"), res_msg},
      {"resolution bool", video("internal_resolution = true\n"), res_msg},
      {"dynamic min", video("dynamic_resolution_min = \"hd\"\n"), dyn_msg},
      {"reference lines", video("resolution_reference_lines = 119\n"),
       "[video] resolution_reference_lines out of range (120..1024): 119"},
      {"window width", video("window_width = 639\n"), "[video] window_width out of range (640..7680): 639"},
      {"aa mode", video("antialiasing_mode = \"FXAA\"\n"),
       "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": FXAA"},
      {"bloom 2.01", video("bloom = 2.01\n"), "[video] bloom out of range (0.0..2.0): 2.01"},
      {"bloom nan", video("bloom = nan\n"), "[video] bloom out of range (0.0..2.0): nan"},
      {"bloom string", video("bloom = \"1\"\n"), "toml::value::as_floating(): ", nullptr, true},
      {"supersample 0.99", video("supersample = 0.99\n"), "[video] supersample out of range (1.0..4.0): 0.99"},
      {"filtering", video("texture_filtering = \"linear\"\n"),
       "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": linear"},
      {"fmv filter", video("fmv_filter = \"xbr\"\n"),
       "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": xbr"},
      {"renderer", video("renderer = \"OpenGL\"\n"),
       "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
      {"renderer not a string", video("renderer = 1\n"), "toml::value::as_string(): ", nullptr, true},
      {"lod", video("texture_lod = \"on\"\n"), "[video] texture_lod must be \"off\" or \"mipmap\": on"},
      {"aniso 0", video("anisotropic_filtering = 0\n"), "[video] anisotropic_filtering must be 1..16: 0"},
      {"aniso 17", video("anisotropic_filtering = 17\n"), "[video] anisotropic_filtering must be 1..16: 17"},
      {"aniso low word", video("anisotropic_filtering = 0x100000004\n"), "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.runtime.anisotropic_filtering, 4); }},
      {"dithering", video("dithering = \"scaled2\"\n"),
       "[video] dithering must be \"on\", \"fine\" or \"off\": scaled2"},
      {"seam", video("pgxp_seam = \"narrow\"\n"), "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\""},
      {"crt", video("crt_filter = \"pvm\"\n"),
       "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
      {"hold 3", video("fmv_skip_no_xa_hold = 3\n"), "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"hold 3601", video("fmv_skip_no_xa_hold = 3601\n"),
       "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"method", video("frame_generation_method = \"warp\"\n"),
       "[video] frame_generation_method must be \"redraw\"|\"reprojection\": warp"},
      {"vsync", video("vsync = \"fast\"\n"),
       "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": fast"},
      {"fps 60", video("frame_interpolation_fps = 60\n"),
       "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"fps -1", video("frame_interpolation_fps = -1\n"),
       "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"aspect 5:4", video("aspect_ratio = \"5:4\"\n"),
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): "
       "5:4"},
  });
}

}  // namespace
}  // namespace cvtest
