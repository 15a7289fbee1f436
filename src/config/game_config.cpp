// game_config_load: locating and parsing "game.toml", the project root, and the [game] table.
#include "config/game_config.h"

#include <system_error>

#include "base/path_resolve.h"
#include "config/config_values.h"
#include "config/runtime_options_read.h"
#include "config/game_config_sections.h"
#include "core/psx_exe.h"

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following a link, so a dangling symlink counts as present. A
// lookup that fails, for whatever reason, yields false instead of throwing.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

fs::path project_root_find(const fs::path& file) {
  std::error_code ec;
  fs::path abs = fs::absolute(file, ec);
  if (ec) abs = file;
  const fs::path start = abs.parent_path();
  // Tested before the upward walk, so a folder holding this file stays its own root even when it
  // sits inside a source tree whose markers would match higher up.
  if (entry_exists(start / "licenses" / "corvaline-LICENSE")) {
    return start;
  }
  fs::path dir = start;
  // Eight rounds cover the starting folder and seven ancestors. At the top of the file system a
  // path is its own parent, which ends the walk early.
  for (int i = 0; i < 8; ++i) {
    for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"}) {
      if (entry_exists(dir / marker)) {
        return dir;
      }
    }
    const fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return start;
}

std::string image_stem(const std::string& name) {
  // Without this guard the subtraction below would wrap for a short name and substr would throw. A
  // name of exactly four characters can pass, so ".bin" gives an empty stem, while "GAME.EXE"
  // gives "GAME".
  if (name.size() < 4) return name;
  const std::string tail = config_lower(name.substr(name.size() - 4));
  if (tail == ".bin" || tail == ".exe") {
    return name.substr(0, name.size() - 4);
  }
  return name;
}

