// The BIOS profile reader: its messages, its defaults, and the profile our build writes for our open BIOS.
#include "config/bios_profile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary directory, so profiles and the paths resolved from them cannot
// collide between tests running at the same time.
class BiosProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/cv_bios_profile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Stores a profile text and returns its path. Calls without a name overwrite the same
  // profile.toml, so a test must load one text before it writes the next.
  fs::path write(const std::string& text, const char* name = "profile.toml") {
    const fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the caller loads it.
    std::ofstream(p) << text;
    return p;
  }

  fs::path dir_;
};

// The smallest profile that loads. It ends inside [recompiler], so a bare key appended to it would
// land in that table; additions therefore open with their own header, and a top-level key has to
// go in front.
const char* kMinimal =
    "[program]\nname = \"OPENBIOS\"\nrom = \"bios/OpenBIOS.BIN\"\nload_address = \"BFC00000\"\n"
    "text_size = \"80000\"\n[recompiler]\nseeds = \"seeds.txt\"\n";

// One input text and its error. Each row fills one of the two message fields: errors about the
// profile as a whole start with its path, while errors about a hex value name the field and carry
// no path.
struct MessageCase {
  const char* label;
  std::string text;
  std::string message_after_path;  // expected message with the profile path in front ("" = whole message below)
  std::string whole_message;
};

TEST_F(BiosProfileTest, MessagesOfTheReader) {
  const std::string base = kMinimal;
  const MessageCase cases[] = {
      {"empty file", "", ": missing [program] (or [game]) block", ""},
      {"runtime table", base + "[runtime]\n",
       ": a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. Runtime "
       "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
       "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
       "kernel-call HLE tier.)",
       ""},
      {"runtime key", "runtime = 1\n" + base, ": a BIOS profile has no [runtime] block", ""},
      {"no image", "[program]\nname = \"x\"\nload_address = \"0\"\ntext_size = \"0\"\n",
       ": [program] missing 'rom' or 'exe' field", ""},
      {"no recompiler", "[program]\nname = \"x\"\nrom = \"a.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n",
       ": missing [recompiler] block", ""},
      {"no seeds",
       "[program]\nname = \"x\"\nrom = \"a.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\n",
       ": [recompiler] missing 'seeds' field", ""},
      {"normalize mask", base + "[recompiler.address_model]\nnormalize_mask = \"FFFFFFFF\"\n",
       ": address_model.normalize_mask must be 0x1FFFFFFF", ""},
      {"dispatch key",
       base + "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0\"\nrom_hi = \"4\"\n"
              "ram_lo = \"500\"\nruntime_base = \"0\"\ndispatch_key = \"RAM\"\n",
       ": address_model.copy 'kernel': dispatch_key must be \"ram\" or \"rom\", got 'RAM'", ""},
      {"install resume", base + "[[recompiler.install_slots]]\nram_addr = \"a0\"\nresume = \"jr\"\n",
       ": install_slots 0x000000A0: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jr'", ""},
      {"hex without digits",
       "[program]\nname = \"x\"\nrom = \"a.bin\"\nload_address = \"zz\"\ntext_size = \"0\"\n", "",
       "config field 'program.load_address': expected hex string, got 'zz' (no hex digits)"},
      {"hex too big", base + "[recompiler.runtime_exports]\ndeliver_event_ret = \"100000000\"\n", "",
       "config field 'runtime_exports.deliver_event_ret': expected hex string, got '100000000' (value out of "
       "range)"},
      {"vector hex", base + "[[recompiler.bios_vectors]]\nram_addr = \"g\"\nindex_reg = 9\n"
                            "table_rom_addr = \"0\"\ntable_count = 1\n",
       "", "config field 'bios_vectors.ram_addr': expected hex string, got 'g' (no hex digits)"},
  };
  // The label is traced because the rows share the same assertions, and a failure would not
  // otherwise tell which row it came from.
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path p = write(c.text);
    BiosProfile profile;
    std::string message;
    EXPECT_FALSE(bios_profile_load(p, profile, message));
    // A filled whole_message is compared exactly, since it holds nothing that changes from run to
    // run.
    if (!c.whole_message.empty()) {
      EXPECT_EQ(message, c.whole_message);
    } else {
      // The path is known only now, because the directory name is random, so the expected text is
      // put together here.
      const std::string expected = p.string() + c.message_after_path;
      EXPECT_EQ(message.substr(0, expected.size()), expected);
      // Short expectations may be just the start of a message: the "runtime key" row stops after
      // "block", although the reader goes on to explain. Rows of more than 60 characters spell out
      // the full text, so for those nothing may follow. Shortening such a row below the limit
      // silently loosens its check.
      if (c.message_after_path.size() > 60) {
        EXPECT_EQ(message, expected);
      }
    }
  }
}

