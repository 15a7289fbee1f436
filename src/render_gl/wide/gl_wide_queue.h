// The wide queue: flushed batches kept with everything needed to draw them again into the wide surfaces, replayed
// in one go (one framebuffer bind per run of entries, one program switch per change of kind).
#pragma once

#include <cstdint>

// One queued batch: kind (1 textured, 2 flat), blend (textured: the blend key), set-mask, check-mask, the
// textured flush's three textures, the draw area, its vertices in the float pool, its wide placement (surface,
// x offset, stretch, the column spans it reaches and its rows in wide columns and rows), depth mode and 3D flag.
struct GlWideQueueEntry {
  int32_t kind, blend, set_mask, check_mask;
  uint32_t texture0, texture1, hd_texture;
  int32_t area[4];
  uint64_t first;
  int32_t count;
  uint32_t fbo;
  float xoff, xscale, xcenter;
  int32_t columns[4];  // up to two column spans [x0, x1) the draw must reach (see gl_wide_draw_columns)
  int32_t spans;       // how many of them
  int32_t rows[2];     // first row and row count
  int32_t depth_mode, flag3d;
  uint32_t program;        // the flush's program (the leanest the batch allowed)
  const void* uniforms;    // its uniform locations (GlRenderer::FlatUniforms or TexturedUniforms)
};

// The columns of the wide surface a wide draw must reach, as up to two spans [x0, x1) in `out`; returns how many.
// Base columns [left, right) (the view's, or the whole width in window mode), cut to where the vertices land
// (their x moved by `offset` and stretched like the programs do, with two columns to spare on each side). While the
// centre is refreshed from VRAM before every read (`gl_wide_centre_from_vram`), its columns m .. W - m are left
// out: whatever a draw puts there is overwritten before anyone sees it. None: the draw shows nowhere.
int32_t gl_wide_draw_columns(const float* vertices, int32_t count, int32_t stride, int32_t offset, float xscale,
                             float xcenter, int32_t left, int32_t right, int32_t out[4]);
// The fast path is on, the engine widens nothing and the centre is not empty: presentation and read-back refresh
// the wide surface's centre columns from VRAM first.
bool gl_wide_centre_from_vram();

// Appends `count` vertices of `stride` floats; null when the arrays cannot grow (nothing is appended then).
GlWideQueueEntry* gl_wide_queue_append(int32_t kind, const float* vertices, int32_t count, int32_t stride);
// Places the entry into the current wide surface with the stretch of its class.
void gl_wide_queue_place(GlWideQueueEntry* entry, int32_t stretch_class);
// Appends the batch just flushed (textured 1: the textured batch's key and textures), placed into the current wide
// surface when `placed` (else for the high-resolution windows only); 0 when the queue could not take it.
int32_t gl_wide_queue_batch(int textured, const float* vertices, int32_t count, int32_t stride,
                            int32_t stretch_class, int placed);
// Replays the queue into the wide surfaces and empties it; nothing (no GL call) when it is empty.
void gl_replay_wide_queue();
int32_t gl_wide_queue_size();
// Frees the arrays (shutdown).
void gl_wide_queue_release();
