// What each package contributes to a plan: the order and form of its writes, value encodings, sparse
// fields, overlays with their payloads, plugins, resources, derived discs and built-in resolvers.
#include <cstdio>

#include "mod_plan_support.h"

namespace {

using namespace plan_test;
using mods_test::TempDir;

// Writes two capital digits per byte with no separator, so rows must spell bytes in capitals even
// where the manifest used small letters. The buffer holds the two digits and the terminating zero.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

// "0x<address> <guard> > <replacement>" or "0x<address> <guard> | <offset>=<bytes> ...".
std::string render(const ModPlanPatch& w) {
  // The longest text is "0x", 16 digits, a space and the terminating zero: 20 characters, which
  // fits.
  char a[24];
  std::snprintf(a, sizeof a, "0x%llx ", static_cast<unsigned long long>(w.address));
  std::string s = a + hex(w.expected);
  // A patch counts as a full replacement only when it has no sparse writes. If it has some, the
  // replacement bytes are not shown at all.
  if (w.sparse_writes.empty()) return s + " > " + hex(w.replacement);
  s += " |";
  // Offsets are printed in decimal although the address is in hex.
  for (const ModPlanSparseWrite& p : w.sparse_writes) s += " " + std::to_string(p.offset) + "=" + hex(p.bytes);
  return s;
}

// Compares the whole list, so a missing, extra or reordered write fails the row, and an empty list
// asserts that the plan writes nothing. The wanted texts are captured by value because the
// returned check runs after the argument is gone.
auto writes_are(const std::vector<std::string>& want) {
  return [want](const ModPlan& plan) {
    std::vector<std::string> got;
    for (const ModPlanPatch& w : plan.patches) got.push_back(render(w));
    EXPECT_EQ(got, want);
  };
}

// Builds the setup step of a row: it turns on feature f of one package, then stores each option
// value as text. With no values the options stay at their manifest defaults, which several rows
// rely on.
auto on_with(const std::map<std::string, std::string>& values, const std::string& id = "a") {
  return [values, id](ModPackageManager& m) {
    feature_on(m, id, "f");
    for (const auto& [option, value] : values) set_value(m, id, "f", option, value);
  };
}

const std::string kF = feature("f");
// Words are stored low byte first, so each 16-bit immediate sits in the first two bytes of its
// instruction: 0x1234 is 34 12 at offset 0 and 0x5678 is 78 56 at offset 4. An encoder has to
// change those four bytes and keep the other four.
const std::string kLuiOri = "3412083c78560835";  // lui t0, 0x1234 ; ori t0, t0, 0x5678
// The order is passed as text and pasted into the manifest, which lets a row give a negative one.
// Guard and replacement are the same for each call, so only the address tells the writes apart.
std::string literal(uint64_t address, const std::string& order) {
  return patch("f", address, "00", "replace = \"01\"\norder = " + order);
}
// The default guard has four different bytes, so a value placed at the wrong offset or with the
// wrong width shows up in the rendered write.
std::string from(const std::string& keys, const std::string& expected = "AABBCCDD", uint64_t address = 0x100) {
  return patch("f", address, expected, "replace_from = {" + keys + "}");
}

// Integer options n8, n16 and n32 spanning u8, u16le and u32le.
const std::string kN = kF + int_option("f", "n8", "0", "0", "255") + int_option("f", "n16", "0", "0", "65535") +
                       int_option("f", "n32", "0", "0", "4294967295");

// Each row gives a title, the packages to install, a setup step for the manager, the expected
// messages and, where wanted, a check of the resulting plan.
TEST(ModPlanContributions, Writes) {
  TempDir tmp;
  const std::string& n = kN;
  // The default of 0 matters: a row that stores nothing still compares 0 with the condition's
  // value, so "ne 3" holds there.
  const std::string gate = kF + int_option("f", "n", "0", "0", "10");
  auto when = [&](const std::string& op) {
    return gate + patch("f", 0x80, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"" + op + "\", value = 3}");
  };
  // Writes sort by order, not address, and equal orders keep manifest order: 0x50 and 0x60 both
  // have order 7 and stay as listed. For encodings, 300 is 0x012C, so u16le at offset 1 turns
  // AABBCCDD into AA2C01DD, and 65535 plus the addend 1 is 0x10000, stored as 00000100. For
  // LUI/ORI, 0x08010234 splits into 0x0801 and 0x0234, stored as 01 08 and 34 02. An option value
  // that reproduces the guard gives no write, while a literal patch does.
  run_plan_rows(tmp.path, {
      {"orders 5 and 1, equal orders, a negative order",
       {{"a", kF + literal(0x10, "5") + literal(0x20, "1") + literal(0x50, "7") + literal(0x30, "-1") + literal(0x60, "7") +
                  literal(0x40, "0")}},
       on_with({}), {},
       writes_are({"0x30 00 > 01", "0x40 00 > 01", "0x20 00 > 01", "0x10 00 > 01", "0x50 00 > 01", "0x60 00 > 01"})},
      {"when_integer ge 3 with 3", {{"a", when("ge")}}, on_with({{"n", "3"}}), {}, writes_are({"0x80 00 > 01"})},
      {"when_integer ge 3 with 2", {{"a", when("ge")}}, on_with({{"n", "2"}}), {}, writes_are({})},
      {"when_integer ne 3 with 3", {{"a", when("ne")}}, on_with({{"n", "3"}}), {}, writes_are({})},
      {"when_integer ne 3 with the default 0", {{"a", when("ne")}}, on_with({}), {}, writes_are({"0x80 00 > 01"})},
      {"when_integer lt, le, gt, eq with 3",
       {{"a", gate + patch("f", 1, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"lt\", value = 3}") +
                  patch("f", 2, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"le\", value = 3}") +
                  patch("f", 3, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"gt\", value = 2}") +
                  patch("f", 4, "00", "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 3}")}},
       on_with({{"n", "3"}}), {}, writes_are({"0x2 00 > 01", "0x3 00 > 01", "0x4 00 > 01"})},
      {"a patch of a disabled feature or whose condition fails",
       {{"a", kF + feature("g") + bool_option("f", "b") + patch("g", 1, "00", "replace = \"01\"") +
                  patch("f", 2, "00", "replace = \"01\"\nwhen = {b = \"true\"}") +
                  patch("f", 3, "00", "replace = \"01\"\nwhen = {b = \"false\"}")}},
       on_with({}), {}, writes_are({"0x3 00 > 01"})},
      {"replace_from u16le with 300", {{"a", n + from("option = \"n16\", encoding = \"u16le\", offset = 1")}},
       on_with({{"n16", "300"}}), {}, writes_are({"0x100 AABBCCDD > AA2C01DD"})},
      {"replace_from u32le with an addend", {{"a", n + from("option = \"n16\", encoding = \"u32le\", addend = 1")}},
       on_with({{"n16", "65535"}}), {}, writes_are({"0x100 AABBCCDD > 00000100"})},
      {"300 does not fit u8 (kept out by the reader; the last guard)",
       {{"a", kF + int_option("f", "n", "0", "0", "255") + from("option = \"n\", encoding = \"u8\"")}},
       [](ModPackageManager& m) {
         // The manifest allows 0 to 255, so 300 would be refused as a value before any encoding.
         // Raising the maximum in the loaded package lets 300 pass that check and reach the
         // encoder, which must report that it does not fit one byte.
         alter(m, "a", [](ModPackage& p) { p.options[0].max = 1000; });
         on_with({{"n", "300"}})(m);
       },
       {"a/f: could not encode replace_from option n"}},
      {"replace_from mips LUI/ORI", {{"a", n + from("option = \"n32\", encoding = \"mips_lui_ori_u32\"", kLuiOri)}},
       on_with({{"n32", std::to_string(0x08010234)}}), {}, writes_are({"0x100 3412083C78560835 > 0108083C34020835"})},
      {"encoded value equal to the guard: no write", {{"a", n + from("option = \"n8\", encoding = \"u8\", offset = 2")}},
       on_with({{"n8", std::to_string(0xCC)}}), {}, writes_are({})},
      {"equal to the guard with omit_when_default, not the default: written",
       {{"a", n + from("option = \"n8\", encoding = \"u8\", offset = 2, omit_when_default = true")}},
       on_with({{"n8", std::to_string(0xCC)}}), {}, writes_are({"0x100 AABBCCDD > AABBCCDD"})},
      {"omit_when_default at the default value: no write",
       {{"a", kF + int_option("f", "n", "7", "0", "255") + from("option = \"n\", encoding = \"u8\", omit_when_default = true")}},
       on_with({{"n", "7"}}), {}, writes_are({})},
      {"a literal patch equal to its guard is written", {{"a", kF + patch("f", 0x10, "1234", "replace = \"1234\"")}},
       on_with({}), {}, writes_are({"0x10 1234 > 1234"})},
  });
}

// A field whose bytes equal the guard at its offset is dropped, and when no field is left the
// whole patch disappears without a message.
TEST(ModPlanContributions, SparseWrites) {
  TempDir tmp;
  const std::string& n = kN;
  // The list is pasted into one patch at 0x200. Rows using the mips encoding pass an eight-byte
  // guard, since that encoding touches two instructions.
  auto fields = [&](const std::string& list, const std::string& expected = "AABBCCDD") {
    return n + patch("f", 0x200, expected, "fields = [" + list + "]");
  };
  // In the sorting row the fields come as 3, 0, 1. AA at 0 equals the guard and goes, and 258 is
  // 0x0102, stored as 02 01 at offset 1, which leaves 1=0201 and 3=EE. A mips field becomes two
  // writes, at its offset and four bytes later: 0x1234ABCD keeps the high half 0x1234 already in
  // the guard, so only 4=CDAB remains.
  run_plan_rows(tmp.path, {
      {"every field equal to the guard: no write, no message",
       {{"a", fields("{offset = 0, replace = \"AA\"}, {offset = 2, option = \"n8\", encoding = \"u8\"}")}},
       on_with({{"n8", std::to_string(0xCC)}}), {}, writes_are({})},
      {"fields sorted by offset, unchanged ones dropped",
       {{"a", fields("{offset = 3, replace = \"EE\"}, {offset = 0, replace = \"AA\"}, {offset = 1, option = \"n16\", encoding = \"u16le\"}")}},
       on_with({{"n16", "258"}}), {}, writes_are({"0x200 AABBCCDD | 1=0201 3=EE"})},
      {"a mips field: two halves, only the one that differs stays",
       {{"a", fields("{offset = 0, option = \"n32\", encoding = \"mips_lui_ori_u32\"}", kLuiOri)}},
       on_with({{"n32", std::to_string(0x1234ABCD)}}), {}, writes_are({"0x200 3412083C78560835 | 4=CDAB"})},
      {"a mips field: both halves differ",
       {{"a", fields("{offset = 0, option = \"n32\", encoding = \"mips_lui_ori_u32\"}", kLuiOri)}},
       on_with({{"n32", std::to_string(0x08010234)}}), {}, writes_are({"0x200 3412083C78560835 | 0=0108 4=3402"})},
      {"a field that cannot be encoded stops the patch",
       {{"a", fields("{offset = 0, replace = \"01\"}, {offset = 1, option = \"n8\", encoding = \"u8\", addend = 0}") +
                  patch("f", 0x300, "00", "replace = \"01\"")}},
       [](ModPackageManager& m) {
         // With the addend raised from 0 to 1 the stored 255 becomes 256, one more than u8 can
         // hold. The option value itself stays within its range, so the message comes from
         // encoding the field and not from checking the value.
         alter(m, "a", [](ModPackage& p) { p.patches[0].fields[1].addend = 1; });
         on_with({{"n8", "255"}})(m);
       },
       {"a/f: could not encode sparse field option n8"}},
  });
}

TEST(ModPlanContributions, Overlays) {
  TempDir tmp;
  const std::string payload = "overlay payload";
  // The digest comes from the system's sha256sum, which makes it independent of the hashing under
  // test. The tool prints the digest followed by a file name column, and the first 64 characters
  // are the digest alone. The '%s' form adds no newline, so the hashed bytes equal the payload.
  const std::string sha = mods_test::run("printf '%s' '" + payload + "' | sha256sum").substr(0, 64);
  // Extra keys go after the digest and still belong to the same overlay table, which is how rows
  // add a when_feature condition.
  auto overlay = [&](const std::string& keys = "") {
    return "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 4096\nfile = \"payload.bin\"\nsha256 = \"" +
           sha + "\"\n" + keys + "\n";
  };
  const std::map<std::string, std::string> files = {{"payload.bin", payload}};
  // Installed but with its feature off, so a row has to turn it on when the condition should see
  // it enabled.
  const Pkg other{"other", kF};
  // The text goes into the manifest as a bare true or false, the state that feature f of the other
  // package must have for the overlay to be kept.
  auto when = [&](const std::string& enabled) {
    return Pkg{"a", kF + overlay("when_feature = {package = \"other\", feature = \"f\", enabled = " + enabled + "}"), "",
               "1.0.0", kDiscTarget, 9, files};
  };
  auto count = [](size_t n) { return [n](const ModPlan& plan) { EXPECT_EQ(plan.overlays.size(), n); }; };
  // The payload rows change files after installation, so they test what resolving reads from disk.
  // The when_feature rows change only the selection and count the overlays; a condition that does
  // not hold drops the overlay without any message.
  run_plan_rows(tmp.path, {
      {"an overlay", {{"a", kF + overlay(), "", "1.0.0", kDiscTarget, 9, files}}, on_with({}), {},
       [&](const ModPlan& plan) {
         // The assertion must come before the reference to element 0, since indexing an empty
         // vector is undefined. It leaves this check only, not the test function.
         ASSERT_EQ(plan.overlays.size(), 1u);
         const ModPlanOverlay& o = plan.overlays[0];
         EXPECT_EQ(o.target, kModTargetDiscUser);
         EXPECT_EQ(o.offset, 4096u);
         EXPECT_EQ(std::string(o.payload.begin(), o.payload.end()), payload);
         EXPECT_EQ(o.sha256, sha);
         EXPECT_EQ(o.package_id, "a");
         EXPECT_EQ(o.feature_id, "f");
       }},
      {"payload edited after installation", {{"a", kF + overlay(), "", "1.0.0", kDiscTarget, 9, files}},
       [](ModPackageManager& m) {
         // The edited text has the same length as the original, so a size comparison could not
         // notice it; the digest has to.
         write_text(package_root(m, "a") / "payload.bin", "overlay paylOad");
         on_with({})(m);
       },
       {"a/f: overlay payload changed after installation"}},
      {"payload grown after installation", {{"a", kF + overlay(), "", "1.0.0", kDiscTarget, 9, files}},
       [&](ModPackageManager& m) {
         // The original bytes are still there as a prefix. Reading only the expected number of
         // bytes would accept this file.
         write_text(package_root(m, "a") / "payload.bin", payload + "!");
         on_with({})(m);
       },
       {"a/f: overlay payload changed after installation"}},
      {"payload deleted", {{"a", kF + overlay(), "", "1.0.0", kDiscTarget, 9, files}},
       [](ModPackageManager& m) {
         fs::remove(package_root(m, "a") / "payload.bin");
         on_with({})(m);
       },
       {"a/f: cannot open *"}},
      {"when_feature enabled = false, other package not enabled: kept", {when("false"), other}, on_with({}), {}, count(1)},
      {"when_feature enabled = true, other package not enabled: dropped", {when("true"), other}, on_with({}), {}, count(0)},
      {"when_feature enabled = true, other package enabled: kept", {when("true"), other},
       [](ModPackageManager& m) {
         on_with({})(m);
         feature_on(m, "other", "f");
       },
       {}, count(1)},
      {"when_feature naming a missing feature counts as disabled",
       {{"a", kF + overlay("when_feature = {package = \"other\", feature = \"zz\", enabled = false}"), "", "1.0.0",
         kDiscTarget, 9, files},
        other},
       [](ModPackageManager& m) {
         on_with({})(m);
         // The other package and its feature f are both on, so the overlay is kept because zz does
         // not exist there, not because the package is off.
         feature_on(m, "other", "f");
       },
       {}, count(1)},
  });
}

// Gives the registry a function to hold under the plugin's name; the rows look only at the plan.
int activate() { return 0; }

TEST(ModPlanContributions, Plugins) {
  TempDir tmp;
  // Must run before the rows, because resolving reports a plugin the registry does not hold as
  // unavailable.
  registry_set_activation("plan.known", activate);
  // In the last row the unknown plugin hangs on b being true while b is left at its default. No
  // message is expected, so the condition is tested before the registry is asked.
  run_plan_rows(tmp.path, {
      {"a known plugin with its roles, in order",
       {{"a", kF + plugin("f", "plan.known", "netplay = \"host_output\"\norder = 2") + plugin("f", "plan.known", "order = 1")}},
       on_with({}), {},
       [](const ModPlan& plan) {
         ASSERT_EQ(plan.plugins.size(), 1u) << "the same plugin twice under one feature is listed once";
         EXPECT_EQ(plan.plugins[0].plugin_id, "plan.known");
         // The manifest lists the host-output entry first, but with order 2. Its role being absent
         // shows that entries are sorted before duplicates are dropped, and that roles of the
         // dropped entry are not merged into the kept one.
         EXPECT_FALSE(plan.plugins[0].host_output) << "order 1 comes first";
       }},
      {"the host-output role", {{"a", kF + plugin("f", "plan.known", "netplay = \"host_output\"")}}, on_with({}), {},
       [](const ModPlan& plan) {
         ASSERT_EQ(plan.plugins.size(), 1u);
         EXPECT_TRUE(plan.plugins[0].host_output && !plan.plugins[0].input && !plan.plugins[0].local_view);
       }},
      {"a plugin the hook registry does not hold", {{"a", kF + plugin("f", "plan.unknown")}}, on_with({}),
       {"a/f: trusted plugin is unavailable: plan.unknown"}},
      {"a plugin whose condition fails is not looked up",
       {{"a", kF + bool_option("f", "b") + plugin("f", "plan.unknown", "when = {b = \"true\"}")}}, on_with({}), {}},
  });
  // The registry outlives this test, so the entry is removed to keep it from later tests in the
  // same process.
  registry_clear();
}

TEST(ModPlanContributions, Resources) {
  TempDir tmp;
  // Eleven letters and spaces plus the newline make 12 bytes, the size declared in the verified
  // resource below.
  const std::string donor = "donor bytes\n";
  // The doubled backslash leaves \n for the shell's printf to turn into a newline, so the digest
  // covers the same 12 bytes.
  const std::string sha = mods_test::run("printf 'donor bytes\\n' | sha256sum").substr(0, 64);
  auto resource = [](const std::string& keys) {
    return "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + keys + "\n";
  };
  const std::string required = kF + resource("required = true");
  const std::string verified = kF + resource("size = 12\nsha256 = \"" + sha + "\"");
  // Points resource r at a file inside the installed package by writing the selection directly.
  // The path is built when the step runs, because the package folder is known only after
  // installation.
  auto choose = [](const std::string& path) {
    return [path](ModPackageManager& m) {
      on_with({})(m);
      m.selection["a"].features["f"].resources["r"] = (package_root(m, "a") / path).string();
    };
  };
  // The deferred row differs from the next one only in its last resolve argument, true, which lets
  // a package with a prepare key go without its required resource. For verified media, "donor
  // bytes!" also has 12 bytes, so it passes the size check and fails on the digest, while the row
  // with an added x has 13 and is reported for its size.
  run_plan_rows(tmp.path, {
      {"a required resource without a path", {{"a", required}}, on_with({}), {"a/f: required resource not selected: r"}},
      {"deferred: a preparer's required resource is skipped", {{"a", required, "prepare = \"tool\"\n"}}, on_with({}), {},
       [](const ModPlan& plan) { EXPECT_TRUE(plan.resources.empty()); }, {kGame, kExe, kDisc, true}},
      {"not deferred: the same resource is reported", {{"a", required, "prepare = \"tool\"\n"}}, on_with({}),
       {"a/f: required resource not selected: r"}},
      {"an optional resource without a path", {{"a", kF + resource("")}}, on_with({}), {},
       [](const ModPlan& plan) { EXPECT_TRUE(plan.resources.empty()); }},
      {"a resource of a disabled feature", {{"a", kF + feature("g", true) + resource("required = true")}}, nullptr, {}},
      {"the shipped default", {{"a", kF + resource("format = \"folder\"\ndefault = \"art\""), "", "1.0.0", kAnyTarget, 9,
                                {{"art/x.png", "png"}}}},
       on_with({}), {},
       [](const ModPlan& plan) {
         ASSERT_EQ(plan.resources.size(), 1u);
         EXPECT_EQ(plan.resources[0].path.filename(), "art");
         EXPECT_EQ(plan.resources[0].format, "folder");
         // The default declares neither size nor digest, so the plan carries just its path and
         // format and no bytes.
         EXPECT_FALSE(plan.resources[0].donor);
       }},
      {"verified media", {{"a", verified, "", "1.0.0", kAnyTarget, 9, {{"donor.bin", donor}}}}, choose("donor.bin"), {},
       [&](const ModPlan& plan) {
         ASSERT_EQ(plan.resources.size(), 1u);
         // The bytes are held behind a pointer-like member that can be empty, so it is tested
         // before being dereferenced.
         ASSERT_TRUE(plan.resources[0].donor);
         EXPECT_EQ(std::string(plan.resources[0].donor->begin(), plan.resources[0].donor->end()), donor);
         EXPECT_EQ(plan.resources[0].sha256, sha);
       }},
      {"verified media of another size", {{"a", verified, "", "1.0.0", kAnyTarget, 9, {{"donor.bin", donor + "x"}}}},
       choose("donor.bin"), {"a/f: r: donor file size does not match"}},
      {"verified media with another digest", {{"a", verified, "", "1.0.0", kAnyTarget, 9, {{"donor.bin", "donor bytes!"}}}},
       choose("donor.bin"), {"a/f: r: donor SHA-256 does not match"}},
  });
}

TEST(ModPlanContributions, DerivedDiscsAndBuiltinResolvers) {
  TempDir tmp;
  // One text serves as both digests. It does not describe the three-byte delta, yet the row
  // expects no message: resolving copies the digests into the plan without hashing the file.
  const std::string sha(64, 'c');
  const std::string derived = bool_option("legacy", "b") + "[[derived_disc]]\npatch = \"delta.vcdiff\"\noutput_size = 1000\n"
                              "patch_sha256 = \"" + sha + "\"\noutput_sha256 = \"" + sha + "\"\nwhen = {b = \"true\"}\n";
  const std::map<std::string, std::string> files = {{"delta.vcdiff", "VCD"}};
  // Switches on the package itself and stores the value at package level, because the option
  // belongs to "legacy" and there is no feature to enable.
  auto legacy_on = [](const std::string& b) {
    return [b](ModPackageManager& m) {
      m.selection["a"].enabled = true;
      m.selection["a"].values["b"] = b;
    };
  };
  // Registration is asserted because the rows name these resolvers in their manifests; without
  // them every such row would report an unavailable resolver instead.
  ASSERT_TRUE(builtin_resolver_register("plan.ok", [](const ModPackage& p, const ModSelection&, const ModResolverContext& c,
                                                      std::vector<ModPlanPatch>& patches, std::vector<std::string>&) {
    // The resolver's own package must already be among the active ones when it is called.
    EXPECT_EQ(c.active.count(p.id), 1u);
    patches.push_back(ModPlanPatch{kModTargetMainExe, 0x40, {0x00}, {0x02}, {}, p.id, "legacy"});
    return true;
  }));
  // The generic parameter list accepts whatever a resolver is called with. It returns false and
  // adds no message, so the caller has to supply one.
  ASSERT_TRUE(builtin_resolver_register("plan.silent", [](auto&&...) { return false; }));
  // Adds its own message before failing, and the rows expect no general failure message beside it.
  ASSERT_TRUE(builtin_resolver_register("plan.loud", [](const ModPackage&, const ModSelection&, const ModResolverContext&,
                                                        std::vector<ModPlanPatch>&, std::vector<std::string>& errors) {
    errors.push_back("loud: no table for this disc");
    return false;
  }));
  // In the last row a's message is already in the list when b fails without one. The general
  // message for b is still expected, so the test is whether this resolver added a message, not
  // whether the list is empty.
  run_plan_rows(tmp.path, {
      {"a legacy derived disc whose condition holds", {{"a", derived, "", "1.0.0", kAnyTarget, 9, files}}, legacy_on("true"),
       {},
       [&](const ModPlan& plan) {
         ASSERT_EQ(plan.derived_discs.size(), 1u);
         const ModPlanDerivedDisc& d = plan.derived_discs[0];
         EXPECT_EQ(d.kind, "vcdiff");
         EXPECT_EQ(d.patch_path.filename(), "delta.vcdiff");
         EXPECT_EQ(d.output_size, 1000);
         EXPECT_EQ(d.patch_sha256, sha);
         EXPECT_EQ(d.package_id, "a");
       }},
      {"its condition fails", {{"a", derived, "", "1.0.0", kAnyTarget, 9, files}}, legacy_on("false"), {},
       [](const ModPlan& plan) { EXPECT_TRUE(plan.derived_discs.empty()); }},
      {"a built-in resolver's package gives no derived disc and no manifest patch",
       {{"a", derived + patch("legacy", 0x10, "00", "replace = \"01\""), "resolver = \"builtin:plan.ok\"\n", "1.0.0",
         kAnyTarget, 9, files}},
       legacy_on("true"), {},
       [](const ModPlan& plan) {
         // The condition of the derived disc holds here and the manifest has a patch at 0x10, so
         // both would appear if the resolver did not take the place of the manifest's
         // contributions.
         EXPECT_TRUE(plan.derived_discs.empty());
         ASSERT_EQ(plan.patches.size(), 1u);
         EXPECT_EQ(plan.patches[0].address, 0x40u) << "the resolver's write";
       }},
      {"a resolver failing silently", {{"a", kF, "resolver = \"builtin:plan.silent\"\n"}}, on_with({}),
       {"a: built-in resolver failed"}},
      {"a resolver with its own message", {{"a", kF, "resolver = \"builtin:plan.loud\"\n"}}, on_with({}),
       {"loud: no table for this disc"}},
      {"every silent failure is named, also after an earlier message",
       {{"a", kF, "resolver = \"builtin:plan.loud\"\n"}, {"b", kF, "resolver = \"builtin:plan.silent\"\n"}},
       [](ModPackageManager& m) {
         feature_on(m, "a", "f");
         feature_on(m, "b", "f");
       },
       {"loud: no table for this disc", "b: built-in resolver failed"}},
  });
  // Resolvers stay registered for the whole process, and a name can be taken only once, so they
  // are removed for later tests.
  builtin_resolvers_clear();
}

TEST(ModPlanContributions, BuiltinResolverRegistry) {
  // Starts from an empty registry so the count further down depends only on this test.
  builtin_resolvers_clear();
  auto fn = [](auto&&...) { return true; };
  EXPECT_TRUE(builtin_resolver_register("a.b", fn));
  EXPECT_FALSE(builtin_resolver_register("a.b", fn)) << "already registered";
  // Capitals are refused, as are a dot at either end and an empty name. The length limit lies
  // between the 96 characters accepted and the 97 refused.
  EXPECT_FALSE(mod_register_builtin_resolver("Bad", fn));
  EXPECT_FALSE(builtin_resolver_register(".ab", fn));
  EXPECT_FALSE(builtin_resolver_register("ab.", fn));
  EXPECT_FALSE(builtin_resolver_register("", fn));
  EXPECT_FALSE(builtin_resolver_register(std::string(97, 'a'), fn));
  EXPECT_TRUE(mod_register_builtin_resolver(std::string(96, 'a'), fn));
  // The name is acceptable, so the refusal comes from the empty function.
  EXPECT_FALSE(builtin_resolver_register("empty", ModBuiltinResolverFn{}));
  // Only "a.b" and the name of 96 characters got in. They were added through different functions,
  // so both functions fill the same registry.
  EXPECT_EQ(mod_builtin_resolvers().size(), 2u);
  builtin_resolvers_clear();
  EXPECT_TRUE(mod_builtin_resolvers().empty());
}

}  // namespace
