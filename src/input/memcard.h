// The two 128 KiB memory-card images and their files (slot 0 = card 1 on port 1, slot 1 = card 2 on port 2).
// A good frame write reaches the file at once, through the atomic replace of src/base/atomic_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

constexpr uint32_t kMemcardSize = 131072;
constexpr uint32_t kMemcardFrames = 1024;

struct MemcardSlot {
  uint8_t image[kMemcardSize];
  // The whole path or nothing: a path that does not fit (PATH_MAX, 4096 bytes with its end) is refused with a
  // message, never cut into the name of another file.
  char path[4096];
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

// What a card file holds, for a chooser: read without changing anything.
struct MemcardProbe {
  int32_t opened;       // the file could be read
  uint32_t bytes;       // bytes read, at most 131072
  int32_t is_card;      // exactly 131072 bytes beginning with "MC"
  int32_t used_frames;  // directory frames 1..15 in use (first byte 0x50..0x5F)
  uint8_t used[15];     // per directory frame
  int64_t mtime;        // modification time, seconds since the epoch
};
int32_t memcard_probe_file(const char* path, MemcardProbe* out);
// Points one slot at a file (empty: the slot becomes empty); the folder is created and the card loaded, or
// created when the file does not exist, by the rules of memcard_open. 0 when the slot holds a card afterwards.
int32_t memcard_set_slot_path(uint32_t slot, const char* path);
void memcard_set_paths(const char* card1, const char* card2);
// Moves every slot that holds a card to card1.mcd / card2.mcd of `directory` and writes its image there; a file
// already at the new place is never overwritten (reported, and the slot stays where it was).
void memcard_set_directory(const char* directory);
// Reads both slots again from their files; a slot whose file is not a card becomes empty.
void memcard_reload();
