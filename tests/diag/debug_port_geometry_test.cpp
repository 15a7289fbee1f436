// The precision-geometry commands over triangles pushed into the ring as the GPU pushes them, the register
// shadows' extent, VRAM pixels uploaded through GP0 as the guest uploads them, and the debug keys, absent or the
// host's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/bus.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "diag/debug_port_host.h"
#include "gte/pgxp.h"
#include "python_judge.h"

namespace {

// Drives the geometry, VRAM and debug key commands against real emulator state and checks the
// replies. Triangles go straight into the ring through a small builder, pixels go through GP0
// writes, and keys go to a fake host callback that records what it was given. The rings and the
// host record outlive a single test, so ring totals are compared with a count read beforehand and
// the host record is put back to its default.
class GeometryCommands : public Machine {};

// Builds a triangle whose three vertices sit at x, x+1 and x+2, so a query can recognise it by its
// frame and its first x.
PgxpTriangleRecord triangle(uint32_t frame, int32_t x) {
  PgxpTriangleRecord r{};
  r.frame = frame;
  r.source = 0x80100000u + frame;
  r.opcode = 0x20;
  for (int v = 0; v < 3; ++v) {
    r.index[v] = v + 1;
    r.raw_x[v] = x + v;
    // A y of -5 shows up as 0xFFFB in the upper half of the packed coordinate word. With x 20 in
    // the lower half the reply reads 0xFFFB0014.
    r.raw_y[v] = -5;
    // The position carries 16 fraction bits, so x 10 is stored as 0xA0000 and is listed as 10
    // again.
    r.px[v] = (x + v) << 16;
    r.resolved[v] = 1;
    r.z[v] = 100;
  }
  return r;
}

// A host's debug key sees the key's character; its state keeps no quote or backslash, and "ok" is its answer.
int32_t g_key_seen = 0;
int fake_debug_key(int32_t key, char* buffer, int32_t size) {
  g_key_seen = key;
  // The text holds both a double quote and a backslash, and the replies show each of them turned
  // into a single quote. The size passed in bounds the write.
  std::snprintf(buffer, static_cast<size_t>(size), "%s", "key \"b\" \\ on");
  return key == 'b' ? 1 : 0;
}

TEST_F(GeometryCommands, DebugKeysGoToTheHost) {
  debug_port_host.debug_key = fake_debug_key;
  struct Row {
    int32_t key, character;
    const char* reply;
  };
  // Key 110 reaches the host as 'b' and key 3 as '3'. Key 50 has no character: the state stays
  // empty and g_key_seen stays 0. The second row shows that "ok" follows the host's return value
  // even when a state text was written.
  const Row rows[] = {{110, 'b', "{\"id\":1,\"ok\":true,\"state\":\"key 'b' ' on\"}\n"},
                      {3, '3', "{\"id\":1,\"ok\":false,\"state\":\"key 'b' ' on\"}\n"},
                      {50, 0, "{\"id\":1,\"ok\":false,\"state\":\"\"}\n"}};
  for (const Row& r : rows) {
    // Cleared for each row, otherwise the '3' of the second row would still be there when the
    // third expects 0.
    g_key_seen = 0;
    EXPECT_EQ(run(R"({"cmd":"debug_key","id":1,"key":)" + std::to_string(r.key) + "}"), r.reply) << r.key;
    EXPECT_EQ(g_key_seen, r.character) << r.key;
  }
  // The record is global. Left in place, the fake would answer the debug_key rows of the next
  // test, which expect the "unavailable" text.
  debug_port_host = DebugPortHost{};
}

TEST_F(GeometryCommands, RowsAndTriangles) {
  // Four pixels uploaded at x 1020..1023; the four columns past 1023 read 0.
  bus_write32(0x1F801810u, 0xA0000000u);
  // Destination of the upload, with x in the low half and y 0 in the high half.
  bus_write32(0x1F801810u, 1020u);
  // Size of the upload, height 1 in the high half and width 4 in the low half. Four 16-bit pixels
  // need exactly the two data words that follow.
  bus_write32(0x1F801810u, (1u << 16) | 4u);
  // The low half is the left pixel, so this word appears in the reply as 1111 and then 2222.
  bus_write32(0x1F801810u, 0x22221111u);
  bus_write32(0x1F801810u, 0x44443333u);
  const CommandRow rows[] = {
      {R"({"cmd":"vram_peek","id":1,"x":1020,"w":8})",
       "{\"id\":1,\"ok\":true,\"x\":1020,\"y\":0,\"w\":8,\"h\":1,\"hex\":\"11112222333344440000000000000000\"}\n"},
      {R"({"cmd":"debug_key","id":2,"key":3})",
       "{\"id\":2,\"ok\":false,\"state\":\"unavailable (debug tools not built)\"}\n"},
      {R"({"cmd":"debug_key","id":3,"key":50})", "{\"id\":3,\"ok\":false,\"state\":\"\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  const PgxpTriangleRecord* base = nullptr;
  uint32_t capacity = 0;
  // Other tests may have pushed triangles already, so the final check is on the growth of this
  // total, not on its value.
  const uint64_t before = pgxp_tri_ring_view(&base, &capacity);
  pgxp_tri_ring_push(triangle(7, 10));
  pgxp_tri_ring_push(triangle(8, 500));
  pgxp_tri_ring_push(triangle(8, 20));
  if (!python_available()) GTEST_SKIP() << "no python3";
  // Count 1 picks the newest triangle, while a frame query lists its matches oldest first. Among
  // the frame 8 triangles, x0 400 keeps the one at 500 and drops the one at 20. An x1 of 15 keeps
  // the triangle spanning 10 to 12.
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
      "  print(o['id'], o['count'], [(t['f'], t['v'][0][2]) for t in o['tris']], o['tris'][0]['v'][0][1] if o['tris'] "
      "else '')\n",
      run(R"({"cmd":"pgxp_tri_ring","id":1,"count":1})") + run(R"({"cmd":"pgxp_tri_ring","id":2,"frame":8})") +
          run(R"({"cmd":"pgxp_tri_ring","id":3,"x0":400,"frame":8})") +
          run(R"({"cmd":"pgxp_tri_ring","id":4,"x1":15,"frame":7})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out,
            "1 1 [(8, 20)] 0xFFFB0014\n2 2 [(8, 500), (8, 20)] 0xFFFB01F4\n3 1 [(8, 500)] 0xFFFB01F4\n"
            "4 1 [(7, 10)] 0xFFFB000A");
  // Three pushes raise the total by three, and the four queries in between leave it alone.
  EXPECT_EQ(pgxp_tri_ring_view(&base, &capacity), before + 3);
}

TEST_F(GeometryCommands, ShadowsAndRings) {
  // Ten slots are asked for from index 30, but the list stops at key 0x21, which is 33. The
  // request is cut at the end of the register shadows instead of failing.
  const std::string gpr = run(R"({"cmd":"pgxp_shadow","id":1,"space":"gpr","index":30,"count":10})");
  EXPECT_EQ(gpr.rfind("{\"id\":1,\"ok\":true,\"slots\":[{\"key\":\"0x0000001E\"", 0), 0u) << gpr;
  EXPECT_NE(gpr.find("{\"key\":\"0x00000021\""), std::string::npos) << gpr;
  EXPECT_EQ(gpr.find("{\"key\":\"0x00000022\""), std::string::npos) << gpr;
  // This address is the first one past the 1 KiB scratchpad at 0x1F800000. The reply is still ok,
  // with no slots.
  EXPECT_EQ(run(R"({"cmd":"pgxp_shadow","id":2,"addr":"0x1F800400"})"), "{\"id\":2,\"ok\":true,\"slots\":[]}\n");
  const PgxpMissRecord* misses = nullptr;
  uint32_t capacity = 0;
  // The expected total is read from the ring itself, since earlier tests may have added misses. A
  // count of 0 lists nothing but still reports that total.
  const uint64_t total = pgxp_miss_ring_view(&misses, &capacity);
  EXPECT_EQ(run(R"({"cmd":"pgxp_miss_ring","id":3,"count":0})"),
            "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(total) + ",\"entries\":[]}\n");
  const PgxpStoreRecord* stores = nullptr;
  pgxp_store_ring_view(&stores, &capacity);
  // The error reply exists only while the store ring is unallocated, so nothing is checked once
  // something in the process has armed it.
  if (stores == nullptr || capacity == 0) {
    EXPECT_EQ(run(R"({"cmd":"pgxp_store_ring","id":4})"),
              "{\"id\":4,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
  }
}

}  // namespace
