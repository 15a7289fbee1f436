// Application of the active plan: its RAM patches at the game's entry pc and after a save-state restore, and
// its disc patches and overlay ranges in every sector the drive reads, each behind the bytes it replaces.
#pragma once

#include <cstdint>
#include <string>

#include "mods/mod_plan.h"

// Writes one "main_exe" patch into guest RAM (only its sparse fields when it has any) and marks what it wrote
// as changed code.
void mod_patch_write(const CorvalineV4::ModPlanPatch& patch);
// After every save-state restore: writes the RAM patches again (behind a guard that accepts already-patched
// bytes when the trigger was not handled, or the plan was rejected there) and tells the loaded mods.
void mod_plan_reapply_after_restore();
// The active plan's name (its content fingerprint).
const std::string& mod_plan_name();
// The disc guard and patcher for one sector read (`raw`: 2352 bytes, else 2048 bytes of user data).
void mod_disc_plan_check(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length);
