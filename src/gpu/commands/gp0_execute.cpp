// Every complete GP0 command passes here: counters, the primitive census, then dispatch by opcode.
#include <algorithm>
#include <cstdio>

#include "gpu/widescreen/census.h"
#include "gpu/widescreen/ws_adjust.h"
#include "gpu/widescreen/ws_bg2d.h"
#include "gpu/widescreen/ws_detectors.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/commands/gp0_families.h"
#include "gpu/core/gpu_state.h"

// Counts each command, updates the per-frame flags, and sends it on by opcode. Drawing commands
// also go through the census and the widescreen detectors first, since those may influence how the
// primitive is then drawn. A HUD primitive can be dispatched twice, once for each half of a split
// screen. Dispatch looks at the opcode's top three bits for the large families, then at the exact
// value.
void gpu_gp0_execute() {
  const uint32_t word = gpu_state.gp0_cmd_buf[0];
  const uint32_t op = word >> 24;
  Gp0Stats& st = gp0_stats;
  ++st.opcode[op];
  const uint32_t frame = gpu_frame_number();
  // The first command of a new frame clears the flag, so it tells whether opcodes 0x30-0x3F have
  // appeared in the current frame.
  if (frame != st.last_command_frame) {
    st.last_command_frame = frame;
    st.shaded_polygon_flag = 0;
  }
  if ((op >> 4) == 3) {
    st.shaded_polygon_flag = 1;
    st.shaded_polygon_frame = frame;
  }
  if (ws_camera_addresses_set()) ws_command_wide_view(op);
  // Read as signed, words with the top bit set are negative, so one comparison catches opcodes
  // 0x00-0x1F and 0x80-0xFF. Only the primitives, 0x20-0x7F, go past this block.
  if (static_cast<int32_t>(word) < 0x20000000) {
    if (op <= 0x01) ++st.gp0_nop;
    else if (op == 0x02) ++st.gp0_fill;
    else if (op >= 0x80 && op <= 0xDF) ++st.gp0_copy;
    // Fills and VRAM-to-VRAM copies count as drawing; uploads and readbacks do not.
    if (op == 0x02 || (op >= 0x80 && op <= 0x9F)) ws_note_drawing_command();
    else if (op >= 0xE1 && op <= 0xE6) ++st.gp0_env;
    gpu_gp0_dispatch(op);
    return;
  }
  gp0_census_record(op);
  ws_note_drawing_command();
  if (ws_engine.mode == 2 && ws_extra_per_side() > 0) ws_coverage_step(op);
  if (op < 0x40 && !ws_draw_is_tagged()) ws_offscreen_step(op);
  ++st.gp0_draw;
  if (ws_hud_double_pass_applies(op)) {
    // Drawn once in each half of the split screen; the command words are the same for both passes.
    uint32_t words[16];
    std::copy(gpu_state.gp0_cmd_buf, gpu_state.gp0_cmd_buf + 16, words);
    ws_set_hud_pass(0);
    gpu_gp0_dispatch(op);
    // The second pass must start from the original words even if the first dispatch altered the
    // buffer.
    std::copy(words, words + 16, gpu_state.gp0_cmd_buf);
    ws_set_hud_pass(1);
    gpu_gp0_dispatch(op);
    // Without this the pass number would stay at 1 for the commands that follow.
    ws_set_hud_pass(-1);
    return;
  }
  gpu_gp0_dispatch(op);
}

void gpu_gp0_dispatch(uint32_t opcode) {
  // Value 1 is 0x20-0x3F, 2 is 0x40-0x5F and so on; groups 0 and 7 fall through to the exact match
  // below.
  switch (opcode >> 5) {
    case 1: gp0_polygon(opcode); return;
    case 2:
      if (opcode & 0x08u) break;  // poly-lines never come here
      gp0_line(opcode);
      return;
    case 3: gp0_rectangle(opcode); return;
    case 4: gpu_cmd_copy(); return;
    case 5: gpu_cmd_cpu_to_vram(); return;
    case 6: gpu_cmd_vram_to_cpu(); return;
    default: break;
  }
  switch (opcode) {
    case 0x02: gpu_cmd_fill(); return;
    case 0x1F: gpu_cmd_irq_request(); return;
    case 0xE1: gpu_cmd_draw_mode(); return;
    case 0xE2: gpu_cmd_texture_window(); return;
    case 0xE3: gpu_cmd_draw_area_top_left(); return;
    case 0xE4: gpu_cmd_draw_area_bottom_right(); return;
    case 0xE5: gpu_cmd_draw_offset(); return;
    case 0xE6: gpu_cmd_mask_bits(); return;
    default: break;
  }
  // The remaining opcodes in these ranges are ignored silently. What is left to report is
  // 0xF0-0xFE and any poly-line opcode that broke out above.
  if (opcode < 0x20 || (opcode >= 0xE0 && opcode <= 0xEF) || opcode == 0xFF) return;
  char text[96];
  std::snprintf(text, sizeof text, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode,
                gpu_state.gp0_cmd_buf[0]);
  gpu_bad_command(text, opcode);
}
