// [recompiler]: the translator's inputs, naming, discovery mode, instruction patches and site lists.
// The runtime checks and keeps them; several lists take part in the configuration identity.
#include <set>

#include "base/path_resolve.h"
#include "config/config_values.h"
#include "config/game_config_sections.h"

namespace {

// Accepts both separators on every platform. Text without a separator comes back whole, and text
// ending in one gives an empty result.
std::string last_component(const std::string& text) {
  const size_t cut = text.find_last_of("/\\");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Appends the patches to gc in file order, each one only after its own checks have passed.
void read_patches(GameConfig& gc, const toml::value& rc) {
  if (!config_has(rc, "patch")) return;
  // These sets span the whole list, so a clash is found between any two entries, not just
  // neighbours.
  std::set<std::string> ids;
  std::set<uint32_t> sites;
  for (const toml::value& entry : config_array(rc, "patch")) {
    RecompilerPatch p;
    p.id = config_string(entry, "id");
    p.address = config_hex_field(config_at(entry, "address"), "recompiler.patch.address");
    p.expected = config_hex_field(config_at(entry, "expected"), "recompiler.patch.expected");
    p.replacement = config_hex_field(config_at(entry, "replacement"), "recompiler.patch.replacement");
    config_read_string(entry, "note", p.note);
    if (p.id.empty()) {
      config_fail("recompiler.patch.id must not be empty");
    }
    // MIPS instructions are four bytes long, so the low two address bits must be zero.
    if ((p.address & 3u) != 0) {
      config_fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", gc.config_path, p.id,
                  p.address);
    }
    if (!ids.insert(p.id).second) {
      config_fail("{}: duplicate [[recompiler.patch]] id '{}'", gc.config_path, p.id);
    }
    // Dropping the top three bits folds the segment aliases together: 0x80010000 and 0xA0010000
    // both give 0x00010000, and the second is refused. The patch itself keeps the address as
    // written.
    const uint32_t physical = p.address & 0x1FFFFFFFu;
    if (!sites.insert(physical).second) {
      config_fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                  gc.config_path, physical);
    }
    gc.patches.push_back(std::move(p));
  }
}

}  // namespace

// Unlike the optional tables, this block and its 'seeds' key are mandatory. Relative paths are
// resolved against gc.project_root, which must be set before the call.
void recompiler_table_read(GameConfig& gc, const toml::value& root, const std::string& exe_text) {
  if (!config_has(root, "recompiler")) {
    config_fail("{}: missing [recompiler] block", gc.config_path);
  }
  const toml::value& rc = config_at(root, "recompiler");
  if (!config_has(rc, "seeds")) {
    config_fail("{}: [recompiler] missing 'seeds' field", gc.config_path);
  }
  gc.seeds = resolve_path(gc.project_root, config_string(rc, "seeds"));
  if (config_has(rc, "bios_thunks")) gc.bios_thunks = resolve_path(gc.project_root, config_string(rc, "bios_thunks"));
  if (config_has(rc, "bios_config")) gc.bios_config = resolve_path(gc.project_root, config_string(rc, "bios_config"));
  std::string out_dir = "generated";
  config_read_string(rc, "out_dir", out_dir);
  gc.out_dir = resolve_path(gc.project_root, out_dir);
  config_read_bool(rc, "strict", gc.strict);
  config_read_string(rc, "discovery", gc.discovery);
  // Tested even when the key is absent, so the default held in gc.discovery has to be one of these
  // two names as well.
  if (gc.discovery != "reachable" && gc.discovery != "whole-image") {
    config_fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", gc.config_path);
  }
  if (!config_read_string(rc, "out_stem", gc.out_stem)) {
    // Without an explicit stem, the name is derived from the last path component of exe_text.
    gc.out_stem = image_stem(last_component(exe_text));
  }
  read_patches(gc, rc);
}

void recompiler_site_lists_read(GameConfig& gc, const toml::value& root) {
  // There is no presence test here: the call relies on recompiler_table_read having already
  // insisted on the block.
  const toml::value& rc = config_at(root, "recompiler");
  if (config_has(rc, "mod_instruction_sites")) {
    for (const toml::value& item : config_array(rc, "mod_instruction_sites")) {
      const uint32_t site = config_hex_field(item, "recompiler.mod_instruction_sites");
      // The mask 0x1F800003 requires zero in bits 0-1 (alignment) and bits 23-28 (physical address
      // below 8 MB). It ignores the top three bits, so the first comparison has to turn away
      // 0xC0000000 and above. 0x80123450 passes; 0x80123452 and 0x80800000 do not.
      if (site > 0xBFFFFFFFu || (site & 0x1F800003u) != 0) {
        config_fail("mod instruction site must be aligned main RAM");
      }
      gc.mod_instruction_sites.push_back(site);
    }
  }
  if (config_has(rc, "mod_function_entry_funcs")) {
    gc.mod_function_entry_funcs =
        config_hex_list(config_at(rc, "mod_function_entry_funcs"), "recompiler.mod_function_entry_funcs");
  }
  if (config_has(rc, "hot_funcs")) {
    gc.hot_funcs = config_hex_list(config_at(rc, "hot_funcs"), "recompiler.hot_funcs");
  }
  config_read_bool(rc, "load_charge_batch", gc.load_charge_batch);
  if (config_has(rc, "load_charge_batch_funcs")) {
    gc.load_charge_batch_funcs =
        config_hex_list(config_at(rc, "load_charge_batch_funcs"), "recompiler.load_charge_batch_funcs");
  }
  // Has to follow the reading of both lists. Batching switched on with a missing or empty list of
  // its own falls back to the hot functions.
  if (gc.load_charge_batch && gc.load_charge_batch_funcs.empty()) {
    gc.load_charge_batch_funcs = gc.hot_funcs;
  }
}
