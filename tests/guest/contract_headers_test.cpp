// The contract between generated code and the runtime, compiled together with every header that owns one of
// its operations: a second declaration with other types would stop this file compiling, and a declaration
// without a body would stop it linking. The calls below are the ones generated code makes.
#include "guest/bios_backend.h"
#include "guest/bios_dispatch_loop.h"
#include "guest/game_tables.h"
#include "guest/game_unit.h"
#include "guest/generated_support.h"
#include "guest/runtime_interface.h"

#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/bus_ram_store.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/debug_poll.h"
#include "core/draw_clamp.h"
#include "core/game_entry.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/icache.h"
#include "core/interlock.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/lockstep.h"
#include "core/mips_decoder.h"
#include "core/mod_hooks.h"
#include "core/precise_slice.h"
#include "core/precision_hooks.h"
#include "core/segment_alias.h"
#include "core/timing.h"
#include "core/trace_rings.h"
#include "core/vsync_hle.h"
#include "gte/gte.h"
#include "overlay/data_shards.h"
#include "overlay/native_dispatch.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// The types generated code and the dispatch loop rely on.
static_assert(std::is_same_v<decltype(hle_override_callback), BiosKernelHook>);
static_assert(std::is_same_v<decltype(vsync_hle_try_skip(nullptr, 0)), bool>);
static_assert(std::is_same_v<decltype(game_dispatch_static(nullptr, 0)), int>);

TEST(ContractHeaders, GeneratedCodeReachesTheGteMoves) {
  CpuContext ctx{};
  // What a translated MTC2/MFC2, CTC2/CFC2 and a command compile to.
  gte_write_data(&ctx, 9, 0x1234u);         // IR1
  EXPECT_EQ(gte_read_data(&ctx, 9), 0x1234u);
  gte_write_ctrl(&ctx, 26, 0x00000155u);    // H
  EXPECT_EQ(gte_read_ctrl(&ctx, 26), 0x155u);
  gte_write_data(&ctx, 12, 0x00100010u);    // SXY0..2 for NCLIP
  gte_write_data(&ctx, 13, 0x00100020u);
  gte_write_data(&ctx, 14, 0x00200010u);
  gte_command(&ctx, 0x1400006u);           // NCLIP
  EXPECT_EQ(gte_read_data(&ctx, 24), 256u);  // MAC0: the doubled signed area
  gte_swc2_hook(0x80000100u, 12);
}

}  // namespace
