// Guest-address hook tables: function-entry, instruction-site and dispatch records of the loaded plugins,
// sorted by physical address, and the game filters beside them. The activation pass builds the first three
// from the `LoadedMod` list; the bodies behind core's entry points (core/mod_hooks.h, mod_runtime.h) search them.
#pragma once

#include <cstdint>
#include <vector>

#include "mods/mod_hook_registry.h"

// Empties the entry, site and dispatch tables and publishes their counts (the dispatch count keeps the game
// filters).
void mod_hook_tables_clear();
// Builds the three tables from the plugins in plan order: each plugin's hooks in registration order, stably
// sorted by physical address, the counts published. The records point at the given plugins, which must stay
// where they are while the tables are in use (the active plan's list).
void mod_hook_tables_build(const std::vector<LoadedMod>& mods);
// The dispatch count: dispatch records plus game filters (the tables' generation moves with it).
void mod_dispatch_count_refresh();

// Game filters: run at the end of every dispatch-hook run, in netplay or under the offline probe switch.
int mod_hook_game_filter(CpuContext* ctx, uint32_t address);
bool mod_game_filter_add(uint32_t address, ModHookFn observer, ModFilterFn filter);
bool mod_game_filter_add_observer(uint32_t address, ModHookFn observer);
bool mod_game_filter_add_filter(uint32_t address, ModFilterFn filter);
// Empties the game-filter table (tests; the table otherwise lives for the run).
void mod_game_filters_clear();
// Whether the offline probe switch PSX_GAME_FILTER_OFFLINE_PROBE holds exactly "1": the text test, and the
// answer read once for the run.
bool mod_game_filter_probe_value(const char* text);
bool mod_game_filter_probe_on();

// A dispatch observer asks for the hooked function to return at once; false unless `ctx` is the running hook's
// context with a mod current (and not from an own-view observer in own-view mode).
bool mod_hook_request_return(CpuContext* ctx);

// Own-view gating: own-view mode is on and no local-view render pass runs.
bool mod_own_view_gating();
