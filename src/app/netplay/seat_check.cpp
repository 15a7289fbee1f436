/*
 * Checks a seat list so that bad arguments win over slot faults, and a missing slot is reported
 * only once each seat has passed.
 */
#include "app/netplay/seat_check.h"

int netplay_seat_check(int32_t slot_count, const NetplaySeat* seats, int32_t seat_count) {
  if (slot_count < 2 || slot_count > 32 || seats == nullptr || seat_count < 1 || seat_count > 8) return 1;
  uint32_t covered = 0;  // bit n: slot n has a connection
  // A separate pass, so an unknown connection in a later seat gives 1 even when an earlier seat
  // has a bad slot.
  for (int32_t i = 0; i < seat_count; ++i) {
    if (seats[i].connection < 0) return 1;
  }
  for (int32_t i = 0; i < seat_count; ++i) {
    const NetplaySeat& s = seats[i];
    if (s.slot < 1 || s.slot >= slot_count) return 2;
    for (int32_t j = 0; j < i; ++j) {
      if (seats[j].connection == s.connection || seats[j].slot == s.slot) return 3;
    }
    // The slot is at most 31 here because slot_count is capped at 32, so the shift fits.
    covered |= 1u << s.slot;
  }
  for (int32_t slot = 1; slot < slot_count; ++slot) {
    if ((covered >> slot & 1u) == 0) return 4;
  }
  return 0;
}

const char* netplay_seat_check_text(int result) {
  switch (result) {
    case 0: return "ok";
    case 1: return "bad arguments";
    case 2: return "a connected seat holds no session slot";
    case 3: return "two connections for one seat";
    case 4: return "a session slot has no connection";
    default: return "unknown";
  }
}
