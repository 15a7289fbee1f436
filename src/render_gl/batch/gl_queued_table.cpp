// The queued RendererBackend table, in force while the render-thread mode is on: state changes and drawing become
// render records in the ring; operations that must answer at once take the context through the gate and run the
// direct table's entry. Every entry runs the direct operation itself when gl_should_queue says so (on the render
// thread, while the context is held, for 24-bit frames).
#include <cstring>
#include <type_traits>

#include "gpu/backdrop_stretch.h"
#include "gpu/software_raster.h"
#include "gpu/widescreen.h"
#include "hdtex/texpack.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

GlRenderer& R = gl_renderer;
RenderThreadState& T = gl_rt;

// Looked up on each call, so an entry runs whatever direct table is current at that moment.
const RendererBackend& D() { return *gl_direct_backend(); }

// One payload field: 4 bytes for every integer and float (16-bit values zero-extended), 8 for an address.
template <typename V> auto field(V v) {
  // Widening 16-bit values here keeps each field a multiple of 4 bytes, so a reader can step
  // through a payload without padding rules.
  if constexpr (std::is_pointer_v<V>) return reinterpret_cast<uint64_t>(v);
  else if constexpr (std::is_same_v<V, uint16_t>) return static_cast<uint32_t>(v);
  else return v;
}

// Takes the cursor by reference and moves it past the field, so successive calls pack fields back
// to back. The bytes go through memcpy because an 8-byte address can follow a single 4-byte field
// and so lie off its natural alignment.
template <typename V> void store(uint8_t*& p, V v) {
  const auto f = field(v);
  std::memcpy(p, &f, sizeof f);
  p += sizeof f;
}

// Writes one record: reserve, fill the fields in order, publish. Dropped when it cannot be reserved.
template <typename... V> void put(int16_t op, int16_t flags, V... values) {
  // Summed from the widened field types, not the argument types, so it matches what store writes.
  // For a poke (x, y and a 16-bit word) it is 4 + 4 + 4 = 12 bytes.
  constexpr uint32_t length = (0u + ... + static_cast<uint32_t>(sizeof(decltype(field(values)))));
  uint8_t* p = render_ring_alloc(op, flags, length);
  if (p == nullptr) return;
  (store(p, values), ...);
  // Publishing comes last: the comma fold above has by then stored the fields from left to right,
  // so no half-filled record is published.
  render_ring_commit();
}

}  // namespace

// Packs the state a queued draw depends on into the record's flags, because the globals read here
// may have changed by the time the record runs. 0 means no wide surface size is queued or
// stretching is off; otherwise bit 0 is set, bit 1 marks a tagged draw and bits 2-3 hold the draw
// class.
int16_t gl_record_draw_flags() {
  if (T.queued_wide_width == 0 || backdrop_stretch_get_enabled() == 0) return 0;
  // A class takes precedence over the tag: class 2 gives 1 + 4 * 2 = 9 even for a tagged draw,
  // while a tagged draw without a class gives 3.
  if (ws_draw_class() != 0) return static_cast<int16_t>(1 + 4 * (ws_draw_class() & 3));
  return ws_draw_is_tagged() != 0 ? 3 : 1;
}

