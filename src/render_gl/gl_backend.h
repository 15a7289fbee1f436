// The OpenGL renderer: its single state record GlRenderer, its start and end, the settings start-up hands it,
// and the operations other subsystems call. The GPU draws through the direct RendererBackend table
// (gl_backend_ops) once the pipeline is ready, or through the queued table while the render thread runs, and the
// host frame presents the display area through the present operations below. Frame generation is not built yet,
// so its entry points keep their least behaviour.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu/renderer_backend.h"
#include "gpu/renderer_services.h"
#include "render_gl/vk_renderer.h"

struct SDL_Window;

// A rectangle of VRAM words, inclusive, with a valid flag.
struct GlRect {
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  uint8_t valid = 0;
};

// One coherence event (16 bytes): frame, kind (1 upload, 2 fill, 3 copy source, 4 copy destination, 5 draw
// batch, 6 16-bit resolve, 7 read-back, 8 present, 9 CPU write, 10 peek, 11 VRAM comparison), inclusive rectangle.
struct CoherenceEntry {
  uint32_t frame;
  uint8_t kind;
  uint8_t zero0;
  int16_t x0, y0, x1, y1;
  uint16_t zero1;
};
static_assert(sizeof(CoherenceEntry) == 16);

// Counters of upload flushes (kept only while PSX_RUNTIME_PERF_DIAG is on); ticks are nanoseconds.
struct CpuUploadStats {
  uint64_t calls, rects, pixels, convert_ticks, upload_ticks, redraw_ticks;
};

// Flat vertex (24 bytes) and textured vertex (108 bytes), as the drawing programs read them.
struct GlFlatVertex {
  float x, y, r, g, b, a;
};
struct GlTexturedVertex {
  float x, y, u, v, r, g, b, a, page_x, page_y, clut_x, clut_y, depth, raw, umin, vmin, umax, vmax, semi, q, twin,
      hd_x, hd_y, hd_w, hd_h, hd_mode, filter;
};
static_assert(sizeof(GlFlatVertex) == 24 && sizeof(GlTexturedVertex) == 108);

// One present-path probe record: host frame (low 32 bits), millisecond tick, probe path (0 display area,
// 1 oversize surface, 2 CPU frame, 3 blank, 4 blended frame, 5 stereo pair), the window's centre pixel, the GL
// error, the present's arguments and output rectangle, the VRAM surface's centre pixel and whether it was read.
struct PresentProbeRecord {
  uint32_t frame, tick_ms;
  uint8_t path, r, g, b;
  int16_t gl_error, arg0, arg1, src_w, src_h, out_x, out_y, out_w, out_h;
  uint8_t vram_r, vram_g, vram_b, vram_sampled;
};
constexpr int kPresentProbeRing = 4096;

constexpr int kGlBatchCapacity = 8190;
// Line records of the flat batch in high-resolution-window mode: one per line quad, so a full batch of quads fits.
constexpr int kGlLineRecords = kGlBatchCapacity / 6;
constexpr int kGlCoherenceLogSize = 65536;

// A batch-break site table: 128 slots of {id, count}.
struct GlBreakSites {
  int32_t id[128];
  uint64_t count[128];
};

// Presentation cost counters (performance-counter ticks), accumulated while cost statistics are on.
struct DynresCostStats {
  uint64_t blend_present_ticks, pass_ticks, blend_draw_ticks, swap_ticks, blend_draws, swaps;
};
static_assert(sizeof(DynresCostStats) == 48);

// The wide pass's backdrop-stretch counters of one frame (stretches applied, primitives, wide-surface flag, base,
// wide width, wide offset).
struct GlStretchFrameStats {
  uint64_t stretches, primitives;
  int32_t wide_surface, base, wide_width, wide_offset;
};

// Storage too large for the record itself, allocated once at init and kept to shutdown.
struct GlRendererStore {
  GlFlatVertex flat[kGlBatchCapacity];
  // Line records: the unexpanded endpoints of each batched line quad, and the index of the quad's first vertex.
  GlFlatVertex line_ends[2 * kGlLineRecords];
  int32_t line_first[kGlLineRecords];
  GlTexturedVertex textured[kGlBatchCapacity];
  CoherenceEntry coherence[kGlCoherenceLogSize];
  uint32_t texture_banks[65536];
  uint8_t conversion[1024 * 512 * 4];
  PresentProbeRecord probes[kPresentProbeRing];
};

// One wide surface of native-wide mode: framebuffer, colour texture, depth-stencil renderbuffer, key (the display
// start x it belongs to, -1 when free), the scale it was made at, the presented row span, and the stencil dirty
// rectangle (x0, y0, x1, y1 half-open in wide columns and rows; empty when x0 >= x1 or y0 >= y1) where stencil
// bit 0 may not mirror the mask bits.
struct GlWideSurface {
  uint32_t fbo = 0, texture = 0, renderbuffer = 0;
  int32_t key = -1, scale = 0;
  int32_t rows[2] = {};
  int32_t dirty[4] = {};
};

