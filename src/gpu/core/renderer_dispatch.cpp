// The dispatch wrappers: one per slot of the renderer table. Besides forwarding they skip optional slots,
// send the texture-pack layer its change notices and, while textures are dumped, the texel box a textured
// primitive samples.
#include <algorithm>

#include "gpu/core/gpu_state.h"
#include "gpu/core/renderer_cache.h"
#include "gpu/renderer.h"
#include "gpu/texpack_notices.h"

namespace {

// Forwards renderer calls to the selected backend, whose table rb() fetches anew for each call.
// Drawing wrappers draw first and then report the touched VRAM area to the texture-pack layer,
// clipped to the drawing area; fills, uploads and pokes report their rectangle unclipped. While
// textures are dumped, textured primitives first work out their texel box and request it.
// renderer_cache carries the blend flag, texture window and depth validity from earlier setter
// calls, so those must precede the draw, and every triangle clears the depth validity.
inline const RendererBackend* rb() { return renderer_current(); }

// Notice kinds of the hd_vram_notify slot.
enum : int { kDrawn = 0, kUploaded = 1, kUploadStart = 2, kCopyStart = 3, kCopyEnd = 4 };

// The notices themselves, out of line: a drawing path keeps only the flag test inline and makes no call while no
// pack follows VRAM.
[[gnu::noinline]] void send_notice(int kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  const RendererBackend* t = rb();
  // A backend with this slot receives all kinds itself. Without it, the copy kinds have no case
  // below, because renderer_copy_rect then calls the texture-pack functions directly.
  if (t->hd_vram_notify) {
    t->hd_vram_notify(kind, a, b, c, d, e, f);
    return;
  }
  switch (kind) {
    case kDrawn: texpack_note_vram_write(a, b, c, d); break;
    case kUploaded: texpack_note_vram_upload(a, b, c, d); break;
    case kUploadStart: texpack_note_upload_start(a, b, c, d); break;
    default: break;
  }
}

// For writes that ignore the drawing area. The last two arguments of send_notice carry the source
// position of a copy and are 0 here.
inline void notice(int kind, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (texpack_active()) send_notice(kind, a, b, c, d, 0, 0);
}

// A primitive drawn with inclusive corners, clipped to the backend's drawing area.
[[gnu::noinline]] void send_drawn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  rb()->get_draw_area(&left, &top, &right, &bottom);
  // Both corners are inclusive: a box from 0 to 400 against a right edge of 319 is reported as 320
  // wide. A box wholly outside ends up with its corners crossed and sends nothing.
  x0 = std::max(x0, left);
  x1 = std::min(x1, right);
  y0 = std::max(y0, top);
  y1 = std::min(y1, bottom);
  if (x1 >= x0 && y1 >= y0) send_notice(kDrawn, x0, y0, x1 - x0 + 1, y1 - y0 + 1, 0, 0);
}

inline void notify_draw(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (texpack_active()) send_drawn(x0, y0, x1, y1);
}

// Reports the bounding box of the triangle, so the notice may cover pixels that were not drawn.
inline void notify_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (!texpack_active()) return;
  send_drawn(std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}), std::max({y0, y1, y2}));
}

// Turns a size into inclusive corners: x 10 with width 16 becomes 10 to 25. Empty rectangles are
// dropped first, as they have no last pixel.
inline void notify_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (texpack_active() && w > 0 && h > 0) send_drawn(x, y, x + w - 1, y + h - 1);
}

// The flag first: with no pack dumping, a textured primitive asks nothing of the renderer selection.
bool dumping() { return texpack_dump_enabled() && renderer_id() != RendererKind::opengl; }

// The window and blend flag come from the cache, so they are those of the latest setter calls.
void dump_request(uint32_t texpage, int32_t clut_x, int32_t clut_y, const int32_t box[4]) {
  texpack_dump_draw_texture(texpage, clut_x, clut_y, box, renderer_cache.texture_window,
                            renderer_cache.semi_transparent);
}

// Brings a range into the 256 texels of a page axis. 300 to 310 becomes 44 to 54, but 250 to 260
// crosses a page boundary, where the wrapped ends would be in the wrong order, so the whole axis
// is taken.
void fold_axis(int32_t mn, int32_t mx, int32_t* out_min, int32_t* out_max) {
  if ((mn ^ mx) > 255) {
    *out_min = 0;
    *out_max = 255;
  } else {
    *out_min = mn & 0xFF;
    *out_max = mx & 0xFF;
  }
}

}  // namespace

