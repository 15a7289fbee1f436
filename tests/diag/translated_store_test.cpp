// Stores made by translated code reach the guest-thread trace's watch and the memory-card capture: while
// either records, the inline RAM store of generated code hands the store to the bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/bus_ram_store.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/guest_dispatch.h"
#include "core/machine_fixture.h"
#include "core/psx_exe.h"
#include "core/trace_rings.h"
#include "guest/game_tables.h"

namespace {

#ifdef CV_DIAG_PROBE_EXE
// Return address given to the guest code. The run loop stops on reaching it, so nothing at this
// address is executed.
constexpr uint32_t kReturn = 0x80001000u;
constexpr uint32_t kData = 0x80120000u;

// Loads the probe program into guest RAM and runs single stores from it as translated code, so the
// tests can see which path a store takes.
class TranslatedStore : public Machine {
 protected:
  // Copy of the program that the text guard is given a pointer into; as a member it lives on after
  // SetUp returns.
  std::vector<uint8_t> reference;
  uint32_t store_word = 0, store_byte = 0;
  CpuContext ctx;

  void SetUp() override {
    Machine::SetUp();
    PsxExeImage image;
    std::string message;
    ASSERT_TRUE(psx_exe_load_file(CV_DIAG_PROBE_EXE, image, message)) << message;
    const uint32_t load = psx_exe_header_word(image, PSX_EXE_OFF_LOAD);
    const uint32_t size = static_cast<uint32_t>(image.data.size());
    // The mask turns a segment address into an offset in the 2 MB of RAM, for example 0x80010000
    // into 0x10000. The copy goes around the bus, so the range is then marked dirty by hand.
    std::memcpy(bus_ram_base() + (load & 0x1FFFFFu), image.data.data(), size);
    code_dirty_mark(load & 0x1FFFFFu, size);
    reference = image.data;
    text_guard_arm(load & 0x1FFFFFu, reference.data(), size);
    // The probe starts with its word store; the byte store is the fourth instruction, 12 bytes in.
    store_word = load;
    store_byte = load + 12;
    cpu_context_init(&ctx);
    cpu_context_bind(&ctx);
    timing_set_periodic(0, nullptr);
    // A zero status register keeps interrupts disabled, so none can divert the short run.
    ctx.cop0[COP0_SR] = 0;
    bus_write32(kData, 0);  // a store through the bus makes the data page plain RAM
  }
  void TearDown() override {
    parity_trace_enable(0);
    card_data_writes_clear();
    // The context ends with the fixture, so the cause and status bindings are cleared first.
    irq_bind_cause(nullptr);
    bus_bind_status_word(nullptr);
  }
  // Dispatches from entry until the pc returns to kReturn, becomes 0 or the dispatcher declines.
  // The hit counter must rise, because a store made any other way would leave the same value in
  // RAM and prove nothing about translated code.
  void run(uint32_t entry, uint32_t address, uint32_t value) {
    ctx.gpr[8] = address;  // t0
    ctx.gpr[9] = value;    // t1
    ctx.gpr[31] = kReturn;
    const uint64_t hits = game_static_hits;
    uint32_t pc = entry;
    while (pc != kReturn && pc != 0) {
      if (!dispatch_guest_call(&ctx, pc, kReturn)) break;
      pc = ctx.pc;
    }
    EXPECT_GT(game_static_hits, hits) << "the store did not run translated";
  }
};

TEST_F(TranslatedStore, InlineStoreTakesThePlainPageWhileNothingWatches) {
  EXPECT_EQ(diag_store_watch, 0);
  EXPECT_TRUE(bus_ram_store_inline<4>(kData, 1, 0));
  run(store_word, kData, 0x11223344u);
  EXPECT_EQ(bus_read32(kData), 0x11223344u);
}

TEST_F(TranslatedStore, ParityWatchSeesTheStore) {
  const uint32_t watch[1] = {kData};
  parity_trace_arm(0, 0, 0, 0, watch, 1);
  parity_trace_enable(1);
  parity_trace_reset();
  EXPECT_FALSE(bus_ram_store_inline<4>(kData, 1, 0));  // declines while the watch is live
  run(store_byte, kData + 2, 0x77u);
  // The store is only noted when it happens; a record is needed to bring it out.
  parity_trace_record(0, 0x80010000u, 0, 0, 0x80010000u, parity_trace_peek, nullptr);
  ParityRecord r{};
  ASSERT_EQ(parity_trace_copy(&r, 1), 1u);
  EXPECT_EQ(r.wwpc[0], store_byte);  // the translated sb
  // Byte 2 of a little-endian word is bits 16 to 23. The zero low byte also shows that the
  // declined inline store did not write its 1.
  EXPECT_EQ(r.w[0], 0x00770000u);
}

TEST_F(TranslatedStore, CardCaptureSeesTheStore) {
  card_data_writes_clear();
  card_data_write_arm(0x5A, 11, 3, 0);
  // The low byte of the stored word is the armed value 0x5A.
  run(store_word, kData + 8, 0xABCD005Au);
  const CardDataWrite* base = nullptr;
  uint64_t total = 0;
  ASSERT_EQ(card_data_writes_get(&base, &total, nullptr), 1u);
  EXPECT_EQ(base[0].value, 0xABCD005Au);
  EXPECT_EQ(base[0].width, 4u);
  EXPECT_EQ(base[0].store_pc, store_word);
  EXPECT_EQ(base[0].addr & 0x1FFFFFu, (kData + 8) & 0x1FFFFFu);
  EXPECT_EQ(bus_read32(kData + 8), 0xABCD005Au);
}
#endif

}  // namespace
