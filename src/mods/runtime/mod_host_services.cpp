// Guest calls, guest RAM blocks, CD blocks, SPU banks and uploads, VRAM uploads for plugin code.
#include "mods/runtime/mod_host_services.h"

#include <cstring>

#include "base/le_bytes.h"
#include "core/bios_backend_dispatch.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "gpu/gpu_ports.h"
#include "mods/mod_memory.h"
#include "mods/mod_runtime.h"
#include "spu/spu_ports.h"

namespace {

// The timing tail of the context: HI/LO and GTE ready cycles, interlock countdowns and the pending load.
struct TimingFields {
  // These cycle fields live in the CPU context, so mod_guest_call_timed has to put them back
  // itself alongside the scheduler snapshot.
  uint64_t hilo_ready_cycle;
  uint64_t gte_ready_cycle;
  uint8_t load_countdown[33];
  uint8_t tick_reg;
  uint8_t last_load_reg;
  uint8_t pending_load_reg;
  uint32_t pending_load_countdown;
};

TimingFields timing_fields_of(const CpuContext& c) {
  TimingFields t{c.hilo_ready_cycle, c.gte_ready_cycle, {}, c.tick_reg, c.last_load_reg, c.pending_load_reg,
                 c.pending_load_countdown};
  // An array member cannot be initialised from another array, so it starts empty above and is
  // copied here.
  std::memcpy(t.load_countdown, c.load_countdown, sizeof t.load_countdown);
  return t;
}

void timing_fields_restore(CpuContext& c, const TimingFields& t) {
  c.hilo_ready_cycle = t.hilo_ready_cycle;
  c.gte_ready_cycle = t.gte_ready_cycle;
  std::memcpy(c.load_countdown, t.load_countdown, sizeof t.load_countdown);
  c.tick_reg = t.tick_reg;
  c.last_load_reg = t.last_load_reg;
  c.pending_load_reg = t.pending_load_reg;
  c.pending_load_countdown = t.pending_load_countdown;
}

// A guest range [address, address + length) that lies in RAM as it is mapped now.
bool ram_range(uint32_t address, uint32_t length) {
  const uint32_t ram = bus_ram_size();
  const uint32_t phys = address & 0x1FFFFFFFu;
  // The first test keeps `ram - phys` from wrapping, and comparing with the room left avoids
  // overflow in address + length. With 2 MiB of RAM, 0x801FFFF0 leaves 0x10 bytes: length 0x10
  // passes, 0x11 fails.
  return phys < ram && address < 0xC0000000u && length <= ram - phys;
}

}  // namespace

uint32_t mod_guest_call(CpuContext* ctx, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                        uint32_t a2, uint32_t a3) {
  if (ctx == nullptr || mod_writes_refused()) return 0;
  // Saved in a local, so a guest call made from within another one keeps its own copy.
  uint32_t gpr[32];
  std::memcpy(gpr, ctx->gpr, sizeof gpr);
  const uint32_t pc = ctx->pc, hi = ctx->hi, lo = ctx->lo;
  // Registers 4 to 7 carry the first four arguments and 31 the return address, which is also where
  // the dispatch below stops.
  ctx->gpr[4] = a0;
  ctx->gpr[5] = a1;
  ctx->gpr[6] = a2;
  ctx->gpr[7] = a3;
  ctx->gpr[31] = return_address;
  host_call_enter();
  bios_backend_dispatch_until(ctx, function, return_address);
  // Taken before the restore, which overwrites register 2.
  const uint32_t result = ctx->gpr[2];
  std::memcpy(ctx->gpr, gpr, sizeof gpr);
  ctx->pc = pc;
  ctx->hi = hi;
  ctx->lo = lo;
  // Pairs with host_call_enter; an early return added between the two would leave them unbalanced.
  host_call_leave();
  return result;
}

uint32_t mod_guest_call_timed(CpuContext* ctx, uint32_t function, uint32_t return_address, uint32_t a0,
                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, bool* exhausted,
                              uint64_t* cycles_used) {
  bool out_exhausted = false;
  uint64_t out_cycles = 0;
  uint32_t result = 0;
  if (ctx != nullptr && !mod_writes_refused()) {
    const TimingFields saved = timing_fields_of(*ctx);
    SchedulerSnapshot snapshot{};
    const bool counted = timing_count_begin(&snapshot, budget);
    if (!mod_writes_refused()) result = mod_guest_call(ctx, function, return_address, a0, a1, a2, a3);
    // If counting could not start, the call has still run, but reports 0 cycles and not exhausted.
    if (counted) {
      // Read before timing_count_end closes the count.
      out_cycles = timing_count_elapsed();
      if (timing_count_end(&snapshot)) {
        timing_fields_restore(*ctx, saved);
      } else {
        out_exhausted = true;
      }
    }
  }
  // Written on every path, so a refused call also leaves false and 0 here rather than old values.
  if (exhausted != nullptr) *exhausted = out_exhausted;
  if (cycles_used != nullptr) *cycles_used = out_cycles;
  return result;
}

uint32_t mod_guest_call_budget(CpuContext* ctx, uint32_t function, uint32_t return_address, uint32_t a0,
                               uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, bool* exhausted) {
  return mod_guest_call_timed(ctx, function, return_address, a0, a1, a2, a3, budget, exhausted, nullptr);
}

