// The debug commands over the sound processor: sound RAM read at its end, and the event ring filled by key-ons
// written to the voice registers as the guest writes them, read back oldest first by Python's json.
#include <gtest/gtest.h>

#include <string>

#include "core/bus.h"
#include "core/machine_fixture.h"
#include "debug_port_run.h"
#include "python_judge.h"
#include "spu/spu_ports.h"

namespace {

class SpuCommands : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    spu_event_ring_clear();
  }
};

TEST_F(SpuCommands, SoundRamAndEvents) {
  const CommandRow rows[] = {
      {R"({"cmd":"spu_ram","id":1,"addr":524288})",
       "{\"id\":1,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n"},
      {R"({"cmd":"spu_ram","id":2,"addr":"0x10","len":0})",
       "{\"id\":2,\"ok\":true,\"addr\":\"0x00010\",\"len\":1,\"hex\":\"00\"}\n"},
      {R"({"cmd":"spu_events","id":3,"count":10000})",
       "{\"id\":3,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n"},
      {R"({"cmd":"spu_events_reset","id":4})", "{\"id\":4,\"ok\":true}\n\n"},
  };
  for (const CommandRow& r : rows) EXPECT_EQ(run(r.line), r.reply) << r.line;
  const std::string tail = run(R"({"cmd":"spu_ram","id":5,"addr":"0x7FFF0","len":64})");
  EXPECT_EQ(tail.rfind("{\"id\":5,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"", 0), 0u) << tail;
  EXPECT_EQ(tail.size(),
            std::string("{\"id\":5,\"ok\":true,\"addr\":\"0x7FFF0\",\"len\":16,\"hex\":\"\"}\n").size() + 32);
  // Key on voices 0, 1 and 2 (KON low half), one write each.
  for (uint32_t v = 0; v < 3; ++v) bus_write16(0x1F801D88u, 1u << v);
  const uint64_t total = spu_event_count();
  ASSERT_GE(total, 3u);
  if (!python_available()) GTEST_SKIP() << "no python3";
  const PythonResult seen = python_run_on_text(
      "import json, sys\no = json.loads(open(sys.argv[1]).read())\n"
      "print(o['total'], o['count'], [(e['seq'], e['kind'], e['v']) for e in o['events']])\n",
      run(R"({"cmd":"spu_events","id":6,"count":2})"));
  ASSERT_TRUE(seen.ok) << seen.out;
  EXPECT_EQ(seen.out, std::to_string(total) + " 2 [(" + std::to_string(total - 2) + ", 'KEYON', 1), (" +
                          std::to_string(total - 1) + ", 'KEYON', 2)]");
}

}  // namespace
