// RTPS/RTPT per vertex, with the transform enhancements: camera override, field-of-view scale, widescreen
// X squash (far threshold and dome), override projection and the hand-over of unrounded positions.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "core/host_state.h"
#include "gte/frame_widening.h"
#include "gte/gte.h"
#include "gte/gte_screen_caches.h"
#include "gte/gte_work.h"
#include "gte/pgxp.h"

GteProjectionHook gte_projection_hook = nullptr;

namespace {

constexpr uint32_t kDomeEverywhere = 0x1FFFFFF8u;  // the call site the transform compares the list with

// A count of 0 marks a free entry.
struct ProbeEntry {
  uint32_t site, count, max_sz;
};

// Settings that persist between commands, plus statistics. Each ratio is a pair in which equal
// numbers mean no effect, and the defaults are neutral.
struct TransformState {
  GteCameraOverride block{};
  bool override_active = false;
  int32_t ov_x = 0, ov_y = 0, ov_z = 0;
  int64_t squash_k = 1, squash_j = 1;
  bool dome_on = false;
  int64_t dome_k = 1, dome_j = 1;
  uint32_t far_threshold = 900;
  bool far_mode = false;
  uint32_t sz_min = 0x7FFFFFFF, sz_max = 0, sz_n = 0, sz_far = 0;
  uint32_t dome_sites[32] = {};
  int dome_site_count = 0;
  bool dome_everywhere = false;
  bool probe_armed = false;
  uint32_t probe_threshold = 4000;
  ProbeEntry probe[48] = {};
  int64_t fov_a = 1, fov_b = 1;
  bool fov_netplay_noted = false;
};

TransformState g_tf;

// Matrix entries carry 12 fraction bits, so 4096 stands for 1.0.
bool rotation_is_identity(const int32_t r[9]) {
  static constexpr int32_t kIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  return std::memcmp(r, kIdentity, sizeof kIdentity) == 0;
}

// x * k / j truncated toward zero, kept inside the 64-bit range for any ratio.
int64_t scale_ratio(int64_t x, int64_t k, int64_t j) {
  const __int128 q = static_cast<__int128>(x) * k / j;
  constexpr int64_t kLimit = int64_t{1} << 62;
  return q > kLimit ? kLimit : q < -kLimit ? -kLimit : static_cast<int64_t>(q);
}

void note_far_stats(uint32_t sz3) {
  if (sz3 < g_tf.sz_min) g_tf.sz_min = sz3;
  if (sz3 > g_tf.sz_max) g_tf.sz_max = sz3;
  ++g_tf.sz_n;
}

// Squash of screen X (before the offset); returns the applied ratio through k, j.
int64_t squash_x(int64_t x, uint32_t sz3, bool suspended, int64_t& k, int64_t& j) {
  k = j = 1;
  // The plain squash applies to every depth, or with far_mode just to depths below far_threshold.
  // What it leaves untouched goes on to the dome ratio, which covers depths from the threshold up.
  // With the threshold at 900 and both enabled, a depth of 800 takes the squash ratio and 1000 the
  // dome ratio.
  const bool live = g_tf.squash_k != g_tf.squash_j && !gte_frame_is_2d();
  if (!g_tf.dome_everywhere) {
    if (live && g_tf.far_mode) {
      if (!suspended) note_far_stats(sz3);
      if (sz3 < g_tf.far_threshold) {
        k = g_tf.squash_k, j = g_tf.squash_j;
        return scale_ratio(x, k, j);
      }
      if (!suspended) ++g_tf.sz_far;
    } else if (live) {
      k = g_tf.squash_k, j = g_tf.squash_j;
      return scale_ratio(x, k, j);
    }
  }
  if (!g_tf.dome_on || g_tf.dome_k == g_tf.dome_j || gte_frame_is_2d()) return x;
  if (!suspended) note_far_stats(sz3);
  if (sz3 < g_tf.far_threshold) return x;
  if (!suspended) ++g_tf.sz_far;
  k = g_tf.dome_k, j = g_tf.dome_j;
  return scale_ratio(x, k, j);
}

void dome_probe(uint32_t sz3) {
  if (!g_tf.probe_armed || sz3 < g_tf.probe_threshold) return;
  ProbeEntry* e = nullptr;
  // An entry in use also has site 0 here, so the count tells it apart from a cleared one.
  for (ProbeEntry& p : g_tf.probe)
    if (p.site == 0 && p.count != 0) {
      e = &p;
      break;
    }
  if (!e)
    for (ProbeEntry& p : g_tf.probe)
      if (p.count == 0) {
        e = &p;
        break;
      }
  if (!e) return;
  e->site = 0;
  ++e->count;
  if (sz3 > e->max_sz) e->max_sz = sz3;
}

// Unrounded 16.16 projection from the full-precision sums, for precise rendering.
bool exact_projection(const GteWork& w, const int64_t s[3], uint32_t h, uint32_t sz3, int64_t k, int64_t j,
                      int32_t& px, int32_t& py) {
  // If a sum no longer equals its IR register, that register was saturated and the exact result
  // would describe another point than the console's.
  if (w.shift != 12 || (s[0] >> 12) != gte_ir(w, 0) || (s[1] >> 12) != gte_ir(w, 1)) return false;
  // Rejects vertices whose division overflowed or whose SZ was clamped, since their screen
  // position no longer follows from the true depth.
  if (static_cast<int64_t>(h) >= 2 * (s[2] >> 12) || static_cast<int64_t>(sz3) != (s[2] >> 12)) return false;
  if (s[2] < 4096 || s[2] > 0x0FFFFFFF) return false;
  // Both sums carry 12 fraction bits, which cancel, and the factor 65536 makes the result 16.16.
  // With x = 100, z = 200 and h = 400, f is 32 and s[0] * f is 409600 * 32 = 13107200, or 200.0
  // pixels.
  const double f = static_cast<double>(h) * 65536.0 / static_cast<double>(s[2]);
  const double ofx = static_cast<int32_t>(w.c[GTE_OFX]), ofy = static_cast<int32_t>(w.c[GTE_OFY]);
  // Rounds down, as the arithmetic shift of the integer path does for negative values, and limits
  // the result to about 4096 pixels either way. The limiting must precede the cast, because
  // converting an out-of-range double is undefined.
  auto fix = [](double v) -> int32_t {
    if (v < -268435456.0) v = -268435456.0;
    v = std::floor(v);
    return v > 268435455.0 ? 0x0FFFFFFF : static_cast<int32_t>(v);
  };
  px = fix(static_cast<double>(s[0]) * f * static_cast<double>(k) / static_cast<double>(j) + ofx);
  py = fix(static_cast<double>(s[1]) * f + ofy);
  return true;
}

int32_t clamp_precise(int64_t v) { return static_cast<int32_t>(v < -0x10000000 ? -0x10000000 : v > 0x0FFFFFFF ? 0x0FFFFFFF : v); }

int32_t saturate_screen(GteWork& w, int64_t v, uint32_t flag) {
  // The shift rounds toward minus infinity, and the limits apply to the whole pixel: 1023.9 passes
  // as 1023 without a flag, while 1024.0 gives 1023 with one.
  const int64_t s = v >> 16;
  if (s < -0x400) {
    w.flag |= flag;
    return -0x400;
  }
  if (s > 0x3FF) {
    w.flag |= flag;
    return 0x3FF;
  }
  return static_cast<int32_t>(s);
}

}  // namespace

