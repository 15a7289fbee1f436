/*
 * Gathers, checks and restores the contents of a save state, one chunk per tag. Each row of
 * kStateChunks ties a tag to a take function, a length test, a content check and an apply
 * function; the writer follows the row order, and a loader finds its row through state_chunk_for.
 * A take either points straight at live memory or fills the caller's scratch buffer, so a payload
 * has to be stored before the next take runs. On the way back the length test comes before the
 * check and the check before the apply, because several checks and applies read or copy without
 * testing the length again.
 */
#include "savestate/state_chunks.h"

#include <cstring>

#include "base/state_fields.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/cycle_scale.h"
#include "core/dma.h"
#include "core/game_entry.h"
#include "core/icache.h"
#include "core/mod_ram.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gte/gte.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "savestate/container.h"
#include "spu/spu_ports.h"

namespace {

// Two bytes for each 16-bit pixel. The first factor is widened so that the product is computed in
// 64 bits, the type of the chunk lengths it is compared with.
constexpr uint64_t kVramBytes = uint64_t{kVramWidth} * kVramHeight * 2;
constexpr uint32_t kScratchpadBytes = 1024;

// ---- the CPU's two records, by field list ----

// Chunk 1: the 131 architectural words, then the GTE control words. LZCR travels as the GTE reads it (derived
// from LZCS), and a load takes what the record holds.
template <class F> bool cpu_fields(F& f, CpuContext& c) {
  // The order of these calls is the layout of the record. The same list runs for writing and for
  // reading, so moving, adding or dropping a line changes both directions together and makes
  // existing states unreadable or misread.
  for (uint32_t& w : c.gpr) f.u32(w);
  f.u32(c.pc);
  f.u32(c.hi);
  f.u32(c.lo);
  for (uint32_t& w : c.cop0) f.u32(w);
  // Stops at register 30, because register 31 is LZCR and gets its own handling below.
  for (int i = 0; i < 31; ++i) f.u32(c.gte_data[i]);
  uint32_t lzcr = 0;
  // When writing, the value is computed from register 30, so a stale gte_data[31] cannot get into
  // the record.
  if constexpr (!F::reading) lzcr = gte_lzcr(c.gte_data[30]);
  f.u32(lzcr);
  if constexpr (F::reading) c.gte_data[31] = lzcr;
  for (uint32_t& w : c.gte_ctrl) f.u32(w);
  return f.ok();
}

// Chunk 20's words that are not fields of the record: the two ready cycles, relative to the cycle counter.
struct TimingFrame {
  // The zeros are what the writer stores when a result is already available; a reader overwrites
  // them.
  uint32_t gte_ahead = 0, hilo_ahead = 0;
};

// Chunk 20: the timing tail. The three register numbers index the 33 load countdowns.
template <class F> bool cpu_timing_fields(F& f, CpuContext& c, TimingFrame& x) {
  f.u32(x.gte_ahead);
  f.u32(x.hilo_ahead);
  f.bytes(c.load_countdown, sizeof c.load_countdown);
  // With 33 countdowns the indices run from 0 to 0x20, so 0x20 is the largest number that still
  // lies inside the array.
  f.u8_max(c.tick_reg, 0x20);
  f.u8_max(c.last_load_reg, 0x20);
  f.u8_max(c.pending_load_reg, 0x20);
  f.u32(c.pending_load_countdown);
  return f.ok();
}

// The record a check reads into, so that it changes nothing of the live one.
CpuContext g_cpu_scratch;

// ---- how each chunk gets its payload ----

using Scratch = std::vector<uint8_t>;

bool give(const uint8_t* p, uint64_t n, const uint8_t** data, uint64_t* length) {
  *data = p;
  *length = n;
  // A null pointer is acceptable just for an empty payload. A null base with a nonzero size makes
  // the take fail, which ends the save.
  return p != nullptr || n == 0;
}

// A device blob: filled into `scratch` (at least one byte) by `fill`.
template <class Fill> bool blob(Scratch& scratch, uint64_t size, const uint8_t** data, uint64_t* length, Fill&& fill) {
  // Clearing the buffer matters as well as sizing it: a fill that leaves bytes alone stores zeros
  // there, not remains of the previous chunk. The extra byte for size 0 keeps data() from being
  // null.
  scratch.assign(size == 0 ? 1 : size, 0);
  if (!fill(scratch.data(), size)) return false;
  // Passes on the size that was asked for, so the padding byte of an empty blob is not stored.
  return give(scratch.data(), size, data, length);
}

bool take_cpu(const SaveStateSink*, CpuContext* ctx, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, CPU_RECORD_BYTES, d, n, [ctx](uint8_t* b, uint64_t size) {
    StateWriter w(b, size);
    // The size comparison ties the field list to CPU_RECORD_BYTES. If the two disagree the save
    // fails here, instead of storing a record whose length looks right but whose tail was never
    // filled.
    return cpu_fields(w, *ctx) && w.size == size;
  });
}
bool take_ram(const SaveStateSink*, CpuContext*, Scratch&, const uint8_t** d, uint64_t* n) {
  // No copy is made: the payload is the live RAM itself, so the guest must not run between this
  // call and the storing of the chunk.
  return give(bus_ram_base(), bus_ram_size(), d, n);
}
bool take_scratchpad(const SaveStateSink*, CpuContext*, Scratch&, const uint8_t** d, uint64_t* n) {
  return give(bus_scratchpad_base(), kScratchpadBytes, d, n);
}
bool take_mod_ram(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  // The comma expression runs the save and then yields true, so this kind of fill cannot fail. The
  // same form is used for most of the devices below.
  return blob(s, mod_ram_state_size(), d, n, [](uint8_t* b, uint64_t) { return mod_ram_state_save(b), true; });
}
bool take_irq(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, IRQ_STATE_SIZE, d, n, [](uint8_t* b, uint64_t) { return irq_state_save(b), true; });
}
bool take_timers(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, TIMERS_STATE_SIZE, d, n, [](uint8_t* b, uint64_t) { return timers_state_save(b), true; });
}
bool take_cycle(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  // Events the earlier chunks' devices queued are folded in first.
  timing_flush_pending();
  return blob(s, TIMING_STATE_SIZE, d, n, [](uint8_t* b, uint64_t) { return timing_state_save(b), true; });
}
bool take_gpu(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, gpu_state_size(), d, n, [](uint8_t* b, uint64_t) { return gpu_state_save(b), true; });
}
bool take_vram(const SaveStateSink* sink, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  // The sink is handed on because it decides the source of the pixels: either the shared mirror or
  // a full read into the scratch buffer. The length is the same in both cases.
  return give(savestate_vram_payload(sink, s), kVramBytes, d, n);
}
bool take_spu(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, spu_state_size(), d, n, [](uint8_t* b, uint64_t) { return spu_state_save(b), true; });
}
bool take_spu_ram(const SaveStateSink*, CpuContext*, Scratch&, const uint8_t** d, uint64_t* n) {
  return give(spu_ram_pointer(), spu_ram_size(), d, n);
}
bool take_cdrom(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, cdrom_state_size(), d, n, [](uint8_t* b, uint64_t) { return cdrom_state_save(b), true; });
}
bool take_dma(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, dma_state_size(), d, n, [](uint8_t* b, uint64_t) { return dma_state_save(b), true; });
}
bool take_sio(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, sio_state_size(), d, n, [](uint8_t* b, uint64_t) { return sio_state_save(b), true; });
}
bool take_mdec(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  // Unlike its neighbours, this one passes on the device's own result, so a failed MDEC save stops
  // the whole state.
  return blob(s, mdec_state_size(), d, n, [](uint8_t* b, uint64_t size) { return mdec_state_save(b, size); });
}
bool take_icache(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, ICACHE_STATE_SIZE, d, n, [](uint8_t* b, uint64_t) { return icache_state_save(b), true; });
}
bool take_code_dirty(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  // Room for the largest list, 4 bytes a word, plus one byte so that the buffer is never empty.
  // With 3 words that makes 13 bytes, of which 12 are offered to the device.
  s.assign(size_t{4} * code_dirty_word_count() + 1, 0);
  const uint32_t used = code_dirty_state_save(s.data(), static_cast<uint32_t>(s.size() - 1));
  // Stores just the bytes the device reports as used, so the length varies from state to state and
  // may be 0.
  return give(s.data(), used, d, n);
}
bool take_game_entry(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, 4, d, n, [](uint8_t* b, uint64_t) {
    // Bytes 1 to 3 keep the zeros that blob put there, and ok_game_entry insists on them.
    b[0] = game_entry_reached() ? 1 : 0;
    return true;
  });
}
bool take_cd_audio(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, spu_cd_audio_state_size(), d, n,
              [](uint8_t* b, uint64_t) { return spu_cd_audio_state_save(b), true; });
}
bool take_cpu_timing(const SaveStateSink*, CpuContext* ctx, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, CPU_TIMING_RECORD_BYTES, d, n, [ctx](uint8_t* b, uint64_t size) {
    const uint64_t now = cycle_clock.cycle;
    // Stores a distance instead of an absolute cycle. With the clock at 1000, a result ready at
    // 1050 is stored as 50, and one that was ready at 990 as 0, where a plain subtraction would
    // wrap round.
    auto ahead = [now](uint64_t ready) { return ready > now ? static_cast<uint32_t>(ready - now) : 0u; };
    TimingFrame x{ahead(ctx->gte_ready_cycle), ahead(ctx->hilo_ready_cycle)};
    StateWriter w(b, size);
    return cpu_timing_fields(w, *ctx, x) && w.size == size;
  });
}
bool take_cycle_scale(const SaveStateSink*, CpuContext*, Scratch& s, const uint8_t** d, uint64_t* n) {
  return blob(s, CYCLE_SCALE_STATE_SIZE, d, n, [](uint8_t* b, uint64_t) { return cycle_scale_state_save(b), true; });
}

