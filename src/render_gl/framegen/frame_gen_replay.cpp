// The replay pass of a generated frame: a finished frame's journal run again through the record executor with its
// triangles moved to the generated frame's phase. In the reprojection form the warped image already holds the
// scenery: only what the warp cannot move is drawn again.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render_gl/batch/gl_executors.h"
#include "render_gl/framegen/frame_gen_passes.h"
#include "render_gl/gl_renderer_internal.h"
#include "render_gl/threads/render_thread_state.h"

namespace {

// Works in three stages: work out positions for the slot's projection records, put the renderer
// into the slot's starting state, then walk the journal entry by entry. Positions sit in the
// shared arrays P.moved_x and P.moved_y, three entries a record; the redraw form fills them from
// the motion field, the reprojection form from keyless matching over the records' own positions.
// replay_triangle picks a triangle's positions or drops it, and draw_triangle_at rewrites the
// payload and executes it. The renderer's live drawing state is overwritten, so it must be saved
// before and restored after.
GlRenderer& R = gl_renderer;
FrameGenPasses& P = fg_passes;

constexpr uint32_t kLargestTriangle = 24 * 8 + 24;  // op 28: the vertex block and its six words

int32_t word(const uint8_t* p, int k) {
  int32_t v;
  std::memcpy(&v, p + 4 * k, 4);
  return v;
}

// The position words of the three vertices of ops 9 to 12.
const int kPositionWord[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};
// Shortest payload in bytes for ops 9 to 12, indexed by op - 9; anything shorter is dropped before
// its position words are touched.
const uint32_t kTriangleLength[4] = {7 * 4, 9 * 4, 15 * 4, 19 * 4};

// Makes room for three positions a record and never shrinks. Each array is stored as soon as its
// realloc succeeds, while moved_positions rises only after both, so a failure on the second leaves
// both arrays valid for the old count. New entries are uninitialised: the caller fills them.
bool grow_positions(uint32_t records) {
  const uint64_t n = 3ull * records;
  if (n > UINT32_MAX / sizeof(float)) return false;
  if (n > P.moved_positions) {
    void* x = std::realloc(P.moved_x, static_cast<size_t>(n) * sizeof(float));
    if (x == nullptr) return false;
    P.moved_x = static_cast<float*>(x);
    void* y = std::realloc(P.moved_y, static_cast<size_t>(n) * sizeof(float));
    if (y == nullptr) return false;
    P.moved_y = static_cast<float*>(y);
    P.moved_positions = static_cast<uint32_t>(n);
  }
  return true;
}

// Gives each entry a defined value, the unmoved position, before the matcher is handed the arrays.
// Needs a successful grow_positions for the same count.
void own_positions(const ProjectionLog& log) {
  for (uint32_t i = 0; i < log.count; ++i) {
    for (int k = 0; k < 3; ++k) {
      P.moved_x[3 * i + k] = log.records[i].x[k];
      P.moved_y[3 * i + k] = log.records[i].y[k];
    }
  }
}

// These flags describe the next triangle. A triangle that is dropped must clear them, or the one
// after it would be drawn with another triangle's precise vertices or depths.
void clear_valid_flags() { R.precise_valid = R.vertex_depths_valid = R.precise_uv_valid = R.perspective_depths_valid = 0; }

// What one pass carries from entry to entry. `positions` says the moved arrays hold this pass's
// values, `placed` that the pair has three placements for each record, and `drawn` that something
// has been drawn so far. Bit v of `view_mask` opens view v for small objects; bit 4 gathers
// triangles without a view from 0 to 3.
struct Replay {
  const FrameSlot* slot;
  const FrameGenPair* pair;
  double t;
  uint32_t wide_target;
  bool reproject, positions, placed, drawn;
  uint32_t view_mask;
  int32_t display[4];
};

// Draws triangle record `e` (projection record i) at the display-relative positions xs, ys.
void draw_triangle_at(Replay& rp, const FrameJournalEntry& e, const float xs[3], const float ys[3]) {
  double px[3], py[3];
  bool integral = true;
  for (int k = 0; k < 3; ++k) {
    px[k] = double{xs[k]} + rp.display[0];
    py[k] = double{ys[k]} + rp.display[1];
    // Besides dropping broken positions, this bound keeps the 16.16 values below inside 32 bits:
    // 32767 * 65536 is 2147418112.
    if (!std::isfinite(px[k]) || !std::isfinite(py[k]) || std::fabs(px[k]) > 32767.0 || std::fabs(py[k]) > 32767.0) {
      clear_valid_flags();
      return;
    }
    integral = integral && std::floor(px[k]) == px[k] && std::floor(py[k]) == py[k];
  }
  uint8_t payload[kLargestTriangle];
  std::memcpy(payload, e.payload, e.length);
  if (e.op == 28) {
    double v[24];
    std::memcpy(v, payload, sizeof v);
    // Op 28 holds eight doubles a vertex, with x and y already multiplied by the third, so the new
    // position is scaled the same way: x 100 with a third value of 0.5 is stored as 50. The other
    // values stay as recorded.
    for (int k = 0; k < 3; ++k) {
      v[8 * k] = px[k] * v[8 * k + 2];
      v[8 * k + 1] = py[k] * v[8 * k + 2];
    }
    std::memcpy(payload, v, sizeof v);
  } else {
    // The payload of ops 9 to 12 takes whole pixels only, so a fractional position is sent ahead
    // as an op 5 record in 16.16 fixed point: 10.25 becomes 671744. It must run before the
    // triangle it belongs to.
    if (!integral || R.perspective_depths_valid != 0) {
      int32_t precise[7] = {1};
      for (int k = 0; k < 3; ++k) {
        precise[1 + 2 * k] = static_cast<int32_t>(std::floor(px[k] * 65536.0 + 0.5));
        precise[2 + 2 * k] = static_cast<int32_t>(std::floor(py[k] * 65536.0 + 0.5));
      }
      render_record_apply(5, reinterpret_cast<const uint8_t*>(precise), sizeof precise);
    }
    for (int k = 0; k < 3; ++k) {
      const int32_t ix = static_cast<int32_t>(std::floor(px[k] + 0.5)), iy = static_cast<int32_t>(std::floor(py[k] + 0.5));
      std::memcpy(payload + 4 * kPositionWord[e.op - 9][k], &ix, 4);
      std::memcpy(payload + 4 * (kPositionWord[e.op - 9][k] + 1), &iy, 4);
    }
  }
  render_record_apply(e.op, payload, e.length);
  rp.drawn = true;
}

// A small object of a view whose scenery the warp moved: its vertices follow their own motion.
bool object_positions(const Replay& rp, uint32_t i, float xs[3], float ys[3]) {
  const ProjectionRecord& r = rp.slot->log.records[i];
  const float t = static_cast<float>(rp.t);
  for (int k = 0; k < 3; ++k) {
    const VertexPlacement& pl = rp.pair->placements[3 * i + k];
    const float* cur = &r.vertex_pos[3 * k];
    const float z = cur[2], zt = pl.ref[2] + (cur[2] - pl.ref[2]) * t;
    // Written as negated comparisons so that a NaN depth is refused along with one nearer than 1.
    if (!(z >= 1.0f) || !(zt >= 1.0f)) return false;
    xs[k] = r.x[k] + r.h[k] * ((pl.ref[0] + (cur[0] - pl.ref[0]) * t) / zt - cur[0] / z);
    ys[k] = r.y[k] + r.h[k] * ((pl.ref[1] + (cur[1] - pl.ref[1]) * t) / zt - cur[1] / z);
  }
  return true;
}

// Finds the projection record of journal entry `ordinal` and decides where, or whether, to draw
// it. An entry with no record, a short payload or one larger than the stack copy in
// draw_triangle_at is dropped.
void replay_triangle(Replay& rp, const FrameJournalEntry& e, uint32_t ordinal) {
  const FrameSlot& slot = *rp.slot;
  int32_t i = -1;
  if (slot.ordinal_map != nullptr && ordinal < slot.ordinal_capacity) i = slot.ordinal_map[ordinal];
  const bool sized = e.op == 28 ? e.length >= kLargestTriangle : e.length >= kTriangleLength[e.op - 9];
  if (i < 0 || static_cast<uint32_t>(i) >= slot.log.count || !sized || e.length > kLargestTriangle) {
    clear_valid_flags();
    return;
  }
  const ProjectionRecord& r = slot.log.records[i];
  float xs[3], ys[3];
  if (rp.reproject) {
    if (rp.positions && P.moved[i] != 0) {
      for (int k = 0; k < 3; ++k) {
        xs[k] = P.moved_x[3 * i + k];
        ys[k] = P.moved_y[3 * i + k];
      }
      draw_triangle_at(rp, e, xs, ys);
      return;
    }
    // The first vertex with a view from 0 to 3 decides the triangle's view; otherwise it stays 4.
    int32_t v = 4;
    bool camera = false;
    for (int k = 0; k < 3 && rp.placed; ++k) {
      const VertexPlacement& pl = rp.pair->placements[3 * i + k];
      if (v == 4 && pl.view >= 0) v = pl.view < 4 ? pl.view : 4;
      camera = camera || pl.kind == kPlaceCamera;
    }
    // A view opens at its first triangle with a camera-placed vertex; that triangle and those
    // before it are skipped. For view 2 this sets bit value 4. As only placed vertices can open a
    // view, object_positions is never reached without placements.
    if ((rp.view_mask >> v & 1u) == 0) {
      if (camera) rp.view_mask |= 1u << v;
      clear_valid_flags();
      return;
    }
    float bw, bh;
    projection_record_extent(r, &bw, &bh);
    const bool small_object = (e.op == 11 || e.op == 12 || e.op == 28) && bw <= 64 && bh <= 96 &&
                              triangle_object_moved(slot.log, *rp.pair, static_cast<uint32_t>(i)) != 0;
    if (!small_object || !object_positions(rp, static_cast<uint32_t>(i), xs, ys)) {
      clear_valid_flags();
      return;
    }
    draw_triangle_at(rp, e, xs, ys);
    return;
  }
  for (int k = 0; k < 3; ++k) {
    xs[k] = rp.positions ? P.moved_x[3 * i + k] : r.x[k];
    ys[k] = rp.positions ? P.moved_y[3 * i + k] : r.y[k];
  }
  draw_triangle_at(rp, e, xs, ys);
}

// The draw area's far edges are inclusive, the display's are not: an area ending at x 319 does not
// touch a display starting at x 320.
bool draw_area_shows_display(const Replay& rp) {
  const int32_t* a = R.draw_area;
  const int32_t* d = rp.display;
  return a[2] >= d[0] && a[0] < d[0] + d[2] && a[3] >= d[1] && a[1] < d[1] + d[3];
}

void flush_drawing() {
  gl_flush_flat_batch();
  gl_flush_textured_batch();
}

void start_state(const Replay& rp) {
  const FrameSlotDrawState& s = rp.slot->start;
  gl_set_blend_mode(s.semi_enabled, s.blend_mode);
  gl_set_mask_bits(s.set_mask, s.check_mask);
  const int32_t* w = s.texture_window;
  // Packs four 5-bit fields: mask x 1 and offset x 2 with the rest 0 give 1 + (2 << 10) = 2049.
  gl_set_texture_window(static_cast<uint32_t>((w[0] & 31) | (w[1] & 31) << 5 | (w[2] & 31) << 10 | (w[3] & 31) << 15));
  gl_set_sprite_tint(s.tint[0], s.tint[1], s.tint[2], s.tint[3]);
  gl_set_draw_area(s.draw_area[0], s.draw_area[1], s.draw_area[2], s.draw_area[3]);
  gl_set_draw_offset(s.draw_offset[0], s.draw_offset[1]);
  // The wide target replaces only the wide surface keyed by this slot's display x; any other
  // selection is unbound.
  R.wide_current = s.wide_selected != 0 && s.wide_key == rp.display[0] ? rp.wide_target : 0;
  R.wide_display_x = s.wide_key;
  for (int i = 0; i < 4; ++i) R.wide_view[i] = s.wide_view[i];
  clear_valid_flags();
}

}  // namespace

