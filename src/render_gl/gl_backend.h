// The OpenGL renderer: its start and end, the settings start-up hands it, and the operations other subsystems
// call (its state record stays inside the renderer, in render_gl/gl_renderer_internal.h). The GPU draws through the direct RendererBackend table
// (gl_backend_ops) once the pipeline is ready, or through the queued table while the render thread runs, and the
// host frame presents the display area through the present operations below. Frame generation is not built yet,
// so its entry points keep their least behaviour.
#pragma once

#include <cstdint>

#include "diag/debug_port_host.h"
#include "gpu/renderer_backend.h"
#include "gpu/renderer_services.h"
#include "render_gl/vk_renderer.h"

struct SDL_Window;

// Counters of upload flushes (kept only while PSX_RUNTIME_PERF_DIAG is on); ticks are nanoseconds.
struct CpuUploadStats {
  uint64_t calls, rects, pixels, convert_ticks, upload_ticks, redraw_ticks;
};

// The present-probe records and coherence events kept (their records are the renderer services').
constexpr int kPresentProbeRing = 4096;
constexpr int kGlCoherenceLogSize = 65536;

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

// Back to the defaults (a test or a new launch); only without a context.
void gl_renderer_reset();

// Hands the GPU this renderer's services (its tables, context gate, texture banks, projected polygons,
// frame-generation hints and the debug port's pictures: the frame buffer read back, the wide surface's band, the
// local viewport): start-up and the test fixtures call it before the GPU is to draw through OpenGL.
void gl_install_renderer_services();
// The direct table while the pipeline is ready, else null (renderer selection then keeps the software table).
const RendererBackend* gl_backend_ops();
// Whether the GPU may keep textures on the renderer's side: active, no HD texture mode, and no CPU-authority dual
// raster (no netplay profile asks for texture banks in this build).
int32_t gl_retained_textures_available();
// Whether any OpenGL feature consumes precise vertex data: precise depth, perspective colour, the seam fix or
// bloom-source flagging. The renderer keeps it in the GPU's flag, which the GPU reads for every triangle.
inline int32_t gl_wants_pgxp() { return renderer_flags.wants_precise_vertices; }
// The presenter's vsync-disabled flag: 1 while a context presents with a swap interval of 0 (main thread).
int present_vsync_disabled();
// Whether start-up may run the game through the OpenGL renderer: the renderer presents its own pictures.
inline bool gl_presentation_available() { return true; }

// Start and end of the pipeline on a window created with an OpenGL 3.3 core request; 1 when ready.
int32_t gl_renderer_init(SDL_Window* window);
// The same on an opaque window of the installed platform table (tests pass their EGL surface).
int32_t gl_renderer_init_window(void* window);
void gl_renderer_shutdown();
// The internal scale the next start asks for, stored as given (start-up clamps it to 1..32).
void gl_request_scale(int32_t scale);
// The internal scale drawn at (1 before any start).
int32_t gl_internal_scale();

