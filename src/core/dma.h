// The DMA controller: seven channels (0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 parallel port,
// 6 ordering-table clear) behind registers 0x1F801080-0x1F8010FF, their transfers and completions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bus.h"

struct DmaChannelRegs {
  uint32_t madr;
  uint32_t bcr;
  uint32_t chcr;
};

struct DmaMdecTransfer {
  uint8_t active;
  uint8_t phase;
  uint32_t words;
  uint32_t remaining;
  uint32_t cycles;
  uint32_t spare;
};

struct DmaCdTransfer {
  uint8_t active;
  uint8_t second;
  uint32_t total;
  uint32_t remaining;
  uint32_t progress;
  uint32_t start;
};

struct GpuListWalk {
  uint8_t active;
  uint8_t phase;  // 1 read header, 2 accept packet, 3 deliver payload
  uint8_t accept;
  uint8_t aborted;
  uint32_t start;
  uint32_t current;
  uint32_t next;
  uint32_t count;
  uint32_t index;
  uint32_t wait;
  uint32_t nodes;
  uint32_t node_limit;
  uint32_t steps;
  uint32_t empty_packets;
};

struct DmaTimedCompletion {
  uint8_t busy;
  uint32_t words;
  uint32_t remaining;
};

struct DmaController {
  DmaChannelRegs chan[7];
  uint32_t dpcr;
  uint32_t dicr;  // bit 31 is never stored
  uint32_t chan_start_pc[7];
  DmaMdecTransfer mdec[2];
  DmaCdTransfer cd;
  GpuListWalk walk;
  DmaTimedCompletion timed[7];
};
extern DmaController dma_ctl;

// True while one of the timed completions is in flight.
inline bool dma_timed_busy() {
  const DmaTimedCompletion* t = dma_ctl.timed;
  static_assert(sizeof dma_ctl.timed / sizeof dma_ctl.timed[0] == 7, "one timed completion per channel");
  return (t[0].busy | t[1].busy | t[2].busy | t[3].busy | t[4].busy | t[5].busy | t[6].busy) != 0;
}
// True while a transfer or a timed completion is in flight: with none, the next-service query answers "none" and
// an advance changes nothing.
inline bool dma_in_flight() {
  const DmaController& d = dma_ctl;
  return d.mdec[0].active || d.mdec[1].active || d.cd.active || d.walk.active || dma_timed_busy();
}

// The walk's way to memory and the GPU; null entries other than `read` are skipped.
struct GpuListPortOps {
  uint32_t (*translate)(uint32_t address, void* context);
  uint32_t (*read)(uint32_t address, void* context);
  void (*header)(uint32_t node, uint32_t header, void* context);
  bool (*accept)(uint32_t node, uint32_t words, void* context);
  void (*deliver)(uint32_t address, uint32_t word, void* context);
  void (*done)(bool aborted, void* context);
};
void gpu_list_advance(GpuListWalk* walk, uint32_t budget, const GpuListPortOps* ops, void* context);

uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value, uint32_t lane_mask);
void dma_write32(uint32_t address, uint32_t value);
void dma_reset();
uint32_t dma_dicr_value();
uint32_t dma_dpcr_value();
bool dma_gpu_list_active();
bool dma_cdrom_active();
uint32_t dma_next_service_cycles();
uint32_t dma_cycles_to_next_event(uint32_t i_mask);
uint32_t dma_cycles_to_next_irq(uint32_t i_mask);

