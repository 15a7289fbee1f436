// The reverb step: reflections, combs and two all-pass stages over delay lines kept in the work area at the
// top of SPU RAM. The mixer runs one step every second sample.
#include <bit>
#include <cstring>

#include "spu/spu_internal.h"

namespace {

static_assert(std::endian::native == std::endian::little, "SPU RAM words are read in host order");

inline uint16_t reg(uint32_t address) { return spu.regs[(address - 0x1F801C00u) >> 1]; }
inline int32_t vol(uint32_t address) { return static_cast<int16_t>(reg(address)); }
inline int64_t pos(uint32_t address) { return static_cast<int64_t>(reg(address)) * 8; }

// Every delay-line position the step touches, reduced into [0, size) of the work area. The registers seldom
// change, so the reduction (a division) is worked out again only when one of them or the work area's base has.
enum Tap : int {
  kSameLDst2, kSameLSrc, kSameLDst, kSameRDst2, kSameRSrc, kSameRDst,
  kDiffLDst2, kDiffLSrc, kDiffLDst, kDiffRDst2, kDiffRSrc, kDiffRDst,
  kC1, kC2, kC3, kC4, kR1, kR2, kR3, kR4,
  kApf1LBack, kApf1L, kApf1RBack, kApf1R, kApf2LBack, kApf2L, kApf2RBack, kApf2R,
  kTapCount
};

struct Layout {
  uint16_t key[33];  // the reverb registers 0x1DC0..0x1DFF and the work area base they were reduced for
  bool valid;
  uint32_t base, size;
  int64_t tap[kTapCount];
};
Layout g_layout;

inline int64_t reduce(int64_t x, uint32_t size) {
  int64_t off = x;
  if (off < 0 || off >= size) {
    off %= size;
    if (off < 0) off += size;
  }
  return off;
}

const Layout& layout() {
  uint16_t key[33];
  std::memcpy(key, spu.regs + SPU_REG_REVERB_FIRST, 32 * sizeof(uint16_t));
  key[32] = spu.regs[SPU_REG_REVERB_MBASE];
  if (g_layout.valid && std::memcmp(key, g_layout.key, sizeof key) == 0) return g_layout;
  Layout& l = g_layout;
  std::memcpy(l.key, key, sizeof key);
  l.valid = true;
  l.base = static_cast<uint32_t>(key[32]) * 8;
  l.size = 0x80000 - l.base;
  const int64_t apf1 = pos(0x1F801DC0), apf2 = pos(0x1F801DC2);
  const int64_t x[kTapCount] = {
      pos(0x1F801DD4) - 2, pos(0x1F801DE0), pos(0x1F801DD4), pos(0x1F801DD6) - 2, pos(0x1F801DE2), pos(0x1F801DD6),
      pos(0x1F801DE4) - 2, pos(0x1F801DF2), pos(0x1F801DE4), pos(0x1F801DE6) - 2, pos(0x1F801DF0), pos(0x1F801DE6),
      pos(0x1F801DD8), pos(0x1F801DDC), pos(0x1F801DE8), pos(0x1F801DEC),
      pos(0x1F801DDA), pos(0x1F801DDE), pos(0x1F801DEA), pos(0x1F801DEE),
      pos(0x1F801DF4) - apf1, pos(0x1F801DF4), pos(0x1F801DF6) - apf1, pos(0x1F801DF6),
      pos(0x1F801DF8) - apf2, pos(0x1F801DF8), pos(0x1F801DFA) - apf2, pos(0x1F801DFA)};
  for (int i = 0; i < kTapCount; ++i) l.tap[i] = reduce(x[i], l.size);
  return l;
}

struct Area {
  uint32_t base;
  uint32_t size;
  bool write;
  bool fast;     // `cur` lies in [0, size): one subtraction reduces every access
  bool watch;    // IRQs on and the flag clear when the step began
  uint32_t cur;  // the current position within the area
  uint32_t target;
  const int64_t* tap;
};

// (cur - base + x) reduced into the area: with both parts already reduced, one subtraction does.
inline uint32_t area_address(const Area& w, int t) {
  uint32_t off;
  if (w.fast) {
    off = w.cur + static_cast<uint32_t>(w.tap[t]);
    if (off >= w.size) off -= w.size;
  } else {
    off = static_cast<uint32_t>(reduce(static_cast<int64_t>(spu.reverb_cur) - w.base + w.tap[t], w.size));
  }
  return (w.base + off) & 0x7FFFE;
}

// A one-byte access can only hit the IRQ address's own unit; the check itself sees the flag a raise sets.
inline void watch(const Area& w, uint32_t a) {
  if (w.watch && (a >> 3) == w.target) spu_irq_check(a, 1);
}

inline int32_t rd(const Area& w, int t) {
  const uint32_t a = area_address(w, t);
  watch(w, a);
  int16_t v;
  std::memcpy(&v, spu.ram + a, sizeof v);
  return v;
}

inline void wr(const Area& w, int t, int32_t value) {
  if (!w.write) return;
  const uint32_t a = area_address(w, t);
  watch(w, a);
  const int16_t v = static_cast<int16_t>(value);
  std::memcpy(spu.ram + a, &v, sizeof v);
}

inline int32_t mul15(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }

// One reflection: a = [dst - 2], b = [src]; [dst] = clamp(a + ((in + b * wall - a) * reflect)).
inline void reflect(const Area& w, int first_tap, int32_t in, int32_t wall, int32_t refl) {
  const int32_t a = rd(w, first_tap);
  const int32_t b = rd(w, first_tap + 1);
  wr(w, first_tap + 2, spu_clamp16(a + mul15(in + mul15(b, wall) - a, refl)));
}

}  // namespace

