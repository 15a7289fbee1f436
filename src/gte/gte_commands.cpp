// The GTE command set apart from the perspective transform: lighting, colour, depth cue, MVMVA, NCLIP,
// averages and the general-purpose interpolations.
#include "gte/gte_commands.h"

#include "gte/gte_screen_caches.h"
#include "gte/pgxp.h"

namespace {

uint32_t rgbc_byte(const GteWork& w, int i) { return w.d[GTE_RGBC] >> (8 * i) & 0xFF; }

// Colour FIFO push from MAC1-MAC3.
void color_push(GteWork& w) {
  // The top byte of RGBC travels unchanged into each pushed colour; only the three channels below
  // it are computed.
  uint32_t rgb = w.d[GTE_RGBC] & 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    const int32_t mac = gte_mac(w, i);
    uint32_t c;
    // A channel is MAC / 16 clamped to 0..255: 2048 gives 128, 4095 gives 255, and 4096 also gives
    // 255 but sets the channel's flag, found by shifting the red one right by i.
    if (mac < 0) {
      c = 0;
      w.flag |= GTE_FLAG_COLOR_R >> i;
    } else if (mac > 4095) {
      c = 255;
      w.flag |= GTE_FLAG_COLOR_R >> i;
    } else {
      c = static_cast<uint32_t>(mac) >> 4;
    }
    rgb |= c << (8 * i);
  }
  // Oldest first: moving the entries in another order would overwrite one before it is copied.
  w.d[GTE_RGB0] = w.d[GTE_RGB0 + 1];
  w.d[GTE_RGB0 + 1] = w.d[GTE_RGB2];
  w.d[GTE_RGB2] = rgb;
}

// Light matrix times vertex n.
void light_vector(GteWork& w, int n) {
  // Each vertex takes two data words, x and y packed in the first and z in the second, so n = 1
  // reads words 2 and 3.
  const int64_t x = gte_s16(w.d[2 * n]), y = gte_s16_hi(w.d[2 * n]), z = gte_s16(w.d[2 * n + 1]);
  for (int i = 0; i < 3; ++i)
    gte_mac_store(w, i, gte_matrix(w, GTE_LLM, i, 0) * x + gte_matrix(w, GTE_LLM, i, 1) * y +
                            gte_matrix(w, GTE_LLM, i, 2) * z);
}

// Background colour plus light colour matrix times IR; every row reads the IR values from before the step.
void light_color(GteWork& w) {
  const int64_t ir[3] = {gte_ir(w, 0), gte_ir(w, 1), gte_ir(w, 2)};
  for (int i = 0; i < 3; ++i) {
    // The background is multiplied by 4096 to match the scale of the matrix products. Each partial
    // sum is checked and wrapped to 44 bits on its own, because a later term could bring an
    // overflowed sum back into range and hide the flag.
    int64_t s = static_cast<int64_t>(static_cast<int32_t>(w.c[GTE_BK + i])) * 4096 + gte_matrix(w, GTE_LCM, i, 0) * ir[0];
    gte_check44(w, i, s);
    s = gte_wrap44(s) + gte_matrix(w, GTE_LCM, i, 1) * ir[1];
    gte_check44(w, i, s);
    gte_mac_store(w, i, gte_wrap44(s) + gte_matrix(w, GTE_LCM, i, 2) * ir[2]);
  }
}

// Multiplies RGBC by the light colour in IR and pushes the result. With a shift of 12, byte 128
// and IR 4096 give 128 * 4096 * 16 >> 12 = 2048, which is pushed as 128, so 4096 acts as 1.0. The
// largest product fits in 32 bits, so no overflow check is needed.
void color_mul_push(GteWork& w) {
  for (int i = 0; i < 3; ++i) {
    const int64_t v = static_cast<int64_t>(rgbc_byte(w, i)) * gte_ir(w, i) * 16;
    const int32_t mac = static_cast<int32_t>(v >> w.shift);
    gte_set_mac(w, i, mac);
    gte_set_ir(w, i, gte_sat_ir(w, i, mac, w.lm));
  }
  color_push(w);
}