// A high-resolution window: VRAM columns [x0, x1) over all 512 lines at the internal scale (RGBA8 colour,
// depth-stencil renderbuffer, framebuffer).
struct GlHiresWindow {
  int32_t x0 = 0, x1 = 0;
  uint32_t texture = 0, fbo = 0, renderbuffer = 0;
};

// One texture of the replacement cache: the image's identity and content key, its last use, the GL texture (0 when
// the entry is free), its size in bytes, width and height.
struct GlHdCacheEntry {
  uint64_t identity, key, last_use;
  uint32_t texture;
  uint64_t bytes;
  int32_t width, height;
};
constexpr int kGlHdCacheEntries = 256;
constexpr uint64_t kGlHdCacheBytes = uint64_t{128} << 20;

struct GlRenderer {
  // Settings start-up passes before the context exists.
  int32_t texture_window_batching = 0;
  int32_t cpu_auth_dual = 0;
  int32_t post_aa = 0;
  float bloom = 0.0f;
  std::string post_shader;
  int32_t scanlines = 0;
  float scanline_strength = 0.5f;
  int32_t aspect_num = 4, aspect_den = 3;
  int32_t interpolation = 0;
  int32_t interpolation_source = 0;
  int32_t pgxp_depth = 0;
  int32_t pgxp_color_perspective = 0;
  int32_t pgxp_seam = 0;
  float pgxp_depth_threshold = 4096.0f;
  int32_t fmv_chroma = 0;
  int32_t texture_lod = 0, anisotropy = 1;
  int32_t accurate_blending = 1;
  int32_t dithering = 1;
  int32_t dynamic_resolution = 0, dynamic_resolution_authority = 0;
  int32_t texture_filter = 0;

  // Bloom-source flagging: the post effects want the glow mask, so every batch also writes stencil bit 1 (set by
  // 3D and additive primitives, cleared by opaque 2D ones). Off until a post effect asks for it.
  uint8_t post_mask_demand = 0;

  // Context and scale.
  void* window = nullptr;
  void* context = nullptr;
  uint8_t ready = 0;
  int32_t requested_scale = 1;
  int32_t internal_scale = 1;
  int32_t surface_scale = 1;
  int32_t allocated_scale = 1;
  int32_t clamp_reasons = 0;
  int32_t max_dimension = 0;
  uint64_t budget_bytes = 0;
  uint8_t hires_window = 0;
  int32_t alloc_retries = 0;
  int32_t dynres_ceiling = 0;
  int32_t swap_interval = 1;
  uint32_t swap_generation = 0;
  uint32_t last_fbo_status = 0;
  float shift = 0.5f - 1.0f / 64.0f;
  float window_shift = 0.5f - 1.0f / 64.0f;
  // Test switch: allocation of the full-VRAM surface fails at every scale whose bit is set.
  uint64_t test_fail_alloc_scales = 0;

  // Programs: present, blend, flat, textured, copy, wide copy, 16-bit resolve, mask-stencil, rescale.
  uint32_t prog_present = 0, prog_blend = 0, prog_flat = 0, prog_textured = 0, prog_copy = 0, prog_wide_copy = 0,
           prog_resolve = 0, prog_mask_stencil = 0, prog_rescale = 0;
  // The textured program for batches of nearest native texels only (no HD texels, no filter), and the flat and
  // nearest textured programs for batches that neither dither nor flag glow sources (affine values alone).
  uint32_t prog_textured_nearest = 0, prog_flat_plain = 0, prog_textured_plain = 0;
  // Uniform locations of the drawing programs.
  struct FlatUniforms {
    int32_t shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1, zbias = -1, dither = -1, accurate = -1,
            bcls = -1, badd = -1;
  } u_flat, u_flat_plain;
  struct TexturedUniforms {
    int32_t shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1, zbias = -1, dither = -1, accurate = -1,
            bcls = -1, vram = -1, palette = -1, hd_texture = -1, semipass = -1, semimode = -1, maskset = -1,
            aniso = -1;
  } u_tex, u_tex_nearest, u_tex_plain;
  struct CopyUniforms {
    int32_t shift = -1, src = -1, stp_pass = -1, maskset = -1, src_div = -1, src_off = -1, xoff = -1, xhalf = -1;
  } u_copy, u_wide_copy;
  int32_t u_resolve_hr = -1, u_resolve_scale = -1, u_mask_src = -1, u_mask_off = -1;
  int32_t u_rescale_src = -1, u_rescale_old = -1, u_rescale_new = -1, u_rescale_off = -1, u_rescale_src_off = -1;

  uint32_t present_upload_texture = 0;
  uint32_t present_textures[3] = {};
  uint32_t vao_fullscreen = 0, vao_flat = 0, vao_textured = 0, vao_quad = 0, vao_empty = 0;
  uint32_t vbo_flat = 0, vbo_textured = 0, vbo_quad = 0;