namespace {

int16_t draw_flags() { return gl_record_draw_flags(); }

// True when the caller is on the producing side of the ring with the context not held. Records may
// then still be waiting, so getters must answer from the queued_* copies instead of the renderer's
// own state.
bool producer_view() { return T.mode != 0 && on_render_thread() == 0 && render_thread_held() == 0; }

void q_init(Vram* vram) {
  if (T.mode != 0) {
    // The direct init below runs on the calling thread, so any thread but the render thread must
    // take the context first.
    if (on_render_thread() == 0) gl_acquire_named("init");
    // Kept so that q_poke can go on writing to the GPU's own pixels after the renderer is pointed
    // at the mirror below.
    T.saved_vram = vram != nullptr ? vram->pixels : nullptr;
  }
  D().init(vram);
  if (R.hd_mode_pending != 0) set_hd_texture_mode(1);
  // Has to follow init, which was handed the GPU's own Vram; from here the renderer's CPU-side
  // VRAM is the mirror, unless the context is held.
  if (T.mode != 0 && render_thread_held() == 0) gl_point_cpu_vram(T.mirror);
}

// The caller needs the result of the change at once, which a record could not return, so this is
// never queued.
int q_set_scale(int scale) {
  gl_acquire_named("set_scale");
  return D().set_scale(scale);
}
// Answers the producer from the queued scale without taking the context; R.internal_scale may lag
// behind the records still waiting.
int q_get_scale() { return producer_view() ? T.dynres_queued : R.internal_scale; }
int q_texture_filter(int mode) {
  gl_acquire_named("texture_filter");
  return D().texture_filter(mode);
}

void q_set_blend_mode(int semi, int mode) {
  // The op number, the field order and the field widths together are the record's format, so a
  // change here needs the same change where the record is read. The braces pin each int to a
  // 4-byte field.
  if (gl_should_queue()) put(1, 0, int32_t{semi}, int32_t{mode});
  else D().set_blend_mode(semi, mode);
}
void q_set_mask_bits(int set, int check) {
  if (gl_should_queue()) put(2, 0, int32_t{set}, int32_t{check});
  else D().set_mask_bits(set, check);
}
void q_set_texture_window(uint32_t word) {
  if (gl_should_queue()) put(3, 0, word);
  else D().set_texture_window(word);
}
void q_set_sprite_tint(int r, int g, int b, int raw) {
  if (gl_should_queue()) put(4, 0, int32_t{r}, int32_t{g}, int32_t{b}, int32_t{raw});
  else D().set_sprite_tint(r, g, b, raw);
}
void q_set_precise_vertices(int on, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (gl_should_queue()) put(5, 0, int32_t{on}, x0, y0, x1, y1, x2, y2);
  else D().set_precise_vertices(on, x0, y0, x1, y1, x2, y2);
}
int q_set_vertex_depths(int on, float q0, float q1, float q2) {
  if (!gl_should_queue()) return D().set_vertex_depths(on, q0, q1, q2);
  // The direct entry's result is not known until the record runs, so the queued path reports 1
  // whatever the outcome.
  put(6, 0, int32_t{on}, q0, q1, q2);
  return 1;
}
void q_set_dither(int on) {
  // Reduced to 0 or 1 before it is stored, so an argument of 5 is recorded as 1.
  if (gl_should_queue()) put(41, 0, static_cast<uint32_t>(on != 0 ? 1 : 0));
  else D().set_dither(on);
}
void q_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  if (gl_should_queue()) put(7, 0, x, y, w, h, colour);
  else D().fill_rect(x, y, w, h, colour);
}
void q_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  if (gl_should_queue()) put(8, 0, sx, sy, dx, dy, w, h);
  else D().copy_rect(sx, sy, dx, dy, w, h);
}
void q_flat_triangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t c) {
  // Drawing records take their flags at the moment of the call; state changes, fills and copies
  // pass 0 because they carry no draw class or tag.
  if (gl_should_queue()) put(9, draw_flags(), x0, y0, x1, y1, x2, y2, c);
  else D().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void q_shaded_triangle(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2, int32_t y2,
                       uint32_t c2) {
  if (gl_should_queue()) put(10, draw_flags(), x0, y0, c0, x1, y1, c1, x2, y2, c2);
  else D().draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void q_textured_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1, int32_t v1,
                         int32_t x2, int32_t y2, int32_t u2, int32_t v2, int32_t cx, int32_t cy, uint32_t page) {
  if (gl_should_queue()) put(11, draw_flags(), x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
  else D().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}
void q_textured_shaded_triangle(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1, int32_t y1,
                                int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                uint32_t c2, int32_t cx, int32_t cy, uint32_t page, int raw) {
  if (gl_should_queue()) {
    // The longest fixed record here: 19 fields, 76 bytes. Each vertex is stored whole (position,
    // texel, colour) before the next, unlike a layout with one array per attribute.
    put(12, draw_flags(), x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, int32_t{raw});
  } else {
    D().draw_textured_shaded_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
  }
}
void q_flat_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) {
  if (gl_should_queue()) put(13, draw_flags(), x, y, w, h, c);
  else D().draw_flat_rect(x, y, w, h, c);
}
void q_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, int32_t cx, int32_t cy,
                     uint32_t page) {
  if (gl_should_queue()) put(14, draw_flags(), x, y, w, h, u, v, cx, cy, page);
  else D().draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
}
void q_scaled_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                   int32_t cx, int32_t cy, uint32_t page) {
  if (gl_should_queue()) put(15, draw_flags(), x, y, w, h, u0, v0, u1, v1, cx, cy, page);
  else D().draw_scaled_textured_rect(x, y, w, h, u0, v0, u1, v1, cx, cy, page);
}
void q_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t c) {
  if (gl_should_queue()) put(16, draw_flags(), x0, y0, x1, y1, c);
  else D().draw_line(x0, y0, x1, y1, c);
}
void q_shaded_line(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
  if (gl_should_queue()) put(17, draw_flags(), x0, y0, c0, x1, y1, c1);
  else D().draw_shaded_line(x0, y0, c0, x1, y1, c1);
}

