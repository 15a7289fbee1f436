// Boots our open BIOS from 0xBFC00000 through the translated BIOS unit's dispatch loop, with a test program
// staged as a PS-X EXE at 0x80180000 and translated as a game unit, and checks its results in RAM.
#include <gtest/gtest.h>

#include <csetjmp>
#include <fstream>
#include <iterator>

#include "fake_runtime.h"
#include "guest/bios_backend.h"

namespace {

std::vector<uint8_t> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the BIOS from reset until the guest jumps to 0; `unimplemented` asks the program to end with a call
// the BIOS does not offer.
void boot(CpuContext& ctx, bool unimplemented) {
  const std::vector<uint8_t> rom = slurp(CV_BOOT_BIOS);
  const std::vector<uint8_t> exe = slurp(CV_BOOT_EXE);
  ASSERT_EQ(rom.size(), fake.rom.size());
  ASSERT_GT(exe.size(), 0x800u);
  fake_power_on(rom, exe);
  if (unimplemented) fake.ram[0x1000FC] = 1;  // out[63]
  ctx = CpuContext{};
  fake_bind(&ctx);
  static volatile uint32_t start;
  start = 0xBFC00000u;
  if (setjmp(fake.top) != 0) {
    // An interrupt was taken: the host frames of the interrupted code are gone.
    start = fake.resume_at;
    cycle_clock.code_depth = 0;
    bios_dispatch_depth = 0;
  }
  bios_dispatch(&ctx, start);
}

TEST(BiosBoot, EventAndThreadCallsFromABootedProgram) {
  // Results: the words the program (boot_events.c) writes from 0x80100000.
  static CpuContext ctx;
  boot(ctx, false);
  EXPECT_EQ(fake.fault, "") << std::hex << fake.fault_address;
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(fake_word(0xE600), 0x53425643u);  // status block: kernel up
  EXPECT_EQ(fake_word(0xE604), 2u);           // the program was started
  EXPECT_EQ(fake_word(0x180000), 0u);         // the staged image was consumed
  const uint32_t expected[19] = {
      0xF1000000u,  // OpenEvent
      0xF1000001u,  // OpenEvent
      1u,           // EnableEvent
      0u,           // TestEvent before delivery
      0u,           // DeliverEvent
      1u,           // TestEvent after delivery
      0u,           // TestEvent again
      1u,           // the mode-1000h handler ran once (and returned through deliver_event_ret)
      1u,           // CloseEvent of a handle past the table
      0xFF000001u,  // OpenTh
      0xFFFFFFFFu,  // ChangeTh to a thread that does not exist
      0xC0DEu,      // the program ran to its end
      1u,           // ChangeTh to the new thread returned 1 once the thread switched back
      1u,           // and again
      2u,           // the thread ran twice, resuming after its own ChangeTh
      1u,           // CloseTh
      1u,           // the VBlank event became ready through the BIOS's interrupt handler
      0u,           // which acknowledged VBlank in I_STAT
      9u,           // strlen("corvaline") through the A0 trampoline's long form
  };
  for (uint32_t i = 0; i < 19; ++i) EXPECT_EQ(fake_word(0x100000 + 4 * i), expected[i]) << "result " << i;
  EXPECT_GT(bios_static_hits, 10u);
  EXPECT_GT(fake.game_calls, 0u);
  EXPECT_EQ(fake.interrupts, 1u);
  EXPECT_EQ(fake.exceptions, 4u);  // four thread switches through the BIOS's exception handler
  EXPECT_EQ(fake_word(0xE010 + 192), 0x1000u);  // the closed thread's control block is free again
  EXPECT_GT(cycle_clock.cycle, 0u);
  EXPECT_EQ(cps_mode, 1u);
}

TEST(BiosBoot, AnUnofferedCallIsRecordedAndEndsTheRun) {
  static CpuContext ctx;
  boot(ctx, true);
  EXPECT_EQ(fake.fault, "");
  EXPECT_EQ(ctx.pc, 0u);
  EXPECT_EQ(fake_word(0xE604), 3u);     // state: unimplemented kernel call
  EXPECT_EQ(fake_word(0xE608), 0xA0u);  // vector
  EXPECT_EQ(fake_word(0xE60C), 0x99u);  // function number
  EXPECT_EQ(fake_word(0x10002C), 0u);   // the program never reached its end
}

}  // namespace