  // Surfaces.
  uint32_t vram_texture = 0, vram_depth_stencil = 0, vram_fbo = 0;
  // The full-VRAM surface's depth-stencil buffer alone, for rebuilding the mask stencil from the colour texture
  // read in place; made on first use.
  uint32_t vram_stencil_fbo = 0;
  uint32_t colour1x_texture = 0;
  uint32_t vram16_texture = 0, vram16_fbo = 0;
  uint32_t scratch_texture = 0, scratch_fbo = 0;
  int32_t scratch_width = 0, scratch_height = 0;
  uint32_t window_scratch_texture = 0, window_scratch_fbo = 0;
  uint32_t pixel_unpack_buffer = 0;
  std::unique_ptr<GlRendererStore> store;

  // Coherence between the CPU-side VRAM and the surfaces.
  uint16_t* cpu_vram = nullptr;
  int32_t hd_texture_mode = 0;
  uint8_t hd_mode_pending = 0;
  int32_t upload_in_progress = 0;
  int32_t mode24 = 0;
  int32_t pending_count = 0;
  GlRect pending[16];
  GlRect stale16;
  int32_t gpu_dirty = 0;
  GlRect gpu_dirty_rect;
  GlRect area24;
  GlRect hr_drawn_rect;
  uint64_t coherence_total = 0;
  uint32_t current_bank = 0;
  uint8_t bank_live_clut = 0;
  CpuUploadStats upload_stats{};
  uint64_t present_tiles[32] = {};  // one bit per 16 x 16 tile: 64 columns, 32 rows
  uint64_t tile_writes = 0;
  uint64_t present_dirty_writes = 0;
  int32_t mask_stencil_valid = 1;
  int32_t stencil_current = 1;
  // Where stencil bit 0 of the full-VRAM surface lags the mask bits in its colour alpha: drawing without mask
  // checking writes the mask bit to alpha alone, and the stencil is rebuilt here when mask checking turns on.
  GlRect surface_mask_box;
  uint8_t vram_pass = 0;  // a batch is being drawn into the full-VRAM surface (not a wide surface or window)

  // Draw state (set by the state operations).
  int32_t semi_enabled = 0, blend_mode = 0, dither = 0, set_mask = 0, check_mask = 0;
  int32_t texture_window[4] = {};
  int32_t tint_r = 128, tint_g = 128, tint_b = 128, tint_raw = 0;
  float precise_x[3] = {}, precise_y[3] = {};
  uint8_t precise_valid = 0;
  float vertex_depths[3] = {};
  uint8_t vertex_depths_valid = 0;
  float perspective_depths[3] = {};
  uint8_t perspective_depths_valid = 0;
  float precise_u[3] = {}, precise_v[3] = {};  // precise texel coordinates (projected primitives only)
  uint8_t precise_uv_valid = 0;
  int32_t draw_area[4] = {0, 0, 1023, 511};
  int32_t draw_offset[2] = {};
  int32_t drawing_rect = 0;  // a rectangle is being batched (no dithering)

  // Batches.
  int32_t flat_count = 0;
  int32_t flat_lines = 0;  // the flat batch holds GL lines
  int32_t flat_line_records = 0;  // line records kept with the flat batch (high-resolution-window mode)
  int32_t flat_dither_any = 0;    // some primitive of the flat batch may be dithered
  int32_t flat_blend = -2, flat_set_mask = -1, flat_class = 0, flat_depth_mode = 0, flat_3d = 0;
  int32_t tex_count = 0;
  int32_t tex_filter_any = 0;  // the filter codes of the batch's primitives ORed: 0 when all sample nearest
  int32_t tex_dither_any = 0;  // some primitive of the textured batch may be dithered
  int32_t tex_blend = -2, tex_set_mask = -1, tex_filter = 0, tex_class = 0, tex_depth = 0, tex_3d = 0;
  uint32_t tex_bank = 0, tex_hd_texture = 0;
  uint8_t tex_bank_live = 0;
  int32_t tex_window[4] = {};
  GlBreakSites break_sites[2] = {};
  uint64_t textured_flushes = 0;
  uint64_t textured_break_reasons[8] = {};
  uint64_t textured_prepared = 0;
  uint64_t primitive_bounds = 0;
  int32_t ws_ablate = 0;
  uint64_t wide_triangle_recoveries = 0;
  int32_t flat_persp_any = 0, tex_persp_any = 0;  // precise-depth codes or perspective weights in the batch
  const TexturedUniforms* tex_uniforms = nullptr;  // the textured flush's program, for its depth passes
  const FlatUniforms* flat_uniforms = nullptr;     // the flat flush's program, for its wide step

  // Native-wide surfaces: width W and margin m (columns), the selected display start x, the view (enabled,
  // placement, left and right inset), four surfaces and the current one's framebuffer, the fast flag and the
  // once-only messages; the wide step's suppression (flat rectangles drawn full width) and the depth mode it saw.
  int32_t wide_width = 0, wide_margin = 0, wide_display_x = 0;
  int32_t wide_view[4] = {};
  GlWideSurface wide[4];
  uint32_t wide_current = 0;
  uint8_t wide_fast = 1, wide_limit_reported = 0, scratch_reported = 0;
  int32_t wide_queue_allowed = -1, wide_stencil_full = -1;
  int32_t wide_suppressed = 0, wide_depth_mode = 0;
  uint64_t wide_allocations = 0;

