// The frame slots of frame generation: each guest frame's records journalled into the current slot, the display
// switch that ends a frame when drawing moves to another display buffer, the rotation to the next slot, and the
// held real frame shown at the end of its generated sequence. Render thread only.
#include <GL/glcorearb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "render_gl/framegen/frame_gen_state.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/pipeline/gl_functions.h"
#include "render_gl/present/gl_present_internal.h"
#include "render_gl/threads/render_ring.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Receives each guest operation in frame_gen_bookkeeping, which may first close the current slot
// and open another, then appends the record and passes triangles on to be captured. Closing a slot
// builds its projection log from those captures and chooses a slot that is not still needed.
// fg_slots tracks the current, last and second-last slots, while fg_schedule names the two that a
// running sequence reads. frame_gen_bookkeeping_reset sets up the starting state, and
// frame_gen_slots_release frees the buffers that slots otherwise keep from frame to frame.
GlRenderer& R = gl_renderer;

constexpr uint32_t kJournalStart = 0x100000;
constexpr uint32_t kIndexStart = 8192;

bool journalled(int16_t op) {
  return (op >= 1 && op <= 7) || (op >= 9 && op <= 17) || op == 20 || op == 21 || (op >= 23 && op <= 28) ||
         op == 33 || op == 39 || op == 41;
}

// Every op listed here is also journalled, so the record that causes a switch is kept as part of
// the new frame.
bool switches_display(int16_t op) { return op == 7 || (op >= 9 && op <= 17) || op == 28; }

bool triangle(int16_t op) { return (op >= 9 && op <= 12) || op == 28; }

// Grows `*buffer` (of `*have` elements of `size` bytes) from `start` by doubling until it holds `need`.
bool grow(void** buffer, uint32_t* have, uint64_t need, uint32_t start, size_t size) {
  if (need <= *have) return true;
  // From 8192, a need of 20,000 ends at 32,768. `start` must not be zero when growth is needed, or
  // the doubling would never end.
  uint64_t want = *have == 0 ? start : *have;
  while (want < need) want *= 2;
  if (want > UINT32_MAX || want * size > SIZE_MAX / 2) return false;
  void* grown = std::realloc(*buffer, static_cast<size_t>(want) * size);
  // On failure nothing is written back, so the caller still owns its old block with its old size.
  if (grown == nullptr) return false;
  *buffer = grown;
  *have = static_cast<uint32_t>(want);
  return true;
}

// The entry's ordinal, or -1 when the journal could not grow (the record runs all the same).
int32_t journal_append(FrameJournal* j, int16_t op, int16_t flags, const uint8_t* payload, uint32_t length) {
  // The payload is padded to a multiple of four: length 5 takes 8 + 8 = 16 bytes. The stored
  // length stays 5.
  const uint64_t size = 8 + ((static_cast<uint64_t>(length) + 3) & ~uint64_t{3});
  void* bytes = j->bytes;
  void* offsets = j->offsets;
  if (!grow(&bytes, &j->allocated, j->used + size, kJournalStart, 1)) return -1;
  // Stored before the second growth is tried, because realloc may have moved the block and a
  // failure there would leave a stale pointer.
  j->bytes = static_cast<uint8_t*>(bytes);
  if (!grow(&offsets, &j->capacity, uint64_t{j->count} + 1, kIndexStart, sizeof(uint32_t))) return -1;
  j->offsets = static_cast<uint32_t*>(offsets);
  uint8_t* e = j->bytes + j->used;
  std::memcpy(e, &op, 2);
  std::memcpy(e + 2, &flags, 2);
  std::memcpy(e + 4, &length, 4);
  if (length > 0) std::memcpy(e + 8, payload, length);
  j->offsets[j->count] = j->used;
  j->used += static_cast<uint32_t>(size);
  return static_cast<int32_t>(j->count++);
}

FrameSlotDrawState current_draw_state() {
  FrameSlotDrawState s;
  s.semi_enabled = R.semi_enabled;
  s.blend_mode = R.blend_mode;
  s.set_mask = R.set_mask;
  s.check_mask = R.check_mask;
  std::memcpy(s.texture_window, R.texture_window, sizeof s.texture_window);
  s.tint[0] = R.tint_r;
  s.tint[1] = R.tint_g;
  s.tint[2] = R.tint_b;
  s.tint[3] = R.tint_raw;
  std::memcpy(s.draw_area, R.draw_area, sizeof s.draw_area);
  std::memcpy(s.draw_offset, R.draw_offset, sizeof s.draw_offset);
  s.wide_selected = R.wide_current != 0 ? 1 : 0;
  // The key stays -1 when no wide surface is selected or none matches the current framebuffer.
  s.wide_key = -1;
  for (const GlWideSurface& w : R.wide) {
    if (R.wide_current != 0 && w.fbo == R.wide_current) s.wide_key = w.key;
  }
  std::memcpy(s.wide_view, R.wide_view, sizeof s.wide_view);
  return s;
}

