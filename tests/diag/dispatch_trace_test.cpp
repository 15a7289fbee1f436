// Dispatch misses, bails and the return-address tripwire.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cpu_context.h"
#include "core/guest_exceptions.h"
#include "core/machine_fixture.h"
#include "core/trace_rings.h"
#include "fatal_report.h"
#include "python_judge.h"

namespace {

TEST(BailTable, SeventeenKeysOnOneHomeSlot) {
  dispatch_trace_reset();
  // Keys (site_ra, wild_pc) with site_ra * 433 ^ wild_pc * 567 = 0 modulo 1024 share home slot 0.
  uint32_t found = 0;
  for (uint32_t ra = 1; found < 17; ++ra) {
    // wild_pc * 567 must equal ra * 433 in the low ten bits; 567 is odd, so it has an inverse modulo 1024.
    uint32_t inv = 1;
    for (uint32_t k = 0; k < 10; ++k) inv *= 2 - 567u * inv;
    const uint32_t w = ((ra * 433u) * inv) & 1023u;
    ASSERT_EQ(((ra * 433u) ^ (w * 567u)) & 1023u, 0u);
    bail_record(ra, 0x801FFF00u, w, 0x801FFE00u);
    ++found;
  }
  uint32_t site_ra = 0, wild_pc = 0, site_sp = 0, guest_sp = 0, unique = 0;
  uint64_t count = 0;
  bail_top(&site_ra, &wild_pc, &site_sp, &guest_sp, &count, &unique);
  EXPECT_EQ(unique, 16u);  // the 17th found no free slot in its 16
  EXPECT_EQ(site_ra, 1u);  // home slot 0 took key 1 and was counted up by the 17th
  EXPECT_EQ(count, 2u);
  const BailFirst first = bail_first();
  EXPECT_EQ(first.site_ra, 1u);
  EXPECT_EQ(first.site_sp, 0x801FFF00u);
  EXPECT_EQ(first.guest_sp, 0x801FFE00u);
  bail_top(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(BailTable, TopIsTheLargestCountFirstOnTiesAndZerosWhenEmpty) {
  dispatch_trace_reset();
  uint32_t site_ra = 9, unique = 9;
  uint64_t count = 9;
  bail_top(&site_ra, nullptr, nullptr, nullptr, &count, &unique);
  EXPECT_EQ(site_ra, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(unique, 0u);
  EXPECT_EQ(bail_first().site_ra, 0u);
  bail_record(0x100, 0, 0x200, 0);
  bail_record(0x300, 0, 0x400, 0);
  bail_record(0x300, 0, 0x400, 0);
  bail_record(0x500, 0, 0x600, 0);
  uint32_t wild = 0;
  bail_top(&site_ra, &wild, nullptr, nullptr, &count, &unique);
  EXPECT_EQ(site_ra, 0x300u);
  EXPECT_EQ(wild, 0x400u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(unique, 3u);
  EXPECT_EQ(bail_first().site_ra, 0x100u);  // latched once
}

TEST(DispatchMisses, RingAndCountTable) {
  dispatch_trace_reset();
  dbg_frame_counter = 77;
  dispatch_miss_record(0x80001000u, 0x1000u, 0x80002000u, 1, 2);
  dispatch_miss_record(0x80001000u, 0x1000u, 0x80002004u, 3, 4);
  dispatch_miss_record(0x80000000u | (0x1000u + 4096), 0x1000u + 4096, 0, 0, 0);  // same home slot
  dbg_frame_counter = 0;
  EXPECT_EQ(dispatch_miss_total(), 3u);
  EXPECT_EQ(dispatch_miss_unique(), 2u);
  EXPECT_EQ(dispatch_miss_count(0x1000u), 2u);
  EXPECT_EQ(dispatch_miss_count(0x2000u), 1u);
  EXPECT_EQ(dispatch_miss_count(0x3000u), 0u);
  const DispatchMissEntry e = dispatch_miss_entry(1);
  EXPECT_EQ(e.seq, 1u);
  EXPECT_EQ(e.addr, 0x80001000u);
  EXPECT_EQ(e.ra, 0x80002004u);
  EXPECT_EQ(e.a0, 3u);
  EXPECT_EQ(e.a1, 4u);
  EXPECT_EQ(e.frame, 77u);
  EXPECT_EQ(dispatch_miss_entry(1 + DISPATCH_MISS_RING).seq, 1u);  // index modulo the ring
}

// An unknown dispatch target reaches the miss ring before the fail-fast halt writes its report; the report's
// "unknown_dispatch_tail" is read from these accessors.
TEST_F(Machine, UnknownDispatchIsRecordedForTheReport) {
  dispatch_trace_reset();
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  fail_fast_reread_env();
  CpuContext ctx;
  cpu_context_init(&ctx);
  ctx.gpr[31] = 0x80012340u;
  ctx.gpr[4] = 0xA0u;
  ctx.gpr[5] = 0xA1u;
  fail_fast_unknown_dispatch(&ctx, 0x80000700u, 0x700u);
  ASSERT_EQ(dispatch_miss_total(), 1u);
  const DispatchMissEntry e = dispatch_miss_entry(static_cast<uint32_t>(dispatch_miss_total() - 1));
  EXPECT_EQ(e.addr, 0x80000700u);
  EXPECT_EQ(e.phys, 0x700u);
  EXPECT_EQ(e.ra, 0x80012340u);
  EXPECT_EQ(e.a0, 0xA0u);
  EXPECT_EQ(e.a1, 0xA1u);
  unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
  fail_fast_reread_env();
}

// The fail-fast switch on: the unknown target ends the run through the fatal halt, and the run report it
// leaves (read back with Python's json) lists the miss in "unknown_dispatch_tail", after the one logged
// before with the switch off.
TEST_F(Machine, FailFastUnknownDispatchLeavesTheMissInTheRunReport) {
  if (!python_available()) GTEST_SKIP() << "no python3";
  dispatch_trace_reset();
  CpuContext ctx;
  cpu_context_init(&ctx);
  dbg_frame_counter = 12;
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
  fail_fast_reread_env();
  ctx.gpr[31] = 0x80011110u;
  fail_fast_unknown_dispatch(&ctx, 0x80000600u, 0x600u);
  setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "1", 1);
  fail_fast_reread_env();
  ctx.gpr[31] = 0x80012340u;
  ctx.gpr[4] = 0xA0u;
  ctx.gpr[5] = 0xA1u;
  dbg_frame_counter = 13;
  FatalReportFolder folder;
  EXPECT_FATAL_HALT(folder, fail_fast_unknown_dispatch(&ctx, 0x80000700u, 0x700u));
  unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
  fail_fast_reread_env();
  dbg_frame_counter = 0;
  EXPECT_EQ(folder.reason().rfind("FAIL-FAST unknown dispatch: addr=0x80000700 phys=0x00000700 ra=0x80012340", 0),
            0u)
      << folder.reason();
  const PythonResult r = python_run(
      "import json,sys\n"
      "t=json.load(open(sys.argv[1]))['unknown_dispatch_tail']\n"
      "print(t['total'], t['count'])\n"
      "for e in t['entries']: print(e['seq'], e['addr'], e['phys'], e['ra'], e['a0'], e['a1'], e['frame'])\n",
      (folder.dir / "psx_last_run_report.json").string());
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(r.out,
            "2 2\n"
            "0 0x80000600 0x00000600 0x80011110 0x00000000 0x00000000 12\n"
            "1 0x80000700 0x00000700 0x80012340 0x000000A0 0x000000A1 13");
}

TEST(BiosCalls, RingAndPairCounts) {
  dispatch_trace_reset();
  dbg_frame_counter = 7;
  struct Call {
    uint32_t table, index;
  };
  // (0x199 << 2, 1) shares the home slot of (0xA0, 0): ((t >> 2) ^ (i * 433)) modulo 2048 is 0x28 for both.
  const Call calls[] = {{0xA0, 0x3F}, {0xB0, 0x3F}, {0xA0, 0x3F}, {0xA0, 0}, {0x199u << 2, 1}, {0xA0, 0x3F}};
  for (const Call& c : calls) bioscall_record(c.table, c.index, 0x80001000u, 1, 2, 3, 4, 0x80002000u);
  EXPECT_EQ(bioscall_total(), 6u);
  EXPECT_EQ(bioscall_unique(), 4u);
  const uint64_t want[][3] = {{0xA0, 0x3F, 3}, {0xB0, 0x3F, 1}, {0xA0, 0, 1}, {0x199u << 2, 1, 1}, {0xC0, 5, 0}};
  for (const auto& w : want) {
    EXPECT_EQ(bioscall_count(static_cast<uint32_t>(w[0]), static_cast<uint32_t>(w[1])), w[2]) << w[0] << "/" << w[1];
  }
  const BiosCallEntry e = bioscall_entry(1);
  EXPECT_EQ(e.seq, 1u);
  EXPECT_EQ(e.table, 0xB0u);
  EXPECT_EQ(e.a3, 4u);
  EXPECT_EQ(e.ra, 0x80002000u);
  EXPECT_EQ(e.frame, 7u);
  dispatch_trace_reset();
  EXPECT_EQ(bioscall_total(), 0u);
  EXPECT_EQ(bioscall_count(0xA0, 0x3F), 0u);
  dbg_frame_counter = 0;
}

TEST(RaTripwire, LatchesOnceWhenRaBecomesOne) {
  dispatch_trace_reset();
  CpuContext ctx{};
  ctx.gpr[31] = 0x80010000u;
  ra_tripwire_note(&ctx, 0x80010000u, 0x80020000u, 1);
  EXPECT_EQ(ra_tripwire().latched, 0u);
  ctx.gpr[31] = 1;
  ra_tripwire_note(&ctx, 1, 0x80020000u, 2);  // it was already 1
  EXPECT_EQ(ra_tripwire().latched, 0u);
  ctx.gpr[29] = 0x801FFF00u;
  ra_tripwire_note(&ctx, 0x80010000u, 0x80020004u, 3);
  RaTripwire t = ra_tripwire();
  EXPECT_EQ(t.latched, 1u);
  EXPECT_EQ(t.site, 3u);
  EXPECT_EQ(t.pc, 0x80020004u);
  EXPECT_EQ(t.prev_ra, 0x80010000u);
  EXPECT_EQ(t.sp, 0x801FFF00u);
  ra_tripwire_note(&ctx, 0x80010008u, 0x80020008u, 4);
  EXPECT_EQ(ra_tripwire().site, 3u);  // latched once
  ra_tripwire_note(nullptr, 0, 0, 5);
}

}  // namespace
