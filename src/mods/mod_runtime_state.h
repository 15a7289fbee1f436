// The mod runtime's state: the ready flag, the game it serves, the stock disc and its digest, the active plan
// with its disc sector index, the flags of plan application and the package manager the plan came from. Built
// on first use; one per process, main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"

// Per sector number, the positions (in plan order) of the records that touch that sector.
using ModSectorMap = std::map<uint32_t, std::vector<uint64_t>>;

// The disc sector index of the active plan: patches under the one sector they lie in, overlay ranges under
// every sector they touch; "disc_raw" records counted in 2352-byte sectors, "disc_user" in 2048-byte ones.
struct ModSectorIndex {
  ModSectorMap raw_patches;
  ModSectorMap user_patches;
  ModSectorMap raw_overlays;
  ModSectorMap user_overlays;
};

// The disc overlay (mod_disc.cpp): Mode 2 sectors appended after the disc's end, 2336-byte payloads pointing
// into the active plan's resources.
struct ModDiscRange {
  uint32_t first_lba;
  uint32_t count;
  const uint8_t* payload;
};
// A replacement audio track: raw 2352-byte sectors of a resource, or a range copied from the disc (raw null).
struct ModDiscTrack {
  uint32_t first_lba;
  uint32_t count;
  uint32_t source_lba;
  const uint8_t* raw;
};
struct ModDiscLayer {
  std::vector<ModDiscRange> ranges;
  std::vector<ModDiscTrack> tracks;
  uint32_t region_start = 0;  // the disc's lead-out when the first range went in
};

struct ModRuntimeState {
  bool ready = false;
  std::string game_id;
  uint32_t trigger_pc = 0;            // the game's entry pc, physical
  std::string exe_sha256;             // the local executable's fingerprint, or empty
  std::filesystem::path stock_image;  // the disc the launch resolve last fingerprinted
  std::string disc_hash;              // its fingerprint, or empty
  std::string last_error;
  std::filesystem::path private_disc;  // the derived disc to mount instead of the stock one, or empty
  bool applied = false;                // the trigger was handled (written or rejected), or a restore wrote the plan
  bool rejected = false;               // the RAM plan failed its guard at the trigger
  bool disc_armed = false;
  bool disc_tripped = false;
  CorvalineV4::ModPlan plan;
  CorvalineV4::ModPlan last_built;
  ModSectorIndex index;
  CorvalineV4::ModPackageManager manager;
  uint64_t frame_counter = 0;
  // The user's own manager, kept by the first netplay negotiation that changed the selection (mod_netplay.cpp).
  std::unique_ptr<CorvalineV4::ModPackageManager> saved_manager;
  bool activating = false;  // plugins' activation callbacks run: disc-overlay appends are accepted
  ModDiscLayer disc_overlay;
  int32_t internal_resolution = 0;
};

ModRuntimeState& mod_runtime_state();
// Publishes whether a function entry can still trigger the RAM plan (runtime ready, trigger not handled yet):
// call after every change of the ready or applied flag.
void mod_trigger_refresh();

// True once start-up activation succeeded (runtime ready) and the active plan is valid.
bool mod_runtime_ready();
bool mod_plan_valid();
const CorvalineV4::ModPlan& mod_active_plan();
const CorvalineV4::ModPackageManager& mod_runtime_manager();

// Empties the disc overlay's ranges and tracks and sets its region start to 0.
void mod_disc_overlay_clear();

// Vertical blanks since start-up (the frame pass advances it); named counters stamp it.
uint64_t mod_frame_counter();
void mod_frame_counter_advance();

// Installs a plan, its manager and the ready flag as start-up activation and the launch resolve would (tests).
// The address tables are emptied and the current-mod context cleared: both pointed into the plan replaced;
// build the tables again from the installed plan's plugins. The sector index is rebuilt; the application flags
// are cleared.
void mod_runtime_install_for_test(CorvalineV4::ModPlan plan, CorvalineV4::ModPackageManager manager, bool ready);
// Rebuilds the sector index from the active plan.
void mod_sector_index_build();
