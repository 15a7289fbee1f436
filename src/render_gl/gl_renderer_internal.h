// The OpenGL renderer's own operations shared between its files: surfaces and coherence, programs, batching
// and batch drawing. Everything here runs on the thread that holds the context.
#pragma once

#include <cstdint>

#include "render_gl/gl_backend.h"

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
void gl_hr_windows_copy(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
bool gl_grow_hr_copy_scratch(int32_t w, int32_t h);

// What later pieces of the renderer do around a flush, at their least behaviour until they are built: no bloom
// sources (the post effects' mask demand is off).
inline bool post_mask_demand() { return false; }
