// In-game options that a game keeps only in guest RAM, kept across runs: "game_options.toml" declares them
// (name, guest address, width, accepted range), and the persistence store restores their values from the
// game's ".options" file at start-up and writes the guest's current values back at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct GameOptionField {
  std::string name;            // key in the ".options" file
  uint32_t addr = 0;           // guest address of the variable
  int32_t size = 0;            // width in bytes: 1 or 2
  uint32_t init_store_pc = 0;  // declared with the option; not used at run time
  bool has_range = false;      // min and max were declared
  int64_t min = 0;
  int64_t max = 0;
};

// Reads the declarations of "game_options.toml" in file order. An empty path or one that does not exist (or
// whose status cannot be read) gives an empty list. Parse errors and broken rules throw std::exception with
// the library's or the rule's message; the one caller at start-up catches them.
std::vector<GameOptionField> game_options_schema_load(const std::filesystem::path& path);

// Name of the ".options" file for a game id: the id as one safe file-name component ("/", "\", ":" and
// control characters become "_", an empty id, "." or ".." becomes "game", an overlong id is cut), then
// ".options".
std::string game_options_file_name(const std::string& game_id);

constexpr int GAME_OPTIONS_MAX_SLOTS = 32;
constexpr size_t GAME_OPTIONS_NAME_MAX = 31;

struct GameOptionsStore {
  int32_t count = 0;
  std::string path;  // the ".options" file, kept whole
  uint32_t addr[GAME_OPTIONS_MAX_SLOTS] = {};
  uint8_t size[GAME_OPTIONS_MAX_SLOTS] = {};
  std::string name[GAME_OPTIONS_MAX_SLOTS];  // at most 31 bytes each
  int32_t min[GAME_OPTIONS_MAX_SLOTS] = {};
  int32_t max[GAME_OPTIONS_MAX_SLOTS] = {};
  uint8_t valid[GAME_OPTIONS_MAX_SLOTS] = {};
  int32_t loaded_value[GAME_OPTIONS_MAX_SLOTS] = {};
  bool values_loaded = false;
  bool file_opened = false;
  int32_t matched = 0;
  int32_t rejected = 0;
  bool version_rejected = false;
};

// Arms the store with `count` declared options (at most 32 are kept) and reads the file saved by the previous
// run. `names` entries may be null ("f"); `mins` and `maxs` may be null (no bound).
void game_options_load(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                       const int32_t* mins, const int32_t* maxs, int count);

// Start-up's bridge from the schema to the store: arms it with every declared field (ranges saturated to
// 32 bits rather than cut, so a bound beyond 32 bits still means "no tighter than the 32-bit limit"; a field
// without a range gets the full 32-bit range). Does nothing for an empty list.
void game_options_arm(const std::string& path, const std::vector<GameOptionField>& fields);

// The value restored for the option at `addr` (compared in its low 29 bits), or `fallback`.
uint32_t game_options_value(uint32_t addr, uint32_t fallback);

// Writes the guest's current option values to the file; registered by start-up to run at exit. Failures
// leave the previous file in place and are not reported.
void game_options_save();

// The store's report for the debug port, as JSON, cut to `capacity` bytes (NUL included) like snprintf.
// Returns the length the complete text needs.
size_t game_options_status_json(char* out, size_t capacity);

// The store as it stands, for the report's tests and for start-up's message.
const GameOptionsStore& game_options_store();

// The same operations over a given guest-memory byte reader, which the entry points above bind to the bus.
using GuestByteRead = uint32_t (*)(uint32_t addr);
bool game_options_save_with(GuestByteRead read8);
size_t game_options_status_json_with(char* out, size_t capacity, GuestByteRead read8);