  // The replacement textures of textured draws (HD texture mode): at most 256 holding 128 MiB together.
  GlHdCacheEntry hd_cache[kGlHdCacheEntries] = {};
  uint64_t hd_cache_total = 0, hd_cache_uses = 0;

  // High-resolution windows (window mode): at most four in creation order, the range the last present asked for,
  // windows made, the one message of their failures, and the scratch copies between windows go through.
  GlHiresWindow windows[4];
  int32_t window_count = 0;
  int32_t window_request[2] = {};
  uint64_t window_allocations = 0;
  uint8_t window_message_printed = 0;
  uint32_t hr_copy_texture = 0, hr_copy_fbo = 0;
  int32_t hr_copy_size[2] = {};

  // Precise-vertex depth: the depth buffer's state (valid, pending clear reason, drawn since the clear, previous
  // average depth) and its counters. Whether the GPU should pass precise data is the GPU's renderer flag.
  uint8_t depth_valid = 0, depth_drawn = 0;
  int32_t depth_pending = 0;
  float depth_prev_avg = 0.0f;
  uint64_t depth_tested = 0, depth_clears = 0, depth_clear_reasons[5] = {}, seam_expansions = 0;
  // Its switches, read on first use: near limit, tolerance, seam width and the triangle log's path and file.
  uint8_t pgxp_switches_read = 0;
  float depth_near = 1024.0f, depth_tolerance = 0.02f, seam_px = 1.0f;
  char tri_log_path[400] = {};
  void* tri_log = nullptr;

  // Presentation: settings, the present kind and rectangle last shown, the copy of the last picture, the probe.
  float post_gamma = 1.0f;
  int32_t d24_present = 0;
  int32_t fmv_filter = 0;
  uint64_t chroma_frames = 0;
  uint32_t bezel_texture = 0;
  int32_t upload_size[2] = {};
  int32_t redraw_countdown = 0;
  int32_t last_present_kind = -1;  // -1 none, 0 display area, 1 oversize surface, 2 CPU frame, 3 blank, 5 stereo
  int32_t last_present_rect[4] = {};
  uint64_t presents = 0, present_skips = 0, stereo_presents = 0;
  uint64_t probe_skips = 0, probe_draws = 0;  // since the last present_probe_reset
  int32_t present_rect[4] = {};  // output rectangle of the last present, y from the bottom
  int32_t present_area[4] = {};  // last display area relative to the display start
  uint32_t last_image_texture = 0, last_image_fbo = 0;
  int32_t last_image_width = 0, last_image_height = 0;
  int32_t last_image_kind = 0;  // 0 none, 1 copy of the window, 2 copy of a source rectangle
  uint8_t last_image_plain_aspect = 0, last_image_linear = 0, last_image_deferred = 0;
  // The window copy made lazily (last_image_kind 1 with last_image_deferred set): a display present copies the
  // texels it shows 1:1 into kept_texture (kept_texels, the rows where the source has them) and present_hold_last
  // draws the same quad from there, which is the window copy drawn 1:1, so no present copies the whole window; a hold
  // into a window of another size first makes the copy. The draw: window size, output rectangle (empty for a blank present), source
  // rectangle in units of a kept_units texture, filter and scale. A CPU frame stays in present_upload_texture:
  // kept_frame holds 1, its filter mode, 1 when uploaded + 2 with chroma smoothing, its crop width.
  uint32_t kept_texture = 0, kept_fbo = 0;
  int32_t kept_texels[2] = {}, kept_window[2] = {}, kept_rect[4] = {}, kept_src[4] = {};
  float kept_units[2] = {};
  int32_t kept_linear = 0, kept_scale = 1;
  int32_t kept_frame[4] = {};
  uint64_t probe_count = 0;
  int32_t probe_on = -1;
  int32_t probe_last[5] = {-1, -1, -1, -1, -1};  // path and output rectangle of the last probe line
  uint32_t present_variants[32] = {};  // present programs by sampler, chroma, scanline and gamma steps
  uint32_t layer_texture = 0;
  int32_t layer_size[2] = {};
  uint64_t swaps = 0;
  uint64_t last_swap_ticks = 0;
  // Present shots: generated-only switch (-1 unread), burst capacity (-1 unread, 0 off, 1..240), the frames of
  // the running burst, its window size and base path.
  int32_t shot_generated_only = -1;
  int32_t burst_capacity = -1;
  int32_t burst_count = 0;
  int32_t burst_size[2] = {};
  uint64_t burst_bytes = 0;
  std::string burst_base;
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> burst_frames;
  std::unique_ptr<uint8_t[]> burst_kinds;
  std::unique_ptr<uint64_t[]> burst_stamps;
  // The finished window is copied into the capture target instead of swapped while capture_instead_of_swap is
  // set (the record executor, for frame generation); captured tells the generated-frame presenter it is there.
  uint8_t capture_instead_of_swap = 0, captured = 0;
  uint32_t capture_texture = 0, capture_fbo = 0;
  int32_t capture_width = 0, capture_height = 0;
  // Swap timing: cost statistics (switched on by dynamic resolution).
  uint8_t cost_stats_on = 0;
  DynresCostStats cost_stats{};
  // Dynamic resolution: the level to switch to after the next present, 0 for none.
  int32_t dynres_pending = 0;
  // This frame's backdrop-stretch counters and their copies latched at the last present, for the debug port.
  GlStretchFrameStats stretch_frame{}, stretch_latched{};
  uint8_t showing_generated = 0;      // the present in progress shows a generated frame
  uint64_t render_thread_frames = 0;  // frames the render thread finished (0 without one)
};

