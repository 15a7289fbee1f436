// Netplay front-end helpers: socket error classes, input frame clean-up and the lobby address.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "app/frame/frame_input.h"
#include "app/netplay/netplay_helpers.h"

namespace {

// Checks three stateless helpers with fixed inputs: error numbers sorted into classes, a pad frame
// cleaned in place, and the lobby address, which follows the environment at each call.
TEST(NetplayHelpersTest, SocketErrorClasses) {
  // Numbers from different systems share a class, as 48, 98 and 10048 do; the sign is not dropped,
  // so -13 falls into class 0.
  const int rows[][2] = {{13, 2}, {10013, 2}, {48, 1}, {98, 1}, {10048, 1}, {49, 3},
                         {99, 3}, {10049, 3}, {0, 0},  {1, 0},  {-13, 0},   {111, 0}};
  for (const auto& r : rows) EXPECT_EQ(net_socket_error_class(r[0]), r[1]) << r[0];
}

TEST(NetplayHelpersTest, PadFrameNormalise) {
  struct Row {
    uint8_t type;
    uint8_t in[4];
    uint8_t want_type;
    uint8_t want[4];
  };
  // Values less than 24 from the centre 128 snap to it: 105 and 151 become 128, while 104 and 152
  // stay. Type 3 does this to the first byte only, and an unknown type such as 9 becomes 0 with
  // all four bytes centred.
  const Row rows[] = {
      {0, {0, 255, 104, 152}, 0, {0x80, 0x80, 0x80, 0x80}},
      {9, {0, 255, 110, 152}, 0, {0x80, 0x80, 0x80, 0x80}},
      {1, {104, 105, 151, 152}, 1, {104, 128, 128, 152}},
      {2, {130, 0, 120, 255}, 2, {128, 0, 128, 255}},
      {3, {140, 140, 140, 140}, 3, {128, 140, 140, 140}},
  };
  for (const Row& r : rows) {
    PadInputFrame f{};
    f.buttons = 0xFFFE;
    f.type = r.type;
    std::memcpy(f.analog, r.in, 4);
    netplay_pad_frame_normalise(&f);
    EXPECT_EQ(f.valid, 1);
    EXPECT_EQ(f.buttons, 0xFFFE);
    EXPECT_EQ(f.type, r.want_type);
    EXPECT_EQ(std::memcmp(f.analog, r.want, 4), 0) << int(r.type);
  }
  netplay_pad_frame_normalise(nullptr);
}

TEST(NetplayHelpersTest, LobbyUrl) {
  ::unsetenv("PSX_NET_LOBBY_URL");
  // Copied into a string so that it can still be compared after the environment changes; an empty
  // variable counts as unset.
  const std::string built_in = netplay_lobby_url();
  EXPECT_NE(built_in.find(":8765"), std::string::npos);
  EXPECT_EQ(built_in.rfind("ws", 0), 0u);
  ::setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_EQ(netplay_lobby_url(), built_in);
  ::setenv("PSX_NET_LOBBY_URL", "wss://lobby.example:9000", 1);
  EXPECT_STREQ(netplay_lobby_url(), "wss://lobby.example:9000");
  ::unsetenv("PSX_NET_LOBBY_URL");
}

}  // namespace
