// What the game's 4:3 culling tests compute on a widened frame: the site list lookups, the rescue tables and the
// value helpers that move each test to the wider edges.
#include "gpu/widescreen/ws_sites.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "gpu/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen_handover.h"

namespace {

// The interpreter asks whether an instruction is a listed site and then has the test computed with
// wider edges. Plain lists match by address alone; the rescue tables also compare the instruction
// word and return the index of the matching record. The value helpers take the added width per
// side from extra() and mostly hand back the console's own result when it is 0, so a site can stay
// hooked on a 4:3 frame. Most arithmetic is done in wider types and saturated to 32 bits. Worked
// numbers below assume 53 extra pixels per side.
constexpr uint32_t kPhysical = 0x1FFFFFFFu;

struct NclipSite {
  uint32_t address, expected;
  uint8_t use_prev;
};
std::vector<NclipSite> g_nclip;
uint64_t g_nclip_rescues = 0;

struct AngleStats {
  uint64_t calls, pass;
  uint32_t max_in, max_out;
};
AngleStats g_angle{};

int in_list(const std::vector<uint32_t>& list, uint32_t address) {
  // The list must be sorted and physical, as store_site_list leaves it.
  const uint32_t a = address & kPhysical;
  const auto it = std::lower_bound(list.begin(), list.end(), a);
  return it != list.end() && *it == a ? 1 : 0;
}

// Index of the rescue-table record for this address and word, or -1.
int find_record(const std::vector<uint32_t>& addresses, const std::vector<uint32_t>& expected, uint32_t pc,
                uint32_t insn) {
  const uint32_t a = pc & kPhysical;
  for (size_t i = 0; i < addresses.size(); ++i) {
    // The word has to match too, so a site is not applied when other code occupies its address.
    // The first match wins, and its index is valid in the parallel vectors, which have the same
    // length.
    if (addresses[i] == a && expected[i] == insn) return static_cast<int>(i);
  }
  return -1;
}

int32_t extra() {
  // A negative margin counts as none, so the helpers need only one test for an unwidened frame.
  const int32_t e = ws_extra_per_side();
  return e > 0 ? e : 0;
}

// The immediate is sign-extended as the CPU does it: 0xFFC0 becomes -64.
int32_t simm(uint32_t insn) { return static_cast<int16_t>(insn & 0xFFFFu); }

// Products of a 32-bit value and a widened factor can pass 64 bits with an extreme margin override.
using Wide = __int128;
int32_t saturate(Wide v) {
  return static_cast<int32_t>(std::clamp<Wide>(v, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max()));
}

// v / d rounded half away from zero (d > 0).
Wide div_nearest(Wide v, Wide d) { return v >= 0 ? (v + d / 2) / d : -((d / 2 - v) / d); }

bool is_screen_imm(const std::vector<uint32_t>& imms, uint32_t insn) {
  // The field is compared without sign extension, so a width of 320 matches the immediate 0x0140.
  const uint32_t imm = insn & 0xFFFFu;
  return std::find(imms.begin(), imms.end(), imm) != imms.end();
}

bool is_slti_or_sltiu(uint32_t insn) { return (insn >> 26) == 0x0A || (insn >> 26) == 0x0B; }

}  // namespace

bool ws_site_lists_present = false;

int compare_u32(const void* a, const void* b) {
  const uint32_t x = *static_cast<const uint32_t*>(a), y = *static_cast<const uint32_t*>(b);
  // Comparing instead of subtracting matters: the difference of two unsigned 32-bit values does
  // not fit the int that qsort expects.
  return x < y ? -1 : (x > y ? 1 : 0);
}

