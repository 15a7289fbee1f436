// Hex byte text, value encodings and the LUI/ORI guard.
#include "mods/manifest/mod_encodings.h"

namespace CorvalineV4 {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool mod_parse_hex(std::string_view text, std::vector<uint8_t>& bytes) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != '_' && !is_space(c)) digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  std::vector<uint8_t> out(digits.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(digits[i * 2]);
    const int lo = hex_value(digits[i * 2 + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  bytes = std::move(out);
  return true;
}

bool mod_parse_encoding(std::string_view name, ModValueEncoding& encoding) {
  static constexpr struct {
    std::string_view name;
    ModValueEncoding value;
  } kNames[] = {{"u8", kModEncodingU8},
                {"u16le", kModEncodingU16le},
                {"u32le", kModEncodingU32le},
                {"mips_lui_ori_u32", kModEncodingMipsLuiOriU32}};
  for (const auto& entry : kNames) {
    if (entry.name == name) {
      encoding = entry.value;
      return true;
    }
  }
  return false;
}

bool mod_is_linked_lui_ori(const uint8_t* b) {
  // LUI: opcode 0x0F in the top six bits of b3, rs = 0; rt in b2.
  if (b[3] != 0x3C || b[2] < 1 || b[2] > 0x1F) return false;
  const unsigned r = b[2];
  // ORI: opcode 0x0D (b7 0x34..0x37), rs split over b7 and b6, rt in the low five bits of b6.
  if (b[7] < 0x34 || b[7] > 0x37) return false;
  const unsigned rs = ((b[7] & 3u) << 3) | (b[6] >> 5);
  return rs == r && (b[6] & 0x1Fu) == r;
}

}  // namespace CorvalineV4
