// Sprite tags by packet address: their lifetime, the guard against changed packets, the probe window, the draw
// class, and the tag lookup the GPU core shares.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/bus.h"
#include "core/cpu_context.h"
#include "gpu/core/gpu_state.h"
#include "gpu/core/state_blob.h"
#include "gpu/widescreen/ot_prescan.h"
#include "ws_fixture.h"

namespace gpu_test {
namespace {

using WsTags = WsGpu;

constexpr uint32_t kSprite[] = {0x7C808080u, 0x00100010u, 0x7FC00000u};  // 16 x 16 textured sprite
// Corners (0, 0), (320, 0), (0, 240) and (320, 240), a full-screen rectangle; y is in the upper
// half of each vertex word.
constexpr uint32_t kFlatQuad[] = {0x28102030u, 0x00000000u, 0x00000140u, 0x00F00000u, 0x00F00140u};
// Colour and vertex words alternate, with the first colour inside the command word.
constexpr uint32_t kShadedTri[] = {0x30FF0000u, 0x00000000u, 0x0000FF00u, 0x00000010u, 0x000000FFu, 0x00100000u};

// Writes a packet (header, then the primitive) at a RAM address.
template <size_t N>
void put_packet(uint32_t packet, const uint32_t (&words)[N]) {
  // The top byte holds the number of words that follow and 0xFFFFFF ends the list, so each packet
  // is a complete one-entry list until link() rewrites its header.
  bus_host_write32(packet, (static_cast<uint32_t>(N) << 24) | 0xFFFFFFu);
  for (size_t i = 0; i < N; ++i) bus_host_write32(packet + 4 + 4 * static_cast<uint32_t>(i), words[i]);
}

// Sends the primitive of the packet through GP0 with each word's source address, as linked-list DMA does.
template <size_t N>
void draw_from(uint32_t packet, const uint32_t (&words)[N]) {
  for (size_t i = 0; i < N; ++i) {
    // Set before the write, so that the word is already tied to its address when the GPU takes it
    // in.
    gpu_set_gp0_source(packet + 4 + 4 * static_cast<uint32_t>(i));
    gpu_gp0_write(words[i]);
  }
}

// The primitive of a packet as the current command, without drawing it.
template <size_t N>
void make_current(uint32_t packet, const uint32_t (&words)[N]) {
  // Tags are looked up by the address of the first primitive word, which is one word after the
  // header. The array reference keeps the size known, so the copy covers the whole primitive.
  gpu_state.gp0_cmd_source_addr = packet + 4;
  std::memcpy(gpu_state.gp0_cmd_buf, words, sizeof words);
}

// A tag made in frame 10 is found at ages 0, 1 and 2 and counts as stale at age 3. It is made
// through a 0x80 address and found by the physical one. The anchor 5 reads back as side 1, so just
// its sign matters.
TEST_F(WsTags, HudTagLivesForItsFrameAndTheNextTwo) {
  wide(2);
  put_packet(0x2000, kSprite);
  set_frame(10);
  WsTagStats before{};
  // Counters are compared as differences from this copy, because earlier activity may already have
  // raised them.
  ws_tag_stats_copy(&before, nullptr);
  ASSERT_EQ(ws_tag_sprite_packet(0x80002000u, 5), 0);
  const struct {
    uint32_t frame;
    int found;
  } rows[] = {{10, 1}, {11, 1}, {12, 1}, {13, 0}};
  for (const auto& r : rows) {
    set_frame(r.frame);
    make_current(0x2000, kSprite);
    int side = 0;
    EXPECT_EQ(ws_hud_tag_side(&side), r.found) << "frame " << r.frame;
    if (r.found) {
      EXPECT_EQ(side, 1);
    }
  }
  WsTagStats hud{};
  ws_tag_stats_copy(&hud, nullptr);
  EXPECT_EQ(hud.hit - before.hit, 3u);
  EXPECT_EQ(hud.stale - before.stale, 1u);
  EXPECT_EQ(hud.tag_calls - before.tag_calls, 1u);
  EXPECT_EQ(hud.last_tag_frame, 10u);
}

// The address and word count stay the same and just the sprite's y changes from 16 to 32. That
// must count as a guard mismatch and not as a hit, so a reused packet buffer does not inherit an
// old tag.
TEST_F(WsTags, AChangedPacketIsAGuardMismatch) {
  wide(2);
  put_packet(0x2000, kSprite);
  WsTagStats before{};
  ws_tag_stats_copy(&before, nullptr);
  ASSERT_EQ(ws_tag_sprite_packet(0x2000u, -1), 0);
  uint32_t changed[3];
  std::memcpy(changed, kSprite, sizeof changed);
  changed[1] = 0x00200010u;
  make_current(0x2000, changed);
  EXPECT_EQ(ws_hud_tag_side(nullptr), 0);
  WsTagStats hud{};
  ws_tag_stats_copy(&hud, nullptr);
  EXPECT_EQ(hud.guard_mismatch - before.guard_mismatch, 1u);
  EXPECT_EQ(hud.hit, before.hit);
}

TEST_F(WsTags, BadPacketsAreNotTagged) {
  wide(2);
  put_packet(0x2000, kSprite);
  bus_host_write32(0x3004, 0x01000000u);  // a non-drawing first word
  WsTagStats before{};
  ws_tag_stats_copy(&before, nullptr);
  const struct {
    const char* name;
    // The past-RAM row has its header in the last word of the 2 MB, which puts the primitive
    // outside; in the end-of-memory row, adding 4 to the address wraps to 0.
    uint32_t packet;
  } rows[] = {{"unaligned", 0x2002},          {"non-drawing", 0x3000},     {"outside RAM", 0x1F800000u},
              {"past RAM", 0x801FFFFCu},      {"end of memory", 0xFFFFFFFCu}, {"mod arena unused", 0x80800000u}};
  for (const auto& r : rows) EXPECT_NE(ws_tag_sprite_packet(r.packet, 1), 0) << r.name;
  WsTagStats hud{};
  ws_tag_stats_copy(&hud, nullptr);
  // Read before the 4:3 attempts below, which would otherwise add to the six.
  EXPECT_EQ(hud.tag_rejected - before.tag_rejected, 6u);
  ws_configure(4, 3, 0, 0, 2);
  EXPECT_NE(ws_tag_sprite_packet(0x2000, 1), 0) << "no widening at 4:3";
  EXPECT_EQ(ws_tag_stretch_packet(0x2000, 2.0f), 1) << "a sprite is not a quad";
}

TEST_F(WsTags, StretchFactorsOutsideOneToSixtyFourTagNothing) {
  wide(2);
  put_packet(0x2400, kFlatQuad);
  // NaN fails every ordered comparison, so it is refused just when the check asks for a factor
  // inside the range, not for one outside it.
  for (float f : {0.5f, 65.0f, std::nanf(""), INFINITY}) EXPECT_NE(ws_tag_stretch_packet(0x2400, f), 0) << f;
  make_current(0x2400, kFlatQuad);
  // The packet itself is a valid quad, so this shows that the refused factors left no tag behind.
  EXPECT_EQ(ws_stretch_tag_factor(nullptr), 0);
  EXPECT_EQ(ws_tag_stretch_packet(0x2400, 2.5f), 0);
  float factor = 0;
  EXPECT_EQ(ws_stretch_tag_factor(&factor), 1);
  // 2.5 has an exact float representation, which is why plain equality works here.
  EXPECT_EQ(factor, 2.5f);
}

// The slot comes from the address divided by 4, modulo 4096, so a step of 0x4000 always lands on
// the same one. Eight such keys fill the probe window, and 0x30000, the ninth, has to displace
// one.
TEST_F(WsTags, KeysSharingAHomeSlotFitAndTheNinthReplacesTheFarthestOld) {
  wide(2);
  // Keys 16 KiB apart share a home slot in the 4096-entry tables.
  set_frame(100);
  for (uint32_t i = 0; i < 8; ++i) {
    put_packet(0x10000 + i * 0x4000, kSprite);
    // Switches the frame before the fifth tag, so the first four are four frames old when the
    // ninth arrives, past the two-frame lifetime.
    if (i == 4) set_frame(104);
    ASSERT_EQ(ws_tag_sprite_packet(0x10000 + i * 0x4000, 1), 0);
  }
  set_frame(104);
  for (uint32_t i = 4; i < 8; ++i) {
    make_current(0x10000 + i * 0x4000, kSprite);
    EXPECT_EQ(ws_hud_tag_side(nullptr), 1) << i;
  }
  // Slots 0-3 were tagged at frame 100 (age 4), 4-7 at 104: the ninth takes slot 3, the farthest old one.
  put_packet(0x30000, kSprite);
  ASSERT_EQ(ws_tag_sprite_packet(0x30000, -1), 0);
  int side = 0;
  make_current(0x30000, kSprite);
  EXPECT_EQ(ws_hud_tag_side(&side), 1);
  EXPECT_EQ(side, -1);
  // A new tag may take the place of an expired one but must not push out a tag that can still be
  // matched.
  for (uint32_t i = 4; i < 8; ++i) {
    make_current(0x10000 + i * 0x4000, kSprite);
    EXPECT_EQ(ws_hud_tag_side(nullptr), 1) << "young tags stay " << i;
  }
}

TEST_F(WsTags, SharedLookupAnswersNoneStaleDifferentAndMatch) {
  // Static storage lasts for the whole run, so the table is cleared explicitly for when the test
  // is repeated.
  static GpuTagEntry table[GPU_TAG_TABLE_SIZE];
  std::memset(table, 0, sizeof table);
  std::memcpy(gpu_state.gp0_cmd_buf, kSprite, sizeof kSprite);
  const uint64_t hash = gpu_word_hash(kSprite, 3);
  // Placed one slot after the key's home slot, which stays empty, so a lookup that stops at the
  // first empty slot would miss it.
  table[(0x2004u >> 2) + 1] = GpuTagEntry{0x2004u, 50, -1, 1, 3, hash};
  int8_t v = 0;
  // This key's home is the very slot that is filled, but with 0x2004: a different key there means
  // no tag, not a mismatch.
  EXPECT_EQ(gpu_tag_lookup(table, 0x2008u, 3, 50, &v), 0);
  // Age 3 answers stale (-1), while an age of 2 gets as far as the word count and hash, which
  // answer -2.
  EXPECT_EQ(gpu_tag_lookup(table, 0x2004u, 3, 53, &v), -1);
  EXPECT_EQ(gpu_tag_lookup(table, 0x2004u, 2, 52, &v), -2) << "word count";
  gpu_state.gp0_cmd_buf[2] ^= 1;
  EXPECT_EQ(gpu_tag_lookup(table, 0x2004u, 3, 52, &v), -2) << "hash";
  // Flips the same bit back, so the match below is with the original words.
  gpu_state.gp0_cmd_buf[2] ^= 1;
  EXPECT_EQ(gpu_tag_lookup(table, 0x2004u, 3, 52, &v), 1);
  EXPECT_EQ(v, -1);
  table[(0x2004u >> 2) + 1].valid = 0;
  EXPECT_EQ(gpu_tag_lookup(table, 0x2004u, 3, 52, &v), 0) << "an invalid slot holds nothing";
}

// Shows which signal decides the class: a polygon tag gives 1, an anchor flag gives 0, and an
// untagged sprite follows the phase of the frame.
TEST_F(WsTags, DrawClassFollowsPolygonTagsAnchorsAndThePhase) {
  ws_set_full_2d(true);
  wide(2);
  put_packet(0x2400, kFlatQuad);
  put_packet(0x2800, kShadedTri);
  ASSERT_EQ(ws_tag_poly_packet(0x2400), 0);
  EXPECT_EQ(ws_poly_tags_active(), 1);
  make_current(0x2400, kFlatQuad);
  EXPECT_EQ(ws_draw_class(), 1) << "a tagged background polygon";
  ws_tag_anchor_flag(0x2800, 1);
  make_current(0x2800, kShadedTri);
  EXPECT_EQ(ws_draw_is_anchored(), 1);
  EXPECT_EQ(ws_draw_class(), 0);

  ws_set_nw_phase_backdrop(true);
  // A fresh frame, so that nothing before it counts towards the phase.
  set_frame(1001);
  put_packet(0x2C00, kSprite);
  make_current(0x2C00, kSprite);
  EXPECT_EQ(ws_draw_class(), 1) << "before the frame's first shaded polygon";
  // Has to be a real draw: make_current just fills the command buffer and would not move the phase
  // on.
  draw_from(0x2800, kShadedTri);
  make_current(0x2C00, kSprite);
  EXPECT_EQ(ws_draw_class(), 0) << "after it";
  set_frame(1002);
  EXPECT_EQ(ws_draw_class(), 1) << "a new frame starts before it again";
  ws_set_nw_textured_edges(true, 100);
  const uint32_t tex_tri[] = {0x24808080u, 0, 0, 0x10, 0x0008, 0x100000, 0x0800};
  // The sprite at this address was class 1 a moment ago, so the 2 comes from the textured triangle
  // and the edge setting, ahead of the phase.
  make_current(0x2C00, tex_tri);
  EXPECT_EQ(ws_draw_class(), 2);
}

TEST_F(WsTags, SpriteTagHookTagsByA0AndOpensTheGameplayGate) {
  ws_configure(16, 9, 0x80001000u, 0, 1);
  // Read as a signed 16-bit value, 0xFFF0 is -16; the engine was given this address through its
  // 0x80 mirror.
  bus_host_write32(0x1000, 0x0000FFF0u);  // anchor -16
  CpuContext ctx{};
  ctx.read32 = [](uint32_t a) { return bus_read32(a); };
  // Register 4 is a0, from which the hook takes the packet address.
  ctx.gpr[4] = 0x80002000u;
  set_frame(1200);
  // Runs before the packet's words are written, so this tag has to hold for a packet filled in
  // afterwards.
  ws_sprite_tag_hook(&ctx);
  EXPECT_EQ(ws_trackers.last_sprite_tag, 1200u);
  EXPECT_EQ(ws_in_gameplay_state(), 1);
  put_packet(0x2000, kSprite);
  make_current(0x2000, kSprite);
  gpu_state.gp0_cmd_source_addr = 0x2004;
  EXPECT_EQ(ws_draw_is_tagged(), 1);
  // Three frames later both the tag and the gameplay gate that the hook opened have run out.
  set_frame(1203);
  EXPECT_EQ(ws_draw_is_tagged(), 0);
  EXPECT_EQ(ws_in_gameplay_state(), 0);
  ctx.gpr[4] = 0x1F800000u;  // the scratchpad: not RAM
  ws_sprite_tag_hook(&ctx);
  // The refused address leaves the tracker at 1200, although the current frame is 1203.
  EXPECT_EQ(ws_trackers.last_sprite_tag, 1200u);
}

// Links the packets at the given addresses into one list (each packet's words already in RAM); returns the head.
uint32_t link(std::initializer_list<std::pair<uint32_t, uint32_t>> packets) {  // address, word count
  // Needs at least one packet, as the head is read without a check. Addresses must fit in 24 bits
  // because the word count shares the header, so they are given without a segment.
  const std::pair<uint32_t, uint32_t>* p = packets.begin();
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t next = i + 1 < packets.size() ? p[i + 1].first : 0xFFFFFFu;
    bus_host_write32(p[i].first, (p[i].second << 24) | next);
  }
  return p[0].first;
}

TEST_F(WsTags, RenderPassCheckpointBringsBackTheTagsAndThePrescan) {
  // The prescan runs outside the widened modes' 2D-screen gate; the tags need a widened frame.
  ws_engine.auto_ui_squash = 1;
  ws_engine.ratio_num = 4;
  ws_engine.ratio_den = 3;
  set_frame(10);
  put_packet(0x2000, kSprite);
  put_packet(0x2100, kSprite);
  // The empty slot counts as a packet but not as an item, hence three packets and two items below.
  ws_scan_ordering_table(link({{0x1000, 0}, {0x2000, 3}, {0x2100, 3}}));
  // Widening comes on after the scan, because the scan is gated on a widened frame and the tag is
  // refused without one.
  wide(2);
  ASSERT_EQ(ws_tag_sprite_packet(0x2000, 5), 0);
  ASSERT_EQ(ui_scan.packet_count, 3u);
  ASSERT_EQ(ui_scan.n, 2u);
  // Copies, since the next scan overwrites both the counts and the arrays behind the accessors.
  const UiScan scan = ui_scan;
  const std::vector<UiItem> items(ui_scan_items(), ui_scan_items() + scan.n);
  const std::vector<OtPacketRecord> packets(ui_scan_packets(), ui_scan_packets() + scan.packet_count);
  ASSERT_EQ(gpu_checkpoint_save(), 1);

  // After the checkpoint: the tables cleared, another tag made, a one-packet list scanned.
  ws_clear_tag_tables();
  ASSERT_EQ(ws_tag_sprite_packet(0x2100, -5), 0);
  ws_scan_ordering_table(link({{0x1000, 0}}));
  ASSERT_EQ(ui_scan.n, 0u) << "the 2D-screen gate or the one empty packet leaves no items";
  ASSERT_EQ(gpu_checkpoint_restore(), 1);

  EXPECT_EQ(ui_scan.n, scan.n);
  EXPECT_EQ(ui_scan.packet_count, scan.packet_count);
  EXPECT_EQ(ui_scan.selected_rank, scan.selected_rank);
  EXPECT_EQ(ui_scan.dense, scan.dense);
  EXPECT_EQ(std::memcmp(ui_scan_items(), items.data(), items.size() * sizeof(UiItem)), 0);
  EXPECT_EQ(std::memcmp(ui_scan_packets(), packets.data(), packets.size() * sizeof(OtPacketRecord)), 0);
  const struct {
    uint32_t packet;
    int found, side;
  } rows[] = {{0x2000, 1, 1}, {0x2100, 0, 0}};  // tagged before the checkpoint; after it
  for (const auto& r : rows) {
    make_current(r.packet, kSprite);
    int side = 0;
    EXPECT_EQ(ws_hud_tag_side(&side), r.found) << std::hex << r.packet;
    EXPECT_EQ(side, r.side) << std::hex << r.packet;
  }
}

}  // namespace
}  // namespace gpu_test