// Blends in[] towards the far colour by IR0 and pushes it: in + IR0 * (far - in). With a shift of
// 12, in = 128 << 16, far 4080 and IR0 4096, the difference is 2032 and MAC becomes 4080, pushed
// as 255; IR0 0 gives MAC 2048, pushed as 128. The difference is saturated as signed whatever lm
// says; lm applies only to the final IR.
void depth_cue(GteWork& w, const int64_t in[3]) {
  const int64_t ir0 = gte_s16(w.d[GTE_IR0]);
  for (int i = 0; i < 3; ++i) {
    int64_t t = static_cast<int64_t>(static_cast<int32_t>(w.c[GTE_FC + i])) * 4096 - in[i];
    gte_check44(w, i, t);
    // Written through the MAC like every accumulator result: shifted, cut to 32 bits, then saturated.
    t = gte_sat_ir(w, i, static_cast<int32_t>(gte_wrap44(t) >> w.shift), false);
    const int64_t v = in[i] + ir0 * t;
    const int32_t mac = static_cast<int32_t>(gte_wrap44(v) >> w.shift);
    gte_set_mac(w, i, mac);
    gte_set_ir(w, i, gte_sat_ir(w, i, mac, w.lm));
  }
  color_push(w);
}

// Copies all three products out first, because depth_cue overwrites IR as it goes.
void color_ir_input(const GteWork& w, int64_t in[3]) {
  for (int i = 0; i < 3; ++i) in[i] = static_cast<int64_t>(rgbc_byte(w, i)) * gte_ir(w, i) * 16;
}

// The steps hand their result on through IR: light_vector leaves the light strengths there,
// light_color turns them into a colour, and that colour scales RGBC before the depth cue. The
// order cannot change.
void ncds(GteWork& w, int n) {
  light_vector(w, n);
  light_color(w);
  int64_t in[3];
  color_ir_input(w, in);
  depth_cue(w, in);
}

void nccs(GteWork& w, int n) {
  light_vector(w, n);
  light_color(w);
  color_mul_push(w);
}

// Pushes the light colour itself; RGBC gives only its top byte.
void ncs(GteWork& w, int n) {
  light_vector(w, n);
  light_color(w);
  color_push(w);
}

// IR = MAC saturated by lm, for the commands without MAC overflow checks.
void store_plain(GteWork& w, int i, int64_t v) {
  const int32_t mac = static_cast<int32_t>(v >> w.shift);
  gte_set_mac(w, i, mac);
  gte_set_ir(w, i, gte_sat_ir(w, i, mac, w.lm));
}

// Scales the depth sum to OTZ. A factor of 1365, about 4096 / 3, with three depths of 1000 gives
// 4095000 >> 12 = 999. The range tests use the 64-bit product, since MAC0 keeps only its low 32
// bits.
void average_z(GteWork& w, int32_t zsf, int64_t sum) {
  const int64_t p = static_cast<int64_t>(zsf) * sum;
  gte_check_mac0(w, p);
  w.d[GTE_MAC0] = static_cast<uint32_t>(static_cast<int32_t>(p));
  if (p < 0) {
    w.d[GTE_OTZ] = 0;
    w.flag |= GTE_FLAG_SZ_OTZ;
  } else if ((p >> 12) >= 0x10000) {
    w.d[GTE_OTZ] = 0xFFFF;
    w.flag |= GTE_FLAG_SZ_OTZ;
  } else {
    w.d[GTE_OTZ] = static_cast<uint32_t>(p >> 12);
  }
}

}  // namespace

// The sign of MAC0 tells the winding: (0,0), (10,0), (0,10) gives 100, and swapping the last two
// points gives -100.
void gte_nclip(GteWork& w) {
  int64_t sx[3], sy[3];
  for (int i = 0; i < 3; ++i) {
    sx[i] = gte_s16(w.d[GTE_SXY0 + i]);
    sy[i] = gte_s16_hi(w.d[GTE_SXY0 + i]);
  }
  int64_t mac0 = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
  // Checked before the precise step, so the overflow flag follows the integer result even if that
  // step returns another value.
  gte_check_mac0(w, mac0);
  mac0 = gte_nclip_precise_step(w.d, w.c, mac0);
  w.d[GTE_MAC0] = static_cast<uint32_t>(static_cast<int32_t>(mac0));
}

// Cross product of the GTE_RT diagonal with IR. All three IR values are read up front because each
// store replaces one of them.
void gte_op(GteWork& w) {
  const int64_t d1 = gte_matrix(w, GTE_RT, 0, 0), d2 = gte_matrix(w, GTE_RT, 1, 1), d3 = gte_matrix(w, GTE_RT, 2, 2);
  const int64_t ir1 = gte_ir(w, 0), ir2 = gte_ir(w, 1), ir3 = gte_ir(w, 2);
  store_plain(w, 0, ir3 * d2 - ir2 * d3);
  store_plain(w, 1, ir1 * d3 - ir3 * d1);
  store_plain(w, 2, ir2 * d1 - ir1 * d2);
}

