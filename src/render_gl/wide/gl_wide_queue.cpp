// The wide queue and its replay into the wide surfaces.
#include "render_gl/wide/gl_wide_queue.h"

#include <cstdlib>
#include <cstring>

#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/gl_renderer_internal.h"

namespace {

// Flushed batches are kept as entries with a copy of their vertices in one float pool, then drawn
// again in the order they came. `gl_wide_queue_batch` records the renderer state of the moment
// and, when asked, places the entry in the current wide surface. `gl_flush_wide_queue` draws into
// the high-resolution windows first and hands over to `gl_replay_wide_queue`, which draws the
// placed entries and empties the queue. The scale, the wide width and the shifts are read at
// replay, not stored, so a change to them also affects entries already waiting.
GlRenderer& R = gl_renderer;

// The growable arrays: entries (256 at first, doubling) and the float pool (65536 at first, doubling until the
// new vertices fit). They keep their capacity for the renderer's life.
struct WideQueue {
  GlWideQueueEntry* entries = nullptr;
  // Growing may move the array, so an entry pointer holds only until the next append.
  int32_t count = 0, capacity = 0;
  float* pool = nullptr;
  // Both count floats, not bytes or vertices: a textured vertex takes 27 of them, a flat one 6.
  uint64_t fill = 0, pool_capacity = 0;
};
WideQueue g_queue;

// Where an entry lands: the program's shift, x offset, half width and stretch.
struct Placement {
  float shift, xoff, xhalf, xscale, xcenter;
};

// Draws one entry with its own state and its flush's program on the bound surface, once per scissor rectangle
// (x, y, w, h in surface pixels) with one upload; `current` is the program in use (0 at first).
void draw_entry(const GlWideQueueEntry& e, uint32_t* current, const Placement& at, const int32_t* scissors,
                int32_t count) {
  const bool textured = e.kind == 1;
  // Both casts are made from the same pointer, but only the one that matches the kind is ever read
  // through.
  const auto* tu = static_cast<const GlRenderer::TexturedUniforms*>(e.uniforms);
  const auto* fu = static_cast<const GlRenderer::FlatUniforms*>(e.uniforms);
  // The vertex array and buffer change only along with the program, so a run of entries with one
  // program shares the bindings.
  if (*current != e.program) {
    glf.UseProgram(e.program);
    glf.BindVertexArray(textured ? R.vao_textured : R.vao_flat);
    glf.BindBuffer(GL_ARRAY_BUFFER, textured ? R.vbo_textured : R.vbo_flat);
    *current = e.program;
  }
  // Set for each entry, because offset and stretch can differ between two entries of the same
  // program.
  glf.Uniform1f(textured ? tu->shift : fu->shift, at.shift);
  glf.Uniform1f(textured ? tu->xoff : fu->xoff, at.xoff);
  glf.Uniform1f(textured ? tu->xhalf : fu->xhalf, at.xhalf);
  glf.Uniform1f(textured ? tu->xscale : fu->xscale, at.xscale);
  glf.Uniform1f(textured ? tu->xcenter : fu->xcenter, at.xcenter);
  const float* v = g_queue.pool + e.first;
  if (textured) {
    R.tex_uniforms = tu;
    glf.ActiveTexture(GL_TEXTURE1);
    glf.BindTexture(GL_TEXTURE_2D, e.texture1);
    glf.ActiveTexture(GL_TEXTURE2);
    // An entry without its own texture here gets the renderer's stand-by one, so unit 2 does not
    // keep a previous entry's texture.
    glf.BindTexture(GL_TEXTURE_2D, e.hd_texture != 0 ? e.hd_texture : R.colour1x_texture);
    glf.ActiveTexture(GL_TEXTURE0);
    glf.BindTexture(GL_TEXTURE_2D, e.texture0);
    glf.Uniform1i(tu->vram, 0);
    glf.Uniform1i(tu->palette, 1);
    glf.Uniform1i(tu->hd_texture, 2);
    glf.Uniform1i(tu->maskset, e.set_mask);
    // 108 bytes are 27 floats of 4 bytes; the flat 24 below are 6 floats. The upload sits outside
    // the scissor loop because both rectangles draw the same vertices.
    glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(e.count) * 108, v, GL_STREAM_DRAW);
  } else {
    glf.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(e.count) * 24, v, GL_STREAM_DRAW);
  }
  for (int32_t k = 0; k < count; ++k) {
    const int32_t* r = scissors + 4 * k;
    glf.Scissor(r[0], r[1], r[2], r[3]);
    if (textured) {
      gl_depth_begin(e.depth_mode, 1, e.count);
      gl_draw_textured_passes(*tu, e.count, e.blend, e.set_mask, e.check_mask, 0, -1);
      gl_depth_end(e.depth_mode, 1);
      continue;
    }
    // Flat draws need blend and mask stencil set beforehand; the textured passes above take them
    // as arguments instead.
    gl_apply_blend(e.blend);
    gl_apply_mask_stencil(e.set_mask, e.check_mask);
    gl_depth_begin(e.depth_mode, 0, e.count);
    gl_draw_flat_passes(e.count, 0, 0, e.blend, e.set_mask, e.flag3d, e.depth_mode);
    gl_depth_end(e.depth_mode, 0);
  }
}

