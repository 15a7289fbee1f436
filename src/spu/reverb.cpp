// The reverb step: reflections, combs and two all-pass stages over delay lines kept in the work area at the
// top of SPU RAM. The mixer runs one step every second sample.
#include "spu/spu_internal.h"

namespace {

inline uint16_t reg(uint32_t address) { return spu.regs[(address - 0x1F801C00u) >> 1]; }
inline int32_t vol(uint32_t address) { return static_cast<int16_t>(reg(address)); }
inline int64_t pos(uint32_t address) { return static_cast<int64_t>(reg(address)) * 8; }

struct Area {
  uint32_t base;
  uint32_t size;
  bool write;
};

inline uint32_t area_address(const Area& w, int64_t x) {
  int64_t off = static_cast<int64_t>(spu.reverb_cur) - w.base + x;
  if (off < 0 || off >= w.size) {
    off %= w.size;
    if (off < 0) off += w.size;
  }
  return (w.base + static_cast<uint32_t>(off)) & 0x7FFFE;
}

inline int32_t rd(const Area& w, int64_t x) {
  const uint32_t a = area_address(w, x);
  spu_irq_check(a, 1);
  return static_cast<int16_t>(static_cast<uint16_t>(spu.ram[a] | (spu.ram[a + 1] << 8)));
}

inline void wr(const Area& w, int64_t x, int32_t value) {
  if (!w.write) return;
  const uint32_t a = area_address(w, x);
  spu_irq_check(a, 1);
  const uint16_t u = static_cast<uint16_t>(value);
  spu.ram[a] = static_cast<uint8_t>(u);
  spu.ram[a + 1] = static_cast<uint8_t>(u >> 8);
}

inline int32_t mul15(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }

// One reflection: a = [dst - 2], b = [src]; [dst] = clamp(a + ((in + b * wall - a) * reflect)).
void reflect(const Area& w, uint32_t dst_reg, uint32_t src_reg, int32_t in, int32_t wall, int32_t refl) {
  const int64_t dst = pos(dst_reg);
  const int32_t a = rd(w, dst - 2);
  const int32_t b = rd(w, pos(src_reg));
  wr(w, dst, spu_clamp16(a + mul15(in + mul15(b, wall) - a, refl)));
}

}  // namespace

void spu_reverb_step(int32_t input_left, int32_t input_right, bool write_enable) {
  Area w;
  w.base = static_cast<uint32_t>(reg(0x1F801DA2)) * 8;
  w.size = 0x80000 - w.base;
  w.write = write_enable;

  const int32_t lin = mul15(vol(0x1F801DFC), input_left);
  const int32_t rin = mul15(vol(0x1F801DFE), input_right);
  const int32_t wall = vol(0x1F801DCE), refl = vol(0x1F801DC4);

  reflect(w, 0x1F801DD4, 0x1F801DE0, lin, wall, refl);  // same side, left
  reflect(w, 0x1F801DD6, 0x1F801DE2, rin, wall, refl);  // same side, right
  reflect(w, 0x1F801DE4, 0x1F801DF2, lin, wall, refl);  // cross, left (reads the right source)
  reflect(w, 0x1F801DE6, 0x1F801DF0, rin, wall, refl);  // cross, right (reads the left source)

  const int32_t c1 = rd(w, pos(0x1F801DD8)), c2 = rd(w, pos(0x1F801DDC));
  const int32_t c3 = rd(w, pos(0x1F801DE8)), c4 = rd(w, pos(0x1F801DEC));
  const int32_t r1 = rd(w, pos(0x1F801DDA)), r2 = rd(w, pos(0x1F801DDE));
  const int32_t r3 = rd(w, pos(0x1F801DEA)), r4 = rd(w, pos(0x1F801DEE));
  const int32_t k1 = vol(0x1F801DC6), k2 = vol(0x1F801DC8), k3 = vol(0x1F801DCA), k4 = vol(0x1F801DCC);
  const int32_t apf1_vol = vol(0x1F801DD0), apf2_vol = vol(0x1F801DD2);
  const int64_t apf1_off = pos(0x1F801DC0), apf2_off = pos(0x1F801DC2);

  const int64_t apf1_l = pos(0x1F801DF4), apf1_r = pos(0x1F801DF6);
  const int32_t l1 = spu_clamp16(mul15(c1, k1) + mul15(c2, k2) + mul15(c3, k3) + mul15(c4, k4) -
                                 mul15(rd(w, apf1_l - apf1_off), apf1_vol));
  wr(w, apf1_l, l1);
  const int32_t d1 = rd(w, apf1_l - apf1_off);
  const int32_t rr1 = spu_clamp16(mul15(r1, k1) + mul15(r2, k2) + mul15(r3, k3) + mul15(r4, k4) -
                                  mul15(rd(w, apf1_r - apf1_off), apf1_vol));
  wr(w, apf1_r, rr1);
  const int32_t e1 = rd(w, apf1_r - apf1_off);

  const int64_t apf2_l = pos(0x1F801DF8), apf2_r = pos(0x1F801DFA);
  const int32_t l2 = d1 + mul15(l1, apf1_vol) - mul15(rd(w, apf2_l - apf2_off), apf2_vol);
  wr(w, apf2_l, spu_clamp16(l2));
  const int32_t d2 = rd(w, apf2_l - apf2_off);
  const int32_t rr2 = e1 + mul15(rr1, apf1_vol) - mul15(rd(w, apf2_r - apf2_off), apf2_vol);
  wr(w, apf2_r, spu_clamp16(rr2));
  const int32_t e2 = rd(w, apf2_r - apf2_off);

  const int32_t lout = spu_clamp16(d2 + mul15(spu_clamp16(l2), apf2_vol));
  const int32_t rout = spu_clamp16(e2 + mul15(spu_clamp16(rr2), apf2_vol));
  spu.reverb_out_l = mul15(lout, vol(0x1F801D84));
  spu.reverb_out_r = mul15(rout, vol(0x1F801D86));

  uint32_t cur = (spu.reverb_cur + 2) & 0x7FFFE;
  if (cur <= w.base) cur = w.base;
  spu.reverb_cur = cur;
}
