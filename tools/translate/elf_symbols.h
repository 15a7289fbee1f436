// Code symbols of our own guest images (the open BIOS and test programs are linked here, so their ELF files
// name every function and kernel entry).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ElfCodeSymbol {
  uint32_t address = 0;  // the symbol's value: the run address of the code
  std::string name;
};

// Function and label symbols (FUNC and NOTYPE) that lie in executable sections of a 32-bit little-endian
// MIPS ELF file, word-aligned, without the linker's own "__" and "." names. False with a message when the
// file cannot be read or is not such an ELF file.
bool elf_code_symbols(const std::string& path, std::vector<ElfCodeSymbol>& out, std::string& message);

// The address ranges (start, end exclusive) of the file's executable sections: where its code lies, as
// opposed to its read-only data. False with a message as above.
bool elf_code_ranges(const std::string& path, std::vector<std::pair<uint32_t, uint32_t>>& out, std::string& message);
