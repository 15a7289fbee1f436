// One guest program, linked with its own translated game unit: loads the PS-X EXE as start-up would (payload
// in RAM, text guard armed over it), runs run_tests(a0 = output) through the guest-call dispatcher and writes
// what the differential test compares: registers, HI/LO, the cycle count, a hash of all RAM, the game unit's
// static hits, the interpreted instruction count, the blocks entered in the general and the fast form, and the
// interrupt checks' counts with the idle detector's record; with "lockstep" or "lockstep_func", the block or function
// verifier's result too, and its JSON report beside the output; with "precise", the precise slices' counters;
// with "scaled", guest instructions charge a third of their cycles (the speed multiplier at 3). With
// "PSX_FORCE_INTERP" set the same program runs interpreted, so two processes of this program give the two sides.
#include <cstdio>
#include <cstring>
#include <string>

#include "translate/guest_driver.h"
#include "core/cycle_scale.h"
#include "core/idle_skip.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/precise_slice.h"
#include "guest/generated_support.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s EXE OUT [lockstep|lockstep_func|precise|scaled]\n", argv[0]);
    return 2;
  }
  power_on_machine();
  const uint32_t entry = driver_load_exe(argv[1]);
  if (entry == 0) return 1;
  CpuContext ctx;
  driver_context(ctx);
  const char* mode = argc == 4 ? argv[3] : "";
  const bool block_check = std::strcmp(mode, "lockstep") == 0;
  const bool func_check = std::strcmp(mode, "lockstep_func") == 0;
  if (block_check) lockstep_set_window(0, 0xFFFFFFFFu);
  if (func_check) lockstep_func_set_window(0, 0xFFFFFFFFu);
  // Start-up's reading of "PSX_PRECISE_SLICE" (the test sets it, with "PSX_PRECISE_ALWAYS", for "precise").
  const bool precise = std::strcmp(mode, "precise") == 0;
  if (precise) precise_slice_configure();
  if (std::strcmp(mode, "scaled") == 0) cycle_scale_set(3);
  const uint32_t pc = driver_run(ctx, entry);

  std::FILE* f = std::fopen(argv[2], "w");
  if (f == nullptr) return 1;
  driver_write_state(f, ctx, pc);
  std::fprintf(f, "blocks_general %llu\nblocks_fast %llu\n", static_cast<unsigned long long>(gen::block_entries[0]),
               static_cast<unsigned long long>(gen::block_entries[1]));
  // The interrupt checks' counts and the idle detector's record as the last check left them.
  const IrqDelivery& d = irq_delivery;
  const IdleTracker& t = idle_tracker;
  std::fprintf(f, "checks %llu\nchecks_pending %llu\ncheck_hint %08X\ncheck_cycle %llu\n",
               static_cast<unsigned long long>(d.masked_checks + d.masked_before),
               static_cast<unsigned long long>(d.masked_pending), d.last_hint,
               static_cast<unsigned long long>(d.last_check_cycle));
  std::fprintf(f, "idle_head %08X\nidle_io %llu\nidle_stores %llu\n", t.last_pc, static_cast<unsigned long long>(t.io),
               static_cast<unsigned long long>(t.stores));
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
