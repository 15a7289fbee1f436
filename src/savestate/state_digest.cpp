/*
 * Reduces parts of the emulated machine to CRC-32 values and folds some of those into combined
 * ones. A device's state is saved into a scratch buffer and hashed there, while RAM, VRAM, SPU RAM
 * and the scratchpad are hashed in place. Combined digests hash other digests, so the order in
 * which parts are fed belongs to the result. Values that include the SPU digest can be compared
 * between runs only if both used the same registers-only setting.
 */
#include "savestate/state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hash.h"
#include "cdrom/controller.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/dma.h"
#include "core/icache.h"
#include "core/irq.h"
#include "core/root_counters.h"
#include "core/timing.h"
#include "core/vblank.h"
#include "gpu/gpu_ports.h"
#include "input/sio_port.h"
#include "mdec/mdec.h"
#include "mods/mod_runtime.h"
#include "spu/spu_ports.h"

namespace {

// Scratch buffers that grow and are kept: the CD-ROM, GPU and controller-port digests have their own, the SPU,
// MDEC and DMA digests share one.
std::vector<uint8_t> g_cd_scratch, g_gpu_scratch, g_sio_scratch, g_shared_scratch;
// -1 means the environment has not been read yet; 0 and 1 are the cached answer.
int g_regs_only = -1;

// Feeds the word low byte first whatever the host's byte order: 0x11223344 goes in as 44 33 22 11.
// The running value is not inverted here; callers start at 0xFFFFFFFF and invert once at the end.
uint32_t crc_word(uint32_t crc, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return crc32_update(crc, b, 4);
}
uint32_t crc_words(const uint32_t* v, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = crc_word(c, v[i]);
  return ~c;
}

// The buffer never shrinks, so it may be longer than the blob: hash `size` bytes, not
// scratch.size(). The pointer holds only until the same scratch is filled or resized again.
template <class Fill> const uint8_t* blob(std::vector<uint8_t>& scratch, size_t size, Fill&& fill) {
  if (size == 0) return nullptr;
  if (scratch.size() < size) scratch.resize(size);
  fill(scratch.data(), size);
  return scratch.data();
}

// Returns a finished number, not a pointer, which is why several devices can share one scratch
// buffer. An empty blob gives 0.
uint32_t blob_crc(std::vector<uint8_t>& scratch, size_t size, void (*fill)(uint8_t*, size_t)) {
  const uint8_t* b = blob(scratch, size, fill);
  return b ? crc32(b, size) : 0;
}

bool regs_only() {
  if (g_regs_only < 0) {
    const char* v = std::getenv("PSX_RB_SPU_DIG_REGS_ONLY");
    g_regs_only = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (g_regs_only) {
      std::fprintf(stderr, "corvaline: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
      std::fflush(stderr);
    }
  }
  return g_regs_only == 1;
}

}  // namespace

void state_digest_reread_env() { g_regs_only = -1; }

void state_digest_core_set(const CpuContext* ctx, StateCoreDigests* out) {
  if (!out) return;
  *out = StateCoreDigests{};
  if (!ctx) return;
  uint32_t c = crc32_update(0xFFFFFFFFu, ctx->gpr, sizeof ctx->gpr);
  // In MIPS numbering, cop0 registers 12, 13 and 14 are status, cause and the exception return
  // address.
  for (uint32_t v : {ctx->pc, ctx->hi, ctx->lo, ctx->cop0[12], ctx->cop0[13], ctx->cop0[14]}) c = crc_word(c, v);
  c = crc32_update(c, ctx->gte_data, sizeof ctx->gte_data);
  out->cpu = ~crc32_update(c, ctx->gte_ctrl, sizeof ctx->gte_ctrl);

  const uint64_t cycle = cycle_clock.cycle;
  c = crc_word(crc_word(0xFFFFFFFFu, static_cast<uint32_t>(cycle)), static_cast<uint32_t>(cycle >> 32));
  for (uint32_t v : {irq_ctl.i_stat, irq_ctl.i_mask, vblank_frame_cycles()}) c = crc_word(c, v);
  out->clk = ~crc32_update(c, icache_tags, sizeof icache_tags);

  uint8_t timers[TIMERS_STATE_SIZE];
  timers_state_save(timers);
  out->tim = crc32(timers, sizeof timers);

  out->ram = bus_ram_base() ? crc32(bus_ram_base(), bus_ram_size()) : 0;
  uint32_t dirty[CODE_PAGE_WORDS];
  // The count is capped to the size of the local array; with no words at all crc_words returns 0.
  const uint32_t words = code_dirty_word_count() < CODE_PAGE_WORDS ? code_dirty_word_count() : CODE_PAGE_WORDS;
  for (uint32_t i = 0; i < words; ++i) dirty[i] = code_dirty_word(i);
  out->dirty = crc_words(dirty, words);
  const bool hook = title_profile_has_state_hook();
  out->hook = hook ? title_profile_call_state_hook() : 0;
  c = 0xFFFFFFFFu;
  for (uint32_t v : {out->cpu, out->clk, out->tim, out->ram, out->dirty}) c = crc_word(c, v);
  // Mixed in only when a hook exists, so a hook that returns 0 still gives another core value than
  // having no hook.
  if (hook) c = crc_word(c, out->hook);
  out->core = ~c;
}

uint32_t state_digest_core(const CpuContext* ctx) {
  StateCoreDigests d;
  state_digest_core_set(ctx, &d);
  return d.core;
}

uint32_t state_digest_av() {
  const size_t n = gpu_state_size();
  const uint8_t* b = blob(g_gpu_scratch, n, [](uint8_t* p, size_t) { gpu_state_save(p); });
  uint32_t c = 0xFFFFFFFFu;
  if (b) {
    // `b` points at this same buffer, so the zeroed bytes are what gets hashed and differences in
    // them never show. The size test keeps the offset from wrapping on a shorter blob.
    if (n > 11) std::memset(g_gpu_scratch.data() + n - 12, 0, 12);
    c = crc32_update(c, b, n);
  }
  if (const Vram* v = gpu_vram()) c = crc32_update(c, v->pixels, sizeof v->pixels);
  return ~c;
}

uint32_t state_digest_spu_blob() {
  return blob_crc(g_shared_scratch, spu_state_size(), [](uint8_t* p, size_t) { spu_state_save(p); });
}

uint32_t state_digest_spu() {
  const uint32_t s = state_digest_spu_blob();
  uint32_t c = crc_word(0xFFFFFFFFu, s);
  // The blob's CRC is already in `c`, so registers-only mode still notices a change in the blob.
  if (!regs_only() && spu_ram_pointer()) c = crc32_update(c, spu_ram_pointer(), spu_ram_size());
  return ~c;
}

uint32_t state_digest_mdec() {
  return blob_crc(g_shared_scratch, mdec_state_size(), [](uint8_t* p, size_t n) { mdec_state_save(p, n); });
}

uint32_t state_digest_aux() { return ~crc_word(crc_word(0xFFFFFFFFu, state_digest_spu()), state_digest_mdec()); }

uint32_t state_digest_cd() {
  return blob_crc(g_cd_scratch, cdrom_state_size(), [](uint8_t* p, size_t) { cdrom_state_save(p); });
}

uint32_t state_digest_spad() { return bus_scratchpad_base() ? crc32(bus_scratchpad_base(), 1024) : 0; }

uint32_t state_digest_dma() {
  return blob_crc(g_shared_scratch, dma_state_size(), [](uint8_t* p, size_t) { dma_state_save(p); });
}

uint32_t state_digest_sio_parts(uint32_t out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = 0;
  const size_t n = sio_state_size();
  const uint8_t* b = blob(g_sio_scratch, n, [](uint8_t* p, size_t) { sio_state_save(p); });
  uint32_t ends[5];
  sio_state_layout(ends);
  // ends[] holds cumulative end offsets. With n = 100 and ends {8, 40, 80, 96, 100} the parts are
  // 0-8, 8-40, 40-80, 80-96 and 96-100. Offsets out of order would make to - from wrap, so they
  // leave all five results at 0.
  if (!b || ends[4] != n || ends[0] > ends[1] || ends[1] > ends[2] || ends[2] > ends[3] || ends[3] > n) return 0;
  uint32_t from = 0;
  for (int i = 0; i < 5; ++i) {
    const uint32_t to = i < 4 ? ends[i] : static_cast<uint32_t>(n);
    out[i] = crc32(b + from, to - from);
    from = to;
  }
  return out[4];
}

uint32_t state_digest_sio() {
  const size_t n = sio_state_size();
  const uint8_t* b = blob(g_sio_scratch, n, [](uint8_t* p, size_t) { sio_state_save(p); });
  if (!b) return 0;
  uint32_t ends[5];
  sio_state_layout(ends);
  const bool layout = ends[4] == n && ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= ends[3] && ends[3] <= n;
  // Leaves the tail out when the layout is consistent (96 of 100 bytes for ends[3] = 96), so a
  // difference there shows only in state_digest_sio_parts. Otherwise the whole blob is hashed.
  return crc32(b, layout ? ends[3] : n);
}

uint32_t state_digest_devices() {
  const uint32_t v[5] = {state_digest_aux(), state_digest_cd(), state_digest_spad(), state_digest_dma(),
                         state_digest_sio()};
  return crc_words(v, 5);
}

uint32_t state_digest_core_cd(const CpuContext* ctx) {
  // Without this test the zero core digest would be hashed together with the CD one and give a
  // value that looks real.
  if (!ctx) return 0;
  const uint32_t v[2] = {state_digest_core(ctx), state_digest_cd()};
  return crc_words(v, 2);
}
