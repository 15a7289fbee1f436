// A present shot on the software path: the next presented window picture written as a PNG, read back with
// Python's zlib.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/frame/frame_state.h"
#include "app/frame/host_control.h"
#include "app/frame/host_video_setup.h"
#include "app/frame/present_frame.h"
#include "gpu/gpu_ports.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "mdec/mdec.h"

#ifdef CV_PYTHON
namespace {

std::string run_capture(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (::pclose(p) != 0) out += "(failed)";
  }
  return out;
}

void gp0_fill(uint32_t bgr, int x, int y, int w, int h) {
  gpu_gp0_write(0x02000000u | bgr);
  gpu_gp0_write(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
  gpu_gp0_write(static_cast<uint32_t>(h) << 16 | static_cast<uint32_t>(w));
}

// The software presenter in a hidden window over a 320 x 240 display at the top left of VRAM.
void start_presenter() {
  g_frontend = FrontendState{};
  g_present = PresentSettings{};
  g_pacing = PacingValues{};
  host_control_reset();
  renderer_select(RendererKind::software);
  gpu_power_on();
  HostVideoOptions o;
  o.hidden_window = true;
  testing::internal::CaptureStdout();
  ASSERT_EQ(host_presentation_setup(o), 0);
  testing::internal::GetCapturedStdout();
  gpu_gp1_write(0x08000001u);
  gpu_gp1_write(0x05000000u);
  gpu_gp1_write(0x06000000u | (0xC60u << 12) | 0x260u);
  gpu_gp1_write(0x07000000u | (256u << 10) | 16u);
  gpu_gp1_write(0x03000000u);
}

TEST(PresentShot, SoftwarePathWritesThePresentedWindow) {
  start_presenter();
  if (HasFatalFailure()) return;
  // Blue on the left quarter, red elsewhere.
  gp0_fill(0x0000FFu, 0, 0, 320, 240);
  gp0_fill(0xFF0000u, 0, 0, 80, 240);
  DisplayInfo d{};
  gpu_display_info(&d);
  ASSERT_EQ(d.width, 320);
  ASSERT_EQ(d.height, 240);
  ASSERT_EQ(d.disabled, 0);

  const std::string png = testing::TempDir() + "/cv_shot_" + std::to_string(::getpid()) + ".png";
  std::remove(png.c_str());
  frame_present();  // no shot pending: nothing written
  EXPECT_EQ(present_shot_count(), 0u);
  ASSERT_EQ(present_shot_request(png.c_str()), 1);
  frame_present();
  EXPECT_EQ(present_shot_count(), 1u);
  EXPECT_TRUE(present_shot_last_ok());
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(g_frontend.renderer, &w, &h);
  const std::string out =
      run_capture(std::string(CV_PYTHON) + " " CV_SOURCE_DIR "/tests/app/png_probe.py " + png + " 10,240 " +
                  std::to_string(w - 10) + ",240 " + std::to_string(w / 4 - 3) + ",10 " + std::to_string(w / 4 + 3) +
                  ",10");
  EXPECT_EQ(out, std::to_string(w) + " " + std::to_string(h) + "\n0 0 255\n255 0 0\n0 0 255\n255 0 0\n") << out;

  // A path that cannot be opened counts as a failed shot.
  ASSERT_EQ(present_shot_request("/nonexistent-folder/shot.png"), 1);
  frame_present();
  EXPECT_EQ(present_shot_count(), 2u);
  EXPECT_FALSE(present_shot_last_ok());
  std::remove(png.c_str());
  host_presentation_teardown();
  host_control_reset();
}

// A native-wide frame: the shot shows the margins' content beside the 4:3 area (read back by Pillow).
TEST(PresentShot, NativeWideFrameShowsTheMargins) {
  start_presenter();
  if (HasFatalFailure()) return;
  g_present.boot_43_lock = false;
  g_present.aspect_num = 16;
  g_present.aspect_den = 9;
  g_present.native_widescreen = true;
  mdec_reset();  // no movie decoded
  ws_handover_reset();
  ws_set_full_2d(true);
  ws_configure(16, 9, 0, 0, 2);
  for (uint32_t w : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) gpu_gp0_write(w);
  // Full screen green (widened into both margins), then red over the middle of the 4:3 area, 40..279.
  for (uint32_t w : {0x6000FF00u, 0u, 0x00F00140u, 0x600000FFu, 40u, 0x00C800F0u}) gpu_gp0_write(w);
  ASSERT_EQ(ws_native_wide_active(), 1);
  const std::string png = testing::TempDir() + "/cv_wide_shot_" + std::to_string(::getpid()) + ".png";
  ASSERT_EQ(present_shot_request(png.c_str()), 1);
  frame_present();
  EXPECT_TRUE(present_shot_last_ok());
  // The middle row: green, red, green; the picture spans 426 pixels of which the left green takes 53 + 40.
  const std::string out = run_capture(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
      "w, h = im.size; row = [im.getpixel((x, h // 2)) for x in range(w)]\n"
      "names = {(0, 255, 0): 'g', (255, 0, 0): 'r'}; shown = [names.get(p, '?') for p in row if p != (0, 0, 0)]\n"
      "runs = [c for i, c in enumerate(shown) if i == 0 or shown[i - 1] != c]\n"
      "print(''.join(runs), round(426 * shown.index('r') / len(shown)))\" " + png);
  EXPECT_EQ(out, "grg 93\n") << out;
  std::remove(png.c_str());
  ws_configure(4, 3, 0, 0, 0);
  ws_handover_reset();
  host_presentation_teardown();
  host_control_reset();
}

}  // namespace
#endif