// Fills the caller's buffer, which must hold the pixels on return, so it takes the context and
// runs directly.
int q_render_display(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  gl_acquire_named("render_display");
  return D().render_display(out, pitch, x, y, w, h);
}
int q_render_display_hires(uint32_t* out, int32_t pitch, int32_t x, int32_t y, int32_t w, int32_t h) {
  gl_acquire_named("render_display_hires");
  return D().render_display_hires(out, pitch, x, y, w, h);
}

// When queued, the word goes to two places: the GPU's VRAM now and the renderer's through the
// record. The local write wraps at the VRAM edges, so x = 1029, y = 514 lands at index 2 * 1024 +
// 5 = 2053, while the record keeps the coordinates as given.
void q_poke(int32_t x, int32_t y, uint16_t word) {
  if (!gl_should_queue()) {
    D().poke(x, y, word);
    return;
  }
  // The GPU's VRAM takes the word at once: a later upload from it must not send a stale word.
  if (T.saved_vram != nullptr) T.saved_vram[(y & 511) * 1024 + (x & 1023)] = word;
  put(18, 0, x, y, word);
}

uint16_t q_vram_read(int32_t x, int32_t y) {
  gl_acquire_named("vram_read");
  return D().vram_read(x, y);
}

// The record is a 16-byte header (x, y, w, h) followed by the words themselves, so a 3 x 2 upload
// takes 16 + 12 = 28 bytes. Copying the words lets the caller reuse its buffer as soon as this
// returns.
void q_oversize_upload(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t* words) {
  if (gl_should_queue()) {
    // Multiplied in 64 bits so that a large w * h cannot wrap to a small count. A width or height
    // below 1 gives n = 0 and a record with the header alone.
    const uint64_t n = w >= 1 && h >= 1 ? uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h) : 0;
    // The ring takes a 32-bit length, so a payload that would not fit must not be cast down and
    // reserved too small.
    if (16 + 2 * n <= 0xFFFFFFFFull) {
      if (uint8_t* p = render_ring_alloc(19, 0, static_cast<uint32_t>(16 + 2 * n))) {
        const int32_t head[4] = {x, y, w, h};
        std::memcpy(p, head, sizeof head);
        // With no source words the payload is zeroed, since the reserved ring space would
        // otherwise be published with whatever it held.
        if (n > 0 && words != nullptr) std::memcpy(p + 16, words, 2 * n);
        else if (n > 0) std::memset(p + 16, 0, 2 * n);
        render_ring_commit();
        return;
      }
    }
    // Reached when the payload is too long or no space could be reserved. Unlike put, which drops
    // the record, the upload is then done directly with the context taken.
    gl_acquire_named("oversize_upload");
  }
  D().oversize_upload(x, y, w, h, words);
}