// Fills box as least u, least v, greatest u, greatest v. For corners (0,0), (16,0), (0,16) with u
// 0, 16, 0 and v 0, 0, 16 both gradients are positive, so the far ends drop out and the box is 0,
// 0, 15, 15.
void renderer_triangle_uv_bounds(const int32_t x[3], const int32_t y[3], const int32_t u[3], const int32_t v[3],
                                 int32_t box[4]) {
  const int32_t* coords[2] = {u, v};
  // Twice the signed area; its sign tells the winding. The first factor of each product is widened
  // so that the multiplication happens in 64 bits.
  const int64_t area = static_cast<int64_t>(y[2] - y[0]) * (x[1] - x[0]) +
                       static_cast<int64_t>(x[0] - x[2]) * (y[1] - y[0]);
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t* t = coords[axis];
    int32_t mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
    // With valid vertex depths the trimming is left out and the full range of the vertices is
    // kept.
    if (!renderer_cache.depths_valid) {
      const int64_t gx = static_cast<int64_t>(t[0]) * (y[1] - y[2]) + static_cast<int64_t>(t[1]) * (y[2] - y[0]) +
                         static_cast<int64_t>(t[2]) * (y[0] - y[1]);
      const int64_t gy = static_cast<int64_t>(t[0]) * (x[2] - x[1]) + static_cast<int64_t>(t[1]) * (x[0] - x[2]) +
                         static_cast<int64_t>(t[2]) * (x[1] - x[0]);
      // gx and gy are the changes of this coordinate along screen x and y, scaled by area. An end
      // is trimmed only if the coordinate follows a single screen axis; with both nonzero, g
      // becomes 0 and the range stays whole.
      int64_t g = gx == 0 ? gy : (gy != 0 ? 0 : gx);
      // Opposite winding flips the sign of both gradients, so it is undone here. A triangle
      // without area has no direction to trim in.
      if (area < 0) g = -g;
      if (area == 0) g = 0;
      if (g > 0 && mn < mx) --mx;
      if (g < 0 && mn < mx) ++mn;
    }
    fold_axis(mn, mx, &box[axis], &box[axis + 2]);
  }
}

// The b corner is exclusive. From 0 to 16 gives 0 to 15; a mirrored run from 31 to 15 gives 16 to
// 31. Equal ends keep their single texel.
void renderer_rect_uv_bounds(int32_t a_u, int32_t a_v, int32_t b_u, int32_t b_v, int32_t box[4]) {
  const int32_t a[2] = {a_u, a_v}, b[2] = {b_u, b_v};
  for (int axis = 0; axis < 2; ++axis) {
    const int32_t d = b[axis] - a[axis];
    int32_t mn = std::min(a[axis], b[axis]), mx = std::max(a[axis], b[axis]);
    if (d > 0) --mx;
    if (d < 0 && mx > mn) ++mn;
    fold_axis(mn, mx, &box[axis], &box[axis + 2]);
  }
}

int renderer_set_scale(int scale) { return rb()->set_scale(scale); }
int renderer_get_scale() { return rb()->get_scale(); }
int renderer_texture_filter(int mode) { return rb()->texture_filter(mode); }
int renderer_get_texture_filter() { return rb()->get_texture_filter(); }

void renderer_set_blend_mode(int semi_transparent, int mode) {
  // Kept for dump_request as well as forwarded; calling the backend directly would leave the
  // cached flag stale.
  renderer_cache.semi_transparent = semi_transparent;
  rb()->set_blend_mode(semi_transparent, mode);
}
void renderer_set_mask_bits(int set_mask, int check_mask) { rb()->set_mask_bits(set_mask, check_mask); }
void renderer_set_texture_window(uint32_t window) {
  renderer_cache.texture_window = window;
  rb()->set_texture_window(window);
}
void renderer_set_sprite_tint(int r, int g, int b, int raw) { rb()->set_sprite_tint(r, g, b, raw); }

void renderer_set_precise_vertices(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                   int32_t y2) {
  // An optional slot: a backend that leaves it null simply draws without the extra precision.
  if (const auto f = rb()->set_precise_vertices) f(valid, x0, y0, x1, y1, x2, y2);
}
int renderer_set_vertex_depths(int valid, float q0, float q1, float q2) {
  // Decides whether the next triangle's texel box is trimmed. All three depths must be above zero,
  // and this is recorded even when the backend has no slot for depths. The backend still gets the
  // caller's own flag.
  renderer_cache.depths_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
  const auto f = rb()->set_vertex_depths;
  return f ? f(valid, q0, q1, q2) : 0;
}
void renderer_set_dither(int enabled) {
  if (const auto f = rb()->set_dither) f(enabled);
}
void renderer_set_perspective_depths(int valid, float z0, float z1, float z2) {
  if (const auto f = rb()->set_perspective_depths) f(valid, z0, z1, z2);
}

