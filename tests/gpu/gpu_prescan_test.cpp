// The ordering-table prescan over lists built in guest RAM, the packet checks during the transfer, and the
// census file.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/trace_rings.h"
#include "gpu/widescreen/ot_prescan.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu_recording_backend.h"

namespace gpu_test {
namespace {

struct Packet {
  uint32_t address;
  std::vector<uint32_t> words;
};

// Writes the packets as one list in their order; returns the head.
uint32_t write_list(const std::vector<Packet>& packets) {
  // Each header word packs the payload length into the top byte and the next packet's address into
  // the low 24 bits. The last packet links to 0xFFFFFF, which ends the list. An empty packet at
  // 0x1000 followed by 0x1100 gets 0x00001100, and a closing packet of three words gets
  // 0x03FFFFFF.
  for (size_t i = 0; i < packets.size(); ++i) {
    const Packet& p = packets[i];
    const uint32_t next = i + 1 < packets.size() ? packets[i + 1].address : 0xFFFFFFu;
    bus_host_write32(p.address, (static_cast<uint32_t>(p.words.size()) << 24) | next);
    for (size_t k = 0; k < p.words.size(); ++k) bus_host_write32(p.address + 4 + 4 * static_cast<uint32_t>(k), p.words[k]);
  }
  // The list must hold at least one packet, since front() on an empty vector is undefined.
  return packets.front().address;
}

class Prescan : public Gpu {
 protected:
  void SetUp() override {
    Gpu::SetUp();
    // ws_engine is a global, so the whole struct is copied here and put back in TearDown. Without
    // that the ratio set below would leak into later tests.
    saved_ = ws_engine;
    // Both conditions for a scan are set here: the squash flag and a ratio other than 1:1. Tests
    // that want the scan off undo one of them.
    ws_engine.auto_ui_squash = 1;
    ws_engine.ratio_num = 4;
    ws_engine.ratio_den = 3;
  }
  void TearDown() override {
    ws_engine = saved_;
    Gpu::TearDown();
  }
  WsEngineState saved_{};
};

TEST_F(Prescan, OffUnlessUiSquashAndASquashRatio) {
  ws_engine.auto_ui_squash = 0;
  ws_scan_ordering_table(write_list({{0x1000, {}}, {0x1100, {0x60000000u, xy(10, 10), 0x000A0014u}}}));
  EXPECT_EQ(ui_scan.packet_count, 0u);
  // 0xFFFF is the value of selected_rank when no rank has been chosen.
  EXPECT_EQ(ui_scan.selected_rank, 0xFFFF);
  ws_engine.auto_ui_squash = 1;
  // The flag is on again, so only the 1:1 ratio can stop this scan. The list written above is
  // still in guest RAM and is walked again from its head.
  ws_engine.ratio_num = ws_engine.ratio_den = 1;
  ws_scan_ordering_table(0x1000);
  EXPECT_EQ(ui_scan.packet_count, 0u);
}

TEST_F(Prescan, TopSlotItemsAreKeptAndLowerOnesDropped) {
  // An empty packet opens a new slot. The rectangle at 0x1100 therefore has rank 0, and both items
  // in 0x1300 have rank 1, the highest, which is the one selected.
  const uint32_t head = write_list({{0x1000, {}},
                                    {0x1100, {0x60000000u, xy(10, 10), 0x000A0014u}},
                                    {0x1200, {}},
                                    {0x1300, {0x60000000u, xy(100, 200), 0x00080010u, 0x74808080u, xy(50, 50), 0}}});
  ws_scan_ordering_table(head);
  EXPECT_EQ(ui_scan.packet_count, 4u);
  EXPECT_EQ(ui_scan.selected_rank, 1);
  ASSERT_EQ(ui_scan.n, 2u);
  // This counts the candidates dropped when the rank was selected, here the rectangle of rank 0;
  // the chosen rank itself is in selected_rank.
  EXPECT_EQ(ui_scan.rank, 1u);
  ASSERT_EQ(ui_scan.rank_dropped_count, 1u);
  EXPECT_EQ(ui_scan.rank_dropped[0].op, 0x60);
  const UiItem* it = ui_scan_items();
  // The size word 0x00080010 holds height 8 above width 16. The source is 0x1304 rather than
  // 0x1300 because it points at the command word, just after the packet's header.
  EXPECT_EQ(it[0].x, 100);
  EXPECT_EQ(it[0].w, 16);
  EXPECT_EQ(it[0].src, 0x1304u);
  EXPECT_EQ(it[0].words, 3u);
  EXPECT_EQ(it[1].op, 0x74);
  EXPECT_EQ(it[1].w, 8);
  EXPECT_NE(it[0].key, 0u);
  EXPECT_EQ(it[0].vertical_anchor, 208) << "a group below the centre anchors at its bottom";
  // This item lies in the upper part of the screen and anchors at its top edge, y 50. The one
  // before it anchors at 200 + 8 = 208.
  EXPECT_EQ(it[1].vertical_anchor, 50);
  // The hash covers the three payload words without the header, so a changed link alone does not
  // alter it.
  EXPECT_EQ(ui_scan_packets()[1].hash, gpu_word_hash(std::vector<uint32_t>{0x60000000u, xy(10, 10), 0x000A0014u}.data(), 3));
  EXPECT_EQ(ui_scan_packets()[0].hash, OT_EMPTY_HASH);
}

TEST_F(Prescan, CommandsBeforeTheFirstSlotHaveNoRank) {
  // The rectangle comes before any empty packet, so it is ignored outright and does not show up in
  // the rejection counters either.
  ws_scan_ordering_table(write_list({{0x1000, {0x60000000u, xy(10, 10), 0x000A0014u}}, {0x1100, {}}}));
  EXPECT_EQ(ui_scan.n, 0u);
  EXPECT_EQ(ui_scan.opcode + ui_scan.degenerate + ui_scan.too_big, 0u);
  EXPECT_EQ(ui_scan.selected_rank, 0xFFFF);
}

TEST_F(Prescan, FullScreenBackdropIsTooBig) {
  ws_scan_ordering_table(write_list(
      {{0x1000, {}}, {0x1100, {0x28000000u, xy(0, 0), xy(256, 0), xy(0, 240), xy(256, 240)}}}));
  EXPECT_EQ(ui_scan.too_big, 1u);
  EXPECT_EQ(ui_scan.n, 0u);
}

TEST_F(Prescan, RejectionCounters) {
  // The payload holds four commands in turn: an environment command, a rectangle 0 wide and 16
  // high, a textured rectangle 16 wide and 0 high, and a textured quad. The quad's top edge runs
  // from (0,0) to (10,2), so it is not axis-aligned.
  ws_scan_ordering_table(write_list({{0x1000, {}},
                                     {0x1100,
                                      {0xE1000000u, 0x60000000u, 0, 0x00100000u, 0x64000000u, 0, 0, 0x00000010u,
                                       0x2C000000u, xy(0, 0), 0, xy(10, 2), 0, xy(0, 10), 0, xy(10, 10), 0}}}));
  EXPECT_EQ(ui_scan.opcode, 1u) << "environment commands are no candidates";
  EXPECT_EQ(ui_scan.degenerate, 2u) << "zero width and zero height";
  EXPECT_EQ(ui_scan.not_axis, 1u);
  EXPECT_EQ(ui_scan.n, 0u) << "the skewed quad alone is no group";
  EXPECT_EQ(ui_scan.rank, 1u);
}

TEST_F(Prescan, TransferCommandStopsItsPacketOnly) {
  // The transfer is 2 by 1 pixels, one data word, and a rectangle follows it in the same packet.
  // That rectangle must not become an item, while the one in the next packet must.
  ws_scan_ordering_table(write_list({{0x1000, {}},
                                     {0x1100, {0xA0000000u, 0, 0x00010002u, 0x11111111u, 0x60000000u, 0, 0x00080008u}},
                                     {0x1200, {0x60000000u, xy(40, 40), 0x00080008u}}}));
  ASSERT_EQ(ui_scan.n, 1u);
  EXPECT_EQ(ui_scan_items()[0].x, 40);
}

TEST_F(Prescan, EditedPacketInvalidatesTheScan) {
  const uint32_t head = write_list({{0x1000, {}}, {0x1100, {0x60000000u, xy(10, 10), 0x000A0014u}}});
  ws_scan_ordering_table(head);
  ASSERT_EQ(ui_scan.n, 1u);
  // This is exactly the header that write_list stored at 0x1000: no words, next packet 0x1100.
  ws_note_dma_packet(0x1000, 0x00001100u);
  EXPECT_EQ(ui_scan.n, 1u) << "an unchanged packet passes";
  // The counter is compared with its earlier value, so the test does not depend on it starting at
  // zero.
  const uint32_t stale3 = ui_scan.stale_why[3];
  // The scanned header was 0x03FFFFFF. This one claims two words instead of three, which counts
  // under reason 3 and throws the whole scan away.
  ws_note_dma_packet(0x1100, 0x02FFFFFFu);
  EXPECT_EQ(ui_scan.stale_why[3], stale3 + 1);
  EXPECT_EQ(ui_scan.stale_addr, 0x1100u);
  EXPECT_EQ(ui_scan.selected_rank, 0xFFFF);
  EXPECT_EQ(ui_scan.n, 0u);
}

struct StaleCase {
  const char* what;
  uint32_t address, words;
  bool edit_payload;
  // Index of the stale_why counter that must rise by one; 0 means that the scan must survive.
  int reason;
};

class PacketChecks : public Prescan, public testing::WithParamInterface<StaleCase> {};

TEST_P(PacketChecks, WordsAndPayload) {
  const StaleCase& c = GetParam();
  ws_scan_ordering_table(write_list({{0x1000, {}}, {0x1100, {0x60000000u, xy(10, 10), 0x000A0014u}}}));
  ASSERT_EQ(ui_scan.n, 1u);
  // 0x1108 is the second payload word, after the header at 0x1100 and the command at 0x1104. The
  // write moves the rectangle from x 10 to x 11 and leaves the header as it was.
  if (c.edit_payload) bus_host_write32(0x1108, xy(11, 10));
  uint32_t before[6];
  for (int i = 0; i < 6; ++i) before[i] = ui_scan.stale_why[i];
  ws_note_dma_packet_words(c.address, c.words);
  // Exactly one counter may move. Index 0 is left out because 0 stands for no reason in the cases.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(ui_scan.stale_why[i] - before[i], i == c.reason ? 1u : 0u) << i;
  EXPECT_EQ(ui_scan.n, c.reason ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Gpu, PacketChecks,
                         testing::Values(StaleCase{"same words", 0x1100, 3, false, 0},
                                         StaleCase{"unknown packet", 0x1400, 3, false, 2},
                                         StaleCase{"other word count", 0x1100, 2, false, 4},
                                         StaleCase{"payload edited", 0x1100, 3, true, 5}),
                         NameByWhat());

TEST_F(Prescan, TooManyPacketsAbandonTheScan) {
  std::vector<Packet> list;
  // Empty packets are a header word only, so a spacing of 4 bytes keeps them from overlapping.
  // Passing the limit discards everything scanned so far instead of keeping a shortened list,
  // hence a packet count of 0.
  for (uint32_t i = 0; i < 8193; ++i) list.push_back({0x10000u + 4 * i, {}});
  ws_scan_ordering_table(write_list(list));
  EXPECT_EQ(ui_scan.n, 0u);
  EXPECT_EQ(ui_scan.cap, 1u);
  EXPECT_EQ(ui_scan.packet_count, 0u);
}

TEST_F(Prescan, ClusteringJoinsNeighboursInScanOrder) {
  // The first two rectangles share a row with a gap of 30 - 16 = 14 between them, so they join.
  // The third is far off at x 280, y 100.
  UiRect items[3] = {{1, 0, 16, 0, 8, 0, 0}, {2, 30, 16, 0, 8, 0, 1}, {3, 280, 16, 100, 8, 0, 2}};
  ws_cluster_ui_rects(items, 3, 320, false, false);
  EXPECT_EQ(items[0].cluster, items[1].cluster);
  EXPECT_NE(items[2].cluster, items[0].cluster);
  EXPECT_EQ(items[0].anchor, 0) << "left third";
  EXPECT_EQ(items[2].anchor, 320) << "right third";
  // The same three rectangles with the distant one placed between the two neighbours, which is
  // enough to keep these apart.
  UiRect apart[3] = {{1, 0, 16, 0, 8, 0, 0}, {3, 280, 16, 100, 8, 0, 1}, {2, 30, 16, 0, 8, 0, 2}};
  ws_cluster_ui_rects(apart, 3, 320, false, true);
  EXPECT_NE(apart[0].cluster, apart[2].cluster) << "not neighbours in scan order, other keys";
  // The cluster holds only the rectangle from x 0 to 16, whose centre is 8.
  EXPECT_EQ(apart[0].anchor, 8) << "in place: the cluster's centre";
}

TEST_F(Gpu, CensusCsvRows) {
  ws_census_enable(1);
  // The row must carry the frame in which the triangle was drawn. The counter goes back to 0
  // before the file is written, so a row stamped at writing time would not show 77.
  dbg_frame_counter = 77;
  gp0({0x20000000u, xy(5, 6), xy(-7, 0), xy(9, 0)});
  dbg_frame_counter = 0;
  // The process id keeps test processes running side by side from sharing a file.
  const std::string path = testing::TempDir() + "/cv_gpu_census_" + std::to_string(getpid()) + ".csv";
  // The result is the number of rows written, without the header, or -1 when the file cannot be
  // opened.
  EXPECT_EQ(ws_census_write_csv(77, 77, path.c_str()), 1);
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  // x and y are the first vertex (5,6), while xmin and xmax span all three, from -7 to 9. The
  // words went straight to the port, so the source address is 0xFFFFFFFF.
  EXPECT_EQ(text.str(),
            "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
            "77,0xFFFFFFFF,0,0,5,6,-7,9,0,0x20,0\n");
  EXPECT_EQ(ws_census_write_csv(5, 4, path.c_str()), 0) << "first frame after last: header only";
  EXPECT_EQ(ws_census_write_csv(0, 100, "/nonexistent-dir/census.csv"), -1);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace gpu_test
