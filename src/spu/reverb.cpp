// The reverb step: reflections, combs and two all-pass stages over delay lines kept in the work area at the
// top of SPU RAM. The mixer runs one step every second sample.
#include <emmintrin.h>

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
  alignas(16) uint32_t tap[kTapCount];  // each in [0, size)
};
Layout g_layout;

// The key as it stands against the one the layout was reduced for: eight words and a halfword, no call.
inline bool key_matches(const uint16_t* key, const Layout& l) {
  uint64_t diff = 0;
  for (int i = 0; i < 8; ++i) {
    uint64_t a, b;
    std::memcpy(&a, key + 4 * i, sizeof a);
    std::memcpy(&b, l.key + 4 * i, sizeof b);
    diff |= a ^ b;
  }
  return diff == 0 && key[32] == l.key[32];
}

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
  if (g_layout.valid && key_matches(key, g_layout)) return g_layout;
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
  for (int i = 0; i < kTapCount; ++i) l.tap[i] = static_cast<uint32_t>(reduce(x[i], l.size));
  return l;
}

// Every address of one step, worked out before its first access: they depend only on the current position,
// which moves at the step's end.
struct Area {
  uint32_t target;  // the IRQ address's unit
  bool hit;         // some address of the step lies in that unit
  alignas(16) uint32_t addr[kTapCount];
};

static_assert(kTapCount % 4 == 0, "the taps are reduced four at a time");

Area area_of(const Layout& l) {
  Area w;
  w.target = spu.regs[SPU_REG_IRQ_ADDR];
  if (spu.reverb_cur >= l.base && spu.reverb_cur - l.base < l.size) {
    // With `cur` in [0, size) and every tap already reduced, one subtraction reduces (cur - base + tap). Every
    // value stays below 2^20, so the signed lane compares serve.
    const __m128i cur = _mm_set1_epi32(static_cast<int32_t>(spu.reverb_cur - l.base));
    const __m128i size = _mm_set1_epi32(static_cast<int32_t>(l.size));
    const __m128i last = _mm_set1_epi32(static_cast<int32_t>(l.size) - 1);
    const __m128i base = _mm_set1_epi32(static_cast<int32_t>(l.base));
    const __m128i even = _mm_set1_epi32(0x7FFFE);
    const __m128i unit = _mm_set1_epi32(static_cast<int32_t>(w.target));
    __m128i hits = _mm_setzero_si128();
    for (int t = 0; t < kTapCount; t += 4) {
      __m128i off = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.tap + t)));
      off = _mm_sub_epi32(off, _mm_and_si128(_mm_cmpgt_epi32(off, last), size));
      const __m128i a = _mm_and_si128(_mm_add_epi32(base, off), even);
      _mm_store_si128(reinterpret_cast<__m128i*>(w.addr + t), a);
      hits = _mm_or_si128(hits, _mm_cmpeq_epi32(_mm_srli_epi32(a, 3), unit));
    }
    w.hit = _mm_movemask_epi8(hits) != 0;
  } else {
    w.hit = false;
    for (int t = 0; t < kTapCount; ++t) {
      const int64_t x = static_cast<int64_t>(spu.reverb_cur) - l.base + l.tap[t];
      w.addr[t] = (l.base + static_cast<uint32_t>(reduce(x, l.size))) & 0x7FFFE;
      w.hit |= (w.addr[t] >> 3) == w.target;
    }
  }
  return w;
}

// A one-byte access can only hit the IRQ address's own unit; the check itself sees the flag a raise sets.
// Watch: IRQs on and the flag clear when the step began. Write: the work area is written.
template <bool Watch>
inline void watch(const Area& w, uint32_t a) {
  if (Watch && (a >> 3) == w.target) spu_irq_check(a, 1);
}

template <bool Watch>
inline int32_t rd(const Area& w, int t) {
  const uint32_t a = w.addr[t];
  watch<Watch>(w, a);
  int16_t v;
  std::memcpy(&v, spu.ram + a, sizeof v);
  return v;
}

template <bool Watch, bool Write>
inline void wr(const Area& w, int t, int32_t value) {
  if (!Write) return;
  const uint32_t a = w.addr[t];
  watch<Watch>(w, a);
  const int16_t v = static_cast<int16_t>(value);
  std::memcpy(spu.ram + a, &v, sizeof v);
}

inline int32_t mul15(int64_t a, int64_t b) { return static_cast<int32_t>((a * b) >> 15); }

