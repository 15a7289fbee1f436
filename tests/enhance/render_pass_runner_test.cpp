// The render-pass runner on a powered-on machine with a counting record of the renderer's pass operations: a pass
// that writes RAM, the scratchpad, registers, the interrupt mask, VRAM and the clock leaves the machine byte for
// byte as a save state taken before shows it; a device read and a runaway body leave at once by the abort and are
// rolled back too; refusals by argument and availability; backup reuse; verification; the watchdog switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/controller.h"
#include "core/irq.h"
#include "core/irq_delivery.h"
#include "core/timing.h"
#include "enhance/pass_checkpoint.h"
#include "enhance/pass_diagnostics.h"
#include "enhance/render_pass_internal.h"
#include "enhance/render_pass.h"
#include "gpu/renderer.h"
#include "gte/gte.h"
#include "render_pass_fixture.h"

namespace {

// What a pass body saw and did. Bodies are plain functions, so this reaches them through the user
// pointer. It is ordinary host memory that the rollback does not touch, which is how the test can
// still read it after the guest's state has been put back.
struct BodyLog {
  int calls = 0;
  bool after_read = false;  // the body went on past its device read
  uint32_t ram_seen = 0;
  uint16_t vram_seen = 0;
  int32_t status_inside = -1;
  int result = 1;
};

// Changes everything a frame's code may: RAM, the scratchpad, registers, the interrupt mask, VRAM (a GP0 fill),
// the clock; then checks that the writes happened.
int writing_body(CpuContext* ctx, void* user, uint32_t) {
  auto* log = static_cast<BodyLog*>(user);
  ++log->calls;
  // Asked from within, the status must say that a pass is already running. The -1 it starts with
  // would show that the body was never entered.
  log->status_inside = static_cast<int32_t>(render_pass_status());
  bus_write32(0x80001000u, 0xDEADBEEFu);
  bus_write16(0x80001F00u, 0x1234u);
  bus_write8(0x1F800010u, 0x5Au);
  bus_write32(0x1F801074u, 0x7FFu);
  ctx->gpr[5] = 0xCAFEu;
  ctx->hi = 77;
  bus_write32(0x1F801810u, 0xE6000000u);  // no mask bits
  // A fill takes three words: command and colour, then y and x, then height and width. 0x00080010
  // is y 8 and x 16, 0x00200040 is 32 high and 64 wide.
  bus_write32(0x1F801810u, 0x02FF00FFu);  // fill 64 x 32 at (16, 8) in magenta
  bus_write32(0x1F801810u, 0x00080010u);
  bus_write32(0x1F801810u, 0x00200040u);
  // 100 * 50 = 5000 cycles, the least the test expects to find in guest_cycles_last.
  for (int i = 0; i < 100; ++i) timing_charge(50);
  // Read back before returning, since the rollback erases both. (20, 10) lies inside the filled
  // rectangle.
  log->ram_seen = bus_read32(0x80001000u);
  log->vram_seen = renderer_vram_read(20, 10);
  // 1 asks for the result to be kept; 0 discards it without counting as a fault.
  return log->result;
}

int cdrom_status_body(CpuContext*, void* user, uint32_t) {
  auto* log = static_cast<BodyLog*>(user);
  ++log->calls;
  // Written before the device read so that the abort has a change to undo.
  bus_write32(0x80002000u, 0x11111111u);
  (void)bus_read8(0x1F801800u);
  // Reached only if the read returned to the body, which it must not.
  log->after_read = true;
  return 1;
}

int runaway_body(CpuContext*, void* user, uint32_t) {
  auto* log = static_cast<BodyLog*>(user);
  ++log->calls;
  bus_write32(0x80003000u, 0x22222222u);
  // 640 million cycles, far beyond even the default limit of 8 million, yet finite, so a watchdog
  // that failed to fire would make the test fail and not hang.
  for (int i = 0; i < 10000000; ++i) timing_charge(64);
  log->after_read = true;  // the watchdog never fired
  return 1;
}

// Changes RAM and then gives the pass up in the ordinary way, without breaking any rule.
int discarding_body(CpuContext*, void* user, uint32_t) {
  ++static_cast<BodyLog*>(user)->calls;
  bus_write32(0x80004000u, 0x33333333u);
  return 0;
}

int leaking_body(CpuContext*, void* user, uint32_t) {
  ++static_cast<BodyLog*>(user)->calls;
  // The total is not lowered between passes, so the runner has to judge a pass by its increase:
  // six such passes report six leaks in all.
  ++counting_gl.leaks;  // the renderer refused a VRAM write outside the pass rectangle
  return 1;
}

// The drive's own state as bytes, so that a test can show that not even the read itself had an
// effect on the drive.
std::vector<uint8_t> cdrom_blob() {
  std::vector<uint8_t> b(cdrom_state_size());
  cdrom_state_save(b.data());
  return b;
}

class PassRunner : public PassMachine {};

TEST_F(PassRunner, APassThatWritesRamAndVramIsRolledBackByteForByte) {
  const std::vector<uint8_t> before = state_image(&ctx, false);
  // Two empty images would compare equal and prove nothing, so the test stops here if the state
  // could not be saved.
  ASSERT_FALSE(before.empty());
  // The runner's own hash is checked next to the full image: verification relies on it, so it too
  // must come out the same once the pass is over.
  const uint64_t hash = pass_state_hash(&ctx);
  const uint64_t cycle = timing_now();
  BodyLog log;
  const RenderPassRequest q = pass_request(32768);
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.status_inside, 6) << "not at this moment: a pass body runs";
  EXPECT_EQ(log.ram_seen, 0xDEADBEEFu) << "the body's store reached RAM while it ran";
  EXPECT_NE(log.vram_seen, 0u) << "the body's fill reached VRAM while it ran";
  // The body charged 5000 cycles, yet guest time must not have moved, or an extra frame would
  // shift the timing of the game.
  EXPECT_EQ(timing_now(), cycle);
  EXPECT_EQ(pass_state_hash(&ctx), hash);
  EXPECT_EQ(state_image(&ctx, false), before) << "the machine is as the save state taken before shows it";
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 1u);
  EXPECT_EQ(s.pass_attempts, 1u);
  EXPECT_EQ(s.aborted, 0u);
  // A lower bound, as the body's stores and reads may cost cycles beyond the 5000 it charges
  // itself.
  EXPECT_GE(s.guest_cycles_last, 5000u);
  EXPECT_EQ(counting_gl.end_alpha, 32768u);
  EXPECT_TRUE(counting_gl.end_keep);
  EXPECT_EQ(counting_gl.presents_serviced, 1);
  // The time spent on the pass is handed to the renderer, where the planner's cost estimate comes
  // from.
  EXPECT_GT(counting_gl.cost_ticks, 0u);
  EXPECT_FALSE(render_pass_active);
}

