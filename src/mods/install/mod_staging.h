// Moves of whole package folders inside the mods folder. A folder is only ever published or withdrawn by one
// rename: copies are made under ".staging" first, and removals rename the folder there before deleting it,
// so a process killed midway leaves each version whole or absent. Leftovers under ".staging" are swept at
// the next scan.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace CorvalineV4 {

// A fresh, unused name under root/".staging" beginning with `prefix` ("migrate-", "remove-").
std::filesystem::path mod_staging_name(const std::filesystem::path& root, const char* prefix);

// Deletes the leftovers of interrupted migrations and removals (never an install's folder).
void mod_staging_sweep(const std::filesystem::path& root);

// rename(2) through the test hook; false with `ec` set on failure.
bool mod_folder_rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Copies `from` into a fresh staging folder, flushes it to disk and renames it to `to`. A copy cut short is
// removed again. False with `ec` set on failure.
bool mod_folder_copy_publish(const std::filesystem::path& root, const std::filesystem::path& from,
                             const std::filesystem::path& to, std::error_code& ec);

}  // namespace CorvalineV4