// Without mod RAM the chunk is left out altogether, which agrees with len_mod_ram refusing a
// length of 0.
bool wanted_mod_ram() { return mod_ram_state_size() > 0; }
// A configured scale of 1 is not written, so such a state has no chunk for it.
bool wanted_cycle_scale() { return cycle_scale.configured != 1; }

// ---- the lengths a load accepts before anything is allocated ----

bool len_cpu(uint64_t n) { return n == CPU_RECORD_BYTES; }
// Compares with the RAM size in force now, so a state taken with another amount of main RAM is
// refused before apply_ram could copy past the end.
bool len_ram(uint64_t n) { return n == bus_ram_size(); }
bool len_scratchpad(uint64_t n) { return n == kScratchpadBytes; }
// A record of 8 bytes is accepted besides the current size. apply_irq hands over the actual
// length, which lets irq_state_load tell the two apart.
bool len_irq(uint64_t n) { return n == IRQ_STATE_SIZE || n == 8; }
bool len_timers(uint64_t n) { return n == TIMERS_STATE_SIZE; }
bool len_cycle(uint64_t n) { return n == TIMING_STATE_SIZE; }
bool len_gpu(uint64_t n) { return n == gpu_state_size(); }
bool len_vram(uint64_t n) { return n == kVramBytes; }
// The range test has to come before the cast: a length of 0x100000004 would otherwise be narrowed
// to 4 and judged as that.
bool len_spu(uint64_t n) { return n <= 0xFFFFFFFFu && spu_state_size_valid(static_cast<uint32_t>(n)) != 0; }
bool len_spu_ram(uint64_t n) { return n == spu_ram_size(); }
bool len_cdrom(uint64_t n) { return n == cdrom_state_size(); }
bool len_dma(uint64_t n) { return n == dma_state_size(); }
bool len_sio(uint64_t n) {
  // The size test takes a pointer too, but no payload exists at this stage. This byte stands in
  // for it, so no more than one byte may be read through the pointer.
  static const uint8_t probe = 0;
  return sio_state_size_ok(&probe, n);
}
// Zero passes, since take_code_dirty can produce an empty list. The upper limit is the same 4
// bytes a word that the take reserves.
bool len_code_dirty(uint64_t n) { return n % 4 == 0 && n <= 4ull * code_dirty_word_count(); }
// The size of this record is not fixed, so the limits here merely bound the allocation;
// mdec_state_valid judges the contents together with the length.
bool len_mdec(uint64_t n) { return n > 0 && n <= SAVESTATE_MAX_BYTES; }
bool len_icache(uint64_t n) { return n == ICACHE_STATE_SIZE; }
// Allows for both mod RAM areas at full capacity and 4096 bytes on top; the exact fit is left to
// mod_ram_state_valid.
bool len_mod_ram(uint64_t n) { return n > 0 && n <= MOD_RAM_EXP_CAPACITY + MOD_RAM_HIGH_CAPACITY + 4096; }
bool len_word(uint64_t n) { return n == 4; }
bool len_cycle_scale(uint64_t n) { return n == CYCLE_SCALE_STATE_SIZE; }
bool len_cpu_timing(uint64_t n) { return n == CPU_TIMING_RECORD_BYTES; }
// Four bytes, then 4 more for each frame held: 10 frames give 44 bytes, and an empty ring gives 4.
bool len_cd_audio(uint64_t n) { return n >= 4 && n % 4 == 0 && n <= 4 + 4ull * SPU_CD_RING_FRAMES; }