TEST_F(PassRunner, ACdromStatusReadAbortsAtOnceAndNeverReachesTheDrive) {
  const std::vector<uint8_t> before = state_image(&ctx, false);
  // Taken before the pass and compared after it: a read from a drive register can change the
  // drive, and the runner keeps no copy to repair it from. The read therefore has to be stopped
  // before it arrives.
  const std::vector<uint8_t> drive = cdrom_blob();
  const uint64_t hash = pass_state_hash(&ctx);
  BodyLog log;
  const RenderPassRequest q = pass_request(100);
  // The capture must start before the run, since the lines are printed during it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, cdrom_status_body, &log), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.calls, 1);
  EXPECT_FALSE(log.after_read) << "the read left the body at once";
  EXPECT_EQ(cdrom_blob(), drive);
  EXPECT_EQ(pass_state_hash(&ctx), hash);
  EXPECT_EQ(state_image(&ctx, false), before);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.device_reads, 1u);
  EXPECT_EQ(s.last_device_read, 0x1F801800u);
  EXPECT_EQ(s.last_device_read_width, 1u);
  // An aborted attempt counts in aborted and not in passes.
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_EQ(s.passes, 0u);
  ASSERT_NE(s.last_failure.reason, nullptr);
  EXPECT_STREQ(s.last_failure.reason, "device_read");
  EXPECT_FALSE(counting_gl.end_keep) << "nothing of an aborted pass is kept";
  EXPECT_NE(err.find("corvaline: render pass device read=0x1F801800"), std::string::npos) << err;
  EXPECT_NE(err.find("corvaline: render pass rolled back (read from an uncheckpointed device)"), std::string::npos)
      << err;
  // The abort skips the normal way out of the body, so the flag has to be lowered on that path as
  // well; left up, it would make the next pass look nested.
  EXPECT_FALSE(render_pass_active);
}