void dma_channel_start(uint32_t channel);
void dma_channel_stop(uint32_t channel);
void dma_advance(uint32_t cycles);
// An advance with nothing in flight (dma_in_flight false): it moves nothing and leaves the store context as its
// empty store bracket would.
inline void dma_advance_idle() {
  bus_store_ctx.device_kind = -1;
  bus_store_ctx.device_addr = 0;
  bus_store_ctx.device_len = 0;
  bus_store_ctx.device_source_pc = 0;
}
// dma_advance for a catch-up short of the controller's next service, saying what it did: nothing (nothing in
// flight); an advance that leaves the next service where it stood (only an MDEC output transfer is in flight,
// and it waits for output or moves words short of its service); or an advance that may have moved it.
enum DmaQuietAdvance : uint8_t { DMA_ADVANCE_IDLE, DMA_ADVANCE_KEPT, DMA_ADVANCE_RAN };
DmaQuietAdvance dma_advance_quiet(uint32_t cycles);
// How many cycles from the devices' time dma_advance_quiet keeps answering "idle" or "kept" (0xFFFFFFFF: for
// as long as nothing else changes the controller; 0: its next advance may move the service). Only a transfer
// it answers "idle" for (nothing in flight) leaves every channel's address and count where they stand.
uint32_t dma_quiet_span();
void dma_complete(uint32_t channel);
bool dma_deliver_cd_block(uint32_t address, const uint32_t* words, uint32_t length, int32_t lba);

// Save-state chunk 12: exactly 253 bytes. A load validates the whole blob before changing anything.
constexpr uint32_t DMA_STATE_SIZE = 253;
uint32_t dma_state_size();
void dma_state_save(uint8_t* out);
bool dma_state_load(const uint8_t* blob, size_t size);
// The whole check of dma_state_load without changing the controller.
bool dma_state_valid(const uint8_t* blob, size_t size);

struct DmaTraceRecord {
  uint64_t seq;
  uint32_t frame, kind, ch, words;
  uint32_t reg, value, lane;
  uint32_t madr, bcr, chcr, dpcr, dicr_before, dicr_after, i_stat_before, i_stat_after, func, pc, spare;
};
constexpr size_t DMA_TRACE_SLOTS = 16384;
uint64_t dma_trace_ring(const DmaTraceRecord** out);
void dma_trace_reset();

struct DmaListStats {
  uint64_t starts, starts_dropped, completes, cancels;
  uint32_t nodes_last, nodes_max, words_last, words_max;
  uint64_t cycles_last, cycles_max;
  uint64_t reads_total, reads_in_walk;
  uint32_t polls;
  uint64_t walk_start_cycle;
};
struct DmaHoldTotals {
  uint64_t count, held_cycles, host_us, words, steps, exc_count, exc_held_cycles, exc_host_us;
};
struct DmaStats {
  DmaListStats list;
  DmaHoldTotals hold;
};
void dma_stats(DmaStats* out);
extern DmaStats dma_stats_state;
// Channel `n`'s control word as a register read returns it (channel 2's reads are counted for the list
// statistics); inline for a polled read.
inline uint32_t dma_chcr_read(uint32_t n) {
  if (n == 2) {
    DmaListStats& l = dma_stats_state.list;
    ++l.reads_total;
    if (dma_ctl.walk.active) {
      ++l.reads_in_walk;
      ++l.polls;
    }
  }
  return dma_ctl.chan[n].chcr;
}

// Read view of the registers and what each channel has in flight.
struct DmaChannelReport {
  uint32_t madr, bcr, chcr;
  bool active;
  uint32_t remaining_words;
  uint32_t cycles_accum;
};
struct DmaStateReport {
  uint32_t dpcr, dicr;
  DmaChannelReport chan[7];
};
void dma_state_report(DmaStateReport* out);

struct DmaListCancel {
  uint32_t pc, chcr, nodes, words, cycles, polls;
};
struct DmaStateSnapshot {
  DmaListStats list;
  uint32_t initiator_pc;
  bool walk_active;
  DmaListCancel cancels[8];
  uint64_t cancel_ring_count;
};
void dma_state_snapshot(DmaStateSnapshot* out);

uint32_t dma_cd_read_log_count();
uint32_t dma_cd_read_log_entry(uint32_t index, int32_t* lba, uint32_t* dest, uint32_t* size);