// The projection distance after the field-of-view ratio. The vertex path, the NCLIP check and the
// vertex history all take H from here, so they agree. With H = 320 and a ratio of 3 to 4 the
// result is 240.
uint32_t gte_effective_h(uint32_t h) {
  h &= 0xFFFF;
  if (g_tf.fov_a == g_tf.fov_b || h == 0) return h;
  if (host_state().netplay_active) {
    if (!g_tf.fov_netplay_noted) {
      g_tf.fov_netplay_noted = true;
      std::fputs("corvaline: fov_scale ignored while netplay is active\n", stderr);
    }
    return h;
  }
  // A nonzero H never becomes 0, which would collapse all points onto the screen centre; the upper
  // limit below matters because gte_divide keeps just 16 bits.
  if (static_cast<int64_t>(h) * g_tf.fov_a < g_tf.fov_b) return 1;
  const int64_t e = static_cast<int64_t>(h) * g_tf.fov_a / g_tf.fov_b;
  return e > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(e);
}

// Transforms vertex n, pushes its depth and screen point onto the queues, and hands the unrounded
// position to the precision caches. The raw sums in s stay alive to the end because the exact
// projection needs their fraction bits.
void gte_rtps_vertex(GteWork& w, int n, bool last) {
  const bool suspended = gte_side_effects_suspended();
  const int64_t vx = gte_s16(w.d[2 * n]), vy = gte_s16_hi(w.d[2 * n]), vz = gte_s16(w.d[2 * n + 1]);
  int64_t t[3];
  for (int i = 0; i < 3; ++i) t[i] = static_cast<int32_t>(w.c[GTE_TR + i]);
  // Without an override rotation the extra translation simply joins TR. With one it must be added
  // after that rotation, so it waits until then.
  if (!g_tf.override_active) t[0] += g_tf.ov_x, t[1] += g_tf.ov_y, t[2] += g_tf.ov_z;

  int64_t s[3];
  for (int i = 0; i < 3; ++i) {
    // Multiplying by 4096 gives the translation the 12 fraction bits of the matrix products. Range
    // flag and 44-bit wrap follow each partial sum, so an overflow that a later term cancels is
    // still reported.
    int64_t a = t[i] * 4096 + gte_matrix(w, GTE_RT, i, 0) * vx;
    gte_check44(w, i, a);
    a = gte_wrap44(a) + gte_matrix(w, GTE_RT, i, 1) * vy;
    gte_check44(w, i, a);
    s[i] = gte_wrap44(a) + gte_matrix(w, GTE_RT, i, 2) * vz;
  }
  if (g_tf.override_active) {
    const int32_t* r = g_tf.block.rotation;
    const int64_t tv[3] = {g_tf.ov_x, g_tf.ov_y, g_tf.ov_z};
    int64_t v[3];
    for (int i = 0; i < 3; ++i) {
      // Both factors have 12 fraction bits, so the shift by 12 returns to the scale of s. The
      // products are formed in 128 bits because a rotation entry may be any 32-bit value.
      const __int128 dot = static_cast<__int128>(r[3 * i]) * s[0] + static_cast<__int128>(r[3 * i + 1]) * s[1] +
                           static_cast<__int128>(r[3 * i + 2]) * s[2];
      v[i] = static_cast<int64_t>(dot >> 12) + tv[i] * 4096;
    }
    s[0] = v[0], s[1] = v[1], s[2] = v[2];
  }

  for (int i = 0; i < 3; ++i) {
    // Tests the third addition, or the rotated sum, before MAC keeps the low 32 bits.
    gte_check44(w, i, s[i]);
    gte_set_mac(w, i, static_cast<int32_t>(s[i] >> w.shift));
  }
  // The console's depth is the 44-bit accumulator: a sum that left the range wraps before SZ3 and the IR3
  // test read it. (The view-space rotation above works on its own wider sums.)
  if (!g_tf.override_active) s[2] = gte_wrap44(s[2]);
  gte_set_ir(w, 0, gte_sat_ir(w, 0, gte_mac(w, 0), w.lm));
  gte_set_ir(w, 1, gte_sat_ir(w, 1, gte_mac(w, 1), w.lm));
  {
    // IR3 follows lm, but its flag reports whether the depth itself fits in 16 bits.
    const int32_t mac3 = gte_mac(w, 2);
    const int32_t lo = w.lm ? 0 : -0x8000;
    // With a shift of 0 and a depth of 0x5000, MAC3 is 0x5000000 and IR3 becomes 0x7FFF, yet no
    // flag is raised because the depth fits.
    gte_set_ir(w, 2, mac3 < lo ? lo : mac3 > 0x7FFF ? 0x7FFF : mac3);
    const int64_t z = s[2] >> 12;
    if (z < -0x8000 || z > 0x7FFF) w.flag |= GTE_FLAG_IR1_SAT >> 2;
  }

  uint32_t sz3;
  if (s[2] < 0) {
    sz3 = 0;
    w.flag |= GTE_FLAG_SZ_OTZ;
  } else if ((s[2] >> 12) > 0xFFFF) {
    sz3 = 0xFFFF;
    w.flag |= GTE_FLAG_SZ_OTZ;
  } else {
    sz3 = static_cast<uint32_t>(s[2] >> 12);
  }
  // The oldest entry has to be overwritten first; the reverse order would copy the new depth
  // through the whole queue.
  w.d[GTE_SZ0] = w.d[GTE_SZ0 + 1];
  w.d[GTE_SZ0 + 1] = w.d[GTE_SZ0 + 2];
  w.d[GTE_SZ0 + 2] = w.d[GTE_SZ3];
  w.d[GTE_SZ3] = sz3;

  const uint32_t h = gte_effective_h(w.c[GTE_H]);
  // The quotient is H / SZ3 with 16 fraction bits, so multiplying it by IR1 or IR2 gives 16.16
  // pixels.
  const int64_t q = gte_divide(h, sz3, &w.flag);
  const int64_t ir1 = gte_ir(w, 0), ir2 = gte_ir(w, 1);
  int64_t k = 1, j = 1;
  // Squashed before the offset is added, so the picture shrinks around its centre and the centre
  // stays in place.
  const int64_t squashed = squash_x(ir1 * q, sz3, suspended, k, j);
  if (!suspended) dome_probe(sz3);

  const int64_t ofx = static_cast<int32_t>(w.c[GTE_OFX]), ofy = static_cast<int32_t>(w.c[GTE_OFY]);
  // The test for zero depth protects the divisions below; such a vertex takes the normal path.
  const bool override_projection = g_tf.block.projection_mode == 1 && sz3 != 0;
  int64_t x, y;
  if (override_projection) {
    int64_t qx = ir1 * g_tf.block.scale_x / sz3, qy = ir2 * g_tf.block.scale_y / sz3;
    // Lets the override follow the current H: at an H equal to projection_distance nothing
    // changes, at twice that the offsets from the centre double.
    if (g_tf.block.projection_distance != 0) {
      qx = qx * h / g_tf.block.projection_distance;
      qy = qy * h / g_tf.block.projection_distance;
    }
    x = ofx + g_tf.block.centre_x + qx;
    y = ofy + g_tf.block.centre_y + qy;
  } else {
    x = ofx + squashed;
    y = ofy + ir2 * q;
  }
  gte_check_mac0(w, x);
  gte_check_mac0(w, y);
  const int32_t sx2 = saturate_screen(w, x, GTE_FLAG_SX2), sy2 = saturate_screen(w, y, GTE_FLAG_SY2);
  // The mask keeps the sign bits of a negative X out of Y: X = -1 and Y = 2 pack to 0x0002FFFF.
  const uint32_t sxy = (static_cast<uint32_t>(sx2) & 0xFFFF) | static_cast<uint32_t>(sy2) << 16;
  w.d[GTE_SXY0] = w.d[GTE_SXY0 + 1];
  w.d[GTE_SXY0 + 1] = w.d[GTE_SXY2];
  w.d[GTE_SXY2] = w.d[GTE_SXYP] = sxy;

  if (!suspended && pgxp_tracking_active()) {  // the shadows record nothing while tracking is inactive
    // The integer result serves as the default; the exact one replaces it only when it exists and
    // passes the window check against the stored SXY.
    int32_t px = clamp_precise(x), py = clamp_precise(y);
    if (!override_projection && pgxp_preserve_projection()) {
      int32_t ex, ey;
      if (exact_projection(w, s, h, sz3, k, j, ex, ey) && pgxp_projection_window_check(ex, ey, sxy)) px = ex, py = ey;
    }
    pgxp_record_projection(px, py, sz3, sxy);
    if (!override_projection && pgxp_projection_correction() && w.shift == 12 && !w.lm) {
      // Builds X and Y still multiplied by depth, so dividing by z gives the pixel. With z = 200,
      // MAC1 = 100, H = 400 and a centre of 160, X is 32000 + 40000 = 72000, and 72000 / 200 =
      // 360.
      const double hd = h, z = static_cast<double>(s[2] >> 12);
      const double qd = static_cast<double>(gte_mac(w, 0)) * hd * static_cast<double>(k) / static_cast<double>(j);
      const float data[4] = {static_cast<float>(z * static_cast<double>(ofx) / 65536.0 + qd),
                             static_cast<float>(z * static_cast<double>(ofy) / 65536.0 + hd * gte_mac(w, 1)),
                             static_cast<float>(z), static_cast<float>(hd * 0.5)};
      pgxp_record_projection_data(data);
    }
  }
  // The outermost rows and columns are left out, since saturated points gather there and many
  // positions would share one cell.
  if (!suspended && !gte_precision_frozen() && gte_geometry_correction_enabled() && pgxp_position_fallback() &&
      sx2 >= -1023 && sx2 <= 1022 && sy2 >= -1023 && sy2 <= 1022)
    gte_geometry_record(sx2, sy2, x, y);

  if (last) {
    // Depth cue from the quotient of the last vertex. The shift by 12 and the limit turn p into an
    // IR0 from 0 to 0x1000: p = 0x800000 gives 0x800.
    const int64_t p = q * gte_s16(w.c[GTE_DQA]) + static_cast<int32_t>(w.c[GTE_DQB]);
    gte_check_mac0(w, p);
    w.d[GTE_MAC0] = static_cast<uint32_t>(static_cast<int32_t>(p));
    const int64_t ir0 = p >> 12;
    if (ir0 < 0 || ir0 > 0x1000) w.flag |= GTE_FLAG_IR0;
    w.d[GTE_IR0] = static_cast<uint32_t>(ir0 < 0 ? 0 : ir0 > 0x1000 ? 0x1000 : ir0);
  }
}

