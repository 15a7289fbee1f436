// NCLIP with precise positions: the back-face sign corrected from the unrounded screen positions, the records
// the GPU's branch re-evaluation and native overlay code read back, and the statistics of the debug port.
#include <cstring>

#include "core/native_overlay.h"
#include "gte/frame_widening.h"
#include "gte/gte.h"
#include "gte/gte_screen_caches.h"
#include "gte/gte_work.h"
#include "gte/pgxp.h"

namespace {

// Result of one NCLIP. mac0 is the value the command produced and serves as the key by which later
// readers find the record; sign comes from the unrounded positions and may differ from the sign of
// mac0.
struct NclipRecord {
  bool valid;
  int32_t mac0;
  int sign;
  bool trusted;
  uint32_t generation;
};

struct NclipState {
  NclipRecord latest{}, previous{};
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  GteNclipRow func[256]{}, site[256]{};
  uint32_t func_overflow = 0, site_overflow = 0;
  bool exact = true;
};
NclipState n;

int sign_of(int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool quiet() { return gte_side_effects_suspended() || gte_precision_frozen(); }

// The table row of key: probes pairs of slots from a hashed start; null (overflow counted) when full.
GteNclipRow* row_for(GteNclipRow* table, uint32_t* overflow, uint32_t key) {
  // The top eight bits of the product give the start, and the probe steps by one with wrap-around:
  // a start of 0xFE visits 0xFE, 0xFF, 0x00 and so on. Rows are not removed singly, so the first
  // free slot ends the search.
  const uint32_t start = (key * 0x9E3779B1u) >> 24;
  for (uint32_t i = 0; i < 256; ++i) {
    GteNclipRow& r = table[(start + i) & 0xFF];
    if (r.key == key) return &r;
    if (r.key == 0) {
      r.key = key;
      return &r;
    }
  }
  ++*overflow;
  return nullptr;
}

int copy_rows(const GteNclipRow* table, GteNclipRow* items, int capacity) {
  int count = 0;
  for (int i = 0; i < 256 && count < capacity; ++i)
    if (table[i].key != 0) items[count++] = table[i];
  return count;
}

}  // namespace

void gte_nclip_forget_records() { n.latest.valid = n.previous.valid = false; }

// Works in two stages. The first may replace MAC0 itself when the precise area has the opposite
// sign; the second leaves MAC0 alone and records the precise sign beside it for later readers.
int64_t gte_nclip_precise_step(const uint32_t* data, const uint32_t* ctrl, int64_t mac0) {
  const uint32_t sxy[3] = {data[GTE_SXY0], data[GTE_SXY0 + 1], data[GTE_SXY2]};
  int64_t p = 0;
  if (gte_geometry_correction_enabled() && !quiet() && !overlay_shadow_active() &&
      pgxp_nclip_precise(sxy[0], sxy[1], sxy[2], &p) && p != 0 && sign_of(p) != sign_of(mac0)) {
    if (pgxp_culling()) {
      // Rounds away 32 fraction bits and keeps the result between 1 and 0x7FFFFFFF, so a tiny area
      // does not lose its sign. For p = -0x180000000 the magnitude is 2 and MAC0 becomes -2; for p
      // = 5 it would be 0 and is raised to 1.
      const uint64_t mag = (static_cast<uint64_t>(p < 0 ? -p : p) + (uint64_t{1} << 31)) >> 32;
      const int64_t m = mag < 1 ? 1 : mag > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int64_t>(mag);
      mac0 = sign_of(p) * m;
    }
    pgxp_count_nclip(1, pgxp_culling() ? 1 : 0);
  }
  n.previous = n.latest;
  if (quiet()) n.previous.valid = false;
  // The new record starts invalid, so each early return below leaves one that readers reject.
  n.latest = NclipRecord{false, static_cast<int32_t>(mac0), 0, false, 0};
  if (!gte_precise_nclip_active() || quiet()) return mac0;
  int32_t x[3], y[3];
  for (uint32_t i = 0; i < 3; ++i) {
    if (!pgxp_sxy_lookup(i, sxy[i], true, &x[i], &y[i])) {
      ++n.fallbacks;
      return mac0;
    }
  }
  ++n.hits;
  // Twice the signed area in the winding sense of NCLIP: the points (0,0), (1,0), (0,1) give +1.
  const int64_t w = (int64_t{y[2]} - y[0]) * (int64_t{x[1]} - x[0]) + (int64_t{x[0]} - x[2]) * (int64_t{y[1]} - y[0]);
  n.latest.sign = sign_of(w);
  n.latest.valid = true;
  n.latest.generation = gte_geometry_generation();
  const uint32_t he = gte_effective_h(ctrl[GTE_H]);
  bool ok = true, clamped_any = false, edge = false;
  for (int i = 0; i < 3; ++i) {
    const int32_t sx = static_cast<int16_t>(sxy[i]), sy = static_cast<int16_t>(sxy[i] >> 16);
    const uint32_t sz = data[GTE_SZ0 + 1 + i] & 0xFFFF;
    // 0x4000000 is 1024.0 in 16.16, the first X beyond the screen limit of 1023.
    const bool clamped = (sx == 1023 && x[i] >= 0x4000000) || (sx == -1024 && x[i] < -0x4000000);
    const int32_t xi = x[i] >> 16;
    ok = ok && sz != 0 && sz >= he / 2 && (y[i] >> 16) == sy && xi >= -4095 && xi <= 4095 && (clamped || xi == sx);
    clamped_any = clamped_any || clamped;
    edge = edge || sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
  }
  // Trust needs consistent vertices and at least one X that the screen limit cut off, the case in
  // which the rounded triangle has lost its shape.
  n.latest.trusted = ok && clamped_any;
  // A MAC0 of 0 against a nonzero precise area counts as a disagreement; a nonzero MAC0 against a
  // precise 0 does not.
  const bool disagree = (mac0 >= 0 && w < 0) || (mac0 <= 0 && w > 0);
  if (disagree) ++n.disagreements;
  const uint32_t pc = pgxp_bound_pc();
  // Key 0 marks a free row, so a program counter of 0 is filed under 1.
  if (GteNclipRow* r = row_for(n.func, &n.func_overflow, pc == 0 ? 1 : pc)) {
    ++r->calls;
    if (disagree) ++r->a;
    if (edge) ++r->b;
    r->last_frame = static_cast<uint32_t>(pgxp_bound_frame());
  }
  return mac0;
}

void gte_set_nclip_exact(bool on) { n.exact = on; }
bool gte_nclip_exact() { return n.exact; }

namespace {
// Answers only for the very MAC0 the record was made with and within the same geometry generation,
// since the caller identifies the triangle by nothing else.
int record_sign(const NclipRecord& r, int32_t mac0, int* sign) {
  if (!r.valid || !r.trusted || r.mac0 != mac0 || r.generation != gte_geometry_generation() || quiet()) return 0;
  if (sign) *sign = r.sign;
  return 1;
}
}  // namespace

int gte_nclip_precise_sign(int32_t mac0, int* sign) { return record_sign(n.latest, mac0, sign); }
int gte_nclip_precise_sign_prev(int32_t mac0, int* sign) { return record_sign(n.previous, mac0, sign); }

// Returns the precise sign when the newest record matches mac0, otherwise the plain sign. In the
// site table, a counts changed signs and b counts calls without a match.
int gte_nclip_sign_hook(int32_t mac0, uint32_t site) {
  const bool matched = n.exact && n.latest.valid && n.latest.mac0 == mac0;
  const int sign = matched ? n.latest.sign : sign_of(mac0);
  if (!quiet()) {
    if (GteNclipRow* r = row_for(n.site, &n.site_overflow, site)) {
      ++r->calls;
      if (!matched) ++r->b;
      else if (sign != sign_of(mac0)) ++r->a;
      r->last_frame = static_cast<uint32_t>(pgxp_bound_frame());
    }
  }
  return sign;
}

void gte_nclip_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
  if (hits) *hits = n.hits;
  if (fallbacks) *fallbacks = n.fallbacks;
  if (disagreements) *disagreements = n.disagreements;
}

int gte_nclip_func_table(GteNclipRow* items, int capacity) { return copy_rows(n.func, items, capacity); }
int gte_nclip_site_table(GteNclipRow* items, int capacity) { return copy_rows(n.site, items, capacity); }

void gte_nclip_stats_reset() {
  std::memset(n.func, 0, sizeof n.func);
  std::memset(n.site, 0, sizeof n.site);
  n.func_overflow = n.site_overflow = 0;
}
