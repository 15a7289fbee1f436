// The widescreen engine's culling sites as interpreted code meets them: at a listed instruction the comparison,
// branch or load uses the widened screen edges while the frame is widened, and the console's result otherwise.
#include "core/interp_widescreen.h"

#include <algorithm>

#include "core/bus.h"
#include "core/code_validity.h"
#include "core/interpreter.h"
#include "gpu/widescreen.h"

namespace {

// The screen-code verdicts of one instruction address, valid while address, code generation and word match.
struct ScreenVerdict {
  uint32_t address, generation, word;
  uint8_t result;
};
constexpr uint32_t kVerdicts = 8192;
ScreenVerdict g_imms_cache[kVerdicts];
ScreenVerdict g_store_cache[kVerdicts];
// Counts the cache misses, that is, how often a window was really analysed. Clearing the caches
// does not reset it.
uint64_t g_window_reads = 0;

constexpr uint32_t kWindowBytes = 512;

using Window = InterpWindow;
// 128 words before the instruction, the instruction itself and 128 after it make the limit of 257.
Window window_of(uint32_t p) { return interp_code_window(p, kWindowBytes, 257); }
uint32_t window_generation(const Window& w) { return interp_window_generation(w); }

// Returns the test's answer for the code around pc, running it only when the slot holds no
// matching entry. Addresses outside RAM answer false and are not cached.
template <typename Test>
bool cached(ScreenVerdict* cache, uint32_t pc, uint32_t insn, Test test) {
  const uint32_t p = pc & 0x1FFFFFFCu;
  if (p >= bus_ram_size()) return false;
  const Window w = window_of(p);
  // Instructions 32 KB apart fall into the same slot, so the address is compared as well as the
  // generation and the word.
  ScreenVerdict& e = cache[(p & 0x7FFCu) / 4];
  const uint32_t gen = window_generation(w);
  if (e.address == p && e.generation == gen && e.word == insn) return e.result != 0;
  ++g_window_reads;
  const uint32_t* words = reinterpret_cast<const uint32_t*>(bus_ram_base() + w.lo);
  const bool r = test(words, w.count, w.index);
  // Marking the window decoded makes a later store into it move the generation.
  code_decoded_mark(w.lo, w.count);
  // The generation is read again after the marking, so the entry holds the value that the next
  // lookup will compare.
  e = ScreenVerdict{p, window_generation(w), insn, static_cast<uint8_t>(r ? 1 : 0)};
  return r;
}

int32_t sx(uint32_t v) { return static_cast<int32_t>(v); }
int32_t simm16(uint32_t insn) { return static_cast<int16_t>(insn & 0xFFFFu); }

bool auto_screen_slti(uint32_t pc, uint32_t insn) {
  // The immediate is checked first, so the window lookup is made only for plausible screen widths.
  return ws_auto_screen_x() && ws_is_screen_w_imm(insn & 0xFFFFu) && interp_screen_imms_cached(pc, insn);
}

}  // namespace

// The guest RAM around the physical address p, clipped to RAM.
InterpWindow interp_code_window(uint32_t p, uint32_t after, uint32_t max_words) {
  const uint32_t size = bus_ram_size();
  // Near the start of RAM the window begins at 0 and the instruction's index shrinks with it: p =
  // 0x100 gives index 64 instead of 128.
  const uint32_t lo = p > kWindowBytes ? p - kWindowBytes : 0;
  const uint32_t hi = std::min(p + after, size);
  // The extra word is added only when the window stops short of RAM's end. For p = 0x10000 and 512
  // bytes after it, the window runs from 0xFE00 to 0x10200, which is 256 words plus one.
  const uint32_t count = hi > lo ? std::min<uint32_t>((hi - lo) / 4 + (hi < size ? 1 : 0), max_words) : 0;
  return {lo, std::min(count, (size - lo) / 4), (p - lo) / 4};
}

// The guest code's own counter and the decode generations of the pages the window covers, which grow with any
// store into words marked decoded.
uint32_t interp_window_generation(const InterpWindow& w) {
  uint32_t g = static_cast<uint32_t>(code_dirty_generation);
  // An empty window still counts the page of its start, since subtracting one from a zero count
  // would wrap.
  const uint32_t first = w.lo >> 12, last = (w.lo + 4 * (w.count ? w.count - 1 : 0)) >> 12;
  // The odd multiplier makes one step of a page's count a large step of the sum, unlike a step of
  // the guest counter. The sum wraps at 32 bits, and only equality matters. The page limit of 2048
  // covers 8 MB.
  for (uint32_t page = first; page <= last && page < 2048; ++page) g += code_decode_generation[page] * 0x9E3779B1u;
  return g;
}