// The renderer's record (one per process).
inline GlRenderer gl_renderer;
inline const GlRenderer& gl_renderer_held() { return gl_renderer; }
// Back to the defaults (a test or a new launch); only without a context.
void gl_renderer_reset();

// Hands the GPU this renderer's services (its tables, context gate, texture banks, projected polygons and
// frame-generation hints): start-up and the test fixtures call it before the GPU is to draw through OpenGL.
void gl_install_renderer_services();
// The direct table while the pipeline is ready, else null (renderer selection then keeps the software table).
const RendererBackend* gl_backend_ops();
// Whether the GPU may keep textures on the renderer's side: active, no HD texture mode, and no CPU-authority dual
// raster (no netplay profile asks for texture banks in this build).
int32_t gl_retained_textures_available();
// Whether any OpenGL feature consumes precise vertex data: precise depth, perspective colour, the seam fix or
// bloom-source flagging. The renderer keeps it in the GPU's flag, which the GPU reads for every triangle.
inline int32_t gl_wants_pgxp() { return renderer_flags.wants_precise_vertices; }
// The presenter's vsync-disabled flag; the OpenGL presenter does not run, so vsync was never turned off.
inline int present_vsync_disabled() { return 0; }
// Whether start-up may run the game through the OpenGL renderer: the renderer presents its own pictures.
inline bool gl_presentation_available() { return true; }

// Start and end of the pipeline on a window created with an OpenGL 3.3 core request; 1 when ready.
int32_t gl_renderer_init(SDL_Window* window);
// The same on an opaque window of the installed platform table (tests pass their EGL surface).
int32_t gl_renderer_init_window(void* window);
void gl_renderer_shutdown();

// Stores whether draws may be batched across texture-window changes; returns it as 0 or 1.
inline int32_t set_texture_window_batching(int32_t on) {
  gl_renderer.texture_window_batching = on != 0 ? 1 : 0;
  return gl_renderer.texture_window_batching;
}
inline int32_t get_texture_window_batching() { return gl_renderer.texture_window_batching; }
// CPU-authority dual raster (software raster authoritative, OpenGL presents); switching on forgets the GPU-side
// dirty area.
int32_t set_cpu_auth_dual(int32_t on);
inline int32_t get_cpu_auth_dual() { return gl_renderer.cpu_auth_dual; }
// Post-process antialiasing 0..2 (other values 0), bloom and the post shader's path.
inline void post_aa(int32_t mode) { gl_renderer.post_aa = mode >= 0 && mode <= 2 ? mode : 0; }
inline int32_t get_post_aa() { return gl_renderer.post_aa; }
inline void set_bloom(float amount) { gl_renderer.bloom = amount; }
inline void post_shader(const char* path) { gl_renderer.post_shader = path ? path : ""; }
// Scanlines on/off and strength (clamped 0..1); returns whether they are on.
int32_t set_scanlines(int32_t on, float strength);
int32_t get_scanlines(float* strength);
// The displayed aspect (4:3 when either part is 0 or less); returns the stored numerator.
int32_t set_display_aspect(int32_t num, int32_t den);
// Gamma applied to the presented picture: NaN counts as 1, clamped to 0.5..3, within 0.005 of 1 becomes 1; a
// change redraws the next presents.
void set_post_gamma(float gamma);
float get_post_gamma();
// Stores the interval and counts a generation; with a context the platform applies it, and a refused negative
// (adaptive) interval becomes 1.
void set_swap_interval(int32_t interval);
// -2 without a context or when the platform cannot tell.
int32_t get_swap_interval();
// Temporal frame blending: (enabled, blend setting, configured presents per second, guest frames per second,
// source: 0 every guest VBlank, 1 guest frame flips).
inline void set_interpolation(int32_t enabled, int32_t /*blend*/, int32_t /*rate*/, double /*guest_fps*/,
                              int32_t /*source*/) {
  gl_renderer.interpolation = enabled != 0 ? 1 : 0;
}
// Bezel artwork stretched over the window behind the picture (RGBA pixels). No pixels or a size of 0 or less
// turns it off (1); 0 when it cannot be uploaded (no context, or a size beyond the GPU's limit).
int32_t set_bezel(const uint8_t* pixels, int32_t width, int32_t height);
int32_t has_bezel();

