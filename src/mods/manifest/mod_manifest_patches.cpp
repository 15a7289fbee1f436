// The [[patch]] section: literal, option-driven ("replace_from") and sparse ("fields") patches, their placement
// and their gates.
#include "mods/manifest/mod_encodings.h"
#include "mods/manifest/mod_manifest_read.h"
#include "mods/manifest/mod_options.h"

namespace CorvalineV4 {

namespace {

// 2^32, used both as the end of the guest address space and as the limit for sector numbers.
constexpr uint64_t k4G = 0x100000000ull;

// A half-open byte range, counted from the start of a patch's expected bytes: `end` is the first
// byte not covered.
struct Run {
  uint64_t begin, end;
};

// The option's range moved by the addend fits the encoding: no overflow, at least 0, at most its largest value.
bool range_fits(const ModOption& option, int64_t addend, ModValueEncoding encoding) {
  int64_t low = 0, high = 0;
  if (__builtin_add_overflow(option.min, addend, &low) || __builtin_add_overflow(option.max, addend, &high)) {
    return false;
  }
  // With `min` at most `max`, a non-negative `low` means `high` is non-negative as well, so the
  // cast keeps its value. For an encoding whose largest value is 255, a range of 0 to 255 with
  // addend 1 fails, because `high` becomes 256.
  return low >= 0 && static_cast<uint64_t>(high) <= kModEncodingMax[encoding];
}

// Null stands for both an unknown option and one of another type, so callers need a single check.
// The pointer leads into `out.options` and would dangle if that vector grew; callers use it at
// once and do not keep it.
const ModOption* integer_option(const ModPackage& out, const std::string& feature, const std::string& id) {
  const ModOption* option = mod_find_option(out.options, feature, id);
  return option && option->type == kModOptionInteger ? option : nullptr;
}

// Fills `p.target` and `p.address`. The address comes from the key `address` for main_exe and from
// `offset` for discs, so its meaning depends on the target. Both paths refuse negatives, which the
// unsigned casts in the later checks rely on.
void read_target(const toml::value& entry, ModPatch& p) {
  const std::string target = config_string(entry, "target");
  if (target == "main_exe") {
    p.target = kModTargetMainExe;
    p.address = config_int(entry, "address");
    if (p.address < 0) mod_manifest_fail("patch address is negative");
    return;
  }
  // "disc" is accepted as a second spelling of "disc_raw".
  if (target == "disc_raw" || target == "disc") {
    p.target = kModTargetDiscRaw;
  } else if (target == "disc_user") {
    p.target = kModTargetDiscUser;
  } else {
    mod_manifest_fail("patch target must be main_exe, disc_raw, or disc_user");
  }
  p.address = config_int(entry, "offset");
  if (p.address < 0) mod_manifest_fail("patch offset is negative");
}

// Needs the feature, target, address and expected bytes already set in `p`, as all of them take
// part in the checks. It stores how the value is to be made and leaves `p.replace` empty, because
// the bytes depend on the option.
void read_replace_from(const toml::value& entry, const ModPackage& out, ModPatch& p) {
  if (out.format_version < 2) mod_manifest_fail("replace_from requires format_version 2");
  const toml::value& from = mod_entry_table(config_at(entry, "replace_from"));
  mod_check_known_keys(from, {"option", "offset", "addend", "encoding", "omit_when_default"},
                       "replace_from has unknown field: ");
  p.replace_from_option = config_string(from, "option");
  const std::string encoding = config_string(from, "encoding");
  p.replace_from_offset = mod_lenient_int(from, "offset", 0);
  if (p.replace_from_offset < 0) mod_manifest_fail("replace_from offset must not be negative");
  p.replace_from_addend = mod_lenient_int(from, "addend", 0);
  p.omit_when_default = mod_lenient_bool(from, "omit_when_default", false);
  if (!mod_parse_encoding(encoding, p.replace_from_encoding)) mod_manifest_fail("replace_from encoding is unsupported");
  const bool typed = p.replace_from_encoding == kModEncodingMipsLuiOriU32;
  if ((typed || p.omit_when_default) && out.format_version < 3) {
    mod_manifest_fail("typed MIPS encodings and omit_when_default require format_version 3");
  }
  const ModOption* option = integer_option(out, p.feature, p.replace_from_option);
  if (!option) mod_manifest_fail("replace_from must reference a same-feature integer option");
  const uint64_t width = kModEncodingWidth[p.replace_from_encoding];
  // The offset is known to be non-negative, so the unsigned sum cannot wrap. With 4 expected bytes
  // and a width of 2, offset 2 ends at 4 and fits, while offset 3 ends at 5 and fails.
  if (static_cast<uint64_t>(p.replace_from_offset) + width > p.expected.size()) {
    mod_manifest_fail("replace_from value exceeds expected byte range");
  }
  if (!range_fits(*option, p.replace_from_addend, p.replace_from_encoding)) {
    mod_manifest_fail("replace_from option range/addend does not fit encoding");
  }
  if (typed) {
    // The pair is two 4-byte instructions, so the expected bytes must be exactly those 8, starting
    // on a word boundary. This must stay ahead of the register check below, which gets a bare
    // pointer without a length.
    if (p.target != kModTargetMainExe || p.expected.size() != 8 || p.replace_from_offset != 0 ||
        p.replace_from_addend != 0 || p.address % 4 != 0) {
      mod_manifest_fail(
          "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
          "without an addend");
    }
    if (!mod_is_linked_lui_ori(p.expected.data())) {
      mod_manifest_fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
  }
}

// Checks one field against the patch's expected bytes and against `runs`, the ranges claimed by
// the patch's earlier fields, then adds its own ranges there. Either form, literal or dynamic, has
// to supply a width before the bounds check.
void read_field(const toml::value& item, const ModPackage& out, ModPatch& p, std::vector<Run>& runs) {
  mod_entry_table(item);
  mod_check_known_keys(item, {"offset", "replace", "option", "encoding", "addend"},
                       "sparse patch field has unknown field: ");
  ModPatchField f;
  f.offset = mod_optional_int(item, "offset", 0);
  if (f.offset < 0) mod_manifest_fail("sparse patch field offset must not be negative");
  const bool has_replace = config_has(item, "replace");
  const bool has_option = config_has(item, "option");
  const bool has_encoding = config_has(item, "encoding");
  const bool has_addend = config_has(item, "addend");
  // Equal flags mean both forms at once or neither: `replace` beside a lone `addend` is refused,
  // and so is an item holding nothing but an `offset`.
  if (has_replace == (has_option || has_encoding || has_addend)) {
    if (has_replace || !(has_option || has_encoding || has_addend)) {
      mod_manifest_fail("sparse patch field requires exactly one of literal replace or option encoding");
    }
  }
  // At this point an item without `replace` has at least one dynamic key. `option` and `encoding`
  // must come together, and an `addend` on its own is refused too.
  if (!has_replace && (has_option != has_encoding || (has_addend && !has_option))) {
    mod_manifest_fail("sparse dynamic field requires option and encoding");
  }
  const uint64_t offset = static_cast<uint64_t>(f.offset);
  const uint64_t length = p.expected.size();
  uint64_t width = 0;
  bool typed = false;
  if (has_replace) {
    if (!mod_parse_hex(config_string(item, "replace"), f.replace) || f.replace.empty()) {
      mod_manifest_fail("sparse patch literal field must be non-empty hex");
    }
    width = f.replace.size();
  } else {
    f.option = config_string(item, "option");
    const std::string encoding = config_string(item, "encoding");
    if (!mod_parse_encoding(encoding, f.encoding)) mod_manifest_fail("sparse dynamic field encoding is unsupported");
    f.addend = mod_lenient_int(item, "addend", 0);
    const ModOption* option = integer_option(out, p.feature, f.option);
    if (!option) mod_manifest_fail("sparse dynamic field must reference a same-feature integer option");
    if (!range_fits(*option, f.addend, f.encoding)) {
      mod_manifest_fail("sparse dynamic field option range/addend does not fit encoding");
    }
    typed = f.encoding == kModEncodingMipsLuiOriU32;
    // Both summands are below 2^63, so their sum is exact in 64 unsigned bits.
    if (typed && (f.addend != 0 || p.target != kModTargetMainExe ||
                  (static_cast<uint64_t>(p.address) + offset) % 4 != 0 || offset + 8 > length ||
                  !mod_is_linked_lui_ori(p.expected.data() + offset))) {
      mod_manifest_fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
    }
    width = kModEncodingWidth[f.encoding];
  }
  if (offset + width > length) mod_manifest_fail("sparse patch field exceeds expected guard");
  std::vector<Run> mine;
  if (typed) {
    // A typed field claims only the two 16-bit immediates, the first two bytes of each
    // little-endian instruction. At offset 8 these are bytes 8 to 9 and 12 to 13, so another field
    // may still cover bytes 10 to 11.
    mine = {{offset, offset + 2}, {offset + 4, offset + 6}};
  } else {
    mine = {{offset, offset + width}};
  }
  for (const Run& a : mine) {
    for (const Run& b : runs) {
      // Ranges that merely touch are allowed: [0,2) and [2,4) pass, while [0,2) and [1,3) collide.
      // The field's own two ranges are disjoint by construction and are not compared with each
      // other.
      if (a.begin < b.end && b.begin < a.end) mod_manifest_fail("sparse patch fields overlap");
    }
  }
  runs.insert(runs.end(), mine.begin(), mine.end());
  p.fields.push_back(std::move(f));
}

void read_fields(const toml::value& entry, const ModPackage& out, ModPatch& p) {
  if (out.format_version < 4) mod_manifest_fail("sparse patch fields require format_version 4");
  const toml::array& items = config_array(entry, "fields");
  if (items.empty()) mod_manifest_fail("sparse patch fields must not be empty");
  // The list lives for one patch, so overlap is detected between fields of the same patch and not
  // between separate patches.
  std::vector<Run> runs;
  for (const toml::value& item : items) read_field(item, out, p, runs);
}

// Looks only at the address and the length of the expected bytes, so it holds for all three patch
// forms. For main_exe the last byte may sit at 0xFFFFFFFF: 4 bytes at 0xFFFFFFFC end exactly at
// 2^32 and pass.
void check_placement(const ModPatch& p) {
  const uint64_t address = static_cast<uint64_t>(p.address);
  const uint64_t length = p.expected.size();
  if (p.target != kModTargetMainExe) {
    const uint64_t sector = p.target == kModTargetDiscRaw ? 2352 : 2048;
    // A patch may end on the boundary but not pass it. For disc_user, address 2040 with 8 bytes
    // reaches 2048 and passes; 9 bytes reach 2049 and fail.
    if (address % sector + length > sector) mod_manifest_fail("disc patch may not cross a sector boundary");
    if (address / sector >= k4G) mod_manifest_fail("disc patch LBA exceeds runtime index range");
  } else if (address >= k4G || address + length > k4G) {
    mod_manifest_fail("main_exe patch exceeds 32-bit guest address space");
  }
}

void read_when_integer(const toml::value& entry, const ModPackage& out, ModPatch& p) {
  if (out.format_version < 4) mod_manifest_fail("when_integer requires format_version 4");
  const toml::value& gate = mod_entry_table(config_at(entry, "when_integer"));
  mod_check_known_keys(gate, {"option", "op", "value"}, "when_integer has unknown field: ");
  p.has_when_integer = true;
  p.when_integer_option = config_string(gate, "option");
  const std::string op = config_string(gate, "op");
  // The position in this list is cast to ModIntegerOp, so the order must match the enumerators;
  // "lt" at index 2 becomes the operator with value 2.
  static const char* const kOps[] = {"eq", "ne", "lt", "le", "gt", "ge"};
  bool known = false;
  for (uint32_t i = 0; i < 6; ++i) {
    if (op == kOps[i]) {
      p.when_integer_op = static_cast<ModIntegerOp>(i);
      known = true;
    }
  }
  if (!known) mod_manifest_fail("when_integer op must be eq, ne, lt, le, gt, or ge");
  p.when_integer_value = config_int(gate, "value");
  const ModOption* option = integer_option(out, p.feature, p.when_integer_option);
  if (!option) mod_manifest_fail("when_integer must reference a same-feature integer option");
  if (p.when_integer_value < option->min || p.when_integer_value > option->max) {
    mod_manifest_fail("when_integer value is outside option bounds");
  }
  // Equality with a value the option cannot take would make the gate constant, so eq and ne need a
  // value on the step grid. With min 0 and step 5, 7 is refused for eq but allowed for lt.
  if ((p.when_integer_op == kModOpEq || p.when_integer_op == kModOpNe) &&
      !mod_integer_on_grid(p.when_integer_value, option->min, option->step)) {
    mod_manifest_fail("when_integer equality value is not selectable");
  }
}

// The order of steps carries the dependencies: feature, target and expected bytes come first
// because the form readers check against them. The patch joins `out.patches` only after every
// check has passed.
void read_patch(const toml::value& entry, ModPackage& out, bool feature_style, int64_t index) {
  ModPatch p;
  p.feature = mod_entry_feature(entry, feature_style);
  if (!mod_find_feature(out.features, p.feature)) mod_manifest_fail("patch references unknown feature");
  read_target(entry, p);
  if (!mod_parse_hex(config_string(entry, "expected"), p.expected) || p.expected.empty()) {
    mod_manifest_fail("patch expected must be non-empty hex");
  }
  const int forms = int(config_has(entry, "replace")) + int(config_has(entry, "replace_from")) +
                    int(config_has(entry, "fields"));
  // Counted by presence of the keys, so even an empty `fields` array next to `replace` makes two
  // forms and is refused.
  if (forms != 1) mod_manifest_fail("patch requires exactly one of replace, replace_from, or fields");
  if (config_has(entry, "replace")) {
    // The expected bytes are already known to be non-empty, so equal length rules out an empty
    // replacement as well.
    if (!mod_parse_hex(config_string(entry, "replace"), p.replace) || p.replace.size() != p.expected.size()) {
      mod_manifest_fail("patch expected/replace must be equal-length non-empty hex");
    }
  } else if (config_has(entry, "replace_from")) {
    read_replace_from(entry, out, p);
  } else {
    read_fields(entry, out, p);
  }
  check_placement(p);
  p.order = mod_lenient_int(entry, "order", index);
  mod_read_conditions(entry, out.options, p.feature, p.conditions, "patch");
  // As with derived discs, the first condition is mirrored into the single pair and the full set
  // stays in `conditions`.
  if (!p.conditions.empty()) {
    p.when_option = p.conditions.begin()->first;
    p.when_value = p.conditions.begin()->second;
  }
  if (config_has(entry, "when_integer")) read_when_integer(entry, out, p);
  out.patches.push_back(std::move(p));
}

}  // namespace

// Legacy and feature-style packages both pass through here. No format version is demanded for the
// section itself; the version checks sit with the newer forms and gates, so a plain literal patch
// needs none.
void mod_read_patches(const toml::value& root, ModPackage& out, bool feature_style) {
  if (!config_has(root, "patch")) return;
  int64_t index = 0;
  for (const toml::value& entry : config_array(root, "patch")) {
    mod_entry_table(entry);
    read_patch(entry, out, feature_style, index++);
  }
}

}  // namespace CorvalineV4
