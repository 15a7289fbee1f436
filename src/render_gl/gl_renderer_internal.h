// The OpenGL renderer's state record GlRenderer and its own operations shared between its files: surfaces and
// coherence, programs, batching and batch drawing. Everything here runs on the thread that holds the context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render_gl/gl_backend.h"

// A rectangle of VRAM words, inclusive, with a valid flag.
struct GlRect {
  int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  uint8_t valid = 0;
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

constexpr int kGlBatchCapacity = 8190;
// Line records of the flat batch in high-resolution-window mode: one per line quad, so a full batch of quads fits.
constexpr int kGlLineRecords = kGlBatchCapacity / 6;

// A batch-break site table: 128 slots of {id, count}.
struct GlBreakSites {
  int32_t id[128];
  uint64_t count[128];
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

// One texture of the replacement cache: the image's pack generation and key, its last use, the GL texture (0 when
// the entry is free), its size in bytes, width and height.
struct GlHdCacheEntry {
  uint64_t generation, key, last_use;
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
  int32_t pgxp_depth = 0;
  int32_t pgxp_color_perspective = 0;
  int32_t pgxp_seam = 0;
  float pgxp_depth_threshold = 4096.0f;
  int32_t fmv_chroma = 0;
  int32_t texture_lod = 0, anisotropy = 1;
  int32_t accurate_blending = 1;
  int32_t dithering = 1;
  // llvmpipe with its rasteriser threads now and then loses every draw into a high-resolution window that
  // follows an upload flush while earlier work is in flight (the window reads back black); waiting for that work
  // before the window's copy of the uploads keeps the drawing. Set at start-up from the driver's name.
  int32_t finish_before_window_uploads = 0;
  int32_t dynamic_resolution = 0;  // asked for (set_dynamic_resolution)
  int32_t texture_filter = 0;