// Precision options of the OpenGL draws: depth from precise vertices (switching it forgets the depth buffer),
// perspective-correct colour, the seam fix (0 off, 1 by PSX_PGXP_SEAM_PX, 2 by half a native pixel; clamped) and
// the depth jump that clears the depth buffer (0 or less: none). The first three return gl_wants_pgxp.
int32_t set_pgxp_depth(int32_t on);
int32_t set_pgxp_color_perspective(int32_t on);
int32_t set_pgxp_seam(int32_t mode);
void set_pgxp_depth_threshold(float threshold);
inline int32_t get_pgxp_depth() { return gl_renderer.pgxp_depth; }
inline int32_t get_pgxp_color_perspective() { return gl_renderer.pgxp_color_perspective; }
inline int32_t get_pgxp_seam() { return gl_renderer.pgxp_seam; }
// Depth clears by reason (0 switched, 1 draw area, 2 fill, 3 depth jump, 4 present), and the depth-tested
// triangles, depth clears and seam expansions (null outputs are skipped).
void pgxp_depth_clear_reasons(uint64_t out[5]);
void pgxp_render_stats(uint64_t* tested, uint64_t* clears, uint64_t* seams);
// Movie chroma smoothing (24-bit CPU frames), texture level of detail with anisotropy, accurate blending and
// dithering.
int32_t fmv_chroma(int32_t on);
int32_t get_fmv_chroma();
uint64_t fmv_chroma_stats();
void texture_lod(int32_t lod, int32_t aniso);
void accurate_blending(int32_t on);
void dithering(int32_t mode);
// Dynamic resolution on or off, and whether this process decides the presented resolution.
inline void set_dynamic_resolution(int32_t on, int32_t authority) {
  gl_renderer.dynamic_resolution = on != 0 ? 1 : 0;
  gl_renderer.dynamic_resolution_authority = authority != 0 ? 1 : 0;
}
// The highest dynamic-resolution level while dynamic resolution is possible, else 0 (levels run 1..ceiling). No
// level switch exists yet, so it stays 0.
inline int32_t dynres_ceiling() { return gl_renderer.dynres_ceiling; }
// Temporal blending's mix: 0 linear crossfade, 1 motion-adaptive clarity, 2 hold. Blending never runs here.
inline void set_interpolation_blend(int32_t /*blend*/) {}
// Temporal blending's source: 0 every guest VBlank, 1 guest frame flips.
inline void set_interpolation_source(int32_t source) { gl_renderer.interpolation_source = source; }
// Whether temporal blending paces presents itself; it never runs without presentation.
inline bool interpolation_active() { return false; }
inline void interpolation_suspend(int32_t /*on*/) {}

// The renderer's view of its scale (21 fields): requested and internal scale, the highest reachable scale, the
// GPU limit, why it clamped, allocation retries, the budget, the full surface's size, the window's drawable size,
// the surface scale, window mode and the reported window (first column, columns, its pixel size), windows made
// and present, their memory and the dynamic-resolution ceiling.
struct ScaleInfo {
  int32_t requested, internal, max_scale, max_dimension, clamp_reasons, alloc_retries, budget_mib, surface_width,
      surface_height, window_width, window_height, surface_scale, hires_window, window_x0, window_columns,
      window_pixels_wide, window_pixels_high, window_allocations, window_count, window_mib, dynres_ceiling;
};
static_assert(sizeof(ScaleInfo) == 21 * 4);
// Fills the record (nothing for null); 1 while the renderer is active.
int32_t scale_info(ScaleInfo* out);
// The highest scale reachable within the GPU limit and the budget (0 for none), window mode's reach included.
int32_t gl_max_reachable_scale(int32_t max_dimension, uint64_t budget_bytes);
// The displayed area x, y, w, h (VRAM words) read at the internal scale as 0xAARRGGBB (alpha 255), rows in VRAM
// order: from the window that holds it in window mode, else the full-VRAM surface; the pixels read, 0 when the
// area leaves VRAM, the buffer is too small or no surface holds it.
int32_t gl_read_display_scaled(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out, int32_t stride,
                               int32_t capacity, int32_t* out_w, int32_t* out_h);
int32_t read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out, int32_t capacity,
                           int32_t* out_w, int32_t* out_h);
// Narrows a wide display aspect to what the renderer's widest surface allows; 1 when it narrowed it.
int32_t gl_clamp_wide_aspect(int32_t base_width, int32_t* num, int32_t* den);

