// The session side of the netplay front end, driven by a fake library and a fake host clock: the frame pump's
// input hand-off, waiting reports and timeouts, the match end that ends the process, and the start of a
// session once the library accepts it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/frame/frame_input.h"
#include "app/frame/frame_pacer.h"
#include "app/frame/host_frame.h"
#include "app/frame/frame_state.h"
#include "app/netplay/netplay_launch.h"
#include "app/netplay/netplay_library.h"
#include "app/netplay/netplay_session.h"
#include "app/startup/frontend_config.h"
#include "core/guest_exceptions.h"
#include "core/idle_skip.h"
#include "diag/fatal.h"
#include "mods/mod_runtime_state.h"
#include "host_input/pad_frame.h"

namespace {

// What the fake library answers; each test sets what it needs.
struct Fake {
  bool active = true;
  int polls = 0;
  int admit_after_polls = 1;  // tick_admitted from this poll on
  int wants_input = 0;        // frames the library still wants
  std::vector<PadInputFrame> sent;
  bool peer_gone = false;
  uint64_t boot_mismatch_since = 0;
  bool load_failed = false;
  bool barrier_pending = false;
  bool link_up = true;
  uint64_t admit_wait_since = 0;
  bool desync = false;
  uint32_t desync_tick = 0;
  const char* stall = "off";
  int local_input_player = 0;
  int start_code = 0;
  int shutdowns = 0;
  bool exit_during_pump = false;
  bool resimulating = false;
  int frames_to_drop = 0;
  int drops = 0;
};
Fake g_fake;

// The fake host: a clock that sleeping advances, events and samples on demand.
struct Host {
  uint64_t now = 1000;
  uint32_t per_sleep_ms = 1;  // the clock advance of each sleep (whatever the request)
  std::vector<uint32_t> sleeps;
  int events = 0;
  int now_calls = 0;
  int present_holds = 0;
  int reopens = 0;
  bool sample_ok[2] = {true, true};
  PadInputFrame sample[2] = {{0xFFFE, {10, 20, 30, 40}, 0, 0}, {0xFFFD, {120, 140, 0, 255}, 1, 0}};
};
Host g_host;

NetplayLibrary fake_library() {
  NetplayLibrary f = netplay_library_absent();
  f.active = [] { return g_fake.active; };
  f.sim_tick = [] { return 7u; };
  f.local_input_player = [] { return g_fake.local_input_player; };
  f.transport_name = [] { return "lan"; };
  f.poll = [] { ++g_fake.polls; };
  f.resimulating = [] { return g_fake.resimulating; };
  f.frames_to_drop = [] { return g_fake.frames_to_drop; };
  f.drop_frame = [] { ++g_fake.drops; };
  f.tick_admitted = [] { return g_fake.polls >= g_fake.admit_after_polls; };
  f.wants_input = [] { return g_fake.wants_input > 0; };
  f.submit_input = [](const PadInputFrame* frame) {
    g_fake.sent.push_back(*frame);
    --g_fake.wants_input;
  };
  f.peer_gone = [] { return g_fake.peer_gone; };
  f.boot_mismatch_since = [] { return g_fake.boot_mismatch_since; };
  f.state_load_failed = [] { return g_fake.load_failed; };
  f.state_barrier_pending = [] { return g_fake.barrier_pending; };
  f.link_up = [] { return g_fake.link_up; };
  f.link_text = [](char* text, size_t capacity) { std::snprintf(text, capacity, "%s", "relay pending"); };
  f.admit_wait_since = [] { return g_fake.admit_wait_since; };
  f.input_desync = [](uint32_t* tick, uint32_t* local, uint32_t* remote) {
    if (!g_fake.desync) return false;
    *tick = g_fake.desync_tick;
    *local = 0xFFF7;
    *remote = 0xFFFF;
    return true;
  };
  f.stall_status = [](char* text, size_t capacity, uint32_t* tick, int32_t* lead) {
    std::snprintf(text, capacity, "%s", g_fake.stall);
    *tick = 7;
    *lead = 2;
  };
  f.start = [](const NetplayLaunch*) { return g_fake.start_code; };
  f.shutdown = [] {
    ++g_fake.shutdowns;
    std::fprintf(stderr, "fake shutdown lockstep=%d origin=%s\n", g_pacing.netplay_lockstep ? 1 : 0, exit_origin());
  };
  return f;
}

constexpr NetplayHost kFakeHost = {
    .now_ms = [] {
      ++g_host.now_calls;
      return g_host.now;
    },
    .sleep_ms =
        [](uint32_t ms) {
          g_host.sleeps.push_back(ms);
          g_host.now += g_host.per_sleep_ms;
          // A library that clears its desync after a while.
          if (g_fake.desync && g_host.sleeps.size() >= 3) g_fake.desync = false;
          if (g_fake.exit_during_pump) sched_request_exit();
        },
    .pump_events = [] {},
    .poll_events =
        [] {
          const int e = g_host.events;
          g_host.events = 0;
          return e;
        },
    .reopen_controllers = [] { ++g_host.reopens; },
    .update_gamepads = [] {},
    .present_hold = [] { ++g_host.present_holds; },
    .sample_input =
        [](int player, PadInputFrame* out) {
          if (!g_host.sample_ok[player]) return false;
          *out = g_host.sample[player];
          return true;
        },
};

class NetplaySessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = Fake{};
    g_host = Host{};
    library_ = fake_library();
    netplay_library_set(&library_);
    netplay_host_set(&kFakeHost);
    g_pacing.netplay_lockstep = false;
    g_frontend.headless = false;
    ::unsetenv("PSX_NET_ADMIT_STALL_MS");
    ::unsetenv("PSX_LOAD_SLOT");
  }
  void TearDown() override {
    netplay_library_set(nullptr);
    netplay_host_set(nullptr);
    g_pacing.netplay_lockstep = false;
    g_frontend.headless = false;
    sched_clear_exit_request();
  }
  NetplayLibrary library_{};
};

