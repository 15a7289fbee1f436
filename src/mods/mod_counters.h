// Named counters that plugins and the runtime bump for diagnostics: up to 128 rows in order of first use,
// each with its value and the mod frame of its last change, and one overflow sum for names beyond those.
#pragma once

#include <cstdint>

constexpr int MOD_COUNTER_ROWS = 128;

// Adds `amount` to the row of that name (compared as text; each row keeps its own copy of the whole name);
// ignored for a null or empty name.
void mod_counter_add(const char* name, uint32_t amount);
// Copies min(capacity, rows) rows in row order (the names stay valid while the rows exist), stores the overflow
// sum when asked and returns the number of rows in use.
int mod_counters_read(const char** names, uint64_t* values, uint64_t* frames, int capacity, uint64_t* overflow);
// Empties the table and the overflow sum (tests).
void mod_counters_clear();