int ws_is_bias_site(uint32_t a) { return in_list(ws_handover().bias, a); }
int ws_is_slti_site(uint32_t a) { return in_list(ws_handover().slti, a); }
int ws_is_range_site(uint32_t a) { return in_list(ws_handover().range, a); }
int ws_is_bias_lower_site(uint32_t a) {
  const std::vector<uint32_t>& l = ws_handover().bias_lower;
  return std::find(l.begin(), l.end(), a & kPhysical) != l.end() ? 1 : 0;
}
int ws_is_slti_lower_site(uint32_t a) { return in_list(ws_handover().slti_lower, a); }
int ws_is_negsub_site(uint32_t a) { return in_list(ws_handover().negsub, a); }
int ws_is_vxrange_site(uint32_t a) { return in_list(ws_handover().vxrange, a); }
int ws_is_depth_site(uint32_t a) { return in_list(ws_handover().depth, a); }
int ws_is_plane_nx_site(uint32_t a) { return in_list(ws_handover().plane_nx, a); }
int ws_is_xclip_load_site(uint32_t a) { return in_list(ws_handover().xclip_load, a); }
int ws_is_bltz_site(uint32_t a) { return in_list(ws_handover().bltz, a); }
int ws_is_bgez_site(uint32_t a) { return in_list(ws_handover().bgez, a); }
int ws_is_branch_keep_site(uint32_t a) { return in_list(ws_handover().branch_keep, a); }
int ws_is_clip_edge_x_load_site(uint32_t a) { return in_list(ws_handover().clip_edge_x_load, a); }
uint32_t ws_clip_edge_width() { return ws_handover().clip_edge_width; }

int ws_is_masked_reject_site(uint32_t pc, uint32_t insn) {
  return find_record(ws_handover().masked_addresses, ws_handover().masked_expected, pc, insn) >= 0 ? 1 : 0;
}
int ws_is_keep_site(uint32_t pc, uint32_t insn) {
  return find_record(ws_handover().keep_addresses, ws_handover().keep_expected, pc, insn) >= 0 ? 1 : 0;
}
int ws_is_scale_site(uint32_t pc, uint32_t insn) {
  return find_record(ws_handover().scale_addresses, ws_handover().scale_expected, pc, insn) >= 0 ? 1 : 0;
}
int ws_is_angle_site(uint32_t pc, uint32_t insn) {
  return find_record(ws_handover().angle_addresses, ws_handover().angle_expected, pc, insn) >= 0 ? 1 : 0;
}

int ws_masked_reject_eval(uint32_t pc, uint32_t insn, uint32_t rs_value, int taken) {
  const WsHandover& ws = ws_handover();
  const int i = find_record(ws.masked_addresses, ws.masked_expected, pc, insn);
  if (i < 0) return taken;
  // The mask applies only on a widened frame. There a value of 5 with mask 4 gives 1 and with mask
  // 2 gives 0; otherwise the outcome is simply whether the value is nonzero. The incoming decision
  // is used only if no record matches.
  return ws_mask_when_wide(static_cast<int32_t>(rs_value), static_cast<int32_t>(ws.masked_masks[i]));
}

// The return value says whether the site was handled and out receives the result, so out is
// untouched when 0 comes back. On an unwidened frame the computed value passes through.
int ws_keep_site_eval(uint32_t pc, uint32_t insn, int32_t computed, int32_t* out) {
  const WsHandover& ws = ws_handover();
  const int i = find_record(ws.keep_addresses, ws.keep_expected, pc, insn);
  if (i < 0) return 0;
  if (out != nullptr) *out = ws_keep_when_wide(computed, static_cast<int32_t>(ws.keep_results[i]));
  return 1;
}

int ws_scale_site_eval(uint32_t pc, uint32_t insn, int32_t rs_value, int32_t rt_value, int32_t* out) {
  const WsHandover& ws = ws_handover();
  const int i = find_record(ws.scale_addresses, ws.scale_expected, pc, insn);
  if (i < 0) return 0;
  const int32_t h = static_cast<int32_t>(ws.scale_half_extents[i]);
  // Only one side of the comparison is widened; scaling both would leave the outcome nearly
  // unchanged.
  if (ws.scale_operands[i] == 0) rs_value = ws_scale_by_half_extent(rs_value, h);
  else rt_value = ws_scale_by_half_extent(rt_value, h);
  // Function code 0x2A is SLT, which compares signed. Any other word in the table is compared
  // unsigned, as SLTU does.
  const bool slt = (insn & 0x3Fu) == 0x2Au;
  const bool less = slt ? rs_value < rt_value : static_cast<uint32_t>(rs_value) < static_cast<uint32_t>(rt_value);
  if (out != nullptr) *out = less ? 1 : 0;
  return 1;
}

