// The request rules and the boundary executor, on an injected clock. Successful loads leave through the
// scheduler's escape and are covered by the title run; here every path that returns is.
#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "core/bus.h"
#include "core/guest_threads.h"
#include "core/irq_delivery.h"
#include "gpu/gpu_ports.h"
#include "savestate/savestate_host.h"
#include "savestate/slots.h"
#include "state_fixture.h"

namespace fs = std::filesystem;

namespace {

// Arms save and load requests, runs them through one executor call, and checks the outcome from
// several sides: stderr text, host callbacks, the status line, one-shot result flags and files in
// a temporary slot folder. The fixture powers on a machine, installs a clock that reads g_now, and
// routes both callbacks into g_reports, so the order of reports can be compared. This state is
// process-wide, so SetUp must reset it before a test arms anything.
double g_now = 0;
double fake_clock() { return g_now; }

std::vector<std::string> g_reports;
void note_result(bool is_load, int32_t slot, bool ok) {
  g_reports.push_back(std::string(is_load ? "load " : "save ") + std::to_string(slot) + (ok ? " ok" : " failed"));
}
void note_toast(int32_t operation, int32_t slot, const char* text) {
  g_reports.push_back("toast " + std::to_string(operation) + " " + std::to_string(slot) + " " + text);
}

class Executor : public StateMachine {
 protected:
  void SetUp() override {
    StateMachine::SetUp();
    dir = fs::path(testing::TempDir()) / ("exec_" + std::to_string(getpid()));
    fs::remove_all(dir);
    savestate_requests_reset();
    savestate_set_clock(fake_clock);
    g_now = 1000;
    g_reports.clear();
    savestate_host = SavestateHost{.report_result = note_result, .toast = note_toast};
    irq_reset_delivery();
    dispatch_site = 0;
    // One refusal row turns this default off. The environment is reread after setting it so that
    // the scheduler choice is worked out again.
    sched_set_hle_default(true);
    sched_reread_env();
    // The id 7 and entry 0x80010000 must match the ones passed when a test writes or validates a
    // file itself.
    savestate_configure_slots(dir.c_str(), 7, 0x80010000u, "openbios", 0);
  }
  void TearDown() override {
    savestate_requests_reset();
    savestate_slots_reset();
    savestate_host = SavestateHost{};
    fs::remove_all(dir);
  }
  // A hint of 0 offers no resume PC, which makes the executor look for another one. Only the text
  // of this one call is returned.
  std::string run(uint32_t hint) {
    testing::internal::CaptureStderr();
    savestate_execute_pending(&ctx, hint);
    return testing::internal::GetCapturedStderr();
  }
  std::string status() {
    char b[256];
    savestate_status_json(b, sizeof b);
    return b;
  }
  std::string path(int slot) {
    char b[4096];
    return savestate_slot_path(slot, b, sizeof b) ? b : "";
  }
  fs::path dir;
};

// gtest has already run SetUp once, but each row needs a fresh module, so the loop calls SetUp and
// TearDown itself. Besides returning false, a refusal must leave nothing pending and the
// generation at 0. Slots outside the range are turned down without any text, hence the empty
// strings.
TEST_F(Executor, RefusedRequestsArmNothing) {
  struct Row {
    const char* what;
    void (*setup)();
    int32_t slot;
    bool load;
    const char* says;
  } rows[] = {
      {"slot_12", [] {}, 12, false, ""},
      {"negative_slot", [] {}, -1, true, ""},
      {"unavailable", [] { savestate_set_unavailable(true); }, 2, false,
       "savestate: Save states are unavailable in this game mode\n"},
      {"not_configured", [] { savestate_slots_reset(); }, 2, true, "savestate: not configured\n"},
      {"legacy_scheduler_load", [] {
         sched_set_hle_default(false);
         sched_reread_env();
       },
       2, true, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n"},
  };
  for (const Row& r : rows) {
    SetUp();
    r.setup();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.load ? savestate_request_load(r.slot) : savestate_request_save(r.slot)) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.says) << r.what;
    EXPECT_FALSE(savestate_request_pending()) << r.what;
    EXPECT_EQ(status(), "\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":0") << r.what;
    TearDown();
  }
  // Balances the TearDown that gtest runs after the body, since the last row has already torn
  // everything down.
  SetUp();
}

// The clock counts milliseconds from 1000. At 2999 the save has waited 1999 and stays pending; at
// 3000 it has waited 2000 and is given up, so the limit itself counts as expired.
TEST_F(Executor, SaveWithoutSafeResumePcGivesUpAfterTwoSeconds) {
  ctx.pc = 0;
  ctx.gpr[31] = 0x80000080u;  // never a resume PC
  ASSERT_TRUE(savestate_request_save(4));
  EXPECT_NE(run(0).find("savestate: deferring slot 4 — no safe resume PC (hint=0x00000000 cpu=0x00000000"),
            std::string::npos);
  g_now += 1999;
  EXPECT_EQ(run(0), "") << "the deferral line is printed once";
  EXPECT_TRUE(savestate_request_pending());
  g_now += 1;
  EXPECT_NE(run(0).find("savestate: SAVE FAILED slot 4 — no safe resume PC"), std::string::npos);
  EXPECT_FALSE(savestate_request_pending());
  // Taking the flag clears it, so the second take returns false.
  EXPECT_TRUE(savestate_take_save_failed());
  EXPECT_FALSE(savestate_take_save_failed());
  EXPECT_EQ(g_reports, std::vector<std::string>{"save 4 failed"});
  EXPECT_EQ(status(), "\"generation\":1,\"pending\":0,\"last_ok\":0,\"last_op\":\"save\",\"last_slot\":4");
  EXPECT_FALSE(fs::exists(path(4)));
}

// Both requests are pending at once and a single call serves them, save first. The hint is 0, so
// the save takes ctx.pc instead. Each finished request raises the generation, giving 2, while the
// last_ fields describe the load alone.
TEST_F(Executor, SaveFallsBackToTheContextPcThenTheLoadRunsInTheSameCall) {
  ctx.pc = 0x80010040u;
  ASSERT_TRUE(savestate_request_save(1));
  ASSERT_TRUE(savestate_request_load(2));  // no file in slot 2
  const std::string err = run(0);
  const size_t fallback = err.find("savestate: slot 1 resume_pc was 0 — using fallback pc=0x80010040\n");
  const size_t saved = err.find("savestate: SAVED slot 1 @ pc=0x80010040 -> " + path(1) + "\n");
  const size_t failed = err.find("savestate: LOAD FAILED slot 2 " + path(2) + " — the file is missing\n");
  EXPECT_NE(fallback, std::string::npos) << err;
  EXPECT_NE(saved, std::string::npos) << err;
  EXPECT_NE(failed, std::string::npos) << err;
  EXPECT_LT(saved, failed);
  EXPECT_EQ(savestate_last_resume_pc(), 0x80010040u);
  EXPECT_TRUE(fs::exists(path(1)));
  EXPECT_TRUE(fs::exists(dir / "openbios/state_80010000_slot01.thumb"));
  EXPECT_EQ(g_reports, (std::vector<std::string>{"save 1 ok", "load 2 failed"}));
  EXPECT_EQ(status(), "\"generation\":2,\"pending\":0,\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":2");
}

TEST_F(Executor, RefusedSlotFileLeavesTheGuestRunning) {
  ctx.pc = 0x80010040u;
  ASSERT_TRUE(savestate_request_save(3));
  run(0x80010040u);
  std::vector<uint8_t> bytes;
  {
    std::ifstream in(path(3), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bytes.resize(bytes.size() / 2);  // cut inside a chunk: the loader prints nothing, the failure line says why
  std::ofstream(path(3), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Taken after the save and before the load, so any change a refused load made to the machine
  // would show.
  const std::vector<uint8_t> before = state_image(&ctx, false);
  ASSERT_TRUE(savestate_request_load(3));
  const std::string err = run(0x80010040u);
  // A match at position 0 also proves that nothing was printed before the failure line.
  EXPECT_EQ(err.rfind("savestate: LOAD FAILED slot 3 " + path(3) + " — chunk ", 0), 0u) << err;
  EXPECT_NE(err.find(" is cut off\n"), std::string::npos) << err;
  EXPECT_TRUE(state_image(&ctx, false) == before);
  EXPECT_TRUE(savestate_take_load_failed());
  EXPECT_FALSE(savestate_take_load_done());
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Which replace steps fail, by the file name's extension (".pst" or ".thumb").
struct FailedStep {
  const char* extension;
  AtomicFileStep step;
};
// Set this before installing the hook: extension is null until then, and fail_step builds a string
// from it.
FailedStep g_fail{};
int g_replace = 0;  // 1 for the state's replace, 2 for the thumbnail's
// WriteTemp opens each replace, so counting it tells which file is being written. With {"thumb",
// WriteTemp} the first WriteTemp raises the count to 1 and passes; the second raises it to 2,
// matches, and returns false, which makes that step fail.
bool fail_step(AtomicFileStep step) {
  if (step == AtomicFileStep::WriteTemp) ++g_replace;
  const int which = std::string(g_fail.extension) == "pst" ? 1 : 2;
  return !(g_replace == which && step == g_fail.step);
}

// The report and the thumbnail follow what is in the slot: the new state whenever it was renamed into place.
TEST_F(Executor, SaveReportAndThumbnailFollowWhatIsOnDisk) {
  struct Row {
    FailedStep fail;
    // A failed folder sync comes after the rename, so the new file already counts. If the state is
    // saved but its thumbnail is not, the old thumbnail must go, because it would show another
    // state; if the state itself fails, the old thumbnail still fits and stays.
    bool state_new, thumb_new, thumb_there;
    const char* says;
  } rows[] = {
      {{"pst", AtomicFileStep::SyncFolder}, true, true, true, "savestate: SAVED slot 2 @ pc=0x80010040"},
      {{"pst", AtomicFileStep::Rename}, false, false, true, "savestate: SAVE FAILED slot 2 @ pc=0x80010040"},
      {{"pst", AtomicFileStep::WriteTemp}, false, false, true, "savestate: SAVE FAILED slot 2 @ pc=0x80010040"},
      {{"thumb", AtomicFileStep::SyncFolder}, true, true, true, "savestate: SAVED slot 2 @ pc=0x80010040"},
      {{"thumb", AtomicFileStep::WriteTemp}, true, false, false, "savestate: SAVED slot 2 @ pc=0x80010040"},
  };
  ctx.pc = 0x80010040u;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.fail.extension) + " step " + std::to_string(static_cast<int>(r.fail.step)));
    bus_ram_base()[0x100] = 0x11;
    gpu_gp1_write(0x03000000u);  // display on, over a filled picture
    gpu_gp0_write(0x02204060u);
    gpu_gp0_write(0);
    gpu_gp0_write((240u << 16) | 320u);
    ASSERT_TRUE(savestate_request_save(2));
    run(0x80010040u);
    const std::string old_pst = slurp(path(2)), old_thumb = slurp(dir / "openbios/state_80010000_slot02.thumb");
    bus_ram_base()[0x100] = 0x22;
    gpu_gp1_write(0x03000001u);  // display off: another picture
    g_fail = r.fail;
    g_replace = 0;
    atomic_file_set_step_hook(fail_step);
    g_reports.clear();
    ASSERT_TRUE(savestate_request_save(2));
    const std::string err = run(0x80010040u);
    // Removed at once so that the next row's first save goes through untouched.
    atomic_file_set_step_hook(nullptr);
    EXPECT_NE(err.find(r.says), std::string::npos) << err;
    const fs::path thumb = dir / "openbios/state_80010000_slot02.thumb";
    EXPECT_EQ(slurp(path(2)) != old_pst, r.state_new);
    EXPECT_EQ(fs::exists(thumb), r.thumb_there);
    if (r.thumb_there) {
      EXPECT_EQ(slurp(thumb) != old_thumb, r.thumb_new);
    }
    EXPECT_EQ(g_reports, std::vector<std::string>{r.state_new ? "save 2 ok" : "save 2 failed"});
    EXPECT_EQ(savestate_take_save_failed(), !r.state_new);
    if (r.fail.step == AtomicFileStep::SyncFolder) {
      EXPECT_NE(err.find("in place, but cannot flush folder"), std::string::npos) << err;
    }
  }
}

// The file is written directly with pc 0, which a requested save would not do. It carries the
// configured id and entry, so the refusal comes from the resume PC. The RAM byte is set after
// writing, so a machine left with loaded content would not match the image.
TEST_F(Executor, LoadOfAnUndispatchablePcRestoresTheBackup) {
  ctx.pc = 0;
  ASSERT_TRUE(savestate_write_file(&ctx, 7, 0x80010000u, path(5).c_str()));
  ctx.pc = 0x80010040u;
  bus_ram_base()[0x4000] = 0x77;
  const std::vector<uint8_t> before = state_image(&ctx, false);
  ASSERT_TRUE(savestate_request_load(5));
  const std::string err = run(0x80010040u);
  EXPECT_NE(err.find("savestate: LOAD FAILED slot 5 — resume pc=0x00000000 (null/undispatchable)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(ctx.pc, 0x80010040u);
  EXPECT_TRUE(state_image(&ctx, false) == before);
}

// Cancelling needs no executor call: both failure flags are set as soon as the mode becomes
// unavailable. back() looks only at the newest report, since the cancelled requests may have added
// their own.
TEST_F(Executor, UnavailableCancelsPendingRequests) {
  ASSERT_TRUE(savestate_request_save(1));
  ASSERT_TRUE(savestate_request_load(2));
  savestate_set_unavailable(true);
  EXPECT_FALSE(savestate_request_pending());
  EXPECT_TRUE(savestate_take_save_failed());
  EXPECT_TRUE(savestate_take_load_failed());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(savestate_request_load(2));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_reports.back(), "toast 1 2 Save states are unavailable in this game mode");
}

TEST_F(Executor, QueuedSaveIsWrittenWhole) {
  const std::string p = (dir / "queued.pst").string();
  fs::create_directories(dir);
  savestate_write_queued(&ctx);  // nothing queued: nothing written
  savestate_request_save_to_path(p.c_str(), 7, 0x80010000u);
  savestate_write_queued(&ctx);
  ASSERT_TRUE(fs::exists(p));
  char reason[256];
  std::ifstream in(p, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(savestate_validate(b.data(), b.size(), 7, 0x80010000u, reason, sizeof reason)) << reason;
  // The file is removed so that a second write from a leftover queue entry would show.
  fs::remove(p);
  savestate_write_queued(&ctx);
  EXPECT_FALSE(fs::exists(p)) << "the queue is emptied by the write";
}

}  // namespace
