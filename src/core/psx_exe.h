// PS-X EXE images: the 2048-byte header and the code and data that the BIOS copies to the load address.
// Every check reports its failure as text for the caller to judge; nothing here prints or stops the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t PSX_EXE_HEADER_SIZE = 2048;
// The header's first eight bytes, and the optional guard tag's (at PSX_EXE_OFF_GUARD_TAG); neither ends in a NUL.
constexpr char PSX_EXE_MAGIC[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char PSX_EXE_GUARD_TAG[8] = {'C', 'R', 'V', 'L', 'G', 'R', 'D', '1'};
// A header and at least one instruction word.
constexpr size_t PSX_EXE_MIN_SIZE = PSX_EXE_HEADER_SIZE + 4;
// Main RAM as seen through its 8 MiB mirror window; no image may load beyond it.
constexpr uint32_t PSX_EXE_RAM_WINDOW = 0x800000;

// Header word offsets read by the loader and the game configuration reader, and written by the packer.
constexpr size_t PSX_EXE_OFF_ENTRY = 0x010;
constexpr size_t PSX_EXE_OFF_LOAD = 0x018;
constexpr size_t PSX_EXE_OFF_TEXT_SIZE = 0x01C;
constexpr size_t PSX_EXE_OFF_BSS_ADDR = 0x028;
constexpr size_t PSX_EXE_OFF_BSS_SIZE = 0x02C;
constexpr size_t PSX_EXE_OFF_STACK_BASE = 0x030;
constexpr size_t PSX_EXE_OFF_GUARD_TAG = 0x7E0;
constexpr size_t PSX_EXE_OFF_GUARD_SIZE = 0x7E8;

struct PsxExeImage {
  std::array<uint8_t, PSX_EXE_HEADER_SIZE> header{};
  std::vector<uint8_t> data;
  uint32_t guard_size = 0;
  bool valid = false;
};

// Little-endian header word at `offset` (offset + 4 <= 2048).
uint32_t psx_exe_header_word(const PsxExeImage& image, size_t offset);

// Opens, size-checks, reads and parses the file. Returns image.valid; `message` holds the failure, or the
// entry-point warning on success, and is empty otherwise.
bool psx_exe_load_file(const std::string& path, PsxExeImage& image, std::string& message);

// Parses an image held in memory; same result and message rules as psx_exe_load_file.
bool psx_exe_parse(const uint8_t* bytes, size_t length, PsxExeImage& image, std::string& message);

// Validates the first 2048 bytes at `header`. True with a non-empty message is the entry-point warning.
bool psx_exe_check_header(const uint8_t* header, std::string& message);

// Payload size and BSS placement of an image whose header passed validation.
bool psx_exe_check_bss(const PsxExeImage& image, std::string& message);

// Guard size from the optional "CRVLGRD1" tag against a payload of `length` bytes; 0 when unusable.
uint32_t psx_exe_guard_size(const PsxExeImage& image, size_t length);

// Checks a configured text size against the image; a smaller page-aligned size cuts the image to it.
bool psx_exe_check_text_size(PsxExeImage& image, uint32_t text_size, std::string& message);
