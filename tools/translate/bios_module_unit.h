// The BIOS module form of a translation: a BIOS image (a user's own dump, with the BIOS profile beside it) as one
// C file that cc or tcc compiles into a library the runtime loads as a second BIOS backend. The C reaches the
// runtime only through the two host tables of guest/overlay_abi.h and exports the four psx_bios_module_*
// functions.
#pragma once

#include <string>

#include "bios_unit.h"

// The module's C: the BIOS unit's functions in their general form, its function table, kernel spans, patch
// ranges, image descriptor and dispatch layout, over a preamble that maps what the functions call onto the
// tables. False with a message when an instruction cannot be compiled.
bool bios_module_c_text(const BiosUnitInput& unit, std::string& c_text, std::string& message);
