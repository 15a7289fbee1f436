// The picture and video commands on the software renderer: the internal-resolution picture falls back to the
// native one at scale 1 and a VRAM area is written whole (both read back by Pillow), the host's text layer and
// the presenter's shot go through the host, the widened surfaces refuse without a wide compositor, and the
// video, texture-pack and dynamic-resolution replies parse with Python's json.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "diag/debug_port_host.h"
#include "gpu/gpu_ports.h"
#include "hdtex/texpack.h"
#include "python_judge.h"
#include "work_folder.h"

namespace fs = std::filesystem;

namespace {

// Sends JSON command lines through the debug port and compares the replies as text, leaving the
// judgement of written pictures and larger records to Python. Each test works in a folder of its
// own, against which the relative paths in the commands are resolved. The state shared between
// tests is the GPU, the global debug_port_host table and the loaded texture pack. A test that
// fills the table or loads a pack has to leave neither behind, because the refusal rows expect
// both to be absent.
class VideoCommands : public Machine {
 protected:
  void TearDown() override {
    // The table is a global that outlives the test. A default one takes the lambdas out again, so
    // the next test meets a port without a host.
    debug_port_host = DebugPortHost{};
  }
};

TEST_F(VideoCommands, PicturesOnTheSoftwareRenderer) {
  // Skipped before anything is set up, since the pixels can only be checked by reading the files
  // back with Pillow.
  if (!python_available()) GTEST_SKIP() << "no python3";
  const DbgWorkFolder folder("cv_video_pictures");
  ASSERT_TRUE(folder.ok) << folder.error;
  // GP1 command 3 with bit 0 clear turns the display on. With the display off there is no picture
  // to take, which the refusal test sees as "display disabled".
  gpu_gp1_write(0x03000000u);
  DisplayInfo info{};
  gpu_display_info(&info);
  // VRAM is 1024 pixels wide, so the pixel at x, y has the index 1024 * y + x. Counting from the
  // display's origin puts this one at (5, 7) of the screenshot wherever the display area starts.
  gpu_vram()->pixels[1024 * (info.display_y + 7) + info.display_x + 5] = 0x7C1F;
  // This pixel lies at x 3, y 100 of VRAM. The dump below starts at y 90, so it must turn up at
  // (3, 10) of the buffer picture.
  gpu_vram()->pixels[1024 * 100 + 3] = 0x03E0;
  uint8_t want[3];
  // The expected colour comes from the GPU's own conversion to RGB, so the test holds no second
  // copy of that rule.
  gpu_display_pixel_rgb(&info, 5, 7, want, want + 1, want + 2);
  const std::string hires = run(R"({"cmd":"screenshot_hires","id":1})");
  // No path is given, so the file takes its default name in the work folder. Scale 1 means that
  // the reported size has to be the display's native width and height.
  EXPECT_NE(hires.find((folder.path / "psx_screenshot_hires.png").string() + "\",\"width\":" +
                       std::to_string(info.width) + ",\"height\":" + std::to_string(info.height) + ",\"scale\":1}"),
            std::string::npos)
      << hires;
  EXPECT_EQ(run(R"({"cmd":"dump_buffer","id":2,"y":90,"path":"buf.png"})"),
            "{\"id\":2,\"ok\":true,\"path\":\"" + (folder.path / "buf.png").string() + "\",\"y\":90}\n");
  // The script prints the screenshot's colour at (5, 7), then the mode and size of the dump, and
  // at last whether the dump's pixel at (3, 10) is something other than black.
  const PythonResult seen = python_run(
      "import sys\nfrom PIL import Image\na = Image.open(sys.argv[1]); b = Image.open(sys.argv[2])\n"
      "print(a.getpixel((5, 7)), b.mode, '%d,%d' % b.size, b.getpixel((3, 10)) == b.getpixel((3, 10)) != (0, 0, 0))\n",
      (folder.path / "psx_screenshot_hires.png").string() + " " + (folder.path / "buf.png").string());
  ASSERT_TRUE(seen.ok) << seen.out;
  char text[96];
  // The text follows Python's way of printing a tuple, with a blank after each comma, and leaves
  // off the newline that print adds at the end.
  std::snprintf(text, sizeof text, "(%u, %u, %u) RGB 512,240 True", want[0], want[1], want[2]);
  EXPECT_EQ(seen.out, text);
}

// Runs in two halves. With an empty host table each command must give its own refusal or a bare
// reply; then a table of small lambdas is installed and the same commands must pass on what those
// return.
TEST_F(VideoCommands, RefusalsAndTheHostsShots) {
  const DbgWorkFolder folder("cv_video_refusals");
  ASSERT_TRUE(folder.ok) << folder.error;
  // The rows also fix which check comes first. A missing path, scale or seq is reported before the
  // missing feature, and "dump":2 is refused for its range although no pack is loaded either. The
  // screenshot_wide_hires row relies on the display being off, so nothing here may turn it on.
  const CommandRow rows[] = {
      {R"({"cmd":"host_osd_shot","id":1})", "{\"id\":1,\"ok\":false,\"error\":\"need path\"}\n"},
      {R"({"cmd":"host_osd_shot","id":2,"path":"osd.png"})",
       "{\"id\":2,\"ok\":false,\"error\":\"no host OSD text image\"}\n"},
      {R"({"cmd":"present_shot","id":3})",
       "{\"id\":3,\"ok\":false,\"error\":\"present_shot unavailable (headless, or the Vulkan backend which has no "
       "present readback)\"}\n"},
      {R"({"cmd":"wide_full","id":4})",
       "{\"id\":4,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}\n"},
      {R"({"cmd":"screenshot_wide_hires","id":5})", "{\"id\":5,\"ok\":false,\"error\":\"display disabled\"}\n"},
      {R"({"cmd":"wide_shot","id":5})",
       "{\"id\":5,\"ok\":false,\"error\":\"active backend has no wide compositor\"}\n"},
      {R"({"cmd":"hd_textures","id":6,"dump":2})",
       "{\"id\":6,\"ok\":false,\"error\":\"replacements and dump must be 0 or 1\"}\n"},
      {R"({"cmd":"hd_textures","id":7,"replacements":1})",
       "{\"id\":7,\"ok\":false,\"error\":\"no texture pack is configured; enable the mod and click Play\"}\n"},
      {R"({"cmd":"dynres","id":8})", "{\"id\":8,\"ok\":true}\n"},
      {R"({"cmd":"dynres_force","id":9})", "{\"id\":9,\"ok\":false,\"error\":\"need scale (0 releases)\"}\n"},
      {R"({"cmd":"dynres_force","id":10,"scale":0})",
       "{\"id\":10,\"ok\":false,\"error\":\"dynamic resolution is not on\"}\n"},
      {R"({"cmd":"dynres_check","id":11})", "{\"id\":11,\"ok\":false,\"error\":\"need seq\"}\n"},
      {R"({"cmd":"dynres_check","id":12,"seq":"1,2"})",
       "{\"id\":12,\"ok\":false,\"error\":\"runtime scale steps are not available\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;

  // Six pixels for a layer of 3 by 2. Static storage lets the lambda below use the array without a
  // capture and keeps it alive for as long as the port may read it.
  static const uint32_t kLayer[6] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0x00FFFFFFu, 0, 0x00102030u};
  DebugPortHost ops;
  ops.osd_layer_image = [](int layer, const uint32_t** pixels, int32_t* width, int32_t* height) {
    *pixels = layer == 0 ? kLayer : nullptr;
    *width = 3;
    *height = 2;
    // Only layer 0 has an image. The others give a null pointer and return 0, so the 3 by 2 in the
    // reply can come from layer 0 alone.
    return layer == 0 ? 1 : 0;
  };
  // Accepts only a path containing "shots/", so the staged reply further down also proves that the
  // path given in the command reached the host.
  ops.present_shot_request = [](const char* path) { return std::strstr(path, "shots/") != nullptr ? 1 : 0; };
  // The host writes a complete JSON object and returns its length. The port has to merge the
  // members into its own reply: {"enabled":0,"level":1} appears after "ok":true without a second
  // pair of braces.
  ops.dynres_report_json = [](char* buffer, size_t size) {
    std::snprintf(buffer, size, "{\"enabled\":0,\"level\":1}");
    return std::strlen(buffer);
  };
  // Replaces the whole table at once; a function not set above stays as the default table has it.
  debug_port_host = ops;
  EXPECT_EQ(run(R"({"cmd":"host_osd_shot","id":13,"path":"osd.png"})"),
            "{\"id\":13,\"ok\":true,\"width\":3,\"height\":2}\n");
  EXPECT_TRUE(fs::exists(folder.path / "osd.png"));
  EXPECT_EQ(run(R"({"cmd":"present_shot","id":14,"path":"shots/p.png"})"), "{\"id\":14,\"ok\":true,\"path\":\"" +
                                                                               (folder.path / "shots/p.png").string() +
                                                                               "\",\"staged\":true,\"seq\":0}\n");
  // A path that climbs out of the folder must be refused. The text {"id":15, is 9 characters long,
  // so finding "ok":false at 9 fixes the start of the reply and leaves the wording of the error
  // open.
  EXPECT_EQ(run(R"({"cmd":"present_shot","id":15,"path":"../p.png"})").find("\"ok\":false"), 9u);
  EXPECT_EQ(run(R"({"cmd":"dynres","id":16})"), "{\"id\":16,\"ok\":true,\"enabled\":0,\"level\":1}\n");
  // The skip stands this late so that all the checks above still run on a machine without Python.
  if (!python_available()) GTEST_SKIP() << "no python3";
  // Each reply ends in a newline, so two joined replies make a file with one JSON object per line.
  // The script prints the number of members too: a field added to either record changes the 40 or
  // the 25 expected below.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
      "  print(o['id'], o['backend'], len(o), o.get('replacement_backend_supported'))\n",
      run(R"({"cmd":"video_info","id":1})") + run(R"({"cmd":"hd_textures","id":2})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "1 software 40 None\n2 software 25 False");
}

// A loaded pack's record, its root holding a quote, parses as JSON with that root; the dump switch changes it in place.
TEST_F(VideoCommands, TexturePackRecordParses) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  const DbgWorkFolder folder("cv_video_texpack");
  ASSERT_TRUE(folder.ok) << folder.error;
  // The quotes in the name would end the JSON string early if the reply did not escape them. The
  // test does not create this folder, so the load has to succeed without finding a pack there.
  const fs::path pack = folder.path / "my \"pack\"";
  char error[256] = {};
  ASSERT_TRUE(texpack_load(pack.string().c_str(), 0, 0, error, sizeof error)) << error;
  std::string replies = run(R"({"cmd":"hd_textures","id":1})");
  replies += run(R"({"cmd":"hd_textures","id":2,"dump":1})");
  // The pack is closed before the first assertion that could leave the test, because a pack left
  // open would change the hd_textures replies of other tests. The replies are already held as
  // text.
  texpack_close();
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
      "  print(o['id'], o['root'].endswith('/my \"pack\"'), o['format'], o['dump'], o['replacement_count'],"
      " o['draw_queries'], repr(o['diagnostic']))\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out << replies;
  // Between the two lines only the dump value goes from False to True, which shows that the switch
  // left root, format and counters alone.
  EXPECT_EQ(seen.out, "1 True 2 False 0 0 ''\n2 True 2 True 0 0 ''") << replies;
}

}  // namespace
