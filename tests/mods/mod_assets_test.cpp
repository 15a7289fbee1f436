// What the running plugin reads of the plan (options, resources), the guarded memory access and its refusals,
// and the named counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mod_runtime_support.h"
#include "mods/mod_memory.h"
#include "mods/runtime/mod_assets.h"

namespace {

using namespace modrt_test;

using ModAssets = ModRuntime;

TEST_F(ModAssets, OptionTexts) {
  // 40 characters need 41 bytes with the terminator, so this text fails at size 32 and fits
  // exactly at 41.
  const std::string forty(40, 'x');
  install_plan({plugin("p.one", "pkg.one", "feat")}, {{"pkg.one", {{"feat", {{"short", "abc"}, {"long", forty}}}}}});
  struct Row {
    const char* package;
    const char* key;
    uint32_t size;
    bool found;
    std::string text;
  };
  // A text is returned whole or not at all. "abc" fits in 4 bytes, but at size 3 the call fails
  // and leaves an empty string, not a shortened one. Null package or key names are answered the
  // same way as unknown ones.
  const Row rows[] = {
      {"pkg.one", "short", 32, true, "abc"},  {"pkg.one", "short", 4, true, "abc"},
      {"pkg.one", "short", 3, false, ""},     {"pkg.one", "long", 32, false, ""},
      {"pkg.one", "long", 41, true, forty},   {"pkg.one", "absent", 32, false, ""},
      {"pkg.other", "short", 32, false, ""},  {nullptr, "short", 32, false, ""},
      {"pkg.one", nullptr, 32, false, ""},
  };
  for (const Row& r : rows) {
    char buffer[64];
    // The filler makes the empty result meaningful: on a refusal the function itself must have
    // written the terminator, or the comparison would read '#' characters.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(mod_feature_option_text(r.package, "feat", r.key, buffer, r.size), r.found) << (r.key ? r.key : "");
    EXPECT_EQ(std::string(buffer), r.text) << (r.key ? r.key : "");
  }
  char buffer[32];
  EXPECT_FALSE(mod_option_text("short", buffer, sizeof buffer));  // no mod current
  // mod_option_text takes no package or feature argument; it finds both through the current mod,
  // so the same call fails before this line and succeeds after it.
  mod_hook_state.current_mod = &mod_active_plan().plugins[0];
  EXPECT_TRUE(mod_option_text("short", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "abc");
  // A plan that is not ready, or not valid, answers nothing.
  install_plan({plugin("p.one", "pkg.one", "feat")}, {{"pkg.one", {{"feat", {{"short", "abc"}}}}}}, {}, false);
  EXPECT_FALSE(mod_feature_option_text("pkg.one", "feat", "short", buffer, sizeof buffer));
}

ModPlanResource resource(const std::string& package, const std::string& name, const std::string& path,
                         std::vector<uint8_t> bytes = {}) {
  ModPlanResource r;
  r.package_id = package;
  r.feature_id = "feat";
  r.resource_id = name;
  r.path = path;
  // Without bytes the donor stays null. Such a resource still answers mod_resource_path, but
  // mod_resource_bytes refuses it.
  if (!bytes.empty()) r.donor = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return r;
}

TEST_F(ModAssets, ResourcesOfTheCurrentModsPackage) {
  // Both packages name their resource "art", so the current mod's package must decide between
  // them. pkg.two lists the name twice, and the first entry in the plan is the one expected.
  install_plan({plugin("p.one", "pkg.one", "feat"), plugin("p.two", "pkg.two", "feat")}, {},
               {resource("pkg.one", "art", "/one/art.png"), resource("pkg.two", "art", "/two/art.png", {1, 2, 3}),
                resource("pkg.two", "art", "/two/second.png")});
  char path[64];
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  EXPECT_FALSE(mod_resource_path("art", path, sizeof path));  // no mod current
  mod_hook_state.current_mod = &mod_active_plan().plugins[0];
  ASSERT_TRUE(mod_resource_path("art", path, sizeof path));
  EXPECT_STREQ(path, "/one/art.png");
  EXPECT_FALSE(mod_resource_bytes("art", &bytes, &size));  // nothing loaded
  EXPECT_FALSE(mod_resource_path("art", path, 12));         // 12 characters need 13 bytes
  EXPECT_FALSE(mod_resource_path("", path, sizeof path));
  EXPECT_FALSE(mod_resource_path(nullptr, path, sizeof path));
  mod_hook_state.current_mod = &mod_active_plan().plugins[1];
  ASSERT_TRUE(mod_resource_path("art", path, sizeof path));
  EXPECT_STREQ(path, "/two/art.png");
  ASSERT_TRUE(mod_resource_bytes("art", &bytes, &size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(bytes[2], 3);
}

// Two different refusals are compared. Writes are refused for an observer running in own-view
// mode; stores are refused there too, and also in own-view mode while p.out, built with the last
// flag set, is the current mod.
TEST_F(ModAssets, StoreRefusalMatrix) {
  install_plan({plugin("p.plain"), plugin("p.out", "", "", true)});
  const LoadedMod* plain = &mod_active_plan().plugins[0];
  const LoadedMod* out = &mod_active_plan().plugins[1];
  struct Row {
    bool own_view;
    int observer_depth;
    const LoadedMod* current;
    bool writes_refused;
    bool store_refused;
  };
  // Neither condition is enough alone: observer depth 1 outside own-view mode allows stores, and
  // so does own-view mode with no mod or p.plain current.
  const Row rows[] = {
      {false, 0, nullptr, false, false}, {false, 0, out, false, false},  {true, 0, nullptr, false, false},
      {true, 0, plain, false, false},    {true, 0, out, false, true},    {true, 1, plain, true, true},
      {false, 1, out, false, false},
  };
  for (const Row& r : rows) {
    mod_own_view_mode = r.own_view;
    mod_hook_state.observer_depth = r.observer_depth;
    mod_hook_state.current_mod = r.current;
    EXPECT_EQ(mod_writes_refused() != 0, r.writes_refused) << r.own_view << r.observer_depth;
    EXPECT_EQ(mod_store_refused(), r.store_refused) << r.own_view << r.observer_depth;
    bus_host_write32(0x80004000u, 0);
    mod_write8(0x80004000u, 0xAB);
    mod_write16(0x80004002u, 0xCDEF);
    mod_write32_code(0x80004004u, 0x12345678u);
    // The tested state is lifted before reading back, so the comparison sees plain guest memory
    // and the next row starts from a known state.
    mod_own_view_mode = false;
    mod_hook_state.observer_depth = 0;
    // Guest memory is little-endian: 0xAB lands in the lowest byte, the byte at offset 1 stays 0
    // and 0xCDEF fills the upper half, giving 0xCDEF00AB.
    EXPECT_EQ(mod_read32(0x80004000u), r.store_refused ? 0u : 0xCDEF00ABu);
    EXPECT_EQ(mod_read32(0x80004004u), r.store_refused ? 0u : 0x12345678u);
    // The second word is cleared here because the start of the loop clears the first word alone; a
    // value left from an accepted store would make a later refused row fail.
    bus_host_write32(0x80004004u, 0);
  }
}

TEST_F(ModAssets, ReadsAndAllocations) {
  bus_host_write32(0x80005000u, 0xA1B2C3D4u);
  struct Row {
    uint32_t address;
    uint32_t width;
    uint32_t value;
  };
  // The word is stored low byte first, so offset 0 reads 0xD4, offset 3 reads 0xA1 and the
  // halfword at offset 2 reads 0xA1B2. The last row reads the same word through its uncached
  // address.
  const Row rows[] = {{0x80005000u, 8, 0xD4}, {0x80005003u, 8, 0xA1}, {0x80005002u, 16, 0xA1B2},
                      {0x80005000u, 16, 0xC3D4}, {0xA0005000u, 32, 0xA1B2C3D4u}};
  for (bool sandboxed : {false, true}) {
    mod_own_view_mode = sandboxed;
    // Own-view mode plus an observer depth of 1 is the state that refuses writes. Reads must give
    // the same values in it, while both allocators return 0.
    mod_hook_state.observer_depth = sandboxed ? 1 : 0;
    for (const Row& r : rows) {
      const uint32_t v = r.width == 8 ? mod_read8(r.address) : r.width == 16 ? mod_read16(r.address)
                                                                              : mod_read32(r.address);
      EXPECT_EQ(v, r.value) << std::hex << r.address << " " << sandboxed;
    }
    EXPECT_EQ(mod_alloc_exp(16, 4) == 0, sandboxed);
    EXPECT_EQ(mod_alloc_high(16, 0) == 0, sandboxed);
  }
  mod_own_view_mode = false;
  mod_hook_state.observer_depth = 0;
  // Refused requests return 0: a size of zero, an alignment of 3, which is no power of two, and an
  // alignment of 8192. An alignment of 0 was accepted in the loop above.
  EXPECT_EQ(mod_alloc_high(0, 0), 0u);
  EXPECT_EQ(mod_alloc_high(16, 3), 0u);
  EXPECT_EQ(mod_alloc_exp(16, 8192), 0u);
  EXPECT_EQ(mod_alloc_exp(16, 4096) & 0xFFFu, 0u);
}

TEST_F(ModAssets, Counters) {
  // One text at two addresses is one row; a name freed after the call still reads back.
  const char literal[] = "hits";
  std::string copy = "hits";
  mod_counter_add(literal, 2);
  mod_counter_add(copy.c_str(), 3);
  {
    // The names differ in their last character alone, so they become two rows just when the full
    // 200 characters are compared. Both strings are gone before the read below.
    std::string first(200, 'n'), second(200, 'n');
    second.back() = 'm';
    mod_counter_add(first.c_str(), 1);
    mod_counter_add(second.c_str(), 1);
  }
  mod_counter_add(nullptr, 9);
  mod_counter_add("", 9);
  const char* names[8];
  // overflow starts at 7 so that the 0 expected later must have been written by the call.
  uint64_t values[8], frames[8], overflow = 7;
  // The null and empty names added above created no rows, leaving "hits" and the two long names,
  // in order of first use.
  ASSERT_EQ(mod_counters_read(names, values, frames, 8, &overflow), 3);
  EXPECT_STREQ(names[0], "hits");
  EXPECT_EQ(values[0], 5u);
  EXPECT_EQ(std::string(names[1]), std::string(200, 'n'));
  EXPECT_EQ(std::string(names[2]), std::string(199, 'n') + "m");
  EXPECT_EQ(overflow, 0u);
  // No frame pass has run since the adds, so the frame kept with the row still equals the current
  // counter.
  EXPECT_EQ(frames[0], mod_frame_counter());

  // 129 names: the 129th goes to the overflow sum; capacity 10 copies 10 and reports 128.
  mod_counters_clear();
  for (int i = 0; i < 129; ++i) mod_counter_add(("c" + std::to_string(i)).c_str(), 4);
  // c0 to c127 fill the 128 rows. c128 adds 4 in the loop and 1 here, which makes the overflow sum
  // of 5.
  mod_counter_add("c128", 1);
  // c0 already has a row, so a full table doesn't affect it. 4 + 0xFFFFFFFF no longer fits in 32
  // bits, which shows that the sum is kept in 64.
  mod_counter_add("c0", 0xFFFFFFFFu);
  const char* ten[10];
  uint64_t ten_values[10];
  EXPECT_EQ(mod_counters_read(ten, ten_values, nullptr, 10, &overflow), 128);
  EXPECT_EQ(overflow, 5u);
  EXPECT_STREQ(ten[9], "c9");
  EXPECT_EQ(ten_values[0], uint64_t{4} + 0xFFFFFFFFu);
  // With no room to copy into, the call still reports the row count and accepts null arrays. A
  // negative capacity behaves like 0.
  EXPECT_EQ(mod_counters_read(nullptr, nullptr, nullptr, 0, nullptr), 128);
  EXPECT_EQ(mod_counters_read(nullptr, nullptr, nullptr, -1, nullptr), 128);
}

}  // namespace
