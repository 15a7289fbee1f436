// The command stream's scene detectors (sprite coverage grid, off-screen polygons, split-screen halves) and the
// UI-group dump read back by Python's json.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen/ws_detectors.h"
#include "gpu/widescreen/ws_ui_groups.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

using WsDetectors = WsGpu;

TEST_F(WsDetectors, GridSpansTheWideSurface) {
  ws_set_full_2d(true);
  wide(2);
  ws_coverage_step(0x64);
  EXPECT_EQ(ws_grid.x0, -53);
  // The 426-pixel surface takes ceil(426/8) = 54 columns of 8 pixels, the last one only partly
  // filled.
  EXPECT_EQ(ws_grid.columns, 54);
  EXPECT_EQ(ws_grid.band_height, 8);
  EXPECT_EQ(ws_grid.bands, 30);
  struct Row {
    int32_t x;
    // A column counts when its centre lies in the half-open span. From x -49 the sprite covers
    // offsets 4 to 20, which takes centres 4 and 12 but not 20; from -48 it covers 5 to 21 and
    // takes 12 and 20.
    uint32_t first, last;
  } rows[] = {{-53, 0, 1}, {-49, 0, 1}, {-48, 1, 2}};
  for (const Row& r : rows) {
    // Marks accumulate in the masks, so the previous row's columns must go first.
    std::memset(ws_grid.masks, 0, sizeof ws_grid.masks);
    ws_coverage_add(r.x, 0, r.x + 16, 16);
    // 99 lies beyond the last column, so a grid left empty fails the comparison.
    uint32_t first = 99, last = 0;
    for (uint32_t c = 0; c < 54; ++c) {
      if (ws_grid.masks[c] == 0) continue;
      first = std::min(first, c);
      last = std::max(last, c);
    }
    EXPECT_EQ(first, r.first) << r.x;
    EXPECT_EQ(last, r.last) << r.x;
    EXPECT_EQ(ws_grid.masks[r.first], 0x3u) << "bands 0 and 1";
  }
}

// 20 by 15 sprites of 16 x 16 fill x 0 to 320 and leave both 53-pixel margins bare. Each such
// frame qualifies, and the third one, 1002, sets the latch.
TEST_F(WsDetectors, AFramePaintedWithSpritesFor43Latches) {
  ws_set_full_2d(true);
  wide(2);
  for (uint32_t f = 1000; f <= 1002; ++f) {
    set_frame(f);
    for (int32_t y = 0; y < 240; y += 16) {
      for (int32_t x = 0; x < 320; x += 16) {
        gpu_gp0_write(0x7C808080u);
        gpu_gp0_write(static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x));
        gpu_gp0_write(0x7FC00000u);
      }
    }
    // The expectations follow the last triangle with no further frame change, so this polygon is
    // what gets frame 1002 judged.
    gpu_gp0_write(0x20000000u);  // the sprite phase ends at the first polygon
    gpu_gp0_write(0);
    gpu_gp0_write(0x10);
    gpu_gp0_write(0x100000);
  }
  EXPECT_EQ(ws_coverage.covered, 1);
  EXPECT_EQ(ws_coverage.margins_open, 1);
  EXPECT_EQ(ws_coverage.left_pct, 0);
  EXPECT_EQ(ws_coverage.latched, 1);
  EXPECT_EQ(ws_coverage.latch_frame, 1002);
  EXPECT_EQ(ws_coverage.qualifying, 3u);
}

TEST_F(WsDetectors, FourOffscreenPolygonsInTwoFramesConfirm) {
  struct Row {
    int per_frame;
    bool confirmed;
  } rows[] = {{4, true}, {3, false}};
  for (const Row& r : rows) {
    // Both rows use frames 3000 and 3001, so a confirmation left from the first row would pass for
    // one in the second.
    ws_reset_trackers();
    for (uint32_t f = 3000; f <= 3001; ++f) {
      set_frame(f);
      for (int i = 0; i < r.per_frame; ++i) {
        gpu_gp0_write(0x20000000u);
        gpu_gp0_write(400);  // 400 > 320 + 24
        gpu_gp0_write(0x10);
        gpu_gp0_write(0x100000);
      }
    }
    // The field holds the number of the confirming frame, not a flag. Four polygons in each of two
    // successive frames set it to 3001; three in each do not.
    EXPECT_EQ(ws_offscreen.confirmed == 3001u, r.confirmed) << r.per_frame;
    EXPECT_EQ(ws_offscreen.prev_count, static_cast<uint32_t>(r.per_frame));
  }
}

TEST_F(WsDetectors, DrawAreasOverHalfTheDisplaySetTheHalfFlags) {
  struct Row {
    uint32_t left, right;
    uint8_t left_half, right_half;
  } rows[] = {{0, 159, 1, 0}, {160, 319, 0, 1}, {0, 319, 0, 0}};
  // Draw-area edges are inclusive, so 0..159 is exactly the left half of 320 and 160..319 the
  // right. An area over the full width belongs to neither half and sets no flag.
  for (const Row& r : rows) {
    // Cleared by hand so that a flag raised by the previous row is not read as this row's result.
    gpu_split.left_half_seen = gpu_split.right_half_seen = 0;
    gpu_gp0_write(0xE3000000u | r.left);
    gpu_gp0_write(0xE4000000u | (239u << 10) | r.right);
    EXPECT_EQ(gpu_split.left_half_seen, r.left_half) << r.left << ".." << r.right;
    EXPECT_EQ(gpu_split.right_half_seen, r.right_half) << r.left << ".." << r.right;
  }
}

