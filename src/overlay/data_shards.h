// Data shards: the recorded effect of one run of a guest function (the memory it read with the values found,
// the memory it wrote with the values left, its exit registers and its cycles), replayed instead of the
// function when it is entered again with the same arguments over the same read memory. Shards are kept in
// memory and as ".dss" files in the shard folder. The bus calls the tracking hooks (core/data_shard_tracing.h)
// only while a recording runs; nothing in this program calls the entry and exit, so a recording is never armed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/data_shard_tracing.h"

struct CpuContext;

// What the tracking hooks reach once overlay_install_faces() filled them (guest address, access length in bytes).
void datashard_track_read(uint32_t address, uint32_t length);
void datashard_track_write(uint32_t address, uint32_t length);
void datashard_track_poison_dma();
void datashard_track_poison_thread();

void datashard_set_enabled(bool enabled);
// The shard folder "<cache_dir>/<game_id>/datashards", created when missing; nothing without both. The native
// overlay start-up hands over its cache root and game identifier.
void datashard_set_dir(const char* cache_dir, const char* game_id);
// Entry of a guest function: 1 when a shard was replayed (ctx->pc is then the return address), else 0.
int datashard_load(CpuContext* ctx, uint32_t key);
// Exit of a guest function, with the context as it returns.
void datashard_store(CpuContext* ctx);

struct DatashardStats {
  bool enabled, recording;
  uint64_t enters, replays, armed, completed, poisoned, verify_fail, bytes_replayed, cycles_credited;
  uint32_t shards, last_key, last_poison_key;
  uint32_t poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};
DatashardStats datashard_stats();
// The statistics and the shard folder ("dir", empty when none) as JSON members without braces; the length
// written (cut to the capacity).
size_t datashard_stats_json(char* out, size_t capacity);
// Forgets every shard, loaded key, counter and the folder, and ends any recording (tests).
void datashard_reset();
