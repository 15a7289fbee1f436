// Native overlay code meets the hooks only the interpreter applies: a function whose code holds a mod's
// instruction-site hook, a dispatch hook's target or a widescreen site row is left to the interpreter, so its
// native and interpreted runs give one result and one hook count; with the hooks elsewhere, or gone, it runs
// natively again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guest_dispatch.h"
#include "gpu/widescreen.h"
#include "gpu/widescreen_handover.h"
#include "mod_runtime_support.h"
#include "overlay/overlay_faces.h"
#include "overlay/overlay_fixture.h"

namespace {

using namespace modrt_test;

constexpr uint32_t kEntry = 0x80100300u;   // six "addiu v0, a0, 1", jr ra, nop; natively v0 = a0 + 1
constexpr uint32_t kReturn = 0x80100600u;
constexpr int32_t kMargin = 53;            // X squash at 16:9: the extra width per side

uint32_t g_site_calls = 0;
uint32_t g_dispatch_calls = 0;

struct CallResult {
  uint32_t v0, a0, site_calls, dispatch_calls;
  uint64_t native_calls, hook_declines;
};

class HookedNativeOverlay : public NativeOverlay {
 protected:
  void SetUp() override {
    overlay_install_faces();
    ModRuntime::reset();
    NativeOverlay::SetUp();
    g_site_calls = g_dispatch_calls = 0;
  }
  void TearDown() override {
    ws_handover_reset();
    ws_configure(4, 3, 0, 0, 0);
    overlay_native_set_enabled(true);
    ModRuntime::reset();
    NativeOverlay::TearDown();
  }
  // One guest call of the function with a0 = 5, natively when the loader may run native code.
  CallResult call(bool native) {
    overlay_native_set_enabled(native);
    g_site_calls = g_dispatch_calls = 0;
    const OverlayLoaderCounters before = overlay_loader_counters();
    ctx_.gpr[29] = 0x801FFF00u;
    ctx_.gpr[31] = kReturn;
    ctx_.gpr[4] = 5;
    ctx_.gpr[2] = 0;
    EXPECT_TRUE(dispatch_guest_call(&ctx_, kEntry, kReturn));
    EXPECT_EQ(ctx_.pc, kReturn);
    const OverlayLoaderCounters after = overlay_loader_counters();
    overlay_native_set_enabled(true);
    return {ctx_.gpr[2], ctx_.gpr[4], g_site_calls, g_dispatch_calls,
            after.dispatch_native - before.dispatch_native, after.hook_declines - before.hook_declines};
  }
};

// A site hook that counts and adds 10 to a0 before the second addiu runs.
void add_ten(CpuContext* ctx, uint32_t) {
  ++g_site_calls;
  ctx->gpr[4] += 10;
}
void count_dispatch(CpuContext*, uint32_t) { ++g_dispatch_calls; }

struct HookCase {
  const char* what;
  uint32_t site;         // a site hook's address (0 none)
  uint32_t dispatch;     // a dispatch observer's address (0 none)
  uint32_t bias_site;    // a widescreen bias row's address (0 none)
  bool native;           // the function still runs natively
  uint32_t v0, site_calls, dispatch_calls;
};

TEST_F(HookedNativeOverlay, HookedCodeRunsAsTheInterpreterRunsIt) {
  library("00100000_0badf00d.so", "", manifest());
  overlay_native_startup(root_.c_str(), "DEMO-00001", 0x1234ABCDu);
  const HookCase cases[] = {
      {"site hook", 0x80100304u, 0, 0, false, 16, 1, 0},
      {"dispatch target", 0, kEntry, 0, false, 6, 0, 1},
      {"widescreen row", 0, 0, 0x80100314u, false, 6 + kMargin, 0, 0},
      {"site hook and widescreen row", 0x80100304u, 0, 0x80100314u, false, 16 + kMargin, 1, 0},
      {"hooks in other code", 0x80100404u, 0x80100400u, 0x80100414u, true, 6, 0, 0},
      {"no hooks", 0, 0, 0, true, 6, 0, 0},
  };
  for (const HookCase& c : cases) {
    ModRuntime::reset();
    ws_handover_reset();
    if (c.site != 0) {
      ASSERT_TRUE(registry_add_site_hook("p.site", c.site, kAddiu, add_ten)) << c.what;
    }
    if (c.dispatch != 0) {
      ASSERT_TRUE(registry_add_dispatch_observer("p.site", c.dispatch, count_dispatch)) << c.what;
    }
    install_plan({plugin("p.site")});
    mod_hook_tables_build(mod_active_plan().plugins);
    if (c.bias_site != 0) {
      const uint32_t bias[] = {c.bias_site};
      ws_set_cull_sites(bias, 1, nullptr, 0, nullptr, 0);
    }
    ws_set_full_2d(true);
    ws_configure(16, 9, 0, 0, 1);
    ASSERT_EQ(ws_extra_per_side(), kMargin);
    // The fixture's code is put back: the reset before powered the memory on again.
    const uint32_t body[8] = {kAddiu, kAddiu, kAddiu, kAddiu, kAddiu, kAddiu, kJrRa, 0};
    put_code(0x100300u, body, 8);

    const CallResult interpreted = call(false);
    const CallResult native = call(true);
    EXPECT_EQ(native.v0, interpreted.v0) << c.what;
    EXPECT_EQ(native.a0, interpreted.a0) << c.what;
    EXPECT_EQ(native.site_calls, interpreted.site_calls) << c.what;
    EXPECT_EQ(native.dispatch_calls, interpreted.dispatch_calls) << c.what;
    EXPECT_EQ(native.v0, c.v0) << c.what;
    EXPECT_EQ(native.site_calls, c.site_calls) << c.what;
    EXPECT_EQ(native.dispatch_calls, c.dispatch_calls) << c.what;
    EXPECT_EQ(native.native_calls, c.native ? 1u : 0u) << c.what;
    EXPECT_EQ(native.hook_declines, c.native ? 0u : 1u) << c.what;
    EXPECT_EQ(interpreted.native_calls, 0u) << c.what;
  }
}

}  // namespace