// One reflection: a = [dst - 2], b = [src]; [dst] = clamp(a + ((in + b * wall - a) * reflect)).
template <bool Watch, bool Write>
inline void reflect(const Area& w, int first_tap, int32_t in, int32_t wall, int32_t refl) {
  const int32_t a = rd<Watch>(w, first_tap);
  const int32_t b = rd<Watch>(w, first_tap + 1);
  wr<Watch, Write>(w, first_tap + 2, spu_clamp16(a + mul15(in + mul15(b, wall) - a, refl)));
}

template <bool Watch, bool Write>
void step(const Area& w, int32_t input_left, int32_t input_right) {
  const int32_t lin = mul15(vol(0x1F801DFC), input_left);
  const int32_t rin = mul15(vol(0x1F801DFE), input_right);
  const int32_t wall = vol(0x1F801DCE), refl = vol(0x1F801DC4);

  reflect<Watch, Write>(w, kSameLDst2, lin, wall, refl);  // same side, left
  reflect<Watch, Write>(w, kSameRDst2, rin, wall, refl);  // same side, right
  reflect<Watch, Write>(w, kDiffLDst2, lin, wall, refl);  // cross, left (reads the right source)
  reflect<Watch, Write>(w, kDiffRDst2, rin, wall, refl);  // cross, right (reads the left source)

  const int32_t c1 = rd<Watch>(w, kC1), c2 = rd<Watch>(w, kC2);
  const int32_t c3 = rd<Watch>(w, kC3), c4 = rd<Watch>(w, kC4);
  const int32_t r1 = rd<Watch>(w, kR1), r2 = rd<Watch>(w, kR2);
  const int32_t r3 = rd<Watch>(w, kR3), r4 = rd<Watch>(w, kR4);
  const int32_t k1 = vol(0x1F801DC6), k2 = vol(0x1F801DC8), k3 = vol(0x1F801DCA), k4 = vol(0x1F801DCC);
  const int32_t apf1_vol = vol(0x1F801DD0), apf2_vol = vol(0x1F801DD2);

  const int32_t l1 = spu_clamp16(mul15(c1, k1) + mul15(c2, k2) + mul15(c3, k3) + mul15(c4, k4) -
                                 mul15(rd<Watch>(w, kApf1LBack), apf1_vol));
  wr<Watch, Write>(w, kApf1L, l1);
  const int32_t d1 = rd<Watch>(w, kApf1LBack);
  const int32_t rr1 = spu_clamp16(mul15(r1, k1) + mul15(r2, k2) + mul15(r3, k3) + mul15(r4, k4) -
                                  mul15(rd<Watch>(w, kApf1RBack), apf1_vol));
  wr<Watch, Write>(w, kApf1R, rr1);
  const int32_t e1 = rd<Watch>(w, kApf1RBack);

  const int32_t l2 = d1 + mul15(l1, apf1_vol) - mul15(rd<Watch>(w, kApf2LBack), apf2_vol);
  wr<Watch, Write>(w, kApf2L, spu_clamp16(l2));
  const int32_t d2 = rd<Watch>(w, kApf2LBack);
  const int32_t rr2 = e1 + mul15(rr1, apf1_vol) - mul15(rd<Watch>(w, kApf2RBack), apf2_vol);
  wr<Watch, Write>(w, kApf2R, spu_clamp16(rr2));
  const int32_t e2 = rd<Watch>(w, kApf2RBack);

  const int32_t lout = spu_clamp16(d2 + mul15(spu_clamp16(l2), apf2_vol));
  const int32_t rout = spu_clamp16(e2 + mul15(spu_clamp16(rr2), apf2_vol));
  spu.reverb_out_l = mul15(lout, vol(0x1F801D84));
  spu.reverb_out_r = mul15(rout, vol(0x1F801D86));
}

}  // namespace

void spu_reverb_step(int32_t input_left, int32_t input_right, bool write_enable) {
  const Layout& l = layout();
  const Area w = area_of(l);
  // Only an access in the IRQ address's unit can raise it: a step that makes none needs no watch.
  const bool watched = w.hit && (spu.regs[SPU_REG_CTRL] & SPU_CTRL_IRQ) != 0 && !spu.irq_flag;
  if (watched)
    write_enable ? step<true, true>(w, input_left, input_right) : step<true, false>(w, input_left, input_right);
  else
    write_enable ? step<false, true>(w, input_left, input_right) : step<false, false>(w, input_left, input_right);

  uint32_t cur = (spu.reverb_cur + 2) & 0x7FFFE;
  if (cur <= l.base) cur = l.base;
  spu.reverb_cur = cur;
}
