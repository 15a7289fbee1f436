// File routines shared by the manifest reader, the archive installer and the plan resolution: the check that
// a path written by a package stays inside it, the capped read of a whole file, the digest text of bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace CorvalineV4 {

// Largest file mod_read_file_capped reads (256 MiB).
inline constexpr uint64_t kModFileCap = 0x10000000;

// 1 to 512 bytes; not absolute ('/' or '\' first), no drive letter; every element between separators ('/' and
// '\', runs counting as one) non-empty and neither "." nor ".."; no NUL byte.
bool mod_is_safe_relative_path(std::string_view text);

// `root` joined with a safe relative text, every '\' taken as '/'.
std::filesystem::path mod_join_relative(const std::filesystem::path& root, std::string_view text);

// The whole file, up to kModFileCap bytes. Messages: "cannot open <path>", "archive is too large",
// "cannot read <path>" (stored only when `error` is given).
bool mod_read_file_capped(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error = nullptr);

// Lower-case SHA-256 text (64 characters) of the bytes.
std::string mod_sha256_hex(const std::vector<uint8_t>& bytes);
std::string mod_sha256_hex(const void* data, size_t size);

}  // namespace CorvalineV4
