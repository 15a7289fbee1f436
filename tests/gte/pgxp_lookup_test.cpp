// Precision lookups: the renderers' vertex resolution, the geometry grid, precise NCLIP, the vertex history and
// the start-up modes.
#include <cstdlib>

#include "gte/gte_test_util.h"
#include "pgxp_test_util.h"

namespace {

// Stores a shadow for the word at `address` as a projected vertex stored with SW would leave it.
void shadow_word(uint32_t address, uint32_t word, int32_t x16, int32_t y16, uint16_t z) {
  // The address must have a shadow entry, since the result is used without a null test.
  PgxpShadow* m = pgxp_shadow_for_address(address);
  // The reset comes first: it records the word and clears the flags, so it would undo the fields
  // set below.
  pgxp_reset(*m, word);
  m->x16 = x16;
  m->y16 = y16;
  m->z = static_cast<int16_t>(z);
  m->flags = z ? 0x07 : 0x03;
}

// x16 is the precise X put in the shadow, while sx and sy are the whole coordinates the caller has
// decoded from the word. The fields from code on are the expected result, X, depth and the one
// statistic that must count the lookup.
struct ResolveRow {
  const char* what;
  uint32_t word;
  int32_t x16, sx, sy;
  uint16_t z;
  float tolerance;
  int code;
  int32_t x;
  uint16_t depth;
  PgxpStat counted;
};

TEST_F(PgxpFixture, VertexResolution) {
  // The low 11 bits of 0x2805 are 5 and those of 0xF80A are 10. The first row of that kind keeps
  // its fraction and becomes 5.5 (0x00058000); the second is refused and yields the whole position
  // without a depth.
  const uint32_t w10 = 10u | 20u << 16, w2805 = 0x2805u | 20u << 16, wf80a = 0xF80Au | 20u << 16;
  const ResolveRow rows[] = {
      {"no tolerance", w10, 0x000A8000, 10, 20, 90, -1.0f, 2, 0x000A8000, 90, PGXP_DATAFLOW_HIT},
      {"tolerance 0.25", w10, 0x000A8000, 10, 20, 90, 0.25f, 0, 10 << 16, 90, PGXP_TOLERANCE_REJECT},
      {"0x2805 read as 5", w2805, 0x28058000, 5, 20, 90, -1.0f, 2, 0x00058000, 90, PGXP_DATAFLOW_HIT},
      {"0xF80A read as 10", wf80a, static_cast<int32_t>(0xF80A8000u), 10, 20, 90, -1.0f, 0, 10 << 16, 0,
       PGXP_TRUNC_REJECT},
  };
  for (const ResolveRow& r : rows) {
    pgxp_stats_reset();
    // A negative tolerance switches the distance test off. With 0.25, the precise 10.5 lies 0.5
    // from the whole 10 and is rejected, though its depth of 90 is still handed out.
    pgxp_set_tolerance(r.tolerance);
    shadow_word(0x80003000, r.word, r.x16, 20 << 16, r.z);
    int32_t x = 0, y = 0;
    uint16_t z = 0;
    EXPECT_EQ(pgxp_vertex_lookup(0x80003000, r.word, r.sx, r.sy, &x, &y, &z), r.code) << r.what;
    EXPECT_EQ(x, r.x) << r.what;
    EXPECT_EQ(z, r.depth) << r.what;
    uint64_t stats[PGXP_STAT_COUNT];
    pgxp_stats_copy(stats);
    EXPECT_EQ(stats[r.counted], 1u) << r.what;
    EXPECT_EQ(stats[PGXP_DEPTH_ONLY], r.counted == PGXP_TOLERANCE_REJECT ? 1u : 0u) << r.what;
    // The probe must give the same answer as the lookup. It runs after the statistics were copied,
    // so it cannot disturb the counts checked above.
    EXPECT_EQ(pgxp_vertex_probe(0x80003000, r.word, r.sx, r.sy), r.code) << r.what;
  }
  // No address: straight to the grid (off here), so the integer position.
  int32_t x = 0, y = 0;
  EXPECT_EQ(pgxp_vertex_lookup(0xFFFFFFFF, w10, 10, 20, &x, &y, nullptr), 0);
  EXPECT_EQ(x, 10 << 16);
}

TEST_F(PgxpFixture, WordLookupWithoutDepth) {
  shadow_word(0x80003000, 10u | 20u << 16, 0x000A8000, 0x00144000, 0);
  int32_t x = 0, y = 0;
  // Starts at 7 so that the 0 expected below proves the lookup wrote it. X and Y are filled in as
  // well, although the return value is 0.
  uint16_t z = 7;
  EXPECT_EQ(pgxp_lookup_word(0x80003000, 10u | 20u << 16, &x, &y, &z), 0);
  EXPECT_EQ(x, 0x000A8000);
  EXPECT_EQ(y, 0x00144000);
  EXPECT_EQ(z, 0);
  const PgxpMissRecord* ring = nullptr;
  uint32_t capacity = 0;
  const uint64_t n = pgxp_miss_ring_view(&ring, &capacity);
  ASSERT_GT(n, 0u);
  // The returned count is a running total, and masking it with capacity - 1 finds the newest
  // record, which needs a capacity that is a power of two. Reason 4 belongs to the missing depth,
  // reason 2 below to a word that differs from the recorded one.
  EXPECT_EQ(ring[(n - 1) & (capacity - 1)].reason, 4);
  EXPECT_EQ(pgxp_lookup_word(0x80003000, 11u | 20u << 16, &x, &y, &z), 0);
  EXPECT_EQ(ring[pgxp_miss_ring_view(nullptr, nullptr) - 1].reason, 2);
}

TEST_F(PgxpFixture, GeometryGrid) {
  gte_set_geometry_correction(true);
  ASSERT_TRUE(gte_geometry_correction_enabled());
  // Records 5.5, 6.0 under pixel 5, 6; the later 0x00054000 is 5.25 and falls on the same pixel.
  gte_geometry_record(5, 6, 0x00058000, 0x00060000);
  int32_t x = 0, y = 0;
  EXPECT_EQ(gte_geometry_lookup(5u | 6u << 16, &x, &y), 1);
  EXPECT_EQ(x, 0x00058000);
  // The grid answers a word without a shadow.
  EXPECT_EQ(pgxp_vertex_lookup(0x80004000, 5u | 6u << 16, 5, 6, &x, &y, nullptr), 1);
  // A second, different position at the same pixel makes the cell ambiguous.
  gte_geometry_record(5, 6, 0x00054000, 0x00060000);
  EXPECT_EQ(gte_geometry_lookup(5u | 6u << 16, &x, &y), 0);
  // 1023 is looked up (and missed as unrecorded) though never recorded.
  EXPECT_EQ(gte_geometry_lookup(1023u | 6u << 16, &x, &y), 0);
  uint32_t lookups, hits, unrecorded, ambiguous;
  gte_geometry_cache_stats(&lookups, &hits, &unrecorded, &ambiguous);
  EXPECT_EQ(ambiguous, 1u);
  EXPECT_EQ(unrecorded, 1u);
  // The generation wrap zeroes the grid and starts again at 1.
  gte_geometry_record(7, 6, 0x00078000, 0x00060000);
  // One step from here overflows to 0, which is skipped. Without clearing the grid, a cell still
  // stamped 1 from the first round would pass as current.
  gte_set_geometry_generation(0xFFFFFFFF);
  gte_invalidate_screen_caches();
  EXPECT_EQ(gte_geometry_generation(), 1u);
  EXPECT_EQ(gte_geometry_lookup(7u | 6u << 16, &x, &y), 0);
}

TEST_F(PgxpFixture, GridCheckpointRestoresTheCells) {
  gte_set_geometry_correction(true);
  gte_geometry_record(5, 6, 0x00058000, 0x00060000);
  const uint32_t g = gte_geometry_generation();
  gte_checkpoint_begin();
  // Inside the checkpoint one known cell is made ambiguous and one empty cell is filled, so the
  // end has to undo both kinds of change. The unchanged generation shows that the cells were
  // restored, not merely invalidated.
  gte_geometry_record(5, 6, 0x00054000, 0x00060000);
  gte_geometry_record(9, 6, 0x00098000, 0x00060000);
  gte_checkpoint_end();
  int32_t x = 0, y = 0;
  EXPECT_EQ(gte_geometry_lookup(5u | 6u << 16, &x, &y), 1);
  EXPECT_EQ(x, 0x00058000);
  EXPECT_EQ(gte_geometry_lookup(9u | 6u << 16, &x, &y), 0);
  EXPECT_EQ(gte_geometry_generation(), g);
}

struct NclipRow {
  const char* what;
  bool culling;
  int32_t mac0;
  uint64_t corrected;
};

// Three integer-collinear vertices (native NCLIP 0) whose precise positions turn counter-clockwise.
TEST_F(PgxpFixture, NclipDisagreement) {
  // The precise points are (20, 0), (10, 0.5) and (0, 0). NCLIP gives 20 * (0.5 - 0) + 10 * (0 -
  // 0) + 0 * (0 - 0.5) = 10, whereas the whole coordinates give 0. With culling off the
  // disagreement is counted but MAC0 stays 0.
  const NclipRow rows[] = {{"culling off", false, 0, 0}, {"culling on", true, 10, 1}};
  for (const NclipRow& r : rows) {
    gte_set_geometry_correction(true);
    pgxp_set_culling(r.culling);
    pgxp_stats_reset();
    GteFixture g;
    const uint32_t sxy[3] = {20u, 10u, 0u};
    for (uint32_t i = 0; i < 3; ++i) g.set_d(12 + i, sxy[i]);
    // Each call pushes the shadow FIFO, so the vertices are recorded oldest first and the first
    // one ends up beside SXY0.
    pgxp_record_projection(20 << 16, 0, 100, sxy[0]);
    pgxp_record_projection(10 << 16, 0x8000, 100, sxy[1]);
    pgxp_record_projection(0, 0, 100, sxy[2]);
    g.run(kNCLIP);
    EXPECT_EQ(static_cast<int32_t>(g.d(24)), r.mac0) << r.what;
    uint64_t stats[PGXP_STAT_COUNT];
    pgxp_stats_copy(stats);
    EXPECT_EQ(stats[PGXP_NCLIP_DISAGREE], 1u) << r.what;
    EXPECT_EQ(stats[PGXP_NCLIP_CORRECTED], r.corrected) << r.what;
    EXPECT_EQ(stats[PGXP_NCLIP_PRECISE], 1u) << r.what;
    // Untrusted (no precise record while the widescreen option is off): the renderer gets no sign.
    int sign = 0;
    EXPECT_EQ(gte_nclip_precise_sign(r.mac0, &sign), 0) << r.what;
  }
}

TEST_F(PgxpFixture, VertexHistoryAges) {
  uint32_t pc = 0;
  uint64_t frame = 100;
  // The addresses of two locals are bound, so changing frame below is seen at once. They must be
  // unbound before the test returns, or the pointers would dangle.
  pgxp_bind_store_ring_context(&pc, &frame);
  gte_set_vertex_history(true);
  uint32_t ctrl[32] = {0x1000, 0, 0x1000, 0, 0x1000};
  gte_record_vertex_history(ctrl, 5u | 6u << 16, 0x80010000, 1, 2, 3, 200);
  GteVertexHistoryRecord out[2];
  // The record made in frame 100 is still found 4 frames later and no longer after 5.
  const uint64_t frames[] = {100, 104, 105};
  const int expect[] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) {
    frame = frames[i];
    EXPECT_EQ(gte_vertex_history_lookup(5u | 6u << 16, out), expect[i]) << frames[i];
  }
  // Going back to frame 100 finds the record again, so the failed lookup at 105 did not erase it.
  frame = 100;
  ASSERT_EQ(gte_vertex_history_lookup(5u | 6u << 16, out), 1);
  EXPECT_EQ(out[0].word, 0x80010000u);
  EXPECT_EQ(out[0].z, 3.0f);
  // A far different vertex at the same pixel, then a third: the cell turns ambiguous.
  gte_record_vertex_history(ctrl, 5u | 6u << 16, 0x80010000, 100, 2, 3, 200);
  // Both candidates are returned, which is why out has room for two; the third vertex below leaves
  // no answer at all.
  EXPECT_EQ(gte_vertex_history_lookup(5u | 6u << 16, out), 2);
  gte_record_vertex_history(ctrl, 5u | 6u << 16, 0x80010000, 300, 2, 3, 200);
  EXPECT_EQ(gte_vertex_history_lookup(5u | 6u << 16, out), 0);
  gte_set_vertex_history(false);
  pgxp_bind_store_ring_context(nullptr, nullptr);
}

