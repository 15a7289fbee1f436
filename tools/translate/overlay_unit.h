// The overlay form of a translation: the code of one overlay region as one C file that a library is compiled
// from (cc or tcc), and the ".ranges" manifest the runtime checks that library against. The C reaches the
// runtime only through the overlay host table (guest/overlay_abi.h) and exports one "func_%08X" per function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest_image.h"

struct OverlayUnitInput {
  GuestImage image;              // the region's bytes, one segment at its load address
  std::vector<uint32_t> seeds;   // function entries the capture saw dispatched (run addresses)
  uint32_t miscompile_at = 0;    // test-only, as for the other units
};

struct OverlayUnitResult {
  std::string c_text;
  std::string ranges_text;
  std::vector<uint32_t> entries;      // the functions compiled, in address order
  std::vector<std::string> notices;   // functions left to the interpreter, and why
};

// A region from its bytes at `load_address` (KSEG0, KUSEG or KSEG1 form).
GuestImage overlay_region_image(std::vector<uint8_t> bytes, uint32_t load_address);

// Finds the region's functions from the seeds and writes the C and the manifest. False with a message when no
// function could be compiled.
bool overlay_unit_build(const OverlayUnitInput& in, OverlayUnitResult& out, std::string& message);

// The emitter's text in the C the overlay form compiles as: the helpers' namespace becomes a prefix, casts
// become C casts, the stores' width parameters go.
std::string overlay_c_text(const std::string& text);
