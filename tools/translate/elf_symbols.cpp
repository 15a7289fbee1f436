// Code symbols and code ranges from the tools' shared ELF reader: functions and labels in executable sections,
// and the sections themselves.
#include "elf_symbols.h"

#include "elf32_file.h"

// The list is built locally and moved to `out` only once the file, its sections and its symbols
// have all been read, so on failure `out` is unchanged and `message` is whatever the failing step
// wrote.
bool elf_code_symbols(const std::string& path, std::vector<ElfCodeSymbol>& out, std::string& message) {
  Elf32File file;
  std::vector<Elf32Section> sections;
  std::vector<Elf32Symbol> all;
  if (!elf32_load(path, file, message) || !elf32_sections(file, sections, message) ||
      !elf32_symbols(file, sections, all, message)) {
    return false;
  }
  std::vector<ElfCodeSymbol> symbols;
  for (const Elf32Symbol& s : all) {
    // Section 0 marks an undefined symbol, and reserved indices such as the one for absolute
    // symbols lie past the table. Both must go before the next line indexes `sections`.
    if ((s.type != ELF_STT_NOTYPE && s.type != ELF_STT_FUNC) || s.section == 0 || s.section >= sections.size()) continue;
    if ((sections[s.section].flags & ELF_SHF_EXECINSTR) == 0 || (s.value & 3) != 0) continue;
    if (s.name.empty() || s.name[0] == '.' || s.name.rfind("__", 0) == 0) continue;
    symbols.push_back({s.value, s.name});
  }
  out = std::move(symbols);
  return true;
}

bool elf_code_ranges(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out, std::string& message) {
  Elf32File file;
  std::vector<Elf32Section> sections;
  if (!elf32_load(path, file, message) || !elf32_sections(file, sections, message)) return false;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const Elf32Section& s : sections) {
    // A range whose end wraps past 32 bits is dropped: 0xFFFFFF00 + 0x200 gives 0x100, below its
    // start.
    if ((s.flags & ELF_SHF_EXECINSTR) == 0 || s.size == 0 || s.addr + s.size < s.addr) continue;
    ranges.emplace_back(s.addr, s.addr + s.size);
  }
  out = std::move(ranges);
  return true;
}
