// Precision shadows: the address map, generations, the CPU hooks, the GTE moves and the render-pass checkpoint.
#include <cstring>
#include <random>
#include <vector>

#include "core/interpreter.h"
#include "gte/gte_test_util.h"
#include "pgxp_test_util.h"

namespace {

// entry is a word index into the shadow tables, or -1 for an address that has none.
struct MapRow {
  uint32_t address;
  int32_t entry;
};

TEST_F(PgxpFixture, AddressMap) {
  // Three segments reach one entry: 0x100 / 4 = 0x40, whatever the top bits. 0x00200100 mirrors
  // the first 2 MiB and gives 0x40 too, but 0x00800000 has an entry of its own, 0x800000 / 4 =
  // 0x200000. The range at 0x1F000000 starts at 0x400000 and the scratchpad at 0x440000;
  // 0x1F800400 is the first address past the scratchpad's 1 KiB.
  const MapRow rows[] = {
      {0x00000100, 0x40},           {0x80000100, 0x40},     {0xA0000100, 0x40},
      {0x00200100, 0x40},           {0x001FFFFC, 0x7FFFF},  {0x00800000, 0x200000},
      {0x80FFFFFC, 0x3FFFFF},       {0x1F000000, 0x400000}, {0x1F0FFFFC, 0x43FFFF},
      {0x1F800004, 0x440000 + 1},   {0x9F8003FC, 0x4400FF}, {0x1F800400, -1},
      {0x1F801810, -1},             {0xBFC00000, -1},
  };
  for (const MapRow& r : rows) EXPECT_EQ(pgxp_entry_index(r.address), r.entry) << std::hex << r.address;
  EXPECT_EQ(pgxp_shadow_for_address(0x1F800004), &pgxp.scratch[1]);
  EXPECT_EQ(pgxp_shadow_for_address(0x1F800400), nullptr);
}

TEST_F(PgxpFixture, ReenableAdvancesTheGenerationAndFreezeDefersIt) {
  project_into(5, 10 << 16, 20 << 16, 100);
  const uint32_t g = pgxp_generation();
  pgxp_set_enabled(false);
  pgxp_set_enabled(true);
  EXPECT_GT(pgxp_generation(), g);
  // The shadow itself is untouched; it stops being live because its stamp no longer equals the
  // current generation.
  EXPECT_FALSE(pgxp_live(pgxp.cpu[5]));

  const uint32_t g2 = pgxp_generation();
  pgxp_freeze();
  EXPECT_FALSE(pgxp_tracking_active());
  // While frozen, the request is only remembered. The thaw then carries it out, which moves the
  // generation by exactly one.
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_generation(), g2);
  pgxp_thaw();
  EXPECT_EQ(pgxp_generation(), g2 + 1);
  EXPECT_TRUE(pgxp_tracking_active());
}

TEST_F(PgxpFixture, GenerationWrapZeroesEveryTable) {
  project_into(5, 10 << 16, 20 << 16, 100);
  // The next step would overflow to 0, so counting resumes at 1. The tables are zeroed with it,
  // since a shadow stamped 1 long before would otherwise become live again.
  pgxp_set_generation(0xFFFFFFFF);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_generation(), 1u);
  PgxpShadow zero{};
  EXPECT_EQ(std::memcmp(&pgxp.cpu[5], &zero, sizeof zero), 0);
}

TEST_F(PgxpFixture, InvalidateWordRetiresTheShadow) {
  project_into(5, 0x000A8000, 20 << 16, 100);
  // The stored word is the one recorded in the register's shadow, so the shadow can follow it into
  // memory.
  pgxp_store_hook(nullptr, i_type(kSW, 0, 5), 0x80001000, pgxp.cpu[5].value);
  ASSERT_TRUE(pgxp_live(*pgxp_shadow_peek(0x1000)));
  // 0x00001000 and 0x80001000 share entry 0x400, so the other alias must retire the same shadow.
  pgxp_invalidate_word(0x00001000);
  EXPECT_FALSE(pgxp_live(*pgxp_shadow_peek(0x1000)));
}

