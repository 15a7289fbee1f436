/*
 * Loading reads a whole file into memory and checks its header; the other readers then decode
 * tables straight from those bytes. Each needs an Elf32File that loaded successfully, because they
 * read header fields without checking the length again. Symbols also need the section list, to
 * find each table and the strings it links to. Results are built in a local and moved out at the
 * end, so a failure leaves the caller's output as it was.
 */
#include "elf32_file.h"

#include <fstream>
#include <iterator>

namespace {

// Does no bounds check, so the caller must know that four bytes exist at the offset. The top byte
// is widened first because shifting it as a signed int could reach the sign bit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// Whether `count` records of `size` bytes from `offset` lie inside the file.
bool inside(const Elf32File& f, uint64_t offset, uint64_t count, uint64_t size) {
  // The 64-bit arguments keep the sum from wrapping for the 16- and 32-bit header values passed
  // in. A range that ends exactly at the end of the file passes.
  return offset + count * size <= f.bytes.size();
}

}  // namespace

bool elf32_load(const std::string& path, Elf32File& out, std::string& message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = "cannot open " + path;
    return false;
  }
  Elf32File f;
  f.path = path;
  f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::vector<uint8_t>& b = f.bytes;
  constexpr uint16_t kMachineMips = 8;
  // The length test comes first, so the indexing after it stays within the 52-byte header. The two
  // bytes compared with 1 are the class (32-bit) and the byte order (little-endian).
  if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[4] != 1 || b[5] != 1 ||
      le16(b, 18) != kMachineMips) {
    message = path + ": not a 32-bit little-endian MIPS ELF file";
    return false;
  }
  f.entry = le32(b, 24);
  out = std::move(f);
  return true;
}

bool elf32_segments(const Elf32File& f, std::vector<Elf32Segment>& out, std::string& message) {
  const uint32_t phoff = le32(f.bytes, 28);
  const uint16_t phentsize = le16(f.bytes, 42), phnum = le16(f.bytes, 44);
  // Entries larger than 32 bytes are accepted; the loop steps by the file's own entry size and
  // reads just the fields it knows.
  if (phentsize < 32 || phnum == 0) {
    message = f.path + ": no program headers";
    return false;
  }
  if (!inside(f, phoff, phnum, phentsize)) {
    message = f.path + ": program headers lie outside the file";
    return false;
  }
  std::vector<Elf32Segment> segments;
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = static_cast<size_t>(phoff) + static_cast<size_t>(i) * phentsize;
    // The word at offset 12, the physical address, is skipped.
    Elf32Segment s{le32(f.bytes, ph), le32(f.bytes, ph + 4), le32(f.bytes, ph + 8), le32(f.bytes, ph + 16),
                   le32(f.bytes, ph + 20)};
    if (s.filesz > s.memsz || !inside(f, s.offset, 1, s.filesz)) {
      message = f.path + ": a segment lies outside the file";
      return false;
    }
    segments.push_back(s);
  }
  out = std::move(segments);
  return true;
}

bool elf32_sections(const Elf32File& f, std::vector<Elf32Section>& out, std::string& message) {
  const uint32_t shoff = le32(f.bytes, 32);
  const uint16_t shentsize = le16(f.bytes, 46), shnum = le16(f.bytes, 48);
  // A count of zero passes and gives an empty list.
  if (shentsize < 40 || !inside(f, shoff, shnum, shentsize)) {
    message = f.path + ": section headers lie outside the file";
    return false;
  }
  std::vector<Elf32Section> sections;
  for (uint32_t i = 0; i < shnum; ++i) {
    const size_t sh = static_cast<size_t>(shoff) + static_cast<size_t>(i) * shentsize;
    sections.push_back({le32(f.bytes, sh + 4), le32(f.bytes, sh + 8), le32(f.bytes, sh + 12), le32(f.bytes, sh + 16),
                        le32(f.bytes, sh + 20), le32(f.bytes, sh + 24), le32(f.bytes, sh + 36)});
  }
  out = std::move(sections);
  return true;
}

bool elf32_symbols(const Elf32File& f, const std::vector<Elf32Section>& sections, std::vector<Elf32Symbol>& out,
                   std::string& message) {
  std::vector<Elf32Symbol> symbols;
  for (const Elf32Section& s : sections) {
    if (s.type != ELF_SHT_SYMTAB) continue;
    // The link is an index into the full section table, so the caller must pass the list from
    // elf32_sections unfiltered and in order.
    if (s.link >= sections.size() || s.entsize < 16 || !inside(f, s.offset, 1, s.size)) {
      message = f.path + ": bad symbol table";
      return false;
    }
    const Elf32Section& str = sections[s.link];
    if (!inside(f, str.offset, 1, str.size)) {
      message = f.path + ": bad string table";
      return false;
    }
    // Stops before an entry that is cut short: a 40-byte table with 16-byte entries gives two
    // symbols.
    for (uint64_t at = s.offset; at + 16 <= static_cast<uint64_t>(s.offset) + s.size; at += s.entsize) {
      Elf32Symbol sym;
      const uint32_t name = le32(f.bytes, at);
      sym.value = le32(f.bytes, at + 4);
      // The low four bits hold the type; the binding in the high bits is dropped.
      sym.type = f.bytes[at + 12] & 15;
      sym.section = le16(f.bytes, at + 14);
      // The name ends at its zero byte or at the end of the string table, whichever comes first.
      for (uint64_t k = static_cast<uint64_t>(str.offset) + name;
           name < str.size && k < static_cast<uint64_t>(str.offset) + str.size && f.bytes[k] != 0; ++k) {
        sym.name.push_back(static_cast<char>(f.bytes[k]));
      }
      symbols.push_back(std::move(sym));
    }
  }
  out = std::move(symbols);
  return true;
}
