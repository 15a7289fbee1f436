// One guest program, linked with its own translated game unit: loads the PS-X EXE as start-up would (payload
// in RAM, text guard armed over it), runs run_tests(a0 = output) through the guest-call dispatcher and writes
// what the differential test compares: registers, HI/LO, the cycle count, a hash of all RAM, the game unit's
// static hits and the interpreted instruction count; with "lockstep" or "lockstep_func", the block or function
// verifier's result too, and its JSON report beside the output; with "precise", the precise slices' counters. With "PSX_FORCE_INTERP" set the same program runs
// interpreted, so two processes of this program give the two sides.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../core/machine_fixture.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/fnv1a.h"
#include "core/guest_dispatch.h"
#include "core/lockstep.h"
#include "core/precise_slice.h"
#include "core/psx_exe.h"
#include "guest/game_tables.h"

namespace {

constexpr uint32_t kOut = 0x80180000u;
constexpr uint32_t kReturn = 0x80001000u;
constexpr uint32_t kStack = 0x801FFF00u;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s EXE OUT [lockstep|lockstep_func|precise]\n", argv[0]);
    return 2;
  }
  power_on_machine();
  PsxExeImage image;
  std::string message;
  if (!psx_exe_load_file(argv[1], image, message)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], message.c_str());
    return 1;
  }
  const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD) & 0x1FFFFFu;
  const uint32_t size = static_cast<uint32_t>(image.data.size());
  std::memcpy(bus_ram_base() + load, image.data.data(), size);
  code_dirty_mark(load, size);
  static std::vector<uint8_t> reference;
  reference = image.data;
  text_guard_arm(load, reference.data(), size);

  CpuContext ctx;
  cpu_context_init(&ctx);
  cpu_context_bind(&ctx);
  ctx.cop0[COP0_SR] = 0;
  ctx.gpr[4] = kOut;
  ctx.gpr[29] = kStack;
  ctx.gpr[31] = kReturn;
  const char* mode = argc == 4 ? argv[3] : "";
  const bool block_check = std::strcmp(mode, "lockstep") == 0;
  const bool func_check = std::strcmp(mode, "lockstep_func") == 0;
  if (block_check) lockstep_set_window(0, 0xFFFFFFFFu);
  if (func_check) lockstep_func_set_window(0, 0xFFFFFFFFu);
  // Start-up's reading of "PSX_PRECISE_SLICE" (the test sets it, with "PSX_PRECISE_ALWAYS", for "precise").
  const bool precise = std::strcmp(mode, "precise") == 0;
  if (precise) precise_slice_configure();
  uint32_t pc = psx_exe_header_word(image, PSX_EXE_OFF_ENTRY);
  for (uint32_t i = 0; i < 100000 && pc != kReturn && pc != 0; ++i) {
    if (!dispatch_guest_call(&ctx, pc, kReturn)) break;
    pc = ctx.pc;
  }
  timing_flush_pending();

  std::FILE* f = std::fopen(argv[2], "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "pc %08X\n", pc);
  for (int r = 0; r < 32; ++r) std::fprintf(f, "r%d %08X\n", r, ctx.gpr[r]);
  std::fprintf(f, "hi %08X\nlo %08X\n", ctx.hi, ctx.lo);
  std::fprintf(f, "cycles %llu\n", static_cast<unsigned long long>(cycle_clock.cycle));
  std::fprintf(f, "ram %016llX\n",
               static_cast<unsigned long long>(fnv1a64(bus_ram_base(), bus_ram_size())));
  std::fprintf(f, "static_hits %llu\n", static_cast<unsigned long long>(game_static_hits));
  std::fprintf(f, "interpreted %llu\n", static_cast<unsigned long long>(interp_instruction_count));
  if (block_check) {
    const LockstepBlockResult& r = lockstep_block_result();
    std::fprintf(f, "blocks_checked %llu\nfound %d\nkind %s\n", static_cast<unsigned long long>(r.blocks_checked),
                 r.found ? 1 : 0, r.kind);
  }
  if (func_check) {
    const LockstepFuncResult& r = lockstep_func_result();
    std::fprintf(f, "segments_checked %llu\nfound %d\nkind %s\nreg %u\n",
                 static_cast<unsigned long long>(r.segments_checked), r.found ? 1 : 0, r.kind, r.reg);
  }
  if (precise) {
    const PreciseSliceStats& p = precise_slice_stats();
    std::fprintf(f, "slices %llu\nlast_reason %u\n", static_cast<unsigned long long>(p.slices), p.last.reason);
  }
  if (block_check || func_check) {
    // The verifier's own report, for the test to read with a JSON parser.
    static char json[8192];
    const int n = block_check ? lockstep_report_json(json, sizeof json) : lockstep_func_report_json(json, sizeof json);
    std::FILE* j = std::fopen((std::string(argv[2]) + ".json").c_str(), "w");
    if (j == nullptr || n < 0) return 1;
    std::fputs(json, j);
    std::fclose(j);
  }
  std::fclose(f);
  return 0;
}