void renderer_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  rb()->fill_rect(x, y, w, h, colour);
  notice(kDrawn, x, y, w, h);
}

// With a pack active the copy is bracketed by a start and an end notice. The start must come
// before copy_rect, while the destination still has its old contents.
void renderer_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  const RendererBackend* t = rb();
  if (!texpack_active()) {
    t->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    return;
  }
  if (t->hd_vram_notify) {
    // The notice takes the destination first and the source last, the reverse of copy_rect.
    t->hd_vram_notify(kCopyStart, dst_x, dst_y, w, h, src_x, src_y);
    t->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
    t->hd_vram_notify(kCopyEnd, 0, 0, 0, 0, 0, 0);
    return;
  }
  texpack_note_vram_copy(src_x, src_y, dst_x, dst_y, w, h);
  t->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
  texpack_end_vram_copy();
}

void renderer_draw_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 uint32_t colour) {
  rb()->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour);
  notify_triangle(x0, y0, x1, y1, x2, y2);
  // The depths belong to one triangle. Without the reset, the next one would skip the trimming in
  // renderer_triangle_uv_bounds on the strength of old depths.
  renderer_cache.depths_valid = 0;
}

void renderer_draw_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                                   int32_t x2, int32_t y2, uint32_t c2) {
  rb()->draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
  notify_triangle(x0, y0, x1, y1, x2, y2);
  renderer_cache.depths_valid = 0;
}

void renderer_draw_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                     int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                     int32_t clut_x, int32_t clut_y, uint32_t texpage) {
  // Must come before the draw, which may overwrite the VRAM the texture lies in, and before
  // depths_valid is cleared, since the bounds depend on it.
  if (dumping()) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    int32_t box[4];
    renderer_triangle_uv_bounds(xs, ys, us, vs, box);
    dump_request(texpage, clut_x, clut_y, box);
  }
  rb()->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
  notify_triangle(x0, y0, x1, y1, x2, y2);
  renderer_cache.depths_valid = 0;
}

void renderer_draw_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                            int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                            int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                            int32_t clut_x, int32_t clut_y, uint32_t texpage, int raw) {
  // Vertex colours and raw play no part in the texel box, so the request is the same as for an
  // unshaded triangle.
  if (dumping()) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    int32_t box[4];
    renderer_triangle_uv_bounds(xs, ys, us, vs, box);
    dump_request(texpage, clut_x, clut_y, box);
  }
  rb()->draw_textured_shaded_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                      texpage, raw);
  notify_triangle(x0, y0, x1, y1, x2, y2);
  renderer_cache.depths_valid = 0;
}

void renderer_draw_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  rb()->draw_flat_rect(x, y, w, h, colour);
  notify_rect(x, y, w, h);
}

void renderer_draw_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                 int32_t clut_x, int32_t clut_y, uint32_t texpage) {
  if (dumping()) {
    int32_t box[4];
    // The end corner is start plus size and so exclusive. A sprite at u 240 with width 32 reaches
    // texel 271, crosses the page and takes 0 to 255 on that axis.
    renderer_rect_uv_bounds(u, v, u + w, v + h, box);
    dump_request(texpage, clut_x, clut_y, box);
  }
  rb()->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
  notify_rect(x, y, w, h);
}

void renderer_draw_scaled_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u_start,
                                        int32_t v_start, int32_t u_end, int32_t v_end, int32_t clut_x,
                                        int32_t clut_y, uint32_t texpage) {
  if (dumping()) {
    int32_t box[4];
    // Start and end are passed as they are; an end below the start is a mirrored sprite, which the
    // bounds function handles.
    renderer_rect_uv_bounds(u_start, v_start, u_end, v_end, box);
    dump_request(texpage, clut_x, clut_y, box);
  }
  rb()->draw_scaled_textured_rect(x, y, w, h, u_start, v_start, u_end, v_end, clut_x, clut_y, texpage);
  notify_rect(x, y, w, h);
}

void renderer_draw_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  rb()->draw_line(x0, y0, x1, y1, colour);
  // The end points may come in any order, so they are sorted into least and greatest corners
  // before clipping.
  notify_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

void renderer_draw_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
  rb()->draw_shaded_line(x0, y0, c0, x1, y1, c1);
  notify_draw(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

int renderer_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  return rb()->render_display(out, pitch, x, y, w, h);
}
int renderer_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  return rb()->render_display_hires(out, pitch, x, y, w, h);
}

