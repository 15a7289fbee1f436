// Small netplay front-end helpers: the socket error classes behind the start failure texts, the input
// frame clean-up before a frame is sent, and the lobby address.
#pragma once

#include <cstdint>

struct PadInputFrame;

// 2 not permitted (13, 10013), 1 address in use (48, 98, 10048), 3 address not available (49, 99, 10049),
// else 0.
int net_socket_error_class(int system_error);
// Marks the frame valid; a type above 3 becomes 0; type 0 centres its four analog bytes; types 1 and 2 snap
// each analog byte from 105 to 151 to 128, type 3 only the first. Null is ignored.
void netplay_pad_frame_normalise(PadInputFrame* frame);
// "PSX_NET_LOBBY_URL" when set and non-empty, else the built-in lobby endpoint.
const char* netplay_lobby_url();