TEST_F(PassRunner, ARunawayPassStopsAtTheWatchdog) {
  // The switch is looked at when render_pass_reread_env runs, so the variable has to be set first.
  // The capture also starts before that call, because the "lowered to" line is printed there.
  setenv("PSX_RENDER_PASS_WATCHDOG", "20000", 1);
  testing::internal::CaptureStderr();
  render_pass_reread_env();
  const std::vector<uint8_t> before = state_image(&ctx, false);
  BodyLog log;
  const RenderPassRequest q = pass_request(100);
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, runaway_body, &log), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Put back ahead of the expectations, so that the low limit does not carry over into later tests
  // even when one of them fails.
  unsetenv("PSX_RENDER_PASS_WATCHDOG");
  render_pass_reread_env();
  EXPECT_FALSE(log.after_read);
  EXPECT_EQ(state_image(&ctx, false), before);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.watchdog, 1u);
  EXPECT_EQ(s.aborted, 1u);
  EXPECT_GE(s.guest_cycles_last, 20000u);
  // The limit is not checked at every cycle, so a pass may run a little past it; the overshoot
  // must stay under 0x8000 cycles.
  EXPECT_LT(s.guest_cycles_last, 20000u + 0x8000u);
  EXPECT_EQ(s.watchdog_fired, 0) << "cleared when the pass ended";
  EXPECT_NE(err.find("corvaline: render pass watchdog lowered to 20000 guest cycles"), std::string::npos) << err;
  EXPECT_NE(err.find("corvaline: render pass watchdog pc=0x"), std::string::npos) << err;
  EXPECT_NE(err.find("rolled back (guest-cycle watchdog)"), std::string::npos) << err;
}

TEST_F(PassRunner, TheWatchdogSwitchTakesOnlyItsRange) {
  struct Row {
    const char* value;
    uint64_t budget;
    bool line;
  };
  // The switch can lower the limit but not raise it: 1000 to 7999999 are taken. 999 is too small,
  // 8000000 is the default itself, and "12ab" is refused whole and not read as 12; these three
  // leave the default and print nothing.
  for (const Row& row : {Row{"999", 8000000, false}, Row{"8000000", 8000000, false}, Row{"1000", 1000, true},
                         Row{"7999999", 7999999, true}, Row{"12ab", 8000000, false}}) {
    setenv("PSX_RENDER_PASS_WATCHDOG", row.value, 1);
    testing::internal::CaptureStderr();
    render_pass_reread_env();
    const uint64_t budget = pass_watchdog_budget();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(budget, row.budget) << row.value;
    EXPECT_EQ(err.find("lowered to") != std::string::npos, row.line) << row.value << ": " << err;
  }
  unsetenv("PSX_RENDER_PASS_WATCHDOG");
  render_pass_reread_env();
  EXPECT_EQ(pass_watchdog_budget(), 8000000u);
}

