/*
 * Sorts socket errors into classes, tidies a pad frame in place and picks the lobby address, with
 * no state shared between them.
 */
#include "app/netplay/netplay_helpers.h"

#include <cstdlib>

#include "app/frame/frame_input.h"

int net_socket_error_class(int e) {
  if (e == 13 || e == 10013) return 2;
  if (e == 48 || e == 98 || e == 10048) return 1;
  if (e == 49 || e == 99 || e == 10049) return 3;
  return 0;
}

void netplay_pad_frame_normalise(PadInputFrame* f) {
  if (f == nullptr) return;
  f->valid = 1;
  if (f->type > 3) f->type = 0;
  if (f->type == 0) {
    for (uint8_t& a : f->analog) a = 0x80;
    return;
  }
  const int count = f->type == 3 ? 1 : 4;
  for (int i = 0; i < count; ++i) {
    // The band reaches 23 either side of 128, so 110 becomes 128 and 104 stays.
    if (f->analog[i] >= 105 && f->analog[i] <= 151) f->analog[i] = 128;
  }
}

const char* netplay_lobby_url() {
  const char* v = std::getenv("PSX_NET_LOBBY_URL");
  return (v != nullptr && v[0] != '\0') ? v : "ws://localhost:8765";
}
