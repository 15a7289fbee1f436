/*
 * Reads /proc/self/maps into a fixed table of regions and answers address lookups from it.
 * process_maps_read fills the table and the path pool, and the lookups work on that snapshot, so a
 * mapping made later stays unknown until the next read. The program image is separate state:
 * dl_iterate_phdr finds it once and program_image hands out copies.
 */
#include "diag/process_maps.h"

#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxRegions = 8192;
constexpr size_t kPathPool = 256 * 1024;
constexpr size_t kReadChunk = 16384;

MapRegion g_regions[kMaxRegions];
size_t g_count = 0;
char g_paths[kPathPool];
size_t g_paths_used = 0;
char g_chunk[kReadChunk];
char g_line[4096];
ProgramImage g_image{};

uint64_t parse_hex(const char*& p) {
  uint64_t v = 0;
  for (;;) {
    const char c = *p;
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = v * 16 + static_cast<uint64_t>(d);
    ++p;
  }
  return v;
}

void skip_field(const char*& p) {
  while (*p != '\0' && *p != ' ') ++p;
  while (*p == ' ') ++p;
}

// A line such as "7f10-7f20 r-xp 00001000 08:01 42 /lib/a.so" gives lo 0x7f10, hi 0x7f20 and
// offset 0x1000. A line without the dash or the space after the range is dropped, and so are lines
// past kMaxRegions.
void parse_line(const char* line) {
  if (g_count >= kMaxRegions) return;
  const char* p = line;
  MapRegion r{};
  r.lo = parse_hex(p);
  if (*p != '-') return;
  ++p;
  r.hi = parse_hex(p);
  if (*p != ' ') return;
  ++p;
  r.readable = p[0] == 'r';
  r.writable = p[1] == 'w';
  r.executable = p[2] == 'x';
  skip_field(p);          // permissions
  r.offset = parse_hex(p);
  while (*p == ' ') ++p;
  skip_field(p);          // device
  skip_field(p);          // inode
  r.path_at = 0xFFFF;
  const size_t n = std::strlen(p);
  if (n > 0 && g_paths_used + n + 1 <= kPathPool && g_paths_used < 0xFFFF) {
    std::memcpy(g_paths + g_paths_used, p, n + 1);
    r.path_at = static_cast<uint16_t>(g_paths_used);
    // Paths past the 16-bit index are dropped rather than misattributed.
    g_paths_used += n + 1;
  }
  g_regions[g_count++] = r;
}

int image_callback(dl_phdr_info* info, size_t, void* data) {
  // The first object is the program itself.
  ProgramImage* out = static_cast<ProgramImage*>(data);
  uint64_t lowest = ~0ull;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_vaddr < lowest) lowest = ph.p_vaddr;
  }
  if (lowest == ~0ull) lowest = 0;
  // Rounds the lowest loadable address down to 4 KiB. With dlpi_addr 0x50000000, a lowest p_vaddr
  // of 0 and 0x500 bytes of code at p_vaddr 0x1000, base is 0x50000000 and the text runs from
  // 0x1000 to 0x1500.
  out->base = info->dlpi_addr + (lowest & ~0xFFFull);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
      out->text_lo = info->dlpi_addr + ph.p_vaddr - out->base;
      out->text_hi = out->text_lo + ph.p_memsz;
      break;
    }
  }
  // A nonzero return ends dl_iterate_phdr after this first object.
  return 1;
}

}  // namespace

size_t process_maps_read() {
  g_count = 0;
  g_paths_used = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Kept across reads, since a line may begin in one chunk and end in the next.
  size_t line_len = 0;
  for (;;) {
    const ssize_t n = ::read(fd, g_chunk, sizeof g_chunk);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = g_chunk[i];
      if (c == '\n') {
        g_line[line_len] = '\0';
        parse_line(g_line);
        line_len = 0;
      } else if (line_len + 1 < sizeof g_line) {
        g_line[line_len++] = c;
      }
    }
  }
  ::close(fd);
  return g_count;
}

size_t process_maps_count() { return g_count; }
const MapRegion& process_maps_at(size_t index) { return g_regions[index]; }

const MapRegion* process_maps_find(uint64_t address) {
  // Finds the first region that ends above address. This needs the table in ascending order, as
  // the kernel lists it; the check below then rejects an address in a gap.
  size_t lo = 0, hi = g_count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (g_regions[mid].hi <= address) lo = mid + 1;
    else hi = mid;
  }
  if (lo < g_count && g_regions[lo].lo <= address && address < g_regions[lo].hi) return &g_regions[lo];
  return nullptr;
}

const char* process_maps_path(const MapRegion& region) {
  return region.path_at == 0xFFFF ? "" : g_paths + region.path_at;
}

uint64_t process_maps_module_base(const MapRegion& region) {
  if (region.path_at == 0xFFFF) return region.lo;
  const char* path = process_maps_path(region);
  uint64_t base = region.lo;
  for (size_t i = 0; i < g_count; ++i) {
    const MapRegion& r = g_regions[i];
    if (r.path_at != 0xFFFF && r.lo < base && std::strcmp(g_paths + r.path_at, path) == 0) base = r.lo;
  }
  return base;
}

bool process_maps_readable(uint64_t address) {
  const MapRegion* a = process_maps_find(address);
  if (a == nullptr || !a->readable) return false;
  if (address + 8 <= a->hi) return true;
  // The eight bytes cross the region's end: with hi 0x2000 and address 0x1FFC, the last byte,
  // 0x2003, must lie in a readable region too.
  const MapRegion* b = process_maps_find(address + 7);
  return b != nullptr && b->readable;
}

void program_image_capture() {
  if (g_image.base != 0) return;
  ProgramImage image{};
  dl_iterate_phdr(image_callback, &image);
  g_image = image;
}

ProgramImage program_image() { return g_image; }
