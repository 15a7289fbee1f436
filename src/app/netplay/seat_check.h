// The seat assignment of a session: every connected remote player holds one session slot, and every slot but
// the host's (0) has exactly one connection. Nothing calls it without the netplay library.
#pragma once

#include <cstdint>

struct NetplaySeat {
  int32_t connection;  // the connection's id; negative: not known
  int32_t slot;        // the session slot the seat holds
};

// 0 ok; 1 bad arguments (slot count outside 2..32, seat count outside 1..8, no seats, an unknown connection);
// 2 a connected seat holds no session slot (outside 1..count-1); 3 two connections for one seat (a repeated
// connection or slot); 4 a session slot has no connection.
int netplay_seat_check(int32_t slot_count, const NetplaySeat* seats, int32_t seat_count);
// "ok", "bad arguments", "a connected seat holds no session slot", "two connections for one seat",
// "a session slot has no connection", else "unknown".
const char* netplay_seat_check_text(int result);
