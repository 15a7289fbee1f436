// The BIOS module form: the BIOS unit's parts in the emitter's C form, the preamble that maps what they call onto
// the two host tables, the tables the dispatch loop and the kernel checks read, and the exports.
#include "bios_module_unit.h"

#include <cctype>
#include <regex>

#include "emit_util.h"
#include "overlay_unit.h"

namespace {

// What the emitter's general form calls in the BIOS unit's continuation shape. The cycles go into the runtime's
// own batch through its single steps, loads and stores (the module keeps no batch of its own), so every service
// the built-in unit calls directly is called here through its slot, and the clock is never read stale. The modes
// a function keeps hold only the precision hooks' bit: C code has no fast form.
constexpr const char* kPreamble =
    "#include <stdbool.h>\n"
    "#include <stdint.h>\n\n"
    "#include \"guest/overlay_abi.h\"\n\n"
    R"(#define EXPORT __attribute__((visibility("default")))
#define SLOT(type, n) ((type)host->slot[n])
#define BIOS(type, n) ((type)bios.slot[n])

static const OverlayHostTable* host;
static BiosModuleHostTable bios;

#define last_store_pc (*SLOT(uint32_t*, OVERLAY_SLOT_LAST_STORE_PC))
#define current_function (*BIOS(uint32_t*, BIOS_SLOT_CURRENT_FUNCTION))
#define pgxp_hooks SLOT(const PgxpHookTable*, OVERLAY_SLOT_PGXP_HOOKS)
#define gen_fast_on(md) 0
#define gen_hooks_on(md) (((md) & BIOS_MODE_HOOKS) != 0)
#define gen_keeps_fast(md, address) 0
#define gen_ram_store(md, address, pc) 0
#define gen_ram_put(address, value, pc) ((void)0)
#define gen_count_fast(nf) ((void)(nf))
#define gen_pgxp_load_hook(...) pgxp_hooks->load(__VA_ARGS__)
#define gen_pgxp_store_hook(...) pgxp_hooks->store(__VA_ARGS__)
#define gen_pgxp_alu_hook(...) pgxp_hooks->alu(__VA_ARGS__)
#define gen_pgxp_muldiv_hook(...) pgxp_hooks->muldiv(__VA_ARGS__)
#define gen_pgxp_cop2_hook(...) pgxp_hooks->cop2(__VA_ARGS__)

static inline uint32_t gen_modes(const CpuContext* ctx) {
  return BIOS(BiosModuleModesFn, BIOS_SLOT_MODES)(ctx) & BIOS_MODE_HOOKS;
}
static inline bool gen_ram_address(uint32_t address) { return (address & 0x1FFFFFFFu) < 0x800000u; }
/* Only a device read can have run host code. */
static inline uint32_t gen_modes_after_load(const CpuContext* ctx, uint32_t address, uint32_t md) {
  return gen_ram_address(address) ? md : gen_modes(ctx);
}
/* Generated functions on the host stack: the outermost one's return folds the batch into the clock. */
static inline void timing_flush_pending(void) { BIOS(OverlayVoidFn, BIOS_SLOT_FLUSH_PENDING)(); }
static inline void gen_enter(void) { ++*BIOS(int32_t*, BIOS_SLOT_CODE_DEPTH); }
static inline void gen_leave(void) {
  int32_t* depth = BIOS(int32_t*, BIOS_SLOT_CODE_DEPTH);
  int32_t d = *depth;
  if (d > 0) {
    d -= 1;
    *depth = d;
  }
  if (d == 0) timing_flush_pending();
}
static inline void gen_step_rest(CpuContext* ctx, uint32_t mask) { BIOS(BiosModuleStepFn, BIOS_SLOT_STEP)(ctx, mask); }
static inline void gen_icache_fetch(CpuContext* ctx, uint32_t address) {
  SLOT(OverlayFetchFn, OVERLAY_SLOT_ICACHE_FETCH)(ctx, address);
}
static inline uint32_t gen_load32_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return BIOS(OverlayReadDelayedFn, BIOS_SLOT_LOAD32)(ctx, address, dest, mask);
}
static inline uint32_t gen_load16_rest(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return BIOS(OverlayReadDelayedFn, BIOS_SLOT_LOAD16)(ctx, address, dest, mask);
}
static inline uint32_t bus_read8_delayed(CpuContext* ctx, uint32_t address, uint32_t dest, uint32_t mask) {
  return SLOT(OverlayReadDelayedFn, OVERLAY_SLOT_READ8)(ctx, address, dest, mask);
}
static inline uint32_t bus_read32_cop2(CpuContext* ctx, uint32_t address) {
  return SLOT(OverlayReadCop2Fn, OVERLAY_SLOT_READ32_COP2)(ctx, address);
}
static inline uint32_t gen_sw_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  return BIOS(BiosModuleStoreFn, BIOS_SLOT_STORE32)(ctx, address, value, pc) & BIOS_MODE_HOOKS;
}
static inline uint32_t gen_sh_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  return BIOS(BiosModuleStoreFn, BIOS_SLOT_STORE16)(ctx, address, value, pc) & BIOS_MODE_HOOKS;
}
static inline uint32_t gen_sb_rest(CpuContext* ctx, uint32_t address, uint32_t value, uint32_t pc) {
  return BIOS(BiosModuleStoreFn, BIOS_SLOT_STORE8)(ctx, address, value, pc) & BIOS_MODE_HOOKS;
}
static inline void gen_end_block(CpuContext* ctx, uint32_t next) { BIOS(BiosModuleAtFn, BIOS_SLOT_END_BLOCK)(ctx, next); }
static inline uint32_t gen_end_block_on(CpuContext* ctx, uint32_t next, uint32_t md) {
  (void)md;
  gen_end_block(ctx, next);
  return gen_modes(ctx);
}
#define gen_end_loop_block gen_end_block_on
static inline void gen_check_irq(CpuContext* ctx, uint32_t next) { BIOS(BiosModuleAtFn, BIOS_SLOT_CHECK_IRQ)(ctx, next); }
static inline bool irq_check(CpuContext* ctx, uint32_t next) {
  return BIOS(BiosModuleIrqCheckFn, BIOS_SLOT_IRQ_CHECK)(ctx, next);
}
static inline void irq_handler_exit(void) { SLOT(OverlayVoidFn, OVERLAY_SLOT_HANDLER_EXIT)(); }
static inline void fail_fast_unknown_dispatch(CpuContext* ctx, uint32_t target, uint32_t key) {
  SLOT(OverlayUnknownDispatchFn, OVERLAY_SLOT_UNKNOWN_DISPATCH)(ctx, target, key);
}
static inline uint32_t timing_mult_cycles(int32_t rs) { return SLOT(OverlayMultCyclesFn, OVERLAY_SLOT_MULT_CYCLES)(rs); }
static inline uint32_t timing_multu_cycles(uint32_t rs) {
  return SLOT(OverlayMultuCyclesFn, OVERLAY_SLOT_MULTU_CYCLES)(rs);
}
static inline void timing_hilo_busy(CpuContext* ctx, uint32_t cycles) {
  SLOT(OverlayHiloBusyFn, OVERLAY_SLOT_HILO_BUSY)(ctx, cycles);
}
static inline void timing_hilo_wait(CpuContext* ctx) { SLOT(OverlayCtxFn, OVERLAY_SLOT_HILO_WAIT)(ctx); }
static inline void timing_gte_wait(CpuContext* ctx) { SLOT(OverlayCtxFn, OVERLAY_SLOT_GTE_WAIT)(ctx); }
static inline void timing_gte_read_wait(CpuContext* ctx, uint32_t dest) {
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
static inline void gte_swc2_hook(uint32_t address, uint8_t reg) { SLOT(OverlaySwc2Fn, OVERLAY_SLOT_GTE_SWC2)(address, reg); }
static inline void gte_command(CpuContext* ctx, uint32_t instruction) {
  (void)SLOT(OverlayGteCommandFn, OVERLAY_SLOT_GTE_COMMAND)(ctx, instruction);
}
static inline int cpu_syscall(CpuContext* ctx) { return SLOT(OverlaySyscallFn, OVERLAY_SLOT_SYSCALL)(ctx); }
static inline void cpu_break(CpuContext* ctx, uint32_t code, uint32_t pc) {
  BIOS(BiosModuleBreakFn, BIOS_SLOT_CPU_BREAK)(ctx, code, pc);
}
static inline void cpu_overflow(CpuContext* ctx) { BIOS(BiosModuleOverflowFn, BIOS_SLOT_CPU_OVERFLOW)(ctx); }
static inline void cpu_address_error(CpuContext* ctx, uint32_t address, uint32_t pc) {
  BIOS(BiosModuleAddressErrorFn, BIOS_SLOT_CPU_ADDRESS_ERROR)(ctx, address, pc);
}
static inline int cpu_word_outcome(CpuContext* ctx, uint32_t pc, uint32_t word, uint32_t delay_slot) {
  return BIOS(BiosModuleWordOutcomeFn, BIOS_SLOT_WORD_OUTCOME)(ctx, pc, word, delay_slot);
}
/* Trapping arithmetic: true when the signed result does not fit (tcc has no overflow builtins). */
static inline bool gen_add_overflow(int32_t a, int32_t b, int32_t* r) {
  const int64_t v = (int64_t)a + (int64_t)b;
  *r = (int32_t)(uint32_t)v;
  return v != (int64_t)*r;
}
static inline bool gen_sub_overflow(int32_t a, int32_t b, int32_t* r) {
  const int64_t v = (int64_t)a - (int64_t)b;
  *r = (int32_t)(uint32_t)v;
  return v != (int64_t)*r;
}
/* Status register 12, cause 13: user mode with CU0 clear locks COP0; MTC0 to CAUSE sets only the two software
   interrupt bits; RFE pops the interrupt-enable and kernel-mode stack (the old pair stays). */
static inline bool gen_cop0_locked(const CpuContext* ctx) {
  return (ctx->cop0[12] & 0x2u) != 0 && (ctx->cop0[12] & 0x10000000u) == 0;
}
static inline void gen_mtc0_cause(CpuContext* ctx, uint32_t value) {
  ctx->cop0[13] = (ctx->cop0[13] & ~0x300u) | (value & 0x300u);
}
static inline void gen_rfe(CpuContext* ctx) {
  const uint32_t sr = ctx->cop0[12];
  ctx->cop0[12] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  SLOT(OverlayVoidFn, OVERLAY_SLOT_NOTE_RFE)();
}

)";

