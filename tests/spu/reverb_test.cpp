// The reverb work area: addressing, wrap-around, write enable and the data path of one step, and random steps
// against a literal transcription that reduces every access on its own.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "spu_test_util.h"

using namespace spu_test;

namespace {

// Checks spu_reverb_step, which reads and writes a delay area running from a base address to the
// end of sound RAM. Register positions are relative to a current address that moves on by one
// 16-bit sample per step and goes back to the base at the end. The first tests pin single rules
// with worked values. The last one runs the step and LiteralReverb from identical copies of the
// core and compares outputs, position, IRQ state and all of RAM.
int16_t ram16(uint32_t a) { return static_cast<int16_t>(spu.ram[a] | (spu.ram[a + 1] << 8)); }
void set16(uint32_t a, int16_t v) {
  spu.ram[a] = static_cast<uint8_t>(v);
  spu.ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
}

TEST(SpuReverb, SmallestWorkAreaKeepsEveryAccessInside) {
  fresh();
  write(0x1A2, 0xFFFF);  // base 0x7FFF8: an 8-byte work area
  // These values give positions thousands of times larger than the 8-byte area, so nearly every
  // access has to wrap many times.
  for (uint32_t r = 0x1C0; r < 0x200; r += 2) write(r, 0x1234 + r);
  std::vector<uint8_t> before(spu.ram, spu.ram + SPU_RAM_SIZE);
  for (int i = 0; i < 64; ++i) {
    spu_reverb_step(12000, -9000, true);
    EXPECT_GE(spu.reverb_cur, 0x7FFF8u);
  }
  for (uint32_t a = 0; a < 0x7FFF8; ++a) ASSERT_EQ(spu.ram[a], before[a]) << std::hex << a;
}

TEST(SpuReverb, PositionZeroReadsLastWordAndReadsRaiseIrqWithoutWrites) {
  fresh();
  // The other reverb registers are left alone, so positions are 0 and the reflection's read two
  // bytes earlier falls just before the base, wrapping to 0x7FFFE.
  write(0x1A2, 0x1000);  // base 0x8000, reverb_cur = base
  write(0x1A4, 0x7FFFE >> 3);
  write(0x1AA, 0x0040);  // IRQ enabled, reverb writes off
  std::vector<uint8_t> before(spu.ram, spu.ram + SPU_RAM_SIZE);
  spu_reverb_step(1000, 1000, false);
  EXPECT_TRUE(irq_ctl.i_stat & 0x200) << "[0 - 2] is the last word of the work area";
  SpuEvent ev[4];
  const uint32_t n = spu_events_copy(ev, 4);
  ASSERT_GE(n, 1u);
  // The event reports the start of the 8-byte unit, not the word that was read.
  EXPECT_EQ(ev[n - 1].address, 0x7FFF8u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), spu.ram)) << "write enable clear: nothing written";
}

TEST(SpuReverb, CurrentAddressWrapsToBase) {
  fresh();
  write(0x1A2, 0x2000);
  spu.reverb_cur = 0x7FFFE;
  spu_reverb_step(0, 0, true);
  // 0x7FFFE + 2 wraps to 0 in the address mask, which is below the base 0x10000, so the position
  // restarts there.
  EXPECT_EQ(spu.reverb_cur, 0x10000u);
  spu_reverb_step(0, 0, true);
  EXPECT_EQ(spu.reverb_cur, 0x10002u);
}

