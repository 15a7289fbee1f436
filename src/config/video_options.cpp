// [video]: rendering and presentation defaults of the port, and the two parsers shared with the settings
// reader (resolution names, aspect ratios).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/path_resolve.h"
#include "config/config_values.h"
#include "config/runtime_options_read.h"
#include "config/video_names.h"

namespace {

// Exact, case-sensitive lookup. `code` is written only on a match, so callers can pass the live
// option and still have its former value after a failure.
template <size_t N, class Code>
bool name_code(const VideoName (&table)[N], std::string_view text, Code& code) {
  for (const VideoName& n : table) {
    if (text == n.text) {
      code = static_cast<Code>(n.code);
      return true;
    }
  }
  return false;
}

// An enumerated key: unknown words raise `message`, whose one placeholder (when it has one) is the word.
template <size_t N, class Code>
void read_choice(const toml::value& v, const char* key, const VideoName (&table)[N], Code& out,
                 fmt::format_string<std::string&> message) {
  // A missing key is not an error; the option keeps the value it had on entry.
  if (!config_has(v, key)) return;
  // Left non-const because the message's format type is declared for a std::string& argument. The
  // 64-bit integer in read_int_range is non-const for the same reason.
  std::string text = config_string(v, key);
  if (!name_code(table, text, out)) {
    throw ConfigError(fmt::format(message, text));
  }
}

// Integer keys follow the 64-bit rule: negative values are out of range.
void read_int_range(const toml::value& v, const char* key, int64_t lo, int64_t hi, int32_t& out,
                    fmt::format_string<int64_t&> message) {
  if (!config_has(v, key)) return;
  int64_t x = config_int(v, key);
  if (!config_in_range_u64(x, static_cast<uint64_t>(lo), static_cast<uint64_t>(hi))) {
    throw ConfigError(fmt::format(message, x));
  }
  // Narrowing is done after the check on the full value, so it cannot change the number as long as
  // the limits passed in fit 32 bits.
  out = static_cast<int32_t>(x);
}

// Keys taken as 32 bits: the low word read as a signed value.
bool read_int32(const toml::value& v, const char* key, int32_t& out) {
  // The result reports whether the key was present, which lets a caller tell an absent key from a
  // written 0. 4294967297 is read as 1, and -1 stays -1.
  if (!config_has(v, key)) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(config_int(v, key))));
  return true;
}

// A value of any other type ends in the same error as a bad number or word, because `ok` starts
// out false. This is stricter than the settings reader, which skips such values.
void read_resolution(const toml::value& v, const char* key, int32_t& out, const char* message) {
  if (!config_has(v, key)) return;
  const toml::value& x = config_at(v, key);
  int32_t lines = 0;
  bool ok = false;
  if (x.is_integer()) {
    const int64_t n = x.as_integer(std::nothrow);
    ok = config_in_range_u64(n, 2, 8640);
    // The narrowing may happen on a number that was just refused; that does no harm, since `lines`
    // reaches `out` only when `ok` is true.
    lines = static_cast<int32_t>(n);
  } else if (x.is_string()) {
    ok = resolution_from_name(x.as_string(std::nothrow).str.c_str(), lines);
  }
  if (!ok) {
    throw ConfigError(message);
  }
  out = lines;
}

// Folds only the letters A to Z, independent of the locale; other bytes must be identical. "4K"
// matches "4k". The length test comes first because the loop indexes both strings by the size of
// `a`.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Converts one side of a ratio and requires the whole text to be used, so "16x" fails at the 'x'.
// strtol skips leading spaces and takes a sign, so "+16" gives 16; a negative number passes here
// and is refused by the caller's range test.
bool decimal_side(const std::string& side, long& out) {
  if (side.empty()) return false;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like a failure of this call.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(side.c_str(), &end, 10);
  if (errno != 0 || end == side.c_str() || *end != '\0') return false;
  out = v;
  return true;
}

}  // namespace

bool resolution_from_name(const char* text, int32_t& lines) {
  if (text == nullptr || *text == '\0') return false;
  // Preset words go first because names such as "720p" and "4k" would fail the digits-only loop
  // below.
  for (const ResolutionPreset& p : RESOLUTION_PRESETS) {
    if (equals_ignoring_case(text, p.word)) {
      lines = p.lines;
      return true;
    }
  }
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Testing after each digit ends the loop long before the value could overflow: "86400" passes
    // at 8640 and is refused on the next digit. Leading zeros are harmless, so "0720" gives 720.
    if (value > 8640) return false;
  }
  // Refuses "0" and "1"; a line value of 1 comes only from the word "native".
  if (value < 2) return false;
  lines = static_cast<int32_t>(value);
  return true;
}

// The reverse of the preset lookup: 2160 gives "4K" and -1 gives "Match display". A count that is
// no preset, such as 900, gives null, so callers must be ready for that. The text is a constant
// and is not to be freed.
const char* resolution_preset_label(int32_t lines) {
  for (const ResolutionPreset& p : RESOLUTION_PRESETS) {
    if (p.lines == lines) return p.label;
  }
  return nullptr;
}