void q_vram_transfer_out(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  gl_acquire_named("vram_transfer_out");
  D().vram_transfer_out(x, y, w, h, out);
}

void q_set_draw_area(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!gl_should_queue()) {
    D().set_draw_area(x0, y0, x1, y1);
    return;
  }
  const int32_t area[4] = {x0, y0, x1, y1};
  // Keeps the area for q_get_draw_area, which must return the latest values even while the record
  // is still waiting.
  std::memcpy(T.queued_draw_area, area, sizeof area);
  put(20, 0, x0, y0, x1, y1);
}
void q_get_draw_area(int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  // Outside the producer's view the software rasteriser's area is the one in force; the queued
  // copy would be the wrong source.
  if (!producer_view()) {
    sw_get_draw_area(x0, y0, x1, y1);
    return;
  }
  *x0 = T.queued_draw_area[0];
  *y0 = T.queued_draw_area[1];
  *x1 = T.queued_draw_area[2];
  *y1 = T.queued_draw_area[3];
}
void q_set_draw_offset(int32_t x, int32_t y) {
  if (gl_should_queue()) put(21, 0, x, y);
  else D().set_draw_offset(x, y);
}

// The wide surface the render thread will pick for `key`: 1 when one is (or becomes) current. `claim` takes a
// free entry for a new key.
int32_t predict_wide(int32_t key) {
  // Without a ready renderer or a queued width no surface can be current, so no key is claimed.
  if (!R.ready || T.queued_wide_width <= 0) return 0;
  // The whole list is searched before a free entry is taken; otherwise a free slot ahead of the
  // match would store the same key twice. A known key also skips the size check below.
  for (int32_t k : T.queued_wide_keys) {
    if (k == key) return 1;
  }
  if (R.max_dimension > 0) {
    // Checked at the larger of the queued scale and the ceiling, so a surface must also fit after
    // the scale rises. With a width of 640 and m = 8 it needs 5120 x 4096: refused for a limit of
    // 4096, accepted for 8192. A limit of 0 turns the check off.
    const int32_t m = T.dynres_queued > R.dynres_ceiling ? T.dynres_queued : R.dynres_ceiling;
    if (int64_t{T.queued_wide_width} * m > R.max_dimension || int64_t{512} * m > R.max_dimension) return 0;
  }
  for (int32_t& k : T.queued_wide_keys) {
    // A negative entry is free. When none is left the loop ends and the prediction is that no
    // surface becomes current.
    if (k < 0) {
      k = key;
      return 1;
    }
  }
  return 0;
}

