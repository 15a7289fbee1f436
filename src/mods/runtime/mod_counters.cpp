// The named counters of the mod runtime.
#include "mods/mod_counters.h"

#include <cstring>
#include <string>

#include "mods/mod_runtime_state.h"

namespace {

// Keeps a fixed table of named totals, each with the frame of its last change, found by a linear
// search over the rows in use. Adding creates a row on first use, and reading hands out name
// pointers that hold until the table is cleared.
struct CounterRow {
  std::string name;
  uint64_t value;
  uint64_t frame;
};

struct CounterTable {
  CounterRow rows[MOD_COUNTER_ROWS];
  int used = 0;
  uint64_t overflow = 0;
};

CounterTable& counters() {
  static CounterTable t;
  return t;
}

}  // namespace

void mod_counter_add(const char* name, uint32_t amount) {
  if (name == nullptr || name[0] == 0) return;
  CounterTable& t = counters();
  for (int i = 0; i < t.used; ++i) {
    CounterRow& row = t.rows[i];
    if (row.name == name) {
      row.value += amount;
      row.frame = mod_frame_counter();
      return;
    }
  }
  // With the table full, known names still count; amounts for new names are summed here.
  if (t.used == MOD_COUNTER_ROWS) {
    t.overflow += amount;
    return;
  }
  t.rows[t.used++] = CounterRow{name, amount, mod_frame_counter()};
}

int mod_counters_read(const char** names, uint64_t* values, uint64_t* frames, int capacity, uint64_t* overflow) {
  const CounterTable& t = counters();
  const int n = capacity < t.used ? capacity : t.used;
  for (int i = 0; i < n; ++i) {
    if (names != nullptr) names[i] = t.rows[i].name.c_str();
    if (values != nullptr) values[i] = t.rows[i].value;
    if (frames != nullptr) frames[i] = t.rows[i].frame;
  }
  if (overflow != nullptr) *overflow = t.overflow;
  // The full count, not the number copied, so a caller can tell when its arrays were too small.
  return t.used;
}

void mod_counters_clear() {
  CounterTable& t = counters();
  for (int i = 0; i < t.used; ++i) t.rows[i] = CounterRow{};
  t.used = 0;
  t.overflow = 0;
}
