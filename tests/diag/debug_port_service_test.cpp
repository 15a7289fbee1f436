// The service commands: the warm CD-ROM route status wrapped with its trailing empty line, the in-game options
// object and the netplay status without a session, all read by Python's json.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "enhance/translation.h"
#include "overlay/data_shards.h"
#include "python_judge.h"

namespace {

class ServiceCommands : public Machine {};

TEST_F(ServiceCommands, RepliesParse) {
  EXPECT_EQ(run(R"({"cmd":"netplay_status","id":1})"),
            "{\"id\":1,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
            "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
            "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n");
  const std::string route = run(R"({"cmd":"warm_cd_route","id":2,"enable":2})");
  ASSERT_GE(route.size(), 2u);
  EXPECT_EQ(route.substr(route.size() - 2), "\n\n");
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  if not l.strip(): continue\n  o = json.loads(l)\n"
      "  print(o['id'], o['ok'], type(o.get('go', {})).__name__)\n",
      route + run(R"({"cmd":"game_options","id":3})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "2 True dict\n3 True dict");
}

// Data shards, the translation layer and the resident cache without any of them recording: the switch is kept,
// the translation answers its empty state, the cache lists nothing and its events continue the reply's object.
TEST_F(ServiceCommands, CachesAndTranslation) {
  const CommandRow rows[] = {
      {R"({"cmd":"resident_status","id":1})", "{\"id\":1,\"ok\":true,\"packs\":[]}\n"},
      {R"({"cmd":"resident_events","id":2,"count":0})",
       "{\"id\":2,\"ok\":false,\"error\":\"count must be positive\"}\n"},
      {R"({"cmd":"resident_events","id":3,"frame_lo":-5})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n"},
      {R"({"cmd":"xlate","id":4,"sub":"reload"})",
       "{\"id\":4,\"ok\":true,\"xlate\":{\"reloaded\":true,\"entries\":0}}\n"},
      {R"({"cmd":"xlate","id":5,"sub":"todo"})", "{\"id\":5,\"ok\":true,\"xlate\":[]}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  const std::string on = run(R"({"cmd":"data_shards","id":6,"enable":1})");
  EXPECT_EQ(on.find("{\"id\":6,\"ok\":true,\"enabled\":1,"), 0u) << on;
  EXPECT_EQ(run(R"({"cmd":"data_shards","id":7,"enable":2})").find("\"enabled\":1,"), 18u);
  run(R"({"cmd":"data_shards","id":8,"enable":0})");
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n"
      "  print(o['id'], len(o), o.get('xlate', {}).get('lang'))\n",
      run(R"({"cmd":"xlate","id":1})") + run(R"({"cmd":"data_shards","id":2})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "1 3 \n2 21 None");
}

// With a translation file loaded the command answers from the tables: its counters, a reload that reads the file
// again, and the listings, each reply a JSON document.
TEST_F(ServiceCommands, TranslationAnswersFromItsTables) {
  std::string folder = (std::filesystem::temp_directory_path() / "cv_diag_xlate_XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  std::filesystem::create_directories(std::filesystem::path(folder) / "translations");
  std::ofstream(std::filesystem::path(folder) / "translations" / "a.toml")
      << "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"Hello\"\n[[vram_patch]]\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
         "x = 4\ny = 4\nw = 1\nh = 1\n";
  ::unsetenv("PSX_LANG");
  testing::internal::CaptureStderr();
  xlate_init(folder, "en");
  const std::string stats = run(R"({"cmd":"xlate","id":1})");
  const std::string reload = run(R"({"cmd":"xlate","id":2,"sub":"reload"})");
  const std::string vpatch = run(R"({"cmd":"xlate","id":3,"sub":"vpatch"})");
  const std::string todo = run(R"({"cmd":"xlate","id":4,"sub":"todo"})");
  testing::internal::GetCapturedStderr();
  // Without its folder the reload empties the tables again for the tests after this one.
  std::filesystem::remove_all(folder);
  xlate_init("", "");
  EXPECT_EQ(stats.find("{\"id\":1,\"ok\":true,\"xlate\":{\"lang\":\"en\",\"apply\":true,\"capture\":false,"
                       "\"table_entries\":1,"),
            0u)
      << stats;
  EXPECT_EQ(reload, "{\"id\":2,\"ok\":true,\"xlate\":{\"reloaded\":true,\"entries\":1}}\n");
  EXPECT_NE(vpatch.find("\"patches\":[{\"x\":4,\"y\":4,\"w\":1,\"h\":1,\"applied\":"), std::string::npos) << vpatch;
  EXPECT_EQ(todo, "{\"id\":4,\"ok\":true,\"xlate\":[]}\n");
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nfor l in open(sys.argv[1]):\n  o = json.loads(l)\n  print(o['id'], type(o['xlate']).__name__)\n",
      stats + reload + vpatch + todo);
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "1 dict\n2 dict\n3 dict\n4 list");
}

}  // namespace
