// The data-shard reports before overlay's start-up fills them: nothing records, so nothing is noted.
#include "core/data_shard_tracing.h"

namespace {

void ignore_access(uint32_t, uint32_t) {}
void ignore_poison() {}

}  // namespace

DatashardTraceHooks datashard_trace_hooks = {
    .note_read = ignore_access,
    .note_write = ignore_access,
    .poison_dma = ignore_poison,
    .poison_thread = ignore_poison,
};