TEST_F(PassRunner, AnAbortRestoresTheNestingItsSkippedExitsLeftAndReportsIt) {
  // Remembered and compared afterwards because the abort jumps over the code that would have
  // lowered these counters. Left raised, they would make later guest stores and calls look as if
  // the host had made them.
  const int32_t depth = bus_store_ctx.host_write_depth;
  const int32_t calls = host_call_depth();
  // A lambda without captures converts to the plain function pointer the runner takes.
  const auto body = [](CpuContext*, void*, uint32_t) {
    ++bus_store_ctx.host_write_depth;  // an exit the abort skips would have lowered these again
    host_call_enter();
    (void)bus_read16(0x1F801C00u);  // the SPU
    return 1;
  };
  const RenderPassRequest q = pass_request(100);
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, body, nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bus_store_ctx.host_write_depth, depth);
  EXPECT_EQ(host_call_depth(), calls);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.nesting_repairs, 1u);
  // The store depth is given as a difference, the adapter depth as before and after.
  EXPECT_STREQ(s.last_abort_detail, "host store depth +1, host adapter depth 0->1");
  EXPECT_EQ(s.last_device_read_width, 2u);
  EXPECT_NE(err.find("(read from an uncheckpointed device; restored skipped exits: host store depth +1, host adapter "
                     "depth 0->1)"),
            std::string::npos)
      << err;
}

TEST_F(PassRunner, VerificationFindsANestingABodyLeftUnbalanced) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  render_pass_reread_env();
  const auto body = [](CpuContext*, void*, uint32_t) {
    // Enters without leaving and then returns normally. No abort happens, so nothing but
    // verification can notice.
    host_call_enter();
    return 1;
  };
  const RenderPassRequest q = pass_request(0);
  testing::internal::CaptureStderr();
  // Run as a stereo eye, whose failed verification makes the call return 0. An extra frame with a
  // mismatch still returns 1, as the later verification test shows.
  EXPECT_EQ(render_pass_run(&ctx, &q, body, nullptr, 0), 0) << "a stereo eye fails on it";
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_RENDER_PASS_VERIFY");
  render_pass_reread_env();
  // The mismatch is reported and the counter is repaired as well, so the mistake does not reach
  // the next pass.
  EXPECT_EQ(host_call_depth(), 0) << "the rollback put it right";
  EXPECT_EQ(stats().verify_mismatch, 1u);
  EXPECT_NE(err.find("corvaline: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)"),
            std::string::npos)
      << err;
}

