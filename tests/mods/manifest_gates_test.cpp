// Every format gate at the version below it (refused with the message naming the version) and at it.
#include "mods_fixture.h"

namespace cvtest {
namespace {

// One manifest fragment and the version that first allows it. The same text is used on both sides
// of the gate, so the version number is the one thing that changes between refusal and acceptance.
struct Gate {
  const char* what;
  int version;  // first version that allows it
  // Goes ahead of the tables because TOML assigns a key to the last table opened before it;
  // prepare placed after [[resource]] would become a key of that resource.
  std::string top;
  std::string body;  // after the target; "{T}" picks the disc target
  // Expected just below the gate; at the gate the row must load without an error.
  std::string message;
};

// Turns each gate into two rows. A fragment has to be fully valid at its own version, or the
// second row fails for a reason unrelated to the gate.
TEST_F(ManifestTest, FormatGatesAtNMinusOneAndN) {
  // 0..255 is exactly what the u8 encoding can hold, so the replace_from rows pass once the
  // version allows them.
  const std::string opt = int_option("n", "min = 0\nmax = 255\ndefault = 0");
  // The bytes have to be a linked pair: any other guard would still be refused at version 3.
  const std::string lui = "expected = \"3412083c78560835\"\n";  // lui t0, 0x1234 ; ori t0, t0, 0x5678
  // Where a fragment uses two gated things, the message shows which is checked first: the last
  // entry has both prepare and an input resource, and at version 8 the answer is about media
  // preparation.
  const std::vector<Gate> gates = {
      {"replace_from", 2, "",
       kFeature + opt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                        "replace_from = {option = \"n\", encoding = \"u8\"}\n",
       "replace_from requires format_version 2"},
      {"constraint", 3, "",
       kFeature + int_option("a", "min = 0\nmax = 9\ndefault = 1") + int_option("b", "min = 0\nmax = 9\ndefault = 2") +
           "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
           "options = [\"a\", \"b\"]\n",
       "constraints require format_version 3"},
      {"mips encoding", 3, "",
       kFeature + int_option("n", "min = 0\nmax = 10\ndefault = 0") +
           "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\n" + lui +
           "replace_from = {option = \"n\", encoding = \"mips_lui_ori_u32\"}\n",
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"omit_when_default", 3, "",
       kFeature + opt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                        "replace_from = {option = \"n\", encoding = \"u8\", omit_when_default = true}\n",
       "typed MIPS encodings and omit_when_default require format_version 3"},
      {"sparse fields", 4, "",
       kFeature + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                  "fields = [{replace = \"01\"}]\n",
       "sparse patch fields require format_version 4"},
      {"when_integer", 4, "",
       kFeature + opt + "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"
                        "replace = \"01\"\nwhen_integer = {option = \"n\", op = \"eq\", value = 1}\n",
       "when_integer requires format_version 4"},
      {"requires_feature constraint", 4, "",
       kFeature + "[[feature]]\nid = \"g\"\nname = \"G\"\n[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n"
                  "requires_feature = \"g\"\n",
       "requires_feature constraints require format_version 4"},
      {"overlay when_feature", 4, "",
       "{T}" + kFeature + "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0\nfile = \"payload.bin\"\n"
                          "sha256 = \"{SHA}\"\nwhen_feature = {package = \"p\", feature = \"q\", enabled = true}\n",
       "overlay when_feature requires format_version 4"},
      {"resource", 5, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n",
       "resources require format_version 5"},
      {"plugin", 5, "", kFeature + "[[plugin]]\nfeature = \"f\"\nid = \"p\"\n", "plugins require format_version 5"},
      {"feature channel", 6, "", "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"stable\"\n",
       "per-feature channel requires format_version 6"},
      {"requirement", 7, "",
       kFeature + "[[requirement]]\nfeature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n",
       "requirements require format_version 7"},
      {"verified media", 8, "",
       kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nformat = \"psx-disc\"\nsize = 10\n"
                  "sha256 = \"" + kSha + "\"\n",
       "verified media requires format_version 8"},
      {"source binding hidden", 9, "", kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nhidden = true\n",
       "source bindings require format_version 9"},
      {"source binding input", 9, "prepare = \"tool\"\n",
       kFeature + "[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\ninput_only = true\nshared_source = \"s\"\n",
       "media preparation requires format_version 9 and a valid provider id"},
  };
  std::vector<Row> rows;
  for (const Gate& g : gates) {
    // The lowest gate is 2, so the smallest version tried is 1.
    for (int v : {g.version - 1, g.version}) {
      // A copy, because the marker is cut out below and the second version needs to find it again.
      std::string body = g.body;
      std::string target;
      // rfind with position 0 tests the start of the text alone. The marked fragment holds a disc
      // overlay, which is refused unless the targets carry an exact disc digest.
      if (body.rfind("{T}", 0) == 0) {
        body.erase(0, 3);
        target = kDiscTarget;
      }
      // For a gate at 3, version 2 expects the message and version 3 an empty string, meaning
      // success.
      rows.push_back({g.what, head(v, g.top, target) + body, v < g.version ? g.message : ""});
    }
  }
  run_rows(rows);
}

}  // namespace
}  // namespace cvtest
