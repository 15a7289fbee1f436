// The GL work of one generated frame: the targets it is drawn into in place of the full-VRAM surface (and the
// bound wide surface), the reprojection of the captured image by a depth-tested mesh, the replay of a frame
// slot's journal with its triangles moved, the present of the result and the restore of the drawing state the
// replay disturbed. Render thread (the GL context holder) only.
#pragma once

#include <cstdint>

#include "render_gl/framegen/camera_solve.h"
#include "render_gl/framegen/frame_slot.h"
#include "render_gl/framegen/motion_field.h"

// The renderer's live drawing state, taken before a generated frame and put back after it. The bound wide
// framebuffer travels beside it.
struct SavedDrawState {
  int32_t semi_enabled, blend_mode, set_mask, check_mask;
  int32_t texture_window[4];  // mask x, mask y, offset x, offset y
  int32_t tint[4];            // r, g, b, raw
  int32_t draw_area[4];       // x0, y0, x1, y1
  int32_t draw_offset[2];
  int32_t wide_bound, wide_key;
  int32_t wide_view[4];
  int32_t wide_state[3];  // flat backdrop, viewport wide width, polygon tags
};

// One render target: colour texture, depth-stencil renderbuffer, framebuffer, the scale it was made at (0: none)
// and, for a wide target, its width in native columns.
struct FrameGenTarget {
  uint32_t texture = 0, renderbuffer = 0, framebuffer = 0;
  int32_t scale = 0, width = 0;
};

// A captured real frame: the image of one slot's display area at `scale`, `width` x `height` pixels.
struct FrameGenCapture {
  uint32_t texture = 0, framebuffer = 0;
  const FrameSlot* slot = nullptr;
  int32_t width = 0, height = 0, scale = 0;
};

// The depth map's triangles: five floats a vertex (x, y, inverse depth, class, view) in depth-map pixels.
struct DepthMapVertices {
  float* data = nullptr;
  uint32_t used = 0, capacity = 0;  // floats
};

struct FrameGenPasses {
  FrameGenTarget main, wide;
  FrameGenCapture capture[2];
  // Reprojection: programs and their uniform locations, the depth-map vertex array with its buffer, the mesh's
  // empty vertex array, the depth map with its cache key, the moved flags and positions of the last warp.
  int32_t built = 0;
  uint32_t prog_composite = 0, prog_depth = 0, prog_mesh = 0;
  int32_t u_depth_size = -1;
  int32_t u_mesh[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int32_t u_comp[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t vao_depth = 0, vbo_depth = 0, vao_mesh = 0;
  DepthMapVertices depth_vertices;
  uint32_t depth_texture = 0, depth_fbo = 0;
  int32_t depth_width = 0, depth_height = 0;
  uint64_t depth_flips = ~0ull;
  const FrameSlot* depth_slot = nullptr;
  uint8_t* moved = nullptr;
  uint32_t moved_count = 0, moved_capacity = 0;
  float* moved_x = nullptr;
  float* moved_y = nullptr;
  uint32_t moved_positions = 0;  // entries of each array (3 per record)
  int32_t debug = 0, no_prev = 0;
};

inline FrameGenPasses fg_passes;

// 1 when the main target (and, for a frame drawn to a wide surface, the wide target) exists at the present
// scale and wide width; 0 when one cannot be made (the next call tries again).
int32_t frame_gen_targets_ensure(int32_t wide);
// Deletes both targets (when a context exists) and forgets them.
void frame_gen_targets_release();
// Clears colour to transparent black, stencil to 0 and depth to 1; the cost model skips the next two samples.
void frame_gen_target_clear(uint32_t framebuffer);
// Builds the reprojection programs and vertex arrays once. 0 (with the method back to redraw) when they fail.
int32_t reprojection_prepare();
// Warps `slot`'s captured image to phase `t` into `target` over the native area (x, y, w, h) at scale `s`; `other`
// (may be null) is the neighbouring frame. 1 warped; 0 failed (counted as a fallback unless nothing was tried).
int32_t reprojection_warp(const FrameSlot& slot, const FrameSlot* other, const FrameGenPair& pair, double t,
                          uint32_t target, int32_t x, int32_t y, int32_t w, int32_t h, float x_offset, int32_t s);
// Re-executes `slot`'s journal with its triangles moved to phase `t`; `wide_target` is the wide target's
// framebuffer for a frame drawn to a wide surface, else 0. `gaps` (may be null) receives the view border gaps.
void frame_gen_replay(const FrameSlot* other, const FrameSlot& slot, const FrameGenPair& pair, double t,
                      uint32_t wide_target, ViewBorderGaps* gaps);
// Presents the generated image of `slot` to the window as its real frame was presented.
void frame_gen_present(const FrameSlot& slot, const FrameGenPair& pair, uint32_t wide_framebuffer,
                       uint32_t wide_texture, int32_t linear, int32_t plain_aspect);
// The renderer's drawing state and its bound wide framebuffer.
void frame_gen_save_state(SavedDrawState* saved, uint32_t* bound_wide);
void frame_gen_restore_state(const SavedDrawState& saved, uint32_t bound_wide);
// 1 when record `index` of the pair's source log is an object that moved away from where the camera alone
// would have put it.
int32_t triangle_object_moved(const ProjectionLog& log, const FrameGenPair& pair, uint32_t index);
// Appends a class-0 quad as two triangles. 0 when the list cannot grow (its contents kept).
int32_t depth_map_add_rect(DepthMapVertices* list, float x0, float y0, float x1, float y1);
// PSX_RP_DEBUG (0 plain, 1 the mesh's source pattern, 2 the composite's classes; anything else is refused with a
// message and reads 0) and PSX_RP_NOPREV (on when set, not empty and not starting with "0").
int32_t rp_debug_parse(const char* text);
int32_t rp_noprev_parse(const char* text);
// Deletes every GL object of the passes and the captures (when a context exists) and frees their host arrays.
void frame_generation_release_passes();