// Word and half-word paths through memory.
TEST_F(PgxpFixture, StoreAndLoadPaths) {
  // The word holds the whole parts 10 and 20; the shadow adds the fractions, 0x000A8000 = 10.5 and
  // 0x00144000 = 20.25.
  const uint32_t word = 10u | 20u << 16;
  project_into(5, 0x000A8000, 0x00144000, 300);
  pgxp_store_hook(nullptr, i_type(kSW, 0, 5), 0x80001000, word);

  // SW then LW: the loaded register carries x16, y16 and z.
  pgxp_load_hook(nullptr, i_type(kLW, 0, 6), 0x80001000, word);
  EXPECT_EQ(pgxp.cpu[6].x16, 0x000A8000);
  EXPECT_EQ(pgxp.cpu[6].y16, 0x00144000);
  EXPECT_EQ(pgxp.cpu[6].z, 300);
  EXPECT_EQ(pgxp.cpu[6].flags, 0x07);

  // LH of the high half: X = the precise Y, Y = the sign extension.
  pgxp_load_hook(nullptr, i_type(kLH, 0, 7), 0x80001002, 20);
  // The register now holds 20 in its low half, so 20.25 has moved from Y to X.
  EXPECT_EQ(pgxp.cpu[7].x16, 0x00144000);
  EXPECT_EQ(pgxp.cpu[7].y16, 0);
  EXPECT_EQ(pgxp.cpu[7].flags, 0x03);

  // SH of the low half without a precise source, then LW: Y survives, X and Z do not.
  pgxp_store_hook(nullptr, i_type(kSH, 0, 0), 0x80001000, 11);
  pgxp_load_hook(nullptr, i_type(kLW, 0, 8), 0x80001000, 11u | 20u << 16);
  // The store replaced the low half with 11, for which no fraction is known, while the high half
  // in memory is still the 20 that Y describes.
  EXPECT_EQ(pgxp.cpu[8].flags, PGXP_Y);
  EXPECT_EQ(pgxp.cpu[8].y16, 0x00144000);

  // A store to an unmapped address changes nothing; a load from one resets the register.
  pgxp_store_hook(nullptr, i_type(kSW, 0, 5), 0x1F801810, word);
  pgxp_load_hook(nullptr, i_type(kLW, 0, 6), 0x1F801810, word);
  // A reset shadow is live but carries no flags: it vouches for the register's word without
  // offering a precise position.
  EXPECT_EQ(pgxp.cpu[6].flags, 0);
  EXPECT_TRUE(pgxp_live(pgxp.cpu[6]));
}

// result, a and b are the register values handed to the hook, target is the register whose shadow
// is checked, and x16 and y16 matter only when their flag is set.
struct AluRow {
  const char* what;
  uint32_t insn, result, a, b;
  uint32_t target;
  uint16_t flags;
  int32_t x16, y16;
};

