// Hook sites named by the game configuration, in generated code: the mod hook and the draw-distance clamp
// come exactly at their sites and nowhere else, a site without a translated instruction is named in a
// notice, and the translated run clamps the same registers as the interpreted run (which it must equal).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// The value of `key = "0x..."` entries in the fixture's game.toml, in order.
std::vector<std::string> toml_hex(const std::string& toml, const std::string& key) {
  std::vector<std::string> out;
  for (size_t at = toml.find(key); at != std::string::npos; at = toml.find(key, at + 1)) {
    const size_t q = toml.find("\"0x", at);
    out.push_back(toml.substr(q + 3, 8));
  }
  return out;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SiteHooks, GeneratedCodeCallsTheHooksAtTheirSitesOnly) {
  const fs::path dir = fs::path(testing::TempDir()) / ("cv_sites_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string out;
  ASSERT_EQ(run_tool(std::string(CV_TRANSLATOR) + " --game " + CV_SITES_DIR + "/game.toml --out " + dir.string(), out), 0)
      << out;
  const std::string toml = slurp_text(fs::path(CV_SITES_DIR) / "game.toml");
  const std::string src = slurp_text(dir / "sites_functions_00.cpp");
  fs::remove_all(dir);
  ASSERT_FALSE(src.empty());
  // mod_instruction_sites: the plain instruction, the branch, and a data word after the code.
  const size_t list = toml.find("mod_instruction_sites");
  ASSERT_NE(list, std::string::npos);
  std::vector<std::string> mods;
  for (size_t q = toml.find("\"0x", list); q != std::string::npos && q < toml.find(']', list); q = toml.find("\"0x", q + 1)) {
    mods.push_back(toml.substr(q + 3, 8));
  }
  ASSERT_EQ(mods.size(), 3u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(count(src, "mod_hook_instruction_site(ctx, 0x" + mods[i] + "u, "), 1u) << mods[i];
  EXPECT_EQ(count(src, "mod_hook_instruction_site("), 2u);
  EXPECT_NE(out.find("mod instruction site 0x" + mods[2] + " is not an instruction of the translated code"),
            std::string::npos)
      << out;
  // The hook comes before the instruction's own code: the branch's hook precedes its step.
  const size_t branch_hook = src.find("mod_hook_instruction_site(ctx, 0x" + mods[1] + "u, ");
  const size_t next_line = src.find('\n', branch_hook);
  EXPECT_NE(src.find("gen::step", next_line), std::string::npos);
  // Both clamp sites, gated on the clamp being in effect, and no other clamp.
  const std::vector<std::string> clamps = toml_hex(toml, "\naddress = ");
  ASSERT_EQ(clamps.size(), 2u);
  for (const std::string& a : clamps) {
    EXPECT_EQ(count(src, "if (draw_clamp_effective()) draw_clamp_apply(ctx->gpr, 0x" + a + "u, "), 1u) << a;
  }
  EXPECT_EQ(count(src, "draw_clamp_apply("), 2u);
}

std::map<std::string, std::string> run_driver(bool force_interp, const char* clamp) {
  const std::string out = testing::TempDir() + "/cv_sites_" + std::to_string(getpid()) + (force_interp ? ".i" : ".n");
  const std::string cmd = std::string(force_interp ? "PSX_FORCE_INTERP=1 " : "env -u PSX_FORCE_INTERP ") +
                          CV_SITES_DRIVER + " " + CV_SITES_DIR + "/site_hooks.exe " + CV_SITES_DIR + "/game.toml " +
                          out + " " + clamp;
  std::map<std::string, std::string> fields;
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "driver failed: " << cmd;
    return fields;
  }
  fields = take_fields(out);
  return fields;
}

struct ClampRun {
  const char* clamp;
  const char* out[5];
};

class SiteHooksRun : public testing::TestWithParam<ClampRun> {};

TEST_P(SiteHooksRun, TranslatedClampsAsTheInterpreter) {
  const ClampRun& c = GetParam();
  auto native = run_driver(false, c.clamp);
  auto interp = run_driver(true, c.clamp);
  ASSERT_FALSE(native.empty());
  ASSERT_FALSE(interp.empty());
  EXPECT_GT(std::stoull(native["static_hits"]), 0u);
  EXPECT_EQ(native["interpreted"], "0");
  EXPECT_GT(std::stoull(interp["interpreted"]), 0u);
  for (int i = 0; i < 5; ++i) {
    const std::string k = "out" + std::to_string(i);
    EXPECT_EQ(native[k], c.out[i]) << k;
    EXPECT_EQ(interp[k], c.out[i]) << k;
  }
  for (const char* k : {"pc", "cycles", "ram"}) EXPECT_EQ(native[k], interp[k]) << k;
  for (int r = 0; r < 32; ++r) EXPECT_EQ(native["r" + std::to_string(r)], interp["r" + std::to_string(r)]) << r;
}

// t0 is 5000 at the mid-run site (limit 1000), then -7 at the delay-slot site (limit -10) and at the mid-run
// site's second pass; out holds the two mid-run results, the slot's result, t0 at the end and t5.
INSTANTIATE_TEST_SUITE_P(Clamp, SiteHooksRun,
                         testing::Values(ClampRun{"on", {"000003E8", "FFFFFFF6", "FFFFFFF9", "FFFFFFF6", "00000004"}},
                                         ClampRun{"off", {"00001388", "FFFFFFF9", "FFFFFFFC", "FFFFFFF9", "00000004"}}));

}  // namespace