// Stores whether draws may be batched across texture-window changes; returns it as 0 or 1.
int32_t set_texture_window_batching(int32_t on);
int32_t get_texture_window_batching();
// CPU-authority dual raster (software raster authoritative, OpenGL presents); switching on forgets the GPU-side
// dirty area.
int32_t set_cpu_auth_dual(int32_t on);
int32_t get_cpu_auth_dual();
// Post effects on the presented picture. Antialiasing 0 off, 1 FXAA, 2 FXAA of higher quality (other values 0);
// the post-AA runs so far (post-AA passes are not timed: 0 us). Bloom strength clamped to 0..2 (PSX_BLOOM, when
// set, wins over the argument). The post shader: a "pfx 1" preset file (PSX_POST_SHADER, once seen, holds it for
// the run; empty for none), loaded at once; post_shader_active tells whether it loaded.
void post_aa(int32_t mode);
int32_t get_post_aa();
uint64_t post_aa_stats();
double post_aa_gpu_us();
void set_bloom(float amount);
float get_bloom();
void post_shader(const char* path);
int32_t post_shader_active();
// Bloom as the debug port sees it: a strength in 0..2 and a threshold above 0 are stored (others keep the old
// values), then the statistics are filled (stats may be null; bloom passes are not timed).
using BloomDebugStats = HostBloomDebug;
void bloom_debug(float strength, float threshold, int32_t timing, BloomDebugStats* stats);
// Scanlines on/off and strength (clamped 0..1); returns whether they are on.
int32_t set_scanlines(int32_t on, float strength);
int32_t get_scanlines(float* strength);
// The displayed aspect (4:3 when either part is 0 or less); returns the stored numerator.
int32_t set_display_aspect(int32_t num, int32_t den);
// The stored aspect's numerator and denominator.
void get_display_aspect(int32_t* num, int32_t* den);
// Gamma applied to the presented picture: NaN counts as 1, clamped to 0.5..3, within 0.005 of 1 becomes 1; a
// change redraws the next presents.
void set_post_gamma(float gamma);
float get_post_gamma();
// Stores the interval and counts a generation; with a context the platform applies it, and a refused negative
// (adaptive) interval becomes 1.
void set_swap_interval(int32_t interval);
// -2 without a context or when the platform cannot tell.
int32_t get_swap_interval();
// Temporal frame blending: the window shows every host refresh, each a mix of the game's two newest pictures.
// (enable, host refresh rate, presents per second (0: the host rate), guest frames per second, blend type: 0
// linear, 1 change-adaptive, 2 hold for render-pass frames). Rates past 1000 or a guest rate outside 1..1000 turn
// it off; a change of the on state or the rates empties the history. Prints the enabled or disabled line.
void set_interpolation(int32_t enable, double host_hz, double target_hz, double guest_hz, int32_t blend);
// Whether temporal blending is switched on (0 or 1).
int32_t get_interpolation();
// The settings as the debug port reads them (null outputs are skipped).
void interpolation_diag(uint32_t* enabled, uint32_t* suspended, int32_t* history, double* host_hz, double* target_hz,
                        uint64_t* swaps);
void interpolation_source_diag(int32_t* source, int32_t* flip_period, uint64_t* captures, uint64_t* duplicates);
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
int32_t get_pgxp_depth();
int32_t get_pgxp_color_perspective();
int32_t get_pgxp_seam();
float get_pgxp_depth_threshold();
// Depth clears by reason (0 switched, 1 draw area, 2 fill, 3 depth jump, 4 present), and the depth-tested
// triangles, depth clears and seam expansions (null outputs are skipped); each drains the render thread first.
void pgxp_depth_clear_reasons(uint64_t out[5]);
void pgxp_render_stats(uint64_t* tested, uint64_t* clears, uint64_t* seams);
// Movie chroma smoothing (24-bit CPU frames), texture level of detail with anisotropy (clamped to 1..16),
// accurate blending and dithering (1 native grid, 2 output grid, anything else 0; an unchanged mode does nothing).
// Each setter first draws what is batched, so the new value applies from the next primitive on.
int32_t fmv_chroma(int32_t on);
int32_t get_fmv_chroma();
uint64_t fmv_chroma_stats();
void texture_lod(int32_t lod, int32_t aniso);
int32_t get_texture_lod();
int32_t get_anisotropy();
void accurate_blending(int32_t on);
int32_t get_accurate_blending();
void dithering(int32_t mode);
int32_t get_dithering();
// Dynamic resolution: levels 1..ceiling of the internal scale, the ceiling being the scale the renderer started
// at. set_dynamic_resolution switches it on (the ceiling, 0 when it cannot be had: scale 1, the high-resolution
// window, dual raster) or off (back to the ceiling at the next present); dynres_ceiling is 0 while it is off.
int32_t set_dynamic_resolution(int32_t on);
int32_t dynres_ceiling();
// A step to `level` (clamped to 1..ceiling): queued to the render thread while it runs, else switched at once;
// 1 when taken or done. dynres_request leaves the level for after the next present.
int32_t dynres_step_to(int32_t level);
int32_t dynres_request(int32_t level);
// The switch itself, on the thread holding the context: 1 when the level is now current, 0 when refused or
// deferred (a render pass holds the surface).
int32_t dynres_switch(int32_t level);
// The current level, the ceiling, the pending level and the switches' counters and phase times (ms).
struct DynresSnapshot {
  int32_t level, ceiling, pending;
  uint64_t steps, deferred, refused;
  int32_t last_from, last_to;
  double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
  int32_t rects;
  uint64_t hr_reallocs, wide_reallocs;
};
void dynres_snapshot(DynresSnapshot* out);
// Temporal blending's mix: 0 linear crossfade, 1 change-adaptive, 2 hold (1 returned); the history stays.
int32_t set_interpolation_blend(int32_t blend);
// Temporal blending's source: 0 every guest VBlank, 1 guest frame flips; a change empties the history.
void set_interpolation_source(int32_t source);
int32_t get_interpolation_source();
// 1 while blending paces presents itself: on, a context, not suspended and no VR session.
int32_t interpolation_active();
// Any nonzero flag suspends blending (queued in order with the frames while the render thread runs).
void interpolation_suspend(int32_t flag);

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
// Narrows a wide display aspect to what the renderer's widest surface allows; 1 when it narrowed it.
int32_t gl_clamp_wide_aspect(int32_t base_width, int32_t* num, int32_t* den);