// CPU-side VRAM coherence: uploads pending to the GPU are drawn; the GPU's drawing is read back.
void flush_cpu_uploads();
void sync_cpu();
// Reads w x h words at (x, y) from the GPU's 16-bit copy; 0 outside VRAM or without a ready pipeline.
int32_t fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
// Without a render thread nothing is queued: the peek runs at once.
int32_t queue_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
int32_t restage_vram_after_savestate();
void set_hd_texture_mode(int32_t on);
int32_t select_texture_bank(uint32_t index);
int32_t select_texture_bank_live_clut(uint32_t index);
void clear_hd_texture_cache();
// The replacement texture of a draw the texture pack resolved: the cached one with both keys, else a new one when
// the image is usable (pixels, a size within the GPU's limit, rows of width·4 bytes, a native extent, at most
// 128 MiB), least recently used ones evicted to make room; 0 for no replacement.
uint32_t hd_texture_cache_get(const struct TextureResolution* resolution);
// The size of the cached texture with this content key and image identity; 0 when there is none.
int32_t hd_texture_cache_find(uint64_t key, uint64_t identity, int32_t* width, int32_t* height);
void cpu_upload_stats(CpuUploadStats* out);

// Diagnostics.
void diag(int32_t* gpu_dirty, int32_t pending[5], int32_t stale[5]);
int32_t vram_diff(uint32_t* mismatches, int32_t bbox[4], int32_t positions[16], uint16_t pairs[16]);
uint64_t perf_prim_split(double* fraction);
// GPU frame timings aggregated over all frames (-1) or one frame class (0, 1): none are measured (no timer
// queries run), so the 144-byte record is zeroed and 0 samples are reported.
int32_t perf_aggregate(int32_t selector, void* record144);
int32_t set_ws_ablate(uint32_t mode);
inline int32_t get_ws_ablate() { return gl_renderer.ws_ablate; }
int32_t present_rect_dirty(int32_t x, int32_t y, int32_t w, int32_t h);
uint64_t batch_diag(uint64_t out[9]);
// Present-path probes: presents that reused the previous image (skip), that redrew (swap), VRAM writes that set
// present tiles (dirty marks) since the last reset, and the presents still forced to draw.
void present_probe_reset();
void present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int32_t* force);
// Probe record number `index` (counted from the renderer's start) while it is still in the ring; 0 otherwise.
int32_t present_probe_get(uint64_t index, PresentProbeRecord* out);
int32_t batch_sites(int32_t selector, int32_t* ids, uint64_t* counts, int32_t max);
// The texture path of a triangle: low 32 bits 0xFFFFFFFF for an opaque one (mode < 0), else the mode when texture
// banks are on or it subtracts (2), else 4 (the single-pass mode); bit 32 when the mode may not batch (allowed 0).
inline uint64_t gl_texture_path_key(int32_t mode, int32_t banks, int32_t allowed) {
  const uint64_t low = mode < 0 ? 0xFFFFFFFFull : static_cast<uint64_t>(banks != 0 || mode == 2 ? mode : 4);
  return low | (mode >= 0 && allowed == 0 ? 1ull << 32 : 0);
}
// "LLE": how textured primitives are batched.
inline const char* gl_textured_batching_label() { return "LLE"; }

// Presentation. Each host frame shows one picture: a VRAM rectangle at the internal scale (present_display,
// filter = linear), a picture the CPU made (present: 32-bit B,G,R,A words; crop_width > 0 shows only that many
// left columns), a black window, or the last picture again (1 when there was one). plain_aspect fits the
// picture at 4:3 (or the output aspect switch) instead of the display aspect. Unchanged display areas skip
// their draw and swap.
void present_display(int32_t x, int32_t y, int32_t w, int32_t h, int32_t linear, int32_t plain_aspect);
// The wide surface of display buffer `key` (native-wide mode), rows y..y + h, at the display aspect: 1 when shown,
// queued or skipped as unchanged; 0 when there is no such surface (the frame then presents the display area).
int32_t present_oversize(int32_t key, int32_t y, int32_t h, int32_t linear);
void present(const uint32_t* pixels, int32_t width, int32_t height, int32_t linear, int32_t plain_aspect,
             int32_t crop_width);
void present_blank();
int32_t present_hold_last();
// Whether the CPU frame is a 24-bit display area (chroma smoothing applies); returns it.
int32_t present_d24(int32_t on);
// Filter of CPU frames 0..3 (0 nearest, 1 linear, 2 sharp bilinear, 3 bicubic); others are ignored.
void set_fmv_filter(uint32_t mode);
// Forgets everything presented: every tile set, the last picture dropped, the next 8 presents draw.
void invalidate_present();
// Sets (set != 0) or clears the present tiles of an inclusive VRAM rectangle.
void present_tiles_update(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t set);
// Draws a 32-bit overlay layer (first row on top) into the window at dst_x, dst_y from the top, w x h scaled to
// dst_w x dst_h and squeezed to fit the window W x H.
void present_draw_layer(const uint32_t* pixels, int32_t width, int32_t height, int32_t dst_w, int32_t dst_h,
                        int32_t dst_x, int32_t dst_y, int32_t window_w, int32_t window_h);
// Draws `texture` into the bound framebuffer at width x height with gamma and, when `linear`, sRGB to linear;
// flip 0 shows a bottom-up window copy upright. 1 when drawn.
int32_t gl_blit_gamma_linear(uint32_t texture, int32_t width, int32_t height, int32_t flip, float gamma,
                             int32_t linear);
