// Power-on with our bundled BIOS, for the suites that boot it: the machine powered on with the image built
// beside the tests (CV_OPENBIOS_IMAGE), the bundled backend active, and RAM above the kernel run interpreted
// (no game unit is linked into these programs).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/code_validity.h"
#include "core/machine_fixture.h"
#include "guest/bios_backend_registry.h"

// The whole file (empty when it cannot be read).
inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Call through ASSERT_NO_FATAL_FAILURE: a missing backend ends the test.
inline void power_on_bundled_bios() {
  power_on_machine(false, read_file_bytes(CV_OPENBIOS_IMAGE));
  const BiosBackend* b = bios_backend_find_bundled();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(bios_backend_activate(b), 1);
  overlay_region_floor = 0x10000u;
}
