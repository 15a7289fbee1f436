// [netplay]: disc requirements of a session, content negotiation and the local split-screen viewport.
#include <set>

#include "config/config_values.h"
#include "config/game_config_sections.h"

namespace {

constexpr size_t kMaxWidthSites = 16;

// Runs on the finished fields of gc, so the renderer and the site list must both have been read
// before the call. With no sites it accepts any renderer.
void check_width_sites(const GameConfig& gc) {
  if (gc.local_viewport_width_sites.empty()) return;
  if (gc.local_viewport_renderer != "projection") {
    config_fail("[netplay] local_viewport_width_sites requires projection renderer");
  }
  if (gc.local_viewport_width_sites.size() > kMaxWidthSites) {
    config_fail("[netplay] local_viewport_width_sites supports at most 16 sites");
  }
  std::set<uint32_t> seen;
  for (const uint32_t site : gc.local_viewport_width_sites) {
    // The low two bits must be zero for word alignment. The mask then drops the top three address
    // bits, so the limit applies to the physical address: 0x807FFFFC becomes 0x007FFFFC and
    // passes, while 0x80800000 becomes 0x00800000 and fails.
    if ((site & 3u) != 0 || (site & 0x1FFFFFFCu) >= 0x800000u) {
      config_fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
    }
    // Duplicates are compared without the segment bits: 0x80012340 and 0xA0012340 both become
    // 0x00012340, so the second insert fails.
    if (!seen.insert(site & 0x1FFFFFFCu).second) {
      config_fail("[netplay] duplicate local_viewport_width_sites address");
    }
  }
}

}  // namespace

void netplay_table_read(GameConfig& gc, const toml::value& root) {
  if (!config_has(root, "netplay")) return;
  const toml::value& n = config_at(root, "netplay");
  config_read_bool(n, "content_negotiation", gc.content_negotiation);
  config_read_bool(n, "require_cue", gc.require_cue);
  if (config_has(n, "required_tracks")) {
    // The casts keep the low 32 bits of the 64-bit value and reinterpret them as signed, so
    // 4294967295 is stored as -1.
    gc.required_tracks =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(config_int(n, "required_tracks"))));
  }
  if (config_has(n, "required_leadout_lba")) {
    gc.required_leadout_lba =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(config_int(n, "required_leadout_lba"))));
    // A separate flag marks the key as given, so no LBA value, not even 0, has to stand for
    // "unset".
    gc.has_required_leadout_lba = true;
  }
  if (config_read_string(n, "required_disc_fp", gc.required_disc_fp)) {
    gc.required_disc_fp = config_lower(gc.required_disc_fp);
  }
  if (config_has(n, "required_disc_fps")) {
    // Fingerprints are appended in file order and lower-cased like the single one above, so both
    // fields hold the same letter case.
    for (const toml::value& fp : config_array(n, "required_disc_fps")) {
      gc.required_disc_fps.push_back(config_lower(fp.as_string().str));
    }
  }
  // This key comes first because the aspect, renderer and state address checks below test whether
  // gc.local_viewport is empty.
  if (config_read_string(n, "local_viewport", gc.local_viewport)) {
    gc.local_viewport = config_lower(gc.local_viewport);
    if (!gc.local_viewport.empty() && gc.local_viewport != "vertical_split") {
      config_fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", gc.local_viewport);
    }
  }
  if (config_read_string(n, "local_viewport_aspect", gc.local_viewport_aspect)) {
    // The reference aliases the field, so lower-casing it changes the stored value that the checks
    // and messages then use.
    std::string& a = gc.local_viewport_aspect;
    a = config_lower(a);
    if (!a.empty() && a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive") {
      config_fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                  a);
    }
    // An empty aspect is accepted without a viewport; only a real choice depends on one.
    if (!a.empty() && gc.local_viewport.empty()) {
      config_fail("[netplay] local_viewport_aspect requires local_viewport");
    }
  }
  if (config_has(n, "local_viewport_width_sites")) {
    gc.local_viewport_width_sites =
        config_hex_list(config_at(n, "local_viewport_width_sites"), "netplay.local_viewport_width_sites");
  }
  if (config_read_string(n, "local_viewport_renderer", gc.local_viewport_renderer)) {
    std::string& r = gc.local_viewport_renderer;
    r = config_lower(r);
    // Unlike the aspect, an empty renderer text is refused here once it has been read.
    if (r != "projection" && r != "native_wide") {
      config_fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r);
    }
    if (gc.local_viewport.empty()) {
      config_fail("[netplay] local_viewport_renderer requires local_viewport");
    }
  }
  // Must follow the renderer block, since it compares the final lower-cased renderer name.
  check_width_sites(gc);
  const bool has_addr = config_has(n, "local_viewport_state_addr");
  const bool has_values = config_has(n, "local_viewport_state_values");
  // An address without values to compare, or values without an address, has no use, so one key
  // alone is an error. Below this point has_addr stands for both.
  if (has_addr != has_values) {
    config_fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  }
  if (has_addr) {
    if (gc.local_viewport.empty()) {
      config_fail("[netplay] local_viewport_state_addr requires local_viewport");
    }
    gc.local_viewport_state_addr =
        config_hex_field(config_at(n, "local_viewport_state_addr"), "netplay.local_viewport_state_addr");
    gc.local_viewport_state_values =
        config_hex_list(config_at(n, "local_viewport_state_values"), "netplay.local_viewport_state_values");
    if (gc.local_viewport_state_values.empty()) {
      config_fail("[netplay] local_viewport_state_values must not be empty");
    }
  }
}