void frame_gen_replay(const FrameSlot* other, const FrameSlot& slot, const FrameGenPair& pair, double t,
                      uint32_t wide_target, ViewBorderGaps* gaps) {
  ViewBorderGaps unused;
  ViewBorderGaps* g = gaps != nullptr ? gaps : &unused;
  *g = ViewBorderGaps{};
  Replay rp{};
  rp.slot = &slot;
  rp.pair = &pair;
  rp.t = t;
  rp.wide_target = wide_target;
  rp.reproject = pair.warped != 0;
  const uint32_t count = slot.log.count;
  rp.placed = pair.result != nullptr && pair.placements != nullptr && pair.placement_count >= 3ull * count;
  for (int k = 0; k < 4; ++k) rp.display[k] = static_cast<int32_t>(slot.display[k]);
  if (rp.reproject) {
    // The moved flags are usable only if the last warp counted as many records as this log.
    if (other != nullptr && P.moved != nullptr && P.moved_count == count && grow_positions(count)) {
      own_positions(slot.log);
      // The slot's own frame lies at t = 1, so the matcher gets the distance back from it: t 0.25
      // is passed as 0.75.
      keyless_match_interpolate(slot.log, other->log, static_cast<float>(1.0 - t), P.moved_x, P.moved_y, 24.0f);
      rp.positions = true;
    }
  } else if (rp.placed && grow_positions(count)) {
    // A copy, because the pair is const and the motion field takes a writable result.
    CameraSolveResult result = *pair.result;
    motion_field_build(slot.log, &result, pair.placements, t, P.moved_x, P.moved_y, g);
    if (other != nullptr) {
      keyless_match_interpolate(slot.log, other->log, static_cast<float>(1.0 - t), P.moved_x, P.moved_y, 24.0f);
    }
    rp.positions = true;
  }
  start_state(rp);
  FrameJournalEntry e;
  // The ordinal counts every entry, not just triangles, because ordinal_map is indexed by journal
  // entry.
  for (uint32_t ordinal = 0; frame_journal_entry(slot.journal, ordinal, &e); ++ordinal) {
    const int16_t op = e.op;
    switch (op) {
      case 1: case 2: case 3: case 4: case 6: case 20: case 21: case 23: case 33: case 39: case 41:
        render_record_apply(op, e.payload, e.length);
        break;
      case 24:
        // Queued triangles belong to the surface bound when they were queued, so they go out
        // before the binding changes.
        flush_drawing();
        R.wide_current = e.length >= 4 && word(e.payload, 0) == rp.display[0] ? wide_target : 0;
        if (e.length >= 4) R.wide_display_x = word(e.payload, 0);
        break;
      case 25:
        flush_drawing();
        R.wide_current = 0;
        break;
      case 26:
      case 27:
        if (!rp.reproject && wide_target != 0 && e.length >= 4 && word(e.payload, 0) == rp.display[0]) {
          render_record_apply(op, e.payload, e.length);
        }
        break;
      case 7:
        // Runs only once something has been drawn, and only if the rectangle overlaps the display;
        // touching edges do not count.
        if (!rp.reproject && rp.drawn && e.length >= 16) {
          const int32_t fx = word(e.payload, 0), fy = word(e.payload, 1);
          const int32_t fw = word(e.payload, 2), fh = word(e.payload, 3);
          const int32_t* d = rp.display;
          if (fx < d[0] + d[2] && d[0] < fx + fw && fy < d[1] + d[3] && d[1] < fy + fh) {
            render_record_apply(op, e.payload, e.length);
          }
        }
        break;
      case 13: case 14: case 15: case 16: case 17:
        if (!rp.reproject && draw_area_shows_display(rp)) {
          render_record_apply(op, e.payload, e.length);
          rp.drawn = true;
        }
        break;
      case 9: case 10: case 11: case 12: case 28:
        replay_triangle(rp, e, ordinal);
        break;
      // Op 5 also ends here: its recorded positions are the unmoved ones, and draw_triangle_at
      // issues its own.
      default:
        break;
    }
  }
  // Anything left queued would be drawn later, under whatever target and state is set next.
  flush_drawing();
  gl_flush_wide_queue();
}
