// Loading guest images and mapping their addresses.
#include "guest_image.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "config/bios_profile.h"
#include "core/psx_exe.h"

namespace {

constexpr uint32_t kRomBase = 0xBFC00000u;
constexpr uint32_t kRomSize = 0x80000u;

bool read_file(const std::string& path, std::vector<uint8_t>& out, std::string& message) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    message = "cannot open " + path;
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    message = "cannot read " + path;
    return false;
  }
  return true;
}

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

}  // namespace

// The unsigned subtraction tests both ends at once: an address below the run wraps to a huge
// offset and fails the comparison. With a run of 0x80010000 and size 0x800, address 0xA0010010
// gives offset 0x10 and matches. The first match wins, so the order of the segments decides when
// two overlap.
const ImageSegment* image_segment_of(const GuestImage& image, uint32_t address) {
  const uint32_t p = guest_phys(address);
  for (const ImageSegment& s : image.segments) {
    if (p - guest_phys(s.run) < s.size) return &s;
  }
  return nullptr;
}

bool image_canonical(const GuestImage& image, uint32_t address, uint32_t& run) {
  const ImageSegment* s = image_segment_of(image, address);
  // A miss leaves run as the caller set it. The planner relies on this: it loads run with the raw
  // target first and then ignores the result.
  if (s == nullptr) return false;
  run = s->run + (guest_phys(address) - guest_phys(s->run));
  return true;
}

bool image_word_at(const GuestImage& image, uint32_t address, uint32_t& word) {
  const ImageSegment* s = image_segment_of(image, address);
  if (s == nullptr || (address & 3) != 0) return false;
  const uint32_t off = guest_phys(address) - guest_phys(s->run);
  // The segment's size need not be a multiple of 4, so an aligned address in its last few bytes
  // can still lack a whole word.
  if (off + 4 > s->size) return false;
  const size_t at = static_cast<size_t>(s->file_offset) + off;
  if (at + 4 > image.bytes.size()) return false;
  const uint8_t* b = image.bytes.data() + at;
  // Bytes are little-endian. The top one is cast before its shift because a promoted int of 0x80
  // or more would shift into the sign bit.
  word = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

// The write goes to the shared bytes, not to a segment of its own. A BIOS copy and the ROM range
// it comes from have the same file offset, so a word changed through its RAM address also changes
// at its ROM address.
bool image_set_word(GuestImage& image, uint32_t address, uint32_t word) {
  const ImageSegment* s = image_segment_of(image, address);
  if (s == nullptr || (address & 3) != 0) return false;
  const uint32_t off = guest_phys(address) - guest_phys(s->run);
  if (off + 4 > s->size) return false;
  const size_t at = static_cast<size_t>(s->file_offset) + off;
  if (at + 4 > image.bytes.size()) return false;
  for (int i = 0; i < 4; ++i) image.bytes[at + i] = static_cast<uint8_t>(word >> (8 * i));
  return true;
}

uint32_t image_home_of(const ImageSegment& seg, uint32_t run) { return seg.home + (guest_phys(run) - guest_phys(seg.run)); }

// Run rebuilds the address on the segment's own base, so a KSEG1 form of the address yields the
// same key as its KSEG0 form. For the home form, a home of 0xBFC10000 gives the key 0x1FC10000.
uint32_t image_key_of(const ImageSegment& seg, uint32_t run) {
  switch (seg.key) {
    case KeyForm::RunPhysical: return guest_phys(run);
    case KeyForm::Run: return seg.run + (guest_phys(run) - guest_phys(seg.run));
    default: return guest_phys(image_home_of(seg, run));
  }
}

bool image_from_bios_bytes(std::vector<uint8_t> bytes, const BiosProfile& profile, GuestImage& out,
                           std::string& message) {
  if (bytes.size() != kRomSize) {
    message = profile.image_path.string() + ": a BIOS image has " + std::to_string(kRomSize) + " bytes, this one " +
              std::to_string(bytes.size());
    return false;
  }
  GuestImage img;
  img.bytes = std::move(bytes);
  for (const AddressCopy& c : profile.copies) {
    const uint32_t lo = guest_phys(c.rom_lo) - guest_phys(kRomBase);
    const uint32_t hi = guest_phys(c.rom_hi) - guest_phys(kRomBase);
    // A rom_lo or rom_hi below the ROM base wraps to a large offset, so these comparisons catch it
    // too. rom_hi is exclusive and may equal the end of the ROM.
    if (hi < lo || hi > kRomSize || (lo & 3) != 0 || (c.ram_lo & 3) != 0) {
      message = "copy '" + c.name + "' [" + hex32(c.rom_lo) + ", " + hex32(c.rom_hi) + ") lies outside the ROM";
      return false;
    }
    ImageSegment s;
    s.name = c.name;
    // runtime_base only chooses the address form: it is taken when it names the same physical
    // place as ram_lo, and otherwise ram_lo stands.
    s.run = c.runtime_base != 0 && guest_phys(c.runtime_base) == guest_phys(c.ram_lo) ? c.runtime_base : c.ram_lo;
    s.home = kRomBase + lo;
    s.size = hi - lo;
    s.file_offset = lo;
    s.key = c.dispatch_ram ? KeyForm::RunPhysical : KeyForm::HomePhysical;
    img.segments.push_back(s);
  }
  ImageSegment rom;
  rom.name = "rom";
  rom.run = kRomBase;
  rom.home = kRomBase;
  rom.size = kRomSize;
  img.segments.push_back(rom);
  out = std::move(img);
  return true;
}

bool image_load_bios(const BiosProfile& profile, GuestImage& out, std::string& message) {
  std::vector<uint8_t> bytes;
  if (!read_file(profile.image_path.string(), bytes, message)) return false;
  return image_from_bios_bytes(std::move(bytes), profile, out, message);
}

bool image_load_exe(const std::string& path, GuestImage& out, uint32_t& entry, std::string& message) {
  std::vector<uint8_t> bytes;
  if (!read_file(path, bytes, message)) return false;
  // Reads without a bounds check, so it may only be called once the header size has been checked.
  const auto word = [&](size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  };
  if (bytes.size() < PSX_EXE_HEADER_SIZE || std::memcmp(bytes.data(), PSX_EXE_MAGIC, sizeof PSX_EXE_MAGIC) != 0) {
    message = path + ": not a PS-X EXE";
    return false;
  }
  const uint32_t t_addr = word(PSX_EXE_OFF_LOAD), t_size = word(PSX_EXE_OFF_TEXT_SIZE);
  // The subtraction cannot go below zero after the header check. The second test bounds the text's
  // physical end, whichever segment form t_addr has.
  if ((t_addr & 3) != 0 || t_size > bytes.size() - PSX_EXE_HEADER_SIZE ||
      guest_phys(t_addr) + t_size > PSX_EXE_RAM_WINDOW) {
    message = path + ": text " + hex32(t_addr) + " size " + hex32(t_size) + " does not fit the file or RAM";
    return false;
  }
  const uint32_t pc0 = word(PSX_EXE_OFF_ENTRY);
  GuestImage img;
  img.bytes = std::move(bytes);
  ImageSegment s;
  s.name = "text";
  s.run = guest_phys(t_addr) | 0x80000000u;
  s.home = s.run;
  s.size = t_size;
  s.file_offset = static_cast<uint32_t>(PSX_EXE_HEADER_SIZE);
  s.key = KeyForm::Run;
  img.segments.push_back(s);
  entry = pc0;
  // The image is handed over only here, so a failed load leaves out and entry untouched.
  out = std::move(img);
  return true;
}
