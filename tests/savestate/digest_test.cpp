// Part digests against zlib's CRC-32: the core value over exactly five words, RAM, the SPU-RAM switch and the pc
// rule of the self-check.
#include <zlib.h>

#include <cstdlib>

#include "core/bus.h"
#include "savestate/state_digest.h"
#include "spu/spu_ports.h"
#include "state_fixture.h"

namespace {

// Recomputes digests of the fixture's machine with zlib's crc32 and compares them with what the
// digest functions return. Other tests change one thing, a register or a byte of SPU RAM, and
// check whether the digest follows.
uint32_t zcrc(const void* p, size_t n) { return static_cast<uint32_t>(crc32(0, static_cast<const Bytef*>(p), n)); }

TEST_F(StateMachine, CoreDigestIsTheCrcOfFiveWordsAndRamOfAllRam) {
  StateCoreDigests d;
  state_digest_core_set(&ctx, &d);
  EXPECT_EQ(d.ram, zcrc(bus_ram_base(), bus_ram_size()));
  EXPECT_EQ(d.hook, 0u);
  // A CRC depends on the order of its input, so this order is part of the format; hook is not
  // among the five words.
  const uint32_t words[5] = {d.cpu, d.clk, d.tim, d.ram, d.dirty};
  EXPECT_EQ(d.core, zcrc(words, sizeof words));
  EXPECT_EQ(state_digest_core(&ctx), d.core);
  EXPECT_EQ(state_digest_spad(), zcrc(bus_scratchpad_base(), 1024));
  // d still holds the first call's values, so a core of 0 shows that a null context overwrites it.
  state_digest_core_set(nullptr, &d);
  EXPECT_EQ(d.core, 0u);
}

TEST_F(StateMachine, CpuDigestIgnoresAZeroedPcAndFollowsRegisters) {
  CpuContext a = ctx, b = ctx;
  a.pc = 0x80010000u;
  b.pc = 0x80020000u;
  a.pc = b.pc = 0;
  StateCoreDigests da, db;
  state_digest_core_set(&a, &da);
  state_digest_core_set(&b, &db);
  EXPECT_EQ(da.cpu, db.cpu);
  b.gpr[7] ^= 1;
  state_digest_core_set(&b, &db);
  EXPECT_NE(da.cpu, db.cpu);
}

TEST_F(StateMachine, SpuRamCountsInAuxUnlessTheSwitchIsExactlyOne) {
  struct Row {
    const char* value;
    bool counts;
  } rows[] = {{nullptr, true}, {"10", true}, {"1", false}};
  for (const Row& r : rows) {
    if (r.value) setenv("PSX_RB_SPU_DIG_REGS_ONLY", r.value, 1);
    else unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
    // A changed variable takes effect only through this reread, which is why the cleanup after the
    // loop needs one too.
    state_digest_reread_env();
    testing::internal::CaptureStderr();
    const uint32_t before = state_digest_aux();
    spu_ram_pointer()[100] ^= 0x40;
    const uint32_t after = state_digest_aux();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(before != after, r.counts) << (r.value ? r.value : "unset");
  }
  unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
  state_digest_reread_env();
}

TEST_F(StateMachine, ControllerPortPartsCoverTheBlob) {
  uint32_t parts[5];
  state_digest_sio_parts(parts);
  std::vector<uint8_t> b(sio_state_size());
  sio_state_save(b.data());
  uint32_t ends[5];
  sio_state_layout(ends);
  // ends[i] is where part i stops in the saved blob, so part 4 runs from ends[3] to the end. The
  // combined digest stops at ends[3] and leaves that part out.
  EXPECT_EQ(parts[0], zcrc(b.data(), ends[0]));
  EXPECT_EQ(parts[4], zcrc(b.data() + ends[3], b.size() - ends[3]));
  EXPECT_EQ(state_digest_sio(), zcrc(b.data(), ends[3]));
}

}  // namespace
