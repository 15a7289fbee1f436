// The steps of plan resolution after the packages that take part are known: each package's contributions,
// the checks across packages, and the canonical text whose digest names the plan.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "mods/catalog/mod_selection.h"
#include "mods/manifest/mod_manifest.h"
#include "mods/mod_plan.h"

namespace CorvalineV4 {

// The packages that take part, by id.
using ModActiveMap = std::map<std::string, std::shared_ptr<const ModPackage>>;

// Appends what `package` contributes (writes, derived discs, overlays, plugins, resources) and its messages
// to `plan`. `selection` is the effective selection.
void mod_plan_gather(const ModPackage& package, const ModActiveMap& active, const ModSelectionMap& selection,
                     bool defer_prepared_resources, ModPlan& plan);

// Drops duplicate contributions and refuses colliding ones, with an issue record and a message each.
void mod_plan_check(ModPlan& plan);

// "main_exe", "disc_raw" (1) or "disc_user" (any other value), ":0x", the position, "-0x", the position + 1,
// in lower-case hexadecimal.
std::string mod_position_key(uint32_t target, uint64_t position);

// One line per package, feature state, option value, write, overlay, derived disc, plugin and resource,
// opened by "source_disc=" and the disc digest; the feature states and values come from `plan.selection`.
std::string mod_plan_canonical_text(const ModPlan& plan, const std::string& disc_sha256);

}  // namespace CorvalineV4
