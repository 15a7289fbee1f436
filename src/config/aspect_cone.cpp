// [widescreen.cull.aspect_cone]: view-cone compare sites and the render-queue data that lets the hook keep
// objects a wider view shows without overfilling a queue.
#include "config/code_sites.h"
#include "config/config_values.h"
#include "config/game_config_sections.h"

namespace {

const std::string kLabel = "widescreen.cull.aspect_cone.";

// Optional integers whose wrong type counts as absent.
uint32_t lenient_u32(const toml::value& t, const char* key, uint32_t fallback) {
  if (!config_has(t, key) || !config_at(t, key).is_integer()) return fallback;
  return static_cast<uint32_t>(config_int32(t, key));
}

void aspect_cone_triple_read(const toml::value& t, const std::string& path, const char* key, uint32_t (&out)[3]) {
  const toml::array& items = config_array(t, key);
  // The loop below depends on config_fail not returning, since it indexes three items whatever the
  // array's size.
  if (items.size() != 3) {
    config_fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, key);
  }
  for (size_t i = 0; i < 3; ++i) out[i] = config_hex_field(items[i], kLabel + key);
}

// A site's own register wins over the table-wide one passed as fallback. Going through unsigned
// lets one comparison refuse both ends of the range, as -1 turns into 0xFFFFFFFF. Unlike
// lenient_u32, a key of the wrong type is not replaced by the fallback.
uint32_t aspect_cone_site_register_read(const toml::value& site, const std::string& path, const char* key,
                                        int32_t fallback) {
  const uint32_t reg =
      config_has(site, key) ? static_cast<uint32_t>(config_int32(site, key)) : static_cast<uint32_t>(fallback);
  if (reg >= 32) {
    config_fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", path, key);
  }
  return reg;
}

// Fills gc.aspect_cone field by field and checks as it goes, so a failure can leave it partly
// filled. It must run before sites_read, which takes its register defaults from here.
void table_read(GameConfig& gc, const toml::value& t) {
  const std::string& path = gc.config_path;
  AspectConeConfig& c = gc.aspect_cone;
  c.forward_addr = config_hex_field(config_at(t, "forward_addr"), kLabel + "forward_addr");
  c.object_type_offset = static_cast<uint32_t>(config_int32(t, "object_type_offset"));
  c.object_reg = static_cast<uint32_t>(config_int32(t, "object_reg"));
  c.x_reg = static_cast<uint32_t>(config_int32(t, "x_reg"));
  c.z_reg = static_cast<uint32_t>(config_int32(t, "z_reg"));
  c.y_reg = static_cast<uint32_t>(config_int32(t, "y_reg"));
  c.hysteresis_pixels = lenient_u32(t, "hysteresis_pixels", 0);
  c.queue_reserve = lenient_u32(t, "queue_reserve", 0);
  if (c.object_type_offset > 65535) {
    config_fail("{}: [widescreen.cull.aspect_cone] object_type_offset must be in [0, 65535]", path);
  }
  // One test for four registers: the OR reaches 32 exactly when at least one value has a bit above
  // bit 4. 31 | 4 is 31 and passes, 32 | 1 is 33 and fails.
  if ((c.object_reg | c.x_reg | c.z_reg | c.y_reg) >= 32) {
    config_fail("{}: [widescreen.cull.aspect_cone] register indices must be in [0, 31]", path);
  }
  if (c.hysteresis_pixels > 256 || c.queue_reserve > 256) {
    config_fail("{}: [widescreen.cull.aspect_cone] hysteresis_pixels and queue_reserve must be in [0, 256]", path);
  }
  if ((c.forward_addr & 1u) != 0) {
    config_fail("{}: [widescreen.cull.aspect_cone] forward_addr must be halfword-aligned", path);
  }
  aspect_cone_triple_read(t, path, "queue_count_addrs", c.queue_count_addrs);
  const toml::array& caps = config_array(t, "queue_capacities");
  if (caps.size() != 3) {
    config_fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", path, "queue_capacities");
  }
  for (size_t i = 0; i < 3; ++i) {
    // The low 32 bits are read as signed, so 0x80000000 comes out negative and is refused just
    // below. Zero gets past that test and is caught by the range check in the last loop.
    const auto cap =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(caps[i].cast<toml::value_t::integer>())));
    if (cap < 0) {
      config_fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", path, "queue_capacities");
    }
    c.queue_capacities[i] = cap;
  }
  aspect_cone_triple_read(t, path, "queue_type_masks", c.queue_type_masks);
  uint32_t masks_seen = 0;
  for (size_t q = 0; q < 3; ++q) {
    if ((c.queue_count_addrs[q] & 1u) != 0) {
      config_fail("{}: [widescreen.cull.aspect_cone] queue_count_addrs values must be halfword-aligned", path);
    }
    if (c.queue_capacities[q] < 1 || c.queue_capacities[q] > 32767) {
      config_fail("{}: [widescreen.cull.aspect_cone] queue_capacities values must be in [1, 32767]", path);
    }
    // Leaves at least one usable slot in each queue: with a capacity of 32, a reserve of 31 passes
    // and 32 fails. The cast is harmless because the capacity is known to be at least 1 by now.
    if (c.queue_reserve >= static_cast<uint32_t>(c.queue_capacities[q])) {
      config_fail("{}: [widescreen.cull.aspect_cone] queue_reserve must be smaller than every queue capacity", path);
    }
    // No mask bit may belong to two queues. Masks 0x3, 0x4 and 0x6 fail at the third, which shares
    // 0x4 with those already seen; a mask of 0 overlaps nothing and passes.
    if (q > 0 && (masks_seen & c.queue_type_masks[q]) != 0) {
      config_fail("{}: [widescreen.cull.aspect_cone] queue_type_masks must not overlap", path);
    }
    masks_seen |= c.queue_type_masks[q];
  }
}

