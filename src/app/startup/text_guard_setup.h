// The text image guard: a copy of the game executable's body (after its 2048-byte header), from the local
// file or from the disc's boot executable, handed to the guard that tells whether code in guest RAM is still
// the code that was translated.
#pragma once

#include <cstdint>
#include <string>

void text_image_guard_setup(const std::string& exe_path, uint32_t load_address, const std::string& disc_path);

// The boot file name of a SYSTEM.CNF text (after "cdrom:", any case; up to 65 characters; the part after the
// last folder separator), or empty.
std::string text_guard_boot_name(const char* text, size_t size);