int ws_angle_site_eval(uint32_t pc, uint32_t insn, int32_t* out) {
  const WsHandover& ws = ws_handover();
  if (find_record(ws.angle_addresses, ws.angle_expected, pc, insn) < 0) return 0;
  // The angle comes from the instruction's own immediate, so no register value is needed. Each
  // handled site also counts in the angle statistics.
  const int32_t v = ws_cull_angle_value(simm(insn));
  if (out != nullptr) *out = v;
  return 1;
}

int ws_is_signed_x_bound(uint32_t pc, uint32_t insn) {
  const WsHandover& ws = ws_handover();
  return find_record(ws.signed_x_addresses, ws.signed_x_expected, pc, insn) >= 0 ? 1 : 0;
}

void ws_set_nclip_branch_sites(const uint32_t* addresses, const uint32_t* expected, int32_t count) {
  // Bad input aborts before the old table is cleared. Null arrays are accepted only with a count
  // of 0.
  if (count < 0 || count > 256 || (count > 0 && (addresses == nullptr || expected == nullptr))) std::abort();
  g_nclip.clear();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t w = expected[i], op = w >> 26, rt = (w >> 16) & 31u;
    // Accepted words are BLTZ and BGEZ (opcode 1 with rt 0 or 1) and BLEZ and BGTZ (opcodes 6 and
    // 7 with rt 0), which all compare one register with zero.
    const bool regimm = op == 0x01 && rt <= 1;
    const bool blez_bgtz = (op == 0x06 || op == 0x07) && rt == 0;
    if (!regimm && !blez_bgtz) std::abort();
    g_nclip.push_back({addresses[i] & kPhysical, w, 0});
  }
  g_nclip_rescues = 0;
  if (!g_nclip.empty()) ws_site_lists_present = true;
}

// The site must already be registered with the same word, or the program aborts. Setting the table
// again clears this mark, so the call has to be repeated after it.
void ws_nclip_site_use_prev(uint32_t address, uint32_t insn) {
  for (NclipSite& s : g_nclip) {
    if (s.address == (address & kPhysical) && s.expected == insn) {
      s.use_prev = 1;
      return;
    }
  }
  std::abort();
}

int ws_nclip_branch_eval(uint32_t pc, uint32_t insn, int32_t, int taken) {
  if (g_nclip.empty() || ws_extra_per_side() <= 0 || !ws_precise_nclip_active()) return taken;
  // The GTE keeps no precise NCLIP values by MAC0 in this build: the console's decision stands.
  (void)pc;
  (void)insn;
  return taken;
}

uint64_t ws_nclip_rescue_count() { return g_nclip_rescues; }

void ws_cull_angle_stats(uint64_t* calls, uint64_t* pass, uint32_t* max_in, uint32_t* max_out) {
  if (calls) *calls = g_angle.calls;
  if (pass) *pass = g_angle.pass;
  if (max_in) *max_in = g_angle.max_in;
  if (max_out) *max_out = g_angle.max_out;
}
void ws_cull_angle_stats_clear() { g_angle = AngleStats{}; }

// Scales by the display aspect relative to 4:3, rounding to nearest: at 16:9, 100 becomes 4800 /
// 36 = 133 and -100 becomes -133.
int32_t ws_stretch_x(int32_t a) {
  if (extra() <= 0 || ws_engine.aspect_den <= 0) return a;
  const Wide v = static_cast<Wide>(a) * 3 * ws_engine.aspect_num;
  return saturate(div_nearest(v, 4 * static_cast<Wide>(ws_engine.aspect_den)));
}

// Works in the opposite direction to ws_stretch_x: at 16:9, 133 becomes 4788 / 48 = 100 after
// rounding. An active local viewport uses its own width against its widened width instead, so with
// 160 and 426 a value of 426 becomes 160.
int32_t ws_stretch_x_viewport(int32_t a) {
  if (extra() <= 0 || ws_engine.aspect_num <= 0) return a;
  int32_t width = 0, wide = 0;
  if (ws_local_view_setting().on && ws_local_viewport(nullptr, &width, &wide, nullptr) && wide > 0) {
    return saturate(div_nearest(static_cast<Wide>(a) * width, wide));
  }
  const Wide v = static_cast<Wide>(a) * 4 * ws_engine.aspect_den;
  return saturate(div_nearest(v, 3 * static_cast<Wide>(ws_engine.aspect_num)));
}

