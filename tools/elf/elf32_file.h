// A reader of the 32-bit little-endian MIPS ELF files our cross tools link (the open BIOS, the default title,
// the test programs): the file header, the program headers, the section headers and the symbol tables. Every
// offset is checked against the file's size before use; a failure is a message naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t ELF_PT_LOAD = 1;
constexpr uint32_t ELF_SHT_SYMTAB = 2;
constexpr uint32_t ELF_SHF_EXECINSTR = 4;
constexpr uint8_t ELF_STT_NOTYPE = 0, ELF_STT_FUNC = 2;

struct Elf32File {
  std::string path;
  std::vector<uint8_t> bytes;
  uint32_t entry = 0;
};

struct Elf32Segment {
  uint32_t type = 0, offset = 0, vaddr = 0, filesz = 0, memsz = 0;
};

struct Elf32Section {
  uint32_t type = 0, flags = 0, addr = 0, offset = 0, size = 0, link = 0, entsize = 0;
};

struct Elf32Symbol {
  uint32_t value = 0;
  uint8_t type = 0;      // STT_*
  uint16_t section = 0;  // the section index it is defined in (0: undefined)
  std::string name;      // empty when the name lies outside the string table
};

// Reads the file and checks that it is a 32-bit little-endian MIPS ELF file.
bool elf32_load(const std::string& path, Elf32File& out, std::string& message);
// The program headers (every type), each segment's file bytes inside the file and no larger than its memory.
bool elf32_segments(const Elf32File& f, std::vector<Elf32Segment>& out, std::string& message);
// The section headers.
bool elf32_sections(const Elf32File& f, std::vector<Elf32Section>& out, std::string& message);
// The symbols of every symbol table, with their names from the table's string table.
bool elf32_symbols(const Elf32File& f, const std::vector<Elf32Section>& sections, std::vector<Elf32Symbol>& out,
                   std::string& message);
