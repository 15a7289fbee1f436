// The overlay form: discovery from a region's dispatch entries, the emitter in its C form, the preamble that
// maps what the emitter calls onto the overlay host table, the exports and the manifest.
#include "overlay_unit.h"

#include <regex>

#include "base/hash.h"
#include "discovery.h"
#include "emit_function.h"
#include "emit_util.h"

namespace {

// What the emitter's general form calls, over the host table. The library's cycles gather in `batch`; the
// table's flush charges them (the runtime also calls overlay_flush_cycles before it reads the clock). A block
// end flushes and checks for interrupts at the address that runs next; the waits of HI/LO and the GTE read
// the clock, so the batch is charged first. A call runs the callee as a nested guest call (slot 0) and goes on
// at the return address unless the guest unwinds.
constexpr const char* kPreamble =
    "/* Native code of one overlay region, written by corvaline_translate. */\n"
    "#include <stdbool.h>\n"
    "#include <stdint.h>\n\n"
    "#include \"guest/overlay_abi.h\"\n\n"
    R"(#define EXPORT __attribute__((visibility("default")))
#define SLOT(type, n) ((type)host->slot[n])

static const OverlayHostTable* host;
static const OVERLAY_ABI_BOOL hooks_absent = 0;
static const OVERLAY_ABI_BOOL* hooks_active = &hooks_absent; /* the precision hooks' switch */
static uint32_t batch;
static uint32_t current_function;

EXPORT uint32_t overlay_abi(void) { return OVERLAY_ABI_TAG; }
EXPORT int overlay_init(const OverlayHostTable* table) {
  host = table;
  if (table->slot[OVERLAY_SLOT_PGXP_HOOKS] != 0) {
    hooks_active = ((const PgxpHookTable*)table->slot[OVERLAY_SLOT_PGXP_HOOKS])->active;
  }
  return 0;
}
static void charge_batch(void) {
  const uint32_t n = batch;
  batch = 0;
  SLOT(OverlayFlushCyclesFn, OVERLAY_SLOT_FLUSH_CYCLES)(n);
}
EXPORT void overlay_flush_cycles(void) {
  if (batch != 0) charge_batch();
}

#define last_store_pc (*SLOT(uint32_t*, OVERLAY_SLOT_LAST_STORE_PC))
#define pgxp_hooks SLOT(const PgxpHookTable*, OVERLAY_SLOT_PGXP_HOOKS)
/* Overlay code keeps one mode, read again wherever host code may have run: the precision hooks, while they
   record. */
#define gen_modes(ctx) (*hooks_active ? 2u : 0u)
#define gen_fast_on(md) 0
#define gen_hooks_on(md) (((md) & 2u) != 0)
#define gen_keeps_fast(md, address) 0
#define gen_modes_after_load(ctx, address, md) gen_modes(ctx)
#define gen_enter() ((void)0)
#define gen_leave() ((void)0)
#define gen_count_fast(nf) ((void)(nf))
#define gen_ram_store(md, address, pc) 0
#define gen_ram_put(address, value, pc) ((void)0)
#define gen_pgxp_load_hook(...) pgxp_hooks->load(__VA_ARGS__)
#define gen_pgxp_store_hook(...) pgxp_hooks->store(__VA_ARGS__)
#define gen_pgxp_alu_hook(...) pgxp_hooks->alu(__VA_ARGS__)
#define gen_pgxp_muldiv_hook(...) pgxp_hooks->muldiv(__VA_ARGS__)
#define gen_pgxp_cop2_hook(...) pgxp_hooks->cop2(__VA_ARGS__)

/* Tick, clear the countdowns of the instruction's registers, commit the pending load. */
static inline void gen_step_rest(CpuContext* ctx, uint32_t mask) {
  uint8_t* e = &ctx->load_countdown[ctx->tick_reg];
  uint32_t r;
  uint8_t p;
  if (*e != 0) {
    *e = (uint8_t)(*e - 1);
  } else {
    batch += 1;
  }
  for (r = 1; r < 32; ++r) {
    if (((mask >> r) & 1u) != 0) ctx->load_countdown[r] = 0;
  }
  p = ctx->pending_load_reg;
  ctx->load_countdown[p] = (uint8_t)ctx->pending_load_countdown;
  ctx->last_load_reg = p;
  ctx->tick_reg = (uint8_t)(ctx->tick_reg | (p & 31));
  ctx->pending_load_reg = 32;
}
static inline void gen_icache_fetch(CpuContext* ctx, uint32_t address) {
  SLOT(OverlayFetchFn, OVERLAY_SLOT_ICACHE_FETCH)(ctx, address);
}
static inline void gen_line_step(CpuContext* ctx, uint32_t address, uint32_t mask) {
  gen_icache_fetch(ctx, address);
  gen_step_rest(ctx, mask);
}
static inline uint32_t gen_load32_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return SLOT(OverlayReadDelayedFn, OVERLAY_SLOT_READ32)(ctx, address, dest, mask);
}
static inline uint32_t gen_load16_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return SLOT(OverlayReadDelayedFn, OVERLAY_SLOT_READ16)(ctx, address, dest, mask);
}
static inline uint32_t bus_read8_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return SLOT(OverlayReadDelayedFn, OVERLAY_SLOT_READ8)(ctx, address, dest, mask);
}
static inline uint32_t bus_read32_cop2(CpuContext* ctx, uint32_t address) {
  return SLOT(OverlayReadCop2Fn, OVERLAY_SLOT_READ32_COP2)(ctx, address);
}
static inline uint32_t gen_sw_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  ctx->write32(address, value);
  return gen_modes(ctx);
}
static inline uint32_t gen_sh_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  ctx->write16(address, value);
  return gen_modes(ctx);
}
static inline uint32_t gen_sb_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  last_store_pc = pc;
  ctx->write8(address, value);
  return gen_modes(ctx);
}
static inline void gen_end_block(CpuContext* ctx, uint32_t next) {
  charge_batch();
  SLOT(OverlayIrqPollAtFn, OVERLAY_SLOT_IRQ_POLL_AT)(ctx, next);
}
static inline uint32_t gen_end_block_on(CpuContext* ctx, uint32_t next, uint32_t md) {
  (void)md;
  gen_end_block(ctx, next);
  return gen_modes(ctx);
}
#define gen_end_loop_block gen_end_block_on
static inline void gen_call_guest(CpuContext* ctx, uint32_t target, uint32_t return_address) {
  SLOT(OverlayCallGuestFn, OVERLAY_SLOT_CALL_GUEST)(ctx, target, return_address);
}
#define gen_unwinding() (*SLOT(uint32_t*, OVERLAY_SLOT_UNWIND_FLAG) != 0)
static inline uint32_t timing_mult_cycles(int32_t rs) {
  return SLOT(OverlayMultCyclesFn, OVERLAY_SLOT_MULT_CYCLES)(rs);
}
static inline uint32_t timing_multu_cycles(uint32_t rs) {
  return SLOT(OverlayMultuCyclesFn, OVERLAY_SLOT_MULTU_CYCLES)(rs);
}
static inline void timing_hilo_busy(CpuContext* ctx, uint32_t cycles) {
  overlay_flush_cycles();
  SLOT(OverlayHiloBusyFn, OVERLAY_SLOT_HILO_BUSY)(ctx, cycles);
}
static inline void timing_hilo_wait(CpuContext* ctx) {
  overlay_flush_cycles();
  SLOT(OverlayCtxFn, OVERLAY_SLOT_HILO_WAIT)(ctx);
}
static inline void timing_gte_wait(CpuContext* ctx) {
  overlay_flush_cycles();
  SLOT(OverlayCtxFn, OVERLAY_SLOT_GTE_WAIT)(ctx);
}
static inline void timing_gte_read_wait(CpuContext* ctx, uint32_t dest) {
  overlay_flush_cycles();
  SLOT(OverlayGteReadWaitFn, OVERLAY_SLOT_GTE_READ_WAIT)(ctx, dest);
}
static inline uint32_t gte_read_data(const CpuContext* ctx, uint32_t n) {
  return SLOT(OverlayGteReadFn, OVERLAY_SLOT_GTE_READ_DATA)(ctx, n);
}
static inline uint32_t gte_read_ctrl(const CpuContext* ctx, uint32_t n) {
  return SLOT(OverlayGteReadFn, OVERLAY_SLOT_GTE_READ_CTRL)(ctx, n);
}
static inline void gte_write_data(CpuContext* ctx, uint32_t n, uint32_t v) {
  SLOT(OverlayGteWriteFn, OVERLAY_SLOT_GTE_WRITE_DATA)(ctx, n, v);
}
static inline void gte_write_ctrl(CpuContext* ctx, uint32_t n, uint32_t v) {
  SLOT(OverlayGteWriteFn, OVERLAY_SLOT_GTE_WRITE_CTRL)(ctx, n, v);
}
static inline void gte_swc2_hook(uint32_t address, uint8_t reg) {
  SLOT(OverlaySwc2Fn, OVERLAY_SLOT_GTE_SWC2)(address, reg);
}
static inline void gte_command(CpuContext* ctx, uint32_t instruction) {
  overlay_flush_cycles();
  (void)SLOT(OverlayGteCommandFn, OVERLAY_SLOT_GTE_COMMAND)(ctx, instruction);
}
static inline int cpu_syscall(CpuContext* ctx) {
  overlay_flush_cycles();
  return SLOT(OverlaySyscallFn, OVERLAY_SLOT_SYSCALL)(ctx);
}

)";

}  // namespace

