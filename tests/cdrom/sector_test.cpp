/*
 * Tests the sector builders, the ECC check and the small BCD and CRC helpers. Fixture images go to
 * a separate Python script, so the builders are not judged solely by their own verify routine.
 * That script has to reject a damaged copy as well, which shows that its zero status means
 * something. The remaining tests build sectors in memory and compare bytes with values worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/sector.h"
#include "cdrom_fixtures.h"

namespace {

// Returns the raw status of std::system, so compare it with zero and nothing else.
int run_checker(const std::string& file) {
  const std::string cmd = "python3 \"" + std::string(CV_SOURCE_DIR) + "/tests/cdrom/check_sectors.py\" \"" + file +
                          "\" > /dev/null";
  return std::system(cmd.c_str());
}

TEST(Sector, WrappedMode2And1ImagesPassAnIndependentEdcEccCheck) {
  EXPECT_EQ(0, run_checker(fixture("game.bin")));
  EXPECT_EQ(0, run_checker(fixture("mode1.bin")));
}

TEST(Sector, IndependentCheckerRejectsADamagedSector) {
  std::vector<uint8_t> bin = fixture_bytes(fixture("game.bin"));
  bin.resize(2352 * 20);
  // Sector 17 lies inside the 20 sectors kept above, so the flipped bit reaches the checker.
  bin[2352 * 17 + 500] ^= 0x40;
  const std::string path = std::string(CV_BINARY_DIR) + "/cdrom_damaged_sector.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bin.data(), 1, bin.size(), f);
  std::fclose(f);
  EXPECT_NE(0, run_checker(path));
}

TEST(Sector, BuiltSectorsVerifyAndDamageIsSeen) {
  uint8_t user[2048], sector[2352];
  for (int i = 0; i < 2048; ++i) user[i] = uint8_t(i * 31 + 7);
  const uint8_t sub[4] = {0, 0, 0x08, 0};
  sector_build_mode2_form1(sector, 1234, sub, user);
  EXPECT_EQ(0, std::memcmp(sector, kCdSyncPattern, 12));
  EXPECT_EQ(sector[12], 0x00);  // 1234 + 150 = 1384 frames = 00:18:34
  EXPECT_EQ(sector[13], 0x18);
  EXPECT_EQ(sector[14], 0x34);
  EXPECT_EQ(sector[15], 2);
  EXPECT_TRUE(sector_ecc_verify(sector));
  sector[100] ^= 1;
  EXPECT_FALSE(sector_ecc_verify(sector));
  sector_build_mode1(sector, 0, user);
  EXPECT_TRUE(sector_ecc_verify(sector));
  // Mode 2 Form 1 parity ignores the header; Mode 1 parity covers it.
  sector_build_mode2_form1(sector, 5, sub, user);
  // Sectors 5 and 6 differ in their header address alone, so their 276 parity bytes from 0x81C
  // must be equal.
  uint8_t other[2352];
  sector_build_mode2_form1(other, 6, sub, user);
  EXPECT_EQ(0, std::memcmp(sector + 0x81C, other + 0x81C, 2352 - 0x81C));
}

TEST(Sector, BcdAndQCrc) {
  uint8_t msf[3];
  // The caller adds the 150 frame lead: 200160 frames are 2668 seconds and 60 frames, so 44:28:60.
  sector_msf_bcd(200010 + 150, msf);
  EXPECT_EQ(msf[0], 0x44);
  EXPECT_EQ(msf[1], 0x28);
  EXPECT_EQ(msf[2], 0x60);
  EXPECT_EQ(bcd_from_u8(99), 0x99);
  // CRC-16/XMODEM check value: polynomial 0x1021, initial 0.
  EXPECT_EQ(sector_crc16_q(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x31C3);
}

}  // namespace