void gte_set_camera_override(const GteCameraOverride* block) {
  if (block) g_tf.block = *block;
  else g_tf.block = GteCameraOverride{};
  // An identity rotation counts as inactive, so a pure translation stays on the path that keeps
  // the 44-bit wrap of the depth.
  g_tf.override_active = g_tf.block.size != 0 && !rotation_is_identity(g_tf.block.rotation);
  g_tf.ov_x = g_tf.block.translation_x, g_tf.ov_y = g_tf.block.translation_y, g_tf.ov_z = g_tf.block.translation_z;
}

void gte_get_camera_override(GteCameraOverride* out) { *out = g_tf.block; }

// Updates the block as well as the working copy, so both getters report the same translation.
void gte_set_camera_translation(int32_t x, int32_t y, int32_t z) {
  g_tf.block.translation_x = g_tf.ov_x = x;
  g_tf.block.translation_y = g_tf.ov_y = y;
  g_tf.block.translation_z = g_tf.ov_z = z;
}

void gte_get_camera_translation(int32_t out[3]) { out[0] = g_tf.ov_x, out[1] = g_tf.ov_y, out[2] = g_tf.ov_z; }

void gte_set_squash_ratio(int num, int den) {
  if (num <= 0 || den <= 0) {
    g_tf.squash_k = g_tf.squash_j = 1;
    return;
  }
  // Ratio of 4:3 to the given aspect, in lowest terms. For 16:9 it is 36 / 48, reduced to 3 / 4;
  // for 4:3 it is 1 / 1, which squash_x treats as off.
  const int64_t a = int64_t{4} * den, b = int64_t{3} * num, g = std::gcd(a, b);
  g_tf.squash_k = a / g;
  g_tf.squash_j = b / g;
}

