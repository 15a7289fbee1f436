#include "app/startup/startup_cpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/netplay/netplay_library.h"
#include "app/paths.h"
#include "app/startup/startup_state.h"
#include "core/bios_hle.h"
#include "core/bios_image.h"
#include "core/cpu_context.h"
#include "core/guest_threads.h"
#include "core/trace_rings.h"
#include "diag/trace_arming.h"
#include "guest/bios_backend_registry.h"
#include "platform/env_switch.h"
#include "savestate/rollback_check.h"
#include "savestate/slots.h"

void startup_cpu_context(CpuContext* ctx, const StartupState& s) {
  // Zero-filled record, no pending load, empty instruction cache, the six bus callbacks in their order.
  cpu_context_init(ctx);

  // BIOS kernel-call policy: settings over the game, the environment over both.
  const RuntimeOptions& rt = s.game->runtime;
  bool tier = s.settings.bios_hle.set ? s.settings.bios_hle.value : rt.bios_hle;
  if (std::getenv("PSX_BIOS_HLE") != nullptr) tier = env_set_not_zero("PSX_BIOS_HLE");
  bool keep_intro = rt.bios_hle_keep_intro;
  if (std::getenv("PSX_BIOS_HLE_KEEP_INTRO") != nullptr) keep_intro = env_set_not_zero("PSX_BIOS_HLE_KEEP_INTRO");
  const bool fast_boot = s.settings.fast_boot.set ? s.settings.fast_boot.value : rt.fast_boot;
  const BiosImageDescriptor& image = bios_backend_active_image();
  BiosHlePolicyIn in{};
  in.native_bios = tier;
  in.keep_intro = keep_intro;
  in.boot_skip = fast_boot;
  in.deliver_anchor = image.deliver_event_ret != 0;
  in.shell_anchor = image.shell_entry_phys != 0;
  in.game_known = s.have_game && s.game->entry_pc != 0;
  BiosHlePolicyOut out{};
  bios_hle_policy(&out, in);
  const char* image_name = image.image_id ? image.image_id : "?";
  if (out.tier_unavailable) {
    std::printf(
        "corvaline: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
        image_name);
  }
  if (out.skip_unavailable) {
    std::printf("corvaline: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                image_name);
  }
  bios_hle_configure(out.tier_on, out.skip_on);
  std::printf("corvaline: bios_backend=%s  bios_boot=%s  image=%s\n", bios_backend_label(),
              bios_shell_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image_name);

  // The reset vector with the boot exception vectors.
  ctx->pc = CPU_RESET_VECTOR;
  ctx->cop0[COP0_SR] = 0x00400000u;

  // Save-state slots, rewind and a requested slot load, for a game with a known entry.
  const uint32_t entry = s.have_game ? s.game->entry_pc : 0;
  if (entry != 0) {
    savestate_set_disc_suffix(s.disc_count >= 2 ? s.disc_index : 0);
    const BiosBackend* active = bios_backend_active();
    const bool builtin = active != nullptr && active->image != nullptr && active->image->bundled != 0;
    savestate_configure_slots(s.writable_dir.c_str(), bios_loaded_wordsum(), entry, builtin ? "openbios" : "scph1001",
                              0);
    rewind_set_enabled(s.settings.rewind.set && s.settings.rewind.value);
    rewind_set_depth(s.settings.rewind_depth.value);
    rewind_set_interval(s.settings.rewind_interval.value);
    rewind_set_identity(bios_loaded_wordsum(), entry);
    // A session ignores the variable (its start said so); slots are loaded from the menu once it runs.
    const char* load_slot = netplay_active() ? nullptr : std::getenv("PSX_LOAD_SLOT");
    if (const char* v = load_slot) {
      const int slot = std::atoi(v);
      if (slot >= 0 && slot <= 11 && savestate_request_load(slot) != 0) {
        std::printf("corvaline: PSX_LOAD_SLOT=%d staged\n", slot);
      }
    }
  }

  // Bindings: status word to the bus, cause to the interrupt controller, the record to diagnostics and the
  // rollback self-check.
  cpu_context_bind(ctx);
  rbcheck_configure(ctx, bios_loaded_wordsum(), s.game->entry_pc);

  // The start lines.
  std::printf("corvaline runtime: executing from PC=0x%08X\n", ctx->pc);
  std::printf("corvaline: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
              sched_hle_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);

  // Parity and device-event traces.
  trace_rings_arm_from_env();
}