// Wraps the bytes as an image with exactly one segment, the only shape overlay_unit_build accepts.
// Run and home addresses are the same, because the region is described where it was loaded.
GuestImage overlay_region_image(std::vector<uint8_t> bytes, uint32_t load_address) {
  GuestImage image;
  ImageSegment seg;
  seg.name = "overlay";
  seg.run = load_address;
  seg.home = load_address;
  // Must be read before the move below, which leaves nothing dependable in the vector to measure.
  seg.size = static_cast<uint32_t>(bytes.size());
  seg.key = KeyForm::Run;
  image.bytes = std::move(bytes);
  image.segments.push_back(seg);
  return image;
}

// Works on plain text in two passes of regular expressions and one scan. For example,
// "gen::ram_store<4>(md" becomes "gen_ram_store(md", which the preamble defines as a macro.
std::string overlay_c_text(const std::string& text) {
  // Matches a single type name only, so a cast to a pointer or a qualified type would pass through
  // unchanged. static_cast<uint8_t>(x) becomes (uint8_t)(x); the operand keeps its parentheses, so
  // precedence does not change.
  static const std::regex cast(R"(static_cast<([A-Za-z0-9_]+)>)");
  static const std::regex width(R"((gen::ram_(?:store|put))<[0-9]+>\()");
  std::string s = std::regex_replace(text, cast, "($1)");
  // Has to run before the scan below, because the pattern looks for the "gen::" spelling that the
  // scan replaces.
  s = std::regex_replace(s, width, "$1(");
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // compare clamps the length to what is left of the string, so a short tail simply fails to
    // match and is copied one character at a time.
    if (s.compare(i, 5, "gen::") == 0) {
      out += "gen_";
      i += 5;
    } else if (s.compare(i, 7, "::pgxp_") == 0) {
      // The global-scope "::" goes as well: "::pgxp_load_hook" becomes "gen_pgxp_load_hook", the
      // preamble's macro that calls through the hook table.
      out += "gen_pgxp_";
      i += 7;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Runs in stages: seeds to run addresses, discovery, then C, export and manifest lines for each
// function. Entries are appended to `out` and never cleared, so the caller passes a fresh result;
// leftover ones would defeat the final check for an empty list. After a failure `out` may be
// partly filled.
bool overlay_unit_build(const OverlayUnitInput& in, OverlayUnitResult& out, std::string& message) {
  // The byte offsets below are taken from the one segment's run address, which holds only while
  // the image has no second segment.
  if (in.image.segments.size() != 1) {
    message = "an overlay region is one run of bytes";
    return false;
  }
  const ImageSegment& seg = in.image.segments[0];
  DiscoveryInput input;
  input.strict = false;
  input.mode = DiscoveryMode::Reachable;
  // The second address of the pair is the one just past the region's last byte.
  input.code_ranges = {{seg.run, seg.run + seg.size}};
  for (uint32_t s : in.seeds) {
    uint32_t run = 0;
    // A seed that does not map into the image is dropped without a notice; the build fails only
    // when none is left. Accepted seeds are stored in the form image_canonical returns, not as
    // they came in.
    if (image_canonical(in.image, s, run)) input.seeds.push_back(run);
  }
  if (input.seeds.empty()) {
    message = emit_format("no dispatch entry lies in the region at 0x%08X", seg.run);
    return false;
  }
  DiscoveryResult found;
  if (!discover_functions(in.image, input, found, message)) return false;
  // Assigned before the loop, which appends its own notices after the warnings; done later, it
  // would wipe them out.
  out.notices = found.warnings;
  EmitContext ec;
  // Holds a pointer to the caller's image and no copy, so the image must stay unchanged until the
  // loop is done.
  ec.image = &in.image;
  ec.unit = UnitKind::Game;
  // Besides choosing the C form, this makes plan_spans return at once, so no ram_span or
  // store_span tests are planned. The preamble defines neither helper.
  ec.overlay_c = true;
  ec.miscompile_at = in.miscompile_at;
  // Keeps the top three address bits: 0x80010000 gives 0x80000000 and 0x00010000 gives 0. The S
  // line records them because the R lines below are written in KSEG0 form whatever the region's
  // own form.
  const uint32_t segment = seg.run & 0xE0000000u;
  std::string functions, exports;
  out.ranges_text = emit_format("# corvaline overlay region 0x%08X, %u bytes\nS %08X\n", seg.run, seg.size,
                                segment);
  for (const auto& [entry, fn] : found.functions) {
    std::string text, why;
    // A failure costs only this function. Leaving before anything is appended keeps the C text,
    // the exports, the manifest and the entry list in agreement.
    if (!emit_function(ec, fn, 0, text, why)) {
      out.notices.push_back(emit_format("0x%08X stays with the interpreter: %s", entry, why.c_str()));
      continue;
    }
    std::string c = overlay_c_text(text);
    // Looks for the definition at the start of a line; at + 1 steps over the newline, so "static "
    // lands directly before "void". The function then stays local to the library and is reached
    // from outside through its func_ wrapper.
    const size_t at = c.find("\nvoid guest_fn_");
    if (at != std::string::npos) c.insert(at + 1, "static ");
    functions += c;
    // The wrapper's name carries the entry as eight hex digits, so 0x80010000 is exported as
    // func_80010000. Wrappers are gathered apart from the functions so that they can follow all
    // the definitions.
    exports += emit_format("EXPORT void func_%08X(CpuContext* ctx) { %s(ctx); }\n", entry,
                           emit_function_name(in.image, entry).c_str());
    // One range over the function's code; its CRC is what guest RAM must hold for the library to run.
    const uint32_t start = (entry & 0x1FFFFFFFu) | 0x80000000u;
    // fn.end is exclusive: an entry of 0x80010000 with an end of 0x80010040 gives 0x40 bytes.
    const uint32_t length = fn.end - entry;
    // With the region at 0x80010000, an entry of 0x80010120 reads from byte 0x120. This needs the
    // entry and the region in the same address form, or the difference would not be an offset.
    const uint8_t* bytes = in.image.bytes.data() + (entry - seg.run);
    // The F line pairs the entry with the checksum and the R line gives the range it covers. The
    // length is hex without padding, so 64 bytes are written as 40, unlike the decimal size in the
    // heading.
    out.ranges_text += emit_format("F %08X %08X\nR %08X %X\n", entry, crc32(bytes, length), start, length);
    out.entries.push_back(entry);
  }
  // Reached when discovery found nothing or the emitter refused every function; in the second case
  // the notices say why for each.
  if (out.entries.empty()) {
    message = emit_format("no function of the region at 0x%08X could be compiled", seg.run);
    return false;
  }
  // The order matters to the C compiler: macros and helpers first, then the static functions, then
  // the wrappers that call them.
  out.c_text = std::string(kPreamble) + functions + exports;
  return true;
}