TEST_F(PgxpFixture, AluTable) {
  pgxp_set_cpu_mode(true);
  // In the ADDU row r5 is added to itself: 10.5 + 10.5 = 21 (0x00150000) and 20.25 + 20.25 = 40.5
  // (0x00288000). The precise X is thus 21 although the low half of the whole result is 20.
  const AluRow rows[] = {
      // r5 holds SXY (10.5, 20.25).
      {"SLL 16 moves X into Y", r_type(0x00, 0, 5, 9, 16), 10u << 16, 10u | 20u << 16, 16, 9, 0x03, 0, 0x000A8000},
      {"ANDI 0x7FF keeps the fraction", i_type(kANDI, 5, 11, 0x7FF), 10u, 10u | 20u << 16, 0x7FF, 11, 0x03, 0x000A8000,
       0},
      {"ADDU without carry adds the halves", r_type(0x21, 5, 5, 12), 20u | 40u << 16, 10u | 20u << 16,
       10u | 20u << 16, 12, 0x03, 0x00150000, 0x00288000},
      {"ADDU with a low carry resets", r_type(0x21, 5, 13, 14), 9u | 21u << 16, 10u | 20u << 16, 0xFFFF, 14, 0, 0, 0},
      {"SLT resets", r_type(0x2A, 5, 5, 15), 0, 10u | 20u << 16, 10u | 20u << 16, 15, 0, 0, 0},
      {"ADDU of untracked sources overwrites a tracked target", r_type(0x21, 16, 17, 5), 30u, 10u, 20u, 5, 0, 0, 0},
      {"ADDIU of an untracked source overwrites a tracked target", i_type(0x09, 16, 5, 4), 14u, 10u, 0u, 5, 0, 0, 0},
  };
  for (const AluRow& r : rows) {
    // Set up again for each row, because the last two rows overwrite r5 itself.
    project_into(5, 0x000A8000, 0x00144000, 50);
    // Serves the carry row: 10 + 0xFFFF = 0x10009 leaves 9 in the low half and carries into the
    // high half, 20 + 1 = 21. The halves are then no longer separate sums, so the shadow is reset.
    pgxp_reset(pgxp.cpu[13], 0xFFFF);
    pgxp_alu_hook(nullptr, r.insn, r.result, r.a, r.b);
    const PgxpShadow& t = pgxp.cpu[r.target];
    EXPECT_TRUE(pgxp_live(t)) << r.what;
    EXPECT_EQ(t.flags & 0x3F, r.flags) << r.what;
    if (r.flags & PGXP_X) { EXPECT_EQ(t.x16, r.x16) << r.what; }
    if (r.flags & PGXP_Y) { EXPECT_EQ(t.y16, r.y16) << r.what; }
  }
  // SRA by 16 brings Y back into X.
  project_into(5, 0x000A8000, 0x00144000, 50);
  // The shift moves the low half to the top, so the 10.5 held as X becomes Y; the arithmetic shift
  // after it takes the same path back.
  pgxp_alu_hook(nullptr, r_type(0x00, 0, 5, 9, 16), 10u << 16, 10u | 20u << 16, 16);
  pgxp_alu_hook(nullptr, r_type(0x03, 0, 9, 10, 16), 10u, 10u << 16, 16);
  EXPECT_EQ(pgxp.cpu[10].x16, 0x000A8000);
  EXPECT_EQ(pgxp.cpu[10].flags & 0x3F, 0x03);
  // The target's precise value goes with its shadow.
  pgxp.cpu_value[5] = PgxpValue{2.5, 2, pgxp_generation()};
  pgxp_alu_hook(nullptr, r_type(0x21, 16, 17, 5), 30u, 10u, 20u);
  EXPECT_FALSE(pgxp_value_live(pgxp.cpu_value[5]));
}

// The interpreter hands the hook a shift's operands as the hook and generated code take them (the value shifted
// and the amount): SLL by 16 moves X into Y, and SRAV by a register holding 16 brings it back, as in the table.
TEST_F(PgxpFixture, InterpretedShiftsMoveTheShadowAsTheHookTableDoes) {
  pgxp_set_cpu_mode(true);
  CpuContext ctx{};
  cpu_context_init(&ctx);
  ctx.gpr[5] = 10u | 20u << 16;
  ctx.gpr[6] = 16;
  // The shadow's word must equal gpr[5], or it would not describe the operand the interpreter
  // reads.
  project_into(5, 0x000A8000, 0x00144000, 50);
  uint32_t next = 0;
  interp_execute(&ctx, 0x80010000u, r_type(0x00, 0, 5, 9, 16), &next);
  ASSERT_EQ(ctx.gpr[9], 10u << 16);
  EXPECT_EQ(pgxp.cpu[9].flags & 0x3F, 0x03);
  EXPECT_EQ(pgxp.cpu[9].y16, 0x000A8000);
  interp_execute(&ctx, 0x80010004u, r_type(0x07, 6, 9, 10), &next);
  ASSERT_EQ(ctx.gpr[10], 10u);
  EXPECT_EQ(pgxp.cpu[10].flags & 0x3F, 0x03);
  EXPECT_EQ(pgxp.cpu[10].x16, 0x000A8000);
}