// The displayed area x, y, w, h (VRAM words) at the internal scale as 0xAARRGGBB, top row first, through the gate:
// the pixels read (w·s x h·s into out_w, out_h), 0 when the area leaves VRAM or the buffer is too small.
int32_t read_display_hires(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t* out, int32_t capacity,
                           int32_t* out_w, int32_t* out_h);
// CPU-side VRAM coherence: uploads pending to the GPU are drawn; the GPU's drawing is read back.
void flush_cpu_uploads();
void sync_cpu();
// Reads w x h words at (x, y) from the GPU's 16-bit copy; 0 outside VRAM or without a ready pipeline.
int32_t fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
int32_t restage_vram_after_savestate();
void set_hd_texture_mode(int32_t on);
int32_t select_texture_bank(uint32_t index);
void cpu_upload_stats(CpuUploadStats* out);

// Diagnostics.
void diag(int32_t* gpu_dirty, int32_t pending[5], int32_t stale[5]);
int32_t vram_diff(uint32_t* mismatches, int32_t bbox[4], int32_t positions[16], uint16_t pairs[16]);
uint64_t perf_prim_split(double* fraction);
// GPU frame timings aggregated over all frames (-1) or one frame class (0, 1): none are measured (no timer
// queries run), so the 144-byte record is zeroed and 0 samples are reported.
int32_t perf_aggregate(int32_t selector, void* record144);
int32_t set_ws_ablate(uint32_t mode);
int32_t get_ws_ablate();
int32_t present_rect_dirty(int32_t x, int32_t y, int32_t w, int32_t h);
uint64_t batch_diag(uint64_t out[9]);
// Present-path probes: presents that reused the previous image (skip), that redrew (swap), VRAM writes that set
// present tiles (dirty marks) since the last reset, and the presents still forced to draw.
void present_probe_reset();
void present_probe_take(uint64_t* skip, uint64_t* swap, uint64_t* dirty_marks, int32_t* force);
// Probe record number `index` (counted from the renderer's start) while it is still in the ring; 0 otherwise.
int32_t present_probe_get(uint64_t index, PresentProbeRecord* out);
int32_t batch_sites(int32_t selector, int32_t* ids, uint64_t* counts, int32_t max);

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

// Presentation statistics; null outputs are ignored.
void dynres_cost_stats(DynresCostStats* out);
// The backdrop-stretch counters latched at the last present, and the swaps since the start.
GlStretchFrameStats gl_stretch_latched();
uint64_t gl_swap_count();