void game_table_read(GameConfig& gc, const toml::value& root, std::string& exe_text) {
  // [program] is consulted only when [game] is absent; the two are not merged.
  const char* section = config_has(root, "game") ? "game" : config_has(root, "program") ? "program" : nullptr;
  if (section == nullptr) {
    config_fail("{}: missing [game] (or [program]) block", gc.config_path);
  }
  const toml::value& g = config_at(root, section);
  gc.name = config_string(g, "name");
  config_read_string(g, "id", gc.id);
  config_read_string(g, "region", gc.region);
  if (config_has(g, "players")) {
    // Keeps the low 32 bits of the TOML integer, so 4294967298 becomes 2. An absent key leaves the
    // default of 1.
    gc.players = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(config_int(g, "players"))));
  }
  // 'rom' is read only if 'exe' is absent. The text stays unresolved in exe_text because
  // recompiler_table_read receives it later in that form.
  if (!config_read_string(g, "exe", exe_text) && !config_read_string(g, "rom", exe_text)) {
    config_fail("{}: [game] missing 'exe' or 'rom' field", gc.config_path);
  }
  gc.exe_path = resolve_path(gc.project_root, exe_text);

  const bool has_load = config_has(g, "load_address");
  const bool has_entry = config_has(g, "entry_pc");
  const bool has_text = config_has(g, "text_size");
  const bool has_stack = config_has(g, "stack_base");
  bool header_ok = false;
  uint32_t h_entry = 0, h_load = 0, h_text = 0, h_stack = 0;
  // The image is opened only if at least one of the four layout values is undeclared, so a
  // complete table loads without the file being present.
  if (!(has_load && has_entry && has_text && has_stack)) {
    // Its message is dropped: a missing image only matters when a layout value is needed from it.
    PsxExeImage image;
    std::string message;
    if (psx_exe_load_file(gc.exe_path.string(), image, message)) {
      header_ok = true;
      h_entry = psx_exe_header_word(image, PSX_EXE_OFF_ENTRY);
      h_load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD);
      // Rounds the header's size up to a multiple of 0x1000: 0x1234 becomes 0x2000, and 0x2000
      // stays as it is. A declared text_size is not rounded.
      h_text = (psx_exe_header_word(image, PSX_EXE_OFF_TEXT_SIZE) + 0xFFFu) & 0xFFFFF000u;
      h_stack = psx_exe_header_word(image, PSX_EXE_OFF_STACK_BASE);
    }
  }
  // Each layout value is settled separately, with the declared one ahead of the header's, so a
  // table can override one and take the others from the image.
  if (has_load) {
    gc.load_address = config_hex_field(config_at(g, "load_address"), "game.load_address");
  } else if (header_ok) {
    gc.load_address = h_load;
  } else {
    config_fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  }
  if (has_entry) {
    gc.entry_pc = config_hex_field(config_at(g, "entry_pc"), "game.entry_pc");
  } else {
    // Must follow the load_address step: with no readable header, execution is taken to start at
    // the load address.
    gc.entry_pc = header_ok ? h_entry : gc.load_address;
  }
  if (has_text) {
    gc.text_size = config_hex_field(config_at(g, "text_size"), "game.text_size");
  } else if (header_ok) {
    gc.text_size = h_text;
  } else {
    config_fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  }
  if (has_stack) {
    gc.stack_base = config_hex_field(config_at(g, "stack_base"), "game.stack_base");
  } else {
    // A zero stack word in the header counts as unset. This value has a constant to fall back on,
    // so unlike load_address and text_size it never makes loading fail.
    gc.stack_base = header_ok && h_stack != 0 ? h_stack : 0x801FFFF0u;
  }

  // The list wins over a single 'disc', even when the list is empty. Disc order is kept as
  // written, and an element that is not a string raises a library error that game_config_load
  // converts.
  if (config_has(g, "discs")) {
    for (const toml::value& d : config_array(g, "discs")) {
      gc.discs.push_back(resolve_path(gc.project_root, d.as_string().str));
    }
  } else if (config_has(g, "disc")) {
    gc.discs.push_back(resolve_path(gc.project_root, config_string(g, "disc")));
  }
  if (config_has(g, "disc_serials")) {
    for (const toml::value& s : config_array(g, "disc_serials")) {
      gc.disc_serials.push_back(s.as_string().str);
    }
  }
  if (config_has(g, "disc_crc")) {
    gc.disc_crc = config_hex_field(config_at(g, "disc_crc"), "game.disc_crc");
    // Tells a declared checksum of 0 apart from one that was not given.
    gc.has_disc_crc = true;
  }
  if (config_read_string(g, "disc_sha1", gc.disc_sha1)) {
    // Stored in lower case so that digests written in either case end up as the same text.
    gc.disc_sha1 = config_lower(gc.disc_sha1);
  }
}

GameConfig game_config_load(const fs::path& path) {
  GameConfig gc;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  gc.config_path = abs.string();
  // A failed query also returns false here, so a path that cannot be examined is reported as not
  // found.
  if (!fs::exists(abs, ec)) {
    throw std::runtime_error("game config not found: " + gc.config_path);
  }
  // Has to be set before the readers run, since game_table_read resolves the executable and disc
  // paths against it.
  gc.project_root = project_root_find(abs);
  try {
    const toml::value root = config_parse_toml_file(gc.config_path);
    std::string exe_text;
    // Fills exe_text, which recompiler_table_read needs, so these two calls cannot be swapped. The
    // first reader to throw ends the load, so reordering the calls also changes which error is
    // reported.
    game_table_read(gc, root, exe_text);
    netplay_table_read(gc, root);
    recompiler_table_read(gc, root, exe_text);
    video_offer_and_data_shards_read(gc, root);
    recompiler_site_lists_read(gc, root);
    load_accel_read(gc, root);
    widescreen_tables_read(gc, root);
    runtime_options_load(gc.runtime, root, gc.project_root);
    draw_distance_read(gc, root);
  } catch (const ConfigError&) {
    throw;
  } catch (const toml::exception& e) {
    throw std::runtime_error(config_library_text(e));
  } catch (const std::out_of_range& e) {  // the library's key-not-found error
    throw std::runtime_error(config_library_text(e));
  }
  return gc;
}
