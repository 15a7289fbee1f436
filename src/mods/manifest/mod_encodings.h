// Patch byte texts and value encodings: hex text, the four encodings of an integer written into patch bytes
// and the MIPS LUI/ORI guard of the typed encoding.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mods/manifest/mod_manifest.h"

namespace CorvalineV4 {

// Bytes written per encoding, and the largest value each holds; indexed by ModValueEncoding.
inline constexpr uint64_t kModEncodingWidth[4] = {1, 2, 4, 8};
inline constexpr uint64_t kModEncodingMax[4] = {0xFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// '_' and white space dropped, then pairs of hex digits (either case). Empty text gives no bytes.
bool mod_parse_hex(std::string_view text, std::vector<uint8_t>& bytes);

// "u8", "u16le", "u32le", "mips_lui_ori_u32", exact and case-sensitive.
bool mod_parse_encoding(std::string_view name, ModValueEncoding& encoding);

// Eight bytes at `bytes`: LUI r, imm (source 0, r != 0) followed by ORI r, r, imm.
bool mod_is_linked_lui_ori(const uint8_t* bytes);

}  // namespace CorvalineV4