void slot_empty(FrameSlot* s) {
  // The journal and map buffers are kept for reuse; only their contents are dropped. The ordinal
  // map keeps old values until frame_gen_slot_finish refills it.
  s->valid = 0;
  std::memset(s->display, 0, sizeof s->display);
  s->wide_width = s->wide_margin = 0;
  s->scale = R.internal_scale;
  projection_log_clear(&s->log);
  s->journal.used = 0;
  s->journal.count = 0;
  s->shown_wide = 0;
  s->present_args[0] = s->present_args[1] = 0;
}

void start_slot(int32_t index) {
  FrameSlotSet& S = fg_slots;
  slot_empty(&S.slot[index]);
  // The draw state is taken now, before the new frame's first record runs, as a replay starts from
  // it. Captures are cleared too, so the previous frame's log must already be built.
  S.slot[index].start = current_draw_state();
  S.current = index;
  frame_gen_captures_clear();
}

// Step 1 of the bookkeeping: the first display rectangle holding the point the record draws at.
int32_t display_of(int16_t op, const uint8_t* payload, const int32_t draw_area[4]) {
  const FrameSlotSet& S = fg_slots;
  int32_t px = draw_area[0], py = draw_area[1];
  // Op 7 carries its own target point in its first two words; other ops use the top left corner of
  // the draw area.
  if (op == 7) {
    std::memcpy(&px, payload, 4);
    std::memcpy(&py, payload + 4, 4);
  }
  for (int32_t l = 0; l < S.rect_count; ++l) {
    const int32_t* r = S.rects[l];
    // Right and bottom edges are excluded: a rectangle at x 0 with width 320 holds 319 but not
    // 320, so adjacent buffers never both match.
    if (r[0] <= px && px < r[0] + r[2] && r[1] <= py && py < r[1] + r[3]) return l;
  }
  return -1;
}

}  // namespace

void frame_gen_bookkeeping(int16_t op, int16_t flags, const uint8_t* payload, uint32_t length,
                           const int32_t draw_area[4]) {
  FrameSlotSet& S = fg_slots;
  if (op == 38) {
    frame_gen_receive_hint(payload, length);
    return;
  }
  // The switch comes before the append, so the first draw into another buffer opens the new frame.
  // A point outside all rectangles changes nothing.
  if (switches_display(op) && S.rect_count > 0) {
    const int32_t l = display_of(op, payload, draw_area);
    if (l >= 0 && l != S.display_index) {
      // With no display known yet, the records so far belong to no identifiable frame and are
      // discarded rather than finished.
      if (S.display_index < 0) frame_gen_slot_start_over();
      else gl_frame_slot_rotate();
      S.display_index = l;
    }
  }
  if (!journalled(op)) return;
  const int32_t ordinal = journal_append(&S.slot[S.current].journal, op, flags, payload, length);
  // Captures refer to journal ordinals. A triangle that could not be journalled is still reported,
  // with a null payload and -1, while op 5 is then dropped.
  if (ordinal >= 0 && (op == 5 || triangle(op))) frame_gen_capture_record(op, payload, draw_area, ordinal);
  else if (triangle(op)) frame_gen_capture_record(op, nullptr, draw_area, -1);
}

void frame_gen_slot_start_over() {
  start_slot(fg_slots.current);
  frame_gen_capture_reset();
}

int32_t gl_frame_slot_rotate() {
  const FrameSlotSet& S = fg_slots;
  // Without a known rectangle the slot is still closed, but null makes it invalid.
  if (S.display_index < 0 || S.display_index >= S.rect_count) return frame_gen_slot_finish(nullptr);
  return frame_gen_slot_finish(S.rects[S.display_index]);
}