TEST_F(PgxpFixture, DivideByAPreciseZeroLeavesLoWithoutAValue) {
  pgxp_set_cpu_mode(true);
  // The whole divisor is 1 while the precise one is 0, so the integer division is valid but the
  // precise quotient does not exist.
  pgxp.cpu_value[5] = PgxpValue{0.0, 1, pgxp_generation()};
  pgxp.cpu_value[4] = PgxpValue{100.5, 100, pgxp_generation()};
  pgxp_muldiv_hook(nullptr, r_type(0x1A, 4, 5, 0), 0, 100, 100, 1);
  EXPECT_FALSE(pgxp_value_live(pgxp.cpu_value[kPgxpRegLo]));
  pgxp.cpu_value[5] = PgxpValue{2.0, 2, pgxp_generation()};
  pgxp_muldiv_hook(nullptr, r_type(0x1A, 4, 5, 0), 0, 50, 100, 2);
  ASSERT_TRUE(pgxp_value_live(pgxp.cpu_value[kPgxpRegLo]));
  // The precise operands give 100.5 / 2.0 = 50.25, where the integer LO is 50.
  EXPECT_DOUBLE_EQ(pgxp.cpu_value[kPgxpRegLo].value, 50.25);
}

TEST_F(PgxpFixture, Mtc2ToSxypPushesTheFifoShadows) {
  project_into(5, 0x000A8000, 0x00144000, 50);
  pgxp_record_projection(3 << 16, 4 << 16, 60, 3u | 4u << 16);
  // Entry 14 is the newest; the push must move it to 13 unchanged.
  const PgxpShadow before13 = pgxp.data[14];
  // The order matters: this call shifts the shadow FIFO, and the hook after it puts the source
  // register's shadow into the new entry.
  pgxp_note_sxy_write(15, 10u | 20u << 16);  // gte_write_data's part of the move
  pgxp_cop2_hook(nullptr, cop2_move(4, 5, 15), 10u | 20u << 16, 0);
  EXPECT_EQ(std::memcmp(&pgxp.data[13], &before13, sizeof before13), 0);
  EXPECT_EQ(std::memcmp(&pgxp.data[14], &pgxp.cpu[5], sizeof(PgxpShadow)), 0);
  EXPECT_EQ(std::memcmp(&pgxp.data[15], &pgxp.data[14], sizeof(PgxpShadow)), 0);
}

TEST_F(PgxpFixture, RtptThenSwc2CarriesEachVertex) {
  GteFixture g;
  g.identity_rt();
  g.set_c(24, 160 << 16);
  g.set_c(25, 120 << 16);
  g.set_c(26, 200);
  // With H = 200 the first vertex lands at 160 + 10 * 200 / 300 = 166.67 and 120 + 20 * 200 / 300
  // = 133.33. The last has depth 0, which exercises a shadow without the depth flag.
  const int16_t v[3][3] = {{10, 20, 300}, {-33, 7, 400}, {5, -9, 0}};
  for (int i = 0; i < 3; ++i) {
    // Each half goes through uint16_t first; without it the sign bits of X = -33 would spread over
    // the half that holds Y.
    g.set_d(2 * i, static_cast<uint16_t>(v[i][0]) | static_cast<uint32_t>(static_cast<uint16_t>(v[i][1])) << 16);
    g.set_d(2 * i + 1, static_cast<uint16_t>(v[i][2]));
  }
  g.run(kRTPT);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t address = 0x80002000 + 4 * i, value = g.d(12 + i);
    gte_swc2_hook(address, static_cast<uint8_t>(12 + i));
    const PgxpShadow* m = pgxp_shadow_peek(address);
    ASSERT_TRUE(m && pgxp_live(*m)) << i;
    EXPECT_EQ(m->value, value);
    // SZ1 to SZ3 are registers 17 to 19, so SXY0 in register 12 belongs to register 17.
    EXPECT_EQ(m->flags, g.d(17 + i) != 0 ? 0x07 : 0x03) << i;
    EXPECT_EQ(m->x16 >> 16, static_cast<int16_t>(value));
    EXPECT_EQ(m->y16 >> 16, static_cast<int16_t>(value >> 16));
  }
  uint64_t stats[PGXP_STAT_COUNT];
  pgxp_stats_copy(stats);
  EXPECT_EQ(stats[PGXP_PRODUCED], 3u);
  EXPECT_EQ(stats[PGXP_SWC2_STORES], 3u);
}

