// Memory-card read, write and identification on the wire, and the file behind the card.
#include <cstring>
#include <fstream>
#include <iterator>

#include "sio_harness.h"

using namespace sio_test;

namespace {

// A file that can't be opened gives an empty vector and no error, so a caller that needs the file
// to exist must check the size.
std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Each test starts from power-on with a fresh card in both slots, so the first command to a card
// sees FLAG 0x08.
class CardProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    power_on();
    memcard_open_defaults(dir.path().c_str());
    ASSERT_EQ(memcard_present(0), 1);
    ASSERT_EQ(memcard_present(1), 1);
  }
  // Closes the cards while their directory still exists; the TempDir member is destroyed only
  // after TearDown.
  void TearDown() override { memcard_open(nullptr, nullptr); }

  // Each entry is the byte sent, the byte expected back and whether an acknowledge follows. A read
  // is 140 exchanges: 10 for command and address, 128 data bytes, the checksum and the end byte,
  // which alone has no acknowledge.
  static std::vector<Exchange> read_table(uint8_t msb, uint8_t lsb, uint8_t flag, const uint8_t* frame,
                                          uint8_t checksum, uint8_t end) {
    std::vector<Exchange> t = {{0x81, 0xFF, true}, {0x52, flag, true}, {0x00, 0x5A, true}, {0x00, 0x5D, true},
                               {msb, 0x00, true},  {lsb, 0x00, true},  {0x00, 0x5C, true}, {0x00, 0x5D, true},
                               {0x00, msb, true},  {0x00, lsb, true}};
    for (int i = 0; i < 128; ++i) t.push_back({0x00, frame[i], true});
    t.push_back({0x00, checksum, true});
    t.push_back({0x00, end, false});
    return t;
  }
  // The address comes back one exchange late: msb is received while lsb is sent, and lsb while the
  // first data byte is sent. That is why frame[0] has its own entry and the loop starts at 1.
  static std::vector<Exchange> write_table(uint8_t msb, uint8_t lsb, uint8_t flag, const uint8_t* frame,
                                           uint8_t checksum, uint8_t end) {
    std::vector<Exchange> t = {{0x81, 0xFF, true}, {0x57, flag, true}, {0x00, 0x5A, true},
                               {0x00, 0x5D, true}, {msb, 0x00, true},  {lsb, msb, true},
                               {frame[0], lsb, true}};
    for (int i = 1; i < 128; ++i) t.push_back({frame[i], 0x00, true});
    t.push_back({checksum, 0x00, true});
    t.push_back({0x00, 0x5C, true});
    t.push_back({0x00, 0x5D, true});
    t.push_back({0x00, end, false});
    return t;
  }
  // The checksum covers the two address bytes as well as the data. For frame 5 filled with 0x55,
  // the 128 equal bytes cancel out and leave 0 ^ 5 = 0x05.
  static uint8_t xor_of(uint8_t msb, uint8_t lsb, const uint8_t* f) {
    uint8_t x = msb ^ lsb;
    for (int i = 0; i < 128; ++i) x ^= f[i];
    return x;
  }

  TempDir dir;
};

TEST_F(CardProtocol, ReadFrameZeroOfFreshCard) {
  uint8_t fresh[131072];
  memcard_format(fresh);
  // The checksum is 0x00 because a fresh frame 0 already XORs to zero and both address bytes are
  // zero.
  run_table(0, read_table(0, 0, 0x08, fresh, 0x00, 0x47), "read frame 0");
}

TEST_F(CardProtocol, IdentifyEndsWith80WithoutAck) {
  run_table(1,
            {{0x81, 0xFF, true}, {0x53, 0x08, true}, {0x00, 0x5A, true}, {0x00, 0x5D, true}, {0x00, 0x04, true},
             {0x00, 0x00, true}, {0x00, 0x00, true}, {0x00, 0x80, false}},
            "identify");
}

