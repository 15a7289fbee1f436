// [[resource]], [[overlay]], [[plugin]] and [[derived_disc]].
#include "mods_fixture.h"

namespace cvtest {
namespace {

using namespace CorvalineV4;

// Covers three kinds of resource: plain files and folders, verified media identified by size and
// digest, and source inputs handed to a preparer. The helper supplies a valid feature, id and
// label, so a row can concentrate on the keys it adds.
TEST_F(ManifestTest, Resources) {
  // prepare is set because an input_only resource is refused without it; noprep below exists for
  // the row that shows this.
  const std::string base = head(9, "prepare = \"tool\"\n") + kFeature;
  const std::string noprep = head(9) + kFeature;
  // An empty b selects base. The keys land inside the [[resource]] table, and the closing newline
  // allows a second table to follow, as the duplicate id row needs.
  auto res = [&](const std::string& keys, const std::string& b = "") {
    return (b.empty() ? base : b) + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + keys + "\n";
  };
  // 536870912 bytes is 512 MiB, the largest size accepted; one byte more is refused, and so is 0.
  const std::string media = "size = 536870912\nsha256 = \"" + kSha + "\"";
  // A sha256 key is enough to make a resource verified media, so size becomes mandatory even
  // without a format. Checks run in a fixed order that the messages reveal: an empty label is
  // reported before an unsupported format. A default path is refused when it leaves the package,
  // is absolute or contains a NUL, and also on inputs, verified media and the image format. The
  // NUL row matters because code that treats the path as a C string would see just "a".
  run_rows({
      {"plain folder with default", res("format = \"folder\"\ndefault = \"assets/hd\"\nrequired = true\n"
                                        "description = 1\nfile_patterns = \"*.png\""),
       "", false,
       [](const ModPackage& p) {
         // description is given as an integer and falls back to empty text, while keys of the
         // right type in the same table are kept.
         const ModResource& r = p.resources.at(0);
         EXPECT_EQ(r.format, "folder");
         // The path is stored relative, as written, not joined to the package root the way overlay
         // and delta paths are.
         EXPECT_EQ(r.default_path, "assets/hd");
         EXPECT_TRUE(r.required);
         EXPECT_EQ(r.description, "") << "lenient";
         EXPECT_EQ(r.file_patterns, "*.png");
         // Size stays 0 for a resource that is not verified media; a verified one cannot have this
         // value.
         EXPECT_EQ(r.size, 0);
       }},
      {"legacy resource owned by legacy", head(9) + "[[resource]]\nid = \"r\"\nlabel = \"R\"\n", "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.resources.at(0).feature, "legacy"); }},
      {"psx-disc without size at 8", head(8) + kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n",
       "key \"size\" not found", true},
      {"psx-disc at 7", head(7) + kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\n",
       "verified media requires format_version 8"},
      {"sha256 alone makes verified media", res("sha256 = \"" + kSha + "\""), "key \"size\" not found", true},
      {"verified file of 512 MiB", res("format = \"file\"\n" + media), "", false,
       [](const ModPackage& p) {
         // 0x20000000 is the 536870912 from the manifest.
         EXPECT_EQ(p.resources.at(0).size, 0x20000000);
         EXPECT_EQ(p.resources.at(0).sha256, kSha);
       }},
      {"verified size 0", res("size = 0\nsha256 = \"" + kSha + "\""), "invalid verified media identity or format"},
      {"verified size 512 MiB + 1", res("size = 536870913\nsha256 = \"" + kSha + "\""), "invalid verified media identity or format"},
      {"verified size as float", res("size = 1.0\nsha256 = \"" + kSha + "\""), "toml::value::cast: ", true},
      {"verified upper-case digest", res("size = 1\nsha256 = \"" + std::string(64, 'A') + "\""),
       "invalid verified media identity or format"},
      {"verified short digest", res("size = 1\nsha256 = \"abc\""), "invalid verified media identity or format"},
      {"verified folder", res("format = \"folder\"\n" + media), "invalid verified media identity or format"},
      {"verified n64-rom", res("format = \"n64-rom\"\n" + media), ""},
      {"default leaving the package", res("default = \"../x\""), "resource default must be a safe package-relative file or folder"},
      {"default absolute", res("default = \"/etc\""), "resource default must be a safe package-relative file or folder"},
      {"default on input resource", res("input_only = true\ndefault = \"x\""),
       "resource default must be a safe package-relative file or folder"},
      {"default on verified media", res("default = \"x\"\n" + media), "resource default must be a safe package-relative file or folder"},
      {"default on shared source", res("input_only = true\nshared_source = \"s\"\ndefault = \"x\""),
       "resource default must be a safe package-relative file or folder"},
      {"default on image format", res("format = \"image\"\ndefault = \"x\""),
       "resource default must be a safe package-relative file or folder"},
      {"default with NUL", res("default = \"a\\u0000b\""), "resource default must be a safe package-relative file or folder"},
      {"hidden at 8", head(8) + kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n",
       "source bindings require format_version 9"},
      {"shared source not input", res("shared_source = \"s\""), "shared_source requires an input resource and valid id"},
      {"shared source bad id", res("input_only = true\nshared_source = \"S\""),
       "shared_source requires an input resource and valid id"},
      {"input without preparer", res("input_only = true", noprep), "source inputs require a trusted preparer"},
      {"input with shared source", res("input_only = true\nshared_source = \"disc-1\"\nhidden = true"), "", false,
       [](const ModPackage& p) {
         // shared_source is accepted here because input_only is set too; without that, or with an
         // upper-case id, it is refused.
         const ModResource& r = p.resources.at(0);
         EXPECT_TRUE(r.input_only);
         EXPECT_TRUE(r.hidden);
         EXPECT_EQ(r.shared_source, "disc-1");
       }},
      {"unknown feature", base + "[[resource]]\nfeature = \"g\"\nid = \"r\"\nlabel = \"R\"\n", "resource references unknown feature"},
      {"bad id", base + "[[resource]]\nfeature = \"f\"\nid = \"R\"\nlabel = \"R\"\n", "invalid or duplicate resource id"},
      {"duplicate id", res("") + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n", "invalid or duplicate resource id"},
      {"empty label", base + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\n", "resource label is empty"},
      {"format image after feature, id and label", base + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"image\"\n",
       "unsupported resource format"},
      {"format image behind empty label", base + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"\"\nformat = \"image\"\n",
       "resource label is empty"},
      {"format directory", res("format = \"directory\""), ""},
  });
}

// Supplies the header and the feature alone, so rows can leave out whatever comes after the key
// they test. Results can be joined to give a manifest several overlays.
std::string overlay(const std::string& keys) { return "[[overlay]]\nfeature = \"f\"\n" + keys + "\n"; }
// A complete set of valid keys without a final newline, so a row starts its addition with one.
// {SHA} has to be replaced by the digest of payload.bin before parsing: the row that puts kSha
// there ends in a checksum failure.
const std::string kOverlayKeys = "target = \"disc_raw\"\noffset = 16\nfile = \"payload.bin\"\nsha256 = \"{SHA}\"";

// Follows an overlay from its keys to its payload file. Several rows stop early on purpose: the
// one with offset -1 gives no file or digest, so it passes only if the offset is judged before
// those keys are read.
TEST_F(ManifestTest, DiscOverlays) {
  // kDiscTarget carries the disc digest that overlays demand from each target. The rows near the
  // end swap it out and expect a refusal.
  const std::string base = head(9, "", kDiscTarget) + kFeature + bool_option("b");
  // Digest spelling is checked before the payload is opened, which is why an upper-case digest on
  // a missing file reports the hash. The largest signed 64-bit offset, 9223372036854775807, is
  // accepted at this stage, while -1 is not. A single target without an exact digest, such as
  // "ABC" on the second one, refuses the manifest, but an empty overlay array asks nothing of the
  // targets.
  run_rows({
      {"overlay", base + overlay(kOverlayKeys + "\nexpected_sha256 = \"" + kSha + "\"\nwhen = {b = \"true\"}"), "", false,
       [](const ModPackage& p) {
         const ModDiscOverlay& o = p.overlays.at(0);
         EXPECT_EQ(o.target, kModTargetDiscRaw);
         EXPECT_EQ(o.offset, 16);
         // The path has been joined to the package root, so later code can open it without knowing
         // the manifest's folder.
         EXPECT_EQ(o.path, p.root / "payload.bin");
         // The size is taken from the file, as the manifest has no key for it.
         EXPECT_EQ(o.payload_size, kPayload.size());
         EXPECT_EQ(o.expected_sha256, kSha);
         // Zero is what an absent order gives.
         EXPECT_EQ(o.order, 0);
         EXPECT_EQ(o.conditions.at("b"), "true");
         // Tells an overlay with no when_feature table from one that has it; the other
         // when_feature fields mean something only when this is true.
         EXPECT_FALSE(o.has_when_feature);
       }},
      {"backslash separator", base + overlay("target = \"disc_user\"\noffset = 0\nfile = \"sub\\\\..\\\\payload.bin\"\nsha256 = \"{SHA}\""),
       "overlay file path is unsafe"},
      {"unknown feature", base + "[[overlay]]\nfeature = \"g\"\n", "overlay references unknown feature"},
      {"target main_exe", base + overlay("target = \"main_exe\""), "overlay target must be disc_raw or disc_user"},
      {"target disc", base + overlay("target = \"disc\""), "overlay target must be disc_raw or disc_user"},
      {"negative offset", base + overlay("target = \"disc_user\"\noffset = -1"), "overlay offset is negative"},
      {"unsafe file", base + overlay("target = \"disc_user\"\noffset = 0\nfile = \"../payload.bin\""), "overlay file path is unsafe"},
      {"NUL in file", base + overlay("target = \"disc_user\"\noffset = 0\nfile = \"payload.bin\\u0000.txt\"\nsha256 = \"{SHA}\""),
       "overlay file path is unsafe"},
      {"upper-case digest before the payload is read",
       base + overlay("target = \"disc_raw\"\noffset = 0\nfile = \"missing.bin\"\nsha256 = \"" + std::string(64, 'A') + "\""),
       "overlay hashes must be lowercase SHA-256"},
      {"bad expected digest", base + overlay(kOverlayKeys + "\nexpected_sha256 = \"abc\""), "overlay hashes must be lowercase SHA-256"},
      {"missing payload", base + overlay("target = \"disc_raw\"\noffset = 0\nfile = \"missing.bin\"\nsha256 = \"" + kSha + "\""),
       "cannot open ", true},
      {"empty payload", base + overlay("target = \"disc_raw\"\noffset = 0\nfile = \"empty.bin\"\nsha256 = \"" + kSha + "\""),
       "overlay payload is empty"},
      {"checksum", base + overlay("target = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\nsha256 = \"" + kSha + "\""),
       "overlay payload checksum failed"},
      {"offset near 2^63", base + overlay("target = \"disc_raw\"\noffset = 9223372036854775807\nfile = \"payload.bin\"\nsha256 = \"{SHA}\""),
       ""},
      {"order lenient", base + overlay(kOverlayKeys + "\norder = 1.5") + overlay(kOverlayKeys + "\norder = -4"), "", false,
       [](const ModPackage& p) {
         // 1.5 is not an integer and counts as absent. The overlays also stay in manifest order:
         // the one with -4 is still second, so parsing does not sort by order.
         EXPECT_EQ(p.overlays.at(0).order, 0);
         EXPECT_EQ(p.overlays.at(1).order, -4);
       }},
      {"condition", base + overlay(kOverlayKeys + "\nwhen_value = \"x\""), "overlay condition requires both when_option and when_value"},
      {"when_feature", base + overlay(kOverlayKeys + "\nwhen_feature = {package = \"other\", feature = \"g\", enabled = false}"),
       "", false,
       [](const ModPackage& p) {
         // All three keys are given, and enabled is false on purpose: the overlay then depends on
         // the other feature being off, which has to stay distinct from having no such condition.
         const ModDiscOverlay& o = p.overlays.at(0);
         EXPECT_TRUE(o.has_when_feature);
         EXPECT_EQ(o.when_feature_package, "other");
         EXPECT_EQ(o.when_feature_feature, "g");
         EXPECT_FALSE(o.when_feature_enabled);
       }},
      {"when_feature extra key", base + overlay(kOverlayKeys + "\nwhen_feature = {package = \"o\", feature = \"g\", enabled = true, x = 1}"),
       "overlay when_feature has unknown field: x"},
      {"when_feature bad id", base + overlay(kOverlayKeys + "\nwhen_feature = {package = \"O\", feature = \"g\", enabled = true}"),
       "overlay when_feature references an invalid id"},
      {"when_feature enabled as string", base + overlay(kOverlayKeys + "\nwhen_feature = {package = \"o\", feature = \"g\", enabled = \"yes\"}"),
       "toml::value::cast: ", true},
      {"target without disc digest", head(9) + kFeature + overlay(kOverlayKeys),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      {"second target without disc digest", head(9, "", kDiscTarget + "[[target]]\ngame_id = \"B\"\ndisc_sha256 = \"ABC\"\n") +
                                                kFeature + overlay(kOverlayKeys),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
      {"same package without the overlay", head(9) + kFeature, ""},
      {"empty overlay array", head(9) + kFeature + "overlay = []\n", ""},
  });
}

// Plugins belong to a feature and use format 9, while derived discs are tried on a version 1
// manifest without features. Both accept the same kind of conditions, so one row each is enough to
// show that theirs are checked.
TEST_F(ManifestTest, PluginsAndDerivedDiscs) {
  const std::string base = head(9) + kFeature + bool_option("b");
  // The id contains a dot, which is allowed, whereas the upper-case "P" in a later row is not.
  auto plugin = [&](const std::string& keys) { return base + "[[plugin]]\nfeature = \"f\"\nid = \"p.x\"\n" + keys + "\n"; };
  // No [[feature]] table is declared, so the option b and the derived disc that refers to it share
  // the legacy feature.
  const std::string legacy = head(1) + bool_option("b");
  // Well-formed digests that let the other rows get past the hash check; the two digest rows write
  // their own, one wrong at a time.
  const std::string digests = "patch_sha256 = \"" + kSha + "\"\noutput_sha256 = \"" + kSha + "\"\n";
  // The caller's keys come last, inside the same table, so a row can add a kind or a condition to
  // an otherwise valid entry.
  auto derived = [&](const std::string& keys) {
    return legacy + "[[derived_disc]]\npatch = \"delta.vcdiff\"\noutput_size = 1000\n" + digests + keys + "\n";
  };
  // A plugin id may appear twice, unlike a resource id, and the second entry gets order 1 from its
  // position. An unknown netplay text is refused, but a number counts as no role. The derived
  // disc's kind follows the same pattern: 7 falls back to vcdiff, "xdelta" is refused. A drive
  // prefix such as "C:" makes the patch path unsafe. A folder in place of the delta counts as
  // missing, and the message repeats the path as the manifest wrote it.
  run_rows({
      {"plugin input role", plugin("netplay = \"input\"\nwhen = {b = \"false\"}"), "", false,
       [](const ModPackage& p) {
         const ModPlugin& g = p.plugins.at(0);
         EXPECT_EQ(g.id, "p.x");
         // The one netplay text sets one of three flags, so the other two are checked to be off.
         EXPECT_TRUE(g.input);
         EXPECT_FALSE(g.local_view);
         EXPECT_FALSE(g.host_output);
         EXPECT_EQ(g.conditions.at("b"), "false");
       }},
      {"plugin without role, netplay lenient", plugin("netplay = 3"), "", false,
       [](const ModPackage& p) {
         const ModPlugin& g = p.plugins.at(0);
         // The three flags are tested together: with no usable role, none may be set.
         EXPECT_FALSE(g.input || g.local_view || g.host_output);
       }},
      {"plugin other role", plugin("netplay = \"spectator\""), R"(plugin netplay must be "local_view", "input" or "host_output")"},
      {"plugin same id twice", plugin("") + "[[plugin]]\nfeature = \"f\"\nid = \"p.x\"\n", "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.plugins.at(1).order, 1); }},
      {"plugin unknown feature", base + "[[plugin]]\nfeature = \"g\"\nid = \"p\"\n", "plugin references unknown feature"},
      {"plugin bad id", base + "[[plugin]]\nfeature = \"f\"\nid = \"P\"\n", "invalid plugin id"},
      {"plugin bad condition", plugin("when = {b = \"1\"}"), "plugin condition has invalid option value"},
      {"derived disc", derived("when_option = \"b\"\nwhen_value = \"true\""), "", false,
       [](const ModPackage& p) {
         // The row gives no kind, so the value checked next is the default.
         const ModDerivedDisc& d = p.derived_discs.at(0);
         EXPECT_EQ(d.kind, "vcdiff");
         EXPECT_EQ(d.path, p.root / "delta.vcdiff");
         EXPECT_EQ(d.output_size, 1000);
         // The condition comes from the when_option pair rather than a when table, and it is valid
         // because b is a boolean and "true" one of its two values.
         EXPECT_EQ(d.when_option, "b");
         EXPECT_EQ(d.when_value, "true");
       }},
      {"kind as integer is vcdiff", derived("kind = 7"), ""},
      {"kind xdelta", derived("kind = \"xdelta\""), "derived_disc kind must be vcdiff"},
      {"unsafe patch", legacy + "[[derived_disc]]\npatch = \"C:delta\"\noutput_size = 1\n" + digests,
       "derived_disc patch path is unsafe"},
      {"bad digest", legacy + "[[derived_disc]]\npatch = \"delta.vcdiff\"\noutput_size = 1\npatch_sha256 = \"x\"\n"
                                "output_sha256 = \"" + kSha + "\"\n",
       "derived_disc hashes must be lowercase SHA-256"},
      {"bad output digest", legacy + "[[derived_disc]]\npatch = \"delta.vcdiff\"\noutput_size = 1\npatch_sha256 = \"" + kSha +
                                       "\"\noutput_sha256 = \"" + std::string(64, 'F') + "\"\n",
       "derived_disc hashes must be lowercase SHA-256"},
      {"output size 0", legacy + "[[derived_disc]]\npatch = \"delta.vcdiff\"\noutput_size = 0\n" + digests,
       "derived_disc output_size must be positive"},
      {"condition", derived("when = {zz = \"1\"}"), "derived_disc references unknown option"},
      {"missing delta", legacy + "[[derived_disc]]\npatch = \"sub/none.vcdiff\"\noutput_size = 1\n" + digests,
       "derived_disc patch asset is missing: sub/none.vcdiff"},
      {"delta is a folder", legacy + "[[derived_disc]]\npatch = \"sub\"\noutput_size = 1\n" + digests,
       "derived_disc patch asset is missing: sub"},
      {"missing output_size", legacy + "[[derived_disc]]\npatch = \"delta.vcdiff\"\n" + digests, "key \"output_size\" not found", true},
  });
}

}  // namespace
}  // namespace cvtest
