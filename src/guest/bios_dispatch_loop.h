// The BIOS unit's dispatch loop. It is compiled into the generated unit (its dispatch source includes this
// header with the unit's own tables and image constants), so the loop and the tables it searches always
// come from the same image.
#pragma once

#include <cstdint>

#include "core/guest_exceptions.h"
#include "guest/bios_backend.h"
#include "guest/generated_support.h"

// Constants of the translated image that the loop needs: where the kernel's ROM copy and the shell lie, and
// how their addresses map to lookup keys. A size of 0 means the image has no such part.
struct BiosDispatchLayout {
  const BiosFunctionEntry* table;
  int32_t count;
  uint32_t kernel_rom_key;   // physical ROM address of the kernel's copy
  uint32_t kernel_rom_size;
  uint32_t kernel_ram_key;   // RAM physical address the kernel runs at
  uint32_t shell_ram_key;    // RAM physical address the shell runs at
  uint32_t shell_size;
  uint32_t shell_rom_key;    // physical ROM address of the shell's copy
  uint32_t shell_run_base;   // run address of the shell's first byte (its canonical form)
};

namespace gen {

inline bool in_range(uint32_t v, uint32_t lo, uint32_t size) { return v - lo < size; }

// Steps over the trampoline at 0xA0, 0xB0 or 0xC0 when its words have one of the two recognised forms.
inline bool step_trampoline(CpuContext* ctx, uint32_t a, uint32_t p) {
  const uint32_t w0 = ctx->read32(p), w1 = ctx->read32(p + 4), w2 = ctx->read32(p + 8), w3 = ctx->read32(p + 12);
  constexpr uint32_t kT0 = 1u << 8;
  uint32_t target;
  if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
    target = (w0 << 16) + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w1 & 0xFFFF)));
    const uint32_t masks[4] = {kT0, kT0, kT0 | 1u, 1u};
    for (uint32_t i = 0; i < 4; ++i) {
      gen::icache_fetch(ctx, a | (4 * i));
      gen::insn_step(ctx, masks[i]);
    }
  } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
    target = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w0 & 0xFFFF)));
    const uint32_t masks[3] = {kT0 | 1u, kT0 | 1u, 1u};
    for (uint32_t i = 0; i < 3; ++i) {
      gen::icache_fetch(ctx, a | (4 * i));
      gen::insn_step(ctx, masks[i]);
    }
  } else {
    return false;
  }
  ctx->gpr[8] = target;
  ctx->pc = target;
  return true;
}

