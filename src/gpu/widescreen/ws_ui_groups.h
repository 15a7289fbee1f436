// The UI-group state that the ordering-table prescan fills and the primitive adjustment reads: its counters, its
// reset, and the JSON dump of it for the debug port.
#pragma once

#include <cstddef>
#include <cstdint>

struct WsUiStats {
  uint64_t hits;      // lookups that found their item
  uint64_t squashed;  // primitives squashed about a group's anchor
};
extern WsUiStats ws_ui_stats;

// Empties the UI-group state: no items, no packets, a new scan generation, no rank, not dense, counters 0.
void ws_ui_state_reset();
// Writes the state as a JSON fragment (no braces) into buffer, never more than length bytes; returns the
// characters written.
int ws_ui_groups_json(char* buffer, size_t length);
