// The GP0 command families the executor dispatches to.
#pragma once

#include <cstdint>

void gp0_polygon(uint32_t opcode);
void gp0_line(uint32_t opcode);
void gp0_rectangle(uint32_t opcode);
void gpu_cmd_fill();
void gpu_cmd_copy();
void gpu_cmd_cpu_to_vram();
void gpu_cmd_vram_to_cpu();
void gpu_cmd_draw_mode();
void gpu_cmd_texture_window();
void gpu_cmd_draw_area_top_left();
void gpu_cmd_draw_area_bottom_right();
void gpu_cmd_draw_offset();
void gpu_cmd_mask_bits();
// GP0 0x1F: the interrupt request.
void gpu_cmd_irq_request();

// Whether the 2, 3 or 4 vertices (draw offset applied) lie wholly outside the drawing area.
bool gp0_outside_draw_area(const int32_t* xs, const int32_t* ys, int n);
// Whether the triangle (a, 1, b) of the given vertex arrays is larger than the console draws.
bool gp0_triangle_too_large(const int32_t* xs, const int32_t* ys, int a, int b);