void sites_read(GameConfig& gc, const toml::value& t) {
  const std::string& path = gc.config_path;
  const AspectConeConfig& c = gc.aspect_cone;
  if (!config_has(t, "sites")) {
    config_fail("{}: [widescreen.cull.aspect_cone] requires at least one [[...sites]] entry", path);
  }
  CodeSiteSet sites;
  for (const toml::value& e : config_array(t, "sites")) {
    AspectConeSite s;
    s.address = config_hex_field(config_at(e, "address"), kLabel + "sites.address");
    s.expected = config_hex_field(config_at(e, "expected"), kLabel + "sites.expected");
    if (!is_signed_slt(s.expected)) {
      config_fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", path);
    }
    // SLTI (opcode 0x0A) carries its limit in the instruction, so an immediate of 512 becomes the
    // default threshold. SLT compares two registers and has none; its -1 survives the trip through
    // unsigned and fails the range check unless the site gives cosine_threshold.
    const int32_t threshold_default = mips_op(s.expected) == 0x0A ? static_cast<int32_t>(mips_imm(s.expected)) : -1;
    s.cosine_threshold =
        static_cast<int32_t>(lenient_u32(e, "cosine_threshold", static_cast<uint32_t>(threshold_default)));
    if (s.cosine_threshold < 1 || s.cosine_threshold > 1023) {
      config_fail(
          "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for "
          "SLT)",
          path);
    }
    s.object_reg =
        static_cast<int32_t>(aspect_cone_site_register_read(e, path, "object_reg", static_cast<int32_t>(c.object_reg)));
    s.x_reg = static_cast<int32_t>(aspect_cone_site_register_read(e, path, "x_reg", static_cast<int32_t>(c.x_reg)));
    s.z_reg = static_cast<int32_t>(aspect_cone_site_register_read(e, path, "z_reg", static_cast<int32_t>(c.z_reg)));
    s.y_reg = static_cast<int32_t>(aspect_cone_site_register_read(e, path, "y_reg", static_cast<int32_t>(c.y_reg)));
    // A queue_guard that is not a boolean is ignored and the default of AspectConeSite stays.
    if (config_has(e, "queue_guard") && config_at(e, "queue_guard").is_boolean()) {
      s.queue_guard = config_bool(e, "queue_guard");
    }
    if ((s.address & 3u) != 0) {
      config_fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", path, s.address);
    }
    // add returns false for a key already in the set, which catches two entries for one address.
    if (!sites.add(code_site_key(s.address, true))) {
      config_fail("{}: duplicate aspect-cone address 0x{:08X}", path, s.address);
    }
    gc.aspect_cone_sites.push_back(s);
  }
}

}  // namespace

// A missing table is not an error: the settings keep their defaults and no site is added.
void aspect_cone_read(GameConfig& gc, const toml::value& cull) {
  if (!config_has(cull, "aspect_cone")) return;
  const toml::value& t = config_at(cull, "aspect_cone");
  table_read(gc, t);
  sites_read(gc, t);
}