TEST_F(CardProtocol, WriteReachesTheFileAtOnceAndClearsTheFlag) {
  uint8_t frame[128];
  // Multiplying by an odd number modulo 256 gives 128 different values, so a shifted or repeated
  // byte would show.
  for (int i = 0; i < 128; ++i) frame[i] = static_cast<uint8_t>(i * 7 + 3);
  const uint8_t sum = xor_of(0x03, 0xFF, frame);
  run_table(0, write_table(0x03, 0xFF, 0x08, frame, sum, 0x47), "write frame 1023");
  // 0x03FF is 1023, the last frame, whose end at 1024 * 128 is exactly the file size. Nothing
  // flushes here: the finished transfer alone must have updated the file.
  const auto bytes = file_bytes(dir.path() / "card1.mcd");
  ASSERT_EQ(bytes.size(), 131072u);
  EXPECT_EQ(std::memcmp(bytes.data() + 1023 * 128, frame, 128), 0);
  // After a complete write and a deselect, the FLAG reads 0x00; the read returns what was written.
  run_table(0, read_table(0x03, 0xFF, 0x00, frame, sum, 0x47), "read back");
  // The other port's card still has its power-on FLAG.
  run_table(1, {{0x81, 0xFF, true}, {0x53, 0x08, true}}, "card 2 flag");
}

TEST_F(CardProtocol, BadChecksumLeavesFileUnchanged) {
  const auto before = file_bytes(dir.path() / "card1.mcd");
  uint8_t frame[128];
  std::memset(frame, 0x55, sizeof frame);
  const uint8_t sum = xor_of(0, 5, frame);
  // The right sum is 0x05, so 0x06 is sent. The card takes the whole transfer and reports the
  // error only in its end byte, 0x4E in place of 0x47.
  run_table(0, write_table(0, 5, 0x08, frame, static_cast<uint8_t>(sum + 1), 0x4E), "bad checksum");
  EXPECT_EQ(file_bytes(dir.path() / "card1.mcd"), before);
}

TEST_F(CardProtocol, FramesBeyondTheCard) {
  uint8_t ff[128];
  std::memset(ff, 0xFF, sizeof ff);
  // 0x400 is 1024, one past the last frame. The transfer keeps its full length, with 0xFF as data
  // and end byte.
  run_table(0, read_table(0x04, 0x00, 0x08, ff, xor_of(4, 0, ff), 0xFF), "read 0x400");
  const auto before = file_bytes(dir.path() / "card1.mcd");
  run_table(0, write_table(0x04, 0x00, 0x08, ff, xor_of(4, 0, ff), 0xFF), "write 0x400");
  EXPECT_EQ(file_bytes(dir.path() / "card1.mcd"), before);
}

TEST_F(CardProtocol, UnknownCommandAndMissingCard) {
  // The command byte gets no acknowledge, which ends the exchange.
  run_table(0, {{0x81, 0xFF, true}, {0x99, 0xFF, false}}, "unknown command");
  memcard_open(nullptr, nullptr);
  // An empty slot doesn't even acknowledge the select byte.
  run_table(0, {{0x81, 0xFF, false}}, "no card");
}

TEST_F(CardProtocol, DeselectMidReadRestarts) {
  select(0);
  // Stops after the high address byte, well inside the command phase, so the next read fails if
  // any position is carried over the deselect.
  for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00}) xfer(b);
  EXPECT_TRUE(sio_card_active());
  deselect();
  EXPECT_FALSE(sio_card_active());
  uint8_t fresh[131072];
  memcard_format(fresh);
  run_table(0, read_table(0, 0, 0x08, fresh, 0x00, 0x47), "read after abort");
}

TEST_F(CardProtocol, PadPollBetweenCardAndPadSelections) {
  // One cleared bit in the low byte shows the order on the wire: 0xEF first, then 0xFF.
  pad_set_buttons(0, 0xFFEF);
  run_table(0, {{0x01, 0xFF, true}, {0x42, 0x41, true}, {0x00, 0x5A, true}, {0x00, 0xEF, true}, {0x00, 0xFF, false}},
            "pad after card");
}

}  // namespace