int32_t frame_gen_slot_finish(const int32_t* present_rect) {
  FrameSlotSet& S = fg_slots;
  GenerationSchedule& G = fg_schedule;
  FrameSlot& cur = S.slot[S.current];
  // The slot starts as valid and each failure below clears that. Rotation goes on regardless, so
  // an unusable frame never stops recording.
  cur.valid = 1;
  int32_t display[4] = {};
  if (present_rect != nullptr) std::memcpy(display, present_rect, sizeof display);
  else cur.valid = 0;
  for (int k = 0; k < 4; ++k) cur.display[k] = static_cast<float>(display[k]);
  cur.wide_width = R.wide_width;
  cur.wide_margin = R.wide_margin;
  cur.scale = R.internal_scale;
  void* map = cur.ordinal_map;
  if (!grow(&map, &cur.ordinal_capacity, cur.journal.count, cur.journal.count, sizeof(int32_t))) {
    cur.valid = 0;
  } else {
    cur.ordinal_map = static_cast<int32_t*>(map);
    // Every ordinal starts without a record; the log build receives the map next.
    for (uint32_t i = 0; i < cur.journal.count; ++i) cur.ordinal_map[i] = -1;
    projection_log_clear(&cur.log);
    uint32_t count = 0;
    const TriangleCapture* captures = frame_gen_captures(&count);
    if (projection_log_build(&cur.log, captures, count, display, cur.ordinal_map, cur.journal.count) == 0) {
      cur.valid = 0;
    }
  }
  // A one-time request: it spoils this frame and is then cleared.
  if (S.invalidate_current != 0) {
    cur.valid = 0;
    S.invalidate_current = 0;
  }
  // The history moves before the choice, so the slot just finished and the one before it are both
  // passed as slots to keep.
  S.before = S.last;
  S.last = S.current;
  int32_t next = -1;
  // While a held frame is due, the two slots its sequence reads are passed as well, leaving fewer
  // to choose from.
  if (S.present_due != 0) next = frame_slot_choose(S.last, S.before, G.older_slot, G.newer_slot);
  if (next < 0) {
    if (S.present_due != 0) {
      // No slot is free while the held frame waits: it is shown now and its sequence ends short.
      if (G.armed != 0 && G.next <= G.planned) fg_counters.flushed.fetch_add(1, std::memory_order_relaxed);
      gl_present_held_frame();
    }
    // Showing the held frame has ended its sequence, so its slots no longer need to be kept.
    next = frame_slot_choose(S.last, S.before, -1, -1);
  }
  start_slot(next);
  return next;
}

void gl_present_held_frame() {
  FrameSlotSet& S = fg_slots;
  GenerationSchedule& G = fg_schedule;
  // Cleared before the early return, so the sequence ends even when no frame was captured.
  S.present_due = 0;
  G.armed = 0;
  if (R.captured == 0) return;
  R.captured = 0;
  int32_t W = 0, H = 0;
  gl_window_size(&W, &H);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, R.capture_fbo);
  glf.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glf.Disable(GL_SCISSOR_TEST);
  // The picture is copied at its captured size without scaling. After a resize the window is first
  // cleared to black, since the copy may not cover it.
  if (W != R.capture_width || H != R.capture_height) {
    glf.Viewport(0, 0, W, H);
    glf.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glf.Clear(GL_COLOR_BUFFER_BIT);
  }
  glf.BlitFramebuffer(0, 0, R.capture_width, R.capture_height, 0, 0, R.capture_width, R.capture_height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glf.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  present_swap();
  fg_control.real.fetch_add(1, std::memory_order_relaxed);
  G.deadline = deadline_advance(G.deadline, render_thread_now_ns(), G.period_ns);
}

void frame_gen_slots_invalidate_history() {
  FrameSlotSet& S = fg_slots;
  for (int32_t i = 0; i < kFrameSlots; ++i) {
    // The current slot is still being recorded and keeps its state; its validity is decided when
    // it is finished.
    if (i != S.current) S.slot[i].valid = 0;
  }
  frame_gen_flip_forget();
}

void frame_gen_bookkeeping_reset() {
  FrameSlotSet& S = fg_slots;
  for (FrameSlot& s : S.slot) slot_empty(&s);
  S.last = S.before = -1;
  S.display_index = -1;
  S.invalidate_current = 0;
  S.rect_count = 0;
  S.present_due = 0;
  R.captured = 0;
  frame_gen_capture_reset();
  frame_gen_flip_forget();
  GenerationSchedule& G = fg_schedule;
  G.armed = 0;
  G.older_slot = G.newer_slot = -1;
  G.reset_pending = 0;
  G.deadline = 0;
  G.last_generated_present = 0;
  // This comes last because it takes the draw state and makes slot 0 current after all slots have
  // been emptied.
  start_slot(0);
}

void frame_gen_slots_release() {
  FrameSlotSet& S = fg_slots;
  for (FrameSlot& s : S.slot) {
    projection_log_free(&s.log);
    std::free(s.ordinal_map);
    std::free(s.journal.bytes);
    std::free(s.journal.offsets);
    // Null pointers and zero capacities let a second release do no harm and let later growth
    // allocate afresh.
    s = FrameSlot{};
  }
  GenerationSchedule& G = fg_schedule;
  std::free(G.saved_present);
  G.saved_present = nullptr;
  G.saved_length = G.saved_capacity = 0;
}

// The result is -1 after a reset until enough frames have finished, so callers must check it
// before indexing.
int32_t frame_gen_slot_index(int32_t newer) { return newer != 0 ? fg_slots.last : fg_slots.before; }
