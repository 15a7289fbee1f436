// Start-up called in-process, as the end-to-end tests do: the context handed to the top-level dispatch, our
// BIOS's backend active afterwards, and two launches in one process.
#include "app/paths.h"
#include "app/startup/app_main.h"
#include "app/temp_folder.h"
#include "core/bus.h"
#include "core/cpu_context.h"
#include "guest/bios_backend_registry.h"

namespace fs = std::filesystem;

namespace {

#ifdef CV_HAVE_BIOS_UNIT

// Records what the dispatch probe saw. The context is copied by value, so a test can still examine
// it after app_main has returned.
struct Probe {
  int calls = 0;
  CpuContext ctx{};
};

void probe(void* user, const CpuContext* ctx) {
  auto* p = static_cast<Probe*>(user);
  ++p->calls;
  p->ctx = *ctx;
}

// Gives a test a temporary executable folder with a BIOS at bios/OpenBIOS.BIN, the default path,
// so that launch() needs no BIOS argument.
class StartupInProcessTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    fs::create_directories(dir_ / "bios");
    fs::copy_file(fs::path(CV_BINARY_DIR) / "bios" / "OpenBIOS.BIN", dir_ / "bios" / "OpenBIOS.BIN");
    paths_set_executable_dir(dir_);
    // The hook keeps a raw pointer to probe_, a member of this fixture, so TearDown must detach it
    // before the fixture is destroyed.
    app_set_dispatch_probe(probe, &probe_);
  }
  void TearDown() override {
    app_set_dispatch_probe(nullptr, nullptr);
    paths_set_executable_dir({});
    TempFolderTest::TearDown();
  }
  int launch() {
    // The argv entries point into these strings, so args must stay alive and unchanged until
    // app_main returns. The closing null follows the C convention for argv and is not counted in
    // argc.
    std::vector<std::string> args = {"corvaline", "--headless"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return app_main(static_cast<int>(args.size()), argv.data(), nullptr);
  }
  Probe probe_;
};

TEST_F(StartupInProcessTest, ContextHandedToTheDispatch) {
  ASSERT_EQ(launch(), 0);
  ASSERT_EQ(probe_.calls, 1);
  const CpuContext& c = probe_.ctx;
  EXPECT_EQ(c.pc, 0xBFC00000u);
  EXPECT_EQ(c.cop0[COP0_SR], 0x00400000u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(c.gpr[i], 0u) << i;
    EXPECT_EQ(c.gte_data[i], 0u) << i;
    EXPECT_EQ(c.gte_ctrl[i], 0u) << i;
    // The status register is skipped here because it was checked above with its own non-zero
    // value; the other cop0 registers must start at 0.
    if (i != COP0_SR) {
      EXPECT_EQ(c.cop0[i], 0u) << i;
    }
  }
  EXPECT_EQ(c.hi, 0u);
  EXPECT_EQ(c.lo, 0u);
  EXPECT_EQ(c.read32, &bus_read32);
  EXPECT_EQ(c.write32, &bus_write32);
  EXPECT_EQ(c.read16, &bus_read16);
  EXPECT_EQ(c.write16, &bus_write16);
  EXPECT_EQ(c.read8, &bus_read8);
  EXPECT_EQ(c.write8, &bus_write8);
  // Register indices run from 0 to 31, so 32 names no register as the target of a pending load.
  EXPECT_EQ(c.pending_load_reg, 32);
  EXPECT_EQ(c.hilo_ready_cycle, 0u);
  EXPECT_EQ(c.gte_ready_cycle, 0u);

  // Our BIOS's backend is the active one, and the exit trace lies in the working folder.
  const BiosBackend* active = bios_backend_active();
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(active, bios_backend_find_bundled());
  EXPECT_TRUE(fs::exists(dir_ / "psx_cps_exit_trace.json"));
}

TEST_F(StartupInProcessTest, TwoLaunchesInOneProcess) {
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(launch(), 0);
  // Without this removal the trace left by the first launch would satisfy the existence check
  // below, even if the second launch wrote none.
  fs::remove(dir_ / "psx_cps_exit_trace.json");
  ASSERT_EQ(launch(), 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The probe stays attached across both launches and its counter is not reset between them, so
  // each launch must have reached the dispatch once.
  EXPECT_EQ(probe_.calls, 2);
  EXPECT_EQ(probe_.ctx.pc, 0xBFC00000u);
  EXPECT_TRUE(fs::exists(dir_ / "psx_cps_exit_trace.json"));
  // The second launch in a process is named a rematch.
  EXPECT_NE(out.find("loading BIOS from " + (dir_ / "bios" / "OpenBIOS.BIN").string() + " (rematch)\n"),
            std::string::npos)
      << out;
}

#endif

}  // namespace
