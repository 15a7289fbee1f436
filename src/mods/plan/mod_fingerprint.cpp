/*
 * Gives the SHA-256 of a disc image as lower-case hex, hashing the decoded raw sectors of a ".chd"
 * and the plain bytes of the resolved data file otherwise.
 */
#include "mods/mod_fingerprint.h"

#include <cstdint>

#include "base/hash.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_mount.h"

namespace {

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool image_fingerprint(const std::string& path, std::string& fingerprint, std::string* error) {
  fingerprint.clear();
  // An empty path succeeds with an empty fingerprint, so a caller that needs a digest must look at
  // the text as well as the result.
  if (path.empty()) return true;
  const DiscMountPlan mount = disc_resolve_mount(path);
  uint8_t digest[32];
  if (path_has_extension(mount.mount_path, ".chd")) {
    DiscImage image;
    if (!image.open(mount.mount_path.string())) {
      return fail(error, "cannot decode image fingerprint: " + mount.mount_path.string());
    }
    Sha256Context ctx;
    sha256_init(ctx);
    uint8_t sector[2352] = {};
    const uint32_t leadout = image.leadout_lba();
    // Reads sector 0 up to the one before the lead-out at 2352 bytes each, so the digest follows
    // the disc's contents and not how the container packs them.
    for (uint32_t lba = 0; lba < leadout; ++lba) {
      if (!image.read_raw_sector(lba, sector)) {
        image.close();
        return fail(error, "cannot finish decoding image fingerprint: " + mount.mount_path.string());
      }
      sha256_update(ctx, sector, sizeof sector);
    }
    sha256_final(ctx, digest);
    image.close();
  } else {
    const int rc = sha256_file(mount.data_path.string(), digest);
    if (rc == 1) return fail(error, "cannot fingerprint image: " + mount.data_path.string());
    if (rc != 0) return fail(error, "cannot finish fingerprinting image: " + mount.data_path.string());
  }
  // Set last, so a failure leaves the cleared text from the start.
  fingerprint = hex_lower(digest, sizeof digest);
  return true;
}
