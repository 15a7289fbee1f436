// The BIOS profile reader. The TOML library raises its own errors for missing keys and wrong types; they are
// caught here, at the reader's boundary, and returned as messages together with the reader's own.
#include "config/bios_profile.h"

#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "base/path_resolve.h"
#include "config/config_values.h"
#include "config/game_config.h"

namespace fs = std::filesystem;

namespace {

// Carries the reader's own complaints. Deriving from std::runtime_error lets the single catch in
// bios_profile_load handle them together with the library's errors.
struct ProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool has(const toml::value& table, const char* key) { return table.contains(key); }

// Keeps the low 32 bits of the integer and reads them as signed, so 0xFFFFFFFF gives -1. A missing
// key or a wrong type throws from toml::find.
int32_t low32(const toml::value& table, const char* key) {
  return static_cast<int32_t>(static_cast<uint32_t>(toml::find<int64_t>(table, key)));
}

// Each entry must have all its keys except table_ram_addr, which keeps the default of BiosVector
// when left out. One bad entry throws and so rejects the whole profile, not just that vector.
void read_vectors(const toml::value& rec, BiosProfile& p) {
  for (const toml::value& e : toml::find(rec, "bios_vectors").as_array()) {
    BiosVector v;
    v.ram_addr = config_hex_field(toml::find(e, "ram_addr"), "bios_vectors.ram_addr");
    v.index_reg = low32(e, "index_reg");
    v.table_rom_addr = config_hex_field(toml::find(e, "table_rom_addr"), "bios_vectors.table_rom_addr");
    v.table_count = low32(e, "table_count");
    if (has(e, "table_ram_addr")) {
      v.table_ram_addr = config_hex_field(toml::find(e, "table_ram_addr"), "bios_vectors.table_ram_addr");
    }
    p.bios_vectors.push_back(v);
  }
}

void read_aliases(const toml::value& rec, BiosProfile& p) {
  for (const toml::value& e : toml::find(rec, "bios_aliases").as_array()) {
    BiosAlias a;
    a.ram_addr = config_hex_field(toml::find(e, "ram_addr"), "bios_aliases.ram_addr");
    a.target_key = config_hex_field(toml::find(e, "target_key"), "bios_aliases.target_key");
    p.bios_aliases.push_back(a);
  }
}

void read_address_model(const toml::value& rec, const std::string& where, BiosProfile& p) {
  const toml::value& model = toml::find(rec, "address_model");
  // Called only for its type check: it throws when address_model is not a table.
  model.as_table();
  // The mask is compared but not stored, so leaving it out means the same as writing 0x1FFFFFFF.
  // That mask drops the top three address bits, turning 0xBFC00000 into 0x1FC00000.
  if (has(model, "normalize_mask") &&
      config_hex_field(toml::find(model, "normalize_mask"), "address_model.normalize_mask") != 0x1FFFFFFFu) {
    throw ProfileError(where + ": address_model.normalize_mask must be 0x1FFFFFFF");
  }
  if (!has(model, "copy")) return;
  for (const toml::value& e : toml::find(model, "copy").as_array()) {
    AddressCopy c;
    c.name = toml::find<std::string>(e, "name");
    c.rom_lo = config_hex_field(toml::find(e, "rom_lo"), "address_model.copy.rom_lo");
    c.rom_hi = config_hex_field(toml::find(e, "rom_hi"), "address_model.copy.rom_hi");
    c.ram_lo = config_hex_field(toml::find(e, "ram_lo"), "address_model.copy.ram_lo");
    c.runtime_base = config_hex_field(toml::find(e, "runtime_base"), "address_model.copy.runtime_base");
    const std::string key = toml::find<std::string>(e, "dispatch_key");
    // Checked against both spellings before it is reduced to a flag; otherwise a typing error
    // would silently count as "rom".
    if (key != "ram" && key != "rom") {
      throw ProfileError(where + ": address_model.copy '" + c.name + "': dispatch_key must be \"ram\" or \"rom\", got '" +
                         key + "'");
    }
    c.dispatch_ram = key == "ram";
    if (has(e, "kernel_bless")) c.kernel_bless = toml::find<bool>(e, "kernel_bless");
    p.copies.push_back(c);
  }
}

void read_install_slots(const toml::value& rec, const std::string& where, BiosProfile& p) {
  for (const toml::value& e : toml::find(rec, "install_slots").as_array()) {
    InstallSlot s;
    s.ram_addr = config_hex_field(toml::find(e, "ram_addr"), "install_slots.ram_addr");
    if (has(e, "len")) s.len = config_hex_field(toml::find(e, "len"), "install_slots.len");
    // Without a resume key the default of InstallSlot stays, whereas an unknown word is an error
    // that names the slot by its address.
    if (has(e, "resume")) {
      const std::string r = toml::find<std::string>(e, "resume");
      if (r == "jalr") {
        s.resume = INSTALL_RESUME_JALR;
      } else if (r == "fallthrough") {
        s.resume = INSTALL_RESUME_FALLTHROUGH;
      } else if (r == "none") {
        s.resume = INSTALL_RESUME_NONE;
      } else {
        // "0x" and eight hex digits take 10 characters plus the terminator, so 16 bytes are
        // enough.
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08X", s.ram_addr);
        throw ProfileError(where + ": install_slots " + addr +
                           ": resume must be \"jalr\", \"fallthrough\" or \"none\", got '" + r + "'");
      }
    }
    p.install_slots.push_back(s);
  }
}

// Reads the profile in dependency order: the absolute path gives the project root, and the root
// anchors the image, seeds and output paths. Everything goes into a local BiosProfile, and the
// first problem throws, so the caller never receives a half-read one.
BiosProfile load_profile(const fs::path& given) {
  BiosProfile p;
  p.profile_path = given.is_absolute() ? given : fs::absolute(given);
  const std::string where = p.profile_path.string();
  std::error_code ec;
  const fs::file_status st = fs::status(p.profile_path, ec);
  // Tested before parsing, so that a missing file gets a plain message of its own.
  if (ec || !fs::exists(st)) throw ProfileError("config file not found: " + where);
  p.project_root = project_root_find(p.profile_path);

  const toml::value doc = config_parse_toml_file(where);

  if (has(doc, "runtime")) {
    throw ProfileError(where +
                       ": a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. "
                       "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                       "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                       "deliver_event_ret enables the kernel-call HLE tier.)");
  }
  // "program" wins when both blocks are present, and "game" is then not looked at.
  const char* program_key = has(doc, "program") ? "program" : has(doc, "game") ? "game" : nullptr;
  if (program_key == nullptr) throw ProfileError(where + ": missing [program] (or [game]) block");
  const toml::value& prog = toml::find(doc, program_key);

  p.name = toml::find<std::string>(prog, "name");
  if (has(prog, "id")) p.id = toml::find<std::string>(prog, "id");
  std::string image_text;
  // "rom" is preferred over "exe". The text is kept as written because the default output stem is
  // derived from it further down.
  if (has(prog, "rom")) {
    image_text = toml::find<std::string>(prog, "rom");
  } else if (has(prog, "exe")) {
    image_text = toml::find<std::string>(prog, "exe");
  } else {
    throw ProfileError(where + ": [program] missing 'rom' or 'exe' field");
  }
  p.image_path = bios_resolve_image_path(resolve_path(p.project_root, fs::path(image_text)));
  p.load_address = config_hex_field(toml::find(prog, "load_address"), "program.load_address");
  // Falls back to the load address, which is why load_address has to be read first.
  p.entry_pc = has(prog, "entry_pc") ? config_hex_field(toml::find(prog, "entry_pc"), "program.entry_pc") : p.load_address;
  p.text_size = config_hex_field(toml::find(prog, "text_size"), "program.text_size");
  // An "image" value that is not a table is skipped without an error, unlike address_model and
  // runtime_exports, where a wrong type throws.
  if (has(prog, "image") && toml::find(prog, "image").is_table()) {
    const toml::value& image = toml::find(prog, "image");
    if (has(image, "sha256")) p.image_sha256 = toml::find<std::string>(image, "sha256");
    if (has(image, "redistributable")) p.image_redistributable = toml::find<bool>(image, "redistributable");
  }

  if (!has(doc, "recompiler")) throw ProfileError(where + ": missing [recompiler] block");
  const toml::value& rec = toml::find(doc, "recompiler");
  if (!has(rec, "seeds")) throw ProfileError(where + ": [recompiler] missing 'seeds' field");
  p.seeds_path = resolve_path(p.project_root, fs::path(toml::find<std::string>(rec, "seeds")));
  // Defaults to "generated"; like a relative path from the file, it is resolved against the
  // project root, not the working directory.
  const std::string out_dir = has(rec, "out_dir") ? toml::find<std::string>(rec, "out_dir") : "generated";
  p.out_dir_path = resolve_path(p.project_root, fs::path(out_dir));
  if (has(rec, "strict")) p.strict = toml::find<bool>(rec, "strict");
  // The default stem comes from the file name written in the profile, not from image_path, which
  // has already been through bios_resolve_image_path.
  p.out_stem = has(rec, "out_stem") ? toml::find<std::string>(rec, "out_stem")
                                    : image_stem(fs::path(image_text).filename().string());

  // These sections are optional, and an absent one leaves its part of the profile at the defaults.
  // One that is present is read strictly.
  if (has(rec, "bios_vectors")) read_vectors(rec, p);
  if (has(rec, "bios_aliases")) read_aliases(rec, p);
  if (has(rec, "address_model")) read_address_model(rec, where, p);
  if (has(rec, "install_slots")) read_install_slots(rec, where, p);
  if (has(rec, "runtime_exports")) {
    const toml::value& ex = toml::find(rec, "runtime_exports");
    ex.as_table();
    if (has(ex, "shell_entry_phys")) {
      p.shell_entry_phys = config_hex_field(toml::find(ex, "shell_entry_phys"), "runtime_exports.shell_entry_phys");
    }
    if (has(ex, "deliver_event_ret")) {
      p.deliver_event_ret = config_hex_field(toml::find(ex, "deliver_event_ret"), "runtime_exports.deliver_event_ret");
    }
  }
  return p;
}

}  // namespace

// The assignment happens only after load_profile has returned, so a profile that fails to read
// leaves `out` as it was and puts the reason in `message`. On success `message` is emptied, which
// removes text left from an earlier attempt. Exceptions derived from std::exception do not get
// past this function.
bool bios_profile_load(const fs::path& path, BiosProfile& out, std::string& message) {
  try {
    out = load_profile(path);
    message.clear();
    return true;
  } catch (const std::exception& e) {
    message = e.what();
    return false;
  }
}