TEST_F(BiosProfileTest, FileAndLibraryErrors) {
  BiosProfile profile;
  std::string message;
  const fs::path missing = dir_ / "none.toml";
  EXPECT_FALSE(bios_profile_load(missing, profile, message));
  EXPECT_EQ(message, "config file not found: " + missing.string());

  // The table header is left unclosed, which is a syntax error. The text after the prefix comes
  // from the TOML library, so it is not compared.
  const fs::path bad = write("[program\nname = 1\n");
  EXPECT_FALSE(bios_profile_load(bad, profile, message));
  const std::string prefix = "TOML syntax error in " + bad.string() + ": ";
  EXPECT_EQ(message.substr(0, prefix.size()), prefix);

  // A missing required key and a wrong type are the library's own errors, passed on unchanged.
  const struct {
    const char* label;
    const char* text;
  } library_cases[] = {
      {"missing name", "[program]\nrom = \"a.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n"},
      {"integer for hex", "[program]\nname = \"x\"\nrom = \"a.bin\"\nload_address = 5\ntext_size = \"0\"\n"},
      {"string for bool", "[program]\nname = \"x\"\nrom = \"a.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n"
                          "[recompiler]\nseeds = \"s\"\nstrict = \"yes\"\n"},
      {"vectors not an array", "[program]\nname = \"x\"\nrom = \"a.bin\"\nload_address = \"0\"\n"
                               "text_size = \"0\"\n[recompiler]\nseeds = \"s\"\nbios_vectors = 3\n"},
  };
  for (const auto& c : library_cases) {
    SCOPED_TRACE(c.label);
    BiosProfile untouched;
    // A marker that a failed load must leave alone. The rows with a wrong "strict" or
    // "bios_vectors" have a valid name "x" that is read without trouble, so a reader that filled
    // the caller's profile as it went along would be caught here.
    untouched.name = "keep";
    EXPECT_FALSE(bios_profile_load(write(c.text), untouched, message));
    // The wording belongs to the library, so the test asks just for some message.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(untouched.name, "keep");
  }
}

// The first load leaves out the optional keys to show what each falls back to; the later ones show
// which of two competing keys is taken.
TEST_F(BiosProfileTest, DefaultsAndChoices) {
  BiosProfile p;
  std::string message;
  // Both hex values carry a 0x prefix here, and the mask is in lower case; kMinimal writes its
  // numbers without a prefix. Both spellings have to be read as hex.
  ASSERT_TRUE(bios_profile_load(write(std::string(kMinimal) +
                                      "[[recompiler.install_slots]]\nram_addr = \"0x80\"\n"
                                      "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"),
                                p, message))
      << message;
  // A successful load leaves the message empty, so text in it can be taken as a failure.
  EXPECT_EQ(message, "");
  EXPECT_EQ(p.name, "OPENBIOS");
  EXPECT_EQ(p.id, "");
  // No entry address is given, so it falls back to load_address.
  EXPECT_EQ(p.entry_pc, 0xBFC00000u);
  EXPECT_EQ(p.text_size, 0x80000u);
  // Taken from the image's file name with the .BIN ending removed.
  EXPECT_EQ(p.out_stem, "OpenBIOS");
  EXPECT_TRUE(p.strict);
  // The project root is the directory of the profile, not the working directory, and the relative
  // paths below are resolved against it.
  EXPECT_EQ(p.project_root, dir_);
  EXPECT_EQ(p.image_path, dir_ / "bios" / "OpenBIOS.BIN");
  EXPECT_EQ(p.seeds_path, dir_ / "seeds.txt");
  EXPECT_EQ(p.out_dir_path, dir_ / "generated");
  // Zero stands for an export that the profile does not name.
  EXPECT_EQ(p.shell_entry_phys, 0u);
  EXPECT_EQ(p.deliver_event_ret, 0u);
  ASSERT_EQ(p.install_slots.size(), 1u);
  EXPECT_EQ(p.install_slots[0].ram_addr, 0x80u);
  // A slot that gives just its address gets 16 bytes and the "jalr" way of resuming.
  EXPECT_EQ(p.install_slots[0].len, 16u);
  EXPECT_EQ(p.install_slots[0].resume, INSTALL_RESUME_JALR);

  // [game] stands in for [program]; with both, [program] wins; rom wins over exe.
  ASSERT_TRUE(bios_profile_load(write("[game]\nname = \"G\"\nexe = \"g.exe\"\nload_address = \"80010000\"\n"
                                      "text_size = \"1000\"\n[recompiler]\nseeds = \"s\"\n"),
                                p, message));
  EXPECT_EQ(p.name, "G");
  EXPECT_EQ(p.out_stem, "g");
  ASSERT_TRUE(bios_profile_load(write("[game]\nname = \"G\"\nexe = \"g.exe\"\nload_address = \"0\"\n"
                                      "text_size = \"0\"\n[program]\nname = \"P\"\nrom = \"r.rom\"\n"
                                      "exe = \"e.exe\"\nload_address = \"0\"\ntext_size = \"0\"\n"
                                      "[recompiler]\nseeds = \"s\"\n"),
                                p, message));
  EXPECT_EQ(p.name, "P");
  // Both keys are present in [program]; exe counts when rom is absent, as in the load before.
  EXPECT_EQ(p.image_path.filename(), "r.rom");
  // The .rom ending is kept, unlike .BIN and .exe above.
  EXPECT_EQ(p.out_stem, "r.rom");
}