bool aspect_ratio_parse(const std::string& text, int32_t& width, int32_t& height) {
  const size_t colon = text.find(':');
  // Both sides need at least one character, so ":9" and "16:" stop here. A second colon ends up in
  // the right-hand side, where decimal_side refuses it.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  long w = 0, h = 0;
  if (!decimal_side(text.substr(0, colon), w) || !decimal_side(text.substr(colon + 1), h)) return false;
  // Bounding both numbers first also keeps the products in the next test small.
  if (w < 1 || w > 99 || h < 1 || h > 99) return false;
  // Compares the ratio with 4:3 and 32:9 by cross-multiplying, which avoids rounding, and both
  // limits are themselves allowed. For 16:9, 48 >= 36 and 144 <= 288, so it passes; 5:4 gives 15 <
  // 16 and is refused as too narrow.
  if (w * 3 < h * 4 || w * 9 > h * 32) return false;
  // The outputs are written together and only after all tests, so a refused ratio never leaves one
  // new number beside an old one.
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// Without a [video] table the options stay as they were. Keys are read in the order below, and a
// value refused by read_int_range, read_resolution or read_choice throws at once: options read
// earlier are already stored and later ones are untouched.
void video_options_read(RuntimeOptions& o, const toml::value& root, const std::filesystem::path& project_root) {
  if (!config_has(root, "video")) return;
  const toml::value& v = config_at(root, "video");
  // The limits appear both as arguments and as text in the message, so a change to one needs the
  // same change in the other.
  read_int_range(v, "supersampling", 1, 32, o.supersampling, "[video] supersampling out of range (1..32): {}");
  read_int_range(v, "depth24_trailing_margin", 0, 64, o.depth24_trailing_margin,
                 "[video] depth24_trailing_margin out of range (0..64): {}");
  read_resolution(v, "internal_resolution", o.internal_resolution,
                  "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                  "number of lines");
  config_read_bool(v, "dynamic_resolution", o.dynamic_resolution);
  read_resolution(v, "dynamic_resolution_min", o.dynamic_resolution_min,
                  "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                  "number of lines");
  read_int_range(v, "resolution_reference_lines", 120, 1024, o.resolution_reference_lines,
                 "[video] resolution_reference_lines out of range (120..1024): {}");
  read_int_range(v, "window_width", 640, 7680, o.window_width, "[video] window_width out of range (640..7680): {}");
  config_read_bool(v, "antialiasing", o.antialiasing);
  read_choice(v, "antialiasing_mode", antialiasing_mode_names, o.antialiasing_mode,
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
  if (config_has(v, "bloom")) {
    const double bloom = toml_float(v, "bloom");
    // Written as a negated "inside the range" test so that NaN is caught too: both comparisons are
    // false for it, and the negation makes that a refusal. The supersample test below works the
    // same way.
    if (!(bloom >= 0.0 && bloom <= 2.0)) {
      config_fail("[video] bloom out of range (0.0..2.0): {}", bloom);
    }
    o.bloom = static_cast<float>(bloom);
  }
  std::string text;
  // An empty string is treated like an absent key and leaves post_shader alone.
  if (config_read_string(v, "post_shader", text) && !text.empty()) {
    o.post_shader = resolve_path(project_root, text);
  }
  if (config_has(v, "supersample")) {
    const double s = toml_float(v, "supersample");
    if (!(s >= 1.0 && s <= 4.0)) {
      config_fail("[video] supersample out of range (1.0..4.0): {}", s);
    }
    // Stored as thousandths, with 0.5 added so that the cast rounds to the nearest: 1.2346 becomes
    // 1235. The accepted range therefore maps to 1000 through 4000. This key is separate from the
    // integer "supersampling" above.
    o.supersample = static_cast<int32_t>(s * 1000.0 + 0.5);
  }
  read_choice(v, "texture_filtering", texture_filtering_names, o.texture_filtering,
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
  read_choice(v, "fmv_filter", fmv_filter_names, o.fmv_filter,
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
  read_choice(v, "renderer", renderer_names, o.renderer,
              "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
  config_read_bool(v, "offer_vulkan", o.offer_vulkan);
  config_read_bool(v, "geometry_correction", o.geometry_correction);
  config_read_bool(v, "perspective_texturing", o.perspective_texturing);
  config_read_bool(v, "pgxp_cpu_mode", o.pgxp_cpu_mode);
  if (config_has(v, "pgxp_tolerance")) {
    o.pgxp_tolerance = toml_float(v, "pgxp_tolerance");
    // The flag records that the file named the key, which the value alone cannot show when it
    // equals the default. pgxp_position_fallback follows the same pattern.
    o.pgxp_tolerance_given = true;
  }
  if (config_has(v, "pgxp_position_fallback")) {
    o.pgxp_position_fallback = config_bool(v, "pgxp_position_fallback");
    o.pgxp_position_fallback_given = true;
  }
  config_read_bool(v, "pgxp_preserve_projection", o.pgxp_preserve_projection);
  config_read_bool(v, "fmv_chroma_smoothing", o.fmv_chroma_smoothing);
  read_choice(v, "texture_lod", texture_lod_names, o.texture_lod,
              "[video] texture_lod must be \"off\" or \"mipmap\": {}");
  // Read into a local first so that the option changes only after the range test.
  int32_t aniso = 0;
  if (read_int32(v, "anisotropic_filtering", aniso)) {
    if (aniso < 1 || aniso > 16) {
      // The message reads the key again because `aniso` holds just the low word: for 4294967313
      // the test sees 17, while the message shows the number as written.
      config_fail("[video] anisotropic_filtering must be 1..16: {}", config_int(v, "anisotropic_filtering"));
    }
    o.anisotropic_filtering = aniso;
  }
  config_read_bool(v, "accurate_blending", o.accurate_blending);
  // The table also takes "scaled", which stores the same code as "on".
  read_choice(v, "dithering", dithering_names, o.dithering,
              "[video] dithering must be \"on\", \"fine\" or \"off\": {}");
  config_read_bool(v, "pgxp_depth_buffer", o.pgxp_depth_buffer);
  config_read_bool(v, "pgxp_color_correction", o.pgxp_color_correction);
  if (config_has(v, "pgxp_depth_threshold")) o.pgxp_depth_threshold = toml_float(v, "pgxp_depth_threshold");
  if (config_has(v, "pgxp_seam")) {
    const std::string seam = config_string(v, "pgxp_seam");
    int32_t code = 0;
    if (!name_code(pgxp_seam_names, seam, code)) {
      config_fail("[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    }
    o.pgxp_seam = code;
  }
  config_read_bool(v, "pgxp_mod_only", o.pgxp_mod_only);
  read_choice(v, "crt_filter", crt_filter_names, o.crt_filter,
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
  config_read_bool(v, "scanlines", o.scanlines);
  if (config_has(v, "scanline_strength")) {
    const double s = toml_float(v, "scanline_strength");
    // Clamped, never refused; a NaN would reach the shader, so it counts as the low end.
    o.scanline_strength = std::isnan(s) ? 0.0 : std::fmin(1.0, std::fmax(0.0, s));
  }
  config_read_bool(v, "auto_skip_fmv", o.auto_skip_fmv);
  config_read_bool(v, "offer_skip_fmv", o.offer_skip_fmv);
  // These three are stored without a range check. Reading them as 32 bits lets a value with the
  // top bit set, such as 0x80010000, keep its bit pattern even though the field is signed.
  read_int32(v, "fmv_skip_total_table", o.fmv_skip_total_table);
  read_int32(v, "fmv_skip_movie_id", o.fmv_skip_movie_id);
  read_int32(v, "fmv_skip_end_total", o.fmv_skip_end_total);
  config_read_bool(v, "fmv_skip_no_xa", o.fmv_skip_no_xa);
  int32_t hold = 0;
  // The limits apply only when the key is present; otherwise the existing hold value stays and is
  // not tested.
  if (read_int32(v, "fmv_skip_no_xa_hold", hold)) {
    if (hold < 4 || hold > 3600) {
      config_fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
    }
    o.fmv_skip_no_xa_hold = hold;
  }
  config_read_bool(v, "low_latency_input", o.low_latency_input);
  config_read_bool(v, "texture_window_batching", o.texture_window_batching);
  config_read_bool(v, "render_thread", o.render_thread);
  config_read_bool(v, "present_thread", o.present_thread);
  config_read_bool(v, "frame_generation", o.frame_generation);
  read_choice(v, "frame_generation_method", frame_generation_method_names, o.frame_generation_method,
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
  // Different words may share a code here: "off" and "immediate" both store 0, while "on" and
  // "vsync" both store 1.
  read_choice(v, "vsync", vsync_names, o.vsync,
              "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
  config_read_bool(v, "frame_interpolation", o.frame_interpolation);
  int32_t fps = 0;
  if (read_int32(v, "frame_interpolation_fps", fps)) {
    // Negative rates are refused by this test as well, since they are neither 0 nor at least 90.
    if (fps != 0 && fps < 90) {
      config_fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
    }
    o.frame_interpolation_fps = fps;
  }
  config_read_bool(v, "offer_frame_interpolation", o.offer_frame_interpolation);
  if (config_has(v, "aspect_ratio")) {
    const std::string ratio = config_string(v, "aspect_ratio");
    // The option fields are passed directly, which relies on aspect_ratio_parse leaving both
    // unchanged when it returns false.
    if (!aspect_ratio_parse(ratio, o.aspect_width, o.aspect_height)) {
      config_fail(
          "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
          "\"16:9\"): {}",
          ratio);
    }
  }
}