TEST(SpuReverb, ReflectionAndCombPathValues) {
  fresh();
  const uint32_t base = 0x1000 * 8;
  write(0x1A2, 0x1000);
  spu.reverb_cur = base + 0x40;
  write(0x1FC, 0x4000);  // in_vol_l
  write(0x1CE, 0x2000);  // wall
  write(0x1C4, 0x6000);  // reflect
  // Every destination gets a place of its own. Left at 0, they would all write to the current
  // address, and later stages could overwrite or read back each other's results.
  write(0x1D4, 0x10);    // same_l_dst, unit 0x10
  write(0x1E0, 0x20);    // same_l_src
  write(0x1D8, 0x30);    // comb1_l_src
  write(0x1C6, 0x7FFF);  // comb1_vol
  write(0x1F4, 0x40);    // apf1_l_dst
  write(0x1F8, 0x50);    // apf2_l_dst
  write(0x1E4, 0x60);    // diff_l_dst
  write(0x1E6, 0x68);    // diff_r_dst
  write(0x1D6, 0x70);    // same_r_dst
  write(0x1F6, 0x78);    // apf1_r_dst
  write(0x1FA, 0x7C);    // apf2_r_dst
  write(0x184, 0x5000);  // out_vol_l
  const uint32_t cur = spu.reverb_cur;
  // The reflection reads the word just before its destination. As the current address moves two
  // bytes per step, that is the value stored there by the step before.
  set16(cur + 0x10 * 8 - 2, 3000);  // a
  set16(cur + 0x20 * 8, -8000);     // b
  set16(cur + 0x30 * 8, 20000);     // c1
  spu_reverb_step(1000, 0, true);
  const int32_t lin = (0x4000 * 1000) >> 15;
  const int32_t a = 3000, b = -8000;
  // In numbers: lin is 500 and the wall term is -2000, so 500 - 2000 - 3000 = -4500. Three
  // quarters of that is -3375, and added to 3000 it gives -375.
  const int32_t want_same = a + (((lin + ((b * 0x2000) >> 15) - a) * 0x6000) >> 15);
  EXPECT_EQ(ram16(cur + 0x10 * 8), want_same);
  const int32_t l1 = (20000 * 0x7FFF) >> 15;
  EXPECT_EQ(ram16(cur + 0x40 * 8), l1);
  // Both all-pass offsets and volumes are zero, so each stage reads back what it has just stored
  // and passes on 19999. The output volume turns that into 12499.
  EXPECT_EQ(ram16(cur + 0x50 * 8), l1);
  EXPECT_EQ(spu.reverb_out_l, (l1 * 0x5000) >> 15);
  EXPECT_EQ(spu.reverb_out_r, 0);
}

TEST(SpuReverb, MixerRunsReverbAtHalfRate) {
  fresh();
  write(0x1A2, 0x1000);
  write(0x1AA, 0x8080);
  write(0x180, 0x3FFF);
  run(10);
  // Ten samples make five steps of two bytes each.
  EXPECT_EQ(spu.reverb_cur, 0x1000u * 8 + 10);
}

