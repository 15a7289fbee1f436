// The self-check's configuration clamps and its masher against a Python model of the same generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "savestate/rollback_check.h"
#include "savestate/rollback_config.h"

namespace {

// Checks environment values against the settings read from them, then replays the button masher
// frame by frame beside a Python script that prints the expected words for the same seed and rate.
TEST(RollbackConfig, ValuesAreClampedAsDocumented) {
  struct Row {
    const char* name;
    const char* value;
    // A member pointer lets each row name the field it checks. Out-of-range numbers move to the
    // nearest bound, so a span of 500 becomes 120, while an empty or unreadable value gives the
    // default, such as 600 for the interval.
    uint32_t RbcheckConfig::*field;
    uint32_t want;
  } rows[] = {
      {"PSX_RB_SELFCHECK_SPAN", "2", &RbcheckConfig::span, 4},
      {"PSX_RB_SELFCHECK_SPAN", "500", &RbcheckConfig::span, 120},
      {"PSX_RB_SELFCHECK_INTERVAL", "50", &RbcheckConfig::interval, 120},
      {"PSX_RB_SELFCHECK_INTERVAL", "", &RbcheckConfig::interval, 600},
      {"PSX_RB_SELFCHECK_PRIME", "9", &RbcheckConfig::prime, 4},
      {"PSX_RB_SELFCHECK_MASH_RATE", "0", &RbcheckConfig::rate, 1},
      {"PSX_RB_SELFCHECK_MASH_SEED", "0", &RbcheckConfig::seed, 1},
      {"PSX_RB_SELFCHECK_MASH_SEED", "junk", &RbcheckConfig::seed, 12648430},
  };
  for (const Row& r : rows) {
    setenv(r.name, r.value, 1);
    EXPECT_EQ(rbcheck_config_read().*r.field, r.want) << r.name << "=" << r.value;
    unsetenv(r.name);
  }
  struct Switch {
    const char* value;
    bool on;
  } switches[] = {{"1", true}, {"yes", true}, {"0", false}, {"00", false}, {"", false}};
  for (const Switch& s : switches) {
    setenv("PSX_RB_SELFCHECK", s.value, 1);
    EXPECT_EQ(rbcheck_config_enabled(), s.on) << "'" << s.value << "'";
  }
  unsetenv("PSX_RB_SELFCHECK");
  EXPECT_FALSE(rbcheck_config_enabled());
}

#ifdef CV_SOURCE_DIR
TEST(RollbackMash, WordsEqualThePythonModel) {
  struct Row {
    uint32_t seed, rate;
  } rows[] = {{12648430, 75}, {1, 100}, {0xDEADBEEF, 30}};
  for (const Row& r : rows) {
    const std::string cmd = "python3 " CV_SOURCE_DIR "/tests/savestate/mash_model.py " + std::to_string(r.seed) +
                            " " + std::to_string(r.rate) + " 400";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // The reset must come before frame 0, since both sides have to start from the same seed.
    rbcheck_mash_reset(r.seed, r.rate);
    char line[32];
    int frames = 0, pressed = 0;
    while (std::fgets(line, sizeof line, p)) {
      const uint16_t want = static_cast<uint16_t>(std::strtoul(line, nullptr, 16));
      const uint16_t got = rbcheck_mash_step(static_cast<uint64_t>(frames));
      ASSERT_EQ(got, want) << "seed " << r.seed << " frame " << frames;
      EXPECT_EQ(rbcheck_mash_step(static_cast<uint64_t>(frames)), got) << "one word per frame";
      // 0xFFFF is the word with no button down, so this counts the frames with a press.
      pressed += got != 0xFFFF;
      ++frames;
    }
    // An absent or failing script would print no lines and skip the loop; the exit status and the
    // count of 400 catch that.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(frames, 400);
    EXPECT_GT(pressed, 0);
  }
}
#endif

}  // namespace
