// The plan build: takes a resolved plan, verifies it against the stock disc, builds its derived disc, saves the
// selection and commits it as the active plan with its disc sector index.
#pragma once

#include <string>

#include "mods/mod_plan.h"

// True once `plan` is the active plan. False with the reason in the runtime's last error and in `error` (when
// given); the active plan, its index, the hook tables and the private disc path are then as they were. The
// last built plan holds `plan` either way. `persist` saves the selection; `netplay` requires every resource to
// be verified.
bool mod_plan_build(CorvalineV4::ModPlan plan, bool persist, bool netplay, std::string* error = nullptr);

// The SHA-256 (lower-case hexadecimal) of the stock disc's bytes under an overlay range of `target` ("disc_raw"
// or "disc_user") at `offset`, `length` bytes long. False with the reason in the runtime's last error.
bool mod_stock_range_digest(uint32_t target, uint64_t offset, uint64_t length, std::string& digest);