// A null source is accepted only for length 0, and even then the address must lie in RAM.
bool mod_ram_write_block(uint32_t address, const uint8_t* bytes, uint32_t length) {
  if (mod_writes_refused() || (bytes == nullptr && length != 0) || !ram_range(address, length)) return false;
  uint32_t at = address, left = length;
  const uint8_t* from = bytes;
  // Seven bytes at 0x80010002 go out as two bytes, one word at 0x80010004 and one last byte at
  // 0x80010008.
  for (; left > 0 && (at & 3u) != 0; --left) bus_host_write8(at++, *from++);
  for (; left >= 4; left -= 4, at += 4, from += 4) {
    bus_host_write32(at, le32(from));
  }
  for (; left > 0; --left) bus_host_write8(at++, *from++);
  return true;
}

bool mod_deliver_cd_block(uint32_t address, const uint32_t* words, uint32_t length, int32_t lba) {
  return !mod_writes_refused() && dma_deliver_cd_block(address, words, length, lba);
}

int mod_spu_register_bank(int32_t bank, const void* bytes, uint32_t length) {
  return mod_writes_refused() ? 0 : spu_register_sample_bank(bank, bytes, length);
}
int mod_spu_set_voice_bank(int32_t voice, int32_t bank) {
  return mod_writes_refused() ? 0 : spu_set_voice_bank(voice, bank);
}
int mod_spu_play_bank(int32_t voice, int32_t bank, const SpuBankVoiceParams* params, int32_t mode) {
  return mod_writes_refused() ? 0 : spu_voice_play_bank(voice, bank, params, mode);
}
int mod_spu_stop_banks(uint32_t voice_mask) {
  if (mod_writes_refused()) return 1;
  // One bit per voice; the sound processor has 24.
  spu_voice_stop_banks(voice_mask & 0xFFFFFFu);
  return 0;
}
int mod_spu_set_volume(int32_t voice, int16_t left, int16_t right) {
  return mod_writes_refused() ? 0 : spu_voice_set_volume_override(voice, left, right);
}
// Only reads state, so it works in own-view mode too.
uint32_t mod_spu_active_banks() { return spu_voice_bank_active_mask(); }

// The SPU address must be a multiple of 8 below 512 KiB, and the guest address and count multiples
// of 4. Everything is checked before the first register write, so a refused upload changes
// nothing.
bool mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t count, bool end_transfer) {
  if (mod_writes_refused() || (guest_address & 3u) != 0 || (spu_address & 7u) != 0 || spu_address > 0x7FFFFu ||
      (count & 3u) != 0 || count > 0x80000u || !ram_range(guest_address, count)) {
    return false;
  }
  // The register counts in units of 8 bytes: address 0x1010 is written as 0x202.
  spu_write_register(0x1F801DA6u, spu_address / 8);
  // Bits 4 and 5 select the transfer mode. They are cleared here, and the next line sets mode 2,
  // DMA write, for the words that follow.
  const uint32_t control = spu_control_register() & 0xFFCFu;
  spu_write_register(0x1F801DAAu, control | 0x20u);
  for (uint32_t i = 0; i < count; i += 4) spu_dma_write_word(mod_read32(guest_address + i));
  // Mode 0 stops the transfer; without `end_transfer` the mode stays at DMA write.
  if (end_transfer) spu_write_register(0x1F801DAAu, control);
  return true;
}

bool mod_gpu_upload(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t guest_address) {
  if (mod_writes_refused() || (guest_address & 3u) != 0 || guest_address > 0xBFFFFFFFu || x >= 1024 ||
      width < 1 || width > 1024 || y >= 512 || height < 1 || height > 512) {
    return false;
  }
  const uint32_t phys = guest_address & 0x1FFFFFFCu;
  const uint32_t ram = bus_ram_size();
  // Two 16-bit pixels fit in a word, rounded up: a 3 x 3 image has 9 pixels and takes 5 words.
  const uint32_t words = (width * height + 1) / 2;
  // Dividing the room left, rather than multiplying the word count, keeps the comparison free of
  // overflow.
  if (phys >= ram || words > (ram - phys) / 4) return false;
  gpu_set_gp0_source(guest_address);
  // DMA direction off, then a cache clear, then the command that copies from the CPU to VRAM.
  gpu_gp1_write(0x04000000u);
  gpu_gp0_write(0x01000000u);
  gpu_gp0_write(0xA0000000u);
  gpu_gp0_write(x | y << 16);
  // Height in the upper half, width in the lower: 256 x 240 gives 0x00F00100.
  gpu_gp0_write(width + (height << 16));
  // The GPU now takes exactly this many words as pixels; with fewer, it would swallow the commands
  // that follow as image data.
  for (uint32_t i = 0; i < words; ++i) {
    gpu_set_gp0_source(guest_address + 4 * i);
    gpu_gp0_write(mod_read32(guest_address + 4 * i));
  }
  // Above 30 pixels the DMA direction is left at 2, CPU to GP0; smaller images leave it off.
  if (width * height > 30) gpu_gp1_write(0x04000002u);
  return true;
}