int32_t ws_scale_to_wide(int32_t a) {
  const int32_t e = extra();
  if (e <= 0) return a;
  // The factor is that of a 320-pixel screen, here 426 / 320, so 160 becomes 213. The division
  // truncates toward zero.
  return saturate(static_cast<Wide>(a) * (320 + 2 * static_cast<Wide>(e)) / 320);
}

// The value moves away from the centre by the margin: 10 becomes 63 and -10 becomes -63. Zero
// belongs to neither side and stays.
int32_t ws_widen_signed_x(int32_t a) {
  const int64_t e = extra();
  if (a < 0) return saturate(a - e);
  if (a > 0) return saturate(a + e);
  return 0;
}

// The largest signed value makes a signed upper limit practically unreachable on a widened frame.
int32_t ws_unbounded_when_wide(int32_t a) { return extra() > 0 ? 0x7FFFFFFF : a; }
int32_t ws_keep_when_wide(int32_t value, int32_t flag) { return extra() > 0 ? (flag != 0 ? 1 : 0) : value; }
int32_t ws_mask_when_wide(int32_t value, int32_t mask) {
  return extra() > 0 ? ((value & mask) != 0 ? 1 : 0) : (value != 0 ? 1 : 0);
}

int32_t ws_scale_by_half_extent(int32_t value, int32_t h) {
  const int32_t e = extra();
  // A half extent of 0 or less leaves the value alone, which also keeps the division below from
  // dividing by zero. With h = 160, a value of 100 becomes 100 * 213 / 160 = 133.
  if (e <= 0 || h <= 0) return value;
  return saturate(static_cast<Wide>(value) * (h + static_cast<Wide>(e)) / h);
}

int32_t ws_cull_angle_value(int32_t a) {
  ++g_angle.calls;
  // The maximum is kept unsigned, so a negative angle shows up as a very large number.
  g_angle.max_in = std::max(g_angle.max_in, static_cast<uint32_t>(a));
  const int32_t e = extra();
  if (e <= 0) {
    ++g_angle.pass;
    return a;
  }
  // The tangent is scaled and not the angle itself: 512, an eighth of the 4096-unit turn, becomes
  // 604. Calls that return early above do not touch max_out.
  const int32_t r = ws_widen_angle(a, e);
  g_angle.max_out = std::max(g_angle.max_out, static_cast<uint32_t>(r));
  return r;
}

// The left edge lies at -53 instead of 0, so -53 still passes and -54 does not. The next helper is
// the exact opposite test. Both compare in 64 bits.
int32_t ws_x_not_left_of_wide(int32_t a) { return static_cast<int64_t>(a) >= -static_cast<int64_t>(extra()); }
int32_t ws_x_beyond_wide_left(int32_t a) { return static_cast<int64_t>(a) < -static_cast<int64_t>(extra()); }
int32_t ws_x_left_of_wide_right(int32_t a, int32_t b) { return a < static_cast<int64_t>(b) + extra(); }
// The bound is the immediate of the instruction, moved left by the margin.
int32_t ws_x_left_of_wide_left(int32_t a, uint32_t insn) { return a < static_cast<int64_t>(simm(insn)) - extra(); }

// The comparisons are made in the guest's unsigned 32-bit arithmetic, as the instruction would.
int32_t ws_x_in_wide_span(int32_t a, int32_t imm) {
  // Adding the margin first lets one unsigned comparison cover both edges. With an immediate of
  // 320, x + 53 must be below 426, which accepts -53 to 372; -54 wraps to 0xFFFFFFFF and fails.
  // Only the low half of a is read, sign-extended.
  const uint32_t e = static_cast<uint32_t>(extra());
  const uint32_t lhs = static_cast<uint32_t>(static_cast<int16_t>(a & 0xFFFF)) + e;
  return lhs < static_cast<uint32_t>(imm) + 2u * e ? 1 : 0;
}

int32_t ws_x16_in_wide_span(int32_t a, uint32_t insn) {
  const uint32_t e = static_cast<uint32_t>(extra());
  // The sum wraps at 16 bits here, so a zero-extended negative coordinate works as well: 0xFFCB
  // (-53) becomes 0 and is inside, while 0xFFCA becomes 0xFFFF and fails against 426.
  const uint32_t lhs = (static_cast<uint32_t>(a) + e) & 0xFFFFu;
  return lhs < static_cast<uint32_t>(simm(insn)) + 2u * e ? 1 : 0;
}

