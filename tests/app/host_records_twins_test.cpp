// Beside the tests whose fakes fill host entries, the same questions over the program's own fill: what start-up
// leaves empty answers as "not available" (rewind, the pictures of a renderer not yet ready), and what it fills
// reaches the program's own code (the built-ins' controls, the save-state requests, the overlay's services).
#include <gtest/gtest.h>

#include <string>

#include "app/frame/host_frame.h"
#include "app/frame/host_records.h"
#include "app/startup/launch_resets.h"
#include "diag/debug_port_host.h"
#include "gpu/renderer_services.h"
#include "menus/menu_run.h"
#include "mods/mod_counters.h"
#include "mods/mod_host.h"
#include "overlay/overlay_host.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_host.h"
#include "savestate/savestate_host.h"

namespace {

class ProgramFill : public testing::Test {
 protected:
  void SetUp() override {
    host_records_fill_frame([] {}, [] { return 0; });
    host_records_fill_launch();
  }
  void TearDown() override {
    menu_host = MenuHost{};
    gl_host = GlHost{};
    savestate_host = SavestateHost{};
    mod_host = ModHost{};
    overlay_host = OverlayHost{};
    debug_port_host = DebugPortHost{};
    renderer_services_install(nullptr);
    mod_counters_clear();
  }
};

// The built-ins' host side (tests/mods fake it): fast loading and disc speed store what start-up reads, the
// bezel reaches the host.
TEST_F(ProgramFill, BuiltInControls) {
  launch_mod_overrides() = LaunchModOverrides{};
  EXPECT_EQ(mod_host.set_load_acceleration(12, 3), 1);
  EXPECT_EQ(mod_host.set_disc_speed(0, 32), 1);
  const LaunchModOverrides stored = launch_mod_overrides();
  EXPECT_EQ(stored.load_acceleration, 12);
  EXPECT_EQ(stored.load_release_frames, 3);
  EXPECT_EQ(stored.disc_speed, 0);
  EXPECT_EQ(stored.instant_rate, 32);
  testing::internal::CaptureStderr();
  EXPECT_EQ(mod_host.set_disc_speed(0, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvaline: mod rejected disc speed (divisor 0, instant budget 0)\n");
  EXPECT_EQ(launch_mod_overrides().instant_rate, 32);
  launch_mod_overrides() = LaunchModOverrides{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mod_host.set_bezel_artwork(""), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "corvaline: mod rejected empty bezel artwork path\n");
}

// The debug port's save-state requests (tests/diag fake them): rewind is not built, the slots are the executor's.
TEST_F(ProgramFill, DebugPortSaveStateRequests) {
  EXPECT_EQ(debug_port_host.rewind_enabled, nullptr);
  EXPECT_EQ(debug_port_host.rewind_open, nullptr);
  EXPECT_EQ(debug_port_host.rewind_snapshot_count, nullptr);
  ASSERT_NE(debug_port_host.savestate_request_save, nullptr);
  ASSERT_NE(debug_port_host.savestate_status_json, nullptr);
  char status[256] = {};
  debug_port_host.savestate_status_json(status, sizeof status);
  EXPECT_NE(std::string(status).find("\"pending\":"), std::string::npos) << status;
}

// The debug port's pictures under the OpenGL renderer's services, before the renderer is ready: no frame
// buffer to read (the software VRAM answers), no wide surface, and no local viewport.
TEST_F(ProgramFill, DebugPortPicturesUnderOpenGl) {
  gl_install_renderer_services();
  uint16_t word = 0x1234;
  EXPECT_EQ(renderer_services.framebuffer_read(0, 0, 1, 1, &word), 0);
  EXPECT_EQ(word, 0x1234);
  ASSERT_NE(renderer_services.wide_surface_read, nullptr) << "the OpenGL renderer composes wide pictures";
  uint32_t pixel = 0x00ABCDEFu;
  EXPECT_EQ(renderer_services.wide_surface_read(&pixel, 4, 0, 0, 1, 1), 0);
  EXPECT_EQ(pixel, 0x00ABCDEFu);
  int32_t width = 0, left = 0;
  renderer_services.wide_viewport(&width, &left);
  EXPECT_EQ(width, 0);
  renderer_services.renderer_sync();
  renderer_services.render_context_take("display_ring");
}

// The overlay's services (tests/overlay fake them): the host frame count and the mods' own counters.
TEST_F(ProgramFill, OverlayServices) {
  EXPECT_EQ(overlay_host.frame_count(), host_frame_count());
  mod_counters_clear();
  overlay_host.mod_counter_add("overlay.twin", 3);
  const char* names[4] = {};
  uint64_t values[4] = {}, frames[4] = {};
  ASSERT_EQ(mod_counters_read(names, values, frames, 4, nullptr), 1);
  EXPECT_STREQ(names[0], "overlay.twin");
  EXPECT_EQ(values[0], 3u);
  ASSERT_NE(overlay_host.mod_read8, nullptr);
  ASSERT_NE(overlay_host.mod_disc_file_read, nullptr);
}

}  // namespace
