// corvaline_translate: reads a BIOS image with its BIOS profile (and the ELF file of our own images for
// their symbols), finds its functions and writes the BIOS unit. Messages go to standard error as
// "corvaline_translate: ..." and the exit status is 1 on any failure.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/bios_profile.h"
#include "config/game_config.h"
#include "emit_util.h"
#include "guest_image.h"
#include "bios_module_unit.h"
#include "bios_unit.h"
#include "discovery.h"
#include "elf_symbols.h"
#include "game_unit.h"
#include "overlay_unit.h"

namespace {

// Returns 2 where fail() returns 1, so a caller can tell a malformed command line from a
// translation that went wrong. Callers write "return usage();" to print the text and end in one
// step.
int usage() {
  std::fprintf(stderr,
               "usage: corvaline_translate --bios PROFILE [--elf ELF] [--out DIR] [--list]\n"
               "       corvaline_translate --exe EXE --seeds FILE [--elf ELF] [--out DIR] [--stem NAME]\n"
               "                           [--reachable] [--lenient] [--list] [--shards N]\n"
               "       corvaline_translate --game GAME_TOML [--elf ELF] [--out DIR] [--stem NAME] [--list]\n"
               "       corvaline_translate --game-identity GAME_TOML\n"
               "       corvaline_translate --overlay BYTES --load-addr ADDR --seeds FILE --out-c C --ranges RANGES\n"
               "       corvaline_translate --bios-module PROFILE --dump DUMP --out-c C\n"
               "  GAME_TOML  game.toml: its [recompiler] record gives the seeds, discovery, strict, out_dir,\n"
               "             out_stem, the instruction patches and the mod instruction sites; its\n"
               "             draw-distance clamp sites are compiled in too\n"
               "  PROFILE  the BIOS profile (TOML) of the image to translate\n"
               "  EXE      a PS-X EXE; FILE its seed list (hexadecimal addresses, one a line)\n"
               "  --shards N   write exactly N function files of about equal size (1 to 99)\n"
               "  --reachable  only code reached from the seeds and symbols (default: the whole image)\n"
               "  --lenient    leave code that cannot be translated to the interpreter instead of failing\n"
               "  ELF      the linked image, for its function symbols (our own images)\n"
               "  DIR      output folder of the generated sources (default: the profile's out_dir)\n"
               "  --list   print the functions found instead of writing sources\n"
               "  BYTES    an overlay region's bytes, loaded at ADDR (hex); FILE its dispatch entries; C the\n"
               "           library's C (over guest/overlay_abi.h), RANGES its manifest\n"
               "  DUMP     a BIOS image translated with PROFILE (in place of the profile's own image) into C, a\n"
               "           BIOS module's source (over guest/overlay_abi.h)\n"
               "  --game-identity  prints the game's [game] id and its configuration identity (hex), the two\n"
               "           names of the overlay cache folder its libraries belong in\n");
  return 2;
}

// Returns the exit status itself, so that error paths can be a single "return fail(...)". The
// message needs no newline of its own.
int fail(const std::string& message) {
  std::fprintf(stderr, "corvaline_translate: %s\n", message.c_str());
  return 1;
}

// Writes to standard output, apart from the warnings on standard error, so a listing can be piped.
// An entry at 0x80010000 ending at 0x80010040 with two resume points prints as "80010000-80010040
// 2 resume NAME".
void list_functions(const DiscoveryResult& r) {
  for (const auto& [entry, f] : r.functions) {
    std::printf("%08X-%08X %3zu resume %s%s\n", entry, f.end, f.resume_points.size(), f.name.c_str(),
                f.falls_through ? " (falls through)" : "");
  }
}

// Shared by --exe and --game: loads the executable, applies the patches, discovers functions, then
// lists them or writes the unit. The last two parameters keep their defaults for --exe, which has
// no configuration to take patches or sites from.
int translate_exe(const std::string& exe, const std::string& seeds, const std::string& elf, const std::string& out,
                  const std::string& stem, bool reachable, bool lenient, bool list, uint32_t miscompile_at,
                  uint32_t shards, const std::vector<RecompilerPatch>& patches = {}, const GameConfig* game = nullptr) {
  // An output folder is required unless listing, since a listing returns before anything is
  // written.
  if (seeds.empty() || (out.empty() && !list)) return usage();
  GameUnitInput unit;
  unit.stem = stem;
  unit.miscompile_at = miscompile_at;
  unit.shards = shards;
  std::string message;
  uint32_t entry = 0;
  if (!image_load_exe(exe, unit.image, entry, message)) return fail(message);
  // Instruction patches: each replaces one word, and only the word the configuration expects there.
  for (const RecompilerPatch& p : patches) {
    uint32_t w = 0;
    if (!image_word_at(unit.image, p.address, w)) {
      return fail(emit_format("patch '%s': 0x%08X is not a word of the executable's text", p.id.c_str(), p.address));
    }
    // Stops a patch meant for a different executable from silently changing unrelated code.
    // Patches apply in order to the same image, so a second patch at one address must expect the
    // first one's replacement: after 1 becomes 2, the next has to expect 2.
    if (w != p.expected) {
      return fail(emit_format("patch '%s': the word at 0x%08X is 0x%08X, not the expected 0x%08X", p.id.c_str(),
                              p.address, w, p.expected));
    }
    // Patching comes before discovery, so functions are found in the patched code, including any
    // jump a patch adds or removes.
    image_set_word(unit.image, p.address, p.replacement);
  }
  DiscoveryInput input;
  input.strict = !lenient;
  input.mode = reachable ? DiscoveryMode::Reachable : DiscoveryMode::WholeImage;
  const ImageSegment& text = unit.image.segments[0];
  // Half-open range over the first segment, the default when no ELF file is given. With one, the
  // ranges below take its place.
  input.code_ranges = {{text.run, text.run + text.size}};
  // The executable's own entry point is a seed whether or not the seed file lists it.
  input.seeds.push_back(entry);
  if (!discovery_read_seeds(seeds, input.seeds, message)) return fail(message);
  if (!elf.empty()) {
    std::vector<ElfCodeSymbol> symbols;
    if (!elf_code_symbols(elf, symbols, message)) return fail(message);
    // One name is kept per address: if several symbols share it, the last one read wins.
    for (const ElfCodeSymbol& s : symbols) input.symbols[s.address] = s.name;
    // The whole-image scan stays inside the executable sections: a word of read-only data becomes code only
    // when something jumps there.
    std::vector<std::pair<uint32_t, uint32_t>> code;
    if (!elf_code_ranges(elf, code, message)) return fail(message);
    input.code_ranges.clear();
    for (const auto& [lo, hi] : code) {
      // Clips each ELF range to the loaded text. With text at 0x80010000 to 0x80011000, a range
      // 0x8000F000 to 0x80010800 becomes 0x80010000 to 0x80010800, while one starting at
      // 0x80011000 gives a == b and is dropped.
      const uint32_t a = std::max(lo, text.run), b = std::min(hi, text.run + text.size);
      if (a < b) input.code_ranges.emplace_back(a, b);
    }
  }
  if (!discover_functions(unit.image, input, unit.discovery, message)) return fail(exe + ": " + message);
  // Warnings do not end the run; they are printed ahead of both the listing and the written
  // output.
  for (const std::string& w : unit.discovery.warnings) std::fprintf(stderr, "corvaline_translate: %s\n", w.c_str());
  if (list) {
    list_functions(unit.discovery);
    return 0;
  }
  // The sites are copied before the notices are requested, because the notices are worked out from
  // the unit. A listing has already returned, so it shows no site notices.
  if (game != nullptr) {
    unit.mod_sites = game->mod_instruction_sites;
    unit.clamp_sites = game->draw_clamp_sites;
    for (const std::string& n : game_unit_site_notices(unit)) std::fprintf(stderr, "corvaline_translate: %s\n", n.c_str());
  }
  if (!game_unit_write(unit, out, message)) return fail(message);
  return 0;
}

// Reads the region into memory, checks it, and has the C text and the ranges text built together
// before either file is opened for writing.
int translate_overlay(const std::string& bytes_path, const std::string& load_addr, const std::string& seeds,
                      const std::string& c_path, const std::string& ranges_path, uint32_t miscompile_at) {
  if (seeds.empty() || c_path.empty() || ranges_path.empty() || load_addr.empty()) return usage();
  char* end = nullptr;
  const unsigned long address = std::strtoul(load_addr.c_str(), &end, 16);
  // Rejects text without digits, trailing characters, values beyond 32 bits and unaligned
  // addresses: 80100002 fails because its low two bits are 2. Where unsigned long has 32 bits, an
  // overflow yields 0xFFFFFFFF, which the alignment test refuses.
  if (end == load_addr.c_str() || *end != '\0' || address > 0xFFFFFFFFul || (address & 3) != 0) {
    return fail("--load-addr takes a word-aligned hexadecimal address");
  }
  std::FILE* f = std::fopen(bytes_path.c_str(), "rb");
  if (f == nullptr) return fail("cannot read " + bytes_path);
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  // fread returns 0 both at the end of the file and on an error, so the loop alone cannot tell
  // them apart. The ferror check after it does, and has to run before fclose.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) return fail("cannot read " + bytes_path);
  // Emptiness needs its own test because 0 % 4 is 0. A 6-byte file fails the word test, and
  // 0x800000 bytes is the largest size accepted.
  if (bytes.empty() || bytes.size() % 4 != 0 || bytes.size() > 0x800000u) {
    return fail(bytes_path + ": a region is a whole number of words, at most 8 MB");
  }
  OverlayUnitInput in;
  // The buffer is moved out here, so the size checks have to come first and bytes must not be used
  // afterwards.
  in.image = overlay_region_image(std::move(bytes), static_cast<uint32_t>(address));
  in.miscompile_at = miscompile_at;
  std::string message;
  if (!discovery_read_seeds(seeds, in.seeds, message)) return fail(message);
  OverlayUnitResult r;
  if (!overlay_unit_build(in, r, message)) return fail(bytes_path + ": " + message);
  for (const std::string& n : r.notices) std::fprintf(stderr, "corvaline_translate: %s\n", n.c_str());
  // The ranges file is attempted only once the C file has been written; message then holds the
  // error of whichever write failed.
  if (!emit_write_file(c_path, r.c_text, message) || !emit_write_file(ranges_path, r.ranges_text, message)) {
    return fail(message);
  }
  return 0;
}

}  // namespace

