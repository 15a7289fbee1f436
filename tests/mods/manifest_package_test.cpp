// The package keys of a manifest: format gate, ids, versions, links, resolver, channel, preparer, targets,
// dependencies, conflicts; the order in which failures are reported; legacy and feature-style packages.
#include "mods_fixture.h"

namespace cvtest {
namespace {

using namespace CorvalineV4;

// Builds a manifest whose four identity keys are spelled by the caller, so a row can break one and
// keep the others valid. fv goes in without quotes, which lets a row pass 1.0 as a float or a
// string with its own quotes. The other three land inside TOML quotes, so backslashes in them are
// TOML escapes: "1.0.0-a\\tb" in C++ reaches the parser as \t and is decoded to a real tab before
// the version check sees it.
std::string top(const std::string& fv, const std::string& id, const std::string& version, const std::string& name,
                const std::string& rest = "") {
  // rest has to stand before the [[target]] header. In TOML a bare key after a table header
  // belongs to that table, so a resolver or source_url placed later would become a target key and
  // the check under test would not run. rest must also end with its own newline, or the header
  // would join its last line.
  return "format_version = " + fv + "\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + name +
         "\"\n" + rest + "[[target]]\ngame_id = \"G\"\n";
}

// Rows mostly vary one key of an otherwise valid manifest, so the expected message can come from
// that key alone. An empty message means the manifest must be accepted, and the optional callback
// then inspects the parsed package. A true after the message goes with partial texts, such as
// "toml::" for errors raised by the TOML library.
TEST_F(ManifestTest, PackageKeys) {
  // The two lengths sit on either side of the id limit: 96 characters pass and 97 fail.
  // Parentheses matter here, because braces would pick the initializer-list constructor and give a
  // two-character string.
  const std::string id96(96, 'a'), id97(97, 'a');
  // Formats 1 to 9 are the accepted range. 4294967297 is 2^32 + 1 and would become 1 if cut to 32
  // bits, so the range has to be checked on the wide value before narrowing. Slashes, backslashes
  // and control characters in a prerelease are refused, which keeps a version from acting as a
  // path. A prepare of the wrong type counts as absent and passes even at format 1, while an
  // author of the wrong type is an error.
  run_rows({
      {"minimal legacy package", head(1), "",
       false,
       [](const ModPackage& p) {
         EXPECT_EQ(p.format_version, 1u);
         EXPECT_EQ(p.id, "pkg.one");
         // The resolver, save mode and channel checked here are defaults. Other rows add these
         // same keys through head and are accepted, which TOML would refuse as duplicates if head
         // already wrote them.
         EXPECT_EQ(p.resolver, "declarative");
         EXPECT_EQ(p.save_compatibility, "shared");
         EXPECT_EQ(p.channel, kModChannelStable);
         EXPECT_EQ(p.installed, 1u);
         EXPECT_FALSE(p.has_shipped_version);
         // ASSERT leaves the callback when the size is wrong, so the index that follows cannot
         // read past the end of the vector.
         ASSERT_EQ(p.targets.size(), 1u);
         EXPECT_EQ(p.targets[0].disc_sha256, "");
       }},
      {"format 0", top("0", "a", "1.0.0", "n"), "unsupported format_version"},
      {"format 10", top("10", "a", "1.0.0", "n"), "unsupported format_version"},
      {"format -1", top("-1", "a", "1.0.0", "n"), "unsupported format_version"},
      {"format 2^32+1 does not wrap to 1", top("4294967297", "a", "1.0.0", "n"), "unsupported format_version"},
      {"format 9", top("9", "a", "1.0.0", "n"), ""},
      {"format as float", top("1.0", "a", "1.0.0", "n"), "toml::value::cast: ", true},
      {"format as string", top("\"1\"", "a", "1.0.0", "n"), "toml::value::cast: ", true},
      {"id with dot", top("1", "my.mod", "1.0.0", "n"), ""},
      {"id of 96", top("1", id96, "1.0.0", "n"), ""},
      {"id of 97", top("1", id97, "1.0.0", "n"), "invalid package id"},
      {"id upper case", top("1", "My", "1.0.0", "n"), "invalid package id"},
      {"id leading dot", top("1", ".a", "1.0.0", "n"), "invalid package id"},
      {"id trailing dot", top("1", "a.", "1.0.0", "n"), "invalid package id"},
      {"id empty", top("1", "", "1.0.0", "n"), "invalid package id"},
      {"id with byte 0xC3", top("1", "caf\xC3\xA9", "1.0.0", "n"), "invalid package id"},
      {"version of two parts", top("1", "a", "1.2", "n"), "invalid semantic version"},
      {"version rc1", top("1", "a", "1.2.3-rc1", "n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.version, "1.2.3-rc1"); }},
      {"version prerelease leaving the folder", top("1", "a", "1.0.0-a/../../../../x", "n"),
       "invalid semantic version"},
      {"version prerelease with backslash", top("1", "a", "1.0.0-a\\\\b", "n"), "invalid semantic version"},
      {"version prerelease with tab", top("1", "a", "1.0.0-a\\tb", "n"), "invalid semantic version"},
      {"version prerelease with DEL", top("1", "a", "1.0.0-a\\u007Fb", "n"), "invalid semantic version"},
      {"empty name", top("1", "a", "1.0.0", ""), "package name is empty"},
      {"missing id", "format_version = 1\nversion = \"1.0.0\"\nname = \"n\"\n", "key \"id\" not found", true},
      {"missing format_version", "id = \"a\"\n", "key \"format_version\" not found", true},
      {"author as integer", head(1, "author = 5\n"), "toml::value::as_string(): ", true},
      {"description as array", head(1, "description = [1]\n"), "toml::value::as_string(): ", true},
      {"source_url https without name", head(1, "source_url = \"https://x.org\"\n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.source_name, "Project page"); }},
      {"source_url with name", head(1, "source_name = \"Home\"\nsource_url = \"http://x.org\"\n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.source_name, "Home"); }},
      {"source_url ftp", head(1, "source_url = \"ftp://x.org\"\n"), "source URL must use http or https"},
      {"source_url empty", head(1, "source_name = \"S\"\nsource_url = \"\"\n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.source_name, "S"); }},
      {"author links", head(1, "author_link = [{name = \"a\", url = \"https://a\"}, {name = \"b\", url = \"http://b\"}]\n"),
       "", false,
       [](const ModPackage& p) {
         // One link uses https and the other http, so a size of two shows that both schemes are
         // accepted.
         ASSERT_EQ(p.author_links.size(), 2u);
         // Checking the second entry also proves that links keep the order of the manifest.
         EXPECT_EQ(p.author_links[1].name, "b");
         EXPECT_EQ(p.author_links[1].url, "http://b");
       }},
      {"duplicate author link", head(1, "author_link = [{name = \"a\", url = \"https://a\"}, {name = \"a\", url = \"https://b\"}]\n"),
       "empty or duplicate author link name"},
      {"empty author link name", head(1, "author_link = [{name = \"\", url = \"https://a\"}]\n"),
       "empty or duplicate author link name"},
      {"author link scheme in capitals", head(1, "author_link = [{name = \"a\", url = \"HTTPS://a\"}]\n"),
       "author link URL must use http or https"},
      {"author link without url", head(1, "author_link = [{name = \"a\"}]\n"), "key \"url\" not found", true},
      {"author link not a table", head(1, "author_link = [1]\n"), "toml::value::as_table(): ", true},
      {"resolver builtin:", head(1, "resolver = \"builtin:\"\n"), ""},
      {"resolver builtin:name", head(1, "resolver = \"builtin:x\"\n"), ""},
      {"resolver Declarative", head(1, "resolver = \"Declarative\"\n"), "resolver must be declarative or builtin:<id>"},
      {"save isolated", head(1, "save_compatibility = \"isolated\"\n"), ""},
      {"save other", head(1, "save_compatibility = \"private\"\n"), "save_compatibility must be shared or isolated"},
      {"channel developer", head(1, "channel = \"developer\"\n"), "", false,
       [](const ModPackage& p) {
         EXPECT_EQ(p.channel, kModChannelDeveloper);
         // With no [[feature]] in the manifest, the implicit feature takes over the channel of the
         // package, so both must agree.
         EXPECT_EQ(p.features[0].channel, kModChannelDeveloper);
       }},
      {"channel Stable", head(1, "channel = \"Stable\"\n"), "channel must be stable, experimental or developer"},
      {"prepare as integer is absent", head(1, "prepare = 5\n"), ""},
      {"prepare at 9", head(9, "prepare = \"tool\"\n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.prepare, "tool"); }},
      {"prepare at 8", head(8, "prepare = \"tool\"\n"),
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare bad id", head(9, "prepare = \"Tool\"\n"),
       "media preparation requires format_version 9 and a valid provider id"},
      {"no target", top("1", "a", "1.0.0", "n").substr(0, top("1", "a", "1.0.0", "n").find("[[target]]")),
       "package has no [[target]] entries"},
      {"empty target array", head(1, "target = []\n", "\n"), "package has no [[target]] entries"},
      {"empty game_id", head(1, "", "[[target]]\ngame_id = \"\"\n"), "target game_id is empty"},
      {"target digests kept as written", head(1, "", "[[target]]\ngame_id = \"G\"\nexe_sha256 = \"ABC\"\n"), "",
       false, [](const ModPackage& p) { EXPECT_EQ(p.targets[0].exe_sha256, "ABC"); }},
      {"dependency without version", head(1) + "[[dependency]]\nid = \"other\"\n", "", false,
       [](const ModPackage& p) {
         ASSERT_EQ(p.dependencies.size(), 1u);
         // A dependency without a version is stored as "*" and not as an empty string, so code
         // that reads the record meets a wildcard.
         EXPECT_EQ(p.dependencies[0].version, "*");
       }},
      {"dependency bad id", head(1) + "[[dependency]]\nid = \"Other\"\n", "invalid dependency id"},
      {"conflicts", head(1, "conflicts = [\"x\", \"y.z\"]\n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.conflicts, (std::vector<std::string>{"x", "y.z"})); }},
      {"conflict bad id", head(1, "conflicts = [\"x\", \"Y\"]\n"), "invalid conflict id"},
      {"conflict not a string", head(1, "conflicts = [1]\n"), "toml::value::as_string(): ", true},
      {"syntax error", "format_version = \n", "toml::", true, nullptr, false},
  });
}

// When several things are wrong, the first failing step speaks.
TEST_F(ManifestTest, FirstFailureOrder) {
  // The link name is empty while the URL is valid, so the name check is the one that fails. The
  // link is read before any of the identity keys are judged.
  const std::string bad_link = "author_link = [{name = \"\", url = \"https://a\"}]\n";
  // Each row holds at least two faults and expects the message of the earlier step. The first rows
  // repair one fault at a time: with the link gone the format speaks, with format 1 the id, then
  // the version, then the name. Links, source URL and channel are judged while reading, which is
  // why they win over format 0. Moving a check in the reader changes which message users see and
  // breaks a row here.
  run_rows({
      {"bad link before format", top("0", "Bad", "x", "", bad_link), "empty or duplicate author link name"},
      {"format before id", top("0", "Bad", "x", ""), "unsupported format_version"},
      {"id before version", top("1", "Bad", "x", ""), "invalid package id"},
      {"version before name", top("1", "a", "x", ""), "invalid semantic version"},
      {"name before resolver", top("1", "a", "1.0.0", "", "resolver = \"x\"\n"), "package name is empty"},
      {"resolver before save", top("1", "a", "1.0.0", "n", "resolver = \"x\"\nsave_compatibility = \"x\"\n"),
       "resolver must be declarative or builtin:<id>"},
      {"source url while reading, before format", top("0", "a", "1.0.0", "n", "source_url = \"x\"\n"),
       "source URL must use http or https"},
      {"channel while reading, before format", top("0", "a", "1.0.0", "n", "channel = \"x\"\n"),
       "channel must be stable, experimental or developer"},
      {"targets before dependencies", head(1, "", "[[target]]\ngame_id = \"\"\n") + "[[dependency]]\nid = \"X\"\n",
       "target game_id is empty"},
      {"options before patches", head(1) + "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"x\"\n" +
                                     "[[patch]]\ntarget = \"x\"\n",
       "unknown option type"},
  });
}

TEST_F(ManifestTest, MessagesBeginWithTheManifestPath) {
  // Format 0 is used because it gives one fixed message, which lets the whole string be compared,
  // prefix included.
  const fs::path p = package("pkg", head(0));
  ModPackage pkg;
  std::string error;
  EXPECT_FALSE(ModPackageManager::read_manifest(p, pkg, &error));
  EXPECT_EQ(error, p.string() + ": unsupported format_version");
  // Leaving out the error argument must still give false, so the reader has to test the pointer
  // before it writes a message.
  EXPECT_FALSE(ModPackageManager::read_manifest(p, pkg));  // no error text wanted
  // This path is not created. The path shows up twice in the expected text, once as the common
  // prefix and once inside the open failure itself.
  const fs::path missing = dir_ / "nothing" / "manifest.toml";
  EXPECT_FALSE(ModPackageManager::read_manifest(missing, pkg, &error));
  EXPECT_EQ(error, missing.string() + ": cannot open " + missing.string());
  // Only the result is checked, not the text: some platforms let a stream open a folder and fail
  // at the first read, others fail on opening.
  EXPECT_FALSE(ModPackageManager::read_manifest(dir_, pkg, &error)) << "a folder is no manifest";
}

// The reader fills a record owned by the caller, which may hold an earlier package. Leftover
// values must not mix with the new manifest.
TEST_F(ManifestTest, RootIsTheManifestFolderAndRecordsReset) {
  ModPackage pkg;
  pkg.id = "stale";
  // Three empty patches would survive if the reader only appended to the vectors, and the final
  // check would then fail.
  pkg.patches.resize(3);
  // The nested folder tells the direct parent of the manifest apart from the folders above it.
  const fs::path p = package("sub/dir", head(1));
  ASSERT_TRUE(ModPackageManager::read_manifest(p, pkg));
  EXPECT_EQ(pkg.root, p.parent_path());
  EXPECT_EQ(pkg.id, "pkg.one");
  EXPECT_TRUE(pkg.patches.empty());
}

// A package without a feature key is legacy: one implicit feature is made for it and owns its
// records. An empty feature array is an error and not legacy, so it is the presence of the key
// that decides. Requirements, overlays and plugins need explicit features, while derived_disc is
// refused as soon as features are declared.
TEST_F(ManifestTest, LegacyAndFeatureStyle) {
  run_rows({
      {"legacy gets one implicit feature", head(1, "author = \"Au\"\ndescription = \"De\"\nchannel = \"experimental\"\n"),
       "", false,
       [](const ModPackage& p) {
         ASSERT_EQ(p.features.size(), 1u);
         const ModFeature& f = p.features[0];
         EXPECT_EQ(f.id, "legacy");
         EXPECT_EQ(f.name, "Package");
         // Author and description come from the package keys, since a legacy manifest has no
         // feature table to hold them.
         EXPECT_EQ(f.author, "Au");
         EXPECT_EQ(f.description, "De");
         EXPECT_EQ(f.group, "General");
         EXPECT_EQ(f.channel, kModChannelExperimental);
         EXPECT_TRUE(f.legacy);
         // The implicit feature starts disabled, so reading a legacy package does not switch it on
         // by default.
         EXPECT_FALSE(f.default_enabled);
       }},
      {"legacy options ignore their feature key",
       head(1) + int_option("a", "min = 0\nmax = 1\ndefault = 0", "x") + int_option("b", "min = 0\nmax = 1\ndefault = 0", "y"),
       "", false,
       [](const ModPackage& p) {
         // The two options name features x and y, which are declared nowhere. In a legacy package
         // the key is ignored and both options go to the implicit feature, whereas a feature-style
         // package must have the key.
         ASSERT_EQ(p.options.size(), 2u);
         EXPECT_EQ(p.options[0].feature, "legacy");
         EXPECT_EQ(p.options[1].feature, "legacy");
       }},
      {"feature-style option without feature", head(1) + kFeature + "[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n",
       "key \"feature\" not found", true},
      {"empty feature array", head(1, "feature = []\n"), "package has no [[feature]] entries"},
      {"requirement in legacy", head(9) + "[[requirement]]\n", "requirements require explicit [[feature]] ownership"},
      {"overlay in legacy", head(9) + "[[overlay]]\n", "disc overlays require explicit [[feature]] ownership"},
      {"plugin in legacy at 1", head(1) + "[[plugin]]\n", "plugins require explicit [[feature]] ownership"},
      {"derived disc in feature-style", head(1) + kFeature + "[[derived_disc]]\n",
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"legacy patch owned by legacy", head(1) + "[[patch]]\nfeature = \"zzz\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n",
       "", false, [](const ModPackage& p) { EXPECT_EQ(p.patches.at(0).feature, "legacy"); }},
  });
}

}  // namespace
}  // namespace cvtest
