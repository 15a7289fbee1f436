// GP1 commands, GPUSTAT and GPUREAD.
#include <cstdio>
#include <cstdlib>

#include "core/irq.h"
#include "core/trace_rings.h"
#include "core/vblank.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen/ws_engine.h"
#include "platform/env_switch.h"

// Serves the control side of the GPU: GP1 writes change display and port state in gpu_state, and
// the two read functions return the status word or transfer data. gpu_status_compose packs the
// status from that state, and gpu_read_status keeps the word in gpu_status_reads, which is why
// code here that alters a status bit calls gpu_status_changed. Data reads deliver two pixels per
// word while vram_read_active is set; otherwise they return gpuread_latch, which the GP1
// information queries fill.
GpuStatusReads gpu_status_reads{0, false, 0, env_begins_with_one("PSX_POLLHACK_VBLANK")};

namespace {

void display_enable(GpuState& s, uint32_t word) {
  // Needs the old display_disabled, so it must run before the assignment below: the margins are
  // filled only when the display goes from on to off.
  if ((word & 1u) && ws_engine.clear_reveal && !s.display_disabled && ws_engine.mode == 2 &&
      gpu_extra.recent_display_x_count > 0) {
    for (uint32_t i = 0; i < gpu_extra.recent_display_x_count && i < 4; ++i) {
      renderer_fill_wide_margins(static_cast<int32_t>(gpu_extra.recent_display_x[i]), 0, 512, 0, 3);
    }
  }
  s.display_disabled = word & 1u;
  gpu_status_changed();
}

// Keeps up to four different values, oldest first. Adding 512 to 0, 320, 640, 704 gives 320, 640,
// 704, 512; a value already listed does not move.
void note_display_x(uint32_t x) {
  GpuCoreExtra& e = gpu_extra;
  const uint32_t n = e.recent_display_x_count < 4 ? e.recent_display_x_count : 4;
  for (uint32_t i = 0; i < n; ++i) {
    if (e.recent_display_x[i] == x) return;
  }
  if (n == 4) {
    for (int i = 0; i < 3; ++i) e.recent_display_x[i] = e.recent_display_x[i + 1];
    e.recent_display_x[3] = x;
    e.recent_display_x_count = 4;
    return;
  }
  e.recent_display_x[n] = x;
  e.recent_display_x_count = n + 1;
}

void vertical_range(GpuState& s, uint32_t word) {
  const uint32_t y1 = word & 0x3FFu, y2 = (word >> 10) & 0x3FFu;
  const uint32_t lines = y2 >= y1 ? y2 - y1 : 0;
  // In 24-bit mode a new line count, say 224 to 240, discards the upload edge and holds off new
  // ones for three takes of gpu_take_fmv_hold. An empty range counts as 0 lines here but is not
  // stored as the last height.
  if (s.display_depth && s.last_display_lines != 0 && lines != s.last_display_lines) {
    s.fmv_upload_edge = 0;
    s.fmv_edge_hold = 3;
  }
  s.v_display_y1 = y1;
  s.v_display_y2 = y2;
  if (y1 < y2) s.last_display_lines = lines;
}

void display_mode(GpuState& s, uint32_t word) {
  s.hres1 = word & 3u;
  s.vres = (word >> 2) & 1u;
  s.video_mode = (word >> 3) & 1u;
  timing_set_pal(s.video_mode != 0);
  const uint32_t depth = (word >> 4) & 1u;
  // Compared before the new depth is stored; an edge recorded under the other depth must not carry
  // over.
  if (depth != s.display_depth) s.fmv_upload_edge = 0;
  s.display_depth = depth;
  s.vertical_interlace = (word >> 5) & 1u;
  if (!s.vertical_interlace) s.interlace_field = 0;
  s.hres2 = (word >> 6) & 1u;
  s.reverse_flag = (word >> 7) & 1u;
  gpu_status_changed();
}

void gpu_info(GpuState& s, uint32_t word) {
  switch (word & 0xFu) {
    case 2: s.gpuread_latch = s.texture_window_value; break;
    case 3:
      s.gpuread_latch = (static_cast<uint32_t>(s.draw_area_top) << 10) | static_cast<uint32_t>(s.draw_area_left);
      break;
    case 4:
      s.gpuread_latch =
          (static_cast<uint32_t>(s.draw_area_bottom) << 10) | static_cast<uint32_t>(s.draw_area_right);
      break;
    case 5:
      // Both offsets are signed and packed as 11-bit fields. The masks stop sign bits from
      // spilling into the neighbour: x -1 becomes 0x7FF and y -1 becomes 0x3FF800.
      s.gpuread_latch = ((static_cast<uint32_t>(s.draw_offset_y) << 11) & 0x3FF800u) |
                        (static_cast<uint32_t>(s.draw_offset_x) & 0x7FFu);
      break;
    case 7: s.gpuread_latch = 2; break;
    case 8: s.gpuread_latch = 0; break;
    default: break;  // 0, 1, 6, 9-15 keep the latch
  }
}

// One pixel of the VRAM-to-CPU rectangle; sets *ended when it was the last one.
uint16_t read_pixel(GpuState& s, bool* ended) {
  const int32_t x = (s.vram_read_x + s.vram_read_col) & 0x3FF;
  const int32_t y = (s.vram_read_y + s.vram_read_row) & 0x1FF;
  const uint16_t p = renderer_vram_read(x, y);
  if (++s.vram_read_col >= s.vram_read_w) {
    s.vram_read_col = 0;
    if (++s.vram_read_row >= s.vram_read_h) {
      s.vram_read_active = 0;
      gpu_status_changed();
      *ended = true;
    }
  }
  return p;
}

}  // namespace

