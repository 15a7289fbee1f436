// Command entry: the pre-projection hook, the dispatch by function code, the after-command work, the
// canonical write-back and the cycle charge.
#include <cstdio>
#include <cstring>

#include "core/cpu_context.h"
#include "core/bus.h"
#include "core/interlock.h"
#include "core/guest_exceptions.h"
#include "gte/frame_widening.h"
#include "gte/gte.h"
#include "gte/gte_commands.h"
#include "gte/gte_screen_caches.h"
#include "gte/gte_work.h"
#include "gte/pgxp.h"

namespace {

constexpr uint32_t kRtps = 0x01, kRtpt = 0x30;

// An undefined function code is a guest fault the GTE cannot emulate.
void halt_undefined(uint32_t instruction) {
  char text[160];
  std::snprintf(text, sizeof text,
                "corvaline: undefined GTE function 0x%02X (instruction 0x%08X) in guest function 0x%08X",
                instruction & 0x3F, instruction, current_function);
  std::fprintf(stderr, "%s\n", text);
  crash_note_and_halt(text);
}

// Runs after the command, when RTPS has left its point in SXY2 and RTPT has left vertices 0 to 2
// in SXY0 to SXY2, oldest first. A vertex takes two data words: x and y in the low and high halves
// of the first, z in the low half of the second.
void record_history(CpuContext* ctx, uint32_t code) {
  const uint32_t* d = ctx->gte_data;
  const uint32_t site = ctx->gpr[31] & 0x1FFFFFFF;
  const uint32_t h = gte_effective_h(ctx->gte_ctrl[GTE_H]);
  auto one = [&](uint32_t sxy, int n) {
    gte_record_vertex_history(ctx->gte_ctrl, sxy, site, static_cast<int16_t>(d[2 * n]),
                              static_cast<int16_t>(d[2 * n] >> 16), static_cast<int16_t>(d[2 * n + 1]), h);
  };
  if (code == kRtps) {
    one(d[GTE_SXY2], 0);
  } else {
    for (int n = 0; n < 3; ++n) one(d[GTE_SXY0 + n], n);
  }
}

bool run(GteWork& w, uint32_t code) {
  switch (code) {
    case 0x01: gte_rtps_vertex(w, 0, true); break;
    case 0x06: gte_nclip(w); break;
    case 0x0C: gte_op(w); break;
    case 0x10: gte_dpcs(w); break;
    case 0x11: gte_intpl(w); break;
    case 0x12: gte_mvmva(w); break;
    case 0x13: gte_ncds(w); break;
    case 0x14: gte_cdp(w); break;
    case 0x16: gte_ncdt(w); break;
    case 0x1B: gte_nccs(w); break;
    case 0x1C: gte_cc(w); break;
    case 0x1E: gte_ncs(w); break;
    case 0x20: gte_nct(w); break;
    case 0x28: gte_sqr(w); break;
    case 0x29: gte_dcpl(w); break;
    case 0x2A: gte_dpct(w); break;
    case 0x2D: gte_avsz3(w); break;
    case 0x2E: gte_avsz4(w); break;
    case 0x30:
      // The vertices must run in this order because each call pushes the SZ and SXY queues; just
      // the third also computes the depth-cue values MAC0 and IR0.
      gte_rtps_vertex(w, 0, false);
      gte_rtps_vertex(w, 1, false);
      gte_rtps_vertex(w, 2, true);
      break;
    case 0x3D: gte_gpf(w); break;
    case 0x3E: gte_gpl(w); break;
    case 0x3F: gte_ncct(w); break;
    default: return false;
  }
  return true;
}

void gte_execute(CpuContext* ctx, uint32_t instruction) {
  const uint32_t code = instruction & 0x3F;
  const bool projection = code == kRtps || code == kRtpt;
  uint32_t saved_ctrl[8];
  bool restore_ctrl = false;
  if (projection && gte_projection_hook) {
    // The hook may replace the rotation and translation in control registers 0 to 7, so the copy
    // has to be taken first. It is put back at the end if the hook returns nonzero.
    std::memcpy(saved_ctrl, ctx->gte_ctrl, sizeof saved_ctrl);
    restore_ctrl = gte_projection_hook(ctx, instruction) != 0;
  }
  const bool suspended = gte_side_effects_suspended();
  if (projection && !suspended) gte_count_projections(code == kRtps ? 1 : 3);

  // The flag word starts at 0, so a command reports its own errors and none from the one before.
  // Bit 19 selects the shift of 12, bit 10 the lower limit of 0 for the IR registers.
  GteWork w{ctx->gte_data, ctx->gte_ctrl, 0, instruction, (instruction >> 19 & 1) ? 12 : 0, (instruction >> 10 & 1) != 0};
  if (!run(w, code)) {
    halt_undefined(instruction);
    return;
  }
  // Bit 31 sums up the error bits, so it can be set only once the command has raised them all.
  if (w.flag & GTE_FLAG_ERROR_MASK) w.flag |= 0x80000000u;

  pgxp_after_gte_command(code);
  // Must come before the control registers are restored: the history computes view positions from
  // the same matrix and translation the command used.
  if (projection && !suspended && gte_vertex_history_enabled()) record_history(ctx, code);

  ctx->gte_ctrl[GTE_FLAG] = w.flag;
  gte_normalize_regs(ctx);
  if (restore_ctrl) std::memcpy(ctx->gte_ctrl, saved_ctrl, sizeof saved_ctrl);
}

}  // namespace

uint64_t gte_command(CpuContext* ctx, uint32_t instruction) {
  gte_execute(ctx, instruction);
  return timing_gte_busy(ctx, timing_gte_cycles(instruction));
}

void gte_command_untimed(CpuContext* ctx, uint32_t instruction) { gte_execute(ctx, instruction); }

// Registers from a saved state may not be in canonical form, and the cached positions belong to
// the scene before the load, so both are renewed.
void gte_after_state_load(CpuContext* ctx) {
  gte_normalize_regs(ctx);
  gte_invalidate_all();
}

void gte_invalidate_all() {
  pgxp_invalidate_all();
  gte_invalidate_screen_caches();
}