// The step as written down: each access reduces (current - base + position) into the work area itself and
// is watched on its own.
struct LiteralReverb {
  uint32_t base, size, target;
  bool watch, write;
  // Positions are unsigned units of 8 bytes, whereas vol() reads the same kind of register as a
  // signed factor.
  int64_t pos(uint32_t a) const { return static_cast<int64_t>(spu.regs[(a - kBase) >> 1]) * 8; }
  int32_t vol(uint32_t a) const { return static_cast<int16_t>(spu.regs[(a - kBase) >> 1]); }
  uint32_t address(int64_t x) const {
    int64_t off = (static_cast<int64_t>(spu.reverb_cur) - base + x) % size;
    // The remainder takes the sign of the left operand in C++. With base 0x8000, the current
    // address at the base and x = -2, it is -2; adding the size 0x78000 gives 0x77FFE, and so
    // address 0x7FFFE.
    if (off < 0) off += size;
    return (base + static_cast<uint32_t>(off)) & 0x7FFFE;
  }
  int32_t rd(int64_t x) const {
    const uint32_t a = address(x);
    if (watch && (a >> 3) == target) spu_irq_check(a, 1);
    return ram16(a);
  }
  void wr(int64_t x, int32_t v) const {
    // This comes before the watch check, so a step with writes disabled can raise the IRQ through
    // its reads but not through its stores.
    if (!write) return;
    const uint32_t a = address(x);
    if (watch && (a >> 3) == target) spu_irq_check(a, 1);
    set16(a, static_cast<int16_t>(v));
  }
  // The shift rounds down, not towards zero: m(-1, 1) is -1. The 64-bit product keeps unclamped
  // sums from overflowing before the shift.
  static int32_t m(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }
  static int32_t c(int32_t v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }
  void reflect(uint32_t dst, uint32_t src, int32_t in) const {
    const int32_t a = rd(pos(dst) - 2), b = rd(pos(src));
    wr(pos(dst), c(a + m(in + m(b, vol(0x1F801DCE)) - a, vol(0x1F801DC4))));
  }
  void step(int32_t in_l, int32_t in_r, bool write_enable) {
    base = static_cast<uint32_t>(spu.regs[SPU_REG_REVERB_MBASE]) * 8;
    size = 0x80000 - base;
    target = spu.regs[SPU_REG_IRQ_ADDR];
    // Sampled once for the whole step, so a flag already set at the start keeps every access from
    // being checked.
    watch = (spu.regs[SPU_REG_CTRL] & SPU_CTRL_IRQ) != 0 && !spu.irq_flag;
    write = write_enable;
    const int32_t lin = m(vol(0x1F801DFC), in_l), rin = m(vol(0x1F801DFE), in_r);
    reflect(0x1F801DD4, 0x1F801DE0, lin);
    reflect(0x1F801DD6, 0x1F801DE2, rin);
    // The sources are crossed here: the 1DE4 destination reads through 1DF2, and 1DE6 through
    // 1DF0.
    reflect(0x1F801DE4, 0x1F801DF2, lin);
    reflect(0x1F801DE6, 0x1F801DF0, rin);
    const int32_t c1 = rd(pos(0x1F801DD8)), c2 = rd(pos(0x1F801DDC)), c3 = rd(pos(0x1F801DE8)),
                  c4 = rd(pos(0x1F801DEC));
    const int32_t r1 = rd(pos(0x1F801DDA)), r2 = rd(pos(0x1F801DDE)), r3 = rd(pos(0x1F801DEA)),
                  r4 = rd(pos(0x1F801DEE));
    const int32_t k1 = vol(0x1F801DC6), k2 = vol(0x1F801DC8), k3 = vol(0x1F801DCA), k4 = vol(0x1F801DCC);
    const int32_t v1 = vol(0x1F801DD0), v2 = vol(0x1F801DD2);
    const int64_t a1 = pos(0x1F801DC0), a2 = pos(0x1F801DC2);
    const int32_t l1 = c(m(c1, k1) + m(c2, k2) + m(c3, k3) + m(c4, k4) - m(rd(pos(0x1F801DF4) - a1), v1));
    wr(pos(0x1F801DF4), l1);
    // Read again after the store on purpose. If the offset wraps onto the same word, this sees the
    // new value, or the old one when writes are off; reusing the earlier read would differ.
    const int32_t d1 = rd(pos(0x1F801DF4) - a1);
    const int32_t rr1 = c(m(r1, k1) + m(r2, k2) + m(r3, k3) + m(r4, k4) - m(rd(pos(0x1F801DF6) - a1), v1));
    wr(pos(0x1F801DF6), rr1);
    const int32_t e1 = rd(pos(0x1F801DF6) - a1);
    // The sum goes on unclamped; it is limited when stored and again when used for the output. The
    // first stage's l1 is clamped at once.
    const int32_t l2 = d1 + m(l1, v1) - m(rd(pos(0x1F801DF8) - a2), v2);
    wr(pos(0x1F801DF8), c(l2));
    const int32_t d2 = rd(pos(0x1F801DF8) - a2);
    const int32_t rr2 = e1 + m(rr1, v1) - m(rd(pos(0x1F801DFA) - a2), v2);
    wr(pos(0x1F801DFA), c(rr2));
    const int32_t e2 = rd(pos(0x1F801DFA) - a2);
    spu.reverb_out_l = m(c(d2 + m(c(l2), v2)), vol(0x1F801D84));
    spu.reverb_out_r = m(c(e2 + m(c(rr2), v2)), vol(0x1F801D86));
    uint32_t cur = (spu.reverb_cur + 2) & 0x7FFFE;
    // This also pulls up a position left below the base: with base 0x10000, a current address of
    // 0x200 becomes 0x10000, not 0x202.
    if (cur <= base) cur = base;
    spu.reverb_cur = cur;
  }
};

