// BIOS modules: backends compiled from the user's own BIOS image by the module toolchain beside the
// executable. The toolchain is not part of this build yet: nothing is known, cached or buildable.
#pragma once

#include <cstddef>
#include <cstdint>

struct BiosBackend;

// Display name of a known console BIOS image (CRC-32 and size), or null.
inline const char* bios_known_image_name(uint32_t /*crc*/, uint64_t /*size*/) { return nullptr; }
inline bool bios_module_cached(const char* /*bios_path*/, const char* /*exe_dir*/) { return false; }
inline bool bios_module_can_build(const char* /*exe_dir*/) { return false; }
// A backend for the image, or null with a one-line reason in `message`.
inline const BiosBackend* bios_module_ensure(const char* /*bios_path*/, const char* /*exe_dir*/, int /*build*/,
                                             char* message, size_t message_size) {
  if (message != nullptr && message_size > 0) {
    const char text[] = "the BIOS module toolchain is not part of this build";
    size_t n = sizeof text - 1 < message_size - 1 ? sizeof text - 1 : message_size - 1;
    for (size_t i = 0; i < n; ++i) message[i] = text[i];
    message[n] = '\0';
  }
  return nullptr;
}