// The render thread: with it on, the GPU draws through the queued table, whose records a render thread executes
// with the GL context; operations that must answer at once take the context through the gate.
// render_thread_start: 1 when the mode is on (frames in flight clamped to 1..8); render_thread_stop ends it.
int32_t render_thread_start(int32_t frames_in_flight);
void render_thread_stop();
bool render_thread_active();
// Why the OpenGL path can no longer draw (its one message was printed when it happened); null while it can.
const char* gl_cannot_draw();
// 1 when the calling queued operation must be written as a record, 0 when it must run now.
bool gl_should_queue();
// The gate: while the render thread runs, drains it, parks it and makes the context current on the caller.
void gl_acquire_named(const char* reason);
// The per-frame hand-off of the context and VRAM between the main thread and the render thread.
void ineligible();
// The statistics as JSON members without braces (whole members only); the characters written.
int32_t render_thread_stats_json(char* buffer, int32_t size);
// What the frame report weighs against wall time: the render thread's busy time and the emulation thread's
// waits on it (back-pressure, a full ring, context acquires), in ns since start-up; `running` 1 while it runs.
struct RenderThreadTimes {
  uint64_t busy_ns = 0, wait_ns = 0;
  int32_t running = 0;
  uint64_t frames = 0;  // frames the render thread finished
};
RenderThreadTimes render_thread_times();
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
// Frame generation ("Smooth motion"): frames of the render thread's own between two real ones, from surplus time
// only. It needs the render thread; switching takes the context from it. `PSX_FRAME_GEN_FORCE` beginning with "1"
// (read again at each switch) bypasses the planner and the solve's rejections.
void frame_generation(int32_t on);
int32_t frame_generation_enabled();
// 1 selects reprojection, anything else redraw.
void frame_generation_method(int32_t method);
int32_t frame_generation_method_get();
// A triangle's three vertex keys (0: no view-space data), view-space positions (x, y, z each), projection
// distances and screen X and Y, all as the GTE's vertex history computed them: queued to the render thread.
void frame_generation_hint(const uint32_t keys[3], const int32_t view[9], const int32_t h[3], const int32_t xs[3],
                           const int32_t ys[3]);
// The share of a real-frame interval left to the real frame (1 unless generation is planning frames).
double frame_generation_budget_share();
// The display refresh rate, and the guest frame rate when above 1 Hz; the refresh rate before.
double set_frame_generation_rates(double refresh_hz, double guest_hz);
// Postpones generation: kind 1 "dynres over budget" (ignored by reprojection), else "dynres stepped down"; a
// duration <= 0 means 0.1 s, and a hold in force is never shortened.
void frame_generation_hold(int32_t kind, double seconds);
// Generated frames shown and real frames shown at the end of a generated sequence; null outputs are ignored.
void frame_generation_counts(uint64_t* generated, uint64_t* real);
// A consistent copy of the timed generated frames and their total cost; the total in ns.
uint64_t frame_generation_timing(uint64_t* generated, uint64_t* timed_frames, uint64_t* timed_ns);
// The statistics as JSON members (whole members only, "enabled" first); the characters written.
int32_t frame_generation_stats(char* buffer, int32_t size);
// Counts a trip ("guest late", "queue backed up") and trips the breaker and the ceiling (render thread); the end
// of the suspension in seconds.
double frame_generation_trip(const char* reason);
// The render thread's deadline callback: draws the generated frame that is due (or ends the sequence); the next
// deadline in ns, 0 for none.
uint64_t render_thread_deadline(uint64_t context, uint64_t now_ns);

// Projected polygons for the wide surface: whether the renderer takes them now (ready, a wide surface selected, no
// HD textures, dual raster or 24-bit display), and one triangle of three vertices {X, Y, W, u, v, r, g, b} in clip
// space (screen = X/W, Y/W), clipped and drawn as precise textured triangles (queued as op 28 while the render
// thread runs); 1 when drawn or queued.
int32_t gl_oversize_projection_ready();
int32_t projected_oversize(const double* vertices, uint32_t page, int32_t clut_x, int32_t clut_y, int32_t raw,
                           int32_t blend, int32_t perspective);
// Wide-triangle recovery: counted while a wide surface is current (op 29 while the render thread runs).
void note_wide_triangle_recovery(int32_t flag);
// Wide-triangle recoveries counted while a wide surface was current (the render thread drained first).
uint64_t wide_triangle_recovery_count();