void spu_reverb_step(int32_t input_left, int32_t input_right, bool write_enable) {
  const Layout& l = layout();
  Area w;
  w.base = l.base;
  w.size = l.size;
  w.write = write_enable;
  w.fast = spu.reverb_cur >= w.base && spu.reverb_cur - w.base < w.size;
  w.cur = w.fast ? spu.reverb_cur - w.base : 0;
  w.watch = (spu.regs[SPU_REG_CTRL] & SPU_CTRL_IRQ) != 0 && !spu.irq_flag;
  w.target = spu.regs[SPU_REG_IRQ_ADDR];
  w.tap = l.tap;

  const int32_t lin = mul15(vol(0x1F801DFC), input_left);
  const int32_t rin = mul15(vol(0x1F801DFE), input_right);
  const int32_t wall = vol(0x1F801DCE), refl = vol(0x1F801DC4);

  reflect(w, kSameLDst2, lin, wall, refl);  // same side, left
  reflect(w, kSameRDst2, rin, wall, refl);  // same side, right
  reflect(w, kDiffLDst2, lin, wall, refl);  // cross, left (reads the right source)
  reflect(w, kDiffRDst2, rin, wall, refl);  // cross, right (reads the left source)

  const int32_t c1 = rd(w, kC1), c2 = rd(w, kC2);
  const int32_t c3 = rd(w, kC3), c4 = rd(w, kC4);
  const int32_t r1 = rd(w, kR1), r2 = rd(w, kR2);
  const int32_t r3 = rd(w, kR3), r4 = rd(w, kR4);
  const int32_t k1 = vol(0x1F801DC6), k2 = vol(0x1F801DC8), k3 = vol(0x1F801DCA), k4 = vol(0x1F801DCC);
  const int32_t apf1_vol = vol(0x1F801DD0), apf2_vol = vol(0x1F801DD2);

  const int32_t l1 = spu_clamp16(mul15(c1, k1) + mul15(c2, k2) + mul15(c3, k3) + mul15(c4, k4) -
                                 mul15(rd(w, kApf1LBack), apf1_vol));
  wr(w, kApf1L, l1);
  const int32_t d1 = rd(w, kApf1LBack);
  const int32_t rr1 = spu_clamp16(mul15(r1, k1) + mul15(r2, k2) + mul15(r3, k3) + mul15(r4, k4) -
                                  mul15(rd(w, kApf1RBack), apf1_vol));
  wr(w, kApf1R, rr1);
  const int32_t e1 = rd(w, kApf1RBack);

  const int32_t l2 = d1 + mul15(l1, apf1_vol) - mul15(rd(w, kApf2LBack), apf2_vol);
  wr(w, kApf2L, spu_clamp16(l2));
  const int32_t d2 = rd(w, kApf2LBack);
  const int32_t rr2 = e1 + mul15(rr1, apf1_vol) - mul15(rd(w, kApf2RBack), apf2_vol);
  wr(w, kApf2R, spu_clamp16(rr2));
  const int32_t e2 = rd(w, kApf2RBack);

  const int32_t lout = spu_clamp16(d2 + mul15(spu_clamp16(l2), apf2_vol));
  const int32_t rout = spu_clamp16(e2 + mul15(spu_clamp16(rr2), apf2_vol));
  spu.reverb_out_l = mul15(lout, vol(0x1F801D84));
  spu.reverb_out_r = mul15(rout, vol(0x1F801D86));

  uint32_t cur = (spu.reverb_cur + 2) & 0x7FFFE;
  if (cur <= w.base) cur = w.base;
  spu.reverb_cur = cur;
}
