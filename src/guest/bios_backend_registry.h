// The registry of BIOS backends: the generated BIOS unit linked into the executable (it registers itself from
// a static initialiser) and BIOS modules built from the user's own image. Start-up matches the chosen image file against it and activates one backend;
// every guest dispatch then runs through the active one.
#pragma once

#include <cstdint>

#include "guest/bios_backend.h"

constexpr uint32_t BIOS_BACKEND_MAX = 8;

// 1 registered (or already present), 0 refused (null record, null image, registry full).
int bios_backend_register(const BiosBackend* backend);
uint32_t bios_backend_count();
// The registry array, read-only, for start-up's walk over the accepted images.
const BiosBackend* const* bios_backend_registry();
// Test seam: forgets every backend registered after the first `count`.
void bios_backend_registry_truncate(uint32_t count);
const BiosBackend* bios_backend_find(const char* image_id);
const BiosBackend* bios_backend_find_bundled();
int bios_backend_have_module();
// 1 done, 0 refused (null record or null image; the previous active backend stays).
int bios_backend_activate(const BiosBackend* backend);
const BiosBackend* bios_backend_active();
// The runtime copy of the active backend's descriptor (all zero before activation).
const BiosImageDescriptor& bios_backend_active_image();
