// Backdrop placement: backdrop x sites (guest halfword stores mapped from 4:3 screen space into the widened
// space), the automatic backdrop whose computed edges move outwards, and the ring of placements for diagnostics.
#pragma once

#include <cstdint>

#include "base/trace_ring.h"

struct WsBackdropEntry {
  uint32_t frame, pc;
  int32_t o, fin;
  uint32_t base, dl;
  int32_t k, wc, ext, cam, cnt;
};
using WsBackdropRing = TraceRing<WsBackdropEntry, 512>;
const WsBackdropRing& ws_backdrop_ring();
void ws_backdrop_ring_clear();
