// The mod runtime's single state record, built on first use.
#include "mods/mod_runtime_state.h"

#include <utility>

#include "mods/mod_hook_tables.h"

// Holds the runtime's one state record, small accessors over it and the disc sector index derived
// from the plan. Installing a plan replaces the plan and the package manager, resets the progress
// flags, rebuilds the index and then recomputes the trigger flag. Code that changes ready or
// applied has to call mod_trigger_refresh afterwards, and code that changes the plan has to
// rebuild the index.
ModRuntimeState& mod_runtime_state() {
  static ModRuntimeState s;
  return s;
}

void mod_trigger_refresh() {
  const ModRuntimeState& s = mod_runtime_state();
  mod_trigger_pending = s.ready && !s.applied;
}

bool mod_runtime_ready() { return mod_runtime_state().ready; }
bool mod_plan_valid() { return mod_runtime_state().plan.ok; }
const CorvalineV4::ModPlan& mod_active_plan() { return mod_runtime_state().plan; }
const CorvalineV4::ModPackageManager& mod_runtime_manager() { return mod_runtime_state().manager; }

void mod_disc_overlay_clear() { mod_runtime_state().disc_overlay = ModDiscLayer{}; }

uint64_t mod_frame_counter() { return mod_runtime_state().frame_counter; }
void mod_frame_counter_advance() { ++mod_runtime_state().frame_counter; }

namespace {

void index_add(ModSectorMap& map, uint64_t first, uint64_t last, uint64_t position) {
  for (uint64_t sector = first; sector <= last; ++sector) map[uint32_t(sector)].push_back(position);
}

}  // namespace

void mod_sector_index_build() {
  ModRuntimeState& s = mod_runtime_state();
  // The index stores positions in the plan's vectors, so it starts empty; entries kept from an
  // earlier plan would point at the wrong patches.
  s.index = ModSectorIndex{};
  const CorvalineV4::ModPlan& plan = s.plan;
  for (uint64_t i = 0; i < plan.patches.size(); ++i) {
    const CorvalineV4::ModPlanPatch& p = plan.patches[i];
    if (p.target == CorvalineV4::kModTargetDiscRaw) {
      // A patch is filed under the sector of its first byte: raw address 4704 is sector 4704 /
      // 2352 = 2.
      s.index.raw_patches[uint32_t(p.address / 2352)].push_back(i);
    } else if (p.target == CorvalineV4::kModTargetDiscUser) {
      s.index.user_patches[uint32_t(p.address / 2048)].push_back(i);
    }
  }
  for (uint64_t i = 0; i < plan.overlays.size(); ++i) {
    const CorvalineV4::ModPlanOverlay& o = plan.overlays[i];
    if (o.payload.empty()) continue;  // touches no sector
    const bool raw = o.target == CorvalineV4::kModTargetDiscRaw;
    const uint64_t size = raw ? 2352 : 2048;
    // The last byte is inclusive: 100 bytes at user offset 2000 end at 2099 and touch sectors 0
    // and 1. The empty payload skipped above would make this subtraction go wrong.
    const uint64_t last = o.offset + o.payload.size() - 1;
    index_add(raw ? s.index.raw_overlays : s.index.user_overlays, o.offset / size, last / size, i);
  }
}

void mod_runtime_install_for_test(CorvalineV4::ModPlan plan, CorvalineV4::ModPackageManager manager, bool ready) {
  ModRuntimeState& s = mod_runtime_state();
  s.plan = std::move(plan);
  s.manager = std::move(manager);
  s.ready = ready;
  s.applied = false;
  s.rejected = false;
  s.disc_armed = false;
  s.disc_tripped = false;
  s.disc_overlay = ModDiscLayer{};  // its ranges pointed into the plan replaced
  mod_sector_index_build();
  mod_trigger_refresh();
  // The tables and the context pointed into the plan that was replaced.
  mod_hook_tables_clear();
  mod_hook_state = ModHookState{};
}

bool mod_set_internal_resolution(int32_t lines) {
  // Zero is accepted besides 120 to 8192 and is the value the clear function restores. A refused
  // value leaves the old setting in place.
  if (lines != 0 && (lines < 120 || lines > 8192)) return false;
  mod_runtime_state().internal_resolution = lines;
  return true;
}
int32_t mod_internal_resolution() { return mod_runtime_state().internal_resolution; }
void mod_internal_resolution_clear() { mod_runtime_state().internal_resolution = 0; }