// ---- the whole checks ----

bool ok_any(const uint8_t*, uint64_t) { return true; }
bool ok_timers(const uint8_t* d, uint64_t n) { return timers_state_valid(d, static_cast<uint32_t>(n)); }
bool ok_gpu(const uint8_t* d, uint64_t n) { return gpu_state_valid(d, n); }
bool ok_spu(const uint8_t* d, uint64_t n) { return spu_state_valid(d, static_cast<uint32_t>(n)) != 0; }
bool ok_cdrom(const uint8_t* d, uint64_t n) { return cdrom_state_valid(d, static_cast<uint32_t>(n)); }
bool ok_dma(const uint8_t* d, uint64_t n) { return dma_state_valid(d, n); }
bool ok_sio(const uint8_t* d, uint64_t n) { return sio_state_valid(d, n); }
bool ok_mdec(const uint8_t* d, uint64_t n) { return mdec_state_valid(d, n); }
bool ok_mod_ram(const uint8_t* d, uint64_t n) { return mod_ram_state_valid(d, n); }
// Reads four bytes without looking at the length, which holds because len_word has already
// required exactly 4.
bool ok_game_entry(const uint8_t* d, uint64_t) { return d[0] <= 1 && d[1] == 0 && d[2] == 0 && d[3] == 0; }
bool ok_cpu_timing(const uint8_t* d, uint64_t n) {
  TimingFrame x;
  StateReader r(d, n);
  // Reads into the scratch record, so a register number out of range is found while the live
  // context is still untouched. The verdict is taken from finish() below.
  cpu_timing_fields(r, g_cpu_scratch, x);
  return r.finish();
}
bool ok_cd_audio(const uint8_t* d, uint64_t n) { return spu_cd_audio_state_valid(d, static_cast<uint32_t>(n)) != 0; }

