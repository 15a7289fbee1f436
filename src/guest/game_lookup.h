// The game unit's lookups over its tables. Compiled into the generated unit (its tables source includes this
// header with its own tables), so the answers always describe the code that was translated.
#pragma once

#include <cstdint>

#include "guest/game_tables.h"
#include "guest/runtime_interface.h"

struct GameUnitLayout {
  const uint16_t* index;  // one slot per guest word from base: row number + 1, or 0
  uint32_t index_count;
  const GameEntry* rows;
  const CodeRange* ranges;
  uint32_t base_phys;     // physical address of the first indexed word
  uint32_t page_lo;       // physical 2 KB page range of the game image
  uint32_t page_span;
};

namespace gen {

inline bool game_contains(const GameUnitLayout& L, uint32_t a) {
  return ((a & 0x1FFFF800u) - L.page_lo) < L.page_span;
}

inline const GameEntry* game_row(const GameUnitLayout& L, uint32_t a) {
  const uint32_t o = (a & 0x1FFFFFFFu) - L.base_phys;
  if ((a & 3u) != 0 || o / 4 >= L.index_count) return nullptr;
  const uint16_t v = L.index[o / 4];
  if (v == 0) return nullptr;
  const GameEntry* row = &L.rows[v - 1];
  return row->address == a ? row : nullptr;
}

inline bool game_intact(const GameUnitLayout& L, uint32_t a, bool handoff) {
  const GameEntry* row = game_row(L, a);
  if (row == nullptr || row->range_count == 0) return false;
  const CodeRange* r = &L.ranges[row->first_range];
  return handoff ? text_guard_handoff_match(r, row->range_count) : text_guard_ranges_match(r, row->range_count);
}

inline int game_dispatch(const GameUnitLayout& L, CpuContext* ctx, uint32_t a) {
  if (!game_intact(L, a, false)) return 0;
  const GameEntry* row = game_row(L, a);
  irq_check_once(ctx, a);
  ctx->pc = row->resume_key;
  if (vsync_hle_try_skip(ctx, a) != 0) return 1;
  ++game_static_hits;
  row->function(ctx);
  return 1;
}

}  // namespace gen
