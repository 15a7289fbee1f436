// Diagnostic records of the GPU core: the CPU-to-VRAM upload history (the first 128 transfers of a run), the
// VRAM-to-CPU readback ring, the shaded-quad capture and the command counters.
#include "base/trace_ring.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "gpu/core/gpu_state.h"
#include "gpu/gpu_diag.h"

// Keeps in-memory records that the running GPU fills and diagnostic readers copy out. An open call
// stamps a new upload or readback entry and marks it as current; the word calls that follow add to
// that entry. The upload table stops taking entries when full, while the readback ring goes on and
// its readers count from the oldest held entry. Quads are recorded only after
// gpu_capture_quads_start and until gpu_capture_quads_take.
Gp0Stats gp0_stats{};

namespace {

constexpr uint32_t kUploadCap = 128;
constexpr uint32_t kQuadCap = 32;

UploadHistoryEntry g_uploads[kUploadCap];
uint32_t g_upload_count = 0;
int32_t g_upload_open = -1;

TraceRing<ReadbackHistoryEntry, 256> g_readbacks;
int32_t g_readback_open = -1;  // slot of the transfer being read, -1 when none

CapturedQuad g_quads[kQuadCap];
uint32_t g_quad_count = 0;
bool g_quad_armed = false;

// Both histories stamp a transfer the same way: its rectangle, the guest function and the frame.
template <typename Entry>
void stamp_transfer(Entry& e, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  // Clears the whole entry first, because a reused slot would otherwise keep the words and count
  // of an earlier transfer.
  e = Entry{};
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  e.pc = current_function;
  e.frame = gpu_frame_number();
}

// Keeps the first four words of a transfer and counts them all.
void keep_word(uint32_t (&words)[4], uint32_t& count, uint32_t word) {
  // After 100 words the array still holds words 0 to 3 while count is 100, so readers must not use
  // count as an index limit.
  if (count < 4) words[count] = word;
  ++count;
}

// The i-th held readback, oldest first.
ReadbackHistoryEntry& readback(uint32_t i) { return g_readbacks.slot(g_readbacks.oldest() + i); }

}  // namespace

void gpu_upload_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  // Closed before the capacity test, so that the words of a transfer that finds the table full are
  // not added to the last entry.
  g_upload_open = -1;
  if (g_upload_count >= kUploadCap) return;
  UploadHistoryEntry& e = g_uploads[g_upload_count];
  stamp_transfer(e, x, y, w, h);
  if (const CpuContext* c = dbg_cpu_context) {
    e.sp = c->gpr[29];
    e.ra = c->gpr[31];
    e.s1 = c->gpr[17];
    e.s2 = c->gpr[18];
    e.a0 = c->gpr[4];
    e.a1 = c->gpr[5];
    // Ten words upward from the stack pointer, each only while it lies inside guest RAM.
    const uint32_t ram = bus_ram_size();
    for (uint32_t i = 0; i < 10; ++i) {
      const uint32_t a = e.sp + 4 * i;
      // The mask drops the segment bits of the address. With 0x200000 bytes of RAM and sp at
      // 0x801FFFF8, two words are read and the loop stops at 0x80200000; the rest of stack keeps
      // its cleared value.
      if ((a & 0x1FFFFFFFu) + 4 > ram) break;
      e.stack[i] = bus_read32(a);
    }
  }
  g_upload_open = static_cast<int32_t>(g_upload_count++);
}

void gpu_upload_history_word(uint32_t word) {
  // An upload entry has no closing call and stays current until the next open or reset.
  if (g_upload_open < 0) return;
  UploadHistoryEntry& e = g_uploads[g_upload_open];
  keep_word(e.words, e.words_received, word);
}

void gpu_readback_history_open(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  // Taken before push, while head still names the slot that push is about to fill.
  const uint32_t slot = g_readbacks.head();
  ReadbackHistoryEntry& e = g_readbacks.push();
  stamp_transfer(e, x, y, w, h);
  if (const CpuContext* c = dbg_cpu_context) {
    e.sp = c->gpr[29];
    e.r17 = c->gpr[17];
  }
  g_readback_open = static_cast<int32_t>(slot);
}

void gpu_readback_history_word(uint32_t word, bool ended) {
  if (g_readback_open < 0) return;
  ReadbackHistoryEntry& e = g_readbacks.slot(static_cast<uint32_t>(g_readback_open));
  keep_word(e.words, e.words_read, word);
  // The closing word is recorded first; later words are ignored until the next open.
  if (ended) g_readback_open = -1;
}

// Resets only the two transfer histories; captured quads and command counters stay. Old upload
// entries need no clearing, since stamp_transfer does it on reuse.
void gpu_histories_reset() {
  g_upload_count = 0;
  g_upload_open = -1;
  g_readbacks.reset();
  g_readback_open = -1;
}

