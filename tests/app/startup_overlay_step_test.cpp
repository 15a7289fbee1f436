// Start-up's overlay step: stage 11 and stage 12 are recorded ok when the set-up returns, and not ok (with the
// failure's text) when it throws; the data-shard folder it names lies in the game's cache folder, and a shard
// stored through it is found by the next start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/startup/launch_timing.h"
#include "app/startup/overlay_step.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/machine_fixture.h"
#include "diag/debug_port_run.h"
#include "overlay/autocompile.h"
#include "overlay/capture.h"
#include "overlay/capture_store.h"
#include "overlay/data_shards.h"
#include "overlay/native_dispatch.h"

namespace {

TEST(StartupOverlayStepTest, StageElevenRecordsWhetherTheSetUpReturned) {
  const std::string base = testing::TempDir() + "/cv_overlay_step_" + std::to_string(getpid());
  // Each round adds 201 characters until the path reaches the capture limit. The folder is really
  // created, so its length is what makes the set-up throw, not its absence. Components of 200
  // characters stay below the usual 255-byte limit for one name.
  std::string deep = base + "/deep";
  while (deep.size() < OVERLAY_CAPTURE_PATH_LIMIT) deep += "/" + std::string(200, 'd');
  ASSERT_EQ(std::system(("mkdir -p '" + base + "/exe' '" + deep + "'").c_str()), 0);
  struct Row {
    const char* what;
    std::string exe_dir;
    bool ok;
    const char* error;
  };
  const Row rows[] = {{"returns", base + "/exe", true, ""},
                      {"throws", deep, false, "overlay capture path exceeds runtime limit"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    OverlaySetupRequest q;
    q.exe_dir = r.exe_dir;
    q.project_root = base;
    q.game_id = "DEMO-00001";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(overlay_setup_step(q, &error), r.ok);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, r.error);
    // Each run of the step adds one record for the worker stage and then one for the join stage,
    // so the last two belong to the current row.
    const LaunchTimingSnapshot s = launch_timing_read(2);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(s.records[0].stage, static_cast<uint32_t>(LAUNCH_STAGE_OVERLAY_WORKER));
    EXPECT_EQ(s.records[0].ok, r.ok ? 1u : 0u);
    EXPECT_EQ(s.records[1].stage, static_cast<uint32_t>(LAUNCH_STAGE_OVERLAY_JOIN));
    EXPECT_EQ(s.records[1].ok, r.ok ? 1u : 0u);
  }
  // The overlay modules keep process-wide state that points into the test folder, so they are
  // reset before that folder is deleted.
  overlay_autocompile_reset();
  overlay_autocapture_reset();
  overlay_capture_store_reset();
  overlay_native_startup("", "", 0);
  std::system(("rm -rf '" + base + "'").c_str());
}

TEST(StartupOverlayStepTest, TheShardFolderIsTheGamesCacheAndAStoredShardLoadsAtTheNextStart) {
  power_on_machine();
  datashard_reset();
  const std::string base = testing::TempDir() + "/cv_overlay_shards_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + base + "' && mkdir -p '" + base + "/exe'").c_str()), 0);
  OverlaySetupRequest q;
  q.exe_dir = base + "/exe";
  q.project_root = base;
  q.game_id = "DEMO-00001";
  // Runs the set-up step as one start-up would, with its console output swallowed. It is called
  // twice with the same request, so both runs resolve to the same shard folder.
  auto start = [&q] {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    const bool ok = overlay_setup_step(q, &error);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << error;
  };
  start();
  const std::string folder = base + "/exe/cache/DEMO-00001/datashards";
  // The debug command does two jobs here: it turns the shards on for the first half of the test
  // and reports the folder that the set-up chose.
  const std::string reply = run(R"({"cmd":"data_shards","id":1,"enable":1})");
  EXPECT_NE(reply.find(",\"dir\":\"" + folder + "\"}"), std::string::npos) << reply;

  // v0 = a0 + [a1]; return.
  constexpr uint32_t kFunction = 0x80100000u, kReturn = 0x80001000u, kSource = 0x80120000u;
  // In order: load t0 from the address in a1, a nop for the load delay, add t0 and a0 into v0,
  // jump to ra, and a nop in the jump's delay slot.
  constexpr uint32_t kWords[] = {0x8CA80000u, 0x00000000u, 0x01041021u, 0x03E00008u, 0x00000000u};
  std::memcpy(bus_ram_base() + (kFunction & 0x1FFFFFu), kWords, sizeof kWords);
  // The memcpy wrote straight into RAM without going through the bus, so the code tracker has to
  // be told that these bytes changed.
  code_dirty_mark(kFunction & 0x1FFFFFu, sizeof kWords);
  bus_write32(kSource, 0x01020304u);
  CpuContext ctx;
  cpu_context_init(&ctx);
  ctx.cop0[COP0_SR] = 0;
  ctx.gpr[4] = 5;
  ctx.gpr[5] = kSource;
  ctx.gpr[29] = 0x801FFF00u;
  ctx.gpr[31] = kReturn;
  // Kept so that the second run can start from exactly the same registers as the first.
  const CpuContext entry = ctx;
  cpu_context_bind(&ctx);
  // A result of 0 is a miss: no shard exists yet, so the function has to be executed, and the
  // store afterwards saves its outcome.
  ASSERT_EQ(datashard_load(&ctx, kFunction), 0);
  // Each dispatch leaves the next address in ctx.pc. The loop ends at the return address, or early
  // if a dispatch reports failure, in which case the check of v0 below fails: 0x01020304 + 5 must
  // give 0x01020309.
  for (uint32_t pc = kFunction; pc != kReturn && dispatch_guest_call(&ctx, pc, kReturn);) pc = ctx.pc;
  ASSERT_EQ(ctx.gpr[2], 0x01020309u);
  datashard_store(&ctx);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.path().extension() == ".dss";
  EXPECT_EQ(files, 1);

  // A new run knows nothing but the folder: the shard replays from its file.
  datashard_reset();
  start();
  // The reset dropped the setting made through the debug command, so the shards are enabled again
  // for this run.
  datashard_set_enabled(true);
  ctx = entry;
  cpu_context_bind(&ctx);
  // A result of 1 is a hit. Nothing is dispatched this time, so the return address in pc and the
  // sum in v0 can come only from the replay.
  EXPECT_EQ(datashard_load(&ctx, kFunction), 1);
  EXPECT_EQ(ctx.pc, kReturn);
  EXPECT_EQ(ctx.gpr[2], 0x01020309u);
  EXPECT_EQ(datashard_stats().replays, 1u);

  datashard_reset();
  overlay_autocompile_reset();
  overlay_autocapture_reset();
  overlay_capture_store_reset();
  overlay_native_startup("", "", 0);
  std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
