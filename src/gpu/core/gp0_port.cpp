// The GP0 port: collects command words for the executor and handles, word by word, the pixel stream of a
// CPU-to-VRAM transfer and poly-lines.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/activity_tag.h"
#include "core/translation_hooks.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/soft/vram_dirty.h"

namespace {

// Word counts by opcode: 0 for codes with no command, -1 for poly-lines (until the terminator).
constexpr int8_t kPolygonWords[8] = {4, 7, 5, 9, 6, 9, 8, 12};
// Indexed by bits 2 to 4 of the opcode, so the low two bits do not change the length: 0x64 to 0x67
// all give entry 1, four words.
constexpr int8_t kRectWords[8] = {3, 4, 2, 3, 2, 3, 2, 3};

// The tests climb through the opcode ranges, and each relies on the lower ranges having returned
// already. For example 0x28 gives polygon entry (0x28 - 0x20) >> 2 = 2, five words.
constexpr int command_words(uint32_t op) {
  if (op == 0x02) return 3;
  if (op < 0x20) return 1;
  if (op < 0x40) return kPolygonWords[(op - 0x20) >> 2];
  if (op < 0x60) {
    // Bit 3 marks a poly-line, whose length is known only when its terminator arrives.
    if ((op & 0x08) != 0) return -1;
    return op < 0x50 ? 3 : 4;
  }
  if (op < 0x80) return kRectWords[(op - 0x60) >> 2];
  if (op < 0xA0) return 4;
  if (op < 0xE0) return 3;
  if (op < 0xF0 || op == 0xFF) return 1;
  return 0;
}

struct WordTable {
  int8_t words[256];
};
constexpr WordTable make_table() {
  WordTable t{};
  for (uint32_t op = 0; op < 256; ++op) t.words[op] = static_cast<int8_t>(command_words(op));
  return t;
}
constexpr WordTable kWords = make_table();

uint16_t g_staging[kVramWidth * kVramHeight];

// Both limits are inclusive: a segment 1023 across and 511 down is drawn, one pixel more in either
// direction drops it.
inline bool segment_fits(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511;
}

// One pixel of the CPU-to-VRAM stream; false when the rectangle is complete.
inline bool stream_pixel(GpuState& s, uint16_t pixel) {
  const int32_t x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
  const int32_t y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
  // A pixel protected by its mask bit is skipped, yet the position below still advances, so the
  // stream stays aligned with the rectangle.
  if (!(s.check_mask_bit && (renderer_vram_read(x, y) & 0x8000u))) {
    gpu_vram_store.pixels[y * kVramWidth + x] = static_cast<uint16_t>(pixel | (s.set_mask_bit ? 0x8000u : 0u));
    vram_dirty_note_row(y);
  }
  if (++s.vram_write_col >= s.vram_write_w) {
    s.vram_write_col = 0;
    if (++s.vram_write_row >= s.vram_write_h) {
      // Resets the port to idle and clears the remaining word count, so on false the caller must
      // stop without finishing again.
      gpu_finish_vram_upload();
      return false;
    }
  }
  return true;
}

// Sorts a header word by its table entry. A positive count collects words or runs at once, a
// negative one opens a poly-line, and zero is reported as a bad command with the port left idle.
void start_command(GpuState& s, uint32_t word) {
  const uint32_t op = word >> 24;
  const int n = kWords.words[op];
  if (n > 0) {
    s.gp0_cmd_buf[0] = word;
    // Taken with the header, so the command keeps the source address of its first word while the
    // others arrive.
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    if (n == 1) {
      s.gp0_words_collected = 1;
      s.gp0_words_needed = 1;
      gpu_gp0_execute();
    } else {
      s.gp0_state = GP0_COLLECTING;
      s.gp0_words_collected = 1;
      s.gp0_words_needed = static_cast<uint32_t>(n);
    }
    return;
  }
  if (n < 0) {
    s.polyline_semi_trans = (word >> 25) & 1u;
    s.polyline_color = s.polyline_prev_c = static_cast<uint16_t>(gpu_c15(word));
    // The flat state uses this field as a vertex count that stops at 2, the shaded state as a
    // phase from 0 to 3; both begin at 0.
    s.polyline_has_prev = 0;
    renderer_set_blend_mode(static_cast<int>(s.polyline_semi_trans), static_cast<int>(s.semi_transparency));
    s.gp0_state = (word & (1u << 28)) ? GP0_SHADED_POLYLINE : GP0_FLAT_POLYLINE;
    // Poly-lines are drawn word by word without gpu_gp0_execute, so they are counted here.
    ++gp0_stats.gp0_draw;
    ++gp0_stats.opcode[op];
    return;
  }
  char text[96];
  std::snprintf(text, sizeof text, "GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
  gpu_bad_command(text, op);
}

void polyline_vertex(GpuState& s, uint32_t word, int32_t* x, int32_t* y) {
  gpu_decode_vertex(word, x, y);
  *x += s.draw_offset_x;
  *y += s.draw_offset_y;
}

}  // namespace

int gp0_command_words(uint32_t opcode) { return kWords.words[opcode & 0xFFu]; }

void gpu_decode_vertex(uint32_t word, int32_t* x, int32_t* y) {
  *x = gpu_sext11(word);
  *y = gpu_sext11(word >> 16);
}

// Accepts the four vertices in any order, provided each can claim a different corner of the
// bounding box. The used flags reject a quad with two vertices on one corner and none on another,
// while a zero-width quad still passes because its coincident points claim separate corners.
bool gpu_quad_is_axis_rect(const int32_t xs[4], const int32_t ys[4]) {
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  bool used[4] = {false, false, false, false};
  for (int i = 0; i < 4; ++i) {
    int corner = -1;
    if (xs[i] == x0 && ys[i] == y0 && !used[0]) corner = 0;
    else if (xs[i] == x1 && ys[i] == y0 && !used[1]) corner = 1;
    else if (xs[i] == x0 && ys[i] == y1 && !used[2]) corner = 2;
    else if (xs[i] == x1 && ys[i] == y1 && !used[3]) corner = 3;
    if (corner < 0) return false;
    used[corner] = true;
  }
  return true;
}

namespace {

void gp0_word(uint32_t word) {
  GpuState& s = gpu_state;
  switch (s.gp0_state) {
    case GP0_IDLE:
      start_command(s, word);
      return;
    case GP0_COLLECTING: {
      // The collected count indexes the 16-word buffer; a restored state could hold anything.
      const uint32_t at = static_cast<uint32_t>(s.gp0_words_collected) & 15u;
      s.gp0_cmd_buf[at] = word;
      s.gp0_words_collected = static_cast<int32_t>(at + 1);
      if (static_cast<uint32_t>(s.gp0_words_collected) >= s.gp0_words_needed) {
        // Idle has to come before the call, so that a state set while the command executes is not
        // overwritten.
        s.gp0_state = GP0_IDLE;
        gpu_gp0_execute();
      }
      return;
    }
    case GP0_CPU_TO_VRAM:
      gpu_upload_history_word(word);
      // Both pixels inside one row, neither its last, nothing to test against the mask: the row is found once.
      if (!s.check_mask_bit && s.vram_write_col + 2 < s.vram_write_w) {
        const int32_t x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
        const int32_t y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
        const uint16_t mask = s.set_mask_bit ? 0x8000u : 0u;
        uint16_t* row = gpu_vram_store.pixels + y * kVramWidth;
        // The low half of the word is the left pixel. The second column wraps at 1024 by itself
        // and stays in the same row.
        row[x] = static_cast<uint16_t>(word | mask);
        row[(x + 1) & 0x3FF] = static_cast<uint16_t>((word >> 16) | mask);
        vram_dirty_note_row(y);
        s.vram_write_col += 2;
        if (s.vram_write_remaining > 0 && --s.vram_write_remaining == 0) gpu_finish_vram_upload();
        return;
      }
      // When the rectangle ends on the low half, the high half is padding: a 3 by 1 transfer takes
      // two words and drops the fourth pixel.
      if (!stream_pixel(s, static_cast<uint16_t>(word))) return;
      if (!stream_pixel(s, static_cast<uint16_t>(word >> 16))) return;
      if (s.vram_write_remaining > 0 && --s.vram_write_remaining == 0) gpu_finish_vram_upload();
      return;
    case GP0_FLAT_POLYLINE: {
      // The terminator counts only after two vertices; before that the same bit pattern is taken
      // as a position. The mask ignores the other bits, so 0x55555555 and 0x50005000 both end the
      // line.
      if (s.polyline_has_prev > 1 && (word & 0xF000F000u) == 0x50005000u) {
        s.gp0_state = GP0_IDLE;
        return;
      }
      int32_t x, y;
      polyline_vertex(s, word, &x, &y);
      if (s.polyline_has_prev != 0 && segment_fits(s.polyline_prev_x, s.polyline_prev_y, x, y)) {
        renderer_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
      }
      // Done even when the segment was too long to draw, so the next one starts from this vertex.
      s.polyline_prev_x = x;
      s.polyline_prev_y = y;
      s.polyline_has_prev = std::min<uint32_t>(s.polyline_has_prev + 1, 2);
      return;
    }
    case GP0_SHADED_POLYLINE:
      // Phase 0 takes the first vertex with the header's colour, 1 a colour, 2 a vertex that draws
      // a segment, and 3 either a colour or the terminator. Vertices are therefore not tested for
      // the terminator.
      switch (s.polyline_has_prev) {
        case 0:
          polyline_vertex(s, word, &s.polyline_prev_x, &s.polyline_prev_y);
          s.polyline_prev_c = s.polyline_color;
          s.polyline_has_prev = 1;
          return;
        case 2: {
          int32_t x, y;
          polyline_vertex(s, word, &x, &y);
          if (segment_fits(s.polyline_prev_x, s.polyline_prev_y, x, y)) {
            renderer_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y,
                                      s.polyline_color);
          }
          s.polyline_prev_x = x;
          s.polyline_prev_y = y;
          s.polyline_prev_c = s.polyline_color;
          s.polyline_has_prev = 3;
          return;
        }
        case 3:
          if ((word & 0xF000F000u) == 0x50005000u) {
            s.gp0_state = GP0_IDLE;
            return;
          }
          [[fallthrough]];
        default:  // phase 1: a colour
          s.polyline_color = static_cast<uint16_t>(gpu_c15(word));
          s.polyline_has_prev = 2;
          return;
      }
    default:
      // A state no port can be in (a restored blob): back to idle and take the word as a command.
      s.gp0_state = GP0_IDLE;
      start_command(s, word);
      return;
  }
}

}  // namespace