bool interp_screen_imms_cached(uint32_t pc, uint32_t insn) {
  return cached(g_imms_cache, pc, insn,
                [](const uint32_t* w, uint32_t n, uint32_t) { return ws_code_uses_screen_imms(w, n) != 0; });
}

bool interp_screen_store_cached(uint32_t pc, uint32_t insn) {
  return cached(g_store_cache, pc, insn, [](const uint32_t* w, uint32_t n, uint32_t i) {
    return ws_code_uses_screen_imms(w, n) != 0 && ws_code_screen_x_store(w, n, i) != 0;
  });
}

uint64_t interp_screen_window_reads() { return g_window_reads; }

// Empties the backdrop verdicts as well, so one call drops all the verdicts on interpreted code.
void interp_screen_caches_clear() {
  std::fill_n(g_imms_cache, kVerdicts, ScreenVerdict{});
  std::fill_n(g_store_cache, kVerdicts, ScreenVerdict{});
  interp_backdrop_cache_clear();
}

uint32_t interp_clip_edge_load(uint32_t address, uint32_t value) {
  if (!ws_is_clip_edge_x_load_site(address)) return value;
  return static_cast<uint32_t>(ws_widen_clip_edge(sx(value), static_cast<int32_t>(ws_clip_edge_width())));
}

// Tells from the address and word alone, without register values, whether a widescreen evaluator
// may act on an instruction. True is only a "maybe": the automatic tests here skip the window
// analysis that the evaluators make. A kind of site added to an evaluator must be listed here too.
bool interp_ws_site(uint32_t pc, uint32_t insn) {
  if (!ws_sites_configured()) return false;
  const uint32_t op = insn >> 26;
  // ADDI, ADDIU, ADDU and OR are the forms in which the backdrop analysis accepts an offset.
  const bool adds = op == 0x08 || op == 0x09 || (op == 0 && ((insn & 0x3Fu) == 0x21 || (insn & 0x3Fu) == 0x25));
  if (adds && ws_auto_backdrop_configured() && interp_backdrop_verdict(pc, insn).kind != 0) return true;
  switch (op) {
    case 0x00: {
      const uint32_t f = insn & 0x3Fu;
      if (f == 0x22 || f == 0x23) return ws_is_negsub_site(pc);
      // No registers are at hand, so the evaluator is given null and a dummy result, and only its
      // answer is used.
      if (f == 0x2A && ws_aspect_cone_site_eval(nullptr, pc, insn, 0, nullptr)) return true;
      if (f == 0x2A || f == 0x2B) return ws_is_scale_site(pc, insn) || ws_is_keep_site(pc, insn);
      return false;
    }
    case 0x01: case 0x04: case 0x05: case 0x06: case 0x07:
      return ws_is_bltz_site(pc) || ws_is_bgez_site(pc) || ws_is_branch_keep_site(pc) ||
             ws_is_masked_reject_site(pc, insn) || (op == 0x01 && ws_auto_screen_x());
    case 0x08: case 0x09:
      return ws_is_angle_site(pc, insn) || ws_is_signed_x_bound(pc, insn) || ws_is_bias_site(pc) ||
             ws_is_bias_lower_site(pc);
    case 0x0A: case 0x0B:
      return (op == 0x0A && ws_aspect_cone_site_eval(nullptr, pc, insn, 0, nullptr)) || ws_is_keep_site(pc, insn) ||
             ws_is_depth_site(pc) || ws_is_slti_site(pc) || ws_is_slti_lower_site(pc) || ws_is_range_site(pc) || ws_is_vxrange_site(pc) ||
             (ws_auto_screen_x() && ws_is_screen_w_imm(insn & 0xFFFFu));
    case 0x0D: case 0x0F: return ws_is_signed_x_bound(pc, insn) != 0;
    case 0x29: return ws_is_backdrop_x_site(pc) != 0;
    case 0x21: case 0x23: case 0x25:
      return (op == 0x23 && ws_is_viewport_width_site(pc)) || ws_is_plane_nx_site(pc) || ws_is_xclip_load_site(pc) ||
             ws_is_clip_edge_x_load_site(pc);
    default: return false;
  }
}

