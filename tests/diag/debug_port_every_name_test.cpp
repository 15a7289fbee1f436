// Every name of the command table answers: each one, asked with no arguments in a fresh working folder, replies
// something other than "unknown command" (but "synth_recurse", which answers nothing, and "quit", which ends the
// run), and each reply, its pieces joined, is one JSON value by Python's json.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "work_folder.h"

namespace {

class EveryName : public Machine {};

TEST_F(EveryName, AnswersWithOneJsonValue) {
  const DbgWorkFolder folder("cv_every_name");
  ASSERT_TRUE(folder.ok) << folder.error;
  std::string replies;
  int asked = 0;
  for (const DbgCommand* row = dbg_command_table.rows; row->name != nullptr; ++row) {
    ASSERT_NE(row->handler, nullptr) << row->name;
    if (std::strcmp(row->name, "quit") == 0 || std::strcmp(row->name, "synth_recurse") == 0) continue;
    const std::string reply = run(std::string("{\"cmd\":\"") + row->name + "\",\"id\":1}");
    EXPECT_FALSE(reply.empty()) << row->name;
    EXPECT_EQ(reply.find("unknown command"), std::string::npos) << row->name;
    std::string joined;
    for (char c : reply) {
      if (c != '\n') joined += c;
    }
    replies += std::string(row->name) + "\t" + joined + "\n";
    ++asked;
  }
  EXPECT_EQ(asked, 354);
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\nbad = []\nfor l in open(sys.argv[1]):\n  name, text = l.rstrip('\\n').split('\\t', 1)\n"
      "  try:\n    json.loads(text)\n  except ValueError:\n    bad.append(name)\nprint(bad)\n",
      replies);
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, "[]");
}

}  // namespace
