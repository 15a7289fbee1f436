// A guest image as the translator sees it: the bytes it was given and where each part of them runs. The BIOS
// runs its ROM in place and copies ranges of it (the kernel) into RAM; a PS-X EXE runs where it loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BiosProfile;

// How a unit's entry table lists the code of a segment: BIOS ROM code and the shell by their home's physical
// form, the kernel by its RAM physical form, the game by its KSEG0 run address.
enum class KeyForm : uint8_t { HomePhysical, RunPhysical, Run };

// One part of the image: guest code whose bytes sit at `home` (where the translator saw them) and run at
// `run` (physical ranges compared with address AND 0x1FFFFFFF).
struct ImageSegment {
  std::string name;
  uint32_t run = 0;        // canonical run address of the first byte (the form generated code hands out)
  uint32_t home = 0;       // home address of the first byte
  uint32_t size = 0;
  uint32_t file_offset = 0;
  KeyForm key = KeyForm::HomePhysical;
};

struct GuestImage {
  std::vector<uint8_t> bytes;
  std::vector<ImageSegment> segments;  // searched in order: copies before the image they come from
};

constexpr uint32_t guest_phys(uint32_t address) { return address & 0x1FFFFFFFu; }

// The segment holding `address` in any of its KUSEG/KSEG0/KSEG1 forms, or null.
const ImageSegment* image_segment_of(const GuestImage& image, uint32_t address);
// The address in its segment's canonical run form; false when no segment holds it.
bool image_canonical(const GuestImage& image, uint32_t address, uint32_t& run);
// The instruction word at a run address; false when the image does not hold all four bytes.
bool image_word_at(const GuestImage& image, uint32_t address, uint32_t& word);
// Replaces the word at a guest address (false when the address holds no word of the image).
bool image_set_word(GuestImage& image, uint32_t address, uint32_t word);
uint32_t image_home_of(const ImageSegment& seg, uint32_t run);
uint32_t image_key_of(const ImageSegment& seg, uint32_t run);

// A 512 KB BIOS image at 0xBFC00000 with the profile's ROM-to-RAM copies. False with a message when the file
// cannot be read, has the wrong size or a copy lies outside it.
bool image_load_bios(const BiosProfile& profile, GuestImage& out, std::string& message);
// A BIOS image given as bytes (tests).
bool image_from_bios_bytes(std::vector<uint8_t> bytes, const BiosProfile& profile, GuestImage& out,
                           std::string& message);
// A PS-X EXE: its payload runs at t_addr (KSEG0 form). False with a message on a bad header.
bool image_load_exe(const std::string& path, GuestImage& out, uint32_t& entry, std::string& message);