void gpu_gp0_write(uint32_t word) {
  // Saved and put back afterwards, so the caller's activity tag survives the write.
  const uint32_t tag = activity_tag;
  activity_tag = ACTIVITY_GPU;
  ++gpu_extra.gp0_writes;
  gp0_word(word);
  activity_tag = tag;
}

// Every call reuses the one staging buffer, so the result lasts until the next call. The rectangle
// must not hold more pixels than VRAM does, or the copy runs past the buffer.
const uint16_t* gpu_stage_vram_rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  uint16_t* out = g_staging;
  for (int32_t r = 0; r < h; ++r) {
    const uint16_t* row = gpu_vram_store.pixels + ((y + r) & 0x1FF) * kVramWidth;
    for (int32_t c = 0; c < w; ++c) *out++ = row[(x + c) & 0x3FF];
  }
  return g_staging;
}

void gpu_finish_vram_upload() {
  GpuState& s = gpu_state;
  const int32_t x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
  // The pixels are read back from VRAM, not taken from the stream, so positions skipped by the
  // mask test reach the renderer with the value they kept.
  renderer_upload_rect(x, y, w, h, gpu_stage_vram_rect(x, y, w, h));
  // Records the right edge in 16-bit columns: x 0 and width 480 give 480. It only grows here, is
  // capped at 1024, and ignores uploads narrower than 256 or made while the hold is running.
  if (s.display_depth && w >= 256 && s.fmv_edge_hold <= 0) {
    s.fmv_upload_edge = std::max<uint32_t>(s.fmv_upload_edge, static_cast<uint32_t>(std::min(x + w, 1024)));
  }
  s.gp0_state = GP0_IDLE;
  s.vram_write_remaining = 0;
  xlate_apply_vram_patches(x, y, w, h);
}
