// The start-up probe over the host records: the built program, started headless and with the hidden OpenGL
// context, leaves no entry unfilled beyond what this build does not have; and the probe names an entry whose fill
// is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/frame/host_records.h"
#include "app/private_install.h"
#include "app/temp_folder.h"
#include "child_run.h"
#include "diag/debug_port_host.h"
#include "menus/menu_run.h"
#include "mods/mod_host.h"
#include "overlay/overlay_host.h"
#include "render_gl/gl_host.h"
#include "savestate/savestate_host.h"
#include "wait_until.h"
#include "xvfb_server.h"

namespace {

// What this build does not have, so start-up leaves it empty: rewind.
const std::set<std::string> kAbsent = {"debug_port_host.rewind_enabled", "debug_port_host.rewind_open",
                                       "debug_port_host.rewind_snapshot_count"};

// The "unfilled:" lines of a run's standard error.
std::vector<std::string> unfilled_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("unfilled: ", 0) == 0) lines.push_back(line.substr(10));
  }
  return lines;
}

// Starts the program with the probe on, waits for its closing line (or the end of the run), then ends it.
std::string probe_run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      std::vector<std::string> env) {
  env.push_back("PSX_HOST_PROBE=1");
  env.push_back("SDL_AUDIODRIVER=dummy");
  const std::string done = "host records: ";
  return cvtest::run_child(private_install(dir), args, dir, env, [&](pid_t pid) {
    const auto said = [&] { return cvtest::slurp(dir / ".child_stderr").find(done) != std::string::npos; };
    cvtest::wait_until([&] { return said() || cvtest::child_ended(pid); }, std::chrono::milliseconds(100));
    kill(pid, SIGTERM);
  }).err;
}

void expect_only_absent(const std::string& err) {
  ASSERT_NE(err.find("host records: "), std::string::npos) << "standard error: " << err;
  for (const std::string& entry : unfilled_lines(err)) {
    EXPECT_TRUE(kAbsent.count(entry) != 0) << "start-up left " << entry << " unfilled";
  }
}

using HostProbe = TempFolderTest;

TEST_F(HostProbe, HeadlessStartUpFillsEveryRecord) {
  expect_only_absent(probe_run(dir_, {"--headless", "--disc", kDemoDisc},
                               {"DISPLAY", "WAYLAND_DISPLAY", "PSX_HEADLESS", "PS1_TREVAND_FILL_SCREEN"}));
}

TEST_F(HostProbe, HiddenOpenGlStartUpFillsEveryRecord) {
  cvtest::Xvfb x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start (scripts/setup.sh installs it)";
  expect_only_absent(probe_run(dir_, {"--headless-opengl", "--disc", kDemoDisc},
                               {"DISPLAY=" + x.display, "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "PSX_HEADLESS",
                                "LIBGL_ALWAYS_SOFTWARE=1"}));
}

// Start-up's own fill with one entry taken back: the probe names exactly that entry beside what was absent.
TEST(HostProbeFill, NamesAnEntryWhoseFillIsMissing) {
  host_records_fill_frame([] {}, [] { return 0; });
  host_records_fill_launch();
  std::vector<std::string> seen;
  const auto collect = [](const char* entry, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(entry);
  };
  host_records_unfilled(collect, &seen);
  const std::set<std::string> absent(seen.begin(), seen.end());
  EXPECT_EQ(absent, kAbsent);
  savestate_host.toast = SavestateHost{}.toast;
  seen.clear();
  host_records_unfilled(collect, &seen);
  const std::set<std::string> missing(seen.begin(), seen.end());
  EXPECT_EQ(missing.size(), kAbsent.size() + 1);
  EXPECT_EQ(missing.count("savestate_host.toast"), 1u);
  menu_host = MenuHost{};
  gl_host = GlHost{};
  savestate_host = SavestateHost{};
  mod_host = ModHost{};
  overlay_host = OverlayHost{};
  debug_port_host = DebugPortHost{};
}

}  // namespace
