// The DMA controller's save-state blob: 253 bytes, one field list for both directions. A load validates the
// whole blob into a scratch copy before touching the live controller.
#include "core/bus.h"
#include "core/dma/dma_internal.h"
#include "base/state_fields.h"

namespace {

template <class F> void mdec_fields(F& f, DmaMdecTransfer& t) {
  f.u8_max(t.active, 1);
  f.u8(t.phase);
  f.u32(t.words);
  f.u32(t.remaining);
  f.u32(t.cycles);
  f.u32(t.spare);
}

template <class F> bool fields(F& f, DmaController& d) {
  for (DmaChannelRegs& c : d.chan) {
    f.u32(c.madr);
    f.u32(c.bcr);
    f.u32(c.chcr);
  }
  f.u32(d.dpcr);
  f.u32(d.dicr);
  mdec_fields(f, d.mdec[0]);
  mdec_fields(f, d.mdec[1]);
  f.u8_max(d.cd.active, 1);
  f.u8(d.cd.second);
  f.u32(d.cd.total);
  f.u32(d.cd.remaining);
  f.u32(d.cd.progress);
  f.u32(d.cd.start);
  GpuListWalk& w = d.walk;
  f.u8_max(w.active, 1);
  f.u8_max(w.phase, 3);
  f.u8_max(w.accept, 1);
  f.u8_max(w.aborted, 1);
  f.u32(w.start);
  f.u32(w.current);
  f.u32(w.next);
  f.u32(w.count);
  f.u32(w.index);
  f.u32(w.wait);
  f.u32(w.nodes);
  f.u32(w.node_limit);
  f.u32(w.steps);
  f.u32(w.empty_packets);
  for (DmaTimedCompletion& t : d.timed) {
    f.u8_max(t.busy, 1);
    f.u32(t.words);
    f.u32(t.remaining);
  }
  return f.ok();
}

}  // namespace

uint32_t dma_state_size() { return DMA_STATE_SIZE; }

void dma_state_save(uint8_t* out) {
  if (!out) return;
  DmaController copy = dma_ctl;
  copy.dicr &= 0x7FFFFFFFu;
  copy.mdec[0].spare = 0;
  copy.mdec[1].spare = 0;
  StateWriter w(out, DMA_STATE_SIZE);
  fields(w, copy);
}

namespace {

// Reads the blob into `scratch` (a copy of the live controller) and checks every field that later indexes memory.
bool decode_checked(const uint8_t* blob, size_t size, DmaController& scratch) {
  if (!blob || size != DMA_STATE_SIZE) return false;
  scratch = dma_ctl;
  StateReader r(blob, size);
  fields(r, scratch);
  if (!r.finish()) return false;
  const GpuListWalk& w = scratch.walk;
  if (w.index > w.count) return false;
  // The CD transfer's start is used as a RAM offset when the transfer completes.
  return scratch.cd.start < bus_ram_size() && (scratch.cd.start & 3u) == 0;
}

}  // namespace

bool dma_state_valid(const uint8_t* blob, size_t size) {
  DmaController scratch;
  return decode_checked(blob, size, scratch);
}

bool dma_state_load(const uint8_t* blob, size_t size) {
  DmaController scratch;
  if (!decode_checked(blob, size, scratch)) return false;
  scratch.dicr &= 0x7FFFFFFFu;
  dma_ctl = scratch;
  if (dma_ctl.walk.active) dma_end_gpu_list_scan(dma_ctl.walk.start);
  return true;
}
