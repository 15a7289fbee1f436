// The controller port's save-state block: layout, round trip, older sizes, and refusal of bad fields.
#include <cstring>
#include <fstream>
#include <iterator>

#include "sio_harness.h"

using namespace sio_test;

namespace {

std::vector<uint8_t> save() {
  std::vector<uint8_t> b(sio_state_size());
  sio_state_save(b.data());
  return b;
}

// Low byte first, with no bounds check: off + 1 must lie inside the block. 0xFFFE is stored as FE
// FF, which the loader reads as -2.
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b[off] = static_cast<uint8_t>(v);
  b[off + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first, so 129 becomes 81 00 00 00; off + 3 must lie inside the block.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

class SioState : public ::testing::Test {
 protected:
  void SetUp() override {
    power_on();
    memcard_open_defaults(dir.path().c_str());
  }
  // Runs before the dir member is destroyed, so the cards are dealt with while their folder still
  // exists.
  void TearDown() override { memcard_open(nullptr, nullptr); }
  TempDir dir;
};

TEST_F(SioState, SizeAndLayout) {
  EXPECT_EQ(sio_state_size(), 565u);
  uint32_t parts[5];
  sio_state_layout(parts);
  EXPECT_EQ(parts[0], 10u);
  EXPECT_EQ(parts[4], 565u);
  // The full size and the three older ones, 4, 8 and 24 bytes shorter. Sizes in between are
  // refused, even one byte off.
  for (size_t n : {565u, 561u, 557u, 541u}) EXPECT_TRUE(sio_state_size_ok(save().data(), n));
  for (size_t n : {564u, 566u, 0u, 540u}) EXPECT_FALSE(sio_state_size_ok(save().data(), n));
  EXPECT_FALSE(sio_state_size_ok(nullptr, 565));
}

TEST_F(SioState, KnownOffsets) {
  pad_set_type(1, kPadJogCon, 0x80, 0x80, 0x80, 0x80);
  // The request is for port 1 while the select byte below goes to port 2; b[10] and b[34] show
  // that it is applied all the same.
  pad_request_type(0, kPadAnalog);
  select(1);
  xfer(0x01);
  const auto b = save();
  EXPECT_EQ(b[11], kPadJogCon);              // type of port 2
  EXPECT_EQ(b[12], 3);                       // both connected
  EXPECT_EQ(b[13], 1);                       // pad protocol addressed
  EXPECT_EQ(b[17], 1);                       // selected port 2
  EXPECT_EQ(b[10], kPadAnalog);              // the request took effect at the select byte
  EXPECT_EQ(b[34] | (b[35] << 8), 0xFFFF);   // and is gone
  EXPECT_EQ(b[36] | (b[37] << 8), 0xFFFF);   // none for port 2
  EXPECT_EQ(b[184], 0x08);                   // working FLAG
  // The card records lie 143 bytes apart: the working FLAG at 184 plus 143 is 327, the last byte
  // of the record that starts at 185.
  EXPECT_EQ(b[185 + 142], 0x08);             // FLAG of suspend record 1
  EXPECT_EQ(b[471], 1);                      // device: pad
  EXPECT_EQ(b[535], 170);                    // last acknowledge delay
  EXPECT_EQ(b[541], 0xFF);                   // motor map unset
  EXPECT_EQ(b[564], 2);                      // port 2 switches to JogCon for analog
}

TEST_F(SioState, RoundTripMidCardWriteCompletesTheWrite) {
  uint8_t frame[128];
  for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(255 - i);
  // The checksum starts from the two sector address bytes, 0x00 and 0x09, and takes in each data
  // byte by exclusive or.
  uint8_t sum = 0x00 ^ 0x09;
  for (uint8_t v : frame) sum ^= v;
  select(0);
  for (uint8_t v : {0x81, 0x57, 0x00, 0x00, 0x00, 0x09}) xfer(v);
  for (int i = 0; i < 64; ++i) xfer(frame[i]);
  const auto blob = save();
  // Disturb everything, then restore and finish the write from where the state was taken.
  deselect();
  sio_reset();
  ASSERT_TRUE(sio_state_load(blob.data(), blob.size()));
  // Saving again right after the load must give the same 565 bytes, so no field is lost or altered
  // on the way.
  EXPECT_EQ(save(), blob);
  // Neither select nor the command is sent again: the selection, the control value that xfer
  // writes back, the data position and the first 64 bytes must all come from the block.
  for (int i = 64; i < 128; ++i) {
    bool ack = false;
    EXPECT_EQ(xfer(frame[i], &ack), 0x00);
    EXPECT_TRUE(ack);
  }
  EXPECT_EQ(xfer(sum), 0x00);
  EXPECT_EQ(xfer(0), 0x5C);
  EXPECT_EQ(xfer(0), 0x5D);
  // 0x47 is the card's good end status, which needs a matching checksum over both halves of the
  // frame.
  EXPECT_EQ(xfer(0), 0x47);
  deselect();
  std::ifstream f(dir.path() / "card1.mcd", std::ios::binary);
  std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), {}};
  ASSERT_EQ(file.size(), 131072u);
  // Sector 9 starts at 9 * 128 = 1152 in the card file.
  EXPECT_EQ(std::memcmp(file.data() + 9 * 128, frame, 128), 0);
}