// The two environment strings, the setting and the mod request are inputs; geometry and culling
// are the modes expected from them.
struct ModeRow {
  const char* what;
  const char* env_geometry;  // null: unset
  const char* env_culling;
  bool setting_geometry, mod_only, netplay;
  int mod_on, mod_culling;
  int geometry, culling;
};

TEST_F(PgxpFixture, ModeResolution) {
  const ModeRow rows[] = {
      {"setting alone", nullptr, nullptr, true, false, false, 0, 0, 1, 0},
      {"environment off wins", "0", nullptr, true, false, false, 0, 0, 0, 0},
      {"empty environment is off", "", nullptr, true, false, false, 0, 0, 0, 0},
      {"mod-only ignores the setting", nullptr, nullptr, true, true, false, 0, 0, 0, 0},
      {"mod request with culling", nullptr, nullptr, false, true, false, 1, 1, 1, 1},
      {"environment culling", nullptr, "1", true, false, false, 0, 0, 1, 1},
      {"netplay forbids culling", nullptr, "1", true, false, true, 1, 1, 1, 0},
  };
  for (const ModeRow& r : rows) {
    // Both variables are set or removed for each row, so that nothing carries over from the row
    // before.
    if (r.env_geometry) setenv("PSX_GEOMETRY_CORRECTION", r.env_geometry, 1);
    else unsetenv("PSX_GEOMETRY_CORRECTION");
    if (r.env_culling) setenv("PSX_PGXP_CULLING", r.env_culling, 1);
    else unsetenv("PSX_PGXP_CULLING");
    if (r.mod_on) pgxp_mod_request(1, 0, r.mod_culling);
    PgxpModeRequest req{};
    req.geometry_correction = r.setting_geometry;
    req.mod_only = r.mod_only;
    req.netplay = r.netplay;
    int32_t report[12];
    const PgxpResolvedModes m = pgxp_resolve_modes(req, report);
    EXPECT_EQ(m.geometry_correction, r.geometry) << r.what;
    EXPECT_EQ(m.culling, r.culling) << r.what;
    EXPECT_EQ(gte_geometry_correction_enabled(), r.geometry != 0) << r.what;
    // Slot 3 reports the environment's choice apart from the result: -1 when the variable is
    // unset, otherwise 1 only if the text begins with 1.
    EXPECT_EQ(report[3], r.env_geometry ? (r.env_geometry[0] == '1' ? 1 : 0) : -1) << r.what;
    EXPECT_EQ(report[7], r.mod_on) << r.what;
    EXPECT_EQ(report[11], r.netplay ? 1 : 0) << r.what;
    // Resolving must consume the mod request; one left pending would leak into the next row.
    EXPECT_FALSE(pgxp_take_mod_request(nullptr, nullptr)) << r.what;  // taken
    EXPECT_LT(pgxp_tolerance(), 0.0f) << r.what;                      // no configured tolerance
  }
  // The environment belongs to the whole process, so the variables are removed for the tests that
  // run later.
  unsetenv("PSX_GEOMETRY_CORRECTION");
  unsetenv("PSX_PGXP_CULLING");
}

}  // namespace