// Returns true when v holds the result to use. On false the instruction keeps its ordinary
// meaning. The order of the tests matters where an address is on several lists, because the first
// match usually returns.
bool interp_ws_imm(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t s, uint32_t* v) {
  if (!ws_sites_configured()) return false;
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31u, rt = (insn >> 16) & 31u;
  const int32_t imm = simm16(insn);
  int32_t out = 0;
  switch (op) {
    case 0x08: case 0x09:  // ADDI, ADDIU
      if (ws_angle_site_eval(pc, insn, &out)) {
        *v = static_cast<uint32_t>(out);
        return true;
      }
      // With r0 as source the ADDIU just loads a constant, so the screen bound itself is widened.
      if (op == 0x09 && rs == 0 && rt != 0 && ws_is_signed_x_bound(pc, insn)) {
        *v = static_cast<uint32_t>(ws_widen_signed_x(imm));
        return true;
      }
      // The margin moves a lower bound down and the other bias up. With s = 100, an immediate of
      // 32 and a margin of 50, the results are 82 here and 182 below.
      if (ws_is_bias_lower_site(pc)) {
        *v = s + static_cast<uint32_t>(imm) - static_cast<uint32_t>(ws_activation_margin());
        return true;
      }
      if (ws_is_bias_site(pc)) {
        *v = s + static_cast<uint32_t>(imm) + static_cast<uint32_t>(ws_activation_margin());
        return true;
      }
      return false;
    case 0x0A: {  // SLTI
      int32_t computed = sx(s) < imm ? 1 : 0;
      bool decided = false;
      // A cone answer is stored but does not end the case. It becomes the input of the keep test,
      // and the depth and edge tests after that may still replace it. If none of them applies, the
      // flag makes the cone's answer stand.
      if (ws_aspect_cone_site_eval(regs, pc, insn, computed, &out)) {
        computed = out;
        decided = true;
        *v = static_cast<uint32_t>(out);
      }
      if (ws_keep_site_eval(pc, insn, computed, &out)) {
        *v = static_cast<uint32_t>(out);
        return true;
      }
      if (ws_is_depth_site(pc)) {
        *v = sx(s) < ws_stretch_x(imm) ? 1 : 0;
        return true;
      }
      if (ws_is_slti_lower_site(pc)) {
        *v = static_cast<uint32_t>(ws_x_left_of_wide_left(sx(s), insn));
        return true;
      }
      if (ws_is_slti_site(pc) || auto_screen_slti(pc, insn)) {
        *v = static_cast<uint32_t>(ws_x_left_of_wide_right(sx(s), imm));
        return true;
      }
      return decided;
    }
    case 0x0B: {  // SLTIU
      // SLTIU sign-extends its immediate and then compares unsigned, so the widening must start
      // from the extended value.
      const uint32_t uimm = static_cast<uint32_t>(imm);
      if (ws_keep_site_eval(pc, insn, s < uimm ? 1 : 0, &out)) {
        *v = static_cast<uint32_t>(out);
        return true;
      }
      if (ws_is_depth_site(pc)) {
        *v = s < static_cast<uint32_t>(ws_stretch_x(imm)) ? 1 : 0;
        return true;
      }
      if (ws_is_vxrange_site(pc)) {
        *v = static_cast<uint32_t>(ws_x16_in_wide_span(sx(s), insn));
        return true;
      }
      if (ws_is_range_site(pc)) {
        *v = s < uimm + 2u * static_cast<uint32_t>(ws_activation_margin()) ? 1 : 0;
        return true;
      }
      if (auto_screen_slti(pc, insn)) {
        *v = static_cast<uint32_t>(ws_x_in_wide_span(sx(s), imm));
        return true;
      }
      return false;
    }
    case 0x0D:  // ORI rt, r0, imm
      // Only the form that loads a constant from r0 is a bound. ORI zero-extends, so the immediate
      // is taken unsigned here, unlike in the ADDIU case.
      if (rs != 0 || rt == 0 || !ws_is_signed_x_bound(pc, insn)) return false;
      *v = static_cast<uint32_t>(ws_widen_signed_x(static_cast<int32_t>(insn & 0xFFFFu)));
      return true;
    case 0x0F:  // LUI
      // The immediate is shifted into the upper half before scaling, so the result may have low
      // bits that a LUI could not produce.
      if (!ws_is_signed_x_bound(pc, insn)) return false;
      *v = static_cast<uint32_t>(ws_scale_to_wide(static_cast<int32_t>((insn & 0xFFFFu) << 16)));
      return true;
    default: return false;
  }
}