// Parses every option first, then runs one mode, tested in a fixed order: --game-identity,
// --overlay, --game, --exe, and last the BIOS modes. If two are given, the earlier in that order
// wins, and options the chosen mode does not use are ignored without a message.
int main(int argc, char** argv) {
  std::string profile_path, elf_path, out_dir, exe_path, seeds_path, game_path, stem = "game";
  std::string overlay_path, load_addr, c_path, ranges_path, identity_path, dump_path;
  bool bios_module = false;
  bool list = false, reachable = false, lenient = false;
  // Zero means --shards was not given; the parser refuses 0, so the two cases cannot be confused.
  uint32_t shards = 0;
  // Belongs to the BIOS modes, but its miscompile_at also carries the --miscompile address to the
  // executable and overlay modes.
  BiosUnitInput unit;
  for (int i = 1; i < argc; ++i) {
    // Takes the next argument as the option's value and advances i, so the loop does not read it
    // again as an option. Returns false when the option is last. The value is not examined: "--out
    // --list" names a folder "--list".
    const auto value = [&](std::string& dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    if (std::strcmp(argv[i], "--bios") == 0) {
      if (!value(profile_path)) return usage();
    } else if (std::strcmp(argv[i], "--bios-module") == 0) {
      // Shares profile_path with --bios; the flag is what selects the module output later.
      if (!value(profile_path)) return usage();
      bios_module = true;
    } else if (std::strcmp(argv[i], "--dump") == 0) {
      if (!value(dump_path)) return usage();
    } else if (std::strcmp(argv[i], "--elf") == 0) {
      if (!value(elf_path)) return usage();
    } else if (std::strcmp(argv[i], "--out") == 0) {
      if (!value(out_dir)) return usage();
    } else if (std::strcmp(argv[i], "--miscompile") == 0) {
      // Test-only: proves that verification catches a wrong instruction.
      std::string text;
      if (!value(text)) return usage();
      unit.miscompile_at = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
    } else if (std::strcmp(argv[i], "--game") == 0) {
      if (!value(game_path)) return usage();
    } else if (std::strcmp(argv[i], "--exe") == 0) {
      if (!value(exe_path)) return usage();
    } else if (std::strcmp(argv[i], "--seeds") == 0) {
      if (!value(seeds_path)) return usage();
    } else if (std::strcmp(argv[i], "--stem") == 0) {
      if (!value(stem)) return usage();
    } else if (std::strcmp(argv[i], "--shards") == 0) {
      std::string text;
      if (!value(text)) return usage();
      char* end = nullptr;
      const unsigned long n = std::strtoul(text.c_str(), &end, 10);
      // The end pointer catches an empty value and trailing text such as "12x", which strtoul
      // would otherwise read as 12.
      if (end == text.c_str() || *end != '\0' || n == 0 || n > 99) return fail("--shards takes a count from 1 to 99");
      shards = static_cast<uint32_t>(n);
    } else if (std::strcmp(argv[i], "--game-identity") == 0) {
      if (!value(identity_path)) return usage();
    } else if (std::strcmp(argv[i], "--overlay") == 0) {
      if (!value(overlay_path)) return usage();
    } else if (std::strcmp(argv[i], "--load-addr") == 0) {
      if (!value(load_addr)) return usage();
    } else if (std::strcmp(argv[i], "--out-c") == 0) {
      if (!value(c_path)) return usage();
    } else if (std::strcmp(argv[i], "--ranges") == 0) {
      if (!value(ranges_path)) return usage();
    } else if (std::strcmp(argv[i], "--reachable") == 0) {
      // Like --lenient, this affects --exe alone; --game takes both settings from its
      // configuration.
      reachable = true;
    } else if (std::strcmp(argv[i], "--lenient") == 0) {
      lenient = true;
    } else if (std::strcmp(argv[i], "--list") == 0) {
      list = true;
    } else {
      return usage();
    }
  }
  if (!identity_path.empty()) {
    try {
      // The configuration loader reports errors by throwing, unlike the helpers that fill a
      // message, so the catch turns them into the usual exit status.
      const GameConfig gc = game_config_load(identity_path);
      if (gc.id.empty()) return fail(identity_path + ": [game] id is empty");
      std::printf("%s %08x\n", gc.id.c_str(), gc.canonicalize());
      return 0;
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
  if (!overlay_path.empty()) {
    return translate_overlay(overlay_path, load_addr, seeds_path, c_path, ranges_path, unit.miscompile_at);
  }
  if (!game_path.empty()) {
    // The game configuration's [recompiler] record: the executable, seeds, output, discovery mode, strictness
    // and instruction patches; options given on the command line win over its out_dir and out_stem.
    GameConfig gc;
    try {
      gc = game_config_load(game_path);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    // If neither the command line nor the configuration names a folder, out_dir stays empty and
    // translate_exe shows the usage text unless listing.
    if (out_dir.empty()) out_dir = gc.out_dir.empty() ? std::string() : gc.out_dir.string();
    // The comparison relies on the initial value of stem at the top of main; the two literals have
    // to change together.
    if (stem == "game" && !gc.out_stem.empty()) stem = gc.out_stem;
    // The configuration's strict flag is inverted into the lenient parameter. gc is passed by
    // address and outlives the call.
    return translate_exe(gc.exe_path.string(), gc.seeds.string(), elf_path, out_dir, stem,
                         gc.discovery == "reachable", !gc.strict, list, unit.miscompile_at, shards, gc.patches, &gc);
  }
  if (!exe_path.empty()) {
    return translate_exe(exe_path, seeds_path, elf_path, out_dir, stem, reachable, lenient, list,
                         unit.miscompile_at, shards);
  }
  if (profile_path.empty()) return usage();
  // A module has no fallback for either path: the dump replaces the profile's image, and the C
  // file replaces the output folder.
  if (bios_module && (dump_path.empty() || c_path.empty())) return usage();

  std::string message;
  if (!bios_profile_load(profile_path, unit.profile, message)) return fail(message);
  // A module translates the user's dump with the profile beside it: the dump is the image.
  if (bios_module) unit.profile.image_path = dump_path;
  // Loads from the profile's image path, so the dump must already have been substituted.
  if (!image_load_bios(unit.profile, unit.image, message)) return fail(message);
  DiscoveryInput input;
  input.strict = unit.profile.strict;
  if (!discovery_read_seeds(unit.profile.seeds_path.string(), input.seeds, message)) return fail(message);
  if (!elf_path.empty()) {
    std::vector<ElfCodeSymbol> symbols;
    if (!elf_code_symbols(elf_path, symbols, message)) return fail(message);
    for (const ElfCodeSymbol& s : symbols) input.symbols[s.address] = s.name;
  }
  // Adds the functions listed in the profile's vector tables as seeds. The tables are read out of
  // the image, so it has to be loaded by now.
  for (const BiosVector& v : unit.profile.bios_vectors) {
    for (uint32_t e : discovery_vector_entries(unit.image, v.table_rom_addr, static_cast<uint32_t>(v.table_count))) {
      input.seeds.push_back(e);
    }
  }
  if (!discover_functions(unit.image, input, unit.discovery, message)) {
    return fail(unit.profile.image_path.string() + ": " + message);
  }
  for (const std::string& w : unit.discovery.warnings) std::fprintf(stderr, "corvaline_translate: %s\n", w.c_str());
  // Comes before the module branch, so --list with --bios-module prints functions and writes no C
  // file, though --out-c is still required.
  if (list) {
    list_functions(unit.discovery);
    return 0;
  }
  if (bios_module) {
    std::string c_text;
    // The whole text is built in memory first, so a failed build leaves an existing C file
    // untouched.
    if (!bios_module_c_text(unit, c_text, message) || !emit_write_file(c_path, c_text, message)) {
      return fail(dump_path + ": " + message);
    }
    return 0;
  }
  // The profile's folder is a fallback for a missing --out, needed only here because listings and
  // modules have already returned.
  if (out_dir.empty()) out_dir = unit.profile.out_dir_path.string();
  if (!bios_unit_write(unit, out_dir, message)) return fail(message);
  return 0;
}