// Temporal blending, post effects and generated frames are not built: nothing is captured, no post effect
// takes the mask source.
inline int32_t blend_capture(uint32_t /*fbo*/, int32_t /*x*/, int32_t /*y*/, int32_t /*w*/, int32_t /*h*/,
                             int32_t /*linear*/, int32_t /*plain_aspect*/, int32_t /*oversize*/, int32_t /*vx*/,
                             int32_t /*vy*/, int32_t /*dirty*/) {
  return 0;
}
inline void blend_history_reset() {}
inline void present_note_mask_source(uint32_t /*depth_stencil*/, int32_t /*x*/, int32_t /*y*/, int32_t /*w*/,
                                     int32_t /*h*/) {}
// The capture size of a picture w x h: in window mode, the output rectangle's size when that is smaller.
void hires_capture_size(int32_t w, int32_t h, int32_t plain_aspect, int32_t* out_w, int32_t* out_h);

// Presentation statistics; null outputs are ignored.
void dynres_cost_stats(DynresCostStats* out);
// Once per present, drawn or skipped: the frame's backdrop-stretch counters into their latched copies (then
// reset), and off the render thread the GPU's debug draw-selection counts.
void present_latch_frame_stats();

// The render thread: with it on, the GPU draws through the queued table, whose records a render thread executes
// with the GL context; operations that must answer at once take the context through the gate.
// render_thread_start: 1 when the mode is on (frames in flight clamped to 1..8); render_thread_stop ends it.
int32_t render_thread_start(int32_t frames_in_flight);
void render_thread_stop();
bool render_thread_active();
// 1 when the calling queued operation must be written as a record, 0 when it must run now.
bool gl_should_queue();
// The gate: while the render thread runs, drains it, parks it and makes the context current on the caller.
void gl_acquire_named(const char* reason);
// The per-frame hand-off of the context and VRAM between the main thread and the render thread.
void ineligible();
// The statistics as JSON members without braces (whole members only); the characters written.
int32_t render_thread_stats_json(char* buffer, int32_t size);
// The present thread (from the next render-thread start): enable, slots 2..4.
void set_present_thread(int32_t enabled, int32_t slots);
int32_t present_thread_is_running();
int32_t present_thread_stats_json(char* buffer, int32_t size);
// Packs a present call (op 31 present_display, 32 present_oversize) with the on-screen-display layers into a
// render record; 1 when queued.
int32_t queue_present(int16_t op, int32_t count, const int32_t* args);
// Per-frame CPU and GPU time of the render thread's frames (while frame timing is on).
struct FrameTimingStats {
  uint64_t frames, max_total_ns, cpu_total_ns, gpu_total_ns, gpu_timed_frames, interrupted_frames;
};
int32_t set_frame_timing(int32_t on);
int32_t frame_timing_enabled();
void frame_timing_stats(FrameTimingStats* out);
// The coherence log (16-byte CoherenceEntry records, the newest 65536 kept) and the present-probe ring (the newest
// 4096 PresentProbeRecords): how many were ever logged, and record `index` while it is kept (1), else 0.
uint64_t coh_total();
int32_t coh_get(uint64_t index, CoherenceEntry* out);
uint64_t pres_total();
int32_t pres_get(uint64_t index, PresentProbeRecord* out);
// A dynamic-resolution step on the render thread: not built, every step is refused (0).
inline int32_t dynres_switch(int32_t /*level*/) { return 0; }
// Frame generation is not built: off, and the render thread has no deadline.
inline uint64_t render_thread_deadline(uint64_t /*context*/, uint64_t /*now_ns*/) { return 0; }
inline void frame_generation_method(int32_t /*method*/) {}
inline void frame_generation(int32_t /*on*/) {}
inline int32_t frame_generation_enabled() { return renderer_flags.frame_generation; }
// A triangle's three vertex identity keys, view-space positions (x, y, z each), scale values and screen X and Y.
inline void frame_generation_hint(const uint64_t /*keys*/[3], const float /*view*/[9], const float /*scales*/[3],
                                  const int32_t /*xs*/[3], const int32_t /*ys*/[3]) {}
inline double set_frame_generation_rates(double /*display_hz*/, double /*guest_hz*/) { return 0.0; }

// Projected polygons for the wide surface: whether the renderer takes them now (ready, a wide surface selected, no
// HD textures, dual raster or 24-bit display), and one triangle of three vertices {X, Y, W, u, v, r, g, b} in clip
// space (screen = X/W, Y/W), clipped and drawn as precise textured triangles (queued as op 28 while the render
// thread runs); 1 when drawn or queued.
int32_t gl_oversize_projection_ready();
int32_t projected_oversize(const double* vertices, uint32_t page, int32_t clut_x, int32_t clut_y, int32_t raw,
                           int32_t blend, int32_t perspective);
// Wide-triangle recovery: counted while a wide surface is current (op 29 while the render thread runs).
void note_wide_triangle_recovery(int32_t flag);
// Wide-triangle recoveries counted while a wide surface was current.
uint64_t wide_triangle_recovery_count();
