// Checks across the contributions of a plan (collisions with their position keys, merged duplicates,
// malformed writes) and the canonical text and fingerprint of a resolved plan, judged by sha256sum.
#include <cstring>
#include <optional>
#include <random>

#include "mod_plan_support.h"
#include "mods/plan/mod_plan_build.h"

namespace {

using namespace plan_test;
using mods_test::TempDir;

// Builds a write whose replacement covers its guard byte for byte; the sparse list stays empty,
// which is what marks it as a whole write. The feature defaults to "f", so expected messages read
// "a/f", "b/f" and so on.
ModPlanPatch whole(const std::string& pkg, uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replacement,
                   uint32_t target = kModTargetMainExe, const std::string& feature = "f") {
  return ModPlanPatch{static_cast<ModPatchTarget>(target), address, std::move(expected), std::move(replacement), {}, pkg, feature};
}
// Builds a write that checks every guard byte but changes just the owned pieces. Their offsets
// count from the write's address, so {4, {9, 9}} at 0x100 owns 0x104 and 0x105. The replacement
// stays empty: a write carrying both forms is refused as invalid.
ModPlanPatch sparse(const std::string& pkg, uint64_t address, std::vector<uint8_t> guard,
                    std::vector<ModPlanSparseWrite> owned) {
  return ModPlanPatch{kModTargetMainExe, address, std::move(guard), {}, std::move(owned), pkg, "f"};
}
// The digest defaults to empty, meaning that no stock bytes are to be verified under the payload.
// Two overlays with equal bytes but different digests count as different, so the digest decides
// whether a copy is merged.
ModPlanOverlay overlay(const std::string& pkg, uint32_t target, uint64_t offset, std::vector<uint8_t> payload,
                       const std::string& expected_sha256 = "") {
  return ModPlanOverlay{static_cast<ModPatchTarget>(target), offset, std::move(payload), "", expected_sha256, pkg, "f"};
}
ModPlanPlugin plugin_of(const std::string& id, const std::string& pkg, const std::string& feature) {
  return ModPlanPlugin{id, pkg, feature, false, false, false};
}

// What is left of a plan after the check, flattened to strings so that one comparison covers both
// membership and order. Addresses and offsets are printed in decimal: a write at 0x100 appears as
// "a@256".
struct Kept {
  std::vector<std::string> patches;   // "<package>@<address>"
  std::vector<std::string> overlays;  // "<package>@<offset>"
  std::vector<std::string> plugins;   // "<plugin>:<package>/<feature>"
};

struct CheckRow {
  const char* what;
  ModPlan plan;
  std::vector<std::string> errors;
  // Shorter than the errors where a refusal has no position to name: malformed writes and a second
  // derived disc add an error text but no issue record.
  std::vector<std::string> keys;  // of the issue records, in order
  Kept kept;
};

// Takes the rows by value because mod_plan_check edits the plan in place: refused and duplicate
// contributions are gone from its lists afterwards, and errors and issues are filled in.
void run_check_rows(std::vector<CheckRow> rows) {
  for (CheckRow& row : rows) {
    SCOPED_TRACE(row.what);
    mod_plan_check(row.plan);
    EXPECT_EQ(row.plan.errors, row.errors);
    std::vector<std::string> keys;
    for (const ModPlanIssue& i : row.plan.issues) {
      keys.push_back(i.key);
      // Ties the two reports together: an issue's message must also stand in the error list, so a
      // caller that shows the errors alone misses no collision.
      EXPECT_NE(std::find(row.plan.errors.begin(), row.plan.errors.end(), i.message), row.plan.errors.end());
    }
    EXPECT_EQ(keys, row.keys);
    Kept got;
    for (const ModPlanPatch& w : row.plan.patches) got.patches.push_back(w.package_id + "@" + std::to_string(w.address));
    for (const ModPlanOverlay& o : row.plan.overlays) got.overlays.push_back(o.package_id + "@" + std::to_string(o.offset));
    for (const ModPlanPlugin& p : row.plan.plugins) got.plugins.push_back(p.plugin_id + ":" + p.package_id + "/" + p.feature_id);
    EXPECT_EQ(got.patches, row.kept.patches);
    EXPECT_EQ(got.overlays, row.kept.overlays);
    EXPECT_EQ(got.plugins, row.kept.plugins);
  }
}

ModPlan with(std::vector<ModPlanPatch> patches, std::vector<ModPlanOverlay> overlays = {}) {
  ModPlan plan;
  plan.patches = std::move(patches);
  plan.overlays = std::move(overlays);
  return plan;
}

// A key names a single byte as a half-open range in lowercase hex, so the end is the position plus
// one.
TEST(ModPlanChecks, PositionKeys) {
  EXPECT_EQ(mod_position_key(kModTargetMainExe, 0x1f0), "main_exe:0x1f0-0x1f1");
  EXPECT_EQ(mod_position_key(kModTargetDiscRaw, 0), "disc_raw:0x0-0x1");
  EXPECT_EQ(mod_position_key(kModTargetDiscUser, 0xfff), "disc_user:0xfff-0x1000");
  // A target value that matches no known target is printed as disc_user rather than refused.
  EXPECT_EQ(mod_position_key(9, 16), "disc_user:0x10-0x11");
  // The end of the last byte is 2^64, which no longer fits in 64 bits. The key has to print it
  // with 17 hex digits instead of wrapping round to 0x0.
  EXPECT_EQ(mod_position_key(kModTargetDiscRaw, UINT64_MAX), "disc_raw:0xffffffffffffffff-0x10000000000000000");
}

TEST(ModPlanChecks, Collisions) {
  ModPlan two_discs, same_package_discs, plugins;
  // Two providers are refused even when they come from the same package, which is why the second
  // plan repeats one entry and its message reads "a, a".
  two_discs.derived_discs = {ModPlanDerivedDisc{"vcdiff", "x", "", 1, "", "a"}, ModPlanDerivedDisc{"vcdiff", "y", "", 1, "", "b"}};
  same_package_discs.derived_discs = {two_discs.derived_discs[0], two_discs.derived_discs[0]};
  // The second entry repeats the first exactly and is merged without an error. The third has
  // another feature and the fifth another package, so both collide with a/f, the first owner of
  // p.x. The differently named p.y is untouched.
  plugins.plugins = {plugin_of("p.x", "a", "f"), plugin_of("p.x", "a", "f"), plugin_of("p.x", "a", "g"),
                     plugin_of("p.y", "b", "f"), plugin_of("p.x", "b", "f")};
  // One guard shared by the sparse rows, so that those writes agree on what they expect and differ
  // just in the bytes they own.
  const std::vector<uint8_t> k8 = {1, 2, 3, 4, 5, 6, 7, 8};
  // Writes are examined in plan order against those already kept, so the earlier one stays. In the
  // sparse against whole row, a owns 0x104 and 0x105 with 9, 9; b ends at 0x103 and meets no owned
  // byte; c writes 9, 8 from 0x104, agrees there and is refused at 0x105. Among the malformed
  // writes, two bytes at UINT64_MAX - 1 would end at 2^64 and are refused, while at UINT64_MAX - 2
  // the end still fits and the write stays.
  run_check_rows({
      {"two legacy packages with derived discs", two_discs, {"more than one derived-disc provider is active: a, b"}, {}, {}},
      {"one package with two derived discs", same_package_discs, {"more than one derived-disc provider is active: a, a"}, {},
       {}},
      {"plugins: a duplicate, a second feature, another package", plugins,
       {"a/g collides at plugin:p.x with a/f", "b/f collides at plugin:p.x with a/f"}, {"plugin:p.x", "plugin:p.x"},
       {{}, {}, {"p.x:a/f", "p.y:b/f"}}},
      {"identical writes of two packages: the first stays",
       with({whole("a", 0x100, {1, 2}, {3, 4}), whole("b", 0x100, {1, 2}, {3, 4})}), {}, {}, {{"a@256"}, {}, {}}},
      {"guards disagree", with({whole("a", 0x100, {0x10, 0x20, 0x30}, {0, 0, 0}), whole("b", 0x101, {0x20, 0x31}, {0x20, 0x31})}),
       {"b/f has an incompatible guard at main_exe:0x102-0x103 with a/f"}, {"main_exe:0x102-0x103"}, {{"a@256"}, {}, {}}},
      {"overlapping writes of equal bytes both stay",
       with({whole("a", 0x100, {0, 0, 0, 0}, {0x11, 0x22, 0x33, 0x44}), whole("b", 0x102, {0, 0, 0, 0}, {0x33, 0x44, 0x55, 0x66})}),
       {}, {}, {{"a@256", "b@258"}, {}, {}}},
      {"overlapping writes differing at 0x103",
       with({whole("a", 0x100, {0, 0, 0, 0}, {0x11, 0x22, 0x33, 0x44}), whole("b", 0x102, {0, 0, 0, 0}, {0x33, 0x45, 0x55, 0x66})}),
       {"b/f collides at main_exe:0x103-0x104 with a/f"}, {"main_exe:0x103-0x104"}, {{"a@256"}, {}, {}}},
      {"guards are compared before written bytes",
       with({whole("a", 0x100, {0, 0}, {1, 1}), whole("b", 0x100, {0, 9}, {2, 2})}),
       {"b/f has an incompatible guard at main_exe:0x101-0x102 with a/f"}, {"main_exe:0x101-0x102"}, {{"a@256"}, {}, {}}},
      {"sparse writes owning different bytes of one guard",
       with({sparse("a", 0x100, k8, {{0, {9, 9}}, {4, {9, 9}}}), sparse("b", 0x100, k8, {{2, {7, 7}}})}), {}, {},
       {{"a@256", "b@256"}, {}, {}}},
      {"a sparse write against a whole write: only owned bytes meet",
       with({sparse("a", 0x100, k8, {{4, {9, 9}}}), whole("b", 0x100, {1, 2, 3, 4}, {0, 0, 0, 0}),
             whole("c", 0x104, {5, 6}, {9, 8})}),
       {"c/f collides at main_exe:0x105-0x106 with a/f"}, {"main_exe:0x105-0x106"}, {{"a@256", "b@256"}, {}, {}}},
      {"the first refusing write is named, the later ones not examined",
       with({whole("a", 0x10, {0}, {1}), whole("b", 0x11, {0}, {1}), whole("c", 0x10, {0, 0}, {2, 2})}),
       {"c/f collides at main_exe:0x10-0x11 with a/f"}, {"main_exe:0x10-0x11"}, {{"a@16", "b@17"}, {}, {}}},
      {"writes of different targets never meet",
       with({whole("a", 0x100, {1}, {2}), whole("b", 0x100, {3}, {4}, kModTargetDiscRaw),
             whole("c", 0x100, {5}, {6}, kModTargetDiscUser)}),
       {}, {}, {{"a@256", "b@256", "c@256"}, {}, {}}},
      {"malformed writes",
       with({whole("r", 0x10, {1, 2}, {3}, kModTargetMainExe, "legacy"), whole("r", 0x20, {}, {}),
             sparse("s", 0x30, {1, 2, 3}, {{2, {9, 9}}}), sparse("s", 0x40, {1, 2, 3, 4}, {{2, {9}}, {1, {9}}}),
             sparse("s", 0x50, {1, 2}, {{0, {}}}), ModPlanPatch{kModTargetMainExe, 0x60, {1}, {2}, {{0, {3}}}, "s", "f"},
             whole("t", UINT64_MAX, {1, 2}, {3, 4}), whole("t", UINT64_MAX - 1, {1, 2}, {3, 4}),
             whole("t", UINT64_MAX - 2, {1, 2}, {3, 4})}),
       {"r/legacy: resolver emitted invalid write", "r/f: resolver emitted invalid write", "s/f: resolver emitted invalid write",
        "s/f: resolver emitted invalid write", "s/f: resolver emitted invalid write", "s/f: resolver emitted invalid write",
        "t/f: resolver emitted invalid write", "t/f: resolver emitted invalid write"},
       {}, {{"t@18446744073709551613"}, {}, {}}},
      {"an overlay over a write of the same bytes stays",
       with({whole("a", 0x1000, {0, 0}, {0xAB, 0xCD}, kModTargetDiscUser)}, {overlay("o", kModTargetDiscUser, 0xFFF, {1, 0xAB, 0xCD})}),
       {}, {}, {{"a@4096"}, {"o@4095"}, {}}},
      {"an overlay differing from a write in one byte",
       with({whole("a", 0x1000, {0, 0}, {0xAB, 0xCD}, kModTargetDiscUser)}, {overlay("o", kModTargetDiscUser, 0xFFF, {1, 0xAB, 0xCE})}),
       {"o/f collides at disc_user:0x1001-0x1002 with a/f"}, {"disc_user:0x1001-0x1002"}, {{"a@4096"}, {}, {}}},
      {"the same overlay over a disc_raw write is not compared",
       with({whole("a", 0x1000, {0, 0}, {0xAB, 0xCD}, kModTargetDiscRaw)}, {overlay("o", kModTargetDiscUser, 0xFFF, {1, 0xAB, 0xCE})}),
       {}, {}, {{"a@4096"}, {"o@4095"}, {}}},
      {"overlays are not compared with guards",
       with({sparse("a", 0x10, {1, 2, 3, 4}, {{0, {9}}})}, {overlay("o", kModTargetMainExe, 0x11, {7, 7, 7})}), {}, {},
       {{"a@16"}, {"o@17"}, {}}},
      {"overlays: a duplicate, equal overlapping bytes, a difference, another digest",
       with({}, {overlay("a", kModTargetDiscRaw, 100, {1, 2, 3, 4}), overlay("b", kModTargetDiscRaw, 100, {1, 2, 3, 4}),
                 overlay("c", kModTargetDiscRaw, 102, {3, 4, 5}), overlay("d", kModTargetDiscRaw, 104, {6}),
                 overlay("e", kModTargetDiscRaw, 100, {1, 2, 3, 4}, std::string(64, 'a')),
                 overlay("f", kModTargetDiscUser, 100, {9})}),
       {"d/f collides at disc_raw:0x68-0x69 with c/f"}, {"disc_raw:0x68-0x69"},
       {{}, {"a@100", "c@102", "e@100", "f@100"}, {}}},
  });
}

int activate() { return 0; }

// Runs the same rules on plans resolved from package manifests, to show that resolution applies
// the check and passes its errors and issues on.
TEST(ModPlanChecks, ThroughResolution) {
  TempDir tmp;
  // Registered before the rows are resolved, since the last one declares this plugin id.
  registry_set_activation("plan.shared", activate);
  const std::string sha(64, 'c');
  auto legacy_disc = [&](const std::string& id) {
    return Pkg{id, "[[derived_disc]]\npatch = \"d.vcdiff\"\noutput_size = 1\npatch_sha256 = \"" + sha + "\"\noutput_sha256 = \"" +
                       sha + "\"\n",
               "", "1.0.0", kAnyTarget, 9, {{"d.vcdiff", "VCD"}}};
  };
  // Switches on the packages themselves, because these manifests declare no feature that could be
  // enabled by name.
  auto legacy_on = [](ModPackageManager& m) {
    m.selection["a"].enabled = true;
    m.selection["b"].enabled = true;
  };
  // Both packages get this very text, so their patches differ in nothing but the owning package
  // and must merge into one.
  const std::string same = feature("f") + patch("f", 0x100, "0102", "replace = \"0304\"");
  run_plan_rows(tmp.path, {
      {"two derived-disc providers", {legacy_disc("a"), legacy_disc("b")}, legacy_on,
       {"more than one derived-disc provider is active: a, b"}},
      {"identical patches of two packages", {{"a", same}, {"b", same}},
       [](ModPackageManager& m) {
         feature_on(m, "a", "f");
         feature_on(m, "b", "f");
       },
       {},
       [](const ModPlan& plan) {
         // Asserted rather than expected, because the next line indexes the list. The survivor
         // belongs to the package that comes first.
         ASSERT_EQ(plan.patches.size(), 1u);
         EXPECT_EQ(plan.patches[0].package_id, "a");
       }},
      {"one plugin under two features of a package",
       {{"a", feature("f") + feature("g") + plugin("f", "plan.shared") + plugin("g", "plan.shared")}},
       [](ModPackageManager& m) {
         feature_on(m, "a", "f");
         feature_on(m, "a", "g");
       },
       {"a/g collides at plugin:plan.shared with a/f"},
       [](const ModPlan& plan) {
         ASSERT_EQ(plan.issues.size(), 1u);
         const ModPlanIssue& i = plan.issues[0];
         EXPECT_EQ(i.key, "plugin:plan.shared");
         // Joins the four ids into one comparison: "ag" is the refused a/g and "af" the a/f that
         // already held the plugin.
         EXPECT_EQ(i.package_id + i.feature_id + i.other_package_id + i.other_feature_id, "agaf");
       }},
  });
  // Drops the activation registered above, so that later tests in the same process do not find it.
  registry_clear();
}

// A plan with a line of every kind, against its text written out here; sha256sum judges the fingerprint.
TEST(ModPlanChecks, CanonicalTextAndFingerprint) {
  TempDir tmp;
  registry_set_activation("plan.canon", activate);
  // An 8 MiB Nintendo 64 image, given in the byte-swapped order; its canonical form is the big-endian one.
  std::string z64(8 << 20, '\0');
  // Neighbouring bytes of a pair differ by 131 modulo 256, so swapping them always changes the
  // data, and the term i >> 9 makes adjacent 512-byte blocks differ. A constant fill would hide a
  // wrong byte order.
  for (size_t i = 0; i < z64.size(); ++i) z64[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
  // 80 37 12 40 is the known opening of a big-endian Nintendo 64 image. After the swap below the
  // file starts with 37 80 40 12, by which the order can be recognised.
  z64[0] = char(0x80), z64[1] = char(0x37), z64[2] = char(0x12), z64[3] = char(0x40);
  std::string v64 = z64;
  for (size_t i = 0; i + 1 < v64.size(); i += 2) std::swap(v64[i], v64[i + 1]);
  write_text(tmp.path / "z64", z64);
  // sha256sum prints 64 hex digits followed by the file name, hence the cut. The digest is that of
  // the big-endian image, although the package will ship the swapped one.
  const std::string rom_sha = mods_test::run("sha256sum '" + (tmp.path / "z64").string() + "'").substr(0, 64);
  // printf adds no newline, so the digest covers exactly the seven bytes stored as p.bin.
  const std::string payload_sha = mods_test::run("printf 'PAYLOAD' | sha256sum").substr(0, 64);
  // Made-up digests that the canonical text must carry over unchanged. Different fill digits
  // reveal a mix-up between the output, patch and stock fields.
  const std::string out_sha(64, '0'), patch_sha(64, '1'), stock_sha(64, '2');

  // The derived disc depends on option b being "true", so it enters the plan just when the
  // selection below sets that option.
  const Pkg lg{"lg",
               bool_option("legacy", "b") + patch("legacy", 0x80010000, "00000000", "replace = \"0000023c\"") +
                   "[[derived_disc]]\npatch = \"d.vcdiff\"\noutput_size = 1000\npatch_sha256 = \"" + patch_sha +
                   "\"\noutput_sha256 = \"" + out_sha + "\"\nwhen = {b = \"true\"}\n",
               "", "2.0.0", kAnyTarget, 9, {{"d.vcdiff", "VCD"}}};
  // The sparse patch guards two little-endian MIPS words, 0x3c081234 (lui) and 0x35085678 (ori),
  // and owns their 16-bit immediates. With n = 7 the upper half is 0 and the lower half 7, giving
  // 0000 at offset 0 and 0700 at offset 4. Disc offsets are decimal here and hex in the text: 2352
  // becomes 930 and 37632 becomes 9300.
  const std::string base_body =
      feature("f") + feature("g") + int_option("f", "n", "5", "0", "4294967295") + bool_option("g", "s") +
      int_option("f", "m", "300") + "[[dependency]]\nid = \"lg\"\n" +
      patch("f", 0x80020000, "3412083c78560835", "fields = [{offset = 0, option = \"n\", encoding = \"mips_lui_ori_u32\"}]") +
      "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 2352\nexpected = \"aa\"\nreplace = \"bb\"\n" +
      "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 37632\nfile = \"p.bin\"\nsha256 = \"" + payload_sha +
      "\"\nexpected_sha256 = \"" + stock_sha + "\"\n" +
      "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"p.bin\"\nsha256 = \"" + payload_sha + "\"\n" +
      plugin("f", "plan.canon", "netplay = \"input\"") +
      "[[resource]]\nfeature = \"f\"\nid = \"art\"\nlabel = \"Art\"\nformat = \"folder\"\ndefault = \"art\"\n" +
      "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\nformat = \"n64-rom\"\nsize = 8388608\nsha256 = \"" +
      rom_sha + "\"\n";
  const Pkg base{"base", base_body, "", "1.0.0", kDiscTarget, 9,
                 {{"p.bin", "PAYLOAD"}, {"art/a.png", "png"}, {"rom.v64", v64}}};

  // The catalog is given base first, yet the text below begins with lg: base depends on it, and a
  // dependency comes before the package that needs it.
  ModPackageManager m = catalog(tmp.path / "mods", {base, lg});
  feature_on(m, "base", "f");
  // Moves n off its default of 5. Option m keeps its default and feature g stays off, and the text
  // must list both all the same.
  set_value(m, "base", "f", "n", "7");
  // Picks the byte-swapped file, while the manifest declares the digest of the big-endian image.
  // Resolution can accept it only after putting the bytes in order. The art resource gets no
  // choice here and falls back to its default folder.
  m.selection["base"].features["f"].resources["rom"] = (package_root(m, "base") / "rom.v64").string();
  m.selection["lg"].enabled = true;
  // Fulfils the condition on the derived disc; without it the derived_disc line would be missing
  // from the text.
  m.selection["lg"].values["b"] = "true";
  const ModPlan plan = m.resolve(kGame, kExe, kDisc, false);
  ASSERT_TRUE(plan.ok) << ::testing::PrintToString(plan.errors);

  const std::string art = (package_root(m, "base") / "art").string();
  // Package and option lines come first, then patches, overlays, the derived disc, plugins and
  // resources. Options keep the order of their declaration, n before m. Each owned piece ends in a
  // comma, even the last, and an overlay without a stock digest leaves an empty field between two
  // colons. Any change here alters the fingerprint.
  const std::string want =
      "source_disc=" + kDisc + "\n"
      "lg@2.0.0\n"
      "feature:legacy=enabled\n"
      "feature:legacy:b=true\n"
      "base@1.0.0\n"
      "feature:f=enabled\n"
      "feature:f:n=7\n"
      "feature:f:m=300\n"
      "feature:g=disabled\n"
      "feature:g:s=false\n"
      "main_exe@80010000:00000000>0000023c:lg:legacy\n"
      "sparse_main_exe@80020000:guard=3412083c78560835:owned=0=0000,4=0700,:base:f\n"
      "disc_user@930:aa>bb:base:f\n"
      "disc_raw_overlay@9300:" + payload_sha + ":" + stock_sha + ":base:f\n"
      "disc_user_overlay@0:" + payload_sha + "::base:f\n"
      "derived_disc:vcdiff:" + patch_sha + ":1000:" + out_sha + ":lg\n"
      "plugin:plan.canon:base:f\n"
      "resource:base:f:art=" + art + "\n"
      "resource:base:f:rom=n64-rom:8388608:" + rom_sha + "\n";
  EXPECT_EQ(mod_plan_canonical_text(plan, kDisc), want);
  // Hashes the text written out above rather than the function's result, so the fingerprint is
  // judged independently of the code that builds the text.
  write_text(tmp.path / "canonical.txt", want);
  EXPECT_EQ(plan.fingerprint, mods_test::run("sha256sum '" + (tmp.path / "canonical.txt").string() + "'").substr(0, 64));
  ASSERT_EQ(plan.resources.size(), 2u);
  // Must hold before the donor bytes are dereferenced below.
  ASSERT_TRUE(plan.resources[1].donor);
  EXPECT_EQ(plan.resources[1].donor->size(), z64.size());
  // The donor holds the big-endian bytes although the chosen file is swapped, so users of the
  // resource need not handle the order themselves.
  EXPECT_EQ(std::memcmp(z64.data(), plan.resources[1].donor->data(), z64.size()), 0) << "big-endian bytes";

  // Another option value, another fingerprint; the same selection, the same one.
  EXPECT_EQ(m.resolve(kGame, kExe, kDisc, false).fingerprint, plan.fingerprint);
  // No patch field uses m, so the writes stay identical. The fingerprint must still change,
  // because the option's own line is part of the text.
  set_value(m, "base", "f", "m", "301");
  EXPECT_NE(m.resolve(kGame, kExe, kDisc, false).fingerprint, plan.fingerprint);
  registry_clear();
}

TEST(ModPlanChecks, EmptyPlanFingerprint) {
  TempDir tmp;
  ModPackageManager m(tmp.path);
  // With no packages the text is a single line, and that line is present even when the disc name
  // is empty.
  for (const std::string& disc : {kDisc, std::string()}) {
    const ModPlan plan = m.resolve(kGame, kExe, disc, false);
    ASSERT_TRUE(plan.ok);
    EXPECT_TRUE(plan.packages.empty() && plan.errors.empty());
    const std::string text = "source_disc=" + disc + "\n";
    EXPECT_EQ(mod_plan_canonical_text(plan, disc), text);
    write_text(tmp.path / "text", text);
    EXPECT_EQ(plan.fingerprint, mods_test::run("sha256sum '" + (tmp.path / "text").string() + "'").substr(0, 64));
  }
}

}  // namespace

namespace {

using namespace plan_test;

// Byte at `at` written by `w`, if any.
std::optional<uint8_t> written_at(const ModPlanPatch& w, uint64_t at) {
  // An empty sparse list means a whole write. Comparing the distance from the start, after
  // checking that the position is not below it, avoids computing an end that could wrap near 2^64.
  if (w.sparse_writes.empty()) {
    if (at >= w.address && at - w.address < w.replacement.size()) return w.replacement[at - w.address];
    return std::nullopt;
  }
  // A byte that is guarded but owned by no piece yields nothing, so callers compare written bytes
  // and never mistake a guard for a write.
  for (const ModPlanSparseWrite& s : w.sparse_writes) {
    const uint64_t start = w.address + s.offset;
    if (at >= start && at - start < s.bytes.size()) return s.bytes[at - start];
  }
  return std::nullopt;
}

// Seeded plans of small writes and overlays crowded into a few bytes near 0 and near 2^64: whatever survives
// the checks is well formed and agrees byte for byte.
TEST(ModPlanChecks, SurvivorsAgree) {
  // The fixed seed and a plain remainder, instead of a library distribution, give the same plans
  // on each platform, so the round number in a failure is enough to repeat it.
  std::mt19937_64 rng(20261217);
  auto pick = [&](uint64_t n) { return rng() % n; };
  auto bytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    // With just three byte values, overlapping bytes agree about one time in three, which produces
    // both survivors and collisions.
    for (uint8_t& v : b) v = static_cast<uint8_t>(pick(3));
    return b;
  };
  size_t kept = 0, collisions = 0;
  for (int round = 0; round < 400; ++round) {
    ModPlan plan;
    // In the upper group an address reaches at most UINT64_MAX - 3, so a guard of three or more
    // bytes there runs past the last allowed end and must be refused.
    const uint64_t base = pick(2) ? 0x100 : UINT64_MAX - 12;
    for (int i = 0, n = 1 + int(pick(8)); i < n; ++i) {
      ModPlanPatch w;
      w.target = static_cast<ModPatchTarget>(pick(2));
      w.address = base + pick(10);
      w.expected = bytes(pick(6));
      w.package_id = "p" + std::to_string(i);
      w.feature_id = "f";
      if (pick(2)) {
        // Two times in three the replacement is as long as the guard; otherwise its length is
        // random and often makes the write malformed on purpose.
        w.replacement = bytes(pick(3) ? w.expected.size() : pick(6));
      } else {
        // Offsets never go back, but a step of 0 after a two-byte piece makes the next one overlap
        // it. Pieces may also be empty or reach past the guard, and k = 0 leaves a write with no
        // bytes at all.
        for (uint64_t at = 0, k = pick(4); k > 0; --k) {
          at += pick(3);
          w.sparse_writes.push_back(ModPlanSparseWrite{at, bytes(pick(3))});
          at += pick(3);
        }
      }
      plan.patches.push_back(w);
    }
    for (int i = 0, n = int(pick(4)); i < n; ++i) {
      // Overlays stay near 0x100 in every round, so in rounds with the upper base they can meet
      // just one another.
      plan.overlays.push_back(ModPlanOverlay{static_cast<ModPatchTarget>(pick(2)), 0x100 + pick(10), bytes(1 + pick(4)), "",
                                             "", "o" + std::to_string(i), "f"});
    }
    mod_plan_check(plan);
    // A malformed write adds an error without an issue, so there may be more errors than issues
    // but not the reverse.
    EXPECT_EQ(plan.issues.size() <= plan.errors.size(), true);
    for (size_t i = 0; i < plan.patches.size(); ++i) {
      const ModPlanPatch& a = plan.patches[i];
      ASSERT_FALSE(a.expected.empty());
      // Besides being a property under test, this keeps the address plus size sums in the loops
      // below from wrapping. The partner b was checked the same way in an earlier turn, as j < i.
      ASSERT_LE(a.address, UINT64_MAX - a.expected.size());
      for (size_t j = 0; j < i; ++j) {
        const ModPlanPatch& b = plan.patches[j];
        if (a.target != b.target) continue;
        // Walks the intersection of the two guards; if they do not meet, the start is not below
        // the end and the loop is skipped.
        for (uint64_t at = std::max(a.address, b.address);
             at < std::min(a.address + a.expected.size(), b.address + b.expected.size()); ++at) {
          EXPECT_EQ(a.expected[at - a.address], b.expected[at - b.address]) << "round " << round;
        }
        // Going over a's guard is enough, because a surviving write has no bytes outside its own
        // guard.
        for (uint64_t at = a.address; at < a.address + a.expected.size(); ++at) {
          const auto x = written_at(a, at), y = written_at(b, at);
          if (x && y) {
            EXPECT_EQ(*x, *y) << "round " << round;
          }
        }
      }
    }
    kept += plan.patches.size() + plan.overlays.size();
    collisions += plan.issues.size();
    for (size_t i = 0; i < plan.overlays.size(); ++i) {
      for (size_t j = 0; j < i; ++j) {
        const ModPlanOverlay& a = plan.overlays[i];
        const ModPlanOverlay& b = plan.overlays[j];
        if (a.target != b.target) continue;
        for (uint64_t at = std::max(a.offset, b.offset); at < std::min(a.offset + a.payload.size(), b.offset + b.payload.size());
             ++at) {
          EXPECT_EQ(a.payload[at - a.offset], b.payload[at - b.offset]) << "round " << round;
        }
      }
    }
    // Overlays are held against written bytes alone. A differing guard byte under an overlay is
    // allowed, so it is not compared here.
    for (const ModPlanOverlay& o : plan.overlays) {
      for (const ModPlanPatch& w : plan.patches) {
        if (w.target != o.target) continue;
        for (uint64_t k = 0; k < o.payload.size(); ++k) {
          const auto x = written_at(w, o.offset + k);
          if (x) {
            EXPECT_EQ(*x, o.payload[k]) << "round " << round;
          }
        }
      }
    }
  }
  // Guards against a test that passes for lack of material: a check that dropped nearly
  // everything, or plans that hardly ever collided, would satisfy the loops above without proving
  // much.
  EXPECT_GT(kept, 400u);
  EXPECT_GT(collisions, 100u);
}

}  // namespace