// Opens the backend's upload state; renderer_upload_rect or renderer_upload_cut has to follow, as
// these send the closing 0.
void renderer_upload_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
  if (const auto f = rb()->hd_upload) f(1);
  notice(kUploadStart, x, y, w, h);
}

void renderer_upload_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
  rb()->oversize_upload(x, y, w, h, pixels);
  notice(kUploaded, x, y, w, h);
  // Closed last, so both the pixels and the notice reach the backend while its upload is still
  // open.
  if (const auto f = rb()->hd_upload) f(0);
}

// The rows a cut-short upload had already written changed VRAM like a draw. The backend takes them as written
// (a renderer that keeps its own copy of VRAM would otherwise never see them): the whole rows, then the written
// start of the last one, and never the words the transfer did not reach. Its upload ends with it.
void renderer_upload_cut(int32_t x, int32_t y, int32_t w, int32_t rows, int32_t columns) {
  // Both calls stage into the same buffer, so the backend must be given the whole rows before the
  // partial row is staged. With width 64, 2 rows and 10 columns, it gets 64 by 2, then 10 by 1.
  if (rows > 0) rb()->oversize_upload(x, y, w, rows, gpu_stage_vram_rect(x, y, w, rows));
  // The partial row may lie past the bottom of VRAM: y 510 plus 2 rows wraps to row 0.
  // gpu_stage_vram_rect does its own wrapping.
  if (columns > 0) rb()->oversize_upload(x, (y + rows) & 0x1FF, columns, 1, gpu_stage_vram_rect(x, y + rows, columns, 1));
  // One notice covers it all at full width, so the partial row is reported whole.
  if (rows > 0 || columns > 0) notice(kDrawn, x, y, w, rows + (columns > 0 ? 1 : 0));
  // Sent even if no pixel arrived, since the upload was opened all the same.
  if (const auto f = rb()->hd_upload) f(0);
}

// Loads pixels like an upload but leaves the hd_upload state alone, so no renderer_upload_begin is
// needed.
void renderer_restore_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* pixels) {
  rb()->oversize_upload(x, y, w, h, pixels);
  notice(kUploaded, x, y, w, h);
}

// Any nonzero flag is passed on as 1. The result is 0 when the backend has no such slot.
int renderer_hd_upload(int flag) {
  const auto f = rb()->hd_upload;
  return f ? f(flag ? 1 : 0) : 0;
}

void renderer_poke(int32_t x, int32_t y, uint16_t value) {
  rb()->poke(x, y, value);
  notice(kDrawn, x, y, 1, 1);
}

uint16_t renderer_vram_read(int32_t x, int32_t y) { return rb()->vram_read(x, y); }
void renderer_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  rb()->vram_transfer_out(x, y, w, h, out);
}
// send_drawn asks the backend for this area again at each notice, and treats the corners as
// inclusive.
void renderer_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { rb()->set_draw_area(x0, y0, x1, y1); }
void renderer_get_draw_area(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  rb()->get_draw_area(x0, y0, x1, y1);
}
void renderer_set_draw_offset(int32_t x, int32_t y) { rb()->set_draw_offset(x, y); }

void renderer_set_wide_size(int32_t width, int32_t margin) {
  if (const auto f = rb()->set_wide_size) f(width, margin);
}
// Like the other wide functions that return an int, gives 0 when the backend has no slot for it.
int renderer_set_wide_view(int enabled, int32_t x_shift, int32_t left_inset, int32_t right_inset) {
  const auto f = rb()->set_wide_view;
  return f ? f(enabled, x_shift, left_inset, right_inset) : 0;
}
// Null when the backend has no wide buffers, so callers must test the result before using it.
void* renderer_select_wide_buffer(int32_t key) {
  const auto f = rb()->select_wide_buffer;
  return f ? f(key) : nullptr;
}
void renderer_release_wide_buffer() {
  if (const auto f = rb()->release_wide_buffer) f();
}
int renderer_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour) {
  const auto f = rb()->clear_wide_rows;
  return f ? f(key, y, h, colour) : 0;
}
void renderer_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides) {
  if (const auto f = rb()->fill_wide_margins) f(key, y, h, colour, sides);
}
int renderer_render_wide_display(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h) {
  const auto f = rb()->render_wide_display;
  return f ? f(out, pitch, key, y, h) : 0;
}
// Without the slot nothing is written to out, width or height, so they must not be used unless the
// result is checked first.
int renderer_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key) {
  const auto f = rb()->wide_dump_full;
  return f ? f(out, capacity, width, height, key) : 0;
}
