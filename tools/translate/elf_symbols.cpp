// A small reader of ELF32 symbol tables: section headers, the symbol table and its string table, every
// offset checked against the file size before use.
#include "elf_symbols.h"

#include <fstream>
#include <iterator>

namespace {

struct Reader {
  const std::vector<uint8_t>& b;
  bool ok = true;
  uint32_t u32(size_t at) {
    if (at + 4 > b.size()) {
      ok = false;
      return 0;
    }
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }
  uint16_t u16(size_t at) {
    if (at + 2 > b.size()) {
      ok = false;
      return 0;
    }
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
  }
  uint8_t u8(size_t at) {
    if (at >= b.size()) {
      ok = false;
      return 0;
    }
    return b[at];
  }
};

constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHF_EXECINSTR = 4;

}  // namespace

bool elf_code_symbols(const std::string& path, std::vector<ElfCodeSymbol>& out, std::string& message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = "cannot open " + path;
    return false;
  }
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader r{b};
  if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[4] != 1 || b[5] != 1 ||
      r.u16(18) != 8) {
    message = path + ": not a 32-bit little-endian MIPS ELF file";
    return false;
  }
  const uint32_t shoff = r.u32(32);
  const uint16_t shentsize = r.u16(46), shnum = r.u16(48);
  if (shentsize < 40 || static_cast<uint64_t>(shoff) + static_cast<uint64_t>(shnum) * shentsize > b.size()) {
    message = path + ": section headers lie outside the file";
    return false;
  }
  const auto sh = [&](uint32_t i, uint32_t field) { return r.u32(shoff + i * shentsize + field); };
  std::vector<ElfCodeSymbol> symbols;
  for (uint32_t i = 0; i < shnum; ++i) {
    if (sh(i, 4) != SHT_SYMTAB) continue;
    const uint32_t off = sh(i, 16), size = sh(i, 20), link = sh(i, 24), entsize = sh(i, 36);
    if (link >= shnum || entsize < 16 || static_cast<uint64_t>(off) + size > b.size()) {
      message = path + ": bad symbol table";
      return false;
    }
    const uint32_t str_off = sh(link, 16), str_size = sh(link, 20);
    if (static_cast<uint64_t>(str_off) + str_size > b.size()) {
      message = path + ": bad string table";
      return false;
    }
    for (uint32_t at = off; at + 16 <= off + size; at += entsize) {
      const uint32_t name = r.u32(at), value = r.u32(at + 4);
      const uint8_t type = r.u8(at + 12) & 15;
      const uint16_t shndx = r.u16(at + 14);
      if ((type != 0 && type != 2) || shndx == 0 || shndx >= shnum) continue;
      if ((sh(shndx, 8) & SHF_EXECINSTR) == 0 || (value & 3) != 0 || name >= str_size) continue;
      std::string text;
      for (uint32_t k = str_off + name; k < str_off + str_size && b[k] != 0; ++k) text.push_back(static_cast<char>(b[k]));
      if (text.empty() || text[0] == '.' || text.rfind("__", 0) == 0) continue;
      symbols.push_back({value, text});
    }
  }
  if (!r.ok) {
    message = path + ": truncated ELF file";
    return false;
  }
  out = std::move(symbols);
  return true;
}
