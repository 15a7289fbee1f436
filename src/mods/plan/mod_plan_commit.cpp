/*
 * Passes a resolved plan through a row of gates and switches the runtime state over after the last
 * one. mod_plan_build checks the plan's own errors, the netplay conditions and the stock bytes
 * under the overlays, then builds the derived disc and saves the selection if asked; the steps
 * after that have no failure path. mod_stock_range_digest reads the stock bytes, through the CHD
 * decoder or straight from the image file. The functions share the state behind
 * mod_runtime_state(), whose `last_error` carries the reason of a failure up to the caller.
 */
#include "mods/plan/mod_plan_commit.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/hash.h"
#include "cdrom/disc_image.h"
#include "cdrom/disc_mount.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_launch.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime_state.h"
#include "mods/plan/mod_derived_disc.h"
#include "mods/runtime/mod_launch_scope.h"

namespace fs = std::filesystem;
using CorvalineV4::ModPlan;

namespace {

bool fail(const std::string& text) {
  mod_runtime_state().last_error = text;
  return false;
}

// Hashes the range sector by sector, since a CHD is read in whole sectors. For user data, offset
// 5000 and length 2000 give sector 2 from byte 904 for 1144 bytes, then sector 3 from byte 0 for
// 856.
bool chd_range_digest(const fs::path& stock, uint32_t target, uint64_t offset, uint64_t length, Sha256Context& ctx) {
  DiscImage image;
  if (!image.open(stock.string())) return fail("cannot open stock CHD range: " + stock.string());
  const bool raw = target == CorvalineV4::kModTargetDiscRaw;
  const uint64_t size = raw ? 2352 : 2048;
  uint8_t sector[2352];
  while (length > 0) {
    const uint64_t lba = offset / size, within = offset % size;
    // Tested on the 64-bit sector number, before it is narrowed for the read call.
    if (lba >= image.leadout_lba()) return fail("overlay expected range exceeds stock CHD");
    const bool ok = raw ? image.read_raw_sector(uint32_t(lba), sector) : image.read_user_sector(uint32_t(lba), sector);
    if (!ok) return fail("cannot decode stock CHD overlay range");
    const uint64_t n = std::min(size - within, length);
    sha256_update(ctx, sector + within, size_t(n));
    offset += n;
    length -= n;
  }
  return true;
}

bool file_range_digest(const fs::path& stock, uint32_t target, uint64_t offset, uint64_t length, Sha256Context& ctx) {
  fs::path data;
  mod_disc_cue_resolve(data);
  if (data.empty()) return false;
  std::FILE* f = std::fopen(data.c_str(), "rb");
  if (f == nullptr) return fail("cannot open stock image range: " + data.string());
  // Closes the file on every return below, the failing ones included.
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  if (fseeko(f, 0, SEEK_END) != 0) return fail("cannot size stock image: " + data.string());
  const off_t file_size = ftello(f);
  if (file_size < 0) return fail("cannot size stock image: " + data.string());
  bool raw = false;
  const bool user = target == CorvalineV4::kModTargetDiscUser;
  // The sector layout matters for user data alone; a "disc_raw" offset is used as the file
  // position unchanged.
  if (user && !disc_image_is_raw(stock.string(), &raw)) {
    return fail("cannot determine stock image sector geometry: " + stock.string());
  }
  uint8_t buffer[2048];
  while (length > 0) {
    uint64_t piece = length, position = offset;
    // In a raw image the user bytes of neighbouring sectors are not adjacent, so a piece ends at
    // its sector's 2048th user byte. Offset 5000 lies in sector 2 at 904, hence position 2 * 2352
    // + 24 + 904 = 5632 and at most 1144 bytes.
    if (user && raw) {
      piece = std::min<uint64_t>(2048 - offset % 2048, length);
      position = (offset / 2048) * 2352 + 24 + offset % 2048;
    }
    const uint64_t n = std::min<uint64_t>(piece, 2048);
    if (uint64_t(file_size) < position + n) return fail("overlay expected range exceeds stock image");
    if (fseeko(f, off_t(position), SEEK_SET) != 0 || std::fread(buffer, 1, size_t(n), f) != n) {
      return fail("cannot read stock image overlay range");
    }
    sha256_update(ctx, buffer, size_t(n));
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace

// `digest` is emptied first and filled after the whole range was hashed, so a failure leaves it
// empty and not a digest of part of the range.
bool mod_stock_range_digest(uint32_t target, uint64_t offset, uint64_t length, std::string& digest) {
  digest.clear();
  const fs::path& stock = mod_runtime_state().stock_image;
  Sha256Context ctx;
  sha256_init(ctx);
  const bool ok = path_has_extension(stock, ".chd") ? chd_range_digest(stock, target, offset, length, ctx)
                                                    : file_range_digest(stock, target, offset, length, ctx);
  if (!ok) return false;
  uint8_t out[32];
  sha256_final(ctx, out);
  digest = hex_lower(out, sizeof out);
  return true;
}

bool mod_plan_build(ModPlan plan, bool persist, bool netplay, std::string* error) {
  ModRuntimeState& s = mod_runtime_state();
  s.last_built = plan;
  // Each build reports its own failure only: an earlier build's text is no reason for this one.
  s.last_error.clear();
  // Copies the reason out of `last_error`, so that text has to be set before this is called.
  auto refuse = [&]() {
    if (error) *error = s.last_error;
    return false;
  };
  for (const CorvalineV4::ModRequirementLink& l : plan.requirement_links) {
    std::printf("corvaline: mod feature %s/%s activated implicitly (required by %s/%s)\n",
                l.required_package_id.c_str(), l.required_feature_id.c_str(), l.requiring_package_id.c_str(),
                l.requiring_feature_id.c_str());
  }
  if (!plan.ok) {
    std::string text;
    for (size_t i = 0; i < plan.errors.size(); ++i) text += (i ? "\n" : "") + plan.errors[i];
    s.last_error = text;
    return refuse();
  }
  if (netplay) {
    for (const CorvalineV4::ModPlanResource& r : plan.resources) {
      // Gathering sets `donor` for a resource that declares a digest and loaded successfully; one
      // known by its path alone is refused here. 64 is the length of a SHA-256 in hexadecimal.
      if (!r.donor || r.sha256.size() != 64) {
        s.last_error = r.package_id + "/" + r.feature_id +
                       ": netplay requires a verified size and SHA-256 for resource " + r.resource_id;
        return refuse();
      }
    }
    if (!netplay_mod_fingerprint_check(&s.last_error)) return refuse();
  }
  {
    ModLaunchScope scope(LAUNCH_STAGE_OVERLAY_VERIFY);
    for (const CorvalineV4::ModPlanOverlay& o : plan.overlays) {
      if (o.expected_sha256.empty()) continue;
      std::string digest;
      // The payload's length sets the range: the stock bytes it would cover are hashed. The
      // comparison is textual, so `expected_sha256` has to be in lower case.
      if (!mod_stock_range_digest(o.target, o.offset, o.payload.size(), digest)) return refuse();
      if (digest != o.expected_sha256) {
        if (s.last_error.empty()) {
          s.last_error = o.package_id + "/" + o.feature_id + ": stock overlay range checksum failed";
        }
        return refuse();
      }
    }
    scope.set_ok(true);
  }
  fs::path derived;
  {
    ModLaunchScope scope(LAUNCH_STAGE_DERIVED_DISC);
    // Built before the selection is saved, so a plan whose disc cannot be built does not reach the
    // saved state.
    if (!mod_derived_disc_build(plan.fingerprint, plan.derived_discs, derived)) return refuse();
    scope.set_ok(true);
  }
  if (persist) {
    ModLaunchScope scope(LAUNCH_STAGE_SAVE_STATE);
    if (!s.manager.save_state(&s.last_error)) return refuse();
    scope.set_ok(true);
  }
  // The switch starts here, and nothing below returns false. A step that can fail belongs above
  // this line, or a refusal would leave the old plan half replaced.
  mod_hook_tables_clear();
  mod_disc_overlay_clear();
  mod_hook_state = ModHookState{};
  s.plan = std::move(plan);
  {
    ModLaunchScope scope(LAUNCH_STAGE_BUILD_DISC_INDEX);
    // Receives no plan as an argument, so `s.plan` has to be set first.
    mod_sector_index_build();
    scope.set_ok(true);
  }
  s.private_disc = derived;
  s.applied = false;
  s.rejected = false;
  mod_trigger_refresh();
  // Drops text a step above may have left behind, so success ends with no error.
  s.last_error.clear();
  return true;
}
