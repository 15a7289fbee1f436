// [game], [recompiler], [netplay], [load_accel], [data_shards] and [video] offer_vulkan.
#include <cstring>

#include "config/config_fixture.h"

namespace cvtest {
namespace {

using GameSectionsTest = ConfigTest;

const std::string kRc = "[recompiler]\nseeds = \"seeds.txt\"\n";

// The keys go in before [recompiler], because a TOML key belongs to the table header above it;
// added at the end they would land in the wrong table.
std::string game(const std::string& keys) { return "[game]\nname = \"T\"\n" + keys + "\n" + kRc; }

// A PS-X EXE with the given header words and `text` bytes of payload.
std::vector<uint8_t> exe_bytes(uint32_t entry, uint32_t load, uint32_t text, uint32_t stack) {
  // The header takes the first 2048 bytes and the payload follows it, so the file is as long as
  // its text word says.
  std::vector<uint8_t> b(2048 + text, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  // Words are stored byte by byte in little-endian order, whatever the host's own order is:
  // 0x80010010 becomes 10 00 01 80.
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0x10, entry);
  put(0x18, load);
  put(0x1C, text);
  put(0x30, stack);
  return b;
}

TEST_F(GameSectionsTest, GameTable) {
  // The text size 0x37001 lies one byte past a round number, so the reader has to round it up to
  // 0x38000, while the second image's 0x38000 must stay as it is. The stack word is 0 here and set
  // in the second image, which covers both the default and the header's own value.
  const auto exe = exe_bytes(0x80010010, 0x80010000, 0x37001, 0);
  write("IMG.EXE", std::string(exe.begin(), exe.end()));
  const auto exe2 = exe_bytes(0x80020000, 0x80020000, 0x38000, 0x801FFF00);
  write("sub/IMG2.exe", std::string(exe2.begin(), exe2.end()));
  // Without the "PS-X EXE" mark there is no header to take a layout from, so rows with this image
  // depend on their keys and the defaults.
  write("NOT.EXE", "not an exe");
  // A layout value comes from its key, else from the image's header, else from a default. The
  // entry defaults to the load address and the stack to 0x801FFFF0; the load address and the text
  // size have no default and fail, the load address first. [program] serves when [game] is absent,
  // and nothing is borrowed from it otherwise, so its exe does not help a [game] without one.
  // Messages say "game" even when the table is [program].
  run_rows({
      {"no game table", kRc, "{P}: missing [game] (or [program]) block"},
      {"no exe", game(""), "{P}: [game] missing 'exe' or 'rom' field"},
      {"layout from header, rounded", game("exe = \"IMG.EXE\""), "",
       [this](const GameConfig& gc) {
         EXPECT_EQ(gc.exe_path, dir_ / "IMG.EXE");
         EXPECT_EQ(gc.load_address, 0x80010000u);
         EXPECT_EQ(gc.entry_pc, 0x80010010u);
         EXPECT_EQ(gc.text_size, 0x38000u);
         // A zero stack word in the header selects this default, whereas stack_base = "0" written
         // as a key is kept as 0, as the row with all four keys shows.
         EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
         EXPECT_EQ(gc.players, 1);
         EXPECT_TRUE(gc.discs.empty());
         EXPECT_FALSE(gc.has_disc_crc);
       }},
      {"program table, header stack", "[program]\nname = \"P\"\nrom = \"sub/IMG2.exe\"\n" + kRc, "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.name, "P");
         EXPECT_EQ(gc.text_size, 0x38000u);
         EXPECT_EQ(gc.stack_base, 0x801FFF00u);
         EXPECT_EQ(gc.out_stem, "IMG2");
       }},
      {"game wins over program", "[program]\nname = \"P\"\nid = \"X\"\nexe = \"A.EXE\"\n[game]\nname = \"G\"\n",
       "{P}: [game] missing 'exe' or 'rom' field"},
      {"keys win over header",
       game("exe = \"IMG.EXE\"\nrom = \"NOT.EXE\"\nload_address = \"80011000\"\ntext_size = \"0x2000\""), "",
       [this](const GameConfig& gc) {
         // With both keys present exe wins over rom. Had NOT.EXE been used, the entry would have
         // defaulted to the load address 0x80011000.
         EXPECT_EQ(gc.exe_path, dir_ / "IMG.EXE");
         EXPECT_EQ(gc.load_address, 0x80011000u);
         // Overriding load_address does not move the entry: without a key of its own it stays at
         // the header's 0x80010010, even though that is now below the load address.
         EXPECT_EQ(gc.entry_pc, 0x80010010u);
         EXPECT_EQ(gc.text_size, 0x2000u);
       }},
      {"all four keys, no image",
       game("exe = \"MISSING.EXE\"\nload_address = \"0\"\nentry_pc = \"4\"\n"
            "text_size = \"8\"\nstack_base = \"0\""),
       "", [](const GameConfig& gc) { EXPECT_EQ(gc.stack_base, 0u); }},
      {"entry defaults to load", game("exe = \"MISSING.EXE\"\nload_address = \"0x80030000\"\ntext_size = \"0x1000\""),
       "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.entry_pc, 0x80030000u);
         EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
       }},
      {"text size needed", game("exe = \"NOT.EXE\"\nload_address = \"0x80030000\""),
       "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
      {"load address needed first", game("exe = \"MISSING.EXE\""),
       "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
      {"bad entry hex", game("exe = \"IMG.EXE\"\nentry_pc = \"q\""),
       "config field 'game.entry_pc': expected hex string, got 'q' (no hex digits)"},
      {"bad text hex", game("exe = \"IMG.EXE\"\ntext_size = \"\""),
       "config field 'game.text_size': expected hex string, got '' (no hex digits)"},
      {"bad stack hex", game("exe = \"IMG.EXE\"\nstack_base = \"1FFFFFFFF\""),
       "config field 'game.stack_base': expected hex string, got '1FFFFFFFF' (value out of range)"},
      {"program labels say game", "[program]\nname = \"P\"\nexe = \"IMG.EXE\"\ndisc_crc = \"x\"\n" + kRc,
       "config field 'game.disc_crc': expected hex string, got 'x' (no hex digits)"},
      {"discs, serials, crc, sha1",
       game("exe = \"IMG.EXE\"\nplayers = 5\nid = \"SLUS-0\"\nregion = \"U\"\ndiscs = [\"d1.cue\", \"/abs/d2.chd\"]\n"
            "disc = \"ignored.cue\"\ndisc_serials = [\"SLUS_000.01\"]\ndisc_crc = \"0\"\ndisc_sha1 = \"ABCdef01\""),
       "",
       [this](const GameConfig& gc) {
         EXPECT_EQ(gc.players, 5);
         EXPECT_EQ(gc.id, "SLUS-0");
         EXPECT_EQ(gc.region, "U");
         // A discs array wins over disc, even when it is empty, as the next row shows. Relative
         // entries are joined to the project folder and absolute ones stay as written.
         ASSERT_EQ(gc.discs.size(), 2u);
         EXPECT_EQ(gc.discs[0], dir_ / "d1.cue");
         EXPECT_EQ(gc.discs[1], fs::path("/abs/d2.chd"));
         EXPECT_EQ(gc.disc_serials, std::vector<std::string>{"SLUS_000.01"});
         // 0 is a legal checksum, so a separate flag has to tell a given key from a missing one.
         EXPECT_TRUE(gc.has_disc_crc);
         EXPECT_EQ(gc.disc_crc, 0u);
         // The digest is stored in lower case, however the file spells it.
         EXPECT_EQ(gc.disc_sha1, "abcdef01");
       }},
      {"empty discs beats disc", game("exe = \"IMG.EXE\"\ndiscs = []\ndisc = \"x.cue\""), "",
       [](const GameConfig& gc) { EXPECT_TRUE(gc.discs.empty()); }},
      {"disc alone", game("exe = \"IMG.EXE\"\ndisc = \"x.cue\""), "",
       [this](const GameConfig& gc) { EXPECT_EQ(gc.discs, std::vector<fs::path>{dir_ / "x.cue"}); }},
      {"disc element not a string", game("exe = \"IMG.EXE\"\ndiscs = [1]"), "toml::value::as_string(): ", nullptr,
       true},
  });
}

TEST_F(GameSectionsTest, RecompilerTable) {
  // Giving load_address and text_size as keys lets these rows load without an image on disk; the
  // exe path matters here just for the output name taken from it.
  const std::string g = "[game]\nname = \"T\"\nexe = \"dir/SUB/GAME.EXE\"\nload_address = \"0\"\ntext_size = \"4\"\n";
  // This entry is valid by itself, as the row "patch kept" shows. The duplicate rows append a
  // second entry to it, so the clash is the one thing that can fail.
  const std::string p1 =
      "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80012340\"\nexpected = \"0\"\n"
      "replacement = \"0x24020001\"\nnote = \"n\"\n";
  // Two patches clash on their id or on their physical address: 0x80012340 and 0xA0012340 both
  // reduce to 0x00012340. An address must be a multiple of 4, the size of an instruction, so
  // 0x80012342 is refused. The mod sites follow the same alignment and must lie in the first 8
  // MiB: 0x807FFFFC is the last word inside and 0x80800000 the first address outside. Unlike a
  // patch, a mod site may be repeated, and both copies are kept.
  run_rows({
      {"no recompiler", g, "{P}: missing [recompiler] block"},
      {"no seeds", g + "[recompiler]\nstrict = false\n", "{P}: [recompiler] missing 'seeds' field"},
      {"defaults", g + kRc, "",
       [this](const GameConfig& gc) {
         EXPECT_EQ(gc.seeds, dir_ / "seeds.txt");
         EXPECT_EQ(gc.out_dir, dir_ / "generated");
         EXPECT_TRUE(gc.strict);
         EXPECT_EQ(gc.discovery, "whole-image");
         EXPECT_TRUE(gc.bios_thunks.empty());
         EXPECT_TRUE(gc.bios_config.empty());
         // Without an out_stem key the name comes from the exe: folders are dropped, with a
         // backslash counting as a separator too, and then a final ".exe" or ".bin".
         EXPECT_EQ(gc.out_stem, "GAME");
         EXPECT_TRUE(gc.patches.empty());
         EXPECT_FALSE(gc.load_charge_batch);
       }},
      {"all first-pass keys",
       g + kRc +
           "bios_thunks = \"t.toml\"\nbios_config = \"/b.toml\"\nout_dir = \"out\"\nstrict = false\n"
           "discovery = \"reachable\"\nout_stem = \"x.exe\"\n",
       "",
       [this](const GameConfig& gc) {
         EXPECT_EQ(gc.bios_thunks, dir_ / "t.toml");
         EXPECT_EQ(gc.bios_config, fs::path("/b.toml"));
         EXPECT_EQ(gc.out_dir, dir_ / "out");
         EXPECT_FALSE(gc.strict);
         EXPECT_EQ(gc.discovery, "reachable");
         // A stem given by key is used as written, so here ".exe" is not removed.
         EXPECT_EQ(gc.out_stem, "x.exe");
       }},
      {"discovery case counts", g + kRc + "discovery = \"Reachable\"\n",
       "{P}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
      {"out_stem keeps .bin.bak",
       "[game]\nname = \"T\"\nrom = \"a\\\\main.bin.bak\"\nload_address = \"0\"\ntext_size = \"4\"\n" + kRc, "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.out_stem, "main.bin.bak"); }},
      {"out_stem disc-style name",
       "[game]\nname = \"T\"\nexe = \"SLUS_123.45\"\nload_address = \"0\"\ntext_size = \"4\"\n" + kRc, "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.out_stem, "SLUS_123.45"); }},
      {"patch kept", g + kRc + p1, "",
       [](const GameConfig& gc) {
         ASSERT_EQ(gc.patches.size(), 1u);
         EXPECT_EQ(gc.patches[0].id, "a");
         EXPECT_EQ(gc.patches[0].address, 0x80012340u);
         EXPECT_EQ(gc.patches[0].replacement, 0x24020001u);
         EXPECT_EQ(gc.patches[0].note, "n");
       }},
      {"patch not array", g + kRc + "patch = 1\n", "toml::value::as_array(): ", nullptr, true},
      {"patch entry not table", g + kRc + "patch = [1]\n", "toml::value::as_table(): ", nullptr, true},
      {"patch missing replacement", g + kRc + "[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"0\"\n",
       "key \"replacement\" not found", nullptr, true},
      {"empty id",
       g + kRc + "[[recompiler.patch]]\nid = \"\"\naddress = \"2\"\nexpected = \"0\"\nreplacement = \"0\"\n",
       "recompiler.patch.id must not be empty"},
      {"unaligned",
       g + kRc +
           "[[recompiler.patch]]\nid = \"b\"\naddress = \"0x80012342\"\nexpected = \"0\"\n"
           "replacement = \"0\"\n",
       "{P}: recompiler patch 'b' address 0x80012342 is not instruction-aligned"},
      {"duplicate id",
       g + kRc + p1 +
           "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80012350\"\nexpected = \"0\"\n"
           "replacement = \"0\"\n",
       "{P}: duplicate [[recompiler.patch]] id 'a'"},
      {"duplicate site by alias",
       g + kRc + p1 +
           "[[recompiler.patch]]\nid = \"c\"\naddress = \"0xA0012340\"\n"
           "expected = \"0\"\nreplacement = \"0\"\n",
       "{P}: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
      {"bad patch hex",
       g + kRc +
           "[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"-\"\n"
           "replacement = \"0\"\n",
       "config field 'recompiler.patch.expected': expected hex string, got '-' (no hex digits)"},
      {"mod sites ok", g + kRc + "mod_instruction_sites = [\"0x807FFFFC\", \"0xA0000000\", \"0xA0000000\"]\n", "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.mod_instruction_sites.size(), 3u); }},
      {"mod site 8 MiB", g + kRc + "mod_instruction_sites = [\"0x80800000\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"mod site KSEG2", g + kRc + "mod_instruction_sites = [\"0xC0000000\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"mod site unaligned", g + kRc + "mod_instruction_sites = [\"0x80010002\"]\n",
       "mod instruction site must be aligned main RAM"},
      {"hot funcs copied", g + kRc + "hot_funcs = [\"0x80012000\"]\nload_charge_batch = true\n", "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.load_charge_batch_funcs, std::vector<uint32_t>{0x80012000}); }},
      {"hot funcs not copied", g + kRc + "hot_funcs = [\"0x80012000\"]\n", "",
       [](const GameConfig& gc) { EXPECT_TRUE(gc.load_charge_batch_funcs.empty()); }},
      {"own batch funcs",
       g + kRc +
           "hot_funcs = [\"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"2\"]\n"
           "mod_function_entry_funcs = [\"3\"]\n",
       "",
       [](const GameConfig& gc) {
         // The list's own key wins, giving 2 and not the 1 from hot_funcs. Without that key
         // hot_funcs is copied, provided load_charge_batch is true; otherwise the list stays
         // empty, as the two rows above show.
         EXPECT_EQ(gc.load_charge_batch_funcs, std::vector<uint32_t>{2});
         EXPECT_EQ(gc.mod_function_entry_funcs, std::vector<uint32_t>{3});
       }},
      {"bad hot func", g + kRc + "hot_funcs = [\"x\"]\n",
       "config field 'recompiler.hot_funcs': expected hex string, got 'x' (no hex digits)"},
  });
}

TEST_F(GameSectionsTest, NetplayTable) {
  // Several keys are refused when no viewport is set, so rows put this line first to get past that
  // refusal and reach the rule they test.
  const std::string vs = "local_viewport = \"vertical_split\"\n";
  auto n = [](const std::string& keys) { return kBase + "[netplay]\n" + keys; };
  std::string seventeen = "local_viewport_width_sites = [\"0x80045002\"";
  // The decimal numbers 5100 to 5115 are pasted in as hex digits, giving 0x80045100 to 0x80045115.
  // With the first site that makes 17, one over the limit. Some of them, such as 0x80045002, are
  // unaligned, yet the expected message is about the number of sites, so the count has to be
  // checked before the alignment.
  for (int i = 0; i < 16; ++i) seventeen += ", \"0x8004" + std::to_string(5100 + i) + "\"";
  seventeen += "]\n";
  // Names are turned to lower case before they are checked, so the message for "Horizontal" quotes
  // 'horizontal'. An empty local_viewport loads, but an empty renderer is refused. A state address
  // without a list fails as an incomplete pair, while an empty list counts as present and gets its
  // own message. Hex text is read before the rules between keys are applied: "g" is reported as
  // bad hex although that row also lacks the projection renderer.
  run_rows({
      {"defaults", kBase, "",
       [](const GameConfig& gc) {
         EXPECT_FALSE(gc.content_negotiation);
         EXPECT_FALSE(gc.require_cue);
         EXPECT_FALSE(gc.has_required_leadout_lba);
         EXPECT_EQ(gc.required_tracks, 0);
         EXPECT_TRUE(gc.local_viewport.empty());
         EXPECT_EQ(gc.local_viewport_state_addr, 0u);
       }},
      {"values",
       n("content_negotiation = true\nrequire_cue = true\nrequired_tracks = 3\nrequired_leadout_lba = 0\n"
         "required_disc_fp = \"AbC\"\nrequired_disc_fps = [\"X1\", \"\"]\nlocal_viewport = \"Vertical_Split\"\n"
         "local_viewport_aspect = \"ADAPTIVE\"\nlocal_viewport_renderer = \"Projection\"\n"
         "local_viewport_width_sites = [\"0x807FFFFC\", \"0x80045000\"]\n"
         "local_viewport_state_addr = \"0x800A0000\"\nlocal_viewport_state_values = [\"1\", \"2\"]\n"),
       "",
       [](const GameConfig& gc) {
         EXPECT_TRUE(gc.content_negotiation);
         EXPECT_TRUE(gc.require_cue);
         EXPECT_EQ(gc.required_tracks, 3);
         // As with disc_crc, a flag records that the key was given, because 0 is a value it may
         // hold.
         EXPECT_TRUE(gc.has_required_leadout_lba);
         EXPECT_EQ(gc.required_leadout_lba, 0);
         EXPECT_EQ(gc.required_disc_fp, "abc");
         // The empty entry is kept in its place, so the list has as many elements as the file
         // gave.
         EXPECT_EQ(gc.required_disc_fps, (std::vector<std::string>{"x1", ""}));
         EXPECT_EQ(gc.local_viewport, "vertical_split");
         EXPECT_EQ(gc.local_viewport_aspect, "adaptive");
         EXPECT_EQ(gc.local_viewport_renderer, "projection");
         // 0x807FFFFC is the last aligned word below 8 MiB and must still be accepted. The sites
         // keep the order of the file and are not sorted.
         EXPECT_EQ(gc.local_viewport_width_sites, (std::vector<uint32_t>{0x807FFFFC, 0x80045000}));
         EXPECT_EQ(gc.local_viewport_state_addr, 0x800A0000u);
         EXPECT_EQ(gc.local_viewport_state_values, (std::vector<uint32_t>{1, 2}));
       }},
      {"empty viewport", n("local_viewport = \"\"\n"), ""},
      {"bad viewport", n("local_viewport = \"Horizontal\"\n"),
       "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
      {"bad aspect", n(vs + "local_viewport_aspect = \"4:3\"\n"),
       "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '4:3'"},
      {"aspect needs viewport", n("local_viewport_aspect = \"ADAPTIVE\"\n"),
       "[netplay] local_viewport_aspect requires local_viewport"},
      {"empty renderer", n(vs + "local_viewport_renderer = \"\"\n"),
       "[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got ''"},
      {"renderer needs viewport", n("local_viewport_renderer = \"native_wide\"\n"),
       "[netplay] local_viewport_renderer requires local_viewport"},
      {"width sites need projection",
       n(vs + "local_viewport_renderer = \"native_wide\"\n"
              "local_viewport_width_sites = [\"0x80045000\"]\n"),
       "[netplay] local_viewport_width_sites requires projection renderer"},
      {"seventeen sites", n(vs + "local_viewport_renderer = \"projection\"\n" + seventeen),
       "[netplay] local_viewport_width_sites supports at most 16 sites"},
      {"duplicate by alias",
       n(vs + "local_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80045000\", \"0x00045000\"]\n"),
       "[netplay] duplicate local_viewport_width_sites address"},
      {"unaligned site",
       n(vs + "local_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80045002\"]\n"),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {"site past 8 MiB",
       n(vs + "local_viewport_renderer = \"projection\"\n"
              "local_viewport_width_sites = [\"0x80800000\"]\n"),
       "[netplay] local_viewport_width_sites requires aligned main RAM addresses"},
      {"bad site hex", n("local_viewport_width_sites = [\"g\"]\n"),
       "config field 'netplay.local_viewport_width_sites': expected hex string, got 'g' (no hex digits)"},
      {"state addr alone", n(vs + "local_viewport_state_addr = \"0x800A0000\"\n"),
       "[netplay] local_viewport_state_addr and local_viewport_state_values must be set together"},
      {"state needs viewport", n("local_viewport_state_addr = \"1\"\nlocal_viewport_state_values = [\"1\"]\n"),
       "[netplay] local_viewport_state_addr requires local_viewport"},
      {"state values empty", n(vs + "local_viewport_state_addr = \"1\"\nlocal_viewport_state_values = []\n"),
       "[netplay] local_viewport_state_values must not be empty"},
  });
}

TEST_F(GameSectionsTest, LoadAccelDataShardsOfferVulkan) {
  // These five keys must be set together. The four addresses have different values, so the 4 found
  // later in the timer1 cache field shows that its own key was read and not a neighbour's.
  const std::string five =
      "func = \"0x80020000\"\ncounter_addr = \"1\"\ngpustat_ptr_addr = \"2\"\n"
      "timer1_ptr_addr = \"3\"\ntimer1_cache_addr = \"4\"\n";
  // With none of the five vsync_query keys the event horizon lists are ignored; with some of them
  // the load fails; with all five the lists are read and their hex is checked.
  run_rows({
      {"defaults", kBase, "",
       [](const GameConfig& gc) {
         EXPECT_FALSE(gc.offer_vulkan);
         EXPECT_TRUE(gc.data_shards_funcs.empty());
         EXPECT_EQ(gc.vsync_query_func, 0u);
         EXPECT_TRUE(gc.event_horizon_sites.empty());
         EXPECT_FALSE(gc.event_horizon_any);
       }},
      {"video without offer", kBase + "[video]\nrenderer = \"opengl\"\n", "",
       [](const GameConfig& gc) { EXPECT_FALSE(gc.offer_vulkan); }},
      {"offer vulkan", kBase + "[video]\noffer_vulkan = true\n", "",
       [](const GameConfig& gc) {
         EXPECT_TRUE(gc.offer_vulkan);
         // One key feeds two fields, the configuration's own and the one in its runtime part, and
         // both must agree.
         EXPECT_TRUE(gc.runtime.offer_vulkan);
       }},
      {"data shards", kBase + "[data_shards]\nfuncs = [\"0x80030000\"]\n", "",
       [](const GameConfig& gc) { EXPECT_EQ(gc.data_shards_funcs, std::vector<uint32_t>{0x80030000}); }},
      {"bad data shard", kBase + "[data_shards]\nfuncs = [\"zz\"]\n",
       "config field 'data_shards.funcs': expected hex string, got 'zz' (no hex digits)"},
      {"two of five", kBase + "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\n",
       "{P}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr "
       "must be set together"},
      {"horizon only is ignored", kBase + "[load_accel.vsync_query]\nevent_horizon_sites = [\"1\"]\n", "",
       [](const GameConfig& gc) { EXPECT_TRUE(gc.event_horizon_sites.empty()); }},
      {"all five",
       kBase + "[load_accel.vsync_query]\n" + five +
           "event_horizon_sites = [\"0x80011000\", \"0x80011100\", \"0x80011000\"]\n"
           "event_horizon_extra_sites = [\"5\"]\nevent_horizon_any = true\n",
       "",
       [](const GameConfig& gc) {
         EXPECT_EQ(gc.vsync_query_func, 0x80020000u);
         EXPECT_EQ(gc.vsync_query_timer1_cache_addr, 4u);
         // A repeated site is kept here, in file order, whereas a repeated
         // local_viewport_width_sites address is an error.
         EXPECT_EQ(gc.event_horizon_sites, (std::vector<uint32_t>{0x80011000, 0x80011100, 0x80011000}));
         EXPECT_EQ(gc.event_horizon_extra_sites, std::vector<uint32_t>{5});
         EXPECT_TRUE(gc.event_horizon_any);
       }},
      {"bad address", kBase + "[load_accel.vsync_query]\n" + five + "event_horizon_extra_sites = [\"x\"]\n",
       "config field 'load_accel.vsync_query.event_horizon_extra_sites': expected hex string, got 'x' (no hex "
       "digits)"},
      {"vsync_query not a table", kBase + "[load_accel]\nvsync_query = 1\n", "toml::value::as_table(): ", nullptr,
       true},
  });
}

}  // namespace
}  // namespace cvtest
