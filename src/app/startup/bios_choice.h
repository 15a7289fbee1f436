// Choosing the BIOS image: the translated BIOS code in the executable only runs against the bytes of the image
// it was translated from, so a file is identified by size and CRC-32 against the registered backends, its
// backend activated, and only then the file loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct BiosBackend;

// Executable folder text handed to the module calls; empty when unknown.
void bios_choice_set_exe_dir(const std::string& dir);

// The file to use for a configured path (searched beside and above the executable).
std::filesystem::path bios_find_image(const std::filesystem::path& path, const char* argv0);
// The registered backend compiled from the file's exact bytes, or null. `crc` and `size` receive the file's
// CRC-32 and length (0 when it cannot be opened or read); the CRC is computed through a bounded buffer.
const BiosBackend* bios_identify(const std::filesystem::path& path, uint32_t* crc, uint64_t* size);
// The images this build accepts, for the messages.
std::string bios_describe_accepted();
// The "BIOS Mismatch" text for a file of `size` bytes and CRC `crc`.
std::string bios_mismatch_text(uint64_t size, uint32_t crc);
// Identifies the file and activates its backend; reports and returns false when it cannot run.
bool bios_verify_and_activate(const std::filesystem::path& path);

struct BiosChoiceInput {
  std::filesystem::path path;  // configured path (command line or settings)
  bool given = false;          // a path was configured
  bool named_on_command_line = false;  // by "--bios" or the first positional argument: it must be readable
  bool openbios = true;        // the game allows the built-in BIOS
  const char* argv0 = nullptr;
};
// The start-up choice. Empty when no BIOS could be chosen (its reports have been shown).
std::filesystem::path bios_choose(const BiosChoiceInput& input);

// Clears the per-boot host-frame state before a BIOS load.
void host_frame_state_reset();
