// What the GPU asks of the hardware renderer besides the drawing slots of RendererBackend: its tables, its context
// gate, texture banks, projected polygons for the wide surface and the frame-generation hints; and the pictures the
// debug port takes of it. The renderer fills
// the record through renderer_services_install when start-up (or a test fixture) brings it in; until then each
// service keeps the answer of a renderer that is not ready (no table, nothing to take, no bank, nothing projected),
// so the GPU never names the renderer it serves. The questions asked for every triangle are flags the renderer
// keeps current in renderer_flags: the GPU reads them, it calls nothing.
#pragma once

#include <cstdint>

#include "gpu/renderer_backend.h"

// One coherence event of the renderer (16 bytes): frame, kind (1 upload, 2 fill, 3 copy source, 4 copy
// destination, 5 draw batch, 6 16-bit resolve, 7 read-back, 8 present, 9 CPU write, 10 peek, 11 VRAM comparison),
// inclusive rectangle.
struct CoherenceEntry {
  uint32_t frame;
  uint8_t kind;
  uint8_t zero0;
  int16_t x0, y0, x1, y1;
  uint16_t zero1;
};
static_assert(sizeof(CoherenceEntry) == 16);

// One present-path probe record: host frame (low 32 bits), millisecond tick, probe path (0 display area,
// 1 oversize surface, 2 CPU frame, 3 blank, 4 blended frame, 5 stereo pair), the window's centre pixel, the GL
// error, the present's arguments and output rectangle, the VRAM surface's centre pixel and whether it was read.
struct PresentProbeRecord {
  uint32_t frame, tick_ms;
  uint8_t path, r, g, b;
  int16_t gl_error, arg0, arg1, src_w, src_h, out_x, out_y, out_w, out_h;
  uint8_t vram_r, vram_g, vram_b, vram_sampled;
};
static_assert(sizeof(PresentProbeRecord) == 36);

struct RendererServices {
  // The OpenGL renderer's table for the GPU to draw through (direct, or queued while its render thread runs), and
  // the Vulkan one's; null while unavailable.
  const RendererBackend* (*opengl_table)();
  const RendererBackend* (*vulkan_table)();
  // Whether the GPU may keep textures on the renderer's side.
  int32_t (*retained_textures_available)();
  // Takes the renderer's context onto the calling thread (the render thread drained and parked); `reason` names
  // the caller in the renderer's statistics.
  void (*acquire_context)(const char* reason);
  // Draws from texture bank `index` (0 the native VRAM) until the next selection; 1 when the bank is in use.
  int32_t (*select_texture_bank)(uint32_t index);
  // Whether the renderer takes projected polygons now, and one projected triangle of three vertices
  // {X, Y, W, u, v, r, g, b} in clip space; 1 when drawn or queued.
  int32_t (*oversize_projection_ready)();
  int32_t (*projected_oversize)(const double* vertices, uint32_t page, int32_t clut_x, int32_t clut_y, int32_t raw,
                                int32_t blend, int32_t perspective);
  // Each triangle the OpenGL renderer draws: whether its extent needs the wide-triangle recovery.
  void (*note_wide_triangle_recovery)(int32_t flag);
  // A triangle's three vertex keys, view-space positions, projection distances and screen X and Y, while frame
  // generation is on.
  void (*frame_generation_hint)(const uint32_t keys[3], const int32_t view[9], const int32_t h[3],
                                const int32_t xs[3], const int32_t ys[3]);

  // The pictures, as the debug port reaches them. By default there is no renderer beyond the GPU's own tables: no
  // wide compositor, no frame-buffer read-back, and the software VRAM is the picture.
  // Brings the renderer's picture up to date with the emulation.
  void (*renderer_sync)();
  // A rectangle of the renderer's frame buffer as 16-bit VRAM words; 0 when refused.
  int (*framebuffer_read)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out);
  // The wide compositor: reads the displayed buffer's wide surface at internal resolution as 0x00RRGGBB words
  // (source x, y, width, height in output pixels; stride in bytes); 1 or more on success. Null: no wide
  // compositor.
  int (*wide_surface_read)(uint32_t* out, int32_t stride_bytes, int32_t x, int32_t y, int32_t w, int32_t h);
  // The local viewport's wide width (left alone: none) and its left edge.
  void (*wide_viewport)(int32_t* width, int32_t* left);
  // Takes the render context for the calling thread under `reason` ("capture_mark", "display_ring", "hd_diag").
  void (*render_context_take)(const char* reason);
  // Frame generation's statistics as JSON members; the characters written (0: none, no renderer).
  int32_t (*frame_generation_stats)(char* buffer, int32_t size);
  // The render thread's and the present thread's statistics as JSON members; the characters written (0: none).
  int32_t (*render_thread_stats_json)(char* buffer, int32_t size);
  // The coherence log and the present-probe log: entries ever written, and entry `index` while it is kept (1),
  // else 0. Each takes the render context first, so the render thread is not writing the log being read.
  uint64_t (*coh_total)();
  int32_t (*coh_get)(uint64_t index, CoherenceEntry* out);
  uint64_t (*pres_total)();
  int32_t (*pres_get)(uint64_t index, PresentProbeRecord* out);

  // HD textures (the texture-pack layer asks): replacement drawing on or off, the replacement textures dropped,
  // and whether the renderer already holds the texture of `key` made under `generation` (1 with its size).
  void (*set_hd_texture_mode)(int32_t on);
  void (*clear_hd_texture_cache)();
  int32_t (*hd_texture_cache_find)(uint64_t key, uint64_t generation, int32_t* width, int32_t* height);
};

// The services in force: the defaults above until a renderer installs its own.
extern RendererServices renderer_services;
// Installs a renderer's services; a null slot keeps its default (the wide compositor's stays null), null services
// restore every default.
void renderer_services_install(const RendererServices* services);

struct RendererFlags {
  // Some renderer feature consumes precise vertex data (precise depth, perspective colour, the seam fix, glow
  // flagging): the GPU passes perspective depths with each triangle.
  int32_t wants_precise_vertices;
  // Frame generation is on: the GPU keeps the GTE's vertex history and hands each triangle's hint over.
  int32_t frame_generation;
};
inline RendererFlags renderer_flags{};