// Entries are checked by index, so the lists must come out in file order. Optional keys are given
// in one entry and left out of another, which shows the value and its default side by side.
TEST_F(BiosProfileTest, TablesKeepTheirOrder) {
  BiosProfile p;
  std::string message;
  ASSERT_TRUE(bios_profile_load(
      write(std::string(kMinimal) +
            "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = \"BFC01000\"\n"
            "table_count = 4294967297\ntable_ram_addr = \"200\"\n"
            "[[recompiler.bios_vectors]]\nram_addr = \"B0\"\nindex_reg = -1\ntable_rom_addr = \"BFC02000\"\n"
            "table_count = 3\n"
            "[[recompiler.bios_aliases]]\nram_addr = \"600\"\ntarget_key = \"1FC00600\"\n"
            "[[recompiler.address_model.copy]]\nname = \"shell\"\nrom_lo = \"BFC0A500\"\nrom_hi = \"BFC1E244\"\n"
            "ram_lo = \"80030000\"\nruntime_base = \"80030000\"\ndispatch_key = \"rom\"\n"
            "[[recompiler.install_slots]]\nram_addr = \"27B4\"\nlen = \"30\"\nresume = \"fallthrough\"\n"
            "[[recompiler.install_slots]]\nram_addr = \"281C\"\nresume = \"none\"\n"
            "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\n"),
      p, message))
      << message;
  ASSERT_EQ(p.bios_vectors.size(), 2u);
  EXPECT_EQ(p.bios_vectors[0].ram_addr, 0xA0u);
  // The file says 4294967297, which is 2^32 + 1, so the cut to 32 bits leaves 1 and raises no
  // error.
  EXPECT_EQ(p.bios_vectors[0].table_count, 1);  // low 32 bits
  EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0x200u);
  // A negative register number is accepted and kept as it is.
  EXPECT_EQ(p.bios_vectors[1].index_reg, -1);
  // The second vector has no table_ram_addr, which reads as 0.
  EXPECT_EQ(p.bios_vectors[1].table_ram_addr, 0u);
  ASSERT_EQ(p.bios_aliases.size(), 1u);
  EXPECT_EQ(p.bios_aliases[0].target_key, 0x1FC00600u);
  ASSERT_EQ(p.copies.size(), 1u);
  // The key "rom" maps to false and "ram" to true; other spellings, even "RAM", are refused, as
  // the message test shows.
  EXPECT_FALSE(p.copies[0].dispatch_ram);
  EXPECT_FALSE(p.copies[0].kernel_bless);
  ASSERT_EQ(p.install_slots.size(), 2u);
  // Lengths are hex strings too: "30" means 48 bytes.
  EXPECT_EQ(p.install_slots[0].len, 0x30u);
  EXPECT_EQ(p.install_slots[0].resume, INSTALL_RESUME_FALLTHROUGH);
  EXPECT_EQ(p.install_slots[1].resume, INSTALL_RESUME_NONE);
  EXPECT_EQ(p.shell_entry_phys, 0x30000u);
}

// Loads the profile that the build writes next to its BIOS image, so a change in either the
// generator or the reader that breaks the pair shows up here. It needs no temporary directory and
// therefore stands outside the fixture.
TEST(BiosProfileOpenBios, OurProfileLoadsCleanly) {
  const fs::path profile = fs::path(CV_BINARY_DIR) / "bios" / "OpenBIOS.toml";
  // Without the cross compiler there is no image to describe, so the test is skipped and does not
  // count as a failure.
  if (!fs::exists(profile)) GTEST_SKIP() << "open BIOS not built (no mipsel cross compiler)";
  BiosProfile p;
  std::string message;
  ASSERT_TRUE(bios_profile_load(profile, p, message)) << message;
  EXPECT_EQ(message, "");
  EXPECT_EQ(p.id, "OPENBIOS");
  EXPECT_TRUE(fs::exists(p.image_path));
  // 512 KiB, or 0x80000, the same size kMinimal declares as its text_size.
  EXPECT_EQ(fs::file_size(p.image_path), 524288u);
  EXPECT_EQ(p.load_address, 0xBFC00000u);
  // The reader's own message ties these two exports to features: zero here leaves the boot-skip
  // off, while the non-zero deliver_event_ret below turns the kernel-call tier on.
  EXPECT_EQ(p.shell_entry_phys, 0u);
  EXPECT_NE(p.deliver_event_ret, 0u);
  ASSERT_EQ(p.copies.size(), 1u);
  // This flag is false when a profile does not set it, so the build has to write it out.
  EXPECT_TRUE(p.copies[0].kernel_bless);
  EXPECT_TRUE(p.copies[0].dispatch_ram);
  EXPECT_EQ(p.copies[0].ram_lo, 0x500u);
  ASSERT_EQ(p.bios_vectors.size(), 3u);
  EXPECT_EQ(p.bios_vectors[1].ram_addr, 0xB0u);
  // Register 9 is t1 on MIPS, which carries the function number in calls through the BIOS vectors.
  EXPECT_EQ(p.bios_vectors[1].index_reg, 9);
}

}  // namespace
