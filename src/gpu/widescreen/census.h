// The primitive census: one record per drawing command while the census is on, in a ring of 2,097,152
// entries.
#pragma once

#include <cstdint>

struct CensusEntry {
  uint32_t frame;
  uint32_t src_addr;
  int16_t cam_x, cam_y;
  int16_t x, y;
  int16_t xmin, xmax;
  int16_t base_x;
  uint8_t opcode;
  uint8_t tagged;
};

constexpr uint64_t CENSUS_RING_ENTRIES = 0x200000;

void gp0_census_record(uint32_t opcode);
// The ring's slots (null before the first record).
const CensusEntry* gp0_census_ring();
// xmin and xmax of the current command's vertices (11-bit X).
void gp0_vertex_x_range(uint32_t opcode, int32_t* xmin, int32_t* xmax);