// A byte shifted left by 16 equals byte * 4096 * 16, the input the lit commands would give
// depth_cue for an IR of 4096.
void gte_dpcs(GteWork& w) {
  const int64_t in[3] = {static_cast<int64_t>(rgbc_byte(w, 0)) << 16, static_cast<int64_t>(rgbc_byte(w, 1)) << 16,
                         static_cast<int64_t>(rgbc_byte(w, 2)) << 16};
  depth_cue(w, in);
}

void gte_intpl(GteWork& w) {
  const int64_t in[3] = {static_cast<int64_t>(gte_ir(w, 0)) * 4096, static_cast<int64_t>(gte_ir(w, 1)) * 4096,
                         static_cast<int64_t>(gte_ir(w, 2)) * 4096};
  depth_cue(w, in);
}

void gte_mvmva(GteWork& w) {
  const uint32_t instr = w.instruction;
  const uint32_t mx = instr >> 17 & 3, v = instr >> 15 & 3, cv = instr >> 13 & 3;
  int64_t m[3][3];
  // Selector 3 names no matrix; the hardware then works with this mix of other registers. A red
  // byte of 0x80 makes the first row -2048, 2048, IR0.
  if (mx == 3) {
    const int64_t r = rgbc_byte(w, 0) << 4;
    const int64_t rt13 = gte_matrix(w, GTE_RT, 0, 2), rt22 = gte_matrix(w, GTE_RT, 1, 1);
    m[0][0] = -r, m[0][1] = r, m[0][2] = gte_s16(w.d[GTE_IR0]);
    m[1][0] = m[1][1] = m[1][2] = rt13;
    m[2][0] = m[2][1] = m[2][2] = rt22;
  } else {
    static constexpr uint32_t kBase[3] = {GTE_RT, GTE_LLM, GTE_LCM};
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) m[r][k] = gte_matrix(w, kBase[mx], r, k);
  }
  int64_t vec[3];
  // The vector is copied before the row loop, which writes IR; reading IR inside the loop would
  // mix new results into later rows.
  if (v == 3) {
    for (int i = 0; i < 3; ++i) vec[i] = gte_ir(w, i);
  } else {
    vec[0] = gte_s16(w.d[2 * v]), vec[1] = gte_s16_hi(w.d[2 * v]), vec[2] = gte_s16(w.d[2 * v + 1]);
  }
  int64_t t[3] = {0, 0, 0};
  // Selector 3 means no translation, so t stays 0.
  if (cv != 3) {
    static constexpr uint32_t kTrans[3] = {GTE_TR, GTE_BK, GTE_FC};
    for (int i = 0; i < 3; ++i) t[i] = static_cast<int64_t>(static_cast<int32_t>(w.c[kTrans[cv] + i])) * 4096;
  }
  for (int i = 0; i < 3; ++i) {
    if (cv == 2) {
      // The far-colour column is computed for the flags only; the result keeps the other two columns.
      const int64_t a = t[i] + m[i][0] * vec[0];
      gte_check44(w, i, a);
      const int64_t sa = gte_wrap44(a) >> w.shift;
      if (sa < -0x8000 || sa > 0x7FFF) w.flag |= GTE_FLAG_IR1_SAT >> i;
      const int32_t mac = static_cast<int32_t>(gte_wrap44(m[i][1] * vec[1] + m[i][2] * vec[2]) >> w.shift);
      gte_set_mac(w, i, mac);
      gte_set_ir(w, i, gte_sat_ir(w, i, mac, w.lm));
    } else {
      int64_t s = t[i] + m[i][0] * vec[0];
      gte_check44(w, i, s);
      s = gte_wrap44(s) + m[i][1] * vec[1];
      gte_check44(w, i, s);
      gte_mac_store(w, i, gte_wrap44(s) + m[i][2] * vec[2]);
    }
  }
  // Taken after the loop, so mac, ir and flag are results while matrix, vector and translation are
  // the inputs used. Nothing is recorded while side effects are suspended.
  if (!gte_side_effects_suspended()) {
    GteMvmvaRecord rec;
    rec.mx = mx, rec.v = v, rec.cv = cv, rec.shift = static_cast<uint32_t>(w.shift);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) rec.matrix[r * 3 + k] = static_cast<int32_t>(m[r][k]);
      rec.vector[r] = static_cast<int32_t>(vec[r]);
      rec.translation[r] = t[r];
      rec.mac[r] = gte_mac(w, r);
      rec.ir[r] = gte_ir(w, r);
    }
    rec.flag = w.flag;
    pgxp_mvmva(rec);
  }
}