// Formats one pair as a C initialiser with eight hex digits per value, so 0x500 and 8 give
// {0x00000500u, 0x00000008u}. The caller adds the indentation and the comma.
std::string hex_row(uint32_t a, uint32_t b) { return emit_format("{0x%08Xu, 0x%08Xu}", a, b); }

}  // namespace

// Builds the module's whole C source as one string. bios_unit_parts supplies the code and the
// table rows; the code is adapted by text substitution, and the tables are printed after it. The
// order of the pieces follows C's rule that a name is declared before use: function_table names
// the functions in the body, layout points to function_table, the dispatch helpers take the
// address of layout, and backend refers to nearly all of them. On failure the function returns
// false and c_text keeps its former value, as it is assigned only at the very end.
bool bios_module_c_text(const BiosUnitInput& u, std::string& c_text, std::string& message) {
  BiosUnitParts p;
  if (!bios_unit_parts(u, true, p, message)) return false;
  // The profile describes one image: a dump that is not that image would run code translated for another.
  std::string want = u.profile.image_sha256;
  // Only the profile's digest is lowered, so its text may use either case, while p.sha256 is
  // compared as it comes. The cast to unsigned char is needed because tolower is undefined for
  // negative values other than EOF.
  for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // A profile without a digest skips the comparison, so any image that bios_unit_parts accepts
  // goes through.
  if (!want.empty() && want != p.sha256) {
    message = "its SHA-256 is " + p.sha256 + ", its profile's " + want;
    return false;
  }
  // The pattern matches only where "void guest_fn_" begins a line, so a mention in the middle of a
  // line is left alone. The captured newline goes back in through $1; without it the line would be
  // joined to the one before. Both expressions are static because compiling a std::regex is costly
  // and they never change.
  static const std::regex fn_start(R"((^|\n)void guest_fn_)");
  static const std::regex overflow(R"(__builtin_(add|sub)_overflow)");
  // Declarations and body are joined before the substitution, so a prototype and its definition
  // both become static and agree in linkage. The newline between them lets a function on the
  // body's first line match as well. With internal linkage the guest functions stay out of the
  // module's symbols and are reached through function_table or by direct calls within the same
  // source.
  std::string body = std::regex_replace(overlay_c_text(p.decls + "\n" + p.body), fn_start, "$1static void guest_fn_");
  // The preamble's gen_add_overflow and gen_sub_overflow replace the compiler builtins. They
  // compute in 64 bits and compare with the result cut to 32: 0x7FFFFFFF + 1 is 2147483648, the
  // stored result is -2147483648, and the difference reports the overflow. Unlike the builtins
  // they are not generic: the operands and the result are int32_t.
  body = std::regex_replace(body, overflow, "gen_$1_overflow");

  // The preamble has to come before the body, since it holds the includes and the macros and
  // inline functions the body's calls resolve to. It also defines EXPORT, BIOS and the two host
  // table variables, which the text appended further down relies on.
  std::string c = "/* BIOS module: " + u.profile.image_path.filename().string() + " (" + p.id +
                  ") recompiled by corvaline_translate. */\n" + kPreamble + body;
  c += "static const BiosModuleFunction function_table[] = {\n";
  // One row per entry in the order of p.rows, with no sorting here. The function name is printed
  // bare, so it must be a function that the body declares, or the module will not compile.
  for (const BiosUnitParts::Row& r : p.rows) c += emit_format("  {0x%08Xu, 0, %s},\n", r.key, r.fn.c_str());
  c += "};\n\nstatic const BiosModuleKernelSpan kernel_spans[] = {\n";
  for (const auto& s : p.spans) {
    c += emit_format("  {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", s.first, s.second.first, s.second.second);
  }
  // Standard C has no empty initialiser for an array of unknown size, so an empty list gets one
  // row of zeros. That row is not data: the count given to backend comes from the vector and stays
  // 0. The patch ranges below follow the same rule.
  if (p.spans.empty()) c += "  {0, 0, 0},\n";
  c += "};\n\nstatic const BiosModulePatchRange patch_ranges[] = {\n";
  for (const auto& r : p.patch_rows) c += "  " + hex_row(r.first, r.second) + ",\n";
  if (p.patch_rows.empty()) c += "  {0, 0},\n";
  c += "};\n\nstatic const BiosModuleImage image = {\n";
  // The initialisers of image are positional, so the order of these calls must follow the fields
  // of BiosModuleImage. Neighbouring values are printed in the same hex form, and swapping two of
  // them could compile without a complaint and give the host wrong addresses.
  c += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu, /* kernel copy window and its ROM offset */\n", p.kb_lo, p.kb_hi,
                   p.kb_rom);
  c += emit_format("  0x%08Xu, 0x%08Xu, /* shell entry, DeliverEvent return address */\n", u.profile.shell_entry_phys,
                   u.profile.deliver_event_ret);
  c += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu,\n", static_cast<uint32_t>(u.image.bytes.size()), p.crc, p.wordsum);
  // The digest and the id go through emit_c_string because they become C string literals here,
  // while the header comment at the top carries the id as plain text.
  c += "  " + emit_c_string(p.sha256) + ",\n  " + emit_c_string(p.id) + ",\n  0,\n};\n\n";
  c += "static const BiosModuleLayout layout = {\n  function_table,\n";
  // The row count follows the table pointer, because a pointer to function_table no longer tells
  // how long the array is.
  c += emit_format("  %zu,\n", p.rows.size());
  // The two groups are not symmetrical: the kernel's values go ROM key, size, RAM key, while the
  // shell's go RAM key, size, ROM key and then the run base. Copying one line's order to the other
  // would exchange the shell's or the kernel's two keys.
  c += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu, /* kernel: ROM copy, size, RAM key */\n", p.kernel_rom_key,
                   p.kernel_size, p.kernel_ram_key);
  c += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu, /* shell: RAM key, size, ROM key, run base */\n};\n\n",
                   p.shell_ram_key, p.shell_size, p.shell_rom_key, p.shell_run_base);
  // Both helpers enter the same host loop and hand it this module's layout; they differ only in
  // the return address, which is 0 for dispatch_from and the caller's value for dispatch_until.
  // They reach the loop through the bios table, so they can be called only after
  // psx_bios_module_init has filled it.
  c += R"(static void dispatch_from(CpuContext* ctx, uint32_t address) {
  BIOS(BiosModuleDispatchLoopFn, BIOS_SLOT_DISPATCH_LOOP)(ctx, address, 0, &layout);
}
static void dispatch_until(CpuContext* ctx, uint32_t address, uint32_t expected_return) {
  BIOS(BiosModuleDispatchLoopFn, BIOS_SLOT_DISPATCH_LOOP)(ctx, address, expected_return, &layout);
}
)";
  // The counts are taken from the vectors and not from the emitted arrays, which keeps the zero
  // placeholder rows out of them. Image, helpers, spans and ranges are again matched by position
  // to the fields of BiosModuleBackend.
  c += emit_format("static const BiosModuleBackend backend = {&image, dispatch_from, dispatch_until, kernel_spans, %zuu,\n"
                   "                                         patch_ranges, %zuu};\n\n",
                   p.spans.size(), p.patch_rows.size());
  // The ABI tag and the codegen hash are constants fixed when the module is compiled, and their
  // functions touch neither host table, so they can be called before init. Init compares the
  // table's size and looks for null slots before it assigns anything, so a refused call returns 0
  // and changes no state. It keeps a pointer to the overlay table but copies the BIOS table by
  // value. The backend is handed out through a cast to BiosBackend, so the compiler does not check
  // that the two structs agree in layout.
  c += R"(EXPORT uint32_t psx_bios_module_abi(void) { return BIOS_MODULE_ABI_TAG; }
EXPORT uint32_t psx_bios_module_codegen_hash(void) { return BIOS_MODULE_CODEGEN_HASH; }
/* The overlay table lives as long as the runtime; the module's table is valid only during this call. */
EXPORT int psx_bios_module_init(const OverlayHostTable* overlay_table, const BiosModuleHostTable* bios_table) {
  int i;
  if (overlay_table == 0 || bios_table == 0 || bios_table->size != sizeof bios) return 0;
  for (i = 0; i < BIOS_MODULE_HOST_SLOTS; ++i) {
    if (bios_table->slot[i] == 0) return 0;
  }
  host = overlay_table;
  bios = *bios_table;
  return 1;
}
EXPORT const struct BiosBackend* psx_bios_module_backend(void) { return (const struct BiosBackend*)&backend; }
)";
  c_text = std::move(c);
  return true;
}
