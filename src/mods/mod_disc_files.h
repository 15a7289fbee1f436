// Named files of the disc the mods see (the private mod disc when there is one, else the stock disc), read
// through the disc plan's guard: for the disc-content cache of the overlay code system and for mods.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DiscImage;

// Opens the private mod disc, else the stock disc; null when neither path is set or the image does not open.
std::unique_ptr<DiscImage> mod_disc_open();

// 2048 bytes of user data at `lba` (Mode 1, or Mode 2 Form 1), passed through the disc plan's guard and
// patches; false when the sector cannot be read as such or the disc plan has been rejected by its guard.
bool disc_read_user_guarded(DiscImage& disc, uint32_t lba, uint8_t* buffer);
// ISO 9660 lookup of `path` (components split at '/' and '\\', compared in upper case, versions cut at ';');
// false on any damaged record of a directory walked, or a directory reaching past the disc.
bool disc_iso_lookup(DiscImage& disc, const std::string& path, uint32_t* lba, uint32_t* size, bool* is_dir);

// Where a file of 1..737,280,000 bytes lies; false silently otherwise.
bool mod_disc_file_locate(const char* path, uint32_t* lba, uint32_t* size);
// Reads a whole file into `out` (its length rounded up to 2048; `*size` the exact size). `max_size` 0 takes
// any size. False with "<path>: <reason>" in `error` when one is given.
bool mod_disc_file_read(const std::string& path, uint32_t max_size, std::vector<uint8_t>& out, uint32_t* lba,
                        uint32_t* size, std::string* error = nullptr);
// mod_disc_file_read for callers below the mod runtime (the host operations' form): the sectors go into the
// buffer `grow` hands out for their length; the reason, cut to `error_capacity`, into `error`.
bool mod_disc_file_read_grow(const char* path, uint32_t max_size, uint8_t* (*grow)(void* user, size_t length),
                             void* user, uint32_t* lba, uint32_t* size, char* error, size_t error_capacity);
// Copies a file into `buffer` of `capacity` bytes (it must hold the whole file); with a null buffer and
// capacity 0 it only gives the size. False silently on any failure.
bool mod_disc_file_read_into(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* size);