TEST_F(PassRunner, ArgumentsAndAvailabilityRefuseBeforeAnythingChanges) {
  BodyLog log;
  struct Row {
    uint32_t alpha;
    int result;
  };
  // Both ends are excluded: 0 is the frame itself and 65536 the next one, so an extra frame lies
  // between 1 and 65535.
  for (const Row& row : {Row{0, 0}, Row{65536, 0}, Row{1, 1}, Row{65535, 1}}) {
    const RenderPassRequest q = pass_request(row.alpha);
    EXPECT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), row.result) << row.alpha;
    if (row.result == 0) {
      EXPECT_STREQ(stats().last_failure.reason, "arguments");
    }
  }
  EXPECT_EQ(stats().argument_refused, 2u);
  RenderPassRequest short_request = pass_request(100);
  // One byte less than the 16 the request needs.
  short_request.struct_size = 15;
  EXPECT_EQ(render_pass_run_extra(&ctx, &short_request, writing_body, &log), 0);
  // A width of 0 leaves nothing to draw.
  RenderPassRequest empty = pass_request(100, 0, 0, 0, 240);
  EXPECT_EQ(render_pass_run_extra(&ctx, &empty, writing_body, &log), 0);
  EXPECT_EQ(render_pass_run_extra(nullptr, &empty, writing_body, &log), 0);
  EXPECT_EQ(render_pass_run_extra(&ctx, nullptr, writing_body, &log), 0);
  // Two refused alphas and the four calls above. The body has run twice, for alphas 1 and 65535.
  EXPECT_EQ(stats().argument_refused, 6u);
  EXPECT_EQ(log.calls, 2);

  // A local view needs netplay; the renderer's answer; fast forward; the unfilled record.
  const RenderPassRequest view = pass_request(0);
  // 4 is the answer outside netplay. The attempt leaves it in last_failure, so a caller can find
  // out why it got 0.
  EXPECT_EQ(render_pass_run_local_view(&ctx, &view, writing_body, &log), 0);
  EXPECT_STREQ(stats().last_failure.reason, "status");
  EXPECT_EQ(stats().last_failure.status, 4);
  EXPECT_EQ(local_view_status(), 4u);
  // The renderer's own answer is passed on unchanged, for extra frames and stereo alike.
  counting_gl.unavailable = 2;
  EXPECT_EQ(render_pass_status(), 2u);
  EXPECT_EQ(stereo_status(), 2u);
  counting_gl.unavailable = 0;
  render_pass_host.fast_forward_active = [] { return true; };
  EXPECT_EQ(render_pass_status(), 5u);
  const RenderPassRequest q = pass_request(100);
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 0);
  EXPECT_EQ(stats().last_failure.status, 5);
  // Put back so that the next check sees the missing renderer and not fast forward.
  render_pass_host.fast_forward_active = render_pass_host_no;
  gl_pass_ops = gl_pass_ops_unfilled;
  EXPECT_EQ(render_pass_status(), 1u) << "without the OpenGL renderer no pass can run";
  EXPECT_EQ(log.calls, 2);
  // One for the local view and one for fast forward. Asking for a status does not count as a
  // refusal; only a run that is turned down does.
  EXPECT_EQ(stats().status_refused, 2u);
}

TEST_F(PassRunner, BackupsAreReusedOnAPlansSecondPassAndAfterAFailedLocalView) {
  uint32_t times[16];
  // The fixture's plan has two times, 16384 and 49152. Making a plan also marks the next pass as
  // its first, which the open_gen checks below depend on.
  ASSERT_EQ(render_pass_plan(1, 0, times, 16), 2u);
  BodyLog log;
  RenderPassRequest q = pass_request(times[0]);
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  EXPECT_TRUE(counting_gl.open_gen) << "the first pass of a plan opens a generation";
  // The second pass runs at the plan's other time, with nothing done by the guest in between. The
  // first pass was rolled back, so its backups still match the machine.
  q.alpha_q16 = times[1];
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  EXPECT_FALSE(counting_gl.open_gen);
  ASSERT_EQ(counting_gl.reuse.size(), 2u);
  EXPECT_FALSE(counting_gl.reuse[0]) << "the first pass of a plan never reuses";
  EXPECT_TRUE(counting_gl.reuse[1]) << "no guest progress since: the backups still hold";
  // A store from outside a pass is guest progress. From here on the old backups would put back an
  // outdated machine, so they must be taken anew.
  bus_write32(0x80005000u, 1);
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  EXPECT_FALSE(counting_gl.reuse[2]) << "a guest store since";

  // A local view is refused with status 4 unless netplay is active.
  host_state_push(HostState{.netplay_active = true});
  pass_dual_allow(1);
  const RenderPassRequest view = pass_request(0);
  ASSERT_EQ(render_pass_run_local_view(&ctx, &view, writing_body, &log), 1);
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  // The indexes count opens of every kind: 0 to 2 are the extra frames above, 3 the kept local
  // view, 4 the frame after it, 5 the failed view and 6 the last frame.
  EXPECT_FALSE(counting_gl.reuse[4]) << "a kept local view changed VRAM";
  // The body now returns 0, so the view is discarded and VRAM goes back to what the backups hold;
  // that is why the frame after it may reuse them.
  log.result = 0;
  ASSERT_EQ(render_pass_run_local_view(&ctx, &view, writing_body, &log), 0);
  log.result = 1;
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  EXPECT_TRUE(counting_gl.reuse[6]) << "a failed local view put VRAM back";
  const RenderPassStats s = stats();
  EXPECT_EQ(s.local_views, 1u);
  // Attempts count both views, local_views just the one that was kept.
  EXPECT_EQ(s.local_attempts, 2u);
  EXPECT_EQ(s.plans, 1u);
  EXPECT_EQ(s.planned, 2u);
  EXPECT_EQ(s.wanted, 2u);
}