// ---- the applies (the check passed) ----

bool apply_cpu(CpuContext* ctx, const uint8_t* d, uint64_t n) {
  // Every word of the record is a valid value, and the length was checked: the read cannot stop half-way.
  StateReader r(d, n);
  cpu_fields(r, *ctx);
  // Comes after the field list, so that it finds the loaded GTE registers in the context and not
  // the old ones.
  gte_after_state_load(ctx);
  return r.finish();
}
bool apply_ram(CpuContext*, const uint8_t* d, uint64_t n) {
  std::memcpy(bus_ram_base(), d, n);
  // The copy above writes straight into memory, so the change is announced here for the whole
  // range from 0 to n. Without it, what was noted about the old contents would stand for the new.
  kernel_bless_invalidate(0, static_cast<uint32_t>(n));
  return true;
}
bool apply_scratchpad(CpuContext*, const uint8_t* d, uint64_t n) {
  std::memcpy(bus_scratchpad_base(), d, n);
  return true;
}
// Here and in the one-line applies below, the device's own result decides whether the chunk counts
// as applied. Those that return a number are compared with 0.
bool apply_irq(CpuContext*, const uint8_t* d, uint64_t n) { return irq_state_load(d, static_cast<uint32_t>(n)); }
bool apply_timers(CpuContext*, const uint8_t* d, uint64_t n) { return timers_state_load(d, static_cast<uint32_t>(n)); }
bool apply_cycle(CpuContext*, const uint8_t* d, uint64_t n) { return timing_state_load(d, static_cast<uint32_t>(n)); }
bool apply_gpu(CpuContext*, const uint8_t* d, uint64_t n) { return gpu_state_load(d, n) != 0; }
bool apply_vram(CpuContext*, const uint8_t* d, uint64_t) {
  // A raw payload lies where the file put it: an odd offset (after an odd-sized chunk) is copied first.
  static std::vector<uint16_t> aligned;
  const uint16_t* pixels = reinterpret_cast<const uint16_t*>(d);
  if (reinterpret_cast<uintptr_t>(d) % alignof(uint16_t) != 0) {
    // The buffer is static: it is allocated at the first misaligned payload and kept for later
    // ones. A payload at address 0x1001, for instance, leaves a remainder of 1 and takes this
    // path.
    aligned.resize(size_t{kVramWidth} * kVramHeight);
    std::memcpy(aligned.data(), d, kVramBytes);
    pixels = aligned.data();
  }
  renderer_restore_rect(0, 0, kVramWidth, kVramHeight, pixels);
  // Goes after the restore because it clears the dirty rows while mirror and VRAM hold the same
  // pixels. In the other order, rows marked by the restore would stay marked and be copied again
  // at the next refresh.
  vram_mirror_after_load(pixels);
  return true;
}
bool apply_spu(CpuContext*, const uint8_t* d, uint64_t n) { return spu_state_load(d, static_cast<uint32_t>(n)) != 0; }
bool apply_spu_ram(CpuContext*, const uint8_t* d, uint64_t n) {
  // The copy is bounded by len_spu_ram, which accepts no length but the size of the SPU's memory.
  std::memcpy(spu_ram_pointer(), d, n);
  return true;
}
bool apply_cdrom(CpuContext*, const uint8_t* d, uint64_t n) { return cdrom_state_load(d, static_cast<uint32_t>(n)); }
bool apply_dma(CpuContext*, const uint8_t* d, uint64_t n) { return dma_state_load(d, n); }
bool apply_sio(CpuContext*, const uint8_t* d, uint64_t n) { return sio_state_load(d, n); }
bool apply_code_dirty(CpuContext*, const uint8_t* d, uint64_t n) {
  return code_dirty_state_load(d, static_cast<uint32_t>(n));
}
bool apply_mdec(CpuContext*, const uint8_t* d, uint64_t n) { return mdec_state_load(d, n); }
bool apply_icache(CpuContext*, const uint8_t* d, uint64_t n) { return icache_state_load(d, static_cast<uint32_t>(n)); }
bool apply_mod_ram(CpuContext*, const uint8_t* d, uint64_t n) { return mod_ram_state_load(d, n); }
bool apply_game_entry(CpuContext*, const uint8_t* d, uint64_t) {
  game_entry_set_reached(d[0] != 0);
  return true;
}
bool apply_cycle_scale(CpuContext*, const uint8_t* d, uint64_t n) {
  return cycle_scale_state_load(d, static_cast<uint32_t>(n));
}
bool apply_cpu_timing(CpuContext* ctx, const uint8_t* d, uint64_t n) {
  TimingFrame x;
  StateReader r(d, n);
  if (!cpu_timing_fields(r, *ctx, x) || !r.finish()) return false;
  // The distances are added to the clock as it stands at this moment, so whatever sets the clock
  // has to be applied earlier. A stored 50 with the clock at 7000 gives a ready cycle of 7050.
  const uint64_t now = cycle_clock.cycle;
  ctx->gte_ready_cycle = now + x.gte_ahead;
  ctx->hilo_ready_cycle = now + x.hilo_ahead;
  // Set last, so it is raised only when the complete record has been read and both ready cycles
  // are in place.
  timing_tail_restored = true;
  return true;
}
bool apply_cd_audio(CpuContext*, const uint8_t* d, uint64_t n) {
  return spu_cd_audio_state_load(d, static_cast<uint32_t>(n)) != 0;
}