void q_set_wide_size(int32_t width, int32_t margin) {
  if (!gl_should_queue()) {
    // The direct table may leave wide slots empty, and this entry can still be reached through the
    // full queued table, so each wide entry tests the slot before calling it.
    if (D().set_wide_size != nullptr) D().set_wide_size(width, margin);
    return;
  }
  if (R.ready) {
    // A new width, or none, invalidates the surfaces, so all predicted keys and the selection are
    // dropped. A call that changes only the margin keeps them.
    if (width <= 0 || width != T.queued_wide_width) {
      for (int32_t& k : T.queued_wide_keys) k = -1;
      T.queued_wide_selected = 0;
    }
    // A width of 0 or less is stored as 0 and takes the margin with it, so the tests elsewhere
    // need only compare with 0. The record below still carries the original arguments.
    T.queued_wide_width = width > 0 ? width : 0;
    T.queued_wide_margin = width > 0 ? margin : 0;
  }
  put(22, 0, width, margin);
}
int q_set_wide_view(int on, int32_t shift, int32_t left, int32_t right) {
  if (!gl_should_queue()) return D().set_wide_view != nullptr ? D().set_wide_view(on, shift, left, right) : 0;
  put(23, 0, int32_t{on}, shift, left, right);
  return 1;
}
void* q_select_wide_buffer(int32_t key) {
  if (!gl_should_queue()) return D().select_wide_buffer != nullptr ? D().select_wide_buffer(key) : nullptr;
  // The prediction must be made here because the caller needs an answer before the record runs. It
  // also claims an entry for a new key, so a later call with that key gets the same answer.
  T.queued_wide_selected = predict_wide(key);
  put(24, 0, key);
  // The handle is opaque to the GPU: a surface is (predicted) current or none is.
  return T.queued_wide_selected != 0 ? static_cast<void*>(&T.queued_wide_selected) : nullptr;
}
void q_release_wide_buffer() {
  if (!gl_should_queue()) {
    if (D().release_wide_buffer != nullptr) D().release_wide_buffer();
    return;
  }
  T.queued_wide_selected = 0;
  // A release has no arguments; the single zero field only gives the record a 4-byte payload.
  put(25, 0, uint32_t{0});
}
int q_clear_wide_rows(int32_t key, int32_t y, int32_t h, uint32_t colour) {
  if (!gl_should_queue()) return D().clear_wide_rows != nullptr ? D().clear_wide_rows(key, y, h, colour) : 0;
  // Called for its side effect: clearing rows of a new key claims an entry, just as selecting it
  // would, so the list stays in step with the surfaces. The result is not needed.
  if (R.ready && R.ws_ablate != 1) predict_wide(key);
  put(26, 0, key, y, h, colour);
  return 1;
}
void q_fill_wide_margins(int32_t key, int32_t y, int32_t h, uint32_t colour, int sides) {
  if (!gl_should_queue()) {
    if (D().fill_wide_margins != nullptr) D().fill_wide_margins(key, y, h, colour, sides);
    return;
  }
  // The same claim as in q_clear_wide_rows, but only with a margin above 0, since without margins
  // there is nothing to fill.
  if (R.ready && R.ws_ablate != 1 && T.queued_wide_margin > 0) predict_wide(key);
  put(27, 0, key, y, h, colour, int32_t{sides});
}
int q_render_wide_display(uint32_t* out, int32_t pitch, int32_t key, int32_t y, int32_t h) {
  gl_acquire_named("render_wide_display");
  return D().render_wide_display != nullptr ? D().render_wide_display(out, pitch, key, y, h) : 0;
}
int q_wide_dump_full(uint32_t* out, int32_t capacity, int32_t* width, int32_t* height, int32_t key) {
  gl_acquire_named("wide_dump_full");
  return D().wide_dump_full != nullptr ? D().wide_dump_full(out, capacity, width, height, key) : 0;
}

void q_set_perspective_depths(int on, float z0, float z1, float z2) {
  if (gl_should_queue()) put(39, 0, int32_t{on}, z0, z1, z2);
  else D().set_perspective_depths(on, z0, z1, z2);
}

void q_hd_vram_notify(int kind, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  if (gl_should_queue()) put(40, 0, int32_t{kind}, a, b, c, d, e, f);
  else hd_vram_notify_direct(kind, a, b, c, d, e, f);
}

// Brackets an upload: 1 before it, 0 after it. The flag is set at once on the calling thread and
// is not queued.
int q_hd_upload(int flag) {
  R.upload_in_progress = flag;
  // A pending switch to HD textures waits for the end of the upload, so the mode does not change
  // while the upload is in progress.
  if (flag == 0 && R.hd_mode_pending != 0) {
    set_hd_texture_mode(1);
    return 0;
  }
  // The upload that follows must reach the emulation thread's CPU-side VRAM.
  if (flag == 1 && R.hd_texture_mode != 0 && T.mode != 0) gl_acquire_named("hd_upload");
  return 0;
}

