// The two 128 KiB memory-card images and their files (slot 0 = card 1 on port 1, slot 1 = card 2 on port 2).
// A good frame write reaches the file at once, through the atomic replace of src/config/atomic_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

constexpr uint32_t kMemcardSize = 131072;
constexpr uint32_t kMemcardFrames = 1024;

struct MemcardSlot {
  uint8_t image[kMemcardSize];
  char path[512];
  int32_t present;
  int32_t dirty;
};

struct MemcardOpenOptions {
  const char* card1_path;  // null or empty: "<directory>/card1.mcd"
  int32_t card1_enabled;
  const char* card2_path;
  int32_t card2_enabled;
};

// Opens both cards: an existing 131072-byte file is read; a missing file is created freshly formatted (never
// over an existing one); anything else is reported with one "corvaline: " line and the card stays absent.
void memcard_open(const char* directory, const MemcardOpenOptions* options);
void memcard_open_defaults(const char* directory);
// Creates every folder along `path` ('/' separates folders); errors are ignored.
void memcard_make_dirs(const char* path);
void memcard_format(uint8_t* image);
int32_t memcard_present(uint32_t slot);
int32_t memcard_read_frame(uint32_t slot, uint32_t frame, uint8_t* dst);
int32_t memcard_write_frame(uint32_t slot, uint32_t frame, const uint8_t* src);
// Writes a dirty slot's whole image to its file; a failure is reported and the slot stays dirty. True when
// the file holds the image afterwards (or nothing was to be written).
bool memcard_flush_slot(uint32_t slot);
void memcard_flush_all();
int32_t memcard_status(uint32_t slot, std::string* path, uint8_t magic[2], int32_t* present, int32_t* dirty);
uint32_t memcard_read_raw(uint32_t slot, uint32_t offset, uint32_t length, uint8_t* dst);
// Writes a freshly formatted image to `path` (exclusive: an existing file is left alone). 0 or -1.
int32_t memcard_create_file(const char* path);
int32_t memcard_copy_image(uint32_t slot, uint8_t* out);
// Takes a whole image for a slot that has a path and writes its file at once. 0 or -1.
int32_t memcard_replace_image(uint32_t slot, const uint8_t* image);