TEST_F(PassRunner, AKeptLocalViewKeepsItsDrawingAndRaisesTheFlagWhileItRuns) {
  host_state_push(HostState{.netplay_active = true});
  // Static, because a lambda with captures would not convert to a function pointer, while a static
  // can be used without capturing it.
  static bool flag_inside = false;
  const RenderPassRequest view = pass_request(0);
  const auto body = [](CpuContext*, void*, uint32_t) {
    flag_inside = local_view_active();
    bus_write32(0x1F801810u, 0x02FF0000u);
    bus_write32(0x1F801810u, 0x00000000u);
    // Completes a 16 x 16 fill at (0, 0), so the pixel read at (4, 4) below lies inside it.
    bus_write32(0x1F801810u, 0x00100010u);
    return 1;
  };
  ASSERT_EQ(render_pass_run_local_view(&ctx, &view, body, nullptr), 1);
  EXPECT_TRUE(flag_inside);
  EXPECT_FALSE(local_view_active());
  EXPECT_TRUE(counting_gl.end_keep);
  // The fixture puts VRAM back at a close unless keep is set, so the pixel also shows that the
  // runner passed keep on.
  EXPECT_NE(renderer_vram_read(4, 4), 0u) << "the renderer kept the view's drawing";
}

TEST_F(PassRunner, VerificationChecksTheMachineAfterEveryPass) {
  setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
  render_pass_reread_env();
  BodyLog log;
  const RenderPassRequest q = pass_request(100);
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1);
  RenderPassStats s = stats();
  EXPECT_EQ(s.verify_checks, 1u);
  EXPECT_EQ(s.verify_mismatch, 0u);
  // Makes the renderer's own check fail while the machine is in fact restored, so the mismatch
  // comes from VRAM alone.
  counting_gl.verified = false;  // the renderer's VRAM check failed
  testing::internal::CaptureStderr();
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 1) << "an extra frame still counts";
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_RENDER_PASS_VERIFY");
  render_pass_reread_env();
  // The statistics are a copy, so they have to be fetched again after the second pass.
  s = stats();
  EXPECT_EQ(s.verify_checks, 2u);
  EXPECT_EQ(s.verify_mismatch, 1u);
  EXPECT_NE(err.find("corvaline: RENDER PASS VERIFY mismatch (state "), std::string::npos) << err;
}

// The lines count for the whole program: this suite runs alone.
class PassRollbackLines : public PassMachine {};

TEST_F(PassRollbackLines, TheRolledBackLineIsPrintedForTheFirstFourOnly) {
  BodyLog log;
  const RenderPassRequest q = pass_request(100);
  testing::internal::CaptureStderr();
  // Six faults, two more than the lines allowed and two fewer than the eight that switch passes
  // off.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(render_pass_run_extra(&ctx, &q, leaking_body, &log), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The search goes on one character after the last hit, so that each line is counted once.
  for (size_t at = err.find("rolled back (VRAM write outside the pass rect)"); at != std::string::npos;
       at = err.find("rolled back (VRAM write outside the pass rect)", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u);
  // The counters go on after the printing stops: they show all six while the log shows four.
  EXPECT_EQ(stats().vram_leaks, 6u);
  EXPECT_EQ(stats().aborted, 6u);
  EXPECT_EQ(stats().disabled, 0);
}

TEST_F(PassRunner, TheResetClearsTheRecordsAndTheRefusedStores) {
  BodyLog log;
  const RenderPassRequest q = pass_request(100);
  const auto body = [](CpuContext*, void*, uint32_t) {
    // Unlike a device read, a refused store does not end the pass. The store is dropped and
    // counted, and the body goes on to return 1.
    bus_write32(0x1F801C00u, 1);  // the SPU: refused
    return 1;
  };
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, body, &log), 1);
  // The SPU's refusals are counted in the first element.
  EXPECT_EQ(stats().dropped[0], 1u);
  EXPECT_EQ(stats().passes, 1u);
  pass_dual_allow(1);
  pass_system_reset();
  EXPECT_EQ(pass_dual_allowed(), 0);
  const RenderPassStats s = stats();
  EXPECT_EQ(s.passes, 0u);
  EXPECT_EQ(s.dropped[0], 0u);
  EXPECT_EQ(s.last_failure.reason, nullptr);
  StereoStats t{};
  stereo_stats_snapshot(&t);
  // -1 means no eye has run yet; 0 would be a valid eye.
  EXPECT_EQ(t.last_eye, -1);
}

