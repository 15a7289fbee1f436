/*
 * Builds raw 2352-byte CD sectors and computes their checksums and parity from lookup tables made
 * once, on first use. The builders work in a fixed order: sync and header, then subheader and user
 * data, then the EDC, and last the parity, because the parity also covers the EDC. Mode 2 Form 2
 * stops at the EDC, as its data fills the parity area. Verification regenerates the parity on a
 * copy and compares.
 */
#include "cdrom/sector.h"

#include <cstring>

#include "base/le_bytes.h"

const uint8_t kCdSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

struct SectorTables {
  uint32_t edc[256];
  uint8_t ecc_f[256];
  uint8_t ecc_b[256];
  uint16_t crc16[256];
  SectorTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[i] = e;
      // Doubling in GF(256) with polynomial 0x11D: 0x80 becomes 0x1D. ecc_b is the inverse of
      // multiplying by 3, so ecc_b[0x80 ^ 0x1D] is 0x80.
      const uint32_t f = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      ecc_f[i] = uint8_t(f);
      ecc_b[i ^ uint8_t(f)] = uint8_t(i);
      uint16_t c = uint16_t(i << 8);
      for (int k = 0; k < 8; ++k) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
      crc16[i] = c;
    }
  }
};

const SectorTables& tables() {
  static const SectorTables t;
  return t;
}

// One parity family over the 2064 bytes from the header on: `major` codewords of `minor` symbols each,
// two interleaved byte planes (even and odd bytes).
void ecc_compute(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
                 uint32_t minor_inc, uint8_t* dest) {
  const SectorTables& t = tables();
  const uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; ++major) {
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0, b = 0;
    for (uint32_t minor = 0; minor < minor_count; ++minor) {
      const uint8_t v = src[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.ecc_f[a];
    }
    // Solves for two parity symbols that make both the plain XOR and the weighted sum of the
    // codeword zero. If only the last symbol is set, to 1, then a = 2 and b = 1, so ecc_b[4 ^ 1]
    // gives 3 and the second symbol is 3 ^ 1 = 2.
    a = t.ecc_b[t.ecc_f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = a ^ b;
  }
}

void ecc_write(uint8_t* sector) {
  ecc_compute(sector + 0x0C, 86, 24, 2, 86, sector + 0x81C);
  // Q spans 52 * 43 = 2236 bytes, the 2064 that P covers plus the 172 bytes of P parity, so P must
  // be written first.
  ecc_compute(sector + 0x0C, 52, 43, 86, 88, sector + 0x8C8);
}

}  // namespace

void sector_msf_bcd(uint32_t frames, uint8_t out[3]) {
  out[0] = bcd_from_u8((frames / 4500) % 100);
  out[1] = bcd_from_u8((frames / 75) % 60);
  out[2] = bcd_from_u8(frames % 75);
}

uint32_t sector_edc(const uint8_t* data, size_t size) {
  const SectorTables& t = tables();
  uint32_t x = 0;
  for (size_t i = 0; i < size; ++i) x = (x >> 8) ^ t.edc[(x ^ data[i]) & 0xFF];
  return x;
}

void sector_ecc_generate(uint8_t sector[2352]) { ecc_write(sector); }

void sector_ecc_generate_mode2(uint8_t sector[2352]) {
  uint8_t header[4];
  std::memcpy(header, sector + 12, 4);
  std::memset(sector + 12, 0, 4);
  ecc_write(sector);
  std::memcpy(sector + 12, header, 4);
}

bool sector_ecc_verify(const uint8_t sector[2352]) {
  uint8_t copy[2352];
  std::memcpy(copy, sector, sizeof(copy));
  // The mode byte alone decides, so a Mode 2 sector is taken as Form 1; Form 2 carries no parity
  // to compare.
  if (sector[15] == 2)
    sector_ecc_generate_mode2(copy);
  else
    sector_ecc_generate(copy);
  return std::memcmp(copy + 0x81C, sector + 0x81C, 2352 - 0x81C) == 0;
}

void sector_write_header(uint8_t sector[2352], uint32_t lba, uint8_t mode) {
  std::memcpy(sector, kCdSyncPattern, 12);
  sector_msf_bcd(lba + kLbaTimeOffset, sector + 12);
  sector[15] = mode;
}

void sector_build_mode1(uint8_t sector[2352], uint32_t lba, const uint8_t user[2048]) {
  sector_write_header(sector, lba, 1);
  std::memcpy(sector + 16, user, 2048);
  put_le32(sector + 0x810, sector_edc(sector, 0x810));
  std::memset(sector + 0x814, 0, 8);
  sector_ecc_generate(sector);
}

void sector_build_mode2_form1(uint8_t sector[2352], uint32_t lba, const uint8_t subheader[4], const uint8_t user[2048]) {
  sector_write_header(sector, lba, 2);
  std::memcpy(sector + 16, subheader, 4);
  // The form bit is settled before the subheader is duplicated, so both copies agree and the EDC
  // covers the final value.
  sector[18] &= uint8_t(~0x20);
  std::memcpy(sector + 20, sector + 16, 4);
  std::memcpy(sector + 24, user, 2048);
  put_le32(sector + 0x818, sector_edc(sector + 16, 0x808));
  sector_ecc_generate_mode2(sector);
}

void sector_build_mode2_form2(uint8_t sector[2352], uint32_t lba, const uint8_t subheader[4], const uint8_t data[2324]) {
  sector_write_header(sector, lba, 2);
  std::memcpy(sector + 16, subheader, 4);
  sector[18] |= 0x20;
  std::memcpy(sector + 20, sector + 16, 4);
  std::memcpy(sector + 24, data, 2324);
  put_le32(sector + 0x92C, sector_edc(sector + 16, 0x91C));
}

uint16_t sector_crc16_q(const uint8_t* data, size_t size) {
  const SectorTables& t = tables();
  uint16_t c = 0;
  for (size_t i = 0; i < size; ++i) c = uint16_t((c << 8) ^ t.crc16[((c >> 8) ^ data[i]) & 0xFF]);
  return c;
}