// Every drawing program back to drawing into the full-VRAM surface.
void reset_program_uniforms(bool stretched) {
  const struct {
    uint32_t program;
    int32_t shift, xoff, xhalf, xscale, xcenter;
  } programs[5] = {
      {R.prog_flat, R.u_flat.shift, R.u_flat.xoff, R.u_flat.xhalf, R.u_flat.xscale, R.u_flat.xcenter},
      {R.prog_flat_plain, R.u_flat_plain.shift, R.u_flat_plain.xoff, R.u_flat_plain.xhalf, R.u_flat_plain.xscale,
       R.u_flat_plain.xcenter},
      {R.prog_textured, R.u_tex.shift, R.u_tex.xoff, R.u_tex.xhalf, R.u_tex.xscale, R.u_tex.xcenter},
      {R.prog_textured_nearest, R.u_tex_nearest.shift, R.u_tex_nearest.xoff, R.u_tex_nearest.xhalf,
       R.u_tex_nearest.xscale, R.u_tex_nearest.xcenter},
      {R.prog_textured_plain, R.u_tex_plain.shift, R.u_tex_plain.xoff, R.u_tex_plain.xhalf, R.u_tex_plain.xscale,
       R.u_tex_plain.xcenter}};
  for (const auto& p : programs) {
    // Uniform values belong to their program, so each one has to be made current before its values
    // can be put back.
    glf.UseProgram(p.program);
    // Window draws use scale 1 and centre 0, so the stretch needs undoing only after an entry was
    // replayed into a wide surface.
    if (stretched) {
      glf.Uniform1f(p.xscale, 1.0f);
      glf.Uniform1f(p.xcenter, 0.0f);
    }
    glf.Uniform1f(p.shift, R.shift);
    glf.Uniform1f(p.xoff, 0.0f);
    // Half of VRAM's 1024 columns.
    glf.Uniform1f(p.xhalf, 512.0f);
  }
}

}  // namespace

// Both arrays are grown before `count` and `fill` move, so a refused allocation leaves the queued
// entries and their vertices as they were.
GlWideQueueEntry* gl_wide_queue_append(int32_t kind, const float* vertices, int32_t count, int32_t stride) {
  WideQueue& q = g_queue;
  if (q.count == q.capacity) {
    const int32_t grown = q.capacity == 0 ? 256 : q.capacity * 2;
    void* p = std::realloc(q.entries, sizeof(GlWideQueueEntry) * static_cast<size_t>(grown));
    if (p == nullptr) return nullptr;
    q.entries = static_cast<GlWideQueueEntry*>(p);
    q.capacity = grown;
  }
  const uint64_t need = static_cast<uint64_t>(count) * static_cast<uint64_t>(stride);
  if (q.fill + need > q.pool_capacity) {
    // With 65000 floats in use, 30 textured vertices need 810 more; 65810 exceeds 65536, so the
    // pool grows to 131072. The loop covers a batch too large for one doubling.
    uint64_t grown = q.pool_capacity == 0 ? 65536 : q.pool_capacity;
    while (grown < q.fill + need) grown *= 2;
    void* p = std::realloc(q.pool, sizeof(float) * grown);
    if (p == nullptr) return nullptr;
    q.pool = static_cast<float*>(p);
    q.pool_capacity = grown;
  }
  GlWideQueueEntry* e = &q.entries[q.count++];
  // The zeroed surface and span count mark an entry as not placed, and the replay skips it.
  std::memset(e, 0, sizeof *e);
  e->kind = kind;
  e->first = q.fill;
  e->count = count;
  // Captured now because the renderer may have moved on by the time of the replay. The depth mode
  // must already be in `wide_depth_mode`; `gl_wide_step` sets it before it queues.
  e->check_mask = R.check_mask;
  e->depth_mode = R.wide_depth_mode;
  for (int i = 0; i < 4; ++i) e->area[i] = R.draw_area[i];
  std::memcpy(q.pool + q.fill, vertices, sizeof(float) * need);
  q.fill += need;
  return e;
}