int32_t ws_widen_clip_edge(int32_t value, int32_t width) {
  const int32_t e = extra();
  if (e <= 0) return value;
  // Only the exact screen edges move: 0 becomes -53 and a width of 320 becomes 373. Any other
  // edge, such as that of a smaller window, stays where the game put it.
  if (value == 0) return -e;
  if (value == width) return saturate(static_cast<int64_t>(width) + e);
  return value;
}

int32_t ws_widen_x_hi16(int32_t a) {
  const int64_t x = static_cast<int16_t>(a & 0xFFFF);
  const int64_t e = extra();
  const int64_t w = x < 0 ? x - e : (x > 0 ? x + e : 0);
  // The coordinate is read from the low half but returned in the high half with the low half
  // cleared: -1 becomes -54 and leaves as 0xFFCA0000. The result is cut to 16 bits, not saturated.
  return static_cast<int32_t>((static_cast<uint32_t>(w) & 0xFFFFu) << 16);
}
// The coordinate sits in the high half, so the margin is scaled by 65536 to match.
int32_t ws_x_hi16_left_of_wide(int32_t a) { return static_cast<int64_t>(a) < -static_cast<int64_t>(extra()) * 65536; }

int ws_is_screen_w_imm(uint32_t value) {
  const std::vector<uint32_t>& w = ws_handover().screen_w_imms;
  return std::find(w.begin(), w.end(), value) != w.end() ? 1 : 0;
}

int ws_auto_screen_x() { return ws_handover().auto_screen_x; }

int ws_code_uses_screen_imms(const uint32_t* words, uint32_t count) {
  if (words == nullptr) return 0;
  const WsHandover& ws = ws_handover();
  bool w = false, h = false;
  // The code must compare with both a listed width and a listed height; either one alone does not
  // qualify. The scan ends as soon as both are found.
  for (uint32_t i = 0; i < count && !(w && h); ++i) {
    if (!is_slti_or_sltiu(words[i])) continue;
    w = w || is_screen_imm(ws.screen_w_imms, words[i]);
    h = h || is_screen_imm(ws.screen_h_imms, words[i]);
  }
  return w && h ? 1 : 0;
}

// Recognises a left-edge test at word n that is paired with a comparison against a screen width.
// Either that comparison directly follows the BLTZ, or the BLTZ tests a sum s + t and the
// difference s - t is compared with the width soon after.
int ws_code_screen_x_store(const uint32_t* words, uint32_t count, uint32_t n) {
  if (words == nullptr || n >= count) return 0;
  const std::vector<uint32_t>& imms = ws_handover().screen_w_imms;
  const uint32_t b = words[n];
  if ((b >> 26) != 0x01 || ((b >> 16) & 31u) != 0) return 0;  // BLTZ
  // The bounds check is part of the test, so callers may ask about words past the end of the
  // block.
  auto width_test = [&](uint32_t i) { return i < count && is_slti_or_sltiu(words[i]) && is_screen_imm(imms, words[i]); };
  if (width_test(n + 1)) return 1;
  if (n == 0) return 0;
  const uint32_t add = words[n - 1];
  const uint32_t reg = (b >> 21) & 31u;
  if ((add >> 26) != 0 || (add & 0x3Fu) != 0x21u || ((add >> 11) & 31u) != reg) return 0;  // ADDU into the BLTZ's
  const uint32_t s = (add >> 21) & 31u, t = (add >> 16) & 31u;
  for (uint32_t i = n + 1; i <= n + 4 && i < count; ++i) {
    const uint32_t w = words[i];
    // The SUBU must take the same two registers in the same order: s + t below zero lies off the
    // left, and s - t at or past the width lies off the right. A subtraction t - s is not
    // accepted.
    if ((w >> 26) != 0 || (w & 0x3Fu) != 0x23u || ((w >> 21) & 31u) != s || ((w >> 16) & 31u) != t) continue;
    // The width comparison may follow the SUBU directly or after one other instruction.
    if (width_test(i + 1) || width_test(i + 2)) return 1;
  }
  return 0;
}
