// Emission of the BIOS unit: the generated functions with their entry stubs, the sorted function table, the
// kernel span and patch range tables, the image descriptor, the backend record and its registration.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/bios_profile.h"
#include "discovery.h"
#include "guest_image.h"

struct BiosUnitInput {
  BiosProfile profile;
  GuestImage image;
  DiscoveryResult discovery;
  uint32_t miscompile_at = 0;  // test-only: compile the instruction here wrongly (0 = none)
};

// What both forms of the unit (the C++ linked into the executable, a BIOS module's C) are made of: the
// functions' text with their resume stubs and no-code thunks, the rows of the function table, the kernel spans
// and patch ranges, the image's identity and where its kernel and shell lie.
struct BiosUnitParts {
  struct Row {
    uint32_t key;
    std::string fn;
  };
  std::string decls;  // one declaration a generated function
  std::string body;   // the functions, stubs and thunks
  std::vector<Row> rows;                                               // sorted by key, keys unique
  std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> spans;  // key, {start, end}; sorted
  std::vector<std::pair<uint32_t, uint32_t>> patch_rows;                  // start, end; sorted
  uint32_t crc = 0, wordsum = 0;
  std::string sha256;  // lower-case hex
  std::string id;
  uint32_t kb_lo = 0, kb_hi = 0, kb_rom = 0;  // kernel copy window and its ROM offset
  // The dispatch layout: the kernel's ROM copy (physical), its size, its RAM key; the shell's RAM key, size,
  // ROM key and run base (sizes 0 when the image has no such part).
  uint32_t kernel_rom_key = 0, kernel_size = 0, kernel_ram_key = 0;
  uint32_t shell_ram_key = 0, shell_size = 0, shell_rom_key = 0, shell_run_base = 0;
};

// The parts, the functions emitted in the C form of a BIOS module when `c_form` (EmitContext::overlay_c).
bool bios_unit_parts(const BiosUnitInput& unit, bool c_form, BiosUnitParts& out, std::string& message);

// Writes the unit's sources into `out_dir` (created when missing); each file is written to a temporary name
// and renamed into place, so a failed run never leaves a half-written source behind.
bool bios_unit_write(const BiosUnitInput& unit, const std::string& out_dir, std::string& message);
// The BIOS unit's sources: "<stem>_functions.cpp" (generated functions, entry stubs, no-code thunks, the
// function table, kernel spans, patch ranges, the image descriptor, the backend record, its registration and
// the unit's static initializer) and "<stem>_dispatch.cpp" (the dispatch loop over that table).