void gte_ncds(GteWork& w) { ncds(w, 0); }

// Enters the chain at light_color, so IR must already hold the light strengths.
void gte_cdp(GteWork& w) {
  light_color(w);
  int64_t in[3];
  color_ir_input(w, in);
  depth_cue(w, in);
}

// Each pass pushes one colour, so the FIFO ends with those of vertices 0, 1 and 2 in order, and
// MAC and IR keep vertex 2's values.
void gte_ncdt(GteWork& w) {
  for (int n = 0; n < 3; ++n) ncds(w, n);
}

void gte_nccs(GteWork& w) { nccs(w, 0); }

void gte_cc(GteWork& w) {
  light_color(w);
  color_mul_push(w);
}

void gte_ncs(GteWork& w) { ncs(w, 0); }

void gte_nct(GteWork& w) {
  for (int n = 0; n < 3; ++n) ncs(w, n);
}

void gte_sqr(GteWork& w) {
  for (int i = 0; i < 3; ++i) {
    const int64_t ir = gte_ir(w, i);
    store_plain(w, i, ir * ir);
  }
}

// Has no light step: IR is taken as the colour to multiply with RGBC.
void gte_dcpl(GteWork& w) {
  int64_t in[3];
  color_ir_input(w, in);
  depth_cue(w, in);
}

// RGB0 is read again in each pass because color_push moves the FIFO on: A, B, C becomes B, C, A',
// then C, A', B', then A', B', C'. The top bytes come from RGBC, not from the old entries.
void gte_dpct(GteWork& w) {
  for (int n = 0; n < 3; ++n) {
    const uint32_t rgb0 = w.d[GTE_RGB0];
    const int64_t in[3] = {static_cast<int64_t>(rgb0 & 0xFF) << 16, static_cast<int64_t>(rgb0 >> 8 & 0xFF) << 16,
                           static_cast<int64_t>(rgb0 >> 16 & 0xFF) << 16};
    depth_cue(w, in);
  }
}

// Averages the three newest depths; SZ0 is left out and belongs only to the four-point form.
void gte_avsz3(GteWork& w) {
  const int64_t sum = static_cast<int64_t>(w.d[GTE_SZ0 + 1] & 0xFFFF) + (w.d[GTE_SZ0 + 2] & 0xFFFF) +
                      (w.d[GTE_SZ3] & 0xFFFF);
  average_z(w, gte_s16(w.c[GTE_ZSF3]), sum);
}

void gte_avsz4(GteWork& w) {
  const int64_t sum = static_cast<int64_t>(w.d[GTE_SZ0] & 0xFFFF) + (w.d[GTE_SZ0 + 1] & 0xFFFF) +
                      (w.d[GTE_SZ0 + 2] & 0xFFFF) + (w.d[GTE_SZ3] & 0xFFFF);
  average_z(w, gte_s16(w.c[GTE_ZSF4]), sum);
}

void gte_gpf(GteWork& w) {
  const int64_t ir0 = gte_s16(w.d[GTE_IR0]);
  for (int i = 0; i < 3; ++i) store_plain(w, i, ir0 * gte_ir(w, i));
  color_push(w);
}

// Adds IR0 * IR to the MAC already there. With a shift of 12, MAC 100, IR0 2048 and IR 200 give
// (409600 + 409600) >> 12 = 200.
void gte_gpl(GteWork& w) {
  const int64_t ir0 = gte_s16(w.d[GTE_IR0]);
  for (int i = 0; i < 3; ++i) {
    // MAC is brought to the scale of the product first, so the shift undoes it.
    const int64_t base = static_cast<int64_t>(gte_mac(w, i)) * (int64_t{1} << w.shift);
    store_plain(w, i, base + ir0 * gte_ir(w, i));
  }
  color_push(w);
}

// Like gte_ncdt without the depth cue: three pushes, one for each vertex.
void gte_ncct(GteWork& w) {
  for (int n = 0; n < 3; ++n) nccs(w, n);
}