TEST_F(NetplaySessionTest, PumpReturnsAtOnceWithoutSession) {
  g_fake.active = false;
  netplay_frame_pump(-1);
  EXPECT_EQ(g_fake.polls, 0);
  EXPECT_EQ(g_host.now_calls, 0);
  // The absent library never has a session either.
  netplay_library_set(nullptr);
  netplay_frame_pump(0);
  EXPECT_EQ(g_host.now_calls, 0);
}

// The frames handed to the library: an override word (all released when headless), else a sample of the local
// input player, the other player, or all released; cleaned before sending.
TEST_F(NetplaySessionTest, PumpHandsInputUntilAdmitted) {
  struct Row {
    const char* what;
    int32_t override_word;
    bool headless;
    int local_player;
    bool ok0, ok1;
    PadInputFrame want;
  };
  const Row rows[] = {
      {"override word", 0xFFF7, false, 0, true, true, {0xFFF7, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
      {"override while headless sends nothing pressed", 0xFFF7, true, 0, true, true,
       {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
      {"digital sample centres the sticks", -1, false, 0, true, true, {0xFFFE, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
      {"analog sample snaps near-centre bytes", -1, false, 1, true, true, {0xFFFD, {128, 128, 0, 255}, 1, 1}},
      {"falls back to the other player", -1, false, 0, false, true, {0xFFFD, {128, 128, 0, 255}, 1, 1}},
      {"automatic player (-1) samples player 1", -1, false, -1, true, false, {0xFFFE, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
      {"no player gives all released", -1, false, 0, false, false, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_fake = Fake{};
    g_host = Host{};
    g_fake.wants_input = 2;
    g_fake.admit_after_polls = 3;
    g_fake.local_input_player = r.local_player;
    g_frontend.headless = r.headless;
    g_host.sample_ok[0] = r.ok0;
    g_host.sample_ok[1] = r.ok1;
    netplay_frame_pump(r.override_word);
    EXPECT_EQ(g_fake.polls, 3);
    ASSERT_EQ(g_fake.sent.size(), 2u);
    for (const PadInputFrame& f : g_fake.sent) {
      EXPECT_EQ(f.buttons, r.want.buttons);
      EXPECT_EQ(f.type, r.want.type);
      EXPECT_EQ(f.valid, 1);
      EXPECT_EQ(std::memcmp(f.analog, r.want.analog, 4), 0)
          << int(f.analog[0]) << "," << int(f.analog[1]) << "," << int(f.analog[2]) << "," << int(f.analog[3]);
    }
  }
}

// An own-view input plugin's pad transform rewrites what the pump hands the library.
TEST_F(NetplaySessionTest, OwnViewInputPluginTransformsThePumpedInput) {
  CorvalineV4::ModPlan plan;
  plan.ok = true;
  plan.plugins.push_back(CorvalineV4::ModPlanPlugin{"input.plugin", "pkg", "f", false, true, false});
  mod_runtime_install_for_test(std::move(plan), {}, true);
  mod_own_view_mode = true;
  const ModPadTransform transform{sizeof(ModPadTransform), 0x3, 1, [](const PadTransformInput*, PadFrame* f) {
                                    f->buttons = 0xABCD;
                                    f->type = 1;
                                    f->lx = 7;
                                    return 1;
                                  }};
  ASSERT_EQ(pad_transform_register(0, &transform), 1);
  EXPECT_EQ(mod_own_view_active(), 1);
  EXPECT_TRUE(mod_own_view_input_plugin());
  g_fake.wants_input = 1;
  netplay_frame_pump(-1);
  ASSERT_EQ(g_fake.sent.size(), 1u);
  EXPECT_EQ(g_fake.sent[0].buttons, 0xABCD);
  EXPECT_EQ(g_fake.sent[0].type, 1);
  EXPECT_EQ(g_fake.sent[0].analog[0], 7);
  pad_transforms_clear();
  mod_own_view_mode = false;
  mod_runtime_install_for_test({}, {}, false);
}

// While the tick waits: a report every 2000 ms (with the link text while the link is down), the held picture
// while the library is stalled, controllers reopened on a device change, and one desync line per desync.
TEST_F(NetplaySessionTest, PumpWaitReportsAndHolds) {
  g_host.per_sleep_ms = 500;
  g_fake.admit_after_polls = 10;
  g_fake.link_up = false;
  g_fake.stall = "input";
  g_host.events = NETPLAY_EVENT_PADS_CHANGED;
  ::testing::internal::CaptureStderr();
  netplay_frame_pump(-1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("corvaline: netplay admit waiting sim=7 stall=input lead=2 (2000ms, linking)\n"
                     "corvaline: netplay link not up: relay pending\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("(4000ms, linking)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("(6000ms"), std::string::npos) << err;
  EXPECT_EQ(g_host.present_holds, 9);
  EXPECT_EQ(g_host.reopens, 1);

  // A stall text of "off" holds nothing; a link that is up reports without the link line.
  g_fake = Fake{};
  g_host = Host{};
  g_host.per_sleep_ms = 1000;
  g_fake.admit_after_polls = 4;
  ::testing::internal::CaptureStderr();
  netplay_frame_pump(-1);
  const std::string up = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(up.find("corvaline: netplay admit waiting sim=7 stall=off lead=2 (2000ms)\n"), std::string::npos) << up;
  EXPECT_EQ(up.find("link not up"), std::string::npos) << up;
  EXPECT_EQ(g_host.present_holds, 0);

  // A desync: one line on standard output, a 16 ms wait per pass until it clears.
  g_fake = Fake{};
  g_host = Host{};
  g_fake.desync = true;
  g_fake.desync_tick = 99;
  ::testing::internal::CaptureStdout();
  netplay_frame_pump(-1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "corvaline: netplay INPUT desync tick=99 local=0000fff7 remote=0000ffff \xE2\x80\x94 stalled\n");
  ASSERT_GE(g_host.sleeps.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(g_host.sleeps[i], 16u);
}

TEST(NetplayAdmitStall, VariableRange) {
  struct Row {
    const char* text;
    uint32_t want;
  };
  const Row rows[] = {{nullptr, 20000}, {"", 20000},       {"1999", 20000},   {"2000", 2000}, {"600000", 600000},
                      {"600001", 20000}, {"abc", 20000}, {"-5000", 20000}, {"45000", 45000}};
  for (const Row& r : rows) EXPECT_EQ(netplay_admit_stall_ms(r.text), r.want) << (r.text ? r.text : "(unset)");
}

using NetplaySessionDeathTest = NetplaySessionTest;

// Every way the pump ends a match: its line, the match-end text, lockstep off before the library shuts down,
// the exit origin, and exit status 0.
TEST_F(NetplaySessionDeathTest, PumpEndsTheMatch) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* what;
    void (*set)();
    const char* stderr_has;  // a regular expression
  };
  const Row rows[] = {
      {"peer gone", [] { g_fake.peer_gone = true; },
       "origin=netplay_peer_disconnect\ncorvaline: The match ended: the other player left or stopped responding"},
      {"peer gone during a boot mismatch",
       [] {
         g_fake.peer_gone = true;
         g_fake.boot_mismatch_since = 900;
       },
       "origin=netplay_boot_mismatch\ncorvaline: The match ended: the players' consoles started differently"},
      {"boot mismatch held 3000 ms",
       [] {
         g_fake.boot_mismatch_since = 1000;
         g_fake.admit_after_polls = 1 << 30;
         g_host.per_sleep_ms = 1000;
       },
       "corvaline: netplay boot digest mismatch held 3000 ms .* returning to lobby\n.*consoles started differently"},
      {"shared state failed to load", [] { g_fake.load_failed = true; },
       "corvaline: The match ended: a player could not load the shared save state"},
      {"state barrier timeout",
       [] {
         g_fake.barrier_pending = true;
         g_fake.stall = "barrier";
         g_fake.admit_after_polls = 1 << 30;
         g_host.per_sleep_ms = 30000;
       },
       "corvaline: netplay state barrier timeout sim=7 stall=barrier lead=2 .* returning to lobby\n"
       ".*loading the shared save state timed out"},
      {"link stall timeout",
       [] {
         g_fake.link_up = false;
         g_fake.admit_after_polls = 1 << 30;
         g_host.per_sleep_ms = 45000;
       },
       "corvaline: netplay link stall timeout sim=7 stall=off lead=2 .*could not connect to the other player in time"},
      {"admit stall timeout",
       [] {
         g_fake.admit_wait_since = 1000;
         g_fake.admit_after_polls = 1 << 30;
         g_host.per_sleep_ms = 10000;
       },
       "corvaline: netplay admit stall timeout sim=7 stall=off lead=2 .*the players' games stopped running in step"},
      {"window close",
       [] {
         g_fake.admit_after_polls = 1 << 30;
         g_host.events = NETPLAY_EVENT_WINDOW_CLOSE;
       },
       "fake shutdown lockstep=0 origin=sdl_window_close\nfake shutdown lockstep=0 origin=sdl_window_close\n$"},
      {"escape",
       [] {
         g_fake.admit_after_polls = 1 << 30;
         g_host.events = NETPLAY_EVENT_ESCAPE;
       },
       "fake shutdown lockstep=0 origin=netplay_barrier_escape\nfake shutdown lockstep=0 "
       "origin=netplay_barrier_escape\n$"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_fake = Fake{};
    g_host = Host{};
    r.set();
    g_pacing.netplay_lockstep = true;
    EXPECT_EXIT(netplay_frame_pump(-1), ::testing::ExitedWithCode(0), r.stderr_has);
  }
}

// The match end itself, for each reason: the library told to end, the text when there is one, then the runtime
// shutdown (which tells the library again).
TEST_F(NetplaySessionDeathTest, ExitWithReasonTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* reason;
    const char* stderr_is;  // a regular expression over the whole of standard error
  };
  const Row rows[] = {
      {"netplay_load_stall",
       "^fake shutdown lockstep=0 origin=netplay_load_stall\n"
       "corvaline: The match ended: loading the shared save state timed out\\.\n"
       "fake shutdown lockstep=0 origin=netplay_load_stall\n$"},
      {"netplay_link_stall",
       "^fake shutdown lockstep=0 origin=netplay_link_stall\n"
       "corvaline: The match ended: could not connect to the other player in time\\.\n"
       "fake shutdown lockstep=0 origin=netplay_link_stall\n$"},
      {"netplay_escape",
       "^fake shutdown lockstep=0 origin=netplay_escape\nfake shutdown lockstep=0 origin=netplay_escape\n$"},
      {"sdl_window_close",
       "^fake shutdown lockstep=0 origin=sdl_window_close\nfake shutdown lockstep=0 origin=sdl_window_close\n$"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reason);
    g_pacing.netplay_lockstep = true;
    EXPECT_EXIT(runtime_exit_with_reason(r.reason), ::testing::ExitedWithCode(0), r.stderr_is);
  }
}

// The start once the library accepts it: the local view, the start line, the wait for the other player, then
// lockstep with idle skip and automatic FMV skipping off.
TEST_F(NetplaySessionTest, SessionBeginArmsLockstep) {
  NetplayLaunch launch;
  netplay_launch_defaults(&launch);
  launch.slot = 1;
  launch.input_player = 0;
  launch.transport = 1;
  netplay_copy_text(launch.peer, "10.0.0.2:7777");
  launch.session_id = 9;
  ::setenv("PSX_LOAD_SLOT", "3", 1);
  idle_skip_set(true);
  frontend_config().auto_skip_fmv = true;
  g_fake.wants_input = 1;
  ::testing::internal::CaptureStdout();
  const int code = netplay_session_begin(launch);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::unsetenv("PSX_LOAD_SLOT");
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("corvaline: netplay transport=lan slot=1 input_player=0 delay=2 force_turn=0 bind=0.0.0.0:7777 "
                     "peer=(ice) session=9\n"
                     "corvaline: PSX_LOAD_SLOT=3 ignored (use the save-state menu after netplay starts)\n"
                     "corvaline: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n"
                     "corvaline: netplay \xE2\x80\x94 idle_skip forced off\n"
                     "corvaline: netplay lockstep armed (sim_tick=7, vsync off)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_fake.sent.size(), 1u);  // the wait pumped once, with the host's input
  EXPECT_TRUE(g_pacing.netplay_lockstep);
  EXPECT_FALSE(idle_skip_enabled());
  EXPECT_FALSE(frontend_config().auto_skip_fmv);

  // A start the library refuses: the failure line, status 1, nothing armed.
  g_pacing.netplay_lockstep = false;
  g_fake.start_code = -4;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(netplay_session_begin(launch), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("corvaline: netplay start failed (-4) \xE2\x80\x94 "), std::string::npos) << err;
  EXPECT_FALSE(g_pacing.netplay_lockstep);

  // The guest asked to exit while waiting: the start is abandoned.
  g_fake.start_code = 0;
  g_fake.admit_after_polls = 5;
  g_fake.exit_during_pump = true;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(netplay_session_begin(launch), NETPLAY_SESSION_ABANDONED);
  const std::string abandoned = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(abandoned.find("lockstep armed"), std::string::npos) << abandoned;
  EXPECT_FALSE(g_pacing.netplay_lockstep);
}

// The host frame's netplay tail: the pump steps with the frame's tick; then a skipped frame, an exit request or a
// re-simulation end the frame; a drop the library asks for replaces the pacing wait.
TEST_F(NetplaySessionTest, HostFrameTailPumpsThenDropsOrPaces) {
  struct Row {
    const char* what;
    int32_t netplay_active, skipped;
    bool resimulating;
    int frames_to_drop;
    bool pumped;
    int drops;
    uint64_t waits;
  };
  const Row rows[] = {
      {"no session this frame", 0, 0, false, 1, false, 0, 0},
      {"paced once more", 1, 0, false, 0, true, 0, 1},
      {"skipped frame", 1, 1, false, 1, true, 0, 0},
      {"re-simulation", 1, 0, true, 1, true, 0, 0},
      {"library drops the frame", 1, 0, false, 2, true, 1, 0},
  };
  const double saved_interval = g_pacing.pacer_interval_ms;
  g_pacing.pacer_interval_ms = 0.001;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g_fake = Fake{};
    g_host = Host{};
    g_fake.resimulating = r.resimulating;
    g_fake.frames_to_drop = r.frames_to_drop;
    const uint64_t waits_before = frame_limiter_calls();
    host_frame_netplay_tail(HostFrameResult{r.netplay_active, r.skipped, -1});
    EXPECT_EQ(g_fake.polls > 0, r.pumped);
    EXPECT_EQ(g_fake.drops, r.drops);
    EXPECT_EQ(frame_limiter_calls() - waits_before, r.waits);
  }
  // An exit requested before the tail skips the pump and the wait.
  g_fake = Fake{};
  sched_request_exit();
  const uint64_t waits_before = frame_limiter_calls();
  host_frame_netplay_tail(HostFrameResult{1, 0, -1});
  EXPECT_EQ(g_fake.polls, 0);
  EXPECT_EQ(frame_limiter_calls(), waits_before);
  g_pacing.pacer_interval_ms = saved_interval;
}

}  // namespace
