// The truth rules of environment switches, over the same texts for every rule.
#include "platform/env_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct SwitchRow {
  const char* text;  // null: unset
  // Differs from the next rule only for unset or empty text, which counts as on here and as off
  // there.
  bool on_unless_zero;
  bool set_not_zero;
  bool begins_with_one;
};

// The first character decides every row: "0x" and "00" count as zero, " 0" does not because it
// starts with a space, and "10" begins with one.
constexpr SwitchRow kRows[] = {
    {nullptr, true, false, false}, {"", true, false, false},    {"0", false, false, false},
    {"0x", false, false, false},   {"00", false, false, false}, {"1", true, true, true},
    {"yes", true, true, false},    {" 0", true, true, false},   {"10", true, true, true},
};

TEST(EnvSwitch, RulesOverTheTable) {
  for (const SwitchRow& r : kRows) {
    SCOPED_TRACE(r.text ? r.text : "(unset)");
    EXPECT_EQ(env_text_on_unless_zero(r.text), r.on_unless_zero);
    EXPECT_EQ(env_text_set_not_zero(r.text), r.set_not_zero);
    EXPECT_EQ(env_text_begins_with_one(r.text), r.begins_with_one);
  }
}

TEST(EnvSwitch, NamedFormsReadTheEnvironment) {
  constexpr const char* kName = "CORVALINE_TEST_ENV_SWITCH";
  for (const SwitchRow& r : kRows) {
    SCOPED_TRACE(r.text ? r.text : "(unset)");
    if (r.text) {
      // Overwrite is 1 because all rows share one variable; with 0, the previous row's text would
      // stay.
      ASSERT_EQ(::setenv(kName, r.text, 1), 0);
    } else {
      ASSERT_EQ(::unsetenv(kName), 0);
    }
    EXPECT_EQ(env_on_unless_zero(kName), r.on_unless_zero);
    EXPECT_EQ(env_set_not_zero(kName), r.set_not_zero);
    EXPECT_EQ(env_begins_with_one(kName), r.begins_with_one);
    // Set but empty counts as not given, while "0" counts as given.
    EXPECT_EQ(env_given(kName), r.text != nullptr && r.text[0] != '\0');
  }
  ::unsetenv(kName);
}

}  // namespace
