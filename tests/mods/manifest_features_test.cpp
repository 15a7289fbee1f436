// [[feature]], [[option]], conditions, [[constraint]] and [[requirement]].
#include "mods_fixture.h"

namespace cvtest {
namespace {

using namespace CorvalineV4;

// Builds a choice option that declares the values x and y. The default is pasted in unchecked,
// which lets a row ask for "z" and reach the parser's own test that a default is among the
// declared values. Values and labels differ in case, so a check on a label cannot pass by reading
// the value.
std::string choice_option(const std::string& default_text) {
  return "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"" + default_text +
         "\"\nchoice = [{value = \"x\", label = \"X\"}, {value = \"y\", label = \"Y\"}]\n";
}

// Each row is a complete manifest with the message it must give, an empty message meaning it must
// parse. Accepted rows may add a lambda that inspects the resulting package. Rules that hold from
// the first format are tried at version 1, the channel key on both sides of its version 6 gate,
// and the options at version 9.
TEST_F(ManifestTest, FeaturesAndOptions) {
  // Declares feature f, which the option fragments below attach to. An option that names g is
  // therefore refused, unless the row declares g as well.
  const std::string f9 = head(9) + kFeature;
  // An integer default must lie within min and max and a whole number of steps above min: with
  // 0..10 step 3, 9 passes and 10 leaves a remainder of 1. In the 64-bit rows the distance from
  // min is 2^64 - 2 for the accepted default, exactly two steps of 2^63 - 1, and one more for the
  // refused one. Neither distance fits a signed 64-bit integer, so the grid test must not subtract
  // in that type.
  run_rows({
      {"feature keys", head(6) + "[[feature]]\nid = \"f\"\nname = \"F\"\nauthor = \"A\"\ndescription = \"D\"\ngroup = \"G\"\n"
                                 "default_enabled = true\nhidden = \"yes\"\nchannel = \"developer\"\n",
       "", false,
       [](const ModPackage& p) {
         // at(0) throws when the parser produced no feature, where an index would read past the
         // end of the list.
         const ModFeature& f = p.features.at(0);
         EXPECT_EQ(f.group, "G");
         EXPECT_TRUE(f.default_enabled);
         EXPECT_FALSE(f.hidden) << "lenient: a string is the default";
         EXPECT_EQ(f.channel, kModChannelDeveloper);
         // A declared feature is not the legacy one. Entries of a manifest without a [[feature]]
         // table belong to a feature named "legacy" instead, as a constraint row further down
         // shows.
         EXPECT_FALSE(f.legacy);
       }},
      {"feature channel bad name", head(6) + "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"beta\"\n",
       "channel must be stable, experimental or developer"},
      {"feature channel at 5 even when valid", head(5) + "[[feature]]\nid = \"f\"\nname = \"F\"\nchannel = \"developer\"\n",
       "per-feature channel requires format_version 6"},
      {"feature bad id", head(1) + "[[feature]]\nid = \"F\"\nname = \"F\"\n", "invalid or duplicate feature id"},
      {"feature duplicate id", head(1) + kFeature + kFeature, "invalid or duplicate feature id"},
      {"feature empty name", head(1) + "[[feature]]\nid = \"f\"\nname = \"\"\n", "feature name is empty"},
      {"feature without name", head(1) + "[[feature]]\nid = \"f\"\n", "key \"name\" not found", true},
      {"feature not a table", head(1, "feature = [1]\n"), "toml::value::as_table(): ", true},
      {"option unknown feature", f9 + bool_option("b", "g"), "option references unknown feature"},
      {"option bad id", f9 + bool_option("B"), "invalid or duplicate option id"},
      {"option duplicate id", f9 + bool_option("b") + bool_option("b"), "invalid or duplicate option id"},
      {"same option id in two features", f9 + "[[feature]]\nid = \"g\"\nname = \"G\"\n" + bool_option("b") + bool_option("b", "g"), ""},
      {"option missing type", f9 + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n", "key \"type\" not found", true},
      {"option unknown type", f9 + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ntype = \"float\"\n", "unknown option type"},
      {"integer 0..10 step 3 default 9", f9 + int_option("n", "min = 0\nmax = 10\nstep = 3\ndefault = 9"), "", false,
       [](const ModPackage& p) {
         // The row leaves out group, so the value checked below is the fallback.
         const ModOption& o = p.options.at(0);
         EXPECT_EQ(o.type, kModOptionInteger);
         // Defaults are stored as text whatever the option type, so the TOML integer 9 becomes
         // "9", while step stays a number.
         EXPECT_EQ(o.default_value, "9");
         EXPECT_EQ(o.step, 3);
         EXPECT_EQ(o.group, "General");
       }},
      {"integer default 10 off grid", f9 + int_option("n", "min = 0\nmax = 10\nstep = 3\ndefault = 10"), "invalid integer bounds/default"},
      {"integer step 0", f9 + int_option("n", "min = 0\nmax = 10\nstep = 0\ndefault = 0"), "invalid integer bounds/default"},
      {"integer step as string counts 1", f9 + int_option("n", "min = 0\nmax = 10\nstep = \"3\"\ndefault = 7"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.options.at(0).step, 1); }},
      {"integer max below min", f9 + int_option("n", "min = 5\nmax = 4\ndefault = 5"), "invalid integer bounds/default"},
      {"integer default below min", f9 + int_option("n", "min = 5\nmax = 9\ndefault = 4"), "invalid integer bounds/default"},
      {"integer full 64-bit range", f9 + int_option("n", "min = -9223372036854775808\nmax = 9223372036854775807\n"
                                                          "step = 9223372036854775807\ndefault = 9223372036854775806"),
       "", false, [](const ModPackage& p) { EXPECT_EQ(p.options.at(0).default_value, "9223372036854775806"); }},
      {"integer full range off grid", f9 + int_option("n", "min = -9223372036854775808\nmax = 9223372036854775807\n"
                                                            "step = 9223372036854775807\ndefault = 9223372036854775807"),
       "invalid integer bounds/default"},
      {"integer default as float", f9 + int_option("n", "min = 0\nmax = 10\ndefault = 1.0"), "toml::value::cast: ", true},
      {"integer without max", f9 + int_option("n", "min = 0\ndefault = 1"), "key \"max\" not found", true},
      {"choice", f9 + choice_option("y"), "", false,
       [](const ModPackage& p) {
         // Declared choices keep their manifest order, so index 1 is y with label Y.
         const ModOption& o = p.options.at(0);
         EXPECT_EQ(o.type, kModOptionChoice);
         // ASSERT, not EXPECT, because the next line indexes the second choice. Inside this lambda
         // a failure leaves the lambda alone, and the later rows still depend on run_rows.
         ASSERT_EQ(o.choices.size(), 2u);
         EXPECT_EQ(o.choices[1].label, "Y");
         // A choice option has no bounds of its own; min 0 and step 1 are the values it must be
         // left with.
         EXPECT_EQ(o.min, 0);
         EXPECT_EQ(o.step, 1);
       }},
      {"choice default undeclared", f9 + choice_option("z"), "choice default is not declared"},
      {"choice without array", f9 + "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"C\"\ntype = \"choice\"\ndefault = \"x\"\n",
       "key \"choice\" not found", true},
      {"boolean default TOML true counts absent", f9 + bool_option("b") + "default = true\n", "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.options.at(0).default_value, "false"); }},
      {"boolean default text true", f9 + bool_option("b") + "default = \"true\"\n", "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.options.at(0).default_value, "true"); }},
      {"boolean default other", f9 + bool_option("b") + "default = \"yes\"\n", "boolean default must be true or false"},
      {"disabled_by itself", f9 + bool_option("b") + "disabled_by = \"b\"\n", "option disabled_by references itself"},
      {"disabled_by integer", f9 + int_option("n", "min = 0\nmax = 1\ndefault = 0") + bool_option("b") + "disabled_by = \"n\"\n",
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by missing", f9 + bool_option("b") + "disabled_by = \"zz\"\n",
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by boolean", f9 + bool_option("a") + bool_option("b") + "disabled_by = \"a\"\n", ""},
  });
}

// Conditions on option values, exercised through patches (the rules are the same for every entry kind).
TEST_F(ManifestTest, Conditions) {
  // The text ends inside the [[patch]] table, so keys that a row appends become keys of that
  // patch. Option n accepts multiples of 5 from 0 to 100, which makes "100" valid and "7" off the
  // grid.
  const std::string base = head(9) + kFeature + bool_option("b") + int_option("n", "min = 0\nmax = 100\nstep = 5\ndefault = 0") +
                           "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n";
  // Condition values are text and must match the option's own spelling: "+5" and "05" are refused
  // although both mean 5, and so is "True" for a boolean. The when_option pair and the when table
  // are merged into one set of conditions. Naming b twice with the same value is accepted, while
  // two different values for b are a conflict.
  run_rows({
      {"when_option and when_value", base + "when_option = \"b\"\nwhen_value = \"true\"\n", "", false,
       [](const ModPackage& p) {
         // The pair is kept in its own two fields exactly as written.
         EXPECT_EQ(p.patches.at(0).when_option, "b");
         EXPECT_EQ(p.patches.at(0).when_value, "true");
       }},
      {"when_option alone", base + "when_option = \"b\"\n", "patch condition requires both when_option and when_value"},
      {"when_value alone", base + "when_value = \"true\"\n", "patch condition requires both when_option and when_value"},
      {"when table, first in key order is copied", base + "when = {n = \"5\", b = \"false\"}\n", "", false,
       [](const ModPackage& p) {
         // n is written first, yet b is the one copied to when_option, because the table is walked
         // in key order. Code that reads just when_option sees one of the two conditions; the full
         // set is in conditions.
         EXPECT_EQ(p.patches.at(0).conditions.size(), 2u);
         EXPECT_EQ(p.patches.at(0).when_option, "b");
       }},
      {"same option and value twice", base + "when_option = \"b\"\nwhen_value = \"true\"\nwhen = {b = \"true\"}\n", ""},
      {"conflicting value", base + "when_option = \"b\"\nwhen_value = \"true\"\nwhen = {b = \"false\"}\n",
       "patch has conflicting conditions for b"},
      {"when value not a string", base + "when = {n = 5}\n", "toml::value::as_string(): ", true},
      {"when not a table", base + "when = 5\n", "toml::value::as_table(): ", true},
      {"unknown option", base + "when = {zz = \"1\"}\n", "patch references unknown option"},
      {"integer value 100 valid", base + "when = {n = \"100\"}\n", ""},
      {"integer value 7 off grid", base + "when = {n = \"7\"}\n", "patch condition has invalid option value"},
      {"integer value +5", base + "when = {n = \"+5\"}\n", "patch condition has invalid option value"},
      {"integer value 05", base + "when = {n = \"05\"}\n", "patch condition has invalid option value"},
      {"boolean value True", base + "when = {b = \"True\"}\n", "patch condition has invalid option value"},
  });
}

// The package has two features so that ownership can be tested. f owns the integers a (default 4),
// b and c (default 2 each) and the boolean t, while g owns the boolean gb. The constraint rows
// play these defaults against each other, and the requirement rows point at another package.
TEST_F(ManifestTest, ConstraintsAndRequirements) {
  const std::string opts = kFeature + "[[feature]]\nid = \"g\"\nname = \"G\"\n" +
                           int_option("a", "min = 0\nmax = 9\ndefault = 4") + int_option("b", "min = 0\nmax = 9\ndefault = 2") +
                           int_option("c", "min = 0\nmax = 9\ndefault = 2") + bool_option("t") +
                           bool_option("gb", "g");
  const std::string base = head(9) + opts;
  // The list goes between the brackets as it stands, so callers bring their own quotes. That is
  // what lets one row pass the bare integers 1, 2 and reach the string check.
  auto ordered = [&](const std::string& direction, const std::string& list) {
    return base + "[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"" + direction +
           "\"\noptions = [" + list + "]\n";
  };
  // Fixes the owner f and the kind, and leaves the required feature, option and value to the row.
  auto requires_feature = [&](const std::string& rest) {
    return base + "[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\n" + rest;
  };
  // Adds nothing but the table header, unlike the two helpers above, so a row can get the feature
  // name wrong or misspell a key.
  auto requirement = [&](const std::string& rest) { return base + "[[requirement]]\n" + rest; };
  // The smallest set of keys that makes a valid requirement. Rows that test version or conditions
  // append to it, so a refusal there comes from the appended key.
  const std::string req = "feature = \"f\"\npackage = \"other\"\nrequires_feature = \"x\"\n";
  // Ordering is checked on the defaults at load time: 4 then 2 passes as nonincreasing and is
  // refused as nondecreasing, and 2 then 2 passes both ways. The refusal quotes the option labels,
  // not the ids. requires_option is looked up in the required feature, so t, which belongs to f,
  // is unknown when g is required. The misspelled requirement also names a feature that does not
  // exist, yet the answer is the unknown field, so keys are checked before references.
  run_rows({
      {"defaults 4, 2 nondecreasing", ordered("nondecreasing", "\"a\", \"b\""),
       "constraint defaults are invalid: Label a must be less than or equal to Label b"},
      {"defaults 4, 2 nonincreasing", ordered("nonincreasing", "\"a\", \"b\""), "", false,
       [](const ModPackage& p) {
         const ModConstraint& c = p.constraints.at(0);
         EXPECT_EQ(c.kind, kModConstraintOrderedInteger);
         // 1 is the stored form of nonincreasing.
         EXPECT_EQ(c.direction, 1u);
         // The order of the list is part of the rule, since it says which option is compared with
         // which; sorting it could reverse the meaning.
         EXPECT_EQ(c.options, (std::vector<std::string>{"a", "b"}));
       }},
      {"equal defaults nondecreasing", ordered("nondecreasing", "\"b\", \"c\""), ""},
      {"equal defaults nonincreasing", ordered("nonincreasing", "\"b\", \"c\""), ""},
      {"direction other", ordered("up", "\"a\", \"b\""), "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"one option", ordered("nonincreasing", "\"a\""), "ordered_integer requires at least two options"},
      {"boolean option", ordered("nonincreasing", "\"a\", \"t\""), "ordered_integer must reference same-feature integer options"},
      {"duplicate option", ordered("nonincreasing", "\"a\", \"a\""), "ordered_integer contains a duplicate option"},
      {"options not strings", ordered("nonincreasing", "1, 2"), "toml::value::as_string(): ", true},
      {"unknown kind", base + "[[constraint]]\nfeature = \"f\"\nkind = \"other\"\n", "unknown constraint kind"},
      {"unknown feature", base + "[[constraint]]\nfeature = \"z\"\nkind = \"other\"\n", "constraint references unknown feature"},
      {"constraint in legacy names legacy", head(9) + int_option("a", "min = 0\nmax = 9\ndefault = 1") +
                                                int_option("b", "min = 0\nmax = 9\ndefault = 1") +
                                                "[[constraint]]\nfeature = \"legacy\"\nkind = \"ordered_integer\"\n"
                                                "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n",
       ""},
      {"requires_feature", requires_feature("requires_feature = \"g\"\nrequires_option = \"gb\"\nrequires_value = \"true\"\n"), "",
       false,
       [](const ModPackage& p) {
         // gb is found because the lookup happens in g, the feature being required, not in f,
         // which owns the constraint.
         const ModConstraint& c = p.constraints.at(0);
         EXPECT_EQ(c.kind, kModConstraintRequiresFeature);
         EXPECT_EQ(c.requires_feature, "g");
         EXPECT_EQ(c.requires_value, "true");
       }},
      {"requires_feature unknown feature", requires_feature("requires_feature = \"z\"\n"),
       "requires_feature references unknown feature"},
      {"requires_option without value", requires_feature("requires_feature = \"g\"\nrequires_option = \"gb\"\n"),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"requires_option unknown", requires_feature("requires_feature = \"g\"\nrequires_option = \"t\"\nrequires_value = \"true\"\n"),
       "requires_feature references unknown option"},
      {"requires_value invalid", requires_feature("requires_feature = \"g\"\nrequires_option = \"gb\"\nrequires_value = \"1\"\n"),
       "requires_feature references invalid option value"},
      {"requirement", requirement(req + "version = \">=1.0.0\"\nwhen = {t = \"true\"}\n"), "", false,
       [](const ModPackage& p) {
         // The version range is kept as the text from the manifest. When the key is absent, or is
         // an integer instead of a string, "*" is stored, whereas an empty string is refused.
         const ModRequirement& r = p.requirements.at(0);
         EXPECT_EQ(r.package, "other");
         EXPECT_EQ(r.version, ">=1.0.0");
         // Conditions are looked up among the options of the requirement's own feature f, which is
         // where t lives.
         EXPECT_EQ(r.conditions.at("t"), "true");
       }},
      {"requirement default version", requirement(req), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.requirements.at(0).version, "*"); }},
      {"requirement misspelled key first", requirement("feature = \"zz\"\npackge = \"other\"\n"),
       "requirement has unknown field: packge"},
      {"requirement unknown feature", requirement("feature = \"z\"\npackage = \"other\"\nrequires_feature = \"x\"\n"),
       "requirement references unknown feature"},
      {"requirement bad package id", requirement("feature = \"f\"\npackage = \"Other\"\nrequires_feature = \"x\"\n"),
       "requirement references an invalid id"},
      {"requirement bad feature id", requirement("feature = \"f\"\npackage = \"other\"\nrequires_feature = \"X\"\n"),
       "requirement references an invalid id"},
      {"requirement own package", requirement("feature = \"f\"\npackage = \"pkg.one\"\nrequires_feature = \"x\"\n"),
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"requirement empty version", requirement(req + "version = \"\"\n"), "requirement version is empty"},
      {"requirement version as integer", requirement(req + "version = 1\n"), "", false,
       [](const ModPackage& p) { EXPECT_EQ(p.requirements.at(0).version, "*"); }},
      {"requirement condition", requirement(req + "when_option = \"t\"\n"),
       "requirement condition requires both when_option and when_value"},
  });
}

}  // namespace
}  // namespace cvtest
