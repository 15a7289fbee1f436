// The canonical text of a resolved plan and the position keys of collision reports. Two plans with the same
// text apply the same packages, feature states, option values, writes, overlays, derived disc, plugins and
// resources to the same disc; the plan's fingerprint is the SHA-256 of this text.
#include "mods/mod_package_manager.h"
#include "mods/plan/mod_plan_build.h"

namespace CorvalineV4 {

namespace {

// 128 bits wide because the end of a position key can be 2^64. The loop runs at least once, so
// zero gives "0"; 0x1f gives "f", then "1f".
std::string hex_number(unsigned __int128 value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[static_cast<unsigned>(value & 15)]);
    value >>= 4;
  } while (value != 0);
  return text;
}

const char* target_name(uint32_t target) {
  return target == kModTargetMainExe ? "main_exe" : target == kModTargetDiscRaw ? "disc_raw" : "disc_user";
}

// Disabled features and their option values are written too, so plans that differ just in an
// inactive setting have different texts.
void package_lines(const ModPackage& p, const ModSelection& entry, std::string& text) {
  text += p.id + "@" + p.version + "\n";
  for (const ModFeature& f : p.features) {
    text += "feature:" + f.id + "=" + (mod_feature_enabled(p, entry, f) ? "enabled" : "disabled") + "\n";
    for (const ModOption& o : p.options) {
      if (o.feature != f.id) continue;
      text += "feature:" + f.id + ":" + o.id + "=" + mod_option_value(p, entry, f.id, o.id) + "\n";
    }
  }
}

// The "sparse_" prefix keeps the two forms apart. Addresses and offsets are hexadecimal without
// "0x", and the owner closes the line, so the same bytes from another feature give another text.
void write_line(const ModPlanPatch& w, std::string& text) {
  if (w.sparse_writes.empty()) {
    text += std::string(target_name(w.target)) + "@" + hex_number(w.address) + ":" + mod_hex_text(w.expected) + ">" +
            mod_hex_text(w.replacement);
  } else {
    text += std::string("sparse_") + target_name(w.target) + "@" + hex_number(w.address) +
            ":guard=" + mod_hex_text(w.expected) + ":owned=";
    for (const ModPlanSparseWrite& s : w.sparse_writes) text += hex_number(s.offset) + "=" + mod_hex_text(s.bytes) + ",";
  }
  text += ":" + w.package_id + ":" + w.feature_id + "\n";
}

}  // namespace

std::string mod_position_key(uint32_t target, uint64_t position) {
  // Widened before the addition: position 2^64 - 1 ends in "-0x10000000000000000" and does not
  // wrap to 0.
  return std::string(target_name(target)) + ":0x" + hex_number(position) + "-0x" +
         hex_number(static_cast<unsigned __int128>(position) + 1);
}

// Entries are written in the order the plan holds them, so that order is part of the digest.
// Changing a separator, a number base or the order of the sections changes the fingerprint of
// plans whose content stayed the same.
std::string mod_plan_canonical_text(const ModPlan& plan, const std::string& disc_sha256) {
  static const ModSelection empty;
  std::string text = "source_disc=" + disc_sha256 + "\n";
  for (const auto& package : plan.packages) {
    const auto entry = plan.selection.find(package->id);
    package_lines(*package, entry == plan.selection.end() ? empty : entry->second, text);
  }
  for (const ModPlanPatch& w : plan.patches) write_line(w, text);
  // The payload is represented by its digest, which gathering compared with the bytes.
  for (const ModPlanOverlay& o : plan.overlays) {
    text += std::string(o.target == kModTargetDiscRaw ? "disc_raw_overlay" : "disc_user_overlay") + "@" +
            hex_number(o.offset) + ":" + o.sha256 + ":" + o.expected_sha256 + ":" + o.package_id + ":" + o.feature_id + "\n";
  }
  for (const ModPlanDerivedDisc& d : plan.derived_discs) {
    text += "derived_disc:" + d.kind + ":" + d.patch_sha256 + ":" + std::to_string(d.output_size) + ":" +
            d.output_sha256 + ":" + d.package_id + "\n";
  }
  for (const ModPlanPlugin& p : plan.plugins) {
    text += "plugin:" + p.plugin_id + ":" + p.package_id + ":" + p.feature_id + "\n";
  }
  for (const ModPlanResource& r : plan.resources) {
    text += "resource:" + r.package_id + ":" + r.feature_id + ":" + r.resource_id + "=";
    // Verified media are named by format, size and digest, so the same content chosen from another
    // path gives the same text. An unverified resource can be told apart by its path alone.
    if (r.donor) {
      text += r.format + ":" + std::to_string(r.donor->size()) + ":" + r.sha256;
    } else {
      text += r.path.native();  // the chosen path's bytes: UTF-8 text as the selection stores it
    }
    text += "\n";
  }
  return text;
}

}  // namespace CorvalineV4
