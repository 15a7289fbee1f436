// Raw CD sector layout: sync pattern, BCD header times, EDC and the Reed-Solomon P/Q parity, and building
// whole Mode 1 / Mode 2 sectors from user data. Used by the disc readers (CHD frames whose parity the
// container left out, built raw sectors of cooked tracks) and by the tools that make disc images.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;
// Absolute disc time of LBA 0 in frames (00:02:00).
constexpr uint32_t kLbaTimeOffset = 150;

extern const uint8_t kCdSyncPattern[12];

inline uint8_t bcd_from_u8(uint32_t v) { return uint8_t(v + (v / 10) * 6); }

// Minutes, seconds and frames of a frame count, in BCD (minutes wrap at 100).
void sector_msf_bcd(uint32_t frames, uint8_t out[3]);

// CD EDC (CRC-32 over polynomial 0x8001801B, reflected, no inversion) of `size` bytes.
uint32_t sector_edc(const uint8_t* data, size_t size);

// Writes the P and Q parity (bytes 0x81C..0x92F) over bytes 0x0C..0x81B as they stand.
void sector_ecc_generate(uint8_t sector[2352]);
// As above, but the four header bytes count as zero, as Mode 2 Form 1 requires.
void sector_ecc_generate_mode2(uint8_t sector[2352]);
// True when the stored parity matches what the sector's mode calls for.
bool sector_ecc_verify(const uint8_t sector[2352]);

// Fills sync and header (time of lba + 150, the given mode byte).
void sector_write_header(uint8_t sector[2352], uint32_t lba, uint8_t mode);
// A complete Mode 1 sector of 2048 user bytes.
void sector_build_mode1(uint8_t sector[2352], uint32_t lba, const uint8_t user[2048]);
// A complete Mode 2 Form 1 sector: 8-byte subheader (submode form bit cleared), 2048 bytes, EDC, parity.
void sector_build_mode2_form1(uint8_t sector[2352], uint32_t lba, const uint8_t subheader[4], const uint8_t user[2048]);
// A complete Mode 2 Form 2 sector: subheader (form bit set), 2324 bytes, EDC.
void sector_build_mode2_form2(uint8_t sector[2352], uint32_t lba, const uint8_t subheader[4], const uint8_t data[2324]);

// CRC-16 (polynomial 0x1021, initial 0, MSB first) as subchannel Q uses it, before its inversion.
uint16_t sector_crc16_q(const uint8_t* data, size_t size);
