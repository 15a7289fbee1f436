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

// The debug port's probe presets: guest write-watch ranges (physical, lo inclusive, hi exclusive) that the
// write rings watch from start, and the PC-probe presets of "PSX_XQ_INTRO_PROBE" and "pc_probe_arm"
// (physical addresses, in the order they are added). All addresses lie in the ported game's RAM.
struct DiagAddrSpan {
  uint32_t lo;
  uint32_t hi;
};
inline constexpr DiagAddrSpan kDiagWriteWatchRanges[22] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

struct DiagPcProbePreset {
  uint32_t count;
  uint32_t pcs[9];
};
// Presets 1 to 5, at index preset - 1.
inline constexpr DiagPcProbePreset kDiagPcProbePresets[5] = {
    {9, {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8}},
    {8, {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4}},
    {8, {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8}},
    {9, {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4}},
    {8, {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580}},
};