// Filled by position, so the order must follow RendererBackend exactly. Neighbours such as
// q_set_blend_mode and q_set_mask_bits have the same signature, and swapping them would still
// compile.
const RendererBackend kQueued = {
    "opengl",
    q_init,
    q_set_scale,
    q_get_scale,
    q_texture_filter,
    [] { return static_cast<int>(R.texture_filter); },
    q_set_blend_mode,
    q_set_mask_bits,
    q_set_texture_window,
    q_set_sprite_tint,
    q_set_precise_vertices,
    q_set_vertex_depths,
    q_set_dither,
    q_fill_rect,
    q_copy_rect,
    q_flat_triangle,
    q_shaded_triangle,
    q_textured_triangle,
    q_textured_shaded_triangle,
    q_flat_rect,
    q_textured_rect,
    q_scaled_rect,
    q_line,
    q_shaded_line,
    q_render_display,
    q_render_display_hires,
    q_poke,
    q_vram_read,
    q_oversize_upload,
    q_vram_transfer_out,
    q_set_draw_area,
    q_get_draw_area,
    q_set_draw_offset,
    q_set_wide_size,
    q_set_wide_view,
    q_select_wide_buffer,
    q_release_wide_buffer,
    q_clear_wide_rows,
    q_fill_wide_margins,
    q_render_wide_display,
    q_wide_dump_full,
    q_set_perspective_depths,
    q_hd_vram_notify,
    q_hd_upload,
};

// The GPU asks for the wide surfaces through whether their slots exist: the queued table offers exactly the
// wide slots the direct table offers, so switching tables never changes what the GPU draws.
RendererBackend queued_for_direct() {
  // Works on a copy, so kQueued itself keeps all its wide entries for gl_queued_backend_full.
  RendererBackend t = kQueued;
  const RendererBackend& d = D();
  if (d.set_wide_size == nullptr) t.set_wide_size = nullptr;
  if (d.set_wide_view == nullptr) t.set_wide_view = nullptr;
  if (d.select_wide_buffer == nullptr) t.select_wide_buffer = nullptr;
  if (d.release_wide_buffer == nullptr) t.release_wide_buffer = nullptr;
  if (d.clear_wide_rows == nullptr) t.clear_wide_rows = nullptr;
  if (d.fill_wide_margins == nullptr) t.fill_wide_margins = nullptr;
  if (d.render_wide_display == nullptr) t.render_wide_display = nullptr;
  if (d.wide_dump_full == nullptr) t.wide_dump_full = nullptr;
  return t;
}

}  // namespace

const RendererBackend* gl_queued_backend() {
  // Built on the first call and kept from then on, so the wide slots offered are those the direct
  // table had at that moment.
  static const RendererBackend table = queued_for_direct();
  return &table;
}

// Offers the wide slots even where the direct table has none; the wide entries then return 0 or
// null, or do nothing, when they run directly.
const RendererBackend* gl_queued_backend_full() { return &kQueued; }

// Passes a VRAM change on to the texture pack. Only kind 3, a copy, uses sx and sy, and it passes
// the source ahead of the destination; kind 4 ignores all coordinates, and a kind not listed
// counts as a plain write.
void hd_vram_notify_direct(int32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sx, int32_t sy) {
  switch (kind) {
    case 1: texpack_note_vram_upload(x, y, w, h); break;
    case 2: texpack_note_upload_start(x, y, w, h); break;
    case 3: texpack_note_vram_copy(sx, sy, x, y, w, h); break;
    case 4: texpack_end_vram_copy(); break;
    default: texpack_note_vram_write(x, y, w, h); break;
  }
}

// Counts a recovery only while a wide surface is current. When queued, that test is not made here,
// because earlier select or release records may not have run yet; only the flag is recorded.
void note_wide_triangle_recovery(int32_t flag) {
  if (gl_should_queue()) {
    put(29, 0, flag);
    return;
  }
  if (flag != 0 && R.ready && R.wide_current != 0) ++R.wide_triangle_recoveries;
}

uint64_t wide_triangle_recovery_count() {
  // The counter is advanced by the side that draws, so the context is taken before it is read.
  gl_acquire_named("wide_triangle_recovery_count");
  return R.wide_triangle_recoveries;
}
