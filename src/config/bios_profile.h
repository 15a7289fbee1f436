// BIOS profile files: the TOML description of one BIOS image for the translator that compiles it (where the
// image is and loads, the translator's inputs and outputs, call-vector tables, address aliases, ROM-to-RAM
// copies, install slots, and the two addresses the BIOS exports to the runtime).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BiosVector {
  uint32_t ram_addr = 0;
  int32_t index_reg = 0;
  uint32_t table_rom_addr = 0;
  int32_t table_count = 0;
  uint32_t table_ram_addr = 0;
};

struct BiosAlias {
  uint32_t ram_addr = 0;
  uint32_t target_key = 0;
};

struct AddressCopy {
  std::string name;
  uint32_t rom_lo = 0;
  uint32_t rom_hi = 0;
  uint32_t ram_lo = 0;
  uint32_t runtime_base = 0;
  bool dispatch_ram = false;  // dispatch_key "ram" (true) or "rom" (false)
  bool kernel_bless = false;
};

enum InstallSlotResume : int32_t { INSTALL_RESUME_JALR = 0, INSTALL_RESUME_FALLTHROUGH = 1, INSTALL_RESUME_NONE = 2 };

struct InstallSlot {
  uint32_t ram_addr = 0;
  uint32_t len = 16;
  int32_t resume = INSTALL_RESUME_JALR;
};

struct BiosProfile {
  std::filesystem::path profile_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path image_path;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string image_sha256;
  bool image_redistributable = false;
  std::filesystem::path seeds_path;
  std::filesystem::path out_dir_path;
  bool strict = true;
  std::string out_stem;
  std::vector<BiosVector> bios_vectors;
  std::vector<BiosAlias> bios_aliases;
  std::vector<AddressCopy> copies;
  std::vector<InstallSlot> install_slots;
  uint32_t shell_entry_phys = 0;
  uint32_t deliver_event_ret = 0;
};

// Reads the profile at `path` into `out`. Strict: the first problem ends loading, leaves `out` untouched and
// returns false with `message` set to its text (the fixed messages of the reader, the hex-field message, or
// the TOML library's own text for a missing key, a wrong type or a file that cannot be opened). No exception
// leaves this call.
bool bios_profile_load(const std::filesystem::path& path, BiosProfile& out, std::string& message);