  // Bloom-source flagging: the post effects want the glow mask, so every batch also writes stencil bit 1 (set by
  // 3D and additive primitives, cleared by opaque 2D ones). Off until a post effect asks for it (post_effects.cpp).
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
  float texel_bias = 0.0f;  // added to texel coordinates along the pixel's steps (the 1/64 of shift at 1x)
  // How many times its target the drawing programs' viewport spans (a power of two, centred on the target), so
  // that GL never clips a primitive reaching past the target: clipping moves a cut edge off the console's grid,
  // and the two triangles of a quad cut along their shared diagonal overlap or leave a gap there.
  int32_t guard = 1;
  // The batch's half blends at 1x (gl_half_blend_step): the box of what it blended at a half before its last
  // primitive, the last one's box (x0, y0, x1, y1, inclusive) and corners; valid flags.
  int32_t half_box[4] = {}, half_last[4] = {}, half_last_xy[6] = {};
  uint8_t half_box_valid = 0, half_last_valid = 0, half_last_triangle = 0;
  // Why the OpenGL path can no longer draw (a constant text, the first one stays); null while it can. The
  // program reads it (gl_cannot_draw): such a run ends and exits non-zero rather than drawing nothing.
  const char* cannot_draw = nullptr;
  int32_t max_viewport[2] = {0, 0};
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
            bcls = -1, badd = -1, guard = -1;
  } u_flat, u_flat_plain;
  struct TexturedUniforms {
    int32_t shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1, zbias = -1, dither = -1, accurate = -1,
            bcls = -1, vram = -1, palette = -1, hd_texture = -1, semipass = -1, semimode = -1, maskset = -1,
            aniso = -1, texel_bias = -1, guard = -1;
  } u_tex, u_tex_nearest, u_tex_plain;
  struct CopyUniforms {
    int32_t shift = -1, src = -1, stp_pass = -1, maskset = -1, src_div = -1, src_off = -1, xoff = -1, xhalf = -1,
            snap = -1;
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
  int32_t flat_lines = 0;  // the flat batch holds GL lines (1) or the points of walked lines (2)
  int32_t flat_line_records = 0;  // line records kept with the flat batch (high-resolution-window mode)
  int32_t flat_dither_any = 0;    // some primitive of the flat batch may be dithered
  int32_t flat_quarter_any = 0;   // some primitive of the flat batch has its colour cut for a quarter per fragment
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
  // capture_failed: the target could not be made and the picture was swapped instead.
  uint8_t capture_instead_of_swap = 0, captured = 0, capture_failed = 0;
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
  uint8_t replay_drawing = 0;         // a generated frame's replay draws (into the generated targets)
};

// The renderer's record (one per process).
inline GlRenderer gl_renderer;

// Batch-break sites: every place that flushes a batch counts its own id first.
enum GlBreakSite : int32_t {
  kSiteFlushUploads = 1,
  kSiteFlushUploadsTextured,
  kSiteUploadFlush,
  kSiteUploadFlushTextured,
  kSiteMaskBits,
  kSiteMaskBitsTextured,
  kSiteDrawArea,
  kSiteDrawOffset,
  kSiteFill,
  kSiteFillTextured,
  kSiteCopy,
  kSiteCopyTextured,
  kSiteFlatBeforeTextured,
  kSiteTexturedBeforeFlat,
  kSiteLineKey,
  kSiteLineCapacity,
  kSiteQuadKey,
  kSiteQuadCapacity,
  kSiteTriangleKey,
  kSiteTriangleCapacity,
  kSiteImmediateLine,
  kSiteTexturedKey,
  kSiteTexturedCapacity,
  kSiteDrawAtOnce,
  kSiteReadCheckFlat,
  kSiteReadCheckTextured,
  kSitePaletteCheckFlat,
  kSitePaletteCheckTextured,
  kSiteReadback,
  kSiteReadbackTextured,
  kSiteHdMode,
  kSiteHdModeTextured,
  kSiteHdCache,
  kSiteHdCacheTextured,
  kSiteFlatRectWide,
  kSiteLineFlush,
  kSiteTextureFilter,
  kSiteDepthClear,
  kSiteDepthClearBatch,
  kSiteWideState,
  kSiteHalfBlend,
  kSiteHalfBlendTextured,
  kSiteRenderPass,
};

// Shader sources (GLSL 330).
extern const char* const kGlFullscreenVs;
// The present program's fragment stage without its "#version" line (see gl_present_program).
extern const char* const kGlPresentFsBody;
extern const char* const kGlGammaLinearFs;
extern const char* const kGlBlendFs;
extern const char* const kGlFlatVs;
// The flat fragment stage without its "#version" line: built with CV_FLAT_PLAIN 0 (dithering, perspective colour
// and the bloom-source pass) and 1 (the affine colour and the mask bit alone).
extern const char* const kGlFlatFsBody;
extern const char* const kGlTexturedVs;
// The textured fragment stage without its "#version" line: built with CV_FULL_SAMPLING 1 (HD texels and the
// filter modes) and 0 (nearest texels only, for batches that need nothing else: a software GPU runs every branch),
// the latter also with CV_PLAIN 1 (affine texels and colour, no dithering, no bloom-source pass).
extern const char* const kGlTexturedFsBody;
extern const char* const kGlCopyVs;
extern const char* const kGlWideCopyVs;
extern const char* const kGlCopyFs;
extern const char* const kGlResolveFs;
extern const char* const kGlMaskStencilFs;
extern const char* const kGlRescaleFs;
// Generated frames: the depth map, the reprojection mesh and the composite.
extern const char* const kGlDepthMapVs;
extern const char* const kGlDepthMapFs;
extern const char* const kGlMeshVs;
extern const char* const kGlMeshFs;
extern const char* const kGlCompositeVs;
extern const char* const kGlCompositeFs;

// The present program for a sampler (0 plain, 1 sharp bilinear, 2 bicubic, 3 area resolve) with or without
// chroma smoothing, scanlines and gamma, built on first use and kept to shutdown; 0 when it does not build.
uint32_t gl_present_program(int32_t sharp, int32_t chroma, int32_t scanlines = 0, int32_t gamma = 0);

// Building blocks.
uint32_t gl_build_program(const char* vertex_source, const char* fragment_source, int dual_source);
int32_t gl_texture_framebuffer(uint32_t* framebuffer, uint32_t texture, uint32_t depth_stencil_renderbuffer);
uint32_t gl_make_texture(int32_t internal_format, int32_t width, int32_t height, uint32_t format, uint32_t type);
void gl_drain_errors();
uint64_t gl_now_ns();
void gl_set_program_uniforms();

// Rectangles and logs.
void gl_rect_merge(GlRect* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_rect_union(GlRect* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_log_coherence(uint8_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_set_present_tiles(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// A GPU-side write of the rectangle: stale 16-bit copy and, in GPU authority, the dirty area.
void gl_note_gpu_write(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
bool gl_cpu_authority();

// Surfaces, uploads and read-back.
void gl_queue_upload_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_queue_upload_wrapped(int32_t x, int32_t y, int32_t w, int32_t h);
void gl_upload_flush();
void gl_resolve16();
void gl_readback_vram();
void gl_track_display_depth();
void gl_note_area24();
bool gl_ensure_scratch(int32_t width, int32_t height);
// Whole 1024 x 512 surfaces: the 1x colour and 16-bit textures (zeroed) and the full-VRAM surface at scale s.
bool gl_alloc_full_surfaces(int32_t s);
void gl_delete_full_surfaces();
void gl_reset_coherence();
int32_t gl_alloc_vram_target(int32_t scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer);
// Colour to transparent black, stencil to 0 (all bits written), depth to 1, with scissoring off.
void gl_clear_render_target(uint32_t framebuffer);
void gl_rescale_copy(uint32_t source, int32_t src_off_x, int32_t src_off_y, int32_t old_scale, uint32_t framebuffer,
                     int32_t x, int32_t y, int32_t w, int32_t h, int32_t new_scale);
void gl_mask_stencil_fill(uint32_t framebuffer, int32_t width, int32_t height);
// Stencil bit 0 of the full-VRAM surface is brought up to date only for the draws that test it (under mask
// checking): what writes the mask bit to colour alpha alone notes its rectangle (native units, clamped to VRAM),
// and a draw that tests the stencil first rebuilds it there from the alpha (catch-up).
void gl_note_stale_vram_stencil(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_vram_stencil_catch_up();
void gl_rebuild_mask_stencils();

// Draw-state helpers shared by batching and the executors.
void gl_bind_vram_target(int scissor);
// Whether a GL context is current on the calling thread (asked of GL itself, not of the platform).
bool gl_context_current();
// The viewport for the flat and textured programs over a target of width x height pixels (see guard).
void gl_drawing_viewport(int32_t width, int32_t height);
// The sub-pixel shift, texel bias and viewport guard for the current scales, loaded into the programs.
void gl_settle_pixel_grid();
void gl_apply_blend(int32_t blend);
void gl_apply_mask_stencil(int32_t set_mask, int32_t check_mask);
// The stencil of a pass whose fragments set the mask bit: under check-mask only where it was clear (inverting it),
// else everywhere.
void gl_apply_marking_stencil(int32_t check_mask);
void gl_neutral_state();
// Six vertices of a rectangle in native VRAM units into the quad buffer, drawn as two triangles.
void gl_draw_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// Batching and batch drawing.
void gl_note_break_site(int table, int32_t id);
// Counts the site in each non-empty batch's table and flushes the flat, then the textured batch.
void gl_flush_batches(int32_t site);
void gl_flush_flat_batch();
// At 1x a pixel blended at a half must blend over the console's 5-bit value, where GL's 8-bit surface keeps the
// half's fraction: before a primitive (`count` corners, 2 for a line) blended at a half that overlaps what the
// batch already blended so, the batch is flushed (table 1 flat, 0 textured); the flush then puts what it blended
// back onto the 5-bit steps (gl_half_blend_settle).
void gl_half_blend_step(int table, const int32_t xs[3], const int32_t ys[3], int count, int32_t blend);
void gl_half_blend_settle();
// Draws the flat batch's n vertices, already uploaded and followed by the 2·m endpoints of its line records: the
// triangles between the recorded quads as triangles, the recorded lines as GL lines instead of their quads.
void gl_draw_flat_with_lines(int32_t n, int32_t m);
// After the flat bloom-source passes: u_bcls and u_badd 0, colour writes on, the batch's blend and mask stencil.
void gl_restore_flat_state(int32_t blend, int32_t set_mask, int32_t check_mask);
void gl_flush_textured_batch();
void gl_batch_flat_primitive(int lines, const int32_t xs[3], const int32_t ys[3], const uint16_t colours[3],
                             int count, int32_t blend, int gouraud);
void gl_batch_textured_triangle(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                                const float colours[9], uint32_t page, int32_t clut_x, int32_t clut_y, int32_t raw,
                                int32_t blend, const int32_t* bounds);
void gl_batch_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                            int32_t v1, int32_t clut_x, int32_t clut_y, uint32_t page, int32_t blend);
void gl_note_primitive_bounds(const int32_t xs[3], const int32_t ys[3], int count);
void gl_texture_read_check(int32_t page_x, int32_t page_y, int32_t depth, int32_t clut_x, int32_t clut_y);
void gl_flush_line_batch();
// Texel bounds of a triangle (u min, v min, u max, v max) and whether u and v step downwards (su, sv < 0).
void gl_triangle_texel_bounds(const int32_t xs[3], const int32_t ys[3], const int32_t us[3], const int32_t vs[3],
                              int32_t bounds[4], int32_t* su, int32_t* sv);
// The six vertices of a line's quad, endpoints at pixel centres.
void gl_line_quad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, float out[12]);

// Precise-vertex depth. A triangle is depth-tested when it is opaque, precise depth is on, its precise positions
// and perspective depths are valid and none of its depths is nearer than the near limit.
int32_t pgxp_depth_tested(int32_t blend, const float depths[3]);
// Before a depth-tested triangle joins its batch: clears the depth buffer when it is invalid or the average depth
// jumped away from the viewer by the threshold (flushing both batches and drawing a depth-only clear batch).
void pgxp_depth_clear_check();
// The depth buffer is due for a clear with `reason` (while precise depth is on).
void gl_depth_invalidate(int32_t reason);
// Around the colour draw of a flush: mode 0 none, 1 tested (a depth-only pass of the `count` vertices, then the
// colour pass biased toward the viewer without depth writes), 2 depth clear (depth only). The textured flush names
// its program's uniforms in tex_uniforms first.
void gl_depth_begin(int32_t depth_mode, int textured, int32_t count);
void gl_depth_end(int32_t depth_mode, int textured);
// After a triangle's three vertices were appended at `vertices` (stride in floats: 6 flat, 27 textured): closes
// its seams when it is depth-tested, writes the precise-depth codes and the triangle log line.
void gl_precise_triangle(int textured, float* vertices, int32_t depth_tested, int32_t blend);
// One triangle log line (kind 'G' flat or 'T' textured) while the log is open.
void pgxp_tri_log(char kind, int32_t depth_tested, int32_t blend, const float* vertices, int32_t stride);
void gl_close_tri_log();

// Native-wide surfaces. The stretch class of a primitive (0 none, 1 stretch, 2 edge stretch) from its vertices'
// x (every `stride` floats), and the scale and centre the programs stretch it by.
int32_t gl_stretch_class(const float* vertices, int32_t count, int32_t stride, int skip_backdrop);
void gl_stretch_params(int32_t stretch_class, float* xscale, float* xcenter);
// No widened viewport, no tagged polygons (the render thread's snapshot there) and no wide view.
bool gl_wide_engine_plain();
int32_t gl_alloc_wide_target(int32_t scale, uint32_t* texture, uint32_t* renderbuffer, uint32_t* framebuffer);
// The surface of a display buffer, made on demand; 0 without one.
uint32_t gl_wide_surface_for(int32_t key);
GlWideSurface* gl_wide_slot_of(uint32_t fbo);
void gl_release_wide_surfaces();
// The direct table's wide slots.
void gl_set_wide_size(int32_t width, int32_t margin);
int gl_set_wide_view(int enabled, int32_t placement, int32_t left, int32_t right);
void* gl_select_wide_buffer(int32_t key);
void gl_release_wide_buffer();
int gl_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour);
void gl_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides);
// Copies the display area's VRAM columns into the centre of a wide surface (fast path only: elsewhere every
// primitive reached the surface itself).
void wide_refresh_center(uint32_t fbo, int32_t key);
int gl_render_wide_display(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h);
int gl_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key);

// The wide step after a flush drew its batch into VRAM (textured 0: the flat batch of n vertices, drawn as GL
// lines when `lines`): draws it again into the selected wide surface, moved sideways and stretched by its class,
// or queues it for the wide queue's replay.
void gl_wide_step(int textured, int32_t n, int lines, int32_t stretch_class);
void gl_bind_wide_target(int32_t offset, int32_t xoff_location, int32_t xhalf_location);
// A flat rectangle from at or left of the selected display start across the whole 4:3 width covers the picture:
// it is drawn across the whole wide surface, rows y .. y + h (the caller drew it into VRAM without a wide step).
bool gl_wide_full_rect_due(int32_t x, int32_t w);
void gl_wide_full_rect(int32_t y, int32_t h, uint16_t colour, int32_t blend);
// Stencil bit 0 of the wide surfaces: noted where draws without mask testing touched it, rebuilt before a
// mask-testing flush.
void gl_wide_stencil_prepare();
// PSX_GL_WIDE_STENCIL_FULL (read once, on when it begins with "1"): every rebuild covers whole wide surfaces.
bool gl_wide_stencil_full();
void gl_wide_stencil_note(uint32_t fbo, const float* vertices, int32_t count, int32_t stride, int32_t offset,
                          float xscale, float xcenter, int32_t check_mask);
void gl_wide_stencil_note_rect(GlWideSurface* slot, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void gl_wide_stencil_rebuild(GlWideSurface* slot, int margins_only);
// One pass setting stencil bit 0 inside the scissor rectangle (x, y, w, h, surface pixels) of the bound-to-be
// framebuffer from the mask bits in source_texture's alpha, read at the fragment's position less (off_x, off_y);
// the rectangle's bit 0 is cleared first. Colour writes stay off for the pass.
void gl_mask_stencil_pass(uint32_t fbo, int32_t fbo_width, int32_t fbo_height, int32_t x, int32_t y, int32_t w,
                          int32_t h, uint32_t source_texture, int32_t off_x, int32_t off_y);
void gl_stencil_from_alpha(uint32_t fbo, int32_t fbo_width, int32_t fbo_height, int32_t x, int32_t y, int32_t w,
                           int32_t h);
// The wide queue: batches waiting for one replay into the wide surfaces.
void gl_flush_wide_queue();
// The textured passes of a textured batch (flush 1 keeps mask_stencil_valid current) and the flat draw with its
// bloom-source passes, on the bound program and buffer.
void gl_draw_textured_passes(const GlRenderer::TexturedUniforms& u, int32_t n, int32_t key, int32_t set_mask,
                             int32_t check_mask, int32_t flush, int32_t flag3d);
void gl_draw_flat_passes(int32_t n, int32_t m, int lines, int32_t blend, int32_t set_mask, int32_t flag3d,
                         int32_t depth_mode);

// High-resolution windows: the window to present VRAM columns [x0, x1) from (made or merged on demand; null
// outside window mode or when none fits), and the fill of fill_rect in every window it reaches.
GlHiresWindow* hires_window_for(int32_t x0, int32_t x1);
void gl_fill_hr_windows(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b);
// Window mode with at least one window.
inline bool gl_windows_in_use() { return gl_renderer.hires_window != 0 && gl_renderer.window_count > 0; }
void gl_release_hr_windows();
// Uploaded rectangles redrawn into the windows from the 1x colour texture; a copy's destination drawn into the
// windows (from the window holding its source at the internal scale, else from the 1x source in the copy scratch).
void gl_hr_windows_upload(const GlRect* rects, int count);
// One piece of a copy band that crosses no VRAM edge: its source and destination corners, its size, and its
// offset (j, i) in the band, where the copy/stencil scratch holds its 1x source.
struct GlCopyPiece {
  int32_t src_x, src_y, dst_x, dst_y, w, h, j, i;
};
// One band of a copy into the windows: every piece's source is read before any piece is written.
void gl_hr_windows_copy(const GlCopyPiece* pieces, int count);
bool gl_grow_hr_copy_scratch(int32_t w, int32_t h);

// Dynamic resolution's step resources (the step programs and the 1x step surface; 1 when they exist), the state
// forgotten with the context, the set-up at renderer start when it was asked for beforehand, and the queued step
// (1 when a record took it).
int32_t dynres_prepare();
void dynres_forget();
void dynres_init_step();
int32_t dynres_queue_step(int32_t level);
// The rectangles a level switch keeps at full detail (native units x, y, w, h): the display area (display[0] 1
// while it is shown, then x, y, w, h) and the drawing area (inclusive corners) when it lies outside it, each
// clipped to VRAM, as many as fit `max_dimension` (0: no limit) side by side at level `old`; the number kept.
int32_t dynres_retained_rects(const int32_t display[5], const int32_t draw_area[4], int32_t max_dimension,
                              int32_t old, int32_t out[2][4]);
// Recomputes the GPU's precise-vertex flag from its sources (precise depth, perspective colour, the seam fix and
// bloom-source flagging).
void gl_update_wants_pgxp();

// Scale reach and the scaled read-backs of the direct table (operations no other subsystem calls).
// The highest scale reachable within the GPU limit and the budget (0 for none), window mode's reach included.
int32_t gl_max_reachable_scale(int32_t max_dimension, uint64_t budget_bytes);
// The displayed area x, y, w, h (VRAM words) read at the internal scale as 0xAARRGGBB (alpha 255), rows in VRAM
// order: from the window that holds it in window mode, else the full-VRAM surface; the pixels read, 0 when the
// area leaves VRAM, the buffer is too small or no surface holds it.
int32_t gl_read_display_scaled(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out, int32_t stride,
                               int32_t capacity, int32_t* out_w, int32_t* out_h);
// Without a render thread nothing is queued: the peek runs at once.
int32_t queue_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);

// Texture banks with a live palette and the replacement-texture cache.
int32_t select_texture_bank_live_clut(uint32_t index);
void clear_hd_texture_cache();
// The replacement texture of a draw the texture pack resolved: the cached one with both keys, else a new one when
// the image is usable (pixels, a size within the GPU's limit, rows of width·4 bytes, a native extent, at most
// 128 MiB), least recently used ones evicted to make room; 0 for no replacement.
uint32_t hd_texture_cache_get(const struct TextureResolution* resolution);
// The size of the cached texture with this key made under this pack generation; 0 when there is none.
int32_t hd_texture_cache_find(uint64_t key, uint64_t generation, int32_t* width, int32_t* height);
// The texture path of a triangle: low 32 bits 0xFFFFFFFF for an opaque one (mode < 0), else the mode when texture
// banks are on or it subtracts (2), else 4 (the single-pass mode); bit 32 when the mode may not batch (allowed 0).
inline uint64_t gl_texture_path_key(int32_t mode, int32_t banks, int32_t allowed) {
  const uint64_t low = mode < 0 ? 0xFFFFFFFFull : static_cast<uint64_t>(banks != 0 || mode == 2 ? mode : 4);
  return low | (mode >= 0 && allowed == 0 ? 1ull << 32 : 0);
}
// "LLE": how textured primitives are batched.
inline const char* gl_textured_batching_label() { return "LLE"; }

// Presentation pieces of the present operations, the record executor and the finishing sequence.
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
// The capture size of a picture w x h: in window mode, the output rectangle's size when that is smaller.
void hires_capture_size(int32_t w, int32_t h, int32_t plain_aspect, int32_t* out_w, int32_t* out_h);
// Once per present, drawn or skipped: the frame's backdrop-stretch counters into their latched copies (then
// reset), and off the render thread the GPU's debug draw-selection counts.
void present_latch_frame_stats();