bool interp_ws_special(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t s, uint32_t t, uint32_t* v) {
  if (!ws_sites_configured()) return false;
  const uint32_t f = insn & 0x3Fu, rs = (insn >> 21) & 31u;
  int32_t out = 0;
  // A subtraction from r0 negates t, and the extra width goes on before the negation: t = 16 with
  // 53 extra per side gives -69 instead of -16.
  if ((f == 0x22 || f == 0x23) && rs == 0 && ws_is_negsub_site(pc)) {
    *v = 0u - (static_cast<uint32_t>(ws_extra_per_side()) + t);
    return true;
  }
  if (f != 0x2A && f != 0x2B) return false;
  // A scale site decides the comparison alone; the cone and keep tests below are not asked.
  if (ws_scale_site_eval(pc, insn, sx(s), sx(t), &out)) {
    *v = static_cast<uint32_t>(out);
    return true;
  }
  int computed = f == 0x2A ? (sx(s) < sx(t) ? 1 : 0) : (s < t ? 1 : 0);
  bool decided = false;
  // As for SLTI, the cone's answer is fed to the keep test and stands if that test does not apply.
  // The unsigned SLTU skips the cone.
  if (f == 0x2A && ws_aspect_cone_site_eval(regs, pc, insn, computed, &out)) {
    computed = out;
    decided = true;
    *v = static_cast<uint32_t>(out);
  }
  if (ws_keep_site_eval(pc, insn, computed, &out)) {
    *v = static_cast<uint32_t>(out);
    return true;
  }
  return decided;
}

// Returns the final decision, with the console's own passed in as taken. The steps build on each
// other: the edge test may replace the decision, a keep site may cancel it, and the last evaluator
// receives what is left.
bool interp_ws_branch(uint32_t pc, uint32_t insn, uint32_t s, bool taken) {
  if (!ws_sites_configured()) return taken;
  const uint32_t op = insn >> 26, rt = (insn >> 16) & 31u;
  // In opcode 1 the rt field selects the branch, 0 for BLTZ and 1 for BGEZ. Only BLTZ has the
  // automatic test besides its listed sites.
  if (op == 0x01 && rt == 0 && (ws_is_bltz_site(pc) || (ws_auto_screen_x() && interp_screen_store_cached(pc, insn)))) {
    taken = ws_x_beyond_wide_left(sx(s)) != 0;
  } else if (op == 0x01 && rt == 1 && ws_is_bgez_site(pc)) {
    taken = ws_x_not_left_of_wide(sx(s)) != 0;
  }
  // A keep site suppresses the taken branch only while there is extra width, so an unwidened frame
  // behaves as on the console.
  if (taken && ws_is_branch_keep_site(pc) && ws_extra_per_side() > 0) taken = false;
  // BNE goes to the masked reject test, BEQ keeps the decision as it is, and the other branches go
  // to the nclip test.
  if (op == 0x05) return ws_masked_reject_eval(pc, insn, s, taken ? 1 : 0) != 0;
  if (op != 0x04) return ws_nclip_branch_eval(pc, insn, sx(s), taken ? 1 : 0) != 0;
  return taken;
}

uint32_t interp_ws_store16(uint32_t pc, uint32_t value) {
  if (!ws_sites_configured() || !ws_is_backdrop_x_site(pc)) return value;
  // The halfword is sign-extended before mapping, so 0xFFF0 counts as -16, and the result is cut
  // back to the 16 bits being stored.
  return static_cast<uint32_t>(ws_map_screen_x(static_cast<int16_t>(value))) & 0xFFFFu;
}

uint32_t interp_ws_load(uint32_t pc, uint32_t op, uint32_t value) {
  if (!ws_sites_configured()) return value;
  // These three kinds of site apply to LW only, and the first match wins. Other loads, and an LW
  // on none of the lists, go on to the clip edge test, which returns the value unchanged off its
  // own sites.
  if (op == 0x23) {
    if (ws_is_viewport_width_site(pc)) return static_cast<uint32_t>(ws_viewport_width(sx(value)));
    if (ws_is_plane_nx_site(pc)) return static_cast<uint32_t>(ws_stretch_x_viewport(sx(value)));
    if (ws_is_xclip_load_site(pc)) return static_cast<uint32_t>(ws_unbounded_when_wide(sx(value)));
  }
  return interp_clip_edge_load(pc, value);
}
