// The render-pass guard as the bus sees it: while the flag stands, device reads ask the slot and stores go to it
// in place of live RAM; outside a pass neither slot is asked. With no pass runner (the defaults) every read may go
// on and a store reaches nothing. The slots here stand in for the pass runner.
#include "core/machine_fixture.h"
#include "core/render_pass_guard.h"

namespace {

struct Asked {
  int reads = 0, stores = 0;
  uint32_t address = 0, value = 0, width = 0;
  bool sees_ram = false;
};
Asked asked;

bool refuse_read(uint32_t address, uint32_t width) {
  ++asked.reads;
  asked.address = address;
  asked.width = width;
  return false;
}

int32_t keep_store(const PassStoreRequest& request, uint32_t address, uint32_t value, uint32_t width) {
  ++asked.stores;
  asked.address = address;
  asked.value = value;
  asked.width = width;
  asked.sees_ram = request.ram != nullptr && request.ram_size >= 0x200000u && request.device_writer != nullptr;
  return 0;
}

class PassGuard : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    saved_ = render_pass_slots;
    asked = Asked{};
  }
  void TearDown() override {
    render_pass_set_active(false);
    render_pass_slots = saved_;
  }

 private:
  RenderPassSlots saved_{};
};

TEST_F(PassGuard, NoPassRunnerAllowsEveryReadAndDropsEveryStore) {
  render_pass_slots = RenderPassSlots{.device_read = render_pass_allow_read, .guest_store = render_pass_drop_store};
  EXPECT_TRUE(pass_guard_device_read(0x1F801070u, 4));
  bus_write32(0x80001000u, 7);
  render_pass_set_active(true);
  bus_write32(0x80001000u, 0xDEADBEEFu);
  render_pass_set_active(false);
  EXPECT_EQ(bus_read32(0x80001000u), 7u) << "the pass's store stayed out of RAM";
}

TEST_F(PassGuard, StoresInsideAPassGoToTheSlot) {
  render_pass_slots.guest_store = keep_store;
  bus_write32(0x80001000u, 7);
  EXPECT_EQ(asked.stores, 0);
  render_pass_set_active(true);
  bus_write16(0x80001002u, 0xBEEFu);
  render_pass_set_active(false);
  EXPECT_EQ(asked.stores, 1);
  EXPECT_EQ(asked.address, 0x80001002u);
  EXPECT_EQ(asked.value, 0xBEEFu);
  EXPECT_EQ(asked.width, 2u);
  EXPECT_TRUE(asked.sees_ram);
  EXPECT_EQ(bus_read32(0x80001000u), 7u);
}

int32_t g_class = -1;
int32_t refuse_as(const PassStoreRequest&, uint32_t, uint32_t, uint32_t) { return g_class; }

// The bus keeps one count per refused class; a handled store (-1) and a result past the six count nothing.
TEST_F(PassGuard, RefusedStoresCountOnePerClass) {
  render_pass_slots.guest_store = refuse_as;
  for (int32_t kind : {-1, 0, 1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(kind);
    g_class = kind;
    const BusCounters before = bus_counters;
    render_pass_set_active(true);
    bus_write32(0x80001000u, 1);
    render_pass_set_active(false);
    for (int32_t k = 0; k < 6; ++k) {
      EXPECT_EQ(bus_counters.pass_refused_stores[k], before.pass_refused_stores[k] + (k == kind ? 1 : 0));
    }
    EXPECT_EQ(bus_counters.core_stores, before.core_stores) << "a pass's store is not a live one";
  }
}

TEST_F(PassGuard, DeviceReadsAskTheSlotOnlyInsideAPass) {
  render_pass_slots.device_read = refuse_read;
  (void)bus_read32(0x1F801070u);
  EXPECT_EQ(asked.reads, 0);
  render_pass_set_active(true);
  (void)bus_read16(0x1F801074u);
  render_pass_set_active(false);
  EXPECT_EQ(asked.reads, 1);
  EXPECT_EQ(asked.address, 0x1F801074u);
  EXPECT_EQ(asked.width, 2u);
}

}  // namespace