// Works on an appended entry: the columns are measured from its vertices in the pool and the rows
// from its stored draw area.
void gl_wide_queue_place(GlWideQueueEntry* e, int32_t stretch_class) {
  e->fbo = R.wide_current;
  // With margin 64, view shift 0 and display x 320 the offset is -256, so a vertex at x 320 lands
  // in column 64.
  const int32_t offset = R.wide_margin + R.wide_view[1] - R.wide_display_x;
  e->xoff = static_cast<float>(offset);
  gl_stretch_params(stretch_class, &e->xscale, &e->xcenter);
  const int32_t W = R.wide_width;
  const int32_t left = R.wide_view[2], right = W - R.wide_view[3];
  e->spans = gl_wide_draw_columns(g_queue.pool + e->first, e->count, e->kind == 1 ? 27 : 6, offset, e->xscale,
                                  e->xcenter, left, right, e->columns);
  // The draw area's last row is inclusive: rows 16 to 255 give a count of 240. An inverted area
  // gives 0.
  const int32_t top = e->area[1] > 0 ? e->area[1] : 0, bottom = e->area[3] < 511 ? e->area[3] : 511;
  e->rows[0] = top;
  e->rows[1] = bottom - top + 1 > 0 ? bottom - top + 1 : 0;
}

int32_t gl_wide_queue_batch(int textured, const float* vertices, int32_t count, int32_t stride,
                            int32_t stretch_class, int placed) {
  GlWideQueueEntry* e = gl_wide_queue_append(textured ? 1 : 2, vertices, count, stride);
  if (e == nullptr) return 0;
  if (textured) {
    e->program = R.tex_uniforms == &R.u_tex_plain     ? R.prog_textured_plain
                 : R.tex_uniforms == &R.u_tex_nearest ? R.prog_textured_nearest
                                                      : R.prog_textured;
    e->uniforms = R.tex_uniforms;
    e->blend = R.tex_blend;
    e->set_mask = R.tex_set_mask;
    // Without a bank both units read VRAM. With one, unit 0 reads the bank, and unit 1, the
    // palette, reads it too unless the bank is live; then the palette comes from VRAM.
    e->texture0 = R.tex_bank != 0 ? R.tex_bank : R.vram16_texture;
    e->texture1 = R.tex_bank != 0 && !R.tex_bank_live ? R.tex_bank : R.vram16_texture;
    e->hd_texture = R.tex_hd_texture;
    e->flag3d = R.tex_3d;
  } else {
    e->program = R.flat_uniforms == &R.u_flat_plain ? R.prog_flat_plain : R.prog_flat;
    e->uniforms = R.flat_uniforms;
    e->blend = R.flat_blend;
    e->set_mask = R.flat_set_mask;
    e->flag3d = R.flat_3d;
  }
  if (placed) gl_wide_queue_place(e, stretch_class);
  return 1;
}

