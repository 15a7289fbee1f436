// Sector streams: files of Mode 2 sectors without sync and header, 2336 bytes each (the 8-byte subheader, then
// 2328 bytes: 2048 user bytes for Form 1, 2324 data bytes for Form 2, as the submode's Form 2 bit says). The
// XA and movie encoders write them; the disc builder places them on the disc and adds EDC and parity.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kMode2UnitBytes = 2336;
constexpr size_t kForm1DataBytes = 2048;
constexpr size_t kForm2DataBytes = 2324;

// Submode bits.
constexpr uint8_t kSubEndOfRecord = 0x01;
constexpr uint8_t kSubVideo = 0x02;
constexpr uint8_t kSubAudio = 0x04;
constexpr uint8_t kSubData = 0x08;
constexpr uint8_t kSubForm2 = 0x20;
constexpr uint8_t kSubRealTime = 0x40;
constexpr uint8_t kSubEndOfFile = 0x80;

struct Mode2Unit {
  std::array<uint8_t, kMode2UnitBytes> bytes{};

  uint8_t* subheader() { return bytes.data(); }
  const uint8_t* subheader() const { return bytes.data(); }
  uint8_t* data() { return bytes.data() + 8; }
  const uint8_t* data() const { return bytes.data() + 8; }
  bool form2() const { return (bytes[2] & kSubForm2) != 0; }
  // Sets both copies of the subheader.
  void set_subheader(uint8_t file, uint8_t channel, uint8_t submode, uint8_t coding);
};

bool sector_stream_write(const std::string& path, const std::vector<Mode2Unit>& units, std::string& error);
// Refuses a file whose size is not a whole number of units, or whose two subheader copies differ.
bool sector_stream_read(const std::string& path, std::vector<Mode2Unit>& units, std::string& error);
