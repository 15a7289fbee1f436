// Constants of the diagnostics tied to the original title and its BIOS: the guest-thread trace's defaults
// (the thread control block it follows, the dispatch target that freezes it, the words it watches) and the
// overlay bytes the run report quotes. Another title replaces them here.
#pragma once

#include <cstdint>

struct DiagTitleProfile {
  uint32_t parity_tcb;           // "PSX_PARITY_TCB" default
  uint32_t parity_trigger;       // "PSX_PARITY_TRIGGER" default
  uint32_t parity_epc_offset;    // EPC word within a TCB
  uint32_t parity_state_offset;  // state word within a TCB
  uint32_t parity_watch[6];      // "PSX_PARITY_WATCH" default
  uint32_t report_overlay_peek;  // guest address of the overlay bytes the run report quotes
};

inline constexpr DiagTitleProfile kDiagTitleProfile = {
    0xA000E35Cu, 0x800CD3F8u, 136, 0,
    {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u},
    0x80165000u,
};
