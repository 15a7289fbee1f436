// Handler exits: the jumps at which a guest exception handler's own path ends somewhere other than the
// interrupted code, so that generated code gives up the delivering host frame there (irq_handler_exit).
#pragma once

#include <cstdint>
#include <vector>

#include "config/bios_profile.h"
#include "discovery.h"
#include "guest_image.h"

// The handler that the RAM exception vector enters: the C0 call table's entry 6 (ExceptionHandler), as a
// run address; 0 when the profile has no C0 table or the entry is empty or outside the image.
uint32_t handler_entry_from_vectors(const GuestImage& image, const BiosProfile& profile);

// The handler's path is the code it runs itself from `entry`: straight on, through its branches and J
// jumps, and past its calls (JAL, JALR and the linking branches continue after their delay slot, the callee
// is not part of the path). Along it, a JR is an ordinary exception return when RFE runs in its delay slot
// or earlier in its block; every other JR ends the path elsewhere and is a handler exit. Only compiled code
// is followed. Returns the exits' run addresses, sorted.
std::vector<uint32_t> find_handler_exits(const GuestImage& image, const DiscoveryResult& discovery, uint32_t entry);
