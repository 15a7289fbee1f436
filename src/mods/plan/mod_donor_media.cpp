// Donor media verification: size, canonical byte order and digest of a user-supplied file or disc data track.
#include "mods/plan/mod_donor_media.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/file_read.h"
#include "base/le_bytes.h"
#include "cdrom/disc_image.h"
#include "mods/manifest/mod_paths.h"

namespace CorvalineV4 {
namespace {

[[noreturn]] void raise(const char* message) { throw std::runtime_error(message); }

// The digest is later compared as text, so it must be exactly 64 lower-case hex digits; "AB..." is
// refused here instead of failing after a long read.
bool usable_identity(uint64_t size, const std::string& sha256) {
  if (size < 1 || size > kModDonorMaxSize || sha256.size() != 64) return false;
  for (char c : sha256) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Exactly `size` bytes and then the end of the file.
void read_whole_file(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& bytes) {
  if (!file_read_capped(path, size, bytes).ok || bytes.size() != size) raise("cannot read complete donor file");
}

// The first four bytes reveal how the dump was stored, and the whole image is reordered in place
// to start with 80 37 12 40. The caller must pass a length that is a multiple of 4 and not zero,
// so the header read stays in range and no tail is left unswapped.
void n64_to_big_endian(std::vector<uint8_t>& rom) {
  const uint8_t* h = rom.data();
  if (h[0] == 0x80 && h[1] == 0x37 && h[2] == 0x12 && h[3] == 0x40) return;
  // Swapped in pairs: 37 80 40 12 becomes 80 37 12 40.
  if (h[0] == 0x37 && h[1] == 0x80 && h[2] == 0x40 && h[3] == 0x12) {
    for (size_t i = 0; i + 1 < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
    return;
  }
  // Each 32-bit word is reversed: 40 12 37 80 becomes 80 37 12 40.
  if (h[0] == 0x40 && h[1] == 0x12 && h[2] == 0x37 && h[3] == 0x80) {
    for (size_t i = 0; i + 3 < rom.size(); i += 4) {
      std::swap(rom[i], rom[i + 3]);
      std::swap(rom[i + 1], rom[i + 2]);
    }
    return;
  }
  raise("unrecognized N64 ROM byte order");
}

void load_file(const std::filesystem::path& path, bool n64, uint64_t size, std::vector<uint8_t>& bytes) {
  // The file system's own error (a missing path, a folder) is the message.
  if (std::filesystem::file_size(path) != size) raise("donor file size does not match");
  // Checked before the read, as n64_to_big_endian relies on these bounds.
  if (n64 && (size < 64 || size > kModN64RomMaxSize || size % 4 != 0)) raise("invalid N64 ROM size");
  read_whole_file(path, size, bytes);
  if (n64) n64_to_big_endian(bytes);
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

void load_disc(const std::filesystem::path& path, uint64_t size, std::vector<uint8_t>& bytes) {
  DiscImage disc;  // closed by its destructor on every path
  if (!disc.open(path.string())) raise("cannot open donor disc");
  uint8_t pvd[2048] = {};
  // ISO9660 puts its primary volume descriptor at sector 16.
  mod_read_donor_sector(disc, 16, pvd);
  // The block size 2048 is stored twice, as a little-endian and then a big-endian 16-bit value.
  static const uint8_t kBlock2048[4] = {0x00, 0x08, 0x08, 0x00};
  if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || std::memcmp(pvd + 128, kBlock2048, 4) != 0)
    raise("donor disc is not a 2048-byte ISO9660 volume");
  // The data track ends where the pregap of track 2 begins, or at the lead-out when the disc has a
  // single track.
  const uint64_t sectors = disc.track_count() < 2 ? disc.leadout_lba() : disc.track_pregap_lba(2);
  const uint32_t volume = le32(pvd + 80);
  // Both byte orders of the volume size must agree, and it may exceed the track but not fall short
  // of it. At least 17 sectors are needed for sector 16 to exist. A track of 1000 sectors matches
  // a declared size of 2048000.
  if (disc.track_is_audio(1) || disc.track_start_lba(1) != 0 || volume != be32(pvd + 84) || volume < sectors ||
      sectors < 17 || sectors * 2048 != size)
    raise("donor data-track size does not match");
  bytes.resize(size_t(size));
  for (uint32_t lba = 0; lba < sectors; ++lba) mod_read_donor_sector(disc, lba, bytes.data() + size_t(lba) * 2048);
}

}  // namespace

void mod_read_donor_sector(DiscImage& disc, uint32_t lba, uint8_t* destination) {
  uint8_t raw[2352] = {};
  if (disc.read_raw_sector(lba, raw)) {
    // Byte 15 follows 12 sync and 3 address bytes and holds the sector mode. Mode 1 data starts at
    // 16; mode 2 has an 8-byte subheader first, so its data starts at 24.
    if (raw[15] == 1) {
      std::memcpy(destination, raw + 16, 2048);
    } else if (raw[15] == 2) {
      std::memcpy(destination, raw + 24, 2048);
    } else {
      raise("donor volume contains a non-data sector");
    }
    return;
  }
  // Reached when the image cannot supply the raw sector; the plain 2048-byte read is the second
  // choice.
  if (!disc.read_user_sector(lba, destination)) raise("cannot read donor volume sector");
}

bool mod_load_donor_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                          const std::string& sha256, ModDonorBytes& donor, std::string* message) {
  donor.reset();
  if (message) message->clear();
  try {
    // Runs before the file is touched, so the size used for the allocations below is already
    // capped.
    if (!usable_identity(size, sha256)) raise("invalid donor size or SHA-256");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (format == "file" || format == "n64-rom") {
      load_file(path, format == "n64-rom", size, *bytes);
    } else if (format == "psx-disc") {
      load_disc(path, size, *bytes);
    } else {
      raise("unsupported donor media format");
    }
    // The digest covers the reordered bytes, so dumps of one ROM in different byte orders match
    // the same declared value.
    if (mod_sha256_hex(*bytes) != sha256) raise("donor SHA-256 does not match");
    donor = std::move(bytes);
    return true;
  } catch (const std::exception& e) {
    // Memory exhaustion at a declared size of hundreds of MiB ends up here as well, as a plain failure.
    if (message) *message = e.what();
    return false;
  }
}

}  // namespace CorvalineV4