// The windows have to come first, since the replay at the end empties the queue. That replay runs
// whether or not windows are in use.
void gl_flush_wide_queue() {
  WideQueue& q = g_queue;
  if (q.count == 0) return;
  if (gl_windows_in_use()) {
    // Every entry into every window it reaches, unstretched, at the window's own columns.
    const int32_t S = R.internal_scale;
    uint32_t program = 0;
    for (int w = 0; w < R.window_count; ++w) {
      const GlHiresWindow& win = R.windows[w];
      // Moving by -x0 puts the window's first column at 0; a window over columns 320 to 640 gets a
      // half width of 160.
      const Placement at{R.window_shift, static_cast<float>(-win.x0), static_cast<float>(win.x1 - win.x0) * 0.5f,
                         1.0f, 0.0f};
      bool bound = false;
      for (int32_t i = 0; i < q.count; ++i) {
        const GlWideQueueEntry& e = q.entries[i];
        // The draw area's right edge is inclusive and the window's is not, hence the + 1 below.
        // Area 300 to 400 in window 320 to 640 gives columns 320 to 401, at scale 4 a scissor from
        // 0, 324 wide.
        const int32_t c0 = e.area[0] > win.x0 ? e.area[0] : win.x0;
        const int32_t c1 = e.area[2] + 1 < win.x1 ? e.area[2] + 1 : win.x1;
        const int32_t r0 = e.area[1] > 0 ? e.area[1] : 0, r1 = e.area[3] < 511 ? e.area[3] : 511;
        if (c0 >= c1 || r0 > r1) continue;
        // Bound at the first entry that reaches the window, so an untouched window costs no bind.
        if (!bound) {
          glf.BindFramebuffer(GL_FRAMEBUFFER, win.fbo);
          gl_drawing_viewport((win.x1 - win.x0) * S, 512 * S);
          glf.Enable(GL_SCISSOR_TEST);
          bound = true;
        }
        const int32_t scissor[4] = {(c0 - win.x0) * S, r0 * S, (c1 - c0) * S, (r1 - r0 + 1) * S};
        draw_entry(e, &program, at, scissor, 1);
      }
    }
  }
  gl_replay_wide_queue();
}

void gl_replay_wide_queue() {
  WideQueue& q = g_queue;
  if (q.count == 0) return;
  const int32_t s = R.internal_scale;
  uint32_t bound = 0, program = 0;
  bool replayed = false;
  for (int32_t i = 0; i < q.count; ++i) {
    const GlWideQueueEntry& e = q.entries[i];
    // Entries queued for the windows only have no surface; those without spans would show nowhere.
    if (e.fbo == 0 || e.spans == 0) continue;
    if (e.fbo != bound) {
      glf.BindFramebuffer(GL_FRAMEBUFFER, e.fbo);
      gl_drawing_viewport(R.wide_width * s, 512 * s);
      glf.Enable(GL_SCISSOR_TEST);
      bound = e.fbo;
    }
    int32_t scissors[8];
    for (int32_t k = 0; k < e.spans; ++k) {
      scissors[4 * k] = e.columns[2 * k] * s;
      scissors[4 * k + 1] = e.rows[0] * s;
      scissors[4 * k + 2] = (e.columns[2 * k + 1] - e.columns[2 * k]) * s;
      scissors[4 * k + 3] = e.rows[1] * s;
    }
    const Placement at{R.hires_window != 0 ? R.window_shift : R.shift, e.xoff, static_cast<float>(R.wide_width) * 0.5f,
                       e.xscale, e.xcenter};
    draw_entry(e, &program, at, scissors, e.spans);
    replayed = true;
  }
  // Needed even when no entry was replayed here, because window draws also change shift, offset
  // and half width.
  reset_program_uniforms(replayed);
  // Unit 0 comes last so that it stays the active one.
  for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1, GL_TEXTURE0}) {
    glf.ActiveTexture(unit);
    glf.BindTexture(GL_TEXTURE_2D, 0);
  }
  gl_neutral_state();
  q.count = 0;
  q.fill = 0;
}

int32_t gl_wide_queue_size() { return g_queue.count; }

void gl_wide_queue_release() {
  std::free(g_queue.entries);
  std::free(g_queue.pool);
  // Back to null pointers and zero sizes, so a later append starts afresh and a second release
  // frees nothing.
  g_queue = WideQueue{};
}