// RTPS over random vertices, matrices and H: the shadow of SXY2 agrees with the registers, and tracking leaves
// every register, FLAG and the cycle charge as they are without it.
TEST_F(PgxpFixture, ProjectionAgreesWithTheRegisters) {
  std::mt19937 rng(42);
  for (int n = 0; n < 300; ++n) {
    GteFixture a, b;
    const uint32_t seed = rng();
    for (GteFixture* f : {&a, &b}) {
      // A fresh generator from the same seed for each fixture gives both the same registers.
      std::mt19937 r(seed);
      // The mask keeps each matrix half between 0 and 0x1FFF, just under 2.0, as 0x1000 stands for
      // 1.0.
      for (uint32_t c = 0; c < 8; ++c) f->set_c(c, r() & 0x1FFF1FFF);
      f->set_c(24, (r() & 0x1FF) << 16);
      f->set_c(25, (r() & 0x1FF) << 16);
      f->set_c(26, 50 + (r() & 0x3FF));
      f->set_d(0, r());
      f->set_d(1, r() & 0x7FFF);
    }
    // The untracked run comes first: the shadow read below must be the one left by a, and
    // switching tracking on again retires whatever was there before.
    pgxp_set_enabled(false);
    b.run(kRTPS);
    pgxp_set_enabled(true);
    a.run(kRTPS);
    ASSERT_EQ(std::memcmp(a.ctx.gte_data, b.ctx.gte_data, sizeof a.ctx.gte_data), 0);
    ASSERT_EQ(std::memcmp(a.ctx.gte_ctrl, b.ctx.gte_ctrl, sizeof a.ctx.gte_ctrl), 0);
    const PgxpShadow& s = pgxp.data[14];
    const uint32_t flag = a.c(31);
    EXPECT_EQ(s.z, static_cast<int16_t>(a.d(19)));
    EXPECT_EQ(s.flags, a.d(19) != 0 ? 0x07 : 0x03);
    // FLAG bit 14 reports a saturated SX and bit 13 a saturated SY. Only an unsaturated coordinate
    // still equals the whole part of its shadow.
    if (!(flag & (1u << 14))) { EXPECT_EQ(s.x16 >> 16, static_cast<int16_t>(a.d(14))) << n; }
    if (!(flag & (1u << 13))) { EXPECT_EQ(s.y16 >> 16, static_cast<int16_t>(a.d(14) >> 16)) << n; }
  }
}

struct MvmvaRow {
  const char* what;
  GteMvmvaRecord record;
  bool mac1, mac2;
};

