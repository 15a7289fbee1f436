/*
 * Keeps a log of drawing commands in a ring and writes a chosen range of frames out as CSV.
 * Recording reads the shared command buffer and GPU state directly, so it has to run while the
 * command's words are still in that buffer. Switching the log off stops new records but leaves the
 * stored ones readable and exportable.
 */
#include "gpu/widescreen/census.h"

#include <algorithm>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/trace_ring.h"
#include "core/bus.h"
#include "gpu/core/gpu_state.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"

namespace {
TraceRing<CensusEntry, CENSUS_RING_ENTRIES> g_ring;  // 56 MiB of zero pages, touched as commands are recorded
bool g_on = true;
}  // namespace

void gp0_vertex_x_range(uint32_t opcode, int32_t* xmin, int32_t* xmax) {
  const uint32_t* buf = gpu_state.gp0_cmd_buf;
  const int32_t x1 = gpu_sext11(buf[1]);
  *xmin = *xmax = x1;
  if ((opcode & 0xE0u) != 0x20u) return;
  // Words from one vertex to the next: the position, plus one if shaded and one if textured.
  // Opcode 0x3C has both bits, so its X values sit in words 1, 4, 7 and 10.
  const uint32_t step = 1 + ((opcode >> 4) & 1u) + ((opcode >> 2) & 1u);
  const uint32_t n = (opcode & 0x08u) ? 4 : 3;
  for (uint32_t i = 1; i < n; ++i) {
    const int32_t x = gpu_sext11(buf[1 + i * step]);
    *xmin = std::min(*xmin, x);
    *xmax = std::max(*xmax, x);
  }
}

void gp0_census_record(uint32_t opcode) {
  if (!g_on) return;
  CensusEntry& e = g_ring.push();
  const uint32_t* buf = gpu_state.gp0_cmd_buf;
  int32_t xmin, xmax;
  gp0_vertex_x_range(opcode, &xmin, &xmax);
  e.frame = gpu_frame_number();
  e.src_addr = gpu_state.gp0_cmd_source_addr;
  e.cam_x = static_cast<int16_t>(bus_read16(0x1F800176u));
  e.cam_y = static_cast<int16_t>(bus_read16(0x1F800186u));
  e.x = static_cast<int16_t>(gpu_sext11(buf[1]));
  e.y = static_cast<int16_t>(gpu_sext11(buf[1] >> 16));
  e.xmin = static_cast<int16_t>(xmin);
  e.xmax = static_cast<int16_t>(xmax);
  e.base_x = static_cast<int16_t>(gpu_state.draw_area_left);
  e.opcode = static_cast<uint8_t>(opcode);
  e.tagged = ws_draw_is_tagged() ? 1 : 0;
}

const CensusEntry* gp0_census_ring() { return g_ring.total() != 0 ? g_ring.data() : nullptr; }

int ws_census_enable(int flag) {
  g_on = flag != 0;
  return g_on ? 1 : 0;
}

uint64_t ws_census_count() { return g_ring.total(); }

// Both frame limits are inclusive. An empty ring returns 0 before the path is looked at, so no
// output is opened; a null path, a failed open or a failed commit returns -1.
int64_t ws_census_write_csv(uint32_t first_frame, uint32_t last_frame, const char* path) {
  if (g_ring.total() == 0) return 0;
  AtomicStream out;
  if (!path || !atomic_stream_open(out, path)) return -1;
  std::FILE* f = out.file;
  std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f);
  int64_t rows = 0;
  for (uint64_t i = g_ring.oldest(); i < g_ring.total(); ++i) {
    const CensusEntry& e = g_ring.slot(i);
    if (e.frame < first_frame || e.frame > last_frame) continue;
    std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame, e.src_addr, e.cam_x, e.cam_y, e.x, e.y,
                 e.xmin, e.xmax, e.base_x, e.opcode, e.tagged);
    ++rows;
  }
  return atomic_stream_commit(out) ? rows : -1;
}