// Returns the printed summary: ok, n, and the lengths of both lists. Error output is merged in, so
// a parse failure or missing key comes back as the traceback, which then shows up in the failed
// comparison. The process id in the file name keeps parallel test processes apart.
std::string python_json_check(const std::string& text) {
  const std::string path = testing::TempDir() + "/cv_ws_json_" + std::to_string(::getpid()) + ".json";
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "no file";
  std::fputs(text.c_str(), f);
  std::fclose(f);
  const std::string cmd = "/usr/bin/python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                          "print(d['ok'], d['n'], len(d['items']), len(d['rank_dropped']))\" " + path + " 2>&1";
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p != nullptr) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  std::remove(path.c_str());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(WsDetectors, UiGroupDumpParsesAndIsCutAtItsReserves) {
  ws_engine.auto_ui_squash = 1;
  ws_engine.ratio_num = 4;
  ws_engine.ratio_den = 3;
  // A list of an empty slot and twelve small rectangles.
  const uint32_t head = 0x3FF0;
  // A tag with length 0 in its top byte carries no commands and only links on to 0x4000.
  bus_host_write32(head, 0x4000u);
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t a = 0x4000 + i * 0x10;
    // Each tag counts three command words and points at the next packet 0x10 further on; the
    // twelfth ends the list with 0xFFFFFF.
    bus_host_write32(a, (3u << 24) | (i + 1 < 12 ? a + 0x10 : 0xFFFFFFu));
    bus_host_write32(a + 4, 0x60000000u);
    // Y cycles through 100, 108 and 116 while X advances by 20, so the 16 x 10 rectangles never
    // overlap.
    bus_host_write32(a + 8, (100u + 8 * (i % 3)) << 16 | (20u * i));
    bus_host_write32(a + 12, 0x000A0010u);
  }
  ws_scan_ordering_table(head);
  ASSERT_GT(ui_scan.n, 0u);
  std::vector<char> big(512 * 1024);
  const int full = ws_ui_groups_json(big.data(), big.size());
  ASSERT_GT(full, 0);
  const std::string fragment(big.data());
  EXPECT_EQ(static_cast<size_t>(full), fragment.size());
  EXPECT_NE(fragment.find("\"band\":4"), std::string::npos) << "y 100, h 10: band (100 + 5) / 24 = 4";
  EXPECT_NE(fragment.find("\"family\":2"), std::string::npos);
  const std::string wrapped = "{\"id\":1,\"ok\":true," + fragment + "}";
  EXPECT_EQ(python_json_check(wrapped), "True " + std::to_string(ui_scan.n) + " " + std::to_string(ui_scan.n) + " 0");

  const size_t header = fragment.find("\"rank_dropped\"");
  // Lengths are measured from where the first list starts, so the fixed members before it always
  // fit and the cut falls in the lists or just after their opening.
  for (size_t len : {header + 40, header + 119, header + 230, header + 500}) {
    SCOPED_TRACE(len);
    std::vector<char> buf(len + 64, '#');
    const int n = ws_ui_groups_json(buf.data(), len);
    ASSERT_LT(static_cast<size_t>(n), len);
    EXPECT_EQ(buf[static_cast<size_t>(n)], '\0');
    for (size_t i = len; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << "written past the buffer at " << i;
    const std::string cut(buf.data());
    EXPECT_EQ(cut.back(), ']') << "both lists closed";
    const std::string parsed = python_json_check("{\"ok\":true," + cut + "}");
    // Only the leading "True" is compared, because the number of items that survive depends on the
    // buffer length. Python still has to find n and both lists to print anything but an error.
    EXPECT_EQ(parsed.rfind("True", 0), 0u) << parsed;
  }
  char tiny[4];
  EXPECT_LT(ws_ui_groups_json(tiny, sizeof tiny), 4);
  EXPECT_EQ(ws_ui_groups_json(nullptr, 10), 0);
}

TEST_F(WsDetectors, UiSquashSwitchEmptiesTheGroups) {
  // Stale groups, a selection and a hit count are planted by hand, so the zeros below must come
  // from the switch itself.
  ui_scan.n = 3;
  ui_scan.selected_rank = 2;
  ws_ui_stats.hits = 9;
  ui_scan.rank_dropped_count = 0;
  const uint32_t generation = ui_scan.generation;
  ws_set_auto_ui_squash(true);
  EXPECT_EQ(ui_scan.n, 0u);
  // 0xFFFF stands for no selection, and the dump below writes it as rank -1.
  EXPECT_EQ(ui_scan.selected_rank, 0xFFFF);
  EXPECT_EQ(ui_scan.generation, generation + 1);
  EXPECT_EQ(ws_ui_stats.hits, 0u);
  char buf[2048];
  ws_ui_groups_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"rank\":-1"), std::string::npos);
  EXPECT_NE(std::string(buf).find("\"rank_dropped\":[],\"items\":[]"), std::string::npos);
}

}  // namespace
}  // namespace gpu_test