TEST_F(PgxpFixture, CpuModeMvmva) {
  pgxp_set_cpu_mode(true);
  const uint32_t g = pgxp_generation();
  // IR1-IR3 precise (v = 3): 1.5, 2.25, -3.
  auto seed_ir = [&] {
    // Each value comes with the register word it refines: 1.5 with 1, 2.25 with 2 and -3 with
    // 0xFFFFFFFD.
    pgxp.data_value[9] = PgxpValue{1.5, 1, g};
    pgxp.data_value[10] = PgxpValue{2.25, 2, g};
    pgxp.data_value[11] = PgxpValue{-3.0, 0xFFFFFFFD, g};
  };
  // An identity matrix, with 4096 as 1.0, undone by the shift of 12, so MAC1 and MAC2 should take
  // over the precise inputs 1.5 and 2.25. The variants change one field each to show what makes a
  // value be dropped.
  GteMvmvaRecord base{};
  base.mx = 0, base.v = 3, base.cv = 3, base.shift = 12;
  const int32_t m[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  std::memcpy(base.matrix, m, sizeof m);
  base.vector[0] = 1, base.vector[1] = 2, base.vector[2] = -3;
  base.mac[0] = 1, base.mac[1] = 2, base.mac[2] = -3;
  base.ir[0] = 1, base.ir[1] = 2, base.ir[2] = -3;
  GteMvmvaRecord mx3 = base, cv2 = base, overflow = base;
  mx3.mx = 3;
  cv2.cv = 2;
  overflow.flag = 1u << 29;  // MAC2 overflowed
  const MvmvaRow rows[] = {
      {"identity", base, true, true}, {"mx 3", mx3, false, false}, {"cv 2", cv2, false, false},
      {"overflowed row 2", overflow, true, false}};
  for (const MvmvaRow& r : rows) {
    // Seeded anew so that each row starts from the same live inputs, whatever the previous call
    // left behind.
    seed_ir();
    pgxp_mvmva(r.record);
    EXPECT_EQ(pgxp_value_live(pgxp.data_value[25]), r.mac1) << r.what;
    // Overflow is judged per row of the matrix: with MAC2's flag set, MAC1 keeps its value and
    // MAC2 loses its own.
    EXPECT_EQ(pgxp_value_live(pgxp.data_value[26]), r.mac2) << r.what;
    if (r.mac1) { EXPECT_DOUBLE_EQ(pgxp.data_value[25].value, 1.5) << r.what; }
    if (r.mac2) { EXPECT_DOUBLE_EQ(pgxp.data_value[26].value, 2.25) << r.what; }
  }
  // After RTPS the CPU-mode values of IR and MAC are stale; after AVSZ3 only MAC0's.
  seed_ir();
  pgxp.data_value[24] = PgxpValue{1.0, 1, g};
  pgxp_after_gte_command(0x2D);
  EXPECT_TRUE(pgxp_value_live(pgxp.data_value[9]));
  EXPECT_FALSE(pgxp_value_live(pgxp.data_value[24]));
  pgxp_after_gte_command(0x01);
  EXPECT_FALSE(pgxp_value_live(pgxp.data_value[9]));
}

// Any hook sequence between begin and end restores every shadow byte for byte; nested levels restore at the
// outer end; a failed undo-log growth invalidates instead.
TEST_F(PgxpFixture, CheckpointRestores) {
  project_into(5, 0x000A8000, 0x00144000, 50);
  pgxp_store_hook(nullptr, i_type(kSW, 0, 5), 0x80001000, pgxp.cpu[5].value);
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(pgxp.memory),
                              reinterpret_cast<uint8_t*>(pgxp.memory) + 0x2000 * sizeof(PgxpShadow));
  // Together with the copy of the first 0x2000 memory entries, which covers addresses below
  // 0x8000, this is the state the outer end must bring back.
  const PgxpState regs = pgxp;
  const uint32_t g = pgxp_generation();
  pgxp_checkpoint_begin();
  pgxp_checkpoint_begin();
  // The sequence touches the FIFO, two CPU registers and two memory words, one through a half-word
  // store, so each kind of change needs undoing.
  project_into(6, 0x00030000, 0x00040000, 70);
  pgxp_store_hook(nullptr, i_type(kSW, 0, 6), 0x80001000, 3u | 4u << 16);
  pgxp_store_hook(nullptr, i_type(kSH, 0, 6), 0x80001006, 3u);
  pgxp_load_hook(nullptr, i_type(kLW, 0, 5), 0x80001000, 3u | 4u << 16);
  pgxp_checkpoint_end();
  // r5 holds the 3.0 loaded inside the checkpoint; the inner end must not have rolled it back.
  EXPECT_EQ(pgxp.cpu[5].x16, 0x00030000);  // still inside the outer level
  pgxp_checkpoint_end();
  EXPECT_EQ(std::memcmp(before.data(), pgxp.memory, before.size()), 0);
  EXPECT_EQ(std::memcmp(regs.cpu, pgxp.cpu, sizeof regs.cpu), 0);
  EXPECT_EQ(std::memcmp(regs.data, pgxp.data, sizeof regs.data), 0);
  // An equal generation shows that the shadows were put back and are live, not discarded.
  EXPECT_EQ(pgxp_generation(), g);

  pgxp_checkpoint_begin();
  pgxp_checkpoint_fail_next_growth();
  // The injected undo-log failure leaves an invalidation at the end.
  pgxp_store_hook(nullptr, i_type(kSW, 0, 6), 0x80001100, 3u | 4u << 16);
  pgxp_checkpoint_end();
  // With the log incomplete the old contents cannot be rebuilt, so the generation moves on by one
  // and retires the shadows instead of leaving a partly restored set.
  EXPECT_EQ(pgxp_generation(), g + 1);
}

}  // namespace