TEST_F(PassRunner, ARefusedSpanCountsAndLeavesItsReason) {
  const auto body = [](CpuContext* c, void*, uint32_t) {
    // Returns 1 exactly when the span was refused, so the ASSERT on the pass doubles as the check
    // on the span's answer.
    return render_pass_run_span(c, 0x80010008u, 0x80010000u) == 0 ? 1 : 0;  // an end before the start
  };
  const RenderPassRequest q = pass_request(100);
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, body, nullptr), 1);
  EXPECT_EQ(stats().span_failures, 1u);
  EXPECT_EQ(stats().spans, 0u);
  PassRangeResult r{};
  pass_range_result(&r);
  // The refused addresses are kept along with the reason, which lets a caller find the span that
  // failed after the pass has ended.
  EXPECT_EQ(r.reason, 6u);
  EXPECT_EQ(r.start, 0x80010008u);
  EXPECT_EQ(r.stop, 0x80010000u);
}

TEST_F(PassRunner, ServicesAnswerOnlyInsideAPass) {
  EXPECT_EQ(render_pass_set_camera_translation(1, 2, 3), 0);
  EXPECT_EQ(render_pass_run_span(&ctx, 0x80010000u, 0x80010008u), 0);
  // This one does work outside a pass: 1 is accepted here, and 2 is turned down for its value.
  EXPECT_EQ(render_pass_set_flip_shown(2), 0);
  EXPECT_EQ(render_pass_set_flip_shown(1), 1);
  EXPECT_EQ(render_pass_set_stereo_presentation(2), 0);
}

// One change to a valid camera and the expected answer. Since a row spoils a single field, its
// refusal can be put down to that field.
struct CameraRow {
  const char* name;
  void (*change)(GteCameraOverride& c);
  int32_t result;
};
// The rows sit on the limits: a size of 75 is one short, and rotation may go from -4096 to 4096,
// so 4097 fails and -4096 passes. Mode 1 is accepted only with its scales filled in. Keep that row
// last: it leaves mode 1 set at the end of the pass, and the rollback check of the test below
// depends on it.
const CameraRow kCameraRows[] = {
    {"valid", [](GteCameraOverride&) {}, 1},
    {"short", [](GteCameraOverride& c) { c.size = 75; }, 0},
    {"projection mode 2", [](GteCameraOverride& c) { c.projection_mode = 2; }, 0},
    {"H above 0xFFFF", [](GteCameraOverride& c) { c.projection_distance = 0x10000; }, 0},
    {"rotation 4097", [](GteCameraOverride& c) { c.rotation[4] = 4097; }, 0},
    {"rotation -4096", [](GteCameraOverride& c) { c.rotation[4] = -4096; }, 1},
    {"translation 65537", [](GteCameraOverride& c) { c.translation_z = 65537; }, 0},
    {"mode 1 without scales", [](GteCameraOverride& c) { c.projection_mode = 1; }, 0},
    {"mode 1 with scales", [](GteCameraOverride& c) { c.projection_mode = 1, c.scale_x = c.scale_y = 4096; }, 1},
};

