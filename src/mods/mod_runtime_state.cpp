// The mod runtime's single state record, built on first use.
#include "mods/mod_runtime_state.h"

#include <utility>

#include "mods/mod_hook_tables.h"

namespace {

// Keeps the plan, its manager and the run's counters behind accessors that reach one shared record
// through state(). Installing replaces plan, manager and ready flag together, then drops the hook
// tables and context, while the frame counter and resolution override carry over.
struct ModRuntimeState {
  bool ready = false;
  CorvalineV4::ModPlan plan;
  CorvalineV4::ModPackageManager manager;
  uint64_t frame_counter = 0;
  int32_t internal_resolution = 0;
};

ModRuntimeState& state() {
  static ModRuntimeState s;
  return s;
}

}  // namespace

bool mod_runtime_ready() { return state().ready; }
bool mod_plan_valid() { return state().plan.ok; }
// The reference outlives an install, but pointers into the plan's vectors do not.
const CorvalineV4::ModPlan& mod_active_plan() { return state().plan; }
const CorvalineV4::ModPackageManager& mod_runtime_manager() { return state().manager; }

uint64_t mod_frame_counter() { return state().frame_counter; }
void mod_frame_counter_advance() { ++state().frame_counter; }

void mod_runtime_install_for_test(CorvalineV4::ModPlan plan, CorvalineV4::ModPackageManager manager, bool ready) {
  ModRuntimeState& s = state();
  s.plan = std::move(plan);
  s.manager = std::move(manager);
  s.ready = ready;
  // The tables and the context pointed into the plan that was replaced.
  mod_hook_tables_clear();
  mod_hook_state = ModHookState{};
}

// Zero skips the range test, so 0, 120 and 8192 are stored; 119 or 8193 returns false and keeps
// the earlier value.
bool mod_set_internal_resolution(int32_t lines) {
  if (lines != 0 && (lines < 120 || lines > 8192)) return false;
  state().internal_resolution = lines;
  return true;
}
int32_t mod_internal_resolution() { return state().internal_resolution; }
void mod_internal_resolution_clear() { state().internal_resolution = 0; }
