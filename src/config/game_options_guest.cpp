// The options store's exit save and status report, reading the options from guest memory through the bus.
// Kept apart from the store so the store's logic builds and is tested without the bus.
#include "core/bus.h"
#include "config/game_options.h"

void game_options_save() { game_options_save_with(bus_read8); }

size_t game_options_status_json(char* out, size_t capacity) {
  return game_options_status_json_with(out, capacity, bus_read8);
}