void gte_set_fov_ratio(int a, int b) {
  if (a <= 0 || b <= 0) a = b = 1;
  g_tf.fov_a = a;
  g_tf.fov_b = b;
}

void gte_set_dome(bool on, int num, int den) {
  g_tf.dome_on = on;
  // The inverse of the squash, accepted only for aspects wider than 4:3: 16:9 gives 48 / 36 and
  // stretches X by a third.
  if (num > 0 && den > 0 && int64_t{4} * den < int64_t{3} * num) {
    g_tf.dome_k = int64_t{3} * num;
    g_tf.dome_j = int64_t{4} * den;
  } else {
    g_tf.dome_k = g_tf.dome_j = 1;
  }
}

void gte_set_far_threshold(uint32_t t) { g_tf.far_threshold = t; }
uint32_t gte_far_threshold() { return g_tf.far_threshold; }
void gte_set_far_threshold_mode(bool on) { g_tf.far_mode = on; }

void gte_far_threshold_stats(uint32_t* min, uint32_t* max, uint32_t* n, uint32_t* far) {
  // Reading also starts a new measurement. Without samples the minimum is reported as 0 instead of
  // its start value.
  if (min) *min = g_tf.sz_n == 0 ? 0 : g_tf.sz_min;
  if (max) *max = g_tf.sz_max;
  if (n) *n = g_tf.sz_n;
  if (far) *far = g_tf.sz_far;
  g_tf.sz_min = 0x7FFFFFFF;
  g_tf.sz_max = g_tf.sz_n = g_tf.sz_far = 0;
}

