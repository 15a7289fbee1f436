// The mod runtime's state: the ready flag, the active plan (its `LoadedMod` list is the plan's plugins), the
// package manager the plan came from and the mod frame counter. Built on first use; one per process.
#pragma once

#include <cstdint>

#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"

// True once start-up activation succeeded (runtime ready) and the active plan is valid.
bool mod_runtime_ready();
bool mod_plan_valid();
const CorvalineV4::ModPlan& mod_active_plan();
const CorvalineV4::ModPackageManager& mod_runtime_manager();

// Vertical blanks since start-up (the frame pass advances it); named counters stamp it.
uint64_t mod_frame_counter();
void mod_frame_counter_advance();

// Installs a plan, its manager and the ready flag as start-up activation and the launch resolve would (tests;
// the plan pipeline replaces it). The address tables are emptied and the current-mod context cleared: both
// pointed into the plan replaced; build the tables again from the installed plan's plugins.
void mod_runtime_install_for_test(CorvalineV4::ModPlan plan, CorvalineV4::ModPackageManager manager, bool ready);
