// Render-pass, stereo and VR commands with nothing running: the dump paths are checked before anything is armed
// (a missing path first, then the stereo count), refusal switches on by default (without the OpenGL renderer passes
// answer 1 either way), the VR runtime refuses to be enabled after the recenter, the views come as four lines, and
// the statistics parse with Python's json.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "work_folder.h"

namespace {

class RenderPassCommands : public Machine {};

TEST_F(RenderPassCommands, RequestsAndRefusals) {
  const DbgWorkFolder folder("cv_render_pass");
  ASSERT_TRUE(folder.ok) << folder.error;
  const CommandRow rows[] = {
      {R"({"cmd":"render_pass_dump","id":1,"count":3})", "{\"id\":1,\"ok\":false,\"error\":\"missing path\"}\n"},
      {R"({"cmd":"render_pass_dump","id":2,"count":0,"path":"passes/p.png"})", "{\"id\":2,\"ok\":true,\"count\":0}\n"},
      {R"({"cmd":"stereo_dump","id":3,"count":0})", "{\"id\":3,\"ok\":false,\"error\":\"missing path\"}\n"},
      {R"({"cmd":"stereo_dump","id":4,"count":0,"path":"s.png"})",
       "{\"id\":4,\"ok\":false,\"error\":\"count must be 1..100\"}\n"},
      {R"({"cmd":"stereo_dump","id":5,"count":100,"path":"s.png"})", "{\"id\":5,\"ok\":true,\"count\":100}\n"},
      {R"({"cmd":"stereo_dump","id":6,"count":"x","path":"s.png"})", "{\"id\":6,\"ok\":true,\"count\":1}\n"},
      {R"({"cmd":"render_pass_refuse","id":7})", "{\"id\":7,\"ok\":true,\"on\":1,\"status\":1}\n"},
      {R"({"cmd":"render_pass_refuse","id":8,"on":0})", "{\"id\":8,\"ok\":true,\"on\":0,\"status\":1}\n"},
      {R"({"cmd":"openxr_control","id":9,"recenter":1,"enable":1})",
       "{\"id\":9,\"ok\":false,\"error\":\"OpenXR enable refused (not compiled or rendering)\"}\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  EXPECT_EQ(run(R"({"cmd":"render_pass_dump","id":10,"path":"/tmp/p.png"})").find("\"ok\":false"), 9u);
  EXPECT_EQ(run(R"({"cmd":"stereo_dump","id":11,"path":"../s.png"})").find("\"ok\":false"), 9u);
  const std::string views = run(R"({"cmd":"openxr_views","id":12})");
  EXPECT_EQ(std::count(views.begin(), views.end(), '\n'), 4);
  EXPECT_EQ(views.substr(views.size() - 3), "]}\n");
}

TEST_F(RenderPassCommands, RepliesParse) {
  // A disable is the one request the null runtime grants; it leaves the stage "not_compiled". One statement per
  // request: the operands of a sum run in no fixed order.
  std::string replies = run(R"({"cmd":"openxr_control","id":6,"enable":0})");
  for (const char* line : {R"({"cmd":"render_pass_stats","id":1})", R"({"cmd":"stereo_stats","id":2})",
                           R"({"cmd":"openxr_stats","id":3})", R"({"cmd":"openxr_input","id":4})",
                           R"({"cmd":"openxr_hands","id":5})"}) {
    replies += run(line);
  }
  const std::string views = run(R"({"cmd":"openxr_views","id":7})");
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nt = open(sys.argv[1]).read().split('\\n@\\n')\nfor l in t[0].splitlines():\n"
      "  o = json.loads(l)\n"
      "  if o['id'] == 1: print(o['last_failure'], repr(o['last_abort_detail']), o['admission']['planned'])\n"
      "  if o['id'] == 2: print(o['captures'], o['eye_hashes'], o['published']['valid'])\n"
      "  if o['id'] in (3, 6): print(o['stage'], repr(o['runtime']), o['compiled'])\n"
      "  if o['id'] == 4: print(o['p1_source'], o['stick'])\n"
      "  if o['id'] == 5: print(o['age_ms'], len(o['pose']), len(o['pose'][1]))\n"
      "v = json.loads(t[1].replace('\\n', ''))\nprint(len(v['eyes']), v['eyes'][1]['eye'])\n",
      replies + "@\n" + views);
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out,
            "not_compiled '' 0\nNone '' 0\n[] ['0000000000000000', '0000000000000000'] 0\nnot_compiled '' 0\n"
            "0 [[0.0, 0.0], [0.0, 0.0]]\n-1 2 2\n2 1");
}

}  // namespace