TEST(SpuReverb, RandomStepsMatchTheLiteralStep) {
  // A fixed seed repeats the same sequence on each run, so the round and step in a failure message
  // can be reproduced.
  std::mt19937 rng(2718);
  // Each core contains the whole 512 KB of sound RAM, so the copies live on the heap rather than
  // the stack.
  auto before = std::make_unique<SpuCore>();
  auto after = std::make_unique<SpuCore>();
  for (int round = 0; round < 300; ++round) {
    fresh();
    for (uint32_t a = 0; a < SPU_RAM_SIZE; a += 2) set16(a, static_cast<int16_t>(rng()));
    // Work areas from the whole memory down to a few units; positions anywhere (also past the area's size, so
    // they wrap more than once).
    const uint32_t mbase = round % 5 == 0 ? 0xFFF0u + rng() % 16 : static_cast<uint32_t>(rng() % 0x10000);
    spu.regs[SPU_REG_REVERB_MBASE] = static_cast<uint16_t>(mbase);
    for (int r = 0; r < 32; ++r)
      spu.regs[SPU_REG_REVERB_FIRST + r] =
          static_cast<uint16_t>(rng() % 3 == 0 ? rng() : rng() % ((0x80000 - mbase * 8) / 8 + 2));
    spu.regs[(0x1F801D84 - kBase) >> 1] = static_cast<uint16_t>(rng());
    spu.regs[(0x1F801D86 - kBase) >> 1] = static_cast<uint16_t>(rng());
    const bool irq = rng() % 2 == 0;
    spu.regs[SPU_REG_CTRL] = static_cast<uint16_t>(irq ? SPU_CTRL_IRQ : 0);
    // The current position inside the area, or outside it (as after the base moved up).
    spu.reverb_cur = (rng() % 4 == 0 ? static_cast<uint32_t>(rng() % 0x80000)
                                     : mbase * 8 + static_cast<uint32_t>(rng() % (0x80000 - mbase * 8))) &
                     0x7FFFE;
    for (int n = 0; n < 8; ++n) {
      // The IRQ address on a unit the step touches, now and then.
      LiteralReverb probe{};
      probe.base = mbase * 8;
      probe.size = 0x80000 - probe.base;
      spu.regs[SPU_REG_IRQ_ADDR] = static_cast<uint16_t>(
          rng() % 2 ? probe.address(probe.pos(0x1F801DC0 + 2 * (rng() % 32))) >> 3 : rng());
      // In about a quarter of the steps the flag is already set, covering the case where nothing
      // further may be raised.
      spu.irq_flag = rng() % 4 == 0;
      const int32_t in_l = static_cast<int32_t>(rng() % 65536) - 32768;
      const int32_t in_r = static_cast<int32_t>(rng() % 65536) - 32768;
      const bool write_enable = rng() % 3 != 0;
      *before = spu;
      // The interrupt status lies outside the core, so copying spu does not save it. Unless it is
      // put back, a bit raised by the first run would hide a raise missing from the second.
      const uint32_t stat_before = irq_ctl.i_stat;
      spu_reverb_step(in_l, in_r, write_enable);
      *after = spu;
      const uint32_t stat_after = irq_ctl.i_stat;
      // The literal step starts from the same state and its result stays in spu. The checks below
      // prove it equal to the other result, so the next of the eight steps continues from either
      // one.
      spu = *before;
      irq_ctl.i_stat = stat_before;
      LiteralReverb literal{};
      literal.step(in_l, in_r, write_enable);
      ASSERT_EQ(spu.reverb_out_l, after->reverb_out_l) << "round " << round << " step " << n;
      ASSERT_EQ(spu.reverb_out_r, after->reverb_out_r) << "round " << round << " step " << n;
      ASSERT_EQ(spu.reverb_cur, after->reverb_cur) << "round " << round << " step " << n;
      ASSERT_EQ(spu.irq_flag, after->irq_flag) << "round " << round << " step " << n;
      ASSERT_EQ(irq_ctl.i_stat, stat_after) << "round " << round << " step " << n;
      ASSERT_EQ(std::memcmp(spu.ram, after->ram, SPU_RAM_SIZE), 0) << "round " << round << " step " << n;
    }
  }
}

}  // namespace
