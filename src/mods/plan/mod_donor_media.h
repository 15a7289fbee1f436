// Donor media: a file, a Nintendo 64 ROM image or the data track of a PlayStation disc that the user owns and
// a package needs. The bytes are brought into one canonical form and accepted only at their declared size and
// SHA-256 digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class DiscImage;

namespace CorvalineV4 {

// The accepted bytes, shared and never changed once read.
using ModDonorBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Largest declared donor (512 MiB) and largest Nintendo 64 ROM (64 MiB).
inline constexpr uint64_t kModDonorMaxSize = 0x20000000;
inline constexpr uint64_t kModN64RomMaxSize = 0x4000000;

// Reads the donor at `path` in `format` ("file", "n64-rom", "psx-disc"), checks it against the declared `size`
// and lower-case `sha256`, and hands out the canonical bytes. `donor` is emptied at the start; `message` (when
// given) is emptied at the start and receives the reason on failure. Never throws.
bool mod_load_donor_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                          const std::string& sha256, ModDonorBytes& donor, std::string* message = nullptr);

// The 2048 user-data bytes of one sector of an open disc into `destination`. Throws std::runtime_error with
// "donor volume contains a non-data sector" or "cannot read donor volume sector".
void mod_read_donor_sector(DiscImage& disc, uint32_t lba, uint8_t* destination);

}  // namespace CorvalineV4