uint64_t gpu_gp0_write_count() { return gpu_extra.gp0_writes; }

void gpu_gp0_class_counts(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  if (nop) *nop = gp0_stats.gp0_nop;
  if (fill) *fill = gp0_stats.gp0_fill;
  if (draw) *draw = gp0_stats.gp0_draw;
  if (env) *env = gp0_stats.gp0_env;
  if (copy) *copy = gp0_stats.gp0_copy;
}

uint32_t gpu_opcode_count(uint32_t opcode) { return gp0_stats.opcode[opcode & 0xFFu]; }

uint32_t gpu_upload_history_count() { return g_upload_count; }

int gpu_upload_history_entry(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* word0,
                             uint32_t* word1, uint32_t* words_received) {
  // An index past the end returns 0 and leaves the outputs untouched; a null output pointer is
  // skipped.
  if (i >= g_upload_count) return 0;
  const UploadHistoryEntry& e = g_uploads[i];
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (w) *w = e.w;
  if (h) *h = e.h;
  if (word0) *word0 = e.words[0];
  if (word1) *word1 = e.words[1];
  if (words_received) *words_received = e.words_received;
  return 1;
}

int gpu_upload_history_stack(uint32_t i, uint32_t* pc, uint32_t* sp, uint32_t* ra, uint32_t* ctx_lo,
                             uint32_t stack[10]) {
  if (i >= g_upload_count) return 0;
  const UploadHistoryEntry& e = g_uploads[i];
  if (pc) *pc = e.pc;
  if (sp) *sp = e.sp;
  if (ra) *ra = e.ra;
  if (ctx_lo) *ctx_lo = e.s1;
  if (stack) {
    for (int k = 0; k < 10; ++k) stack[k] = e.stack[k];
  }
  return 1;
}

int gpu_upload_history_regs(uint32_t i, uint32_t* ctx1, uint32_t* ctx2, uint32_t* ctx3, uint32_t* frame) {
  if (i >= g_upload_count) return 0;
  const UploadHistoryEntry& e = g_uploads[i];
  if (ctx1) *ctx1 = e.s2;
  if (ctx2) *ctx2 = e.a0;
  if (ctx3) *ctx3 = e.a1;
  if (frame) *frame = e.frame;
  return 1;
}

uint64_t gpu_readback_history_total() { return g_readbacks.total(); }
uint32_t gpu_readback_history_count() { return static_cast<uint32_t>(g_readbacks.held()); }

int gpu_readback_history_entry(uint32_t i, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* pc,
                               uint32_t* sp, uint32_t* r17, uint32_t* word0, uint32_t* word1,
                               uint32_t* words_read) {
  if (i >= gpu_readback_history_count()) return 0;
  // Index 0 is the oldest held entry, so the same index can name a different transfer once the
  // ring has wrapped.
  const ReadbackHistoryEntry& e = readback(i);
  if (x) *x = e.x;
  if (y) *y = e.y;
  if (w) *w = e.w;
  if (h) *h = e.h;
  if (pc) *pc = e.pc;
  if (sp) *sp = e.sp;
  if (r17) *r17 = e.r17;
  if (word0) *word0 = e.words[0];
  if (word1) *word1 = e.words[1];
  if (words_read) *words_read = e.words_read;
  return 1;
}

// Returns the frame stamp of the entry; 0 also comes back for an index past the end.
uint32_t gpu_readback_history_reads(uint32_t i) {
  if (i >= gpu_readback_history_count()) return 0;
  return readback(i).frame;
}

void gpu_capture_quads_start() {
  g_quad_armed = true;
  g_quad_count = 0;
}

// Hands out the internal array, not a copy: the contents stay until a later capture overwrites
// them from slot 0.
uint32_t gpu_capture_quads_take(const CapturedQuad** quads) {
  g_quad_armed = false;
  if (quads) *quads = g_quads;
  return g_quad_count;
}

void gpu_capture_quad(const int32_t xs[4], const int32_t ys[4], const uint32_t colours[4]) {
  if (!g_quad_armed || g_quad_count >= kQuadCap) return;
  CapturedQuad& q = g_quads[g_quad_count++];
  for (int i = 0; i < 4; ++i) {
    q.xs[i] = xs[i];
    q.ys[i] = ys[i];
    q.colours[i] = colours[i];
  }
}

void gpu_gp0_ring_reset() {}
uint64_t gpu_gp0_ring_total() { return 0; }
uint32_t gpu_gp0_ring_capacity() { return 0; }
uint32_t gpu_gp0_ring_frame() { return 0; }
uint32_t gpu_gp0_ring_max_words() { return 12; }
void gpu_gp0_ring_frames(uint32_t* oldest, uint32_t* newest) {
  if (oldest) *oldest = 0;
  if (newest) *newest = 0;
}
