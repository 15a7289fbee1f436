// The activation pass (once per launch) and the frame pass (every vertical blank) over the active plan's loaded
// plugins.
#include <cstdint>

#include "base/launch_stage.h"
#include "core/bus.h"
#include "core/game_entry.h"
#include "enhance/gte_capture.h"
#include "gpu/widescreen_handover.h"
#include "hdtex/texpack.h"
#include "mods/mod_hook_registry.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "mods/runtime/mod_hook_scope.h"
#include "mods/runtime/mod_launch_scope.h"

namespace {

// The host controls a previous launch's mods may have changed go back to their defaults, mods or not.
void reset_host_controls() {
  gte_capture_reset_all();
  ws_set_force_2d_callback(nullptr);
  bus_request_2mb();
  texpack_close();
}

// Clears the in-progress flag however the callbacks end.
struct ActivationWindow {
  bool& flag;
  explicit ActivationWindow(bool& f) : flag(f) { flag = true; }
  ~ActivationWindow() { flag = false; }
  ActivationWindow(const ActivationWindow&) = delete;
  ActivationWindow& operator=(const ActivationWindow&) = delete;
};

}  // namespace

void mod_activate_loaded() {
  ModLaunchScope pass(LAUNCH_STAGE_PLUGIN_ACTIVATION);
  reset_host_controls();
  ModRuntimeState& s = mod_runtime_state();
  if (s.ready && s.plan.ok) {
    mod_disc_overlay_clear();
    {
      ActivationWindow window(s.activating);
      for (const LoadedMod& mod : s.plan.plugins) {
        ModLaunchScope scope(LAUNCH_STAGE_PLUGIN_CALLBACK, mod.package_id.c_str(), mod.feature_id.c_str());
        {
          ModHookScope current(&mod, nullptr);
          registry_call_activation(mod);
        }
        scope.set_ok(true);
      }
    }
    mod_hook_tables_clear();
    if (s.ready && s.plan.ok) mod_hook_tables_build(s.plan.plugins);
  }
  pass.set_ok(true);
}

void mod_frame_callbacks_run() {
  mod_frame_counter_advance();
  const ModRuntimeState& s = mod_runtime_state();
  if (!s.ready || !s.plan.ok || mod_own_view_mode) return;
  for (const LoadedMod& mod : s.plan.plugins) {
    ModHookScope current(&mod, nullptr);
    registry_call_frame(mod);
  }
}

int32_t mod_game_entry_reached() { return game_entry_reached() ? 1 : 0; }
