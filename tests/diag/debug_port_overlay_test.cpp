// The overlay commands: code-dirty runs of guest RAM written as files whose names and CRCs zlib agrees with, the
// native switches and block list (physical addresses), and the overlay system's own JSON fragments wrapped into
// replies that parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "overlay/native_dispatch.h"
#include "python_judge.h"
#include "work_folder.h"

namespace fs = std::filesystem;

namespace {

// Runs the overlay commands against the real switches, block list and dirty-page map, and compares
// fixed replies as text. Replies with variable content go to Python, which parses them and, for
// the dump, reopens the written files to recompute their CRCs. The switches and the block list are
// process-wide, so the fixture resets them after each test; the dump test empties the dirty map
// itself, before its marks and at its end.
class OverlayCommands : public Machine {
 protected:
  void TearDown() override {
    overlay_native_block_clear();
    overlay_native_set_enabled(true);
    overlay_diff_set_enabled(false);
  }
};

TEST_F(OverlayCommands, SwitchesAndBlockList) {
  // Taken before anything is switched, because the check after overlay_native_on accepts a
  // disabled result only if native code was already reported off here.
  const bool native = overlay_native_enabled();
  // The hit count is read while this array is built, so blocking an address must not change it.
  // With clear=1 the list is emptied before the address is added, which gives a count of 1, and
  // the address is listed without its segment bits.
  const CommandRow rows[] = {
      {R"({"cmd":"overlay_static_entries","id":1})",
       "{\"id\":1,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
      {R"({"cmd":"overlay_native_off","id":2})", "{\"id\":2,\"ok\":true,\"native_exec\":0}\n\n"},
      {R"({"cmd":"overlay_diff_on","id":3})", "{\"id\":3,\"ok\":true,\"diff_mode\":1}\n\n"},
      {R"({"cmd":"overlay_diff_off","id":4})", "{\"id\":4,\"ok\":true,\"diff_mode\":0}\n\n"},
      {R"({"cmd":"overlay_native_block","id":5,"clear":1,"addr":"0x80100000"})",
       "{\"id\":5,\"ok\":true,\"count\":1,\"hits\":" + std::to_string(overlay_native_block_hits()) +
           ",\"blocked\":[\"0x00100000\"]}\n\n"},
      {R"({"cmd":"overlay_rescan","id":6})", "{\"id\":6,\"ok\":true}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  // The later rows, the difference mode and the rescan among them, must not turn native execution
  // back on.
  EXPECT_FALSE(overlay_native_enabled());
  EXPECT_EQ(run(R"({"cmd":"overlay_native_on","id":7})"), "{\"id\":7,\"ok\":true,\"native_exec\":1}\n\n");
  EXPECT_TRUE(overlay_native_enabled() || !native);
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  if not l.strip(): continue\n  o = json.loads(l)\n"
      "  print(o['id'], sorted(k for k in o if k not in ('id', 'ok')))\n",
      run(R"({"cmd":"overlay_candidates","id":1})") + run(R"({"cmd":"overlay_candidates","id":2,"pc":"0x80100000"})") +
          run(R"({"cmd":"overlay_shadow_detail","id":3})") + run(R"({"cmd":"overlay_native_ring","id":4})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "1 ['candidates']\n2 ['candidates']\n3 ['detail']\n4 ['ring']");
}

// Two dirty runs past 0x98000 (one of two pages, one of one page); a page below "lo" is left out.
TEST_F(OverlayCommands, DirtyRunsWrittenAsFiles) {
  // The odd multiplier gives every word of the 12 KiB at 0x800A0000 a different value, so a
  // shifted or repeated piece changes the CRC.
  for (uint32_t i = 0; i < 3 * 4096; i += 4) {
    bus_host_write32(0x800A0000u + i, 0x01000193u * (i + 1));
    bus_host_write32(0x80090000u + i % 4096, i);
  }
  // Follows the writes, so that the three marks below alone decide which pages are dirty.
  code_dirty_clean_image();
  code_dirty_mark(0x90000u, 4096);
  code_dirty_mark(0xA0000u, 8192);
  // The page at 0xA2000 stays unmarked. The first run ends there, 0xA0000 + 8192, and this one
  // cannot merge with it.
  code_dirty_mark(0xA3000u, 4096);
  const DbgWorkFolder folder("cv_overlay_dump");
  ASSERT_TRUE(folder.ok) << folder.error;
  const fs::path& work = folder.path;
  const std::string reply = run(R"({"cmd":"overlay_dump","id":1,"dir":"code/runs"})");
  // A branch and not a skip, because the dirty map still has to be emptied below.
  if (python_available()) {
    const std::string dir = (work / "code" / "runs").string();
    // The file name must be the CRC's eight digits without the 0x, followed by .bin.
    const PythonResult seen = python_run_on_text(
        "import json, sys, zlib, os\no = json.loads(open(sys.argv[1]).readline())\nd = '" + dir +
            "'\n"
            "for r in o['regions']:\n  b = open(os.path.join(d, r['file']), 'rb').read()\n"
            "  print(r['addr'], r['size'], len(b), '0x%08X' % zlib.crc32(b) == r['crc32'],\n"
            "        r['file'] == r['crc32'][2:] + '.bin')\n",
        reply);
    ASSERT_TRUE(seen.ok) << seen.out;
    EXPECT_EQ(seen.out, "0x000A0000 8192 8192 True True\n0x000A3000 4096 4096 True True");
  }
  code_dirty_clean_image();
}

}  // namespace