void gte_set_dome_call_sites(const uint32_t* addresses, int count) {
  if (!addresses || count < 0) count = 0;
  if (count > 32) count = 32;
  g_tf.dome_site_count = count;
  g_tf.dome_everywhere = false;
  for (int i = 0; i < count; ++i) {
    // Drops the top three address bits, so the same address seen through different memory segments
    // compares equal.
    g_tf.dome_sites[i] = addresses[i] & 0x1FFFFFFF;
    if (g_tf.dome_sites[i] == kDomeEverywhere) g_tf.dome_everywhere = true;
  }
}

void gte_dome_probe_arm(bool on, uint32_t threshold) {
  g_tf.probe_armed = on;
  if (threshold > 0) g_tf.probe_threshold = threshold;
  // Arming clears old results; disarming keeps them so they can still be read.
  if (on)
    for (ProbeEntry& p : g_tf.probe) p = ProbeEntry{};
}

uint32_t gte_dome_probe_results(uint32_t* sites, uint32_t* counts, uint32_t* max_sz, uint32_t capacity) {
  uint32_t n = 0;
  for (const ProbeEntry& p : g_tf.probe) {
    if (p.count == 0) continue;
    if (n >= capacity) break;
    if (sites) sites[n] = p.site;
    if (counts) counts[n] = p.count;
    if (max_sz) max_sz[n] = p.max_sz;
    ++n;
  }
  return n;
}
