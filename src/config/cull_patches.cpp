// [[widescreen.cull.masked_reject]], [[widescreen.cull.keep]], [[widescreen.cull.scale]] and
// [[widescreen.cull.angle]]: single culling instructions whose outcome widened frames change.
#include "config/code_sites.h"
#include "config/config_values.h"
#include "config/game_config_sections.h"

namespace {

// Fills the four site lists of GameConfig from arrays of tables. Each reader takes the fields of
// an entry, checks their shape and range, tests the address against a CodeSiteSet and only then
// appends the entry. The set lives for one call, so duplicates are caught within a table but not
// across tables. The first bad entry throws, leaving the entries before it in the list.
constexpr size_t kMaxMaskedReject = 256;

uint32_t hex_key(const toml::value& t, const char* key, const char* table) {
  // Builds the full label for a bad hex text, such as "widescreen.cull.keep.address"; the label
  // names the table and field but not which entry.
  return config_hex_field(config_at(t, key), std::string("widescreen.cull.") + table + "." + key);
}

void masked_reject_read(GameConfig& gc, const toml::value& cull) {
  CodeSiteSet sites;
  for (const toml::value& e : config_array(cull, "masked_reject")) {
    MaskedRejectSite m;
    m.address = hex_key(e, "address", "masked_reject");
    m.expected = hex_key(e, "expected", "masked_reject");
    m.reject_mask = hex_key(e, "reject_mask", "masked_reject");
    // The word must be BNE with rt 0 and rs not 0: 0x14400003 compares register 2 with $zero and
    // passes, while 0x14430003 has rt 3 and is refused.
    if ((m.address & 3u) != 0 || !is_bne_reg_zero(m.expected) || m.reject_mask == 0) {
      config_fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
    }
    // The key drops the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340 and the
    // second is refused.
    if (!sites.add(code_site_key(m.address, true))) {
      config_fail("duplicate masked_reject address");
    }
    gc.masked_reject_sites.push_back(m);
    // Tested after the append, so the 256th entry passes and the 257th throws.
    if (gc.masked_reject_sites.size() > kMaxMaskedReject) {
      config_fail("masked_reject supports at most 256 sites");
    }
  }
}

void keep_read(GameConfig& gc, const toml::value& cull) {
  CodeSiteSet sites;
  for (const toml::value& e : config_array(cull, "keep")) {
    CullKeepSite k;
    k.address = hex_key(e, "address", "keep");
    k.expected = hex_key(e, "expected", "keep");
    k.result = static_cast<uint32_t>(config_int32(e, "result"));
    if (!is_slt_family(k.expected)) {
      config_fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", gc.config_path);
    }
    // The value was made unsigned, so -1 is 0xFFFFFFFF here and this one comparison refuses
    // negatives too.
    if (k.result >= 2) {
      config_fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", gc.config_path);
    }
    if (!sites.add(code_site_key(k.address, false))) {
      // Prints the address as the file gives it, which may be another segment's view of the one it
      // collides with.
      config_fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", gc.config_path, k.address);
    }
    gc.keep_sites.push_back(k);
  }
}

void scale_read(GameConfig& gc, const toml::value& cull) {
  CodeSiteSet sites;
  for (const toml::value& e : config_array(cull, "scale")) {
    CullScaleSite sc;
    sc.address = hex_key(e, "address", "scale");
    sc.expected = hex_key(e, "expected", "scale");
    const std::string operand = config_string(e, "operand");
    if (operand != "rs" && operand != "rt") {
      config_fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", gc.config_path);
    }
    // Other texts were refused above, so 0 can only mean "rs".
    sc.operand = operand == "rt" ? 1 : 0;
    sc.half_extent = static_cast<uint32_t>(config_int32(e, "half_extent"));
    // A half_extent of 0 fails the lower bound; a negative one has wrapped to a large number and
    // fails the upper.
    if (sc.half_extent < 1 || sc.half_extent > 1024) {
      config_fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", gc.config_path);
    }
    // Narrower than the keep table: SLTI and SLTIU compare with an immediate and use rt as the
    // destination, so "rt" would not name a compared operand.
    if (!is_slt_or_sltu(sc.expected)) {
      config_fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", gc.config_path);
    }
    if (!sites.add(code_site_key(sc.address, false))) {
      config_fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", gc.config_path, sc.address);
    }
    gc.scale_sites.push_back(sc);
  }
}

void angle_read(GameConfig& gc, const toml::value& cull) {
  CodeSiteSet sites;
  for (const toml::value& e : config_array(cull, "angle")) {
    CullAngleSite a;
    a.address = hex_key(e, "address", "angle");
    a.expected = hex_key(e, "expected", "angle");
    // 0x24020100, which loads 256 into register 2, passes; 0x24020400 carries 1024 and is refused.
    if (!is_small_addi(a.expected)) {
      config_fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                  gc.config_path);
    }
    // Must come before the duplicate test, whose key drops the low two bits: 0x80012342 after
    // 0x80012340 would otherwise be reported as a duplicate instead of misaligned.
    if ((a.address & 3u) != 0) {
      config_fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", gc.config_path, a.address);
    }
    if (!sites.add(code_site_key(a.address, true))) {
      config_fail("{}: duplicate cull-angle address 0x{:08X}", gc.config_path, a.address);
    }
    gc.angle_sites.push_back(a);
  }
}

}  // namespace

// Each table is optional, and a missing one leaves its list alone. Present tables append to what
// the list already holds, and a key that is not an array raises the library's type error.
void cull_patch_tables_read(GameConfig& gc, const toml::value& cull) {
  if (config_has(cull, "masked_reject")) masked_reject_read(gc, cull);
  if (config_has(cull, "keep")) keep_read(gc, cull);
  if (config_has(cull, "scale")) scale_read(gc, cull);
  if (config_has(cull, "angle")) angle_read(gc, cull);
}
