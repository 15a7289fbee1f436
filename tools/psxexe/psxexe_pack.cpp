// psxexe_pack: packs a statically linked little-endian MIPS ELF built for the console into a PS-X EXE.
//
//   psxexe_pack [--stack ADDR] [--guard SIZE] INPUT.elf OUTPUT.exe
//
// The loadable bytes of every PT_LOAD segment become the text (padded with zeros to a multiple of 2048
// bytes, as the BIOS's CD loader reads whole sectors); memory beyond a segment's file bytes becomes the BSS.
// --stack sets the initial stack base word (default 0x801FFFF0); --guard writes the "CRVLGRD1" guard tag
// with the given size.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/psx_exe.h"
#include "elf32_file.h"

namespace {

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "psxexe_pack: %s\n", text.c_str());
  std::exit(1);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint32_t parse_number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFull) {
    die(std::string("bad ") + what + ": " + text);
  }
  return static_cast<uint32_t>(v);
}

// The loadable segments that occupy memory.
std::vector<Elf32Segment> load_segments(const Elf32File& elf) {
  std::vector<Elf32Segment> all, segs;
  std::string message;
  if (!elf32_segments(elf, all, message)) {
    die(message);
  }
  for (const Elf32Segment& s : all) {
    if (s.type == ELF_PT_LOAD && s.memsz != 0) {
      segs.push_back(s);
    }
  }
  if (segs.empty()) {
    die("ELF file has no loadable segment");
  }
  return segs;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t stack = 0x801FFFF0u;
  uint32_t guard = 0;
  bool has_guard = false;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stack") == 0 && i + 1 < argc) {
      stack = parse_number(argv[++i], "stack address");
    } else if (std::strcmp(argv[i], "--guard") == 0 && i + 1 < argc) {
      guard = parse_number(argv[++i], "guard size");
      has_guard = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: psxexe_pack [--stack ADDR] [--guard SIZE] INPUT.elf OUTPUT.exe\n");
    return 2;
  }
  Elf32File elf;
  std::string message;
  if (!elf32_load(files[0], elf, message)) {
    die(message);
  }
  const uint32_t entry = elf.entry;
  const std::vector<Elf32Segment> segs = load_segments(elf);
  uint64_t lo = UINT64_MAX, file_hi = 0, mem_hi = 0, bss_lo = UINT64_MAX;
  for (const Elf32Segment& s : segs) {
    if (s.filesz > 0) {
      lo = std::min<uint64_t>(lo, s.vaddr);
      file_hi = std::max<uint64_t>(file_hi, static_cast<uint64_t>(s.vaddr) + s.filesz);
    }
    if (s.memsz > s.filesz) {
      bss_lo = std::min<uint64_t>(bss_lo, static_cast<uint64_t>(s.vaddr) + s.filesz);
    }
    mem_hi = std::max<uint64_t>(mem_hi, static_cast<uint64_t>(s.vaddr) + s.memsz);
  }
  if (lo == UINT64_MAX) {
    die("ELF file has no code or data");
  }
  const uint64_t text_size = (file_hi - lo + PSX_EXE_HEADER_SIZE - 1) / PSX_EXE_HEADER_SIZE * PSX_EXE_HEADER_SIZE;
  if (text_size > PSX_EXE_RAM_WINDOW) {
    die("code and data exceed the 8 MiB RAM window");
  }
  std::vector<uint8_t> out(PSX_EXE_HEADER_SIZE + text_size, 0);
  for (const Elf32Segment& s : segs) {
    if (s.filesz > 0) {
      std::memcpy(out.data() + PSX_EXE_HEADER_SIZE + (s.vaddr - lo), elf.bytes.data() + s.offset, s.filesz);
    }
  }
  std::memcpy(out.data(), PSX_EXE_MAGIC, sizeof PSX_EXE_MAGIC);
  put32(&out[PSX_EXE_OFF_ENTRY], entry);
  put32(&out[PSX_EXE_OFF_LOAD], static_cast<uint32_t>(lo));
  put32(&out[PSX_EXE_OFF_TEXT_SIZE], static_cast<uint32_t>(text_size));
  if (bss_lo != UINT64_MAX && mem_hi > bss_lo) {
    put32(&out[PSX_EXE_OFF_BSS_ADDR], static_cast<uint32_t>(bss_lo));
    put32(&out[PSX_EXE_OFF_BSS_SIZE], static_cast<uint32_t>(mem_hi - bss_lo));
  }
  put32(&out[PSX_EXE_OFF_STACK_BASE], stack);
  if (has_guard) {
    std::memcpy(&out[PSX_EXE_OFF_GUARD_TAG], PSX_EXE_GUARD_TAG, sizeof PSX_EXE_GUARD_TAG);
    put32(&out[PSX_EXE_OFF_GUARD_SIZE], guard);
  }

  const std::string tmp = std::string(files[1]) + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!o) {
      die("cannot write " + tmp);
    }
  }
  if (std::rename(tmp.c_str(), files[1]) != 0) {
    die(std::string("cannot replace ") + files[1]);
  }
  return 0;
}
