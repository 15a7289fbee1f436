// What generated code calls in the runtime and which runtime globals it touches, seen from the generated
// side. Every operation comes from its owner's header; this header only gathers them, and declares the
// dispatch-loop counters that the guest folder itself owns.
#pragma once

#include <cstdint>

#include "core/bios_hle.h"
#include "core/bus.h"
#include "core/code_validity.h"
#include "core/cpu_context.h"
#include "core/data_shard_tracing.h"
#include "core/debug_poll.h"
#include "core/draw_clamp.h"
#include "core/game_entry.h"
#include "core/guest_dispatch.h"
#include "core/guest_exceptions.h"
#include "core/guest_threads.h"
#include "core/icache.h"
#include "core/instruction_outcome.h"
#include "core/interlock.h"
#include "core/irq_delivery.h"
#include "core/load_delay.h"
#include "core/lockstep.h"
#include "core/mod_hooks.h"
#include "core/precise_slice.h"
#include "core/precision_hooks.h"
#include "core/segment_alias.h"
#include "core/trace_rings.h"
#include "gte/gte.h"
#include "guest/bios_backend_registry.h"
#include "guest/cps_mode.h"
#include "guest/game_tables.h"

// Dispatch-loop state shared between the BIOS unit and the runtime's dispatchers.
extern uint64_t bail_first_count;
extern uint64_t bail_resolved_count;
extern uint64_t bios_static_hits;
extern uint32_t bios_last_static_key;
