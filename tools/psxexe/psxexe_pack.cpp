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
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 2048;
constexpr uint32_t kMaxText = 0x800000;
constexpr uint32_t PT_LOAD = 1;
constexpr uint16_t EM_MIPS = 8;

struct Segment {
  uint32_t vaddr, offset, filesz, memsz;
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "psxexe_pack: %s\n", text.c_str());
  std::exit(1);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  if (off + 4 > b.size()) {
    die("truncated ELF file");
  }
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

uint16_t le16(const std::vector<uint8_t>& b, size_t off) {
  if (off + 2 > b.size()) {
    die("truncated ELF file");
  }
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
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

std::vector<Segment> load_segments(const std::vector<uint8_t>& elf, uint32_t& entry) {
  if (elf.size() < 52 || std::memcmp(elf.data(),
                                     "\x7F"
                                     "ELF",
                                     4) != 0) {
    die("not an ELF file");
  }
  if (elf[4] != 1 || elf[5] != 1) {
    die("not a 32-bit little-endian ELF file");
  }
  if (le16(elf, 18) != EM_MIPS) {
    die("not a MIPS ELF file");
  }
  entry = le32(elf, 24);
  const uint32_t phoff = le32(elf, 28);
  const uint16_t phentsize = le16(elf, 42);
  const uint16_t phnum = le16(elf, 44);
  if (phentsize < 32 || phnum == 0) {
    die("ELF file has no program headers");
  }
  std::vector<Segment> segs;
  for (uint32_t i = 0; i < phnum; ++i) {
    const size_t ph = static_cast<size_t>(phoff) + static_cast<size_t>(i) * phentsize;
    if (le32(elf, ph) != PT_LOAD) {
      continue;
    }
    Segment s{le32(elf, ph + 8), le32(elf, ph + 4), le32(elf, ph + 16), le32(elf, ph + 20)};
    if (s.memsz == 0) {
      continue;
    }
    if (s.filesz > s.memsz || static_cast<uint64_t>(s.offset) + s.filesz > elf.size()) {
      die("ELF segment lies outside the file");
    }
    segs.push_back(s);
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
  std::ifstream in(files[0], std::ios::binary);
  if (!in) {
    die(std::string("cannot open ") + files[0]);
  }
  const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  uint32_t entry = 0;
  const std::vector<Segment> segs = load_segments(elf, entry);
  uint64_t lo = UINT64_MAX, file_hi = 0, mem_hi = 0, bss_lo = UINT64_MAX;
  for (const Segment& s : segs) {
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
  const uint64_t text_size = (file_hi - lo + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
  if (text_size > kMaxText) {
    die("code and data exceed the 8 MiB RAM window");
  }
  std::vector<uint8_t> out(kHeaderSize + text_size, 0);
  for (const Segment& s : segs) {
    if (s.filesz > 0) {
      std::memcpy(out.data() + kHeaderSize + (s.vaddr - lo), elf.data() + s.offset, s.filesz);
    }
  }
  std::memcpy(out.data(), "PS-X EXE", 8);
  put32(&out[0x10], entry);
  put32(&out[0x18], static_cast<uint32_t>(lo));
  put32(&out[0x1C], static_cast<uint32_t>(text_size));
  if (bss_lo != UINT64_MAX && mem_hi > bss_lo) {
    put32(&out[0x28], static_cast<uint32_t>(bss_lo));
    put32(&out[0x2C], static_cast<uint32_t>(mem_hi - bss_lo));
  }
  put32(&out[0x30], stack);
  if (has_guard) {
    std::memcpy(&out[0x7E0], "CRVLGRD1", 8);
    put32(&out[0x7E8], guard);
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