TEST_F(SioState, OlderBlocksTakeDefaults) {
  pad_set_type(1, kPadJogCon, 0x80, 0x80, 0x80, 0x80);
  auto blob = save();
  // The vector still holds 565 bytes, but the length given ends at 541, so the motor map and what
  // follows take defaults instead of the saved values.
  ASSERT_TRUE(sio_state_load(blob.data(), 541));
  // Poll bytes 2 and 3 drive the motors with the default map.
  pad_set_type(0, kPadAnalog, 0x80, 0x80, 0x80, 0x80);
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0x73, true}, {0x00, 0x5A, true}, {0x12, 0xFF, true}, {0x34, 0xFF, true}},
            "rumble after an old state");
  uint8_t s = 0, l = 0;
  pad_rumble(0, &s, &l);
  EXPECT_EQ(s, 0x12);
  EXPECT_EQ(l, 0x34);
  const auto now = save();
  EXPECT_EQ(now[564], 2) << "a JogCon port gets analog kind 2";
  EXPECT_TRUE(sio_state_load(blob.data(), 557));
  EXPECT_TRUE(sio_state_load(blob.data(), 561));
}

// Every field that later indexes memory or selects a device is checked before anything changes.
TEST_F(SioState, BadFieldsAreRefusedAndNothingChanges) {
  struct Case {
    const char* what;
    void (*edit)(std::vector<uint8_t>&);
  };
  // Most numeric cases sit just outside a limit that is shown to load further down, such as 129
  // against 128 or device 3 against 2.
  const Case cases[] = {
      {"card_port 2", [](std::vector<uint8_t>& b) { put32(b, 42, 2); }},
      {"working data_index 129", [](std::vector<uint8_t>& b) { put32(b, 179, 129); }},
      {"working data_index -1", [](std::vector<uint8_t>& b) { put32(b, 179, 0xFFFFFFFFu); }},
      {"suspend 1 data_index 129", [](std::vector<uint8_t>& b) { put32(b, 185 + 137, 129); }},
      {"suspend 2 data_index 1000", [](std::vector<uint8_t>& b) { put32(b, 328 + 137, 1000); }},
      {"pad length 9", [](std::vector<uint8_t>& b) { b[29] = 9; }},
      {"pad index above length", [](std::vector<uint8_t>& b) { b[29] = 4, b[30] = 5; }},
      {"device 3", [](std::vector<uint8_t>& b) { put32(b, 471, 3); }},
      {"device -1", [](std::vector<uint8_t>& b) { put32(b, 471, 0xFFFFFFFFu); }},
      {"type of port 1 = 4", [](std::vector<uint8_t>& b) { b[10] = 4; }},
      {"type of port 2 = 255", [](std::vector<uint8_t>& b) { b[11] = 255; }},
      {"requested type 4", [](std::vector<uint8_t>& b) { put16(b, 34, 4); }},
      {"requested type -2", [](std::vector<uint8_t>& b) { put16(b, 36, 0xFFFE); }},
  };
  const auto good = save();
  // Limits themselves load.
  {
    auto b = good;
    put32(b, 179, 128);
    put32(b, 42, 1);
    // An index equal to the length is allowed; only one above it, such as 5 of 4, is refused.
    b[29] = 8, b[30] = 8;
    put32(b, 471, 2);
    b[10] = 3;
    put16(b, 34, 0xFFFF);
    put16(b, 36, 3);
    EXPECT_TRUE(sio_state_load(b.data(), b.size()));
    // Puts the good state back, so the limit values do not carry over into the refusals.
    ASSERT_TRUE(sio_state_load(good.data(), good.size()));
  }
  // Set after the good block was saved, so the value is not taken from it; it must outlast all 26
  // refused loads.
  pad_set_buttons(0, 0x1234);
  for (const Case& c : cases) {
    // Every edited offset lies below 541, so the oldest size needs the same checks as the full
    // one.
    for (size_t len : {565u, 541u}) {
      // A fresh copy per attempt keeps one edit from hiding another.
      auto b = good;
      c.edit(b);
      const auto before = save();
      EXPECT_FALSE(sio_state_load(b.data(), len)) << c.what << " (" << len << " bytes)";
      EXPECT_EQ(save(), before) << c.what;
    }
  }
  EXPECT_EQ(pad_buttons(0), 0x1234);
  // The contents are good here; the length alone causes the refusal.
  EXPECT_FALSE(sio_state_load(good.data(), 564));
}

}  // namespace