constexpr ChunkStore P = ChunkStore::packed, R = ChunkStore::raw;

}  // namespace

// The columns follow the members of StateChunk: tag, storage, wanted, take, length test, check,
// apply. Row order is the order in a written state, and SS_CYCLE has to stay ahead of
// SS_CPU_TIMING: the flush in take_cycle then precedes the reading of the clock that the distances
// are measured from.
const StateChunk kStateChunks[kStateChunkCount] = {
    {SS_CPU, P, nullptr, take_cpu, len_cpu, ok_any, apply_cpu},
    {SS_RAM, P, nullptr, take_ram, len_ram, ok_any, apply_ram},
    {SS_SCRATCHPAD, P, nullptr, take_scratchpad, len_scratchpad, ok_any, apply_scratchpad},
    {SS_MOD_RAM, P, wanted_mod_ram, take_mod_ram, len_mod_ram, ok_mod_ram, apply_mod_ram},
    {SS_IRQ, R, nullptr, take_irq, len_irq, ok_any, apply_irq},
    {SS_TIMERS, R, nullptr, take_timers, len_timers, ok_timers, apply_timers},
    {SS_CYCLE, R, nullptr, take_cycle, len_cycle, ok_any, apply_cycle},
    {SS_GPU, P, nullptr, take_gpu, len_gpu, ok_gpu, apply_gpu},
    {SS_VRAM, P, nullptr, take_vram, len_vram, ok_any, apply_vram},
    {SS_SPU, P, nullptr, take_spu, len_spu, ok_spu, apply_spu},
    {SS_SPU_RAM, P, nullptr, take_spu_ram, len_spu_ram, ok_any, apply_spu_ram},
    {SS_CDROM, P, nullptr, take_cdrom, len_cdrom, ok_cdrom, apply_cdrom},
    {SS_DMA, P, nullptr, take_dma, len_dma, ok_dma, apply_dma},
    {SS_SIO, P, nullptr, take_sio, len_sio, ok_sio, apply_sio},
    {SS_MDEC, P, nullptr, take_mdec, len_mdec, ok_mdec, apply_mdec},
    {SS_ICACHE, P, nullptr, take_icache, len_icache, ok_any, apply_icache},
    {SS_CODE_DIRTY, P, nullptr, take_code_dirty, len_code_dirty, ok_any, apply_code_dirty},
    {SS_GAME_ENTRY, R, nullptr, take_game_entry, len_word, ok_game_entry, apply_game_entry},
    {SS_CD_AUDIO, P, nullptr, take_cd_audio, len_cd_audio, ok_cd_audio, apply_cd_audio},
    {SS_CPU_TIMING, R, nullptr, take_cpu_timing, len_cpu_timing, ok_cpu_timing, apply_cpu_timing},
    {SS_CYCLE_SCALE, R, wanted_cycle_scale, take_cycle_scale, len_cycle_scale, ok_any, apply_cycle_scale},
};
// Compares the two counts, so a new tag needs a row, a larger kStateChunkCount and a new
// SS_TAG_LAST together. It does not notice a tag that is entered twice; the lookup below would
// then return the first row.
static_assert(kStateChunkCount == SS_TAG_LAST, "one entry per tag");

const StateChunk* state_chunk_for(uint32_t tag) {
  for (const StateChunk& c : kStateChunks) {
    if (c.tag == tag) return &c;
  }
  return nullptr;
}

uint32_t state_chunk_count_now() {
  uint32_t n = 0;
  // The condition groups as (no wanted function, or wanted says yes) ? 1 : 0. It must match the
  // skip in write_table, because the header announces this number before any chunk is written.
  // With no mod RAM and a cycle scale of 1, it gives 21 - 2 = 19.
  for (const StateChunk& c : kStateChunks) n += !c.wanted || c.wanted() ? 1 : 0;
  return n;
}
