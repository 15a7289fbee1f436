// An independent check of raw Mode 2 sectors, written from the CD-ROM standard's own description (ECMA-130
// Annex A and the CD-ROM XA extension): the EDC is the 32-bit CRC of the product polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), least significant bit first; the P and Q parity are the
// Reed-Solomon codes RS(26,24) over the 43 columns and RS(45,43) over the 26 diagonals of the 1032+86 16-bit
// words, over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, checked here by their syndromes (H * V = 0). Mode 2
// Form 1 counts the four header bytes as zero for the parity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ecma130 {

uint32_t edc(const uint8_t* data, size_t size);
// True when every P and Q codeword of the sector (header bytes zeroed) has zero syndromes.
bool parity_ok(const uint8_t sector[2352]);
// Everything about one Mode 2 sector at `lba`: sync, BCD header time, mode byte, equal subheader copies,
// and EDC and parity (Form 1) or EDC (Form 2, where 0 means none). Empty when good, else what is wrong.
std::string check_mode2_sector(const uint8_t sector[2352], uint32_t lba);

}  // namespace ecma130
