/*
 * Finds the game's executable, drops its header and arms the text guard with the rest. The local
 * file is tried first; if it cannot be used, the disc is searched for a file of the same name and
 * then for the one SYSTEM.CNF boots. The first source that yields a body ends the search, and with
 * none a warning is printed and the guard is not armed here.
 */
#include "app/startup/text_guard_setup.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "cdrom/disc_image.h"
#include "cdrom/iso9660.h"
#include "core/bus.h"
#include "core/code_validity.h"

namespace {

constexpr uint64_t kHeader = 2048;

// The guard keeps a pointer to the bytes for the whole run; the buffer of a later launch replaces this one
// only once the guard holds the new one.
std::vector<uint8_t> g_guard_bytes;

// Executables larger than guest RAM cannot be the game's code: reads stop at RAM size + header.
uint64_t read_cap() {
  // Before guest RAM exists, 2 MiB stands in for its size.
  const uint64_t ram = bus_ram_size() != 0 ? bus_ram_size() : 0x200000u;
  return ram + kHeader;
}

void arm(std::vector<uint8_t>&& bytes, uint32_t load_address) {
  // Swapping vectors exchanges their buffers without moving bytes, so the pointer given to the
  // guard stays valid inside g_guard_bytes. The earlier buffer ends up in held and is freed on
  // return.
  std::vector<uint8_t> held = std::move(bytes);
  text_guard_arm(load_address & 0x1FFFFFFFu, held.data(), static_cast<uint32_t>(held.size()));
  g_guard_bytes.swap(held);
}

std::string after_last_separator(const std::string& s) {
  const size_t at = s.find_last_of("/\\");
  return at == std::string::npos ? s : s.substr(at + 1);
}

}  // namespace

std::string text_guard_boot_name(const char* text, size_t size) {
  // The lower-case copy serves only the search; the name is taken from the original text and keeps
  // its case.
  std::string lower(text, size);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t at = lower.find("cdrom:");
  if (at == std::string::npos) return {};
  size_t p = at + 6;
  while (p < size && (text[p] == '/' || text[p] == '\\')) ++p;
  // From "cdrom:\DIR\MAIN.EXE;1" this collects "DIR\MAIN.EXE", stopping at the version mark, and
  // the return keeps "MAIN.EXE".
  std::string name;
  while (p < size && name.size() <= 64) {
    const char c = text[p++];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    name.push_back(c);
  }
  return after_last_separator(name);
}

void text_image_guard_setup(const std::string& exe_path, uint32_t load_address, const std::string& disc_path) {
  if (!exe_path.empty()) {
    std::ifstream in(exe_path, std::ios::binary | std::ios::ate);
    if (in) {
      uint64_t length = static_cast<uint64_t>(in.tellg());
      if (length > read_cap()) length = read_cap();
      if (length > kHeader) {
        std::vector<uint8_t> body(length - kHeader);
        in.seekg(static_cast<std::streamoff>(kHeader));
        if (in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()))) {
          // The end is computed before the move, which leaves body empty. A file of 0x1800 bytes
          // loaded at 0x80010000 ends at 0x80011000.
          const uint32_t end = load_address + static_cast<uint32_t>(body.size());
          arm(std::move(body), load_address);
          std::printf("corvaline: text image guard armed (0x%08X..0x%08X, local EXE)\n", load_address, end);
          return;
        }
      }
    }
  }
  if (!disc_path.empty()) {
    DiscImage disc;
    if (disc.open(disc_path)) {
      std::string name = exe_path.empty() ? std::string() : after_last_separator(exe_path);
      IsoDirEntry entry;
      if (name.empty() || !disc.find_file(name, entry)) {
        name.clear();
        uint8_t cnf[2048] = {};
        // One byte less than the buffer is read, so the text always ends in a zero.
        const uint64_t got = disc.read_file("SYSTEM.CNF", cnf, 2047);
        if (got > 0) {
          const std::string boot = text_guard_boot_name(reinterpret_cast<const char*>(cnf), static_cast<size_t>(got));
          IsoDirEntry e;
          if (!boot.empty() && disc.find_file(boot, e)) name = boot;
        }
      }
      if (!name.empty() && disc.find_file(name, entry) && entry.size > kHeader) {
        const uint64_t size = entry.size < read_cap() ? entry.size : read_cap();
        std::vector<uint8_t> whole(size);
        const uint64_t got = disc.read_file(name, whole.data(), size);
        if (got > kHeader) {
          // The body is cut at the bytes really read, which may be fewer than the size asked for.
          std::vector<uint8_t> body(whole.begin() + kHeader, whole.begin() + static_cast<std::ptrdiff_t>(got));
          const uint32_t end = load_address + static_cast<uint32_t>(body.size());
          arm(std::move(body), load_address);
          std::printf("corvaline: text image guard armed (0x%08X..0x%08X, disc %s)\n", load_address, end, name.c_str());
          return;
        }
      }
    }
  }
  std::printf(
      "corvaline: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
      "dispatch will be conservative\n");
}