TEST_F(PassRunner, TheCameraIsTakenOnlyInsideAPassAndOnlyInRange) {
  // Static for the lambda's sake, and therefore cleared by hand, as it would survive a repeated
  // run of the test.
  static std::vector<int32_t> answers;
  answers.clear();
  GteCameraOverride base{};
  base.size = 76;
  // The rotation is in fixed point with 4096 as 1, so this diagonal is the identity. The same
  // camera is accepted inside the pass as the "valid" row, so the refusal here comes from there
  // being no pass.
  base.rotation[0] = base.rotation[4] = base.rotation[8] = 4096;
  base.projection_distance = 512;
  EXPECT_EQ(render_pass_set_camera(&base), 0) << "no pass runs";
  const auto body = [](CpuContext*, void*, uint32_t) {
    for (const CameraRow& row : kCameraRows) {
      GteCameraOverride c{};
      c.size = 76;
      c.rotation[0] = c.rotation[4] = c.rotation[8] = 4096;
      c.projection_distance = 512;
      // Applied after the valid values are filled in, so that the row's change is the one that
      // stays.
      row.change(c);
      answers.push_back(render_pass_set_camera(&c));
    }
    return 1;
  };
  const RenderPassRequest q = pass_request(100);
  ASSERT_EQ(render_pass_run_extra(&ctx, &q, body, nullptr), 1);
  // Stops the test if the sizes differ, because the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(answers.size(), std::size(kCameraRows));
  for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], kCameraRows[i].result) << kCameraRows[i].name;
  GteCameraOverride after{};
  gte_get_camera_override(&after);
  EXPECT_NE(after.projection_mode, 1) << "the pass's camera was rolled back with the pass";
}

// Passes switched off stay off for the rest of the program: this suite runs alone.
class PassFaultLimit : public PassMachine {};

TEST_F(PassFaultLimit, EightCountedFaultsDisablePassesAndDiscardedBodiesNever) {
  BodyLog log;
  const RenderPassRequest q = pass_request(100);
  // More than twice the limit of eight faults, to show that giving a pass up does not count
  // towards it.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(render_pass_run_extra(&ctx, &q, discarding_body, &log), 0);
  EXPECT_EQ(stats().discarded, 20u);
  EXPECT_EQ(stats().aborted, 0u);
  EXPECT_EQ(render_pass_status(), 0u) << "bodies that returned 0 are no faults";
  testing::internal::CaptureStderr();
  // Faults of different kinds share one count: three leaks and four device reads make seven, and
  // the next one is the eighth.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(render_pass_run_extra(&ctx, &q, leaking_body, &log), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(render_pass_run_extra(&ctx, &q, cdrom_status_body, &log), 0);
  EXPECT_EQ(render_pass_status(), 0u) << "seven faults";
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, cdrom_status_body, &log), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(render_pass_status(), 3u);
  // The switch covers local views and stereo as well. Status 3 comes before the 4 a local view
  // would otherwise give outside netplay.
  EXPECT_EQ(local_view_status(), 3u);
  EXPECT_EQ(stereo_status(), 3u);
  EXPECT_EQ(stats().disabled, 1);
  EXPECT_NE(err.find("corvaline: render passes disabled for this session after 8 faults"), std::string::npos) << err;
  // Compared after one more attempt to show that the pass was refused before its body was entered.
  const int calls = log.calls;
  EXPECT_EQ(render_pass_run_extra(&ctx, &q, writing_body, &log), 0);
  EXPECT_EQ(log.calls, calls);
  EXPECT_STREQ(stats().last_failure.reason, "status");
  // The reset clears the records but leaves the switch alone, so nothing run later in the same
  // program could open a pass.
  pass_system_reset();
  EXPECT_EQ(render_pass_status(), 3u) << "until the program ends";
}

}  // namespace