inline void bios_dispatch_loop(CpuContext* ctx, uint32_t a, uint32_t expected, const BiosDispatchLayout& L) {
  const int32_t d0 = bios_dispatch_depth;
  bios_dispatch_depth = d0 + 1;
  const uint32_t s0 = ctx->gpr[29];
  const auto scratch = [](uint32_t sp) { return (sp & 0xFFFFFC00u) == 0x1F800000u; };
  for (;;) {
    guest_function_entry_hook(ctx, a);
    ctx->pc = 0;
    const uint32_t p = a & 0x1FFFFFFFu;
    bool handled = false;
    if (mod_fn_entry_hooks_active != 0 && mod_hook_function_entry(ctx, a) != 0) handled = true;
    if (!handled && hle_override_callback != nullptr && hle_override_callback(ctx, p)) {
      ctx->pc = ctx->gpr[31];
      handled = true;
    }
    if (!handled && (p == 0xA0 || p == 0xB0 || p == 0xC0)) handled = step_trampoline(ctx, a, p);
    const bool g = game_entry_reached();
    const bool in_shell = L.shell_size != 0 && in_range(p, L.shell_ram_key, L.shell_size);
    const bool t = in_shell && game_image_contains(a) && text_guard_native_ok(p);
    if (!handled && ((g && in_shell) || t || (game_image_contains(a) && code_interp_required(p)))) {
      handled = dispatch_guest_call(ctx, a, expected);
    }
    if (!handled) {
      const uint32_t m = p < 0x800000u ? bus_ram_mask() : 0x1FFFFFFFu;
      uint32_t k = p & m;
      if (L.kernel_rom_size != 0 && in_range(k, L.kernel_rom_key, L.kernel_rom_size)) {
        k = k - L.kernel_rom_key + L.kernel_ram_key;
      }
      if (L.shell_size != 0 && in_range(k, L.shell_ram_key, L.shell_size)) k = k - L.shell_ram_key + L.shell_rom_key;
      int32_t lo = 0, hi = L.count - 1;
      const BiosFunctionEntry* row = nullptr;
      while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (L.table[mid].key == k) {
          row = &L.table[mid];
          break;
        }
        if (L.table[mid].key > k) {
          hi = mid - 1;
        } else {
          lo = mid + 1;
        }
      }
      const bool kernel_key = L.kernel_rom_size != 0 && in_range(k, L.kernel_ram_key, L.kernel_rom_size);
      if (row != nullptr && kernel_key && !kernel_bless_check(k)) row = nullptr;
      if (row != nullptr) {
        bios_last_static_key = k;
        dbg_trace_guest_call(k);
        uint32_t c = 0;
        bool has_c = true;
        if (kernel_key) {
          c = k;
        } else if (L.shell_size != 0 && in_range(k, L.shell_rom_key, L.shell_size)) {
          c = k - L.shell_rom_key + L.shell_run_base;
        } else if ((k & 0x1FF80000u) == 0x1FC00000u) {
          c = k | 0xA0000000u;
        } else {
          has_c = false;
        }
        if (has_c && (c ^ a) >= 0x20000000u) {
          segment_miss_note(a, c, ctx->gpr[31], ctx->gpr[29], static_cast<uint32_t>(dbg_frame_counter), 1);
        }
        row->fn(ctx);
        ++bios_static_hits;
        // A translated function that jumped to 0 inside a nested dispatch ends the run, not just the call.
        if (ctx->pc == 0 && bail_pending == 0 && d0 != 0) sched_end_at_zero(ctx);
      } else if (!dispatch_guest_call(ctx, a, expected)) {
        fail_fast_unknown_dispatch(ctx, a, k);
      }
    }
    irq_return_to_host(ctx);
    uint32_t n = ctx->pc;
    if (bail_pending != 0) {
      if (expected != 0 && n == expected && ctx->gpr[29] == s0) {
        bail_pending = 0;
        ++bail_resolved_count;
        ctx->pc = 0;
        break;
      }
      if (d0 != 0) {
        bios_dispatch_depth = bios_dispatch_depth - 1;
        return;
      }
      bail_pending = 0;
      ++bail_flattened_count;
      a = n;
      continue;
    }
    if (n == 0 && expected == 0) {
      bios_dispatch_depth = bios_dispatch_depth - 1;
      if (d0 == 0) irq_deliver(ctx);
      return;
    }
    if (n == 0) {
      if (ctx->gpr[29] == s0 && ctx->gpr[31] == expected) break;
      ++bail_first_count;
      bail_pending = 1;
      ctx->pc = ctx->gpr[31];
      if (d0 != 0) {
        bios_dispatch_depth = bios_dispatch_depth - 1;
        return;
      }
      bail_pending = 0;
      ++bail_flattened_count;
      a = ctx->gpr[31];
      continue;
    }
    if (n != expected) {
      a = n;
      continue;
    }
    if (ctx->gpr[29] == s0 || (ctx->gpr[31] == expected && scratch(s0) != scratch(ctx->gpr[29]))) {
      ctx->pc = 0;
      break;
    }
    a = n;
  }
  bios_dispatch_depth = bios_dispatch_depth - 1;
  if (d0 == 0) {
    irq_check(ctx, expected);
    if (ctx->pc == expected) ctx->pc = 0;
  }
}

}  // namespace gen
