// Without the netplay library every entry point answers "no session".
#include <gtest/gtest.h>

#include <cstring>

#include "app/netplay/netplay_launch.h"
#include "app/netplay/netplay_library.h"

namespace {

// Host calls are answered through a table of functions, which is the absent library's until
// netplay_library_set installs another. The tests check the absent answers, that no entry of that
// table is null, that a partly replaced copy takes over and null undoes it, and how text answers
// are cut to small buffers. The installed table is shared by the whole process, so a test that
// changes it has to put it back.
TEST(NetplayLibraryTest, SessionAnswersAreNone) {
  EXPECT_FALSE(netplay_active());
  EXPECT_FALSE(netplay_resimulating());
  EXPECT_EQ(netplay_sim_tick(), 0u);
  EXPECT_EQ(netplay_local_seat(), -1);
  EXPECT_EQ(netplay_local_input_player(), -1);
  EXPECT_EQ(netplay_input_pad(), 0);
  EXPECT_STREQ(netplay_transport_name(), "none");
  const NetplaySessionInfo* info = netplay_session_info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->aspect_width + info->aspect_height + info->active, 0u);
  EXPECT_FALSE(netplay_is_host());
  EXPECT_EQ(netplay_end(), -1);
  // With no session a tick is still admitted and no frame is dropped, so neither answer holds the
  // host back.
  EXPECT_TRUE(netplay_tick_admitted());
  EXPECT_EQ(netplay_admit_budget_ms(), 1500);
  EXPECT_EQ(netplay_frames_to_drop(), 0);
  EXPECT_EQ(netplay_save_state(3), 0);
  EXPECT_EQ(netplay_load_state(3), 0);
  // Preset to a nonzero value to show that the output is cleared even though the call reports
  // nothing to resume.
  uint32_t resume = 77;
  EXPECT_EQ(rollback_take_resume_pc(nullptr, &resume), 0);
  EXPECT_EQ(resume, 0u);
  NetplayLaunch launch;
  EXPECT_EQ(netplay_start(&launch), -1);
}

// Every entry point of the absent library's table is filled, so a fake that copies it and replaces a few
// entries never calls through an empty slot.
TEST(NetplayLibraryTest, AbsentTableIsComplete) {
  const NetplayLibrary& absent = netplay_library_absent();
  // The table is viewed as a plain array of pointers, so an entry added later is checked without
  // touching this test. A member that is not a pointer would break that view; the assertion only
  // catches one that upsets the size.
  static_assert(sizeof(NetplayLibrary) % sizeof(void*) == 0);
  void* slots[sizeof(NetplayLibrary) / sizeof(void*)];
  std::memcpy(slots, &absent, sizeof slots);
  for (size_t i = 0; i < sizeof slots / sizeof slots[0]; ++i) EXPECT_NE(slots[i], nullptr) << "entry " << i;
  EXPECT_EQ(g_netplay_library, &absent);
}

// An installed table answers for the host; null brings back the absent library.
TEST(NetplayLibraryTest, InstalledTableAnswers) {
  // Starting from a copy keeps the entries that are not replaced callable: netplay_resimulating
  // below still gets the absent answer.
  NetplayLibrary fake = netplay_library_absent();
  fake.active = [] { return true; };
  fake.sim_tick = [] { return 42u; };
  fake.transport_name = [] { return "lan"; };
  netplay_library_set(&fake);
  EXPECT_TRUE(netplay_active());
  EXPECT_EQ(netplay_sim_tick(), 42u);
  EXPECT_STREQ(netplay_transport_name(), "lan");
  EXPECT_FALSE(netplay_resimulating());
  // Needed before the test ends: fake is a local, and the other tests expect the absent library.
  netplay_library_set(nullptr);
  EXPECT_FALSE(netplay_active());
  EXPECT_STREQ(netplay_transport_name(), "none");
}

TEST(NetplayLibraryTest, TextAnswersFitTheBuffer) {
  struct Row {
    size_t capacity;
    const char* stall;  // expected text, cut to the buffer
    const char* lobby;
    const char* bios;   // untouched ("-") below 9 characters
  };
  // The capacity includes the terminator: 9 holds "this bui", 8 only "this bu". The BIOS name is
  // written whole or not at all, since "openbios" needs all 9.
  const Row rows[] = {
      {64, "off", "this build has no lobby client", "openbios"},
      {9, "off", "this bui", "openbios"},
      {8, "off", "this bu", "-"},
      {2, "o", "t", "-"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.capacity);
    char buf[64];
    uint32_t tick = 9;
    int32_t lead = 9;
    // Filling with 'x' makes a missing terminator show up as extra characters in the comparison.
    std::memset(buf, 'x', sizeof buf);
    netplay_stall_status(buf, r.capacity, &tick, &lead);
    EXPECT_STREQ(buf, r.stall);
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);
    std::memset(buf, 'x', sizeof buf);
    netplay_link_text(buf, r.capacity);
    EXPECT_STREQ(buf, r.stall);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(netplay_lobby_host(buf, r.capacity), -1);
    EXPECT_STREQ(buf, r.lobby);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(netplay_lobby_join(buf, r.capacity), -1);
    EXPECT_STREQ(buf, r.lobby);
    // A terminated marker, because at small capacities the buffer must come back unchanged and
    // still be readable as a string.
    std::strcpy(buf, "-");
    uint32_t size = 5, sum = 5;
    netplay_bios_identity(buf, r.capacity, &size, &sum);
    EXPECT_STREQ(buf, r.bios);
    // Both numbers are cleared even when the name did not fit.
    EXPECT_EQ(size + sum, 0u);
  }
  // Null buffers and outputs are accepted.
  netplay_stall_status(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(netplay_lobby_join(nullptr, 0), -1);
  netplay_bios_identity(nullptr, 0, nullptr, nullptr);
}

}  // namespace