void gpu_gp1_write(uint32_t word) {
  GpuState& s = gpu_state;
  ++gpu_extra.gp1_writes;
  // Six bits are kept, so codes repeat every 0x40: 0x45 acts as 0x05.
  const uint32_t command = (word >> 24) & 0x3Fu;
  switch (command) {
    case 0x00: gpu_reset(0); return;
    case 0x01:
      if (s.gp0_state == GP0_CPU_TO_VRAM) {
        // A transfer stopped here does not pass through gpu_finish_vram_upload, so the pixels
        // already in VRAM are handed to the renderer while the row and column still tell how far
        // it got.
        renderer_upload_cut(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_row, s.vram_write_col);
      }
      s.gp0_state = GP0_IDLE;
      s.gp0_words_collected = 0;
      s.gp0_words_needed = 0;
      s.vram_write_remaining = 0;
      return;
    case 0x02:
      s.irq1_flag = 0;
      gpu_status_changed();
      return;
    case 0x03: display_enable(s, word); return;
    case 0x04:
      s.dma_direction = word & 3u;
      gpu_status_changed();
      return;
    case 0x05:
      s.display_area_x = word & 0x3FFu;
      s.display_area_y = (word >> 10) & 0x1FFu;
      note_display_x(s.display_area_x);
      gpu_timeline_record(2, s.display_area_x, s.display_area_y);
      return;
    case 0x06:
      s.h_display_x1 = word & 0xFFFu;
      s.h_display_x2 = (word >> 12) & 0xFFFu;
      return;
    case 0x07: vertical_range(s, word); return;
    case 0x08: display_mode(s, word); return;
    default:
      if (command >= 0x10 && command <= 0x1F) {
        gpu_info(s, word);
        return;
      }
      break;
  }
  char text[96];
  std::snprintf(text, sizeof text, "GPU GP1 unknown command 0x%02X (word 0x%08X)", command, word);
  // GP1 codes use slots from 256 up, clear of the 256 GP0 opcodes.
  gpu_bad_command(text, 256 + command);
}

uint32_t gpu_status_compose() {
  const GpuState& s = gpu_state;
  uint32_t v = (s.texpage_x & 0xFu) | ((s.texpage_y & 1u) << 4) | ((s.semi_transparency & 3u) << 5) |
               ((s.texpage_colors & 3u) << 7) | ((s.dither_enabled & 1u) << 9) | ((s.draw_to_display & 1u) << 10) |
               ((s.set_mask_bit & 1u) << 11) | ((s.check_mask_bit & 1u) << 12) | ((s.interlace_field & 1u) << 13) |
               ((s.reverse_flag & 1u) << 14) | ((s.texture_disable & 1u) << 15) | ((s.hres2 & 1u) << 16) |
               ((s.hres1 & 3u) << 17) | ((s.vres & 1u) << 19) | ((s.video_mode & 1u) << 20) |
               ((s.display_depth & 1u) << 21) | ((s.vertical_interlace & 1u) << 22) |
               ((s.display_disabled & 1u) << 23) | ((s.irq1_flag & 1u) << 24);
  // Bit 25 follows the DMA direction and bit 27 an open VRAM read, while bits 26 and 28 report
  // ready at all times.
  if ((s.dma_direction & 3u) != 0) v |= 1u << 25;
  v |= 1u << 26;
  if (s.vram_read_active) v |= 1u << 27;
  v |= 1u << 28;
  v |= (s.dma_direction & 3u) << 29;
  v |= (s.lcf & 1u) << 31;
  return v;
}

uint32_t gpu_read_status() {
  GpuStatusReads& r = gpu_status_reads;
  // This branch flips the field bit and raises the interrupt before the word is composed, so the
  // same read already returns the new bit 31.
  if (!gpu_status_read_keeps_events()) {
    r.count = 0;
    ++gpu_extra.pollhack_raise;
    gpu_state.lcf ^= 1u;
    gpu_status_changed();
    irq_raise(0, 0);
    event_ring_record(10, 16, 0xFFFFFFFFu);
  } else if (r.word_known) {
    return gpu_status_read_known();
  } else if (++r.count >= 1000) {
    r.count = 0;
  }
  r.word = gpu_status_compose();
  r.word_known = true;
  return r.word;
}

uint32_t gpu_read_data() {
  GpuState& s = gpu_state;
  if (!s.vram_read_active) return s.gpuread_latch;
  bool ended = false;
  uint32_t word = read_pixel(s, &ended);
  // With an odd pixel count the last word has zero in its high half: a 3 by 1 read returns two
  // pixels, then one.
  if (!ended) word |= static_cast<uint32_t>(read_pixel(s, &ended)) << 16;
  gpu_readback_history_word(word, ended);
  // Reads after the end of the transfer return this last word until something else fills the
  // latch.
  s.gpuread_latch = word;
  return word;
}
